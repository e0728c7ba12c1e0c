// Remote endpoint unicast locators derived again from a changed
// participant, and loss probabilities from reachability reports.
#include <gtest/gtest.h>

#include "pres/entityKind.hpp"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteLocators.h"
#include "pres/pres_psRemoteQuery.h"
#include "psService/PsServiceRemoteEndpointI.h"
#include "psServiceRemoteEndpointFixture.h"
#include "support/logCapture.h"

namespace pstest {
namespace {

MOXNetioLocator remoteLocatorsUdp(uint8_t last, uint32_t port) {
    MOXNetioLocator l{};
    MOXNetioLocator_initialize(&l);
    l.kind = 1; // UDPv4
    l.address.network_ordered_value[15] = last;
    l.port = port;
    return l;
}

// Changes the participant's record directly and reads the effect back through the service's
// locator getters and its count of pending modify events.
class RemoteLocators : public RemoteEndpoints {
  protected:
    // The remote participant's default unicast locators.
    void setParticipantLocators(std::initializer_list<MOXNetioLocator> locators) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESRemoteParticipantKey key{kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2]};
        ASSERT_TRUE(cursor.gotoKey(&key));
        auto *rw = cursor.modify<PRESRemoteParticipantRW>();
        ASSERT_NE(rw, nullptr);
        // The count is reset and then serves as the write index, so the given list replaces the
        // old one: two locators fill slots 0 and 1 and leave the count at 2.
        rw->defaultUnicastLocator.count = 0;
        for (const MOXNetioLocator &l : locators) {
            rw->defaultUnicastLocator.locators[rw->defaultUnicastLocator.count++] = l;
        }
        cursor.finishModify();
    }
    int modifyEvents() {
        return pendingEvents(pavo::pres::psService::kModifyRemoteEndpointListener);
    }
    // Clears events left by the set-up, so that a later modifyEvents counts only what the step
    // under test posted. The enabled flag returns to its former state afterwards.
    void drainEvents() {
        const bool enabled = service_->enabled != 0;
        service_->enabled = 0; // the handlers drop what they find
        fire();
        service_->enabled = enabled ? 1 : 0;
    }
    PRESLocatorDerivableQosPolicy unicastOf(const MIGRtpsGuid &guid) {
        PRESLocatorDerivableQosPolicy u{};
        // Needed only because the reader getter also fills in multicast locators; it is discarded.
        PRESLocatorDerivableQosPolicy m{};
        const int ok =
            pavo::pres::isWriter(guid.objectId)
                ? PRESPsService_getRemoteWriterLocators(service_, nullptr, &u, &guid, worker_)
                : PRESPsService_getRemoteReaderLocators(service_, nullptr, &m, &u, &guid, worker_);
        EXPECT_EQ(ok, 1);
        return u;
    }
    // Builds a report that lists the locators that were reached and applies it to readers or
    // writers. A locator an endpoint has but the list lacks counts as not reached.
    int reachability(bool readers, std::initializer_list<MOXNetioLocator> reached) {
        // The list nodes come from the service's own locator pool, so the finalize call below has
        // to be given the same pool to take them back.
        REDAFastBufferPool *pool = service_->pools[PRES_PS_SERVICE_POOL_LOCATOR];
        PRESLocatorReachabilitySample report{};
        // The report names the remote participant itself: 0x000001C1 is the RTPS entity id for a
        // participant.
        report.participantGuid = remoteGuid(0x000001C1);
        for (const MOXNetioLocator &l : reached) {
            EXPECT_NE(MOXNetioLocatorInlineList_addNodeToBackEA(&report.locators, pool, &l),
                      nullptr);
        }
        // The result is held in ok so that the list is finalized whether or not the update
        // succeeded.
        const int ok = readers ? PRESPsService_updateRemoteReadersLocatorsLossProbability(
                                     service_, &report, &report.locators, worker_)
                               : PRESPsService_updateRemoteWritersLocatorsLossProbability(
                                     service_, &report, &report.locators, worker_);
        MOXNetioLocatorInlineList_finalizeEA(&report.locators, pool);
        return ok;
    }
};

