/*
 * Runs real RTPS participants inside a test and lets the test see and shape their loopback
 * traffic. A participant is built from configurator, UDPv4 transport, facade and reader and writer
 * services, in that order, and is torn down from the services back to the transport. UDP peers
 * stand in for the remote side, and a link between two peers passes, drops, repeats or holds
 * datagrams by a rule. The decoders turn captured datagrams into plain structs, and the capture
 * writer hands the same bytes to tshark for a second opinion. The scripted writer history and the
 * recording reader supply the listener callbacks, which find their object through the listener's
 * data pointer and log what they were asked.
 */
#include "support/reliableLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "cdr/streamBounds.hpp"
#include "commend/commend_filterStatus.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsAppAck.h"
#include "reda/reda_buffer.h"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "support/network.h"
#include "support/tshark.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

namespace pavo::test {

// The IPv4 address sits in the last four of the address bytes, so setting bytes 12 and 15 after
// initialization gives 127.0.0.1. The port is stored as passed, with no byte swap.
MOXNetioLocator loopbackLocator(uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    l.address.network_ordered_value[12] = 127;
    l.address.network_ordered_value[15] = 1;
    l.port = port;
    return l;
}

// ---- participant ----

ReliableParticipant::ReliableParticipant(const Options &options) {
    // ADD_FAILURE records a failure but does not leave the function, so each failed step returns
    // by itself to keep later steps from using an object that was not created.
    REDAWorker *w = env_.worker();
    stopped_.onStopped = [](MOXNetioConfigurator *, void *, REDAWorker *) {};
    configurator_ = MOXNetioConfigurator_new(
        nullptr, env_.database(), env_.area(kConfiguratorLevel, "configurator"), &stopped_, w);
    if (configurator_ == nullptr) {
        ADD_FAILURE() << "configurator";
        return;
    }
    PAVO_Transport_UDP_Property udp = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    udp.disable_interface_tracking = 1;
    udp_ = PAVO_Transport_UDPv4_newI(&udp, nullptr, nullptr, nullptr);
    MOXNetioAliasList aliases{};
    std::strcpy(aliases.value, "udpv4");
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    const PAVO_Transport_Address_t network{};
    // The order inside this condition matters: installing the transport fills the handle, and both
    // route calls then name the transport through that handle. Short-circuit evaluation stops at
    // the first step that fails.
    if (udp_ == nullptr ||
        !MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, udp_, &aliases,
                                                     &network, w) ||
        !MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle, nullptr, w) ||
        !MOXNetioConfigurator_addEntryportRoute(configurator_, nullptr, &handle, w)) {
        ADD_FAILURE() << "UDPv4 transport";
        return;
    }
    COMMENDActiveFacadeProperty property;
    COMMENDActiveFacadeProperty_setDefault(&property);
    // The host id is the only part of the prefix that a caller chooses, so participants that talk
    // to each other need different ones. The same three words are kept in prefix_ and must stay in
    // step with the property.
    property.guidPrefix[0] = options.hostId;
    property.guidPrefix[1] = 2;
    property.guidPrefix[2] = 3;
    prefix_ = MIGRtpsGuidPrefix{options.hostId, 2, 3};
    facade_ = COMMENDPassiveFacade_new(env_.factory(), env_.database(),
                                       env_.area(kParticipantLevel, "participant"), clock_.clock(),
                                       nullptr, &property, configurator_, w);
    if (facade_ == nullptr) {
        ADD_FAILURE() << "passive facade";
        return;
    }
    // Both services are created with this one exclusive area and attach to the facade's parent, so
    // the facade has to exist first.
    REDAExclusiveArea *pubsub = env_.area(kPubSubLevel, "pubsub");
    COMMENDWriterServiceTableProperty tables{};
    for (COMMENDTableProperty *t :
         {&tables.writerTable, &tables.remoteReaderTable, &tables.groupTable}) {
        *t = COMMENDTableProperty{{16, -1, -1}, 1};
    }
    tables.destinationArraySize = 16;
    readers_ = COMMENDSrReaderService_new(env_.database(), &facade_->parent, nullptr, pubsub, w);
    writers_ = COMMENDSrWriterService_new(env_.database(), &facade_->parent, &tables, pubsub, w);
}

// Tears down in the reverse order of dependence. Each service is shut down before it is deleted,
// and both go before the facade they were attached to. The null tests let a participant whose
// construction stopped early be destroyed too.
ReliableParticipant::~ReliableParticipant() {
    REDAWorker *w = env_.worker();
    if (writers_ != nullptr) {
        writers_->shutdown(writers_, w);
        writers_->deleteService(writers_, w);
    }
    if (readers_ != nullptr) {
        readers_->shutdown(readers_, w);
        readers_->deleteService(readers_, w);
    }
    if (facade_ != nullptr) {
        COMMENDPassiveFacade_delete(facade_, w);
    }
    if (configurator_ != nullptr) {
        MOXNetioConfigurator_shutdown(configurator_, w);
        // The cleanup runs between the configurator's shutdown and its deletion, while the
        // configurator object still exists.
        REDADatabase_cleanup(env_.database(), nullptr, w);
        MOXNetioConfigurator_delete(configurator_, w);
    }
    // The plugin was installed in the configurator, so it is deleted only after the configurator
    // is gone.
    if (udp_ != nullptr) {
        udp_->delete_cEA(udp_, nullptr);
    }
}

