// The plugin manager: registration limits, the fan-out of the participant's
// and the service's events, the gates of endpoint discovery and the cookies.
#include "osapi/osapi_heap.h"
#include "pluginManagerFixture.h"
#include "support/heapBlocks.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;
using PluginManager = PluginManagerFixture;

// Opening the manager must both create the four tables and install its participant listener.
// Closing must undo both, since a listener left behind would point into a manager that is gone.
TEST_F(PluginManager, CreatesItsTablesAndRemovesThemAtShutdown) {
    ASSERT_NE(openManager(), nullptr);
    for (const char *name :
         {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS,
          DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS,
          DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES}) {
        EXPECT_TRUE(hasTable(name)) << name;
    }
    EXPECT_EQ(participantListener(), &manager_->participantListener);
    closeManager();
    EXPECT_EQ(participantListener(), nullptr);
    EXPECT_FALSE(hasTable(DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES));
}

// Fills both kinds of plugin up to the limit of eight, tries one more of each, and then enables
// the participant to see who is told. The two kinds are counted apart, so the same scripted plugin
// can take one slot in each.
TEST_F(PluginManager, TheNinthPluginOfEachKindIsRefusedAndTheEightAreServed) {
    ASSERT_NE(openManager(), nullptr);
    auto &plugins = plugins_;
    LogCapture log(DISCLog_setBitmaps);
    for (int i = 0; i < 8; ++i) {
        // Each plugin brings a bit of its own, from 1 for plugin 0 to 128 for plugin 7, so a
        // plugin left out of the combined mask would show as a missing bit.
        plugins[i].information = 1 << i;
        ASSERT_NE(addPdp(plugins[i]), nullptr);
        ASSERT_NE(addEdp(plugins[i]), nullptr);
        // Indexes are given out in order of registration, starting at 0.
        EXPECT_EQ(plugins[i].pdpHandle->base.index, i);
    }
    EXPECT_EQ(addPdp(plugins[8]), nullptr);
    EXPECT_EQ(addEdp(plugins[8]), nullptr);
    EXPECT_TRUE(log.contains("_numPdpPlugins exceeded maximum count 8"));
    EXPECT_TRUE(log.contains("_numEdpPlugins exceeded maximum count 8"));
    // A refused plugin must not have been called in slot 1, so the limit has to be checked before
    // that call.
    EXPECT_EQ(plugins[8].calls[1], 0);
    EXPECT_EQ(DISCPluginManager_getNumberOfEndpointPlugins(manager_), 8);
    // The eight bits 1, 2, 4 and so on to 128 combine to 0xFF. Plugin 8 set none and was refused
    // anyway.
    EXPECT_EQ(manager_->builtinEndpointMask, 0xFFu);
    EXPECT_EQ(endpointListener_, &manager_->endpointListener);

    PRESParticipantProperty property{};
    participantListener()->onAfterLocalParticipantEnabled(participantListener(), &guid_, &property,
                                                          worker_);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(plugins[i].calls[2], 2) << i; // once as PDP, once as EDP
    }
    EXPECT_EQ(plugins[8].calls[2], 0);
    // The comparison is limited to the low byte, so further bits in the participant's mask do not
    // disturb it.
    EXPECT_EQ(property.parameter.builtinEndpointMask & 0xFFu, 0xFFu);
}

