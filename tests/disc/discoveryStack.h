// A participant as an application builds it for discovery, over a passive
// facade (no threads) and a fake UDPv4 transport: the pub/sub service, the
// plugin manager, the simple endpoint discovery plugin and the simple
// participant discovery plugin (one-sample, or two-sample), all enabled,
// with datagrams handed to the participant's message interpreter as its
// receive threads would. The
// areas are ordered as an application orders them (service < discovery <
// participant < topics < records), and the built-in groups share the
// service's area.
#ifndef tests_disc_discoveryStack_h
#define tests_disc_discoveryStack_h
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../pres/psService/psServiceFixture.h"
#include "commend/commend_passiveFacade.h"
#include "disc/disc_pluginManager.h"
#include "disc/disc_simpleEndpointDiscovery.h"
#include "disc/disc_simpleParticipantDiscovery.h"
#include "pavo/bytes.hpp"
#include "pluggable/PluginManagerI.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_psServiceProperty.h"
#include "reda/reda_database.h"

namespace disctest {

class DiscoveryStack : public pstest::PsServiceFixture {
  public:
    static constexpr int32_t kUdp = 1;

    DiscoveryStack() {
        participantArea_ = env_.area(26, "participant");
        recordArea_ = participantArea_;
        topicArea_ = env_.area(28, "topics");
        DISCSimpleParticipantDiscoveryPluginProperty_initialize(&participantProperty_);
        DISCSimpleParticipantDiscoveryPlugin2Property_initialize(&participantProperty2_);
    }

    // Builds and enables everything (a failure is recorded when a part could
    // not be made), with the participant discovery property and the initial
    // peers below.
    void build() {
        pstest::PsServiceFixture::SetUp();
        property_.parameter.protocolVersion = 0x0205;
        property_.parameter.vendorId = 0x0101;
        property_.parameter.leaseDuration = {30, 0};
        property_.maxPartitionCumulativeCharacters = 256;
        if (participantSettings_) {
            participantSettings_(property_);
        }
        netiotest::FakePlugin &udp = makePlugin(kUdp, "udpv4", 32);
        fakeResources(udp.plugin);
        installRouted(udp, "udpv4");
        if (serviceSettings_) {
            serviceSettings_(serviceProperty_);
        }
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        DISCPluginManagerProperty manager = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
        std::memcpy(manager.participantGuidPrefix, &guid_, sizeof(manager.participantGuidPrefix));
        if (managerSettings_) {
            managerSettings_(manager);
        }
        manager_ = DISCPluginManager_new(participant_, env_.database(), discoveryArea_, nullptr,
                                         &manager, worker_);
        ASSERT_NE(manager_, nullptr);
        manager_->builtinEndpointMask |= extraBuiltinEndpoints_;
        buildEndpointDiscovery();
        ASSERT_NE(endpoint_, nullptr);
        sent_ = 0;
        sentDatagrams_.clear();
        if (twoSample_) {
            DISCSimpleParticipantDiscoveryPlugin2Property &p = participantProperty2_;
            p.base.participantGuid = {guid_.hostId, guid_.appId, guid_.instanceId, 0};
            participantPlugin2_ = DISCSimpleParticipantDiscoveryPlugin2_new(
                nullptr, participant_, manager_, peers_.data(), static_cast<int>(peers_.size()),
                serviceArea_, serviceArea_, &p, worker_);
            ASSERT_NE(participantPlugin2_, nullptr);
        } else {
            DISCSimpleParticipantDiscoveryPluginProperty &p = participantProperty_;
            p.base.announceFullParticipantData = 1;
            p.base.participantGuid = {guid_.hostId, guid_.appId, guid_.instanceId, 0};
            participantPlugin_ = DISCSimpleParticipantDiscoveryPlugin_new(
                nullptr, participant_, manager_, peers_.data(), static_cast<int>(peers_.size()),
                serviceArea_, serviceArea_, &p, worker_);
            ASSERT_NE(participantPlugin_, nullptr);
        }
        PRESLocatorQosPolicy unicast{};
        unicast.count = 1;
        unicast.locators[0] = loopback(7421);
        PRESLocatorQosPolicy metatraffic{};
        metatraffic.count = 1;
        metatraffic.locators[0] = loopback(7420);
        int32_t autoenable = 0;
        int reason = 0;
        ASSERT_EQ(PRESParticipant_enable(participant_, &autoenable, &unicast, &metatraffic, nullptr,
                                         nullptr, worker_),
                  1);
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        if (afterServiceEnabled_) {
            ASSERT_NO_FATAL_FAILURE(afterServiceEnabled_());
        }
        ASSERT_EQ(PRESParticipant_enableAllEntities(participant_, &reason, worker_), 1);
        if (!withoutPostEnable_) {
            ASSERT_EQ(PRESParticipant_postEnable(participant_, worker_), 1);
        }
    }

