// The optional steps of a local writer's write: the publisher's group
// numbering under GROUP access, the worker's write statistics, and the
// instance look-up that the key-only filter optimization asks for.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pres/pres_common.h"
#include "pres/pres_log.h"
#include "psWriterFixture.h"
#include "reda/sequenceNumber.hpp"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using WriteStepsCall = pwtest::RecordingWriterService::Call;

bool writeStepsSameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class PsWriterWriteSteps : public pwtest::WriterFixture {
  protected:
    PRESPsWriterGroup *group() const { return static_cast<PRESPsWriterGroup *>(publisher_); }
    MIGRtpsGuid publisherGuid() const { return group()->head.entity.guid; }
    void groupScope(PRESLocalEndpoint *writer, int32_t scope, int32_t guidMode) {
        recordOf(writer)->groupPresentation.presentation.accessScope = scope;
        recordOf(writer)->groupGuidMode = guidMode;
    }
    int writeBy(PRESLocalEndpoint *writer, uint32_t key, int *reason,
                const PRESOriginalWriterInfo *groupInfo = nullptr,
                const PRESInstanceHandle *handle = nullptr) {
        whd::Sample s{key};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.handle = handle;
        return PRESPsWriter_writeInternal(writer, nullptr, reason, -1, nullptr, groupInfo, &s,
                                          &params, worker_);
    }
    // A deferred write: the writer's deferred-write property set for it
    // (and cleared after), the sample posted with a cookie.
    int writeDeferred(uint32_t key, int *reason) {
        PRESProperty entry{const_cast<char *>("dds.data_writer.enable_deferred_write"),
                           const_cast<char *>("true"), 0};
        rw()->property.properties = PRESSequenceProperty{1, 1, &entry};
        unsigned char bytes[4] = {1, 2, 3, 4};
        const PRESSequenceOctet cookie{4, 4, bytes};
        whd::Sample s{key};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        params.cookie = &cookie;
        const int written = PRESPsWriter_writeInternal(writer_, nullptr, reason, -1, nullptr,
                                                       nullptr, &s, &params, worker_);
        rw()->property.properties = PRESSequenceProperty{};
        return written;
    }
    // The virtual writer and number of the last hand-over.
    const WriteStepsCall &last() const { return calls_.back(); }
};

// Two writers of one publisher take turns; under GROUP access with the
// group GUID mode (anything but 1) the publisher numbers them together and
// stands for both; otherwise each writer numbers its own samples.
struct GroupRow {
    const char *name;
    int32_t scope;
    int32_t guidMode;
    bool grouped;
};
class PsWriterGroupSn : public PsWriterWriteSteps,
                        public ::testing::WithParamInterface<GroupRow> {};

TEST_P(PsWriterGroupSn, WritersOfOnePublisherShareItsNumbersOnlyInGroupMode) {
    const GroupRow &row = GetParam();
    build(false);
    PRESLocalEndpoint *first = writer_;
    PRESLocalEndpoint *second = addWriter(0x202);
    ASSERT_NE(second, nullptr);
    groupScope(first, row.scope, row.guidMode);
    groupScope(second, row.scope, row.guidMode);
    group()->lastGroupCoherentSetSn = REDASequenceNumber{0, 0xFFFFFFFEu};
    PRESLocalEndpoint *order[] = {first, second, first, second};
    // With the group: the next numbers, carried into the high word; each
    // writer alone: 1, 1, 2, 2.
    const REDASequenceNumber grouped[] = {{0, 0xFFFFFFFFu}, {1, 0}, {1, 1}, {1, 2}};
    const REDASequenceNumber own[] = {{0, 1}, {0, 1}, {0, 2}, {0, 2}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        int reason = 0;
        ASSERT_EQ(writeBy(order[i], 1 + i, &reason), 1) << reason;
        const REDASequenceNumber want = row.grouped ? grouped[i] : own[i];
        EXPECT_TRUE(pavo::reda::snEqual(last().virtualSn, want))
            << last().virtualSn.high << "," << last().virtualSn.low;
        if (row.grouped) {
            EXPECT_TRUE(writeStepsSameGuid(last().virtualWriter, publisherGuid()));
        } else {
            // The writer's own virtual GUID.
            EXPECT_FALSE(writeStepsSameGuid(last().virtualWriter, publisherGuid()));
            EXPECT_EQ(last().virtualWriter.objectId, order[i]->head.entity.guid.objectId);
        }
    }
    const REDASequenceNumber after =
        row.grouped ? REDASequenceNumber{1, 2} : REDASequenceNumber{0, 0xFFFFFFFEu};
    EXPECT_TRUE(pavo::reda::snEqual(group()->lastGroupCoherentSetSn, after));
}
INSTANTIATE_TEST_SUITE_P(Rows, PsWriterGroupSn,
                         ::testing::Values(GroupRow{"group", 2, 0, true},
                                           GroupRow{"group, other mode", 2, 2, true},
                                           GroupRow{"group, own GUID mode", 2, 1, false},
                                           GroupRow{"topic", 1, 0, false},
                                           GroupRow{"instance", 0, 0, false}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &c : n) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return n;
                         });