// A plugin that marks itself not enabled leaves the participant unable to
// discover: the manager says so, after telling every other plugin all the
// same. A plugin that marks nothing is enabled, also after a failed enable.
TEST_F(PluginManager, APluginThatCannotEnableFailsTheLocalEnable) {
    // A 0 in one of the enables fields makes that scripted plugin mark itself as not enabled. The
    // result is what the listener must return for the whole fan-out.
    struct Case {
        const char *name;
        int pdpEnables[2];
        int edpEnables;
        int result;
        const char *logged; // nullptr: no failure logged
    };
    // The failure is moved from the first participant plugin to the second and then to the
    // endpoint plugin, so that a later success cannot hide an earlier failure and each kind logs
    // its own message.
    for (const Case &c :
         {Case{"none marks itself", {1, 1}, 1, 1, nullptr},
          Case{"first pdp fails", {0, 1}, 1, 0, "!enable participant discovery plugin"},
          Case{"second pdp fails", {1, 0}, 1, 0, "!enable participant discovery plugin"},
          Case{"edp fails", {1, 1}, 0, 0, "!enable endpoint discovery plugin"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(openManager(), nullptr);
        ScriptedPlugin pdp[2], edp;
        for (int i = 0; i < 2; ++i) {
            pdp[i].enables = c.pdpEnables[i];
            ASSERT_NE(addPdp(pdp[i]), nullptr);
        }
        edp.enables = c.edpEnables;
        ASSERT_NE(addEdp(edp), nullptr);
        // The capture starts after the registrations, so it holds the messages of the enable calls
        // alone.
        LogCapture log(DISCLog_setBitmaps);
        PRESParticipantProperty property{};
        EXPECT_EQ(participantListener()->onAfterLocalParticipantEnabled(participantListener(),
                                                                        &guid_, &property, worker_),
                  c.result);
        // One call each, whatever the case: a failure of the first plugin must not end the loop
        // over the others.
        EXPECT_EQ(pdp[0].calls[2], 1);
        EXPECT_EQ(pdp[1].calls[2], 1);
        EXPECT_EQ(edp.calls[2], 1);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged));
        } else {
            EXPECT_FALSE(log.contains("!enable"));
        }
        // Told again, every plugin says nothing: the earlier mark is gone.
        pdp[0].enables = pdp[1].enables = edp.enables = 1;
        EXPECT_EQ(participantListener()->onAfterLocalParticipantEnabled(participantListener(),
                                                                        &guid_, &property, worker_),
                  1);
        // The scripted plugins are local to this iteration, so the manager that holds them has to
        // be closed before they go out of scope.
        closeManager();
    }
}

// Endpoint plugins are asked in order of registration until as many have accepted as the
// redundancy allows. A refusal does not count towards that number, and -1 sets no bound.
TEST_F(PluginManager, RedundancyBoundsTheEndpointPluginsAsked) {
    struct Case {
        int redundancy;
        int firstAccepts;
        int consulted;
    };
    // With redundancy 1 an accepting first plugin ends the search after one question, while a
    // refusing one passes it on to the second. With -1 or 2 both are asked although the first
    // accepts.
    for (const Case &c : {Case{1, 1, 1}, Case{-1, 1, 2}, Case{1, 0, 2}, Case{2, 1, 2}}) {
        SCOPED_TRACE(c.redundancy);
        // The property has to be set before the manager is opened, because each case needs a
        // manager created with its own redundancy.
        managerProperty_.edpRedundancy = c.redundancy;
        ASSERT_NE(openManager(), nullptr);
        ScriptedPlugin pdp, first, second;
        first.accept = c.firstAccepts;
        ASSERT_NE(addPdp(pdp), nullptr);
        ASSERT_NE(addEdp(first), nullptr);
        ASSERT_NE(addEdp(second), nullptr);
        putRemote(remote_, {0});
        {
            // The cursor has a block of its own, so it is gone before the manager is closed below.
            pavo::disc::Cursor cursor =
                pavo::disc::openCursor(manager_->participantCursor, worker_,
                                       DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, false);
            ASSERT_TRUE(cursor.gotoKey(&remote_));
            // The activation is handed the record's writable area and notes its progress there, so
            // the results can be read from the same pointer after the call.
            auto *rw = cursor.modify<DISCRemoteParticipantRW>();
            ASSERT_NE(rw, nullptr);
            DISCBuiltinTopicParticipantData record{};
            record.guid = remote_;
            EXPECT_EQ(DISCPluginManager_activateEdpListenersForRemoteParticipant(
                          manager_, pdp.pdpHandle, rw, &record, nullptr, worker_),
                      1);
            // The index is that of the participant plugin, which is 0 because just one is
            // registered.
            EXPECT_EQ(rw->edpConsultedCount[0], c.consulted);
            // This is the answer of the first endpoint plugin, stored as it was given: 0 in the
            // case where it refuses.
            EXPECT_EQ(rw->edpAccepted[0][0], c.firstAccepts);
        }
        EXPECT_EQ(first.calls[4], 1);
        // The first plugin is asked in each case, so the second gets what is left of the count: 0
        // calls for a count of 1, and 1 call for a count of 2.
        EXPECT_EQ(second.calls[4], c.consulted - 1);
        closeManager();
    }
}

