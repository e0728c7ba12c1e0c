// The capture manager: the switch, start and stop, pause and resume while
// threads enqueue, a full queue, transport selection and the file it writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "netio_cap/capture.hpp"
#include "netio_cap/netio_cap_formatter.h"
#include "netio_cap/netio_cap_manager.h"
#include "osapi/osapi_thread.h"
#include "pavo/bytes.hpp"
#include "support/bytes.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Bytes;

// Resolves every alias text to the class ids the test sets.
MOXNetioCapClassIdList g_ids{1, {0}};
int resolve(void *list, MOXNetioConfigurator *, const char *) {
    *static_cast<MOXNetioCapClassIdList *>(list) = g_ids;
    return 1;
}

struct Record {
    uint16_t kind; // 1 RTPS, 2 loss
    uint64_t sequence;
    uint64_t lastMissing;
    int direction;
    Bytes message;
};

std::vector<Record> readCapture(const std::string &path) {
    std::vector<Record> records;
    FILE *f = fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) {
        return records;
    }
    Bytes all;
    unsigned char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        all.insert(all.end(), chunk, chunk + n);
    }
    fclose(f);
    pavo::ByteReader r(all.data(), all.size());
    EXPECT_EQ(r.readU32BE(), 0xA1B2C3D4u);
    r.skip(16);
    EXPECT_EQ(r.readU32BE(), 252u);
    while (r.ok() && r.remaining() > 0) {
        r.skip(8);
        const uint32_t length = r.readU32BE();
        r.skip(4);
        pavo::ByteReader packet = r.sub(length);
        packet.skip(15);
        Record rec{packet.readU16BE(), 0, 0, -1, {}};
        while (packet.ok() && packet.remaining() >= 4) {
            const uint16_t type = packet.readU16BE();
            pavo::ByteReader value = packet.sub(packet.readU16BE());
            if (rec.kind == 2 && type == 1) {
                rec.sequence = value.readU64BE();
                rec.lastMissing = value.readU64BE();
            } else if (type == 3) {
                rec.sequence = value.readU64BE();
            } else if (type == 9) {
                rec.direction = value.readU8();
            } else if (type == 0xC0) {
                const pavo::ByteView v = value.rest();
                rec.message.assign(v.begin(), v.end());
            }
        }
        EXPECT_TRUE(packet.ok());
        records.push_back(rec);
    }
    EXPECT_TRUE(r.ok());
    return records;
}

// Complete records in the file so far (the checkpoint thread may be
// writing it).
size_t recordsWritten(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return 0;
    }
    Bytes all;
    unsigned char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        all.insert(all.end(), chunk, chunk + n);
    }
    fclose(f);
    size_t count = 0;
    pavo::ByteReader r(all.data(), all.size());
    r.skip(24);
    while (r.ok() && r.remaining() >= 16) {
        r.skip(8);
        const uint32_t length = r.readU32BE();
        r.skip(4);
        if (!r.skip(length)) {
            break;
        }
        ++count;
    }
    return count;
}

// Waits (a few seconds at most) until the file holds n records.
void waitForRecords(const std::string &path, size_t n) {
    const MOXNtpTime wait{0, 0x08000000};
    for (int i = 0; i < 300 && recordsWritten(path) < n; ++i) {
        MOXOsapiThread_sleep(&wait);
    }
}

class CapManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/pavo-capture-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        ASSERT_EQ(MOXNetioCap_enableNetworkCapture(), 1);
        g_ids = MOXNetioCapClassIdList{1, {0}};
        const uint32_t prefix[3] = {1, 2, 3};
        const MOXNetioCapClassIdResolver resolver{nullptr, resolve};
        manager_ = MOXNetioCapManager_new("Part1234", prefix, &resolver);
        ASSERT_NE(manager_, nullptr);
        message_ = Bytes{'R', 'T', 'P', 'S', 2, 5, 1, 2};
        message_.resize(20, 0x11);
        const Bytes heartbeat = {0x07, 0x01, 28, 0};
        message_.insert(message_.end(), heartbeat.begin(), heartbeat.end());
        message_.resize(20 + 32, 0x22);
    }
    void TearDown() override {
        MOXNetioCapManager_delete(manager_);
        MOXNetioCap_disableNetworkCapture();
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string prefix(const char *name) const { return dir_ + "/" + name; }
    bool start(const char *name, MOXNetioCapParams params = MOX_NETIO_CAP_PARAMS_DEFAULT) {
        return MOXNetioCapManager_start(manager_, prefix(name).c_str(), &params) == 1;
    }
    int enqueue(int32_t classId = 1, int direction = MOX_NETIO_CAP_DIRECTION_OUT) {
        REDABuffer b{static_cast<int32_t>(message_.size()),
                     reinterpret_cast<char *>(message_.data())};
        const MOXNetioCapBufferList list{1, &b};
        MOXNetioCapTransportContext context{};
        context.transport_classid = classId;
        const MOXNtpTime now{100, 0};
        return MOXNetioCapManager_enqueueRtpsFrame(manager_, &list, nullptr, nullptr, &now,
                                                   &context, direction);
    }

    std::string dir_;
    MOXNetioCapManager *manager_ = nullptr;
    Bytes message_;
};

TEST_F(CapManagerTest, SwitchGuardsEveryOperation) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    log.noAbortOnFatal();
    EXPECT_EQ(MOXNetioCapManager_getStatus(nullptr), 0);
    EXPECT_EQ(MOXNetioCapManager_getStatus(manager_), MOX_NETIO_CAP_STATE_STOPPED);
    EXPECT_STREQ(manager_->threadName, "kVoPart1####Net");
    MOXNetioCapParams params = MOX_NETIO_CAP_PARAMS_DEFAULT;
    params.stripMask = 1;
    ASSERT_EQ(MOXNetioCapManager_setDefaultParams(&params), 1);
    MOXNetioCapParams back{};
    ASSERT_EQ(MOXNetioCapManager_getDefaultParams(&back), 1);
    EXPECT_EQ(back.stripMask, 1u);
    ASSERT_EQ(MOXNetioCap_disableNetworkCapture(), 1);
    EXPECT_EQ(MOXNetioCapManager_getStatus(manager_), 0);
    EXPECT_EQ(MOXNetioCapManager_getParams(manager_), nullptr);
    EXPECT_FALSE(start("off"));
    EXPECT_TRUE(log.contains("!precondition: network capture must be enabled first"));
    ASSERT_EQ(MOXNetioCap_enableNetworkCapture(), 1);
    EXPECT_EQ(MOXNetioCap_enableNetworkCapture(), 1);
}

TEST_F(CapManagerTest, SelectsTransportsAndRefusesAnInvalidClassId) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    g_ids = MOXNetioCapClassIdList{2, {1, 2}};
    ASSERT_TRUE(start("select"));
    EXPECT_TRUE(pavo::netio_cap::capturesTraffic(manager_, MOX_NETIO_CAP_TRAFFIC_IN));
    EXPECT_EQ(enqueue(1), 1);
    EXPECT_EQ(enqueue(5), 1); // not selected: answered 1, not queued
    EXPECT_EQ(enqueue(-1), 0);
    EXPECT_TRUE(log.contains("transport class id of frame to capture must be valid"));
    EXPECT_EQ(enqueue(2, MOX_NETIO_CAP_DIRECTION_IN), 1);
    waitForRecords(prefix("select") + ".pcap", 2);
    MOXNetioCapManager_stop(manager_);
    const std::vector<Record> records = readCapture(prefix("select") + ".pcap");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sequence, 0u);
    EXPECT_EQ(records[0].direction, 0);
    EXPECT_EQ(records[1].sequence, 1u);
    EXPECT_EQ(records[1].direction, 1);
    EXPECT_EQ(records[1].message, message_);
}

