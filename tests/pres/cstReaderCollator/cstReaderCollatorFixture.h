// A keyed reader queue over a small test type (a key byte and a value), with
// the operations its tests share: locally produced samples, entries made
// visible as the commit path leaves them, and the invariant checker after
// each step.
#ifndef tests_pres_cstReaderCollatorFixture_h
#define tests_pres_cstReaderCollatorFixture_h
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "support/cstReaderCollatorChecker.h"
#include "writer_history/writer_history_instanceState.h"

namespace pavo::test {

// The test type's data.
struct TestSample {
    // keyHash() keeps just the low byte of a key, so keys 1 and 257 would name the same instance.
    // Tests need keys from 1 to 255.
    int32_t key;
    int32_t value;
};

// An entry as the receive path stores it for a remote writer: one sample per
// value (none: a sample without data), numbered from firstSampleSn (default
// the entry's number).
struct HeldShape {
    int64_t sn = 1;
    int key = 1; // 0: no key hash
    // An empty list still yields an entry, marked as having no valid data. The default is one
    // sample of value 0.
    std::vector<int> values = {0};
    int32_t lifecycle = 0; // 1 unregistered, 2 disposed
    // A negative number stands for no coherent set; hold() then stores the pair {-1, 0xFFFFFFFF}.
    int64_t coherentSet = -1;
    // With sn 5, firstSampleSn 3 and three values, the samples are numbered 3, 4 and 5 while the
    // entry itself stays at 5.
    int64_t firstSampleSn = -1;
    bool directed = true;
    bool otherTopicQuery = false;
    bool keyOnly = false;
    int64_t sourceTimestamp = -1; // seconds; -1 none
    int32_t strength = -1;        // -1: the writer's
};

// What a commit operation reported.
struct CommitResult {
    // The -1 defaults let a test tell an output that was not written from a reported 0.
    int available = -1;
    // Filled by walk() alone; the other commit helpers do not pass it on, so it stays -1 there.
    int stopped = -1;
    int32_t lost = -1;
    int32_t lostReason = 0;
    int32_t rejected = -1;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash rejectedInstance{};
    uint32_t readConditionStates = 0;
};

// One element of an answer: a key (0: no key hash) and its update time.
struct Named {
    int key;
    PAVO_WriterHistory_RTPSTime_t at{0, 0};
};

// An answer as the service hands it over; its lists lend the elements the
// builder keeps.
class Answer {
  public:
    // The response starts zeroed, so a list that a test does not fill stays a null pointer, which
    // differs from a list filled with no elements.
    Answer(const MIGRtpsGuid &writer, bool complete) {
        PAVO_WriterHistory_GUID_fromPresGuid(&r_.writer_guid, &writer);
        r_.complete_snapshot = complete ? 1 : 0;
    }
    // The loans end here because the destructor body runs before the vectors that own the lent
    // elements are destroyed.
    ~Answer() {
        for (int i = 0; i < 3; ++i) {
            unloan(i);
        }
    }
    // A copy would keep pointers into the first object: the response points to its sequences, and
    // those to its elements and keys.
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;
    // Lists: 0 alive, 1 disposed, 2 unregistered.
    Answer &list(int which, std::vector<Named> named) {
        auto &elements = elements_[which];
        auto &keys = keys_[which];
        PAVO_WriterHistory_InstanceUpdateDataSeq &seq = seqs_[which];
        // Refilling a list must end the old loan first, since the assignments below may free the
        // storage that the sequence still points to.
        unloan(which);
        // Both vectors get their final size before an address is taken. Growing them later would
        // leave the key pointers and the lent buffer dangling. The key bytes start at zero, so
        // byte 0 alone tells two keys apart, as in keyHash().
        keys.assign(named.size(), {});
        elements.assign(named.size(), {});
        for (size_t i = 0; i < named.size(); ++i) {
            keys[i][0] = static_cast<unsigned char>(named[i].key);
            // Key 0 gives a null key hash pointer, not a hash made of zeros.
            elements[i].key_hash =
                named[i].key != 0
                    ? reinterpret_cast<PAVO_WriterHistory_KeyHashValue *>(keys[i].data())
                    : nullptr;
            elements[i].last_update_timestamp = named[i].at;
        }
        const auto n = static_cast<int32_t>(elements.size());
        // An empty vector may have no buffer to lend, so the spare element stands in with length 0
        // and maximum 1. Two elements give length 2 and maximum 2.
        EXPECT_EQ(PAVO_WriterHistory_InstanceUpdateDataSeq_loan_contiguous(
                      &seq, elements.empty() ? &empty_ : elements.data(), n, n > 0 ? n : 1),
                  1);
        loaned_[which] = true;
        // The order of this table fixes the meaning of the index, which must be 0, 1 or 2 because
        // it also selects the arrays above.
        PAVO_WriterHistory_InstanceUpdateDataSeq **slot[3] = {
            &r_.alive_instances, &r_.disposed_instances, &r_.unregistered_instances};
        *slot[which] = &seq;
        return *this;
    }
    Answer &alive(std::vector<Named> named) { return list(0, std::move(named)); }
    Answer &disposed(std::vector<Named> named) { return list(1, std::move(named)); }
    Answer &unregistered(std::vector<Named> named) { return list(2, std::move(named)); }
    const PAVO_WriterHistory_InstanceStateDataResponse *get() const { return &r_; }
    const PAVO_WriterHistory_InstanceUpdateDataSeq *seq(int which) const { return &seqs_[which]; }

