// The reliable writer's synchronous repair: the samples a reader (or a
// multicast group) asked for again, GAPs for what it cannot have, and a
// piggyback HEARTBEAT.
#include <cstring>

#include "commend/commend_filterStatus.h"
#include "mig/dataAdd.hpp"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsBitmap.h"
#include "mig/rtpsGuid.hpp"
#include "mig/submessageCount.hpp"
#include "pavo/wrapping.hpp"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "rtps_wire/wire.hpp"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;

constexpr int kLoansMax = 32;
constexpr uint16_t kServed = 0xFFFE;
constexpr uint16_t kNoEncapsulation = 0xFFFF;
constexpr uint8_t kSerializedFlags = pavo::rtps::kFlagData | pavo::rtps::kFlagKey;

// Pairs of the local and matched statistics.
constexpr int kFiltered = 1;
constexpr int kHeartbeats = 2;
constexpr int kPulled = 3;

void countPair(int64_t *pairs, int pair, int64_t bytes) {
    pairs[4 * pair] += 1;
    pairs[4 * pair + 1] += 1;
    pairs[4 * pair + 2] += bytes;
    pairs[4 * pair + 3] += bytes;
}

using pavo::mig::guidIsZero;
using pavo::reda::snIsUnknown;
using pavo::reda::snLess;
using pavo::reda::snPlus;

// One repair call: its units, the pending GAP and the loans of the open
// message.
class Repair {
  public:
    Repair(COMMENDSrWriterService *s, bool toGroup, const COMMENDSrWriterServiceWriterRO *ro,
           COMMENDSrWriterServiceWriterRW *w, const COMMENDSrWriterServiceRemoteReaderKey *key,
           const COMMENDSrWriterServiceRemoteReaderRO *readerRO, ReaderRW *reader,
           const MOXNtpTime *now, REDAWorker *worker)
        : s_(s), toGroup_(toGroup), ro_(ro), w_(w), key_(key), readerRO_(readerRO), reader_(reader),
          now_(now), worker_(worker), generator_(s->parent.facade->generator) {
        if (!toGroup) {
            guid_ = key->readerGuid;
        }
    }
    ~Repair() { (void)returnLoans(); }

    bool run(bool piggyback, const REDASequenceNumber &highest,
             const REDASequenceNumber &highestVirtual, const REDASequenceNumber &first,
             const MIGRtpsBitmap &set, const REDAWeakReference *groupDestinations);

  private:
    // Where the walk of one unit's repair set stands; the history reads and
    // moves the numbers through their addresses, all but last, the end of
    // the set, which it is handed a copy of.
    struct Walk {
        MIGRtpsBitmap set;
        REDASequenceNumber last;
        REDASequenceNumber sn;
        REDASequenceNumber candidate;
    };
    // What the walk carries from one number to the next.
    struct Progress {
        COMMENDWriterSampleListener *listener;
        const void *cookie;
        REDASequenceNumber examined;
        int32_t budget;
        int inMessage;
    };
    // What the history gave for the walk's sequence number.
    struct Requested {
        MIGGeneratorSample *sample;
        bool found;
        bool lastOne;
        uint32_t dropped;
        uint32_t invalid;
    };
    enum class Next { Go, Stop, Fail };

