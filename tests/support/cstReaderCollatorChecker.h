// An invariant checker for the keyed reader queue: from its records alone it
// recomputes the bookkeeping the queue keeps incrementally (counts, state
// bitmaps, lists, filter queues, statistics, the index manager's samples)
// and reports every difference as a test failure. Run it after each step of
// a test. Also a helper that builds remote writer queue records for tests
// that need writers without the remote-writer operations.
#ifndef tests_support_cstReaderCollatorChecker_h
#define tests_support_cstReaderCollatorChecker_h
#include <cstdint>
#include <map>

#include "pres/pres_cstReaderCollator.h"

namespace pavo::test {

class CollatorChecker {
  public:
    explicit CollatorChecker(const PRESCstReaderCollator *collator) : c_(collator) {}

    // Samples taken out of the queue's bookkeeping but still lent count in
    // their instance and the queue until the loan ends; no list holds them,
    // so the test says how many an instance has (0 forgets it).
    void setLent(const PRESCstReaderCollatorRegisteredKeyedEntry *instance, int32_t samples,
                 int32_t counted);

    // A queue is in the retry list exactly when a stopped walk left entries
    // held below its in-order mark, while every walk goes through the
    // service entry points; tests that walk a queue directly turn this off.
    void setRetryListExact(bool exact) { exactRetryList_ = exact; }

    // Every check; failures name the step.
    void check(const char *step = "") const;

  private:
    struct Lent {
        int32_t samples;
        int32_t counted;
    };
    void checkQueue() const;
    void checkInstances() const;
    void checkLists() const;
    void checkStatistics() const;
    void checkReadConditions() const;
    void checkQuerySlot(int32_t slot) const;
    void checkIndexManager() const;
    void checkWriters() const;

    const PRESCstReaderCollator *c_;
    std::map<const PRESCstReaderCollatorRegisteredKeyedEntry *, Lent> lent_;
    // The statistics peaks seen so far: a peak never falls.
    mutable int64_t peaks_[4] = {0, 0, 0, 0};
    bool exactRetryList_ = true;
    // The marks each writer queue showed last: they never fall.
    struct Marks {
        MIGRtpsGuid guid;
        REDASequenceNumber inOrder;
        REDASequenceNumber endedSet;
    };
    mutable std::map<const PRESCstReaderCollatorRemoteWriterQueue *, Marks> marks_;
};

// What a remote writer queue record needs for the instance bookkeeping.
struct TestRemoteWriterShape {
    MIGRtpsGuid guid{1, 1, 1, 0x102};
    MIGRtpsGuid virtualGuid{0, 0, 0, 0}; // zero: the writer's GUID
    int32_t strength = 0;
    MOXNtpTime inactiveSince{0, 0}; // zero: active
    MOXNtpTime lifespan MOX_NTP_TIME_INFINITE;
    int32_t exempt = 0;
    uint32_t dataRepresentationMask = 0x1;
};

// A writer queue made by the collator for shape's writer, then given the
// strength, representation and inactivity shape asks for.
PRESCstReaderCollatorRemoteWriterQueue *
newTestRemoteWriter(PRESCstReaderCollator *collator, const TestRemoteWriterShape &shape = {});
// Returns the writer queue without changing instance states.
void deleteTestRemoteWriter(PRESCstReaderCollator *collator,
                            PRESCstReaderCollatorRemoteWriterQueue *writer);

} // namespace pavo::test

#endif
