// What the writer history driver and the reader queues tell the service:
// the driver's reports reach the writer's listener chain (with the
// acknowledgment record laid out for the listener), and the queues'
// availability reports become one timed event per wait.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "../readerQueue/virtualWriterListFixture.h"
#include "advlog/advlog_logger.h"
#include "commend/commend_facade.h"
#include "event/event_passiveGenerator.h"
#include "pres/pres_psWriter.h"
#include "psService/PsServiceReaderI.h"
#include "psServiceFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The record the acknowledgment listener reads, octet by octet.
static_assert(offsetof(PRESAcknowledgmentInfo, subscriptionHandle) == 0);
// The record is packed by position: the handle fills octets 0 to 23, the identity 24 to 47 and the
// cookie sequence 48 to 63. The flag at 64 is followed by a gap up to 72, where the response
// sequence with its pointer starts on a multiple of eight. A member added or resized shifts what a
// listener reads.
static_assert(offsetof(PRESAcknowledgmentInfo, sampleIdentity) == 24);
static_assert(offsetof(PRESAcknowledgmentInfo, cookie) == 48);
static_assert(offsetof(PRESAcknowledgmentInfo, validResponseData) == 64);
static_assert(offsetof(PRESAcknowledgmentInfo, responseData) == 72);
static_assert(sizeof(PRESAcknowledgmentInfo) == 88);

// The writer listener's slots the driver's reports reach, recorded.
struct WriterListenerCalls {
    // Names stand in call order, and the tests compare the whole vector, so an unexpected extra
    // call fails as well as a missing one.
    std::vector<std::string> names;
    // Octets are copied out of the cookie during the call. Just the removed and request callbacks
    // add an entry, so an index here is not an index into the names.
    std::vector<std::vector<unsigned char>> bytes;
    // A shallow copy: the cookie and response pointers in it still lead to the caller's buffers,
    // which lets the test compare addresses.
    PRESAcknowledgmentInfo acknowledgment{};
    PRESInstanceHandle handle{};
    // The answer onDataRequest gives. A test sets it beforehand; null plays an application that
    // has no sample to offer.
    void *data = nullptr;
    // The callbacks are plain functions and ignore their first argument, so they find the recorder
    // here. SetUp must set it before a report is made, because the callbacks do not check for
    // null.
    static inline WriterListenerCalls *current = nullptr;
};

// The driver side is handed a REDABuffer, yet the listener gets a PRESSequenceOctet; the cast here
// holds just as long as the service converts one into the other.
void onSampleRemoved(void *, PRESLocalEndpoint *, const void *cookie, REDAWorker *) {
    const auto *c = static_cast<const PRESSequenceOctet *>(cookie);
    WriterListenerCalls::current->names.emplace_back("removed");
    // The pointer pair builds the vector in place: for "abc" with length 3 it copies three octets
    // and no terminating zero.
    WriterListenerCalls::current->bytes.emplace_back(c->buffer, c->buffer + c->length);
}
void onInstanceReplaced(void *, PRESLocalEndpoint *, const void *handle, REDAWorker *) {
    WriterListenerCalls::current->names.emplace_back("replaced");
    WriterListenerCalls::current->handle = *static_cast<const PRESInstanceHandle *>(handle);
}
void onAcknowledgment(void *, PRESLocalEndpoint *, const void *info, REDAWorker *) {
    WriterListenerCalls::current->names.emplace_back("acknowledged");
    WriterListenerCalls::current->acknowledgment =
        *static_cast<const PRESAcknowledgmentInfo *>(info);
}
// Unlike the other callbacks this one gives a value back, and the service has to pass that pointer
// on to the driver unchanged.
void *onDataRequest(void *, PRESLocalEndpoint *, const PRESSequenceOctet *cookie, REDAWorker *) {
    WriterListenerCalls::current->names.emplace_back("request");
    WriterListenerCalls::current->bytes.emplace_back(cookie->buffer,
                                                     cookie->buffer + cookie->length);
    return WriterListenerCalls::current->data;
}
void onDataReturn(void *, PRESLocalEndpoint *, void *data, const PRESSequenceOctet *,
                  REDAWorker *) {
    // A null sample is recorded under a name of its own, so that a return without data cannot pass
    // for a real one.
    WriterListenerCalls::current->names.emplace_back(data != nullptr ? "return" : "return null");
}

