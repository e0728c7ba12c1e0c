// Whether a local and a remote endpoint of one topic may be linked: the
// type match, the QoS rules, data representation, security attributes and
// the writer's channel filters against the reader's filter.
#include <cinttypes>
#include <cstring>
#include <string>

#include "PsServiceI.h"
#include "PsServiceLinkI.h"
#include "log/log_common.h"
#include "osapi/activityScope.hpp"
#include "osapi/nanoseconds.hpp"
#include "osapi/osapi_time.h"
#include "pres/entityKind.hpp"
#include "pres/pres_log.h"
#include "pres/pres_participantCompatibility.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psServiceMatch.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "pres/psServiceMatch.hpp"
#include "reda/reda_pattern.h"

namespace pavo::pres::psService {
namespace {

// Kind names of the QoS messages; a value outside a table prints "invalid".
const char *kindName(const char *const *names, uint32_t count, uint32_t kind, uint32_t first = 0) {
    // With first = 1, kind 2 gives index 1, while kind 0 falls below first and is invalid. A kind
    // past the table's end is caught by the second test, so the array is not read out of bounds.
    if (kind < first || kind - first >= count) {
        return "invalid";
    }
    return names[kind - first];
}
// Reliability kinds count from 1, so nameOf is called with first = 1 here: kind 1 prints "best
// effort" and kind 2 "reliable".
constexpr const char *kReliabilityNames[] = {"best effort", "reliable"};
// Entry 0 belongs to acknowledgment kind 1. Kind 0 has no entry and gets its name from ackName.
constexpr const char *kAckNames[] = {"application auto acknowledgment",
                                     "application ordered acknowledgment",
                                     "application explicit acknowledgment"};
constexpr const char *kOwnershipNames[] = {"shared", "exclusive"};
// The index is the access scope itself. Index 3, "highest offered", is the one reader value that
// checkPresentation exempts from the order test.
constexpr const char *kScopeNames[] = {"instance", "topic", "group", "highest offered"};
constexpr const char *kLivelinessNames[] = {"automatic", "manual by participant",
                                            "manual by topic"};
constexpr const char *kDurabilityNames[] = {"volatile", "transient local", "transient",
                                            "persistent"};
constexpr const char *kDestinationOrderNames[] = {"by reception timestamp", "by source timestamp"};
constexpr const char *kConsistencyNames[] = {"PRES_NO_RECOVER_INSTANCE_STATE_CONSISTENCY",
                                             "PRES_RECOVER_INSTANCE_STATE_CONSISTENCY"};
// Compared byte by byte in versionBelow. The unsupported-version warning prints the same four
// numbers as literals, so the two places must change together.
constexpr PRESProductVersion kConsistencyMinimumVersion = {7, 0, 0, 0};

// The table's length is deduced as N, so a name added to a table widens the accepted range by
// itself. A negative kind turns into a very large unsigned number and prints "invalid" instead of
// indexing before the table.
template <size_t N>
const char *nameOf(const char *const (&names)[N], int32_t kind, uint32_t first = 0) {
    return kindName(names, N, static_cast<uint32_t>(kind), first);
}

// Kind 0 is answered here because the table starts at kind 1. Kind 1 therefore maps to entry 0 and
// kind 4 prints "invalid".
const char *ackName(int32_t kind) {
    return kind == 0 ? "protocol acknowledgment" : nameOf(kAckNames, kind, 1);
}

// Kinds are compared as unsigned numbers, so a negative kind ranks above the non-negative ones:
// below(0, -1) is true and below(-1, 0) is false. Equal kinds are not below each other, which is
// what lets equal QoS pass.
bool below(int32_t a, int32_t b) {
    return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

// The fields are copied into byte arrays in order of weight, so memcmp gives a lexicographic
// compare that does not depend on the struct's layout. {6, 1, 0, 0} is below {7, 0, 0, 0} because
// the first byte decides; {7, 0, 0, 0} is not below itself.
bool versionBelow(const PRESProductVersion &v, const PRESProductVersion &minimum) {
    const uint8_t left[] = {v.major, v.minor, v.release, v.revision};
    const uint8_t right[] = {minimum.major, minimum.minor, minimum.release, minimum.revision};
    return std::memcmp(left, right, sizeof left) < 0;
}

// Goes through int64_t first so that a negative second count is sign-extended to 64 bits, then to
// the unsigned type the %016llx format expects. A value of -1 prints as sixteen f digits.
unsigned long long secondsOf(const MOXNtpTime &t) {
    return static_cast<unsigned long long>(static_cast<int64_t>(t.sec));
}

// Records one failing rule: its policy's counter and the last policy id.
class QosRuleFailures {
  public:
    // Holds a reference to the endpoint's own status, so a failure is recorded there at once and
    // is not undone later. The status must outlive this object.
    explicit QosRuleFailures(PRESPsServiceIncompatibleQosStatus &status) : status_(status) {}
    // Can run several times for one pair, and even several times for one slot: a pair that fails
    // both the reliability kind and the acknowledgment kind raises the reliability counter by 2.
    // The last call decides lastPolicyId.
    void fail(int32_t policyId, int slot) {
        status_.lastPolicyId = policyId;
        status_.policies[slot].count = MOXOsapiUtility_int32PlusN(status_.policies[slot].count, 1);
        // Goes from true to false and is not set back, so one failing rule is enough to refuse the
        // pair whatever later rules say.
        passed_ = false;
    }
    bool passed() const { return passed_; }

  private:
    PRESPsServiceIncompatibleQosStatus &status_;
    bool passed_ = true;
};

// Slots of the status's policy pairs.
enum PolicySlot {
    // These values index status.policies and are not the policy ids passed beside them:
    // reliability is slot 0 but id 11, presentation slot 2 but id 3. Changing the order here would
    // move the counters a reader of the status sees.
    kReliabilitySlot = 0,
    kOwnershipSlot,
    kPresentationSlot,
    kLivelinessSlot,
    kDurabilitySlot,
    kDeadlineSlot,
    kLatencyBudgetSlot,
    kDestinationOrderSlot,
    kDataRepresentationSlot
};

// The ## before __VA_ARGS__ drops the preceding comma when a message has no arguments. kSubmodule
// is looked up where the macro is used.
#define PRES_MATCH_WARN(format, ...)                                                               \
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE, format,     \
                     ##__VA_ARGS__)

// The rule is not symmetric, because only the remote side's view carries a product version. A
// local writer reads the reader's version, a local reader the writer's; the local view's version
// is all zero and must not be tested.
void checkInstanceStateConsistency(const MatchQosView &w, const MatchQosView &r, bool localIsWriter,
                                   QosRuleFailures &failures) {
    const int32_t writerKind = w.reliability.instanceStateConsistencyKind;
    const int32_t readerKind = r.reliability.instanceStateConsistencyKind;
    if (localIsWriter) {
        if (!versionBelow(r.productVersion, kConsistencyMinimumVersion) && readerKind == 1 &&
            writerKind == 0) {
            // Shares policy id and slot with the other reliability rules, so the status alone does
            // not tell which of them failed; the log text does.
            failures.fail(11, kReliabilitySlot);
            PRES_MATCH_WARN("Instance state consistency kind: writer: (%s), reader: (%s)",
                            nameOf(kConsistencyNames, writerKind),
                            nameOf(kConsistencyNames, readerKind));
        }
        return;
    }
    // A reader that does not ask for recovery accepts either writer kind, so the writer's version
    // is of no interest.
    if (readerKind != 1) {
        return;
    }
    // An old writer leads to a warning only and the pair still passes this rule. Returning here
    // keeps the test of the writer's kind below from refusing it.
    if (versionBelow(w.productVersion, kConsistencyMinimumVersion)) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_CONSISTENCY_UNSUPPORTED_sdddddddd,
                     nameOf(kConsistencyNames, readerKind), w.productVersion.major,
                     w.productVersion.minor, w.productVersion.release, w.productVersion.revision, 7,
                     0, 0, 0);
        return;
    }
    if (writerKind == 0) {
        failures.fail(11, kReliabilitySlot);
        PRES_MATCH_WARN("Instance state consistency kind: writer (%s), reader (%s)",
                        nameOf(kConsistencyNames, writerKind),
                        nameOf(kConsistencyNames, readerKind));
    }
}

void checkPresentation(const MatchQosView &w, const MatchQosView &r, QosRuleFailures &failures) {
    const PRESPresentationQosPolicy &wp = w.presentation;
    const PRESPresentationQosPolicy &rp = r.presentation;
    // Scope 3 on the reader takes whatever the writer offers. Without the exemption a writer of
    // scope 1 would count as below 3 and be refused.
    const bool scope = rp.accessScope != 3 && below(wp.accessScope, rp.accessScope);
    // Coherent and ordered access are one-way demands: a writer may offer more than the reader
    // asks for, but not less.
    const bool coherent = rp.coherentAccess == 1 && wp.coherentAccess == 0;
    const bool ordered = rp.orderedAccess == 1 && wp.orderedAccess == 0;
    // The three parts belong to one policy, so a pair that fails all of them still raises the
    // presentation counter by one and gets one log line naming both triples.
    if (!scope && !coherent && !ordered) {
        return;
    }
    failures.fail(3, kPresentationSlot);
    auto coherentName = [](int32_t v) {
        return v == 1 ? "coherent access" : "non-coherent access";
    };
    auto orderedName = [](int32_t v) { return v == 1 ? "ordered access" : "unordered access"; };
    PRES_MATCH_WARN("Presentation: writer (%s, %s, %s), reader (%s, %s, %s)",
                    nameOf(kScopeNames, wp.accessScope), coherentName(wp.coherentAccess),
                    orderedName(wp.orderedAccess), nameOf(kScopeNames, rp.accessScope),
                    coherentName(rp.coherentAccess), orderedName(rp.orderedAccess));
}

// Offered against requested times, as the nanoseconds they stand for: one
// implementation turns 100 ms into the fraction 0x19999999 and another
// rounds up to 0x1999999a, and the same period must not refuse a match.
// Infinite and out-of-range times compare as they are.
int compareTimes(const MOXNtpTime &a, const MOXNtpTime &b) {
    // Only times that pass this test reach the multiplication below. An infinite time has no
    // nanosecond count and is kept away from it.
    auto inRange = [](const MOXNtpTime &t) {
        return !MOXNtpTime_isInfinite(t) && t.sec >= MOX_NTP_TIME_SEC_MIN &&
               t.sec <= MOX_NTP_TIME_SEC_MAX;
    };
    // One unusual time is enough to compare both in their raw form. This keeps an infinite period
    // ordered against a finite one.
    if (!inRange(a) || !inRange(b)) {
        return MOXNtpTime_compare(a, b);
    }
    auto nanoseconds = [](const MOXNtpTime &t) {
        // The int64_t factor makes the product 64 bits wide; three seconds in nanoseconds already
        // exceed a signed 32-bit number. For the two fractions of 100 ms named above, the exact
        // values are about 99999999.86 and 100000000.09 ns, so both round to 100000000 and compare
        // as equal.
        return t.sec * static_cast<int64_t>(MOX_NTP_TIME_NSEC_PER_SEC) +
               static_cast<int64_t>(pavo::osapi::nearestNanoseconds(t.frac));
    };
    const int64_t left = nanoseconds(a);
    const int64_t right = nanoseconds(b);
    return left < right ? -1 : left > right ? 1 : 0;
}

// For the periods the writer's offer must be no longer than the reader's request, so a positive
// compareTimes result is a failure and equal times pass. For the kinds it is the other way round:
// the writer's must not be lower.
void checkTimes(const MatchQosView &w, const MatchQosView &r, bool localIsWriter,
                QosRuleFailures &failures) {
    // Kind and lease duration are one policy and give one failure even if both are wrong. A writer
    // with a 10 s lease fails a reader asking for 5 s, while a writer with 5 s satisfies one
    // asking for 10 s.
    if (below(w.liveliness.kind, r.liveliness.kind) ||
        compareTimes(w.liveliness.leaseDuration, r.liveliness.leaseDuration) > 0) {
        failures.fail(8, kLivelinessSlot);
        PRES_MATCH_WARN("Liveliness: writer (%s, {%016llx,%08X}), reader (%s, {%016llx,%08X})",
                        nameOf(kLivelinessNames, w.liveliness.kind),
                        secondsOf(w.liveliness.leaseDuration), w.liveliness.leaseDuration.frac,
                        nameOf(kLivelinessNames, r.liveliness.kind),
                        secondsOf(r.liveliness.leaseDuration), r.liveliness.leaseDuration.frac);
    }
    // A volatile writer (0) fails a transient local reader (1), whereas a persistent writer (3)
    // satisfies each of the lower kinds.
    if (below(w.durabilityKind, r.durabilityKind)) {
        failures.fail(2, kDurabilitySlot);
        PRES_MATCH_WARN("Durability: writer (%s), reader (%s)",
                        nameOf(kDurabilityNames, w.durabilityKind),
                        nameOf(kDurabilityNames, r.durabilityKind));
    }
    // The writer promises a sample at least once per period, so a 100 ms offer cannot meet a 50 ms
    // request, but a 50 ms offer meets 100 ms.
    if (compareTimes(w.deadline, r.deadline) > 0) {
        failures.fail(4, kDeadlineSlot);
        PRES_MATCH_WARN("Deadline: writer ({%016llx,%08X}), reader ({%016llx,%08X})",
                        secondsOf(w.deadline), w.deadline.frac, secondsOf(r.deadline),
                        r.deadline.frac);
    }
    // Runs even when the deadline has failed, so both counters rise and lastPolicyId moves on from
    // 4 to 5.
    if (compareTimes(w.latencyBudget, r.latencyBudget) > 0) {
        failures.fail(5, kLatencyBudgetSlot);
        PRES_MATCH_WARN(localIsWriter ? "Latency budget duration: writer ({%016llx,%08X}), reader "
                                        "({%016llx,%08X})"
                                      : "Latency budget duration: writer ({%016llx,%08X}), reader "
                                        "{%016llx,%08X})",
                        secondsOf(w.latencyBudget), w.latencyBudget.frac,
                        secondsOf(r.latencyBudget), r.latencyBudget.frac);
    }
}

} // namespace

