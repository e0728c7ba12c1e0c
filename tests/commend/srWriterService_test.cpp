// The reliable writer service: its construction and unwinding, the life of
// its writers, the writer property and the pending-acknowledgement lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "commend/commend_srWriterService.h"
#include "mig/mig_generator.h"
#include "netio/senderFixture.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

// Compared by value in this file's expectations.
static bool operator==(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return a.high == b.high && a.low == b.low;
}
// Both operators stand outside the unnamed namespace because gtest compares inside its own
// templates: EXPECT_EQ reaches them by argument-dependent lookup, which searches the namespace of
// the compared types, here the global one. Moved into the unnamed namespace below, they would not
// be found.
static bool operator==(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec == b.sec && a.frac == b.frac;
}

namespace {

// An event generator that keeps what was posted; the test fires events.
struct SrWriterServiceEvents {
    // Must stay the first member. post() receives only a pointer to this generator and casts it
    // back to the whole object, which works because both share one address.
    MOXEventGenerator parent{};
    struct Posted {
        MOXNtpTime time;
        const MOXEventListener *listener;
        unsigned char storage[MOX_EVENT_STORAGE_SIZE];
        // How many leading bytes of storage identify the event. post() compares just these, so two
        // posts that differ only in later bytes count as the same event.
        int keyLength;
    };
    std::vector<Posted> pending;
    int posts = 0;
    int failAfter = -1; // posts that still succeed; -1 always

    // Only postEvent is filled in; the service gets the address of parent through
    // facade_.eventGenerator, so each event it posts lands in pending.
    SrWriterServiceEvents() { parent.postEvent = &SrWriterServiceEvents::post; }
    static int post(MOXEventGenerator *g, const MOXNtpTime *time, const MOXNtpTime *,
                    const MOXEventListener *listener, const void *storage, int keyLength,
                    const MOXEventActivityContextStorage *) {
        auto &self = *reinterpret_cast<SrWriterServiceEvents *>(g);
        // Zero is tested before the count goes down. With failAfter = 2 two posts succeed and
        // leave 0, and from then on each post fails until a test resets the field; -1 skips both
        // branches.
        if (self.failAfter == 0) {
            return 0;
        }
        if (self.failAfter > 0) {
            --self.failAfter;
        }
        // Counts accepted posts, also those that replace a pending event below. Tests compare this
        // number before and after a call to prove that nothing was posted, which the size of
        // pending alone would not show.
        ++self.posts;
        Posted p{*time, listener, {}, keyLength};
        std::memcpy(p.storage, storage, MOX_EVENT_STORAGE_SIZE);
        // A post with the same listener and key takes the place of the pending one instead of
        // joining it. SetWriterProperty relies on this when it expects a single heartbeat event
        // after the period changed.
        for (Posted &old : self.pending) {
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
    // Fires the listener's earliest event as the generator would at now;
    // returns the time it was rescheduled for, or nothing when dropped.
    bool fire(const MOXEventListener *listener, const MOXNtpTime &now, MOXNtpTime &next,
              REDAWorker *worker) {
        // Entries are tried in vector order, and a replaced post keeps its slot. The stored time
        // is handed to the listener but does not decide whether the event fires, so a test may
        // fire an event at whatever moment it passes as now.
        for (size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].listener != listener) {
                continue;
            }
            // The event is copied and erased before the listener runs, because the listener can
            // reach post() through the facade and change the vector. A reference or index held
            // across the call could then point at another entry or at freed memory.
            Posted p = pending[i];
            pending.erase(pending.begin() + static_cast<long>(i));
            MOXNtpTime newTime{0, 0};
            MOXNtpTime snooze{0, 0};
            const MOXNtpTime zero{0, 0};
            // A return of 0 means the listener wants no further event: the entry stays erased and
            // next is left as the caller had it. Otherwise the same storage goes back in with the
            // time the listener wrote to newTime.
            if (listener->onEvent(listener, &newTime, &snooze, &now, &p.time, &zero, p.storage,
                                  worker) == 0) {
                return false;
            }
            p.time = newTime;
            pending.push_back(p);
            next = newTime;
            return true;
        }
        return false;
    }
};

// Stands in for the entry ports of the facade. The counters record calls, while open lists the
// port numbers that are held at the moment, which is what the leak checks look at.
struct EntryPorts {
    int added = 0;
    int removed = 0;
    int failAt = -1; // the add that fails
    std::vector<uint32_t> open;
};

// The facade callbacks are plain functions that receive no test object, so they reach the
// fixture's counters through this pointer. It is set in SetUp and must remain set until the
// service is deleted.
EntryPorts *g_ports = nullptr;

int addEntryport(COMMENDFacade *, REDAWeakReference *out, const MOXNetioLocatorInfo *info,
                 REDAWorker *) {
    // added counts attempts and is compared before it goes up, so failAt is a zero-based index:
    // with failAt = 2 the third call fails. The failed attempt is counted too, otherwise each
    // later call would match failAt again.
    if (g_ports->added == g_ports->failAt) {
        ++g_ports->added;
        return 0;
    }
    ++g_ports->added;
    // The port number is recorded here and also becomes the index of the weak reference handed
    // out, so removeEntryport can find the entry from the reference alone.
    g_ports->open.push_back(info->locator.port);
    *out = REDAWeakReference{nullptr, info->locator.port, 1};
    return 1;
}

int removeEntryport(COMMENDFacade *, const REDAWeakReference *port, REDAWorker *) {
    ++g_ports->removed;
    auto &open = g_ports->open;
    // Only one entry is erased, and the loop ends at once because erase invalidates the iterator.
    // If the same port was opened twice, one close leaves one entry, so an unbalanced close shows
    // up in open.
    for (auto it = open.begin(); it != open.end(); ++it) {
        if (*it == port->index) {
            open.erase(it);
            break;
        }
    }
    return 1;
}

MOXNetioLocator srWriterServiceUdp(uint32_t port) {
    return netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, netiotest::address({127, 0, 0, 1}),
                              port);
}

// The tests on the service's records need just an address to register as listener.
// StateChangedAndMatchedDestinations also uses it to put back the pointer it cleared; the loan
// test builds its own listener with callbacks.
COMMENDWriterSampleListener g_sampleListener{};
COMMENDWriterActivityListener g_activityListener{};

constexpr MOXNtpTime kZero{0, 0};
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;

