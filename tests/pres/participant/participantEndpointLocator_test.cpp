// The locators of local and remote endpoints: own lists, the participant's
// lists by the kind of endpoint, derived lists with in-place replacement,
// multicast lists that take nothing, the merge of announced locators, and
// counts outside the lists' capacities.
#include <gtest/gtest.h>

#include <string>

#include "participantFilters.h"
#include "support/logCapture.h"
#include "transport/transport_plugin.h"
#include "transport/transport_wan.h"

namespace {

using netiotest::address;
using pavo::test::LogCapture;

constexpr uint32_t kUserWriter = 0x00000102;
constexpr uint32_t kUserReader = 0x00000107;
constexpr uint32_t kBuiltinReader = 0x000100C7;
constexpr uint32_t kDefaultBuiltin = 0x0000018C;

MOXNetioLocator endpointLocatorUdp(unsigned char last, uint32_t port = 7410) {
    return netiotest::locator(1, address({10, 0, 0, last}), port);
}

template <typename List> void setList(List &list, std::initializer_list<MOXNetioLocator> locators) {
    list.count = 0;
    for (const MOXNetioLocator &l : locators) {
        list.locators[list.count++] = l;
    }
}

std::vector<std::string> describe(const MOXNetioLocator *locators, int32_t count) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) {
        out.push_back(std::to_string(locators[i].kind) + ":" +
                      std::to_string(locators[i].address.network_ordered_value[15]) + ":" +
                      std::to_string(locators[i].port));
    }
    return out;
}

class EndpointLocators : public prestest::ParticipantFilters {
  protected:
    // The local participant's lists, in the property it is created with.
    void startWithLists() {
        PRESParticipantParameter &p = property_.parameter;
        setList(p.metatrafficUnicastLocator, {endpointLocatorUdp(1, 7400)});
        setList(p.metatrafficMulticastLocator,
                {endpointLocatorUdp(2, 7400), endpointLocatorUdp(3, 7400)});
        setList(p.defaultUnicastLocator, {endpointLocatorUdp(4), endpointLocatorUdp(5)});
        setList(p.defaultMulticastLocator, {endpointLocatorUdp(6)});
        start();
    }
    // A remote participant record with its lists and vendor mask.
    void addRemote(const MIGRtpsGuid &prefix, const PRESParticipantParameter &p) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant_->cursors.remoteParticipant[0], &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESRemoteParticipantKey key{prefix.hostId, prefix.appId, prefix.instanceId};
        auto *rw = static_cast<PRESRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, nullptr, nullptr, &key, nullptr, participant_->recordExclusiveArea));
        ASSERT_NE(rw, nullptr);
        rw->metatrafficUnicastLocator = p.metatrafficUnicastLocator;
        rw->metatrafficMulticastLocator = p.metatrafficMulticastLocator;
        rw->defaultUnicastLocator = p.defaultUnicastLocator;
        rw->defaultMulticastLocator = p.defaultMulticastLocator;
        rw->vendorBuiltinEndpointMask = p.vendorBuiltinEndpointMask;
        REDACursor_finish(cursor);
    }
    int remoteUnicast(PRESLocatorDerivableQosPolicy *result, uint32_t objectId,
                      const PRESLocatorQosPolicy *current = nullptr,
                      const PRESLocatorQosPolicy *announced = nullptr) {
        const MIGRtpsGuid guid{remote_.hostId, remote_.appId, remote_.instanceId, objectId};
        return PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
            participant_, result, current, announced, nullptr, &guid, nullptr, nullptr, worker_);
    }
    int remoteMulticast(PRESLocatorDerivableQosPolicy *result, uint32_t objectId,
                        const PRESLocatorQosPolicy *announced = nullptr) {
        const MIGRtpsGuid guid{remote_.hostId, remote_.appId, remote_.instanceId, objectId};
        return PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
            participant_, result, announced, nullptr, &guid, worker_);
    }
    static PRESParticipantParameter remoteLists(uint32_t vendorMask = 0) {
        PRESParticipantParameter p{};
        setList(p.metatrafficUnicastLocator, {endpointLocatorUdp(21, 7400)});
        setList(p.metatrafficMulticastLocator, {endpointLocatorUdp(22, 7400)});
        setList(p.defaultUnicastLocator, {endpointLocatorUdp(24), endpointLocatorUdp(25)});
        setList(p.defaultMulticastLocator, {endpointLocatorUdp(26), endpointLocatorUdp(27)});
        p.vendorBuiltinEndpointMask = vendorMask;
        return p;
    }

    MIGRtpsGuid remote_{0x11, 0x22, 0x33, 0x1C1};
};

