// The read-write areas of the publisher and subscriber records, filled from
// and written back into the group property.
#include <cstring>

#include "PsServiceI.h"
#include "log/log_common.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qosTable.h"

namespace pavo::pres::psService {

namespace {

// Moves group settings between a property and the read-write area of a group's record, with one
// pair of entry functions per kind over shared templates. With set 0 the copy in stores the fixed
// members; otherwise it compares them and refuses a difference as an immutable policy. Partition
// and group data follow in both modes. The copy out fills the buffers that the caller's property
// brings. The callers in PsServiceGroups.cpp hold the record's area and provide its pooled buffers
// before the copy in.
constexpr const char *kProtectedPartition =
    "PartitionQosPolicy while there are non-volatile writers that protect read access";

// The record keeps the presentation as a plain array that is moved with memcpy and memcmp, so
// equal sizes keep those calls inside both objects.
static_assert(sizeof(PRESPsServiceGroupPresentation) ==
              sizeof(PRESPsServiceWriterGroupRW{}.presentation));

PRESParticipant *participantOf(PRESPsService *service) {
    return service != nullptr ? service->parent.participant : nullptr;
}

// Returns 0 so that a caller can return the call itself. The reason written here differs from the
// generic error of failed(), and setGroupProperty passes on just such a reason. failReason must
// not be null.
int refuse(int *failReason, const char *what) {
    PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_MODIFY_IMMUTABLE_s, what);
    *failReason = PRES_RETURN_IMMUTABLE_POLICY;
    return 0;
}
int failed(int *failReason, const char *step) {
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, step);
    *failReason = PRES_RETURN_ERROR;
    return 0;
}

// What both kinds keep fixed: the presentation, the fixed word, the name.
template <typename RW, typename Property>
bool keepsFixed(const RW &rw, const Property &p, int32_t rwFixed, int32_t fixed,
                const PRESEntityNameQosPolicy &rwName, const PRESEntityNameQosPolicy &name) {
    return std::memcmp(rw.presentation, &p.presentation, sizeof(rw.presentation)) == 0 &&
           rwFixed == fixed && PRESEntityNameQosPolicy_compare(&rwName, &name) == 0;
}

// What both kinds take on every call: the partition and the group data.
template <typename RW, typename Property>
int takeMutable(int *failReason, RW &rw, PRESPsService *service, const Property &p,
                REDAWorker *worker) {
    const PRESSequenceString text = pavo::pres::participant::partitionText(p.partition);
    // The partition is stored before the group data. When the group data then fails during
    // creation, the record already refers to a partition, and undoCreation looks for that
    // reference and removes it.
    if (!PRESQosTable_copyPartitionFromProperty(participantOf(service), &rw.partition, &text,
                                                worker)) {
        return failed(failReason, "copy partition from property to rw");
    }
    if (!PRESSequenceOctet_copy(&rw.groupData, &p.groupData)) {
        return failed(failReason, "copySequenceOctet");
    }
    return 1;
}

