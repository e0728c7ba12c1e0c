// The link of a local reader and the sessions of a remote writer of one
// topic, one pair at a time and over whole tables: the kind gate and the
// type match, one record per session in "pres reader matching remote
// writer", the session's remote writer queue in the reader's queue, the
// reader service that serves the session, and the statuses that tell of
// the new match; the removal of a session and the return of its queues.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "PsReaderI.h"
#include "PsServiceLinkI.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_srReaderService.h"
#include "commend/listenerReference.hpp"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "pres/pres_topic.h"
#include "xcdr/xcdr_typeObjectAssignability.h"

namespace pavo::pres::psService {

// The smaller of length and maximum is taken, so an index below the result stays inside the held
// filter array: a length of 5 with a maximum of 3 gives 3. No filter array counts as no channels,
// whatever length says.
uint32_t channelCount(const PRESPsServiceRemoteWriterRW &w) {
    const PRESLocatorFilterQosProperty &c = w.locatorFilter;
    if (c.filters == nullptr) {
        return 0;
    }
    return c.length < c.maximum ? c.length : c.maximum;
}

namespace {

// Longest topic or type name kept for the activity entries, without the terminator; the buffers in
// ReaderLink are one longer, 256 characters.
constexpr int kNameLength = 255;
// Sessions of one writer differ by 256 in the object id, so the low byte, which holds the entity
// kind, is the same for each of them. Session 2 of writer 0x00000102 has object id 0x00000302.
constexpr uint32_t kSessionStride = 256;
constexpr int32_t kXcdr2 = 2;
// The one queue failure reason that assertSession only warns about; with any other reason the
// session is marked incompatible and its link fails.
constexpr int32_t kQueueOutOfResources = 3;

const char *rrwTable() {
    return tableName(PRES_PS_SERVICE_TABLE_RRW);
}

bool unkeyedReader(uint32_t readerOid) {
    return pavo::pres::isUnkeyed(readerOid);
}

// The text takes four words of 10 characters and three separators, 43 characters and a terminator,
// which fits the 48 of the buffer.
void guidText(char (&out)[48], const MIGRtpsGuid &g) {
    std::snprintf(out, sizeof(out), "0x%08X,0x%08X,0x%08X:0x%08X", g.hostId, g.appId, g.instanceId,
                  g.objectId);
}

// Sessions below the channel count carry their channel; with topic-query
// publication, sessions past the one after the channels (past session 0
// without channels) are topic-query sessions.
bool topicQuerySession(const PRESPsServiceRemoteWriterRO &ro, const PRESPsServiceRemoteWriterRW &w,
                       int32_t session) {
    if (ro.topicQueryPublication.enable == 0) {
        return false;
    }
    // With 3 channels, sessions 0 to 2 carry channels, session 3 is an ordinary session without
    // one, and sessions from 4 on are topic-query sessions. Without channels, session 0 is the
    // ordinary one and topic queries start at 1.
    const uint32_t c = channelCount(w);
    return c > 0 ? static_cast<uint32_t>(session) >= c + 1 : session >= 1;
}

// The result points into the remote writer's record, so it may be used only while that record is
// held. Null means that the session has no channel of its own; the callers then leave its locator
// list empty.
const PRESLocatorQosPolicy *sessionChannel(const PRESPsServiceRemoteWriterRW &w, int32_t session) {
    if (session < 0 || static_cast<uint32_t>(session) >= channelCount(w)) {
        return nullptr;
    }
    return &w.locatorFilter.filters[session].locators;
}

// Inverse of adding the stride to the writer's object id: 0x00000302 less 0x00000102 is 0x200, and
// divided by 256 that is session 2. Both GUIDs must be of the same writer, since nothing but the
// object ids is compared.
int32_t sessionIndex(const MIGRtpsGuid &writer, const MIGRtpsGuid &session) {
    return static_cast<int32_t>((session.objectId - writer.objectId) / kSessionStride);
}

// The reader's settings (delegated reliability, ack on match, take
// snapshot) are the ones its enable read, with the participant's as their
// defaults, and built its queue and reader services from: the link follows
// them rather than reading the properties again for each pair and session.
// A persistence-service reader (service kind 1) never delegates, as its
// enable made it no best-effort entry.
bool delegatesReliability(const PRESPsServiceReaderRW &r, const PRESPsServiceRemoteWriterRO &w) {
    // A pair that delegates is handled as best effort even if the reader asks for reliability:
    // assertSession makes no entry in the reliable service, and createRecord leaves its sessions
    // out of the wait for historical data. All the conditions must hold, the remote writer's
    // service kind among them, so the answer can differ from one writer to another for the same
    // reader.
    return r.delegateReliability != 0 && (r.durability.kind == 2 || r.durability.kind == 3) &&
           r.immutableWord3 != 1 && w.service.kind != 1;
}

// The reader services a session can be entered in. Their bits in linkedServices are independent: a
// session of a reliable reader with the stateless writer is entered in both the reliable and the
// anonymous one.
enum class ReaderServiceKind { Reliable, BestEffort, Anonymous };

// What differs between the reader services when a session is entered or removed: the service, its
// bit in the match's linkedServices and the texts of its log lines. The service pointer is
// borrowed from the PRESPsService and may be null, which the callers test.
struct ReaderServiceChoice {
    COMMENDReaderService *service;
    int32_t bit;
    const char *name;
    const char *assertCall;
    const char *removeEntry;
};

// Assertion and removal both go through this one mapping, so the bit set when a session enters a
// service is the bit that later selects the same service for its removal.
ReaderServiceChoice readerChoiceOf(PRESPsService *me, ReaderServiceKind kind) {
    switch (kind) {
    case ReaderServiceKind::Reliable:
        return {me->reliableReaderService, PRES_PS_SERVICE_LINKED_RELIABLE, "reliable reader",
                "srr->assertRemoteWriter", "reliable remote writer"};
    case ReaderServiceKind::Anonymous:
        return {me->anonymousReaderService, PRES_PS_SERVICE_LINKED_ANONYMOUS, "anon reader",
                "anonr->assertRemoteWriter", "anon remote writer"};
    case ReaderServiceKind::BestEffort:
    default:
        return {me->bestEffortReaderService, PRES_PS_SERVICE_LINKED_BEST_EFFORT,
                "best effort reader", "ber->assertRemoteWriter", "best effort remote writer"};
    }
}

// The reliable service's property of a remote writer: its part that is
// the same for each of the writer's sessions.
void reliableBase(COMMENDSrReaderServiceRemoteWriterProperty &p,
                  const PRESPsServiceRemoteWriterRO &ro, const PRESPsServiceRemoteWriterRW &w) {
    // The defaults must come first: the property handed in is not initialized by its owner, and
    // the lines below set only some of its fields.
    COMMENDSrReaderServiceRemoteWriterProperty_setDefault(&p);
    // A writer that announces no positive send queue size leaves both limits at their defaults.
    if (ro.sendQueueSize > 0) {
        p.setBitLimitA = static_cast<uint32_t>(ro.sendQueueSize);
        p.setBitLimitB = static_cast<uint32_t>(ro.sendQueueSize);
    }
    p.unicastLocatorCount = PRESPsService_formLocatorArray(
        p.unicastLocators, COMMEND_SRR_LOCATOR_MAX, &w.unicastLocators.policy);
    p.treatHeartbeatsAsFinal = ro.service.kind == 1 ? 1 : 0;
    p.startFromDepth = w.disablePositiveAcks;
    p.legacyFragmentNumbering = ownVendorBelow(ro.vendorId, ro.productVersion, 6) ? 1 : 0;
    // Other peers read an ACKNACK's base as an acknowledgement whatever its
    // flags: a pure NACK further on would make them give up what is missing.
    p.pureNackUnknown = ownVendor(ro.vendorId) ? 0 : 1;
}

// The session's own values in the writer's reliable property (made by
// reliableBase), each set for every session: the property goes from one
// session to the next, and the channel locators of the one before are
// cleared.
void reliableSession(COMMENDSrReaderServiceRemoteWriterProperty &p,
                     const PRESPsServiceRemoteWriterRW &w, const PRESPsServiceMatchingRW &m,
                     int32_t session, int32_t perSession, const REDASequenceNumber *ackedOnMatch,
                     bool update) {
    constexpr REDASequenceNumber kUnknown{-1, 0xFFFFFFFFu};
    // The count left by the session before, or by the defaults, is clamped to the array's size
    // before it is used as a loop bound. After a session with 2 channel locators, entries 0 and 1
    // are cleared and given kind -1 before this session's are written.
    const int32_t used = p.sessionLocatorCount < COMMEND_SRR_LOCATOR_MAX ? p.sessionLocatorCount
                                                                         : COMMEND_SRR_LOCATOR_MAX;
    for (int32_t i = 0; i < used; ++i) {
        p.sessionLocators[i] = MOXNetioLocator{};
        p.sessionLocators[i].kind = -1;
    }
    p.sessionLocatorCount = 0;
    if (const PRESLocatorQosPolicy *channel = sessionChannel(w, session); channel != nullptr) {
        p.sessionLocatorCount =
            PRESPsService_formLocatorArray(p.sessionLocators, COMMEND_SRR_LOCATOR_MAX, channel);
    }
    // The sequence number recorded for this session is taken only when the index lies within the
    // writer's session count; otherwise the field says unknown, which here is the pair -1,
    // 0xFFFFFFFF.
    p.knownHighestSn = w.sessionSns != nullptr && session >= 0 && session < w.sessionCount
                           ? w.sessionSns[session]
                           : kUnknown;
    // The refresh of an existing link passes null and so reports unknown. A new link passes the
    // number that getOwnQueue may have filled; it stays at the unknown pair when the reader does
    // not acknowledge received samples on match.
    p.lastReceivedSn = ackedOnMatch != nullptr ? *ackedOnMatch : kUnknown;
    p.disableSharedMemoryPreference = perSession;
    PRESInterceptorHandleState_toMig(&m.interceptorHandleState, &p.interceptorHandleState, session);
    // Set only when an existing link is refreshed while its record is still in the not-alive
    // state. A caller that brings such a writer back must therefore change the state after this
    // call, not before it.
    p.forcePreemptiveNack =
        update && m.state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE ? 1 : 0;
}

// The session's remote writer queue in the reader's collator or unkeyed
// queue: 1, 0 on failure (reason in *reason).
// The received samples of the session reach the queues of the match's list:
// the own queue goes first.
void listOwnQueue(PRESPsServiceMatchingRW &m, void *queue) {
    // The queue pointer is renewed in any case, but the node goes into the list only if it is in
    // none yet; adding it a second time would break the list's links. The node is part of the
    // match record and is never freed on its own.
    m.ownQueueNode.queue = queue;
    if (m.ownQueueNode.node.list == nullptr) {
        REDAInlineList_addNodeToFrontEA(&m.remoteWriterQueueList, &m.ownQueueNode.node);
    }
}

// The key class of the reader decides what r.queue really is: a PRESPsReaderQueue for an unkeyed
// reader, a PRESCstReaderCollator for another. The queue obtained is stored in the match field of
// the same class and put at the front of the match's list, so later calls must choose the field by
// the same class.
bool getOwnQueue(PRESPsService *me, PRESPsServiceReaderRW &r, uint32_t readerOid,
                 const MIGRtpsGuid &sessionGuid, const MIGRtpsGuid &writerGuid,
                 const PRESPsServiceRemoteWriterRO &ro, const PRESPsServiceRemoteWriterRW &w,
                 PRESPsServiceMatchingRW &m, REDASequenceNumber *ackedOnMatch, int32_t *reason,
                 REDAWorker *worker) {
    (void)me;
    const int32_t exempt = 0;
    const bool ack = r.ackReceivedSamplesOnMatch != 0;
    *reason = 1;
    // With reason already at 1, a reader without a queue is reported as a plain failure and not as
    // a lack of resources, so the caller gives up the session.
    if (r.queue == nullptr) {
        return false;
    }
    (void)writerGuid;
    if (unkeyedReader(readerOid)) {
        const PRESCstReaderCollatorPresentation presentation{ro.presentation.accessScope,
                                                             ro.presentation.coherentAccess,
                                                             ro.presentation.orderedAccess, 0};
        // The place for the acknowledged number is handed over only if the reader acknowledges
        // received samples on match; otherwise the caller's value keeps meaning unknown.
        auto *q = PRESPsReaderQueue_getRemoteWriterQueue(
            static_cast<PRESPsReaderQueue *>(r.queue), reason, ack ? ackedOnMatch : nullptr,
            &sessionGuid, &ro.virtualGuid, &ro.groupVirtualGuid, &w.lifespan, &ro.durability,
            ro.service.kind, &ro.publicationName, &presentation, &w.property.properties,
            ro.vendorId, &ro.productVersion, exempt, worker);
        if (q == nullptr) {
            return false;
        }
        // Just one of the match's two queue fields is filled. The return of the queues picks the
        // field by its collator argument, 0 for this one.
        m.readerQueueRemoteWriterQueue = q;
        listOwnQueue(m, q);
        return true;
    }
    auto *q = PRESCstReaderCollator_getRemoteWriterQueue(
        static_cast<PRESCstReaderCollator *>(r.queue), reason, ack ? ackedOnMatch : nullptr,
        &sessionGuid, ro.groupObjectId, &ro.virtualGuid, &ro.groupVirtualGuid, &w.lifespan,
        &ro.durability, &ro.service.kind, &ro.publicationName, &ro.presentation,
        &w.property.properties, &ro.dataRepresentation, ro.vendorId, &ro.productVersion, exempt,
        worker);
    if (q == nullptr) {
        return false;
    }
    q->resendsRefused = 1;
    m.collatorRemoteWriterQueue = q;
    listOwnQueue(m, q);
    return true;
}

// Declared ahead because assertLinkState calls it. It is told by newLink whether to enter the
// session in the services or merely to refresh it.
int assertSession(PRESPsService *service, const PRESPsServiceLocalEndpointKey *readerKey,
                  const PRESPsServiceRemoteEndpointKey *remoteWriterKey,
                  const MIGRtpsGuid *sessionGuid, PRESPsServiceReaderRW *readerRW,
                  const PRESPsServiceRemoteWriterRO *remoteRO,
                  PRESPsServiceRemoteWriterRW *remoteRW, PRESPsServiceMatchingRW *matchRW,
                  const REDAWeakReference *matchReference, int newLink, int32_t perSession,
                  COMMENDSrReaderServiceRemoteWriterProperty *base, REDAWorker *worker);

// The session's link state: asserted in the reader (new) or its reliable
// service's property refreshed; base, when given, is that property with
// the writer's part made (by reliableBase), which each session completes.
int assertLinkState(PRESPsService *service, const PRESPsServiceLocalEndpointKey *readerKey,
                    const PRESPsServiceRemoteEndpointKey *remoteWriterKey,
                    const MIGRtpsGuid *sessionGuid, PRESPsServiceReaderRW *readerRW,
                    const PRESPsServiceRemoteWriterRO *remoteRO,
                    PRESPsServiceRemoteWriterRW *remoteRW, PRESPsServiceMatchingRW *matchRW,
                    const REDAWeakReference *matchReference, const MOXNtpTime *now,
                    int32_t perSession, COMMENDSrReaderServiceRemoteWriterProperty *base,
                    REDAWorker *worker) {
    if (service == nullptr || readerKey == nullptr || remoteWriterKey == nullptr ||
        sessionGuid == nullptr || readerRW == nullptr || remoteRO == nullptr ||
        remoteRW == nullptr || matchRW == nullptr) {
        return 0;
    }
    // A record counts as new while no service has it and its state is still INVALID, as
    // createRecord leaves it. ReaderLink::session sets ALIVE only after this call has succeeded;
    // setting it earlier would turn the first link into a refresh and enter the session nowhere.
    const bool newLink = matchRW->linkedServices == 0 &&
                         matchRW->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    if (!assertSession(service, readerKey, remoteWriterKey, sessionGuid, readerRW, remoteRO,
                       remoteRW, matchRW, matchReference, newLink ? 1 : 0, perSession, base,
                       worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                          "remote session writer in local reader");
        return 0;
    }
    // A new link needs no lifespan update because its queue was just made with the writer's
    // present lifespan. This is also why a new link can pass a null time.
    if (newLink || remoteRW->lifespanChanged == 0) {
        return 1;
    }
    // Each queue follows the writer's lifespan on its own: the flag stays
    // for the other readers' queues.
    uint32_t readStates = 0;
    // Room for the condition states that the lifespan calls may report; they are not passed on to
    // the caller.
    uint32_t queryStates[32] = {};
    if (unkeyedReader(readerKey->objectId)) {
        auto *q = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
            matchRW->readerQueueRemoteWriterQueue);
        // The comparison makes the update take place once for each queue even though the writer's
        // flag stays set: after the first pass the two lifespans are equal and later passes skip
        // the queue. A topic-query session has no own queue and is skipped by the null test.
        if (q != nullptr && MOXNtpTime_compare(q->lifespan, remoteRW->lifespan) != 0) {
            PRESPsReaderQueue_setRemoteWriterLifespan(
                static_cast<PRESPsReaderQueue *>(readerRW->queue), q, nullptr, &remoteRW->lifespan,
                nullptr, &readStates, queryStates, worker);
        }
    } else {
        auto *q = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
            matchRW->collatorRemoteWriterQueue);
        // The keyed queue follows the same rule as the unkeyed one, but its update also takes the
        // session's GUID and the caller's time.
        if (q != nullptr && MOXNtpTime_compare(q->lifespan, remoteRW->lifespan) != 0) {
            PRESCstReaderCollator_setRemoteWriterLifespan(
                static_cast<PRESCstReaderCollator *>(readerRW->queue), q, sessionGuid,
                &remoteRW->lifespan, now, &readStates, queryStates, worker);
        }
    }
    return 1;
}

