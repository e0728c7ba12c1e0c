// A pub/sub service with a known remote participant, builders of remote
// writer and reader data, and readers of the remote endpoint tables.
#ifndef tests_pres_psService_psServiceRemoteEndpointFixture_h
#define tests_pres_psService_psServiceRemoteEndpointFixture_h
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commend/commend_passiveFacade.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/psServiceMatchingStandIns.hpp"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"

namespace pstest {

constexpr uint32_t kRemotePrefix[3] = {0x0A0B0C0D, 0x11121314, 0x21222324};

inline MIGRtpsGuid remoteGuid(uint32_t objectId, const uint32_t *prefix = kRemotePrefix) {
    return {prefix[0], prefix[1], prefix[2], objectId};
}

// The calls of the matching hooks, with the storage each was given.
struct MatchingCalls {
    std::vector<std::string> names;
    std::vector<std::vector<unsigned char>> storages;
    int linkResult = 1;
    int removeDestinationsResult = 1;
    int checkResult = 1;
    int channelReady = 1;
};
inline MatchingCalls *g_matchingCalls = nullptr;

inline void recordCall(const char *name, const void *storage, size_t size) {
    if (g_matchingCalls == nullptr) {
        return;
    }
    g_matchingCalls->names.emplace_back(name);
    const auto *b = static_cast<const unsigned char *>(storage);
    g_matchingCalls->storages.emplace_back(b, b + (storage != nullptr ? size : 0));
}

class RemoteEndpoints : public PsServiceFixture {
  protected:
    void SetUp() override {
        PsServiceFixture::SetUp();
        configure();
        // The service's table area sits below the participant's tables,
        // which the assertion and removal enter while holding it.
        serviceProperty_.exclusiveArea = remoteServiceArea_;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(insertRemoteParticipant(kRemotePrefix));
        savedHooks_ = pavo::pres::psServiceMatchingHooks();
        savedStandIns_ = pavo::pres::psServiceStandInHooks();
        g_matchingCalls = &calls_;
        installRecordingHooks();
    }
    void TearDown() override {
        pavo::pres::psServiceMatchingHooks() = savedHooks_;
        pavo::pres::psServiceStandInHooks() = savedStandIns_;
        g_matchingCalls = nullptr;
        PsServiceFixture::TearDown();
    }
    virtual void configure() {}

    static void installRecordingHooks() {
        auto &h = pavo::pres::psServiceMatchingHooks();
        h.checkRemoteEndpoint = [](PRESParticipant *, const MIGRtpsGuid *, const void *,
                                   REDAWorker *) { return g_matchingCalls->checkResult; };
        // What the ping channel is given of a writer: its unicast list as
        // the service keeps it, and whether a previous record came along.
        h.assertRemoteEndpointDestinations = [](void *, const MIGRtpsGuid *guid, const void *data,
                                                const void *previous, REDAWorker *) {
            const uint32_t kind = guid->objectId & 0x3Fu;
            if (kind == 0x02 || kind == 0x03 || kind == 0x0C) {
                const auto &u =
                    static_cast<const PRESPsRemoteWriterData *>(data)->parameter.unicastLocator;
                const int32_t seen[3] = {u.isDerived, u.policy.count, previous != nullptr};
                recordCall("assertDestinations", seen, sizeof(seen));
            }
            return 1;
        };
        h.removeDestinations = [](void *, const PRESLocatorQosPolicy *, REDAWorker *) {
            recordCall("removeDestinations", nullptr, 0);
            return g_matchingCalls->removeDestinationsResult;
        };
        h.isSecurityChannelReady = [](PRESParticipant *) { return g_matchingCalls->channelReady; };
    }

    bool insertRemoteParticipant(const uint32_t *prefix) {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        if (!cursor.startedAndLocked()) {
            return false;
        }
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        PRESRemoteParticipantRW rw{};
        rw.productVersion = {6, 1, 0, 0};
        rw.transportInfoMatch = shmemIncompatible_;
        return REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                 nullptr, &rw,
                                                 participant_->recordExclusiveArea) != 0;
    }

    std::unique_ptr<PRESPsRemoteWriterData> writerData(const char *topic = "Square") {
        auto d = std::make_unique<PRESPsRemoteWriterData>();
        std::snprintf(topic_, sizeof(topic_), "%s", topic);
        d->parameter.topic = topic_;
        d->parameter.typeName = type_;
        d->parameter.reliabilityQosPolicy.kind = 2;
        d->parameter.unicastLocator.isDerived = 1;
        d->parameter.dataRepresentationQosPolicy.maximum = 4;
        d->sessionCount = 1;
        return d;
    }
    std::unique_ptr<PRESPsRemoteReaderData> readerData(const char *topic = "Square") {
        auto d = std::make_unique<PRESPsRemoteReaderData>();
        std::snprintf(topic_, sizeof(topic_), "%s", topic);
        d->parameter.topic = topic_;
        d->parameter.typeName = type_;
        d->parameter.reliabilityQosPolicy.kind = 2;
        d->parameter.unicastLocator.isDerived = 1;
        d->parameter.dataRepresentationQosPolicy.maximum = 4;
        return d;
    }

