// The reliable reader service over datagrams from one matched remote
// writer. The input is a list of records {kind, flags, length (16-bit
// little-endian), bytes}. Each record adds a submessage to the current
// datagram: HEARTBEAT, HEARTBEAT_BATCH, HEARTBEAT_SESSION, GAP,
// HEARTBEAT_VIRTUAL, DATA, DATA_SESSION, DATA_BATCH, DATA_FRAG,
// DATA_FRAG_SESSION, HEARTBEAT_FRAG or APP_ACK_CONF (kind bits 0-5). The
// record's bytes are the choices of a well-formed body (rtpsRecords.h); with
// kind bit 6 set they are the body after the entity ids as they come (for
// the data kinds the extra flags and octetsToInlineQos first). A kind with
// bit 7 set sends the datagram (a valid header and INFO_DST first) through
// the participant's interpreter, and kind 0x7F moves the mock clock by
// flags x 10 ms and fires the due events, so that the delayed answers and
// the periodic ACKNACK run too. Kind 0x7E (0xFE also sends) adds a burst of
// 1 + (flags & 0x3F) DATA_FRAGs of consecutive numbers, one fragment each
// (see addFragmentBurst), so that the reader holds many incomplete samples
// when a HEARTBEAT comes. Kind 0x7D (0xFD also sends) adds what may come
// between a writer's submessages in one message (see addBetween): INFO_TS,
// INFO_SRC and INFO_DST away and back, a submessage of any id as it comes,
// submessages of a second writer of the reader, to any reader and to a second
// reader of the writer, one to a listener that removes (and matches again) a
// writer inside the walk, or the message cut short and sent. Each input
// starts with new remote writers; no area stays entered after a message.
//
// The reader behind the listeners checks that every sample is handed on
// once and never below the window's lead, and that the lead only moves
// forward, with one exception: the first batch submessage of a writer
// starts its window afresh, so what the writer numbered before may be
// handed on once more (the reader queue drops the repeat). Numbers a
// HEARTBEAT gives up count lost only when they never came: the lost count
// never exceeds the numbers the lead moved past, less those handed on. The reader's
// ACKNACKs go to a loopback port, so the target runs in an isolated network
// namespace (scripts/fuzz-smoke).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "clock/clock_clock.h"
#include "commend/commend_listener.h"
#include "commend/commend_passiveFacade.h"
#include "commend/commend_srReaderService.h"
#include "log/log_mask.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "netio/netio_configurator.h"
#include "plainSchedule.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "rtpsRecords.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

namespace {

constexpr uint32_t kReader = 0x00000107;
constexpr uint32_t kWriter = 0x00000102;
constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};
constexpr uint32_t kLocal[3] = {0x0A0B0C01, 2, 3};
constexpr uint8_t kTick = 0x7F;
constexpr uint8_t kFragmentBurst = 0x7E;
constexpr uint8_t kBetween = 0x7D;
constexpr uint32_t kOtherWriter = 0x00000202; // a second remote writer of kReader
constexpr uint32_t kOtherReader = 0x00000207; // a second reader of kWriter
constexpr uint32_t kChanger = 0x00000302;     // the listener that changes matches
constexpr uint32_t kOtherPrefix[3] = {0x11121314, 0x15161718, 0x191A1B1C};

void check(bool ok) {
    if (!ok) {
        abort();
    }
}

int64_t toInt64(const REDASequenceNumber &sn) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32 |
                                sn.low);
}
int64_t leadOf(const void *window) {
    return toInt64(*COMMENDBitmap_getLead(static_cast<const COMMENDBitmap *>(window)));
}

// A batch submessage went in during the input.
bool g_batchSent = false;
unsigned g_stateRequests = 0;

// What one remote writer's reader queue saw during one input.
struct Reader {
    std::set<int64_t> delivered;
    int64_t lead = 0;
    int restarts = 0;
    int64_t windowLead = 0; // the window's lead at the last callback

