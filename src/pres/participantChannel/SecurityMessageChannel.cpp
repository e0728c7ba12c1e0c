// The security message endpoints: a participant channel with the stateless
// pair (best effort) and the volatile secure pair (reliable), both volatile
// and not announced, and the security channel that writes on them.
#include "pres/pres_securityMessageChannel.h"

#include <cstring>

#include "ParticipantChannelI.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::pres::participantChannel {
namespace {

using Channel = PRESSecurityMessageChannel;

constexpr uint32_t kDurabilityVolatile = 0;
constexpr uint32_t kReaderStatusMask = 0x9A;
constexpr uint32_t kValidAttributes = 0x80000000u;

// Valid only because PRESSecurityMessageChannel_new passes the channel itself as the derived
// pointer of the base channel.
Channel *messageChannelOf(void *derived) {
    return static_cast<Channel *>(derived);
}

// Decides three things for an endpoint: reliable or best effort, whether security attributes are
// fetched, and which of the two topics it uses. Any other id is treated as stateless.
bool isVolatilePair(uint32_t objectId) {
    return objectId == PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID ||
           objectId == PRES_SECURITY_CHANNEL_VOLATILE_READER_ID;
}

// Applies the settings shared by the four endpoints to a writer or reader property. It must run
// before the stateless branches of the initializers: it clears the announcement bit that they set
// again.
template <typename Property> void common(Property *p, const Channel &me, uint32_t objectId) {
    const PRESParticipantChannelEndpointQosHead &head = me.property.parent.endpointQos;
    p->commSettingsWord = head.value;
    // The copy below reads one byte less than the text's size, so the source may be one byte
    // shorter than the text but no more. The assertion stops the build if a size change would make
    // the copy read past head.bytes.
    static_assert(sizeof(p->commSettingsText) <= sizeof(head.bytes) + 1);
    std::memcpy(p->commSettingsText, head.bytes, sizeof(p->commSettingsText) - 1);
    p->property = me.parent.endpointPropertyList;
    // Sets the matching bit and clears the announcement bit in one step, leaving the other bits of
    // the caller's mask alone. The cast brings the promoted int back to 16 bits.
    p->kindMask = static_cast<uint16_t>((p->kindMask | PRES_PS_SERVICE_KIND_MASK_MATCHING) &
                                        ~PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT);
    p->reliability.kind = isVolatilePair(objectId) ? PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE
                                                   : PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    p->durability.kind = kDurabilityVolatile;
    // A participant sends no security message to itself.
    p->ownMatch = 0;
}

// The volatile pair's protection comes from the security plugins.
bool securityAttributes(PRESParticipantChannel *head, uint32_t objectId, uint64_t (&kept)[2],
                        PRESEndpointSecurity *qos, REDAWorker *worker) {
    PRESEndpointSecAttributes a{};
    if (!PRESParticipant_getEndpointSecAttributes(head->participant, &a, head->secureTopicName,
                                                  objectId, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "secure volatile message endpoint (OID: 0x%08X) security "
                                  "attributes\n",
                                  objectId);
        return false;
    }
    // The bit is added before both copies are made, so the kept pair and the endpoint's QoS carry
    // the same mask.
    a.bitmask |= kValidAttributes;
    // Stored twice: in the channel's writer or reader record, which outlives this call, and in the
    // property the endpoint is about to be created with.
    kept[0] = a.bitmask;
    kept[1] = a.pluginBitmask;
    qos->bitmask = a.bitmask;
    qos->pluginBitmask = a.pluginBitmask;
    return true;
}

// Builds a writer property from the channel's writer QoS, adapts it to the object id and creates
// the endpoint in the writer group. On failure it returns 0 and no endpoint exists for this
// writer.
int initializeWriter(PRESParticipantChannelWriter *writer, void *derived,
                     PRESParticipantChannel *head, uint32_t objectId, REDAWorker *worker) {
    Channel *me = messageChannelOf(derived);
    // A copy, so that the stateless and the volatile writer both start from the same unchanged
    // template.
    PRESPsSrWriterProperty p = me->property.writerQos;
    common(&p, *me, objectId);
    p.topicQueryDispatch.enable = 0;
    PRESTopic *topic = head->topic;
    if (isVolatilePair(objectId)) {
        // The attributes must be in p before the endpoint is created from it. If they cannot be
        // had, no endpoint is created, so the volatile writer does not come up without its
        // protection settings.
        if (!securityAttributes(head, objectId, writer->securityAttributes, &p.endpointSecurity,
                                worker)) {
            return 0;
        }
        topic = head->secureTopic;
    } else {
        // The stateless writer reaches readers of participants not yet
        // authenticated, as an anonymous writer, the way the service links
        // a stateless reader: a silent announcement writer (no periodic
        // sends).
        p.kindMask |=
            PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT_KIND_5;
        // Only a zero mark is raised, to 1; a value set by the caller is kept.
        if (p.protocol.protocolLowMark == 0) {
            p.protocol.protocolLowMark = 1;
        }
    }
    // The writer has no listener, hence the null pointer and the zero status mask.
    writer->endpoint =
        createChannelEndpoint(head, head->writerGroup, topic, objectId, &p, nullptr, 0, worker);
    if (writer->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "security message writer (OID: 0x%08X)\n", objectId);
        return 0;
    }
    return 1;
}

