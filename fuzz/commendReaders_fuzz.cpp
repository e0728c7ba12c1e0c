// The best-effort and anonymous reader services over sequences of received
// submessages. The input is a list of records {kind, flags, length (16-bit
// little-endian), bytes}; each becomes a datagram from a matched remote
// participant carrying one DATA, DATA_FRAG, GAP, HEARTBEAT, DATA_BATCH,
// HEARTBEAT_BATCH, DATA_SESSION or DATA_FRAG_SESSION (kind bit 7: for the
// anonymous reader, from an announcement writer) whose entity ids reach a
// reader. The record's bytes are the choices of a well-formed body (see
// rtpsRecords.h), so that the services' own checks of sequence numbers,
// fragment numbers and sizes, inline QoS and sets are what the bytes
// exercise; with kind bit 6 set they are the body after the entity ids as
// they come. Both readers reassemble fragments with small limits, so
// eviction and exhaustion are reached too. Kind 0x7D instead makes one
// datagram of many submessages (see addPiece): the record's bytes are a list
// of pieces {what, flags, length (8-bit), bytes}, so that a writer's DATAs of
// one message come with INFO_TS, INFO_SRC and INFO_DST away and back, PAD,
// ids as they come, a second writer's and the anonymous reader's writer's
// submessages between them, a listener or a sample callback that removes (and
// matches again) a writer inside the walk, and the message may be cut short.
// Each input starts with new readers and remote writers; no area stays
// entered after a message.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "commend/commend_anonReaderService.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_facade.h"
#include "commend/commend_listener.h"
#include "log/log_mask.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "plainSchedule.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "rtpsRecords.h"

namespace {

constexpr uint32_t kReader = 0x00000107;
constexpr uint32_t kWriter = 0x00000102;
constexpr uint32_t kAnonReader = 0x000100C7;
constexpr uint32_t kAnonWriter = 0x000100C2;
constexpr uint32_t kPrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};
constexpr uint32_t kLocal[3] = {0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C};
constexpr uint32_t kOtherPrefix[3] = {0x11121314, 0x15161718, 0x191A1B1C};
constexpr uint32_t kOtherWriter = 0x00000202; // a second remote writer of kReader
constexpr uint32_t kChanger = 0x00000302;     // the listener that changes matches
constexpr uint8_t kMessage = 0x7D;

volatile uint32_t g_sink;
struct World;
World *g_world = nullptr;
int g_changeInside = -1; // an action for the next sample's onNewData
void changeMatch(uint8_t action, REDAWorker *worker);

void touch(const MIGGeneratorSample *s) {
    uint32_t sum = s->sn.low + s->flags;
    for (int32_t i = 0; i < s->receivedData.length; ++i) {
        sum += static_cast<unsigned char>(s->receivedData.pointer[i]);
    }
    for (int32_t i = 0; i < s->inlineQos.length; ++i) {
        sum += static_cast<unsigned char>(s->inlineQos.pointer[i]);
    }
    g_sink = g_sink + sum;
}

int onNewData(COMMENDReaderSampleListener *, void *, const REDASequenceNumber *, int *,
              MIGGeneratorSample *sample, int32_t, const MOXNtpTime *, const void *,
              REDAWorker *worker) {
    touch(sample);
    if (g_changeInside >= 0) {
        const auto action = static_cast<uint8_t>(g_changeInside);
        g_changeInside = -1;
        changeMatch(action, worker);
    }
    return 1;
}
void onLost(COMMENDReaderSampleListener *, const void *, int32_t, const MOXNtpTime *,
            uint32_t count, const void *, REDAWorker *) {
    g_sink = g_sink + count;
}
void onCommit(COMMENDReaderSampleListener *, const void *, int32_t, const MOXNtpTime *,
              const void *, REDAWorker *) {}
void onActive(COMMENDReaderActivityListener *, const void *, REDAWorker *) {}

int addEntryport(COMMENDFacade *, REDAWeakReference *port, const MOXNetioLocatorInfo *,
                 REDAWorker *) {
    *port = REDA_WEAK_REFERENCE_INVALID;
    return 1;
}
int removeEntryport(COMMENDFacade *, const REDAWeakReference *, REDAWorker *) {
    return 1;
}

COMMENDSrReaderServiceReaderProperty readerProperty() {
    COMMENDSrReaderServiceReaderProperty p;
    memset(&p, 0, sizeof p);
    p.fragmentsAccepted = 1;
    // initial, max, per table, fragments per sample, sample size, params, dynamic
    const int32_t settings[7] = {1, 6, 3, 300, 65536, 64, 0};
    memcpy(p.fragmentedSampleSettings, settings, sizeof settings);
    p.builtinSampleSizeMax = 4096;
    return p;
}

