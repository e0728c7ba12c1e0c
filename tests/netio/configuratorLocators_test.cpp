// Locators from receive interfaces and from locator strings, fully qualified
// addresses and the default network address.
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

// Drives the configurator functions that turn receive interfaces and locator strings into
// locators, with fake plugins in place of real transports. The fixture creates three plugins with
// known interfaces and installs them with routes. Its fromString helper then runs one parse and
// hands the locators back as text, so that a test compares plain strings. Tests that need output
// slots, incoming counts or host names call the configurator directly with their own arrays. The
// last two tests use no configurator, because the address functions they check work on bare
// 16-byte values.
constexpr uint32_t kPort = 7400;

// Gives "?" when the conversion fails, so that a failed conversion shows up as a mismatch and the
// unset buffer is never read.
std::string text(const MOXNetioLocator &l) {
    char buffer[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    return MOXNetioLocator_toString(&l, "x", buffer, sizeof buffer) ? buffer : "?";
}

// The plugin references are set by member initializers, so makePlugin runs during construction,
// before SetUp. Only the interfaces, flags and installation wait for SetUp.
class ConfiguratorLocators : public ConfiguratorFixture {
  protected:
    void SetUp() override {
        ConfiguratorFixture::SetUp();
        v4_.addInterface(address({10, 0, 0, 1}));
        v4_.addInterface(address({10, 0, 0, 2}));
        v4_.addInterface(address({10, 0, 0, 1})); // reported twice
        // UDPv6 is left without this flag, and the multicast test depends on that before it
        // switches the flag on itself.
        v4_.plugin.multicast_enabled = 1;
        v6_.addInterface(address({0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
        shmem_.addInterface(address({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0}));
        installRouted(v4_);
        installRouted(v6_);
        installRouted(shmem_);
    }

    // The return value, the excess flag and the text of the locators are kept apart because a call
    // can succeed with no locators, or succeed after cutting some off.
    struct Result {
        int ok = 0;
        int excess = 0;
        std::vector<std::string> locators;
    };

    // Parses one string into a new array. An empty defaultAliases lets a string without aliases
    // reach any installed plugin. In the params, the third field set to 1 restricts the result to
    // multicast and the fourth keeps host names.
    Result fromString(const char *s, const char *defaultAliases = "", int capacity = 16,
                      MOXNetioConfiguratorPopulateParams params = {0, 1, 0, 0}) {
        Result r;
        // The one element beyond capacity is not announced to the parser, which is told the plain
        // capacity.
        std::vector<MOXNetioLocator> array(static_cast<size_t>(capacity) + 1);
        int count = 0;
        const MOXNetioAliasList list = aliases(defaultAliases);
        r.ok = MOXNetioConfigurator_populateLocatorsFromLocatorString(
            configurator_, &r.excess, &count, array.data(), capacity, s, kPort, &list, &params,
            worker_);
        // The text is taken before the locator is finalized, since it is read from the locator.
        // The count is used even when the call failed, so an expected empty list also checks that
        // a failure left nothing counted.
        for (int i = 0; i < count; ++i) {
            r.locators.push_back(text(array[static_cast<size_t>(i)]));
            MOXNetioLocator_finalize(&array[static_cast<size_t>(i)]);
        }
        return r;
    }

    // The last number is the plugin's address bit count. At 32 the plugin owns the low 32 bits of
    // the 16 bytes and at 128 all of them. The negative -96 gives it the leading 96 bits, which is
    // why the shmem interface above has its last four bytes zero.
    FakePlugin &v4_ = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4, "udpv4", 32);
    FakePlugin &v6_ = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv6, "udpv6", 128);
    FakePlugin &shmem_ = makePlugin(PAVO_TRANSPORT_CLASSID_SHMEM, "shmem", -96);
};

// The form is aliases, "://", a network address, "#" and a transport address, with several parts
// optional. A string that breaks this form returns 0. An address that one plugin can't read is
// logged for that plugin and the call still returns 1.
TEST_F(ConfiguratorLocators, LocatorStringGrammar) {
    // UDPv6 shows the IPv4 address in its low 32 bits: 10, 1, 2 and 3 are 0A, 01, 02 and 03,
    // written as 0A01:0203.
    const std::string v6Of10123 = "udpv6://0000:0000:0000:0000:0000:0000:0A01:0203:7400";
    // One character over the limit of 128. The split test below covers the other side, where
    // exactly 128 are accepted.
    const std::string longAlias = std::string(129, 'a') + "://10.0.0.1";
    // One character over the 72 that the part before "#" may have.
    const std::string longNetwork = std::string(73, '1') + "#10.0.0.1";
    struct Case {
        const char *string;
        const char *defaultAliases;
        int ok;
        std::vector<std::string> locators;
        const char *logged; // a line that must appear, or ""
    };
    const Case cases[] = {
        {"udpv4://10.1.2.3", "", 1, {"udpv4://10.1.2.3:7400"}, ""},
        {"udpv4,udpv6://#10.1.2.3",
         "",
         1,
         {"udpv4://10.1.2.3:7400"},
         "udpv6 format is unrecognized, string value = \"10.1.2.3\""},
        {"udpv4,udpv6://10.1.2.3", "", 1, {"udpv4://10.1.2.3:7400", v6Of10123}, ""},
        // A whole address goes to every plugin the destination routes admit it for.
        {"10.1.2.3", "", 1, {"udpv4://10.1.2.3:7400", v6Of10123}, ""},
        {"10.1.2.3", "udpv4", 1, {"udpv4://10.1.2.3:7400"}, ""},
        {"udpv4://#10.1.2.3", "", 1, {"udpv4://10.1.2.3:7400"}, ""},
        {"udpv4://1.2.3.4#10.1.2.3", "", 1, {"udpv4://10.1.2.3:7400"}, ""},
        {"udpv4://peer.resolved", "", 1, {"udpv4://10.9.9.9:7400"}, ""},
        {"udpv4://peer.later", "", 1, {"udpv4://0.0.0.0:7400"}, "!resolve \"peer.later\" for"},
        {"udpv4://bogus", "", 1, {}, "udpv4 format is unrecognized, string value = \"bogus\""},
        // Every interface of the named plugins, each once.
        {"udpv4://", "", 1, {"udpv4://10.0.0.1:7400", "udpv4://10.0.0.2:7400"}, ""},
        {"shmem,udpv6://",
         "",
         1,
         {"udpv6://FD00:0000:0000:0000:0000:0000:0000:0001:7400",
          "shmem://0102:0304:0506:0708:090A:0B0C:0000:0000:7400"},
         ""},
        {"", "", 0, {}, "<locator> format is unrecognized"},
        {"://10.0.0.1", "", 0, {}, "<alias> format is unrecognized"},
        {longAlias.c_str(), "", 0, {}, "available space 128 < 129"},
        {"udpv4://#", "", 0, {}, "<transport_address> format is unrecognized"},
        {"udpv4://nowhere#10.0.0.1", "", 0, {}, "<network_address> format is unrecognized"},
        {longNetwork.c_str(), "", 0, {}, "available space 72 < 73"},
        {"udpv4://10.0.0.1#", "", 0, {}, "<transport_address>"},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps a line logged by one string from satisfying the check
        // for another.
        LogCapture log(MOXNetioLog_setBitmaps);
        const Result r = fromString(c.string, c.defaultAliases);
        EXPECT_EQ(r.ok, c.ok) << c.string << "\n" << log.all();
        EXPECT_EQ(r.locators, c.locators) << c.string;
        if (c.logged[0] != '\0') {
            EXPECT_TRUE(log.contains(c.logged)) << c.string << "\n" << log.all();
        }
        // A malformed string must not look like a full array, so the excess flag stays 0.
        if (!c.ok) {
            EXPECT_EQ(r.excess, 0) << c.string;
        }
    }
}

TEST_F(ConfiguratorLocators, MulticastNeedsThePluginFlag) {
    const MOXNetioConfiguratorPopulateParams multicastOnly = {0, 1, 1, 0};
    EXPECT_EQ(fromString("239.255.0.1", "", 16, multicastOnly).locators,
              std::vector<std::string>{"udpv4://239.255.0.1:7400"});
    // An alias with nothing after the separator adds no interface locator.
    const Result none = fromString("udpv4://", "", 16, multicastOnly);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.locators.empty());
    // The plugin is already installed here, so the next result shows that the flag is read while
    // locators are populated and not remembered from installation.
    v4_.plugin.multicast_enabled = 0;
    EXPECT_TRUE(fromString("239.255.0.1", "", 16, multicastOnly).locators.empty());
    // Without the flag a multicast address is left out.
    EXPECT_EQ(fromString("239.255.0.1", "udpv4").locators.size(), 0u);
    EXPECT_TRUE(fromString("udpv6://ff02::1").locators.empty());
    // The same string and default params now give a locator, so the plugin flag alone decides, and
    // the params need no multicast setting to let the address in.
    v6_.plugin.multicast_enabled = 1;
    EXPECT_EQ(fromString("udpv6://ff02::1").locators,
              std::vector<std::string>{"udpv6://FF02:0000:0000:0000:0000:0000:0000:0001:7400"});
}

TEST_F(ConfiguratorLocators, AFullArrayStopsAtTheFirstLocatorThatDoesNotFit) {
    LogCapture log(MOXNetioLog_setBitmaps);
    const Result r = fromString("udpv4://", "", 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.excess, 1);
    EXPECT_EQ(r.locators, std::vector<std::string>{"udpv4://10.0.0.1:7400"});
    EXPECT_TRUE(log.contains("udpv4 ignoring excess locators > capacity 1")) << log.all();
    // A second report names the whole string instead of the plugin. Neither expected text contains
    // the other, so both lines must really be logged.
    EXPECT_TRUE(log.contains("udpv4:// ignoring excess locators > capacity 1")) << log.all();
}

TEST_F(ConfiguratorLocators, LocatorsAppendAfterTheCountedOnesWithoutDuplicates) {
    MOXNetioLocator array[4];
    // The array arrives with one counted entry. The count is both input and output: entries below
    // it are kept and compared, and new ones go after them.
    array[0] = locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({10, 0, 0, 2}), kPort);
    int count = 1;
    int excess = 0;
    const MOXNetioAliasList v4 = aliases("udpv4");
    ASSERT_TRUE(MOXNetioConfigurator_populateUnicastLocators(configurator_, &excess, &count, array,
                                                             4, &v4, kPort, nullptr, worker_));
    // The plugin reports .1, .2 and .1 again. The first is appended, .2 equals the entry already
    // there and the last .1 equals the one just added, so the count goes from 1 to 2.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(text(array[1]), "udpv4://10.0.0.1:7400");
    // Refused entry ports and addresses no entry-port route admits are left out.
    v4_.refuseEntryPort(kPort);
    count = 0;
    ASSERT_TRUE(MOXNetioConfigurator_populateUnicastLocators(configurator_, &excess, &count, array,
                                                             4, &v4, kPort, nullptr, worker_));
    EXPECT_EQ(count, 0);
    // The refusal holds for one port: with 7401 both interfaces return. The count is still 0 from
    // the call before, so no reset is needed.
    ASSERT_TRUE(MOXNetioConfigurator_populateUnicastLocators(configurator_, &excess, &count, array,
                                                             4, &v4, kPort + 1, nullptr, worker_));
    EXPECT_EQ(count, 2);
}

