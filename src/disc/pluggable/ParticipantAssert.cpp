// The participant discovery framework's assertions: the bootstrap part of a
// remote participant, its configuration part, both from one sample, and the
// check of a discovery sample's signature.
#include <cstring>

#include "PluginManagerI.h"
#include "disc/participantReasons.hpp"
#include "pavo/wrapping.hpp"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace pavo::disc {

namespace {

constexpr uint32_t kParticipantObjectId = 0x000001C1u;
constexpr uint32_t kBootstrapWriterObjectId = 0x00010082u;
constexpr uint32_t kVendorMaskFullAnnouncement = 0x40u;
constexpr int kInstanceStateDisposed = 2;
constexpr int kInstanceStateNoWriters = 4;

void setReason(int *failReason, int reason) {
    if (failReason != nullptr) {
        *failReason = reason;
    }
}

int compareMulticast(const PRESMulticastLocatorQosPolicy &a,
                     const PRESMulticastLocatorQosPolicy &b) {
    if (a.count != b.count) {
        return a.count - b.count;
    }
    for (int i = 0; i < a.count && i < PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT; ++i) {
        if (const int c = MOXNetioLocator_compare(&a.locators[i], &b.locators[i]); c != 0) {
            return c;
        }
    }
    return 0;
}

bool sameTag(const char *a, const char *b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

#define DISCPluggableLog_guid(level, message, format, g)                                           \
    DISCPluggableLog_paramString(level, message, format, (g).hostId, (g).appId, (g).instanceId,    \
                                 (g).objectId)
#define DISCPluggableLog_prefix(level, message, format, g)                                         \
    DISCPluggableLog_paramString(level, message, format, (g).hostId, (g).appId, (g).instanceId)

void slot6(DISCPluginManager *me, const DISCBuiltinTopicParticipantData *participant,
           PRESParticipantParameter *resulting, void *info, REDAWorker *worker) {
    DISCBuiltinTopicParticipantData change = *participant;
    change.parameter = resulting;
    for (int i = 0; i < pdpCount(me); ++i) {
        DISCParticipantDiscoveryPlugin *p = &me->pdp[i];
        if (auto *l = pdpListener(p); l->onAfterRemoteParticipantChanged != nullptr) {
            l->onAfterRemoteParticipantChanged(l, p, participant, &change, info,
                                               p->base.listenerStorage, worker);
        }
    }
}

// A remote participant's bootstrap part, one step per method.
class Bootstrap {
  public:
    Bootstrap(DISCParticipantDiscoveryPlugin *plugin, int *failReason, int *keptOut,
              const DISCBuiltinTopicParticipantData *participant, const DISCCookieHandle *cookie,
              const DISCDiscoverySampleInfo *info, const void *remoteInfo, REDAWorker *worker)
        : plugin_(plugin), me_(plugin->base.manager), failReason_(failReason), keptOut_(keptOut),
          participant_(participant), guid_(participant->guid), cookie_(cookie), info_(info),
          remoteInfo_(remoteInfo), worker_(worker) {}

    int run() {
        setReason(failReason_, PRES_RETURN_ERROR);
        if (!acceptable()) {
            return 0;
        }
        DISCPluggableLog_prefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_DISCOVERY_TEMPLATE,
                                "Received bootstrap participant announcement from "
                                "0x%08X,0x%08X,0x%08X",
                                guid_);
        copy_ = *participant_->parameter;
        knownToParticipant();
        int result = 0;
        if (!sameDomain()) {
            reason_ = PRES_RETURN_IGNORED;
            result = reject();
        } else if (assertInParticipant()) {
            result = record();
        } else if (pavo::disc::isIgnoredParticipantReason(reason_)) {
            logRejection();
            result = reject();
        } else {
            DISCPluggableLog_prefix(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                    "Remote participant 0x%08X,0x%08X,0x%08X\n", guid_);
            return 0;
        }
        postBootstrapOnly();
        if (keptOut_ != nullptr) {
            *keptOut_ = kept_;
        }
        setReason(failReason_, reason_);
        return result;
    }

    bool existed() const { return existed_; }

  private:
    // The checks that leave no trace.
    bool acceptable() {
        if (cookie_ != nullptr && cookie_->_plugin != &plugin_->base) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                                "cookieHandle->_plugin");
            return false;
        }
        if (participant_->parameter == nullptr) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                                "participant->parameter");
            return false;
        }
        if (samePrefix(guid_, me_->property.participantGuidPrefix)) {
            DISCPluggableLog_prefix(MOX_LOG_BIT_WARN, &MOX_LOG_DISCOVERY_TEMPLATE,
                                    "Ignoring participant announcement from self "
                                    "0x%08X,0x%08X,0x%08X",
                                    guid_);
            return false;
        }
        if (guid_.objectId != kParticipantObjectId) {
            DISCPluggableLog_guid(MOX_LOG_BIT_WARN, &MOX_LOG_DISCOVERY_TEMPLATE,
                                  "Ignoring GUID with a non-participant object ID "
                                  "(0x%08X,0x%08X,0x%08X:0x%08X)",
                                  guid_);
            return false;
        }
        if (guid_.hostId == 0 && guid_.appId == 0 && guid_.instanceId == 0) {
            DISCPluggableLog_guid(MOX_LOG_BIT_WARN, &MOX_LOG_DISCOVERY_TEMPLATE,
                                  "Ignoring GUID with an unknown GUID prefix "
                                  "(0x%08X,0x%08X,0x%08X:0x%08X)",
                                  guid_);
            return false;
        }
        return true;
    }

    bool sameDomain() const {
        return (copy_.domainId == me_->property.domainId || copy_.domainId == -1) &&
               sameTag(copy_.domainTag, me_->domainTag);
    }

    // Whether the participant layer had the participant before this
    // announcement: one it removed by itself (an expired lease) leaves a
    // record here that must start again.
    void knownToParticipant() {
        const uint32_t prefix[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
        int reason = PRES_RETURN_ERROR;
        (void)PRESParticipant_isRemoteParticipantConfigComplete(me_->participant, &reason, prefix,
                                                                worker_);
        knownBefore_ = reason != PRES_RETURN_NOT_FOUND;
    }

    bool assertInParticipant() {
        reason_ = PRES_RETURN_ERROR;
        int keptFlag = 0;
        const int ok = PRESParticipant_assertBootstrappedRemoteParticipant(
            me_->participant, &reason_, &resulting_, &changed_, &keptFlag, &copy_, nullptr, nullptr,
            &guid_, worker_);
        kept_ = keptFlag;
        if (ok) {
            reason_ = PRES_RETURN_OK;
            return true;
        }
        if (reason_ == PRES_RETURN_PENDING_AUTHORIZATION) {
            pending_ = true;
            return true;
        }
        return false;
    }

    void logRejection() const {
        switch (reason_) {
        case PRES_RETURN_NOT_MATCHING_PARTITION:
            DISCPluggableLog_guid(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                  "Remote participant (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) with no "
                                  "matching partition.",
                                  guid_);
            break;
        case PRES_RETURN_IGNORED:
            DISCPluggableLog_prefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                    "Remote participant 0x%08X,0x%08X,0x%08X ignored by user.",
                                    guid_);
            break;
        case PRES_RETURN_OUT_OF_RESOURCES:
            DISCPluggableLog_prefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                    "Remote participant 0x%08X,0x%08X,0x%08X temporarily ignored "
                                    "due to insufficient resources.",
                                    guid_);
            break;
        case PRES_RETURN_REMOVED_LOCATOR:
            DISCPluggableLog_prefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                    "Remote participant 0x%08X,0x%08X,0x%08X due to removed "
                                    "locator.",
                                    guid_);
            break;
        case PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS:
            DISCPluggableLog_prefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                    "Remote participant (GUID: 0x%08X,0x%08X,0x%08X) due to "
                                    "incompatible participant discovery plugins.",
                                    guid_);
            break;
        default:
            break;
        }
    }

    // A rejected participant that the participant layer does not keep
    // loses the record it may have here.
    int reject() {
        if (kept_ != 0) {
            kept_ = 0;
            return 0;
        }
        Cursor cursor = openCursor(me_->participantCursor2, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        if (!cursor || !cursor.gotoKey(&guid_)) {
            return 0;
        }
        existed_ = true;
        auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
        if (rw == nullptr ||
            !removeParticipantBody(plugin_, guid_, cursor, rw, nullptr, false, worker_)) {
            DISCPluggableLog_prefix(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                    "remote participant (GUID: 0x%08X,0x%08X,0x%08X)", guid_);
        }
        return 0;
    }

    // The manager's record, under its second cursor with the table locked.
    int record() {
        Cursor cursor = openCursor(me_->participantCursor2, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        if (!cursor) {
            return 0;
        }
        const REDAWeakReference none = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        auto *rw = static_cast<DISCRemoteParticipantRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &existed, &reference_, &guid_, &none, me_->tableEA));
        if (rw == nullptr) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_CANNOT_MODIFY_s,
                                DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS);
            return 0;
        }
        existed_ = existed != 0;
        const int index = plugin_->base.index;
        if (existed_ && !knownBefore_) {
            restart(rw);
            existed_ = false;
        }
        if (remoteInfo_ != nullptr) {
            std::memcpy(rw->remoteParticipantInfo, remoteInfo_, sizeof(rw->remoteParticipantInfo));
        } else if (!existed_) {
            rw->remoteParticipantInfo[0] = 0;
        }
        bool activate = false;
        bool changed = false;
        if (!existed_) {
            // Taken as the endpoints take it: atomic, and wrapping at the top.
            rw->assertSequence = __atomic_fetch_add(&me_->assertSequence, 1, __ATOMIC_RELAXED);
            rw->assertingPluginCount = 1;
            std::memset(rw->assertedByPlugin, 0, sizeof(rw->assertedByPlugin));
            rw->assertedByPlugin[index] = 1;
            if (existed == 0) {
                std::memset(rw->cookieEntityByPlugin, 0, sizeof(rw->cookieEntityByPlugin));
            }
            std::memset(rw->edpConsultedCount, 0, sizeof(rw->edpConsultedCount));
            DISCPluggableLog_prefix(MOX_LOG_BIT_REMOTE, &MOX_LOG_CREATE_TEMPLATE,
                                    "Discovered new remote participant 0x%08X,0x%08X,0x%08X.\n",
                                    guid_);
            activate = true;
        } else if (rw->assertedByPlugin[index] == 0) {
            activate = true;
        } else {
            if (rw->configured != 0 &&
                (copy_.vendorBuiltinEndpointMask & kVendorMaskFullAnnouncement) == 0) {
                cursor.finishModify();
                return 1;
            }
            changed = changed_ != 0 || compareMulticast(resulting_.metatrafficMulticastLocator,
                                                        copy_.metatrafficMulticastLocator) != 0;
        }
        if (cookie_ != nullptr && rw->cookieEntityByPlugin[index] == nullptr &&
            !DISCPluginManager_addToCookie(me_, nullptr, &rw->cookieEntityByPlugin[index], nullptr,
                                           &plugin_->base, cookie_, DISC_ENTITY_KIND_PARTICIPANT,
                                           &reference_, worker_)) {
            return 0;
        }
        rw->pendingAuthentication = pending_ ? 1 : 0;
        if (!DISCPluginManager_updateRemoteParticipantRW(me_, rw, participant_)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                                "copy participant data");
            return 0;
        }
        void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
        if (activate) {
            DISCBuiltinTopicParticipantData data = *participant_;
            data.parameter = &copy_;
            if (!DISCPluginManager_activatePdpListenersForRemoteParticipant(me_, &data, info,
                                                                            worker_)) {
                DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s,
                                    "pdp");
                return 0;
            }
        } else if (changed) {
            slot6(me_, participant_, &resulting_, info, worker_);
        }
        cursor.finishModify();
        return 1;
    }

    // A record the participant layer no longer backs: the plugins lose it
    // and the participant is new again; cookie nodes stay with the record.
    void restart(DISCRemoteParticipantRW *rw) const {
        void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
        const int asserter = firstAsserter(*rw);
        for (int j = 0; asserter >= 0 && j < rw->edpConsultedCount[asserter] && j < edpCount(me_);
             ++j) {
            DISCEndpointDiscoveryPlugin *e = &me_->edp[j];
            if (auto *l = edpListener(e); l->onBeforeRemoteParticipantDeleted != nullptr) {
                l->onBeforeRemoteParticipantDeleted(l, e, &guid_, rw->edpAccepted[asserter][j],
                                                    info, e->base.listenerStorage, worker_);
            }
        }
        rw->assertingPluginCount = 0;
        std::memset(rw->assertedByPlugin, 0, sizeof(rw->assertedByPlugin));
        std::memset(rw->edpConsultedCount, 0, sizeof(rw->edpConsultedCount));
        std::memset(rw->edpAccepted, 0, sizeof(rw->edpAccepted));
        rw->configured = 0;
        rw->endpointDiscoveryEnabled = 0;
        rw->pendingAuthentication = 0;
    }

    void postBootstrapOnly() {
        if (info_ == nullptr || info_->writerGuid.objectId != kBootstrapWriterObjectId ||
            me_->property.filterDomainBroadcast != 0) {
            return;
        }
        DISCBuiltinTopicParticipantData data = *participant_;
        data.bootstrapOnly = 1;
        (void)postParticipantSample(me_, &data, guid_, info_, 0, worker_);
    }

    DISCParticipantDiscoveryPlugin *plugin_;
    DISCPluginManager *me_;
    int *failReason_;
    int *keptOut_;
    const DISCBuiltinTopicParticipantData *participant_;
    const MIGRtpsGuid guid_;
    const DISCCookieHandle *cookie_;
    const DISCDiscoverySampleInfo *info_;
    const void *remoteInfo_;
    REDAWorker *worker_;
    PRESParticipantParameter copy_{};
    PRESParticipantParameter resulting_{};
    REDAWeakReference reference_ = REDA_WEAK_REFERENCE_INVALID;
    int reason_ = PRES_RETURN_ERROR;
    int changed_ = 0;
    int kept_ = 0;
    bool pending_ = false;
    bool existed_ = false;
    bool knownBefore_ = true;
};

