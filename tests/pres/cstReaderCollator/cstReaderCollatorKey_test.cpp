// The keyed reader queue's key hashes (inline, from the serialized key or
// sample, per data representation), serialized keys and the lookups by key
// and by handle, and the key hashes of a peer's captured DATA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "support/bytes.h"
#include "support/hex.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;
using pavo::test::LogCapture;
using pavo::test::LogMasks;

// The type {unsigned long seq; unsigned long keyval (key); sequence<octet>
// baggage}. Its key hash is the key in big-endian CDR, padded to 16 octets.
// With `mark` the last octet tells how the hash was made: 0xEE from the
// serialized sample, 0x10 + encapsulation from a deserialized sample or key.
struct KsSample {
    // Serialized before the key, so a full sample carries keyval at offset 4 of its body, while a
    // key-only payload carries it at offset 0.
    uint32_t seq;
    uint32_t keyval;
};

// A type plugin made of static callbacks over static settings. The callbacks ignore their endpoint
// arguments and read the settings when called, so a change to mark or keySize acts on a collator
// that already exists; specialPayload is copied into the plugin instead and needs a new build().
struct KsType {
    // Cleared where hashes are compared with those of a real peer, whose last octet is plain
    // padding.
    static inline bool mark = true;
    // The size the plugin reports for a serialized key. It is independent of the 4 octets that
    // serializeKey writes, so a value of 1 makes the report too small on purpose.
    static inline uint32_t keySize = 4;
    static inline int32_t specialPayload = 0;
    // The single sample that getSample lends out. A second loan before the first is returned would
    // share and overwrite it.
    static inline KsSample holder{};
    // Loans not yet returned. It goes up in getSample and down in returnSample, and TearDown
    // expects it back at 0, which catches a path that leaves without returning its sample.
    static inline int holdersOut = 0;

    // Shifts rather than copies, so the octets are big-endian on any host: 0x01020304 gives 01 02
    // 03 04 and then twelve zeros. The key takes octets 0 to 3, which leaves octet 15 free for the
    // marker.
    static void hashOf(MIGRtpsKeyHash *kh, uint32_t keyval) {
        std::memset(kh->value, 0, sizeof(kh->value));
        kh->value[0] = static_cast<unsigned char>(keyval >> 24);
        kh->value[1] = static_cast<unsigned char>(keyval >> 16);
        kh->value[2] = static_cast<unsigned char>(keyval >> 8);
        kh->value[3] = static_cast<unsigned char>(keyval);
        kh->length = 16;
    }
    // Consumes the 4-octet encapsulation header and sets the stream up for what follows. The low
    // bit of the id picks the byte order, so 0x0001 reads little-endian and 0xC000 big-endian.
    // Alignment is counted from the octet after the header, hence the new alignBase once the
    // position has moved.
    static bool header(MOXCdrStream *s) {
        uint16_t id = 0;
        if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
            !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return false;
        }
        s->encapsulationKind = id;
        s->endian = (id & 1) ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
        s->alignBase = s->currentPosition;
        return true;
    }
    // Hashes straight from the octets without a KsSample. The seq value is read merely to get past
    // it to the key; a stream that ends early returns 0 and leaves the key hash as it was.
    static int serializedSampleToKeyHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh,
                                         int withHeader, void *) {
        uint32_t seq = 0, keyval = 0;
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeUnsignedLong(s, &seq) ||
            !MOXCdrStream_deserializeUnsignedLong(s, &keyval)) {
            return 0;
        }
        hashOf(kh, keyval);
        if (mark) {
            kh->value[15] = 0xEE;
        }
        return 1;
    }
    // Fills the storage that *sample already points to, and allocates none. The baggage is left
    // unread, as the key precedes it.
    static int deserialize(void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                           void *) {
        auto *k = static_cast<KsSample *>(*sample);
        return (!withHeader || header(s)) && MOXCdrStream_deserializeUnsignedLong(s, &k->seq) &&
               MOXCdrStream_deserializeUnsignedLong(s, &k->keyval);
    }
    // Reads a payload that holds the key alone, with no seq before it. The key 0xDEAD raises the
    // drop flag while the call still succeeds, which lets a test tell a dropped key from a failed
    // read.
    static int deserializeKey(void *, void **sample, int *drop, MOXCdrStream *s, int withHeader,
                              int, void *) {
        auto *k = static_cast<KsSample *>(*sample);
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeUnsignedLong(s, &k->keyval)) {
            return 0;
        }
        *drop = k->keyval == 0xDEAD;
        return 1;
    }
    // The marker records the encapsulation the collator asked for: 0x10 for encapsulation 0, 0x11
    // for 1 and 0x16 for 6. That is how the tests see in which representation a hash was made.
    static int instanceToKeyHash(void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t enc) {
        hashOf(kh, static_cast<const KsSample *>(sample)->keyval);
        if (mark) {
            kh->value[15] = static_cast<unsigned char>(0x10 + enc);
        }
        return 1;
    }
    // Writes the bare key without an encapsulation header, in the byte order the stream is set to.
    // It fails when the stream has no room for 4 octets, however small a size keySizeOf reported.
    static int serializeKey(void *, const void *sample, MOXCdrStream *s, int, uint16_t, int,
                            void *) {
        return MOXCdrStream_serializeUnsignedLong(s,
                                                  &static_cast<const KsSample *>(sample)->keyval);
    }
    static void *getSample(void *, void **) {
        ++holdersOut;
        return &holder;
    }
    static void returnSample(void *, void *, void *) { --holdersOut; }
    // With kind 2 the key is not held in the key hash itself, so getKeyX refuses it. KeyXLookups
    // replaces this callback with one that returns 1.
    static int keyKind(void *) { return 2; }
    static uint32_t keyMaxSize(void *, int, uint16_t, uint32_t) { return 4; }
    static uint32_t keySizeOf(void *, int, uint16_t, uint32_t, const void *) { return keySize; }
    // The structure starts zeroed, so a callback not assigned here stays null. A test that makes
    // the collator use a further callback has to add it.
    static PRESTypePlugin plugin() {
        PRESTypePlugin p{};
        p.serializedSampleToKeyHash = serializedSampleToKeyHash;
        p.deserialize = deserialize;
        p.deserializeKey = deserializeKey;
        p.instanceToKeyHash = instanceToKeyHash;
        p.serializeKey = serializeKey;
        p.getSample = getSample;
        p.returnSample = returnSample;
        p.getKeyKind = keyKind;
        p.getSerializedKeyMaxSize = keyMaxSize;
        p.getSerializedSampleSize = keySizeOf;
        p.serializedKeyHashFlag = specialPayload;
        return p;
    }
};

