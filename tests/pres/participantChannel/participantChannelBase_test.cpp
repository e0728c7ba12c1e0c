// The participant channel base over a real participant and pub/sub
// service: which entities each property makes, enable and the instance
// registration, write and dispose on both writers, the remote endpoint
// removals, reader listeners, and creation failures at every step leaving
// the participant and the heap as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "cdr/typeCodeCorpus.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_topic.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_cursor.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"
#include "support/typePluginDoubles.h"

namespace {

using pavo::test::LogCapture;

// The property and the initializers use the same ids. They have to agree: the channel finds a
// reader by the id in its property, while the endpoint itself is created with the id the
// initializer passes.
constexpr uint32_t kWriterId = 0x000100C2u;
constexpr uint32_t kReaderId = 0x000100C7u;
constexpr uint32_t kBaseSecureWriterId = 0xFF0101C2u;
constexpr uint32_t kSecureReaderId = 0xFF0101C7u;

// A derived channel: the head first, its property, and what its
// initializers were told to refuse.
struct TestChannel {
    PRESParticipantChannel head;
    PRESParticipantChannelProperty property;
    // 0 none; 1 non-secure reader, 2 non-secure writer, 3 secure reader, 4
    // secure writer.
    int refuse;
    // Counts the initializers entered, including the one that refuses, so it tells how far a
    // creation got.
    int initialized;
};

// Makes a real local endpoint for the initializers below. The secure ids have their top bit set
// and turn negative in the signed parameter, but the bits stay the same. The failure reason is
// dropped, since callers look at the returned pointer alone.
void *createEndpoint(PRESParticipantChannel *channel, void *group, PRESTopic *topic,
                     uint32_t objectId, const void *listener, REDAWorker *worker) {
    int reason = 0;
    return PRESParticipant_createLocalEndpoint(channel->participant, &reason, nullptr, group, topic,
                                               static_cast<int32_t>(objectId), nullptr, listener, 0,
                                               0, worker);
}
// Which is the initializer's place in the creation order, and refuse is compared with it; Secure
// picks the topic and the id. Template arguments make these separate plain functions, as the
// callbacks in the property require.
template <int Which, bool Secure>
int initReader(PRESParticipantChannelReader *reader, void *derived, PRESParticipantChannel *channel,
               const PRESParticipantChannelReaderListener *, REDAWorker *worker) {
    // This is the pointer handed to initialize next to the listener, here the whole test channel,
    // which gives the callback its counter and its refuse setting.
    auto *me = static_cast<TestChannel *>(derived);
    ++me->initialized;
    // Refuses after counting but before an endpoint exists, so the channel has to undo just what
    // earlier steps made.
    if (me->refuse == Which) {
        return 0;
    }
    // The endpoint is given the address of the reader's own listener and the listener argument is
    // ignored. Changing the listener in place therefore reaches the service too, which the
    // listener test checks.
    reader->endpoint = createEndpoint(
        channel, channel->readerGroup, Secure ? channel->secureTopic : channel->topic,
        Secure ? kSecureReaderId : kReaderId, &reader->listener, worker);
    return reader->endpoint != nullptr;
}
template <int Which, bool Secure>
int initWriter(PRESParticipantChannelWriter *writer, void *derived, PRESParticipantChannel *channel,
               REDAWorker *worker) {
    // Works as the reader's initializer does, but on the writer group and with no listener.
    auto *me = static_cast<TestChannel *>(derived);
    ++me->initialized;
    if (me->refuse == Which) {
        return 0;
    }
    writer->endpoint = createEndpoint(channel, channel->writerGroup,
                                      Secure ? channel->secureTopic : channel->topic,
                                      Secure ? kBaseSecureWriterId : kWriterId, nullptr, worker);
    return writer->endpoint != nullptr;
}

// One call of the writer hooks.
struct WriterCall {
    // True for dispose, the one hook that adds entries here; sample is null in those entries.
    bool dispose;
    void *writer;
    void *sample;
    const PRESInstanceHandle *handle;
};

// The hooks and the state they use are static because the service calls plain function pointers.
// SetUp resets that state, so nothing carries over from an earlier test. The real service is kept,
// with dispose and instance registration replaced.
class ParticipantChannelBase : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // The hooks are shared by the whole process. The old set is saved before the change and
        // put back in TearDown, so other tests see what was there before.
        savedHooks_ = pavo::pres::psServiceStandInHooks();
        pavo::pres::psServiceStandInHooks().disposeInternal = &dispose;
        calls().clear();
        // Null matches no created endpoint, so each dispose succeeds until a test names a writer.
        refusedWriter() = nullptr;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        // Enabled readers get their records in the communication services.
        int enableReason = 0;
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &enableReason, worker_),
                  1);
        type_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, "T", {corpus_.member("a", &MOXCdr_g_tc_long)}));
        // Enabled readers are sized by their type.
        type_->plugin.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) {
            return uint32_t{64};
        };
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin, "T",
                                               type_->registrationData(), worker_),
                  1);
        // Registration answers a handle of the key it was given.
        service_->parent.operations[PRES_SERVICE_SLOT_REGISTER_INSTANCE] =
            reinterpret_cast<PRESServiceOperation>(&registerInstance);
        nilHandle() = false;
        // Both pairs are on by default. A test switches one off, or sets refuse, before it calls
        // initialize.
        channel_.property.createNonSecureEndpoints = 1;
        channel_.property.createSecureEndpoints = 1;
        channel_.property.initializeNonSecureReader = &initReader<1, false>;
        channel_.property.initializeNonSecureWriter = &initWriter<2, false>;
        channel_.property.initializeSecureReader = &initReader<3, true>;
        channel_.property.initializeSecureWriter = &initWriter<4, true>;
        channel_.property.nonSecureWriterObjectId = kWriterId;
        channel_.property.nonSecureReaderObjectId = kReaderId;
        channel_.property.secureWriterObjectId = kBaseSecureWriterId;
        channel_.property.secureReaderObjectId = kSecureReaderId;
    }
    void TearDown() override {
        // Tests that finalize the channel themselves clear the flag, which prevents a second
        // finalize here. The saved hooks return after the channel is gone and before the service
        // is taken down.
        if (initialized_) {
            EXPECT_EQ(PRESParticipantChannel_finalize(&channel_.head, worker_), 1);
        }
        pavo::pres::psServiceStandInHooks() = savedHooks_;
        pstest::PsServiceFixture::TearDown();
    }
    int initialize() {
        // The listener points to itself as a recognisable mark, so a test can see that the reader
        // holds a copy of exactly this one.
        listener_.words[0] = &listener_;
        const int done = PRESParticipantChannel_initialize(
            &channel_.head, participant_, readerArea_, writerArea_, &channel_.property, nullptr,
            "Plain", "PlainSecure", "T", &listener_, &channel_, worker_);
        // Set on success alone: a failed initialize has to clean up by itself, and TearDown must
        // not finalize what it left.
        initialized_ = done == 1;
        return done;
    }
    // Counts the records in the participant's table of local topics, so a topic left behind shows
    // as a difference. A cursor that cannot start gives -1.
    int topicCount() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.localTopic[0],
                                                         &cursor, nullptr, worker_)) {
            return -1;
        }
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }
    // Reader and writer endpoints both begin with this head, so one cast serves for either.
    static int32_t stateOf(void *endpoint) {
        return static_cast<PRESLocalEndpointHead *>(endpoint)->entity.state;
    }

    static std::vector<WriterCall> &calls() {
        static std::vector<WriterCall> c;
        return c;
    }
    // Returns a reference to the pointer, which lets a test choose the refused writer by plain
    // assignment.
    static void *&refusedWriter() {
        static void *w = nullptr;
        return w;
    }
    // When set, registration still reports success but hands back a nil handle, so any refusal has
    // to come from the channel's own check of the handle.
    static bool &nilHandle() {
        static bool nil = false;
        return nil;
    }
    static int dispose(PRESLocalEndpoint *writer, int *, const MIGRtpsGuid *, const void *,
                       PRESWriteParams *params, REDAWorker *) {
        // Noted before the answer is worked out, so a refused dispose is counted as well. The
        // handle is kept as an address, which lets a test tell whose handle was passed.
        calls().push_back({true, writer, nullptr, params->handle});
        return writer != refusedWriter();
    }
    static int registerInstance(PRESService *, void *, PRESInstanceHandle *handle, const void *key,
                                const MOXNtpTime *, REDAWorker *) {
        *handle = PRES_INSTANCE_HANDLE_NIL;
        if (!nilHandle()) {
            // Copying the 16 key bytes into the handle makes the key visible afterwards: whatever
            // the channel registered can be read from the writer's handle.
            std::memcpy(handle->keyHash, key, 16);
            handle->kind = 1;
        }
        return 1;
    }

    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> type_;
    // The channel's endpoints are only marked enabled.
    const pstest::RecordLevelEnable recordLevel_;
    REDAExclusiveArea *readerArea_ = env_.area(23, "reader group");
    REDAExclusiveArea *writerArea_ = env_.area(24, "writer group");
    TestChannel channel_{};
    PRESParticipantChannelReaderListener listener_{};
    bool initialized_ = false;
    pavo::pres::PsServiceStandInHooks savedHooks_{};
};

