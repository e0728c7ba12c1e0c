// The writer-service link state of a local writer and a compatible remote
// reader: the reader asserted, session by session, in the reliable,
// best-effort or anonymous writer service with the session's locators and
// security handles, and taken out again; the locator lists handed to the
// services and the filtered writer-remote-reader records.
#include <cstdio>
#include <cstring>

#include "PsServiceLinkI.h"
#include "commend/commend_anonWriterService.h"
#include "commend/commend_beWriterService.h"
#include "commend/commend_srWriterService.h"
#include "pavo/wrapping.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psWriterEnable.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {
namespace {

constexpr uint16_t kOwnVendor = 0x0101;

// The service a session of the pair is asserted in.
enum class WriterServiceKind { Reliable, BestEffort, Anonymous };

struct ServiceChoice {
    COMMENDWriterService *service;
    int32_t bit;
    const char *name;        // in the assert and remove lines
    const char *assertCall;  // in the failure line
    const char *removeEntry; // in the removal's failure line
};

ServiceChoice choiceOf(PRESPsService *me, WriterServiceKind kind) {
    switch (kind) {
    case WriterServiceKind::Reliable:
        return {me->reliableWriterService, PRES_PS_SERVICE_LINKED_RELIABLE, "reliable writer",
                "srw->assertRemoteReader", "reliable remote reader"};
    case WriterServiceKind::Anonymous:
        return {me->anonymousWriterService, PRES_PS_SERVICE_LINKED_ANONYMOUS, "anon writer",
                "anonw->assertRemoteReader", "anon remote reader"};
    case WriterServiceKind::BestEffort:
    default:
        return {me->bestEffortWriterService, PRES_PS_SERVICE_LINKED_BEST_EFFORT,
                "best effort writer", "bew->assertRemoteReader", "best effort remote reader"};
    }
}

void guidText(char (&out)[48], const MIGRtpsGuid &g) {
    std::snprintf(out, sizeof(out), "0x%08X,0x%08X,0x%08X:0x%08X", g.hostId, g.appId, g.instanceId,
                  g.objectId);
}

bool channelPasses(const PRESLocatorFilterMatchStatusSeq *status, int32_t i) {
    if (status == nullptr || status->statuses == nullptr || i < 0 ||
        static_cast<uint32_t>(i) >= status->length) {
        return true;
    }
    return status->statuses[i] != 0;
}

// The channel's own locators, when the writer has that channel.
const PRESLocatorQosPolicy *channelLocators(const PRESPsServiceWriterRW &w, int32_t i,
                                            int channelFilterResult) {
    const PRESLocatorFilterQosProperty &channels = w.locatorFilterProperty;
    if (channelFilterResult == CHANNEL_FILTER_NO_CHANNELS || channels.filters == nullptr || i < 0 ||
        static_cast<uint32_t>(i) >= channels.length ||
        static_cast<uint32_t>(i) >= channels.maximum) {
        return nullptr;
    }
    return &channels.filters[i].locators;
}

// A property with no locators: every slot initialized, the rest zero.
const COMMENDBeWriterServiceRemoteReaderProperty &blankProperty() {
    static const COMMENDBeWriterServiceRemoteReaderProperty blank = [] {
        COMMENDBeWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof(p));
        for (MOXNetioLocator &l : p.parent.unicastLocators) {
            MOXNetioLocator_initialize(&l);
        }
        for (MOXNetioLocator &l : p.parent.multicastLocators) {
            MOXNetioLocator_initialize(&l);
        }
        for (MOXNetioLocator &l : p.parent.sessionLocators) {
            MOXNetioLocator_initialize(&l);
        }
        return p;
    }();
    return blank;
}

// One assertion of the remote reader in one session of the writer.
class SessionAssertion {
  public:
    SessionAssertion(PRESPsService *me, const PRESPsServiceLocalEndpointKey &writerKey,
                     const MIGRtpsGuid &remoteGuid, PRESPsServiceWriterRW &writer,
                     const PRESPsServiceRemoteReaderRO &ro, const PRESPsServiceRemoteReaderRW &rw,
                     PRESPsServiceMatchingRW &match, const REDAWeakReference *matchReference,
                     int channelFilterResult, int32_t remoteCompatibility, bool delegated,
                     bool invalidateFilter, REDAWorker *worker)
        : me_(me), writerKey_(writerKey), remoteGuid_(remoteGuid), writer_(writer), ro_(ro),
          rw_(rw), match_(match), matchReference_(matchReference),
          channelFilterResult_(channelFilterResult), remoteCompatibility_(remoteCompatibility),
          delegated_(delegated), invalidateFilter_(invalidateFilter),
          linkedBefore_(match.linkedServices), worker_(worker) {}

