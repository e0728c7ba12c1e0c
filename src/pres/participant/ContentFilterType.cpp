// The participant's "contentFilterType" table: content filter classes by
// name, counted by the content-filtered topics that use them, and the
// default class "MOXSQLFILTER".
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantTables.h"
#include "cdr/cdr_stream.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantService.h"
#include "reda/reda_log.h"

namespace {

using namespace pavo::pres::participant;

// Keeps the participant's filter classes in a table whose key is a weak reference to the class
// name's text, so calls that start from a name resolve it to that reference first. The read-only
// area holds the class's functions and object, the read-write area its user count and a reference
// to the record itself. Registering takes the name's reference and then adds the record;
// unregistering refuses while the count is not 0. The default class's functions accept any
// expression and pass each sample. A separate helper tries a run of payloads against an evaluate
// function until one passes.
const char *const kTable = "contentFilterType";
const char *const kDefaultFilterName = "MOXSQLFILTER";

// The handle every default compilation gives.
const int32_t kDefaultHandle = 1;

TableCursor typeCursor(PRESParticipant *participant, REDAWorker *worker) {
    return TableCursor(participant->cursors.contentFilterType, kTable, worker);
}

// className may be null, as callers also come here when their own null check fails; the message is
// then given an empty text.
void logNotRegistered(const char *className) {
    PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_TYPE_NOT_REGISTERED_s,
                 className != nullptr ? className : "");
}

// Frees the first count copied names.
void freeNames(char **names, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        MOXOsapiHeap_freeString(names[i]);
        // Cleared so that the caller's array keeps no pointer to a freed name.
        names[i] = nullptr;
    }
}

} // namespace

