// An enabled local writer of a pub/sub service, as enabling will leave it:
// its record in the service's writer table under a publisher, a writer
// history driver over a history plugin (the in-memory one, or the driver
// tests' scripted one), the session arrays, and communication writer
// services that record what each write hands them.
#ifndef tests_pres_psWriter_psWriterFixture_h
#define tests_pres_psWriter_psWriterFixture_h
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "../writerHistoryDriver/writerHistoryDriverFixture.h"
#include "commend/commend_facade.h"
#include "commend/commend_service.h"
#include "pres/pres_psWriter.h"
#include "writer_history/writer_history_sessionManager.h"

namespace pwtest {

// A communication writer service that keeps every write's arguments.
struct RecordingWriterService {
    // One recorded write. The numbers and the extra data are copied during the call, so they stay
    // as the service saw them even if the sample changes later. The sample pointer is kept as it
    // came, and can be followed only while that sample lives.
    struct Call {
        char service; // 'b' best effort, 'r' reliable, 'a' anonymous
        REDAWeakReference writer;
        REDASequenceNumber sn, firstSn, firstVirtualSn;
        int32_t inlineQosLength;
        bool withFilter;
        MOXNtpTime remaining;
        REDASequenceNumber virtualSn{};
        MIGRtpsGuid virtualWriter{};
        // The session sample and its extra data as the service saw it.
        const MIGGeneratorSample *sample = nullptr;
        std::array<unsigned char, MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE> extraData{};
    };
    // Must stay the first member: the callbacks receive a pointer to it and cast that straight
    // back to the whole recorder.
    COMMENDWriterService parent{};
    char name;
    std::vector<Call> *calls;
    // What every write returns, after the call has been recorded; a test sets another value to
    // play a service that answers differently.
    int result = 1;
    REDASequenceNumber reportSn{0, 0};
    // The best-effort service may rewrite the inline QoS length.
    int32_t inlineQosLengthAfter = -1;

    // What getMatchedDestinations reports: that many locators, each with
    // the service's name as its port.
    int32_t destinations = 0;

    RecordingWriterService(char n, std::vector<Call> *all) : name(n), calls(all) {
        parent.write = write;
        parent.getMatchedDestinations = matched;
    }
    // The count is stored even when no locator array is passed, so a caller can ask for the number
    // alone. The array's size is not known here, so destinations must not exceed what the caller
    // provides. With destinations at 2, the 'b' service fills two locators whose port is 98, the
    // character's code.
    static int matched(COMMENDWriterService *service, int32_t *count, MOXNetioLocator *locators,
                       const REDAWeakReference *, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingWriterService *>(service);
        for (int32_t i = 0; locators != nullptr && i < me->destinations; ++i) {
            MOXNetioLocator_initialize(&locators[i]);
            locators[i].port = static_cast<uint32_t>(me->name);
        }
        *count = me->destinations;
        return 1;
    }
    // Writers of other threads record too.
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static int write(COMMENDWriterService *service, int32_t *status,
                     const REDAWeakReference *writer, void *firstSn, void *firstVirtualSn,
                     void *sessionSample, const void *, const void *remaining, void **filter,
                     REDAWorker *) {
        auto *me = reinterpret_cast<RecordingWriterService *>(service);
        auto *g = static_cast<MIGGeneratorSample *>(sessionSample);
        // One mutex serves all recorders, because they may push into the same vector. It is held
        // to the end of the call, so the changes to the status and the sample below are covered
        // too. Readers of the vector take no lock, and so should look only once the writing
        // threads are done.
        std::lock_guard<std::mutex> hold(mutex());
        // The values follow the order of Call's members, so a member added in the middle of Call
        // must be added here as well. A missing remaining time is recorded as {-1, 0}, which keeps
        // it apart from a given time of zero. The filter is noted only as passed or not passed.
        me->calls->push_back({me->name, *writer, g->sn, *static_cast<REDASequenceNumber *>(firstSn),
                              *static_cast<REDASequenceNumber *>(firstVirtualSn),
                              g->inlineQosLength, filter != nullptr,
                              remaining != nullptr ? *static_cast<const MOXNtpTime *>(remaining)
                                                   : MOXNtpTime{-1, 0}});
        me->calls->back().virtualSn = g->virtualSn;
        std::memcpy(&me->calls->back().virtualWriter, g->virtualWriterGuid,
                    sizeof g->virtualWriterGuid);
        me->calls->back().sample = g;
        std::memcpy(me->calls->back().extraData.data(), g->extraData, sizeof g->extraData);
        if (status != nullptr) {
            *reinterpret_cast<REDASequenceNumber *>(status) = me->reportSn;
        }
        // Runs after the recording, so the call keeps the length that came in while the sample
        // carries the new one on to whoever reads it next. A negative value means no rewrite; 0 is
        // a real rewrite to an empty length.
        if (me->inlineQosLengthAfter >= 0) {
            g->inlineQosLength = me->inlineQosLengthAfter;
        }
        return me->result;
    }
};

// The scripted plugin whose addSample answers the codes queued in script,
// one per call, then 0.
struct ScriptedPlugin {
    whd::FakeHistoryPlugin fake;
    PAVO_WriterHistory_AddSampleFnc original = nullptr;
    std::deque<int> script;
    int adds = 0;
    static inline ScriptedPlugin *current = nullptr;