    int assertEndpoint(const MIGRtpsGuid &guid, const void *data, int *reason = nullptr) {
        int local = 0;
        return PRESPsService_assertRemoteEndpoint(
            &service_->parent, reason != nullptr ? reason : &local, &guid, data, worker_);
    }
    int removeEndpoint(const MIGRtpsGuid &guid, int *reason = nullptr) {
        int local = 0;
        return PRESPsService_removeRemoteEndpoint(
            &service_->parent, reason != nullptr ? reason : &local, &guid, worker_);
    }

    // Runs f on a remote record's areas; false when the GUID has none.
    template <typename RO, typename RW, typename F> bool withRemote(const MIGRtpsGuid &guid, F f) {
        const bool writer = std::is_same_v<RW, PRESPsServiceRemoteWriterRW>;
        pavo::pres::participant::TableCursor cursor(
            writer ? service_->cursors.remoteWriter[0] : service_->cursors.remoteReader[0],
            writer ? "pres psRemoteWriter" : "pres psRemoteReader", worker_);
        const PRESPsServiceRemoteEndpointKey key{guid};
        if (!cursor || !cursor.gotoKey(&key)) {
            return false;
        }
        const auto *ro = cursor.template readOnly<RO>();
        auto *rw = cursor.template modify<RW>();
        if (ro == nullptr || rw == nullptr) {
            return false;
        }
        f(*ro, *rw);
        cursor.finishModify();
        return true;
    }
    template <typename F> bool withWriter(const MIGRtpsGuid &guid, F f) {
        return withRemote<PRESPsServiceRemoteWriterRO, PRESPsServiceRemoteWriterRW>(guid, f);
    }
    template <typename F> bool withReader(const MIGRtpsGuid &guid, F f) {
        return withRemote<PRESPsServiceRemoteReaderRO, PRESPsServiceRemoteReaderRW>(guid, f);
    }
    int records(bool writer) {
        pavo::pres::participant::TableCursor cursor(
            writer ? service_->cursors.remoteWriter[0] : service_->cursors.remoteReader[0],
            writer ? "pres psRemoteWriter" : "pres psRemoteReader", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }

    MOXEventPassiveGenerator *generator() {
        return reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    }
    void fire() { ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator(), worker_)); }
    // The events waiting for the service's event listener of that index.
    int pendingEvents(int listenerIndex) {
        const auto *listener =
            reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[listenerIndex]);
        int n = 0;
        for (REDAInlineListNode *e = REDAInlineList_getFirst(&generator()->pending); e != nullptr;
             e = e->next) {
            n += reinterpret_cast<MOXEvent *>(e)->listener == listener ? 1 : 0;
        }
        return n;
    }
    // The storage of the nth pending event of that listener (empty when
    // there is none).
    std::vector<unsigned char> pendingStorage(int listenerIndex, int nth = 0) {
        const auto *listener =
            reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[listenerIndex]);
        for (REDAInlineListNode *e = REDAInlineList_getFirst(&generator()->pending); e != nullptr;
             e = e->next) {
            const auto *event = reinterpret_cast<MOXEvent *>(e);
            if (event->listener == listener && nth-- == 0) {
                return {event->storage, event->storage + sizeof(event->storage)};
            }
        }
        return {};
    }
    int count(const char *name) const {
        int n = 0;
        for (const auto &c : calls_.names) {
            n += c == name ? 1 : 0;
        }
        return n;
    }

    REDAExclusiveArea *remoteServiceArea_ = env_.area(15, "remote endpoint service");
    // The storage of the nth call of a hook (empty when there is none).
    std::vector<unsigned char> storageOf(const char *name, int nth = 0) const {
        for (size_t i = 0; i < calls_.names.size(); ++i) {
            if (calls_.names[i] == name && nth-- == 0) {
                return calls_.storages[i];
            }
        }
        return {};
    }

    MatchingCalls calls_;
    int32_t shmemIncompatible_ = 0;
    char topic_[256] = "Square";
    char type_[256] = "ShapeType";
    pavo::pres::PsServiceMatchingHooks savedHooks_{};
    pavo::pres::PsServiceStandInHooks savedStandIns_{};
};

} // namespace pstest

#endif