// Two paths share this method. A refresh only renews the reliable service's property. A new link
// first gets the session's own queue, then enters the session in the reliable, anonymous or
// best-effort service and marks each success in linkedServices. Once the arguments are accepted, a
// failure clears isCompatible and returns 0.
int assertSession(PRESPsService *service, const PRESPsServiceLocalEndpointKey *readerKey,
                  const PRESPsServiceRemoteEndpointKey *remoteWriterKey,
                  const MIGRtpsGuid *sessionGuid, PRESPsServiceReaderRW *readerRW,
                  const PRESPsServiceRemoteWriterRO *remoteRO,
                  PRESPsServiceRemoteWriterRW *remoteRW, PRESPsServiceMatchingRW *matchRW,
                  const REDAWeakReference *matchReference, int newLink, int32_t perSession,
                  COMMENDSrReaderServiceRemoteWriterProperty *base, REDAWorker *worker) {
    if (service == nullptr || readerKey == nullptr || remoteWriterKey == nullptr ||
        sessionGuid == nullptr || readerRW == nullptr || remoteRO == nullptr ||
        remoteRW == nullptr || matchRW == nullptr) {
        return 0;
    }
    // The index is recovered from the two GUIDs and not passed in; it selects the session's
    // channel, its known sequence number and whether it is a topic-query session.
    PRESPsServiceMatchingRW &m = *matchRW;
    const int32_t session = sessionIndex(remoteWriterKey->guid, *sessionGuid);
    const uint32_t readerOid = readerKey->objectId;
    // Only the remote-level log lines name the session: formatted for them.
    char text[48] = "";
    if (PRESLog_isEnabled(MOX_LOG_BIT_REMOTE, kSubmodule)) {
        guidText(text, *sessionGuid);
    }
    const bool delegated = delegatesReliability(*readerRW, *remoteRO);
    // Reliability kind 2 is not enough: a delegated pair takes the best-effort path below. A
    // reliable pair is not entered in the best-effort service as well.
    const bool reliable = readerRW->reliability.kind == 2 && !delegated;
    // The reliable property: the link's, whose writer's part is made once
    // for all the sessions, else one made here.
    COMMENDSrReaderServiceRemoteWriterProperty own;
    // The property is made only when a reliable path asks for it, so a best-effort session does
    // not pay for it. When the link supplies base, reliableSession overwrites its session values,
    // and the caller must not keep values of an earlier session in it.
    const auto property = [&]() -> COMMENDSrReaderServiceRemoteWriterProperty & {
        if (base != nullptr) {
            return *base;
        }
        reliableBase(own, *remoteRO, *remoteRW);
        return own;
    };
    // Only the reliable service has a property to renew. A session that is not marked as linked
    // there is left as it is, and that counts as success.
    if (newLink == 0) {
        if ((m.linkedServices & PRES_PS_SERVICE_LINKED_RELIABLE) == 0) {
            return 1;
        }
        COMMENDSrReaderServiceRemoteWriterProperty &p = property();
        reliableSession(p, *remoteRW, m, session, perSession, nullptr, true);
        COMMENDReaderService *srr = service->reliableReaderService;
        if (srr == nullptr || srr->assertRemoteWriter == nullptr ||
            !srr->assertRemoteWriter(srr, readerOid, sessionGuid, nullptr, nullptr, &p, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assertRemoteWriter");
            m.isCompatible = 0;
            return 0;
        }
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_PS_SERVICE_ASSERT_REMOTE_ssxs,
                      "writer", text, readerOid, "reliable reader");
        return 1;
    }
    // The session's queue: the reader's own; a topic-query session has its
    // samples in the reader's topic-query queues, of which it has none yet.
    REDASequenceNumber ackedOnMatch{-1, 0xFFFFFFFFu};
    // Topic-query sessions go on without an own queue, so both queue fields of the match stay null
    // and its list stays empty at this point.
    if (!topicQuerySession(*remoteRO, *remoteRW, session)) {
        int32_t reason = 0;
        if (!getOwnQueue(service, *readerRW, readerOid, *sessionGuid, remoteWriterKey->guid,
                         *remoteRO, *remoteRW, m, &ackedOnMatch, &reason, worker)) {
            // Lack of resources is a warning, and the session is still entered in the reader
            // services, but with no own queue in the match. Any other reason ends the link here,
            // before a service knows the session.
            if (reason == kQueueOutOfResources) {
                PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remoteWriterQueue");
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remoteWriterQueue");
                m.isCompatible = 0;
                return 0;
            }
        }
    }
    // The reader services keep a cookie of 32 bytes with the remote writer:
    // the match's reference first, the rest zeros (never the bytes after the
    // caller's reference) but for the receiving services' area, below.
    static_assert(COMMEND_SRR_COOKIE_SIZE == COMMEND_BE_READER_SERVICE_REFERENCE_SIZE);
    // The buffer is zeroed in full before the reference is copied over its start, so the services,
    // which take all of its bytes, never get uninitialized ones.
    unsigned char matchCookie[COMMEND_SRR_COOKIE_SIZE] = {};
    if (matchReference != nullptr) {
        std::memcpy(matchCookie, matchReference, sizeof(*matchReference));
    }
    // The session asserted in one reader service, logged either way and
    // marked in the match when it took.
    const auto assertIn = [&](ReaderServiceKind kind, void *cookie, void *secondCookie,
                              const void *serviceProperty) {
        // The bit in linkedServices is set only after the service accepted the session, since the
        // removal asks just the services whose bits are set. A missing service or a missing
        // function pointer is a failure like a refusal.
        const ReaderServiceChoice c = readerChoiceOf(service, kind);
        const bool asserted =
            c.service != nullptr && c.service->assertRemoteWriter != nullptr &&
            c.service->assertRemoteWriter(c.service, readerOid, sessionGuid, cookie, secondCookie,
                                          serviceProperty, worker) != 0;
        if (asserted) {
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_PS_SERVICE_ASSERT_REMOTE_ssxs,
                          "writer", text, readerOid, c.name);
            m.linkedServices |= c.bit;
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, c.assertCall);
        }
        return asserted;
    };
    // The reliable and best-effort services receive inside the reader's
    // record area, which guards the match too (its records of the writer are
    // made in that area): their cookie also names the area, so that a
    // reception reaches the match there without a cursor.
    unsigned char areaCookie[COMMEND_SRR_COOKIE_SIZE];
    std::memcpy(areaCookie, matchCookie, sizeof(areaCookie));
    // The area is added to a copy, so matchCookie itself stays the bare reference. A reader
    // without an endpoint leaves the area part of the cookie zero.
    if (readerRW->endpoint != nullptr) {
        pavo::commend::putListenerArea(
            areaCookie, readerRW->endpoint->head.entity.statusCondition.parent.exclusiveArea);
    }
    // The outcome is carried from one step to the next: once the reliable entry fails, neither of
    // the other services is tried and the cleanup below runs.
    bool ok = true;
    if (reliable) {
        COMMENDSrReaderServiceRemoteWriterProperty &p = property();
        reliableSession(p, *remoteRW, m, session, perSession, &ackedOnMatch, false);
        ok = assertIn(ReaderServiceKind::Reliable, areaCookie, areaCookie, &p);
    }
    // The stateless writer's object id decides here, not the reader's reliability. A reliable
    // reader has both entries, reliable and anonymous; another reader has the anonymous one in
    // place of best effort. Its cookie names the reader and not the match, unlike those of the
    // other two services.
    if (ok && remoteWriterKey->guid.objectId == kStatelessWriterOid) {
        const int32_t anonymousProperty = 0;
        // The reader's own reference, in a cookie of the service's size.
        REDAWeakReference self = REDA_WEAK_REFERENCE_INVALID;
        if (readerRW->endpoint != nullptr) {
            self = readerRW->endpoint->head.selfReference;
        }
        unsigned char selfCookie[COMMEND_SRR_COOKIE_SIZE] = {};
        std::memcpy(selfCookie, &self, sizeof(self));
        ok = assertIn(ReaderServiceKind::Anonymous, selfCookie, nullptr, &anonymousProperty);
    } else if (ok && !reliable) {
        // Every locator slot is initialized first, because the whole structure is handed to the
        // service. The count stays 0 for a session without a channel.
        COMMENDBeReaderServiceLocatorList locators{};
        for (MOXNetioLocator &l : locators.locators) {
            MOXNetioLocator_initialize(&l);
        }
        if (const PRESLocatorQosPolicy *channel = sessionChannel(*remoteRW, session);
            channel != nullptr) {
            locators.count = PRESPsService_formLocatorArray(
                locators.locators, COMMEND_BE_READER_SERVICE_ENTRYPORT_MAX, channel);
        }
        ok = assertIn(ReaderServiceKind::BestEffort, areaCookie, areaCookie, &locators);
    }
    // The queue taken above goes back to the reader before the failure is reported, without
    // notification and with zero times. The last flag pair must name the queue class: 1 for the
    // collator of a keyed reader, 0 for the unkeyed queue.
    if (!ok) {
        const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
        (void)PRESPsService_returnMatchingRemoteWriterQueues(
            service, nullptr, nullptr, nullptr, &m, &zero, &zero, unkeyedReader(readerOid) ? 0 : 1,
            0, worker);
        m.isCompatible = 0;
        return 0;
    }
    return 1;
}

