// Received datagrams whose SEC_PREFIX / SRTPS_PREFIX submessages wrap
// arbitrary content, parsed by the message interpreter with the pub/sub
// service's decode interceptor installed: protected submessages and whole
// messages go through PRESPsService_forwardDecode into the participant's
// decode and on to security plugins that decode reversibly (the SEC_BODY's
// body XORed with 0x5A). What they decode is parsed in its place by the
// interpreter and delivered to listeners that read every octet they are
// given. With and without a record in the writer-match table, and with the
// two-stage release of crypto handles on or off (tables locked or not).
//
// Input: byte 0 (bit 0 a writer-match record present, bit 1 two-stage
// release, bit 2 the plugins refuse to decode), then the datagram. The
// seeds are datagrams of a writer's DATA and HEARTBEAT submessages
// protected by this XOR, as a submessage and as a whole message, from the
// participant's own prefix (the decode uses its own crypto handle) and
// from a stranger's (no security record: refused); a reader's ACKNACK
// under a reader's key, and a DATA under a reader's key (refused: a
// writer's submessage). The own writers and readers are matched with each
// other under the handles the plugins name, so that a decoded submessage
// of one of them is taken and one naming another endpoint, or decoded
// under a key the plugins name no handle for (key id's second octet 1),
// is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clock/clock_clock.h"
#include "log/log_mask.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_log.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/mig_rtpsTrust.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_log.h"
#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

constexpr unsigned char kXor = 0x5A;
bool g_refuse = false;
volatile uint32_t g_sink = 0;

void touch(const char *p, int32_t n) {
    uint32_t s = 0;
    for (int32_t i = 0; i < n; ++i) {
        s += static_cast<unsigned char>(p[i]);
    }
    g_sink = g_sink + s;
}

// The SEC_BODY at at in [0, length): its body's offset and length, or
// false when it is not one or does not fit.
bool secBody(const char *p, int32_t length, int32_t at, int32_t *bodyAt, int32_t *bodyLength) {
    if (at < 0 || at + 4 > length || static_cast<unsigned char>(p[at]) != MIG_RTPS_SEC_BODY) {
        return false;
    }
    const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
    const bool little = (b(at + 1) & MIG_RTPS_FLAG_E) != 0;
    const int32_t n =
        static_cast<int32_t>(little ? b(at + 2) | (b(at + 3) << 8) : (b(at + 2) << 8) | b(at + 3));
    if (n > length - at - 4) {
        return false;
    }
    *bodyAt = at + 4;
    *bodyLength = n;
    return true;
}

// The plugins' decode, in place: the body of the SEC_BODY that follows the
// prefix, XORed, moved to the start (after the RTPS header for a message).
int decodeInPlace(REDABuffer *buffer, bool message) {
    if (g_refuse || buffer->pointer == nullptr || buffer->length <= 0) {
        return 0;
    }
    const int32_t head = message ? 20 : 0;
    if (buffer->length < head) {
        return 0;
    }
    REDABuffer prefix{buffer->length - head, buffer->pointer + head};
    const int prefixLength = MIGRtpsTrustSubmessage_deserializePrefix(nullptr, nullptr, nullptr,
                                                                      &prefix, message ? 1 : 0);
    if (prefixLength <= 0) {
        return 0;
    }
    int32_t bodyAt = 0;
    int32_t bodyLength = 0;
    if (!secBody(buffer->pointer, buffer->length, head + prefixLength, &bodyAt, &bodyLength)) {
        return 0;
    }
    char *out = buffer->pointer + head;
    std::memmove(out, buffer->pointer + bodyAt, static_cast<size_t>(bodyLength));
    for (int32_t i = 0; i < bodyLength; ++i) {
        out[i] = static_cast<char>(out[i] ^ kXor);
    }
    buffer->length = head + bodyLength;
    return 1;
}

// The handles the plugins registered for the participant's own writers and
// readers, as their matches with each other hold them.
int g_writerHandle = 0;
int g_readerHandle = 0;

int preprocess(PRESParticipant *, int32_t *category, void **a, void **b, REDABuffer *submessage,
               void *, void *, REDAWorker *) {
    // The key id's first octet chooses a writer's or a reader's submessage;
    // its second octet, when 1, a key the plugins name no handle for.
    const bool reader = submessage->length > 8 && (submessage->pointer[8] & 1) != 0;
    const bool unnamed = submessage->length > 9 && submessage->pointer[9] == 1;
    *category = reader ? 1 : 2;
    *a = unnamed ? nullptr : &g_writerHandle;
    *b = unnamed ? nullptr : &g_readerHandle;
    return 1;
}
int decodeSubmessage(PRESParticipant *, int32_t *result, REDABuffer *submessage, void *, void *,
                     REDAWorker *) {
    *result = 0;
    return decodeInPlace(submessage, false);
}
int decodeMessage(PRESParticipant *, int32_t *result, REDABuffer *message, void *, void *,
                  REDAWorker *) {
    *result = 0;
    return decodeInPlace(message, true);
}