    // The one restart of the window a batch submessage may cause: then
    // what the writer numbered before is forgotten.
    void restart() {
        check(g_batchSent && ++restarts <= 1);
        delivered.clear();
    }
    // The window's lead never goes back, but at that restart.
    void lead_(const void *window) {
        const int64_t now = leadOf(window);
        if (now < lead) {
            restart();
        }
        lead = now;
        windowLead = now;
    }
    // Numbers given up count lost only when they never came: never more
    // than the numbers the lead moved past since the last callback, less
    // those handed on and kept (a batch writer's counts are virtual ones).
    void lostAt(const void *window, uint32_t count) const {
        const int64_t now = leadOf(window);
        if (g_batchSent || now <= windowLead) {
            return;
        }
        int64_t bound = now - windowLead;
        for (auto it = delivered.lower_bound(windowLead); it != delivered.end() && *it < now;
             ++it) {
            --bound;
        }
        check(int64_t{count} <= bound);
    }
    // A number handed on before comes again only after the restart.
    void handOn(int64_t sn) {
        if (!delivered.insert(sn).second) {
            restart();
            delivered.insert(sn);
        }
    }
};
// One per window (each remote writer of each reader has its own); a writer
// matched again inside the walk starts afresh.
std::map<const void *, Reader> g_readers;
volatile uint32_t g_sink = 0;
Reader &readerOf(const void *window) {
    return g_readers[window];
}

// A change the changer left for the next sample handed on (onChange's
// action with bit 3), made inside the reader's own call.
int g_changeInside = -1;
void changeMatch(uint8_t action, REDAWorker *worker);

int onNewData(COMMENDReaderSampleListener *, void *window,
              const REDASequenceNumber *firstUnreceived, int *keep, MIGGeneratorSample *sample,
              int32_t reserved, const MOXNtpTime *, const void *, REDAWorker *worker) {
    if (g_changeInside >= 0) {
        const auto action = static_cast<uint8_t>(g_changeInside);
        g_changeInside = -1;
        changeMatch(action, worker);
    }
    Reader &reader = readerOf(window);
    reader.lead_(window);
    const int64_t sn = toInt64(sample->sn);
    check(sn >= reader.lead);
    reader.handOn(sn);
    uint32_t sum = static_cast<uint32_t>(reserved);
    for (int32_t i = 0; i < sample->receivedData.length; ++i) {
        sum += static_cast<unsigned char>(sample->receivedData.pointer[i]);
    }
    for (int32_t i = 0; i < sample->inlineQos.length; ++i) {
        sum += static_cast<unsigned char>(sample->inlineQos.pointer[i]);
    }
    g_sink = g_sink + sum;
    *keep = static_cast<int>(sn % 5 == 0);
    // Every seventh is rejected: its bit is cleared and it may come again.
    if (sn % 7 == 3) {
        reader.delivered.erase(sn);
        return 0;
    }
    // An accepted sample moves the window to the first number still missing
    // (one above what a reassembled sample reports), so a later restart of
    // the window shows as a lead that went back.
    const int64_t next = toInt64(*firstUnreceived) + (sample->reassembled != 0 ? 1 : 0);
    if ((firstUnreceived->high != 0 || firstUnreceived->low != 0) && next > reader.lead) {
        reader.lead = next;
    }
    return 1;
}
void onLost(COMMENDReaderSampleListener *, const void *window, int32_t, const MOXNtpTime *,
            uint32_t count, const void *, REDAWorker *) {
    Reader &reader = readerOf(window);
    reader.lostAt(window, count);
    reader.lead_(window);
    g_sink = g_sink + count;
}
void onCommit(COMMENDReaderSampleListener *, const void *window, int32_t, const MOXNtpTime *,
              const void *, REDAWorker *) {
    readerOf(window).lead_(window);
}
int32_t onFreeCount(COMMENDReaderSampleListener *, const void *, REDAWorker *) {
    return 8;
}
int onGetAppAck(COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *, REDAWorker *) {
    return 1; // empty
}
int onAppAckConf(COMMENDReaderSampleListener *, const void *, const MIGRtpsAppAck *conf,
                 const MOXNtpTime *, REDAWorker *) {
    g_sink = g_sink + static_cast<uint32_t>(conf->virtualWriterCount);
    return 1;
}
void onHbVirtual(COMMENDReaderSampleListener *, const MIGRtpsWriterInfoList *, const MOXNtpTime *,
                 const void *, REDAWorker *) {}
