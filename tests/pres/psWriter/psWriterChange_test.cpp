// Property changes of local writers through the service's operation: what
// a disabled and an enabled writer refuse, what reaches the history, the
// communication services and the reliable queue status, and how the change
// is announced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commend/commend_anonWriterService.h"
#include "netio/netio_destinationList.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "psWriterEnableFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The local endpoint configuration listener the discovery plugins install,
// recording what it is told.
struct RecordingConfigListener {
    // Value-initialised, so a callback the constructor does not set starts out null.
    PRESLocalEndpointConfigListener parent{};
    int enabled = 0;
    int changed = 0;
    MIGRtpsGuid guid{};
    PRESPsPublicationParameter publication{}; // its pointers are read during the call only
    // A copy of the topic name made during the call, since the pointer inside publication may not
    // be followed once the call has returned.
    std::string topic;
    // The callbacks are lambdas without captures, as plain function pointers demand, so they find
    // their object here. One listener can live at a time: constructing a second would redirect the
    // first one's calls.
    static inline RecordingConfigListener *current = nullptr;

    RecordingConfigListener() {
        current = this;
        parent.onAfterLocalEndpointEnabled =
            [](PRESLocalEndpointConfigListener *, const MIGRtpsGuid *,
               const PRESLocalEndpointConfigEvent *, REDAWorker *) {
                ++current->enabled;
                return 1;
            };
        parent.onAfterLocalEndpointPropertyChanged =
            [](PRESLocalEndpointConfigListener *, const MIGRtpsGuid *g,
               const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
                ++current->changed;
                current->guid = *g;
                // A shallow copy: plain values such as the user data's length and the deadline can
                // be checked after the call, what the pointers refer to cannot.
                current->publication =
                    *static_cast<const PRESPsPublicationParameter *>(event->property);
                current->topic = current->publication.topic;
                return 1;
            };
    }
    // A callback after this would go through a null pointer, so the listener has to be taken off
    // the service first, as the fixture's TearDown does.
    ~RecordingConfigListener() { current = nullptr; }
};

// The reliable and best-effort services' setWriterProperty calls while it
// lives, each passed on to the real service.
struct SetPropertyCalls {
    // heartbeatPeriod is filled for the reliable service; a call to either other service records
    // zero there.
    struct Call {
        char service;
        MOXNtpTime heartbeatPeriod;
        int32_t transportPriority;
    };
    PRESPsService *me;
    // Indexed 0 reliable, 1 best-effort, 2 anonymous. The constructor's two arrays, the Index of
    // each hook and the destructor have to keep this same order, or a call would be passed on to
    // the wrong service's function.
    COMMENDWriterServiceSetWriterPropertyFunction saved[3] = {};
    std::vector<Call> calls;
    static inline SetPropertyCalls *current = nullptr;

    // Swaps the function pointer in each of the three services for a hook and keeps the real one.
    // Calls made before construction are not recorded, so tests create the object after enabling
    // their writers.
    explicit SetPropertyCalls(PRESPsService *service) : me(service) {
        current = this;
        COMMENDWriterService *s[3] = {me->reliableWriterService, me->bestEffortWriterService,
                                      me->anonymousWriterService};
        COMMENDWriterServiceSetWriterPropertyFunction hooks[3] = {&set<'r', 0>, &set<'b', 1>,
                                                                  &set<'a', 2>};
        for (int i = 0; i < 3; ++i) {
            saved[i] = s[i]->setWriterProperty;
            s[i]->setWriterProperty = hooks[i];
        }
    }
    // Puts the real functions back, so the service must outlive this object. It also clears
    // current, so two of these must not overlap; the loops below create one per pass, which gives
    // each row an empty record as well.
    ~SetPropertyCalls() {
        me->reliableWriterService->setWriterProperty = saved[0];
        me->bestEffortWriterService->setWriterProperty = saved[1];
        me->anonymousWriterService->setWriterProperty = saved[2];
        current = nullptr;
    }
    // The calls as one letter each in the order they were made, so "rb" means the reliable service
    // first and then the best-effort one. An empty string means no service was reached.
    std::string order() const {
        std::string out;
        for (const Call &c : calls) {
            out += c.service;
        }
        return out;
    }
    char refuse = 0; // the service whose call fails, without reaching it
    // A function pointer carries no state of its own, so the service's letter and its slot in
    // saved are built into the function, one instantiation per service.
    template <char Name, int Index>
    static int set(COMMENDWriterService *service, const REDAWeakReference *writer,
                   const void *property, REDAWorker *worker) {
        const auto *p = static_cast<const COMMENDSrWriterServiceReliableWriterProperty *>(property);
        current->calls.push_back(
            {Name, Name == 'r' ? p->heartbeatPeriod : MOXNtpTime{}, p->parent.transportPriority});
        // The call was recorded before this check, so a refused one still shows in order(): with
        // refuse set to 'b', a reliable writer's change gives "rb". At its default of 0, refuse
        // matches no service.
        if (Name == current->refuse) {
            return 0;
        }
        return current->saved[Index](service, writer, property, worker);
    }
};