// Endpoint discovery for a remote participant can be held back in two ways, and each is released
// by a call of its own. Both releases end in the same question to the endpoint plugin, slot 4, so
// its running count shows how often a gate was opened.
TEST_F(PluginManager, AuthenticationAndResumptionOpenTheGatesOnce) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &pdp = plugins_[0], &edp = plugins_[1];
    ASSERT_NE(addPdp(pdp), nullptr);
    ASSERT_NE(addEdp(edp), nullptr);
    const MIGRtpsGuid pending{0x0A0B0C0D, 0x11, 0x33, DISC_PARTICIPANT_OBJECT_ID};
    // This record waits for authentication, the next one for resumption. Keeping them apart shows
    // that each call opens just the participant it names.
    putRemote(pending, {0}, 1, 1);
    putRemote(remote_, {0}, 0, 0);
    // Called as the participant layer calls it: with its data of the remote
    // participant before the worker.
    auto authenticated =
        reinterpret_cast<DISCAuthenticatedFnc>(participantListener()->otherSlots[2]);
    const PRESParticipantParameter data{};
    LogCapture log(DISCLog_setBitmaps);

    EXPECT_EQ(authenticated(participantListener(), &pending, &data, worker_), 1);
    EXPECT_EQ(pdp.calls[4], 1);
    EXPECT_EQ(edp.calls[4], 1);
    DISCRemoteParticipantRW rw{};
    ASSERT_TRUE(readRemote(pending, &rw));
    // The pending mark must be cleared in the stored record and not merely passed over for this
    // one call.
    EXPECT_EQ(rw.pendingAuthentication, 0);
    EXPECT_EQ(rw.edpConsultedCount[0], 1);
    const MIGRtpsGuid unknown{1, 2, 3, DISC_PARTICIPANT_OBJECT_ID};
    // Authentication of a participant without a record fails, since there is nothing to open.
    EXPECT_EQ(authenticated(participantListener(), &unknown, &data, worker_), 0);

    EXPECT_EQ(DISCPluginManager_resumeEndpointDiscovery(manager_, &remote_, worker_), 1);
    // The total goes from 1 to 2: one question for the pending participant and one for this one.
    EXPECT_EQ(edp.calls[4], 2);
    // Resuming twice is no error. The second call returns 1, writes a message and leaves the
    // plugin's count at 2, so the plugin is not asked to start again for a participant it already
    // serves.
    EXPECT_EQ(DISCPluginManager_resumeEndpointDiscovery(manager_, &remote_, worker_), 1);
    EXPECT_EQ(edp.calls[4], 2);
    EXPECT_TRUE(log.contains("endpoint discovery already enabled for participant: "));
    // Unlike a repeated resumption, one for an unknown participant returns 0.
    EXPECT_EQ(DISCPluginManager_resumeEndpointDiscovery(manager_, &unknown, worker_), 0);
    EXPECT_TRUE(log.contains("remote participant not previously asserted by plugin: "));
}

