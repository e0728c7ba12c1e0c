// Local writers and readers of a group: enabling, destruction, listeners,
// the lookup by GUID and the walks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "commend/commend_facade.h"
#include "participant/ParticipantSecurityI.h"
#include "pres/pres_psServiceLink.h"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/writer_history_plugin.h"

namespace {

using pavo::test::LogCapture;

// Keeps a copy of the process-wide hooks and puts it back on destruction. That also happens when a
// failed ASSERT leaves the test early, so a hook set in one test cannot reach the next.
struct HookScope {
    HookScope() : saved(pavo::pres::psServiceStandInHooks()) {}
    ~HookScope() { pavo::pres::psServiceStandInHooks() = saved; }
    // Held by value; a reference would follow the changes made in the test, and nothing would be
    // restored.
    pavo::pres::PsServiceStandInHooks saved;
};

// Puts its own event generator into the facade and notes what the service posts in place of
// scheduling it. The facade must still exist when the destructor runs, because the saved generator
// is written back into it. Only one instance may live at a time, since they would share `current`.
struct PostedEvents {
    MOXEventGenerator parent{post};
    MOXEventGenerator *saved = nullptr;
    COMMENDFacade *facade = nullptr;
    std::vector<std::string> names;
    std::vector<uint32_t> bits;
    // `post` is a plain function without an object, so it finds the running instance through this
    // pointer. An event posted outside an instance's lifetime would meet a null pointer here.
    static PostedEvents *current;
    explicit PostedEvents(PRESPsService *service) : facade(service->facade) {
        saved = facade->eventGenerator;
        facade->eventGenerator = &parent;
        current = this;
    }
    ~PostedEvents() {
        facade->eventGenerator = saved;
        current = nullptr;
    }
    // Records the activity's name and the status bits, then returns 1 so that the service takes
    // the event as posted. Nothing is delivered, so a status change reported this way stays
    // pending in the endpoint.
    static int post(MOXEventGenerator *, const MOXNtpTime *, const MOXNtpTime *,
                    const MOXEventListener *, const void *storage, int,
                    const MOXEventActivityContextStorage *activity) {
        current->names.emplace_back(activity->entry.record.format);
        uint32_t b = 0;
        // The event's storage starts with the endpoint's weak reference and the bits follow
        // directly behind it. They are copied out bytewise, so the storage needs no particular
        // alignment.
        std::memcpy(&b, static_cast<const char *>(storage) + sizeof(REDAWeakReference), sizeof(b));
        current->bits.push_back(b);
        return 1;
    }
};
PostedEvents *PostedEvents::current = nullptr;

// Groups are created through the service, but endpoints are written straight into its tables,
// which lets a test choose their state. Enabling and destroying go through the service again. A
// test destroys its endpoints before their group, as a group that still holds one refuses to go.
class PsEndpoints : public pstest::PsServiceFixture {
  protected:
    // The hand-made endpoints are only marked enabled.
    const pstest::RecordLevelEnable recordLevel_;
    // The low four bits of the kind choose the property type: 8, as in 0x08, makes a publisher,
    // and anything else, as in 0x09, a subscriber. With `autoEnable` at 0 the group starts
    // disabled and needs `enableGroup`. The failure reason is dropped, so a caller sees a failure
    // only as a null pointer.
    void *group(int kind, int32_t autoEnable = 1) {
        int reason = 0;
        if ((kind & 0xF) == 8) {
            PRESPsWriterGroupProperty p{};
            p.presentation.groupPresentationWord = 1;
            p.publisherAutoEnable = autoEnable;
            return PRESPsService_createGroup(&service_->parent, &reason, nullptr, kind, &p, nullptr,
                                             0, nullptr, worker_);
        }
        PRESPsReaderGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.subscriberAutoEnable = autoEnable;
        return PRESPsService_createGroup(&service_->parent, &reason, nullptr, kind, &p, nullptr, 0,
                                         nullptr, worker_);
    }
    // A writer or reader record of the group, as creation leaves it.
    PRESLocalEndpoint *endpoint(void *g, uint32_t objectId, int32_t state = 0) {
        // The low six bits of the object id tell the kind, and the bits above only make it
        // distinct. 0x102 & 0x3F is 0x02 and 0x103 & 0x3F is 0x03, both writers; 0x107 & 0x3F is
        // 0x07, so it goes into the reader table.
        const bool writer = (objectId & 0x3F) == 0x02 || (objectId & 0x3F) == 0x03;
        auto *head = static_cast<PRESGroupHead *>(g);
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            writer ? service_->cursors.writer[0] : service_->cursors.reader[0], &cursor, nullptr,
            worker_));
        // The table is locked before the record is added, and the cursor is finished only after
        // the last write to the area, so no other worker sees a half-filled record.
        EXPECT_TRUE(REDACursor_lockTable(cursor, nullptr));
        // The key joins the group's object id to the endpoint's. `exists` is not looked at
        // afterwards, so a test has to use a different object id for each endpoint of a group.
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, objectId};
        int exists = 0;
        REDAWeakReference self{};
        const PRESPsServiceWriterRO ro{};
        void *rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, &self, &key,
                                                           &ro, serviceArea_);
        EXPECT_NE(rw, nullptr);
        // The area's first word must point at the endpoint inside that same area, which the next
        // statement takes care of. Tests hold this inner pointer, and `area` leads from it back to
        // the whole record.
        PRESLocalEndpoint *e = writer ? &static_cast<PRESPsServiceWriterRW *>(rw)->localEndpoint
                                      : &static_cast<PRESPsServiceReaderRW *>(rw)->localEndpoint;
        *static_cast<PRESLocalEndpoint **>(rw) = e;
        if (writer) {
            // Makes each writer reliable; the writer walk reports this as 1 in its `reliable`
            // output.
            static_cast<PRESPsServiceWriterRW *>(rw)->reliability.kind = 2;
        }
        // The tests use 0 for created, 1 for enabled, and 2 or 3 for an endpoint whose destruction
        // has begun or is done. Setting it here reaches states without running the service's own
        // enable or destroy.
        e->head.entity.state = state;
        // The prefix comes from the group and only the object id is replaced. The lookup by GUID
        // depends on this, as it refuses an endpoint whose prefix differs.
        e->head.entity.guid = head->entity.guid;
        e->head.entity.guid.objectId = objectId;
        e->head.group = g;
        e->head.service = &service_->parent;
        // The weak reference lets other code find the record without holding a pointer; the
        // deferred-write test places it in an event's storage.
        e->head.selfReference = self;
        EXPECT_TRUE(
            PRESStatusCondition_initialize(&e->head.entity.statusCondition, serviceArea_, worker_));
        REDACursor_finish(cursor);
        // The record went into the table directly, so the group's count of endpoints has to be
        // raised by hand as well.
        addEndpointCount(g, 1);
        return e;
    }
    // Changes the count at the start of the group's read-write area, picking the table by the low
    // four bits of the group's object id. It returns void because the ASSERT macros need that, and
    // a failed one leaves this helper but not the calling test.
    void addEndpointCount(void *g, int delta) {
        const bool publisher = (static_cast<PRESGroupHead *>(g)->entity.guid.objectId & 0xF) == 8;
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            publisher ? service_->cursors.writerGroup[0] : service_->cursors.readerGroup[0],
            &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr,
                                                 &static_cast<PRESGroupHead *>(g)->selfReference));
        *static_cast<int32_t *>(REDACursor_modifyReadWriteArea(cursor, nullptr)) += delta;
        REDACursor_finish(cursor);
    }
    // The endpoint's read-write area, for a test to set what other code keeps.
    template <typename RW> RW *area(PRESLocalEndpoint *e) {
        // Steps back from the inner endpoint to the start of its area. `RW` must be the type that
        // matches the endpoint's kind: the offset comes from that type alone and nothing checks
        // it, so the wrong type gives a wrong address.
        return reinterpret_cast<RW *>(reinterpret_cast<char *>(e) - offsetof(RW, localEndpoint));
    }
    // A caller that does not care about the reason passes none, and the service still gets a valid
    // pointer to write to.
    int enable(void *e, int *reason = nullptr) {
        int ignored = 0;
        return PRESPsService_enableLocalEndpoint(&service_->parent,
                                                 reason != nullptr ? reason : &ignored, e, worker_);
    }
    int destroyEndpoint(void *e, int *reason = nullptr) {
        int ignored = 0;
        return PRESPsService_destroyLocalEndpoint(
            &service_->parent, reason != nullptr ? reason : &ignored, nullptr, e, worker_);
    }
    int enableGroup(void *g) {
        int reason = 0;
        return PRESPsService_enableGroup(&service_->parent, &reason, g, worker_);
    }
    int destroyGroup(void *g) {
        int reason = 0;
        return PRESPsService_destroyGroup(&service_->parent, &reason, g, worker_);
    }
};

