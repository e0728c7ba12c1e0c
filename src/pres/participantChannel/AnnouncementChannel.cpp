// The participant announcement channel's life: creation with its four
// endpoint initializers and their QoS, enable, the remote endpoints matched
// with a discovered participant, the destination count, and destruction.
#include <cstdio>
#include <cstring>

#include "ParticipantChannelI.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "pres/builtinEndpointProtection.hpp"
#include "pres/participantLease.hpp"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psAnonWriterProperty.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::pres::participantChannel {
namespace {

using Channel = PRESParticipantAnnouncementChannel;

// Both writers, both readers and the remote endpoint data below use this one durability kind, so a
// change here reaches the local and the remote side together.
constexpr uint32_t kDurabilityTransientLocal = 1;
// Set on the non-secure pair and on the remote non-secure writer's data. The secure endpoints keep
// the liveliness kind their property initializers gave them.
constexpr int32_t kLivelinessManualByTopic = 2;
constexpr uint32_t kReaderStatusMask = 0x80;
// Holds the non-secure reader's bit plus two more: 0x8A is 0x80 | 0x08 | 0x02.
constexpr uint32_t kSecureReaderStatusMask = 0x8A;
constexpr uint32_t kValidAttributes = 0x80000000u;
// Tested in the remote's vendor endpoint mask, unlike the two constants below, which are tested in
// its builtin endpoint mask.
constexpr uint32_t kBootstrapWriter = 0x20000u;
constexpr uint32_t kSecureAnnouncer = 0x04000000u;
constexpr uint32_t kSecureDetector = 0x08000000u;
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;

// The cast from void * is unchecked, so the pointer handed to the endpoint initializers must be
// the channel itself, which PRESParticipantAnnouncementChannel_new passes as the derived argument.
Channel *derivedOf(void *derived) {
    return static_cast<Channel *>(derived);
}

// The leading value of every endpoint's QoS, and the property policy.
template <typename Property>
void common(Property *p, const Channel &me, const PRESParticipantChannel &head) {
    p->commSettingsWord = me.property->parent.endpointQos.value;
    // The copy below reads one byte less than the text field holds, so the source may be at most
    // one byte shorter than the field. With a 16-byte text, 15 bytes are read and the source needs
    // at least 15.
    static_assert(sizeof(p->commSettingsText) <= sizeof(me.property->parent.endpointQos.bytes) + 1);
    // The final byte of the text is not written here and keeps the value it had before the call,
    // so the property must already be initialized.
    std::memcpy(p->commSettingsText, me.property->parent.endpointQos.bytes,
                sizeof(p->commSettingsText) - 1);
    p->property = head.endpointPropertyList;
    p->durability.kind = kDurabilityTransientLocal;
}

// A secure endpoint's protection, kept in the record and put in the QoS.
bool securityAttributes(PRESParticipantChannel *head, const char *topic, uint32_t objectId,
                        bool writer, uint64_t (&kept)[2], PRESEndpointSecurity *qos,
                        const char *failure, REDAWorker *worker) {
    // Looks up the protection for one object id, warns if key protection had to be dropped, then
    // stores the result in two places. Only a failed lookup returns false, and then neither kept
    // nor qos has been written.
    pavo::pres::BuiltinEndpointProtection protection;
    if (!pavo::pres::builtinEndpointProtection(head->participant, topic, objectId, worker,
                                               protection)) {
        // The failure text is itself the format: it has to take a string and then an unsigned
        // 32-bit id, in that order. A null topic is replaced by an empty string because %s must
        // not receive a null pointer.
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, failure,
                                  topic != nullptr ? topic : "", objectId);
        return false;
    }
    // Dropped key protection is a warning only; the endpoint is still created, with the reduced
    // protection.
    if (protection.keyProtectionDropped) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_INCOMPATIBLE_QOS_TEMPLATE,
                         writer ? "Topic \"%s\" is incompatible with key protection. Secure "
                                  "participant announcement writer's (OID: 0x%08X) "
                                  "is_key_protected has been set to false."
                                : "Topic \"%s\" is incompatible with key protection. Secure "
                                  "participant announcement reader's (OID: 0x%08X) "
                                  "is_key_protected has been set to false.",
                         topic != nullptr ? topic : "", objectId);
    }
    // The words kept in the endpoint's record are read again by
    // PRESParticipantAnnouncementChannel_assertRemoteSecureEndpoints, which describes the remote
    // secure endpoints with them. The QoS copy goes into the endpoint being created.
    protection.keep(kept, *qos);
    return true;
}

