// Arbitrary received DATA through the keyed reader queue's receive path: the
// flags, the inline QoS, the batch sample infos and the payload of each DATA
// come from the input, in either byte order, single or batch, through
// newData (one remote writer) or newAnonData, on queues with small limits
// and reader masks XCDR, XCDR2 or both; then everything is taken and
// finished. The queue's invariants must hold after every DATA and at the
// end.
//
// Input: byte 0 configures the queue: bits 0-1 the data representations
// (0 XCDR, 1 XCDR2, else both), bit 2 best effort, bit 3 keep all (else
// keep last 2), bit 4 a sample limit of 4, bit 5 writer-removed batch
// samples accepted, bit 6 a per-writer limit of 3, bit 7 the form of a
// directed write's reader GUID (big-endian words, else native order) and,
// under keep all, a per-instance limit of 2 (the writer, as one matched
// through the reliable service, has what it refuses sent again). Then
// DATA records, each a 6-byte header and its bytes: flags (bit 0
// little-endian, bit 1 batch, bit 2 anonymous, bit 3 key only, bit 4 inline
// QoS, bit 5 no source timestamp, bit 6 a gap before it, bit 7 raw),
// the batch's sample count, then the lengths of the inline QoS, the sample
// infos and the payload, and the last-sample offset (outside a batch: bit 0
// a take of one sample before the DATA, bit 1 the writer queue's free count
// asked after it, bit 2 the DATA sent again with the previous record's
// number, as a repair is; bits 3-7 below); the bytes follow in
// that order; the first 24 records count. Unless raw, a record's bytes are choices rather than the
// bytes themselves: the inline QoS becomes a list of the parameters the queue reads, each with a
// value of its size, and the payload (and a batch's samples) a serialized test sample of a small
// key, so that most samples get as far as their instance.
//
// Bits 3-7 of a record's last header byte (except in a raw batch, where it
// is the last offset): bits 3-4 the writer that sends it (0 the first one,
// of XCDR; else one more writer, of XCDR (1), XCDR2 (2) or both (3), each
// numbering its own DATA), bit 5 a shaped payload in an XCDR2
// encapsulation (always so from the writer of XCDR2 alone), bit 6 neither
// data nor key: a hash-only dispose or unregister, whose shaped inline QoS
// leads with the key hash in the sender's form and a status of dispose,
// unregister or both; and bit 7 of the first record, for the whole input,
// a type whose key hash differs between the two versions (the last octet
// tells which), as a long key's digests do. Outside a batch, bit 6 of the
// sample count byte has the DATA come out of order (held behind the number
// before it, or the first one still missing), and bit 7 gives the writer's
// first available number up after the DATA: the next number less 4 plus
// bits 0-2, as a HEARTBEAT does. What that counts lost the queue held.
//
// Built as pres_collatorGroup_fuzz (PAVO_FUZZ_COLLATOR_GROUP), the queue has
// group access scope with ordered access, and its takes go through the
// worker's group sample iterator; the same input format. There, each take
// must give a writer's samples of an instance at most once and in their
// order, and the last take, of everything, must leave the group's sample
// list empty.
//
// Built as pres_collatorAppAck_fuzz (PAVO_FUZZ_COLLATOR_APPACK), the queue
// has application acknowledgement: bit 5 of byte 0 makes it explicit (else
// automatic, on the loan's return) and bit 6 picks virtual writer mode 2
// (else 1), in place of the batch and per-writer settings. Outside a batch,
// bits 3-4 of a record's sample count byte then act after its DATA: 1 a take
// of one sample whose virtual numbers are acknowledged one by one, 2 an
// acknowledgement of everything read, 3 the acknowledgement state sent to
// the writer and its confirmation received, of the epoch sent or (bit 5)
// of the one before, as a late or forged APP_ACK_CONF carries.
//
// Built as pres_collatorCoherent_fuzz (PAVO_FUZZ_COLLATOR_COHERENT), the
// queue commits coherent sets (topic access scope, coherent access), and
// bit 5 of byte 0 drops incomplete sets in place of accepting writer-removed
// batch samples. A shaped DATA's first choice then puts it in no set, opens
// a set at its own number or keeps it in its writer's open set (an unknown
// one, or one that lies ahead, now and then), carried in its inline QoS as
// from the wire; with the per-writer and sample limits, followers of held
// sets are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "cdr/cdr_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_log.h"
#include "plainSchedule.h"
#include "pres/cstReaderCollator/cstReaderCollatorReceiveFixture.h"
#include "pres/pres_log.h"
#include "reda/reda_log.h"
#include "rtpsRecords.h"
#include "support/cstReaderCollatorChecker.cpp"
#ifdef PAVO_FUZZ_COLLATOR_GROUP
#include "support/workerDatabase.h"
#endif

