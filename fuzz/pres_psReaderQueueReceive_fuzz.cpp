// Arbitrary DATA through the unkeyed reader queue's receive paths (newData
// from two matched writers, each followed by the writer's free count,
// newAnonData) with arbitrary commitData and
// lostData calls and reads, takes and finishes between them, on a queue with
// small limits (few infos and outstanding reads). The queue's
// invariant checker runs after every call (a broken invariant aborts) and
// every user sample is given back when the queue is deleted.
//
// Input: byte 0 the queue (bit 0 reliable, bit 1 coherent access, bit 2 keep
// all, bit 3 drop incomplete coherent sets, bit 4 availability waits, bits
// 5-7 the history depth - 1); then operations, each a byte whose low two
// bits choose: 0 a DATA, 1 an anonymous DATA, 2 commitData (with bit 3
// clear) or, with bit 3 set, by bits 4-5: a prune after setting the
// lifespan of the writer's entries (bit 6 every writer's) to the next
// byte's low seven bits in seconds, the minimum its bit 7, a forced prune,
// or a drop of as many entries as the next byte's low three bits; 3 with bit 3
// set, by bits 4-5: a read, a take, the finish of the oldest loan, the
// finish of all (bit 6 NOT_READ samples only; the next byte, low three bits,
// the most samples, 7 meaning -1, bit 3 through the query condition of slot
// 0, even first words); 3 with bit 3 clear, by bits 4-5: lostData, the index
// of bit 7 (by reception number modulo 2 or 3) created or, with bit 6,
// deleted, an index condition on it created (the next byte: bits 0-1 the
// key, bit 2 NOT_READ samples only, bit 3 ALIVE instances only, bit 4 NOT_NEW
// views only), or a read (bit 6 a take) through the condition the next byte
// picks, or with bit 7 that condition deleted. Bit 2 picks the writer; the
// next byte is the sequence number. A DATA then
// reads a byte of flags (bit 0 little-endian, bit 1 data, bit 2 batch, bit 3
// in a coherent set starting at the number, bit 4 source timestamp), for a
// batch a byte (sample count and last offset, four bits each), a length
// byte and that many payload bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "cdr/cdr_log.h"
#include "cdr/cdr_stream.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_log.h"
#include "support/psReaderQueueChecker.cpp"

namespace {

int g_out = 0;

void *getSample(void *, void **handle) {
    ++g_out;
    *handle = nullptr;
    return std::calloc(1, 8);
}
void returnSample(void *, void *sample, void *) {
    --g_out;
    std::free(sample);
}
void *createSample(void *) {
    return std::calloc(1, 8);
}
void destroySample(void *, void *sample) {
    std::free(sample);
}
// Reads the header and one 32-bit word.
int deserialize(void *, void **sample, int *drop, MOXCdrStream *s, int encapsulation,
                int withSample, void *) {
    *drop = 0;
    if (encapsulation) {
        uint16_t id = 0;
        if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
            !MOXCdrStream_incrementCurrentPosition(s, 4)) {
            return 0;
        }
        s->endian = (id & 1u) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
        s->needByteSwap = s->endian != s->nativeEndian;
    }
    if (!withSample) {
        return 1;
    }
    uint32_t word = 0;
    if (!MOXCdrStream_deserializeUnsignedLong(s, &word)) {
        return 0;
    }
    std::memcpy(*sample, &word, sizeof(word));
    return 1;
}

// The query condition of slot 0: the sample's word is even.
int evenWord(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
    uint32_t word = 0;
    std::memcpy(&word, sample, sizeof(word));
    return word % 2 == 0 ? 1 : 0;
}

// The two indexes: the reception number modulo 2 and modulo 3.
template <uint32_t M> int byReception(const PRESSampleInfo *a, const PRESSampleInfo *b) {
    return static_cast<int>(a->receptionSequenceNumber.low % M) -
           static_cast<int>(b->receptionSequenceNumber.low % M);
}
const char *const kIndexNames[2] = {"mod2", "mod3"};

PRESTypePlugin plugin() {
    PRESTypePlugin p{};
    p.getSample = getSample;
    p.returnSample = returnSample;
    p.createSample = createSample;
    p.destroySample = destroySample;
    p.deserialize = deserialize;
    p.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    return p;
}

