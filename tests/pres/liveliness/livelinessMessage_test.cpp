// The liveliness message and its type plugin: the wire form (key words
// big-endian whatever the encapsulation), the accepted encapsulations, the
// key hash, the data pool and its property, size bounds and copying.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../typePlugin/typePluginFixture.h"
#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "pres/pres_interParticipantData.h"
#include "pres/pres_log.h"
#include "pres/pres_typePluginDefault.h"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace {

using pavo::test::attributesOf;
using pavo::test::Bytes;
using pavo::test::endpointInfo;
using pavo::test::LogCapture;
using pavo::test::PropertyList;

// A plugin attached to a participant and one endpoint of kind.
class MessageEndpoint {
  public:
    // The attach result is kept as it is, null included, so a test of a failed attach can look at
    // data() instead of the fixture stopping it. The plugin is attached to the participant first
    // because the endpoint attach takes the participant's data as its first argument.
    explicit MessageEndpoint(int32_t kind, PropertyList *props = nullptr, int32_t maxSamples = -1) {
        plugin_ = PRESInterParticipantDataTypePlugin_new();
        participant_ = plugin_->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
        PRESTypePluginEndpointInfo info = endpointInfo(kind);
        // A positive limit also becomes the initial count, since an initial count of 2 would
        // exceed a limit of 1. With the default of -1 the pool starts at 2.
        info.initialSamples = maxSamples > 0 ? maxSamples : 2;
        info.maxSamples = maxSamples;
        if (props != nullptr) {
            info.attributes = attributesOf(*props);
        }
        data_ = plugin_->onEndpointAttached(participant_, &info, 1, nullptr);
    }
    // Undoes the constructor in reverse: endpoint, participant, plugin. The plugin goes last
    // because the two detach calls are made through it. After a failed attach data_ is null and is
    // still passed to onEndpointDetached.
    ~MessageEndpoint() {
        plugin_->onEndpointDetached(data_);
        plugin_->onParticipantDetached(participant_);
        PRESInterParticipantDataPlugin_delete(plugin_);
    }
    // The destructor detaches and deletes what the pointers name, so a copied fixture would do
    // both twice.
    MessageEndpoint(const MessageEndpoint &) = delete;
    MessageEndpoint &operator=(const MessageEndpoint &) = delete;

    PRESTypePlugin *plugin() const { return plugin_; }
    void *data() const { return data_; }

    // Deserializes bytes (with their header) into sample.
    bool read(const Bytes &bytes, PRESInterParticipantData *sample) const {
        // The stream takes a non-const buffer, hence the copy. It is gone when read() returns, so
        // the data in the sample has to live in the plugin's own buffer; tests look at it after
        // the call.
        Bytes copy = bytes;
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(copy.data()),
                               static_cast<uint32_t>(copy.size()));
        // deserialize takes the address of a sample pointer. Passing a local one makes the plugin
        // fill the test's sample, which did not come from getSample.
        void *target = sample;
        return plugin_->deserialize(data_, &target, nullptr, &stream, 1, 1, nullptr) != 0;
    }

  private:
    PRESTypePlugin *plugin_ = nullptr;
    void *participant_ = nullptr;
    void *data_ = nullptr;
};

// A message for prefix {1, 2, 3} of kind, with header id and length octets.
Bytes message(uint16_t id, uint32_t kind, const Bytes &octets) {
    // Two octets of id, two of options, then four big-endian words: 4 + 16 = 20 octets before the
    // length. Just the low octet of kind is written, so it has to stay below 256.
    Bytes b = {static_cast<unsigned char>(id >> 8),
               static_cast<unsigned char>(id),
               0,
               0,
               0,
               0,
               0,
               1,
               0,
               0,
               0,
               2,
               0,
               0,
               0,
               3,
               0,
               0,
               0,
               static_cast<unsigned char>(kind)};
    const auto n = static_cast<uint32_t>(octets.size());
    // The low bit of the id selects the order of the length word alone. Three octets give 03 00 00
    // 00 under id 1 and 00 00 00 03 under id 0, while the key words above stay the same.
    const bool little = (id & 1) != 0;
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(n >> (little ? 8 * i : 24 - 8 * i)));
    }
    b.insert(b.end(), octets.begin(), octets.end());
    return b;
}

PRESInterParticipantData emptySample() {
    // The braces zero the struct before the plugin initialises it, so no field a test compares can
    // hold leftover stack contents.
    PRESInterParticipantData s{};
    PRESInterParticipantDataTypePlugin_initialize_ex(&s);
    return s;
}

