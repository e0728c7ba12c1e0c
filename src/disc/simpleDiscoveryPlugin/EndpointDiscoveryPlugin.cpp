// The simple endpoint discovery plugin's life: its creation (types, topics,
// groups, detectors and announcers, its registration with the manager), the
// enable of its entities with the local participant, their finalization,
// and the accessors.
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "EndpointDiscoveryPluginI.h"
#include "disc/disc_builtinEndpoint.h"
#include "disc/disc_builtinTopic.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "pres/builtinEndpointProtection.hpp"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psService.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_service.h"
#include "pres/pres_topic.h"

namespace pavo::disc::sedp {
namespace {

using Plugin = DISCSimpleEndpointDiscoveryPlugin;

constexpr uint32_t kTopicKind = 0xCA;
constexpr int kWriterGroupKind = 0xC8;
constexpr int kReaderGroupKind = 0xC9;
constexpr uint32_t kBuiltinStatusMask = 0x1EEFFF;
constexpr int32_t kDetectorStatusMask = 0x8A;
constexpr int32_t kReliable = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
constexpr int32_t kTransientLocal = 1;
constexpr int32_t kKeepLast = 0;
constexpr int32_t kPublicationProperties = 2;
constexpr int32_t kSubscriptionProperties = 1;

// Indexed like the plugin's topics: publication at the even places, subscription at the odd ones,
// the secure pair last. createTopics relies on both halves of that order: it takes the type from
// the parity of the index and, without authentication, stops after the first two names.
const char *const kTopicNames[4] = {kPublicationTopic, kSubscriptionTopic, kSecurePublicationTopic,
                                    kSecureSubscriptionTopic};

template <typename Property> void applyEndpointSettings(Property &p) {
    // Sets the lowest bit, clears the one above it and keeps the others: 0x6 becomes 0x7 by the
    // or, then 0x5 by the mask. The cast is there because the arithmetic is done in a wider type.
    p.kindMask = static_cast<uint16_t>((p.kindMask | 0x1u) & ~0x2u);
    p.reliability.kind = kReliable;
    // Together with reliable delivery this lets a participant that is discovered late still
    // receive the announcements written before it was known. A depth of one suffices because an
    // instance stands for one endpoint, and a newer announcement replaces the older.
    p.durability.kind = kTransientLocal;
    p.history.kind = kKeepLast;
    p.history.depth = 1;
    // Our own announcements say nothing we do not know: the announcers are
    // not matched with our own detectors, which would take us for a remote
    // participant and send every announcement to our own port.
    p.ownMatch = 0;
    if constexpr (std::is_same_v<Property, PRESPsSrReaderProperty>) {
        // The built-in subscriber has no listener while its mask holds data
        // on readers: new announcements go to the detector's own listener.
        p.immutableWord5 = 1;
    } else {
        // A deleted endpoint's GUID never comes back: the dispose that
        // withdraws its announcement unregisters the instance too, and the
        // history drops the instance once every reader acknowledged that,
        // instead of keeping one for every endpoint the participant ever had.
        p.autodisposeUnregisteredInstances = 1;
        p.autopurgeInstanceOnUnregisterDelay = MOXNtpTime{0, 0};
    }
}

template <typename Property>
bool createProperties(const Plugin &me, Property &p, int32_t kind, const char *what) {
    const DISCSimpleEndpointDiscoveryLimits &l = me.property.limits;
    const bool publications = kind == kPublicationProperties;
    const DISCSimpleEndpointDiscoveryListLimits &lists =
        publications ? me.property.publicationLists : me.property.subscriptionLists;
    p.property = PRESPropertyQosPolicy{};
    // Publications and subscriptions share one call but not one set of limits. A content filter
    // belongs to a reader, so its length is passed as 0 for publications; locator filters are
    // announced with writers, so their count and expression length are 0 for subscriptions.
    if (!DISCBuiltin_createEndpointProperties(
            &p.property, l.compressionClassId,
            publications ? l.publicationUserDataMaxLength : l.subscriptionUserDataMaxLength,
            publications ? l.publicationGroupDataMaxLength : l.subscriptionGroupDataMaxLength,
            l.topicDataMaxLength, l.partitionMaxLength,
            publications ? 0 : l.contentFilterPropertyMaxLength, l.typeCodeMaxLength,
            l.typeObjectMaxSerializedLength, l.typeObjectSerializedThreshold,
            l.typeObjectMaxDeserializedLength, l.typeObjectDeserializedThreshold,
            l.typeObjectCompressionThreshold, lists.propertyListMaxLength,
            lists.propertyStringMaxLength, lists.dataTagListMaxLength, lists.dataTagStringMaxLength,
            l.maxPartitions, publications ? l.locatorFilterMaxCount : 0,
            publications ? l.locatorFilterExpressionMaxLength : 0, kind, l.discoveryOptimization)) {
        DISCSedpLog_error(&DISC_LOG_SEDP_CREATE_ERROR_s, what);
        return false;
    }
    return true;
}

// The security attributes of a secure endpoint, in its property.
template <typename Property>
bool securityStep(Plugin &me, Property &p, const char *topic, uint32_t objectId, const char *what,
                  const char *keyTopic, const char *endpointKind, REDAWorker *worker) {
    // Asks for the protection by topic and object id and writes it into the property once the
    // query has succeeded. On failure the property is left as it was, and the caller must not go
    // on to create the endpoint.
    pavo::pres::BuiltinEndpointProtection protection;
    if (!pavo::pres::builtinEndpointProtection(me.participant, topic, objectId, worker,
                                               protection)) {
        DISCSedpLog_error(&DISC_LOG_SEDP_GET_ERROR_s, what);
        return false;
    }
    if (protection.keyProtectionDropped) {
        DISCSdpLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_SEDP_KEY_PROTECTION_ss, keyTopic, endpointKind);
    }
    protection.fill(p);
    return true;
}

// Creates one endpoint into its slot. The index picks both the slot and the object id, so
// kEndpointIds must list the ids in the order of the slots. A failure leaves the slot null, which
// enableEndpoint and destroyEndpoint read as an endpoint that does not exist.
bool createEndpoint(Plugin &me, int index, void *group, int topic, const void *property,
                    const void *listener, int32_t mask, REDAWorker *worker) {
    int reason = PRES_RETURN_OK;
    me.endpoints[index] = static_cast<PRESLocalEndpoint *>(PRESParticipant_createLocalEndpoint(
        me.participant, &reason, nullptr, group, me.topics[topic],
        static_cast<int32_t>(kEndpointIds[index]), property, listener, mask, mask, worker));
    if (me.endpoints[index] == nullptr) {
        DISCSedpLog_error(&DISC_LOG_SDP_CREATE_LOCAL_ENDPOINT_ERROR);
        return false;
    }
    return true;
}

// Destroys the endpoint of a slot and empties the slot. An empty slot is skipped, so a set may be
// deleted twice: a failed createDetectors deletes its set, and finalizeEntities goes over the same
// slots again. When the destroy fails the pointer is kept, and a later pass tries it again.
void destroyEndpoint(Plugin &me, int index, void *group, REDAWorker *worker) {
    if (me.endpoints[index] == nullptr) {
        return;
    }
    int reason = PRES_RETURN_OK;
    if (!PRESParticipant_destroyLocalEndpoint(me.participant, &reason, group, me.endpoints[index],
                                              worker)) {
        DISCSedpLog_error(&DISC_LOG_SDP_DESTROY_LOCAL_ENDPOINT_ERROR);
        return;
    }
    me.endpoints[index] = nullptr;
}

// Connects the manager's events to the hooks of this plugin. The manager is given the address of
// this member, so the plugin must stay in place and alive while it is registered.
void fillListener(Plugin &me) {
    DISCEndpointDiscoveryPDFListener &l = me.listener;
    l = DISCEndpointDiscoveryPDFListener{};
    l.compareCookies = DISCSimpleDiscoveryPluginPDFListener_compareCookies;
    l.getPluginInformation = DISCSimpleEndpointDiscoveryPluginPDFListener_getPluginInformation;
    l.onAfterLocalParticipantEnabled =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled;
    l.onBeforeLocalParticipantDeleted =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted;
    l.onAfterRemoteParticipantEnabled =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled;
    l.onBeforeRemoteParticipantUnregistered =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered;
    l.onBeforeRemoteParticipantDeleted =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted;
    l.onAfterLocalWriterEnabled =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled;
    l.onAfterLocalWriterChanged =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged;
    l.onAfterLocalWriterDeleted =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted;
    l.onAfterLocalReaderEnabled =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled;
    l.onAfterLocalReaderChanged =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged;
    l.onAfterLocalReaderDeleted =
        DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted;
    l.data = &me;
}

// Obtains the type plugin and registers it with the participant under the type name. The slot
// belongs to the type's assert function and not to this discovery plugin, so a failed creation
// leaves it alone; DISCSimpleEndpointDiscoveryPlugin_finalizePlugins is what empties it.
bool registerType(Plugin &me, PRESTypePlugin **(*assertPlugin)(int), const char *typeName,
                  REDAWorker *worker) {
    PRESTypePlugin **slot = assertPlugin(1);
    if (slot == nullptr || *slot == nullptr) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                               "%s Plugin.", typeName);
        return false;
    }
    int reason = PRES_RETURN_OK;
    if (!PRESParticipant_registerType(me.participant, &reason, *slot, typeName, nullptr, worker)) {
        DISCSedpLog_error(&DISC_LOG_SDP_REGISTER_TYPE_ERROR_s, typeName);
        return false;
    }
    return true;
}