using Slot = void (*)();
// Slots of different signatures share one array, so each function is stored under a neutral
// pointer type. That is valid as long as the caller casts it back to the function's real signature
// before calling, which makes the slot index decisive.
template <typename F> Slot queueListenersSlotOf(F f) {
    return reinterpret_cast<Slot>(f);
}

// Calls the driver's report functions directly, with no history driver running. SetUp creates a
// real publisher, places a writer record under it by hand, hangs recording callbacks in the
// writer's listener and packs the parameter that each report receives.
class DriverListener : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        PsServiceFixture::SetUp();
        WriterListenerCalls::current = &calls_;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        // Being static, the provider is initialised once for all tests of the process, while gtest
        // builds a new fixture object for each test. The callbacks therefore hold no fixture and
        // go through the data pointer.
        static ADVLOGLoggerWorkerProvider provider{
            [](ADVLOGLoggerWorkerProvider *p) {
                return static_cast<DriverListener *>(p->data)->worker_;
            },
            nullptr, nullptr, [](ADVLOGLoggerWorkerProvider *, REDAWorker *) { return 1; },
            nullptr};
        // Pointed at the present fixture before the logger is initialised, since the provider's
        // first callback reads worker_ through it.
        provider.data = this;
        ASSERT_TRUE(ADVLOGLogger_init(env_.factory(), &provider, nullptr, nullptr));
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        int reason = 0;
        publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &p,
                                               nullptr, 0, nullptr, worker_);
        ASSERT_NE(publisher_, nullptr);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_), 1);
        // Has to follow the publisher's creation, because the writer's key and GUID come from the
        // group's head, and to precede the lines below, which use the rw_ and writer_ it sets.
        addWriter();
        // The index is the operation's position in the listener's table of functions. The slots
        // not filled here stay null, and a callback under a wrong index would be called with
        // another operation's arguments.
        slots_[8] = queueListenersSlotOf(&onSampleRemoved);
        slots_[10] = queueListenersSlotOf(&onInstanceReplaced);
        slots_[11] = queueListenersSlotOf(&onAcknowledgment);
        slots_[6] = queueListenersSlotOf(&onDataRequest);
        slots_[7] = queueListenersSlotOf(&onDataReturn);
        rw_->listener = slots_;
        // Three status bits, together 0xE0000. Without its bit a removed sample is not handed to
        // the listener, as the first test shows by clearing the mask.
        rw_->listenerMask = 0x20000 | 0x40000 | 0x80000;
        // The parameter is filled as raw pointers in a fixed order: service, writer, a null word,
        // the listener for data requests, the writer's read-write area. The copy takes
        // sizeof(param_) octets, so the type may not grow beyond five pointers without a longer
        // array.
        const void *words[5] = {service_, writer_, nullptr, slots_, rw_};
        std::memcpy(&param_, words, sizeof(param_));
    }
    // Runs even when an assertion stopped SetUp early, hence the null checks. The writer goes
    // before the publisher it belongs to, and the logger is finalized while worker_ still exists.
    void TearDown() override {
        int reason = 0;
        if (writer_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                         writer_, worker_),
                      1);
        }
        if (publisher_ != nullptr) {
            EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, publisher_, worker_),
                      1);
        }
        ADVLOGLogger_finalize(worker_);
        WriterListenerCalls::current = nullptr;
        PsServiceFixture::TearDown();
    }
    // A writer record of the publisher, enabled, as creation and enable
    // leave what the reports read.
    void addWriter() {
        // The opaque publisher pointer starts with the group's head, from which the object id, the
        // GUID and the reference to its own record are taken.
        auto *head = static_cast<PRESGroupHead *>(publisher_);
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0],
                                                                &cursor, nullptr, worker_));
        // The table is locked before the record is asserted and stays so until the cursor is
        // finished.
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        // A writer is keyed by its group's object id and its own. The 0x102 here must agree with
        // the one put into the GUID below.
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, 0x102};
        int exists = 0;
        REDAWeakReference self{};
        const PRESPsServiceWriterRO ro{};
        // Inserts the record and gives back its read-write area, which the fixture keeps using
        // after the cursor is finished. The call also fills self, later stored as the endpoint's
        // reference to its own record.
        rw_ = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &key, &ro, serviceArea_));
        ASSERT_NE(rw_, nullptr);
        writer_ = &rw_->localEndpoint;
        rw_->endpoint = writer_;
        // State 1 counts as enabled: the tests set 0 to see the reports refused.
        writer_->head.entity.state = 1;
        // The publisher's whole GUID is copied first and then its object id replaced, so that
        // writer and publisher share the prefix.
        writer_->head.entity.guid = head->entity.guid;
        writer_->head.entity.guid.objectId = 0x102;
        writer_->head.group = publisher_;
        writer_->head.service = &service_->parent;
        writer_->head.selfReference = self;
        ASSERT_TRUE(PRESStatusCondition_initialize(&writer_->head.entity.statusCondition,
                                                   serviceArea_, worker_));
        REDACursor_finish(cursor);
        // The publisher's own record is found through its weak reference, and the integer at the
        // start of its read-write area goes up by one for the writer that was added without the
        // service's creation call.
        REDACursor *groups = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writerGroup[0],
                                                                &groups, nullptr, worker_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(groups, nullptr, &head->selfReference));
        *static_cast<int32_t *>(REDACursor_modifyReadWriteArea(groups, nullptr)) += 1;
        REDACursor_finish(groups);
    }
    // Borrows the text instead of copying it, so the text must outlive the buffer. The length
    // leaves out the terminating zero: "abc" gives 3, and "" gives length 0 with a pointer that is
    // not null.
    static REDABuffer buffer(const char *text) {
        return REDABuffer{static_cast<int32_t>(std::strlen(text)), const_cast<char *>(text)};
    }

    WriterListenerCalls calls_;
    void *publisher_ = nullptr;
    PRESPsServiceWriterRW *rw_ = nullptr;
    PRESLocalEndpoint *writer_ = nullptr;
    Slot slots_[14] = {};
    PRESWriterHistoryDriverListenerParam param_{};
};

