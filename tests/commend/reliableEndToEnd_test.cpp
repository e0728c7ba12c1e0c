// A reliable writer and a reliable reader of this library over UDPv4 on
// loopback, each on a participant driven by a receive thread and an event
// thread: every sample arrives once, in order and byte-equal, nothing is
// reported lost, and the writer ends with everything acknowledged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commend/commend_log.h"
#include "support/logCapture.h"
#include "support/network.h"
#include "support/pcap.h"
#include "support/reliableEndToEnd.h"
#include "support/reliableLoop.h"

namespace {

using namespace pavo::test::rel;
using namespace std::chrono_literals;

constexpr uint32_t kWriterOid = 0x102;
constexpr uint32_t kReaderOid = 0x107;

// A count from the environment, for longer runs.
uint32_t fromEnvironment(const char *name, uint32_t fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10))
                                      : fallback;
}

struct Case {
    const char *name;
    bool asynchronous;
    size_t size;
    uint32_t samples;
    int32_t coalesceBytes = 0;        // back-to-back writes joined up to this size
    MOXNtpTime heartbeatPeriod{0, 0}; // 0: the fixture's 5 ms
    int32_t maxBytesPerRepair = 1 << 20;
    int32_t samplesPerPiggybackHeartbeat = 1;
    uint32_t window = 0;         // 0: 16 asynchronous, 64 synchronous
    uint32_t heartbeatEpoch = 0; // the writer's HEARTBEAT count before its first
};

struct Outcome {
    Delivered delivered;
    uint32_t firstUnacked = 0;
    uint32_t written = 0;
    int loansOut = -1;
    bool wroteAll = false;
    bool deliveredAll = false;
    bool acknowledged = false;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    COMMENDWriterServiceLocalWriterStatistics statistics{};
    std::string error;
};

// One run: writer port, reader port; the writer writes c.samples samples
// as fast as its window lets it.
// Datagrams dropped between the two: with either set, both directions go
// through a relay on the two ports after the participants' own.
struct Loss {
    LossyRelay::Drop toReader;
    LossyRelay::Drop toWriter;
    int32_t messageSizeMax = 0;  // of the writer's participant; 0 default
    LossyRelay::Shuffle shuffle; // both ways (another seed backwards)
    // Every datagram a relay sends on, with its direction.
    std::function<void(bool toReader, const char *data, size_t length)> record;
    // Each sample the reader delivers (on its receive thread).
    std::function<void(uint32_t sn)> delivered;
};

Outcome runCase(const Case &c, uint32_t writerPort, uint32_t readerPort,
                std::chrono::milliseconds limit, const Loss &loss = Loss{}) {
    Outcome o;
    Participant wp(0x0A000001, Kind::kUdpv4, nullptr, loss.messageSizeMax, true);
    Participant rp(0x0A000002, Kind::kUdpv4, nullptr, 0, true);
    if (!wp.ok() || !rp.ok()) {
        o.error = wp.ok() ? rp.error() : wp.error();
        return o;
    }
    WriterOptions options;
    options.asynchronous = c.asynchronous;
    options.activeJobThread = true;
    options.port = writerPort;
    options.window = c.window != 0 ? c.window : c.asynchronous ? 16 : 64;
    options.coalesceBytes = c.coalesceBytes;
    if (c.heartbeatPeriod.sec != 0 || c.heartbeatPeriod.frac != 0) {
        options.heartbeatPeriod = c.heartbeatPeriod;
    }
    options.maxBytesPerRepair = c.maxBytesPerRepair;
    options.samplesPerPiggybackHeartbeat = c.samplesPerPiggybackHeartbeat;
    options.initialHeartbeatEpoch = c.heartbeatEpoch;
    Writer writer(wp, kWriterOid, options);
    Reader reader(rp, kReaderOid, readerPort, c.size);
    reader.onDelivered = loss.delivered;
    const bool lossy = loss.toReader || loss.toWriter;
    // Relay ports: the reader's one after the participants'.
    const uint32_t toReaderPort = lossy ? readerPort + 200 : readerPort;
    const uint32_t toWriterPort = lossy ? writerPort + 200 : writerPort;
    std::optional<LossyRelay> toReader;
    std::optional<LossyRelay> toWriter;
    if (lossy) {
        LossyRelay::Shuffle backwards = loss.shuffle;
        backwards.seed = ~backwards.seed;
        LossyRelay::Shuffle forwards = loss.shuffle;
        if (loss.record) {
            forwards.onForward = [&loss](const char *d, size_t n) { loss.record(true, d, n); };
            backwards.onForward = [&loss](const char *d, size_t n) { loss.record(false, d, n); };
        }
        toReader.emplace(toReaderPort, readerPort, loss.toReader, forwards);
        toWriter.emplace(toWriterPort, writerPort, loss.toWriter, backwards);
        if (!toReader->ok() || !toWriter->ok()) {
            o.error = "relay";
            return o;
        }
    }
    if (!writer.ok() || !reader.ok() || !writer.addReader(reader.guid(), toReaderPort) ||
        !reader.addWriter(writer.guid(), toWriterPort)) {
        o.error = "endpoints";
        return o;
    }
    {
        pavo::test::be::ReceiveLoop writerReceive(wp);
        pavo::test::be::ReceiveLoop readerReceive(rp);
        EventLoop writerEvents(wp);
        EventLoop readerEvents(rp);
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<char> payload(c.size);
        o.wroteAll = true;
        for (uint32_t n = 1; n <= c.samples; ++n) {
            fillPayload(payload, n);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !writer.write(payload, left)) {
                o.wroteAll = false;
                break;
            }
        }
        o.written = writer.lastSn();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        o.deliveredAll = reader.waitFor(o.written, left > 0ms ? left : 1ms);
        if (std::getenv("PAVO_RELIABLE_DEBUG") != nullptr) {
            const COMMENDWriterServiceLocalWriterStatistics st = writer.statistics();
            std::fprintf(stderr, "pushed %lld hb %lld pulled %lld acks %lld nacks %lld gaps %lld\n",
                         static_cast<long long>(st.pairs[0]), static_cast<long long>(st.pairs[8]),
                         static_cast<long long>(st.pairs[12]), static_cast<long long>(st.pairs[16]),
                         static_cast<long long>(st.pairs[20]),
                         static_cast<long long>(st.pairs[24]));
            const Delivered d = reader.delivered();
            std::fprintf(stderr, "wrote %u all %d first unacked %u\n", o.written,
                         o.wroteAll ? 1 : 0, writer.history().firstUnacked());
            std::fprintf(stderr, "delivered %llu last %u dup %llu\n",
                         static_cast<unsigned long long>(d.samples), d.last,
                         static_cast<unsigned long long>(d.duplicates));
            if (lossy) {
                std::fprintf(stderr, "dropped %llu/%llu to the reader, %llu/%llu to the writer\n",
                             static_cast<unsigned long long>(toReader->dropped()),
                             static_cast<unsigned long long>(toReader->forwarded()),
                             static_cast<unsigned long long>(toWriter->dropped()),
                             static_cast<unsigned long long>(toWriter->forwarded()));
            }
        }
        o.acknowledged = writer.history().waitAcknowledged(o.written, 2000ms);
        writer.stopJobs();
        writerEvents.stop();
        readerEvents.stop();
        (void)writerReceive.stop([&] { poke(writerPort); });
        (void)readerReceive.stop([&] { poke(readerPort); });
    }
    o.statistics = writer.statistics();
    if (lossy) {
        o.dropped = toReader->dropped() + toWriter->dropped();
        o.duplicated = toReader->duplicated() + toWriter->duplicated();
        o.reordered = toReader->reordered() + toWriter->reordered();
    }
    o.delivered = reader.delivered();
    o.firstUnacked = writer.history().firstUnacked();
    o.loansOut = writer.history().loansOut();
    return o;
}