// Every step of the creation; a failure leaves what was made for the
// finalization.
class Creation {
  public:
    Creation(Plugin &me, DISCPluginManager *manager, REDAWorker *worker)
        : me_(me), manager_(manager), worker_(worker) {}

    // The order is fixed by what the steps use: topics name registered types, endpoints need
    // topics and groups, and the manager is told last, when its hooks can find complete entities.
    // The first failure ends the chain, and DISCSimpleEndpointDiscoveryPlugin_new then finalizes
    // what exists.
    bool run() {
        return registerTypes() && createTopics() && createGroups() && createEndpoints() &&
               registerPlugin();
    }

  private:
    bool registerTypes() {
        if (!registerType(me_, DISCBuiltinTopicPublicationDataPlugin_assert, kPublicationType,
                          worker_)) {
            return false;
        }
        // The subscription type alone may fail: its topic then fails to be
        // created with a message of its own.
        (void)registerType(me_, DISCBuiltinTopicSubscriptionDataPlugin_assert, kSubscriptionType,
                           worker_);
        return true;
    }

    bool createTopics() {
        PRESTopicProperty property;
        PRESTopicProperty_getDefault(&property);
        property.keepOnDestroyAll = 1;
        const int count = me_.authentication ? 4 : 2;
        for (int i = 0; i < count; ++i) {
            // The secure topics reuse the plain types, so no further types are registered: index
            // 2, the secure publication topic, is even and gets the publication type, index 3 the
            // subscription type.
            const char *type = (i % 2) == 0 ? kPublicationType : kSubscriptionType;
            me_.topics[i] = PRESParticipant_createTopic(me_.participant, nullptr, nullptr,
                                                        kTopicNames[i], type, kTopicKind, &property,
                                                        nullptr, kBuiltinStatusMask, worker_);
            if (me_.topics[i] == nullptr) {
                DISCSedpLog_error(&DISC_LOG_SDP_CREATE_TOPIC_ERROR_s, kTopicNames[i]);
                return false;
            }
        }
        return true;
    }

