// A pub/sub service with a known remote participant, a local topic
// "Square" of type "ShapeType", a publisher, local writers made through the
// service and given the session arrays an enable leaves, and communication
// writer services that record every remote reader they are given.
#ifndef tests_pres_psLink_psLinkFixture_h
#define tests_pres_psLink_psLinkFixture_h
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../psService/psServiceRemoteEndpointFixture.h"
#include "cdr/typeCodeCorpus.h"
#include "commend/commend_anonWriterService.h"
#include "commend/commend_beWriterService.h"
#include "commend/commend_srWriterService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_topic.h"
#include "support/typePluginDoubles.h"

namespace linktest {

// A writer service that keeps each assertRemoteReader and removeRemoteReader,
// and the entries it holds. The fixture's communication writers carry the
// local writer's object id in their reference's epoch and the session in the
// last two digits of its index (100 + i, 200 + i, 300).
struct RecordingWriterService {
    // One assertRemoteReader call as it arrived. The locators and the signature are copied, so a
    // test can look at them after the caller's own structures are gone.
    struct Assert {
        char service;
        REDAWeakReference writer;
        MIGRtpsGuid reader;
        std::vector<MOXNetioLocator> unicast, multicast, session;
        int32_t durabilityClass = 0;
        int32_t filterIndex = 0;
        std::array<unsigned char, 16> filterSignature{};
        // The fields from durabilityClass on keep their defaults for the anonymous service, which
        // receives only a destination list; -1 here shows that no property was read.
        int32_t plainSubmessages = -1;
    };
    // One removeRemoteReader call, kept even when the service held nothing for that reader.
    struct Remove {
        char service;
        uint32_t writerOid;
        MIGRtpsGuid reader;
    };
    // Must stay the first member: the callbacks receive a pointer to it and cast that pointer back
    // to the whole recorder.
    COMMENDWriterService parent{};
    char name;
    // Both lists belong to the fixture and are shared by its three services, so they keep the
    // order of calls across services.
    std::vector<Assert> *asserts;
    std::vector<Remove> *removes;
    // {service, local writer object id, session, reader GUID}.
    std::set<std::array<uint32_t, 7>> held;
    // The readers told to forget their filter state, by object id, each
    // marked "?" when the service did not hold it.
    std::vector<std::string> invalidated;
    // What assertReader returns. With 0 the call is still recorded, but no reference is written
    // and nothing is held, which lets a test play a refusing service.
    int result = 1;