int32_t state(const PRESLocalEndpoint *e) {
    return e->head.entity.state;
}

// Follows one writer through a refused and an accepted enable, and then checks how records already
// marked as destroyed are treated by the group's enable, by their own enable and by a destroy.
TEST_F(PsEndpoints, EnableNeedsAnEnabledGroup) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    // With auto-enable at 0 the publisher starts disabled, which is the condition the first enable
    // has to trip over.
    void *publisher = group(0x08, 0);
    ASSERT_NE(publisher, nullptr);
    PRESLocalEndpoint *writer = endpoint(publisher, 0x102);
    {
        LogCapture log(PRESLog_setBitmaps);
        int reason = 0;
        EXPECT_EQ(enable(writer, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("!group enabled"), 1) << log.all();
    }
    // The refusal leaves the state at 0, so the same record can be enabled once its group is.
    EXPECT_EQ(state(writer), 0);
    ASSERT_EQ(enableGroup(publisher), 1);
    EXPECT_EQ(state(writer), 0); // the group does not enable what it holds
    EXPECT_EQ(enable(writer), 1);
    EXPECT_EQ(state(writer), 1);
    // A subscriber that enables what it holds leaves gone readers alone (a
    // record without a topic cannot be enabled: this one starts enabled;
    // readers with a topic are enabled in psServiceReaderEnable_test).
    void *subscriber = group(0x09, 1);
    PRESLocalEndpoint *reader = endpoint(subscriber, 0x107, 1);
    // State 2 marks this reader as already being destroyed. Enabling the subscriber still
    // succeeds, and must not bring the reader back to 1.
    PRESLocalEndpoint *gone = endpoint(subscriber, 0x207, 2);
    ASSERT_EQ(enableGroup(subscriber), 1);
    EXPECT_EQ(state(reader), 1);
    EXPECT_EQ(state(gone), 2);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(enable(gone), 0);
        EXPECT_EQ(log.count("pres psReader already destroyed"), 1) << log.all();
    }
    // Other kinds are a precondition.
    PRESLocalEndpoint odd{};
    // 0x1C1 & 0x3F is 0x01, which is not one of the endpoint kinds used here. The object lives on
    // the stack and is in no table, so the call has to refuse it by its object id.
    odd.head.entity.guid.objectId = 0x1C1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(enable(&odd), 0);
    EXPECT_EQ(log.count("!precondition"), 1);
    {
        // A destroyed endpoint is refused by a later destroy as well.
        LogCapture refused(PRESLog_setBitmaps);
        EXPECT_EQ(destroyEndpoint(gone), 0);
        EXPECT_EQ(refused.count("!delete local reader (already destroyed)"), 1) << refused.all();
    }
    gone->head.entity.state = 0; // let the record go with the others
    for (PRESLocalEndpoint *e : {writer, reader, gone}) {
        EXPECT_EQ(destroyEndpoint(e), 1);
    }
    EXPECT_EQ(destroyGroup(publisher), 1);
    EXPECT_EQ(destroyGroup(subscriber), 1);
}