    bool createGroups() {
        PRESPsReaderGroupProperty readerProperty;
        PRESPsReaderGroupProperty_getDefault(&readerProperty);
        // With auto-enable off, enabling the group does not enable its endpoints; enableEntities
        // does that itself as its last step.
        readerProperty.subscriberAutoEnable = 0;
        readerProperty.subscriberFixedWord = 1;
        me_.readerGroup = PRESParticipant_createGroup(
            me_.participant, nullptr, nullptr, nullptr, kReaderGroupKind, &readerProperty, nullptr,
            kBuiltinStatusMask, me_.readerGroupEA, worker_);
        if (me_.readerGroup == nullptr) {
            DISCSedpLog_error(&DISC_LOG_SEDP_CREATE_GROUP_ERROR_s, "readerGroup");
            return false;
        }
        // Unlike the reader group, which starts from the defaults, the writer group starts from
        // the property the creator supplied. The two built-in settings are written over it here,
        // in the plugin's copy.
        me_.property.writerGroup.publisherAutoEnable = 0;
        me_.property.writerGroup.publisherFixedWord = 1;
        me_.writerGroup = PRESParticipant_createGroup(
            me_.participant, nullptr, nullptr, nullptr, kWriterGroupKind, &me_.property.writerGroup,
            nullptr, kBuiltinStatusMask, me_.writerGroupEA, worker_);
        if (me_.writerGroup == nullptr) {
            DISCSedpLog_error(&DISC_LOG_SEDP_CREATE_GROUP_ERROR_s, "writerGroup");
            return false;
        }
        return true;
    }