class PsWriterChange : public pwtest::EnableFixture {
  protected:
    void TearDown() override {
        // Taken off before the base tears the service down, so that nothing done there reports to
        // listener_.
        service_->localEndpointConfigListener = nullptr;
        pwtest::EnableFixture::TearDown();
    }
    // Returns 1 when the change is taken and 0 when it is refused or fails. With notify 0 the
    // configuration listener is not told, but the change is otherwise carried out in full.
    int change(PRESLocalEndpoint *w, const PRESPsSrWriterProperty &p, int *reason, int notify = 1) {
        return PRESPsService_setLocalEndpointProperty(&service_->parent, reason, w, &p, notify,
                                                      worker_);
    }
    // The writer's property as the service reads it back.
    PRESPsSrWriterProperty current(PRESLocalEndpoint *w) {
        // Tests edit this copy and hand it back, so the policies they do not touch equal the
        // stored ones and cannot cause a refusal.
        PRESPsSrWriterProperty p;
        PRESPsSrWriterProperty_initialize(&p);
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(PRESPsService_getLocalEndpointProperty(&service_->parent, &p, w, worker_), 1);
        return p;
    }
    void listen() { service_->localEndpointConfigListener = &listener_.parent; }
    // The deadline of the writer's own remote writer record (its own-match
    // assertion), or -1 without one.
    int32_t ownRemoteDeadline(PRESLocalEndpoint *w) {
        pavo::pres::participant::TableCursor c(service_->cursors.remoteWriter[0],
                                               "pres psRemoteWriter", worker_);
        // The own-match record is found under the writer's own GUID, as if the writer were a
        // remote one.
        const PRESPsServiceRemoteEndpointKey key{w->head.entity.guid};
        if (!c || !c.gotoKey(&key)) {
            return -1;
        }
        auto *area = static_cast<PRESPsServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(c.get(), nullptr));
        // Copied out while the area is still held; the pointer is not to be used after the finish
        // call below. A null area gives -1, the same as a missing record.
        const int32_t sec = area != nullptr ? area->deadline.sec : -1;
        REDACursor_finishReadWriteArea(c.get());
        return sec;
    }

    RecordingConfigListener listener_;
};

