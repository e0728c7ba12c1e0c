// A keyed reader created and enabled through the service, on a real UDPv4
// entry port of 127.0.0.1, and what it takes to replay a peer's captured
// datagrams to it: each is sent to the reader's port as it was captured and
// the participant's passive facade receives it. Needs the test namespace's
// loopback.
#ifndef tests_pres_psService_psReaderReplayFixture_h
#define tests_pres_psService_psReaderReplayFixture_h
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "commend/commend_passiveFacade.h"
#include "commend/commend_service.h"
#include "ksTypeOperations.h"
#include "netio/netio_configurator.h"
#include "pres/pres_participantType.h"
#include "pres/pres_topic.h"
#include "psReaderMatchFixture.h"
#include "support/hex.h"
#include "support/typePluginDoubles.h"
#include "transport/transport_udpv4.h"

namespace pstest {

using pavo::test::hex;

// Whether an RTPS message carries a DATA of a user writer with a key, and
// then the writer's GUID.
inline bool carriesUserData(const std::string &m, MIGRtpsGuid *writer) {
    if (m.size() < 20 || m.compare(0, 4, "RTPS") != 0) {
        return false;
    }
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const auto id = static_cast<unsigned char>(m[at]);
        const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
        const size_t length = little ? static_cast<unsigned char>(m[at + 2]) |
                                           (static_cast<unsigned char>(m[at + 3]) << 8)
                                     : (static_cast<unsigned char>(m[at + 2]) << 8) |
                                           static_cast<unsigned char>(m[at + 3]);
        // DATA: extra flags, octets to inline QoS, reader id, writer id.
        if (id == 0x15 && at + 4 + 12 <= m.size() &&
            static_cast<unsigned char>(m[at + 15]) == 0x02) {
            auto be32 = [&m](size_t p) {
                return (static_cast<uint32_t>(static_cast<unsigned char>(m[p])) << 24) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(m[p + 1])) << 16) |
                       (static_cast<uint32_t>(static_cast<unsigned char>(m[p + 2])) << 8) |
                       static_cast<uint32_t>(static_cast<unsigned char>(m[p + 3]));
            };
            *writer = MIGRtpsGuid{be32(8), be32(12), be32(16), be32(at + 12)};
            return true;
        }
        if (length == 0) {
            return false;
        }
        at += 4 + length;
    }
    return false;
}

class ReaderReplayFixture : public PsReaderMatchFixture {
  protected:
    // The reader services lock their tables in the service's area and then
    // the interpreter's in the participant's, as a participant orders them.
    ReaderReplayFixture() { serviceArea_ = env_.area(19, "service"); }

    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_ping = 0;
        udp_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(udp_, nullptr);
        MOXNetioAliasList aliases{};
        std::strcpy(aliases.value, "udpv4");
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        const PAVO_Transport_Address_t network{};
        ASSERT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, udp_,
                                                                &aliases, &network, worker_));
        ASSERT_TRUE(
            MOXNetioConfigurator_addEntryportRoute(configurator_, nullptr, &handle, worker_));
        sock_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sock_, 0);
        // A free port for the reader: the one the system hands out.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(probe, 0);
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&at), &length), 0);
        close(probe);
        port_ = ntohs(at.sin_port);
    }
    void TearDown() override {
        if (reader_ != nullptr) {
            int reason = 0;
            EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                         reader_, worker_),
                      1);
        }
        if (topic_ != nullptr) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
        }
        if (sock_ >= 0) {
            close(sock_);
        }
        PsReaderMatchFixture::TearDown();
        if (udp_ != nullptr) {
            udp_->delete_cEA(udp_, nullptr);
        }
    }

    // The service and its subscriber enabled, the KS type and topic, and
    // the keyed reader on the entry port, enabled (with that requested
    // liveliness lease).
    void enableReader(const MOXNtpTime &lease = MOX_NTP_TIME_INFINITE) {
        int reason = 0;
        ASSERT_EQ(slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, subscriber_, worker_), 1);
        type_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, "KeyedSeq",
                              {corpus_.member("seq", &MOXCdr_g_tc_ulong),
                               corpus_.member("keyval", &MOXCdr_g_tc_long)}));
        pstest::ks::install(type_->plugin);
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin, "KeyedSeq",
                                               type_->registrationData(), worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, "KS", "KeyedSeq", 0x0A,
                                             nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);

        PRESPsSrAnnouncementReaderProperty property{};
        PRESPsSrReaderProperty &p = property.parent;
        PRESPsSrReaderProperty_initialize(&p);
        p.ownMatch = 0;
        p.history = {0, 32};
        p.liveliness.leaseDuration = lease;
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
            static_cast<int32_t>(kReaderOid), &property, nullptr, 0, 0, worker_));
        ASSERT_NE(reader_, nullptr) << reason;
        ASSERT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, reader_, worker_),
                  1)
            << reason;
    }

    // Sends one captured message to the reader's port and lets the
    // participant receive it.
    void deliver(const std::string &message) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port_));
        ASSERT_EQ(sendto(sock_, message.data(), message.size(), 0,
                         reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(message.size()));
        const REDABuffer buffer{static_cast<int32_t>(receiveBuffer_.size()), receiveBuffer_.data()};
        ASSERT_EQ(COMMENDPassiveFacade_processMessage(
                      static_cast<COMMENDPassiveFacade *>(participant_->facade), &buffer, worker_),
                  1);
    }

    static constexpr uint32_t kReaderOid = 0x00000107;
    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> type_;
    PRESTopic *topic_ = nullptr;
    PRESLocalEndpoint *reader_ = nullptr;
    PAVO_Transport_Plugin *udp_ = nullptr;
    int sock_ = -1;
    uint32_t port_ = 0;
    std::vector<char> receiveBuffer_ = std::vector<char>(1 << 16);
};

} // namespace pstest

#endif