    // A set that fails has already tried to delete its own endpoints when it returns. Detectors
    // left over from a failure of the announcers are deleted by finalizeEntities.
    bool createEndpoints() {
        if (!DISCSimpleEndpointDiscoveryPlugin_createDetectors(&me_, worker_)) {
            DISCSedpLog_error(&DISC_LOG_SEDP_CREATE_DETECTORS_ERROR);
            return false;
        }
        if (!DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(&me_, worker_)) {
            DISCSedpLog_error(&DISC_LOG_SEDP_CREATE_ANNOUNCERS_ERROR);
            return false;
        }
        return true;
    }

    bool registerPlugin() {
        fillListener(me_);
        const unsigned char storage[DISC_LISTENER_STORAGE_SIZE] = {};
        // The detectors pass this handle on with the remote endpoints they find, so it has to be
        // set before they are enabled. They are still disabled here, since enabling is done by one
        // of the hooks being registered.
        me_.handle = DISCPluginManager_registerEndpointDiscoveryPlugin(manager_, &me_.listener,
                                                                       storage, worker_);
        if (me_.handle == nullptr) {
            DISCSedpLog_error(&DISC_LOG_SEDP_REGISTER_PLUGIN_ERROR);
            return false;
        }
        return true;
    }

    Plugin &me_;
    DISCPluginManager *manager_;
    REDAWorker *worker_;
};

// The endpoints of one kind (detectors or announcers): both plain ones,
// then with authentication both secure ones after their security step.
template <typename Property> class EndpointSet {
  public:
    // The properties are held by reference and belong to the plugin. What run writes into them,
    // such as the attributes of the secure endpoints, therefore outlives this object and can be
    // read by the hooks when they assert remote endpoints.
    EndpointSet(Plugin &me, bool writers, Property &publication, Property &subscription,
                REDAWorker *worker)
        : me_(me), writers_(writers), publication_(publication), subscription_(subscription),
          worker_(worker) {}
    ~EndpointSet() {
        DISCBuiltin_deleteProperties(&publication_.property);
        DISCBuiltin_deleteProperties(&subscription_.property);
    }
    // A copy would release the same property policies a second time.
    EndpointSet(const EndpointSet &) = delete;
    EndpointSet &operator=(const EndpointSet &) = delete;

    bool run() {
        // The four endpoints of a kind lie next to each other from here: plain publication, plain
        // subscription, secure publication, secure subscription. The offset is at the same time
        // the topic index, so first + 2 goes with topic 2.
        const int first =
            writers_ ? DISC_SEDP_PUBLICATION_ANNOUNCER : DISC_SEDP_PUBLICATION_DETECTOR;
        void *group = writers_ ? me_.writerGroup : me_.readerGroup;
        applyEndpointSettings(publication_);
        applyEndpointSettings(subscription_);
        if (!createProperties(me_, publication_, kPublicationProperties,
                              writers_ ? "publication announcer properties"
                                       : "publication detector properties") ||
            !createProperties(me_, subscription_, kSubscriptionProperties,
                              writers_ ? "subscription announcer properties"
                                       : "subscription detector properties")) {
            return false;
        }
        // One property object serves a plain endpoint and then its secure counterpart. The plain
        // ones must be created first, because the security step below changes the object for good.
        if (!create(first, group, 0, publication_) || !create(first + 1, group, 1, subscription_)) {
            return false;
        }
        if (!me_.authentication) {
            return true;
        }
        const char *kind = writers_ ? "writer" : "reader";
        // The attributes must be in the property before the creation of the secure endpoint reads
        // it. The chain stops at the first failure, so no secure endpoint is created after its
        // security step has failed.
        return securityStep(me_, publication_, kSecurePublicationTopic, kEndpointIds[first + 2],
                            writers_ ? "publication announcer security attributes"
                                     : "publication detector security attributes",
                            "DCPSPublicationsSecure", kind, worker_) &&
               create(first + 2, group, 2, publication_) &&
               securityStep(me_, subscription_, kSecureSubscriptionTopic, kEndpointIds[first + 3],
                            writers_ ? "subscription announcer security attributes"
                                     : "subscription detector security attributes",
                            "DCPSSubscriptionsSecure", kind, worker_) &&
               create(first + 3, group, 3, subscription_);
    }

  private:
    // The topic index also picks the detector's listener, and createDetectors gave the even ones
    // the publication callback and the odd ones the subscription callback. Announcers get a null
    // listener and an empty status mask.
    bool create(int index, void *group, int topic, const Property &property) {
        const void *listener = writers_ ? nullptr : &me_.readerListeners[topic].listener;
        return createEndpoint(me_, index, group, topic, &property, listener,
                              writers_ ? 0 : kDetectorStatusMask, worker_);
    }

    Plugin &me_;
    bool writers_;
    Property &publication_;
    Property &subscription_;
    REDAWorker *worker_;
};

