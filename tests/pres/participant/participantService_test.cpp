// What the participant hands to its pub/sub service, slot by slot against a
// recording service; its entity lookups and ignore checks; the walk over the
// remote participants; its accessors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "participantEntities.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::securityWord;
using pavo::test::ServiceCall;

// Before each test, type "T" is registered on a started participant, so a test can create topics
// of that type at once. watchFailReason sees a value that is only visible while a slot runs, and
// insert puts records straight into a table, so a test can set up remote state without any remote
// traffic.
class Service : public prestest::ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        start();
        // A fatal failure here makes gtest skip the test body, so no test runs without its type.
        ASSERT_EQ(registerType("T", newPlugin(structType("S"))), 1);
    }
    // The fail reason a slot saw when it was called, through a handler that
    // answers result.
    void watchFailReason(int slot, intptr_t result, int argIndex = 0) {
        // The handler outlives this call, so it copies result and argIndex. It holds this as well
        // and must not be called after the fixture is gone.
        service_.setHandler(slot, [this, result, argIndex](const ServiceCall &call) {
            // The value has to be read during the call, since the participant may change it
            // afterwards: a successful create ends with PRES_RETURN_OK although the slot saw
            // PRES_RETURN_ERROR. A null pointer gives -1, distinct from the 0 the test resets to.
            seenFailReason_ =
                call.args[argIndex] != 0 ? *reinterpret_cast<int *>(call.args[argIndex]) : -1;
            // The handler never writes the fail reason, so whatever the caller finds there later
            // was put there by the participant.
            return result;
        });
    }
    // Inserts a record into one of the participant's tables.
    template <typename Key, typename RW>
    void insert(REDACursorPerWorker *perWorker, const Key &key, const RW &rw) {
        // The fatal assertions need a function returning void. They leave only this helper: the
        // test is marked as failed, but its caller goes on.
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
        // The table is locked before the record is asked for, and the cursor is finished only
        // after the copy, so the area is written while the cursor still holds it.
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        void *area = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, nullptr, nullptr,
                                                             &key, nullptr, recordArea_);
        ASSERT_NE(area, nullptr);
        // The whole struct is copied as bytes, zero fields included, so RW must be trivially
        // copyable. Pointers inside it are copied as pointers, so what they point to still belongs
        // to the test.
        std::memcpy(area, &rw, sizeof(rw));
        REDACursor_finish(cursor);
    }

    // Reset to 0 for each case, -1 after a null argument, otherwise the fail reason as the slot
    // found it.
    int seenFailReason_ = 0;
};

