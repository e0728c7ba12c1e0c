// The anonymous writer service: destinations kept in step with a destination
// list, the periodic events and their epochs, and the writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commend/commend_anonWriterService.h"
#include "commend/commend_facade.h"
#include "commend/commend_listener.h"
#include "commend/commend_log.h"
#include "commend/commend_stat.h"
#include "mig/mig_generator.h"
#include "netio/netio_destinationList.h"
#include "netio/senderFixture.h"
#include "reda/reda_inlineList.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

namespace {

using netiotest::address;

// An event generator that keeps what was posted; the test fires events.
struct AnonWriterServiceEvents {
    // Has to stay the first member: post() gets only the generator pointer and casts it back to
    // the whole struct.
    MOXEventGenerator parent{};
    struct Posted {
        MOXNtpTime time;
        const MOXEventListener *listener;
        // A full copy of the caller's event storage. Just its first keyLength bytes identify the
        // event; the rest travels along to onEvent.
        unsigned char storage[MOX_EVENT_STORAGE_SIZE];
        int keyLength;
    };
    // Kept in posting order, which is what lets fire() find a listener's oldest event.
    std::vector<Posted> pending;

    AnonWriterServiceEvents() { parent.postEvent = &AnonWriterServiceEvents::post; }
    // Keeps at most one pending event per listener and key. Posting the same key again overwrites
    // the old entry where it stands, so its turn does not change; a different key is appended. The
    // snooze time and the activity context are ignored.
    static int post(MOXEventGenerator *g, const MOXNtpTime *time, const MOXNtpTime *,
                    const MOXEventListener *listener, const void *storage, int keyLength,
                    const MOXEventActivityContextStorage *) {
        auto &self = *reinterpret_cast<AnonWriterServiceEvents *>(g);
        Posted p{*time, listener, {}, keyLength};
        std::memcpy(p.storage, storage, MOX_EVENT_STORAGE_SIZE);
        for (Posted &old : self.pending) {
            // Length is compared before content, so a short key never matches the beginning of a
            // longer one.
            if (old.listener == listener && old.keyLength == keyLength &&
                std::memcmp(old.storage, p.storage, static_cast<size_t>(keyLength)) == 0) {
                old = p;
                return 1;
            }
        }
        self.pending.push_back(p);
        return 1;
    }
    int count(const MOXEventListener *listener) const {
        int n = 0;
        for (const Posted &p : pending) {
            n += p.listener == listener ? 1 : 0;
        }
        return n;
    }
    // Fires the listener's oldest event; false when it dropped itself.
    bool fire(const MOXEventListener *listener, REDAWorker *worker, MOXNtpTime *next = nullptr) {
        for (size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].listener != listener) {
                continue;
            }
            // The event is copied out and erased before the call. onEvent may post again, which
            // can reallocate pending, so a reference into the vector could dangle while the
            // listener still reads its storage.
            Posted p = pending[i];
            pending.erase(pending.begin() + static_cast<long>(i));
            MOXNtpTime newTime{0, 0};
            MOXNtpTime snooze{0, 0};
            // The posted time is passed for both time arguments, so an event can be fired at once
            // without moving a clock.
            if (listener->onEvent(listener, &newTime, &snooze, &p.time, &p.time, &snooze, p.storage,
                                  worker) == 0) {
                // The event is already out of pending here, so a listener that returns 0 ends it
                // for good.
                return false;
            }
            // A continuing event goes to the back with its new time. When a listener has two
            // events pending, the next call therefore fires the other one.
            p.time = newTime;
            pending.push_back(p);
            if (next != nullptr) {
                *next = newTime;
            }
            return true;
        }
        // Tells a missing event apart from one that dropped itself. Both return false, but this
        // one also fails the test, so EXPECT_FALSE(fire(...)) cannot pass merely because nothing
        // was pending.
        ADD_FAILURE() << "no such event";
        return false;
    }
};

