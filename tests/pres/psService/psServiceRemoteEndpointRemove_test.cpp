// Remote endpoint removal (by GUID, by topic, by participant, ignoring), the
// removal events it posts, a writer asserted on another thread while its
// participant is removed, and a participant's removal with its endpoints
// under a caller's cursor.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "activityEntries.h"
#include "log/log_mask.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantService.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_topic.h"
#include "psServiceRemoteEndpointFixture.h"
#include "reda/guards.hpp"
#include "securedEndpointFixture.h"
#include "support/logCapture.h"

namespace pstest {
namespace {

struct Discovery {
    PRESService *service = nullptr;
    MIGRtpsGuid writer{};
    const PRESPsRemoteWriterData *data = nullptr;
    REDAWorker *worker = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
    bool done = false;
    int asserted = -1;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                tid = static_cast<pid_t>(syscall(SYS_gettid));
            }
            int reason = 0;
            const int result =
                PRESPsService_assertRemoteEndpoint(service, &reason, &writer, data, worker);
            std::lock_guard<std::mutex> lock(mutex);
            asserted = result;
            done = true;
            changed.notify_all();
        });
    }
    // Until the assertion is done, or sleeps (on an area the removal
    // holds), for up to ten seconds.
    void settle() {
        std::unique_lock<std::mutex> lock(mutex);
        for (int i = 0; i < 1000 && !done && !sleeping(); ++i) {
            changed.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    bool sleeping() const {
        if (tid == 0) {
            return false;
        }
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    }
};
Discovery *g_discovery = nullptr;

// removeWhileAWriterIsAsserted: a writer of the participant asserted on a
// discovery thread from inside the removal, after it took the participant's
// endpoints and before it drops the record (where it tells the listener).
// The assertion may wait for the removal and be refused, but the writer
// never stays behind the participant.
class Remove : public RemoteEndpoints {
  protected:
    template <typename Removal> void removeWhileAWriterIsAsserted(Removal removal) {
        const auto data = writerData();
        Discovery discovery;
        discovery.service = &service_->parent;
        discovery.writer = remoteGuid(0x00000102);
        discovery.data = data.get();
        discovery.worker = REDAWorkerFactory_createWorker(env_.factory(), "discovery");
        ASSERT_NE(discovery.worker, nullptr);
        g_discovery = &discovery;
        PRESLocalParticipantConfigListener listener{};
        listener.otherSlots[1] = reinterpret_cast<void *>(
            +[](PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                const PRESMulticastLocatorQosPolicy *, const PRESLocatorQosPolicy *, int32_t,
                REDAWorker *) -> int {
                g_discovery->start();
                g_discovery->settle();
                return 1;
            });
        ASSERT_EQ(
            PRESParticipant_setLocalParticipantConfigListener(participant_, &listener, worker_), 1);
        EXPECT_EQ(removal(), 1);
        ASSERT_TRUE(discovery.thread.joinable());
        discovery.thread.join();
        (void)PRESParticipant_setLocalParticipantConfigListener(participant_, nullptr, worker_);
        g_discovery = nullptr;
        EXPECT_EQ(discovery.asserted, 0) << "asserted for a participant being removed";
        EXPECT_FALSE(withWriter(discovery.writer, [](const auto &, const auto &) {}))
            << "the writer stayed behind its participant";
        EXPECT_EQ(records(true), 0);
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), discovery.worker, discovery.worker);
    }
};

// The service's event listeners of a remote endpoint's removal and of a
// remote participant's matches.
constexpr int kRemoveEndpointListener = 12;
constexpr int kRemoveMatchingListener = 14;