// Ignoring a participant tells the participant plugin once and deletes the record. The second half
// marks a record by hand to reach the check that resumption makes on it.
TEST_F(PluginManager, IgnoreTellsThePluginsAndDropsTheRecord) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &pdp = plugins_[0], &edp = plugins_[1];
    ASSERT_NE(addPdp(pdp), nullptr);
    ASSERT_NE(addEdp(edp), nullptr);
    putRemote(remote_, {0}, 0, 0);
    LogCapture log(DISCLog_setBitmaps);
    auto ignored = reinterpret_cast<DISCIgnoredFnc>(participantListener()->otherSlots[0]);
    // The listener returns nothing, so its effect has to be read from the plugin's counter, the
    // table and the log.
    ignored(participantListener(), &remote_, worker_);
    EXPECT_EQ(pdp.calls[7], 1);
    DISCRemoteParticipantRW rw{};
    EXPECT_FALSE(readRemote(remote_, &rw));
    EXPECT_TRUE(log.contains("remote entity removed from database: "));

    // A record kept while it is ignored refuses resumption.
    putRemote(remote_, {0}, 0, 0);
    {
        pavo::disc::Cursor cursor =
            pavo::disc::openCursor(manager_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, false);
        ASSERT_TRUE(cursor.gotoKey(&remote_));
        // The flag is written straight into the record, because going through the listener would
        // delete the record and resumption would then fail for want of it.
        cursor.modify<DISCRemoteParticipantRW>()->ignored = 1;
    }
    EXPECT_EQ(DISCPluginManager_resumeEndpointDiscovery(manager_, &remote_, worker_), 0);
    EXPECT_TRUE(log.contains("remote entity ignored by user: "));
    // The endpoint plugin must not have been asked at any point, neither by the ignore nor by the
    // refused resumption.
    EXPECT_EQ(edp.calls[4], 0);
}

// The function returns 1 in both halves and tells through the reason whether the participant was
// found. A caller that looks at the return value alone would miss an unknown participant.
TEST_F(PluginManager, ReauthenticationFlagOfAnUnknownParticipantGivesReasonFour) {
    ASSERT_NE(openManager(), nullptr);
    // The participant is named by three words, without the object id that completes its GUID.
    const uint32_t prefix[3] = {remote_.hostId, remote_.appId, remote_.instanceId};
    int reason = 0;
    // A flag can be 0 or 1, so -1 shows whether the call wrote to it.
    int previous = -1;
    EXPECT_EQ(DISCPluginManager_setRemoteParticipantIsReauthenticating(manager_, &reason, &previous,
                                                                       1, prefix, worker_),
              1);
    EXPECT_EQ(reason, DISC_FAIL_REASON_UNKNOWN_PARTICIPANT);
    EXPECT_EQ(previous, -1);
    putRemote(remote_, {0});
    EXPECT_EQ(DISCPluginManager_setRemoteParticipantIsReauthenticating(manager_, &reason, &previous,
                                                                       1, prefix, worker_),
              1);
    EXPECT_EQ(reason, DISC_FAIL_REASON_OK);
    // The old value is handed back, here 0, while the record now holds the 1 that was passed in.
    EXPECT_EQ(previous, 0);
    DISCRemoteParticipantRW rw{};
    ASSERT_TRUE(readRemote(remote_, &rw));
    EXPECT_EQ(rw.reauthenticating, 1);
}

// A second registration for the same topic index returns 1 like the first, so the log and the
// stored pointer are what tell them apart.
TEST_F(PluginManager, ABuiltinTopicReaderRegisteredTwiceKeepsTheFirst) {
    ASSERT_NE(openManager(), nullptr);
    // The test needs no real readers, just two different addresses to compare.
    int first = 0, second = 0;
    LogCapture log(DISCLog_setBitmaps);
    EXPECT_EQ(DISCPluginManager_registerBuiltinTopic(manager_, 1, &first, nullptr, worker_), 1);
    EXPECT_EQ(DISCPluginManager_registerBuiltinTopic(manager_, 1, &second, nullptr, worker_), 1);
    EXPECT_EQ(manager_->builtinTopicReader[1], &first);
    EXPECT_TRUE(log.contains("builtin topic already registered"));
}