struct World {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    REDADatabase *database;
    MIGInterpreter *interpreter;
    COMMENDFacade facade;
    COMMENDReaderSampleListener sample{};
    COMMENDReaderActivityListener activity{};
    COMMENDBeReaderService *be;
    COMMENDAnonReaderService *anon;
    REDAExclusiveArea *records;
    MIGInterpreterListener changer{};
};

// The matches a change may remove and make again: both writers of kReader
// and the anonymous reader's writer.
struct Match {
    bool anonymous;
    uint32_t writer;
};
constexpr Match kMatches[] = {{false, kWriter}, {false, kOtherWriter}, {true, kAnonWriter}};

bool matchWriter(World *w, const Match &m, REDAWorker *worker);
int unmatchWriter(World *w, const Match &m, REDAWorker *worker);

// Removes the match action's bits 0-1 pick, and matches it again with bit 2.
void changeMatch(uint8_t action, REDAWorker *worker) {
    if ((action & 3) == 3) {
        return;
    }
    const Match &m = kMatches[action & 3];
    (void)unmatchWriter(g_world, m, worker);
    if ((action & 4) != 0) {
        (void)matchWriter(g_world, m, worker);
    }
}

// A listener called inside the walk, between the readers' submessages: the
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

World *makeWorld() {
    auto *w = new World();
    COMMENDLog_setBitmaps(0, 0);
    MIGLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    w->factory = REDAWorkerFactory_new(256);
    w->worker = REDAWorkerFactory_createWorker(w->factory, "fuzz");
    REDAExclusiveArea *databaseArea =
        REDAWorkerFactory_createExclusiveAreaEx(w->factory, 100, "db");
    REDAExclusiveArea *tables = REDAWorkerFactory_createExclusiveAreaEx(w->factory, 20, "tables");
    w->records = REDAWorkerFactory_createExclusiveAreaEx(w->factory, 30, "records");
    REDAExclusiveArea *mig = REDAWorkerFactory_createExclusiveAreaEx(w->factory, 40, "mig");
    w->database = REDADatabase_new(w->factory, databaseArea, nullptr, w->worker);
    const MIGRtpsGuidPrefix local{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C};
    w->interpreter =
        MIGInterpreter_new(w->database, mig, &local, nullptr, nullptr, nullptr, nullptr, w->worker);
    memset(&w->facade, 0, sizeof w->facade);
    w->facade.addEntryport = addEntryport;
    w->facade.removeEntryport = removeEntryport;
    w->facade.database = w->database;
    w->facade.interpreter = w->interpreter;
    w->sample.onNewData = onNewData;
    w->sample.onLostData = onLost;
    w->sample.onCommitData = onCommit;
    w->activity.onRemoteWriterActive = onActive;
    w->be = COMMENDBeReaderService_new(w->database, &w->facade, nullptr, tables, w->worker);
    w->anon = COMMENDAnonReaderService_new(w->database, &w->facade, nullptr, tables, w->worker);
    if (w->interpreter == nullptr || w->be == nullptr || w->anon == nullptr) {
        abort();
    }
    w->changer.onSubmessage = onChange;
    const MIGInterpreterListenerKey changer{kPrefix[0], kPrefix[1], kPrefix[2], kChanger, kReader};
    const unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    if (MIGInterpreter_assertListener(w->interpreter, &changer, &w->changer, parameter,
                                      w->worker) == 0) {
        abort();
    }
    return w;
}

bool matchWriter(World *w, const Match &m, REDAWorker *worker) {
    unsigned char reference[32] = {1};
    if (m.anonymous) {
        COMMENDReaderService *a = &w->anon->parent;
        const MIGRtpsGuid wildcard{0, 0, 0, kAnonWriter};
        return a->assertRemoteWriter(a, kAnonReader, &wildcard, reference, nullptr, reference,
                                     worker) != 0;
    }
    COMMENDReaderService *b = &w->be->parent;
    const MIGRtpsGuid writer{kPrefix[0], kPrefix[1], kPrefix[2], m.writer};
    return b->assertRemoteWriter(b, kReader, &writer, reference, reference, nullptr, worker) != 0;
}
int unmatchWriter(World *w, const Match &m, REDAWorker *worker) {
    if (m.anonymous) {
        COMMENDReaderService *a = &w->anon->parent;
        const MIGRtpsGuid wildcard{0, 0, 0, kAnonWriter};
        return a->removeRemoteWriter(a, kAnonReader, &wildcard, worker);
    }
    COMMENDReaderService *b = &w->be->parent;
    const MIGRtpsGuid writer{kPrefix[0], kPrefix[1], kPrefix[2], m.writer};
    return b->removeRemoteWriter(b, kReader, &writer, worker);
}