void onActive(COMMENDReaderActivityListener *, const void *, REDAWorker *) {}
// Every other HEARTBEAT answer waits for the ack-once event.
int onStateRequest(COMMENDReaderActivityListener *, MOXNtpTime *fire, MOXNtpTime *snooze,
                   const MOXNtpTime *now, const void *, REDAWorker *) {
    if (++g_stateRequests % 2 == 0) {
        return 0;
    }
    *fire = MOXNtpTime{now->sec, now->frac};
    fire->frac += 0x10000000u;
    if (fire->frac < now->frac) {
        ++fire->sec;
    }
    *snooze = MOXNtpTime{0, 0};
    return 1;
}
int onFirstHeartbeat(COMMENDReaderActivityListener *, const void *, const REDASequenceNumber *,
                     REDAWorker *) {
    return 1;
}

struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    REDADatabase *database = nullptr;
    MOXMockClock *clock = nullptr;
    MOXNetioConfigurator *configurator = nullptr;
    MOXNetioConfiguratorStoppedListener stopped{};
    COMMENDPassiveFacade *facade = nullptr;
    COMMENDReaderService *service = nullptr;
    COMMENDReaderSampleListener sample{};
    COMMENDReaderActivityListener activity{};
    COMMENDSrReaderServiceRemoteWriterProperty writer{};
    MIGInterpreterListener changer{};
};
World *g_world = nullptr;

// The matches of one input: both writers of kReader, kWriter of kOtherReader.
struct Match {
    uint32_t reader;
    uint32_t writer;
};
constexpr Match kMatches[] = {{kReader, kWriter}, {kReader, kOtherWriter}, {kOtherReader, kWriter}};

bool matchWriter(World *w, const Match &m) {
    const MIGRtpsGuid guid{kPrefix[0], kPrefix[1], kPrefix[2], m.writer};
    const unsigned char cookie[32] = {1};
    return w->service->assertRemoteWriter(w->service, m.reader, &guid, cookie, cookie, &w->writer,
                                          w->worker) != 0;
}
int unmatchWriter(World *w, const Match &m, REDAWorker *worker) {
    const MIGRtpsGuid guid{kPrefix[0], kPrefix[1], kPrefix[2], m.writer};
    return w->service->removeRemoteWriter(w->service, m.reader, &guid, worker);
}

// Removes the match action's bits 0-1 pick, and matches it again with bit 2.
void changeMatch(uint8_t action, REDAWorker *worker) {
    if ((action & 3) == 3) {
        return;
    }
    const Match &m = kMatches[action & 3];
    (void)unmatchWriter(g_world, m, worker);
    if ((action & 4) != 0) {
        (void)matchWriter(g_world, m);
        g_readers.clear(); // what the new record hands on starts afresh
    }
}

// A listener called inside the walk, between the reader's submessages: the
// first octet after its submessage's entity ids is the action, for
// changeMatch now or, with bit 3, inside the next sample's onNewData.
int onChange(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *, const void *,
             int32_t, REDAWorker *worker) {
    if (cx->remaining < 1) {
        return 1;
    }
    const auto action = static_cast<uint8_t>(cx->body[0]);
    if ((action & 8) != 0) {
        g_changeInside = action & 7;
    } else {
        changeMatch(action, worker);
    }
    return 1;
}

REDAExclusiveArea *area(World *w, int level, const char *name) {
    REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(w->factory, level, name);
    check(a != nullptr);
    return a;
}

