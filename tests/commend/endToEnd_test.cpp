// The first end-to-end data path: a best-effort writer in one participant and
// a best-effort reader in another, each on its own passive facade, matched by
// hand, exchange samples over UDPv4 on loopback, over shared memory and over
// the intra-process transport. The reader's thread counts and checks every
// sample; the writer keeps at most a window of samples in flight so that a
// best-effort path on an idle machine loses nothing.
//
// The full counts (100,000 samples of 64 B, 1,000 of 100 kB) run everywhere
// but under the thread sanitizer, which runs a tenth of them unless
// PAVO_E2E_FULL is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/bestEffortLoop.h"

namespace {

using pavo::test::be::Kind;
using pavo::test::be::nameOf;
using pavo::test::be::Participant;
using pavo::test::be::Reader;
using pavo::test::be::ReceiveLoop;
using pavo::test::be::Writer;

constexpr uint32_t kWriterId = 0x00000102;
constexpr uint32_t kReaderId = 0x00000107;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

bool fullCounts() {
    return !kThreadSanitizer || std::getenv("PAVO_E2E_FULL") != nullptr;
}

struct EndToEndCase {
    Kind kind;
    uint32_t samples; // the full count
    size_t size;
    uint32_t window; // samples in flight at most
    uint32_t port;
};

void PrintTo(const EndToEndCase &c, std::ostream *out) {
    *out << nameOf(c.kind) << ", " << c.samples << " samples of " << c.size << " B";
}

std::string caseName(const ::testing::TestParamInfo<EndToEndCase> &info) {
    return std::string(nameOf(info.param.kind)) + "_" + std::to_string(info.param.samples) + "x" +
           std::to_string(info.param.size) + "B";
}

struct IntraDeleter {
    void operator()(PAVO_Transport_Plugin *p) const {
        if (p != nullptr) {
            p->delete_cEA(p, nullptr);
        }
    }
};

class EndToEnd : public ::testing::TestWithParam<EndToEndCase> {};

TEST_P(EndToEnd, EverySampleArrivesWhole) {
    const EndToEndCase c = GetParam();
    const uint32_t samples = fullCounts() ? c.samples : c.samples / 10;
    std::unique_ptr<PAVO_Transport_Plugin, IntraDeleter> intra(
        c.kind == Kind::kIntra ? pavo::test::be::newIntra() : nullptr);
    {
        Participant pub(0x0A000001, c.kind, intra.get());
        Participant sub(0x0A000002, c.kind, intra.get());
        ASSERT_TRUE(pub.ok()) << pub.error();
        ASSERT_TRUE(sub.ok()) << sub.error();
        const MOXNetioLocator entryport = pavo::test::be::locatorOf(c.kind, c.port);
        Reader reader(sub, kReaderId, entryport, c.size);
        Writer writer(pub, kWriterId);
        ASSERT_TRUE(reader.ok());
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(reader.addWriter(writer.guid()));
        ASSERT_TRUE(writer.addReader(reader.guid(), entryport));

        std::vector<char> payload(c.size);
        pavo::test::be::fillPayload(payload, 0);
        ReceiveLoop loop(sub);
        const auto started = std::chrono::steady_clock::now();
        bool stalled = false;
        uint32_t failedWrite = 0;
        for (uint32_t i = 1; i <= samples && !stalled && failedWrite == 0; ++i) {
            if (i > c.window && !reader.waitFor(i - c.window, std::chrono::seconds(10))) {
                stalled = true;
                break;
            }
            pavo::test::be::setIndex(payload, i);
            failedWrite = writer.write(payload) ? 0 : i;
        }
        const bool all =
            !stalled && failedWrite == 0 && reader.waitFor(samples, std::chrono::seconds(10));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const pavo::test::be::Received r = reader.received();
        const int64_t pushed = writer.statistics().pairs[0];
        // The loop ends once one more sample reaches it.
        uint32_t poke = samples;
        ASSERT_TRUE(loop.stop([&] {
            pavo::test::be::setIndex(payload, ++poke);
            (void)writer.write(payload);
        }));
        EXPECT_EQ(pushed, int64_t{samples});
        EXPECT_EQ(failedWrite, 0u) << "the write of this sample failed";
        EXPECT_TRUE(all) << "the reader got " << r.samples << " of " << samples;
        EXPECT_EQ(r.samples, samples);
        EXPECT_EQ(r.bytes, uint64_t{samples} * c.size);
        EXPECT_EQ(r.lost, 0u);
        EXPECT_EQ(r.wrong, 0u);
        EXPECT_EQ(r.lastIndex, samples);
        EXPECT_EQ(loop.failures(), 0);
        RecordProperty("seconds", std::to_string(seconds));
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, EndToEnd,
                         ::testing::Values(EndToEndCase{Kind::kUdpv4, 100000, 64, 256, 18311},
                                           EndToEndCase{Kind::kUdpv4, 1000, 100000, 8, 18312},
                                           EndToEndCase{Kind::kShmem, 100000, 64, 128, 18321},
                                           EndToEndCase{Kind::kShmem, 1000, 100000, 8, 18322},
                                           EndToEndCase{Kind::kIntra, 100000, 64, 256, 18331},
                                           EndToEndCase{Kind::kIntra, 1000, 100000, 8, 18332}),
                         caseName);

} // namespace
