/*
 * Collects the library's log lines in one process-wide store and saves and restores the logging
 * state around a test. A LogCapture registers deliver as the sink; deliver appends each line under
 * the store's mutex and wakes waiters, and the queries read under that same mutex. The LogMasks
 * base takes its snapshot before the capture changes anything. On the way out the sink goes back
 * first, then the masks, because the derived destructor runs before the base's.
 */
#include "support/logCapture.h"

#include <condition_variable>
#include <mutex>

#include "pavo/atomic.hpp"

namespace pavo::test {
namespace {

using GetBitmaps = void (*)(uint32_t *, uint32_t *);

// The setter doubles as the key: tests name a module by its setBitmaps, and getterOf finds the
// matching getter here.
struct Module {
    GetBitmaps get;
    LogMasks::SetBitmaps set;
};

#define PAVO_TEST_MODULE(prefix)                                                                   \
    { prefix##_getBitmaps, prefix##_setBitmaps }
// An entry's position is also its index in LogMasks::masks_, so saving and restoring walk this
// table in the same order.
constexpr Module kModules[] = {
    PAVO_TEST_MODULE(VERSLog),
    PAVO_TEST_MODULE(DISCLog),
    PAVO_TEST_MODULE(PRESLog),
    PAVO_TEST_MODULE(PAVO_WriterHistory_Log),
    PAVO_TEST_MODULE(COMMENDLog),
    PAVO_TEST_MODULE(MIGLog),
    PAVO_TEST_MODULE(MOXNetioLog),
    PAVO_TEST_MODULE(MOXNetioCapLog),
    PAVO_TEST_MODULE(PAVO_Transport_Log),
    PAVO_TEST_MODULE(MOXCdrLog),
    PAVO_TEST_MODULE(MOXXCdrLog),
    PAVO_TEST_MODULE(MOXEventLog),
    PAVO_TEST_MODULE(MOXJSONLog),
    PAVO_TEST_MODULE(MOXXMLLog),
    PAVO_TEST_MODULE(ADVLOGLog),
    PAVO_TEST_MODULE(REDALog),
    PAVO_TEST_MODULE(PROPERTYLog),
    PAVO_TEST_MODULE(MOXClockLog),
    PAVO_TEST_MODULE(DLDRIVERLog),
    PAVO_TEST_MODULE(MOXOsapiLog),
};
#undef PAVO_TEST_MODULE

// Library threads deliver lines while the test thread reads them.
struct Store {
    // Guards lines; delivered is waited on with this mutex.
    std::mutex mutex;
    std::condition_variable delivered;
    std::vector<LogLine> lines;
};
// The sink is a plain function that is handed no capture object, so the lines live in a static,
// built on first use.
Store &store() {
    static Store s;
    return s;
}

// A null line is stored as empty text, so the message still counts as an entry.
int deliver(unsigned int, int levelIndex, int module, int messageId, int, const char *line) {
    Store &s = store();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lines.push_back(LogLine{levelIndex, module, messageId, line != nullptr ? line : ""});
    }
    // Notified after the lock's scope ends, so a woken waiter can take the mutex at once.
    s.delivered.notify_all();
    return 0;
}

// Counts lines, not occurrences: a line holding text twice adds one. The caller holds the store's
// mutex when it passes the store's own lines.
int countIn(const std::vector<LogLine> &lines, std::string_view text) {
    int n = 0;
    for (const LogLine &line : lines) {
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Null for a setter that is not in the table; enable and raise then fall back to their starting
// values.
GetBitmaps getterOf(LogMasks::SetBitmaps module) {
    for (const Module &m : kModules) {
        if (m.set == module) {
            return m.get;
        }
    }
    return nullptr;
}

} // namespace

// kModuleCount in the header sizes masks_ and bounds the loops over this table, so a new entry
// needs that constant and this number raised too.
static_assert(sizeof(kModules) / sizeof(kModules[0]) == 20, "one entry per module of log_mask.h");

LogMasks::LogMasks() : abortOnFatal_(MOXLog_abortOnFatalError) {
    for (int i = 0; i < kModuleCount; ++i) {
        kModules[i].get(&masks_[i].submodule, &masks_[i].instrumentation);
    }
    for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        printMasks_[i] = MOXLog_getPrintMaskByLogLevel(i);
    }
}

// Delegating first takes the snapshot before enable changes the module; otherwise the destructor
// would put back the changed masks.
LogMasks::LogMasks(SetBitmaps module, uint32_t instrumentation, std::optional<uint32_t> submodules)
    : LogMasks() {
    enable(module, instrumentation, submodules);
}

// Writes back the whole snapshot whatever changed since, so nested objects must end in reverse
// order of creation.
LogMasks::~LogMasks() {
    for (int i = 0; i < kModuleCount; ++i) {
        kModules[i].set(masks_[i].submodule, masks_[i].instrumentation);
    }
    for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        MOXLog_setPrintMaskByLogLevel(printMasks_[i], i);
    }
    MOXLog_abortOnFatalError = abortOnFatal_;
}

LogMasks &LogMasks::enable(SetBitmaps module, uint32_t instrumentation,
                           std::optional<uint32_t> submodules) {
    // For a module without a known getter, all submodules are switched on unless the caller names
    // some.
    uint32_t keep = 0xFFFFFFFFu;
    if (GetBitmaps get = getterOf(module)) {
        get(&keep, nullptr);
    }
    module(submodules.value_or(keep), instrumentation);
    return *this;
}

// ORs into the current masks: levels 0x3 on a mask of 0x4 gives 0x7. A module without a known
// getter gets exactly the given levels and all submodules.
LogMasks &LogMasks::raise(SetBitmaps module, uint32_t levels, uint32_t submodules) {
    uint32_t submodule = 0xFFFFFFFFu;
    uint32_t instrumentation = 0;
    if (GetBitmaps get = getterOf(module)) {
        get(&submodule, &instrumentation);
    }
    module(submodule | submodules, instrumentation | levels);
    return *this;
}

LogMasks &LogMasks::noAbortOnFatal() {
    MOXLog_abortOnFatalError = 0;
    return *this;
}

// The old sink is read before deliver replaces it. In a nested capture that old sink is deliver
// itself, so the outer capture goes on collecting after the inner one ends.
LogCapture::LogCapture() : previousSink_(pavo::loadAcquire(MOXLog_onMessage)) {
    // Cleared before registering, so no line delivered to this capture is dropped here.
    clear();
    MOXLog_registerOnMessageMethod(deliver);
}

LogCapture::LogCapture(SetBitmaps module, uint32_t instrumentation,
                       std::optional<uint32_t> submodules)
    : LogCapture() {
    enable(module, instrumentation, submodules);
}

LogCapture::~LogCapture() {
    MOXLog_registerOnMessageMethod(previousSink_);
}

// Returns a copy, so the caller can walk it without the lock while library threads go on logging.
std::vector<LogLine> LogCapture::entries() const {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lines;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    for (LogLine &line : entries()) {
        out.push_back(std::move(line.text));
    }
    return out;
}

std::size_t LogCapture::size() const {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lines.size();
}

void LogCapture::clear() {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lines.clear();
}

int LogCapture::count(std::string_view text) const {
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    return countIn(s.lines, text);
}

// The wait releases the mutex while it sleeps, which lets deliver append. The count is checked
// before the first sleep, so lines already stored satisfy it at once.
bool LogCapture::waitCount(std::string_view text, int n, std::chrono::milliseconds limit) const {
    Store &s = store();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.delivered.wait_for(lock, limit, [&] { return countIn(s.lines, text) >= n; });
}

// Searches a fresh copy of the lines; a negative from starts at 0.
int LogCapture::find(std::string_view text, int from) const {
    const std::vector<std::string> all = lines();
    for (std::size_t i = from > 0 ? static_cast<std::size_t>(from) : 0; i < all.size(); ++i) {
        if (all[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool LogCapture::inOrder(std::initializer_list<std::string_view> texts) const {
    int at = 0;
    for (std::string_view text : texts) {
        at = find(text, at);
        if (at < 0) {
            return false;
        }
        // Steps past the match so one line cannot serve two texts: with lines "a b" and "b", the
        // texts "a", "b" match at 0 and 1, but "a b" alone would fail.
        ++at;
    }
    return true;
}

// The separator also follows the last line.
std::string LogCapture::all(std::string_view separator) const {
    std::string out;
    for (const std::string &line : lines()) {
        out += line;
        out += separator;
    }
    return out;
}

} // namespace pavo::test