// A remote participant's configuration part.
class Config {
  public:
    Config(DISCParticipantDiscoveryPlugin *plugin, int *failReason, int *firstOut,
           const DISCBuiltinTopicParticipantData *participant, const DISCDiscoverySampleInfo *info,
           const DISCCookieHandle *cookie, int kept, REDAWorker *worker)
        : plugin_(plugin), me_(plugin->base.manager), failReason_(failReason), firstOut_(firstOut),
          participant_(participant), guid_(participant->guid), text_(participant->guid),
          info_(info), cookie_(cookie), kept_(kept), worker_(worker) {}

    int run() {
        setReason(failReason_, PRES_RETURN_ERROR);
        if (firstOut_ != nullptr) {
            *firstOut_ = 0;
        }
        if (cookie_ != nullptr && cookie_->_plugin != &plugin_->base) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                                "cookieHandle->_plugin");
            return 0;
        }
        if (participant_->parameter == nullptr) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                                "participant->parameter");
            return 0;
        }
        if (samePrefix(guid_, me_->property.participantGuidPrefix)) {
            DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_PLUGGABLE_OWN_ENTITY_s, text_.text);
            return 0;
        }
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_DISCOVERED_UPDATED_s,
                            text_.text);
        DISCParticipantDiscoveryPlugin_addDataToParticipantVirtualReader(plugin_, participant_,
                                                                         info_, worker_);
        copy_ = *participant_->parameter;
        if (!assertInParticipant()) {
            return 0;
        }
        const int result = record();
        if (result) {
            setReason(failReason_, reason_);
        }
        return result;
    }

  private:
    bool assertInParticipant() {
        reason_ = PRES_RETURN_ERROR;
        if (PRESParticipant_assertConfiguredRemoteParticipant(
                me_->participant, &reason_, &resulting_, &changed_, &copy_, nullptr, nullptr,
                &guid_, kept_, worker_)) {
            reason_ = PRES_RETURN_OK;
            return true;
        }
        if (reason_ == PRES_RETURN_PENDING_AUTHORIZATION) {
            pending_ = true;
            return true;
        }
        setReason(failReason_, reason_);
        switch (reason_) {
        case PRES_RETURN_NOT_MATCHING_PARTITION:
            DISCPluggableLog_guid(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                  "Remote participant (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) with no "
                                  "matching partition.",
                                  guid_);
            break;
        case PRES_RETURN_IGNORED:
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_IGNORED_BY_USER_s,
                                text_.text);
            break;
        case PRES_RETURN_NOT_FOUND:
            DISCPluggableLog_guid(MOX_LOG_BIT_REMOTE, &MOX_LOG_IGNORE_TEMPLATE,
                                  "Remote participant (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) not "
                                  "found.",
                                  guid_);
            break;
        case PRES_RETURN_REMOVED_LOCATOR:
            DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_PLUGGABLE_REMOVED_BY_USER_s,
                                text_.text);
            break;
        default:
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_ASSERT_PARTICIPANT_FAILURE_s, text_.text);
            return false;
        }
        removeFromParticipantIfRecorded();
        return false;
    }

    void removeFromParticipantIfRecorded() {
        bool recorded = false;
        {
            Cursor cursor = openCursor(me_->participantCursor, worker_,
                                       DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, false);
            recorded = cursor && cursor.gotoKey(&guid_);
        }
        const uint32_t prefix[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
        int reason = PRES_RETURN_OK;
        if (recorded &&
            !PRESParticipant_removeRemoteParticipant(me_->participant, &reason, prefix, worker_) &&
            reason != PRES_RETURN_NOT_FOUND) {
            DISCPluggableLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE,
                                         "%s", "remote participant");
        }
    }

    int record() {
        Cursor cursor = openCursor(me_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        if (!cursor) {
            return 0;
        }
        if (!cursor.gotoKey(&guid_)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_NOT_PREVIOUSLY_ASSERTED_s, text_.text);
            return 0;
        }
        auto *rw = cursor.modifySafe<DISCRemoteParticipantRW>();
        REDAWeakReference reference{};
        if (rw == nullptr || !cursor.weakReference(&reference)) {
            return 0;
        }
        // Every announcement of the peer counts: it wraps at the top.
        rw->assertSequence = pavo::wrappingNext(rw->assertSequence);
        const int index = plugin_->base.index;
        void *info = rw->remoteParticipantInfo[0] != 0 ? rw->remoteParticipantInfo : nullptr;
        if (rw->configured == 0) {
            rw->configured = 1;
            if (rw->endpointDiscoveryEnabled == 0) {
                rw->endpointDiscoveryEnabled = me_->property.endpointDiscoveryEnabledForAll;
            }
            rw->pendingAuthentication = pending_ ? 1 : 0;
            if (!copied(rw) || !activateEdp(rw, info)) {
                return 0;
            }
            if (firstOut_ != nullptr) {
                *firstOut_ = 1;
            }
            cursor.finishModify();
            return 1;
        }
        const bool wasAsserting = rw->assertedByPlugin[index] != 0;
        if (!wasAsserting) {
            rw->assertedByPlugin[index] = 1;
            rw->assertingPluginCount += 1;
        }
        const bool unchanged = changed_ == 0 &&
                               compareMulticast(resulting_.metatrafficMulticastLocator,
                                                copy_.metatrafficMulticastLocator) == 0 &&
                               resulting_.builtinEndpointMask == copy_.builtinEndpointMask;
        rw->pendingAuthentication = pending_ ? 1 : 0;
        if (unchanged) {
            if (!copied(rw)) {
                return 0;
            }
            if (!wasAsserting && !activateEdp(rw, info)) {
                return 0;
            }
            cursor.finishModify();
            return 1;
        }
        DISCPluggableLog_guid(MOX_LOG_BIT_REMOTE, &MOX_LOG_MODIFY_TEMPLATE,
                              "Discovered modified remote participant "
                              "0x%08X,0x%08X,0x%08X:0x%08X",
                              guid_);
        if (!copied(rw)) {
            return 0;
        }
        slot6(me_, participant_, &resulting_, info, worker_);
        if (!activateEdp(rw, info)) {
            return 0;
        }
        cursor.finishModify();
        return 1;
    }

    bool copied(DISCRemoteParticipantRW *rw) const {
        if (!DISCPluginManager_updateRemoteParticipantRW(me_, rw, participant_)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                                "copy participant data");
            return false;
        }
        return true;
    }

    bool activateEdp(DISCRemoteParticipantRW *rw, void *info) {
        DISCBuiltinTopicParticipantData data = *participant_;
        data.parameter = &copy_;
        if (!DISCPluginManager_activateEdpListenersForRemoteParticipant(me_, plugin_, rw, &data,
                                                                        info, worker_)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_ACTIVATE_FAILURE_s,
                                "edp");
            return false;
        }
        return true;
    }

    DISCParticipantDiscoveryPlugin *plugin_;
    DISCPluginManager *me_;
    int *failReason_;
    int *firstOut_;
    const DISCBuiltinTopicParticipantData *participant_;
    const MIGRtpsGuid guid_;
    const GuidText text_;
    const DISCDiscoverySampleInfo *info_;
    const DISCCookieHandle *cookie_;
    int kept_;
    REDAWorker *worker_;
    PRESParticipantParameter copy_{};
    PRESParticipantParameter resulting_{};
    int reason_ = PRES_RETURN_ERROR;
    int changed_ = 0;
    bool pending_ = false;
};

} // namespace

} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

