// The writer activity and status listeners the writer services call: a
// matched remote reader stopped or resumed answering (the match's state,
// the writer's liveliness status and, for application acknowledgement, the
// history's view of the reader), when to answer a NACK, and each pair of a
// writer and a destination locator it starts or stops sending to, which
// reaches the service status listener on the event thread. Also the writer
// status dump logged when a reader is deactivated or a blocked write times
// out.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceReaderCallbacksI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "commend/commend_service.h"
#include "commend/commend_srWriterService.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_process.h"
#include "pres/pres_psReader.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/reda_orderedDataType.h"

namespace pavo::pres::psService {

namespace {

using readerCallbacks::LivelinessActivity;

// The worker cursors of the listeners.
constexpr int kMatchCursor = 2;
// Used by WriterMatch and by both halves of the locator pair report, the posting one and the event
// one. The accessors in PsWriterAccess.cpp use another slot.
constexpr int kWriterCursor = 6;
constexpr int kRemoteReaderCursor = 2;
// The service's event listeners these operations post to.
constexpr int kActiveRemoteReaderListener = 29;
// These two differ only in direction: reportLocatorPair picks one of them by its added flag, and
// the event side receives the same flag from its entry point.
constexpr int kNewWriterLocatorListener = 32;
constexpr int kDeleteWriterLocatorListener = 33;

// Tested against a writer's object id: 0xC2 has the bit set and is builtin, 0x02 does not and is a
// user writer.
constexpr uint32_t kBuiltinBit = 0x80u;
constexpr int32_t kBecameActive = 1;
constexpr int32_t kBecameInactive = 3;
// Counts the terminating zero, so at most 49 characters of a participant name are shown.
constexpr size_t kParticipantNameSize = 50;
constexpr int kLocatorTextSize = 100;

const char *matchTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRR);
}
// A mask test, so a state with any bit of INVALID counts as invalid. ALIVE and NOT_ALIVE are
// instead compared for equality by the listeners.
bool invalidState(int32_t state) {
    return (static_cast<uint32_t>(state) & PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID) != 0;
}

// What the reliable service keeps for a remote reader and hands back: the
// match record's weak reference, then the session index.
struct MatchSession {
    // Must stay the first member, because the record is filled by copying the raw bytes of the
    // cookie.
    REDAWeakReference match;
    // An index into the writer's session arrays, not a session id. sessionIdOf turns it into the
    // id.
    int32_t session;
};
// The whole record has to fit in the cookie. Adding a member can break this, and the build then
// stops here.
static_assert(sizeof(MatchSession) <= COMMEND_LISTENER_COOKIE_SIZE);

// Copies the bytes out instead of casting the pointer, so the argument needs no particular
// alignment and is not referred to afterwards. A null argument gives false and leaves out
// unchanged.
bool matchSessionOf(const void *argument, MatchSession *out) {
    if (argument == nullptr) {
        return false;
    }
    std::memcpy(out, argument, sizeof(*out));
    return true;
}

// The writer-locator event's storage.
struct LocatorPairStorage {
    // The key rather than a weak reference: the event looks the writer up again by key, and a miss
    // there means the writer has gone in the meantime.
    PRESPsServiceLocalEndpointKey writer;
    int32_t kind;
    unsigned char address[16];
    uint32_t port;
};
// The pair travels as raw bytes, written by reportLocatorPair and read back by
// onWriterLocatorPairEvent. The size is 8 bytes of key, 4 of kind, 16 of address and 4 of port,
// which leaves no room for padding.
static_assert(sizeof(LocatorPairStorage) == 32);