// Fixture that joins the real database, workers and sender of the base fixture with a fake event
// generator, fake entry ports and a mock clock. It does not create the service itself: a test
// first adjusts tables_ or property_ and then calls create(), which also lets the construction
// failures be tested.
class SrWriter : public netiotest::SenderFixture {
  protected:
    void SetUp() override {
        // Runs first because the facade below copies pointers that belong to the base fixture,
        // among them sender_, configurator_ and those reached through env_.
        netiotest::SenderFixture::SetUp();
        g_ports = &ports_;
        facade_.addEntryport = addEntryport;
        facade_.removeEntryport = removeEntryport;
        // Destinations, unlike entry ports, are not faked: the call is passed to the sender held
        // by the facade. The lambda captures nothing, as it has to convert to a plain function
        // pointer.
        facade_.removeDestination = [](COMMENDFacade *f, MOXNetioSenderDestinationGroup *group,
                                       const REDAWeakReference *destination, REDAWorker *worker) {
            (void)MOXNetioSender_removeDestination(f->sender, group, destination, worker);
        };
        facade_.workerFactory = env_.factory();
        facade_.database = env_.database();
        facade_.clock = clock_.clock();
        facade_.eventGenerator = &events_.parent;
        facade_.sender = sender_;
        facade_.configurator = configurator_;
        for (COMMENDTableProperty *t :
             {&tables_.writerTable, &tables_.remoteReaderTable, &tables_.groupTable}) {
            *t = COMMENDTableProperty{{16, -1, -1}, 1};
        }
        tables_.destinationArraySize = 16;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property_);
    }
    void TearDown() override {
        // Null when a test never created a service, or when its last create() failed, since
        // create() stores the null result as well. A live service is shut down before it is
        // deleted.
        if (service_ != nullptr) {
            service_->shutdown(service_, worker_);
            service_->deleteService(service_, worker_);
            cleanup();
        }
        // Cleared only after the service is gone, because deleting it may still close entry ports,
        // and removeEntryport follows this pointer without a check.
        g_ports = nullptr;
        netiotest::SenderFixture::TearDown();
    }

    COMMENDWriterService *create() {
        service_ =
            COMMENDSrWriterService_new(env_.database(), &facade_, &tables_, tableArea_, worker_);
        return service_;
    }
    // The tests call the service through its general function table and use this view to reach the
    // table cursors and the event listeners. It is meaningful only after create() succeeded.
    COMMENDSrWriterService *srw() const {
        return reinterpret_cast<COMMENDSrWriterService *>(service_);
    }
    // Creates a writer with fixed listeners and a cookie whose first byte is 7. first and last are
    // passed for the plain and the virtual numbers alike; when they are null, the new record is
    // expected to start with first number 1 and last number 0. Without out, the weak reference is
    // dropped.
    int createWriter(uint32_t oid, const COMMENDSrWriterServiceReliableWriterProperty *p,
                     REDAWeakReference *out = nullptr, const REDASequenceNumber *first = nullptr,
                     const REDASequenceNumber *last = nullptr) {
        REDAWeakReference ignored = REDA_WEAK_REFERENCE_INVALID;
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        return service_->createWriter(service_, out != nullptr ? out : &ignored, oid,
                                      &g_sampleListener, &g_activityListener, nullptr, cookie, p,
                                      first, last, first, last, first, recordArea_, worker_);
    }
    // Runs f on the writer's areas; false when the writer is not there.
    bool withWriter(uint32_t oid, const std::function<void(COMMENDSrWriterServiceWriterRO &,
                                                           COMMENDSrWriterServiceWriterRW &)> &f) {
        // Looks the writer up by object id, the whole key of the writer table, and lends both
        // areas to f while the cursor is held. When this returns false f did not run, so its
        // expectations were not checked either; callers therefore wrap the call in EXPECT_TRUE or
        // ASSERT_TRUE.
        REDACursor *c = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(srw()->writerCursor, &c, nullptr,
                                                         worker_)) {
            return false;
        }
        bool found = REDACursor_gotoKeyEqual(c, nullptr, &oid) != 0;
        if (found) {
            auto *ro =
                static_cast<COMMENDSrWriterServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(c));
            auto *rw = static_cast<COMMENDSrWriterServiceWriterRW *>(
                REDACursor_modifyReadWriteArea(c, nullptr));
            found = ro != nullptr && rw != nullptr;
            if (found) {
                f(*ro, *rw);
            }
        }
        REDACursor_finish(c);
        return found;
    }
    // Returns the number of records, or -1 when the table cannot be found or bound. The tests
    // depend on the difference: 0 means an existing empty table, -1 that the failed constructor
    // left no table behind.
    int records(const char *table) {
        REDAWeakReference t = REDA_WEAK_REFERENCE_INVALID;
        REDACursor cursor{};
        if (!REDADatabase_findTable(env_.database(), &t, table, worker_) ||
            !REDADatabase_bindCursor(env_.database(), &cursor, &t, worker_)) {
            return -1;
        }
        int n = -1;
        // A cursor that cannot start leaves n at -1 too. The cursor is finished before it is
        // unbound, and it is unbound on both paths because it was bound to this stack object.
        if (REDACursor_startFnc(&cursor, nullptr)) {
            n = REDACursor_getTableRecordCountFnc(&cursor);
            REDACursor_finish(&cursor);
        }
        REDACursor_unbind(&cursor, worker_);
        return n;
    }

    EntryPorts ports_;
    SrWriterServiceEvents events_;
    pavo::test::MockClock clock_;
    COMMENDFacade facade_{};
    COMMENDWriterServiceTableProperty tables_{};
    REDAExclusiveArea *tableArea_ = env_.area(50, "pubsub");
    REDAExclusiveArea *recordArea_ = env_.area(60, "writer");
    COMMENDSrWriterServiceReliableWriterProperty property_{};
    COMMENDWriterService *service_ = nullptr;
};

TEST_F(SrWriter, ConstructionUnwindsAtEveryStep) {
    // Bad pools fail the node pool, "srw writer" and "srw group" in turn.
    for (COMMENDTableProperty *bad :
         {&tables_.remoteReaderTable, &tables_.writerTable, &tables_.groupTable}) {
        // The property is saved and restored around each attempt, so every round has one bad table
        // and two good ones and the failure falls at a different step.
        const COMMENDTableProperty saved = *bad;
        bad->growth = REDAFastBufferPoolGrowthProperty{8, 2, -1};
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(create(), nullptr);
        EXPECT_GE(log.count("!create"), 1) << log.all();
        *bad = saved;
        cleanup();
        // The count comes after cleanup(), and -1 rather than 0 is expected: an empty writer table
        // that is still registered would also be a leftover.
        EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), -1) << "no table is left";
    }
    // After three failed attempts the same database must accept a complete construction with the
    // restored properties. The stats-locator table then exists and is empty, hence 0 and not -1 in
    // the next check.
    EXPECT_NE(create(), nullptr);
    EXPECT_EQ(records(COMMEND_SRW_STATS_LOCATOR_TABLE_NAME), 0);
}

TEST_F(SrWriter, ConstructionUnwindsWhenPerWorkerObjectsRunOut) {
    // Each limit stops the constructor at another cursor or array; what it
    // made is released (LeakSanitizer) and its tables go (the database can
    // be deleted at the end).
    int failures = 0;
    // Every round builds its own database with one more per-worker object allowed than the round
    // before, so the constructor gets further each time. The first limit that is large enough ends
    // the loop, and 24 only bounds the search.
    for (int limit = 1; limit < 24; ++limit) {
        pavo::test::WorkerDatabase small(limit);
        // The copy keeps the fakes but points the worker factory and the database at the small
        // environment. Otherwise the objects would be taken from env_ and the limit would have no
        // effect.
        COMMENDFacade facade = facade_;
        facade.workerFactory = small.factory();
        facade.database = small.database();
        REDAExclusiveArea *area = small.area(50, "pubsub");
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        COMMENDWriterService *s =
            COMMENDSrWriterService_new(small.database(), &facade, &tables_, area, small.worker());
        if (s == nullptr) {
            ++failures;
            EXPECT_GE(log.count("!create worker-specific object"), 1) << limit << log.all();
            EXPECT_TRUE(small.deleteDatabase()) << limit;
            continue;
        }
        s->shutdown(s, small.worker());
        s->deleteService(s, small.worker());
        EXPECT_TRUE(small.deleteDatabase());
        break;
    }
    // Guards the test itself: success at limit 15 gives exactly 14 failures. Fewer would mean that
    // the limits no longer stop the constructor at as many steps as expected.
    EXPECT_GE(failures, 14);
}

TEST_F(SrWriter, ArgumentsAreRequired) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(COMMENDSrWriterService_new(env_.database(), &facade_, &tables_, nullptr, worker_),
              nullptr);
    EXPECT_EQ(COMMENDSrWriterService_new(env_.database(), nullptr, &tables_, tableArea_, worker_),
              nullptr);
    // Each of the two calls lacks another argument and must log one precondition message, so a
    // total of 2 shows that both were refused at the check and not at a later step.
    EXPECT_EQ(log.count("!precondition"), 2);
}