// Until it is enabled the writer has no history driver, so an accepted change ends in its record:
// no service call, no new event and no word to the listener. The three rows further down are
// refused even in this state.
TEST_F(PsWriterChange, ADisabledWriterTakesMutableChangesAndRefusesItsFixedOnes) {
    ASSERT_NO_FATAL_FAILURE(start());
    listen();
    void *pub = publisher(0);
    PRESLocalEndpoint *w = create(pub, 0x102, property(true));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->head.entity.state, 0);
    PRESPsServiceWriterRW *r = rw(w);
    // Before enabling, what an enabled writer keeps may still change.
    PRESPsSrWriterProperty p = property(true);
    p.deadlinePeriod = MOXNtpTime{3, 0};
    p.history = {1, 5};
    p.ownMatch = 0;
    int reason = PRES_RETURN_OK;
    const size_t events = pendingEvents().size();
    {
        // Scoped so that the services have their real functions back before the refused rows run.
        SetPropertyCalls calls(service_);
        ASSERT_EQ(change(w, p, &reason), 1);
        EXPECT_EQ(calls.order(), "");
    }
    EXPECT_EQ(r->deadlinePeriod.sec, 3);
    EXPECT_EQ(r->history.depth, 5);
    EXPECT_EQ(r->ownMatch, 0);
    EXPECT_EQ(r->historyDriver, nullptr);
    EXPECT_EQ(listener_.changed, 0);
    EXPECT_EQ(pendingEvents().size(), events);

    // Just an address that differs from the writer's flow controller; no flow controller lies
    // behind it.
    PRESFlowController *other = reinterpret_cast<PRESFlowController *>(&reason);
    const struct {
        const char *name;
        void (*edit)(PRESPsSrWriterProperty &, PRESFlowController *);
    } refused[] = {
        {"flow controller",
         [](PRESPsSrWriterProperty &q, PRESFlowController *f) { q.flowController = f; }},
        {"instance state consistency",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) {
             q.reliability.instanceStateConsistencyKind = 1;
         }},
        {"kind mask",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) {
             // Flipping the bit, rather than setting it, makes the mask differ whichever way
             // property() left it.
             q.kindMask ^= PRES_PS_SERVICE_KIND_MASK_MATCHING;
         }},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.name);
        // Starts from the property stored last, so the row's edit is the one fixed policy that
        // differs. The deadline of 9 is acceptable by itself; finding 3 still stored shows that a
        // refusal drops the whole change.
        PRESPsSrWriterProperty q = p;
        row.edit(q, other);
        q.deadlinePeriod = MOXNtpTime{9, 0};
        const int32_t changes = r->anonymousPropertyChanges;
        LogCapture log(PRESLog_setBitmaps);
        // Reset for each row, as the reason left by the row before would satisfy the check below
        // by itself.
        reason = PRES_RETURN_OK;
        EXPECT_EQ(change(w, q, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
        EXPECT_EQ(r->deadlinePeriod.sec, 3); // nothing stored
        // The change counter goes up even when the change is refused.
        EXPECT_EQ(r->anonymousPropertyChanges, changes + 1);
    }
}

// An enabled writer: what it keeps fixed once enabled is refused before
// the record changes (a deadline edited alongside is not stored, nothing
// reaches a service, nothing is announced); what stays mutable reaches the
// best-effort service and is announced.
TEST_F(PsWriterChange, AnEnabledWriterKeepsItsFixedPoliciesAndTakesTheOthers) {
    ASSERT_NO_FATAL_FAILURE(start());
    listen();
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    // Static because the edit functions below are lambdas without captures, which can name static
    // variables but not ordinary locals.
    static unsigned char userData[] = {4, 5};
    static char name[] = "renamed";
    PRESFlowController *other = reinterpret_cast<PRESFlowController *>(&userData);
    const struct {
        const char *name;
        void (*edit)(PRESPsSrWriterProperty &, PRESFlowController *);
        bool accepted;
        // Left null in the refused rows; the loop calls it for accepted rows alone, so a new
        // accepted row has to supply one.
        bool (*stored)(const PRESPsServiceWriterRW &) = nullptr;
    } rows[] = {
        {"history depth",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) { q.history.depth = 3; }, false},
        {"resource limits",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) {
             q.resourceLimits.sampleCount.maximal = 9;
         },
         false},
        {"liveliness lease",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) {
             q.liveliness.leaseDuration = MOXNtpTime{5, 0};
         },
         false},
        {"flow controller",
         [](PRESPsSrWriterProperty &q, PRESFlowController *f) { q.flowController = f; }, false},
        {"publication name",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) { q.publicationName.name = name; },
         false},
        {"user data",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) {
             q.userData = PRESSequenceOctet{2, 2, userData};
         },
         true, [](const PRESPsServiceWriterRW &w) { return w.userData.length == 2; }},
        {"lifespan",
         [](PRESPsSrWriterProperty &q, PRESFlowController *) {
             q.lifespan = MOXNtpTime{30, 0};
         },
         true, [](const PRESPsServiceWriterRW &w) { return w.lifespan.sec == 30; }},
    };
    // Raised by one before each use, so each row asks for a deadline not seen before. The refused
    // rows ask for 11 to 15 and leave the stored value as it was; user data then stores 16 and
    // lifespan 17.
    int64_t deadline = 10;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Built afresh rather than read back, so no edit carries over from one row to the next.
        // The lifespan row thus also undoes the user data the row before it stored, which is
        // allowed because user data stays mutable.
        PRESPsSrWriterProperty p = property(false);
        row.edit(p, other);
        p.deadlinePeriod = MOXNtpTime{++deadline, 0};
        const int64_t stored = r->deadlinePeriod.sec;
        const int32_t changes = r->anonymousPropertyChanges;
        const int posted = pendingNamed("SET PROPERTY");
        const int told = listener_.changed;
        SetPropertyCalls calls(service_);
        LogCapture log(PRESLog_setBitmaps);
        int reason = PRES_RETURN_OK;
        EXPECT_EQ(change(w, p, &reason), row.accepted ? 1 : 0);
        // Counted for accepted and refused changes alike.
        EXPECT_EQ(r->anonymousPropertyChanges, changes + 1);
        if (row.accepted) {
            EXPECT_EQ(r->deadlinePeriod.sec, deadline);
            EXPECT_TRUE(row.stored(*r));
            // This writer is not reliable, so the best-effort service is the one that is told.
            EXPECT_EQ(calls.order(), "b");
            EXPECT_EQ(pendingNamed("SET PROPERTY"), posted + 1);
            EXPECT_EQ(listener_.changed, told + 1);
        } else {
            EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
            EXPECT_EQ(r->deadlinePeriod.sec, stored);
            // Not even a buffer for the refused name stays behind.
            EXPECT_EQ(r->publicationName.name, nullptr);
            EXPECT_EQ(calls.order(), "");
            EXPECT_EQ(pendingNamed("SET PROPERTY"), posted);
            EXPECT_EQ(listener_.changed, told);
        }
    }
}

