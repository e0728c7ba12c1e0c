// Reader loss settings from the loss properties: the two forms, their
// checks, values that end inside a separator or a number, and the
// stateless reader's fallback to the participant's property.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commend/commend_localEndpoint.h"
#include "pres/pres_log.h"
#include "pres/pres_psService.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// A sequence with a single property, for handing to the parser. It points to its own entry, and
// the entry to its own text, so the object has to stay where it was built; a moved one would still
// point into its source.
struct OneProperty {
    OneProperty(const char *name, const char *value) {
        // The value lives in a heap block of its own size, so that a read
        // past its terminator is caught.
        text_.reset(new char[std::strlen(value) + 1]);
        std::memcpy(text_.get(), value, std::strlen(value) + 1);
        // The name is borrowed, not copied, and has to outlive the object. The cast only fits the
        // field's type.
        entry_ = {const_cast<char *>(name), text_.get(), 0};
        sequence = {1, 1, &entry_};
    }
    PRESSequenceProperty sequence{};

  private:
    std::unique_ptr<char[]> text_;
    PRESProperty entry_{};
};

// Expected settings word: percentage in bits 0 to 7, duration 8 to 15, fragments 16 to 31,
// sequence numbers 32 to 63. Each part is widened before its shift, since shifting a 32-bit value
// by 32 or more is undefined. A part too large for its field would spill into the next. pack(10,
// 255, 0, 255, 0, 0xFFFF) gives 0xFFFF0000FF00FF0A.
uint64_t pack(uint32_t percentage, uint32_t duration, uint32_t firstFragment, uint32_t lastFragment,
              uint32_t firstSn, uint32_t lastSn) {
    return uint64_t{percentage} | uint64_t{duration} << 8 | uint64_t{firstFragment} << 16 |
           uint64_t{lastFragment} << 24 | uint64_t{firstSn} << 32 | uint64_t{lastSn} << 48;
}

// The extended numbers are percentage, first and last sequence number, first and last fragment,
// duration; the short form has only percentage, last sequence number and duration. So "D 200 5
// 255" is capped at 100 percent, ends at number 5 and leaves the rest at all ones, as -1 does. In
// the kind, D adds 2 and F adds 1.
TEST(PsLoss, ValuesAndMessages) {
    const char *const extended = PRES_PROPERTY_READER_LOSS_PERCENTAGE_EXTENDED;
    const char *const shortForm = PRES_PROPERTY_READER_LOSS_PERCENTAGE;
    const struct {
        const char *name;
        const char *value;
        int32_t kind;
        uint64_t settings;
        const char *message; // nullptr: parsed
    } cases[] = {
        {extended, "R S 10 0 65535 0 255 255", 0, pack(10, 255, 0, 255, 0, 0xFFFF), nullptr},
        {shortForm, "D 200 5 255", 2, pack(100, 255, 255, 255, 0xFFFF, 5), nullptr},
        {extended, "D F 50 1 9 2 7 30", 3, pack(50, 30, 2, 7, 1, 9), nullptr},
        {extended, "R F 5 -1 -1 -1 -1 -1", 1, pack(5, 255, 255, 255, 0xFFFF, 0xFFFF), nullptr},
        {extended, "X S 10 1 2 3 4 5", 0, 0, "Loss kind configuration from property"},
        {extended, "R S 10 9 3 0 0 0", 0, 0, "first lost SN is greater than last lost SN"},
        {extended, "R S 10 0 9 7 3 0", 0, 0, "first lost fragment is greater than last lost"},
        {shortForm, "R 1 2", 0, 0, "loss percentage property is not in the correct format"},
        // Values of 7, 8 and 9 characters that end inside a separator or a number.
        {extended, "R S 10 ", 0, 0, "first lost SN from property"},
        {extended, "R S 10 5", 0, 0, "last lost SN from property"},
        {extended, "R S 10 5 ", 0, 0, "last lost SN from property"},
        {shortForm, "R 10 20", 0, 0, "loss duration from property"},
        {shortForm, "R 10 20 ", 0, 0, "loss duration from property"},
        {extended, "R S x 1 2 3 4 5", 0, 0, "loss percentage from property"},
        {extended, "R S 10 1 2 3 4 99999999999", 0, 0, "loss duration from property"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        OneProperty reader(c.name, c.value);
        COMMENDSrReaderServiceReaderProperty property{};
        // Nonzero starting values show that a failed parse writes zeros instead of leaving the
        // fields alone.
        property.dropTestSettings = 77;
        property.dropTestMode = 3;
        LogCapture log(PRESLog_setBitmaps);
        PRESLocalEndpoint_getLossPercentage(&reader.sequence, nullptr, &property, 0x104, nullptr);
        EXPECT_EQ(property.dropTestMode, c.kind);
        EXPECT_EQ(property.dropTestSettings, c.settings);
        if (c.message == nullptr) {
            EXPECT_EQ(log.size(), 0u) << log.all();
        } else {
            // Exactly one message per bad value: parsing stops at the first field it rejects.
            EXPECT_EQ(log.count("FAILED TO PARSE"), 1) << log.all();
            EXPECT_NE(log.all().find(c.message), std::string::npos) << log.all();
        }
    }
}

TEST(PsLoss, StatelessReaderFallsBackToTheParticipant) {
    OneProperty participant(PRES_PROPERTY_STATELESS_READER_LOSS_PERCENTAGE, "R 25 9 1");
    PRESSequenceProperty none{0, 0, nullptr};
    // The two ids differ in one digit. Only the first takes the participant's value, where 9 is
    // the last sequence number and 1 the duration; the other ends with 0.
    for (uint32_t objectId : {0x000201C4u, 0x000200C4u}) {
        COMMENDSrReaderServiceReaderProperty property{};
        PRESLocalEndpoint_getLossPercentage(&none, &participant.sequence, &property, objectId,
                                            nullptr);
        EXPECT_EQ(property.dropTestSettings,
                  objectId == 0x000201C4u ? pack(25, 1, 255, 255, 0xFFFF, 9) : 0u);
    }
    COMMENDSrReaderServiceReaderProperty property{};
    // With no property on either side the settings stay 0.
    PRESLocalEndpoint_getLossPercentage(&none, nullptr, &property, 0x000201C4u, nullptr);
    EXPECT_EQ(property.dropTestSettings, 0u);
}

} // namespace
