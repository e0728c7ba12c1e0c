// The message interpreter over whole datagrams. The first octet picks the
// checks (checksums, alignment, protected-only modes) and, with bit 5, that
// the datagram goes as it is; otherwise each submessage's octetsToNextHeader
// is first cut to what the datagram holds (and kept on a word when
// alignment is checked), so that most submessages get past the walk. The
// rest is the datagram, handed over in an exact-size copy so that a read
// past its end is caught. Listeners are registered for the usual entity ids under the
// all-zero prefix, and touch every field they are handed: the body octets,
// and the readers of sequence-number sets, fragment-number sets, parameter
// lists, application acknowledgements and virtual-writer lists on the
// submessages that carry them. A stand-in decode interceptor returns the
// protected octets after the prefix as they are, so the decoded paths are
// walked too. Each listener call keeps a hold for the next submessage of its
// registration, which the walk must release before anything else runs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "log/log_mask.h"
#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/mig_rtpsBitmap.h"
#include "mig/mig_rtpsMessage.h"
#include "mig/mig_rtpsTrust.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "rtpsRecords.h"

namespace {

volatile uint32_t g_sink;

void touch(const char *p, int32_t n) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        sum += static_cast<unsigned char>(p[i]);
    }
    g_sink = g_sink + sum;
}

void readBody(MIGInterpreterContext *cx) {
    const char *body = cx->body;
    const int32_t n = cx->remaining;
    const int swap = (cx->flags & MIG_RTPS_FLAG_E) != 0 ? 0 : 1;
    const char *cursor = body;
    MIGRtpsBitmap bitmap;
    switch (cx->submessageId) {
    case MIG_RTPS_ACK:
    case MIG_RTPS_ACK_BATCH:
    case MIG_RTPS_ACK_SESSION:
        (void)MIGRtpsBitmap_deserialize(&bitmap, &cursor, n, swap);
        break;
    case MIG_RTPS_GAP:
        if (n >= 8) {
            cursor += 8;
            (void)MIGRtpsBitmap_deserialize(&bitmap, &cursor, n - 8, swap);
        }
        break;
    case MIG_RTPS_NACK_FRAG:
        if (n >= 8) {
            cursor += 8;
            (void)MIGRtpsFragmentBitmap_deserialize(&bitmap, &cursor, n - 8, swap);
        }
        break;
    case MIG_RTPS_DATA:
    case MIG_RTPS_DATA_FRAG:
    case MIG_RTPS_DATA_SESSION:
    case MIG_RTPS_DATA_FRAG_SESSION:
    case MIG_RTPS_DATA_BATCH:
        if ((cx->flags & MIG_RTPS_DATA_FLAG_Q) != 0 && cx->octetsToInlineQos <= n) {
            int32_t length = 0;
            (void)MIGRtpsParameterSequence_skip(&cursor, &length, body + cx->octetsToInlineQos,
                                                swap, n);
        }
        break;
    case MIG_RTPS_APP_ACK:
    case MIG_RTPS_APP_ACK_CONF: {
        MIGRtpsAppAck ack;
        if (cx->submessageId == MIG_RTPS_APP_ACK) {
            MIGRtpsAppAck_setFromBuffer(&ack, &cursor, n, cx->flags);
        } else {
            MIGRtpsAppAck_setConfFromBuffer(&ack, &cursor, n, cx->flags);
        }
        int entries = 0;
        for (MIGRtpsAppAckPerVirtualWriter *e = MIGRtpsAppAck_getFirstVirtualWriter(&ack);
             e != nullptr && entries < 1000; e = MIGRtpsAppAck_getNextVirtualWriter(&ack)) {
            ++entries;
            for (REDASequenceNumberInterval *i =
                     MIGRtpsAppAckPerVirtualWriter_getFirstInterval(e, nullptr);
                 i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(e, nullptr)) {
                touch(i->userData, i->userDataLength);
            }
        }
        break;
    }
    case MIG_RTPS_HEARTBEAT_VIRTUAL:
        if (n >= 4) {
            MIGRtpsWriterInfoList list;
            const MIGRtpsGuid writer{1, 2, 3, cx->writerId};
            MIGRtpsWriterInfoList_initFromBuffer(&list, body, n - 4, cx->flags, &writer);
            int writers = 0;
            for (MIGRtpsWriterInfo *w = MIGRtpsWriterInfoList_getFirstWriterInfo(&list);
                 w != nullptr && writers < 1000;
                 w = MIGRtpsWriterInfoList_getNextWriterInfo(&list)) {
                ++writers;
                (void)MIGRtpsWriterInfo_checkWriterId(w);
                int vws = 0;
                for (MIGRtpsVirtualWriterInfo *v = MIGRtpsWriterInfo_getFirstVirtualWriterInfo(w);
                     v != nullptr && vws < 1000;
                     v = MIGRtpsWriterInfo_getNextVirtualWriterInfo(w)) {
                    ++vws;
                }
            }
            REDASequenceNumber sn;
            (void)MIGRtpsWriterInfoList_getLastAvailableVirtualSn(&list, &sn, &writer);
        }
        break;
    default:
        break;
    }
}

