// mig/submessageCount.hpp: the order of the counts that HEARTBEAT, ACKNACK
// and their kin carry, one more in each new submessage of a sender (serial
// numbers: they wrap).
#ifndef mig_submessageCount_hpp
#define mig_submessageCount_hpp
#include <cstdint>

#include "pavo/wrapping.hpp"

namespace pavo::mig {

// How far behind the last count taken a count may be and still be a
// duplicate or a reordered submessage. A count farther behind is neither:
// the last one was damaged on its way (one octet of a datagram suffices) or
// the sender counts afresh. Were it refused, every submessage of that
// sender would be, for as long as it takes to count up to the damaged value.
inline constexpr uint32_t kCountReorderWindow = 256;

// Whether a submessage carrying count is taken after one carrying last: not
// when count is equal to last or less than the window behind it.
inline bool countIsNew(int32_t last, uint32_t count) {
    return static_cast<uint32_t>(last) - count >= kCountReorderWindow;
}

// The count of a sender's next submessage, kept in a signed field: one more,
// past 0x7FFFFFFF and 0xFFFFFFFF alike.
inline int32_t nextCount(int32_t count) {
    return pavo::wrappingNext(count);
}

} // namespace pavo::mig
#endif
