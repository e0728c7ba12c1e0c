// Publishers and subscribers: creation limits and defaults, the undo of a
// failed creation, destruction, property and listener, the walks and the
// lookups, and the incarnation digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "commend/commend_facade.h"
#include "pres/entityKind.hpp"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"
#include "reda/reda_fastBuffer.h"
#include "support/hex.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

struct GroupsHookScope {
    GroupsHookScope() : saved(pavo::pres::psServiceStandInHooks()) {}
    ~GroupsHookScope() { pavo::pres::psServiceStandInHooks() = saved; }
    pavo::pres::PsServiceStandInHooks saved;
};

// Counts the events posted through the facade while it is installed.
struct RecordingGenerator {
    MOXEventGenerator parent{post};
    MOXEventGenerator *saved = nullptr;
    COMMENDFacade *facade = nullptr;
    std::vector<std::string> names;
    std::vector<uint32_t> masks;
    std::vector<MOXNtpTime> snoozes;
    // When set, post returns 0 and records nothing, which lets a test see how the service handles
    // an event that cannot be posted.
    bool refuse = false;
    // post is a plain function and finds its object here. The destructor resets it to null, not to
    // an earlier recorder, so recorders must not be nested.
    static RecordingGenerator *current;

    explicit RecordingGenerator(PRESPsService *service) : facade(service->facade) {
        // The old generator is read before it is overwritten; the destructor depends on this
        // value.
        saved = facade->eventGenerator;
        facade->eventGenerator = &parent;
        current = this;
    }
    ~RecordingGenerator() {
        facade->eventGenerator = saved;
        current = nullptr;
    }
    static int post(MOXEventGenerator *, const MOXNtpTime *, const MOXNtpTime *snooze,
                    const MOXEventListener *, const void *storage, int,
                    const MOXEventActivityContextStorage *activity) {
        RecordingGenerator *me = current;
        if (me->refuse) {
            return 0;
        }
        // Unlike the refusal path, this needs an activity with a format string, so the recorder
        // suits events that carry both.
        me->names.emplace_back(activity->entry.record.format);
        uint32_t mask = 0;
        // The listener mask is expected directly after the weak reference at the start of the
        // event's storage. Copying the bytes avoids any demand on alignment, but the offset has to
        // follow if that layout changes.
        std::memcpy(&mask, static_cast<const char *>(storage) + sizeof(REDAWeakReference),
                    sizeof(mask));
        me->masks.push_back(mask);
        me->snoozes.push_back(*snooze);
        // Reports success although the event is dropped, so no listener is ever called while the
        // recorder is installed.
        return 1;
    }
};
RecordingGenerator *RecordingGenerator::current = nullptr;

class PsGroups : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // The countdown is a global that outlives a test. Setting it to -1 disarms it in case an
        // earlier test stopped while it was armed.
        PRESPsService_g_failCountdown = -1;
    }
    // Kept apart from SetUp so that a test can change serviceProperty_ first; the service is built
    // from the property as it stands at this call.
    bool start() {
        service_ = newService();
        return service_ != nullptr;
    }
    void *create(int kind, const void *property = nullptr, void *listener = nullptr,
                 int32_t mask = 0, REDAExclusiveArea *area = nullptr, int *reason = nullptr) {
        // Callers that do not care about the reason get a local to absorb it, so the service is
        // handed a valid pointer either way.
        int ignored = 0;
        return PRESPsService_createGroup(&service_->parent, reason != nullptr ? reason : &ignored,
                                         nullptr, kind, property, listener, mask, area, worker_);
    }
    int destroyGroup(void *group, int *reason = nullptr) {
        int ignored = 0;
        return PRESPsService_destroyGroup(&service_->parent, reason != nullptr ? reason : &ignored,
                                          group, worker_);
    }
    void destroyAll() {
        int reason = 0;
        // Type 2 walks the publishers and type 1 the subscribers. The kind list below serves both,
        // since a kind that belongs to the other table simply matches nothing.
        for (int type : {2, 1}) {
            for (;;) {
                // A new iterator is opened for every group destroyed, so no cursor has to survive
                // the removal of the record it stands on.
                REDACursor *it = PRESPsService_getIterator(service_, &reason, type, worker_);
                void *group = nullptr;
                for (int kind : {0x08, 0x48, 0x88, 0xC8, 0x09, 0x49, 0x89, 0xC9, 0x3E}) {
                    // A search that finds nothing leaves the cursor at the end of the table, so
                    // each kind must start again from the top.
                    REDACursor_gotoTopFnc(it);
                    if ((group = PRESPsService_getNextGroup(service_, &reason, it, kind)) !=
                        nullptr) {
                        break;
                    }
                }
                // Returned before the group is destroyed, and also on the last pass that finds
                // none.
                PRESPsService_returnIterator(it);
                if (group == nullptr) {
                    break;
                }
                // Stopping here matters: a group that refuses destruction would be found again on
                // every pass and the loop would not end.
                ASSERT_EQ(destroyGroup(group), 1);
            }
        }
    }
    // The read-write area of a group record, modified through a scope.
    template <typename RW> void withArea(void *group, bool publisher, void (*f)(RW *)) {
        // RW has to be the record type of the table that publisher selects, as the cast below is
        // unchecked. f is a plain function pointer, so it accepts only lambdas without captures.
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            publisher ? service_->cursors.writerGroup[0] : service_->cursors.readerGroup[0],
            &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(
            cursor, nullptr, &static_cast<PRESGroupHead *>(group)->selfReference));
        auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
        ASSERT_NE(rw, nullptr);
        // The area is handed out between the modify call and the finish, so f must not keep the
        // pointer.
        f(rw);
        REDACursor_finish(cursor);
    }
};