void le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// An inline QoS list (little-endian) with the key hash, then the sentinel.
Bytes keyHashParameter(const MIGRtpsKeyHash &kh, bool sentinel = true) {
    // Parameter id 0x0070 and length 0x0010, both little-endian, so 16 octets of key hash follow.
    // With the 4-octet sentinel the list takes 24 octets.
    Bytes b = {0x70, 0x00, 0x10, 0x00};
    b.insert(b.end(), kh.value, kh.value + 16);
    if (sentinel) {
        b.insert(b.end(), {0x01, 0x00, 0x00, 0x00});
    }
    return b;
}

// Builds the hash that the callbacks would give for keyval with a chosen last octet, either to
// compare with a result or to plant an origin that the callbacks would not produce.
MIGRtpsKeyHash hashWithMark(uint32_t keyval, unsigned char markByte) {
    MIGRtpsKeyHash kh{};
    KsType::hashOf(&kh, keyval);
    kh.value[15] = markByte;
    return kh;
}

// Owns one collator at a time and the memory it is pointed at. A test calls build() first, then
// adds instances, and sets the payload and inline QoS streams last, since these helpers work on
// the current collator.
class CollatorKeyTest : public ::testing::Test {
  protected:
    // The settings of KsType are static and outlive a test, so they are put back here. The plugin
    // is filled in before the body of the test runs, which lets a test replace a callback in it
    // before build().
    void SetUp() override {
        KsType::mark = true;
        KsType::keySize = 4;
        KsType::specialPayload = 0;
        KsType::holdersOut = 0;
        plugin_ = KsType::plugin();
    }
    // The collator goes first, so that a sample it returns while being deleted still counts before
    // the loans are checked.
    void TearDown() override {
        PRESCstReaderCollator_delete(c_, nullptr);
        EXPECT_EQ(KsType::holdersOut, 0);
    }
    // Replaces the collator of an earlier call, so entries from addInstance and stream settings
    // made before it no longer apply. The plugin is passed by address from a fixture member that
    // lives longer than the collator.
    void build(uint32_t mask, int32_t poolBufferMaxSize = -1, int buckets = 1) {
        PRESCstReaderCollator_delete(c_, nullptr);
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = mask;
        p.poolBufferMaxSize = poolBufferMaxSize;
        p.instanceHashBuckets = buckets;
        // SetUp filled the plugin before the test could change specialPayload, so the flag is
        // copied again here.
        plugin_.serializedKeyHashFlag = KsType::specialPayload;
        c_ = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(c_, nullptr);
    }
    // A keyed entry in the lists: registered (with `entries` committed
    // entries) or detached.
    PRESCstReaderCollatorKeyedEntry *addInstance(const MIGRtpsKeyHash &primary, bool registered,
                                                 int entries = 1,
                                                 const MIGRtpsKeyHash *secondary = nullptr) {
        // Builds the entry by hand in a buffer of the collator's own pool, which skips the receive
        // path and gives the tests exact control over both key hashes.
        auto *k = static_cast<PRESCstReaderCollatorKeyedEntry *>(
            REDAFastBufferPool_getBufferWithSize(c_->keyedEntryPool, -1));
        std::memset(k, 0, sizeof(*k));
        // Set before the insertion below, because the list orders its entries by this hash.
        k->keyHash = primary;
        // Two different words to recognise later: LookupsAndResultCodes expects the second one,
        // 22, back from getInstanceInfo.
        k->info[0] = 11;
        k->info[1] = 22;
        REDAInlineList_initialize(&k->remoteWriters);
        EXPECT_NE(REDAHashedSkiplist_assertNodeEA(c_->keyedList, nullptr, k, 0), nullptr);
        // The same entry then sits in both lists, found by either hash. The callers that pass a
        // secondary hash build the collator with mask 0x3.
        if (secondary != nullptr) {
            k->secondaryKeyHash = *secondary;
            EXPECT_NE(REDAHashedSkiplist_assertNodeEA(c_->secondaryKeyedList, nullptr, k, 0),
                      nullptr);
        }
        if (registered) {
            auto *r = static_cast<PRESCstReaderCollatorRegisteredKeyedEntry *>(
                REDAFastBufferPool_getBufferWithSize(c_->registeredEntryPool, -1));
            std::memset(r, 0, sizeof(*r));
            r->instance = k;
            REDAInlineList_initialize(&r->entries);
            // The list links the nodes by address. Growing the outer vector moves the inner ones
            // without moving their elements, so the nodes stay where they are; resizing an inner
            // vector would break the links.
            entryNodes_.emplace_back(static_cast<size_t>(entries));
            for (REDAInlineListNode &n : entryNodes_.back()) {
                REDAInlineList_addNodeToBackEA(&r->entries, &n);
            }
            // An entry whose registeredEntry stays null is what these tests call detached.
            k->registeredEntry = r;
        }
        return k;
    }
    // Points the payload stream at payload (with its encapsulation header
    // unless inBatch, then little-endian CDR).
    void setPayload(Bytes &payload, bool inBatch) {
        // The stream is given the vector's own storage, so the payload has to stay alive and keep
        // its size while the collator reads it.
        MOXCdrStream_setBuffer(c_->stream, reinterpret_cast<char *>(payload.data()),
                               static_cast<uint32_t>(payload.size()));
        c_->stream->endian = MOX_CDR_LITTLE_ENDIAN;
        c_->stream->needByteSwap = c_->stream->endian != c_->stream->nativeEndian;
        // Samples in a batch have no header of their own to read the encapsulation from, so it is
        // set by hand to 1, little-endian CDR. This is where the marker 0x11 of batched keys comes
        // from.
        if (inBatch) {
            c_->stream->encapsulationKind = 1;
        }
    }
    // Inside a batch the inline QoS is read from a stream of the collator, outside it from the
    // received sample. The first belongs to the current collator, so a later build() calls for
    // setting it again.
    void setInlineQos(Bytes &qos, bool inBatch) {
        MOXCdrStream *s = inBatch ? c_->batchSampleInfoStream : &received_.inlineQosStream;
        MOXCdrStream_init(s);
        MOXCdrStream_setBuffer(s, reinterpret_cast<char *>(qos.data()),
                               static_cast<uint32_t>(qos.size()));
        s->endian = MOX_CDR_LITTLE_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
    }

