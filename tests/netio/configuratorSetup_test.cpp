// The built-in transport set-up, clean-up and entry ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netio/netio_configuratorUtil.h"
#include "netioFixture.h"
#include "support/logCapture.h"

namespace {

using namespace netiotest;
using pavo::test::LogCapture;

// Checks the functions that create, install and route a transport in one step, and those that undo
// it or fill entry ports from it. Real plugins made by the set-up functions pass through keep,
// which records them for TearDown, while the fake ones are left to the base fixture. The routes
// helper counts the routes that match an address, so a test can confirm both that a set-up added
// its routes and that a clean-up took them away.
class ConfiguratorSetup : public ConfiguratorFixture {
  protected:
    // Works in three steps: clean up the plugins still installed, tear down the base fixture, then
    // delete the plugins. Deleting comes last so that the configurator no longer refers to a
    // plugin when it goes away.
    void TearDown() override {
        // Plugins made here are removed from the configurator, then deleted.
        for (PAVO_Transport_Plugin *p : created_) {
            REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
            // The query fails for a plugin that is no longer installed, and such a plugin goes
            // straight to deletion.
            if (MOXNetioConfigurator_queryTransportPlugin(configurator_, nullptr, nullptr, &handle,
                                                          p, worker_)) {
                EXPECT_TRUE(MOXNetioConfiguratorUtil_cleanupTransportPlugin(configurator_, &handle,
                                                                            worker_));
            }
        }
        ConfiguratorFixture::TearDown();
        for (PAVO_Transport_Plugin *p : created_) {
            p->delete_cEA(p, worker_);
        }
    }

    // Passes null through unrecorded, so a test can wrap the creating call directly and check the
    // result afterwards.
    PAVO_Transport_Plugin *keep(PAVO_Transport_Plugin *p) {
        if (p != nullptr) {
            created_.push_back(p);
        }
        return p;
    }

    // Counts the matches in one table for a locator of the given kind and address. Fields other
    // than the locator stay zero.
    size_t routes(const char *table, int32_t kind, const PAVO_Transport_Address_t &a) {
        MOXNetioLocatorInfo info{};
        info.locator = locator(kind, a, 7400);
        return matches(table, info).size();
    }

    // The plugins that TearDown must delete. One that a test created without recording it here
    // would not be freed.
    std::vector<PAVO_Transport_Plugin *> created_;
};

const char *const kDestination = MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
const char *const kEntryport = MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;

TEST_F(ConfiguratorSetup, UDPv4WithTheDefaults) {
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    // Every optional argument is null, so the aliases, network address and routes checked below
    // are the defaults.
    PAVO_Transport_Plugin *plugin = keep(MOXNetioConfiguratorUtil_setupUDPv4Plugin(
        &handle, configurator_, nullptr, nullptr, nullptr, nullptr, worker_));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->property->classid, PAVO_TRANSPORT_CLASSID_UDPv4);
    MOXNetioAliasList list{};
    PAVO_Transport_Address_t network;
    // Filled with 0x55, so the default network address expected below must really have been
    // written by the query.
    std::memset(&network, 0x55, sizeof network);
    REDAWeakReference found = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(MOXNetioConfigurator_queryTransportPlugin(configurator_, &list, &network, &found,
                                                          plugin, worker_));
    // The class name comes first and the default alias list after it. Both are "udpv4", and the
    // repeat is not removed.
    EXPECT_STREQ(list.value, "udpv4,udpv4");
    EXPECT_EQ(std::memcmp(&network, &PAVO_TRANSPORT_ADDRESS_INVALID, 16), 0);
    EXPECT_TRUE(sameHandle(found, handle));
    // One route in each table, over every IPv4 address.
    for (const char *table : {kDestination, kEntryport}) {
        EXPECT_EQ(routes(table, 1, address({10, 0, 0, 1})), 1u);
        // The upper end of the 32-bit range still matches. The next line sets byte 11 to 1, one
        // step above those 32 bits, and falls outside.
        EXPECT_EQ(routes(table, 1, address({255, 255, 255, 255})), 1u);
        EXPECT_EQ(routes(table, 1, address({1, 0, 0, 0, 0})), 0u);
    }
    // A second one draws the duplicate-address warning and is installed too.
    LogCapture log(MOXNetioLog_setBitmaps);
    ASSERT_NE(keep(MOXNetioConfiguratorUtil_setupUDPv4Plugin(nullptr, configurator_, nullptr,
                                                             nullptr, nullptr, nullptr, worker_)),
              nullptr);
    EXPECT_EQ(log.count("previously used for plugin installed with alias list \"udpv4,udpv4\""), 1)
        << log.all();
    // Both plugins now route the same address, so the warning does not keep the second one from
    // being used.
    EXPECT_EQ(routes(kDestination, 1, address({10, 0, 0, 1})), 2u);
}