namespace {

using pavo::fuzz::Choices;
using pavo::test::Bytes;
using pavo::test::Wire;

// The inline-QoS parameters the queue reads, with their value sizes.
struct Pid {
    uint16_t id;
    uint16_t size;
};
constexpr Pid kPids[] = {{0x0006, 4},  {0x001A, 0}, {0x001B, 0},  {0x001D, 0}, {0x001F, 0},
                         {0x0021, 0},  {0x0023, 8}, {0x0025, 0},  {0x0027, 8}, {0x0029, 0},
                         {0x002B, 8},  {0x0049, 0}, {0x0055, 16}, {0x0056, 8}, {0x0057, 16},
                         {0x0061, 24}, {0x0063, 8}, {0x0070, 16}, {0x0071, 4}, {0x800F, 24},
                         {0x8010, 4},  {0x8011, 4}, {0x8012, 4},  {0x8013, 4}, {0x8019, 4},
                         {0x8020, 4},  {0x8022, 4}, {0x8023, 4},  {0x8024, 4}, {0x8027, 4}};

// DATA handed over, and those for which the type computed a key hash (from
// the serialized sample or from the deserialized one).
uint64_t g_data = 0;
uint64_t g_hashed = 0;
uint64_t g_keyHashes = 0;
bool g_inlineHash = false; // the shaped inline QoS carries the sample's hash
bool g_versioned = false;  // the two versions' forms of a key hash differ

#ifdef PAVO_FUZZ_COLLATOR_GROUP
constexpr bool kGroupOrder = true;
#else
constexpr bool kGroupOrder = false;
#endif
#ifdef PAVO_FUZZ_COLLATOR_APPACK
constexpr bool kAppAck = true;
#else
constexpr bool kAppAck = false;
#endif
#ifdef PAVO_FUZZ_COLLATOR_COHERENT
constexpr bool kCoherent = true;
#else
constexpr bool kCoherent = false;
#endif
// Whether the harness drops what the reader services drop before the queue
// (see run): in group order, and with a virtual writer list, whose numbering
// is the writer's own and never repeats.
constexpr bool kCallersDrop = kGroupOrder || kAppAck;

class Harness : public pavo::test::ReceiveFixture {
  public:
    void TestBody() override {}

#ifdef PAVO_FUZZ_COLLATOR_GROUP
    // The subscriber's per-worker group sample iterators, on the queue's
    // virtual writer list.
    void groupIterators() {
        iterators_ = REDAWorkerFactory_createObjectPerWorker(
            workers_.factory(), "groupSampleIterators",
            PRESPsReaderQueueGroupSampleIterator_newPerWorker, nullptr,
            PRESPsReaderQueueGroupSampleIterator_deletePerWorker, nullptr);
        if (iterators_ == nullptr) {
            std::abort();
        }
        c_->virtualWriterList->groupSampleIterators = iterators_;
    }
    void dropGroupIterators() {
        REDAWorkerFactory_destroyObjectPerWorker(workers_.factory(), iterators_, workers_.worker());
        iterators_ = nullptr;
    }
#endif