// Mirrors initializeWriter for the reader group, with two differences: the listener is stored in
// the reader record first, and a stateless reader is created from a larger announcement reader
// property that wraps the common one.
int initializeReader(PRESParticipantChannelReader *reader, void *derived,
                     PRESParticipantChannel *head,
                     const PRESParticipantChannelReaderListener *listener, uint32_t objectId,
                     REDAWorker *worker) {
    Channel *me = messageChannelOf(derived);
    if (listener != nullptr) {
        // Copied before the endpoint is created, because creation is given the address of this
        // stored listener. With a null argument the record's existing content is used.
        reader->listener = *listener;
    }
    PRESPsSrReaderProperty p = me->property.readerQos;
    common(&p, *me, objectId);
    // Messages go to the reader's own listener, not the subscriber's.
    p.immutableWord5 = 1;
    // The stateless reader takes messages of writers it is not matched
    // with yet: the service serves it as an anonymous reader, with no
    // anonymous writer of its own (the stateless writer's id says none).
    PRESPsSrAnnouncementReaderProperty stateless{};
    PRESTopic *topic = head->topic;
    // Points at one of two locals, so both are declared at function level: each must still exist
    // when the endpoint is created below.
    const void *property = &p;
    if (isVolatilePair(objectId)) {
        if (!securityAttributes(head, objectId, reader->securityAttributes, &p.endpointSecurity,
                                worker)) {
            return 0;
        }
        topic = head->secureTopic;
    } else {
        // Copied only now, after common() and the listener word are applied, so the wrapper has
        // them too. A setting added to p after this line would not reach the stateless reader.
        stateless.parent = p;
        stateless.parent.kindMask |= PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
        stateless.announcementWord =
            static_cast<int32_t>(PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID);
        property = &stateless;
    }
    // The service gets the listener inside the reader record, so that record must stay at its
    // address while the endpoint exists.
    reader->endpoint = createChannelEndpoint(head, head->readerGroup, topic, objectId, property,
                                             &reader->listener, kReaderStatusMask, worker);
    if (reader->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "security message reader (OID: 0x%08X)\n", objectId);
        return 0;
    }
    return 1;
}

// The four functions from here on only bind an object id, giving the shared initializers the
// signatures that the base channel's property expects.
int initializeStatelessReader(PRESParticipantChannelReader *reader, void *derived,
                              PRESParticipantChannel *head,
                              const PRESParticipantChannelReaderListener *listener,
                              REDAWorker *worker) {
    return initializeReader(reader, derived, head, listener,
                            PRES_SECURITY_CHANNEL_STATELESS_READER_ID, worker);
}
int initializeVolatileReader(PRESParticipantChannelReader *reader, void *derived,
                             PRESParticipantChannel *head,
                             const PRESParticipantChannelReaderListener *listener,
                             REDAWorker *worker) {
    return initializeReader(reader, derived, head, listener,
                            PRES_SECURITY_CHANNEL_VOLATILE_READER_ID, worker);
}
int initializeStatelessWriter(PRESParticipantChannelWriter *writer, void *derived,
                              PRESParticipantChannel *head, REDAWorker *worker) {
    return initializeWriter(writer, derived, head, PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID,
                            worker);
}
int initializeVolatileWriter(PRESParticipantChannelWriter *writer, void *derived,
                             PRESParticipantChannel *head, REDAWorker *worker) {
    return initializeWriter(writer, derived, head, PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID,
                            worker);
}

} // namespace
} // namespace pavo::pres::participantChannel

using namespace pavo::pres::participantChannel;