TEST_F(SrWriter, CreationFillsTheWriterRecord) {
    ASSERT_NE(create(), nullptr);
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(createWriter(0x102, nullptr, &writer), 1);
    ASSERT_TRUE(withWriter(0x102, [&](auto &ro, auto &rw) {
        EXPECT_EQ(ro.localWriter.presentationWriterInfo[0], 7);
        EXPECT_EQ(ro.pushMode, 1);
        EXPECT_EQ(ro.requestReadersPool, nullptr) << "threshold 2";
        EXPECT_NE(ro.nackBitmapPool, nullptr);
        // No numbers were passed to createWriter, so the record falls back to first = 1 and last =
        // 0. A last number below the first is how an empty history reads in these fields.
        EXPECT_EQ(rw.firstSn, (REDASequenceNumber{0, 1}));
        EXPECT_EQ(rw.firstVirtualSn, (REDASequenceNumber{0, 1}));
        EXPECT_EQ(rw.firstUnackedSn, (REDASequenceNumber{0, 1}));
        EXPECT_EQ(rw.firstNonElapsedSn, (REDASequenceNumber{0, 1}));
        EXPECT_EQ(rw.lastSn, (REDASequenceNumber{0, 0}));
        EXPECT_EQ(rw.lastVirtualSn, (REDASequenceNumber{0, 0}));
        EXPECT_EQ(rw.statistics, &rw.statisticsStorage);
        EXPECT_EQ(rw.statistics->firstSn, (REDASequenceNumber{0, 1}));
        EXPECT_EQ(rw.heartbeatEpoch, 1);
        EXPECT_EQ(rw.currentHeartbeatPeriod, (MOXNtpTime{30, 0}));
        EXPECT_EQ(rw.sendWindowSize, 256);
        EXPECT_EQ(rw.dynamicSendWindow, 0) << "256 and 256";
        EXPECT_EQ(rw.suppressAppAck, 0);
        EXPECT_NE(rw.destinationGroup, nullptr);
        EXPECT_EQ(REDAWeakReference_compare(&rw.selfWeakReference, &writer), 0);
        // 1 ms + (1 s - 1 ms) x 50 x 655 / 65536: about half a second.
        EXPECT_EQ(rw.sampleKeepDuration.sec, 0);
        // frac counts units of 1/2^32 second, so the division gives seconds. Worked out, 50 x 655
        // / 65536 is 0.49973, times 0.999 s plus 0.001 s is 0.50023 s, which lies within the
        // tolerance of 0.001 around 0.4998.
        EXPECT_NEAR(static_cast<double>(rw.sampleKeepDuration.frac) / 4294967296.0, 0.4998, 1e-3);
    }));
    EXPECT_EQ(events_.count(&srw()->heartbeatListener.parent), 1);
    EXPECT_EQ(events_.count(&srw()->virtualHeartbeatListener.parent), 0) << "INFINITE: none";
    // The send window event exists only for a window that can change size. The defaults give 256
    // as both minimum and maximum, so nothing is posted; the second writer raises the maximum to
    // 512 and gets one.
    EXPECT_EQ(events_.count(&srw()->sendWindowListener.parent), 0);

    const REDASequenceNumber first{0, 5};
    const REDASequenceNumber last{0, 9};
    // The generator's security property takes the writer's taint switch and
    // its cryptography handle; the first writer had neither.
    ASSERT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(rw.localWriter.securityProperty.taintData, 0);
        EXPECT_EQ(rw.localWriter.securityProperty.localEndpointHandle, nullptr);
    }));
    // Only the address matters. It is a recognisable non-null handle that the test compares after
    // it has passed from the property into the generator's security property.
    int cryptoHandle = 0;
    property_.parent.taintData = 1;
    property_.parent.cryptoHandle = &cryptoHandle;
    property_.multicastRepairThreshold = 3;
    property_.virtualHeartbeatPeriod = MOXNtpTime{2, 0};
    property_.maxSendWindowSize = 512;
    ASSERT_EQ(createWriter(0x202, &property_, nullptr, &first, &last), 1);
    ASSERT_TRUE(withWriter(0x202, [&](auto &ro, auto &rw) {
        // With a multicast repair threshold of 3 the pool exists and its buffers hold two reader
        // references, one less than the threshold. The first writer, with threshold 2, has no such
        // pool at all.
        ASSERT_NE(ro.requestReadersPool, nullptr);
        EXPECT_EQ(REDAFastBufferPool_getBufferSize(ro.requestReadersPool),
                  2 * static_cast<int>(sizeof(REDAWeakReference)));
        EXPECT_EQ(rw.firstSn, first);
        EXPECT_EQ(rw.lastVirtualSn, last);
        EXPECT_EQ(rw.firstNonElapsedSn, first);
        // Stays at 1 although the history was given as 5 to 9, whereas firstNonElapsedSn above
        // follows the first number passed in.
        EXPECT_EQ(rw.firstUnackedVirtualSn, (REDASequenceNumber{0, 1}));
        EXPECT_EQ(rw.dynamicSendWindow, 1);
        EXPECT_EQ(rw.localWriter.securityProperty.taintData, 1);
        EXPECT_EQ(rw.localWriter.securityProperty.localEndpointHandle, &cryptoHandle);
    }));
    EXPECT_EQ(events_.count(&srw()->virtualHeartbeatListener.parent), 1);
    EXPECT_EQ(events_.count(&srw()->sendWindowListener.parent), 1);
}

TEST_F(SrWriter, RefusedCreationsChangeNothing) {
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(createWriter(0x102, nullptr), 1);
    // Taken after the one good creation, so that the comparisons below show whether a refused call
    // posted an event before it noticed the error.
    const int posts = events_.posts;
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(createWriter(0x102, nullptr), 0);
        EXPECT_EQ(log.count("!precondition: object-id already in use"), 1) << log.all();
    }
    EXPECT_EQ(events_.posts, posts);

    // Zero periods and too many locators are refused before anything is made.
    using Field = std::function<void(COMMENDSrWriterServiceReliableWriterProperty &)>;
    // Each entry spoils one field of an otherwise valid property, so the refusal can be put down
    // to that field. 17 locators is one more than the 16 that
    // SixteenLocatorsOpenSixteenEntryPortsAndDestroyClosesThem creates successfully.
    const Field refused[] = {
        [](auto &p) { p.heartbeatPeriod = kZero; },
        [](auto &p) { p.fastHeartbeatPeriod = kZero; },
        [](auto &p) { p.lateJoinerHeartbeatPeriod = kZero; },
        [](auto &p) { p.sendWindowUpdatePeriod = kZero; },
        [](auto &p) { p.virtualHeartbeatPeriod = kZero; },
        [](auto &p) { p.parent.unicastLocatorCount = 17; },
    };
    for (const Field &f : refused) {
        COMMENDSrWriterServiceReliableWriterProperty p = property_;
        f(p);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(createWriter(0x302, &p), 0);
        EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    }
    EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), 1);
    // added also counts failed attempts, so 0 proves that no entry port was even asked for. The
    // single record counted above is the first writer, 0x102.
    EXPECT_EQ(ports_.added, 0);
    EXPECT_EQ(events_.posts, posts);
}