// The tests below see 1 once a group is enabled and 3 after it has been destroyed.
int32_t state(void *group) {
    return static_cast<PRESGroupHead *>(group)->entity.state;
}

// The maximum binds kinds 0x08 and 0x09 alone. With a maximum of 0 the other kinds are still
// created and leave the user count at 0, while -1 lets a user kind through.
TEST_F(PsGroups, UserLimitsCountOnlyUserKinds) {
    struct Case {
        int kind;
        int32_t maximum;
        bool created;
        int32_t counted;
    };
    const Case cases[] = {
        {0x08, 0, false, 0}, {0x08, -1, true, 1}, {0xC8, 0, true, 0},
        {0x48, 0, true, 0},  {0x09, 0, false, 0}, {0x09, -1, true, 1},
        {0xC9, 0, true, 0},  {0x3E, 0, true, 0},  {0x89, 0, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        resetServiceProperty();
        // A low nibble of 8 means a publisher, so 0x48 and 0xC8 are publishers while 0x89, 0xC9
        // and 0x3E are subscribers.
        const bool publisher = (c.kind & 0xF) == 8;
        // A reference, so the limits set below land in the property that start() uses.
        PRESPsServiceAllocation &allocation =
            publisher ? serviceProperty_.resources.writerGroupAllocation
                      : serviceProperty_.resources.readerGroupAllocation;
        allocation.maximumCount = c.maximum;
        // Lowered together with the maximum so that the initial count does not exceed it; a
        // maximum of -1 keeps the default.
        allocation.initialCount = c.maximum == 0 ? 0 : allocation.initialCount;
        ASSERT_TRUE(start());
        LogCapture log(PRESLog_setBitmaps);
        int reason = 0;
        void *group = create(c.kind, nullptr, nullptr, 0, nullptr, &reason);
        EXPECT_EQ(group != nullptr, c.created);
        EXPECT_EQ(PRESPsService_getUserGroupCount(service_, publisher ? 2 : 1), c.counted);
        if (!c.created) {
            EXPECT_EQ(reason, PRES_RETURN_ERROR);
            // The text ends in 0 because every refused row of the table has that maximum.
            EXPECT_EQ(log.count(publisher ? "pres psWriterGroup exceed maximum count 0"
                                          : "pres psReaderGroup exceed maximum count 0"),
                      1)
                << log.all();
            EXPECT_EQ(groupCount(publisher), 0);
        } else {
            // The low byte of the new object id is the kind the group was created with.
            EXPECT_EQ(static_cast<PRESGroupHead *>(group)->entity.guid.objectId & 0xFF,
                      static_cast<uint32_t>(c.kind));
            ASSERT_EQ(destroyGroup(group), 1);
            EXPECT_EQ(state(group), 3);
        }
        // Holds on both paths: a refused creation was not counted, and a destroyed group has been
        // taken off again.
        EXPECT_EQ(PRESPsService_getUserGroupCount(service_, publisher ? 2 : 1), 0);
        destroyService(service_);
    }
}

// The participant creates groups through slot 0 of the operation table: the
// slot's type is the function's own, so the call passes every argument.
static_assert(std::is_same_v<decltype(&PRESPsService_createGroup), PRESServiceCreateGroupFnc>);

TEST_F(PsGroups, TheOperationTableCreatesAGroupWithTheGivenArguments) {
    ASSERT_TRUE(start());
    // The table holds its entries under another function type, so the cast must name the exact
    // one; the assertion above keeps that type and the function in step.
    const auto slot = reinterpret_cast<PRESServiceCreateGroupFnc>(
        service_->parent.operations[PRES_SERVICE_SLOT_CREATE_GROUP]);
    ASSERT_NE(slot, nullptr);
    int reason = 0;
    // Serves as an address and nothing more. The group is never enabled, and the test compares the
    // pointer without calling through it.
    int listener = 0;
    void *group =
        slot(&service_->parent, &reason, nullptr, 0x09, nullptr, &listener, 0x10, nullptr, worker_);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(PRESPsService_getGroupListener(&service_->parent, group, worker_), &listener);
    EXPECT_EQ(static_cast<PRESGroupHead *>(group)->entity.guid.objectId & 0xFFu, 0x09u);
    EXPECT_EQ(destroyGroup(group), 1);
}

// 0x02 and 0x07 are endpoint kinds, and the other three are no group kinds either. Each attempt
// must log exactly one precondition failure, hence the five.
TEST_F(PsGroups, OtherKindsAreAPrecondition) {
    ASSERT_TRUE(start());
    LogCapture log(PRESLog_setBitmaps);
    for (int kind : {0x02, 0x07, 0x0A, 0x3D, 0xC1}) {
        EXPECT_EQ(create(kind), nullptr) << kind;
    }
    EXPECT_EQ(log.count("!precondition"), 5);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service_, 0), 0);
}