extern "C" {

// Creates the base channel with its endpoints first and the security channel second. The caller
// gets a channel that is not yet enabled, or null with what was built here taken down again. To
// dispose of it, call finalizeEntities, then delete.
struct PRESSecurityMessageChannel *PRESSecurityMessageChannel_new(
    struct PRESParticipant *participant, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct PRESSecurityMessageChannelProperty *property, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker) {
    if (participant == nullptr || property == nullptr || typeName == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Channel *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct PRESSecurityMessageChannel)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(*me)));
        return nullptr;
    }
    *me = Channel{};
    // The property is copied before the base channel is initialized because the endpoint
    // initializers read writerQos, readerQos and the endpoint QoS from this copy. It is a
    // structure copy: pointers inside it still refer to the caller's data.
    me->property = *property;
    PRESParticipantChannelProperty &head = me->property.parent;
    // From here the caller's values for these fields are overwritten in the channel's copy.
    // "Non-secure" stands for the stateless pair and "secure" for the volatile pair; callbacks,
    // ids and topic names must keep to the same pairing.
    head.initializeNonSecureReader = initializeStatelessReader;
    head.initializeSecureReader = initializeVolatileReader;
    head.initializeNonSecureWriter = initializeStatelessWriter;
    head.initializeSecureWriter = initializeVolatileWriter;
    head.createNonSecureEndpoints = 1;
    head.createSecureEndpoints = 1;
    // The peers' stateless and volatile pairs are asserted of topic scope.
    head.topicScopeGroups = 1;
    head.nonSecureWriterObjectId = PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID;
    head.nonSecureReaderObjectId = PRES_SECURITY_CHANNEL_STATELESS_READER_ID;
    head.secureWriterObjectId = PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID;
    head.secureReaderObjectId = PRES_SECURITY_CHANNEL_VOLATILE_READER_ID;
    // The second to last argument, me, is the derived pointer that the initializers cast back with
    // messageChannelOf; passing anything else would break them.
    if (!PRESParticipantChannel_initialize(
            &me->parent, participant, readerGroupEA, writerGroupEA, &head, nullptr,
            PRES_SECURITY_MESSAGE_STATELESS_TOPIC_NAME, PRES_SECURITY_MESSAGE_VOLATILE_TOPIC_NAME,
            typeName, readerListener, me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "security message channel");
        // Frees the structure only; finalizeEntities is kept for a base channel whose
        // initialization succeeded.
        PRESSecurityMessageChannel_delete(me);
        return nullptr;
    }
    // Written into the channel's copy, not the caller's property, so that the security channel
    // gets the same exclusive area as the writer group.
    me->property.securityChannel.writerGroupEA = writerGroupEA;
    me->securityChannel =
        PRESSecurityChannel_new(participant, &me->property.securityChannel, worker);
    if (me->securityChannel == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "security channel");
        (void)PRESSecurityMessageChannel_finalizeEntities(me, worker);
        PRESSecurityMessageChannel_delete(me);
        return nullptr;
    }
    return me;
}

// Brings up topics, writers, readers and finally the security channel. It needs a channel whose
// four endpoints exist, since it reads them without a null check. Once enabled, a further call
// returns 1 at once.
int PRESSecurityMessageChannel_enable(struct PRESSecurityMessageChannel *me,
                                      struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    if (me->enabled) {
        return 1;
    }
    // The messages are not written on the participant's instance: the
    // writers register none, unlike the base's enable.
    PRESParticipantChannel &head = me->parent;
    // The && chain fixes the order and stops at the first failure: topics before groups, each
    // group before its endpoints, writers before readers.
    const bool endpoints =
        enableTopic(head.topic, "security message topic %s", head.topicName, worker) &&
        enableTopic(head.secureTopic, "security message topic %s", head.secureTopicName, worker) &&
        enableGroup(head.writerGroup, "security message writer group", worker) &&
        enableEndpoint(head.nonSecureWriter->endpoint, worker) &&
        enableEndpoint(head.secureWriter->endpoint, worker) &&
        enableGroup(head.readerGroup, "security message reader group", worker) &&
        enableEndpoint(head.nonSecureReader->endpoint, worker) &&
        enableEndpoint(head.secureReader->endpoint, worker);
    // Not tried unless all the endpoints are enabled. On failure both flags stay unset, so a later
    // call goes through the whole chain again; topics already enabled are passed over.
    if (!endpoints || !PRESSecurityChannel_enable(me->securityChannel, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "security message channel.");
        return 0;
    }
    // Two flags: the base channel's, which the shared participant channel functions test, and the
    // one that makes this function return early.
    head.enabled = 1;
    me->enabled = 1;
    return 1;
}

// Takes down the security channel and the base channel but leaves the structure allocated, so it
// must run before delete. A null channel is a success.
int PRESSecurityMessageChannel_finalizeEntities(struct PRESSecurityMessageChannel *me,
                                                struct REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    me->enabled = 0;
    // Goes first because the security channel writes on the endpoints that the base channel's
    // finalize takes away.
    PRESSecurityChannel_delete(me->securityChannel, worker);
    // Cleared so that a repeated call does not pass on the stale pointer.
    me->securityChannel = nullptr;
    if (!PRESParticipantChannel_finalize(&me->parent, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_DELETE_TEMPLATE, "%s",
                                  "security message channel\n");
        return 0;
    }
    return 1;
}

// Releases the memory and nothing else: entities still present in the channel are not finalized
// here.
void PRESSecurityMessageChannel_delete(struct PRESSecurityMessageChannel *me) {
    if (me != nullptr) {
        MOXOsapiHeap_freeStructure(me);
    }
}

} // extern "C"
