// The liveliness channel on the participant fixture with the recording
// pub/sub service: a facade of the mock clock and an event generator that
// records what is posted, and endpoint doubles that record every write and
// hand out the samples a test queues for taking.
#ifndef tests_pres_liveliness_livelinessHarness_h
#define tests_pres_liveliness_livelinessHarness_h
#include <mutex>
#include <vector>

#include "../participant/participantFilters.h"
#include "commend/commend_facade.h"
#include "liveliness/LivelinessI.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_remoteParticipant.h"
#include "reda/reda_cursor.h"
#include "reda/reda_worker.h"

namespace livelinesstest {

// A remote participant of prefix in the participant's table, with its
// manual, automatic, secure manual and secure automatic liveliness times.
inline void addRemoteParticipant(PRESParticipant *participant, const MIGRtpsGuid &prefix,
                                 const MOXNtpTime (&times)[4], REDAWorker *worker) {
    // The assertions return from this helper only. A caller that must stop as well has to check
    // for a fatal failure itself.
    REDACursor *cursor = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
        participant->cursors.remoteParticipant[0], &cursor, nullptr, worker));
    ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
    // The key is the prefix alone; the object id of the GUID passed in plays no part.
    const PRESRemoteParticipantKey key{prefix.hostId, prefix.appId, prefix.instanceId};
    auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, nullptr, nullptr, &key, nullptr, participant->recordExclusiveArea));
    ASSERT_NE(rw, nullptr);
    // The pointer leads into the table's record, so the times are written before the cursor is
    // finished.
    rw->manualLivelinessTs = times[0];
    rw->autoLivelinessTs = times[1];
    rw->secureManualLivelinessTs = times[2];
    rw->secureAutoLivelinessTs = times[3];
    REDACursor_finish(cursor);
}

// Holds copies of the time and the storage, so a test can fire the event later, more than once or
// with a changed time. The storage carries the epoch and the secure flag.
struct Posted {
    MOXNtpTime time;
    PRESInterParticipantEventStorage storage;
};

struct Written {
    void *endpoint;
    PRESInterParticipantKey key;
};

// One sample the reader takes, with the writer GUID and instance state of
// its info.
struct Taken {
    PRESInterParticipantData sample;
    MIGRtpsGuid writer;
    int32_t instanceState = 1;
};

// Puts its own functions into the shared endpoint table for as long as it lives. They get no
// context argument and find the object through live(), so only one instance may exist at a time.
class Doubles {
  public:
    Doubles() {
        // Saved before the table is overwritten, so that the destructor can put the former
        // functions back.
        saved_ = pavo::pres::liveliness::endpointIo();
        live() = this;
        pavo::pres::liveliness::endpointIo() = {enable, enable, write, take, finish};
        generator_.base.postEvent = post;
        generator_.owner = this;
    }
    ~Doubles() {
        pavo::pres::liveliness::endpointIo() = saved_;
        live() = nullptr;
    }
    // The generator's owner field and live() hold this object's address, which a copy would not
    // carry over correctly.
    Doubles(const Doubles &) = delete;
    Doubles &operator=(const Doubles &) = delete;

    MOXEventGenerator *generator() { return &generator_.base; }

    // Returns a copy made under the lock, so the caller can index it while further events are
    // posted.
    std::vector<Posted> posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }
    std::vector<Written> written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    // Takes no lock of its own: written() locks the mutex, which is not recursive, and the loop
    // runs over the copy.
    int writtenOfKind(uint32_t kind) {
        int n = 0;
        for (const Written &w : written()) {
            n += w.key.kind == kind ? 1 : 0;
        }
        return n;
    }
    // Empties the records only. Queued samples, the finished count and the two write settings stay
    // as they are.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.clear();
        written_.clear();
    }
    // The sample stays queued until finish() runs. Nothing may be queued between take and finish,
    // because the taken pointers lead into this vector.
    void queue(const Taken &t) { queued_.push_back(t); }
    int finished = 0;
    // When not 0, write() reports failure but still records the attempt.
    int failWrites = 0;
    REDAExclusiveArea *writeArea = nullptr; // entered by every write when set

  private:
    // The base must remain the first member: post() receives a pointer to it and casts that back
    // to the whole structure to reach the owner.
    struct Generator {
        MOXEventGenerator base;
        Doubles *owner;
    };
    static Doubles *&live() {
        static Doubles *current = nullptr;
        return current;
    }
    static int enable(void *, REDAWorker *) { return 1; }
    static int write(void *endpoint, const PRESInterParticipantData *sample, REDAWorker *worker) {
        Doubles *me = live();
        // As the service's writer does: a write it cannot enter the area for
        // is not made.
        REDAExclusiveArea *area = me->writeArea;
        // A refused area ends the call before anything is recorded, so the test sees a missing
        // write rather than an error.
        if (area != nullptr && !REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
            return 0;
        }
        {
            // The mutex is held for the append only and is released before the area is left.
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->written_.push_back({endpoint, sample->key});
        }
        if (area != nullptr) {
            (void)REDAWorker_leaveExclusiveArea(worker, nullptr, area);
        }
        return me->failWrites == 0 ? 1 : 0;
    }
    static int take(void *, void ***data, int32_t *count, PRESLoanedSampleInfo ***infos,
                    REDAWorker *) {
        Doubles *me = live();
        me->data_.clear();
        // Sized in full before the loop, since the loop stores addresses of its elements and later
        // growth would invalidate them.
        me->infos_.assign(me->queued_.size(), PRESLoanedSampleInfo{});
        me->infoPointers_.clear();
        for (size_t i = 0; i < me->queued_.size(); ++i) {
            Taken &t = me->queued_[i];
            me->data_.push_back(&t.sample);
            PRESSampleInfo &info = me->infos_[i].info;
            info.instanceState = t.instanceState;
            const uint32_t words[4] = {t.writer.hostId, t.writer.appId, t.writer.instanceId,
                                       t.writer.objectId};
            for (int w = 0; w < 4; ++w) {
                for (int b = 0; b < 4; ++b) {
                    // Most significant byte first: the host word 0x0A0B0C0D becomes 0A 0B 0C 0D in
                    // bytes 0 to 3, and the object id fills bytes 12 to 15. The receiver reads the
                    // writer's GUID from this handle.
                    info.publicationHandle.keyHash[w * 4 + b] =
                        static_cast<unsigned char>(words[w] >> (24 - 8 * b));
                }
            }
            info.publicationHandle.length = 16;
            me->infoPointers_.push_back(&me->infos_[i]);
        }
        *data = me->data_.empty() ? nullptr : me->data_.data();
        *infos = me->infoPointers_.empty() ? nullptr : me->infoPointers_.data();
        *count = static_cast<int32_t>(me->data_.size());
        // An empty queue is a success too, with a count of 0 and null arrays.
        return 1;
    }
    // Counts batches, not samples. Clearing the queue ends the loan, so the pointers given out by
    // take() are invalid from here on.
    static int finish(void *, void **, PRESLoanedSampleInfo **, int32_t, REDAWorker *) {
        Doubles *me = live();
        ++me->finished;
        me->queued_.clear();
        return 1;
    }
    static int post(MOXEventGenerator *generator, const MOXNtpTime *time, const MOXNtpTime *,
                    const MOXEventListener *, const void *storage, int,
                    const MOXEventActivityContextStorage *) {
        Doubles *me = reinterpret_cast<Generator *>(generator)->owner;
        Posted p{*time, {}};
        // The storage arrives as untyped bytes. They are copied because the record outlives this
        // call.
        std::memcpy(&p.storage, storage, sizeof(p.storage));
        std::lock_guard<std::mutex> lock(me->mutex_);
        me->posted_.push_back(p);
        return 1;
    }

    pavo::pres::liveliness::EndpointIo saved_{};
    Generator generator_{};
    std::mutex mutex_;
    std::vector<Posted> posted_;
    std::vector<Written> written_;
    std::vector<Taken> queued_;
    std::vector<void *> data_;
    std::vector<PRESLoanedSampleInfo> infos_;
    std::vector<PRESLoanedSampleInfo *> infoPointers_;
};