// A destination list of the test's own nodes.
struct Destinations {
    MOXNetioLocatorInlineList list{};
    // The list links straight into these elements, so the vector must not grow after construction,
    // and a copied Destinations would still point at the nodes of its source.
    std::vector<MOXNetioDestinationListNode> nodes;
    explicit Destinations(std::vector<MOXNetioLocator> locators, std::vector<int> disabled = {}) {
        // Sized in one go before anything is linked; adding nodes one by one could move those
        // already in the list.
        nodes.resize(locators.size());
        REDAInlineList_initialize(&list.parent);
        for (size_t i = 0; i < locators.size(); ++i) {
            nodes[i] = MOXNetioDestinationListNode{};
            nodes[i].parent.locator = locators[i];
            // The disabled vector may be shorter than the locators, and missing entries count as
            // 0. For example, ({udp(3)}, {1}) makes a single entry that reports a removal, while
            // ({udp(3)}) makes one that reports an addition.
            nodes[i].parent.locator.disabled = i < disabled.size() ? disabled[i] : 0;
            REDAInlineList_addNodeToBackEA(&list.parent, &nodes[i].parent.parent);
        }
    }
};

// The last octet is the part that varies, and decode() reports it again as lastAddressByte, so a
// test can tell which destination a message went to.
MOXNetioLocator anonWriterServiceUdp(unsigned char last, uint32_t port = 7400) {
    return netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({10, 0, 0, last}), port);
}

// What a sent message carries: its protocol id and its submessage ids.
struct Sent {
    std::string protocol;
    std::vector<unsigned char> submessages;
    // Stays 0 in a message without a heartbeat; with several heartbeats the last one is kept.
    uint32_t heartbeatCount = 0;
    unsigned char heartbeatFlags = 0;
    unsigned char lastAddressByte = 0;
};

// Decodes everything the plugin has sent since the test began, so the sizes the tests compare are
// running totals and not the result of the latest call.
std::vector<Sent> decode(const netiotest::SendPlugin &plugin) {
    std::vector<Sent> out;
    for (const auto &send : plugin.sends) {
        std::string bytes;
        // One message may be handed over in several buffers, and a submessage may cross from one
        // to the next, so they are joined before parsing.
        for (const std::string &b : send.buffers) {
            bytes += b;
        }
        Sent s;
        s.protocol = bytes.substr(0, 4);
        // Addresses are 16 bytes in network order with the IPv4 address at the end, so index 15 is
        // the last octet: 2 for 10.0.0.2.
        s.lastAddressByte = send.address.network_ordered_value[15];
        // Submessages begin after the 20-byte RTPS header. Each has a 4-byte header of id, flags
        // and a 2-byte length, and the condition ensures that those 4 bytes are there before they
        // are read.
        for (size_t p = 20; p + 4 <= bytes.size();) {
            const auto id = static_cast<unsigned char>(bytes[p]);
            const auto flags = static_cast<unsigned char>(bytes[p + 1]);
            uint16_t length = 0;
            std::memcpy(&length, bytes.data() + p + 2, 2); // little endian on this host
            s.submessages.push_back(id);
            // 0x07 is HEARTBEAT. Its count follows the submessage header (4), two entity ids (4 +
            // 4) and two sequence numbers (8 + 8), hence offset 28, and it ends at 32, which is
            // the bound checked here.
            if (id == 0x07 && p + 32 <= bytes.size()) {
                s.heartbeatFlags = flags;
                std::memcpy(&s.heartbeatCount, bytes.data() + p + 28, 4);
            }
            p += 4u + length;
        }
        out.push_back(s);
    }
    return out;
}