TEST_F(EndpointLocators, LocalEndpoints) {
    startWithLists();
    const struct {
        const char *name;
        uint32_t objectId;
        int32_t mode;
        std::vector<std::string> expected;
    } cases[] = {
        {"user writer, unicast", kUserWriter, 0, {"1:4:7410", "1:5:7410"}},
        {"user writer, multicast", kUserWriter, 1, {"1:6:7410"}},
        {"built-in reader, unicast", kBuiltinReader, 0, {"1:1:7400"}},
        {"built-in reader, multicast", kBuiltinReader, 1, {"1:2:7400"}},
        {"kind 0x8C, unicast", kDefaultBuiltin, 0, {"1:4:7410", "1:5:7410"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MOXNetioLocator out[16];
        int32_t count = -5;
        ASSERT_EQ(PRESParticipant_fillLocalEndpointLocator(participant_, &count, out, nullptr,
                                                           nullptr, c.objectId, c.mode, nullptr,
                                                           worker_),
                  1);
        EXPECT_EQ(describe(out, count), c.expected);
        // Each filled locator carries the default encapsulation.
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(out[i].encapsulationCount, 1u);
        }
    }
    // An own list: unicast all of it (in place too), multicast its first;
    // -1 takes no multicast locator.
    PRESLocatorQosPolicy own{};
    setList(own, {endpointLocatorUdp(8), endpointLocatorUdp(9)});
    int32_t count = 0;
    MOXNetioLocator out[16];
    ASSERT_EQ(PRESParticipant_fillLocalEndpointLocator(participant_, &count, own.locators, &own,
                                                       nullptr, kUserWriter, 0, nullptr, worker_),
              1);
    EXPECT_EQ(describe(own.locators, count), (std::vector<std::string>{"1:8:7410", "1:9:7410"}));
    ASSERT_EQ(PRESParticipant_fillLocalEndpointLocator(participant_, &count, out, &own, nullptr,
                                                       kUserWriter, 1, nullptr, worker_),
              1);
    EXPECT_EQ(describe(out, count), std::vector<std::string>{"1:8:7410"});
    own.count = -1;
    ASSERT_EQ(PRESParticipant_fillLocalEndpointLocator(participant_, &count, out, &own, nullptr,
                                                       kUserWriter, 1, nullptr, worker_),
              1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(PRESParticipant_fillLocalEndpointLocator(participant_, &count, out, &own, nullptr,
                                                       kUserWriter, 0, nullptr, worker_),
              0);
    EXPECT_EQ(PRESParticipant_fillLocalEndpointLocator(participant_, &count, out, nullptr, nullptr,
                                                       kUserWriter, 2, nullptr, worker_),
              0);
}

TEST_F(EndpointLocators, RemoteEndpointsFromTheirParticipant) {
    start();
    addRemote(remote_, remoteLists());
    PRESLocatorDerivableQosPolicy result{};
    // No announced list and no bit 0x40: exactly the participant's list.
    ASSERT_EQ(remoteUnicast(&result, kUserWriter), 1);
    EXPECT_EQ(result.derived, 1);
    EXPECT_EQ(describe(result.policy.locators, result.policy.count),
              (std::vector<std::string>{"1:24:7410", "1:25:7410"}));
    ASSERT_EQ(remoteUnicast(&result, kBuiltinReader), 1);
    EXPECT_EQ(describe(result.policy.locators, result.policy.count),
              std::vector<std::string>{"1:21:7400"});
    ASSERT_EQ(remoteUnicast(&result, kDefaultBuiltin), 1);
    EXPECT_EQ(result.policy.count, 2);
    ASSERT_EQ(remoteMulticast(&result, kBuiltinReader), 1);
    EXPECT_EQ(describe(result.policy.locators, result.policy.count),
              std::vector<std::string>{"1:22:7400"});
    ASSERT_EQ(remoteMulticast(&result, kUserReader), 1);
    EXPECT_EQ(result.policy.count, 2);
    EXPECT_EQ(result.derived, 1);

    // Announced lists are the endpoint's own; multicast -1 takes nothing.
    PRESLocatorQosPolicy announced{};
    setList(announced, {endpointLocatorUdp(30)});
    ASSERT_EQ(remoteUnicast(&result, kUserWriter, nullptr, &announced), 1);
    EXPECT_EQ(result.derived, 0);
    EXPECT_EQ(describe(result.policy.locators, result.policy.count),
              std::vector<std::string>{"1:30:7410"});
    announced.count = -1;
    ASSERT_EQ(remoteMulticast(&result, kUserReader, &announced), 1);
    EXPECT_EQ(result.derived, 0);
    EXPECT_EQ(result.policy.count, 0);

    // An endpoint of the local participant takes its lists; an unknown
    // participant fails.
    PRESParticipantProperty local = property_;
    setList(local.parameter.defaultUnicastLocator, {endpointLocatorUdp(40)});
    const MIGRtpsGuid own{guid_.hostId, guid_.appId, guid_.instanceId, kUserWriter};
    ASSERT_EQ(PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
                  participant_, &result, nullptr, nullptr, nullptr, &own, nullptr, &local, worker_),
              1);
    EXPECT_EQ(describe(result.policy.locators, result.policy.count),
              std::vector<std::string>{"1:40:7410"});
    EXPECT_EQ(result.derived, 1);
    remote_.instanceId = 0x99;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(remoteUnicast(&result, kUserWriter), 0);
    EXPECT_EQ(log.count("!get property"), 1) << log.all("|");
}

TEST_F(EndpointLocators, DerivedListsReplaceInPlace) {
    start();
    PRESParticipantParameter p = remoteLists(0x40);
    MOXNetioLocator equivalent = endpointLocatorUdp(24);
    equivalent.lossProbability = 0.5f;
    setList(p.defaultUnicastLocator, {equivalent, endpointLocatorUdp(50)});
    addRemote(remote_, p);
    PRESLocatorQosPolicy current{};
    setList(current, {endpointLocatorUdp(60), endpointLocatorUdp(24), endpointLocatorUdp(61)});
    PRESLocatorDerivableQosPolicy result{};
    ASSERT_EQ(remoteUnicast(&result, kUserWriter, &current), 1);
    EXPECT_EQ(result.derived, 1);
    EXPECT_EQ(describe(result.policy.locators, result.policy.count),
              (std::vector<std::string>{"1:60:7410", "1:24:7410", "1:61:7410", "1:50:7410"}));
    EXPECT_EQ(result.policy.locators[1].lossProbability, 0.5f);

    // A full current list: the new participant locator is dropped.
    for (uint32_t objectId : {kUserWriter, kUserReader}) {
        const char *kind = objectId == kUserWriter ? "DataWriter" : "DataReader";
        SCOPED_TRACE(kind);
        current.count = 16;
        for (int i = 0; i < 16; ++i) {
            current.locators[i] = endpointLocatorUdp(static_cast<unsigned char>(100 + i));
        }
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(remoteUnicast(&result, objectId, &current), 1);
        EXPECT_EQ(result.policy.count, 16);
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      "Could not add new Participant locator to %s endpoint 0x%08X", kind,
                      objectId);
        EXPECT_EQ(log.count(expected), 2) << log.all("|");
    }
    // A current list that takes nothing gets the participant's.
    current.count = -1;
    ASSERT_EQ(remoteUnicast(&result, kUserWriter, &current), 1);
    EXPECT_EQ(result.policy.count, 2);
}