TEST_F(DriverListener, ARemovedSampleWithoutCookieReportsNothing) {
    // Two forms of no cookie are tried, a buffer of length 0 and a null buffer pointer. Both count
    // as success, so the driver sees no error for a sample written without one.
    const REDABuffer empty{0, nullptr};
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &empty, &param_),
              1);
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, nullptr, &param_),
              1);
    EXPECT_TRUE(calls_.names.empty());
    const REDABuffer cookie = buffer("abc");
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie, &param_),
              1);
    ASSERT_EQ(calls_.names, std::vector<std::string>{"removed"});
    EXPECT_EQ(calls_.bytes[0], (std::vector<unsigned char>{'a', 'b', 'c'}));

    // Not a listener's status: nobody is called.
    rw_->listenerMask = 0;
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie, &param_),
              1);
    // The count stays at the 1 from the earlier call: a masked status is still a success for the
    // driver, with no call made.
    EXPECT_EQ(calls_.names.size(), 1u);

    // A writer that is not enabled.
    writer_->head.entity.state = 0;
    // Started this late so that the count covers just the refused report.
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnSampleRemoved(nullptr, &cookie, &param_),
              0);
    EXPECT_EQ(log.count("pres psWriter already destroyed"), 1) << log.all();
    // Enabled again before TearDown, which destroys this writer and expects that to succeed.
    writer_->head.entity.state = 1;
}

