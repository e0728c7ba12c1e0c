// The service's writer match index from two threads at once: a match
// record's area is its writer's, so one writer's links and removals and
// another writer's filtered writes (which list the index's entries of their
// writer) run under different areas.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

#include "pres/pres_psService.h"
#include "psService/PsServiceWriterMatchIndex.h"

namespace {

using pavo::pres::psService::WriterMatchEntry;

constexpr uint32_t kListedWriter = 0x200u;
constexpr int kListed = 5;

PRESPsServiceMatchingKey keyOf(uint32_t writer, uint32_t readerObjectId) {
    return PRESPsServiceMatchingKey{{0x01020304u, 0x05060708u, 0x090A0B0Cu, readerObjectId},
                                    writer};
}

// The listed writer's entries stay whole while the writers on either side of
// it (object ids below and above) gain and lose matches on another thread.
TEST(WriterMatchIndexThreads, AWritersEntriesListWholeWhileOtherWritersMatchesComeAndGo) {
    auto service = std::make_unique<PRESPsService>();
    service->resources.writerMatchAllocation = PRESPsServiceAllocation{4, -1, 4, 0};
    ASSERT_TRUE(pavo::pres::psService::initializeWriterMatchIndex(service.get()));
    std::array<int, kListed> listedAreas{};
    for (int i = 0; i < kListed; ++i) {
        ASSERT_TRUE(pavo::pres::psService::indexWriterMatch(
            service.get(), keyOf(kListedWriter, 0x100u + static_cast<uint32_t>(i)),
            REDA_WEAK_REFERENCE_INVALID, &listedAreas[static_cast<size_t>(i)]));
    }
    constexpr int kRounds = 3000;
    int otherFailures = 0;
    std::thread other([&] {
        int area = 0;
        for (int n = 0; n < kRounds; ++n) {
            for (const uint32_t writer : {kListedWriter - 1, kListedWriter + 1}) {
                const PRESPsServiceMatchingKey key = keyOf(writer, static_cast<uint32_t>(n));
                if (!pavo::pres::psService::indexWriterMatch(service.get(), key,
                                                             REDA_WEAK_REFERENCE_INVALID, &area)) {
                    ++otherFailures;
                }
                // Every other match stays, so that the list grows and its
                // levels rise while the reader walks it.
                if (n % 2 == 0) {
                    pavo::pres::psService::unindexWriterMatch(service.get(), key, &area);
                }
            }
        }
    });
    int wrong = 0;
    for (int n = 0; n < kRounds; ++n) {
        WriterMatchEntry out[32];
        const int count = pavo::pres::psService::writerMatchEntries(service.get(), kListedWriter,
                                                                    nullptr, out, 32);
        bool whole = count == kListed;
        for (int i = 0; whole && i < count; ++i) {
            whole = out[i].localObjectId == kListedWriter &&
                    out[i].remoteGuid.objectId == 0x100u + static_cast<uint32_t>(i) &&
                    out[i].readWrite == &listedAreas[static_cast<size_t>(i)];
        }
        wrong += whole ? 0 : 1;
    }
    other.join();
    EXPECT_EQ(otherFailures, 0);
    EXPECT_EQ(wrong, 0);
    WriterMatchEntry out[32];
    EXPECT_EQ(pavo::pres::psService::writerMatchEntries(service.get(), kListedWriter - 1, nullptr,
                                                        out, 32),
              32)
        << "the other writers keep half their matches";
    pavo::pres::psService::finalizeWriterMatchIndex(service.get());
}

} // namespace