TEST_F(Remove, UnknownGuidIsNotFoundQuietlyAndIgnoringStillAddsIt) {
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    int reason = 0;
    {
        pavo::test::LogCapture log;
        EXPECT_EQ(removeEndpoint(guid, &reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
        EXPECT_EQ(log.size(), 0u);
    }
    EXPECT_EQ(PRESPsService_ignoreRemoteEndpoint(service_, &guid, worker_), 1);
    EXPECT_TRUE(PRESParticipant_isEndpointIgnored(participant_, &guid, worker_));
    auto data = writerData();
    EXPECT_EQ(assertEndpoint(guid, data.get(), &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_IGNORED);
}

TEST_F(Remove, RemovalPostsTheEventWithTheRecordsSessionsAndScope) {
    auto data = writerData();
    data->sessionCount = 3;
    data->parameter.presentationQosPolicy.accessScope = 2;
    const MIGRtpsGuid writer = remoteGuid(0x00000102);
    const MIGRtpsGuid reader = remoteGuid(0x00000107);
    ASSERT_EQ(assertEndpoint(writer, data.get()), 1);
    auto r = readerData();
    ASSERT_EQ(assertEndpoint(reader, r.get()), 1);
    EXPECT_EQ(service_->userEntityCounts[4], 1);
    EXPECT_EQ(service_->userEntityCounts[5], 1);
    EXPECT_EQ(removeEndpoint(writer), 1);
    EXPECT_EQ(removeEndpoint(reader), 1);
    EXPECT_EQ(records(true) + records(false), 0);
    EXPECT_EQ(service_->userEntityCounts[4], 0);
    EXPECT_EQ(service_->userEntityCounts[5], 0);
    ASSERT_EQ(pendingEvents(kRemoveEndpointListener), 2);
    // Each pending event's storage, by the removed endpoint's object id.
    const auto storageFor = [&](uint32_t objectId) {
        std::array<int32_t, 7> words{};
        for (int i = 0; i < 2; ++i) {
            const auto storage = pendingStorage(kRemoveEndpointListener, i);
            if (storage.size() >= sizeof(words)) {
                std::memcpy(words.data(), storage.data(), sizeof(words));
                if (static_cast<uint32_t>(words[3]) == objectId) {
                    return words;
                }
            }
        }
        return std::array<int32_t, 7>{};
    };
    auto words = storageFor(writer.objectId);
    EXPECT_EQ(static_cast<uint32_t>(words[3]), writer.objectId);
    EXPECT_EQ(words[4], 0x02); // kind byte
    EXPECT_EQ(words[5], 3);    // sessions
    EXPECT_EQ(words[6], 2);    // group scope
    words = storageFor(reader.objectId);
    EXPECT_EQ(static_cast<uint32_t>(words[3]), reader.objectId);
    EXPECT_EQ(words[5], 0);
    EXPECT_EQ(words[6], 0);
    // The events run the removal walks, which find no match and succeed.
    service_->enabled = 1;
    pavo::test::LogCapture log;
    fire();
    EXPECT_EQ(pendingEvents(kRemoveEndpointListener), 0);
    EXPECT_EQ(log.count("removeRemote"), 0);
}

// A writer of its own locators: the ping channel refuses to remove them.
TEST_F(Remove, PingChannelRefusalStillPostsTheRemovalEvent) {
    int channel = 0;
    participant_->locatorPingChannel = &channel;
    calls_.removeDestinationsResult = 0;
    auto data = writerData();
    PRESLocatorQosPolicy &own = data->parameter.unicastLocator.policy;
    data->parameter.unicastLocator.isDerived = 0;
    own.count = 1;
    MOXNetioLocator_initialize(&own.locators[0]);
    own.locators[0].kind = 1;
    own.locators[0].address.network_ordered_value[12] = 127;
    own.locators[0].address.network_ordered_value[15] = 1;
    own.locators[0].port = 7777;
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    pavo::test::LogCapture log;
    EXPECT_EQ(removeEndpoint(guid), 0);
    EXPECT_EQ(log.count("Failed to remove destination locator"), 1);
    EXPECT_EQ(records(true), 0);
    EXPECT_EQ(pendingEvents(kRemoveEndpointListener), 1);
    participant_->locatorPingChannel = nullptr;
}

// The ping channel gets a writer's unicast locators as the service keeps
// them: its participant's (derived) or its own, and on a re-assertion the
// record as it was.
TEST_F(Remove, ThePingChannelIsGivenTheLocatorsTheServiceKeeps) {
    int channel = 0;
    participant_->locatorPingChannel = &channel;
    auto data = writerData();
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    PRESLocatorQosPolicy &own = data->parameter.unicastLocator.policy;
    data->parameter.unicastLocator.isDerived = 0;
    own.count = 1;
    MOXNetioLocator_initialize(&own.locators[0]);
    own.locators[0].kind = 1;
    own.locators[0].address.network_ordered_value[12] = 127;
    own.locators[0].address.network_ordered_value[15] = 1;
    own.locators[0].port = 7777;
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    std::vector<std::array<int32_t, 3>> seen;
    for (size_t i = 0; i < calls_.names.size(); ++i) {
        if (calls_.names[i] == "assertDestinations") {
            std::array<int32_t, 3> s{};
            std::memcpy(s.data(), calls_.storages[i].data(), sizeof(s));
            seen.push_back(s);
        }
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0][0], 1) << "derived";
    EXPECT_EQ(seen[0][2], 0) << "new";
    EXPECT_EQ(seen[1][0], 0);
    EXPECT_EQ(seen[1][1], 1);
    EXPECT_EQ(seen[1][2], 1) << "with the record as it was";
    participant_->locatorPingChannel = nullptr;
}

// A writer on its participant's locators brought no destination of its own:
// its removal leaves the participant's to the participant.
TEST_F(Remove, AWriterOnItsParticipantsLocatorsTakesNoDestinationAway) {
    int channel = 0;
    participant_->locatorPingChannel = &channel;
    auto data = writerData();
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    ASSERT_EQ(assertEndpoint(guid, data.get()), 1);
    EXPECT_EQ(removeEndpoint(guid), 1);
    EXPECT_EQ(std::count(calls_.names.begin(), calls_.names.end(), "removeDestinations"), 0);
    participant_->locatorPingChannel = nullptr;
}

TEST_F(Remove, GroupEndpointInUseIsKept) {
    auto data = writerData();
    const MIGRtpsGuid group = remoteGuid(0x0000018C);
    ASSERT_EQ(PRESPsService_assertRemoteEndpointEx(&service_->parent, nullptr, &group, data.get(),
                                                   1, 0, worker_),
              1);
    ASSERT_EQ(PRESPsService_assertRemoteEndpointEx(&service_->parent, nullptr, &group, data.get(),
                                                   1, 0, worker_),
              1);
    EXPECT_EQ(removeEndpoint(group), 1);
    EXPECT_EQ(records(true), 1);
    EXPECT_EQ(removeEndpoint(group), 1);
    EXPECT_EQ(records(true), 0);
}

TEST_F(Remove, MatchingRemovalKeepsDiscoveryEndpointsUnlessAsked) {
    const uint32_t kept[] = {0x000201C3, 0x00010082, 0x000100C2};
    const uint32_t keptReaders[] = {0x000201C4, 0x00010087, 0x000100C7};
    auto w = writerData();
    auto r = readerData();
    for (uint32_t o : kept) {
        ASSERT_EQ(assertEndpoint(remoteGuid(o), w.get()), 1);
    }
    for (uint32_t o : keptReaders) {
        ASSERT_EQ(assertEndpoint(remoteGuid(o), r.get()), 1);
    }
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000102), w.get()), 1);
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000104), r.get()), 1);
    // Another participant's endpoint is not touched.
    const uint32_t other[3] = {0x0A0B0C0D, 0x11121314, 0x21222325};
    ASSERT_TRUE(insertRemoteParticipant(other));
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000202, other), w.get()), 1);

    const MIGRtpsGuid participantGuid = remoteGuid(0);
    ASSERT_EQ(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participantGuid, 0, 7,
                                                          worker_),
              1);
    EXPECT_EQ(records(true), 4);
    EXPECT_EQ(records(false), 3);
    ASSERT_EQ(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &participantGuid, 1, 0,
                                                          worker_),
              1);
    EXPECT_EQ(records(true), 1);
    EXPECT_EQ(records(false), 0);

    // A zero prefix removes nothing but still posts the event.
    const MIGRtpsGuid zero{0, 0, 0, 0};
    ASSERT_EQ(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &zero, 0, 0, worker_),
              1);
    EXPECT_EQ(records(true), 1);
    ASSERT_EQ(pendingEvents(kRemoveMatchingListener), 3);
    // The first removal's event: the prefix and both flags as given.
    bool found = false;
    for (int i = 0; i < 3; ++i) {
        int32_t words[6] = {};
        const auto storage = pendingStorage(kRemoveMatchingListener, i);
        ASSERT_GE(storage.size(), sizeof(words));
        std::memcpy(words, storage.data(), sizeof(words));
        if (words[5] == 7) {
            found = true;
            EXPECT_EQ(static_cast<uint32_t>(words[0]), kRemotePrefix[0]);
            EXPECT_EQ(words[4], 0);
        }
    }
    EXPECT_TRUE(found);
}