// FNV-1a of a case's name, for ports no other case of the suite shares.
uint32_t nameHash(const char *name) {
    uint32_t hash = 2166136261u;
    for (const char *p = name; *p != '\0'; ++p) {
        hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
    }
    return hash;
}

void expectPerfect(const Case &c, const Outcome &o) {
    ASSERT_TRUE(o.error.empty()) << o.error;
    EXPECT_TRUE(o.wroteAll) << "wrote " << o.written << " of " << c.samples;
    EXPECT_TRUE(o.deliveredAll) << "delivered up to " << o.delivered.last;
    EXPECT_EQ(o.delivered.samples, c.samples);
    EXPECT_EQ(o.delivered.last, c.samples);
    EXPECT_EQ(o.delivered.wrong, 0u);
    EXPECT_EQ(o.delivered.lost, 0u) << "onLostData was called";
    EXPECT_TRUE(o.acknowledged) << "first unacknowledged " << o.firstUnacked;
    EXPECT_EQ(o.loansOut, 0);
}

class LossFree : public ::testing::TestWithParam<Case> {};

TEST_P(LossFree, EverySampleArrivesOnceInOrderAndIsAcknowledged) {
    const Case c = GetParam();
    std::optional<pavo::test::LogCapture> log;
    if (std::getenv("PAVO_RELIABLE_DEBUG") != nullptr) {
        log.emplace(COMMENDLog_setBitmaps, 0x1F);
    }
    // Ports from the case's name: Sync64 and Async64 have one size, and
    // run at once in other shards.
    const uint32_t base = 27400 + (nameHash(c.name) % 97) * 2;
    const Outcome o = runCase(c, base, base + 1,
                              std::chrono::seconds(fromEnvironment("PAVO_RELIABLE_LIMIT", 60)));
    expectPerfect(c, o);
    if (log) {
        for (const std::string &line : log->lines()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, LossFree,
    ::testing::Values(
        Case{"Sync64", false, 64, fromEnvironment("PAVO_RELIABLE_SAMPLES", 2000)},
        Case{"Sync1K", false, 1024, fromEnvironment("PAVO_RELIABLE_SAMPLES", 2000)},
        Case{"Coalesced64", false, 64, fromEnvironment("PAVO_RELIABLE_SAMPLES", 2000), 8192},
        // Too large to join: each held alone for the flush event.
        Case{"Coalesced16K", false, 16 * 1024, fromEnvironment("PAVO_RELIABLE_SAMPLES", 2000),
             8192},
        // Several samples per message, one HEARTBEAT for them.
        Case{"Async64", true, 64, fromEnvironment("PAVO_RELIABLE_SAMPLES", 2000)},
        Case{"Async100K", true, 100 * 1024, fromEnvironment("PAVO_RELIABLE_LARGE_SAMPLES", 60)}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// ---- Loss ----

// Walks a datagram's submessages until found(id, little, at, body) is true;
// false when none is.
template <typename Found> bool findSubmessage(const char *data, size_t length, Found found) {
    size_t at = 20;
    while (at + 4 <= length) {
        const auto id = static_cast<unsigned char>(data[at]);
        const bool little = (data[at + 1] & 1) != 0;
        const auto b0 = static_cast<unsigned char>(data[at + 2]);
        const auto b1 = static_cast<unsigned char>(data[at + 3]);
        const size_t body = little ? b0 | (b1 << 8) : (b0 << 8) | b1;
        if (found(id, little, at, body)) {
            return true;
        }
        at += 4 + body;
    }
    return false;
}

// The DATA submessages (0x15) and DATA_FRAG (0x16) in a datagram.
bool carriesData(const char *data, size_t length) {
    return findSubmessage(data, length, [](unsigned char id, bool, size_t, size_t) {
        return id == 0x15 || id == 0x16;
    });
}

struct LossCase {
    const char *name;
    Case c;
    uint32_t rateToReader; // per thousand datagrams
    uint32_t rateToWriter;
    int32_t messageSizeMax;
    LossyRelay::Shuffle shuffle{};
};

class Lossy : public ::testing::TestWithParam<LossCase> {};

// Random loss both ways: repairs bring every sample, once and in order, and
// the writer ends with everything acknowledged.
TEST_P(Lossy, RepairsBringEverySampleInOrder) {
    const LossCase l = GetParam();
    std::optional<pavo::test::LogCapture> log;
    const char *logFile = std::getenv("PAVO_RELIABLE_LOG");
    if (logFile != nullptr) {
        log.emplace(COMMENDLog_setBitmaps, 0x1F, 0xFFFFFFFFu);
    }
    Loss loss;
    loss.toReader = LossyRelay::randomly(l.rateToReader, 0x9E3779B97F4A7C15ull);
    loss.toWriter = LossyRelay::randomly(l.rateToWriter, 0xC2B2AE3D27D4EB4Full);
    loss.messageSizeMax = l.messageSizeMax;
    loss.shuffle = l.shuffle;
    // Ports from the case's name: cases that differ only in their shuffle
    // run at once in other shards and must not share ports. The hash leaves
    // 97 bases: a new case's name must not fall on another case's base (nor
    // its relay ports, 200 above, on the fixed ports of the tests below).
    const uint32_t base = 27600 + (nameHash(l.name) % 97) * 2;
    const Outcome o =
        runCase(l.c, base, base + 1,
                std::chrono::seconds(fromEnvironment("PAVO_RELIABLE_LIMIT", 90)), loss);
    expectPerfect(l.c, o);
    EXPECT_GT(o.dropped, 0u);
    // Something was asked for again and sent again.
    EXPECT_GT(o.statistics.pairs[20], 0) << "no NACK was received";
    if (l.shuffle.duplicate > 0) {
        EXPECT_GT(o.duplicated, 0u);
        EXPECT_EQ(o.delivered.duplicates, 0u) << "a duplicate reached the reader's listener";
    }
    if (l.shuffle.reorder > 0) {
        EXPECT_GT(o.reordered, 0u);
    }
    RecordProperty("dropped", std::to_string(o.dropped));
    if (log) {
        if (FILE *f = std::fopen(logFile, "w")) {
            for (const std::string &line : log->lines()) {
                std::fprintf(f, "%s\n", line.c_str());
            }
            std::fclose(f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, Lossy,
    ::testing::Values(
        LossCase{"Sync64Drop10", Case{"", false, 64, fromEnvironment("PAVO_LOSSY_SAMPLES", 2000)},
                 100, 100, 0},
        LossCase{"Sync1KDrop30", Case{"", false, 1024, fromEnvironment("PAVO_LOSSY_SAMPLES", 1000)},
                 300, 100, 0},
        LossCase{"Async64Drop10", Case{"", true, 64, fromEnvironment("PAVO_LOSSY_SAMPLES", 2000)},
                 100, 100, 0},
        LossCase{"Coalesced64Drop10",
                 Case{"", false, 64, fromEnvironment("PAVO_LOSSY_SAMPLES", 2000), 8192}, 100, 100,
                 0},
        LossCase{"Coalesced16KiBDrop10",
                 Case{"", false, 16 * 1024, fromEnvironment("PAVO_LOSSY_SAMPLES", 1000), 8192}, 100,
                 100, 0},
        LossCase{"Async100KFragmentsDrop5",
                 Case{"", true, 100 * 1024, fromEnvironment("PAVO_LOSSY_LARGE_SAMPLES", 40)}, 50,
                 50, 16 * 1024},
        // 10% lost, 5% duplicated, 25% held back behind one to three others.
        LossCase{"Sync64DupReorderDrop10",
                 Case{"", false, 64, fromEnvironment("PAVO_LOSSY_SAMPLES", 2000)}, 100, 100, 0,
                 LossyRelay::Shuffle{50, 250, 0x243F6A8885A308D3ull, {}}},
        LossCase{"Async100KFragmentsDupReorderDrop10",
                 Case{"", true, 100 * 1024, fromEnvironment("PAVO_LOSSY_LARGE_SAMPLES", 40)}, 100,
                 100, 16 * 1024, LossyRelay::Shuffle{50, 250, 0x13198A2E03707344ull, {}}}),
    [](const ::testing::TestParamInfo<LossCase> &info) { return std::string(info.param.name); });

// Every DATA datagram of the first pass of samples 5 to 7 is lost: the
// reader asks for them and gets them before the later ones go up.
TEST(LossyRepair, LostSamplesAreRepairedBeforeLaterOnesGoUp) {
    const Case c{"", false, 256, 40};
    Loss loss;
    auto seen = std::make_shared<uint32_t>(0);
    loss.toReader = [seen](uint64_t, const char *data, size_t length) {
        if (!carriesData(data, length)) {
            return false;
        }
        ++*seen;
        return *seen >= 5 && *seen <= 7;
    };
    loss.toWriter = [](uint64_t, const char *, size_t) { return false; };
    const Outcome o = runCase(c, 27800, 27801, std::chrono::seconds(30), loss);
    expectPerfect(c, o);
    EXPECT_EQ(o.dropped, 3u);
    EXPECT_GT(o.statistics.pairs[20], 0) << "no NACK was received";
    EXPECT_EQ(o.delivered.duplicates, 0u);
}

// An asynchronous writer answers a NACK through its jobs at once, and goes
// on with what one repair's byte budget left over: with a 30 s heartbeat
// period, waiting for the periodic HEARTBEAT would take far longer than the
// run is given (10 s, which a loaded machine's sanitizer build needs for
// the run's setup and writes). Four samples a round (5000 bytes of 1 KiB samples); the
// second message of the first pass, several samples, is lost, and a later
// one tells the reader what it lacks. As a full history is, the window of
// 16 is announced by one HEARTBEAT every 16 written samples: the new
// samples that follow a repair round in the same message carry none, so
// the round's own HEARTBEAT is all that draws the next NACK.
TEST(LossyRepair, AsyncWriterRepairsWithoutWaitingForItsHeartbeat) {
    Case c{"", true, 1024, 192};
    c.heartbeatPeriod = MOXNtpTime{30, 0};
    c.maxBytesPerRepair = 5000;
    c.samplesPerPiggybackHeartbeat = 16;
    Loss loss;
    auto seen = std::make_shared<uint32_t>(0);
    loss.toReader = [seen](uint64_t, const char *data, size_t length) {
        if (!carriesData(data, length)) {
            return false;
        }
        ++*seen;
        return *seen == 2;
    };
    loss.toWriter = [](uint64_t, const char *, size_t) { return false; };
    std::optional<pavo::test::LogCapture> log;
    if (std::getenv("PAVO_RELIABLE_DEBUG") != nullptr) {
        log.emplace(COMMENDLog_setBitmaps, 0x1F);
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = runCase(c, 27820, 27821, std::chrono::milliseconds(10000), loss);
    const auto took = std::chrono::steady_clock::now() - start;
    expectPerfect(c, o);
    EXPECT_EQ(o.dropped, 1u);
    EXPECT_GT(o.statistics.pairs[20], 0) << "no NACK was received";
    EXPECT_GT(o.statistics.pairs[12], 0) << "nothing was repaired";
    EXPECT_LT(took, std::chrono::milliseconds(15000)) << "the repair waited for a HEARTBEAT";
    if (log) {
        for (const std::string &line : log->lines()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
}

// The first DATA_FRAG of a datagram: its sample's number (low word) and
// its first fragment's; false without one.
bool firstDataFrag(const char *data, size_t length, uint32_t *sn, uint32_t *fragment) {
    return findSubmessage(data, length, [&](unsigned char id, bool little, size_t at, size_t body) {
        if (id != 0x16 || body < 24 || at + 28 > length) {
            return false;
        }
        std::memcpy(sn, data + at + 20, 4);
        std::memcpy(fragment, data + at + 24, 4);
        if (!little) {
            *sn = __builtin_bswap32(*sn);
            *fragment = __builtin_bswap32(*fragment);
        }
        return true;
    });
}

// The reader's table of samples being reassembled holds 16 (the fixture's
// limit); the window is wider. Sample 1 is lost until 20 later samples
// have lost their first fragment, which they go on losing until the reader
// has delivered sample 1: the table is full of later samples that cannot
// complete, and sample 1's repair must still find room.
TEST(LossyRepair, AFullFragmentTableMakesRoomForTheSampleDeliveryWaitsFor) {
    Case c{"", true, 100 * 1024, 48};
    c.window = 32;
    Loss loss;
    loss.messageSizeMax = 16 * 1024;
    // How many later samples have lost their first fragment.
    auto held = std::make_shared<std::atomic<uint32_t>>(0);
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    loss.toReader = [held, delivered](uint64_t, const char *data, size_t length) {
        uint32_t sn = 0;
        uint32_t fragment = 0;
        if (!firstDataFrag(data, length, &sn, &fragment)) {
            return false;
        }
        if (sn == 1) {
            return held->load() < 20; // until the table is full
        }
        if (fragment == 1 && !delivered->load()) {
            held->fetch_add(1);
            return true;
        }
        return false;
    };
    loss.toWriter = [](uint64_t, const char *, size_t) { return false; };
    loss.delivered = [delivered](uint32_t sn) {
        if (sn == 1) {
            delivered->store(true);
        }
    };
    const Outcome o = runCase(c, 27850, 27851, std::chrono::seconds(20), loss);
    expectPerfect(c, o);
    EXPECT_GT(o.dropped, 20u);
}

// The highest writer sequence number of the DATA and DATA_FRAG submessages
// in a datagram; 0 without any.
uint32_t highestDataSn(const char *data, size_t length) {
    uint32_t highest = 0;
    size_t at = 20;
    while (at + 4 <= length) {
        const auto id = static_cast<unsigned char>(data[at]);
        const bool little = (data[at + 1] & 1) != 0;
        const auto b0 = static_cast<unsigned char>(data[at + 2]);
        const auto b1 = static_cast<unsigned char>(data[at + 3]);
        const size_t body = little ? b0 | (b1 << 8) : (b0 << 8) | b1;
        if ((id == 0x15 || id == 0x16) && body >= 20 && at + 24 <= length) {
            uint32_t low = 0;
            std::memcpy(&low, data + at + 20, 4); // the low word, after the high one
            if (!little) {
                low = __builtin_bswap32(low);
            }
            highest = low > highest ? low : highest;
        }
        at += 4 + body;
    }
    return highest;
}

struct TailCase {
    const char *name;
    bool asynchronous;
    uint32_t window; // the fixture's: 16 asynchronous, 64 synchronous
    uint32_t port;
};

class LostTail : public ::testing::TestWithParam<TailCase> {};

// The first pass of a full window is lost from its second DATA datagram to
// the one with the window's last sample, and with it the only HEARTBEAT
// (one per window, as with a full history): the reader holds sample 1 and
// has nothing to ask for, the writer cannot write on. The writer announces
// its window itself, long before its 30 s periodic HEARTBEAT (the run is
// given 10 s, the whole case half the period: a loaded machine's sanitizer
// build takes seconds to set up and end the participants).
TEST_P(LostTail, WriterWithAFullWindowHeartbeatsWithoutWaitingForItsPeriod) {
    const TailCase t = GetParam();
    Case c{"", t.asynchronous, 1024, 4 * t.window};
    c.heartbeatPeriod = MOXNtpTime{30, 0};
    c.samplesPerPiggybackHeartbeat = static_cast<int32_t>(t.window);
    Loss loss;
    struct State {
        uint32_t seen = 0;
        bool tailGone = false;
    };
    auto state = std::make_shared<State>();
    const uint32_t last = t.window;
    loss.toReader = [state, last](uint64_t, const char *data, size_t length) {
        if (state->tailGone || !carriesData(data, length)) {
            return false;
        }
        if (++state->seen < 2) {
            return false;
        }
        state->tailGone = highestDataSn(data, length) >= last;
        return true;
    };
    loss.toWriter = [](uint64_t, const char *, size_t) { return false; };
    const uint32_t base = t.port;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = runCase(c, base, base + 1, std::chrono::milliseconds(10000), loss);
    const auto took = std::chrono::steady_clock::now() - start;
    expectPerfect(c, o);
    EXPECT_GT(o.dropped, 0u);
    EXPECT_GT(o.statistics.pairs[20], 0) << "no NACK was received";
    EXPECT_GT(o.statistics.pairs[12], 0) << "nothing was repaired";
    EXPECT_LT(took, std::chrono::milliseconds(15000))
        << "the writer waited for its periodic HEARTBEAT";
    RecordProperty(
        "took_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

INSTANTIATE_TEST_SUITE_P(Loopback, LostTail,
                         ::testing::Values(TailCase{"Async", true, 16, 27870},
                                           TailCase{"Sync", false, 64, 27872}),
                         [](const ::testing::TestParamInfo<TailCase> &info) {
                             return std::string(info.param.name);
                         });

// Every ACKNACK of the first 50 is lost: heartbeats go on until the reader's
// later acknowledgements get through.
TEST(LossyRepair, LostAcknowledgementsAreMadeUpByLaterOnes) {
    const Case c{"", false, 128, 200};
    Loss loss;
    loss.toReader = [](uint64_t, const char *, size_t) { return false; };
    loss.toWriter = [](uint64_t number, const char *, size_t) { return number < 50; };
    const Outcome o = runCase(c, 27810, 27811, std::chrono::seconds(30), loss);
    expectPerfect(c, o);
    EXPECT_EQ(o.dropped, 50u);
}

// ---- Several application threads on one writer ----

// A synchronous writer written from kThreads application threads at once,
// each with a worker of its own, with loss both ways: the receive threads
// answer ACKNACKs with repairs and the event threads send HEARTBEATs while
// each write's last message leaves the writer's send slot.
class ThreadedWrites {
  public:
    static constexpr int kThreads = 4;

    ThreadedWrites(uint32_t writerPort, uint32_t readerPort)
        : writerPort_(writerPort), readerPort_(readerPort),
          wp_(0x0A000001, Kind::kUdpv4, nullptr, 0, true),
          rp_(0x0A000002, Kind::kUdpv4, nullptr, 0, true) {}

    // Sets up the endpoints and the relays; an error, or empty.
    std::string start() {
        if (!wp_.ok() || !rp_.ok()) {
            return wp_.ok() ? rp_.error() : wp_.error();
        }
        WriterOptions options;
        options.port = writerPort_;
        options.window = 64;
        writer_.emplace(wp_, kWriterOid, options);
        reader_.emplace(rp_, kReaderOid, readerPort_, 64);
        toReader_.emplace(readerPort_ + 200, readerPort_,
                          LossyRelay::randomly(100, 0x9E3779B97F4A7C15ull));
        toWriter_.emplace(writerPort_ + 200, writerPort_,
                          LossyRelay::randomly(100, 0xC2B2AE3D27D4EB4Full));
        if (!toReader_->ok() || !toWriter_->ok()) {
            return "relay";
        }
        if (!writer_->ok() || !reader_->ok() ||
            !writer_->addReader(reader_->guid(), readerPort_ + 200) ||
            !reader_->addWriter(writer_->guid(), writerPort_ + 200)) {
            return "endpoints";
        }
        for (int t = 0; t < kThreads; ++t) {
            workers_[t] = wp_.newWorker("application");
            if (workers_[t] == nullptr) {
                return "worker";
            }
        }
        destroying_ = wp_.newWorker("destroying");
        return destroying_ != nullptr ? "" : "worker";
    }
    Writer &writer() { return *writer_; }
    Reader &reader() { return *reader_; }
    uint64_t dropped() const { return toReader_->dropped() + toWriter_->dropped(); }

    // Thread t's writes until `samples` are written in all or stop is set;
    // the numbers it wrote, in its order, go to written(t). A failed write
    // ends the thread, or with untilStop is tried again until stop.
    void runThreads(uint32_t samples, const std::atomic<bool> &stop,
                    std::chrono::milliseconds windowWait, bool untilStop = false) {
        std::atomic<uint32_t> claimed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, t, samples, &stop, &claimed, windowWait, untilStop] {
                std::vector<char> payload(64);
                while (!stop.load(std::memory_order_acquire) &&
                       claimed.fetch_add(1, std::memory_order_relaxed) < samples) {
                    uint32_t sn = 0;
                    if (!writer_->writeFrom(workers_[t], payload, windowWait, &sn)) {
                        // A window still full after windowWait (sn 0) is
                        // tried again with untilStop.
                        if (!gone_.load(std::memory_order_acquire) && (sn != 0 || !untilStop)) {
                            failedEarly_[t] = true;
                        }
                        if (!untilStop) {
                            break;
                        }
                        continue;
                    }
                    written_[t].push_back(sn);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    const std::vector<uint32_t> &written(int t) const { return written_[t]; }
    // Whether a write of thread t failed before the writer was destroyed.
    bool failedEarly(int t) const { return failedEarly_[t]; }
    bool destroyWriter() {
        gone_.store(true, std::memory_order_release);
        return writer_->destroy(destroying_);
    }

    // Stops the threads that drive the participants.
    struct Loops {
        explicit Loops(ThreadedWrites &w)
            : w_(w), writerReceive(w.wp_), readerReceive(w.rp_), writerEvents(w.wp_),
              readerEvents(w.rp_) {}
        ~Loops() {
            writerEvents.stop();
            readerEvents.stop();
            (void)writerReceive.stop([this] { poke(w_.writerPort_); });
            (void)readerReceive.stop([this] { poke(w_.readerPort_); });
        }
        ThreadedWrites &w_;
        pavo::test::be::ReceiveLoop writerReceive;
        pavo::test::be::ReceiveLoop readerReceive;
        EventLoop writerEvents;
        EventLoop readerEvents;
    };

  private:
    uint32_t writerPort_;
    uint32_t readerPort_;
    Participant wp_;
    Participant rp_;
    std::optional<Writer> writer_;
    std::optional<Reader> reader_;
    std::optional<LossyRelay> toReader_;
    std::optional<LossyRelay> toWriter_;
    REDAWorker *workers_[kThreads] = {};
    REDAWorker *destroying_ = nullptr;
    std::vector<uint32_t> written_[kThreads];
    bool failedEarly_[kThreads] = {};
    std::atomic<bool> gone_{false};
};

// Every sample arrives once, each thread's in the order it wrote them, and
// the writer ends with everything acknowledged.
TEST(ThreadedWrites, EverySampleArrivesOnceInEachThreadsOrderAndIsAcknowledged) {
    const uint32_t samples = fromEnvironment("PAVO_THREADED_SAMPLES", 2000);
    ThreadedWrites w(28200, 28201);
    const std::string error = w.start();
    ASSERT_TRUE(error.empty()) << error;
    std::mutex mutex;
    std::vector<uint32_t> arrived;
    w.reader().onDelivered = [&](uint32_t sn) {
        std::lock_guard<std::mutex> lock(mutex);
        arrived.push_back(sn);
    };
    bool deliveredAll = false;
    bool acknowledged = false;
    {
        ThreadedWrites::Loops loops(w);
        const std::atomic<bool> stop{false};
        w.runThreads(samples, stop, std::chrono::seconds(60));
        deliveredAll = w.reader().waitFor(samples, std::chrono::seconds(60));
        acknowledged = w.writer().history().waitAcknowledged(samples, std::chrono::seconds(60));
    }
    std::map<uint32_t, int> writtenBy;
    for (int t = 0; t < ThreadedWrites::kThreads; ++t) {
        EXPECT_FALSE(w.failedEarly(t)) << "thread " << t << " failed a write";
        for (uint32_t sn : w.written(t)) {
            EXPECT_TRUE(writtenBy.emplace(sn, t).second) << sn << " written twice";
        }
    }
    ASSERT_EQ(writtenBy.size(), samples);
    EXPECT_TRUE(deliveredAll);
    EXPECT_TRUE(acknowledged) << "first unacknowledged " << w.writer().history().firstUnacked();
    const Delivered d = w.reader().delivered();
    EXPECT_EQ(d.samples, samples);
    EXPECT_EQ(d.duplicates, 0u);
    EXPECT_EQ(d.wrong, 0u) << "out of order, or bytes that differ";
    EXPECT_EQ(d.lost, 0u) << "onLostData was called";
    EXPECT_EQ(w.writer().history().loansOut(), 0);
    EXPECT_GT(w.dropped(), 0u);
    EXPECT_GT(w.writer().statistics().pairs[20], 0) << "no NACK was received";
    // Each thread's samples, once each, in the order it wrote them.
    std::vector<size_t> next(ThreadedWrites::kThreads, 0);
    std::set<uint32_t> seen;
    for (uint32_t sn : arrived) {
        ASSERT_TRUE(seen.insert(sn).second) << sn << " arrived twice";
        auto it = writtenBy.find(sn);
        ASSERT_NE(it, writtenBy.end()) << sn << " was never written";
        const int t = it->second;
        ASSERT_LT(next[t], w.written(t).size());
        EXPECT_EQ(w.written(t)[next[t]], sn) << "thread " << t << "'s samples out of order";
        ++next[t];
    }
    EXPECT_EQ(seen.size(), samples);
}

// The writer is destroyed while its threads write on it and repairs go
// out: the writes that follow fail, and what arrived arrived once and in
// order.
TEST(ThreadedWrites, DestroyingTheWriterWhileThreadsWriteEndsTheirWrites) {
    ThreadedWrites w(28210, 28211);
    const std::string error = w.start();
    ASSERT_TRUE(error.empty()) << error;
    bool destroyed = false;
    bool someArrived = false;
    uint32_t writtenBefore = 0;
    {
        ThreadedWrites::Loops loops(w);
        std::atomic<bool> stop{false};
        // The window fills once the writer is gone: a write waiting for it
        // gives up after 200 ms, and the threads try again until stop.
        std::thread writing(
            [&] { w.runThreads(UINT32_MAX, stop, std::chrono::milliseconds(200), true); });
        someArrived = w.reader().waitFor(300, std::chrono::seconds(60));
        destroyed = w.destroyWriter();
        stop.store(true, std::memory_order_release);
        writing.join();
    }
    for (int t = 0; t < ThreadedWrites::kThreads; ++t) {
        EXPECT_FALSE(w.failedEarly(t)) << "thread " << t << " failed a write before the end";
        writtenBefore += static_cast<uint32_t>(w.written(t).size());
    }
    EXPECT_TRUE(someArrived);
    EXPECT_TRUE(destroyed);
    const Delivered d = w.reader().delivered();
    EXPECT_LE(d.last, writtenBefore);
    EXPECT_EQ(d.duplicates, 0u);
    EXPECT_EQ(d.wrong, 0u) << "out of order, or bytes that differ";
}

// ---- The wire under loss, as the protocol analyser reads it ----

// What the relays sent on during a lossy run, in the order they sent it,
// as a capture between the writer's and the reader's ports.
class Recorder {
  public:
    Recorder(uint32_t writerPort, uint32_t readerPort)
        : writerPort_(writerPort), readerPort_(readerPort) {}
    void operator()(bool toReader, const char *data, size_t length) {
        const auto t = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
        pavo::test::PcapDatagram d;
        d.seconds = 1 + static_cast<uint32_t>(t / 1000000);
        d.microseconds = static_cast<uint32_t>(t % 1000000);
        d.sourcePort = static_cast<uint16_t>(toReader ? writerPort_ : readerPort_);
        d.destinationPort = static_cast<uint16_t>(toReader ? readerPort_ : writerPort_);
        d.payload.assign(data, length);
        std::lock_guard<std::mutex> lock(mutex_);
        datagrams_.push_back(std::move(d));
    }
    std::vector<pavo::test::PcapDatagram> datagrams() {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }

  private:
    uint32_t writerPort_, readerPort_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::vector<pavo::test::PcapDatagram> datagrams_;
};

// One submessage of the analyser's decode (-V text).
struct ReliableEndToEndDecoded {
    std::string kind; // HEARTBEAT, ACKNACK, DATA, ...
    size_t frame = 0; // from 0, the capture's datagram
    uint32_t readerId = 0;
    uint32_t writerId = 0;
    int64_t count = -1;
    int64_t sn = -1;   // DATA, DATA_FRAG, NACK_FRAG; GAP start
    int64_t last = -1; // HEARTBEAT
    uint32_t fragmentStart = 0;
    uint32_t fragments = 0;
};

struct Decode {
    size_t frames = 0;
    std::vector<std::string> complaints; // malformed or expert lines
    std::vector<ReliableEndToEndDecoded> submessages;
};

Decode parseDecode(const std::string &text) {
    Decode d;
    std::istringstream in(text);
    std::string line;
    const auto after = [&](const char *label, std::string &rest) {
        const size_t at = line.find_first_not_of(' ');
        const size_t n = std::strlen(label);
        if (at == std::string::npos || line.compare(at, n, label) != 0) {
            return false;
        }
        rest = line.substr(at + n);
        return true;
    };
    const auto number = [](const std::string &v) { return std::strtoll(v.c_str(), nullptr, 10); };
    const auto entity = [](const std::string &v) {
        const size_t x = v.find("0x");
        return x == std::string::npos
                   ? 0u
                   : static_cast<uint32_t>(std::strtoul(v.c_str() + x + 2, nullptr, 16));
    };
    std::string v;
    while (std::getline(in, line)) {
        if (line.rfind("Frame ", 0) == 0) {
            ++d.frames;
            continue;
        }
        if (line.find("Malformed") != std::string::npos ||
            line.find("[Expert Info (Error") != std::string::npos ||
            line.find("[Expert Info (Warning") != std::string::npos) {
            d.complaints.push_back(line);
        }
        if (after("submessageId: ", v)) {
            ReliableEndToEndDecoded m;
            m.kind = v.substr(0, v.find(' '));
            m.frame = d.frames - 1;
            d.submessages.push_back(m);
            continue;
        }
        if (d.submessages.empty()) {
            continue;
        }
        ReliableEndToEndDecoded &m = d.submessages.back();
        if (after("readerEntityId: ", v)) {
            m.readerId = entity(v);
        } else if (after("writerEntityId: ", v)) {
            m.writerId = entity(v);
        } else if (after("count: ", v) || after("Count: ", v)) {
            m.count = number(v);
        } else if (after("writerSeqNumber: ", v) || after("writerSN: ", v) ||
                   after("gapStart: ", v)) {
            m.sn = number(v);
        } else if (after("lastSeqNumber: ", v)) {
            m.last = number(v);
        } else if (after("fragmentStartingNum: ", v)) {
            m.fragmentStart = static_cast<uint32_t>(number(v));
        } else if (after("fragmentsInSubmessage: ", v)) {
            m.fragments = static_cast<uint32_t>(number(v));
        }
    }
    return d;
}

struct WireCase {
    const char *name;
    Case c;
    int32_t messageSizeMax;
    std::vector<std::string> kinds; // submessage kinds the run must show
    // Per mille held back by the relays (both ways). The capture then shows
    // counts out of order, and they are not checked; a reader that hears of
    // a number before its DATA asks for it, so repeats come.
    uint32_t reorder = 0;
};

class Wire : public ::testing::TestWithParam<WireCase> {};

// A run with 10% loss both ways, as the relays passed it on, read by the
// protocol analyser: nothing malformed, the protocol's submessages present,
// HEARTBEAT counts rising per writer and destination, ACKNACK and NACK_FRAG
// counts per reader (without reordering); an ACKNACK asks only for numbers
// the writer had sent or announced before; and a DATA or DATA_FRAG that
// repeats what the reader already got follows a request for it.
TEST_P(Wire, ALossyRunDecodesCleanlyAndRepairsOnlyWhatWasAskedFor) {
    if (pavo::test::sh("command -v tshark") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const WireCase w = GetParam();
    // Cases run in parallel shards in one namespace: each has ports of its own
    // (the peer replay cases of this suite take 27861 and 27863).
    const uint32_t writerPort = w.c.heartbeatEpoch != 0
                                    ? 27880 + (w.c.heartbeatEpoch >= 0x80000000u ? 4 : 0)
                                    : 27820 + static_cast<uint32_t>(w.c.size % 7) * 2 +
                                          (w.reorder != 0 ? 4 : 0) + (w.c.asynchronous ? 10 : 0);
    const uint32_t readerPort = writerPort + 1;
    Recorder recorder(writerPort, readerPort);
    Loss loss;
    loss.toReader = LossyRelay::randomly(100, 0x5851F42D4C957F2Dull);
    loss.toWriter = LossyRelay::randomly(100, 0x14057B7EF767814Full);
    loss.messageSizeMax = w.messageSizeMax;
    loss.shuffle.reorder = w.reorder;
    loss.shuffle.seed = 0x452821E638D01377ull;
    loss.record = std::ref(recorder);
    const Outcome o = runCase(w.c, writerPort, readerPort, std::chrono::seconds(60), loss);
    expectPerfect(w.c, o);
    const std::vector<pavo::test::PcapDatagram> datagrams = recorder.datagrams();
    char dir[] = "/tmp/pavo-reliable-wire-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/loop.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(file, datagrams));
    // Only the lines parseDecode reads.
    const std::optional<std::string> text = pavo::test::analyse(
        file, readerPort,
        "^Frame |submessageId: |EntityId: |[cC]ount: |SeqNumber: |writerSN: |gapStart: |"
        "fragmentStartingNum: |fragmentsInSubmessage: |Malformed|Expert Info");
    if (const char *keep = std::getenv("PAVO_WIRE_KEEP")) {
        (void)pavo::test::sh("cp '" + file + "' '" + keep + "'");
    }
    std::remove(file.c_str());
    rmdir(dir);
    ASSERT_TRUE(text.has_value());
    const Decode d = parseDecode(*text);
    ASSERT_EQ(d.frames, datagrams.size());
    EXPECT_TRUE(d.complaints.empty())
        << d.complaints.size() << " complaints, the first " << d.complaints.front();
    std::map<std::string, size_t> kinds;
    for (const ReliableEndToEndDecoded &m : d.submessages) {
        ++kinds[m.kind];
    }
    for (const std::string &k : w.kinds) {
        EXPECT_GT(kinds[k], 0u) << k;
    }

    // Counts: by (writer, destination port) and by (reader, writer, kind);
    // HEARTBEAT counts in serial order, as they wrap. With an epoch, the
    // capture shows counts on both sides of the end of the range the epoch
    // lies below (2^31 or 2^32), and the reader asking for numbers after it.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> heartbeatCounts;
    std::map<std::tuple<uint32_t, uint32_t, std::string>, int64_t> requestCounts;
    const uint32_t end = w.c.heartbeatEpoch >= 0x80000000u ? 0u : 0x80000000u;
    bool belowEnd = false;
    size_t pastEnd = SIZE_MAX; // the frame of the first HEARTBEAT past it
    for (const ReliableEndToEndDecoded &m : d.submessages) {
        if (m.kind == "HEARTBEAT" && w.c.heartbeatEpoch != 0) {
            const auto count = static_cast<uint32_t>(m.count);
            belowEnd = belowEnd || (end - count >= 1 && end - count <= 0x10000);
            if (count - end < 0x10000 && pastEnd == SIZE_MAX) {
                pastEnd = m.frame;
            }
        }
        if (w.reorder != 0) {
            continue;
        }
        if (m.kind == "HEARTBEAT") {
            const auto key = std::make_pair(m.writerId, datagrams[m.frame].destinationPort);
            const auto count = static_cast<uint32_t>(m.count);
            if (const auto at = heartbeatCounts.find(key); at != heartbeatCounts.end()) {
                EXPECT_GT(static_cast<int32_t>(count - at->second), 0)
                    << "HEARTBEAT of frame " << m.frame + 1;
            }
            heartbeatCounts[key] = count;
        } else if (m.kind == "ACKNACK" || m.kind == "NACK_FRAG") {
            int64_t &c = requestCounts[{m.readerId, m.writerId, m.kind}];
            EXPECT_GT(m.count, c) << m.kind << " of frame " << m.frame + 1;
            c = m.count;
        }
    }

    // Requests against what went before them, in capture order.
    int64_t highest = 0;                                        // sent or announced
    std::set<uint32_t> requested;                               // by an ACKNACK
    std::set<std::pair<uint32_t, uint32_t>> requestedFragments; // (sn, fragment)
    std::set<uint32_t> got;
    std::set<std::pair<uint32_t, uint32_t>> gotFragments;
    size_t repeats = 0, unrequested = 0, beyond = 0;
    size_t next = 0;
    for (size_t f = 0; f < datagrams.size(); ++f) {
        for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(datagrams[f].payload)) {
            for (uint32_t n : a.listed()) {
                beyond += n < 1 || n > highest ? 1 : 0;
                requested.insert(n);
            }
        }
        for (const pavo::test::NackFrag &a : pavo::test::decodeNackFrags(datagrams[f].payload)) {
            beyond += a.sn.low < 1 || a.sn.low > highest ? 1 : 0;
            for (uint32_t k : a.listed()) {
                requestedFragments.insert({a.sn.low, k});
            }
        }
        for (; next < d.submessages.size() && d.submessages[next].frame == f; ++next) {
            const ReliableEndToEndDecoded &m = d.submessages[next];
            if (m.kind == "DATA" && m.sn > 0) {
                const auto sn = static_cast<uint32_t>(m.sn);
                if (!got.insert(sn).second) {
                    ++repeats;
                    unrequested += requested.count(sn) == 0 ? 1 : 0;
                }
            } else if (m.kind == "DATA_FRAG" && m.sn > 0) {
                const auto sn = static_cast<uint32_t>(m.sn);
                for (uint32_t k = m.fragmentStart; k < m.fragmentStart + m.fragments; ++k) {
                    if (!gotFragments.insert({sn, k}).second) {
                        ++repeats;
                        unrequested +=
                            requestedFragments.count({sn, k}) == 0 && requested.count(sn) == 0 ? 1
                                                                                               : 0;
                    }
                }
            }
            highest = std::max({highest, m.kind == "DATA" || m.kind == "DATA_FRAG" ? m.sn : 0,
                                m.kind == "HEARTBEAT" ? m.last : 0});
        }
    }
    EXPECT_TRUE(w.reorder != 0 || !heartbeatCounts.empty());
    if (w.c.heartbeatEpoch != 0) {
        EXPECT_TRUE(belowEnd) << "no HEARTBEAT count below " << end;
        ASSERT_NE(pastEnd, SIZE_MAX) << "no HEARTBEAT count past " << end;
        size_t asked = 0;
        for (size_t f = pastEnd + 1; f < datagrams.size(); ++f) {
            for (const pavo::test::AckNack &a : pavo::test::decodeAckNacks(datagrams[f].payload)) {
                asked += a.listed().empty() ? 0 : 1;
            }
        }
        EXPECT_GT(asked, 0u) << "no ACKNACK asked for a number after the count passed " << end;
    }
    EXPECT_FALSE(requested.empty() && requestedFragments.empty()) << "no NACK was decoded";
    EXPECT_EQ(beyond, 0u) << "requests for numbers never sent nor announced";
    EXPECT_EQ(unrequested, 0u) << "of " << repeats << " repeats";
    if (w.reorder != 0) {
        EXPECT_GT(repeats, 0u) << "the reordered run repeats what was asked for early";
    }
    std::fprintf(stderr, "%s: %zu datagrams, %zu submessages, %zu repeats\n", w.name,
                 datagrams.size(), d.submessages.size(), repeats);
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, Wire,
    ::testing::Values(
        WireCase{
            "Sync64", Case{"", false, 64, 2000}, 0, {"DATA", "HEARTBEAT", "ACKNACK", "INFO_DST"}},
        WireCase{"Async64", Case{"", true, 64, 2000}, 0, {"DATA", "HEARTBEAT", "ACKNACK"}},
        WireCase{"Async100KFragments",
                 Case{"", true, 100 * 1024, 40},
                 16 * 1024,
                 {"DATA_FRAG", "HEARTBEAT", "ACKNACK", "NACK_FRAG"}},
        WireCase{
            "Sync64Reordered", Case{"", false, 64, 2000}, 0, {"DATA", "HEARTBEAT", "ACKNACK"}, 250},
        // The writer's HEARTBEAT count passes 2^31 and 2^32 in the run.
        WireCase{"Sync64CountPastTheSignedTop",
                 Case{"", false, 64, 2000, 0, {0, 0}, 1 << 20, 1, 0, 0x7FFFFFFFu - 500},
                 0,
                 {"DATA", "HEARTBEAT", "ACKNACK"}},
        WireCase{"Sync64CountPastTheUnsignedTop",
                 Case{"", false, 64, 2000, 0, {0, 0}, 1 << 20, 1, 0, 0xFFFFFFFFu - 500},
                 0,
                 {"DATA", "HEARTBEAT", "ACKNACK"}}),
    [](const ::testing::TestParamInfo<WireCase> &info) { return std::string(info.param.name); });

// ---- Loss by nftables, in a namespace of the case's own ----

// What expectPerfect checks, as text (empty when perfect), for a child
// process that cannot use the test's assertions.
std::string imperfection(const Case &c, const Outcome &o) {
    std::string why;
    const auto add = [&](bool bad, const std::string &what) {
        if (bad) {
            why += what + "; ";
        }
    };
    add(!o.error.empty(), o.error);
    add(!o.wroteAll, "wrote " + std::to_string(o.written) + " of " + std::to_string(c.samples));
    add(o.delivered.samples != c.samples || o.delivered.last != c.samples,
        "delivered " + std::to_string(o.delivered.samples) + " up to " +
            std::to_string(o.delivered.last));
    add(o.delivered.wrong != 0, "out of order or wrong bytes");
    add(o.delivered.lost != 0, "onLostData was called");
    add(!o.acknowledged, "first unacknowledged " + std::to_string(o.firstUnacked));
    add(o.loansOut != 0, "loans out");
    return why;
}

bool writeFile(const char *path, const std::string &text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In a child: a user and network namespace of its own with lo up, as root
// of it; false when the system refuses.
bool enterOwnNamespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    (void)writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return false;
    }
    return std::system("ip link set lo up >/dev/null 2>&1") == 0;
}

struct NftCase {
    const char *name;
    Case c;
    int tenths; // numgen random mod 10 < tenths: dropped
};

class NftLoss : public ::testing::TestWithParam<NftCase> {};

// The input-hook rule drops datagrams to both participants' ports after
// they were sent (sendto sees no error); the case runs in a child process
// in a network namespace of its own, so the rule touches nothing else.
TEST_P(NftLoss, RepairsBringEverySampleInOrder) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "forks a child of a threaded process; the loss-free cases run under tsan";
#endif
    const NftCase n = GetParam();
    const uint32_t writerPort = 27900 + static_cast<uint32_t>(n.tenths) * 4;
    const uint32_t readerPort = writerPort + 1;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!enterOwnNamespace()) {
            std::fprintf(stderr, "loss injector: no namespace of its own\n");
            ::_exit(3);
        }
        const std::string rules =
            "nft add table inet loss && "
            "nft add chain inet loss input '{ type filter hook input priority 0; }' && "
            "nft add rule inet loss input udp dport '{ " +
            std::to_string(writerPort) + ", " + std::to_string(readerPort) +
            " }' numgen random mod 10 '<' " + std::to_string(n.tenths) + " drop";
        if (std::system((rules + " >/dev/null 2>&1").c_str()) != 0) {
            std::fprintf(stderr, "loss injector: nftables refused the rule\n");
            ::_exit(4);
        }
        std::fprintf(stderr, "loss injector: nftables input hook, %d0%% of datagrams\n", n.tenths);
        const Outcome o = runCase(n.c, writerPort, readerPort,
                                  std::chrono::seconds(fromEnvironment("PAVO_RELIABLE_LIMIT", 60)));
        const std::string why = imperfection(n.c, o);
        std::fprintf(stderr, "%s: %u samples, %lld NACKs, %lld repairs%s%s\n", n.name, o.written,
                     static_cast<long long>(o.statistics.pairs[20]),
                     static_cast<long long>(o.statistics.pairs[12]), why.empty() ? "" : ": ",
                     why.c_str());
        std::fflush(stderr);
        // The loss must have shown: a NACK, or a repair (fragments lost from
        // large samples may all be asked for by NACK_FRAG alone).
        const bool lossSeen = o.statistics.pairs[20] > 0 || o.statistics.pairs[12] > 0;
        ::_exit(why.empty() && lossSeen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the case's process did not end normally";
    const int code = WEXITSTATUS(status);
    if (code == 3 || code == 4) {
        // Neither netem nor nftables can be installed: the relay cases
        // above still run.
        GTEST_FAIL() << "no loss injector could be installed (code " << code << ")";
    }
    EXPECT_EQ(code, 0) << "see the case's line above";
}

INSTANTIATE_TEST_SUITE_P(
    Namespace, NftLoss,
    ::testing::Values(
        NftCase{"Sync64Drop10", Case{"", false, 64, fromEnvironment("PAVO_NFT_SAMPLES", 10000)}, 1},
        NftCase{"Sync1KDrop10", Case{"", false, 1024, fromEnvironment("PAVO_NFT_SAMPLES", 10000)},
                1},
        NftCase{"Async64Drop10", Case{"", true, 64, fromEnvironment("PAVO_NFT_SAMPLES", 10000)}, 1},
        NftCase{"Async100KDrop10",
                Case{"", true, 100 * 1024, fromEnvironment("PAVO_NFT_LARGE_SAMPLES", 300)}, 1},
        NftCase{"Sync64Drop30", Case{"", false, 64, fromEnvironment("PAVO_NFT_SAMPLES", 10000)}, 3},
        NftCase{"Sync1KDrop30", Case{"", false, 1024, fromEnvironment("PAVO_NFT_SAMPLES", 10000)},
                3},
        NftCase{"Async64Drop30", Case{"", true, 64, fromEnvironment("PAVO_NFT_SAMPLES", 10000)}, 3},
        NftCase{"Async100KDrop30",
                Case{"", true, 100 * 1024, fromEnvironment("PAVO_NFT_LARGE_SAMPLES", 300)}, 3}),
    [](const ::testing::TestParamInfo<NftCase> &info) { return std::string(info.param.name); });

// The test history keeps a sample on loan, bytes and all, while the
// acknowledgements move the window past its entries many times over; the
// loan's return frees it.
TEST(ReliableTestHistory, ASampleOnLoanOutlivesRoundsOfAcknowledgements) {
    constexpr uint32_t kWindow = 4;
    AckedHistory h(kWindow);
    auto *l = const_cast<COMMENDWriterSampleListener *>(h.sampleListener());
    std::vector<char> payload(16);
    const auto add = [&](uint32_t n) {
        fillPayload(payload, n);
        return h.add(n, payload, 0ms);
    };
    // The sample asked for, or null; *candidate the number offered next.
    const auto request = [&](uint32_t n, uint32_t *candidate) -> MIGGeneratorSample * {
        MIGGeneratorSample *s = nullptr;
        int found = 0;
        REDASequenceNumber next{0, 0};
        REDASequenceNumber requested{0, n};
        EXPECT_EQ(l->onDataRequest(l, &s, &found, nullptr, &next, nullptr, nullptr, 0, nullptr,
                                   &requested, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
                  1);
        *candidate = next.low;
        return found != 0 ? s : nullptr;
    };
    const auto acknowledge = [&](uint32_t first) {
        const REDASequenceNumber sn{0, first};
        (void)l->onFirstUnackedSnChange(l, nullptr, nullptr, nullptr, 0, &sn, nullptr);
    };
    const auto bytesOf = [](const MIGGeneratorSample *s) {
        const REDABuffer &b = s->serializedData->buffer;
        return std::vector<char>(b.pointer, b.pointer + b.length);
    };
    for (uint32_t n = 1; n <= kWindow; ++n) {
        ASSERT_NE(add(n), nullptr) << n;
    }
    EXPECT_EQ(add(kWindow + 1), nullptr) << "the window is full";
    uint32_t candidate = 0;
    MIGGeneratorSample *loaned = request(1, &candidate);
    ASSERT_NE(loaned, nullptr);
    EXPECT_EQ(candidate, 2u);
    uint32_t written = kWindow;
    for (int round = 0; round < 40; ++round) {
        acknowledge(written + 1);
        for (uint32_t k = 0; k < kWindow; ++k) {
            ASSERT_NE(add(++written), nullptr) << written;
        }
    }
    EXPECT_EQ(h.loansOut(), 1);
    EXPECT_EQ(h.held(), kWindow + 1);
    std::vector<char> first(16);
    fillPayload(first, 1);
    EXPECT_EQ(bytesOf(loaned), first);
    EXPECT_EQ(loaned->sn.low, 1u);
    // Acknowledged: not lent again; the next offer is the first unacknowledged.
    EXPECT_EQ(request(1, &candidate), nullptr);
    EXPECT_EQ(candidate, written - kWindow + 1);
    EXPECT_EQ(l->onSerializeSample(l, nullptr, loaned, 0, nullptr), 1);
    EXPECT_EQ(bytesOf(loaned), first);
    l->onDataLoanFinish(l, loaned, nullptr, nullptr);
    EXPECT_EQ(h.loansOut(), 0);
    EXPECT_EQ(h.held(), kWindow);
    MIGGeneratorSample *last = request(written, &candidate);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(candidate, written + 1);
    fillPayload(payload, written);
    EXPECT_EQ(bytesOf(last), payload);
    l->onDataLoanFinish(l, last, nullptr, nullptr);
    acknowledge(written + 1);
    EXPECT_EQ(h.held(), 0u);
    EXPECT_EQ(h.firstUnacked(), written + 1);
}

} // namespace