    // A take of at most max samples (-1: all), by the worker in group order,
    // its loan returned at once. In group order, a writer's samples of an
    // instance come at most once and in order (not checked once a batch or an
    // anonymous DATA went in: those share or reuse numbers).
    void takeSome(int32_t max, [[maybe_unused]] bool acknowledgeEach = false) {
#ifdef PAVO_FUZZ_COLLATOR_GROUP
        pavo::test::Loan l;
        int32_t dataCount = 0;
        l.result = PRESCstReaderCollator_readOrTake(
            c_, &l.failReason, &l.instanceFailReason, &l.data, &dataCount, &l.infos, &l.count, max,
            nullptr, -1, -1, -1, -1, nullptr, &rcs_, changes_, 1, workers_.worker());
        pavo::test::Loan *kept = keep(l);
        for (int32_t i = 0; i < kept->count && orderChecked_; ++i) {
            const PRESSampleInfo &info = kept->infos[i]->info;
            const auto at = std::make_tuple(
                std::vector<unsigned char>(
                    reinterpret_cast<const unsigned char *>(&info.publicationHandle),
                    reinterpret_cast<const unsigned char *>(&info.publicationHandle + 1)),
                std::vector<unsigned char>(
                    reinterpret_cast<const unsigned char *>(&info.instanceHandle),
                    reinterpret_cast<const unsigned char *>(&info.instanceHandle + 1)));
            const int64_t sn = (static_cast<int64_t>(info.publicationSequenceNumber.high) << 32) |
                               info.publicationSequenceNumber.low;
            auto last = lastTaken_.find(at);
            if (last != lastTaken_.end() && sn <= last->second) {
                ADD_FAILURE() << "number " << sn << " taken after " << last->second;
            }
            lastTaken_[at] = sn;
        }
        check("taken in group order");
        finish(kept);
        check("finished in group order");
        if (max < 0 &&
            REDAInlineList_getSize(&c_->virtualWriterList->groupSampleList.samples) != 0) {
            ADD_FAILURE() << REDAInlineList_getSize(&c_->virtualWriterList->groupSampleList.samples)
                          << " samples left on the group list after a take of all";
        }
#else
        pavo::test::Loan *l = keep(readOrTake(true, max));
        if (max < 0) {
            check("taken");
        }
        if (kAppAck && acknowledgeEach) {
            for (int32_t i = 0; i < l->count; ++i) {
                const PRESSampleInfo &info = l->infos[i]->info;
                MIGRtpsGuid g{};
                PRESOctetGuid_to_mig_guid(&info.publicationVirtualGuid, &g);
                int acked = 0;
                PRESCstReaderCollator_acknowledgeVirtualSample(
                    c_, &acked, nullptr, &g, &info.publicationVirtualSequenceNumber, nullptr, 0,
                    nullptr);
                check("acknowledged one");
            }
        }
        finish(l);
        check(max < 0 ? "finished" : "one taken");
#endif
    }

    // What the application does about acknowledgement after a DATA (see the
    // header): acknowledges samples, or sends the writer its state and takes
    // the writer's confirmation.
    void acknowledgement(Writer *w, uint8_t choice) {
        switch ((choice >> 3) & 0x3) {
        case 1:
            takeSome(1, true);
            break;
        case 2:
            PRESCstReaderCollator_acknowledgeAllReadSamples(c_, nullptr, nullptr);
            check("acknowledged all read");
            break;
        case 3: {
            MIGRtpsAppAck state{};
            PRESCstReaderCollatorRemoteWriterQueue_getAcknowledgementState(w, &state);
            PRESReaderQueueVirtualWriter *vw = PRESReaderQueueVirtualWriterList_findVirtualWriter(
                c_->virtualWriterList, &w->writerGuid);
            const uint32_t epoch = (vw != nullptr ? static_cast<uint32_t>(vw->appAckEpoch) : 0u) -
                                   ((choice & 0x20) != 0 ? 1u : 0u);
            MIGRtpsAppAckPerVirtualWriter entry{};
            MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &w->writerGuid, nullptr, nullptr,
                                                     epoch);
            REDAInlineList entries = REDA_INLINE_LIST_EMPTY;
            REDAInlineList_addNodeToBackEA(&entries, &entry.node);
            MIGRtpsAppAck message{};
            MIGRtpsAppAck_setFromList(&message, &entries);
            PRESCstReaderCollator_confirmAcknowledgement(c_, &w->writerGuid, &message);
            check("confirmed");
            break;
        }
        default:
            break;
        }
    }

    // The key's hash in the form of an encapsulation's version: the
    // fixture's one, or with g_versioned its last octet the version.
    static MIGRtpsKeyHash formOf(int32_t key, bool xcdr2) {
        MIGRtpsKeyHash kh = keyHash(key);
        if (g_versioned) {
            kh.value[15] = xcdr2 ? 2 : 1;
        }
        return kh;
    }
    static bool isXcdr2(uint16_t encapsulation) {
        return encapsulation >= 0x0006 && encapsulation <= 0x000B;
    }

