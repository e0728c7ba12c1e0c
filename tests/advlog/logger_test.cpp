// The logger back end: line prefixes, device slots, built-in devices, routing
// per worker, the ring of last errors and the guard against recursion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "advlog/advlog_logger.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "osapi/osapi_context.h"
#include "osapi/osapi_thread.h"
#include "reda/reda_worker.h"
#include "support/workerDatabase.h"

namespace {

// The %d is filled from the value given to logError, which lets a test tell its lines apart by
// number.
const MOXLogMessage kText = {0x02050F00, "hello %d\n"};

// A device of the caller's kind that records what it receives.
struct CaptureDevice {
    // This member must stay first. The logger hands back a pointer to head, and write and close
    // cast it straight to CaptureDevice, which works only while both share one address.
    ADVLOGLogDevice head{ADVLOG_LOG_DEVICE_KIND_USER, &CaptureDevice::write, &CaptureDevice::close};
    std::vector<std::string> lines;
    std::vector<std::string> *order = nullptr; // shared across devices, when set
    const char *name = "";
    int closed = 0;
    bool logInside = false;

    // Copies the text into a string of its own, so a test can compare it after the logging call
    // has returned. With logInside set it then logs again from within the callback, which is how
    // the recursion guard is reached.
    static void write(ADVLOGLogDevice *d, REDAWorker *, const ADVLOGMessageInfo *info) {
        auto *self = reinterpret_cast<CaptureDevice *>(d);
        self->lines.emplace_back(info->text);
        if (self->order != nullptr) {
            self->order->emplace_back(self->name);
        }
        if (self->logInside) {
            // The value 99 and the function name insideDevice mark the nested line, so it can't be
            // mistaken for the outer one.
            MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION,
                                          MODULE_ADVLOG, __FILE__, __LINE__, "insideDevice", &kText,
                                          99);
        }
    }
    // Counts the calls instead of setting a flag, so that a device closed twice fails a check for
    // exactly one.
    static void close(ADVLOGLogDevice *d, int) { ++reinterpret_cast<CaptureDevice *>(d)->closed; }
};

// The three provider callbacks find their state in the provider's data pointer, which SetUp fills
// with the REDAWorkerPerThread object. That object must therefore outlive the logger's use of the
// provider.
REDAWorker *providerGetWorker(ADVLOGLoggerWorkerProvider *p) {
    return REDAWorkerPerThread_getWorker(static_cast<REDAWorkerPerThread *>(p->data));
}
REDAWorker *providerCreateWorker(ADVLOGLoggerWorkerProvider *p, const char *name) {
    return REDAWorkerPerThread_createWorker(static_cast<REDAWorkerPerThread *>(p->data), name);
}
int providerAssociate(ADVLOGLoggerWorkerProvider *p, REDAWorker *worker) {
    return REDAWorker_associateThread(worker, static_cast<REDAWorkerPerThread *>(p->data)->key);
}

// The defaults give the line the tests expect most often: "ERROR myFunc:hello " and the value. The
// file and line passed on are those of this helper, not of the calling test.
void logError(int value, const char *function = "myFunc", int level = MOX_LOG_BIT_EXCEPTION) {
    MOXLogMessage_printWithParams(MOX_LOG_PRINT_FORMAT_MASK_ALL, level, MODULE_ADVLOG, __FILE__,
                                  __LINE__, function, &kText, value);
}

