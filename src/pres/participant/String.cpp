// The participant's "string" table: interned, reference-counted names.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantTables.h"
#include "log/PresLog.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/escape.hpp"
#include "pres/pres_participantUtility.h"
#include "reda/reda_log.h"

namespace {

constexpr size_t kMaxLength = PRES_ENTITY_NAME_BUFFER_SIZE - 1;
const char *const kTable = "string";

int32_t saturatingAdd(int32_t a, int32_t b) {
    int32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT32_MAX : INT32_MIN;
    }
    return sum;
}

// The worker's started cursor of the table, finished on every return.
class StringCursor : public pavo::pres::participant::TableCursor {
  public:
    StringCursor(PRESParticipant *participant, REDAWorker *worker)
        : TableCursor(participant->cursors.string, kTable, worker) {}
    // Logs "!goto WR string" when the reference does not resolve.
    bool gotoReference(const REDAWeakReference *reference) const {
        if (reference == nullptr) {
            reportGotoReferenceFailure();
            return false;
        }
        return CursorScope::gotoReference(*reference);
    }
};

// The key of text, or false for a text longer than the key holds.
bool makeKey(PRESParticipantStringKey *key, const char *text) {
    const size_t length = strnlen(text, kMaxLength + 1);
    if (length > kMaxLength) {
        return false;
    }
    std::memset(key, 0, sizeof(*key));
    std::memcpy(key->string, text, length);
    return true;
}

} // namespace

extern "C" {

int PRESParticipant_hashString(const void *text, int bucketCount) {
    if (bucketCount <= 0) {
        return 0;
    }
    return static_cast<int>(std::strlen(static_cast<const char *>(text)) %
                            static_cast<size_t>(bucketCount));
}

int PRESParticipant_compareString(const void *left, const void *right) {
    const int r = std::strcmp(static_cast<const char *>(left), static_cast<const char *>(right));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void PRESParticipant_printString(const void *text, const char *label, int indent) {
    pavo::pres::participant::printLabel(label, indent);
    if (text == nullptr) {
        PRESParticipantPrint_bare("NULL\n");
    } else {
        // The table holds peers' names too (topics, types, partitions, domain
        // tags): each stays on its line of the dump.
        char escaped[1024];
        PRESParticipantPrint_bare(
            "%s\n", pavo::escapedText(escaped, sizeof escaped, static_cast<const char *>(text)));
    }
}

int PRESParticipant_addStringWeakReference(struct PRESParticipant *participant, int *failReason,
                                           struct REDAWeakReference *reference, const char *text,
                                           struct REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    PRESParticipantStringKey key;
    if (text == nullptr || !makeKey(&key, text)) {
        // Two long names that share their first 255 characters must never
        // share a record: a long text is refused whole.
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "string length",
                          text == nullptr ? -1 : static_cast<int>(strnlen(text, 0x7FFFFFFF)));
        if (failReason != nullptr) {
            *failReason = PRES_RETURN_BAD_PARAMETER;
        }
        return 0;
    }
    StringCursor cursor(participant, worker);
    if (!cursor || !cursor.lock()) {
        return 0;
    }
    PRESParticipantStringRW *rw = nullptr;
    if (REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        rw = static_cast<PRESParticipantStringRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "string rw");
            return 0;
        }
        if (!REDACursor_getWeakReference(cursor.get(), nullptr, reference)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "string wr");
            return 0;
        }
    } else {
        rw = static_cast<PRESParticipantStringRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, nullptr, reference, &key, nullptr,
            participant->topicSemaphoreExclusiveArea));
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "new string rw");
            if (failReason != nullptr) {
                *failReason = PRES_RETURN_OUT_OF_RESOURCES;
            }
            return 0;
        }
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, 1);
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}

int PRESParticipant_lookupStringWeakReference(struct PRESParticipant *participant,
                                              struct REDAWeakReference *reference, const char *text,
                                              struct REDAWorker *worker) {
    PRESParticipantStringKey key;
    if (text == nullptr || !makeKey(&key, text)) {
        return 0;
    }
    StringCursor cursor(participant, worker);
    if (!cursor || !REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
        return 0;
    }
    if (!REDACursor_lookupWeakReference(cursor.get(), nullptr, reference) &&
        !REDACursor_getWeakReference(cursor.get(), nullptr, reference)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, kTable);
        return 0;
    }
    return 1;
}

int PRESParticipant_changeCountInStringWeakReference(struct PRESParticipant *participant,
                                                     const struct REDAWeakReference *reference,
                                                     int32_t delta, struct REDAWorker *worker) {
    StringCursor cursor(participant, worker);
    if (!cursor || !cursor.gotoReference(reference)) {
        return 0;
    }
    auto *rw = static_cast<PRESParticipantStringRW *>(
        REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
        return 0;
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, delta);
    return 1;
}

int PRESParticipant_removeStringWeakReference(struct PRESParticipant *participant,
                                              const struct REDAWeakReference *reference,
                                              struct REDAWorker *worker) {
    StringCursor cursor(participant, worker);
    if (!cursor || !cursor.lock() || !cursor.gotoReference(reference)) {
        return 0;
    }
    auto *rw = static_cast<PRESParticipantStringRW *>(
        REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
        return 0;
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, -1);
    if (rw->referenceCount <= 0 && !REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kTable);
        return 0;
    }
    return 1;
}

const char *
PRESParticipant_getStringFromStringWeakReference(struct PRESParticipant *participant,
                                                 const struct REDAWeakReference *reference,
                                                 struct REDAWorker *worker) {
    StringCursor cursor(participant, worker);
    if (!cursor || !cursor.gotoReference(reference)) {
        return nullptr;
    }
    const auto *key =
        static_cast<const PRESParticipantStringKey *>(REDACursor_getKeyFnc(cursor.get()));
    if (key == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, kTable);
        return nullptr;
    }
    return key->string;
}

int PRESParticipant_copyStringFromStringWeakReference(struct PRESParticipant *participant,
                                                      char *destination, int maximumLength,
                                                      const struct REDAWeakReference *reference,
                                                      struct REDAWorker *worker) {
    const char *text =
        PRESParticipant_getStringFromStringWeakReference(participant, reference, worker);
    if (text == nullptr || maximumLength < 0) {
        return 0;
    }
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(maximumLength)) {
        return 0;
    }
    std::memcpy(destination, text, length + 1);
    return 1;
}

} // extern "C"
