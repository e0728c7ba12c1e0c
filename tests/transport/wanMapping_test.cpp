// WAN mapping tables: comm ports fallback, best-resolved public mappings and
// their send-resource copies, local lookups and pingable destinations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LogCapture.h"
#include "transport/transport_udpWan.h"

namespace {

PAVO_Transport_UDP_WAN_UUID uuidOf(unsigned char b) {
    PAVO_Transport_UDP_WAN_UUID u{};
    memset(u.value, b, sizeof(u.value));
    return u;
}

TEST(WanCommPorts, ExactThenDefaultLookup) {
    PAVO_Transport_UDP_WAN_CommPortsMappingTable t{};
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_initialize(&t));
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(&t, 0, 7400, 17400));
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(&t, 7410, 7411, 17411));
    {
        LogCapture log;
        EXPECT_EQ(0, PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(&t, 7410, 1, 1));
        EXPECT_TRUE(log.contains("a mapping for the provided rtps port already exists"));
    }
    uint16_t host = 0, pub = 0;
    int isDefault = -1;
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(&t, &host, &pub,
                                                                         &isDefault, 7411));
    EXPECT_EQ(7400, host);
    EXPECT_EQ(17400, pub);
    EXPECT_EQ(1, isDefault);
    ASSERT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(&t, &host, &pub,
                                                                         &isDefault, 7410));
    EXPECT_EQ(7411, host);
    EXPECT_EQ(17411, pub);
    EXPECT_EQ(0, isDefault);
    EXPECT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_removeMapping(&t, 0));
    EXPECT_EQ(1, PAVO_Transport_UDP_WAN_CommPortsMappingTable_removeMapping(&t, 0));
    EXPECT_EQ(0, PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(&t, nullptr, nullptr,
                                                                         nullptr, 7411));
    PAVO_Transport_UDP_WAN_CommPortsMappingTable_finalize(&t);
}

struct Notified {
    std::vector<PAVO_Transport_Address_t> addresses;
    std::vector<uint32_t> ports;
};

void notify(void *data, const PAVO_Transport_Address_t *address, uint32_t rtpsPort) {
    auto *n = static_cast<Notified *>(data);
    n->addresses.push_back(*address);
    n->ports.push_back(rtpsPort);
}

class WanPublic : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_.data = &notified_;
        listener_.notify = notify;
        ASSERT_EQ(1,
                  PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_initialize(&t_, &listener_));
    }
    void TearDown() override { PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_finalize(&t_); }
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *assert_(uint32_t port,
                                                               const PAVO_Transport_UDP_WAN_UUID &u,
                                                               int kind, uint32_t addr, uint16_t p,
                                                               uint8_t flags = 0x03) {
        return PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(&t_, port, &u, kind,
                                                                                addr, p, flags);
    }
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo *ref(uint32_t port,
                                                           const PAVO_Transport_UDP_WAN_UUID &u) {
        return assert_(port, u, 1, 0, 0, 0);
    }
    int remove(uint32_t port, const PAVO_Transport_UDP_WAN_UUID &u, int kind) {
        return PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(&t_, port, &u,
                                                                                kind);
    }
    int size() { return PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getSize(&t_); }

    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable t_{};
    PAVO_Transport_UDP_WAN_Listener listener_{};
    Notified notified_;
};

TEST_F(WanPublic, SendResourceFollowsBestResolved) {
    const auto u = uuidOf(0xA1);
    auto *k1 = ref(7410, u);
    ASSERT_NE(nullptr, k1);
    ASSERT_NE(nullptr, assert_(7410, u, 4, 0xCB007105, 17400, 0x03));
    ASSERT_NE(nullptr, assert_(7410, u, 3, 0x0A000002, 40000, 0x07));
    EXPECT_EQ(0x0A000002u, k1->public_address);
    EXPECT_EQ(40000, k1->public_port);
    EXPECT_EQ(0x07, k1->flags);

    ASSERT_EQ(1, remove(7410, u, 3));
    EXPECT_EQ(0xCB007105u, k1->public_address);
    EXPECT_EQ(17400, k1->public_port);

    ASSERT_NE(nullptr, assert_(7410, u, 2, 0x7F000001, 7411, 0x01));
    EXPECT_EQ(0x7F000001u, k1->public_address);
    EXPECT_EQ(7411, k1->public_port);
    auto *best = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(&t_, 7410, &u);
    ASSERT_NE(nullptr, best);
    EXPECT_EQ(2, best->kind);
}

