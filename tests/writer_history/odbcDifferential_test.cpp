// The database writer history against the in-memory history: one seeded
// random sequence of writes, disposes, unregisters, acknowledgements (by
// protocol and by two application-acknowledging readers), reader removal,
// clock steps with lifespan, deadline and keep-duration checks, finds and
// iterations runs on both, built from the same property, in both states and
// the three commit modes. After each step their answers and their numbers
// and counts must be the same; a failure prints the seed and the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "odbcAddFixture.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_remoteReader.h"

namespace {

using namespace whodbc;
using pavo::writer_history::snFromInt64;
using pavo::writer_history::snToInt64;
using whtest::AppAckEntry;
using whtest::Intervals;

const MIGRtpsGuid kReaders[2] = {{7, 7, 7, 0x107}, {7, 7, 7, 0x207}};
const char *const kModes[] = {"each", "volume", "period"};

// Both drivers write "p<sn>" as the payload.
int writePayload(const PRESWriterHistoryDriverPluginCallbacks *, PAVO_WriterHistory_Sample *s,
                 const void *, int, int, void *, REDAWorker *) {
    MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
    if (d != nullptr && d[0].buffer.pointer != nullptr) {
        d[0].buffer.length =
            std::snprintf(d[0].buffer.pointer, 16, "p%u", s->generatorSample.sn.low);
    }
    return 0;
}

struct Config {
    int historyKind; // 0 keep last 2, 1 keep all
    bool durable, appAck, limited, timed;
    // Application acknowledgements of any interval; without, each reader
    // acknowledges from the first sample on.
    bool gaps = false;
};

std::string describe(const Config &c) {
    std::ostringstream o;
    o << (c.historyKind == 0 ? "keep last 2" : "keep all") << (c.durable ? ", durable" : "")
      << (c.appAck ? ", app ack" : "") << (c.limited ? ", max_samples 8" : "")
      << (c.timed ? ", lifespan/deadline/keep duration" : "");
    return o.str();
}

// One of the two histories behind the plugin table.
struct Side {
    PAVO_WriterHistory_Plugin *pl = nullptr;
    PAVO_WriterHistory_Handle h = nullptr;
    REDAWorker *worker = nullptr;
    MOXNtpTime *now = nullptr;
    AppAckEntry entry;
    REDAInlineList entries{};
    MIGRtpsAppAck message{};

    OdbcHistory *database = nullptr;

    void bind(PAVO_WriterHistory_Plugin *p, PAVO_WriterHistory_Handle history, REDAWorker *w,
              MOXNtpTime *clock, OdbcHistory *odbc = nullptr) {
        pl = p;
        h = history;
        worker = w;
        now = clock;
        database = odbc;
    }

    // A first available number as the in-memory history gives it. In
    // database state the history moves its first available number on by one
    // when that sample goes, and further only when a later find meets the
    // gap: the number it gives is a lower bound of the first stored one.
    int64_t first(const REDASequenceNumber &sn) {
        const int64_t n = snToInt64(sn);
        if (database == nullptr || database->inMemory()) {
            return n;
        }
        const int64_t next = WriterHistoryOdbcRow_snToBigint(&database->h->nextSn);
        return database->ownCount("SELECT COALESCE(MIN(sn), " + std::to_string(next) + ") FROM WS" +
                                  database->id() + " WHERE sn >= " + std::to_string(n));
    }