// One pair of a local reader and a remote writer, session by session.
class ReaderLink {
  public:
    // These cursors have other indexes than those of ReaderWalk: reader 4 against 1, remote writer
    // 2 against 1. A pair can so be linked from inside a walk without moving the walk off its
    // record.
    ReaderLink(PRESPsService *me, REDAWorker *worker)
        : me_(me), worker_(worker), readers_(me->cursors.reader[4], readerTable(), worker),
          writers_(me->cursors.remoteWriter[2], remoteWriterTable(), worker),
          matches_(me->cursors.readerMatch[1], rrwTable(), worker) {}

    // Returns 0 on failure and 1 otherwise, which includes a pair with nothing to do. With link 0
    // and virtualWriter 1 only the virtual writers are entered; this is how a pair of different
    // topics with group access is handled.
    int run(const REDAWeakReference *reader, const REDAWeakReference *remoteWriter,
            PRESLocatorFilterMatchStatusSeq *scratch, int link, int virtualWriter);

  private:
    int open(const REDAWeakReference *reader, const REDAWeakReference *remoteWriter);
    bool readNames();
    bool typesFit();
    int inconsistentTopic();
    void assertVirtualWriters();
    bool sessionLoop(PRESLocatorFilterMatchStatusSeq *scratch);
    PRESPsServiceMatchResult session(int32_t i, PRESLocatorFilterMatchStatusSeq *scratch);
    PRESPsServiceMatchResult createRecord(const PRESPsServiceMatchingKey &key, int32_t i);
    void linked();
    void incompatible();
    void undoSecurity();

