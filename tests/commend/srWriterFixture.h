// What the reliable writer's protocol tests share: a participant over UDPv4
// loopback with the writer service, listeners that record what the service
// tells the writer, access to the records, and the events fired by hand.
#ifndef tests_commend_srWriterFixture_h
#define tests_commend_srWriterFixture_h
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "commend/commend_filterStatus.h"
#include "commend/commend_srWriterService.h"
#include "mig/mig_rtpsAppAck.h"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "support/reliableLoop.h"

namespace pavo::test::srw {

// The helpers below use this object id by default. In decoded traffic it appears as the writer's
// entity id.
inline constexpr uint32_t kWriterOid = 0x102;
using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using ReaderRO = COMMENDSrWriterServiceRemoteReaderRO;
using WriterRW = COMMENDSrWriterServiceWriterRW;
using LocatorRW = COMMENDWriterServiceLocatorRW;

// Records what the service tells the writer's listeners.
struct WriterListeners {
    // Both listeners keep this object's address in data, so it has to stay where it was
    // constructed for as long as a writer uses it.
    COMMENDWriterSampleListener sample{};
    COMMENDWriterActivityListener activity{};
    int queueUpdates = 0;
    int inactive = 0;
    int infoLists = 0;
    int serialized = 0;
    int returned = 0;
    // When set, serialize returns 0 before it looks for the sample, so a test can follow a write
    // whose serialization fails.
    bool refuseSerialization = false;
    // One entry is added per callback, in call order, so a test can check the sequence as well as
    // the last value.
    std::vector<REDASequenceNumber> firstUnacked;
    std::vector<REDASequenceNumber> owed; // told the acknowledgement waiters
    // The info list callback hands out a pointer to infoList, so both lists are members and
    // outlive the call.
    REDAInlineList emptyList{};
    MIGRtpsWriterInfoList infoList{};

    // withQueueUpdate: the listener offers onQueueUpdate.
    explicit WriterListeners(bool withQueueUpdate = false) {
        sample.data = this;
        activity.data = this;
        // Without the flag the pointer stays null from its initialization, so tests can cover a
        // listener that lacks this callback.
        if (withQueueUpdate) {
            sample.onQueueUpdate = [](COMMENDWriterSampleListener *l, REDASequenceNumber *,
                                      REDASequenceNumber *, const void *, REDAWorker *) -> int {
                ++of(l->data).queueUpdates;
                return 1;
            };
        }
        // The callbacks are plain function pointers, so these lambdas capture nothing and reach
        // the recorder through data. The number is copied out of the pointer, not kept by address.
        sample.onFirstUnackedSnChange =
            [](COMMENDWriterSampleListener *l, const REDASequenceNumber *, const void *,
               const MIGRtpsGuid *, int, const REDASequenceNumber *sn, REDAWorker *) -> int {
            of(l->data).firstUnacked.push_back(*sn);
            return 1;
        };
        sample.onReadersAcknowledged = [](COMMENDWriterSampleListener *l, const void *,
                                          const REDASequenceNumber *sn,
                                          REDAWorker *) { of(l->data).owed.push_back(*sn); };
        sample.onWriterInfoListRequest = [](COMMENDWriterSampleListener *l, const void *,
                                            MIGRtpsWriterInfoList **list, REDAWorker *) -> int {
            WriterListeners &self = of(l->data);
            ++self.infoLists;
            // The list is set up again on each request, so every caller gets an empty one whatever
            // was done to the last.
            REDAInlineList_initialize(&self.emptyList);
            MIGRtpsWriterInfoList_initFromInlineList(&self.infoList, &self.emptyList);
            *list = &self.infoList;
            return 1;
        };
        // A sample whose entry has no buffer is serialized from its payload
        // (a TestSample's); the write gives the buffer back.
        sample.onSerializeSample = &WriterListeners::serialize;
        // Counting is enough here: the buffer is the TestSample's own payload, so there is nothing
        // to free.
        sample.onReturnSerializationBuffer = [](COMMENDWriterSampleListener *l, const void *,
                                                MIGGeneratorSample *, int16_t,
                                                REDAWorker *) -> int {
            ++of(l->data).returned;
            return 1;
        };
        activity.onRemoteReaderInactive = [](COMMENDWriterActivityListener *l, const void *,
                                             REDAWorker *) -> int {
            ++of(l->data).inactive;
            return 1;
        };
    }
    // The cast is right only because the constructor stored this, a WriterListeners pointer, in
    // data.
    static WriterListeners &of(void *data) { return *static_cast<WriterListeners *>(data); }
    // The body follows TestSample because it needs that type's registry.
    static int serialize(COMMENDWriterSampleListener *l, const void *, MIGGeneratorSample *s,
                         int16_t id, REDAWorker *);
};

// A written sample as the pub/sub service hands it over: sequence number,
// payload serialized per encapsulation (ids 1, 2, ...; lazy: only on
// demand), little-endian data, inline QoS buffers from a pool when given.
struct TestSample {
    COMMENDWriterSample ws{}; // first: the service gets &ws.sample
    // The serialized buffers point straight into this string, so it must not be resized or
    // reassigned once they are set.
    std::string payload;
    MIGGeneratorSerializedData data[2]{};
    REDAFastBufferPool *pool = nullptr;

