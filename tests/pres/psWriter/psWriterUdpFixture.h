// Writers enabled by the service's own enable over a real UDPv4 transport,
// and remote readers that are plain sockets on 127.0.0.1: asserted
// directly in the reliable writer service, they receive and never
// acknowledge. Needs the test namespace's loopback.
#ifndef tests_pres_psWriter_psWriterUdpFixture_h
#define tests_pres_psWriter_psWriterUdpFixture_h
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commend/commend_beWriterService.h"
#include "commend/commend_srWriterService.h"
#include "event/event_passiveGenerator.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_psServiceLink.h"
#include "psWriterEnableFixture.h"
#include "reda/cursor.hpp"
#include "support/pcap.h"
#include "transport/transport_udpv4.h"

namespace pwtest {

// The object id the tests over UDP give their writer.
constexpr uint32_t kWriterOid = 0x102;

class UdpEnableFixture : public EnableFixture {
  protected:
    void SetUp() override {
        fakeTransport_ = false;
        EnableFixture::SetUp();
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_ping = 0;
        if (messageSizeMax_ > 0) {
            p.parent.message_size_max = messageSizeMax_;
        }
        p.transport_priority_mask = priorityMask_;
        udpPlugin_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(udpPlugin_, nullptr);
        MOXNetioAliasList aliases{};
        std::strcpy(aliases.value, "udpv4");
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        const PAVO_Transport_Address_t network{};
        ASSERT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, udpPlugin_,
                                                                &aliases, &network, worker_));
        ASSERT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle,
                                                             nullptr, worker_));
        ASSERT_NO_FATAL_FAILURE(bindLoopback(sock_, port_));
    }
    // A UDP socket bound to 127.0.0.1 at a port of the system's choice.
    static void bindLoopback(int &sock, uint32_t &port) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&at), &length), 0);
        port = ntohs(at.sin_port);
    }
    void TearDown() override {
        if (sock_ >= 0) {
            close(sock_);
        }
        EnableFixture::TearDown();
        if (udpPlugin_ != nullptr) {
            udpPlugin_->delete_cEA(udpPlugin_, nullptr);
        }
    }
    // What has arrived at sock, as datagrams from 7411 to 7410.
    static void drain(int sock, std::vector<pavo::test::PcapDatagram> &got) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            pavo::test::PcapDatagram d;
            d.seconds = 1700000000;
            d.sourcePort = 7411;
            d.destinationPort = 7410;
            d.payload.assign(buffer, static_cast<size_t>(n));
            got.push_back(d);
        }
    }
    static MIGRtpsGuid readerGuid(uint32_t oid) {
        return MIGRtpsGuid{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, oid};
    }
    // A UDPv4 locator of 127.0.0.1:port.
    static MOXNetioLocator loopbackAt(uint32_t port) {
        MOXNetioLocator to;
        MOXNetioLocator_initialize(&to);
        to.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        to.address.network_ordered_value[12] = 127;
        to.address.network_ordered_value[15] = 1;
        to.port = port;
        return to;
    }
    // A reader's property with one unicast locator at 127.0.0.1:port.
    static COMMENDRemoteReaderProperty readerAt(uint32_t port) {
        COMMENDRemoteReaderProperty reader;
        std::memset(&reader, 0, sizeof reader);
        MOXNetioLocator to = loopbackAt(port);
        to.encapsulationCount = 1;
        to.encapsulations[0] = 1; // CDR little-endian
        reader.unicastLocators[0] = to;
        reader.unicastLocatorCount = 1;
        reader.filterIndex = 0x7FFFFFFF;
        reader.durabilityClass = 2;
        return reader;
    }
    // A remote reader of one session writer in the best-effort service, at
    // 127.0.0.1:port.
    void assertBestEffortReader(const REDAWeakReference &sessionWriter, uint32_t readerOid,
                                uint32_t port) {
        COMMENDBeWriterServiceRemoteReaderProperty reader{};
        reader.parent = readerAt(port);
        const MIGRtpsGuid guid = readerGuid(readerOid);
        ASSERT_EQ(COMMENDBeWriterService_assertRemoteReader(service_->bestEffortWriterService,
                                                            nullptr, &sessionWriter, &guid, nullptr,
                                                            &reader, worker_),
                  1);
    }
    // A remote reader of one session writer in the reliable service, at the
    // socket (or at 127.0.0.1:port).
    void assertReader(const REDAWeakReference &sessionWriter, uint32_t readerOid,
                      uint32_t port = 0) {
        COMMENDRemoteReaderProperty reader = readerAt(port != 0 ? port : port_);
        const MIGRtpsGuid guid = readerGuid(readerOid);
        const unsigned char session[COMMEND_LISTENER_COOKIE_SIZE] = {};
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(
                      reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                      &record, &existed, &sessionWriter, nullptr, &guid, nullptr, 0, session,
                      &reader, worker_),
                  1);
    }

    // A known remote participant of that prefix, as discovery leaves it.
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

    // What discovery would give for a remote reader of topic and type
    // (reliability kind 1 best effort, 2 reliable) at the socket, as the
    // service's own remote-endpoint assertion takes it. The caller keeps the
    // names alive.
    PRESPsRemoteReaderData remoteReaderData(char *topic, char *type, int reliabilityKind) const {
        PRESPsRemoteReaderData d{};
        d.parameter.topic = topic;
        d.parameter.typeName = type;
        d.parameter.reliabilityQosPolicy.kind = reliabilityKind;
        d.parameter.dataRepresentationQosPolicy.maximum = 4;
        d.parameter.unicastLocator.policy.count = 1;
        d.parameter.unicastLocator.policy.locators[0] = loopbackAt(port_);
        d.parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d.parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        d.parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
        d.parameter.vendorId = 0x0101;
        d.parameter.productVersion = {7, 3, 1, 0};
        return d;
    }
    // The remote reader's record reference, through worker's cursor;
    // invalid when there is none.
    REDAWeakReference remoteReaderReference(const MIGRtpsGuid &guid, REDAWorker *worker) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.remoteReader[0],
                                                    "pres psRemoteReader", worker);
        const PRESPsServiceRemoteEndpointKey key{guid};
        REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
        if (!cursor || !cursor.lock() || !cursor.gotoKey(&key) || !cursor.weakReference(&out)) {
            return REDA_WEAK_REFERENCE_INVALID;
        }
        return out;
    }
    // The service's events that are due, run on worker.
    bool fireWith(REDAWorker *worker) {
        return MOXEventPassiveGenerator_fire(
                   reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
                   worker) != 0;
    }

    // A remote reader joining on worker as discovery and the link make it
    // join: its record asserted, linked with the local writers and the
    // events that follow run; and, when it leaves again, removed with its
    // events. The count of the steps that failed.
    int joinRemoteReader(const MIGRtpsGuid &g, const PRESPsRemoteReaderData &data, bool leaves,
                         REDAWorker *worker) {
        int why = 0;
        if (PRESPsService_assertRemoteEndpoint(&service_->parent, &why, &g, &data, worker) != 1) {
            return 1;
        }
        int failures = 0;
        const REDAWeakReference r = remoteReaderReference(g, worker);
        if (!pavo::reda::isSet(r) ||
            PRESPsService_linkRemoteReaderToLocalWriters(service_, &r, worker) != 1 ||
            !fireWith(worker)) {
            ++failures;
        }
        if (leaves &&
            (PRESPsService_removeRemoteEndpoint(&service_->parent, &why, &g, worker) != 1 ||
             !fireWith(worker))) {
            ++failures;
        }
        return failures;
    }

    // Set before SetUp: the transport's largest message (0 keeps its own).
    int32_t messageSizeMax_ = 0;
    // The transport's priority mask (0: priorities are not mapped).
    uint32_t priorityMask_ = 0;
    PAVO_Transport_Plugin *udpPlugin_ = nullptr;
    int sock_ = -1;
    uint32_t port_ = 0;
};

// Two remote readers' sockets: the fixture's and a second one.
class TwoSocketFixture : public UdpEnableFixture {
  protected:
    void SetUp() override {
        UdpEnableFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(bindLoopback(second_, secondPort_));
    }
    void TearDown() override {
        if (second_ >= 0) {
            close(second_);
        }
        UdpEnableFixture::TearDown();
    }
    // Keeps what arrived at each socket, with the socket's port as its
    // destination.
    void collect() {
        for (const auto &[sock, port] :
             {std::pair{sock_, port_}, std::pair{second_, secondPort_}}) {
            std::vector<pavo::test::PcapDatagram> got;
            drain(sock, got);
            for (pavo::test::PcapDatagram &d : got) {
                d.destinationPort = static_cast<uint16_t>(port);
                got_.push_back(d);
            }
        }
    }
    // The sequence numbers (keys) of a decode's DATA for one port.
    template <class Map> static std::set<std::string> sns(const Map &data) {
        std::set<std::string> out;
        for (const auto &[sn, d] : data) {
            out.insert(sn);
        }
        return out;
    }

    int second_ = -1;
    uint32_t secondPort_ = 0;
    std::vector<pavo::test::PcapDatagram> got_;
};

} // namespace pwtest

#endif
