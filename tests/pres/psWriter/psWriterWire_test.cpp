// A keyed writer's samples on the wire: 40 samples over 4 instances through
// the write path and the real best-effort writer service over UDPv4, to a
// plain socket on 127.0.0.1. What arrives is decoded by tshark: every DATA
// carries the writer's entity id, the numbers 1 to 40 in order, the
// instance's key hash, and the payload the type serialized. Needs the
// loopback of the test's network namespace; skipped without tshark.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "commend/commend_beWriterService.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_srWriterService.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psWriterEnable.h"
#include "psService/PsServiceWriterMatchIndex.h"
#include "psWriterFixture.h"
#include "support/commandOutput.h"
#include "support/hex.h"
#include "support/pcap.h"
#include "support/tshark.h"
#include "transport/transport_udpv4.h"

namespace {

class PsWriterWire : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        pwtest::WriterFixture::SetUp();
        // The participant's facade sends through UDPv4.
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
        ASSERT_TRUE(MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle,
                                                             nullptr, worker_));
    }
    // A best-effort writer of a keyed type whose one remote reader is a
    // plain socket on 127.0.0.1: sock.
    void openWire(int &sock) {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&at), &length), 0);
        const uint32_t port = ntohs(at.sin_port);
        timeval timeout{2, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

        type_.keyKind = 2;
        type_.sampleMaxSize = 64;
        type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
        build(false, 1);
        bew_ = COMMENDBeWriterService_new(env_.database(), service_->facade, nullptr,
                                          env_.area(30, "bew"), worker_);
        ASSERT_NE(bew_, nullptr);
        std::memset(&property_, 0, sizeof property_);
        property_.livelinessLeaseDuration = MOX_NTP_TIME_INFINITE;
        for (MOXNetioLocator &l : property_.unicastLocators) {
            MOXNetioLocator_initialize(&l);
        }
        property_.jobGroupPriority = -1;
        property_.batching = in_.property.batch.enable;
        static const MOXEncapsulationInfo kCdr[1] = {{1, 0, 0, 0}};
        static const COMMENDTransportEncapsulationInfo kAnyTransport{nullptr, 1, {1}};
        property_.encapsulationCount = 1;
        property_.encapsulations = kCdr;
        property_.transportEncapsulationCount = 1;
        property_.transportEncapsulations = &kAnyTransport;
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
        REDAWeakReference bewWriter = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(bew_->createWriter(bew_, &bewWriter, kWriterOid, &listener_, nullptr, nullptr,
                                     cookie, &property_, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, env_.area(36, "bew writer"), worker_),
                  1);
        COMMENDBeWriterServiceRemoteReaderProperty reader;
        std::memset(&reader, 0, sizeof reader);
        MOXNetioLocator to;
        MOXNetioLocator_initialize(&to);
        to.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        to.address.network_ordered_value[12] = 127;
        to.address.network_ordered_value[15] = 1;
        to.port = port;
        reader.parent.unicastLocators[0] = to;
        reader.parent.unicastLocatorCount = 1;
        reader.parent.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        const MIGRtpsGuid readerGuid{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, 0x107u};
        ASSERT_EQ(bew_->assertRemoteReader(bew_, nullptr, &bewWriter, &readerGuid, nullptr, &reader,
                                           worker_),
                  1);
        service_->bestEffortWriterService = bew_;
        arrays_.commendWriters[0].bestEffort = bewWriter;
    }
    // The next count datagrams as a capture file tshark reads; the socket is
    // closed.
    std::string capture(int sock, int count, const char *name) {
        std::vector<pavo::test::PcapDatagram> got;
        char buffer[65536];
        for (int i = 0; i < count; ++i) {
            const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            pavo::test::PcapDatagram d;
            d.seconds = 1700000000u + static_cast<uint32_t>(i);
            d.sourcePort = 7411;
            d.destinationPort = 7410;
            d.payload.assign(buffer, static_cast<size_t>(n));
            got.push_back(d);
        }
        close(sock);
        EXPECT_EQ(got.size(), static_cast<size_t>(count));
        // The process id keeps runs beside each other (shards, other
        // checkouts) off each other's files.
        const std::string pcap = ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, got));
        return pcap;
    }

    void TearDown() override {
        if (bew_ != nullptr) {
            service_->bestEffortWriterService = nullptr;
            bew_->destroyWriter(bew_, kWriterOid, worker_);
            bew_->shutdown(bew_, worker_);
            bew_->deleteService(bew_, worker_);
        }
        pwtest::WriterFixture::TearDown();
        if (udp_ != nullptr) {
            udp_->delete_cEA(udp_, nullptr);
        }
    }

    PAVO_Transport_Plugin *udp_ = nullptr;
    COMMENDWriterService *bew_ = nullptr;
    COMMENDSrWriterServiceWriterProperty property_;
    COMMENDWriterSampleListener listener_{};
};

