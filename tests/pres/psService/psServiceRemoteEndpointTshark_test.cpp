// The publications and subscriptions two other RTPS implementations
// announced in the captures of tests/data/rtps, as tshark decodes them,
// asserted as remote endpoints: every stored field must be what tshark
// showed; removal by participant prefix empties the tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pres/entityKind.hpp"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_topic.h"
#include "psServiceRemoteEndpointFixture.h"

namespace pstest {
namespace {

const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

// One announced endpoint as tshark shows it.
struct Announced {
    MIGRtpsGuid guid{};
    std::string topic;
    std::string type;
    int32_t reliability = -1;
    int32_t durability = -1;
    int32_t ownership = -1;
    std::vector<uint32_t> ports;
    std::vector<uint32_t> addresses; // IPv4, host order
};

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) {
        out.push_back(item);
    }
    if (!text.empty() && text.back() == separator) {
        out.emplace_back();
    }
    return out;
}
uint32_t hex(const std::string &text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}
// The last of an aggregated field's values (the endpoint's GUID follows the
// participant's in some announcements).
std::string last(const std::string &field) {
    const auto values = split(field, ',');
    return values.empty() ? std::string() : values.back();
}

std::vector<Announced> decode(const std::string &pcap) {
    const std::string command =
        "tshark -r " + pcap +
        " -Y '(rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2) && "
        "rtps.param.topicName' -T fields -E separator='|' -E occurrence=a -E aggregator=',' "
        "-e rtps.param.guid.hostId -e rtps.param.guid.appId -e rtps.param.guid.instanceId "
        "-e rtps.param.guid.entityId -e rtps.param.topicName -e rtps.param.typeName "
        "-e rtps.reliability_kind -e rtps.durability -e rtps.ownership -e rtps.locator.port "
        "-e rtps.locator.ipv4 2>/dev/null";
    std::vector<Announced> out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const auto f = split(text, '|');
        if (f.size() < 11) {
            continue;
        }
        Announced a;
        a.guid = {hex(last(f[0])), hex(last(f[1])), hex(last(f[2])), hex(last(f[3]))};
        a.topic = f[4];
        a.type = f[5];
        a.reliability = f[6].empty() ? -1 : static_cast<int32_t>(hex(f[6]));
        a.durability = f[7].empty() ? -1 : static_cast<int32_t>(hex(f[7]));
        a.ownership = f[8].empty() ? -1 : static_cast<int32_t>(hex(f[8]));
        for (const auto &p : split(f[9], ',')) {
            if (!p.empty()) {
                a.ports.push_back(static_cast<uint32_t>(std::strtoul(p.c_str(), nullptr, 10)));
            }
        }
        for (const auto &ip : split(f[10], ',')) {
            unsigned b[4] = {};
            if (std::sscanf(ip.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) == 4) {
                a.addresses.push_back(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
            }
        }
        bool seen = false;
        for (const Announced &o : out) {
            seen = seen || (std::memcmp(&o.guid, &a.guid, sizeof(a.guid)) == 0);
        }
        if (!seen) {
            out.push_back(a);
        }
    }
    pclose(pipe);
    return out;
}

PRESLocatorQosPolicy locatorsOf(const Announced &a) {
    PRESLocatorQosPolicy policy{};
    const size_t n = std::min(a.ports.size(), a.addresses.size());
    for (size_t i = 0; i < n && i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
        MOXNetioLocator &l = policy.locators[i];
        l.kind = 1; // UDPv4
        l.address.network_ordered_value[12] = static_cast<uint8_t>(a.addresses[i] >> 24);
        l.address.network_ordered_value[13] = static_cast<uint8_t>(a.addresses[i] >> 16);
        l.address.network_ordered_value[14] = static_cast<uint8_t>(a.addresses[i] >> 8);
        l.address.network_ordered_value[15] = static_cast<uint8_t>(a.addresses[i]);
        l.port = a.ports[i];
        ++policy.count;
    }
    return policy;
}

// The QoS values an announcement without the parameter stands for.
struct Effective {
    int32_t reliability;
    int32_t durability;
    int32_t ownership;
};
Effective effectiveOf(const Announced &a) {
    const bool writer = pavo::pres::isWriter(a.guid.objectId);
    return {a.reliability < 0 ? (writer ? 2 : 1) : a.reliability,
            a.durability < 0 ? 0 : a.durability, a.ownership < 0 ? 0 : a.ownership};
}

