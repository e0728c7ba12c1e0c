// A local writer's dispose and unregister: what reaches the history (kind,
// autodispose flag), the identities written back, the hand-over of each
// session sample, the driver's codes and the writers of unkeyed kinds.
#include <gtest/gtest.h>

#include <vector>

#include "psWriterFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// What every add of the scripted history was asked: the kind and the
// create-instance word (the unregister's autodispose flag).
struct AddRecord {
    // The value the driver passes as the plugin's kind argument, compared in the tests with the
    // PAVO_WRITER_HISTORY_SAMPLE_KIND constants.
    int kind;
    int create;
};
// The hook that fills this is a plain function pointer and can capture nothing, so it finds the
// running test's vector here. It is null outside tests that call buildScripted.
std::vector<AddRecord> *g_adds = nullptr;

// Drives dispose and unregister through the internal entry points. Tests that need real sequence
// numbers call build; tests that need chosen plugin codes, or a record of the adds, call
// buildScripted, since adds_ is filled only there.
class PsWriterDispose : public pwtest::WriterFixture {
  protected:
    // The scripted history, recording each add.
    void buildScripted(bool reliable) {
        // This has to come first: the lines below write into scripted_, which belongs to the
        // writer built here.
        build(reliable, 1, true);
        scripted_->fake.addedSamples = 1;
        g_adds = &adds_;
        scripted_->fake.plugin.addSample =
            [](PAVO_WriterHistory_Plugin *p, int *count, PAVO_WriterHistory_Sample **out,
               int32_t *ids, REDASequenceNumber *a, REDASequenceNumber *b,
               PAVO_WriterHistory_Handle h, int kind, const MIGRtpsKeyHash *k, const MOXNtpTime *t,
               const void *d, const MIGRtpsGuid *g, const PAVO_WriterHistory_OriginalWriterInfo *o,
               const PAVO_WriterHistory_OriginalWriterInfo *r, const MOXNtpTime *n, int create,
               const PAVO_WriterHistory_TopicQueryInfo *q, const void *params, REDAWorker *w) {
                // Recorded before forwarding, so an add that the script makes fail is counted too.
                // The tests rely on this to tell one attempt from a retry.
                g_adds->push_back({kind, create});
                return pwtest::ScriptedPlugin::add(p, count, out, ids, a, b, h, kind, k, t, d, g, o,
                                                   r, n, create, q, params, w);
            };
    }
    void TearDown() override {
        // Cleared before the base teardown, so the global does not outlive its use of adds_, a
        // member of this fixture.
        g_adds = nullptr;
        pwtest::WriterFixture::TearDown();
    }
    // The null argument is the directed reader, so the dispose is meant for every reader. params
    // is both input and output: on success the sample's identity is read back from it.
    int dispose(PRESLocalEndpoint *writer, uint32_t key, int *reason, PRESWriteParams *params,
                const PRESOriginalWriterInfo *group = nullptr) {
        whd::Sample s{key};
        return PRESPsWriter_disposeInternal(writer, reason, nullptr, group, &s, params, worker_);
    }
    int unregister(PRESLocalEndpoint *writer, uint32_t key, int *reason, PRESWriteParams *params,
                   const PRESOriginalWriterInfo *group = nullptr) {
        whd::Sample s{key};
        // The sample comes before the group here, whereas disposeInternal takes the group first.
        return PRESPsWriter_unregisterInstanceInternal(writer, reason, nullptr, &s, group, params,
                                                       worker_);
    }
    // A fresh set of parameters for each call, so an identity written back by an earlier call
    // cannot satisfy a later check.
    static PRESWriteParams defaults() {
        PRESWriteParams p;
        PRESWriteParams_initialize(&p);
        return p;
    }
    std::vector<AddRecord> adds_;
};

