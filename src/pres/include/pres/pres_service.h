/* pres/pres_service.h: the pub/sub service as the participant reaches it: a
 * table of operation slots followed by the owning participant. Every slot
 * takes the service first and, where it has one, the calling worker last.
 * Also the head that every presentation-layer entity record begins with, and
 * the heads of the service's groups and local endpoints through which the
 * participant finds the service that owns them. */
#ifndef pres_service_h
#define pres_service_h
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_condition.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESSequenceOctet;
struct PRESTypePlugin;
struct REDAExclusiveArea;
struct REDAWorker;

typedef void (*PRESServiceOperation)(void);

/* The slots in order. */
#define PRES_SERVICE_SLOT_CREATE_GROUP 0
#define PRES_SERVICE_SLOT_DESTROY_GROUP 1
#define PRES_SERVICE_SLOT_HAS_GROUP 2
#define PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT 3
#define PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT 4
#define PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT 5
#define PRES_SERVICE_SLOT_IS_REMOTE_ENDPOINT_MATCHED 6
#define PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS 7
#define PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS_WITH_CURSOR 8
#define PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT 9
#define PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC 10
#define PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS 11
#define PRES_SERVICE_SLOT_REMOVE_PENDING_FOR_REMOVAL_REMOTE_ENDPOINTS 12
#define PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT 13
#define PRES_SERVICE_SLOT_UNREGISTER_MATCHING_REMOTE_ENDPOINTS 14
#define PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE 15
#define PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_CONFIG_LISTENER 16
#define PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_CONFIG_LISTENER 17
#define PRES_SERVICE_SLOT_SET_REMOTE_ENDPOINT_CONFIG_LISTENER 18
#define PRES_SERVICE_SLOT_GET_REMOTE_ENDPOINT_CONFIG_LISTENER 19
#define PRES_SERVICE_SLOT_GET_BUILTIN_CHANNEL_FORWARDER 20
#define PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE 21
#define PRES_SERVICE_SLOT_LOOKUP_ENTITY 22
#define PRES_SERVICE_SLOT_DISPATCH_BUILTIN_CHANNEL_SAMPLE 23
#define PRES_SERVICE_SLOT_ENABLE_GROUP 24
#define PRES_SERVICE_SLOT_ENABLE_LOCAL_ENDPOINT 25
#define PRES_SERVICE_SLOT_SET_SERVICE_LISTENER 26
#define PRES_SERVICE_SLOT_GET_SERVICE_LISTENER 27
#define PRES_SERVICE_SLOT_ENABLE 28
#define PRES_SERVICE_SLOT_ENABLE_ALL_ENTITIES 29
#define PRES_SERVICE_SLOT_DESTROY_ALL_ENTITIES 30
#define PRES_SERVICE_SLOT_DELETE 31
#define PRES_SERVICE_SLOT_SHUTDOWN 32
#define PRES_SERVICE_SLOT_RETRANSFORM_SAMPLES 33
#define PRES_SERVICE_SLOT_STORE_KEY_REVISION_CRYPTO_TOKENS 34
#define PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_PROPERTY 35
#define PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_PROPERTY 36
#define PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_LISTENER 37
#define PRES_SERVICE_SLOT_GET_LOCAL_ENDPOINT_LISTENER 38
#define PRES_SERVICE_SLOT_SET_GROUP_PROPERTY 39
#define PRES_SERVICE_SLOT_GET_GROUP_PROPERTY 40
#define PRES_SERVICE_SLOT_SET_GROUP_LISTENER 41
#define PRES_SERVICE_SLOT_GET_GROUP_LISTENER 42
#define PRES_SERVICE_SLOT_LOOKUP_ENDPOINT_FROM_GROUP 43
#define PRES_SERVICE_SLOT_LOOKUP_ENDPOINT_BY_GUID_FROM_GROUP 44
#define PRES_SERVICE_SLOT_DESTROY_ALL_LOCAL_ENDPOINTS_IN_GROUP 45
#define PRES_SERVICE_SLOT_CLEANUP 46
#define PRES_SERVICE_SLOT_FINALIZE_FILTERED_REMOTE_READER 47
#define PRES_SERVICE_SLOT_FINALIZE_FILTERED_TYPE_WRITER 48
#define PRES_SERVICE_SLOT_GET_LOCAL_READER_ITERATOR 49
#define PRES_SERVICE_SLOT_GET_LOCAL_WRITER_ITERATOR 50
#define PRES_SERVICE_SLOT_REGISTER_INSTANCE 51
#define PRES_SERVICE_SLOT_COUNT 52

