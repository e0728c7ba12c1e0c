// A plugin manager over a participant whose service takes the local
// endpoint listener, and scripted participant and endpoint discovery
// plugins that count their calls.
#ifndef tests_disc_pluginManagerFixture_h
#define tests_disc_pluginManagerFixture_h
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "disc/disc_log.h"
#include "disc/disc_pluginManager.h"
#include "disc/pluginEnable.hpp"
#include "pluggable/PluginManagerI.h"
#include "pres/participant/participantFixture.h"
#include "pres/pres_participantListener.h"
#include "support/logCapture.h"
#include "support/recordingService.h"

namespace disctest {

// Counts per slot; EDP slot 4 answers `accept`. Both slots 2 mark the
// handle as not enabled when `enables` is 0, as the built-in plugins do;
// otherwise they say nothing, as a plugin from outside may.
struct ScriptedPlugin {
    std::array<std::atomic<int>, 14> calls{};
    int accept = 1;
    int enables = 1;
    int information = 0;
    std::vector<intptr_t> removalWords;
    DISCParticipantDiscoveryPDFListener pdp{};
    DISCEndpointDiscoveryPDFListener edp{};
    DISCParticipantDiscoveryPlugin *pdpHandle = nullptr;
    DISCEndpointDiscoveryPlugin *edpHandle = nullptr;

