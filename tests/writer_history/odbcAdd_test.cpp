// Adding samples to a database writer history over the real SQLite driver:
// the edge cases of one add, each checked against the history's counts, its
// tables and an outside sqlite3 connection, and the three commit modes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "odbcAddFixture.h"

namespace {

using namespace whodbc;

constexpr int kWrite = 0;
constexpr int kOdbcAddUnregister = 1;
constexpr int kOdbcAddDispose = 2;
constexpr int kEnd = 4;

struct AddCase {
    const char *name;
    std::function<void(PAVO_WriterHistory_Property &)> shape;
    std::function<void(OdbcHistory &)> run;
};

void writeZeroLifespan(OdbcHistory &t) {
    const auto a = t.add(kWrite);
    EXPECT_EQ(a.rc, 9);
    EXPECT_EQ(a.added, 0);
    EXPECT_EQ(a.sample, nullptr);
    t.checkInvariant("expired");
    EXPECT_EQ(t.outsideCount("WS"), 0);
    // The number went: the next write of another kind receives the following one.
    const auto b = t.add(kOdbcAddDispose);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(b.sample->parent.generatorSample.sn.low, 2u);
    t.checkInvariant("after");
}

void topicScopeTolerance(OdbcHistory &t) {
    const MOXNtpTime t10 = at(10);
    const MOXNtpTime t9 = at(9);
    const MOXNtpTime t7 = at(7);
    ASSERT_EQ(t.add(kWrite, 1, &t10).rc, 0);
    // Older, within the tolerance of 2 s: stored with the last timestamp.
    const auto held = t.add(kWrite, 2, &t9);
    ASSERT_EQ(held.rc, 0);
    EXPECT_EQ(held.sample->parent.generatorSample.sourceTimestamp.sec, 10);
    EXPECT_EQ(t.sql("SELECT source_timestamp >> 32 FROM WS" + t.id() + " WHERE sn = 2"), "10");
    const int32_t count = t.h->sampleCount;
    EXPECT_EQ(t.add(kWrite, 3, &t7).rc, 8);
    EXPECT_EQ(t.h->sampleCount, count);
    EXPECT_EQ(t.h->nextSn.low, 3u);
    t.checkInvariant("out of order");
}

void instanceScope(OdbcHistory &t) {
    const MOXNtpTime t10 = at(10);
    const MOXNtpTime t5 = at(5);
    ASSERT_EQ(t.add(kWrite, 1, &t10).rc, 0);
    // The first write of a new instance always passes.
    ASSERT_EQ(t.add(kWrite, 2, &t5).rc, 0);
    EXPECT_EQ(t.instance(2)->lastSourceTimestamp.sec, 5);
    EXPECT_EQ(t.add(kWrite, 1, &t5).rc, 8);
    const MOXNtpTime t6 = at(6);
    EXPECT_EQ(t.add(kWrite, 2, &t6).rc, 0);
    EXPECT_EQ(t.instance(2)->lastSourceTimestamp.sec, 6);
    t.checkInvariant("instance scope");
}

void coherentSets(OdbcHistory &t) {
    EXPECT_EQ(t.pl()->beginCoherentChanges(t.pl(), t.h, nullptr), 0);
    EXPECT_EQ(t.add(kEnd).rc, 10);
    t.checkInvariant("empty set");
    EXPECT_EQ(t.pl()->beginCoherentChanges(t.pl(), t.h, nullptr), 0);
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kWrite, 2).rc, 0);
    const auto first = t.add(kEnd);
    ASSERT_EQ(first.rc, 0);
    EXPECT_EQ(first.sample->parent.coherentSetSampleCount, 2);
    EXPECT_EQ(t.sql("SELECT sn, kind FROM WS" + t.id() + " WHERE kind = 4"),
              std::to_string(first.sample->parent.generatorSample.sn.low) + "|4");
    t.returnLoan(first.sample);
    EXPECT_EQ(t.pl()->beginCoherentChanges(t.pl(), t.h, nullptr), 0);
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    const auto second = t.add(kEnd);
    ASSERT_EQ(second.rc, 0);
    EXPECT_EQ(second.sample->parent.coherentSetSampleCount, 1);
    // One marker: the earlier one went.
    EXPECT_EQ(t.sql("SELECT sn FROM WS" + t.id() + " WHERE kind = 4"),
              std::to_string(second.sample->parent.generatorSample.sn.low));
    EXPECT_EQ(t.sql("SELECT set_first_sn FROM WS" + t.id() + " WHERE sn = 4"), "4");
    t.checkInvariant("markers");
}