// Two writers of one publisher written from two threads at once: every
// group number is taken once.
TEST_F(PsWriterWriteSteps, TwoThreadsWritingTwoWritersOfOnePublisherTakeEachGroupNumberOnce) {
    build(false);
    PRESLocalEndpoint *first = writer_;
    PRESLocalEndpoint *second = addWriter(0x202);
    ASSERT_NE(second, nullptr);
    groupScope(first, 2, 0);
    groupScope(second, 2, 0);
    constexpr uint32_t kPerWriter = 200;
    std::atomic<int> failures{0};
    auto writeAll = [&](PRESLocalEndpoint *w, REDAWorker *worker) {
        for (uint32_t i = 0; i < kPerWriter; ++i) {
            whd::Sample s{1 + i % 4};
            int reason = 0;
            if (PRESPsWriter_writeInternal(w, nullptr, &reason, -1, nullptr, nullptr, &s, nullptr,
                                           worker) != 1) {
                ++failures;
            }
        }
    };
    REDAWorker *other = env_.worker("second writer thread");
    std::thread a([&] { writeAll(first, worker_); });
    std::thread b([&] { writeAll(second, other); });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(calls_.size(), 2 * kPerWriter);
    std::vector<int> taken(2 * kPerWriter + 1, 0);
    for (const WriteStepsCall &c : calls_) {
        ASSERT_TRUE(writeStepsSameGuid(c.virtualWriter, publisherGuid()));
        ASSERT_EQ(c.virtualSn.high, 0);
        ASSERT_GE(c.virtualSn.low, 1u);
        ASSERT_LE(c.virtualSn.low, 2 * kPerWriter);
        ++taken[c.virtualSn.low];
    }
    for (uint32_t n = 1; n <= 2 * kPerWriter; ++n) {
        EXPECT_EQ(taken[n], 1) << n;
    }
    EXPECT_TRUE(pavo::reda::snEqual(group()->lastGroupCoherentSetSn,
                                    REDASequenceNumber{0, 2 * kPerWriter}));
}