// Every listener call keeps a hold, as the reliable reader keeps its
// writer's area: the interpreter must release it before it calls another
// registration or its decode hook, and by the end of the message, once.
bool g_held = false;

void releaseHold(MIGInterpreterListenerHold *, REDAWorker *) {
    if (!g_held) {
        __builtin_trap(); // released twice
    }
    g_held = false;
}

void takeAndKeepHold(MIGInterpreterContext *cx, const void *parameter) {
    if (cx->hold.release != nullptr) {
        if (cx->hold.release != releaseHold || cx->hold.parameter != parameter || !g_held) {
            __builtin_trap(); // another registration's hold, or one not ours
        }
        cx->hold = MIGInterpreterListenerHold{};
        g_held = false;
    } else if (g_held) {
        __builtin_trap(); // cleared without its release
    }
    if (cx->holdAllowed != 0) {
        cx->hold.release = releaseHold;
        cx->hold.parameter = parameter;
        g_held = true;
    }
}

int onSubmessage(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *time,
                 const void *parameter, int32_t length, REDAWorker *) {
    if (cx->remaining < 0 || length < cx->remaining) {
        __builtin_trap();
    }
    takeAndKeepHold(cx, parameter);
    touch(cx->body, cx->remaining);
    touch(static_cast<const char *>(parameter), MIG_INTERPRETER_LISTENER_PARAMETER_SIZE);
    g_sink = g_sink + cx->readerId + cx->writerId + cx->extraFlags + cx->octetsToInlineQos +
             cx->sourceVersion + cx->sourceVendorId + cx->sourceGuidPrefix.hostId +
             cx->destinationGuidPrefix.appId + cx->unicastReplyLocator.port +
             cx->multicastReplyLocator.address[15] + static_cast<uint32_t>(cx->timestamp.sec) +
             static_cast<uint32_t>(cx->haveTimestamp) +
             static_cast<uint32_t>(cx->headerExtensionTimestamp.frac) + cx->localEntityId +
             static_cast<uint32_t>(time->sec);
    readBody(cx);
    return 1;
}

// The protected octets after the prefix, as they are.
int passThrough(MIGMessageInterceptor *, const REDABuffer *encoded, REDABuffer *decoded,
                int isMessage, const MIGRtpsGuidPrefix *, REDAWorker *) {
    if (g_held) {
        __builtin_trap(); // a listener's hold open while the hook runs
    }
    const int32_t skip = isMessage != 0 ? 20 : 0;
    if (encoded->length < skip) {
        return 0;
    }
    REDABuffer rest{encoded->length - skip, encoded->pointer + skip};
    REDABuffer found{};
    const int at = MIGRtpsTrustSubmessage_skipToSubmessage(
        &found, &rest, isMessage != 0 ? MIG_RTPS_SRTPS_PREFIX : MIG_RTPS_SEC_PREFIX);
    if (found.pointer == nullptr) {
        return 0;
    }
    const int prefix =
        MIGRtpsTrustSubmessage_deserializePrefix(nullptr, nullptr, nullptr, &found, isMessage);
    if (prefix == 0) {
        return 0;
    }
    const int32_t head = isMessage != 0 ? skip + at : 0;
    const int32_t tail = found.length - prefix;
    if (head + tail > decoded->length) {
        return 0;
    }
    memcpy(decoded->pointer, encoded->pointer, static_cast<size_t>(head));
    memcpy(decoded->pointer + head, found.pointer + prefix, static_cast<size_t>(tail));
    decoded->length = head + tail;
    return 1;
}

struct World {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    REDADatabase *database;
    MIGInterpreter *interpreter;
    MIGMessageInterceptor interceptor{passThrough, nullptr};
    MIGInterpreterListener listener{onSubmessage};
};

