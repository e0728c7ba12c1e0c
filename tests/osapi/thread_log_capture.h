// Captures delivered log lines for the tests of semaphores, threads and contexts.
#pragma once
#include "log/log_log.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace threadtest {

// The registered callback carries no user argument, so onMessage finds its object through one
// process-wide pointer. Only one capture can therefore be active at a time; a second would take
// over the lines of the first.
struct LogCapture {
    LogCapture() {
        // Published before the callback is registered, so the first delivered line already has a
        // target.
        instance().store(this);
        MOXLog_registerOnMessageMethod(&LogCapture::onMessage);
    }
    ~LogCapture() {
        // The default method is put back before the pointer is cleared, so new lines go there
        // instead of being dropped here.
        MOXLog_registerOnMessageMethod(MOXLog_getDefaultOnMessageMethod());
        instance().store(nullptr);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Lines that contain text.
    int count(const std::string &text) {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const auto &line : lines) {
            // A line counts once, however often it contains text.
            if (line.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> guard(mutex);
        std::string joined;
        for (const auto &line : lines) {
            joined += line;
        }
        return joined;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex);
        lines.clear();
    }

    static int onMessage(unsigned int, int, int, int, int, const char *line) {
        LogCapture *self = instance().load();
        if (self != nullptr && line != nullptr) {
            std::lock_guard<std::mutex> guard(self->mutex);
            self->lines.emplace_back(line);
        }
        return 0;
    }
    static std::atomic<LogCapture *> &instance() {
        // A local static in an inline function is one object shared by all sources that include
        // the header.
        static std::atomic<LogCapture *> current{nullptr};
        return current;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace threadtest
