// What the service gives back of a remote writer or reader: the announced
// data as stored, owned copies the caller returns, the compatibility a
// local endpoint requires, and the locators as stored or derived anew.
#include <gtest/gtest.h>

#include "pres/pres_psRemoteQuery.h"
#include "psServiceRemoteEndpointFixture.h"
#include "support/logCapture.h"

namespace pstest {
namespace {

constexpr uint32_t kRemotePropertyLocalReader = 0x00000607;
constexpr uint32_t kRemotePropertyLocalWriter = 0x00000502;

// Caller-side buffers of a remote writer's or reader's data.
struct Buffers {
    char topic[256] = {};
    char type[256] = {};
    unsigned char userData[32] = {};
    char partition[64] = {};
    char name[256] = {};
    template <typename Parameter> void attach(Parameter &p) {
        p.topic = topic;
        p.typeName = type;
        p.userDataQosPolicy = {sizeof(userData), 0, userData};
        p.partitionQosPolicy = {sizeof(partition), 0, partition};
    }
};

class RemoteProperty : public RemoteEndpoints {
  protected:
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    void match(const MIGRtpsGuid &remote, uint32_t localObjectId, int32_t compatible) {
        insertMatch(service_, remote, localObjectId, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE,
                    compatible, worker_);
    }
    MIGRtpsGuid local(uint32_t objectId) const {
        MIGRtpsGuid g = participant_->guid;
        g.objectId = objectId;
        return g;
    }
};

TEST_F(RemoteProperty, WriterDataComeBackAsAnnouncedWithTheirOwnSessionNumbers) {
    const MIGRtpsGuid guid = remoteGuid(0x00000102);
    auto d = writerData("Circle");
    d->parameter.strength = 7;
    d->parameter.deadlineQosPolicy = {3, 0};
    unsigned char bytes[3] = {'a', 'b', 'c'};
    d->parameter.userDataQosPolicy = {3, 3, bytes};
    char partition[] = "east";
    d->parameter.partitionQosPolicy = {sizeof(partition), sizeof(partition), partition};
    d->parameter.securityProtectionInfo.bitmask = 0x80000004u;
    const REDASequenceNumber sns[3] = {{0, 5}, {0, 6}, {0, 7}};
    d->sessionSns = sns;
    d->sessionCount = 3;
    ASSERT_EQ(assertEndpoint(guid, d.get()), 1);

    PRESPsRemoteWriterData out{};
    Buffers b;
    b.attach(out.parameter);
    int reason = 0;
    ASSERT_EQ(
        PRESPsService_getRemoteWriterProperty(service_, &reason, &out, nullptr, &guid, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_STREQ(out.parameter.topic, "Circle");
    EXPECT_STREQ(out.parameter.typeName, "ShapeType");
    EXPECT_EQ(out.parameter.strength, 7);
    EXPECT_EQ(out.parameter.deadlineQosPolicy.sec, 3);
    ASSERT_EQ(out.parameter.userDataQosPolicy.length, 3u);
    EXPECT_EQ(std::memcmp(b.userData, "abc", 3), 0);
    EXPECT_STREQ(b.partition, "east");
    EXPECT_EQ(out.parameter.reliabilityQosPolicy.kind, 2);
    EXPECT_EQ(out.parameter.unicastLocator.isDerived, 1);
    EXPECT_EQ(out.parameter.unicastLocator.policy.count, 0); // derived: reported as none
    ASSERT_EQ(out.sessionCount, 3);
    ASSERT_NE(out.sessionSns, nullptr);
    bool ownCopy = false;
    withWriter(guid, [&](const PRESPsServiceRemoteWriterRO &, PRESPsServiceRemoteWriterRW &rw) {
        ownCopy = out.sessionSns != rw.sessionSns;
    });
    EXPECT_TRUE(ownCopy);
    EXPECT_EQ(out.sessionSns[2].low, 7u);
    PRESPsService_returnRemoteWriterProperty(service_, &out, worker_);
    EXPECT_EQ(out.sessionSns, nullptr);
}

TEST_F(RemoteProperty, ALocalEndpointNeedsACompatibleMatch) {
    const MIGRtpsGuid writer = remoteGuid(0x00000102);
    auto w = writerData();
    w->sessionCount = 2;
    ASSERT_EQ(assertEndpoint(writer, w.get()), 1);
    const MIGRtpsGuid reader = remoteGuid(0x00000107);
    auto r = readerData();
    ASSERT_EQ(assertEndpoint(reader, r.get()), 1);
    const MIGRtpsGuid localReader = local(kRemotePropertyLocalReader);
    MIGRtpsGuid session1 = writer;
    session1.objectId += 0x100;

    PRESPsRemoteWriterData wout{};
    Buffers wb;
    wb.attach(wout.parameter);
    int reason = 0;
    EXPECT_EQ(PRESPsService_getRemoteWriterProperty(service_, &reason, &wout, &localReader, &writer,
                                                    worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    // Session 0 incompatible, session 1 compatible.
    match(writer, kRemotePropertyLocalReader, 0);
    match(session1, kRemotePropertyLocalReader, 1);
    EXPECT_EQ(PRESPsService_getRemoteWriterProperty(service_, &reason, &wout, &localReader, &writer,
                                                    worker_),
              1);
    PRESPsService_returnRemoteWriterProperty(service_, &wout, worker_);

    PRESLocalEndpoint localWriter{};
    localWriter.head.entity.guid = local(kRemotePropertyLocalWriter);
    PRESPsRemoteReaderData rout{};
    Buffers rb;
    rb.attach(rout.parameter);
    match(reader, kRemotePropertyLocalWriter, 0);
    EXPECT_EQ(PRESPsService_getRemoteReaderProperty(service_, &reason, &rout, &localWriter, &reader,
                                                    worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    match(reader, kRemotePropertyLocalWriter, 1);
    EXPECT_EQ(PRESPsService_getRemoteReaderProperty(service_, &reason, &rout, &localWriter, &reader,
                                                    worker_),
              1);
    EXPECT_STREQ(rout.parameter.topic, "Square");
    PRESPsService_returnRemoteReaderProperty(service_, &rout, worker_);

    const MIGRtpsGuid unknown = remoteGuid(0x00000302);
    EXPECT_EQ(
        PRESPsService_getRemoteWriterProperty(service_, &reason, &wout, nullptr, &unknown, worker_),
        0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    PRESLocatorDerivableQosPolicy u{};
    EXPECT_EQ(PRESPsService_getRemoteWriterLocators(service_, &reason, &u, &unknown, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
}

TEST_F(RemoteProperty, UnicastLocatorsDerivedAnewButNotForAnIgnoredEndpoint) {
    const MIGRtpsGuid reader = remoteGuid(0x00000107);
    auto r = readerData();
    r->parameter.unicastLocator.isDerived = 0;
    r->parameter.unicastLocator.policy.count = 1;
    MOXNetioLocator_initialize(&r->parameter.unicastLocator.policy.locators[0]);
    r->parameter.unicastLocator.policy.locators[0].kind = 1;
    r->parameter.unicastLocator.policy.locators[0].port = 7411;
    ASSERT_EQ(assertEndpoint(reader, r.get()), 1);
    PRESLocatorDerivableQosPolicy stored{};
    PRESLocatorDerivableQosPolicy multicast{};
    ASSERT_EQ(PRESPsService_getRemoteReaderLocators(service_, nullptr, &multicast, &stored, &reader,
                                                    worker_),
              1);
    EXPECT_EQ(stored.derived, 0);
    EXPECT_EQ(stored.policy.count, 1);
    // Derived anew as for a new assertion: nothing announced this time.
    PRESLocatorDerivableQosPolicy fresh{};
    EXPECT_EQ(PRESPsService_getRemoteEndpointUnicastLocators(service_, &fresh, &reader, worker_),
              1);
    EXPECT_EQ(fresh.derived, 1);

    pavo::test::LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(PRESPsService_ignoreRemoteEndpoint(service_, &reader, worker_), 1);
    EXPECT_EQ(PRESPsService_getRemoteEndpointUnicastLocators(service_, &fresh, &reader, worker_),
              0);
    EXPECT_EQ(log.count("is ignored"), 1);
}

} // namespace
} // namespace pstest