// Brings the writer's scattered policies into the form the rules compare. The product version
// stays zero, since the rules read a version from the remote side only.
MatchQosView localWriterView(const PRESPsServiceWriterRW &writer) {
    MatchQosView v{};
    v.reliability = writer.reliability;
    v.ownershipKind = writer.ownershipKind;
    // A local endpoint keeps its presentation inside the group's policy; a remote one has it
    // directly in its read-only area.
    v.presentation = writer.groupPresentation.presentation;
    v.liveliness = writer.liveliness;
    v.durabilityKind = writer.durability.kind;
    v.deadline = writer.deadlinePeriod;
    v.latencyBudget = writer.latencyBudget;
    v.destinationOrderKind = writer.destinationOrder.kind;
    return v;
}

// Deadline, latency budget and the rest come from two areas: those two from the read-write one,
// which may change after discovery, the others from the read-only one.
MatchQosView remoteReaderView(const PRESPsServiceRemoteReaderRO &ro,
                              const PRESPsServiceRemoteReaderRW &rw) {
    MatchQosView v{};
    v.reliability = ro.reliability;
    v.ownershipKind = ro.ownership.kind;
    v.presentation = ro.presentation;
    v.liveliness = ro.liveliness;
    v.durabilityKind = ro.durability.kind;
    v.deadline = rw.deadline;
    v.latencyBudget = rw.latencyBudget;
    v.destinationOrderKind = ro.destinationOrder.kind;
    // Needed by checkInstanceStateConsistency when the writer is local. Left at zero, the reader
    // would look older than the minimum and the rule would be skipped.
    v.productVersion = ro.productVersion;
    return v;
}