TEST_F(WanPublic, NewReferenceCopiesExistingBest) {
    const auto u = uuidOf(0xB2);
    ASSERT_NE(nullptr, assert_(7410, u, 4, 0xCB007105, 17400));
    auto *k1 = ref(7410, u);
    ASSERT_NE(nullptr, k1);
    EXPECT_EQ(0xCB007105u, k1->public_address);
    EXPECT_EQ(1, k1->ref_count);
}

TEST_F(WanPublic, LastReferenceRemovesWholePairOnly) {
    const auto u = uuidOf(0xC3);
    const auto other = uuidOf(0xC4);
    ref(7410, u);
    ref(7410, u);
    ref(7410, other);
    assert_(7410, u, 2, 1, 1);
    assert_(7410, u, 3, 2, 2);
    assert_(7410, u, 4, 3, 3);
    assert_(7410, other, 4, 9, 9);
    ASSERT_EQ(6, size());
    ASSERT_EQ(1, remove(7410, u, 1));
    EXPECT_EQ(6, size());
    ASSERT_EQ(1, remove(7410, u, 1));
    EXPECT_EQ(2, size());
    auto *left = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(&t_, 7410, &other);
    ASSERT_NE(nullptr, left);
    EXPECT_EQ(9u, left->public_address);
    EXPECT_EQ(nullptr,
              PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_getMapping(&t_, 7410, &u));
}

TEST_F(WanPublic, UnchangedAndListenerCalls) {
    const auto u = uuidOf(0xD5);
    auto *k1 = ref(7410, u);
    EXPECT_TRUE(notified_.ports.empty()); // a reference alone notifies nothing
    assert_(7410, u, 3, 0x0A000002, 40000, 0x07);
    ASSERT_EQ(1u, notified_.ports.size());
    {
        LogCapture log;
        assert_(7410, u, 3, 0x0A000002, 40000, 0x07);
        EXPECT_TRUE(log.contains("unchanged  ")) << log.all("|");
    }
    EXPECT_EQ(1u, notified_.ports.size());

    // A worse kind arriving still notifies, with the best (learned) address.
    assert_(7410, u, 4, 0xCB007105, 17400, 0x03);
    ASSERT_EQ(2u, notified_.ports.size());
    EXPECT_EQ(0x0A000002u, k1->public_address);
    const PAVO_Transport_Address_t &a = notified_.addresses.back();
    EXPECT_EQ(0x07, a.network_ordered_value[0]);
    EXPECT_EQ(0, memcmp(&a.network_ordered_value[1], u.value, 9));
    EXPECT_EQ(40000, PAVO_Transport_UDPv4_WAN_Address_get_public_port(&a));
    EXPECT_EQ(0x0A000002u, PAVO_Transport_UDPv4_WAN_Address_get_public_address(&a));
    EXPECT_EQ(7410u, notified_.ports.back());
}

TEST_F(WanPublic, LearnedNeedsReferenceAndIsBounded) {
    const auto u = uuidOf(0xE6);
    {
        LogCapture log;
        EXPECT_EQ(nullptr, assert_(7410, u, 3, 1, 1));
        EXPECT_TRUE(log.contains("public address mapping"));
    }
    EXPECT_EQ(0, size());
    EXPECT_TRUE(notified_.ports.empty());
    for (uint32_t i = 0; i < PAVO_TRANSPORT_UDP_WAN_LEARNED_MAPPING_MAX; ++i) {
        ref(i, u);
        ASSERT_NE(nullptr, assert_(i, u, 3, 1, 1));
    }
    const uint32_t over = PAVO_TRANSPORT_UDP_WAN_LEARNED_MAPPING_MAX;
    ref(over, u);
    EXPECT_EQ(nullptr, assert_(over, u, 3, 1, 1));
    // Releasing a pair frees its learned slot.
    ASSERT_EQ(1, remove(0, u, 1));
    EXPECT_NE(nullptr, assert_(over, u, 3, 1, 1));
}