// The match record of a listener argument, then the enabled writer it
// names, each area open while the scope lives; writer() NULL after a
// failure, which is logged.
class WriterMatch {
  public:
    // Walks from the argument to the match record and opens its three areas, with match_ set last.
    // A non-null match() therefore proves that key() and ro() are set too, and the listeners test
    // only that. The writer's cursor is started here but not positioned until openWriter.
    WriterMatch(PRESPsService *me, const void *argument, REDAWorker *worker)
        : matches_(me->cursors.writerMatch[kMatchCursor], matchTable(), worker),
          writers_(me->cursors.writer[kWriterCursor], writerTable(), worker) {
        if (!matches_ || !matchSessionOf(argument, &session_)) {
            return;
        }
        // A reference that no longer resolves is logged at the local level, while the failures
        // after it are logged as exceptions.
        if (!matches_.gotoReference(&session_.match)) {
            PRESLog_logAt(MOX_LOG_BIT_LOCAL, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                          matchTable());
            return;
        }
        key_ = static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(matches_.get()));
        ro_ = static_cast<const PRESPsServiceMatchingRO *>(
            REDACursor_getReadOnlyAreaFnc(matches_.get()));
        if (key_ == nullptr || ro_ == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matchTable());
            return;
        }
        match_ = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches_.get(), nullptr));
        if (match_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, matchTable());
        }
    }
    // The object holds pointers into areas that its own cursors keep open, so a copy would share
    // them without controlling how long they last.
    WriterMatch(const WriterMatch &) = delete;
    WriterMatch &operator=(const WriterMatch &) = delete;

    // After the match's own checks: the writer of its read-only area.
    bool openWriter() {
        // Call this only after match() was found non-null, because ro_ is dereferenced below
        // without a check.
        if (!writers_) {
            return false;
        }
        if (!writers_.gotoReference(&ro_->localEndpoint)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
            return false;
        }
        writer_ = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writers_.get(), nullptr));
        if (writer_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
            return false;
        }
        if (writer_->endpoint == nullptr || writer_->endpoint->head.entity.state != 1) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
            // Cleared again so that writer() is non-null only for a writer that has an endpoint in
            // state 1, even if a caller ignores the return value.
            writer_ = nullptr;
            return false;
        }
        return true;
    }

    const PRESPsServiceMatchingKey *key() const { return key_; }
    const PRESPsServiceMatchingRO *ro() const { return ro_; }
    PRESPsServiceMatchingRW *match() const { return match_; }
    PRESPsServiceWriterRW *writer() const { return writer_; }
    int32_t session() const { return session_.session; }
    const REDAWeakReference &reference() const { return session_.match; }

  private:
    // Declared before writers_, so it is destroyed after it: the writer's cursor ends first, then
    // that of the match which led to it.
    ServiceCursor matches_;
    ServiceCursor writers_;
    MatchSession session_{};
    const PRESPsServiceMatchingKey *key_ = nullptr;
    const PRESPsServiceMatchingRO *ro_ = nullptr;
    PRESPsServiceMatchingRW *match_ = nullptr;
    PRESPsServiceWriterRW *writer_ = nullptr;
};

// Guards the lookup on both sides. With three sessions, index 2 gives sessionIds[2], while -1, 3
// or a missing array gives 0.
int32_t sessionIdOf(const PRESPsServiceWriterRW &w, int32_t index) {
    return w.writePath.sessionIds != nullptr && index >= 0 && index < w.writePath.sessionCount
               ? w.writePath.sessionIds[index]
               : 0;
}

// The remote reader record of a match, its read-only area (and, when
// asked, its read-write area modified) while the scope lives.
class RemoteReader {
  public:
    RemoteReader(PRESPsService *me, const REDAWeakReference &reference, bool modify,
                 REDAWorker *worker)
        : cursor_(me->cursors.remoteReader[kRemoteReaderCursor], remoteReaderTable(), worker) {
        if (!cursor_) {
            return;
        }
        // The reference comes from the read-only area of the match, so the match must still be
        // open when this object is built.
        if (!cursor_.gotoReference(&reference)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, remoteReaderTable());
            return;
        }
        ro_ = static_cast<const PRESPsServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(cursor_.get()));
        if (ro_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                              remoteReaderTable());
            return;
        }
        if (modify) {
            rw_ = static_cast<PRESPsServiceRemoteReaderRW *>(
                REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
            if (rw_ == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                                  remoteReaderTable());
                // Dropping ro_ as well makes ro() alone a full success test in both modes. When
                // modify is true, a non-null ro() implies a non-null rw().
                ro_ = nullptr;
            }
        }
    }
    const PRESPsServiceRemoteReaderRO *ro() const { return ro_; }
    PRESPsServiceRemoteReaderRW *rw() const { return rw_; }

  private:
    ServiceCursor cursor_;
    const PRESPsServiceRemoteReaderRO *ro_ = nullptr;
    PRESPsServiceRemoteReaderRW *rw_ = nullptr;
};

