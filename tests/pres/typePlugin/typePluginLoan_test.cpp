// Writer loaned samples: the state of each loan, its lists, the pool's
// growth, deletion with loans out, and loans from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "pres/pres_log.h"
#include "pres/pres_typePluginDefault.h"
#include "support/logCapture.h"
#include "typePluginFixture.h"

namespace {

using pavo::test::endpointInfo;
using pavo::test::LogCapture;

// Runs the writer's loan calls against an endpoint whose sample size is fixed at 40 bytes.
// LoanWriter owns the endpoint data and wraps the calls, and stateOf reads the state word kept in
// front of a loaned sample. A loan starts as allocated, becomes serialized when written and
// removed when given back, and the tests follow it between the pool's in-use and free lists. The
// pool comes into being with the first loan, so tests of that moment need a fresh writer.
constexpr uint32_t kSampleSize = 40;

// The pool takes its sample size from this callback: the first test finds the same 40 bytes in
// loanedSampleSize.
uint32_t sampleMemorySize(void *) {
    return kSampleSize;
}

// A writer endpoint of a type whose samples take kSampleSize bytes.
struct LoanWriter {
    // The endpoint information points at this member, so it has to live as long as the endpoint
    // data. NoMemorySizeNoLoans also changes it after construction to make the first loan fail.
    PRESTypePlugin plugin{};
    PRESTypePluginEndpointInfo info = endpointInfo(PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER);
    PRESTypePluginDefaultEndpointData *data = nullptr;
    LoanWriter() {
        plugin.getSampleMemorySize = sampleMemorySize;
        info.typePlugin = &plugin;
        data = PRESTypePluginDefaultEndpointData_new(nullptr, &info, nullptr, nullptr, nullptr,
                                                     nullptr);
    }
    ~LoanWriter() { PRESTypePluginDefaultEndpointData_delete(data); }
    // A copy would delete the same endpoint data twice, and its info would still point at the
    // plugin inside the other object.
    LoanWriter(const LoanWriter &) = delete;
    LoanWriter &operator=(const LoanWriter &) = delete;

    // The default growth lets the pool hold a single sample, so a second loan answers null. With
    // {2, 2, 0} two samples can be out, and with {2, -1, -1} the pool grows without a limit.
    void *loan(REDAFastBufferPoolGrowthProperty growth = {1, 1, 0}) {
        return PRESTypePluginDefaultEndpointData_getWriterLoanedSample(data, &growth);
    }
    // The answer is 1 when the sample's state allows the step and 0 when it does not; a writer
    // that has no pool yet also answers 0.
    int validate(void *sample, int onlyAllocated) {
        return PRESTypePluginDefaultEndpointData_validateWriterLoanedSample(data, sample,
                                                                            onlyAllocated);
    }
    // Written samples count as in use too, because they stay on this list until the history gives
    // them back.
    int inUse() const { return REDAInlineList_getSize(data->pool->inUseLoanedSamples); }
    int free() const { return REDAInlineList_getSize(data->pool->freeLoanedSamples); }
};

// The header ends where the sample begins, and the state word lies 32 bytes into it. This offset
// repeats the header's layout by hand, so a change to that layout has to be made here as well.
int32_t stateOf(const void *sample) {
    int32_t state = 0;
    const char *header =
        static_cast<const char *>(sample) - PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE;
    std::memcpy(&state, header + 32, sizeof(state));
    return state;
}

TEST(TypePluginLoan, GrowthOfOneAndTheSameSampleBack) {
    LoanWriter w;
    ASSERT_NE(w.data, nullptr);
    void *first = w.loan();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(w.data->pool->loanedSampleSize, static_cast<int32_t>(kSampleSize));
    EXPECT_EQ(stateOf(first), PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_ALLOCATED);
    std::memset(first, 0xAB, kSampleSize); // the whole sample is the application's
    EXPECT_EQ(w.loan(), nullptr) << "the pool holds one sample";
    // Validation comes after all 40 bytes were overwritten, so it also shows that the header in
    // front of the sample was not touched.
    EXPECT_EQ(w.validate(first, 1), 1);
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, first);
    // A returned sample stays in the pool's memory, which is why its header can still be read
    // here.
    EXPECT_EQ(stateOf(first), PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED);
    EXPECT_EQ(w.inUse(), 0);
    EXPECT_EQ(w.free(), 1);
    // The pool may not grow past one sample, so the second loan can only succeed by taking the
    // returned one from the free list.
    EXPECT_EQ(w.loan(), first);
    EXPECT_EQ(w.inUse(), 1);
    EXPECT_EQ(w.free(), 0);
}

TEST(TypePluginLoan, StateTable) {
    // What each writer step accepts in each state: discard (flag 1) only
    // before the write; write, dispose and unregister (flag 0) also after a
    // discard.
    const struct {
        const char *steps;
        int32_t state;
        int discard;
        int write;
    } cases[] = {
        {"loaned", PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_ALLOCATED, 1, 1},
        {"written", PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED, 0, 0},
        {"discarded", PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED, 0, 1},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        // Each row gets its own log and writer, so message counts start at zero and no state
        // carries over from the row before.
        LoanWriter w;
        void *sample = w.loan();
        ASSERT_NE(sample, nullptr);
        if (c.state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED) {
            PRESTypePluginDefaultEndpointData_setWriterLoanedSampleSerializedState(w.data, sample);
        } else if (c.state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED) {
            PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, sample);
        }
        EXPECT_EQ(stateOf(sample), c.state) << c.steps;
        EXPECT_EQ(w.validate(sample, 1), c.discard) << c.steps;
        EXPECT_EQ(w.validate(sample, 0), c.write) << c.steps;
        // A written sample is refused by both validations above, hence two messages. A discarded
        // one is refused only by the discard check, hence one.
        if (c.state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED) {
            EXPECT_EQ(log.count("invalid sample state. Current state: SERIALIZED"), 2) << log.all();
        }
        if (c.state == PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED) {
            EXPECT_EQ(log.count("invalid sample state. Current state: REMOVED"), 1) << log.all();
        }
    }
}

