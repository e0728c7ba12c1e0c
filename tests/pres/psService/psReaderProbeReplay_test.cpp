// A peer's writer, replayed to one of our readers: the Cyclone DDS probe's
// keyed writer 0x202 (tests/data/rtps/cyclone_probe.pcap) and the Fast DDS
// probe's unkeyed writer 0x103 (fastdds_probe.pcap), both reliable and
// transient local, each with one sample sent in fragments. The remote
// writer data are built from tshark's decode of the capture: the
// publication (topic, type, reliability, durability, vendor) and its
// participant's default unicast locator. Asserted through the service's
// remote endpoint operation, the writer is linked with our reliable
// transient-local reader of that type, created with the id of the capture's
// reader (to which the peer directed its samples) and enabled over UDPv4
// with the real reader services: one match record, ALIVE, in the reliable
// reader service, awaiting historical data; subscription matched 1/1. The
// writer's datagrams (DATA, DATA_FRAG, HEARTBEAT, GAP) are then readdressed
// to our participant and received: every sample with data is taken with
// the sequence number and payload tshark decodes (a keyed sample's key hash
// its key, big-endian), a historical-data wait begun in another thread
// before the feed returns 1, and tshark's decode of what reached the
// writer's address is our reader's ACKNACKs of the writer, the last one's
// base the number after the last the writer announced. Runs in a network
// namespace of its own. Skipped without tshark.
#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "psReaderReplayFixture.h"
#include "sedpCapture.h"
#include "support/commandOutput.h"
#include "support/network.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

// A peer's writer in a capture: its id, the id of the reader it sent to,
// whether its type is keyed, and its samples with data (one of them sent
// in fragments, of that many octets after the encapsulation).
struct Peer {
    const char *capture;
    uint32_t writer;
    uint32_t reader;
    bool keyed;
    size_t samples;
    uint32_t fragmented;
    size_t fragmentedSize;
};

// The Cyclone DDS probe's {@key long id; sequence<octet> blob} and the Fast
// DDS probe's unkeyed sequence of octets, both in XCDR1.
const Peer kPeers[] = {
    {"cyclone_probe.pcap", 0x00000202u, 0x00000207u, true, 3, 7, 20008},
    {"fastdds_probe.pcap", 0x00000103u, 0x00000104u, false, 12, 11, 100004},
};

// The peer of the running case (the tshark decodes read it).
const Peer *g_peer = &kPeers[0];
std::string capture() {
    return pstest::kDir + g_peer->capture;
}
std::string writerFilter() {
    char text[48];
    std::snprintf(text, sizeof text, "rtps.sm.wrEntityId == 0x%08x", g_peer->writer);
    return text;
}

// A probe's sample: the key (keyed type only) and the octets.
struct ProbeSample {
    int32_t id = 0;
    std::vector<unsigned char> blob;
};

void probeKeyHash(MIGRtpsKeyHash *kh, int32_t id) {
    pstest::ks::keyHashOf(kh, static_cast<uint32_t>(id));
}

bool readId(MOXCdrStream *s, int withHeader, int32_t *id) {
    return (!withHeader || pstest::ks::header(s)) && MOXCdrStream_deserializeLong(s, id);
}