// A secure-only property makes the secure topic, both groups and the secure
// pair, and no plain topic; the head carries the participant's GUID.
TEST_F(ParticipantChannelBase, OnlySecureEndpointsMakeOnlyTheSecureHalf) {
    channel_.property.createNonSecureEndpoints = 0;
    // Compared as a difference, so topics the participant already has do not matter.
    const int topicsBefore = topicCount();
    ASSERT_EQ(initialize(), 1);
    PRESParticipantChannel &c = channel_.head;
    EXPECT_EQ(c.topic, nullptr);
    ASSERT_NE(c.secureTopic, nullptr);
    EXPECT_EQ(topicCount(), topicsBefore + 1);
    EXPECT_EQ(groupCount(true), 1);
    EXPECT_EQ(groupCount(false), 1);
    EXPECT_EQ(c.nonSecureReader, nullptr);
    EXPECT_EQ(c.nonSecureWriter, nullptr);
    ASSERT_NE(c.secureReader, nullptr);
    ASSERT_NE(c.secureWriter, nullptr);
    EXPECT_NE(c.secureReader->endpoint, nullptr);
    EXPECT_NE(c.secureWriter->endpoint, nullptr);
    EXPECT_EQ(c.secureWriter->channel, &c);
    EXPECT_EQ(c.guid.hostId, participant_->guid.hostId);
    // This is the RTPS entity id of a participant, so the head's GUID names the participant itself
    // and not one of the endpoints.
    EXPECT_EQ(c.guid.objectId, 0x000001C1u);
    // The secure reader and the secure writer; the initializers of the plain pair must not be
    // called at all.
    EXPECT_EQ(channel_.initialized, 2);
    // The reader starts with the listener it was given.
    EXPECT_EQ(c.secureReader->listener.words[0], &listener_);
    EXPECT_EQ(PRESParticipantChannel_getNonsecureReader(&c), nullptr);
    // The second argument picks the secure reader when it is 1 and the plain one when it is 0. A
    // reader that was not made gives null.
    EXPECT_EQ(PRESParticipantChannel_getListener(&c, 1), &c.secureReader->listener);
    EXPECT_EQ(PRESParticipantChannel_getListener(&c, 0), nullptr);
    // Finalized here rather than in TearDown so that the counts can be read afterwards; clearing
    // the flag keeps TearDown from doing it again.
    EXPECT_EQ(PRESParticipantChannel_finalize(&c, worker_), 1);
    initialized_ = false;
    EXPECT_EQ(topicCount(), topicsBefore);
    EXPECT_EQ(groupCount(true), 0);
    EXPECT_EQ(groupCount(false), 0);
}