TEST(LivelinessMessage, ALittleEndianWriterKeepsPrefixAndKindBigEndian) {
    MessageEndpoint writer(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    ASSERT_NE(writer.data(), nullptr);
    PRESInterParticipantData sample = emptySample();
    sample.key = {0x01020304u, 0x05060708u, 0x090A0B0Cu, PRES_INTER_PARTICIPANT_KIND_MANUAL};
    unsigned char octets[3] = {0xAA, 0xBB, 0xCC};
    sample.data = {3, 3, octets};
    // The 0xEE fill differs from every octet the message should contain, so a position the writer
    // skipped shows up in the comparison.
    Bytes out(64, 0xEE);
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(out.data()), 64);
    // The stream is put in little-endian mode by hand. needByteSwap is worked out from the host's
    // own order, so the expected octets are the same on either kind of host.
    stream.encapsulationKind = 1;
    stream.endian = MOX_CDR_LITTLE_ENDIAN;
    stream.needByteSwap = stream.nativeEndian != MOX_CDR_LITTLE_ENDIAN ? 1 : 0;
    ASSERT_EQ(writer.plugin()->serialize(writer.data(), &sample, &stream, 1, 1, 1, nullptr), 1);
    // Reads as 4 octets of header, 12 of prefix, 4 of kind (00 00 00 02), 4 of length (03 00 00
    // 00) and 3 of data, 27 in total. The length is the one word in the stream's order.
    const Bytes expected = {0x00, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                            0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x00, 0x00,
                            0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(stream.currentPosition - stream.buffer, static_cast<long>(expected.size()));
}

TEST(LivelinessMessage, OnlyCdrEncapsulationsAreAccepted) {
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
    ASSERT_NE(reader.data(), nullptr);
    for (uint16_t id = 0; id <= 14; ++id) {
        // Within 0 to 14 this refuses 4, 5, 12, 13 and 14. The messages carry no data, so their
        // length word is zero in either byte order and a refusal can't come from a misread length.
        const bool accepted = id <= 3 || (id >= 6 && id <= 11);
        PRESInterParticipantData sample = emptySample();
        EXPECT_EQ(reader.read(message(id, 1, {}), &sample), accepted) << "id " << id;
        // Accepted ids include odd, little-endian ones. Host id 1 would read as 0x01000000 there
        // if the key words followed the encapsulation.
        if (accepted) {
            EXPECT_EQ(sample.key.hostId, 1u);
            EXPECT_EQ(sample.key.instanceId, 3u);
            EXPECT_EQ(sample.key.kind, 1u);
        }
    }
}

TEST(LivelinessMessage, AutomaticKeyHashIsTheRawKeyWords) {
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
    PRESInterParticipantData sample = emptySample();
    sample.key = {1, 2, 3, PRES_INTER_PARTICIPANT_KIND_AUTOMATIC};
    MIGRtpsKeyHash hash{};
    ASSERT_EQ(reader.plugin()->instanceToKeyHash(reader.data(), &hash, &sample, 1), 1);
    // Four words of four octets fill the 16 octets of the hash exactly, so they are stored
    // directly, big-endian, and not digested.
    const Bytes expected = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1};
    EXPECT_EQ(hash.length, 16);
    EXPECT_EQ(Bytes(hash.value, hash.value + 16), expected);

    // The same from the serialized form, in either byte order.
    for (uint16_t id : {uint16_t{0}, uint16_t{1}}) {
        // Both ids must give the hash computed from the sample above, or one instance would have
        // two hashes depending on its writer's byte order.
        Bytes bytes = message(id, 1, {});
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
        MIGRtpsKeyHash fromBytes{};
        ASSERT_EQ(reader.plugin()->serializedSampleToKeyHash(reader.data(), &stream, &fromBytes, 1,
                                                             nullptr),
                  1);
        EXPECT_EQ(Bytes(fromBytes.value, fromBytes.value + 16), expected);
    }
}