    // A key hash from the payload (a batch's sample, without a header, in
    // the batch's encapsulation), counted.
    static int countedKeyHash(void *data, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader,
                              void *endpoint) {
        const uint16_t batchEncapsulation = s->encapsulationKind;
        uint16_t id = 0;
        const bool peeked = withHeader != 0 && MOXCdrStream_peekEncapsulationId(s, &id);
        const int ok = toKeyHash(data, s, kh, withHeader, endpoint);
        if (ok != 0) {
            *kh = formOf(kh->value[0], isXcdr2(peeked ? id : batchEncapsulation));
        }
        g_keyHashes += ok != 0 ? 1 : 0;
        return ok;
    }

    static int countedInstanceKeyHash(void *data, MIGRtpsKeyHash *kh, const void *sample,
                                      uint16_t encapsulation) {
        const int ok = instanceToKeyHash(data, kh, sample, encapsulation);
        if (ok != 0) {
            *kh = formOf(kh->value[0], isXcdr2(encapsulation));
        }
        g_keyHashes += ok != 0 ? 1 : 0;
        return ok;
    }

    // A parameter list of known parameters; a key hash parameter carries the
    // sample's own hash most of the time.
    // form2: the sender's hash is in XCDR2's form; hashOnly: the list leads
    // with the hash and a lifecycle status.
    static Bytes shapedQos(Choices &in, bool little, int32_t key, bool form2 = false,
                           bool hashOnly = false, int64_t set = -1) {
        Wire w(little);
        const MIGRtpsKeyHash kh = formOf(key, form2);
        if (set >= 0) {
            w.param(0x0056, [set](Wire &v) { v.sn(set); });
        }
        if (hashOnly) {
            w.param(0x0070, [&](Wire &v) {
                for (unsigned char octet : kh.value) {
                    v.u8(octet);
                }
            });
            const uint8_t status = static_cast<uint8_t>(1 + in.byte() % 3);
            w.param(0x0071, [&](Wire &v) { v.u8(0).u8(0).u8(0).u8(status); });
            g_inlineHash = true;
        }
        const uint32_t n = in.byte() % 6;
        for (uint32_t i = 0; i < n; ++i) {
            const Pid &pid = kPids[in.byte() % (sizeof kPids / sizeof kPids[0])];
            const bool ownHash = pid.id == 0x0070 && in.byte() % 4 != 0;
            g_inlineHash = g_inlineHash || ownHash;
            w.param(pid.id, [&](Wire &v) {
                if (ownHash) {
                    for (int k = 0; k < 16; ++k) {
                        v.u8(kh.value[k]);
                    }
                    return;
                }
                for (uint16_t k = 0; k < pid.size; ++k) {
                    v.u8(in.byte());
                }
            });
        }
        return w.sentinel().get();
    }
    static int32_t valueOf(Choices &in) {
        const int32_t v = static_cast<int32_t>(in.u32());
        return v == kPoison && in.byte() % 2 == 0 ? v + 1 : v;
    }
    // A shaped DATA (or batch) from the record's bytes.
    static void shape(pavo::test::Data &d, Choices &in, bool batch, uint8_t batchCount,
                      bool form2 = false, bool hashOnly = false, int64_t *openSet = nullptr) {
        // The DATA's coherent set (-1: none), in its inline QoS.
        int64_t set = -1;
        if (openSet != nullptr) {
            const uint8_t choice = in.byte();
            switch (choice % 8) {
            case 0:
            case 1:
                *openSet = -1;
                break;
            case 2:
            case 3:
                *openSet = d.sn;
                break;
            case 4:
                *openSet = d.sn + 1 + choice / 8 % 4; // ahead of the DATA
                break;
            default:
                if (*openSet < 0) {
                    *openSet = d.sn;
                }
                break;
            }
            set = *openSet;
            if (set >= 0) {
                d.withQos = true;
            }
        }
        const int32_t key = in.byte() % 4;
        const bool keyOnly = d.flags == 0x08;
        if (hashOnly && !batch) {
            d.flags = 0;
            d.payload.clear();
            d.qos = shapedQos(in, d.little, key, form2, true, set);
            d.withQos = true;
            return;
        }
        if (batch) {
            std::vector<pavo::test::CollatorBatchSample> samples;
            const uint32_t count = 1 + batchCount % 4;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t kind = in.byte();
                pavo::test::CollatorBatchSample b =
                    pavo::test::bs(i == 0 ? key : kind % 4, valueOf(in),
                                   kind >= 0xF0   ? 0x20
                                   : kind >= 0xE8 ? 0x10
                                                  : 0x08);
                if (kind % 8 == 1) {
                    b.timestamp = kind;
                }
                if (kind % 16 == 3) {
                    b.qos = shapedQos(in, d.little, b.key, form2);
                }
                samples.push_back(b);
            }
            const pavo::test::Data made = pavo::test::batchOf(samples, d.sn, d.little);
            d.firstSn = made.firstSn;
            d.payload = made.payload;
            d.infos = made.infos;
            d.batchCount = made.batchCount;
            d.lastOffset = made.lastOffset;
            d.flags = made.flags;
        } else {
            d.payload = pavo::test::payloadOf(d.little, key, valueOf(in), keyOnly);
        }
        if (form2) {
            d.payload[1] = static_cast<unsigned char>(d.payload[1] | 0x06); // CDR2_BE or CDR2_LE
        }
        if (d.withQos) {
            d.qos = shapedQos(in, d.little, key, form2, false, set);
        }
    }

    void run(const uint8_t *data, size_t size) {
        const uint8_t config = data[0];
        g_versioned = size >= 7 && (data[6] & 0x80) != 0 && (data[1] & 0x82) != 0x82;
        buildReceiving([this, config](PRESCstReaderCollatorProperty &p) {
            // The test type is bounded, as a real one is: without a bound a
            // compressed payload could claim any size up to 2 GiB and the
            // queue would take a buffer of that size for it.
            plugin_.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) {
                return uint32_t{64};
            };
            plugin_.serializedSampleToKeyHash = countedKeyHash;
            plugin_.instanceToKeyHash = countedInstanceKeyHash;
            // Pools start small: the queue is made anew for every input.
            for (PRESReaderQueueAllocation *a :
                 {&p.remoteWriters, &p.snapshotInfos, &p.samples, &p.instances, &p.totalInstances,
                  &p.remoteWritersPerInstance, &p.virtualWritersPerInstance, &p.infos,
                  &p.outstandingLoans, &p.virtualWriterPools[0], &p.virtualWriterPools[1]}) {
                a->initial = 1;
            }
            if (kGroupOrder) {
                p.presentation = {2, 0, 1, 0};
            }
            if (kCoherent) {
                p.presentation = {1, 1, 0, (config >> 5) & 1};
            }
            const int mask = config & 0x3;
            p.cdrSupportMask = mask == 0 ? 0x1 : mask == 1 ? 0x2 : 0x3;
            p.reliability.kind = (config & 0x4) != 0 ? 1 : 2;
            p.history =
                (config & 0x8) != 0 ? PRESHistoryQosPolicy{1, 0} : PRESHistoryQosPolicy{0, 2};
            if ((config & 0x10) != 0) {
                p.samples = {4, 4, 1};
            }
            if (kAppAck) {
                p.reliability.acknowledgmentKind = (config & 0x20) != 0 ? 2 : 1;
                p.virtualWriterMode = (config & 0x40) != 0 ? 2 : 1;
            } else {
                p.acceptWriterRemovedBatchSamples = kCoherent ? 0 : (config >> 5) & 1;
                if ((config & 0x40) != 0) {
                    p.maxSamplesPerRemoteWriter = 3;
                }
            }
            if ((config & 0x88) == 0x88) {
                p.maxSamplesPerInstance = 2;
            }
        });
