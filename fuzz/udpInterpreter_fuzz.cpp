// From a UDP socket through the transport's receive and the receiver into
// the interpreter and the reliable reader service: every datagram the input
// describes is sent to the reader's unicast port on 127.0.0.1 and taken in
// by the participant's receive step (COMMENDPassiveFacade_processMessage),
// as a receive thread does. The input is a list of records as for
// srReader_fuzz ({kind, flags, length (16-bit little-endian), bytes}, kind
// bits 0-5 the submessage, bit 6 a raw body, bit 7 sends the datagram, 0x7F
// moves the clock); a record of kind 0x7E sends its bytes after the RTPS
// header as they come, so that the receive path's own checks of datagrams
// are reached too. Each input starts with a new remote writer. The target
// sends to loopback only, so it runs in an isolated network namespace.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The entity ids are shared by setup and traffic: createReader and assertRemoteWriter register
// them, and the built or raw submessage bodies carry the same pair.
constexpr uint32_t kReader = 0x00000107;
constexpr uint32_t kWriter = 0x00000102;
// Sender's prefix, used both in each message header and in the GUID that rematch asserts. The two
// uses have to agree, or the submessages would name a writer the reader does not know.
constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};
constexpr uint32_t kLocal[3] = {0x0A0B0C01, 2, 3};
// This and the next value are compared with the whole kind byte before its bits are taken apart.
// With bit 7 set they lose the special meaning: 0xFF and 0xFE are ordinary raw-body records that
// also send the datagram.
constexpr uint8_t kTick = 0x7F;
constexpr uint8_t kRawDatagram = 0x7E;
// Serves as the port of the reader's unicast locator and as the destination of the sending socket,
// so both change together.
constexpr uint32_t kReaderPort = 7413;

// Ends the process on a failed step, so that no input runs against a half-built world.
void check(bool ok) {
    if (!ok) {
        abort();
    }
}

// Volatile, so that the sums below, and with them the reads of the received bytes, cannot be
// optimized away.
volatile uint32_t g_sink = 0;
unsigned g_stateRequests = 0;

int onNewData(COMMENDReaderSampleListener *, void *, const REDASequenceNumber *, int *keep,
              MIGGeneratorSample *sample, int32_t reserved, const MOXNtpTime *, const void *,
              REDAWorker *) {
    uint32_t sum = static_cast<uint32_t>(reserved);
    // Reads the payload to its stated length, so that a length larger than the memory behind it
    // shows up under a memory checker. The inline QoS gets the same treatment.
    for (int32_t i = 0; i < sample->receivedData.length; ++i) {
        sum += static_cast<unsigned char>(sample->receivedData.pointer[i]);
    }
    for (int32_t i = 0; i < sample->inlineQos.length; ++i) {
        sum += static_cast<unsigned char>(sample->inlineQos.pointer[i]);
    }
    g_sink = g_sink + sum;
    *keep = 0;
    return 1;
}
void onLost(COMMENDReaderSampleListener *, const void *, int32_t, const MOXNtpTime *,
            uint32_t count, const void *, REDAWorker *) {
    g_sink = g_sink + count;
}
void onCommit(COMMENDReaderSampleListener *, const void *, int32_t, const MOXNtpTime *,
              const void *, REDAWorker *) {}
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
    // The count restarts at 0 for each input, so requests 1, 3, 5 schedule an event and 2, 4, 6
    // return 0 with fire and snooze untouched. The pattern thus depends on the input alone.
    if (++g_stateRequests % 2 == 0) {
        return 0;
    }
    *fire = MOXNtpTime{now->sec, now->frac};
    // The fraction counts units of 2^-32 s, so 0x10000000 is 1/16 s.
    fire->frac += 0x10000000u;
    // A wrapped sum is smaller than what it started from: 0xF8000000 plus 0x10000000 gives
    // 0x08000000, and the carry goes into the seconds.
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

// Built once and never freed. The listeners are members because their addresses are handed to the
// configurator and to createReader, and here they stay valid as long as the process runs. Between
// inputs only the remote writer is replaced, while the clock keeps running forward.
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
    // Filled once by makeWorld and passed again each time rematch asserts the writer.
    COMMENDSrReaderServiceRemoteWriterProperty writer{};
    int socket = -1;
    sockaddr_in to{};
    // Receive buffer reused for each datagram; 65536 bytes exceed the largest UDP payload over
    // IPv4, 65507.
    std::vector<char> storage = std::vector<char>(65536);
};

// Checks the result here, so that callers can put the call straight into an argument list.
REDAExclusiveArea *area(World *w, int level, const char *name) {
    REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(w->factory, level, name);
    check(a != nullptr);
    return a;
}

