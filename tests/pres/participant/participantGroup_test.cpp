// Groups made and destroyed through the pub/sub service, and the table of
// ignored entities.
#include <gtest/gtest.h>

#include "participantFilters.h"
#include "pres/pres_participantService.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Sends group creation, group destruction and the removal of remote endpoints through a service
// double, and checks the arguments that arrive and how the service's answers come back to the
// caller. The double is given a result or a handler for a slot before the call, and its recorded
// calls are read afterwards. Ignored entities are kept in a table of the participant itself, so
// those tests also count its records.
class Groups : public prestest::ParticipantFilters {};

TEST_F(Groups, CreationReportsAutoEnable) {
    property_.autoenableCreatedEntities = 0;
    start();
    int word = 0;
    const int property = 0;
    int listener = 0;
    // Only compared as an address, never read through here. One past listener keeps it distinct
    // from &listener, so two swapped arguments would show.
    auto *area = reinterpret_cast<REDAExclusiveArea *>(&listener + 1);
    service_.setResult(PRES_SERVICE_SLOT_CREATE_GROUP,
                       reinterpret_cast<intptr_t>(service_.group()));
    int failReason = 0;
    // 7 is neither of the flag's two values: the 0 below must have been written by the creation,
    // and a 7 after the failed one shows it was left alone.
    int autoEnable = 7;
    EXPECT_EQ(PRESParticipant_createGroup(participant_, &failReason, &autoEnable, &word, 0xC8,
                                          &property, &listener, 0x40, area, worker_),
              service_.group());
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(autoEnable, 0);
    const pavo::test::ServiceCall call = service_.calls().back();
    EXPECT_EQ(call.args.at(1), reinterpret_cast<uintptr_t>(&word));
    // Every group argument reaches the service as given.
    EXPECT_EQ(call.args.at(2), 0xC8u);
    EXPECT_EQ(call.args.at(3), reinterpret_cast<uintptr_t>(&property));
    EXPECT_EQ(call.args.at(4), reinterpret_cast<uintptr_t>(&listener));
    EXPECT_EQ(call.args.at(5), 0x40u);
    EXPECT_EQ(call.args.at(6), reinterpret_cast<uintptr_t>(area));

    // A null group from the service turns into a null return with PRES_RETURN_ERROR.
    service_.setResult(PRES_SERVICE_SLOT_CREATE_GROUP, 0);
    autoEnable = 7;
    EXPECT_EQ(PRESParticipant_createGroup(participant_, &failReason, &autoEnable, nullptr, 0x09,
                                          nullptr, nullptr, 0, nullptr, worker_),
              nullptr);
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_EQ(autoEnable, 7);
}

int g_otherDestroys = 0;
int destroyInOther(PRESService *, int *failReason, void *, REDAWorker *) {
    ++g_otherDestroys;
    *failReason = PRES_RETURN_OK;
    return 1;
}

TEST_F(Groups, DestroyGoesToTheGroupsOwnService) {
    start();
    PRESService other{};
    other.operations[PRES_SERVICE_SLOT_DESTROY_GROUP] =
        reinterpret_cast<PRESServiceOperation>(destroyInOther);
    PRESGroupHead group{};
    // The group names its own service, and that link decides who destroys it. The participant's
    // service sees no call until its own group is destroyed, when its count goes from 0 to 1.
    group.service = &other;
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_destroyGroup(participant_, &failReason, &group, worker_), 1);
    EXPECT_EQ(g_otherDestroys, 1);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_DESTROY_GROUP), 0);
    service_.setResult(PRES_SERVICE_SLOT_DESTROY_GROUP, 0);
    EXPECT_EQ(PRESParticipant_destroyGroup(participant_, &failReason, service_.group(), worker_),
              0);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_DESTROY_GROUP), 1);
}

TEST_F(Groups, IgnoredEntities) {
    property_.tables[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY] = {1, 1, -1, 1};
    start();
    const MIGRtpsGuid first{1, 2, 3, 0x102};
    // Differs from first in one word only, 4 for 3, so a lookup that compared less than the whole
    // GUID would take them for the same.
    const MIGRtpsGuid second{1, 2, 4, 0x102};
    EXPECT_EQ(PRESParticipant_assertEntityToIgnoreTable(participant_, &first, worker_), 1);
    // The table is already full, but a GUID it holds needs no new record, so asserting it again
    // succeeds and the count stays at 1.
    EXPECT_EQ(PRESParticipant_assertEntityToIgnoreTable(participant_, &first, worker_), 1);
    EXPECT_EQ(recordCount(participant_->cursors.ignoredEntity), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_assertEntityToIgnoreTable(participant_, &second, worker_), 0);
        EXPECT_EQ(log.count("failed to assert ignoredEntity"), 1) << log.all("|");
    }
    EXPECT_EQ(recordCount(participant_->cursors.ignoredEntity), 1);
    EXPECT_EQ(PRESParticipant_isEndpointIgnored(participant_, &first, worker_), 1);
    EXPECT_EQ(PRESParticipant_isEndpointIgnored(participant_, &second, worker_), 0);
}

TEST_F(Groups, IgnoringAnUndiscoveredRemoteEndpoint) {
    start();
    const MIGRtpsGuid guid{5, 6, 7, 0x203};
    // The service knows no such endpoint.
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT,
                        [](const pavo::test::ServiceCall &call) -> intptr_t {
                            *reinterpret_cast<int *>(call.args.at(0)) = PRES_RETURN_NOT_FOUND;
                            return 0;
                        });
    // NOT_FOUND from the service counts as success, so an endpoint can be ignored before it is
    // discovered.
    EXPECT_EQ(PRESParticipant_ignoreRemoteEndpoint(participant_, &guid, worker_), 1);
    EXPECT_EQ(PRESParticipant_isEndpointIgnored(participant_, &guid, worker_), 1);
    ASSERT_EQ(service_.count(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT), 1);
    // Any other refusal fails the call; the GUID stays ignored.
    service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, {});
    // The empty handler set above withdraws the earlier one, so this plain result is what the
    // service answers.
    service_.setResult(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, 0);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipant_ignoreRemoteEndpoint(participant_, &guid, worker_), 0);
    EXPECT_EQ(log.count("!remove remote endpoint"), 1) << log.all("|");
    // The GUID was asserted by both calls and still has a single record.
    EXPECT_EQ(recordCount(participant_->cursors.ignoredEntity), 1);
}

} // namespace