TEST_F(DriverListener, AReplacedInstanceIsHandedAsItsKeyHash) {
    MIGRtpsKeyHash keyHash{};
    // One octet that is not zero is enough to see that the hash itself was carried over into the
    // handle.
    keyHash.value[0] = 0x5A;
    keyHash.length = 16;
    EXPECT_EQ(
        PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(nullptr, &keyHash, &param_), 1);
    ASSERT_EQ(calls_.names, std::vector<std::string>{"replaced"});
    EXPECT_EQ(calls_.handle.keyHash[0], 0x5A);
    EXPECT_EQ(calls_.handle.kind, 1);
    // Valid security attributes that protect the key make an MD5 kind.
    const uint32_t protectedKey = 0x80000020u;
    // Overwrites the first word of the attributes with bits 31 and 5 set. The same key hash then
    // yields kind 2 instead of 1, so the kind follows the writer's attributes and not the hash.
    std::memcpy(writer_->securityAttributes, &protectedKey, sizeof(protectedKey));
    EXPECT_EQ(
        PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(nullptr, &keyHash, &param_), 1);
    EXPECT_EQ(calls_.handle.kind, 2);
    // A writer that is not enabled gives 0 and says nothing.
    writer_->head.entity.state = 0;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(
        PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(nullptr, &keyHash, &param_), 0);
    // Here the refusal is silent, whereas a removed sample on the same disabled writer logs one
    // message.
    EXPECT_EQ(log.size(), 0u) << log.all();
    writer_->head.entity.state = 1;
}

TEST_F(DriverListener, TheAcknowledgmentRecord) {
    const MIGRtpsGuid virtualWriter{0x11111111, 0x22222222, 0x33333333, 0x102};
    // Both halves differ from zero and from each other, so dropped or swapped words would show:
    // the number is 1 * 2^32 + 7.
    const REDASequenceNumber sn{1, 7};
    const MIGRtpsGuid reader{0x0A0B0C0D, 2, 3, 0x107};
    const REDABuffer cookie = buffer("ck");
    // An array without a terminating zero, so the length 2 passed below is all that bounds it.
    const char response[] = {'o', 'k'};
    ASSERT_EQ(PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
                  nullptr, &virtualWriter, &sn, &cookie, response, 2, &reader, 0, nullptr, &param_,
                  worker_),
              1);
    ASSERT_EQ(calls_.names, std::vector<std::string>{"acknowledged"});
    const PRESAcknowledgmentInfo &a = calls_.acknowledgment;
    // The handle is the reader's GUID written word by word with the highest octet first:
    // 0x0A0B0C0D becomes 0A 0B 0C 0D, and 0x107 becomes 00 00 01 07.
    const unsigned char handle[16] = {0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 2,
                                      0,    0,    0,    3,    0, 0, 1, 0x07};
    EXPECT_EQ(std::memcmp(a.subscriptionHandle.keyHash, handle, sizeof(handle)), 0);
    EXPECT_EQ(a.subscriptionHandle.length, 16);
    EXPECT_EQ(a.subscriptionHandle.kind, 1);
    // Unlike the handle, the identity keeps the GUID as words in the machine's own order, so it
    // compares equal to the struct itself.
    EXPECT_EQ(std::memcmp(&a.sampleIdentity.guid, &virtualWriter, sizeof(virtualWriter)), 0);
    EXPECT_EQ(a.sampleIdentity.sn.high, 1);
    EXPECT_EQ(a.sampleIdentity.sn.low, 7u);
    EXPECT_EQ(a.cookie.maximum, 2u);
    EXPECT_EQ(a.cookie.length, 2u);
    // Address equality, not content: the record lends the driver's buffers to the listener, with
    // maximum equal to length. A listener that wants the octets later has to copy them.
    EXPECT_EQ(a.cookie.buffer, reinterpret_cast<unsigned char *>(cookie.pointer));
    EXPECT_EQ(a.validResponseData, 1);
    EXPECT_EQ(a.responseData.length, 2u);
    EXPECT_EQ(a.responseData.buffer, reinterpret_cast<const unsigned char *>(response));
    // No response buffer: not valid.
    ASSERT_EQ(PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
                  nullptr, &virtualWriter, &sn, &cookie, nullptr, 0, &reader, 0, nullptr, &param_,
                  worker_),
              1);
    // Validity follows from the response pointer. The second call has overwritten the recorded
    // structure, so these values belong to the call without a response.
    EXPECT_EQ(calls_.acknowledgment.validResponseData, 0);
    EXPECT_EQ(calls_.acknowledgment.responseData.buffer, nullptr);
}