// New readers, each with its remote writer: what the last input left goes
// with the readers it was in.
void rematch(World *w, bool first) {
    COMMENDReaderService *b = &w->be->parent;
    COMMENDReaderService *a = &w->anon->parent;
    if (!first) {
        (void)b->destroyReader(b, kReader, w->worker);
        (void)a->destroyReader(a, kAnonReader, w->worker);
        if (!REDADatabase_cleanup(w->database, nullptr, w->worker)) {
            abort();
        }
    }
    COMMENDBeReaderServiceReaderProperty be{};
    be.parent = readerProperty();
    unsigned char reference[32] = {1};
    const MIGRtpsGuid writer{kPrefix[0], kPrefix[1], kPrefix[2], kWriter};
    const COMMENDSrReaderServiceReaderProperty anon = readerProperty();
    const MIGRtpsGuid wildcard{0, 0, 0, kAnonWriter};
    if (!b->createReader(b, nullptr, kReader, nullptr, &w->sample, &w->activity, nullptr, &be,
                         w->records, w->worker) ||
        !b->assertRemoteWriter(b, kReader, &writer, reference, reference, nullptr, w->worker) ||
        !matchWriter(w, kMatches[1], w->worker) ||
        !a->createReader(a, nullptr, kAnonReader, nullptr, &w->sample, nullptr, nullptr, &anon,
                         w->records, w->worker) ||
        !a->assertRemoteWriter(a, kAnonReader, &wildcard, reference, nullptr, reference,
                               w->worker)) {
        abort();
    }
    g_changeInside = -1;
}

const uint8_t kIds[] = {MIG_RTPS_DATA,         MIG_RTPS_DATA_FRAG,        MIG_RTPS_GAP,
                        MIG_RTPS_HEARTBEAT,    MIG_RTPS_DATA_BATCH,       MIG_RTPS_HEARTBEAT_BATCH,
                        MIG_RTPS_DATA_SESSION, MIG_RTPS_DATA_FRAG_SESSION};

void parse(World *w, const std::vector<char> &message) {
    // An exact-size copy: a read past the end is caught.
    char *copy = static_cast<char *>(malloc(message.size()));
    memcpy(copy, message.data(), message.size());
    MIGInterpreterReceivedMessage received;
    memset(&received, 0, sizeof received);
    received.buffer = REDABuffer{static_cast<int32_t>(message.size()), copy};
    received.loan = -1;
    MIGInterpreterContext *cx = MIGInterpreter_getContext(w->interpreter, 1, w->worker);
    pavo::fuzz::Reach::get().before(w->interpreter);
    MIGInterpreter_parse(w->interpreter, cx, &received, w->worker);
    pavo::fuzz::Reach::get().after(w->interpreter, 1);
    free(copy);
    // Nothing a listener kept for the message outlives it.
    if (w->worker->currentArea != nullptr) {
        abort();
    }
}

// What a piece of a kind 0x7D record adds: its what % kCutShort + 1.
enum Piece : uint8_t {
    kWriterSub,       // a submessage (bytes[0] picks its kind) of kWriter to kReader
    kOtherWriterSub,  // of kOtherWriter to kReader
    kAnonSub,         // of an announcement writer to the anonymous reader
    kAnyReaderSub,    // of kWriter to reader 0 (both readers' listeners)
    kInfoTs,          // a timestamp (flags bit 6: invalidated)
    kSourceAway,      // INFO_SRC of another participant: what follows is its
    kSourceBack,      // INFO_SRC of the writers' participant again
    kDestinationAway, // INFO_DST of another participant: what follows is not ours
    kDestinationBack, // INFO_DST of ours (bytes[0] odd: all zero, anyone's)
    kAnyId,           // bytes[0] is the id, the rest the body as it comes
    kPad,
    kChange,   // to the changer (onChange): bytes[0] is its action
    kCutShort, // the message ends 1 + bytes[0] % 32 octets short
};

void appendPrefix(pavo::fuzz::Body &b, const uint32_t (&prefix)[3]) {
    for (uint32_t word : prefix) {
        b.u32be(word);
    }
}

