// Property changes of local readers through the service's operation: the
// refused consistency kind, a disabled reader's record-only change, the
// queue and collator setters, the reader services chosen by reliability and
// kind mask, and the announcement with its property change epoch.
#include <gtest/gtest.h>

#include <string>

#include "commend/commend_service.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psReader.h"
#include "psReaderEnableFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The three reader services' setReaderProperty calls while it lives; each
// call goes on to the real service.
struct ReaderPropertyCalls {
    // Borrowed pointer. The destructor writes through it, so the service and its three reader
    // services have to outlive this object; the tests keep it as a local, which ends before the
    // fixture tears down.
    PRESPsService *me;
    // Indexed reliable, best effort, anonymous. The constructor, the destructor and the Index
    // argument of set all rely on this one order.
    COMMENDReaderServiceSetReaderPropertyFunction saved[3] = {};
    // Gains one letter per call in the order the calls arrive, so "rb" means the reliable service
    // was called before the best-effort one.
    std::string order;
    // The hooks are plain function pointers with no argument for user data, so they find the
    // recorder here. That allows one live recorder at a time: a second would take over the
    // pointer, and its end would clear it for both.
    static inline ReaderPropertyCalls *current = nullptr;

    explicit ReaderPropertyCalls(PRESPsService *service) : me(service) {
        current = this;
        COMMENDReaderService *s[3] = {me->reliableReaderService, me->bestEffortReaderService,
                                      me->anonymousReaderService};
        // Three instantiations rather than one shared hook, because a hook has to know which
        // service it stands in for, both to write its letter and to pick the saved function to
        // forward to.
        COMMENDReaderServiceSetReaderPropertyFunction hooks[3] = {&set<'r', 0>, &set<'b', 1>,
                                                                  &set<'a', 2>};
        for (int i = 0; i < 3; ++i) {
            saved[i] = s[i]->setReaderProperty;
            s[i]->setReaderProperty = hooks[i];
        }
    }
    // Puts the real functions back before clearing current; a hook left in a service would go
    // through a null pointer on its next call.
    ~ReaderPropertyCalls() {
        me->reliableReaderService->setReaderProperty = saved[0];
        me->bestEffortReaderService->setReaderProperty = saved[1];
        me->anonymousReaderService->setReaderProperty = saved[2];
        current = nullptr;
    }
    template <char Name, int Index>
    static int set(COMMENDReaderService *service, uint32_t oid, const void *property,
                   REDAWorker *worker) {
        // The letter is written before the call is forwarded, so a call that the real service
        // refuses is recorded too.
        current->order += Name;
        return current->saved[Index](service, oid, property, worker);
    }
};

// Stands in as the service's endpoint listener and records what it is told. The service gets the
// address of parent; the callbacks have no captures, so they come back to the object through
// current, and one instance may live at a time.
struct ChangedListener {
    PRESLocalEndpointConfigListener parent{};
    int changed = 0;
    // Holds -1 until the first change is announced, a value that the epochs expected by the tests
    // do not take.
    int64_t epoch = -1;
    // The filter expression the last enabling announcement carried.
    std::string enabledFilter = "<not enabled>";
    static inline ChangedListener *current = nullptr;
    ChangedListener() {
        current = this;
        parent.onAfterLocalEndpointEnabled =
            [](PRESLocalEndpointConfigListener *, const MIGRtpsGuid *,
               const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
                // The two events carry different property types: an enabling event is read as a
                // reader property here, a change event as a subscription parameter below. Swapping
                // the casts would read the wrong layout.
                const PRESContentFilterProperty &f =
                    static_cast<const PRESPsAnonReaderProperty *>(event->property)
                        ->parent.parent.contentFilter;
                // A null expression is stored as an empty string, which keeps "announced without a
                // filter" apart from the initial "<not enabled>".
                current->enabledFilter = f.filterExpression != nullptr ? f.filterExpression : "";
                return 1;
            };
        parent.onAfterLocalEndpointPropertyChanged =
            [](PRESLocalEndpointConfigListener *, const MIGRtpsGuid *,
               const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
                ++current->changed;
                current->epoch = static_cast<const PRESPsSubscriptionParameter *>(event->property)
                                     ->_propertyChangeEpoch;
                return 1;
            };
    }
    ~ChangedListener() { current = nullptr; }
};

