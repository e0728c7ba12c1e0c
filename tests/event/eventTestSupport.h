// Shared pieces of the event tests: log capture with the event module's masks
// opened, a listener that records its calls and the name of the calling thread.
#ifndef eventTestSupport_h
#define eventTestSupport_h
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "event/event_generator.h"
#include "log/log_mask.h"
#include "support/logCapture.h"

namespace eventtest {

// Every submodule of the event module at the given levels.
class LogCapture : public pavo::test::LogCapture {
  public:
    explicit LogCapture(uint32_t instrumentation = 0xFF)
        : pavo::test::LogCapture(MOXEventLog_setBitmaps, instrumentation, 0xFFFFFFFFu) {}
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

// The name the system gives the calling thread ("" when it cannot be read).
inline std::string currentThreadComm() {
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%ld/comm", (long)syscall(SYS_gettid));
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        return "";
    }
    char name[32] = {};
    if (fgets(name, sizeof(name), f) == nullptr) {
        name[0] = '\0';
    }
    fclose(f);
    std::string s(name);
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

inline MOXNtpTime seconds(double s) {
    MOXNtpTime t;
    MOXNtpTime_packFromDouble(&t, s);
    return t;
}

} // namespace eventtest

#endif