void noAcknowledgement(OdbcHistory &t) {
    for (int n = 1; n <= 3; ++n) {
        const MOXNtpTime ts = at(20 + n);
        const auto a = t.add(kWrite, 1, &ts);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.sample->sampleState, WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED);
        EXPECT_EQ(t.outsideCount("WS"), 0);
        EXPECT_EQ(t.sql("SELECT last_available_sn, last_source_timestamp >> 32 FROM WH"),
                  std::to_string(n) + "|" + std::to_string(20 + n));
        t.checkInvariant("state 5");
    }
    EXPECT_EQ(t.h->samplesNotInTable, 3);
}

void keepLastOne(OdbcHistory &t) {
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    const auto second = t.add(kWrite, 1);
    ASSERT_EQ(second.rc, 0);
    // The unacknowledged first sample was pushed out.
    EXPECT_EQ(t.h->statistics.replacedUnackedSampleCount, 1);
    EXPECT_EQ(t.sql("SELECT sn FROM WS" + t.id()), "2");
    t.checkInvariant("keep last");
}

void maxSamples(OdbcHistory &t) {
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kWrite, 2).rc, 0);
    EXPECT_EQ(t.add(kWrite, 3).rc, 3);
    EXPECT_EQ(t.outsideCount("WS"), 2);
    t.checkInvariant("full");
}

void maxSamplesOnLoan(OdbcHistory &t) {
    // Samples kept in memory only (the no-acknowledgement flag) and on loan.
    t.h->property.acknowledgeOnLoanReturn = 1;
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kWrite, 2).rc, 0);
    EXPECT_EQ(t.add(kWrite, 3).rc, 4);
    t.checkInvariant("full on loan");
}

void disposeTwice(OdbcHistory &t) {
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kOdbcAddDispose, 1).rc, 0);
    EXPECT_EQ(t.h->statistics.disposedInstanceCount, 1);
    const std::string row = t.sql("SELECT * FROM WI" + t.id());
    const PAVO_WriterHistory_Statistics before = t.h->statistics;
    ASSERT_EQ(t.add(kOdbcAddDispose, 1).rc, 0);
    EXPECT_EQ(t.h->statistics.disposedInstanceCount, before.disposedInstanceCount);
    EXPECT_EQ(t.h->statistics.aliveInstanceCount, before.aliveInstanceCount);
    EXPECT_EQ(t.sql("SELECT * FROM WI" + t.id()), row);
    t.checkInvariant("disposed twice");
}

// The slot's GUID is the write's source: stored as such, never taken for
// a directed write's reader (which would send the sample to no one else);
// an unregister on behalf of a source leaves the instance registered.
void sourceGuid(OdbcHistory &t) {
    const MIGRtpsGuid source{0x01020304u, 5, 6, 0x107};
    OdbcHistory::Added a = t.add(kWrite, 1, nullptr, &source);
    ASSERT_EQ(a.rc, 0);
    const MIGRtpsGuid &directed = a.sample->parent.generatorSample.directedReaderGuid;
    EXPECT_EQ(directed.hostId | directed.appId | directed.instanceId | directed.objectId, 0u);
    EXPECT_EQ(a.sample->sourceGuid.objectId, 0x107u);
    EXPECT_EQ(t.sql("SELECT hex(source_guid) FROM WS" + t.id()),
              "01020304000000050000000600000107");
    t.returnLoan(a.sample);
    ASSERT_EQ(t.add(kOdbcAddUnregister, 1, nullptr, &source).rc, 0);
    EXPECT_EQ(t.instance(1)->registered, 1);
    EXPECT_EQ(t.sql("SELECT registered FROM WI" + t.id()), "1");
    ASSERT_EQ(t.add(kOdbcAddUnregister, 1).rc, 0);
    EXPECT_EQ(t.instance(1)->registered, 0);
    EXPECT_EQ(t.h->registeredInstanceCount, 0);
    EXPECT_EQ(t.sql("SELECT registered FROM WI" + t.id()), "0");
    t.checkInvariant("unregistered");
}

