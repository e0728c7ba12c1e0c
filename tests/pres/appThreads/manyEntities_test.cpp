// Many user entities in one participant, made through the calls an outer
// API makes (appPeers.h): one participant holds a writer on each of many
// topics (keyed and keyless, some in a partition), a second one a reader
// on each (some of them filtered). Every pair matches and delivers; half
// of the pairs destroyed and made again match and deliver as well; all of
// it goes without a leak. PAVO_SCALE_N sets the number of topics and makes
// the case print how long each step took (for measurement by hand; the
// case asserts nothing on time).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "appPeers.h"
#include "appWait.hpp"
#include "pres/pres_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psService.h"
#include "pres/pres_sampleInfo.h"
#include "support/logCapture.h"

namespace {

using namespace std::chrono_literals;
using pavo::test::LogCapture;

// Ports from 25900: participant indexes 0 to 3 of domain 74, two for each
// case (the cases may run side by side).
constexpr int kDomain = 74;
constexpr int kDefaultTopics = 48;

int topicCount() {
    const char *n = std::getenv("PAVO_SCALE_N");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : kDefaultTopics;
}
bool measuring() {
    return std::getenv("PAVO_SCALE_N") != nullptr;
}

long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * 4;
}

class Stopwatch {
  public:
    void lap(const char *step, int n) {
        const auto now = std::chrono::steady_clock::now();
        if (measuring()) {
            std::printf("scale N=%d %-24s %8.1f ms  rss %ld KiB\n", n, step,
                        std::chrono::duration<double, std::milli>(now - last_).count(),
                        residentKiB());
            std::fflush(stdout);
        }
        last_ = now;
    }

  private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

class ManyEntities : public ::testing::Test {
  protected:
    // The first of the case's two participant indexes.
    virtual int firstIndex() const { return 0; }
    void SetUp() override {
        writers_ = AppPeer_new(kDomain, firstIndex());
        ASSERT_NE(writers_, nullptr);
        readers_ = AppPeer_new(kDomain, firstIndex() + 1);
        ASSERT_NE(readers_, nullptr);
    }
    // What a failed case left is destroyed before its participants go.
    void TearDown() override {
        for (auto [peer, list] : {std::pair{readers_, &r_}, std::pair{writers_, &w_}}) {
            for (AppEndpoint &e : *list) {
                int reason = 0;
                if (peer != nullptr && e.owner != nullptr) {
                    (void)AppPeer_destroyEndpoint(peer, &e, AppPeer_mainWorker(peer), &reason);
                }
            }
        }
        AppPeer_delete(readers_);
        AppPeer_delete(writers_);
    }

    // Topic i: keyless every fourth, in the partition "lot" every fifth,
    // its reader filtered every seventh (a filtered reader is in the
    // default partition, so its topic is never in "lot").
    static bool keyless(int i) { return i % 4 == 3; }
    static bool filtered(int i) { return i % 7 == 6; }
    static const char *partition(int i) { return i % 5 == 4 && !filtered(i) ? "lot" : nullptr; }
    // The case's own topics: the participants of a case running beside it
    // are in the same domain.
    std::string topicName(int i) const {
        return (firstIndex() == 0 ? "Scale" : "AtLimit") + std::to_string(i);
    }

    bool makeWriter(int i, AppEndpoint *out) {
        AppPeer_setUnkeyed(writers_, keyless(i) ? 1 : 0);
        return AppPeer_createEndpointIn(writers_, 1, topicName(i).c_str(), nullptr, nullptr,
                                        partition(i), nullptr, AppPeer_mainWorker(writers_),
                                        out) == 1;
    }
    bool makeReader(int i, AppEndpoint *out) {
        AppPeer_setUnkeyed(readers_, keyless(i) ? 1 : 0);
        if (filtered(i)) {
            return AppPeer_createFilteredReader(readers_, topicName(i).c_str(),
                                                AppPeer_mainWorker(readers_), out) == 1;
        }
        return AppPeer_createEndpointIn(readers_, 0, topicName(i).c_str(), nullptr, nullptr,
                                        partition(i), nullptr, AppPeer_mainWorker(readers_),
                                        out) == 1;
    }
    bool destroy(AppPeer *peer, AppEndpoint &e) {
        int reason = 0;
        const bool ok = AppPeer_destroyEndpoint(peer, &e, AppPeer_mainWorker(peer), &reason) == 1;
        EXPECT_TRUE(ok) << std::hex << reason;
        return ok;
    }