    TestSample(uint32_t sn, size_t bytes, int encapsulations = 1, bool lazy = false,
               REDAFastBufferPool *inlineQosPool = nullptr)
        : payload(bytes, 'p'), pool(inlineQosPool) {
        MIGGeneratorSample &s = ws.sample;
        s.sn = REDASequenceNumber{0, sn};
        // The virtual number starts equal to the real one. A test that needs them to differ
        // changes it through ws.
        s.virtualSn = s.sn;
        s.flags = 0x5;
        s.inlineQosPool = pool;
        // Two entries is the limit, so a larger count still gives only ids 1 and 2. An unused
        // entry keeps id 0.
        for (int i = 0; i < encapsulations && i < 2; ++i) {
            data[i].encapsulationId = i + 1;
            // A lazy entry has its id but no buffer, which makes the service call
            // onSerializeSample for it.
            data[i].buffer = lazy
                                 ? REDABuffer{0, nullptr}
                                 : REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        }
        s.serializedData = data;
        // The listener callback receives only the MIGGeneratorSample pointer. This entry leads
        // from it back to the object that owns the payload.
        registry()[&ws.sample] = this;
    }
    ~TestSample() {
        // The entry has to go with the object, or a later sample at the same address could be
        // confused with this one.
        registry().erase(&ws.sample);
        // An inline QoS buffer still attached to the sample goes back to its pool, so the sample
        // has to be destroyed before the pool. A local in a test body is, since the fixture
        // deletes the pool later.
        if (pool != nullptr && ws.sample.inlineQos.pointer != nullptr) {
            REDAFastBufferPool_returnBuffer(pool, ws.sample.inlineQos.pointer);
        }
    }
    // A copy would have buffers pointing into the other object's payload and no registry entry of
    // its own.
    TestSample(const TestSample &) = delete;
    TestSample &operator=(const TestSample &) = delete;
    MIGGeneratorSample *get() { return &ws.sample; }
    // The map is a static inside the function, so it is built at first use and shared by all
    // source files that include this header.
    static std::map<const MIGGeneratorSample *, TestSample *> &registry() {
        static std::map<const MIGGeneratorSample *, TestSample *> samples;
        return samples;
    }
};

inline int WriterListeners::serialize(COMMENDWriterSampleListener *l, const void *,
                                      MIGGeneratorSample *s, int16_t id, REDAWorker *) {
    WriterListeners &self = of(l->data);
    // The refusal comes before the lookup, so it applies to every sample, known or not.
    if (self.refuseSerialization) {
        return 0;
    }
    auto found = TestSample::registry().find(s);
    // A sample that was not made as a TestSample has no payload to offer, so the call fails with
    // 0.
    if (found == TestSample::registry().end()) {
        return 0;
    }
    TestSample *t = found->second;
    for (MIGGeneratorSerializedData &d : t->data) {
        // The id has to be one the sample was built with. For example, id 2 on a sample with one
        // encapsulation matches no entry and gives 0.
        if (d.encapsulationId == id) {
            // The buffer refers to the payload without copying it, so entries for different ids
            // share the same bytes.
            d.buffer = REDABuffer{static_cast<int32_t>(t->payload.size()), t->payload.data()};
            ++self.serialized;
            return 1;
        }
    }
    return 0;
}

// A reader's UDPv4 loopback locator that lists the default encapsulation.
inline MOXNetioLocator readerLocator(uint32_t port) {
    MOXNetioLocator l = loopbackLocator(port);
    // Id 1 is also the first id a TestSample carries, so a default sample suits a default locator.
    l.encapsulationCount = 1;
    l.encapsulations[0] = 1;
    return l;
}
// A multicast locator 239.255.0.n:port.
inline MOXNetioLocator multicastLocator(uint32_t port, unsigned char n = 9) {
    MOXNetioLocator l = readerLocator(port);
    // An IPv4 address sits in the last four of the 16 bytes, so only 12 to 15 replace the loopback
    // address. Port and encapsulation stay as readerLocator set them.
    l.address.network_ordered_value[12] = 239;
    l.address.network_ordered_value[13] = 255;
    l.address.network_ordered_value[14] = 0;
    l.address.network_ordered_value[15] = n;
    return l;
}

inline COMMENDRemoteReaderProperty readerProperty(std::initializer_list<MOXNetioLocator> unicast,
                                                  int durabilityClass = 2) {
    COMMENDRemoteReaderProperty p{};
    // Locators are added in the order given, and the list has to fit the property's
    // unicastLocators array.
    for (const MOXNetioLocator &l : unicast) {
        p.unicastLocators[p.unicastLocatorCount++] = l;
    }
    // Zero is a real filter index, as the content filter test uses it, so the zeroed property
    // needs another value here.
    p.filterIndex = INT32_MAX;
    p.durabilityClass = durabilityClass;
    return p;
}

// The submessages of datagrams with the given id.
inline std::vector<Submessage> submessagesOf(const std::vector<std::string> &datagrams,
                                             uint8_t id) {
    // The result keeps the order of the datagrams and, within each, the order of the submessages.
    // It is empty when the id does not occur.
    std::vector<Submessage> out;
    for (const std::string &d : datagrams) {
        for (const Submessage &m : decodeSubmessages(d)) {
            if (m.id == id) {
                out.push_back(m);
            }
        }
    }
    return out;
}

// A participant with the writer service; the writer property has a 1 s
// heartbeat period and a 250 ms late-joiner period.
class WriterFixture {
  public:
    struct Fired {
        // The -1 stands until onEvent has returned its own result.
        int rc = -1;
        MOXNtpTime time{0, 0};
    };