    // Only these three callbacks are set; the rest of parent stays zeroed, so code that calls
    // another entry of this service needs it added here.
    RecordingWriterService(char n, std::vector<Assert> *a, std::vector<Remove> *r)
        : name(n), asserts(a), removes(r) {
        parent.assertRemoteReader = assertReader;
        parent.removeRemoteReader = removeReader;
        parent.invalidateRemoteReaderFilter = invalidateFilter;
    }
    // The reader's record as the best-effort and reliable services report
    // it (both results begin with the weak reference): the service's name
    // in the manager word, the writer's index and the reader's object id.
    static REDAWeakReference readerRecord(char service, const REDAWeakReference &writer,
                                          const MIGRtpsGuid &guid) {
        // The manager word is a character code, not a pointer, and must only be compared, never
        // followed. Service 'r' with writer index 201 and reader object id 0x107 gives {'r', 201,
        // 0x107}.
        return REDAWeakReference{
            reinterpret_cast<REDAWeakReferenceManager *>(static_cast<uintptr_t>(service)),
            writer.index, guid.objectId};
    }
    static int assertReader(COMMENDWriterService *service, void *results,
                            const REDAWeakReference *writer, const MIGRtpsGuid *guid, const void *,
                            const void *locators, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingWriterService *>(service);
        // The anonymous service leaves results untouched, so its caller gets no reader reference.
        if (results != nullptr && me->name != 'a' && me->result != 0) {
            *static_cast<REDAWeakReference *>(results) = readerRecord(me->name, *writer, *guid);
        }
        Assert a{me->name, *writer, *guid, {}, {}, {}, 0};
        // The type behind locators depends on the service: a destination list for the anonymous
        // one, a remote reader property for the other two. The cast has to follow the name.
        if (me->name == 'a') {
            const auto *list =
                static_cast<const COMMENDAnonWriterServiceDestinationList *>(locators);
            // The nodes are cast straight to locator nodes, which relies on the list node sitting
            // at the start of each of them.
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->nodes->parent);
                 n != nullptr; n = n->next) {
                a.unicast.push_back(reinterpret_cast<MOXNetioLocatorInlineNode *>(n)->locator);
            }
        } else {
            const auto *p = static_cast<const COMMENDRemoteReaderProperty *>(locators);
            a.unicast.assign(p->unicastLocators, p->unicastLocators + p->unicastLocatorCount);
            a.multicast.assign(p->multicastLocators,
                               p->multicastLocators + p->multicastLocatorCount);
            a.session.assign(p->sessionLocators, p->sessionLocators + p->sessionLocatorCount);
            a.filterIndex = p->filterIndex;
            std::memcpy(a.filterSignature.data(), p->filterSignature, a.filterSignature.size());
            a.durabilityClass = p->durabilityClass;
            a.plainSubmessages = p->plainSubmessages;
        }
        // Recorded before the result is looked at, so refused calls show up in the list as well.
        me->asserts->push_back(a);
        // An epoch of 0 carries no local writer and is not held. Index 201 gives session 1 and
        // index 300 gives session 0; asserting the same reader again leaves the set as it was.
        if (me->result != 0 && writer->epoch != 0) {
            me->held.insert({static_cast<uint32_t>(me->name), writer->epoch, writer->index % 100u,
                             guid->hostId, guid->appId, guid->instanceId, guid->objectId});
        }
        return me->result;
    }
    // The id passed to a removal or invalidation names one session's writer: the local object id
    // plus 256 times the session. For local writer 0x102, session 0 is matched by 0x102 and
    // session 1 by 0x202, so one call concerns one session only.
    bool holds(const std::array<uint32_t, 7> &e, uint32_t writerOid,
               const MIGRtpsGuid &guid) const {
        return e[0] == static_cast<uint32_t>(name) && e[1] + 256u * e[2] == writerOid &&
               e[3] == guid.hostId && e[4] == guid.appId && e[5] == guid.instanceId &&
               e[6] == guid.objectId;
    }
    static int removeReader(COMMENDWriterService *service, uint32_t writerOid,
                            const MIGRtpsGuid *guid, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingWriterService *>(service);
        me->removes->push_back({me->name, writerOid, *guid});
        // erase returns the following entry, so the loop moves on by itself after a removal and
        // calls next only for entries it keeps.
        for (auto it = me->held.begin(); it != me->held.end();) {
            it = me->holds(*it, writerOid, *guid) ? me->held.erase(it) : std::next(it);
        }
        // Success even when nothing was held; a test that cares must look at held or at the
        // recorded removals.
        return 1;
    }
    static int invalidateFilter(COMMENDWriterService *service, uint32_t writerOid,
                                const MIGRtpsGuid *guid, REDAWorker *) {
        auto *me = reinterpret_cast<RecordingWriterService *>(service);
        // Only looks the reader up: held is not changed, and an unknown reader makes the callback
        // return 0.
        const bool known = std::any_of(me->held.begin(), me->held.end(), [&](const auto &e) {
            return me->holds(e, writerOid, *guid);
        });
        char text[16];
        // The id is printed in hex without padding, so reader 0x107 is noted as "107" when held
        // and as "107?" when not. The longest text, eight digits and the mark, fits with its
        // terminator.
        std::snprintf(text, sizeof text, "%x%s", guid->objectId, known ? "" : "?");
        me->invalidated.emplace_back(text);
        return known ? 1 : 0;
    }
};

// Writes the IPv4 address into the last four of the sixteen address bytes, in reading order: 127,
// 0, 0, 1 go to bytes 12 to 15. The other bytes stay as the initializer leaves them.
inline MOXNetioLocator udpLocator(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port) {
    MOXNetioLocator l{};
    MOXNetioLocator_initialize(&l);
    l.kind = 1;
    l.address.network_ordered_value[12] = a;
    l.address.network_ordered_value[13] = b;
    l.address.network_ordered_value[14] = c;
    l.address.network_ordered_value[15] = d;
    l.port = port;
    return l;
}