// Each case is one participant call that must reach exactly one slot. The loop at the end prepares
// the slot's answer, makes the call and compares the slot, the worker, the argument words, the
// result and the fail reason before and after.
TEST_F(Service, Forwarders) {
    PRESTopic *topic = createTopic("A", "T");
    ASSERT_NE(topic, nullptr);
    // The slots are handed this GUID by address, so the argument check compares pointers and not
    // contents.
    const MIGRtpsGuid remote{0x11, 0x22, 0x33, 0x00000102};
    // The caller never passes the plugin to the create call. The participant has to find it
    // through the topic's type, and the first case expects this same pointer among the arguments.
    const PRESTypePlugin *plugin = PRESParticipant_lookupTypePlugin(participant_, "T", worker_);
    // These variables only lend their addresses as opaque arguments. Being separate variables,
    // they have different addresses, so two swapped arguments would show.
    int autoEnable = 0;
    int property = 0;
    int listener = 0;
    int endpointData = 0;
    int32_t count = 0;
    void *sample = &property;
    const PRESSequenceOctet topicData{};
    const REDAWeakReference filter{nullptr, 7, 9};
    int failReason = 0;
    const struct Case {
        const char *what;
        int slot;
        intptr_t answer;
        int failReasonArg; // index of the fail reason among the arguments, -1: none
        // The lambdas capture by reference and run later in the loop, so they work on the
        // failReason and count of that moment, and the locals above must outlive the table.
        std::function<intptr_t()> call;
        intptr_t result;
        // A negative value makes the loop skip the comparison.
        int failReasonAfter; // -1: what the service left
        // The words in the order the slot receives them. An empty list skips the comparison; it
        // does not mean a call without arguments.
        std::vector<uintptr_t> args;
    } cases[] = {
        {"create local endpoint",
         PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT,
         reinterpret_cast<intptr_t>(service_.endpoint()),
         0,
         [&] {
             // The topic goes in as a pointer and reaches the slot as its weak reference followed
             // by the type plugin. A non-null endpoint from the slot turns the preset error into
             // PRES_RETURN_OK.
             return reinterpret_cast<intptr_t>(PRESParticipant_createLocalEndpoint(
                 participant_, &failReason, &autoEnable, service_.group(), topic, 0x102, &property,
                 &listener, 5, 6, worker_));
         },
         reinterpret_cast<intptr_t>(service_.endpoint()),
         PRES_RETURN_OK,
         {securityWord(&failReason), securityWord(&autoEnable), securityWord(service_.group()),
          securityWord(&topic->selfWR), securityWord(plugin), 0x102, securityWord(&property),
          securityWord(&listener), 5, 6}},
        {"create local endpoint refused",
         PRES_SERVICE_SLOT_CREATE_LOCAL_ENDPOINT,
         0,
         0,
         [&] {
             // With a null endpoint from the slot the preset error stays, so a refusal is reported
             // even when the service gives no reason.
             return reinterpret_cast<intptr_t>(PRESParticipant_createLocalEndpoint(
                 participant_, &failReason, nullptr, service_.group(), topic, 0x102, nullptr,
                 nullptr, 0, 0, worker_));
         },
         0,
         PRES_RETURN_ERROR,
         {}},
        {"destroy local endpoint",
         PRES_SERVICE_SLOT_DESTROY_LOCAL_ENDPOINT,
         1,
         0,
         [&] {
             // Like the create call, a successful destroy sets PRES_RETURN_OK itself, since the
             // handler leaves the preset error in place.
             return PRESParticipant_destroyLocalEndpoint(
                 participant_, &failReason, service_.group(), service_.endpoint(), worker_);
         },
         1,
         PRES_RETURN_OK,
         {securityWord(&failReason), securityWord(service_.group()),
          securityWord(service_.endpoint())}},
        {"assert remote endpoint",
         PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT,
         7,
         0,
         [&] {
             // The answer 7 shows that the service's value comes back as it is and is not reduced
             // to 1. Despite the nonzero result the fail reason stays at the preset error: for
             // this call it is the service that has to set it.
             return PRESParticipant_assertRemoteEndpoint(participant_, &failReason, &remote,
                                                         &endpointData, worker_);
         },
         7,
         PRES_RETURN_ERROR,
         {securityWord(&failReason), securityWord(&remote), securityWord(&endpointData)}},
        {"is remote endpoint matched",
         PRES_SERVICE_SLOT_IS_REMOTE_ENDPOINT_MATCHED,
         1,
         -1,
         [&] {
             return PRESParticipant_isRemoteEndpointMatched(participant_, 0x103, &remote, 1,
                                                            worker_);
         },
         1,
         -1,
         {0x103, securityWord(&remote), 1}},
        {"remove remote endpoint",
         PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT,
         0,
         0,
         [&] {
             return PRESParticipant_removeRemoteEndpoint(participant_, &failReason, &remote,
                                                         worker_);
         },
         0,
         PRES_RETURN_ERROR,
         {securityWord(&failReason), securityWord(&remote)}},
        {"unregister remote endpoint",
         PRES_SERVICE_SLOT_UNREGISTER_REMOTE_ENDPOINT,
         1,
         0,
         [&] {
             // The result is 1 and the fail reason still an error, so a caller may read the fail
             // reason only as far as the service has filled it in.
             return PRESParticipant_unregisterRemoteEndpoint(participant_, &failReason, &remote,
                                                             worker_);
         },
         1,
         PRES_RETURN_ERROR,
         {securityWord(&failReason), securityWord(&remote)}},
        {"remove by topic",
         PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC,
         1,
         0,
         [&] {
             // What ends up in count is checked in RemoveByTopicCount, not here.
             count = 99;
             return PRESParticipant_removeRemoteEndpointsByTopic(participant_, &failReason, &count,
                                                                 &topic->selfWR, worker_);
         },
         1,
         PRES_RETURN_ERROR,
         {}},
        {"notify topic data",
         PRES_SERVICE_SLOT_NOTIFY_OF_TOPIC_DATA_CHANGE,
         1,
         -1,
         [&] { return PRESTopic_notifyServiceOfTopicDataChange(topic, &topicData, worker_); },
         1,
         -1,
         {securityWord(&topic->selfWR), securityWord(&topicData)}},
        {"lookup entity",
         PRES_SERVICE_SLOT_LOOKUP_ENTITY,
         0x1234,
         0,
         [&] {
             // The object id 0x102 is not that of a topic, so the lookup goes on to the service.
             // 0x1234 is merely a recognisable word, and the test only compares it.
             return reinterpret_cast<intptr_t>(
                 PRESParticipant_lookupEntity(participant_, &failReason, &remote, worker_));
         },
         0x1234,
         PRES_RETURN_ERROR,
         {securityWord(&failReason), securityWord(&remote)}},
        {"dispatch",
         PRES_SERVICE_SLOT_DISPATCH_BUILTIN_CHANNEL_SAMPLE,
         1,
         0,
         [&] {
             // Only the slot, the worker, the result and the preset are compared here. Accessors
             // checks that the call is made inside the participant's exclusive area.
             return PRESParticipant_dispatchBuiltinChannelSample(
                 participant_, &failReason, "DCPSParticipant", 3, nullptr, sample, &count, worker_);
         },
         1,
         PRES_RETURN_ERROR,
         {}},
        {"finalize filtered remote reader",
         PRES_SERVICE_SLOT_FINALIZE_FILTERED_REMOTE_READER,
         1,
         -1,
         [&] {
             return PRESParticipant_finalizeFilteredRemoteReader(participant_, &filter, worker_);
         },
         1,
         -1,
         {securityWord(&filter)}},
        {"finalize filtered type writer",
         PRES_SERVICE_SLOT_FINALIZE_FILTERED_TYPE_WRITER,
         1,
         -1,
         [&] { return PRESParticipant_finalizeFilteredTypeWriter(participant_, &filter, worker_); },
         1,
         -1,
         {securityWord(&filter)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Calls recorded by the setup or by the previous case would break the check for exactly
        // one slot.
        service_.clearCalls();
        seenFailReason_ = 0;
        // No case expects 12345, so a fail reason that was never preset cannot pass unnoticed.
        failReason = 12345;
        if (c.failReasonArg >= 0) {
            watchFailReason(c.slot, c.answer, c.failReasonArg);
        } else {
            // Without a fail reason to watch, the slot answers with a plain result, and no handler
            // may be left to answer in its place.
            service_.setHandler(c.slot, nullptr);
            service_.setResult(c.slot, c.answer);
        }
        EXPECT_EQ(c.call(), c.result);
        // This has to be fatal, because the next statement takes the first recorded call and needs
        // one to exist.
        ASSERT_EQ(service_.slots(), std::vector<int>{c.slot});
        const ServiceCall call = service_.calls()[0];
        EXPECT_EQ(call.worker, worker_);
        if (!c.args.empty()) {
            EXPECT_EQ(call.args, c.args);
        }
        if (c.failReasonArg >= 0) {
            // The preset is checked even for calls that succeed, because a service that fails
            // without giving a reason relies on it.
            EXPECT_EQ(seenFailReason_, PRES_RETURN_ERROR) << "preset before the call";
        }
        if (c.failReasonAfter >= 0) {
            EXPECT_EQ(failReason, c.failReasonAfter);
        }
        // Slots are shared between cases, such as the two creates, so a handler must not stay
        // behind with an old answer.
        service_.setHandler(c.slot, nullptr);
    }
}

TEST_F(Service, RemoveByTopicCount) {
    // The reference names no record. The call passes it on and still returns the service's answer.
    const REDAWeakReference topicType{nullptr, 1, 1};
    for (const int result : {1, 0}) {
        SCOPED_TRACE(result);
        service_.setHandler(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINTS_BY_TOPIC,
                            [result](const ServiceCall &call) -> intptr_t {
                                // The handler reports 5 removed endpoints in both rounds, the
                                // failing one included, so the rounds differ only in the slot's
                                // result.
                                auto *count = reinterpret_cast<int32_t *>(call.args[1]);
                                EXPECT_NE(count, nullptr);
                                *count = 5;
                                return result;
                            });
        // With result 1 the count goes from 99 to 5, and with result 0 from 99 to 0. A leftover 99
        // would mean that the caller's variable was never reset.
        int32_t count = 99;
        EXPECT_EQ(PRESParticipant_removeRemoteEndpointsByTopic(participant_, nullptr, &count,
                                                               &topicType, worker_),
                  result);
        EXPECT_EQ(count, result ? 5 : 0) << "set to 0 first, added to only on success";
    }
}

TEST_F(Service, RemovalByPattern) {
    // The object id 0x1C1 must not matter: the message below prints the same prefix with object id
    // 0, so only the first three words select the participant.
    const MIGRtpsGuid prefix{0x11, 0x22, 0x33, 0x1C1};
    LogCapture log(PRESLog_setBitmaps);
    // A pattern by object id leaves the three prefix words at 0, as the logged GUID shows, and so
    // stands for every remote participant.
    EXPECT_EQ(PRESParticipant_removeRemoteEndpointsWithOid(participant_, 0x00000107, worker_), 1);
    EXPECT_EQ(log.count("All matching remote endpoints (guid: 0x00000000,0x00000000,0x00000000:"
                        "0x00000107) from service."),
              1)
        << log.all();
    // From here on the slot refuses, so the next three calls must return 0 and each log its own
    // message.
    service_.setResult(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS, 0);
    EXPECT_EQ(PRESParticipant_removeRemoteEndpointsWithOid(participant_, 0x00000107, worker_), 0);
    // In RTPS the entity kind 0x07 is a reader and 0xC2 a built-in writer, and the failure message
    // differs accordingly: "Remote DR" for the first, "Remote DW" for the second.
    EXPECT_EQ(PRESParticipant_removeRemoteEndpointsWithOid(participant_, 0x000000C2, worker_), 0);
    EXPECT_EQ(
        PRESParticipant_removeRemoteEndpointsOfRemoteParticipant(participant_, &prefix, 9, worker_),
        0);
    EXPECT_EQ(log.count("Remote DR (guid: 0x00000000,0x00000000,0x00000000:0x00000107)"), 1)
        << log.all();
    EXPECT_EQ(log.count("Remote DW (guid:"), 1) << log.all();
    EXPECT_EQ(log.count("Remote DP (guid: 0x00000011,0x00000022,0x00000033:0x00000000)"), 1)
        << log.all();
    const auto calls = service_.calls();
    // One accepted and three refused removals make four calls, so a refusal is not tried again.
    // The indexing below needs this count.
    ASSERT_EQ(calls.size(), 4u);
    for (const ServiceCall &call : calls) {
        EXPECT_EQ(call.slot, PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS);
        EXPECT_EQ(call.args[1], 1u);
    }
    // The removals by object id pass 0 in this place, while the removal by participant passes on
    // the 9 its caller gave.
    EXPECT_EQ(calls[0].args[2], 0u);
    EXPECT_EQ(calls[3].args[2], 9u);

    EXPECT_EQ(PRESParticipant_unregisterRemoteEndpointsOfRemoteParticipant(participant_, &prefix,
                                                                           worker_),
              1);
    // Unregistering uses a slot of its own, so the refusal set for the removals does not affect it
    // and the call returns 1.
    const ServiceCall unregister = service_.calls().back();
    EXPECT_EQ(unregister.slot, PRES_SERVICE_SLOT_UNREGISTER_MATCHING_REMOTE_ENDPOINTS);
}

TEST_F(Service, LookupsAndIgnoreChecks) {
    PRESTopic *topic = createTopic("A", "T", 0x3F);
    ASSERT_NE(topic, nullptr);
    int failReason = 0;
    // The result is the topic object itself, so the caller gets the very pointer that createTopic
    // returned.
    EXPECT_EQ(PRESParticipant_lookupEntity(participant_, &failReason, &topic->guid, worker_),
              topic);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_LOOKUP_ENTITY), 0) << "topics are found here";
    MIGRtpsGuid other = topic->guid;
    other.objectId &= ~0xFFu; // kind 0: the service's
    // Clearing the low byte changes only the kind, and that is enough to send the lookup to the
    // service, whose answer here is null.
    EXPECT_EQ(PRESParticipant_lookupEntity(participant_, &failReason, &other, worker_), nullptr);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_LOOKUP_ENTITY), 1);
    // Going through the topic and looking up the type by name must give the same plugin pointer.
    EXPECT_EQ(PRESParticipant_getTypePluginFromTopic(participant_, topic, worker_),
              PRESParticipant_lookupTypePlugin(participant_, "T", worker_));
    REDAWeakReference local{};
    EXPECT_EQ(PRESParticipant_lookupTopicOrLocalTopicWR(participant_, &local, "A", worker_), topic);
    EXPECT_EQ(local.index, topic->selfWR.index);
    // A sequence that brings no buffer must not make the copy fail.
    PRESSequenceOctet noBuffer{};
    EXPECT_EQ(PRESParticipant_copyTopicDataFromLocalTopic(participant_, &noBuffer, &local, worker_),
              1);
    EXPECT_EQ(PRESParticipant_hasTopic(participant_, worker_), 1);

    // Only the remote participant is ignored: its endpoints are too.
    const MIGRtpsGuid endpoint{0x11, 0x22, 0x33, 0x00000107};
    // The same question is asked before and after the insert, so the change in the answer can only
    // come from the new record.
    EXPECT_EQ(PRESParticipant_isEndpointIgnored(participant_, &endpoint, worker_), 0);
    // The record carries the participant's object id and not the endpoint's. The check can
    // therefore find it only by also looking up the GUID made of the endpoint's prefix and that
    // id.
    insert(participant_->cursors.ignoredEntity,
           PRESIgnoredEntityKey{0, {0x11, 0x22, 0x33, MIG_RTPS_OBJECT_ID_PARTICIPANT}},
           PRESIgnoredEntityRW{});
    EXPECT_EQ(PRESParticipant_isEndpointIgnored(participant_, &endpoint, worker_), 1);
    // Only the third word differs, 0x34 against 0x33, so the whole prefix has to be compared.
    const MIGRtpsGuid elsewhere{0x11, 0x22, 0x34, 0x00000107};
    EXPECT_EQ(PRESParticipant_isEndpointIgnored(participant_, &elsewhere, worker_), 0);
}