// Mirror of localWriterView. A policy added to the rules must be filled in all four view
// functions, or one side silently compares as zero.
MatchQosView localReaderView(const PRESPsServiceReaderRW &reader) {
    MatchQosView v{};
    v.reliability = reader.reliability;
    v.ownershipKind = reader.ownershipKind;
    v.presentation = reader.groupPresentation.presentation;
    v.liveliness = reader.liveliness;
    v.durabilityKind = reader.durability.kind;
    v.deadline = reader.deadlinePeriod;
    v.latencyBudget = reader.latencyBudget;
    v.destinationOrderKind = reader.destinationOrder.kind;
    return v;
}

// Has the same split between read-only and read-write areas as remoteReaderView, so a changed
// deadline or latency budget is seen on the next check.
MatchQosView remoteWriterView(const PRESPsServiceRemoteWriterRO &ro,
                              const PRESPsServiceRemoteWriterRW &rw) {
    MatchQosView v{};
    v.reliability = ro.reliability;
    v.ownershipKind = ro.ownership.kind;
    v.presentation = ro.presentation;
    v.liveliness = ro.liveliness;
    v.durabilityKind = ro.durability.kind;
    v.deadline = rw.deadline;
    v.latencyBudget = rw.latencyBudget;
    v.destinationOrderKind = ro.destinationOrder.kind;
    // With a zero version a local reader would treat the writer as too old for state consistency,
    // log a warning and let the pair through.
    v.productVersion = ro.productVersion;
    return v;
}

// Returns 1 when the pair passes, 0 otherwise. No rule ends the function early, so one call counts
// and logs each mismatch. If reliability, deadline and destination order all fail, three counters
// rise and lastPolicyId ends as 12, the last of them.
int checkQosRules(const MatchQosView &w, const MatchQosView &r, bool localIsWriter,
                  PRESPsServiceIncompatibleQosStatus &status) {
    QosRuleFailures failures(status);
    // A best effort writer (1) cannot serve a reliable reader (2); a reliable writer can serve a
    // best effort reader.
    if (below(w.reliability.kind, r.reliability.kind)) {
        failures.fail(11, kReliabilitySlot);
        PRES_MATCH_WARN("Reliability: writer (%s), reader (%s)",
                        nameOf(kReliabilityNames, w.reliability.kind, 1),
                        nameOf(kReliabilityNames, r.reliability.kind, 1));
    }
    // Only the step from protocol to application acknowledgment is tested. A writer of kind 1 and
    // a reader of kind 3 pass, because the nonzero kinds are not compared with each other.
    if (w.reliability.acknowledgmentKind == 0 && r.reliability.acknowledgmentKind != 0) {
        failures.fail(11, kReliabilitySlot);
        PRES_MATCH_WARN("Reliability acknowledgement kind: writer (%s), reader (%s)",
                        ackName(w.reliability.acknowledgmentKind),
                        ackName(r.reliability.acknowledgmentKind));
    }
    checkInstanceStateConsistency(w, r, localIsWriter, failures);
    // Ownership has no stronger and weaker side: the kinds must be equal, so a plain inequality is
    // used here instead of below().
    if (w.ownershipKind != r.ownershipKind) {
        failures.fail(6, kOwnershipSlot);
        PRES_MATCH_WARN(localIsWriter ? "Ownership: writer: (%s), reader: (%s)"
                                      : "Ownership: writer (%s), reader (%s)",
                        nameOf(kOwnershipNames, w.ownershipKind),
                        nameOf(kOwnershipNames, r.ownershipKind));
    }
    // The helpers share the failures object with the rules around them. Their position in this
    // sequence decides which id is left in lastPolicyId.
    checkPresentation(w, r, failures);
    checkTimes(w, r, localIsWriter, failures);
    // A writer ordering by reception (0) fails a reader that wants source timestamps (1); the
    // reverse passes.
    if (below(w.destinationOrderKind, r.destinationOrderKind)) {
        failures.fail(12, kDestinationOrderSlot);
        PRES_MATCH_WARN("Destination order kind: writer (%s), reader (%s)",
                        nameOf(kDestinationOrderNames, w.destinationOrderKind),
                        nameOf(kDestinationOrderNames, r.destinationOrderKind));
    }
    return failures.passed() ? 1 : 0;
}

// Guards readers of kind 2 or 3 that have direct communication turned off. Such a reader is linked
// only if one of the two endpoints has service kind 1 or the remote writer has an old enough
// version. Other readers pass at once.
bool durabilityPreconditionHolds(const PRESDurabilityQosPolicy &readerDurability,
                                 int32_t writerServiceKind, int32_t readerServiceKind,
                                 const PRESProductVersion *remoteWriterVersion) {
    const bool durableReader = readerDurability.kind == 2 || readerDurability.kind == 3;
    if (!durableReader || readerDurability.directCommunication != 0 || writerServiceKind == 1 ||
        readerServiceKind == 1) {
        return true;
    }
    // A version is handed in only when the writer is the remote side. The service kinds have
    // already been looked at, so only the age of the writer is left to decide.
    if (remoteWriterVersion != nullptr) {
        const PRESProductVersion &v = *remoteWriterVersion;
        // Only major and minor count: 5.0 with whatever release passes, 5.1 and 6.0 do not.
        const bool above50 = v.major > 5 || (v.major == 5 && v.minor > 0);
        return !above50;
    }
    // A null version means the writer is local, and for it there is no exemption by age.
    return false;
}

// Last step of the pair check and the only one that touches the incompatible-QoS status. QoS, data
// representation and security are all taken into account before the result is formed, so the
// status and the log show more than the first mismatch.
PRESPsServiceMatchResult
concludePairChecks(const MatchQosView &writer, const MatchQosView &reader, bool localIsWriter,
                   const PRESDataRepresentationQosPolicy &writerRepresentation,
                   const PRESDataRepresentationQosPolicy &readerRepresentation,
                   bool securityCompatible, PRESPsServiceIncompatibleQosStatus &status,
                   const MatchWarningContext &context) {
    bool compatible = checkQosRules(writer, reader, localIsWriter, status) == 1;
    // Called even when the QoS rules have failed, so a representation mismatch is counted as well.
    // Coming after them, it leaves 32 as the last policy id.
    if (!PRESPsService_isWriterReaderDataRepresentationCompatible(&writerRepresentation,
                                                                  &readerRepresentation)) {
        PRESLog_warnIncompatibleDataRepresentation("PRESPsService_checkEndpointCompatibility",
                                                   &writerRepresentation, &readerRepresentation);
        // The representation counter is the last pair of the array and is addressed from its end.
        int32_t &count = status.policies[PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT - 1].count;
        count = MOXOsapiUtility_int32PlusN(count, 1);
        status.lastPolicyId = 32;
        compatible = false;
    }
    // A security mismatch has no policy counter and leaves lastPolicyId as it was. Apart from its
    // own log line it shows up only in the totals below.
    if (!securityCompatible) {
        compatible = false;
    }
    if (compatible) {
        return PRES_PS_SERVICE_MATCH_COMPATIBLE;
    }
    // Raised once per refused pair, however many rules failed. A pair failing three rules adds 1
    // here and 3 across the policy counters.
    status.totalCount = MOXOsapiUtility_int32PlusN(status.totalCount, 1);
    status.totalCountChange = MOXOsapiUtility_int32PlusN(status.totalCountChange, 1);
    // The context serves the log alone. If part of it is null the warning is dropped, but the pair
    // is still refused and counted.
    if (context.service != nullptr && context.remoteRO != nullptr &&
        context.localTopic != nullptr) {
        PRESPsService_printMatchTopicsWarning(context.service, context.remoteRO, context.localTopic,
                                              nullptr, "PRESPsService_checkEndpointCompatibility",
                                              &PRES_LOG_PS_SERVICE_INCOMPATIBLE_QOS_sss,
                                              context.worker);
    }
    return PRES_PS_SERVICE_MATCH_INCOMPATIBLE;
}