    PRESTypePlugin plugin_{};
    PRESCstReaderCollator *c_ = nullptr;
    MIGReceivedSample received_{};
    // Nodes that stand for committed entries, kept here because the collator's lists link to them.
    // They carry no sample, so they serve to make an instance non-empty and nothing else.
    std::vector<std::vector<REDAInlineListNode>> entryNodes_;
};

enum class Payload { none, key, data };

// Runs the combinations of reader and writer representations, inline hash, payload kind and
// batching, and reads the source of the resulting hash from its last octet.
TEST_F(CollatorKeyTest, KeyHashTable) {
    // A starting value that no source here gives. If it is still there afterwards, the call
    // succeeded without finding a key hash.
    const MIGRtpsKeyHash untouched = hashWithMark(0x77, 0x77);
    int cases = 0;
    for (uint32_t readerMask : {0x1u, 0x2u, 0x3u}) {
        build(readerMask);
        const bool readerXcdr2 = (readerMask & 2) != 0;
        for (int writerMask : {0, 1, 2, 3}) { // 0: no remote writer queue
            PRESCstReaderCollatorRemoteWriterQueue writer{};
            writer.dataRepresentationMask = static_cast<uint32_t>(writerMask);
            PRESCstReaderCollatorRemoteWriterQueue *w = writerMask == 0 ? nullptr : &writer;
            // A reader of XCDR2 can't take over the inline hash of a writer that is unknown or
            // doesn't offer XCDR2. Reader 3 with writer 1 recomputes; reader 3 with writer 3 takes
            // the inline hash.
            const bool recompute = readerXcdr2 && (w == nullptr || (writerMask & 2) == 0);
            for (bool inlineHash : {false, true}) {
                for (Payload payload : {Payload::none, Payload::key, Payload::data}) {
                    for (bool inBatch : {false, true}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "reader " << readerMask << " writer " << writerMask
                                     << " inline " << inlineHash << " payload "
                                     << static_cast<int>(payload) << " batch " << inBatch);
                        const uint32_t keyval = 0x01020304;
                        Bytes qos = keyHashParameter(hashWithMark(keyval, 0xAA));
                        setInlineQos(qos, inBatch);
                        Bytes body;
                        if (!inBatch) {
                            body = {0x00, 0x01, 0x00, 0x00};
                        }
                        if (payload == Payload::data) {
                            le32(body, 9);
                        }
                        // Written even for Payload::none. No flag announces it then, so a hash
                        // with this key would show that the payload was read all the same.
                        le32(body, keyval);
                        setPayload(body, inBatch);
                        // The same bit has two meanings: 0x08 announces a key-only payload outside
                        // a batch but full data inside one. Key-only is 0x20 inside a batch, and
                        // full data is 0x04 outside.
                        int32_t flags = 0;
                        if (inlineHash) {
                            flags |= 0x02;
                        }
                        if (payload == Payload::key) {
                            flags |= inBatch ? 0x20 : 0x08;
                        } else if (payload == Payload::data) {
                            flags |= inBatch ? 0x08 : 0x04;
                        }
                        MIGRtpsKeyHash out = untouched;
                        // Hashing reads ahead in the payload. The position has to come back to
                        // where it was, or a later read of the sample would start in the wrong
                        // place.
                        char *position = c_->stream->currentPosition;
                        ASSERT_EQ(PRESCstReaderCollator_getKeyHash(
                                      c_, &out, w, &received_, nullptr, flags, inBatch,
                                      static_cast<int32_t>(body.size()), nullptr),
                                  1);
                        EXPECT_EQ(c_->stream->currentPosition, position);
                        // The payload's header says CDR: a reader of
                        // XCDR2 hashes it in XCDR2 all the same, so that a
                        // key names one instance whichever version a writer
                        // of both chose.
                        const bool inReaderVersion = recompute || (readerXcdr2 && !inBatch);
                        // Reader 2, writer 2 and a key-only payload without an inline hash show
                        // the difference: in a batch the stream's own encapsulation 1 is used,
                        // giving 0x11, while outside a batch the reader's version gives 0x16. With
                        // an inline hash that must be recomputed and no payload, 0x77 stays.
                        unsigned char expected = 0x77;
                        if (inlineHash && !recompute) {
                            expected = 0xAA;
                        } else if (payload == Payload::key) {
                            expected = inReaderVersion ? 0x16 : 0x11;
                        } else if (payload == Payload::data) {
                            expected = inReaderVersion ? 0x16 : 0xEE;
                        }
                        EXPECT_EQ(out.value[15], expected);
                        // The starting value has 0x77 in octet 3 as well, so the key octet is
                        // compared where a hash was really written.
                        if (expected != 0x77) {
                            EXPECT_EQ(out.value[3], 0x04);
                            EXPECT_EQ(out.length, 16);
                        }
                        ++cases;
                    }
                }
            }
        }
    }
    // This makes 144 cases, and catches a loop that silently ran fewer times.
    EXPECT_EQ(cases, 3 * 4 * 2 * 3 * 2);
}