// The writer QoS both writers share.
void writerQos(PRESPsSrWriterProperty *p, const Channel &me, const PRESParticipantChannel &head) {
    // The caller must have run the property initializer first, because the two writers use
    // different ones. Fields that belong to one writer are set after this call.
    common(p, me, head);
    // This has to follow common, which writes the configured word. Only the word is cleared; the
    // text copied beside it stays.
    if (me.property->signDiscoverySamples) {
        p->commSettingsWord = 0;
    }
}

// Fills what the two readers share. Unlike writerQos it runs the property initializer itself, so
// callers must set their own fields after it returns.
void readerQos(PRESPsSrAnnouncementReaderProperty *r, const Channel &me,
               const PRESParticipantChannel &head) {
    PRESPsSrReaderProperty &p = r->parent;
    PRESPsSrReaderProperty_initialize(&p);
    common(&p, me, head);
    // A default for both readers, which the secure reader replaces with reliable after this call.
    p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    // One instance per remote participant (and our own looped-back
    // announcement): a reader's default cap of four instances would drop
    // every announcement of a fifth participant until one of the others
    // leaves. The queue grows as participants come; the history keeps one
    // sample of each.
    p.resourceLimits.sampleCount.maximal = -1;
    p.resourceLimits.instanceCount.maximal = -1;
    // The built-in subscriber has no listener while its mask holds data on
    // readers, which would take every new announcement without telling
    // anyone: the announcements go to the reader's own listener.
    p.immutableWord5 = 1;
}

} // namespace
} // namespace pavo::pres::participantChannel

using namespace pavo::pres::participantChannel;

extern "C" {

// Creates the writer that sends announcements to the destination list, keeps a heap copy of its
// QoS in the channel property, and sets the endpoint's bit in the vendor mask. Returns 0 on
// failure; the bit is set last, so any earlier failure leaves it untouched.
int PRESParticipantAnnouncementChannel_initializeNonSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived, struct PRESParticipantChannel *head,
    struct REDAWorker *worker) {
    Channel *me = derivedOf(derived);
    const PRESParticipantAnnouncementChannelProperty &cp = *me->property;
    PRESPsAnonWriterProperty p{};
    PRESPsAnonWriterProperty_initialize(&p);
    writerQos(&p.parent, *me, *head);
    // The same kind is set on the non-secure reader and on the data asserted for a remote
    // non-secure writer. Keep the three in step, since liveliness takes part in QoS matching.
    p.parent.liveliness.kind = kLivelinessManualByTopic;
    // One instance, one sample: the announcement is replaced, never queued.
    p.parent.resourceLimits = {{1, 1, -1}, {1, 1, -1}, 1, 1};
    p.parent.writerResourceLimits.words[1] = 1;
    p.parent.protocol.protocolLowMark = 1;
    p.parent.protocol.protocolPeriod = cp.participantAnnouncementPeriod;
    p.parent.protocol.protocolDelay3 = cp.anonWriterSecondPeriod;
    p.parent.protocol.protocolShortPeriod = cp.minInitialAnnouncementPeriod;
    // The non-secure reader sets the same word under the same condition, so a change here needs
    // its counterpart there.
    if (cp.signDiscoverySamples) {
        p.parent.immutableWord3 = 1;
    }
    // The non-secure endpoints name each other by object id: the writer carries the reader's id
    // here, and the reader carries the writer's in announcementWord.
    p.readerObjectId = head->property->nonSecureReaderObjectId;
    // The list belongs to the caller of PRESParticipantAnnouncementChannel_new; the channel only
    // points to it and does not free it.
    p.destinationList = me->destinationList;
    const uint32_t id = head->property->nonSecureWriterObjectId;
    writer->endpoint =
        createChannelEndpoint(head, head->writerGroup, head->topic, id, &p, nullptr, 0, worker);
    if (writer->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "nonsecure participant announcement writer (OID: 0x%08X)", id);
        return 0;
    }
    PRESPsAnonWriterProperty *copy = nullptr;
    // The local p ends with this function, so the QoS is kept in a heap copy. It is reached
    // through the channel property and freed by
    // PRESParticipantAnnouncementChannel_finalizeEntities.
    if (!MOXOsapiHeap_allocateStructure(&copy, struct PRESPsAnonWriterProperty)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "PRESPsAnonWriterProperty (%lu bytes)",
                                  static_cast<unsigned long>(sizeof(*copy)));
        return 0;
    }
    *copy = p;
    // The structure assignment also copied the pointers. Clearing these two leaves the stored copy
    // with no reference to the destination list or the change list.
    copy->destinationList = nullptr;
    copy->changeList = nullptr;
    me->property->anonWriterProperty = copy;
    // The call needs somewhere to report whether the bit was set before; the answer makes no
    // difference here.
    int alreadySet = 0;
    PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(head->participant, &alreadySet,
                                                                  id, 1);
    return 1;
}