// Any result but 0 counts as a refusal by the history; `countPreDestroy` further down returns 0 to
// agree.
int refusePreDestroy(PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle, REDAWorker *) {
    return 1;
}

// A refused destroy must change nothing: the writer can still be looked up, its group still cannot
// be destroyed, and a later destroy of the same writer succeeds.
TEST_F(PsEndpoints, DestroyKeepsAWriterWhoseHistoryRefuses) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    PRESLocalEndpoint *writer = endpoint(publisher, 0x102);
    PAVO_WriterHistory_Plugin plugin{};
    // This is the only plugin function that is set and the others stay null. The driver is
    // therefore taken out of the area again before the destroy that is meant to succeed.
    plugin.preDestroyHistory = refusePreDestroy;
    PRESWriterHistoryDriver driver{};
    driver.plugin = &plugin;
    // Its address merely serves as a non-null history handle; the plugin functions in these tests
    // do not look behind it.
    int handle = 0;
    driver._whHnd = reinterpret_cast<PAVO_WriterHistory_Handle>(&handle);
    area<PRESPsServiceWriterRW>(writer)->historyDriver = &driver;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(destroyEndpoint(writer), 0);
        EXPECT_EQ(log.count("predeleting writer history."), 1) << log.all();
    }
    int reason = 0;
    // Finding the writer under its GUID shows that the refused destroy left the record in its
    // table.
    EXPECT_EQ(
        PRESPsService_lookupEntity(&service_->parent, &reason, &writer->head.entity.guid, worker_),
        writer);
    EXPECT_EQ(destroyGroup(publisher), 0); // still holds the writer
    area<PRESPsServiceWriterRW>(writer)->historyDriver = nullptr;
    EXPECT_EQ(destroyEndpoint(writer, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(
        PRESPsService_lookupEntity(&service_->parent, &reason, &writer->head.entity.guid, worker_),
        nullptr);
    EXPECT_EQ(destroyGroup(publisher), 1);
}

// The plugin function receives nothing that belongs to the test, so the count is a global and has
// to be reset before each use.
int gPreDeletes = 0;
int countPreDestroy(PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle, REDAWorker *) {
    ++gPreDeletes;
    return 0;
}

// The writer starts in state 3 with a history that would agree to go. The destroy has to stop at
// the state, which the count of 0 below proves: checking the state only after the history would
// leave it at 1.
TEST_F(PsEndpoints, ADestroyedWriterIsRefusedBeforeItsHistoryIsTouched) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    PRESLocalEndpoint *writer = endpoint(publisher, 0x102, 3);
    PAVO_WriterHistory_Plugin plugin{};
    plugin.preDestroyHistory = countPreDestroy;
    PRESWriterHistoryDriver driver{};
    driver.plugin = &plugin;
    int handle = 0;
    driver._whHnd = reinterpret_cast<PAVO_WriterHistory_Handle>(&handle);
    area<PRESPsServiceWriterRW>(writer)->historyDriver = &driver;
    gPreDeletes = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        int reason = 0;
        EXPECT_EQ(destroyEndpoint(writer, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("!delete local writer (already destroyed)"), 1) << log.all();
    }
    EXPECT_EQ(gPreDeletes, 0);
    // The driver and the plugin are locals of this test, so the area must let go of them before
    // the writer is really destroyed.
    area<PRESPsServiceWriterRW>(writer)->historyDriver = nullptr;
    writer->head.entity.state = 0; // let the record go
    EXPECT_EQ(destroyEndpoint(writer), 1);
    EXPECT_EQ(destroyGroup(publisher), 1);
}