// Deletes in the reverse order of creation. The group pointer may be null when the creation
// stopped before the groups; the slots are then empty too, and the group is not used.
void deleteSet(Plugin &me, bool writers, REDAWorker *worker) {
    const int first = writers ? DISC_SEDP_PUBLICATION_ANNOUNCER : DISC_SEDP_PUBLICATION_DETECTOR;
    void *group = writers ? me.writerGroup : me.readerGroup;
    for (int offset : {3, 2, 1, 0}) {
        destroyEndpoint(me, first + offset, group, worker);
    }
}

// A null topic counts as done, because the secure topics do not exist without authentication. The
// conditions are tried from left to right, so the enable is called for a topic that exists and is
// not yet enabled.
bool enableTopic(PRESTopic *topic, const char *name, REDAWorker *worker) {
    if (topic == nullptr || PRESTopic_isEnabled(topic) ||
        PRESTopic_enable(topic, nullptr, worker)) {
        return true;
    }
    DISCSedpLog_error(&DISC_LOG_SDP_TOPIC_ENABLE_ERROR_s, name);
    return false;
}

PRESService *serviceOf(void *entity) {
    return entity != nullptr ? static_cast<PRESGroupHead *>(entity)->service : nullptr;
}

// Goes through the operation table of the group's own service. The slot is cast to the signature
// of PRESPsService_enableGroup, so whatever fills it must have that signature. A missing group is
// a failure here, unlike a missing topic or endpoint, since the creation does not succeed without
// both groups.
bool enableGroup(void *group, const char *name, REDAWorker *worker) {
    PRESService *service = serviceOf(group);
    const auto enable = service != nullptr
                            ? reinterpret_cast<decltype(&PRESPsService_enableGroup)>(
                                  service->operations[PRES_SERVICE_SLOT_ENABLE_GROUP])
                            : nullptr;
    if (enable != nullptr && enable(service, nullptr, group, worker)) {
        return true;
    }
    DISCSedpLog_error(&DISC_LOG_SEDP_ENABLE_GROUP_ERROR_s, name);
    return false;
}

bool enableEndpoint(PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    if (endpoint == nullptr) {
        return true;
    }
    PRESService *service = endpoint->head.service;
    const auto enable = service != nullptr
                            ? reinterpret_cast<decltype(&PRESPsService_enableLocalEndpoint)>(
                                  service->operations[PRES_SERVICE_SLOT_ENABLE_LOCAL_ENDPOINT])
                            : nullptr;
    if (enable != nullptr && enable(service, nullptr, endpoint, worker)) {
        return true;
    }
    DISCSedpLog_error(&DISC_LOG_SDP_ENABLE_ENDPOINT_ERROR);
    return false;
}

} // namespace

// Called from the hook that follows the local participant's enable. Topics go first, then groups,
// then endpoints, because an endpoint depends on its topic and group. The first failure ends the
// pass with enabled not set, and the hook marks the plugin as not enabled; what was enabled up to
// then remains so.
bool enableEntities(Plugin *me, REDAWorker *worker) {
    for (int i = 0; i < 4; ++i) {
        if (!enableTopic(me->topics[i], kTopicNames[i], worker)) {
            return false;
        }
    }
    if (!enableGroup(me->readerGroup, "readerGroup", worker) ||
        !enableGroup(me->writerGroup, "writerGroup", worker)) {
        return false;
    }
    for (PRESLocalEndpoint *endpoint : me->endpoints) {
        if (!enableEndpoint(endpoint, worker)) {
            return false;
        }
    }
    me->enabled = 1;
    return true;
}

} // namespace pavo::disc::sedp