// The participant's removal event runs inside its activity: a remote
// endpoint removed by the event (an entity id alone) is reported while the
// handler's entry and the removal's own entries are on the worker's context,
// and they are gone afterwards.
TEST_F(Remove, MatchingRemovalEventRunsInsideItsActivity) {
    static std::vector<std::string> seen;
    static int removed;
    seen.clear();
    removed = 0;
    PRESRemoteEndpointConfigListener config{};
    config.onRemoteEndpointRemoved = [](PRESRemoteEndpointConfigListener *, const MIGRtpsGuid *,
                                        REDAWorker *worker) {
        ++removed;
        seen = activityEntries(worker->activityContext);
    };
    ASSERT_EQ(PRESPsService_setRemoteEndpointConfigListener(&service_->parent, &config, worker_),
              1);
    auto w = writerData();
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000102), w.get()), 1);
    MOXOsapiContext *context = MOXOsapiContext_new(8, 0);
    ASSERT_NE(context, nullptr);
    MOXOsapiContext *const saved = worker_->activityContext;
    worker_->activityContext = context;

    const MIGRtpsGuid byEntityId{0, 0, 0, 0x00000102};
    EXPECT_EQ(
        PRESPsService_removeMatchingRemoteEndpoints(&service_->parent, &byEntityId, 0, 0, worker_),
        1);
    // The handler works only for a running service.
    const int32_t wasEnabled = service_->enabled;
    service_->enabled = 1;
    fire();
    service_->enabled = wasEnabled;
    const MIGRtpsGuid &g = participant_->guid;
    const uint32_t guid[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
    const std::vector<std::string> expected = {
        "REMOVE REMOTE ENDPOINTS", entityEntry(guid, participant_->property.parameter.domainId),
        "REMOVE REMOTE ENDPOINTS"};
    EXPECT_EQ(removed, 1);
    // After what the event generator pushed for the posted event.
    ASSERT_GE(seen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                       seen.end()),
              expected);
    EXPECT_EQ(context->depth, 0u);
    EXPECT_EQ(records(true), 0);

    worker_->activityContext = saved;
    MOXOsapiContext_delete(context);
    (void)PRESPsService_setRemoteEndpointConfigListener(&service_->parent, nullptr, worker_);
}