// Makes the removal of pending matches fail, and checks that the destroy gives up before it enters
// the service's exclusive area and that a second attempt works.
TEST_F(PsEndpoints, AFailedPendingMatchRemovalLeavesTheAreaAlone) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins record = plugins.record();
    // The plugins must be in place before `newService`; the assertion on authentication then
    // confirms that the participant took them. Without authentication the test could pass by
    // another path.
    property_.securityPluginsLoaded = 1;
    security_ = &record;
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    ASSERT_EQ(PRESParticipant_isAuthenticationEnabled(participant_), 1);
    void *subscriber = group(0x09);
    PRESLocalEndpoint *reader = endpoint(subscriber, 0x104);
    HookScope scope;
    // The hook returns 0, which stands for failure.
    pavo::pres::psServiceStandInHooks().removeLocalEndpointPendingMatches =
        [](PRESPsService *, uint32_t, REDAWorker *) { return 0; };
    {
        LogCapture log(PRESLog_setBitmaps);
        // The whole log is compared, not counted, so one extra message, such as a complaint about
        // leaving an area that was not entered, fails the test.
        EXPECT_EQ(destroyEndpoint(reader), 0);
        // That message alone: no area was entered, none is left.
        EXPECT_EQ(log.all(), "PRESPsService_destroyLocalEndpoint:FAILED TO REMOVE | local "
                             "endpoint pending matches\n");
    }
    // A worker left inside the area would carry that into its later calls, beginning with the
    // destroy below.
    EXPECT_EQ(REDAWorker_isInExclusiveArea(worker_, "service"), 0);
    pavo::pres::psServiceStandInHooks().removeLocalEndpointPendingMatches = nullptr;
    EXPECT_EQ(destroyEndpoint(reader), 1);
    EXPECT_EQ(destroyGroup(subscriber), 1);
    // The plugins go with the test: so do the service and participant.
    destroyService(service_);
    destroy(participant_);
    // The pointer is cleared because what it pointed to has just been destroyed.
    participant_ = nullptr;
}

// Looks up groups and endpoints by full GUID, then an endpoint by object id alone, and last an
// endpoint within one group. The negative cases each differ from a real GUID in one field.
TEST_F(PsEndpoints, LookupEntityByGuid) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    void *subscriber = group(0x09);
    PRESLocalEndpoint *writer = endpoint(publisher, 0x302);
    PRESLocalEndpoint *reader = endpoint(subscriber, 0x407);
    const MIGRtpsGuid pub = static_cast<PRESGroupHead *>(publisher)->entity.guid;
    MIGRtpsGuid otherPrefix = pub;
    // Flips a single bit of the prefix and keeps the publisher's object id, so a lookup that
    // compared only object ids would wrongly return the publisher.
    otherPrefix.hostId ^= 1;
    MIGRtpsGuid otherWriter = writer->head.entity.guid;
    // The same check for an endpoint, through another field of the prefix. The group lookup below
    // uses this GUID too.
    otherWriter.appId ^= 1;
    MIGRtpsGuid participantGuid = pub;
    // The prefix is right here, but the object id belongs to neither a group nor an endpoint, so
    // the result is null.
    participantGuid.objectId = 0x1C1;
    struct Case {
        MIGRtpsGuid guid;
        void *expected;
    };
    const Case cases[] = {{pub, publisher},
                          {static_cast<PRESGroupHead *>(subscriber)->entity.guid, subscriber},
                          {writer->head.entity.guid, writer},
                          {reader->head.entity.guid, reader},
                          {otherPrefix, nullptr},
                          {otherWriter, nullptr},
                          {participantGuid, nullptr}};
    for (const Case &c : cases) {
        int reason = 0;
        EXPECT_EQ(PRESPsService_lookupEntity(&service_->parent, &reason, &c.guid, worker_),
                  c.expected)
            << std::hex << c.guid.objectId;
    }
    EXPECT_EQ(PRESPsService_getLocalEndpointByOid(service_, 0x407, worker_), reader);
    // 0x502 ends in 0x02 like a writer's id, but no such record was made; a fitting kind is not
    // enough to be found.
    EXPECT_EQ(PRESPsService_getLocalEndpointByOid(service_, 0x502, worker_), nullptr);
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(&service_->parent, publisher,
                                                          &writer->head.entity.guid, worker_),
              writer);
    EXPECT_EQ(PRESPsService_lookupEndpointByGuidFromGroup(&service_->parent, publisher,
                                                          &otherWriter, worker_),
              nullptr);
    for (PRESLocalEndpoint *e : {writer, reader}) {
        EXPECT_EQ(destroyEndpoint(e), 1);
    }
    EXPECT_EQ(destroyGroup(publisher), 1);
    EXPECT_EQ(destroyGroup(subscriber), 1);
}

// A writer being destroyed ends the walk instead of being skipped. Of the three writers only the
// first is returned; the enabled one behind the dying one is not reached.
TEST_F(PsEndpoints, AWalkStopsAtAnEndpointBeingDestroyedAndUnlocks) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    PRESLocalEndpoint *first = endpoint(publisher, 0x102, 1);
    // The object ids rise in the order the walk is expected to meet the records, which puts this
    // one between the two enabled writers.
    PRESLocalEndpoint *dying = endpoint(publisher, 0x202, 2);
    PRESLocalEndpoint *after = endpoint(publisher, 0x302, 1);
    int reason = -1;
    REDACursor *it = PRESPsService_getLocalWriterIterator(&service_->parent, &reason, worker_);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    // Both outputs start at -1, which is neither of the expected values 0 and 1, so a walk that
    // failed to set them would be noticed.
    int announcement = -1;
    int reliable = -1;
    EXPECT_EQ(PRESLocalWriterIterator_getNextLocalWriter(it, &reason, &announcement, &reliable),
              first);
    EXPECT_EQ(reliable, 1);
    EXPECT_EQ(announcement, 0);
    EXPECT_EQ(PRESLocalWriterIterator_getNextLocalWriter(it, &reason, &announcement, &reliable),
              nullptr);
    // The reason stays OK although the walk stopped early. A caller cannot tell this null from the
    // plain end of the table.
    EXPECT_EQ(reason, PRES_RETURN_OK);
    // The table stays locked until the iterator is returned.
    std::atomic<int> locked{0};
    // The iterator goes back before the thread starts. The thread wants the service's area, and
    // `join` waits for the thread, so keeping the iterator open could block the test forever.
    PRESLocalWriterIterator_return(it);
    std::thread other([&] {
        // The second thread brings its own worker, since a worker keeps track of the areas it has
        // entered. It is destroyed only after it has left the area.
        REDAWorker *w = REDAWorkerFactory_createWorker(env_.factory(), "other");
        if (REDAWorker_enterExclusiveArea(w, nullptr, serviceArea_)) {
            locked = 1;
            (void)REDAWorker_leaveExclusiveArea(w, nullptr, serviceArea_);
        }
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    });
    other.join();
    EXPECT_EQ(locked.load(), 1);
    it = PRESPsService_getLocalReaderIterator(&service_->parent, &reason, worker_);
    ASSERT_NE(it, nullptr);
    // No reader was made, so the first step already gives null with an OK reason.
    EXPECT_EQ(PRESLocalReaderIterator_getNextLocalReader(it, &reason, nullptr, nullptr), nullptr);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    PRESLocalReaderIterator_return(it);
    dying->head.entity.state = 0; // a destroy refuses a record already being destroyed
    for (PRESLocalEndpoint *e : {first, dying, after}) {
        EXPECT_EQ(destroyEndpoint(e), 1);
    }
    EXPECT_EQ(destroyGroup(publisher), 1);
}