// Covers readers of both representations, which keep two key hashes for an instance, and then the
// two shortcuts that avoid computing the secondary one.
TEST_F(CollatorKeyTest, PrimaryAndSecondaryOfBatchedSamples) {
    struct Case {
        uint32_t readerMask;
        int writerMask;
        bool keyOnly;
        bool inBatch;
        // 0x16 comes from a deserialized sample or key in encapsulation 6. The last two rows use
        // one hash: 0xEE is taken directly from a batched serialized sample, and 0x11 from a key
        // whose header says encapsulation 1.
        unsigned char primary;
        unsigned char secondary; // 0: none computed
    };
    // The secondary is the XCDR1 form whatever the writer announced.
    const Case cases[] = {
        {0x3, 1, false, true, 0x16, 0x10}, {0x3, 2, false, true, 0x16, 0x10},
        {0x3, 3, true, true, 0x16, 0x10},  {0x3, 0, true, false, 0x16, 0x10},
        {0x2, 1, false, true, 0xEE, 0},    {0x1, 1, true, false, 0x11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.readerMask << "/" << c.writerMask << "/" << c.keyOnly
                                          << "/" << c.inBatch);
        build(c.readerMask);
        PRESCstReaderCollatorRemoteWriterQueue writer{};
        writer.dataRepresentationMask = static_cast<uint32_t>(c.writerMask);
        Bytes body;
        if (!c.inBatch) {
            body = {0x00, 0x01, 0x00, 0x00};
        }
        if (!c.keyOnly) {
            le32(body, 9);
        }
        le32(body, 5);
        setPayload(body, c.inBatch);
        MIGRtpsKeyHash primary{}, secondary{};
        int primaryFound = 0, secondaryFound = 0;
        int32_t failReason = 0;
        // The secondary hash is asked for when the reader takes both representations. In the other
        // rows it must keep the zero it starts with.
        const bool both = c.readerMask == 0x3;
        ASSERT_EQ(PRESCstReaderCollator_getSampleKeyHashes(
                      c_, &failReason, &primaryFound, &secondaryFound, &primary, &secondary,
                      nullptr, nullptr, c.writerMask == 0 ? nullptr : &writer, both ? 1 : 0,
                      (c.readerMask & 2) != 0, c.inBatch, c.keyOnly,
                      static_cast<int32_t>(body.size()), nullptr),
                  1);
        EXPECT_EQ(primaryFound, 1);
        EXPECT_EQ(primary.value[15], c.primary);
        EXPECT_EQ(secondary.value[15], c.secondary);
    }

    // A known instance gives its secondary key hash; a sample with the
    // previous sample's primary key hash reuses the previous secondary.
    build(0x3);
    const MIGRtpsKeyHash known = hashWithMark(5, 0x16);
    // The encapsulations used here, 0, 1 and 6, give no 0x42, so finding it in the result shows
    // that the secondary hash came from the stored entry and was not computed.
    const MIGRtpsKeyHash knownSecondary = hashWithMark(5, 0x42);
    addInstance(known, true, 1, &knownSecondary);
    Bytes body;
    // The sample has seq 9 and key 5, so its primary hash is key 5 with marker 0x16, the very hash
    // of the instance added above.
    le32(body, 9);
    le32(body, 5);
    setPayload(body, true);
    MIGRtpsKeyHash primary{}, secondary{};
    int primaryFound = 0, secondaryFound = 0;
    ASSERT_EQ(PRESCstReaderCollator_getSampleKeyHashes(c_, nullptr, &primaryFound, &secondaryFound,
                                                       &primary, &secondary, nullptr, nullptr,
                                                       nullptr, 1, 1, 1, 0, 8, nullptr),
              1);
    EXPECT_EQ(secondaryFound, 1);
    EXPECT_EQ(secondary.value[15], 0x42);
    // Differs from the 0x42 stored with the instance, which shows that the previous sample's hash
    // is used ahead of the lookup.
    const MIGRtpsKeyHash previousSecondary = hashWithMark(5, 0x99);
    // The primary hash and primaryFound go into the second call as the first one left them; just
    // the secondary has to be found anew.
    secondaryFound = 0;
    ASSERT_EQ(PRESCstReaderCollator_getSampleKeyHashes(
                  c_, nullptr, &primaryFound, &secondaryFound, &primary, &secondary, &known,
                  &previousSecondary, nullptr, 1, 1, 1, 0, 8, nullptr),
              1);
    EXPECT_EQ(secondary.value[15], 0x99);
}

