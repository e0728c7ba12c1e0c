// Directed writes on the wire: a best-effort and a reliable writer of the
// service's own enable, over a real UDPv4 transport, each with two remote
// readers at two plain sockets on 127.0.0.1. tshark decodes what arrived:
// an undirected write reaches both readers, a write or dispose directed at
// one reader reaches that reader alone and carries PID_DIRECTED_WRITE with
// its GUID,
// and on the reliable writer a repair of the directed sample goes to its
// reader only. Needs the test namespace's loopback; skipped without tshark.
#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psService/psServiceFixture.h"
#include "mig/interpreterSupport.h"
#include "psWriterUdpFixture.h"
#include "support/pcap.h"

namespace {

using pwtest::kWriterOid;
constexpr uint32_t kReaderA = 0x107; // at the fixture's socket
constexpr uint32_t kReaderB = 0x207; // at the second socket

MIGRtpsGuid networkOrder(const MIGRtpsGuid &g) {
    return MIGRtpsGuid{htonl(g.hostId), htonl(g.appId), htonl(g.instanceId), htonl(g.objectId)};
}

class PsWriterDirectedTshark : public pwtest::TwoSocketFixture,
                               public ::testing::WithParamInterface<bool> {
  protected:
    int write(PRESLocalEndpoint *w, uint32_t key, const MIGRtpsGuid *directed,
              bool dispose = false) {
        whd::Sample s{key};
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        int reason = 0;
        const MIGRtpsGuid to = directed != nullptr ? networkOrder(*directed) : MIGRtpsGuid{};
        const MIGRtpsGuid *toOrNone = directed != nullptr ? &to : nullptr;
        return dispose ? PRESPsWriter_disposeInternal(w, &reason, toOrNone, nullptr, &s, &params,
                                                      worker_)
                       : PRESPsWriter_writeInternal(w, nullptr, &reason, -1, toOrNone, nullptr, &s,
                                                    &params, worker_);
    }
    // An ACKNACK of reader readerOid asking for sequence number sn again.
    void nack(uint32_t readerOid, uint32_t sn, int32_t count) {
        const MIGRtpsGuid reader = readerGuid(readerOid);
        migtest::Body b(true);
        b.u32be(readerOid)
            .u32be(kWriterOid)
            .sn(0, sn)
            .u32(1)
            .u32(0x80000000u)
            .u32(static_cast<uint32_t>(count));
        const auto bytes =
            migtest::Message(MIGRtpsGuidPrefix{reader.hostId, reader.appId, reader.instanceId})
                .sub(MIG_RTPS_ACK, MIG_RTPS_FLAG_E, b.bytes())
                .bytes();
        pstest::parseDatagram(service_, bytes.data(), bytes.size(), 1, worker_);
        for (int i = 0; i < 50; ++i) {
            clock_.advance(MOXNtpTime{0, 0x01000000}); // ~4 ms
            fire();
            collect();
        }
    }
    // The DATA tshark decoded, by destination port: the sequence number
    // and the directed reader's GUID prefix and suffix ("" when the DATA
    // has no PID_DIRECTED_WRITE).
    struct Data {
        std::string directedPrefix;
        std::string directedSuffix;
    };
    static std::string valueAfter(const std::string &text, const std::string &label) {
        const size_t at = text.find(label);
        if (at == std::string::npos) {
            return "";
        }
        const size_t from = at + label.size();
        return text.substr(from, text.find('\n', from) - from);
    }
    std::map<uint32_t, std::multimap<std::string, Data>> decode() {
        std::map<uint32_t, std::multimap<std::string, Data>> out;
        const std::string pcap =
            ::testing::TempDir() + std::to_string(::getpid()) + "_psWriterDirected.pcap";
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, got_));
        decoded_ = pavo::test::tsharkDecode(pcap);
        std::remove(pcap.c_str());
        EXPECT_EQ(decoded_.find("Malformed"), std::string::npos) << decoded_;
        for (const std::string &frame : splitOn(decoded_, "\nFrame ")) {
            const std::string port = valueAfter(frame, "Dst Port: ");
            if (port.empty()) {
                continue;
            }
            const std::vector<std::string> parts = splitOn(frame, "submessageId: ");
            for (const std::string &sm : parts) {
                if (sm.rfind("DATA (0x15)", 0) != 0) {
                    continue;
                }
                Data d;
                const size_t directed = sm.find("PID_DIRECTED_WRITE (0x0057)");
                if (directed != std::string::npos) {
                    const std::string rest = sm.substr(directed);
                    d.directedPrefix = valueAfter(rest, "guidPrefix: ");
                    d.directedSuffix = valueAfter(rest, "guidSuffix: ").substr(0, 10);
                }
                out[static_cast<uint32_t>(std::stoul(port))].emplace(
                    valueAfter(sm, "writerSeqNumber: "), d);
            }
        }
        return out;
    }
    static std::vector<std::string> splitOn(const std::string &text, const std::string &marker) {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t at; (at = text.find(marker, from)) != std::string::npos;
             from = at + marker.size()) {
            out.push_back(text.substr(from, at - from));
        }
        out.push_back(text.substr(from));
        return out;
    }
    std::string decoded_;
};