    static ScriptedPlugin *of(void *listener) {
        return static_cast<ScriptedPlugin *>(
            static_cast<DISCParticipantDiscoveryPDFListener *>(listener)->data);
    }
    static ScriptedPlugin *ofEdp(DISCEndpointDiscoveryPDFListener *listener) {
        return static_cast<ScriptedPlugin *>(listener->data);
    }
    ScriptedPlugin() {
        pdp.data = this;
        edp.data = this;
        pdp.compareCookies = DISCSimpleDiscoveryPluginPDFListener_compareCookies;
        edp.compareCookies = DISCSimpleDiscoveryPluginPDFListener_compareCookies;
        pdp.getPluginInformation = [](DISCPdpListener *l, DISCPdpHandle *, int *info, void *,
                                      REDAWorker *) {
            of(l)->calls[1]++;
            *info = of(l)->information;
        };
        pdp.onAfterLocalParticipantEnabled = [](DISCPdpListener *l, DISCPdpHandle *handle,
                                                const DISCBuiltinTopicParticipantData *, void *,
                                                REDAWorker *) {
            of(l)->calls[2]++;
            if (of(l)->enables == 0) {
                pavo::disc::markPluginNotEnabled(handle);
            }
        };
        pdp.onAfterRemoteParticipantEnabled =
            [](DISCPdpListener *l, DISCPdpHandle *, const DISCBuiltinTopicParticipantData *,
               const void *, void *, REDAWorker *) { of(l)->calls[3]++; };
        pdp.onAfterRemoteParticipantAuthenticated = [](DISCPdpListener *l, DISCPdpHandle *,
                                                       const MIGRtpsGuid *, const void *, void *,
                                                       REDAWorker *) { of(l)->calls[4]++; };
        pdp.onBeforeRemoteParticipantIgnored = [](DISCPdpListener *l, DISCPdpHandle *,
                                                  const MIGRtpsGuid *, void *,
                                                  REDAWorker *) { of(l)->calls[7]++; };
        pdp.onBeforeRemoteParticipantRemoved = [](DISCPdpListener *l, DISCPdpHandle *,
                                                  const MIGRtpsGuid *, const void *, const void *,
                                                  void *storage, REDAWorker *) {
            of(l)->calls[8]++;
            intptr_t word = 0;
            std::memcpy(&word, storage, sizeof(word));
            of(l)->removalWords.push_back(word);
        };
        pdp.onBeforeLocalParticipantDeleted = [](DISCPdpListener *l, DISCPdpHandle *,
                                                 const MIGRtpsGuid *, void *,
                                                 REDAWorker *) { of(l)->calls[9]++; };
        edp.getPluginInformation = [](DISCEdpListener *l, DISCEdpHandle *, int *info, void *,
                                      REDAWorker *) {
            ofEdp(l)->calls[1]++;
            *info = ofEdp(l)->information;
        };
        edp.onAfterLocalParticipantEnabled = [](DISCEdpListener *l, DISCEdpHandle *handle,
                                                const DISCBuiltinTopicParticipantData *, void *,
                                                REDAWorker *) {
            ofEdp(l)->calls[2]++;
            if (ofEdp(l)->enables == 0) {
                pavo::disc::markPluginNotEnabled(handle);
            }
        };
        edp.onBeforeLocalParticipantDeleted = [](DISCEdpListener *l, DISCEdpHandle *,
                                                 const MIGRtpsGuid *, void *,
                                                 REDAWorker *) { ofEdp(l)->calls[3]++; };
        edp.onAfterRemoteParticipantEnabled = [](DISCEdpListener *l, DISCEdpHandle *,
                                                 const DISCBuiltinTopicParticipantData *, void *,
                                                 void *, REDAWorker *) {
            ofEdp(l)->calls[4]++;
            return ofEdp(l)->accept;
        };
        edp.onBeforeRemoteParticipantUnregistered =
            [](DISCEdpListener *l, DISCEdpHandle *, const MIGRtpsGuid *, int, int, void *, void *,
               REDAWorker *) { ofEdp(l)->calls[5]++; };
        edp.onBeforeRemoteParticipantDeleted = [](DISCEdpListener *l, DISCEdpHandle *,
                                                  const MIGRtpsGuid *, int, void *, void *,
                                                  REDAWorker *) { ofEdp(l)->calls[6]++; };
        edp.onAfterLocalWriterEnabled = [](DISCEdpListener *l, DISCEdpHandle *,
                                           const DISCLocalEndpointRecord *, int, void *,
                                           REDAWorker *) { ofEdp(l)->calls[7]++; };
        edp.onAfterLocalReaderEnabled = [](DISCEdpListener *l, DISCEdpHandle *,
                                           const DISCLocalEndpointRecord *, int, void *,
                                           REDAWorker *) { ofEdp(l)->calls[10]++; };
        edp.onAfterLocalWriterDeleted = [](DISCEdpListener *l, DISCEdpHandle *, const MIGRtpsGuid *,
                                           int, void *, REDAWorker *) { ofEdp(l)->calls[9]++; };
        edp.onAfterLocalReaderDeleted = [](DISCEdpListener *l, DISCEdpHandle *, const MIGRtpsGuid *,
                                           int, void *, REDAWorker *) { ofEdp(l)->calls[12]++; };
    }
};

class PluginManagerFixture : public prestest::ParticipantFixture {
  protected:
    void SetUp() override {
        prestest::ParticipantFixture::SetUp();
        configure();
        participant_ = create();
        ASSERT_NE(participant_, nullptr);
        auto *record = service_.record();
        record->operations[PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_CONFIG_LISTENER] =
            reinterpret_cast<PRESServiceOperation>(&setEndpointListener);
        record->operations[PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_CONFIG_LISTENER] =
            reinterpret_cast<PRESServiceOperation>(&getEndpointListener);
        ASSERT_EQ(PRESParticipant_setService(participant_, record, worker_), 1);
        managerProperty_ = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
        managerProperty_.endpointDiscoveryEnabledForAll = 0;
        managerProperty_.participantGuidPrefix[0] = guid_.hostId;
        managerProperty_.participantGuidPrefix[1] = guid_.appId;
        managerProperty_.participantGuidPrefix[2] = guid_.instanceId;
    }
    // Changes property_ before the participant is created.
    virtual void configure() {}
    void TearDown() override {
        closeManager();
        if (participant_ != nullptr) {
            PRESParticipant_setService(participant_, nullptr, worker_);
            destroy(participant_);
        }
        prestest::ParticipantFixture::TearDown();
    }
    DISCPluginManager *openManager() {
        manager_ = DISCPluginManager_new(participant_, env_.database(), discoveryArea_, nullptr,
                                         &managerProperty_, worker_);
        return manager_;
    }
    void closeManager() {
        if (manager_ != nullptr) {
            EXPECT_EQ(DISCPluginManager_shutdown(manager_, worker_), 1);
            EXPECT_EQ(DISCPluginManager_delete(manager_, worker_), 1);
            manager_ = nullptr;
            cleanup();
        }
    }
    DISCParticipantDiscoveryPlugin *addPdp(ScriptedPlugin &plugin) {
        plugin.pdpHandle = DISCPluginManager_registerParticipantDiscoveryPlugin(
            manager_, &plugin.pdp, nullptr, worker_);
        return plugin.pdpHandle;
    }
    DISCEndpointDiscoveryPlugin *addEdp(ScriptedPlugin &plugin) {
        plugin.edpHandle = DISCPluginManager_registerEndpointDiscoveryPlugin(manager_, &plugin.edp,
                                                                             nullptr, worker_);
        return plugin.edpHandle;
    }
    // A remote participant record as the participant framework leaves it,
    // asserted by the PDP plugins given.
    void putRemote(const MIGRtpsGuid &guid, std::initializer_list<int> asserters,
                   int endpointDiscoveryEnabled = 1, int pendingAuthentication = 0) {
        pavo::disc::Cursor cursor =
            pavo::disc::openCursor(manager_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        ASSERT_TRUE(cursor);
        REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &existed, nullptr, &guid, &none, manager_->tableEA));
        ASSERT_NE(rw, nullptr);
        for (int index : asserters) {
            rw->assertedByPlugin[index] = 1;
            rw->assertingPluginCount++;
        }
        rw->participantData.guid = guid;
        rw->configured = 1;
        rw->endpointDiscoveryEnabled = endpointDiscoveryEnabled;
        rw->pendingAuthentication = pendingAuthentication;
    }
    // A copy of the record, or false when there is none.
    bool readRemote(const MIGRtpsGuid &guid, DISCRemoteParticipantRW *out) {
        pavo::disc::Cursor cursor =
            pavo::disc::openCursor(manager_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, false);
        if (!cursor || !cursor.gotoKey(&guid)) {
            return false;
        }
        return REDACursor_copyReadWriteArea(cursor.get(), nullptr, out, sizeof(*out), 0, 0) != 0;
    }
    // A remote participant the participant knows (its record zero-filled).
    void knowRemote(const MIGRtpsGuid &prefix) {
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            participant_->cursors.remoteParticipant[0], &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const uint32_t key[3] = {prefix.hostId, prefix.appId, prefix.instanceId};
        EXPECT_NE(REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, nullptr, key,
                                                          nullptr,
                                                          participant_->recordExclusiveArea),
                  nullptr);
        REDACursor_finish(cursor);
    }
    bool readEndpoint(int kind, const MIGRtpsGuid &guid, DISCRemoteEndpointRW *out) {
        pavo::disc::Cursor cursor = pavo::disc::openCursor(
            kind == DISC_ENTITY_KIND_READER ? manager_->readerCursor : manager_->writerCursor,
            worker_, pavo::disc::tableName(kind), false);
        if (!cursor || !cursor.gotoKey(&guid)) {
            return false;
        }
        return REDACursor_copyReadWriteArea(cursor.get(), nullptr, out, sizeof(*out), 0, 0) != 0;
    }
    int records(REDACursorPerWorker *perWorker, const char *table) {
        pavo::disc::Cursor cursor = pavo::disc::openCursor(perWorker, worker_, table, false);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
    PRESLocalParticipantConfigListener *participantListener() {
        return PRESParticipant_getLocalParticipantConfigListener(participant_);
    }

    static int setEndpointListener(PRESService *, void *listener, REDAWorker *) {
        endpointListener_ = listener;
        return 1;
    }
    static void *getEndpointListener(PRESService *, REDAWorker *) { return endpointListener_; }

    static inline void *endpointListener_ = nullptr;
    // Below the participant's areas: the participant is entered from inside it.
    REDAExclusiveArea *discoveryArea_ = env_.area(10, "discovery");
    // Plugins outlive the manager, which tells them of its shutdown.
    std::array<ScriptedPlugin, 12> plugins_;
    PRESParticipant *participant_ = nullptr;
    pavo::test::RecordingService service_;
    DISCPluginManagerProperty managerProperty_{};
    DISCPluginManager *manager_ = nullptr;
    MIGRtpsGuid remote_{0x0A0B0C0D, 0x11, 0x22, DISC_PARTICIPANT_OBJECT_ID};
};

} // namespace disctest

#endif