void installProbe(PRESTypePlugin &p, bool keyed) {
    p.getKeyKind = [](void *) { return g_peer->keyed ? 1 : 0; };
    p.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) -> uint32_t {
        return 1u << 17;
    };
    p.createSample = [](void *) -> void * {
        static ProbeSample shared{};
        return &shared;
    };
    p.getSample = [](void *, void **) -> void * { return new ProbeSample{}; };
    p.returnSample = [](void *, void *sample, void *) {
        delete static_cast<ProbeSample *>(sample);
    };
    p.copySample = [](void *, void *to, const void *from) {
        *static_cast<ProbeSample *>(to) = *static_cast<const ProbeSample *>(from);
        return 1;
    };
    p.deserialize = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int, void *) {
        auto *t = static_cast<ProbeSample *>(*sample);
        uint32_t length = 0;
        const bool head =
            g_peer->keyed ? readId(s, withHeader, &t->id) : !withHeader || pstest::ks::header(s);
        if (!head || !MOXCdrStream_deserializeUnsignedLong(s, &length)) {
            return 0;
        }
        const char *end = s->buffer + s->bufferLength;
        if (length > static_cast<uint32_t>(end - s->currentPosition)) {
            return 0;
        }
        t->blob.assign(s->currentPosition, s->currentPosition + length);
        return MOXCdrStream_incrementCurrentPosition(s, static_cast<int32_t>(length)) ? 1 : 0;
    };
    if (!keyed) {
        return;
    }
    p.deserializeKey = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                          void *) {
        return readId(s, withHeader, &static_cast<ProbeSample *>(*sample)->id) ? 1 : 0;
    };
    p.serializedSampleToKeyHash = [](void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader,
                                     void *) {
        int32_t id = 0;
        if (!readId(s, withHeader, &id)) {
            return 0;
        }
        probeKeyHash(kh, id);
        return 1;
    };
    p.instanceToKeyHash = [](void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
        probeKeyHash(kh, static_cast<const ProbeSample *>(sample)->id);
        return 1;
    };
}

uint32_t be32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}
void putBe32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    }
}

// The writer's participant's datagrams that carry submessages of the
// writer, each INFO_DST naming our participant.
std::vector<std::string> writerDatagrams(const MIGRtpsGuid &writer, const MIGRtpsGuid &ours) {
    std::vector<std::string> out;
    for (const pavo::test::PcapDatagram &d : pavo::test::readPcapUdp(capture())) {
        std::string m(d.payload.begin(), d.payload.end());
        if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0 || be32(m, 8) != writer.hostId ||
            be32(m, 12) != writer.appId || be32(m, 16) != writer.instanceId) {
            continue;
        }
        bool ofWriter = false;
        for (size_t at = 20; at + 4 <= m.size();) {
            const auto id = static_cast<uint8_t>(m[at]);
            const bool little = (static_cast<uint8_t>(m[at + 1]) & 0x1u) != 0;
            const auto b0 = static_cast<uint8_t>(m[at + 2]), b1 = static_cast<uint8_t>(m[at + 3]);
            const size_t length = little ? (b0 | b1 << 8) : (b0 << 8 | b1);
            const size_t body = at + 4;
            if (body + length > m.size()) {
                break;
            }
            // The writer id: after the extra flags and octets to inline
            // QoS of DATA and DATA_FRAG, else after the reader id.
            const size_t writerAt = id == 0x15 || id == 0x16 ? body + 8 : body + 4;
            if (id == 0x0e && length >= 12) {
                putBe32(m, body, ours.hostId);
                putBe32(m, body + 4, ours.appId);
                putBe32(m, body + 8, ours.instanceId);
            } else if ((id == 0x15 || id == 0x16 || id == 0x07 || id == 0x08) &&
                       writerAt + 4 <= body + length) {
                // Entity ids are big-endian whatever the flag says.
                ofWriter = ofWriter || be32(m, writerAt) == writer.objectId;
            }
            if (length == 0) {
                break;
            }
            at = body + length;
        }
        if (ofWriter) {
            out.push_back(m);
        }
    }
    return out;
}

// The writer participant's default unicast locator, the first locator of
// its announcement.
MOXNetioLocator defaultUnicast(const MIGRtpsGuid &participant) {
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "%08x%08x%08x", participant.hostId, participant.appId,
                  participant.instanceId);
    const std::string line = pavo::test::tsharkText(
        capture(), {.filter = "rtps.sm.wrEntityId == 0x000100c2",
                    .fields = {"rtps.guidPrefix.src", "rtps.locator.port", "rtps.locator.ipv4"},
                    .separator = "|",
                    .aggregator = ",",
                    .occurrence = 'a'});
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    std::istringstream in(line);
    for (std::string row; std::getline(in, row);) {
        const auto f = pstest::split(row, '|');
        if (f.size() < 3 || f[0] != prefix) {
            continue;
        }
        unsigned b[4] = {};
        const auto ports = pstest::split(f[1], ',');
        const auto addresses = pstest::split(f[2], ',');
        if (ports.empty() || addresses.empty() ||
            std::sscanf(addresses[0].c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4) {
            continue;
        }
        l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        for (int i = 0; i < 4; ++i) {
            l.address.network_ordered_value[12 + i] = static_cast<uint8_t>(b[i]);
        }
        l.port = static_cast<uint32_t>(std::stoul(ports[0]));
        break;
    }
    return l;
}