// The kind is taken from the low byte of the object id. On enabling, a writer id goes to slot 7, a
// reader id to slot 10, and a builtin id or one that is no endpoint to neither. The listener
// returns 1 in all four cases, so an id that is passed over is no failure.
TEST_F(PluginManager, LocalEndpointEventsReachTheEndpointPluginsByKind) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &edp = plugins_[1];
    ASSERT_NE(addEdp(edp), nullptr);
    auto *listener = static_cast<PRESLocalEndpointConfigListener *>(endpointListener_);
    ASSERT_NE(listener, nullptr);
    const DISCLocalEndpointEvent event{nullptr, 0x80000004u};
    struct Case {
        uint32_t objectId;
        int slot; // -1: no call
    };
    // In RTPS the low six bits give the kind and the top two the origin: 0x02 is a user writer,
    // 0x47 has the 0x07 of a keyed reader, and 0xC2 has both top bits set and is builtin.
    for (const Case &c :
         {Case{0x00000102, 7}, Case{0x00000147, 10}, Case{0x000003C2, -1}, Case{0x00000101, -1}}) {
        SCOPED_TRACE(c.objectId);
        const MIGRtpsGuid guid{guid_.hostId, guid_.appId, guid_.instanceId, c.objectId};
        // The plugin's counters run on across the cases, so each case compares with the values
        // from before its own call.
        const int before7 = edp.calls[7], before10 = edp.calls[10];
        EXPECT_EQ(listener->onAfterLocalEndpointEnabled(listener, &guid, &event, worker_), 1);
        EXPECT_EQ(edp.calls[7] - before7, c.slot == 7 ? 1 : 0);
        EXPECT_EQ(edp.calls[10] - before10, c.slot == 10 ? 1 : 0);
    }
    const MIGRtpsGuid builtin{guid_.hostId, guid_.appId, guid_.instanceId, 0x000003C2};
    EXPECT_EQ(listener->onAfterLocalEndpointDeleted(listener, &builtin, 0, worker_), 1);
    const MIGRtpsGuid writer{guid_.hostId, guid_.appId, guid_.instanceId, 0x00000102};
    const MIGRtpsGuid topic{guid_.hostId, guid_.appId, guid_.instanceId, 0x00000105};
    EXPECT_EQ(listener->onAfterLocalEndpointDeleted(listener, &writer, 0, worker_), 1);
    EXPECT_EQ(listener->onAfterLocalEndpointDeleted(listener, &topic, 0, worker_), 1);
    // Three deletions leave exactly one call in slot 9 and one in slot 12, so one of the three ids
    // did not reach these slots.
    EXPECT_EQ(edp.calls[9], 1);
    EXPECT_EQ(edp.calls[12], 1);
}

// The participant's deletion tells the plugins first and disables the manager, and the later
// shutdown must see that this is done. Without that a plugin would be told twice to end.
TEST_F(PluginManager, ShutdownAfterPreShutdownDoesNotTellThePluginsTwice) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &pdp = plugins_[0], &edp = plugins_[1];
    ASSERT_NE(addPdp(pdp), nullptr);
    ASSERT_NE(addEdp(edp), nullptr);
    participantListener()->onBeforeLocalParticipantDeleted(participantListener(), &guid_, worker_);
    EXPECT_EQ(pdp.calls[9], 1);
    EXPECT_EQ(edp.calls[3], 1);
    LogCapture log(DISCLog_setBitmaps);
    ScriptedPlugin &late = plugins_[2];
    // From the disabling on, registration is refused although the manager still exists and has
    // free slots.
    EXPECT_EQ(addPdp(late), nullptr);
    EXPECT_TRUE(log.contains("Plugin manager already disabled, call has no effect"));
    closeManager();
    // Still 1 after the manager is closed, so the shutdown skipped the call.
    EXPECT_EQ(pdp.calls[9], 1);
    EXPECT_EQ(edp.calls[3], 1);
}

// The word passed to the removal event must reach the plugin for that call alone. The second call
// passes 0, so a 7 left over from the first would show.
TEST_F(PluginManager, EachRemovalCallSeesItsOwnWord) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &pdp = plugins_[0];
    ASSERT_NE(addPdp(pdp), nullptr);
    auto removed = reinterpret_cast<DISCRemovedFnc>(participantListener()->otherSlots[1]);
    removed(participantListener(), &remote_, nullptr, nullptr, 7, worker_);
    removed(participantListener(), &remote_, nullptr, nullptr, 0, worker_);
    EXPECT_EQ(pdp.removalWords, (std::vector<intptr_t>{7, 0}));
    // The start value differs from the expected 0, so the check shows that the storage was really
    // read. The copy avoids reading it through a pointer of another type.
    intptr_t stored = -1;
    std::memcpy(&stored, pdp.pdpHandle->base.listenerStorage, sizeof(stored));
    EXPECT_EQ(stored, 0); // the plugin's own storage is left as it was
}