// Lets a test remove the reader side while the writers keep running. Clearing the pointer makes a
// second call do nothing and keeps the destructor from deleting the service again.
void ReliableParticipant::deleteReaders() {
    if (readers_ != nullptr) {
        readers_->shutdown(readers_, env_.worker());
        readers_->deleteService(readers_, env_.worker());
        readers_ = nullptr;
    }
}

int ReliableParticipant::fireEvents() {
    return COMMENDPassiveFacade_fireEvent(facade_, env_.worker());
}

// The facade gets the whole capacity of receiveBuffer_ to work with, not the length of a message.
// The buffer is a member, so a later call reuses the same storage.
int ReliableParticipant::processMessage() {
    const REDABuffer buffer{static_cast<int32_t>(sizeof receiveBuffer_), receiveBuffer_};
    return COMMENDPassiveFacade_processMessage(facade_, &buffer, env_.worker());
}

void ReliableParticipant::deliver(const std::string &datagram) {
    deliver(datagram, env_.worker());
}

int ReliableParticipant::fireEvents(REDAWorker *worker) {
    return COMMENDPassiveFacade_fireEvent(facade_, worker);
}

// Feeds a datagram straight to the interpreter, with no socket or transport in between, so a test
// can present exactly the bytes it wants. The overload without a worker uses the environment's
// own. The bytes live only until this call returns.
void ReliableParticipant::deliver(const std::string &datagram, REDAWorker *worker) {
    // An exact-size copy, so that a read past the end is caught.
    std::vector<char> copy(datagram.begin(), datagram.end());
    MIGInterpreterReceivedMessage message;
    std::memset(&message, 0, sizeof message);
    message.buffer = REDABuffer{static_cast<int32_t>(copy.size()), copy.data()};
    message.loan = -1;
    message.captureContext.transport_classid = -1;
    MIGInterpreter *interpreter = facade_->parent.interpreter;
    MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter, 1, worker);
    // ASSERT_NE returns from the enclosing function on failure, which compiles only in a function
    // returning void. That is why this method has no result to report.
    ASSERT_NE(context, nullptr);
    MIGInterpreter_parse(interpreter, context, &message, worker);
}

// Counts the records of a database table by name. The result is -1 when the table is not found,
// the cursor cannot be bound or it cannot be started, so an empty table (0) can be told from a
// failed lookup.
int ReliableParticipant::records(const char *table) {
    REDAWorker *w = env_.worker();
    REDAWeakReference t = REDA_WEAK_REFERENCE_INVALID;
    REDACursor cursor{};
    if (!REDADatabase_findTable(env_.database(), &t, table, w) ||
        !REDADatabase_bindCursor(env_.database(), &cursor, &t, w)) {
        return -1;
    }
    int n = -1;
    // Finish pairs with a successful start only, while the unbind below pairs with the bind and so
    // runs on both paths.
    if (REDACursor_startFnc(&cursor, nullptr)) {
        n = REDACursor_getTableRecordCountFnc(&cursor);
        REDACursor_finish(&cursor);
    }
    REDACursor_unbind(&cursor, w);
    return n;
}

// ---- loopback peers and links ----

UdpPeer::UdpPeer() {
    // The zeroed address leaves the port at 0, so the kernel picks a free one and tests running
    // side by side do not collide. getsockname then reads back the port that was chosen.
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        ADD_FAILURE() << "loopback socket";
        return;
    }
    port_ = ntohs(a.sin_port);
}

UdpPeer::UdpPeer(const char *multicastGroup, uint32_t port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ip_mreqn join{};
    socklen_t length = sizeof a;
    if (socket_ < 0 || inet_pton(AF_INET, multicastGroup, &join.imr_multiaddr) != 1 ||
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(socket_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        ADD_FAILURE() << "multicast socket";
        return;
    }
    join.imr_address.s_addr = htonl(INADDR_LOOPBACK);
    // A nonzero interface index takes precedence over the address when the kernel picks the
    // interface to join on. if_nametoindex gives 0 when there is no such interface, and the
    // loopback address then decides.
    join.imr_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
        ADD_FAILURE() << "join " << multicastGroup << " on lo";
        return;
    }
    port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// Waits up to timeoutMs for one datagram. A timeout and a socket error both give false and leave
// the output string as it was; an empty datagram gives true and an empty string.
bool UdpPeer::receive(std::string &datagram, int timeoutMs) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so recv does not cut a datagram
    // short.
    char buffer[65536];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0) {
        return false;
    }
    datagram.assign(buffer, static_cast<size_t>(n));
    return true;
}

// The timeout starts anew for each datagram, so this returns only after a quiet spell of that
// length. With 20 ms and three datagrams arriving 15 ms apart it takes about 65 ms. A timeout of 0
// collects just what is already queued.
std::vector<std::string> UdpPeer::drain(int timeoutMs) {
    std::vector<std::string> out;
    std::string d;
    while (receive(d, timeoutMs)) {
        out.push_back(d);
    }
    return out;
}

