// The configurator's installed transports, routes, route matching and its
// shutdown and deletion.
#include <gtest/gtest.h>

#include <cstring>

#include "netioFixture.h"
#include "support/logCapture.h"

namespace {

using namespace netiotest;
using pavo::test::LogCapture;

using ConfiguratorRoutes = ConfiguratorFixture;

// Builds what a walk is matched against: a kind, an address and an alias list. The port is the
// same for all, so no result here depends on it. Kinds 1, 2 and 3 are the ones that find the
// UDPv4, UDPv6 and intra plugins when their routes carry no service class of their own.
MOXNetioLocatorInfo info(int32_t kind, const PAVO_Transport_Address_t &a, const char *alias = "") {
    MOXNetioLocatorInfo i{};
    i.locator = locator(kind, a, 7400);
    i.aliasList = aliases(alias);
    return i;
}

// Reduces handles to their index, so that a whole walk can be compared, order and duplicates
// included, and printed by gtest when it differs.
std::vector<uint32_t> indexes(const std::vector<REDAWeakReference> &handles) {
    std::vector<uint32_t> out;
    for (const REDAWeakReference &h : handles) {
        out.push_back(h.index);
    }
    return out;
}

// The installed list is the plugin's class name followed by the aliases given at installation.
// Nothing is deduplicated, so "udpv4" given to a "udpv4" plugin yields "udpv4,udpv4". An empty
// class name adds no leading comma.
TEST_F(ConfiguratorRoutes, InstallPutsTheClassNameFirst) {
    FakePlugin &named = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &plain = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &nameless = makePlugin(PAVO_TRANSPORT_CLASSID_INTRA, "", 0);
    const REDAWeakReference a = install(named, "udpv4");
    LogCapture log(MOXNetioLog_setBitmaps);
    const REDAWeakReference b = install(plain);
    const REDAWeakReference c = install(nameless, "intra,local", address({1}));
    EXPECT_STREQ(pluginAliases(a).value, "udpv4,udpv4");
    EXPECT_STREQ(pluginAliases(b).value, "udpv4");
    EXPECT_STREQ(pluginAliases(c).value, "intra,local");
    // The second UDPv4 plugin on network address zero draws the warning once.
    EXPECT_EQ(log.count("previously used for plugin installed with alias list \"udpv4,udpv4\""), 1)
        << log.all();
    // The shorter text would also match a warning for any other plugin. One hit in all shows that
    // the intra plugin, installed last on another network address, drew none.
    EXPECT_EQ(log.count("previously used"), 1) << log.all();
    EXPECT_FALSE(MOXNetioConfigurator_areEquivalentAddressesSupported(configurator_));
}

// The name and comma take 6 characters and the aliases 128, 134 in all. The list keeps the first
// 128, so the last six x's are lost. The installation itself still succeeds and the cut is only
// logged.
TEST_F(ConfiguratorRoutes, InstallCutsAnOverlongAliasList) {
    FakePlugin &plugin = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    LogCapture log(MOXNetioLog_setBitmaps);
    const REDAWeakReference h = install(plugin, std::string(128, 'x').c_str());
    const MOXNetioAliasList list = pluginAliases(h);
    EXPECT_EQ(std::strlen(list.value), 128u);
    EXPECT_EQ(std::string(list.value, 6), "udpv4,");
    EXPECT_TRUE(log.contains("is too long")) << log.all();
}

// The second plugin is installed before the first, yet h1 leads the results below. The order of a
// walk therefore comes from when routes were added and not from when plugins were installed.
TEST_F(ConfiguratorRoutes, EveryMatchingRouteInTheOrderAdded) {
    FakePlugin &first = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &second = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &six = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv6, "udpv6", 128);
    const REDAWeakReference h2 = install(second, "lan");
    const REDAWeakReference h1 = install(first);
    const REDAWeakReference h6 = install(six);
    // Routes added h1, h2, h6, then a narrow route for h2 and a copy of h1's.
    MOXNetioAddressFilter narrow{};
    const PAVO_Transport_Address_t tenNet = address({10, 0, 0, 0});
    ASSERT_TRUE(MOXNetioAddressFilter_from(&narrow, &tenNet, 8));
    const char *table = MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
    // Service class 0 and a null filter leave both to the plugin: the route gets the plugin's own
    // class as its kind and its default range, which for 32 address bits is the whole of IPv4.
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &h1, nullptr, worker_));
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &h2, nullptr, worker_));
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &h6, nullptr, worker_));
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, &narrow, &h2, nullptr, worker_));
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &h1, nullptr, worker_));

    struct Case {
        MOXNetioLocatorInfo info;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // Every route of the kind and range, duplicates included, no longest prefix.
        {info(1, address({10, 0, 0, 7})), {h1.index, h2.index, h2.index, h1.index}},
        {info(1, address({10, 0, 1, 7})), {h1.index, h2.index, h1.index}},
        // The aliases filter plugins: "lan" names only the second one.
        {info(1, address({10, 0, 0, 7}), "lan"), {h2.index, h2.index}},
        {info(1, address({10, 0, 0, 7}), "other,udpv4"), {h1.index, h2.index, h2.index, h1.index}},
        {info(1, address({10, 0, 0, 7}), "shmem"), {}},
        // The UDPv4 default range is every address with twelve zero bytes.
        {info(1, address({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 7})), {}},
        {info(2, address({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 7})), {h6.index}},
        {info(3, address({10, 0, 0, 7})), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(indexes(matches(table, c.info)), c.expected) << c.info.aliasList.value;
    }
    // Entry-port routes are a table of their own.
    EXPECT_TRUE(
        matches(MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME, cases[0].info).empty());
}

