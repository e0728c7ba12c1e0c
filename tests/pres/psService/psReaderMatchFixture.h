// Local readers matched by hand with remote writers, as the link code leaves
// them: a remote writer record (sessions, strengths, numbers), one match
// record per session {session GUID, reader object id} with the remote writer
// queues it feeds in the reader's queue, and the listener argument the
// reader services hand back (the match's reference first). Received DATA
// for the reader sample listener.
#ifndef tests_pres_psService_psReaderMatchFixture_h
#define tests_pres_psService_psReaderMatchFixture_h
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "mig/mig_generator.h"
#include "osapi/osapi_heap.h"
#include "psReaderFixture.h"

namespace pstest {

// What a reader service keeps of a remote writer and passes back: the
// match's reference in the first octets.
struct ListenerArgument {
    std::array<unsigned char, 32> bytes{};
    const void *get() const { return bytes.data(); }
};

class PsReaderMatchFixture : public PsReaderFixture {
  protected:
    // A worker cursor started with its table locked, finished at the end.
    struct Cursor {
        Cursor(REDACursorPerWorker *perWorker, REDAWorker *worker) {
            EXPECT_TRUE(
                REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker));
            EXPECT_TRUE(REDACursor_lockTable(cursor, nullptr));
        }
        ~Cursor() { REDACursor_finish(cursor); }
        REDACursor *get() const { return cursor; }
        REDACursor *cursor = nullptr;
    };

    static constexpr MIGRtpsGuid kWriter{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x00000102};

    struct Match {
        REDAWeakReference reference{};
        PRESPsServiceMatchingRW *rw = nullptr;
        ListenerArgument argument;
        MIGRtpsGuid session{};
    };

    // The remote writer's record: asserted, sessionCount sessions (the
    // arrays inline for one, else the fixture's), strengths, and the
    // read-only part given (default: zeros).
    REDAWeakReference remoteWriter(const MIGRtpsGuid &guid, int32_t sessionCount = 1,
                                   int32_t strength = 0, int32_t previousStrength = 0,
                                   const PRESPsServiceRemoteWriterRO &ro = {}) {
        Cursor cursor(service_->cursors.remoteWriter[0], worker_);
        const PRESPsServiceRemoteEndpointKey key{guid};
        REDAWeakReference reference{};
        int exists = 0;
        auto *rw = static_cast<PRESPsServiceRemoteWriterRW *>(
            REDACursor_assertAndModifyReadWriteArea(cursor.get(), nullptr, &exists, &reference,
                                                    &key, &ro, service_->remoteEndpointRecordEA));
        EXPECT_NE(rw, nullptr);
        rw->sessionCount = sessionCount;
        rw->asserted = 1;
        rw->ownershipStrength = strength;
        rw->previousOwnershipStrength = previousStrength;
        if (sessionCount <= 1) {
            rw->sessionSns = &rw->inlineSessionSns[0];
            rw->sessionSnsSnapshot = &rw->inlineSessionSns[1];
        } else {
            // Heap arrays, as the record's finalizer frees them.
            MOXOsapiHeap_allocateArray(&rw->sessionSns, sessionCount, struct REDASequenceNumber);
            MOXOsapiHeap_allocateArray(&rw->sessionSnsSnapshot, sessionCount,
                                       struct REDASequenceNumber);
        }
        writerRecord_ = rw;
        return reference;
    }
    PRESPsServiceRemoteWriterRW *writerRW() const { return writerRecord_; }
    // A one-session remote writer with that liveliness, last asserted now.
    REDAWeakReference livelyWriter(const MIGRtpsGuid &guid, int32_t kind, const MOXNtpTime &lease) {
        PRESPsServiceRemoteWriterRO ro{};
        ro.liveliness.kind = kind;
        ro.liveliness.leaseDuration = lease;
        const REDAWeakReference reference = remoteWriter(guid, 1, 0, 0, ro);
        if (writerRecord_ != nullptr) {
            writerRecord_->lastLivelinessAssertion = clock_.now();
        }
        return reference;
    }

