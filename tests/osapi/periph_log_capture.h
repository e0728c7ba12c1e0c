// Collects the log lines delivered while a capture object lives, with every
// level of the osapi module enabled. Thread-safe: tracker threads log too.
#ifndef tests_osapi_periph_log_capture_h
#define tests_osapi_periph_log_capture_h
#include "log/log_log.h"
#include "log/log_mask.h"

#include <mutex>
#include <string>
#include <vector>

class PeriphLogCapture {
  public:
    PeriphLogCapture() {
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
        MOXOsapiLog_getBitmaps(&savedSubmodules_, &savedInstrumentation_);
        MOXOsapiLog_setBitmaps(0xFFFFFFFFu, 0xFF);
        MOXLog_registerOnMessageMethod(&PeriphLogCapture::onMessage);
    }
    ~PeriphLogCapture() {
        MOXLog_registerOnMessageMethod(MOXLog_getDefaultOnMessageMethod());
        MOXOsapiLog_setBitmaps(savedSubmodules_, savedInstrumentation_);
    }
    PeriphLogCapture(const PeriphLogCapture &) = delete;
    PeriphLogCapture &operator=(const PeriphLogCapture &) = delete;

    // How many captured lines contain text.
    int count(const char *text) const {
        std::lock_guard<std::mutex> g(mutex());
        int n = 0;
        for (const auto &l : lines())
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool has(const char *text) const { return count(text) > 0; }
    void clear() {
        std::lock_guard<std::mutex> g(mutex());
        lines().clear();
    }

  private:
    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static int onMessage(unsigned int, int, int, int, int, const char *line) {
        std::lock_guard<std::mutex> g(mutex());
        lines().emplace_back(line != nullptr ? line : "");
        return 0;
    }
    uint32_t savedInstrumentation_ = 0;
    uint32_t savedSubmodules_ = 0;
};

#endif