    // "rc sn first" of an add, the loan given back.
    std::string add(int kind, int k) {
        PAVO_WriterHistory_Sample *s = nullptr;
        int32_t ids[4] = {};
        int count = 0;
        REDASequenceNumber first{};
        const MIGRtpsKeyHash kh = key(k);
        const int rc =
            pl->addSample(pl, &count, &s, ids, &first, nullptr, h, kind, &kh, now, "user data",
                          nullptr, nullptr, nullptr, now, 1, nullptr, nullptr, worker);
        std::ostringstream o;
        // At max_samples_per_instance the in-memory history answers 13, the
        // database history 3 (no room) as at max_samples: both mean full.
        o << "add rc "
          << (rc == PAVO_WRITER_HISTORY_RETCODE_SAMPLES_PER_INSTANCE_IN_BATCH
                  ? PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES
                  : rc);
        if (rc == 0 && s != nullptr) {
            o << " sn " << snToInt64(s->generatorSample.sn) << " first " << this->first(first);
            int changed = 0;
            o << " return " << pl->returnSampleLoan(pl, &changed, h, s, now, worker);
        }
        return o.str();
    }
    std::string protocolAck(int64_t below) {
        int changed = 0;
        const REDASequenceNumber n = snFromInt64(below);
        return "ack " + std::to_string(pl->changeFirstNonReclaimableSn(pl, &changed, h, 0, nullptr,
                                                                       &n, now, worker));
    }
    std::string appAck(int reader, int64_t low, int64_t high) {
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
        MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(kWriterGuid, Intervals{{low, high}}));
        int changed = 0;
        return "appack " + std::to_string(pl->assertAppAck(pl, &changed, h, &message,
                                                           &kReaders[reader], 0, worker));
    }
    std::string reader(int r, bool assert) {
        int changed = 0;
        const int rc =
            assert ? pl->assertRemoteReader(pl, &changed, h, &kReaders[r], nullptr, 1, 0, 1, worker)
                   : pl->removeRemoteReader(pl, &changed, h, &kReaders[r], 1, 0, worker);
        return "reader " + std::to_string(rc);
    }
    static std::string contents(const PAVO_WriterHistory_Sample *s) {
        std::ostringstream o;
        o << snToInt64(s->generatorSample.sn) << "/" << s->kind << "/"
          << s->generatorSample.statusInfo << "/" << int(s->generatorSample.keyHash.value[0]);
        const MIGGeneratorSerializedData *d = s->generatorSample.serializedData;
        // The database history keeps no payload for an unregister (kind 1):
        // only writes and the key of a dispose are stored.
        if (s->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER && d != nullptr &&
            d[0].buffer.pointer != nullptr) {
            o << "/" << std::string(d[0].buffer.pointer, d[0].buffer.length);
        }
        return o.str();
    }
    std::string find(int64_t at) {
        PAVO_WriterHistory_Sample *s = nullptr;
        REDASequenceNumber first{}, next{};
        const REDASequenceNumber n = snFromInt64(at);
        const int rc = pl->findSample(pl, &s, &first, &next, nullptr, nullptr, h, 0, &n, nullptr,
                                      nullptr, now, worker);
        std::ostringstream o;
        o << "find rc " << rc;
        if (rc == 0 && s != nullptr) {
            o << " " << contents(s);
            int changed = 0;
            o << " return " << pl->returnSampleLoan(pl, &changed, h, s, now, worker);
        }
        return o.str();
    }
    std::string iterate(int64_t from) {
        const REDASequenceNumber start = snFromInt64(from);
        std::ostringstream o;
        // With nothing from start on, the in-memory history answers 7 and
        // opens nothing; the database history opens an empty iteration.
        const int begun = pl->beginSampleIteration(pl, h, 0, &start);
        if (begun == PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
            return "iterate: nothing / " + std::to_string(pl->endSampleIteration(pl, h, 0));
        }
        o << "iterate " << begun << ":";
        for (int n = 0; n < 64; ++n) {
            PAVO_WriterHistory_Sample *s = nullptr;
            const int rc = pl->nextSample(pl, &s, h, 0);
            if (rc != 0 || s == nullptr) {
                if (rc != 0 || n != 0) {
                    o << " end " << rc << " / " << pl->endSampleIteration(pl, h, 0);
                    return o.str();
                }
                return "iterate: nothing / " + std::to_string(pl->endSampleIteration(pl, h, 0));
            }
            o << " " << contents(s);
        }
        o << " / " << pl->endSampleIteration(pl, h, 0);
        return o.str();
    }
    std::string timed() {
        int changed = 0;
        std::ostringstream o;
        o << "prune " << pl->pruneExpiredSamples(pl, &changed, h, now, worker);
        o << " keep " << pl->checkSampleKeepDuration(pl, &changed, h, 0, now, worker);
        PAVO_WriterHistory_Instance *missed = nullptr;
        o << " deadline " << pl->checkDeadline(pl, &missed, h, now, worker);
        return o.str();
    }
    // The numbers and counts the step left.
    std::string state() {
        REDASequenceNumber first{}, virtualFirst{};
        // The database history keeps one state for the whole history, so
        // the in-memory one is asked for the whole history too (-1): for a
        // session it would answer from the protocol acknowledgement alone.
        REDASequenceNumber firstNonReclaimable{-1, 0xFFFFFFFFu};
        MOXNtpTime at{};
        int32_t counts[2] = {-2, -2}, appAckCounts[2] = {-2, -2};
        const int32_t sessions[2] = {-1, 0};
        std::ostringstream o;
        o << "first " << pl->getFirstAvailableSn(pl, &first, &virtualFirst, h, 1, &sessions[1])
          << ":" << this->first(first);
        o << " non-reclaimable "
          << pl->getFirstNonReclaimableSn(pl, &firstNonReclaimable, &at, h, 1, &sessions[0]) << ":"
          << snToInt64(firstNonReclaimable);
        o << " counts " << pl->getNonReclaimableSamplesCount(pl, counts, h, 2, sessions) << ":"
          << counts[0] << "," << counts[1];
        o << " app-ack counts "
          << pl->getAppAckNonReclaimableSamplesCount(pl, appAckCounts, h, 2, sessions) << ":"
          << appAckCounts[0] << "," << appAckCounts[1];
        return o.str();
    }
};