TEST_F(PsWriterWire, FortySamplesOverFourInstancesAsTsharkDecodesThem) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    int sock = -1;
    openWire(sock);
    ASSERT_FALSE(HasFailure());
    // 40 writes over the keys 1 to 4.
    for (uint32_t i = 0; i < 40; ++i) {
        int reason = 0;
        ASSERT_EQ(write(1 + i % 4, &reason), 1) << i;
    }
    const std::string pcap = capture(sock, 40, "psWriterWire.pcap");
    ASSERT_FALSE(HasFailure());
    const std::string fields = pavo::test::tsharkText(
        pcap,
        {.fields = {"rtps.sm.id", "rtps.sm.wrEntityId", "rtps.sm.seqNumber", "rtps.issueData"},
         .separator = " "});
    std::istringstream lines(fields);
    std::string ids, entity, payload;
    uint64_t sn = 0;
    int count = 0;
    char wantEntity[16];
    std::snprintf(wantEntity, sizeof wantEntity, "0x%08x", kWriterOid);
    while (lines >> ids >> entity >> sn >> payload) {
        EXPECT_EQ(ids, "0x09,0x15"); // INFO_TS, DATA
        ++count;
        EXPECT_EQ(entity, wantEntity) << count;
        EXPECT_EQ(sn, static_cast<uint64_t>(count));
        // What the type serializes after its encapsulation header (tshark
        // shows the header apart): the key word, the body.
        whd::Sample s{1 + static_cast<uint32_t>(count - 1) % 4};
        std::vector<unsigned char> expected(64);
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(expected.data()), 64);
        ASSERT_TRUE(type_.plugin.serialize(type_.endpointData(), &s, &stream, 1, 1, 1, nullptr));
        const auto size = static_cast<size_t>(stream.currentPosition - stream.buffer);
        const std::string hex = pavo::test::hex(expected.data() + 4, size - 4);
        EXPECT_EQ(payload, hex) << count;
    }
    EXPECT_EQ(count, 40) << fields;
    // The key hash of each DATA: the instance's, as tshark shows it.
    const std::string verbose = pavo::test::tsharkText(pcap, {.format = "-V"});
    size_t at2 = 0;
    int hashes = 0;
    while ((at2 = verbose.find("parameterId: PID_KEY_HASH", at2)) != std::string::npos) {
        ++hashes;
        ++at2;
    }
    EXPECT_EQ(hashes, 40) << verbose.substr(0, 4000);
    for (uint32_t key = 1; key <= 4; ++key) {
        char text[64];
        std::snprintf(text, sizeof text, "guid: %08x:00000000:00000000:00000000", key);
        EXPECT_NE(verbose.find(text), std::string::npos) << text << "\n" << verbose.substr(0, 3000);
    }
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