TEST_F(SrWriter, SixteenLocatorsOpenSixteenEntryPortsAndDestroyClosesThem) {
    ASSERT_NE(create(), nullptr);
    property_.parent.unicastLocatorCount = 16;
    for (uint32_t i = 0; i < 16; ++i) {
        // Sixteen different ports, 7400 to 7415, so that every locator has its own entry in
        // ports_.open and one that is not closed can be told from the others.
        property_.parent.unicastLocators[i] = srWriterServiceUdp(7400 + i);
    }
    ASSERT_EQ(createWriter(0x102, &property_), 1);
    EXPECT_TRUE(withWriter(0x102, [](auto &, auto &rw) { EXPECT_EQ(rw.entryPortCount, 16); }));
    EXPECT_EQ(ports_.open.size(), 16u);
    EXPECT_EQ(service_->destroyWriter(service_, 0x102, worker_), 1);
    EXPECT_TRUE(ports_.open.empty());
    EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), 0);
}

TEST_F(SrWriter, AFailedStepDestroysTheHalfMadeWriter) {
    ASSERT_NE(create(), nullptr);
    property_.parent.unicastLocatorCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        property_.parent.unicastLocators[i] = srWriterServiceUdp(7400 + i);
    }
    // A virtual heartbeat period that is not infinite and a maximum window above the minimum
    // switch on both optional events. A creation then posts three events, and each of them can be
    // made to fail.
    property_.virtualHeartbeatPeriod = MOXNtpTime{1, 0};
    property_.maxSendWindowSize = 1024;
    struct Case {
        const char *name;
        int portFailAt;
        int postsThatWork;
        const char *logged;
    };
    // The number of posts that work selects the failing one: 0 fails the heartbeat, 1 the virtual
    // heartbeat and 2 the send window event. In the first row port index 2 is the last of the
    // three locators, so two open ports have to be closed again.
    const Case cases[] = {{"entry port", 2, -1, "!create entryport"},
                          {"heartbeat", -1, 0, "!add event"},
                          {"virtual heartbeat", -1, 1, "!add event"},
                          {"send window", -1, 2, "!add send window event"}};
    for (const Case &c : cases) {
        // The counters start afresh for each case, because failAt is compared with the running
        // count of attempts and would otherwise miss its call.
        ports_ = EntryPorts{};
        ports_.failAt = c.portFailAt;
        events_.failAfter = c.postsThatWork;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(createWriter(0x102, &property_), 0) << c.name;
        EXPECT_EQ(log.count(c.logged), 1) << c.name << log.all();
        EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), 0) << c.name;
        EXPECT_TRUE(ports_.open.empty()) << c.name;
        events_.failAfter = -1;
    }
    // Without the record's weak reference, events already posted stop.
    for (auto *l : {&srw()->heartbeatListener.parent, &srw()->virtualHeartbeatListener.parent}) {
        MOXNtpTime next{};
        // fire() takes the event out and puts it back only if the listener returns nonzero. The
        // loop therefore ends once every event left by the half-made writers has been refused a
        // new time.
        while (events_.count(l) > 0) {
            EXPECT_FALSE(events_.fire(l, clock_.now(), next, worker_));
        }
    }
}

TEST_F(SrWriter, DestroyRemovesOnlyTheWritersRecords) {
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(createWriter(0x102, nullptr), 1);
    ASSERT_EQ(createWriter(0x103, nullptr), 1);
    // Two records of each writer in every per-writer table.
    REDACursor *c = nullptr;
    for (REDACursorPerWorker *table : {srw()->remoteReaderCursor, srw()->groupCursor,
                                       srw()->locatorCursor, srw()->statsLocatorCursor}) {
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(table, &c, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
        for (uint32_t oid : {0x102u, 0x103u}) {
            for (uint32_t n : {1u, 2u}) {
                // One zeroed buffer serves the four key types, since each begins with the object
                // id. The word at offset 8 makes the two records of a writer distinct.
                unsigned char key[64] = {};
                std::memcpy(key, &oid, 4);
                std::memcpy(key + 8, &n, 4); // a word of the rest of each key
                COMMENDSrWriterServiceRemoteReaderRO ro{};
                // Of these four tables only the remote reader table is given a read-only area; for
                // the others the argument has to be null.
                const bool hasRO = table == srw()->remoteReaderCursor;
                ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, nullptr, key,
                                                                  hasRO ? &ro : nullptr,
                                                                  recordArea_),
                          nullptr);
                REDACursor_finishReadWriteArea(c);
            }
        }
        REDACursor_finish(c);
    }
    EXPECT_EQ(service_->destroyWriter(service_, 0x102, worker_), 1);
    for (const char *t : {COMMEND_SRW_WRITER_TABLE_NAME, COMMEND_SRW_REMOTE_READER_TABLE_NAME,
                          COMMEND_SRW_GROUP_TABLE_NAME, COMMEND_SRW_LOCATOR_TABLE_NAME,
                          COMMEND_SRW_STATS_LOCATOR_TABLE_NAME}) {
        // Each per-writer table held four records, two for 0x102 and two for 0x103. After the
        // destruction two must be left in each, and one in the writer table, all belonging to
        // 0x103.
        EXPECT_EQ(records(t), std::strcmp(t, COMMEND_SRW_WRITER_TABLE_NAME) == 0 ? 1 : 2) << t;
    }
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(service_->destroyWriter(service_, 0x102, worker_), 0);
    EXPECT_EQ(log.count("!goto key 0x00000102"), 1) << log.all();
}

TEST_F(SrWriter, StateChangedAndMatchedDestinations) {
    ASSERT_NE(create(), nullptr);
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(createWriter(0x102, nullptr, &writer), 1);
    // Four different values, so that two numbers stored in each other's field would be noticed:
    // the second is checked as lastSn and the fourth as lastVirtualSn.
    const REDASequenceNumber sn[4] = {{0, 3}, {0, 8}, {0, 2}, {0, 9}};
    EXPECT_EQ(service_->stateChanged(service_, &writer, &sn[0], &sn[1], &sn[2], &sn[3], worker_),
              1);
    EXPECT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(rw.lastSn, sn[1]);
        EXPECT_EQ(rw.statistics->lastVirtualSn, sn[3]);
        rw.sampleListener = nullptr; // as destroyWriter leaves it
    }));
    // With the listener cleared the writer counts as being destroyed. The call must return 0 and
    // lastSn must still be 8 and not 50; the listener is then put back for the rest of the test.
    const REDASequenceNumber other{0, 50};
    EXPECT_EQ(service_->stateChanged(service_, &writer, &other, &other, &other, &other, worker_),
              0);
    EXPECT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(rw.lastSn, sn[1]);
        rw.sampleListener = &g_sampleListener;
    }));

    // The stats-locator records of the writer, counted or listed.
    makeSendPlugin();
    REDAWeakReference d[2] = {add(netiotest::info(PAVO_TRANSPORT_CLASSID_UDPv4,
                                                  netiotest::address({127, 0, 0, 1}), 7410)),
                              add(netiotest::info(PAVO_TRANSPORT_CLASSID_UDPv4,
                                                  netiotest::address({127, 0, 0, 2}), 7411))};
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srw()->statsLocatorCursor, &c, nullptr,
                                                            worker_));
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    for (uint32_t oid : {0x102u, 0x103u}) {
        for (const REDAWeakReference &w : d) {
            COMMENDSrWriterServiceStatsLocatorKey key{oid, w};
            ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, nullptr, &key,
                                                              nullptr, recordArea_),
                      nullptr);
            REDACursor_finishReadWriteArea(c);
            // 0x103 gets only the first destination, so the table holds three records, two of them
            // for 0x102. A count of 2 below thus shows that the records are selected by writer and
            // not simply counted.
            if (oid == 0x103u) {
                break;
            }
        }
    }
    REDACursor_finish(c);
    int32_t count = -1;
    // Without an output array the call only counts. The second call passes that count along with
    // an array of two and gets the locators themselves.
    EXPECT_EQ(service_->getMatchedDestinations(service_, &count, nullptr, &writer, worker_), 1);
    EXPECT_EQ(count, 2);
    MOXNetioLocator out[2];
    EXPECT_EQ(service_->getMatchedDestinations(service_, &count, out, &writer, worker_), 1);
    ASSERT_EQ(count, 2);
    // The sum is compared because the order of the records is no part of the check: 7410 and 7411
    // give 14821 either way round, while one locator returned twice would not.
    EXPECT_EQ(out[0].port + out[1].port, 7410u + 7411u);
    // Same slot as the live writer but another epoch, as a reference kept beyond its record would
    // have. The call must fail and also reset count, which still held 2.
    const REDAWeakReference stale{writer.manager, writer.index, writer.epoch + 7};
    EXPECT_EQ(service_->getMatchedDestinations(service_, &count, nullptr, &stale, worker_), 0);
    EXPECT_EQ(count, 0);
    for (const REDAWeakReference &w : d) {
        MOXNetioSender_removeDestination(sender_, nullptr, &w, worker_);
    }
}