// A nonzero service class replaces the plugin's own class in the route. This UDPv4 plugin is
// therefore found under kind 9 and no longer under kind 1.
TEST_F(ConfiguratorRoutes, ServiceClassAndPluginWithoutAliases) {
    FakePlugin &plugin = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "", 32);
    const REDAWeakReference h = install(plugin);
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 9, nullptr, &h, &plugin, worker_));
    const char *table = MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
    // A plugin with an empty alias list serves every locator alias list.
    EXPECT_EQ(matches(table, info(9, address({1, 2, 3, 4}), "shmem")).size(), 1u);
    EXPECT_TRUE(matches(table, info(1, address({1, 2, 3, 4}))).empty());
}

TEST_F(ConfiguratorRoutes, DefaultRoutesAndRemoval) {
    FakePlugin &v4 = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &intra = makePlugin(PAVO_TRANSPORT_CLASSID_INTRA, "intra", 0);
    const REDAWeakReference h4 = install(v4);
    const PAVO_Transport_Address_t intraAddress =
        address({0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const REDAWeakReference hi = install(intra, "", intraAddress);
    ASSERT_TRUE(MOXNetioConfigurator_addDefaultRoutes(configurator_, worker_));
    // The second call must leave the tables as they were: the size checks below still find one
    // route each. Routes added one by one behave differently, as a repeated addDestinationRoute
    // keeps both copies.
    ASSERT_TRUE(MOXNetioConfigurator_addDefaultRoutes(configurator_, worker_));
    const char *destination = MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME;
    const char *entryport = MOX_NETIO_CONFIGURATOR_ENTRYPORT_ROUTING_TABLE_NAME;
    const PAVO_Transport_Address_t v4Address = address({10, 0, 0, 1});
    EXPECT_EQ(matches(destination, info(1, v4Address)).size(), 1u);
    EXPECT_EQ(matches(entryport, info(1, v4Address)).size(), 1u);
    // The intra route admits exactly its network address (bit count 0).
    EXPECT_EQ(matches(destination, info(3, intraAddress)).size(), 1u);
    EXPECT_TRUE(matches(destination, info(3, address({1}))).empty());
    // The question is asked for one plugin, not for the table as a whole. The same address in the
    // same table is allowed for the intra plugin and refused for the UDPv4 one, whose default
    // range needs the first twelve bytes to be zero.
    EXPECT_TRUE(MOXNetioConfigurator_isAddressAllowedByRoutingTable(configurator_, entryport, &hi,
                                                                    &intraAddress, worker_));
    EXPECT_FALSE(MOXNetioConfigurator_isAddressAllowedByRoutingTable(configurator_, entryport, &h4,
                                                                     &intraAddress, worker_));

    // A second, narrower route survives the removal of the default ones.
    MOXNetioAddressFilter narrow{};
    ASSERT_TRUE(MOXNetioAddressFilter_from(&narrow, &v4Address, 8));
    ASSERT_TRUE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, &narrow, &h4, nullptr, worker_));
    // One call clears the default routes from both tables. The narrow route is in the destination
    // table only, so the entry-port table has nothing left for this address.
    ASSERT_TRUE(MOXNetioConfigurator_removeDefaultRoutes(configurator_, worker_));
    EXPECT_EQ(matches(destination, info(1, v4Address)).size(), 1u);
    EXPECT_TRUE(matches(destination, info(1, address({10, 0, 1, 1}))).empty());
    EXPECT_TRUE(matches(entryport, info(1, v4Address)).empty());
    // Removing a plugin's routes takes them whatever their ranges.
    ASSERT_TRUE(MOXNetioConfigurator_removeDestinationRoutes(configurator_, &h4, worker_));
    EXPECT_TRUE(matches(destination, info(1, v4Address)).empty());
    // The intra plugin's default route has already gone with the others. Having nothing to remove
    // still counts as success.
    EXPECT_TRUE(MOXNetioConfigurator_removeEntryportRoutes(configurator_, &hi, worker_));
}