World *makeWorld() {
    auto *w = new World();
    w->factory = REDAWorkerFactory_new(256);
    w->worker = REDAWorkerFactory_createWorker(w->factory, "fuzz");
    REDAExclusiveArea *databaseArea =
        REDAWorkerFactory_createExclusiveAreaEx(w->factory, 100, "db");
    REDAExclusiveArea *area = REDAWorkerFactory_createExclusiveAreaEx(w->factory, 10, "mig");
    w->database = REDADatabase_new(w->factory, databaseArea, nullptr, w->worker);
    const MIGRtpsGuidPrefix local{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C};
    MIGInterpreterProperty property = MIG_INTERPRETER_PROPERTY_DEFAULT;
    property.securityBuffers = 1;
    property.securityInterceptor = &w->interceptor;
    w->interpreter = MIGInterpreter_new(w->database, area, &local, nullptr, &property, nullptr,
                                        nullptr, w->worker);
    if (w->interpreter == nullptr) {
        abort();
    }
    // Writer and reader entity ids of user and built-in endpoints, both ways.
    const uint32_t writers[] = {0x00000102, 0x00000103, 0x000100C2, 0x000003C2,
                                0x000004C2, 0x00010082, 0x000200C2};
    const uint32_t readers[] = {0x00000107, 0x00000104, 0x000100C7, 0x000003C7,
                                0x000004C7, 0x00010087, 0x000200C7};
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE];
    for (size_t i = 0; i < sizeof(parameter); ++i) {
        parameter[i] = static_cast<unsigned char>(i);
    }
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
    return w;
}

// Cuts each submessage's length to what the datagram holds; returns the
// number of endpoint submessages found.
uint64_t fitLengths(std::vector<char> &m, bool aligned) {
    uint64_t endpoints = 0;
    size_t at = 20;
    while (at + 4 <= m.size()) {
        const auto id = static_cast<uint8_t>(m[at]);
        const bool little = (static_cast<uint8_t>(m[at + 1]) & MIG_RTPS_FLAG_E) != 0;
        auto *p = reinterpret_cast<unsigned char *>(&m[at + 2]);
        uint32_t length = little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
        const size_t left = m.size() - at - 4;
        if (length > left) {
            length = static_cast<uint32_t>(left);
        }
        if (aligned) {
            length -= length % 4;
        }
        p[little ? 0 : 1] = static_cast<unsigned char>(length);
        p[little ? 1 : 0] = static_cast<unsigned char>(length >> 8);
        if (pavo::fuzz::isEndpointId(id)) {
            ++endpoints;
        }
        if (length == 0 && id != MIG_RTPS_PAD && id != MIG_RTPS_INFO_TS) {
            break; // to the end of the datagram
        }
        at += 4 + length;
    }
    return endpoints;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    MIGLog_g_instrumentationMask = 0;
    static World *world = makeWorld();
    MIGInterpreterProperty property;
    MIGInterpreter_getProperty(world->interpreter, &property);
    property.checkChecksum = data[0] & 0x01;
    property.checkAlignment = (data[0] & 0x02) == 0 ? 1 : 0;
    property.is_rtps_psk_protected = (data[0] & 0x04) != 0 ? 1 : 0;
    property.is_rtps_axk_protected = (data[0] & 0x08) != 0 ? 1 : 0;
    property.isSpdp2 = (data[0] & 0x10) != 0 ? 1 : 0;
    MIGInterpreter_setProperty(world->interpreter, &property);

    std::vector<char> copy(data + 1, data + size);
    const uint64_t endpoints =
        (data[0] & 0x20) == 0 ? fitLengths(copy, property.checkAlignment != 0) : 0;
    MIGInterpreterReceivedMessage message{};
    message.buffer =
        REDABuffer{static_cast<int32_t>(copy.size()), copy.empty() ? nullptr : copy.data()};
    message.loan = -1;
    MIGInterpreterContext *cx = MIGInterpreter_getContext(world->interpreter, 1, world->worker);
    if (cx == nullptr) {
        abort();
    }
    pavo::fuzz::Reach::get().before(world->interpreter);
    MIGInterpreter_parse(world->interpreter, cx, &message, world->worker);
    if (endpoints != 0) {
        pavo::fuzz::Reach::get().after(world->interpreter, endpoints);
    }
    if (g_held || cx->hold.release != nullptr || cx->holdAllowed != 0) {
        __builtin_trap(); // a hold outlived its message
    }
    if (cx->decodedSubmessages.length < 0 ||
        cx->decodedSubmessages.length > MIG_INTERPRETER_DECODE_BUFFER_SIZE ||
        cx->decodedMessage.length < 0 ||
        cx->decodedMessage.length > MIG_INTERPRETER_DECODE_BUFFER_SIZE) {
        __builtin_trap();
    }
    return 0;
}