struct PRESService;
struct REDACursor;
struct PRESContentFilterProperty;
struct PRESContentFilteredTopicPolicy;

/* Slot 0: a new publisher or subscriber, or NULL; word is not read. kind's
 * low byte is the group's entity kind; property NULL takes the defaults and
 * groupArea NULL the service's own area. */
typedef void *(*PRESServiceCreateGroupFnc)(struct PRESService *service, int *failReason, void *word,
                                           int kind, const void *property, void *listener,
                                           int32_t listenerMask,
                                           struct REDAExclusiveArea *groupArea,
                                           struct REDAWorker *worker);
/* Slot 1. */
typedef int (*PRESServiceDestroyGroupFnc)(struct PRESService *service, int *failReason, void *group,
                                          struct REDAWorker *worker);
/* Slot 21: sets policy on the local reader's queue, keeps a copy of
 * property and announces the reader; word is not read. */
typedef int (*PRESServiceNotifyOfContentFilterPolicyChangeFnc)(
    struct PRESService *service, void *reader, int32_t word,
    const struct PRESContentFilteredTopicPolicy *policy,
    const struct PRESContentFilterProperty *property, struct REDAWorker *worker);

/* Slot 3: a new local writer or reader of group on the local topic record
 * topic, or NULL. autoEnable (may be NULL) receives the group's auto-enable
 * flag. */
typedef void *(*PRESServiceCreateLocalEndpointFnc)(struct PRESService *service, int *failReason,
                                                   int *autoEnable, void *group,
                                                   const struct REDAWeakReference *topic,
                                                   const struct PRESTypePlugin *typePlugin,
                                                   int32_t objectId, const void *property,
                                                   const void *listener, int32_t readerListenerWord,
                                                   int32_t listenerMask, struct REDAWorker *worker);
/* Slot 4. */
typedef int (*PRESServiceDestroyLocalEndpointFnc)(struct PRESService *service, int *failReason,
                                                  void *group, void *endpoint,
                                                  struct REDAWorker *worker);
/* Slot 5: endpointData is the remote endpoint's discovery data. */
typedef int (*PRESServiceAssertRemoteEndpointFnc)(struct PRESService *service, int *failReason,
                                                  const struct MIGRtpsGuid *remoteGuid,
                                                  const void *endpointData,
                                                  struct REDAWorker *worker);
/* Slot 6: nonzero when the local endpoint localObjectId is matched with
 * remoteGuid (and the match is compatible when requireCompatible is set). */
typedef int (*PRESServiceIsRemoteEndpointMatchedFnc)(struct PRESService *service,
                                                     int32_t localObjectId,
                                                     const struct MIGRtpsGuid *remoteGuid,
                                                     int32_t requireCompatible,
                                                     struct REDAWorker *worker);
/* Slot 7: the remote user endpoints of the prefix's participant take its
 * new default unicast locators. */
typedef int (*PRESServiceUpdateRemoteEndpointsUnicastLocatorsFnc)(struct PRESService *service,
                                                                  const uint32_t *prefix,
                                                                  struct REDAWorker *worker);
/* Slot 8: the same for the participant record the caller's cursor stands on. */
typedef int (*PRESServiceUpdateRemoteEndpointsUnicastLocatorsWithCursorFnc)(
    struct PRESService *service, struct REDACursor *cursor, struct REDAWorker *worker);
/* Slots 9 and 13. */
typedef int (*PRESServiceRemoteEndpointFnc)(struct PRESService *service, int *failReason,
                                            const struct MIGRtpsGuid *remoteGuid,
                                            struct REDAWorker *worker);
/* Slot 10: topicType is the pair's record in the participant's topic/type
 * table; count (may be NULL) receives the number removed. */
typedef int (*PRESServiceRemoveRemoteEndpointsByTopicFnc)(struct PRESService *service,
                                                          int *failReason, int32_t *count,
                                                          const struct REDAWeakReference *topicType,
                                                          struct REDAWorker *worker);
/* Slot 11: the endpoints of the pattern's GUID prefix. */
typedef int (*PRESServiceRemoveMatchingRemoteEndpointsFnc)(struct PRESService *service,
                                                           const struct MIGRtpsGuid *pattern,
                                                           int32_t removeBuiltinDiscoveryEndpoints,
                                                           int32_t matchingRemovalFlag,
                                                           struct REDAWorker *worker);