TEST_F(ConfiguratorLocators, HostNamesAreKeptOnRequest) {
    MOXNetioLocator array[2];
    int count = 0;
    int excess = 0;
    const MOXNetioAliasList v4 = aliases("udpv4");
    // The fourth field asks for the name to be kept in the locator next to the resolved address.
    const MOXNetioConfiguratorPopulateParams keep = {0, 0, 0, 1};
    ASSERT_TRUE(MOXNetioConfigurator_populateLocatorsFromLocatorString(
        configurator_, &excess, &count, array, 2, "peer.resolved", kPort, &v4, &keep, worker_));
    ASSERT_EQ(count, 1);
    ASSERT_NE(array[0].hostName, nullptr);
    EXPECT_STREQ(array[0].hostName, "peer.resolved");
    // The next call writes to slot 0 again, so the locator there is finalized first. The count
    // goes back to 0 for the same reason, since the call appends after it.
    MOXNetioLocator_finalize(&array[0]);
    count = 0;
    ASSERT_TRUE(MOXNetioConfigurator_populateLocatorsFromLocatorString(
        configurator_, &excess, &count, array, 2, "10.0.0.9", kPort, &v4, &keep, worker_));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(array[0].hostName, nullptr); // a numeric address has no name
}

TEST_F(ConfiguratorLocators, SplitLocatorString) {
    // Both outputs start as "x", so the null alias expected below proves that the function wrote
    // it.
    const char *alias = "x";
    const char *address = "x";
    // Sized for the longest alias list and its terminating zero. The calls share it, so each
    // result is checked before the next call.
    char buffer[MOX_NETIO_ALIAS_LIST_LENGTH_MAX + 1];
    ASSERT_TRUE(
        MOXNetioConfigurator_splitLocatorString(&alias, &address, buffer, "10.0.0.1", "://"));
    EXPECT_EQ(alias, nullptr);
    EXPECT_STREQ(address, "10.0.0.1");
    // The separator is found at the first place all of it matches.
    ASSERT_TRUE(
        MOXNetioConfigurator_splitLocatorString(&alias, &address, buffer, "a:b://c://d", "://"));
    // The colon after "a" is passed over because "b" follows it and not "//". The later "://"
    // stays in the address, as the search ends at the first match.
    EXPECT_STREQ(alias, "a:b");
    EXPECT_STREQ(address, "c://d");
    ASSERT_TRUE(
        MOXNetioConfigurator_splitLocatorString(&alias, &address, buffer, "shmem://", "://"));
    EXPECT_STREQ(alias, "shmem");
    EXPECT_STREQ(address, "");
    const std::string exact = std::string(128, 'a') + "://";
    EXPECT_TRUE(
        MOXNetioConfigurator_splitLocatorString(&alias, &address, buffer, exact.c_str(), "://"));
}

