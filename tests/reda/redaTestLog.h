// Captures delivered log lines for the reda container tests.
#ifndef redaTestLog_h
#define redaTestLog_h
#include <string>
#include <vector>

#include "log/log_log.h"
#include "log/log_mask.h"

namespace redatest {

inline std::vector<std::string> &lines() {
    static std::vector<std::string> captured;
    return captured;
}

inline int captureLine(unsigned int, int, int, int, int, const char *line) {
    lines().emplace_back(line);
    return 0;
}

// While alive, lines go to lines() and the reda module logs every level.
class LogCapture {
  public:
    LogCapture() {
        lines().clear();
        REDALog_getBitmaps(&savedSub_, &savedInstr_);
        REDALog_setBitmaps(0xFFFFFFFFu, 0xFFu);
        MOXLog_registerOnMessageMethod(captureLine);
    }
    ~LogCapture() {
        MOXLog_registerOnMessageMethod(nullptr);
        REDALog_setBitmaps(savedSub_, savedInstr_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool contains(const std::string &text) const {
        for (const std::string &line : lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string all() const {
        std::string text;
        for (const std::string &line : lines()) {
            text += line;
        }
        return text;
    }
    void clear() { lines().clear(); }

  private:
    uint32_t savedSub_ = 0;
    uint32_t savedInstr_ = 0;
};

} // namespace redatest

#endif