TEST_F(DriverListener, DataRequestsGoToTheRecordedListener) {
    // Just its address matters; nothing reads the integer.
    int sample = 0;
    calls_.data = &sample;
    const REDABuffer cookie = buffer("id");
    EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnDataRequest(nullptr, &cookie, &param_),
              &sample);
    PRESPsService_writerHistoryDriverListenerOnDataReturn(nullptr, &sample, &cookie, &param_);
    EXPECT_EQ(calls_.names, (std::vector<std::string>{"request", "return"}));

    // Each row sets up one way to end with a null answer and counts the messages it costs. With
    // "no operation" two appear, the missing operation and the null reply; an empty cookie stops
    // earlier, with its own error and no null reply.
    const struct {
        const char *name;
        const char *cookie;
        bool listener;
        bool operation;
        int errors;
        int nullReplies;
        int notImplemented;
    } rows[] = {
        {"empty cookie", "", true, true, 1, 0, 0},
        {"null answer", "id", true, true, 0, 1, 0},
        {"no operation", "id", true, false, 0, 1, 1},
        {"no listener", "id", false, false, 0, 1, 0},
    };
    // From here even a listener that is asked answers null, so every row can expect a null result
    // and differ in its messages alone.
    calls_.data = nullptr;
    for (const auto &row : rows) {
        slots_[6] = row.operation ? queueListenersSlotOf(&onDataRequest) : nullptr;
        // The fourth word alone decides who is asked. In the "no listener" row the writer's
        // read-write area still points to slots_, yet no missing operation is reported, so that
        // pointer is not used as a fallback.
        void *words[5] = {service_, writer_, nullptr, row.listener ? slots_ : nullptr, rw_};
        std::memcpy(&param_, words, sizeof(param_));
        calls_.names.clear();
        const REDABuffer c = buffer(row.cookie);
        // A new capture for each row, so counts do not add up across rows.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsService_writerHistoryDriverListenerOnDataRequest(nullptr, &c, &param_),
                  nullptr)
            << row.name;
        EXPECT_EQ(log.count("zero length cookie"), row.errors) << row.name << log.all();
        EXPECT_EQ(log.count("reply to data request is NULL"), row.nullReplies) << row.name;
        EXPECT_EQ(log.count("on_data_request is not implemented"), row.notImplemented) << row.name;
        if (row.errors == 1) {
            EXPECT_TRUE(calls_.names.empty()) << row.name; // the application is not asked
        }
    }
}

// ---- the reader queues' availability reports ----

// The service's event generator replaced by one that records the posts.
struct RecordedPosts {
    // One call of post, with the storage copied because the caller's memory need not outlive it.
    struct Post {
        const MOXEventListener *listener;
        MOXNtpTime time;
        std::vector<unsigned char> storage;
        // The number of leading storage octets that identify the event; the octets behind them are
        // payload.
        int keyLength;
        std::string activity;
    };
    // Starts with the function pointer to post, so whatever the service adds through its facade
    // ends up in this recorder.
    MOXEventGenerator parent{&post};
    MOXEventGenerator *saved = nullptr;
    COMMENDFacade *facade = nullptr;
    std::vector<Post> posts;
    // When set, posts are still recorded but answered with 0, which is how the tests play a
    // generator that cannot take an event.
    bool refuse = false;
    static inline RecordedPosts *current = nullptr;
    // Swaps the generator for the lifetime of the object, and the destructor puts the saved one
    // back. With a single current pointer, one recorder may exist at a time.
    explicit RecordedPosts(PRESPsService *service) : facade(service->facade) {
        saved = facade->eventGenerator;
        facade->eventGenerator = &parent;
        current = this;
    }
    ~RecordedPosts() {
        facade->eventGenerator = saved;
        current = nullptr;
    }
    static int post(MOXEventGenerator *, const MOXNtpTime *time, const MOXNtpTime *,
                    const MOXEventListener *listener, const void *storage, int keyLength,
                    const MOXEventActivityContextStorage *activity) {
        // The full MOX_EVENT_STORAGE_SIZE is copied, not just keyLength octets, so that a test can
        // look at the payload behind the key, such as octet 48.
        const auto *bytes = static_cast<const unsigned char *>(storage);
        current->posts.push_back({listener, *time,
                                  std::vector<unsigned char>(bytes, bytes + MOX_EVENT_STORAGE_SIZE),
                                  keyLength, activity->entry.record.format});
        return current->refuse ? 0 : 1;
    }
};

