// The calls an outer API makes for user entities, on a whole participant
// (appPeers.h), with one heap allocation failing at every stride-th step in
// turn: making a topic, a group and a writer or reader (a filtered one
// too), and destroying what was made. A call that fails says so and leaves
// nothing half made; a call that succeeds gave a working entity; either
// way the participant goes on making, matching and delivering. (A write
// and a take on made endpoints draw nothing from the heap.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "appPeers.h"
#include "appWait.hpp"
#include "osapi/osapi_heap.h"
#include "pres/pres_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"

namespace {

using namespace std::chrono_literals;

// Every case has a participant index of its own in the domain (ports from
// 27650 to 27679, no other program's): the cases run side by side.
constexpr int kDomain = 81;
constexpr int64_t kPlenty = int64_t{1} << 40;

// Failures per step: a ThreadSanitizer build runs each attempt several
// times slower, so it fails fewer of them (still every kind of step and
// both ends of it).
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kFailures = 16;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int64_t kFailures = 16;
#else
constexpr int64_t kFailures = 40;
#endif
#else
constexpr int64_t kFailures = 40;
#endif

bool waitFor(const std::function<bool()> &done) {
    return apptest::waitFor(done, 20s, 1ms);
}

enum class Step { Writer, Reader, FilteredReader, DestroyWriter, DestroyReader };

const char *stepName(Step s) {
    switch (s) {
    case Step::Writer:
        return "Writer";
    case Step::Reader:
        return "Reader";
    case Step::FilteredReader:
        return "FilteredReader";
    case Step::DestroyWriter:
        return "DestroyWriter";
    case Step::DestroyReader:
        return "DestroyReader";
    }
    return "?";
}

class EntityAllocationFailure : public ::testing::TestWithParam<std::tuple<Step, bool>> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
    void start() {
        const auto [step, keyed] = GetParam();
        peer_ = AppPeer_newWith(kDomain, static_cast<int>(step) * 2 + (keyed ? 1 : 0), 1);
        ASSERT_NE(peer_, nullptr);
        worker_ = AppPeer_mainWorker(peer_);
        AppPeer_setUnkeyed(peer_, keyed ? 0 : 1);
    }
    // A new participant: what a destroy allocates it allocates only in a
    // participant's first destroys (what it grows then it keeps).
    void restart() {
        AppPeer_delete(peer_);
        peer_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(start());
    }
    void TearDown() override {
        MOXOsapiHeap_setFailureCountdownI(0);
        AppPeer_delete(peer_);
    }

