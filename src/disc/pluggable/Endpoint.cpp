// The endpoint discovery framework: what endpoint discovery plugins report of
// remote writers and readers, recorded in the manager's endpoint tables with
// the set of plugins asserting each, and handed to the participant.
#include "PluginManagerI.h"
#include "disc/disc_builtinEndpoint.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psRemoteEndpoint.h"

namespace pavo::disc {

namespace {

enum class EndpointClass { Writer, Reader, Neither };

EndpointClass classOf(uint32_t objectId) {
    switch (objectId & 0x3F) {
    case 0x02:
    case 0x03:
    case 0x0C:
        return EndpointClass::Writer;
    case 0x04:
    case 0x07:
    case 0x0D:
    case 0x3C:
    case 0x3D:
        return EndpointClass::Reader;
    default:
        return EndpointClass::Neither;
    }
}
const char *classWord(uint32_t objectId) {
    switch (classOf(objectId)) {
    case EndpointClass::Writer:
        return "DW";
    case EndpointClass::Reader:
        return "DR";
    default:
        return "DP";
    }
}

REDACursorPerWorker *cursorOf(DISCPluginManager *me, int kind) {
    return kind == DISC_ENTITY_KIND_READER ? me->readerCursor : me->writerCursor;
}

} // namespace

// One assertion of a remote endpoint, as steps over the table's locked cursor.
class EndpointAssertion {
  public:
    EndpointAssertion(DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
                      const MIGRtpsGuid &participantGuid, const MIGRtpsGuid &guid,
                      const void *property, const DISCDiscoverySampleInfo *info,
                      const DISCCookieHandle *cookie, REDAWorker *worker)
        : plugin_(plugin), me_(plugin->base.manager), failReason_(failReason), kind_(kind),
          participantGuid_(participantGuid), guid_(guid), property_(property), info_(info),
          cookie_(cookie), worker_(worker), text_(guid) {}

    int run(const Cursor &cursor) {
        if (samePrefix(participantGuid_, me_->property.participantGuidPrefix)) {
            DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_PLUGGABLE_OWN_ENTITY_s, text_.text);
            *failReason_ = DISC_FAIL_REASON_OWN_ENTITY;
            return 0;
        }
        if (!participantKnown()) {
            return 1;
        }
        if (protectedOverNonSecure()) {
            return 1;
        }
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_DISCOVERED_UPDATED_ENDPOINT_s,
                            text_.text);
        int reason = PRES_RETURN_OK;
        if (!PRESParticipant_assertRemoteEndpoint(me_->participant, &reason, &guid_, property_,
                                                  worker_)) {
            if (reason == PRES_RETURN_IGNORED) {
                DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_IGNORED_BY_USER_s,
                                    text_.text);
                return 1;
            }
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_ASSERT_REMOTE_ENDPOINT_FAILURE_s, text_.text);
            return 0;
        }
        REDAWeakReference reference{};
        if (!record(cursor, &reference)) {
            return 0;
        }
        return cookie_ == nullptr || addToCookie(reference);
    }

  private:
    bool participantKnown() {
        PRESParticipantParameter scratch{};
        char partition[256];
        PRESParticipantParameter_setPartitionBuffer(&scratch, partition);
        if (!PRESParticipant_getRemoteParticipantProperty(me_->participant, &scratch,
                                                          &participantGuid_, worker_)) {
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE,
                                &DISC_LOG_PLUGGABLE_ENDPOINT_PARTICIPANT_UNKNOWN_s,
                                GuidText(participantGuid_).text);
            return false;
        }
        return true;
    }
    // The topic's security attributes cannot be read here: an endpoint that
    // reached us over a non-secure channel while received discovery is
    // protected is left alone, as when the attributes are unreadable.
    bool protectedOverNonSecure() const {
        if (!me_->receivedDiscoveryProtection ||
            (info_->writerGuid.objectId & 0xFF000080u) == 0xFF000080u) {
            return false;
        }
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_GET_FAILURE_s,
                            "endpoint security attributes");
        return true;
    }
    bool record(const Cursor &cursor, REDAWeakReference *reference) {
        const DISCRemoteEndpointRO unset{REDA_WEAK_REFERENCE_INVALID};
        int existed = 0;
        auto *rw = static_cast<DISCRemoteEndpointRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &existed, reference, &guid_, &unset, me_->tableEA));
        if (rw == nullptr) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_CANNOT_MODIFY_s,
                                "remote endpoints");
            return false;
        }
        const int index = plugin_->base.index;
        if (existed) {
            rw->assertSequence += 1;
            if (rw->assertedByPlugin[index] == 0) {
                rw->assertedByPlugin[index] = 1;
                rw->assertingPluginCount += 1;
            }
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_DISCOVERED_REMOTE_sxxxx,
                                classWord(guid_.objectId), guid_.hostId, guid_.appId,
                                guid_.instanceId, guid_.objectId);
        } else {
            *rw = DISCRemoteEndpointRW{};
            rw->assertSequence = static_cast<uint32_t>(
                __atomic_add_fetch(&me_->assertSequence, 1, __ATOMIC_RELAXED));
            rw->assertingPluginCount = 1;
            rw->assertedByPlugin[index] = 1;
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_NEW_REMOTE_sxxxx,
                                classWord(guid_.objectId), guid_.hostId, guid_.appId,
                                guid_.instanceId, guid_.objectId);
        }
        cursor.finishModify();
        return true;
    }
    bool addToCookie(const REDAWeakReference &reference) {
        if (!DISCPluginManager_addToCookie(me_, nullptr, nullptr, nullptr, &plugin_->base, cookie_,
                                           kind_, &reference, worker_)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_COOKIE_ASSERT_FAILURE_s,
                                text_.text);
            return false;
        }
        return true;
    }

    DISCEndpointDiscoveryPlugin *plugin_;
    DISCPluginManager *me_;
    int *failReason_;
    int kind_;
    const MIGRtpsGuid &participantGuid_;
    const MIGRtpsGuid &guid_;
    const void *property_;
    const DISCDiscoverySampleInfo *info_;
    const DISCCookieHandle *cookie_;
    REDAWorker *worker_;
    GuidText text_;
};