// A handle outlives the plugin it names. Uninstalling through it again succeeds, a walk that meets
// it ends early, and adding a route with it fails.
TEST_F(ConfiguratorRoutes, StaleHandles) {
    FakePlugin &plugin = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    const REDAWeakReference h = installRouted(plugin);
    ASSERT_TRUE(MOXNetioConfigurator_uninstallTransportPlugin(configurator_, &h, worker_));
    ASSERT_TRUE(MOXNetioConfigurator_uninstallTransportPlugin(configurator_, &h, worker_));
    LogCapture log(MOXNetioLog_setBitmaps);
    // The routes stay and the walk stops at the first one naming the gone plugin.
    EXPECT_TRUE(matches(MOX_NETIO_CONFIGURATOR_DESTINATION_ROUTING_TABLE_NAME,
                        info(1, address({10, 0, 0, 1})))
                    .empty());
    EXPECT_TRUE(log.contains("!goto WR invalid routingRecordEntry")) << log.all();
    // Earlier messages are dropped so that the ordered check below can be met only by the failed
    // addDestinationRoute.
    log.clear();
    EXPECT_FALSE(
        MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &h, nullptr, worker_));
    EXPECT_TRUE(log.inOrder({"invalid pluginHandleIn", "could not retrieve an installed plugin"}))
        << log.all();
    REDACursor *stack[2] = {};
    int depth = 0;
    REDACursor *routes = nullptr;
    REDACursor *plugins = nullptr;
    // An unknown table name is turned down before any cursor is put on the stack. With depth still
    // 0 there is nothing to finish, which is why no clean-up loop follows.
    EXPECT_FALSE(MOXNetioConfigurator_startMatch(configurator_, &routes, &plugins, stack, &depth,
                                                 "NetioConfigurator_Other", worker_));
    EXPECT_EQ(depth, 0);
    EXPECT_TRUE(log.contains("routingTableIn must be either")) << log.all();
}

// The answer turns true once a plugin with an equivalence callback is installed, and it stays true
// after that plugin is uninstalled. It tells that such a plugin has been there, not that one is
// there now.
TEST_F(ConfiguratorRoutes, EquivalenceSupportIsRemembered) {
    FakePlugin &wan = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, "udpv4_wan", 128);
    wan.plugin.are_addresses_equivalent = [](PAVO_Transport_Plugin *,
                                             const PAVO_Transport_Address_t *,
                                             const PAVO_Transport_Address_t *) { return 1; };
    const REDAWeakReference h = install(wan);
    EXPECT_TRUE(MOXNetioConfigurator_areEquivalentAddressesSupported(configurator_));
    ASSERT_TRUE(MOXNetioConfigurator_uninstallTransportPlugin(configurator_, &h, worker_));
    EXPECT_TRUE(MOXNetioConfigurator_areEquivalentAddressesSupported(configurator_));
}

