// The pair checks of the endpoint compatibility: the QoS rules (each alone,
// several at once, the instance state consistency versions), data
// representation and compression, security attributes and algorithms, and
// filter intersection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pres/pres_log.h"
#include "pres/pres_psServiceMatch.h"
#include "pres/psServiceMatch.hpp"
#include "support/logCapture.h"

using pavo::pres::psService::checkQosRules;
using pavo::pres::psService::MatchQosView;
using pavo::test::LogCapture;

namespace {

// Returned for both sides, this is a pair that passes the whole rule set, so a test that edits one
// field knows which rule it breaks. Both sides are reliable, the ordered kinds sit at their lowest
// value, and the times are equal: lease 10 s, deadline 5 s, latency budget 0. Changing a value
// here can silently turn a case in another test into a pass or a second failure.
MatchQosView baseView() {
    MatchQosView v{};
    v.reliability.kind = 2; // reliable
    v.reliability.acknowledgmentKind = 0;
    v.reliability.instanceStateConsistencyKind = 0;
    v.ownershipKind = 0;
    v.presentation = {0, 0, 0};
    v.liveliness.kind = 0;
    v.liveliness.leaseDuration = {10, 0};
    v.durabilityKind = 0;
    v.deadline = {5, 0};
    v.latencyBudget = {0, 0};
    v.destinationOrderKind = 0;
    v.productVersion = {7, 2, 0, 0};
    return v;
}

// The counts and the last id start at zero, but the slots must already carry their policy ids. The
// tests read counts by slot, and the slot order is the one of the id list: slot 0 is 11, slot 1 is
// 6, slot 4 is 2, slot 5 is 4 and slot 8 is 32.
PRESPsServiceIncompatibleQosStatus freshStatus() {
    PRESPsServiceIncompatibleQosStatus s{};
    const int32_t ids[] = PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_IDS;
    for (int i = 0; i < PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT; ++i) {
        s.policies[i].policyId = ids[i];
    }
    return s;
}

// One edit that breaks one rule. The edit gets both sides, since some rules are broken by a weaker
// offer of the writer and others by a higher demand of the reader. Several cases may share a
// policy: reliability, acknowledgement kind and instance state consistency all count under id 11
// in slot 0.
struct RuleCase {
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(MatchQosView &writer, MatchQosView &reader);
    int32_t policyId;
    int slot;
    // Searched for as a part of the captured log, so it need not be the whole line.
    const char *message;
};

// Times in the expected texts are hexadecimal, seconds in sixteen digits and the fraction in
// eight: a lease of 11 s reads 000000000000000b. The last row gives the reader durability kind 9,
// which has no name; it must still fail against the writer's 0 and be logged as "invalid".
const RuleCase kRules[] = {
    {"reliability", [](MatchQosView &w, MatchQosView &) { w.reliability.kind = 1; }, 11, 0,
     "Reliability: writer (best effort), reader (reliable)"},
    {"acknowledgement",
     [](MatchQosView &, MatchQosView &r) { r.reliability.acknowledgmentKind = 3; }, 11, 0,
     "Reliability acknowledgement kind: writer (protocol acknowledgment), reader (application "
     "explicit acknowledgment)"},
    {"consistency",
     [](MatchQosView &, MatchQosView &r) { r.reliability.instanceStateConsistencyKind = 1; }, 11, 0,
     "Instance state consistency kind: writer: (PRES_NO_RECOVER_INSTANCE_STATE_CONSISTENCY), "
     "reader: (PRES_RECOVER_INSTANCE_STATE_CONSISTENCY)"},
    {"ownership", [](MatchQosView &w, MatchQosView &) { w.ownershipKind = 1; }, 6, 1,
     "Ownership: writer: (exclusive), reader: (shared)"},
    {"presentation",
     [](MatchQosView &, MatchQosView &r) {
         // Scope and coherent access both ask for more than the writer offers, yet they belong to
         // one policy, so slot 2 must rise by one and not by two.
         r.presentation = {2, 1, 0};
     },
     3, 2,
     "Presentation: writer (instance, non-coherent access, unordered access), reader (group, "
     "coherent access, unordered access)"},
    {"liveliness",
     [](MatchQosView &w, MatchQosView &) {
         // The writer's lease may not be longer than the reader's: 11 s against 10 s fails, and
         // the automatic kind is the same on both sides.
         w.liveliness.leaseDuration = {11, 0};
     },
     8, 3,
     "Liveliness: writer (automatic, {000000000000000b,00000000}), reader (automatic, "
     "{000000000000000a,00000000})"},
    {"durability", [](MatchQosView &, MatchQosView &r) { r.durabilityKind = 1; }, 2, 4,
     "Durability: writer (volatile), reader (transient local)"},
    {"deadline",
     [](MatchQosView &w, MatchQosView &) {
         // The seconds are equal, so only the fraction decides. A fraction unit is 1/2^32 s, about
         // 0.23 ns, which makes 0x10 units about 3.7 ns: enough to show up in a comparison by
         // nanoseconds.
         w.deadline = {5, 0x10};
     },
     4, 5, "Deadline: writer ({0000000000000005,00000010}), reader ({0000000000000005,00000000})"},
    {"latency",
     [](MatchQosView &w, MatchQosView &) {
         // The reader's budget in the base view is 0, so an offer of 1 s exceeds it.
         w.latencyBudget = {1, 0};
     },
     5, 6,
     "Latency budget duration: writer ({0000000000000001,00000000}), reader "
     "({0000000000000000,00000000})"},
    {"destinationOrder", [](MatchQosView &, MatchQosView &r) { r.destinationOrderKind = 1; }, 12, 7,
     "Destination order kind: writer (by reception timestamp), reader (by source timestamp)"},
    {"outOfTableKind", [](MatchQosView &, MatchQosView &r) { r.durabilityKind = 9; }, 2, 4,
     "Durability: writer (volatile), reader (invalid)"},
};

} // namespace