TEST_F(PsGroups, DefaultsAndTheServiceArea) {
    ASSERT_TRUE(start());
    void *publisher = create(0x08);
    ASSERT_NE(publisher, nullptr);
    // No area was passed to create, so the publisher falls back to the service's own.
    EXPECT_EQ(static_cast<PRESGroupHead *>(publisher)->exclusiveArea, serviceArea_);
    EXPECT_EQ(static_cast<PRESGroupHead *>(publisher)->service, &service_->parent);
    PRESPsWriterGroupProperty p{};
    ASSERT_EQ(PRESPsService_getGroupProperty(&service_->parent, &p, publisher, worker_), 1);
    EXPECT_EQ(p.presentation.groupPresentationWord, 1);
    EXPECT_EQ(p.presentation.presentation.accessScope, 0);
    EXPECT_EQ(p.publisherAutoEnable, 1);
    EXPECT_EQ(p.publisherSettings.disableAsynchronousBatch, 1);
    EXPECT_EQ(p.publisherSettings.disableAsynchronousWrite, 0);
    EXPECT_EQ(p.publisherSettings.disableTopicQueryPublication, 0);
    // The three thread settings share the same defaults, so one loop checks them all.
    for (const auto &t : {p.publisherSettings.asynchronousPublisherThread,
                          p.publisherSettings.asynchronousBatchThread,
                          p.publisherSettings.topicQueryPublicationThread}) {
        EXPECT_EQ(t.priority, -9999999);
        EXPECT_EQ(t.stackSize, -1);
    }
    const auto *w = static_cast<PRESPsWriterGroup *>(publisher);
    EXPECT_EQ(w->lastGroupCoherentSetSn.high, 0);
    // All bits set in both halves reads as -1 in a signed 64-bit number, whereas the last set
    // number above starts at 0.
    EXPECT_EQ(w->groupCoherentSetSn.high, -1);
    EXPECT_EQ(w->groupCoherentSetSn.low, 0xFFFFFFFFu);

    REDAExclusiveArea *own = env_.area(40, "group");
    void *subscriber = create(0x09, nullptr, nullptr, 0, own);
    ASSERT_NE(subscriber, nullptr);
    // A subscriber keeps no area in its head; its record does.
    EXPECT_EQ(static_cast<PRESGroupHead *>(subscriber)->exclusiveArea, nullptr);
    PRESPsReaderGroupProperty r{};
    ASSERT_EQ(PRESPsService_getGroupProperty(&service_->parent, &r, subscriber, worker_), 1);
    EXPECT_EQ(r.subscriberAutoEnable, 1);
    EXPECT_EQ(r.presentation.groupPresentationWord, 1);
    const auto *s = static_cast<PRESPsReaderGroup *>(subscriber);
    EXPECT_NE(s->odbcConnectionGroup, nullptr);
    EXPECT_EQ(s->groupSampleIterators, nullptr); // instance scope
    // A publisher given the same area does show it in its head, so the null seen for the
    // subscriber comes from the kind of group and not from the area.
    void *other = create(0x08, nullptr, nullptr, 0, own);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(static_cast<PRESGroupHead *>(other)->exclusiveArea, own);
    destroyAll();
}