class ReaderChange : public pstest::ReaderEnableFixture {
  protected:
    // Hands the property to the service in the call the tests are about. With notify at 0 the
    // change is still applied, but no announcement is made and the epoch stays; reason is filled
    // for the refusals that the tests check.
    int change(PRESLocalEndpoint *r, ReaderProperty &p, int *reason, int notify = 1) {
        return PRESPsService_setLocalEndpointProperty(&service_->parent, reason, r, &p.p, notify,
                                                      worker_);
    }
    // Replaces the fixture's discovery listener as the service's single listener, so in tests that
    // call this the announcements reach changed_ and not discovery_. Called before the enable, it
    // sees the enabling announcement as well.
    void listen() { service_->localEndpointConfigListener = &changed_.parent; }
    ChangedListener changed_;
};

TEST_F(ReaderChange, TheConsistencyKindIsRefusedEnabledOrNot) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *disabled = reader(sub, 0x107);
    PRESLocalEndpoint *enabled = reader(sub, 0x207);
    ASSERT_EQ(enable(enabled), 1);
    // Being disabled does not help here, unlike with the history depth, which a disabled reader
    // may still change; so both states have to give the same refusal.
    for (PRESLocalEndpoint *r : {disabled, enabled}) {
        SCOPED_TRACE(r->head.entity.state);
        ReaderProperty p;
        p->reliability.instanceStateConsistencyKind = 1;
        // A second changed field in the same property. The record must not show the 4 seconds
        // afterwards, which proves that the refusal comes before anything is copied, not halfway
        // through.
        p->deadlinePeriod = MOXNtpTime{4, 0};
        LogCapture log(PRESLog_setBitmaps);
        int reason = PRES_RETURN_OK;
        EXPECT_EQ(change(r, p, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
        EXPECT_TRUE(log.contains("before enabling the entity")) << log.all("\n");
        EXPECT_NE(area(r)->deadlinePeriod.sec, 4);
    }
}

// An enabled reader keeps its name: the refused change leaves no name
// buffer behind in a record that had none.
TEST_F(ReaderChange, ARefusedRenameLeavesTheRecordAsItWas) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    // The check at the end means something only if the record starts without a name, so that is
    // asserted first.
    ASSERT_EQ(area(r)->subscriptionName.name, nullptr);
    static char name[] = "renamed";
    ReaderProperty p;
    p->subscriptionName.name = name;
    // Travels with the refused name to show that the whole property is dropped, not just the field
    // that caused the refusal.
    p->deadlinePeriod = MOXNtpTime{4, 0};
    LogCapture log(PRESLog_setBitmaps);
    int reason = PRES_RETURN_OK;
    EXPECT_EQ(change(r, p, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IMMUTABLE_POLICY);
    EXPECT_EQ(area(r)->subscriptionName.name, nullptr);
    EXPECT_NE(area(r)->deadlinePeriod.sec, 4);
}

TEST_F(ReaderChange, ADisabledReaderChangesOnlyItsRecord) {
    start();
    listen();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    // Set up before the change, so that any call into a reader service while the reader is still
    // disabled would leave a letter in order.
    ReaderPropertyCalls calls(service_);
    ReaderProperty p;
    p->history.depth = 7; // fixed once enabled, free before
    p->minimumSeparation = MOXNtpTime{1, 0};
    const int64_t epoch = area(r)->propertyChangeEpoch;
    int reason = PRES_RETURN_OK;
    ASSERT_EQ(change(r, p, &reason), 1);
    EXPECT_EQ(area(r)->history.depth, 7);
    EXPECT_EQ(area(r)->minimumSeparation.sec, 1);
    // The queue comes with the enable. A change made before it has nowhere to go but the record,
    // from which the later enable builds the reader.
    EXPECT_EQ(area(r)->queue, nullptr);
    EXPECT_EQ(calls.order, "");
    // The change was made with notify at its default of 1, so the silence comes from the reader
    // being disabled and not from the caller's wish.
    EXPECT_EQ(changed_.changed, 0);
    EXPECT_EQ(area(r)->propertyChangeEpoch, epoch);
}

TEST_F(ReaderChange, QueuesTakeTheNewDelaysAndTheEpochMovesOnlyWhenTold) {
    start();
    listen();
    void *sub = subscriber();
    // One reader of each queue type: 0x107 ends in 0x07 in its low six bits and is keyed, with a
    // collator; 0x204 ends in 0x04 and has the unkeyed queue.
    for (const uint32_t oid : {0x107u, 0x204u}) {
        SCOPED_TRACE(oid);
        PRESLocalEndpoint *r = reader(sub, oid);
        ASSERT_EQ(enable(r), 1);
        ReaderProperty p;
        p->minimumSeparation = MOXNtpTime{2, 0};
        p->readerDataLifecycle[1] = MOXNtpTime{3, 0}; // disposed samples
        const int64_t epoch = area(r)->propertyChangeEpoch;
        int reason = PRES_RETURN_OK;
        // Notify is 0: the queue below takes the new delays at once, while the epoch in the record
        // stays where it was.
        ASSERT_EQ(change(r, p, &reason, 0), 1);
        EXPECT_EQ(area(r)->propertyChangeEpoch, epoch);
        // The low six bits of the object id give the kind, 0x107 & 0x3F being 0x07. The choice
        // matters because the two helpers view the same queue pointer as different types.
        if ((oid & 0x3F) == 0x07) {
            EXPECT_EQ(collator(r)->property.minimumSeparation.sec, 2);
            EXPECT_EQ(collator(r)->property.readerDataLifecycle.autopurgeDisposedSamplesDelay.sec,
                      3);
        } else {
            EXPECT_EQ(unkeyed(r)->property.minimumSeparation.sec, 2);
            EXPECT_EQ(unkeyed(r)->property.readerDataLifecycle.autopurgeDisposedSamplesDelay.sec,
                      3);
        }
        // The listener lives through both rounds of the loop, so the count is compared with its
        // value just before the call and not with a fixed number.
        const int told = changed_.changed;
        // The same property again, now with notify at 1. Nothing in it differs from what the
        // reader already has, yet the epoch moves by one and the listener hears of it: the
        // announcement follows the flag, not a comparison of values.
        ASSERT_EQ(change(r, p, &reason, 1), 1);
        EXPECT_EQ(area(r)->propertyChangeEpoch, epoch + 1);
        EXPECT_EQ(changed_.changed, told + 1);
        // The announcement has to carry the epoch after the step, the same number that the record
        // now holds.
        EXPECT_EQ(changed_.epoch, epoch + 1);
    }
}

// The conditions follow the state the queue reports after the change: a
// trigger left from an earlier state (samples not read) goes once the
// empty queue has taken the shorter delays.
TEST_F(ReaderChange, TheReadConditionsFollowTheQueueAfterTheChange) {
    start();
    void *sub = subscriber();
    constexpr uint32_t kAll = 0xFFFFFFFFu;
    for (const uint32_t oid : {0x107u, 0x204u}) {
        SCOPED_TRACE(oid);
        PRESLocalEndpoint *r = reader(sub, oid);
        ASSERT_EQ(enable(r), 1);
        auto *handle = reinterpret_cast<PRESPsReader *>(r);
        PRESCondition *c = PRESPsReader_createReadCondition(handle, PRES_SAMPLE_STATE_NOT_READ,
                                                            kAll, kAll, kAll, worker_);
        ASSERT_NE(c, nullptr);
        // No sample ever arrives in this test, so the "not read" state is written into the record
        // by hand and the triggers are refreshed from it. This builds the stale trigger that the
        // change has to clear.
        area(r)->readConditionState.current =
            PRESReadCondition_convertMasksToBitsI(PRES_SAMPLE_STATE_NOT_READ, kAll, kAll, kAll);
        ASSERT_EQ(PRESReadCondition_updateTriggers(area(r), worker_), 1);
        // Without this check the final 0 could pass for a condition that had never been triggered.
        ASSERT_EQ(PRESCondition_get_trigger_value(c), 1);
        ReaderProperty p;
        p->readerDataLifecycle[1] = MOXNtpTime{0, 0};
        int reason = PRES_RETURN_OK;
        ASSERT_EQ(change(r, p, &reason), 1);
        // The queue is empty, so the state it reports has no bits set; the change replaces the
        // mask written by hand, and the condition's trigger falls with it.
        EXPECT_EQ(area(r)->readConditionState.current, 0u);
        EXPECT_EQ(PRESCondition_get_trigger_value(c), 0);
        // The read condition belongs to the reader and is removed here, before the next round and
        // before the fixture takes the readers down.
        EXPECT_EQ(PRESPsReader_destroyAllConditions(handle, &reason, worker_), 1);
    }
}

TEST_F(ReaderChange, LocalOnlyKindsUpdateTheirQueueAndAnnounceNothing) {
    start();
    listen();
    void *sub = subscriber();
    // Low six bits 0x3D: a keyed kind, so its queue is read through collator, but one that is
    // registered in no reader service and is not announced.
    PRESLocalEndpoint *r = reader(sub, 0x13D);
    ASSERT_EQ(enable(r), 1);
    ReaderPropertyCalls calls(service_);
    ReaderProperty p;
    p->minimumSeparation = MOXNtpTime{5, 0};
    int reason = PRES_RETURN_OK;
    ASSERT_EQ(change(r, p, &reason), 1);
    EXPECT_EQ(collator(r)->property.minimumSeparation.sec, 5);
    // Both the services and the listener stay silent although notify is 1, while the queue above
    // has taken the 5 seconds.
    EXPECT_EQ(calls.order, "");
    EXPECT_EQ(changed_.changed, 0);
}

TEST_F(ReaderChange, TheReaderServicesFollowReliabilityAndKindMask) {
    start();
    void *sub = subscriber();
    // Each row gives the reader's property and the letters expected from the recorder, in call
    // order. Reliability 1 is best effort and 2 reliable. The kind mask decides first: 2 sends
    // even a reliable reader to the anonymous service and 0 to none; with 1, reliability decides,
    // and delegation of a transient reader adds the best-effort service after the reliable one.
    const struct {
        const char *name;
        int32_t reliability;
        int32_t durability;
        const char *delegate;
        uint16_t kindMask;
        const char *services;
    } rows[] = {
        {"best effort", 1, 0, nullptr, 1, "b"},
        {"reliable", 2, 0, nullptr, 1, "r"},
        {"reliable transient, delegated", 2, 2, "true", 1, "rb"},
        {"reliable anonymous", 2, 0, nullptr, 2, "a"},
        {"reliable, in no service", 2, 0, nullptr, 0, ""},
    };
    // Steps of 0x100 leave the low byte at 0x07, so each row gets a fresh id of the same keyed
    // kind.
    uint32_t oid = 0x107;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ReaderProperty p;
        p->reliability.kind = row.reliability;
        p->durability.kind = row.durability;
        p->kindMask = row.kindMask;
        if (row.delegate != nullptr) {
            p.set("dds.data_reader.reliability.delegate_reliability", row.delegate);
        }
        PRESLocalEndpoint *r = reader(sub, oid, &p);
        oid += 0x100;
        ASSERT_EQ(enable(r), 1);
        // Made after the enable, so that order holds the calls of the change alone; it ends with
        // the round, which frees current for the next row.
        ReaderPropertyCalls calls(service_);
        int reason = PRES_RETURN_OK;
        // The property is the one the reader was created with. The services are still called, so
        // the expected letters do not depend on a value having changed.
        ASSERT_EQ(change(r, p, &reason), 1);
        EXPECT_EQ(calls.order, row.services);
    }
}

} // namespace