// Feeds the reader queue listener in two ways: a real virtual writer list reports through the
// function pointers in listener_, and the tests call the same functions directly with the same
// data.
class QueueListener : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        PsServiceFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        data_.groupScope = 0;
        data_.service = service_;
        // Event target and reader reference are the same weak reference, so a test can recognise
        // it in the storage of a posted event.
        data_.eventTarget = &target_;
        data_.keyed = 1;
        data_.readerWeakReference = &target_;
        // Positional initialisation: the four functions must stand in the order of the structure's
        // members.
        listener_ = PRESReaderQueueListener{
            PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups,
            PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups,
            PRESPsService_readerQueueListenerOnNewVirtualSample,
            PRESPsService_readerQueueListenerOnSendAppAck};
    }
    // A list whose writers wait for a "relay" group, reporting to the
    // service's reader-queue listener with this data.
    struct List {
        // A member, so the group names live until the destructor has deleted the list made from
        // them.
        pavo::test::vwl::EndpointGroups groups{{"relay", 1}};
        PRESReaderQueueVirtualWriterList *list = nullptr;
        PRESReaderQueueVirtualReader *reader = nullptr;
        List(const PRESReaderQueueListener *l, const PRESReaderQueueListenerData *d,
             const MOXNtpTime &endpointTimeout) {
            pavo::test::vwl::ListSettings s;
            s.endpointTimeout = endpointTimeout;
            const PRESSequenceEndpointGroup sequence = groups.sequence();
            const PRESReaderQueueVirtualWriterListProperty p =
                pavo::test::vwl::makeProperty(s, sequence);
            list = PRESReaderQueueVirtualWriterList_new(&p, l, d);
            const MIGRtpsGuid readerGuid = pavo::test::vwl::guid(0x107, 0x0A0A0A0Au);
            // Stays null when the list could not be created, so checking reader alone covers both
            // failures.
            reader = list != nullptr ? PRESReaderQueueVirtualWriterList_newVirtualReader(
                                           list, &readerGuid, nullptr, nullptr)
                                     : nullptr;
        }
        ~List() { PRESReaderQueueVirtualWriterList_delete(list); }
        // Asserting a GUID the list does not know yet creates the writer, and with a required
        // group missing the list reports this to the listener at once. Calling this method can
        // therefore already post an event.
        PRESReaderQueueVirtualWriter *writer(uint32_t objectId) {
            const MIGRtpsGuid g = pavo::test::vwl::guid(objectId);
            return PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, reader, nullptr, &g,
                                                                        0);
        }
    };
    // Packs data_ anew at each call into the same words_, so a pointer handed to a list earlier
    // stays valid and sees the new contents.
    PRESReaderQueueListenerData *data() {
        words_ = pavo::pres::psService::queueListenerData(data_);
        return &words_;
    }

    // Refers to no existing record. That is enough for checking keys, and an event that fires with
    // it fails its lookup in a way the log shows.
    REDAWeakReference target_{nullptr, 7, 9};
    pavo::pres::psService::ReaderQueueListenerData data_{};
    PRESReaderQueueListenerData words_{};
    PRESReaderQueueListener listener_{};
};

