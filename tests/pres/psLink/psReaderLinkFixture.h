// Local readers of "Square" in an enabled subscriber, each with a real
// collator (or unkeyed queue), remote writers on the remote participant,
// and communication reader services that record every remote writer they
// are given and removed.
#ifndef tests_pres_psLink_psReaderLinkFixture_h
#define tests_pres_psLink_psReaderLinkFixture_h
#include <gtest/gtest.h>

#include "../psReaderQueue/psReaderQueueProperty.h"
#include "pres/pres_psTopicQuery.h"
#include <cstring>

#include "commend/commend_beReaderService.h"
#include "commend/commend_readerStatistics.h"
#include "commend/commend_srReaderService.h"
#include "osapi/osapi_context.h"
#include "pres/entityKind.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include <array>
#include <set>
#include <string>

#include "commend/listenerReference.hpp"
#include "psLinkFixture.h"

namespace linktest {

// A reader service that keeps each assertRemoteWriter and removeRemoteWriter.
struct RecordingReaderService {
    // One entry per assertWriter call. Only service 'r' fills reliable and only 'b' fills
    // beLocatorCount; the other services leave them zeroed, so a test has to look at service
    // before it reads either.
    struct Assert {
        char service;
        uint32_t readerOid;
        MIGRtpsGuid writer;
        bool hasMatchReference;
        COMMENDSrReaderServiceRemoteWriterProperty reliable;
        int32_t beLocatorCount;
        std::string activity; // the thread's activity context at the call
        // The area the cookie names after the match's reference (NULL: none).
        REDAExclusiveArea *cookieArea;
    };
    // Has to stay the first member: the service code passes back a pointer to parent, and the
    // callbacks cast that pointer to the whole recorder.
    COMMENDReaderService parent{};
    char name;
    // Both lists belong to the fixture and are shared by its three recorders, so an index gives
    // the order of calls across services and not only within one.
    std::vector<Assert> *asserts;
    std::vector<char> *removes;
    // The entries the service holds: {service, reader object id, session GUID}.
    std::set<std::array<uint32_t, 6>> held;
    // Returned by assertWriter and statistics. Zero makes the recorder refuse: the call is still
    // listed in asserts, but nothing enters held. removeWriter ignores it and returns 1.
    int result = 1;
    // What getMatchedPublicationStatistics reports as the last sequence
    // number received, and the writers it was asked about.
    REDASequenceNumber lastSn{0, 0};
    std::vector<MIGRtpsGuid> statisticsAsked;