// A writer history of one sample.
struct AnonWriterServiceHistory {
    // The listener points back at this object, the sample at data, and data at payload, so a
    // history must be neither copied nor moved once constructed.
    COMMENDWriterSampleListener listener{};
    COMMENDWriterSample sample{};
    MIGGeneratorSerializedData data[1]{};
    // The explicit length is needed because the text begins with a zero byte and would otherwise
    // be taken as empty. It is 4 bytes of encapsulation header, whose id 1 matches encapsulationId
    // below, plus 12 of text.
    std::string payload = std::string("\x00\x01\x00\x00hello world!", 16);
    int requests = 0;
    int returned = 0;
    AnonWriterServiceHistory() {
        listener.data = this;
        // Hands out the one sample whatever sequence number is asked for, and reports that
        // sample's number as both the candidate and the requested one. Tests that need another
        // number change it in the sample.
        listener.onDataRequest =
            [](COMMENDWriterSampleListener *l, MIGGeneratorSample **out, int *found,
               const REDASequenceNumber *, REDASequenceNumber *candidate,
               const REDASequenceNumber *, const REDASequenceNumber *, int, const void *,
               REDASequenceNumber *requested, const void *, int32_t, COMMENDFilterStatus *,
               const MOXNtpTime *, const MIGRtpsGuid *, REDAWorker *) -> int {
            auto *h = static_cast<AnonWriterServiceHistory *>(l->data);
            ++h->requests;
            *out = &h->sample.sample;
            *found = 1;
            *candidate = h->sample.sample.sn;
            *requested = h->sample.sample.sn;
            return 1;
        };
        // Counts loans given back. A test compares this with requests to see that a sample lent to
        // the service is returned.
        listener.onDataLoanFinish = [](COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const void *, REDAWorker *) {
            ++static_cast<AnonWriterServiceHistory *>(l->data)->returned;
        };
        data[0].encapsulationId = 1;
        // Holds a raw pointer into payload. A test that changes payload must set this buffer
        // again, since the string may have moved and its size is stored separately.
        data[0].buffer = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        sample.sample.sn = REDASequenceNumber{0, 5};
        sample.sample.serializedData = data;
        // Left empty, the list marks a sample that is not aimed at particular locators. A test
        // links nodes here to restrict where a write goes.
        REDAInlineList_initialize(&sample.sample.destinationList);
    }
};

constexpr uint32_t kWriterId = 0x00000102;
constexpr uint32_t kAnnouncer = 0x000100C2;

// Runs the service against a real sender and generator, with a recording plugin below them and a
// hand-fired event generator beside them. The path is createWriter(), sync() to give the writer
// destinations, then a write or a fired event, and finally decode() on what reached the plugin.
class AnonWriter : public netiotest::SenderFixture {
  protected:
    void SetUp() override {
        netiotest::SenderFixture::SetUp();
        plugin_ = &makeSendPlugin();
        const uint32_t prefix[3] = {1, 2, 3};
        generator_ =
            MIGGenerator_new(prefix, sender_, nullptr, clock_.clock(), nullptr, env_.factory());
        ASSERT_NE(generator_, nullptr);
        // A lambda without captures, as the facade takes a plain function pointer; it reaches the
        // sender through the facade. The tests that look a locator up in the sender after a
        // removal depend on this call really releasing the reference.
        facade_.removeDestination = [](COMMENDFacade *f, MOXNetioSenderDestinationGroup *group,
                                       const REDAWeakReference *destination, REDAWorker *w) {
            MOXNetioSender_removeDestination(f->sender, group, destination, w);
        };
        facade_.workerFactory = env_.factory();
        facade_.database = env_.database();
        facade_.clock = clock_.clock();
        facade_.eventGenerator = &events_.parent;
        facade_.sender = sender_;
        facade_.configurator = configurator_;
        facade_.generator = generator_;
        for (COMMENDTableProperty *t :
             {&tables_.writerTable, &tables_.remoteReaderTable, &tables_.groupTable}) {
            *t = COMMENDTableProperty{{16, -1, -1}, 1};
        }
        // The service is given the facade's address, so the facade is filled in first and, being a
        // member of the fixture, outlives the service.
        service_ =
            COMMENDAnonWriterService_new(env_.database(), &facade_, &tables_, tableArea_, worker_);
        ASSERT_NE(service_, nullptr);
        COMMENDAnonWriterServiceWriterProperty_setDefault(&property_);
    }
    void TearDown() override {
        // googletest runs TearDown even when an ASSERT in SetUp has failed, so there may be no
        // service to take down.
        if (service_ != nullptr) {
            for (uint32_t oid : created_) {
                // Each id must still name a live writer. A test that destroys a writer itself has
                // to take the id out of created_, or this expectation fails.
                EXPECT_EQ(service_->destroyWriter(service_, oid, worker_), 1);
            }
            service_->shutdown(service_, worker_);
            service_->deleteService(service_, worker_);
            cleanup();
        }
        // Deleted after the service, because the facade the service works with points at the
        // generator.
        MIGGenerator_delete(generator_, worker_);
        netiotest::SenderFixture::TearDown();
    }
    COMMENDAnonWriterService *anon() const {
        return reinterpret_cast<COMMENDAnonWriterService *>(service_);
    }
    // Reads property_ at the time of the call, so a test sets its periods and fragmentation first.
    // The null sequence number arguments start the writer without a history range.
    REDAWeakReference createWriter(uint32_t oid = kWriterId) {
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        const unsigned char cookie[48] = {};
        EXPECT_EQ(service_->createWriter(service_, &writer, oid, &history_.listener, nullptr,
                                         nullptr, cookie, &property_, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, recordArea_, worker_),
                  1);
        created_.push_back(oid);
        return writer;
    }
    // The remote reader's prefix is fixed at 9, 9, 9, so repeated calls with the same readerId
    // update one remote reader. With changesOnly false the list is the complete set and whatever
    // it leaves out is dropped; with true it touches just the destinations listed.
    int sync(const REDAWeakReference &writer, Destinations &d, bool changesOnly,
             uint32_t readerId = 0x000100C7) {
        const COMMENDAnonWriterServiceDestinationList list{&d.list, changesOnly ? 1 : 0};
        const MIGRtpsGuid reader{9, 9, 9, readerId};
        return service_->assertRemoteReader(service_, nullptr, &writer, &reader, nullptr, &list,
                                            worker_);
    }
    int destinations(uint32_t oid = kWriterId) {
        return COMMENDAnonWriterService_getDestinationCount(service_, oid, worker_);
    }
    // The address of a listener inside the service identifies the kind of event, so count() and
    // fire() can pick out one kind among all that are pending.
    const MOXEventListener *broadcast() const { return &anon()->broadcastListener.parent; }
    const MOXEventListener *liveliness() const { return &anon()->livelinessListener.parent; }
    const MOXEventListener *domain() const { return &anon()->domainBroadcastListener.parent; }

