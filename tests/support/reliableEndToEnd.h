// A reliable writer and reader of this library end to end: participants of
// bestEffortLoop.h with the reliable services, a writer history that holds
// every sample until it is acknowledged and makes the writing thread wait
// while more samples than the send window are unacknowledged, a reader that
// checks that every sample arrives once, in order and byte-equal, and the
// threads that drive a passive participant (receive and events). Header
// only, without gtest: the tests and the benchmark both use it.
#ifndef tests_support_reliableEndToEnd_h
#define tests_support_reliableEndToEnd_h
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commend/commend_bitmap.h"
#include "commend/commend_filterStatus.h"
#include "event/event_jobDispatcher.h"
#include "event/event_passiveGenerator.h"
#include "support/bestEffortLoop.h"

namespace pavo::test::rel {

using be::fillPayload;
using be::Kind;
using be::locatorOf;
using be::Participant;

// The writer history: samples by sequence number until the writer reports
// them acknowledged, as a writer with a history of fixed records keeps them.
// The entries are a ring indexed by the number modulo its size, at least
// twice the window, each with a payload buffer reused from one sample to the
// next: sample n takes the entry of n - size, which its acknowledgement and
// the return of its last loan left free. When that entry is still held (a
// loan outlived the acknowledgements of a whole ring), the ring doubles, and
// every held entry keeps its place in memory. Numbers go up by one from 1, as
// the writers here give them.
class AckedHistory {
  public:
    explicit AckedHistory(uint32_t window) : window_(window) {
        // Twice the window: an acknowledged sample still on loan keeps its
        // entry while the window moves on.
        size_t size = 8;
        while (size < 2 * static_cast<size_t>(window)) {
            size *= 2;
        }
        ring_.resize(size);
        for (auto &e : ring_) {
            e = std::make_unique<Entry>();
        }
        mask_ = static_cast<uint32_t>(size - 1);
        sample_.data = this;
        activity_.data = this;
        sample_.onDataRequest = onDataRequest;
        sample_.onDataLoanFinish = [](COMMENDWriterSampleListener *l, MIGGeneratorSample *s,
                                      const void *, REDAWorker *) { of(l).finishLoan(s); };
        sample_.onFirstUnackedSnChange = [](COMMENDWriterSampleListener *l,
                                            const REDASequenceNumber *, const void *,
                                            const MIGRtpsGuid *, int perReader,
                                            const REDASequenceNumber *sn, REDAWorker *) -> int {
            if (perReader == 0) {
                of(l).acknowledge(sn->low);
            }
            return 1;
        };
        // The serialized form is the payload kept with the sample: a repair
        // asks for it again after a loan gave it back.
        sample_.onSerializeSample = [](COMMENDWriterSampleListener *l, const void *,
                                       MIGGeneratorSample *s, int16_t,
                                       REDAWorker *) -> int { return of(l).serialize(s) ? 1 : 0; };
        sample_.onReturnSerializationBuffer = [](COMMENDWriterSampleListener *, const void *,
                                                 MIGGeneratorSample *, int16_t,
                                                 REDAWorker *) -> int { return 1; };
        sample_.onWriterInfoListRequest = [](COMMENDWriterSampleListener *l, const void *,
                                             MIGRtpsWriterInfoList **list, REDAWorker *) -> int {
            AckedHistory &h = of(l);
            REDAInlineList_initialize(&h.emptyList_);
            MIGRtpsWriterInfoList_initFromInlineList(&h.infoList_, &h.emptyList_);
            *list = &h.infoList_;
            return 1;
        };
        sample_.onSendWindowChange = [](COMMENDWriterSampleListener *l, const void *, int32_t *,
                                        int32_t window, REDAWorker *) {
            of(l).windowChanges.fetch_add(1);
            (void)window;
        };
        sample_.onAppAck = [](COMMENDWriterSampleListener *, const void *, const MIGRtpsAppAck *,
                              const MIGRtpsGuid *, const MIGRtpsGuid *, const MOXNtpTime *,
                              REDAWorker *) -> int { return 1; };
        activity_.onRemoteReaderActive = [](COMMENDWriterActivityListener *, const void *,
                                            REDAWorker *) -> int { return 1; };
        activity_.onRemoteReaderInactive = [](COMMENDWriterActivityListener *, const void *,
                                              REDAWorker *) -> int { return 1; };
        activity_.onStateRequest = [](COMMENDWriterActivityListener *, MOXNtpTime *, MOXNtpTime *,
                                      const MOXNtpTime *, const void *, REDAWorker *) -> int {
            return 0; // answer at once
        };
    }
    AckedHistory(const AckedHistory &) = delete;
    AckedHistory &operator=(const AckedHistory &) = delete;

    const COMMENDWriterSampleListener *sampleListener() const { return &sample_; }
    const COMMENDWriterActivityListener *activityListener() const { return &activity_; }