using namespace pavo::disc::sedp;

extern "C" {

DISCSimpleEndpointDiscoveryPlugin *DISCSimpleEndpointDiscoveryPlugin_new(
    PRESParticipant *participant, REDAExclusiveArea *readerGroupEA,
    REDAExclusiveArea *writerGroupEA, DISCSimpleEndpointDiscoveryPluginProperty *property,
    DISCPluginManager *manager, REDAWorker *worker) {
    if (participant == nullptr || property == nullptr || manager == nullptr) {
        DISCSdpLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
                               "participant, property and manager");
        return nullptr;
    }
    DISCSimpleEndpointDiscoveryPlugin *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct DISCSimpleEndpointDiscoveryPlugin)) {
        DISCSedpLog_error(&DISC_LOG_PLUGGABLE_NO_HEAP_FOR_STRUCTURE_d,
                          static_cast<int>(sizeof(*me)));
        return nullptr;
    }
    *me = DISCSimpleEndpointDiscoveryPlugin{};
    me->participant = participant;
    me->facade = participant->facade;
    me->readerGroupEA = readerGroupEA;
    me->writerGroupEA = writerGroupEA;
    me->property = *property;
    // Asked once and kept: this flag fixes the number of topics and endpoints, and
    // getPluginInformation announces the secure endpoints by it.
    me->authentication = PRESParticipant_isAuthenticationEnabled(participant) ? 1 : 0;
    // The creator's writer group property carries the built-in settings too.
    property->writerGroup.publisherAutoEnable = 0;
    property->writerGroup.publisherFixedWord = 1;
    // The structure was cleared above, so finalizeEntities can tell from the null pointers which
    // steps were not reached.
    if (!Creation(*me, manager, worker).run()) {
        DISCSimpleEndpointDiscoveryPlugin_finalizeEntities(me, worker);
        MOXOsapiHeap_freeStructure(me);
        return nullptr;
    }
    return me;
}

// Reports success without doing anything: the entities are enabled after the participant, which is
// the work of the onAfterLocalParticipantEnabled hook.
int DISCSimpleEndpointDiscoveryPlugin_enable(DISCSimpleEndpointDiscoveryPlugin *) {
    return 1;
}

int DISCSimpleEndpointDiscoveryPlugin_shutdown(DISCSimpleEndpointDiscoveryPlugin *) {
    return 1;
}

// Frees the structure and not the entities, whose pointers are lost with it. finalizeEntities must
// therefore have run before, as it does in the onBeforeLocalParticipantDeleted hook.
void DISCSimpleEndpointDiscoveryPlugin_delete(DISCSimpleEndpointDiscoveryPlugin *plugin) {
    if (plugin != nullptr) {
        MOXOsapiHeap_freeStructure(plugin);
    }
}

// Deletes the two type plugins that registerType obtained. They are not tied to a single discovery
// plugin, so this has to wait until no participant uses the types.
void DISCSimpleEndpointDiscoveryPlugin_finalizePlugins(void) {
    struct Form {
        PRESTypePlugin **(*assertPlugin)(int);
        void (*deletePlugin)(PRESTypePlugin *);
    };
    for (Form f : {Form{DISCBuiltinTopicPublicationDataPlugin_assert,
                        DISCBuiltinTopicPublicationDataPlugin_delete},
                   Form{DISCBuiltinTopicSubscriptionDataPlugin_assert,
                        DISCBuiltinTopicSubscriptionDataPlugin_delete}}) {
        // The slot is read and cleared under the lock its assertion takes.
        PRESTypePlugin *plugin = nullptr;
        if (MOXOsapi_global_lock() != 0) {
            continue;
        }
        if (PRESTypePlugin **slot = f.assertPlugin(0); slot != nullptr) {
            plugin = *slot;
            *slot = nullptr;
        }
        (void)MOXOsapi_global_unlock();
        // Deleted after the lock is released. The slot is already null by then, so a later look at
        // it does not find a pointer to the deleted plugin.
        f.deletePlugin(plugin);
    }
}