    RecordingReaderService(char n, std::vector<Assert> *a, std::vector<char> *r)
        : name(n), asserts(a), removes(r) {
        parent.assertRemoteWriter = assertWriter;
        parent.removeRemoteWriter = removeWriter;
        parent.getMatchedPublicationStatistics = statistics;
    }
    // Fills in only the last sequence number of the caller's statistics and leaves the other words
    // as they came. The constant is an index into words, so the number is copied over the words
    // starting there.
    static int statistics(COMMENDReaderService *service, void *statistics,
                          const MIGRtpsGuid *writer, const REDAWeakReference *, int, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingReaderService *>(service);
        me->statisticsAsked.push_back(*writer);
        auto *s = static_cast<COMMENDMatchedPublicationStatistics *>(statistics);
        std::memcpy(&s->words[COMMEND_MATCHED_PUBLICATION_STAT_LAST_SN], &me->lastSn,
                    sizeof(me->lastSn));
        return me->result;
    }
    // Both settings1 and locators are untyped here. The first is the cookie that carries the match
    // reference and its area; what the second points to depends on the service the recorder stands
    // for.
    static int assertWriter(COMMENDReaderService *service, uint32_t readerOid,
                            const MIGRtpsGuid *guid, const void *settings1, const void *,
                            const void *locators, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingReaderService *>(service);
        // The initialiser goes by position, so it must follow the member order of Assert; a member
        // added in the middle shifts the values behind it.
        Assert a{me->name, readerOid, *guid, settings1 != nullptr, {}, 0, {}, nullptr};
        a.cookieArea = pavo::commend::listenerArea(settings1);
        // Read during the call because the link takes its activity off the stack again before it
        // returns; a test looking afterwards would find nothing of it.
        char activity[512] = {};
        MOXOsapiActivityContext_getString(activity, sizeof activity);
        a.activity = activity;
        // The letter selects the cast: 'r' receives a remote writer property, 'b' a plain locator
        // list. For 'a' the argument is not read at all.
        if (me->name == 'r') {
            a.reliable = *static_cast<const COMMENDSrReaderServiceRemoteWriterProperty *>(locators);
        } else if (me->name == 'b') {
            a.beLocatorCount =
                static_cast<const COMMENDBeReaderServiceLocatorList *>(locators)->count;
        }
        // Listed before the result is looked at, so a refused call can be checked too; held takes
        // accepted ones only.
        me->asserts->push_back(a);
        if (me->result != 0) {
            me->held.insert(entry(me->name, readerOid, *guid));
        }
        return me->result;
    }
    // The key joins service, reader and the four GUID words, so one writer held by two services or
    // for two readers gives separate entries, while a repeated assert of the same session leaves a
    // single one.
    static std::array<uint32_t, 6> entry(char name, uint32_t readerOid, const MIGRtpsGuid &g) {
        return {
            static_cast<uint32_t>(name), readerOid, g.hostId, g.appId, g.instanceId, g.objectId};
    }
    // Keeps only the service's letter. Erasing an entry that is not held does nothing, so a
    // surplus removal shows in removes and not in held.
    static int removeWriter(COMMENDReaderService *service, uint32_t readerOid,
                            const MIGRtpsGuid *guid, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingReaderService *>(service);
        me->removes->push_back(me->name);
        me->held.erase(entry(me->name, readerOid, *guid));
        return 1;
    }
};

// Tests build a pair with addRemoteWriter and addReader, in either order, join it with link, then
// compare the match records with what the recorders saw. Readers go on readers_ so that TearDown
// can destroy them.
class ReaderLink : public linktest::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // asked for here before service_ is used.
        if (HasFatalFailure()) {
            return;
        }
        PRESPsReaderGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.subscriberAutoEnable = 1;
        subscriber_ = PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x09, &p,
                                                nullptr, 0, nullptr, worker_);
        ASSERT_NE(subscriber_, nullptr);
        int reason = 0;
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, subscriber_, worker_), 1);
        // The service now points at members of this fixture, which is why TearDown clears the
        // three pointers before the fixture goes away.
        service_->bestEffortReaderService = &ber_.parent;
        service_->reliableReaderService = &srr_.parent;
        service_->anonymousReaderService = &anonr_.parent;
    }
    void TearDown() override {
        // SetUp may have stopped early, so both the service and the subscriber are tested before
        // use. The order matters: the recorders are detached, then the readers are destroyed, then
        // the subscriber that contains them, and last the base fixture's objects.
        if (service_ != nullptr) {
            service_->bestEffortReaderService = nullptr;
            service_->reliableReaderService = nullptr;
            service_->anonymousReaderService = nullptr;
            for (PRESLocalEndpoint *e : readers_) {
                // Topic queries refuse the destroy: they go first, as a user's would.
                (void)PRESPsReader_destroyAllTopicQueries(reinterpret_cast<PRESPsReader *>(e),
                                                          nullptr, worker_);
                // The destroy dissolves the matches and deletes the queue.
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e,
                                                             worker_),
                          1);
            }
            if (subscriber_ != nullptr) {
                int reason = 0;
                EXPECT_EQ(
                    PRESPsService_destroyGroup(&service_->parent, &reason, subscriber_, worker_),
                    1);
            }
        }
        LinkFixture::TearDown();
    }

    // The endpoint is embedded in the reader's record, so stepping back by its offset yields the
    // record. This holds only for endpoints of readers; a writer's endpoint would give a
    // meaningless address.
    static PRESPsServiceReaderRW *readerRW(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsServiceReaderRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceReaderRW, localEndpoint));
    }
    // A keyed reader of "Square", enabled, with a collator of its own; an
    // access scope of 2 (GROUP) gives the reader and its collator the
    // subscriber's group presentation.
    PRESLocalEndpoint *addReader(uint32_t objectId, int32_t reliability, bool keepDetached = false,
                                 int32_t durability = 0, int32_t accessScope = 0) {
        // A failed creation is reported here but returns null instead of ending the test, so
        // callers assert on the result before they use the reader.
        int reason = 0;
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, subscriber_, &topic_->selfWR, &typePlugin_->plugin,
            static_cast<int32_t>(objectId), nullptr, nullptr, 0, 0, worker_));
        EXPECT_NE(e, nullptr) << reason;
        if (e == nullptr) {
            return nullptr;
        }
        // The creation above was given no property, so the settings are written straight into the
        // record once the reader is enabled. A test that needs other values sets them between
        // addReader and link.
        EXPECT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, e, worker_), 1);
        readers_.push_back(e);
        PRESPsServiceReaderRW *rw = readerRW(e);
        rw->reliability.kind = reliability;
        rw->durability.kind = durability;
        rw->groupPresentation.presentation.accessScope = accessScope;
        // The reader's settings as its enable reads them, at their defaults.
        rw->ackReceivedSamplesOnMatch = 1;
        // Readers whose low byte is 0x3C, such as 0x13C, stay without a queue. They serve to show
        // that the kind gate turns the pair away before a queue would be needed.
        if ((objectId & 0xFFu) == 0x3C) {
            return e;
        }
        // The object id alone decides the kind of queue: 0x204 gets the unkeyed queue, 0x107 the
        // keyed collator below. The unkeyed one takes the default property and sees nothing of
        // accessScope or keepDetached.
        if (pavo::pres::isUnkeyed(objectId)) {
            PRESPsReaderQueueProperty p = pavo::test::defaultProperty();
            p.readerGuid = e->head.entity.guid;
            rw->queue =
                PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &typePlugin_->plugin, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, e, nullptr);
            EXPECT_NE(rw->queue, nullptr);
            return e;
        }
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x1;
        p.history = {1, 32};
        // The same access scope went into the reader's record above; the two have to agree, as the
        // link reads the record while the samples are ordered by the collator.
        p.presentation = {accessScope, 0, 0, 0};
        p.readerGuid = e->head.entity.guid;
        p.readerGroupObjectId = 0x09;
        // An infinite delay turns autopurge off, so no instance disappears from the collator on
        // its own during a test.
        const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = infinite;
        p.readerDataLifecycle.autopurgeDisposedInstancesDelay = infinite;
        // Detached writer state needs both settings on the collator. Without the flag the collator
        // keeps its default reliability, whatever reliability the reader's record was given.
        if (keepDetached) {
            p.reliability.kind = 2;
            p.reliability.instanceStateConsistencyKind = 1;
        }
        rw->queue = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &typePlugin_->plugin,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        EXPECT_NE(rw->queue, nullptr);
        return e;
    }
    // Announces a writer that by default suits the readers of addReader. edit is a plain function
    // pointer, so a lambda passed here cannot capture; tests hand values in through static
    // variables.
    MIGRtpsGuid addRemoteWriter(uint32_t objectId, int32_t sessions = 1,
                                void (*edit)(PRESPsRemoteWriterData &) = nullptr) {
        const MIGRtpsGuid guid = pstest::remoteGuid(objectId);
        auto data = writerData();
        data->parameter.unicastLocator.isDerived = 0;
        data->parameter.unicastLocator.policy.count = 1;
        data->parameter.unicastLocator.policy.locators[0] =
            linktest::udpLocator(127, 0, 0, 1, 35216);
        // With an infinite lease the writer cannot lose its liveliness while a test runs.
        data->parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        data->parameter.deadlineQosPolicy = MOX_NTP_TIME_ZERO;
        data->parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_ZERO;
        data->parameter.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        data->parameter.vendorId = 0x0101;
        data->parameter.productVersion = {7, 3, 1, 0};
        // The numbers live in a member because the announcement points at them; the next
        // addRemoteWriter overwrites them.
        sns_.assign(static_cast<size_t>(sessions), REDASequenceNumber{0, 0});
        for (int32_t i = 0; i < sessions; ++i) {
            // Each session gets a number of its own, 10 for session 0 and 12 for session 2, so a
            // test can tell whether a session was given its own number or a neighbour's.
            sns_[static_cast<size_t>(i)] = REDASequenceNumber{0, 10u + static_cast<uint32_t>(i)};
        }
        data->sessionSns = sns_.data();
        data->sessionCount = sessions;
        // Runs last so that a test can override any default set above, the sessions included.
        if (edit != nullptr) {
            edit(*data);
        }
        int reason = 0;
        EXPECT_EQ(assertEndpoint(guid, data.get(), &reason), 1) << reason;
        return guid;
    }
    // Looks the writer up by its GUID. If it is not in the table the expectation fails and the
    // zeroed reference is returned, so a link that follows fails as well and is not the cause.
    REDAWeakReference writerReference(const MIGRtpsGuid &guid) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.remoteWriter[0],
                                                    "pres psRemoteWriter", worker_);
        const PRESPsServiceRemoteEndpointKey key{guid};
        REDAWeakReference out{};
        EXPECT_TRUE(cursor && cursor.gotoKey(&key) && cursor.weakReference(&out));
        return out;
    }
    // Links this one pair directly on the test's worker, so the outcome can be checked as soon as
    // it returns, with no event to fire.
    int link(PRESLocalEndpoint *reader, const MIGRtpsGuid &writer) {
        const REDAWeakReference remote = writerReference(writer);
        return PRESPsService_linkLocalReaderToRemoteWriter(service_, &reader->head.selfReference,
                                                           &remote, nullptr, 1, 0, worker_);
    }
    // The session's RRW record, copied; false when there is none.
    bool match(PRESLocalEndpoint *reader, const MIGRtpsGuid &writer, int32_t session,
               PRESPsServiceMatchingRW *out) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0],
                                                    "pres reader matching remote writer", worker_);
        MIGRtpsGuid g = writer;
        // A session's object id is the writer's plus 256 per session: writer 0x102 has 0x102,
        // 0x202 and 0x302. Writers of one test must be spaced so that these ranges do not meet.
        g.objectId += 256u * static_cast<uint32_t>(session);
        const PRESPsServiceMatchingKey key{g, reader->head.entity.guid.objectId};
        if (!cursor || !cursor.gotoKey(&key)) {
            return false;
        }
        const auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        if (rw == nullptr) {
            return false;
        }
        *out = *rw;
        // The record was copied before being given back, so the caller holds a snapshot: later
        // links do not show in it and changes to it do not reach the table. Its pointers still
        // name the live queues.
        cursor.finishModify();
        return true;
    }
    // Counts records over all readers and writers, one per session and not one per pair. A table
    // that cannot be opened gives -1, which no expected count equals.
    int rrwCount() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.readerMatch[0],
                                                    "pres reader matching remote writer", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }

    // What the reader and the writer services hold, as the invariant
    // checker takes them.
    std::set<std::array<uint32_t, 6>> readerServiceEntries() const {
        // The union cannot merge entries of different services, because each begins with its
        // service's letter.
        std::set<std::array<uint32_t, 6>> out;
        for (const auto *s : {&ber_, &srr_, &anonr_}) {
            out.insert(s->held.begin(), s->held.end());
        }
        return out;
    }
    std::set<std::array<uint32_t, 7>> writerServiceEntries() const {
        std::set<std::array<uint32_t, 7>> out;
        for (const auto *s : {&be_, &sr_, &anon_}) {
            out.insert(s->held.begin(), s->held.end());
        }
        return out;
    }

    void *subscriber_ = nullptr;
    std::vector<PRESLocalEndpoint *> readers_;
    std::vector<REDASequenceNumber> sns_;
    std::vector<RecordingReaderService::Assert> readerAsserts_;
    std::vector<char> readerRemoves_;
    // The letters are more than labels: assertWriter picks the type of its locators argument by
    // them, so each recorder must be installed in the service slot that matches its letter.
    RecordingReaderService ber_{'b', &readerAsserts_, &readerRemoves_},
        srr_{'r', &readerAsserts_, &readerRemoves_}, anonr_{'a', &readerAsserts_, &readerRemoves_};
};

} // namespace linktest

#endif