TEST_F(PsWriterChange, ChangedDataTagsAreRefusedInEveryState) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    // PRESProperty takes non-const pointers, hence the casts; the literals behind them must not be
    // written to.
    PRESProperty tag{const_cast<char *>("team"), const_cast<char *>("blue"), 1};
    PRESPsSrWriterProperty p = property(false);
    p.dataTags.properties = PRESSequenceProperty{1, 1, &tag};
    p.userData = PRESSequenceOctet{};
    int reason = PRES_RETURN_OK;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(change(w, p, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    // Several policies give the same reason code, so the logged text is what ties this refusal to
    // the comparison of fixed policies.
    EXPECT_TRUE(log.contains("equal Writer immutable QoS policies")) << log.all("\n");
}

TEST_F(PsWriterChange, AnEnabledWriterReappliesItsAutopurgeDelaysAndIsAnnounced) {
    ASSERT_NO_FATAL_FAILURE(start());
    listen();
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(false));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    ASSERT_NE(r->historyDriver, nullptr);
    // The history plugin's delay setters, counted.
    static int unregisterDelays = 0;
    static int disposeDelays = 0;
    // The counters are static so that the lambdas can reach them, and they outlive the test;
    // without the reset a repeated run in the same process would start from the old counts.
    unregisterDelays = disposeDelays = 0;
    PAVO_WriterHistory_Plugin *plugin = r->historyDriver->plugin;
    const auto savedUnregister = plugin->setAutopurgeInstanceOnUnregisterDelay;
    const auto savedDispose = plugin->setAutopurgeInstanceOnDisposeDelay;
    // Taking any arguments lets the lambda convert to the slot's function pointer type without
    // spelling out its parameters. The real setter is not called; returning 0 lets the change go
    // on.
    plugin->setAutopurgeInstanceOnUnregisterDelay = [](auto... args) {
        ++unregisterDelays;
        (void)sizeof...(args);
        return 0;
    };
    plugin->setAutopurgeInstanceOnDisposeDelay = [](auto... args) {
        ++disposeDelays;
        (void)sizeof...(args);
        return 0;
    };
    // The announced pass has to come first: the second one is not announced, so the listener still
    // holds the first pass's publication for the checks after the loop.
    for (int notify : {1, 0}) {
        SCOPED_TRACE(notify);
        PRESPsSrWriterProperty p = property(false);
        unsigned char data[] = {1, 2, 3};
        p.userData = PRESSequenceOctet{3, 3, data};
        // Gives 8 on the announced pass and 7 on the silent one, so the deadline changes both
        // times and each pass can be told by its value.
        p.deadlinePeriod = MOXNtpTime{7 + notify, 0};
        const int changed = listener_.changed;
        const int setProperty = pendingNamed("SET PROPERTY");
        int reason = PRES_RETURN_OK;
        ASSERT_EQ(change(w, p, &reason, notify), 1);
        EXPECT_EQ(r->deadlineUpdate, 1);
        EXPECT_EQ(r->userData.length, 3u);
        EXPECT_EQ(listener_.changed, changed + notify);
        EXPECT_EQ(pendingNamed("SET PROPERTY"), setProperty + 1);
        // The self assertion ran with either flag.
        EXPECT_EQ(ownRemoteDeadline(w), 7 + notify);
        // Cleared so that the second pass has to raise it again to satisfy the check above.
        r->deadlineUpdate = 0;
    }
    // The lifespan stayed, the delays were given each time.
    EXPECT_EQ(unregisterDelays, 2);
    EXPECT_EQ(disposeDelays, 2);
    plugin->setAutopurgeInstanceOnUnregisterDelay = savedUnregister;
    plugin->setAutopurgeInstanceOnDisposeDelay = savedDispose;
    // Discovery got the announcement it reads: the publication with the new
    // user data and deadline, for this writer.
    EXPECT_EQ(listener_.guid.objectId, 0x102u);
    EXPECT_EQ(listener_.publication.userDataQosPolicy.length, 3u);
    // The 8 of the pass with notify 1. A 7 here would mean that the silent pass had been announced
    // too.
    EXPECT_EQ(listener_.publication.deadlineQosPolicy.sec, 8);
    EXPECT_EQ(listener_.topic, "Square");
}