// Enable enables every entity once, registers each writer's instance with
// the head's GUID as key, and refuses a nil handle.
TEST_F(ParticipantChannelBase, EnableRegistersTheParticipantsInstance) {
    ASSERT_EQ(initialize(), 1);
    PRESParticipantChannel &c = channel_.head;
    ASSERT_EQ(PRESParticipantChannel_enable(&c, worker_), 1);
    EXPECT_EQ(c.enabled, 1);
    EXPECT_TRUE(PRESTopic_isEnabled(c.topic));
    EXPECT_TRUE(PRESTopic_isEnabled(c.secureTopic));
    for (void *endpoint : {c.nonSecureWriter->endpoint, c.secureWriter->endpoint,
                           c.nonSecureReader->endpoint, c.secureReader->endpoint}) {
        EXPECT_EQ(stateOf(endpoint), 1);
    }
    // The replaced registration copies its key into the handle, so equality with the head's GUID
    // shows which key the channel passed.
    EXPECT_EQ(std::memcmp(c.nonSecureWriter->instanceHandle.keyHash, &c.guid, 16), 0);
    EXPECT_EQ(c.secureWriter->instanceHandle.kind, 1);
    EXPECT_EQ(PRESParticipantChannel_enable(&c, worker_), 1) << "idempotent";
    const REDAWeakReference wr = PRESParticipantChannel_getNonSecureWriterWR(&c);
    EXPECT_EQ(
        wr.manager,
        static_cast<PRESLocalEndpointHead *>(c.nonSecureWriter->endpoint)->selfReference.manager);

    // Goes to one writer directly, because the channel is already enabled and a further enable of
    // it simply succeeds.
    nilHandle() = true;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipantChannelWriter_enable(c.secureWriter, worker_), 0);
    EXPECT_EQ(log.count("Received invalid instance handle when registering participant config "
                        "writer."),
              1)
        << log.all("\n");
}

