// The sample types the XCDR benchmarks share: a flat struct of primitives
// and a nested struct with strings and sequences, their TypeCodes and access
// infos (alive for the process), generated programs and filled samples.
#ifndef bench_xcdrBenchTypes_h
#define bench_xcdrBenchTypes_h
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/cdr_sequence.h"
#include "cdr/cdr_stream.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"

namespace xcdrbench {

// A pool that keeps every piece of a TypeCode at a fixed address. The pieces point at each other
// with raw pointers, and push_back on a deque leaves existing elements where they are; a vector
// would move them when it grows and leave those pointers dangling.
struct Types {
    std::deque<MOXCdrTypeCode> codes;
    std::deque<std::vector<MOXCdrTypeCodeMember>> members;
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> access;
    std::deque<std::string> names;

    // Fills a zeroed local TypeCode, copies it into the pool and returns the pooled copy, which
    // the callers then complete in place. Fields not set here or by the caller stay zero.
    MOXCdrTypeCode *make(uint32_t kind, const char *name = nullptr) {
        MOXCdrTypeCode t;
        std::memset(&t, 0, sizeof t);
        t.kind = kind;
        t.defaultIndex = -1;
        t.annotations.setting1 = 5;
        t.annotations.setting2 = 2;
        t.annotations.isSerialized = 1;
        if (name != nullptr) {
            // The name is copied into the pool, so the caller's string need not outlive the call.
            // The pointer must come from the pooled string, as a short string may keep its
            // characters inside the object itself.
            names.emplace_back(name);
            t.name = names.back().data();
        }
        codes.push_back(t);
        return &codes.back();
    }
    // Returns the member by value; only its name goes into the pool. The member reaches its final
    // address when structOf stores the whole list.
    MOXCdrTypeCodeMember member(const char *name, const MOXCdrTypeCode *type, int32_t id) {
        MOXCdrTypeCodeMember m;
        std::memset(&m, 0, sizeof m);
        names.emplace_back(name);
        m.name = names.back().data();
        m.representation.id = id;
        m.representation.bits = -1;
        m.representation.type = const_cast<MOXCdrTypeCode *>(type);
        m.flags = MOX_CDR_TYPECODE_MEMBER_REQUIRED;
        m.representationCount = 1;
        m.annotations.setting1 = 5;
        m.annotations.setting2 = 2;
        m.annotations.isSerialized = 1;
        return m;
    }
    // Entry i of offsets belongs to entry i of list, so both need the same length and order. The
    // size is that of the C++ sample in memory, not of its serialized form.
    MOXCdrTypeCode *structOf(const char *name, std::vector<MOXCdrTypeCodeMember> list,
                             uint32_t size, std::vector<uint32_t> offsets) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, name);
        // The list is moved into the pool before its data pointer is taken, so that the pointer
        // refers to the storage that stays.
        members.push_back(std::move(list));
        t->members = members.back().data();
        t->memberCount = static_cast<uint32_t>(members.back().size());
        std::vector<MOXXCdrMemberAccessInfo> a(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            // Every slot of the offsets array gets the same value, so the result does not depend
            // on which slot is read. The sizes below are filled in the same way.
            for (auto &o : a[i].offsets) {
                o = offsets[i];
            }
        }
        access.push_back(std::move(a));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &s : sai.typeSize) {
            s = size;
        }
        sai.memberAccessInfos = access.back().data();
        infos.push_back(sai);
        t->sampleAccessInfo = &infos.back();
        return t;
    }
    // With a single dimension, the element count goes straight into length.
    MOXCdrTypeCode *array(const MOXCdrTypeCode *element, uint32_t count) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_ARRAY);
        t->type = const_cast<MOXCdrTypeCode *>(element);
        t->dimensionCount = 1;
        t->length = count;
        return t;
    }
    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *element) {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_SEQUENCE);
        t->type = const_cast<MOXCdrTypeCode *>(element);
        t->length = 0x7FFFFFFF;
        // All sequences share this one library access info, whatever their element type, while
        // structOf builds one for each struct.
        t->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return t;
    }
    MOXCdrTypeCode *string() {
        MOXCdrTypeCode *t = make(MOX_CDR_TK_STRING);
        t->length = 0x7FFFFFFF;
        return t;
    }
};

