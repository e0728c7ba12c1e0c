// Every discovery value reader over arbitrary parameter values. The first
// octet picks the reader, the second the byte order (bit 0: little-endian);
// the rest is the value, as the parameter reader hands it over. A value that
// is accepted is written again, read back and written once more: the two
// writings must be equal. Pools are small so that the limits are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "disc/disc_builtinFilter.h"
#include "disc/disc_builtinPooled.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_builtinSecurity.h"
#include "log/log_mask.h"
#include "reda/reda_fastBuffer.h"

namespace {

// Traps in every build type, unlike assert, which NDEBUG removes. A false condition ends the
// process, so code after a check can rely on it and needs no cleanup path for the failed case.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Owns one buffer pool for the length of a scope. Hand it on as the raw pointer or by reference: a
// copied Pool would delete the same pool a second time in its destructor.
struct Pool {
    REDAFastBufferPool *pool;
    explicit Pool(int size) {
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        p.growth = {4, 4, 0};
        pool = REDAFastBufferPool_newWithParams(size, 8, nullptr, nullptr, nullptr, nullptr, &p,
                                                "disc fuzz buffer", 0);
    }
    ~Pool() { REDAFastBufferPool_delete(pool); }
};

// Lays a stream over the caller's bytes without copying them, so the bytes must outlive the stream
// and must not be reallocated while it is in use. The same helper serves reading and writing; a
// writer's length is the room it has, a reader's is the end of the value.
MOXCdrStream streamOver(void *bytes, size_t length, bool little) {
    MOXCdrStream s;
    // Has to come first: s is declared without an initializer, and nativeEndian is read below to
    // decide on swapping.
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, static_cast<char *>(bytes), static_cast<uint32_t>(length));
    s.endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    // Must follow the choice of endian. On a little-endian host, little = false gives 1 and little
    // = true gives 0; a stale flag would make the stream read its octets in the wrong order.
    s.needByteSwap = s.endian != s.nativeEndian;
    s.zeroOnAlign = 1;
    return s;
}

// One reader and writer pair over a record type; read(stream, record,
// length) and write(stream, record).
template <typename T> struct Codec {
    // Returns 0 when the value is refused. The int32_t is the value's length in octets, which
    // several readers ignore because the stream already bounds them. The members are filled by
    // position in the braces below, so their order here matters.
    std::function<int(MOXCdrStream *, T *, int32_t)> read;
    std::function<int(MOXCdrStream *, const T *)> write;
    // Called once on each record, also on one whose read was refused, so it has to cope with a
    // record that is still zeroed or partly filled. The default does nothing; whatever a reader
    // drew from a pool then stays out until run deletes that pool.
    std::function<void(T *)> release = [](T *) {};
    // The defaults the data kinds apply before reading.
    std::function<void(T *)> initialize = [](T *) {};
};

// Reads the value; when accepted writes it, reads that back and writes it
// again, and checks the two writings are equal.
template <typename T>
void roundTrip(const Codec<T> &codec, const uint8_t *data, size_t size, bool little) {
    // A heap copy of exactly the value's size, so that AddressSanitizer can see a read past its
    // end, and a reader that writes into its stream does not touch the fuzzer's own input.
    std::vector<uint8_t> input(data, data + size);
    MOXCdrStream in = streamOver(input.data(), input.size(), little);
    T first{};
    codec.initialize(&first);
    // A refusal is a normal outcome for arbitrary octets and ends the run quietly. Only an
    // accepted value has to meet the checks below.
    if (codec.read(&in, &first, static_cast<int32_t>(size)) == 0) {
        codec.release(&first);
        return;
    }
    // Both buffers start zeroed, so an octet that a writer skips, such as padding, compares equal
    // in the two writings.
    std::vector<uint8_t> once(8192), twice(8192);
    MOXCdrStream w1 = streamOver(once.data(), once.size(), little);
    const int wrote = codec.write(&w1, &first);
    // Released before the result of the write is looked at, so both outcomes pass here once. It
    // also comes before the second read, which can then draw the same pool buffers again instead
    // of running into the pool's limit. The record must not be used after this.
    codec.release(&first);
    // An accepted value may still fail to be written, for instance when it exceeds a writer's
    // limit. That is tolerated here, but not for the second writing, whose record comes from
    // octets this writer produced itself.
    if (wrote == 0) {
        return;
    }
    const auto length1 = static_cast<size_t>(w1.currentPosition - w1.buffer);
    // Covers just the octets written, not the whole 8192. After a writing of 12 octets the reader
    // gets a 12-octet stream and the length 12, so the zeros behind them cannot be taken for part
    // of the value.
    MOXCdrStream back = streamOver(once.data(), length1, little);
    T second{};
    // The second record needs the same starting values as the first. Otherwise members the reader
    // leaves alone could differ between the two and change the writing.
    codec.initialize(&second);
    check(codec.read(&back, &second, static_cast<int32_t>(length1)) == 1);
    MOXCdrStream w2 = streamOver(twice.data(), twice.size(), little);
    check(codec.write(&w2, &second) == 1);
    codec.release(&second);
    const auto length2 = static_cast<size_t>(w2.currentPosition - w2.buffer);
    // The input itself is not compared, since a reader may accept forms that its writer does not
    // produce. The lengths are compared first, so memcmp runs only over octets that both writings
    // hold.
    check(length1 == length2 && std::memcmp(once.data(), twice.data(), length1) == 0);
}

