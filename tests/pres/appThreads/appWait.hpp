// What the application-thread cases wait on: a condition polled until a
// limit, the match counts of endpoints made through appPeers.h, and a take
// of what their readers got.
#ifndef pavo_tests_appWait_hpp
#define pavo_tests_appWait_hpp

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "appPeers.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_worker.h"

namespace apptest {

// Whether done became true within limit, looked at every poll.
inline bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The writer's or reader's current match count; -1 when the call failed.
inline int publicationMatches(PRESLocalEndpoint *writer, REDAWorker *worker) {
    PRESPublicationMatchStatus status{};
    return PRESPsWriter_getPublicationMatchStatus(writer, &status, 0, worker) ? status.currentCount
                                                                              : -1;
}

inline int subscriptionMatches(PRESLocalEndpoint *reader, REDAWorker *worker) {
    PRESSubscriptionMatchStatus status{};
    return PRESPsReader_getSubscriptionMatchStatus(reinterpret_cast<PRESPsReader *>(reader),
                                                   &status, 0, worker)
               ? status.currentCount
               : -1;
}

// One take from a reader made through appPeers.h: -1 when the call
// failed, else the number of valid samples, the last one's number in *seq
// (left as it was when there is none).
inline int takeValid(PRESLocalEndpoint *endpoint, REDAWorker *worker, uint32_t *seq) {
    auto *reader = reinterpret_cast<PRESPsReader *>(endpoint);
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = 0;
    if (!PRESPsReader_take(reader, &reason, &data, &dataCount, &infos, &count, -1, -1, -1, -1,
                           worker)) {
        return -1;
    }
    int valid = 0;
    for (int32_t i = 0; i < count && i < dataCount; ++i) {
        if (infos[i]->info.validData && data[i] != nullptr) {
            int32_t id = 0;
            AppPeer_sampleOf(data[i], &id, seq);
            ++valid;
        }
    }
    if (data != nullptr || infos != nullptr) {
        EXPECT_EQ(PRESPsReader_finish(reader, data, infos, count, 0, worker), 1);
    }
    return valid;
}

} // namespace apptest
#endif
