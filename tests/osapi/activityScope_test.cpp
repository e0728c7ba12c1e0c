// The activity scope: an entity and an activity on an activity context,
// popped when the scope ends, nested or not, and nothing without a context.
#include "osapi/activityScope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using pavo::osapi::ActivityScope;

// Both tests' contexts belong to the calling thread. SetUp switches the support on, registers the
// activity slot for the thread, then fetches it; the fetch would return nothing useful before the
// registration.
class ActivityScopeTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_EQ(MOXOsapiContextSupport_enable(nullptr), 1);
        ASSERT_EQ(MOXOsapiContextSupport_assertContextTss(nullptr, MOX_OSAPI_CONTEXT_SLOT_ACTIVITY,
                                                          1, 32, 1),
                  1);
        context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        // The thread's context goes first, while the support is still enabled; disable then
        // balances the enable in SetUp.
        MOXOsapiContextSupport_finalizeContextTss();
        MOXOsapiContextSupport_disable();
    }
    // Takes no context argument: the text comes from the context registered for the calling
    // thread, the same one the tests push on. The zeroed buffer keeps the result a valid empty
    // string if nothing is written.
    static std::string render() {
        char out[512] = {};
        MOXOsapiActivityContext_getString(out, sizeof out);
        return out;
    }

    MOXOsapiContext *context = nullptr;
};

TEST_F(ActivityScopeTest, PushesTheEntityAndTheActivityForTheScope) {
    uint32_t participant[4] = {1, 2, 3, 0x1C1};
    const int32_t domain = 7;
    const struct {
        const char *what;
        const char *format;
        const char *parameter;
        // A pointer, so that "no domain" (null) differs from any number; null renders no braces at
        // all, 7 renders {Domain=7}.
        const int32_t *domain;
        const char *expected;
    } cases[] = {
        {"activity with a parameter", "CREATE %s", "PRES DP", nullptr,
         "0x00000001,0x00000002,0x00000003:0x000001C1|CREATE PRES DP"},
        {"with a domain", "ENABLE %s", "PRES DP", &domain,
         "0x00000001,0x00000002,0x00000003:0x000001C1{Domain=7}|ENABLE PRES DP"},
        {"plain activity", "SEND BINDING PING", nullptr, nullptr,
         "0x00000001,0x00000002,0x00000003:0x000001C1|SEND BINDING PING"},
    };
    for (const auto &c : cases) {
        {
            // One scope pushes two records, the entity and then the activity, hence a depth of 2
            // inside the block and 0 after it.
            ActivityScope scope(context, participant, c.format, c.parameter, c.domain);
            participant[0] = 9; // the scope keeps its own copy
            EXPECT_EQ(render(), c.expected) << c.what;
            EXPECT_EQ(context->depth, 2u) << c.what;
        }
        // Put back for the next case, whose scope would otherwise copy 9 and render 0x00000009
        // first.
        participant[0] = 1;
        EXPECT_EQ(context->depth, 0u) << c.what;
        EXPECT_EQ(render(), "") << c.what;
    }
}

TEST_F(ActivityScopeTest, NestedScopesPopTheirOwnAndANullContextIsNone) {
    const uint32_t participant[4] = {1, 2, 3, 0x1C1};
    const uint32_t writer[4] = {1, 2, 3, 0x102};
    ActivityScope outer(context, participant, "CREATE %s", "Writer");
    {
        ActivityScope inner(context, writer, "ENABLE %s", "DW");
        // Two records from outer and two from inner.
        EXPECT_EQ(context->depth, 4u);
        // With no context nothing is pushed, so the end of this scope must pop nothing either. It
        // ends before inner does; a stray pop here would take inner's records and leave the depth
        // below 2.
        ActivityScope none(nullptr, writer, "DELETE %s", "DW");
        EXPECT_EQ(context->depth, 4u);
    }
    EXPECT_EQ(context->depth, 2u);
    // The outer records must still be intact, not just counted.
    EXPECT_EQ(render(), "0x00000001,0x00000002,0x00000003:0x000001C1|CREATE Writer");
}

TEST_F(ActivityScopeTest, FormattedActivitiesGivenParametersAndPlainRecords) {
    const uint32_t writer[4] = {1, 2, 3, 0x102};
    {
        // The parameters follow the format directly: %s takes the text, %d the number 5. The
        // entity comes first, as in the other form.
        const pavo::osapi::ActivityScope scope(context, writer, "PROCESS %s{Session=%d}",
                                               const_cast<char *>("REQUEST"), 5);
        EXPECT_EQ(render(),
                  "0x00000001,0x00000002,0x00000003:0x00000102|PROCESS REQUEST{Session=5}");
    }
    EXPECT_EQ(context->depth, 0u);
    uint32_t reader[4] = {4, 5, 6, 0x107};
    {
        // Without an entity there is one record, so the depth is 1. The %g parameter points to
        // four words and renders as three, a colon and the fourth.
        const pavo::osapi::ActivityScope scope(context, "RECEIVE %s FROM %g",
                                               {const_cast<char *>("DATA"), reader});
        EXPECT_EQ(context->depth, 1u);
        EXPECT_EQ(render(), "RECEIVE DATA FROM 0x00000004,0x00000005,0x00000006:0x00000107");
    }
    // An entity with its domain and an activity with given parameters.
    {
        // Here the domain is passed by value and may be negative: -3 is added to the entity as
        // {Domain=-3}, and the activity keeps its own parameter list.
        const pavo::osapi::ActivityScope scope(context, writer, -3, "DECODE RTPS %s from %g",
                                               {const_cast<char *>("submessage"), reader});
        EXPECT_EQ(context->depth, 2u);
        EXPECT_EQ(render(), "0x00000001,0x00000002,0x00000003:0x00000102{Domain=-3}|DECODE RTPS "
                            "submessage from 0x00000004,0x00000005,0x00000006:0x00000107");
    }
    EXPECT_EQ(context->depth, 0u);
    // A ready-made record without parameters, hence the null list. It is declared outside the
    // block so that it outlives the scope that pushes it.
    static const MOXOsapiActivityContextRecord kSend = {MOX_OSAPI_ACTIVITY_KIND_ACTIVITY, "SEND",
                                                        nullptr};
    {
        const pavo::osapi::ContextScope scope(context, &kSend);
        // Same rule as for ActivityScope: a null context leaves the depth at 1.
        const pavo::osapi::ContextScope none(nullptr, &kSend);
        EXPECT_EQ(context->depth, 1u);
        EXPECT_EQ(render(), "SEND");
    }
    EXPECT_EQ(context->depth, 0u);
}

} // namespace
