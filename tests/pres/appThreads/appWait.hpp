// What the application-thread cases wait on: a condition polled until a
// limit, and the match counts of endpoints made through appPeers.h.
#ifndef pavo_tests_appWait_hpp
#define pavo_tests_appWait_hpp

#include <chrono>
#include <functional>
#include <thread>

#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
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

} // namespace apptest
#endif
