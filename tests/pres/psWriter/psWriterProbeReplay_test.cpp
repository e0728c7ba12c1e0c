// A Cyclone DDS peer's reader, replayed to one of our writers
// (tests/data/rtps/cyclone_probe.pcap). The remote reader data are built
// from tshark's decode of the capture: the subscription of reader 0x207
// ("ProbeTopic", "Probe::Sample", reliable, transient local,
// representations {XCDR, XCDR2}) and its participant's default unicast and
// multicast locators from its participant announcement. Asserted through
// the service's remote endpoint operation, it is linked with a reliable
// transient-local writer of that topic enabled over UDPv4 with the real
// writer services: one match record, ALIVE; publication matched 1/1; the
// reader asserted once, in the reliable service's session writer 0, with
// exactly the announced locators. The peer's ACKNACKs and NACK_FRAG (for
// numbers our writer never wrote) are then readdressed to our writer and
// parsed: both samples end acknowledged, and what reaches the reader's
// unicast address (a socket bound there, in the test namespace) is DATA and
// HEARTBEAT of our writer only, to reader 0x207 or to any reader, and only
// the two samples written. A row per QoS mismatch gives the outcome and the
// policy id of the refusal. Each case runs in a network namespace of its
// own. Skipped without tshark.
#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The writer fixture first: its security-channel support names pavo::pres::
// types, which the capture header's pavo::pres names would hide.
#include "psWriterUdpFixture.h"

#include "../psService/sedpCapture.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "support/commandOutput.h"
#include "support/hex.h"
#include "support/network.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

const std::string kCapture = pstest::kDir + "cyclone_probe.pcap";
constexpr uint32_t kPeerReader = 0x00000207u;
constexpr uint32_t kPeerWriter = 0x00000202u;
using pwtest::kWriterOid;

// The reader's participant's default locators, as its announcement has
// them: the locator parameters come in the order of their ids, default
// unicast (0x31) before default multicast (0x48) before the metatraffic
// ones.
struct DefaultLocators {
    MOXNetioLocator unicast{};
    MOXNetioLocator multicast{};
    bool found = false;
};

MOXNetioLocator probeReplayUdpLocator(uint32_t address, uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    for (int i = 0; i < 4; ++i) {
        l.address.network_ordered_value[12 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
    }
    l.port = port;
    return l;
}

std::string prefixFilter(const MIGRtpsGuid &g) {
    std::string prefix;
    for (uint32_t word : {g.hostId, g.appId, g.instanceId}) {
        pavo::test::appendBe32(prefix, word);
    }
    return pavo::test::hex(prefix, {.between = ":"});
}

DefaultLocators decodeDefaultLocators(const MIGRtpsGuid &participant) {
    const std::string line = pavo::test::tsharkText(
        kCapture, {.filter = "rtps.sm.wrEntityId == 0x000100c2 && rtps.guidPrefix.src == " +
                             prefixFilter(participant),
                   .fields = {"rtps.param.id", "rtps.locator.port", "rtps.locator.ipv4"},
                   .separator = "|",
                   .aggregator = ",",
                   .occurrence = 'a'});
    DefaultLocators out;
    const auto f = pstest::split(line.substr(0, line.find('\n')), '|');
    if (f.size() < 3) {
        return out;
    }
    std::vector<uint32_t> locatorIds;
    for (const std::string &id : pstest::split(f[0], ',')) {
        const uint32_t v = pstest::hexWord(id);
        if (v == 0x31 || v == 0x48 || v == 0x32 || v == 0x33) {
            locatorIds.push_back(v);
        }
    }
    const auto ports = pstest::split(f[1], ',');
    const auto addresses = pstest::split(f[2], ',');
    if (locatorIds.size() != 4 || locatorIds[0] != 0x31 || locatorIds[1] != 0x48 ||
        ports.size() != 4 || addresses.size() != 4) {
        return out;
    }
    const auto at = [&](size_t i) {
        unsigned b[4] = {};
        (void)std::sscanf(addresses[i].c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]);
        return probeReplayUdpLocator(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3],
                                     static_cast<uint32_t>(std::stoul(ports[i])));
    };
    out.unicast = at(0);
    out.multicast = at(1);
    out.found = true;
    return out;
}