// Writes the record out as far as the caller gave room: a null group data or partition buffer, or
// two null name pointers, skips that member without an error. On failure the members already
// written stay in the property.
template <typename RW, typename Property>
int giveBack(const RW &rw, Property &p, PRESPsService *service, REDAWorker *worker,
             const PRESEntityNameQosPolicy &rwName, PRESEntityNameQosPolicy *name,
             const char *nameStep) {
    std::memcpy(&p.presentation, rw.presentation, sizeof(rw.presentation));
    if (p.groupData.buffer != nullptr && !PRESSequenceOctet_copy(&p.groupData, &rw.groupData)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy group data");
        return 0;
    }
    if (p.partition.buffer != nullptr) {
        // A local view over the caller's own string buffer. The text lands there directly, and the
        // length is carried back after success, so a failed copy leaves p.partition.length as it
        // was.
        PRESSequenceString text{static_cast<int32_t>(p.partition.maximum), 0, p.partition.buffer};
        if (!PRESQosTable_copyPartitionToProperty(participantOf(service), &text, &rw.partition,
                                                  worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy partition to property");
            return 0;
        }
        p.partition.length = text.length;
    }
    if ((name->name != nullptr || name->roleName != nullptr) &&
        !PRESEntityNameQosPolicy_copy(name, &rwName)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, nameStep);
        return 0;
    }
    return 1;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// setGroupProperty passes set 1 once the group is enabled, and creation passes 0. If
// publisherFixedWord goes from 3 to 4, set 0 stores the 4, while set 1 returns 0 with
// PRES_RETURN_IMMUTABLE_POLICY before the record is touched.
int PRESPsServiceWriterGroupRW_copyFromProperty(int *failReason,
                                                struct PRESPsServiceWriterGroupRW *rw,
                                                struct PRESPsService *service,
                                                const struct PRESPsWriterGroupProperty *p, int set,
                                                struct REDAWorker *worker) {
    // Takes the reason when the caller passed no failReason, so refuse and failed can write
    // without a null check.
    int ignored = 0;
    int *reason = failReason != nullptr ? failReason : &ignored;
    if (set == 0) {
        rw->publisherSettings = p->publisherSettings;
        std::memcpy(rw->presentation, &p->presentation, sizeof(rw->presentation));
        rw->publisherFixedWord = p->publisherFixedWord;
        if (!PRESEntityNameQosPolicy_copy(&rw->publisherName, &p->publisherName)) {
            return failed(reason, "copyPublisherName");
        }
    } else {
        if (!keepsFixed(*rw, *p, rw->publisherFixedWord, p->publisherFixedWord, rw->publisherName,
                        p->publisherName) ||
            std::memcmp(&rw->publisherSettings, &p->publisherSettings,
                        sizeof(rw->publisherSettings)) != 0) {
            return refuse(reason, "pres psWriterGroup");
        }
        // Must run before takeMutable, which overwrites rw->partition, the old value needed for
        // this comparison. With a count above 0 the same partition still passes and a different
        // one is refused.
        if (rw->protectedNonVolatileWriterCount > 0) {
            const PRESSequenceString text = pavo::pres::participant::partitionText(p->partition);
            if (PRESQosTable_isPartitionChanged(participantOf(service), &rw->partition, &text,
                                                worker)) {
                return refuse(reason, kProtectedPartition);
            }
        }
    }
    if (!takeMutable(reason, *rw, service, *p, worker)) {
        return 0;
    }
    rw->publisherAutoEnable = p->publisherAutoEnable;
    return 1;
}

// Same two modes as for the writer group, but without thread settings and without the partition
// check, so an enabled subscriber may change its partition.
int PRESPsServiceReaderGroupRW_copyFromProperty(int *failReason,
                                                struct PRESPsServiceReaderGroupRW *rw,
                                                struct PRESPsService *service,
                                                const struct PRESPsReaderGroupProperty *p, int set,
                                                struct REDAWorker *worker) {
    int ignored = 0;
    int *reason = failReason != nullptr ? failReason : &ignored;
    if (set == 0) {
        std::memcpy(rw->presentation, &p->presentation, sizeof(rw->presentation));
        rw->subscriberFixedWord = p->subscriberFixedWord;
        if (!PRESEntityNameQosPolicy_copy(&rw->subscriberName, &p->subscriberName)) {
            return failed(reason, "copySubscriberName");
        }
    } else if (!keepsFixed(*rw, *p, rw->subscriberFixedWord, p->subscriberFixedWord,
                           rw->subscriberName, p->subscriberName)) {
        return refuse(reason, "pres psReaderGroup");
    }
    if (!takeMutable(reason, *rw, service, *p, worker)) {
        return 0;
    }
    rw->subscriberAutoEnable = p->subscriberAutoEnable;
    return 1;
}

// These assignments cannot fail, so they are in the property even when giveBack returns 0.
int PRESPsServiceWriterGroupRW_copyToProperty(const struct PRESPsServiceWriterGroupRW *rw,
                                              struct PRESPsWriterGroupProperty *p,
                                              struct PRESPsService *service,
                                              struct REDAWorker *worker) {
    p->publisherSettings = rw->publisherSettings;
    p->publisherAutoEnable = rw->publisherAutoEnable;
    p->publisherFixedWord = rw->publisherFixedWord;
    return giveBack(*rw, *p, service, worker, rw->publisherName, &p->publisherName,
                    "copyPublisherName");
}

int PRESPsServiceReaderGroupRW_copyToProperty(const struct PRESPsServiceReaderGroupRW *rw,
                                              struct PRESPsReaderGroupProperty *p,
                                              struct PRESPsService *service,
                                              struct REDAWorker *worker) {
    p->subscriberAutoEnable = rw->subscriberAutoEnable;
    p->subscriberFixedWord = rw->subscriberFixedWord;
    return giveBack(*rw, *p, service, worker, rw->subscriberName, &p->subscriberName,
                    "copySubscriberName");
}

} // extern "C"
