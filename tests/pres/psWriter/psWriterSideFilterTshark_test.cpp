// Writer-side filtering on the wire: a best-effort and a reliable writer of
// the service's own enable, over a real UDPv4 transport, with two filtered
// remote readers at two plain sockets on 127.0.0.1. The writer runs their
// content filters: tshark decodes what arrived, and each reader got DATA
// only for the samples its filter passed, each carrying
// PID_CONTENT_FILTER_INFO with the reader's filter signature and a bitmap
// that says the sample passed. Needs the test namespace's loopback; skipped
// without tshark.
#include <arpa/inet.h>

#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discReplay.h"
#include "commend/commend_filterStatus.h"
#include "pres/pres_contentFilter.h"
#include "psService/PsServiceI.h"
#include "psWriterFilteredReaders.h"
#include "psWriterUdpFixture.h"
#include "support/pcap.h"

namespace {

using pwtest::kWriterOid;

// Passes the samples whose key is in its list.
struct SideFilterTsharkPassList {
    std::vector<uint32_t> keys;
    static int evaluate(int32_t, void *filterObject, void *, const void *sample, const void *) {
        const auto *self = static_cast<const SideFilterTsharkPassList *>(filterObject);
        const uint32_t key = static_cast<const whd::Sample *>(sample)->key;
        for (uint32_t k : self->keys) {
            if (k == key) {
                return 1;
            }
        }
        return 0;
    }
};

class PsWriterSideFilterTshark : public pwtest::WithFilteredReaders<pwtest::TwoSocketFixture>,
                                 public ::testing::WithParamInterface<bool> {
  protected:
    struct Reader : pwtest::FilteredRecords {
        uint32_t oid = 0;
        int sock = -1;
        uint32_t port = 0;
        unsigned char signature = 0; // every byte of its filter signature
        SideFilterTsharkPassList filter;
        PRESContentFilteredTopicPolicy policy{};
        uint32_t index = COMMEND_FILTER_STATUS_INDEX_NONE;
    };

    void TearDown() override {
        for (Reader *r : added_) {
            removeRecords(*r);
        }
        TwoSocketFixture::TearDown();
    }
    // The reader's records in the service (remote reader, match with its
    // filter and index, filtered record), then the reader in the session
    // writer's communication service with that index and signature.
    void addReader(PRESLocalEndpoint *w, bool reliable, Reader &r) {
        PRESPsServiceWriterRW *wrw = rw(w);
        ASSERT_EQ(PRESPsService_getFilterIndex(wrw, &r.index, worker_), 1);
        r.policy.evaluate = &SideFilterTsharkPassList::evaluate;
        r.policy.filterObject = &r.filter;
        r.policy.doFilter = 1;
        const MIGRtpsGuid guid = readerGuid(r.oid);
        ASSERT_NO_FATAL_FAILURE(addFilteredRecords(w, {guid, 0, &r.policy, r.index, false}, r));
        added_.push_back(&r);
        const PRESPsServiceCommendWriters &session = wrw->writePath.commendWriters[0];
        COMMENDRemoteReaderProperty p = readerAt(r.port);
        p.filterIndex = static_cast<int32_t>(r.index);
        std::memset(p.filterSignature, r.signature, sizeof p.filterSignature);
        if (reliable) {
            const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
            REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
            int existed = 0;
            ASSERT_EQ(
                COMMENDSrWriterService_assertRemoteReader(
                    reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                    &record, &existed, &session.reliable, nullptr, &guid, nullptr, 0, cookie, &p,
                    worker_),
                1);
        } else {
            COMMENDBeWriterServiceRemoteReaderProperty be{};
            be.parent = p;
            ASSERT_EQ(COMMENDBeWriterService_assertRemoteReader(service_->bestEffortWriterService,
                                                                nullptr, &session.bestEffort, &guid,
                                                                nullptr, &be, worker_),
                      1);
        }
    }
    void removeRecords(Reader &r) {
        removeFilteredRecords(r, [](PRESContentFilteredTopicPolicy *) {});
    }
    // The DATA that arrived, by destination port: its sequence number,
    // filter bitmap and filter signatures as tshark decoded them.
    struct Data {
        std::vector<std::string> bitmaps, signatures;
    };
    std::map<uint32_t, std::map<std::string, Data>> decode() {
        std::map<uint32_t, std::map<std::string, Data>> out;
        const std::string pcap =
            ::testing::TempDir() + std::to_string(::getpid()) + "_psWriterSideFilter.pcap";
        EXPECT_TRUE(pavo::test::writePcapUdp(pcap, got_));
        decoded_ = pavo::test::tsharkDecode(pcap);
        EXPECT_EQ(decoded_.find("Malformed"), std::string::npos) << decoded_;
        const auto frames = pavo::test::tsharkFrames(
            pcap, "rtps.sm.id == 0x15",
            {"udp.dstport", "rtps.sm.seqNumber", "rtps.filter_bitmap", "rtps.filter_signature"});
        std::remove(pcap.c_str());
        for (const auto &[number, frame] : frames) {
            const auto &port = frame.at("udp.dstport");
            const auto &sns = frame.at("rtps.sm.seqNumber");
            if (port.empty()) {
                continue;
            }
            // One DATA a datagram here (one reader a locator).
            for (const std::string &sn : sns) {
                Data &d = out[static_cast<uint32_t>(std::stoul(port[0]))][sn];
                d.bitmaps = frame.at("rtps.filter_bitmap");
                d.signatures = frame.at("rtps.filter_signature");
            }
        }
        return out;
    }
    // The readers live as long as the test: TearDown removes their records
    // and the writer's matches point at their filters until then.
    std::deque<Reader> readers_;
    std::vector<Reader *> added_;
    std::string decoded_;
};

TEST_P(PsWriterSideFilterTshark, EachReaderGetsOnlyTheSamplesItsFilterPasses) {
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
    Reader &a = readers_.emplace_back();
    Reader &b = readers_.emplace_back();
    a.oid = 0x107;
    a.sock = sock_;
    a.port = port_;
    a.signature = 0xA1;
    a.filter.keys = {1, 2};
    b.oid = 0x207;
    b.sock = second_;
    b.port = secondPort_;
    b.signature = 0xB2;
    b.filter.keys = {2, 3};
    ASSERT_NO_FATAL_FAILURE(addReader(w, reliable, a));
    ASSERT_NO_FATAL_FAILURE(addReader(w, reliable, b));
    ASSERT_EQ(rw(w)->writePath.filterCount, 2);
    collect();
    got_.clear();

    // sn 1..4 carry keys 1..4: A passes 1 and 2, B 2 and 3, nobody 4.
    for (uint32_t key = 1; key <= 4; ++key) {
        ASSERT_EQ(write(w, key), 1) << key;
    }
    collect();
    auto data = decode();
    EXPECT_EQ(sns(data[a.port]), (std::set<std::string>{"1", "2"})) << decoded_;
    EXPECT_EQ(sns(data[b.port]), (std::set<std::string>{"2", "3"})) << decoded_;
    for (const Reader *r : {&a, &b}) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", r->signature);
        std::string signature;
        for (int i = 0; i < 16; ++i) {
            signature += text;
        }
        for (const auto &[sn, d] : data[r->port]) {
            SCOPED_TRACE("reader 0x" + std::to_string(r->oid) + " sn " + sn);
            // One reader on the locator, and it passed.
            EXPECT_EQ(d.bitmaps, std::vector<std::string>{"0x80000000"}) << decoded_;
            EXPECT_EQ(d.signatures, std::vector<std::string>{signature}) << decoded_;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, PsWriterSideFilterTshark, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Reliable" : "BestEffort";
                         });

} // namespace