    bool run(int32_t session) {
        if (session == 0) {
            serviceReader_ = REDA_WEAK_REFERENCE_INVALID;
        }
        const WriterServiceKind kind = chooseService();
        buildProperty(session);
        if (!assertInService(kind, session)) {
            return false;
        }
        return kind != WriterServiceKind::Reliable || afterReliable();
    }

    // The reader's record in the service of session 0 (invalid when that
    // session does not have it), and whether that is the reliable service.
    const REDAWeakReference &serviceReader() const { return serviceReader_; }
    bool reliableReader() const { return reliableReader_; }

  private:
    WriterServiceKind chooseService() const {
        if (writer_.reliability.kind == 2 && ro_.reliability.kind == 2 && !delegated_) {
            return WriterServiceKind::Reliable;
        }
        if (remoteGuid_.objectId == kStatelessReaderOid) {
            return WriterServiceKind::Anonymous;
        }
        return WriterServiceKind::BestEffort;
    }

    void buildProperty(int32_t session) {
        property_ = blankProperty();
        COMMENDRemoteReaderProperty &p = property_.parent;
        p.unicastLocatorCount = PRESPsService_formLocatorArray(
            p.unicastLocators, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX,
            &rw_.unicastLocators.policy);
        p.multicastLocatorCount = PRESPsService_formLocatorArray(
            p.multicastLocators, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX,
            &rw_.multicastLocators.policy);
        const PRESLocatorQosPolicy *channel =
            channelLocators(writer_, session, channelFilterResult_);
        p.sessionLocatorCount =
            channel != nullptr
                ? PRESPsService_formLocatorArray(
                      p.sessionLocators, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX, channel)
                : 0;
        p.filterIndex = match_.filterIndex;
        // Our own older readers do not know the signature.
        if (match_.contentFilterPolicy != nullptr &&
            !ownVendorBelow(ro_.vendorId, ro_.productVersion, 7)) {
            std::memcpy(p.filterSignature, match_.contentFilterPolicy->signature,
                        sizeof(p.filterSignature));
        }
        p.ignoreSharedMemory = remoteCompatibility_;
        PRESInterceptorHandleState_toMig(&match_.interceptorHandleState, &p.interceptorHandle,
                                         session);
        p.durabilityClass = ro_.durability.kind == 0 ? 2 : 1;
        p.disablePositiveAcks = rw_.disablePositiveAcks;
        p.expectsVirtualHB = rw_.expectsVirtualHeartbeat;
        p.keepNackFragBase = ownVendorBelow(ro_.vendorId, ro_.productVersion, 6) ? 1 : 0;
        // Another product's reader skips the session submessages.
        p.plainSubmessages = ownVendor(ro_.vendorId) ? 0 : 1;
        property_.minimumSeparation = rw_.minimumSeparation;
    }

    // The anonymous service takes the reader's locators as a list.
    const void *anonymousLocators() {
        REDAInlineList_initialize(&anonymousList_.parent);
        int kept = PRESPsService_formLocatorList(&anonymousList_, unicastNodes_,
                                                 &rw_.unicastLocators.policy);
        MOXNetioLocatorInlineList multicast{};
        REDAInlineList_initialize(&multicast.parent);
        kept += PRESPsService_formLocatorList(&multicast, multicastNodes_,
                                              &rw_.multicastLocators.policy);
        while (REDAInlineListNode *n = REDAInlineList_getFirst(&multicast.parent)) {
            REDAInlineList_removeNodeEA(&multicast.parent, n);
            REDAInlineList_addNodeToBackEA(&anonymousList_.parent, n);
        }
        (void)kept;
        anonymousDestinations_ = {&anonymousList_, 0};
        return &anonymousDestinations_;
    }