  private:
    // The flag makes a second call do nothing, so the destructor can go through all three lists
    // whether or not they were filled.
    void unloan(int which) {
        if (loaned_[which]) {
            PAVO_WriterHistory_InstanceUpdateDataSeq_unloan(&seqs_[which]);
            loaned_[which] = false;
        }
    }

    // The lent pointers lead from here through the sequences and elements to the keys, so the
    // Answer must outlive each use of what get() returns.
    PAVO_WriterHistory_InstanceStateDataResponse r_{};
    bool loaned_[3] = {false, false, false};
    PAVO_WriterHistory_InstanceUpdateDataSeq seqs_[3]{};
    PAVO_WriterHistory_InstanceUpdateData empty_{};
    std::vector<PAVO_WriterHistory_InstanceUpdateData> elements_[3];
    std::vector<std::array<unsigned char, 16>> keys_[3];
};

// What addSample reported.
struct AddResult {
    int result = -1;
    int32_t dataAvailable = -1;
    int32_t lost = -1;
    int32_t lostReason = -1;
    int32_t rejected = -1;
    int32_t rejectedReason = -1;
    MIGRtpsKeyHash rejectedInstance{};
    uint32_t readConditionStates = 0;
};

// Set the listener, key kind and durable connection members first, then call build(), which reads
// them once. The helpers that work on the queue dereference c_ and need a successful build()
// before them. Raw pointers to the queue, its writers and its entries are stale after destroy() or
// another build().
class CollatorFixture : public ::testing::Test {
  protected:
    using Entry = PRESCstReaderCollatorEntry;
    using Sample = PRESCstReaderCollatorSample;
    using Keyed = PRESCstReaderCollatorKeyedEntry;
    using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
    using Writer = PRESCstReaderCollatorRemoteWriterQueue;

    static constexpr int32_t kAlive = PRES_INSTANCE_STATE_ALIVE;
    static constexpr int32_t kDisposed = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
    static constexpr int32_t kNoWriters = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    static constexpr int32_t kNew = PRES_VIEW_STATE_NEW;
    static constexpr int32_t kNotNew = PRES_VIEW_STATE_NOT_NEW;
    // The macro brings the whole initializer, hence no equals sign.
    static constexpr MOXNtpTime kInfinite MOX_NTP_TIME_INFINITE;

    // The property every test starts from: XCDR, keep last 32,
    // instance-ordered filter queues, instance purge delays infinite
    // (instances stay unless a test asks otherwise).
    static PRESCstReaderCollatorProperty baseProperty() {
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x1;
        p.history = {0, 32};
        p.presentation = {0, 0, 0, 0};
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = kInfinite;
        p.readerDataLifecycle.autopurgeDisposedInstancesDelay = kInfinite;
        return p;
    }