TEST_F(CapManagerTest, AFrameWithoutRoomInTheQueueIsLostAndTheFileShowsALossFrame) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    ASSERT_TRUE(start("full"));
    EXPECT_EQ(enqueue(), 1);
    // Larger than any queue message: no room, whatever the queue holds.
    Bytes big(MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE, 0x33);
    REDABuffer b{static_cast<int32_t>(big.size()), reinterpret_cast<char *>(big.data())};
    const MOXNetioCapBufferList list{1, &b};
    MOXNetioCapTransportContext context{};
    context.transport_classid = 1;
    const MOXNtpTime now{1, 0};
    EXPECT_EQ(
        MOXNetioCapManager_enqueueRtpsFrame(manager_, &list, nullptr, nullptr, &now, &context, 1),
        0);
    EXPECT_TRUE(log.contains("!queue: failed to enqueue message of size")) << log.all("\n");
    EXPECT_EQ(enqueue(), 1);
    waitForRecords(prefix("full") + ".pcap", 3);
    MOXNetioCapManager_stop(manager_);
    const std::vector<Record> records = readCapture(prefix("full") + ".pcap");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[0].sequence, 0u);
    EXPECT_EQ(records[1].kind, 2);
    EXPECT_EQ(records[1].sequence, 1u);
    EXPECT_EQ(records[1].lastMissing, 1u);
    EXPECT_EQ(records[2].kind, 1);
    EXPECT_EQ(records[2].sequence, 2u);
    EXPECT_TRUE(log.contains("!1 buffers were lost"));
}

TEST_F(CapManagerTest, AFullQueueLosesFramesAndTheFileShowsTheirLoss) {
    // The file is a pipe nobody reads yet: the checkpoint thread blocks in its
    // write and the queue fills behind it.
    const std::string file = prefix("full") + ".pcap";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    Bytes read;
    std::atomic<bool> drain{false};
    std::thread reader([&] {
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        while (!drain.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        unsigned char chunk[65536];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            read.insert(read.end(), chunk, chunk + n);
        }
        close(fd);
    });
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    MOXNetioCapParams params = MOX_NETIO_CAP_PARAMS_DEFAULT;
    params.queueBufferSize =
        REDAConcurrentQueue_getOverhead(MOX_NETIO_CAP_PCAP_MAX_FRAME_SIZE + 3,
                                        MOX_NETIO_CAP_QUEUE_MESSAGE_MAX,
                                        REDA_CONCURRENT_QUEUE_VERSION_DEFAULT) +
        200000;
    ASSERT_TRUE(start("full", params));
    Bytes big(60000, 0x44);
    std::memcpy(big.data(), message_.data(), 20);
    message_ = big;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        refused += enqueue() == 0 ? 1 : 0;
    }
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(log.contains("!queue: failed to enqueue message of size")) << log.all("\n");
    drain = true;
    // Once the pipe drains, the frames queued so far reach it; one more frame
    // comes after the lost ones.
    message_.resize(52);
    for (int i = 0; i < 200 && log.count("buffers were lost") == 0; ++i) {
        if (i % 20 == 0) {
            EXPECT_EQ(enqueue(), 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MOXNetioCapManager_stop(manager_);
    reader.join();
    EXPECT_TRUE(log.contains("buffers were lost")) << log.all("\n");
    // The stream holds a loss-information frame (record of 37 bytes, kind 2).
    bool sawLoss = false;
    pavo::ByteReader r(read.data(), read.size());
    r.skip(24);
    while (r.ok() && r.remaining() >= 16) {
        r.skip(8);
        const uint32_t length = r.readU32BE();
        r.skip(4);
        pavo::ByteReader packet = r.sub(length);
        packet.skip(15);
        sawLoss = sawLoss || (length == 37 && packet.readU16BE() == 2);
    }
    EXPECT_TRUE(sawLoss);
}

TEST_F(CapManagerTest, PauseAndResumeWhileThreadsEnqueue) {
    ASSERT_TRUE(start("pause"));
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                accepted += enqueue();
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // Let the threads capture a little between two pauses.
        const int seen = accepted.load();
        for (int i = 0; i < 100000 && accepted.load() == seen; ++i) {
            std::this_thread::yield();
        }
        EXPECT_EQ(MOXNetioCapManager_pause(manager_), 1);
        if (round % 2 == 0) {
            EXPECT_EQ(MOXNetioCapManager_resume(manager_), 1);
        } else {
            // The pause lands once the enqueuing threads leave.
            const MOXNtpTime wait{0, 0x00400000}; // 1 ms
            for (int i = 0;
                 i < 2000 && MOXNetioCapManager_getStatus(manager_) != MOX_NETIO_CAP_STATE_PAUSED;
                 ++i) {
                MOXOsapiThread_sleep(&wait);
            }
            EXPECT_EQ(MOXNetioCapManager_getStatus(manager_), MOX_NETIO_CAP_STATE_PAUSED);
            // A thread may still be adding a frame accepted before the pause
            // landed to the count, so only calls made now are checked.
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(enqueue(), 0);
            }
            EXPECT_EQ(MOXNetioCapManager_resume(manager_), 1);
        }
    }
    stop = true;
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_GT(accepted.load(), 0);
    MOXNetioCapManager_stop(manager_);
    EXPECT_EQ(MOXNetioCapManager_getStatus(manager_), MOX_NETIO_CAP_STATE_STOPPED);
    // Every frame accepted was formatted; those the checkpoint thread had
    // not written when stop came are not in the file.
    const std::vector<Record> records = readCapture(prefix("pause") + ".pcap");
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_GT(records[i].sequence, records[i - 1].sequence);
    }
}

