// The benchmarks' participant over a passive facade with a pub/sub service:
// a worker, a database, a configurator and the system clock, built once by
// the benchmark that needs them and kept to exit. service() is NULL when
// any step failed.
#ifndef bench_presServiceBench_h
#define bench_presServiceBench_h
#include "clock/clock_clock.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"

namespace benchsupport {

class PsServiceEnvironment {
  public:
    // serviceLevel and the names are the service's and the remote endpoint
    // records' exclusive areas; recordsLevel is the latter's level (below the
    // participant's records, 30, when the benchmark links endpoints);
    // security, when given, the participant's security plugins.
    PsServiceEnvironment(int serviceLevel, const char *serviceName, const char *recordsName,
                         int recordsLevel = 32,
                         const PRESParticipantSecurityPlugins *security = nullptr) {
        factory_ = REDAWorkerFactory_new(1024);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        const REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
        database_ = REDADatabase_new(factory_, area(100, "database"), &databaseProperty, worker_);
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 nullptr, worker_);
        clock_ = MOXSystemClock_new();
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        property.securityPluginsLoaded = security != nullptr ? 1 : 0;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        if (configurator_ == nullptr || clock_ == nullptr) {
            return;
        }
        participant_ = PRESParticipant_new(
            &guid, configurator_, factory_, database_, clock_, nullptr, area(20, "participant"),
            area(25, "topics"), area(30, "records"), nullptr, nullptr, &property, nullptr, 0,
            security, nullptr, nullptr, nullptr, worker_);
        if (participant_ == nullptr) {
            return;
        }
        PRESPsServiceProperty serviceProperty;
        PRESPsServiceProperty_getDefault(&serviceProperty);
        serviceProperty.participant = participant_;
        serviceProperty.workerFactory = factory_;
        serviceProperty.database = database_;
        serviceProperty.exclusiveArea = area(serviceLevel, serviceName);
        serviceProperty.remoteEndpointRecordEA = area(recordsLevel, recordsName);
        serviceProperty.semaphoreTableEA = area(35, "semaphores");
        serviceArea_ = serviceProperty.exclusiveArea;
        service_ = PRESPsService_new(&serviceProperty, worker_);
    }
    PsServiceEnvironment(const PsServiceEnvironment &) = delete;
    PsServiceEnvironment &operator=(const PsServiceEnvironment &) = delete;

    PRESPsService *service() const { return service_; }
    REDAWorker *worker() const { return worker_; }

  protected:
    // A known remote participant of that prefix, as discovery leaves it.
    bool addRemoteParticipant(const uint32_t *prefix, const PRESProductVersion &version = {}) {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.remoteParticipant[0],
                                                         &cursor, nullptr, worker_)) {
            return false;
        }
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        PRESRemoteParticipantRW rw{};
        rw.productVersion = version;
        const bool ok =
            REDACursor_lockTable(cursor, nullptr) &&
            REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, nullptr, &rw,
                                              participant_->recordExclusiveArea);
        REDACursor_finish(cursor);
        return ok;
    }
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    PRESParticipant *participant_ = nullptr;
    REDAExclusiveArea *serviceArea_ = nullptr;
    PRESPsService *service_ = nullptr;
};

} // namespace benchsupport

#endif