TEST_F(SrWriter, PendingAcknowledgementLists) {
    // The list functions need no service, only the two records, so both are built on the stack and
    // the lists are initialized by hand.
    COMMENDSrWriterServiceWriterRW writer{};
    REDAInlineList_initialize(&writer.unicastPendingAckList);
    REDAInlineList_initialize(&writer.multicastPendingAckList);
    struct Case {
        int32_t multicast;
        REDASequenceNumber low;
        int alwaysAdd, onlyWhenBehind;
        int inUnicast, inMulticast;
    };
    // The number the readers are measured against. A lowest unacknowledged number of 11 means
    // everything up to 10 is acknowledged; 10 or 3 means the reader is behind, since 10 itself is
    // still open in the first of these.
    const REDASequenceNumber sn{0, 10};
    const Case cases[] = {
        {0, {0, 11}, 0, 1, 0, 0}, // ahead: stays out of both
        {0, {0, 11}, 1, 1, 1, 0}, {0, {0, 11}, 0, 0, 1, 0}, {0, {0, 10}, 0, 1, 1, 0},
        {0, {0, 3}, 0, 1, 1, 0},  {1, {0, 11}, 0, 1, 0, 1}, // multicast: always listed
        {2, {0, 1}, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        COMMENDSrWriterServiceRemoteReaderRW reader{};
        reader.multicastLocatorCount = c.multicast;
        reader.lowestUnackedSn = c.low;
        // A reader listed elsewhere moves.
        REDAInlineList_addNodeToFrontEA(&writer.multicastPendingAckList, &reader.writerListNode);
        COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(&reader, &writer, &sn, c.alwaysAdd,
                                                                 c.onlyWhenBehind);
        EXPECT_EQ(writer.unicastPendingAckList.size, c.inUnicast);
        EXPECT_EQ(writer.multicastPendingAckList.size, c.inMulticast);
        COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&reader, &writer);
        // The second removal must do nothing: the node is in neither list by then, and a repeated
        // unlinking would spoil the sizes checked next.
        COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&reader, &writer);
        EXPECT_EQ(writer.unicastPendingAckList.size + writer.multicastPendingAckList.size, 0);
    }
}

// Records what the listener callbacks were asked to do. The callbacks are lambdas without
// captures, so they reach it through g_loans.
struct Loans {
    int finished = 0;
    int returned = 0;
    bool returnFails = false;
};
Loans *g_loans = nullptr;

TEST_F(SrWriter, ReturningASampleLoanRestoresTheInlineQos) {
    Loans loans;
    g_loans = &loans;
    COMMENDWriterSampleListener listener{};
    listener.onDataLoanFinish = [](COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                   const void *, REDAWorker *) { ++g_loans->finished; };
    listener.onReturnSerializationBuffer = [](COMMENDWriterSampleListener *, const void *,
                                              MIGGeneratorSample *, int16_t id,
                                              REDAWorker *) -> int {
        EXPECT_EQ(id, 1);
        ++g_loans->returned;
        return g_loans->returnFails ? 0 : 1;
    };
    MOXEncapsulationInfo encapsulation{1, 1, 0, 0}; // lazy: serialized on demand
    COMMENDSrWriterServiceWriterRO ro{};
    ro.localWriter.encapsulationCount = 1;
    ro.localWriter.encapsulations = &encapsulation;
    COMMENDSrWriterServiceWriterRW rw{};
    rw.sampleListener = &listener;

    unsigned char qos[64];
    // A fill pattern that shows exactly which bytes the function writes: the sentinel must appear
    // at bytes 20 to 23, and byte 19 must still be 0xAA.
    std::memset(qos, 0xAA, sizeof qos);
    char payload[4] = {};
    MIGGeneratorSerializedData data{1, {4, payload}, 0};
    MIGGeneratorSample sample{};
    sample.flags = 0x1 | 0x2 | 0x4; // little-endian, without a stream
    sample.inlineQos = REDABuffer{40, reinterpret_cast<char *>(qos)};
    sample.inlineQosLength = 40;
    sample.inlineQosBaseLength = 20;
    sample.serializedData = &data;

    // The first call fails at handing back the serialization buffer. The loan must then not be
    // finished, so that the same sample can be returned again, which the next call does.
    loans.returnFails = true;
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(COMMENDSrWriterService_returnSampleLoan(&ro, &rw, &sample, 0, worker_), 0);
    EXPECT_EQ(log.count("FAILED TO RETURN"), 1) << log.all();
    EXPECT_EQ(loans.finished, 0) << "the loan is kept";
    loans.returnFails = false;
    EXPECT_EQ(COMMENDSrWriterService_returnSampleLoan(&ro, &rw, &sample, 0, worker_), 1);
    // The inline QoS is cut back to its base of 20 bytes and closed again with the 4-byte
    // sentinel, giving 24. What had been appended for one reader, up to byte 40, no longer belongs
    // to the list.
    EXPECT_EQ(sample.inlineQosLength, 24);
    const unsigned char sentinel[4] = {0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(qos + 20, sentinel, 4), 0);
    EXPECT_EQ(qos[19], 0xAA);
    // Cleared once the buffer has been handed back, so that a later return of the same sample does
    // not hand it back twice. returned is 2 because the refused attempt was counted as well.
    EXPECT_EQ(data.buffer.pointer, nullptr);
    EXPECT_EQ(loans.returned, 2);
    EXPECT_EQ(loans.finished, 1);

    // With no base there was no inline QoS before the repair, so not even a sentinel stays: the
    // length becomes 0 and the flag bit 0x2 is cleared.
    sample.inlineQosBaseLength = 0;
    EXPECT_EQ(COMMENDSrWriterService_returnSampleLoan(&ro, &rw, &sample, 0, worker_), 1);
    EXPECT_EQ(sample.inlineQosLength, 0);
    EXPECT_EQ(sample.flags & 0x2, 0);
    EXPECT_EQ(loans.returned, 2) << "nothing serialized is left";

    // A buffer written with the sample stays for the next repair.
    encapsulation.getLazy = 0;
    data.buffer = REDABuffer{4, payload};
    EXPECT_EQ(COMMENDSrWriterService_returnSampleLoan(&ro, &rw, &sample, 0, worker_), 1);
    EXPECT_EQ(data.buffer.pointer, payload);
    EXPECT_EQ(loans.returned, 2);
    // Three of the four calls finished their loan; the first one stopped at the refused buffer.
    // The pointer is then cleared because loans is a local of this test.
    EXPECT_EQ(loans.finished, 3);
    g_loans = nullptr;
}