World *makeWorld() {
    auto *w = new World();
    COMMENDLog_setBitmaps(0, 0);
    MIGLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    w->factory = REDAWorkerFactory_new(256);
    w->worker = REDAWorkerFactory_createWorker(w->factory, "fuzz");
    w->database = REDADatabase_new(w->factory, area(w, 100, "db"), nullptr, w->worker);
    const MOXMockClockProperty clock{1, MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM};
    w->clock = MOXMockClock_new(&clock);
    const MOXNtpTime start{1000, 0};
    check(w->database != nullptr && w->clock != nullptr && MOXMockClock_setTime(w->clock, &start));
    w->stopped.onStopped = [](MOXNetioConfigurator *, void *, REDAWorker *) {};
    w->configurator = MOXNetioConfigurator_new(nullptr, w->database, area(w, 40, "configurator"),
                                               &w->stopped, w->worker);
    PAVO_Transport_UDP_Property udp = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    udp.disable_interface_tracking = 1;
    udp.send_ping = 0;
    PAVO_Transport_Plugin *plugin = PAVO_Transport_UDPv4_newI(&udp, nullptr, nullptr, nullptr);
    MOXNetioAliasList aliases{};
    strcpy(aliases.value, "udpv4");
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    const PAVO_Transport_Address_t network{};
    check(w->configurator != nullptr && plugin != nullptr &&
          MOXNetioConfigurator_installTransportPlugin(w->configurator, &handle, plugin, &aliases,
                                                      &network, w->worker) &&
          MOXNetioConfigurator_addDestinationRoute(w->configurator, 0, nullptr, &handle, nullptr,
                                                   w->worker));
    COMMENDActiveFacadeProperty property;
    COMMENDActiveFacadeProperty_setDefault(&property);
    memcpy(property.guidPrefix, kLocal, sizeof kLocal);
    w->facade =
        COMMENDPassiveFacade_new(w->factory, w->database, area(w, 36, "participant"),
                                 &w->clock->parent, nullptr, &property, w->configurator, w->worker);
    check(w->facade != nullptr);
    w->service = COMMENDSrReaderService_new(w->database, &w->facade->parent, nullptr,
                                            area(w, 30, "pubsub"), w->worker);
    check(w->service != nullptr);

    w->sample.onNewData = onNewData;
    w->sample.onLostData = onLost;
    w->sample.onCommitData = onCommit;
    w->sample.onGetFreeCount = onFreeCount;
    w->sample.onGetAppAck = onGetAppAck;
    w->sample.onAppAckConf = onAppAckConf;
    w->sample.onHbVirtual = onHbVirtual;
    w->activity.onRemoteWriterActive = onActive;
    w->activity.onStateRequest = onStateRequest;
    w->activity.onFirstHeartbeat = onFirstHeartbeat;
    COMMENDSrReaderServiceReliableReaderProperty reader;
    COMMENDSrReaderServiceReliableReaderProperty_setDefault(&reader);
    reader.parent.fragmentsAccepted = 1;
    // initial, max, per table, fragments per sample, sample size, params, dynamic
    // (room for the many incomplete samples of a fragment burst, and for a
    // burst to fill the table)
    const int32_t settings[7] = {1, 40, 32, 300, 65536, 64, 0};
    memcpy(reader.parent.fragmentedSampleSettings, settings, sizeof settings);
    reader.parent.builtinSampleSizeMax = 4096;
    reader.receiveWindowSize = 64;
    reader.roundTripTime = MOXNtpTime{0, 0x20000000u};
    reader.ackPeriod = MOXNtpTime{0, 0x40000000u};
    reader.appAckEnabled = 1;
    reader.appAckFlushPeriod = MOXNtpTime{0, 0x40000000u};
    REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
    check(w->service->createReader(w->service, &out, kReader, nullptr, &w->sample, &w->activity,
                                   nullptr, &reader, area(w, 34, "reader"), w->worker) != 0);
    // Another reader in an area of its own, at the same level.
    check(w->service->createReader(w->service, &out, kOtherReader, nullptr, &w->sample,
                                   &w->activity, nullptr, &reader, area(w, 34, "other reader"),
                                   w->worker) != 0);
    w->changer.onSubmessage = onChange;
    const MIGInterpreterListenerKey changer{kPrefix[0], kPrefix[1], kPrefix[2], kChanger, kReader};
    const unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    check(MIGInterpreter_assertListener(w->facade->parent.interpreter, &changer, &w->changer,
                                        parameter, w->worker) != 0);
    COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&w->writer);
    w->writer.setBitLimitA = 0;
    w->writer.setBitLimitB = 256;
    w->writer.unicastLocatorCount = 1;
    MOXNetioLocator_initialize(&w->writer.unicastLocators[0]);
    w->writer.unicastLocators[0].kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    w->writer.unicastLocators[0].address.network_ordered_value[12] = 127;
    w->writer.unicastLocators[0].address.network_ordered_value[15] = 1;
    w->writer.unicastLocators[0].port = 7999;
    return w;
}

