// The locator-participant table: one record per remote participant and
// locator, filled by the locator ping channel and walked by it to decide to
// whom it announces the local locators again; and the order of product
// versions.
#include <cstdio>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "netio/netio_locator.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_string.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kTable = "locatorRemoteParticipant";

template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The smallest key of a participant: every record of the prefix sorts at or
// after it.
PRESLocatorParticipantKey firstKey(const uint32_t *prefix) {
    PRESLocatorParticipantKey key{};
    key.hostId = prefix[0];
    key.appId = prefix[1];
    key.instanceId = prefix[2];
    key.locator.kind = -1;
    return key;
}

bool samePrefix(const PRESLocatorParticipantKey *key, const uint32_t *prefix) {
    return key != nullptr && key->hostId == prefix[0] && key->appId == prefix[1] &&
           key->instanceId == prefix[2];
}

// The read-only values of the participant's first record, when it has one.
bool knownParticipant(const TableCursor &cursor, const uint32_t *prefix,
                      PRESLocatorParticipantRO *values) {
    const PRESLocatorParticipantKey first = firstKey(prefix);
    if (!cursor.gotoLargerOrEqual(&first) ||
        !samePrefix(cursor.key<const PRESLocatorParticipantKey>(true), prefix)) {
        return false;
    }
    const auto *ro = cursor.readOnly<const PRESLocatorParticipantRO>();
    if (ro == nullptr) {
        return false;
    }
    *values = *ro;
    return true;
}

} // namespace

extern "C" {

int PRESLocatorParticipantKey_compare(const void *left, const void *right) {
    const auto *a = static_cast<const PRESLocatorParticipantKey *>(left);
    const auto *b = static_cast<const PRESLocatorParticipantKey *>(right);
    // The prefix is ordered as its twelve bytes lie in memory.
    if (const int r = std::memcmp(a, b, 12); r != 0) {
        return r < 0 ? -1 : 1;
    }
    return threeWay(MOXNetioLocator_compare(&a->locator, &b->locator), 0);
}

int PRESLocatorParticipantRO_compare(const void *left, const void *right) {
    const auto *a = static_cast<const PRESLocatorParticipantRO *>(left);
    const auto *b = static_cast<const PRESLocatorParticipantRO *>(right);
    if (const int r = threeWay(a->leaseDuration.sec, b->leaseDuration.sec); r != 0) {
        return r;
    }
    if (const int r = threeWay(a->leaseDuration.frac, b->leaseDuration.frac); r != 0) {
        return r;
    }
    return threeWay(a->secure, b->secure);
}

int PRESLocatorParticipantRW_compare(const void *left, const void *right) {
    const int r = std::memcmp(left, right, sizeof(PRESLocatorParticipantRW));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void PRESLocatorParticipantKey_print(const void *value, const char *label, int indent) {
    const auto *key = static_cast<const PRESLocatorParticipantKey *>(value);
    printLabel(label, indent);
    PRESParticipantPrint_bare("\n");
    REDAOrderedDataType_printInt(&key->hostId, "hostId", indent + 1);
    REDAOrderedDataType_printInt(&key->appId, "appId", indent + 1);
    REDAOrderedDataType_printInt(&key->instanceId, "instanceId", indent + 1);
    MOXNetioLocator_print(&key->locator, "locator", indent + 1);
}

void PRESLocatorParticipantRO_print(const void *value, const char *label, int indent) {
    const auto *ro = static_cast<const PRESLocatorParticipantRO *>(value);
    printLabel(label, indent);
    PRESParticipantPrint_bare("%lld sec, %u frac, secure = %d\n",
                              static_cast<long long>(ro->leaseDuration.sec), ro->leaseDuration.frac,
                              ro->secure);
}

void PRESLocatorParticipantRW_print(const void *value, const char *label, int indent) {
    const auto *rw = static_cast<const PRESLocatorParticipantRW *>(value);
    printLabel(label, indent);
    PRESParticipantPrint_bare("Timestamp: %lf\n", MOXNtpTime_toDouble(rw->timestamp));
}

int PRESLocatorParticipantTable_assertLocator(struct PRESParticipant *participant,
                                              const uint32_t *prefix,
                                              const struct MOXNetioLocator *locator,
                                              const struct PRESLocatorParticipantRO *values,
                                              int32_t secure, int32_t create,
                                              struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.locatorRemoteParticipant, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    PRESLocatorParticipantRO readOnly{};
    if (!knownParticipant(cursor, prefix, &readOnly)) {
        if (!create) {
            return 1;
        }
        if (values != nullptr) {
            readOnly = *values;
        }
        readOnly.secure = secure;
    }
    const MOXNtpTime now = participantNow(participant);
    if (now.sec == 0 && now.frac == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "get current timestamp");
        return 0;
    }
    PRESLocatorParticipantKey key = firstKey(prefix);
    key.locator = *locator;
    key.locator.hostName = nullptr;
    if (cursor.gotoKey(&key)) {
        auto *rw = cursor.modify<PRESLocatorParticipantRW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "locatorCursor");
            return 0;
        }
        rw->timestamp = now;
        if (rw->status != PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE) {
            rw->status = PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE;
            rw->sent = 0;
        }
        cursor.finishModify();
        return 1;
    }
    PRESLocatorParticipantRW rw{};
    rw.timestamp = now;
    rw.status = PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE;
    rw.locator = key.locator;
    int exists = 0;
    if (!REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, &exists, nullptr, &key, &readOnly,
                                           &rw, participant->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "locator");
        return 0;
    }
    return 1;
}

