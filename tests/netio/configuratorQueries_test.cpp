// The configurator's queries about installed transports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netioFixture.h"
#include "support/logCapture.h"
#include "transport/transport_wan.h"

namespace {

using namespace netiotest;
using pavo::test::LogCapture;

// Checks what the configurator answers about its transports: class ids, plugins by class or alias,
// message sizes, address comparison and class id compatibility. The fixture creates three fake
// plugins but installs none. Each test installs those it needs, often out of class order, so that
// the order of the answers can be told from the order of installation. Many checks also pin down
// how a lookup without a match ends, since some queries fail and others succeed with a zero.
class ConfiguratorQueries : public ConfiguratorFixture {
  protected:
    // Returns the ids found, or the single value -99 when the query fails, so that a failure can
    // be compared like any other result.
    std::vector<int32_t> classIds(const char *text) {
        MOXNetioTransportClassIdList list;
        // Filled with a non-zero pattern, so a length or id the query forgot to write can't pass
        // for a valid 0.
        std::memset(&list, 0x77, sizeof list);
        const MOXNetioAliasList aliasList = aliases(text);
        if (!MOXNetioConfigurator_getTransportClassIdListFromAliasList(configurator_, &list,
                                                                       &aliasList, worker_)) {
            return {-99};
        }
        return std::vector<int32_t>(list.value, list.value + list.length);
    }

    // The last number is the plugin's largest message size. The three values differ, so a minimum
    // or maximum shows which plugins were considered.
    FakePlugin &v4_ = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32, 65507);
    FakePlugin &v6_ = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv6, "udpv6", 128, 65487);
    FakePlugin &shmem_ = makePlugin(PAVO_TRANSPORT_CLASSID_SHMEM, "shmem", -96, 9216);
};

TEST_F(ConfiguratorQueries, ClassIdsFromAliasLists) {
    install(v4_);
    // The second argument adds an alias, so this plugin answers to both "udpv6" and "lan".
    install(v6_, "lan");
    // An alias without an installed plugin is skipped as long as another one matches. Once shmem
    // is installed, its id appears in the middle, so the ids follow the alias list and not the
    // class order.
    EXPECT_EQ(classIds("udpv4,shmem,udpv6"), (std::vector<int32_t>{1, 2}));
    install(shmem_);
    EXPECT_EQ(classIds("udpv4,shmem,udpv6"), (std::vector<int32_t>{1, 0x01000000, 2}));
    // An empty alias list succeeds with the single id 0, while a list whose names match nothing
    // fails.
    EXPECT_EQ(classIds(""), (std::vector<int32_t>{0}));
    EXPECT_EQ(classIds("nothing,none"), (std::vector<int32_t>{-99}));
    // Both "lan" and "udpv6" lead to the same plugin and its id is listed twice, so repeats are
    // kept. The empty name and "x" add nothing.
    EXPECT_EQ(classIds("lan,udpv6,,x"), (std::vector<int32_t>{2, 2}));
    // Ten names match but the list ends at 8 ids, and the call still succeeds.
    EXPECT_EQ(classIds("udpv4,udpv4,udpv4,udpv4,udpv4,udpv4,udpv4,udpv4,udpv4,udpv6").size(), 8u);
    MOXNetioTransportClassIdList list{};
    LogCapture log(MOXNetioLog_setBitmaps);
    EXPECT_FALSE(MOXNetioConfigurator_getTransportClassIdListFromString(configurator_, &list,
                                                                        "unknown", worker_));
    EXPECT_TRUE(log.contains("cannot get TransportClassIdList from AliasList")) << log.all();
    // This text has 206 characters, more than the 128 an alias list can hold. The string version
    // still succeeds and finds the alias at the front.
    const std::string longText = "shmem," + std::string(200, 'z');
    ASSERT_TRUE(MOXNetioConfigurator_getTransportClassIdListFromString(configurator_, &list,
                                                                       longText.c_str(), worker_));
    EXPECT_EQ(list.length, 1);
    EXPECT_EQ(list.value[0], 0x01000000);
}