    PRESPsService *me_;
    REDAWorker *worker_;
    ServiceCursor readers_;
    ServiceCursor writers_;
    ServiceCursor matches_;
    // These pointers lead into records held by the cursors above and live no longer than that
    // hold. The remote ones are set to null in run once the remote writer's record is given up, so
    // what follows must use the copies.
    PRESPsServiceReaderRW *reader_ = nullptr;
    PRESPsServiceRemoteWriterRW *remoteRW_ = nullptr;
    const PRESPsServiceRemoteWriterRO *remoteRO_ = nullptr;
    const PRESPsServiceLocalEndpointKey *readerKey_ = nullptr;
    // A copy and not a pointer, because linked still needs the remote GUID after run has finished
    // the remote writer cursor.
    PRESPsServiceRemoteEndpointKey remoteKey_{};
    MIGRtpsGuid localGuid_{};
    REDAWeakReference readerRef_{};
    REDAWeakReference remoteRef_{};
    // Null until createRecord has made a record for the session at hand. sessionLoop uses this to
    // tell a full table from a link that failed after its record was made.
    PRESPsServiceMatchingRW *match_ = nullptr;
    REDAWeakReference matchRef_{};
    // Belongs to the session at hand: sessionLoop clears it before each one, and session sets it
    // when the compatibility check reports that it created security state.
    bool securityCreated_ = false;
    bool delegated_ = false;
    // The writer's part of its sessions' reliable property, made once
    // (filled before use: a kilobyte not cleared for nothing).
    COMMENDSrReaderServiceRemoteWriterProperty reliableBase_;
    bool reliableBaseMade_ = false;
    // Becomes true with the first session linked in this run; that session's record alone gets
    // isLinked from the run.
    bool anyLinked_ = false;
    bool newlyMatched_ = false;
    bool incompatibleChanged_ = false;
    // Result of the compatibility check of the pair, -1 while it has not been made. It is made at
    // the first session that gets a new record and is then reused for the sessions after it.
    int firstCheck_ = -1;
    int channelResult_ = CHANNEL_FILTER_NO_CHANNELS;
    // Filled by the pair's compatibility check and passed on to the reliable property of each
    // session.
    int32_t perSession_ = 0;
    REDAWeakReference topicType_ = REDA_WEAK_REFERENCE_INVALID;
    // The names stay empty strings when the worker has no activity context.
    char topic_[kNameLength + 1] = {};
    char type_[kNameLength + 1] = {};
    char remoteType_[kNameLength + 1] = {};
};

// Returns 1 when the pair can be linked, 0 when one side is gone or not usable yet, and -1 on
// failure; run turns the 0 into success. The reader's record is opened before the remote writer's,
// and both stay open for the steps that follow.
int ReaderLink::open(const REDAWeakReference *reader, const REDAWeakReference *remoteWriter) {
    if (!readers_ || !writers_.startedAndLocked()) {
        return -1;
    }
    if (!readers_.gotoReference(reader)) {
        readers_.logGotoReferenceFailure();
        return 0;
    }
    if (!writers_.gotoReference(remoteWriter)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      remoteWriterTable());
        return 0;
    }
    readerRef_ = *reader;
    remoteRef_ = *remoteWriter;
    reader_ = readers_.modify<PRESPsServiceReaderRW>(true);
    if (reader_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, readerTable());
        return -1;
    }
    // The link goes on only for an endpoint in state 1; in any other state, or without an
    // endpoint, the pair is left alone and that is no failure.
    if (reader_->endpoint == nullptr || reader_->endpoint->head.entity.state != 1) {
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, readerTable());
        return 0;
    }
    remoteRW_ = writers_.modify<PRESPsServiceRemoteWriterRW>(true);
    if (remoteRW_ == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteWriterTable());
        return -1;
    }
    // The record of a remote writer can exist without being asserted; such a writer is treated
    // like one that is gone.
    if (remoteRW_->asserted == 0) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                      remoteWriterTable());
        return 0;
    }
    readerKey_ = readers_.key<PRESPsServiceLocalEndpointKey>();
    const auto *remoteKey = writers_.key<PRESPsServiceRemoteEndpointKey>();
    remoteRO_ = writers_.readOnly<PRESPsServiceRemoteWriterRO>();
    if (readerKey_ == nullptr || remoteKey == nullptr || remoteRO_ == nullptr) {
        return -1;
    }
    remoteKey_ = *remoteKey;
    // The local GUID is the participant's with the object id replaced by the reader's.
    localGuid_ = *PRESParticipant_getGuidRef(me_->parent.participant);
    localGuid_.objectId = readerKey_->objectId;
    return readNames() ? 1 : -1;
}

// The local topic-type record, and the names for the link's activity
// entries (only a worker with an activity context shows them).
bool ReaderLink::readNames() {
    PRESParticipant *participant = me_->parent.participant;
    // This record is needed in any case, as typesFit compares against it; the names after it serve
    // the activity entries alone and are skipped when nobody would show them.
    if (!localTopicType(participant, reader_->endpoint->head.topic, &topicType_, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local topic, type name");
        return false;
    }
    if (worker_ == nullptr || worker_->activityContext == nullptr) {
        return true;
    }
    if (!PRESParticipant_copyStringsFromTopicType(participant, topic_, kNameLength, type_,
                                                  kNameLength, nullptr, &topicType_, nullptr,
                                                  worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "local topic, type name");
        return false;
    }
    if (!PRESParticipant_copyStringsFromTopicType(participant, nullptr, 0, remoteType_, kNameLength,
                                                  nullptr, &remoteRO_->remoteTopicType, nullptr,
                                                  worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote topic, type name");
        return false;
    }
    return true;
}

// The kind gate runs first and spares the costlier type comparison for pairs that can never be
// linked. Either refusal leads run to the same place, the inconsistent-topic count.
bool ReaderLink::typesFit() {
    if (!kindsFit(remoteKey_.guid.objectId, readerKey_->objectId)) {
        return false;
    }
    const PRESTypeConsistencyEnforcementQosPolicy &c = reader_->typeConsistency;
    // The options start zeroed and are then set from the reader's type consistency policy, so the
    // reader decides how strictly the writer's type is compared.
    MOXCdrTypeObjectAssignabilityProperty options{};
    options.ignore_member_names = c.ignoreMemberNames != 0 ? 1 : 0;
    options.ignore_enum_constant_names = c.ignoreEnumLiteralNames != 0 ? 1 : 0;
    options.ignore_sequence_bounds = c.ignoreSequenceBounds != 0 ? 1 : 0;
    options.ignore_string_bounds = c.ignoreStringBounds != 0 ? 1 : 0;
    options.prevent_type_widening = c.preventTypeWidening != 0 ? 1 : 0;
    const PRESDataRepresentationQosPolicy &d = remoteRO_->dataRepresentation;
    // True only if representation 2 is the sole one the writer offers: a list of just 2 gives 1,
    // while a list of 0 and 2 has length 2 and gives 0.
    options.appendable_types_delimited = d.length == 1 && d.ids[0] == kXcdr2 ? 1 : 0;
    // For a peer with neither of these two vendor ids, a bound of zero in the type is read as no
    // bound at all.
    if (remoteRO_->vendorId != 0x0101 && remoteRO_->vendorId != 0x010A) {
        options.zero_bound_is_unbounded = 1;
    }
    // Only a return of 1 is a match, so any other value, failures included, makes the types not
    // fit.
    return PRESPsService_matchTopics(me_, remoteRO_, &remoteRW_->typeObject, &topicType_,
                                     &reader_->typeObject, &reader_->typeConsistency, &options, 1,
                                     nullptr, nullptr, worker_) == 1;
}

// The remote writer's record is closed before the participant is called, as nothing below reads
// it. A mismatch that was counted is a finished pair and returns 1, so a walk over a table goes on
// to the next one; only a failed count returns 0.
int ReaderLink::inconsistentTopic() {
    writers_.finishModify();
    remoteRW_ = nullptr;
    if (!PRESParticipant_incrementInconsistentTopicCount(me_->parent.participant,
                                                         &reader_->endpoint->head.topic, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "increment inconsistent topic count");
        return 0;
    }
    return 1;
}

// Each session that is not a topic-query session is entered in the virtual writer list of the
// reader's queue by its own GUID. For 3 sessions of writer 0x00000102 these are 0x00000102,
// 0x00000202 and 0x00000302. A reader without a queue or list has nothing to enter.
void ReaderLink::assertVirtualWriters() {
    PRESReaderQueueVirtualWriterList *list = nullptr;
    if (reader_->queue != nullptr) {
        list = unkeyedReader(readerKey_->objectId)
                   ? PRESPsReaderQueue_getVirtualWriterList(
                         static_cast<PRESPsReaderQueue *>(reader_->queue))
                   : PRESCstReaderCollator_getVirtualWriterList(
                         static_cast<PRESCstReaderCollator *>(reader_->queue));
    }
    if (list == nullptr) {
        return;
    }
    for (int32_t i = 0; i < remoteRW_->sessionCount; ++i) {
        if (topicQuerySession(*remoteRO_, *remoteRW_, i)) {
            continue;
        }
        MIGRtpsGuid session = remoteKey_.guid;
        session.objectId += kSessionStride * static_cast<uint32_t>(i);
        (void)PRESReaderQueueVirtualWriterList_assertRemoteWriter(list, &session);
    }
}

PRESPsServiceMatchResult ReaderLink::createRecord(const PRESPsServiceMatchingKey &key, int32_t i) {
    // The limit concerns user readers only, and a negative limit means none. It is tested before
    // the record is made, so match_ stays null when the limit is reached. With a limit of 10, the
    // tenth record is still made and the eleventh refused.
    const bool counted = pavo::pres::isUser(key.localObjectId);
    if (counted && me_->userReaderMatchLimit >= 0 &&
        me_->userReaderMatchCount >= me_->userReaderMatchLimit) {
        // The flag lives in the reader's record, so the warning appears once for a reader and not
        // again for each further session or writer.
        if (reader_->matchLimitWarned == 0) {
            reader_->matchLimitWarned = 1;
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                             "Reader 0x%08X: the limit of %d user reader matches is reached.\n",
                             key.localObjectId, static_cast<int>(me_->userReaderMatchLimit));
        }
        return PRES_PS_SERVICE_MATCH_LIMIT_REACHED;
    }
    const bool topicQuery = topicQuerySession(*remoteRO_, *remoteRW_, i);
    const PRESPsServiceMatchingRO ro{readerRef_, remoteRef_, topicQuery ? 1 : 0};
    int existed = 0;
    // The match record shares the exclusive area of the reader's record, so whoever is inside the
    // reader's area also guards its matches. The call also fills matchRef_, which later goes into
    // the services' cookies.
    match_ = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_assertAndModifyReadWriteArea(matches_.get(), nullptr, &existed, &matchRef_, &key,
                                                &ro, REDACursor_getRecordEAFnc(readers_.get())));
    if (match_ == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, rrwTable());
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                          "PRESPsService_assertRemoteSessionWriterRecordInRrwTable");
        return PRES_PS_SERVICE_MATCH_ERROR;
    }
    // Counted once the record exists and before any compatibility check, so records of
    // incompatible sessions take up room under the limit too.
    if (counted) {
        ++me_->userReaderMatchCount;
    }
    PRESPsServiceMatchingRW &m = *match_;
    // All the fields read by the link steps get a start value here. INVALID together with no
    // linked services is what assertLinkState recognizes as a new link.
    m.channelFilterStatus = PRESLocatorFilterMatchStatusSeq{};
    m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID;
    m.isCompatible = 0;
    m.linkedServices = 0;
    m.isLinked = 0;
    REDAInlineList_initialize(&m.remoteWriterQueueList);
    m.ownQueueNode = PRESPsServiceRemoteWriterQueueNode{};
    m.readerQueueRemoteWriterQueue = nullptr;
    m.collatorRemoteWriterQueue = nullptr;
    m.remoteWriterGuid = remoteKey_.guid;
    m.historicalDataEndSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    m.nextExpectedSn = REDASequenceNumber{0, 1};
    // Topic-query and delegated sessions never take part in the reader's wait for historical data.
    // The others await it unless the reader takes a snapshot; the reader's pending count is raised
    // later, when the link has succeeded.
    if (topicQuery || delegated_) {
        m.excludedFromHistoricalWait = 1;
        m.awaitsHistoricalData = 0;
    } else {
        m.excludedFromHistoricalWait = 0;
        m.awaitsHistoricalData = reader_->takeSnapshot != 0 ? 0 : 1;
    }
    return PRES_PS_SERVICE_MATCH_COMPATIBLE;
}