// Each test gets a logger that is initialized and installed, with its own source of workers. Tests
// register devices, log through logError and read back what arrived. A test that needs a named
// worker for its thread calls threadWorker first; the others run without one.
class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(factory_, nullptr);
        perThread_ = REDAWorkerPerThread_newWithTss(factory_, nullptr, nullptr);
        ASSERT_NE(perThread_, nullptr);
        // The entries go by position: get, create, an unused slot, associate, and the data pointer
        // handed to the callbacks.
        const ADVLOGLoggerWorkerProvider provider = {providerGetWorker, providerCreateWorker,
                                                     nullptr, providerAssociate, perThread_};
        ASSERT_TRUE(ADVLOGLogger_init(factory_, &provider, nullptr, nullptr));
        ASSERT_TRUE(ADVLOGLogger_install());
    }
    // Takes things down in reverse order. The logger is uninstalled and finalized while the
    // per-thread object its callbacks use still exists; only then do the worker and that object
    // go. The worker passed to finalize comes from env_, so it is there even when the test made
    // none.
    void TearDown() override {
        ADVLOGLogger_uninstall();
        ADVLOGLogger_finalize(finalizer_);
        if (worker_ != nullptr) {
            REDAWorkerPerThread_deleteWorker(perThread_);
        }
        REDAWorkerPerThread_delete(perThread_);
    }
    // Makes a worker for the calling thread and remembers it, so that TearDown knows there is one
    // to delete. Lines logged later from this thread are then routed through that worker.
    REDAWorker *threadWorker(const char *name) {
        worker_ = REDAWorkerPerThread_createWorker(perThread_, name);
        return worker_;
    }

    // env_ must be declared before factory_ and finalizer_, because members are initialized in
    // order of declaration and both of those call into env_.
    pavo::test::WorkerDatabase env_{64, "finalizer"};
    REDAWorkerFactory *factory_ = env_.factory();
    REDAWorkerPerThread *perThread_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAWorker *finalizer_ = env_.worker();
};

TEST_F(LoggerTest, DefaultLineIsLevelThenTheCoreLine) {
    CaptureDevice device;
    ASSERT_TRUE(ADVLOGLogger_setDevice(5, &device.head, nullptr, 0));
    logError(7);
    ASSERT_EQ(device.lines.size(), 1u);
    EXPECT_EQ(device.lines[0], "ERROR myFunc:hello 7\n");
    EXPECT_EQ(ADVLOGLogger_getDevice(5), &device.head);
    // Setting a null device empties the slot and closes the old device. It has to happen before
    // the test returns: the device is a local, gone before TearDown runs, and finalizing the
    // logger closes devices that are still registered.
    ASSERT_TRUE(ADVLOGLogger_setDevice(5, nullptr, nullptr, 0));
    EXPECT_EQ(device.closed, 1);
}

// Calls the formatter directly, without a device, so one mask at a time can be checked against the
// exact text.
TEST_F(LoggerTest, PrefixVariantsByMask) {
    REDAWorker *worker = threadWorker("Wkr1");
    ASSERT_NE(worker, nullptr);
    struct Case {
        uint32_t mask;
        int level;
        bool withWorker;
        const char *expected;
    };
    // Each mask bit adds its own part: 0x2000 the level word, 0x200 the worker's name, 0x800 a
    // line break with an indent, and 0x10000000 colour codes around the other parts. So 0x2200 at
    // level 3 gives "LOCAL Wkr1 f:x". A level without a word, such as 9, still leaves its
    // separating space, and a missing worker prints as <THREAD?>.
    const Case cases[] = {
        {0, 1, true, "f:x\n"},
        {0x2000, 1, true, "ERROR f:x\n"},
        {0x2000, 2, true, "WARNING f:x\n"},
        {0x2000, 0, true, "FATAL f:x\n"},
        {0x2000, 5, true, "DEBUG f:x\n"},
        {0x2000, 9, true, " f:x\n"},
        {0x200, 1, true, "Wkr1 f:x\n"},
        {0x200, 1, false, "<THREAD?> f:x\n"},
        {0x2200, 3, true, "LOCAL Wkr1 f:x\n"},
        {0x2800, 4, true, "REMOTE \n  f:x\n"},
        {0x400, 1, true, "f:x\n"},  // no activity context: nothing
        {0x1000, 1, true, "f:x\n"}, // no categories: nothing
        {0x10002000, 1, true, "\033[0;31mERROR\033[0m f:x\n"},
        {0x10002000, 2, true, "\033[0;33mWARNING\033[0m f:x\n"},
        {0x10000200, 1, true, "\033[0;34mWkr1\033[0m f:x\n"},
    };
    for (const Case &c : cases) {
        ADVLOGMessageInfo info{};
        info.levelIndex = c.level;
        ADVLOGLoggerDeviceMgr_formatMessageLNOOP(&info, c.mask, c.withWorker ? worker : nullptr,
                                                 "f:x\n");
        EXPECT_STREQ(info.text, c.expected) << std::hex << c.mask << " level " << c.level;
    }
    // The time stamp fills a 32-character field.
    ADVLOGMessageInfo info{};
    // The second word is a binary fraction of a second, so 0x80000000 is one half and the time is
    // 1.5 seconds.
    info.timestamp = {1, 0x80000000u};
    ADVLOGLoggerDeviceMgr_formatMessageLNOOP(&info, 0x100, worker, "f:x\n");
    // The message starts at index 33: the 32-character field, one separator, then the four
    // characters of "f:x\n".
    EXPECT_EQ(std::strlen(info.text), 33u + 4u) << info.text;
    EXPECT_EQ(std::string(info.text).substr(33), "f:x\n");
    // A line longer than the record is cut and terminated.
    std::string longLine(2000, 'a');
    ADVLOGLoggerDeviceMgr_formatMessageLNOOP(&info, 0x2000, worker, longLine.c_str());
    // The limit covers the prefix too. The zeroed record has level 0, so "FATAL " takes six
    // characters and 1017 of the 2000 letters remain, followed by the terminator.
    EXPECT_EQ(std::strlen(info.text), 1023u);
}

