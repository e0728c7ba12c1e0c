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
// eviction and exhaustion are reached too. Each input starts with new
// readers and remote writers.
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

volatile uint32_t g_sink;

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
              MIGGeneratorSample *sample, int32_t, const MOXNtpTime *, const void *, REDAWorker *) {
    touch(sample);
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
};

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
    return w;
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
        !a->createReader(a, nullptr, kAnonReader, nullptr, &w->sample, nullptr, nullptr, &anon,
                         w->records, w->worker) ||
        !a->assertRemoteWriter(a, kAnonReader, &wildcard, reference, nullptr, reference,
                               w->worker)) {
        abort();
    }
}

const uint8_t kIds[] = {MIG_RTPS_DATA,         MIG_RTPS_DATA_FRAG,        MIG_RTPS_GAP,
                        MIG_RTPS_HEARTBEAT,    MIG_RTPS_DATA_BATCH,       MIG_RTPS_HEARTBEAT_BATCH,
                        MIG_RTPS_DATA_SESSION, MIG_RTPS_DATA_FRAG_SESSION};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *world = makeWorld();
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
        // An exact-size copy: a read past the end is caught.
        char *copy = static_cast<char *>(malloc(message.size()));
        memcpy(copy, message.data(), message.size());
        MIGInterpreterReceivedMessage received;
        memset(&received, 0, sizeof received);
        received.buffer = REDABuffer{static_cast<int32_t>(message.size()), copy};
        received.loan = -1;
        MIGInterpreterContext *cx = MIGInterpreter_getContext(world->interpreter, 1, world->worker);
        pavo::fuzz::Reach::get().before(world->interpreter);
        MIGInterpreter_parse(world->interpreter, cx, &received, world->worker);
        pavo::fuzz::Reach::get().after(world->interpreter, 1);
        free(copy);
    }
    return 0;
}
