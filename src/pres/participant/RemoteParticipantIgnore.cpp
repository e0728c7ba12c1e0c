// Ignoring remote participants: the check every announcement passes, the
// bounded "ignoredEntity" entries of remote participants with their
// replacement of the least recently seen one, and the removal of the
// entries made for the subject name whitelist.
#include <algorithm>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantListener.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/reda_inlineList.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "ignoredEntity";
constexpr const char *kLocatorTable = "ignoredLocator";
// The RTPS entity id of a participant itself, so that the key names the participant and not one of
// its endpoints.
constexpr uint32_t kParticipantEntityId = 0x000001C1;
// The kind is part of the key, so one prefix can have two entries at once: one requested by a
// caller and one made for the subject name whitelist. Each is found and removed separately.
constexpr uint32_t kKindRequested = 0;
constexpr uint32_t kKindSubjectName = 1;

using BeforeIgnoredFnc = int (*)(PRESLocalParticipantConfigListener *listener,
                                 const MIGRtpsGuid *guid, REDAWorker *worker);

// Example: kind 1 with prefix {A, B, C} gives the key {1, {A, B, C, 0x000001C1}}.
PRESIgnoredEntityKey keyOf(uint32_t kind, const uint32_t *prefix) {
    return PRESIgnoredEntityKey{kind, {prefix[0], prefix[1], prefix[2], kParticipantEntityId}};
}

// An empty text counts as no whitelist, just like a null one.
bool hasWhitelist(const PRESParticipant *me) {
    return me->subjectNameWhitelist.text != nullptr && me->subjectNameWhitelist.text[0] != '\0';
}

void logIgnored(const uint32_t *prefix) {
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_SUCCESS_TEMPLATE,
                     "Ignored remote %s (GUID: 0x%08X,0x%08X,0x%08X).", "DP", prefix[0], prefix[1],
                     prefix[2]);
}

// The format must contain exactly one %s, which receives the table name.
void failed(const MOXLogMessage *message, const char *format) {
    PRESLog_exceptionTemplate(kSubmodule, message, format, kTable);
}

// Makes room in a full table by removing its least recently seen entry and
// creates the new one; the new area (open) or NULL.
PRESIgnoredEntityRW *replaceOldest(PRESParticipant *me, const TableCursor &cursor,
                                   const PRESIgnoredEntityKey &key, const uint32_t *prefix) {
    PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                     "\"%s\" table is full. Trying to find and replace an older, ignored entity "
                     "with the new one (GUID: 0x%08X,0x%08X,0x%08X).",
                     kTable, prefix[0], prefix[1], prefix[2]);
    // The front is the least recently seen entry, since assertEntry adds at the back and
    // PRESParticipant_isRemoteParticipantIgnored moves an entry there when it is seen. Example:
    // with A, B, C in the list, seeing A gives B, C, A, and B is replaced next.
    REDAInlineListNode *oldest = REDAInlineList_getFirst(&me->ignoredParticipants);
    if (oldest == nullptr) {
        failed(&MOX_LOG_FAILED_TO_FIND_TEMPLATE,
               "A suitable entity for replacement in \"%s\" table.");
        return nullptr;
    }
    // The node lies inside the record's own area, so it must leave the list before the record is
    // removed.
    REDAInlineList_removeNodeEA(&me->ignoredParticipants, oldest);
    // The cast relies on the node being the first member of PRESIgnoredEntityRW.
    auto *oldArea = reinterpret_cast<PRESIgnoredEntityRW *>(oldest);
    // Copied, because removing the record ends the life of the area that holds it.
    const REDAWeakReference reference = oldArea->weakReference;
    if (!cursor.gotoReference(&reference) || !cursor.remove()) {
        failed(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Obsolete entity from \"%s\" table.");
        return nullptr;
    }
    // The old entry is gone by now, so a failure here leaves the table one entry shorter. On
    // success the area stays open for modification, and assertEntry closes it with finishModify.
    auto *rw = static_cast<PRESIgnoredEntityRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, nullptr, nullptr, &key, nullptr, me->exclusiveArea));
    if (rw == nullptr) {
        failed(
            &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
            "Entity in \"%s\" table even after removing an obsolete entity from the full table.");
    }
    return rw;
}

enum class Entry { failed, existed, created };

