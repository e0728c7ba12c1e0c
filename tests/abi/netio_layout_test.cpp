// Layouts of the network I/O records that outer libraries and the layers
// above build, copy or read in place.
#include <gtest/gtest.h>

#include <cstddef>

#include "mig/mig_interpreter.h"
#include "netio/netio_address.h"
#include "netio/netio_aliasList.h"
#include "netio/netio_configurator.h"
#include "netio/netio_destinationList.h"
#include "netio/netio_locator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "netio/netio_stat.h"

static_assert(sizeof(MOXNetioLocator) == 56);
static_assert(offsetof(MOXNetioLocator, address) == 4);
static_assert(offsetof(MOXNetioLocator, hostName) == 24);
static_assert(offsetof(MOXNetioLocator, port) == 32);
static_assert(offsetof(MOXNetioLocator, encapsulationCount) == 36);
static_assert(offsetof(MOXNetioLocator, encapsulations) == 40);
static_assert(offsetof(MOXNetioLocator, lossProbability) == 48);
static_assert(offsetof(MOXNetioLocator, disabled) == 52);
static_assert(sizeof(MOXNetioLocatorCompareOptions) == 16);
// The message generator reaches the sender through a group's first field.
static_assert(offsetof(MOXNetioSenderDestinationGroup, sender) == 0);
static_assert(sizeof(MOXNetioSenderCaptureRequest) == 56);
static_assert(offsetof(MOXNetioSenderCaptureRequest, plainBuffers) == 48);
static_assert(sizeof(MOXNetioCapTransportContext) == 48);
static_assert(offsetof(MOXNetioCapTransportContext, transport_classid) == 44);
// The receive loop hands the received-message record to the message
// interpreter as it is.
static_assert(sizeof(MOXNetioReceivedMessage) == sizeof(MIGInterpreterReceivedMessage));
static_assert(offsetof(MOXNetioReceivedMessage, loan) ==
              offsetof(MIGInterpreterReceivedMessage, loan));
static_assert(offsetof(MOXNetioReceivedMessage, transportContext) ==
              offsetof(MIGInterpreterReceivedMessage, transportContext));
static_assert(offsetof(MOXNetioReceivedMessage, receptionTime) ==
              offsetof(MIGInterpreterReceivedMessage, receptionTime));
static_assert(offsetof(MOXNetioReceivedMessage, captureContext) ==
              offsetof(MIGInterpreterReceivedMessage, captureContext));
static_assert(offsetof(MOXNetioReceiverResourceTableRecordRW, outstandingLoan) == 24);
static_assert(offsetof(MOXNetioLocatorCompareOptions, comparePort) == 12);
static_assert(sizeof(MOXNetioLocatorInlineNode) == 80);
static_assert(offsetof(MOXNetioLocatorInlineNode, locator) == 24);
static_assert(sizeof(MOXNetioAliasList) == 129);
static_assert(sizeof(MOXNetioAddressFilter) == 32);
static_assert(offsetof(MOXNetioAddressFilter, mask) == 16);
static_assert(offsetof(MOXNetioLocatorInfo, transport_priority) == 56);
static_assert(offsetof(MOXNetioLocatorInfo, aliasList) == 60);
static_assert(sizeof(MOXNetioLocatorInfo) == 192);
static_assert(offsetof(MOXNetioCommonTableRecordKey, resourceWR) == 192);
static_assert(offsetof(MOXNetioCommonTableRecordKey, plugin) == 208);
static_assert(sizeof(MOXNetioWorkerStat) == 80);
static_assert(offsetof(MOXNetioWorkerStat, timeSendEntered) == 16);
static_assert(offsetof(MOXNetioWorkerStat, timeReceiveExited) == 64);

static_assert(sizeof(MOXNetioConfiguratorProperty) == 48);
static_assert(offsetof(MOXNetioConfiguratorProperty, networkAddressSeparator) == 36);
static_assert(offsetof(MOXNetioConfiguratorProperty, aliasAddressSeparator) == 37);
static_assert(offsetof(MOXNetioConfiguratorProperty, use510CompatibleLocatorKinds) == 44);
static_assert(sizeof(MOXNetioConfiguratorConcurrency) == 24);
static_assert(offsetof(MOXNetioConfigurator, database) == 48);
static_assert(offsetof(MOXNetioConfigurator, concurrency) == 56);
static_assert(offsetof(MOXNetioConfigurator, nextDestinationRouteKey) == 80);
static_assert(offsetof(MOXNetioConfigurator, installedPluginsCursorPerWorker) == 88);
static_assert(offsetof(MOXNetioConfigurator, state) == 112);
static_assert(offsetof(MOXNetioConfigurator, stoppedListener) == 120);
static_assert(offsetof(MOXNetioConfigurator, equivalentAddressesSupported) == 128);
static_assert(sizeof(MOXNetioConfiguratorPluginTableRecordRO) == 145);
static_assert(sizeof(MOXNetioConfiguratorPopulateParams) == 16);
static_assert(sizeof(MOXNetioTransportInfo) == 8);
static_assert(sizeof(MOXNetioTransportClassIdList) == 40);
static_assert(offsetof(MOXNetioTransportClassIdList, value) == 8);
static_assert(offsetof(MOXNetioConfiguratorPopulateParams, keepHostName) == 12);
static_assert(offsetof(MOXNetioConfiguratorPluginTableRecordRO, networkAddress) == 129);
static_assert(offsetof(MOXNetioConfiguratorRoutingTableRecordRO, serviceAddressRange) == 4);
static_assert(offsetof(MOXNetioConfiguratorRoutingTableRecordRO, pluginWR) == 40);
static_assert(sizeof(MOXNetioConfiguratorRoutingTableRecordRO) == 56);

static_assert(sizeof(MOXNetioDestinationListNode) == 96);
static_assert(offsetof(MOXNetioDestinationListNode, refCount) == 80);
static_assert(offsetof(MOXNetioDestinationListNode, initialPeerRefCount) == 92);
static_assert(offsetof(MOXNetioDestinationListRefCountListener, getLocatorRefCount) == 8);
static_assert(offsetof(MOXNetioDestinationList, names) == 48);
static_assert(offsetof(MOXNetioDestinationList, searchList) == 96);

TEST(NetioLayout, Records) {
    SUCCEED();
}