PRESPsReaderQueueProperty property(uint8_t flags) {
    PRESPsReaderQueueProperty p{};
    p.base.maxPooledSerializedSize = -1;
    p.base.maxSerializedSampleSize = 64;
    p.base.readerEntityId = 0x00000104;
    p.base.remoteWriterAllocation = {1, 3, 1};
    p.base.virtualWriterAllocation = {1, 4, 1};
    p.readerGuid = MIGRtpsGuid{1, 2, 3, 0x104};
    p.virtualReaderGuid = p.readerGuid;
    p.initialSamples = 2;
    p.maxSamples = 6;
    p.sampleAllocationIncrement = 2;
    p.maxSamplesPerRemoteWriter = 4;
    p.initialInfos = 1;
    p.maxInfos = 4;
    p.infoAllocationIncrement = 1;
    p.initialOutstandingReads = 1;
    p.maxOutstandingReads = 2;
    p.readAllocationIncrement = 1;
    p.maxSamplesPerRead = 4;
    p.reliability.kind = (flags & 0x01) != 0 ? 2 : 1;
    p.presentation.accessScope = 1;
    p.presentation.coherentAccess = (flags & 0x02) != 0 ? 1 : 0;
    p.presentation.dropIncompleteCoherentSet = (flags & 0x08) != 0 ? 1 : 0;
    p.historyKind = (flags & 0x04) != 0 ? 1 : 0;
    p.historyDepth = ((flags >> 5) & 0x7) + 1;
    p.deadlinePeriod = MOXNtpTime MOX_NTP_TIME_INFINITE;
    p.readerDataLifecycle = {MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE,
                             MOXNtpTime MOX_NTP_TIME_INFINITE, MOXNtpTime MOX_NTP_TIME_INFINITE};
    p.virtualWriterMode = (flags & 0x10) != 0 ? 2 : 1;
    p.checkpointFrequency = 1;
    p.samplesPerAppAck = -1;
    p.virtualReaderAllocation = {1, 2, 1};
    p.serviceRemoteWriterAllocation = {1, 3, 1};
    p.cdrSupportMask = 1;
    p.generateNotAliveNoWritersSample = 1;
    p.maxQueryConditionFilters = 2;
    return p;
}

// Reads the input byte by byte; 0 past its end.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

struct Data {
    MIGReceivedSample sample{};
    std::vector<uint8_t> payload;
    std::vector<uint8_t> batchInfo;
    MOXNtpTime timestamp{100, 5};

    void read(Input &in, uint32_t seq) {
        sample.sn = REDASequenceNumber{0, seq};
        sample.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        sample.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        MOXCdrStream_init(&sample.inlineQosStream);
        const uint8_t flags = in.next();
        sample.submessageFlags = (flags & 0x01) != 0 ? MIG_RECEIVED_SAMPLE_FLAG_LITTLE_ENDIAN : 0;
        if ((flags & 0x08) != 0) {
            sample.coherentSetSn = REDASequenceNumber{0, seq & ~0x3u};
        }
        if ((flags & 0x10) != 0) {
            sample.sourceTimestamp = &timestamp;
            sample.sourceTimestampPresent = 1;
        }
        uint8_t batch = 0;
        if ((flags & 0x04) != 0) {
            batch = in.next();
        }
        const uint8_t length = in.next();
        for (uint8_t i = 0; i < length && in.more(); ++i) {
            payload.push_back(in.next());
        }
        if ((flags & 0x02) != 0) {
            sample.submessageFlags |= MIG_RECEIVED_SAMPLE_FLAG_DATA;
            sample.serializedData = REDABuffer{static_cast<int32_t>(payload.size()),
                                               reinterpret_cast<char *>(payload.data())};
        }
        if ((flags & 0x04) != 0) {
            // Batch information: one plain entry of four octets per sample.
            const int32_t count = batch & 0xF;
            for (int32_t i = 0; i < count; ++i) {
                batchInfo.insert(batchInfo.end(), {0, 0x08, 4, 0, 4, 0, 0, 0});
            }
            sample.batchInfo = REDABuffer{static_cast<int32_t>(batchInfo.size()),
                                          reinterpret_cast<char *>(batchInfo.data())};
            sample.batchSampleCount = count;
            sample.batchLastSnOffset = batch >> 4;
        }
    }
};

// The loans read and take made and finish has not given back.
struct Loans {
    struct Loan {
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t count = 0;
    };
    PRESPsReaderQueue *q;
    uint32_t *words; // the changed query-condition words
    std::deque<Loan> out;
    std::vector<PRESLoanedSampleInfo *> infos; // what the checker sees