/* Slot 14. */
typedef int (*PRESServiceUnregisterMatchingRemoteEndpointsFnc)(struct PRESService *service,
                                                               const struct MIGRtpsGuid *pattern,
                                                               struct REDAWorker *worker);
/* Slot 15: topic is the local topic record whose topic data changed. */
typedef int (*PRESServiceNotifyOfTopicDataChangeFnc)(struct PRESService *service,
                                                     const struct REDAWeakReference *topic,
                                                     const struct PRESSequenceOctet *topicData,
                                                     struct REDAWorker *worker);
/* Slot 22: the local group or endpoint of that GUID, or NULL. */
typedef void *(*PRESServiceLookupEntityFnc)(struct PRESService *service, int *failReason,
                                            const struct MIGRtpsGuid *guid,
                                            struct REDAWorker *worker);
/* Slot 23. */
typedef int (*PRESServiceDispatchBuiltinChannelSampleFnc)(struct PRESService *service,
                                                          int *failReason, const char *topicName,
                                                          int32_t serviceKind, void *unused,
                                                          void *sample, void *sampleInfo,
                                                          struct REDAWorker *worker);
/* Slot 30: destroys every entity not marked to stay; 1 or 0 with a reason. */
typedef int (*PRESServiceDestroyAllEntitiesFnc)(struct PRESService *service, int *failReason,
                                                struct REDAWorker *worker);
/* Slot 46. */
typedef void (*PRESServiceCleanupFnc)(struct PRESService *service, struct REDAWorker *worker);
/* Slots 47 (a content filter type record) and 48 (the string record of a
 * filter class name). */
typedef int (*PRESServiceFinalizeFilteredFnc)(struct PRESService *service,
                                              const struct REDAWeakReference *reference,
                                              struct REDAWorker *worker);

/* Slots 13 and 14 are PRESServiceRemoteEndpointFnc and
 * PRESServiceUnregisterMatchingRemoteEndpointsFnc; slots 16 to 19 and 29
 * are typed in pres/pres_participantListener.h. */
/* Slot 20. */
typedef void *(*PRESServiceGetBuiltinChannelForwarderFnc)(struct PRESService *service);
/* Slot 26: 1, or 0 when the notification could not be posted. */
typedef int (*PRESServiceSetServiceListenerFnc)(struct PRESService *service, void *listener,
                                                uint32_t mask);
/* Slot 27. */
typedef void *(*PRESServiceGetServiceListenerFnc)(struct PRESService *service);
/* Slots 28 (enable) and 32 (shutdown). */
typedef int (*PRESServiceLifecycleFnc)(struct PRESService *service, int *failReason,
                                       struct REDAWorker *worker);
/* Slot 31. */
typedef void (*PRESServiceDeleteFnc)(struct PRESService *service, struct REDAWorker *worker);
/* Slot 33: protects again the samples protected with oldestRevision, which
 * leaves the key revision history. Slot 34: stores the latest key revision
 * tokens in the local writers' histories. 1 or 0. */
typedef int (*PRESServiceRetransformSamplesFnc)(struct PRESService *service,
                                                uint32_t oldestRevision, struct REDAWorker *worker);
typedef int (*PRESServiceStoreKeyRevisionCryptoTokensFnc)(struct PRESService *service,
                                                          struct REDAWorker *worker);

struct PRESService {
    PRESServiceOperation operations[PRES_SERVICE_SLOT_COUNT];
    struct PRESParticipant *participant;
};

/* The head of every presentation-layer entity (participant, topic, group,
 * local endpoint): userObject is the outer layer's object of the entity. */
struct PRESEntity {
    int32_t state;
    struct MIGRtpsGuid guid;
    struct PRESParticipant *participant;
    struct PRESStatusCondition statusCondition;
    void *userObject;
};

/* The head of a publisher or subscriber of the pub/sub service. */
struct PRESGroupHead {
    struct PRESEntity entity;
    struct REDAWeakReference selfReference;
    struct REDAExclusiveArea *exclusiveArea; /* publishers only */
    struct PRESService *service;
};

/* The head of a local writer or reader of the pub/sub service. */
struct PRESLocalEndpointHead {
    struct PRESEntity entity;
    void *group;
    struct REDAWeakReference topic;
    struct REDAWeakReference topicType;
    struct PRESService *service;
    struct REDAWeakReference selfReference;
};

PAVO_END_C_DECLS
#endif