    bool assertInService(WriterServiceKind kind, int32_t session) {
        const ServiceChoice c = choiceOf(me_, kind);
        const uint32_t sessionOid = PRESPsService_getSessionOid(writerKey_.objectId, session);
        int ok = 0;
        // Only a service that already serves the reader knows its filter: a
        // first link has nothing to forget.
        if (invalidateFilter_ && (linkedBefore_ & c.bit) != 0 && c.service != nullptr &&
            c.service->invalidateRemoteReaderFilter != nullptr) {
            (void)c.service->invalidateRemoteReaderFilter(c.service, sessionOid, &remoteGuid_,
                                                          worker_);
        }
        if (c.service != nullptr && c.service->assertRemoteReader != nullptr) {
            const PRESPsServiceWriterWritePath &path = writer_.writePath;
            switch (kind) {
            case WriterServiceKind::Reliable: {
                COMMENDSrWriterServiceRemoteReaderMatch match{};
                fillSessionInfo(match.sessionInfo, session);
                COMMENDSrWriterServiceRemoteReaderResults results{REDA_WEAK_REFERENCE_INVALID, 0};
                ok = path.commendWriters != nullptr &&
                     c.service->assertRemoteReader(
                         c.service, &results, &path.commendWriters[session].reliable, &remoteGuid_,
                         &match, &property_.parent, worker_);
                if (ok && session == 0) {
                    serviceReader_ = results.remoteReaderWR;
                    reliableReader_ = true;
                }
                break;
            }
            case WriterServiceKind::Anonymous:
                ok = c.service->assertRemoteReader(c.service, nullptr, &path.anonymousWriterRef,
                                                   &remoteGuid_, nullptr, anonymousLocators(),
                                                   worker_);
                break;
            case WriterServiceKind::BestEffort: {
                COMMENDBeWriterServiceRemoteReaderResult results{REDA_WEAK_REFERENCE_INVALID, 0};
                ok = path.commendWriters != nullptr &&
                     c.service->assertRemoteReader(c.service, &results,
                                                   &path.commendWriters[session].bestEffort,
                                                   &remoteGuid_, nullptr, &property_, worker_);
                if (ok && session == 0) {
                    serviceReader_ = results.reader;
                    reliableReader_ = false;
                }
                break;
            }
            }
        }
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, c.assertCall);
            return false;
        }
        // The text only for a line that is logged: this runs once per pair
        // and session.
        if (PRESLog_isEnabled(MOX_LOG_BIT_REMOTE, kSubmodule)) {
            char text[48];
            guidText(text, remoteGuid_);
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_PS_SERVICE_ASSERT_REMOTE_ssxs,
                          "reader", text, sessionOid, c.name);
        }
        match_.linkedServices |= c.bit;
        return true;
    }

    // What the reliable service hands back to the activity listener about
    // this reader: the match record's weak reference, then the session.
    void fillSessionInfo(unsigned char *info, int32_t session) const {
        static_assert(sizeof(REDAWeakReference) + sizeof(int32_t) <= COMMEND_LISTENER_COOKIE_SIZE);
        if (matchReference_ != nullptr) {
            std::memcpy(info, matchReference_, sizeof(REDAWeakReference));
        }
        std::memcpy(info + sizeof(REDAWeakReference), &session, sizeof(session));
    }

    bool afterReliable() {
        if (remoteGuid_.objectId == kVolatileSecureReaderOid) {
            const uint32_t prefix[3] = {remoteGuid_.hostId, remoteGuid_.appId,
                                        remoteGuid_.instanceId};
            if (!PRESParticipant_writeParticipantCredentialTokenIfNeeded(me_->parent.participant,
                                                                         prefix, worker_)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                          "participant identity credential token");
                return false;
            }
        }
        return true;
    }

    PRESPsService *me_;
    const PRESPsServiceLocalEndpointKey &writerKey_;
    const MIGRtpsGuid &remoteGuid_;
    PRESPsServiceWriterRW &writer_;
    const PRESPsServiceRemoteReaderRO &ro_;
    const PRESPsServiceRemoteReaderRW &rw_;
    PRESPsServiceMatchingRW &match_;
    const REDAWeakReference *matchReference_;
    int channelFilterResult_;
    int32_t remoteCompatibility_;
    bool delegated_;
    bool invalidateFilter_;
    int32_t linkedBefore_; // the services the match was linked in before this link
    REDAWorker *worker_;
    // Filled by buildProperty and anonymousLocators before any use: a few
    // kilobytes the link would otherwise clear for every pair.
    COMMENDBeWriterServiceRemoteReaderProperty property_;
    MOXNetioLocatorInlineList anonymousList_{};
    MOXNetioLocatorInlineNode unicastNodes_[PRES_LOCATOR_LIST_MAX_COUNT];
    MOXNetioLocatorInlineNode multicastNodes_[PRES_LOCATOR_LIST_MAX_COUNT];
    COMMENDAnonWriterServiceDestinationList anonymousDestinations_{};
    REDAWeakReference serviceReader_ = REDA_WEAK_REFERENCE_INVALID;
    bool reliableReader_ = false;
};

