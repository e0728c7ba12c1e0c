// What the best-effort writer puts on the wire, as a live capture of the
// loopback interface shows it: a writer on a passive facade over UDPv4 sends
// to two plain UDP sockets that stand for two remote readers, and tshark
// decodes the DATA (with inline QoS) and the DATA_FRAG of each. Run in a
// network namespace of its own, lo carries nothing else; the capture filter
// keeps to the two ports in any case. Skipped without tshark or without the
// right to capture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/bestEffortLoop.h"
#include "support/hex.h"
#include "support/network.h"
#include "support/reliableLoop.h"
#include "support/tshark.h"

namespace {

using pavo::test::UdpPeer;
using pavo::test::be::Kind;
using pavo::test::be::Participant;
using pavo::test::be::Writer;

constexpr uint32_t kWriterId = 0x00000102;
constexpr int32_t kMessageSizeMax = 8192;
constexpr size_t kLargeSize = 20000;

// A live capture of lo by tshark that decodes as it goes (-V on its standard
// output, one "Frame" text per packet).
class Capture {
  public:
    explicit Capture(const std::string &filter) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // RTPS is found by its header before a port's own protocol is tried:
        // a random port may be one tshark gives to another dissector.
        std::vector<std::string> args{"timeout",
                                      "60",
                                      "tshark",
                                      "-l",
                                      "-i",
                                      "lo",
                                      "-f",
                                      filter,
                                      "-V",
                                      "-o",
                                      "udp.try_heuristic_first:TRUE"};
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        fd_ = out[0];
    }
    ~Capture() { stop(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Reads what tshark prints until done(text) or a time-out; done's result.
    bool readUntil(const std::function<bool(const std::string &)> &done, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done(text_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                return done(text_);
            }
            char buffer[8192];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return done(text_);
            }
            text_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    bool running() const { return pid_ > 0; }
    const std::string &text() const { return text_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string text_;
};

// The decoded text, one entry per frame.
std::vector<std::string> frames(const std::string &text) {
    std::vector<std::string> out;
    size_t at = text.rfind("Frame ", 0) == 0 ? 0 : text.find("\nFrame ");
    while (at != std::string::npos) {
        at += text[at] == '\n' ? 1 : 0;
        const size_t next = text.find("\nFrame ", at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return out;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

using pavo::test::inOrder;

using pavo::test::hex;

TEST(BeWriterOnTheWire, TsharkDecodesDataAndDataFragToTwoReaders) {
    if (pavo::test::sh("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    Participant pub(0x0A0000A1, Kind::kUdpv4, nullptr, kMessageSizeMax);
    ASSERT_TRUE(pub.ok()) << pub.error();
    Writer writer(pub, kWriterId);
    ASSERT_TRUE(writer.ok());
    UdpPeer first, second;
    const MIGRtpsGuid readers[2] = {{0x0A0000B1, 2, 3, 0x00000107}, {0x0A0000B2, 2, 3, 0x00000207}};
    ASSERT_TRUE(
        writer.addReader(readers[0], pavo::test::be::locatorOf(Kind::kUdpv4, first.port())));
    ASSERT_TRUE(
        writer.addReader(readers[1], pavo::test::be::locatorOf(Kind::kUdpv4, second.port())));

    // A small sample with a key hash in its inline QoS, a large one, and a
    // small one directed to the second reader.
    const std::string text = "PAVO-E2E";
    std::vector<char> small(4 + text.size());
    small[1] = 1; // CDR little endian
    std::copy(text.begin(), text.end(), small.begin() + 4);
    std::vector<char> large(kLargeSize);
    pavo::test::be::fillPayload(large, 7);
    // PID_KEY_HASH (0x0070, 16 bytes) and PID_SENTINEL, little endian.
    std::vector<char> qos = {0x70, 0, 16, 0};
    for (int i = 0; i < 16; ++i) {
        qos.push_back(static_cast<char>(0xA0 + i));
    }
    qos.insert(qos.end(), {1, 0, 0, 0});
    const auto withQos = [&](MIGGeneratorSample &s) {
        s.flags |= MIG_RTPS_DATA_FLAG_Q;
        s.inlineQos = REDABuffer{static_cast<int32_t>(qos.size()), qos.data()};
        s.inlineQosLength = s.inlineQos.length;
    };
    const auto toSecond = [&](MIGGeneratorSample &s) { s.directedReaderGuid = readers[1]; };
    const auto round = [&] {
        return writer.write(small, withQos) && writer.write(large) && writer.write(small, toSecond);
    };

    // A first round tells how many datagrams a round makes: the DATA and the
    // fragments to each reader, and the directed DATA to the second.
    ASSERT_TRUE(round());
    const size_t toFirst = first.drain(200).size();
    ASSERT_GE(toFirst, 1u + (kLargeSize + kMessageSizeMax - 1) / kMessageSizeMax);
    ASSERT_EQ(second.drain(200).size(), toFirst + 1);
    const size_t total = 2 * toFirst + 1;

    // The capture is live once a probe to a third port shows in it.
    UdpPeer probe;
    const std::string filter = "udp dst port " + std::to_string(first.port()) +
                               " or udp dst port " + std::to_string(second.port()) +
                               " or udp dst port " + std::to_string(probe.port());
    Capture capture(filter);
    ASSERT_TRUE(capture.running());
    bool live = false;
    for (int i = 0; i < 100 && !live; ++i) {
        ASSERT_TRUE(probe.sendTo(probe.port(), "pavo-start-probe"));
        live = capture.readUntil(
            [](const std::string &t) { return t.find("Frame ") != std::string::npos; }, 100);
    }
    if (!live) {
        GTEST_SKIP() << "no live capture of lo";
    }
    ASSERT_TRUE(round());
    EXPECT_EQ(first.drain(200).size(), toFirst);
    EXPECT_EQ(second.drain(200).size(), toFirst + 1);
    // A last probe: once its frame shows, every earlier one is complete.
    const std::string endMark = hex("pavo-end-probe");
    ASSERT_TRUE(probe.sendTo(probe.port(), "pavo-end-probe"));
    EXPECT_TRUE(capture.readUntil(
        [&](const std::string &t) {
            const size_t at = t.find(endMark);
            return at != std::string::npos && t.find('\n', at) != std::string::npos;
        },
        20000))
        << capture.text();
    capture.stop();
    std::vector<std::string> decoded;
    for (const std::string &f : frames(capture.text())) {
        if (f.find("Dst Port: " + std::to_string(probe.port())) == std::string::npos) {
            decoded.push_back(f);
        }
    }
    ASSERT_EQ(decoded.size(), total) << capture.text();
    EXPECT_EQ(count(capture.text(), "Real-Time Publish-Subscribe"), total);

    const uint32_t ports[2] = {first.port(), second.port()};
    const std::string unknown = "readerEntityId: ENTITYID_UNKNOWN (0x00000000)";
    for (int r = 0; r < 2; ++r) {
        std::vector<std::string> to;
        for (const std::string &f : decoded) {
            if (f.find("Dst Port: " + std::to_string(ports[r])) != std::string::npos) {
                to.push_back(f);
            }
        }
        ASSERT_EQ(to.size(), toFirst + static_cast<size_t>(r)) << "reader " << r;
        // The DATA of sample 4 to both readers' group: the writer's prefix,
        // no particular reader, the key hash of the inline QoS, the payload.
        EXPECT_TRUE(inOrder(to[0], {"guidPrefix: 0a0000a100000b0e00000001", "DATA (0x15)", unknown,
                                    "writerEntityId: 0x00000102", "writerSeqNumber: 4", "inlineQos",
                                    "PID_KEY_HASH", "guid: a0a1a2a3:a4a5a6a7:a8a9aaab:acadaeaf",
                                    "PID_SENTINEL", "serializedData: " + hex(text)}));
        // The fragments of sample 5, in order, with the sample's size; the
        // first begins with the encapsulation header and the index 7.
        for (size_t k = 1; k < toFirst; ++k) {
            std::vector<std::string> expected = {"DATA_FRAG (0x16)",
                                                 unknown,
                                                 "writerEntityId: 0x00000102",
                                                 "writerSeqNumber: 5",
                                                 "fragmentStartingNum: " + std::to_string(k),
                                                 "sampleSize: " + std::to_string(kLargeSize)};
            if (k == 1) {
                expected.insert(expected.end(), {"encapsulation kind: CDR_LE (0x0001)",
                                                 "serializedData: 07000000ff1e3d5c"});
            }
            EXPECT_TRUE(inOrder(to[k], expected));
        }
    }
    // Sample 6, directed: only to the second reader, naming it.
    std::string directed;
    for (const std::string &f : decoded) {
        if (f.find("writerSeqNumber: 6") != std::string::npos) {
            directed = f;
        }
    }
    EXPECT_TRUE(inOrder(directed, {"Dst Port: " + std::to_string(second.port()), "INFO_DST (0x0e)",
                                   "guidPrefix: 0a0000b20000000200000003", "DATA (0x15)",
                                   "readerEntityId: 0x00000207", "writerEntityId: 0x00000102",
                                   "writerSeqNumber: 6", "serializedData: " + hex(text)}));
    for (const std::string &f : decoded) {
        EXPECT_EQ(f.find("Malformed"), std::string::npos) << f;
        EXPECT_EQ(f.find("Expert Info (Error"), std::string::npos) << f;
    }
}

} // namespace