// Finds or creates the entry for a prefix and kind. The three results let the caller run the
// removal of the participant for a new entry only. An entry that exists keeps its place in the
// replacement order.
Entry assertEntry(PRESParticipant *me, const uint32_t *prefix, uint32_t kind, REDAWorker *worker) {
    TableCursor cursor(me->cursors.ignoredEntity, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return Entry::failed;
    }
    const PRESIgnoredEntityKey key = keyOf(kind, prefix);
    if (cursor.gotoKey(&key)) {
        return Entry::existed;
    }
    const int32_t policy = me->property.ignoredEntityReplacementPolicy;
    const int32_t maximum =
        me->property.tables[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY].maximumCount;
    PRESIgnoredEntityRW *rw = nullptr;
    // A maximum of -1 means no limit. Otherwise the limit is tested before the insertion: with a
    // maximum of 2 and 2 records, 2 >= 2 holds and the new entry needs a replacement.
    if (maximum != -1 && REDACursor_getTableRecordCountFnc(cursor.get()) >= maximum) {
        // Policy 0 never replaces: a full table refuses the new entry. Policy 1 replaces the
        // oldest one, and another value is an error.
        if (policy == 0) {
            failed(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "\"%s\" table.");
            return Entry::failed;
        }
        if (policy != 1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                      "ignoredEntityReplacementPolicy. Unexpected value: %d.",
                                      policy);
            return Entry::failed;
        }
        // A null result has been logged already and is turned into a failure by the common test
        // below.
        rw = replaceOldest(me, cursor, key, prefix);
    } else {
        int reason = 0;
        rw = static_cast<PRESIgnoredEntityRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), &reason, nullptr, nullptr, &key, nullptr, me->exclusiveArea));
        if (rw == nullptr) {
            // The table was not at its limit, so for policy 1 the failure is unexpected and its
            // reason is logged. The policy only chooses the message; the outcome is a failure in
            // each case.
            if (policy == 1) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                          "Entity in \"%s\" table due to unexpected reason (%d).",
                                          kTable, reason);
            } else if (policy == 0) {
                failed(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "\"%s\" table.");
            } else {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                          "ignoredEntityReplacementPolicy. Unexpected value: %d.",
                                          policy);
            }
        }
    }
    if (rw == nullptr) {
        return Entry::failed;
    }
    // Only policy 1 tracks the order of entries. Under other policies an entry never joins
    // ignoredParticipants, which is why other code compares node.list before it unlinks.
    if (policy == 1) {
        // replaceOldest starts from the list node alone and needs this reference to find the
        // record in the table again.
        if (!cursor.weakReference(&rw->weakReference, true)) {
            cursor.finishModify();
            failed(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "Weak reference from \"%s\" table.");
            return Entry::failed;
        }
        REDAInlineList_addNodeToBackEA(&me->ignoredParticipants, &rw->node);
    }
    cursor.finishModify();
    return Entry::created;
}

} // namespace

namespace pavo::pres::participant {

// A value that differs from an earlier one shows that the ignored entries may have changed in
// between. The acquire load keeps the caller's later reads from moving ahead of it.
uint64_t participantIgnoreGeneration(const PRESParticipant *participant) {
    return pavo::loadAcquire(participant->ignoreGeneration);
}

// The increment is atomic, so raises from several threads at once are all counted.
void participantRaiseIgnoreGeneration(PRESParticipant *participant) {
    (void)pavo::fetchAdd(participant->ignoreGeneration, 1);
}

} // namespace pavo::pres::participant