// The inline hash is in the writer's form and matches the secondary hash of a known instance. The
// result is then that instance's primary hash, which spares a recomputation from the payload.
TEST_F(CollatorKeyTest, InlineHashOfAnXcdrWriterFindsAKnownInstance) {
    build(0x3);
    const MIGRtpsKeyHash writerForm = hashWithMark(7, 0xAA);
    const MIGRtpsKeyHash readerForm = hashWithMark(7, 0x16);
    addInstance(readerForm, true, 1, &writerForm);
    PRESCstReaderCollatorRemoteWriterQueue writer{};
    // Without XCDR2 in the writer's mask the inline hash can't be used as it is, which leads to
    // the lookup. The flags 0x06 below announce both inline QoS and data, so the payload would
    // have been available too.
    writer.dataRepresentationMask = 0x1;
    Bytes qos = keyHashParameter(writerForm);
    setInlineQos(qos, false);
    Bytes body = {0x00, 0x01, 0x00, 0x00};
    le32(body, 1);
    le32(body, 8); // a different key: the payload is not read
    setPayload(body, false);
    MIGRtpsKeyHash out{};
    ASSERT_EQ(PRESCstReaderCollator_getKeyHash(c_, &out, &writer, &received_, nullptr, 0x06, 0, 0,
                                               nullptr),
              1);
    EXPECT_EQ(std::memcmp(out.value, readerForm.value, 16), 0);
}

