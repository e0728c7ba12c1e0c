// The writer's channel filters against a remote reader's content filter:
// the five results, the per-channel status in the service's pooled buffer
// and its return when the reader has no filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pres/psService/psServiceFixture.h"
#include "pres/psServiceMatch.hpp"

namespace {

using pavo::pres::psService::FilterTextSettings;
using pavo::pres::psService::hasMatchingFilter;

// Runs hasMatchingFilter on channel expressions and a reader expression, then checks the returned
// compatibility, the result code and the status of each channel. The helpers build both properties
// over storage that the fixture or the caller keeps, so nothing is copied into them. The status
// sequence is a member that successive calls within a test reuse, and its buffer comes from the
// service's pool. It therefore has to go back to that pool before the service is torn down.
class PsMatchChannelFilter : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        PsServiceFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        // Done before the base teardown, while the service and its pool still exist. A test that
        // ended without a buffer has nothing to return.
        if (status_.statuses != nullptr) {
            PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
                &status_, service_->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS]);
        }
        PsServiceFixture::TearDown();
    }
    // Channels with the given expressions (empty: no expression).
    PRESLocatorFilterQosProperty channels(const std::vector<std::string> &expressions,
                                          const char *className = "SQL") {
        // Kept in a member because the filters point into these strings. A property returned
        // earlier is no longer usable after the next call.
        texts_ = expressions;
        filters_.assign(expressions.size(), PRESLocatorFilter{});
        for (size_t i = 0; i < expressions.size(); ++i) {
            filters_[i].expression.buffer = reinterpret_cast<unsigned char *>(texts_[i].data());
            // Counts the terminator, so an empty expression is a buffer of length 1 and not a null
            // one.
            filters_[i].expression.length = static_cast<uint32_t>(texts_[i].size() + 1);
            filters_[i].expression.maximum = filters_[i].expression.length;
        }
        PRESLocatorFilterQosProperty p{};
        p.maximum = p.length = static_cast<uint32_t>(filters_.size());
        p.filters = filters_.data();
        // Copies at most one byte less than the array holds; the zeroed property supplies the
        // terminator.
        std::strncpy(p.filterName, className, sizeof p.filterName - 1);
        return p;
    }
    PRESContentFilterProperty readerFilter(const char *expression, const char *className = "SQL") {
        PRESContentFilterProperty f{};
        // The property only borrows the texts, so they must outlive it; the tests pass literals.
        f.filterName = const_cast<char *>(className);
        f.filterExpression = const_cast<char *>(expression);
        return f;
    }

    std::vector<std::string> texts_;
    std::vector<PRESLocatorFilter> filters_;
    PRESLocatorFilterMatchStatusSeq status_{};
    const FilterTextSettings settings_{0, 0, 0};
};

TEST_F(PsMatchChannelFilter, NoChannelsAndNoReaderFilterPass) {
    int result = -1;
    // The reader does have a filter here, so the result shows that the lack of channels alone is
    // enough to pass.
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels({}), readerFilter("x > 1"),
                                settings_),
              PRES_PS_SERVICE_MATCH_COMPATIBLE);
    EXPECT_EQ(result, CHANNEL_FILTER_NO_CHANNELS);
    // A buffer left from an earlier match goes back when the filter is gone.
    ASSERT_EQ(hasMatchingFilter(service_, &result, status_, channels({"x > 5"}),
                                readerFilter("x > 10"), settings_),
              PRES_PS_SERVICE_MATCH_COMPATIBLE);
    // Without this the null check at the end would also hold if a buffer had never been taken.
    ASSERT_NE(status_.statuses, nullptr);
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels({"x > 5"}), readerFilter(""),
                                settings_),
              PRES_PS_SERVICE_MATCH_COMPATIBLE);
    EXPECT_EQ(result, CHANNEL_FILTER_NO_READER_FILTER);
    EXPECT_EQ(status_.statuses, nullptr);
}

TEST_F(PsMatchChannelFilter, PerChannelStatusAndTheResult) {
    int result = -1;
    // Values above 10 never lie below 0 or below 3 but always exceed 5, so the statuses are 0, 1,
    // 0, and the one passing channel makes the pair compatible.
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels({"x < 0", "x > 5", "x < 3"}),
                                readerFilter("x > 10"), settings_),
              PRES_PS_SERVICE_MATCH_COMPATIBLE);
    EXPECT_EQ(result, CHANNEL_FILTER_INTERSECTS);
    ASSERT_EQ(status_.length, 3u);
    EXPECT_EQ(status_.statuses[0], 0);
    EXPECT_EQ(status_.statuses[1], 1);
    EXPECT_EQ(status_.statuses[2], 0);
    // A channel without expression passes everything.
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels({"x < 0", ""}),
                                readerFilter("x > 10"), settings_),
              PRES_PS_SERVICE_MATCH_COMPATIBLE);
    EXPECT_EQ(status_.statuses[1], 1);
    // No channel intersects.
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels({"x < 0", "x < 3"}),
                                readerFilter("x > 10"), settings_),
              PRES_PS_SERVICE_MATCH_NOT_MATCHED);
    EXPECT_EQ(result, CHANNEL_FILTER_NO_INTERSECTION);
    // Different filter classes are taken as passing.
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels({"x < 0"}, "OTHER"),
                                readerFilter("x > 10"), settings_),
              PRES_PS_SERVICE_MATCH_COMPATIBLE);
    EXPECT_EQ(result, CHANNEL_FILTER_DIFFERENT_CLASSES);
}

TEST_F(PsMatchChannelFilter, MoreChannelsThanTheBufferHoldsStopAtItsEnd) {
    // Read from the service, so the test follows whatever limit the fixture configures.
    const auto maximum = static_cast<size_t>(service_->resources.locatorFilterMaxCount);
    // With a limit of 4 there would be seven channels: the first four are examined and fail, and
    // the seventh, which would intersect, lies beyond them.
    std::vector<std::string> many(maximum + 3, "x < 0");
    many.back() = "x > 5"; // past the buffer: never looked at
    int result = -1;
    EXPECT_EQ(hasMatchingFilter(service_, &result, status_, channels(many), readerFilter("x > 10"),
                                settings_),
              PRES_PS_SERVICE_MATCH_NOT_MATCHED);
    // The length is cut to the limit, so it counts the channels examined, not those configured.
    EXPECT_EQ(status_.length, static_cast<uint32_t>(maximum));
}

} // namespace
