// The key revision a restored protected payload or key leads with, as the
// writer history driver reads it to judge whether the data is still usable
// or must be renewed. The input is the participant's latest revision (three
// octets, big-endian, taken modulo the revision space) and then the stored
// bytes, given exactly so that a read past them is caught. What is read
// must be the bytes' first three octets, and the distance from the latest
// revision must agree with it. (The octets can name a revision past the
// revision space; its distance is counted as for any larger revision.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pres/pres_log.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

namespace {

constexpr uint32_t kModulus = 0xFFFFF8;

void fail(const char *what, uint32_t latest, uint32_t revision, uint32_t distance) {
    std::fprintf(stderr, "%s: latest %u, revision %u, distance %u\n", what, latest, revision,
                 distance);
    std::abort();
}

// Seeds: payloads laid out as the repair tests' protected samples are
// (revision in the first three octets), at the edges of the revision space.
void writeSeeds(const char *folder) {
    struct Seed {
        const char *name;
        uint32_t latest;
        uint32_t revision;
        size_t length;
    };
    const Seed seeds[] = {
        {"current", 4, 4, 8},           {"one-behind", 4, 3, 8}, {"wrapped", 2, kModulus - 3, 12},
        {"unprotected-short", 5, 0, 3}, {"empty", 1, 0, 0},      {"first", 0, 0, 16}};
    for (const Seed &s : seeds) {
        std::vector<uint8_t> bytes{static_cast<uint8_t>(s.latest >> 16),
                                   static_cast<uint8_t>(s.latest >> 8),
                                   static_cast<uint8_t>(s.latest)};
        std::vector<uint8_t> payload(s.length, 0x5A);
        for (size_t i = 0; i < 3 && i < payload.size(); ++i) {
            payload[i] = static_cast<uint8_t>(s.revision >> (16 - 8 * i));
        }
        if (payload.size() > 3) {
            payload[3] = 0x01;
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        const std::string path = std::string(folder) + "/" + s.name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PRESLog_setBitmaps(0, 0);
    if (const char *folder = std::getenv("PAVO_KEYREVISION_FUZZ_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const uint32_t latest =
        ((static_cast<uint32_t>(data[0]) << 16) | (data[1] << 8) | data[2]) % kModulus;
    // Exactly the stored bytes: a read past them is caught.
    std::vector<char> stored(data + 3, data + size);
    const REDABuffer b{static_cast<int32_t>(stored.size()),
                       stored.empty() ? nullptr : stored.data()};
    const uint32_t revision = pavo::pres::whd::revisionOf(b);
    const uint32_t expected =
        stored.size() >= 4 ? (static_cast<uint32_t>(static_cast<uint8_t>(stored[0])) << 16) |
                                 (static_cast<uint32_t>(static_cast<uint8_t>(stored[1])) << 8) |
                                 static_cast<uint8_t>(stored[2])
                           : 0;
    if (revision != expected) {
        fail("the revision read is not the stored bytes'", latest, revision, 0);
    }
    // A length that claims nothing reads nothing.
    const REDABuffer none{-static_cast<int32_t>(stored.size()) - 1, stored.data()};
    if (pavo::pres::whd::revisionOf(none) != 0) {
        fail("a negative length yields a revision", latest, revision, 0);
    }
    const uint32_t distance = pavo::pres::whd::keyRevisionDistance(latest, revision);
    if (revision < kModulus) {
        if (distance >= kModulus || (revision + distance) % kModulus != latest) {
            fail("the distance does not lead from the revision to the latest", latest, revision,
                 distance);
        }
    }
    return 0;
}