// Builds its objects in the order they depend on each other: type, topic, publisher, then the
// recording services, and after SetUp whatever writers and remote readers a test adds. TearDown
// takes them apart the other way round. The service's records point into storage owned by this
// fixture, so that storage has to outlive the endpoints.
class LinkFixture : public pstest::RemoteEndpoints {
  protected:
    // The writers are only marked enabled: the fixture gives them the
    // session arrays an enable leaves.
    const pstest::RecordLevelEnable recordLevel_;
    void SetUp() override {
        RemoteEndpoints::SetUp();
        // A fatal assertion in the base only leaves the base's SetUp, so without this check the
        // code below would go on with a fixture that is half built.
        if (HasFatalFailure()) {
            return;
        }
        // The type code carries the same name the type is registered under, and the plugin must
        // exist before the registration and the topic that use it.
        typePlugin_ = std::make_unique<pavo::test::TypePluginDouble>(corpus_.aggregate(
            MOX_CDR_TK_STRUCT, localType_, {corpus_.member("a", &MOXCdr_g_tc_long)}));
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &typePlugin_->plugin,
                                               localType_, typePlugin_->registrationData(),
                                               worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, localTopic_,
                                             localType_, 0x0A, nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        ASSERT_EQ(PRESTopic_enable(topic_, nullptr, worker_), 1);
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.publisherAutoEnable = 1;
        publisher_ = PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x08, &p,
                                               nullptr, 0, nullptr, worker_);
        ASSERT_NE(publisher_, nullptr);
        int reason = 0;
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_), 1);
        // The service gets plain pointers to fixture members. They are set once the publisher is
        // enabled and before a test can add a writer, so every link a test makes reaches the
        // recorders.
        service_->bestEffortWriterService = &be_.parent;
        service_->reliableWriterService = &sr_.parent;
        service_->anonymousWriterService = &anon_.parent;
    }
    void TearDown() override {
        // SetUp may have stopped before there was a service, hence the checks for null here and
        // below.
        if (service_ != nullptr) {
            // Detached before the writers are destroyed, so their removal does not call into the
            // recorders, which implement only three callbacks.
            service_->bestEffortWriterService = nullptr;
            service_->reliableWriterService = nullptr;
            service_->anonymousWriterService = nullptr;
            for (auto &w : writers_) {
                if (!w->channels.empty()) {
                    // The channels are the fixture's, not the service pool's.
                    rwOf(w->endpoint)->locatorFilterProperty = PRESLocatorFilterQosProperty{};
                }
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                             w->endpoint, worker_),
                          1);
            }
            // Only after every endpoint is destroyed: the session arrays and channels freed here
            // are what the writers' records pointed to.
            writers_.clear();
            for (void *publisher : publishers_) {
                int reason = 0;
                EXPECT_EQ(
                    PRESPsService_destroyGroup(&service_->parent, &reason, publisher, worker_), 1);
            }
            if (publisher_ != nullptr) {
                int reason = 0;
                EXPECT_EQ(
                    PRESPsService_destroyGroup(&service_->parent, &reason, publisher_, worker_), 1);
            }
        }
        // Topics go after the writers that refer to them and before the base takes down the
        // participant that made them.
        for (PRESTopic *topic : topics_) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic, worker_), 1);
        }
        if (topic_ != nullptr) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
        }
        RemoteEndpoints::TearDown();
    }

    // A local writer together with the arrays its service record points into. Writers are held
    // through unique_ptr, so a pointer returned by find stays valid while more are added.
    struct Writer {
        PRESLocalEndpoint *endpoint = nullptr;
        std::vector<PRESPsServiceCommendWriters> commendWriters;
        std::vector<PRESLocatorFilter> channels;
        std::vector<char> expressions;
    };

    // Steps back from the embedded endpoint to the record around it, so it is valid only for a
    // writer's endpoint; a reader's lies in a different structure.
    static PRESPsServiceWriterRW *rwOf(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsServiceWriterRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceWriterRW, localEndpoint));
    }
    // Another enabled topic of the local type, or another enabled
    // publisher; both go after the writers.
    PRESTopic *addTopic(const char *name) {
        PRESTopic *topic = PRESParticipant_createTopic(
            participant_, nullptr, nullptr, name, localType_, 0x0A, nullptr, nullptr, 0, worker_);
        EXPECT_NE(topic, nullptr);
        if (topic == nullptr) {
            return nullptr;
        }
        // Listed before it is enabled, so TearDown destroys the topic even if enabling fails.
        topics_.push_back(topic);
        EXPECT_EQ(PRESTopic_enable(topic, nullptr, worker_), 1);
        return topic;
    }
    void *addPublisher() {
        PRESPsWriterGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.publisherAutoEnable = 1;
        void *publisher = PRESPsService_createGroup(&service_->parent, nullptr, nullptr, 0x08, &p,
                                                    nullptr, 0, nullptr, worker_);
        EXPECT_NE(publisher, nullptr);
        if (publisher == nullptr) {
            return nullptr;
        }
        // Listed before enabling for the same reason as a topic. A null publisher is never listed,
        // so TearDown need not check for one.
        publishers_.push_back(publisher);
        int reason = 0;
        EXPECT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, publisher, worker_), 1);
        return publisher;
    }
    // A writer of "Square" (or of topic, in publisher) enabled with sessions
    // sessions (the session arrays an enable leaves: each session's
    // communication writers name the service and the session in their slot
    // index).
    PRESLocalEndpoint *addWriter(uint32_t objectId, int32_t reliability, int sessions = 1,
                                 PRESTopic *topic = nullptr, void *publisher = nullptr) {
        auto w = std::make_unique<Writer>();
        int reason = 0;
        w->endpoint = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, publisher != nullptr ? publisher : publisher_,
            &(topic != nullptr ? topic : topic_)->selfWR, &typePlugin_->plugin,
            static_cast<int32_t>(objectId), nullptr, nullptr, 0, 0, worker_));
        EXPECT_NE(w->endpoint, nullptr) << reason;
        if (w->endpoint == nullptr) {
            return nullptr;
        }
        // Enabled before the reliability and the session arrays are written, so that enabling
        // cannot replace what is set by hand below.
        EXPECT_EQ(
            PRESPsService_enableLocalEndpoint(&service_->parent, &reason, w->endpoint, worker_), 1);
        PRESPsServiceWriterRW *rw = rwOf(w->endpoint);
        rw->reliability.kind = reliability;
        // Sized once, before data() is taken; resizing it later would leave the record with a
        // dangling pointer.
        w->commendWriters.resize(static_cast<size_t>(sessions));
        for (int i = 0; i < sessions; ++i) {
            // The epoch carries the object id that the recorders read back. With two sessions and
            // id 0x102, the best-effort references are {100, 0x102} and {101, 0x102}, the reliable
            // ones {200, 0x102} and {201, 0x102}.
            w->commendWriters[i].bestEffort = REDAWeakReference{nullptr, 100u + i, objectId};
            w->commendWriters[i].reliable = REDAWeakReference{nullptr, 200u + i, objectId};
        }
        rw->writePath.sessionCount = sessions;
        rw->writePath.commendWriters = w->commendWriters.data();
        rw->writePath.anonymousWriterRef = REDAWeakReference{nullptr, 300, objectId};
        // Saved first, because w is empty once it has moved into the list.
        PRESLocalEndpoint *e = w->endpoint;
        writers_.push_back(std::move(w));
        return e;
    }
    // Channels with these filter expressions ("" for none), each with one
    // locator of port 7000 + its index.
    void setChannels(PRESLocalEndpoint *e, const std::vector<std::string> &expressions,
                     const char *filterClass = "DDSSQL") {
        // Works only for writers made by addWriter, since the channels need storage that lives as
        // long as the endpoint does.
        Writer *w = find(e);
        ASSERT_NE(w, nullptr);
        w->channels.assign(expressions.size(), PRESLocatorFilter{});
        size_t space = 0;
        for (const std::string &x : expressions) {
            space += x.size() + 1;
        }
        // One block holds all the texts and gets its full size before any pointer into it is
        // taken. For "x > 5" and "" that is 6 + 1 bytes and one spare, with the second text at
        // offset 6.
        w->expressions.assign(space + 1, '\0');
        size_t at = 0;
        for (size_t i = 0; i < expressions.size(); ++i) {
            PRESLocatorFilter &f = w->channels[i];
            f.locators.count = 1;
            f.locators.locators[0] = udpLocator(127, 0, 0, 1, 7000 + static_cast<uint32_t>(i));
            std::memcpy(&w->expressions[at], expressions[i].c_str(), expressions[i].size() + 1);
            f.expression.buffer = reinterpret_cast<unsigned char *>(&w->expressions[at]);
            // The length includes the terminator, so a channel without an expression has length 1,
            // not 0.
            f.expression.length = static_cast<uint32_t>(expressions[i].size() + 1);
            f.expression.maximum = f.expression.length;
            at += expressions[i].size() + 1;
        }
        // The property borrows the fixture's arrays instead of taking buffers from the service's
        // pool, which is why TearDown clears it before the writer is destroyed.
        PRESLocatorFilterQosProperty &p = rwOf(e)->locatorFilterProperty;
        p.filters = w->channels.data();
        p.length = static_cast<uint32_t>(expressions.size());
        p.maximum = p.length;
        std::snprintf(p.filterName, sizeof(p.filterName), "%s", filterClass);
    }
    // Null for an endpoint that addWriter did not make.
    Writer *find(PRESLocalEndpoint *e) {
        for (auto &w : writers_) {
            if (w->endpoint == e) {
                return w.get();
            }
        }
        return nullptr;
    }
    // A remote reader of "Square" on the remote participant, with one
    // unicast locator 127.0.0.1:35215.
    MIGRtpsGuid addRemoteReader(uint32_t objectId, int32_t reliability = 2,
                                void (*edit)(PRESPsRemoteReaderData &) = nullptr) {
        const MIGRtpsGuid guid = pstest::remoteGuid(objectId);
        auto data = readerData();
        data->parameter.reliabilityQosPolicy.kind = reliability;
        data->parameter.unicastLocator.isDerived = 0;
        data->parameter.unicastLocator.policy.count = 1;
        data->parameter.unicastLocator.policy.locators[0] = udpLocator(127, 0, 0, 1, 35215);
        // A reader that asks for infinite periods accepts whatever a writer offers, so these
        // policies do not decide the match unless a test changes them.
        data->parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        data->parameter.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        data->parameter.latencyBudgetQosPolicy = MOX_NTP_TIME_INFINITE;
        data->parameter.vendorId = 0x0101;
        data->parameter.productVersion = {7, 3, 1, 0};
        // Runs last, so a test can override any of the values above before the reader is asserted.
        if (edit != nullptr) {
            edit(*data);
        }
        int reason = 0;
        EXPECT_EQ(assertEndpoint(guid, data.get(), &reason), 1) << reason;
        // The GUID comes back even when the assertion failed; the failure is then already reported
        // and the test goes on.
        return guid;
    }
    REDAWeakReference remoteReference(const MIGRtpsGuid &guid) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.remoteReader[0],
                                                    "pres psRemoteReader", worker_);
        const PRESPsServiceRemoteEndpointKey key{guid};
        REDAWeakReference out{};
        // Each step needs the one before it, and the chain stops at the first failure, leaving the
        // zeroed reference to be returned after a non-fatal failure.
        EXPECT_TRUE(cursor && cursor.gotoKey(&key) && cursor.weakReference(&out));
        return out;
    }
    int link(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        // Looked up anew for each call, so linking again after the reader's record was replaced
        // uses the current record.
        const REDAWeakReference remote = remoteReference(reader);
        return PRESPsService_linkLocalWriterToRemoteReader(service_, &writer->head.selfReference,
                                                           &remote, worker_);
    }
    // The pair's WRR record, copied; false when there is none.
    bool match(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader, PRESPsServiceMatchingRW *out) {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0],
                                                    "pres writer matching remote reader", worker_);
        // The remote GUID comes first in the key and the local object id second; the writer table
        // holds one record for each such pair.
        const PRESPsServiceMatchingKey key{reader, writer->head.entity.guid.objectId};
        if (!cursor || !cursor.gotoKey(&key)) {
            return false;
        }
        // Opened for modification only to copy it; the copy is taken before finishModify, and out
        // is left alone on every path that returns false.
        const auto *rw = cursor.modify<PRESPsServiceMatchingRW>();
        if (rw == nullptr) {
            return false;
        }
        *out = *rw;
        cursor.finishModify();
        return true;
    }
    int wrrCount() {
        pavo::pres::participant::TableCursor cursor(service_->cursors.writerMatch[0],
                                                    "pres writer matching remote reader", worker_);
        // -1 tells a table that could not be opened from an empty one, which gives 0.
        return cursor ? REDACursor_getTableRecordCountFnc(cursor.get()) : -1;
    }

    // The local topic and type; configure() may name others.
    const char *localTopic_ = "Square";
    const char *localType_ = "ShapeType";
    tctest::Corpus corpus_;
    // The writers get their session arrays by hand, not from a real enable.
    pstest::RecordLevelEnable recordLevelEnable_;
    std::unique_ptr<pavo::test::TypePluginDouble> typePlugin_;
    PRESTopic *topic_ = nullptr;
    void *publisher_ = nullptr;
    std::vector<PRESTopic *> topics_;
    std::vector<void *> publishers_;
    std::vector<std::unique_ptr<Writer>> writers_;
    std::vector<RecordingWriterService::Assert> asserts_;
    std::vector<RecordingWriterService::Remove> removes_;
    // The letters must be the ones serviceLetter returns, because held entries are compared with
    // linked bits by letter. All three share the same two lists.
    RecordingWriterService be_{'b', &asserts_, &removes_}, sr_{'r', &asserts_, &removes_},
        anon_{'a', &asserts_, &removes_};
};

} // namespace linktest

#endif