// The history's view of an application-acknowledging reader whose
// activity changed; true when there is nothing to do or it succeeded.
bool assertInHistory(PRESPsService *me, WriterMatch &m, bool active, REDAWorker *worker) {
    PRESPsServiceWriterRW *w = m.writer();
    // Two conditions must hold before the history hears of the change: the writer uses an
    // acknowledgment kind other than 0, and so does the reader. The writer's is tested first
    // because it needs no further record to be opened.
    if (w->reliability.acknowledgmentKind == 0) {
        return true;
    }
    // Only read-only data is needed, the kind and the virtual GUID, so the read-write area is not
    // opened.
    RemoteReader reader(me, m.ro()->remoteEndpoint, false, worker);
    if (reader.ro() == nullptr) {
        return false;
    }
    const int32_t ackKind = reader.ro()->reliability.acknowledgmentKind;
    if (ackKind == 0) {
        return true;
    }
    // The history is given the reader's virtual GUID and acknowledgment kind, not the writer's
    // kind. A missing history driver counts as a failure here, since both sides asked for
    // acknowledgment.
    if (w->historyDriver == nullptr ||
        !PRESWriterHistoryDriver_assertRemoteReader(w->historyDriver, 0, &reader.ro()->virtualGuid,
                                                    nullptr, sessionIdOf(*w, m.session()), ackKind,
                                                    active ? 1 : 0, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                          active ? "active remote reader" : "inactive remote reader");
        return false;
    }
    return true;
}

void logLivelinessChange(const char *change, const MIGRtpsGuid &reader) {
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_sssxxxx, "local writer",
                  change, "remote reader", reader.hostId, reader.appId, reader.instanceId,
                  reader.objectId);
}

// The topic queries a reader that came back may now be served.
bool postActiveReader(PRESPsService *me, WriterMatch &m, REDAWorker *worker) {
    // Opened for modification because announcedWord64 is in the read-write area, although it is
    // only read here.
    RemoteReader reader(me, m.ro()->remoteEndpoint, true, worker);
    if (reader.rw() == nullptr) {
        return false;
    }
    // The event gets this structure as plain bytes. The assertion fixes its size at 24, so a
    // change of layout is noticed here and has to be matched by whatever reads the event's
    // storage.
    struct {
        REDAWeakReference match;
        uint64_t topicQueryWord;
    } storage{m.reference(), reader.rw()->announcedWord64};
    static_assert(sizeof(storage) == 24);
    const MIGRtpsGuid &g = m.key()->remoteGuid;
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[kActiveRemoteReaderListener]);
    if (!postListenerEvent(me, listener, MOXNtpTime{0, 0}, &storage, sizeof(storage),
                           sizeof(storage), "ON REMOTE 0x%08X,0x%08X,0x%08X:0x%08X DR ACTIVE",
                           {g.hostId, g.appId, g.instanceId, g.objectId})) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// ---- the writer status dump ----

void print(const char *method, const char *format, ...) PAVO_PRINTF_LIKE(2, 3);
// The line is formatted first, into at most 512 bytes, and then printed through a plain "%s". A
// percent sign inside an entity name is thus printed as text and not taken for a format.
void print(const char *method, const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    (void)MOXLog_vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    (void)MOXLogParamString_printWithParams(0, MOX_LOG_BIT_REMOTE, MODULE_PRES, __FILE__, __LINE__,
                                            method, "%s", line);
}

// The count comes from a record and bounds a loop over a fixed list, so it is forced into the
// range 0 to PRES_LOCATOR_LIST_MAX_COUNT: -1 becomes 0, and one above the maximum becomes the
// maximum.
int32_t boundedLocatorCount(const PRESLocatorQosPolicy &list) {
    return list.count < 0                             ? 0
           : list.count > PRES_LOCATOR_LIST_MAX_COUNT ? PRES_LOCATOR_LIST_MAX_COUNT
                                                      : list.count;
}

void printSns(const char *method, const REDASequenceNumber *sns, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // Joins the two halves into one number: high 1 and low 5 give 4294967301.
        const long long v = (static_cast<long long>(sns[i].high) << 32) | sns[i].low;
        // Commas separate the values and the last one ends the line. With n of 0 nothing is
        // printed, not even the line end, but run always passes at least 1.
        print(method, i + 1 < n ? "%lld, " : "%lld\n", v);
    }
}

