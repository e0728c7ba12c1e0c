// The sender and the receiver over the UDPv4 transport on loopback, with
// plain sockets at the other end, and the gathered datagram as a capture of
// lo shows it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "loopbackFixture.h"

namespace {

using namespace netiotest;

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string hex(const std::string &bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

class Loopback : public LoopbackFixture {};

TEST_F(Loopback, AGatheredSendArrivesWholeAtAPlainSocket) {
    PlainSocket peer;
    const REDAWeakReference handle = addLoopbackDestination(peer.port);
    const std::string parts[] = {"RTPS-head-", "submessages-", "tail"};
    ASSERT_EQ(sendParts(handle, parts), 1);
    char in[256];
    ASSERT_EQ(peer.receive(in, sizeof in), 26);
    EXPECT_EQ(std::string(in, 26), "RTPS-head-submessages-tail");
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
}

TEST_F(Loopback, AGatheredSendIsOneDatagramOnTheWire) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is missing (scripts/install-deps installs it)";
    }
    PlainSocket peer;
    const REDAWeakReference handle = addLoopbackDestination(peer.port);
    char capture[] = "/tmp/pavo_gather_XXXXXX";
    const int fd = mkstemp(capture);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string command =
        "timeout 45 tshark -q -l -i lo -c 1 -f 'udp dst port " + std::to_string(peer.port) +
        "' -T fields -e udp.length -e udp.payload > " + capture + " 2>/dev/null &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string parts[] = {"first-", "second-", "third"};
    std::string text;
    // resend until the capture, which starts slowly in the background, has one
    char in[256];
    for (int i = 0; i < 300 && text.empty(); ++i) {
        ASSERT_EQ(sendParts(handle, parts), 1);
        ASSERT_EQ(peer.receive(in, sizeof in), 18);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = readFile(capture);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    text = readFile(capture);
    unlink(capture);
    ASSERT_FALSE(text.empty()) << "no packet captured";
    std::istringstream fields(text);
    unsigned length = 0;
    std::string payload;
    fields >> length >> payload;
    EXPECT_EQ(length, 8u + 18u) << text;
    EXPECT_EQ(payload, hex("first-second-third")) << text;
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
}

} // namespace