TEST_F(PsWriterWire, DisposedAndUnregisteredInstancesCarryTheirStatusAndKeyHash) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    int sock = -1;
    openWire(sock);
    ASSERT_FALSE(HasFailure());
    const auto lifecycle = [&](bool dispose, uint32_t key) {
        whd::Sample s{key};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int reason = 0;
        return dispose ? PRESPsWriter_disposeInternal(writer_, &reason, nullptr, nullptr, &s,
                                                      &params, worker_)
                       : PRESPsWriter_unregisterInstanceInternal(writer_, &reason, nullptr, &s,
                                                                 nullptr, &params, worker_);
    };
    int reason = 0;
    ASSERT_EQ(write(1, &reason), 1);   // 1
    ASSERT_EQ(write(2, &reason), 1);   // 2
    ASSERT_EQ(lifecycle(true, 1), 1);  // 3: disposed
    ASSERT_EQ(lifecycle(false, 2), 1); // 4: unregistered
    ASSERT_EQ(write(3, &reason), 1);   // 5
    rw()->autodisposeUnregisteredInstances = 1;
    ASSERT_EQ(lifecycle(false, 3), 1); // 6 disposed, 7 unregistered
    const std::string pcap = capture(sock, 7, "psWriterWireDispose.pcap");
    ASSERT_FALSE(HasFailure());
    const std::string fields = pavo::test::tsharkText(
        pcap, {.fields = {"rtps.sm.seqNumber", "rtps.param.status_info", "rtps.guid"},
               .separator = ",",
               .occurrence = 'f'});
    struct Want {
        const char *sn;
        const char *statusInfo; // empty: none
        uint32_t key;
    };
    const Want wants[] = {{"1", "", 1},           {"2", "", 2}, {"3", "0x00000001", 1},
                          {"4", "0x00000002", 2}, {"5", "", 3}, {"6", "0x00000001", 3},
                          {"7", "0x00000002", 3}};
    std::istringstream lines(fields);
    std::string line;
    size_t row = 0;
    while (std::getline(lines, line) && row < std::size(wants)) {
        const Want &w = wants[row++];
        char text[96];
        std::snprintf(text, sizeof text, "%s,%s,%08x000000000000000000000000", w.sn, w.statusInfo,
                      w.key);
        EXPECT_EQ(line, text);
    }
    EXPECT_EQ(row, std::size(wants)) << fields;
    // The flags as tshark names them, beside the key hash parameter.
    const std::string verbose = pavo::test::tsharkText(pcap, {.format = "-V"});
    EXPECT_NE(verbose.find("PID_STATUS_INFO"), std::string::npos) << verbose.substr(0, 4000);
    EXPECT_NE(verbose.find("Flags: 0x00000001, Disposed"), std::string::npos);
    EXPECT_NE(verbose.find("Flags: 0x00000002, Unregistered"), std::string::npos);
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

// A plain socket on 127.0.0.1 with a short receive time-out, and its port.
int boundSocket(uint32_t *port) {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        return -1;
    }
    socklen_t length = sizeof at;
    (void)getsockname(sock, reinterpret_cast<sockaddr *>(&at), &length);
    *port = ntohs(at.sin_port);
    timeval timeout{0, 300000};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return sock;
}
// The datagrams waiting on sock.
int received(int sock) {
    char buffer[65536];
    int n = 0;
    while (recv(sock, buffer, sizeof buffer, 0) > 0) {
        ++n;
    }
    return n;
}
// Passes the samples whose key is above the filter's number.
int above(int32_t, void *, void *handle, const void *sample, const void *) {
    return *static_cast<const uint32_t *>(sample) >
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle))
               ? 1
               : 0;
}