// Each failure must return 0 and log its own message, so the messages tell at which step the call
// gave up.
TEST_F(CollatorKeyTest, MalformedInlineQosAndPayloads) {
    build(0x1);
    LogCapture log(PRESLog_setBitmaps);
    struct Case {
        const char *name;
        Bytes qos;
        const char *message;
    };
    // Declares 8 octets where a key hash has 16. The list itself is well formed and ends in a
    // sentinel.
    Bytes shortHash = {0x70, 0x00, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x00, 0x00, 0x00};
    // After the empty first parameter a single octet is left, too few for the 4-octet header of
    // another one.
    Bytes noSentinelTail = {0x05, 0x00, 0x00, 0x00, 0x01};
    // Declares 0x40, or 64, octets while 8 are left after the parameter's header.
    Bytes overlong = {0x05, 0x00, 0x40, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00};
    const Case cases[] = {
        {"short key hash", shortHash, "Inline parameter: keyhash."},
        {"no sentinel, fewer than 4 bytes left", noSentinelTail,
         "Should have at least 4 bytes remaining."},
        {"parameter longer than the list", overlong, "Failed to get next inline parameter."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The table is const and the stream takes a writable buffer, so each case works on its own
        // copy, which lives until the end of the iteration.
        Bytes qos = c.qos;
        setInlineQos(qos, true); // inside a batch the walk reads to the sentinel
        Bytes body;
        le32(body, 1);
        setPayload(body, true);
        MIGRtpsKeyHash out{};
        EXPECT_EQ(PRESCstReaderCollator_getKeyHash(c_, &out, nullptr, &received_, nullptr, 0x02, 1,
                                                   4, nullptr),
                  0);
        EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
    }
    // A serialized length beyond the payload is refused.
    log.clear();
    Bytes body;
    le32(body, 1);
    setPayload(body, true);
    MIGRtpsKeyHash out{};
    // The flags 0x20 announce a key inside a batch. The length given is 5 for a payload of 4
    // octets.
    EXPECT_EQ(PRESCstReaderCollator_getKeyHash(c_, &out, nullptr, &received_, nullptr, 0x20, 1, 5,
                                               nullptr),
              0);
    EXPECT_TRUE(log.contains("Keyhash from serialied key or sample.")) << log.all("\n");
    // A truncated sample fails in the type plugin.
    log.clear();
    // The header is complete, so it is parsed; one octet then remains where seq needs four.
    Bytes truncated = {0x00, 0x01, 0x00, 0x00, 0x01};
    setPayload(truncated, false);
    EXPECT_EQ(PRESCstReaderCollator_getKeyHash(c_, &out, nullptr, &received_, nullptr, 0x04, 0, 0,
                                               nullptr),
              0);
    EXPECT_TRUE(log.contains("Keyhash from serialized stream.")) << log.all("\n");
}

// With the flag set, the type's own header ids are accepted and the sample is deserialized before
// it is hashed. The second part covers a key that the type asks to drop.
TEST_F(CollatorKeyTest, SpecialPayloadAndDroppedKey) {
    // Has to come before build(), which copies it into the plugin.
    KsType::specialPayload = 1;
    for (uint32_t mask : {0x1u, 0x2u}) {
        for (unsigned char second : {0x00, 0x01}) {
            build(mask);
            // The type reads 0xC000 big-endian and 0xC001 little-endian.
            Bytes body = {0xC0, second, 0x00, 0x00, 0, 0, 0, 9, 0, 0, 0, 3};
            // The same sample, seq 9 and key 3, in the other byte order. Both forms must give the
            // same key hash.
            if (second == 0x01) {
                body = {0xC0, second, 0x00, 0x00, 9, 0, 0, 0, 3, 0, 0, 0};
            }
            setPayload(body, false);
            MIGRtpsKeyHash out{};
            ASSERT_EQ(PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(c_, nullptr, &out, 0, 1,
                                                                           0xFFFF, nullptr),
                      1);
            // The marker is never 0xEE here, so the hash was not taken directly from the
            // serialized sample. It is 0x16 for a reader of XCDR2 and 0x10 otherwise.
            EXPECT_EQ(out.value[15], (mask & 2) ? 0x16 : 0x10);
            EXPECT_EQ(out.value[3], 3);
        }
    }
    KsType::specialPayload = 0;
    build(0x1);
    // The last four octets are 0x0000DEAD in little-endian, the key for which deserializeKey
    // raises its drop flag.
    Bytes dropped = {0x00, 0x01, 0x00, 0x00, 0xAD, 0xDE, 0x00, 0x00};
    setPayload(dropped, false);
    // Starts with a valid hash, so the checks below can tell that it was cleared.
    MIGRtpsKeyHash out = hashWithMark(1, 1);
    int32_t failReason = 0;
    ASSERT_EQ(PRESCstReaderCollator_serializedKeyOrSampleToKeyHash(c_, &failReason, &out, 1, 1,
                                                                   0xFFFF, nullptr),
              1);
    // A dropped key is still a success. The caller learns of it from the zero length and the
    // reason 5, not from the return value.
    EXPECT_EQ(out.length, 0);
    EXPECT_EQ(out.value[0] | out.value[3] | out.value[15], 0);
    EXPECT_EQ(failReason, 5);
}

// The hash wanted is that of the last sample in the batch that carries an instance's data, which
// need not be the last sample info.
TEST_F(CollatorKeyTest, LastInstanceKeyHashOfABatch) {
    build(0x1);
    // Three samples: keys 1 and 2, then a writer-removed one with inline QoS.
    Bytes infos;
    for (int i = 0; i < 3; ++i) {
        const bool removed = i == 2;
        infos.push_back(0);                            // pad octets
        // An info takes 8 octets up to and including its length. The removed sample sets 0x02 as
        // well, and its 24-octet inline QoS list follows directly.
        infos.push_back(removed ? 0x18 | 0x02 : 0x08); // flags
        infos.insert(infos.end(), {0x04, 0x00});       // octets to inline QoS
        le32(infos, 8);                                // serialized length
        if (removed) {
            Bytes qos = keyHashParameter(hashWithMark(9, 9));
            infos.insert(infos.end(), qos.begin(), qos.end());
        }
    }
    // One header serves the whole batch. The samples follow without any, 8 octets each, matching
    // the lengths in the infos.
    Bytes payload = {0x00, 0x01, 0x00, 0x00};
    for (uint32_t k : {1u, 2u, 3u}) {
        le32(payload, 100 + k);
        le32(payload, k);
    }
    MIGReceivedSample sample{};
    sample.submessageFlags = 0x01 | 0x04;
    sample.serializedData = {static_cast<int32_t>(payload.size()),
                             reinterpret_cast<char *>(payload.data())};
    sample.batchInfo = {static_cast<int32_t>(infos.size()), reinterpret_cast<char *>(infos.data())};
    MIGRtpsKeyHash out{};
    ASSERT_EQ(
        PRESCstReaderCollator_getLastInstanceKeyHash(c_, &out, nullptr, &sample, nullptr, nullptr),
        1);
    // The third sample would have given 3 from its payload or 9 from its inline hash. The result 2
    // shows that it was passed over altogether.
    EXPECT_EQ(out.value[3], 2);
    EXPECT_EQ(out.value[15], 0xEE);

    // An unreadable sample info leaves the zero key hash.
    LogCapture log(PRESLog_setBitmaps);
    // Six octets are fewer than the eight of the first info. The earlier result is still in out,
    // so the zero octet checked below shows that it was overwritten even though the call fails.
    sample.batchInfo.length = 6;
    ASSERT_EQ(
        PRESCstReaderCollator_getLastInstanceKeyHash(c_, &out, nullptr, &sample, nullptr, nullptr),
        0);
    EXPECT_EQ(out.length, 16);
    EXPECT_EQ(out.value[3], 0);
    EXPECT_TRUE(log.contains("Batch sample info.")) << log.all("\n");

    // A local sample without data gives its own handle.
    PRESCstReaderCollatorLocalSample local{};
    local.handle = PRESInstanceHandle{{1, 2, 3}, 16, 1};
    ASSERT_EQ(
        PRESCstReaderCollator_getLastInstanceKeyHash(c_, &out, nullptr, nullptr, &local, nullptr),
        1);
    // The handle was made with key hash octets 1, 2 and 3, so octet 2 holds 3. No received sample
    // is passed, which leaves the handle as the source.
    EXPECT_EQ(out.value[2], 3);
}

// The 4 octets before a stored key tell which allocator its buffer belongs to, 1 for the pool and
// 0 for the heap, so that it can be given back to the right one.
TEST_F(CollatorKeyTest, SerializedKeysGoBackByTheirOrigin) {
    struct Case {
        int32_t poolBufferMaxSize;
        uint32_t keySize;
        uint32_t origin;
    };
    // A pool buffer for keys that fit; the heap for larger ones.
    for (const Case &c : {Case{-1, 4, 1}, Case{2, 4, 0}, Case{2, 1, 1}}) {
        SCOPED_TRACE(c.poolBufferMaxSize);
        // With a pool limit of 2, a reported size of 4 goes to the heap and a reported size of 1
        // to the pool. A limit of -1 lets the 4-octet key into the pool.
        KsType::keySize = c.keySize;
        build(0x1, c.poolBufferMaxSize);
        PRESCstReaderCollatorKeyedEntry *k = addInstance(hashWithMark(0x0A0B0C0D, 0), true);
        const KsSample key{0, 0x0A0B0C0D};
        // Picks out the third row, where the plugin reports 1 octet and then tries to write 4.
        if (c.origin == 1 && c.keySize == 1) {
            // The pool buffer is too small for this key: serialization fails,
            // and the buffer goes back.
            LogMasks quiet;
            PRESLog_setBitmaps(0, 0);
            EXPECT_EQ(PRESCstReaderCollator_getSerializedKey(c_, k, &key, nullptr), 0);
            // The entry must not keep a pointer to the buffer that was given back.
            EXPECT_EQ(k->serializedKey, nullptr);
            continue;
        }
        ASSERT_EQ(PRESCstReaderCollator_getSerializedKey(c_, k, &key, nullptr), 1);
        ASSERT_NE(k->serializedKey, nullptr);
        // Starts at a value that is neither origin, and is copied out octet by octet so that the
        // alignment of the buffer doesn't matter.
        uint32_t origin = 9;
        std::memcpy(&origin, k->serializedKey - 4, 4);
        EXPECT_EQ(origin, c.origin);
        EXPECT_EQ(k->serializedKeyLength, 4u);
        // The stored key has no encapsulation header: its first octet is already the low octet of
        // 0x0A0B0C0D.
        const unsigned char little[4] = {0x0D, 0x0C, 0x0B, 0x0A};
        EXPECT_EQ(std::memcmp(k->serializedKey, little, 4), 0);

        // getKey reads it back.
        PRESInstanceHandle handle{};
        // The handle is made by hand from the entry's primary hash, which is all that getKey has
        // to find the instance by.
        std::memcpy(handle.keyHash, k->keyHash.value, 16);
        handle.length = 16;
        handle.kind = 1;
        KsSample back{};
        int32_t result = -1;
        EXPECT_EQ(PRESCstReaderCollator_getKey(c_, &result, &back, &handle, nullptr), 1);
        EXPECT_EQ(back.keyval, 0x0A0B0C0Du);
        // The queue's deletion gives the buffer back (LeakSanitizer checks the heap one).
    }
}

// Tells apart the ways a lookup can end: registered instance, detached instance, unknown instance,
// and registered instance without a stored key.
TEST_F(CollatorKeyTest, LookupsAndResultCodes) {
    build(0x1);
    LogMasks quiet;
    quiet.noAbortOnFatal();
    PRESLog_setBitmaps(0, 0);
    // The marker 0x10 is the one lookupInstance produces, since a reader of mask 0x1 hashes a
    // sample in encapsulation 0. With another marker the instance would not be found.
    PRESCstReaderCollatorKeyedEntry *registered = addInstance(hashWithMark(3, 0x10), true);
    const KsSample key3{0, 3};
    ASSERT_EQ(PRESCstReaderCollator_getSerializedKey(c_, registered, &key3, nullptr), 1);
    // Registered, but getSerializedKey is not called for it, so getKey finds the instance and has
    // no key to return.
    PRESCstReaderCollatorKeyedEntry *noKey = addInstance(hashWithMark(4, 0x10), true);
    addInstance(hashWithMark(5, 0x10), false); // detached

    const KsSample keys[] = {{0, 3}, {0, 5}, {0, 6}};
    // Key 5 is in the list but detached, and counts as not found just like key 6, which was never
    // added.
    const bool expectFound[] = {true, false, false};
    for (int i = 0; i < 3; ++i) {
        PRESInstanceHandle handle{};
        PRESCstReaderCollator_lookupInstance(c_, &keys[i], &handle);
        EXPECT_EQ(handle.kind, expectFound[i] ? 1 : 0) << keys[i].keyval;
        EXPECT_EQ(PRESCstReaderCollator_isInstanceRegistered(c_, &handle), expectFound[i] ? 1 : 0);
    }
    PRESInstanceHandle handle{};
    PRESCstReaderCollator_getInstanceHandle(c_, &handle, registered->registeredEntry);
    EXPECT_EQ(handle.kind, 1);
    EXPECT_EQ(handle.keyHash[3], 3);
    PRESCstReaderCollatorInstanceInfo info{};
    PRESCstReaderCollator_getInstanceInfo(c_, &info, &handle);
    EXPECT_EQ(info.found, 1);
    EXPECT_EQ(info.words[1], 22u);

    KsSample out{};
    int32_t result = 0;
    EXPECT_EQ(PRESCstReaderCollator_getKey(c_, &result, &out, &handle, nullptr), 1);
    EXPECT_EQ(out.keyval, 3u);
    PRESInstanceHandle unknown = handle;
    // Octet 3 is the low octet of the key, so this handle names key 9, which no instance has. The
    // result code for that is 2, against 1 for an instance whose key can't be given.
    unknown.keyHash[3] = 9;
    EXPECT_EQ(PRESCstReaderCollator_getKey(c_, &result, &out, &unknown, nullptr), 0);
    EXPECT_EQ(result, 2);
    PRESCstReaderCollator_getInstanceHandle(c_, &handle, noKey->registeredEntry);
    EXPECT_EQ(PRESCstReaderCollator_getKey(c_, &result, &out, &handle, nullptr), 0);
    EXPECT_EQ(result, 1);
    uint32_t words[4] = {};
    EXPECT_EQ(PRESCstReaderCollator_getKeyX(c_, &result, words, &handle, nullptr), 0);
    EXPECT_EQ(result, 1); // key kind 2 is not a key-hash key
    // The structure still says found from the earlier call, so 0 shows that a failed lookup writes
    // to it.
    PRESCstReaderCollator_getInstanceInfo(c_, &info, &unknown);
    EXPECT_EQ(info.found, 0);
}

// Instances of a key-kind-1 type whose key is its key hash.
TEST_F(CollatorKeyTest, KeyXLookups) {
    // Replaced before build(), as the collator is created with this plugin.
    plugin_.getKeyKind = [](void *) { return 1; };
    build(0x1);
    PRESCstReaderCollatorKeyedEntry *k = addInstance(hashWithMark(0, 0), true);
    // The hash is changed after the entry was inserted. That doesn't upset the order of the list
    // because this is its one instance and there is one bucket.
    k->keyHash.value[0] = 0x11;
    k->keyHash.value[7] = 0x22;
    // No sample is passed: with key kind 1 the key is taken from the key hash.
    ASSERT_EQ(PRESCstReaderCollator_getSerializedKey(c_, k, nullptr, nullptr), 1);
    // Each word is four octets of the hash read as big-endian. Octet 0 is the top of the first
    // word, giving 0x11000000, and octet 7 the bottom of the second, giving 0x00000022.
    const uint32_t keyWords[4] = {0x11000000u, 0x00000022u, 0, 0};
    PRESInstanceHandle handle{};
    PRESCstReaderCollator_lookupInstanceX(c_, keyWords, &handle);
    ASSERT_EQ(handle.kind, 1);
    uint32_t words[4] = {};
    int32_t result = 0;
    ASSERT_EQ(PRESCstReaderCollator_getKeyX(c_, &result, words, &handle, nullptr), 1);
    EXPECT_EQ(std::memcmp(words, keyWords, sizeof(words)), 0);
    const uint32_t other[4] = {1, 2, 3, 4};
    PRESCstReaderCollator_lookupInstanceX(c_, other, &handle);
    EXPECT_EQ(handle.kind, 0);
    LogMasks quiet;
    quiet.noAbortOnFatal();
    PRESLog_setBitmaps(0, 0);
    // The failed lookup above left a nil handle, and getKeyX treats it like an unknown instance.
    EXPECT_EQ(PRESCstReaderCollator_getKeyX(c_, &result, words, &handle, nullptr), 0);
    EXPECT_EQ(result, 2);
}

// Walks the instances by passing each handle back in as the previous one, and adds them out of
// order so that insertion order can't pass for hash order.
TEST_F(CollatorKeyTest, NextInstanceFollowsKeyHashOrder) {
    for (int buckets : {1, 5}) {
        SCOPED_TRACE(buckets);
        build(0x1, -1, buckets);
        addInstance(hashWithMark(3, 0), true);
        addInstance(hashWithMark(1, 0), true);
        addInstance(hashWithMark(2, 0), true, 0); // no entries: skipped
        addInstance(hashWithMark(4, 0), false);   // detached: skipped
        addInstance(hashWithMark(6, 0), true);
        std::vector<int> seen;
        // The nil handle asks for the first instance, and a nil handle coming back ends the walk.
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        // Three instances need four calls. The bound of 10 turns a walk that goes round in circles
        // into a failed comparison instead of a hang.
        for (int i = 0; i < 10; ++i) {
            const PRESInstanceHandle previous = handle;
            PRESCstReaderCollator_getNextInstanceHandle(c_, &handle, &previous);
            if (handle.kind == 0) {
                break;
            }
            seen.push_back(handle.keyHash[3]);
        }
        if (buckets == 1) {
            EXPECT_EQ(seen, (std::vector<int>{1, 3, 6}));
        } else {
            // Bucket order: each instance once.
            std::vector<int> sorted = seen;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, (std::vector<int>{1, 3, 6}));
        }
    }
}