// A write goes through the writers' write path: a writer that cannot write
// (here: one not enabled) fails it, and a failing non-secure write is the end
// of it.
TEST_F(ParticipantChannelBase, AFailingWriteStopsAtTheFirstWriter) {
    // The channel is left without enable on purpose: its endpoints exist but cannot write, so the
    // real write path fails with no replaced operation.
    ASSERT_EQ(initialize(), 1);
    PRESParticipantChannel &c = channel_.head;
    int sample = 0;
    LogCapture log(PRESLog_setBitmaps);
    // The first of the two flags asks for the secure writer and the second for the plain one. With
    // both set the plain writer goes first, and its failure keeps the secure one from being tried.
    EXPECT_EQ(PRESParticipantChannel_write(&c, nullptr, 1, 1, &sample, worker_), 0);
    EXPECT_EQ(log.count("FAILED TO SEND | participant sample"), 1) << log.all("\n");
    EXPECT_EQ(log.count("FAILED TO SEND | secure participant sample"), 0) << log.all("\n");
    // Emptied so that the next count covers the secure-only write and nothing before it.
    log.clear();
    // With the plain flag at 0 the secure writer is reached, and its failure is reported under its
    // own name.
    EXPECT_EQ(PRESParticipantChannel_write(&c, nullptr, 1, 0, &sample, worker_), 0);
    EXPECT_EQ(log.count("FAILED TO SEND | secure participant sample"), 1) << log.all("\n");
    EXPECT_EQ(PRESParticipantChannel_write(&c, nullptr, 0, 0, &sample, worker_), 1)
        << "nothing asked, nothing failed";
}