// Creates the reliable writer on the secure topic. It has no instance or sample limits of its own,
// keeps no QoS copy and sets no vendor mask bit, unlike the non-secure writer.
int PRESParticipantAnnouncementChannel_initializeSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived, struct PRESParticipantChannel *head,
    struct REDAWorker *worker) {
    Channel *me = derivedOf(derived);
    PRESPsSrWriterProperty p{};
    PRESPsSrWriterProperty_initialize(&p);
    writerQos(&p, *me, *head);
    p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    const uint32_t id = head->property->secureWriterObjectId;
    // The protection has to be found before the endpoint is created, because it travels in the QoS
    // passed to createChannelEndpoint.
    if (!securityAttributes(head, head->secureTopicName, id, true, writer->securityAttributes,
                            &p.endpointSecurity,
                            "secure participant announcement writer (Topic: %s, OID: 0x%08X) "
                            "security attributes",
                            worker)) {
        return 0;
    }
    writer->endpoint = createChannelEndpoint(head, head->writerGroup, head->secureTopic, id, &p,
                                             nullptr, 0, worker);
    if (writer->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "secure participant announcement writer (OID: 0x%08X)", id);
        return 0;
    }
    return 1;
}

// Creates the best-effort reader for plain announcements. The listener is stored in the reader
// record first, and the endpoint is then given the address of that stored copy rather than the
// caller's.
int PRESParticipantAnnouncementChannel_initializeNonSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived, struct PRESParticipantChannel *head,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker) {
    Channel *me = derivedOf(derived);
    const PRESParticipantAnnouncementChannelProperty &cp = *me->property;
    // With a null listener the record keeps whatever listener it already holds. The assignment
    // must come before the endpoint is created, as the endpoint receives the address of this
    // field.
    if (listener != nullptr) {
        reader->listener = *listener;
    }
    PRESPsSrAnnouncementReaderProperty r{};
    readerQos(&r, *me, *head);
    PRESPsSrReaderProperty &p = r.parent;
    p.kindMask = PRES_PS_SERVICE_KIND_MASK_MATCHING | PRES_PS_SERVICE_KIND_MASK_ANNOUNCEMENT;
    // With stateless discovery the matching bit is taken out and only the announcement kind
    // remains. The cast is needed because ~ works on a promoted int, while the mask is 16 bits
    // wide.
    if (PRESParticipant_isParticipantDiscoveryStateless(head->participant)) {
        p.kindMask &= static_cast<uint16_t>(~PRES_PS_SERVICE_KIND_MASK_MATCHING);
    }
    p.liveliness.kind = kLivelinessManualByTopic;
    // Fixes the source at six 32-bit values, 24 bytes. Only the first 24 bytes of the target are
    // replaced; the rest keep their initialized values.
    static_assert(sizeof(cp.anonReaderLimits) == 6 * sizeof(int32_t));
    std::memcpy(p.readerResourceLimits.words1To14, cp.anonReaderLimits,
                sizeof(cp.anonReaderLimits));
    p.readerDataLifecycle[0] = cp.anonReaderPurgeDelay;
    if (cp.signDiscoverySamples) {
        p.immutableWord3 = 1;
    }
    r.announcementWord = static_cast<int32_t>(head->property->nonSecureWriterObjectId);
    const uint32_t id = head->property->nonSecureReaderObjectId;
    // The whole of r is passed, not just its parent, because announcementWord lies outside the
    // parent. The secure reader sets nothing there and passes the parent alone.
    reader->endpoint = createChannelEndpoint(head, head->readerGroup, head->topic, id, &r,
                                             &reader->listener, kReaderStatusMask, worker);
    if (reader->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "Non secure participant announcement reader (OID: 0x%08X)", id);
        return 0;
    }
    int alreadySet = 0;
    PRESParticipant_setBitInVendorBuiltinEndpointMaskFromObjectId(head->participant, &alreadySet,
                                                                  id, 1);
    return 1;
}