TEST_F(EndpointLocators, CountsOutsideTheCapacities) {
    start();
    PRESParticipantParameter p = remoteLists();
    addRemote(remote_, p);
    PRESLocatorDerivableQosPolicy result{};
    for (int32_t bad : {17, -2}) {
        SCOPED_TRACE(bad);
        PRESLocatorQosPolicy list{};
        list.count = bad;
        EXPECT_EQ(remoteUnicast(&result, kUserWriter, nullptr, &list), 0);
        EXPECT_EQ(remoteUnicast(&result, kUserWriter, &list), 0);
        EXPECT_EQ(remoteMulticast(&result, kUserReader, &list), 0);
        int32_t count = 0;
        MOXNetioLocator out[16];
        EXPECT_EQ(PRESParticipant_fillLocalEndpointLocator(
                      participant_, &count, out, &list, nullptr, kUserWriter, 1, nullptr, worker_),
                  0);
        PRESLocatorQosPolicy good{};
        setList(good, {endpointLocatorUdp(1)});
        EXPECT_EQ(PRESParticipant_combineDestinations(participant_, nullptr, &good, &good, &list,
                                                      worker_),
                  0);
        EXPECT_EQ(PRESParticipant_combineDestinations(participant_, nullptr, &good, &list, &good,
                                                      worker_),
                  0);
    }
    // A participant list beyond its capacity is refused too.
    const MIGRtpsGuid other{0x11, 0x22, 0x44, 0x1C1};
    p.defaultMulticastLocator.count = 5;
    addRemote(other, p);
    const MIGRtpsGuid reader{other.hostId, other.appId, other.instanceId, kUserReader};
    EXPECT_EQ(PRESParticipant_fillRemoteEndpointMulticastLocatorQos(participant_, &result, nullptr,
                                                                    nullptr, &reader, worker_),
              0);
}