// Access scope 2 makes the per-worker iterators appear, where the default scope 0 in the test
// above leaves the pointer null.
TEST_F(PsGroups, GroupScopeSubscribersGetPerWorkerIterators) {
    ASSERT_TRUE(start());
    PRESPsReaderGroupProperty p{};
    p.presentation.presentation.accessScope = 2;
    p.subscriberAutoEnable = 1;
    void *group = create(0x09, &p);
    ASSERT_NE(group, nullptr);
    EXPECT_NE(static_cast<PRESPsReaderGroup *>(group)->groupSampleIterators, nullptr);
    ASSERT_EQ(destroyGroup(group), 1);
}

TEST_F(PsGroups, AFailedCreationLeavesNothingBehind) {
    // The publisher name pool holds two names a writer.
    serviceProperty_.resources.writerAllocation = {1, 1, 1, 1};
    ASSERT_TRUE(start());
    char name[] = "pub";
    char role[] = "role";
    PRESPsWriterGroupProperty p{};
    p.publisherName.name = name;
    p.publisherName.roleName = role;
    // Every name buffer taken: the second name cannot get one.
    REDAFastBufferPool *pool = service_->pools[PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME];
    ASSERT_NE(pool, nullptr);
    // Drained buffers are kept so that they can be returned afterwards. The loop ends only because
    // the pool is bounded, which the small writer allocation above takes care of.
    std::vector<void *> held;
    for (void *b = nullptr; (b = REDAFastBufferPool_getBufferWithSize(pool, -1)) != nullptr;) {
        held.push_back(b);
    }
    // back() and pop_back() need at least one element.
    ASSERT_FALSE(held.empty());
    // Exactly one buffer goes back, so the first name succeeds and the second fails. Creation then
    // has a half-copied property to undo, which an entirely empty pool would not show.
    REDAFastBufferPool_returnBuffer(pool, held.back());
    held.pop_back();
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(create(0x08, &p), nullptr);
    EXPECT_EQ(log.count("!get buffer for pres psWriterGroup"), 1) << log.all();
    // Neither the table nor the user count may keep a trace of the failed attempt.
    EXPECT_EQ(groupCount(true), 0);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service_, 2), 0);
    for (void *b : held) {
        REDAFastBufferPool_returnBuffer(pool, b);
    }
    cleanup();
    // The steps after the record (writer information list, ODBC group,
    // per-worker iterators) each undo the record too.
    PRESPsReaderGroupProperty scoped{};
    // With the default scope, creation would not reach the per-worker iterators and the third
    // countdown would have nothing to fail.
    scoped.presentation.presentation.accessScope = 3;
    // The countdown picks the step that fails. A 1 stops the record itself, a 2 stops the step
    // after it (writer information list for a publisher, ODBC group for a subscriber), and a 3
    // stops the per-worker iterators that follow the ODBC group. A new step in between shifts
    // these numbers.
    for (const auto &[kind, property, countdown, message] :
         {std::tuple<int, const void *, int, const char *>{0x08, nullptr, 2,
                                                           "failed to initialize writer info list"},
          {0x09, nullptr, 2, "!create ODBC connection group"},
          {0x09, &scoped, 3, "!create worker-specific object"},
          {0x08, nullptr, 1, "failed to assert pres psWriterGroup"}}) {
        SCOPED_TRACE(message);
        LogCapture steps(PRESLog_setBitmaps);
        PRESPsService_g_failCountdown = countdown;
        EXPECT_EQ(create(kind, property), nullptr);
        // Disarmed right after the call so that the checks below and the next round run without
        // injected failures. The check above does not leave the test when it fails, so this line
        // is still reached.
        PRESPsService_g_failCountdown = -1;
        EXPECT_EQ(steps.count(message), 1) << steps.all();
        EXPECT_EQ(groupCount((kind & 0xF) == 8), 0);
        EXPECT_EQ(PRESPsService_getUserGroupCount(service_, (kind & 0xF) == 8 ? 2 : 1), 0);
    }
    // And the table still takes a group.
    void *group = create(0x08, &p);
    // This property needs two name buffers again, so a buffer kept by the first failed creation
    // would show up here.
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(destroyGroup(group), 1);
}