// Creates the reliable reader on the secure topic. Its kind mask holds matching alone, with no
// announcement kind, so stateless discovery is not consulted.
int PRESParticipantAnnouncementChannel_initializeSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived, struct PRESParticipantChannel *head,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker) {
    Channel *me = derivedOf(derived);
    if (listener != nullptr) {
        reader->listener = *listener;
    }
    PRESPsSrAnnouncementReaderProperty r{};
    readerQos(&r, *me, *head);
    PRESPsSrReaderProperty &p = r.parent;
    p.kindMask = PRES_PS_SERVICE_KIND_MASK_MATCHING;
    // Must stay after readerQos, which sets best effort.
    p.reliability.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
    const uint32_t id = head->property->secureReaderObjectId;
    if (!securityAttributes(head, head->secureTopicName, id, false, reader->securityAttributes,
                            &p.endpointSecurity,
                            "Secure participant announcement reader (Topic: %s, OID: 0x%08X) "
                            "security attributes",
                            worker)) {
        return 0;
    }
    reader->endpoint = createChannelEndpoint(head, head->readerGroup, head->secureTopic, id, &p,
                                             &reader->listener, kSecureReaderStatusMask, worker);
    if (reader->endpoint == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "Secure participant announcement reader (OID: 0x%08X)", id);
        return 0;
    }
    return 1;
}

// Builds the channel and its endpoints but leaves it disabled. The property and the destination
// list are kept by pointer, not copied, so both must outlive the channel, and the four initializer
// pointers in the property are overwritten. Returns null on a bad argument, a failed allocation or
// a failed channel initialization.
struct PRESParticipantAnnouncementChannel *PRESParticipantAnnouncementChannel_new(
    struct PRESParticipant *participant, struct MOXNetioDestinationList *destinationList,
    const struct MOXNetioLocator *initialPeers, int initialPeerCount,
    struct REDAExclusiveArea *readerGroupEA, struct REDAExclusiveArea *writerGroupEA,
    struct PRESParticipantAnnouncementChannelProperty *property,
    const struct PRESPropertyQosPolicy *endpointPropertyList, const char *topicName,
    const char *secureTopicName, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker) {
    // Peers are required only when the count is positive: a count of 0 with a null array passes, a
    // count of 3 with a null array is refused.
    if (participant == nullptr || destinationList == nullptr || property == nullptr ||
        (initialPeerCount > 0 && initialPeers == nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Channel *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct PRESParticipantAnnouncementChannel)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "PRESParticipantAnnouncementChannel (%lu bytes)",
                                  static_cast<unsigned long>(sizeof(*me)));
        return nullptr;
    }
    *me = Channel{};
    me->property = property;
    me->exclusiveArea = writerGroupEA;
    me->destinationList = destinationList;
    // Cleared before any endpoint exists, so that cleanup after an early failure does not free a
    // stale pointer left in the caller's property.
    property->anonWriterProperty = nullptr;
    // The four initializers must be in place before PRESParticipantChannel_initialize, which
    // receives this property along with me as their derived argument.
    property->parent.initializeNonSecureReader =
        PRESParticipantAnnouncementChannel_initializeNonSecureReader;
    property->parent.initializeSecureReader =
        PRESParticipantAnnouncementChannel_initializeSecureReader;
    property->parent.initializeNonSecureWriter =
        PRESParticipantAnnouncementChannel_initializeNonSecureWriter;
    property->parent.initializeSecureWriter =
        PRESParticipantAnnouncementChannel_initializeSecureWriter;
    if (!PRESParticipantChannel_initialize(&me->parent, participant, readerGroupEA, writerGroupEA,
                                           &property->parent, endpointPropertyList, topicName,
                                           secureTopicName, typeName, readerListener, me, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "participant channel");
        // Entities go first, because PRESParticipantAnnouncementChannel_delete frees only the
        // channel's own memory. This also releases the QoS copy if the non-secure writer had got
        // that far.
        if (!PRESParticipantAnnouncementChannel_finalizeEntities(me, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                      "Participant announcement channel");
        }
        PRESParticipantAnnouncementChannel_delete(me);
        return nullptr;
    }
    // A peer that cannot be added is logged and passed over. If the second of four fails, the
    // other three are still tried and the channel is still returned.
    for (int i = 0; i < initialPeerCount; ++i) {
        int changed = 0;
        int newName = 0;
        if (!MOXNetioDestinationList_assert(
                destinationList, &changed, &newName, &initialPeers[i], 1, 0, 0,
                MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "discovery peer");
        }
    }
    return me;
}