int DISCParticipantDiscoveryPlugin_assertRemoteParticipantBootstrap(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, int *existedOut, int *keptOut,
    const DISCBuiltinTopicParticipantData *participant, const DISCCookieHandle *cookie,
    const DISCDiscoverySampleInfo *info, const void *remoteParticipantInfo, REDAWorker *worker) {
    DiscoveryCategoryScope category(worker);
    Bootstrap step(plugin, failReason, keptOut, participant, cookie, info, remoteParticipantInfo,
                   worker);
    const int result = step.run();
    if (existedOut != nullptr) {
        *existedOut = step.existed() ? 1 : 0;
    }
    return result;
}

int DISCParticipantDiscoveryPlugin_assertRemoteParticipantConfig(
    DISCParticipantDiscoveryPlugin *plugin, int *failReason, int *firstConfigurationOut,
    const DISCBuiltinTopicParticipantData *participant, const DISCDiscoverySampleInfo *info,
    const DISCCookieHandle *cookie, int kept, REDAWorker *worker) {
    DiscoveryCategoryScope category(worker);
    return Config(plugin, failReason, firstConfigurationOut, participant, info, cookie, kept,
                  worker)
        .run();
}

int DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
    DISCParticipantDiscoveryPlugin *plugin, int *existedOut, int *rejectedOut,
    const DISCBuiltinTopicParticipantData *participant, const DISCDiscoverySampleInfo *info,
    const DISCCookieHandle *cookie, const void *remoteParticipantInfo, REDAWorker *worker) {
    DiscoveryCategoryScope category(worker);
    const MIGRtpsGuid &g = participant->guid;
    int reason = PRES_RETURN_ERROR;
    int existed = 0;
    int kept = 0;
    if (rejectedOut != nullptr) {
        *rejectedOut = 0;
    }
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipantBootstrap(
            plugin, &reason, &existed, &kept, participant, cookie, info, remoteParticipantInfo,
            worker) &&
        !pavo::disc::isIgnoredParticipantReason(reason)) {
        DISCPluggableLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                     "remote participant 0x%08X,0x%08X,0x%08X bootstrap "
                                     "information",
                                     g.hostId, g.appId, g.instanceId);
        return 0;
    }
    if (existedOut != nullptr) {
        *existedOut = existed;
    }
    if (reason == PRES_RETURN_NOT_MATCHING_PARTITION && existed == 0) {
        if (rejectedOut != nullptr) {
            *rejectedOut = 1;
        }
        return 1;
    }
    reason = PRES_RETURN_ERROR;
    if (!DISCParticipantDiscoveryPlugin_assertRemoteParticipantConfig(
            plugin, &reason, nullptr, participant, info, cookie, kept, worker) &&
        !pavo::disc::isIgnoredParticipantReason(reason)) {
        DISCPluggableLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                     "remote participant 0x%08X,0x%08X,0x%08X config "
                                     "information",
                                     g.hostId, g.appId, g.instanceId);
        return 0;
    }
    if (rejectedOut != nullptr) {
        *rejectedOut = pavo::disc::isIgnoredParticipantReason(reason) ? 1 : 0;
    }
    return 1;
}

int DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
    DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid *remoteGuid,
    const PRESSampleSignature *signature, const MOXOsapiHash *sampleHash, int instanceState,
    int signedSample, REDAWorker *worker) {
    DISCPluginManager *me = plugin->base.manager;
    if (me->verifyDiscoverySampleSignature == 0 ||
        (sampleHash != nullptr && (sampleHash->flags & 0x1u) != 0)) {
        return 1;
    }
    int32_t kind = 0;
    if (instanceState == kInstanceStateNoWriters) {
        kind = 2;
    } else if (instanceState == kInstanceStateDisposed) {
        kind = 3;
    }
    if (signedSample) {
        kind |= 0x400000;
    }
    const uint32_t prefix[3] = {remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId};
    return PRESParticipant_verifyRemoteParticipantDiscoverySampleSignatureI(
               me->participant, prefix, signature, kind, sampleHash, signedSample, worker) != 0
               ? 1
               : 0;
}

} // extern "C"