TEST_F(PsGroups, DestroyRefusesWhileEndpointsRemain) {
    ASSERT_TRUE(start());
    void *group = create(0x08);
    ASSERT_NE(group, nullptr);
    // The count is written directly, so the refusal can be tested without building a real
    // endpoint.
    withArea<PRESPsServiceWriterGroupRW>(
        group, true, [](PRESPsServiceWriterGroupRW *rw) { rw->endpointCount = 1; });
    LogCapture log(PRESLog_setBitmaps);
    int reason = 0;
    EXPECT_EQ(destroyGroup(group, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_ENTITY_NOT_EMPTY);
    EXPECT_EQ(log.count("!no local endpoint in group"), 1) << log.all();
    // Still usable: its property, its listener, its enabling.
    PRESPsWriterGroupProperty p{};
    EXPECT_EQ(PRESPsService_getGroupProperty(&service_->parent, &p, group, worker_), 1);
    // A refused destruction must not leave the group marked as destroyed, so enabling still works
    // and the state becomes 1.
    EXPECT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, group, worker_), 1);
    EXPECT_EQ(state(group), 1);
    // The planted count has to be taken back, or the group could not be destroyed at all.
    withArea<PRESPsServiceWriterGroupRW>(
        group, true, [](PRESPsServiceWriterGroupRW *rw) { rw->endpointCount = 0; });
    EXPECT_EQ(destroyGroup(group, &reason), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(groupCount(true), 0);
}

// What each change re-announces is in the re-announcement tests.
TEST_F(PsGroups, SetPropertyKeepsWhatIsFixedOnceEnabled) {
    // Leaves room for the three bytes of group data set below.
    serviceProperty_.resources.publisherGroupDataMaxLength = 16;
    ASSERT_TRUE(start());
    void *group = create(0x08);
    ASSERT_NE(group, nullptr);
    PRESPsWriterGroupProperty p{};
    ASSERT_EQ(PRESPsService_getGroupProperty(&service_->parent, &p, group, worker_), 1);
    int reason = 0;
    // Writing back the property just read must succeed, as nothing in it has changed.
    EXPECT_EQ(PRESPsService_setGroupProperty(&service_->parent, &reason, group, &p, worker_), 1);
    unsigned char data[3] = {1, 2, 3};
    p.groupData = {3, 3, data};
    EXPECT_EQ(PRESPsService_setGroupProperty(&service_->parent, &reason, group, &p, worker_), 1);
    // Once enabled, what is fixed at creation may not change.
    ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, group, worker_), 1);
    // Changed only after enabling, so the refusal below tests the enabled state and not the value.
    p.presentation.presentation.orderedAccess = 1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_setGroupProperty(&service_->parent, &reason, group, &p, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    // Group data back to empty: the buffer goes back.
    p.presentation.presentation.orderedAccess = 0;
    // Group data may still change on an enabled group, unlike the presentation. The ordered access
    // is put back first, because otherwise the call would be refused for that policy and say
    // nothing about the data.
    p.groupData = {0, 0, nullptr};
    EXPECT_EQ(PRESPsService_setGroupProperty(&service_->parent, &reason, group, &p, worker_), 1);
    ASSERT_EQ(destroyGroup(group), 1);
}

