// The reference a reader service hands back to its listeners: the first
// octets of each reader service's remote writer area, at any alignment.
#include <gtest/gtest.h>

#include <cstring>

#include "commend/listenerReference.hpp"

namespace {

TEST(ListenerReference, IsTheFirstOctetsOfTheArea) {
    COMMENDBeReaderServiceRemoteWriterRO be{};
    COMMENDSrReaderServiceRemoteWriterRO sr{};
    const REDAWeakReference given{reinterpret_cast<REDAWeakReferenceManager *>(0x1234), 7, 9};
    std::memcpy(be.remoteWriterReference, &given, sizeof(given));
    std::memcpy(sr.writerCookie, &given, sizeof(given));
    for (const void *area : {static_cast<const void *>(&be), static_cast<const void *>(&sr)}) {
        REDAWeakReference out{};
        ASSERT_TRUE(pavo::commend::listenerReference(area, &out));
        EXPECT_EQ(out.manager, given.manager);
        EXPECT_EQ(out.index, 7u);
        EXPECT_EQ(out.epoch, 9u);
    }
    // An unaligned cookie reads the same.
    unsigned char bytes[1 + sizeof(given)] = {};
    std::memcpy(bytes + 1, &given, sizeof(given));
    REDAWeakReference out{};
    ASSERT_TRUE(pavo::commend::listenerReference(bytes + 1, &out));
    EXPECT_EQ(out.epoch, 9u);
    EXPECT_FALSE(pavo::commend::listenerReference(nullptr, &out));
}

} // namespace