int PRESLocatorParticipantTable_assertLocatorList(struct PRESParticipant *participant,
                                                  const uint32_t *prefix,
                                                  const struct MOXNetioLocator *locators,
                                                  int32_t count,
                                                  const struct PRESLocatorParticipantRO *values,
                                                  int32_t secure, int32_t create,
                                                  struct REDAWorker *worker) {
    for (int32_t i = 0; i < count; ++i) {
        if (!PRESLocatorParticipantTable_assertLocator(participant, prefix, &locators[i], values,
                                                       secure, create, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                                      "Failed to assert locator participant\n");
            return 0;
        }
    }
    return 1;
}

int PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(
    struct PRESParticipant *participant, const uint32_t *prefix, struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.locatorRemoteParticipant, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const PRESLocatorParticipantKey first = firstKey(prefix);
    if (!cursor.gotoLargerOrEqual(&first)) {
        return 1;
    }
    while (samePrefix(cursor.key<const PRESLocatorParticipantKey>(true), prefix)) {
        if (!cursor.remove()) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "\"Locator participant\" record for remote %s (GUID: 0x%08X,0x%08X,0x%08X).\n",
                "DP", prefix[0], prefix[1], prefix[2]);
            return 0;
        }
        if (!cursor.gotoNext()) {
            break;
        }
    }
    return 1;
}

int PRESLocatorParticipantTable_getIterator(struct PRESParticipant *participant,
                                            struct PRESLocatorParticipantIterator *iterator,
                                            struct REDAWorker *worker) {
    std::memset(iterator, 0, sizeof(*iterator));
    TableCursor cursor(participant->cursors.locatorRemoteParticipant, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    iterator->cursor = cursor.release();
    return 1;
}

int PRESLocatorParticipantTable_getNextLocatorPing(
    struct PRESLocatorParticipantIterator *iterator) {
    if (iterator->cursor == nullptr) {
        return 0;
    }
    if (iterator->readWrite != nullptr) {
        (void)REDACursor_finishReadWriteArea(iterator->cursor);
    }
    iterator->key = nullptr;
    iterator->readOnly = nullptr;
    iterator->readWrite = nullptr;
    if (!REDACursor_gotoNextFnc(iterator->cursor)) {
        return 0;
    }
    const auto cursor = TableCursor::lent(iterator->cursor, "local locator");
    const auto *key = cursor.key<const PRESLocatorParticipantKey>();
    const auto *ro = key != nullptr ? cursor.readOnly<const PRESLocatorParticipantRO>() : nullptr;
    auto *rw = ro != nullptr ? cursor.modify<PRESLocatorParticipantRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    iterator->key = key;
    iterator->readOnly = ro;
    iterator->readWrite = rw;
    return 1;
}

void PRESLocatorParticipantTable_returnIterator(struct PRESLocatorParticipantIterator *iterator) {
    if (iterator->cursor != nullptr) {
        REDACursor_finish(iterator->cursor);
    }
    std::memset(iterator, 0, sizeof(*iterator));
}

void PRESLocatorParticipantTable_printI(struct PRESParticipant *participant,
                                        struct REDAWorker *worker) {
    TableCursor cursor(participant->cursors.locatorRemoteParticipant, kTable, worker);
    if (!cursor.startedAndLocked()) {
        return;
    }
    PRESParticipantPrint_bare("HostId | appId | instanceId | locator | timestamp | status\n");
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        const auto *key = cursor.key<const PRESLocatorParticipantKey>();
        const auto *rw = key != nullptr ? cursor.modify<PRESLocatorParticipantRW>(true) : nullptr;
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "Record in \"%s\" table.", kTable);
            return;
        }
        char text[210];
        if (!MOXNetioLocator_toString(&key->locator, nullptr, text, sizeof(text))) {
            text[0] = '\0';
        }
        PRESParticipantPrint_bare(
            "%d | %d | %d | %s | %lf | %s (%d)\n", static_cast<int>(key->hostId),
            static_cast<int>(key->appId), static_cast<int>(key->instanceId), text,
            MOXNtpTime_toDouble(rw->timestamp),
            rw->status == PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE ? "ACTIVE" : "INACTIVE",
            rw->status);
        cursor.finishModify();
    }
    std::printf("----------------------------------------------------------------\n");
    std::fflush(stdout);
}

} // extern "C"