TEST_F(PsGroups, ListenerEventsOnlyForEnabledGroupsWithAMask) {
    ASSERT_TRUE(start());
    void *group = create(0x09);
    ASSERT_NE(group, nullptr);
    RecordingGenerator events(service_);
    int listener = 0;
    int reason = 0;
    struct Case {
        bool enable;
        void *listener;
        int32_t mask;
        size_t events;
    };
    // The order of the rows matters: the first needs a group that is not yet enabled, and enabling
    // is not undone. Each of the next two drops one condition, and only the last has an enabled
    // group, a listener and a mask together.
    const Case cases[] = {{false, &listener, 0x4, 0},
                          {true, &listener, 0, 0},
                          {true, nullptr, 0x4, 0},
                          {true, &listener, 0x4004, 1}};
    for (const Case &c : cases) {
        if (c.enable) {
            // Runs again for rows three and four, so enabling an already enabled group has to
            // succeed.
            ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, group, worker_), 1);
        }
        // The recorder keeps its events across rows, so each row is judged by the difference.
        const size_t before = events.names.size();
        EXPECT_EQ(PRESPsService_setGroupListener(&service_->parent, &reason, group, c.listener,
                                                 c.mask, worker_),
                  1);
        EXPECT_EQ(events.names.size() - before, c.events);
        // The listener is stored in every row, whether or not an event was posted.
        EXPECT_EQ(PRESPsService_getGroupListener(&service_->parent, group, worker_), c.listener);
    }
    ASSERT_EQ(events.names.size(), 1u);
    EXPECT_EQ(events.names[0], "SET GROUP LISTENER");
    // The event carries the whole mask, not just one of its two bits.
    EXPECT_EQ(events.masks[0], 0x4004u);
    // From here the recorder turns events away, and the service must pass that on as a failed call
    // with a reason and one log message.
    events.refuse = true;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESPsService_setGroupListener(&service_->parent, &reason, group, &listener, 1, worker_),
        0);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
    EXPECT_EQ(log.count("!add event"), 1);
    ASSERT_EQ(destroyGroup(group), 1);
}

TEST_F(PsGroups, HasGroupAndTheWalk) {
    ASSERT_TRUE(start());
    EXPECT_EQ(PRESPsService_hasGroup(&service_->parent, worker_), 0);
    // A group of kind 0xC8 does not count as a user group, yet hasGroup must report it.
    void *builtin = create(0xC8);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(PRESPsService_hasGroup(&service_->parent, worker_), 1);
    void *user = create(0x08);
    ASSERT_NE(user, nullptr);
    int reason = -1;
    REDACursor *it = PRESPsService_getIterator(service_, &reason, 2, worker_);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    // Set to a value the service would not leave behind, so the check below proves that the call
    // wrote the reason.
    reason = -1;
    // There is a publisher of kind 0xC8 and one of 0x08 but none of 0x48. Running off the end
    // gives null with an OK reason, so null alone does not mean an error.
    EXPECT_EQ(PRESPsService_getNextGroup(service_, &reason, it, 0x48), nullptr);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    // The failed search used up the table, so without this the next call would not find the user
    // group.
    REDACursor_gotoTopFnc(it);
    EXPECT_EQ(PRESPsService_getNextGroup(service_, &reason, it, 0x08), user);
    EXPECT_EQ(PRESPsService_getNextGroup(service_, &reason, it, 0x08), nullptr);
    PRESPsService_returnIterator(it);
    // Types 1 and 2 are the valid ones here; type 3 yields no iterator.
    EXPECT_EQ(PRESPsService_getIterator(service_, &reason, 3, worker_), nullptr);
    EXPECT_EQ(PRESPsService_getUserGroupCount(service_, 2), 1);
    // An unknown type counts as zero instead of failing.
    EXPECT_EQ(PRESPsService_getUserGroupCount(service_, 7), 0);
    // Both tables under one lock.
    int risk = -1;
    EXPECT_EQ(PRESPsService_lockAllGroups(service_, &risk, worker_), 1);
    EXPECT_EQ(risk, 0);
    // The worker that holds both tables must still be able to create a group, so its own lock may
    // not block it.
    void *inside = create(0x09);
    EXPECT_NE(inside, nullptr);
    // Unlocked before destroyAll, which opens cursors of its own.
    EXPECT_EQ(PRESPsService_unlockAllGroups(service_, &risk, worker_), 1);
    destroyAll();
    EXPECT_EQ(PRESPsService_hasGroup(&service_->parent, worker_), 0);
}