TEST_F(RemoteLocators, ParticipantChangeDerivesOnlyDerivedUserAndGroupWriters) {
    setParticipantLocators({remoteLocatorsUdp(1, 7410)});
    // One row per kind of endpoint, with whether it brings its own locators and whether a
    // participant change should reach it. The announced flag is applied to writers only; reader
    // rows leave it false.
    const struct {
        uint32_t objectId;
        bool announced;
        bool rederived;
    } endpoints[] = {
        {0x00000102, false, true},  // user writer, derived
        {0x00000202, true, false},  // user writer with its own locators
        {0x0000018C, false, true},  // built-in group writer (low bits 0xC)
        {0x000003C2, false, false}, // other built-in writer
        {0x00000107, false, true},  // user reader
        {0x000001C7, false, false}, // built-in reader: never
    };
    for (const auto &e : endpoints) {
        const MIGRtpsGuid guid = remoteGuid(e.objectId);
        if (pavo::pres::isWriter(e.objectId)) {
            auto d = writerData();
            // A writer marked as derived takes its locators from the participant. One that is not
            // gets a single locator on port 9000, which the participant never uses, so an
            // overwrite would show.
            d->parameter.unicastLocator.isDerived = e.announced ? 0 : 1;
            if (e.announced) {
                d->parameter.unicastLocator.policy.count = 1;
                d->parameter.unicastLocator.policy.locators[0] = remoteLocatorsUdp(9, 9000);
            }
            ASSERT_EQ(assertEndpoint(guid, d.get()), 1);
        } else {
            auto d = readerData();
            ASSERT_EQ(assertEndpoint(guid, d.get()), 1);
        }
    }
    // Asserting the endpoints posts modify events of its own, which would spoil the count at the
    // end.
    drainEvents();
    // Taken between the first derivation and the participant change, so rows that must not be
    // derived again can be held to their old count.
    std::vector<int32_t> before;
    for (const auto &e : endpoints) {
        before.push_back(unicastOf(remoteGuid(e.objectId)).policy.count);
    }
    // Keeps the first locator and adds a second, so an endpoint that was derived again is
    // recognised by a count of 2.
    setParticipantLocators({remoteLocatorsUdp(1, 7410), remoteLocatorsUdp(2, 7412)});
    ASSERT_EQ(PRESPsService_updateRemoteEndpointsUnicastLocators(&service_->parent, kRemotePrefix,
                                                                 worker_),
              1);
    int expected = 0;
    for (size_t i = 0; i < std::size(endpoints); ++i) {
        const auto &e = endpoints[i];
        SCOPED_TRACE(e.objectId);
        const PRESLocatorDerivableQosPolicy u = unicastOf(remoteGuid(e.objectId));
        // The writer with its own locator, for example, was read as 1 before and must still be 1,
        // while the derived user writer has to show 2.
        EXPECT_EQ(u.policy.count, e.rederived ? 2 : before[i]);
        if (e.announced) {
            EXPECT_EQ(u.derived, 0);
            EXPECT_EQ(u.policy.locators[0].port, 9000u);
        }
        // Adds up to 3 for this table: the derived user writer, the group writer and the user
        // reader. One modify event is due for each and none for the other rows.
        expected += e.rederived ? 1 : 0;
    }
    EXPECT_EQ(modifyEvents(), expected);
}