namespace {

using pstest::FilterProperty;

class FilterChange : public ReaderChange {
  protected:
    // Passes a filter policy together with its property to the service, the way a change of a
    // content filtered topic reaches a reader. The result is 1 on success, and also when the
    // reader is left alone because it is being destroyed.
    int notify(PRESLocalEndpoint *r, const PRESContentFilteredTopicPolicy &policy,
               const FilterProperty &property) {
        return PRESPsService_notifyOfContentFilterPolicyChange(&service_->parent, r, 0, &policy,
                                                               &property.property, worker_);
    }
};

TEST_F(FilterChange, ADisabledReaderStoresTheFilterAndAnEnabledOneIsAnnounced) {
    start();
    listen();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    PRESContentFilteredTopicPolicy policy{};
    policy.doFilter = 1;
    policy.context = 42;
    FilterProperty property;
    const int64_t epoch = area(r)->propertyChangeEpoch;
    ASSERT_EQ(notify(r, policy, property), 1);
    // Taken before the enable and read again after it, so the test also relies on the record
    // staying in place while the reader is enabled.
    PRESPsServiceReaderRW *rw = area(r);
    ASSERT_NE(rw->contentFilterPolicy, nullptr);
    EXPECT_EQ(rw->contentFilterPolicy->context, 42);
    ASSERT_NE(rw->queueFilterPolicy, nullptr);
    // The policy is kept in two forms, the one given and the one the queue evaluates. The context,
    // 42, appears as classWord in the second, and both are made even though no queue exists yet.
    EXPECT_EQ(rw->queueFilterPolicy->classWord, 42);
    EXPECT_STREQ(rw->contentFilter.filterExpression, "x > 1");
    EXPECT_EQ(rw->propertyChangeEpoch, epoch);
    EXPECT_EQ(changed_.changed, 0);

    // The stored filter goes out with the reader's first announcement.
    ASSERT_EQ(enable(r), 1);
    EXPECT_EQ(changed_.enabledFilter, "x > 1");
    // Read again after the enable, because the enabling announcement moves the epoch itself; the
    // number taken at the start would be out of date.
    const int64_t enabledEpoch = rw->propertyChangeEpoch;
    policy.context = 43;
    ASSERT_EQ(notify(r, policy, property), 1);
    // The queue points at the record's own policy object and not at a copy, so what the record
    // holds and what the queue filters by cannot drift apart.
    EXPECT_EQ(collator(r)->contentFilterPolicy, rw->queueFilterPolicy);
    EXPECT_EQ(rw->queueFilterPolicy->classWord, 43);
    EXPECT_EQ(rw->propertyChangeEpoch, enabledEpoch + 1);
    // The epoch is already one higher at this point, but the listener is told later, from an
    // event. Running that event with fire() delivers the one announcement, with the new epoch.
    EXPECT_EQ(changed_.changed, 0) << "told before the change's event ran";
    ASSERT_TRUE(fire());
    EXPECT_EQ(changed_.changed, 1);
    EXPECT_EQ(changed_.epoch, enabledEpoch + 1);
}

// The filter the tests' policies compile to: a sample (one word) passes
// when it equals the policy's context.
int passesContext(int32_t context, void *, void *, const void *sample, const void *) {
    // The sample pointer has to lead to an int32_t, as it does in queuePasses; the filter data and
    // compiled data are not used.
    return *static_cast<const int32_t *>(sample) == context ? 1 : 0;
}

// Whether the reader's queue lets the sample through its filter.
bool queuePasses(PRESCstReaderCollator *queue, int32_t sample) {
    const PRESReaderContentFilterPolicy *f = queue->contentFilterPolicy;
    // Calls the filter the way the queue's policy describes it. A missing, disabled or incomplete
    // filter gives false, not "passes", so a false result alone does not prove that a filter is at
    // work; the tests pair it with a sample that must pass.
    return f != nullptr && f->enabled != 0 && f->evaluate != nullptr &&
           f->evaluate(f->classWord, f->filterData, f->compiledData, &sample, nullptr) != 0;
}

TEST_F(FilterChange, AReaderBeingDestroyedIsLeftAlone) {
    start();
    listen();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    PRESContentFilteredTopicPolicy policy{};
    policy.doFilter = 1;
    FilterProperty property;
    const int64_t epoch = area(r)->propertyChangeEpoch;
    // The real state is kept so that it can be put back after each forced value; the fixture still
    // has to take down a reader in its true state.
    const int32_t state = r->head.entity.state;
    for (int32_t destroying : {2, 3}) {
        SCOPED_TRACE(destroying);
        // The two states of destruction are written in directly, so the check is on the state
        // alone and no real destruction has to be held halfway.
        r->head.entity.state = destroying;
        // Leaving the reader alone counts as success, so the proof lies in the record below: no
        // policy, no filter property, the old epoch.
        EXPECT_EQ(notify(r, policy, property), 1);
        r->head.entity.state = state;
        EXPECT_EQ(area(r)->contentFilterPolicy, nullptr);
        EXPECT_EQ(area(r)->contentFilter.length, 0u);
        EXPECT_EQ(area(r)->propertyChangeEpoch, epoch);
        EXPECT_EQ(changed_.changed, 0);
    }
}

TEST_F(FilterChange, AnOversizedPropertyChangesNothing) {
    start();
    listen();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    PRESContentFilteredTopicPolicy policy{};
    policy.context = 1;
    policy.doFilter = 1;
    policy.evaluate = &passesContext;
    FilterProperty property;
    // A first, accepted filter for context 1. The refusal below needs something to preserve, and
    // the two checks after this show that it really works: 1 passes and 2 does not.
    ASSERT_EQ(notify(r, policy, property), 1);
    PRESPsServiceReaderRW *rw = area(r);
    EXPECT_TRUE(queuePasses(collator(r), 1));
    EXPECT_FALSE(queuePasses(collator(r), 2));
    const int told = changed_.changed;
    // Longer than any buffer of the reader filter-property pool.
    FilterProperty oversized(rw->contentFilter.maximum + 1);
    // The refused call brings a new policy as well as the oversized property. If the policy were
    // stored before the property's length was checked, context 2 would stay behind with the old
    // expression.
    policy.context = 2;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(notify(r, policy, oversized), 0);
    EXPECT_TRUE(log.contains("Inconsistent contentfilter_property_max_length")) << log.all("\n");
    EXPECT_EQ(rw->contentFilterPolicy->context, 1);
    EXPECT_EQ(rw->queueFilterPolicy->classWord, 1);
    // The queue filters as writers were told.
    EXPECT_TRUE(queuePasses(collator(r), 1));
    // With the refused policy in place the two answers would be swapped, 2 passing and 1 not, so
    // the pair tells the old filter from the new one.
    EXPECT_FALSE(queuePasses(collator(r), 2));
    EXPECT_EQ(changed_.changed, told);
}

TEST_F(FilterChange, ATopicDataChangeReannouncesTheReaderWithItsTopicsNames) {
    start();
    void *sub = subscriber();
    PRESLocalEndpoint *r = reader(sub, 0x107);
    ASSERT_EQ(enable(r), 1);
    // Static because the callback below is converted to a plain function pointer and cannot
    // capture; cleared first, since statics keep their content if the test runs more than once in
    // a process.
    static std::string names;
    static std::vector<unsigned char> told;
    names.clear();
    told.clear();
    PRESLocalEndpointConfigListener listener{};
    listener.onAfterLocalEndpointPropertyChanged =
        [](PRESLocalEndpointConfigListener *, const MIGRtpsGuid *,
           const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
            const auto *s = static_cast<const PRESPsSubscriptionParameter *>(event->property);
            // Each announcement appends one "topic/type;" entry, so the exact comparison with
            // "Square/T;" also proves that there was one announcement and not two.
            names += std::string(s->topic) + "/" + s->typeName + ";";
            const PRESSequenceOctet &d = s->topicDataQosPolicy;
            told.assign(d.buffer, d.buffer + d.length);
            return 1;
        };
    service_->localEndpointConfigListener = &listener;
    unsigned char bytes[] = {9};
    const PRESSequenceOctet data{1, 1, bytes};
    EXPECT_EQ(
        PRESPsService_notifyOfTopicDataChange(&service_->parent, &topic_->selfWR, &data, worker_),
        1);
    EXPECT_EQ(names, "Square/T;");
    EXPECT_EQ(told, std::vector<unsigned char>{9});
    // The listener is a local of this test. The fixture's own is put back so that teardown does
    // not call into an object that has gone.
    service_->localEndpointConfigListener = &discovery_.parent;
}

} // namespace