// Slot 5 is filled before slot 2, so the expected order "two", "five" can only come from the slot
// number, not from the order of registration.
TEST_F(LoggerTest, DevicesAreCalledInSlotOrderAndSlotTenIsRefused) {
    std::vector<std::string> order;
    CaptureDevice five;
    CaptureDevice two;
    five.order = two.order = &order;
    five.name = "five";
    two.name = "two";
    ASSERT_TRUE(ADVLOGLogger_setDevice(5, &five.head, nullptr, 0));
    ASSERT_TRUE(ADVLOGLogger_setDevice(2, &two.head, nullptr, 0));
    logError(1);
    EXPECT_EQ(order, (std::vector<std::string>{"two", "five"}));
    CaptureDevice other;
    // A refused device is not taken over: other stays free and goes into slot 5 below.
    EXPECT_FALSE(ADVLOGLogger_setDevice(10, &other.head, nullptr, 0));
    EXPECT_EQ(ADVLOGLogger_getDevice(10), nullptr);
    // Replacing a slot closes the old device.
    ASSERT_TRUE(ADVLOGLogger_setDevice(5, &other.head, nullptr, 0));
    EXPECT_EQ(five.closed, 1);
    ASSERT_TRUE(ADVLOGLogger_setDevice(5, nullptr, nullptr, 0));
    ASSERT_TRUE(ADVLOGLogger_setDevice(2, nullptr, nullptr, 0));
}

// With a capacity of 100 and lines of 24 bytes, four lines take 96 bytes. The fifth would end at
// 120 and is dropped whole, as is the sixth; the device neither wraps round nor cuts a line.
TEST_F(LoggerTest, MemoryDeviceFillsOnceUpToItsCapacity) {
    char buffer[128];
    std::memset(buffer, '#', sizeof(buffer));
    ASSERT_TRUE(ADVLOGLogger_setDeviceBuiltinMemory(buffer, 100, nullptr, 0));
    EXPECT_EQ(ADVLOGLogger_getDevice(ADVLOG_LOGGER_BUILTIN_MEMORY_SLOT)->kind,
              ADVLOG_LOG_DEVICE_KIND_BUILTIN_MEMORY);
    const std::string line = "ERROR myFunc:hello 1000\n"; // 24 bytes
    for (int i = 0; i < 6; ++i) {
        logError(1000 + i);
    }
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        expected += "ERROR myFunc:hello " + std::to_string(1000 + i) + "\n";
    }
    EXPECT_EQ(std::string(buffer, 96), expected);
    // The filler right after the last line is untouched, so the device writes no terminator.
    // Whoever reads the buffer has to track the length separately.
    EXPECT_EQ(buffer[96], '#');
    // A capacity of zero and a null buffer are both refused.
    EXPECT_FALSE(ADVLOGLogger_setDeviceBuiltinMemory(buffer, 0, nullptr, 0));
    EXPECT_FALSE(ADVLOGLogger_setDeviceBuiltinMemory(nullptr, 10, nullptr, 0));
    ASSERT_TRUE(ADVLOGLogger_setDevice(ADVLOG_LOGGER_BUILTIN_MEMORY_SLOT, nullptr, nullptr, 0));
}