    // The case's topics are its own: the participants of the other cases
    // may discover this one.
    static std::string prefix() {
        const auto [step, keyed] = GetParam();
        return std::string(stepName(step)) + (keyed ? "Keyed" : "Keyless");
    }
    // A writer or reader (filtered: on a topic of its own), on the topic
    // of the other endpoint when that one was made.
    int make(bool writer, bool filtered, const std::string &topic, const AppEndpoint &other,
             AppEndpoint *out) {
        if (filtered) {
            return AppPeer_createFilteredReader(peer_, topic.c_str(), worker_, out);
        }
        return AppPeer_createEndpoint(peer_, writer ? 1 : 0, topic.c_str(), other.sharedTopic,
                                      nullptr, worker_, out);
    }
    void destroy(AppEndpoint &e) {
        int reason = 0;
        EXPECT_EQ(AppPeer_destroyEndpoint(peer_, &e, worker_, &reason), 1) << std::hex << reason;
    }
    // Nothing of a failed making is left (the helper destroyed it all).
    static bool nothingLeft(const AppEndpoint &e) {
        return e.endpoint == nullptr && e.group == nullptr && e.topic == nullptr &&
               e.filteredTopic == nullptr && e.owner == nullptr;
    }
    bool matched(const AppEndpoint &w, const AppEndpoint &r) {
        return waitFor([&] {
            return apptest::publicationMatches(w.endpoint, worker_) == 1 &&
                   apptest::subscriptionMatches(r.endpoint, worker_) == 1;
        });
    }
    // One take from the reader: -1 when the call failed, else the number
    // of valid samples, the last one's number in seq.
    int takeOnce(const AppEndpoint &r, uint32_t *seq) {
        return apptest::takeValid(r.endpoint, worker_, seq);
    }
    bool arrives(const AppEndpoint &r, uint32_t seq) {
        uint32_t last = 0;
        return waitFor([&] { return takeOnce(r, &last) > 0 && last == seq; });
    }
    int write(const AppEndpoint &w, uint32_t seq) {
        int reason = 0;
        return AppPeer_write(w.endpoint, 0, 7, seq, worker_, &reason);
    }
    // The writer and reader match and a sample written goes through.
    void delivers(const AppEndpoint &w, const AppEndpoint &r) {
        ASSERT_NE(w.endpoint, nullptr);
        ASSERT_NE(r.endpoint, nullptr);
        ASSERT_TRUE(matched(w, r));
        const uint32_t seq = ++seq_;
        ASSERT_EQ(write(w, seq), 1);
        EXPECT_TRUE(arrives(r, seq));
    }
    // A second pair on a new topic is made, matched, delivers and goes.
    void stillUsable() {
        const std::string topic = prefix() + "Usable" + std::to_string(++topics_);
        AppEndpoint w{};
        AppEndpoint r{};
        ASSERT_EQ(make(true, false, topic, r, &w), 1);
        ASSERT_EQ(make(false, false, topic, w, &r), 1);
        delivers(w, r);
        destroy(r);
        destroy(w);
    }
    // The step under a failure countdown of n; what is left of the
    // countdown (0: it fired). The endpoint a making step makes comes
    // first, on a topic of its own; the other one joins its topic.
    int64_t attempt(Step step, int64_t n) {
        const std::string topic = prefix() + "Swept" + std::to_string(++topics_);
        const bool making =
            step == Step::Writer || step == Step::Reader || step == Step::FilteredReader;
        const bool filtered = step == Step::FilteredReader;
        const bool writerFirst = step != Step::Reader && step != Step::FilteredReader;
        AppEndpoint first{};
        AppEndpoint second{};
        AppEndpoint &w = writerFirst ? first : second;
        AppEndpoint &r = writerFirst ? second : first;
        if (!making) {
            EXPECT_EQ(make(true, false, topic, second, &first), 1);
            EXPECT_EQ(make(false, false, topic, first, &second), 1);
            EXPECT_TRUE(matched(w, r));
            if (::testing::Test::HasFailure()) {
                return -1;
            }
        }
        int result = 0;
        int reason = 0;
        MOXOsapiHeap_setFailureCountdownI(n);
        switch (step) {
        case Step::Writer:
        case Step::Reader:
        case Step::FilteredReader:
            result = make(writerFirst, filtered, topic, second, &first);
            break;
        case Step::DestroyWriter:
            // The reader owns no topic: the writer's goes with it.
            result = AppPeer_destroyEndpoint(peer_, &r, worker_, &reason) &&
                             AppPeer_destroyEndpoint(peer_, &w, worker_, &reason)
                         ? 1
                         : 0;
            break;
        case Step::DestroyReader:
            result = AppPeer_destroyEndpoint(peer_, &r, worker_, &reason);
            break;
        }
        const int64_t left = MOXOsapiHeap_getFailureCountdownI();
        MOXOsapiHeap_setFailureCountdownI(0);
        if (left != 0) {
            EXPECT_EQ(result, 1) << std::hex << reason;
        }
        switch (step) {
        case Step::Writer:
        case Step::Reader:
        case Step::FilteredReader:
            if (result != 1) {
                EXPECT_TRUE(nothingLeft(first)) << "a failed making left something undestroyed";
                // Made again, it works.
                EXPECT_EQ(make(writerFirst, filtered, topic, second, &first), 1);
            }
            if (first.endpoint != nullptr) {
                EXPECT_EQ(make(!writerFirst, false, topic, first, &second), 1);
                if (result == 1 && left == 0 && step == Step::Writer) {
                    // A user writer whose type support gave no endpoint
                    // data (its attach failed) is made: a user type may
                    // have none, and the attach cannot tell the two apart.
                    // Such a writer matches but cannot write; it is
                    // counted, and it must still go with its topic.
                    EXPECT_TRUE(matched(w, r));
                    const uint32_t seq = ++seq_;
                    if (write(w, seq) != 1) {
                        ++writersThatCannotWrite_;
                    } else {
                        EXPECT_TRUE(arrives(r, seq));
                    }
                } else {
                    delivers(w, r);
                }
            }
            break;
        case Step::DestroyWriter:
        case Step::DestroyReader:
            if (result != 1) {
                // What is left of the pair can still be destroyed.
                reason = 0;
                EXPECT_EQ(AppPeer_destroyEndpoint(peer_, &r, worker_, &reason), 1)
                    << "a failed destroy cannot be retried: " << std::hex << reason;
            }
            break;
        }
        if (second.owner != nullptr) {
            destroy(second);
        }
        if (first.owner != nullptr) {
            destroy(first);
        }
        return left;
    }

    AppPeer *peer_ = nullptr;
    REDAWorker *worker_ = nullptr;
    uint32_t seq_ = 0;
    int topics_ = 0;
    int writersThatCannotWrite_ = 0;
};

TEST_P(EntityAllocationFailure, EveryFailedAllocationIsReportedAndLeavesTheParticipantUsable) {
    const Step step = std::get<0>(GetParam());
    const bool destroying = step == Step::DestroyWriter || step == Step::DestroyReader;
    // The allocations of one whole step; the sweep fails about kFailures of them.
    const int64_t total = kPlenty - attempt(step, kPlenty);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(total, 0);
    const int64_t stride = total / kFailures + 1;
    RecordProperty("allocations", std::to_string(total));
    // (A making draws less once the pools have grown: the sweep ends where
    // the countdown no longer fires.)
    int fired = 0;
    for (int64_t n = 1; !HasFailure(); n += stride) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        if (destroying) {
            ASSERT_NO_FATAL_FAILURE(restart());
        }
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        if (attempt(step, n) != 0) {
            break;
        }
        ++fired;
        if (HasFailure()) {
            ADD_FAILURE() << log.all("|");
        }
    }
    EXPECT_GT(fired, destroying ? 3 : kFailures / 4);
    RecordProperty("writersThatCannotWrite", writersThatCannotWrite_);
    // Past the sweep the participant still makes, matches and delivers.
    stillUsable();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EntityAllocationFailure,
    ::testing::Combine(::testing::Values(Step::Writer, Step::Reader, Step::FilteredReader,
                                         Step::DestroyWriter, Step::DestroyReader),
                       ::testing::Bool()),
    [](const auto &info) {
        return std::string(stepName(std::get<0>(info.param))) +
               (std::get<1>(info.param) ? "Keyed" : "Keyless");
    });

} // namespace
