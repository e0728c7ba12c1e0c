// Readers destroyed through the service: the refusals come before anything
// is torn down, so a refused reader keeps working and a later destroy
// releases its security state exactly once; a subscriber emptied with one
// reader still lending samples loses the others and reports it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pres/pres_log.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"

namespace {

using pavo::test::LogCapture;
using pstest::Loan;

// Checks what a refused and a successful destroy leave behind, by return code, reason, log text,
// entity state and calls counted in a recording set of security plugins. configure() hooks those
// plugins in, protect() gives a reader the security state whose release is counted, and destroy()
// goes through the service while keeping readers_ in step. The tests first provoke a refusal with
// a condition or a loan, then remove the obstacle and, for a single reader, destroy it for good.
class PsReaderDestroy : public pstest::PsReaderFixture {
  protected:
    // Before the participant is made: with the security plugins.
    void configure(PRESPsServiceProperty &) override {
        record_ = plugins_.record();
        property_.securityPluginsLoaded = 1;
        security_ = &record_;
    }
    int destroy(PRESLocalEndpoint *e, int *reason) {
        const int ok =
            PRESPsService_destroyLocalEndpoint(&service_->parent, reason, nullptr, e, worker_);
        if (ok != 0) {
            // Only a destroyed reader leaves the list; a refused one still exists and stays in it.
            readers_.erase(std::remove(readers_.begin(), readers_.end(), e), readers_.end());
        }
        return ok;
    }
    // A protected reader: a crypto handle and valid security attributes.
    void protect(PRESLocalEndpoint *e) {
        e->cryptoHandle = &cryptoHandle_;
        const uint32_t valid = 0x80000010u;
        std::memcpy(e->securityAttributes, &valid, sizeof(valid));
    }
    // Adds up both ways of unregistering and the return of the attributes, so 0 means that a
    // refusal touched none of them.
    int securityCalls() const {
        return plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER) +
               plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER) +
               plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES);
    }

    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
    int cryptoHandle_ = 0;
};

TEST_F(PsReaderDestroy, AReaderWithAReadConditionIsRefusedAndKeepsWorking) {
    for (const uint32_t objectId : {0x107u, 0x104u}) { // keyed and unkeyed
        SCOPED_TRACE(objectId);
        PRESLocalEndpoint *e = reader(objectId);
        protect(e);
        PRESCondition *read = PRESPsReader_createReadCondition(handle(e), 0xFFFFFFFF, 0xFFFFFFFF,
                                                               0xFFFFFFFF, 0xFFFFFFFF, worker_);
        ASSERT_NE(read, nullptr);
        // Drops whatever was recorded while setting up, so the counts below start with the first
        // destroy.
        plugins_.clearCalls();
        {
            // The scope limits the capture to the refused destroy, so the single message counted
            // comes from it.
            LogCapture log(PRESLog_setBitmaps);
            int reason = 0;
            EXPECT_EQ(destroy(e, &reason), 0);
            EXPECT_EQ(reason, PRES_RETURN_PRECONDITION_NOT_MET);
            EXPECT_EQ(log.count("!delete read conditions attached"), 1) << log.all("\n");
        }
        EXPECT_EQ(securityCalls(), 0);
        // The handle protect() stored is still there, so the refusal came before the reader's
        // security state was given up.
        EXPECT_EQ(e->cryptoHandle, &cryptoHandle_);
        // Still usable: a sample goes in and comes out.
        ASSERT_EQ(add(e, 1, 5), 1);
        Loan l = readOrTake(e, true);
        EXPECT_EQ(l.infoCount, 1);
        // The loan has to go back here, since an outstanding loan would make the destroy below
        // fail for a reason of its own.
        EXPECT_EQ(finish(e, l), 1);
        EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e), read, worker_), PRES_RETURN_OK);
        int reason = 0;
        EXPECT_EQ(destroy(e, &reason), 1);
        EXPECT_EQ(reason, PRES_RETURN_OK);
        // The calls were not cleared after the refusal, which had added none, so both belong to
        // this second destroy.
        EXPECT_EQ(securityCalls(), 2); // unregistered at once, attributes returned
        EXPECT_EQ(e->head.entity.state, 3);
    }
}

TEST_F(PsReaderDestroy, AReaderRefusedForLoansReleasesItsSecurityOnceWhenDestroyedLater) {
    PRESLocalEndpoint *e = reader(0x107);
    protect(e);
    ASSERT_EQ(add(e, 1, 5), 1);
    // A read, not a take, is enough: what blocks the destroy is the loan that stays open until
    // finish().
    Loan l = readOrTake(e, false);
    ASSERT_EQ(l.infoCount, 1);
    plugins_.clearCalls();
    {
        LogCapture log(PRESLog_setBitmaps);
        int reason = 0;
        EXPECT_EQ(destroy(e, &reason), 0);
        // An open loan has its own reason, distinct from the unmet precondition that an attached
        // condition gives.
        EXPECT_EQ(reason, PRES_RETURN_ENTITY_NOT_EMPTY);
        EXPECT_EQ(log.count("outstanding loans"), 1) << log.all("\n");
    }
    EXPECT_EQ(securityCalls(), 0);
    // A live reader shows state 1 here; after a successful destroy the other tests see 3.
    EXPECT_EQ(e->head.entity.state, 1);
    EXPECT_EQ(finish(e, l), 1);
    int reason = 0;
    ASSERT_EQ(destroy(e, &reason), 1);
    // Counted slot by slot, because a sum of 2 could also come from one slot called twice.
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_UNREGISTER_DATAREADER), 1);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_PREUNREGISTER_DATAREADER), 0);
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_RETURN_ENDPOINT_SECURITY_ATTRIBUTES),
              1);
    EXPECT_EQ(e->cryptoHandle, nullptr);
}

TEST_F(PsReaderDestroy, EmptyingASubscriberDestroysTheReadersWithoutLoans) {
    // The lending reader is created first, but its object id lies between the other two. Whether
    // readers are visited by creation or by ascending id, at least one follows it, so stopping at
    // the refusal would show.
    PRESLocalEndpoint *lending = reader(0x207);
    PRESLocalEndpoint *first = reader(0x107);
    PRESLocalEndpoint *last = reader(0x307);
    ASSERT_EQ(add(lending, 1, 5), 1);
    Loan l = readOrTake(lending, false);
    ASSERT_EQ(l.infoCount, 1);
    int reason = 0;
    EXPECT_EQ(PRESPsService_destroyAllLocalEndpointsInGroup(&service_->parent, &reason, subscriber_,
                                                            worker_),
              0);
    // The call as a whole reports failure although two of the three readers are gone.
    EXPECT_EQ(reason, PRES_RETURN_ENTITY_NOT_EMPTY);
    EXPECT_EQ(first->head.entity.state, 3);
    EXPECT_EQ(last->head.entity.state, 3);
    EXPECT_EQ(lending->head.entity.state, 1);
    // The group call bypasses the destroy() helper, so the two destroyed readers have to be
    // removed from the list here.
    readers_.erase(std::remove_if(readers_.begin(), readers_.end(),
                                  [&](PRESLocalEndpoint *e) { return e != lending; }),
                   readers_.end());
    // Ends the loan that blocked the destroy, so the remaining reader can be destroyed afterwards.
    EXPECT_EQ(finish(lending, l), 1);
}

} // namespace
