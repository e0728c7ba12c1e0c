// Shared pieces of the event tests: log capture with the event module's masks
// opened, and a listener that records its calls.
#ifndef eventTestSupport_h
#define eventTestSupport_h
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "event/event_generator.h"
#include "log/log_log.h"
#include "log/log_mask.h"

namespace eventtest {

class LogCapture {
  public:
    explicit LogCapture(uint32_t instrumentation = 0xFF) {
        {
            std::lock_guard<std::mutex> guard(mutex());
            lines().clear();
        }
        MOXEventLog_getBitmaps(&savedSubmodule_, &savedInstrumentation_);
        MOXEventLog_setBitmaps(0xFFFFFFFF, instrumentation);
        MOXLog_registerOnMessageMethod(&LogCapture::deliver);
    }
    ~LogCapture() {
        MOXLog_registerOnMessageMethod(MOXLog_getDefaultOnMessageMethod());
        MOXEventLog_setBitmaps(savedSubmodule_, savedInstrumentation_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    int count(const std::string &text) const {
        std::lock_guard<std::mutex> guard(mutex());
        return countLocked(text);
    }
    bool contains(const std::string &text) const { return count(text) > 0; }
    // Waits until at least n lines hold text; false after the (generous) limit.
    bool waitCount(const std::string &text, int n,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(mutex());
        return delivered().wait_for(lock, limit, [&] { return countLocked(text) >= n; });
    }

  private:
    // Event threads log while the test thread reads the lines.
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    static std::condition_variable &delivered() {
        static std::condition_variable c;
        return c;
    }
    static int countLocked(const std::string &text) {
        int n = 0;
        for (const std::string &line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    static int deliver(unsigned int, int, int, int, int, const char *line) {
        std::lock_guard<std::mutex> guard(mutex());
        lines().emplace_back(line != nullptr ? line : "");
        delivered().notify_all();
        return 0;
    }
    uint32_t savedInstrumentation_ = 0;
    uint32_t savedSubmodule_ = 0;
};

// A listener record followed by what its calls see and what they answer.
struct RecordingListener {
    MOXEventListener listener{&RecordingListener::onEvent};
    int result = 0;
    MOXNtpTime newTime{0, 0}; // written when rescheduling
    bool writeNewTime = false;
    std::atomic<int> calls{0};
    std::vector<std::string> seen; // storage texts, in firing order
    MOXNtpTime lastNow{0, 0};
    MOXNtpTime lastSnoozeIn{0, 0};
    void (*during)(RecordingListener *self, void *storage) = nullptr;
    void *context = nullptr;

    static int onEvent(const MOXEventListener *l, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
                       const MOXNtpTime *now, const MOXNtpTime *, const MOXNtpTime *, void *storage,
                       REDAWorker *) {
        auto *self = reinterpret_cast<RecordingListener *>(const_cast<MOXEventListener *>(l));
        self->lastNow = *now;
        self->lastSnoozeIn = *newSnooze;
        self->seen.emplace_back(static_cast<const char *>(storage));
        if (self->during != nullptr) {
            self->during(self, storage);
        }
        if (self->writeNewTime) {
            *newTime = self->newTime;
        }
        self->calls.fetch_add(1);
        return self->result;
    }
};

// 64 bytes of storage starting with a text.
struct Storage {
    char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    explicit Storage(const char *text) { __builtin_strncpy(bytes, text, sizeof(bytes) - 1); }
};

inline MOXNtpTime seconds(double s) {
    MOXNtpTime t;
    MOXNtpTime_packFromDouble(&t, s);
    return t;
}

} // namespace eventtest

#endif
