// The participant announcement channel's sends: the first announcement with
// its initial burst, and resends on demand through the anonymous writer.
#include "pres/pres_participantChannel.h"

#include "log/PresLog.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_common.h"
#include "pres/pres_psWriter.h"

namespace {

void logSendFailure() {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                              "participant announcement");
}

bool usable(const PRESParticipantAnnouncementChannel *channel) {
    if (channel == nullptr || channel->property == nullptr ||
        channel->parent.nonSecureWriter == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    return true;
}

// The locators of a list, as many as a locator policy holds.
PRESLocatorQosPolicy policyOf(const MOXNetioLocator *locators, int count) {
    PRESLocatorQosPolicy policy{};
    policy.count = count < PRES_LOCATOR_LIST_MAX_COUNT ? count : PRES_LOCATOR_LIST_MAX_COUNT;
    for (int i = 0; i < policy.count; ++i) {
        policy.locators[i] = locators[i];
    }
    return policy;
}

int resendOn(PRESParticipantAnnouncementChannel *channel, int *failReason,
             const MOXNetioLocator *multicast, int multicastCount, const MOXNetioLocator *unicast,
             int unicastCount, int count, int initial, REDAWorker *worker) {
    const PRESParticipantAnnouncementChannelProperty &p = *channel->property;
    const PRESLocatorQosPolicy multicastPolicy = policyOf(multicast, multicastCount);
    const PRESLocatorQosPolicy unicastPolicy = policyOf(unicast, unicastCount);
    return PRESPsWriter_resend(
        static_cast<PRESLocalEndpoint *>(channel->parent.nonSecureWriter->endpoint), failReason,
        &p.minInitialAnnouncementPeriod, &p.maxInitialAnnouncementPeriod, count,
        multicastCount > 0 ? &multicastPolicy : nullptr,
        unicastCount > 0 ? &unicastPolicy : nullptr, initial, worker);
}

} // namespace

extern "C" {

int PRESParticipantAnnouncementChannel_startDiscovery(
    struct PRESParticipantAnnouncementChannel *channel, void *sample, struct REDAWorker *worker) {
    if (!usable(channel)) {
        return 0;
    }
    int reason = PRES_RETURN_OK;
    if (!PRESParticipantChannel_write(&channel->parent, &reason, 0, 1, sample, worker)) {
        logSendFailure();
        return 0;
    }
    const int resends = channel->property->initialAnnouncementCount - 1;
    if (resends > 0 && !resendOn(channel, &reason, nullptr, 0, nullptr, 0, resends, 1, worker)) {
        logSendFailure();
        return 0;
    }
    return 1;
}

int PRESParticipantAnnouncementChannel_resend(struct PRESParticipantAnnouncementChannel *channel,
                                              int *failReason,
                                              const struct MOXNetioLocator *multicastLocators,
                                              int multicastCount,
                                              const struct MOXNetioLocator *unicastLocators,
                                              int unicastCount, int count,
                                              struct REDAWorker *worker) {
    if (!usable(channel) || (multicastCount > 0 && multicastLocators == nullptr) ||
        (unicastCount > 0 && unicastLocators == nullptr)) {
        if (failReason != nullptr) {
            *failReason = PRES_RETURN_BAD_PARAMETER;
        }
        return 0;
    }
    if (!resendOn(channel, failReason, multicastLocators, multicastCount, unicastLocators,
                  unicastCount, count, 0, worker)) {
        logSendFailure();
        return 0;
    }
    return 1;
}

int PRESParticipantAnnouncementChannel_getParticipantAnnouncementResendCount(
    struct PRESParticipantAnnouncementChannel *channel, int *countOut, struct REDAWorker *worker) {
    if (channel == nullptr || countOut == nullptr || channel->parent.nonSecureWriter == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const int count = PRESPsWriter_getParticipantAnnouncementResendCount(
        static_cast<PRESLocalEndpoint *>(channel->parent.nonSecureWriter->endpoint), worker);
    if (count < 0) {
        return 0;
    }
    *countOut = count;
    return 1;
}

} // extern "C"