TEST_F(ConfiguratorSetup, IntraGeneratesItsNetworkAddress) {
    // A zeroed address asks the set-up to generate one and is also where the result is returned.
    PAVO_Transport_Address_t network{};
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    PAVO_Transport_Plugin *plugin = keep(MOXNetioConfiguratorUtil_setupIntraPlugin(
        &handle, &network, configurator_, 01234, 0567, 1, nullptr, nullptr, nullptr, worker_));
    ASSERT_NE(plugin, nullptr);
    // After 0 and 3 come the octal digits of the arguments, one per byte: 01234 gives 1, 2, 3 and
    // 4, 0567 gives 5, 6 and 7, and 1 gives 1. The last four bytes are zero.
    const unsigned char expected[16] = {0, 3, 1, 2, 3, 4, 5, 6, 7, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(network.network_ordered_value, expected, 16), 0);
    EXPECT_STREQ(pluginAliases(handle).value, "intra,intra");
    // The intra range is that exact address.
    EXPECT_EQ(routes(kEntryport, 3, network), 1u);
    EXPECT_EQ(routes(kEntryport, 3, address({1})), 0u);
    // A network address given is kept.
    PAVO_Transport_Address_t given = address({9});
    const MOXNetioAliasList local = aliases("local");
    REDAWeakReference other = REDA_WEAK_REFERENCE_INVALID;
    // The numbers 1, 2 and 3 would produce another address, but the non-zero one passed in wins.
    ASSERT_NE(keep(MOXNetioConfiguratorUtil_setupIntraPlugin(&other, &given, configurator_, 1, 2, 3,
                                                             nullptr, &local, nullptr, worker_)),
              nullptr);
    EXPECT_EQ(given.network_ordered_value[15], 9);
    // A given alias list replaces the default "intra" after the class name, instead of being added
    // to it.
    EXPECT_STREQ(pluginAliases(other).value, "intra,local");
}

TEST_F(ConfiguratorSetup, AFailedSetUpLeavesNothing) {
    // No default range exists for a bit count beyond 128: the route fails and
    // the installation is undone.
    FakePlugin &odd = makePlugin(9, "odd", 200);
    LogCapture log(MOXNetioLog_setBitmaps);
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_FALSE(MOXNetioConfiguratorUtil_setupTransportPlugin(
        &handle, configurator_, nullptr, nullptr, nullptr, odd.get(), worker_));
    EXPECT_TRUE(log.contains("FAILED TO ADD | Destination route")) << log.all();
    int count = -1;
    // Installation comes before routing, so the failed route has to take the installed plugin out
    // again. A count of 0 confirms it.
    ASSERT_TRUE(
        MOXNetioConfigurator_getInstalledTransportPluginCount(configurator_, &count, worker_));
    EXPECT_EQ(count, 0);
    // A configurator that no longer takes plugins: the new plugin is deleted.
    ASSERT_TRUE(MOXNetioConfigurator_shutdown(configurator_, worker_));
    log.clear();
    EXPECT_EQ(MOXNetioConfiguratorUtil_setupIntraPlugin(nullptr, nullptr, configurator_, 0, 0, 0,
                                                        nullptr, nullptr, nullptr, worker_),
              nullptr);
    // The inner failure is logged before the one of the function that called it, so the log reads
    // from cause to effect.
    EXPECT_TRUE(log.inOrder({"FAILURE | Install transport plugin", "!setup"})) << log.all();
}