// Created on the first call and never deleted, so TypeCodes stay valid until the process ends.
// Each call of flatType or nestedTypes adds new entries to the pool.
inline Types &types() {
    static Types *t = new Types();
    return *t;
}

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// An XCDR2 program of the given kind and byte order.
inline MOXXCdrProgram *program(MOXCdrTypeCode *tc, uint32_t kind, bool littleEndian) {
    MOXXCdrProgramGenProperty p{};
    p.littleEndian = littleEndian ? 1 : 0;
    p.xcdr2 = 1;
    p.resolveAliases = 1;
    p.inlineEnums = 1;
    p.interpretNestedTypes = 1;
    p.foldSequenceElements = 1;
    p.externalPointerSize = 8;
    // The same value that string() and sequence() store as length, so the two must change
    // together.
    p.unboundedSize = 0x7FFFFFFF;
    return MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &p);
}

// Flat: { long long stamp; double value; long samples[N]; } of `bytes` bytes.
inline MOXCdrTypeCode *flatType(uint32_t bytes) {
    Types &t = types();
    // What remains after the two 8-byte members is split into 4-byte longs: 1024 bytes give (1024
    // - 16) / 4 = 252. The size must be at least 16, or the unsigned subtraction wraps, and a
    // multiple of 4 to be filled exactly.
    const uint32_t count = (bytes - 16) / 4;
    return t.structOf("Flat",
                      {t.member("stamp", &MOXCdr_g_tc_longlong, 0),
                       t.member("value", &MOXCdr_g_tc_double, 1),
                       t.member("samples", t.array(&MOXCdr_g_tc_long, count), 2)},
                      bytes, {0, 8, 16});
}

// Nested: { string name; sequence<long> ids; sequence<Item> items; } with
// Item { long id; string label; double value; }.
struct Item {
    int32_t id;
    char *label;
    double value;
};
// The element types must match the TypeCodes used in nestedTypes: int32_t for long, Item for the
// item struct.
MOX_SEQUENCE_RECORD(BenchLongSeq, int32_t);
MOX_SEQUENCE_RECORD(BenchItemSeq, Item);
struct Nested {
    char *name;
    BenchLongSeq ids;
    BenchItemSeq items;
};

// The item TypeCode is returned as well because freeing a deserialized sample needs the element
// type of items.
struct NestedTypes {
    MOXCdrTypeCode *item;
    MOXCdrTypeCode *nested;
};

// Offsets and sizes come from the compiler, so padding is accounted for, but a field added to Item
// or Nested also needs a member and an offset here.
inline NestedTypes nestedTypes() {
    Types &t = types();
    MOXCdrTypeCode *text = t.string();
    MOXCdrTypeCode *item = t.structOf(
        "Item",
        {t.member("id", &MOXCdr_g_tc_long, 0), t.member("label", text, 1),
         t.member("value", &MOXCdr_g_tc_double, 2)},
        sizeof(Item), {offsetof(Item, id), offsetof(Item, label), offsetof(Item, value)});
    MOXCdrTypeCode *nested = t.structOf(
        "Nested",
        {t.member("name", text, 0), t.member("ids", t.sequence(&MOXCdr_g_tc_long), 1),
         t.member("items", t.sequence(item), 2)},
        sizeof(Nested), {offsetof(Nested, name), offsetof(Nested, ids), offsetof(Nested, items)});
    return {item, nested};
}

// A nested sample near `bytes` on the wire: half of them in ids, half in items
// of 4 + 4 + 12 + 4 (pad) + 8 = 32 bytes. It lends its buffers to the sample.
struct NestedSample {
    char name[17] = "benchmark sample";
    // Eleven characters and the terminator make the 12 bytes counted above. All items point at
    // this one array.
    char label[12] = "label-00001";
    std::vector<int32_t> ids;
    std::vector<Item> items;
    Nested sample{};
    // For 1024 bytes this makes 128 ids of 4 bytes and 16 items of 32 bytes, 512 bytes each. The
    // name and the sequence headers come on top.
    explicit NestedSample(uint32_t bytes) : ids(bytes / 8), items(bytes / 64, Item{1, label, 2.5}) {
        sample.name = name;
        sample.ids.contiguousBuffer = ids.data();
        sample.ids.length = sample.ids.maximum = static_cast<int32_t>(ids.size());
        sample.items.contiguousBuffer = items.data();
        sample.items.length = sample.items.maximum = static_cast<int32_t>(items.size());
    }
    // A copy would still point at the name, label and vectors of the object it was taken from.
    NestedSample(const NestedSample &) = delete;
    NestedSample &operator=(const NestedSample &) = delete;
};

// memcpy of the same number of bytes, the yardstick of both benchmarks.
inline void memcpyBench(benchmark::State &state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    std::vector<char> source(bytes, 7);
    std::vector<char> destination(bytes + 64);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        // These two calls make the compiler treat the copied bytes as used, so it cannot drop the
        // memcpy.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

} // namespace xcdrbench
#endif