// One dump of a writer's status, and of one remote reader's when it is given. run first collects
// the sequence numbers, one per session, and prints only afterwards. The object keeps a reference
// to the caller's open writer area, so it must not outlive that area; it is meant to be built, run
// once and dropped.
class StatusDump {
  public:
    StatusDump(PRESPsService *me, const PRESPsServiceWriterRW &w, const MIGRtpsGuid *reader,
               int reason, REDAWorker *worker)
        : me_(me), w_(w), reader_(reader), reason_(reason), worker_(worker) {}

    ~StatusDump() {
        // The pointers start out at the two inline numbers, which must not be freed. Only a
        // pointer that run has redirected away from them goes to the heap.
        if (writerSns_ != &inlineSns_[0]) {
            MOXOsapiHeap_freeArray(writerSns_);
        }
        if (readerSns_ != &inlineSns_[1]) {
            MOXOsapiHeap_freeArray(readerSns_);
        }
    }
    // A copy would point into the original's inline numbers or free the same heap arrays a second
    // time.
    StatusDump(const StatusDump &) = delete;
    StatusDump &operator=(const StatusDump &) = delete;

    void run() {
        // A count of 0 is treated as one session. One session fits in the inline numbers, so the
        // heap is used only from two sessions on.
        const int32_t n = w_.writePath.sessionCount > 0 ? w_.writePath.sessionCount : 1;
        if (n > 1) {
            writerSns_ = nullptr;
            readerSns_ = nullptr;
            if (!MOXOsapiHeap_allocateArray(&writerSns_, n, REDASequenceNumber) ||
                !MOXOsapiHeap_allocateArray(&readerSns_, n, REDASequenceNumber)) {
                PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, n,
                                  static_cast<int>(sizeof(REDASequenceNumber)));
                return;
            }
        }
        // Queried before anything is printed, so a failure here leaves no half-written dump in the
        // log.
        if (reader_ != nullptr && !readerProgress(n)) {
            return;
        }
        for (int32_t i = 0; i < n; ++i) {
            // Without an array of first numbers, each session shows 0.
            writerSns_[i] = w_.writePath.firstSnArray != nullptr ? w_.writePath.firstSnArray[i]
                                                                 : REDASequenceNumber{0, 0};
        }
        header();
        char guid[64];
        REDABuffer buffer{static_cast<int32_t>(sizeof(guid)), guid};
        const MIGRtpsGuid &g = w_.endpoint->head.entity.guid;
        (void)REDAOrderedDataType_toStringQuadInt(&g, &buffer);
        if (w_.publicationName.name != nullptr) {
            print(kMethod, "\tLocal writer: \"%s\" (%s)\n", w_.publicationName.name, guid);
        } else {
            print(kMethod, "\tLocal writer: (%s)\n", guid);
        }
        print(kMethod, "\tWriter's first available sequence number: ");
        printSns(kMethod, writerSns_, n);
        print(kMethod, "\tWriter's unacknowledged sample count: %d\n",
              w_.writePath.nonReclaimableCount);
        if (reader_ != nullptr) {
            remoteReader(n);
        }
    }

  private:
    static constexpr const char *kMethod = "PRESPsService_logWriterStatusInfo";

    // Asks the reliable writer service once per session, using the reliable writer at the same
    // index in commendWriters. One failed session ends the whole query, because the numbers are
    // printed as one list.
    bool readerProgress(int32_t n) {
        COMMENDWriterService *srw = me_->reliableWriterService;
        for (int32_t i = 0; i < n; ++i) {
            COMMENDWriterServiceMatchedSubscriptionStatistics stats{};
            const REDAWeakReference *writer = w_.writePath.commendWriters != nullptr
                                                  ? &w_.writePath.commendWriters[i].reliable
                                                  : nullptr;
            if (srw == nullptr || srw->getMatchedSubscriptionStatistics == nullptr ||
                writer == nullptr ||
                !srw->getMatchedSubscriptionStatistics(srw, &stats, reader_, writer, 0, worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "srw getMatchedSubscriptionStatistics");
                return false;
            }
            // This entry of the statistics is the one printed as the reader's lowest
            // unacknowledged sequence number.
            readerSns_[i] = stats.sequenceNumbers[1];
        }
        return true;
    }

    // The buffer must hold kParticipantNameSize bytes and be zeroed by the caller. The result of
    // the lookup is ignored, so a name that was not found simply shows as the empty string already
    // there.
    void participantName(char *buffer) {
        uint32_t length = kParticipantNameSize;
        // The first three words of the GUID identify the participant. The object id names the
        // endpoint inside it and is left out.
        const uint32_t prefix[3] = {reader_->hostId, reader_->appId, reader_->instanceId};
        (void)PRESParticipant_getRemoteParticipantName(me_->parent.participant, buffer, &length,
                                                       prefix, 1, worker_);
        // Ends the text at index 49 whatever the lookup wrote.
        buffer[kParticipantNameSize - 1] = '\0';
    }

    // Reason 0 is a deactivation and 1 a timeout, whose wording depends on whether the reader is
    // known. Any other reason prints no title, and the details follow directly.
    void header() {
        if (reason_ == 0) {
            print(kMethod, "%s:Deactivating remote reader\n", kMethod);
        } else if (reason_ == 1 && reader_ != nullptr) {
            print(kMethod, "%s:Timeout due to remote reader\n", kMethod);
        } else if (reason_ == 1) {
            print(kMethod,
                  "%s:Timeout, unable to determine due to which remote reader when using "
                  "multi-channel.\n",
                  kMethod);
        }
    }

    void remoteReader(int32_t n) {
        ServiceCursor readers(me_->cursors.remoteReader[kRemoteReaderCursor], remoteReaderTable(),
                              worker_);
        if (!readers) {
            return;
        }
        // Only the reader's GUID is at hand, so its record is found by key and not by weak
        // reference.
        const PRESPsServiceRemoteEndpointKey key{*reader_};
        if (!readers.gotoKey(&key)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, remoteReaderTable());
            return;
        }
        const auto *ro = static_cast<const PRESPsServiceRemoteReaderRO *>(
            REDACursor_getReadOnlyAreaFnc(readers.get()));
        // The locator lists are in the read-write area. It is opened for that but only read, and
        // finished at the end of the method.
        const auto *rw = static_cast<const PRESPsServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(readers.get(), nullptr));
        if (ro == nullptr || rw == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, remoteReaderTable());
            return;
        }
        char participant[kParticipantNameSize] = {};
        participantName(participant);
        const char *name = ro->subscriptionName.name;
        // Either name may be missing. With reader R and participant P the line shows "R:P", with R
        // alone "R", and with P alone ":P", where the colon marks it as the participant's. The
        // GUID is printed in all cases.
        if (name != nullptr && participant[0] != '\0') {
            print(kMethod, "\tRemote reader: \"%s:%s\" ", name, participant);
        } else if (name != nullptr) {
            print(kMethod, "\tRemote reader: \"%s\" ", name);
        } else if (participant[0] != '\0') {
            print(kMethod, "\tRemote reader: \":%s\" ", participant);
        } else {
            print(kMethod, "\tRemote reader: ");
        }
        char guid[64];
        REDABuffer buffer{static_cast<int32_t>(sizeof(guid)), guid};
        (void)REDAOrderedDataType_toStringQuadInt(reader_, &buffer);
        print(kMethod, "(%s)\n\tReader's lowest unacknowledged sequence number: ", guid);
        printSns(kMethod, readerSns_, n);
        print(kMethod, "\tReader's max samples: %d\n\tReader's locators: ", ro->recvQueueSize);
        // Unicast locators come first, then multicast, printed as one list.
        const PRESLocatorQosPolicy *lists[2] = {&rw->unicastLocators.policy,
                                                &rw->multicastLocators.policy};
        const int32_t counts[2] = {boundedLocatorCount(*lists[0]), boundedLocatorCount(*lists[1])};
        const int32_t total = counts[0] + counts[1];
        int32_t printed = 0;
        for (int l = 0; l < 2; ++l) {
            for (int32_t i = 0; i < counts[l]; ++i) {
                char text[kLocatorTextSize] = {};
                (void)MOXNetioLocator_toString(&lists[l]->locators[i], nullptr, text,
                                               kLocatorTextSize);
                // The running count spans both lists, so only the very last locator ends the line.
                // Two unicast and one multicast locator print as "a, b, c" and a line end.
                print(kMethod, ++printed < total ? "%s, " : "%s\n", text);
            }
        }
        // With no locators the loops print nothing, and the heading would be left without its line
        // end.
        if (total == 0) {
            print(kMethod, "\n");
        }
        (void)REDACursor_finishReadWriteArea(readers.get());
    }

    PRESPsService *me_;
    const PRESPsServiceWriterRW &w_;
    const MIGRtpsGuid *reader_;
    int reason_;
    REDAWorker *worker_;
    // Storage for the usual case of one session: the first number is the writer's, the second the
    // reader's.
    REDASequenceNumber inlineSns_[2] = {};
    REDASequenceNumber *writerSns_ = &inlineSns_[0];
    REDASequenceNumber *readerSns_ = &inlineSns_[1];
};