    // Every writer and reader of the given pairs has its one match.
    bool allMatched(const std::vector<int> &pairs) {
        REDAWorker *ww = AppPeer_mainWorker(writers_);
        REDAWorker *rw = AppPeer_mainWorker(readers_);
        return apptest::waitFor(
            [&] {
                for (const int i : pairs) {
                    if (apptest::publicationMatches(w_[i].endpoint, ww) != 1 ||
                        apptest::subscriptionMatches(r_[i].endpoint, rw) != 1) {
                        return false;
                    }
                }
                return true;
            },
            120s, 20ms);
    }
    // The last valid sample's number taken from reader i (0: none).
    uint32_t takeLast(int i) {
        uint32_t last = 0;
        (void)apptest::takeValid(r_[i].endpoint, AppPeer_mainWorker(readers_), &last);
        return last;
    }
    // A sample written on every pair given reaches its reader; the pairs
    // that saw nothing in the time given.
    std::vector<int> undelivered(const std::vector<int> &pairs, uint32_t seq) {
        REDAWorker *ww = AppPeer_mainWorker(writers_);
        for (const int i : pairs) {
            int reason = 0;
            EXPECT_EQ(AppPeer_write(w_[i].endpoint, 0, i, seq, ww, &reason), 1)
                << "pair " << i << " reason " << std::hex << reason;
        }
        std::vector<int> waiting = pairs;
        apptest::waitFor(
            [&] {
                std::vector<int> still;
                for (const int i : waiting) {
                    if (takeLast(i) != seq) {
                        still.push_back(i);
                    }
                }
                waiting.swap(still);
                return waiting.empty();
            },
            120s, 20ms);
        return waiting;
    }