// The record is made before the compatibility checks and stays behind with isCompatible 0 if they
// refuse. A later run then finds the key and reports the session as already linked without
// checking it again.
PRESPsServiceMatchResult ReaderLink::session(int32_t i, PRESLocatorFilterMatchStatusSeq *scratch) {
    MIGRtpsGuid sessionGuid = remoteKey_.guid;
    sessionGuid.objectId += kSessionStride * static_cast<uint32_t>(i);
    const PRESPsServiceMatchingKey key{sessionGuid, readerKey_->objectId};
    if (matches_.gotoKey(&key)) {
        return PRES_PS_SERVICE_MATCH_ALREADY_LINKED;
    }
    const PRESPsServiceMatchResult created = createRecord(key, i);
    if (created != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        return created;
    }
    PRESPsServiceMatchingRW &m = *match_;
    PRESPsServiceMatchResult result = PRES_PS_SERVICE_MATCH_COMPATIBLE;
    // Reader and writer are compared once for the whole pair, at the first new session. The
    // channel result is asked for only when the writer has channels; it keeps the no-channels
    // value otherwise.
    if (firstCheck_ < 0) {
        const bool hasChannels = channelCount(*remoteRW_) > 0;
        channelResult_ = CHANNEL_FILTER_NO_CHANNELS;
        firstCheck_ = PRESPsService_checkEndpointCompatibility(
            me_, hasChannels ? &channelResult_ : nullptr, &perSession_, scratch, reader_,
            &remoteKey_.guid, remoteRO_, remoteRW_, worker_);
        if (firstCheck_ == PRES_PS_SERVICE_MATCH_ERROR) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "check local reader to remote writer compatibility");
        }
        if (firstCheck_ != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
            m.isCompatible = 0;
            result = static_cast<PRESPsServiceMatchResult>(firstCheck_);
        }
    } else if (firstCheck_ != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        // The first session has already reported the pair's incompatibility. Later ones answer
        // NOT_MATCHED, which counts as handled but does not ask for the incompatible-QoS status
        // again.
        m.isCompatible = 0;
        result = PRES_PS_SERVICE_MATCH_NOT_MATCHED;
    }
    if (result == PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        // This second check is made for each session, since the result can depend on the session's
        // channel. The asserted flag is recorded before the result is examined, so that
        // undoSecurity also knows of state created by a check that then failed.
        int asserted = 0;
        const int s =
            PRESPsService_checkSessionCompatibility(me_, &asserted, reader_, remoteRO_, &key, i, &m,
                                                    &matchRef_, channelResult_, scratch, worker_);
        securityCreated_ = asserted != 0;
        if (s != PRES_PS_SERVICE_MATCH_COMPATIBLE) {
            m.isCompatible = 0;
            if (s == PRES_PS_SERVICE_MATCH_ERROR) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "check session compatibility");
            }
            result = static_cast<PRESPsServiceMatchResult>(s);
        } else {
            // Set before the link step, which clears it again when the session cannot be entered
            // in the reader.
            m.isCompatible = 1;
        }
    }
    if (result == PRES_PS_SERVICE_MATCH_COMPATIBLE) {
        // The null time is fine here: a record just made takes the new-link path, which returns
        // before the time is used.
        if (assertLinkState(me_, readerKey_, &remoteKey_, &sessionGuid, reader_, remoteRO_,
                            remoteRW_, &m, &matchRef_, nullptr, perSession_,
                            reliableBaseMade_ ? &reliableBase_ : nullptr, worker_)) {
            // The reader's pending count rises only for a session that really was linked, so that
            // releaseHistoricalWait has one count to take back for it when it goes.
            if (m.awaitsHistoricalData != 0) {
                reader_->historicalDataPendingCount += 1;
            }
            m.state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            if (!anyLinked_) {
                m.isLinked = 1;
                anyLinked_ = true;
            }
            newlyMatched_ = true;
        } else {
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                         "compatible local reader remote session writer link state");
            // The limit code is reused for a failed link. sessionLoop tells the two apart by
            // match_, which is set here and null when the limit was reached.
            result = PRES_PS_SERVICE_MATCH_LIMIT_REACHED; // not handled
        }
    }
    // Closes the session's record before the matching cursor is moved to the next session's key.
    // The early returns above have no record open.
    matches_.finishModify();
    return result;
}

bool ReaderLink::sessionLoop(PRESLocatorFilterMatchStatusSeq *scratch) {
    if (!matches_.startedAndLocked()) {
        return false;
    }
    // Must be known before the first record is made, because createRecord reads it to decide on
    // the historical wait.
    delegated_ = delegatesReliability(*reader_, *remoteRO_);
    // The writer's part of the property is made once for all sessions and only for a reliable
    // pair. The flag decides whether session hands the property over or null.
    if (reader_->reliability.kind == 2 && !delegated_) {
        reliableBase(reliableBase_, *remoteRO_, *remoteRW_);
        reliableBaseMade_ = true;
    }
    bool handled = false;
    // A negative count is treated as zero. With no sessions nothing is handled, and the loop ends
    // in the failure below.
    const int32_t sessions = remoteRW_->sessionCount > 0 ? remoteRW_->sessionCount : 0;
    for (int32_t i = 0; i < sessions; ++i) {
        // Both fields describe one session only. Without the reset, a session that made no record
        // would be judged by the record and security state of the one before.
        securityCreated_ = false;
        match_ = nullptr;
        const PRESPsServiceMatchResult r = session(i, scratch);
        switch (r) {
        // An error ends the loop at once; sessions linked before it keep their records and links.
        case PRES_PS_SERVICE_MATCH_ERROR:
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "link local reader to writer");
            return false;
        case PRES_PS_SERVICE_MATCH_LIMIT_REACHED:
            // Counts as handled when the table was full (no record made).
            handled = handled || match_ == nullptr;
            break;
        case PRES_PS_SERVICE_MATCH_ALREADY_LINKED:
        case PRES_PS_SERVICE_MATCH_NOT_MATCHED:
            handled = true;
            break;
        case PRES_PS_SERVICE_MATCH_INCOMPATIBLE:
            handled = true;
            incompatibleChanged_ = true;
            break;
        case PRES_PS_SERVICE_MATCH_COMPATIBLE:
            handled = true;
            break;
        default:
            PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd,
                              "retcode for PRESPsService_assertLocalReaderRemoteWriterMatch ",
                              static_cast<int>(r));
            return false;
        }
    }
    // A session that fails does not fail the pair while at least one other was handled, be it
    // linked, already linked, refused as incompatible or stopped by the limit.
    if (!handled) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                  "Compatible local reader remote session writer link state for "
                                  "any sessions.");
        return false;
    }
    return true;
}

