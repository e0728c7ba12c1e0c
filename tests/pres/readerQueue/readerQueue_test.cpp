// The reader queues' common part: decode and decompression of received
// payloads, filter signatures, the remote-writer limit, topic-query
// snapshot counts and the sample hash.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "osapi/osapi_compression.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;
using pavo::test::LogCapture;

// Baseline settings that each test copies and then narrows. In the allocation triples the second
// value is the maximum and -1 means no limit, as the remote-writer limit test shows. A pooled size
// of -1 lets the batch buffer stay at its full size once it is returned.
PRESReaderQueueProperty defaultProperty() {
    PRESReaderQueueProperty p{};
    p.maxPooledSerializedSize = -1;
    p.maxSerializedSampleSize = 4096;
    p.maxUncompressedSize = PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE_DEFAULT;
    p.serializedBufferPoolProperty.threshold = 4096;
    p.serializedBufferPoolProperty.dynamicPoolEnabled = 1;
    p.serializedBufferPoolProperty.bufferAlignment = -1;
    p.serializedBufferPoolProperty.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.readerEntityId = 0x00000107;
    p.remoteWriterAllocation = {1, -1, -1};
    p.virtualWriterAllocation = {1, -1, -1};
    return p;
}

// The security stand-in: decoding flips every octet and adds `extra`
// octets (negative removes them) to what it claims to have produced.
struct Decoder {
    // The queue calls decode through a plain function pointer, so the test steers it through
    // static members. They outlive a single test, which is why SetUp resets them.
    static inline int extra = 0;
    static inline bool fails = false;
    // Holds the output length decode was offered. It stays -1 until decode is called, so -1 also
    // proves that no call took place.
    static inline int32_t roomSeen = -1;
    static int decode(PRESParticipant *, REDABuffer *output, const REDABuffer *input, void *,
                      void *, REDAWorker *) {
        roomSeen = output->length;
        // Fails before it writes to the output, so the output length still holds the room on
        // offer.
        if (fails) {
            return 0;
        }
        const int32_t produced = input->length + extra;
        // Writing stops at the room on offer even when more is claimed. With 12 octets of input,
        // 12 of room and an extra of 1, it writes 12 octets but reports 13, so the queue has to
        // catch the excess by comparing lengths.
        for (int32_t i = 0; i < produced && i < output->length; ++i) {
            output->pointer[i] = static_cast<char>(input->pointer[i % input->length] ^ 0x5A);
        }
        output->length = produced;
        return 1;
    }
};

// Holds one queue, stream and received sample for the decode tests. The usual order is init,
// setPayload, decode, serialized and then the return of the buffer. A test that finalizes the
// queue itself must also clear initialized_, or TearDown finalizes it a second time.
class ReaderQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Decoder::extra = 0;
        Decoder::fails = false;
        Decoder::roomSeen = -1;
        MOXCdrStream_init(&stream_);
    }
    void TearDown() override {
        if (initialized_) {
            PRESReaderQueue_finalize(&queue_);
        }
    }
    // Passes no decode pool, so the test with a loaned payload calls initialize directly. The flag
    // is set after the assertion, so a queue that failed to initialize is not finalized by
    // TearDown.
    void init(const PRESReaderQueueProperty &property) {
        ASSERT_EQ(PRESReaderQueue_initialize(&queue_, &property, &typePlugin_, nullptr), 1);
        initialized_ = true;
    }
    // Points the sample at payload; a batch when sampleCount > 0.
    void setPayload(Bytes &payload, int32_t sampleCount = 0) {
        sample_ = MIGReceivedSample{};
        sample_.serializedData = {static_cast<int32_t>(payload.size()),
                                  reinterpret_cast<char *>(payload.data())};
        if (sampleCount > 0) {
            sample_.batchInfo = {4, batchInfo_};
            sample_.batchSampleCount = sampleCount;
        }
    }
    // Clears reason_ first, so a 0 afterwards means the queue reported no reason. Without a
    // remoteCrypto handle the security step is skipped even when a decode callback is configured.
    int decode(void *remoteCrypto = nullptr) {
        reason_ = 0;
        return PRESReaderQueue_decodeAndUncompress(&queue_, &reason_, &stream_, &sample_,
                                                   remoteCrypto, nullptr);
    }
    // Copies whatever the sample points at now. After decompression that is a buffer of the queue,
    // so call this before the buffer is returned.
    Bytes serialized() const {
        const auto *p = reinterpret_cast<const unsigned char *>(sample_.serializedData.pointer);
        return Bytes(p, p + sample_.serializedData.length);
    }

    PRESTypePlugin typePlugin_{};
    PRESReaderQueue queue_{};
    bool initialized_ = false;
    MOXCdrStream stream_{};
    MIGReceivedSample sample_{};
    int32_t reason_ = 0;
    char batchInfo_[4] = {};
};

// A CDR_LE payload: header with the padding count, body, padding octets.
Bytes plainPayload(const std::string &body, unsigned padding) {
    Bytes p(4 + body.size() + padding, 0);
    p[1] = 0x01;
    p[3] = static_cast<unsigned char>(padding);
    std::memcpy(p.data() + 4, body.data(), body.size());
    return p;
}