TEST_F(SrWriter, SetWriterProperty) {
    ASSERT_NE(create(), nullptr);
    property_.heartbeatPeriod = MOXNtpTime{10, 0};
    property_.fastHeartbeatPeriod = MOXNtpTime{1, 0};
    property_.lateJoinerHeartbeatPeriod = MOXNtpTime{5, 0};
    property_.parent.unicastLocatorCount = 2;
    property_.parent.unicastLocators[0] = srWriterServiceUdp(7400);
    property_.parent.unicastLocators[1] = srWriterServiceUdp(7401);
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(createWriter(0x102, &property_, &writer), 1);
    const MOXEventListener *hb = &srw()->heartbeatListener.parent;

    // An equal record changes nothing and posts nothing.
    COMMENDSrWriterServiceWriterRW before{};
    // A copy of the record before the call. The comparison below covers the bytes up to
    // statisticsStorage only, so a field placed after that member would not be checked by it.
    ASSERT_TRUE(withWriter(0x102, [&](auto &, auto &rw) { before = rw; }));
    int posts = events_.posts;
    property_.parent.unicastLocatorCount = -1; // keep the entry ports
    EXPECT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    EXPECT_EQ(events_.posts, posts);
    ASSERT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(
            std::memcmp(&before, &rw, offsetof(COMMENDSrWriterServiceWriterRW, statisticsStorage)),
            0);
    }));

    // Fast mode: the heartbeat fires at once, then one fast period apart; the
    // late-joiner period drops to it.
    property_.fastHeartbeatMode = 1;
    EXPECT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    EXPECT_EQ(events_.count(hb), 1) << "replaced, not added";
    // Time zero is already past, so the generator would fire the event at once. back() is the
    // heartbeat because it is this writer's only event: the virtual heartbeat is infinite and the
    // window fixed.
    EXPECT_EQ(events_.pending.back().time, kZero);
    MOXNtpTime next{};
    const MOXNtpTime t0 = clock_.now();
    ASSERT_TRUE(events_.fire(hb, t0, next, worker_));
    // The new time is measured from now: fired at t0 it gives t0 + 1 s, and fired again one second
    // later t0 + 2 s. The former period of 10 s no longer plays a part.
    EXPECT_EQ(next, MOXNtpTime_sumI(t0, MOXNtpTime{1, 0}));
    clock_.advanceSeconds(1);
    ASSERT_TRUE(events_.fire(hb, clock_.now(), next, worker_));
    EXPECT_EQ(next, MOXNtpTime_sumI(t0, MOXNtpTime{2, 0}));
    EXPECT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(rw.lateJoinerHeartbeatPeriod, (MOXNtpTime{1, 0}));
    }));

    // suppressAppAck 2 keeps the writer's; piggyback count restarts; a
    // locator count of 0 closes every entry port.
    struct Step {
        int32_t suppress;
        int32_t expected;
    };
    // The order matters, as 2 has to be seen keeping a 1 as well as a 0. A row that started with 2
    // would not tell a kept value from the default.
    for (const Step &s : {Step{1, 1}, Step{2, 1}, Step{0, 0}, Step{2, 0}}) {
        property_.suppressAppAck = s.suppress;
        EXPECT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
        EXPECT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
            EXPECT_EQ(rw.suppressAppAck, s.expected) << s.suppress;
            // Planted so that the restart can be seen. The loop leaves 5 in the record, and
            // changing samplesPerPiggybackHeartbeat to 4 afterwards must bring it back to 0.
            rw.samplesSincePiggybackHeartbeat = 5;
        }));
    }
    property_.samplesPerPiggybackHeartbeat = 4;
    property_.parent.unicastLocatorCount = 0;
    EXPECT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    EXPECT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(rw.samplesSincePiggybackHeartbeat, 0);
        EXPECT_EQ(rw.samplesPerPiggybackHeartbeat, 4);
        EXPECT_EQ(rw.entryPortCount, 0);
    }));
    EXPECT_TRUE(ports_.open.empty());

    // Refused: zero periods, 17 locators; a failed re-post leaves the writer.
    using Field = std::function<void(COMMENDSrWriterServiceReliableWriterProperty &)>;
    const Field refused[] = {
        [](auto &p) { p.heartbeatPeriod = kZero; },
        [](auto &p) { p.fastHeartbeatPeriod = kZero; },
        [](auto &p) { p.lateJoinerHeartbeatPeriod = kZero; },
        [](auto &p) { p.sendWindowUpdatePeriod = kZero; },
        [](auto &p) { p.virtualHeartbeatPeriod = kZero; },
        [](auto &p) { p.parent.unicastLocatorCount = 17; },
    };
    posts = events_.posts;
    for (const Field &f : refused) {
        COMMENDSrWriterServiceReliableWriterProperty p = property_;
        f(p);
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(service_->setWriterProperty(service_, &writer, &p, worker_), 0);
        EXPECT_EQ(log.count("!precondition"), 1) << log.all();
    }
    // Leaving fast mode changes the heartbeat period, so the event has to be posted again, and
    // failAfter = 0 refuses that post. The record must then keep its 1 s period and fast mode, as
    // if the call had not been made.
    property_.fastHeartbeatMode = 0;
    events_.failAfter = 0;
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 0);
        EXPECT_EQ(log.count("!add event"), 1) << log.all();
    }
    events_.failAfter = -1;
    EXPECT_EQ(events_.posts, posts);
    EXPECT_TRUE(withWriter(0x102, [&](auto &, auto &rw) {
        EXPECT_EQ(rw.currentHeartbeatPeriod, (MOXNtpTime{1, 0}));
        EXPECT_EQ(rw.fastHeartbeatMode, 1);
    }));

    // After destroyWriter the heartbeat is not rescheduled.
    EXPECT_EQ(service_->destroyWriter(service_, 0x102, worker_), 1);
    // destroyWriter leaves the pending event where it is. It ends when it fires, because its
    // writer can no longer be found and the listener returns 0.
    EXPECT_FALSE(events_.fire(hb, clock_.now(), next, worker_));
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 0);
    EXPECT_EQ(log.count("!goto WR srw writer"), 1) << log.all();
}

TEST(SrWriterDurations, PercentScalingDoesNotOverflow) {
    struct Case {
        MOXNtpTime duration;
        int32_t factor;
        double expectedSeconds;
    };
    // A percentage is applied as factor x 655 / 65536, so 100 gives 0.99945 and not 1. For two
    // days at 150, 172800 x 150 x 655 is 16977600000, more than 32 bits hold, and the result is
    // about 259058 s. The last row would reach some 6.4 billion seconds and is expected near the
    // top of the 32-bit range instead.
    const Case cases[] = {{{2 * 86400, 0}, 150, 2 * 86400 * 1.5 * 0.99945},
                          {{100, 0}, 50, 100 * 0.5 * 0.99945},
                          {{0, 0x80000000u}, 100, 0.5 * 0.99945},
                          {{0xFFFFFFF0ll, 0}, 150, 4294967294.0}};
    for (const Case &c : cases) {
        const MOXNtpTime r = COMMENDSrWriterService_scaleDuration(c.duration, c.factor);
        // The tolerance is relative, one part in ten thousand: about 26 s for the two-day case but
        // only 50 microseconds for the half second.
        EXPECT_NEAR(static_cast<double>(r.sec) + r.frac / 4294967296.0, c.expectedSeconds,
                    c.expectedSeconds * 1e-4)
            << c.duration.sec;
    }
    const MOXNtpTime infinite = COMMENDSrWriterService_scaleDuration(kInfinite, 150);
    // An infinite duration must come back as infinite: scaled like a number it would turn into a
    // finite period.
    EXPECT_TRUE(MOXNtpTime_isInfinite(infinite));
}

} // namespace