// Enables the endpoints, chooses whether multicast destinations are used, pushes the writer's
// property and posts the reader's purge event. The flag is set only at the end, so a call that
// fails part way leaves it at 0 and a later call runs all the steps again.
int PRESParticipantAnnouncementChannel_enable(struct PRESParticipantAnnouncementChannel *me,
                                              struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Enabling an enabled channel succeeds and does nothing.
    if (pavo::loadAcquire(me->enabled)) {
        return 1;
    }
    PRESParticipantProperty *property = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&property, struct PRESParticipantProperty)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
        return 0;
    }
    const int got = PRESParticipant_getProperty(me->parent.participant, property, worker);
    // The count is taken out before the structure is freed, and is used only once got has been
    // checked. Freeing ahead of that check lets both outcomes share one release.
    const int32_t multicast = property->parameter.metatrafficMulticastLocator.count;
    MOXOsapiHeap_freeStructure(property);
    if (!got) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
        return 0;
    }
    if (!PRESParticipantChannel_enable(&me->parent, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ENABLE_TEMPLATE, "%s",
                                  "participant announcement channel");
        return 0;
    }
    // One metatraffic multicast locator is enough: a count of 2 gives 1, a count of 0 gives 0.
    me->useMulticastDestinations = multicast > 0 ? 1 : 0;
    if (!PRESParticipantAnnouncementChannel_enterDestinationsEA(me, worker)) {
        return 0;
    }
    // The result is held back rather than returned at once, because the destinations' exclusive
    // area has been entered and must be left whether or not the update worked.
    const int pushed = PRESParticipantAnnouncementChannel_updateAnonWriterProperty(me, worker);
    // The order of the operands matters. Leaving comes first so that it runs even when pushed is
    // 0; the other way round, the short circuit would skip it and keep the area held.
    if (!PRESParticipantAnnouncementChannel_leaveDestinationsEA(me, worker) || !pushed) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE, "%s",
                                  "anonymous participant announcement writer property");
        return 0;
    }
    // A channel without a non-secure reader has no event to post and still enables.
    void *reader = PRESParticipantChannel_getNonsecureReader(&me->parent);
    if (reader != nullptr && !PRESPsReader_postOnPurgeAnonReaderNoWritersInstancesEvent(
                                 static_cast<PRESPsReader *>(reader), worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "purge remote participant instance event");
        return 0;
    }
    // The release store comes last and pairs with the acquire load at the top: a thread that reads
    // 1 there also sees useMulticastDestinations and the other writes made before it.
    pavo::storeRelease(me->enabled, 1);
    return 1;
}