namespace {

class FilteredTypeWriters : public pstest::ReaderEnableFixture {};

TEST_F(FilteredTypeWriters, OnlyTheUnregisteredClassLosesItsRecordsAndEachWriterIsDetached) {
    start();
    static std::vector<std::pair<void *, void *>> detached;
    detached.clear();
    int classA = 0;
    int classB = 0;
    // The addresses of two local ints serve as manager pointers. They give the references distinct
    // identities to compare; nothing here uses them as real managers.
    const REDAWeakReference nameA{reinterpret_cast<REDAWeakReferenceManager *>(&classA), 1, 0};
    const REDAWeakReference nameB{reinterpret_cast<REDAWeakReferenceManager *>(&classB), 2, 0};
    int writerData[3] = {};
    const char *table = "pres filtered type writer";
    {
        pavo::pres::participant::TableCursor c(service_->cursors.filteredTypeWriter[0], table,
                                               worker_);
        ASSERT_TRUE(c);
        // The class to be removed comes first and last with the other between them, so a removal
        // that stopped at the first match or ran through all the records would show.
        const REDAWeakReference names[3] = {nameA, nameB, nameA};
        for (uint32_t i = 0; i < 3; ++i) {
            const PRESPsServiceFilteredTypeWriterKey key{{0x108u, 0x102u + 0x100u * i}, names[i]};
            PRESPsServiceFilteredTypeWriterRO ro{};
            ro.filter.filterObject = &classA;
            // Notes the pair it is called with. The address of writerData[i] tells which writer's
            // record was detached.
            ro.filter.writerDetach = [](void *filterObject, void *data) {
                detached.emplace_back(filterObject, data);
            };
            ro.writerFilterData = &writerData[i];
            ASSERT_EQ(REDACursor_assertRecord(c.get(), nullptr, nullptr, nullptr, &key, &ro), 1);
        }
    }
    // Called after the block above has closed its cursor, so the filling of the table is finished
    // before the service goes through it.
    EXPECT_EQ(PRESPsService_finalizeFilteredTypeWriter(&service_->parent, &nameA, worker_), 1);
    EXPECT_EQ(detached, (std::vector<std::pair<void *, void *>>{{&classA, &writerData[0]},
                                                                {&classA, &writerData[2]}}));
    pavo::pres::participant::TableCursor c(service_->cursors.filteredTypeWriter[0], table, worker_);
    ASSERT_TRUE(c);
    // Three records went in and the two of nameA are gone; the one left is nameB's, whose detach
    // function was not called either.
    EXPECT_EQ(REDACursor_getTableRecordCountFnc(c.get()), 1);
}

} // namespace