namespace {

// Every allocation of a creation fails in turn; each failure leaves nothing
// behind (LeakSanitizer, the table counts, the entry ports).
TEST_F(SrWriter, EveryFailedAllocationUnwinds) {
    int failures = 0;
    for (int64_t n = 1; n < 400; ++n) {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        // Arms the heap so that the n-th allocation from here fails. n grows by one per round,
        // which moves the failure along the constructor one allocation at a time.
        MOXOsapiHeap_setFailureCountdownI(n);
        COMMENDWriterService *s =
            COMMENDSrWriterService_new(env_.database(), &facade_, &tables_, tableArea_, worker_);
        // A countdown at 0 means the failing allocation was reached. It has to be read before the
        // next line, which disarms the heap by writing 0 itself.
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        // Success without reaching the countdown means construction needs fewer than n
        // allocations, so every one of them has had its turn. This service is kept for the second
        // half of the test.
        if (s != nullptr && !reached) {
            service_ = s;
            break;
        }
        if (s != nullptr) { // a failure the service could live with
            s->shutdown(s, worker_);
            s->deleteService(s, worker_);
            cleanup();
            continue;
        }
        ++failures;
        cleanup();
        EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), -1) << n;
    }
    ASSERT_NE(service_, nullptr);
    EXPECT_GT(failures, 5);

    property_.parent.unicastLocatorCount = 3;
    for (uint32_t i = 0; i < 3; ++i) {
        property_.parent.unicastLocators[i] = srWriterServiceUdp(7400 + i);
    }
    // Together with the locators and the two optional events, a threshold of 4 makes the creation
    // build everything it can, so that the pool, the ports and the events are part of what has to
    // be unwound.
    property_.multicastRepairThreshold = 4;
    property_.virtualHeartbeatPeriod = MOXNtpTime{1, 0};
    property_.maxSendWindowSize = 1024;
    failures = 0;
    for (int64_t n = 1; n < 400; ++n) {
        ports_ = EntryPorts{};
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        MOXOsapiHeap_setFailureCountdownI(n);
        const int created = createWriter(0x102, &property_);
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        if (created && !reached) {
            break;
        }
        // The creation got along without the failed allocation. The writer must go before the next
        // round, which would otherwise be refused because the object id is in use.
        if (created) {
            EXPECT_EQ(service_->destroyWriter(service_, 0x102, worker_), 1) << n;
            continue;
        }
        ++failures;
        EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), 0) << n;
        EXPECT_TRUE(ports_.open.empty()) << n;
    }
    EXPECT_GT(failures, 3);
    // Left by the last round, the one that created its writer with no failure. TearDown removes it
    // with the service.
    EXPECT_EQ(records(COMMEND_SRW_WRITER_TABLE_NAME), 1);
}

} // namespace

namespace {

TEST_F(SrWriter, Statistics) {
    ASSERT_NE(create(), nullptr);
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_EQ(createWriter(0x102, nullptr, &writer), 1);

    COMMENDWriterServiceLocalWriterStatistics local{};
    // Even entries hold a count and the odd entry after each holds its change since the last
    // clearing read; the checks below depend on this layout.
    local.pairs[0] = 5; // samplesPushedCount
    local.pairs[1] = 3; // and its change
    EXPECT_EQ(service_->setLocalWriterStatistics(service_, &local, &writer, 0, worker_), 1);
    COMMENDWriterServiceLocalWriterStatistics out{};
    // The 1 asks for the changes to be cleared after the copy. This read therefore still returns
    // 3, and the next one returns 0 while the count stays 5.
    EXPECT_EQ(service_->getLocalWriterStatistics(service_, &out, &writer, 1, worker_), 1);
    EXPECT_EQ(out.pairs[0], 5);
    EXPECT_EQ(out.pairs[1], 3);
    EXPECT_EQ(service_->getLocalWriterStatistics(service_, &out, &writer, 0, worker_), 1);
    EXPECT_EQ(out.pairs[0], 5);
    EXPECT_EQ(out.pairs[1], 0);

    // A matched reader's statistics by GUID; an unmatched GUID leaves the
    // caller's record alone.
    const MIGRtpsGuid reader{1, 2, 3, 0x107};
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srw()->remoteReaderCursor, &c, nullptr,
                                                            worker_));
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    const COMMENDSrWriterServiceRemoteReaderKey key{0x102, reader};
    COMMENDSrWriterServiceRemoteReaderRO ro{};
    ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, nullptr, &key, &ro,
                                                      recordArea_),
              nullptr);
    REDACursor_finish(c);
    COMMENDWriterServiceMatchedSubscriptionStatistics matched{};
    matched.pairs[16] = 4; // gapsSentCount... any pair
    matched.pairs[17] = 4;
    EXPECT_EQ(service_->setMatchedSubscriptionStatistics(service_, &matched, &reader, &writer, 0,
                                                         worker_),
              1);
    COMMENDWriterServiceMatchedSubscriptionStatistics got{};
    EXPECT_EQ(
        service_->getMatchedSubscriptionStatistics(service_, &got, &reader, &writer, 1, worker_),
        1);
    EXPECT_EQ(got.pairs[17], 4);
    EXPECT_EQ(
        service_->getMatchedSubscriptionStatistics(service_, &got, &reader, &writer, 0, worker_),
        1);
    EXPECT_EQ(got.pairs[16], 4);
    EXPECT_EQ(got.pairs[17], 0);
    COMMENDWriterServiceMatchedSubscriptionStatistics untouched;
    // Filled with a pattern because the call reports success even for an unmatched GUID; only the
    // bytes show that nothing was written. An entry is 64 bits wide, hence eight times 5A.
    std::memset(&untouched, 0x5A, sizeof untouched);
    const MIGRtpsGuid stranger{9, 9, 9, 9};
    EXPECT_EQ(service_->getMatchedSubscriptionStatistics(service_, &untouched, &stranger, &writer,
                                                         1, worker_),
              1);
    EXPECT_EQ(untouched.pairs[0], 0x5A5A5A5A5A5A5A5All);

    // By locator: two destinations of one locator (other priorities) add up;
    // a third locator is not counted.
    makeSendPlugin();
    MOXNetioLocatorInfo first =
        netiotest::info(PAVO_TRANSPORT_CLASSID_UDPv4, netiotest::address({127, 0, 0, 1}), 7410);
    // Differs from the first only in its transport priority. The sender thus holds two
    // destinations with the same locator, and the query by locator has to find the records of
    // both.
    MOXNetioLocatorInfo second = first;
    second.transport_priority = 5;
    const MOXNetioLocatorInfo other =
        netiotest::info(PAVO_TRANSPORT_CLASSID_UDPv4, netiotest::address({127, 0, 0, 1}), 7499);
    const REDAWeakReference d[3] = {add(first), add(second), add(other)};
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srw()->statsLocatorCursor, &c, nullptr,
                                                            worker_));
    ASSERT_TRUE(REDACursor_lockTable(c, nullptr));
    for (const REDAWeakReference &w : d) {
        const COMMENDSrWriterServiceStatsLocatorKey k{0x102, w};
        auto *rw = static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(
            REDACursor_assertAndModifyReadWriteArea(c, nullptr, nullptr, nullptr, &k, nullptr,
                                                    recordArea_));
        ASSERT_NE(rw, nullptr);
        rw->statistics.samplesPushedCount = 10;
        rw->statistics.samplesPushedCountChange = 10;
        REDACursor_finishReadWriteArea(c);
    }
    REDACursor_finish(c);
    const MOXNetioLocator asked = first.locator;
    COMMENDWriterServiceMatchedDestinationStatistics sum{};
    // The totals are added to what the caller passes in: 1 + 10 + 10 = 21, and 20 for the change,
    // which began at 0. If the record of port 7499 were included, the count would be 31.
    sum.samplesPushedCount = 1; // added to
    EXPECT_EQ(service_->getMatchedSubscriptionStatisticsByLocator(service_, &sum, &asked, &writer,
                                                                  1, worker_),
              1);
    EXPECT_EQ(sum.samplesPushedCount, 21);
    EXPECT_EQ(sum.samplesPushedCountChange, 20);
    // Starts from zero, so the count is 20. The change is 0 because the previous call asked for
    // the changes to be cleared in the records themselves.
    COMMENDWriterServiceMatchedDestinationStatistics zero{};
    EXPECT_EQ(service_->getMatchedSubscriptionStatisticsByLocator(service_, &zero, &asked, &writer,
                                                                  0, worker_),
              1);
    EXPECT_EQ(zero.samplesPushedCount, 20);
    EXPECT_EQ(zero.samplesPushedCountChange, 0);
    // The writer's records refer to the three destinations, so they go first and the destinations
    // are given back to the sender after them.
    EXPECT_EQ(service_->destroyWriter(service_, 0x102, worker_), 1);
    for (const REDAWeakReference &w : d) {
        MOXNetioSender_removeDestination(sender_, nullptr, &w, worker_);
    }
}

} // namespace