// ---- the writer-locator reports ----

int reportLocatorPair(COMMENDWriterStatusListener *listener, const void *cookie,
                      uint32_t writerObjectId, const MOXNetioLocator *locator, bool added,
                      REDAWorker *worker) {
    // Builtin writers are not reported. This counts as success and comes before the other checks,
    // so it needs neither a cookie nor a locator.
    if ((writerObjectId & kBuiltinBit) != 0) {
        return 1;
    }
    auto *me = static_cast<PRESPsService *>(listener->data);
    if (me == nullptr || cookie == nullptr || locator == nullptr) {
        return 0;
    }
    // The cookie here holds a WriterServiceRef and not the MatchSession that the activity
    // listeners receive. It is copied out by bytes for the same reason as there.
    WriterServiceRef ref{};
    std::memcpy(&ref, cookie, sizeof(ref));
    LocatorPairStorage storage{};
    {
        // The block limits the cursor to the key lookup, so its scope is over before the event is
        // posted.
        ServiceCursor writers(me->cursors.writer[kWriterCursor], writerTable(), worker);
        if (!writers) {
            return 0;
        }
        if (!writers.gotoReference(&ref.writer)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
            return 0;
        }
        const auto *key =
            static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(writers.get()));
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, writerTable());
            return 0;
        }
        // The weak reference is exchanged for the key, which is what the event uses to find the
        // writer later.
        storage.writer = *key;
    }
    storage.kind = locator->kind;
    // The copy below takes the size of the storage's array, so the locator's address must have
    // exactly that size.
    static_assert(sizeof(storage.address) == sizeof(locator->address));
    std::memcpy(storage.address, &locator->address, sizeof(storage.address));
    storage.port = locator->port;
    const auto *l = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[added ? kNewWriterLocatorListener : kDeleteWriterLocatorListener]);
    if (!postListenerEvent(me, l, MOXNtpTime{0, 0}, &storage, sizeof(storage), 0,
                           added ? "NEW DW LOCATOR" : "DELETE DW LOCATOR", {writerObjectId})) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