    // Sample n, to be handed to the writer; waits while the window is full
    // (false after the time-out).
    MIGGeneratorSample *add(uint32_t n, const std::vector<char> &payload,
                            std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto room = [&] { return n < firstUnacked_ + window_; };
        if (!room() && !changed_.wait_for(lock, timeout, room)) {
            return nullptr;
        }
        if (ring_[n & mask_]->sn != 0 && ring_[n & mask_]->sn != n) {
            grow(n);
        }
        Entry &e = *ring_[n & mask_];
        if (e.sn != n) {
            ++held_;
        }
        e.sn = n;
        e.acked = false;
        e.sample = COMMENDWriterSample{};
        e.payload.assign(payload.begin(), payload.end());
        MIGGeneratorSample &s = e.sample.sample;
        s.sn = REDASequenceNumber{0, n};
        s.virtualSn = s.sn;
        s.flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D;
        REDAInlineList_initialize(&s.destinationList);
        e.data = MIGGeneratorSerializedData{};
        e.data.encapsulationId = 1;
        e.data.buffer = REDABuffer{static_cast<int32_t>(e.payload.size()), e.payload.data()};
        s.serializedData = &e.data;
        unackedFrom_ = std::min(unackedFrom_, n);
        end_ = std::max(end_, n + 1);
        return &s;
    }
    // Waits until everything up to last is acknowledged.
    bool waitAcknowledged(uint32_t last, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return firstUnacked_ > last; });
    }
    uint32_t firstUnacked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstUnacked_;
    }
    int loansOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loans_;
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    std::atomic<int> windowChanges{0};

  private:
    struct Entry {
        COMMENDWriterSample sample{};
        std::vector<char> payload;
        MIGGeneratorSerializedData data{};
        uint32_t sn = 0; // 0: free
        int loans = 0;
        bool acked = false;
    };
    static AckedHistory &of(const void *listener) {
        return *static_cast<AckedHistory *>(
            static_cast<const COMMENDWriterSampleListener *>(listener)->data);
    }
    // The held entry of sample n, or null.
    Entry *at(uint32_t n) const {
        Entry *e = ring_[n & mask_].get();
        return n != 0 && e->sn == n ? e : nullptr;
    }
    // The lowest unacknowledged number above n that is held, 0 for none.
    // Below unackedFrom_ everything held is acknowledged; from it up to end_
    // the writers' numbers, one after another, are all held, so the first
    // look finds it.
    uint32_t nextUnacked(uint32_t n) const {
        const uint32_t from = std::max(n + 1, unackedFrom_);
        if (from >= end_) {
            return 0;
        }
        if (end_ - from <= ring_.size()) {
            for (uint32_t k = from; k < end_; ++k) {
                const Entry *e = at(k);
                if (e != nullptr && !e->acked) {
                    return k;
                }
            }
            return 0;
        }
        uint32_t best = 0;
        for (const auto &e : ring_) {
            if (e->sn >= from && !e->acked && (best == 0 || e->sn < best)) {
                best = e->sn;
            }
        }
        return best;
    }
    void release(Entry &e) {
        e.sn = 0;
        e.acked = false;
        --held_;
    }
    // Doubles the ring until n and every held number have entries of their
    // own; the held entries move by pointer.
    void grow(uint32_t n) {
        std::vector<uint32_t> taken{n};
        for (const auto &e : ring_) {
            if (e->sn != 0) {
                taken.push_back(e->sn);
            }
        }
        size_t size = ring_.size();
        for (bool clash = true; clash;) {
            size *= 2;
            std::vector<bool> used(size);
            clash = false;
            for (uint32_t sn : taken) {
                if (used[sn & (size - 1)]) {
                    clash = true;
                    break;
                }
                used[sn & (size - 1)] = true;
            }
        }
        std::vector<std::unique_ptr<Entry>> ring(size);
        std::vector<std::unique_ptr<Entry>> spare;
        for (auto &e : ring_) {
            if (e->sn != 0) {
                ring[e->sn & (size - 1)] = std::move(e);
            } else {
                spare.push_back(std::move(e));
            }
        }
        for (auto &e : ring) {
            if (!e) {
                if (spare.empty()) {
                    e = std::make_unique<Entry>();
                } else {
                    e = std::move(spare.back());
                    spare.pop_back();
                }
            }
        }
        ring_ = std::move(ring);
        mask_ = static_cast<uint32_t>(size - 1);
    }
    static int onDataRequest(COMMENDWriterSampleListener *l, MIGGeneratorSample **sample,
                             int *found, const REDASequenceNumber *, REDASequenceNumber *candidate,
                             const REDASequenceNumber *, const REDASequenceNumber *, int,
                             const void *, REDASequenceNumber *requested, const void *, int32_t,
                             COMMENDFilterStatus *status, const MOXNtpTime *, const MIGRtpsGuid *,
                             REDAWorker *) {
        AckedHistory &h = of(l);
        std::lock_guard<std::mutex> lock(h.mutex_);
        *found = 0;
        *sample = nullptr;
        if (status != nullptr) {
            status->droppedMask = 0;
            status->invalidMask = 1;
        }
        const uint32_t n = requested->low;
        const uint32_t next = h.nextUnacked(n);
        candidate->low = next != 0 ? next : n + 1;
        Entry *e = h.at(n);
        if (e == nullptr || e->acked) {
            return 1;
        }
        ++e->loans;
        ++h.loans_;
        *sample = &e->sample.sample;
        *found = 1;
        return 1;
    }
    bool serialize(MIGGeneratorSample *s) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry *e = at(s->sn.low);
        if (e == nullptr || s->serializedData == nullptr) {
            return false;
        }
        s->serializedData->encapsulationId = 1;
        s->serializedData->buffer =
            REDABuffer{static_cast<int32_t>(e->payload.size()), e->payload.data()};
        return true;
    }
    void finishLoan(MIGGeneratorSample *s) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry *e = at(s->sn.low);
        if (e == nullptr) {
            return;
        }
        --e->loans;
        --loans_;
        if (e->acked && e->loans == 0) {
            release(*e);
        }
    }
    void acknowledge(uint32_t first) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (first <= firstUnacked_) {
                return;
            }
            firstUnacked_ = first;
            const uint32_t to = std::min(first, end_);
            const auto mark = [&](Entry &e) {
                if (e.loans == 0) {
                    release(e);
                } else {
                    e.acked = true;
                }
            };
            if (unackedFrom_ < to && to - unackedFrom_ <= ring_.size()) {
                for (uint32_t k = unackedFrom_; k < to; ++k) {
                    if (Entry *e = at(k); e != nullptr) {
                        mark(*e);
                    }
                }
            } else if (unackedFrom_ < to) {
                for (auto &e : ring_) {
                    if (e->sn >= unackedFrom_ && e->sn < to) {
                        mark(*e);
                    }
                }
            }
            unackedFrom_ = std::max(unackedFrom_, first);
        }
        changed_.notify_all();
    }

    uint32_t window_;
    COMMENDWriterSampleListener sample_{};
    COMMENDWriterActivityListener activity_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Entry>> ring_;
    uint32_t mask_ = 0;
    size_t held_ = 0;
    // Held entries below unackedFrom_ are acknowledged (on loan); end_ is
    // one past the highest number added.
    uint32_t unackedFrom_ = 1;
    uint32_t end_ = 1;
    uint32_t firstUnacked_ = 1;
    int loans_ = 0;
    REDAInlineList emptyList_{};
    MIGRtpsWriterInfoList infoList_{};
};