// The participant with the recording service and the channel made on it.
class ChannelFixture : public prestest::ParticipantFilters {
  protected:
    void SetUp() override {
        ParticipantFilters::SetUp();
        // The channel gets its group from the service; without a result set here the recording
        // service would have no group to hand back.
        service_.setResult(PRES_SERVICE_SLOT_CREATE_GROUP,
                           reinterpret_cast<intptr_t>(service_.group()));
        service_.setResult(PRES_SERVICE_SLOT_DESTROY_GROUP, 1);
        facade_.clock = clock_.clock();
        facade_.eventGenerator = doubles_.generator();
        // Defaults that a test may change up to its call of open().
        channelProperty_.reliable = 1;
        channelProperty_.dataMaxLength = 8;
    }
    void TearDown() override {
        // Null when the test never opened the channel or has already deleted it. Otherwise the
        // channel goes before the base fixture takes down the participant it was made on.
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESInterParticipant_shutdown(channel_, worker_), 1);
            PRESInterParticipant_delete(channel_);
            channel_ = nullptr;
        }
        ParticipantFilters::TearDown();
    }
    // Starts the participant (with the security plugins given, which turn
    // authentication on) and makes and enables the channel.
    void open(const PRESParticipantSecurityPlugins *security = nullptr) {
        if (security != nullptr) {
            // Set before start(), which creates the participant from these properties.
            property_.securityPluginsLoaded = 1;
        }
        start(security);
        channel_ = PRESInterParticipant_new(participant_, &facade_, channelArea_, channelArea_,
                                            &channelProperty_, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESInterParticipant_enable(channel_, worker_), 1);
        // Drops whatever creating and enabling the channel recorded, so a test's counts begin at
        // zero.
        doubles_.clear();
    }
    // A remote participant record with its two pairs of liveliness times.
    void addRemote(const MIGRtpsGuid &prefix, const MOXNtpTime (&times)[4]) {
        addRemoteParticipant(participant_, prefix, times, worker_);
    }
    // Fires the posted event at now; the next time and the result.
    int fire(const Posted &p, MOXNtpTime *next) {
        MOXNtpTime snooze{0, 0};
        MOXNtpTime newSnooze{};
        const MOXNtpTime now = clock_.now();
        PRESInterParticipantEventStorage storage = p.storage;
        // The listener gets a zero-filled buffer of the generator's full storage size with a copy
        // of the event at its start. The posted event itself stays unchanged and can be fired
        // again.
        unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(bytes, &storage, sizeof(storage));
        return PRESInterParticipantEventGeneratorListener_onEvent(&channel_->eventListener.base,
                                                                  next, &newSnooze, &now, &p.time,
                                                                  &snooze, bytes, worker_);
    }

    // Declared before the facade, which points to its generator, and so destroyed after it.
    Doubles doubles_;
    COMMENDFacade facade_{};
    PRESInterParticipantProperty channelProperty_{};
    REDAExclusiveArea *channelArea_ = env_.area(40, "liveliness");
    PRESInterParticipant *channel_ = nullptr;
};

// Exact equality of both parts, with no tolerance; the mock clock makes the expected times exact.
inline bool same(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

} // namespace livelinesstest
#endif