// Runs once for a pair however many of its sessions were linked, so the reader's liveliness status
// counts the writer and not its sessions. The status comes first, then the log line, then the
// status listener.
void ReaderLink::linked() {
    PRESPsService_changeReaderLivelinessStatus(me_, reader_, &remoteKey_.guid,
                                               PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE, worker_);
    const MIGRtpsGuid &remote = remoteKey_.guid;
    PRESLog_template(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_MATCH_TEMPLATE,
                     "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) matched with local %s (GUID: "
                     "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                     matchKindName(remote.objectId), remote.hostId, remote.appId, remote.instanceId,
                     remote.objectId, matchKindName(localGuid_.objectId), localGuid_.hostId,
                     localGuid_.appId, localGuid_.instanceId, localGuid_.objectId);
    notifyStatusListenerMatched(me_, localGuid_, remote, worker_);
}

// Tells the reader once, even if several sessions were refused. The status structure itself is not
// changed here, only delivered.
void ReaderLink::incompatible() {
    (void)pavo::pres::psReader::deliverReaderStatus(
        me_, reader_, reader_->status.requestedIncompatibleQos,
        PRES_STATUS_REQUESTED_INCOMPATIBLE_QOS, 4, worker_);
}

// Takes back the security state of the session at which the loop ended, when its check had created
// some. A failed removal is logged and does not change the result of run.
void ReaderLink::undoSecurity() {
    if (!securityCreated_ || match_ == nullptr) {
        return;
    }
    const MIGRtpsGuid &remote = remoteKey_.guid;
    if (!PRESPsService_removeMatchSecurity(me_, &localGuid_, &remote, match_, 1, 1, worker_)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X), which was a "
                                  "security match for remote %s (GUID: "
                                  "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                                  "DR", localGuid_.hostId, localGuid_.appId, localGuid_.instanceId,
                                  localGuid_.objectId, "DW", remote.hostId, remote.appId,
                                  remote.instanceId, remote.objectId);
    }
}

int ReaderLink::run(const REDAWeakReference *reader, const REDAWeakReference *remoteWriter,
                    PRESLocatorFilterMatchStatusSeq *scratch, int link, int virtualWriter) {
    const int opened = open(reader, remoteWriter);
    if (opened <= 0) {
        return opened == 0 ? 1 : 0;
    }
    // Made only after open, since the entries need the GUIDs and names that open reads. It lives
    // to the end of run and so covers the statuses delivered there as well.
    LinkContext context(worker_, localGuid_, "DR", topic_, type_, domainIdOf(me_), remoteKey_.guid,
                        remoteType_);
    // Stands before the test of link because a pair with group access needs its virtual writers
    // even when the topics differ and nothing is linked.
    if (virtualWriter != 0) {
        assertVirtualWriters();
    }
    if (link == 0) {
        return 1;
    }
    if (!typesFit()) {
        return inconsistentTopic();
    }
    // A caller that links many pairs passes its own scratch sequence and gives the buffer back
    // itself. Without one, a local sequence is used and returned to the pool right after the loop,
    // on success and on failure alike.
    PRESLocatorFilterMatchStatusSeq own{};
    PRESLocatorFilterMatchStatusSeq *status = scratch != nullptr ? scratch : &own;
    const bool ok = sessionLoop(status);
    if (status == &own && own.statuses != nullptr) {
        PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
            &own, me_->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS]);
    }
    if (!ok) {
        undoSecurity();
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                          "local reader remote writer session matches");
        return 0;
    }
    writers_.finishModify();
    // The listeners below may call back into the service, and that can start
    // this worker's remote writer cursor again (an endpoint made from a
    // subscription-matched listener looks up its own remote record): a second
    // start would drop this use's table lock, and its finish would leave the
    // service area entered for good. Nothing below reads the remote record.
    writers_.finish();
    remoteRW_ = nullptr;
    remoteRO_ = nullptr;
    // Statuses go out only after the whole loop succeeded. One run can report both, a match from
    // one session and an incompatibility from another.
    if (newlyMatched_) {
        linked();
    }
    if (incompatibleChanged_) {
        incompatible();
    }
    return 1;
}

// The batched walks' cursors: the local reader table, then the remote
// writer table, both locked. The reader cursor is not the one a reader's
// enable holds (3): the secure volatile reader links inside its enable,
// and a second start of the worker's cursor would be finished by this walk,
// leaving the enable's table area entered for good.
constexpr int kWalkReaderCursor = 1;

// Holds what a walk needs for its whole length: the two table cursors and the scratch sequence
// that the pairs share, so that a buffer taken for one pair serves the following ones.
struct ReaderWalk {
    ServiceCursor readers;
    ServiceCursor writers;
    PRESLocatorFilterMatchStatusSeq scratch{};
    PRESPsService *me;
    ReaderWalk(PRESPsService *service, REDAWorker *worker)
        : readers(service->cursors.reader[kWalkReaderCursor], readerTable(), worker),
          writers(service->cursors.remoteWriter[1], remoteWriterTable(), worker), me(service) {}
    // The scratch buffer goes back to the service's pool on every way out of a walk, the early
    // returns included, if one was taken. Copying is forbidden because two owners would return the
    // same buffer twice.
    ~ReaderWalk() {
        if (scratch.statuses != nullptr) {
            PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
                &scratch, me->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS]);
        }
    }
    ReaderWalk(const ReaderWalk &) = delete;
    ReaderWalk &operator=(const ReaderWalk &) = delete;
    bool ready() const { return readers.startedAndLocked() && writers.startedAndLocked(); }
};

// With group access a pair matters even if the topics differ: the walks then call the link with
// link 0, and the reader's queue learns of the writer's sessions as virtual writers. A writer
// scope of 2 with a reader scope of 1 gives no group access.
bool groupAccess(const PRESPsServiceRemoteWriterRO &w, int32_t readerScope) {
    return w.presentation.accessScope == 2 && readerScope > 1;
}

// Lost reasons of the samples a returned writer queue still held.
constexpr int32_t kLostByWriter = 1;
constexpr int32_t kLostBySamplesPerInstanceLimit = 15;

// What the writer's queue in the reader's own keyed queue still holds back
// when the queue is returned (not kept inactive): samples the reliable
// protocol has acknowledged, waiting behind a missing number or refused for
// their instance's room, which go with the queue and never reach the
// application.
struct HeldLoss {
    int32_t count = 0;
    int32_t reason = 0;
};

// Must run before the queue is returned, as it reads the queue's held count. The collator flag is
// tested before the queue is read, because only a keyed reader's queue has these fields. Nothing
// is lost when the collator keeps detached writers' state.
HeldLoss heldLossOf(const PRESPsServiceMatchingRW &m, int collator) {
    const auto *q =
        static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(m.collatorRemoteWriterQueue);
    if (collator == 0 || q == nullptr || q->collator == nullptr || q->heldSampleCount <= 0 ||
        PRESCstReaderCollator_keepDetachedWriterState(q->collator)) {
        return {};
    }
    // The reason depends on why the samples were held: the instance limit if their commit was
    // waiting to be retried, otherwise the missing writer.
    return {q->heldSampleCount,
            q->retryCommittal != 0 ? kLostBySamplesPerInstanceLimit : kLostByWriter};
}