namespace {

// A channel's expression as text, bounded by its octets.
std::string channelExpression(const PRESLocatorFilter &filter) {
    // The expression is an octet sequence and need not end in a zero byte, so it is copied into a
    // string before it is used as C text.
    const PRESSequenceOctet &e = filter.expression;
    if (e.buffer == nullptr || e.length == 0) {
        return {};
    }
    // A maximum of 0 sets no bound; otherwise the smaller of the two counts is used. Length 10
    // with maximum 8 reads 8 octets.
    const uint32_t length = e.maximum != 0 && e.length > e.maximum ? e.maximum : e.length;
    const auto *text = reinterpret_cast<const char *>(e.buffer);
    // Text ends at the first zero byte or at the bound, whichever comes first. An octet count of 5
    // that includes two closing zeros gives 3 characters, and a sequence of zeros alone gives an
    // empty string.
    return std::string(text, strnlen(text, length));
}

bool isEmpty(const char *text) {
    return text == nullptr || text[0] == '\0';
}

void logSession(uint32_t index, const char *what) {
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_FILTER_SESSION_us, index, what);
}

// Sets the filter result and the return value together so that the two cannot disagree. It is used
// both when no channel fits and when no status buffer could be had.
PRESPsServiceMatchResult noIntersection(int *result) {
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FILTER_INCOMPATIBLE_TEMPLATE,
                     "No intersection of writer filter and reader filter");
    *result = CHANNEL_FILTER_NO_INTERSECTION;
    return PRES_PS_SERVICE_MATCH_NOT_MATCHED;
}

} // namespace

// Leaves one status per channel for the later session check, and in result the reason for the
// outcome. The statuses are filled only for the results "intersects" and "no intersection", so a
// caller must look at result before trusting them.
PRESPsServiceMatchResult hasMatchingFilter(PRESPsService *service, int *result,
                                           PRESLocatorFilterMatchStatusSeq &status,
                                           const PRESLocatorFilterQosProperty &channels,
                                           const PRESContentFilterProperty &readerFilter,
                                           const FilterTextSettings &settings) {
    // A null service gives a null pool. That is tolerated as long as the outcome is reached before
    // a buffer has to be fetched.
    REDAFastBufferPool *pool =
        service != nullptr ? service->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS]
                           : nullptr;
    // Without channels there is nothing to rule out. Statuses from an earlier call are left in
    // place, and the result code tells the session check to ignore them.
    if (channels.length == 0 || channels.filters == nullptr) {
        *result = CHANNEL_FILTER_NO_CHANNELS;
        return PRES_PS_SERVICE_MATCH_COMPATIBLE;
    }
    // A reader without a filter wants the data of every channel, so per-channel statuses are not
    // needed and a buffer left from an earlier call goes back to its pool.
    if (isEmpty(readerFilter.filterExpression)) {
        if (status.statuses != nullptr) {
            PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(&status, pool);
            // A pointer that is still set shows that the return failed. That is logged but does
            // not change the match.
            if (status.statuses != nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s,
                                  "pres match locator filter");
            }
        }
        *result = CHANNEL_FILTER_NO_READER_FILTER;
        return PRES_PS_SERVICE_MATCH_COMPATIBLE;
    }
    // A missing name is compared as an empty one, because strncmp must not be given a null
    // pointer.
    const char *readerClass = readerFilter.filterName != nullptr ? readerFilter.filterName : "";
    // The compare is bounded by the array size, so a name that fills the array without a closing
    // zero is not read past its end. Expressions of different filter classes are not compared with
    // each other; the pair passes and no statuses are written.
    if (strncmp(channels.filterName, readerClass, sizeof channels.filterName) != 0) {
        logSession(0, "Set filter TRUE (different filter names)");
        *result = CHANNEL_FILTER_DIFFERENT_CLASSES;
        return PRES_PS_SERVICE_MATCH_COMPATIBLE;
    }
    // A buffer from an earlier call is used again; a new one is fetched only if there is none.
    // Without a buffer the channels cannot be told apart, and the pair is refused instead of being
    // passed unchecked.
    if (status.statuses == nullptr &&
        (service == nullptr || !PRESPsService_getBufferForSequenceLocatorFilterMatchStatus(
                                   &status, pool, service->resources.locatorFilterMaxCount))) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "pres match locator filter");
        return noIntersection(result);
    }
    // Never past the buffer, whatever the channel count says.
    const uint32_t count = channels.length < status.maximum ? channels.length : status.maximum;
    // The session check tests its channel index against this length. With 8 channels and room for
    // 4, only the first 4 are evaluated and an index of 5 is later treated as having no status.
    status.length = count;
    // Points at the reader's parameters without copying them; they are needed only during the
    // loop.
    const REDASQLExpressionParameters parameters = {readerFilter.parameters,
                                                    readerFilter.parameterCount};
    bool any = false;
    // Does not stop at the first channel that fits, since the session check later needs the status
    // of each one.
    for (uint32_t i = 0; i < count; ++i) {
        const std::string expression = channelExpression(channels.filters[i]);
        // A channel without an expression carries unfiltered data and therefore fits whatever the
        // reader's filter is.
        if (expression.empty()) {
            status.statuses[i] = 1;
            logSession(i, "Set filter TRUE (empty expressions)");
        } else {
            // Yields exactly 1 or 0, which the test against 1 after the branches relies on.
            status.statuses[i] = PRESPsService_hasIntersectingFilter(
                expression.c_str(), readerFilter.filterExpression, ' ', settings.characterEncoding,
                settings.normalization, settings.escapedCharacters, &parameters);
            logSession(i, status.statuses[i] != 0 ? "Set filter TRUE (intersection)"
                                                  : "Set filter FALSE (intersection)");
        }
        any = any || status.statuses[i] == 1;
    }
    // One fitting channel is enough for the endpoints to match; the unfitting ones are held back
    // per channel in the session check.
    if (!any) {
        return noIntersection(result);
    }
    *result = CHANNEL_FILTER_INTERSECTS;
    return PRES_PS_SERVICE_MATCH_COMPATIBLE;
}

} // namespace pavo::pres::psService

using namespace pavo::pres;
using pavo::pres::psService::kSubmodule;

namespace {

// Longest name without the closing zero. The buffers are declared one byte larger, so both numbers
// must be kept in step.
constexpr int kNameBufferLength = 255;

// A reference must be non-null, have a manager and carry a valid index and epoch. If one of these
// is lacking, matchTopics treats the endpoint as having no type object and goes on to its other
// tests.
bool isUsable(const REDAWeakReference *reference) {
    return reference != nullptr && reference->manager != nullptr &&
           reference->index != REDA_WEAK_REFERENCE_INDEX_INVALID && reference->epoch != UINT32_MAX;
}

// The length is signed and is brought into the range 0 to the array's capacity before use. A
// length of -1 finds nothing, and one above the capacity does not lead the loop past ids.
bool representationListed(const PRESDataRepresentationQosPolicy &policy, int16_t id) {
    const int32_t length = policy.length < 0 ? 0
                           : policy.length > PRES_DATA_REPRESENTATION_MAX_COUNT
                               ? PRES_DATA_REPRESENTATION_MAX_COUNT
                               : policy.length;
    for (int32_t i = 0; i < length; ++i) {
        if (policy.ids[i] == id) {
            return true;
        }
    }
    return false;
}

// A policy without representations stands for {XCDR}, compression mask 0.
PRESDataRepresentationQosPolicy withDefault(const PRESDataRepresentationQosPolicy &policy) {
    // A non-empty policy is returned as it is. Zero and negative lengths both get the default, so
    // two empty policies agree on id 0.
    if (policy.length > 0) {
        return policy;
    }
    PRESDataRepresentationQosPolicy result{};
    result.maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    result.length = 1;
    result.ids[0] = 0;
    result.compressionIds = 0;
    // The level and threshold complete the default policy; the compatibility test reads only the
    // ids, the length and the compression mask.
    result.writerCompressionLevel = 10;
    result.writerCompressionThreshold = 8192;
    return result;
}

#define PRES_MATCH_SECURITY_WARN(format, ...)                                                      \
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_MATCH_TEMPLATE, format, ##__VA_ARGS__)
// Evaluates its argument four times, so pass a plain pointer. The order fits the four %08X fields
// of the messages.
#define PRES_GUID_ARGS(g) (g)->hostId, (g)->appId, (g)->instanceId, (g)->objectId

constexpr MIGRtpsGuid kNoGuid = {0, 0, 0, 0};

// Bit 31 marks an attribute word as filled in. The cast to unsigned keeps the test free of sign
// effects: 0x80000018 is valid, 0x00000018 is not.
bool validWord(int32_t word) {
    return (static_cast<uint32_t>(word) & 0x80000000u) != 0;
}

} // namespace