    // Takes everything down in the order an application does.
    void takeDown() {
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager_, worker_), 1);
        }
        if (afterManagerShutdown_) {
            afterManagerShutdown_();
        }
        if (endpoint_ != nullptr) {
            (void)DISCSimpleEndpointDiscoveryPlugin_shutdown(endpoint_);
        }
        if (participantPlugin_ != nullptr) {
            EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_shutdown(participantPlugin_->base,
                                                                        worker_),
                      1);
            DISCSimpleParticipantDiscoveryPlugin_delete(participantPlugin_);
            participantPlugin_ = nullptr;
        }
        if (participantPlugin2_ != nullptr) {
            EXPECT_EQ(DISCSimpleParticipantDiscoveryBasePlugin_shutdown(participantPlugin2_->base,
                                                                        worker_),
                      1);
            DISCSimpleParticipantDiscoveryPlugin2_delete(participantPlugin2_);
            participantPlugin2_ = nullptr;
        }
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_delete(manager_, worker_), 1);
            manager_ = nullptr;
        }
        if (service_ != nullptr) {
            destroyService(service_);
        }
        if (participant_ != nullptr) {
            destroy(participant_);
            participant_ = nullptr;
        }
        if (endpoint_ != nullptr) {
            DISCSimpleEndpointDiscoveryPlugin_delete(endpoint_);
            endpoint_ = nullptr;
        }
        pstest::PsServiceFixture::TearDown();
    }

    // One datagram through the interpreter, received at seconds.
    void receive(const void *bytes, size_t size, int64_t seconds) {
        pstest::parseDatagram(service_, bytes, size, seconds, worker_);
    }

    // Time passes on the mock clock in 10 ms steps, and the events due run.
    void advance(int milliseconds) {
        auto *facade =
            reinterpret_cast<COMMENDPassiveFacade *>(PRESParticipant_getFacade(participant_));
        for (int i = 0; i < milliseconds; i += 10) {
            clock_.advanceMilliseconds(10);
            (void)COMMENDPassiveFacade_fireEvent(facade, worker_);
        }
    }

    // Frees the table records removed so far, as a threaded participant's
    // database thread does now and then (a passive facade has none).
    void cleanUp() { (void)REDADatabase_cleanup(env_.database(), nullptr, worker_); }

    // The GUID prefixes of the manager's remote participant records.
    std::set<std::vector<uint32_t>> participantPrefixes() {
        std::set<std::vector<uint32_t>> out;
        forEach(manager_->participantCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS,
                [&](const MIGRtpsGuid &g) {
                    out.insert({g.hostId, g.appId, g.instanceId});
                });
        return out;
    }
    // The GUIDs of the manager's remote writer (or reader) records.
    std::vector<MIGRtpsGuid> endpoints(int kind) {
        std::vector<MIGRtpsGuid> out;
        forEach(kind == DISC_ENTITY_KIND_READER ? manager_->readerCursor : manager_->writerCursor,
                pavo::disc::tableName(kind), [&](const MIGRtpsGuid &g) { out.push_back(g); });
        return out;
    }

    DISCSimpleParticipantDiscoveryPluginProperty participantProperty_{};
    // The two-sample plugin in place of the one-sample one.
    bool twoSample_ = false;
    DISCSimpleParticipantDiscoveryPlugin2Property participantProperty2_{};
    // Applied to the participant's property before it is made.
    std::function<void(PRESParticipantProperty &)> participantSettings_;
    // Applied to the pub/sub service's property before it is made.
    std::function<void(PRESPsServiceProperty &)> serviceSettings_;
    // Run with the service enabled, before the participant's entities are.
    std::function<void()> afterServiceEnabled_;
    // Applied to the plugin manager's property before it is made.
    std::function<void(DISCPluginManagerProperty &)> managerSettings_;
    // Changes the endpoint discovery property (its limits) before the plugin
    // is made from it.
    std::function<void(DISCSimpleEndpointDiscoveryPluginProperty &)> endpointSettings_;
    // build() stops before the post-enable, which starts discovery.
    bool withoutPostEnable_ = false;
    // Run in takeDown() right after the plugin manager's shutdown.
    std::function<void()> afterManagerShutdown_;
    // Built-in endpoints announced beside the plugins' own, as a plugin
    // that is not built here would report them.
    uint32_t extraBuiltinEndpoints_ = 0;
    std::vector<MOXNetioLocator> peers_;
    DISCPluginManager *manager_ = nullptr;
    DISCSimpleEndpointDiscoveryPlugin *endpoint_ = nullptr;
    DISCSimpleParticipantDiscoveryPlugin *participantPlugin_ = nullptr;
    DISCSimpleParticipantDiscoveryPlugin2 *participantPlugin2_ = nullptr;
    // The base of whichever participant discovery plugin was built.
    DISCSimpleParticipantDiscoveryBasePlugin *participantBase() const {
        return participantPlugin_ != nullptr    ? participantPlugin_->base
               : participantPlugin2_ != nullptr ? participantPlugin2_->base
                                                : nullptr;
    }

    // Datagrams the participant sent, and to which port.
    static inline int sent_ = 0;
    static inline std::vector<std::pair<int32_t, std::string>> sentDatagrams_;

    static MOXNetioLocator loopback(uint32_t port) {
        MOXNetioLocator l{};
        l.kind = kUdp;
        const unsigned char address[4] = {127, 0, 0, 1};
        std::memcpy(&l.address.network_ordered_value[12], address, 4);
        l.port = port;
        return l;
    }

  private:
    // Receive and send resources that are their port: nothing arrives
    // through them (datagrams are handed over by receive()), and what is
    // sent is counted.
    static void fakeResources(PAVO_Transport_Plugin &p) {
        p.create_recvresource_rrEA = [](PAVO_Transport_Plugin *, PAVO_Transport_RecvResource_t *out,
                                        int32_t *port, const PAVO_Transport_Address_t *,
                                        int32_t) -> int {
            *out = reinterpret_cast<void *>(static_cast<intptr_t>(*port) + 1);
            return 1;
        };
        p.share_recvresource_rrEA = [](PAVO_Transport_Plugin *,
                                       const PAVO_Transport_RecvResource_t *r, int32_t port,
                                       const PAVO_Transport_Address_t *, int32_t) -> int {
            return *r == reinterpret_cast<void *>(static_cast<intptr_t>(port) + 1) ? 1 : 0;
        };
        p.unshare_recvresource_rrEA =
            [](PAVO_Transport_Plugin *, const PAVO_Transport_RecvResource_t *, int32_t,
               const PAVO_Transport_Address_t *, int32_t) -> int { return 1; };
        p.destroy_recvresource_rrEA = [](PAVO_Transport_Plugin *,
                                         const PAVO_Transport_RecvResource_t *) {};
        p.create_sendresource_srEA = [](PAVO_Transport_Plugin *, PAVO_Transport_SendResource_t *out,
                                        const PAVO_Transport_Address_t *, int32_t port,
                                        int32_t) -> int {
            *out = reinterpret_cast<void *>(static_cast<intptr_t>(port) + 1);
            return 1;
        };
        p.share_sendresource_srEA =
            [](PAVO_Transport_Plugin *, const PAVO_Transport_SendResource_t *r,
               const PAVO_Transport_Address_t *, int32_t port, int32_t) -> int {
            return *r == reinterpret_cast<void *>(static_cast<intptr_t>(port) + 1) ? 1 : 0;
        };
        p.unshare_sendresource_srEA =
            [](PAVO_Transport_Plugin *, const PAVO_Transport_SendResource_t *,
               const PAVO_Transport_Address_t *, int32_t, int32_t) -> int { return 1; };
        p.destroy_sendresource_srEA = [](PAVO_Transport_Plugin *,
                                         const PAVO_Transport_SendResource_t *) {};
        p.send = [](PAVO_Transport_Plugin *, const PAVO_Transport_SendResource_t *,
                    const PAVO_Transport_Address_t *, int32_t port, int32_t,
                    const REDABuffer *buffers, int32_t count, REDAWorker *) -> int {
            ++sent_;
            std::string datagram;
            for (int32_t i = 0; i < count; ++i) {
                datagram.append(buffers[i].pointer, static_cast<size_t>(buffers[i].length));
            }
            sentDatagrams_.emplace_back(port, std::move(datagram));
            return 1;
        };
    }
    static void builtinLimits(PRESResourceLimitsQosPolicy *limits) {
        limits->sampleCount.initial = 16;
        limits->sampleCount.maximal = -1;
        limits->sampleCount.increment = -1;
        limits->instanceCount = limits->sampleCount;
        limits->maxSamplesPerInstance = 1;
    }
    void buildEndpointDiscovery() {
        DISCSimpleEndpointDiscoveryPluginProperty &p = endpointProperty_;
        p = DISCSimpleEndpointDiscoveryPluginProperty{};
        std::memcpy(p.participantGuidPrefix, &guid_, sizeof(p.participantGuidPrefix));
        DISCSimpleEndpointDiscoveryLimits &l = p.limits;
        l.topicDataMaxLength = 256;
        l.publicationGroupDataMaxLength = 256;
        l.publicationUserDataMaxLength = 256;
        l.subscriptionGroupDataMaxLength = 256;
        l.subscriptionUserDataMaxLength = 256;
        l.maxPartitions = 64;
        l.partitionMaxLength = 256;
        l.contentFilterPropertyMaxLength = 256;
        p.publicationLists = {32, 1024, 0, 0};
        p.subscriptionLists = p.publicationLists;
        PRESPsSrReaderProperty_initialize(&p.publicationReader);
        PRESPsSrReaderProperty_initialize(&p.subscriptionReader);
        PRESPsSrWriterProperty_initialize(&p.publicationWriter);
        PRESPsSrWriterProperty_initialize(&p.subscriptionWriter);
        for (PRESResourceLimitsQosPolicy *r :
             {&p.publicationReader.resourceLimits, &p.subscriptionReader.resourceLimits,
              &p.publicationWriter.resourceLimits, &p.subscriptionWriter.resourceLimits}) {
            builtinLimits(r);
        }
        p.publicationWriter.vendorId = 0x0101;
        p.subscriptionWriter.vendorId = 0x0101;
        p.publicationReader.vendorId = 0x0101;
        p.subscriptionReader.vendorId = 0x0101;
        PRESPsWriterGroupProperty_getDefault(&p.writerGroup);
        if (endpointSettings_) {
            endpointSettings_(p);
        }
        endpoint_ = DISCSimpleEndpointDiscoveryPlugin_new(participant_, serviceArea_, serviceArea_,
                                                          &p, manager_, worker_);
    }
    template <typename Visit>
    void forEach(REDACursorPerWorker *perWorker, const char *table, Visit visit) {
        pavo::disc::Cursor cursor = pavo::disc::openCursor(perWorker, worker_, table, false);
        if (!cursor) {
            return;
        }
        REDACursor_gotoTopFnc(cursor.get());
        while (REDACursor_gotoNextFnc(cursor.get())) {
            visit(*static_cast<const MIGRtpsGuid *>(REDACursor_getKeyFnc(cursor.get())));
        }
    }

    REDAExclusiveArea *discoveryArea_ = env_.area(25, "discovery");
    DISCSimpleEndpointDiscoveryPluginProperty endpointProperty_{};
};

} // namespace disctest

#endif