TEST_F(PsWriterChange, EachWriterGetsItsPropertyThroughItsOwnServices) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    // Each keeps the transport priority it was created with.
    PRESPsSrWriterProperty reliableProperty = property(true);
    // The two writers get different values, 7 here and 3 below, so that a property sent for the
    // wrong writer would show. The services receive this word as the transport priority.
    reliableProperty.commSettingsWord = 7;
    PRESPsSrWriterProperty bestEffortProperty = property(false);
    bestEffortProperty.commSettingsWord = 3;
    PRESLocalEndpoint *reliable = create(pub, 0x102, reliableProperty);
    PRESLocalEndpoint *bestEffort = create(pub, 0x202, bestEffortProperty);
    ASSERT_NE(reliable, nullptr);
    ASSERT_NE(bestEffort, nullptr);
    ASSERT_EQ(enable(reliable), 1);
    ASSERT_EQ(enable(bestEffort), 1);
    SetPropertyCalls calls(service_);
    // Read back rather than rebuilt with property(true), which would lose the 7 set at creation.
    PRESPsSrWriterProperty p = current(reliable);
    p.protocol.protocolPeriod = MOXNtpTime{0, 0x80000000u}; // 500 ms
    int reason = PRES_RETURN_OK;
    ASSERT_EQ(change(reliable, p, &reason), 1);
    // A reliable writer is known to both services: the reliable one is told first, then the
    // best-effort one, and both get priority 7.
    EXPECT_EQ(calls.order(), "rb");
    EXPECT_EQ(calls.calls[0].heartbeatPeriod.sec, 0);
    EXPECT_EQ(calls.calls[0].heartbeatPeriod.frac, 0x80000000u);
    EXPECT_EQ(calls.calls[0].transportPriority, 7);
    EXPECT_EQ(calls.calls[1].transportPriority, 7);
    calls.calls.clear();
    PRESPsSrWriterProperty q = current(bestEffort);
    q.deadlinePeriod = MOXNtpTime{2, 0};
    ASSERT_EQ(change(bestEffort, q, &reason), 1);
    EXPECT_EQ(calls.order(), "b");
    EXPECT_EQ(calls.calls[0].transportPriority, 3);

    // A writer of the announcement channels only has its writer in the
    // anonymous service.
    PRESPsSrWriterProperty a = property(false);
    a.kindMask = PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
    PRESLocalEndpoint *anonymous = create(pub, 0x302, a);
    ASSERT_NE(anonymous, nullptr);
    ASSERT_EQ(enable(anonymous), 1);
    ASSERT_EQ(rw(anonymous)->enable.anonymousWriterCreated, 1);
    calls.calls.clear();
    // For an anonymous writer the change also reads the fields that follow parent, so what is
    // passed has to be the parent member of a complete PRESPsAnonWriterProperty, not a property
    // standing alone.
    PRESPsAnonWriterProperty anon;
    PRESPsAnonWriterProperty_initialize(&anon);
    anon.parent = current(anonymous);
    anon.parent.deadlinePeriod = MOXNtpTime{2, 0};
    ASSERT_EQ(change(anonymous, anon.parent, &reason), 1) << reason;
    EXPECT_EQ(calls.order(), "a");
}

