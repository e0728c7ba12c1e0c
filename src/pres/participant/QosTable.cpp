// The participant's "pres partition" table: every partition list once, with
// the count of the entities holding it. An unset reference is the empty
// list; a participant without the table knows only that one.
#include "pres/pres_qosTable.h"

#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantTables.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qos.h"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"

namespace {

using namespace pavo::pres::participant;

const char *const kTable = "pres partition";

// The read-write area of one table record; the partition text itself is the record's key. The
// count is the one field, which is why the table can be defined below with the plain integer
// compare and print functions.
struct PartitionRW {
    int32_t referenceCount;
};

bool isNull(const REDAWeakReference *reference) {
    return reference == nullptr || !isSet(*reference);
}

bool isEmpty(const PRESSequenceString *partition) {
    return partition == nullptr || partition->length == 0;
}

// The key size in octets, NUL included: with a limit of 256 the longest list that fits has 255
// characters. The table's key type is defined with the same property, so both have to stay in
// step.
uint64_t keySize(const PRESParticipant *participant) {
    return static_cast<uint64_t>(participant->property.maxPartitionCumulativeCharacters);
}

// Index 0 serves the single-record operations; index 1 is the second cursor
// PRESQosTable_hasMatchingPartition needs to stand on two records at once.
TableCursor partitionCursor(PRESParticipant *participant, int which, REDAWorker *worker) {
    return TableCursor(participant->partitionCursors[which], kTable, worker);
}

// A key of the table's size holding the list's first length octets and a
// NUL; none for a list that leaves no room for its NUL.
class PartitionKey {
  public:
    // On refusal or failed allocation key_ stays null, and callers test get() before they touch
    // the table. A zero length is accepted even with a null buffer and gives the empty text. The
    // length is compared with >= because the NUL needs one octet: 255 passes for a size of 256,
    // 256 does not.
    PartitionKey(const PRESParticipant *participant, const PRESSequenceString *partition) {
        const uint64_t size = keySize(participant);
        if (partition == nullptr || size == 0 || static_cast<uint64_t>(partition->length) >= size ||
            (partition->length > 0 && partition->buffer == nullptr)) {
            return;
        }
        // Keys of up to 512 octets live inside the object, so the usual lookup needs no heap
        // allocation.
        if (size <= sizeof(local_)) {
            key_ = local_;
        } else if (MOXOsapiHeap_allocateBufferNotAligned(&heap_, size)) {
            key_ = heap_;
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "allocate partition key");
            return;
        }
        // The whole key is cleared, not just the octet after the text, because the table's key
        // type has this full size. The zeros also supply the NUL that strlen and strcmp rely on in
        // the key comparison.
        std::memset(key_, 0, size);
        if (partition->length > 0) {
            std::memcpy(key_, partition->buffer, partition->length);
        }
    }
    ~PartitionKey() {
        if (heap_ != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(heap_);
        }
    }
    // A copy would be wrong twice over: key_ may point into the object's own local_, and two
    // destructors would free the same heap_ block.
    PartitionKey(const PartitionKey &) = delete;
    PartitionKey &operator=(const PartitionKey &) = delete;

    const char *get() const { return key_; }

  private:
    char local_[512];
    char *heap_ = nullptr;
    char *key_ = nullptr;
};

// The record's list, or NULL (logged) when the reference does not resolve.
const char *resolve(TableCursor &cursor, const REDAWeakReference *reference) {
    if (!cursor.gotoReference(reference)) {
        cursor.logGotoReferenceFailure();
        return nullptr;
    }
    return cursor.key<const char>();
}

// The signed length that orders the keys. A length beyond INT32_MAX is logged and becomes -1,
// which sorts before any real length.
int32_t orderingLength(const char *key) {
    const size_t length = std::strlen(key);
    if (length > static_cast<size_t>(INT32_MAX)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                                  "length of partition key ('%.100s') overflows an int32", key);
        return -1;
    }
    return static_cast<int32_t>(length);
}

} // namespace