std::vector<int16_t> decodeRepresentations(uint32_t readerOid) {
    char filter[64];
    std::snprintf(filter, sizeof filter, "rtps.param.guid.entityId == 0x%08x", readerOid);
    const std::string line = pavo::test::tsharkText(
        kCapture, {.filter = std::string("rtps.sm.wrEntityId == 0x000004c2 && ") + filter,
                   .fields = {"rtps.param.data_representation"},
                   .aggregator = ",",
                   .occurrence = 'a'});
    std::vector<int16_t> out;
    for (const std::string &id : pstest::split(line.substr(0, line.find('\n')), ',')) {
        if (!id.empty()) {
            out.push_back(static_cast<int16_t>(std::stoi(id)));
        }
    }
    return out;
}

// What the reliable service is given: each remote reader assertion, seen
// on its way to the real service.
struct SrAssert {
    REDAWeakReference writer;
    MIGRtpsGuid reader;
    std::vector<MOXNetioLocator> unicast, multicast;
};
std::vector<SrAssert> *g_srAsserts = nullptr;
COMMENDWriterServiceAssertRemoteReaderFunction g_srAssert = nullptr;

int recordingSrAssert(COMMENDWriterService *service, void *failReason,
                      const REDAWeakReference *writer, const MIGRtpsGuid *guid, const void *match,
                      const void *property, REDAWorker *worker) {
    const auto *p = static_cast<const COMMENDRemoteReaderProperty *>(property);
    g_srAsserts->push_back(
        {*writer,
         *guid,
         {p->unicastLocators, p->unicastLocators + p->unicastLocatorCount},
         {p->multicastLocators, p->multicastLocators + p->multicastLocatorCount}});
    return g_srAssert(service, failReason, writer, guid, match, property, worker);
}

bool probeReplaySameLocator(const MOXNetioLocator &a, const MOXNetioLocator &b) {
    return a.kind == b.kind && a.port == b.port &&
           std::memcmp(&a.address, &b.address, sizeof(a.address)) == 0;
}

using pavo::test::readBe32;
using pavo::test::writeBe32;

// The peer reader's datagrams that acknowledge the peer's writer,
// readdressed to our writer: INFO_DST names our participant, the ACKNACKs'
// and NACK_FRAGs' writer id ours.
std::vector<std::string> readdressedAcks(const MIGRtpsGuid &reader, const MIGRtpsGuid &writer) {
    std::vector<std::string> out;
    for (const pavo::test::PcapDatagram &d : pavo::test::readPcapUdp(kCapture)) {
        std::string m(d.payload.begin(), d.payload.end());
        if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0 || readBe32(m, 8) != reader.hostId ||
            readBe32(m, 12) != reader.appId || readBe32(m, 16) != reader.instanceId) {
            continue;
        }
        bool acks = false;
        for (size_t at = 20; at + 4 <= m.size();) {
            const auto id = static_cast<uint8_t>(m[at]);
            const bool little = (static_cast<uint8_t>(m[at + 1]) & 0x1u) != 0;
            const auto b0 = static_cast<uint8_t>(m[at + 2]), b1 = static_cast<uint8_t>(m[at + 3]);
            const size_t length = little ? (b0 | b1 << 8) : (b0 << 8 | b1);
            const size_t body = at + 4;
            if (body + length > m.size()) {
                break;
            }
            if (id == 0x0e && length >= 12) {
                writeBe32(m, body, writer.hostId);
                writeBe32(m, body + 4, writer.appId);
                writeBe32(m, body + 8, writer.instanceId);
            } else if ((id == 0x06 || id == 0x12) && length >= 8 &&
                       readBe32(m, body) == reader.objectId &&
                       readBe32(m, body + 4) == kPeerWriter) {
                writeBe32(m, body + 4, writer.objectId);
                acks = true;
            }
            if (length == 0) {
                break;
            }
            at = body + length;
        }
        if (acks) {
            out.push_back(m);
        }
    }
    return out;
}