void writeRevivesDisposed(OdbcHistory &t) {
    ASSERT_EQ(t.add(kOdbcAddDispose, 1).rc, 0);
    EXPECT_EQ(t.h->disposedInstanceCache.cached, 1);
    EXPECT_EQ(t.sql("SELECT disposed FROM WI" + t.id()), "1");
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    EXPECT_EQ(t.instance(1)->disposed, 0);
    EXPECT_EQ(t.h->disposedInstanceCache.cached, 0);
    EXPECT_EQ(t.h->statistics.aliveInstanceCount, 1);
    EXPECT_EQ(t.h->statistics.disposedInstanceCount, 0);
    t.checkInvariant("alive again");
}

void ownOriginalWriter(OdbcHistory &t) {
    PAVO_WriterHistory_OriginalWriterInfo own{kWriterGuid, REDASequenceNumber{0, 7}};
    const auto a = t.add(kWrite, 1, nullptr, nullptr, &own);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.sample->parent.generatorSample.sn.low, 7u);
    EXPECT_EQ(t.h->nextSn.low, 8u);
    // A number at or below one handed out: refused without latching.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    own.virtualSn = REDASequenceNumber{0, 7};
    EXPECT_EQ(t.add(kWrite, 1, nullptr, nullptr, &own).rc, 2);
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(t.h->nextSn.low, 8u);
    EXPECT_EQ(t.add(kWrite, 1).rc, 0);
    t.checkInvariant("own identity");
}

void injectedInsertFailure(OdbcHistory &t) {
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    // The stored row takes the number the next insert needs.
    t.sql("UPDATE WS" + t.id() + " SET sn = 2");
    const int32_t count = t.h->sampleCount;
    EXPECT_EQ(t.add(kWrite, 1).rc, 2);
    EXPECT_EQ(t.h->sampleCount, count);
    EXPECT_EQ(t.h->failed, 1);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(t.add(kWrite, 1).rc, 2);
    EXPECT_EQ(t.reg(2), 2);
    EXPECT_EQ(log.count("Operations on the ODBC writer history are not allowed due to previous "
                        "error"),
              2);
    EXPECT_TRUE(t.lockFree());
}

// A payload larger than its column fails that write alone: nothing of it
// stays, its number goes to the next write, and the history goes on with
// samples that fit (writes, unregistrations, registrations, removal).
void oversizedPayload(OdbcHistory &t) {
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    t.driver.payloadLength = 33;
    const auto refused = t.add(kWrite, 2);
    EXPECT_EQ(refused.rc, 2);
    EXPECT_EQ(refused.added, 0);
    EXPECT_EQ(refused.sample, nullptr);
    EXPECT_TRUE(log.contains("sample cannot be stored in database")) << log.all("\n");
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(t.instance(2), nullptr);
    EXPECT_EQ(t.outsideCount("WS"), 1);
    t.checkInvariant("refused");
    t.driver.payloadLength = 32;
    const auto fits = t.add(kWrite, 2);
    ASSERT_EQ(fits.rc, 0);
    EXPECT_EQ(fits.sample->parent.generatorSample.sn.low, 2u);
    EXPECT_EQ(t.sql("SELECT CAST(user_data_0 AS TEXT) FROM WS" + t.id() + " WHERE sn = 2"),
              std::string(32, 'x'));
    t.returnLoan(fits.sample);
    ASSERT_EQ(t.add(kOdbcAddUnregister, 1).rc, 0);
    EXPECT_EQ(t.reg(3), 0);
    int removed = 0;
    EXPECT_EQ(t.removeSample(fits.sample, &removed), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(log.count("not allowed due to previous error"), 0);
    t.checkInvariant("after");
}

void runCase(const AddCase &c, int inMemoryState) {
    AddProperty w(true);
    if (c.shape) {
        c.shape(w.p);
    }
    Attributes none;
    OdbcHistory t(w.p, none, inMemoryState);
    ASSERT_NE(t.h, nullptr);
    c.run(t);
    EXPECT_TRUE(t.lockFree());
}

class AddEdges : public ::testing::TestWithParam<AddCase> {};
class AddEdgesInMemory : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddEdges, ResultCountsAndRows) {
    runCase(GetParam(), 0);
}

// The same adds keep their per-sample state in the sample-info list.
TEST_P(AddEdgesInMemory, ResultCountsAndRows) {
    runCase(GetParam(), 1);
}