TEST_F(CapManagerTest, RestartOpensANewFileNumberedFromZeroAndStartKeepsARunningCapture) {
    ASSERT_TRUE(start("first"));
    EXPECT_EQ(enqueue(), 1);
    MOXNetioCapParams other = MOX_NETIO_CAP_PARAMS_DEFAULT;
    other.trafficMask = 0;
    EXPECT_TRUE(start("ignored", other));
    EXPECT_EQ(manager_->params.trafficMask, 3u);
    EXPECT_NE(access((prefix("ignored") + ".pcap").c_str(), F_OK), 0);
    MOXNetioCapManager_stop(manager_);
    EXPECT_EQ(MOXNetioCapManager_pause(manager_), 0);
    EXPECT_EQ(MOXNetioCapManager_resume(manager_), 0);
    ASSERT_TRUE(start("second"));
    EXPECT_EQ(enqueue(), 1);
    EXPECT_EQ(enqueue(), 1);
    waitForRecords(prefix("second") + ".pcap", 2);
    MOXNetioCapManager_stop(manager_);
    const std::vector<Record> records = readCapture(prefix("second") + ".pcap");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sequence, 0u);
    EXPECT_EQ(records[1].sequence, 1u);
    struct stat st {};
    ASSERT_EQ(stat((prefix("second") + ".pcap").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST_F(CapManagerTest, FileIsNotCreatedThroughASymbolicLink) {
    pavo::test::LogCapture log(MOXNetioCapLog_setBitmaps);
    const std::string target = prefix("target");
    const std::string link = prefix("link") + ".pcap";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(start("link"));
    EXPECT_EQ(MOXNetioCapManager_getStatus(manager_), MOX_NETIO_CAP_STATE_STOPPED);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_TRUE(log.contains("Failed to open file"));
    EXPECT_TRUE(log.contains("!create capture file"));
}

TEST_F(CapManagerTest, StripsUserDataOnRequest) {
    MOXNetioCapParams params = MOX_NETIO_CAP_PARAMS_DEFAULT;
    params.stripMask = MOX_NETIO_CAP_STRIP_USER_DATA;
    ASSERT_TRUE(start("strip", params));
    Bytes data(20 + 4 + 60, 0x44);
    std::memcpy(data.data(), message_.data(), 20);
    data[20] = 0x15;
    data[21] = 0x05;
    data[22] = 60;
    data[23] = 0;
    data[20 + 15] = 0x03; // a user writer
    message_ = data;
    EXPECT_EQ(enqueue(), 1);
    waitForRecords(prefix("strip") + ".pcap", 1);
    MOXNetioCapManager_stop(manager_);
    const std::vector<Record> records = readCapture(prefix("strip") + ".pcap");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.size(), 20u + 28u);
}

} // namespace
