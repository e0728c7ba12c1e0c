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
#include <vector>

#include "commend/commend_beWriterService.h"
#include "commend/commend_srWriterService.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantTables.h"
#include "psWriterEnableFixture.h"
#include "support/pcap.h"
#include "transport/transport_udpv4.h"

namespace pwtest {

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
        sock_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sock_, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(getsockname(sock_, reinterpret_cast<sockaddr *>(&at), &length), 0);
        port_ = ntohs(at.sin_port);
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
    // A reader's property with one unicast locator at 127.0.0.1:port.
    static COMMENDRemoteReaderProperty readerAt(uint32_t port) {
        COMMENDRemoteReaderProperty reader;
        std::memset(&reader, 0, sizeof reader);
        MOXNetioLocator to;
        MOXNetioLocator_initialize(&to);
        to.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        to.address.network_ordered_value[12] = 127;
        to.address.network_ordered_value[15] = 1;
        to.port = port;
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

    // Set before SetUp: the transport's largest message (0 keeps its own).
    int32_t messageSizeMax_ = 0;
    PAVO_Transport_Plugin *udpPlugin_ = nullptr;
    int sock_ = -1;
    uint32_t port_ = 0;
};

} // namespace pwtest

#endif
