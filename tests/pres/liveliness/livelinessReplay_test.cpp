// The participant messages of the captured peers through our liveliness
// reader: prefix, kind and data length as the protocol analyser decodes
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../disc/discReplay.h"
#include "../typePlugin/typePluginFixture.h"
#include "cdr/cdr_stream.h"
#include "livelinessHarness.h"
#include "pres/pres_interParticipantData.h"
#include "pres/pres_participantEndpoint.h"
#include "reda/reda_fastBuffer.h"
#include "support/pcap.h"

namespace {

using pavo::test::PropertyList;

const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";
constexpr uint32_t kParticipantMessageWriter = 0x000200C2;

std::string prefixText(const PRESInterParticipantKey &key) {
    // hex() puts a two-character prefix before its eight digits, which substr(2) drops. The three
    // words join to 24 digits, the form the analyser prints a prefix in.
    return pavo::test::hex(key.hostId, 8).substr(2) + pavo::test::hex(key.appId, 8).substr(2) +
           pavo::test::hex(key.instanceId, 8).substr(2);
}

// Plain copies of the decoded fields, so the results stay usable after the samples and the plugin
// they came from are gone. The key is kept beside its text for tests that rebuild a GUID from it.
struct ReplayDecoded {
    std::string prefix;
    uint32_t kind;
    uint32_t length;
    PRESInterParticipantKey key;
    uint16_t vendor;
};

// The data length each peer writes: Cyclone one octet, Fast DDS none.
uint32_t peerDataLength(uint16_t vendor) {
    return vendor == 0x010F ? 0u : 1u;
}

// Our reader's view of every DATA(m) in the capture, in frame order.
std::vector<std::pair<int, ReplayDecoded>> replay(const std::string &capture) {
    std::vector<std::pair<int, ReplayDecoded>> out;
    PRESTypePlugin *plugin = PRESInterParticipantDataTypePlugin_new();
    void *participant = plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, nullptr);
    // Without a maximum length the reader refuses messages that carry data, and one-octet messages
    // are among those replayed.
    PropertyList props{{PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY, "8"}};
    PRESTypePluginEndpointInfo info =
        pavo::test::endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER);
    info.attributes = pavo::test::attributesOf(props);
    void *endpoint = plugin->onEndpointAttached(participant, &info, 1, nullptr);
    // A sample the pool handed out and never got back, read again for each
    // message: it must read as the fresh one.
    void *heldHandle = nullptr;
    void *held = plugin->getSample(endpoint, &heldHandle);
    // The octet pool is reached through the endpoint's concrete type, since the plugin's calls do
    // not expose a buffer count.
    REDAFastBufferPool *octets =
        static_cast<PRESInterParticipantDataTypePluginEndpointData *>(endpoint)
            ->dataPool->bufferPool;
    int buffers = -1; // after the first message
    const auto datagrams = pavo::test::readPcapUdp(kDir + capture);
    for (size_t i = 0; i < datagrams.size(); ++i) {
        for (auto &d :
             pavo::test::capturedData(datagrams[i].payload, {kParticipantMessageWriter})) {
            // 0x04 is the DATA submessage's flag for a serialized data payload. Without it there
            // is no message to read.
            if ((d.flags & 0x04) == 0) {
                continue;
            }
            MOXCdrStream stream;
            MOXCdrStream_init(&stream);
            MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(d.payload.data()),
                                   static_cast<uint32_t>(d.payload.size()));
            void *handle = nullptr;
            void *sample = plugin->getSample(endpoint, &handle);
            EXPECT_EQ(plugin->deserialize(endpoint, &sample, nullptr, &stream, 1, 1, nullptr), 1)
                << capture << " frame " << i + 1;
            const auto *s = static_cast<PRESInterParticipantData *>(sample);
            // The first read moved its stream's position, so the same payload needs a new stream
            // to be read from the start.
            MOXCdrStream again;
            MOXCdrStream_init(&again);
            MOXCdrStream_setBuffer(&again, reinterpret_cast<char *>(d.payload.data()),
                                   static_cast<uint32_t>(d.payload.size()));
            // From the second message on, this sample still holds the previous one's state. Its
            // buffer has to be reused or given back when it is read over, otherwise the pool grows
            // with each message.
            EXPECT_EQ(plugin->deserialize(endpoint, &held, nullptr, &again, 1, 1, nullptr), 1);
            const auto *h = static_cast<PRESInterParticipantData *>(held);
            EXPECT_EQ(std::memcmp(&h->key, &s->key, sizeof(h->key)), 0) << i + 1;
            EXPECT_EQ(h->data.length, s->data.length) << i + 1;
            // Just the presence of a buffer is compared: two samples out at the same time have
            // separate buffers, so the addresses differ.
            EXPECT_EQ(h->data.buffer == nullptr, s->data.buffer == nullptr) << i + 1;
            // The prefix it names is the sender's own.
            EXPECT_EQ(s->key.hostId, d.source.hostId);
            EXPECT_EQ(s->key.appId, d.source.appId);
            EXPECT_EQ(s->key.instanceId, d.source.instanceId);
            // Frames count from 1, as in the analyser, so index 0 is frame 1. A datagram with two
            // participant messages would give two entries with the same number.
            out.push_back(
                {static_cast<int>(i + 1),
                 {prefixText(s->key), s->key.kind, s->data.length, s->key, d.source.vendorId}});
            plugin->returnSample(endpoint, sample, handle);
            // The baseline is taken once both the held and the fresh sample have been read, so
            // whatever the pool had to add for two samples is already counted. Later messages must
            // manage with that.
            if (buffers < 0) {
                buffers = REDAFastBufferPool_getBufferCount(octets);
            }
        }
    }
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(octets), buffers) << capture;
    // The held sample goes back before the endpoint that owns its pool is detached.
    plugin->returnSample(endpoint, held, heldHandle);
    plugin->onEndpointDetached(endpoint);
    plugin->onParticipantDetached(participant);
    PRESInterParticipantDataPlugin_delete(plugin);
    return out;
}