// Two readers whose filters the writer evaluates, each on its own port, and
// the plain reader of openWire: while the plain reader is matched the write
// visits every destination; once it is gone the write hands the service the
// reader that passed, and the one whose filter rejected the sample is not
// visited at all (its locator counts no filtered sample). Neither time does
// the rejecting reader get a datagram.
TEST_F(PsWriterWire, FilteredReadersOfTheirOwnLocatorsGetOnlyWhatTheirFiltersPass) {
    int plain = -1;
    openWire(plain);
    ASSERT_FALSE(HasFailure());
    PRESPsServiceWriterRW *w = rw();
    ASSERT_EQ(COMMENDFilterStatus_init(&w->filterStatus, 32), 1);
    w->filterIndexCapacity = 32;
    w->writePath.filterOptimization = 1;
    w->writePath.lastRegularSessionIndex = 0;
    REDAExclusiveArea *area = serviceArea_;
    const uint32_t writerOid = kWriterOid;
    const auto *publisher = static_cast<const PRESGroupHead *>(publisher_);
    const REDAWeakReference bewWriter = arrays_.commendWriters[0].bestEffort;
    struct Filtered {
        MIGRtpsGuid guid;
        uintptr_t threshold;
        int sock = -1;
        MOXNetioLocator locator{};
        PRESContentFilteredTopicPolicy policy{};
    };
    Filtered readers[2] = {{{1, 2, 3, 0x207}, 1}, {{1, 2, 3, 0x307}, 5}};
    // The link's records of a compatible pair the best-effort service serves.
    const auto match = [&](const MIGRtpsGuid &guid, PRESContentFilteredTopicPolicy *policy,
                           int32_t index, REDAWeakReference *remoteOut) {
        REDAWeakReference remote{}, record{};
        pavo::pres::participant::TableCursor c(service_->cursors.remoteReader[0],
                                               "pres psRemoteReader", worker_);
        const PRESPsServiceRemoteEndpointKey key{guid};
        PRESPsServiceRemoteReaderRO ro{};
        ro.virtualGuid = guid;
        auto *r =
            static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                c.get(), nullptr, nullptr, &remote, &key, &ro, area));
        ASSERT_NE(r, nullptr);
        r->asserted = 1;
        REDACursor_finishReadWriteArea(c.get());
        pavo::pres::participant::TableCursor m(service_->cursors.writerMatch[0],
                                               "pres writer matching remote reader", worker_);
        const PRESPsServiceMatchingKey matchKey{guid, writerOid};
        PRESPsServiceMatchingRO mro{};
        mro.localEndpoint = writer_->head.selfReference;
        mro.remoteEndpoint = remote;
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            m.get(), nullptr, nullptr, &record, &matchKey, &mro, area));
        ASSERT_NE(rw, nullptr);
        rw->isCompatible = 1;
        rw->linkedServices = PRES_PS_SERVICE_LINKED_BEST_EFFORT;
        rw->contentFilterPolicy = policy;
        rw->filterIndex = index;
        REDACursor_finishReadWriteArea(m.get());
        ASSERT_TRUE(pavo::pres::psService::indexWriterMatch(service_, matchKey, record, rw));
        if (remoteOut != nullptr) {
            *remoteOut = remote;
        }
    };
    const PRESPsServiceLocalEndpointKey writerKey{publisher->entity.guid.objectId, writerOid};
    for (Filtered &f : readers) {
        uint32_t port = 0;
        f.sock = boundSocket(&port);
        ASSERT_GE(f.sock, 0);
        f.policy.evaluate = &above;
        f.policy.handle = reinterpret_cast<void *>(f.threshold);
        f.policy.doFilter = 1;
        uint32_t index = 0;
        ASSERT_EQ(PRESPsService_getFilterIndex(w, &index, worker_), 1);
        COMMENDBeWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        MOXNetioLocator_initialize(&f.locator);
        f.locator.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        f.locator.address.network_ordered_value[12] = 127;
        f.locator.address.network_ordered_value[15] = 1;
        f.locator.port = port;
        p.parent.unicastLocators[0] = f.locator;
        p.parent.unicastLocatorCount = 1;
        p.parent.filterIndex = static_cast<int32_t>(index);
        COMMENDBeWriterServiceRemoteReaderResult result{REDA_WEAK_REFERENCE_INVALID, 0};
        ASSERT_EQ(
            bew_->assertRemoteReader(bew_, &result, &bewWriter, &f.guid, nullptr, &p, worker_), 1);
        REDAWeakReference remote{};
        match(f.guid, &f.policy, static_cast<int32_t>(index), &remote);
        ASSERT_FALSE(HasFailure());
        pavo::pres::participant::TableCursor mc(service_->cursors.writerMatch[0],
                                                "pres writer matching remote reader", worker_);
        const PRESPsServiceMatchingKey matchKey{f.guid, writerOid};
        REDAWeakReference matchRecord{};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(mc.get(), nullptr, &matchKey));
        ASSERT_TRUE(REDACursor_getWeakReference(mc.get(), nullptr, &matchRecord));
        const PRESPsServiceFilterKinds kinds{0, 0}; // evaluated by their own filters
        PRESPsServiceRemoteReaderRO ro{};
        ASSERT_EQ(PRESPsService_assertFilteredwrrRecord(service_, &writerKey, &remote, &matchRecord,
                                                        index, area, &kinds, 1, &ro, worker_),
                  1);
        ASSERT_EQ(PRESPsService_setFilteredwrrServiceReader(service_, &writerKey, &remote,
                                                            &result.reader, 0, worker_),
                  1);
    }
    const MIGRtpsGuid plainGuid{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, 0x107u};
    match(plainGuid, nullptr, PRES_PS_SERVICE_FILTER_INDEX_NONE, nullptr);
    ASSERT_FALSE(HasFailure());
    const auto filteredAt = [&](const Filtered &f) {
        COMMENDWriterServiceMatchedDestinationStatistics st{};
        EXPECT_EQ(bew_->getMatchedSubscriptionStatisticsByLocator(bew_, &st, &f.locator, &bewWriter,
                                                                  0, worker_),
                  1);
        return st.samplesFilteredCount;
    };
    int reason = 0;
    // 3 passes the first filter (above 1), not the second (above 5).
    ASSERT_EQ(write(3, &reason), 1);
    EXPECT_EQ(received(plain), 1);
    EXPECT_EQ(received(readers[0].sock), 1);
    EXPECT_EQ(received(readers[1].sock), 0);
    EXPECT_EQ(filteredAt(readers[1]), 1) << "visited and dropped";

    // The plain reader goes: the service is handed the reader that passed.
    ASSERT_EQ(bew_->removeRemoteReader(bew_, kWriterOid, &plainGuid, worker_), 1);
    {
        pavo::pres::participant::TableCursor m(service_->cursors.writerMatch[0],
                                               "pres writer matching remote reader", worker_);
        const PRESPsServiceMatchingKey key{plainGuid, writerOid};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(m.get(), nullptr, &key));
        ASSERT_TRUE(REDACursor_removeRecord(m.get(), nullptr, nullptr));
    }
    ++w->filterEpoch; // as the unlink does
    ASSERT_EQ(write(4, &reason), 1);
    EXPECT_EQ(received(readers[0].sock), 1);
    EXPECT_EQ(received(readers[1].sock), 0);
    EXPECT_EQ(filteredAt(readers[1]), 1) << "not visited";
    ASSERT_EQ(write(6, &reason), 1); // both pass
    EXPECT_EQ(received(readers[0].sock), 1);
    EXPECT_EQ(received(readers[1].sock), 1);
    // The policies are this test's: the writer's destroy must not release
    // them.
    pavo::pres::participant::TableCursor m(service_->cursors.writerMatch[0],
                                           "pres writer matching remote reader", worker_);
    for (Filtered &f : readers) {
        close(f.sock);
        const PRESPsServiceMatchingKey key{f.guid, writerOid};
        ASSERT_TRUE(REDACursor_gotoKeyEqual(m.get(), nullptr, &key));
        auto *rw = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(m.get(), nullptr));
        ASSERT_NE(rw, nullptr);
        rw->contentFilterPolicy = nullptr;
        REDACursor_finishReadWriteArea(m.get());
    }
    close(plain);
}

