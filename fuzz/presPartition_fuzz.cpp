// Partition lists of arbitrary octets and lengths for two entities of one
// participant (made once with a partition table of 256-octet keys, kept to
// exit), through copyPartitionFromProperty, hasMatchingPartition,
// copyPartitionString and their removal. The input's first 6 octets are the
// two lengths (little-endian 16-bit, at most 600), the separator and the
// steps; the rest holds the first list's octets, then the second's. Every
// run ends with both entities on the empty list and the table empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clock/clock_clock.h"
#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "pres/pres_participant.h"
#include "pres/pres_qos.h"
#include "pres/pres_qosTable.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "reda/reda_weakReference.h"
#include "reda/reda_worker.h"

namespace {

// The largest key the partition table takes, counted with the closing NUL: set() expects a list of
// 255 octets to be kept and one of 256 to be refused. copied() sizes its output by it too, so a
// kept text has room.
constexpr uint32_t kKeySize = 256;

// Traps in every build, where an assert would vanish under NDEBUG, so a failed expectation ends
// the run on the input that caused it.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Holds the one participant and what it is built on, created in dependency order: the factory
// gives the worker and the exclusive areas, those give the database, and the participant needs
// them all. Each call in a run goes through the single worker_.
class Environment {
  public:
    Environment() {
        factory_ = REDAWorkerFactory_new(1024);
        worker_ = REDAWorkerFactory_createWorker(factory_, "fuzz");
        const REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
        database_ = REDADatabase_new(factory_, area(100, "database"), &databaseProperty, worker_);
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 nullptr, worker_);
        clock_ = MOXSystemClock_new();
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        // Must be the same constant that set() compares against, or the expected refusals would no
        // longer line up with the table's limit.
        property.maxPartitionCumulativeCharacters = kKeySize;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        check(configurator_ != nullptr && clock_ != nullptr);
        participant_ = PRESParticipant_new(&guid, configurator_, factory_, database_, clock_,
                                           nullptr, area(20, "participant"), area(25, "topics"),
                                           area(30, "records"), nullptr, nullptr, &property,
                                           nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
        // recordCount() starts its cursor from partitionCursors[0] without testing it, so a
        // participant that has no partition table stops here.
        check(participant_ != nullptr && participant_->partitionCursors[0] != nullptr);
    }

    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }

    // Counts the records in the whole partition table, not those of one entity. The cursor is
    // finished before returning, so none stays open on the worker between runs.
    int recordCount() {
        REDACursor *cursor = nullptr;
        check(REDACursorPerWorker_assertAndStartCursorFnc(participant_->partitionCursors[0],
                                                          &cursor, nullptr, worker_) != 0);
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    PRESParticipant *participant_ = nullptr;
};

Environment &environment() {
    // Built on the first call and held by a pointer that is never deleted: no destructor runs at
    // exit, and the object stays reachable through the static.
    static Environment *env = new Environment;
    return *env;
}

uint16_t u16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A value-initialized reference has a null manager and so counts as unset, whatever its index
// holds.
bool isSet(const REDAWeakReference &reference) {
    return reference.manager != nullptr && reference.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// One entity: the reference it holds and the text it was given, as the
// table keeps it (up to its first NUL).
struct Entity {
    // The two fields must move together: set() changes text only after the table has accepted the
    // list, so after a refusal both still describe the earlier list.
    REDAWeakReference reference{};
    std::string text;
};

// The list's octets in a buffer of exactly its length.
struct List {
    std::vector<char> octets;
    // The sequence borrows the vector's storage, so the List must outlive it and not be resized
    // meanwhile. An empty list becomes length 0 with a null pointer.
    PRESSequenceString sequence() {
        return {static_cast<int32_t>(octets.size()), static_cast<uint32_t>(octets.size()),
                octets.empty() ? nullptr : octets.data()};
    }
    std::string text() const {
        if (octets.empty()) {
            return std::string();
        }
        // The octets need not contain a NUL, hence the bounded search. The five octets "ab\0cd"
        // give "ab", and a list of one NUL gives an empty text although the list itself is not
        // empty.
        return std::string(octets.data(), strnlen(octets.data(), octets.size()));
    }
};

// Reads the entity's text back from the table. The reported length leaves out the NUL, which must
// still be present right after the text.
std::string copied(Environment &env, const Entity &entity) {
    std::vector<char> out(kKeySize);
    PRESSequenceString sequence{static_cast<int32_t>(out.size()), 0, out.data()};
    check(PRESQosTable_copyPartitionString(env.participant(), &sequence, &entity.reference,
                                           env.worker()) == 1);
    check(sequence.length < kKeySize && out[sequence.length] == '\0');
    const std::string text(out.data(), sequence.length);
    // Exactly its NUL more fits; one octet less does not.
    if (isSet(entity.reference)) {
        // Filled with 'x' so that a NUL in the last place can only come from the call. For "ab"
        // the buffer has 3 octets: a maximum of 3 must succeed, and the lowered maximum of 2 must
        // fail.
        std::vector<char> exact(text.size() + 1, 'x');
        PRESSequenceString tight{static_cast<int32_t>(exact.size()), 0, exact.data()};
        check(PRESQosTable_copyPartitionString(env.participant(), &tight, &entity.reference,
                                               env.worker()) == 1);
        check(tight.length == text.size() && exact.back() == '\0');
        tight.maximum -= 1;
        check(PRESQosTable_copyPartitionString(env.participant(), &tight, &entity.reference,
                                               env.worker()) == 0);
    }
    return text;
}

// Gives the entity a new list and checks the outcome against the size limit alone. The read-back
// at the end runs after a refusal too, where it must still find the previous text.
void set(Environment &env, Entity &entity, List &list) {
    PRESSequenceString sequence = list.sequence();
    const REDAWeakReference before = entity.reference;
    const int ok = PRESQosTable_copyPartitionFromProperty(env.participant(), &entity.reference,
                                                          &sequence, env.worker());
    if (list.octets.size() + 1 > kKeySize) {
        check(ok == 0);
        check(std::memcmp(&before, &entity.reference, sizeof before) == 0);
    } else {
        check(ok == 1);
        entity.text = list.text();
        // Whether the reference is set depends on the list's length, not on its text: a list
        // holding just a NUL sets it, and only an empty list unsets it.
        check(isSet(entity.reference) == !list.octets.empty());
        check(PRESQosTable_isPartitionChanged(env.participant(), &entity.reference, &sequence,
                                              env.worker()) == 0);
    }
    check(copied(env, entity) == entity.text);
}

// Asks the table in both directions, then compares the answer with one worked out from the texts
// held in the two entities.
void match(Environment &env, const Entity &a, const Entity &b, char separator) {
    const int ab = PRESQosTable_hasMatchingPartition(env.participant(), &a.reference, &b.reference,
                                                     separator, env.worker());
    const int ba = PRESQosTable_hasMatchingPartition(env.participant(), &b.reference, &a.reference,
                                                     separator, env.worker());
    check(ab == ba);
    // The texts the table keeps, matched as the policies they are.
    std::string textA = a.text;
    // The policies need a writable pointer, which a const Entity cannot give, so they point into
    // local copies that live until the comparison is done. Their lengths count the NUL: "A" gives
    // 2.
    std::string textB = b.text;
    const PRESPartitionQosPolicy policyA{static_cast<uint32_t>(textA.size() + 1),
                                         static_cast<uint32_t>(textA.size() + 1), textA.data()};
    const PRESPartitionQosPolicy policyB{static_cast<uint32_t>(textB.size() + 1),
                                         static_cast<uint32_t>(textB.size() + 1), textB.data()};
    const PRESParticipantProperty &p = env.participant()->property;
    // The order of the cases matters. Two unset references match whatever the properties say; one
    // unset reference matches outright only under defaultPartitionMatchAll. Otherwise the unset
    // side enters the policy comparison as an empty text.
    if (!isSet(a.reference) && !isSet(b.reference)) {
        check(ab == 1);
    } else if ((!isSet(a.reference) || !isSet(b.reference)) && p.defaultPartitionMatchAll) {
        check(ab == 1);
    } else {
        check(ab == (PRESPartitionQosPolicy_hasMatchingElement(&policyA, &policyB, separator,
                                                               p.allowNoPartition,
                                                               p.defaultPartitionMatchAll)
                         ? 1
                         : 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Cleared before environment() runs, so the masks already apply while the participant is being
    // created. Building it here also keeps that work out of the first input's run.
    PRESLog_g_instrumentationMask = 0;
    MOXOsapiLog_g_instrumentationMask = 0;
    REDALog_g_instrumentationMask = 0;
    (void)environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6 || size > 4096) {
        return 0;
    }
    Environment &env = environment();
    // The remainder lies in 0 to 600, so lists on both sides of the 255-octet limit occur; 0xFFFF,
    // for instance, gives 26.
    const size_t lengthA = u16(data) % 601u;
    const size_t lengthB = u16(data + 2) % 601u;
    const char separator = static_cast<char>(data[4]);
    const uint8_t steps = data[5];
    const uint8_t *rest = data + 6;
    size_t left = size - 6;
    List a;
    List b;
    // The lengths are requests, cut to what the input still has. With 10 octets left and lengths 8
    // and 5, the first list gets 8 and the second the remaining 2.
    const size_t takeA = lengthA < left ? lengthA : left;
    a.octets.assign(rest, rest + takeA);
    rest += takeA;
    left -= takeA;
    const size_t takeB = lengthB < left ? lengthB : left;
    b.octets.assign(rest, rest + takeB);

    // Both start unset in each run while the table lives on, so every reference taken below has to
    // be given back before the return.
    Entity first;
    Entity second;
    set(env, first, a);
    set(env, second, b);
    match(env, first, second, separator);
    List empty;
    if ((steps & 1) != 0) {
        // The first takes the second's list: one record for both when the
        // table keeps them as the same text (a list of NULs is a record of
        // the empty text, apart from the unset reference).
        set(env, first, b);
        match(env, first, second, separator);
        // If the second's list was too long, the first kept its own list and the second is still
        // unset, so sharing is expected only when both are set to the same text.
        if (first.text == second.text && isSet(first.reference) && isSet(second.reference)) {
            check(first.reference.manager == second.reference.manager &&
                  first.reference.index == second.reference.index);
        }
        // The second lets go; the first still reads its list.
        set(env, second, empty);
        // The second has released its reference by now; the record must survive for as long as the
        // first refers to it.
        check(copied(env, first) == first.text);
        match(env, first, second, separator);
    }
    // The list to repeat is the one given to the second last: empty if the step above ran, else
    // its own. An oversized list passes as well, since a refusal leaves the reference as it was.
    if ((steps & 2) != 0) {
        // Setting the same list again changes nothing.
        const REDAWeakReference before = second.reference;
        set(env, second, (steps & 1) != 0 ? empty : b);
        check(std::memcmp(&before, &second.reference, sizeof before) == 0);
    }
    set(env, first, empty);
    set(env, second, empty);
    check(!isSet(first.reference) && !isSet(second.reference));
    // Valid only once both entities are unset. As the count covers the whole table, zero here also
    // means that the next run starts from an empty one.
    check(env.recordCount() == 0);
    return 0;
}