// The loss enters the reader's status even with notify 0; the flag decides only whether the status
// is delivered now.
void countHeldLoss(PRESPsService *service, PRESPsServiceReaderRW *rw, const HeldLoss &loss,
                   int notify, REDAWorker *worker) {
    if (loss.count <= 0) {
        return;
    }
    PRESPsServiceSampleLostStatus &s = rw->status.sampleLost;
    // The room left is compared before adding, so the sum cannot overflow: with a total of
    // 2147483640 there is room for 7, and a loss of 10 gives INT32_MAX. The change count is
    // treated in the same way.
    s.totalCount = loss.count > INT32_MAX - s.totalCount ? INT32_MAX : s.totalCount + loss.count;
    s.totalCountChange =
        loss.count > INT32_MAX - s.totalCountChange ? INT32_MAX : s.totalCountChange + loss.count;
    s.lastReason = loss.reason;
    if (notify != 0) {
        (void)pavo::pres::psReader::deliverReaderStatus(service, rw, s, PRES_STATUS_SAMPLE_LOST,
                                                        pavo::pres::psReader::kSampleLostMetric,
                                                        worker);
    }
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Entry for a single pair. It returns 1 also when one side is gone or the types do not fit, so
// callers can take 0 as a real failure and stop.
int PRESPsService_linkLocalReaderToRemoteWriter(
    PRESPsService *service, const REDAWeakReference *reader, const REDAWeakReference *remoteWriter,
    PRESLocatorFilterMatchStatusSeq *channelFilterStatus, int link, int virtualWriter,
    REDAWorker *worker) {
    if (service == nullptr || reader == nullptr || remoteWriter == nullptr) {
        return 0;
    }
    ReaderLink pair(service, worker);
    return pair.run(reader, remoteWriter, channelFilterStatus, link, virtualWriter);
}

// Here the caller has found the match record itself. Without a base property, the writer's part of
// the reliable property is made anew for this one session when it is needed.
int PRESPsService_assertCompatibleLocalReaderRemoteSessionWriterMatchLinkState(
    PRESPsService *service, const PRESPsServiceLocalEndpointKey *readerKey,
    const PRESPsServiceRemoteEndpointKey *remoteWriterKey, const MIGRtpsGuid *sessionGuid,
    PRESPsServiceReaderRW *readerRW, const PRESPsServiceRemoteWriterRO *remoteRO,
    PRESPsServiceRemoteWriterRW *remoteRW, PRESPsServiceMatchingRW *matchRW,
    const REDAWeakReference *matchReference, const MOXNtpTime *now, int32_t perSession,
    REDAWorker *worker) {
    return assertLinkState(service, readerKey, remoteWriterKey, sessionGuid, readerRW, remoteRO,
                           remoteRW, matchRW, matchReference, now, perSession, nullptr, worker);
}

// Unlike the call above, the caller says itself whether the link is new, and no lifespan is
// brought up to date.
int PRESPsService_assertRemoteSessionWriterInLocalReader(
    PRESPsService *service, const PRESPsServiceLocalEndpointKey *readerKey,
    const PRESPsServiceRemoteEndpointKey *remoteWriterKey, const MIGRtpsGuid *sessionGuid,
    PRESPsServiceReaderRW *readerRW, const PRESPsServiceRemoteWriterRO *remoteRO,
    PRESPsServiceRemoteWriterRW *remoteRW, PRESPsServiceMatchingRW *matchRW,
    const REDAWeakReference *matchReference, int newLink, int32_t perSession, REDAWorker *worker) {
    return assertSession(service, readerKey, remoteWriterKey, sessionGuid, readerRW, remoteRO,
                         remoteRW, matchRW, matchReference, newLink, perSession, nullptr, worker);
}

// Takes the session out of the reader services first, then gives back its queues, then counts what
// the queue still held as lost. The services come first because their cookies lead receptions to
// this match and its queues. The match record itself stays; removing it is up to the caller.
int PRESPsService_removeRemoteSessionWriterFromLocalReader(
    PRESPsService *service, int *readConditionWakeup, int *indexConditionWakeup,
    PRESPsServiceReaderRW *readerRW, PRESPsServiceMatchingRW *matchRW,
    const PRESPsServiceMatchingKey *matchKey, const MOXNtpTime *internalTime, const MOXNtpTime *now,
    int notify, REDAWorker *worker) {
    if (readConditionWakeup != nullptr) {
        *readConditionWakeup = 0;
    }
    if (indexConditionWakeup != nullptr) {
        *indexConditionWakeup = 0;
    }
    if (service == nullptr || readerRW == nullptr || matchRW == nullptr || matchKey == nullptr) {
        return 0;
    }
    const uint32_t readerOid = matchKey->localObjectId;
    char text[48] = "";
    if (PRESLog_isEnabled(MOX_LOG_BIT_REMOTE, kSubmodule)) {
        guidText(text, matchKey->remoteGuid);
    }
    constexpr ReaderServiceKind kOrder[] = {
        ReaderServiceKind::Anonymous, ReaderServiceKind::BestEffort, ReaderServiceKind::Reliable};
    for (ReaderServiceKind kind : kOrder) {
        const ReaderServiceChoice c = readerChoiceOf(service, kind);
        // Only services that accepted the session are asked to remove it.
        if ((matchRW->linkedServices & c.bit) == 0) {
            continue;
        }
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_PS_SERVICE_REMOVE_REMOTE_ssxs,
                      "writer", text, readerOid, c.name);
        // A failed removal is logged and the others go on, so the queues are given back in any
        // case.
        if (c.service == nullptr || c.service->removeRemoteWriter == nullptr ||
            !c.service->removeRemoteWriter(c.service, readerOid, &matchKey->remoteGuid, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, c.removeEntry);
        }
    }
    matchRW->linkedServices = 0;
    uint32_t readStates = 0;
    uint32_t queryStates[32] = {};
    int changed = 0;
    const int collator = unkeyedReader(readerOid) ? 0 : 1;
    // Read now, because the call below may take the queue away. It is counted afterwards, once the
    // queue is back.
    const HeldLoss loss = heldLossOf(*matchRW, collator);
    (void)PRESPsService_returnMatchingRemoteWriterQueues(service, &readStates, queryStates,
                                                         &changed, matchRW, internalTime, now,
                                                         collator, notify, worker);
    countHeldLoss(service, readerRW, loss, notify, worker);
    // Without notification, or if the own queue reported no change, the reader is not marked as
    // having data; the removal still succeeded.
    if (notify == 0 || changed == 0) {
        return 1;
    }
    readerRW->dataAvailable = 1;
    if (readConditionWakeup != nullptr) {
        *readConditionWakeup = readStates != 0 ? 1 : 0;
    }
    return 1;
}

// Gives back the session's own queue, then those it has in topic queries' queues, and leaves the
// match with none. The collator argument must agree with the reader's key class, as it picks both
// the field and the type the pointers are cast to. A second call on the same match finds nothing
// and does no harm.
int PRESPsService_returnMatchingRemoteWriterQueues(
    PRESPsService *service, uint32_t *readConditionState, uint32_t *queryConditionStates,
    int *changed, PRESPsServiceMatchingRW *matchRW, const MOXNtpTime *internalTime,
    const MOXNtpTime *now, int collator, int notify, REDAWorker *worker) {
    if (readConditionState != nullptr) {
        *readConditionState = 0;
    }
    if (changed != nullptr) {
        *changed = 0;
    }
    if (matchRW == nullptr) {
        return 0;
    }
    uint32_t readStates = 0;
    uint32_t queryStates[32] = {};
    // Only the own queue's result reaches the changed flag; results and states of the topic-query
    // queues are dropped.
    int result = 0;
    // The session's own queue, known by its pointer (the list may belong to
    // a copy of the record).
    const void *ownQueue =
        collator != 0 ? matchRW->collatorRemoteWriterQueue : matchRW->readerQueueRemoteWriterQueue;
    if (collator != 0 && matchRW->collatorRemoteWriterQueue != nullptr) {
        auto *q = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
            matchRW->collatorRemoteWriterQueue);
        // The keyed queue goes through the helper, which may keep it inactive in the collator
        // instead of returning it. The unkeyed queue is returned directly.
        result = PRESPsService_returnRemoteWriterQueue(
            service, q->collator, q, &readStates, queryStates, internalTime, now, notify, worker);
    } else if (collator == 0 && matchRW->readerQueueRemoteWriterQueue != nullptr) {
        (void)internalTime;
        auto *q = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(
            matchRW->readerQueueRemoteWriterQueue);
        result = PRESPsReaderQueue_returnRemoteWriterQueue(q->readerQueue, q, &readStates,
                                                           queryStates, nullptr, nullptr, worker);
    }
    // The session's queues in topic queries' queues (a topic-query session
    // only) are given back to them and their nodes freed.
    REDAInlineListNode *n = REDAInlineList_getFirst(&matchRW->remoteWriterQueueList);
    while (n != nullptr) {
        // The successor is read before the node is freed below; reading it afterwards would touch
        // freed memory.
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        // The cast relies on the list node lying at the very start of
        // PRESPsServiceRemoteWriterQueueNode.
        auto *node = reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(n);
        // The own node is part of a match record and must not be freed, and its queue was already
        // returned above. The address test finds it in the record itself. In a copied record the
        // list still points to the original's node, which only the queue pointer gives away.
        if (node != &matchRW->ownQueueNode && node->queue != ownQueue) {
            uint32_t tqReadStates = 0;
            uint32_t tqQueryStates[32] = {};
            if (collator != 0) {
                auto *q = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(node->queue);
                (void)PRESCstReaderCollator_returnRemoteWriterQueue(q->collator, q, &tqReadStates,
                                                                    tqQueryStates, internalTime,
                                                                    now, notify, worker);
            } else {
                auto *q = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(node->queue);
                (void)PRESPsReaderQueue_returnRemoteWriterQueue(
                    q->readerQueue, q, &tqReadStates, tqQueryStates, nullptr, nullptr, worker);
            }
            MOXOsapiHeap_freeStructure(node);
        }
        n = following;
    }
    // Pointers, list and own node are all reset, so nothing in the match refers any longer to a
    // queue given back or a node freed.
    matchRW->collatorRemoteWriterQueue = nullptr;
    matchRW->readerQueueRemoteWriterQueue = nullptr;
    REDAInlineList_initialize(&matchRW->remoteWriterQueueList);
    matchRW->ownQueueNode = PRESPsServiceRemoteWriterQueueNode{};
    if (changed != nullptr && result != 0) {
        *changed = 1;
    }
    if (readConditionState != nullptr) {
        *readConditionState = readStates;
    }
    // Copies all 32 words, 128 bytes, so a caller that passes an array must make it at least that
    // long.
    if (queryConditionStates != nullptr) {
        std::memcpy(queryConditionStates, queryStates, sizeof(queryStates));
    }
    return 1;
}