// Sends from this peer's own bound socket, so the receiver sees this peer's port as the source.
// The result is true only if the whole datagram was accepted for sending.
bool UdpPeer::sendTo(uint32_t port, const std::string &datagram) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&a),
                    sizeof a) == static_cast<ssize_t>(datagram.size());
}

// Moves waiting datagrams across the link, forward first and then backward, and returns how many
// copies were sent. Two copies of one datagram count as 2; dropped and held ones count as 0.
int Link::pump(int timeoutMs) {
    int moved = 0;
    for (Direction d : {kForward, kBackward}) {
        UdpPeer &from = d == kForward ? front_ : back_;
        // The opposite peer does the sending. A receiver that answers the source address of a
        // forward datagram therefore reaches back_, where the backward pass picks the answer up.
        UdpPeer &to = d == kForward ? back_ : front_;
        const uint32_t port = d == kForward ? forwardTo_ : backwardTo_;
        for (const std::string &datagram : from.drain(timeoutMs)) {
            // The rule's result is a number of copies: 0 drops the datagram, 1 passes it, 2
            // duplicates it. A negative result sets it aside until release(), which is how a test
            // makes datagrams arrive late or out of order.
            const int copies = rule(d, datagram);
            if (copies < 0) {
                held_.emplace_back(d, datagram);
                continue;
            }
            for (int i = 0; i < copies; ++i) {
                moved += to.sendTo(port, datagram) ? 1 : 0;
            }
        }
    }
    return moved;
}

// Sends the held datagrams once each, in the order they were held and by the same route as pump().
// The rule is not asked again, so it cannot hold them a second time.
void Link::release() {
    for (const auto &[d, datagram] : held_) {
        (d == kForward ? back_ : front_).sendTo(d == kForward ? forwardTo_ : backwardTo_, datagram);
    }
    held_.clear();
}

// ---- captures ----

bool writeCapture(const std::string &path, const std::vector<std::string> &datagrams,
                  uint32_t fromPort, uint32_t toPort) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // Little-endian header and record fields; big-endian IP and UDP fields.
    auto put32 = [](std::string &out, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
        }
    };
    auto put16be = [](std::string &out, uint32_t v) {
        out.push_back(static_cast<char>(v >> 8 & 0xFF));
        out.push_back(static_cast<char>(v & 0xFF));
    };
    std::string out;
    // Written low byte first, the magic number also tells the reader that the other header fields
    // are little-endian.
    put32(out, 0xA1B2C3D4u);  // microsecond time stamps
    // Two 16-bit fields packed in one word: the bytes come out as 02 00 04 00, major version
    // before minor.
    put32(out, 2 | 4u << 16); // version 2.4
    put32(out, 0);            // time zone
    put32(out, 0);            // accuracy
    put32(out, 65535);        // snapshot length
    put32(out, 101);          // raw IP frames
    uint32_t second = 1;
    for (const std::string &d : datagrams) {
        std::string frame;
        // An IPv4 header without options is 20 bytes and a UDP header 8, so a 100-byte datagram
        // gives a total of 128 and a UDP length of 108. Both fields have 16 bits, so a datagram
        // may hold at most 65507 bytes.
        const uint32_t total = 20 + 8 + static_cast<uint32_t>(d.size());
        // The explicit lengths are needed because these literals contain zero bytes, at which a
        // plain C string would end.
        frame += std::string("\x45\x00", 2);
        put16be(frame, total);
        frame += std::string("\x00\x01\x40\x00\x40\x11\x00\x00", 8);
        frame += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
        // The header checksum is the ones' complement of the sum of the ten 16-bit header words,
        // taken while the checksum field is still zero. For a 100-byte datagram the sum is
        // 0x1C394, which folds to 0xC395 and is stored as 0x3C6A.
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2) {
            sum += static_cast<uint32_t>(static_cast<unsigned char>(frame[i]) << 8 |
                                         static_cast<unsigned char>(frame[i + 1]));
        }
        // Folding the carry can itself carry, so the next line folds once more before inverting.
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = ~((sum & 0xFFFF) + (sum >> 16)) & 0xFFFF;
        frame[10] = static_cast<char>(sum >> 8);
        frame[11] = static_cast<char>(sum & 0xFF);
        put16be(frame, fromPort);
        put16be(frame, toPort);
        put16be(frame, 8 + static_cast<uint32_t>(d.size()));
        put16be(frame, 0); // no checksum
        frame += d;
        // Frames are stamped one second apart, starting at 1, so the capture does not depend on
        // the clock and keeps the order of the input.
        put32(out, second++);
        put32(out, 0);
        // The captured and the original length are equal, because no frame is cut.
        put32(out, static_cast<uint32_t>(frame.size()));
        put32(out, static_cast<uint32_t>(frame.size()));
        out += frame;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose stands on the left so that it runs even after a short write. It also flushes, so its
    // failure can mean that data did not reach the file.
    return std::fclose(f) == 0 && ok;
}