    bool unit(int i, bool piggyback, const REDASequenceNumber &highest,
              const REDASequenceNumber &highestVirtual, const REDASequenceNumber &first,
              const MIGRtpsBitmap &given);
    bool request(Walk &walk, const Progress &p, Requested &r);
    bool serialize(const Progress &p, MIGGeneratorSample *sample);
    Next missing(Walk &walk);
    Next send(Walk &walk, Progress &p, const Requested &r);
    Next filteredOut(Walk &walk, const Requested &r);
    Next gapForOtherReader(const Walk &walk, const Requested &r);
    Next deliver(Walk &walk, Progress &p, const Requested &r);
    bool extendFinalGap(const REDASequenceNumber &examined);
    bool piggybackHeartbeat(const REDASequenceNumber &highest,
                            const REDASequenceNumber &highestVirtual);
    bool begin() {
        awaitSend(*w_);
        if (!MIGGenerator_beginMessage(generator_, -1, nullptr, destinations_, count_,
                                       w_->transportPriority, &w_->localWriter.securityProperty,
                                       worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
            return false;
        }
        open_ = true;
        return true;
    }
    bool finish() {
        open_ = false;
        if (!MIGGenerator_finishMessage(generator_, worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "finishMessage");
            return false;
        }
        return true;
    }
    bool returnLoan(MIGGeneratorSample *sample) {
        if (!COMMENDSrWriterService_returnSampleLoan(ro_, w_, sample, encapsulationIndex_,
                                                     worker_)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Sample loan\n");
            return false;
        }
        return true;
    }
    bool returnLoans() {
        bool ok = true;
        if (open_) {
            // A message still open references the loans: it goes first.
            ok = finish();
        }
        for (int i = 0; i < loanCount_; ++i) {
            ok = returnLoan(loans_[i]) && ok;
        }
        loanCount_ = 0;
        return ok;
    }
    bool addToGap(const REDASequenceNumber &from, const REDASequenceNumber &to) {
        int32_t size = 0;
        int started = 1;
        if (!COMMENDSrWriterService_updateGapState(s_, &size, &started, &gapStart_, &gapBitmap_,
                                                   &from, &to, count_, destinations_, key_, w_,
                                                   &guid_, reader_, toGroup_ ? 1 : 0, worker_)) {
            COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "gap state for sample (%d, %u)",
                                from.high, from.low);
            return false;
        }
        total_ += size;
        return true;
    }
    bool flushGap() {
        if (snIsUnknown(gapStart_)) {
            return true;
        }
        int started = 1;
        if (!COMMENDSrWriterService_sendGapToRR(s_, nullptr, &started, &gapStart_, &gapBitmap_,
                                                count_, destinations_, key_, w_, &guid_, reader_,
                                                toGroup_ ? 1 : 0, worker_)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send GAP");
            return false;
        }
        gapStart_ = COMMEND_SRW_GAP_START_NONE;
        std::memset(&gapBitmap_, 0, sizeof gapBitmap_);
        return true;
    }
    int64_t sizeOf(const MIGGeneratorSample &sample) const {
        return sample.serializedData != nullptr
                   ? sample.serializedData[encapsulationIndex_].buffer.length
                   : 0;
    }
    // A repair to the reader alone, which reads no session submessages.
    bool plain() const { return !toGroup_ && plainFormsFor(*w_, reader_); }
    void countForReader(uint32_t kind, int pair, int64_t bytes) {
        countPair(w_->statisticsStorage.pairs, pair, bytes);
        countPair(reader_->matchedStatsStorage.pairs, pair, bytes);
        (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            s_, reader_, kind, bytes, toGroup_ ? 1 : 0, worker_);
    }
    // On failure *refused says whether the generator will never take the
    // sample (an encoder or a hook refused it, or it fits no message).
    bool addData(MIGGeneratorSample *sample, int32_t *size, const char **name, bool *refused) {
        const MIGGeneratorReceiverHandles *handles =
            toGroup_ ? nullptr : &reader_->interceptorHandle;
        using pavo::mig::DataSubmessage;
        DataSubmessage kind = DataSubmessage::kData;
        *name = "DATA";
        if (w_->batching) {
            kind = DataSubmessage::kDataBatch;
            *name = "DATA_BATCH";
        } else if (w_->sessions && !plain()) {
            kind = DataSubmessage::kDataSession;
            *name = "DATA_SESSION";
        }
        pavo::mig::AddFailure failure = pavo::mig::AddFailure::kNone;
        const int ok =
            pavo::mig::addSample(generator_, kind, size, &guid_, key_->writerOid, handles, sample,
                                 encapsulationIndex_, &failure, worker_);
        *refused = ok == 0 && failure == pavo::mig::AddFailure::kRefused;
        if (!ok) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, *name);
        }
        return ok != 0;
    }

    COMMENDSrWriterService *s_;
    bool toGroup_;
    const COMMENDSrWriterServiceWriterRO *ro_;
    COMMENDSrWriterServiceWriterRW *w_;
    const COMMENDSrWriterServiceRemoteReaderKey *key_;
    const COMMENDSrWriterServiceRemoteReaderRO *readerRO_;
    ReaderRW *reader_;
    const MOXNtpTime *now_;
    REDAWorker *worker_;
    MIGGenerator *generator_;
    MIGRtpsGuid guid_{};
    uint16_t keys_[COMMEND_SRW_UNICAST_LOCATOR_MAX] = {};
    const REDAWeakReference *unitDestinations_ = nullptr;
    REDAWeakReference *destinations_ = nullptr;
    int count_ = 0;
    int32_t capacity_ = 0;
    int32_t encapsulationIndex_ = 0;
    uint32_t sizeLimit_ = 0;
    REDASequenceNumber gapStart_ = COMMEND_SRW_GAP_START_NONE;
    MIGRtpsBitmap gapBitmap_{};
    MIGGeneratorSample *loans_[kLoansMax] = {};
    int loanCount_ = 0;
    int64_t total_ = 0;
    bool open_ = false;
    bool heartbeatCounted_ = false;
};

