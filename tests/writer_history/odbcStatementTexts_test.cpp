// Every statement text of the database writer history, with its parameter
// and column counts, for four writer shapes, against a reviewed table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "odbcStatementFixture.h"

namespace {

using whtest::History;
using whtest::Shape;
using OdbcStatementTextsCreate = int (*)(WriterHistoryOdbcStatementContext *);

// Builds the statements for four shapes and writes each one's name, parameter count, column count
// and text into a single string, which is compared with the expected text in one go. A statement
// that was not built is left out, so the comparison also covers which statements a shape gets. The
// name table fixes the order of the output, while the builder lists fix only the order of
// creation. Each shape starts from a new history, so no handle carries over from the one before.
#define STMT(name)                                                                                 \
    { #name, &WriterHistoryOdbcStatements::name }
// Pairs a printed name with a pointer to the member, so one loop can read the slots of whichever
// history it is given. The order here is the order of the output, so moving an entry changes the
// expected text as well. A statement without an entry here is built but not compared.
const struct {
    const char *name;
    WriterHistoryOdbcStatement WriterHistoryOdbcStatements::*member;
} kStatements[] = {
    STMT(selectInstanceStmt),
    STMT(selectInstanceIterationStmt),
    STMT(selectInstanceIterationBySnStmt),
    STMT(selectUnregisteredInstanceStmt),
    STMT(selectAliveOrDisposedInstanceStmt),
    STMT(findInstanceStmt),
    STMT(getInstancesStmt),
    STMT(insertInstanceStmt),
    STMT(updateInstanceAutoStmt),
    STMT(updateInstanceManualStmt),
    STMT(updateInstanceKeyStmt),
    STMT(findDisposedInstancesStmt),
    STMT(findOldestDisposedInstanceStmt),
    STMT(findOldestAliveInstanceStmt),
    STMT(deleteInstanceStmt),
    STMT(deleteInstanceSamplesStmt),
    STMT(countInstanceSamplesStmt),
    STMT(findOldestInstanceSampleStmt),
    STMT(findOldestKeepIfPossibleSampleStmt),
    STMT(findOldestKeepIfPossibleInstanceSampleStmt),
    STMT(pruneLifespanExpiredPerInstanceStmt),
    STMT(pruneLifespanExpiredStmt),
    STMT(selectSampleStmt),
    STMT(selectNextRelevantStmt),
    STMT(selectSamplePerInstanceStmt),
    STMT(selectSampleIterationStmt),
    STMT(selectVirtualSampleIterationStmt),
    STMT(findSampleStmt),
    STMT(getSampleInstanceStmt),
    STMT(insertSampleStmt),
    STMT(replaceSampleStmt),
    STMT(updateSampleStmt),
    STMT(updateWriterHistoryRowStmt),
    STMT(updateSamplePayloadStmt),
    STMT(deleteSampleStmt),
    STMT(setReclaimableStmt),
    STMT(changeElapsedToPossibleForReclaimSnStmt),
    STMT(changeKeepToPossibleForReclaimSnStmt),
    STMT(changeKeepToNotElapsedForReclaimSnStmt),
    STMT(changeElapsedToKeepIfPossibleIfAckStmt),
    STMT(changeKeepToKeepIfPossibleIfAckStmt),
    STMT(changeKeepToElapsedForKeepDurationStmt),
    STMT(changeKeepToPossibleForKeepDurationStmt),
    STMT(changeNotElapsedToPossibleForKeepDurationStmt),
    STMT(changeKeepToKeepIfPossibleForKeepDurationIfAckStmt),
    STMT(changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt),
    STMT(changeAppAckStateIfAckStmt),
    STMT(changeAppAckStateStmt),
    STMT(changeDurAckStateIfAckStmt),
    STMT(changeDurAckStateIfAckForProtocolStmt),
    STMT(changeDurAckStateStmt),
    STMT(changeDurAckStateForProtocolStmt),
    STMT(countNonReclaimableSamplesStmt),
    STMT(countProtocolUnackedSamplesStmt),
    STMT(countInstanceNonReclaimableSamplesStmt),
    STMT(findOldestNonReclaimableSampleStmt),
    STMT(findOldestNonExpiredSampleStmt),
    STMT(lastInstanceDeadlineExpiredStmt),
    STMT(updateNextDeadlineStmt),
    STMT(earliestDeadlineStmt),
};
#undef STMT

// Builds what history creation builds for the shape.
void odbcStatementTextsBuildAll(History &t, bool keyed, bool bySn) {
    // Builders that take only the context, which lets one loop call them through a single function
    // pointer type. They run for each of the four shapes, with or without a key. A new builder
    // with that signature goes here or in the keyed list; one with further arguments needs its own
    // call below.
    const OdbcStatementTextsCreate always[] = {
        WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement,
        WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement,
        WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement,
        WriterHistoryOdbcPlugin_createSelectSampleStatement,
        WriterHistoryOdbcPlugin_createSelectNextRelevantStatement,
        WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement,
        WriterHistoryOdbcPlugin_createInsertSampleStatement,
        WriterHistoryOdbcPlugin_createReplaceSampleStatement,
        WriterHistoryOdbcPlugin_createUpdateSampleStatement,
        WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement,
        WriterHistoryOdbcPlugin_createUpdateSamplePayloadStatement,
        WriterHistoryOdbcPlugin_createDeleteSampleStatement,
        WriterHistoryOdbcPlugin_createSetReclaimableStatement,
        WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement,
        WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement,
        WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement,
        WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement,
        WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement,
        WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement,
        WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement,
        WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement,
        WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement,
        WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement,
        WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement,
        WriterHistoryOdbcPlugin_createChangeAppAckStateStatement,
        WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement,
        WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement,
        WriterHistoryOdbcPlugin_createChangeDurAckStateStatement,
        WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement,
        WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement,
        WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement,
        WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement,
        WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement,
    };
    // Called only for shapes with a key, because the fixture creates the instance table only for
    // those. For the shape without a key these calls are left out, and the output then has no
    // entry for a slot whose handle stayed null.
    const OdbcStatementTextsCreate keyedOnly[] = {
        WriterHistoryOdbcPlugin_createSelectInstanceStatement,
        WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement,
        WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement,
        WriterHistoryOdbcPlugin_createFindInstanceStatement,
        WriterHistoryOdbcPlugin_createGetInstancesStatement,
        WriterHistoryOdbcPlugin_createInsertInstanceStatement,
        WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement,
        WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement,
        WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement,
        WriterHistoryOdbcPlugin_createDeleteInstanceStatement,
        WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement,
        WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement,
        WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement,
        WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement,
        WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement,
        WriterHistoryOdbcPlugin_createGetSampleInstanceStatement,
        WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement,
        WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement,
        WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement,
        WriterHistoryOdbcPlugin_createEarliestDeadlineStatement,
    };
    // A failed ASSERT leaves only this function, not the test that called it. The caller would go
    // on and print whatever had been built up to then, so the text comparison would most likely
    // fail as well.
    for (OdbcStatementTextsCreate c : always) {
        ASSERT_EQ(c(&t.h), 1);
    }
    // This builder takes a second argument and so does not fit the function pointer type of the
    // lists. It is called with both values, one after the other, for each shape.
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(&t.h, 0), 1);
    ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(&t.h, 1), 1);
    // The target slot is passed in, so this builder can fill a statement other than the history's
    // own. Here it is given the history's slot, which is the one the name table reads.
    ASSERT_EQ(
        WriterHistoryOdbcPlugin_createFindSampleStatement(&t.h, &t.statements.findSampleStmt, 1),
        1);
    if (keyed) {
        for (OdbcStatementTextsCreate c : keyedOnly) {
            ASSERT_EQ(c(&t.h), 1);
        }
        ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(&t.h, 0), 1);
        // Called with 0 and with 1, as the table has two update statements for instances, one
        // named for automatic and one for manual commit.
        ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(&t.h, 0), 1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_createUpdateInstanceStatement(&t.h, 1), 1);
        // The second form of the instance iteration is built only when the shape keeps its
        // instances in sequence number order, which is the last of the four shapes.
        if (bySn) {
            ASSERT_EQ(WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(&t.h, 1), 1);
        }
    }
}

