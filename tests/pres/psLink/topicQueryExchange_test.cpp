// A topic query between two services of their own participants, in one
// process: service B's linked reader makes two topic queries; a hand-made
// request record of the first goes to service A as a received
// service-request sample; A's writer publishes the query; a carrier takes
// every sample A's writer hands its communication writer service, as it
// would go out (sequence numbers, inline QoS, payload), and delivers those
// of A's topic-query session to B through B's reader sample listener, on
// B's match with that session.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "../psWriter/topicQueryWriterFixture.h"
#include "pres/pres_psTopicQuery.h"
#include "psReaderLinkFixture.h"

namespace {

// A's participant is the one B knows as its remote participant; B keeps
// its own prefix.
constexpr uint32_t kReaderSidePrefix[3] = {0x01020304, 0x05060708, 0x090A0B0C};

// The querying side: a best-effort keyed reader linked with A's writer of
// two sessions, the second a topic-query session.
class QueryingService : public linktest::ReaderLink {
  public:
    void TestBody() override {}
    // The reader's type reads what A's writer stores: the encapsulation
    // header, then the key word.
    struct Received {
        uint32_t key;
    };
    static bool readKey(MOXCdrStream *s, int withHeader, uint32_t *key) {
        if (withHeader) {
            uint16_t id = 0;
            if (!MOXCdrStream_peekEncapsulationId(s, &id) ||
                !MOXCdrStream_incrementCurrentPosition(s, 4)) {
                return false;
            }
            s->endian = (id & 1) != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
            s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
        }
        return MOXCdrStream_deserializeUnsignedLong(s, key) != 0;
    }
    static MIGRtpsKeyHash hashOf(uint32_t key) {
        MIGRtpsKeyHash k{};
        std::memcpy(k.value, &key, sizeof key);
        k.length = 16;
        return k;
    }
    void up() {
        SetUp();
        if (HasFatalFailure()) {
            return;
        }
        PRESTypePlugin &p = typePlugin_->plugin;
        p.getSample = [](void *, void **) -> void * { return new Received{}; };
        p.returnSample = [](void *, void *sample, void *) {
            delete static_cast<Received *>(sample);
        };
        p.copySample = [](void *, void *to, const void *from) {
            *static_cast<Received *>(to) = *static_cast<const Received *>(from);
            return 1;
        };
        p.getKeyKind = [](void *) { return 1; };
        p.deserialize = [](void *, void **sample, int *, MOXCdrStream *s, int withHeader, int,
                           void *) {
            return readKey(s, withHeader, &static_cast<Received *>(*sample)->key) ? 1 : 0;
        };
        p.deserializeKey = p.deserialize;
        p.serializedSampleToKeyHash = [](void *, MOXCdrStream *s, MIGRtpsKeyHash *kh,
                                         int withHeader, void *) {
            uint32_t key = 0;
            if (!readKey(s, withHeader, &key)) {
                return 0;
            }
            *kh = hashOf(key);
            return 1;
        };
        p.instanceToKeyHash = [](void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
            *kh = hashOf(static_cast<const Received *>(sample)->key);
            return 1;
        };
    }
    // The reader goes while the reader services are still there, as its
    // matches' removal calls them.
    void down() {
        if (reader != nullptr) {
            (void)PRESPsReader_destroyAllTopicQueries(reinterpret_cast<PRESPsReader *>(reader),
                                                      nullptr, worker_);
            int reason = 0;
            EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                         reader, worker_),
                      1);
            readers_.clear();
        }
        TearDown();
    }

    PRESLocalEndpoint *reader = nullptr;
    MIGRtpsGuid writer{};

    void build(uint32_t writerObjectId) {
        writer = addRemoteWriter(writerObjectId, 2, [](PRESPsRemoteWriterData &d) {
            d.parameter.topicQueryPublicationProperty.enable = 1;
        });
        reader = addReader(0x107, 1);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(link(reader, writer), 1);
    }
    MIGRtpsGuid readerGuid() const { return reader->head.entity.guid; }
    PRESTopicQuery *topicQuery(unsigned char id, const char *className, const char *expression) {
        PRESTopicQuerySelection s;
        PRESTopicQuerySelection_initialize(&s);
        s.kind = PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT;
        s.filterClassName = const_cast<char *>(className);
        s.filterExpression = const_cast<char *>(expression);
        PRESOctetGuid guid{};
        guid.value[0] = 0x7f;
        guid.value[15] = id;
        PRESTopicQuery *tq = PRESPsReader_createTopicQuery(reinterpret_cast<PRESPsReader *>(reader),
                                                           &guid, &s, worker_);
        EXPECT_NE(tq, nullptr);
        if (tq != nullptr) {
            EXPECT_EQ(PRESTopicQuery_enable(tq, worker_), 1);
        }
        return tq;
    }
    // The match record of the writer's session, as the reader service
    // hands it to the sample listener.
    REDAWeakReference sessionMatch(int32_t session) {
        pavo::pres::participant::TableCursor c(service_->cursors.readerMatch[0],
                                               "pres reader matching remote writer", worker_);
        MIGRtpsGuid g = writer;
        g.objectId += 256u * static_cast<uint32_t>(session);
        const PRESPsServiceMatchingKey key{g, reader->head.entity.guid.objectId};
        REDAWeakReference out{};
        EXPECT_TRUE(c && c.gotoKey(&key) && c.weakReference(&out));
        return out;
    }
    // One DATA of the session, as a best-effort reader service delivers it.
    // Its argument is the service's record of the writer: the match's
    // reference, then zeros.
    int receive(REDAWeakReference match, MIGGeneratorSample *sample) {
        const MOXNtpTime now{20, 0};
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        unsigned char argument[COMMEND_BE_READER_SERVICE_REFERENCE_SIZE] = {};
        std::memcpy(argument, &match, sizeof(match));
        return l->onNewData(l, nullptr, nullptr, nullptr, sample, -1, &now, argument, worker_);
    }
    // What the topic-query queues hold, taken: the original and the
    // session sequence numbers, and the topic query each sample names.
    struct Taken {
        std::vector<uint32_t> original, session;
        std::vector<PRESOctetGuid> topicQuery;
    };
    Taken takeTopicQuerySamples() {
        Taken t;
        void **data = nullptr;
        PRESLoanedSampleInfo **infos = nullptr;
        int32_t dataCount = 0, infoCount = 0, reason = 0;
        EXPECT_EQ(PRESPsReader_readOrTakeI(reinterpret_cast<PRESPsReader *>(reader), &reason, &data,
                                           &dataCount, &infos, &infoCount, 1, -1, -1, -1, -1,
                                           PRES_PS_READER_STREAM_TOPIC_QUERY, -1, nullptr, worker_),
                  1)
            << reason;
        for (int32_t i = 0; i < infoCount; ++i) {
            const PRESSampleInfo &info = infos[i]->info;
            t.original.push_back(info.publicationVirtualSequenceNumber.low);
            t.session.push_back(info.publicationSequenceNumber.low);
            t.topicQuery.push_back(info.topicQueryGuid);
        }
        if (infoCount > 0) {
            EXPECT_EQ(PRESPsReader_finish(reinterpret_cast<PRESPsReader *>(reader), data, infos,
                                          infoCount, 0, worker_),
                      1);
        }
        return t;
    }
};