extern "C" {

const char *const PRES_PARTICIPANT_TABLE_NAME_PARTITION = kTable;

// Orders by length first and by strcmp just for equal lengths, so "B" comes before "AA" and the
// order is not alphabetical. The result is reduced to -1, 0 or 1. Changing this rule changes which
// keys the table takes as equal and how it sorts them.
int PRESQosTable_comparePartitionKey(const void *left, const void *right) {
    const auto *a = static_cast<const char *>(left);
    const auto *b = static_cast<const char *>(right);
    const int32_t lengthA = orderingLength(a);
    const int32_t lengthB = orderingLength(b);
    if (lengthA != lengthB) {
        return lengthA < lengthB ? -1 : 1;
    }
    const int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int PRESQosTable_createPartitionTableAndCursors(struct PRESParticipant *participant,
                                                struct REDADatabase *database,
                                                struct REDAExclusiveArea *area,
                                                struct REDAWorker *worker) {
    if (participant == nullptr || database == nullptr ||
        participant->property.maxPartitionCumulativeCharacters <= 0) {
        return 0;
    }
    REDAOrderedDataType key{};
    // The key is a block of characters with alignment 1 and the size PartitionKey builds; its
    // order is the length-first comparison above.
    REDAOrderedDataType_define(&key, participant->property.maxPartitionCumulativeCharacters, 1,
                               PRESQosTable_comparePartitionKey, PRESParticipant_printString);
    REDAOrderedDataType readWrite{};
    REDAOrderedDataType_define(&readWrite, sizeof(PartitionRW), alignof(PartitionRW),
                               REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt);
    const REDAHashDefinition hash{nullptr, 1};
    const REDAFastBufferPoolGrowthProperty growth{2, -1, -1};
    REDAWeakReference table{};
    if (!REDADatabase_createTable(database, &table, kTable, &key, nullptr, &readWrite, &hash, area,
                                  nullptr, nullptr, nullptr, nullptr, &growth, participant,
                                  worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, kTable);
        return 0;
    }
    // A failure on a later cursor returns 0 but leaves the table and the cursors created so far,
    // since the first one is enough for the shutdown to reach it.
    for (REDACursorPerWorker *&cursor : participant->partitionCursors) {
        cursor = REDADatabase_createCursorPerWorker(database, &table);
        if (cursor == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
            // Without a first cursor the shutdown cannot reach the table.
            if (participant->partitionCursors[0] == nullptr) {
                (void)REDADatabase_removeTable(database, &table, worker);
            }
            return 0;
        }
    }
    return 1;
}

// Finds the list's record or creates it, then counts one more holder; each successful call needs
// one PRESQosTable_removePartition to balance it. reference may be null when the caller wants no
// handle. The fail reason starts as an error and turns to OK at the very end, so each early return
// reports failure.
int PRESQosTable_addPartition(struct PRESParticipant *participant, int *failReason,
                              struct REDAWeakReference *reference,
                              const struct PRESSequenceString *partition,
                              struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (participant == nullptr) {
        return 0;
    }
    const PartitionKey key(participant, partition);
    if (key.get() == nullptr) {
        return 0;
    }
    TableCursor cursor = partitionCursor(participant, 0, worker);
    // The lock is held from the search to the insertion, so that no other worker can add the same
    // list between a miss and the new record.
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    PartitionRW *rw = nullptr;
    if (cursor.gotoKey(key.get())) {
        rw = cursor.modify<PartitionRW>();
        // The reference is fetched before the count is raised: when that fails, the record keeps
        // the count it had.
        if (rw == nullptr || (reference != nullptr && !cursor.weakReference(reference))) {
            return 0;
        }
    } else {
        REDAWeakReference self;
        rw = static_cast<PartitionRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, nullptr, &self, key.get(), nullptr,
            participant->recordExclusiveArea));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kTable);
            return 0;
        }
        if (reference != nullptr) {
            *reference = self;
        }
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, 1);
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Finds a list without counting a holder, so the result serves for comparison and does not keep
// the record alive. A 0 covers both a list that is not in the table and a lookup that could not be
// made.
int PRESQosTable_lookupPartition(struct PRESParticipant *participant,
                                 struct REDAWeakReference *reference,
                                 const struct PRESSequenceString *partition,
                                 struct REDAWorker *worker) {
    if (participant == nullptr || reference == nullptr ||
        participant->partitionCursors[0] == nullptr) {
        return 0;
    }
    const PartitionKey key(participant, partition);
    if (key.get() == nullptr) {
        return 0;
    }
    TableCursor cursor = partitionCursor(participant, 0, worker);
    if (!cursor || !cursor.gotoKey(key.get())) {
        return 0;
    }
    return cursor.weakReference(reference) ? 1 : 0;
}