TEST(LivelinessMessage, DataNeedsTheMaxLengthPropertyAndGoesBackToThePool) {
    const Bytes oneOctet = message(1, 1, {0x00});
    {
        // Without the property a single octet of data is refused, yet an empty message still
        // reads.
        MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
        PRESInterParticipantData sample = emptySample();
        EXPECT_FALSE(reader.read(oneOctet, &sample));
        EXPECT_TRUE(reader.read(message(1, 1, {}), &sample));
    }
    PropertyList props{{PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "8"}};
    // A limit of one sample gives the pool a single buffer, so a buffer that isn't given back
    // makes the next read with data fail.
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, &props, 1);
    ASSERT_NE(reader.data(), nullptr);
    PRESInterParticipantData first = emptySample();
    ASSERT_TRUE(reader.read(oneOctet, &first));
    // The length comes from the message and the maximum from the property, so the two differ here:
    // 1 and 8.
    EXPECT_EQ(first.data.length, 1u);
    EXPECT_EQ(first.data.maximum, 8u);
    // The one buffer is out: a second sample with data finds none, while
    // empty data takes none for good.
    PRESInterParticipantData second = emptySample();
    EXPECT_FALSE(reader.read(oneOctet, &second));
    // Even an empty message fails while the buffer is out: reading takes a buffer before it finds
    // that the length is zero, then gives it back.
    EXPECT_FALSE(reader.read(message(1, 1, {}), &second));
    // Gives the data buffer back to the pool and clears the pointer in the sample. The handle is
    // null because the sample belongs to the test.
    reader.plugin()->returnSample(reader.data(), &first, nullptr);
    EXPECT_EQ(first.data.buffer, nullptr);
    EXPECT_TRUE(reader.read(message(1, 1, {}), &second));
    EXPECT_EQ(second.data.buffer, nullptr);
    // Succeeds just because the empty read before it left the single buffer in the pool.
    EXPECT_TRUE(reader.read(oneOctet, &second));
    // Nine octets exceed the maximum; the buffer taken for them goes back.
    PRESInterParticipantData third = emptySample();
    reader.plugin()->returnSample(reader.data(), &second, nullptr);
    EXPECT_FALSE(reader.read(message(1, 1, Bytes(9, 7)), &third));
    // Exactly eight octets fit. This read also shows that the refused nine-octet one kept nothing,
    // since the pool has no second buffer to offer.
    EXPECT_TRUE(reader.read(message(1, 1, Bytes(8, 7)), &third));
    reader.plugin()->returnSample(reader.data(), &third, nullptr);
}

TEST(LivelinessMessage, TruncatedInputIsRefused) {
    PropertyList props{{PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "8"}};
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, &props, 1);
    const Bytes whole = message(0, 2, {1, 2, 3});
    // The whole message is 4 + 16 + 4 + 3 = 27 octets. Lengths 0 to 26 cut it inside the header,
    // the key, the length word and the data in turn; the full 27 would be accepted.
    for (size_t n = 0; n < whole.size(); ++n) {
        PRESInterParticipantData sample = emptySample();
        EXPECT_FALSE(
            reader.read(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), &sample))
            << n;
        // A failed read must leave no buffer in the sample, because the caller has no reason to
        // return one after a refusal.
        EXPECT_EQ(sample.data.buffer, nullptr) << n;
    }
}

TEST(LivelinessMessage, ANonNumericMaxLengthFailsTheAttach) {
    // Capture starts before the endpoint is built, since the message is logged during the attach
    // in its constructor.
    LogCapture log(PRESLog_setBitmaps);
    PropertyList props{{PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "eight"}};
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, &props);
    EXPECT_EQ(reader.data(), nullptr);
    EXPECT_TRUE(log.contains("!parse 'interParticipantDataMaximumLength': failed numeric "
                             "conversion from 'eight'"))
        << log.all("\n");
}

TEST(LivelinessMessage, SizeBoundsFollowTheMaxLength) {
    PropertyList props{{PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "8"}};
    MessageEndpoint writer(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER, &props);
    PRESTypePlugin *p = writer.plugin();
    // The third argument keeps its value and the last is the starting alignment. With the header
    // the bound is 4 + 16 + 4 + 8 = 32.
    EXPECT_EQ(p->getSerializedSampleMaxSize(writer.data(), 1, 1, 0), 4u + 16 + 4 + 8);
    EXPECT_EQ(p->getSerializedSampleMaxSize(writer.data(), 0, 1, 0), 16u + 4 + 8);
    // Starting at offset 1, three octets of padding bring the first word to a multiple of four: 3
    // + 28 = 31.
    EXPECT_EQ(p->getSerializedSampleMaxSize(writer.data(), 0, 1, 1), 3u + 16 + 4 + 8);
    // The key is its four words, 16 octets, plus 4 when the header is counted. The maximum data
    // length doesn't enter into it.
    EXPECT_EQ(p->getSerializedKeyMaxSize(writer.data(), 1, 1, 0), 20u);
    EXPECT_EQ(p->getSerializedKeyMaxSize(writer.data(), 0, 1, 0), 16u);
    EXPECT_EQ(p->getKeyKind(writer.data()), 2);
    EXPECT_EQ(p->typePluginKind, PRES_TYPEPLUGIN_KIND_DEFAULT);
    EXPECT_STREQ(p->endpointTypeName, "PRESInterParticipant");
}