int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *,
                 const void *parameter, int32_t length, REDAWorker *) {
    if (cx->remaining < 0 || length < cx->remaining) {
        __builtin_trap();
    }
    touch(cx->body, cx->remaining);
    touch(static_cast<const char *>(parameter), MIG_INTERPRETER_LISTENER_PARAMETER_SIZE);
    return 1;
}

REDAExclusiveArea *area(REDAWorkerFactory *factory, int level, const char *name) {
    return REDAWorkerFactory_createExclusiveAreaEx(factory, level, name);
}

struct World {
    REDAWorkerFactory *factory = nullptr;
    REDAWorker *worker = nullptr;
    PRESParticipant *participant = nullptr;
    PRESPsService *service = nullptr;
    MIGInterpreter *interpreter = nullptr;
    MIGInterpreterListener listener{onSubmessage};
    PRESParticipantSecurityOperation table[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    PRESParticipantSecurityPlugins security{};
    int localHandle = 0;
    bool matchPresent = false;
};

World *makeWorld() {
    auto *w = new World();
    const auto op = [](auto f) { return reinterpret_cast<PRESParticipantSecurityOperation>(f); };
    w->table[PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE] =
        op(static_cast<PRESParticipantSecurityPreprocessSecureSubmessageFnc>(preprocess));
    w->table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE] =
        op(static_cast<PRESParticipantSecurityDecodeSubmessageFnc>(decodeSubmessage));
    w->table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_READER_SUBMESSAGE] =
        op(static_cast<PRESParticipantSecurityDecodeSubmessageFnc>(decodeSubmessage));
    w->table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE] =
        op(static_cast<PRESParticipantSecurityDecodeRtpsMessageFnc>(decodeMessage));
    w->security.operations = w->table;
    w->security.pluginWords[0] = &w->localHandle;

    w->factory = REDAWorkerFactory_new(1024);
    w->worker = REDAWorkerFactory_createWorker(w->factory, "fuzz");
    const REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
    REDADatabase *database = REDADatabase_new(w->factory, area(w->factory, 100, "database"),
                                              &databaseProperty, w->worker);
    MOXNetioConfigurator *configurator = MOXNetioConfigurator_new(
        nullptr, database, area(w->factory, 40, "configurator"), nullptr, w->worker);
    MOXClock *clock = MOXSystemClock_new();
    PRESParticipantProperty property;
    PRESParticipantProperty_getDefault(&property);
    property.passiveFacade = 1;
    property.securityPluginsLoaded = 1;
    const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
    property.facadeProperty.guidPrefix[0] = guid.hostId;
    property.facadeProperty.guidPrefix[1] = guid.appId;
    property.facadeProperty.guidPrefix[2] = guid.instanceId;
    w->participant =
        PRESParticipant_new(&guid, configurator, w->factory, database, clock, nullptr,
                            area(w->factory, 20, "participant"), area(w->factory, 25, "topics"),
                            area(w->factory, 30, "records"), nullptr, nullptr, &property, nullptr,
                            0, &w->security, nullptr, nullptr, nullptr, w->worker);
    if (w->participant == nullptr) {
        abort();
    }
    PRESPsServiceProperty serviceProperty;
    PRESPsServiceProperty_getDefault(&serviceProperty);
    serviceProperty.participant = w->participant;
    serviceProperty.workerFactory = w->factory;
    serviceProperty.database = database;
    serviceProperty.exclusiveArea = area(w->factory, 15, "service");
    serviceProperty.remoteEndpointRecordEA = area(w->factory, 32, "remote records");
    serviceProperty.semaphoreTableEA = area(w->factory, 35, "semaphores");
    w->service = PRESPsService_new(&serviceProperty, w->worker);
    if (w->service == nullptr) {
        abort();
    }
    // An interpreter of our own, with decode buffers, given the service's
    // decode interceptor as the participant's would be.
    const MIGRtpsGuidPrefix local{guid.hostId, guid.appId, guid.instanceId};
    MIGInterpreterProperty interpreterProperty = MIG_INTERPRETER_PROPERTY_DEFAULT;
    interpreterProperty.securityBuffers = 1;
    interpreterProperty.securityInterceptor = &w->service->decodeInterceptor;
    w->interpreter = MIGInterpreter_new(database, area(w->factory, 10, "mig"), &local, nullptr,
                                        &interpreterProperty, nullptr, nullptr, w->worker);
    if (w->interpreter == nullptr) {
        abort();
    }
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    for (size_t i = 0; i < sizeof(parameter); ++i) {
        parameter[i] = static_cast<unsigned char>(i);
    }
    const uint32_t writers[] = {0x00000102, 0x000100C2, 0xFF0202C3};
    const uint32_t readers[] = {0x00000107, 0x000100C7, 0xFF0202C4};
    for (uint32_t writer : writers) {
        for (uint32_t reader : readers) {
            const MIGInterpreterListenerKey toReader{0, 0, 0, writer, reader};
            const MIGInterpreterListenerKey toWriter{0, 0, 0, reader, writer};
            MIGInterpreter_assertListener(w->interpreter, &toReader, &w->listener, parameter,
                                          w->worker);
            MIGInterpreter_assertListener(w->interpreter, &toWriter, &w->listener, parameter,
                                          w->worker);
        }
    }
    // The own writers and readers matched with each other under the
    // handles the plugins name: a decoded submessage of one of them is
    // taken, one that names another endpoint is refused.
    const MIGRtpsGuidPrefix own = local;
    for (const bool writerSide : {true, false}) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(writerSide
                                                             ? w->service->cursors.writerMatch[2]
                                                             : w->service->cursors.readerMatch[2],
                                                         &cursor, nullptr, w->worker) ||
            !REDACursor_lockTable(cursor, nullptr)) {
            abort();
        }
        for (uint32_t writer : writers) {
            for (uint32_t reader : readers) {
                const PRESPsServiceMatchingKey key{
                    {own.hostId, own.appId, own.instanceId, writerSide ? reader : writer},
                    writerSide ? writer : reader};
                PRESPsServiceMatchingRO ro{};
                PRESPsServiceMatchingRW rw{};
                rw.remoteCryptoHandle = writerSide ? &g_readerHandle : &g_writerHandle;
                if (!REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, &ro,
                                                       &rw, w->service->remoteEndpointRecordEA)) {
                    abort();
                }
            }
        }
        REDACursor_finish(cursor);
    }
    return w;
}