// The writer-side filter of the pair. The link has compiled the remote
// reader's filter for this writer's type into the match (before it entered
// the reader's record: compiling enters the participant's tables); the
// writer evaluates it itself when the reader has no multicast locators and
// the writer allows reader filters: the reader then holds a filter index and a
// filtered record (none when the writer has no index left: it is served
// unfiltered). A reader whose filter went, or that the writer no longer
// evaluates, gives its record and index back. false fails the link.
class FilterStep {
  public:
    FilterStep(PRESPsService *me, const PRESPsServiceLocalEndpointKey &writerKey,
               PRESPsServiceWriterRW &writer, REDAExclusiveArea *recordArea,
               const PRESPsServiceRemoteReaderRO &ro, const PRESPsServiceRemoteReaderRW &rw,
               const REDAWeakReference *remoteReader, PRESPsServiceMatchingRW &match,
               const REDAWeakReference *matchReference, REDACursor *filtered, REDAWorker *worker)
        : me_(me), writerKey_(writerKey), writer_(writer), recordArea_(recordArea), ro_(ro),
          rw_(rw), remoteReader_(remoteReader), match_(match), matchReference_(matchReference),
          filtered_(filtered), worker_(worker) {}

    bool run() {
        const PRESContentFilteredTopicPolicy *policy = match_.contentFilterPolicy;
        if (policy == nullptr || policy->doFilter == 0) {
            return withoutFilter();
        }
        return evaluatedByWriter() ? withIndex() : dropIndex();
    }

    // The writer services must forget what they knew of the reader's
    // filter before the reader is asserted again.
    bool invalidate() const { return invalidate_; }

  private:
    bool evaluatedByWriter() const {
        const PRESContentFilteredTopicPolicy &policy = *match_.contentFilterPolicy;
        return rw_.multicastLocators.policy.count == 0 &&
               PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(
                   &writer_, writer_.enable.historyPluginClassId) != 0 &&
               (policy.evaluate != nullptr || policy.evaluateOnSerialized != nullptr);
    }

    bool withIndex() {
        const bool classes = writer_.writePath.filterOptimization != 0;
        if (match_.filterIndex != PRES_PS_SERVICE_FILTER_INDEX_NONE) {
            // A reader linked again: the samples' results for its index
            // no longer hold.
            if (filtered_ == nullptr || PRESPsService_lookupFilteredWrrRecord(
                                            nullptr, filtered_, &writerKey_, remoteReader_)) {
                if (writer_.historyDriver != nullptr && writer_.writePath.sessionIds != nullptr) {
                    PRESWriterHistoryDriver_invalidateIndex(
                        writer_.historyDriver, match_.filterIndex, writer_.writePath.sessionCount,
                        writer_.writePath.sessionIds, worker_);
                }
                invalidate_ = invalidate_ || classes;
                return true;
            }
        } else {
            uint32_t index = PRES_PS_SERVICE_FILTER_INDEX_NONE;
            (void)PRESPsService_getFilterIndex(&writer_, &index, worker_);
            if (index == PRES_PS_SERVICE_FILTER_INDEX_NONE) {
                return true;
            }
            match_.filterIndex = static_cast<int32_t>(index);
        }
        PRESPsServiceFilterKinds kinds{0, 0};
        // The reader's class evaluates it with the writer's other readers
        // of the class when it can evaluate for a writer; otherwise its
        // filter runs on its own.
        if (classes && rw_.contentFilter.filterName != nullptr) {
            PRESPsServiceFilteredTypeWriterRO typeWriter{};
            kinds.typeLevel = PRESPsService_assertFilteredTypeWriterRecord(
                                  me_, &typeWriter, nullptr, &writer_, &writerKey_,
                                  rw_.contentFilter.filterName, worker_) != 0 &&
                              typeWriter.filter.writerEvaluate != nullptr;
        }
        if (remoteReader_ == nullptr || matchReference_ == nullptr ||
            !PRESPsService_assertFilteredwrrRecord(me_, &writerKey_, remoteReader_, matchReference_,
                                                   static_cast<uint32_t>(match_.filterIndex),
                                                   recordArea_, &kinds, 0, &ro_, worker_)) {
            PRESPsService_freeFilterIndex(&writer_, static_cast<uint32_t>(match_.filterIndex));
            match_.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
            return true;
        }
        invalidate_ = invalidate_ || classes;
        return true;
    }