TEST_F(EndpointLocators, CombiningDestinations) {
    // A WAN plugin whose addresses are equivalent when their last bytes are.
    netiotest::FakePlugin &wan = makePlugin(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, "udpv4_wan", 128);
    wan.plugin.are_addresses_equivalent = [](PAVO_Transport_Plugin *,
                                             const PAVO_Transport_Address_t *x,
                                             const PAVO_Transport_Address_t *y) -> int {
        return x->network_ordered_value[15] == y->network_ordered_value[15] ? 1 : 0;
    };
    install(wan);
    start();
    PRESLocatorQosPolicy current{};
    setList(current, {endpointLocatorUdp(1), endpointLocatorUdp(2)});
    PRESLocatorQosPolicy result{};
    int changed = 0;
    ASSERT_EQ(PRESParticipant_combineDestinations(participant_, &changed, &result, &current,
                                                  &current, worker_),
              1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(describe(result.locators, result.count), describe(current.locators, current.count));
    PRESLocatorQosPolicy announced{};
    setList(announced, {endpointLocatorUdp(1), endpointLocatorUdp(2), endpointLocatorUdp(3)});
    ASSERT_EQ(PRESParticipant_combineDestinations(participant_, &changed, &result, &current,
                                                  &announced, worker_),
              1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(result.count, 3);

    // Two equivalent UDPv4 WAN locators are combined by the configurator.
    MOXNetioLocator a = netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4_WAN, address({}), 7400);
    a.address.network_ordered_value[0] = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR;
    a.address.network_ordered_value[15] = 5;
    MOXNetioLocator b = netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4_WAN,
                                           address({0x1C, 0xE8, 198, 51, 100, 5}), 7400);
    b.address.network_ordered_value[0] = PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC;
    setList(current, {a});
    setList(announced, {b});
    changed = 0;
    ASSERT_EQ(PRESParticipant_combineDestinations(participant_, &changed, &result, &current,
                                                  &announced, worker_),
              1);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result.locators[0].address.network_ordered_value[0],
              PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR |
                  PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC);
    MOXNetioLocator_finalize(&result.locators[0]);
}

} // namespace