class WriterProbeReplay : public pwtest::UdpEnableFixture {
  protected:
    void SetUp() override {
        // The reader's announced ports are fixed (and its multicast one is
        // every domain 0 participant's): a namespace of the case's own, so
        // that no other test's participant or socket meets them. The
        // transport and sockets made below live there.
        outerNetwork_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const bool isolated = outerNetwork_ >= 0 && pavo::test::enterPrivateNetwork();
        UdpEnableFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        if (!isolated) {
            GTEST_SKIP() << "no network namespace of the case's own";
        }
        if (!pavo::test::haveTshark()) {
            GTEST_SKIP() << "tshark not installed";
        }
        for (const pstest::Announced &a : pstest::decodeAnnounced(kCapture)) {
            if (a.guid.objectId == kPeerReader) {
                reader_ = a;
            }
        }
        ASSERT_EQ(reader_.guid.objectId, kPeerReader);
        defaults_ = decodeDefaultLocators(reader_.guid);
        ASSERT_TRUE(defaults_.found);
        representations_ = decodeRepresentations(kPeerReader);
        ASSERT_EQ(representations_, (std::vector<int16_t>{0, 2}));
        // The link holds the remote records' area while the reliable
        // service enters the participant's: between the service's and the
        // participant's.
        serviceProperty_.remoteEndpointRecordEA = env_.area(19, "remote endpoint records");
        // Room for the partition rows' names.
        property_.maxPartitionCumulativeCharacters = 256;
        ASSERT_NO_FATAL_FAILURE(start(reader_.topic.c_str(), reader_.type.c_str()));
        ASSERT_TRUE(insertRemoteParticipant(reader_.guid));
        g_srAsserts = &srAsserts_;
        g_srAssert = service_->reliableWriterService->assertRemoteReader;
        service_->reliableWriterService->assertRemoteReader = recordingSrAssert;
    }
    void TearDown() override {
        if (service_ != nullptr && g_srAssert != nullptr) {
            service_->reliableWriterService->assertRemoteReader = g_srAssert;
        }
        g_srAssert = nullptr;
        g_srAsserts = nullptr;
        if (peer_ >= 0) {
            close(peer_);
        }
        UdpEnableFixture::TearDown();
        if (outerNetwork_ >= 0) {
            EXPECT_EQ(setns(outerNetwork_, CLONE_NEWNET), 0) << "back to the test namespace";
            close(outerNetwork_);
        }
    }
    // Our reliable transient-local XCDR writer of the probe's topic.
    PRESLocalEndpoint *probeWriter(void (*edit)(PRESPsSrWriterProperty &) = nullptr) {
        PRESPsSrWriterProperty p = property(true);
        p.durability.kind = 1;
        p.dataRepresentation.length = 1;
        p.dataRepresentation.ids[0] = 0;
        type_.sampleMaxSize = 64;
        type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
        if (edit != nullptr) {
            edit(p);
        }
        PRESLocalEndpoint *w = create(publisher(), kWriterOid, p);
        if (w != nullptr && enable(w) != 1) {
            ADD_FAILURE() << "enable";
            return nullptr;
        }
        return w;
    }
    // The remote reader data the decode gives, in the test's buffers.
    PRESPsRemoteReaderData readerData() {
        topicText_.assign(reader_.topic.begin(), reader_.topic.end());
        typeText_.assign(reader_.type.begin(), reader_.type.end());
        topicText_.resize(256);
        typeText_.resize(256);
        PRESPsRemoteReaderData data{};
        pstest::fillAnnounced(reader_, topicText_.data(), typeText_.data(), data.parameter);
        data.parameter.unicastLocator = {0, {}};
        data.parameter.unicastLocator.policy.count = 1;
        data.parameter.unicastLocator.policy.locators[0] = defaults_.unicast;
        data.parameter.multicastLocator.count = 1;
        data.parameter.multicastLocator.locators[0] = defaults_.multicast;
        PRESDataRepresentationQosPolicy &r = data.parameter.dataRepresentationQosPolicy;
        r.maximum = 4;
        r.length = static_cast<int32_t>(representations_.size());
        for (size_t i = 0; i < representations_.size(); ++i) {
            r.ids[i] = representations_[i];
        }
        data.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        data.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        data.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
        data.parameter.vendorId = reader_.vendorId;
        return data;
    }
    int assertReader(const PRESPsRemoteReaderData &data) {
        int reason = 0;
        const int ok = PRESPsService_assertRemoteEndpoint(&service_->parent, &reason, &reader_.guid,
                                                          &data, worker_);
        fire();
        return ok;
    }
    // The writer's match records, and the states they are in.
    std::vector<int32_t> matchStates() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0],
                                                    "pres writer matching remote reader", worker_);
        std::vector<int32_t> out;
        if (!cursor.startedAndLocked()) {
            return out;
        }
        REDACursor_gotoTopFnc(cursor.get());
        while (REDACursor_gotoNextFnc(cursor.get())) {
            const auto *key =
                static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(cursor.get()));
            const auto *rw = static_cast<const PRESPsServiceMatchingRW *>(
                REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
            if (rw != nullptr && key->localObjectId == kWriterOid) {
                out.push_back(rw->state);
            }
            if (rw != nullptr) {
                REDACursor_finishReadWriteArea(cursor.get());
            }
        }
        return out;
    }
    // A socket at the reader's default unicast address.
    void bindPeer() {
        peer_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(peer_, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(defaults_.unicast.port));
        ASSERT_EQ(bind(peer_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0)
            << "port " << defaults_.unicast.port << ": " << errno;
    }
    void step() {
        clock_.advance(MOXNtpTime{0, 0x0CCCCCCDu}); // 50 ms
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    void collect() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drain(peer_, got_);
    }
    // tshark's decode of what reached the reader's address: per frame the
    // submessage ids, and the reader and writer ids of those that carry
    // them.
    struct Sent {
        std::vector<uint32_t> submessages, readers, writers;
        std::vector<uint64_t> dataNumbers;
    };
    Sent decodeSent() {
        for (auto &d : got_) {
            d.destinationPort = static_cast<uint16_t>(defaults_.unicast.port);
        }
        const std::string pcap =
            ::testing::TempDir() + "psWriterProbeReplay." + std::to_string(getpid()) + ".pcap";
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, got_));
        const auto values = [&pcap](const std::string &filter, const char *field) {
            std::istringstream in(pavo::test::tsharkText(
                pcap, {.filter = filter, .fields = {field}, .aggregator = " ", .occurrence = 'a'}));
            std::vector<uint64_t> out;
            for (std::string v; in >> v;) {
                out.push_back(std::stoull(v, nullptr, 0));
            }
            return out;
        };
        Sent s;
        for (uint64_t v : values("rtps", "rtps.sm.id")) {
            s.submessages.push_back(static_cast<uint32_t>(v));
        }
        for (uint64_t v : values("rtps", "rtps.sm.rdEntityId")) {
            s.readers.push_back(static_cast<uint32_t>(v));
        }
        for (uint64_t v : values("rtps", "rtps.sm.wrEntityId")) {
            s.writers.push_back(static_cast<uint32_t>(v));
        }
        s.dataNumbers = values("rtps.sm.id == 0x15", "rtps.sm.seqNumber");
        std::remove(pcap.c_str());
        return s;
    }

    pstest::Announced reader_;
    DefaultLocators defaults_;
    std::vector<int16_t> representations_;
    std::vector<char> topicText_, typeText_;
    std::vector<SrAssert> srAsserts_;
    int peer_ = -1;
    int outerNetwork_ = -1;
    std::vector<pavo::test::PcapDatagram> got_;
};