TEST_F(PsWriterDispose, EachHandsOverItsSampleAndWritesBackItsIdentity) {
    build(true, 1);
    int reason = 0;
    ASSERT_EQ(write(1, &reason), 1);
    PRESWriteParams params = defaults();
    ASSERT_EQ(dispose(writer_, 1, &reason, &params), 1);
    EXPECT_EQ(reason, PRES_RETURN_ERROR); // left as set on entry
    EXPECT_EQ(params.identity.sn.low, 2u);
    EXPECT_EQ(params.identity.guid.objectId, kWriterOid);
    params = defaults();
    ASSERT_EQ(unregister(writer_, 1, &reason, &params), 1);
    EXPECT_EQ(params.identity.sn.low, 3u);
    // Each operation makes two service calls, 'b' and then 'r'. Indexes 0 and 1 are the write, 2
    // and 3 the dispose, 4 and 5 the unregister, which is why the 'r' calls checked below are 3
    // and 5.
    ASSERT_EQ(calls_.size(), 6u);
    EXPECT_EQ(services(), (std::vector<char>{'b', 'r', 'b', 'r', 'b', 'r'}));
    EXPECT_EQ(calls_[3].sn.low, 2u);
    EXPECT_EQ(calls_[5].sn.low, 3u);
    // No filter status and no remaining blocking time with a dispose.
    EXPECT_FALSE(calls_[2].withFilter);
    EXPECT_EQ(calls_[2].remaining.sec, 0);
    EXPECT_EQ(calls_[2].remaining.frac, 0u);
    EXPECT_EQ(secondSn_[0].low, 3u);
    // Every session sample went back to the history: a new write is still
    // taken and numbered on.
    ASSERT_EQ(write(2, &reason), 1);
    EXPECT_EQ(calls_.back().sn.low, 4u);
}

TEST_F(PsWriterDispose, AnAutomaticDisposeComesBeforeTheUnregister) {
    buildScripted(false);
    // Set straight on the writer's record after it is built; the next unregister reads it, so the
    // test can switch it between calls.
    rw()->autodisposeUnregisteredInstances = 1;
    int reason = 0;
    PRESWriteParams params = defaults();
    scripted_->fake.samples[0].generatorSample.sn = REDASequenceNumber{0, 7};
    ASSERT_EQ(unregister(writer_, 1, &reason, &params), 1);
    // One unregister call gives two adds, the dispose first, and each added sample is handed over
    // on its own, hence two service calls as well.
    ASSERT_EQ(adds_.size(), 2u);
    EXPECT_EQ(adds_[0].kind, PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE);
    EXPECT_EQ(adds_[1].kind, PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER);
    EXPECT_EQ(adds_[1].create, 1);
    EXPECT_EQ(calls_.size(), 2u);
    // Without the setting the flag is the setting's 0 and nothing is disposed.
    adds_.clear();
    rw()->autodisposeUnregisteredInstances = 0;
    ASSERT_EQ(unregister(writer_, 1, &reason, &params), 1);
    ASSERT_EQ(adds_.size(), 1u);
    EXPECT_EQ(adds_[0].kind, PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER);
    EXPECT_EQ(adds_[0].create, 0);
    // A failed automatic dispose adds no unregister and gives its reason.
    adds_.clear();
    calls_.clear();
    rw()->autodisposeUnregisteredInstances = 1;
    // The script gives its codes to the adds in order. Plugin code 6 becomes driver code 5, no
    // instance, and it meets the first add, which is the automatic dispose.
    scripted_->script = {6};
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(unregister(writer_, 1, &reason, &params), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_INSTANCE);
    // The single add is the dispose's: the unregister stops there, and nothing reaches a service.
    EXPECT_EQ(adds_.size(), 1u);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(log.count("collator dispose no instance"), 1) << log.all();
}

TEST_F(PsWriterDispose, TheAutomaticDisposeReportsNoIdentity) {
    build(false, 1);
    rw()->autodisposeUnregisteredInstances = 1;
    int reason = 0;
    ASSERT_EQ(write(1, &reason), 1);
    PRESWriteParams params = defaults();
    // The write, the automatic dispose and the unregister make one service call each, because this
    // writer is best effort; the reliable one above makes two per operation.
    ASSERT_EQ(unregister(writer_, 1, &reason, &params), 1);
    // The dispose took 2, the unregister 3: the identity is the unregister's.
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[1].sn.low, 2u);
    EXPECT_EQ(calls_[2].sn.low, 3u);
    EXPECT_EQ(params.identity.sn.low, 3u);
}