// The carrier: A's writer services keep what each write would send.
struct Carrier {
    struct Sent {
        int32_t session;
        REDASequenceNumber historyFirst; // the first the session's history keeps
        MIGGeneratorSample header;
        std::vector<char> inlineQos, payload;
    };
    COMMENDWriterService parent{};
    const PRESPsServiceWriterRW *writer = nullptr;
    int32_t cdrIndex = 0;
    std::vector<Sent> sent;

    Carrier() { parent.write = write; }
    static int write(COMMENDWriterService *service, int32_t *, const REDAWeakReference *ref,
                     void *historyFirst, void *, void *sessionSample, const void *, const void *,
                     void **, REDAWorker *) {
        auto *me = reinterpret_cast<Carrier *>(service);
        const auto *g = static_cast<const MIGGeneratorSample *>(sessionSample);
        const PRESPsServiceWriterWritePath &w = me->writer->writePath;
        Sent s{-1, *static_cast<const REDASequenceNumber *>(historyFirst), *g, {}, {}};
        for (int32_t i = 0; i < w.sessionCount; ++i) {
            const REDAWeakReference &own = w.commendWriters[i].bestEffort;
            if (own.index == ref->index && own.epoch == ref->epoch) {
                s.session = i;
            }
        }
        if (g->inlineQos.pointer != nullptr && g->inlineQos.length > 0) {
            s.inlineQos.assign(g->inlineQos.pointer, g->inlineQos.pointer + g->inlineQos.length);
        }
        const MIGGeneratorSerializedData *d =
            g->serializedData != nullptr ? &g->serializedData[me->cdrIndex] : nullptr;
        if ((g->flags & 0x04) != 0 && d != nullptr && d->buffer.pointer != nullptr) {
            s.payload.assign(d->buffer.pointer, d->buffer.pointer + d->buffer.length);
        }
        me->sent.push_back(std::move(s));
        return 1;
    }
    // The DATA a reader of the session gets from it: the sender, the
    // numbers, the flags, the inline QoS and the payload, nothing else of
    // the writer's record.
    static MIGGeneratorSample received(const Sent &s, const MIGRtpsGuid &sessionGuid,
                                       const MIGRtpsGuid &reader, MOXCdrStream *qos) {
        MIGGeneratorSample g{};
        g.sn = s.header.sn;
        g.virtualSn = s.header.virtualSn;
        g.flags = s.header.flags;
        g.hasSourceTimestamp = s.header.hasSourceTimestamp;
        g.sourceTimestamp = s.header.sourceTimestamp;
        g.sourceGuid = sessionGuid;
        g.destinationGuid = reader;
        if (!s.inlineQos.empty()) {
            g.flags |= 0x02;
            g.inlineQos = {static_cast<int32_t>(s.inlineQos.size()),
                           const_cast<char *>(s.inlineQos.data())};
            MOXCdrStream_init(qos);
            MOXCdrStream_setBuffer(qos, g.inlineQos.pointer,
                                   static_cast<uint32_t>(g.inlineQos.length));
            g.inlineQosStream = qos;
        }
        g.receivedData = {static_cast<int32_t>(s.payload.size()),
                          const_cast<char *>(s.payload.data())};
        return g;
    }
};