// The compressed form of plainPayload(body, padding) by one plugin:
// header with the algorithm and the original padding, the uncompressed
// length (which a test may make lie) and the compressed octets.
Bytes compressedPayload(const MOXOsapiCompressionPlugin &plugin, const std::string &body,
                        unsigned padding, uint32_t claimedLength = 0) {
    Bytes plain(body.begin(), body.end());
    plain.insert(plain.end(), padding, 0);
    // Compressors can enlarge short or irregular input, so the output gets twice the input size
    // plus 1024 octets. outLength goes in as that capacity and comes back as the size in use.
    std::vector<unsigned char> out(plain.size() * 2 + 1024);
    uint32_t outLength = static_cast<uint32_t>(out.size());
    // A fatal ASSERT is not possible here, because GoogleTest allows it only in functions that
    // return void.
    EXPECT_EQ(plugin.compress(&plugin, out.data(), &outLength, plain.data(),
                              static_cast<uint32_t>(plain.size()), -1),
              0);
    out.resize(outLength);
    // Here the padding count starts at bit 5 and the plugin id at bit 2, whereas the plain header
    // keeps the padding in its lowest bits. A padding of 2 adds 0x40, and the queue has to turn
    // that back into a plain 2.
    const uint16_t options =
        static_cast<uint16_t>((static_cast<unsigned>(plugin.id) << 2) | (padding << 5));
    const uint32_t length =
        claimedLength != 0 ? claimedLength : static_cast<uint32_t>(plain.size());
    // The options and the length are written high octet first, whatever the host order, although
    // the identifier announces a little-endian body.
    const unsigned char header[8] = {0x00,
                                     0x01,
                                     static_cast<unsigned char>(options >> 8),
                                     static_cast<unsigned char>(options),
                                     static_cast<unsigned char>(length >> 24),
                                     static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length)};
    Bytes p(sizeof(header) + out.size());
    std::memcpy(p.data(), header, sizeof(header));
    std::memcpy(p.data() + sizeof(header), out.data(), out.size());
    return p;
}

// Participant, callback and crypto handle are all supplied, so the empty payload is the one thing
// left that can keep the decoder from being called. The result is still a success, with no reason
// and no buffer taken.
TEST_F(ReaderQueueTest, AnEmptyPayloadIsNeitherDecodedNorDecompressed) {
    PRESParticipant participant{};
    PRESReaderQueueProperty property = defaultProperty();
    property.securityDecode.participant = &participant;
    property.securityDecode.decodeSerializedData = Decoder::decode;
    init(property);
    Bytes empty;
    setPayload(empty);
    int crypto = 0;
    EXPECT_EQ(decode(&crypto), 1);
    EXPECT_EQ(reason_, 0);
    EXPECT_EQ(Decoder::roomSeen, -1);
    EXPECT_EQ(sample_.serializedData.length, 0);
    EXPECT_EQ(queue_.serializedSampleBufferPool.buffersInUse, 0);
}

TEST_F(ReaderQueueTest, SecurityDecodeReplacesThePayloadOrFailsWithTheSampleUnchanged) {
    struct Case {
        const char *name;
        // Added to the 12 octets of input to give the length the decoder reports: -2 leads to 10,
        // which is accepted, and 1 leads to 13, which is one more than the buffer holds.
        int extra;
        bool fails;
        bool withCrypto;
        int result;
        int32_t reason;
        const char *message;
    };
    const Case cases[] = {
        {"same length", 0, false, true, 1, 1, nullptr},
        {"shorter", -2, false, true, 1, 1, nullptr},
        {"one octet too long", 1, false, true, 0, 4,
         "Decoded data size (13 bytes) exceeds maximum buffer size (12 bytes)."},
        {"plugin fails", 0, true, true, 0, 4, "Incoming serialized data."},
        {"no remote crypto handle", 0, false, false, 1, 1, nullptr},
    };
    PRESParticipant participant{};
    PRESReaderQueueProperty property = defaultProperty();
    property.securityDecode.participant = &participant;
    property.securityDecode.decodeSerializedData = Decoder::decode;
    init(property);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so a message logged by an earlier case can't satisfy the
        // checks of a later one.
        LogCapture log(PRESLog_setBitmaps);
        Decoder::extra = c.extra;
        Decoder::fails = c.fails;
        Decoder::roomSeen = -1;
        // The encoded form of a plain payload of 12 octets.
        Bytes plain = plainPayload("abcdefgh", 0);
        Bytes encoded = plain;
        // XOR with the same value undoes itself, so the decoder turns these octets back into the
        // plain payload. With a padding count of 0 in the plain header, the padding step that
        // follows leaves the length alone.
        for (auto &b : encoded) {
            b ^= 0x5A;
        }
        // Without a crypto handle nothing is decoded, so that case hands in the plain payload and
        // expects it back as it was.
        Bytes &input = c.withCrypto ? encoded : plain;
        setPayload(input);
        int crypto = 0;
        EXPECT_EQ(decode(c.withCrypto ? &crypto : nullptr), c.result);
        EXPECT_EQ(reason_, c.reason);
        if (c.withCrypto) {
            EXPECT_EQ(Decoder::roomSeen, 12) << "the plugin is told the room it has";
        }
        if (c.result == 1) {
            // The expected sample is the plain payload cut to the length the decoder reported, so
            // the shorter case keeps the first 10 of 12 octets.
            Bytes expected(plain.begin(), plain.begin() + 12 + c.extra);
            EXPECT_EQ(serialized(), expected);
        } else {
            // After a failure the sample must still refer to the caller's octets. A pointer left
            // on the decode buffer would dangle once that buffer goes back to the pool.
            EXPECT_EQ(sample_.serializedData.pointer, reinterpret_cast<char *>(input.data()));
            EXPECT_EQ(sample_.serializedData.length, 12);
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
            EXPECT_TRUE(log.contains("Sample.")) << log.all("\n");
        }
        // Both returns run after every case, including those that failed or took no decode buffer,
        // so they have to cope with having nothing to give back. The pool count then shows a leak
        // in the case that caused it.
        PRESReaderQueue_returnUncompressedSampleBuffer(&queue_);
        PRESReaderQueue_returnDecodeBuffer(&queue_);
        EXPECT_EQ(queue_.serializedSampleBufferPool.buffersInUse, 0);
    }
}