    // Saves the fake's own addSample before putting add in its place, since add still calls it.
    // The static function finds its script through current, so only one ScriptedPlugin may be
    // alive at a time.
    ScriptedPlugin() {
        current = this;
        original = fake.plugin.addSample;
        fake.plugin.addSample = add;
    }
    ~ScriptedPlugin() { current = nullptr; }
    // Takes the next code off the script, sets it as the fake's addSample code and lets the
    // original function run. With a script of {5, 0}, the first call runs with code 5, and the
    // second and all later ones with 0. The code is set on each call, so an earlier failure does
    // not stick once the script is empty.
    static int add(PAVO_WriterHistory_Plugin *p, int *count, PAVO_WriterHistory_Sample **out,
                   int32_t *ids, REDASequenceNumber *a, REDASequenceNumber *b,
                   PAVO_WriterHistory_Handle h, int kind, const MIGRtpsKeyHash *k,
                   const MOXNtpTime *t, const void *d, const MIGRtpsGuid *g,
                   const PAVO_WriterHistory_OriginalWriterInfo *o,
                   const PAVO_WriterHistory_OriginalWriterInfo *r, const MOXNtpTime *n, int create,
                   const PAVO_WriterHistory_TopicQueryInfo *q, const void *params, REDAWorker *w) {
        ScriptedPlugin &me = *current;
        ++me.adds;
        const int code = me.script.empty() ? 0 : me.script.front();
        if (!me.script.empty()) {
            me.script.pop_front();
        }
        me.fake.codes["addSample"] = code;
        const int rc = me.original(p, count, out, ids, a, b, h, kind, k, t, d, g, o, r, n, create,
                                   q, params, w);
        // A failing call reports no samples, whatever the original left in the count; the caller
        // must therefore pass a valid count pointer.
        if (rc != 0) {
            *count = 0;
        }
        return rc;
    }
};

// Owns everything a writer needs and takes it apart again. A test calls build once, then write,
// and reads calls_ to see which service got what. The record in the service's table holds plain
// pointers into the fixture's driver, type, arrays and recorders, so those must stay in place
// until TearDown has destroyed the endpoints.
class WriterFixture : public pstest::PsServiceFixture {
  protected:
    static constexpr uint32_t kWriterOid = 0x102;

