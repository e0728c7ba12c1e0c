// A pub/sub service with what the built-in request traffic needs: an
// enabled user writer over an in-memory history under a publisher, the
// participant's service-request writer, a fake built-in channel forwarder
// that keeps what it is asked to transform, a keyed reader over a collator,
// match records made by hand, and the service's write, dispose and notify
// hooks recording their calls.
#ifndef tests_pres_psService_builtinRequestFixture_h
#define tests_pres_psService_builtinRequestFixture_h
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../psWriter/psWriterFixture.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "participant/ParticipantTables.h"
#include "pres/entityKind.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_instanceStateRequest.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_typePlugin.h"
#include "pres/psServiceMatchingStandIns.hpp"
#include "pres/psServiceStandIns.hpp"
#include "writer_history/writer_history_instanceState.h"

namespace isrtest {

// remoteGuid and addRemoteParticipant share these three words, so a GUID made by the one belongs
// to the participant record made by the other. remoteGuid(0x407), for instance, gives
// 0A0B0C0D,11121314,21222324:00000407.
constexpr uint32_t kRemotePrefix[3] = {0x0A0B0C0D, 0x11121314, 0x21222324};
// This pair is the key of the reader's row. addReader inserts under it and removeReader looks it
// up again, so both must go on using the same two values.
constexpr uint32_t kSubscriberOid = 0x00000309;
constexpr uint32_t kReaderOid = 0x00000407;

inline MIGRtpsGuid remoteGuid(uint32_t objectId) {
    return {kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2], objectId};
}

// What one hooked write, dispose or register was given.
struct BuiltinWrite {
    std::string what; // "register", "write" or "dispose"
    PRESLocalEndpoint *writer;
    // Stays all zero for a "register" entry, since that hook is given no destination.
    MIGRtpsGuid destination; // host order
    // The pointer as the hook received it, not a copy. Read through it only while the caller's
    // sample is known to be alive; otherwise compare the address.
    const void *sample;
};

// A forwarder whose samples are request records: a transform from the
// service's form copies the request into the sample, one to it copies the
// sample's request (or generic message, or reachability report) out.
class FakeForwarder {
  public:
    // The length decides how many bytes toPres copies out of the body. of() sets it to the size of
    // its argument, while create leaves it 0 unless it copies a received sample, and fromPres
    // fills the body without touching it.
    struct Sample {
        int32_t classId;
        size_t length;
        unsigned char body[512];
    };
    // An outer sample holding a copy of the service's form.
    template <typename T> static Sample of(const T &pres) {
        // The body is a fixed 512 bytes, so a form that would not fit is refused at compile time
        // instead of being written past the end.
        static_assert(sizeof(T) <= sizeof(Sample::body));
        Sample s{};
        s.length = sizeof(T);
        std::memcpy(s.body, &pres, sizeof(T));
        return s;
    }

    FakeForwarder() {
        // The callbacks are static and get no pointer to this object, so they find it through
        // current(). That allows one forwarder at a time: a second one would take over the calls,
        // and destroying either clears the pointer for both.
        current() = this;
        f_.CreateSample = create;
        f_.DeleteSample = remove;
        f_.TransformSampleFromPres = fromPres;
        // Handing back an outer sample's loan does nothing and is not counted. Its counterpart for
        // the service's form, returnPres, does count.
        f_.ReturnSampleLoan = [](const char *, int32_t, void *, void *, REDAWorker *) {};
        f_.TransformSampleToPres = toPres;
        f_.ReturnPresSampleLoan = returnPres;
    }
    // After this a callback would go through a null pointer, so the service must have stopped
    // using the forwarder by then.
    ~FakeForwarder() { current() = nullptr; }
    FakeForwarder(const FakeForwarder &) = delete;
    FakeForwarder &operator=(const FakeForwarder &) = delete;

    // Points into this object, so the forwarder has to outlive whatever was given the pointer.
    PRESPsServiceBuiltinChannelForwarder *get() { return &f_; }