TEST_F(ConfiguratorQueries, PluginsByClassAndAlias) {
    // A recognisable network address, so the lookup by alias can be seen to return the address
    // given at installation.
    const PAVO_Transport_Address_t network = address({7, 7});
    install(shmem_, "", network);
    install(v4_, "lan");
    install(v6_);
    EXPECT_EQ(MOXNetioConfigurator_getTransportPluginByClass(configurator_, 2, worker_), v6_.get());
    EXPECT_EQ(MOXNetioConfigurator_getTransportPluginByClass(configurator_, 3, worker_), nullptr);
    EXPECT_STREQ(MOXNetioConfigurator_getTransportClassName(configurator_, 1, worker_), "udpv4");
    EXPECT_EQ(MOXNetioConfigurator_getTransportClassName(configurator_, 3, worker_), nullptr);
    PAVO_Transport_Address_t found{};
    // The unknown "x" does not stop the search, and the second name finds the plugin.
    const MOXNetioAliasList shmem = aliases("x,shmem");
    EXPECT_EQ(
        MOXNetioConfigurator_getTransportPluginFromAlias(configurator_, &found, &shmem, worker_),
        shmem_.get());
    EXPECT_EQ(std::memcmp(&found, &network, 16), 0);
    // An empty alias list matches any plugin, and the null in the call below shows that the
    // network address is optional.
    const MOXNetioAliasList empty{};
    EXPECT_EQ(
        MOXNetioConfigurator_getTransportPluginFromAlias(configurator_, nullptr, &empty, worker_),
        v4_.get()); // the first in class order
    const MOXNetioAliasList lan = aliases("lan");
    EXPECT_EQ(MOXNetioConfigurator_getTransportClassFromAlias(configurator_, &lan, worker_), 1);
    const MOXNetioAliasList none = aliases("none");
    // No match gives -1, which can't be mistaken for a class id used here.
    EXPECT_EQ(MOXNetioConfigurator_getTransportClassFromAlias(configurator_, &none, worker_), -1);

    int count = 0;
    ASSERT_TRUE(
        MOXNetioConfigurator_getInstalledTransportPluginCount(configurator_, &count, worker_));
    EXPECT_EQ(count, 3);
    PAVO_Transport_Plugin *plugins[3] = {};
    // The capacity is passed through a pointer to a constant, so the call can't report back
    // through it how many entries it wrote.
    const int two = 2;
    // Three plugins don't fit in two slots. The call returns false but still fills both, in class
    // order 1 and 2, although shmem was installed first.
    EXPECT_FALSE(
        MOXNetioConfigurator_getInstalledTransportPlugins(configurator_, plugins, &two, worker_));
    EXPECT_EQ(plugins[0], v4_.get());
    EXPECT_EQ(plugins[1], v6_.get());
    const int three = 3;
    EXPECT_TRUE(
        MOXNetioConfigurator_getInstalledTransportPlugins(configurator_, plugins, &three, worker_));
    EXPECT_EQ(plugins[2], shmem_.get());
}

TEST_F(ConfiguratorQueries, QueryTransportPlugin) {
    // The two bytes land at the end of the address, so byte 15 is 2.
    const REDAWeakReference handle = install(v4_, "lan", address({1, 2}));
    MOXNetioAliasList list{};
    PAVO_Transport_Address_t network{};
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(MOXNetioConfigurator_queryTransportPlugin(configurator_, &list, &network, &found,
                                                          v4_.get(), worker_));
    // The stored list starts with the plugin's own class name, followed by the alias given at
    // installation.
    EXPECT_STREQ(list.value, "udpv4,lan");
    EXPECT_EQ(network.network_ordered_value[15], 2);
    EXPECT_TRUE(sameHandle(found, handle));
    LogCapture log(MOXNetioLog_setBitmaps);
    // The UDPv6 plugin exists but was not installed, so the search by plugin pointer fails. The
    // outputs are null because the caller may leave them out.
    EXPECT_FALSE(MOXNetioConfigurator_queryTransportPlugin(configurator_, nullptr, nullptr, nullptr,
                                                           v6_.get(), worker_));
    EXPECT_TRUE(
        log.contains("FAILED TO GET | Key in \"NetioConfigurator_InstalledPlugins\" table."))
        << log.all();
}

