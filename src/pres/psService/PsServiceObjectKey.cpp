// Unique object keys: the per-service counters from which groups and local
// endpoints created without an object id draw one.
#include "PsServiceI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_property.h"

namespace {

using namespace pavo::pres::psService;

// Hands out object ids made of a counter value above an 8-bit entity kind, with one counter per
// kind. A kind is mapped to its slot by its position in this table, and the slot picks the
// counter, its wrap flag and its limit, which PRESUniqueObjectKeyGenerator_initialize must have
// set up. Until a counter has wrapped its ids go out unchecked; after that a candidate is first
// looked up in the service's tables. Positions 18 to 26 must stay the group kinds.
constexpr uint32_t kSlotKinds[PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT] = {
    0x02, 0x03, 0x04, 0x07, 0x42, 0x43, 0x44, 0x47, 0x82, 0x83, 0x84, 0x87, 0xC2, 0xC3,
    0xC4, 0xC7, 0x3C, 0x3D, 0x08, 0x09, 0x3E, 0x48, 0x49, 0x88, 0x89, 0xC8, 0xC9};

constexpr uint32_t kGroupLimit = 0xFFFF;
// The counter is shifted left by 8 bits, so this is the largest value that still fits: it gives
// 0xFFFFFF00 plus the kind.
constexpr uint32_t kEndpointLimit = 0xFFFFFF;

// For these kinds the counter moves by at least two, so that an id comes with a block of following
// values.
bool steppedByTwo(uint32_t kind) {
    return kind == 0x02 || kind == 0x03 || kind == 0x42 || kind == 0x43;
}

// Whether a group or local endpoint of the service has that object id.
bool inUse(PRESPsService *me, uint32_t objectId, REDAWorker *worker) {
    const bool group = pavo::pres::isGroup(objectId);
    const PRESPsServiceTable tables[2] = {
        group ? PRES_PS_SERVICE_TABLE_WRITER_GROUP : PRES_PS_SERVICE_TABLE_WRITER,
        group ? PRES_PS_SERVICE_TABLE_READER_GROUP : PRES_PS_SERVICE_TABLE_READER};
    REDACursorPerWorker *cursors[2] = {group ? me->cursors.writerGroup[3] : me->cursors.writer[8],
                                       group ? me->cursors.readerGroup[3] : me->cursors.reader[7]};
    for (int i = 0; i < 2; ++i) {
        ServiceCursor cursor(cursors[i], tableName(tables[i]), worker);
        if (!cursor) {
            return true; // cannot tell: not taken
        }
        if (group) {
            const PRESPsServiceGroupKey key{objectId};
            if (REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
                return true;
            }
            continue;
        }
        // An endpoint is looked for by object id alone, so the table is read from the top; a group
        // is found directly by its key.
        REDACursor_gotoTopFnc(cursor.get());
        while (REDACursor_gotoNextFnc(cursor.get())) {
            const auto *key = static_cast<const PRESPsServiceLocalEndpointKey *>(
                REDACursor_getKeyFnc(cursor.get()));
            if (key != nullptr && key->objectId == objectId) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" {

int PRESUniqueObjectKeyGenerator_indexIsGroup(int slot) {
    return slot >= 18 && slot <= 26 ? 1 : 0;
}

int PRESUniqueObjectKeyGenerator_slotOfKind(uint32_t entityKind) {
    for (int slot = 0; slot < PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT; ++slot) {
        if (kSlotKinds[slot] == entityKind) {
            return slot;
        }
    }
    return -1;
}

int PRESUniqueObjectKeyGenerator_initialize(struct PRESUniqueObjectKeyGenerator *generator,
                                            const struct PRESSequenceProperty *properties) {
    int32_t initial = PRES_UNIQUE_OBJECT_KEY_INITIAL_DEFAULT;
    if (properties != nullptr) {
        if (!PRESSequenceProperty_getInt(properties, &initial, PRES_PROPERTY_INITIAL_AUTO_OBJECT_ID,
                                         PRES_UNIQUE_OBJECT_KEY_INITIAL_DEFAULT)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              PRES_PROPERTY_INITIAL_AUTO_OBJECT_ID);
            return 0;
        }
        // The cast turns a negative property into a huge value: -1 becomes 0xFFFFFFFF and gets the
        // default, like other values out of range.
        const auto value = static_cast<uint32_t>(initial);
        if (value < PRES_UNIQUE_OBJECT_KEY_INITIAL_DEFAULT || value > kEndpointLimit) {
            initial = PRES_UNIQUE_OBJECT_KEY_INITIAL_DEFAULT;
        }
    }
    generator->initialObjectId = initial;
    for (int slot = 0; slot < PRES_UNIQUE_OBJECT_KEY_SLOT_COUNT; ++slot) {
        generator->nextObjectId[slot] =
            PRESUniqueObjectKeyGenerator_indexIsGroup(slot) ? 1u : static_cast<uint32_t>(initial);
        generator->hasWrapped[slot] = 0;
    }
    return 1;
}

uint32_t PRESPsService_getUniqueObjectId(struct PRESPsService *me, uint32_t entityKind,
                                         int32_t hint, const struct MIGRtpsGuidPrefix *prefix,
                                         struct PRESUniqueObjectKeyGenerator *generator,
                                         struct REDAWorker *worker) {
    const int slot = PRESUniqueObjectKeyGenerator_slotOfKind(entityKind);
    // 0 can stand for failure, since the kinds in the table are not zero and neither is an id
    // built from them.
    if (slot < 0 || generator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "objectSuffix");
        return 0;
    }
    const bool group = PRESUniqueObjectKeyGenerator_indexIsGroup(slot) != 0;
    const uint32_t limit = group ? kGroupLimit : kEndpointLimit;
    const uint32_t restart = group ? 1u : static_cast<uint32_t>(generator->initialObjectId);
    // A hint of 3 steps by 4 and takes four counter values, of which the first makes the returned
    // id; without a positive hint the step is 2.
    const uint32_t step =
        steppedByTwo(entityKind) ? (hint > 0 ? static_cast<uint32_t>(hint) + 1u : 2u) : 1u;
    uint32_t &next = generator->nextObjectId[slot];
    int32_t &wrapped = generator->hasWrapped[slot];
    // Without all three the tables are not searched, so once the counter has wrapped no candidate
    // is accepted and the result is 0.
    const bool canCheck = me != nullptr && prefix != nullptr && worker != nullptr;
    uint32_t first = 0;
    // Every counter value at most once: a step that skips the first
    // candidate after the wrap cannot loop for ever.
    for (uint32_t tries = 0; tries <= limit; ++tries) {
        uint32_t candidate = next;
        if (candidate == 0 || candidate > limit) {
            candidate = restart;
        }
        // The steps have come back to where they began without finding a free id.
        if (tries > 0 && candidate == first) {
            return 0;
        }
        if (tries == 0) {
            first = candidate;
        }
        // 64 bits: a large hint must not wrap the block's end below the limit.
        const uint64_t end = static_cast<uint64_t>(candidate) + step;
        // May stand one past the limit. Group kind 0x08 at counter 0xFFFF has end 0x10000: the id
        // 0xFFFF08 still goes out unchecked, and the counter restarts at 1 with the wrap flag set.
        next = end > limit ? limit + 1u : static_cast<uint32_t>(end);
        if (step > 1 && end > static_cast<uint64_t>(limit) + 1u) {
            // The writer's block does not fit below the limit: start again.
            candidate = restart;
            wrapped = 1;
        } else if (wrapped == 0) {
            if (end > limit) {
                // The block ends exactly at the limit.
                next = restart;
                wrapped = 1;
            }
            return (candidate << 8) | entityKind;
        }
        if (next > limit) {
            next = restart;
        }
        const uint32_t objectId = (candidate << 8) | entityKind;
        if (canCheck && !inUse(me, objectId, worker)) {
            return objectId;
        }
    }
    return 0;
}

} // extern "C"