// Takes the configurator from ENABLED through SHUTTING_DOWN to STOPPED and tries shutdown and
// delete at different points. Shutdown may be repeated in any of the later states; delete is
// refused until the clean-up has stopped the tables.
TEST_F(ConfiguratorRoutes, ShutdownAndDeleteFollowTheStates) {
    FakePlugin &plugin = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    installRouted(plugin, "lan");
    EXPECT_EQ(configurator_->state, MOX_NETIO_CONFIGURATOR_STATE_ENABLED);
    // The three are the installed plugins' table and the two routing tables, the same ones whose
    // stop messages are checked further down.
    EXPECT_EQ(configurator_->activeTableCount, 3);
    LogCapture log(MOXNetioLog_setBitmaps);
    // The early delete below fails a precondition on purpose, and the test has to go on to check
    // what was logged.
    log.noAbortOnFatal();
    ASSERT_TRUE(MOXNetioConfigurator_shutdown(configurator_, worker_));
    EXPECT_EQ(configurator_->state, MOX_NETIO_CONFIGURATOR_STATE_SHUTTING_DOWN);
    // Before the clean-up: deletion refuses, a second shutdown does nothing.
    MOXNetioConfigurator_delete(configurator_, worker_);
    EXPECT_TRUE(log.contains("!precondition")) << log.all();
    EXPECT_TRUE(MOXNetioConfigurator_shutdown(configurator_, worker_));
    EXPECT_EQ(stopped_.calls, 0);
    // This pass does the actual stopping. It brings the table count from 3 to 0, sets the state to
    // STOPPED and calls the listener, which until now had not been called.
    cleanup();
    EXPECT_EQ(configurator_->state, MOX_NETIO_CONFIGURATOR_STATE_STOPPED);
    EXPECT_EQ(configurator_->activeTableCount, 0);
    EXPECT_EQ(stopped_.calls, 1);
    EXPECT_EQ(stopped_.configurator, configurator_);
    // The plugin is reported under its full alias list, class name first, and before the
    // configurator itself.
    EXPECT_TRUE(log.inOrder({"stopped udpv4,lan", "stopped configurator"})) << log.all();
    EXPECT_TRUE(log.contains("stopped NetioConfigurator_InstalledPlugins")) << log.all();
    EXPECT_EQ(log.count("stopped Routing Table"), 2) << log.all();
    EXPECT_TRUE(MOXNetioConfigurator_shutdown(configurator_, worker_));
    MOXNetioConfigurator_delete(configurator_, worker_);
    configurator_ = nullptr;
    // Null must be accepted. Returning from the call is all that is asked of it.
    MOXNetioConfigurator_delete(nullptr, worker_);
}

// Two configurators live side by side in one database, one with three exclusive areas and one made
// from a single area. It is a plain TEST with its own database, since the fixture brings a
// configurator of its own.
TEST(ConfiguratorLife, TwoOnOneDatabaseAndSharedAreas) {
    pavo::test::WorkerDatabase env;
    REDAExclusiveArea *configuratorEA = env.area(30, "configurator");
    REDAExclusiveArea *senderEA = env.area(31, "sender");
    REDAExclusiveArea *receiverEA = env.area(32, "receiver");
    const MOXNetioConfiguratorConcurrency concurrency = {configuratorEA, senderEA, receiverEA};
    MOXNetioConfiguratorProperty property = MOX_NETIO_CONFIGURATOR_PROPERTY_DEFAULT;
    property.use510CompatibleLocatorKinds = 1;
    MOXNetioConfigurator *a = MOXNetioConfigurator_newWithConcurrency(
        &property, env.database(), &concurrency, nullptr, env.worker());
    // With only one area to work with, this constructor uses it for the other roles too, so the
    // receiver's area reads back as the configurator's.
    MOXNetioConfigurator *b =
        MOXNetioConfigurator_new(nullptr, env.database(), configuratorEA, nullptr, env.worker());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MOXNetioConfigurator_getConcurrency(a)->receiverEA, receiverEA);
    EXPECT_EQ(MOXNetioConfigurator_getConcurrency(b)->receiverEA, configuratorEA);
    MOXNetioConfiguratorProperty read{};
    ASSERT_TRUE(MOXNetioConfigurator_getProperty(a, &read));
    EXPECT_EQ(read.use510CompatibleLocatorKinds, 1);
    EXPECT_EQ(read.networkAddressSeparator, '#');
    EXPECT_STREQ(read.aliasAddressSeparator, "://");
    EXPECT_EQ(read.destinationRoutingTableGrowth.initial, 4);
    read.use510CompatibleLocatorKinds = 0;
    read.networkAddressSeparator = '@';
    // The call succeeds even though it leaves the changed separator out, so the return value does
    // not tell a caller which fields were taken. Reading the property back does.
    ASSERT_TRUE(MOXNetioConfigurator_setProperty(a, &read));
    ASSERT_TRUE(MOXNetioConfigurator_getProperty(a, &read));
    EXPECT_EQ(read.use510CompatibleLocatorKinds, 0);
    EXPECT_EQ(read.networkAddressSeparator, '#'); // only the kinds are taken over
    for (MOXNetioConfigurator *c : {a, b}) {
        MOXNetioConfigurator_shutdown(c, env.worker());
    }
    // Both configurators were shut down first, so a single pass is enough to bring the two of them
    // to STOPPED, and only then may they be deleted.
    ASSERT_TRUE(REDADatabase_cleanup(env.database(), nullptr, env.worker()));
    for (MOXNetioConfigurator *c : {a, b}) {
        EXPECT_EQ(c->state, MOX_NETIO_CONFIGURATOR_STATE_STOPPED);
        MOXNetioConfigurator_delete(c, env.worker());
    }
}

} // namespace