const AddCase kCases[] = {
    AddCase{"zeroLifespan", [](auto &p) { p.lifespan = at(0); }, writeZeroLifespan},
    AddCase{"topicScopeTolerance",
            [](auto &p) {
                p.destinationOrderKind = 1;
                p.destinationOrderScope = 1;
                p.sourceTimestampTolerance = at(2);
            },
            topicScopeTolerance},
    AddCase{"instanceScope",
            [](auto &p) {
                p.destinationOrderKind = 1;
                p.destinationOrderScope = 0;
            },
            instanceScope},
    AddCase{"coherentSets", nullptr, coherentSets},
    AddCase{"noAcknowledgement", [](auto &p) { p.acknowledgeOnLoanReturn = 1; }, noAcknowledgement},
    AddCase{"keepLastOne",
            [](auto &p) {
                p.historyKind = 0;
                p.historyDepth = 1;
            },
            keepLastOne},
    AddCase{"maxSamples", [](auto &p) { p.maxSamples = 2; }, maxSamples},
    AddCase{"maxSamplesOnLoan", [](auto &p) { p.maxSamples = 2; }, maxSamplesOnLoan},
    AddCase{"disposeTwice", nullptr, disposeTwice},
    AddCase{"sourceGuid", nullptr, sourceGuid},
    AddCase{"ownOriginalWriter", nullptr, ownOriginalWriter},
    AddCase{"oversizedPayload",
            [](auto &p) {
                static const PAVO_WriterHistory_BufferProperty column{32, 4};
                p.sampleSerializedDataSize = &column;
            },
            oversizedPayload},
    AddCase{"injectedInsertFailure", nullptr, injectedInsertFailure},
    AddCase{"writeRevivesDisposed", [](auto &p) { p.autopurgeDisposedInstanceDelay = at(0); },
            writeRevivesDisposed}};