    // The reader's record and index go; false when the record stays.
    bool dropIndex() {
        if (match_.filterIndex == PRES_PS_SERVICE_FILTER_INDEX_NONE) {
            return true;
        }
        uint32_t removed = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        if (remoteReader_ != nullptr && !PRESPsService_removeFilteredwrrRecord(
                                            me_, &writerKey_, remoteReader_, &removed, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "filtered wrr record");
            return false;
        }
        PRESPsService_freeFilterIndex(&writer_, static_cast<uint32_t>(match_.filterIndex));
        match_.filterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;
        invalidate_ = true;
        return true;
    }

    bool withoutFilter() {
        if (!dropIndex()) {
            return false;
        }
        releaseContentFilterPolicy(me_, match_);
        return true;
    }

    PRESPsService *me_;
    const PRESPsServiceLocalEndpointKey &writerKey_;
    PRESPsServiceWriterRW &writer_;
    REDAExclusiveArea *recordArea_;
    const PRESPsServiceRemoteReaderRO &ro_;
    const PRESPsServiceRemoteReaderRW &rw_;
    const REDAWeakReference *remoteReader_;
    PRESPsServiceMatchingRW &match_;
    const REDAWeakReference *matchReference_;
    REDACursor *filtered_;
    REDAWorker *worker_;
    bool invalidate_ = false;
};

int32_t boundedCount(int32_t count) {
    return count < 0                             ? 0
           : count > PRES_LOCATOR_LIST_MAX_COUNT ? PRES_LOCATOR_LIST_MAX_COUNT
                                                 : count;
}

bool keptLocator(const MOXNetioLocator &l) {
    return l.lossProbability < 1.0f;
}

} // namespace

bool ownVendor(uint16_t vendorId) {
    return vendorId == kOwnVendor;
}

bool ownVendorBelow(uint16_t vendorId, const PRESProductVersion &version, uint8_t major,
                    uint8_t minor) {
    return vendorId == kOwnVendor &&
           (version.major < major || (version.major == major && version.minor < minor));
}