    netiotest::SendPlugin *plugin_ = nullptr;
    MIGGenerator *generator_ = nullptr;
    AnonWriterServiceEvents events_;
    AnonWriterServiceHistory history_;
    pavo::test::MockClock clock_;
    COMMENDFacade facade_{};
    COMMENDAnonWriterServiceProperty tables_{};
    // These initialisers use env_ from the base fixture, which is constructed before the members
    // of this class.
    REDAExclusiveArea *tableArea_ = env_.area(20, "pubsub");
    REDAExclusiveArea *recordArea_ = env_.area(30, "writer");
    COMMENDAnonWriterServiceWriterProperty property_{};
    COMMENDWriterService *service_ = nullptr;
    std::vector<uint32_t> created_;
};

TEST_F(AnonWriter, FullAndChangesOnlySynchronisationKeepOneNodePerDestination) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    const REDAWeakReference writer = createWriter();
    // The locator ending in 1 appears twice. The writer counts it once, giving two destinations
    // for three entries, but the sender holds a reference for each appearance.
    Destinations twice({anonWriterServiceUdp(1), anonWriterServiceUdp(1), anonWriterServiceUdp(2)});
    ASSERT_EQ(sync(writer, twice, false), 1);
    EXPECT_EQ(destinations(), 2);
    MOXNetioLocatorInfo a{};
    a.locator = anonWriterServiceUdp(1);
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(MOXNetioSender_getWRFromLocatorInfo(sender_, &handle, &a, worker_), 1);
    EXPECT_EQ(refCount(handle), 2) << "one node, two references";

    // A full list without the locator ending in 1 must release both of its references. If just one
    // were released, the sender would still find the locator below.
    Destinations onlySecond({anonWriterServiceUdp(2)});
    ASSERT_EQ(sync(writer, onlySecond, false), 1);
    EXPECT_EQ(destinations(), 1);
    EXPECT_EQ(MOXNetioSender_getWRFromLocatorInfo(sender_, &handle, &a, worker_), 0)
        << "both references released";

    // Removing a destination the writer never had is accepted and changes nothing: the one ending
    // in 2 remains.
    Destinations goneUnknown({anonWriterServiceUdp(3)}, {1});
    ASSERT_EQ(sync(writer, goneUnknown, true), 1);
    EXPECT_EQ(destinations(), 1);
    // As a change list this adds to what is there, 1 + 1 = 2. As a full list it would have
    // replaced the destination ending in 2.
    Destinations added({anonWriterServiceUdp(3)});
    ASSERT_EQ(sync(writer, added, true), 1);
    EXPECT_EQ(destinations(), 2);
    Destinations removeFirst({anonWriterServiceUdp(3)}, {1});
    log.clear();
    ASSERT_EQ(sync(writer, removeFirst, true), 1);
    EXPECT_EQ(destinations(), 1);
    Destinations again({anonWriterServiceUdp(3)}, {1});
    // Its destination is gone from the sender as well: nothing to find.
    ASSERT_EQ(sync(writer, again, true), 1);
    EXPECT_EQ(destinations(), 1);

    MOXNetioLocator nowhere = anonWriterServiceUdp(4);
    nowhere.kind = 77; // no transport serves it
    Destinations unreachable({nowhere});
    log.clear();
    // An unreachable locator is logged and skipped, and the call still succeeds. As this is a full
    // list, the old destination goes too, which leaves none.
    ASSERT_EQ(sync(writer, unreachable, false), 1);
    EXPECT_EQ(destinations(), 0);
    EXPECT_TRUE(log.contains("has no addressable locators")) << log.all("\n");
    EXPECT_TRUE(log.contains("using a non-addressable locator")) << log.all("\n");
}