// A batching writer's batches on the wire: four samples (two of one
// instance) make one DATA_BATCH when the fourth completes the batch, two
// more a second one on an explicit flush. tshark shows each batch's first
// number, its sample count, the offset of its last sample and each
// sample's payload length as written.
TEST_F(PsWriterWire, BatchedSamplesGoOutAsDataBatchesAsTsharkDecodesThem) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    in_.property.batch.enable = 1;
    in_.property.batch.maxSamples = 4;
    int sock = -1;
    openWire(sock);
    ASSERT_FALSE(HasFailure());
    rw()->enable.effectiveBatch.enable = 1;
    rw()->enable.effectiveBatch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
    const auto batched = [&](uint32_t key) {
        whd::Sample s{key};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int reason = 0;
        const int ok = PRESPsWriter_writeBatchInternal(writer_, &reason, 0, -1, nullptr, nullptr,
                                                       &s, nullptr, &params, worker_);
        EXPECT_EQ(reason, PRES_RETURN_OK);
        return ok;
    };
    for (uint32_t key : {1u, 1u, 2u, 3u, 4u, 4u}) {
        ASSERT_EQ(batched(key), 1) << key;
    }
    int reason = 0;
    ASSERT_EQ(PRESPsWriter_flushBatchInternal(writer_, &reason, 1, worker_), 1);
    const std::string pcap = capture(sock, 2, "psWriterWireBatch.pcap");
    ASSERT_FALSE(HasFailure());
    const std::string fields = pavo::test::tsharkText(
        pcap,
        {.fields = {"rtps.sm.id", "rtps.sm.wrEntityId", "rtps.sm.seqNumber",
                    "rtps.data_batch.sample_count", "rtps.data_batch.offset_to_last_sample_sn",
                    "rtps.data_batch.serialized_data_length", "rtps.guid"},
         .separator = " ",
         .aggregator = ","});
    char wantEntity[16];
    std::snprintf(wantEntity, sizeof wantEntity, "0x%08x", kWriterOid);
    const auto hash = [](uint32_t key) {
        char text[40];
        std::snprintf(text, sizeof text, "%08x000000000000000000000000", key);
        return std::string(text);
    };
    // INFO_TS then DATA_BATCH; the batch's own number, then its first
    // sample's; each sample its key word and four body octets, and its
    // instance's key hash. Consecutive numbers need no per-sample offset.
    const std::string want = std::string("0x09,0x18 ") + wantEntity + " 1,1 4 3 8,8,8,8 " +
                             hash(1) + "," + hash(1) + "," + hash(2) + "," + hash(3) + "\n" +
                             "0x09,0x18 " + wantEntity + " 2,5 2 1 8,8 " + hash(4) + "," + hash(4) +
                             "\n";
    EXPECT_EQ(fields, want);
    const std::string verbose = pavo::test::tsharkText(pcap, {.format = "-V"});
    EXPECT_NE(verbose.find("DATA_BATCH"), std::string::npos) << verbose.substr(0, 4000);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 6000);
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