// Chooses between two ends for a keyed queue. Normally it is returned to the collator. If the
// collator keeps the state of detached writers, the queue is made inactive and marked detached,
// and an event is posted to purge it later.
int PRESPsService_returnRemoteWriterQueue(PRESPsService *service, PRESCstReaderCollator *collator,
                                          PRESCstReaderCollatorRemoteWriterQueue *queue,
                                          uint32_t *readConditionState,
                                          uint32_t *queryConditionStates,
                                          const MOXNtpTime *internalTime, const MOXNtpTime *now,
                                          int notify, REDAWorker *worker) {
    if (collator == nullptr || queue == nullptr) {
        return 0;
    }
    if (!PRESCstReaderCollator_keepDetachedWriterState(collator)) {
        return PRESCstReaderCollator_returnRemoteWriterQueue(collator, queue, readConditionState,
                                                             queryConditionStates, internalTime,
                                                             now, notify, worker);
    }
    const int result = PRESCstReaderCollator_inactivateRemoteWriterQueue(
        collator, queue, readConditionState, queryConditionStates, internalTime, now, worker);
    queue->detached = 1;
    // One purge event at a time serves the whole collator: while it is scheduled, further detached
    // queues post none. Without a service there is nothing to post it with.
    if (service == nullptr || collator->property.purgeEventScheduled != 0) {
        return result;
    }
    MOXNtpTime base = MOX_NTP_TIME_ZERO;
    if (now != nullptr) {
        base = *now;
    }
    const MOXNtpTime &delay = collator->property.autopurgeRemoteNotAliveWriterDelay;
    MOXNtpTime at = MOX_NTP_TIME_INFINITE;
    // The sum is made only if neither time has its seconds above 0xFFFFFFFE; otherwise the event
    // time stays infinite. A present time of 100 s and a delay of 30 s give 130 s.
    if (base.sec <= 0xFFFFFFFEu && delay.sec <= 0xFFFFFFFEu) {
        at = MOXNtpTime_sumI(base, delay);
    }
    // The event's data: the reader's GUID, then its subscriber's object id.
    const MIGRtpsGuid &reader = collator->property.readerGuid;
    // The GUID takes the first 16 bytes and the group's object id the next 4; the rest is zero.
    // Whoever handles the event has to read the same layout.
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &reader, sizeof(reader));
    std::memcpy(storage + sizeof(reader), &collator->property.readerGroupObjectId,
                sizeof(uint32_t));
    // The event keeps the activity's format, not a copy: a constant one, with
    // the reader's GUID as its parameters.
    if (postPurgeEvent(service, at, storage,
                       "RETURN REMOTE WRITER QUEUE 0x%08X,0x%08X,0x%08X:0x%08X",
                       {reader.hostId, reader.appId, reader.instanceId, reader.objectId})) {
        collator->property.purgeEventScheduled = 1;
    } else {
        // The flag stays 0 after a failed post, so the next detached queue tries again. The result
        // of the queue's inactivation is returned all the same.
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "autopurge remote writers event");
    }
    return result;
}

// Links one reader by walking the remote writer table. A reader that is gone, not in state 1 or
// without the kind bit is no failure and returns 1. The first pair that fails ends the walk with
// 0, and the pairs linked before it stay linked.
int PRESPsService_linkLocalReaderToRemoteWriters(PRESPsService *service,
                                                 const REDAWeakReference *reader,
                                                 REDAWorker *worker) {
    if (service == nullptr || reader == nullptr) {
        return 0;
    }
    ReaderWalk walk(service, worker);
    if (!walk.ready()) {
        return 0;
    }
    if (!walk.readers.gotoReference(reader)) {
        walk.readers.reportGotoReferenceFailure(MOX_LOG_BIT_LOCAL);
        return 1;
    }
    const auto *key = walk.readers.key<PRESPsServiceLocalEndpointKey>();
    const auto *ro = walk.readers.readOnly<PRESPsServiceReaderRO>();
    if (key == nullptr || ro == nullptr) {
        return 0;
    }
    auto *rw = walk.readers.modify<PRESPsServiceReaderRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, readerTable());
        return 0;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        PRESLog_local(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, readerTable());
        return 1;
    }
    // The deadline is brought up to date before any pair is looked at. The flag is cleared only
    // after success, so a failed update is tried again at the next call.
    if (rw->deadlineUpdate != 0) {
        if (!PRESPsService_updateDeadline(service, rw, 1, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "updateDeadline");
            return 0;
        }
        rw->deadlineUpdate = 0;
    }
    if ((ro->kindMask & 0x1u) == 0) {
        return 1;
    }
    // Values taken from the reader's record once, before the loop, since they hold for all the
    // writers visited.
    const REDAWeakReference topic = rw->endpoint->head.topic;
    const MIGRtpsGuid local = rw->endpoint->head.entity.guid;
    const int32_t readerScope = rw->groupPresentation.presentation.accessScope;
    // The topic key is passed along only if it is set; otherwise null is passed and the comparison
    // has the topic reference alone.
    const REDAWeakReference *topicString =
        pavo::reda::isSet(ro->topicKey[0]) ? &ro->topicKey[0] : nullptr;
    PRESParticipant *participant = service->parent.participant;
    REDACursor_gotoTopFnc(walk.writers.get());
    while (walk.writers.gotoNext()) {
        const auto *writerKey = walk.writers.key<PRESPsServiceRemoteEndpointKey>();
        if (writerKey == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, remoteWriterTable());
            return 0;
        }
        const auto *writerRO = walk.writers.readOnly<PRESPsServiceRemoteWriterRO>();
        if (writerRO == nullptr) {
            return 0;
        }
        // Only a return of 1 means the same topic, so a comparison that fails counts as a
        // different one.
        const int sameTopic =
            PRESParticipant_equalTopicName(participant, &writerRO->remoteTopicType, nullptr, &topic,
                                           topicString, nullptr, worker) == 1
                ? 1
                : 0;
        const int group = groupAccess(*writerRO, readerScope) ? 1 : 0;
        // A writer of another topic without group access is passed over before the pair's cursors
        // are started, which keeps the walk cheap in a large table.
        if (sameTopic == 0 && group == 0) {
            continue;
        }
        REDAWeakReference writer{};
        if (!walk.writers.weakReference(&writer)) {
            return 0;
        }
        // The topic result is passed as link and the group result as virtualWriter, so either can
        // be asked for without the other. At least one of them is 1 here.
        if (!PRESPsService_linkLocalReaderToRemoteWriter(service, reader, &writer, &walk.scratch,
                                                         sameTopic, group, worker)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_LINK_FAILURE_xxxxxxxxs, local.hostId,
                              local.appId, local.instanceId, local.objectId, writerKey->guid.hostId,
                              writerKey->guid.appId, writerKey->guid.instanceId,
                              writerKey->guid.objectId,
                              "failed to link local reader to remote writer");
            return 0;
        }
    }
    return 1;
}

// The mirror of the walk above: one remote writer against the table of local readers. The first
// failing pair ends it with 0; a writer that is gone or not asserted returns 1.
int PRESPsService_linkRemoteWriterToLocalReaders(PRESPsService *service,
                                                 const REDAWeakReference *remoteWriter,
                                                 REDAWorker *worker) {
    if (service == nullptr || remoteWriter == nullptr) {
        return 0;
    }
    ReaderWalk walk(service, worker);
    if (!walk.ready()) {
        return 0;
    }
    if (!walk.writers.gotoReference(remoteWriter)) {
        walk.writers.reportGotoReferenceFailure(MOX_LOG_BIT_REMOTE);
        return 1;
    }
    int32_t asserted = 0;
    // Only this one field is copied out by its offset. The record is not opened for modification
    // here, as ReaderLink opens it with its own cursor for each pair.
    if (!REDACursor_copyReadWriteArea(
            walk.writers.get(), nullptr, &asserted, static_cast<int>(sizeof(asserted)),
            static_cast<int>(offsetof(PRESPsServiceRemoteWriterRW, asserted)), 0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, remoteWriterTable());
        return 0;
    }
    if (asserted == 0) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                      remoteWriterTable());
        return 1;
    }
    const auto *writerKey = walk.writers.key<PRESPsServiceRemoteEndpointKey>();
    const auto *writerRO = walk.writers.readOnly<PRESPsServiceRemoteWriterRO>();
    if (writerKey == nullptr || writerRO == nullptr) {
        return 0;
    }
    const MIGRtpsGuid remote = writerKey->guid;
    PRESParticipant *participant = service->parent.participant;
    REDACursor_gotoTopFnc(walk.readers.get());
    while (walk.readers.gotoNext()) {
        const auto *key = walk.readers.key<PRESPsServiceLocalEndpointKey>();
        const auto *ro = walk.readers.readOnly<PRESPsServiceReaderRO>();
        if (key == nullptr || ro == nullptr) {
            return 0;
        }
        // Readers without the kind bit are passed over, except the stateless reader, which is let
        // through by its object id.
        if ((ro->kindMask & 0x1u) == 0 && key->objectId != kStatelessReaderOid) {
            continue;
        }
        const int sameTopic =
            PRESParticipant_equalTopicName(participant, &writerRO->remoteTopicType, nullptr,
                                           &ro->topicKey[0], &ro->topicKey[0], nullptr, worker) == 1
                ? 1
                : 0;
        // The reader's scope matters only for a writer of scope 2, so the copy is made for such
        // writers alone. The three offsets add up to the place of accessScope inside the reader's
        // record.
        int group = 0;
        if (writerRO->presentation.accessScope == 2) {
            int32_t scope = 0;
            if (!REDACursor_copyReadWriteArea(
                    walk.readers.get(), nullptr, &scope, static_cast<int>(sizeof(scope)),
                    static_cast<int>(offsetof(PRESPsServiceReaderRW, groupPresentation) +
                                     offsetof(PRESPsServiceGroupPresentation, presentation) +
                                     offsetof(PRESPresentationQosPolicy, accessScope)),
                    0)) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, readerTable());
                return 0;
            }
            group = groupAccess(*writerRO, scope) ? 1 : 0;
        }
        if (sameTopic == 0 && group == 0) {
            continue;
        }
        // The pair is linked by weak reference, since ReaderLink finds the records again with
        // cursors of its own while this walk keeps its place.
        REDAWeakReference reader{};
        if (!walk.readers.weakReference(&reader)) {
            return 0;
        }
        if (!PRESPsService_linkLocalReaderToRemoteWriter(service, &reader, remoteWriter,
                                                         &walk.scratch, sameTopic, group, worker)) {
            // The message names the reader by its object id alone, and the writer by the GUID
            // copied before the walk began.
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LINK_TEMPLATE,
                                      "reader 0x%08X  to remote writer 0x%08X,0x%08X,0x%08X:0x%08X",
                                      key->objectId, remote.hostId, remote.appId, remote.instanceId,
                                      remote.objectId);
            return 0;
        }
    }
    return 1;
}

} // extern "C"
