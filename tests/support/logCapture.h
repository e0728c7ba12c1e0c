// Captures the log lines the library delivers while a LogCapture lives, and
// puts back what it changed: the sink that was installed before it, every
// module's masks, the print masks and the abort-on-fatal switch.
#ifndef tests_support_logCapture_h
#define tests_support_logCapture_h
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_log.h"
#include "log/log_mask.h"

namespace pavo::test {

struct LogLine {
    int levelIndex;
    int module;
    int messageId;
    std::string text;
};

// Lines from every thread go to one store, so one capture is active at a
// time (a nested one shares and clears the store).
class LogCapture {
  public:
    // A module's setBitmaps operation, such as REDALog_setBitmaps.
    using SetBitmaps = void (*)(uint32_t submoduleMask, uint32_t instrumentationMask);

    LogCapture();
    // Captures and enables every level of the module (or the given levels);
    // the module's submodule mask stays as it is unless submodules is given.
    explicit LogCapture(SetBitmaps module, uint32_t instrumentation = 0xFFFFFFFFu,
                        std::optional<uint32_t> submodules = std::nullopt);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Sets the levels (and the submodules, when given) of one more module
    // until the end.
    LogCapture &enable(SetBitmaps module, uint32_t instrumentation = 0xFFFFFFFFu,
                       std::optional<uint32_t> submodules = std::nullopt);
    // Adds levels to the module's instrumentation mask; its other levels and
    // its submodules stay as they are.
    LogCapture &raise(SetBitmaps module, uint32_t levels);
    // Fatal messages are captured without aborting the test.
    LogCapture &noAbortOnFatal();

    std::vector<std::string> lines() const;
    std::vector<LogLine> entries() const;
    std::size_t size() const;
    void clear();
    // Lines that contain text.
    int count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }
    // Index of the first line at or after from that contains text, or -1.
    int find(std::string_view text, int from = 0) const;
    // Each text is found on a line after the previous one's.
    bool inOrder(std::initializer_list<std::string_view> texts) const;
    // Every line, each followed by separator (for failure messages).
    std::string all(std::string_view separator = "") const;
    // Waits until at least n lines contain text (library threads log them);
    // false when limit passes first.
    bool waitCount(std::string_view text, int n,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  private:
    struct ModuleMasks {
        uint32_t submodule;
        uint32_t instrumentation;
    };
    static constexpr int kModuleCount = 20;

    MOXLogOnMessageMethod previousSink_;
    ModuleMasks masks_[kModuleCount];
    uint32_t printMasks_[MOX_LOG_LEVEL_INDEX_COUNT];
    int abortOnFatal_;
};

} // namespace pavo::test

#endif