// Between two pushes one destination came and went and another went and came
// back; the change list the destination list made for them (newest change
// first) must leave the writer with exactly the destinations the list has.
TEST_F(AnonWriter, AChangeListEndsWithTheDestinationsOfItsList) {
    const REDAWeakReference writer = createWriter();
    MOXNetioDestinationList list{};
    ASSERT_EQ(MOXNetioDestinationList_init(&list, configurator_, nullptr), 1);
    const MOXNetioLocator back = anonWriterServiceUdp(1);
    const MOXNetioLocator passing = anonWriterServiceUdp(2);
    const auto add = [&](const MOXNetioLocator &l) {
        return MOXNetioDestinationList_assert(&list, nullptr, nullptr, &l, 1, 0, 0, 0, worker_);
    };
    const auto remove = [&](const MOXNetioLocator &l) {
        return MOXNetioDestinationList_removeOrDisable(&list, nullptr, &l, 1, 0, 0, 0, worker_);
    };
    const auto push = [&](bool changesOnly) {
        const COMMENDAnonWriterServiceDestinationList d{
            changesOnly ? &list.changes : &list.destinations, changesOnly ? 1 : 0};
        const MIGRtpsGuid reader{9, 9, 9, 0x000100C7};
        const int ok =
            service_->assertRemoteReader(service_, nullptr, &writer, &reader, nullptr, &d, worker_);
        // Emptied after each push, so the next change list holds only what happened since. A full
        // push needs this as well, because it has already delivered the changes recorded so far.
        MOXNetioDestinationList_resetChangeList(&list);
        return ok;
    };
    // Asks the sender and not the writer, so it also notices a reference left behind after the
    // writer has dropped its node.
    const auto held = [&](const MOXNetioLocator &l) {
        MOXNetioLocatorInfo info{};
        info.locator = l;
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        return MOXNetioSender_getWRFromLocatorInfo(sender_, &handle, &info, worker_) == 1;
    };
    ASSERT_EQ(add(back), 1);
    ASSERT_EQ(push(false), 1);
    ASSERT_EQ(destinations(), 1);

    ASSERT_EQ(add(passing), 1);
    ASSERT_EQ(remove(passing), 1);
    ASSERT_EQ(remove(back), 1);
    ASSERT_EQ(add(back), 1);
    ASSERT_EQ(push(true), 1);
    EXPECT_EQ(destinations(), 1);
    EXPECT_TRUE(held(back)) << "the destination that came back is served";
    EXPECT_FALSE(held(passing)) << "the destination that came and went is released";

    ASSERT_EQ(remove(back), 1);
    ASSERT_EQ(push(true), 1);
    EXPECT_EQ(destinations(), 0);
    EXPECT_FALSE(held(back));
    MOXNetioDestinationList_finalize(&list);
}