// An event is posted only when the writer is enabled and the new mask covers a status with an
// unreported change. The posted bits are the overlap of the two. The steps build on each other, as
// the recorded events and pending changes carry over.
TEST_F(PsEndpoints, SetListenerPostsPendingStatusesOfEnabledEndpoints) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08, 0);
    ASSERT_EQ(enableGroup(publisher), 1);
    PRESLocalEndpoint *writer = endpoint(publisher, 0x102);
    // Installed before the first listener call, so that an event posted too early would be
    // recorded as well.
    PostedEvents events(service_);
    int listener = 0;
    int reason = 0;
    const auto set = [&](void *l, int32_t mask) {
        return PRESPsService_setLocalEndpointListener(&service_->parent, &reason, writer, l, 0,
                                                      mask, worker_);
    };
    // This unreported change belongs to bit 0x2000. It stays set through the following steps, so
    // each one varies only the writer's state or the mask.
    area<PRESPsServiceWriterRW>(writer)->status.publicationMatched.currentCountChange = 1;
    EXPECT_EQ(set(&listener, 0x2000), 1); // not enabled yet
    EXPECT_TRUE(events.names.empty());
    EXPECT_EQ(PRESPsService_getLocalEndpointListener(&service_->parent, writer, worker_),
              &listener);
    ASSERT_EQ(enable(writer), 1);
    // Neither of these two masks meets the pending change: 0 covers nothing, and 0x200 covers a
    // status that has not changed yet.
    EXPECT_EQ(set(&listener, 0), 1);
    EXPECT_EQ(set(&listener, 0x200), 1);
    EXPECT_TRUE(events.names.empty());
    // The mask 0x2200 meets the pending 0x2000, and only that shared bit is posted; 0x200 is left
    // out.
    EXPECT_EQ(set(&listener, 0x2200), 1);
    ASSERT_EQ(events.names.size(), 1u);
    EXPECT_EQ(events.names[0], "SET LISTENER");
    EXPECT_EQ(events.bits[0], 0x2000u);
    // The group's listener reaches the endpoint's copy, without an event
    // while the mask is 0.
    int groupListener = 0;
    EXPECT_EQ(PRESPsService_setGroupListener(&service_->parent, &reason, publisher, &groupListener,
                                             0, worker_),
              1);
    // The endpoint keeps its own copy of the group's listener, so setting it on the group has to
    // update each endpoint record the group holds.
    EXPECT_EQ(area<PRESPsServiceWriterRW>(writer)->groupListener, &groupListener);
    EXPECT_EQ(events.names.size(), 1u);
    // The writer's mask is still 0x2200 at this point, so 0x2000 counts as listened to and 0x4
    // does not.
    EXPECT_EQ(PRESPsService_dataWriterListenerIsSet(area<PRESPsServiceWriterRW>(writer), service_,
                                                    0x2000),
              1);
    EXPECT_EQ(
        PRESPsService_dataWriterListenerIsSet(area<PRESPsServiceWriterRW>(writer), service_, 0x4),
        0);
    // Any status record with an unreported change is posted.
    PRESPsServiceWriterStatus &status = area<PRESPsServiceWriterRW>(writer)->status;
    status.offeredDeadlineMissed.totalCountChange = 1;
    status.livelinessChanged.notAliveCountChange = 1;
    status.reliableCache.entries[3].countChange = 2;
    // The mask 0xAB00 holds the bits 0x8000, 0x2000, 0x800, 0x200 and 0x100. The three new changes
    // bring 0x8000, 0x800 and 0x200, and 0x2000 is still pending from before. Nothing has changed
    // for 0x100, so 0xAA00 is posted.
    EXPECT_EQ(set(&listener, 0xAB00), 1);
    ASSERT_EQ(events.names.size(), 2u);
    EXPECT_EQ(events.bits[1], 0xAA00u);
    EXPECT_EQ(destroyEndpoint(writer), 1);
    EXPECT_EQ(set(&listener, 0x2000), 0); // gone
    EXPECT_EQ(destroyGroup(publisher), 1);
}