// Describes a discovered participant's plain announcement writer and asserts it as a remote
// endpoint. A return of 1 means it was asserted, was ignored by the participant, or did not need
// asserting.
int PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(
    struct PRESParticipantAnnouncementChannel *me, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remote, struct REDAWorker *worker) {
    if (me == nullptr || remoteGuidPrefix == nullptr || remote == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    int assertIt = 0;
    // Two answers come back: a return of 0 is a failure, while a return of 1 with assertIt still 0
    // means there is nothing to do, which counts as success.
    if (!PRESParticipantAnnouncementChannel_checkRemoteNonSecureWriter(
            me, remoteGuidPrefix, remote->builtinEndpointMask, remote->vendorBuiltinEndpointMask,
            &assertIt)) {
        return 0;
    }
    if (!assertIt) {
        return 1;
    }
    const PRESParticipantChannel &head = me->parent;
    RemoteEndpointNames names(head.topicName, head.typeName);
    PRESPsRemoteWriterData pData{};
    PRESPsPublicationParameter &p = pData.parameter;
    p.topic = names.topic;
    p.typeName = names.type;
    // No locators are filled in for a remote writer; they are only marked as derived. The remote
    // secure reader further down gets explicit ones.
    p.unicastLocator.isDerived = 1;
    p.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    p.livelinessQosPolicy.kind = kLivelinessManualByTopic;
    p.livelinessQosPolicy.leaseDuration = kInfinite;
    // The lease stays infinite when the remote sets this bit. A vendor mask of 0x20001 keeps it
    // infinite, while a mask of 0x1 takes the effective value of the participant's own lease.
    if ((remote->vendorBuiltinEndpointMask & kBootstrapWriter) == 0) {
        p.livelinessQosPolicy.leaseDuration =
            pavo::pres::participant::effectiveLease(remote->leaseDuration);
    }
    p.durabilityQosPolicy.kind = kDurabilityTransientLocal;
    p.deadlineQosPolicy = kInfinite;
    p.lifespanQosPolicy = kInfinite;
    p.protocolVersion = remote->protocolVersion;
    p.vendorId = remote->vendorId;
    p.productVersion = remote->productVersion;
    p.moxSecurityAttributes = kValidAttributes;
    // The prefix is the remote's but the object id comes from our own property, so both
    // participants must use the same id for this writer.
    const MIGRtpsGuid guid{remoteGuidPrefix->hostId, remoteGuidPrefix->appId,
                           remoteGuidPrefix->instanceId, head.property->nonSecureWriterObjectId};
    // Starts as an error, so a failure that leaves the reason unwritten is still reported. Only
    // PRES_RETURN_IGNORED turns a failed assertion into success.
    int reason = PRES_RETURN_ERROR;
    if (!PRESParticipant_assertRemoteEndpoint(head.participant, &reason, &guid, &pData, worker) &&
        reason != PRES_RETURN_IGNORED) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                  "remote participant announcement writer (GUID: "
                                  "0x%08X,0x%08X,0x%08X:0x%08X)",
                                  guid.hostId, guid.appId, guid.instanceId, guid.objectId);
        return 0;
    }
    return 1;
}

// Asserts the remote's secure reader and then its secure writer, each only if its mask bit is set
// and our endpoint of the same kind exists. A mask of 0x0C000000 asks for both, 0x08000000 for the
// reader alone. If the reader fails, the writer is not tried.
int PRESParticipantAnnouncementChannel_assertRemoteSecureEndpoints(
    struct PRESParticipantAnnouncementChannel *me, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remote, struct REDAWorker *worker) {
    if (me == nullptr || remoteGuidPrefix == nullptr || remote == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const PRESParticipantChannel &head = me->parent;
    RemoteEndpointNames names(head.secureTopicName, head.typeName);
    // Joins the remote's prefix to an object id from our own property, as for the non-secure
    // writer.
    const auto guidOf = [&](uint32_t id) {
        return MIGRtpsGuid{remoteGuidPrefix->hostId, remoteGuidPrefix->appId,
                           remoteGuidPrefix->instanceId, id};
    };
    if (head.secureReader != nullptr && (remote->builtinEndpointMask & kSecureDetector) != 0) {
        PRESPsRemoteReaderData rData{};
        PRESPsSubscriptionParameter &r = rData.parameter;
        r.topic = names.topic;
        r.typeName = names.type;
        r.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        r.durabilityQosPolicy.kind = kDurabilityTransientLocal;
        // A reader is sent to, so its entry carries the remote's metatraffic unicast and multicast
        // locators.
        r.unicastLocator.policy = remote->metatrafficUnicastLocator;
        r.multicastLocator = remote->metatrafficMulticastLocator;
        r.vendorId = remote->vendorId;
        r.productVersion = remote->productVersion;
        r.protocolVersion = remote->protocolVersion;
        r.deadlineQosPolicy = kInfinite;
        r.livelinessQosPolicy.leaseDuration = kInfinite;
        // The protection is not read from the remote's data: it is the one securityAttributes
        // stored for our own secure reader, which is why that reader must exist. The cast keeps
        // the low 32 bits of each 64-bit word.
        r.securityProtectionInfo.bitmask =
            static_cast<uint32_t>(head.secureReader->securityAttributes[0]);
        r.securityProtectionInfo.pluginBitmask =
            static_cast<uint32_t>(head.secureReader->securityAttributes[1]);
        const MIGRtpsGuid guid = guidOf(head.property->secureReaderObjectId);
        int reason = PRES_RETURN_ERROR;
        if (!PRESParticipant_assertRemoteEndpoint(head.participant, &reason, &guid, &rData,
                                                  worker) &&
            reason != PRES_RETURN_IGNORED) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "secure remote participant reader");
            return 0;
        }
    }
    if (head.secureWriter != nullptr && (remote->builtinEndpointMask & kSecureAnnouncer) != 0) {
        PRESPsRemoteWriterData wData{};
        PRESPsPublicationParameter &w = wData.parameter;
        w.topic = names.topic;
        w.typeName = names.type;
        w.unicastLocator.isDerived = 1;
        w.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        w.durabilityQosPolicy.kind = kDurabilityTransientLocal;
        w.livelinessQosPolicy.leaseDuration = kInfinite;
        w.deadlineQosPolicy = kInfinite;
        w.lifespanQosPolicy = kInfinite;
        w.vendorId = remote->vendorId;
        w.productVersion = remote->productVersion;
        w.protocolVersion = remote->protocolVersion;
        // As above, but taken from our own secure writer's record.
        w.securityProtectionInfo.bitmask =
            static_cast<uint32_t>(head.secureWriter->securityAttributes[0]);
        w.securityProtectionInfo.pluginBitmask =
            static_cast<uint32_t>(head.secureWriter->securityAttributes[1]);
        const MIGRtpsGuid guid = guidOf(head.property->secureWriterObjectId);
        int reason = PRES_RETURN_ERROR;
        if (!PRESParticipant_assertRemoteEndpoint(head.participant, &reason, &guid, &wData,
                                                  worker) &&
            reason != PRES_RETURN_IGNORED) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                      "secure remote participant writer");
            return 0;
        }
    }
    return 1;
}