// Each line is 21 bytes and the limit is 30, so the first fits and the second, which would reach
// 42, is left out completely.
TEST_F(LoggerTest, FileDeviceWritesUntilFull) {
    FILE *file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(ADVLOGLogger_setDeviceBuiltinFile(file, 30, nullptr, 0));
    logError(1);
    logError(2);
    // Resetting empties the file slot but leaves the stream open: the test still rewinds and reads
    // it, and closes it itself.
    ASSERT_TRUE(ADVLOGLogger_resetStdioAndFileDevice());
    EXPECT_EQ(ADVLOGLogger_getDevice(ADVLOG_LOGGER_BUILTIN_FILE_SLOT), nullptr);
    rewind(file);
    char text[64] = {};
    const size_t n = fread(text, 1, sizeof(text) - 1, file);
    EXPECT_EQ(std::string(text, n), "ERROR myFunc:hello 1\n");
    fclose(file);
}

// A line logged while a device is being called must not go back to the devices, or the callback
// would call itself without end. It is diverted to standard output with a notice, so the device
// has received one line, not two.
TEST_F(LoggerTest, LoggingFromInsideADeviceGoesToStandardOutput) {
    CaptureDevice device;
    device.logInside = true;
    ASSERT_TRUE(ADVLOGLogger_setDevice(4, &device.head, nullptr, 0));
    testing::internal::CaptureStdout();
    logError(5);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(device.lines.size(), 1u);
    EXPECT_NE(out.find("There was a problem while logging the following ERROR message through "
                       "the Hespera built-in logging system. It will be logged only to STDOUT: "
                       "insideDevice:hello 99"),
              std::string::npos)
        << out;
    // The next line is delivered normally again.
    device.logInside = false;
    // Shows that the guard is released once the outer call ends; if it stayed set, this line would
    // be diverted as well.
    logError(6);
    EXPECT_EQ(device.lines.size(), 2u);
    ASSERT_TRUE(ADVLOGLogger_setDevice(4, nullptr, nullptr, 0));
}

// Twelve errors go into a ring of ten, so 1 and 2 are overwritten and 3 to 12 remain. In the
// expected text entry k is indented by k spaces and carries the value k + 2: one space before 3,
// ten before 12.
TEST_F(LoggerTest, LastTenErrorsOldestFirstWithGrowingIndent) {
    REDAWorker *worker = threadWorker("W");
    ASSERT_NE(worker, nullptr);
    CaptureDevice device; // keeps standard output quiet
    ASSERT_TRUE(ADVLOGLogger_setDevice(0, &device.head, nullptr, 0));
    for (int i = 1; i <= 12; ++i) {
        logError(i);
    }
    logError(100, "myFunc", MOX_LOG_BIT_FATAL_ERROR); // fatal: not kept
    logError(101, "myFunc", MOX_LOG_BIT_LOCAL);       // status: not kept
    std::string expected = "\n";
    for (int k = 1; k <= 10; ++k) {
        expected += std::string(k, ' ') + "ERROR myFunc:hello " + std::to_string(k + 2) + "\n";
    }
    int size = 0;
    // A null buffer asks only for the size, which includes the terminator. No worker is passed
    // either, and the answer still covers the errors kept for this thread.
    ADVLOGLogger_getLastErrorMessages(nullptr, nullptr, &size);
    EXPECT_EQ(size, (int)expected.size() + 1);
    std::vector<char> text(size);
    // On input size is the capacity of the buffer, on output the bytes used with the terminator.
    // It has to be set again before each call with another buffer.
    ADVLOGLogger_getLastErrorMessages(worker, text.data(), &size);
    EXPECT_EQ(std::string(text.data()), expected);
    EXPECT_EQ(size, (int)expected.size() + 1);
    // A short buffer stops at the first part that does not fit.
    char small[30];
    size = (int)sizeof(small);
    ADVLOGLogger_getLastErrorMessages(worker, small, &size);
    EXPECT_STREQ(small, "\n ERROR myFunc:hello 3\n  ");
    EXPECT_EQ(size, (int)std::strlen(small) + 1);
    // One byte has room for the terminator alone, so not even the leading newline is written.
    size = 1;
    ADVLOGLogger_getLastErrorMessages(worker, small, &size);
    EXPECT_EQ(size, 1);
    ADVLOGLogger_emptyMessageInfoQueue(worker);
    size = (int)sizeof(small);
    ADVLOGLogger_getLastErrorMessages(worker, small, &size);
    // An emptied queue still yields the leading newline, so two bytes mean "no errors", not zero.
    EXPECT_EQ(size, 2);
    EXPECT_STREQ(small, "\n");
    ASSERT_TRUE(ADVLOGLogger_setDevice(0, nullptr, nullptr, 0));
}