TEST_F(RemoteLocators, ReachabilitySetsLossAndPostsOnlyOnChange) {
    // Two locators let a report reach one and miss the other, so both outcomes are visible on a
    // single endpoint.
    setParticipantLocators({remoteLocatorsUdp(1, 7410), remoteLocatorsUdp(2, 7412)});
    const MIGRtpsGuid reader = remoteGuid(0x00000107);
    const MIGRtpsGuid writer = remoteGuid(0x00000102);
    const MIGRtpsGuid requestReader = remoteGuid(0x00020087);
    const MIGRtpsGuid requestWriter = remoteGuid(0x00020082);
    const MIGRtpsGuid secureRequestWriter = remoteGuid(0xFF020082);
    // The request endpoints are asserted just like the plain reader and writer, so a difference in
    // their loss below comes from their object ids and not from their data.
    for (const MIGRtpsGuid &g : {reader, requestReader}) {
        auto d = readerData();
        ASSERT_EQ(assertEndpoint(g, d.get()), 1);
    }
    for (const MIGRtpsGuid &g : {writer, requestWriter, secureRequestWriter}) {
        auto d = writerData();
        ASSERT_EQ(assertEndpoint(g, d.get()), 1);
    }
    drainEvents();
    // Asks the service again on each call, so it returns the present value and not one kept from
    // before a report.
    const auto loss = [&](const MIGRtpsGuid &g, int i) {
        return unicastOf(g).policy.locators[i].lossProbability;
    };
    // Only the first locator reached: the second becomes unreachable.
    ASSERT_EQ(reachability(true, {remoteLocatorsUdp(1, 7410)}), 1);
    // The first call covered readers only. Writers are updated by a separate function and need a
    // report of their own.
    ASSERT_EQ(reachability(false, {remoteLocatorsUdp(1, 7410)}), 1);
    // The reached locator has loss 0.0 and the missing one 1.0.
    EXPECT_EQ(loss(reader, 0), 0.0f);
    EXPECT_EQ(loss(reader, 1), 1.0f);
    EXPECT_EQ(loss(writer, 1), 1.0f);
    // The same reports must leave the request endpoints alone: their second locator stays at 0.0
    // although it was not reached.
    for (const MIGRtpsGuid &g : {requestReader, requestWriter, secureRequestWriter}) {
        EXPECT_EQ(loss(g, 1), 0.0f) << g.objectId;
    }
    // One event for the reader and one for the writer; the request endpoints, being unchanged, add
    // none.
    EXPECT_EQ(modifyEvents(), 2);
    drainEvents();
    // All reached: back to 0.0 with an event; reported again: no event.
    ASSERT_EQ(reachability(true, {remoteLocatorsUdp(1, 7410), remoteLocatorsUdp(2, 7412)}), 1);
    EXPECT_EQ(loss(reader, 1), 0.0f);
    // This report went to readers only, so a single event is due even though the writer had a
    // lossy locator as well.
    EXPECT_EQ(modifyEvents(), 1);
    drainEvents();
    // Repeats the report word for word. The loss is already 0.0, so nothing changes and nothing
    // may be posted.
    ASSERT_EQ(reachability(true, {remoteLocatorsUdp(1, 7410), remoteLocatorsUdp(2, 7412)}), 1);
    EXPECT_EQ(modifyEvents(), 0);
}

TEST_F(RemoteLocators, RemovedParticipantRecordIsLeftAlone) {
    auto d = writerData();
    ASSERT_EQ(assertEndpoint(remoteGuid(0x00000102), d.get()), 1);
    drainEvents();
    const PRESRemoteParticipantKey key{kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2]};
    // Stays positioned on the participant's record while another cursor removes it. The two use
    // different cursor slots, 0 and 1, of the same table.
    pavo::pres::participant::TableCursor held(participant_->cursors.remoteParticipant[0],
                                              "remoteParticipant", worker_);
    ASSERT_TRUE(held && held.gotoKey(&key));
    {
        // Confined to a block so that the removing cursor has ended before the update runs with
        // the held one.
        pavo::pres::participant::TableCursor remover(participant_->cursors.remoteParticipant[1],
                                                     "remoteParticipant", worker_);
        ASSERT_TRUE(remover.startedAndLocked() && remover.gotoKey(&key));
        ASSERT_TRUE(remover.remove());
    }
    // A participant that vanished in the meantime is not an error: the update must report success,
    // and the check below requires that it posted no events.
    EXPECT_EQ(PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor(&service_->parent,
                                                                           held.get(), worker_),
              1);
    EXPECT_EQ(modifyEvents(), 0);
}

} // namespace
} // namespace pstest
