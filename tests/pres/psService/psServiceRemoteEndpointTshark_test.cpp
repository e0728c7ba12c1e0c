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
#include "sedpCapture.h"

namespace pstest {
namespace {

// Feeds decoded announcements into the service, keeps the name buffers they point to alive, and
// removes endpoints again by their participant's prefix.
class Peers : public RemoteEndpoints {
  protected:
    // Asserts the endpoint as discovery would hand it over.
    void assertAnnounced(const Announced &a) {
        // The first three GUID words name the participant. Its record is put in place before the
        // endpoint is asserted, as with real discovery, where the participant becomes known first.
        const uint32_t prefix[3] = {a.guid.hostId, a.guid.appId, a.guid.instanceId};
        ASSERT_TRUE(insertRemoteParticipant(prefix));
        // The parameters take writable char pointers, so each name is copied into a 256-byte
        // buffer. resize fills the rest with zeros, which also ends the string: a six-letter name
        // is followed by 250 zero bytes.
        names_.emplace_back(a.topic.begin(), a.topic.end());
        names_.back().resize(256);
        names_.emplace_back(a.type.begin(), a.type.end());
        names_.back().resize(256);
        // Taken only after both buffers are in the vector: the topic is next to last and the type
        // last. The storage test relies on the same positions to find the names of the endpoint it
        // has just asserted.
        char *topic = names_[names_.size() - 2].data();
        char *type = names_.back().data();
        const bool writer = pavo::pres::isWriter(a.guid.objectId);
        // Rejects an object id that is neither kind, since the else branch below would otherwise
        // treat it as a reader.
        ASSERT_TRUE(writer || pavo::pres::isReader(a.guid.objectId));
        const auto fill = [&](auto &p) { fillAnnounced(a, topic, type, p); };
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
    // Works per endpoint but removes per participant. Where a writer and a reader share a prefix,
    // the first call takes both and the second, which finds nothing left, must still return 1.
    void removeAll(const std::vector<Announced> &endpoints) {
        for (const Announced &a : endpoints) {
            const MIGRtpsGuid participantGuid{a.guid.hostId, a.guid.appId, a.guid.instanceId, 0};
            ASSERT_EQ(PRESPsService_removeMatchingRemoteEndpoints(&service_->parent,
                                                                  &participantGuid, 1, 0, worker_),
                      1);
        }
        // Both captures run against the same service, so the tables have to be empty before the
        // next one is asserted.
        EXPECT_EQ(records(true), 0);
        EXPECT_EQ(records(false), 0);
    }

    // Gains two entries per endpoint and is not cleared between captures. Growing the outer vector
    // moves the inner ones without moving their characters, so pointers handed out earlier stay
    // valid.
    std::vector<std::vector<char>> names_;
};

TEST_F(Peers, AnnouncedEndpointsAreStoredAsTsharkShowsThem) {
    // The expected values come from running tshark, so without it there is nothing to compare with
    // and the test is skipped rather than failed.
    if (tsharkMissing()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    for (const char *capture : {"cyclone_probe.pcap", "fastdds_probe.pcap"}) {
        SCOPED_TRACE(capture);
        const std::vector<Announced> endpoints = decodeAnnounced(kDir + capture);
        ASSERT_EQ(endpoints.size(), 2u); // a writer and a reader in each capture
        for (const Announced &a : endpoints) {
            SCOPED_TRACE(a.topic);
            // Asserted and checked one at a time, because the two lines below take the last two
            // name buffers as this endpoint's names.
            assertAnnounced(a);
            const char *topic = names_[names_.size() - 2].data();
            const char *type = names_.back().data();
            // The expected values are worked out from the decoded announcement alone, so the
            // service's stored values are not compared with themselves.
            const Effective e = effectiveOf(a);
            const PRESLocatorQosPolicy announced = locatorsOf(a);
            // Looked up by topic and type name. Equal manager and index below show that the
            // endpoint refers to this very topic type record, not merely to one with similar
            // content.
            REDAWeakReference topicType{};
            ASSERT_TRUE(PRESParticipant_lookupRemoteTopicType(participant_, &topicType,
                                                              const_cast<char *>(topic),
                                                              const_cast<char *>(type), worker_));
            // Generic because withWriter and withReader hand over different record types with the
            // same field names.
            const auto check = [&](const auto &ro, const auto &rw) {
                EXPECT_EQ(ro.remoteTopicType.manager, topicType.manager);
                EXPECT_EQ(ro.remoteTopicType.index, topicType.index);
                EXPECT_EQ(ro.reliability.kind, e.reliability);
                EXPECT_EQ(ro.durability.kind, e.durability);
                EXPECT_EQ(ro.ownership.kind, e.ownership);
                EXPECT_EQ(rw.asserted, 1);
                // Looks for each announced locator in the stored list without comparing order or
                // count, so extra stored locators would pass here. The query test below also
                // compares the count.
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
        const std::vector<Announced> endpoints = decodeAnnounced(kDir + capture);
        ASSERT_EQ(endpoints.size(), 2u);
        // All endpoints go in before the first is read back, so the getters have to choose the
        // right record by GUID while the other one is present.
        for (const Announced &a : endpoints) {
            assertAnnounced(a);
        }
        for (const Announced &a : endpoints) {
            SCOPED_TRACE(a.topic);
            const Effective e = effectiveOf(a);
            const PRESLocatorQosPolicy announced = locatorsOf(a);
            // The getter writes the names into buffers the caller supplies. They start zeroed for
            // each endpoint, so a name left from the previous one cannot satisfy the comparison.
            char topic[256] = {};
            char type[256] = {};
            int reason = 0;
            PRESLocatorDerivableQosPolicy unicast{};
            // Captures the buffers by reference and is called after the getter, so it sees the
            // names just written rather than the empty ones from this point.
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
                // The name pointers must be set before the call, since they tell the getter where
                // to write.
                data.parameter.topic = topic;
                data.parameter.typeName = type;
                ASSERT_EQ(PRESPsService_getRemoteWriterProperty(service_, &reason, &data, nullptr,
                                                                &a.guid, worker_),
                          1);
                // Runs before the property is returned to the service; nothing in data is read
                // after that.
                checkData(data.parameter);
                PRESPsService_returnRemoteWriterProperty(service_, &data, worker_);
                // Fetches the same locators by the separate route. The result goes into unicast,
                // which the loop after both branches checks for writers and readers alike.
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
                // The reader call delivers multicast locators too. They need a destination but are
                // not compared.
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
            // Set by the begin call and then passed to each step and to the end call, so one walk
            // uses one cursor throughout.
            REDACursor *cursor = nullptr;
            int32_t count = 0;
            ASSERT_EQ(writers
                          ? PRESPsService_beginGetRemoteWriters(service_, &cursor, &count, worker_)
                          : PRESPsService_beginGetRemoteReaders(service_, &cursor, &count, worker_),
                      1);
            std::vector<MIGRtpsGuid> walked;
            PRESInstanceHandle handle{};
            int reason = 0;
            // Any result other than 1 ends the loop, so a failed step looks like the end of the
            // walk. The search below still notices if that left an endpoint out.
            while ((writers ? PRESPsService_getNextRemoteWriter(service_, &reason, 0, cursor,
                                                                &handle, worker_)
                            : PRESPsService_getNextRemoteReader(service_, &reason, 0, cursor,
                                                                &handle, worker_)) == 1) {
                MIGRtpsGuid g{};
                // The key hash holds the GUID as four words with the high byte first, so each is
                // rebuilt by shifting: bytes 00 00 01 02 become 0x00000102. Word w starts at byte
                // 4 * w, which puts the object id at bytes 12 to 15.
                for (int w = 0; w < 4; ++w) {
                    uint32_t word = 0;
                    for (int b = 0; b < 4; ++b) {
                        word = word << 8 | handle.keyHash[4 * w + b];
                    }
                    (&g.hostId)[w] = word;
                }
                walked.push_back(g);
            }
            // The walk is closed before the search, which needs only the GUIDs copied into walked.
            EXPECT_EQ(writers ? PRESPsService_endGetRemoteWriters(service_, cursor)
                              : PRESPsService_endGetRemoteReaders(service_, cursor),
                      1);
            for (const Announced &a : endpoints) {
                // A writer walk is expected to give back writers only, so the endpoint of the
                // other kind is left out of the search.
                if (pavo::pres::isWriter(a.guid.objectId) != writers) {
                    continue;
                }
                bool found = false;
                for (const MIGRtpsGuid &g : walked) {
                    // Compares all four words. This proves that each announced endpoint was
                    // visited, not that the walk returned nothing else.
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