TEST_F(WriterProbeReplay, TheDecodedReaderIsLinkedAndServedWithTheCapturesAcknowledgements) {
    ASSERT_EQ(reader_.reliability, 2);
    ASSERT_EQ(reader_.durability, 1);
    ASSERT_NO_FATAL_FAILURE(bindPeer());
    PRESLocalEndpoint *w = probeWriter();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(assertReader(readerData()), 1);

    EXPECT_EQ(matchStates(), (std::vector<int32_t>{PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE}));
    EXPECT_EQ(rw(w)->status.publicationMatched.currentCount, 1);
    EXPECT_EQ(rw(w)->status.publicationMatched.totalCount, 1);
    ASSERT_EQ(srAsserts_.size(), 1u);
    const SrAssert &a = srAsserts_.front();
    const REDAWeakReference &session0 = rw(w)->writePath.commendWriters[0].reliable;
    EXPECT_EQ(REDAWeakReference_compare(&a.writer, &session0), 0) << "session writer 0";
    EXPECT_EQ(std::memcmp(&a.reader, &reader_.guid, sizeof a.reader), 0);
    ASSERT_EQ(a.unicast.size(), 1u);
    EXPECT_TRUE(probeReplaySameLocator(a.unicast[0], probeReplayUdpLocator(0x7F000001u, 54965)));
    ASSERT_EQ(a.multicast.size(), 1u);
    EXPECT_TRUE(probeReplaySameLocator(a.multicast[0], probeReplayUdpLocator(0xEFFF0001u, 7401)));

    int reason = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(write(w, 1 + i, &reason), 1) << reason;
    }
    // The acknowledgements come after both samples have reached the reader
    // (bounded, so a slow machine only waits longer).
    for (int round = 0; round < 50 && decodeSent().dataNumbers.size() < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            ASSERT_NO_FATAL_FAILURE(step());
        }
        collect();
    }
    const int32_t unacknowledged = rw(w)->status.reliableCache.unacknowledgedSampleCount;
    const MIGRtpsGuid ours{guid_.hostId, guid_.appId, guid_.instanceId, kWriterOid};
    const std::vector<std::string> acks = readdressedAcks(reader_.guid, ours);
    ASSERT_EQ(acks.size(), 4u) << "the peer's ACKNACKs (one with a NACK_FRAG)";
    for (const std::string &m : acks) {
        pstest::parseDatagram(service_, m.data(), m.size(), 1, worker_);
        for (int i = 0; i < 4; ++i) {
            ASSERT_NO_FATAL_FAILURE(step());
        }
        collect();
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_NO_FATAL_FAILURE(step());
    }
    collect();

    EXPECT_EQ(unacknowledged, 2);
    EXPECT_EQ(rw(w)->status.reliableCache.unacknowledgedSampleCount, 0)
        << "the peer's acknowledgements, past what was written, cover both samples";
    const Sent sent = decodeSent();
    ASSERT_FALSE(got_.empty());
    std::vector<uint64_t> numbers = sent.dataNumbers;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2})) << "no DATA but the samples written";
    EXPECT_NE(std::find(sent.submessages.begin(), sent.submessages.end(), 0x15u),
              sent.submessages.end());
    EXPECT_NE(std::find(sent.submessages.begin(), sent.submessages.end(), 0x07u),
              sent.submessages.end());
    ASSERT_FALSE(sent.writers.empty());
    for (uint32_t id : sent.writers) {
        EXPECT_EQ(id, kWriterOid);
    }
    for (uint32_t id : sent.readers) {
        EXPECT_TRUE(id == kPeerReader || id == 0) << std::hex << id;
    }
    EXPECT_EQ(rw(w)->status.publicationMatched.currentCount, 1);
}