// New remote writers for each input; what the last ones left (their events,
// their removed records) goes first, so that inputs do not pile up.
void rematch(World *w) {
    for (const Match &m : kMatches) {
        (void)unmatchWriter(w, m, w->worker);
    }
    check(MOXMockClock_advanceSeconds(w->clock, 60) != 0);
    (void)COMMENDPassiveFacade_fireEvent(w->facade, w->worker);
    check(REDADatabase_cleanup(w->database, nullptr, w->worker) != 0);
    for (const Match &m : kMatches) {
        check(matchWriter(w, m));
    }
    g_readers.clear();
    g_changeInside = -1;
    g_batchSent = false;
    g_stateRequests = 0;
}

const auto &kIds = pavo::fuzz::kWriterSideIds;

std::vector<char> header() {
    return pavo::fuzz::messageHeader(kPrefix, kLocal);
}

// A fragment burst's bytes: the first number (below 41, or a raw 64-bit one
// after the escape byte, so that the burst may wrap), the fragment size, the
// fragment count (2 to 25, or a raw one after the escape: zero or huge), what
// the sample size lacks of count x size (or a raw size after the escape),
// and the first fragment and the step between the samples' fragments. Sample
// i gets one fragment, all from one record, so most are left incomplete.
// Returns the submessages added.
uint64_t addFragmentBurst(std::vector<char> &message, uint8_t flags, const uint8_t *data,
                          size_t length) {
    static const uint16_t kSizes[] = {8, 16, 64, 100, 256, 1024};
    pavo::fuzz::Choices c(data, length);
    const uint8_t b = c.byte();
    uint64_t first = 1 + b % 40;
    if (b == pavo::fuzz::kEscape) {
        const uint64_t high = c.u32();
        first = high << 32 | c.u32();
    }
    const uint16_t size = kSizes[c.byte() % 6];
    uint32_t count = 2 + c.byte() % 24;
    if (c.byte() == pavo::fuzz::kEscape) {
        count = c.u32();
    }
    uint32_t sampleSize = size * count - c.byte() % size;
    if (c.byte() == pavo::fuzz::kEscape) {
        sampleSize = c.u32();
    }
    const uint32_t start = c.byte();
    const uint32_t step = c.byte();
    const uint32_t samples = 1 + (flags & 0x3F);
    uint64_t added = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        pavo::fuzz::Body body(true);
        const uint32_t fragment = count == 0 ? 1 + start : 1 + (start + i * step) % count;
        body.u16(0).u16(28).u32be(kReader).u32be(kWriter);
        body.sn(static_cast<int64_t>(first + i));
        body.u32(fragment).u16(1).u16(size).u32(sampleSize);
        for (uint16_t k = 0; k < size; ++k) {
            body.u8(static_cast<uint8_t>(i + k));
        }
        if (message.size() + 4 + body.size() > 0xFFFF) {
            break;
        }
        pavo::fuzz::appendSubmessage(message, MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E, body.bytes());
        ++added;
    }
    return added;
}

void deliver(World *w, const std::vector<char> &message, uint64_t built) {
    // An exact-size copy: a read past the end is caught.
    char *copy = static_cast<char *>(malloc(message.size()));
    memcpy(copy, message.data(), message.size());
    MIGInterpreterReceivedMessage received;
    memset(&received, 0, sizeof received);
    received.buffer = REDABuffer{static_cast<int32_t>(message.size()), copy};
    received.loan = -1;
    received.captureContext.transport_classid = -1;
    MIGInterpreter *interpreter = w->facade->parent.interpreter;
    MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter, 1, w->worker);
    check(cx != nullptr);
    pavo::fuzz::Reach::get().before(interpreter);
    MIGInterpreter_parse(interpreter, cx, &received, w->worker);
    pavo::fuzz::Reach::get().after(interpreter, built);
    free(copy);
    // Nothing a listener kept for the message outlives it.
    check(w->worker->currentArea == nullptr);
}

