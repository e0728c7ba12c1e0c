// A keyed reader enabled through the service receives Cyclone DDS's ddsperf
// KS samples (tests/data/pres/ks_plain.pcap) on its UDPv4 port of 127.0.0.1,
// from a remote writer the test asserts with MANUAL_BY_TOPIC liveliness and a
// one-second lease. While the samples arrive the writer's liveliness is
// refreshed by them and the match stays ALIVE across the reader liveliness
// checks; with the replay paused and the mock clock past the lease the match
// goes NOT_ALIVE, reported once with the capture's writer GUID; when the
// replay resumes it comes back ALIVE, and the samples taken carry the
// sequence numbers tshark decoded (tests/data/pres/ks_user_data.tsv). Needs
// the test namespace's loopback.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "event/event_passiveGenerator.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_remoteParticipant.h"
#include "psReaderReplayFixture.h"
#include "support/pcap.h"
#include "support/recordingService.h"

namespace {

using pstest::ks::KsSample;

// The liveliness-changed reports of the service's listener.
struct ReaderLivelinessReplayReport {
    int32_t aliveCount;
    int32_t notAliveCount;
    std::string publication;
};
std::vector<ReaderLivelinessReplayReport> gReports;

void onLivelinessChanged(void *, PRESLocalEndpoint *, const void *status, REDAWorker *) {
    const auto *s = static_cast<const PRESLivelinessChangedStatus *>(status);
    gReports.push_back(ReaderLivelinessReplayReport{
        s->aliveCount, s->notAliveCount, pstest::hex(s->lastPublicationHandle.keyHash, 16)});
}

std::string guidHex(const MIGRtpsGuid &g) {
    std::string out;
    for (uint32_t word : {g.hostId, g.appId, g.instanceId, g.objectId}) {
        const unsigned char be[4] = {
            static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
            static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
        out += pstest::hex(be, 4);
    }
    return out;
}

class PeerLivelinessReplay : public pstest::ReaderReplayFixture {
  protected:
    void TearDown() override {
        if (service_ != nullptr) {
            service_->serviceListener = nullptr;
            service_->serviceListenerMask = 0;
        }
        gReports.clear();
        pstest::ReaderReplayFixture::TearDown();
    }

    // The capture's participant, known to ours with a long lease (its own
    // loss is not what is judged here).
    void knowParticipant(const MIGRtpsGuid &writer) {
        PRESParticipantParameter p{};
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0110;
        p.leaseDuration = {1000, 0};
        p.builtinEndpointMask = 0;
        char partitions[8] = {};
        p.partitionQosPolicy = {sizeof(partitions), 0, partitions};
        const MIGRtpsGuid guid{writer.hostId, writer.appId, writer.instanceId, 0x1C1};
        // Told to a recording stand-in of the service: its built-in endpoints
        // are discovery's, and the participant's area ranks above the
        // service's here.
        PRESService *service = PRESParticipant_getService(participant_);
        pavo::test::RecordingService standIn;
        ASSERT_EQ(PRESParticipant_setService(participant_, standIn.record(), worker_), 1);
        int reason = 0;
        const int asserted =
            PRESParticipant_assertRemoteParticipant(participant_, &reason, &guid, &p, worker_);
        ASSERT_EQ(PRESParticipant_setService(participant_, service, worker_), 1);
        ASSERT_EQ(asserted, 1) << reason;
    }

    void fire() {
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    // Each message half a second after the one before, the due events fired
    // before each.
    void replay(const std::vector<const std::string *> &messages) {
        for (const std::string *m : messages) {
            clock_.advanceMilliseconds(500);
            fire();
            deliver(*m);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
};

TEST_F(PeerLivelinessReplay, APausedPeerGoesNotAliveOnceAndComesBackWithItsSamples) {
    std::ifstream in(std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_user_data.tsv");
    ASSERT_TRUE(in.good());
    std::vector<uint32_t> expected;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string capture, sn;
        fields >> capture >> sn;
        if (capture == "ks_plain") {
            expected.push_back(static_cast<uint32_t>(std::stoul(sn)));
        }
    }
    ASSERT_EQ(expected.size(), 9u);
    const std::vector<pavo::test::PcapDatagram> datagrams =
        pavo::test::readPcapUdp(std::string(PAVO_TEST_DATA_DIR) + "/pres/ks_plain.pcap");
    std::vector<const std::string *> userData;
    MIGRtpsGuid peer{};
    for (const pavo::test::PcapDatagram &d : datagrams) {
        MIGRtpsGuid writer{};
        if (pstest::carriesUserData(d.payload, &writer)) {
            peer = writer;
            userData.push_back(&d.payload);
        }
    }
    ASSERT_EQ(userData.size(), expected.size());

    // The reader checks its writers every two seconds (its requested lease).
    enableReader(MOXNtpTime{2, 0});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NO_FATAL_FAILURE(knowParticipant(peer));
    // The capture's writer: MANUAL_BY_TOPIC with a one-second lease.
    const REDAWeakReference writer = livelyWriter(peer, 2, MOXNtpTime{1, 0});
    writerGuid_ = peer;
    const Match m = match(reader_, writer);
    ASSERT_NE(m.rw, nullptr);
    m.rw->linkedServices = PRES_PS_SERVICE_LINKED_BEST_EFFORT;
    PRESPsServiceListener listener{};
    listener.reader.onLivelinessChanged = &onLivelinessChanged;
    service_->serviceListener = &listener;
    service_->serviceListenerMask = PRES_STATUS_LIVELINESS_CHANGED;
    PRESPsService_changeReaderLivelinessStatus(service_, area(reader_), &peer,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
    COMMENDReaderService *s = service_->bestEffortReaderService;
    ASSERT_EQ(
        s->assertRemoteWriter(s, kReaderOid, &peer, m.argument.get(), nullptr, nullptr, worker_),
        1);
    ASSERT_EQ(gReports.size(), 1u);
    gReports.clear();

    // Six samples over three seconds: the check at two seconds finds the
    // writer alive by the samples alone.
    const MOXNtpTime enabled = clock_.now();
    const std::vector<const std::string *> first(userData.begin(), userData.begin() + 6);
    const std::vector<const std::string *> rest(userData.begin() + 6, userData.end());
    replay(first);
    ASSERT_GE(clock_.now().sec, enabled.sec + 2); // past the first check
    EXPECT_EQ(m.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    EXPECT_TRUE(gReports.empty());

    // Paused past the lease: NOT_ALIVE, told once, with the capture's writer.
    for (int i = 0; i < 3; ++i) {
        clock_.advanceMilliseconds(1000);
        fire();
    }
    EXPECT_EQ(m.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].aliveCount, 0);
    EXPECT_EQ(gReports[0].notAliveCount, 1);
    EXPECT_EQ(gReports[0].publication, guidHex(peer));
    clock_.advanceMilliseconds(2000);
    fire();
    EXPECT_EQ(gReports.size(), 1u);

    // Resumed: ALIVE again, told once more.
    gReports.clear();
    replay(rest);
    EXPECT_EQ(m.rw->state, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].aliveCount, 1);
    EXPECT_EQ(gReports[0].notAliveCount, 0);
    EXPECT_EQ(gReports[0].publication, guidHex(peer));

    std::vector<uint32_t> taken;
    for (;;) {
        int32_t found = -1;
        KsSample sample{};
        PRESSampleInfo info{};
        ASSERT_EQ(PRESPsReader_takeNextSample(handle(reader_), &found, &sample, &info, worker_), 1);
        if (found == 0) {
            break;
        }
        if (info.validData == 0) {
            continue; // an instance left without writers while the peer was paused
        }
        EXPECT_EQ(pstest::hex(info.publicationHandle.keyHash, 16), guidHex(peer));
        taken.push_back(info.publicationSequenceNumber.low);
        ASSERT_LE(taken.size(), expected.size());
    }
    std::sort(taken.begin(), taken.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(taken, expected);
}

} // namespace
