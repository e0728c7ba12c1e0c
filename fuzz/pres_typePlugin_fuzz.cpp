// Received payloads through the interpreted type-plugin slots of a few
// corpus types (final, appendable, mutable and keyed, with strings,
// sequences, unions and optionals): deserialize (also through the slot that
// takes the sample's address), deserialize the key,
// serialized sample to key and skip, with the encapsulation header read from
// the input and without one (the encapsulation given), then the key hash of
// what came out. Nothing may be read past the input, no operation may leave a
// current program behind or move the caller's alignment base, and what a
// sample was given must be released again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "xcdr/sampleCorpus.cpp"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_stream.h"

namespace {

namespace sc = sampleCorpus;

constexpr const char *kTypes[] = {"Flat", "Holder", "Mut", "Keyed", "Seqs", "Unions", "OptMut"};
constexpr uint16_t kIds[] = {1, 0, 3, 7, 6, 9, 11};

int createSample(void *address, void *param) {
    *static_cast<void **>(address) = sc::newSample(*static_cast<const sc::Type *>(param));
    return 1;
}

void destroySample(void *address, void *param) {
    sc::deleteSample(*static_cast<const sc::Type *>(param), *static_cast<void **>(address));
}

struct Endpoint {
    const sc::Type *type;
    PRESTypePluginDefaultEndpointData *data;
};

std::vector<Endpoint> &endpoints() {
    static std::vector<Endpoint> *all = [] {
        auto *v = new std::vector<Endpoint>();
        MOXXCdrInterpreterProgramsGenProperty p{};
        p.generateXcdr1 = p.generateXcdr2 = 1;
        p.generateLittleEndian = p.generateBigEndian = 1;
        p.generateNonKeyPrograms = p.generateKeyPrograms = 1;
        p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
        p.externalPointerSize = 8;
        p.unboundedSize = 0x7FFFFFFF;
        for (const char *name : kTypes) {
            const sc::Type &t = sc::byName(name);
            MOXXCdrInterpreterPrograms *set =
                MOXXCdrInterpreterPrograms_new(t.typeCode, &p, 1 | 2 | 4 | 8 | 16 | 32 | 64);
            const PRESTypePluginAttributeList none{0, nullptr};
            PRESTypePluginDefaultParticipantData *pd =
                PRESTypePluginDefaultParticipantData_new(&none);
            if (set == nullptr || pd == nullptr) {
                std::abort();
            }
            pd->interpreterPrograms = set;
            PRESTypePluginEndpointInfo info{};
            info.kind = PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER;
            info.maxSamples = -1;
            auto *typeParam = const_cast<sc::Type *>(&t);
            PRESTypePluginDefaultEndpointData *data =
                PRESTypePluginDefaultEndpointData_newWithNotification(
                    pd, &info, createSample, typeParam, destroySample, typeParam, nullptr, nullptr,
                    nullptr, nullptr);
            if (data == nullptr) {
                std::abort();
            }
            int overflow = 0;
            const uint32_t v1 =
                PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(data, &overflow, 0);
            const uint32_t v2 =
                PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(data, &overflow, 6);
            if ((t.flags & sc::kKeyed) != 0 &&
                !PRESTypePluginDefaultEndpointData_createMD5Stream(data, v1, v2)) {
                std::abort();
            }
            v->push_back({&t, data});
        }
        return v;
    }();
    return *all;
}

MOXCdrStream streamOver(char *bytes, size_t size) {
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, bytes, static_cast<uint32_t>(size));
    return s;
}

void checkIdle(const Endpoint &e, const MOXCdrStream &s) {
    if (e.data->interpreterContext.currentProgram != nullptr || s.alignBase != s.buffer) {
        std::abort();
    }
}

using Read = int (*)(void *, void *, MOXCdrStream *, int, int, void *);

void run(const Endpoint &e, char *bytes, size_t size, bool withHeader, uint16_t id) {
    const Read reads[] = {PRESTypePlugin_interpretedDeserialize,
                          PRESTypePlugin_interpretedDeserializeKey,
                          PRESTypePlugin_interpretedSerializedSampleToKey};
    for (Read read : reads) {
        void *sample = sc::newSample(*e.type);
        MOXCdrStream s = streamOver(bytes, size);
        if (!withHeader) {
            s.encapsulationKind = id;
            s.endian = static_cast<unsigned char>(id & 1);
            s.needByteSwap = (id & 1) == 0 ? 1 : 0;
        }
        const int ok = read(e.data, sample, &s, withHeader ? 1 : 0, 1, nullptr);
        checkIdle(e, s);
        if (ok && (e.type->flags & sc::kKeyed) != 0) {
            MIGRtpsKeyHash hash{};
            PRESTypePlugin_interpretedInstanceToKeyHash(e.data, &hash, sample, id);
            checkIdle(e, e.data->keyHashStream);
        }
        sc::deleteSample(*e.type, sample);
    }
    // The slot that takes the sample by its address.
    void *sample = sc::newSample(*e.type);
    int drop = 0;
    MOXCdrStream a = streamOver(bytes, size);
    if (!withHeader) {
        a.encapsulationKind = id;
        a.endian = static_cast<unsigned char>(id & 1);
        a.needByteSwap = (id & 1) == 0 ? 1 : 0;
    }
    PRESTypePlugin_interpretedDeserializeWithAlloc(e.data, &sample, &drop, &a, withHeader ? 1 : 0,
                                                   1, nullptr);
    checkIdle(e, a);
    sc::deleteSample(*e.type, sample);
    MOXCdrStream s = streamOver(bytes, size);
    if (!withHeader) {
        s.encapsulationKind = id;
        s.endian = static_cast<unsigned char>(id & 1);
        s.needByteSwap = (id & 1) == 0 ? 1 : 0;
    }
    PRESTypePlugin_interpretedSkip(e.data, &s, withHeader ? 1 : 0, 1, nullptr);
    checkIdle(e, s);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Malformed input is logged by design; keep the runs quiet.
    PRESLog_setDependencyInstrumentationMask(0);
    MOXXCdrLog_setBitmaps(0, 0);
    endpoints();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte picks the type and the form; the rest is the payload,
    // in a block of its own size so that any read past it is caught.
    const std::vector<Endpoint> &all = endpoints();
    const Endpoint &e = all[data[0] % all.size()];
    const bool withHeader = (data[0] & 0x80) == 0;
    const uint16_t id = kIds[(data[0] >> 3) % (sizeof(kIds) / sizeof(kIds[0]))];
    const size_t length = size - 1;
    char *bytes = static_cast<char *>(std::malloc(length));
    if (bytes == nullptr) {
        return 0;
    }
    std::memcpy(bytes, data + 1, length);
    run(e, bytes, length, withHeader, id);
    std::free(bytes);
    return 0;
}
