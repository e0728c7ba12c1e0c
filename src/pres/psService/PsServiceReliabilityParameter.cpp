// The reliable writer's heartbeat and watermark settings scaled to the send
// window it works with now.
#include "PsServiceI.h"

namespace pavo::pres::psService {

namespace {

constexpr int32_t kUnlimited = -1;
constexpr int32_t kUnlimitedMaximum = 100000000;

// The smaller of the two limits, -1 meaning unlimited. A maximum of 0 or
// below (a limit of 0 slipped past the property checks) is taken as
// unlimited, so that nothing divides by it.
int32_t effectiveMaximum(int32_t sampleLimit, int32_t maxSendWindow) {
    int32_t m = kUnlimitedMaximum;
    if (sampleLimit == kUnlimited) {
        m = maxSendWindow;
    } else if (maxSendWindow == kUnlimited) {
        m = sampleLimit;
    } else {
        m = sampleLimit < maxSendWindow ? sampleLimit : maxSendWindow;
    }
    return m <= 0 ? kUnlimitedMaximum : m;
}

// value * window / maximum in 64 bits, clamped to int32.
int32_t scaled(int32_t value, int32_t window, int32_t maximum) {
    const int64_t product = int64_t{value} * int64_t{window} / int64_t{maximum};
    if (product > kInt32Max) {
        return kInt32Max;
    }
    return product < -kInt32Max ? -kInt32Max : static_cast<int32_t>(product);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESPsService_updateReliabilityParameter(const struct PRESPsServiceWriterRW *rw,
                                              int32_t *highWatermark, int32_t *lowWatermark,
                                              int32_t *samplesPerHeartbeat) {
    if (rw == nullptr) {
        return;
    }
    const PRESPsWriterProtocolProperty &protocol = rw->protocol;
    const int32_t m = effectiveMaximum(rw->maxQueuedSamples, protocol.maxSendWindow);
    const int32_t w = rw->sendWindow;
    if (samplesPerHeartbeat != nullptr) {
        const int32_t h = protocol.heartbeatsPerMaxSamples;
        if (h == 0) {
            *samplesPerHeartbeat = 0;
        } else {
            const int32_t n = m / h;
            int32_t out = n;
            if (w != m && w > 0) {
                out = scaled(w, n, m);
                if (out == 0 && n != 0) {
                    out = 1;
                }
            }
            *samplesPerHeartbeat = out;
        }
    }
    if (highWatermark == nullptr || lowWatermark == nullptr) {
        return;
    }
    int32_t high = protocol.protocolHighMark;
    int32_t low = protocol.protocolLowMark;
    if (w == m) {
        *highWatermark = high;
        *lowWatermark = low;
        return;
    }
    if (w != kUnlimited) {
        high = scaled(w, high, m);
        low = scaled(w, low, m);
    }
    if (high == low) {
        high = low == kInt32Max ? low : low + 1;
    }
    *highWatermark = high;
    *lowWatermark = low;
}

} // extern "C"
