// The unkeyed queue receiving DATA: one call's outputs kept, the
// application queue's values read back, and the checker kept across the
// steps of a test (so that nextCommittalSn is followed).
#ifndef tests_pres_psReaderQueue_psReaderQueueReceiveFixture_h
#define tests_pres_psReaderQueue_psReaderQueueReceiveFixture_h
#include <memory>

#include "psReaderQueueFixture.h"
#include "support/mockClock.h"

namespace pavo::test {

using Sn = REDASequenceNumber;
using Writer = PRESPsReaderQueueRemoteWriterQueue;

// The high word is zero, so a test can compare the low word alone when it checks a number.
inline Sn sn(uint32_t low) {
    return Sn{0, low};
}

// What one receive or commit call reported.
struct Outcome {
    // Starts at -1, apart from the 0 and 1 the tests expect, so an Outcome whose call never ran
    // matches neither.
    int result = -1;
    int32_t committed = 0;
    int32_t exceeded = 0;
    int32_t lost = 0;
    int32_t lostReason = 0;
    int32_t rejected = 0;
    int32_t rejectedReason = 0;
};

class PsReceiveFixture : public PsQueueFixture {
  protected:
    void SetUp() override {
        // The base set-up runs first, so the mock clock assigned next is the one that stands when
        // build() creates the queue.
        PsQueueFixture::SetUp();
        clock_ = mockClock_.clock();
    }
    // The checker is bound to the queue pointer of this build, so it has to be made after the
    // queue. Building again replaces it, and the numbers it followed for the previous queue go
    // with it.
    void build(const PRESReaderContentFilterPolicy *filter = nullptr) {
        PsQueueFixture::build(filter);
        checker_ = std::make_unique<PsReaderQueueChecker>(queue_);
    }
    void check(const char *step = "") const { checker_->check(step); }

    // A reserved count of -1 means unknown. The checker runs before the outcome is returned, so a
    // refused DATA has to leave the queue consistent just as an accepted one does.
    Outcome receive(Received &r, Writer *w, const Sn *first = nullptr, const Sn *last = nullptr,
                    int32_t reserved = -1, void *crypto = nullptr) {
        Outcome o;
        o.result = PRESPsReaderQueue_newData(
            queue_, &o.committed, &o.exceeded, &o.lost, &o.lostReason, &o.rejected,
            &o.rejectedReason, nullptr, w, first, last, &r.sample, nullptr, crypto,
            w != nullptr ? w->ownershipStrength : 0, reserved, nullptr, nullptr, nullptr,
            &changedSlots_, nullptr, nullptr);
        check("after newData");
        return o;
    }
    // A plain DATA with one counter.
    Outcome data(Writer *w, uint32_t seq, uint32_t value, const Sn *first = nullptr,
                 const Sn *last = nullptr, int32_t reserved = -1) {
        Received r(true, sn(seq));
        r.counter(value);
        return receive(r, w, first, last, reserved);
    }
    // Handles both ways of closing a number, since the two calls take the same arguments. They
    // report no committed or exceeded count, so those fields stay 0 here.
    Outcome settle(bool lost, Writer *w, uint32_t seq, int32_t held = -1) {
        Outcome o;
        const Sn s = sn(seq);
        const MOXNtpTime now = mockClock_.now();
        o.result = (lost ? PRESPsReaderQueue_lostData : PRESPsReaderQueue_commitData)(
            queue_, &o.lost, &o.lostReason, &o.rejected, &o.rejectedReason, w, &s, held, &now, &now,
            nullptr, &changedSlots_, nullptr);
        check(lost ? "after lostData" : "after commitData");
        return o;
    }
    Outcome commit(Writer *w, uint32_t seq) { return settle(false, w, seq); }
    Outcome lose(Writer *w, uint32_t seq) { return settle(true, w, seq); }

    // The counters of the application queue, in commit order.
    std::vector<uint32_t> committed() const {
        std::vector<uint32_t> out;
        for (const PRESPsReaderQueueEntry *e = queue_->polledFirst; e != nullptr;
             e = e->polledNext) {
            // An entry made from a batch holds several samples, so one entry can add several
            // values.
            for (const REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList);
                 n != nullptr; n = n->next) {
                // The cast relies on the list node being at the very start of the sample.
                const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(n);
                // A sample without user data shows up as 0xFFFFFFFF, so it is neither dereferenced
                // nor silently left out.
                out.push_back(s->userSample != nullptr
                                  ? static_cast<const Counter *>(s->userSample)->value
                                  : 0xFFFFFFFFu);
            }
        }
        return out;
    }
    // Walks the lowest level of the skiplist, which links all nodes in order; the head itself
    // carries no entry. DATA received as 3, 2, 4 therefore reads back as 2, 3, 4.
    std::vector<uint32_t> pending(const Writer *w) const {
        std::vector<uint32_t> out;
        for (const REDASkiplistNode *n = w->entrySkiplist.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            out.push_back(
                static_cast<const PRESPsReaderQueueEntry *>(n->userData)->sequenceNumber.low);
        }
        return out;
    }

    MockClock mockClock_;
    std::unique_ptr<PsReaderQueueChecker> checker_;
    uint32_t changedSlots_ = 0; // the query-condition slots the last call changed
};

} // namespace pavo::test

#endif