// Counts another holder of a record that is already referenced, without building a key or
// searching by text. The new holder also owes one PRESQosTable_removePartition.
int PRESQosTable_incrementPartitionReferenceCount(struct PRESParticipant *participant,
                                                  const struct REDAWeakReference *reference,
                                                  struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    TableCursor cursor = partitionCursor(participant, 0, worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(reference)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PartitionRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, 1);
    return 1;
}

// Gives up one holder's share and deletes the record with the last one: a count of 2 drops to 1
// and the record stays, a count of 1 drops to 0 and it goes.
int PRESQosTable_removePartition(struct PRESParticipant *participant,
                                 const struct REDAWeakReference *reference,
                                 struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    TableCursor cursor = partitionCursor(participant, 0, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoReference(reference)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw = cursor.modify<PartitionRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->referenceCount = saturatingAdd(rw->referenceCount, -1);
    const bool last = rw->referenceCount <= 0;
    // The read-write area is closed before the record it belongs to may be removed; last was read
    // beforehand for that reason.
    cursor.finishModify();
    // When holders remain, the result is 1 and remove() is not called; otherwise its outcome is
    // the result.
    return !last || cursor.remove() ? 1 : 0;
}

// Copies into the caller's buffer and allocates nothing. An unset reference needs no table: it
// gives length 0 and, where there is room, a NUL at the start.
int PRESQosTable_copyPartitionString(struct PRESParticipant *participant,
                                     struct PRESSequenceString *partition,
                                     const struct REDAWeakReference *reference,
                                     struct REDAWorker *worker) {
    if (participant == nullptr || partition == nullptr) {
        return 0;
    }
    if (isNull(reference)) {
        partition->length = 0;
        if (partition->buffer != nullptr && partition->maximum > 0) {
            partition->buffer[0] = '\0';
        }
        return 1;
    }
    TableCursor cursor = partitionCursor(participant, 0, worker);
    if (!cursor) {
        return 0;
    }
    const char *list = resolve(cursor, reference);
    if (list == nullptr) {
        return 0;
    }
    // For "A,B" the length is 3, so the buffer's maximum has to be at least 4, while the reported
    // length stays 3.
    const size_t length = std::strlen(list);
    // The list with its NUL must fit the buffer.
    if (partition->buffer == nullptr || partition->maximum <= 0 ||
        length + 1 > static_cast<size_t>(partition->maximum)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "partition sequence not large enough to be copied");
        return 0;
    }
    std::memcpy(partition->buffer, list, length + 1);
    partition->length = static_cast<uint32_t>(length);
    return 1;
}

// Differs from PRESQosTable_copyPartitionString in the unset case alone: the buffer is left as it
// is and the participant is not looked at.
int PRESQosTable_copyPartitionToProperty(struct PRESParticipant *participant,
                                         struct PRESSequenceString *partition,
                                         const struct REDAWeakReference *reference,
                                         struct REDAWorker *worker) {
    if (partition == nullptr) {
        return 0;
    }
    if (isNull(reference)) {
        partition->length = 0;
        return 1;
    }
    return PRESQosTable_copyPartitionString(participant, partition, reference, worker);
}

