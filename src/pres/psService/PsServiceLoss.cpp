// Loss simulation for readers: the reader's loss property read, checked and
// packed into the drop test settings of the communication-service reader
// property.
#include <cstddef>
#include <iterator>
#include <string_view>

#include "PsServiceI.h"
#include "commend/commend_localEndpoint.h"
#include "pres/pres_property.h"

namespace {

using namespace pavo::pres::psService;

constexpr uint32_t kStatelessReaderObjectId = 0x000201C4;

enum Number { kPercentage, kFirstSn, kLastSn, kFirstFragment, kLastFragment, kDuration };

const char *const kNumberMessages[] = {
    "loss percentage from property (%s)",    "first lost SN from property (%s)",
    "last lost SN from property (%s)",       "first lost fragment from property (%s)",
    "last lost fragment from property (%s)", "loss duration from property (%s)"};

void parseFailed(const char *message, const char *text) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PARSE_TEMPLATE, message, text);
}

// Reads the numbers of the form at fixed positions: a decimal number
// (optionally negative) at position, then exactly one separator character.
// The text's end is never passed: a number or separator that is missing
// fails with the message of the number expected there.
class FixedPositionParser {
  public:
    FixedPositionParser(std::string_view text, size_t position) : text_(text), at_(position) {}

    bool number(uint32_t *value, bool separatorFirst) {
        if (separatorFirst) {
            if (at_ >= text_.size()) {
                return false;
            }
            ++at_;
        }
        size_t i = at_;
        bool negative = false;
        if (i < text_.size() && text_[i] == '-') {
            negative = true;
            ++i;
        }
        const size_t digitsStart = i;
        int64_t magnitude = 0;
        while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') {
            magnitude = magnitude * 10 + (text_[i] - '0');
            if (magnitude > 0xFFFFFFFFll) {
                return false; // does not fit 32 bits
            }
            ++i;
        }
        if (i == digitsStart || (negative && magnitude > 0x80000000ll)) {
            return false;
        }
        at_ = i;
        *value = static_cast<uint32_t>(negative ? -magnitude : magnitude);
        return true;
    }

  private:
    std::string_view text_;
    size_t at_;
};

uint32_t clampTo(uint32_t value, uint32_t maximum) {
    return value > maximum ? maximum : value;
}

// The settings of one value, or false after its message.
bool parseLoss(const char *text, bool extended, uint64_t *settings, int32_t *kind) {
    const std::string_view value(text);
    if (value.size() < 7) {
        parseFailed("loss percentage property is not in the correct format (%s)", text);
        return false;
    }
    const char kindLetter = value[0];
    const char unit = extended ? value[2] : 'S';
    uint32_t numbers[6] = {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    FixedPositionParser parser(value, extended ? 4 : 2);
    const Number extendedOrder[] = {kPercentage,    kFirstSn,      kLastSn,
                                    kFirstFragment, kLastFragment, kDuration};
    const Number shortOrder[] = {kPercentage, kLastSn, kDuration};
    const Number *order = extended ? extendedOrder : shortOrder;
    const size_t count = extended ? std::size(extendedOrder) : std::size(shortOrder);
    for (size_t i = 0; i < count; ++i) {
        if (!parser.number(&numbers[order[i]], i > 0)) {
            parseFailed(kNumberMessages[order[i]], text);
            return false;
        }
    }
    if ((kindLetter != 'R' && kindLetter != 'D') || (unit != 'S' && unit != 'F')) {
        parseFailed("Loss kind configuration from property (%s), defaulting to random sample loss",
                    text);
        return false;
    }
    const int32_t lossKind = (kindLetter == 'D' ? 2 : 0) + (unit == 'F' ? 1 : 0);
    const uint32_t percentage = clampTo(numbers[kPercentage], 100);
    const uint32_t firstSn = clampTo(numbers[kFirstSn], 0xFFFF);
    const uint32_t lastSn = clampTo(numbers[kLastSn], 0xFFFF);
    const uint32_t firstFragment = clampTo(numbers[kFirstFragment], 255);
    const uint32_t lastFragment = clampTo(numbers[kLastFragment], 255);
    const uint32_t duration = clampTo(numbers[kDuration], 255);
    if (firstSn != 0xFFFF && lastSn != 0xFFFF && lastSn < firstSn) {
        parseFailed("first lost SN is greater than last lost SN from property (%s)", text);
        return false;
    }
    if (firstFragment != 255 && lastFragment != 255 && lastFragment < firstFragment) {
        parseFailed("first lost fragment is greater than last lost fragment from property (%s)",
                    text);
        return false;
    }
    *kind = lossKind;
    *settings = uint64_t{percentage} | (uint64_t{duration} << 8) | (uint64_t{firstFragment} << 16) |
                (uint64_t{lastFragment} << 24) | (uint64_t{firstSn} << 32) |
                (uint64_t{lastSn} << 48);
    return true;
}

} // namespace

extern "C" {

void PRESLocalEndpoint_getLossPercentage(const struct PRESSequenceProperty *readerProperties,
                                         const struct PRESSequenceProperty *participantProperties,
                                         struct COMMENDSrReaderServiceReaderProperty *property,
                                         uint32_t readerObjectId, struct REDAWorker *) {
    property->dropTestSettings = 0;
    property->dropTestMode = 0;
    const char *text = readerProperties != nullptr
                           ? PRESSequenceProperty_getValue(
                                 readerProperties, PRES_PROPERTY_READER_LOSS_PERCENTAGE_EXTENDED)
                           : nullptr;
    bool extended = text != nullptr;
    if (!extended) {
        text = readerProperties != nullptr
                   ? PRESSequenceProperty_getValue(readerProperties,
                                                   PRES_PROPERTY_READER_LOSS_PERCENTAGE)
                   : nullptr;
        if (text == nullptr && participantProperties != nullptr &&
            readerObjectId == kStatelessReaderObjectId) {
            text = PRESSequenceProperty_getValue(participantProperties,
                                                 PRES_PROPERTY_STATELESS_READER_LOSS_PERCENTAGE);
        }
        if (text == nullptr) {
            return;
        }
    }
    uint64_t settings = 0;
    int32_t kind = 0;
    if (parseLoss(text, extended, &settings, &kind)) {
        property->dropTestSettings = settings;
        property->dropTestMode = kind;
    }
}

} // extern "C"