    // A writer of sessions sessions over the in-memory history (or the
    // scripted plugin), best effort or reliable.
    void build(bool reliable, int sessions = 1, bool scripted = false) {
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        int reason = 0;
        PRESPsWriterGroupProperty gp{};
        gp.presentation.groupPresentationWord = 1;
        gp.publisherAutoEnable = 1;
        publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &gp,
                                               nullptr, 0, nullptr, worker_);
        ASSERT_NE(publisher_, nullptr);
        // The session count and the kinds must be set before make, which builds the driver from
        // these inputs.
        in_.sessions(sessions);
        in_.property.reliabilityKind = reliable ? 2 : 1;
        in_.property.historyKind = 1;
        if (scripted) {
            scripted_ = std::make_unique<ScriptedPlugin>();
            driver_ = in_.make(type_, &scripted_->fake.plugin);
        } else {
            memory_ = std::make_unique<whd::MemoryPlugin>();
            driver_ = in_.make(type_, memory_->plugin);
        }
        ASSERT_NE(driver_, nullptr);
        makeRecord(reliable, sessions);
        service_->bestEffortWriterService = &be_.parent;
        service_->reliableWriterService = &sr_.parent;
        service_->anonymousWriterService = &anon_.parent;
    }
    void TearDown() override {
        // The null checks here and below let TearDown run after a build that stopped at a failed
        // assertion, when only some of the objects exist.
        if (service_ != nullptr) {
            service_->bestEffortWriterService = nullptr;
            service_->reliableWriterService = nullptr;
            service_->anonymousWriterService = nullptr;
            for (auto &extra : extras_) {
                // The fixture deletes the driver itself a few lines down, so the record lets go of
                // it before the endpoint is destroyed.
                recordOf(extra->writer)->historyDriver = nullptr;
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                             extra->writer, worker_),
                          1);
                PRESWriterHistoryDriver_delete(extra->driver, nullptr);
            }
            extras_.clear();
            if (writer_ != nullptr) {
                rw()->historyDriver = nullptr;
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                             writer_, worker_),
                          1);
            }
            // The publisher goes after all its writers, since each writer's head points at the
            // group.
            if (publisher_ != nullptr) {
                int reason = 0;
                EXPECT_EQ(
                    PRESPsService_destroyGroup(&service_->parent, &reason, publisher_, worker_), 1);
            }
        }
        // The driver works over one of the two plugins, so it is deleted before they are released.
        if (driver_ != nullptr) {
            PRESWriterHistoryDriver_delete(driver_, nullptr);
            driver_ = nullptr;
        }
        scripted_.reset();
        memory_.reset();
        pstest::PsServiceFixture::TearDown();
    }
    // Steps back from the endpoint embedded in a writer record to the record itself. It holds only
    // for endpoints that sit in a PRESPsServiceWriterRW, as those from makeRecord do; any other
    // pointer would give a wrong address.
    static PRESPsServiceWriterRW *recordOf(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsServiceWriterRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceWriterRW, localEndpoint));
    }
    PRESPsServiceWriterRW *rw() const { return recordOf(writer_); }
    // Writes one sample with the given key through the first writer. The sample and the default
    // parameters live on this stack frame, so neither may be used after the call returns. A null
    // params means freshly initialized defaults.
    int write(uint32_t key, int *reason, PRESWriteParams *params = nullptr,
              REDASequenceNumber *sentSn = nullptr) {
        whd::Sample s{key};
        PRESWriteParams defaults{};
        PRESWriteParams_initialize(&defaults);
        return PRESPsWriter_writeInternal(writer_, sentSn, reason, -1, nullptr, nullptr, &s,
                                          params != nullptr ? params : &defaults, worker_);
    }
    // One more writer of the publisher over its own in-memory history
    // (kept to the end of the test).
    PRESLocalEndpoint *addWriter(uint32_t objectId) {
        // The object id must differ from kWriterOid and from those of earlier extra writers,
        // because the record's key is the publisher's object id together with this one. Returns
        // null, with nothing added, when the driver cannot be made.
        auto extra = std::make_unique<Extra>();
        extra->in.property.reliabilityKind = 1;
        extra->in.property.historyKind = 1;
        extra->in.writerGuid.objectId = objectId;
        extra->in.virtualGuid.objectId = objectId;
        extra->driver = extra->in.make(type_, extra->memory.plugin);
        if (extra->driver == nullptr) {
            return nullptr;
        }
        // makeRecord leaves its result in writer_, so the first writer is set aside and put back;
        // write and rw therefore keep working on the first one.
        PRESLocalEndpoint *first = writer_;
        makeRecord(reliableKind_ == 2, 1, objectId, extra->driver, extra->arrays);
        extra->writer = writer_;
        writer_ = first;
        // Read before the move below, after which extra is empty.
        PRESLocalEndpoint *added = extra->writer;
        extras_.push_back(std::move(extra));
        return added;
    }
    std::vector<char> services() const {
        std::vector<char> out;
        for (const auto &c : calls_) {
            out.push_back(c.service);
        }
        return out;
    }

    whd::FakeType type_;
    whd::DriverInputs in_;
    std::unique_ptr<whd::MemoryPlugin> memory_;
    std::unique_ptr<ScriptedPlugin> scripted_;
    PRESWriterHistoryDriver *driver_ = nullptr;
    std::vector<RecordingWriterService::Call> calls_;
    // The three recorders share one vector, so calls_ shows the order of writes across services as
    // well as within each.
    RecordingWriterService be_{'b', &calls_}, sr_{'r', &calls_}, anon_{'a', &calls_};
    void *publisher_ = nullptr;
    PRESLocalEndpoint *writer_ = nullptr;
    // A writer's session arrays.
    struct Arrays {
        // The record's write path points straight into these vectors, so they must not be resized
        // once makeRecord has run.
        std::vector<PRESPsServiceCommendWriters> commendWriters;
        std::vector<PAVO_WriterHistory_Sample *> sampleArray;
        std::vector<int32_t> sessionIds;
        std::vector<REDASequenceNumber> firstSn, secondSn, thirdSn;
    };
    struct Extra {
        whd::DriverInputs in;
        whd::MemoryPlugin memory;
        PRESWriterHistoryDriver *driver = nullptr;
        Arrays arrays;
        PRESLocalEndpoint *writer = nullptr;
    };
    Arrays arrays_;
    std::vector<REDASequenceNumber> &secondSn_ = arrays_.secondSn;
    // Held by pointer so that an Extra keeps its address when the vector grows; its record points
    // into its arrays.
    std::vector<std::unique_ptr<Extra>> extras_;
    int reliableKind_ = 1;

  private:
    void makeRecord(bool reliable, int sessions) {
        reliableKind_ = reliable ? 2 : 1;
        makeRecord(reliable, sessions, kWriterOid, driver_, arrays_);
    }
    // Creates the record under the publisher and fills in the endpoint, the session arrays and the
    // write path, then raises the group's endpoint count. The session count must be at least 1 for
    // the last regular index to be valid. The group must exist already, since its guid forms half
    // of the key.
    void makeRecord(bool reliable, int sessions, uint32_t objectId, PRESWriterHistoryDriver *driver,
                    Arrays &arrays) {
        auto *head = static_cast<PRESGroupHead *>(publisher_);
        REDACursor *cursor = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0],
                                                                &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_lockTable(cursor, nullptr));
        const PRESPsServiceLocalEndpointKey key{head->entity.guid.objectId, objectId};
        int exists = 0;
        REDAWeakReference self{};
        const PRESPsServiceWriterRO ro{};
        // Creates the record and returns its read-write area open for changes; the pointers and
        // counts below are filled in through it until the cursor is finished. The reference stored
        // in self is what the endpoint later uses to find its own record.
        auto *area = static_cast<PRESPsServiceWriterRW *>(REDACursor_assertAndModifyReadWriteArea(
            cursor, nullptr, &exists, &self, &key, &ro, serviceArea_));
        ASSERT_NE(area, nullptr);
        PRESLocalEndpoint *e = &area->localEndpoint;
        area->endpoint = e;
        area->reliability.kind = reliable ? 2 : 1;
        area->reliability.maxBlockingTime = MOXNtpTime{0, 0x19999999}; // 100 ms
        area->historyDriver = driver;
        area->typePlugin = &type_.plugin;
        area->typePluginEndpointData = type_.endpointData();
        area->flowControllerWord = -1;
        e->head.entity.state = 1;
        e->head.entity.guid = head->entity.guid;
        // Overwrites only the object id after the whole guid was copied, so the writer shares the
        // rest of its guid with the publisher.
        e->head.entity.guid.objectId = objectId;
        e->head.group = publisher_;
        e->head.service = &service_->parent;
        e->head.selfReference = self;
        EXPECT_TRUE(
            PRESStatusCondition_initialize(&e->head.entity.statusCondition, serviceArea_, worker_));
        arrays.commendWriters.resize(sessions);
        // Each session gets its own pair of numbers, so the writer reference in a recorded call
        // tells both session and kind: session 2 has 12 for best effort and 22 for reliable. From
        // eleven sessions on the ranges would meet, as 10 + 10 is also the reliable number of
        // session 0.
        for (int i = 0; i < sessions; ++i) {
            arrays.commendWriters[i].bestEffort =
                REDAWeakReference{nullptr, static_cast<uint32_t>(10 + i), 0};
            arrays.commendWriters[i].reliable =
                REDAWeakReference{nullptr, static_cast<uint32_t>(20 + i), 0};
        }
        arrays.sampleArray.assign(sessions, nullptr);
        arrays.sessionIds.assign(sessions, 0);
        arrays.firstSn.assign(sessions, REDASequenceNumber{0, 0});
        arrays.secondSn.assign(sessions, REDASequenceNumber{0, 0});
        arrays.thirdSn.assign(sessions, REDASequenceNumber{0, 0});
        PRESPsServiceWriterWritePath &w = area->writePath;
        w.sessionCount = sessions;
        w.commendWriters = arrays.commendWriters.data();
        w.sampleArray = arrays.sampleArray.data();
        w.sessionIds = arrays.sessionIds.data();
        w.firstSnArray = arrays.firstSn.data();
        w.secondSnArray = arrays.secondSn.data();
        w.thirdSnArray = arrays.thirdSn.data();
        w.pacingThreshold = -1;
        // Every session counts as a regular one: with 3 sessions the last index is 2.
        w.lastRegularSessionIndex = sessions - 1;
        REDACursor_finish(cursor);
        // The group counts its endpoint.
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writerGroup[0],
                                                                &cursor, nullptr, worker_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &head->selfReference));
        *static_cast<int32_t *>(REDACursor_modifyReadWriteArea(cursor, nullptr)) += 1;
        REDACursor_finish(cursor);
        // Set last, so when an assertion above fails during build, writer_ is still null and
        // TearDown does not try to destroy a half-made endpoint.
        writer_ = e;
    }
};

} // namespace pwtest

#endif