TEST_F(AnonWriter, ABroadcastOfHeartbeatsCountsOnAndAStaleEpochSendsOnceMore) {
    property_.periodicData = 0;
    property_.livelinessPeriod = MOXNtpTime{5, 0};
    const REDAWeakReference writer = createWriter();
    EXPECT_EQ(events_.count(broadcast()), 1);
    EXPECT_EQ(events_.count(liveliness()), 1);
    EXPECT_EQ(events_.count(domain()), 0);

    // No destination yet: nothing sent, the event goes on.
    ASSERT_TRUE(events_.fire(broadcast(), worker_));
    // The firing without a destination does not use up a heartbeat number either: the first one
    // sent below carries count 1.
    EXPECT_TRUE(plugin_->sends.empty());

    Destinations one({anonWriterServiceUdp(1)});
    ASSERT_EQ(sync(writer, one, false), 1);
    ASSERT_TRUE(events_.fire(broadcast(), worker_));
    ASSERT_TRUE(events_.fire(liveliness(), worker_));
    ASSERT_TRUE(events_.fire(broadcast(), worker_));
    std::vector<Sent> sent = decode(*plugin_);
    ASSERT_EQ(sent.size(), 3u);
    // Bit 0x02 is the final flag and 0x04 the liveliness flag of a heartbeat. The three messages
    // come from broadcast, liveliness and broadcast, so only the middle one has both, and their
    // counts run on as 1, 2, 3 across the two events.
    const unsigned char flags[] = {2, 6, 2};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].heartbeatCount, i + 1);
        EXPECT_EQ(sent[i].heartbeatFlags & 0x06, flags[i]);
    }

    // A new period: the old event sends once more and ends; the new one runs.
    property_.broadcastPeriod = MOXNtpTime{60, 0};
    ASSERT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    // The new event has a different key, so it does not overwrite the old one and both are pending
    // until the old one fires.
    EXPECT_EQ(events_.count(broadcast()), 2);
    // The old event stands first in pending and so fires first. It sends the fourth message and
    // then drops itself, which leaves a single broadcast running.
    EXPECT_FALSE(events_.fire(broadcast(), worker_));
    EXPECT_EQ(decode(*plugin_).size(), 4u);
    MOXNtpTime next{};
    ASSERT_TRUE(events_.fire(broadcast(), worker_, &next));
    EXPECT_EQ(decode(*plugin_).size(), 5u);
    EXPECT_EQ(events_.count(broadcast()), 1);

    // destroyWriter ends the pending events.
    ASSERT_EQ(service_->destroyWriter(service_, kWriterId, worker_), 1);
    // The writer is gone already; without this TearDown would try to destroy it a second time and
    // fail.
    created_.clear();
    EXPECT_FALSE(events_.fire(broadcast(), worker_));
    EXPECT_FALSE(events_.fire(liveliness(), worker_));
}

TEST_F(AnonWriter, PassiveWritersAndZeroPeriodsPostNoEvent) {
    property_.broadcastPeriod = MOXNtpTime{0, 0};
    property_.livelinessPeriod = MOXNtpTime{1, 0};
    // A zero broadcast period at creation makes the writer passive. It posts no liveliness event
    // either, although that period is one second.
    const REDAWeakReference passive = createWriter();
    EXPECT_TRUE(events_.pending.empty());
    property_.broadcastPeriod = MOXNtpTime{1, 0};
    // Setting a period later does not turn a passive writer into an active one: still no event is
    // posted.
    ASSERT_EQ(service_->setWriterProperty(service_, &passive, &property_, worker_), 1);
    EXPECT_TRUE(events_.pending.empty());
    EXPECT_EQ(service_->assertLiveliness(service_, &passive, worker_), 1);
    EXPECT_TRUE(plugin_->sends.empty());

    // A zero liveliness period means no liveliness event rather than a busy one.
    property_.livelinessPeriod = MOXNtpTime{0, 0};
    // The second field counts units of 1/2^32 second, so 0x80000000 is half a second. The period
    // is not zero although its seconds are.
    property_.broadcastPeriod = MOXNtpTime{0, 0x80000000u};
    // Takes another id because the passive writer still exists, and a second writer with the same
    // id is refused.
    const REDAWeakReference active = createWriter(kWriterId + 1);
    EXPECT_EQ(events_.count(liveliness()), 0);
    EXPECT_EQ(events_.count(broadcast()), 1);
    property_.broadcastPeriod = MOXNtpTime{0, 0};
    ASSERT_EQ(service_->setWriterProperty(service_, &active, &property_, worker_), 1);
    // Setting the period to zero does not cancel the pending event; the event ends itself when it
    // next fires.
    EXPECT_FALSE(events_.fire(broadcast(), worker_)) << "a zero period ends the broadcast";
}