TEST_F(ConfiguratorLocators, QueryInterfacesGivesFullyQualifiedAddresses) {
    FakePlugin &lan = makePlugin(9, "lan", 32);
    lan.addInterface(address({192, 168, 1, 5}));
    // The network address fills the bytes outside the plugin's 32 bits. With 0xAA and 0xBB in
    // front, an address returned without its network part would differ.
    installRouted(lan, "", address({0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    PAVO_Transport_Interface_t out[8];
    // This count is purely an output, unlike the one the populate functions append after, so it
    // can start at -1.
    int count = -1;
    int excess = 0;
    const MOXNetioAliasList list = aliases("lan");
    ASSERT_TRUE(MOXNetioConfigurator_queryInterfaces(configurator_, &excess, out, &count, &list, 8,
                                                     worker_));
    ASSERT_EQ(count, 1);
    // Bytes 0 to 11 come from the network address and bytes 12 to 15 from the interface
    // 192.168.1.5.
    const PAVO_Transport_Address_t expected =
        address({0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 5});
    EXPECT_EQ(std::memcmp(&out[0].address, &expected, 16), 0);
    EXPECT_EQ(out[0].status, 1);
    // Every plugin for an empty list: UDPv4's three reports fill 3, UDPv6's does not fit.
    LogCapture log(MOXNetioLog_setBitmaps);
    // A full array makes this query return 0, while populating locators returns 1 in that case.
    // The entries that fit are still delivered and counted.
    EXPECT_FALSE(MOXNetioConfigurator_queryInterfaces(configurator_, &excess, out, &count, nullptr,
                                                      3, worker_));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(log.contains("ignoring excess interfaces > capacity 3")) << log.all();
    // A plugin that fails to report its interfaces fails the query.
    lan.interfacesFail = true;
    EXPECT_FALSE(MOXNetioConfigurator_queryInterfaces(configurator_, &excess, out, &count, &list, 8,
                                                      worker_));
    EXPECT_TRUE(log.contains("FAILED TO GET | interface")) << log.all();
}

TEST_F(ConfiguratorLocators, MoreThan64InterfacesAreCutAndFlagged) {
    FakePlugin &many = makePlugin(9, "many", 32);
    for (int i = 0; i < 70; ++i) {
        // The last byte runs from 1 to 70, so no address repeats and the limit is not hidden by
        // the removal of duplicates.
        many.addInterface(address({10, 1, 0, static_cast<unsigned char>(i + 1)}));
    }
    installRouted(many);
    // Room for 100 locators, so the cut at 64 comes from the interface limit and not from this
    // array.
    std::vector<MOXNetioLocator> array(100);
    int count = 0;
    int excess = 0;
    const MOXNetioAliasList list = aliases("many");
    LogCapture log(MOXNetioLog_setBitmaps);
    ASSERT_TRUE(MOXNetioConfigurator_populateUnicastLocators(
        configurator_, &excess, &count, array.data(), 100, &list, kPort, nullptr, worker_));
    EXPECT_EQ(count, 64);
    // The value is a flag and not a number of lost entries: six of the 70 interfaces are missing
    // here.
    EXPECT_EQ(excess, 1);
    EXPECT_TRUE(log.contains("many ignoring excess interfaces > capacity 64")) << log.all();
}

TEST(FullyQualifiedAddress, RoundTripPerBitCount) {
    PAVO_Transport_Address_t network;
    PAVO_Transport_Address_t transport;
    for (int i = 0; i < 16; ++i) {
        // The high half of a byte tells its source, A for network and 5 for transport, and the low
        // half is its index.
        network.network_ordered_value[i] = static_cast<unsigned char>(0xA0 | i);
        transport.network_ordered_value[i] = static_cast<unsigned char>(0x50 | i);
    }
    struct Case {
        int32_t bits;
        int fromNetwork; // leading (or, negative, trailing) whole bytes of the network
    };
    // At 20 bits, 128 - 20 = 108 bits belong to the network: 13 whole bytes and half of the next.
    // At -96 the network has the last 32 bits, so 4 bytes. A count of 200 is accepted and leaves
    // the network no whole byte.
    for (const Case c : {Case{0, 16}, Case{20, 13}, Case{32, 12}, Case{128, 0}, Case{-96, 4},
                         Case{-20, 13}, Case{-128, 0}, Case{200, 0}}) {
        PAVO_Transport_Address_t full;
        ASSERT_TRUE(MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&full, &network,
                                                                           &transport, c.bits));
        for (int k = 0; k < c.fromNetwork; ++k) {
            // Negative counts put the network part at the end, so the index runs backwards: for
            // -96 it visits bytes 15, 14, 13 and 12.
            const int i = c.bits >= 0 ? k : 15 - k;
            EXPECT_EQ(full.network_ordered_value[i], network.network_ordered_value[i])
                << c.bits << " byte " << i;
        }
        PAVO_Transport_Address_t netPart;
        PAVO_Transport_Address_t ownPart;
        ASSERT_TRUE(MOXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(&netPart, &ownPart,
                                                                              &full, c.bits));
        PAVO_Transport_Address_t again;
        MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&again, &netPart, &ownPart, c.bits);
        EXPECT_EQ(std::memcmp(&again, &full, 16), 0) << c.bits;
        for (int i = 0; i < 16; ++i) {
            // The two parts keep their bits in place and hold zeros elsewhere. They must not
            // overlap, and together they must give back the full address.
            EXPECT_EQ(netPart.network_ordered_value[i] & ownPart.network_ordered_value[i], 0);
            EXPECT_EQ(netPart.network_ordered_value[i] | ownPart.network_ordered_value[i],
                      full.network_ordered_value[i]);
        }
    }
    // The byte shared by both parts at 20 bits: top 4 bits network, low 4 transport.
    PAVO_Transport_Address_t full;
    MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&full, &network, &transport, 20);
    // Byte 13 takes A from 0xAD and the low half of 0x5D, giving 0xAD.
    EXPECT_EQ(full.network_ordered_value[13], 0xA0 | ((0x50 | 13) & 0x0F));
    EXPECT_EQ(full.network_ordered_value[14], 0x50 | 14);
    MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&full, &network, &transport, -20);
    // With -20 the transport owns bytes 0 and 1 and the high half of byte 2: 0x50 from 0x52 joined
    // with 0x02 from 0xA2 gives 0x52.
    EXPECT_EQ(full.network_ordered_value[2], ((0x50 | 2) & 0xF0) | (0xA2 & 0x0F));
    EXPECT_TRUE(
        MOXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(nullptr, nullptr, &full, 20));
}

TEST(DefaultNetworkAddress, OctalDigits) {
    PAVO_Transport_Address_t a;
    // The 0xEE filling shows how far the function writes: the first 12 bytes change and the last
    // four keep it.
    std::memset(&a, 0xEE, sizeof a);
    ASSERT_TRUE(MOXNetioConfiguratorUtil_generateDefaultNetworkAddress96(&a, 3, 0, 0, 0, 0));
    const unsigned char three[16] = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(a.network_ordered_value, three, 16), 0);
    // Each argument gives a fixed number of its lowest octal digits, one per byte: two, four,
    // three, one and two. So 0157 gives 5 and 7, 071234 gives 1, 2, 3 and 4, and 9, which is 011
    // in octal, gives 1. Higher digits are dropped.
    ASSERT_TRUE(
        MOXNetioConfiguratorUtil_generateDefaultNetworkAddress96(&a, 0157, 071234, 0567, 9, 0176));
    const unsigned char digits[12] = {5, 7, 1, 2, 3, 4, 5, 6, 7, 1, 7, 6};
    EXPECT_EQ(std::memcmp(a.network_ordered_value, digits, 12), 0);
}

} // namespace