// Views and status are rebuilt for each row, so a count left by one rule cannot hide or fake the
// result of the next. Every slot is compared, not only the expected one, which catches a rule that
// also counts under a foreign policy.
TEST(PsMatchQosRules, EachRuleFailingAloneCountsItsPolicyAndLogsItsText) {
    for (const RuleCase &c : kRules) {
        SCOPED_TRACE(c.name);
        MatchQosView w = baseView();
        MatchQosView r = baseView();
        c.apply(w, r);
        PRESPsServiceIncompatibleQosStatus s = freshStatus();
        // Opened before the check and renewed for each row, so the searches below look at what
        // this row logged.
        LogCapture log(PRESLog_setBitmaps);
        // The third argument is true when the writer is the local side. It changes no verdict in
        // this table but does select the consistency text: with true it has a colon after "writer"
        // and "reader", with false it has none.
        EXPECT_EQ(checkQosRules(w, r, true, s), 0);
        EXPECT_EQ(s.lastPolicyId, c.policyId);
        for (int i = 0; i < PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT; ++i) {
            EXPECT_EQ(s.policies[i].count, i == c.slot ? 1 : 0) << "slot " << i;
        }
        EXPECT_EQ(s.totalCount, 0); // the totals are the caller's
        EXPECT_TRUE(log.contains("INCOMPATIBLE QOS")) << log.all("\n");
        EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
    }
}

// A failing rule does not end the check; the remaining rules still run and count. The last id
// follows the slot order and is not the largest one: ids 11, 6, 2 and 4 fail in slots 0, 1, 4 and
// 5, so 4 remains.
TEST(PsMatchQosRules, SeveralFailingCountEachOnceAndKeepTheLastIdInTableOrder) {
    MatchQosView w = baseView();
    MatchQosView r = baseView();
    w.reliability.kind = 1; // 11
    w.ownershipKind = 1;    // 6
    r.durabilityKind = 3;   // 2
    w.deadline = {6, 0};    // 4
    PRESPsServiceIncompatibleQosStatus s = freshStatus();
    EXPECT_EQ(checkQosRules(w, r, true, s), 0);
    EXPECT_EQ(s.lastPolicyId, 4);
    // Ones at slots 0, 1, 4 and 5, for the ids noted beside the edits above. The array is indexed
    // up to the policy count, so a new policy needs an entry here too.
    const int expected[] = {1, 1, 0, 0, 1, 1, 0, 0, 0};
    for (int i = 0; i < PRES_PS_SERVICE_INCOMPATIBLE_QOS_POLICY_COUNT; ++i) {
        EXPECT_EQ(s.policies[i].count, expected[i]) << "slot " << i;
    }
}

