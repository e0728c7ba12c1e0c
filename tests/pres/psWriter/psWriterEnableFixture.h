// Writers created through an enabled pub/sub service and enabled by the
// service's own enable: a participant with one installed transport, a
// registered type (the driver tests' FakeType, attached per writer), a
// topic, a publisher that enables what it holds, and helpers to create,
// enable and reach the writers' records.
#ifndef tests_pres_psWriter_psWriterEnableFixture_h
#define tests_pres_psWriter_psWriterEnableFixture_h
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "../writerHistoryDriverFixture.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_topic.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/psServiceMatchingStandIns.hpp"
#include "pres/psServiceStandIns.hpp"
#include "psService/PsWriterEnableI.h"

namespace pwtest {

// The fake type with an attach that hands out the type itself as the
// writer's endpoint data.
struct AttachedType : whd::FakeType {
    int attaches = 0;
    int detaches = 0;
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

class EnableFixture : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        savedHooks_ = pres::psServiceStandInHooks();
        savedMatching_ = pres::psServiceMatchingHooks();
        udp_ = &makePlugin(1, "udpv4", 32, 65000);
        installRouted(*udp_, "udpv4");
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
        pres::psServiceStandInHooks() = savedHooks_;
        pres::psServiceMatchingHooks() = savedMatching_;
        pstest::PsServiceFixture::TearDown();
    }
    // The service enabled with its six communication services.
    void start(const char *topicName = "Square") {
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, nullptr, worker_),
                  1);
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_.plugin, "ShapeType",
                                               type_.endpointData(), worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, topicName, "ShapeType",
                                             0x0A, nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        int reason = 0;
        ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
    }
    void *publisher(int32_t autoEnable = 1, const PRESPsPublisherSettings *settings = nullptr) {
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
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
    int destroy(PRESLocalEndpoint *e) {
        int reason = 0;
        std::erase(writers_, e);
        return PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_);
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
    netiotest::FakePlugin *udp_ = nullptr;
    PRESTopic *topic_ = nullptr;
    std::vector<void *> groups_;
    std::vector<PRESLocalEndpoint *> writers_;
    pres::PsServiceStandInHooks savedHooks_{};
    pres::PsServiceMatchingHooks savedMatching_{};
};

} // namespace pwtest

#endif