// Dispose before enable does nothing; after it, both enabled writers
// dispose, a failing one makes the result 0 without stopping the other.
TEST_F(ParticipantChannelBase, DisposeOnlyOnceEnabled) {
    ASSERT_EQ(initialize(), 1);
    PRESParticipantChannel &c = channel_.head;
    EXPECT_EQ(PRESParticipantChannel_dispose(&c, worker_), 1);
    // Success alone would not show that nothing was done; the empty list does.
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(PRESParticipantChannel_enable(&c, worker_), 1);
    EXPECT_EQ(PRESParticipantChannel_dispose(&c, worker_), 1);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_TRUE(calls()[0].dispose && calls()[1].dispose);
    // The second entry carries the secure writer's handle, so the plain writer is disposed first.
    // The test compares addresses, so the handle must be the one stored in the writer.
    EXPECT_EQ(calls()[1].handle, &c.secureWriter->instanceHandle);
    calls().clear();
    // Refusing the writer that goes first is what makes the two calls below meaningful: the second
    // happens in spite of the failure.
    refusedWriter() = c.nonSecureWriter->endpoint;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipantChannel_dispose(&c, worker_), 0);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(log.count("nonsecure participant dispose"), 1) << log.all("\n");
}

// Remote endpoints that are not there are removed without complaint; any
// other refusal is a failure.
TEST_F(ParticipantChannelBase, RemovingUnknownRemoteEndpointsSucceeds) {
    ASSERT_EQ(initialize(), 1);
    PRESParticipantChannel &c = channel_.head;
    // The service knows no remote endpoint but those of host 0x0E.
    static std::vector<MIGRtpsGuid> removed;
    // The list is static because the operation cannot capture, so entries from an earlier run in
    // the same process are dropped.
    removed.clear();
    // The operation fails in both cases, and the reason alone separates them: not found has to be
    // turned into success, while an error has to be passed on.
    service_->parent.operations[PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT] =
        reinterpret_cast<PRESServiceOperation>(
            +[](PRESService *, int *reason, const MIGRtpsGuid *guid, REDAWorker *) {
                removed.push_back(*guid);
                *reason = guid->hostId == 0x0E ? PRES_RETURN_ERROR : PRES_RETURN_NOT_FOUND;
                return 0;
            });
    const MIGRtpsGuid prefix{0x0101, 0x0202, 0x0303, 0};
    // Before enable this call succeeds without asking the service. The call on the next line does
    // ask it, for the writer and then the reader.
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteWriter(&c, &prefix, worker_), 1);
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteEndpoints(&c, &prefix, worker_), 1);
    ASSERT_EQ(PRESParticipantChannel_enable(&c, worker_), 1);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteWriter(&c, &prefix, worker_), 1)
        << log.all("\n");
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteEndpoints(&c, &prefix, worker_), 1)
        << log.all("\n");
    EXPECT_EQ(PRESParticipantChannel_removeAllRemoteEndpoints(&c, worker_), 1) << log.all("\n");
    // Endpoints that were not found must not be logged either, not merely be ignored in the
    // result.
    EXPECT_EQ(log.size(), 0u) << log.all("\n");
    // Two requests come from removing both endpoints before enable, one from the writer alone
    // after it, and two from removing both again. Removing all remote endpoints adds none through
    // this operation.
    ASSERT_EQ(removed.size(), 5u) << "the writer alone before enable: nothing";
    EXPECT_EQ(removed[0].objectId, kWriterId);
    EXPECT_EQ(removed[1].objectId, kReaderId);
    EXPECT_EQ(removed[2].objectId, kWriterId);
    // The last entry still has the instance word of the prefix, so the channel replaces the object
    // id and nothing else.
    EXPECT_EQ(removed[4].instanceId, 0x0303u);
    // A refusal of the service: the reader is still tried.
    const MIGRtpsGuid known{0x0E, 0x0F, 0x10, 0};
    log.clear();
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteWriter(&c, &known, worker_), 0);
    EXPECT_EQ(PRESParticipantChannel_removeNonSecureRemoteEndpoints(&c, &known, worker_), 0);
    // One more for the writer alone and two for the pair make 5 + 1 + 2 = 8, so the refused writer
    // did not stop the reader's removal.
    EXPECT_EQ(removed.size(), 8u);
    EXPECT_EQ(log.count("remote writer (GUID: 0x0000000E,0x0000000F,0x00000010:0x000100C2)"), 1)
        << log.all("\n");
    EXPECT_EQ(log.count("remote participant reader 0x0000000E,0x0000000F,0x00000010:0x000100C7"), 1)
        << log.all("\n");
}