bool Repair::run(bool piggyback, const REDASequenceNumber &highest,
                 const REDASequenceNumber &highestVirtual, const REDASequenceNumber &first,
                 const MIGRtpsBitmap &set, const REDAWeakReference *groupDestinations) {
    int units = 0;
    const uint32_t *indices = nullptr;
    if (toGroup_) {
        units = static_cast<int>(reader_->groupCount < COMMEND_SRW_REMOTE_READER_GROUP_MAX
                                     ? reader_->groupCount
                                     : COMMEND_SRW_REMOTE_READER_GROUP_MAX);
        std::memcpy(keys_, reader_->multicastEncapsulation, sizeof reader_->multicastEncapsulation);
        unitDestinations_ = groupDestinations;
        sizeLimit_ = reader_->multicastMessageSizeMax;
        indices = reader_->multicastEncapsulationIndex;
    } else {
        units = static_cast<int>(reader_->unicastLocatorCount < COMMEND_SRW_UNICAST_LOCATOR_MAX
                                     ? reader_->unicastLocatorCount
                                     : COMMEND_SRW_UNICAST_LOCATOR_MAX);
        std::memcpy(keys_, reader_->unicastEncapsulation, sizeof reader_->unicastEncapsulation);
        unitDestinations_ = reader_->unicastDestinationWRs;
        sizeLimit_ = reader_->unicastMessageSizeMax;
        indices = reader_->unicastEncapsulationIndex;
    }
    if (units == 0 || unitDestinations_ == nullptr) {
        return true;
    }
    destinations_ = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker_, s_->destinationArrayPerWorker));
    if (destinations_ == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    capacity_ = s_->destinationArrayCapacity;
    for (int i = 0; i < units; ++i) {
        if (keys_[i] == kServed) {
            continue;
        }
        if (keys_[i] == kNoEncapsulation) {
            COMMENDLog_local(kSubmodule, &MOX_LOG_ANY_s, "invalid designated encapsulation");
            continue;
        }
        encapsulationIndex_ = static_cast<int32_t>(indices[i]);
        count_ = 0;
        const uint16_t key = keys_[i];
        for (int j = i; j < units; ++j) {
            if (keys_[j] == key) {
                if (count_ < capacity_) {
                    destinations_[count_++] = unitDestinations_[j];
                }
                keys_[j] = kServed;
            }
        }
        if (!unit(i, piggyback, highest, highestVirtual, first, set)) {
            return false;
        }
    }
    return true;
}

