// Exclusive ownership, destination order by source timestamp and the
// per-instance deadline of the keyed reader queue.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_orderedDataType.h"

using pavo::pres::collator::compareGuid;
using pavo::pres::collator::isZeroGuid;
using pavo::pres::collator::kSubmodule;

namespace {

// The size is part of the array type that guidText takes, so a buffer of another length does not
// compile.
constexpr int kGuidTextSize = 48;
constexpr int kTimeTextSize = 29;

// Both GUIDs go to zero, which isZeroGuid reads as "no owner". A writer whose strength equals the
// reset value can still win afterwards, because shouldBeOwner accepts an equal strength while the
// owner GUID is zero.
void clearOwner(PRESCstReaderCollatorKeyedEntry *instance) {
    instance->ownerGuid = MIGRtpsGuid{0, 0, 0, 0};
    instance->ownerVirtualGuid = MIGRtpsGuid{0, 0, 0, 0};
    instance->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
}

// The text lives in the caller's array, so the returned pointer is good only as long as that
// array. The terminator is set first, which leaves an empty string if the conversion writes
// nothing.
const char *guidText(const MIGRtpsGuid &guid, char (&text)[kGuidTextSize]) {
    REDABuffer buffer{kGuidTextSize, text};
    text[0] = '\0';
    REDAOrderedDataType_toStringQuadInt(&guid, &buffer);
    return text;
}

const char *topicName(const PRESCstReaderCollator *c) {
    return c->property.topicName != nullptr ? c->property.topicName : "unknown";
}

const char *typeName(const PRESCstReaderCollator *c) {
    return c->property.typeName != nullptr ? c->property.typeName : "unknown";
}

// The instance's or the topic's last accepted source timestamp and writer
// against the sample; shared by the two scopes.
int isNewerThan(PRESCstReaderCollator *c, PRESCstReaderCollatorRemoteWriterQueue *writer,
                const MOXNtpTime &lastSourceTimestamp, const MIGRtpsGuid &lastWriterGuid,
                const PRESCstReaderCollatorSample *sample, const MOXNtpTime *receptionTimestamp,
                const MOXNtpTime *tolerance) {
    // The source timestamp decides first and the writer GUID breaks a tie, the lower one winning.
    // After a last sample at 10 s from writer B, one at 9 s is dropped, one at 11 s goes on to the
    // tolerance check, and one at 10 s goes on from A or B but not from C.
    const int order = MOXNtpTime_compare(sample->sourceTimestamp, lastSourceTimestamp);
    if (order > 0) {
        return PRESCstReaderCollator_isNewerSample(c, writer, sample, receptionTimestamp,
                                                   tolerance);
    }
    if (order < 0) {
        ++c->base.cacheStatus->destinationOrderDroppedSampleCount;
        return 0;
    }
    const PRESCstReaderCollatorEntry *entry = sample->entry;
    if (entry == nullptr || !entry->hasRemoteWriterQueue) {
        return 0;
    }
    // Equality passes, so one writer can send several samples with the same source timestamp.
    if (compareGuid(entry->originalWriterGuid, lastWriterGuid) <= 0) {
        return PRESCstReaderCollator_isNewerSample(c, writer, sample, receptionTimestamp,
                                                   tolerance);
    }
    ++c->base.cacheStatus->destinationOrderDroppedSampleCount;
    if (PRESLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
        char guid[kGuidTextSize];
        PRESLog_local(kSubmodule, &PRES_LOG_DROPPED_SAMPLE_BY_EQUAL_SOURCE_TIMESTAMP_sss,
                      topicName(c), typeName(c), guidText(sample->sourceGuid, guid));
    }
    return 0;
}

} // namespace

extern "C" {

// Strength decides, then the lower GUID. Against an owner of strength 5, a writer of 6 gets 1 and
// a writer of 4 gets 0. The present owner compared with itself gets 1.
int PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(
    const PRESCstReaderCollatorRemoteWriterQueue *writer,
    const PRESCstReaderCollatorKeyedEntry *instance) {
    if (writer->ownershipStrength != instance->ownerStrength) {
        return writer->ownershipStrength > instance->ownerStrength ? 1 : 0;
    }
    if (isZeroGuid(instance->ownerGuid)) {
        return 1;
    }
    return compareGuid(writer->writerGuid, instance->ownerGuid) <= 0 ? 1 : 0;
}

// One pass in which each winner becomes the bar for the next writer: strengths 5, 7, 6 make the
// first the owner, then the second, and the third fails. When no writer qualifies, the instance
// stays without an owner.
void PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(
    PRESCstReaderCollatorKeyedEntry *instance, int excludeCurrentOwner) {
    const bool exclude = excludeCurrentOwner == 1 && !isZeroGuid(instance->ownerGuid);
    // Copied by value before clearOwner wipes the field it comes from.
    const MIGRtpsGuid excluded = instance->ownerGuid;
    clearOwner(instance);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->remoteWriters); n != nullptr;
         n = n->next) {
        auto *record = reinterpret_cast<PRESCstReaderCollatorRemoteWriterEntry *>(n);
        const PRESCstReaderCollatorRemoteWriterQueue *writer = record->remoteWriterQueue;
        if (writer == nullptr) {
            continue;
        }
        if (exclude && compareGuid(writer->writerGuid, excluded) == 0) {
            // The mark stays in the record after this call, so a later recalculation passes over
            // this writer too for as long as it is set.
            record->notOwnerCandidate = 1;
            continue;
        }
        const bool inactive = writer->inactiveSince.sec != 0 || writer->inactiveSince.frac != 0;
        if (inactive || record->notOwnerCandidate == 1) {
            continue;
        }
        if (PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(writer, instance)) {
            instance->ownerGuid = writer->writerGuid;
            instance->ownerVirtualGuid = writer->virtualGuid;
            instance->ownerStrength = writer->ownershipStrength;
        }
    }
}