// How a writer sends.
struct WriterOptions {
    bool asynchronous = false; // through a token bucket and a job thread
    // The dispatcher's own thread runs the jobs as the bucket grants
    // tokens; else a thread here polls a passive one every 200 us.
    bool activeJobThread = false;
    uint32_t window = 64;
    MOXNtpTime heartbeatPeriod{0, 0x0147AE14}; // 5 ms
    int32_t pushMode = 1;
    uint32_t port = 0; // the entry port of ACKNACKs
    int32_t samplesPerPiggybackHeartbeat = 1;
    // The bucket's tokens are never leaked: a job is granted as it is
    // scheduled rather than at the next refill.
    bool grantAtOnce = false;
    // Back-to-back writes join messages of up to this size (0: off).
    int32_t coalesceBytes = 0;
    int32_t maxBytesPerRepair = 1 << 20;
    // The HEARTBEAT count before the first one.
    uint32_t initialHeartbeatEpoch = 0;
};

// A reliable writer with its history, matched by hand to one reader.
class Writer {
  public:
    Writer(Participant &participant, uint32_t objectId, const WriterOptions &options)
        : p_(participant), objectId_(objectId), options_(options), history_(options.window),
          writing_(participant.newWorker("writing")) {
        COMMENDSrWriterServiceReliableWriterProperty property;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property);
        property.parent.unicastLocatorCount = 1;
        property.parent.unicastLocators[0] = locatorOf(p_.kind(), options.port);
        property.parent.fragmentationEnabled = 1;
        encapsulation_.transport = p_.plugin();
        property.parent.transportEncapsulationCount = 1;
        property.parent.transportEncapsulations = &encapsulation_;
        property.heartbeatPeriod = options.heartbeatPeriod;
        property.fastHeartbeatPeriod = options.heartbeatPeriod;
        property.lateJoinerHeartbeatPeriod = options.heartbeatPeriod;
        property.pushMode = options.pushMode;
        property.maxHeartbeatRetries = -1;
        property.nackSuppressionDuration = MOXNtpTime{0, 0};
        property.minSendWindowSize = static_cast<int32_t>(options.window);
        property.maxSendWindowSize = static_cast<int32_t>(options.window);
        property.samplesPerPiggybackHeartbeat = options.samplesPerPiggybackHeartbeat;
        property.maxBytesPerRepair = options.maxBytesPerRepair;
        property.initialHeartbeatEpoch = options.initialHeartbeatEpoch;
        property.parent.coalesceBytes = options.coalesceBytes;
        MOXEventJobDispatcher *d = p_.facade()->jobDispatcher;
        if (options.asynchronous) {
            unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {7};
            attribute[1] = static_cast<unsigned char>(objectId);
            // Unlimited tokens, refilled every millisecond.
            const MOXEventJobDispatcherTokenBucketProperty bp{
                0, -1, -1, -1, options.grantAtOnce ? 0 : -1, {0, 0x00418937}};
            bucket_ = MOXEventJobDispatcher_assertTokenBucket(d, nullptr, nullptr, nullptr, nullptr,
                                                              attribute, &bp);
            MOXEventJobDispatcherThreadProperty tp{};
            tp.isPassive = options.activeJobThread ? 0 : 1; // else run by jobs_ below
            // Agents run inside the writer's area, as writes do: both take the
            // area first and the dispatcher's locks after it.
            thread_ = MOXEventJobDispatcher_assertThread(d, attribute, p_.writerArea(), &tp);
            if (bucket_ == nullptr || thread_ == nullptr) {
                return;
            }
            property.parent.tokenBucket = bucket_;
            property.parent.dispatcherThread = thread_;
        }
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
        COMMENDWriterService *s = p_.writers();
        ok_ =
            s->createWriter(s, &writer_, objectId_, history_.sampleListener(),
                            history_.activityListener(), nullptr, cookie, &property, nullptr,
                            nullptr, nullptr, nullptr, nullptr, p_.writerArea(), p_.worker()) == 1;
        if (ok_ && thread_ != nullptr && !options.activeJobThread) {
            REDAWorker *worker = p_.newWorker("jobs");
            jobs_ = std::thread([this, d, worker] {
                while (!stopJobs_.load(std::memory_order_acquire)) {
                    (void)MOXEventJobDispatcher_addTokens(d, bucket_);
                    (void)MOXEventJobDispatcher_executeThreadAgents(d, thread_, worker);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
    }
    ~Writer() {
        stopJobs();
        COMMENDWriterService *s = p_.writers();
        if (ok_) {
            s->destroyWriter(s, objectId_, p_.worker());
        }
        MOXEventJobDispatcher *d = p_.facade()->jobDispatcher;
        if (bucket_ != nullptr) {
            (void)MOXEventJobDispatcher_removeTokenBucket(d, bucket_);
        }
        if (thread_ != nullptr) {
            (void)MOXEventJobDispatcher_removeThread(d, thread_);
        }
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool ok() const { return ok_; }
    // Ends the thread here that runs the repair and send jobs (an active
    // dispatcher thread ends with the writer).
    void stopJobs() {
        stopJobs_.store(true, std::memory_order_release);
        if (jobs_.joinable()) {
            jobs_.join();
        }
    }
    MIGRtpsGuid guid() const { return p_.guid(objectId_); }
    AckedHistory &history() { return history_; }
    bool addReader(const MIGRtpsGuid &reader, uint32_t port) {
        COMMENDRemoteReaderProperty r{};
        MOXNetioLocator l = locatorOf(p_.kind(), port);
        l.encapsulationCount = 1;
        l.encapsulations[0] = 1;
        r.unicastLocators[0] = l;
        r.unicastLocatorCount = 1;
        r.filterIndex = INT32_MAX;
        r.durabilityClass = 2;
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        return COMMENDSrWriterService_assertRemoteReader(
                   reinterpret_cast<COMMENDSrWriterService *>(p_.writers()), &record, &existed,
                   &writer_, nullptr, &reader, nullptr, 0, nullptr, &r, p_.worker()) == 1;
    }
    bool removeReader(const MIGRtpsGuid &reader) {
        COMMENDWriterService *s = p_.writers();
        return s->removeRemoteReader(s, objectId_, &reader, p_.worker()) == 1;
    }
    // Writes the next sample; waits while the window is full.
    bool write(const std::vector<char> &payload, std::chrono::milliseconds timeout) {
        MIGGeneratorSample *s = history_.add(sn_ + 1, payload, timeout);
        if (s == nullptr) {
            return false;
        }
        ++sn_;
        return writeSample(s, writing_);
    }
    // Several application threads on this writer: each writes with a
    // worker of its own, numbering and writing under one lock as an
    // application's writer keeps its numbers in write order; the writer's
    // send slot still sends each write's last message after the write has
    // left the writer's area. false when the window stayed full or the
    // write failed (as it does once the writer is destroyed).
    // The sample's number goes to *written (0 when the window stayed full).
    bool writeFrom(REDAWorker *worker, std::vector<char> &payload,
                   std::chrono::milliseconds timeout, uint32_t *written) {
        std::lock_guard<std::mutex> lock(threadsWrite_);
        *written = 0;
        fillPayload(payload, sn_ + 1);
        MIGGeneratorSample *s = history_.add(sn_ + 1, payload, timeout);
        if (s == nullptr) {
            return false;
        }
        *written = ++sn_;
        return writeSample(s, worker);
    }
    // Destroys the writer now, while this object (its history) lasts, from
    // a thread of the caller's with a worker of its own.
    bool destroy(REDAWorker *worker) {
        if (!ok_) {
            return false;
        }
        ok_ = false;
        COMMENDWriterService *s = p_.writers();
        return s->destroyWriter(s, objectId_, worker) == 1;
    }
    uint32_t lastSn() const { return sn_; }
    COMMENDWriterServiceLocalWriterStatistics statistics() {
        COMMENDWriterServiceLocalWriterStatistics out;
        std::memset(&out, 0, sizeof out);
        COMMENDWriterService *s = p_.writers();
        (void)s->getLocalWriterStatistics(s, &out, &writer_, 0, writing_);
        return out;
    }

  private:
    // The history's sample s handed to the writer at the clock's time.
    bool writeSample(MIGGeneratorSample *s, REDAWorker *worker) {
        MOXNtpTime now{0, 0};
        MOXClock *clock = p_.clock();
        (void)clock->getTime(clock, &now);
        return COMMENDSrWriterService_write(
                   reinterpret_cast<COMMENDSrWriterService *>(p_.writers()), nullptr, &writer_,
                   nullptr, nullptr, s, &now, nullptr, nullptr, worker) == 1;
    }

    Participant &p_;
    uint32_t objectId_;
    WriterOptions options_;
    AckedHistory history_;
    bool ok_ = false;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
    MOXEventJobDispatcherTokenBucket *bucket_ = nullptr;
    MOXEventJobDispatcherThread *thread_ = nullptr;
    std::atomic<bool> stopJobs_{false};
    std::thread jobs_;
    REDAWorker *writing_; // the writing thread's
    COMMENDTransportEncapsulationInfo encapsulation_{nullptr, 1, {1, 0, 0, 0}};
    uint32_t sn_ = 0;
    std::mutex threadsWrite_; // of writeFrom
};

// What a reader delivered, in commit order.
struct Delivered {
    uint64_t samples = 0;
    uint64_t duplicates = 0; // a number received twice
    uint64_t wrong = 0;      // out of order, or bytes that differ
    uint64_t lost = 0;       // onLostData
    uint32_t last = 0;
};

// A reliable reader on one unicast entry port that checks every sample
// against fillPayload of the expected size, in order from 1.
class Reader {
  public:
    Reader(Participant &participant, uint32_t objectId, uint32_t port, size_t expectedSize)
        : p_(participant), objectId_(objectId) {
        reference_.assign(expectedSize, 0);
        fillPayload(reference_, 0);
        listener_.data = this;
        activity_.data = this;
        listener_.onNewData = onNewData;
        listener_.onCommitData = onCommitData;
        listener_.onLostData = [](COMMENDReaderSampleListener *l, const void *, int32_t,
                                  const MOXNtpTime *, uint32_t lost, const void *, REDAWorker *) {
            Reader &r = of(l);
            std::lock_guard<std::mutex> lock(r.mutex_);
            r.delivered_.lost += lost;
        };
        listener_.onGetFreeCount = [](COMMENDReaderSampleListener *, const void *,
                                      REDAWorker *) -> int32_t { return 0x7FFFFFFF; };
        listener_.onGetAppAck = [](COMMENDReaderSampleListener *, const void *, MIGRtpsAppAck *,
                                   REDAWorker *) -> int { return 0; };
        listener_.onAppAckConf = [](COMMENDReaderSampleListener *, const void *,
                                    const MIGRtpsAppAck *, const MOXNtpTime *,
                                    REDAWorker *) -> int { return 1; };
        listener_.onHbVirtual = [](COMMENDReaderSampleListener *, const MIGRtpsWriterInfoList *,
                                   const MOXNtpTime *, const void *, REDAWorker *) {};
        activity_.onRemoteWriterActive = [](COMMENDReaderActivityListener *, const void *,
                                            REDAWorker *) {};
        activity_.onStateRequest = [](COMMENDReaderActivityListener *, MOXNtpTime *, MOXNtpTime *,
                                      const MOXNtpTime *, const void *, REDAWorker *) -> int {
            return 0; // answer at once
        };
        activity_.onFirstHeartbeat = [](COMMENDReaderActivityListener *, const void *,
                                        const REDASequenceNumber *,
                                        REDAWorker *) -> int { return 1; };
        COMMENDSrReaderServiceReliableReaderProperty property;
        COMMENDSrReaderServiceReliableReaderProperty_setDefault(&property);
        COMMENDSrReaderServiceReaderProperty &r = property.parent;
        r.unicastLocators[0] = locatorOf(p_.kind(), port);
        r.unicastLocatorCount = 1;
        r.fragmentsAccepted = 1;
        const auto sampleSize = static_cast<int32_t>(std::max<size_t>(expectedSize, 1024));
        const int32_t settings[7] = {4, 64, 16, -1, sampleSize, 256, 0};
        std::memcpy(r.fragmentedSampleSettings, settings, sizeof settings);
        r.fragmentedSamplePoolName = "reliable end to end";
        r.builtinSampleSizeMax = 2048;
        property.ackPeriod = MOXNtpTime{0, 0x0147AE14}; // 5 ms
        COMMENDReaderService *s = p_.readers();
        ok_ = s->createReader(s, &reader_, objectId_, nullptr, &listener_, &activity_, nullptr,
                              &property, p_.readerArea(), p_.worker()) == 1;
    }
    ~Reader() {
        if (ok_) {
            COMMENDReaderService *s = p_.readers();
            s->destroyReader(s, objectId_, p_.worker());
        }
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool ok() const { return ok_; }
    MIGRtpsGuid guid() const { return p_.guid(objectId_); }
    bool addWriter(const MIGRtpsGuid &writer, uint32_t port) {
        COMMENDSrReaderServiceRemoteWriterProperty remote;
        COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&remote);
        remote.unicastLocatorCount = 1;
        remote.unicastLocators[0] = locatorOf(p_.kind(), port);
        const unsigned char cookie[32] = {1};
        const unsigned char link[32] = {2};
        COMMENDReaderService *s = p_.readers();
        return s->assertRemoteWriter(s, objectId_, &writer, cookie, link, &remote, p_.worker()) ==
               1;
    }
    Delivered delivered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return delivered_;
    }
    bool waitFor(uint32_t last, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return delivered_.last >= last; });
    }
    // Off: only sizes and order are checked (a benchmark's reader).
    bool checkBytes = true;
    // Called on the receiving thread for each delivered sample (outside the
    // lock).
    std::function<void(uint32_t sn)> onDelivered;

  private:
    static Reader &of(const void *listener) {
        return *static_cast<Reader *>(
            static_cast<const COMMENDReaderSampleListener *>(listener)->data);
    }
    // A sample is handed over with the first number not yet received: what
    // lies below it is complete and is committed at once.
    static int onNewData(COMMENDReaderSampleListener *l, void *, const REDASequenceNumber *first,
                         int *, MIGGeneratorSample *s, int32_t, const MOXNtpTime *, const void *,
                         REDAWorker *) {
        Reader &r = of(l);
        const REDABuffer &d = s->receivedData;
        const uint32_t n = s->sn.low;
        // A reassembled sample comes with the first missing number minus 1.
        const bool none = first->high == 0 && first->low == 0 && s->reassembled == 0;
        const uint32_t lead = none ? UINT32_MAX : first->low + (s->reassembled != 0 ? 1 : 0);
        Batch out;
        {
            std::lock_guard<std::mutex> lock(r.mutex_);
            if (n <= r.delivered_.last || r.pendingAt(n) != kNone) {
                ++r.delivered_.duplicates;
                return 1;
            }
            if (n - r.delivered_.last > r.pending_.size()) {
                r.growPending(n);
            }
            r.pending_[n & r.pendingMask_] = r.matches(d, n) ? kRight : kWrong;
            ++r.pendingCount_;
            r.pendingEnd_ = std::max(r.pendingEnd_, n + 1);
            r.commitLocked(lead, out);
        }
        r.tell(out);
        if (out.more) {
            r.commitBelow(lead);
        }
        return 1;
    }
    bool matches(const REDABuffer &d, uint32_t n) const {
        const Reader &r = *this;
        bool right = d.length >= 0 && static_cast<size_t>(d.length) == r.reference_.size();
        if (right && r.reference_.size() >= 8) {
            uint32_t index = 0;
            std::memcpy(&index, d.pointer + 4, 4);
            right = index == n &&
                    (!r.checkBytes || (std::memcmp(d.pointer, r.reference_.data(), 4) == 0 &&
                                       std::memcmp(d.pointer + 8, r.reference_.data() + 8,
                                                   r.reference_.size() - 8) == 0));
        }
        return right;
    }
    static void onCommitData(COMMENDReaderSampleListener *l, const void *window, int32_t,
                             const MOXNtpTime *, const void *, REDAWorker *) {
        const REDASequenceNumber *lead =
            COMMENDBitmap_getLead(static_cast<const COMMENDBitmap *>(window));
        of(l).commitBelow(lead->low);
    }
    // The numbers committed under one lock, for onDelivered after it; more
    // when the batch filled before the commit was over.
    struct Batch {
        uint32_t numbers[64];
        size_t count = 0;
        bool more = false;
    };
    // Commits the pending samples below lead in order (the lock held).
    void commitLocked(uint32_t lead, Batch &out) {
        const bool keep = static_cast<bool>(onDelivered);
        for (uint32_t n = delivered_.last + 1; pendingCount_ > 0 && n < lead; ++n) {
            uint8_t &state = pending_[n & pendingMask_];
            if (state == kNone) {
                continue;
            }
            if (n != delivered_.last + 1 || state != kRight) {
                ++delivered_.wrong;
            }
            delivered_.last = n;
            ++delivered_.samples;
            state = kNone;
            --pendingCount_;
            if (keep) {
                out.numbers[out.count++] = n;
                if (out.count == std::size(out.numbers)) {
                    out.more = true;
                    return;
                }
            }
        }
    }
    // Wakes the waiters and hands a batch to onDelivered (the lock released).
    void tell(const Batch &out) {
        changed_.notify_all();
        for (size_t i = 0; i < out.count; ++i) {
            onDelivered(out.numbers[i]);
        }
    }
    void commitBelow(uint32_t lead) {
        for (bool more = true; more;) {
            Batch out;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                commitLocked(lead, out);
            }
            tell(out);
            more = out.more;
        }
    }
    // What is held of sample n above the last committed one.
    uint8_t pendingAt(uint32_t n) const {
        return n - delivered_.last <= pending_.size() ? pending_[n & pendingMask_] : kNone;
    }
    // Doubles the ring until it reaches from the last committed sample to n.
    void growPending(uint32_t n) {
        size_t size = pending_.size();
        while (n - delivered_.last > size) {
            size *= 2;
        }
        std::vector<uint8_t> ring(size, kNone);
        for (uint32_t k = delivered_.last + 1; k < pendingEnd_; ++k) {
            ring[k & (size - 1)] = pending_[k & pendingMask_];
        }
        pending_ = std::move(ring);
        pendingMask_ = static_cast<uint32_t>(size - 1);
    }

