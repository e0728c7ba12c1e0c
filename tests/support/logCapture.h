// Captures the log lines the library delivers while a LogCapture lives, and
// puts back what it changed: the sink that was installed before it, every
// module's masks, the print masks and the abort-on-fatal switch. LogMasks
// alone puts back the masks and switches, for a test that only quiets or
// raises a module's logging.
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

// Puts back, when it ends, every module's masks, the print masks and the
// abort-on-fatal switch it found. In between a test raises or lowers them
// through the modules' own setBitmaps, never by assigning the mask words.
class LogMasks {
  public:
    // A module's setBitmaps operation, such as REDALog_setBitmaps.
    using SetBitmaps = void (*)(uint32_t submoduleMask, uint32_t instrumentationMask);

    LogMasks();
    // Sets the levels of the module (every level unless given); its
    // submodule mask stays as it is unless submodules is given.
    explicit LogMasks(SetBitmaps module, uint32_t instrumentation = 0xFFFFFFFFu,
                      std::optional<uint32_t> submodules = std::nullopt);
    ~LogMasks();
    LogMasks(const LogMasks &) = delete;
    LogMasks &operator=(const LogMasks &) = delete;

    // Sets the levels (and the submodules, when given) of one more module
    // until the end.
    LogMasks &enable(SetBitmaps module, uint32_t instrumentation = 0xFFFFFFFFu,
                     std::optional<uint32_t> submodules = std::nullopt);
    // Adds levels (and submodules) to the module's masks; what they had
    // stays.
    LogMasks &raise(SetBitmaps module, uint32_t levels, uint32_t submodules = 0);
    // Fatal messages are delivered without aborting the test.
    LogMasks &noAbortOnFatal();

  private:
    struct ModuleMasks {
        uint32_t submodule;
        uint32_t instrumentation;
    };
    static constexpr int kModuleCount = 20;

    ModuleMasks masks_[kModuleCount];
    uint32_t printMasks_[MOX_LOG_LEVEL_INDEX_COUNT];
    int abortOnFatal_;
};

// Lines from every thread go to one store, so one capture is active at a
// time (a nested one shares and clears the store).
class LogCapture : public LogMasks {
  public:
    LogCapture();
    // Captures and enables every level of the module (or the given levels);
    // the module's submodule mask stays as it is unless submodules is given.
    explicit LogCapture(SetBitmaps module, uint32_t instrumentation = 0xFFFFFFFFu,
                        std::optional<uint32_t> submodules = std::nullopt);
    // Puts back the sink it found, then (LogMasks) the masks.
    ~LogCapture();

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
    MOXLogOnMessageMethod previousSink_;
};

} // namespace pavo::test

#endif