TEST(LivelinessMessage, CopyRefusesDataOverTheDestinationsMaximum) {
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
    unsigned char from[4] = {1, 2, 3, 4};
    unsigned char to[2] = {};
    PRESInterParticipantData source = emptySample();
    source.key = {1, 2, 3, 2};
    source.data = {4, 4, from};
    PRESInterParticipantData destination = emptySample();
    // Fields are maximum, length and buffer: room for two octets, none in use. The reader has no
    // maximum-length property, so the limit under test is the destination's own.
    destination.data = {2, 0, to};
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(reader.plugin()->copySample(reader.data(), &destination, &source), 0);
    }
    EXPECT_EQ(destination.data.length, 0u);
    // Shortening the source to two octets makes it fit exactly. The octets must then land in the
    // destination's own array, which to[1] shows.
    source.data.length = 2;
    EXPECT_EQ(reader.plugin()->copySample(reader.data(), &destination, &source), 1);
    EXPECT_EQ(destination.key.kind, 2u);
    EXPECT_EQ(to[1], 2);
}

// Data of every length up to the maximum, odd ones included, in either byte
// order: what a writer sends reads back as sent and goes out again the same.
TEST(LivelinessMessage, DataOfEveryLengthReadsBackAndGoesOutTheSame) {
    PropertyList props{{PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "8"}};
    MessageEndpoint writer(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER, &props);
    // Two buffers are enough for the whole loop because each pass gives its buffer back.
    MessageEndpoint reader(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER, &props, 2);
    ASSERT_NE(writer.data(), nullptr);
    ASSERT_NE(reader.data(), nullptr);
    auto write = [&](const PRESInterParticipantData &sample, unsigned char endian) {
        Bytes out(64, 0xEE);
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(out.data()), 64);
        // The header names the order the caller chose (CDR_BE 0, CDR_LE 1).
        stream.encapsulationKind = endian == MOX_CDR_LITTLE_ENDIAN ? 1 : 0;
        stream.endian = endian;
        stream.needByteSwap = stream.nativeEndian != endian ? 1 : 0;
        EXPECT_EQ(writer.plugin()->serialize(writer.data(), &sample, &stream, 1, 1, 1, nullptr), 1);
        // Cut to what was written, so that sizes and contents can be compared without the fill.
        out.resize(static_cast<size_t>(stream.currentPosition - stream.buffer));
        return out;
    };
    for (uint32_t length = 0; length <= 8; ++length) {
        for (unsigned char endian : {MOX_CDR_LITTLE_ENDIAN, MOX_CDR_BIG_ENDIAN}) {
            SCOPED_TRACE(std::to_string(length) + (endian == MOX_CDR_BIG_ENDIAN ? " BE" : " LE"));
            Bytes octets(length);
            for (uint32_t i = 0; i < length; ++i) {
                // Successive octets differ, so a shifted or swapped copy can't compare equal.
                octets[i] = static_cast<unsigned char>(0xA0 + i);
            }
            PRESInterParticipantData sample = emptySample();
            // Every octet of the key is different, which makes any wrong byte order visible. The
            // kind is neither of the named ones and must still pass through unchanged.
            sample.key = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x11223344u};
            sample.data = {length, length, length == 0 ? nullptr : octets.data()};
            const Bytes bytes = write(sample, endian);
            // Header, key and length word take 4 + 16 + 4 = 24 octets, and odd data lengths add no
            // padding at the end: 27 for three octets.
            EXPECT_EQ(bytes.size(), 24u + length);
            PRESInterParticipantData back = emptySample();
            ASSERT_TRUE(reader.read(bytes, &back));
            EXPECT_EQ(back.key.hostId, sample.key.hostId);
            EXPECT_EQ(back.key.appId, sample.key.appId);
            EXPECT_EQ(back.key.instanceId, sample.key.instanceId);
            EXPECT_EQ(back.key.kind, sample.key.kind);
            // Fatal on a mismatch because the next line uses length to bound its walk over the
            // buffer.
            ASSERT_EQ(back.data.length, length);
            EXPECT_EQ(Bytes(back.data.buffer, back.data.buffer + length), octets);
            EXPECT_EQ(write(back, endian), bytes);
            // Without this, the two passes at length 1 would use up both buffers and the first
            // read at length 2 would fail.
            reader.plugin()->returnSample(reader.data(), &back, nullptr);
        }
    }
}

} // namespace
