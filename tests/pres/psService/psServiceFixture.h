// A pub/sub service over a participant of the participant fixture, with the
// service's two exclusive areas, and the names of its tables.
#ifndef tests_pres_psService_psServiceFixture_h
#define tests_pres_psService_psServiceFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../participant/participantFixture.h"
#include "mig/mig_interpreter.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psService.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_cursor.h"

// TearDown sets this to -1 before it destroys the service, so a countdown left by a test does not
// reach into the teardown or the next test.
extern "C" int PRESPsService_g_failCountdown;

namespace pstest {

// Enabling endpoints only marks them enabled while it lives: for tests of
// the code around the enable whose endpoints have no history to make.
class RecordLevelEnable {
  public:
    // The hook found at construction is kept and put back by the destructor, so the override ends
    // with the scope even when an ASSERT leaves the test early. Nested instances unwind correctly
    // because locals are destroyed in reverse order.
    RecordLevelEnable()
        : saved_(pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor) {
        pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor =
            [](PRESPsService *service, REDACursor *cursor, int writer, REDAWorker *worker) {
                return pavo::pres::psService::markEndpointEnabled(service, cursor, writer != 0,
                                                                  worker);
            };
    }
    ~RecordLevelEnable() {
        pavo::pres::psServiceStandInHooks().enableLocalEndpointWithCursor = saved_;
    }
    // A copy would hold the same saved hook and restore it a second time, possibly while another
    // override is meant to be in force.
    RecordLevelEnable(const RecordLevelEnable &) = delete;
    RecordLevelEnable &operator=(const RecordLevelEnable &) = delete;

  private:
    decltype(pavo::pres::PsServiceStandInHooks::enableLocalEndpointWithCursor) saved_;
};

// tableCount() looks up these names, so a service with its full set of tables gives 14. A table
// added to the service has to be added here too, or the count will not notice it.
inline const char *const kTableNames[] = {"pres psWriter",
                                          "pres psReader",
                                          "pres psRemoteReader",
                                          "pres psRemoteWriter",
                                          "pres writer matching remote reader",
                                          "pres reader matching remote writer",
                                          "pres writer matching remote reader pending",
                                          "pres reader matching remote writer pending",
                                          "pres psReaderGroup",
                                          "pres psWriterGroup",
                                          "pres semaphore",
                                          "pres filtered writer remote reader",
                                          "pres filtered type writer",
                                          "pres remote topicQuery"};

// Matches two entries of kTableNames, the writer and the reader pending tables.
inline bool isPendingTable(const char *name) {
    return std::strstr(name, "pending") != nullptr;
}

// The cast is unchecked: Fnc must be the real signature of the operation at that index, since a
// mismatch still compiles but makes the call undefined.
template <typename Fnc> Fnc slot(PRESPsService *service, int index) {
    return reinterpret_cast<Fnc>(service->parent.operations[index]);
}

// A match record, made by hand, of a remote endpoint and a local one in the
// writer (WRR) or reader (RRW) matching table by the local object id.
inline void insertMatch(PRESPsService *service, const MIGRtpsGuid &remote, uint32_t localObjectId,
                        int32_t state, int32_t compatible, REDAWorker *worker) {
    const uint32_t kind = localObjectId & 0x3Fu;
    // The low six bits choose the table: 0x102 gives 0x02 and goes to the writer side, 0x107 gives
    // 0x07 and goes to the reader side. Every kind other than these three falls through to the
    // reader side.
    const bool writerSide = kind == 0x02 || kind == 0x03 || kind == 0x0C;
    REDACursor *cursor = nullptr;
    // ASSERT in a void helper returns from the helper alone. The calling test runs on unless it
    // checks HasFatalFailure() itself.
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
        writerSide ? service->cursors.writerMatch[0] : service->cursors.readerMatch[0], &cursor,
        nullptr, worker));
    ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
    const PRESPsServiceMatchingKey key{remote, localObjectId};
    PRESPsServiceMatchingRO ro{};
    PRESPsServiceMatchingRW rw{};
    rw.state = state;
    rw.isCompatible = compatible;
    // EXPECT rather than ASSERT, so that a failure here still reaches the finish below and the
    // cursor with its table lock is not left open.
    EXPECT_TRUE(REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, nullptr, &key, &ro, &rw,
                                                  service->remoteEndpointRecordEA));
    REDACursor_finish(cursor);
}

// One datagram through the message interpreter of the service's facade,
// received at seconds, on the calling worker.
inline void parseDatagram(PRESPsService *service, const void *bytes, size_t size, int64_t seconds,
                          REDAWorker *worker) {
    // Words rather than bytes, so the message starts on a 4-byte boundary. The size rounds up with
    // spare zeroed bytes behind the data: 10 bytes take 10 / 4 + 2 = 4 words, that is 16 bytes.
    // The storage dies with this call, so nothing reached by the parse may keep a pointer into it.
    std::vector<uint32_t> storage(size / 4 + 2);
    std::memcpy(storage.data(), bytes, size);
    MIGInterpreter *interpreter = service->facade->interpreter;
    MIGInterpreterReceivedMessage received{};
    received.buffer =
        REDABuffer{static_cast<int32_t>(size), reinterpret_cast<char *>(storage.data())};
    received.loan = -1;
    received.receptionTime = MOXNtpTime{seconds, 0};
    MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter, 1, worker);
    ASSERT_NE(cx, nullptr);
    MIGInterpreter_parse(interpreter, cx, &received, worker);
}