// The order follows the dependencies: factory, worker, database and clock, then the configurator
// with its transport, the facade on top of it, the service on the facade, and at last the reader.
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
    // The clock starts at 1000 s, and rematch moves it on by 60 s before each input, the first
    // included.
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
    // The reader's alias list below holds the same string; a change here needs one there.
    strcpy(aliases.value, "udpv4");
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    const PAVO_Transport_Address_t network{};
    // The order matters: installing the plugin fills the handle that both routes take, and the
    // short-circuit keeps the routes from being added with an invalid one.
    check(w->configurator != nullptr && plugin != nullptr &&
          MOXNetioConfigurator_installTransportPlugin(w->configurator, &handle, plugin, &aliases,
                                                      &network, w->worker) &&
          MOXNetioConfigurator_addDestinationRoute(w->configurator, 0, nullptr, &handle, nullptr,
                                                   w->worker) &&
          MOXNetioConfigurator_addEntryportRoute(w->configurator, nullptr, &handle, w->worker));
    COMMENDActiveFacadeProperty property;
    COMMENDActiveFacadeProperty_setDefault(&property);
    memcpy(property.guidPrefix, kLocal, sizeof kLocal);
    // The facade gets the mock clock as its time source, so the timing of its events follows the
    // input and not the machine.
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
    const int32_t settings[7] = {1, 6, 3, 300, 65536, 64, 0};
    // Copied by position over the settings, so the array must keep the order and the 32-bit width
    // of the fields it lands on.
    memcpy(reader.parent.fragmentedSampleSettings, settings, sizeof settings);
    reader.parent.builtinSampleSizeMax = 4096;
    strcpy(reader.parent.aliasList.value, "udpv4");
    reader.parent.unicastLocatorCount = 1;
    MOXNetioLocator_initialize(&reader.parent.unicastLocators[0]);
    reader.parent.unicastLocators[0].kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    reader.parent.unicastLocators[0].address.network_ordered_value[12] = 127;
    reader.parent.unicastLocators[0].address.network_ordered_value[15] = 1;
    reader.parent.unicastLocators[0].port = kReaderPort;
    reader.receiveWindowSize = 64;
    // In units of 2^-32 s this is 1/8 s, and the two periods below are 1/4 s each. Clock records
    // move time by less than a second, so a few of them can reach these timers.
    reader.roundTripTime = MOXNtpTime{0, 0x20000000u};
    reader.ackPeriod = MOXNtpTime{0, 0x40000000u};
    reader.appAckEnabled = 1;
    reader.appAckFlushPeriod = MOXNtpTime{0, 0x40000000u};
    REDAWeakReference out = REDA_WEAK_REFERENCE_INVALID;
    check(w->service->createReader(w->service, &out, kReader, nullptr, &w->sample, &w->activity,
                                   nullptr, &reader, area(w, 34, "reader"), w->worker) != 0);
    COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&w->writer);
    w->writer.setBitLimitA = 0;
    w->writer.setBitLimitB = 256;
    w->writer.unicastLocatorCount = 1;
    MOXNetioLocator_initialize(&w->writer.unicastLocators[0]);
    w->writer.unicastLocators[0].kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    w->writer.unicastLocators[0].address.network_ordered_value[12] = 127;
    w->writer.unicastLocators[0].address.network_ordered_value[15] = 1;
    // The writer's locator points at a loopback port for which this target opens no socket.
    w->writer.unicastLocators[0].port = 7999;
    // Never bound explicitly: the system picks a source port at the first send.
    w->socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    check(w->socket >= 0);
    w->to.sin_family = AF_INET;
    w->to.sin_port = htons(kReaderPort);
    w->to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return w;
}

// A new remote writer for each input; what the last one left (its events,
// its removed record) goes first, so that inputs do not pile up.
void rematch(World *w) {
    // Same prefix and entity id as in the messages, so that what they carry is matched to this
    // writer.
    const MIGRtpsGuid guid{kPrefix[0], kPrefix[1], kPrefix[2], kWriter};
    (void)w->service->removeRemoteWriter(w->service, kReader, &guid, w->worker);
    // The removal's result is ignored because the first input has no writer to remove. A step of
    // 60 s is far beyond the reader's periods of a quarter second, so events left on them are due
    // when fireEvent runs.
    check(MOXMockClock_advanceSeconds(w->clock, 60) != 0);
    (void)COMMENDPassiveFacade_fireEvent(w->facade, w->worker);
    check(REDADatabase_cleanup(w->database, nullptr, w->worker) != 0);
    const unsigned char cookie[32] = {1};
    check(w->service->assertRemoteWriter(w->service, kReader, &guid, cookie, cookie, &w->writer,
                                         w->worker) != 0);
    g_stateRequests = 0;
}

// The reference keeps the array type, which the sizeof at the point of use relies on; a plain auto
// would decay to a pointer.
const auto &kIds = pavo::fuzz::kWriterSideIds;

