// Collects the log lines delivered while an instance lives, with the
// transport module's masks opened to every level.
#ifndef transport_LogCapture_h
#define transport_LogCapture_h
#include <string>
#include <vector>

#include "log/log_log.h"
#include "log/log_mask.h"

class LogCapture {
  public:
    LogCapture() {
        lines().clear();
        PAVO_Transport_Log_getBitmaps(&savedSubmodule_, &savedInstrumentation_);
        PAVO_Transport_Log_setBitmaps(0xFFFFFFFF, 0xFF);
        MOXLog_registerOnMessageMethod(&LogCapture::deliver);
    }
    ~LogCapture() {
        MOXLog_registerOnMessageMethod(MOXLog_getDefaultOnMessageMethod());
        PAVO_Transport_Log_setBitmaps(savedSubmodule_, savedInstrumentation_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static std::vector<std::string> &lines() {
        static std::vector<std::string> l;
        return l;
    }
    // 1 when some line contains text.
    bool contains(const std::string &text) const {
        for (const std::string &line : lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string all() const {
        std::string out;
        for (const std::string &line : lines()) {
            out += line;
            out += '|';
        }
        return out;
    }

  private:
    static int deliver(unsigned int, int, int, int, int, const char *line) {
        lines().emplace_back(line != nullptr ? line : "");
        return 0;
    }
    uint32_t savedInstrumentation_;
    uint32_t savedSubmodule_;
};

#endif