// A caller's group writer info: another writer's GUID is used as given
// (the publisher's number still moves); the all-zero GUID with a number
// moves the publisher's number there, without one takes the next.
TEST_F(PsWriterWriteSteps, ACallersGroupWriterInfoIsUsedOrMovesThePublishersNumber) {
    build(false);
    groupScope(writer_, 2, 0);
    const MIGRtpsGuid other{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, 0x1C2u};
    const PRESOriginalWriterInfo unknown{{0, 0, 0, 0}, {-1, 0xFFFFFFFFu}};
    struct Step {
        const char *name;
        const PRESOriginalWriterInfo *info;
        bool asGiven;
        REDASequenceNumber sent, publisher;
    };
    const PRESOriginalWriterInfo otherInfo{other, {0, 5}};
    const PRESOriginalWriterInfo zeroWithSn{{0, 0, 0, 0}, {0, 10}};
    const Step steps[] = {
        {"none", nullptr, false, {0, 1}, {0, 1}},
        {"another writer", &otherInfo, true, {0, 5}, {0, 2}},
        {"zero GUID, number 10", &zeroWithSn, false, {0, 10}, {0, 10}},
        {"zero GUID, unknown number", &unknown, false, {0, 11}, {0, 11}},
        {"none again", nullptr, false, {0, 12}, {0, 12}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        int reason = 0;
        ASSERT_EQ(writeBy(writer_, 1, &reason, s.info), 1) << reason;
        EXPECT_TRUE(writeStepsSameGuid(last().virtualWriter, s.asGiven ? other : publisherGuid()));
        EXPECT_TRUE(pavo::reda::snEqual(last().virtualSn, s.sent))
            << last().virtualSn.high << "," << last().virtualSn.low;
        EXPECT_TRUE(pavo::reda::snEqual(group()->lastGroupCoherentSetSn, s.publisher));
    }
}

// A deferred write takes no group number when it is posted (it is numbered
// when the event writes it).
TEST_F(PsWriterWriteSteps, ADeferredWriteTakesNoGroupNumber) {
    build(false);
    groupScope(writer_, 2, 0);
    int reason = 0;
    EXPECT_EQ(writeDeferred(1, &reason), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(pavo::reda::snEqual(group()->lastGroupCoherentSetSn, REDASequenceNumber{0, 0}));
}

// The caller's parameters get the written sample's identity back; a write
// without any reads the defaults and gives nothing back, and the numbers
// go on across both.
TEST_F(PsWriterWriteSteps, AWriteGivesTheSamplesIdentityBackThroughTheCallersParameters) {
    build(false);
    int reason = 0;
    for (uint32_t key = 1; key <= 4; ++key) {
        SCOPED_TRACE(key);
        whd::Sample s{key};
        const bool given = key % 2 == 0;
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        ASSERT_EQ(PRESPsWriter_writeInternal(writer_, nullptr, &reason, -1, nullptr, nullptr, &s,
                                             given ? &params : nullptr, worker_),
                  1)
            << reason;
        EXPECT_TRUE(pavo::reda::snEqual(last().virtualSn, REDASequenceNumber{0, key}));
        if (given) {
            EXPECT_TRUE(pavo::reda::snEqual(params.identity.sn, REDASequenceNumber{0, key}));
            EXPECT_TRUE(writeStepsSameGuid(params.identity.guid, last().virtualWriter));
            EXPECT_EQ(params.identity.guid.objectId, writer_->head.entity.guid.objectId);
        }
    }
}

// Disposes and unregisters are numbered in the group too: an unregister
// that disposes first takes two numbers, and a writer of an unkeyed kind
// takes one though nothing is added.
TEST_F(PsWriterWriteSteps, DisposeAndUnregisterTakeGroupNumbers) {
    build(false);
    groupScope(writer_, 2, 0);
    PRESLocalEndpoint *unkeyed = addWriter(0x203); // kind 3: no key
    ASSERT_NE(unkeyed, nullptr);
    groupScope(unkeyed, 2, 0);
    // Group numbers apart from the writer's own.
    group()->lastGroupCoherentSetSn = REDASequenceNumber{0, 9};
    whd::Sample s{1};
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    int reason = 0;
    ASSERT_EQ(writeBy(writer_, 1, &reason), 1);
    ASSERT_EQ(
        PRESPsWriter_disposeInternal(writer_, &reason, nullptr, nullptr, &s, &params, worker_), 1)
        << reason;
    EXPECT_TRUE(writeStepsSameGuid(last().virtualWriter, publisherGuid()));
    EXPECT_TRUE(pavo::reda::snEqual(last().virtualSn, REDASequenceNumber{0, 11}));
    rw()->autodisposeUnregisteredInstances = 1;
    calls_.clear();
    ASSERT_EQ(PRESPsWriter_unregisterInstanceInternal(writer_, &reason, nullptr, &s, nullptr,
                                                      &params, worker_),
              1)
        << reason;
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_TRUE(pavo::reda::snEqual(calls_[0].virtualSn, REDASequenceNumber{0, 12}));
    EXPECT_TRUE(pavo::reda::snEqual(calls_[1].virtualSn, REDASequenceNumber{0, 13}));
    calls_.clear();
    EXPECT_EQ(
        PRESPsWriter_disposeInternal(unkeyed, &reason, nullptr, nullptr, &s, &params, worker_), 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(pavo::reda::snEqual(group()->lastGroupCoherentSetSn, REDASequenceNumber{0, 14}));
}

// The worker's statistics record: written only while the module keeps
// statistics and the record's kind is registered; the write's start, its
// hand-over and its end in that order.
// The caller's extra data rides on the session sample while the writer
// services have it, for both services, and is gone from the sample once the
// write returns.
TEST_F(PsWriterWriteSteps, ExtraDataReachesEveryServiceAndLeavesTheSamples) {
    build(true);
    std::array<unsigned char, MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE> extra{};
    for (size_t i = 0; i < extra.size(); ++i) {
        extra[i] = static_cast<unsigned char>(0xA0 + i);
    }
    const std::array<unsigned char, MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE> none{};
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    params.extraData = extra.data();
    int reason = 0;
    ASSERT_EQ(write(1, &reason, &params), 1) << reason;
    ASSERT_EQ(services(), (std::vector<char>{'b', 'r'}));
    for (const WriteStepsCall &c : calls_) {
        EXPECT_EQ(c.extraData, extra) << c.service;
        // Still in the history (not acknowledged), now without it.
        EXPECT_EQ(std::memcmp(c.sample->extraData, none.data(), none.size()), 0) << c.service;
    }
    // A write without it hands over none.
    calls_.clear();
    ASSERT_EQ(write(2, &reason), 1) << reason;
    ASSERT_EQ(calls_.size(), 2u);
    for (const WriteStepsCall &c : calls_) {
        EXPECT_EQ(c.extraData, none) << c.service;
    }
}

TEST_F(PsWriterWriteSteps, AWriteStampsTheWorkersStatisticsOnlyWhenTheyAreKept) {
    build(false);
    int reason = 0;
    {
        // Statistics on, but no record kind: nothing is asked for.
        LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
        ASSERT_EQ(PRES_STAT_PER_WORKER, nullptr);
        ASSERT_EQ(write(1, &reason), 1);
        EXPECT_FALSE(log.contains("workerStat"));
    }
    ASSERT_EQ(PRESWorkerStat_init(env_.factory()), 1);
    auto *stat =
        static_cast<PRESWorkerStat *>(REDAWorker_assertObject(worker_, PRES_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    {
        // The level off: the record stays untouched.
        LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION, 0xFFFFFFFFu);
        ASSERT_EQ(write(2, &reason), 1);
        EXPECT_EQ(stat->writeStartTime.sec, 0);
        EXPECT_EQ(stat->writeStartTime.frac, 0u);
        EXPECT_EQ(stat->writeEndTime.sec, 0);
        EXPECT_EQ(stat->writeEndTime.frac, 0u);
    }
    {
        LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION | PRES_LOG_BIT_STATISTICS,
                       PRES_SUBMODULE_MASK_PS_SERVICE);
        const MOXNtpTime mark{-7, 7};
        *stat = PRESWorkerStat{mark, mark, mark, mark, mark, mark};
        ASSERT_EQ(write(3, &reason), 1);
        EXPECT_FALSE(log.contains("workerStat"));
        // The start is the write's own clock reading (the one it asserts
        // liveliness with); the hand-over and the end follow it.
        EXPECT_EQ(MOXNtpTime_compare(stat->writeStartTime, rw()->writePath.lastAssertTime), 0);
        EXPECT_LE(MOXNtpTime_compare(stat->writeStartTime, stat->writeSendTime), 0);
        EXPECT_LE(MOXNtpTime_compare(stat->writeSendTime, stat->writeEndTime), 0);
        EXPECT_GT(MOXNtpTime_compare(stat->writeEndTime, mark), 0);
        // The write's stamps only.
        EXPECT_EQ(MOXNtpTime_compare(stat->notifyStartTime, mark), 0);
        EXPECT_EQ(MOXNtpTime_compare(stat->receiveEndTime, mark), 0);
        // A failed write stamps its start, not its end.
        *stat = PRESWorkerStat{mark, mark, mark, mark, mark, mark};
        rw()->endpoint->head.entity.state = 2;
        EXPECT_EQ(write(4, &reason), 0);
        rw()->endpoint->head.entity.state = 1;
        EXPECT_GT(MOXNtpTime_compare(stat->writeStartTime, mark), 0);
        EXPECT_EQ(MOXNtpTime_compare(stat->writeEndTime, mark), 0);
        // A deferred write succeeds with nothing written yet: its start is
        // stamped, its end is left to the write its event makes.
        *stat = PRESWorkerStat{mark, mark, mark, mark, mark, mark};
        calls_.clear();
        EXPECT_EQ(writeDeferred(5, &reason), 1);
        EXPECT_TRUE(calls_.empty());
        EXPECT_GT(MOXNtpTime_compare(stat->writeStartTime, mark), 0);
        EXPECT_EQ(MOXNtpTime_compare(stat->writeEndTime, mark), 0);
    }
    PRESWorkerStat_finalize(env_.factory(), worker_);
}

// With the key-only filter optimization (and a filter to run) the instance
// must exist before the add: a known handle finds it, a nil handle
// registers it, an unknown handle is refused unless the writer registers
// unknown instances. Without the optimization the add alone decides (and
// this history does not register an unknown handle's instance).
struct LookUpRow {
    const char *name;
    bool keyOnly;
    int handle; // 0 nil, 1 of a registered instance, 2 unknown
    bool registerUnknown;
    int result;
    int reason;
};
class PsWriterKeyOnlyLookUp : public PsWriterWriteSteps,
                              public ::testing::WithParamInterface<LookUpRow> {};

TEST_P(PsWriterKeyOnlyLookUp, TheInstanceExistsBeforeTheAddOrTheWriteFails) {
    const LookUpRow &row = GetParam();
    build(false);
    PRESPsServiceWriterWritePath &w = rw()->writePath;
    w.filterCount = 1;
    w.keyOnlyFilterOptimization = row.keyOnly ? 1 : 0;
    w.hasPlainCdrEncapsulation = 1;
    w.registerUnknownInstance = row.registerUnknown ? 1 : 0;
    // Instance 7 is registered; instance 9 is not.
    whd::Sample known{7};
    PRESInstanceHandle knownHandle = PRES_INSTANCE_HANDLE_NIL;
    const MOXNtpTime t{1, 0};
    int code = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_registerInstance(driver_, &code, &knownHandle, &known,
                                                       nullptr, &t, &t, worker_),
              1);
    // A handle no instance has: the known one's hash with its last octet
    // changed.
    PRESInstanceHandle unknownHandle = knownHandle;
    unknownHandle.keyHash[15] ^= 0x5A;
    PAVO_WriterHistory_Instance *instance = nullptr;
    ASSERT_EQ(PRESWriterHistoryDriver_getInstance(driver_, nullptr, &unknownHandle, &instance, 1,
                                                  worker_),
              0);
    const uint32_t key = row.handle == 1 ? 7 : 9;
    const PRESInstanceHandle *handle =
        row.handle == 0 ? nullptr : (row.handle == 1 ? &knownHandle : &unknownHandle);
    calls_.clear();
    LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION | MOX_LOG_BIT_WARN);
    int reason = 0;
    EXPECT_EQ(writeBy(writer_, key, &reason, nullptr, handle), row.result) << log.all("\n");
    if (row.result == 0) {
        EXPECT_EQ(reason, row.reason);
        EXPECT_TRUE(log.contains("collator write no instance")) << log.all("\n");
        EXPECT_TRUE(calls_.empty());
    } else {
        EXPECT_EQ(calls_.size(), 1u);
        whd::Sample written{key};
        EXPECT_EQ(
            PRESWriterHistoryDriver_getInstance(driver_, &written, handle, &instance, 1, worker_),
            1);
    }
}
INSTANTIATE_TEST_SUITE_P(Rows, PsWriterKeyOnlyLookUp,
                         ::testing::Values(LookUpRow{"nil", true, 0, false, 1, 0},
                                           LookUpRow{"known", true, 1, false, 1, 0},
                                           LookUpRow{"unknown", true, 2, false, 0,
                                                     PRES_RETURN_NO_INSTANCE},
                                           LookUpRow{"unknownRegistered", true, 2, true, 1, 0},
                                           // The add alone does not register an unknown handle's
                                           // instance.
                                           LookUpRow{"unknownRegisteredWithoutKeyOnly", false, 2,
                                                     true, 0, PRES_RETURN_NO_INSTANCE}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