// DATA of the KS type as a peer sent them (tests/data/pres/ks_*.pcap, decoded
// by tshark into ks_user_data.tsv), without and with an inline key hash: the
// key hash computed from each payload equals the one the peer sent for that
// key.
TEST_F(CollatorKeyTest, PeerDataGiveThePeersKeyHashes) {
    // Has to be off, since the peer's hashes have zero in the octet that the marker would take.
    KsType::mark = false;
    build(0x1);
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_user_data.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    int plain = 0, withKeyHash = 0;
    // Both are indexed by the key value, which must therefore be below 4. A key value that no row
    // carries leaves an empty string in both, and these compare equal.
    std::vector<std::string> sentHashes(4);
    std::vector<std::string> computed(4);
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string capture, seq, keyHash, encapsulation, data;
        fields >> capture >> seq >> keyHash >> encapsulation >> data;
        ASSERT_EQ(encapsulation, "0x0001");
        // The data column doesn't include the encapsulation header, so the one just checked for is
        // put in front again.
        Bytes body = {0x00, 0x01, 0x00, 0x00};
        // Two hex digits make an octet. An odd digit at the end is left out.
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            body.push_back(static_cast<unsigned char>(std::stoi(data.substr(i, 2), nullptr, 16)));
        }
        // Four octets each of header, seq and key. Any baggage comes after them and plays no part
        // in the hash.
        ASSERT_GE(body.size(), 12u);
        // The key starts at offset 8, after the header and seq. The top octet is made unsigned
        // before the shift because it could otherwise reach the sign bit of an int.
        const uint32_t keyval =
            body[8] | (body[9] << 8) | (body[10] << 16) | (static_cast<uint32_t>(body[11]) << 24);
        setPayload(body, false);
        MIGReceivedSample sample{};
        // The inline QoS bit 0x02 stays clear even for rows that came with a key hash. The
        // collator then has to compute the hash from the payload, which is what makes the
        // comparison meaningful.
        sample.submessageFlags = 0x01 | 0x04;
        sample.serializedData = {static_cast<int32_t>(body.size()),
                                 reinterpret_cast<char *>(body.data())};
        MIGRtpsKeyHash out{};
        ASSERT_EQ(PRESCstReaderCollator_getLastInstanceKeyHash(c_, &out, nullptr, &sample, nullptr,
                                                               nullptr),
                  1)
            << line;
        const std::string hex = pavo::test::hex(out.value);
        ASSERT_LT(keyval, 4u);
        if (capture == "ks_keyhash") {
            ++withKeyHash;
            EXPECT_EQ(hex, keyHash) << line;
            sentHashes[keyval] = keyHash;
        } else {
            ++plain;
            EXPECT_EQ(keyHash, "-") << line;
            computed[keyval] = hex;
        }
    }
    EXPECT_GE(plain, 4);
    EXPECT_GE(withKeyHash, 4);
    // Ties the two captures together: hashes computed from data sent without a key hash equal
    // those the peer sent for the same keys.
    EXPECT_EQ(computed, sentHashes);
    // Fixes one value by hand: key 2 in big-endian, then twelve zero octets.
    EXPECT_EQ(sentHashes[2], "00000002000000000000000000000000");
}

} // namespace