namespace {

int *reasonOf(int *failReason, int &local) {
    int *out = failReason != nullptr ? failReason : &local;
    *out = DISC_FAIL_REASON_OK;
    return out;
}

int assertEndpoint(DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
                   const MIGRtpsGuid &participantGuid, const MIGRtpsGuid &guid,
                   const void *property, const DISCDiscoverySampleInfo *info,
                   const DISCCookieHandle *cookie, REDAWorker *worker) {
    const EndpointClass wanted =
        kind == DISC_ENTITY_KIND_READER ? EndpointClass::Reader : EndpointClass::Writer;
    if (classOf(guid.objectId) != wanted) {
        if (wanted == EndpointClass::Writer) {
            DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_BUILTIN_NOT_A_WRITER_x, guid.objectId);
        } else {
            DISCPluggableLog_at(MOX_LOG_BIT_WARN, &DISC_LOG_BUILTIN_NOT_A_READER_x, guid.objectId);
        }
        return 0;
    }
    if (cookie != nullptr && cookie->_plugin != &plugin->base) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return 0;
    }
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor cursor = openCursor(cursorOf(me, kind), worker, tableName(kind), true);
    if (!cursor) {
        return 0;
    }
    EndpointAssertion assertion(plugin, failReason, kind, participantGuid, guid, property, info,
                                cookie, worker);
    if (!assertion.run(cursor)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_ASSERT_REMOTE_ENDPOINT_FAILURE_s,
                            GuidText(guid).text);
        return 0;
    }
    return 1;
}

} // namespace

// The plugin lets go of the endpoint the cursor stands on; the last plugin
// unregisters it in the participant and drops the record. The record's
// area is left on every path.
int unregisterBody(DISCEndpointDiscoveryPlugin *plugin, int *fullyUnregistered,
                   const MIGRtpsGuid &guid, const Cursor &cursor, DISCRemoteEndpointRW *rw,
                   REDAWorker *worker) {
    DISCPluginManager *me = plugin->base.manager;
    const GuidText text(guid);
    if (fullyUnregistered != nullptr) {
        *fullyUnregistered = 0;
    }
    const int index = plugin->base.index;
    if (rw->assertedByPlugin[index] == 0) {
        DISCPluggableLog_at(MOX_LOG_BIT_WARN,
                            &DISC_LOG_PLUGGABLE_ENDPOINT_NOT_PREVIOUSLY_ASSERTED_s, text.text);
        cursor.finishModify();
        return 1;
    }
    rw->assertedByPlugin[index] = 0;
    rw->assertingPluginCount -= 1;
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_PLUGIN_UNREGISTERED_ENDPOINT_s,
                        text.text);
    if (rw->assertingPluginCount != 0) {
        cursor.finishModify();
        return 1;
    }
    if (fullyUnregistered != nullptr) {
        *fullyUnregistered = 1;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_FULLY_UNREGISTERED_ENDPOINT_s,
                        text.text);
    int reason = PRES_RETURN_OK;
    if (!PRESParticipant_unregisterRemoteEndpoint(me->participant, &reason, &guid, worker) &&
        reason != PRES_RETURN_NOT_FOUND) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_ENDPOINT_FAILURE_s, text.text);
        cursor.finishModify();
        return 0;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_REMOTE_ENTITY_UNREGISTERED_s,
                        text.text);
    cursor.finishModify();
    return cursor.remove() ? 1 : 0;
}

