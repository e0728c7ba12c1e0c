// The walks over the matching tables when a remote endpoint goes: the
// records of a remote reader are contiguous in "pres writer matching remote
// reader" (its GUID leads the key), those of one session of a remote writer
// in "pres reader matching remote writer".
#include "PsServiceLinkI.h"
#include "osapi/activityScope.hpp"

namespace pres::psService {
using participant::sameGuid;
} // namespace pres::psService

using namespace pres::psService;

extern "C" {

int PRESPsService_removeRemoteReaderInWrrTable(PRESPsService *service,
                                               const MIGRtpsGuid *remoteReader,
                                               REDAWorker *worker) {
    if (service == nullptr || remoteReader == nullptr) {
        return 0;
    }
    ServiceCursor writers(service->cursors.writer[6], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                          worker);
    ServiceCursor matches(service->cursors.writerMatch[2], tableName(PRES_PS_SERVICE_TABLE_WRR),
                          worker);
    if (!writers || !matches.startedAndLocked()) {
        return 0;
    }
    uint32_t words[4];
    guidWords(*remoteReader, words);
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        words, "REMOVE REMOTE %s", "DR");
    const PRESPsServiceMatchingKey start{*remoteReader, 0};
    if (!matches.gotoLargerOrEqual(&start)) {
        return 1;
    }
    const MatchRemovalOptions options{};
    do {
        const auto *key = matches.key<PRESPsServiceMatchingKey>();
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
            return 0;
        }
        if (!sameGuid(key->remoteGuid, *remoteReader)) {
            break;
        }
        if (removeWriterMatch(service, matches, writers, options, worker) < 0) {
            return 0;
        }
    } while (matches.gotoNext());
    return 1;
}

int PRESPsService_removeRemoteWriterInRrwTable(PRESPsService *service,
                                               const MIGRtpsGuid *remoteWriter,
                                               const MOXNtpTime *now, int32_t sessionCount,
                                               REDAWorker *worker) {
    if (service == nullptr || remoteWriter == nullptr) {
        return 0;
    }
    const MOXNtpTime eventTime = now != nullptr ? *now : MOXNtpTime{};
    const MOXNtpTime internal = internalClockTime(service, eventTime);
    ServiceCursor readers(service->cursors.reader[6], tableName(PRES_PS_SERVICE_TABLE_READER),
                          worker);
    ServiceCursor matches(service->cursors.readerMatch[2], tableName(PRES_PS_SERVICE_TABLE_RRW),
                          worker);
    if (!readers || !matches.startedAndLocked()) {
        return 0;
    }
    uint32_t words[4];
    guidWords(*remoteWriter, words);
    pavo::osapi::ActivityScope activity(worker != nullptr ? worker->activityContext : nullptr,
                                        words, "REMOVE REMOTE %s", "DW");
    bool aliveSeen = false;
    const MatchRemovalOptions options{.aliveSeen = &aliveSeen};
    for (int32_t s = 0; s < sessionCount; ++s) {
        MIGRtpsGuid session = *remoteWriter;
        session.objectId += static_cast<uint32_t>(s) * 0x100u;
        const PRESPsServiceMatchingKey start{session, 0};
        if (!matches.gotoLargerOrEqual(&start)) {
            continue;
        }
        do {
            const auto *key = matches.key<PRESPsServiceMatchingKey>();
            if (key == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matches.table());
                return 0;
            }
            if (!sameGuid(key->remoteGuid, session)) {
                break;
            }
            if (removeReaderMatch(service, matches, readers, options, internal, eventTime, worker) <
                0) {
                return 0;
            }
        } while (matches.gotoNext());
    }
    return 1;
}

} // extern "C"
