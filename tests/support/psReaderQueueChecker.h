// An invariant checker for the unkeyed reader queue: from its records alone
// it recomputes the counts the queue keeps incrementally (samples held by
// entries, per-writer pending samples, the read and not-read entry counts,
// the writer counts) and the balances of its pools, the order of the
// pending lists and of the application queue, nextCommittalSn never moving
// backwards and the committal record, and reports every
// difference as a test failure. Run it after each step of a test.
#ifndef tests_support_psReaderQueueChecker_h
#define tests_support_psReaderQueueChecker_h
#include <cstdint>
#include <map>
#include <vector>

#include "pres/pres_psReaderQueue.h"

namespace pavo::test {

class PsReaderQueueChecker {
  public:
    explicit PsReaderQueueChecker(const PRESPsReaderQueue *queue) : q_(queue) {}

    // Entries a test holds outside the queue (a list built by one store
    // call and not yet returned) count as held; NULL forgets them.
    void setHeld(const REDAInlineList *entries) { held_ = entries; }
    // The infos read and take lent and finish has not given back (of any
    // queue); NULL forgets them. Lent samples out of their entries and
    // lent entries out of the application queue still count.
    void setLoans(const std::vector<PRESLoanedSampleInfo *> *infos) { loans_ = infos; }

    // Every check; failures name the step.
    void check(const char *step = "") const;

  private:
    void checkIndexes() const;

    const PRESPsReaderQueue *q_;
    const REDAInlineList *held_ = nullptr;
    const std::vector<PRESLoanedSampleInfo *> *loans_ = nullptr;
    mutable int64_t peak_ = 0;
    // nextCommittalSn of each writer queue at the last check.
    mutable std::map<const PRESPsReaderQueueRemoteWriterQueue *, REDASequenceNumber> nextCommittal_;
};

} // namespace pavo::test

#endif