// Returns tshark's text for a capture, or nullopt when tshark is not installed, which lets a
// caller tell a missing tool from an empty answer. The lines argument holds grep -E alternatives
// and goes inside single quotes in a shell command, so it must not contain one itself. When empty,
// the text is not filtered.
std::optional<std::string> analyse(const std::string &path, uint32_t port,
                                   const std::string &lines) {
    if (sh("command -v tshark >/dev/null 2>&1") != 0) {
        return std::nullopt;
    }
    // The refusal below is kept by the filter.
    const std::string only = lines.empty() ? "" : " | grep -E '(" + lines + ")|isn.t valid'";
    // The refusal is looked for in the returned text, so error output has to be part of it.
    TsharkQuery q{.format = "-V", .decodeAsPort = static_cast<uint16_t>(port), .withErrors = true};
    const std::string text = run(tsharkCommand(path, q) + only);
    // Analysers that find RTPS by its header refuse it as a port's protocol.
    if (text.find("\"rtps\" isn't valid") != std::string::npos) {
        q.decodeAsPort = 0;
        return run(tsharkCommand(path, q) + only);
    }
    return text;
}

// ---- decoding ----

namespace {

// Assembles four bytes in either order: 01 02 03 04 gives 0x04030201 when little is set and
// 0x01020304 otherwise. Each byte is widened to unsigned first, so that a shift by 24 does not
// reach the sign bit of an int.
uint32_t word(const unsigned char *p, bool little) {
    return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                     uint32_t{p[3]} << 24)
                  : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                     uint32_t{p[0]} << 24);
}

} // namespace

// Bit 0 is the most significant bit of the first word. With a base of 5, three bits and a first
// word of 0xA0000000, bits 0 and 2 are set and the result is 5 and 7. Only the low half of the
// base is used.
std::vector<uint32_t> AckNack::listed() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < numBits; ++i) {
        if (bits[i / 32] & (0x80000000u >> (i % 32))) {
            out.push_back(base.low + i);
        }
    }
    return out;
}

namespace {

// Walks the submessages after the 20-byte RTPS header and decodes those laid out like an ACKNACK.
// A datagram that is too short or lacks the RTPS magic gives an empty list.
std::vector<AckNack> decodeAcks(const std::string &datagram, bool allKinds) {
    std::vector<AckNack> out;
    const auto *p = reinterpret_cast<const unsigned char *>(datagram.data());
    size_t at = 20;
    if (datagram.size() < at || std::memcmp(p, "RTPS", 4) != 0) {
        return out;
    }
    while (at + 4 <= datagram.size()) {
        const unsigned char id = p[at];
        const unsigned char flags = p[at + 1];
        const bool little = (flags & 1) != 0;
        uint32_t length = little ? (p[at + 2] | p[at + 3] << 8) : (p[at + 3] | p[at + 2] << 8);
        const size_t body = at + 4;
        // A length of zero is taken to mean that the submessage runs to the end of the datagram,
        // so it is the last one visited.
        if (length == 0) {
            length = static_cast<uint32_t>(datagram.size() - body);
        }
        // A submessage that claims more bytes than remain ends the walk, but what was decoded
        // before it is still returned.
        if (body + length > datagram.size()) {
            break;
        }
        const bool wanted = id == 0x06 || (allKinds && (id == 0x17 || id == 0x1A));
        // The smallest body has no bitmap: 8 bytes of entity ids, 8 of base, 4 of bit count and 4
        // of count make 24.
        if (wanted && length >= 24) {
            AckNack a;
            a.id = id;
            a.flags = flags;
            // Entity ids are byte arrays on the wire, so they are read big-endian whatever the
            // submessage's endianness flag says.
            a.readerId = word(p + body, false);
            a.writerId = word(p + body + 4, false);
            a.base.high = static_cast<int32_t>(word(p + body + 8, little));
            a.base.low = word(p + body + 12, little);
            a.numBits = word(p + body + 16, little);
            // Rounds up to whole words: 33 bits need 2 words, and so a body of at least 20 + 8 + 4
            // = 32 bytes. A set of more than 256 bits, or one that does not fit its body, is
            // skipped and the walk goes on.
            const uint32_t words = (a.numBits + 31) / 32;
            if (a.numBits <= 256 && 20 + 4 * words + 4 <= length) {
                for (uint32_t i = 0; i < words; ++i) {
                    a.bits.push_back(word(p + body + 20 + 4 * i, little));
                }
                a.count = word(p + body + 20 + 4 * words, little);
                a.final = (flags & 0x02) != 0;
                out.push_back(a);
            }
        }
        at = body + length;
    }
    return out;
}

} // namespace

std::vector<AckNack> decodeAckNacks(const std::string &datagram) {
    return decodeAcks(datagram, false);
}

std::vector<AckNack> decodeAllAckKinds(const std::string &datagram) {
    return decodeAcks(datagram, true);
}

// Uses the same bit order as AckNack::listed(), but the results are fragment numbers counted from
// base.
std::vector<uint32_t> NackFrag::listed() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < numBits; ++i) {
        if (bits[i / 32] & (0x80000000u >> (i % 32))) {
            out.push_back(base + i);
        }
    }
    return out;
}

