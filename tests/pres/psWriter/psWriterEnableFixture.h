// Writers created through an enabled pub/sub service and enabled by the
// service's own enable: a participant with one installed transport, a
// registered type (the driver tests' FakeType, attached per writer), a
// topic, a publisher that enables what it holds, and helpers to create,
// enable and reach the writers' records.
#ifndef tests_pres_psWriter_psWriterEnableFixture_h
#define tests_pres_psWriter_psWriterEnableFixture_h
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "../writerHistoryDriver/writerHistoryDriverFixture.h"
#include "commend/commend_srWriterService.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/psServiceMatchingStandIns.hpp"
#include "pres/psServiceStandIns.hpp"
#include "psService/PsWriterEnableI.h"

namespace pwtest {

// The threads of the process whose name ends with role.
inline int threadsNamed(const char *role) {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr) {
        return -1;
    }
    while (dirent *e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.size() >= 3 &&
            name.compare(name.size() - 3, 3, role) == 0) {
            ++n;
        }
    }
    closedir(d);
    return n;
}

// The count once it reaches expected (or after two seconds): a stopped
// event thread says so before it ends and is not joined, so a thread that
// was asked to stop may still be listed for a moment.
inline int threadsNamedOnceSettled(const char *role, int expected) {
    int n = threadsNamed(role);
    for (int i = 0; n != expected && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadsNamed(role);
    }
    return n;
}

// The fake type with an attach that hands out the type itself as the
// writer's endpoint data.
struct AttachedType : whd::FakeType {
    int attaches = 0;
    int detaches = 0;
    // Attaches still to give no endpoint data, as a failed attach does.
    int refusals = 0;
    // What the last attach was told.
    PRESTypePluginEndpointInfo lastInfo{};
    PRESTypePluginDefaultParticipantData participantData{};
    static AttachedType *self(void *p) {
        return static_cast<AttachedType *>(static_cast<whd::FakeType *>(p));
    }
    AttachedType() {
        // The plugin is the type's first member.
        plugin.onEndpointAttached = [](void *, const PRESTypePluginEndpointInfo *info, int,
                                       void *) -> void * {
            AttachedType *me = self(info->typePlugin);
            ++me->attaches;
            me->lastInfo = *info;
            if (me->refusals > 0) {
                --me->refusals;
                return nullptr;
            }
            return me->endpointData();
        };
        plugin.onEndpointDetached = [](void *data) { ++self(data)->detaches; };
        // The registration data is the type.
        plugin.onParticipantAttached = [](void *registrationData, const void *, int, void *,
                                          MOXCdrTypeCode *) -> void * {
            return &self(registrationData)->participantData;
        };
        plugin.onParticipantDetached = [](void *) {};
    }
};

// The createWriter calls of the three writer services while it lives: the
// service, the object id and what the property said; each call goes on to
// the real service.
struct CreateCalls {
    struct Call {
        char service;
        uint32_t objectId;
        int32_t fragmentationEnabled;
        int32_t publicationPriority;
        int32_t sessionIndex;
        int32_t flowLimitEnabled;
        int32_t fragmentOption;
        int32_t taintData;
        int32_t lazyGap;
        int32_t transportPriority;
        // The reliable service's (-1 for the others): the virtual heartbeat
        // period, the send window's resize mode, the unicast repair of late
        // joiners and whether the final GAP of a repair stays unextended.
        MOXNtpTime virtualHeartbeatPeriod;
        int32_t resizeWindowBasedOnNacks;
        int32_t unicastRepairWhileLateJoinerCatchesUp;
        int32_t extendFinalGapDisabled;
        int32_t maxInflightSampleBlocks;
    };
    PRESPsService *me;
    COMMENDWriterServiceCreateWriterFunction saved[3] = {};
    std::vector<Call> calls;
    int failAfter = -1; // refuse the call of this index
    static inline CreateCalls *current = nullptr;