TEST_F(PsWriterDispose, WritersOfUnkeyedKindsOnlyWarn) {
    build(false, 1);
    struct Case {
        uint32_t kind; // the low six bits of the object id
        bool unkeyed;
    };
    const Case cases[] = {{3, true},   {4, true},   {12, true}, {13, true},
                          {60, true},  {2, false},  {7, false}, {11, false},
                          {14, false}, {61, false}, {1, false}, {0x3F, false}};
    const uint32_t objectId = writer_->head.entity.guid.objectId;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Only the kind bits are read; the record stays the writer's.
        writer_->head.entity.guid.objectId = (objectId & ~0x3Fu) | c.kind;
        calls_.clear();
        int reason = 0;
        PRESWriteParams params = defaults();
        LogCapture log(PRESLog_setBitmaps);
        // Both calls succeed for every kind. For an unkeyed one the success means that nothing was
        // done: a warning is logged and no sample is handed over.
        EXPECT_EQ(dispose(writer_, 1, &reason, &params), 1);
        EXPECT_EQ(unregister(writer_, 1, &reason, &params), 1);
        EXPECT_EQ(calls_.size(), c.unkeyed ? 0u : 2u);
        EXPECT_EQ(log.count("!add dispose"), c.unkeyed ? 1 : 0) << log.all();
        EXPECT_EQ(log.count("unregisterInstance unnecessary"), c.unkeyed ? 1 : 0) << log.all();
    }
    // The writer gets back the id it was built with before the fixture tears it down.
    writer_->head.entity.guid.objectId = objectId;
}

TEST_F(PsWriterDispose, DriverCodes) {
    // One scripted failure and its expected outcome. In the name, d is dispose and u is
    // unregister, followed by the driver code.
    struct Case {
        const char *name;
        bool dispose;
        std::deque<int> pluginCodes; // 4→2, 3→3, 5→4, 6→5, 8→7, 13, 15, 1→other
        bool callerTimestamp;
        int result;
        int reason;
        // Text expected exactly once in the log, or null when the log is not checked.
        const char *message;
        // 2 when the driver's code leads to another add, 1 when the call gives up after the first.
        size_t adds;
    };
    // Driver codes 2, 3, 13 and 15 are followed by a second add. With {4}, the first add uses up
    // the only code, the second succeeds, and the call returns 1. The other codes end the call at
    // once. For code 7 the reason depends on whose timestamp it was: a bad parameter when the
    // caller supplied it, out of order when the clock did.
    const Case cases[] = {
        {"d 2", true, {4}, false, 1, PRES_RETURN_ERROR, "outstanding loans", 2},
        {"u 2", false, {4}, false, 1, PRES_RETURN_ERROR, "unexpected outstanding loans", 2},
        {"d 3", true, {3}, false, 1, PRES_RETURN_ERROR, nullptr, 2},
        {"u 13", false, {13}, false, 1, PRES_RETURN_ERROR, nullptr, 2},
        {"d 15", true, {15}, false, 1, PRES_RETURN_ERROR, nullptr, 2},
        {"d 4", true, {5}, false, 0, PRES_RETURN_OUT_OF_RESOURCES, "collator out of resources", 1},
        {"u 4", false, {5}, false, 0, PRES_RETURN_OUT_OF_RESOURCES, "collator out of resources", 1},
        {"d 5", true, {6}, false, 0, PRES_RETURN_NO_INSTANCE, "collator dispose no instance", 1},
        {"u 5",
         false,
         {6},
         false,
         0,
         PRES_RETURN_NO_INSTANCE,
         "collator unregisterInstance no instance",
         1},
        {"d 7 caller", true, {8}, true, 0, PRES_RETURN_BAD_PARAMETER, "timestamp order", 1},
        {"d 7 clock",
         true,
         {8},
         false,
         0,
         PRES_RETURN_TIMESTAMP_OUT_OF_ORDER,
         "timestamp order",
         1},
        {"u 7 caller", false, {8}, true, 0, PRES_RETURN_BAD_PARAMETER, "timestamp order", 1},
        {"u 7 clock",
         false,
         {8},
         false,
         0,
         PRES_RETURN_TIMESTAMP_OUT_OF_ORDER,
         "timestamp order",
         1},
        {"d other", true, {1}, false, 0, PRES_RETURN_ERROR, "!add dispose", 1},
        {"u other", false, {1}, false, 0, PRES_RETURN_ERROR, "!collator unregisterInstance", 1},
    };
    buildScripted(false);
    // It must not be zero: the cases that expect a second add need time left to wait, and with
    // zero a full history fails after one add.
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0x05000000}; // about 20 ms
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One writer serves all the cases, so the records and the script start anew for each.
        calls_.clear();
        adds_.clear();
        scripted_->script = c.pluginCodes;
        const MOXNtpTime ts = clock_.now();
        PRESWriteParams params = defaults();
        // The parameters hold only a pointer, so ts has to live until the call below returns.
        params.sourceTimestamp = c.callerTimestamp ? &ts : nullptr;
        int reason = 0;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(c.dispose ? dispose(writer_, 1, &reason, &params)
                            : unregister(writer_, 1, &reason, &params),
                  c.result);
        EXPECT_EQ(reason, c.reason);
        if (c.message != nullptr) {
            EXPECT_EQ(log.count(c.message), 1) << log.all();
        }
        EXPECT_EQ(adds_.size(), c.adds);
        // A successful call hands over one sample even after two adds, since the add that failed
        // produced nothing to send.
        EXPECT_EQ(calls_.size(), c.result == 1 ? 1u : 0u);
    }
}