// After each change an anonymous writer's peer reader is asserted again:
// with only the changed locators when exactly one change came since the
// last assertion, else with the whole list; never the secure stateless
// message reader, nor without destinations.
TEST_F(PsWriterChange, AnAnonymousWritersPeerReaderIsAssertedAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty initial = property(false);
    initial.kindMask = PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
    PRESLocalEndpoint *w = create(pub, 0x302, initial);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    struct Asserted {
        uint32_t reader;
        const MOXNetioLocatorInlineList *nodes;
        int32_t changesOnly;
    };
    // Static, like refuse below, so that the hook, a lambda without captures, can reach it. Both
    // are set anew in each row.
    static std::vector<Asserted> asserted;
    static int refuse = 0;
    asserted.clear();
    COMMENDWriterService *anonw = service_->anonymousWriterService;
    const auto saved = anonw->assertRemoteReader;
    // Stands in for the real function and does not pass the call on. It records which list was
    // handed over by its address, so the two empty lists below can still be told apart, and
    // answers with failure when refuse is set.
    anonw->assertRemoteReader = [](COMMENDWriterService *, void *, const REDAWeakReference *,
                                   const MIGRtpsGuid *reader, const void *, const void *locators,
                                   REDAWorker *) {
        const auto *d = static_cast<const COMMENDAnonWriterServiceDestinationList *>(locators);
        asserted.push_back({reader->objectId, d->nodes, d->changesOnly});
        return refuse != 0 ? 0 : 1;
    };
    MOXNetioDestinationList destinations{};
    MOXNetioLocatorInlineList changes{};
    PRESPsAnonWriterProperty p;
    PRESPsAnonWriterProperty_initialize(&p);
    p.parent = current(w);
    p.readerObjectId = 0x100C7;
    p.destinationList = &destinations;
    p.changeList = &changes;
    // The rows depend on their order, because each change is counted even when it asserts nothing.
    // The second row comes one change after an assertion and gets the change list. The third
    // asserts nothing, so the fourth is two changes on and gets the whole list. The row without
    // destinations skips again, so the last one is back to the whole list.
    const struct {
        const char *name;
        uint32_t reader;
        bool withDestinations;
        int failing;
        int result;
        bool assertedAgain;
        const MOXNetioLocatorInlineList *nodes;
        int32_t changesOnly;
    } rows[] = {
        {"no assertion yet: the whole list", 0x100C7, true, 0, 1, true, &destinations.destinations,
         0},
        {"one change since: the changes", 0x100C7, true, 0, 1, true, &changes, 1},
        {"the stateless message reader", 0x201C4, true, 0, 1, false, nullptr, 0},
        {"two changes since: the whole list", 0x100C7, true, 0, 1, true, &destinations.destinations,
         0},
        {"no destinations", 0x100C7, false, 0, 1, false, nullptr, 0},
        {"refused", 0x100C7, true, 1, 0, true, &destinations.destinations, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        asserted.clear();
        refuse = row.failing;
        p.readerObjectId = row.reader;
        p.destinationList = row.withDestinations ? &destinations : nullptr;
        int reason = PRES_RETURN_OK;
        LogCapture log(PRESLog_setBitmaps);
        // Passing parent is enough for the service to find the reader id and the two lists, as
        // they lie in the same object behind it.
        EXPECT_EQ(change(w, p.parent, &reason), row.result);
        // An ASSERT, because the checks that follow index the first entry.
        ASSERT_EQ(asserted.size(), row.assertedAgain ? 1u : 0u);
        if (row.assertedAgain) {
            EXPECT_EQ(asserted[0].reader, row.reader);
            EXPECT_EQ(asserted[0].nodes, row.nodes);
            EXPECT_EQ(asserted[0].changesOnly, row.changesOnly);
        }
        if (row.failing != 0) {
            EXPECT_TRUE(log.contains("remote reader to anon writer")) << log.all("\n");
        }
    }
    anonw->assertRemoteReader = saved;
}

// A service refusing the change fails it after the record took the new
// values; nothing is rolled back and nothing is announced.
TEST_F(PsWriterChange, AServiceRefusalKeepsTheRecordsNewValuesAndAnnouncesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    listen();
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(true));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    // The reliable service comes first, so its refusal ends the change before the best-effort
    // service is reached. In the second row the reliable service has already accepted when the
    // best-effort one refuses.
    const struct {
        char refuse;
        const char *called; // the services reached, in order
        int32_t deadline;
    } rows[] = {{'r', "r", 4}, {'b', "rb", 5}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.refuse);
        SetPropertyCalls calls(service_);
        calls.refuse = row.refuse;
        // In the second row this starts from the deadline of 4 that the failed first change left
        // behind.
        PRESPsSrWriterProperty p = current(w);
        p.deadlinePeriod = MOXNtpTime{row.deadline, 0};
        const int posted = pendingNamed("SET PROPERTY");
        const int changed = listener_.changed;
        int reason = PRES_RETURN_OK;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(change(w, p, &reason), 0);
        EXPECT_EQ(calls.order(), row.called);
        EXPECT_EQ(r->deadlinePeriod.sec, row.deadline);
        // Checked through the service as well as in the record: a caller told of the failure reads
        // the new deadline back.
        EXPECT_EQ(current(w).deadlinePeriod.sec, row.deadline);
        EXPECT_EQ(pendingNamed("SET PROPERTY"), posted);
        EXPECT_EQ(listener_.changed, changed);
        EXPECT_TRUE(
            log.contains(row.refuse == 'r' ? "srw->setWriterProperty" : "bew->setWriterProperty"))
            << log.all("\n");
    }
}