TEST_F(ConfiguratorSetup, CleanupByAlias) {
    FakePlugin &a = makePlugin(1, "udpv4", 32);
    FakePlugin &b = makePlugin(0x01000000, "shmem", -96);
    FakePlugin &c = makePlugin(0x01000000, "shmem", -96);
    // These aliases don't mention "shmem", yet the clean-up by that name must find the plugin,
    // because the class name belongs to its alias list too.
    const MOXNetioAliasList extra = aliases("lan,local");
    ASSERT_TRUE(MOXNetioConfiguratorUtil_setupTransportPlugin(nullptr, configurator_, nullptr,
                                                              nullptr, nullptr, a.get(), worker_));
    ASSERT_TRUE(MOXNetioConfiguratorUtil_setupTransportPlugin(nullptr, configurator_, nullptr,
                                                              nullptr, nullptr, b.get(), worker_));
    // Gives the second shmem plugin a network address different from that of the first.
    const PAVO_Transport_Address_t other = address({1});
    ASSERT_TRUE(MOXNetioConfiguratorUtil_setupTransportPlugin(nullptr, configurator_, &extra,
                                                              &other, nullptr, c.get(), worker_));
    // Starts from -1, so a query that wrote nothing can't be read as an empty configurator.
    auto installed = [&] {
        int n = -1;
        EXPECT_TRUE(
            MOXNetioConfigurator_getInstalledTransportPluginCount(configurator_, &n, worker_));
        return n;
    };
    // Matching no plugin counts as success and removes nothing.
    const MOXNetioAliasList nobody = aliases("nobody");
    EXPECT_TRUE(
        MOXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator_, &nobody, worker_));
    EXPECT_EQ(installed(), 3);
    const MOXNetioAliasList shmem = aliases("shmem");
    EXPECT_TRUE(
        MOXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator_, &shmem, worker_));
    // Both shmem plugins are gone, the one with extra aliases included. The route checks that
    // follow show that their routes went with them and that UDPv4 kept its own.
    EXPECT_EQ(installed(), 1);
    EXPECT_EQ(routes(kDestination, 0x01000000, other), 0u);
    EXPECT_EQ(routes(kDestination, 1, address({10, 0, 0, 1})), 1u);
    // An empty alias list matches any plugin, so this call empties the configurator.
    const MOXNetioAliasList all{};
    EXPECT_TRUE(
        MOXNetioConfiguratorUtil_cleanupTransportPluginsByAlias(configurator_, &all, worker_));
    EXPECT_EQ(installed(), 0);
    EXPECT_EQ(routes(kDestination, 1, address({10, 0, 0, 1})), 0u);
}

TEST_F(ConfiguratorSetup, EntryportsKeepWhatFits) {
    FakePlugin &lan = makePlugin(1, "udpv4", 32);
    for (unsigned char i = 1; i <= 3; ++i) {
        lan.addInterface(address({10, 0, 0, i}));
    }
    installRouted(lan);
    const MOXNetioAliasList list = aliases("udpv4");
    // Zeroed, with three entries for a capacity of 2 at first, so the untouched third entry shows
    // that the limit held.
    MOXNetioLocatorInfo entryports[3] = {};
    int count = -1;
    LogCapture log(MOXNetioLog_setBitmaps);
    // Three interfaces for two places: the call returns false, but the first two are filled in and
    // counted. A caller that goes by the return value alone would miss them.
    EXPECT_FALSE(MOXNetioConfiguratorUtil_populateEntryports(configurator_, entryports, &count, 2,
                                                             &list, 7410, -3, worker_));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(log.contains("*** SKIPPING some locators; not enough room  ***")) << log.all();
    EXPECT_EQ(entryports[1].locator.address.network_ordered_value[15], 2);
    EXPECT_EQ(entryports[1].locator.port, 7410u);
    EXPECT_EQ(entryports[1].transport_priority, -3);
    EXPECT_STREQ(entryports[1].aliasList.value, "udpv4");
    EXPECT_EQ(entryports[2].locator.kind, 0); // untouched
    // The count comes in as 2 and goes out as 3, so this function starts from the first entry each
    // time and does not append.
    ASSERT_TRUE(MOXNetioConfiguratorUtil_populateEntryports(configurator_, entryports, &count, 3,
                                                            &list, 7410, 0, worker_));
    EXPECT_EQ(count, 3);
}

TEST_F(ConfiguratorSetup, SharedMemory) {
    REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    PAVO_Transport_Plugin *plugin = keep(MOXNetioConfiguratorUtil_setupShmemPlugin(
        &handle, nullptr, configurator_, nullptr, nullptr, nullptr, worker_));
    // Shared memory may be unavailable where the test runs. The test is then skipped, so that the
    // machine's limits don't count as a failure.
    if (plugin == nullptr) {
        GTEST_SKIP() << "no shared memory here";
    }
    EXPECT_STREQ(pluginAliases(handle).value, "shmem,shmem");
    PAVO_Transport_Plugin *invalid = nullptr;
    // The configurator's answer must agree with asking the plugin itself, whichever way that turns
    // out, so the test assumes no particular result.
    EXPECT_EQ(MOXNetioConfiguratorUtil_isShmemPluginValid(configurator_, &invalid, worker_),
              PAVO_Transport_Shmem_is_valid(plugin));
}

} // namespace