TEST_F(Remove, ByTopicCountsWritersAndReaders) {
    static char square[] = "Square";
    static char circle[] = "Circle";
    auto w = writerData();
    auto r = readerData();
    w->parameter.topic = square;
    r->parameter.topic = square;
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000102), w.get()), 1);
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000202), w.get()), 1);
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000104), r.get()), 1);
    w->parameter.topic = circle;
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000302), w.get()), 1);
    REDAWeakReference topic{};
    ASSERT_TRUE(
        PRESParticipant_lookupRemoteTopicType(participant_, &topic, square, type_, worker_));
    int32_t removed = -1;
    ASSERT_EQ(PRESPsService_removeRemoteEndpointsByTopic(&service_->parent, nullptr, &removed,
                                                         &topic, worker_),
              1);
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(records(true), 1);
    EXPECT_EQ(records(false), 0);
}

// A discovery thread asserting a writer while the test's thread removes
// the writer's participant.

TEST_F(Remove, AWriterAssertedWhileItsParticipantIsRemovedDoesNotOutliveIt) {
    removeWhileAWriterIsAsserted([&] {
        int reason = 0;
        return PRESParticipant_removeRemoteParticipant(participant_, &reason, kRemotePrefix,
                                                       worker_);
    });
}

// Ignoring a locator finds its participants under the table and removes each
// once the table is let go, the same way.
TEST_F(Remove, AWriterAssertedWhileItsParticipantIsRemovedThroughItsLocatorDoesNotOutliveIt) {
    MOXNetioLocator locator{};
    MOXNetioLocator_initialize(&locator);
    locator.kind = 1;
    locator.address.network_ordered_value[12] = 127;
    locator.address.network_ordered_value[15] = 1;
    locator.port = 7410;
    {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2]};
        ASSERT_TRUE(cursor.startedAndLocked() && cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESRemoteParticipantRW>();
        ASSERT_NE(rw, nullptr);
        rw->metatrafficUnicastLocator.count = 1;
        rw->metatrafficUnicastLocator.locators[0] = locator;
        cursor.finishModify();
    }
    removeWhileAWriterIsAsserted([&] {
        return PRESParticipant_removeRemoteParticipantFromLocator(participant_, &locator, nullptr,
                                                                  worker_);
    });
}