    void readOrTake(bool take, bool notReadOnly, uint8_t max,
                    const PRESReaderQueueIndexCondition *index = nullptr) {
        Loan l;
        int32_t fail = 0;
        uint32_t bits = 0;
        const int32_t m = (max & 7) == 7 ? -1 : max & 7;
        if (PRESPsReaderQueue_readOrTake(q, &fail, &l.data, &l.count, &l.infos, &l.count, m,
                                         nullptr, notReadOnly ? PRES_SAMPLE_STATE_NOT_READ : -1, -1,
                                         -1, index == nullptr && (max & 8) != 0 ? 0 : -1, index,
                                         index != nullptr ? &bits : nullptr, words, take ? 1 : 0,
                                         nullptr) != 1) {
            if (l.data != nullptr || l.infos != nullptr) {
                std::abort(); // arrays kept on failure
            }
            return;
        }
        if (l.count > 4 || (l.count == 0) != (l.infos == nullptr)) {
            std::abort(); // beyond the per-read limit, or arrays kept for nothing
        }
        if (l.infos != nullptr) {
            out.push_back(l);
        }
    }
    void finish(Loan l) {
        PRESPsReaderQueue_finish(q, l.infos, l.count, nullptr, words, nullptr);
        for (int32_t i = 0; i < l.count; ++i) {
            if (l.infos[i] != nullptr) {
                std::abort(); // a slot left set
            }
        }
        PRESPsReaderQueue_returnSampleArrays(q, &l.infos, &l.data);
    }
    void finishOldest() {
        if (!out.empty()) {
            finish(out.front());
            out.pop_front();
        }
    }
    void finishAll() {
        while (!out.empty()) {
            finishOldest();
        }
    }
    void sync() {
        infos.clear();
        for (const Loan &l : out) {
            infos.insert(infos.end(), l.infos, l.infos + l.count);
        }
    }
};

// The index conditions made and not deleted, with the index they are on.
struct IndexConditions {
    PRESPsReaderQueue *q;
    struct Made {
        PRESReaderQueueIndexCondition *condition;
        uint32_t index;
    };
    std::vector<Made> made;

    void index(uint8_t op) {
        const uint32_t i = op >> 7;
        if ((op & 0x40) == 0) {
            const int created = PRESPsReaderQueue_createIndex(
                q, kIndexNames[i], i == 0 ? byReception<2> : byReception<3>, nullptr, 0, 0);
            (void)created; // 0 when it exists
            return;
        }
        if (PRESPsReaderQueue_deleteIndex(q, kIndexNames[i]) == 1) {
            std::erase_if(made, [i](const Made &m) { return m.index == i; });
        }
    }
    void condition(uint8_t op, uint8_t shape) {
        const uint32_t i = op >> 7;
        PRESSampleInfo key{};
        key.receptionSequenceNumber = {0, shape & 3u};
        PRESReaderQueueIndexCondition *c = PRESPsReaderQueue_createIndexCondition(
            q, nullptr, kIndexNames[i], &key, (shape & 4) != 0 ? PRES_SAMPLE_STATE_NOT_READ : -1,
            (shape & 0x10) != 0 ? PRES_VIEW_STATE_NOT_NEW : -1,
            (shape & 8) != 0 ? PRES_INSTANCE_STATE_ALIVE : -1);
        if (c != nullptr) {
            if (PRESPsReaderQueue_containsIndexCondition(q, nullptr, c) != 1) {
                std::abort();
            }
            made.push_back({c, i});
        }
    }
    PRESReaderQueueIndexCondition *pick(uint8_t which) const {
        return made.empty() ? nullptr : made[which % made.size()].condition;
    }
    void remove(uint8_t which) {
        if (made.empty()) {
            return;
        }
        const size_t at = which % made.size();
        if (PRESPsReaderQueue_deleteIndexCondition(q, nullptr, made[at].condition) != 1) {
            std::abort();
        }
        made.erase(made.begin() + static_cast<std::ptrdiff_t>(at));
    }
};