// Removes the endpoint the cursor stands on for every plugin.
int removeBody(DISCPluginManager *me, const MIGRtpsGuid &guid, const Cursor &cursor,
               REDAWorker *worker) {
    const GuidText text(guid);
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_DISPOSED_REMOTE_ENDPOINT_s,
                        text.text);
    int reason = PRES_RETURN_OK;
    if (!PRESParticipant_removeRemoteEndpoint(me->participant, &reason, &guid, worker) &&
        reason != PRES_RETURN_NOT_FOUND) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINT_FAILURE_s, text.text);
        return 0;
    }
    DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_REMOTE_ENTITY_REMOVED_s, text.text);
    return cursor.remove() ? 1 : 0;
}

namespace {

int unregisterOne(DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
                  const MIGRtpsGuid *guid, REDAWorker *worker) {
    int local = 0;
    reasonOf(failReason, local);
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor cursor = openCursor(cursorOf(me, kind), worker, tableName(kind), true);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoKey(guid)) {
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_ENDPOINT_NOT_KNOWN_s,
                            GuidText(*guid).text);
        return 1;
    }
    auto *rw = cursor.modifySafe<DISCRemoteEndpointRW>();
    if (rw == nullptr || !unregisterBody(plugin, nullptr, *guid, cursor, rw, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_ENDPOINT_FAILURE_s,
                            GuidText(*guid).text);
        return 0;
    }
    return 1;
}

int removeOne(DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
              const MIGRtpsGuid *guid, REDAWorker *worker) {
    int local = 0;
    reasonOf(failReason, local);
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor cursor = openCursor(cursorOf(me, kind), worker, tableName(kind), true);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoKey(guid)) {
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE,
                            &DISC_LOG_PLUGGABLE_ENDPOINT_NOT_PREVIOUSLY_ASSERTED_s,
                            GuidText(*guid).text);
        return 1;
    }
    if (!removeBody(me, *guid, cursor, worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                            &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINT_FAILURE_s,
                            GuidText(*guid).text);
        return 0;
    }
    return 1;
}

// Walks the kind's list of the cookie: unregisters or removes every endpoint
// still there, dropping each node.
int byCookie(DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
             const DISCCookieHandle *cookie, bool remove, REDAWorker *worker) {
    int local = 0;
    reasonOf(failReason, local);
    if (cookie == nullptr || cookie->_plugin != &plugin->base) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_BAD_PARAMETER_s,
                            "cookieHandle->_plugin");
        return 0;
    }
    DiscoveryCategoryScope category(worker);
    DISCPluginManager *me = plugin->base.manager;
    Cursor table = openCursor(cursorOf(me, kind), worker, tableName(kind), true);
    if (!table) {
        return 0;
    }
    Cursor cookies =
        openCursor(me->cookieCursor2, worker, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES, true);
    if (!cookies || !cookies.gotoReference(cookie->cookieWR)) {
        return 0;
    }
    auto *rw = cookies.modifySafe<DISCCookieRW>();
    if (rw == nullptr) {
        return 0;
    }
    DISCCookieList &list = rw->lists[kind];
    if (list.count != 0) {
        if (remove) {
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_REMOVING_BY_COOKIE_d,
                                list.count);
        } else {
            DISCPluggableLog_at(MOX_LOG_BIT_REMOTE, &DISC_LOG_PLUGGABLE_UNREGISTERING_BY_COOKIE_d,
                                list.count);
        }
    }
    bool ok = true;
    while (list.first != nullptr) {
        DISCCookieAssertedEntity *node = list.first;
        if (table.gotoReference(node->entity, true)) {
            const auto *key = table.key<MIGRtpsGuid>();
            int done = 0;
            if (key != nullptr) {
                const MIGRtpsGuid guid = *key;
                if (remove) {
                    done = removeBody(me, guid, table, worker);
                } else if (auto *endpoint = table.modifySafe<DISCRemoteEndpointRW>()) {
                    done = unregisterBody(plugin, nullptr, guid, table, endpoint, worker);
                }
            }
            if (!done) {
                if (remove) {
                    DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                        &DISC_LOG_PLUGGABLE_REMOVE_REMOTE_ENDPOINT_FAILURE_s,
                                        key != nullptr ? GuidText(*key).text : "");
                } else {
                    DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                        &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_ENDPOINT_FAILURE_s,
                                        key != nullptr ? GuidText(*key).text : "");
                }
                ok = false;
                break;
            }
        }
        unlinkCookieNode(me, node);
    }
    cookies.finishModify();
    cookies.finish();
    if (!ok) {
        if (remove) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &DISC_LOG_PLUGGABLE_COOKIE_REMOVE_FAILURE);
        } else {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_COOKIE_UNREGISTER_FAILURE);
        }
        return 0;
    }
    return 1;
}

} // namespace
} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