// The last number the writer's last HEARTBEAT announces, as tshark decodes
// it.
uint64_t lastAnnounced() {
    const std::string text =
        pavo::test::tsharkText(capture(), {.filter = writerFilter() + " && rtps.sm.id == 0x07",
                                           .fields = {"rtps.sm.seqNumber"},
                                           .aggregator = " ",
                                           .occurrence = 'a'});
    std::istringstream in(text);
    uint64_t last = 0;
    for (std::string v; in >> v;) {
        last = std::stoull(v);
    }
    return last;
}

// Each sample of the writer with data as tshark decodes it: its sequence
// number and payload after the encapsulation (a fragmented sample's
// fragments in order).
std::map<uint32_t, std::string> decodedSamples() {
    const std::string text = pavo::test::tsharkText(
        capture(), {.filter = writerFilter() +
                              " && (rtps.sm.id == 0x15 || rtps.sm.id == 0x16) && rtps.issueData",
                    .fields = {"rtps.sm.id", "rtps.sm.seqNumber", "rtps.data_frag.number",
                               "rtps.issueData", "rtps.flag.data.serialized_key"},
                    .separator = "|",
                    .aggregator = ",",
                    .occurrence = 'a'});
    std::map<uint32_t, std::map<uint32_t, std::string>> fragments;
    std::map<uint32_t, std::string> out;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        const auto f = pstest::split(row, '|');
        if (f.size() < 4) {
            continue;
        }
        const auto ids = pstest::split(f[0], ',');
        const auto sns = pstest::split(f[1], ',');
        const auto data = pstest::split(f[3], ',');
        // One DATA or DATA_FRAG of the writer with data a frame here.
        if (data.size() != 1 || sns.empty()) {
            ADD_FAILURE() << "a frame with " << data.size() << " data: " << row;
            continue;
        }
        const auto sn = static_cast<uint32_t>(std::stoul(sns[0]));
        if (std::find(ids.begin(), ids.end(), "0x16") != ids.end()) {
            fragments[sn][static_cast<uint32_t>(std::stoul(f[2]))] = data[0];
        } else if (f.size() < 5 || f[4] != "1") {
            out[sn] = data[0];
        }
    }
    for (const auto &[sn, pieces] : fragments) {
        std::string whole;
        uint32_t next = 1;
        for (const auto &[number, piece] : pieces) {
            EXPECT_EQ(number, next++) << "fragment of " << sn;
            whole += piece;
        }
        out[sn] = whole;
    }
    return out;
}

