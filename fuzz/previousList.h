// The previous accepted list of a discovery form and its sender, for the
// targets that read each accepted list into a reused sample that held it
// first. A reused sample that then writes differently stops the run with
// that list printed, so that the two can be run in order.
#ifndef PAVO_FUZZ_PREVIOUS_LIST_H
#define PAVO_FUZZ_PREVIOUS_LIST_H

#include <cstdio>
#include <vector>

#include "disc/disc_builtinParticipant.h"

namespace pavo::fuzz {

struct PreviousList {
    std::vector<char> payload;
    DISCMessageSource source{};
    bool hasSender = false;

    bool empty() const { return payload.empty(); }
    const DISCMessageSource *sender() const { return hasSender ? &source : nullptr; }
    void keep(const std::vector<char> &received, const DISCMessageSource &from, bool sent) {
        payload = received;
        source = from;
        hasSender = sent;
    }
    [[noreturn]] void reportDifference() const {
        std::fprintf(stderr, "reused sample differs; the list read into it before:\n");
        for (char c : payload) {
            std::fprintf(stderr, "%02x", static_cast<unsigned char>(c));
        }
        std::fprintf(stderr, "\nvendor %04x, sender %d\n", source.vendorId, hasSender ? 1 : 0);
        __builtin_trap();
    }
};

} // namespace pavo::fuzz

#endif