bool Repair::unit(int, bool piggyback, const REDASequenceNumber &highest,
                  const REDASequenceNumber &highestVirtual, const REDASequenceNumber &first,
                  const MIGRtpsBitmap &given) {
    Walk walk{given, snPlus(given.base, given.numBits - 1), first, first};
    if (!begin()) {
        return false;
    }
    Progress p{w_->sampleListener, ro_->localWriter.presentationWriterInfo, first,
               w_->maxBytesPerRepair, 0};
    total_ = 0;
    while (p.budget > 0) {
        if (!MIGRtpsBitmap_getFirstBit(&walk.set, &walk.sn, 0) || snLess(highest, walk.sn)) {
            break;
        }
        if (p.inMessage == kLoansMax) {
            if (!finish() || !returnLoans() || !begin()) {
                return false;
            }
            p.inMessage = 0;
        }
        Requested r;
        walk.candidate = walk.sn;
        if (!request(walk, p, r)) {
            return false;
        }
        const Next next = r.found ? send(walk, p, r) : missing(walk);
        if (next == Next::Fail) {
            return false;
        }
        if (next == Next::Stop) {
            break;
        }
        p.examined = walk.candidate;
        (void)MIGRtpsBitmap_shift(&walk.set, &walk.candidate);
        MIGRtpsBitmap_truncate(&walk.set, &walk.last);
        if (r.lastOne || total_ >= p.budget || snLess(walk.last, walk.set.base)) {
            break;
        }
    }
    if (!snIsUnknown(gapStart_) && (!extendFinalGap(p.examined) || !flushGap())) {
        return false;
    }
    if (piggyback && !w_->disableRepairPiggybackHeartbeat &&
        !piggybackHeartbeat(highest, highestVirtual)) {
        return false;
    }
    if (!finish()) {
        return false;
    }
    reader_->lastRepairTime = *now_;
    return returnLoans();
}

// Asks the history for the walk's sequence number; walk.candidate comes back as
// the next one the history holds.
bool Repair::request(Walk &walk, const Progress &p, Requested &r) {
    const unsigned char *filterState = toGroup_ ? nullptr : reader_->filterSignature;
    MIGGeneratorSample *sample = nullptr;
    int found = 0;
    COMMENDFilterStatus status{};
    // The writer history takes the last number for its own next virtual
    // one and writes it: the walk's end, which the set is cut to after every
    // number, stays the requested set's.
    REDASequenceNumber last = walk.last;
    if (p.listener == nullptr || p.listener->onDataRequest == nullptr ||
        !p.listener->onDataRequest(p.listener, &sample, &found, &w_->firstSn, &walk.candidate,
                                   &w_->firstVirtualSn, &last, 0, p.cookie, &walk.sn, filterState,
                                   reader_->filterIndex, &status, now_, &readerRO_->virtualGuid,
                                   worker_)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onDataRequest");
        COMMENDFilterStatus_finalize(&status);
        return false;
    }
    r.dropped = status.droppedMask;
    r.invalid = status.invalidMask;
    COMMENDFilterStatus_finalize(&status);
    const bool atCandidate = REDASequenceNumber_compare(&walk.candidate, &walk.sn) == 0;
    if (atCandidate) {
        walk.candidate = snPlus(walk.sn, 1);
    }
    r.lastOne = atCandidate && found != 0;
    r.sample = sample;
    r.found = found != 0 && sample != nullptr;
    if (r.found && (sample->flags & kSerializedFlags) != 0 && sample->serializedData != nullptr &&
        sample->serializedData[encapsulationIndex_].buffer.pointer == nullptr) {
        r.found = serialize(p, sample);
    }
    return true;
}

// Serializes the sample for the unit's encapsulation; one that cannot be
// goes back to the history and counts as missing.
bool Repair::serialize(const Progress &p, MIGGeneratorSample *sample) {
    const int16_t id =
        static_cast<int16_t>(ro_->localWriter.encapsulations[encapsulationIndex_].id);
    if (p.listener->onSerializeSample == nullptr ||
        !p.listener->onSerializeSample(p.listener, p.cookie, sample, id, worker_)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
        if (p.listener->onDataLoanFinish != nullptr) {
            p.listener->onDataLoanFinish(p.listener, sample, p.cookie, worker_);
        }
        return false;
    }
    return true;
}