// What addBetween does: the record's flags & 0x0F. The record's first octet
// (bytes[0]) is the variant's choice; the submessage's flags are the second
// (bytes[1]) for the submessages as they come and those of the writers, E
// from flags bit 4 for the others.
enum Between : uint8_t {
    kInfoTs,          // a timestamp (flags bit 6: invalidated)
    kSourceAway,      // INFO_SRC of another participant: what follows is its
    kSourceBack,      // INFO_SRC of the writer's participant again
    kDestinationAway, // INFO_DST of another participant: what follows is not ours
    kDestinationBack, // INFO_DST of ours (bytes[0] odd: all zero, anyone's)
    kAnyId,           // bytes[0] is the id, what follows bytes[1] the body
    kPad,
    kOtherWriterSub, // a submessage (bytes[0] picks its kind) of kOtherWriter to kReader
    kAnyReaderSub,   // of kWriter to reader 0 (both readers)
    kOtherReaderSub, // of kWriter to kOtherReader
    kChange,         // to the changer (onChange): bytes[0] is its action
    kCutShort,       // the message less 1 + bytes[0] % 32 octets, sent
};

void appendPrefix(pavo::fuzz::Body &b, const uint32_t (&prefix)[3]) {
    for (uint32_t word : prefix) {
        b.u32be(word);
    }
}