// A removal of a remote participant with its endpoints, asked for under a
// cursor on the participant table (with authentication, as after a change of
// the local partitions).
class RemoveWithCursor : public SecuredEndpoints {
  protected:
    int removeUnderTheTable() {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        const PRESRemoteParticipantKey key{kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2]};
        if (!cursor.startedAndLocked() || !cursor.gotoKey(&key)) {
            return -1;
        }
        const REDASequenceNumber change{0, 7};
        return PRESParticipant_removeRemoteParticipantWithCursor(
            participant_, cursor.get(), kRemotePrefix, 1, &change, worker_);
    }
    bool hasRecord(const char *table, REDACursorPerWorker *bound, const void *key) {
        pavo::pres::participant::TableCursor cursor(bound, table, worker_);
        return cursor && cursor.gotoKey(key);
    }
    bool remoteExists() {
        const PRESRemoteParticipantKey key{kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2]};
        return hasRecord("remoteParticipant", participant_->cursors.remoteParticipant[0], &key);
    }
    bool pendingForRemoval() {
        const PRESRemoteParticipantSecurityKey key{
            kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2],
            PRES_REMOTE_PARTICIPANT_SECURITY_KIND_PENDING_FOR_REMOVAL};
        return hasRecord("remoteParticipantSecurity",
                         participant_->cursors.remoteParticipantSecurity[0], &key);
    }
};

// The service's area ranks below the participant table: a caller holding only
// the table is refused the endpoints, and then nothing of the participant is
// changed, its security state included.
TEST_F(RemoveWithCursor, ACallerWithoutTheServicesAreaIsRefusedBeforeAnythingChanges) {
    const auto data = writerData();
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000102), data.get()), 1);
    pavo::test::LogCapture log(REDALog_setBitmaps);
    EXPECT_EQ(removeUnderTheTable(), 0);
    EXPECT_NE(log.find("deadlock risk"), -1) << log.all("\n");
    EXPECT_TRUE(remoteExists());
    EXPECT_FALSE(pendingForRemoval()) << "the security state moved for a removal that failed";
    EXPECT_EQ(records(true), 1);
}