void run(const uint8_t *data, size_t size) {
    if (size < 1) {
        return;
    }
    Input in{data, size, 1};
    const PRESPsReaderQueueProperty p = property(data[0]);
    const PRESTypePlugin tp = plugin();
    PRESPsReaderQueue *q =
        PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &tp, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    if (q == nullptr) {
        std::abort();
    }
    PRESPsReaderQueueRemoteWriterQueue *writers[2];
    for (uint32_t i = 0; i < 2; ++i) {
        const MIGRtpsGuid guid{9, 8, 7 + i, 0x103};
        int32_t reason = 0;
        writers[i] = PRESPsReaderQueue_getRemoteWriterQueue(
            q, &reason, nullptr, &guid, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
            nullptr, 0x0101, nullptr, 0, nullptr);
        if (writers[i] == nullptr) {
            std::abort();
        }
    }
    uint32_t words[PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS] = {};
    if (!PRESPsReaderQueue_addQueryConditionFilter(q, 0, 0, nullptr, evenWord, nullptr, nullptr, 0,
                                                   0, words)) {
        std::abort();
    }
    pavo::test::PsReaderQueueChecker checker(q);
    Loans loans{q, words, {}, {}};
    IndexConditions indexes{q, {}};
    checker.setLoans(&loans.infos);
    const MOXNtpTime now{200, 0};
    for (int step = 0; in.more() && step < 64; ++step) {
        const uint8_t op = in.next();
        PRESPsReaderQueueRemoteWriterQueue *w = writers[(op >> 2) & 1];
        const uint32_t seq = in.next();
        int32_t committed = 0;
        int32_t exceeded = 0;
        int32_t lost = 0;
        int32_t lostReason = 0;
        int32_t rejected = 0;
        int32_t rejectedReason = 0;
        const REDASequenceNumber sn{0, seq};
        switch (op & 3) {
        case 0: {
            Data d;
            d.read(in, seq);
            const bool withFirst = (op & 0x08) != 0;
            const REDASequenceNumber last{0, seq + (op >> 4)};
            PRESPsReaderQueue_newData(q, &committed, &exceeded, &lost, &lostReason, &rejected,
                                      &rejectedReason, nullptr, w, withFirst ? &sn : nullptr,
                                      withFirst ? &last : nullptr, &d.sample, nullptr, nullptr, 0,
                                      (op & 0x80) != 0 ? -1 : (op >> 5) & 3, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
            // What the reader would ask the writer for now.
            (void)PRESPsReaderQueue_getFreeCount(q, w);
            break;
        }
        case 1: {
            Data d;
            d.read(in, seq);
            d.sample.senderGuid = MIGRtpsGuid{5, 5, 5, 0x103};
            PRESPsReaderQueue_newAnonData(q, &committed, &lost, &lostReason, &rejected,
                                          &rejectedReason, &d.sample, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
            break;
        }
        case 2:
            if ((op & 0x08) != 0) {
                uint32_t state = 0;
                if (((op >> 4) & 3) >= 2) {
                    int32_t dropped = 0;
                    PRESPsReaderQueue_dropQueueEntries(q, &dropped, static_cast<int32_t>(seq & 7),
                                                       &state, words, nullptr);
                    if (dropped < 0 || dropped > static_cast<int32_t>(seq & 7)) {
                        std::abort();
                    }
                    break;
                }
                const bool update = ((op >> 4) & 3) == 0;
                const MOXNtpTime lifespan{static_cast<int32_t>(seq & 0x7F), 0};
                const MIGRtpsGuid guid{9, 8, 7 + ((op >> 2) & 1u), 0x103};
                PRESPsReaderQueue_pruneAndUpdate(
                    q, &now, update ? static_cast<int32_t>(seq >> 7) : 0, update ? 1 : 0,
                    (op & 0x40) != 0 ? nullptr : &guid, 0, &lifespan, 1, &state, words, nullptr);
                break;
            }
            PRESPsReaderQueue_commitData(q, &lost, &lostReason, &rejected, &rejectedReason, w, &sn,
                                         (op & 0x80) != 0 ? -1 : (op >> 4) & 3, &now, &now, nullptr,
                                         nullptr, nullptr);
            break;
        default:
            if ((op & 0x08) == 0) {
                switch ((op >> 4) & 3) {
                case 0: {
                    // What it counts lost was held by the writer's queue.
                    PRESPsReaderQueueRemoteWriterQueueStatus held{};
                    PRESPsReaderQueueRemoteWriterQueue_getQueueStatus(w, &held);
                    PRESPsReaderQueue_lostData(q, &lost, &lostReason, &rejected, &rejectedReason, w,
                                               &sn, -1, &now, &now, nullptr, nullptr, nullptr);
                    if (lost > held.sampleCount + held.pendingSampleCount) {
                        std::abort();
                    }
                    break;
                }
                case 1:
                    indexes.index(op);
                    break;
                case 2:
                    indexes.condition(op, static_cast<uint8_t>(seq));
                    break;
                default:
                    if ((op & 0x80) != 0) {
                        indexes.remove(static_cast<uint8_t>(seq));
                    } else if (PRESReaderQueueIndexCondition *c =
                                   indexes.pick(static_cast<uint8_t>(seq))) {
                        loans.readOrTake((op & 0x40) != 0, false, 7, c);
                    }
                    break;
                }
                break;
            }
            switch ((op >> 4) & 3) {
            case 0:
            case 1:
                loans.readOrTake(((op >> 4) & 3) == 1, (op & 0x40) != 0, static_cast<uint8_t>(seq));
                break;
            case 2:
                loans.finishOldest();
                break;
            default:
                loans.finishAll();
                break;
            }
            break;
        }
        loans.sync();
        if (lost < 0 || rejected < 0) {
            std::abort();
        }
        checker.check("after a call");
    }
    loans.finishAll();
    loans.sync();
    checker.check("after the last finish");
    if (PRESPsReaderQueue_hasOutstandingLoans(q)) {
        std::abort();
    }
    PRESPsReaderQueue_delete(q, nullptr);
    if (g_out != 0) {
        std::abort(); // a user sample not given back
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        MOXCdrLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    run(data, size);
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of the queue broke
    }
    return 0;
}