TEST(LivelinessReplay, CycloneParticipantMessagesDecodeAsTheAnalyserShows) {
    for (const std::string capture : {"cyclone_probe.pcap", "cyclone_ddsperf.pcap"}) {
        const auto ours = replay(capture);
        // Replay and its own checks run on the first capture before tshark is looked for, so a
        // machine without it still tests the decoding.
        ASSERT_FALSE(ours.empty()) << capture;
        if (!pavo::test::haveTshark()) {
            GTEST_SKIP() << "tshark is not installed";
        }
        // Picks the same messages as replay(): those of this writer with a data sequence, which
        // leaves out submessages without a payload.
        const auto frames = pavo::test::tsharkFrames(
            kDir + capture, "rtps.sm.wrEntityId == 0x000200c2 && rtps.sequence_size",
            {"rtps.sm.guidPrefix", "rtps.encapsulation_kind", "rtps.sequence_size"});
        // The analyser's results are looked up by frame number, so equal sizes also mean that no
        // frame held more than one of these messages.
        ASSERT_EQ(frames.size(), ours.size()) << capture;
        for (const auto &[frame, d] : ours) {
            const auto f = frames.find(frame);
            ASSERT_NE(f, frames.end()) << capture << " frame " << frame;
            const auto &fields = f->second;
            EXPECT_EQ(fields.at("rtps.sm.guidPrefix").at(0), d.prefix) << frame;
            // The field can occur more than once in a frame; the last value is the one matched to
            // the message's kind, as four hex digits.
            EXPECT_EQ(fields.at("rtps.encapsulation_kind").back(), pavo::test::hex(d.kind, 4));
            EXPECT_EQ(fields.at("rtps.sequence_size").at(0), std::to_string(d.length));
            EXPECT_EQ(d.kind, 1u);
            EXPECT_EQ(d.length, 1u);
        }
    }
}

// Live peers of both implementations (tests/data/rtps/live_discovery_peers.sh):
// Fast DDS writes its messages as PL_CDR_LE with no data, Cyclone as CDR_LE
// with one octet.
TEST(LivelinessReplay, LivePeersParticipantMessagesDecodeWithTheirDataLength) {
    const auto ours = replay("live_discovery_peers.pcap");
    // Index 0 counts Fast DDS messages and index 1 those of any other vendor.
    int byVendor[2] = {};
    for (const auto &[frame, d] : ours) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(d.kind, 1u);
        EXPECT_EQ(d.length, peerDataLength(d.vendor));
        ++byVendor[d.vendor == 0x010F ? 0 : 1];
    }
    // The loop above passes on an empty list too, so both counts must be positive to show that
    // each peer was really seen.
    EXPECT_GT(byVendor[0], 0);
    EXPECT_GT(byVendor[1], 0);
}

// Through the channel's reader, with the senders known: each message
// refreshes its participant's automatic liveliness time.
class LivelinessReplayChannel : public livelinesstest::ChannelFixture {};

TEST_F(LivelinessReplayChannel, CycloneParticipantMessagesRefreshKnownParticipants) {
    open();
    for (const std::string capture : {"cyclone_probe.pcap", "cyclone_ddsperf.pcap"}) {
        const auto ours = replay(capture);
        ASSERT_FALSE(ours.empty());
        // Moves the clock before each capture, so a time left by the previous one can't pass for a
        // refresh in this one.
        clock_.advanceSeconds(10);
        for (const auto &[frame, d] : ours) {
            const MIGRtpsGuid prefix{d.key.hostId, d.key.appId, d.key.instanceId, 0x1C1};
            // A sender usually appears several times, and may already be known from the other
            // capture. It is added just when the participant has no liveliness record for it.
            // 0x1C1 is the RTPS entity id of the participant itself.
            if (!PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                    participant_, nullptr, nullptr, &prefix, 0, worker_)) {
                addRemote(prefix, {{1, 0}, {2, 0}, {3, 0}, {4, 0}});
            }
            livelinesstest::Taken t{};
            PRESInterParticipantDataTypePlugin_initialize_ex(&t.sample);
            t.sample.key = d.key;
            // The writer's GUID carries the same prefix as the message, so the message speaks for
            // its own sender and must not count as forged.
            t.writer = {d.key.hostId, d.key.appId, d.key.instanceId,
                        PRES_INTER_PARTICIPANT_WRITER_OID};
            doubles_.queue(t);
        }
        // The listener is called directly and once per capture, so this single call has to take
        // everything queued above.
        pavo::pres::liveliness::onDataAvailable(&channel_->reader->listener,
                                                channel_->reader->endpoint, worker_);
        for (const auto &[frame, d] : ours) {
            const MIGRtpsGuid prefix{d.key.hostId, d.key.appId, d.key.instanceId, 0x1C1};
            MOXNtpTime manual{};
            MOXNtpTime automatic{};
            ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                          participant_, &manual, &automatic, &prefix, 0, worker_),
                      1);
            // The automatic time must have moved to the current clock, while the manual one keeps
            // the 1 second given to addRemote: an automatic message must not renew manual
            // liveliness.
            EXPECT_TRUE(livelinesstest::same(automatic, clock_.now())) << capture << " " << frame;
            EXPECT_TRUE(livelinesstest::same(manual, MOXNtpTime{1, 0}));
        }
        EXPECT_EQ(channel_->forgedPrefixCount, 0);
    }
}

} // namespace