// The writer listener's deferred-write callbacks, eight words.
struct DeferredListener {
    // Must stay the first member: the object's own address is handed over as the listener, and the
    // service finds the callbacks by word index from there. The words that are not filled in stay
    // null.
    void *words[8] = {};
    int got = 0;
    int returned = 0;
    bool giveSample = true;
    int sample = 0;
    // The listener pointer passed in is the object itself. The cookie's first byte shows that the
    // data stored with the event arrived. With `giveSample` off it returns null, the case in which
    // there is nothing to write.
    static void *get(void *l, const unsigned char *data, REDAWorker *) {
        auto *me = static_cast<DeferredListener *>(l);
        ++me->got;
        EXPECT_EQ(data[0], 0x5A);
        return me->giveSample ? &me->sample : nullptr;
    }
    // Checks that the sample handed back is the very one `get` lent, and counts it.
    static void give(void *l, void *sample, const unsigned char *, REDAWorker *) {
        auto *me = static_cast<DeferredListener *>(l);
        EXPECT_EQ(sample, &me->sample);
        ++me->returned;
    }
    DeferredListener() {
        const auto g = &DeferredListener::get;
        const auto r = &DeferredListener::give;
        // The function's address is copied in bytewise, which avoids a cast between function and
        // data pointers. It needs both kinds to have the same size, as a larger function pointer
        // would run over into the next word.
        std::memcpy(&words[PRES_PS_WRITER_LISTENER_GET_DEFERRED_SAMPLE_WORD], &g, sizeof(g));
        std::memcpy(&words[PRES_PS_WRITER_LISTENER_RETURN_DEFERRED_SAMPLE_WORD], &r, sizeof(r));
    }
};
// The write hook reads its outcome from these globals because its lambda captures nothing; each
// case sets them before raising the event.
int gWriteResult = 0;
int gWriteReason = 0;
int gWrites = 0;

// Calls the deferred-write callback directly with each outcome a write can have. A timeout or a
// lack of resources asks for another run; success and other errors end the event. In each case the
// sample has to go back to the listener.
TEST_F(PsEndpoints, DeferredWritesRepeatOnlyWhenTheHistoryWasFull) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    PRESLocalEndpoint *writer = endpoint(publisher, 0x102, 1);
    DeferredListener listener;
    area<PRESPsServiceWriterRW>(writer)->listener = &listener;
    HookScope scope;
    pavo::pres::psServiceStandInHooks().writeInternal = [](PRESPsService *, PRESLocalEndpoint *,
                                                           int *failReason, int32_t kind, void *,
                                                           const MOXNtpTime *, REDAWorker *) {
        EXPECT_EQ(kind, 3);
        ++gWrites;
        *failReason = gWriteReason;
        return gWriteResult;
    };
    PRESDeferredWriteStorage write{};
    // The event names the writer by weak reference and not by pointer, so the callback must first
    // find the record and can then check its state.
    write.writer = writer->head.selfReference;
    write.writeSessionHint = 3;
    write.cookieLength = 1;
    write.cookie[0] = 0x5A;
    // The deferred-write listener sits in the last slot of the service's table. The assertion
    // right after catches a table whose order has changed, before the wrong callback is run.
    const MOXEventListener *event = reinterpret_cast<const MOXEventListener *>(
        &service_->eventListeners[PRES_PS_SERVICE_EVENT_LISTENER_COUNT - 1]);
    ASSERT_EQ(reinterpret_cast<const PRESPsServiceEventListener *>(event)->onEvent,
              PRESPsService_onDeferredWriteEvent);
    struct Case {
        int result;
        int reason;
        MOXNtpTime snooze;
        int again;
    };
    const Case cases[] = {
        {0, PRES_RETURN_TIMEOUT, {0, 0}, 1},
        {0, PRES_RETURN_OUT_OF_RESOURCES, {2, 0}, 1},
        {0, PRES_RETURN_BAD_PARAMETER, {0, 0}, 0},
        {0, PRES_RETURN_ERROR, {0, 0}, 0},
        {1, PRES_RETURN_OK, {0, 0}, 0},
    };
    const MOXNtpTime now = clock_.now();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        gWriteResult = c.result;
        gWriteReason = c.reason;
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        // The callback reads the write description from the start of the raw event storage. The
        // buffer is zeroed anew for each case, so nothing carries over.
        std::memcpy(storage, &write, sizeof(write));
        MOXNtpTime newTime = MOX_NTP_TIME_ZERO;
        MOXNtpTime newSnooze = c.snooze;
        const int before = listener.returned;
        EXPECT_EQ(PRESPsService_onDeferredWriteEvent(event, &newTime, &newSnooze, &now, &now,
                                                     &c.snooze, storage, worker_),
                  c.again);
        // The sample goes back exactly once per call, even when the write will be repeated; the
        // repeat then asks the listener for it again.
        EXPECT_EQ(listener.returned, before + 1);
        // A result of 1 asks for another run at `newTime`. A snooze of {0, 0} has to be replaced
        // by a positive one, or the event would run again at once while the history is still full.
        // A snooze of {2, 0} keeps its 2 seconds.
        if (c.again) {
            // Later than now, never at once.
            EXPECT_TRUE(newSnooze.sec > 0 || newSnooze.frac > 0);
            EXPECT_TRUE(newTime.sec > now.sec ||
                        (newTime.sec == now.sec && newTime.frac > now.frac));
            if (c.snooze.sec > 0) {
                EXPECT_EQ(newSnooze.sec, c.snooze.sec);
            }
        }
    }
    // One write per case, five in all. The count must still be 5 after the two dropped events
    // below.
    EXPECT_EQ(gWrites, 5);
    // No sample, or a writer not enabled: dropped without a write.
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &write, sizeof(write));
    MOXNtpTime t = MOX_NTP_TIME_ZERO;
    MOXNtpTime s = MOX_NTP_TIME_ZERO;
    listener.giveSample = false;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(
            PRESPsService_onDeferredWriteEvent(event, &t, &s, &now, &now, &s, storage, worker_), 0);
        EXPECT_EQ(log.count("Instance data to write deferred"), 1) << log.all();
    }
    listener.giveSample = true;
    // With the state back at 0 the writer is no longer enabled, and the event is dropped even
    // though a sample is available again.
    writer->head.entity.state = 0;
    EXPECT_EQ(PRESPsService_onDeferredWriteEvent(event, &t, &s, &now, &now, &s, storage, worker_),
              0);
    EXPECT_EQ(gWrites, 5);
    EXPECT_EQ(destroyEndpoint(writer), 1);
    EXPECT_EQ(destroyGroup(publisher), 1);
}