int PRESCstReaderCollator_isNewerSample(PRESCstReaderCollator *c,
                                        PRESCstReaderCollatorRemoteWriterQueue *writer,
                                        const PRESCstReaderCollatorSample *sample,
                                        const MOXNtpTime *receptionTimestamp,
                                        const MOXNtpTime *tolerance) {
    // A source timestamp may run ahead of reception by less than the tolerance. With source 105
    // and tolerance 3 the limit is 102: reception at 103 passes, reception at exactly 102 is
    // dropped.
    const MOXNtpTime limit = MOXNtpTime_differenceI(sample->sourceTimestamp, *tolerance);
    if (MOXNtpTime_compare(*receptionTimestamp, limit) > 0) {
        return 1;
    }
    ++c->base.cacheStatus->sourceTimestampToleranceDroppedSampleCount;
    if (writer == nullptr) {
        return 0;
    }
    // The flag sits in the writer's queue and limits the warning to one per writer while it is
    // set. The drop itself was already counted above.
    if (writer->toleranceWarningLogged == 0) {
        if (PRESLog_isEnabled(MOX_LOG_BIT_WARN, kSubmodule)) {
            char guid[kGuidTextSize];
            char source[kTimeTextSize];
            char reception[kTimeTextSize];
            MOXOsapiUtility_getUtcTimeForLogging(source, kTimeTextSize, &sample->sourceTimestamp);
            MOXOsapiUtility_getUtcTimeForLogging(reception, kTimeTextSize, receptionTimestamp);
            PRESLog_warn(kSubmodule, &PRES_LOG_DROPPED_SAMPLE_BY_SOURCE_TIMESTAMP_ssss,
                         topicName(c), typeName(c), guidText(sample->sourceGuid, guid), source,
                         reception);
        }
        writer->toleranceWarningLogged = 1;
    }
    return 0;
}

int PRESCstReaderCollator_isNewerInstance(PRESCstReaderCollator *c,
                                          PRESCstReaderCollatorRemoteWriterQueue *writer,
                                          const PRESCstReaderCollatorRegisteredKeyedEntry *entry,
                                          const PRESCstReaderCollatorSample *sample,
                                          const MOXNtpTime *receptionTimestamp,
                                          const MOXNtpTime *tolerance) {
    // The instance is read without a null check, so the caller must pass an entry that has one.
    const PRESCstReaderCollatorKeyedEntry *instance = entry->instance;
    return isNewerThan(c, writer, instance->lastSourceTimestamp, instance->lastWriterGuid, sample,
                       receptionTimestamp, tolerance);
}

int PRESCstReaderCollator_isNewerTopic(PRESCstReaderCollator *c,
                                       PRESCstReaderCollatorRemoteWriterQueue *writer,
                                       const PRESCstReaderCollatorSample *sample,
                                       const MOXNtpTime *receptionTimestamp,
                                       const MOXNtpTime *tolerance) {
    return isNewerThan(c, writer, c->topicLastSourceTimestamp, c->topicLastWriterGuid, sample,
                       receptionTimestamp, tolerance);
}

int PRESCstReaderCollator_checkInstanceDeadline(PRESCstReaderCollator *c, MOXNtpTime *nextDeadline,
                                                const MOXNtpTime *now,
                                                PRESCstReaderCollatorRegisteredKeyedEntry *entry) {
    const MOXNtpTime &period = c->property.deadlinePeriod;
    if (MOXNtpTime_isInfinite(period) || entry->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        *nextDeadline = MOXNtpTime MOX_NTP_TIME_INFINITE;
        return 0;
    }
    // With base 100 and period 10 the expiry is 110. At 109 the result is 0 and the next deadline
    // 110; at exactly 110 the deadline counts as missed and the next one is 120.
    const MOXNtpTime expiry = MOXNtpTime_sumI(entry->deadlineBase, period);
    *nextDeadline = expiry;
    if (MOXNtpTime_compare(*now, expiry) < 0) {
        return 0;
    }
    // The new period starts at the current time and not at the expiry, so a late check reports one
    // miss however many periods went by: at 135 the next deadline is 145.
    entry->deadlineBase = *now;
    *nextDeadline = MOXNtpTime_sumI(*now, period);
    // Under exclusive ownership the owner that missed the deadline loses the instance to the best
    // remaining candidate. The argument 1 excludes it and marks its record.
    if (c->property.ownershipKind == 1 && entry->instance != nullptr) {
        PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(entry->instance, 1);
    }
    return 1;
}

} // extern "C"