class ReaderProbeReplay : public pstest::ReaderReplayFixture,
                          public ::testing::WithParamInterface<Peer> {
  protected:
    void SetUp() override {
        g_peer = &GetParam();
        // The writer's address is a fixed port: a namespace of the case's
        // own, where the transport and sockets below live.
        outerNetwork_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const bool isolated = outerNetwork_ >= 0 && pavo::test::enterPrivateNetwork();
        ReaderReplayFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (!isolated) {
            GTEST_SKIP() << "no network namespace of the case's own";
        }
        if (!pavo::test::haveTshark()) {
            GTEST_SKIP() << "tshark not installed";
        }
        for (const pstest::Announced &a : pstest::decodeAnnounced(capture())) {
            if (a.guid.objectId == g_peer->writer) {
                writer_ = a;
            }
        }
        ASSERT_EQ(writer_.guid.objectId, g_peer->writer);
        // Our reader's ACKNACKs go out through the same transport.
        ASSERT_TRUE(MOXNetioConfigurator_addDefaultRoutes(configurator_, worker_));
        unicast_ = defaultUnicast(writer_.guid);
        ASSERT_EQ(unicast_.kind, PAVO_TRANSPORT_CLASSID_UDPv4);
    }
    void TearDown() override {
        if (peer_ >= 0) {
            close(peer_);
        }
        ReaderReplayFixture::TearDown();
        if (outerNetwork_ >= 0) {
            EXPECT_EQ(setns(outerNetwork_, CLONE_NEWNET), 0) << "back to the test namespace";
            close(outerNetwork_);
        }
    }

    // The service enabled, the probe's type and topic, and our reliable
    // transient-local reader 0x207 on the entry port, enabled.
    void enableProbeReader() {
        int reason = 0;
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, subscriber_, worker_), 1);
        type_ = std::make_unique<pavo::test::TypePluginDouble>(nullptr);
        installProbe(type_->plugin, g_peer->keyed);
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin,
                                               writer_.type.c_str(), type_->registrationData(),
                                               worker_),
                  1);
        topic_ =
            PRESParticipant_createTopic(participant_, nullptr, nullptr, writer_.topic.c_str(),
                                        writer_.type.c_str(), 0x0A, nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
        PRESPsSrAnnouncementReaderProperty property{};
        PRESPsSrReaderProperty &p = property.parent;
        PRESPsSrReaderProperty_initialize(&p);
        p.ownMatch = 0;
        p.reliability.kind = 2;
        p.durability.kind = 1;
        p.history = {0, 32};
        p.resourceLimits = {{16, 64, -1}, {4, 8, -1}, 32, 1};
        MOXNetioLocator &l = p.unicastLocators.policy.locators[0];
        MOXNetioLocator_initialize(&l);
        l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        l.address.network_ordered_value[12] = 127;
        l.address.network_ordered_value[15] = 1;
        l.port = port_;
        p.unicastLocators.policy.count = 1;
        reader_ = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, subscriber_, &topic_->selfWR, &type_->plugin,
            static_cast<int32_t>(g_peer->reader), &property, nullptr, 0, 0, worker_));
        ASSERT_NE(reader_, nullptr) << reason;
        ASSERT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, reader_, worker_),
                  1)
            << reason;
    }
    bool insertRemoteParticipant(const MIGRtpsGuid &g) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        if (!cursor.startedAndLocked()) {
            return false;
        }
        const PRESRemoteParticipantKey key{g.hostId, g.appId, g.instanceId};
        const PRESRemoteParticipantRW area{};
        return REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                 nullptr, &area,
                                                 participant_->recordExclusiveArea) != 0;
    }
    // The remote writer data the decode gives, in the test's buffers.
    PRESPsRemoteWriterData writerData() {
        topicText_.assign(writer_.topic.begin(), writer_.topic.end());
        typeText_.assign(writer_.type.begin(), writer_.type.end());
        topicText_.resize(256);
        typeText_.resize(256);
        PRESPsRemoteWriterData d{};
        pstest::fillAnnounced(writer_, topicText_.data(), typeText_.data(), d.parameter);
        d.parameter.unicastLocator = {0, {}};
        d.parameter.unicastLocator.policy.count = 1;
        d.parameter.unicastLocator.policy.locators[0] = unicast_;
        d.parameter.dataRepresentationQosPolicy.maximum = 4;
        d.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
        d.parameter.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.vendorId = writer_.vendorId;
        d.sessionSns = sessionSns_;
        d.sessionCount = 1;
        return d;
    }
    // A socket at the writer's address.
    void bindPeer() {
        peer_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(peer_, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(unicast_.port));
        ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    }
    void step() {
        clock_.advance(MOXNtpTime{0, 0x0CCCCCCDu}); // 50 ms
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    void collect() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            pavo::test::PcapDatagram d{};
            d.payload.assign(buffer, buffer + n);
            d.destinationPort = static_cast<uint16_t>(unicast_.port);
            got_.push_back(d);
        }
    }
    // tshark's decode of the ACKNACKs that reached the writer's address:
    // reader id, writer id and bitmap base of each.
    std::vector<std::vector<uint64_t>> decodeAcks() {
        const std::string pcap =
            ::testing::TempDir() + "psReaderProbeReplay." + std::to_string(getpid()) + ".pcap";
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, got_));
        std::istringstream in(
            pavo::test::tsharkText(pcap, {.filter = "rtps.sm.id == 0x06",
                                          .fields = {"rtps.sm.id", "rtps.sm.rdEntityId",
                                                     "rtps.sm.wrEntityId", "rtps.sm.seqNumber"},
                                          .separator = "|",
                                          .aggregator = ",",
                                          .occurrence = 'a'}));
        std::remove(pcap.c_str());
        std::vector<std::vector<uint64_t>> out;
        for (std::string row; std::getline(in, row);) {
            const auto f = pstest::split(row, '|');
            if (f.size() < 4) {
                continue;
            }
            const auto ids = pstest::split(f[0], ',');
            const auto readers = pstest::split(f[1], ',');
            const auto writers = pstest::split(f[2], ',');
            const auto sns = pstest::split(f[3], ',');
            for (size_t i = 0, r = 0; i < ids.size(); ++i) {
                if (ids[i] != "0x06") {
                    continue;
                }
                if (r < readers.size() && r < writers.size() && r < sns.size()) {
                    out.push_back({std::stoull(readers[r], nullptr, 0),
                                   std::stoull(writers[r], nullptr, 0), std::stoull(sns[r])});
                }
                ++r;
            }
        }
        return out;
    }
    // A copy of the match record of the writer's session 0 and our reader.
    bool matchRecord(PRESPsServiceMatchingRW *out) {
        Cursor cursor(service_->cursors.readerMatch[0], worker_);
        const PRESPsServiceMatchingKey key{writer_.guid, g_peer->reader};
        if (!REDACursor_gotoKeyEqual(cursor.get(), nullptr, &key)) {
            return false;
        }
        const auto *rw = static_cast<const PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            return false;
        }
        *out = *rw;
        REDACursor_finishReadWriteArea(cursor.get());
        return true;
    }
    PRESPsServiceReaderRW *rw() const {
        return reinterpret_cast<PRESPsServiceReaderRW *>(
            reinterpret_cast<char *>(reader_) - offsetof(PRESPsServiceReaderRW, localEndpoint));
    }

    pstest::Announced writer_;
    MOXNetioLocator unicast_{};
    REDASequenceNumber sessionSns_[1] = {{-1, 0xFFFFFFFFu}};
    std::vector<char> topicText_, typeText_;
    int peer_ = -1;
    int outerNetwork_ = -1;
    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_P(ReaderProbeReplay, TheDecodedWriterIsLinkedAndItsSamplesTakenAsTsharkShowsThem) {
    ASSERT_EQ(writer_.reliability, 2);
    ASSERT_EQ(writer_.durability, 1);
    ASSERT_NO_FATAL_FAILURE(bindPeer());
    ASSERT_NO_FATAL_FAILURE(enableProbeReader());
    ASSERT_TRUE(insertRemoteParticipant(writer_.guid));
    const std::map<uint32_t, std::string> expected = decodedSamples();
    ASSERT_EQ(expected.size(), g_peer->samples);
    ASSERT_EQ(expected.at(g_peer->fragmented).size(), 2u * g_peer->fragmentedSize)
        << "the fragmented sample, whole";

    int reason = 0;
    const PRESPsRemoteWriterData data = writerData();
    ASSERT_EQ(PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &writer_.guid, &data,
                                                 worker_),
              1);
    ASSERT_NO_FATAL_FAILURE(step());
    EXPECT_EQ(rw()->status.subscriptionMatched.currentCount, 1);
    EXPECT_EQ(rw()->status.subscriptionMatched.totalCount, 1);
    PRESPsServiceMatchingRW m{};
    ASSERT_TRUE(matchRecord(&m));
    EXPECT_EQ(m.state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_EQ(m.linkedServices, PRES_PS_SERVICE_LINKED_RELIABLE);
    EXPECT_EQ(m.awaitsHistoricalData, 1);
    EXPECT_EQ(rw()->historicalDataPendingCount, 1);

    // The wait, begun before the feed in a thread of its own.
    REDAWorker *appWorker = REDAWorkerFactory_createWorker(env_.factory(), "app");
    ASSERT_NE(appWorker, nullptr);
    std::atomic<int> waited{-1};
    int waitReason = 0;
    std::thread app([&] {
        // On the participant's clock, which the steps below move past
        // it: a wait that never completes ends the case, not the run.
        const MOXNtpTime generous{10, 0};
        waited =
            PRESPsReader_waitForHistoricalData(handle(reader_), &waitReason, &generous, appWorker);
    });
    const auto waiting = [&] {
        bool set = false;
        if (PRESPsReader_lock(handle(reader_), worker_)) {
            set = rw()->historicalDataSemaphore != nullptr;
            (void)PRESPsReader_unlock(handle(reader_), worker_);
        }
        return set;
    };
    for (int i = 0; i < 200 && !waiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(waiting()) << "the wait began before the feed";

    const MIGRtpsGuid ours{guid_.hostId, guid_.appId, guid_.instanceId, 0};
    const std::vector<std::string> feed = writerDatagrams(writer_.guid, ours);
    ASSERT_GE(feed.size(), 4u);
    for (const std::string &message : feed) {
        ASSERT_NO_FATAL_FAILURE(deliver(message));
        ASSERT_NO_FATAL_FAILURE(step());
        collect();
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(step());
    }
    collect();
    for (int i = 0; i < 400 && waited.load() < 0; ++i) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.join();
    EXPECT_EQ(waited.load(), 1) << waitReason;
    EXPECT_EQ(rw()->historicalDataPendingCount, 0);

    std::map<uint32_t, std::string> taken;
    for (;;) {
        int32_t found = -1;
        ProbeSample sample{};
        PRESSampleInfo info{};
        ASSERT_EQ(PRESPsReader_takeNextSample(handle(reader_), &found, &sample, &info, worker_), 1);
        if (found == 0) {
            break;
        }
        if (info.validData == 0) {
            continue;
        }
        const auto le = [](uint32_t v) {
            const unsigned char b[4] = {
                static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
            return pstest::hex(b, 4);
        };
        std::string payload;
        if (g_peer->keyed) {
            MIGRtpsKeyHash kh{};
            probeKeyHash(&kh, sample.id);
            EXPECT_EQ(pstest::hex(info.instanceHandle.keyHash, 16), pstest::hex(kh.value, 16));
            payload = le(static_cast<uint32_t>(sample.id));
        }
        payload += le(static_cast<uint32_t>(sample.blob.size())) +
                   pstest::hex(sample.blob.data(), sample.blob.size());
        taken[info.publicationSequenceNumber.low] = payload;
    }
    // The numbers and payload sizes name what differs.
    const auto summary = [](const std::map<uint32_t, std::string> &samples) {
        std::string out;
        for (const auto &[sn, payload] : samples) {
            out += " " + std::to_string(sn) + ":" + std::to_string(payload.size() / 2);
        }
        return out;
    };
    EXPECT_TRUE(taken == expected) << "taken" << summary(taken) << "\ntshark" << summary(expected);

    const auto acks = decodeAcks();
    ASSERT_FALSE(acks.empty()) << got_.size() << " datagrams";
    for (const auto &a : acks) {
        EXPECT_EQ(a[0], g_peer->reader);
        EXPECT_EQ(a[1], g_peer->writer);
    }
    EXPECT_EQ(acks.back()[2], lastAnnounced() + 1)
        << "the last ACKNACK, to the last HEARTBEAT, acknowledges every number it announced";
}

INSTANTIATE_TEST_SUITE_P(Peers, ReaderProbeReplay, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<Peer> &info) {
                             std::string name = info.param.capture;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