INSTANTIATE_TEST_SUITE_P(Cases, AddEdges, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The disposed-instance cache is the database state's.
INSTANTIATE_TEST_SUITE_P(Cases, AddEdgesInMemory,
                         ::testing::ValuesIn(std::begin(kCases), std::end(kCases) - 1),
                         [](const auto &info) { return std::string(info.param.name); });

// Keep last in the in-memory state: a write removes its instance's oldest
// sample, from the sample cache or (over more instances than the cache
// holds) from the table only, and writes its own row over that sample's row
// (same rowid). Its twin in the database state deletes and inserts; after
// each add both tables hold the same rows, column for column, with the
// clock moving on between adds.
struct ReplaceCase {
    const char *name;
    int depth;
    const char *cache;  // sample_cache_max_size
    const char *volume; // checkpoint_volume, or nullptr for a commit each
    bool dropRowFirst;  // an outside delete of the row the next add replaces
};

class KeepLastReplacement : public ::testing::TestWithParam<ReplaceCase> {};

std::string wholeTable(const OdbcHistory &t) {
    return t.sql("SELECT sn, set_first_sn, group_set_first_sn, coherent_set_sample_count, "
                 "virtual_sn, hex(virtual_guid), hex(instance_key_hash), source_timestamp, "
                 "writer_timestamp_sec, writer_timestamp_frac, deadline, flags, hex(user_data_0), "
                 "hex(protocol_parameters), bitmap, kind, sample_state, priority, "
                 "status_info_flags, hex(source_guid), hex(related_source_guid), "
                 "hex(related_reader_guid), is_appack, is_durack FROM WS" +
                 t.id() + " ORDER BY sn");
}

TEST_P(KeepLastReplacement, TheTableHoldsWhatDeleteAndInsertLeave) {
    const ReplaceCase &c = GetParam();
    constexpr int kInstances = 4;
    AddProperty w(true);
    w.p.historyKind = 0;
    w.p.historyDepth = c.depth;
    Attributes a{{"sample_cache_max_size", c.cache}};
    if (c.volume != nullptr) {
        a.set("checkpoint_volume", c.volume);
    }
    OdbcHistory t(w.p, a, 1);
    OdbcHistory twin(w.p, a, 0);
    ASSERT_NE(t.h, nullptr);
    ASSERT_NE(twin.h, nullptr);
    const std::string ws = "WS" + t.id();
    const int kept = c.depth * kInstances;
    int replacedInPlace = 0;
    for (int n = 1; n <= 5 * kInstances; ++n) {
        const int k = 1 + (n - 1) % kInstances;
        const std::string oldest = std::to_string(n - kept);
        if (c.dropRowFirst && n == 3 * kInstances) {
            ASSERT_EQ(t.sql("DELETE FROM " + ws + " WHERE sn = " + oldest), "");
        }
        const std::string rowid = t.sql("SELECT rowid FROM " + ws + " WHERE sn = " + oldest);
        // The twin's own keep-last finds no row to remove after the outside
        // delete, so it is compared only without one.
        std::vector<OdbcHistory *> both{&t};
        if (!c.dropRowFirst) {
            both.push_back(&twin);
        }
        for (OdbcHistory *h : both) {
            const MOXNtpTime ts = at(200 + n);
            h->advance(1);
            const auto added = h->add(kWrite, k, &ts);
            ASSERT_EQ(added.rc, 0) << "add " << n;
            ASSERT_EQ(h->giveBack(added.sample), 0);
            h->checkInvariant(c.name);
        }
        if (c.volume != nullptr) {
            continue;
        }
        EXPECT_EQ(t.outsideCount("WS"), std::min(n, kept)) << "add " << n;
        if (!c.dropRowFirst) {
            EXPECT_EQ(wholeTable(t), wholeTable(twin)) << "add " << n;
        } else {
            EXPECT_EQ(t.sql("SELECT CAST(user_data_0 AS TEXT) FROM " + ws +
                            " WHERE sn = " + std::to_string(n)),
                      "p" + std::to_string(n));
        }
        if (!rowid.empty() &&
            t.sql("SELECT rowid FROM " + ws + " WHERE sn = " + std::to_string(n)) == rowid) {
            ++replacedInPlace;
        }
    }
    // Twenty adds commit five times in the grouped mode: all is visible.
    EXPECT_EQ(t.sql("SELECT group_concat(sn) FROM (SELECT sn FROM " + ws + " ORDER BY sn)"),
              c.depth == 1 ? "17,18,19,20" : "13,14,15,16,17,18,19,20");
    if (!c.dropRowFirst) {
        EXPECT_EQ(wholeTable(t), wholeTable(twin));
    }
    EXPECT_EQ(t.sql("PRAGMA integrity_check"), "ok");
    if (c.volume == nullptr) {
        // The path is taken (the dropped row's add inserts instead).
        EXPECT_GE(replacedInPlace, c.dropRowFirst ? 5 : 6);
    }
    EXPECT_TRUE(t.lockFree());
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepLastReplacement,
                         ::testing::Values(ReplaceCase{"depthOne", 1, "2", nullptr, false},
                                           ReplaceCase{"depthTwo", 2, "2", nullptr, false},
                                           ReplaceCase{"rowGoneMeanwhile", 1, "2", nullptr, true},
                                           ReplaceCase{"volumeFour", 1, "2", "4", false},
                                           ReplaceCase{"cachedDepthOne", 1, "64", nullptr, false},
                                           ReplaceCase{"cachedDepthTwo", 2, "64", nullptr, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// What an outside connection sees after each add, by commit mode.
TEST(OdbcAddCommits, AutocommitShowsEveryAdd) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(t.add(kWrite, n).rc, 0);
        EXPECT_EQ(t.outsideCount("WS"), n);
        EXPECT_EQ(t.outsideCount("WI"), n);
        EXPECT_TRUE(t.lockFree());
        t.checkInvariant("autocommit");
    }
}

TEST(OdbcAddCommits, VolumeTenShowsTenAtOnce) {
    AddProperty w(true);
    Attributes volume{{"checkpoint_volume", "10"}};
    OdbcHistory t(w.p, volume);
    for (int n = 1; n <= 9; ++n) {
        ASSERT_EQ(t.add(kWrite, 1).rc, 0);
        t.checkInvariant("grouped");
    }
    EXPECT_EQ(t.outsideCount("WS"), 0);
    // The open transaction holds the write lock until the tenth add.
    EXPECT_FALSE(t.odbcLockFree());
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    EXPECT_EQ(t.outsideCount("WS"), 10);
    EXPECT_TRUE(t.odbcLockFree());
    EXPECT_TRUE(t.lockFree());
}

TEST(OdbcAddCommits, PeriodShowsRowsAfterTheCommitEvent) {
    AddProperty w(true);
    // Long enough that the two adds finish before the event even on a loaded
    // sanitizer run; the wait below allows for a late event.
    Attributes period{{"checkpoint_period", "1000"}};
    OdbcHistory t(w.p, period, 0, true);
    REDAWorker *worker = t.worker();
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, t.plugin.ea));
    ASSERT_EQ(t.add(kWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kWrite, 2).rc, 0);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, t.plugin.ea));
    EXPECT_EQ(t.outsideCount("WS"), 0);
    bool seen = false;
    for (int wait = 0; wait < 500 && !seen; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = t.outsideCount("WS") == 2;
    }
    EXPECT_TRUE(seen);
}

} // namespace