bool hasLocator(const PRESLocatorQosPolicy &held, const MOXNetioLocator &wanted) {
    for (int32_t j = 0; j < held.count; ++j) {
        const MOXNetioLocator &l = held.locators[j];
        if (l.port == wanted.port &&
            std::memcmp(&l.address, &wanted.address, sizeof(l.address)) == 0) {
            return true;
        }
    }
    return false;
}

class Peers : public RemoteEndpoints {
  protected:
    // Asserts the endpoint as discovery would hand it over.
    void assertAnnounced(const Announced &a) {
        const uint32_t prefix[3] = {a.guid.hostId, a.guid.appId, a.guid.instanceId};
        ASSERT_TRUE(insertRemoteParticipant(prefix));
        names_.emplace_back(a.topic.begin(), a.topic.end());
        names_.back().resize(256);
        names_.emplace_back(a.type.begin(), a.type.end());
        names_.back().resize(256);
        char *topic = names_[names_.size() - 2].data();
        char *type = names_.back().data();
        const bool writer = pavo::pres::isWriter(a.guid.objectId);
        ASSERT_TRUE(writer || pavo::pres::isReader(a.guid.objectId));
        const PRESLocatorQosPolicy announced = locatorsOf(a);
        const Effective e = effectiveOf(a);
        const auto fill = [&](auto &p) {
            p.topic = topic;
            p.typeName = type;
            p.reliabilityQosPolicy.kind = e.reliability;
            p.durabilityQosPolicy.kind = e.durability;
            p.ownershipQosPolicy.kind = e.ownership;
            p.unicastLocator = {announced.count == 0 ? 1 : 0, announced};
        };
        if (writer) {
            auto d = writerData();
            fill(d->parameter);
            ASSERT_EQ(assertEndpoint(a.guid, d.get()), 1);
        } else {
            auto d = readerData();
            fill(d->parameter);
            ASSERT_EQ(assertEndpoint(a.guid, d.get()), 1);
        }
    }
    void removeAll(const std::vector<Announced> &endpoints) {
        for (const Announced &a : endpoints) {
            const MIGRtpsGuid participantGuid{a.guid.hostId, a.guid.appId, a.guid.instanceId, 0};
            ASSERT_EQ(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent,
                                                                  &participantGuid, 1, 0, worker_),
                      1);
        }
        EXPECT_EQ(records(true), 0);
        EXPECT_EQ(records(false), 0);
    }

    std::vector<std::vector<char>> names_;
};

bool tsharkMissing() {
    return std::system("command -v tshark >/dev/null 2>&1") != 0;
}

TEST_F(Peers, AnnouncedEndpointsAreStoredAsTsharkShowsThem) {
    if (tsharkMissing()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    for (const char *capture : {"cyclone_probe.pcap", "fastdds_probe.pcap"}) {
        SCOPED_TRACE(capture);
        const std::vector<Announced> endpoints = decode(kDir + capture);
        ASSERT_EQ(endpoints.size(), 2u); // a writer and a reader in each capture
        for (const Announced &a : endpoints) {
            SCOPED_TRACE(a.topic);
            assertAnnounced(a);
            const char *topic = names_[names_.size() - 2].data();
            const char *type = names_.back().data();
            const Effective e = effectiveOf(a);
            const PRESLocatorQosPolicy announced = locatorsOf(a);
            REDAWeakReference topicType{};
            ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant_, &topicType,
                                                              const_cast<char *>(topic),
                                                              const_cast<char *>(type), worker_));
            const auto check = [&](const auto &ro, const auto &rw) {
                EXPECT_EQ(ro.remoteTopicType.manager, topicType.manager);
                EXPECT_EQ(ro.remoteTopicType.index, topicType.index);
                EXPECT_EQ(ro.reliability.kind, e.reliability);
                EXPECT_EQ(ro.durability.kind, e.durability);
                EXPECT_EQ(ro.ownership.kind, e.ownership);
                EXPECT_EQ(rw.asserted, 1);
                for (int32_t i = 0; i < announced.count; ++i) {
                    EXPECT_TRUE(hasLocator(rw.unicastLocators.policy, announced.locators[i]))
                        << announced.locators[i].port;
                }
            };
            if (pavo::pres::isWriter(a.guid.objectId)) {
                ASSERT_TRUE(withWriter(a.guid, check));
            } else {
                ASSERT_TRUE(withReader(a.guid, check));
            }
        }
        removeAll(endpoints);
    }
}