// Asks the service that owns the non-secure writer how many destinations it has. The caller's
// count is written only on success, so after a return of 0 it still holds its old value.
int PRESParticipantAnnouncementChannel_getDestinationCount(
    struct PRESParticipantAnnouncementChannel *me, int *countOut, struct REDAWorker *worker) {
    if (me == nullptr || countOut == nullptr || me->parent.nonSecureWriter == nullptr ||
        me->parent.property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    auto *service =
        reinterpret_cast<PRESPsService *>(serviceOfEndpoint(me->parent.nonSecureWriter->endpoint));
    if (service == nullptr) {
        return 0;
    }
    const int count = PRESPsService_getAnonWriterDestinationCount(
        service, me->parent.property->nonSecureWriterObjectId, worker);
    // A negative count signals failure; zero is a valid answer and is passed on.
    if (count < 0) {
        return 0;
    }
    *countOut = count;
    return 1;
}

// Disables the channel, destroys its endpoints and frees the stored QoS copy, but keeps the
// channel's memory for PRESParticipantAnnouncementChannel_delete. A null channel counts as
// success.
int PRESParticipantAnnouncementChannel_finalizeEntities(
    struct PRESParticipantAnnouncementChannel *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        return 1;
    }
    // The announcement readers' listeners check the flag on the receive
    // threads; the endpoints' destruction below then waits for a listener
    // call that passed it.
    pavo::storeRelease(me->enabled, 0);
    // A failure to finalize is remembered rather than returned at once, so the QoS copy below is
    // released either way.
    int result = 1;
    if (!PRESParticipantChannel_finalize(&me->parent, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "participant announcement channel entities");
        result = 0;
    }
    if (me->property != nullptr && me->property->anonWriterProperty != nullptr) {
        MOXOsapiHeap_freeStructure(me->property->anonWriterProperty);
        // Clearing the pointer keeps a second call from freeing the copy again, and leaves no
        // dangling pointer in the property, which the caller still holds.
        me->property->anonWriterProperty = nullptr;
    }
    return result;
}

// Frees the channel record and nothing it refers to, so
// PRESParticipantAnnouncementChannel_finalizeEntities has to run first. Null is accepted.
void PRESParticipantAnnouncementChannel_delete(struct PRESParticipantAnnouncementChannel *me) {
    if (me != nullptr) {
        MOXOsapiHeap_freeStructure(me);
    }
}

} // extern "C"