bool writerDelegatesReliability(const PRESPsServiceWriterRW &rw) {
    return rw.enable.delegateReliability != 0;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESInterceptorHandleState_toMig(const PRESInterceptorHandleState *state,
                                      MIGGeneratorReceiverHandles *destination, int32_t index) {
    if (destination == nullptr) {
        return;
    }
    *destination = MIGGeneratorReceiverHandles{};
    if (state == nullptr || index < 0) {
        return;
    }
    MIGInterceptorHandleNode **slots[4] = {
        &destination->directedEndpointNode, &destination->directedParticipantNode,
        &destination->allEndpointNode, &destination->allParticipantNode};
    static constexpr int kOrder[4] = {2, 3, 0, 1};
    for (int i = 0; i < 4; ++i) {
        MIGInterceptorHandleNode *array = state->nodes[kOrder[i]];
        *slots[i] = array != nullptr ? &array[index] : nullptr;
    }
}

int PRESPsService_formLocatorList(MOXNetioLocatorInlineList *out, MOXNetioLocatorInlineNode *nodes,
                                  const PRESLocatorQosPolicy *list) {
    if (out == nullptr || nodes == nullptr || list == nullptr) {
        return 0;
    }
    int kept = 0;
    const int32_t count = boundedCount(list->count);
    for (int32_t i = 0; i < count; ++i) {
        if (!keptLocator(list->locators[i])) {
            continue;
        }
        MOXNetioLocatorInlineNode &node = nodes[kept];
        node.parent = REDAInlineListNode{};
        node.locator = list->locators[i];
        REDAInlineList_addNodeToBackEA(&out->parent, &node.parent);
        ++kept;
    }
    return kept;
}

int PRESPsService_formLocatorArray(MOXNetioLocator *out, int32_t maximum,
                                   const PRESLocatorQosPolicy *list) {
    if (out == nullptr || list == nullptr) {
        return 0;
    }
    int kept = 0;
    const int32_t count = boundedCount(list->count);
    for (int32_t i = 0; i < count && kept < maximum; ++i) {
        if (keptLocator(list->locators[i])) {
            out[kept++] = list->locators[i];
        }
    }
    return kept;
}

int PRESPsService_lookupFilteredWrrRecord(PRESPsServiceFilteredKey *key, REDACursor *cursor,
                                          const PRESPsServiceLocalEndpointKey *writerKey,
                                          const REDAWeakReference *remoteReader) {
    if (cursor == nullptr || writerKey == nullptr || remoteReader == nullptr) {
        return 0;
    }
    const PRESPsServiceFilteredKey start{{writerKey->groupOid, writerKey->objectId, 0, 0, 0}};
    if (!REDACursor_gotoKeyLargerOrEqual(cursor, nullptr, &start)) {
        return 0;
    }
    do {
        const auto *k = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(cursor));
        if (k == nullptr || k->words[0] != writerKey->groupOid ||
            k->words[1] != writerKey->objectId) {
            return 0;
        }
        const auto *ro =
            static_cast<const PRESPsServiceFilteredRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
        if (ro == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR));
            return 0;
        }
        if (pavo::reda::sameSlot(ro->remoteReader, *remoteReader)) {
            if (key != nullptr) {
                *key = *k;
            }
            return 1;
        }
    } while (REDACursor_gotoNextFnc(cursor));
    return 0;
}

int PRESPsService_updateFilteredWrrRecord(REDACursor *cursor, const REDAWeakReference *remoteReader,
                                          const unsigned char *value,
                                          const PRESPsServiceFilteredKey *searchKey) {
    if (cursor == nullptr || remoteReader == nullptr || value == nullptr || searchKey == nullptr) {
        return 0;
    }
    const PRESPsServiceLocalEndpointKey writerKey{searchKey->words[0], searchKey->words[1]};
    PRESPsServiceFilteredKey found{};
    if (!PRESPsService_lookupFilteredWrrRecord(&found, cursor, &writerKey, remoteReader)) {
        return 1;
    }
    if (found.words[3] == 0) {
        return 1;
    }
    auto *rw = static_cast<unsigned char *>(REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "modify rw area pres filtered writer remote reader table");
        return 0;
    }
    std::memcpy(rw, value, 16);
    (void)REDACursor_finishReadWriteArea(cursor);
    return 1;
}

int PRESPsService_removeRemoteReaderFromLocalSessionWriter(PRESPsService *service,
                                                           PRESPsServiceMatchingRW *matchRW,
                                                           const PRESPsServiceMatchingKey *matchKey,
                                                           int32_t channelIndex,
                                                           PRESPsServiceWriterRW *writerRW,
                                                           REDAWorker *worker) {
    if (service == nullptr || matchRW == nullptr || matchKey == nullptr) {
        return 1;
    }
    const uint32_t sessionOid = PRESPsService_getSessionOid(matchKey->localObjectId, channelIndex);
    char text[48];
    guidText(text, matchKey->remoteGuid);
    for (WriterServiceKind kind : {WriterServiceKind::Anonymous, WriterServiceKind::BestEffort,
                                   WriterServiceKind::Reliable}) {
        const ServiceChoice c = choiceOf(service, kind);
        if ((matchRW->linkedServices & c.bit) == 0) {
            continue;
        }
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_PS_SERVICE_REMOVE_REMOTE_ssxs,
                      "reader", text, sessionOid, c.name);
        if (c.service == nullptr || c.service->removeRemoteReader == nullptr ||
            !c.service->removeRemoteReader(c.service, sessionOid, &matchKey->remoteGuid, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, c.removeEntry);
        }
    }
    // The readers the services serve changed: the writer's filter plan,
    // which says whether a list of passed readers leaves none out, is read
    // again.
    if (writerRW != nullptr && matchRW->linkedServices != 0) {
        advanceFilterEpoch(writerRW);
    }
    return 1;
}