namespace {

// Calls f(id, flags, little, body, length) for every submessage.
template <typename F> void forEachSubmessage(const std::string &datagram, F f) {
    // Follows the same framing as decodeAcks: the walk starts after the 20-byte header, zero
    // length means the rest of the datagram, and an overlong submessage stops it. The callback can
    // therefore read length bytes from body without checking the datagram's end.
    const auto *p = reinterpret_cast<const unsigned char *>(datagram.data());
    size_t at = 20;
    if (datagram.size() < at || std::memcmp(p, "RTPS", 4) != 0) {
        return;
    }
    while (at + 4 <= datagram.size()) {
        const unsigned char id = p[at];
        const unsigned char flags = p[at + 1];
        const bool little = (flags & 1) != 0;
        uint32_t length = little ? (p[at + 2] | p[at + 3] << 8) : (p[at + 3] | p[at + 2] << 8);
        const size_t body = at + 4;
        if (length == 0) {
            length = static_cast<uint32_t>(datagram.size() - body);
        }
        if (body + length > datagram.size()) {
            return;
        }
        f(id, flags, little, p + body, length);
        at = body + length;
    }
}

} // namespace

std::vector<NackFrag> decodeNackFrags(const std::string &datagram) {
    std::vector<NackFrag> out;
    forEachSubmessage(datagram, [&](unsigned char id, unsigned char, bool little,
                                    const unsigned char *b, uint32_t length) {
        // Without a bitmap the body has 8 bytes of ids, 8 of sequence number, 4 each of base and
        // bit count, and 4 of count, 28 in all. Returning here leaves only the lambda, so later
        // submessages are still visited.
        if (id != 0x12 || length < 28) {
            return;
        }
        NackFrag n;
        n.readerId = word(b, false);
        n.writerId = word(b + 4, false);
        n.sn.high = static_cast<int32_t>(word(b + 8, little));
        n.sn.low = word(b + 12, little);
        n.base = word(b + 16, little);
        n.numBits = word(b + 20, little);
        const uint32_t words = (n.numBits + 31) / 32;
        if (n.numBits > 256 || 24 + 4 * words + 4 > length) {
            return;
        }
        for (uint32_t i = 0; i < words; ++i) {
            n.bits.push_back(word(b + 24 + 4 * i, little));
        }
        n.count = word(b + 24 + 4 * words, little);
        out.push_back(n);
    });
    return out;
}

// Lists the ids in wire order with repeats, including kinds that the other decoders skip.
std::vector<uint8_t> submessageIds(const std::string &datagram) {
    std::vector<uint8_t> out;
    forEachSubmessage(datagram, [&](unsigned char id, unsigned char, bool, const unsigned char *,
                                    uint32_t) { out.push_back(id); });
    return out;
}

// ---- scripted writer history ----

ScriptedWriterHistory &ScriptedWriterHistory::of(const void *listener) {
    // The callbacks are plain function pointers and cannot capture this, so the object is found
    // through data, which the constructor sets. A copied or moved history would still be reached
    // at its old address.
    return *static_cast<ScriptedWriterHistory *>(
        static_cast<const COMMENDWriterSampleListener *>(listener)->data);
}

