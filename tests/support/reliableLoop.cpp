#include "support/reliableLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsAppAck.h"
#include "reda/reda_buffer.h"
#include "reda/reda_cursor.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

namespace pavo::test {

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
        REDADatabase_cleanup(env_.database(), nullptr, w);
        MOXNetioConfigurator_delete(configurator_, w);
    }
    if (udp_ != nullptr) {
        udp_->delete_cEA(udp_, nullptr);
    }
}

int ReliableParticipant::fireEvents() {
    return COMMENDPassiveFacade_fireEvent(facade_, env_.worker());
}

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
    ASSERT_NE(context, nullptr);
    MIGInterpreter_parse(interpreter, context, &message, worker);
}

int ReliableParticipant::records(const char *table) {
    REDAWorker *w = env_.worker();
    REDAWeakReference t = REDA_WEAK_REFERENCE_INVALID;
    REDACursor cursor{};
    if (!REDADatabase_findTable(env_.database(), &t, table, w) ||
        !REDADatabase_bindCursor(env_.database(), &cursor, &t, w)) {
        return -1;
    }
    int n = -1;
    if (REDACursor_startFnc(&cursor, nullptr)) {
        n = REDACursor_getTableRecordCountFnc(&cursor);
        REDACursor_finish(&cursor);
    }
    REDACursor_unbind(&cursor, w);
    return n;
}

// ---- loopback peers and links ----

UdpPeer::UdpPeer() {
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

UdpPeer::~UdpPeer() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

bool UdpPeer::receive(std::string &datagram, int timeoutMs) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0) {
        return false;
    }
    datagram.assign(buffer, static_cast<size_t>(n));
    return true;
}

std::vector<std::string> UdpPeer::drain(int timeoutMs) {
    std::vector<std::string> out;
    std::string d;
    while (receive(d, timeoutMs)) {
        out.push_back(d);
    }
    return out;
}

bool UdpPeer::sendTo(uint32_t port, const std::string &datagram) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&a),
                    sizeof a) == static_cast<ssize_t>(datagram.size());
}

int Link::pump(int timeoutMs) {
    int moved = 0;
    for (Direction d : {kForward, kBackward}) {
        UdpPeer &from = d == kForward ? front_ : back_;
        UdpPeer &to = d == kForward ? back_ : front_;
        const uint32_t port = d == kForward ? forwardTo_ : backwardTo_;
        for (const std::string &datagram : from.drain(timeoutMs)) {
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

void Link::release() {
    for (const auto &[d, datagram] : held_) {
        (d == kForward ? back_ : front_).sendTo(d == kForward ? forwardTo_ : backwardTo_, datagram);
    }
    held_.clear();
}

// ---- decoding ----

namespace {

uint32_t word(const unsigned char *p, bool little) {
    return little ? (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                     uint32_t{p[3]} << 24)
                  : (uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                     uint32_t{p[0]} << 24);
}

} // namespace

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
        if (length == 0) {
            length = static_cast<uint32_t>(datagram.size() - body);
        }
        if (body + length > datagram.size()) {
            break;
        }
        const bool wanted = id == 0x06 || (allKinds && (id == 0x17 || id == 0x1A));
        if (wanted && length >= 24) {
            AckNack a;
            a.id = id;
            a.flags = flags;
            a.readerId = word(p + body, false);
            a.writerId = word(p + body + 4, false);
            a.base.high = static_cast<int32_t>(word(p + body + 8, little));
            a.base.low = word(p + body + 12, little);
            a.numBits = word(p + body + 16, little);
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

std::vector<uint8_t> submessageIds(const std::string &datagram) {
    std::vector<uint8_t> out;
    forEachSubmessage(datagram, [&](unsigned char id, unsigned char, bool, const unsigned char *,
                                    uint32_t) { out.push_back(id); });
    return out;
}

// ---- scripted writer history ----

ScriptedWriterHistory &ScriptedWriterHistory::of(const void *listener) {
    return *static_cast<ScriptedWriterHistory *>(
        static_cast<const COMMENDWriterSampleListener *>(listener)->data);
}

ScriptedWriterHistory::ScriptedWriterHistory() {
    sample_.data = this;
    activity_.data = this;
    sample_.onDataRequest = [](COMMENDWriterSampleListener *l, MIGGeneratorSample **sample,
                               int *found, const REDASequenceNumber *, REDASequenceNumber *,
                               const REDASequenceNumber *, const REDASequenceNumber *, int,
                               const void *, REDASequenceNumber *requested, const void *, int32_t,
                               COMMENDFilterStatus *, const MOXNtpTime *, const MIGRtpsGuid *,
                               REDAWorker *) -> int {
        ScriptedWriterHistory &h = of(l);
        h.calls.push_back("onDataRequest " + std::to_string(requested->low));
        *found = 0;
        *sample = nullptr;
        auto it = h.samples_.find(requested->low);
        if (it == h.samples_.end()) {
            return 1;
        }
        *sample = &it->second.sample;
        *found = 1;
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

void ScriptedWriterHistory::add(uint32_t sn, const std::string &payload) {
    Entry &e = samples_[sn];
    e.payload = payload;
    e.sample.sn = REDASequenceNumber{0, sn};
    e.sample.flags = 0x4;
    e.data.encapsulationId = 1;
    e.data.buffer = REDABuffer{static_cast<int32_t>(e.payload.size()), e.payload.data()};
    e.sample.serializedData = &e.data;
}

// ---- recording reader ----

RecordingReader &RecordingReader::of(const void *listener) {
    return *static_cast<RecordingReader *>(
        static_cast<const COMMENDReaderSampleListener *>(listener)->data);
}

RecordingReader::RecordingReader() {
    sample_.data = this;
    activity_.data = this;
    sample_.onNewData = [](COMMENDReaderSampleListener *l, void *,
                           const REDASequenceNumber *firstUnreceived, int *keep,
                           MIGGeneratorSample *sample, int32_t reserved, const MOXNtpTime *,
                           const void *, REDAWorker *) -> int {
        RecordingReader &r = of(l);
        r.reservedCounts.push_back(reserved);
        if (r.rejected.count(sample->sn.low) != 0) {
            r.calls.push_back("reject " + std::to_string(sample->sn.low));
            return 0;
        }
        r.accepted.push_back(sample->sn.low);
        Sample s;
        s.sn = sample->sn;
        s.virtualSn = sample->virtualSn;
        if (sample->receivedData.pointer != nullptr && sample->receivedData.length > 0) {
            s.payload.assign(sample->receivedData.pointer,
                             static_cast<size_t>(sample->receivedData.length));
        }
        if (sample->inlineQos.pointer != nullptr && sample->inlineQos.length > 0) {
            s.inlineQos.assign(sample->inlineQos.pointer,
                               static_cast<size_t>(sample->inlineQos.length));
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
        of(l).calls.push_back("onLostData " + std::to_string(lost));
        of(l).lostReserved.push_back(reserved);
    };
    sample_.onGetAppAck = [](COMMENDReaderSampleListener *l, const void *, MIGRtpsAppAck *ack,
                             REDAWorker *) -> int {
        RecordingReader &r = of(l);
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