TEST(WanLocal, LookupRules) {
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable t{};
    ASSERT_EQ(1, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_initialize(&t));
    const auto u = uuidOf(0x11);
    const auto v = uuidOf(0x22);
    PAVO_Transport_Address_t a{};
    ASSERT_EQ(1, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(&t, 7412, &u, &a,
                                                                              0x7F000001, 1, 0));
    ASSERT_EQ(1, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(&t, 7411, &u, &a,
                                                                              0x7F000001, 2, 0));
    ASSERT_EQ(1, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(&t, 7400, &v, &a,
                                                                              0x7F000001, 3, 0));
    EXPECT_EQ(
        0, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(&t, 7400, &v, &a, 0, 0, 0));
    auto *m = PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(&t, 0, &u);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(7411u, m->rtps_port);
    // No exact record and no (UUID, 0): nothing, never another port's record.
    EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(&t, 7410, &u));
    ASSERT_EQ(1,
              PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_addMapping(&t, 0, &u, &a, 0, 9, 0));
    m = PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(&t, 7410, &u);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0u, m->rtps_port);
    const auto w = uuidOf(0x33);
    EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(&t, 0, &w));
    EXPECT_EQ(1, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_removeAllMappings(&t));
    EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_getMapping(&t, 0, &v));
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_finalize(&t);
}

class WanDestinations : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(1, PAVO_Transport_UDPv4_WAN_PingeableDestinationList_initialize(&l_));
    }
    void TearDown() override { PAVO_Transport_UDPv4_WAN_PingeableDestinationList_finalize(&l_); }
    PAVO_Transport_UDPv4_WAN_PingeableDestination *
    assert_(const PAVO_Transport_UDP_WAN_UUID *u, uint32_t addr, uint16_t port, int *changed) {
        return PAVO_Transport_UDPv4_WAN_PingeableDestinationList_assertDestination(
            &l_, changed, 7400, u, addr, port, 2, 0);
    }
    int count() { return l_.list.list.count; }
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList l_{};
};

TEST_F(WanDestinations, UuidIdentityAndChangedFlag) {
    const auto u = uuidOf(0x44);
    int changed = -1;
    auto *d = assert_(&u, 1, 10, &changed);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(1, changed);
    EXPECT_EQ(d, assert_(&u, 2, 20, &changed));
    EXPECT_EQ(1, changed);
    EXPECT_EQ(2, d->ref_count);
    EXPECT_EQ(2u, d->address);
    EXPECT_EQ(1, count());
    assert_(&u, 2, 30, &changed); // same address, new port: reported unchanged
    EXPECT_EQ(0, changed);
    EXPECT_EQ(30, d->port);

    // Without a UUID each (address, port) is its own destination.
    assert_(nullptr, 1, 10, &changed);
    assert_(nullptr, 2, 20, &changed);
    EXPECT_EQ(3, count());
}

TEST_F(WanDestinations, UpdateOnlyAndRemovalKeepIterator) {
    const auto u = uuidOf(0x66);
    const auto missing = uuidOf(0x77);
    int changed = 0;
    {
        LogCapture log;
        EXPECT_EQ(nullptr, PAVO_Transport_UDPv4_WAN_PingeableDestinationList_assertDestination(
                               &l_, &changed, 7400, &missing, 1, 1, 0, 1));
        EXPECT_TRUE(log.contains("pingeable uuid destination"));
    }
    assert_(nullptr, 1, 1, &changed);
    auto *d = assert_(&u, 5, 5, &changed);
    assert_(&u, 5, 5, &changed);
    // The binding-ping thread's iterator stands on the destination.
    REDAManagedSkiplistIterator_initialize(&l_.iterator, &l_.list);
    ASSERT_EQ(1, REDAManagedSkiplistIterator_next(&l_.iterator));
    ASSERT_EQ(1, REDAManagedSkiplistIterator_next(&l_.iterator));
    ASSERT_EQ(d, l_.iterator.element);
    EXPECT_EQ(1, PAVO_Transport_UDPv4_WAN_PingeableDestinationList_removeDestination(&l_, 7400, &u,
                                                                                     0, 0));
    EXPECT_EQ(2, count());
    EXPECT_EQ(1, PAVO_Transport_UDPv4_WAN_PingeableDestinationList_removeDestination(&l_, 7400, &u,
                                                                                     0, 0));
    EXPECT_EQ(1, count());
    EXPECT_EQ(0, REDAManagedSkiplistIterator_next(&l_.iterator)); // stepped back, list walk ends
    // Removing the iterator's first record restarts it at the beginning.
    ASSERT_EQ(0, REDAManagedSkiplistIterator_prev(&l_.iterator));
    EXPECT_EQ(1, PAVO_Transport_UDPv4_WAN_PingeableDestinationList_removeDestination(
                     &l_, 7400, nullptr, 1, 1));
    EXPECT_EQ(0, count());
    EXPECT_EQ(l_.list.list.head, l_.iterator.node);
}

} // namespace