// A's filter class: a sample passes when its sequence number is 1 more
// than a multiple of 3, read from the filter's sample information (the
// expression names a meta-field).
int everyThirdBySn(int32_t, void *, void *, const void *, const void *info) {
    const REDASequenceNumber &sn = static_cast<const PRESFilterSampleInfo *>(info)->sequenceNumber;
    return sn.high == 0 && sn.low % 3 == 1 ? 1 : 0;
}

class TopicQueryExchange : public tqtest::TopicQueryWriter {
  protected:
    TopicQueryExchange() {
        guid_.hostId = pstest::kRemotePrefix[0];
        guid_.appId = pstest::kRemotePrefix[1];
        guid_.instanceId = pstest::kRemotePrefix[2];
    }
    void SetUp() override {
        TopicQueryWriter::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        b_.up();
        if (HasFatalFailure()) {
            return;
        }
        b_.build(writer_->head.entity.guid.objectId);
        PRESContentFilter bySn{};
        bySn.compile = [](int32_t, void *, const char *, const char *const *, int32_t,
                          MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *,
                          int *error) -> void * {
            *error = 0;
            return nullptr;
        };
        bySn.evaluate = everyThirdBySn;
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "DDSSTRINGMATCH",
                                                            &bySn, 0, worker_),
                  1);
        carrier_.writer = rw();
        carrier_.cdrIndex = driver_->_cdrEncapsulationIndex;
        service_->bestEffortWriterService = &carrier_.parent;
    }
    void TearDown() override {
        b_.down();
        TopicQueryWriter::TearDown();
    }

    // The querying reader's request for tq, as its service would send it,
    // received by A from B's participant.
    int sendRequest(PRESTopicQuery *tq) {
        PRESPsServiceTopicQueryRequest r{};
        r.selection = tq->selection;
        PRESOctetGuid_to_mig_guid(&tq->guid, &r.topicQueryGuid);
        r.readerGuid = b_.readerGuid();
        r.requestHandle = handleOf(r.topicQueryGuid);
        PRESPsServiceBuiltinChannelForwarder forwarder = tqtest::requestForwarder();
        service_->builtinChannelForwarder = &forwarder;
        PRESSampleInfo info = tqtest::sentBy(kReaderSidePrefix, true);
        int reason = -1;
        const int ok = PRESPsService_dispatchReceivedTopicQuerySample(
            service_, &reason, PRES_SERVICE_REQUEST_TOPIC_NAME, 1, nullptr, &r, &info, worker_);
        service_->builtinChannelForwarder = nullptr;
        return ok;
    }
    // Every sample A sent in its topic-query session, delivered to B on
    // that session's match; the count B's listener accepted.
    int carry() {
        const REDAWeakReference match = b_.sessionMatch(1);
        MIGRtpsGuid sessionGuid = writer_->head.entity.guid;
        sessionGuid.objectId += 256u;
        int accepted = 0;
        for (const Carrier::Sent &s : carrier_.sent) {
            if (s.session != 1) {
                continue;
            }
            MOXCdrStream qos;
            MIGGeneratorSample g = Carrier::received(s, sessionGuid, b_.readerGuid(), &qos);
            accepted += b_.receive(match, &g);
        }
        return accepted;
    }

    QueryingService b_;
    Carrier carrier_;
};