TEST(OdbcStatementTexts, MatchTheReviewedTable) {
    // The numbers are, in order, key, sequence number order, two encapsulations and application
    // acknowledgement. The first three go into the shape and the last into the context. So "key,
    // one encapsulation" is the only row with application acknowledgement on, and the third row
    // differs from it in two ways: it has a second encapsulation and no such acknowledgement.
    const Shape shapes[] = {{"no key", 0, 0, 0, 0},
                            {"key, one encapsulation", 1, 0, 0, 1},
                            {"key, encapsulations 1 and 7", 1, 0, 1, 0},
                            {"instances in sn order", 1, 1, 1, 0}};
    std::ostringstream got;
    for (const Shape &s : shapes) {
        History t(s);
        // Set after the constructor has created the tables and before the builders run, so these
        // two values can affect the statement texts but not the tables.
        t.h.durability = 1;
        t.h.durableSubscriptions = 1;
        odbcStatementTextsBuildAll(t, s.keyed != 0, s.inSnOrder != 0);
        got << "== " << s.name << "\n";
        for (const auto &st : kStatements) {
            const WriterHistoryOdbcStatement &x = t.statements.*st.member;
            // The slots start out zeroed, so a null handle means that no builder filled this one
            // for the current shape. Skipping it keeps the name out of the output, and a statement
            // that is missing or unexpectedly present shows up as a difference.
            if (x.handle == nullptr) {
                continue;
            }
            // Two lines for a statement: the name with the parameter and column counts, then the
            // text by itself. A changed count is therefore seen even when the text stays the same.
            got << st.name << " " << x.parameterCount << " " << x.columnCount << "\n"
                << x.text << "\n";
        }
    }
    // The included file stands in the middle of this initialiser, so it has to hold string
    // literals only, without a semicolon or a declaration. Adjacent literals are joined by the
    // compiler into one string.
    const std::string want =
#include "odbcStatementTexts.inc"
        ;
    // Written only on a difference, so that the full text can be compared outside the test's
    // output. A passing run leaves the file alone, and one found there may come from an earlier
    // run.
    if (want != got.str()) {
        std::ofstream("/tmp/odbcStatementTexts.actual") << got.str();
    }
    EXPECT_EQ(want, got.str()) << "actual texts in /tmp/odbcStatementTexts.actual";
}

} // namespace