    explicit CreateCalls(PRESPsService *service) : me(service) {
        current = this;
        COMMENDWriterService *services[3] = {me->reliableWriterService, me->bestEffortWriterService,
                                             me->anonymousWriterService};
        COMMENDWriterServiceCreateWriterFunction hooks[3] = {&create<'r', 0>, &create<'b', 1>,
                                                             &create<'a', 2>};
        for (int i = 0; i < 3; ++i) {
            saved[i] = services[i]->createWriter;
            services[i]->createWriter = hooks[i];
        }
    }
    ~CreateCalls() {
        me->reliableWriterService->createWriter = saved[0];
        me->bestEffortWriterService->createWriter = saved[1];
        me->anonymousWriterService->createWriter = saved[2];
        current = nullptr;
    }
    // One field of every call, in call order (of one service's calls when
    // given its letter).
    std::vector<int32_t> values(int32_t Call::*field, char service = 0) const {
        std::vector<int32_t> out;
        for (const Call &c : calls) {
            if (service == 0 || c.service == service) {
                out.push_back(c.*field);
            }
        }
        return out;
    }
    std::vector<std::pair<char, uint32_t>> order() const {
        std::vector<std::pair<char, uint32_t>> out;
        for (const Call &c : calls) {
            out.emplace_back(c.service, c.objectId);
        }
        return out;
    }
    template <char Name, int Index>
    static int create(COMMENDWriterService *service, REDAWeakReference *writer, uint32_t oid,
                      const void *a, const void *b, const void *c, const void *info,
                      const void *property, const REDASequenceNumber *s1,
                      const REDASequenceNumber *s2, const REDASequenceNumber *s3,
                      const REDASequenceNumber *s4, const REDASequenceNumber *s5,
                      REDAExclusiveArea *area, REDAWorker *worker) {
        const auto *p = static_cast<const COMMENDSrWriterServiceWriterProperty *>(property);
        MOXNtpTime virtualPeriod{0, 0};
        int32_t resize = -1;
        int32_t unicastRepair = -1;
        int32_t finalGap = -1;
        int32_t inflight = -1;
        if (Name == 'r') {
            const auto *r =
                static_cast<const COMMENDSrWriterServiceReliableWriterProperty *>(property);
            virtualPeriod = r->virtualHeartbeatPeriod;
            resize = r->resizeWindowBasedOnNacks;
            unicastRepair = r->unicastRepairWhileLateJoinerCatchesUp;
            finalGap = r->extendFinalGapDisabled;
            inflight = r->maxInflightSampleBlocks;
        }
        current->calls.push_back({Name, oid, p->fragmentationEnabled, p->publicationPriority,
                                  p->sessionIndex, p->flowLimitEnabled, p->fragmentOption,
                                  p->taintData, p->lazyGap, p->transportPriority, virtualPeriod,
                                  resize, unicastRepair, finalGap, inflight});
        if (static_cast<int>(current->calls.size()) - 1 == current->failAfter) {
            return 0;
        }
        return current->saved[Index](service, writer, oid, a, b, c, info, property, s1, s2, s3, s4,
                                     s5, area, worker);
    }
};