    WriterFixture() {
        // Members are constructed before this body runs, so participant_ is ready to be asked for
        // its worker and service. Tests still check participant_.ok() before they use them.
        w_ = participant_.worker();
        s_ = participant_.srw();
        // The defaults come first because they would overwrite the fields set below.
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property_);
        encapsulation_.transport = participant_.udp();
        // The property points at a member of this object, so the encapsulation lasts as long as
        // the fixture.
        property_.parent.transportEncapsulations = &encapsulation_;
        property_.heartbeatPeriod = MOXNtpTime{1, 0};
        property_.fastHeartbeatPeriod = MOXNtpTime{1, 0};
        // The fraction counts in units of 1/2^32 s: 0x40000000 / 2^32 = 0.25 s.
        property_.lateJoinerHeartbeatPeriod = MOXNtpTime{0, 0x40000000u};
    }

    // A writer whose history holds first to last, first unacknowledged
    // firstUnacked.
    REDAWeakReference createWriter(uint32_t first, uint32_t last, uint32_t firstUnacked,
                                   uint32_t oid = kWriterOid,
                                   WriterListeners *listeners = nullptr) {
        WriterListeners &l = listeners != nullptr ? *listeners : listeners_;
        // createWriter takes two first and last pairs, and the same history range serves for both.
        // For a history of 1 to 10 with everything acknowledged, firstUnacked is 11.
        const REDASequenceNumber f{0, first}, la{0, last}, u{0, firstUnacked};
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        // This is an EXPECT because gtest's fatal assertions need a function returning void. After
        // a failure the test goes on with whatever reference it has.
        EXPECT_EQ(participant_.writers()->createWriter(
                      participant_.writers(), &writer, oid, &l.sample, &l.activity, nullptr, cookie,
                      &property_, &f, &la, &f, &la, &u,
                      writerArea_ != nullptr ? writerArea_ : participant_.endpointArea("writer"),
                      w_),
                  1);
        return writer;
    }
    int assertReader(const REDAWeakReference &writer, uint32_t n,
                     const COMMENDRemoteReaderProperty &p, int *existed = nullptr) {
        // All readers share the prefix 1, 2, 3 and differ only in n, which is the entity id seen
        // in decoded traffic. withReader builds its key the same way.
        const MIGRtpsGuid guid{1, 2, 3, n};
        int ignored = 0;
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        // The service's result is returned unchecked, so a test compares it with 1 itself. The new
        // record's reference is dropped, and withReader finds the record again by key.
        return COMMENDSrWriterService_assertRemoteReader(
            s_, &record, existed != nullptr ? existed : &ignored, &writer, nullptr, &guid, nullptr,
            0, nullptr, &p, w_);
    }
    // Runs f on the writer's record while the cursor holds it. The result is false, and f has not
    // run, when the cursor cannot start or no writer has the oid.
    bool withWriter(const std::function<void(WriterRW &)> &f, uint32_t oid = kWriterOid) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(s_->writerCursor, &c, nullptr, w_)) {
            return false;
        }
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &oid) != 0;
        auto *rw =
            found ? static_cast<WriterRW *>(REDACursor_modifyReadWriteArea(c, nullptr)) : nullptr;
        if (rw != nullptr) {
            f(*rw);
            // The area is finished before its cursor. The cursor is finished on every path from
            // here, including the one where no record was found.
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw != nullptr;
    }
    bool withReader(uint32_t n, const std::function<void(const ReaderRO &, ReaderRW &)> &f,
                    uint32_t oid = kWriterOid) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(s_->remoteReaderCursor, &c, nullptr, w_)) {
            return false;
        }
        // A reader's record belongs to one writer: the same reader matched to two writers has two
        // records, told apart by oid.
        const COMMENDSrWriterServiceRemoteReaderKey key{oid, {1, 2, 3, n}};
        const bool found = REDACursor_gotoKeyEqual(c, nullptr, &key) != 0;
        const auto *ro =
            found ? static_cast<const ReaderRO *>(REDACursor_getReadOnlyAreaFnc(c)) : nullptr;
        auto *rw = ro != nullptr
                       ? static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr))
                       : nullptr;
        if (rw != nullptr) {
            f(*ro, *rw);
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw != nullptr;
    }
    // Runs f on the locator record the reference names.
    bool withLocator(const REDAWeakReference &locator, const std::function<void(LocatorRW &)> &f) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(s_->locatorCursor, &c, nullptr, w_)) {
            return false;
        }
        // Locator records are reached by weak reference, not by key, and a reference that no
        // longer resolves makes the call return false.
        const bool found = REDACursor_gotoWeakReference(c, nullptr, &locator) != 0;
        auto *rw =
            found ? static_cast<LocatorRW *>(REDACursor_modifyReadWriteArea(c, nullptr)) : nullptr;
        if (rw != nullptr) {
            f(*rw);
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw != nullptr;
    }
    // Runs f on the group record the reference names.
    bool withGroup(const REDAWeakReference &group,
                   const std::function<void(COMMENDSrWriterServiceGroupRW &)> &f) {
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(s_->groupCursor, &c, nullptr, w_)) {
            return false;
        }
        // Works like withLocator, but on the group table's cursor.
        const bool found = REDACursor_gotoWeakReference(c, nullptr, &group) != 0;
        auto *rw = found ? static_cast<COMMENDSrWriterServiceGroupRW *>(
                               REDACursor_modifyReadWriteArea(c, nullptr))
                         : nullptr;
        if (rw != nullptr) {
            f(*rw);
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        return rw != nullptr;
    }
    // Returns a snapshot, so later changes do not show and a test calls it again after each step.
    // For a missing writer it records a failure and returns a zeroed record.
    WriterRW writerState(uint32_t oid = kWriterOid) {
        WriterRW copy{};
        EXPECT_TRUE(withWriter([&](WriterRW &w) { std::memcpy(&copy, &w, sizeof copy); }, oid));
        return copy;
    }

    // Fires an event of the listener by hand at the clock's time.
    Fired fire(COMMENDSrWriterServiceEventListener &listener, const void *storage, size_t length) {
        // The listener gets a zero-padded copy of the storage, so length must not exceed 64.
        unsigned char bytes[64] = {};
        std::memcpy(bytes, storage, length);
        const MOXNtpTime now = participant_.clock().now();
        const MOXNtpTime zero{0, 0};
        Fired f;
        MOXNtpTime snooze{0, 0};
        // The clock's time is passed as both time arguments, so a test moves the clock first and
        // fires afterwards. The time the listener writes is returned in Fired, and the snooze it
        // may set is dropped.
        f.rc = listener.parent.onEvent(&listener.parent, &f.time, &snooze, &now, &now, &zero, bytes,
                                       w_);
        return f;
    }
    // The heartbeat listeners receive these raw bytes, so the order and types of the two fields
    // are part of the contract.
    struct EpochStorage {
        REDAWeakReference writer;
        int32_t epoch;
    };
    Fired periodic(const REDAWeakReference &writer, uint32_t oid = kWriterOid) {
        // The epoch is read from the record just before firing, so the event carries the current
        // one. Here oid has to name the same writer as the reference, or another writer's epoch is
        // sent.
        const EpochStorage storage{writer, writerState(oid).heartbeatEpoch};
        return fire(s_->heartbeatListener, &storage, sizeof storage);
    }
    Fired lateJoiner(const REDAWeakReference &writer, uint32_t oid = kWriterOid) {
        // The storage is the same as for the periodic event. Only the listener differs.
        const EpochStorage storage{writer, writerState(oid).heartbeatEpoch};
        return fire(s_->lateJoinerHeartbeatListener, &storage, sizeof storage);
    }
    Fired virtualHeartbeat(const REDAWeakReference &writer) {
        // This event's storage is the bare reference, without an epoch.
        return fire(s_->virtualHeartbeatListener, &writer, sizeof writer);
    }
    MOXNtpTime now() { return participant_.clock().now(); }

    // The sample goes out through the reliable write at the clock's time.
    int write(const REDAWeakReference &writer, MIGGeneratorSample *sample,
              REDASequenceNumber *firstUnacked = nullptr,
              const COMMENDFilterStatus *filter = nullptr, const MOXNtpTime *deadline = nullptr) {
        // The service takes the time by pointer, so it is held in a local for the length of the
        // call.
        const MOXNtpTime t = now();
        return COMMENDSrWriterService_write(s_, firstUnacked, &writer, nullptr, nullptr, sample, &t,
                                            deadline, filter, w_);
    }
    // A pool of inline QoS buffers of the size (made once).
    REDAFastBufferPool *inlineQosPool(int size = 256) {
        // The size counts only on the first call. A later call with another size gets the pool
        // that already exists.
        if (qosPool_ == nullptr) {
            REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
            qosPool_ = REDAFastBufferPool_newWithParams(size, 8, nullptr, nullptr, nullptr, nullptr,
                                                        &property, "inline QoS", 0);
        }
        return qosPool_;
    }
    ~WriterFixture() {
        // The pool exists only if a test asked for one. All of its buffers should be back by now,
        // which is why a TestSample returns its own.
        if (qosPool_ != nullptr) {
            REDAFastBufferPool_delete(qosPool_);
        }
    }
    // A copy would share the pool and delete it twice, and its property would point at the other
    // fixture's encapsulation.
    WriterFixture(const WriterFixture &) = delete;
    WriterFixture &operator=(const WriterFixture &) = delete;

    // Declared first, so it is constructed before the other members and destroyed after them.
    ReliableParticipant participant_;
    // The worker and the service below belong to participant_, and the fixture never deletes them.
    REDAWorker *w_ = nullptr;
    COMMENDSrWriterService *s_ = nullptr;
    WriterListeners listeners_;
    // Lists the single encapsulation id 1, the one readerLocator offers. The constructor fills in
    // the transport.
    COMMENDTransportEncapsulationInfo encapsulation_{nullptr, 1, {1, 0, 0, 0}};
    // Tests change this between construction and createWriter, as the batching and virtual
    // heartbeat tests do.
    COMMENDSrWriterServiceReliableWriterProperty property_{};
    REDAFastBufferPool *qosPool_ = nullptr;
    // The record area createWriter gives (nullptr: a new one per writer).
    REDAExclusiveArea *writerArea_ = nullptr;
};

} // namespace pavo::test::srw

#endif
