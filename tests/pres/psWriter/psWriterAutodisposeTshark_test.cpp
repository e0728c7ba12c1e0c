// The dispose and unregister of a writer enabled by the service's own
// enable, with and without autodispose of unregistered instances, on the
// wire: a best-effort writer over a real UDPv4 transport whose reader is a
// plain socket on 127.0.0.1, decoded by tshark. A user writer's dispose
// carries the disposed flag alone either way (the writer stays registered,
// so a reader takes its next write for the instance's next generation);
// with autodispose an unregister is a dispose followed by the unregister.
// A built-in writer with autodispose withdraws for good: its dispose
// unregisters too. Needs the test namespace's loopback; skipped without
// tshark.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "psWriterUdpFixture.h"

#include "support/pcap.h"
#include "support/tshark.h"

namespace {

using pwtest::kWriterOid;
// A keyed built-in writer of no channel of its own.
constexpr uint32_t kBuiltinWriterOid = 0x0000FFC2;

class AutodisposeOnTheWire : public pwtest::UdpEnableFixture {};

TEST_F(AutodisposeOnTheWire, OnlyABuiltinWritersDisposeUnregistersAndAnUnregisterDisposesFirst) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    struct Want {
        const char *sn;
        const char *statusInfo; // empty: none
        uint32_t key;
    };
    const struct {
        uint32_t oid;
        int32_t autodispose;
        std::vector<Want> wants;
    } rows[] = {
        {kWriterOid,
         0,
         {{"1", "", 1},
          {"2", "", 2},
          {"3", "0x00000001", 1},
          {"4", "", 1},
          {"5", "0x00000002", 2}}},
        {kWriterOid + 0x100,
         1,
         {{"1", "", 1},
          {"2", "", 2},
          {"3", "0x00000001", 1},
          {"4", "", 1},
          {"5", "0x00000001", 2},
          {"6", "0x00000002", 2}}},
        {kBuiltinWriterOid,
         1,
         {{"1", "", 1},
          {"2", "", 2},
          {"3", "0x00000003", 1},
          {"4", "", 1},
          {"5", "0x00000003", 2},
          {"6", "0x00000002", 2}}},
    };
    for (const auto &row : rows) {
        PRESPsSrWriterProperty p = property(false);
        p.autodisposeUnregisteredInstances = row.autodispose;
        PRESLocalEndpoint *w = create(pub, row.oid, p);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1);
        ASSERT_NO_FATAL_FAILURE(
            assertBestEffortReader(rw(w)->writePath.commendWriters[0].bestEffort, 0x107, port_));
        const auto end = [&](bool dispose, uint32_t key) {
            whd::Sample s{key};
            PRESWriteParams params;
            PRESWriteParams_initialize(&params);
            int reason = 0;
            return dispose ? PRESPsWriter_disposeInternal(w, &reason, nullptr, nullptr, &s, &params,
                                                          worker_)
                           : PRESPsWriter_unregisterInstanceInternal(w, &reason, nullptr, &s,
                                                                     nullptr, &params, worker_);
        };
        ASSERT_EQ(write(w, 1), 1);
        ASSERT_EQ(write(w, 2), 1);
        ASSERT_EQ(end(true, 1), 1);
        ASSERT_EQ(write(w, 1), 1); // the instance's next generation
        ASSERT_EQ(end(false, 2), 1);
        std::vector<pavo::test::PcapDatagram> got;
        drain(sock_, got);
        const std::string pcap =
            ::testing::TempDir() + "psWriterAutodispose." + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got));
        const std::string fields = pavo::test::tsharkText(
            pcap, {.fields = {"rtps.sm.seqNumber", "rtps.param.status_info", "rtps.guid"},
                   .separator = ",",
                   .occurrence = 'f'});
        std::istringstream lines(fields);
        std::string line;
        size_t n = 0;
        while (std::getline(lines, line) && n < row.wants.size()) {
            const Want &want = row.wants[n++];
            char text[96];
            std::snprintf(text, sizeof text, "%s,%s,%08x000000000000000000000000", want.sn,
                          want.statusInfo, want.key);
            EXPECT_EQ(line, text) << "autodispose " << row.autodispose;
        }
        EXPECT_EQ(n, row.wants.size()) << fields;
        EXPECT_FALSE(std::getline(lines, line))
            << "autodispose " << row.autodispose << ": " << fields;
        if (std::getenv("PAVO_KEEP_PCAP") == nullptr) {
            std::remove(pcap.c_str());
        }
    }
}

} // namespace