TEST_F(ConfiguratorQueries, MessageSizesAndTransportInfo) {
    int32_t size = -1;
    // With nothing installed the query succeeds and reports 0, so a caller must not take success
    // as proof of a usable size.
    ASSERT_TRUE(MOXNetioConfigurator_getMaxMaxMessageSize(configurator_, &size, worker_));
    EXPECT_EQ(size, 0);
    install(shmem_);
    install(v6_);
    install(v4_);
    // A null alias list covers the three installed plugins: the smallest of 65507, 65487 and 9216
    // is 9216.
    ASSERT_TRUE(MOXNetioConfigurator_getMinMaxMessageSize(configurator_, nullptr, &size, worker_));
    EXPECT_EQ(size, 9216);
    const MOXNetioAliasList v6 = aliases("udpv6,udpv4");
    // Naming two plugins leaves shmem out of the comparison, and the minimum rises to 65487.
    ASSERT_TRUE(MOXNetioConfigurator_getMinMaxMessageSize(configurator_, &v6, &size, worker_));
    EXPECT_EQ(size, 65487);
    const MOXNetioAliasList none = aliases("none");
    // Names that match nothing give success and 0 here, while the class id query fails in that
    // case.
    ASSERT_TRUE(MOXNetioConfigurator_getMinMaxMessageSize(configurator_, &none, &size, worker_));
    EXPECT_EQ(size, 0);
    ASSERT_TRUE(MOXNetioConfigurator_getMaxMaxMessageSize(configurator_, &size, worker_));
    EXPECT_EQ(size, 65507);

    LogCapture log(MOXNetioLog_setBitmaps);
    // Zeroed and one entry longer than the capacity of 2 passed below, so a write past the limit
    // would show in the third entry.
    MOXNetioTransportInfo info[3] = {};
    int count = -1;
    // A cut list still counts as success. The limit is announced in the log, and the entries kept
    // are the first in class order.
    ASSERT_TRUE(MOXNetioConfigurator_getTransportInfo(configurator_, info, &count, 2, worker_));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(info[0].classId, 1);
    EXPECT_EQ(info[0].messageSizeMax, 65507);
    EXPECT_EQ(info[1].classId, 2);
    EXPECT_EQ(info[2].classId, 0); // untouched
    EXPECT_EQ(log.count("will only send information about the first 2 transports"), 1) << log.all();
}