// A sample the history lacks: a GAP, unless it lies before the history.
Repair::Next Repair::missing(Walk &walk) {
    if (!snLess(walk.sn, w_->firstSn)) {
        return addToGap(walk.sn, walk.candidate) ? Next::Go : Next::Fail;
    }
    (void)MIGRtpsBitmap_shift(&walk.set, &w_->firstSn);
    return Next::Go;
}

// A sample the history has: filtered out, directed at another reader, or
// sent in the open message.
Repair::Next Repair::send(Walk &walk, Progress &p, const Requested &r) {
    MIGGeneratorSample *sample = r.sample;
    int fragment = 0;
    if (!COMMENDFacade_canSampleBeSent(
            s_->parent.facade, &fragment, reinterpret_cast<COMMENDWriterSample *>(sample),
            encapsulationIndex_, &ro_->localWriter, &w_->localWriter, sizeLimit_, 1, worker_) ||
        fragment != 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "sample cannot be sent");
        return returnLoan(sample) ? Next::Stop : Next::Fail;
    }
    const bool evaluated = (r.invalid & 1u) == 0 && !toGroup_;
    if (evaluated && (r.dropped & 1u) != 0) {
        return filteredOut(walk, r);
    }
    if (evaluated &&
        (!prepareInlineQos(*sample) ||
         !writeContentFilterInfo(*sample, 0x80000000u, 1, &reader_->filterSignature))) {
        (void)returnLoan(sample);
        return Next::Fail;
    }
    const bool forReader = toGroup_ || guidIsZero(sample->directedReaderGuid) ||
                           std::memcmp(&sample->directedReaderGuid, &guid_, sizeof guid_) == 0;
    const Next next = forReader ? deliver(walk, p, r) : gapForOtherReader(walk, r);
    if (next != Next::Go) {
        return next;
    }
    (void)MIGRtpsBitmap_setBit(&walk.set, &walk.sn, 1);
    walk.sn = snPlus(walk.sn, 1);
    return Next::Go;
}

Repair::Next Repair::filteredOut(Walk &walk, const Requested &r) {
    const int64_t bytes = sizeOf(*r.sample);
    if (!addToGap(walk.sn, walk.candidate)) {
        (void)returnLoan(r.sample);
        return Next::Fail;
    }
    countForReader(COMMEND_SRW_STATS_FILTERED, kFiltered, bytes);
    if (!returnLoan(r.sample)) {
        return Next::Fail;
    }
    (void)MIGRtpsBitmap_setBit(&walk.set, &walk.sn, 1);
    return Next::Go;
}

Repair::Next Repair::gapForOtherReader(const Walk &walk, const Requested &r) {
    if (!addToGap(walk.sn, walk.candidate)) {
        (void)returnLoan(r.sample);
        return Next::Fail;
    }
    return returnLoan(r.sample) ? Next::Go : Next::Fail;
}

// The pending GAP goes first, then what the history skipped joins a new one
// and the sample joins the message, unless it would pass the repair's
// budget in a message that already holds one.
Repair::Next Repair::deliver(Walk &walk, Progress &p, const Requested &r) {
    MIGGeneratorSample *sample = r.sample;
    if (!flushGap()) {
        (void)returnLoan(sample);
        return Next::Fail;
    }
    const int64_t bytes = sizeOf(*sample);
    total_ += bytes;
    if (total_ > p.budget && p.inMessage > 0) {
        return returnLoan(sample) ? Next::Stop : Next::Fail;
    }
    int32_t size = 0;
    const char *name = "DATA";
    loans_[loanCount_++] = sample;
    bool refused = false;
    if (!addData(sample, &size, &name, &refused)) {
        if (!refused) {
            return Next::Fail;
        }
        // Asking again would be refused again, and the reader would wait
        // for the sample at every NACK: it gets a GAP instead, as for a
        // sample the history no longer has.
        --loanCount_;
        total_ -= bytes;
        if (!returnLoan(sample)) {
            return Next::Fail;
        }
        return addToGap(walk.sn, walk.candidate) ? Next::Go : Next::Fail;
    }
    // What the history skipped after the sample: the pending GAP was just
    // sent, so this one starts afresh.
    const REDASequenceNumber next = snPlus(walk.sn, 1);
    if (snLess(next, walk.candidate) && !addToGap(next, walk.candidate)) {
        return Next::Fail;
    }
    ++p.inMessage;
    w_->repairCount = pavo::wrappingNext(w_->repairCount);
    countForReader(COMMEND_SRW_STATS_PULLED, kPulled, bytes);
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_RESEND_slluxsxxxxdu, "unit",
                     static_cast<long long>(now_->sec), now_->frac, key_->writerOid, name,
                     guid_.hostId, guid_.appId, guid_.instanceId, guid_.objectId, walk.sn.high,
                     walk.sn.low);
    return Next::Go;
}