namespace {

TEST_F(SrWriter, StatisticsUpdates) {
    ASSERT_NE(create(), nullptr);
    ASSERT_EQ(createWriter(0x102, nullptr), 1);
    // Two remote readers and two destination records of the writer.
    REDACursor *readers = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srw()->remoteReaderCursor, &readers,
                                                            nullptr, worker_));
    ASSERT_TRUE(REDACursor_lockTable(readers, nullptr));
    COMMENDWriterServiceLocatorRW locator{};
    // Each insertion writes the new record's weak reference into the locator's list, and the count
    // is set by hand afterwards. The update function finds the readers through that list.
    for (uint32_t n : {1u, 2u}) {
        const COMMENDSrWriterServiceRemoteReaderKey key{0x102, {1, 2, 3, n}};
        COMMENDSrWriterServiceRemoteReaderRO ro{};
        ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(readers, nullptr, nullptr,
                                                          &locator.remoteReaderWR[n - 1], &key, &ro,
                                                          recordArea_),
                  nullptr);
        REDACursor_finishReadWriteArea(readers);
    }
    locator.remoteReaderCount = 2;
    REDACursor *stats = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srw()->statsLocatorCursor, &stats,
                                                            nullptr, worker_));
    ASSERT_TRUE(REDACursor_lockTable(stats, nullptr));
    // Not a record of the table: the update by reader needs only its destination references and
    // their count, so a stack object with those filled in is enough.
    COMMENDSrWriterServiceRemoteReaderRW reader{};
    for (uint32_t n : {1u, 2u}) {
        const COMMENDSrWriterServiceStatsLocatorKey key{0x102, {nullptr, n, 1}};
        ASSERT_NE(REDACursor_assertAndModifyReadWriteArea(stats, nullptr, nullptr,
                                                          &reader.unicastStatsLocatorWRs[n - 1],
                                                          &key, nullptr, recordArea_),
                  nullptr);
        REDACursor_finishReadWriteArea(stats);
    }
    REDACursor_finish(stats);
    reader.unicastLocatorCount = 2;

    // 0x4200: pulled bytes and a pulled fragment, for both readers of the
    // locator; the pulled count stays.
    const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
    // 0x4200 is 0x4000 and 0x200 together. The invalid reference selects no single reader, so both
    // in the list get 1000 pulled bytes and one fragment of 1000 bytes.
    EXPECT_EQ(COMMENDSrWriterServiceMatchedStats_updateRemoteReader(&locator, &none, 0x4200, 1000,
                                                                    readers),
              1);
    // One reader only: a HEARTBEAT counts 32 bytes.
    EXPECT_EQ(COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
                  &locator, &locator.remoteReaderWR[0], COMMEND_SRW_STATS_HEARTBEAT, 999, readers),
              1);
    REDACursor_finish(readers);
    for (uint32_t n : {1u, 2u}) {
        const MIGRtpsGuid guid{1, 2, 3, n};
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(withWriter(0x102, [&](auto &, auto &rw) { writer = rw.selfWeakReference; }));
        COMMENDWriterServiceMatchedSubscriptionStatistics got{};
        ASSERT_EQ(
            service_->getMatchedSubscriptionStatistics(service_, &got, &guid, &writer, 0, worker_),
            1);
        // Pair k is stored at 2k with its change at 2k + 1, so index 14 holds the pulled bytes and
        // 12 the pulled count.
        EXPECT_EQ(got.pairs[2 * 7], 1000) << "samplesPulledBytes";
        EXPECT_EQ(got.pairs[2 * 7 + 1], 1000);
        EXPECT_EQ(got.pairs[2 * 6], 0) << "samplesPulledCount";
        EXPECT_EQ(got.fragmentsPulledCount, 1);
        EXPECT_EQ(got.fragmentsPulledBytes, 1000);
        // Only the reader named in the second update has the HEARTBEAT: 1 message and 32 bytes,
        // the 999 passed as size being ignored. The other one stays at 0, though it is in the same
        // list.
        EXPECT_EQ(got.pairs[2 * 4], n == 1 ? 1 : 0) << "heartbeatsSentCount";
        EXPECT_EQ(got.pairs[2 * 5], n == 1 ? 32 : 0);
    }

    // 0x3 counts only the pushed sample in each destination; 0x1000 a NACK_FRAG.
    EXPECT_EQ(COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(srw(), &reader, 0x3,
                                                                               100, 0, worker_),
              1);
    EXPECT_EQ(COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
                  srw(), &reader, COMMEND_SRW_STATS_NACK_FRAG, 40, 0, worker_),
              1);
    // The same update with the multicast flag set. The reader has no multicast destinations, so
    // the call succeeds without touching the unicast ones, and the pushed count below stays 1
    // instead of becoming 2.
    EXPECT_EQ(COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(srw(), &reader, 0x3,
                                                                               100, 1, worker_),
              1)
        << "no multicast destinations: nothing to do";
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(srw()->statsLocatorCursor, &stats,
                                                            nullptr, worker_));
    for (const REDAWeakReference &w : reader.unicastStatsLocatorWRs) {
        // Entries that were not filled in have a null manager from the value initialization of
        // reader, and the first of them ends the walk.
        if (w.manager == nullptr) {
            break;
        }
        ASSERT_TRUE(REDACursor_gotoWeakReference(stats, nullptr, &w));
        auto *rw = static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(
            REDACursor_modifyReadWriteArea(stats, nullptr));
        ASSERT_NE(rw, nullptr);
        EXPECT_EQ(rw->statistics.samplesPushedCount, 1);
        EXPECT_EQ(rw->statistics.samplesPushedBytes, 100);
        EXPECT_EQ(rw->statistics.gapsSentCount, 0);
        EXPECT_EQ(rw->statistics.nackFragsReceivedCount, 1);
        EXPECT_EQ(rw->statistics.nackFragsReceivedBytes, 40);
        REDACursor_finishReadWriteArea(stats);
    }
    REDACursor_finish(stats);
}

} // namespace
