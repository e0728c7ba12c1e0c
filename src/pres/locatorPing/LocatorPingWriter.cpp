// The locator ping writer's way through the pub/sub service: each ping
// written to one of the anonymous writer's destinations only, and the
// destination list pushed to the anonymous writer after a change.
#include "LocatorPingI.h"
#include "commend/commend_anonWriterService.h"
#include "log/PresLog.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantEndpoint.h"
#include "psService/PsBuiltinWrite.h"
#include "reda/reda_inlineList.h"

namespace pavo::pres::locatorPing {
namespace {

PRESService *serviceOf(void *endpoint) {
    return endpoint != nullptr ? static_cast<PRESLocalEndpointHead *>(endpoint)->service : nullptr;
}

} // namespace

int writeOfService(void *endpoint, const PRESLocatorPingMessage *message,
                   const MOXNetioLocator *destination, REDAWorker *worker) {
    if (endpoint == nullptr || message == nullptr || destination == nullptr) {
        return 0;
    }
    // A one-entry list of the anonymous writer service's own node kind,
    // which it compares with the writer's destinations.
    COMMENDAnonWriterServiceSampleLocatorNode node{};
    node.locatorInfo.locator = *destination;
    node.locatorInfo.locator.hostName = nullptr;
    REDAInlineList listed;
    REDAInlineList_initialize(&listed);
    REDAInlineList_addNodeToBackEA(&listed, &node.parent);
    int reason = PRES_RETURN_ERROR;
    const int ok = ::pavo::pres::psService::writeToListedLocators(
        static_cast<PRESLocalEndpoint *>(endpoint), &reason, message, &listed, worker);
    REDAInlineList_removeNodeEA(&listed, &node.parent);
    if (ok == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                          "Failed to complete directed write");
    }
    return ok;
}

int setDestinationsOfService(void *writerRecord, MOXNetioDestinationList *list,
                             REDAWorker *worker) {
    auto *writer = static_cast<PRESLocatorPingWriter *>(writerRecord);
    if (writer == nullptr || writer->property == nullptr || list == nullptr) {
        return 0;
    }
    PRESService *service = serviceOf(writer->endpoint);
    PRESPsAnonWriterProperty &property = *writer->property;
    property.destinationList = list;
    property.changeList = &list->changes;
    const int ok = service != nullptr && PRESPsService_setAnonWriterProperty(
                                             service, nullptr, writer->endpoint, &property, worker);
    if (ok != 0) {
        MOXNetioDestinationList_resetChangeList(list);
    }
    property.destinationList = nullptr;
    property.changeList = nullptr;
    return ok;
}

} // namespace pavo::pres::locatorPing