TEST_F(QueueListener, AWaitIsPostedForTheHeadOfItsListOnlyAndNeverAgainOnceExpired) {
    const MOXNtpTime start = clock_.now();
    // Declared before the list, so it is destroyed after it and the generator stays replaced while
    // the list is deleted.
    RecordedPosts recorded(service_);
    List h(&listener_, data(), MOXNtpTime{5, 0});
    ASSERT_NE(h.reader, nullptr);
    // The list reports both new writers; the second is not its head.
    PRESReaderQueueVirtualWriter *first = h.writer(0x10);
    PRESReaderQueueVirtualWriter *second = h.writer(0x11);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The head reported again posts under the same key: one pending.
    EXPECT_EQ(PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(&listener_,
                                                                                   data(), first),
              1);
    // The sum of three reports: the first writer posts one, the second writer none because it is
    // not the head, and the direct report of the first posts one more.
    ASSERT_EQ(recorded.posts.size(), 2u);
    for (const auto &p : recorded.posts) {
        EXPECT_EQ(p.listener,
                  reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[26]));
        EXPECT_EQ(p.keyLength, 16);
        // Both posts begin with the same 16 octets, the target reference, which are exactly the
        // key.
        EXPECT_EQ(std::memcmp(p.storage.data(), &target_, sizeof(target_)), 0);
        EXPECT_EQ(p.storage[48], 1); // the lost flag
        // The list's timeout of 5 seconds on top of the start of the wait; the test's clock has
        // not been moved since.
        EXPECT_EQ(p.time.sec, start.sec + 5);
        EXPECT_EQ(p.activity, "ON LOST MATCHED ENPOINT");
    }
    EXPECT_EQ(first->endpointWaitStart.sec, start.sec);

    // An expired wait is never armed again.
    first->endpointAvailable = 1;
    EXPECT_EQ(PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(&listener_,
                                                                                   data(), first),
              1);
    // The report returned 1 but the count did not move: an expired wait is a success with nothing
    // to do.
    EXPECT_EQ(recorded.posts.size(), 2u);

    // A refused post leaves the start time for the next report.
    first->endpointAvailable = 0;
    // Cleared so that a start time written in spite of the refused post would show below.
    first->endpointWaitStart = MOXNtpTime{0, 0};
    recorded.refuse = true;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(&listener_,
                                                                                   data(), first),
              0);
    EXPECT_EQ(first->endpointWaitStart.sec, 0);
    EXPECT_EQ(log.count("!add event"), 1) << log.all();
}

// Uses the service's own generator, so the two posts under one key really have to merge there.
TEST_F(QueueListener, TwoReportsBeforeTheTimeoutFireOneEvent) {
    List h(&listener_, data(), MOXNtpTime{5, 0});
    PRESReaderQueueVirtualWriter *vw = h.writer(0x10);
    ASSERT_NE(vw, nullptr);
    // The second report for this writer; creating it above already made the first.
    ASSERT_EQ(PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(&listener_,
                                                                                   data(), vw),
              1);
    // Six seconds pass the timeout of five, so the event is due.
    clock_.advanceSeconds(6);
    // The event looks for its target once; it is no record.
    LogCapture log(PRESLog_setBitmaps);
    // The cast relies on the fixture's service having a passive generator, which runs due events
    // when fire is called, here in the test's own thread.
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    ASSERT_TRUE(MOXEventPassiveGenerator_fire(generator, worker_));
    // The failed lookup serves as the counter: two pending events would log it twice.
    EXPECT_EQ(log.count("!goto WR pres psReader"), 1) << log.all();
}

TEST_F(QueueListener, AnApplicationAcknowledgementIsSentByAnEvent) {
    RecordedPosts recorded(service_);
    // The local variable hides the method of the same name, hence the explicit this.
    PRESReaderQueueListenerData *data = this->data();
    EXPECT_EQ(PRESPsService_readerQueueListenerOnSendAppAck(&listener_, data, nullptr), 1);
    ASSERT_EQ(recorded.posts.size(), 1u);
    // A different listener from that of the availability wait, which uses entry 26.
    EXPECT_EQ(recorded.posts[0].listener,
              reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[6]));
    EXPECT_EQ(recorded.posts[0].keyLength, 16);
    EXPECT_EQ(recorded.posts[0].activity, "SEND ACK");
    recorded.refuse = true;
    LogCapture log(PRESLog_setBitmaps);
    // A refused post reaches the queue as 0, together with one message.
    EXPECT_EQ(PRESPsService_readerQueueListenerOnSendAppAck(&listener_, data, nullptr), 0);
    EXPECT_EQ(log.count("!post app ack event"), 1) << log.all();
}

} // namespace