// The same endpoints read back the way the matched publication and
// subscription data queries read them: the data getters, the locator
// getters and the walks.
TEST_F(Peers, AnnouncedEndpointsReadBackThroughTheQueries) {
    if (tsharkMissing()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    for (const char *capture : {"cyclone_probe.pcap", "fastdds_probe.pcap"}) {
        SCOPED_TRACE(capture);
        const std::vector<Announced> endpoints = decode(kDir + capture);
        ASSERT_EQ(endpoints.size(), 2u);
        for (const Announced &a : endpoints) {
            assertAnnounced(a);
        }
        for (const Announced &a : endpoints) {
            SCOPED_TRACE(a.topic);
            const Effective e = effectiveOf(a);
            const PRESLocatorQosPolicy announced = locatorsOf(a);
            char topic[256] = {};
            char type[256] = {};
            int reason = 0;
            PRESLocatorDerivableQosPolicy unicast{};
            const auto checkData = [&](const auto &p) {
                EXPECT_EQ(a.topic, topic);
                EXPECT_EQ(a.type, type);
                EXPECT_EQ(p.reliabilityQosPolicy.kind, e.reliability);
                EXPECT_EQ(p.durabilityQosPolicy.kind, e.durability);
                EXPECT_EQ(p.ownershipQosPolicy.kind, e.ownership);
                EXPECT_EQ(p.unicastLocator.policy.count, announced.count);
                for (int32_t i = 0; i < announced.count; ++i) {
                    EXPECT_TRUE(hasLocator(p.unicastLocator.policy, announced.locators[i]));
                }
            };
            if (pavo::pres::isWriter(a.guid.objectId)) {
                PRESPsRemoteWriterData data{};
                data.parameter.topic = topic;
                data.parameter.typeName = type;
                ASSERT_EQ(PRESPsService_getRemoteWriterProperty(service_, &reason, &data, nullptr,
                                                                &a.guid, worker_),
                          1);
                checkData(data.parameter);
                PRESPsService_returnRemoteWriterProperty(service_, &data, worker_);
                ASSERT_EQ(PRESPsService_getRemoteWriterLocators(service_, &reason, &unicast,
                                                                &a.guid, worker_),
                          1);
            } else {
                PRESPsRemoteReaderData data{};
                data.parameter.topic = topic;
                data.parameter.typeName = type;
                ASSERT_EQ(PRESPsService_getRemoteReaderProperty(service_, &reason, &data, nullptr,
                                                                &a.guid, worker_),
                          1);
                checkData(data.parameter);
                PRESPsService_returnRemoteReaderProperty(service_, &data, worker_);
                PRESLocatorDerivableQosPolicy multicast{};
                ASSERT_EQ(PRESPsService_getRemoteReaderLocators(service_, &reason, &multicast,
                                                                &unicast, &a.guid, worker_),
                          1);
            }
            for (int32_t i = 0; i < announced.count; ++i) {
                EXPECT_TRUE(hasLocator(unicast.policy, announced.locators[i]));
            }
        }
        // The walks give each endpoint's GUID back as its handle.
        for (const bool writers : {true, false}) {
            REDACursor *cursor = nullptr;
            int32_t count = 0;
            ASSERT_EQ(writers
                          ? PRESPsService_beginGetRemoteWriters(service_, &cursor, &count, worker_)
                          : PRESPsService_beginGetRemoteReaders(service_, &cursor, &count, worker_),
                      1);
            std::vector<MIGRtpsGuid> walked;
            PRESInstanceHandle handle{};
            int reason = 0;
            while ((writers ? PRESPsService_getNextRemoteWriter(service_, &reason, 0, cursor,
                                                                &handle, worker_)
                            : PRESPsService_getNextRemoteReader(service_, &reason, 0, cursor,
                                                                &handle, worker_)) == 1) {
                MIGRtpsGuid g{};
                for (int w = 0; w < 4; ++w) {
                    uint32_t word = 0;
                    for (int b = 0; b < 4; ++b) {
                        word = word << 8 | handle.keyHash[4 * w + b];
                    }
                    (&g.hostId)[w] = word;
                }
                walked.push_back(g);
            }
            EXPECT_EQ(writers ? PRESPsService_endGetRemoteWriters(service_, cursor)
                              : PRESPsService_endGetRemoteReaders(service_, cursor),
                      1);
            for (const Announced &a : endpoints) {
                if (pavo::pres::isWriter(a.guid.objectId) != writers) {
                    continue;
                }
                bool found = false;
                for (const MIGRtpsGuid &g : walked) {
                    found = found || std::memcmp(&g, &a.guid, sizeof(g)) == 0;
                }
                EXPECT_TRUE(found) << a.topic;
            }
        }
        removeAll(endpoints);
    }
}

} // namespace
} // namespace pstest