struct Differential : ::testing::TestWithParam<std::tuple<int, int>> {
    int state() const { return std::get<0>(GetParam()); }
    const char *mode() const { return kModes[std::get<1>(GetParam())]; }

    // One seeded run: the steps as far as both agreed, or "" when they did
    // all the way.
    void run(uint32_t seed, const Config &c) {
        AddProperty w(true);
        PAVO_WriterHistory_Property &p = w.p;
        p.historyKind = c.historyKind;
        p.historyDepth = c.historyKind == 0 ? 2 : 1;
        p.keepAcknowledgedSamples = c.durable ? 1 : 0;
        p.appAckEnabled = c.appAck ? 1 : 0;
        p.maxSamples = c.limited ? 8 : -1;
        p.maxSamplesPerInstance = c.limited ? 4 : -1;
        // With max_instances unlimited (or above max_samples) a full
        // keep-last in-memory history replaces unacknowledged samples of
        // other instances; the database history only removes reclaimable
        // ones, oldest first, and answers "full". Five instances (the keys
        // drawn) keep the in-memory history to the same rule.
        p.maxInstances = c.limited ? 5 : -1;
        p.initialSamples = 4;
        p.initialInstances = 2;
        // What the in-memory history needs besides.
        p.samplesIncrement = -1;
        p.instancesIncrement = -1;
        p.virtualWritersIncrement = -1;
        p.instanceHashBuckets = 7;
        p.maxSamplesPerBatch = 1;
        p.maxBatches = -1;
        p.sampleMetaDataSize = {64, 8};
        p.filterStatusCapacity = -1;
        p.appAckRemoteReaderCount = 4;
        if (c.timed) {
            p.lifespan = MOXNtpTime{6, 0};
            p.deadline = MOXNtpTime{3, 0};
            p.minSampleKeepDuration = MOXNtpTime{2, 0};
            p.maxSampleKeepDuration = MOXNtpTime{2, 0};
        }
        Attributes a;
        if (std::string(mode()) == "volume") {
            a.set("checkpoint_volume", "10");
        } else if (std::string(mode()) == "period") {
            a.set("checkpoint_period", "50");
        }
        OdbcHistory odbc(p, a, state(), std::string(mode()) == "period");
        ASSERT_NE(odbc.h, nullptr);
        odbc.driver.record.initializeSample = writePayload;
        whmem::Driver memoryDriver;
        memoryDriver.record.initializeSample = writePayload;
        // Both histories are the same writer, so an application
        // acknowledgement names the same virtual writer on both.
        whmem::History memory(memoryDriver, p, kWriterGuid);
        ASSERT_EQ(memory.createResult, 0);

        Side sides[2];
        sides[0].bind(odbc.pl(), odbc.h, odbc.worker(), &odbc.now, &odbc);
        sides[1].bind(memory.plugin, memory.h, nullptr, &odbc.now);
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        std::string steps;
        int64_t written = 0;
        const auto same = [&](const std::string &what, const std::string &o, const std::string &m) {
            steps += what + ": " + m + "\n";
            if (o == m) {
                return true;
            }
            ADD_FAILURE() << "seed " << seed << " (" << describe(c) << ") differs at " << what
                          << "\n database:  " << o << "\n in-memory: " << m << "\nsteps:\n"
                          << steps;
            return false;
        };
        // With a commit period the commit event runs on its own thread: each
        // step runs inside the history's exclusive area, as the writer's
        // calls do, so the event commits between steps only.
        struct InExclusiveArea {
            OdbcHistory &odbc;
            explicit InExclusiveArea(OdbcHistory &o) : odbc(o) {
                EXPECT_TRUE(REDAWorker_enterExclusiveArea(odbc.worker(), nullptr, odbc.plugin.ea));
            }
            ~InExclusiveArea() {
                EXPECT_TRUE(REDAWorker_leaveExclusiveArea(odbc.worker(), nullptr, odbc.plugin.ea));
            }
            InExclusiveArea(const InExclusiveArea &) = delete;
            InExclusiveArea &operator=(const InExclusiveArea &) = delete;
        };
        if (c.appAck) {
            const InExclusiveArea ea(odbc);
            for (int r = 0; r < 2; ++r) {
                if (!same("assert reader", sides[0].reader(r, true), sides[1].reader(r, true))) {
                    return;
                }
            }
        }
        bool readerBGone = false;
        for (int step = 0; step < 120; ++step) {
            const InExclusiveArea ea(odbc);
            const int op = pick(c.timed ? 12 : 10);
            std::string what, o, m;
            if (op < 4) {
                const int kind = op == 3 ? pick(3) + 1 : 0; // unregister, dispose, both
                const int k = pick(5) + 1;
                what = "add kind " + std::to_string(kind) + " key " + std::to_string(k);
                o = sides[0].add(kind, k);
                m = sides[1].add(kind, k);
                written += o.find(" sn ") != std::string::npos ? 1 : 0;
            } else if (op == 4) {
                const int64_t below = 1 + pick(static_cast<int>(written) + 1);
                what = "protocol ack below " + std::to_string(below);
                o = sides[0].protocolAck(below);
                m = sides[1].protocolAck(below);
            } else if (op == 5 && c.appAck) {
                const int r = readerBGone ? 0 : pick(2);
                // A reader acknowledges only what was written: the database
                // history keeps an acknowledgement of a number not yet
                // handed out, the in-memory one drops it.
                if (written == 0) {
                    continue;
                }
                // Any interval lets a reader acknowledge a dispose or an
                // unregister before an earlier sample of its instance: the
                // in-memory history holds such a sample back until the
                // earlier ones go, the database history does not.
                const int64_t low = c.gaps ? 1 + pick(static_cast<int>(written)) : 1;
                const int64_t high = std::min<int64_t>(low + pick(4), written);
                what = "app ack by " + std::to_string(r) + " of " + std::to_string(low) + ".." +
                       std::to_string(high);
                o = sides[0].appAck(r, low, high);
                m = sides[1].appAck(r, low, high);
            } else if (op == 6 && c.appAck) {
                what = readerBGone ? "assert reader 1 again" : "remove reader 1";
                o = sides[0].reader(1, readerBGone);
                m = sides[1].reader(1, readerBGone);
                readerBGone = !readerBGone;
            } else if (op == 7) {
                const int64_t at = 1 + pick(static_cast<int>(written) + 2);
                what = "find " + std::to_string(at);
                o = sides[0].find(at);
                m = sides[1].find(at);
            } else if (op == 8) {
                const int64_t from = 1 + pick(static_cast<int>(written) + 1);
                what = "iterate from " + std::to_string(from);
                o = sides[0].iterate(from);
                m = sides[1].iterate(from);
            } else if (op >= 10) {
                const uint32_t half = static_cast<uint32_t>(pick(4)) << 31;
                odbc.advance(pick(2), half);
                what = "clock " + std::to_string(odbc.now.sec) + "." +
                       std::to_string(odbc.now.frac >> 31);
                o = sides[0].timed();
                m = sides[1].timed();
            } else {
                continue;
            }
            // Before its first sample the in-memory history answers 0 for
            // the first available and first non-reclaimable numbers, the
            // database history the next number (1): compared from then on.
            if (!same(what, o, m) ||
                (written > 0 && !same("state", sides[0].state(), sides[1].state()))) {
                return;
            }
            odbc.checkInvariant(what.c_str());
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "seed " << seed << " steps:\n" << steps;
                return;
            }
        }
    }
};

