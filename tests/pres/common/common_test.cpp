// Fail reasons, compression and representation names, the incompatible
// representation warning and the per-worker time stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pres/pres_common.h"
#include "pres/pres_qos.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using pavo::test::LogCapture;

// The ids keep the order given, and length counts them as they are stored, so representation({2,
// 0}, 5) has length 2, ids 2 then 0, and compression mask 5. The loop does not check against
// maximum, so callers pass at most four ids.
PRESDataRepresentationQosPolicy representation(std::initializer_list<int16_t> ids,
                                               uint32_t compression = 0) {
    PRESDataRepresentationQosPolicy p{};
    p.maximum = 4;
    for (int16_t id : ids) {
        p.ids[p.length++] = id;
    }
    p.compressionIds = compression;
    return p;
}

TEST(FailReason, NamesAndUnknownCodes) {
    // Success is not zero in these codes: 0 must give "UNKNOWN" while PRES_RETURN_OK has a name.
    // The + 1 and - 1 rows probe the values just outside the named range.
    const struct {
        int code;
        const char *name;
    } cases[] = {
        {PRES_RETURN_OK, "PRES_RETURN_OK"},
        {PRES_RETURN_TIMEOUT, "PRES_RETURN_TIMEOUT"},
        {PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS,
         "PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS"},
        {PRES_RETURN_INCOMPATIBLE, "PRES_RETURN_INCOMPATIBLE"},
        {PRES_RETURN_INCOMPATIBLE + 1, "UNKNOWN"},
        {PRES_RETURN_OK - 1, "UNKNOWN"},
        {0, "UNKNOWN"},
        {-1, "UNKNOWN"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(PRESFailReason_toStr(c.code), c.name) << std::hex << c.code;
    }
}

TEST(Compression, PluginIds) {
    EXPECT_EQ(PRESCompressionId_toOsapiCompressionPluginId(0), 0);
    EXPECT_EQ(PRESCompressionId_toOsapiCompressionPluginId(1), 1);
    EXPECT_EQ(PRESCompressionId_toOsapiCompressionPluginId(2), 2);
    // Compression ids are single mask bits while plugin ids count upwards, so the bits 1, 2 and 4
    // become 1, 2 and 3.
    EXPECT_EQ(PRESCompressionId_toOsapiCompressionPluginId(4), 3);
    LogCapture log(PRESLog_setBitmaps);
    // 3 has two bits set and so names no single plugin. The result 0 is also what id 0 gives, so
    // the logged message is what tells the two apart.
    EXPECT_EQ(PRESCompressionId_toOsapiCompressionPluginId(3), 0);
    EXPECT_EQ(log.count("unknown compression ID."), 1) << log.all();
}

TEST(Compression, MaskNames) {
    // Names are joined from the lowest bit up. 5 is 1 + 4 and gives "ZLIB|LZ4"; 0x12 is 0x10 + 2,
    // where the bit without a name becomes "unknown" after "BZIP2".
    const struct {
        uint32_t mask;
        const char *text;
    } cases[] = {
        {5, "ZLIB|LZ4"},       {0, "MASK_NONE"},        {8, "unknown"},
        {7, "ZLIB|BZIP2|LZ4"}, {0x12, "BZIP2|unknown"},
    };
    for (const auto &c : cases) {
        // It has to start as an empty string, because the function continues after the existing
        // text.
        char buffer[40] = "";
        EXPECT_EQ(PRESCompressionSettingsId_toString(buffer, sizeof buffer, c.mask), 1);
        EXPECT_STREQ(buffer, c.text) << c.mask;
    }
    // Appends to the text already there; a name that does not fit fails and
    // nothing is written past the buffer.
    char buffer[12] = "x=";
    EXPECT_EQ(PRESCompressionSettingsId_toString(buffer, sizeof buffer, 1), 1);
    EXPECT_STREQ(buffer, "x=ZLIB");
    LogCapture log;
    char small[8] = "";
    // "ZLIB|LZ4" has eight characters and needs nine bytes with its terminator. Eight bytes keep
    // seven characters, so the final 4 is lost.
    EXPECT_EQ(PRESCompressionSettingsId_toString(small, sizeof small, 5), 0);
    EXPECT_STREQ(small, "ZLIB|LZ"); // truncated, terminated inside the buffer
}

TEST(DataRepresentation, ListNames) {
    EXPECT_STREQ(PRESDataRepresentationId_toString(0), "XCDR");
    EXPECT_STREQ(PRESDataRepresentationId_toString(1), "XML");
    EXPECT_STREQ(PRESDataRepresentationId_toString(2), "XCDR2");
    EXPECT_STREQ(PRESDataRepresentationId_toString(3), "unknown");
    const struct {
        PRESDataRepresentationQosPolicy policy;
        const char *text;
    } cases[] = {
        {representation({2, 0}), "XCDR2, XCDR"},
        {representation({3}), "unknown"},
        {representation({}), "empty (XCDR)"},
        {representation({2, 2, 2, 2}), "XCDR2, XCDR2, XCDR2, XCDR2"},
    };
    for (const auto &c : cases) {
        // Left uninitialized on purpose of the check: this formatter writes from the start of the
        // buffer, unlike the compression one, which appends. The longest text here takes 4 * 5 + 3
        // * 2 = 26 characters.
        char buffer[40];
        EXPECT_EQ(PRESDataRepresentationQosPolicy_toString(buffer, sizeof buffer, &c.policy), 1);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(DataRepresentation, ListThatDoesNotFitFails) {
    LogCapture log(PRESLog_setBitmaps);
    const PRESDataRepresentationQosPolicy two = representation({2, 2});
    // Each size stops the formatter at a different step of "XCDR2, XCDR2". With 7 bytes, 2 remain
    // after the first name, which passes the space check for ", " but leaves no room for the
    // terminator. With 9, the separator fits too and 2 remain for a name of 5. With 12, just the
    // last terminator is missing.
    const struct {
        int size;
        const char *message;
    } cases[] = {
        {4, "available space 4 < 5"}, // the first name
        {6, "available space 1 < 2"}, // no room for the separator
        {7, "!snprintf"},             // the separator without its terminator
        {9, "available space 2 < 5"}, // the second name
        {12, "!snprintf"},            // the second name without its terminator
    };
    for (const auto &c : cases) {
        log.clear();
        char buffer[16];
        // The filler makes a write past the stated size visible: the byte at index c.size must
        // still be 'Z'. The array has 16 bytes, so that index exists even for size 12.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(PRESDataRepresentationQosPolicy_toString(buffer, c.size, &two), 0) << c.size;
        EXPECT_EQ(log.count(c.message), 1) << c.size << ": " << log.all();
        EXPECT_EQ(buffer[c.size], 'Z');
    }
    // 5 + 2 + 5 characters and a terminator make 13, the smallest size that succeeds.
    char buffer[13];
    EXPECT_EQ(PRESDataRepresentationQosPolicy_toString(buffer, sizeof buffer, &two), 1);
    EXPECT_STREQ(buffer, "XCDR2, XCDR2");
}

TEST(DataRepresentation, IncompatibleWarning) {
    LogCapture log(PRESLog_setBitmaps);
    const PRESDataRepresentationQosPolicy writer = representation({0}, 0);
    const PRESDataRepresentationQosPolicy reader = representation({2, 0}, 5);
    PRESLog_warnIncompatibleDataRepresentation("matchWriter", &writer, &reader);
    // A fatal check, since reading lines()[0] below needs at least one captured line.
    ASSERT_EQ(log.size(), 1u) << log.all();
    const std::string line = log.lines()[0];
    EXPECT_NE(line.find("incompatible data representation qos: [writer representation XCDR, "
                        "compression_ids MASK_NONE]; [reader representation XCDR2, XCDR, "
                        "compression_ids ZLIB|LZ4]"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("matchWriter"), std::string::npos) << line;

    // Nothing is formatted while warnings are off.
    PRESLog_setBitmaps(0xFFFFFFFFu, MOX_LOG_BIT_EXCEPTION);
    // Drops the warning captured above, which would otherwise be counted in the size check.
    log.clear();
    PRESLog_warnIncompatibleDataRepresentation("matchWriter", &writer, &reader);
    EXPECT_EQ(log.size(), 0u);
}

TEST(WorkerStat, PerWorkerRecordsLiveFromInitToFinalize) {
    pavo::test::WorkerDatabase env;
    ASSERT_EQ(PRESWorkerStat_init(env.factory()), 1);
    // Init publishes the key through this global, and the worker lookup below depends on it.
    ASSERT_NE(PRES_STAT_PER_WORKER, nullptr);
    auto *stat =
        static_cast<PRESWorkerStat *>(REDAWorker_assertObject(env.worker(), PRES_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->writeStartTime.sec, 0);
    EXPECT_EQ(stat->receiveEndTime.frac, 0u);
    stat->writeEndTime.sec = 7;
    // A second lookup for the same worker must return the same record, so times stored earlier in
    // a call are still there later.
    EXPECT_EQ(REDAWorker_assertObject(env.worker(), PRES_STAT_PER_WORKER), stat);
    // Finalize also resets the global key. The stat pointer is not used from here on.
    PRESWorkerStat_finalize(env.factory(), env.worker());
    EXPECT_EQ(PRES_STAT_PER_WORKER, nullptr);

    LogCapture log(PRESLog_setBitmaps);
    // A failed init must leave the key null, so that a null key keeps meaning that there are no
    // records.
    EXPECT_EQ(PRESWorkerStat_init(nullptr), 0);
    EXPECT_EQ(PRES_STAT_PER_WORKER, nullptr);
}

} // namespace