// The final GAP reaches on to the next sample still relevant to the reader.
bool Repair::extendFinalGap(const REDASequenceNumber &examined) {
    if (ro_->extendFinalGapDisabled) {
        return true;
    }
    int started = 1;
    REDASequenceNumber from = examined;
    if (!COMMENDSrWriterService_findNextRelevantForGap(
            s_, &from, &gapStart_, &gapBitmap_, &started, count_, destinations_, w_, ro_, key_,
            reader_, readerRO_, &guid_, now_, toGroup_ ? 1 : 0, encapsulationIndex_, worker_)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "Next relevant sn\n");
        return false;
    }
    return true;
}

bool Repair::piggybackHeartbeat(const REDASequenceNumber &highest,
                                const REDASequenceNumber &highestVirtual) {
    if (!heartbeatCounted_) {
        w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
        heartbeatCounted_ = true;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_PIGGYBACK_HB_slluxdududd, "unit",
                     static_cast<long long>(now_->sec), now_->frac, key_->writerOid,
                     w_->firstSn.high, w_->firstSn.low, highest.high, highest.low,
                     w_->heartbeatEpoch);
    if (!MIGGenerator_addHeartbeat(generator_, 0, &guid_, key_->writerOid,
                                   toGroup_ ? nullptr : &reader_->interceptorHandle, &w_->firstSn,
                                   &highest, &w_->firstVirtualSn, &highestVirtual,
                                   static_cast<uint32_t>(w_->heartbeatCount),
                                   plain() ? 1 : heartbeatKindOf(*w_), worker_)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        return false;
    }
    reader_->lastHeartbeatTime = *now_;
    countForReader(COMMEND_SRW_STATS_HEARTBEAT, kHeartbeats, 32);
    return true;
}

} // namespace

extern "C" {

int COMMENDSrWriterService_sendSyncRepairData(
    struct COMMENDSrWriterService *service, int toGroup, int piggyback,
    const struct REDASequenceNumber *highestSnAnnounced,
    const struct REDASequenceNumber *highestVirtualSnAnnounced,
    const struct REDASequenceNumber *firstSn, const struct MIGRtpsBitmap *repairSet,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    const struct COMMENDSrWriterServiceRemoteReaderRO *remoteReaderRO,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const struct REDAWeakReference *groupDestinations, const struct MOXNtpTime *now,
    struct REDAWorker *worker) {
    if (service == nullptr || highestSnAnnounced == nullptr || firstSn == nullptr ||
        repairSet == nullptr || writerRO == nullptr || writerRW == nullptr ||
        remoteReaderKey == nullptr || remoteReaderRO == nullptr || remoteReaderRW == nullptr ||
        now == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const REDASequenceNumber highestVirtual =
        highestVirtualSnAnnounced != nullptr ? *highestVirtualSnAnnounced : *highestSnAnnounced;
    Repair repair(service, toGroup != 0, writerRO, writerRW, remoteReaderKey, remoteReaderRO,
                  remoteReaderRW, now, worker);
    return repair.run(piggyback != 0, *highestSnAnnounced, highestVirtual, *firstSn, *repairSet,
                      groupDestinations)
               ? 1
               : 0;
}

} // extern "C"