extern "C" {

int PRESParticipant_registerContentFilterType(struct PRESParticipant *participant, int *failReason,
                                              const char *className,
                                              const struct PRESContentFilter *filter,
                                              int32_t preferDeserializedEvaluation,
                                              struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (className == nullptr || filter == nullptr) {
        return 0;
    }
    REDAWeakReference name;
    int stringFailReason = PRES_RETURN_ERROR;
    // Taken first because this reference is the record's key. If no new record results, it is
    // given back below.
    if (!PRESParticipant_addStringWeakReference(participant, &stringFailReason, &name, className,
                                                worker)) {
        return 0;
    }
    bool registered = false;
    {
        TableCursor cursor = typeCursor(participant, worker);
        if (cursor.startedAndLocked()) {
            PRESContentFilterTypeRO ro = *filter;
            // The argument overrides the field of the same name in filter.
            ro.preferDeserializedEvaluation = preferDeserializedEvaluation;
            int reason = REDA_RETURN_OK;
            int exists = 0;
            REDAWeakReference self;
            auto *rw =
                static_cast<PRESContentFilterTypeRW *>(REDACursor_assertAndModifyReadWriteArea(
                    cursor.get(), &reason, &exists, &self, &name, &ro,
                    participant->topicSemaphoreExclusiveArea));
            // A new record starts without users and remembers its own reference for later lookups.
            // An existing one is left as it is. That case and a mismatch reported by the table
            // both give ALREADY_EXISTS; other failures count as out of resources.
            if (rw != nullptr && !exists) {
                rw->referenceCount = 0;
                rw->selfWR = self;
                registered = true;
            } else if (rw != nullptr) {
                PRESLog_warn(kSubmodule, &PRES_LOG_ALREADY_EXISTS_ss, "ContentFilterType",
                             className);
                setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
            } else if (reason == REDA_RETURN_RECORD_MISMATCH) {
                PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_NAME_NOT_UNIQUE_s, className);
                setFailReason(failReason, PRES_RETURN_ALREADY_EXISTS);
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, className);
                setFailReason(failReason, PRES_RETURN_OUT_OF_RESOURCES);
            }
        }
    }
    if (!registered) {
        (void)PRESParticipant_removeStringWeakReference(participant, &name, worker);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Removes a class without users and hands its filterObject back through the out parameter, which
// may be null. The object is not freed here. The name is resolved first, since the record can only
// be found by its reference.
int PRESParticipant_unregisterContentFilterType(struct PRESParticipant *participant,
                                                int *failReason, const char *className,
                                                void **filterObject, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    REDAWeakReference name;
    if (className == nullptr ||
        !PRESParticipant_lookupStringWeakReference(participant, &name, className, worker)) {
        logNotRegistered(className);
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    REDAWeakReference self;
    int alreadyRemoved = 0;
    {
        TableCursor cursor = typeCursor(participant, worker);
        if (!cursor.startedAndLocked()) {
            return 0;
        }
        if (!cursor.gotoKey(&name)) {
            logNotRegistered(className);
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        auto *rw = static_cast<PRESContentFilterTypeRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kTable);
            setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        // Copied out because the calls that finalize the remote readers need the reference after
        // the record is gone.
        self = rw->selfWR;
        const int32_t users = rw->referenceCount;
        cursor.finishModify();
        if (users != 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_TYPE_USERS_d, users);
            setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
            return 0;
        }
        const auto *ro = cursor.readOnly<PRESContentFilterTypeRO>();
        if (ro == nullptr) {
            return 0;
        }
        // Read before the removal, as ro points into the record being removed.
        void *object = ro->filterObject;
        if (!cursor.remove(&alreadyRemoved)) {
            return 0;
        }
        if (filterObject != nullptr) {
            *filterObject = object;
        }
    }
    // Without a service nothing filters with the class.
    if (participant->service != nullptr &&
        (!PRESParticipant_finalizeFilteredRemoteReader(participant, &self, worker) ||
         !PRESParticipant_finalizeFilteredTypeWriter(participant, &name, worker))) {
        return 0;
    }
    // If the record had already been removed, the name's reference is left alone, so it is not
    // given back twice.
    if (!alreadyRemoved) {
        (void)PRESParticipant_removeStringWeakReference(participant, &name, worker);
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Copies out what the caller asks for; filter and filterType may each be null. countUp works only
// together with filterType, since a null filterType returns before the count is touched. A counted
// user blocks unregistering until a negative delta takes it back.
int PRESParticipant_lookupContentFilterType(struct PRESParticipant *participant,
                                            const char *className, struct PRESContentFilter *filter,
                                            struct REDAWeakReference *filterType, int countUp,
                                            struct REDAWorker *worker) {
    REDAWeakReference name;
    if (className == nullptr ||
        !PRESParticipant_lookupStringWeakReference(participant, &name, className, worker)) {
        logNotRegistered(className);
        return 0;
    }
    TableCursor cursor = typeCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoKey(&name)) {
        logNotRegistered(className);
        return 0;
    }
    const auto *ro = cursor.readOnly<PRESContentFilterTypeRO>();
    if (ro == nullptr) {
        return 0;
    }
    if (filter != nullptr) {
        *filter = *ro;
    }
    if (filterType == nullptr) {
        return 1;
    }
    // The record's own reference lies in the read-write area, so the area is opened for
    // modification even when nothing is counted.
    auto *rw = cursor.modify<PRESContentFilterTypeRW>();
    if (rw == nullptr) {
        return 0;
    }
    *filterType = rw->selfWR;
    if (countUp) {
        rw->referenceCount = saturatingAdd(rw->referenceCount, 1);
    }
    cursor.finishModify();
    return 1;
}

// delta may be negative: a count of 2 with -1 becomes 1. Once it is back at 0 the class can be
// unregistered.
int PRESParticipant_updateReferenceCountContentFilterType(
    struct PRESParticipant *participant, const struct REDAWeakReference *filterType, int32_t delta,
    struct REDAWorker *worker) {
    TableCursor cursor = typeCursor(participant, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(filterType)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PRESContentFilterTypeRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, delta);
    cursor.finishModify();
    return 1;
}

// An unset reference gives null without a log entry. The key is itself a reference, so the text
// takes a second lookup; it is not copied here, and the caller must not free it.
const char *PRESParticipant_getContentFilterTypeName(struct PRESParticipant *participant,
                                                     const struct REDAWeakReference *filterType,
                                                     struct REDAWorker *worker) {
    if (filterType == nullptr || !isSet(*filterType)) {
        return nullptr;
    }
    TableCursor cursor = typeCursor(participant, worker);
    if (!cursor) {
        return nullptr;
    }
    if (!cursor.gotoReference(filterType)) {
        cursor.logGotoReferenceFailure();
        return nullptr;
    }
    const auto *key = cursor.key<REDAWeakReference>();
    if (key == nullptr) {
        return nullptr;
    }
    return PRESParticipant_getStringFromStringWeakReference(participant, key, worker);
}

// On entry count is the capacity of names, on success the number of classes; with names null the
// call only counts. With copy set, the entries are heap strings that the caller frees; otherwise
// they are borrowed and must not be freed or written.
int PRESParticipant_getContentFilterTypes(struct PRESParticipant *participant, char **names,
                                          int32_t *count, int copy, struct REDAWorker *worker) {
    if (count == nullptr) {
        return 0;
    }
    const int32_t capacity = names != nullptr ? *count : 0;
    TableCursor cursor = typeCursor(participant, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const int records = REDACursor_getTableRecordCountFnc(cursor.get());
    // With room for 2 names and 3 records, *count becomes 3 and the result is 0 before any entry
    // is written, so the caller can retry with a larger array.
    if (names != nullptr && records > capacity) {
        *count = records;
        return 0;
    }
    int32_t found = 0;
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        if (names != nullptr) {
            if (found >= capacity) {
                // A record counted after the table's count: no room for it.
                if (copy) {
                    freeNames(names, found);
                }
                *count = found + 1;
                return 0;
            }
            const auto *key = cursor.key<REDAWeakReference>();
            const char *text =
                key != nullptr
                    ? PRESParticipant_getStringFromStringWeakReference(participant, key, worker)
                    : nullptr;
            if (text == nullptr) {
                // Names copied so far are freed, so a failed call leaves the caller nothing to
                // release. Borrowed entries must not be freed, hence the test.
                if (copy) {
                    freeNames(names, found);
                }
                return 0;
            }
            if (copy) {
                const size_t length = std::strlen(text);
                if (!MOXOsapiHeap_allocateString(&names[found], length)) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "allocate string");
                    freeNames(names, found);
                    return 0;
                }
                std::memcpy(names[found], text, length + 1);
            } else {
                names[found] = const_cast<char *>(text);
            }
        }
        ++found;
    }
    *count = found;
    return 1;
}