TEST_F(PsGroups, UserAreaFollowsAtTheExtensionAlignment) {
    for (const int32_t size : {0, 1, 24}) {
        for (const int32_t alignment : {1, 8, 16}) {
            SCOPED_TRACE(std::to_string(size) + "/" + std::to_string(alignment));
            resetServiceProperty();
            // Both values feed the layout of the record, so each of the nine combinations needs a
            // new service.
            serviceProperty_.resources.writerGroupExtension = {size, alignment};
            ASSERT_TRUE(start());
            void *group = create(0x08);
            ASSERT_NE(group, nullptr);
            void *area = static_cast<PRESGroupHead *>(group)->entity.userObject;
            if (size == 0) {
                EXPECT_EQ(area, nullptr);
            } else {
                ASSERT_NE(area, nullptr);
                // The address itself is checked, not just the offset in the record, so the
                // record's own placement counts as well.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % alignment, 0u);
                // The area begins at or after the end of the fixed area and
                // within one alignment step of it.
                char *rw =
                    static_cast<char *>(group) - offsetof(PRESPsServiceWriterGroupRW, groupObject);
                // The offset is measured from the start of the read-write area, found by stepping
                // back from the group object. If the fixed part were 100 bytes long and the
                // alignment 16, the area would begin at 112, which lies between 100 and 115.
                const auto offset = static_cast<size_t>(static_cast<char *>(area) - rw);
                EXPECT_GE(offset, sizeof(PRESPsServiceWriterGroupRW));
                EXPECT_LT(offset, sizeof(PRESPsServiceWriterGroupRW) + alignment);
                // Every byte of the area is written before the group is destroyed, so an area
                // overlapping the fixed part would damage the record that destruction works on.
                std::memset(area, 0xA5, size);
            }
            ASSERT_EQ(destroyGroup(group), 1);
            destroyService(service_);
        }
    }
}

TEST_F(PsGroups, UserAreaRuleByObjectId) {
    struct Case {
        uint32_t objectId;
        bool area;
    };
    // The top bits of the kind byte do not settle the answer: 0xC8 and 0xC9 have no area while
    // 0xC3, 0xC4, 0xCB and 0xCE do, and 0x82 has none while 0x83 does. A new kind therefore needs
    // a row of its own.
    const Case cases[] = {{0x00000108, true},  {0x000001C8, false}, {0x00000188, true},
                          {0x00010082, false}, {0x00010083, true},  {0xFF010187, false},
                          {0x000201C3, true},  {0xFF0202C4, true},  {0x000001CB, true},
                          {0x000001CE, true},  {0x000001C9, false}, {0x000001CF, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(pavo::pres::hasUserArea(c.objectId), c.area) << std::hex << c.objectId;
    }
}

// The digests of the 48-byte blocks that incarnation_digest.py
// writes for the three groups below (hashlib.md5).
struct DigestVector {
    // The id the service is expected to give the new group. It takes part in the digest, so it is
    // compared before the digest is.
    uint32_t objectId;
    MOXNtpTime time;
    const char *digest;
};

using pavo::test::hex;

TEST_F(PsGroups, IncarnationDigestIsTheMd5OfGuidAndClocks) {
    ASSERT_TRUE(start());
    // The rows depend on their order, since each one expects the id given to the next group
    // created on this service.
    const DigestVector vectors[] = {
#include "incarnationDigest.inc"
    };
    std::vector<void *> groups;
    for (const DigestVector &v : vectors) {
        // The clock must be set before the group is created, because the digest is formed from the
        // time at creation.
        ASSERT_TRUE(clock_.set(v.time));
        void *group = create(0x08);
        ASSERT_NE(group, nullptr);
        // Groups are kept until all rows have been checked, so no destruction falls between two
        // creations.
        groups.push_back(group);
        const MIGRtpsGuid &guid = static_cast<PRESGroupHead *>(group)->entity.guid;
        // A wrong id is reported here by itself; otherwise it would appear only as a digest that
        // does not match.
        EXPECT_EQ(guid.objectId, v.objectId);
        EXPECT_EQ(hex(static_cast<PRESPsWriterGroup *>(group)->incarnationDigest), v.digest);
    }
    for (void *g : groups) {
        ASSERT_EQ(destroyGroup(g), 1);
    }
}

} // namespace