// Builds its objects lazily: newService() creates the participant on first need, and a test stores
// the returned service in service_ to have it destroyed by TearDown. Settings must therefore be in
// place before the call that consumes them.
class PsServiceFixture : public prestest::ParticipantFixture {
  protected:
    void SetUp() override {
        prestest::ParticipantFixture::SetUp();
        resetServiceProperty();
    }
    // Starts again from the defaults, so a test can drop its own settings between two services.
    // The participant is not filled in here, because that would create it before the test has
    // finished configuring it; newService() does it.
    void resetServiceProperty() {
        PRESPsServiceProperty_getDefault(&serviceProperty_);
        serviceProperty_.workerFactory = env_.factory();
        serviceProperty_.database = env_.database();
        serviceProperty_.exclusiveArea = serviceArea_;
        serviceProperty_.remoteEndpointRecordEA = recordArea_;
        serviceProperty_.semaphoreTableEA = semaphoreArea_;
    }
    // Dependents go first: destroying the service still uses the participant and the worker, and
    // destroying the participant still needs what the base fixture tears down last.
    void TearDown() override {
        PRESPsService_g_failCountdown = -1;
        if (service_ != nullptr) {
            destroyService(service_);
        }
        if (participant_ != nullptr) {
            destroy(participant_);
        }
        prestest::ParticipantFixture::TearDown();
    }
    PRESParticipant *participant() {
        if (participant_ == nullptr) {
            // security_ is read at this one point. Setting it after the first participant() or
            // newService() call has no effect on the participant already made.
            participant_ = create(security_);
        }
        return participant_;
    }
    // The result is not stored in service_. A test that keeps it elsewhere must pass it to
    // destroyService() itself, before TearDown destroys the participant.
    PRESPsService *newService() {
        serviceProperty_.participant = participant();
        return PRESPsService_new(&serviceProperty_, worker_);
    }
    void destroyService(PRESPsService *service) {
        int failReason = 0;
        // Shutdown comes before delete, and the participant is detached from the service in
        // between, so it is not left pointing at a deleted object.
        EXPECT_EQ(slot<PRESServiceLifecycleFnc>(service, PRES_SERVICE_SLOT_SHUTDOWN)(
                      &service->parent, &failReason, worker_),
                  1);
        (void)PRESParticipant_setService(participant_, nullptr, worker_);
        slot<PRESServiceDeleteFnc>(service, PRES_SERVICE_SLOT_DELETE)(&service->parent, worker_);
        // Clearing the member lets a test destroy service_ early without TearDown destroying it
        // again.
        if (service == service_) {
            service_ = nullptr;
        }
        cleanup();
    }
    // A publisher or subscriber record with that object id (and fixed word).
    void addGroup(bool publisher, uint32_t objectId, int32_t fixedWord = 0) {
        REDACursor *cursor = nullptr;
        REDACursorPerWorker *perWorker =
            publisher ? service_->cursors.writerGroup[0] : service_->cursors.readerGroup[0];
        ASSERT_TRUE(
            REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceGroupKey key{objectId};
        int exists = 0;
        // The returned area belongs to the record under the cursor, so the fixed word is written
        // before the cursor is finished.
        void *rw = REDACursor_assertAndModifyReadWriteArea(cursor, nullptr, &exists, nullptr, &key,
                                                           nullptr, recordArea_);
        EXPECT_NE(rw, nullptr);
        // EXPECT with an explicit return instead of ASSERT, so the cursor is finished on the
        // failing path too.
        if (rw == nullptr) {
            REDACursor_finish(cursor);
            return;
        }
        if (publisher) {
            static_cast<PRESPsServiceWriterGroupRW *>(rw)->publisherFixedWord = fixedWord;
        } else {
            static_cast<PRESPsServiceReaderGroupRW *>(rw)->subscriberFixedWord = fixedWord;
        }
        REDACursor_finish(cursor);
    }
    int groupCount(bool publisher) {
        REDACursor *cursor = nullptr;
        REDACursorPerWorker *perWorker =
            publisher ? service_->cursors.writerGroup[0] : service_->cursors.readerGroup[0];
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_)) {
            // -1 keeps a cursor that could not be started apart from an empty table, which gives
            // 0.
            return -1;
        }
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }
    void clearGroups() {
        for (REDACursorPerWorker *perWorker :
             {service_->cursors.writerGroup[0], service_->cursors.readerGroup[0]}) {
            REDACursor *cursor = nullptr;
            ASSERT_TRUE(
                REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursor, nullptr, worker_));
            ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
            // Each table is walked from the top, removing the record the cursor stands on before
            // moving to the next. The first cursor is finished before the second table's is
            // started.
            REDACursor_gotoTopFnc(cursor);
            while (REDACursor_gotoNextFnc(cursor)) {
                ASSERT_TRUE(REDACursor_removeRecord(cursor, nullptr, nullptr));
            }
            REDACursor_finish(cursor);
        }
    }
    int tableCount() {
        int count = 0;
        for (const char *name : kTableNames) {
            count += hasTable(name) ? 1 : 0;
        }
        return count;
    }

    // These initialisers use env_, which is inherited and so already constructed when they run.
    REDAExclusiveArea *serviceArea_ = env_.area(22, "service");
    REDAExclusiveArea *semaphoreArea_ = env_.area(35, "semaphores");
    PRESPsServiceProperty serviceProperty_{};
    PRESParticipant *participant_ = nullptr;
    PRESPsService *service_ = nullptr;
    const PRESParticipantSecurityPlugins *security_ = nullptr;
};

} // namespace pstest

#endif