// Differences that are no mismatch: the offer may exceed the request, and some values take a rule
// out of play altogether.
TEST(PsMatchQosRules, PassingPairsChangeNothing) {
    // A reliable writer serves a best effort reader, though the reverse fails. Access scope 3 is
    // numerically above the writer's 0 but must not fail as scope 2 does in the rule table,
    // because it asks for whatever scope is offered.
    struct Case {
        const char *name;
        void (*apply)(MatchQosView &, MatchQosView &);
    } cases[] = {
        {"reliableWriterBestEffortReader",
         [](MatchQosView &, MatchQosView &r) { r.reliability.kind = 1; }},
        {"highestOfferedScopeNeverFails",
         [](MatchQosView &, MatchQosView &r) { r.presentation.accessScope = 3; }},
        {"consistencyReaderOlderThan7IsNotChecked",
         [](MatchQosView &, MatchQosView &r) {
             // On its own this request fails against the base writer, as the consistency row of
             // the rule table shows.
             r.reliability.instanceStateConsistencyKind = 1;
             // A reader version below 7 removes the consistency rule, so the request set just
             // before has no effect on the verdict.
             r.productVersion = {6, 1, 0, 0};
         }},
        {"sameEverything", [](MatchQosView &, MatchQosView &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MatchQosView w = baseView();
        MatchQosView r = baseView();
        c.apply(w, r);
        PRESPsServiceIncompatibleQosStatus s = freshStatus();
        EXPECT_EQ(checkQosRules(w, r, true, s), 1);
        // Zero is what the fresh status holds, so it shows that no rule recorded a failure.
        EXPECT_EQ(s.lastPolicyId, 0);
    }
}

// Times are compared as nanoseconds: a period one implementation rounds up
// into the fraction and another truncates is the same period, while a
// nanosecond more is refused.
TEST(PsMatchQosRules, TimesOneFractionUnitApartAreTheSameNanosecond) {
    // In nanoseconds, 0x19999999 units are about 99999999.91 and 0x1999999a about 100000000.14:
    // both are nearest to 100000000, while cutting off the fraction would split them. 0x1999999e
    // is about 100000001.07, one nanosecond more, and fails. At the second boundary 0xffffffff
    // units are about 999999999.77 ns, which must carry into a full second to equal {1, 0}.
    struct Case {
        const char *name;
        MOXNtpTime writer;
        MOXNtpTime reader;
        int compatible;
    } cases[] = {
        {"100msRoundedUpAgainstTruncated", {0, 0x1999999a}, {0, 0x19999999}, 1},
        {"oneNanosecondMore", {0, 0x1999999e}, {0, 0x19999999}, 0},
        {"secondBoundary", {1, 0}, {0, 0xffffffff}, 1},
        {"infiniteAgainstFinite", MOX_NTP_TIME_INFINITE, {5, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Deadline, latency budget and liveliness lease share the same comparison, so each pair of
        // times is tried on all three. The other fields stay at the base values and the verdict
        // depends on the chosen time alone.
        for (int policy = 0; policy < 3; ++policy) {
            MatchQosView w = baseView();
            MatchQosView r = baseView();
            // References into the two views: the assignments below change w and r themselves. Both
            // selections must use the same policy number, or the times would be compared with
            // untouched base values.
            MOXNtpTime &writerTime = policy == 0   ? w.deadline
                                     : policy == 1 ? w.latencyBudget
                                                   : w.liveliness.leaseDuration;
            MOXNtpTime &readerTime = policy == 0   ? r.deadline
                                     : policy == 1 ? r.latencyBudget
                                                   : r.liveliness.leaseDuration;
            writerTime = c.writer;
            readerTime = c.reader;
            PRESPsServiceIncompatibleQosStatus s = freshStatus();
            EXPECT_EQ(checkQosRules(w, r, false, s), c.compatible) << "policy " << policy;
        }
    }
}

TEST(PsMatchQosRules, LocalConsistencyReaderWithAnOldWriterWarnsAndStaysCompatible) {
    MatchQosView w = baseView();
    MatchQosView r = baseView();
    r.reliability.instanceStateConsistencyKind = 1;
    w.productVersion = {6, 1, 0, 0};
    PRESPsServiceIncompatibleQosStatus s = freshStatus();
    // This capture spans both checks. The two texts can still be told apart, since the warning
    // names the reader first and the failure names the writer first.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(checkQosRules(w, r, false, s), 1);
    EXPECT_TRUE(log.contains("Instance state consistency kind: reader "
                             "(PRES_RECOVER_INSTANCE_STATE_CONSISTENCY), writer does not support "
                             "instance state consistency, writer version 6.1.0.0, minimum "
                             "supported version 7.0.0.0."))
        << log.all("\n");
    // A 7.x writer without it fails, with the local reader's text.
    w.productVersion = {7, 0, 0, 0};
    EXPECT_EQ(checkQosRules(w, r, false, s), 0);
    EXPECT_EQ(s.lastPolicyId, 11);
    EXPECT_TRUE(log.contains("Instance state consistency kind: writer "
                             "(PRES_NO_RECOVER_INSTANCE_STATE_CONSISTENCY), reader "
                             "(PRES_RECOVER_INSTANCE_STATE_CONSISTENCY)"));
}

namespace {
// Builds the policy with the ids in the order given, which matters because the first id of a
// writer has a special role. No more than PRES_DATA_REPRESENTATION_MAX_COUNT ids may be passed:
// nothing here stops the index at the end of the array.
PRESDataRepresentationQosPolicy representations(std::initializer_list<int16_t> ids,
                                                uint32_t compression = 0) {
    PRESDataRepresentationQosPolicy p{};
    p.maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    for (int16_t id : ids) {
        // The length is zero from the initialization and serves as the write index: {2, 0} gives
        // ids[0] = 2, ids[1] = 0 and length 2.
        p.ids[p.length++] = id;
    }
    p.compressionIds = compression;
    return p;
}
} // namespace

// The writer's first id is the one that must appear somewhere in the reader's list: {2, 0} matches
// {0, 2} through the 2. An empty list behaves as if it held id 0, so it fails against a reader of
// {2} only. The writer's compression bits must all be among the reader's: 1 lies within 3, 4 does
// not, and 0 asks for nothing.
TEST(PsMatchDataRepresentation, TableOfPairs) {
    struct Case {
        const char *name;
        PRESDataRepresentationQosPolicy writer, reader;
        int expected;
    } cases[] = {
        {"emptyWriterVsXcdr2Only", representations({}), representations({2}), 0},
        {"emptyBothIsXcdr", representations({}), representations({}), 1},
        {"writerFirstAmongReaders", representations({2, 0}), representations({0, 2}), 1},
        {"writerFirstMissing", representations({2}), representations({0}), 0},
        {"compressionZeroPasses", representations({0}, 0), representations({0}, 7), 1},
        {"compressionSubset", representations({0}, 1), representations({0}, 3), 1},
        {"compressionNotSubset", representations({0}, 4), representations({0}, 3), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PRESPsService_isWriterReaderDataRepresentationCompatible(&c.writer, &c.reader),
                  c.expected);
    }
    // A hostile length never reads past the array.
    PRESDataRepresentationQosPolicy wild = representations({0});
    // Set after building, so the length no longer agrees with the one id stored. The first id is 0
    // on both sides and the pair must still match.
    wild.length = 1000;
    PRESDataRepresentationQosPolicy reader = representations({0});
    reader.length = 1000;
    EXPECT_EQ(PRESPsService_isWriterReaderDataRepresentationCompatible(&wild, &reader), 1);
}

namespace {
// Small distinct words, so that the GUID printed in the expected text shows which word went where.
constexpr MIGRtpsGuid kWriter = {1, 2, 3, 0x102};
constexpr MIGRtpsGuid kPsMatchCheckReader = {4, 5, 6, 0x207};
// Bit 31 marks an attribute word as valid. The constant is written unsigned and converted, because
// 0x80000000 does not fit a positive int32_t.
constexpr int32_t kPsMatchCheckValid = static_cast<int32_t>(0x80000000u);
} // namespace

// Two sources can decide the pair. Masks with bit 31 clear, such as 0x40000000, are valid and are
// compared with each other; with 0xC0000000 they are not, and the attribute words decide. The rows
// are arranged so that only one source can explain each verdict.
TEST(PsMatchSecurity, AttributeWordsAndMasks) {
    // Each side uses only what the other supports, so the algorithm check cannot be the reason for
    // a failure in this table.
    const PRESEndpointSecurityAlgorithmInfo algorithms = {0x1, 0x1};
    struct Case {
        const char *name;
        // Words are compared only if bit 31 is set on both sides: 0x80000001 against 0x80000002
        // fails, while 0x80000001 against 0x2 passes. The second word stays zero in every row.
        int32_t writer[2], reader[2];
        // Bit 0x10 is the payload protection and 0x4 is printed as encoding 1. A difference in
        // either one fails the pair even though the words are all zero.
        uint32_t writerMask, readerMask;
        int expected;
        // Null on the rows that are compatible, where no text is looked for.
        const char *message;
    } cases[] = {
        // Both product masks valid (bit 31 clear): the masks decide, not the words.
        {"productMasksDecide",
         {kPsMatchCheckValid | 0x1, 0},
         {kPsMatchCheckValid | 0x2, 0},
         0x40000000u,
         0x40000000u,
         1,
         nullptr},
        {"unequalValidWords",
         {kPsMatchCheckValid | 0x1, 0},
         {kPsMatchCheckValid | 0x2, 0},
         0xC0000000u,
         0xC0000000u,
         0,
         "Incompatible security info for local (GUID: 0x00000001,0x00000002,0x00000003:0x00000102) "
         "and remote (GUID: 0x00000004,0x00000005,0x00000006:0x00000207) endpoints. Local info: "
         "80000001-00000000, remote info: 80000002-00000000."},
        {"bit31ClearOnOneWordNeverFails",
         {kPsMatchCheckValid | 0x1, 0},
         {0x2, 0},
         0xC0000000u,
         0xC0000000u,
         1,
         nullptr},
        {"equalValidWords",
         {kPsMatchCheckValid | 0x1, 0},
         {kPsMatchCheckValid | 0x1, 0},
         0xC0000000u,
         0xC0000000u,
         1,
         nullptr},
        {"payloadProtectionDiffers",
         {0, 0},
         {0, 0},
         0x40000010u,
         0x40000000u,
         0,
         "Writer payload protection: 1. Reader payload protection: 0."},
        {"encodingWriterNoneReaderSome",
         {0, 0},
         {0, 0},
         0x40000000u,
         0x40000004u,
         0,
         "Writer encoding: 0. Reader encoding: 1."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(PRESLog_setBitmaps);
        // The 1 after the GUIDs makes the writer the local side, which is why the expected text
        // gives the writer's GUID as local. The 0 after it is the legacy flag that the next test
        // varies.
        EXPECT_EQ(PRESPsService_isWriterReaderSecurityCompatible(
                      c.writer, c.reader, c.writerMask, c.readerMask, &algorithms, &algorithms,
                      &kWriter, &kPsMatchCheckReader, 1, 0, nullptr),
                  c.expected);
        if (c.message != nullptr) {
            EXPECT_TRUE(log.contains("MATCH")) << log.all("\n");
            EXPECT_TRUE(log.contains(c.message)) << log.all("\n");
        }
    }
}

// Each side's used algorithms must be a subset of those the other side supports. The words are
// equal on both sides, so the attribute comparison passes and a result of 0 comes from the
// algorithms.
TEST(PsMatchSecurity, AlgorithmsAreCheckedBothWaysWithTheLegacyFlag) {
    // The valid bit alone would skip the algorithm check; the 0x08 is the protection bit that
    // makes it run.
    const int32_t protectedWord[2] = {kPsMatchCheckValid | 0x08, 0};
    // The first number is the mask of algorithms in use, the second the mask of those supported.
    const PRESEndpointSecurityAlgorithmInfo both = {0x1, 0x3};
    const PRESEndpointSecurityAlgorithmInfo onlyFirst = {0x1, 0x1};
    const PRESEndpointSecurityAlgorithmInfo usesSecond = {0x2, 0x3};
    const PRESEndpointSecurityAlgorithmInfo usesLegacyUnknown = {0x00010000, 0x00010001};
    auto check = [&](const PRESEndpointSecurityAlgorithmInfo &w,
                     const PRESEndpointSecurityAlgorithmInfo &r, int legacy) {
        return PRESPsService_isWriterReaderSecurityCompatible(
            protectedWord, protectedWord, 0xC0000000u, 0xC0000000u, &w, &r, &kWriter,
            &kPsMatchCheckReader, 1, legacy, nullptr);
    };
    EXPECT_EQ(check(both, both, 0), 1);
    // The remote uses a cipher the local does not support, and the reverse.
    LogCapture log(PRESLog_setBitmaps);
    // The reader uses 0x2 and the writer supports only 0x1. The other direction is fine, since 0x1
    // is within 0x3, so this call fails on one direction alone and the next one on the opposite
    // direction.
    EXPECT_EQ(check(onlyFirst, usesSecond, 0), 0);
    EXPECT_EQ(check(usesSecond, onlyFirst, 0), 0);
    EXPECT_TRUE(log.contains("Incompatible security algorithms for local")) << log.all("\n");
    // Bits 16..26 are unknown to another vendor's peer.
    EXPECT_EQ(check(usesLegacyUnknown, usesLegacyUnknown, 0), 1);
    // Both sides list bit 16 as supported, but with the legacy flag bits 16 to 26 no longer count:
    // 0x00010001 shrinks to 0x1, which does not cover the 0x00010000 in use.
    EXPECT_EQ(check(usesLegacyUnknown, usesLegacyUnknown, 1), 0);
    // Without protection bits no algorithm check runs.
    const int32_t plain[2] = {kPsMatchCheckValid, 0};
    // This is the pair of algorithm masks that failed above; only the missing 0x08 in the words
    // makes it pass.
    EXPECT_EQ(PRESPsService_isWriterReaderSecurityCompatible(plain, plain, 0xC0000000u, 0xC0000000u,
                                                             &onlyFirst, &usesSecond, &kWriter,
                                                             &kPsMatchCheckReader, 1, 0, nullptr),
              1);
}

// Without a reader expression, whether empty or null, the reader wants everything, so a channel's
// filter intersects it.
TEST(PsMatchFilter, IntersectionOfChannelAndReaderExpressions) {
    EXPECT_EQ(PRESPsService_hasIntersectingFilter("x > 5", "", ' ', 0, 0, 0, nullptr), 1);
    EXPECT_EQ(PRESPsService_hasIntersectingFilter("x > 5", nullptr, ' ', 0, 0, 0, nullptr), 1);
    // A value such as 11 satisfies both expressions; one filter need not contain the other in both
    // directions.
    EXPECT_EQ(PRESPsService_hasIntersectingFilter("x > 5", "x > 10", ' ', 0, 0, 0, nullptr), 1);
    // No x is both below 5 and above 10, so data of this channel could not reach the reader.
    EXPECT_EQ(PRESPsService_hasIntersectingFilter("x < 5", "x > 10", ' ', 0, 0, 0, nullptr), 0);
}

// Kinds 2 and 3 need direct communication; kind 1 does not. The demand is dropped if either side
// has service kind 1, or if the remote writer's version is below 5.1.
TEST(PsMatchDurabilityPrecondition, TableOfPairs) {
    using pavo::pres::psService::durabilityPreconditionHolds;
    const PRESProductVersion v50 = {5, 0, 3, 1};
    const PRESProductVersion v51 = {5, 1, 0, 0};
    const PRESProductVersion v60 = {6, 0, 0, 0};
    struct Case {
        const char *name;
        int32_t kind, direct, writerService, readerService;
        // Null where no remote writer's version takes part; the version exemption then cannot
        // apply.
        const PRESProductVersion *remoteWriter;
        bool holds;
    } cases[] = {
        {"transientWithoutDirectFails", 2, 0, 0, 0, nullptr, false},
        {"persistentWithoutDirectFails", 3, 0, 0, 0, nullptr, false},
        {"transientWithDirectHolds", 2, 1, 0, 0, nullptr, true},
        {"transientLocalHolds", 1, 0, 0, 0, nullptr, true},
        {"writerServiceKind1Holds", 2, 0, 1, 0, nullptr, true},
        {"readerServiceKind1Holds", 2, 0, 0, 1, nullptr, true},
        {"remoteWriter50AlwaysHolds", 2, 0, 0, 0, &v50, true},
        {"remoteWriter51Fails", 2, 0, 0, 0, &v51, false},
        {"remoteWriter60Fails", 3, 0, 0, 0, &v60, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESDurabilityQosPolicy durability{};
        durability.kind = c.kind;
        durability.directCommunication = c.direct;
        EXPECT_EQ(durabilityPreconditionHolds(durability, c.writerService, c.readerService,
                                              c.remoteWriter),
                  c.holds);
    }
}

// The final step joins the QoS rules, the data representation and an already known security
// verdict into one result. The totals count pairs and not policies: when reliability and
// representation both fail, slots 0 and 8 each rise by one but the total rises only by one.
TEST(PsMatchOutcome, TotalsGrowByOneOnlyOnIncompatible) {
    using pavo::pres::psService::concludePairChecks;
    const pavo::pres::psService::MatchWarningContext noNames{};
    const PRESDataRepresentationQosPolicy xcdr = representations({0});
    const PRESDataRepresentationQosPolicy xcdr2 = representations({2});
    struct Case {
        const char *name;
        bool bestEffortWriter;
        // Makes the reader accept only id 2 while the writer offers id 0. This check comes after
        // the QoS rules, so 32 replaces 11 as the last id if both fail.
        bool representationFails;
        // Handed over negated as the finished security verdict. Such a failure belongs to no
        // policy: the total grows, while the last id stays 0 and both slots stay empty.
        bool securityFails;
        PRESPsServiceMatchResult result;
        int32_t lastPolicyId;
        int reliabilityCount, representationCount;
    } cases[] = {
        {"compatible", false, false, false, PRES_PS_SERVICE_MATCH_COMPATIBLE, 0, 0, 0},
        {"reliabilityAlone", true, false, false, PRES_PS_SERVICE_MATCH_INCOMPATIBLE, 11, 1, 0},
        {"representationAlone", false, true, false, PRES_PS_SERVICE_MATCH_INCOMPATIBLE, 32, 0, 1},
        {"bothTheLastIsRepresentation", true, true, false, PRES_PS_SERVICE_MATCH_INCOMPATIBLE, 32,
         1, 1},
        {"securityAloneChangesNoPolicy", false, false, true, PRES_PS_SERVICE_MATCH_INCOMPATIBLE, 0,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MatchQosView w = baseView();
        const MatchQosView r = baseView();
        if (c.bestEffortWriter) {
            w.reliability.kind = 1;
        }
        PRESPsServiceIncompatibleQosStatus s = freshStatus();
        EXPECT_EQ(concludePairChecks(w, r, true, c.representationFails ? xcdr : xcdr,
                                     c.representationFails ? xcdr2 : xcdr, !c.securityFails, s,
                                     noNames),
                  c.result);
        // The total and its change both start at zero and must grow together.
        const int grown = c.result == PRES_PS_SERVICE_MATCH_INCOMPATIBLE ? 1 : 0;
        EXPECT_EQ(s.totalCount, grown);
        EXPECT_EQ(s.totalCountChange, grown);
        EXPECT_EQ(s.lastPolicyId, c.lastPolicyId);
        EXPECT_EQ(s.policies[0].count, c.reliabilityCount);
        EXPECT_EQ(s.policies[8].count, c.representationCount);
        EXPECT_EQ(s.policies[8].policyId, 32);
    }
}

// A remote endpoint that keeps coming back incompatible (rediscovered, or
// announced again and again) leaves every count at the largest value.
TEST(PsMatchOutcome, CountsAtTheirLargestValueStayThere) {
    using pavo::pres::psService::concludePairChecks;
    const pavo::pres::psService::MatchWarningContext noNames{};
    MatchQosView w = baseView();
    w.reliability.kind = 1;
    const PRESDataRepresentationQosPolicy xcdr = representations({0});
    const PRESDataRepresentationQosPolicy xcdr2 = representations({2});
    PRESPsServiceIncompatibleQosStatus s = freshStatus();
    // The counters start at the limit except the change, which starts one below it. The first
    // round lifts it to INT32_MAX and the second must leave it there; a plain increment would
    // overflow a signed integer.
    s.totalCount = INT32_MAX;
    s.totalCountChange = INT32_MAX - 1;
    s.policies[0].count = INT32_MAX;
    s.policies[8].count = INT32_MAX;
    // Both rounds fail on reliability and on representation, so slots 0 and 8 and the totals are
    // each pushed twice.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(concludePairChecks(w, baseView(), true, xcdr, xcdr2, true, s, noNames),
                  PRES_PS_SERVICE_MATCH_INCOMPATIBLE);
    }
    EXPECT_EQ(s.totalCount, INT32_MAX);
    EXPECT_EQ(s.totalCountChange, INT32_MAX);
    EXPECT_EQ(s.policies[0].count, INT32_MAX);
    EXPECT_EQ(s.policies[8].count, INT32_MAX);
    EXPECT_EQ(s.lastPolicyId, 32);
}

// Builds the two views from the service's records in place of baseView and runs the rules on them,
// so a field taken from the wrong record shows up as a wrong count.
TEST(PsMatchViews, RemoteDeadlineAndLatencyComeFromTheReadWriteArea) {
    PRESPsServiceWriterRW writer{};
    writer.reliability.kind = 1;
    writer.deadlinePeriod = {3, 0};
    // The writer's presentation is nested inside its group presentation and must come out flat in
    // the view. It offers more than the zeroed request of the reader, so slot 2 has no part in the
    // failures.
    writer.groupPresentation.presentation = {1, 1, 0};
    PRESPsServiceRemoteReaderRO ro{};
    PRESPsServiceRemoteReaderRW rw{};
    ro.reliability.kind = 2;
    ro.durability.kind = 1;
    ro.productVersion = {7, 0, 0, 0};
    // These two fields are set in the read-write record, next to the read-only one that holds
    // reliability, durability and version.
    rw.deadline = {2, 0};
    rw.latencyBudget = {0, 5};
    const MatchQosView w = pavo::pres::psService::localWriterView(writer);
    const MatchQosView r = pavo::pres::psService::remoteReaderView(ro, rw);
    EXPECT_EQ(w.presentation.accessScope, 1);
    EXPECT_EQ(r.deadline.sec, 2);
    EXPECT_EQ(r.latencyBudget.frac, 5u);
    EXPECT_EQ(r.productVersion.major, 7);
    PRESPsServiceIncompatibleQosStatus s = freshStatus();
    EXPECT_EQ(checkQosRules(w, r, true, s), 0);
    EXPECT_EQ(s.policies[0].count, 1); // best effort against reliable
    EXPECT_EQ(s.policies[4].count, 1); // volatile against transient local
    EXPECT_EQ(s.policies[5].count, 1); // deadline 3 s against 2 s
    EXPECT_EQ(s.policies[6].count, 0); // latency 0 against 5 fractions
    // Slots 0, 4 and 5 failed; slot 5 is the last of them and carries id 4.
    EXPECT_EQ(s.lastPolicyId, 4);
}