// The same decode with one thing changed on either side.
struct Mismatch {
    const char *name;
    void (*writer)(PRESPsSrWriterProperty &);
    void (*reader)(PRESPsRemoteReaderData &);
    int32_t incompatible; // 0: not matched, no QoS refusal
    int32_t policy;
};

char g_elsewhere[] = "elsewhere";
char g_otherType[256] = "Probe::Other";

class WriterProbeMismatch : public WriterProbeReplay,
                            public ::testing::WithParamInterface<Mismatch> {};

TEST_P(WriterProbeMismatch, GivesTheOutcomeAndPolicy) {
    const Mismatch &row = GetParam();
    PRESLocalEndpoint *w = probeWriter(row.writer);
    ASSERT_NE(w, nullptr);
    PRESPsRemoteReaderData data = readerData();
    if (row.reader != nullptr) {
        row.reader(data);
    }
    ASSERT_EQ(assertReader(data), 1);
    const PRESOfferedIncompatibleQosStatus &s = rw(w)->status.offeredIncompatibleQos;
    EXPECT_EQ(rw(w)->status.publicationMatched.currentCount, 0);
    EXPECT_EQ(rw(w)->status.publicationMatched.totalCount, 0);
    EXPECT_TRUE(srAsserts_.empty());
    EXPECT_EQ(s.totalCount, row.incompatible);
    if (row.incompatible != 0) {
        EXPECT_EQ(s.lastPolicyId, row.policy);
        EXPECT_EQ(matchStates(),
                  (std::vector<int32_t>{PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriterProbeMismatch,
    ::testing::Values(
        Mismatch{"BestEffortWriter", [](PRESPsSrWriterProperty &p) { p.reliability.kind = 1; },
                 nullptr, 1, 11},
        Mismatch{"VolatileWriter", [](PRESPsSrWriterProperty &p) { p.durability.kind = 0; },
                 nullptr, 1, 2},
        Mismatch{"AnotherPartition", nullptr,
                 [](PRESPsRemoteReaderData &d) {
                     d.parameter.partitionQosPolicy = {sizeof(g_elsewhere), sizeof(g_elsewhere),
                                                       g_elsewhere};
                 },
                 0, 0},
        Mismatch{"Xcdr2OnlyReader", nullptr,
                 [](PRESPsRemoteReaderData &d) {
                     d.parameter.dataRepresentationQosPolicy.length = 1;
                     d.parameter.dataRepresentationQosPolicy.ids[0] = 2;
                 },
                 1, 32},
        Mismatch{"AnotherTypeName", nullptr,
                 [](PRESPsRemoteReaderData &d) { d.parameter.typeName = g_otherType; }, 0, 0}),
    [](const ::testing::TestParamInfo<Mismatch> &i) { return std::string(i.param.name); });

} // namespace