TEST_P(PsWriterDirectedTshark, ADirectedWriteReachesOnlyItsReader) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    const bool reliable = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    type_.sampleMaxSize = 64;
    PRESPsSrWriterProperty p = property(reliable);
    p.history = {1, 8};
    PRESLocalEndpoint *w = create(publisher(), kWriterOid, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    const PRESPsServiceCommendWriters &session = rw(w)->writePath.commendWriters[0];
    for (const auto &[oid, port] : {std::pair{kReaderA, port_}, std::pair{kReaderB, secondPort_}}) {
        if (reliable) {
            ASSERT_NO_FATAL_FAILURE(assertReader(session.reliable, oid, port));
        } else {
            ASSERT_NO_FATAL_FAILURE(assertBestEffortReader(session.bestEffort, oid, port));
        }
    }
    collect();
    got_.clear();

    const MIGRtpsGuid a = readerGuid(kReaderA);
    ASSERT_EQ(write(w, 1, nullptr), 1);  // sn 1: every reader
    ASSERT_EQ(write(w, 2, &a), 1);       // sn 2: reader A only
    ASSERT_EQ(write(w, 2, &a, true), 1); // sn 3, a dispose: reader A only
    collect();
    if (reliable) {
        // A repair of the directed sample: asked for by B, it is not sent to
        // B; asked for by A, it goes to A again, still directed.
        nack(kReaderB, 2, 1);
        nack(kReaderA, 2, 1);
    }
    auto data = decode();
    const std::multimap<std::string, Data> &atA = data[port_];
    const std::multimap<std::string, Data> &atB = data[secondPort_];
    EXPECT_EQ(sns(atA), (std::set<std::string>{"1", "2", "3"})) << decoded_;
    EXPECT_EQ(sns(atB), (std::set<std::string>{"1"})) << "sn 2 and 3 are directed at A\n"
                                                      << decoded_;
    EXPECT_EQ(atA.count("2"), reliable ? 2u : 1u) << "the write, then the repair\n" << decoded_;
    for (const auto &[sn, d] : atA) {
        if (sn != "1") {
            EXPECT_EQ(d.directedPrefix, "0a0a0a0a0b0b0b0b0c0c0c0c") << decoded_;
            EXPECT_EQ(d.directedSuffix, "0x00000107") << decoded_;
        } else {
            EXPECT_EQ(d.directedPrefix, "") << "sn " << sn << " is for every reader\n" << decoded_;
        }
    }
    for (const auto &[sn, d] : atB) {
        EXPECT_EQ(d.directedPrefix, "") << decoded_;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, PsWriterDirectedTshark, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Reliable" : "BestEffort";
                         });

} // namespace