// Entered first, as a receive thread handling a dispose holds it, the area
// lets the removal take the endpoints and the record.
TEST_F(RemoveWithCursor, ACallerInsideTheServicesAreaRemovesEndpointsAndRecord) {
    const auto data = writerData();
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000102), data.get()), 1);
    {
        pavo::reda::ExclusiveAreaGuard serviceArea(worker_, service_->exclusiveArea);
        ASSERT_TRUE(serviceArea);
        EXPECT_EQ(removeUnderTheTable(), 1);
    }
    EXPECT_FALSE(remoteExists());
    EXPECT_TRUE(pendingForRemoval());
    EXPECT_EQ(records(true), 0);
}

// A new remote participant asserted by a caller that holds nothing: the
// assertion takes an earlier record's pending endpoints out of the service
// while it holds the participant table, which ranks above the service's
// area. Entered first, the area lets it do so; refused, the assertion
// leaves nothing of the participant behind and reports the failure.
class AssertOnAPlainThread : public RemoveWithCursor {
  protected:
    static constexpr uint32_t kNew[3] = {0x51, 0x52, 0x53};
    int assertNew(int *reason) {
        const MIGRtpsGuid guid{kNew[0], kNew[1], kNew[2], 0x1C1};
        p_.protocolVersion = 0x0205;
        p_.vendorId = 0x0101;
        p_.leaseDuration = {10, 0};
        p_.productVersion = {7, 3, 1, 0};
        p_.builtinEndpointMask = 0x3F;
        p_.partitionQosPolicy = {sizeof(partitions_), 0, partitions_};
        return PRESParticipant_assertRemoteParticipant(participant_, reason, &guid, &p_, worker_);
    }
    bool newExists() {
        const PRESRemoteParticipantKey key{kNew[0], kNew[1], kNew[2]};
        return hasRecord("remoteParticipant", participant_->cursors.remoteParticipant[0], &key);
    }
    int securityRecordsOfNew() {
        int n = 0;
        for (uint32_t kind = 0; kind < 4; ++kind) {
            const PRESRemoteParticipantSecurityKey key{kNew[0], kNew[1], kNew[2], kind};
            n += hasRecord("remoteParticipantSecurity",
                           participant_->cursors.remoteParticipantSecurity[0], &key)
                     ? 1
                     : 0;
        }
        return n;
    }
    PRESParticipantParameter p_{};
    char partitions_[8] = {};
};

TEST_F(AssertOnAPlainThread, IsRefusedWithNothingLeftBehindAndWorksInsideTheServicesArea) {
    {
        pavo::test::LogCapture log(REDALog_setBitmaps);
        int reason = PRES_RETURN_OK;
        EXPECT_EQ(assertNew(&reason), 0);
        EXPECT_EQ(reason, PRES_RETURN_ERROR);
        EXPECT_NE(log.find("deadlock risk"), -1) << log.all("\n");
        EXPECT_FALSE(newExists()) << "a half-made record";
        EXPECT_EQ(securityRecordsOfNew(), 0) << "a security state without its record";
    }
    // The next announcement, on a receive thread, finds nothing in its way.
    pavo::reda::ExclusiveAreaGuard serviceArea(worker_, service_->exclusiveArea);
    ASSERT_TRUE(serviceArea);
    int reason = PRES_RETURN_OK;
    (void)assertNew(&reason);
    EXPECT_NE(reason, PRES_RETURN_ERROR);
    EXPECT_TRUE(newExists());
    EXPECT_EQ(securityRecordsOfNew(), 1);
}

} // namespace
} // namespace pstest