// Runs each plugin with and without padding, as a single sample and as a batch of one, since the
// two kinds treat padding differently and use different buffers.
TEST_F(ReaderQueueTest, CompressedPayloadsComeBackEqual) {
    const std::string body = std::string(300, 'x') + "tail of the sample";
    init(defaultProperty());
    for (const MOXOsapiCompressionPlugin *plugin :
         {&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, &MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2,
          &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4}) {
        for (unsigned padding : {0u, 2u}) {
            for (int32_t batch : {0, 1}) {
                SCOPED_TRACE(std::to_string(plugin->id) + " padding " + std::to_string(padding) +
                             " batch " + std::to_string(batch));
                Bytes payload = compressedPayload(*plugin, body, padding);
                setPayload(payload, batch);
                ASSERT_EQ(decode(), 1);
                EXPECT_EQ(stream_.payloadUncompressed, 1);
                Bytes expected = plainPayload(body, padding);
                // A single sample loses its padding octets and a batch keeps them. With 318 octets
                // of body and a padding of 2 that is 322 against 324 octets, header included. The
                // padding count in the header stays 2 in both, because the resize cuts only the
                // tail.
                if (batch == 0) {
                    expected.resize(expected.size() - padding);
                }
                EXPECT_EQ(serialized(), expected);
                EXPECT_EQ(PRESReaderQueue_returnUncompressedSampleBuffer(&queue_), 1);
                EXPECT_EQ(queue_.serializedSampleBufferPool.buffersInUse, 0);
            }
        }
    }
}

// Checks who owns the loaned buffer after decompression. For the first two type plugin kinds the
// queue gives the loan back at once; for kind 0 it keeps the loan in savedSerializedData and the
// caller still has to return it.
TEST_F(ReaderQueueTest, ALoanedPayloadGoesBackOnceAFlatDataSampleIsDecompressed) {
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithParams(1024, 8, nullptr, nullptr, nullptr,
                                                                nullptr, &poolProperty, "char", 0);
    ASSERT_NE(pool, nullptr);
    const std::string body(200, 'f');
    for (int32_t kind : {PRES_TYPEPLUGIN_KIND_FLAT_DATA, 0x44594E, 0}) {
        SCOPED_TRACE(kind);
        typePlugin_.typePluginKind = kind;
        const PRESReaderQueueProperty property = defaultProperty();
        // Initializes directly, since init passes no decode pool. initialized_ therefore stays
        // false, and each round has to finalize the queue itself.
        ASSERT_EQ(PRESReaderQueue_initialize(&queue_, &property, &typePlugin_, pool), 1);
        Bytes payload = compressedPayload(MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, body, 0);
        char *loan = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
        ASSERT_NE(loan, nullptr);
        // The payload must fit the loaned buffer. A body of 200 equal octets compresses to far
        // less than that.
        std::memcpy(loan, payload.data(), payload.size());
        sample_ = MIGReceivedSample{};
        sample_.serializedData = {static_cast<int32_t>(payload.size()), loan};
        sample_.payloadLoanedFromDecodePool = 1;
        ASSERT_EQ(decode(), 1);
        EXPECT_EQ(serialized(), plainPayload(body, 0));
        const bool returned = kind != 0;
        // The flag and the saved pointer must agree. A flag still set after the queue returned the
        // buffer would lead to a second return, and a saved pointer would refer to a buffer that
        // is back in the pool.
        EXPECT_EQ(sample_.payloadLoanedFromDecodePool, returned ? 0 : 1);
        EXPECT_EQ(queue_.savedSerializedData.pointer, returned ? nullptr : loan);
        // The loan is still out for kind 0, so the test returns it here, before the pool is
        // deleted after the loop.
        if (!returned) {
            REDAFastBufferPool_returnBuffer(pool, loan);
        }
        PRESReaderQueue_returnUncompressedSampleBuffer(&queue_);
        PRESReaderQueue_finalize(&queue_);
    }
    REDAFastBufferPool_delete(pool);
}