    // The callbacks change these counters and records under mutex_, but a test reads them without
    // it, so read them when no other thread can still be in a callback.
    int created = 0;
    int deleted = 0;
    int transformsFrom = 0;
    int transformsTo = 0;
    int presLoansReturned = 0;
    // A refused transform still counts in transformsTo and is still logged in calls; it returns 0
    // and leaves the output sample untouched.
    int refuseTo = 0; // transforms to pres form fail while set
    // The request most recently handed to fromPres. A reachability report does not change it, as
    // fromPres returns before the copy.
    PRESInstanceStateRequest lastFromPres{};
    // The last locator reachability report transformed from the service's
    // form: its participant and locators.
    MIGRtpsGuid reachabilityParticipant{};
    std::vector<MOXNetioLocator> reachabilityLocators;
    // One text for each transform to the service's form, in call order: topic "T" with kind 3 is
    // logged as "toPres T 3".
    std::vector<std::string> calls;

  private:
    static FakeForwarder *&current() {
        static FakeForwarder *me = nullptr;
        return me;
    }
    // A security channel sample copies the received one it is made for.
    static void *create(const char *type, int32_t classId, void *creation, REDAWorker *) {
        FakeForwarder *me = current();
        std::lock_guard<std::mutex> hold(me->mutex_);
        ++me->created;
        // Zero-initialised, so a sample that is not copied from a received one starts with length
        // 0 and an empty body.
        auto *s = new Sample{};
        if (std::strcmp(type, PRES_SECURITY_CHANNEL_TYPE_NAME) == 0 && creation != nullptr) {
            const auto *c = static_cast<const PRESSecurityChannelSampleCreation *>(creation);
            if (c->userArgument != nullptr) {
                *s = *static_cast<const Sample *>(c->userArgument);
            }
        }
        // Set after the copy above, which overwrites the whole struct and would otherwise leave
        // the received sample's class id in place.
        s->classId = classId;
        return s;
    }
    // Frees what create allocated with new, so the sample has to be one that create returned, not
    // one built on the stack with of().
    static void remove(const char *, int32_t, void *, void *sample, REDAWorker *) {
        FakeForwarder *me = current();
        std::lock_guard<std::mutex> hold(me->mutex_);
        ++me->deleted;
        delete static_cast<Sample *>(sample);
    }
    static int fromPres(const char *, int32_t classId, int32_t, void *sample, void *metadata,
                        void *) {
        FakeForwarder *me = current();
        std::lock_guard<std::mutex> hold(me->mutex_);
        ++me->transformsFrom;
        // The metadata's type depends on the class id. A reachability report is not a
        // PRESInstanceStateRequest, so it is handled here and must return before the copies below,
        // which read the metadata as one.
        if (classId == PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY) {
            const auto *r = static_cast<const PRESLocatorReachabilitySample *>(metadata);
            me->reachabilityParticipant = r->participantGuid;
            // Each report replaces the one before, so the list holds the locators of the latest
            // report and not a running total.
            me->reachabilityLocators.clear();
            // Follows the links from the sentinel to the null end; an empty list runs no iteration
            // and leaves reachabilityLocators empty. The cast in the loop needs the list node to
            // be the first thing in MOXNetioLocatorInlineNode.
            for (const REDAInlineListNode *n = r->locators.parent.sentinel.next; n != nullptr;
                 n = n->next) {
                me->reachabilityLocators.push_back(
                    reinterpret_cast<const MOXNetioLocatorInlineNode *>(n)->locator);
            }
            return 1;
        }
        std::memcpy(&me->lastFromPres, metadata, sizeof(me->lastFromPres));
        std::memcpy(static_cast<Sample *>(sample)->body, metadata,
                    sizeof(PRESInstanceStateRequest));
        return 1;
    }
    // The outer sample of the tests is the pres form's bytes, copied.
    static int toPres(const char *topic, int32_t kind, int32_t, void *presSample,
                      const void *sample, void *) {
        FakeForwarder *me = current();
        std::lock_guard<std::mutex> hold(me->mutex_);
        ++me->transformsTo;
        // Logged before the refusal check, so a test can count retries of a transform that keeps
        // failing.
        me->calls.push_back(std::string("toPres ") + topic + " " + std::to_string(kind));
        if (me->refuseTo != 0) {
            return 0;
        }
        const auto *s = static_cast<const Sample *>(sample);
        // Copies just the sample's own length, so presSample must have room for the form that of()
        // was given. With length 0 nothing is written and the transform still succeeds.
        std::memcpy(presSample, s->body, s->length);
        return 1;
    }
    static void returnPres(const char *, int32_t, void *, void *, REDAWorker *) {
        FakeForwarder *me = current();
        std::lock_guard<std::mutex> hold(me->mutex_);
        // Counting is enough here: toPres writes into the caller's memory and allocates nothing
        // that would need freeing.
        ++me->presLoansReturned;
    }