using StatusListenerLocatorFunction = void (*)(void *data, const MIGRtpsGuid *writer,
                                               const MOXNetioLocator *locator, REDAWorker *worker);

// Runs on the event thread, some time after reportLocatorPair posted the pair. It returns 1 also
// when there is nobody to tell or the writer no longer exists; 0 is kept for real failures.
int onWriterLocatorPairEvent(PRESPsService *me, const void *storageBytes, bool added,
                             REDAWorker *worker) {
    LocatorPairStorage storage{};
    std::memcpy(&storage, storageBytes, sizeof(storage));
    MIGRtpsGuid writerGuid{};
    {
        // The cursor's scope ends before the status listener is called, so the listener does not
        // run with the writer's record held by this cursor. That is why the GUID is copied out.
        ServiceCursor writers(me->cursors.writer[kWriterCursor], writerTable(), worker);
        if (!writers) {
            return 0;
        }
        // The writer may have been deleted between posting and now. This is expected, so it is
        // logged at the local level and no report is made.
        if (!writers.gotoKey(&storage.writer)) {
            PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, writerTable());
            return 1;
        }
        int reason = 0;
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteAreaSafe(writers.get(), &reason));
        if (rw == nullptr) {
            // The record can also be removed after the lookup found it. The reason code separates
            // this harmless case from a real failure to open the area, which is logged as an
            // exception.
            if (reason == REDA_RETURN_RECORD_REMOVED) {
                PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable());
                return 1;
            }
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "in \"%s\" table", writerTable());
            return 0;
        }
        if (rw->endpoint != nullptr) {
            writerGuid = rw->endpoint->head.entity.guid;
        }
        (void)REDACursor_finishReadWriteArea(writers.get());
    }
    // The status listener is read as an array of pointers: slot 0 is the data handed back to the
    // callback, slot 1 the callback for a new pair and slot 2 the one for a deleted pair. A
    // missing listener or callback means that nothing is reported.
    auto *const *slots = static_cast<void *const *>(me->statusListener);
    if (slots == nullptr || slots[added ? 1 : 2] == nullptr) {
        return 1;
    }
    // Rebuilt from the fields that were stored; the rest of the locator stays zero.
    MOXNetioLocator locator{};
    locator.kind = storage.kind;
    std::memcpy(&locator.address, storage.address, sizeof(storage.address));
    locator.port = storage.port;
    // Both the GUID and the locator are locals of this call, so the callback has to copy whatever
    // it wants to keep.
    reinterpret_cast<StatusListenerLocatorFunction>(slots[added ? 1 : 2])(slots[0], &writerGuid,
                                                                          &locator, worker);
    return 1;
}

