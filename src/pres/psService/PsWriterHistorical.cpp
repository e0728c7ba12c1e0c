// A historical sample a topic query found in the writer's history: added to
// the query's session and handed to the writer services, with the writer's
// record already open.
#include <arpa/inet.h>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psWriter.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {
namespace {

constexpr uint32_t kBuiltinKindBit = 0x80u;

using pavo::reda::snLess;

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

class HistoricalWrite {
  public:
    HistoricalWrite(PRESLocalEndpoint *writer, int *failReason, PRESPsServiceWriterRW *rw,
                    REDACursor *cursor, REDAWorker *worker)
        : writer_(writer), reason_(failReason != nullptr ? failReason : &scratch_), rw_(rw),
          cursor_(cursor), worker_(worker),
          me_(reinterpret_cast<PRESPsService *>(writer->head.service)) {}

    bool open() {
        start_ = serviceNow(me_);
        if (rw_->endpoint == nullptr || rw_->endpoint->head.entity.state != 1) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return false;
        }
        ro_ = static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor_));
        if (ro_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return false;
        }
        return true;
    }

    // 1 added (sample_ NULL when no session took it), 0 refused (reason set).
    bool add(const MIGRtpsGuid *topicQueryGuid, const MIGRtpsGuid *networkReader, int lastSample,
             const PAVO_WriterHistory_Sample *historical) {
        const PRESPsServiceWriterWritePath &w = rw_->writePath;
        const bool reliable = rw_->reliability.kind == kReliableWriter;
        const int skipSendWindow =
            w.strictSendWindow == 0 && isZero(rw_->reliability.maxBlockingTime) ? 1 : 0;
        now_ = serviceNow(me_);
        int32_t before[2] = {0, 0};
        if (reliable) {
            int32_t ids[2] = {-1, -2};
            (void)PRESWriterHistoryDriver_getNonReclaimableCount(rw_->historyDriver, before, 2, ids,
                                                                 worker_);
        }
        if (w.autoThrottle.enable != 0 && me_->busyWaitCalibration != 0) {
            PRESPsWriter_spin(rw_, reliable ? before[1] : 0, me_->busyWaitCalibration, &now_);
        }
        int code = 0;
        const int added = PRESWriterHistoryDriver_addHistorical(
            rw_->historyDriver, &code, &sample_, historical, -1, topicQueryGuid, networkReader,
            lastSample, skipSendWindow, me_->parent.participant, worker_);
        if (reliable) {
            int32_t after[2] = {0, 0};
            int32_t ids[2] = {-1, -2};
            (void)PRESWriterHistoryDriver_getNonReclaimableCount(rw_->historyDriver, after, 2, ids,
                                                                 worker_);
            (void)PRESPsService_checkReliableQueueStatus(me_, rw_, before[0], after[0], before[1],
                                                         after[1]);
        }
        if (added) {
            return true;
        }
        refused(code);
        return false;
    }

    // The driver's code of a refused add, as the write maps it; an expired
    // lifespan is no failure.
    void refused(int code) {
        switch (code) {
        case kCodeSequenceOrder:
            warn(MOX_LOG_ANY_FAILURE_s, "sequence number order");
            *reason_ = PRES_RETURN_SEQUENCE_OUT_OF_ORDER;
            return;
        case kCodeTimestampOrder:
            warn(MOX_LOG_ANY_FAILURE_s, "timestamp order");
            *reason_ = PRES_RETURN_TIMESTAMP_OUT_OF_ORDER;
            return;
        case kCodeLifespanExpired:
            expired_ = true;
            return;
        case kCodeOutstandingLoans:
            warn(MOX_LOG_ANY_s, "unexpected outstanding loans");
            [[fallthrough]];
        case kCodeFull:
        case kCodeBatchInstanceFull:
        case kCodeSendWindowFull:
            PRESLog_local(kSubmodule, &MOX_LOG_ANY_s, "collator full");
            *reason_ = PRES_RETURN_TIMEOUT;
            return;
        case kCodeInstanceLimit:
            warn(MOX_LOG_ANY_s, "collator out of resources");
            *reason_ = PRES_RETURN_OUT_OF_RESOURCES;
            return;
        case kCodeNoInstance:
            warn(MOX_LOG_ANY_FAILURE_s, "collator write no instance");
            *reason_ = PRES_RETURN_NO_INSTANCE;
            return;
        default:
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "collator addHistorical");
        }
    }

    // Stamps the assertion and hands the added sample to the writer
    // services.
    bool handOver(int *sessionIndex, REDASequenceNumber *reliableSn) {
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        w.lastAssertTime = now_;
        if ((writer_->head.entity.guid.objectId & kBuiltinKindBit) == 0) {
            (void)PRESParticipant_updateLiveliness(me_->parent.participant, &now_);
        }
        if (sample_ == nullptr || w.sampleArray == nullptr) {
            return true; // no session took it
        }
        const MOXNtpTime remaining = remainingTime(rw_->reliability.maxBlockingTime, start_, now_);
        const int32_t session = sample_->sessionIndex;
        if (sessionIndex != nullptr) {
            *sessionIndex = session;
        }
        // Slot 0 goes out through the session its id names, with that
        // session's first numbers: an add leaves them so for its own
        // samples, the historical add does not, and the last write's are
        // another session's (its id would send the sample on the regular
        // session, its first number could tell the query's readers that the
        // samples are gone). They are put back after: the slot's id also
        // names the history session of slot 0 for the writer services'
        // callbacks.
        w.sampleArray[0] = sample_;
        const bool own = session >= 0 && session < w.sessionCount && w.sessionIds != nullptr &&
                         w.firstSnArray != nullptr && w.thirdSnArray != nullptr;
        const Slot saved =
            own ? Slot{w.sessionIds[0], w.firstSnArray[0], w.thirdSnArray[0]} : Slot{};
        if (own) {
            w.sessionIds[0] = session;
            if (!PRESWriterHistoryDriver_getFirstAvailableSn(rw_->historyDriver, &w.firstSnArray[0],
                                                             &w.thirdSnArray[0], 1, &session,
                                                             worker_)) {
                // Nothing raised: the services keep the numbers they have.
                w.firstSnArray[0] = REDASequenceNumber{0, 0};
                w.thirdSnArray[0] = REDASequenceNumber{0, 0};
            }
        }
        REDASequenceNumber scratchSn{0, 0};
        const int written =
            PRESPsWriter_writeCommend(me_, reliableSn != nullptr ? reliableSn : &scratchSn, ro_,
                                      rw_, 0, 0, &remaining, &now_, worker_);
        if (own) {
            w.sessionIds[0] = saved.id;
            w.firstSnArray[0] = saved.first;
            w.thirdSnArray[0] = saved.third;
        }
        if (!written) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "failed to write sample in Commend");
            return false;
        }
        if (session >= 0 && session < w.sessionCount && w.secondSnArray != nullptr &&
            snLess(w.secondSnArray[session], sample_->generatorSample.sn)) {
            w.secondSnArray[session] = sample_->generatorSample.sn;
        }
        if (snLess(w.lastVirtualSn, sample_->generatorSample.virtualSn)) {
            w.lastVirtualSn = sample_->generatorSample.virtualSn;
        }
        return true;
    }

    void finish() {
        if (sample_ != nullptr) {
            PRESWriterHistoryDriver_finish(rw_->historyDriver, sample_, &now_, worker_);
            if (rw_->writePath.sampleArray != nullptr && rw_->writePath.sampleArray[0] == sample_) {
                rw_->writePath.sampleArray[0] = nullptr;
            }
            sample_ = nullptr;
        }
    }

    bool expired() const { return expired_; }

  private:
    // What slot 0 of the session arrays holds.
    struct Slot {
        int32_t id = 0;
        REDASequenceNumber first{0, 0};
        REDASequenceNumber third{0, 0};
    };
    static void warn(const MOXLogMessage &message, const char *text) {
        PRESLog_warn(kSubmodule, &message, text);
    }

    PRESLocalEndpoint *writer_;
    int scratch_ = 0;
    int *reason_;
    PRESPsServiceWriterRW *rw_;
    REDACursor *cursor_;
    REDAWorker *worker_;
    PRESPsService *me_;
    const PRESPsServiceWriterRO *ro_ = nullptr;
    MOXNtpTime start_{}, now_{};
    PAVO_WriterHistory_Sample *sample_ = nullptr;
    bool expired_ = false;
};

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_writeHistoricalWithCursor(
    struct PRESLocalEndpoint *writer, int *failReason, int *sessionIndex,
    struct REDASequenceNumber *reliableSn, struct PRESPsServiceWriterRW *writerRW,
    struct REDACursor *writerCursor, int32_t, const struct MIGRtpsGuid *topicQueryGuid,
    const struct MIGRtpsGuid *relatedReaderGuid, int lastSample,
    const struct PAVO_WriterHistory_Sample *historical, struct REDAWorker *worker) {
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_ERROR;
    }
    if (writer == nullptr || writerRW == nullptr || writerCursor == nullptr ||
        historical == nullptr) {
        preconditionFailed();
        return 0;
    }
    MIGRtpsGuid networkReader{};
    if (relatedReaderGuid != nullptr) {
        networkReader = {htonl(relatedReaderGuid->hostId), htonl(relatedReaderGuid->appId),
                         htonl(relatedReaderGuid->instanceId), htonl(relatedReaderGuid->objectId)};
    }
    HistoricalWrite write(writer, failReason, writerRW, writerCursor, worker);
    if (!write.open()) {
        return 0;
    }
    if (!write.add(topicQueryGuid, relatedReaderGuid != nullptr ? &networkReader : nullptr,
                   lastSample, historical)) {
        if (write.expired()) {
            if (failReason != nullptr) {
                *failReason = PRES_RETURN_OK;
            }
            return 1;
        }
        return 0;
    }
    const bool handed = write.handOver(sessionIndex, reliableSn);
    write.finish();
    if (handed && failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return handed ? 1 : 0;
}

} // extern "C"