// Builds a Codec from a reader and writer that need neither a pool nor the value's length. Name is
// pasted into both function names: FIXED(uint32_t, ObjectId) calls DISCBuiltin_deserializeObjectId
// and DISCBuiltin_serializeObjectId. The lambdas capture nothing, so a reader that needs a pool or
// the length has to spell out its Codec.
#define FIXED(T, Name)                                                                             \
    Codec<T> {                                                                                     \
        [](MOXCdrStream *s, T *v, int32_t) { return DISCBuiltin_deserialize##Name(v, s); },        \
            [](MOXCdrStream *s, const T *v) {                                                      \
                return DISCBuiltin_serialize##Name(nullptr, v, s, 0, 3, 1, nullptr);               \
            }                                                                                      \
    }

// Maps the selector octet onto 24 readers by remainder, so each octet value is usable: 40 gives
// case 16, 255 gives case 15. A new case has to change the modulus here and in the two places
// below that repeat it.
void run(uint8_t which, const uint8_t *data, size_t size, bool little) {
    // Made anew for each input, so no buffer use carries over from one run to the next and a
    // finding can be replayed from its input alone. They are declared outside the switch because
    // the lambdas capture them by reference and run inside roundTrip.
    Pool small(64), names(256), large(4096);
    int32_t propertyMaximum = 4096;
    // Passed to the content filter writer by address, as its first argument, where the other
    // writers here get nullptr. It therefore has to be a named variable that lives until roundTrip
    // returns.
    int32_t filterLimit = 4096;
    switch (which % 24) {
    case 0:
        return roundTrip(FIXED(PRESReliabilityQosPolicy, ReliabilityQosPolicy), data, size, little);
    case 1:
        return roundTrip(FIXED(PRESLivelinessQosPolicy, LivelinessQosPolicy), data, size, little);
    case 2:
        return roundTrip(FIXED(PRESDurabilityServiceQosPolicy, DurabilityServiceQosPolicy), data,
                         size, little);
    case 3:
        return roundTrip(FIXED(PRESPresentationQosPolicy, PresentationQosPolicy), data, size,
                         little);
    case 4:
        return roundTrip(FIXED(PRESDataRepresentationQosPolicy, DataRepresentationQosPolicy), data,
                         size, little);
    case 5:
        return roundTrip(FIXED(uint32_t, ObjectId), data, size, little);
    case 6:
        return roundTrip(FIXED(PRESProductVersion, ProductVersion), data, size, little);
    case 7:
        return roundTrip(FIXED(PRESServiceQosPolicy, ServiceQosPolicy), data, size, little);
    case 8:
        // Spelled out because this reader takes the value's length n, which FIXED drops. On the
        // second read n is the length of the first writing, not that of the input.
        return roundTrip(
            Codec<PRESTypeConsistencyEnforcementQosPolicy>{
                [](MOXCdrStream *s, PRESTypeConsistencyEnforcementQosPolicy *v, int32_t n) {
                    return DISCBuiltin_deserializeTypeConsistencyEnforcementQosPolicy(v, s, n);
                },
                [](MOXCdrStream *s, const PRESTypeConsistencyEnforcementQosPolicy *v) {
                    return DISCBuiltin_serializeTypeConsistencyEnforcementQosPolicy(
                        nullptr, v, s, 0, 3, 1, nullptr);
                }},
            data, size, little);
    case 9:
        return roundTrip(FIXED(PRESTopicQueryPublicationProperty, TopicQueryPublicationProperty),
                         data, size, little);
    case 10:
        return roundTrip(Codec<PRESSequenceOctet>{
                             [&](MOXCdrStream *s, PRESSequenceOctet *v, int32_t) {
                                 return DISCBuiltin_deserializeUserDataQosPolicy(small.pool, v, s);
                             },
                             [](MOXCdrStream *s, const PRESSequenceOctet *v) {
                                 return DISCBuiltin_serializeUserDataQosPolicy(nullptr, v, s, 0, 3,
                                                                               1, nullptr);
                             }},
                         data, size, little);
    case 11:
        return roundTrip(Codec<PRESPartitionQosPolicy>{
                             [&](MOXCdrStream *s, PRESPartitionQosPolicy *v, int32_t) {
                                 return DISCBuiltin_deserializePartitionQosPolicy(small.pool, v, s);
                             },
                             [](MOXCdrStream *s, const PRESPartitionQosPolicy *v) {
                                 return DISCBuiltin_serializePartitionQosPolicy(nullptr, v, s, 0, 3,
                                                                                1, nullptr);
                             }},
                         data, size, little);
    case 12:
        return roundTrip(Codec<PRESEntityNameQosPolicy>{
                             [&](MOXCdrStream *s, PRESEntityNameQosPolicy *v, int32_t) {
                                 return DISCBuiltin_deserializeEntityNameQosPolicyName(names.pool,
                                                                                       v, s);
                             },
                             [](MOXCdrStream *s, const PRESEntityNameQosPolicy *v) {
                                 return DISCBuiltin_serializeEntityNameQosPolicyName(
                                     nullptr, v, s, 0, 3, 1, nullptr);
                             }},
                         data, size, little);
    // Read only, with no second writing to compare. A tag may stay null; one that is set must be
    // terminated, with fewer than DISC_NAME_MAX_LENGTH characters, so that it fits a buffer of
    // that size with its terminator. The check has to run before names is deleted at the end of
    // run.
    case 13: {
        std::vector<uint8_t> input(data, data + size);
        MOXCdrStream in = streamOver(input.data(), input.size(), little);
        char *tag = nullptr;
        DISCBuiltin_deserializeDomainTag(&in, &tag, names.pool);
        check(tag == nullptr || std::strlen(tag) < DISC_NAME_MAX_LENGTH);
        return;
    }
    case 14:
        return roundTrip(Codec<PRESTransportInfoSeq>{
                             [&](MOXCdrStream *s, PRESTransportInfoSeq *v, int32_t) {
                                 return DISCBuiltin_deserializeTransportInfoSeq(small.pool, v, s);
                             },
                             [](MOXCdrStream *s, const PRESTransportInfoSeq *v) {
                                 return DISCBuiltin_serializeTransportInfoSeq(nullptr, v, s, 0, 3,
                                                                              1, nullptr);
                             }},
                         data, size, little);
    case 15:
    case 16: {
        // The two cases differ in this flag alone: selector 39 leaves remainder 15 and gives 1,
        // selector 40 leaves 16 and gives 0. Reader and writer get the same value, so both work
        // under the same setting.
        const int propagate = which % 24 == 15 ? 1 : 0;
        return roundTrip(
            Codec<PRESPropertyQosPolicy>{[&](MOXCdrStream *s, PRESPropertyQosPolicy *v, int32_t) {
                                             return DISCBuiltin_deserializePropertyQosPolicyI(
                                                 s, v, large.pool, 8, 200, "fuzz", propagate);
                                         },
                                         [&](MOXCdrStream *s, const PRESPropertyQosPolicy *v) {
                                             return DISCBuiltin_serializePropertyQosPolicy(
                                                 s, &v->properties, propertyMaximum, propagate);
                                         }},
            data, size, little);
    }
    case 17:
        // The one codec with a real release. It gives the record's buffers back to small, the pool
        // its reader was handed; another pool there would mix up the buffers of the two.
        return roundTrip(
            Codec<PRESDataHolder>{
                [&](MOXCdrStream *s, PRESDataHolder *v, int32_t) {
                    return DISCBuiltin_deserializeDataHolder(v, small.pool, s);
                },
                [](MOXCdrStream *s, const PRESDataHolder *v) {
                    return DISCBuiltin_serializeDataHolder(nullptr, v, s, 0, 3, 1, nullptr);
                },
                [&](PRESDataHolder *v) { DISCBuiltin_deleteDataHolder(small.pool, v); }},
            data, size, little);
    case 18:
        return roundTrip(Codec<PRESEndpointSecurity>{
                             [](MOXCdrStream *s, PRESEndpointSecurity *v, int32_t) {
                                 return DISCBuiltin_deserializeEndpointSecurityProtectionInfo(
                                     nullptr, v, s, 0, 1, nullptr);
                             },
                             [](MOXCdrStream *s, const PRESEndpointSecurity *v) {
                                 return DISCBuiltin_serializeEndpointSecurityProtectionInfo(
                                     nullptr, v, s, 0, 3, 1, nullptr);
                             }},
                         data, size, little);
    case 19:
    case 20:
    case 21: {
        // Turns remainders 19, 20 and 21 into 0, 1 and 2. Selector 45 leaves 21, so kind is 2 and
        // the participant cipher pair runs. The three share one record type, and kind is captured
        // by value.
        const int kind = which % 24 - 19;
        return roundTrip(
            Codec<PRESParticipantSecurityAlgorithmInfo>{
                [kind](MOXCdrStream *s, PRESParticipantSecurityAlgorithmInfo *v, int32_t n) {
                    return kind == 0 ? DISCBuiltin_deserializeSignatureAlgorithms(v, s, n)
                           : kind == 1
                               ? DISCBuiltin_deserializeKeyEstablishmentAlgorithms(v, s, n)
                               : DISCBuiltin_deserializeParticipantCipherAlgorithms(v, s, n);
                },
                [kind](MOXCdrStream *s, const PRESParticipantSecurityAlgorithmInfo *v) {
                    // Has to branch on kind just as the reader above does. The empty release after
                    // it is there only because members are filled by position and initialize comes
                    // last.
                    return kind == 0 ? DISCBuiltin_serializeSignatureAlgorithms(nullptr, v, s, 0, 3,
                                                                                1, nullptr)
                           : kind == 1
                               ? DISCBuiltin_serializeKeyEstablishmentAlgorithms(nullptr, v, s, 0,
                                                                                 3, 1, nullptr)
                               : DISCBuiltin_serializeParticipantCipherAlgorithms(nullptr, v, s, 0,
                                                                                  3, 1, nullptr);
                },
                [](PRESParticipantSecurityAlgorithmInfo *) {},
                [](PRESParticipantSecurityAlgorithmInfo *v) {
                    *v = PRESParticipantSecurityAlgorithmInfo{7, 4, 5, 4, 3, 2, 3, 2, 2, 2};
                }},
            data, size, little);
    }
    case 22:
        return roundTrip(Codec<PRESContentFilterProperty>{
                             [&](MOXCdrStream *s, PRESContentFilterProperty *v, int32_t) {
                                 return DISCBuiltin_deserializeContentFilterProperty(names.pool, v,
                                                                                     s);
                             },
                             [&](MOXCdrStream *s, const PRESContentFilterProperty *v) {
                                 return DISCBuiltin_serializeContentFilterProperty(
                                     &filterLimit, v, s, 0, 3, 1, nullptr);
                             }},
                         data, size, little);
    // Reached by remainder 23 alone, as 0 to 22 have cases of their own.
    default:
        return roundTrip(Codec<PRESLocatorFilterQosProperty>{
                             [&](MOXCdrStream *s, PRESLocatorFilterQosProperty *v, int32_t) {
                                 return DISCBuiltin_deserializeLocatorFilterQosProperty(large.pool,
                                                                                        v, s);
                             },
                             [](MOXCdrStream *s, const PRESLocatorFilterQosProperty *v) {
                                 return DISCBuiltin_serializeLocatorFilterQosProperty(
                                     nullptr, v, s, 0, 3, 1, nullptr);
                             }},
                         data, size, little);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A function-local static, so the log masks are cleared once, on the first input and before
    // any reader runs.
    static const bool quiet = [] {
        DISCLog_setBitmaps(0, 0);
        return true;
    }();
    (void)quiet;
    // Guards the two control octets and the subtraction below, where size - 2 would wrap around
    // for a shorter input. An input of exactly two octets passes and gives the reader an empty
    // value.
    if (size < 2) {
        return 0;
    }
    // Input octets 06 01 followed by a value run case 6 on that value in little-endian order. Only
    // bit 0 of the second octet counts, so 03 would do the same.
    run(data[0], data + 2, size - 2, (data[1] & 1) != 0);
    return 0;
}