// The reader is chosen by id (secure first); an id of neither leaves
// NOT_FOUND and changes nothing.
TEST_F(ParticipantChannelBase, ReaderListenersByObjectId) {
    ASSERT_EQ(initialize(), 1);
    PRESParticipantChannel &c = channel_.head;
    PRESParticipantChannelReaderListener next{};
    // Marks a different word from the one initialize set, so the old and the new listener cannot
    // be confused.
    next.words[1] = &next;
    int reason = 0;
    EXPECT_EQ(PRESParticipantChannel_setReaderListener(&c, &reason, 0x12345678u, &next, 4, worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND);
    PRESParticipantChannelReaderListener out{};
    out.words[2] = &out;
    // Unlike the setter, the getter returns 1 for an unknown id, so a caller cannot learn from the
    // result whether the output was written.
    EXPECT_EQ(PRESParticipantChannel_getReaderListener(&c, &out, 0x12345678u), 1);
    EXPECT_EQ(out.words[2], &out) << "left as it was";
    ASSERT_EQ(
        PRESParticipantChannel_setReaderListener(&c, &reason, kSecureReaderId, &next, 4, worker_),
        1);
    // The reason still held not found from the earlier call, so the success path must have written
    // it.
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(c.secureReader->listener.words[1], &next);
    // The plain reader keeps its own listener; the change stays with the reader whose id was
    // given.
    EXPECT_EQ(c.nonSecureReader->listener.words[1], nullptr);
    EXPECT_EQ(PRESParticipantChannel_getReaderListener(&c, &out, kSecureReaderId), 1);
    EXPECT_EQ(out.words[1], &next);
    // The service holds the address of the reader's copy and not that of next, so the listener
    // passed in need not outlive the call.
    EXPECT_EQ(PRESPsService_getLocalEndpointListener(&service_->parent, c.secureReader->endpoint,
                                                     worker_),
              &c.secureReader->listener);
}

// A failure at any step of the creation (an allocation, a refusing
// initializer, a refusing service) leaves no topic, group or endpoint and
// no heap block behind.
TEST_F(ParticipantChannelBase, CreationFailsCleanlyAtEveryStep) {
    // Runs before any block id is noted, so blocks made here fall outside the counts below.
    growListNodePools();
    // The pools the entities draw from grow once and keep what they grew.
    ASSERT_EQ(initialize(), 1);
    ASSERT_EQ(PRESParticipantChannel_finalize(&channel_.head, worker_), 1);
    initialized_ = false;
    // Taken after one full creation and removal, so it is the state that each failed attempt has
    // to return to.
    const int topicsBefore = topicCount();
    // blocks is the first block id of the attempt: every block made since
    // that is still live must be the growth of a pool (its storage record,
    // its block and its free stack), which pools keep.
    const auto leftNothing = [&](const char *what, int64_t step, int64_t firstId) {
        EXPECT_EQ(topicCount(), topicsBefore) << what << " " << step;
        EXPECT_EQ(groupCount(true), 0) << what << " " << step;
        EXPECT_EQ(groupCount(false), 0) << what << " " << step;
        // The report is text with one live block to a line, which is why the allowed pool growth
        // is recognised by matching parts of the line.
        std::istringstream live(pavo::test::blocksSince(firstId));
        for (std::string line; std::getline(live, line);) {
            const bool poolGrowth =
                line.find("struct REDAFastBufferPoolStorage") != std::string::npos ||
                line.find("MOXOsapiHeap_allocateBufferAligned, unsigned char,") !=
                    std::string::npos ||
                line.find("MOXOsapiHeap_allocateArray, void *,") != std::string::npos;
            EXPECT_TRUE(line.empty() || poolGrowth) << what << " " << step << ": " << line;
        }
    };
    // The number is both the initializer that refuses and the count of those entered. With 3, for
    // example, the plain reader and writer are already made and must be undone when the secure
    // reader fails.
    for (int refuse = 1; refuse <= 4; ++refuse) {
        channel_.refuse = refuse;
        channel_.initialized = 0;
        // Noted before the attempt, so blocks that were live earlier are not blamed on it.
        const int64_t blocks = pavo::test::nextBlockId();
        {
            LogCapture log(PRESLog_setBitmaps);
            EXPECT_EQ(initialize(), 0);
            const char *names[] = {"participant reader", "participant writer",
                                   "secure participant reader", "secure participant writer"};
            EXPECT_EQ(log.count(std::string("FAILED TO CREATE | ") + names[refuse - 1]), 1)
                << log.all("\n");
        }
        EXPECT_EQ(channel_.initialized, refuse);
        leftNothing("initializer", refuse, blocks);
    }
    channel_.refuse = 0;
    int failures = 0;
    // Fails the first allocation, then the second, and so on. The loop has no fixed bound: it ends
    // with the first attempt that finishes before its countdown runs out.
    for (int64_t step = 1;; ++step) {
        const int64_t blocks = pavo::test::nextBlockId();
        LogCapture log;
        MOXOsapiHeap_setFailureCountdownI(step);
        const int done = initialize();
        // A countdown at zero means the failure was delivered. It has to be read before the next
        // line, which sets the same value to switch the injection off.
        const bool injected = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        // A creation can succeed although an allocation failed, so success is finalized here and
        // does not end the loop by itself.
        if (done) {
            ASSERT_EQ(PRESParticipantChannel_finalize(&channel_.head, worker_), 1);
            initialized_ = false;
        } else {
            ++failures;
        }
        // Checked after successful attempts too, since their finalize must leave as little as a
        // failed creation does.
        leftNothing("allocation", step, blocks);
        if (!injected) {
            break;
        }
    }
    // Guards against a loop that injected nothing: at least five attempts must really have failed.
    EXPECT_GT(failures, 4);
    // The service refuses the writer group.
    static int groups;
    groups = 0;
    const PRESServiceOperation create = service_->parent.operations[PRES_SERVICE_SLOT_CREATE_GROUP];
    // The replacement captures nothing, so the real operation is reached through a static.
    static PRESServiceOperation real;
    real = create;
    service_->parent.operations[PRES_SERVICE_SLOT_CREATE_GROUP] =
        reinterpret_cast<PRESServiceOperation>(+[](PRESService *service, int *reason, void *word,
                                                   int kind, const void *property, void *listener,
                                                   int32_t mask, REDAExclusiveArea *area,
                                                   REDAWorker *worker) -> void * {
            // The first group is the reader group and passes through, so there is a real group to
            // remove when the second, the writer group, is refused.
            if (++groups == 2) {
                return nullptr;
            }
            // The stored operation has a general type and must be cast back to its own signature
            // before it is called.
            return reinterpret_cast<PRESServiceCreateGroupFnc>(real)(
                service, reason, word, kind, property, listener, mask, area, worker);
        });
    const int64_t blocks = pavo::test::nextBlockId();
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(initialize(), 0);
        EXPECT_EQ(log.count("participant config writer group"), 1) << log.all("\n");
    }
    // The real operation is put back as soon as the attempt is over, so the teardown runs with an
    // unchanged service.
    service_->parent.operations[PRES_SERVICE_SLOT_CREATE_GROUP] = create;
    leftNothing("service", 0, blocks);
}

} // namespace