    // Can be called repeatedly in one test: the earlier queue goes first, and configure gets a
    // fresh base property, so settings from one round do not leak into the next.
    void build(const std::function<void(PRESCstReaderCollatorProperty &)> &configure = {}) {
        destroy();
        PRESCstReaderCollatorProperty p = baseProperty();
        if (configure) {
            configure(p);
        }
        if (serializedKeys_) {
            // Instances keep their keys serialized, made from a sample.
            plugin_.getKeyKind = [](void *) { return 2; };
            // Four bytes hold the single serialized long that serializeKey writes; the two must
            // change together.
            plugin_.getSerializedKeyMaxSize = [](void *, int, uint16_t, uint32_t) -> uint32_t {
                return 4;
            };
            plugin_.serializeKey = [](void *, const void *sample, MOXCdrStream *s, int, uint16_t,
                                      int, void *) {
                return MOXCdrStream_serializeLong(s, &static_cast<const TestSample *>(sample)->key);
            };
        } else {
            plugin_.getKeyKind = [](void *) { return 1; };
        }
        // Each call returns the same static object. It did not come from new, so it must not reach
        // returnSample, which deletes.
        plugin_.createSample = [](void *) -> void * {
            static TestSample shared{};
            return &shared;
        };
        // Pairs with the delete in returnSample. hold() and commit() create their extra user
        // samples with the same new, so one release function fits them all.
        plugin_.getSample = [](void *, void **) -> void * { return new TestSample{}; };
        plugin_.returnSample = [](void *, void *sample, void *) {
            delete static_cast<TestSample *>(sample);
        };
        c_ = PRESCstReaderCollator_new(&p, nullptr, listener_, listenerData_, &plugin_, nullptr,
                                       nullptr, nullptr, nullptr, durableStateConnection_, nullptr,
                                       nullptr, nullptr);
        // A fatal assertion leaves build() but not the calling test, which would go on with a null
        // c_.
        ASSERT_NE(c_, nullptr);
        checker_ = std::make_unique<CollatorChecker>(c_);
    }
    // The queue gives its writer queues back itself.
    void destroy() {
        writers_.clear();
        // The checker was made on c_, so it goes before the queue does.
        checker_.reset();
        // Also reached with a null c_, on the first build() and in TearDown after a test has
        // called destroy() itself. Clearing the pointer afterwards keeps a second call from
        // deleting the same queue twice.
        PRESCstReaderCollator_delete(c_, nullptr);
        c_ = nullptr;
    }
    void TearDown() override { destroy(); }
    // The service's reader-queue listener given to the next build, or none.
    const PRESReaderQueueListener *listener_ = nullptr;
    // Like listener_, this is borrowed: the test keeps the object alive until destroy() and sets
    // the member back to null if a later build should go without it.
    const PRESReaderQueueListenerData *listenerData_ = nullptr;
    // The next build keeps serialized keys (key kind 2) rather than key hashes.
    bool serializedKeys_ = false;
    // The durable reader state's connection given to the next build, or none.
    void *durableStateConnection_ = nullptr;

    void check(const char *step = "") const { checker_->check(step); }

    // Key 3 becomes the byte 03 followed by zeros, with length 16. find() must build its handle
    // the same way, or it would miss instances made through add(), hold() or registerKey().
    static MIGRtpsKeyHash keyHash(int key) {
        MIGRtpsKeyHash k{};
        k.value[0] = static_cast<unsigned char>(key);
        k.length = 16;
        return k;
    }
    // The copy callback given to addSample: source is the local TestSample in add(), which lives
    // just as long as that call.
    static int transform(void *data, void *source, void *, REDAWorker *) {
        *static_cast<TestSample *>(data) = *static_cast<const TestSample *>(source);
        return 1;
    }

    // One locally produced sample at now (seconds, fraction), with an
    // optional source timestamp.
    AddResult add(int32_t kind, int key, MOXNtpTime now,
                  const MOXNtpTime *sourceTimestamp = nullptr, int value = 0,
                  uint32_t *changes = nullptr) {
        AddResult out;
        TestSample source{key, value};
        const MIGRtpsKeyHash kh = keyHash(key);
        const MIGRtpsGuid writer{0x01000000, 2, 3, 0x100c2};
        // One fixed writer GUID for all local samples, so samples, disposals and unregistrations
        // made through add() come from the same writer.
        out.result = PRESCstReaderCollator_addSample(
            c_, &out.dataAvailable, &out.lost, &out.lostReason, &out.rejected, &out.rejectedReason,
            &out.rejectedInstance, transform, &source, nullptr, &writer, &kh, sourceTimestamp, kind,
            &now, &now, &out.readConditionStates, changes, nullptr);
        return out;
    }
    // The wrappers take whole seconds and give no source timestamp. Call add() directly for a
    // fraction or a source time.
    AddResult data(int key, int64_t now, int value = 0, uint32_t *changes = nullptr) {
        return add(PRES_CST_READER_COLLATOR_LOCAL_DATA, key, MOXNtpTime{now, 0}, nullptr, value,
                   changes);
    }
    AddResult dispose(int key, int64_t now, uint32_t *changes = nullptr) {
        return add(PRES_CST_READER_COLLATOR_LOCAL_DISPOSE, key, MOXNtpTime{now, 0}, nullptr, 0,
                   changes);
    }
    AddResult unregister(int key, int64_t now, uint32_t *changes = nullptr) {
        return add(PRES_CST_READER_COLLATOR_LOCAL_UNREGISTER, key, MOXNtpTime{now, 0}, nullptr, 0,
                   changes);
    }