TEST_P(Differential, BothHistoriesAnswerAlike) {
    const Config configs[] = {
        {1, false, false, false, false}, {0, false, false, false, false},
        {1, true, false, true, false},   {1, true, false, false, true},
        {0, false, false, false, true},  {0, false, false, true, false},
        {0, true, true, false, false},   {1, false, true, true, false},
        {1, true, true, false, true},
    };
    uint32_t seed = 1000 + static_cast<uint32_t>(state() * 100 + std::get<1>(GetParam()) * 10);
    for (const Config &c : configs) {
        run(seed++, c);
        if (HasFailure()) {
            return;
        }
    }
}

// Sequences that once parted, each with the seed that showed it: a
// keep-last history full of unacknowledged samples (2000), acknowledgements
// of samples by both readers before the protocol acknowledgement (2001), a
// reader asserted again in a volatile history (2002, 2102).
TEST_P(Differential, SeedsThatOnceParted) {
    const struct {
        uint32_t seed;
        Config config;
    } cases[] = {
        {2000, {0, false, false, true, false}},
        {2001, {0, true, true, false, false, true}},
        {2002, {1, false, true, true, false, true}},
        {2102, {1, false, true, true, false, true}},
    };
    for (const auto &c : cases) {
        run(c.seed, c.config);
        if (HasFailure()) {
            return;
        }
    }
}

// Where the two histories part by design, kept to be run by hand: with
// acknowledgements of any interval a reader can acknowledge a dispose or an
// unregister before an earlier write of the same instance. The in-memory
// history keeps such a sample non-reclaimable until the earlier samples of
// its instance are reclaimable; the database history counts every sample on
// its own (its protocol state and both acknowledgement flags), so the
// non-reclaimable counts drift apart (seeds 2001, 2011, 2101).
TEST_P(Differential, DISABLED_WhereTheHistoriesStillPart) {
    const Config configs[] = {
        {0, true, true, false, false, true},
        {1, false, true, true, false, true},
    };
    uint32_t seed = 2000 + static_cast<uint32_t>(state() * 100 + std::get<1>(GetParam()) * 10);
    for (const Config &c : configs) {
        run(seed++, c);
    }
}

INSTANTIATE_TEST_SUITE_P(StatesAndModes, Differential,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &p) {
                             return std::string(std::get<0>(p.param) != 0 ? "inMemory_"
                                                                          : "database_") +
                                    kModes[std::get<1>(p.param)];
                         });

} // namespace