// Puts the writer-match record in or takes it out.
void setMatch(World *w, bool present) {
    if (present == w->matchPresent) {
        return;
    }
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(w->service->cursors.writerMatch[2], &cursor,
                                                     nullptr, w->worker)) {
        abort();
    }
    if (!REDACursor_lockTable(cursor, nullptr)) {
        abort();
    }
    const PRESPsServiceMatchingKey key{{0x0A0B0C0D, 2, 3, 0x00000107}, 0x00000102};
    if (present) {
        int exists = 0;
        void *rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, nullptr, &key,
                                                           nullptr, nullptr);
        w->matchPresent = rw != nullptr;
    } else if (REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        w->matchPresent = REDACursor_removeRecord(cursor, nullptr, nullptr) == 0;
    }
    REDACursor_finish(cursor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    static World *world = [] {
        MIGLog_g_instrumentationMask = 0;
        PRESLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        return makeWorld();
    }();
    setMatch(world, (data[0] & 0x01) != 0);
    pavo::pres::participant::setPreunregisterEnabled(world->participant, (data[0] & 0x02) != 0);
    g_refuse = (data[0] & 0x04) != 0;

    std::vector<char> copy(data + 1, data + size);
    MIGInterpreterReceivedMessage message{};
    message.buffer =
        REDABuffer{static_cast<int32_t>(copy.size()), copy.empty() ? nullptr : copy.data()};
    message.loan = -1;
    MIGInterpreterContext *cx = MIGInterpreter_getContext(world->interpreter, 1, world->worker);
    if (cx == nullptr) {
        abort();
    }
    MIGInterpreter_parse(world->interpreter, cx, &message, world->worker);
    if (cx->decodedSubmessages.length < 0 ||
        cx->decodedSubmessages.length > MIG_INTERPRETER_DECODE_BUFFER_SIZE ||
        cx->decodedMessage.length < 0 ||
        cx->decodedMessage.length > MIG_INTERPRETER_DECODE_BUFFER_SIZE) {
        __builtin_trap();
    }
    return 0;
}
