// The 24-bit state bitmap of read and query conditions: one bit per
// combination of sample state, view state, instance state and stream,
// bit = 12 * stream + 4 * instance + 2 * view + sample.
#include "pres/pres_psReader.h"

namespace {

constexpr uint32_t kRead = 0x555555u;
constexpr uint32_t kNotRead = 0xAAAAAAu;
constexpr uint32_t kAll = 0xFFFFFFu;
constexpr uint32_t kNew = 0x333333u;
constexpr uint32_t kNotNew = 0xCCCCCCu;
constexpr uint32_t kAlive = 0x00F00Fu;
constexpr uint32_t kDisposed = 0x0F00F0u;
constexpr uint32_t kNoWriters = 0xF00F00u;
constexpr uint32_t kNotAlive = kDisposed | kNoWriters;
constexpr uint32_t kLive = 0x000FFFu;
constexpr uint32_t kTopicQuery = 0xFFF000u;

// A sample mask outside the listed cases gives no bits, so the AND in the conversion is 0 and the
// condition matches nothing; the view, instance and stream helpers fall back to all bits instead.
uint32_t sampleBits(uint32_t mask) {
    switch (mask) {
    case 1:
        return kRead;
    case 2:
        return kNotRead;
    case 3:
    case 0xFFFFFFFFu:
        return kAll;
    default:
        return 0;
    }
}

uint32_t viewBits(uint32_t mask) {
    return mask == 1 ? kNew : mask == 2 ? kNotNew : kAll;
}

uint32_t instanceBits(uint32_t mask) {
    switch (mask) {
    case 1:
        return kAlive;
    case 2:
        return kDisposed;
    case 4:
        return kNoWriters;
    case 6:
        return kNotAlive;
    default:
        return kAll;
    }
}

uint32_t streamBits(uint32_t mask) {
    return mask == 1 ? kLive : mask == 2 ? kTopicQuery : kAll;
}

} // namespace

// Each helper gives the bits its own mask allows, and the AND keeps the combinations allowed by
// all four. With sample 2, view 1, instance 1 and stream 1: 0xAAAAAA & 0x333333 = 0x222222, &
// 0x00F00F = 0x002002, & 0x000FFF = 0x002, which is bit 1 (12 * 0 + 4 * 0 + 2 * 0 + 1).
uint32_t PRESReadCondition_convertMasksToBitsI(uint32_t sampleStateMask, uint32_t viewStateMask,
                                               uint32_t instanceStateMask,
                                               uint32_t streamKindMask) {
    return sampleBits(sampleStateMask) & viewBits(viewStateMask) & instanceBits(instanceStateMask) &
           streamBits(streamKindMask);
}
