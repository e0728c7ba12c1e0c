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
#include "support/hex.h"

namespace {

using namespace netiotest;

// A file that is missing or still empty gives an empty string rather than an error, which the
// capture loop below uses as its sign to go on waiting.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using pavo::test::hex;

class Loopback : public LoopbackFixture {};

TEST_F(Loopback, AGatheredSendArrivesWholeAtAPlainSocket) {
    // The peer comes first because its ephemeral port is known only after the bind, and the
    // destination needs that port.
    PlainSocket peer;
    const REDAWeakReference handle = addLoopbackDestination(peer.port);
    const std::string parts[] = {"RTPS-head-", "submessages-", "tail"};
    ASSERT_EQ(sendParts(handle, parts), 1);
    char in[256];
    // The parts are 10, 12 and 4 bytes long, 26 in all. One receive returns at most one datagram,
    // so getting 26 shows that the parts were joined before they arrived.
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
    // mkstemp creates the file and writes the chosen name over the X characters, so the name must
    // be a writable array. Only the name is needed afterwards, as the shell opens the file for the
    // redirection.
    const int fd = mkstemp(capture);
    ASSERT_GE(fd, 0);
    close(fd);
    // The trailing ampersand puts the capture in the background, so the system call returns at
    // once and its 0 does not show that capturing has begun. The filter admits only datagrams to
    // this peer's port, -c 1 ends the capture after one packet, and timeout ends it if none comes.
    const std::string command =
        "timeout 45 tshark -q -l -i lo -c 1 -f 'udp dst port " + std::to_string(peer.port) +
        "' -T fields -e udp.length -e udp.payload > " + capture + " 2>/dev/null &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string parts[] = {"first-", "second-", "third"};
    std::string text;
    // resend until the capture, which starts slowly in the background, has one
    char in[256];
    // The sleeps alone allow 300 times 100 ms, about 30 seconds, which is less than the 45 seconds
    // the capture may run. Receiving each datagram before the next send keeps the peer's queue
    // empty, so each length check is about the datagram just sent.
    for (int i = 0; i < 300 && text.empty(); ++i) {
        ASSERT_EQ(sendParts(handle, parts), 1);
        ASSERT_EQ(peer.receive(in, sizeof in), 18);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        text = readFile(capture);
    }
    // The loop ends at the first text it sees, which may be a line still being written. A short
    // wait and a second read pick up the rest before the file is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    text = readFile(capture);
    unlink(capture);
    ASSERT_FALSE(text.empty()) << "no packet captured";
    std::istringstream fields(text);
    unsigned length = 0;
    std::string payload;
    fields >> length >> payload;
    // The UDP length field counts the 8-byte header as well as the payload. The payload is 6 + 7 +
    // 5 = 18 bytes, so a single datagram with all three parts shows 26.
    EXPECT_EQ(length, 8u + 18u) << text;
    EXPECT_EQ(payload, hex("first-second-third")) << text;
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
}

TEST_F(Loopback, DatagramsFromAPlainSocketArriveThroughTheReceiver) {
    MOXNetioReceiverProperty property = MOX_NETIO_RECEIVER_PROPERTY_DEFAULT;
    property.flags = 0; // free threads
    MOXNetioReceiver *receiver = MOXNetioReceiver_new(nullptr, env_.database(), nullptr,
                                                      configurator_, &property, nullptr, worker_);
    ASSERT_NE(receiver, nullptr);
    MOXNetioLocatorInfo port{};
    // This port is fixed, and the sendTo calls below must use the same number.
    port.locator = locator(PAVO_TRANSPORT_CLASSID_UDPv4, loopbackAddress(), 17410);
    REDAWeakReference entryport = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioReceiver_addEntryport(receiver, &entryport, nullptr, &port, worker_), 1);
    // The one entry port calls for one receiving thread. The count is checked again after the
    // wakeup below, when it must be 0.
    ASSERT_EQ(MOXNetioReceiver_getRequiredThreadCount(receiver, worker_), 1);
    PlainSocket peer;
    // A UDP length is a 16-bit field, so any datagram fits. Both rounds reuse this memory, so a
    // message must be compared before the next receive.
    char memory[65536];
    const REDABuffer buffer{static_cast<int32_t>(sizeof memory), memory};
    for (const std::string datagram :
         {"RTPS-the-first-datagram-of-two", "RTPS-and-then-the-second-datagram"}) {
        ASSERT_TRUE(peer.sendTo(17410, datagram));
        MOXNetioReceivedMessage message{};
        message.captureContext.transport_classid = -1;
        REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_EQ(MOXNetioReceiver_receiveFast(receiver, &message, &resource, &buffer, worker_), 1);
        EXPECT_EQ(std::string(message.buffer.pointer, static_cast<size_t>(message.buffer.length)),
                  datagram);
        EXPECT_EQ(message.loan, -1); // the UDP transport copies
        // Gives back the message and the resource filled in by the receive above, so that neither
        // is still held when the next round or the shutdown starts.
        MOXNetioReceiver_returnLoanAndDisownResource(receiver, &resource, &message, worker_);
    }
    // The receiver belongs to this test and not to the fixture, so it has to be gone before
    // TearDown destroys the configurator under it. The state is read after the database cleanup
    // and before the delete, while the object still exists.
    EXPECT_EQ(MOXNetioReceiver_preShutdownWakeup(receiver, worker_), 1);
    EXPECT_EQ(MOXNetioReceiver_getRequiredThreadCount(receiver, worker_), 0);
    EXPECT_EQ(MOXNetioReceiver_shutdown(receiver, worker_), 1);
    cleanup();
    EXPECT_EQ(receiver->state, MOX_NETIO_RECEIVER_STATE_STOPPED);
    MOXNetioReceiver_delete(receiver, worker_);
}

} // namespace