TEST_F(PsWriterDispose, ZeroMaxBlockingTimeFailsAFullHistoryAtOnce) {
    buildScripted(false);
    rw()->reliability.maxBlockingTime = MOXNtpTime{0, 0};
    for (const bool isDispose : {true, false}) {
        SCOPED_TRACE(isDispose);
        adds_.clear();
        // Code 3 is the one that DriverCodes sees retried. The second 3 would meet any retry, but
        // the single add expected below shows that no retry is made.
        scripted_->script = {3, 3};
        int reason = 0;
        PRESWriteParams params = defaults();
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(isDispose ? dispose(writer_, 1, &reason, &params)
                            : unregister(writer_, 1, &reason, &params),
                  0);
        EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
        EXPECT_EQ(adds_.size(), 1u);
        EXPECT_EQ(log.count("max blocking time expired"), 1) << log.all();
    }
}

TEST_F(PsWriterDispose, AWriterThatIsNotEnabledIsRefused) {
    build(false, 1);
    // State 0 marks the writer as not enabled. It is set back to 1 at the end, before the fixture
    // tears the writer down.
    writer_->head.entity.state = 0;
    int reason = 0;
    PRESWriteParams params = defaults();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(dispose(writer_, 1, &reason, &params), 0);
    EXPECT_EQ(unregister(writer_, 1, &reason, &params), 0);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_TRUE(calls_.empty());
    writer_->head.entity.state = 1;
}

TEST_F(PsWriterDispose, AFailingServiceFailsTheDisposeAndTheSampleGoesBack) {
    build(true, 1);
    // The service now reports failure, which happens after the history has accepted the dispose,
    // so the call must return a sample that it already holds.
    sr_.result = 0;
    int reason = 0;
    PRESWriteParams params = defaults();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(dispose(writer_, 1, &reason, &params), 0);
    EXPECT_EQ(log.count("!failed to write sample in Commend"), 1) << log.all();
    // The service has to work again, or the write below would fail for the same reason and say
    // nothing about the history.
    sr_.result = 1;
    // The sample is no longer lent: the history takes the next add.
    EXPECT_EQ(write(1, &reason), 1);
}

} // namespace
