// The keyed KS type of a peer's performance tool, {seq, keyval (the key),
// baggage}, as type plugin operations over a plain sample: little- or
// big-endian CDR after the encapsulation header, the key hash the key value
// big-endian, zero-padded, and a size bound of 64.
#ifndef tests_pres_psService_ksTypeOperations_h
#define tests_pres_psService_ksTypeOperations_h
#include <cstdint>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "pres/pres_typePlugin.h"

namespace pstest::ks {

// The peer's KS sample: sequence, key value and an empty baggage.
struct KsSample {
    uint32_t seq = 0;
    uint32_t keyval = 0;
    uint32_t baggageLength = 0;
};

// The peer's key hash: the key value big-endian, zero-padded.
inline void keyHashOf(MIGRtpsKeyHash *kh, uint32_t keyval) {
    std::memset(kh->value, 0, sizeof(kh->value));
    for (int i = 0; i < 4; ++i) {
        kh->value[i] = static_cast<unsigned char>(keyval >> (24 - 8 * i));
    }
    kh->length = 16;
}

inline bool header(MOXCdrStream *s) {
    uint16_t id = 0;
    if (!MOXCdrStream_peekEncapsulationId(s, &id) || !MOXCdrStream_incrementCurrentPosition(s, 4)) {
        return false;
    }
    s->encapsulationKind = id;
    s->endian = (id & 1) ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian;
    s->alignBase = s->currentPosition;
    return true;
}

inline void install(PRESTypePlugin &p) {
    p.getKeyKind = [](void *) { return 1; };
    p.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) -> uint32_t { return 64; };
    p.createSample = [](void *) -> void * {
        static KsSample shared{};
        return &shared;
    };
    p.getSample = [](void *, void **) -> void * { return new KsSample{}; };
    p.returnSample = [](void *, void *sample, void *) { delete static_cast<KsSample *>(sample); };
    p.copySample = [](void *, void *to, const void *from) {
        *static_cast<KsSample *>(to) = *static_cast<const KsSample *>(from);
        return 1;
    };
    p.deserialize = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int, void *) {
        auto *k = static_cast<KsSample *>(*sample);
        return (!withHeader || header(s)) && MOXCdrStream_deserializeUnsignedLong(s, &k->seq) &&
                       MOXCdrStream_deserializeUnsignedLong(s, &k->keyval) &&
                       MOXCdrStream_deserializeUnsignedLong(s, &k->baggageLength)
                   ? 1
                   : 0;
    };
    p.deserializeKey = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                          void *) {
        auto *k = static_cast<KsSample *>(*sample);
        uint32_t seq = 0;
        return (!withHeader || header(s)) && MOXCdrStream_deserializeUnsignedLong(s, &seq) &&
                       MOXCdrStream_deserializeUnsignedLong(s, &k->keyval)
                   ? 1
                   : 0;
    };
    p.serializedSampleToKeyHash = [](void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader,
                                     void *) {
        uint32_t seq = 0, keyval = 0;
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeUnsignedLong(s, &seq) ||
            !MOXCdrStream_deserializeUnsignedLong(s, &keyval)) {
            return 0;
        }
        keyHashOf(kh, keyval);
        return 1;
    };
    p.instanceToKeyHash = [](void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
        keyHashOf(kh, static_cast<const KsSample *>(sample)->keyval);
        return 1;
    };
}

} // namespace pstest::ks

#endif