TEST_F(LoggerTest, WorkerDevicesFallBackToGlobalOrAddToItWhenLinked) {
    REDAWorker *worker = threadWorker("W");
    ASSERT_NE(worker, nullptr);
    CaptureDevice global;
    CaptureDevice own;
    ASSERT_TRUE(ADVLOGLogger_setDevice(1, &global.head, nullptr, 0));
    logError(1); // the worker's manager has no device and no link
    EXPECT_EQ(global.lines.size(), 1u);
    // The last argument picks the worker's own set of devices instead of the global one. Once that
    // set has a device, this worker's lines stop reaching the global devices, as the unchanged
    // count after the next line shows.
    ASSERT_TRUE(ADVLOGLogger_setDevice(2, &own.head, worker, 1));
    logError(2);
    EXPECT_EQ(global.lines.size(), 1u);
    EXPECT_EQ(own.lines.size(), 1u);
    // Linking adds the global devices to the worker's own, so one line now arrives at both.
    ASSERT_TRUE(ADVLOGLogger_setThreadLogAlsoToGlobal(worker, 1));
    logError(3);
    EXPECT_EQ(global.lines.size(), 2u);
    EXPECT_EQ(own.lines.size(), 2u);
    // Another thread without a worker sees only the global devices.
    std::thread([] { logError(4); }).join();
    EXPECT_EQ(global.lines.size(), 3u);
    EXPECT_EQ(own.lines.size(), 2u);
    // Per-worker masks change only that worker's lines.
    ASSERT_TRUE(ADVLOGLogger_setPrintMask(0x2200, worker, 1));
    EXPECT_EQ(ADVLOGLogger_getPrintMask(worker, 1), 0x2200u);
    EXPECT_EQ(ADVLOGLogger_getPrintMask(worker, 0), ADVLOG_PRINT_MASK_DEFAULT);
    logError(5);
    EXPECT_EQ(own.lines.back(), "ERROR W myFunc:hello 5\n");
    // Ending the thread's logging closes the worker's devices, so own needs no separate removal
    // before it goes out of scope. The global device does.
    ADVLOGLogger_exitThread(worker);
    EXPECT_EQ(own.closed, 1);
    ASSERT_TRUE(ADVLOGLogger_setDevice(1, nullptr, nullptr, 0));
}

