// The content filter a writer serves a topic query with: the selection's
// class, expression and parameters, the instance-state subexpression taken
// off (alone: "1 = 1"), an unrecognised form passed unchanged, and a compile
// failure refusing the query.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../participant/participantFilters.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psService.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Turns topic query selections written as plain strings into content filter policies, and checks
// what the fixture's recording filters were asked to compile. The helper make builds the
// selection, requests the policy, releases it and passes back the results, so a test needs just
// strings and expected values. The writer, endpoint and service are bare records linked to the
// fixture's participant, not a running writer. A test that sets nextError to force a compile
// failure clears it again before relying on a normal compile.
class PsWriterTopicQueryFilter : public prestest::ParticipantFilters {
  protected:
    void SetUp() override {
        prestest::ParticipantFilters::SetUp();
        startWithTopic();
        // The call under test receives just the writer, so the participant has to be reachable
        // from it through endpoint and service.
        service_->parent.participant = participant_;
        endpoint_->head.service = &service_->parent;
        writer_->endpoint = endpoint_.get();
    }
    // The policy of a selection of class, expression and parameters.
    int make(const char *className, const char *expression,
             const std::vector<std::string> &parameters, int32_t *flag, int *failReason,
             int32_t *sampleInfoUnused = nullptr) {
        // Parameters travel as one buffer of null-terminated strings: {"1", "two"} becomes 6
        // bytes, two for the first and four for the second. An empty list gives length 0.
        std::string packed;
        for (const std::string &p : parameters) {
            packed += p;
            packed.push_back('\0');
        }
        PRESTopicQuerySelection s;
        PRESTopicQuerySelection_initialize(&s);
        // The selection merely points at these strings and at the packed buffer, so they must live
        // until the call returns.
        std::string cls = className;
        std::string text = expression;
        s.filterClassName = cls.data();
        s.filterExpression = text.data();
        s.filterParameters.buffer = packed.data();
        s.filterParameters.length = static_cast<uint32_t>(packed.size());
        s.filterParameters.maximum = static_cast<int32_t>(packed.size());
        PRESContentFilteredTopicPolicy policy{};
        const int ok = PRESPsWriter_createContentFilterPolicyFromTopicQuery(
            writer_.get(), failReason, &policy, flag, &s, worker_);
        // Finalized on success alone; after a failure there is no compiled policy to give back.
        if (ok != 0) {
            PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
        }
        // Copied after a failure too, so a caller can check the value a refused query leaves.
        if (sampleInfoUnused != nullptr) {
            *sampleInfoUnused = policy.sampleInfoUnused;
        }
        return ok;
    }

    // make_unique value-initializes these records, so fields the tests do not set start as zero or
    // null.
    std::unique_ptr<PRESPsService> service_ = std::make_unique<PRESPsService>();
    std::unique_ptr<PRESLocalEndpoint> endpoint_ = std::make_unique<PRESLocalEndpoint>();
    std::unique_ptr<PRESPsServiceWriterRW> writer_ = std::make_unique<PRESPsServiceWriterRW>();
};

TEST_F(PsWriterTopicQueryFilter, TheInstanceStateSubexpressionAndTheSelection) {
    struct Case {
        const char *expression;
        const char *compiled;
        int32_t flag;
    };
    // The subexpression can be taken off under "and", not under "or": "x > %0" alone would reject
    // alive samples that the full expression accepts. The flag tells which happened.
    const Case cases[] = {
        {"@instance_state = alive", "1 = 1", 1},
        {"@instance_state = alive and x > %0", "x > %0", 1},
        {"@instance_state = alive or x > %0", "@instance_state = alive or x > %0", 0},
        {"x > %0", "x > %0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        sql_.compiles.clear();
        // Starts at -1, which no row expects, so an expected 0 must really have been written.
        int32_t flag = -1;
        int failReason = 0;
        ASSERT_EQ(make("DDSSQL", c.expression, {"1", "two"}, &flag, &failReason), 1);
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
        ASSERT_EQ(sql_.compiles.size(), 1u);
        EXPECT_EQ(sql_.compiles[0].expression, c.compiled);
        EXPECT_EQ(sql_.compiles[0].parameters, (std::vector<std::string>{"1", "two"}));
    }
    // The selection's class compiles it.
    int32_t flag = -1;
    int failReason = 0;
    ASSERT_EQ(make("U", "y < 2", {}, &flag, &failReason), 1);
    ASSERT_EQ(user_.compiles.size(), 1u);
    EXPECT_TRUE(user_.compiles[0].parameters.empty());
}

// The compiled policy says whether the expression names a meta-field (an
// '@' name, anywhere, parameters included); only a filter that names none
// is spared its sample information. A class whose syntax is unknown always
// gets it.
TEST_F(PsWriterTopicQueryFilter, ThePolicySaysWhetherItsExpressionNamesAMetaField) {
    struct Case {
        const char *className;
        const char *expression;
        std::vector<std::string> parameters;
        int32_t unused;
    };
    // The rows with '@' in a parameter and inside a quoted string need no real meta-field: a match
    // on the character is enough, which at worst supplies information the filter does not use.
    const Case cases[] = {
        {"DDSSQL", "x > %0", {"1"}, 1},
        {"DDSSQL", "@related_source_guid = %0", {"&hex(00)"}, 0},
        {"DDSSQL", "x = %0", {"@sample_identity"}, 0},
        {"DDSSQL", "name = 'a@b'", {}, 0},
        {"DDSSQL", "@instance_state = alive and x > 1", {}, 1}, // taken off first
        {"DDSSQL", "@instance_state = alive or x > 1", {}, 0},
        {"U", "x > 1", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        int32_t flag = -1, unused = -1;
        int failReason = 0;
        ASSERT_EQ(make(c.className, c.expression, c.parameters, &flag, &failReason, &unused), 1);
        EXPECT_EQ(unused, c.unused) << c.className;
    }
    // A failed compile leaves it 0.
    sql_.nextError = 1;
    int32_t flag = -1, unused = -1;
    int failReason = 0;
    // The output starts at -1, so the 0 checked next comes from the policy and not from the
    // initial value.
    EXPECT_EQ(make("DDSSQL", "x > 1", {}, &flag, &failReason, &unused), 0);
    EXPECT_EQ(unused, 0);
    sql_.nextError = 0;
}

TEST_F(PsWriterTopicQueryFilter, ACompileFailureOrAnUnknownClassRefusesTheQuery) {
    LogCapture log(PRESLog_setBitmaps);
    int32_t flag = -1;
    int failReason = 0;
    sql_.nextError = 1;
    EXPECT_EQ(make("DDSSQL", "x >", {}, &flag, &failReason), 0);
    EXPECT_EQ(failReason, 1);
    EXPECT_TRUE(log.contains("content filter policy"));
    // Cleared first, so that the refusal below is due to the unknown class name and not to the
    // forced error.
    sql_.nextError = 0;
    EXPECT_EQ(make("NOSUCHCLASS", "x > 1", {}, &flag, &failReason), 0);
}

} // namespace