#ifdef PAVO_FUZZ_COLLATOR_GROUP
        groupIterators();
#endif
        // The first writer, and those of XCDR, XCDR2 and both made when a
        // record first names them; each numbers its own DATA.
        Writer *writers[4] = {writer(), nullptr, nullptr, nullptr};
        writers[0]->resendsRefused = 1;
        int64_t sns[4] = {1, 1, 1, 1};
        int64_t previouses[4] = {1, 1, 1, 1};
        int64_t missing[4] = {0, 0, 0, 0};      // the first number not come, 0: none
        int64_t leads[4] = {1, 1, 1, 1};        // the first number not yet known come
        int64_t openSets[4] = {-1, -1, -1, -1}; // each writer's open coherent set
        // In group order (and with application acknowledgement) the queue
        // gets only what the reader services pass
        // on: they drop a duplicate (a best-effort reader everything at or
        // below its last number, a reliable one what lies below its lead or
        // in its window), so a DATA below the lead, or one sent again after
        // it was consumed (stored, held or counted lost), does not reach
        // the queue. A refused DATA leaves the lead where it was, and the
        // writer sends it again. consumedBefore: the writer's previous DATA
        // was consumed.
        bool consumedBefore[4] = {false, false, false, false};
        size_t at = 1;
        // At most 24 DATA: the checker's pass after each keeps a run short.
        for (int records = 0; records < 24 && at + 6 <= size; ++records) {
            const uint8_t *h = data + at;
            at += 6;
            const size_t qosLength = h[2], infosLength = h[3], payloadLength = h[4];
            if (at + qosLength + infosLength + payloadLength > size) {
                break;
            }
            pavo::test::Data d;
            d.little = (h[0] & 0x1) != 0;
            const bool batch = (h[0] & 0x2) != 0;
            const bool anonymous = (h[0] & 0x4) != 0;
            d.flags = (h[0] & 0x8) != 0 ? 0x08 : 0x04;
            d.withQos = (h[0] & 0x10) != 0;
            d.timestampSet = (h[0] & 0x20) == 0;
            const uint8_t extra = batch ? 0 : h[5];
            const bool rawBatch = batch && (h[0] & 0x80) != 0;
            const uint8_t more = rawBatch ? 0 : h[5];
            const size_t slot = (more >> 3) & 0x3;
            if (slot != 0 && writers[slot] == nullptr) {
                pavo::test::TestRemoteWriterShape writerShape;
                writerShape.guid = MIGRtpsGuid{1 + static_cast<uint32_t>(slot), 2, 2, 0x102};
                writerShape.dataRepresentationMask = static_cast<uint32_t>(slot);
                writers[slot] = writer(writerShape);
                if (writers[slot] != nullptr) {
                    writers[slot]->resendsRefused = 1;
                }
            }
            Writer *w = writers[slot] != nullptr ? writers[slot] : writers[0];
            int64_t &sn = sns[slot];
            int64_t &previous = previouses[slot];
            const bool form2 = (more & 0x20) != 0 || slot == 2;
            const bool hashOnly = (more & 0x40) != 0;
            if ((extra & 0x1) != 0) {
                takeSome(1);
            }
            const int64_t snBefore = sn;
            if ((extra & 0x4) != 0) {
                sn = previous;
            } else if ((h[0] & 0x40) != 0) {
                sn += 2;
            }
            previous = sn;
            d.sn = sn;
            d.qos.assign(data + at, data + at + qosLength);
            at += qosLength;
            const pavo::test::Bytes infos(data + at, data + at + infosLength);
            at += infosLength;
            d.payload.assign(data + at, data + at + payloadLength);
            at += payloadLength;
            int64_t count = 1;
            g_inlineHash = false;
            if ((h[0] & 0x80) == 0) {
                // The record's bytes, all of them, are the choices.
                Choices choices(data + at - qosLength - infosLength - payloadLength,
                                qosLength + infosLength + payloadLength);
                d.sn = sn;
                shape(d, choices, batch, h[1], form2, hashOnly,
                      kCoherent ? &openSets[slot] : nullptr);
                if (batch) {
                    count = d.lastOffset + 1;
                }
            } else if (hashOnly && !batch) {
                d.flags = 0;
            } else if (batch) {
                d.firstSn = sn;
                d.infos = infos;
                if (d.infos.empty()) {
                    d.infos.push_back(0); // a batch has sample infos
                }
                d.batchCount = h[1];
                d.lastOffset = h[5];
                count = d.lastOffset + 1;
            }
            const uint64_t hashesBefore = g_keyHashes;
#ifdef PAVO_FUZZ_COLLATOR_GROUP
            orderChecked_ = orderChecked_ && !batch && !anonymous;
#endif
            const bool duplicate =
                kCallersDrop &&
                (anonymous ? (extra & 0x4) != 0 && consumedBefore[slot] : sn < leads[slot]);
            if (duplicate) {
                // Dropped by the reader service: nothing reaches the queue.
            } else if (anonymous) {
                d.sender = MIGRtpsGuid{9, 9, 9, 0x202};
                const MOXNtpTime now{10, 0};
                int32_t available = 0, lost = 0, lostReason = 0, rejected = 0, rejectedReason = 0;
                MIGRtpsKeyHash kh{};
                consumedBefore[slot] =
                    PRESCstReaderCollator_newAnonData(c_, &available, &lost, &lostReason, &rejected,
                                                      &rejectedReason, &kh, d.build(), &now, &now,
                                                      &rcs_, changes_, nullptr, nullptr) == 1;
            } else {
                d.sender = w->writerGuid;
                // Outside a batch, bit 6 of the count byte: the DATA comes
                // while the number before it (or the first one missing since)
                // has not, so the queue holds it. The lead never goes back:
                // the missing number is at or above it, and below the DATA.
                const int64_t gone = missing[slot] > 0 ? missing[slot] : sn - 1;
                if (!batch && (h[1] & 0x40) != 0 && gone >= leads[slot] && gone < sn) {
                    missing[slot] = gone;
                    consumedBefore[slot] = receive(w, d, gone, gone).result == 1;
                } else {
                    const int64_t leadBefore = leads[slot];
                    missing[slot] = 0;
                    leads[slot] = std::max(leads[slot], sn + count);
                    consumedBefore[slot] = receive(w, d, sn, sn + count).result == 1;
                    if (kCallersDrop && !consumedBefore[slot]) {
                        leads[slot] = leadBefore;
                    }
                }
            }
            // A dropped duplicate leaves the numbering where it was.
            sn = duplicate ? std::max(snBefore, sn + count) : sn + count;
            ++g_data;
            g_hashed += g_keyHashes != hashesBefore || g_inlineHash ? 1 : 0;
            check("after a DATA");
            // Outside a batch, bit 7 of the count byte: the writer's first
            // available number then moves to the next one less 4 plus bits
            // 0-2, as a HEARTBEAT moves it, past held samples or not. What
            // that counts lost the writer's queue held.
            const int64_t firstRelevant = sn - 4 + (h[1] & 0x7);
            if (!batch && !anonymous && (h[1] & 0x80) != 0 && firstRelevant > leads[slot]) {
                const int32_t held = w->heldSampleCount;
                leads[slot] = firstRelevant;
                const pavo::test::CommitResult r = lostData(w, firstRelevant);
                if (missing[slot] > 0 && firstRelevant > missing[slot]) {
                    missing[slot] = firstRelevant < sn ? firstRelevant : 0;
                }
                check("after a loss");
                if (r.lost > std::max(held, 0)) {
                    ADD_FAILURE() << "lost " << r.lost << " with " << held << " held";
                }
            }
            if (kAppAck && !batch && !anonymous) {
                acknowledgement(w, h[1]);
            }
            if ((extra & 0x2) != 0 && PRESCstReaderCollator_getFreeCount(c_, w, nullptr) < 0) {
                ADD_FAILURE() << "a negative free count";
            }
            if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
                break;
            }
        }
        takeSome(-1);
        destroy();
#ifdef PAVO_FUZZ_COLLATOR_GROUP
        dropGroupIterators();
#endif
    }

  private:
#ifdef PAVO_FUZZ_COLLATOR_GROUP
    pavo::test::WorkerDatabase workers_;
    REDAObjectPerWorker *iterators_ = nullptr;
    // The number last taken per writer and instance (their handles' bytes).
    std::map<std::tuple<std::vector<unsigned char>, std::vector<unsigned char>>, int64_t>
        lastTaken_;
    bool orderChecked_ = true;
#endif
};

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
    static const bool counting = [] {
        if (getenv("PAVO_FUZZ_REACH") != nullptr) {
            atexit([] {
                fprintf(stderr, "reach: built %llu reached %llu\n",
                        static_cast<unsigned long long>(g_data),
                        static_cast<unsigned long long>(g_hashed));
            });
        }
        return true;
    }();
    (void)counting;
    if (size < 1) {
        return 0;
    }
    {
        Harness harness;
        harness.run(data, size);
    }
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // an invariant of the queue broke
    }
    return 0;
}