extern "C" {

// The return value tells whether the check worked, not whether the participant is ignored.
// *ignored is only ever set to 1 here, so the caller must set it to 0 beforehand. The ignored
// entries are searched first, then, if a parameter is given, the announced metatraffic locators.
int PRESParticipant_isRemoteParticipantIgnored(struct PRESParticipant *participant, int *ignored,
                                               int *failReason, const uint32_t *prefix,
                                               const struct PRESParticipantParameter *parameter,
                                               struct REDAWorker *worker) {
    {
        TableCursor cursor(participant->cursors.ignoredEntity, kTable, worker);
        if (!cursor) {
            return 0;
        }
        PRESIgnoredEntityKey key = keyOf(kKindRequested, prefix);
        bool found = cursor.gotoKey(&key);
        // Entries made for the subject name count only while a whitelist is set. Without one they
        // are passed over, even if still in the table.
        if (!found && hasWhitelist(participant)) {
            key = keyOf(kKindSubjectName, prefix);
            found = cursor.gotoKey(&key);
        }
        if (found) {
            setFailReason(failReason, PRES_RETURN_IGNORED);
            *ignored = 1;
            // Under policy 1 a hit also refreshes the entry, so a participant that keeps
            // announcing itself is among the last to be replaced.
            if (participant->property.ignoredEntityReplacementPolicy == 1) {
                auto *rw = static_cast<PRESIgnoredEntityRW *>(
                    REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
                if (rw == nullptr) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kTable);
                    // Overwrites the IGNORED reason set above, since the check as a whole has now
                    // failed.
                    setFailReason(failReason, PRES_RETURN_ERROR);
                    return 0;
                }
                // An entry that was never put on the list has nothing to refresh; unlinking it
                // would damage the list.
                if (rw->node.list == &participant->ignoredParticipants) {
                    REDAInlineList_removeNodeEA(&participant->ignoredParticipants, &rw->node);
                    REDAInlineList_addNodeToBackEA(&participant->ignoredParticipants, &rw->node);
                }
                cursor.finishModify();
            }
            return 1;
        }
    }
    // Without a parameter there are no locators to compare, so the prefix alone has decided.
    if (parameter == nullptr) {
        return 1;
    }
    TableCursor cursor(participant->cursors.ignoredLocator, kLocatorTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const auto lookUp = [&](const MOXNetioLocator *locators, int32_t count, int32_t capacity) {
        // The announced count is limited to the array it belongs to: with a capacity of 4, a count
        // of 9 checks 4 locators and a count of -1 checks none.
        for (int32_t i = 0; i < std::clamp(count, 0, capacity); ++i) {
            if (cursor.gotoKey(&locators[i])) {
                setFailReason(failReason, PRES_RETURN_REMOVED_LOCATOR);
                *ignored = 1;
                return true;
            }
        }
        return false;
    };
    // One match is enough, so the multicast locators are searched only when no unicast one
    // matched. The second result can be dropped because lookUp has already set the outputs.
    if (!lookUp(parameter->metatrafficUnicastLocator.locators,
                parameter->metatrafficUnicastLocator.count, PRES_LOCATOR_LIST_MAX_COUNT)) {
        (void)lookUp(parameter->metatrafficMulticastLocator.locators,
                     parameter->metatrafficMulticastLocator.count,
                     PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
    }
    return 1;
}

int PRESParticipant_ignoreRemoteParticipantWithParams(struct PRESParticipant *participant,
                                                      const uint32_t *prefix, int32_t ignoreKind,
                                                      struct REDAWorker *worker) {
    // The entry is made before the participant is removed, so an announcement that arrives between
    // the two steps already finds it. The lambda ends the change scope and the table cursor before
    // the listener and the removal run.
    const Entry entry = [&] {
        IgnoreChangeScope change(participant);
        return assertEntry(participant, prefix, static_cast<uint32_t>(ignoreKind), worker);
    }();
    if (entry == Entry::failed) {
        return 0;
    }
    // Already ignored: the listener is not called again and no second removal is tried.
    if (entry == Entry::existed) {
        logIgnored(prefix);
        return 1;
    }
    PRESLocalParticipantConfigListener *listener =
        PRESParticipant_getLocalParticipantConfigListener(participant);
    // Called for a new entry only, while the remote participant has not yet been removed by this
    // call. Its result does not matter.
    if (listener != nullptr && listener->otherSlots[0] != nullptr) {
        const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], kParticipantEntityId};
        reinterpret_cast<BeforeIgnoredFnc>(listener->otherSlots[0])(listener, &guid, worker);
    }
    int reason = PRES_RETURN_OK;
    // NOT_FOUND is no error: a participant can be ignored before it has been discovered.
    if (!PRESParticipant_removeRemoteParticipant(participant, &reason, prefix, worker) &&
        reason != PRES_RETURN_NOT_FOUND) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) with all its endpoints.",
                                  "DP", prefix[0], prefix[1], prefix[2]);
        return 0;
    }
    logIgnored(prefix);
    return 1;
}

int PRESParticipant_ignoreRemoteParticipant(struct PRESParticipant *participant,
                                            const uint32_t *prefix, struct REDAWorker *worker) {
    // Kind 0 is the requested kind, so the entry holds with or without a whitelist.
    return PRESParticipant_ignoreRemoteParticipantWithParams(participant, prefix, 0, worker);
}

// Removes the entries of the subject name kind and leaves requested ones alone. It relies on the
// table being ordered by kind first. On an error the entries removed so far stay removed.
int PRESParticipant_removeIgnoredSubjectNames(struct PRESParticipant *participant,
                                              struct REDAWorker *worker) {
    IgnoreChangeScope change(participant);
    TableCursor cursor(participant->cursors.ignoredEntity, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    // The smallest possible key of this kind. With keys (0, X), (1, A), (1, B), the search lands
    // on (1, A) and skips the requested entry.
    const PRESIgnoredEntityKey first{kKindSubjectName, {0, 0, 0, 0}};
    // No key at or above the first one means there is nothing to remove, which is success.
    if (!REDACursor_gotoKeyLargerOrEqual(cursor.get(), nullptr, &first)) {
        return 1;
    }
    do {
        const auto *key = cursor.key<PRESIgnoredEntityKey>(true);
        if (key == nullptr) {
            failed(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "Key from \"%s\" table.");
            return 0;
        }
        // The first key of another kind ends the run, since the keys of one kind stand together.
        if (key->kind != kKindSubjectName) {
            return 1;
        }
        auto *rw = cursor.modify<PRESIgnoredEntityRW>(true);
        if (rw == nullptr) {
            failed(&MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                   "Ignore Entity record in \"%s\" table.");
            return 0;
        }
        unset(&rw->weakReference);
        // The node is part of the record. Left on the list, it would later be picked by
        // replaceOldest after its memory had gone.
        if (rw->node.list == &participant->ignoredParticipants) {
            REDAInlineList_removeNodeEA(&participant->ignoredParticipants, &rw->node);
        }
        // The modification is closed before the same record is removed.
        cursor.finishModify();
        if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
            failed(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Ignored Entity Record from \"%s\" table.");
            return 0;
        }
    } while (cursor.gotoNext());
    return 1;
}

} // extern "C"