// Registering on an unkeyed writer succeeds with a log message and a nil handle. On a writer that
// is not enabled it fails, and that check comes first, as the second writer is unkeyed too.
TEST_F(PsEndpoints, RegisterInstanceOfAnUnkeyedWriterIsNil) {
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    PRESLocalEndpoint *unkeyed = endpoint(publisher, 0x103, 1);
    PRESLocalEndpoint *disabled = endpoint(publisher, 0x203, 0);
    PRESInstanceHandle handle{};
    // A nonzero length makes the handle differ from nil beforehand, so the comparison below proves
    // that the call wrote to it.
    handle.length = 3;
    int sample = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsService_registerInstance(&service_->parent, unkeyed, &handle, &sample,
                                                 nullptr, worker_),
                  1);
        EXPECT_EQ(log.count("no registerInstance"), 1) << log.all();
    }
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    EXPECT_EQ(std::memcmp(&handle, &nil, sizeof(nil)), 0);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_registerInstance(&service_->parent, disabled, &handle, &sample, nullptr,
                                             worker_),
              0);
    EXPECT_EQ(log.count("pres psWriter already destroyed"), 1) << log.all();
    for (PRESLocalEndpoint *e : {unkeyed, disabled}) {
        EXPECT_EQ(destroyEndpoint(e), 1);
    }
    EXPECT_EQ(destroyGroup(publisher), 1);
}

// With two-stage release, removing a match only pre-unregisters the remote handle, and the
// finalizer unregisters it. With it off, the removal does the whole job. The match is a local
// variable passed straight to both functions, so no table is involved.
TEST_F(PsEndpoints, RemovingAMatchsSecurityKeepsTheHandleForTheFinalizerInTwoStages) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins record = plugins.record();
    property_.securityPluginsLoaded = 1;
    security_ = &record;
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    pavo::pres::participant::setPreunregisterEnabled(participant_, true);
    int handle = 0;
    // 0x4502 ends in 0x02, a writer, and the remote 0x4507 in 0x07, a reader. The plugin calls
    // concern the remote side, hence the DATAREADER slots.
    const MIGRtpsGuid local{guid_.hostId, guid_.appId, guid_.instanceId, 0x4502};
    const MIGRtpsGuid remote{9, 9, 9, 0x4507};
    PRESPsServiceMatchingRW rw{};
    rw.remoteCryptoHandle = &handle;
    // Its tokens were sent and not acknowledged: the pending info goes with it.
    REDAManagedSkiplist &pending = service_->sentKeyMaterialList;
    // The twelve bytes filled in below spell 9, 9, 9 with the high byte first, the same numbers as
    // the remote GUID's prefix.
    auto *info = static_cast<PRESPsServiceSentKeyMaterialInfo *>(
        REDAFastBufferPool_getBufferWithSize(pending.userDataPool, -1));
    ASSERT_NE(info, nullptr);
    *info = PRESPsServiceSentKeyMaterialInfo{2, {0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9}, {0, 7}, {}};
    int existed = 0;
    // The info is now reachable in two ways, through the list and through the match. The removal
    // has to undo both, or one of them would be left with a stale entry.
    ASSERT_NE(REDASkiplist_assertNodeEA(&pending.list, &existed, info, 0, 0), nullptr);
    rw.pendingSentKeyMaterialInfo = info;
    ASSERT_EQ(pending.list.count, 1);
    EXPECT_EQ(PRESPsService_removeMatchSecurity(service_, &local, &remote, &rw, 1, 0, worker_), 1);
    // Comparing the whole vector demands exactly this one call; an early unregister beside it
    // would fail.
    EXPECT_EQ(plugins.slots(),
              std::vector<int>{PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER});
    // The handle has to survive the first stage, because the finalizer has nothing else to tell it
    // what to unregister.
    EXPECT_EQ(rw.remoteCryptoHandle, &handle);
    EXPECT_EQ(rw.pendingSentKeyMaterialInfo, nullptr);
    EXPECT_EQ(pending.list.count, 0);
    plugins.clearCalls();
    const PRESPsServiceMatchingKey key{remote, 0x4502};
    PRESPsServiceMatching_finalizeRecord(service_, &key, nullptr, &rw, worker_);
    EXPECT_EQ(plugins.slots(),
              std::vector<int>{PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER});
    EXPECT_EQ(rw.remoteCryptoHandle, nullptr);
    // At once: unregistered at removal, nothing left for the finalizer.
    pavo::pres::participant::setPreunregisterEnabled(participant_, false);
    plugins.clearCalls();
    // The finalizer above cleared the handle, so it is set again for the second round on the same
    // match.
    rw.remoteCryptoHandle = &handle;
    EXPECT_EQ(PRESPsService_removeMatchSecurity(service_, &local, &remote, &rw, 1, 1, worker_), 1);
    EXPECT_EQ(plugins.slots(),
              std::vector<int>{PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER});
    EXPECT_EQ(rw.remoteCryptoHandle, nullptr);
    // The service goes first, then the participant, and both go before the local `plugins` object
    // that they call into.
    destroyService(service_);
    destroy(participant_);
    participant_ = nullptr;
}

