// The participant announcement channel's host-name update.
#include "pres/pres_participantChannel.h"

#include <cstring>

#include "log/PresLog.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_PARTICIPANT;

// Gives the log calls a printable string: a null worker, or one without a name, yields an empty
// string in place of a null pointer.
const char *nameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

} // namespace

extern "C" {

// A result of 1 means the destination list took the update and, if that changed the list, the
// anonymous writer property was refreshed too. Bad arguments or a failure in one of the steps give
// 0. The first parameter is ignored.
int PRESParticipantAnnouncementChannel_onHostnameUpdated(void *, void *channelHolder,
                                                         const struct MOXNetioLocator *locator,
                                                         const PAVO_Transport_Address_t *newAddress,
                                                         struct REDAWorker *worker) {
    PRESParticipantAnnouncementChannel *channel = nullptr;
    if (channelHolder != nullptr) {
        // The holder's bytes contain a channel pointer. Copying them out avoids reading through a
        // cast pointer; a null holder leaves channel null, which the check below rejects.
        std::memcpy(&channel, channelHolder, sizeof channel);
    }
    if (channel == nullptr || channel->destinationList == nullptr || locator == nullptr ||
        newAddress == nullptr || worker == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, channel->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, nameOf(worker));
        return 0;
    }
    int result = 1;
    // While this stays 0 the writer property is not refreshed. Once it is set, a channel without
    // updateAnonWriterProperty counts as a failure.
    int changed = 0;
    if (!MOXNetioDestinationList_update(channel->destinationList, locator, newAddress, &changed,
                                        worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "destination update");
        result = 0;
    } else if (changed && (channel->updateAnonWriterProperty == nullptr ||
                           !channel->updateAnonWriterProperty(channel, worker))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                  "anonymous participant announcement writer property");
        result = 0;
    } else {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_UPDATE_TEMPLATE, "hostname");
    }
    // Runs after success and after failure alike, so that the area entered above is not left held.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, channel->exclusiveArea)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s, nameOf(worker));
        result = 0;
    }
    return result;
}

} // extern "C"