// Adds one piece to message; returns false when the message is to end
// (cut short, or full).
bool addPiece(std::vector<char> &message, size_t empty, uint8_t what, uint8_t flags,
              const uint8_t *data, size_t length) {
    const uint8_t choice = length > 0 ? data[0] : 0;
    const uint8_t *rest = data + (length > 0 ? 1 : 0);
    const size_t restLength = length > 0 ? length - 1 : 0;
    const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
    pavo::fuzz::Body b(little);
    uint8_t id = 0;
    uint8_t subFlags = flags;
    std::vector<char> body;
    static constexpr uint32_t kZero[3] = {0, 0, 0};
    const auto writerSide = [&](uint32_t reader, uint32_t writer) {
        id = kIds[choice % sizeof kIds];
        pavo::fuzz::Choices choices(rest, restLength);
        body = pavo::fuzz::SubmessageBuilder(choices, little, flags, reader, writer).build(id);
    };
    const uint8_t variant = what % (kCutShort + 1);
    switch (variant) {
    case kWriterSub:
        writerSide(kReader, kWriter);
        break;
    case kOtherWriterSub:
        writerSide(kReader, kOtherWriter);
        break;
    case kAnonSub:
        writerSide(kAnonReader, kAnonWriter);
        break;
    case kAnyReaderSub:
        writerSide(0, kWriter);
        break;
    case kInfoTs:
        id = MIG_RTPS_INFO_TS;
        subFlags = flags & MIG_RTPS_FLAG_E;
        if ((flags & 0x40) != 0) {
            subFlags |= 0x02;
        } else {
            b.u32(1000 + choice).u32(0);
        }
        break;
    case kSourceAway:
    case kSourceBack:
        id = MIG_RTPS_INFO_SRC;
        subFlags = flags & MIG_RTPS_FLAG_E;
        b.u32(0).u8(2).u8(5).u8(1).u8(1);
        appendPrefix(b, variant == kSourceAway ? kOtherPrefix : kPrefix);
        break;
    case kDestinationAway:
        id = MIG_RTPS_INFO_DST;
        subFlags = flags & MIG_RTPS_FLAG_E;
        appendPrefix(b, kOtherPrefix);
        break;
    case kDestinationBack:
        id = MIG_RTPS_INFO_DST;
        subFlags = flags & MIG_RTPS_FLAG_E;
        appendPrefix(b, (choice & 1) != 0 ? kZero : kLocal);
        break;
    case kAnyId:
        id = choice;
        b.raw(rest, restLength);
        break;
    case kPad:
        id = MIG_RTPS_PAD;
        break;
    case kChange:
        id = MIG_RTPS_HEARTBEAT;
        subFlags = flags & MIG_RTPS_FLAG_E;
        // A HEARTBEAT's length, so that the walk hands it on.
        b.u32be(kReader).u32be(kChanger).u8(choice).u8(0).u16(0).u32(0).u32(0).u32(0).u32(0);
        break;
    case kCutShort: {
        const size_t cut = 1 + choice % 32;
        message.resize(message.size() > empty + cut ? message.size() - cut : empty);
        return false;
    }
    default:
        break;
    }
    if (body.empty()) {
        body = std::move(b.bytes());
    }
    if (message.size() + 4 + body.size() > 0xFFFF) {
        return false;
    }
    pavo::fuzz::appendSubmessage(message, id, subFlags, body);
    return true;
}

// A kind 0x7D record: one datagram of the pieces in its bytes.
void sendPieces(World *w, const uint8_t *data, size_t size) {
    std::vector<char> message = pavo::fuzz::messageHeader(kPrefix, kLocal);
    const size_t empty = message.size();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t what = data[at];
        const uint8_t flags = data[at + 1];
        size_t length = data[at + 2];
        at += 3;
        if (length > size - at) {
            length = size - at;
        }
        const bool more = addPiece(message, empty, what, flags, data + at, length);
        at += length;
        if (!more) {
            break;
        }
    }
    if (message.size() > empty) {
        parse(w, message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = makeWorld();
    g_world = world;
    static bool first = true;
    rematch(world, first);
    first = false;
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
        if (kind == kMessage) {
            sendPieces(world, data + at, length);
            at += length;
            continue;
        }
        const bool anonymous = (kind & 0x80) != 0;
        const bool raw = (kind & 0x40) != 0;
        const uint8_t id = kIds[(kind & 0x3F) % sizeof kIds];
        const uint32_t reader = anonymous ? kAnonReader : kReader;
        const uint32_t writer = anonymous ? kAnonWriter : kWriter;
        const bool little = (flags & MIG_RTPS_FLAG_E) != 0;
        std::vector<char> body;
        if (raw) {
            pavo::fuzz::Body b(little);
            size_t used = 0;
            if (pavo::fuzz::isDataKind(id)) {
                // extraFlags and octetsToInlineQos come from the input.
                used = length < 4 ? length : 4;
                b.raw(data + at, used);
            }
            b.u32be(reader).u32be(writer).raw(data + at + used, length - used);
            body = std::move(b.bytes());
        } else {
            pavo::fuzz::Choices choices(data + at, length);
            body = pavo::fuzz::SubmessageBuilder(choices, little, flags, reader, writer).build(id);
        }
        at += length;
        if (body.size() > 0xFFFF) {
            continue;
        }
        std::vector<char> message = {'R', 'T', 'P', 'S', 2, 5, 1, 1};
        for (uint32_t word : kPrefix) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                message.push_back(static_cast<char>(word >> shift));
            }
        }
        pavo::fuzz::appendSubmessage(message, id, flags, body);
        parse(world, message);
    }
    return 0;
}
