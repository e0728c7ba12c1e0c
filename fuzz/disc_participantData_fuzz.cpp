// The three participant forms' readers, the key reader and the key hash of
// a serialized sample over arbitrary payloads (encapsulation header first).
// Octet 0 picks the operation, octet 1 the sender's vendor id, octets 2..13
// the sender's GUID prefix (octet 1 bit 7 set: no sender at all); the rest
// is the payload. An accepted sample is written again by its form and read
// back twice: the last two writings must be equal. The readers' samples are
// reused: an accepted list is also read into a sample that held the form's
// previous accepted list first, and must write the same as the fresh sample
// did (nothing of the list before stays, and its pool buffers went back).
// Pool limits are small so that they are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "disc/disc_log.h"
#include "discoveryStream.h"
#include "log/log_mask.h"
#include "previousList.h"
#include "reda/reda_fastBuffer.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

using Serialize = int (*)(void *, const void *, MOXCdrStream *, int, uint16_t, int, void *);
using Deserialize = int (*)(void *, void **, int *, MOXCdrStream *, int, int, void *);

struct Form {
    Serialize serialize;
    Deserialize deserialize;
};
const Form kForms[] = {
    {DISCBuiltinTopicParticipantBootstrapDataPlugin_serialize,
     DISCBuiltinTopicParticipantBootstrapDataPlugin_deserialize},
    {DISCBuiltinTopicParticipantConfigDataPlugin_serialize,
     DISCBuiltinTopicParticipantConfigDataPlugin_deserialize},
    {DISCBuiltinTopicParticipantDataPlugin_serialize,
     DISCBuiltinTopicParticipantDataPlugin_deserialize},
};

struct Endpoint {
    DISCBuiltinTopicParticipantDataPool pool{};
    PRESRtpsContext context{0, 1, 2, 3, 0x0101, 0x0205};
    DISCBuiltinTopicParticipantDataPluginEndpointData data{nullptr, &pool, &context};
    Endpoint() {
        pool.userDataMaxLength = 64;
        pool.propertyListMaxLength = 3;
        pool.propertyStringMaxLength = 96;
        pool.propertyListMaxSerializedSize = 4 + 16 * 3 + 96;
        pool.maxPartitions = 2;
        pool.partitionMaxLength = 32;
        pool.transportInfoListMaxLength = 2;
        pool.identityTokenLength = 512;
        pool.permissionsTokenLength = 512;
        const REDAFastBufferPoolGrowthProperty growth = {2, 2, 0};
        check(DISCBuiltinTopicParticipantDataPool_initializeAllPools(&pool, &growth) == 1);
    }
    ~Endpoint() { DISCBuiltinTopicParticipantDataPool_finalizeAllPools(&pool); }
};

struct Sample {
    DISCBuiltinTopicParticipantData data{};
    Sample() {
        check(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&data, 1));
    }
    ~Sample() { DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&data, 1); }
};

std::vector<char> write(const Form &form, Endpoint &endpoint, const Sample &sample) {
    std::vector<char> out(1 << 17, 0);
    MOXCdrStream s = streamOver(out.data(), out.size(), nullptr);
    check(form.serialize(&endpoint.data, &sample.data, &s, 1, 0, 1, nullptr) == 1);
    out.resize(static_cast<size_t>(s.currentPosition - s.buffer));
    return out;
}

uint32_t word(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        DISCLog_setBitmaps(0, 0);
        return true;
    }();
    (void)quiet;
    if (size < 14) {
        return 0;
    }
    const uint8_t operation = data[0] % 5;
    static const uint16_t kVendors[] = {0x0101, 0x010A, 0x0110, 0x010F};
    const DISCMessageSource source = {0x0205, kVendors[data[1] & 3], word(data + 2), word(data + 6),
                                      word(data + 10)};
    const DISCMessageSource *sender = (data[1] & 0x80) != 0 ? nullptr : &source;
    std::vector<char> payload(data + 14, data + size);
    const std::vector<char> received = payload;
    MOXCdrStream in = streamOver(payload.data(), payload.size(), sender);
    Endpoint endpoint;
    Sample sample;
    if (operation == 3) {
        void *s = &sample.data;
        (void)DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
            &endpoint.data, &s, nullptr, &in, 1, 1, nullptr);
        return 0;
    }
    if (operation == 4) {
        MIGRtpsKeyHash hash{};
        (void)DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash(
            &endpoint.data, &in, &hash, 1, nullptr);
        return 0;
    }
    const Form &form = kForms[operation];
    void *s = &sample.data;
    if (form.deserialize(&endpoint.data, &s, nullptr, &in, 1, 1, nullptr) != 1) {
        return 0;
    }
    // A received 0x0077 reads with bit 31 set, so the first writing may
    // differ from the second; from then on writing and reading are stable.
    std::vector<char> writing = write(form, endpoint, sample);
    // The form's previous accepted list and its sender, read first into the
    // reused sample, which has an endpoint of its own: the fresh sample
    // holds buffers of the first one's small pools.
    static pavo::fuzz::PreviousList before[3];
    pavo::fuzz::PreviousList &last = before[operation];
    if (!last.empty()) {
        Endpoint other;
        Sample reused;
        std::vector<char> first = last.payload;
        MOXCdrStream a = streamOver(first.data(), first.size(), last.sender());
        void *u = &reused.data;
        (void)form.deserialize(&other.data, &u, nullptr, &a, 1, 1, nullptr);
        // Read twice: a buffer kept from the list before would then exhaust
        // the small pools.
        bool same = true;
        for (int round = 0; round < 2 && same; ++round) {
            std::vector<char> again = received;
            MOXCdrStream b = streamOver(again.data(), again.size(), sender);
            same = form.deserialize(&other.data, &u, nullptr, &b, 1, 1, nullptr) == 1 &&
                   write(form, other, reused) == writing;
        }
        if (!same) {
            last.reportDifference();
        }
    }
    last.keep(received, source, sender != nullptr);
    std::vector<char> previous;
    for (int round = 0; round < 2; ++round) {
        Endpoint again;
        Sample reread;
        MOXCdrStream back = streamOver(writing.data(), writing.size(), sender);
        void *r = &reread.data;
        check(form.deserialize(&again.data, &r, nullptr, &back, 1, 1, nullptr) == 1);
        previous = writing;
        writing = write(form, again, reread);
    }
    check(previous == writing);
    return 0;
}