int locatorPairEvent(const MOXEventListener *listener, const void *storage, bool added,
                     REDAWorker *worker) {
    if (!onWriterLocatorPairEvent(serviceOfListener(listener), storage, added, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "onWriterLocatorPairEvent");
    }
    // The event returns 0 in either case. A failure shows only in the log.
    return 0;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_writerActivityListenerOnRemoteReaderInactive(
    struct COMMENDWriterActivityListener *listener, const void *remoteReader,
    struct REDAWorker *worker) {
    auto *me = listener != nullptr ? static_cast<PRESPsService *>(listener->data) : nullptr;
    if (me == nullptr) {
        return 0;
    }
    // Despite its name, remoteReader is the cookie holding a MatchSession.
    WriterMatch m(me, remoteReader, worker);
    if (m.match() == nullptr) {
        return 0;
    }
    LivelinessActivity activity(me, m.key()->localObjectId, "DW", worker);
    // The state is checked first, so the writer's record is not opened for a match that is already
    // invalid.
    if (invalidState(m.match()->state) || !m.openWriter()) {
        return 0;
    }
    const MIGRtpsGuid reader = m.key()->remoteGuid;
    // Only the change from ALIVE updates the status and the history, so a repeated report is not
    // counted twice. The dump further down is still made for it.
    if (m.match()->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE) {
        m.match()->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE;
        PRESPsService_changeWriterLivelinessStatus(me, m.writer(), &reader, 1, kBecameInactive,
                                                   worker);
        logLivelinessChange("BECAME_INACTIVE", reader);
        // A failure here returns before the dump, and the match stays NOT_ALIVE.
        if (!assertInHistory(me, m, false, worker)) {
            return 0;
        }
    }
    // The dump makes the same check itself. Here it saves the call, which is made while the match
    // and the writer are both open.
    if (PRESLog_isEnabled(MOX_LOG_BIT_REMOTE, kSubmodule)) {
        PRESPsService_logWriterStatusInfo(me, m.writer(), &reader, 0, worker);
    }
    return 1;
}

int PRESPsService_writerActivityListenerOnRemoteReaderActive(
    struct COMMENDWriterActivityListener *listener, const void *remoteReader,
    struct REDAWorker *worker) {
    auto *me = listener != nullptr ? static_cast<PRESPsService *>(listener->data) : nullptr;
    if (me == nullptr) {
        return 0;
    }
    WriterMatch m(me, remoteReader, worker);
    if (m.match() == nullptr) {
        return 0;
    }
    LivelinessActivity activity(me, m.key()->localObjectId, "DW", worker);
    if (invalidState(m.match()->state) || !m.openWriter()) {
        return 0;
    }
    // Mirrors the inactive case: a reader that is not marked NOT_ALIVE has nothing to resume, so a
    // repeated report succeeds without touching the status, the events or the history.
    if (m.match()->state != PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE) {
        return 1;
    }
    const MIGRtpsGuid reader = m.key()->remoteGuid;
    m.match()->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
    PRESPsService_changeWriterLivelinessStatus(me, m.writer(), &reader, 1, kBecameActive, worker);
    logLivelinessChange("BECAME_ACTIVE", reader);
    // The event is posted before the history is told. If posting fails, the history step is
    // skipped, while the match is already ALIVE and the liveliness status already changed.
    if (!postActiveReader(me, m, worker)) {
        return 0;
    }
    return assertInHistory(me, m, true, worker) ? 1 : 0;
}

// Works out when to answer a reader's request: now plus a random delay drawn from the writer's
// protocol limits. On a return of 0 neither newTime nor snooze has been written.
int PRESPsService_writerActivityListenerOnStateRequest(
    struct COMMENDWriterActivityListener *listener, MOXNtpTime *newTime, MOXNtpTime *snooze,
    const MOXNtpTime *now, const void *remoteReader, struct REDAWorker *worker) {
    auto *me = listener != nullptr ? static_cast<PRESPsService *>(listener->data) : nullptr;
    if (me == nullptr || newTime == nullptr || snooze == nullptr || now == nullptr) {
        return 0;
    }
    WriterMatch m(me, remoteReader, worker);
    // Unlike the two activity changes, this does not test the match's state; an open match and an
    // enabled writer are enough.
    if (m.match() == nullptr || !m.openWriter()) {
        return 0;
    }
    const MOXNtpTime &low = m.writer()->protocol.protocolMinDelay;
    const MOXNtpTime &high = m.writer()->protocol.protocolMaxDelay;
    const MOXNtpTime zero{0, 0};
    // With both limits zero there is no delay to choose, and 0 is returned with the outputs unset.
    if (MOXNtpTime_compare(low, zero) == 0 && MOXNtpTime_compare(high, zero) == 0) {
        return 0;
    }
    MOXNtpTime delay = high;
    MOXOsapiHost_generateRandomTime(&delay, &low, &high);
    // newTime is a point in time, not a span. With now at 10 s and a drawn delay of 0.2 s it
    // becomes 10.2 s.
    MOXNtpTime_add(*newTime, *now, delay);
    *snooze = zero;
    return 1;
}

int PRESPsService_writerStatusListenerOnNewWriterLocatorPair(
    struct COMMENDWriterStatusListener *listener, const void *cookie, uint32_t writerObjectId,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker) {
    return reportLocatorPair(listener, cookie, writerObjectId, locator, true, worker);
}

int PRESPsService_writerStatusListenerOnDeletedWriterLocatorPair(
    struct COMMENDWriterStatusListener *listener, const void *cookie, uint32_t writerObjectId,
    const struct MOXNetioLocator *locator, struct REDAWorker *worker) {
    return reportLocatorPair(listener, cookie, writerObjectId, locator, false, worker);
}

// Entry point for pairs posted with the new locator listener. The time arguments are not used; the
// stored pair and the service found through the listener are all it needs.
int PRESPsService_onNewWriterLocatorPairEvent(const struct MOXEventListener *listener,
                                              struct MOXNtpTime *, struct MOXNtpTime *,
                                              const struct MOXNtpTime *, const struct MOXNtpTime *,
                                              const struct MOXNtpTime *, void *storage,
                                              struct REDAWorker *worker) {
    return locatorPairEvent(listener, storage, true, worker);
}

// Counterpart for pairs that ended. It must stay matched with the delete locator listener, because
// the stored bytes do not say which direction they report.
int PRESPsService_onDeleteWriterLocatorPairEvent(const struct MOXEventListener *listener,
                                                 struct MOXNtpTime *, struct MOXNtpTime *,
                                                 const struct MOXNtpTime *,
                                                 const struct MOXNtpTime *,
                                                 const struct MOXNtpTime *, void *storage,
                                                 struct REDAWorker *worker) {
    return locatorPairEvent(listener, storage, false, worker);
}

void PRESPsService_logWriterStatusInfo(struct PRESPsService *service,
                                       const struct PRESPsServiceWriterRW *writerRW,
                                       const struct MIGRtpsGuid *remoteReader, int reason,
                                       struct REDAWorker *worker) {
    // Checks the log level before anything else is done, so a disabled log costs no statistics
    // queries and no formatting.
    if (service == nullptr || writerRW == nullptr || writerRW->endpoint == nullptr ||
        !PRESLog_isEnabled(MOX_LOG_BIT_REMOTE, kSubmodule)) {
        return;
    }
    const MIGRtpsGuid zero{};
    // An all-zero GUID is taken as no reader, just like a null pointer. The dump then leaves out
    // the reader's part, and a timeout, reason 1, gets the title saying that the reader could not
    // be determined.
    const bool given =
        remoteReader != nullptr && std::memcmp(remoteReader, &zero, sizeof(zero)) != 0;
    // The temporary lives until the end of this statement, so its arrays are released before the
    // function returns.
    StatusDump(service, *writerRW, given ? remoteReader : nullptr, reason, worker).run();
}

} // extern "C"
