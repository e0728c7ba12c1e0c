// A pub/sub service over a participant of the participant fixture, with the
// service's two exclusive areas, and the names of its tables.
#ifndef tests_pres_psService_psServiceFixture_h
#define tests_pres_psService_psServiceFixture_h
#include <gtest/gtest.h>

#include "../participantFixture.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psService.h"

extern "C" int PRESPsService_g_failCountdown;

namespace pstest {

inline const char *const kTableNames[] = {"pres psWriter",
                                          "pres psReader",
                                          "pres psRemoteReader",
                                          "pres psRemoteWriter",
                                          "pres writer matching remote reader",
                                          "pres reader matching remote writer",
                                          "pres writer matching remote reader pending",
                                          "pres reader matching remote writer pending",
                                          "pres psReaderGroup",
                                          "pres psWriterGroup",
                                          "pres semaphore",
                                          "pres filtered writer remote reader",
                                          "pres filtered type writer",
                                          "pres remote topicQuery"};

inline bool isPendingTable(const char *name) {
    return std::strstr(name, "pending") != nullptr;
}

class PsServiceFixture : public prestest::ParticipantFixture {
  protected:
    void SetUp() override {
        prestest::ParticipantFixture::SetUp();
        resetServiceProperty();
    }
    void resetServiceProperty() {
        PRESPsServiceProperty_getDefault(&serviceProperty_);
        serviceProperty_.workerFactory = env_.factory();
        serviceProperty_.database = env_.database();
        serviceProperty_.exclusiveArea = serviceArea_;
        serviceProperty_.remoteEndpointRecordEA = recordArea_;
        serviceProperty_.semaphoreTableEA = semaphoreArea_;
    }
    void TearDown() override {
        PRESPsService_g_failCountdown = -1;
        if (service_ != nullptr) {
            destroyService(service_);
        }
        if (participant_ != nullptr) {
            destroy(participant_);
        }
        prestest::ParticipantFixture::TearDown();
    }
    PRESParticipant *participant() {
        if (participant_ == nullptr) {
            participant_ = create(security_);
        }
        return participant_;
    }
    PRESPsService *newService() {
        serviceProperty_.participant = participant();
        return PRESPsService_new(&serviceProperty_, worker_);
    }
    void destroyService(PRESPsService *service) {
        int failReason = 0;
        EXPECT_EQ(slot<PRESServiceLifecycleFnc>(service, PRES_SERVICE_SLOT_SHUTDOWN)(
                      &service->parent, &failReason, worker_),
                  1);
        (void)PRESParticipant_setService(participant_, nullptr, worker_);
        slot<PRESServiceDeleteFnc>(service, PRES_SERVICE_SLOT_DELETE)(&service->parent, worker_);
        if (service == service_) {
            service_ = nullptr;
        }
        cleanup();
    }
    template <typename Fnc> static Fnc slot(PRESPsService *service, int index) {
        return reinterpret_cast<Fnc>(service->parent.operations[index]);
    }
    int tableCount() {
        int count = 0;
        for (const char *name : kTableNames) {
            count += hasTable(name) ? 1 : 0;
        }
        return count;
    }

    REDAExclusiveArea *serviceArea_ = env_.area(22, "service");
    REDAExclusiveArea *semaphoreArea_ = env_.area(35, "semaphores");
    PRESPsServiceProperty serviceProperty_{};
    PRESParticipant *participant_ = nullptr;
    PRESPsService *service_ = nullptr;
    const PRESParticipantSecurityPlugins *security_ = nullptr;
};

} // namespace pstest

#endif