// A publisher's coherent set over the real best-effort service, as tshark
// decodes it: the samples carry the set's first number (and in group scope
// the group's number for the set), the end-of-set sample the set it ends and
// its count.
struct WireScopeRow {
    int32_t scope;
    // tshark's sn, set start, set end, ended-set count, group set, group end
    std::vector<std::string> rows;
    // The original writer info of each DATA, as tshark shows it: the
    // virtual GUID's entity id and the virtual number (in group scope the
    // publisher and its group numbers, the end of the set's the next one).
    std::vector<std::string> originalWriters;
};
class PsWriterWireScope : public PsWriterWire,
                          public ::testing::WithParamInterface<WireScopeRow> {};

TEST_P(PsWriterWireScope, ACoherentSetEndedByThePublisher) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    int sock = -1;
    openWire(sock);
    ASSERT_FALSE(HasFailure());
    auto *publisher = static_cast<PRESPsWriterGroup *>(publisher_);
    publisher->head.entity.state = 1;
    publisher->presentation.presentation = {GetParam().scope, 1, 0};
    publisher->lastGroupCoherentSetSn = REDASequenceNumber{0, 6};
    rw()->groupPresentation.presentation = publisher->presentation.presentation;
    int reason = 0;
    ASSERT_EQ(PRESPsWriterGroup_beginCoherentChanges(publisher, &reason, worker_), 1);
    for (uint32_t key = 1; key <= 3; ++key) {
        ASSERT_EQ(write(key, &reason), 1) << key;
    }
    ASSERT_EQ(PRESPsWriterGroup_endCoherentChanges(publisher, &reason, worker_), 1);
    const std::string name = "psWriterCoherentSet" + std::to_string(GetParam().scope) + ".pcap";
    const std::string pcap = capture(sock, 4, name.c_str());
    ASSERT_FALSE(HasFailure());
    const std::string fields = pavo::test::tsharkText(
        pcap, {.fields = {"rtps.sm.seqNumber", "rtps.coherent_set.start", "rtps.coherent_set.end",
                          "rtps.param.mig_end_coherent_set_sample_count",
                          "rtps.param.group_coherent_set", "rtps.param.end_group_coherent_set"},
               .separator = ",",
               .occurrence = 'f'});
    std::istringstream lines(fields);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    // tshark names the set's start on its first sample only; every sample
    // of the set carries the parameter.
    EXPECT_EQ(rows, GetParam().rows) << fields;
    const std::string verbose = pavo::test::tsharkText(pcap, {.format = "-V"});
    size_t at = 0;
    int sets = 0;
    while ((at = verbose.find("parameterId: PID_COHERENT_SET (0x0056)", at)) != std::string::npos) {
        ++sets;
        ++at;
    }
    EXPECT_EQ(sets, 3);
    std::vector<std::string> originals;
    std::istringstream text(verbose);
    std::string suffix;
    for (std::string line; std::getline(text, line);) {
        if (const size_t p = line.find("virtualGUIDSuffix: "); p != std::string::npos) {
            suffix = line.substr(p + 19, 10);
        } else if (const size_t q = line.find("virtualSeqNumber: "); q != std::string::npos) {
            originals.push_back(suffix + " " + line.substr(q + 18));
        }
    }
    EXPECT_EQ(originals, GetParam().originalWriters) << verbose.substr(0, 6000);
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}
// A batching writer's coherent set in group scope, ended by the publisher:
// one DATA_BATCH whose every sample, the end of the set included, carries
// the publisher's GUID and its group number as original writer info.
TEST_F(PsWriterWire, ABatchedCoherentSetEndedByThePublisherCarriesGroupNumbers) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    in_.property.batch.enable = 1;
    in_.property.batch.maxSamples = 8;
    int sock = -1;
    openWire(sock);
    ASSERT_FALSE(HasFailure());
    rw()->enable.effectiveBatch.enable = 1;
    rw()->enable.effectiveBatch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
    auto *publisher = static_cast<PRESPsWriterGroup *>(publisher_);
    publisher->head.entity.state = 1;
    publisher->presentation.presentation = {2, 1, 0};
    publisher->lastGroupCoherentSetSn = REDASequenceNumber{0, 6};
    rw()->groupPresentation.presentation = publisher->presentation.presentation;
    int reason = 0;
    ASSERT_EQ(PRESPsWriterGroup_beginCoherentChanges(publisher, &reason, worker_), 1);
    for (uint32_t key = 1; key <= 3; ++key) {
        whd::Sample s{key};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(PRESPsWriter_writeBatchInternal(writer_, &reason, 0, -1, nullptr, nullptr, &s,
                                                  nullptr, &params, worker_),
                  1)
            << key;
    }
    ASSERT_EQ(PRESPsWriterGroup_endCoherentChanges(publisher, &reason, worker_), 1);
    const std::string pcap = capture(sock, 2, "psWriterBatchedCoherentSet.pcap");
    ASSERT_FALSE(HasFailure());
    const std::string verbose = pavo::test::commandOutput("tshark -V -r " + pcap + " 2>/dev/null");
    std::vector<std::string> originals;
    std::istringstream text(verbose);
    std::string suffix;
    for (std::string line; std::getline(text, line);) {
        if (const size_t p = line.find("virtualGUIDSuffix: "); p != std::string::npos) {
            suffix = line.substr(p + 19, 10);
        } else if (const size_t q = line.find("virtualSeqNumber: "); q != std::string::npos) {
            originals.push_back(suffix + " " + line.substr(q + 18));
        }
    }
    EXPECT_EQ(originals, (std::vector<std::string>{"0x00000108 7", "0x00000108 8", "0x00000108 9",
                                                   "0x00000108 10"}))
        << verbose.substr(0, 8000);
    if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
        std::remove(pcap.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, PsWriterWireScope,
    ::testing::Values(WireScopeRow{1, {"1,1,,,,", "2,,,,,", "3,,,,,", "4,,1,3,,"}, {}},
                      WireScopeRow{
                          2,
                          {"1,1,,,7,", "2,,,,7,", "3,,,,7,", "4,,1,3,,7"},
                          {"0x00000108 7", "0x00000108 8", "0x00000108 9", "0x00000108 10"}}));

} // namespace