    Participant &p_;
    uint32_t objectId_;
    bool ok_ = false;
    REDAWeakReference reader_ = REDA_WEAK_REFERENCE_INVALID;
    COMMENDReaderSampleListener listener_{};
    COMMENDReaderActivityListener activity_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> reference_;
    // Received and not yet committed, by number modulo the ring's size: the
    // numbers above the last committed one and below pendingEnd_.
    static constexpr uint8_t kNone = 0, kRight = 1, kWrong = 2;
    std::vector<uint8_t> pending_ = std::vector<uint8_t>(256, kNone);
    uint32_t pendingMask_ = 255;
    size_t pendingCount_ = 0;
    uint32_t pendingEnd_ = 1;
    Delivered delivered_;
};

// One message to 127.0.0.1:port (a receive loop's poke).
inline void poke(uint32_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // An RTPS header of an unknown participant and a PAD submessage: short
    // datagrams are dropped by the transport without returning.
    const char message[24] = {'R', 'T', 'P', 'S', 2, 3, 1, 1, 9, 9, 9, 9,
                              9,   9,   9,   9,   9, 9, 9, 9, 1, 1, 0, 0};
    (void)::sendto(fd, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::close(fd);
}

// What a relay does besides dropping, per thousand datagrams that go on,
// from a seeded generator: sent twice; held back until one to three later
// datagrams went on (or until nothing arrived for 20 ms). onForward sees
// every datagram just before it is sent on (on the relay's thread).
struct RelayShuffle {
    uint32_t duplicate = 0;
    uint32_t reorder = 0;
    uint64_t seed = 1;
    std::function<void(const char *data, size_t length)> onForward;
};

// A UDP relay on loopback between a participant and the port it sends to,
// dropping datagrams: each datagram is numbered from 0 in its direction and
// dropped when drop(number, datagram) says so. The relay's own port is the
// one the other side is told. With a shuffle it also duplicates and
// reorders what it does not drop.
class LossyRelay {
  public:
    using Drop = std::function<bool(uint64_t number, const char *data, size_t length)>;
    using Shuffle = RelayShuffle;
    LossyRelay(uint32_t listenPort, uint32_t targetPort, Drop drop, Shuffle shuffle = Shuffle{})
        : target_(targetPort), drop_(std::move(drop)), shuffle_(shuffle),
          random_(shuffle.seed | 1) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) {
            return;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(listenPort));
        const int size = 4 << 20;
        (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval tv{0, 20000};
        (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LossyRelay(const LossyRelay &) = delete;
    LossyRelay &operator=(const LossyRelay &) = delete;

    bool ok() const { return fd_ >= 0; }
    uint64_t forwarded() const { return forwarded_.load(); }
    uint64_t dropped() const { return dropped_.load(); }
    uint64_t duplicated() const { return duplicated_.load(); }
    uint64_t reordered() const { return reordered_.load(); }

    // Drops about rate out of 1000 datagrams, from a seeded generator.
    static Drop randomly(uint32_t rate, uint64_t seed) {
        auto state = std::make_shared<uint64_t>(seed | 1);
        return [state, rate](uint64_t, const char *, size_t) {
            uint64_t &x = *state; // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x % 1000 < rate;
        };
    }

  private:
    // xorshift64
    uint64_t next() {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        return random_;
    }
    void run() {
        std::vector<char> buffer(1 << 17);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(target_));
        const auto send = [&](const char *data, size_t length) {
            if (shuffle_.onForward) {
                shuffle_.onForward(data, length);
            }
            if (::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                static_cast<ssize_t>(length)) {
                forwarded_.fetch_add(1);
            }
        };
        // Held datagrams and how many more must go on before each.
        std::vector<std::pair<int, std::vector<char>>> held;
        const auto passed = [&](bool all) {
            for (auto it = held.begin(); it != held.end();) {
                if (all || --it->first <= 0) {
                    send(it->second.data(), it->second.size());
                    it = held.erase(it);
                } else {
                    ++it;
                }
            }
        };
        uint64_t number = 0;
        while (!stop_.load(std::memory_order_acquire)) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                passed(true);
                continue;
            }
            const auto length = static_cast<size_t>(n);
            if (drop_ && drop_(number++, buffer.data(), length)) {
                dropped_.fetch_add(1);
                continue;
            }
            const bool twice = shuffle_.duplicate > 0 && next() % 1000 < shuffle_.duplicate;
            if (shuffle_.reorder > 0 && next() % 1000 < shuffle_.reorder) {
                reordered_.fetch_add(1);
                held.emplace_back(static_cast<int>(1 + next() % 3),
                                  std::vector<char>(buffer.data(), buffer.data() + length));
            } else {
                send(buffer.data(), length);
                passed(false);
            }
            if (twice) {
                duplicated_.fetch_add(1);
                send(buffer.data(), length);
            }
        }
        passed(true);
    }

    int fd_ = -1;
    uint32_t target_;
    Drop drop_;
    Shuffle shuffle_;
    uint64_t random_; // the relay thread's
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> forwarded_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> duplicated_{0};
    std::atomic<uint64_t> reordered_{0};
    std::thread thread_;
};