TEST_F(ReaderQueueTest, PlainPayloadsLoseTheirPaddingOnlyWhenTheyHoldIt) {
    LogCapture log(PRESLog_setBitmaps);
    init(defaultProperty());
    Bytes padded = plainPayload("abcde", 3);
    setPayload(padded);
    ASSERT_EQ(decode(), 1);
    // Padding is removed in place: the pointer stays and the length drops from 12 to 9, without a
    // copy into a queue buffer.
    EXPECT_EQ(sample_.serializedData.pointer, reinterpret_cast<char *>(padded.data()));
    EXPECT_EQ(sample_.serializedData.length, 9);

    // A header that claims three octets of padding with one octet of body.
    Bytes lying{0x00, 0x01, 0x00, 0x03, 'a'};
    setPayload(lying);
    EXPECT_EQ(decode(), 0);
    EXPECT_EQ(reason_, 1);
    EXPECT_EQ(sample_.serializedData.length, 5);
    EXPECT_TRUE(log.contains("Stream decompression failed.")) << log.all("\n");
}

// The bound is the type's maximum times the batch count, with a single sample counted as one. All
// the cases share one queue, which keeps its batch buffer between them, so the case that takes a
// buffer has to come last. Earlier in the list it would spoil the null checks of the cases after
// it.
TEST_F(ReaderQueueTest, ALyingUncompressedLengthIsRefusedBeforeAnyBufferIsTaken) {
    struct Case {
        const char *name;
        int32_t batchCount;
        uint32_t claimed;
        int result;
    };
    // The type serializes to at most 1024 octets.
    const Case cases[] = {
        {"single sample beyond the type", 0, 1025, 0},
        {"single sample of 64 MiB", 0, 64u << 20, 0},
        {"batch of two beyond twice the type", 2, 2049, 0},
        {"near the 4 GiB edge", 1, 0xFFFFFFFEu, 0},
        // Last: a buffer is taken, then the decompressed size differs.
        {"batch of two within twice the type", 2, 1500, 0},
    };
    PRESReaderQueueProperty property = defaultProperty();
    property.maxSerializedSampleSize = 1024;
    property.serializedBufferPoolProperty.dynamicPoolEnabled = 0;
    init(property);
    const std::string body(100, 'q');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(PRESLog_setBitmaps);
        Bytes payload = compressedPayload(MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, body, 0, c.claimed);
        setPayload(payload, c.batchCount);
        EXPECT_EQ(decode(), c.result);
        EXPECT_EQ(sample_.serializedData.pointer, reinterpret_cast<char *>(payload.data()));
        // Counts below 2 are treated as 1, so the bound is 1024 for a single sample and 2048 for a
        // batch of two. A batch buffer is expected only when the claim is within it.
        const bool withinBound =
            c.claimed <= 1024u * static_cast<uint32_t>(c.batchCount > 1 ? c.batchCount : 1);
        // Beyond the bound neither callback was asked for a buffer.
        EXPECT_EQ(queue_.batchBuffer != nullptr, withinBound && c.batchCount > 0);
        EXPECT_FALSE(log.contains("Buffer from TypePlugin")) << log.all("\n");
        EXPECT_TRUE(log.contains("Stream decompression failed.")) << log.all("\n");
        EXPECT_EQ(queue_.serializedSampleBufferPool.buffersInUse, 0);
    }
}