    AppPeer *writers_ = nullptr;
    AppPeer *readers_ = nullptr;
    std::vector<AppEndpoint> w_;
    std::vector<AppEndpoint> r_;
};

TEST_F(ManyEntities, AllPairsMatchDeliverAndSurviveHalfRemade) {
    const int n = topicCount();
    w_.assign(static_cast<size_t>(n), AppEndpoint{});
    r_.assign(static_cast<size_t>(n), AppEndpoint{});
    std::vector<int> all;
    std::vector<int> half;
    for (int i = 0; i < n; ++i) {
        all.push_back(i);
        if (i % 2 == 0) {
            half.push_back(i);
        }
    }
    Stopwatch clock;
    clock.lap("start", n);
    for (const int i : all) {
        ASSERT_TRUE(makeWriter(i, &w_[i])) << "writer " << i;
    }
    clock.lap("make writers", n);
    for (const int i : all) {
        ASSERT_TRUE(makeReader(i, &r_[i])) << "reader " << i;
    }
    clock.lap("make readers", n);
    ASSERT_TRUE(allMatched(all));
    clock.lap("match", n);
    EXPECT_EQ(undelivered(all, 1), std::vector<int>{});
    clock.lap("deliver", n);

    for (const int i : half) {
        ASSERT_TRUE(destroy(writers_, w_[i]));
        ASSERT_TRUE(destroy(readers_, r_[i]));
    }
    clock.lap("destroy half", n);
    for (const int i : half) {
        ASSERT_TRUE(makeWriter(i, &w_[i])) << "writer " << i;
        ASSERT_TRUE(makeReader(i, &r_[i])) << "reader " << i;
    }
    clock.lap("remake half", n);
    ASSERT_TRUE(allMatched(all));
    clock.lap("match again", n);
    EXPECT_EQ(undelivered(all, 2), std::vector<int>{});
    clock.lap("deliver again", n);

    for (const int i : all) {
        ASSERT_TRUE(destroy(readers_, r_[i]));
    }
    clock.lap("destroy readers", n);
    for (const int i : all) {
        ASSERT_TRUE(destroy(writers_, w_[i]));
    }
    clock.lap("destroy writers", n);
    AppPeer_delete(readers_);
    readers_ = nullptr;
    AppPeer_delete(writers_);
    writers_ = nullptr;
    clock.lap("shut down", n);
}

class ManyEntitiesAtLimits : public ManyEntities {
  protected:
    int firstIndex() const override { return 2; }
};

// Writers made up to a limit of the participant's: each one past it is
// refused with the limit's error and leaves nothing made; destroying some
// gives their room back, and the writers made again (no more than that
// room) match and deliver like the rest.
TEST_F(ManyEntitiesAtLimits, RefuseClearlyAndGiveRoomBackOnDestroy) {
    struct Limit {
        const char *what;
        std::function<void(int32_t)> set;
        int32_t maximum;
        const char *message;
    };
    PRESPsService *service = AppPeer_service(writers_);
    PRESParticipant *participant = AppPeer_participant(writers_);
    const Limit limits[] = {
        {"user writers", [&](int32_t m) { service->resources.writerAllocation.maximumCount = m; },
         40, "pres psWriter exceed maximum count 40"},
        {"local topics",
         [&](int32_t m) {
             participant->property.tables[PRES_PARTICIPANT_TABLE_SETTING_LOCAL_TOPIC].maximumCount =
                 m;
         },
         64, "The number of local, user-created topics reached its maximum limit of 64."},
    };
    int next = 0; // the first topic a case has not used
    for (const Limit &limit : limits) {
        SCOPED_TRACE(limit.what);
        limit.set(limit.maximum);
        const int first = next;
        w_.clear();
        // Made until the first refusal.
        for (;;) {
            AppEndpoint e{};
            LogCapture log(PRESLog_setBitmaps);
            if (!makeWriter(next, &e)) {
                EXPECT_EQ(log.count(limit.message), 1) << log.all("|");
                EXPECT_EQ(e.endpoint, nullptr);
                EXPECT_EQ(e.topic, nullptr);
                EXPECT_EQ(e.group, nullptr);
                EXPECT_EQ(e.owner, nullptr);
                break;
            }
            w_.push_back(e);
            ++next;
            ASSERT_LE(w_.size(), static_cast<size_t>(limit.maximum)) << "no refusal";
        }
        const size_t made = w_.size();
        ASSERT_GT(made, 0u);
        if (limit.maximum == 40) {
            EXPECT_EQ(made, 40u);
            EXPECT_EQ(service->userEntityCounts[0], 40);
        }
        // Every other one destroyed and made again: all of them fit, and
        // the next one is refused again.
        for (size_t k = 0; k < made; k += 2) {
            ASSERT_TRUE(destroy(writers_, w_[k]));
        }
        for (size_t k = 0; k < made; k += 2) {
            ASSERT_TRUE(makeWriter(first + static_cast<int>(k), &w_[k])) << "writer " << k;
        }
        {
            AppEndpoint e{};
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_FALSE(makeWriter(next, &e));
            EXPECT_EQ(log.count(limit.message), 1) << log.all("|");
        }
        // Lifted, the readers' side joins and every pair delivers.
        limit.set(-1);
        r_.assign(made, AppEndpoint{});
        std::vector<int> pairs;
        for (size_t k = 0; k < made; ++k) {
            ASSERT_TRUE(makeReader(first + static_cast<int>(k), &r_[k]));
            pairs.push_back(static_cast<int>(k));
        }
        ASSERT_TRUE(allMatched(pairs));
        EXPECT_EQ(undelivered(pairs, 1), std::vector<int>{});
        for (size_t k = 0; k < made; ++k) {
            ASSERT_TRUE(destroy(readers_, r_[k]));
            ASSERT_TRUE(destroy(writers_, w_[k]));
        }
    }
}

} // namespace