// A cookie is found by the plugin together with the value, and a handle is accepted only from the
// plugin it belongs to. The steps build on each other: the handles asserted first are used for
// adding, counting and removing further down.
TEST_F(PluginManager, CookiesAreKeyedByPluginAndValue) {
    ASSERT_NE(openManager(), nullptr);
    ScriptedPlugin &a = plugins_[0], &b = plugins_[1];
    ASSERT_NE(addPdp(a), nullptr);
    ASSERT_NE(addPdp(b), nullptr);
    // The bytes after the first three are zero, so the whole value is defined when it is compared
    // as a key.
    unsigned char value[DISC_COOKIE_VALUE_SIZE] = {1, 2, 3};
    DISCCookieHandle first{}, again{}, other{};
    int reason = 0;
    ASSERT_EQ(
        DISCParticipantDiscoveryPlugin_assertCookie(a.pdpHandle, &reason, &first, value, worker_),
        1);
    ASSERT_EQ(
        DISCParticipantDiscoveryPlugin_assertCookie(a.pdpHandle, &reason, &again, value, worker_),
        1);
    ASSERT_EQ(
        DISCParticipantDiscoveryPlugin_assertCookie(b.pdpHandle, &reason, &other, value, worker_),
        1);
    // Asserting the same value again finds the existing record, while the same value from another
    // plugin gets a record of its own. Three assertions therefore leave two records.
    EXPECT_TRUE(pavo::reda::sameSlot(first.cookieWR, again.cookieWR));
    EXPECT_FALSE(pavo::reda::sameSlot(first.cookieWR, other.cookieWR));
    EXPECT_EQ(records(manager_->cookieCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES), 2);

    // The count follows what is listed under the cookie.
    putRemote(remote_, {0});
    REDAWeakReference entity{};
    {
        pavo::disc::Cursor cursor =
            pavo::disc::openCursor(manager_->participantCursor, worker_,
                                   DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS, true);
        ASSERT_TRUE(cursor.gotoKey(&remote_));
        // The weak reference names the participant record and stays usable after the cursor is
        // closed. It is the entity that the following calls list under the cookie.
        ASSERT_TRUE(cursor.weakReference(&entity));
    }
    DISCCookieAssertedEntity *nodes[3] = {};
    // The same entity is added three times and must give three nodes, so the list does not merge
    // duplicates.
    for (auto *&node : nodes) {
        ASSERT_EQ(DISCPluginManager_addToCookie(manager_, &reason, &node, nullptr,
                                                &a.pdpHandle->base, &first, 0, &entity, worker_),
                  1);
    }
    // The count is asked through the second handle although the nodes were added through the
    // first, which works because both lead to the same record.
    EXPECT_EQ(DISCPluginManager_getAssertedCookieEntityCount(manager_, &reason, &a.pdpHandle->base,
                                                             &again, worker_),
              3);
    {
        pavo::disc::Cursor cursor = pavo::disc::openCursor(
            manager_->cookieCursor, worker_, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES, false);
        ASSERT_TRUE(cursor.gotoReference(first.cookieWR));
        ASSERT_NE(cursor.modify<DISCCookieRW>(), nullptr);
        // The node is unlinked while the cursor is on its cookie with the record open for change,
        // because unlinking alters the list that the record heads.
        pavo::disc::unlinkCookieNode(manager_, nodes[1]);
    }
    // Three nodes less the one unlinked leaves two. These are still listed when the cookie is
    // removed below.
    EXPECT_EQ(DISCPluginManager_getAssertedCookieEntityCount(manager_, &reason, &a.pdpHandle->base,
                                                             &first, worker_),
              2);

    LogCapture log(DISCLog_setBitmaps);
    // The handle came from plugin a but is offered on behalf of plugin b, so the call must fail
    // before anything is listed.
    EXPECT_EQ(DISCPluginManager_addToCookie(manager_, &reason, nullptr, nullptr, &b.pdpHandle->base,
                                            &first, 0, &entity, worker_),
              0);
    EXPECT_TRUE(log.contains("bad parameter cookieHandle->_plugin"));
    // Removal checks the owner too, so one plugin cannot delete the cookie of another.
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeCookie(b.pdpHandle, &reason, &first, worker_),
              0);

    // The first removal takes the record away with two nodes still under it. The second uses the
    // other handle to the same record, finds nothing and must return 1 all the same.
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeCookie(a.pdpHandle, &reason, &first, worker_),
              1);
    EXPECT_EQ(DISCParticipantDiscoveryPlugin_removeCookie(a.pdpHandle, &reason, &again, worker_),
              1);
    EXPECT_EQ(
        DISCParticipantDiscoveryPlugin_removeCookieByValue(b.pdpHandle, &reason, value, worker_),
        1);
    // Removal by value can be repeated as well: the record is already gone and the result is still
    // 1.
    EXPECT_EQ(
        DISCParticipantDiscoveryPlugin_removeCookieByValue(b.pdpHandle, &reason, value, worker_),
        1);
    EXPECT_EQ(records(manager_->cookieCursor, DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES), 0);
}