int DISCEndpointDiscoveryPlugin_assertRemoteWriter(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason,
                                                   const DISCBuiltinTopicPublicationData *data,
                                                   const DISCDiscoverySampleInfo *info,
                                                   const DISCCookieHandle *cookie,
                                                   REDAWorker *worker) {
    int local = 0;
    failReason = reasonOf(failReason, local);
    if (data == nullptr || data->parameter == nullptr || info == nullptr) {
        return 0;
    }
    // The service reads the whole remote writer record: the publication,
    // then its sessions (their first numbers unknown here).
    PRESPsRemoteWriterData property{};
    property.parameter = *data->parameter;
    property.sessionSns = nullptr;
    const uint32_t filters = data->parameter->locatorFilterQosProperty.length;
    property.sessionCount =
        static_cast<int32_t>(filters == 0 ? 1 : filters) +
        data->parameter->topicQueryPublicationProperty.topicQueryPublicationSetting;
    return assertEndpoint(plugin, failReason, DISC_ENTITY_KIND_WRITER, data->participantGuid,
                          data->guid, &property, info, cookie, worker);
}

int DISCEndpointDiscoveryPlugin_assertRemoteReader(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason,
                                                   const DISCBuiltinTopicSubscriptionData *data,
                                                   const DISCDiscoverySampleInfo *info,
                                                   const DISCCookieHandle *cookie,
                                                   REDAWorker *worker) {
    int local = 0;
    failReason = reasonOf(failReason, local);
    if (data == nullptr || data->parameter == nullptr || info == nullptr) {
        return 0;
    }
    // The reader's property change epoch goes with it: a writer holds back
    // a topic query the reader sent after a change it has not yet seen.
    PRESPsRemoteReaderData property{};
    property.parameter = *data->parameter;
    property.announcedWord64 = static_cast<uint64_t>(data->parameter->_propertyChangeEpoch);
    return assertEndpoint(plugin, failReason, DISC_ENTITY_KIND_READER, data->participantGuid,
                          data->guid, &property, info, cookie, worker);
}

int DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(DISCEndpointDiscoveryPlugin *plugin,
                                                       int *failReason, const MIGRtpsGuid *guid,
                                                       const DISCDiscoverySampleInfo *,
                                                       REDAWorker *worker) {
    return unregisterOne(plugin, failReason, DISC_ENTITY_KIND_WRITER, guid, worker);
}
int DISCEndpointDiscoveryPlugin_unregisterRemoteReader(DISCEndpointDiscoveryPlugin *plugin,
                                                       int *failReason, const MIGRtpsGuid *guid,
                                                       const DISCDiscoverySampleInfo *,
                                                       REDAWorker *worker) {
    return unregisterOne(plugin, failReason, DISC_ENTITY_KIND_READER, guid, worker);
}
int DISCEndpointDiscoveryPlugin_removeRemoteWriter(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason, const MIGRtpsGuid *guid,
                                                   const DISCDiscoverySampleInfo *,
                                                   REDAWorker *worker) {
    return removeOne(plugin, failReason, DISC_ENTITY_KIND_WRITER, guid, worker);
}
int DISCEndpointDiscoveryPlugin_removeRemoteReader(DISCEndpointDiscoveryPlugin *plugin,
                                                   int *failReason, const MIGRtpsGuid *guid,
                                                   const DISCDiscoverySampleInfo *,
                                                   REDAWorker *worker) {
    return removeOne(plugin, failReason, DISC_ENTITY_KIND_READER, guid, worker);
}
int DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(DISCEndpointDiscoveryPlugin *plugin,
                                                                int *failReason,
                                                                const DISCCookieHandle *cookie,
                                                                const DISCDiscoverySampleInfo *,
                                                                REDAWorker *worker) {
    return byCookie(plugin, failReason, DISC_ENTITY_KIND_WRITER, cookie, false, worker);
}
int DISCEndpointDiscoveryPlugin_unregisterRemoteReadersByCookie(DISCEndpointDiscoveryPlugin *plugin,
                                                                int *failReason,
                                                                const DISCCookieHandle *cookie,
                                                                const DISCDiscoverySampleInfo *,
                                                                REDAWorker *worker) {
    return byCookie(plugin, failReason, DISC_ENTITY_KIND_READER, cookie, false, worker);
}
int DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(DISCEndpointDiscoveryPlugin *plugin,
                                                            int *failReason,
                                                            const DISCCookieHandle *cookie,
                                                            const DISCDiscoverySampleInfo *,
                                                            REDAWorker *worker) {
    return byCookie(plugin, failReason, DISC_ENTITY_KIND_WRITER, cookie, true, worker);
}
int DISCEndpointDiscoveryPlugin_removeRemoteReadersByCookie(DISCEndpointDiscoveryPlugin *plugin,
                                                            int *failReason,
                                                            const DISCCookieHandle *cookie,
                                                            const DISCDiscoverySampleInfo *,
                                                            REDAWorker *worker) {
    return byCookie(plugin, failReason, DISC_ENTITY_KIND_READER, cookie, true, worker);
}

int DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
    DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
    const MIGRtpsGuid *participantGuid, const DISCDiscoverySampleInfo *, REDAWorker *worker) {
    int local = 0;
    reasonOf(failReason, local);
    kind = kind == DISC_ENTITY_KIND_READER ? DISC_ENTITY_KIND_READER : DISC_ENTITY_KIND_WRITER;
    DISCPluginManager *me = plugin->base.manager;
    Cursor cursor = openCursor(cursorOf(me, kind), worker, tableName(kind), true);
    if (!cursor) {
        return 0;
    }
    const MIGRtpsGuid first{participantGuid->hostId, participantGuid->appId,
                            participantGuid->instanceId, 0};
    if (!cursor.gotoLargerOrEqual(&first)) {
        DISCPluggableLog_at(MOX_LOG_BIT_REMOTE,
                            &DISC_LOG_PLUGGABLE_ENDPOINT_NOT_PREVIOUSLY_ASSERTED_s,
                            GuidText(*participantGuid).text);
        return 1;
    }
    do {
        const auto *key = cursor.key<MIGRtpsGuid>();
        if (key == nullptr || key->hostId != first.hostId || key->appId != first.appId ||
            key->instanceId != first.instanceId) {
            break;
        }
        const MIGRtpsGuid guid = *key;
        auto *rw = cursor.modifySafe<DISCRemoteEndpointRW>();
        if (rw == nullptr || !unregisterBody(plugin, nullptr, guid, cursor, rw, worker)) {
            DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION,
                                &DISC_LOG_PLUGGABLE_UNREGISTER_REMOTE_ENDPOINT_FAILURE_s,
                                GuidText(guid).text);
            return 0;
        }
    } while (cursor.gotoNext());
    return 1;
}

int DISCEndpointDiscoveryPlugin_isAuthenticationEnabled(DISCEndpointDiscoveryPlugin *plugin) {
    return PRESParticipant_isAuthenticationEnabled(plugin->base.manager->participant);
}
void *DISCEndpointDiscoveryPlugin_getUserData(DISCEndpointDiscoveryPlugin *plugin) {
    return plugin->base.userData;
}
void DISCEndpointDiscoveryPlugin_setUserData(DISCEndpointDiscoveryPlugin *plugin, void *userData) {
    plugin->base.userData = userData;
}

} // extern "C"