// Adds what kind 0x7D asks for to message; returns the endpoint submessages
// added. A message cut short is sent at once (message is then empty).
uint64_t addBetween(World *w, std::vector<char> &message, size_t empty, uint8_t flags,
                    const uint8_t *data, size_t length) {
    const uint8_t choice = length > 0 ? data[0] : 0;
    const uint8_t given = length > 1 ? data[1] : MIG_RTPS_FLAG_E;
    const uint8_t *rest = data + (length > 2 ? 2 : length);
    const size_t restLength = length > 2 ? length - 2 : 0;
    const bool little = (flags & 0x10) != 0;
    pavo::fuzz::Body b(little);
    uint8_t id = 0;
    uint8_t subFlags = little ? MIG_RTPS_FLAG_E : 0;
    std::vector<char> body;
    uint64_t endpoint = 0;
    static constexpr uint32_t kZero[3] = {0, 0, 0};
    const auto writerSide = [&](uint32_t reader, uint32_t writer) {
        id = kIds[choice % sizeof kIds];
        subFlags = given;
        pavo::fuzz::Choices choices(rest, restLength);
        body = pavo::fuzz::SubmessageBuilder(choices, (given & MIG_RTPS_FLAG_E) != 0, given, reader,
                                             writer)
                   .build(id);
        endpoint = 1;
    };
    const uint8_t variant = (flags & 0x0F) % (kCutShort + 1);
    switch (variant) {
    case kInfoTs:
        id = MIG_RTPS_INFO_TS;
        if ((flags & 0x40) != 0) {
            subFlags |= 0x02;
        } else {
            b.u32(1000 + choice).u32(0);
        }
        break;
    case kSourceAway:
    case kSourceBack:
        id = MIG_RTPS_INFO_SRC;
        b.u32(0).u8(2).u8(5).u8(1).u8(1);
        appendPrefix(b, variant == kSourceAway ? kOtherPrefix : kPrefix);
        break;
    case kDestinationAway:
        id = MIG_RTPS_INFO_DST;
        appendPrefix(b, kOtherPrefix);
        break;
    case kDestinationBack:
        id = MIG_RTPS_INFO_DST;
        appendPrefix(b, (choice & 1) != 0 ? kZero : kLocal);
        break;
    case kAnyId:
        id = choice;
        subFlags = given;
        b.raw(rest, restLength);
        endpoint = pavo::fuzz::isEndpointId(id) ? 1 : 0;
        break;
    case kPad:
        id = MIG_RTPS_PAD;
        break;
    case kOtherWriterSub:
        writerSide(kReader, kOtherWriter);
        break;
    case kAnyReaderSub:
        writerSide(0, kWriter);
        break;
    case kOtherReaderSub:
        writerSide(kOtherReader, kWriter);
        break;
    case kChange:
        id = MIG_RTPS_HEARTBEAT;
        // A HEARTBEAT's length, so that the walk hands it on.
        b.u32be(kReader).u32be(kChanger).u8(choice).u8(0).u16(0).u32(0).u32(0).u32(0).u32(0);
        endpoint = 1;
        break;
    case kCutShort: {
        const size_t cut = 1 + choice % 32;
        message.resize(message.size() > empty + cut ? message.size() - cut : empty);
        if (message.size() > empty) {
            deliver(w, message, 0);
        }
        message.resize(empty);
        return 0;
    }
    default:
        break;
    }
    if (body.empty()) {
        body = std::move(b.bytes());
    }
    if (body.size() > 0xFFFF || message.size() + 4 + body.size() > 0xFFFF) {
        return 0;
    }
    g_batchSent = g_batchSent || id == MIG_RTPS_DATA_BATCH || id == MIG_RTPS_HEARTBEAT_BATCH;
    pavo::fuzz::appendSubmessage(message, id, subFlags, body);
    return endpoint;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = makeWorld();
    g_world = world;
    rematch(world);
    std::vector<char> message = header();
    const size_t empty = message.size();
    uint64_t built = 0;
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t kind = data[at];
        const uint8_t flags = data[at + 1];
        size_t length =
            static_cast<size_t>(data[at + 2]) | (static_cast<size_t>(data[at + 3]) << 8);
        at += 4;
        if (length > size - at) {
            length = size - at;
        }
        if (kind == kTick) {
            const MOXNtpTime step{0, static_cast<uint32_t>(flags) * 42949673u};
            MOXMockClock_advance(world->clock, &step);
            COMMENDPassiveFacade_fireEvent(world->facade, world->worker);
            at += length;
            continue;
        }
        if ((kind & 0x7F) == kBetween) {
            built += addBetween(world, message, empty, flags, data + at, length);
            at += length;
            if ((kind & 0x80) != 0 && message.size() > empty) {
                deliver(world, message, built);
                message.resize(empty);
            }
            if (message.size() == empty) {
                built = 0;
            }
            continue;
        }
        if ((kind & 0x7F) == kFragmentBurst) {
            built += addFragmentBurst(message, flags, data + at, length);
            at += length;
            if ((kind & 0x80) != 0) {
                deliver(world, message, built);
                message.resize(empty);
                built = 0;
            }
            continue;
        }
        const uint8_t id = kIds[(kind & 0x3F) % sizeof kIds];
        const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
        std::vector<char> body;
        if ((kind & 0x40) != 0) {
            pavo::fuzz::Body b(little);
            size_t used = 0;
            if (pavo::fuzz::isDataKind(id)) {
                used = length < 4 ? length : 4;
                b.raw(data + at, used);
            }
            b.u32be(kReader).u32be(kWriter).raw(data + at + used, length - used);
            body = std::move(b.bytes());
        } else {
            pavo::fuzz::Choices choices(data + at, length);
            body =
                pavo::fuzz::SubmessageBuilder(choices, little, flags, kReader, kWriter).build(id);
        }
        at += length;
        if (body.size() <= 0xFFFF && message.size() + 4 + body.size() <= 0xFFFF) {
            pavo::fuzz::appendSubmessage(message, id, flags, body);
            ++built;
            g_batchSent =
                g_batchSent || id == MIG_RTPS_DATA_BATCH || id == MIG_RTPS_HEARTBEAT_BATCH;
        }
        if ((kind & 0x80) != 0) {
            deliver(world, message, built);
            message.resize(empty);
            built = 0;
        }
    }
    if (message.size() > empty) {
        deliver(world, message, built);
    }
    return 0;
}