// Ten samples; B's first topic query reaches A, whose filter passes 1, 4,
// 7 and 10. A sends them in its topic-query session, with that session's
// first number (not the one the last write left), and leaves the session
// arrays as the write left them. The carrier's samples reach B's first
// query's queue as exactly those samples, numbered 1 to 4 in the session,
// each naming the query; B's second query, never sent, gets none.
TEST_F(TopicQueryExchange, TheQueriedReaderReceivesExactlyTheFilteredSamples) {
    writeSamples(10);
    carrier_.sent.clear();
    PRESTopicQuery *asked =
        b_.topicQuery(1, "DDSSTRINGMATCH", "@sample_identity.sequence_number > 0");
    PRESTopicQuery *silent = b_.topicQuery(2, "DDSSTRINGMATCH", "x > 1");
    ASSERT_NE(asked, nullptr);
    ASSERT_NE(silent, nullptr);

    const MIGRtpsGuid reader = b_.readerGuid();
    addRemoteReader(reader, 0);
    addMatch(writer_, reader);
    ASSERT_EQ(sendRequest(asked), 1);
    MIGRtpsGuid askedGuid{};
    PRESOctetGuid_to_mig_guid(&asked->guid, &askedGuid);
    ASSERT_EQ(PRESPsWriter_hasMatchedTopicQuery(rw(), &askedGuid), 1);
    // Slot 0 as a keep-last writer's last write leaves it once its regular
    // session kept only samples from 50 on.
    PRESPsServiceWriterWritePath &w = rw()->writePath;
    w.sessionIds[0] = 0;
    w.firstSnArray[0] = REDASequenceNumber{0, 50};
    w.thirdSnArray[0] = REDASequenceNumber{0, 50};
    int more = 0;
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(active().empty()) << "the snapshot ended";

    std::set<int32_t> sessions;
    for (const Carrier::Sent &s : carrier_.sent) {
        sessions.insert(s.session);
        EXPECT_FALSE(s.inlineQos.empty()) << "the topic query travels in the inline QoS";
        EXPECT_EQ(s.historyFirst.low, 1u) << "the topic-query session's own first number";
    }
    EXPECT_EQ(sessions, (std::set<int32_t>{1})) << "the topic-query session alone";
    EXPECT_EQ(w.sessionIds[0], 0) << "slot 0 is the last write's again";
    EXPECT_EQ(w.firstSnArray[0].low, 50u);
    EXPECT_EQ(w.thirdSnArray[0].low, 50u);
    ASSERT_EQ(carry(), 4);

    const QueryingService::Taken got = b_.takeTopicQuerySamples();
    EXPECT_EQ(got.original, (std::vector<uint32_t>{1, 4, 7, 10}));
    EXPECT_EQ(got.session, (std::vector<uint32_t>{1, 2, 3, 4}));
    for (const PRESOctetGuid &g : got.topicQuery) {
        EXPECT_EQ(std::memcmp(&g, &asked->guid, sizeof g), 0) << "none of the silent query";
    }
}

} // namespace
