// The addresses of the functions the operation table and the records are
// filled with, taken where no header declares them with their own types.
#include <cstddef>

#define PS_SLOT_NAMES(X)                                                                           \
    X(PRESPsService_createGroup)                                                                   \
    X(PRESPsService_destroyGroup)                                                                  \
    X(PRESPsService_hasGroup)                                                                      \
    X(PRESPsService_createLocalEndpoint)                                                           \
    X(PRESPsService_destroyLocalEndpoint)                                                          \
    X(PRESPsService_assertRemoteEndpoint)                                                          \
    X(PRESPsService_isRemoteEndpointMatched)                                                       \
    X(PRESPsService_updateRemoteEndpointsUnicastLocators)                                          \
    X(PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor)                                \
    X(PRESPsService_removeRemoteEndpoint)                                                          \
    X(PRESPsService_removeRemoteEndpointsByTopic)                                                  \
    X(PRESPsService_removeMatchingRemoteEndpoints)                                                 \
    X(PRESPsService_removePendingForRemovalRemoteEndpoints)                                        \
    X(PRESPsService_unregisterRemoteEndpoint)                                                      \
    X(PRESPsService_unregisterMatchingRemoteEndpoints)                                             \
    X(PRESPsService_notifyOfTopicDataChange)                                                       \
    X(PRESPsService_setLocalEndpointConfigListener)                                                \
    X(PRESPsService_getLocalEndpointConfigListener)                                                \
    X(PRESPsService_setRemoteEndpointConfigListener)                                               \
    X(PRESPsService_getRemoteEndpointConfigListener)                                               \
    X(PRESPsService_getBuiltinChannelForwarder)                                                    \
    X(PRESPsService_notifyOfContentFilterPolicyChange)                                             \
    X(PRESPsService_lookupEntity)                                                                  \
    X(PRESPsService_dispatchBuiltinChannelSample)                                                  \
    X(PRESPsService_enableGroup)                                                                   \
    X(PRESPsService_enableLocalEndpoint)                                                           \
    X(PRESPsService_setServiceListener)                                                            \
    X(PRESPsService_getServiceListener)                                                            \
    X(PRESPsService_enable)                                                                        \
    X(PRESPsService_enableAllEntities)                                                             \
    X(PRESPsService_destroyAllEntities)                                                            \
    X(PRESPsService_delete)                                                                        \
    X(PRESPsService_shutdown)                                                                      \
    X(PRESPsService_retransformSamples)                                                            \
    X(PRESPsService_storeKeyRevisionCryptoTokens)                                                  \
    X(PRESPsService_setLocalEndpointProperty)                                                      \
    X(PRESPsService_getLocalEndpointProperty)                                                      \
    X(PRESPsService_setLocalEndpointListener)                                                      \
    X(PRESPsService_getLocalEndpointListener)                                                      \
    X(PRESPsService_setGroupProperty)                                                              \
    X(PRESPsService_getGroupProperty)                                                              \
    X(PRESPsService_setGroupListener)                                                              \
    X(PRESPsService_getGroupListener)                                                              \
    X(PRESPsService_lookupEndpointFromGroup)                                                       \
    X(PRESPsService_lookupEndpointByGuidFromGroup)                                                 \
    X(PRESPsService_destroyAllLocalEndpointsInGroup)                                               \
    X(PRESPsService_cleanup)                                                                       \
    X(PRESPsService_finalizeFilteredRemoteReader)                                                  \
    X(PRESPsService_finalizeFilteredTypeWriter)                                                    \
    X(PRESPsService_getLocalReaderIterator)                                                        \
    X(PRESPsService_getLocalWriterIterator)                                                        \
    X(PRESPsService_registerInstance)

extern "C" {
#define PS_DECLARE(name) void name(void);
PS_SLOT_NAMES(PS_DECLARE)
void PRESPsService_readerSampleListenerOnNewDataAnon(void);
void PRESPsService_readerSampleListenerOnNewData(void);
void PRESPsService_writerSampleListenerOnWriterInfoListRequest(void);
void PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(void);
void PRESPsService_onWriterDeadlineEvent(void);
void PRESPsService_onNotifyPsServiceListener(void);
void PRESPsService_onDeferredWriteEvent(void);
void PRESService_unblockWriter(void);
#undef PS_DECLARE
}

namespace pstest {

const void *const *slotAddresses() {
    static const void *const addresses[] = {
#define PS_ENTRY(name) reinterpret_cast<const void *>(name),
        PS_SLOT_NAMES(PS_ENTRY)
#undef PS_ENTRY
    };
    return addresses;
}

const char *const *slotNames() {
    static const char *const names[] = {
#define PS_NAME(name) #name,
        PS_SLOT_NAMES(PS_NAME)
#undef PS_NAME
    };
    return names;
}

const void *recordAddress(int which) {
    const void *const all[] = {
        reinterpret_cast<const void *>(PRESPsService_readerSampleListenerOnNewDataAnon),
        reinterpret_cast<const void *>(PRESPsService_readerSampleListenerOnNewData),
        reinterpret_cast<const void *>(PRESPsService_writerSampleListenerOnWriterInfoListRequest),
        reinterpret_cast<const void *>(
            PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair),
        reinterpret_cast<const void *>(PRESPsService_onWriterDeadlineEvent),
        reinterpret_cast<const void *>(PRESPsService_onNotifyPsServiceListener),
        reinterpret_cast<const void *>(PRESPsService_onDeferredWriteEvent),
        reinterpret_cast<const void *>(PRESService_unblockWriter),
        reinterpret_cast<const void *>(PRESPsService_cleanup),
        reinterpret_cast<const void *>(PRESPsService_enableAllEntities),
        reinterpret_cast<const void *>(PRESPsService_destroyAllEntities),
        reinterpret_cast<const void *>(PRESPsService_removeMatchingRemoteEndpoints)};
    return all[which];
}

} // namespace pstest