// The activity context belongs to the thread, not to the logger. Support is enabled first, then
// the context is made and a record pushed. The end undoes this in reverse, because the fixture
// does not clean it up.
TEST_F(LoggerTest, ActivityContextAndCategoriesInBrackets) {
    ASSERT_TRUE(MOXOsapiContextSupport_enable(nullptr));
    MOXOsapiContextNode *node = nullptr;
    ASSERT_TRUE(MOXOsapiContextSupport_assertContextTss(&node, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY, 1,
                                                        MOX_OSAPI_CONTEXT_DEFAULT_CAPACITY, 1));
    MOXOsapiContext *context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
    ASSERT_NE(context, nullptr);
    const MOXOsapiActivityContextRecord record = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, "DO WORK",
                                                  nullptr};
    MOXOsapiContext_push(context, &record);
    struct Case {
        uint32_t mask;
        uint32_t category;
        const char *expected;
    };
    // Mask 0x400 prints the activity in brackets and 0x1000 the categories. With both, they share
    // the brackets, divided by a bar; categories alone get no brackets. Category bits combine, so
    // 0x5 is 0x1 and 0x4 and gives "Discovery,User".
    const Case cases[] = {
        {0x2400, 0, "ERROR [DO WORK] f:x\n"},
        {0x1400, 0x1, "[DO WORK|LC:Discovery] f:x\n"},
        {0x1400, 0x5, "[DO WORK|LC:Discovery,User] f:x\n"},
        {0x1000, 0x2, "LC:Security| f:x\n"},
        {0x400, 0x2, "[DO WORK] f:x\n"},
    };
    for (const Case &c : cases) {
        context->category = c.category;
        ADVLOGMessageInfo info{};
        info.levelIndex = 1;
        ADVLOGLoggerDeviceMgr_formatMessageLNOOP(&info, c.mask, nullptr, "f:x\n");
        EXPECT_STREQ(info.text, c.expected) << std::hex << c.mask;
    }
    context->category = 0;
    MOXOsapiContext_pop(context, 1);
    MOXOsapiContextSupport_disable();
}

TEST_F(LoggerTest, TimestampTextAndSmallBuffers) {
    char text[64];
    const MOXNtpTime t = {0, 0x80000000u};
    // A buffer of 31 bytes is too small, and the result is an empty string instead of a shortened
    // time stamp.
    ADVLOGLogger_timestampToUtcString(text, &t, 31);
    EXPECT_STREQ(text, "");
    ADVLOGLogger_timestampToUtcString(text, &t, (int)sizeof(text));
    ASSERT_GT(std::strlen(text), 2u);
    EXPECT_EQ(text[0], '[');
    EXPECT_EQ(text[std::strlen(text) - 1], ']');
    EXPECT_NE(std::string(text).find(".500000"), std::string::npos) << text;
}

// Uses no fixture, because SetUp would already have initialized the logger and these calls need it
// untouched. It relies on the fixture's TearDown having finalized the logger after earlier tests.
TEST(LoggerLifecycle, InitChecksItsProviderAndDevicesNeedPreinit) {
    CaptureDevice device;
    EXPECT_FALSE(ADVLOGLogger_setDevice(1, &device.head, nullptr, 0));
    const ADVLOGLoggerWorkerProvider noData = {providerGetWorker, nullptr, nullptr, nullptr,
                                               nullptr};
    EXPECT_FALSE(ADVLOGLogger_init(nullptr, &noData, nullptr, nullptr));
    // The address of marker serves only as a data pointer that isn't null, so the missing get
    // callback is the one thing left to refuse.
    int marker = 0;
    const ADVLOGLoggerWorkerProvider noGet = {nullptr, nullptr, nullptr, nullptr, &marker};
    EXPECT_FALSE(ADVLOGLogger_init(nullptr, &noGet, nullptr, nullptr));
    ASSERT_TRUE(ADVLOGLogger_preinit());
    EXPECT_FALSE(ADVLOGLogger_preinit());
    // After preinit alone global devices work, but a worker's own devices need the provider that
    // only init supplies.
    EXPECT_TRUE(ADVLOGLogger_setDevice(1, &device.head, nullptr, 0));
    EXPECT_FALSE(ADVLOGLogger_setDevice(1, &device.head, nullptr, 1)); // per worker needs init
    // Finalizing works without a full init too, and closes the device that is still registered.
    ADVLOGLogger_finalize(nullptr);
    EXPECT_EQ(device.closed, 1);
    EXPECT_EQ(MOXOsapiThread_associateWorker, nullptr);
}

} // namespace