int PRESPsService_assertCompatibleLocalWriterRemoteReaderMatchLinkState(
    PRESPsService *service, const PRESPsServiceLocalEndpointKey *writerKey,
    const MIGRtpsGuid *remoteGuid, PRESPsServiceWriterRW *writerRW, REDAExclusiveArea *recordArea,
    const PRESPsServiceRemoteReaderRO *remoteRO, PRESPsServiceRemoteReaderRW *remoteRW,
    const REDAWeakReference *remoteReader, PRESPsServiceMatchingRW *matchRW,
    const REDAWeakReference *matchReference, REDACursor *filteredCursor,
    const PRESLocatorFilterMatchStatusSeq *previousChannelStatus, int channelFilterResult,
    int32_t remoteCompatibility, REDAWorker *worker) {
    if (service == nullptr || writerKey == nullptr || remoteGuid == nullptr ||
        writerRW == nullptr || remoteRO == nullptr || remoteRW == nullptr || matchRW == nullptr) {
        return 0;
    }
    const bool durableReader = remoteRO->durability.kind == 2 || remoteRO->durability.kind == 3;
    const bool delegated =
        durableReader && remoteRO->service.kind != 1 && writerDelegatesReliability(*writerRW);
    const PRESPsServiceMatchingKey matchKey{*remoteGuid, writerKey->objectId};
    // The instances' key-only filter results no longer hold for this writer.
    advanceFilterEpoch(writerRW);
    FilterStep filter(service, *writerKey, *writerRW, recordArea, *remoteRO, *remoteRW,
                      remoteReader, *matchRW, matchReference, filteredCursor, worker);
    if (!filter.run()) {
        return 0;
    }
    SessionAssertion assertion(service, *writerKey, *remoteGuid, *writerRW, *remoteRO, *remoteRW,
                               *matchRW, matchReference, channelFilterResult, remoteCompatibility,
                               delegated, filter.invalidate(), worker);
    const int32_t sessions = writerRW->writePath.sessionCount;
    for (int32_t i = 0; i < sessions; ++i) {
        const bool passes = channelPasses(&matchRW->channelFilterStatus, i);
        if (previousChannelStatus != nullptr && channelPasses(previousChannelStatus, i) &&
            !passes) {
            (void)PRESPsService_removeRemoteReaderFromLocalSessionWriter(
                service, matchRW, &matchKey, i, writerRW, worker);
        }
        if (!passes) {
            continue;
        }
        if (!assertion.run(i)) {
            // No service keeps a reader whose record stays INVALID.
            for (int32_t j = 0; j <= i; ++j) {
                if (!channelPasses(&matchRW->channelFilterStatus, j)) {
                    continue;
                }
                (void)PRESPsService_removeRemoteReaderFromLocalSessionWriter(
                    service, matchRW, &matchKey, j, writerRW, worker);
            }
            matchRW->linkedServices = 0;
            matchRW->isCompatible = 0;
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                              "remote reader in local session writer");
            return 0;
        }
    }
    // The writer's lists of filtered readers name them as the services
    // know them. Without that the writes address every destination, as
    // for unfiltered readers.
    if (matchRW->filterIndex != PRES_PS_SERVICE_FILTER_INDEX_NONE && remoteReader != nullptr &&
        !PRESPsService_setFilteredwrrServiceReader(service, writerKey, remoteReader,
                                                   &assertion.serviceReader(),
                                                   assertion.reliableReader() ? 1 : 0, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "filtered wrr record");
    }
    matchRW->filteredReliable = delegated ? 0 : (remoteRO->reliability.kind == 2 ? 1 : 0);
    std::memcpy(matchRW->filteredDurableSubscription, matchRW->remoteDurableSubscription,
                sizeof(matchRW->filteredDurableSubscription));
    writerRW->matchCounter = pavo::wrappingNext(writerRW->matchCounter);
    return 1;
}

} // extern "C"