TEST(TypePluginLoan, WritingADiscardedSampleTakesItBack) {
    LoanWriter w;
    void *sample = w.loan();
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, sample);
    ASSERT_EQ(w.validate(sample, 0), 1);
    // The sample is on the free list at this point. Marking it serialized must also move it back
    // to the in-use list, or the next loan would hand out memory that the history still holds.
    PRESTypePluginDefaultEndpointData_setWriterLoanedSampleSerializedState(w.data, sample);
    EXPECT_EQ(stateOf(sample), PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED);
    EXPECT_EQ(w.inUse(), 1);
    EXPECT_EQ(w.free(), 0);
    EXPECT_EQ(w.loan(), nullptr) << "held by the history, not free";

    // It leaves the history: back to the free list, then lent again.
    void *holder = sample;
    // The sample is reached in two steps: the second word of the record points at a holder, and
    // the holder contains the sample's address.
    void *record[2] = {nullptr, &holder};
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSampleFromCookie(w.data, record);
    EXPECT_EQ(w.free(), 1);
    EXPECT_EQ(w.loan(), sample);
}

TEST(TypePluginLoan, ReturnsThatFindNoLoan) {
    LoanWriter w;
    int user = 0;
    void *holder = &user;
    void *record[2] = {nullptr, &holder};
    // A writer that never lent: nothing to give back.
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSampleFromCookie(w.data, record);
    // Returning through a cookie does not create the pool; only a loan does.
    EXPECT_EQ(w.data->pool->writerLoanedSamplePool, nullptr);
    EXPECT_EQ(w.validate(&user, 0), 0);

    // A second return of the same loan leaves the lists as they are.
    void *sample = w.loan({2, 2, 0});
    void *other = w.loan({2, 2, 0});
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, sample);
    // The sample is already in the removed state. Putting it on the free list again would give a
    // count of 2 and let two callers receive the same memory.
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, sample);
    EXPECT_EQ(w.free(), 1);
    EXPECT_EQ(w.inUse(), 1);
    EXPECT_EQ(w.loan(), sample);
    EXPECT_EQ(w.loan(), nullptr);
    (void)other;
}

TEST(TypePluginLoan, NoMemorySizeNoLoans) {
    LogCapture log(PRESLog_setBitmaps);
    LoanWriter w;
    // The endpoint exists already, but its pool does not. The missing callback is therefore
    // noticed at the first loan, which fails and logs the pool's name.
    w.plugin.getSampleMemorySize = nullptr;
    EXPECT_EQ(w.loan(), nullptr);
    EXPECT_TRUE(log.contains("writerLoanedSamplePool")) << log.all();
}

TEST(TypePluginLoan, DeleteWithLoansOutFreesEveryBlock) {
    // Leaks show under LeakSanitizer at exit.
    LoanWriter w;
    std::vector<void *> samples;
    for (int i = 0; i < 5; ++i) {
        // Five loans from a pool that starts with two force it to grow, so deletion has more than
        // the first block to free.
        samples.push_back(w.loan({2, -1, -1}));
        ASSERT_NE(samples.back(), nullptr);
    }
    PRESTypePluginDefaultEndpointData_setWriterLoanedSampleSerializedState(w.data, samples[0]);
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, samples[1]);
    PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, samples[2]);
    // Samples 0, 3 and 4 are still in use, the first as serialized, while 1 and 2 are free. The
    // destructor of w then has to release blocks from both lists.
    EXPECT_EQ(w.inUse(), 3);
    EXPECT_EQ(w.free(), 2);
}

TEST(TypePluginLoan, ConcurrentFirstLoansAndTraffic) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    // The pool is created once per writer, so the race between first loans needs a new writer in
    // each attempt.
    for (int attempt = 0; attempt < 5; ++attempt) {
        LoanWriter w;
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ready.fetch_add(1);
                // Threads spin until all six have started, so that their first loans meet while
                // the pool does not exist yet.
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kRounds; ++i) {
                    void *sample = w.loan({1, -1, -1});
                    if (sample == nullptr) {
                        failures.fetch_add(1);
                        continue;
                    }
                    // Rounds 0, 3, 6 up to 198 discard, which makes 67 of the 200; the other 133
                    // write the sample and return it through a cookie.
                    if (i % 3 == 0) { // discarded
                        if (!w.validate(sample, 1)) {
                            failures.fetch_add(1);
                        }
                        PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(w.data, sample);
                        continue;
                    }
                    if (!w.validate(sample, 0)) {
                        failures.fetch_add(1);
                    }
                    PRESTypePluginDefaultEndpointData_setWriterLoanedSampleSerializedState(w.data,
                                                                                           sample);
                    void *holder = sample;
                    void *record[2] = {nullptr, &holder};
                    PRESTypePluginDefaultEndpointData_returnWriterLoanedSampleFromCookie(w.data,
                                                                                         record);
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(w.inUse(), 0);
        // A thread holds at most one sample at a time, so no more than six are ever out together
        // and the free list should end no longer than that.
        EXPECT_LE(w.free(), kThreads);
    }
}

} // namespace