TEST_F(Service, RemoteParticipantWalk) {
    REDACursor *iterator = nullptr;
    int count = -1;
    // The count starts at -1 so that the 0 of an empty table is seen to be written.
    ASSERT_TRUE(
        PRESParticipant_beginGetRemoteParticipants(participant_, &iterator, &count, worker_));
    EXPECT_EQ(count, 0);
    MIGRtpsGuid prefix{};
    void *handle = &count;
    int failReason = 0;
    int32_t enabled = 9;
    // At the end of the walk the call returns 0 with PRES_RETURN_OK, which tells the end from an
    // error, and it clears enabled from 9 to 0.
    EXPECT_EQ(PRESParticipant_getNextRemoteParticipant(participant_, &prefix, &handle, &failReason,
                                                       &enabled, iterator, worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_EQ(enabled, 0);
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(participant_, iterator, worker_));

    char name[PRES_ENTITY_NAME_BUFFER_SIZE] = "peer";
    PRESRemoteParticipantRW complete{};
    // The received configuration and the name are what set this record apart from the pending one,
    // which is all zeros.
    complete.configReceived = 1;
    complete.participantName.name = name;
    PRESRemoteParticipantRW pending{};
    insert(participant_->cursors.remoteParticipant[0], PRESRemoteParticipantKey{1, 2, 3}, complete);
    insert(participant_->cursors.remoteParticipant[0], PRESRemoteParticipantKey{1, 2, 4}, pending);
    ASSERT_TRUE(
        PRESParticipant_beginGetRemoteParticipants(participant_, &iterator, &count, worker_));
    // The count takes in both records, although only one of them is output, so it is an upper
    // bound for the outputs.
    EXPECT_EQ(count, 2);
    int outputs = 0;
    // A null pointer for the enabled flag is accepted, as is one for the handle in the second
    // loop.
    while (PRESParticipant_getNextRemoteParticipant(participant_, &prefix, &handle, &failReason,
                                                    nullptr, iterator, worker_)) {
        if (handle != nullptr) {
            EXPECT_EQ(prefix.instanceId, 3u) << "only the complete record is output";
            EXPECT_EQ(handle, name);
            // Cleared after use, so that a handle left over from this turn is not counted again on
            // the next one.
            handle = nullptr;
            ++outputs;
        }
    }
    EXPECT_EQ(outputs, 1);
    int flags = 0;
    // The same iterator is used without a new begin. The first loop ran to the end, and the walk
    // then starts over, or flags would stay 0.
    while (PRESParticipant_getNextRemoteParticipant(participant_, &prefix, nullptr, &failReason,
                                                    &enabled, iterator, worker_)) {
        // The complete record adds 1 and the pending one nothing.
        flags += enabled;
    }
    EXPECT_EQ(flags, 1);
    ASSERT_TRUE(PRESParticipant_endGetRemoteParticipants(participant_, iterator, worker_));
}

TEST_F(Service, Accessors) {
    EXPECT_EQ(PRESParticipant_getService(participant_), service_.record());
    EXPECT_EQ(PRESParticipant_getFacade(participant_), participant_->facade);
    EXPECT_EQ(PRESParticipant_getUserObject(participant_), participant_->userObject);
    EXPECT_EQ(PRESEntity_getUserObject(participant_), participant_->userObject);
    EXPECT_EQ(PRESParticipant_isEnabled(participant_), 0);
    EXPECT_EQ(PRESParticipant_getStatusChanges(participant_), 0u);
    PRESInstanceHandle handle{};
    PRESParticipant_getInstanceHandle(participant_, &handle);
    // The handle holds the GUID's four words with the high byte first. Byte 3 is thus the low byte
    // of the first word, and byte 15 the low byte of the object id, 0xC1 for a participant in
    // RTPS.
    EXPECT_EQ(handle.keyHash[3], 0x04);
    EXPECT_EQ(handle.keyHash[15], 0xC1);
    EXPECT_EQ(handle.length, 16);
    EXPECT_EQ(handle.kind, 1);
    // The participant does not count as an entity of its own. The same prefix with object id 0x102
    // does, and one flipped bit in the host id makes it foreign again.
    EXPECT_EQ(PRESParticipant_containsEntity(participant_, &participant_->guid), 0);
    MIGRtpsGuid entity = participant_->guid;
    entity.objectId = 0x102;
    EXPECT_EQ(PRESParticipant_containsEntity(participant_, &entity), 1);
    entity.hostId ^= 1;
    EXPECT_EQ(PRESParticipant_containsEntity(participant_, &entity), 0);
    EXPECT_EQ(PRESParticipant_hasTopic(participant_, worker_), 0);
    // Only the address matters: the setters store the pointer, and the checks below compare it
    // field by field.
    int channel = 0;
    EXPECT_EQ(PRESParticipant_setInterParticipantChannel(participant_, &channel), 1);
    EXPECT_EQ(PRESParticipant_setLocatorPingChannel(participant_, &channel), 1);
    EXPECT_EQ(PRESParticipant_setSecurityChannel(participant_, &channel), 1);
    EXPECT_EQ(PRESParticipant_setParticipantBuiltinChannelDiscoveryForwarder(participant_, &channel,
                                                                             worker_),
              1);
    EXPECT_EQ(participant_->livelinessChannel, &channel);
    EXPECT_EQ(participant_->locatorPingChannel, &channel);
    EXPECT_EQ(participant_->securityChannel, &channel);
    EXPECT_EQ(participant_->participantBuiltinChannelDiscoveryForwarder, &channel);
    // The built-in channel samples are dispatched inside the participant's area.
    bool inside = false;
    service_.setHandler(PRES_SERVICE_SLOT_DISPATCH_BUILTIN_CHANNEL_SAMPLE,
                        [&inside](const ServiceCall &call) -> intptr_t {
                            // This can only be asked during the call, because the area is left
                            // again before the dispatch returns, as the check after the block
                            // shows.
                            inside = REDAWorker_isInExclusiveArea(call.worker, "participant") != 0;
                            return 0;
                        });
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESParticipant_dispatchBuiltinChannelSample(participant_, nullptr, "topic", 0,
                                                               nullptr, nullptr, nullptr, worker_),
                  0);
        // The handler's 0 counts as a failed dispatch, which is logged once even though the caller
        // passed no fail reason.
        EXPECT_EQ(log.count("!dispatch"), 1) << log.all();
    }
    EXPECT_TRUE(inside);
    EXPECT_EQ(REDAWorker_isInExclusiveArea(worker_, "participant"), 0);
    // The fields point at a local variable that ends with this test, while the participant lives
    // on into the fixture's teardown, so they are cleared here.
    participant_->livelinessChannel = participant_->locatorPingChannel = nullptr;
    participant_->securityChannel = participant_->participantBuiltinChannelDiscoveryForwarder =
        nullptr;
}

} // namespace