    Keyed *find(int key) const {
        const MIGRtpsKeyHash kh = keyHash(key);
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, kh.value, sizeof(handle.keyHash));
        handle.length = 16;
        handle.kind = 1;
        return PRESCstReaderCollator_findInstance(c_, &handle);
    }
    // Null has two meanings here: no instance for the key, or an instance without a registered
    // entry.
    Registered *registered(int key) const {
        Keyed *k = find(key);
        return k != nullptr ? k->registeredEntry : nullptr;
    }
    // A key registered without any sample (state 0).
    Registered *registerKey(int key, int64_t now) {
        int32_t failKind = 0;
        // The entry serves just to carry the key into assertInstance. It is given back below
        // whether or not that succeeds, so no sample stays behind.
        Entry *e = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 0, 0, 0, 0, 0);
        EXPECT_NE(e, nullptr);
        e->keyHash = keyHash(key);
        e->keyHashKind = 1;
        const MOXNtpTime at{now, 0};
        Keyed *k = PRESCstReaderCollator_assertInstance(c_, nullptr, nullptr, e, nullptr, &at,
                                                        nullptr, 1, nullptr);
        PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
        return k != nullptr ? k->registeredEntry : nullptr;
    }

    Writer *writer(const TestRemoteWriterShape &shape = {}) {
        Writer *w = newTestRemoteWriter(c_, shape);
        // retryCommitEvent() visits the writers in this list. A test that deletes a writer queue
        // itself must take it out here first, or that walk would follow a stale pointer.
        writers_.push_back(w);
        return w;
    }

    // Splits a 64-bit number into a signed high and an unsigned low half: 5 gives {0, 5},
    // 4294967296 gives {1, 0}, and -1 gives {-1, 0xFFFFFFFF}, the unknown number.
    static REDASequenceNumber sn(int64_t value) {
        return REDASequenceNumber{static_cast<int32_t>(value >> 32),
                                  static_cast<uint32_t>(value & 0xFFFFFFFF)};
    }

    // An entry stored in w's held entries with the counts the receive path
    // keeps.
    Entry *hold(Writer *w, const HeldShape &shape) {
        const bool data = !shape.values.empty();
        int32_t failKind = 0;
        Entry *e = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, data ? 1 : 0,
                                                          shape.keyOnly ? 1 : 0, data ? 1 : 0, 1);
        EXPECT_NE(e, nullptr);
        if (e == nullptr) {
            return nullptr;
        }
        // The entry already brings its first sample, so the loop starts at 1: three values add two
        // samples, one value or none adds nothing.
        for (size_t i = 1; i < shape.values.size(); ++i) {
            auto *s =
                static_cast<Sample *>(REDAFastBufferPool_getBufferWithSize(c_->samplePool, -1));
            // A pooled buffer may hold old bytes. Zeroing it also makes userSample null, which the
            // loop below relies on to allocate one.
            std::memset(s, 0, sizeof(*s));
            s->entry = e;
            s->validData = 1;
            s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
            REDAInlineList_addNodeToBackEA(&e->samples, &s->node);
            // Taking a buffer straight from the pool updates none of the queue's counts, so the
            // count, its copy in the cache status and the peak are kept by hand.
            ++c_->sampleCount;
            c_->base.cacheStatus->sampleCount = c_->sampleCount;
            if (c_->sampleCount > c_->base.cacheStatus->sampleCountPeak) {
                c_->base.cacheStatus->sampleCountPeak = c_->sampleCount;
            }
        }
        const int64_t first = shape.firstSampleSn >= 0 ? shape.firstSampleSn : shape.sn;
        int64_t i = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = n->next, ++i) {
            // The cast from list node to sample works because the node is the first member of the
            // sample.
            auto *s = reinterpret_cast<Sample *>(n);
            s->entry = e;
            s->sequenceNumber = sn(first + i);
            s->filterResult = 0;
            if (data) {
                // The entry's own sample may already have a user sample; replacing it would leak
                // that one.
                if (s->userSample == nullptr) {
                    s->userSample = new TestSample{};
                }
                *static_cast<TestSample *>(s->userSample) =
                    TestSample{shape.key, shape.values[static_cast<size_t>(i)]};
            }
            // Zero is a valid source time; a negative value means none.
            if (shape.sourceTimestamp >= 0) {
                s->sourceTimestamp = MOXNtpTime{shape.sourceTimestamp, 0};
                s->sourceTimestampSet = 1;
            }
        }
        e->sequenceNumber = sn(shape.sn);
        if (shape.key != 0) {
            e->keyHash = keyHash(shape.key);
            e->keyHashKind = 1;
        }
        e->validData = data ? 1 : 0;
        e->keyOnly = shape.keyOnly ? 1 : 0;
        e->lifecycleBits = shape.lifecycle;
        e->coherentSetSequenceNumber =
            shape.coherentSet >= 0 ? sn(shape.coherentSet) : REDASequenceNumber{-1, 0xFFFFFFFFu};
        e->groupCoherentSetSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
        e->directedToThisReader = shape.directed ? 1 : 0;
        e->otherTopicQuery = shape.otherTopicQuery ? 1 : 0;
        e->writerGuid = w->writerGuid;
        e->writerVirtualGuid = w->virtualGuid;
        // The original writer is the writer's own virtual GUID, so the entry does not look relayed
        // for another writer.
        e->originalWriterGuid = w->virtualGuid;
        e->sourceGuid = w->writerGuid;
        e->hasRemoteWriterQueue = 1;
        e->remoteWriterQueue = w;
        // A strength of 0 is kept as given; a negative one falls back to the writer's.
        e->ownershipStrength = shape.strength >= 0 ? shape.strength : w->ownershipStrength;
        int existed = 0;
        // Insertion comes after the fields are filled in, because a skiplist places a node by
        // comparing it with the others. An entry that is already present sets existed and fails
        // the test.
        EXPECT_NE(REDASkiplist_assertNodeEA(&w->entries, &existed, e, 0, 0), nullptr);
        EXPECT_EQ(existed, 0);
        // The counts are in samples, not entries, and are read from the list, so a sample without
        // data counts too.
        const int32_t n = REDAInlineList_getSize(&e->samples);
        w->heldSampleCount += n;
        w->countedSampleCount += n;
        c_->totalSampleCount += n;
        return e;
    }

    static constexpr int64_t kUnknownSn = -1;
    CommitResult commitData(Writer *w, int64_t upTo = kUnknownSn, int32_t reserved = -1,
                            int64_t now = 10) {
        CommitResult out;
        // Without a number the service gets the unknown one. Both time arguments get the same
        // instant, so the helper cannot tell them apart.
        const REDASequenceNumber number =
            upTo == kUnknownSn ? REDASequenceNumber{-1, 0xFFFFFFFFu} : sn(upTo);
        const MOXNtpTime at{now, 0};
        out.available = PRESCstReaderCollator_commitData(
            c_, &out.lost, &out.lostReason, &out.rejected, &out.rejectedReason,
            &out.rejectedInstance, w, &number, reserved, &at, &at, &out.readConditionStates,
            changes_, nullptr);
        return out;
    }
    CommitResult lostData(Writer *w, int64_t firstRelevant, int32_t reserved = -1,
                          int64_t now = 10) {
        CommitResult out;
        // Unlike commitData(), there is no default here: the test must name the first number that
        // still matters.
        const REDASequenceNumber number = sn(firstRelevant);
        const MOXNtpTime at{now, 0};
        out.available = PRESCstReaderCollator_lostData(
            c_, &out.lost, &out.lostReason, &out.rejected, &out.rejectedReason,
            &out.rejectedInstance, w, &number, reserved, &at, &at, &out.readConditionStates,
            changes_, nullptr);
        return out;
    }
    // The commit walk alone, from commitFrom.
    CommitResult walk(Writer *w, int64_t commitFrom, int64_t now = 10) {
        CommitResult out;
        const REDASequenceNumber number = sn(commitFrom);
        const MOXNtpTime at{now, 0};
        // Passes the stop flag, so a test can see whether the walk ended early.
        out.available = PRESCstReaderCollator_commitRemoteWriterQueue(
            c_, &out.stopped, &out.lost, &out.lostReason, &out.rejected, &out.rejectedReason,
            &out.rejectedInstance, w, &number, &at, &at, &out.readConditionStates, changes_,
            nullptr);
        return out;
    }
    CommitResult retry(int64_t now = 10) {
        CommitResult out;
        const MOXNtpTime at{now, 0};
        // No writer is named; the queue itself knows what waits for another attempt.
        out.available = PRESCstReaderCollator_retryCommittal(
            c_, &out.lost, &out.lostReason, &out.rejected, &out.rejectedReason,
            &out.rejectedInstance, &at, &at, &out.readConditionStates, changes_, nullptr);
        return out;
    }
    // The service's retry-commit event: flags read and cleared, then each
    // flagged queue committed again.
    CommitResult retryCommitEvent(int64_t now = 10) {
        CommitResult total;
        // The sums need a zero start: the default -1 would swallow each OR, as -1 | 1 is still -1,
        // and shift the totals by one.
        total.available = 0;
        total.lost = 0;
        total.rejected = 0;
        // The queue's flag gates the whole event: if it is clear, flags on single writers are not
        // looked at.
        if (!PRESCstReaderCollator_getRetryCommitForRejectedSamples(c_)) {
            return total;
        }
        // Cleared before the commits, as is each writer's flag below. A rejection that raises a
        // flag again during commitData() then survives for the next event; clearing afterwards
        // would lose it.
        PRESCstReaderCollator_resetRetryCommitForRejectedSamples(c_);
        for (Writer *w : writers_) {
            if (!PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w)) {
                continue;
            }
            PRESCstReaderCollatorRemoteWriterQueue_resetRetryCommittal(w);
            const CommitResult r = commitData(w, kUnknownSn, -1, now);
            total.available |= r.available;
            total.lost += r.lost;
            total.rejected += r.rejected;
            // With several rejecting writers the last one's reason remains. Lost reason, rejected
            // instance and condition states are not carried into the total.
            if (r.rejected > 0) {
                total.rejectedReason = r.rejectedReason;
            }
        }
        return total;
    }
    std::vector<int64_t> heldSns(const Writer *w) const {
        std::vector<int64_t> out;
        // The head node carries no entry, so the walk starts at its successor on the lowest level,
        // which links all nodes.
        for (REDASkiplistNode *n = w->entries.head->forward[0]; n != nullptr; n = n->forward[0]) {
            out.push_back(
                REDASequenceNumber_toInt64(&static_cast<Entry *>(n->userData)->sequenceNumber));
        }
        return out;
    }

    // The values (or -1 for a sample without data) of the application
    // queue, oldest first.
    std::vector<int> queue() const {
        std::vector<int> out;
        for (const Entry *e = c_->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
                 n = n->next) {
                const auto *s = reinterpret_cast<const Sample *>(n);
                // A sample whose value really is -1 looks the same as one without data, so tests
                // should avoid that value.
                out.push_back(s->validData ? static_cast<const TestSample *>(s->userSample)->value
                                           : -1);
            }
        }
        return out;
    }

    // An entry of samples with data made visible as the commit path leaves
    // it: in its instance and the application queue, counted, with its
    // read-, query- and index-condition contributions.
    Entry *commit(Registered *r, std::vector<int> values, int readSamples = 0) {
        // Needs at least one value, since the entry's own first sample takes values[0], and fewer
        // read samples than values. The registered entry must already exist, for instance from
        // registerKey().
        int32_t failKind = 0;
        Entry *e = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, 1, 0, 1, 1);
        EXPECT_NE(e, nullptr);
        for (size_t i = 1; i < values.size(); ++i) {
            auto *s =
                static_cast<Sample *>(REDAFastBufferPool_getBufferWithSize(c_->samplePool, -1));
            std::memset(s, 0, sizeof(*s));
            s->entry = e;
            s->validData = 1;
            s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
            // Allocated at once, because the loop below writes through userSample without a null
            // check, unlike the one in hold().
            s->userSample = new TestSample{};
            REDAInlineList_addNodeToBackEA(&e->samples, &s->node);
            ++c_->sampleCount;
            PRESPsDataReaderCacheStatus *status = c_->base.cacheStatus;
            status->sampleCount = c_->sampleCount;
            if (status->sampleCount > status->sampleCountPeak) {
                status->sampleCountPeak = status->sampleCount;
            }
        }
        int i = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples); n != nullptr;
             n = n->next, ++i) {
            auto *s = reinterpret_cast<Sample *>(n);
            *static_cast<TestSample *>(s->userSample) =
                TestSample{r->instance->keyHash.value[0], values[static_cast<size_t>(i)]};
            // The oldest samples are the read ones: values {7, 8, 9} with readSamples 1 leave 7
            // read, 8 and 9 not read, and a read count of 1.
            if (i < readSamples) {
                s->sampleState = PRES_SAMPLE_STATE_READ;
                ++e->readSampleCount;
            }
        }
        e->keyHash = r->instance->keyHash;
        e->keyHashKind = 1;
        int32_t failReason = 0;
        // Getting e itself back shows that the instance took this entry. The key is set beforehand
        // so that the entry agrees with its instance.
        EXPECT_EQ(PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r, e, 0), e);
        const int32_t n = static_cast<int32_t>(values.size());
        // Appends at the tail. The old last entry is needed for both links, so topicOrderLast
        // moves at the end; in an empty queue the entry becomes the first as well.
        e->previousInTopicOrder = c_->topicOrderLast;
        if (c_->topicOrderLast != nullptr) {
            c_->topicOrderLast->nextInTopicOrder = e;
        } else {
            c_->topicOrderFirst = e;
        }
        c_->topicOrderLast = e;
        // These totals count samples, so an entry of three adds 3 to each.
        c_->polledCount += n;
        c_->totalSampleCount += n;
        r->sampleCounts[0] += n;
        r->sampleCounts[1] += n;
        r->sampleCounts[2] += n;
        e->receptionSequenceNumber = c_->nextReceptionSequenceNumber;
        ++c_->nextReceptionSequenceNumber.low;
        PRESCstReaderCollator_addEntryToReadConditionCount(c_, e);
        // Read samples, as a read would leave them (some stay unread).
        EXPECT_LT(readSamples, n);
        // Counts entries with read samples per instance. The short circuit leaves readEntries
        // alone when nothing was read, and just the first such entry of an instance raises the
        // condition counter.
        if (readSamples > 0 && r->readEntries++ == 0) {
            // View state 1 or 2 contributes 0 or 2; instance state 1, 2 or 4 contributes 0, 4 or
            // 8. View state 2 with instance state 2 gives 2 | 4 = 6, or 18 when topicQueryMode is
            // 2. The result is even in each case.
            const int bit = (c_->base.topicQueryMode == 2 ? 12 : 0) +
                            ((r->viewState * 2 - 2) | ((r->instanceState * 2) & 0xC));
            // The state bit says that its counter is above zero, so it is set just on the step
            // from 0 to 1.
            if (c_->readConditionCounters[bit]++ == 0) {
                c_->readConditionStates |= 1u << bit;
            }
        }
        // Comes after the values and sample states are final, as the conditions are evaluated on
        // them.
        EXPECT_EQ(PRESCstReaderCollator_evaluateEntryForQueryConditions(c_, e, changes_, "test"),
                  1);
        // Each sample is indexed separately, not the entry as a whole. Within this loop sn is the
        // list node and hides the sn() helper.
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&e->samples); sn != nullptr;
             sn = sn->next) {
            EXPECT_EQ(
                PRESCstReaderCollator_addSampleToIndexManager(c_, reinterpret_cast<Sample *>(sn)),
                1);
        }
        return e;
    }

    // The queue is given this object's address, so it must outlive c_; TearDown deletes the queue
    // before the members go.
    PRESTypePlugin plugin_{};
    PRESCstReaderCollator *c_ = nullptr;
    std::unique_ptr<CollatorChecker> checker_;
    // Borrowed pointers: clearing the list releases nothing, as deleting the queue returns its
    // writer queues.
    std::vector<Writer *> writers_;
    // Shared by the commit helpers and not cleared by the fixture between calls, while add() uses
    // the pointer its caller gives.
    uint32_t changes_[33] = {};
};

} // namespace pavo::test

#endif