    // Value-initialised, so any entry the constructor does not set stays zero.
    PRESPsServiceBuiltinChannelForwarder f_{};
    std::mutex mutex_;
};

// The hook lambdas capture nothing and reach the running fixture through these globals. This one
// is set in SetUp before the hooks are installed and cleared in TearDown after they are taken out,
// because the hooks use it without a null check.
inline std::vector<BuiltinWrite> *g_writes = nullptr;
// What the directedWrite hook returns. SetUp puts it back to 1, so a test that makes writes fail
// does not affect the next one.
inline int g_writeResult = 1;
// Stored as the reason on each directed write, even when the result is success. TearDown restores
// the default.
inline int g_writeReason = PRES_RETURN_ERROR;
inline std::vector<int> g_notifyRemaining; // the reader's queued responses at each notify
// Points into the reader's row: addReader sets it, and removeReader clears it once the row is
// gone.
inline REDAInlineList *g_responses = nullptr;

class BuiltinRequests : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        pwtest::WriterFixture::SetUp();
        // Runs after the base SetUp and before build, so an override can still change in_. The
        // response setting on the next line is assigned afterwards and wins over the override.
        configureParticipant();
        in_.property.instanceStateResponsesEnabled = 1;
        build(true);
        service_->builtinChannelForwarder = forwarder_.get();
        requestWriter_ = addWriter(PRES_INSTANCE_STATE_REQUEST_WRITER_ID);
        ASSERT_NE(requestWriter_, nullptr);
        // Both hook tables are copied before the first replacement, so that TearDown puts back
        // what was there and not this fixture's own lambdas.
        saved_ = pavo::pres::psServiceStandInHooks();
        savedMatching_ = pavo::pres::psServiceMatchingHooks();
        // The tests' locator ping channel is a stand-in: the service must
        // not hand it remote endpoints' locators.
        pavo::pres::psServiceMatchingHooks().assertRemoteEndpointDestinations =
            [](void *, const MIGRtpsGuid *, const void *, const void *, REDAWorker *) { return 1; };
        pavo::pres::psServiceMatchingHooks().removeDestinations =
            [](void *, const PRESLocatorQosPolicy *, REDAWorker *) { return 1; };
        g_writes = &writes_;
        g_writeResult = 1;
        g_notifyRemaining.clear();
        auto &h = pavo::pres::psServiceStandInHooks();
        h.registerInstance = [](PRESLocalEndpoint *w, PRESInstanceHandle *, const void *s,
                                REDAWorker *) {
            g_writes->push_back({"register", w, {}, s});
            return 1;
        };
        h.directedWrite = [](PRESLocalEndpoint *w, int *reason, const MIGRtpsGuid *to,
                             const void *s, PRESWriteParams *, REDAWorker *) {
            MIGRtpsGuid host{};
            // The hook receives the destination in network order. It is converted so that a test
            // can compare it directly with remoteGuid() or localGuid().
            MIGRtpsGuid_ntohcopy(&host, to);
            // Recorded before the result is known to the caller, so a write that g_writeResult
            // makes fail also appears in writes_.
            g_writes->push_back({"write", w, host, s});
            *reason = g_writeReason;
            return g_writeResult;
        };
        h.disposeInternal = [](PRESLocalEndpoint *w, int *, const MIGRtpsGuid *to, const void *s,
                               PRESWriteParams *, REDAWorker *) {
            MIGRtpsGuid host{};
            MIGRtpsGuid_ntohcopy(&host, to);
            g_writes->push_back({"dispose", w, host, s});
            return 1;
        };
        h.readerNotifyOfReaderQueueChanges = [](PRESPsService *, REDAInlineList *,
                                                const MOXNtpTime *, REDAWorker *) {
            // Takes the length of the response list at the moment of the notification: two
            // responses still queued append 2, an empty list appends 0, and -1 means there was no
            // reader.
            g_notifyRemaining.push_back(g_responses != nullptr ? REDAInlineList_getSize(g_responses)
                                                               : -1);
            return 1;
        };
    }
    void TearDown() override {
        // The channel and the reader go first, while the participant, the service and the worker
        // they need still exist and the recording hooks are still in place. Both calls do nothing
        // if the test never made the object or has already removed it.
        closeSecurityChannel();
        removeReader();
        // The hooks are restored before g_writes is cleared; in the other order a late call would
        // push through a null pointer.
        pavo::pres::psServiceStandInHooks() = saved_;
        pavo::pres::psServiceMatchingHooks() = savedMatching_;
        g_writes = nullptr;
        g_responses = nullptr;
        g_writeReason = PRES_RETURN_ERROR;
        pwtest::WriterFixture::TearDown();
    }

    // Before the participant is made.
    virtual void configureParticipant() {}

    PRESInstanceStateRequestService *isr() const {
        return participant_->instanceStateRequestService;
    }
    MOXEventPassiveGenerator *generator() {
        return reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    }
    // The assertion ends just this helper, not the test that called it; the failure is still
    // reported.
    void fire() { ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator(), worker_)); }
    uint32_t publisherOid() const {
        return static_cast<PRESGroupHead *>(publisher_)->entity.guid.objectId;
    }
    MIGRtpsGuid localGuid(uint32_t objectId) const {
        // A copy of the participant's GUID with the object id replaced, so local entities share
        // the participant's prefix.
        MIGRtpsGuid g = participant_->guid;
        g.objectId = objectId;
        return g;
    }
    MIGRtpsGuid readerGuid() const { return localGuid(kReaderOid); }

    // A compatible match of a local writer with a remote reader.
    void matchWriter(uint32_t localWriter, const MIGRtpsGuid &remoteReader, int32_t state) {
        pstest::insertMatch(service_, remoteReader, localWriter, state, 1, worker_);
    }

    // The keyed reader kReaderOid of subscriber kSubscriberOid over a
    // collator, enabled.
    void addReader() {
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x1;
        p.history = {0, 32};
        // The plugin is a member because the collator is given its address and must find it there
        // for as long as it lives.
        readerPlugin_.getKeyKind = [](void *) { return 1; };
        collator_ = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &readerPlugin_,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
        ASSERT_NE(collator_, nullptr);
        subscriber_.entity.guid = localGuid(kSubscriberOid);
        pavo::pres::participant::TableCursor cursor(service_->cursors.reader[0], "pres psReader",
                                                    worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESPsServiceLocalEndpointKey key{kSubscriberOid, kReaderOid};
        const PRESPsServiceReaderRO ro{};
        int exists = 0;
        // Returns the row's own storage, which is filled in place until finishModify below.
        auto *rw = static_cast<PRESPsServiceReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor.get(), nullptr, &exists, nullptr, &key, &ro, serviceArea_));
        ASSERT_NE(rw, nullptr);
        // The row points into itself here, so it cannot be prepared in a local variable and copied
        // in: the pointer would still refer to the local.
        rw->endpoint = &rw->localEndpoint;
        rw->queue = collator_;
        rw->localEndpoint.head.entity.state = 1;
        rw->localEndpoint.head.entity.guid = readerGuid();
        // The row keeps the address of subscriber_, which is a fixture member and so outlasts the
        // row that TearDown removes.
        rw->localEndpoint.head.group = &subscriber_;
        // Kept after the cursor is finished so that tests can reach the row. It also tells
        // removeReader that there is something to remove.
        readerRW_ = rw;
        g_responses = &rw->istResponseList;
        cursor.finishModify();
    }
    void removeReader() {
        if (readerRW_ == nullptr) {
            return;
        }
        pavo::pres::participant::TableCursor cursor(service_->cursors.reader[0], "pres psReader",
                                                    worker_);
        const PRESPsServiceLocalEndpointKey key{kSubscriberOid, kReaderOid};
        ASSERT_TRUE(cursor.startedAndLocked());
        ASSERT_TRUE(cursor.gotoKey(&key));
        ASSERT_TRUE(cursor.remove());
        // Cleared as soon as the row is removed, so that neither a second removeReader nor the
        // notify hook reaches into it.
        readerRW_ = nullptr;
        g_responses = nullptr;
        cursor.finish();
        // The collator is deleted last, after the row whose queue refers to it is gone and the
        // cursor has been finished.
        PRESCstReaderCollator_delete(collator_, nullptr);
        collator_ = nullptr;
    }

    // A remote participant record of kRemotePrefix.
    void addRemoteParticipant() {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        // The key is the GUID prefix alone, with no object id, so this one record stands for every
        // GUID that remoteGuid makes.
        const PRESRemoteParticipantKey key{kRemotePrefix[0], kRemotePrefix[1], kRemotePrefix[2]};
        PRESRemoteParticipantRW rw{};
        rw.productVersion = {6, 1, 0, 0};
        ASSERT_TRUE(REDACursor_assertAndReplaceRecord(cursor.get(), nullptr, nullptr, nullptr, &key,
                                                      nullptr, &rw,
                                                      participant_->recordExclusiveArea));
    }
    // The participant's security channel over the fake forwarder.
    void openSecurityChannel() {
        PRESSecurityChannelProperty property{};
        channel_ = PRESSecurityChannel_new(participant_, &property, worker_);
        ASSERT_NE(channel_, nullptr);
        // channel_ already holds the channel at this point, so closeSecurityChannel still deletes
        // it if this assertion fails.
        ASSERT_TRUE(PRESParticipant_setSecurityChannel(participant_, channel_));
    }
    void closeSecurityChannel() {
        if (channel_ != nullptr) {
            PRESSecurityChannel_delete(channel_, worker_);
            // Cleared so that a test may close the channel itself and TearDown does not delete it
            // again.
            channel_ = nullptr;
        }
    }
    // The events waiting in the generator, by their listener.
    std::vector<const MOXEventListener *> pendingEvents() {
        std::vector<const MOXEventListener *> out;
        // Looks without removing, so the events stay due for fire(). The list is walked without a
        // lock, and the cast needs the list node to be the first thing in MOXEvent.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&generator()->pending); n != nullptr;
             n = n->next) {
            out.push_back(reinterpret_cast<MOXEvent *>(n)->listener);
        }
        return out;
    }

    // Being a member, it becomes the current forwarder when the fixture is constructed and stays
    // so until after TearDown, which covers the service's use of it.
    FakeForwarder forwarder_;
    PRESSecurityChannel *channel_ = nullptr;
    PRESLocalEndpoint *requestWriter_ = nullptr;
    std::vector<BuiltinWrite> writes_;
    pavo::pres::PsServiceStandInHooks saved_{};
    pavo::pres::PsServiceMatchingHooks savedMatching_{};
    PRESTypePlugin readerPlugin_{};
    PRESCstReaderCollator *collator_ = nullptr;
    PRESGroupHead subscriber_{};
    PRESPsServiceReaderRW *readerRW_ = nullptr;
};

} // namespace isrtest

#endif