extern "C" {

// Only the first id in the writer's list counts, the one it will send with. A writer listing {2,
// 0} does not fit a reader listing {0}, although both contain 0; a writer listing {0, 2} does.
int PRESPsService_isWriterReaderDataRepresentationCompatible(
    const PRESDataRepresentationQosPolicy *writerPolicy,
    const PRESDataRepresentationQosPolicy *readerPolicy) {
    // A null policy is refused, unlike an empty one, which stands for the default.
    if (writerPolicy == nullptr || readerPolicy == nullptr) {
        return 0;
    }
    const PRESDataRepresentationQosPolicy writer = withDefault(*writerPolicy);
    const PRESDataRepresentationQosPolicy reader = withDefault(*readerPolicy);
    // Each compression bit of the writer must also be set for the reader. Writer mask 0x3 with
    // reader mask 0x1 leaves 0x2 and is refused; a writer mask of 0 fits with whatever the reader
    // supports.
    if (writer.compressionIds != 0 && (writer.compressionIds & ~reader.compressionIds) != 0) {
        return 0;
    }
    return representationListed(reader, writer.ids[0]) ? 1 : 0;
}

// Works in one of two ways. If neither mask has bit 31 set, the masks alone decide; otherwise the
// two attribute words and, for protected payloads, the algorithms do. Inside each way the tests
// run on after a failure, so the log names each mismatch. Returns 1 or 0.
int PRESPsService_isWriterReaderSecurityCompatible(
    const int32_t *writerAttributes, const int32_t *readerAttributes, uint32_t writerMask,
    uint32_t readerMask, const PRESEndpointSecurityAlgorithmInfo *writerAlgorithms,
    const PRESEndpointSecurityAlgorithmInfo *readerAlgorithms, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *readerGuid, int localIsWriter, int legacy, REDAWorker *) {
    static const int32_t kNone[2] = {0, 0};
    static const PRESEndpointSecurityAlgorithmInfo kNoAlgorithms = {0, 0};
    // Missing attributes are read as two zero words. Those lack bit 31, so they count as unknown
    // and do not conflict with the other side.
    const int32_t *wa = writerAttributes != nullptr ? writerAttributes : kNone;
    const int32_t *ra = readerAttributes != nullptr ? readerAttributes : kNone;
    const PRESEndpointSecurityAlgorithmInfo *wal =
        writerAlgorithms != nullptr ? writerAlgorithms : &kNoAlgorithms;
    const PRESEndpointSecurityAlgorithmInfo *ral =
        readerAlgorithms != nullptr ? readerAlgorithms : &kNoAlgorithms;
    const MIGRtpsGuid *wg = writerGuid != nullptr ? writerGuid : &kNoGuid;
    const MIGRtpsGuid *rg = readerGuid != nullptr ? readerGuid : &kNoGuid;
    // The masks are compared as writer against reader, the words and algorithms as local against
    // remote. These pairs are sorted once here so that the messages and tests below name the right
    // side.
    const MIGRtpsGuid *localGuid = localIsWriter ? wg : rg;
    const MIGRtpsGuid *remoteGuid = localIsWriter ? rg : wg;
    const int32_t *localAttributes = localIsWriter ? wa : ra;
    const int32_t *remoteAttributes = localIsWriter ? ra : wa;
    const PRESEndpointSecurityAlgorithmInfo *localAlgorithms = localIsWriter ? wal : ral;
    const PRESEndpointSecurityAlgorithmInfo *remoteAlgorithms = localIsWriter ? ral : wal;
    int ok = 1;
    // One mask with bit 31 set is enough to leave this branch, because the masks can be compared
    // only when both are known.
    if ((writerMask & 0x80000000u) == 0 && (readerMask & 0x80000000u) == 0) {
        // Either of the two bits counts as payload protection, so a mask of 0x08 agrees with one
        // of 0x10, while 0x08 against 0 is refused.
        const int writerPayload = (writerMask & 0x18u) != 0 ? 1 : 0;
        const int readerPayload = (readerMask & 0x18u) != 0 ? 1 : 0;
        if (writerPayload != readerPayload) {
            PRES_MATCH_SECURITY_WARN(
                "Incompatible payload protection between writer (GUID: "
                "0x%08X,0x%08X,0x%08X:0x%08X) and reader (GUID: 0x%08X,0x%08X,0x%08X:0x%08X). "
                "Writer payload protection: %d. Reader payload protection: %d.\n",
                PRES_GUID_ARGS(wg), PRES_GUID_ARGS(rg), writerPayload, readerPayload);
            ok = 0;
        }
        // Goes one way only: a writer without these bits cannot serve a reader that has one of
        // them. With writer mask 0 and reader mask 0x04 the payload test above passes, 0 against
        // 0, and this one refuses the pair.
        if ((writerMask & 0x1Cu) == 0 && (readerMask & 0x1Cu) != 0) {
            PRES_MATCH_SECURITY_WARN(
                "Incompatible encoding between writer (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) and "
                "reader (GUID: 0x%08X,0x%08X,0x%08X:0x%08X). Writer encoding: %d. Reader "
                "encoding: %d.\n",
                PRES_GUID_ARGS(wg), PRES_GUID_ARGS(rg), 0, 1);
            ok = 0;
        }
        return ok;
    }
    const bool localValid = validWord(localAttributes[0]);
    const bool remoteValid = validWord(remoteAttributes[0]);
    // Words conflict only when both sides have filled them in. 0x80000018 against 0x80000008 is
    // refused, but against 0 it passes. The second words are looked at only if the first ones
    // agree and both second words are valid.
    if (localValid && remoteValid &&
        (localAttributes[0] != remoteAttributes[0] ||
         (validWord(localAttributes[1]) && validWord(remoteAttributes[1]) &&
          localAttributes[1] != remoteAttributes[1]))) {
        PRES_MATCH_SECURITY_WARN(
            "Incompatible security info for local (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) and remote "
            "(GUID: 0x%08X,0x%08X,0x%08X:0x%08X) endpoints. Local info: %08X-%08X, remote info: "
            "%08X-%08X.\n",
            PRES_GUID_ARGS(localGuid), PRES_GUID_ARGS(remoteGuid),
            static_cast<uint32_t>(localAttributes[0]), static_cast<uint32_t>(localAttributes[1]),
            static_cast<uint32_t>(remoteAttributes[0]), static_cast<uint32_t>(remoteAttributes[1]));
        ok = 0;
    }
    // Stays 0 if neither side has a valid word. The local word is preferred; the remote one stands
    // in when the local one is not valid.
    int32_t deciding = 0;
    if (localValid) {
        deciding = localAttributes[0];
    } else if (remoteValid) {
        deciding = remoteAttributes[0];
    }
    // Algorithms matter only if the deciding word asks for payload protection. The test goes both
    // ways: what each side uses must be covered by what the other supports, so a failure in one
    // direction is enough.
    if ((localValid || remoteValid) && (static_cast<uint32_t>(deciding) & 0x18u) != 0) {
        // requiredMask is the cipher bit in use, reservedMask the supported mask.
        const bool algorithmsFit =
            PRESSecurityCryptoAlgorithmSet_isCompatible(localAlgorithms->reservedMask,
                                                        remoteAlgorithms->requiredMask, legacy) &&
            PRESSecurityCryptoAlgorithmSet_isCompatible(remoteAlgorithms->reservedMask,
                                                        localAlgorithms->requiredMask, legacy);
        if (!algorithmsFit) {
            PRES_MATCH_SECURITY_WARN(
                "Incompatible security algorithms for local (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) "
                "and remote (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) endpoints. Local symmetric cipher "
                "used bit: 0x%08X, remote symmetric cipher used bit: 0x%08X. Local symmetric "
                "cipher supported mask: 0x%08X, remote symmetric cipher supported mask: 0x%08X.\n",
                PRES_GUID_ARGS(localGuid), PRES_GUID_ARGS(remoteGuid),
                localAlgorithms->requiredMask, remoteAlgorithms->requiredMask,
                localAlgorithms->reservedMask, remoteAlgorithms->reservedMask);
            ok = 0;
        }
    }
    return ok;
}

// Says whether some sample could pass both filters. A missing expression on either side places no
// limit, so the answer is then 1.
int PRESPsService_hasIntersectingFilter(const char *channelExpression, const char *readerExpression,
                                        char separator, int characterEncoding, int normalization,
                                        int escapedCharacters,
                                        const REDASQLExpressionParameters *readerParameters) {
    if (readerExpression == nullptr || readerExpression[0] == '\0') {
        return 1;
    }
    if (channelExpression == nullptr) {
        return 1;
    }
    // Turned into 1 or 0 because hasMatchingFilter stores the value as a channel status and
    // compares it with 1.
    return REDAString_hasIntersectingFilter(channelExpression, readerExpression, separator,
                                            readerParameters, characterEncoding, normalization,
                                            escapedCharacters)
               ? 1
               : 0;
}

// Only logs and has no result, so a failure in here leaves the caller's decision untouched. The
// message must take exactly three strings: topic name, local type name and remote type name.
void PRESPsService_printMatchTopicsWarning(PRESPsService *service, const void *remoteRO,
                                           const REDAWeakReference *localTopic, REDACursor *cursor,
                                           const char *callerName, const MOXLogMessage *message,
                                           REDAWorker *worker) {
    (void)callerName;
    // Tested first so that the name lookups below are not made for a warning nobody will see.
    if (!PRESLog_isEnabled(MOX_LOG_BIT_WARN, kSubmodule) || service == nullptr ||
        remoteRO == nullptr || message == nullptr) {
        return;
    }
    PRESParticipant *participant = service->parent.participant;
    char topicName[kNameBufferLength + 1] = {0};
    char localType[kNameBufferLength + 1] = {0};
    char remoteType[kNameBufferLength + 1] = {0};
    // Both names come from the local topic's reference in one call. If they cannot be read an
    // error is logged in place of the warning, as the message would be incomplete.
    if (!PRESParticipant_copyStringsFromTopicType(participant, topicName, kNameBufferLength,
                                                  localType, kNameBufferLength, nullptr, localTopic,
                                                  cursor, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "topic name and local type name");
        return;
    }
    // Every remote endpoint's read-only area starts with its topic-type reference.
    const auto *remoteTopicType = static_cast<const REDAWeakReference *>(remoteRO);
    // The topic name is already known from the local side, so null and 0 are passed for it and
    // only the type name is fetched.
    if (!PRESParticipant_copyStringsFromTopicType(participant, nullptr, 0, remoteType,
                                                  kNameBufferLength, nullptr, remoteTopicType,
                                                  cursor, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote type name");
        return;
    }
    PRESLog_warn(kSubmodule, message, topicName, localType, remoteType);
}

// Tries the strongest evidence first: type objects if both sides have one, then refusal if the
// reader insists on validation, then plain type names. Returns 1 for a match and 0 for everything
// else, null arguments included.
int PRESPsService_matchTopics(PRESPsService *service, const void *remoteRO,
                              const REDAWeakReference *remoteType,
                              const REDAWeakReference *localTopic,
                              const REDAWeakReference *localType,
                              const PRESTypeConsistencyEnforcementQosPolicy *readerConsistency,
                              const MOXCdrTypeObjectAssignabilityProperty *assignability,
                              int localIsReader, REDACursor *topicCursor,
                              REDACursor *typeObjectCursor, REDAWorker *worker) {
    if (service == nullptr || remoteRO == nullptr) {
        return 0;
    }
    PRESParticipant *participant = service->parent.participant;
    const int32_t consistencyKind = readerConsistency != nullptr ? readerConsistency->kind : 0;
    // Once both type objects are there their comparison is final. A negative answer does not fall
    // back to equal type names.
    if (isUsable(remoteType) && isUsable(localType)) {
        // Assignability has a direction, from the writer's type to the reader's, so local and
        // remote are put into these roles before the compare.
        const REDAWeakReference *readerType = localIsReader ? localType : remoteType;
        const REDAWeakReference *writerType = localIsReader ? remoteType : localType;
        // Only the value 1 is a match; whatever else the call returns becomes 0.
        return PRESParticipant_compareTypeObjects(participant, readerType, writerType,
                                                  consistencyKind, assignability, typeObjectCursor,
                                                  worker) == 1
                   ? 1
                   : 0;
    }
    // Reached when at least one type object is missing. Equal names are not proof enough for a
    // reader that forces validation, so the pair is refused before they are compared.
    if (readerConsistency != nullptr && readerConsistency->forceTypeValidation) {
        PRESPsService_printMatchTopicsWarning(
            service, remoteRO, localTopic, topicCursor, "PRESPsService_matchTopics",
            &PRES_LOG_PS_SERVICE_FORCE_TYPE_VALIDATION_sss, worker);
        return 0;
    }
    const auto *remoteTopicType = static_cast<const REDAWeakReference *>(remoteRO);
    // Only 1 counts as equal, so a lookup that gives another value leads to the warning and a
    // refusal.
    if (PRESParticipant_equalTypeName(participant, localTopic, remoteTopicType, topicCursor,
                                      worker) == 1) {
        return 1;
    }
    PRESPsService_printMatchTopicsWarning(service, remoteRO, localTopic, topicCursor,
                                          "PRESPsService_matchTopics",
                                          &PRES_LOG_PS_SERVICE_TYPE_NAMES_DIFFER_sss, worker);
    return 0;
}

} // extern "C"

// ---- the pair's compatibility and session checks ----

namespace pavo::pres::psService {
namespace {

// The remote participant's product-specific mask is not kept with its
// endpoints: bit 31 set, so the standard attribute words decide.
constexpr uint32_t kRemoteMaskUnknown = 0x80000000u;
// A remote endpoint with another vendor id makes checkPair pass legacy = 1 to the security
// algorithm compare.
constexpr uint16_t kOwnVendor = 0x0101;
// Used only for a local writer that has a history driver: the driver must then accept the remote
// version before further checks are made.
constexpr uint16_t kSmallEditionVendor = 0x010A;

// One side of the security check.
struct SecuritySide {
    // The zero defaults mean invalid words, no protection and no algorithms.
    int32_t words[2] = {0, 0};
    uint32_t mask = 0;
    PRESEndpointSecurityAlgorithmInfo algorithms{};
};

// Takes the attributes from the endpoint. The kind is needed because the same attribute bits are
// translated to the product mask separately for writers and readers.
SecuritySide localSecurity(const PRESLocalEndpoint *endpoint, int kind) {
    SecuritySide side;
    PRESEndpointSecurity s{};
    if (endpoint != nullptr) {
        // The endpoint keeps the attributes in a member of another type, so they are copied
        // bytewise. The copy is right only while both sizes agree, which is checked at build time.
        static_assert(sizeof(endpoint->securityAttributes) == sizeof(PRESEndpointSecurity));
        std::memcpy(&s, endpoint->securityAttributes, sizeof(s));
    }
    side.words[0] = static_cast<int32_t>(s.bitmask);
    side.words[1] = static_cast<int32_t>(s.pluginBitmask);
    side.mask =
        PRESEndpointSecurityAttributesBitmask_toMoxSecurityAttributesBitmask(s.bitmask, kind);
    side.algorithms = s.algorithmInfo;
    return side;
}

// Takes the words as a reference to an array of two, so a caller cannot pass a shorter one. The
// mask set here sends the security check down its attribute-word branch.
SecuritySide remoteSecurity(const int32_t (&words)[2],
                            const PRESEndpointSecurityAlgorithmInfo &algorithms) {
    SecuritySide side;
    side.words[0] = words[0];
    side.words[1] = words[1];
    side.mask = kRemoteMaskUnknown;
    side.algorithms = algorithms;
    return side;
}

// Shared empty values that PairView points to by default, so the channel step can dereference its
// pointers without testing them.
const PRESContentFilterProperty kNoFilter{};
const PRESLocatorFilterQosProperty kNoChannels{};

// The pair as writer and reader, whichever side is local.
struct PairView {
    // The pointers in this struct borrow from the endpoint areas it was built from, so it must not
    // outlive them. The views and security sides are copies.
    bool localIsWriter = true;
    MatchQosView writer{};
    MatchQosView reader{};
    PRESDurabilityQosPolicy readerDurability{};
    int32_t writerServiceKind = 0;
    int32_t readerServiceKind = 0;
    // Null while the writer is local. durabilityPreconditionHolds relies on this to tell the two
    // directions apart.
    const PRESProductVersion *remoteWriterVersion = nullptr;
    const REDAWeakReference *writerPartition = nullptr;
    const REDAWeakReference *readerPartition = nullptr;
    const PRESLocatorFilterQosProperty *channels = &kNoChannels;
    const PRESContentFilterProperty *readerFilter = &kNoFilter;
    // Both representation pointers and the status start as null and are dereferenced without a
    // test in checkPair, so both builder functions must set them.
    const PRESDataRepresentationQosPolicy *writerRepresentation = nullptr;
    const PRESDataRepresentationQosPolicy *readerRepresentation = nullptr;
    SecuritySide writerSecurity;
    SecuritySide readerSecurity;
    MIGRtpsGuid writerGuid{};
    MIGRtpsGuid readerGuid{};
    uint16_t remoteVendor = 0;
    PRESPsServiceIncompatibleQosStatus *status = nullptr;
    // Filled in by the caller once the topic is known. If it stays null, only the warning with the
    // type names is lost.
    const REDAWeakReference *localTopic = nullptr;
    PRESWriterHistoryDriver *driver = nullptr;
    PRESProductVersion remoteVersion{};
};

// A local writer and a remote reader.
PairView writerPair(const MIGRtpsGuid &self, PRESPsServiceWriterRW &w,
                    const MIGRtpsGuid &remoteGuid, const PRESPsServiceRemoteReaderRO &ro,
                    const PRESPsServiceRemoteReaderRW &rw) {
    // The service kind of the local writer and remoteWriterVersion keep their defaults, so a
    // durable reader without direct communication is accepted only if its own service kind is 1.
    PairView p;
    p.localIsWriter = true;
    p.writer = localWriterView(w);
    p.reader = remoteReaderView(ro, rw);
    p.readerDurability = ro.durability;
    p.readerServiceKind = ro.service.kind;
    p.writerPartition = &w.partitionReference;
    p.readerPartition = &rw.partition;
    p.channels = &w.locatorFilterProperty;
    p.readerFilter = &rw.contentFilter;
    p.writerRepresentation = &w.dataRepresentation;
    p.readerRepresentation = &ro.dataRepresentation;
    p.writerSecurity = localSecurity(w.endpoint, PRES_ENDPOINT_KIND_WRITER);
    p.readerSecurity = remoteSecurity(ro.securityAttributes, ro.securityAlgorithms);
    p.writerGuid = self;
    p.readerGuid = remoteGuid;
    p.remoteVendor = ro.vendorId;
    p.remoteVersion = ro.productVersion;
    // The failures of this pair are counted as offered QoS on the writer; in readerPair they go to
    // the reader's requested QoS.
    p.status = &w.status.offeredIncompatibleQos;

    // Set for a local writer only, which is what limits the version check of the driver to this
    // direction.
    p.driver = w.historyDriver;
    return p;
}

// A remote writer and a local reader. The reader's own content filter
// lives with its content-filtered topic: the channel step sees none.
PairView readerPair(const MIGRtpsGuid &self, PRESPsServiceReaderRW &r,
                    const MIGRtpsGuid &remoteGuid, const PRESPsServiceRemoteWriterRO &ro,
                    const PRESPsServiceRemoteWriterRW &rw) {
    // readerFilter keeps the empty default. If the remote writer has channels, the channel step
    // then ends with "no reader filter" and the pair passes it.
    PairView p;
    p.localIsWriter = false;
    p.writer = remoteWriterView(ro, rw);
    p.reader = localReaderView(r);
    p.readerDurability = r.durability;
    p.writerServiceKind = ro.service.kind;
    // Points into the remote read-only area, which must stay in place until the check is done.
    p.remoteWriterVersion = &ro.productVersion;
    p.writerPartition = &rw.partition;
    p.readerPartition = &r.partitionReference;
    p.channels = &rw.locatorFilter;
    p.writerRepresentation = &ro.dataRepresentation;
    p.readerRepresentation = &r.dataRepresentation;
    p.writerSecurity = remoteSecurity(ro.securityAttributes, ro.securityAlgorithms);
    p.readerSecurity = localSecurity(r.endpoint, PRES_ENDPOINT_KIND_READER);
    p.writerGuid = remoteGuid;
    p.readerGuid = self;
    p.remoteVendor = ro.vendorId;
    p.remoteVersion = ro.productVersion;
    p.status = &r.status.requestedIncompatibleQos;

    return p;
}

// Read from the participant for each check. All three values change how filter text is compared,
// so both expressions are read under the same settings.
FilterTextSettings filterSettings(PRESParticipant *participant, REDAWorker *worker) {
    return FilterTextSettings{
        PRESParticipant_getCharacterEncodingKind(participant),
        PRESParticipant_getUnicodeNormalizationKind(participant),
        PRESParticipant_sqlFilterSupportsEscapedCharacters(participant, worker)};
}

// The order matters. Driver version, durability, partitions and channel filters come first and
// return "not matched" without touching the incompatible-QoS status. Only a pair that passes them
// reaches the rules whose failures are counted.
PRESPsServiceMatchResult checkPair(PRESPsService *me, int *channelFilterResult,
                                   PRESLocatorFilterMatchStatusSeq *channelStatus, PairView &p,
                                   const void *remoteRO, REDAWorker *worker) {
    PRESParticipant *participant = me->parent.participant;
    if (p.localIsWriter && p.remoteVendor == kSmallEditionVendor && p.driver != nullptr) {
        // Handed over in the order major, minor, release, revision.
        const unsigned char version[4] = {p.remoteVersion.major, p.remoteVersion.minor,
                                          p.remoteVersion.release, p.remoteVersion.revision};
        if (!PRESWriterHistoryDriver_checkLumoVersionCompatibility(p.driver, version, worker)) {
            return PRES_PS_SERVICE_MATCH_NOT_MATCHED;
        }
    }
    const bool durability = durabilityPreconditionHolds(p.readerDurability, p.writerServiceKind,
                                                        p.readerServiceKind, p.remoteWriterVersion);
    const bool partitions = PRESQosTable_hasMatchingPartition(participant, p.writerPartition,
                                                              p.readerPartition, ',', worker) == 1;
    // Endpoints in different partitions are not in conflict, they just do not meet. Returning here
    // keeps them out of the incompatible-QoS counters.
    if (!durability || !partitions) {
        return PRES_PS_SERVICE_MATCH_NOT_MATCHED;
    }
    // Runs only when the caller supplies places for both the result and the statuses. Without them
    // the channel filters do not influence the match.
    if (channelFilterResult != nullptr && channelStatus != nullptr &&
        hasMatchingFilter(me, channelFilterResult, *channelStatus, *p.channels, *p.readerFilter,
                          filterSettings(participant, worker)) ==
            PRES_PS_SERVICE_MATCH_NOT_MATCHED) {
        return PRES_PS_SERVICE_MATCH_NOT_MATCHED;
    }
    // Evaluated before the QoS rules, but only handed on as a flag, so a security mismatch does
    // not hide the QoS failures of the same pair.
    const bool security =
        PRESPsService_isWriterReaderSecurityCompatible(
            p.writerSecurity.words, p.readerSecurity.words, p.writerSecurity.mask,
            p.readerSecurity.mask, &p.writerSecurity.algorithms, &p.readerSecurity.algorithms,
            &p.writerGuid, &p.readerGuid, p.localIsWriter ? 1 : 0,
            p.remoteVendor != kOwnVendor ? 1 : 0, worker) == 1;
    const MatchWarningContext context{me, remoteRO, p.localTopic, worker};
    return concludePairChecks(p.writer, p.reader, p.localIsWriter, *p.writerRepresentation,
                              *p.readerRepresentation, security, *p.status, context);
}

} // namespace
} // namespace pavo::pres::psService

extern "C" {

// Entry point for both directions. The object id in remoteGuid decides how the three untyped areas
// are read: a remote reader means localRW is a writer's area, and a remote writer means it is a
// reader's. A caller that mixes these up gets memory read as the wrong type.
int PRESPsService_checkEndpointCompatibility(PRESPsService *service, int *channelFilterResult,
                                             int32_t *remoteCompatibility,
                                             PRESLocatorFilterMatchStatusSeq *channelFilterStatus,
                                             void *localRW, const MIGRtpsGuid *remoteGuid,
                                             const void *remoteRO, const void *remoteRW,
                                             REDAWorker *worker) {
    using namespace pavo::pres::psService;
    if (service == nullptr || localRW == nullptr || remoteGuid == nullptr || remoteRO == nullptr ||
        remoteRW == nullptr) {
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    PRESParticipant *participant = service->parent.participant;
    const MIGRtpsGuid *self = PRESParticipant_getGuidRef(participant);
    const bool remoteReader = pavo::pres::isReader(remoteGuid->objectId);
    // Both this array and domainId are declared before the activity scope that receives them, so
    // they are destroyed after it.
    const uint32_t selfWords[4] = {self->hostId, self->appId, self->instanceId, self->objectId};
    const int32_t domainId = participant->property.parameter.domainId;
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        selfWords, "REMOTE %s COMPATIBILITY CHECK",
                                        remoteReader ? "DR" : "DW", &domainId);
    PRESParticipantCompatibilityInfo info{};
    const uint32_t prefix[3] = {remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId};
    // The lookup uses the participant prefix of the GUID, without the object id. If it fails the
    // answer is an error, not a mismatch, and neither the status nor the optional output is
    // changed.
    if (!PRESParticipant_getLocalOrRemoteParticipantCompatibilityInfo(participant, &info, prefix,
                                                                      worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "LocalOrRemoteParticipantShmemTransportCompatibility");
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    if (remoteCompatibility != nullptr) {
        *remoteCompatibility = info.shmemIncompatible;
    }
    // The local endpoint's GUID: the participant's prefix and its own id.
    MIGRtpsGuid local = *self;
    // Both kinds of local area begin with the endpoint pointer, which is why it can be read before
    // the area's type is settled. That member has to stay first.
    const PRESLocalEndpoint *endpoint = *static_cast<PRESLocalEndpoint *const *>(localRW);
    // A missing endpoint leaves object id 0 in the GUID, which then appears in the security
    // messages.
    local.objectId = endpoint != nullptr ? endpoint->head.entity.guid.objectId : 0;
    PairView pair =
        remoteReader
            ? writerPair(local, *static_cast<PRESPsServiceWriterRW *>(localRW), *remoteGuid,
                         *static_cast<const PRESPsServiceRemoteReaderRO *>(remoteRO),
                         *static_cast<const PRESPsServiceRemoteReaderRW *>(remoteRW))
            : readerPair(local, *static_cast<PRESPsServiceReaderRW *>(localRW), *remoteGuid,
                         *static_cast<const PRESPsServiceRemoteWriterRO *>(remoteRO),
                         *static_cast<const PRESPsServiceRemoteWriterRW *>(remoteRW));
    // Lives in this function because pair.localTopic points to it until checkPair has returned.
    REDAWeakReference topicType = REDA_WEAK_REFERENCE_INVALID;
    if (endpoint != nullptr &&
        localTopicType(participant, endpoint->head.topic, &topicType, worker)) {
        pair.localTopic = &topicType;
    }
    return checkPair(service, channelFilterResult, channelFilterStatus, pair, remoteRO, worker);
}

// Decides for one channel of an already compatible pair whether it may carry data now. It needs
// the filter result and statuses from the endpoint check. "Not matched" can be temporary here, as
// it also covers keys that have yet to arrive.
int PRESPsService_checkSessionCompatibility(
    PRESPsService *service, int *securityAsserted, void *localRW, const void *remoteRO,
    const PRESPsServiceMatchingKey *matchKey, int32_t channelIndex,
    PRESPsServiceMatchingRW *matchRW, const REDAWeakReference *matchReference,
    int channelFilterResult, const PRESLocatorFilterMatchStatusSeq *channelFilterStatus,
    REDAWorker *worker) {
    using namespace pavo::pres::psService;
    // Cleared before the arguments are tested, so the caller finds a defined value even after an
    // error.
    if (securityAsserted != nullptr) {
        *securityAsserted = 0;
    }
    if (service == nullptr || localRW == nullptr || remoteRO == nullptr || matchKey == nullptr ||
        matchRW == nullptr) {
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    const bool localWriter = pavo::pres::isWriter(matchKey->localObjectId);
    // Only a local reader drops channels by the writer's filters. The two result codes are those
    // for which statuses were written, and the index is tested before use. With statuses {1, 0}
    // channel 0 goes on and channel 1 is not matched; an index of -1 skips the test.
    if (!localWriter &&
        (channelFilterResult == CHANNEL_FILTER_NO_INTERSECTION ||
         channelFilterResult == CHANNEL_FILTER_INTERSECTS) &&
        channelFilterStatus != nullptr && channelFilterStatus->statuses != nullptr &&
        channelIndex >= 0 && static_cast<uint32_t>(channelIndex) < channelFilterStatus->length &&
        channelFilterStatus->statuses[channelIndex] == 0) {
        return PRES_PS_SERVICE_MATCH_NOT_MATCHED;
    }
    // The handle shows that security was set up for this match before. A repeated call therefore
    // skips this block and only looks at the state of the keys.
    if (matchRW->remoteCryptoHandle == nullptr) {
        // The remote area is cast by the local role: a local writer faces a reader's area and a
        // local reader a writer's.
        const int32_t remoteWord =
            localWriter
                ? static_cast<const PRESPsServiceRemoteReaderRO *>(remoteRO)->securityAttributes[0]
                : static_cast<const PRESPsServiceRemoteWriterRO *>(remoteRO)->securityAttributes[0];
        const auto word = static_cast<uint32_t>(remoteWord);
        // The protection bits count only if bit 31 marks the word as valid: 0x80000008 is
        // protected, 0x00000008 is not.
        const bool remoteProtected = (word & 0x80000000u) != 0 && (word & 0x18u) != 0;
        PRESLocalEndpoint *endpoint = *static_cast<PRESLocalEndpoint **>(localRW);
        if (!PRESPsService_assertMatchSecurity(service, endpoint, remoteProtected ? 1 : 0, matchKey,
                                               channelIndex, matchRW, matchReference, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "process match security");
            return PRES_PS_SERVICE_MATCH_ERROR;
        }
        // The call can succeed and still leave the handle null. The flag is raised only if the
        // handle was set by this very call, so the caller can tell new security state from old.
        if (matchRW->remoteCryptoHandle != nullptr && securityAsserted != nullptr) {
            *securityAsserted = 1;
        }
    }
    // Holds the match back while key material is still recorded as pending to be sent, or while
    // required remote keys have not been received. Neither is an error: a later call passes once
    // these fields have changed.
    if (matchRW->pendingSentKeyMaterialInfo != nullptr ||
        (matchRW->requiresRemoteKeyMaterial == 1 && matchRW->receivedKeyMaterial == 0)) {
        return PRES_PS_SERVICE_MATCH_NOT_MATCHED;
    }
    return PRES_PS_SERVICE_MATCH_COMPATIBLE;
}

} // extern "C"