std::vector<char> header() {
    return pavo::fuzz::messageHeader(kPrefix, kLocal);
}

// One datagram through the socket, then the participant's receive step.
void deliver(World *w, const std::vector<char> &message, uint64_t built) {
    const ssize_t sent = sendto(w->socket, message.data(), message.size(), 0,
                                reinterpret_cast<const sockaddr *>(&w->to), sizeof w->to);
    // Returning before the receive step matters: with no datagram sent, that step would have
    // nothing to take in.
    if (sent != static_cast<ssize_t>(message.size())) {
        return; // too big for a datagram: nothing to receive
    }
    MIGInterpreter *interpreter = w->facade->parent.interpreter;
    const REDABuffer buffer{static_cast<int32_t>(w->storage.size()), w->storage.data()};
    // A raw datagram (built 0) is not counted: its submessages are unknown.
    pavo::fuzz::Reach::get().before(interpreter);
    // Success is demanded for malformed datagrams too: a bad message may be dropped, but the
    // receive step itself must not fail.
    check(COMMENDPassiveFacade_processMessage(w->facade, &buffer, w->worker) != 0);
    if (built != 0) {
        pavo::fuzz::Reach::get().after(interpreter, built);
    }
}

} // namespace

// World survives from input to input, so rematch has to come before any record is handled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = makeWorld();
    rematch(world);
    std::vector<char> message = header();
    const size_t empty = message.size();
    uint64_t built = 0;
    size_t at = 0;
    // A record needs its full 4-byte head; up to three bytes left over at the end are ignored.
    while (at + 4 <= size) {
        const uint8_t kind = data[at];
        const uint8_t flags = data[at + 1];
        size_t length =
            static_cast<size_t>(data[at + 2]) | (static_cast<size_t>(data[at + 3]) << 8);
        at += 4;
        // Cuts the last record to what is there: with 10 bytes of input and a first record
        // claiming 100, length becomes 6. The subtraction cannot wrap, since the loop condition
        // left at no larger than size.
        if (length > size - at) {
            length = size - at;
        }
        // Goes out at once, ahead of any submessages already collected, which stay in message for
        // a later send.
        if (kind == kRawDatagram) {
            std::vector<char> raw = header();
            raw.resize(20); // the RTPS header; the rest as it comes
            raw.insert(raw.end(), data + at, data + at + length);
            deliver(world, raw, 0);
            at += length;
            continue;
        }
        if (kind == kTick) {
            // The factor is about 2^32 / 100, so flags count hundredths of a second. The product
            // is taken modulo 2^32 and the step stays below one second: 50 gives 0.5 s, and so
            // does 150.
            const MOXNtpTime step{0, static_cast<uint32_t>(flags) * 42949673u};
            MOXMockClock_advance(world->clock, &step);
            COMMENDPassiveFacade_fireEvent(world->facade, world->worker);
            at += length;
            continue;
        }
        // Using sizeof as the number of entries needs one-byte elements. The modulo lets each of
        // the 64 values select a valid entry.
        const uint8_t id = kIds[(kind & 0x3F) % sizeof kIds];
        const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
        std::vector<char> body;
        if ((kind & 0x40) != 0) {
            pavo::fuzz::Body b(little);
            size_t used = 0;
            // For data kinds the first four input bytes go ahead of the entity ids, where the RTPS
            // layout has the extra flags and the offset to the inline QoS. A 10-byte record thus
            // gives 4 + 8 + 6 = 18 bytes; a 3-byte one gives 3 + 8.
            if (pavo::fuzz::isDataKind(id)) {
                used = length < 4 ? length : 4;
                b.raw(data + at, used);
            }
            // Entity ids are written big-endian whatever the E flag says, as RTPS treats them as
            // octets and not as a number.
            b.u32be(kReader).u32be(kWriter).raw(data + at + used, length - used);
            body = std::move(b.bytes());
        } else {
            pavo::fuzz::Choices choices(data + at, length);
            body =
                pavo::fuzz::SubmessageBuilder(choices, little, flags, kReader, kWriter).build(id);
        }
        at += length;
        // The 4 is the submessage header, whose length field has 16 bits. A submessage that does
        // not fit is dropped and not counted: 65000 bytes so far and a body of 600 would make
        // 65604.
        if (body.size() <= 0xFFFF && message.size() + 4 + body.size() <= 0xFFFF) {
            pavo::fuzz::appendSubmessage(message, id, flags, body);
            ++built;
        }
        // Sends even if this record's submessage was just dropped, so a bare header can go out
        // with built at 0.
        if ((kind & 0x80) != 0) {
            deliver(world, message, built);
            message.resize(empty);
            built = 0;
        }
    }
    // Sends what was collected after the last record with bit 7, so that an input without that bit
    // still reaches the receiver.
    if (message.size() > empty) {
        deliver(world, message, built);
    }
    return 0;
}