// Replaces the pool that samples take inline QoS buffers from. Call it before add(), since add()
// stores the current pool in each sample.
void ScriptedWriterHistory::setInlineQosBufferSize(int size) {
    if (pool_ != nullptr) {
        REDAFastBufferPool_delete(static_cast<REDAFastBufferPool *>(pool_));
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool_ = REDAFastBufferPool_newWithParams(size, 8, nullptr, nullptr, nullptr, nullptr, &property,
                                             "inline QoS", 0);
}

ScriptedWriterHistory::ScriptedWriterHistory(int inlineQosBufferSize) {
    setInlineQosBufferSize(inlineQosBufferSize);
    sample_.data = this;
    activity_.data = this;
    sample_.onDataRequest =
        [](COMMENDWriterSampleListener *l, MIGGeneratorSample **sample, int *found,
           const REDASequenceNumber *, REDASequenceNumber *candidate, const REDASequenceNumber *,
           const REDASequenceNumber *, int, const void *, REDASequenceNumber *requested,
           const void *, int32_t, COMMENDFilterStatus *status, const MOXNtpTime *,
           const MIGRtpsGuid *, REDAWorker *) -> int {
        // Every request is logged before it is answered, so a test can check which numbers were
        // asked for and in what order, found or not.
        ScriptedWriterHistory &h = of(l);
        h.calls.push_back("onDataRequest " + std::to_string(requested->low));
        *found = 0;
        *sample = nullptr;
        if (status != nullptr) {
            status->droppedMask = 0;
            status->invalidMask = 1; // not evaluated
        }
        // A missing sample is not an error: the call succeeds with found at 0 and points candidate
        // at the next number that exists. With samples 1, 2 and 5, asking for 3 gives candidate 5;
        // asking for 7 leaves candidate as it came in.
        auto it = h.samples_.find(requested->low);
        if (it == h.samples_.end()) {
            auto next = h.samples_.upper_bound(requested->low);
            if (next != h.samples_.end()) {
                candidate->low = next->first;
            }
            return 1;
        }
        auto next = std::next(it);
        // After a hit, candidate is the next stored number, or one past this sample if it is the
        // last. With samples 1, 2 and 5, asking for 2 gives 5 and asking for 5 gives 6.
        candidate->low = next != h.samples_.end() ? next->first : it->first + 1;
        Entry &e = it->second;
        auto d = h.directedTo.find(it->first);
        // Set again on each request, so a change to directedTo between two requests takes effect,
        // and a sample without an entry goes back to the zero GUID.
        e.sample.sample.directedReaderGuid = d != h.directedTo.end() ? d->second : MIGRtpsGuid{};
        auto f = h.filterStatus.find(it->first);
        // An entry in filterStatus marks the result as evaluated: 0 sets the dropped bit and any
        // other value clears it. Without an entry the invalid bit set above stays.
        if (status != nullptr && f != h.filterStatus.end()) {
            status->invalidMask = 0;
            status->droppedMask = f->second == 0 ? 1u : 0u;
        }
        *sample = &e.sample.sample;
        *found = 1;
        // loans_ goes down again in onDataLoanFinish and so shows the loans still open, while
        // taken_ keeps the running total.
        ++h.loans_;
        ++h.taken_;
        return 1;
    };
    sample_.onDataLoanFinish = [](COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                  const void *, REDAWorker *) {
        ScriptedWriterHistory &h = of(l);
        --h.loans_;
        h.calls.push_back("onDataLoanFinish");
    };
    // Supplies the bytes of a sample that was added lazily and so has no buffer yet. It returns 0
    // when told to refuse or when the sample is gone, and serialized counts the successes only.
    sample_.onSerializeSample = [](COMMENDWriterSampleListener *l, const void *,
                                   MIGGeneratorSample *sample, int16_t, REDAWorker *) -> int {
        ScriptedWriterHistory &h = of(l);
        if (h.refuseSerialization) {
            return 0;
        }
        auto it = h.samples_.find(sample->sn.low);
        if (it == h.samples_.end()) {
            return 0;
        }
        ++h.serialized;
        // The buffer points into the payload held by the map entry and does not own it. Map
        // entries do not move when others are added, so the pointer holds while the entry and its
        // payload stay unchanged.
        it->second.data.buffer =
            REDABuffer{static_cast<int32_t>(it->second.payload.size()), it->second.payload.data()};
        return 1;
    };
    sample_.onReturnSerializationBuffer = [](COMMENDWriterSampleListener *l, const void *,
                                             MIGGeneratorSample *, int16_t, REDAWorker *) -> int {
        of(l).calls.push_back("onReturnSerializationBuffer");
        return 1;
    };
    activity_.onRemoteReaderActive = [](COMMENDWriterActivityListener *l, const void *,
                                        REDAWorker *) -> int {
        static_cast<ScriptedWriterHistory *>(l->data)->calls.push_back("onRemoteReaderActive");
        return 1;
    };
    activity_.onStateRequest = [](COMMENDWriterActivityListener *, MOXNtpTime *, MOXNtpTime *,
                                  const MOXNtpTime *, const void *, REDAWorker *) -> int {
        return 0; // answer at once
    };
}

ScriptedWriterHistory::~ScriptedWriterHistory() {
    auto *pool = static_cast<REDAFastBufferPool *>(pool_);
    // Inline QoS buffers still attached to samples have to go back before the pool they came from
    // is deleted.
    for (auto &[sn, e] : samples_) {
        if (e.sample.sample.inlineQos.pointer != nullptr && pool != nullptr) {
            REDAFastBufferPool_returnBuffer(pool, e.sample.sample.inlineQos.pointer);
        }
    }
    if (pool != nullptr) {
        REDAFastBufferPool_delete(pool);
    }
}

// Creates the sample, or overwrites the payload of one with the same number. A lazy sample starts
// with a null buffer, which onSerializeSample fills when asked. The payload has to be stored
// before the buffer is set, because the buffer points into the stored copy.
void ScriptedWriterHistory::add(uint32_t sn, const std::string &payload, bool lazy) {
    Entry &e = samples_[sn];
    e.payload = payload;
    MIGGeneratorSample &s = e.sample.sample;
    s.sn = REDASequenceNumber{0, sn};
    s.virtualSn = s.sn;
    s.flags = 0x5; // little-endian data
    s.inlineQosPool = pool_;
    e.data.encapsulationId = 1;
    e.data.buffer = lazy ? REDABuffer{0, nullptr}
                         : REDABuffer{static_cast<int32_t>(e.payload.size()), e.payload.data()};
    s.serializedData = &e.data;
}

// The pointer leads into the stored entry, so changes made through it are seen by later requests.
// It is null for an unknown number.
COMMENDWriterSample *ScriptedWriterHistory::sample(uint32_t sn) {
    auto it = samples_.find(sn);
    return it != samples_.end() ? &it->second.sample : nullptr;
}

// ---- submessages ----

std::vector<Submessage> decodeSubmessages(const std::string &datagram) {
    std::vector<Submessage> out;
    const auto *p = reinterpret_cast<const unsigned char *>(datagram.data());
    if (datagram.size() < 20 || std::memcmp(p, "RTPS", 4) != 0) {
        return out;
    }
    // INFO_DST (0x0e) applies to the submessages after it until the next one. Its prefix is
    // therefore carried along and copied into each result, and INFO_DST itself is not listed.
    // Before the first one the destination is all zeros.
    MIGRtpsGuidPrefix destination{};
    for (size_t at = 20; at + 4 <= datagram.size();) {
        const uint8_t id = p[at];
        const uint8_t flags = p[at + 1];
        const bool little = (flags & 1) != 0;
        uint32_t length = little ? (p[at + 2] | p[at + 3] << 8) : (p[at + 3] | p[at + 2] << 8);
        const size_t body = at + 4;
        if (length == 0) {
            length = static_cast<uint32_t>(datagram.size() - body);
        }
        if (body + length > datagram.size()) {
            break;
        }
        const unsigned char *b = p + body;
        // A sequence number is the signed high word followed by the low word, each in the
        // submessage's byte order.
        auto sn = [&](size_t o) {
            return REDASequenceNumber{static_cast<int32_t>(word(b + o, little)),
                                      word(b + o + 4, little)};
        };
        Submessage m;
        m.id = id;
        m.flags = flags;
        m.destination = destination;
        bool keep = true;
        if (id == 0x0e && length >= 12) {
            destination = {word(b, false), word(b + 4, false), word(b + 8, false)};
            keep = false;
        } else if (id == 0x15 && length >= 20) {
            // The offset counts from the end of its own field, which is 4 bytes into the body. The
            // usual value of 16 leads to 4 + 16 = 20, just past the sequence number.
            const uint32_t toQos = little ? (b[2] | b[3] << 8) : (b[3] | b[2] << 8);
            m.readerId = word(b + 4, false);
            m.writerId = word(b + 8, false);
            m.sn = sn(12);
            size_t q = 4 + toQos;
            if ((flags & 0x2) != 0) {
                // Parameters up to and including the sentinel.
                size_t e = q;
                while (e + 4 <= length) {
                    const uint32_t pid = little ? (b[e] | b[e + 1] << 8) : (b[e + 1] | b[e] << 8);
                    const uint32_t plen =
                        little ? (b[e + 2] | b[e + 3] << 8) : (b[e + 3] | b[e + 2] << 8);
                    e += 4 + plen;
                    if (pid == 1) {
                        break;
                    }
                }
                // A parameter that claims more bytes than the body has pushes e past length. The
                // inline QoS is then left empty and, as q takes the same value, so is the payload.
                m.inlineQos.assign(reinterpret_cast<const char *>(b + q), e > length ? 0 : e - q);
                q = e;
            }
            if (q <= length) {
                m.payload.assign(reinterpret_cast<const char *>(b + q), length - q);
            }
        } else if (id == 0x08 && length >= 28) {
            m.readerId = word(b, false);
            m.writerId = word(b + 4, false);
            m.sn = sn(8);
            m.last = sn(16);
            // For a GAP (0x08), sn is the start of the gap and last is the base of the bitmap, not
            // a final number. Only the first 32 bits of the bitmap are kept, and only if the body
            // reaches them.
            m.numBits = word(b + 24, little);
            m.firstWord = m.numBits > 0 && length >= 32 ? word(b + 28, little) : 0;
        } else if (id == 0x07 && length >= 28) {
            m.readerId = word(b, false);
            m.writerId = word(b + 4, false);
            m.sn = sn(8);
            m.last = sn(16);
            m.count = word(b + 24, little);
        }
        // Kinds without a branch above are kept too, with just their id, flags and destination
        // filled in.
        if (keep) {
            out.push_back(m);
        }
        at = body + length;
    }
    return out;
}

// ---- recording reader ----

RecordingReader &RecordingReader::of(const void *listener) {
    return *static_cast<RecordingReader *>(
        static_cast<const COMMENDReaderSampleListener *>(listener)->data);
}

// Both listeners point back to this object, so it has to stay at one address while they are in
// use. The callbacks record their arguments and answer from public settings that a test can change
// between calls.
RecordingReader::RecordingReader() {
    sample_.data = this;
    activity_.data = this;
    sample_.onNewData = [](COMMENDReaderSampleListener *l, void *,
                           const REDASequenceNumber *firstUnreceived, int *keep,
                           MIGGeneratorSample *sample, int32_t reserved, const MOXNtpTime *,
                           const void *, REDAWorker *) -> int {
        RecordingReader &r = of(l);
        // Recorded before the rejection test, so this list also has entries for refused samples
        // and can be longer than samples.
        r.reservedCounts.push_back(reserved);
        if (r.rejected.count(sample->sn.low) != 0) {
            r.calls.push_back("reject " + std::to_string(sample->sn.low));
            return 0;
        }
        r.accepted.push_back(sample->sn.low);
        Sample s;
        s.sn = sample->sn;
        s.virtualSn = sample->virtualSn;
        // The bytes are copied, so a test can look at them after the callback has returned and the
        // caller has reused its buffer.
        if (sample->receivedData.pointer != nullptr && sample->receivedData.length > 0) {
            s.payload.assign(sample->receivedData.pointer,
                             static_cast<size_t>(sample->receivedData.length));
        }
        if (sample->inlineQos.pointer != nullptr && sample->inlineQos.length > 0) {
            s.inlineQos.assign(sample->inlineQos.pointer,
                               static_cast<size_t>(sample->inlineQos.length));
        }
        if (const auto *stream = static_cast<const MOXCdrStream *>(sample->inlineQosStream)) {
            s.inlineQosLittleEndian = stream->endian == MOX_CDR_LITTLE_ENDIAN ? 1 : 0;
            pavo::ByteReader in = pavo::cdr::reader(stream);
            // Keeps the first four bytes of each parameter as a number and skips the rest: a
            // length of 8 reads 4 and skips 4, while a length of 2 records 0 and skips 2. The loop
            // ends at the sentinel (pid 1) or at a parameter longer than what is left.
            while (in.has(4)) {
                const uint16_t pid = in.readU16();
                const uint16_t length = in.readU16();
                if (pid == 1 || !in.has(length)) {
                    break;
                }
                s.inlineQosRead.emplace_back(pid, length >= 4 ? in.readU32() : 0u);
                in.skip(length >= 4 ? length - 4u : length);
            }
        }
        s.flags = sample->flags;
        s.hasTimestamp = sample->hasSourceTimestamp != 0;
        s.timestamp = sample->sourceTimestamp;
        s.reassembled = sample->reassembled;
        s.batchSampleCount = sample->batchSampleCount;
        s.reserved = reserved;
        if (firstUnreceived != nullptr) {
            s.firstUnreceived = *firstUnreceived;
        }
        r.samples.push_back(s);
        if (keep != nullptr) {
            *keep = r.keepReservation;
        }
        return 1;
    };
    sample_.onCommitData = [](COMMENDReaderSampleListener *l, const void *, int32_t reserved,
                              const MOXNtpTime *, const void *, REDAWorker *) {
        of(l).calls.push_back("onCommitData");
        of(l).commitReserved.push_back(reserved);
    };
    sample_.onLostData = [](COMMENDReaderSampleListener *l, const void *, int32_t reserved,
                            const MOXNtpTime *, uint32_t lost, const void *, REDAWorker *) {
        // The lost count goes into the call log as text, while the reserved count goes into a list
        // of its own in the same order.
        of(l).calls.push_back("onLostData " + std::to_string(lost));
        of(l).lostReserved.push_back(reserved);
    };
    sample_.onGetAppAck = [](COMMENDReaderSampleListener *l, const void *, MIGRtpsAppAck *ack,
                             REDAWorker *) -> int {
        RecordingReader &r = of(l);
        // The request is counted whether or not a fill function is set, and appAckResult is
        // returned in both cases, so a test can also have a filled acknowledgment reported as
        // failed.
        ++r.appAckRequests;
        if (r.fillAppAck) {
            r.fillAppAck(ack);
        }
        return r.appAckResult;
    };
    sample_.onAppAckConf = [](COMMENDReaderSampleListener *l, const void *,
                              const MIGRtpsAppAck *confirmation, const MOXNtpTime *,
                              REDAWorker *) -> int {
        of(l).appAckConfs.push_back(confirmation->virtualWriterCount);
        return of(l).appAckConfResult;
    };
    sample_.onHbVirtual = [](COMMENDReaderSampleListener *l, const MIGRtpsWriterInfoList *,
                             const MOXNtpTime *, const void *,
                             REDAWorker *) { ++of(l).hbVirtualCalls; };
    sample_.onGetFreeCount = [](COMMENDReaderSampleListener *l, const void *,
                                REDAWorker *) -> int32_t { return of(l).freeCount; };
    activity_.onRemoteWriterActive = [](COMMENDReaderActivityListener *l, const void *,
                                        REDAWorker *) {
        ++static_cast<RecordingReader *>(l->data)->activeCalls;
    };
    activity_.onStateRequest = [](COMMENDReaderActivityListener *l, MOXNtpTime *fire,
                                  MOXNtpTime *snooze, const MOXNtpTime *now, const void *,
                                  REDAWorker *) -> int {
        const RecordingReader &r = *static_cast<RecordingReader *>(l->data);
        // Returning 0 asks for the answer at once, as in the scripted writer. With delayAnswers
        // set, the answer is due at now plus answerDelay, with no snooze.
        if (!r.delayAnswers) {
            return 0;
        }
        *fire = MOXNtpTime_sumI(*now, r.answerDelay);
        *snooze = MOXNtpTime{0, 0};
        return 1;
    };
    activity_.onFirstHeartbeat = [](COMMENDReaderActivityListener *l, const void *,
                                    const REDASequenceNumber *last, REDAWorker *) -> int {
        static_cast<RecordingReader *>(l->data)->firstHeartbeats.push_back(*last);
        return 1;
    };
}

} // namespace pavo::test