// Fires a participant's due events on a thread of its own: the thread sleeps
// until the earliest pending event falls due or an event is posted, and at
// most period (a bound for events posted through another path).
class EventLoop {
  public:
    explicit EventLoop(Participant &participant,
                       std::chrono::microseconds period = std::chrono::microseconds(500))
        : generator_(
              reinterpret_cast<MOXEventPassiveGenerator *>(participant.facade()->eventGenerator)),
          clock_(participant.clock()), period_(period), worker_(participant.newWorker("events")) {
        hooked_ = MOXEventPassiveGenerator_setPostHook(generator_, &EventLoop::posted, this) == 1;
        thread_ = std::thread([this, &participant] { run(participant); });
    }
    ~EventLoop() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (hooked_) {
            (void)MOXEventPassiveGenerator_setPostHook(generator_, nullptr, nullptr);
            hooked_ = false;
        }
    }
    EventLoop(const EventLoop &) = delete;
    EventLoop &operator=(const EventLoop &) = delete;

  private:
    static void posted(void *param) {
        auto *self = static_cast<EventLoop *>(param);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->posted_ = true;
        }
        self->changed_.notify_one();
    }
    // How long until the earliest pending event is due, at most period_.
    std::chrono::microseconds untilNext() const {
        MOXNtpTime next{0, 0};
        MOXNtpTime now{0, 0};
        if (!hooked_ || MOXEventPassiveGenerator_getNextTime(generator_, &next) != 1 ||
            clock_->getTime(clock_, &now) == 0) {
            return period_;
        }
        if (MOXNtpTime_compare(next, now) <= 0) {
            return std::chrono::microseconds(0);
        }
        MOXNtpTime wait{0, 0};
        MOXNtpTime_subtract(wait, next, now);
        const double us = MOXNtpTime_toDouble(wait) * 1e6;
        return us >= static_cast<double>(period_.count())
                   ? period_
                   : std::chrono::microseconds(static_cast<int64_t>(us) + 1);
    }
    void run(Participant &participant) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            posted_ = false;
            lock.unlock();
            (void)participant.fireEvents(worker_);
            const std::chrono::microseconds wait = untilNext();
            lock.lock();
            if (wait.count() > 0) {
                changed_.wait_for(lock, wait, [this] { return posted_ || stop_; });
            }
        }
    }

    MOXEventPassiveGenerator *generator_;
    MOXClock *clock_;
    std::chrono::microseconds period_;
    REDAWorker *worker_;
    bool hooked_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool posted_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace pavo::test::rel

#endif