// A type without a serialized-size bound of its own (none given, or the
// saturated size of an unbounded type) takes decompressed payloads up to
// the unbounded cap; a claim beyond it, or a batch whose claimed count would
// raise a bounded type's limit past the cap, is refused before any buffer is
// taken, logged with the sizes and counted. Payloads within the bound still
// come back whole.
TEST_F(ReaderQueueTest, AnUnboundedTypeCapsTheClaimedUncompressedSize) {
    constexpr uint32_t kCap = PRES_READER_QUEUE_UNBOUNDED_UNCOMPRESSED_SIZE_MAX;
    struct Case {
        const char *name;
        // Both 0 and PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE make the type count as unbounded, and
        // the cap then applies instead of the type's size.
        int32_t typeMax;
        int32_t batchCount;
        uint32_t claimed; // 0: the true size
        bool refused;
    };
    // In the bounded case 4096 times 1048576 is 2 to the power of 32, which is 0 in 32 bits, so
    // the limit needs a wider product before it is held against the cap. In the batch of 1000 the
    // count must not multiply the cap itself.
    const Case cases[] = {
        {"no type bound, just under 2 GiB", 0, 0, PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE, true},
        {"no type bound, one past the cap", 0, 0, kCap + 1, true},
        {"saturated type bound, 1 GiB", PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE, 0, 1u << 30, true},
        {"saturated type bound, batch of 1000", PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE, 1000,
         kCap + 1, true},
        {"bounded type, batch count raising it past the cap", 4096, 1 << 20, kCap + 1, true},
        {"no type bound, true size", 0, 0, 0, false},
        {"saturated type bound, batch, true size", PRES_READER_QUEUE_MAX_UNCOMPRESSED_SIZE, 3, 0,
         false},
    };
    const std::string body(200, 'u');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESReaderQueueProperty property = defaultProperty();
        property.maxSerializedSampleSize = c.typeMax;
        property.serializedBufferPoolProperty.dynamicPoolEnabled = 1;
        // The queue of the previous case is released before the same object is initialized again.
        // Clearing the flag keeps TearDown from finalizing it twice if the next init fails. The
        // last queue is left to TearDown.
        if (initialized_) {
            PRESReaderQueue_finalize(&queue_);
            initialized_ = false;
        }
        init(property);
        LogCapture log(PRESLog_setBitmaps);
        Bytes payload = compressedPayload(MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, body, 0, c.claimed);
        setPayload(payload, c.batchCount);
        if (!c.refused) {
            ASSERT_EQ(decode(), 1) << log.all("\n");
            EXPECT_EQ(serialized().size(), 4 + body.size());
            // Accepted samples must not touch the counter. The queue is set up anew for each case,
            // so a refusal further down has to bring it to exactly 1.
            EXPECT_EQ(queue_.oversizedUncompressedSampleCount, 0);
            EXPECT_EQ(PRESReaderQueue_returnUncompressedSampleBuffer(&queue_), 1);
            continue;
        }
        EXPECT_EQ(decode(), 0);
        EXPECT_EQ(reason_, PRES_READER_QUEUE_DECODE_REASON_FAILURE);
        EXPECT_EQ(sample_.serializedData.pointer, reinterpret_cast<char *>(payload.data()));
        EXPECT_EQ(queue_.batchBuffer, nullptr);
        EXPECT_EQ(queue_.serializedSampleBufferPool.buffersInUse, 0);
        EXPECT_EQ(queue_.oversizedUncompressedSampleCount, 1);
        EXPECT_FALSE(log.contains("Buffer from TypePlugin")) << log.all("\n");
        char text[160];
        std::snprintf(text, sizeof text, "Uncompressed sample size (%u bytes) exceeds the maximum",
                      c.claimed);
        EXPECT_TRUE(log.contains(text)) << log.all("\n");
        EXPECT_TRUE(log.contains("Stream decompression failed.")) << log.all("\n");
    }
}

// Shows what is left of the batch buffer after its return. A setting of -1 keeps it whole, 0 frees
// it, and a positive setting is a ceiling: 256 shrinks the 1004 octets to 256, while 4096 leaves
// them at 1004.
TEST_F(ReaderQueueTest, BatchBufferFollowsThePooledSizeSetting) {
    struct Case {
        int32_t maxPooled;
        bool keptAfterReturn;
        int32_t sizeAfterReturn;
    };
    const std::string body(1000, 'b');
    // The batch buffer holds the encapsulation header too.
    const Case cases[] = {{-1, true, 1004}, {0, false, 0}, {256, true, 256}, {4096, true, 1004}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxPooled);
        PRESReaderQueueProperty property = defaultProperty();
        property.maxPooledSerializedSize = c.maxPooled;
        init(property);
        // The second round starts from what the first one left behind, so a buffer that was freed
        // or cut to 256 octets has to grow to 1004 again before it can take the sample.
        for (int round = 0; round < 2; ++round) {
            Bytes payload = compressedPayload(MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, body, 0);
            setPayload(payload, 3);
            ASSERT_EQ(decode(), 1);
            // A batch is decompressed straight into the queue's batch buffer, so the sample is no
            // longer usable once the buffer has been returned below.
            EXPECT_EQ(sample_.serializedData.pointer, queue_.batchBuffer);
            EXPECT_EQ(serialized(), plainPayload(body, 0));
            ASSERT_EQ(PRESReaderQueue_returnUncompressedSampleBuffer(&queue_), 1);
            EXPECT_EQ(queue_.batchBuffer != nullptr, c.keptAfterReturn);
            EXPECT_EQ(queue_.batchBufferSize, c.sizeAfterReturn);
            EXPECT_EQ(queue_.uncompressedBuffer.pointer, nullptr);
        }
        // Each case needs a queue with its own pooled size, so the queue is finalized here and the
        // flag cleared to keep TearDown away from it.
        PRESReaderQueue_finalize(&queue_);
        initialized_ = false;
    }
}

// ---- filter signatures ----

struct Signatures {
    PRESReaderQueueContentFilterSignature filter{};
    Signatures() {
        for (int i = 0; i < 16; ++i) {
            filter.signature[i] = static_cast<unsigned char>(0xC0 + i);
            filter.legacySignature[i] = static_cast<unsigned char>(0x10 + i);
        }
    }
};