TEST_F(AnonWriter, DomainBroadcastSendsTheNewestSampleUnderAnExtendedHeader) {
    property_.domainBroadcastPeriod = MOXNtpTime{10, 0};
    property_.domainBroadcastLocator =
        netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({239, 255, 0, 1}), 7400);
    history_.sample.sample.sn = REDASequenceNumber{0, 5};
    // The writer starts with the range 1 to 5, so sample 5 from the history is its newest.
    const REDASequenceNumber first{0, 1};
    const REDASequenceNumber last{0, 5};
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    const unsigned char cookie[48] = {};
    ASSERT_EQ(service_->createWriter(service_, &writer, kAnnouncer, &history_.listener, nullptr,
                                     nullptr, cookie, &property_, &first, &last, &first, &last,
                                     nullptr, recordArea_, worker_),
              1);
    created_.push_back(kAnnouncer);
    ASSERT_EQ(events_.count(domain()), 1);
    // No remote reader has been asserted yet: the domain broadcast goes to its own locator and
    // needs no destination of the writer.
    ASSERT_TRUE(events_.fire(domain(), worker_));
    std::vector<Sent> sent = decode(*plugin_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].protocol, "RTPX");
    EXPECT_EQ(sent[0].lastAddressByte, 1);
    // 0x15 is DATA, so the broadcast carries the sample itself and not just a heartbeat.
    EXPECT_NE(std::find(sent[0].submessages.begin(), sent[0].submessages.end(), 0x15),
              sent[0].submessages.end());
    EXPECT_EQ(history_.requests, 1);
    EXPECT_EQ(history_.returned, 1);

    // A listed locator no remote reader destination matches but equal to the
    // domain broadcast locator goes there; an unknown one sends nothing.
    Destinations peers({anonWriterServiceUdp(1), anonWriterServiceUdp(2)});
    ASSERT_EQ(sync(writer, peers, false), 1);
    COMMENDAnonWriterServiceSampleLocatorNode listed{};
    listed.locatorInfo.locator = property_.domainBroadcastLocator;
    // The node lives on the test's stack and is linked into the sample. It must be unlinked before
    // the test ends, and also before the write meant for all destinations.
    REDAInlineList_addNodeToBackEA(&history_.sample.sample.destinationList, &listed.parent);
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    sent = decode(*plugin_);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].protocol, "RTPX");
    listed.locatorInfo.locator = anonWriterServiceUdp(2);
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    sent = decode(*plugin_);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].protocol, "RTPS");
    EXPECT_EQ(sent[2].lastAddressByte, 2);
    listed.locatorInfo.locator = anonWriterServiceUdp(9);
    // A listed locator that matches nothing is not an error: the write returns 1 and the total
    // stays at 3.
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    EXPECT_EQ(decode(*plugin_).size(), 3u);
    REDAInlineList_removeNodeEA(&history_.sample.sample.destinationList, &listed.parent);

    // A directed sample for a reader without a record sends nothing.
    history_.sample.sample.directedReaderGuid = MIGRtpsGuid{7, 7, 7, 7};
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    EXPECT_EQ(decode(*plugin_).size(), 3u);
    // An ordinary sample goes to every destination.
    history_.sample.sample.directedReaderGuid = MIGRtpsGuid{};
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    // Three messages so far plus one for each of the two peers makes 5.
    EXPECT_EQ(decode(*plugin_).size(), 5u);
}