class EnableFixture : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // The service's area is held while the participant's is entered (the
        // reliable service registers its readers with the participant's
        // message interpreter): below the participant's level.
        serviceArea_ = env_.area(18, "service");
        resetServiceProperty();
        savedHooks_ = pavo::pres::psServiceStandInHooks();
        savedMatching_ = pavo::pres::psServiceMatchingHooks();
        if (fakeTransport_) {
            udp_ = &makePlugin(1, "udpv4", 32, 65000);
            installRouted(*udp_, "udpv4");
        }
    }
    void TearDown() override {
        if (service_ != nullptr) {
            for (PRESLocalEndpoint *w : std::vector<PRESLocalEndpoint *>(writers_)) {
                EXPECT_EQ(destroy(w), 1);
            }
            for (void *g : groups_) {
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, g, worker_), 1);
            }
        }
        if (topic_ != nullptr) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
        }
        pavo::pres::psServiceStandInHooks() = savedHooks_;
        pavo::pres::psServiceMatchingHooks() = savedMatching_;
        pstest::PsServiceFixture::TearDown();
    }
    // The service enabled with its six communication services.
    void start(const char *topicName = "Square", const char *typeName = "ShapeType") {
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, nullptr, worker_),
                  1);
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_.plugin, typeName,
                                               type_.endpointData(), worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, topicName, typeName,
                                             0x0A, nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        int reason = 0;
        ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
    }
    void *publisher(int32_t autoEnable = 1, const PRESPsPublisherSettings *settings = nullptr,
                    int32_t accessScope = 0) {
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.presentation.presentation.accessScope = accessScope;
        p.publisherAutoEnable = autoEnable;
        if (settings != nullptr) {
            p.publisherSettings = *settings;
        }
        int reason = 0;
        void *g = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &p, nullptr,
                                            0, nullptr, worker_);
        EXPECT_NE(g, nullptr);
        if (g != nullptr) {
            groups_.push_back(g);
            int enableReason = 0;
            EXPECT_EQ(PRESPsService_enableGroup(&service_->parent, &enableReason, g, worker_), 1);
        }
        return g;
    }
    // A writer property: best effort or reliable, with the given properties.
    static PRESPsSrWriterProperty property(bool reliable) {
        PRESPsSrWriterProperty p;
        PRESPsSrWriterProperty_initialize(&p);
        p.reliability.kind = reliable ? 2 : 1;
        p.history = {1, 1};
        p.resourceLimits.sampleCount = {4, 64, -1};
        p.resourceLimits.instanceCount = {4, 16, -1};
        return p;
    }
    PRESLocalEndpoint *create(void *group, uint32_t objectId, const PRESPsSrWriterProperty &p) {
        int reason = 0;
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, group, &topic_->selfWR, &type_.plugin,
            static_cast<int32_t>(objectId), &p, nullptr, 0, 0, worker_));
        EXPECT_NE(e, nullptr) << reason;
        if (e != nullptr) {
            writers_.push_back(e);
        }
        return e;
    }
    int enable(PRESLocalEndpoint *e, int *reason = nullptr) {
        int ignored = 0;
        return PRESPsService_enableLocalEndpoint(&service_->parent,
                                                 reason != nullptr ? reason : &ignored, e, worker_);
    }
    // Creates and enables one reliable writer per case, with the property
    // KEY set to the case's text (none when null).
    void enableWithProperty(void *group, const char *key,
                            const std::vector<std::pair<uint32_t, const char *>> &cases) {
        std::deque<pavo::test::PropertyPolicy> lists;
        for (const auto &[oid, value] : cases) {
            PRESPsSrWriterProperty p = property(true);
            if (value != nullptr) {
                lists.emplace_back(4, 256);
                ASSERT_TRUE(
                    PRESPropertyQosPolicy_addStringProperty(lists.back().get(), key, value));
                p.property = *lists.back();
            }
            ASSERT_EQ(enable(create(group, oid, p)), 1) << std::hex << oid;
        }
    }
    int destroy(PRESLocalEndpoint *e) {
        int reason = 0;
        std::erase(writers_, e);
        return PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_);
    }
    // The activity texts and times of the events pending in the facade's
    // generator.
    std::vector<std::pair<std::string, MOXNtpTime>> pendingEvents() {
        std::vector<std::pair<std::string, MOXNtpTime>> out;
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&g->pending); n != nullptr;
             n = n->next) {
            const auto *e = reinterpret_cast<const MOXEvent *>(n);
            const char *format = e->activityStorage.entry.record.format;
            out.emplace_back(format != nullptr ? format : "", e->time);
        }
        return out;
    }
    int pendingNamed(const char *text) {
        int n = 0;
        for (const auto &[name, time] : pendingEvents()) {
            n += name.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    void fire() {
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    int remoteWriterRecords() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.remoteWriter[0],
                                                    "pres psRemoteWriter", worker_);
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }
    static PRESPsServiceWriterRW *rw(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsServiceWriterRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceWriterRW, localEndpoint));
    }
    int write(PRESLocalEndpoint *e, uint32_t key, int *reason = nullptr) {
        whd::Sample s{key};
        PRESWriteParams params{};
        PRESWriteParams_initialize(&params);
        int ignored = 0;
        return PRESPsWriter_writeInternal(e, nullptr, reason != nullptr ? reason : &ignored, -1,
                                          nullptr, nullptr, &s, &params, worker_);
    }

    AttachedType type_;
    // A test that sends installs a real transport instead.
    bool fakeTransport_ = true;
    netiotest::FakePlugin *udp_ = nullptr;
    PRESTopic *topic_ = nullptr;
    std::vector<void *> groups_;
    std::vector<PRESLocalEndpoint *> writers_;
    pavo::pres::PsServiceStandInHooks savedHooks_{};
    pavo::pres::PsServiceMatchingHooks savedMatching_{};
};

} // namespace pwtest

#endif