// filterObject stays null from the value initialization, which suits the default functions because
// they ignore it.
int PRESContentFilteredTopic_registerDefaultFilter(struct PRESParticipant *participant,
                                                   int *failReason, struct REDAWorker *worker) {
    PRESContentFilter filter{};
    filter.compile = PRESContentFilterSQLCompile;
    filter.evaluate = PRESContentFilterSQLEvaluate;
    filter.evaluateOnSerialized = PRESContentFilterSQLEvaluateOnSerialized;
    filter.query = PRESContentFilterSQLQuery;
    filter.finalize = PRESContentFilterSQLFinalize;
    return PRESParticipant_registerContentFilterType(participant, failReason, kDefaultFilterName,
                                                     &filter, 1, worker);
}

const char *PRESParticipant_getDefaultContentFilterName(void) {
    return kDefaultFilterName;
}

// Looks at neither the expression nor the parameters, so any text compiles. The handle is the
// address of one shared constant: it must not be written through and needs no release, which is
// why the finalize function is empty.
void *PRESContentFilterSQLCompile(int32_t, void *, const char *, const char *const *, int32_t,
                                  struct MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *,
                                  int *error) {
    if (error != nullptr) {
        *error = 0;
    }
    return const_cast<int32_t *>(&kDefaultHandle);
}

// A nonzero result means that the sample passes, as the payload run below reads it.
int PRESContentFilterSQLEvaluate(int32_t, void *, void *, const void *, const void *) {
    return 1;
}

int PRESContentFilterSQLEvaluateOnSerialized(int32_t, void *, void *, const void *, const void *) {
    return 1;
}

int PRESContentFilterSQLQuery(int32_t, void *, void *, const void *) {
    return 0;
}

void PRESContentFilterSQLFinalize(int32_t, void *, void *) {}

// The outcome is in run; the return value is 1 in each case. If the second of three payloads
// passes, evaluated is 2 and passed 1; if none passes, they are 3 and 0. An empty run gives 0 and
// 0.
int PRESContentFilterPayloadRun_evaluate(PRESContentFilterPayloadRun *run,
                                         PRESContentFilterEvaluateFunction evaluate,
                                         int32_t context, void *filterObject, void *handle) {
    // Initialized once, on the first call, and copied for each payload, so a position moved by
    // evaluate does not carry over to the next one.
    static const MOXCdrStream fresh = [] {
        MOXCdrStream s{};
        MOXCdrStream_init(&s);
        return s;
    }();
    run->evaluated = 0;
    run->passed = 0;
    for (int32_t i = 0; i < run->count; ++i) {
        const PRESContentFilterPayload &p = run->payloads[i];
        MOXCdrStream s = fresh;
        s.buffer = p.buffer;
        s.bufferLength = p.length;
        // Reading and alignment both start four octets in, so an 8-octet value is aligned relative
        // to offset 4, while bufferLength still counts from the buffer's start.
        s.currentPosition = p.buffer + 4;
        s.alignBase = p.buffer + 4;
        s.endian = p.littleEndian != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        // Octets are swapped only when the payload's order differs from the host's: on a
        // little-endian host, littleEndian 0 gives 1.
        s.needByteSwap = s.endian != s.nativeEndian ? 1 : 0;
        run->evaluated = i + 1;
        if (evaluate(context, filterObject, handle, &s, p.filterInformation) != 0) {
            run->passed = 1;
            break;
        }
    }
    return 1;
}

// Releases nothing: the record does not free filterObject, which unregistering hands back to its
// caller.
void PRESParticipant_finalizeContentFilterTypeRecord(void *, const void *, const void *, void *,
                                                     struct REDAWorker *) {}

} // extern "C"