// Writes one word in the chosen order: 0x40000000 becomes 40 00 00 00 in big endian and 00 00 00
// 40 in little endian.
void readerQueuePut32(Bytes &out, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// Lays out bitmap length, one bitmap word, signature count and then the signatures, 12 octets plus
// 16 for each. The count is a separate argument so that it can disagree with sigs. One bitmap word
// is written even when bitmapLength says two.
Bytes filterParameter(uint32_t bitmapLength, uint32_t bitmap, const std::vector<Bytes> &sigs,
                      bool little, uint32_t count) {
    Bytes out;
    readerQueuePut32(out, bitmapLength, little);
    readerQueuePut32(out, bitmap, little);
    readerQueuePut32(out, count, little);
    for (const Bytes &s : sigs) {
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes sigOf(const unsigned char *s) {
    return Bytes(s, s + 16);
}

// Wraps value in the inline QoS stream of a fresh sample and runs the check on it. The stream
// borrows the octets of value, and the outcome comes back through result.
int checkSignature(const PRESReaderRemoteWriterQueue &writer, const Signatures &s, Bytes &value,
                   bool little, int32_t *result) {
    MIGReceivedSample sample{};
    MOXCdrStream_init(&sample.inlineQosStream);
    MOXCdrStream_setBuffer(&sample.inlineQosStream, reinterpret_cast<char *>(value.data()),
                           static_cast<uint32_t>(value.size()));
    const bool hostLittle = std::endian::native == std::endian::little;
    // Swapping is needed exactly when the order of the value differs from that of the host, so
    // both orders are tested properly on either kind of machine.
    sample.inlineQosStream.needByteSwap = little != hostLittle;
    return PRESReaderRemoteWriterQueue_deserializeAndCheckFilterSignature(&writer, result,
                                                                          &s.filter, &sample);
}

// The return value tells whether the parameter could be read, and result carries the verdict: 1
// when the bit is set, 2 when it is clear, 0 when unknown. Signature i owns the bit 0x80000000 >>
// i, so the one at index 1 is ruled by 0x40000000.
TEST(ReaderQueueFilterSignature, TheMatchingSignatureReadsItsBitFromTheTop) {
    LogCapture log(PRESLog_setBitmaps);
    Signatures s;
    const Bytes other(16, 0xEE);
    const Bytes own = sigOf(s.filter.signature);
    const Bytes legacy = sigOf(s.filter.legacySignature);
    struct Case {
        const char *name;
        uint16_t vendor;
        PRESProductVersion version;
        uint32_t bitmapLength;
        uint32_t bitmap;
        std::vector<Bytes> sigs;
        int32_t count; // -1: the number of sigs
        int ok;
        int32_t result;
    };
    // The legacy signature counts only when vendor 0x0101 and an old version occur together; the
    // neighbouring cases change one of the two. The huge count of 0x10000000 times 16 octets is 0
    // in 32 bits, so a length check made with a 32-bit product would let it through.
    const std::vector<Case> cases = {
        {"second matches, its bit set",
         0x0102,
         {7, 0, 0, 0},
         1,
         0x40000000u,
         {other, own, other},
         -1,
         1,
         1},
        {"second matches, its bit clear",
         0x0102,
         {7, 0, 0, 0},
         1,
         0x80000000u,
         {other, own, other},
         -1,
         1,
         2},
        {"no signature matches", 0x0102, {7, 0, 0, 0}, 1, 0xFFFFFFFFu, {other, other}, -1, 1, 0},
        {"no signatures", 0x0102, {7, 0, 0, 0}, 1, 0xFFFFFFFFu, {}, -1, 1, 0},
        {"bitmap of two words is unknown", 0x0102, {7, 0, 0, 0}, 2, 0xFFFFFFFFu, {own}, -1, 1, 0},
        {"old writer of the vendor uses the legacy signature",
         0x0101,
         {6, 1, 0, 0},
         1,
         0x80000000u,
         {legacy},
         -1,
         1,
         1},
        {"old writer of the vendor ignores the current one",
         0x0101,
         {6, 1, 0, 0},
         1,
         0x80000000u,
         {own},
         -1,
         1,
         0},
        {"new writer of the vendor uses the current one",
         0x0101,
         {7, 0, 0, 0},
         1,
         0x80000000u,
         {own},
         -1,
         1,
         1},
        {"old writer of another vendor uses the current one",
         0x0102,
         {6, 1, 0, 0},
         1,
         0x80000000u,
         {own},
         -1,
         1,
         1},
        {"count beyond the value", 0x0102, {7, 0, 0, 0}, 1, 0x80000000u, {own}, 2, 0, 0},
        {"huge count", 0x0102, {7, 0, 0, 0}, 1, 0x80000000u, {own}, 0x10000000, 0, 0},
    };
    for (bool little : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " LE" : " BE"));
            PRESReaderRemoteWriterQueue writer{c.vendor, c.version};
            const uint32_t count =
                c.count < 0 ? static_cast<uint32_t>(c.sigs.size()) : static_cast<uint32_t>(c.count);
            Bytes value = filterParameter(c.bitmapLength, c.bitmap, c.sigs, little, count);
            // Starts at a value the check never reports, so an expected 0 proves that it was
            // written, even when the parsing fails.
            int32_t result = -1;
            EXPECT_EQ(checkSignature(writer, s, value, little, &result), c.ok);
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST(ReaderQueueFilterSignature, TruncatedValuesAndFarIndicesAreHandled) {
    LogCapture log(PRESLog_setBitmaps);
    Signatures s;
    PRESReaderRemoteWriterQueue writer{0x0102, {7, 0, 0, 0}};
    const Bytes own = sigOf(s.filter.signature);
    Bytes full = filterParameter(1, 0xFFFFFFFFu, {own}, false, 1);
    // Every cut short of the whole value is malformed.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{4}, size_t{8}, size_t{12}, size_t{27}}) {
        SCOPED_TRACE(cut);
        Bytes value(full.begin(), full.begin() + static_cast<long>(cut));
        int32_t result = -1;
        EXPECT_EQ(checkSignature(writer, s, value, false, &result), 0);
        EXPECT_EQ(result, 0);
    }
    // A match at index 32 has no bit in the bitmap: unknown.
    std::vector<Bytes> many(32, Bytes(16, 0xEE));
    many.push_back(own);
    // These checks come before the far-index case on purpose: the messages can then only stem from
    // the truncated values above.
    EXPECT_TRUE(log.contains("signature in PID_FILTER_SIGNATURE with index 0.")) << log.all("\n");
    EXPECT_TRUE(log.contains("bitmap length in PID_FILTER_SIGNATURE")) << log.all("\n");
    // Every bitmap bit is set, so a shift that wrapped from index 32 to bit 0 would wrongly report
    // 1. The value itself is well formed, hence a return of 1 with an unknown result.
    Bytes far = filterParameter(1, 0xFFFFFFFFu, many, false, 33);
    int32_t result = -1;
    EXPECT_EQ(checkSignature(writer, s, far, false, &result), 1);
    EXPECT_EQ(result, 0);
}

// ---- remote writers, topic queries, hashes ----

TEST(ReaderQueueLimits, RemoteWriterLimitAdmitsExcludedWriters) {
    PRESReaderQueueProperty property = defaultProperty();
    property.remoteWriterAllocation = {1, 2, 1};
    PRESTypePlugin plugin{};
    PRESReaderQueue queue{};
    ASSERT_EQ(PRESReaderQueue_initialize(&queue, &property, &plugin, nullptr), 1);
    EXPECT_EQ(queue.maxRemoteWriters, 2);
    EXPECT_EQ(queue.topicQueryMode, 1);
    struct Case {
        int32_t count;
        int32_t excluded;
        int pass;
    };
    for (const Case c : {Case{0, 0, 1}, Case{1, 0, 1}, Case{2, 0, 0}, Case{2, 1, 1}}) {
        queue.remoteWriterCount = c.count;
        EXPECT_EQ(PRESReaderQueue_checkRemoteWriterLimits(&queue, c.excluded), c.pass)
            << c.count << " " << c.excluded;
        EXPECT_EQ(PRESReaderQueue_getRemoteWriterCount(&queue), c.count);
    }
    // Changed on the initialized queue, without another initialize, so the check has to honour -1
    // in the property itself.
    queue.property.remoteWriterAllocation.maximum = -1;
    queue.remoteWriterCount = 1000;
    EXPECT_EQ(PRESReaderQueue_checkRemoteWriterLimits(&queue, 0), 1);
    PRESReaderQueue_finalize(&queue);
    // Finalizing a null queue must be harmless.
    PRESReaderQueue_finalize(nullptr);
}

// The sample without the more-samples flag ends a snapshot and counts towards it. Three samples
// plus the last make 4, which satisfies an expected 4 and falls short of 5. An expected count of
// -1 means none was given, so nothing is flagged.
TEST(ReaderQueueTopicQuery, ASnapshotThatEndsShortIsFlaggedIncomplete) {
    PRESReaderQueueProperty property = defaultProperty();
    property.topicQueryGuid = {1, 2, 3, 4};
    property.createSnapshotTopicQueryInfoList = 1;
    property.virtualWriterAllocation = {1, 4, 1};
    PRESTypePlugin plugin{};
    PRESReaderQueue queue{};
    ASSERT_EQ(PRESReaderQueue_initialize(&queue, &property, &plugin, nullptr), 1);
    ASSERT_EQ(queue.topicQueryMode, 2);
    ASSERT_NE(queue.snapshotTopicQueryInfoList, nullptr);
    EXPECT_EQ(PRESReaderQueue_getTopicQueryQueueInfo(&queue)->queue, &queue);
    EXPECT_EQ(PRESReaderQueue_getTopicQueryQueueInfo(&queue)->topicQueryGuid.objectId, 4u);

    struct Case {
        int samplesBefore; // with the more-samples flag
        int32_t expected;
        bool incomplete;
    };
    const MIGRtpsGuid writerA{9, 9, 9, 1};
    const MIGRtpsGuid writerB{9, 9, 9, 0x80000000u};
    // Writer A is reused in each case, so its count has to restart once a snapshot has ended. A
    // remainder from one case would alter the verdict of the next.
    for (const Case c : {Case{3, 4, false}, Case{3, 5, true}, Case{0, -1, false}, Case{0, 2, true},
                         Case{2, 3, false}}) {
        SCOPED_TRACE(std::to_string(c.samplesBefore) + " of " + std::to_string(c.expected));
        // Another writer's snapshot interleaves and is not disturbed.
        PRESReaderQueueSampleTopicQueryInfo other{PRES_READER_QUEUE_TOPIC_QUERY_FLAG_MORE_SAMPLES,
                                                  -1};
        PRESReaderQueue_processTopicQuerySample(&queue, &other, &writerB);
        for (int i = 0; i < c.samplesBefore; ++i) {
            PRESReaderQueueSampleTopicQueryInfo more{
                PRES_READER_QUEUE_TOPIC_QUERY_FLAG_MORE_SAMPLES, c.expected};
            PRESReaderQueue_processTopicQuerySample(&queue, &more, &writerA);
            EXPECT_EQ(more.flags & PRES_READER_QUEUE_TOPIC_QUERY_FLAG_INCOMPLETE_SNAPSHOT, 0);
        }
        PRESReaderQueueSampleTopicQueryInfo last{0, c.expected};
        PRESReaderQueue_processTopicQuerySample(&queue, &last, &writerA);
        EXPECT_EQ((last.flags & PRES_READER_QUEUE_TOPIC_QUERY_FLAG_INCOMPLETE_SNAPSHOT) != 0,
                  c.incomplete);
        // A return of 0 means there was no entry left to remove.
        EXPECT_EQ(PRESReaderQueue_removeSnapshotTopicQueryInfoByGuid(&queue, &writerA), 0)
            << "the last sample ends the snapshot";
    }
    // Writer B sent one unfinished sample in each of the five cases, yet holds a single entry:
    // samples of one writer add to the same snapshot.
    EXPECT_EQ(queue.snapshotTopicQueryInfoList->list.count, 1);
    EXPECT_EQ(PRESReaderQueue_removeSnapshotTopicQueryInfoByGuid(&queue, &writerB), 1);
    EXPECT_EQ(queue.snapshotTopicQueryInfoList->list.count, 0);
    PRESReaderQueue_finalize(&queue);
}

// As a signed word 0x80000000 would be negative and sort below 4, which would reverse the first
// result. The second comparison is settled by the first word, although the remaining words of c
// are smaller.
TEST(ReaderQueueTopicQuery, InfosCompareAsUnsignedWords) {
    PRESReaderQueueSnapshotTopicQueryInfo a{{1, 2, 3, 4}, 0};
    PRESReaderQueueSnapshotTopicQueryInfo b{{1, 2, 3, 0x80000000u}, 0};
    PRESReaderQueueSnapshotTopicQueryInfo c{{0x80000000u, 0, 0, 0}, 0};
    EXPECT_LT(PRESReaderQueueSnapshotTopicQueryInfo_compare(&a, &b), 0);
    EXPECT_GT(PRESReaderQueueSnapshotTopicQueryInfo_compare(&c, &b), 0);
    EXPECT_EQ(PRESReaderQueueSnapshotTopicQueryInfo_compare(&a, &a), 0);
}

// With skipHeader set, the first 4 octets are left out, so "HDR!abc" gives the digest of "abc". A
// payload shorter than the header, 2 octets here, must count as nothing left to hash instead of
// giving a length of -2.
TEST(ReaderQueueHash, HashCoversOnlyThePayloadPresent) {
    struct Case {
        const char *data;
        int32_t length;
        int32_t skipHeader;
        const char *md5;
    };
    const Case cases[] = {
        {"abc", 3, 0, "900150983cd24fb0d6963f7d28e17f72"},
        {"HDR!abc", 7, 1, "900150983cd24fb0d6963f7d28e17f72"},
        {"HDR!", 4, 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"ab", 2, 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"", 0, 0, "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        unsigned char digest[16];
        PRESReaderQueue_computeSampleHash(digest, c.skipHeader, c.data, c.length);
        EXPECT_EQ(pavo::test::hex(digest), c.md5);
    }
}

// Asking for multi-threaded access makes the creation of the sample buffer pool fail. No finalize
// follows, so initialize has to release what it had already set up.
TEST(ReaderQueueLifecycle, AFailedInitializeLeavesNothingBehind) {
    PRESTypePlugin plugin{};
    PRESReaderQueue queue{};
    PRESReaderQueueProperty property = defaultProperty();
    property.serializedBufferPoolProperty.poolProperty.multiThreadedAccess = 1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESReaderQueue_initialize(&queue, &property, &plugin, nullptr), 0);
    EXPECT_TRUE(log.contains("created serializedSampleBufferPool")) << log.all("\n");
    EXPECT_EQ(queue.cacheStatus, nullptr);
}

} // namespace