TEST_F(ConfiguratorQueries, LocatorEquivalenceAndInitialPeers) {
    FakePlugin &wan = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, "udpv4_wan", 128);
    install(v4_);
    // UDPv4 is given no comparison function in this test, so address and port must both match: .1
    // against .2 differs, and so does 7400 against 7401.
    const MOXNetioLocator a = locator(1, address({10, 0, 0, 1}), 7400);
    MOXNetioLocator b = locator(1, address({10, 0, 0, 2}), 7400);
    EXPECT_FALSE(MOXNetioConfigurator_areLocatorsEquivalent(configurator_, &a, &b, worker_));
    b.address = a.address;
    EXPECT_TRUE(MOXNetioConfigurator_areLocatorsEquivalent(configurator_, &a, &b, worker_));
    b.port = 7401;
    EXPECT_FALSE(MOXNetioConfigurator_areLocatorsEquivalent(configurator_, &a, &b, worker_));

    // The lambda captures nothing, so it converts to the plain function pointer the plugin holds.
    // It compares the last byte alone, a rule loose enough to show that the configurator asked the
    // plugin.
    wan.plugin.are_addresses_equivalent = [](PAVO_Transport_Plugin *,
                                             const PAVO_Transport_Address_t *x,
                                             const PAVO_Transport_Address_t *y) {
        return x->network_ordered_value[15] == y->network_ordered_value[15] ? 1 : 0;
    };
    // Clears the first byte, so the input starting with 0xC0 comes back different and must be
    // reported as changed.
    wan.plugin.get_equivalent_initial_peer_address = [](PAVO_Transport_Address_t *out,
                                                        const PAVO_Transport_Address_t *in) {
        *out = *in;
        out->network_ordered_value[0] = 0;
    };
    install(wan);
    // The addresses differ in byte 11, 9 against 8, and share the final 5. They are equivalent by
    // the plugin's rule and would differ byte by byte.
    const MOXNetioLocator w1 = locator(0x01000001, address({9, 0, 0, 0, 5}), 1);
    const MOXNetioLocator w2 = locator(0x01000001, address({8, 0, 0, 0, 5}), 1);
    EXPECT_TRUE(MOXNetioConfigurator_areLocatorsEquivalent(configurator_, &w1, &w2, worker_));

    int supported = -1;
    int changed = -1;
    PAVO_Transport_Address_t out{};
    const PAVO_Transport_Address_t in =
        address({0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    ASSERT_TRUE(MOXNetioConfigurator_getEquivalentInitialPeerAddress(
        configurator_, &supported, &changed, &out, &in, 0x01000001, worker_));
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(out.network_ordered_value[0], 0);
    // Class 1 offers no such function: supported and changed become 0, and the output is still
    // filled, with a plain copy of the input.
    ASSERT_TRUE(MOXNetioConfigurator_getEquivalentInitialPeerAddress(
        configurator_, &supported, &changed, &out, &in, 1, worker_));
    EXPECT_EQ(supported, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(std::memcmp(&out, &in, 16), 0);
}

TEST_F(ConfiguratorQueries, CombineWanAddresses) {
    // One locator has a flag and a host name but no address, and the other has the address but no
    // name. The result must take each piece from the side that has it.
    MOXNetioLocator a = locator(0x01000001, address({}), 7400);
    a.address.network_ordered_value[0] = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR;
    // The name is a local array, so this locator must not be finalized. Only the result is.
    char name[] = "peer";
    a.hostName = name;
    // These six bytes fill positions 10 to 15. The first two, 0x1C and 0xE8, make 0x1CE8, which is
    // 7400, and the last four are 198.51.100.7.
    MOXNetioLocator b = locator(0x01000001, address({0x1C, 0xE8, 198, 51, 100, 7}), 7400);
    b.address.network_ordered_value[0] = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC;
    MOXNetioLocator out;
    // The result is initialized before the call and finalized after it, as it ends up holding a
    // host name.
    MOXNetioLocator_initialize(&out);
    ASSERT_TRUE(MOXNetioConfigurator_combineAddresses(configurator_, &out, &a, &b, worker_));
    EXPECT_EQ(out.address.network_ordered_value[0], PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR |
                                                        PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC);
    // The first byte joins the flags of both inputs, so the comparison starts at byte 10 and
    // covers the six bytes from the second locator.
    EXPECT_EQ(std::memcmp(out.address.network_ordered_value + 10,
                          b.address.network_ordered_value + 10, 6),
              0);
    ASSERT_NE(out.hostName, nullptr);
    EXPECT_STREQ(out.hostName, "peer");
    MOXNetioLocator_finalize(&out);
}

TEST_F(ConfiguratorQueries, CompatibleClassIdsAndMulticast) {
    EXPECT_TRUE(MOXNetioConfigurator_isShmemTransport(configurator_, 0x01000000));
    EXPECT_TRUE(MOXNetioConfigurator_isUdpv6Transport(configurator_, 2));
    EXPECT_FALSE(MOXNetioConfigurator_isUdpv6Transport(configurator_, 5));
    MOXNetioConfiguratorProperty property = MOX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT;
    // This setting changes what class id 2 means: UDPv6 before, shared memory after, while UDPv6
    // moves to 5. An id must therefore be judged under the property in force.
    property.use510CompatibleLocatorKinds = 1;
    ASSERT_TRUE(MOXNetioConfigurator_setProperty(configurator_, &property));
    EXPECT_EQ(MOXNetioConfigurator_getShmemTransportClassId(configurator_), 2);
    EXPECT_TRUE(MOXNetioConfigurator_isShmemTransport(configurator_, 2));
    EXPECT_FALSE(MOXNetioConfigurator_isShmemTransport(configurator_, 0x01000000));
    EXPECT_EQ(MOXNetioConfigurator_getUdpv6TransportClassId(configurator_), 5);
    EXPECT_TRUE(MOXNetioConfigurator_isUdpv6Transport(configurator_, 5));
    // UDPv4 and its WAN form keep their ids under the setting.
    EXPECT_TRUE(MOXNetioConfigurator_isUdpv4Transport(configurator_, 1));
    EXPECT_TRUE(MOXNetioConfigurator_isUdpv4WanTransport(configurator_, 0x01000001));
    EXPECT_FALSE(MOXNetioConfigurator_isUdpv4WanTransport(configurator_, 1));

    install(v4_);
    EXPECT_FALSE(MOXNetioConfigurator_hasMulticastInterface(configurator_, worker_));
    // Set after installation and seen by the next query, so the flag is read from the plugin at
    // that moment.
    v4_.plugin.multicast_enabled = 1;
    EXPECT_TRUE(MOXNetioConfigurator_hasMulticastInterface(configurator_, worker_));
}

} // namespace