// Gives the plain detector, not the secure one; null without a plugin or when the detector does
// not exist.
PRESLocalEndpoint *
DISCSimpleEndpointDiscoveryPlugin_getPublicationReader(DISCSimpleEndpointDiscoveryPlugin *plugin) {
    return plugin != nullptr ? plugin->endpoints[DISC_SEDP_PUBLICATION_DETECTOR] : nullptr;
}

PRESLocalEndpoint *
DISCSimpleEndpointDiscoveryPlugin_getSubscriptionReader(DISCSimpleEndpointDiscoveryPlugin *plugin) {
    return plugin != nullptr ? plugin->endpoints[DISC_SEDP_SUBSCRIPTION_DETECTOR] : nullptr;
}

int DISCSimpleEndpointDiscoveryPlugin_createDetectors(DISCSimpleEndpointDiscoveryPlugin *me,
                                                      REDAWorker *worker) {
    for (int i = 0; i < 4; ++i) {
        PRESPsReaderListener &l = me->readerListeners[i].listener;
        l = PRESPsReaderListener{};
        l.onSampleRejected = DISCSimpleDiscoveryPluginReaderListener_onSampleRejected;
        l.onSampleLost = DISCSimpleDiscoveryPluginReaderListener_onSampleLost;
        l.onDataAvailable =
            (i % 2) == 0
                ? DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable
                : DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable;
        // onDataAvailable casts the listener pointer it receives to this whole record to reach
        // data. This relies on the listener being at the start of the record, so no field may be
        // put before it.
        me->readerListeners[i].data = me;
    }
    EndpointSet<PRESPsSrReaderProperty> set(*me, false, me->property.publicationReader,
                                            me->property.subscriptionReader, worker);
    if (!set.run()) {
        DISCSimpleEndpointDiscoveryPlugin_deleteDetectors(me, worker);
        return 0;
    }
    return 1;
}

int DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(DISCSimpleEndpointDiscoveryPlugin *me,
                                                       REDAWorker *worker) {
    EndpointSet<PRESPsSrWriterProperty> set(*me, true, me->property.publicationWriter,
                                            me->property.subscriptionWriter, worker);
    if (!set.run()) {
        DISCSimpleEndpointDiscoveryPlugin_deleteAnnouncers(me, worker);
        return 0;
    }
    return 1;
}

void DISCSimpleEndpointDiscoveryPlugin_deleteDetectors(DISCSimpleEndpointDiscoveryPlugin *me,
                                                       REDAWorker *worker) {
    deleteSet(*me, false, worker);
}

void DISCSimpleEndpointDiscoveryPlugin_deleteAnnouncers(DISCSimpleEndpointDiscoveryPlugin *me,
                                                        REDAWorker *worker) {
    deleteSet(*me, true, worker);
}

// Undoes the creation from the end: endpoints, then the groups that hold them, then the topics
// they use. It accepts a half-built plugin. A failed step is logged and keeps its pointer while
// the rest goes on, so a repeated call deals with what remained.
void DISCSimpleEndpointDiscoveryPlugin_finalizeEntities(DISCSimpleEndpointDiscoveryPlugin *me,
                                                        REDAWorker *worker) {
    if (me == nullptr || me->participant == nullptr) {
        return;
    }
    deleteSet(*me, true, worker);
    deleteSet(*me, false, worker);
    // Holds the address of the plugin's group pointer, so that the loop can null the plugin's
    // field and not a copy.
    struct Group {
        void **group;
        const char *name;
    };
    for (Group g :
         {Group{&me->readerGroup, "readerGroup"}, Group{&me->writerGroup, "writerGroup"}}) {
        if (*g.group == nullptr) {
            continue;
        }
        if (!PRESParticipant_destroyGroup(me->participant, nullptr, *g.group, worker)) {
            DISCSedpLog_error(&DISC_LOG_SEDP_DESTROY_GROUP_ERROR_s, g.name);
            continue;
        }
        *g.group = nullptr;
    }
    for (PRESTopic *&topic : me->topics) {
        if (topic == nullptr) {
            continue;
        }
        if (!PRESParticipant_destroyTopic(me->participant, nullptr, topic, worker)) {
            DISCSedpLog_error(&DISC_LOG_SDP_DESTROY_TOPIC_ERROR);
            continue;
        }
        topic = nullptr;
    }
}

} // extern "C"