// No manager is opened, because the function takes none. Each call gets one thing wrong, first the
// service id and then the topic name, so each check is seen to fail by itself.
TEST_F(PluginManager, TheForwarderSerializesOnlyParticipantTopics) {
    LogCapture log(DISCLog_setBitmaps);
    uint32_t length = 0;
    // The GUID and the sample are null here, so the service id has to be rejected before either of
    // them is read.
    EXPECT_EQ(DISCPluginManager_transformSampleToCdr("DISCParticipant", 2, nullptr, &length,
                                                     nullptr, nullptr, 1, nullptr),
              0);
    EXPECT_TRUE(log.contains("!unexpected service-id"));
    const MIGRtpsGuid guid{1, 2, 3, 0x1C1};
    PRESParticipantParameter parameter{};
    EXPECT_EQ(DISCPluginManager_transformSampleToCdr("DISCPublication", 1, &guid, &length, nullptr,
                                                     &parameter, 1, nullptr),
              0);
    EXPECT_TRUE(log.contains("!unexpected channel topic name"));
}

// A creation that fails at any allocation leaves neither a table in the
// database nor a block behind, and the next creation finds the names free.
TEST_F(PluginManager, ACreationFailingAtAnyAllocationLeavesNoTable) {
    // The worker keeps what the first creation gives it.
    ASSERT_NE(openManager(), nullptr);
    closeManager();
    LogCapture log(DISCLog_setBitmaps);
    int failures = 0;
    // Each pass lets a later allocation fail: the first in pass 1, the second in pass 2 and so on.
    // The bound of 400 merely stops the loop if creation never gets through.
    for (int64_t n = 1; n < 400; ++n) {
        // The block count is taken afresh in each pass, so a leak is reported for the allocation
        // that caused it.
        const int64_t before = pavo::test::liveBlocks();
        MOXOsapiHeap_setFailureCountdownI(n);
        DISCPluginManager *made = openManager();
        // A countdown at 0 means the failing allocation was reached. It has to be read before the
        // next line, which sets it to 0 in any case.
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        // The countdown is switched off before anything else runs, so that closing or cleaning up
        // cannot be hit by the planned failure.
        MOXOsapiHeap_setFailureCountdownI(0);
        // Creation may get through even though an allocation failed, and then it has to be closed
        // like any other manager before the blocks are compared.
        if (made != nullptr) {
            closeManager();
        } else {
            ++failures;
            cleanup(); // a removed table waits for the database's clean-up
            EXPECT_EQ(participantListener(), nullptr) << "allocation " << n;
            for (const char *name : {DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS,
                                     DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS,
                                     DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS,
                                     DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES}) {
                EXPECT_FALSE(hasTable(name)) << name << ", allocation " << n;
            }
        }
        EXPECT_EQ(pavo::test::liveBlocks(), before) << "allocation " << n;
        // The countdown did not run out, so creation needs fewer than n allocations and each of
        // them has had its turn. With no failure left to hit it, this creation must succeed.
        if (!reached) {
            EXPECT_NE(made, nullptr);
            break;
        }
    }
    // Guards against a loop that ends early without having tested much.
    EXPECT_GT(failures, 10);
    EXPECT_TRUE(log.contains("!create worker-specific object")) << log.all("\n");
}

} // namespace
} // namespace disctest