// A writer's and a reader's own crypto handle: with the two-stage release
// pre-unregistered at destroy and unregistered by the record's finalizer;
// at once otherwise, leaving the finalizer nothing to do.
TEST_F(PsEndpoints, AnEndpointsHandleIsUnregisteredByItsFinalizerInTwoStages) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins record = plugins.record();
    property_.securityPluginsLoaded = 1;
    security_ = &record;
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    void *publisher = group(0x08);
    void *subscriber = group(0x09);
    int handle = 0;
    // Each row names the slots for its endpoint's own kind, writer or reader, in contrast to a
    // match, where the slots follow the remote side.
    struct Row {
        bool twoStage;
        uint32_t objectId;
        int preunregister;
        int unregister;
    } rows[] = {
        {true, 0x102, PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAWRITER,
         PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER},
        {false, 0x202, PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAWRITER,
         PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER},
        {true, 0x107, PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER,
         PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER},
        {false, 0x207, PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER,
         PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.objectId);
        // Set anew for each row, before the endpoint is destroyed, since the destroy picks the
        // one-stage or two-stage path.
        pavo::pres::participant::setPreunregisterEnabled(participant_, r.twoStage);
        const bool writer = (r.objectId & 0x3F) == 0x02;
        PRESLocalEndpoint *e = endpoint(writer ? publisher : subscriber, r.objectId);
        e->cryptoHandle = &handle;
        plugins.clearCalls();
        ASSERT_EQ(destroyEndpoint(e), 1);
        // At destroy exactly one of the two calls is made: pre-unregister with two stages,
        // unregister without.
        EXPECT_EQ(plugins.count(r.preunregister), r.twoStage ? 1 : 0);
        EXPECT_EQ(plugins.count(r.unregister), r.twoStage ? 0 : 1);
        plugins.clearCalls();
        // The calls were cleared just before, so the counts below cover the finalizer alone. It
        // unregisters once with two stages and stays silent otherwise; a second unregister there
        // would release the handle twice.
        cleanup(); // the removed record is finalized
        EXPECT_EQ(plugins.count(r.unregister), r.twoStage ? 1 : 0) << "at finalize";
        EXPECT_EQ(plugins.count(r.preunregister), 0);
    }
    pavo::pres::participant::setPreunregisterEnabled(participant_, false);
    EXPECT_EQ(destroyGroup(publisher), 1);
    EXPECT_EQ(destroyGroup(subscriber), 1);
    destroyService(service_);
    destroy(participant_);
    participant_ = nullptr;
}

// Runs the finalizer directly on hand-made matches. The handle decides whether a plugin call is
// made at all, and the local object id decides which one.
TEST_F(PsEndpoints, AMatchRecordsFinalizerUnregistersTheHandleItStillHolds) {
    pavo::test::SecurityPlugins plugins;
    const PRESParticipantSecurityPlugins record = plugins.record();
    property_.securityPluginsLoaded = 1;
    security_ = &record;
    service_ = newService();
    ASSERT_NE(service_, nullptr);
    int handle = 0;
    // The slot is the opposite of the local kind: for a local writer, 0x4502, the remote is a
    // reader, and for a local reader, 0x4507, it is a writer. A null handle must lead to no call.
    const struct {
        uint32_t localObjectId;
        void *remoteHandle;
        int slot; // -1: no call
    } cases[] = {
        {0x4502, &handle, PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER},
        {0x4507, &handle, PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAWRITER},
        {0x4502, nullptr, -1}, // released at removal already
    };
    for (const auto &c : cases) {
        plugins.clearCalls();
        const PRESPsServiceMatchingKey key{{9, 9, 9, 9}, c.localObjectId};
        PRESPsServiceMatchingRW rw{};
        rw.remoteCryptoHandle = c.remoteHandle;
        PRESPsServiceMatching_finalizeRecord(service_, &key, nullptr, &rw, worker_);
        const auto calls = plugins.calls();
        if (c.slot < 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, c.slot);
        // The first argument recorded for the call is the handle itself, so this proves that the
        // right one was released and not merely that a call took place.
        EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(&handle));
        EXPECT_EQ(rw.remoteCryptoHandle, nullptr);
    }
    // A failing unregistration is logged and the record goes anyway.
    plugins.setResult(PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER, 0);
    const PRESPsServiceMatchingKey key{{9, 9, 9, 9}, 0x4502};
    PRESPsServiceMatchingRW rw{};
    rw.remoteCryptoHandle = &handle;
    {
        LogCapture log(PRESLog_setBitmaps);
        PRESPsServiceMatching_finalizeRecord(service_, &key, nullptr, &rw, worker_);
        EXPECT_EQ(log.count("FAILED TO UNREGISTER"), 1) << log.all();
    }
    destroyService(service_);
    destroy(participant_);
    participant_ = nullptr;
}

} // namespace