// Compares references, not texts: the table holds each list once, so the same list means the same
// record. An empty list is unchanged exactly when the reference is unset.
int PRESQosTable_isPartitionChanged(struct PRESParticipant *participant,
                                    const struct REDAWeakReference *reference,
                                    const struct PRESSequenceString *partition,
                                    struct REDAWorker *worker) {
    if (isEmpty(partition)) {
        return isNull(reference) ? 0 : 1;
    }
    if (isNull(reference)) {
        return 1;
    }
    REDAWeakReference found;
    // A list that is not in the table cannot be the one the reference holds. A failed lookup also
    // counts as a change, which sends the caller on to the add.
    if (!PRESQosTable_lookupPartition(participant, &found, partition, worker)) {
        return 1;
    }
    return sameRecord(found, *reference) ? 0 : 1;
}

// Moves a holder from its old list to the announced one. The new list is added before the old one
// is given up, so a failed add leaves the reference and its count as they were.
int PRESQosTable_copyPartitionFromProperty(struct PRESParticipant *participant,
                                           struct REDAWeakReference *reference,
                                           const struct PRESSequenceString *partition,
                                           struct REDAWorker *worker) {
    if (participant == nullptr || reference == nullptr) {
        return 0;
    }
    if (!PRESQosTable_isPartitionChanged(participant, reference, partition, worker)) {
        return 1;
    }
    REDAWeakReference added;
    unset(&added);
    if (!isEmpty(partition)) {
        // An overlong list is turned down here without a log message; PRESQosTable_addPartition
        // would refuse it too, but the failure would then be logged.
        if (static_cast<uint64_t>(partition->length) + 1 > keySize(participant)) {
            return 0;
        }
        if (!PRESQosTable_addPartition(participant, nullptr, &added, partition, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "partition");
            return 0;
        }
    }
    // When the old share cannot be given up, the one just taken is returned, so that the count
    // matches the reference the caller still keeps.
    if (!isNull(reference) && !PRESQosTable_removePartition(participant, reference, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "partition");
        if (isSet(added)) {
            (void)PRESQosTable_removePartition(participant, &added, worker);
        }
        return 0;
    }
    *reference = added;
    return 1;
}

// The unset cases are settled before a cursor is opened, since a participant without the table has
// just unset references. Two unset lists match; one unset list matches anything when
// defaultPartitionMatchAll is on. What remains goes to the element-wise comparison.
int PRESQosTable_hasMatchingPartition(struct PRESParticipant *participant,
                                      const struct REDAWeakReference *a,
                                      const struct REDAWeakReference *b, char separator,
                                      struct REDAWorker *worker) {
    if (participant == nullptr) {
        return 0;
    }
    const bool nullA = isNull(a);
    const bool nullB = isNull(b);
    if (nullA && nullB) {
        return 1;
    }
    const PRESParticipantProperty &property = participant->property;
    if ((nullA || nullB) && property.defaultPartitionMatchAll) {
        return 1;
    }
    // Both texts are read in place and compared together, so each needs its own cursor; moving a
    // single one to b would take it off the record listA points into.
    TableCursor first = partitionCursor(participant, 0, worker);
    TableCursor second = partitionCursor(participant, 1, worker);
    if (!first || !second) {
        return 0;
    }
    // An unset side takes part as the empty text and is not resolved, because it has no record to
    // go to.
    const char *listA = nullA ? "" : resolve(first, a);
    const char *listB = nullB ? "" : resolve(second, b);
    if (listA == nullptr || listB == nullptr) {
        return 0;
    }
    const auto policyOf = [](const char *list) {
        // The policy's length counts the NUL, so "A,B" gives 4. const_cast is there because the
        // policy's buffer member is not const; the text still belongs to the table record.
        const auto size = static_cast<uint32_t>(std::strlen(list) + 1);
        return PRESPartitionQosPolicy{size, size, const_cast<char *>(list)};
    };
    const PRESPartitionQosPolicy policyA = policyOf(listA);
    const PRESPartitionQosPolicy policyB = policyOf(listB);
    return PRESPartitionQosPolicy_hasMatchingElement(&policyA, &policyB, separator,
                                                     property.allowNoPartition,
                                                     property.defaultPartitionMatchAll)
               ? 1
               : 0;
}

} // extern "C"