TEST_F(PsWriterChange, AWatermarkMovedAcrossTheQueueIsReported) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESPsSrWriterProperty initial = property(true);
    initial.history = {2, 64}; // keep all
    initial.protocol.protocolLowMark = 0;
    initial.protocol.protocolHighMark = 20;
    PRESLocalEndpoint *w = create(pub, 0x102, initial);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    // The history reports a fill of 5 unacknowledged samples.
    PAVO_WriterHistory_Plugin *plugin = r->historyDriver->plugin;
    const auto savedCount = plugin->getNonReclaimableSamplesCount;
    // Gives the same fill for each count asked for, so the test can place the watermarks around 5
    // without writing samples or having them acknowledged.
    plugin->getNonReclaimableSamplesCount = [](PAVO_WriterHistory_Plugin *, int32_t *counts,
                                               PAVO_WriterHistory_Handle, int n, const int32_t *) {
        for (int i = 0; i < n; ++i) {
            counts[i] = 5;
        }
        return 0;
    };
    // Has to equal the fill that the hook above reports.
    const int32_t count = 5;
    // With a fill of 5, marks of 0 and 20 leave it in between and nothing is counted. Marks of 0
    // and 5 put it at the high mark: entry 3, state 2. Marks of 5 and 15 put it at the low mark:
    // entry 2, state 1. Reaching a mark exactly is enough.
    const struct {
        const char *name;
        int32_t low;
        int32_t high;
        int32_t entry; // the counted entry, -1 for none
        int32_t state;
    } rows[] = {
        {"no crossing", 0, 20, -1, 0},
        {"high lowered to the count", 0, count, 3, 2},
        {"low raised to the count", count, count + 10, 2, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PRESPsSrWriterProperty p = current(w);
        p.protocol.protocolLowMark = row.low;
        p.protocol.protocolHighMark = row.high;
        ASSERT_NO_FATAL_FAILURE(fire());
        // A copy, since the record's own status changes in place; the one taken after the change
        // can be a reference.
        const PRESPublicationReliableQueueStatus before = r->status.reliableCache;
        const int posted = pendingNamed("SET PROPERTY");
        int reason = PRES_RETURN_OK;
        ASSERT_EQ(change(w, p, &reason), 1);
        // The writer goes by its effective marks, which are fields apart from the ones set in the
        // property. These asserts make sure the row really moved the mark to the fill before the
        // counts are judged.
        if (row.entry == 3) {
            ASSERT_LE(r->enable.effectiveHighWatermark, count);
        } else if (row.entry == 2) {
            ASSERT_GE(r->enable.effectiveLowWatermark, count);
        }
        const PRESPublicationReliableQueueStatus &after = r->status.reliableCache;
        // Both entries are checked in each row, so a crossing of one mark that also counted the
        // other would fail.
        for (int e : {2, 3}) {
            EXPECT_EQ(after.entries[e].totalCount,
                      before.entries[e].totalCount + (e == row.entry ? 1 : 0));
        }
        // The queue event, and the matching's modify event.
        EXPECT_EQ(pendingNamed("SET PROPERTY"), posted + 1 + (row.entry >= 0 ? 1 : 0));
        if (row.entry >= 0) {
            EXPECT_EQ(r->enable.watermarkState, row.state);
        }
    }
    plugin->getNonReclaimableSamplesCount = savedCount;
}

} // namespace