    // A match of reader e with session i of the writer, fed into the
    // reader's queue (and topicQueues more queues of the same reader kind,
    // each the main queue of another reader of the fixture).
    Match match(PRESLocalEndpoint *e, const REDAWeakReference &writer, int32_t session = 0,
                int32_t state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE,
                std::vector<PRESLocalEndpoint *> moreQueues = {}, int32_t matchKind = 0) {
        Match m;
        m.session = writerGuid_;
        m.session.objectId = PRESPsService_getSessionOid(writerGuid_.objectId, session);
        Cursor cursor(service_->cursors.readerMatch[0], worker_);
        const PRESPsServiceMatchingKey key{m.session, e->head.entity.guid.objectId};
        PRESPsServiceMatchingRO ro{};
        ro.localEndpoint = e->head.selfReference;
        ro.remoteEndpoint = writer;
        ro.matchKind = matchKind;
        int exists = 0;
        // The link code guards a match by its reader's record area.
        m.rw = static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &exists, &m.reference, &key, &ro, readerArea_));
        EXPECT_NE(m.rw, nullptr);
        m.rw->state = state;
        m.rw->isCompatible = 1;
        m.rw->remoteWriterGuid = writerGuid_;
        m.rw->isLinked = session == 0 ? 1 : 0;
        m.rw->historicalDataEndSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        m.rw->nextExpectedSn = REDASequenceNumber{0, 1};
        // As the link code has them: the reader's own queue in the match's
        // node, every further queue in a node of the heap, which the match's
        // removal frees.
        moreQueues.insert(moreQueues.begin(), e);
        for (PRESLocalEndpoint *q : moreQueues) {
            void *writerQueue = addWriterQueue(q, m.session);
            PRESPsServiceRemoteWriterQueueNode *node = &m.rw->ownQueueNode;
            if (q != e) {
                node = nullptr;
                EXPECT_TRUE(MOXOsapiHeap_allocateStructure(
                    &node, struct PRESPsServiceRemoteWriterQueueNode));
                *node = PRESPsServiceRemoteWriterQueueNode{};
            }
            node->queue = writerQueue;
            REDAInlineList_addNodeToBackEA(&m.rw->remoteWriterQueueList, &node->node);
            if (q == e) {
                if (isKeyed(e)) {
                    m.rw->collatorRemoteWriterQueue = writerQueue;
                    static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(writerQueue)
                        ->resendsRefused = 1;
                } else {
                    m.rw->readerQueueRemoteWriterQueue = writerQueue;
                }
            }
        }
        std::memcpy(m.argument.bytes.data(), &m.reference, sizeof(m.reference));
        return m;
    }

    void *addWriterQueue(PRESLocalEndpoint *e, const MIGRtpsGuid &guid) {
        EXPECT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &guid, nullptr, worker_), 1);
        return isKeyed(e) ? static_cast<void *>(
                                PRESCstReaderCollator_findRemoteWriterQueue(keyed(e), &guid, 3))
                          : static_cast<void *>(
                                PRESPsReaderQueue_findRemoteWriterQueue(unkeyed(e), &guid));
    }

    // A received DATA of the writer: the key and value (keyed) or the
    // counter (unkeyed) after a little-endian CDR header.
    MIGGeneratorSample data(int64_t sn, int key, int value, bool keyedPayload = true) {
        auto &bytes = payloads_.emplace_back();
        const unsigned char header[4] = {0x00, 0x01, 0x00, 0x00};
        bytes.insert(bytes.end(), std::begin(header), std::end(header));
        const auto put = [&bytes](int32_t v) {
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
            }
        };
        if (keyedPayload) {
            put(key);
        }
        put(value);
        MIGGeneratorSample s{};
        const REDASequenceNumber number{static_cast<int32_t>(sn >> 32),
                                        static_cast<uint32_t>(sn & 0xFFFFFFFF)};
        const REDABuffer payload{static_cast<int32_t>(bytes.size()),
                                 reinterpret_cast<char *>(bytes.data())};
        const MOXNtpTime source{100, 0};
        EXPECT_EQ(MIGGeneratorSample_set(&s, &number, nullptr, &number, 0, nullptr, &source,
                                         nullptr, 0x05, 0, nullptr, &payload, nullptr, nullptr,
                                         nullptr),
                  1);
        s.batchSampleCount = 1;
        s.sourceGuid = writerGuid_;
        return s;
    }
    MIGGeneratorSample dataFor(PRESLocalEndpoint *e, int64_t sn, int key, int value) {
        return data(sn, key, value, isKeyed(e));
    }

    // reserved: what the reliable protocol holds for the writer (-1 not
    // known, as the best-effort service gives).
    int newData(const Match &m, MIGGeneratorSample &sample, const MOXNtpTime &now = {20, 0},
                int32_t reserved = -1) {
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        return l->onNewData(l, nullptr, nullptr, nullptr, &sample, reserved, &now, m.argument.get(),
                            worker_);
    }

    std::deque<std::vector<unsigned char>> payloads_;
    PRESPsServiceRemoteWriterRW *writerRecord_ = nullptr;
    MIGRtpsGuid writerGuid_ = kWriter; // the writer match() and data() name
};

} // namespace pstest

#endif