TEST_F(AnonWriter, ADuplicateWriterIsRefusedAndARemovedChannelReaderStopsListedWrites) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    // The refused createWriter logs a failed precondition, and the test has to survive that
    // message in order to check it.
    log.noAbortOnFatal();
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    const unsigned char cookie[48] = {};
    ASSERT_EQ(service_->createWriter(service_, &writer, kAnnouncer, &history_.listener, nullptr,
                                     nullptr, cookie, &property_, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, recordArea_, worker_),
              1);
    created_.push_back(kAnnouncer);
    Destinations peers({anonWriterServiceUdp(1)});
    ASSERT_EQ(sync(writer, peers, false, 0x000100C7), 1);
    // The second attempt is not entered in created_, since the id is there already and must be
    // destroyed once.
    REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(service_->createWriter(service_, &again, kAnnouncer, &history_.listener, nullptr,
                                     nullptr, cookie, &property_, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, recordArea_, worker_),
              0);
    EXPECT_TRUE(log.contains("!precondition"));
    EXPECT_EQ(destinations(kAnnouncer), 1) << "the first writer is untouched";

    COMMENDAnonWriterServiceSampleLocatorNode listed{};
    listed.locatorInfo.locator = anonWriterServiceUdp(1);
    REDAInlineList_addNodeToBackEA(&history_.sample.sample.destinationList, &listed.parent);
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    EXPECT_EQ(decode(*plugin_).size(), 1u);
    const MIGRtpsGuid reader{9, 9, 9, 0x000100C7};
    // The guid has to equal the one sync() built, prefix 9, 9, 9 and the same reader id, or no
    // record would match.
    ASSERT_EQ(service_->removeRemoteReader(service_, kAnnouncer, &reader, worker_), 1);
    EXPECT_EQ(destinations(kAnnouncer), 0);
    log.clear();
    // With the remote reader's record gone a listed write fails with 0. That differs from a
    // locator that is merely unknown while the record exists, for which the write succeeds and
    // sends nothing.
    EXPECT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              0);
    EXPECT_TRUE(log.contains("!goto WR commend anon remote reader")) << log.all("\n");
    // Unlinked even though the write failed, because the node goes out of scope here while the
    // history lives on.
    REDAInlineList_removeNodeEA(&history_.sample.sample.destinationList, &listed.parent);
}

TEST_F(AnonWriter, AFragmentingWriterWithoutReadersAcceptsWritesAndLaterSendsFragments) {
    // Set before createWriter(), which passes property_ to the service. The encapsulation count of
    // 1 matches the single entry in the history's data.
    property_.parent.fragmentationEnabled = 1;
    property_.parent.encapsulationCount = 1;
    const REDAWeakReference writer = createWriter();
    history_.payload.assign(100000, 'x');
    // assign() has given the string new storage, so both pointer and size are set again. At 100000
    // bytes the sample is larger than a UDP datagram can be, about 64 KB, and must be split over
    // at least two messages.
    history_.data[0].buffer =
        REDABuffer{static_cast<int32_t>(history_.payload.size()), history_.payload.data()};
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    EXPECT_TRUE(plugin_->sends.empty()) << "no size known before a remote reader";
    Destinations one({anonWriterServiceUdp(1)});
    ASSERT_EQ(sync(writer, one, false), 1);
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    const std::vector<Sent> sent = decode(*plugin_);
    ASSERT_GE(sent.size(), 2u) << "more than one message of fragments";
    for (const Sent &m : sent) {
        // 0x16 is DATA_FRAG; each message sent has to carry at least one.
        EXPECT_NE(std::find(m.submessages.begin(), m.submessages.end(), 0x16), m.submessages.end());
    }
}

TEST_F(AnonWriter, WritesRecordTheirTimesWhileStatisticsAreOn) {
    // Turns on the log bits under which the write records its times, for this submodule.
    pavo::test::LogMasks masks(COMMENDLog_setBitmaps, 0x20F, COMMEND_SUBMODULE_MASK_ANONW);
    // Must come before the write, because the times are kept in an object belonging to the worker,
    // which is looked up again below.
    ASSERT_EQ(COMMENDWorkerStat_init(env_.factory()), 1);
    const REDAWeakReference writer = createWriter();
    Destinations one({anonWriterServiceUdp(1)});
    ASSERT_EQ(sync(writer, one, false), 1);
    ASSERT_EQ(service_->write(service_, nullptr, &writer, nullptr, nullptr, &history_.sample,
                              nullptr, nullptr, nullptr, worker_),
              1);
    auto *stat =
        static_cast<COMMENDWorkerStat *>(REDAWorker_assertObject(worker_, COMMEND_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    // The mock clock stands at 1000 seconds and does not move during the write, so entry, send and
    // exit all show the same time.
    EXPECT_EQ(stat->timeSendEntered.sec, 1000);
    EXPECT_EQ(stat->timeSent.sec, 1000);
    EXPECT_EQ(stat->timeSendExited.sec, 1000);
    // Done while the worker and its factory still exist, that is before the fixture's TearDown.
    COMMENDWorkerStat_finalize(env_.factory(), worker_);
}

} // namespace
