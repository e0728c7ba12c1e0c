// The best-effort writer service: groups of destinations shared by readers,
// the write path's batching and per-group decisions, lazy GAPs, content
// filters, liveliness and the token arithmetic of asynchronous publication.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commend/commend_beWriterService.h"
#include "commend/commend_facade.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_listener.h"
#include "commend/commend_log.h"
#include "commend/commend_writerServiceKeys.h"
#include "event/event_jobDispatcher.h"
#include "mig/mig_generator.h"
#include "mig/mig_rtpsMessage.h"
#include "netio/senderFixture.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/mockClock.h"
#include "support/pcap.h"

namespace {

using netiotest::address;

// Object id of the writer in most tests. Tests that need several writers in one service add 0x100
// or 1 to it, because the id is what destroyWriter and removeRemoteReader use to find the writer.
constexpr uint32_t kWriterId = 0x00000102;

// ---- what the generator sends ----

struct Message {
    // The number of destinations passed in one send call. One message to three destinations gives
    // one entry with 3 here, while the mock transport's own list gets three sends.
    int destinations;
    std::string bytes;
};
// The generator's send hook is a plain function pointer with nowhere to keep a context, so the
// list it fills is reached through this global. SetUp points it at the fixture's vector before the
// generator exists, and TearDown clears it once the generator is deleted.
std::vector<Message> *g_messages = nullptr;

// Stands in for the sender's send function. It joins the gathered buffers into one string, so the
// tests can parse a message as it lies on the wire, and then passes the same arguments on to the
// real sender. The mock transport therefore still sees each datagram, and tests can check both
// views.
int countingSend(MOXNetioSender *sender, MOXNetioSenderDestinationGroup *group,
                 const REDAWeakReference *destinations, int count, const REDABuffer *buffers,
                 int bufferCount, int32_t priority, const MOXNetioSenderCaptureRequest *capture,
                 REDAWorker *worker) {
    Message m{count, {}};
    for (int i = 0; i < bufferCount; ++i) {
        m.bytes.append(buffers[i].pointer, static_cast<size_t>(buffers[i].length));
    }
    // The record is made before the real send and whatever its result, so messages_ holds what the
    // generator tried to send, in call order.
    g_messages->push_back(m);
    return MOXNetioSender_send(sender, group, destinations, count, buffers, bufferCount, priority,
                               capture, worker);
}

// memcpy reads the four bytes at any alignment and in host order, so the value is the
// little-endian one on a little-endian host. The caller has to keep at + 4 inside the string, as
// no bound is checked here.
uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
uint16_t le16(const std::string &s, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}
using pavo::test::readBe32;
// An RTPS sequence number is a signed high word followed by an unsigned low word. The high word is
// widened before the shift so that its sign survives; a high word of 0 and a low word of 100 give
// 100.
int64_t sn(const std::string &s, size_t at) {
    return int64_t{static_cast<int32_t>(le32(s, at))} << 32 | le32(s, at + 4);
}

struct Sub {
    unsigned char id;
    unsigned char flags;
    std::string body;
};

// Splits one RTPS message into its submessages. The first starts after the 20-byte RTPS header,
// and each has a 4-byte header of id, flags and little-endian body length. A first submessage with
// length 24 has its body at 24 to 47, and the next header is read at 48.
std::vector<Sub> submessages(const std::string &bytes) {
    std::vector<Sub> out;
    for (size_t p = 20; p + 4 <= bytes.size();) {
        const uint16_t length = le16(bytes, p + 2);
        // The body is copied without its 4-byte header, so the offsets used by the parsers below
        // are four less than offsets counted from the start of the submessage. substr cuts a
        // length that runs past the message short instead of reading beyond it.
        out.push_back({static_cast<unsigned char>(bytes[p]),
                       static_cast<unsigned char>(bytes[p + 1]), bytes.substr(p + 4, length)});
        // A length of 0 still moves on by four, so the loop ends for any input.
        p += 4u + length;
    }
    return out;
}

// A DATA or DATA_FRAG.
struct Data {
    // The defaults matter for a plain DATA: firstFragment and fragments stay 0, and tests use a
    // fragment count of 0 to tell a whole sample from a fragmented one.
    unsigned char id = 0;
    unsigned char flags = 0;
    uint32_t readerId = 0;
    uint32_t writerId = 0;
    int64_t sn = 0;
    std::string inlineQos; // without the sentinel
    std::string payload;
    uint32_t firstFragment = 0;
    uint16_t fragments = 0;
};

// Decodes the body of a DATA or DATA_FRAG. Both start alike: two bytes of extra flags, a 16-bit
// offset to what follows the fixed part, the two entity ids in big-endian order, and the sequence
// number at 12. The fragment fields from 20 on exist in DATA_FRAG alone.
Data beWriterServiceDataOf(const Sub &s) {
    Data d;
    d.id = s.id;
    d.flags = s.flags;
    d.readerId = readBe32(s.body, 4);
    d.writerId = readBe32(s.body, 8);
    d.sn = sn(s.body, 12);
    // The offset is counted from the byte after its own field, which ends at 4. In a plain DATA it
    // is 16 (two ids and a sequence number), so the inline QoS or payload starts at 20. Using the
    // field instead of a constant makes the same line work for DATA_FRAG, whose fixed part is 12
    // bytes longer.
    size_t at = 4u + le16(s.body, 2);
    if (s.id == MIG_RTPS_DATA_FRAG) {
        d.firstFragment = le32(s.body, 20);
        d.fragments = le16(s.body, 24);
    }
    // Flag 0x02 says that an inline QoS list comes before the payload. Without it the payload
    // begins right at the offset found above.
    if ((s.flags & 0x02) != 0) {
        const size_t start = at;
        // Each parameter is a 16-bit id, a 16-bit length and that many bytes of value; id 1 is the
        // sentinel that ends the list. A parameter with length 4 moves the position on by 8. The
        // size test ends the walk if the sentinel is absent.
        while (at + 4 <= s.body.size() && le16(s.body, at) != 0x0001) {
            at += 4u + le16(s.body, at + 2);
        }
        d.inlineQos = s.body.substr(start, at - start);
        // Steps over the sentinel's four bytes, so that they belong neither to inlineQos nor to
        // the payload.
        at += 4;
    }
    // The rest of the body is taken as payload, and this includes any padding at the end of the
    // submessage. Tests on fragments whose size is no multiple of four have to cut the padding off
    // before they compare.
    d.payload = s.body.substr(at);
    return d;
}

// Every DATA and DATA_FRAG of the messages from first on.
std::vector<Data> datas(const std::vector<Message> &messages, size_t first = 0) {
    // The argument first is an index into the messages, not a sample number: datas(messages_, 2)
    // skips the two messages sent earlier, such as a DATA and a GAP that the test has already
    // looked at.
    std::vector<Data> out;
    for (size_t i = first; i < messages.size(); ++i) {
        for (const Sub &s : submessages(messages[i].bytes)) {
            if (s.id == MIG_RTPS_DATA || s.id == MIG_RTPS_DATA_FRAG) {
                out.push_back(beWriterServiceDataOf(s));
            }
        }
    }
    return out;
}

// A GAP declares the numbers from start up to but not including listBase irrelevant, plus those
// set in a bitmap of bits entries that begins at listBase. With start 2, listBase 3 and bits 0 it
// covers number 2 alone.
struct BeWriterServiceGap {
    uint32_t readerId;
    int64_t start;
    int64_t listBase;
    uint32_t bits;
};
std::vector<BeWriterServiceGap> beWriterServiceGapsOf(const Message &m) {
    std::vector<BeWriterServiceGap> out;
    for (const Sub &s : submessages(m.bytes)) {
        if (s.id == MIG_RTPS_GAP) {
            // The writer's id at offset 4 is skipped. The start is at 8, the base of the list at
            // 16 and the number of bits in the list at 24.
            out.push_back({readBe32(s.body, 0), sn(s.body, 8), sn(s.body, 16), le32(s.body, 24)});
        }
    }
    return out;
}

// ---- a writer history ----

struct Sample {
    // This member has to stay first, and its sample has to be the first member of the writer
    // sample: the history's serialize callback receives a pointer to the inner sample and casts it
    // back to this struct.
    COMMENDWriterSample ws{};
    MIGGeneratorSerializedData data[2]{};
    std::string payload[2];
    // Builds a sample with both encapsulations already serialized. The second payload is filled
    // with the character after fill, 'p' and 'q' by default, so a test can tell from the bytes
    // which encapsulation went out. The struct holds pointers into its own arrays and strings, so
    // it must not be copied or moved; tests keep it on the stack or behind a unique_ptr.
    Sample(uint32_t number, size_t size, char fill = 'p') {
        ws.sample.sn = REDASequenceNumber{0, number};
        // The virtual number equals the real one here. Tests that need the two to differ pass a
        // separate last virtual number when they create the writer.
        ws.sample.virtualSn = ws.sample.sn;
        ws.sample.flags = 0x05; // little endian, data
        ws.sample.serializedData = data;
        REDAInlineList_initialize(&ws.sample.destinationList);
        for (int i = 0; i < 2; ++i) {
            payload[i].assign(size, static_cast<char>(fill + i));
            // The ids match the order of kEncapsulations, so index 0 is the encapsulation offered
            // by default and index 1 is the one used when a test raises the count to 2.
            data[i].encapsulationId = i == 0 ? 1 : 7;
            data[i].buffer = REDABuffer{static_cast<int32_t>(size), payload[i].data()};
        }
    }
    // The fraction is in units of 2^-32 second, so 0x80000000 is half a second. The time filter
    // tests depend on these source timestamps and not on the mock clock.
    void at(int64_t sec, uint32_t frac) {
        ws.sample.sourceTimestamp = MOXNtpTime{sec, frac};
        ws.sample.hasSourceTimestamp = 1;
    }
};

// A writer history reduced to a map and some counters. The service calls it through the listener's
// function pointers, and listener.data leads each callback back to this object, so the object must
// stay at its address while a writer uses it.
struct History {
    COMMENDWriterSampleListener listener{};
    std::map<uint32_t, Sample *> samples; // by the low word of the number
    // Counts the calls that asked for a serialized form. A sample whose buffers are filled in
    // beforehand should not raise it, so a test clears a buffer pointer to see whether a write
    // needs that encapsulation.
    int serialized = 0;
    int returnedBuffers = 0;
    // Counts the samples lent by onDataRequest. Tests compare it with loansBack after the agents
    // have run, as a loan that was not finished would keep a history from removing its sample.
    int loans = 0;
    int loansBack = 0;
    struct Completion {
        int64_t sn;
        int includeEarlier;
    };
    // The reports of finished asynchronous publication in the order they arrived. includeEarlier
    // is kept because it changes the meaning of a report: set, it covers the numbers before sn as
    // well.
    std::vector<Completion> completions;

    History() {
        listener.data = this;
        // Puts back the buffer of the encapsulation asked for, id 1 at index 0 and any other id at
        // index 1. A test that set the pointer to null thus gets the same payload again, and the
        // counter shows that the service had to ask.
        listener.onSerializeSample = [](COMMENDWriterSampleListener *l, const void *,
                                        MIGGeneratorSample *s, int16_t id, REDAWorker *) -> int {
            auto *h = static_cast<History *>(l->data);
            auto *owner = reinterpret_cast<Sample *>(s);
            const int i = id == 1 ? 0 : 1;
            owner->data[i].buffer = REDABuffer{static_cast<int32_t>(owner->payload[i].size()),
                                               owner->payload[i].data()};
            ++h->serialized;
            return 1;
        };
        // Only counts. The payload strings belong to the sample, so there is nothing to free when
        // a buffer is given back.
        listener.onReturnSerializationBuffer = [](COMMENDWriterSampleListener *l, const void *,
                                                  MIGGeneratorSample *, int16_t,
                                                  REDAWorker *) -> int {
            ++static_cast<History *>(l->data)->returnedBuffers;
            return 1;
        };
        // Looks a queued sample up for the agent by the low word of its number. A number that is
        // not in the map is answered with found 0 and a return of 1: the request itself succeeded,
        // and the service has to treat the sample as gone and not as an error of the call.
        listener.onDataRequest = [](COMMENDWriterSampleListener *l, MIGGeneratorSample **out,
                                    int *found, const REDASequenceNumber *, REDASequenceNumber *,
                                    const REDASequenceNumber *, const REDASequenceNumber *, int,
                                    const void *, REDASequenceNumber *requested, const void *,
                                    int32_t, COMMENDFilterStatus *, const MOXNtpTime *,
                                    const MIGRtpsGuid *, REDAWorker *) -> int {
            auto *h = static_cast<History *>(l->data);
            auto it = h->samples.find(requested->low);
            *found = it != h->samples.end() ? 1 : 0;
            *out = *found != 0 ? &it->second->ws.sample : nullptr;
            // found is 0 or 1, so a request that found nothing adds no loan and expects no
            // matching onDataLoanFinish.
            h->loans += *found;
            return 1;
        };
        listener.onDataLoanFinish = [](COMMENDWriterSampleListener *l, MIGGeneratorSample *,
                                       const void *, REDAWorker *) {
            ++static_cast<History *>(l->data)->loansBack;
        };
        // Joins the two words of the number into one 64-bit value, so the tests compare it with
        // plain integers.
        listener.onBeAsynchPubCompleted = [](COMMENDWriterSampleListener *l, const void *,
                                             const REDASequenceNumber *sn, int includeEarlier,
                                             REDAWorker *) -> int {
            static_cast<History *>(l->data)->completions.push_back(
                {int64_t{sn->high} << 32 | sn->low, includeEarlier});
            return 1;
        };
    }
};

// An event generator that keeps what was posted; the test fires events.
struct Events {
    // The generator interface is the first member because postEvent gets a pointer to it and casts
    // that to Events.
    MOXEventGenerator parent{};
    struct Posted {
        const MOXEventListener *listener;
        unsigned char storage[MOX_EVENT_STORAGE_SIZE];
    };
    // Posted events wait here until a test runs them; the requested times are dropped. Nothing
    // fires by itself, so a test decides whether an event runs before or after, say, the
    // destruction of its writer.
    std::vector<Posted> pending;
    bool refuse = false; // every post fails
    Events() {
        // Copies the whole fixed-size event storage, since the poster's memory may be a local
        // variable that is gone by the time the test fires the event. With refuse set it returns 0
        // and keeps nothing.
        parent.postEvent = [](MOXEventGenerator *g, const MOXNtpTime *, const MOXNtpTime *,
                              const MOXEventListener *listener, const void *storage, int,
                              const MOXEventActivityContextStorage *) -> int {
            auto *self = reinterpret_cast<Events *>(g);
            if (self->refuse) {
                return 0;
            }
            Posted p{listener, {}};
            std::memcpy(p.storage, storage, MOX_EVENT_STORAGE_SIZE);
            self->pending.push_back(p);
            return 1;
        };
    }
    // Runs what was pending when it was called. The list is swapped out first, so an event posted
    // by a handler lands in the new list: it neither disturbs the loop nor runs in the same pass.
    // Handlers' results are ignored, so an event that asks to come again is not repeated.
    void fireAll(REDAWorker *worker) {
        std::vector<Posted> now;
        now.swap(pending);
        for (Posted &p : now) {
            MOXNtpTime t{0, 0};
            MOXNtpTime s{0, 0};
            (void)p.listener->onEvent(p.listener, &t, &s, &t, &t, &s, p.storage, worker);
        }
    }
};

// Filled by the writer status listener. A pair stands for a writer and a destination group's
// locator, so readers that share a locator raise created once.
struct Pairs {
    int created = 0;
    int deleted = 0;
    std::vector<uint32_t> lastPorts;
};

// The host number becomes the last byte of the address, so different hosts mean different
// destination groups. So do different ports for the same host, which the tests of moved locators
// use.
MOXNetioLocator udp(unsigned char host, uint32_t port = 7410) {
    return netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({10, 0, 0, host}), port);
}
MOXNetioLocator multicast(uint32_t port = 7401) {
    return netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({239, 255, 0, 1}), port);
}
// Distinct n give distinct participants and distinct object ids: reader(1) has object id 0x207 and
// reader(2) has 0x307. A directed DATA can therefore be traced to its reader by the id it carries.
MIGRtpsGuid reader(uint32_t n) {
    return MIGRtpsGuid{0x0A0A0A0A, n, 3, 0x00000107 + (n << 8)};
}

// The encapsulations a writer can offer, in the order of a sample's data array. Fixture writers
// offer the first alone until a test sets encapsulationCount to 2.
constexpr MOXEncapsulationInfo kEncapsulations[2] = {{1, 0, 0, 0}, {7, 0, 1, 0}};
constexpr COMMENDTransportEncapsulationInfo kTransportEncapsulation{nullptr, 2, {1, 7}};

// Runs the real writer service, message generator and sender over a mock transport, with a mock
// clock and an event generator that the test fires by hand. All calls come from the test's own
// thread, so the order of writes, events and agent runs is exactly the order in the test.
class BeWriter : public netiotest::SenderFixture {
  protected:
    // The base fixture goes first because the sender, configurator and database it provides are
    // used below. The facade has to be complete before createService, as the service is built on
    // it, and property_ ends up as the plain writer that each test then alters before it creates
    // one.
    void SetUp() override {
        netiotest::SenderFixture::SetUp();
        g_messages = &messages_;
        // A message size of 65507 and a gather limit of 16 buffers. Tests depend on both: two
        // samples of 40000 bytes do not share a message, and the gather limit bounds how many DATA
        // one generator message can hold.
        udp_ = &makeSendPlugin(PAVO_TRANSPORT_CLASSID_UDPv4, 65507, 16);
        udp_->plugin.multicast_enabled = 1;
        const uint32_t prefix[3] = {1, 2, 3};
        // Replaces the send function alone. The capability query stays the sender's own, so
        // decisions on size and fragmentation still follow the registered transports.
        const MIGGeneratorSenderInterface counting{countingSend,
                                                   MOXNetioSender_queryLeastCommonCapability};
        generator_ = MIGGenerator_newEx(prefix, sender_, &counting, nullptr, clock_.clock(),
                                        nullptr, env_.factory());
        ASSERT_NE(generator_, nullptr);
        // The facade's function for dropping a destination goes straight to the sender with the
        // group and reference it was given.
        facade_.removeDestination = [](COMMENDFacade *f, MOXNetioSenderDestinationGroup *group,
                                       const REDAWeakReference *destination, REDAWorker *w) {
            MOXNetioSender_removeDestination(f->sender, group, destination, w);
        };
        facade_.workerFactory = env_.factory();
        facade_.database = env_.database();
        facade_.clock = clock_.clock();
        // Events that the service posts, such as a flush or a liveliness period, end up in
        // events_.pending instead of running on an event thread.
        facade_.eventGenerator = &events_.parent;
        facade_.sender = sender_;
        facade_.configurator = configurator_;
        facade_.generator = generator_;
        createService(16);
        std::memset(&property_, 0, sizeof property_);
        // With an INFINITE period no keep-liveliness event is posted, and the time filter can
        // apply. A test that wants the event sets a finite period.
        property_.livelinessLeaseDuration = MOX_NTP_TIME_INFINITE;
        for (MOXNetioLocator &l : property_.unicastLocators) {
            MOXNetioLocator_initialize(&l);
        }
        property_.jobGroupPriority = -1;
        // One encapsulation keeps the groups from being split by encapsulation unless a test asks
        // for that.
        property_.encapsulationCount = 1;
        property_.encapsulations = kEncapsulations;
        property_.transportEncapsulationCount = 1;
        property_.transportEncapsulations = &kTransportEncapsulation;
        statusListener_.data = &pairs_;
        // The port is recorded along with the count so that a test can see which locator the
        // newest group was made for.
        statusListener_.onNewWriterLocatorPair = [](COMMENDWriterStatusListener *l, const void *,
                                                    uint32_t, const MOXNetioLocator *locator,
                                                    REDAWorker *) -> int {
            auto *p = static_cast<Pairs *>(l->data);
            ++p->created;
            p->lastPorts.push_back(locator->port);
            return 1;
        };
        statusListener_.onDeletedWriterLocatorPair = [](COMMENDWriterStatusListener *l,
                                                        const void *, uint32_t,
                                                        const MOXNetioLocator *, REDAWorker *) {
            ++static_cast<Pairs *>(l->data)->deleted;
            return 1;
        };
    }
    // Undoes SetUp from the top of the stack down. The service and its writers go before the
    // dispatcher, because writers under a flow controller have agents and jobs on its bucket. The
    // generator goes next, and the sender it uses is left to the base fixture at the end.
    void TearDown() override {
        destroyService();
        // Present only if the test called makeDispatcher and did not tear the dispatcher down
        // itself. The thread and the bucket are removed before the shutdown, and the shutdown
        // comes before the delete.
        if (dispatcher_ != nullptr) {
            MOXEventJobDispatcher_removeThread(dispatcher_, thread_);
            MOXEventJobDispatcher_removeTokenBucket(dispatcher_, bucket_);
            MOXEventJobDispatcher_preShutdownWakeup(dispatcher_);
            EXPECT_EQ(MOXEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
            EXPECT_EQ(MOXEventJobDispatcher_delete(dispatcher_), 1);
        }
        MIGGenerator_delete(generator_, worker_);
        g_messages = nullptr;
        netiotest::SenderFixture::TearDown();
    }

    // perMessage is the largest number of destinations the service puts in one message. It is
    // fixed when the service is made, so a test that wants another limit has to destroy the
    // service and create it again.
    void createService(int32_t perMessage) {
        COMMENDWriterServiceTableProperty tables{};
        for (COMMENDTableProperty *t :
             {&tables.writerTable, &tables.remoteReaderTable, &tables.groupTable}) {
            *t = COMMENDTableProperty{{16, -1, -1}, 1};
        }
        tables.destinationArraySize = perMessage;
        service_ =
            COMMENDBeWriterService_new(env_.database(), &facade_, &tables, tableArea_, worker_);
        ASSERT_NE(service_, nullptr);
    }
    // Can be called more than once: a second call finds no service and returns. Every id in
    // created_ must name a live writer, since each destroy is expected to succeed. A test that
    // destroys a writer itself, or wants to leave one for the shutdown, has to take its id out of
    // the list first.
    void destroyService() {
        if (service_ == nullptr) {
            return;
        }
        for (uint32_t oid : created_) {
            EXPECT_EQ(service_->destroyWriter(service_, oid, worker_), 1);
        }
        created_.clear();
        service_->shutdown(service_, worker_);
        service_->deleteService(service_, worker_);
        service_ = nullptr;
        cleanup();
    }

    // A dispatcher with one passive thread and one passive bucket the test
    // hands tokens to itself.
    void makeDispatcher(MOXEventJobDispatcherPriorityCompareFunction agentOrder = nullptr,
                        MOXEventJobDispatcherPriorityCompareFunction jobOrder =
                            COMMENDWriterServiceJobDispatcherPriorityCompareFnc,
                        MOXEventJobDispatcherPriorityCopyFunction copy =
                            COMMENDWriterServiceJobDispatcherPriorityCopyFnc) {
        // The property starts zeroed and each pool starts with four entries.
        MOXEventJobDispatcherProperty p{};
        for (REDAFastBufferPoolGrowthProperty *g :
             {&p.definedJobGrowth, &p.scheduledJobGrowth, &p.agentGrowth, &p.groupGrowth,
              &p.threadGrowth, &p.tokenBucketGrowth}) {
            *g = {4, -1, -1};
        }
        std::memcpy(p.participantName, "bewtest1", 8);
        p.threadStopTimeout = 5;
        dispatcher_ = MOXEventJobDispatcher_new(
            clock_.clock(), &events_.parent, env_.factory(), nullptr, nullptr,
            COMMENDWriterServiceJobDispatcherThreadCompareFnc, nullptr, nullptr, &p);
        ASSERT_NE(dispatcher_, nullptr);
        facade_.jobDispatcher = dispatcher_;
        // The thread and the bucket are asserted with the same attribute.
        unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {1};
        MOXEventJobDispatcherThreadProperty tp{};
        // A passive thread runs nothing on its own. Agents run when the test calls grant or
        // MOXEventJobDispatcher_executeThreadAgents, which makes the number of tokens per run
        // exact.
        tp.isPassive = 1;
        // recordArea_ becomes the area the thread enters before its agents. It has to be the same
        // area that is given to createWriter, or the creation is refused.
        thread_ = MOXEventJobDispatcher_assertThread(dispatcher_, attribute, recordArea_, &tp);
        ASSERT_NE(thread_, nullptr);
        // A token is worth one byte with these values, so the amounts passed to grant can be read
        // as payload bytes: a sample of 10000 bytes costs 10000 tokens.
        const MOXEventJobDispatcherTokenBucketProperty bp{1, 1, -1, -1, 0, {1, 0}};
        bucket_ = MOXEventJobDispatcher_assertTokenBucket(dispatcher_, nullptr, agentOrder,
                                                          jobOrder, copy, attribute, &bp);
        ASSERT_NE(bucket_, nullptr);
        // Writers created after this line queue their samples as jobs. A writer created earlier
        // would have neither bucket nor thread in its property, so makeDispatcher has to be called
        // first.
        property_.tokenBucket = bucket_;
        property_.dispatcherThread = thread_;
    }
    // The first node after the skip list's head is the lowest in the bucket's agent order. Returns
    // null when no writer has an agent on the bucket.
    MOXEventJobDispatcherAgent *firstAgent() const {
        REDASkiplistNode *n = bucket_->agents->head->forward[0];
        return n != nullptr ? static_cast<MOXEventJobDispatcherAgent *>(n->userData) : nullptr;
    }
    // The job that comes first in the bucket's job order, or null when the agent's queue is empty.
    // Tests use the null to show that a job has ended and is not kept for another try.
    static MOXEventJobDispatcherScheduledJob *firstJob(MOXEventJobDispatcherAgent *agent) {
        REDASkiplistNode *n = agent->scheduledJobs->head->forward[0];
        return n != nullptr ? static_cast<MOXEventJobDispatcherScheduledJob *>(n->userData)
                            : nullptr;
    }
    // The agent whose first job is the sample's (any agent for 0).
    MOXEventJobDispatcherAgent *agentFor(uint32_t number) const {
        for (REDASkiplistNode *n = bucket_->agents->head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            auto *agent = static_cast<MOXEventJobDispatcherAgent *>(n->userData);
            MOXEventJobDispatcherScheduledJob *job = firstJob(agent);
            // An agent without jobs keeps this 0, so it can match the request for any agent but
            // not a request for a sample, whose numbers start at 1 in these tests.
            REDASequenceNumber sn{0, 0};
            if (job != nullptr) {
                // The job info begins with the sample's sequence number. It is copied out with
                // memcpy because it is stored as raw bytes.
                std::memcpy(&sn, job->jobInfo, sizeof sn);
            }
            if (number == 0 || sn.low == number) {
                return agent;
            }
        }
        return nullptr;
    }
    // The agent's function with the tokens, then the dispatcher's clean-up,
    // inside the area the dispatcher's thread enters before its agents (the
    // writers' record area), as a dispatcher thread runs them.
    int grant(int tokens, uint32_t number = 0) {
        // Calls the agent function directly, past the bucket, and returns the tokens it did not
        // use. -1 means that no agent matched or the area could not be entered. Tokens that are
        // too few for the next piece are not handed back but credited to the job, so grant(50) on
        // a job of 100 returns 0 and a following grant(60) returns 10.
        MOXEventJobDispatcherAgent *agent = agentFor(number);
        EXPECT_NE(agent, nullptr);
        if (agent == nullptr ||
            !REDAWorker_enterExclusiveArea(worker_, nullptr, thread_->eaBeforeAgentFncs)) {
            return -1;
        }
        const int left = COMMENDBeWriterService_agentFunction(
            nullptr, nullptr, agent->attribute, tokens, agent->scheduledJobs, worker_);
        // The agent function leaves ended jobs in the queue. This call removes them, and it has to
        // run inside the same area, before the tests look at the queue or at the completions.
        MOXEventJobDispatcher_findFinishedJobs(dispatcher_, agent, worker_);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, thread_->eaBeforeAgentFncs));
        return left;
    }

    // The service's answer; writer is what it handed back.
    int tryCreateWriter(REDAWeakReference &writer, uint32_t oid = kWriterId) {
        // Unlike createWriter this does not note the id in created_, so a test that succeeds here
        // has to destroy the writer itself.
        const unsigned char cookie[48] = {};
        return service_->createWriter(service_, &writer, oid, &history_.listener, nullptr,
                                      &statusListener_, cookie, &property_, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, recordArea_, worker_);
    }
    // Adds the id to created_, from which destroyService removes the writers. The expectation does
    // not stop the test, and the reference stays invalid if the creation failed.
    REDAWeakReference createWriter(uint32_t oid = kWriterId) {
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(tryCreateWriter(writer, oid), 1);
        created_.push_back(oid);
        return writer;
    }

    // The members are in the order the tests initialise them: guid, unicast locators, multicast
    // locators. Whatever is left out means no time filter, no content filter and a reader that
    // understands session submessages.
    struct Reader {
        MIGRtpsGuid guid;
        std::vector<MOXNetioLocator> unicast;
        std::vector<MOXNetioLocator> multicast = {};
        MOXNtpTime separation = {0, 0};
        int32_t filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        unsigned char signature = 0;
        int32_t plain = 0; // reads no session submessages
    };
    // Adds the reader to the writer, or updates it if the same guid was asserted before; the
    // second use is how tests move a reader to another locator. The property is zeroed first, so
    // counts and options that the test did not name are 0.
    int assertReader(const REDAWeakReference &writer, const Reader &r) {
        COMMENDBeWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        for (size_t i = 0; i < r.unicast.size(); ++i) {
            p.parent.unicastLocators[i] = r.unicast[i];
        }
        p.parent.unicastLocatorCount = static_cast<int32_t>(r.unicast.size());
        for (size_t i = 0; i < r.multicast.size(); ++i) {
            p.parent.multicastLocators[i] = r.multicast[i];
        }
        p.parent.multicastLocatorCount = static_cast<int32_t>(r.multicast.size());
        p.parent.filterIndex = r.filterIndex;
        // All 16 bytes of the signature get one value, so a test can find each reader's signature
        // in the inline QoS by sight.
        std::memset(p.parent.filterSignature, r.signature, sizeof p.parent.filterSignature);
        p.minimumSeparation = r.separation;
        p.parent.plainSubmessages = r.plain;
        return service_->assertRemoteReader(service_, nullptr, &writer, &r.guid, nullptr, &p,
                                            worker_);
    }
    // Hides the casts of the service's generic write. completed receives a sample number when
    // nothing of the writer is pending after the write; with jobs still queued it is left as the
    // caller set it.
    int write(const REDAWeakReference &writer, Sample &s, COMMENDFilterStatus *filter = nullptr,
              REDASequenceNumber *completed = nullptr) {
        return service_->write(service_, reinterpret_cast<int32_t *>(completed), &writer, nullptr,
                               nullptr, &s.ws, nullptr, nullptr, reinterpret_cast<void **>(filter),
                               worker_);
    }
    int destinations(const REDAWeakReference &writer) {
        // Starts at -1, a count the service cannot give, so a result that was not set does not
        // look like zero destinations.
        int32_t n = -1;
        EXPECT_EQ(service_->getMatchedDestinations(service_, &n, nullptr, &writer, worker_), 1);
        return n;
    }
    // The struct starts zeroed, and the service leaves it alone for a locator that has no group.
    // An unknown locator therefore reads as zero samples and not as an error.
    COMMENDWriterServiceMatchedDestinationStatistics byLocator(const REDAWeakReference &writer,
                                                               const MOXNetioLocator &l) {
        COMMENDWriterServiceMatchedDestinationStatistics s{};
        EXPECT_EQ(service_->getMatchedSubscriptionStatisticsByLocator(service_, &s, &l, &writer, 0,
                                                                      worker_),
                  1);
        return s;
    }
    // The counters come in twos: an even index holds the total and the next one the change since
    // it was last cleared. Index 0 counts samples pushed and index 4 samples filtered out.
    COMMENDWriterServiceMatchedSubscriptionStatistics ofReader(const REDAWeakReference &writer,
                                                               const MIGRtpsGuid &guid) {
        COMMENDWriterServiceMatchedSubscriptionStatistics s{};
        EXPECT_EQ(
            service_->getMatchedSubscriptionStatistics(service_, &s, &guid, &writer, 0, worker_),
            1);
        return s;
    }
    // Writer counters grow once per group and not once per message or reader. With clear set, the
    // changes are zeroed after they are read and the totals stay.
    COMMENDWriterServiceLocalWriterStatistics ofWriter(const REDAWeakReference &writer,
                                                       int clear = 0) {
        COMMENDWriterServiceLocalWriterStatistics s{};
        EXPECT_EQ(service_->getLocalWriterStatistics(service_, &s, &writer, clear, worker_), 1);
        return s;
    }
    // Gives access to fields of the best-effort service behind the general interface, such as its
    // keep-liveliness listener and its message limit.
    COMMENDBeWriterService *bew() const {
        return reinterpret_cast<COMMENDBeWriterService *>(service_);
    }

    // One entry per send call of the generator, in order. Tests clear it before the step they want
    // to look at.
    std::vector<Message> messages_;
    netiotest::SendPlugin *udp_ = nullptr;
    MIGGenerator *generator_ = nullptr;
    Events events_;
    History history_;
    Pairs pairs_;
    COMMENDWriterStatusListener statusListener_{};
    pavo::test::MockClock clock_;
    COMMENDFacade facade_{};
    REDAExclusiveArea *tableArea_ = env_.area(20, "pubsub");
    REDAExclusiveArea *recordArea_ = env_.area(30, "writer");
    COMMENDSrWriterServiceWriterProperty property_{};
    COMMENDWriterService *service_ = nullptr;
    // Ids of the writers that destroyService still has to destroy.
    std::vector<uint32_t> created_;
    MOXEventJobDispatcher *dispatcher_ = nullptr;
    MOXEventJobDispatcherThread *thread_ = nullptr;
    MOXEventJobDispatcherTokenBucket *bucket_ = nullptr;
};

// A creation that fails once the writer's record exists (here its liveliness
// event cannot be posted) takes the record, its hold and its own group away
// again, so the same object id can be created afterwards; and a writer still
// in the service when the service goes has its hold freed with it (the leak
// checker tells).
TEST_F(BeWriter, AFailedCreationLeavesNothingAndTheServiceFreesWhatItStillHolds) {
    // A finite period makes the creation post a keep-liveliness event, which is the step that
    // fails here, after the record has been made. coalesceBytes gives the writer a hold for its
    // DATA as well, so there is more to take back.
    property_.livelinessLeaseDuration = MOXNtpTime{1, 0};
    property_.coalesceBytes = 4096;
    events_.refuse = true;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_EQ(tryCreateWriter(writer), 0);
    // A failed creation must not leave a usable reference in the output.
    EXPECT_EQ(writer.index, REDAWeakReference(REDA_WEAK_REFERENCE_INVALID).index);
    events_.refuse = false;
    writer = createWriter();
    // With the id gone from the list, destroyService goes straight to the shutdown while this
    // writer still exists.
    created_.clear(); // left for the service's shutdown
    Sample s(1, 16);
    EXPECT_EQ(write(writer, s), 1);
}

TEST_F(BeWriter, AWriterWithoutReadersSendsAndSerializesNothing) {
    const REDAWeakReference writer = createWriter();
    Sample s(1, 32);
    // Without the buffer a send would have to call the serialize callback. The counter staying at
    // 0 shows that the write found no destination before it came to the payload.
    s.data[0].buffer.pointer = nullptr;
    EXPECT_EQ(write(writer, s), 1);
    EXPECT_EQ(service_->assertLiveliness(service_, &writer, worker_), 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(history_.serialized, 0);
    EXPECT_EQ(destinations(writer), 0);
}

// Writes made before any reader still move the writer's last number: a
// reader matched later is told it by the liveliness heartbeat, and once the
// last reader is gone writes go nowhere again.
TEST_F(BeWriter, WritesWithoutReadersStillMoveTheLastNumberALaterReaderIsTold) {
    const REDAWeakReference writer = createWriter();
    // Three writes with no reader, numbers 5 to 7. Nothing is sent, but the writer must remember
    // 7, because the heartbeat to a later reader is built from it.
    for (uint32_t sn = 5; sn <= 7; ++sn) {
        Sample s(sn, 16);
        ASSERT_EQ(write(writer, s), 1);
    }
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ofWriter(writer).lastSn.low, 7u);
    const Reader late{reader(1), {udp(1)}};
    ASSERT_EQ(assertReader(writer, late), 1);
    ASSERT_EQ(service_->assertLiveliness(service_, &writer, worker_), 1);
    ASSERT_EQ(messages_.size(), 1u);
    const std::vector<Sub> subs = submessages(messages_[0].bytes);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].id, MIG_RTPS_HEARTBEAT);
    // The pattern is the low word of the first number, the high word of the last and its low word:
    // 7, 0, 7 in little-endian order. The length 9 is given because the string contains zero
    // bytes.
    EXPECT_NE(subs[0].body.find(std::string("\x07\x00\x00\x00\x00\x00\x00\x00\x07", 9)),
              std::string::npos)
        << "first and last numbers are both 7";
    messages_.clear();
    Sample next(8, 16);
    ASSERT_EQ(write(writer, next), 1);
    ASSERT_EQ(datas(messages_).size(), 1u);
    EXPECT_EQ(datas(messages_)[0].sn, 8);
    ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &late.guid, worker_), 1);
    // From here on no group is left, so number 9 reaches nobody but still becomes the writer's
    // last number.
    messages_.clear();
    Sample after(9, 16);
    ASSERT_EQ(write(writer, after), 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ofWriter(writer).lastSn.low, 9u);
}

// A reference to a writer record that is gone (a stale epoch) writes
// nothing, moves no number and says why; the live reference still writes.
TEST_F(BeWriter, AStaleWriterReferenceWritesNothing) {
    const REDAWeakReference writer = createWriter();
    const Reader r{reader(1), {udp(1)}};
    ASSERT_EQ(assertReader(writer, r), 1);
    // The copy still points at the same record but carries an epoch the record does not have, as a
    // reference kept across a removal would.
    REDAWeakReference stale = writer;
    ++stale.epoch;
    Sample s(3, 16);
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(write(stale, s), 0);
        EXPECT_TRUE(log.contains("!goto WR")) << log.all("\n");
    }
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ofWriter(writer).lastSn.low, 0u);
    // The same sample then goes through the live reference, which shows that the refused write had
    // no effect on the writer or on the sample.
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_EQ(datas(messages_).size(), 1u);
    EXPECT_EQ(ofWriter(writer).lastSn.low, 3u);
}

// A writer whose property asks for tainted data sends each DATA with one
// byte of its payload inverted; the sample itself is left as it was.
TEST_F(BeWriter, ATaintedWriterSendsOneByteOfEachPayloadInverted) {
    // Has to be set before createWriter, which passes property_ to the service.
    property_.taintData = 1;
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, Reader{reader(1), {udp(1)}}), 1);
    Sample s(1, 24);
    // Copied before the write, so that the sample can be compared with its old self as well as
    // with what was sent.
    const std::string written = s.payload[0];
    ASSERT_EQ(write(writer, s), 1);
    std::vector<Data> d = datas(messages_);
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].payload.size(), written.size());
    int changed = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        if (d[0].payload[i] != written[i]) {
            ++changed;
            // The complement is taken on a promoted int, so both sides are cut back to one byte
            // before they are compared.
            EXPECT_EQ(static_cast<unsigned char>(d[0].payload[i]),
                      static_cast<unsigned char>(~written[i]));
        }
    }
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(s.payload[0], written);
}

// Four readers give three groups: a and b share the locator of host 1, c has its own, and m is
// reached through its multicast address alone, without a group for its unicast locator. The test
// then follows the counters, directed samples and removals on these groups.
TEST_F(BeWriter, ReadersOfOneDestinationShareItsGroupAndMulticastReadersTheirs) {
    const REDAWeakReference writer = createWriter();
    const Reader a{reader(1), {udp(1)}};
    const Reader b{reader(2), {udp(1)}};
    const Reader c{reader(3), {udp(2)}};
    const Reader m{reader(4), {udp(3)}, {multicast()}};
    for (const Reader &r : {a, b, c, m}) {
        ASSERT_EQ(assertReader(writer, r), 1);
    }
    EXPECT_EQ(destinations(writer), 3) << "udp 1, udp 2 and the multicast address";
    EXPECT_EQ(pairs_.created, 3);

    Sample s(1, 24);
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_EQ(messages_.size(), 1u);
    // The three groups need the same bytes, so one message with three destinations serves them.
    // The DATA names no reader (id 0), since several readers are to take it.
    EXPECT_EQ(messages_[0].destinations, 3);
    std::vector<Data> d = datas(messages_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].readerId, 0u);
    EXPECT_EQ(d[0].writerId, kWriterId);
    EXPECT_EQ(d[0].sn, 1);
    EXPECT_EQ(d[0].payload, s.payload[0]);
    EXPECT_EQ(byLocator(writer, udp(1)).samplesPushedCount, 1);
    EXPECT_EQ(ofReader(writer, a.guid).pairs[0], 1);
    EXPECT_EQ(ofReader(writer, m.guid).pairs[0], 0) << "multicast readers are not recorded";
    // One message was sent, yet the writer counts 3, because it counts a sample once for every
    // group it went to. Readers a and b share a group and add nothing extra.
    EXPECT_EQ(ofWriter(writer).pairs[0], 3) << "once per group";
    // A clearing get hands over the changes and zeroes them.
    EXPECT_EQ(ofWriter(writer, 1).pairs[1], 3);
    EXPECT_EQ(ofWriter(writer).pairs[0], 3);
    EXPECT_EQ(ofWriter(writer).pairs[1], 0);
    COMMENDWriterServiceMatchedDestinationStatistics untouched{};
    // A value no counter has here. It is still there after the call, which shows that an unknown
    // locator leaves the output untouched and still returns 1.
    untouched.samplesPushedCount = 77;
    const MOXNetioLocator unused = udp(99);
    ASSERT_EQ(service_->getMatchedSubscriptionStatisticsByLocator(service_, &untouched, &unused,
                                                                  &writer, 0, worker_),
              1);
    EXPECT_EQ(untouched.samplesPushedCount, 77);

    struct Directed {
        MIGRtpsGuid to;
        int destinations;
    };
    // A directed sample goes to the group of the reader it names and to the multicast groups,
    // whose readers are not recorded. For a that makes two destinations. For m, and for the
    // unknown reader 9, the multicast group is the only one.
    const Directed cases[] = {{a.guid, 2}, {m.guid, 1}, {reader(9), 1}};
    for (const Directed &k : cases) {
        messages_.clear();
        Sample directed(2, 24);
        directed.ws.sample.directedReaderGuid = k.to;
        ASSERT_EQ(write(writer, directed), 1);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].destinations, k.destinations) << k.to.appId;
    }

    for (const Reader &r : {a, m}) {
        ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &r.guid, worker_), 1);
    }
    // Removing m ends the multicast group, while the group of host 1 lives on because b still uses
    // it. A group goes with its last reader.
    EXPECT_EQ(pairs_.deleted, 1) << "b keeps the group of udp 1";
    EXPECT_EQ(destinations(writer), 2);
    messages_.clear();
    Sample nowhere(3, 24);
    // Directed to a reader nobody knows and with no multicast group to fall back on: the write
    // succeeds and sends nothing.
    nowhere.ws.sample.directedReaderGuid = reader(9);
    ASSERT_EQ(write(writer, nowhere), 1);
    EXPECT_TRUE(messages_.empty()) << "no multicast group is left";
    for (const Reader &r : {b, c}) {
        ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &r.guid, worker_), 1);
    }
    EXPECT_EQ(pairs_.deleted, 3);
    EXPECT_EQ(destinations(writer), 0);
}

// The second assertion has the same guid but port 7411. It makes a group for the new port and
// gives up the old one, so two pairs are created, one is deleted, and the writer is left with a
// single destination.
TEST_F(BeWriter, ReassertingAReaderWhoseLocatorMovedReleasesTheOldGroup) {
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1, 7410)}}), 1);
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1, 7411)}}), 1);
    EXPECT_EQ(pairs_.created, 2);
    EXPECT_EQ(pairs_.deleted, 1);
    EXPECT_EQ(pairs_.lastPorts.back(), 7411u);
    EXPECT_EQ(destinations(writer), 1);
    Sample s(1, 16);
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_EQ(udp_->sends.size(), 1u);
    // Checked at the transport, since a destination left over in the sender would show up there as
    // a second send.
    EXPECT_EQ(udp_->sends[0].port, 7411);
}

// A writer with one group reaches it from write to write without walking its
// groups; every change of the groups between writes is seen by the next one.
TEST_F(BeWriter, EachWriteGoesToTheGroupsThatLiveWhenItRuns) {
    // The reader is moved, joined by another, removed and brought back, with one or two writes
    // after each step. The second write in a row shows that a group kept from the write before is
    // still the right one.
    const REDAWeakReference writer = createWriter();
    const MIGRtpsGuid first = reader(1);
    const MIGRtpsGuid second = reader(2);
    ASSERT_EQ(assertReader(writer, {first, {udp(1, 7410)}}), 1);
    int sn = 0;
    // Writes the next sample and returns the ports it reached. The ports are sorted because the
    // order in which the groups are visited is not part of what is tested.
    const auto portsOfWrite = [&] {
        udp_->sends.clear();
        Sample s(++sn, 16);
        EXPECT_EQ(write(writer, s), 1);
        std::vector<int> ports;
        for (const auto &send : udp_->sends) {
            ports.push_back(static_cast<int>(send.port));
        }
        std::sort(ports.begin(), ports.end());
        return ports;
    };
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7410});
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7410}) << "the kept group";
    ASSERT_EQ(assertReader(writer, {first, {udp(1, 7411)}}), 1);
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7411}) << "the moved reader's new group";
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7411});
    ASSERT_EQ(assertReader(writer, {second, {udp(2, 7412)}}), 1);
    EXPECT_EQ(portsOfWrite(), (std::vector<int>{7411, 7412})) << "a second group";
    ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &first, worker_), 1);
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7412}) << "the first group is gone";
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7412});
    // Three writes have gone to this group: the one with two groups and the two after the first
    // group was gone.
    EXPECT_EQ(byLocator(writer, udp(2, 7412)).samplesPushedCount, 3);
    ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &second, worker_), 1);
    EXPECT_TRUE(portsOfWrite().empty());
    ASSERT_EQ(assertReader(writer, {second, {udp(2, 7412)}}), 1);
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7412}) << "a new group at the same locator";
    EXPECT_EQ(portsOfWrite(), std::vector<int>{7412});
    // The group was removed and made again at the same locator. The new one starts at zero, so it
    // shows the last two writes and not five.
    EXPECT_EQ(byLocator(writer, udp(2, 7412)).samplesPushedCount, 2) << "counted in the new one";
}

// Between two writes the group of a locator goes with its last reader and
// another is made for the next reader there: each write counts in the
// records that live when it runs, never in a removed one.
TEST_F(BeWriter, AWriteCountsInTheGroupAndReaderMadeSinceThePreviousOne) {
    const REDAWeakReference writer = createWriter();
    const MIGRtpsGuid first = reader(1);
    ASSERT_EQ(assertReader(writer, {first, {udp(1)}}), 1);
    Sample s1(1, 16);
    ASSERT_EQ(write(writer, s1), 1);
    // The first group counts one sample here. It is removed below, and the group made for the
    // second reader has the same locator but is a different record.
    EXPECT_EQ(byLocator(writer, udp(1)).samplesPushedCount, 1);
    ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &first, worker_), 1);
    EXPECT_EQ(pairs_.deleted, 1);
    const MIGRtpsGuid second = reader(2);
    ASSERT_EQ(assertReader(writer, {second, {udp(1)}}), 1);
    Sample s2(2, 16);
    ASSERT_EQ(write(writer, s2), 1);
    EXPECT_EQ(udp_->sends.size(), 2u);
    EXPECT_EQ(byLocator(writer, udp(1)).samplesPushedCount, 1) << "the new group";
    EXPECT_EQ(ofReader(writer, second).pairs[0], 1);
    // The writer's own total covers both writes. It is kept in the writer and outlives the groups,
    // while the new group and the new reader show 1.
    EXPECT_EQ(ofWriter(writer).pairs[0], 2);
}

// The service is made again with a limit of two destinations per message. Three readers on three
// hosts then need two messages, the first with two destinations, sent while the groups are still
// being walked, and the second with the one that is left.
TEST_F(BeWriter, ABatchGoesToAtMostTheDestinationsOfOneMessage) {
    destroyService();
    createService(2);
    const REDAWeakReference writer = createWriter();
    for (unsigned char host = 1; host <= 3; ++host) {
        ASSERT_EQ(assertReader(writer, {reader(host), {udp(host)}}), 1);
    }
    Sample s(1, 16);
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].destinations, 2);
    EXPECT_EQ(messages_[1].destinations, 1);
    EXPECT_EQ(udp_->sends.size(), 3u);
    // The batch sent mid-walk and the last one are both counted, per group
    // and per reader.
    EXPECT_EQ(ofWriter(writer).pairs[0], 3) << "once per group";
    for (unsigned char host = 1; host <= 3; ++host) {
        EXPECT_EQ(ofReader(writer, reader(host)).pairs[0], 1) << "reader " << int(host);
        EXPECT_EQ(byLocator(writer, udp(host)).samplesPushedCount, 1) << "group " << int(host);
    }
    // One destination: the DATA names its reader when the sample is directed.
    messages_.clear();
    // A sample directed to reader 2 has a single group to go to, so the DATA can carry that
    // reader's id. An id of 0 would be right for any reader at the locator.
    Sample directed(2, 16);
    directed.ws.sample.directedReaderGuid = reader(2);
    ASSERT_EQ(write(writer, directed), 1);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(datas(messages_)[0].readerId, reader(2).objectId);
}

// Destinations can share a message only if they take the same bytes. Here one reader takes
// encapsulation 1 and the other 7, so one write makes two messages with different payloads.
TEST_F(BeWriter, GroupsOfOtherEncapsulationsOrFragmentationShareNoMessage) {
    // Two encapsulations: the reader's locator asks for the second one, which
    // the write serializes on demand and gives back at once.
    property_.encapsulationCount = 2;
    const REDAWeakReference writer = createWriter();
    MOXNetioLocator second = udp(2);
    second.encapsulationCount = 1;
    // A locator can list the encapsulations it accepts. This one lists 7 alone, so the first
    // encapsulation, which the other reader gets, does not serve it.
    second.encapsulations[0] = 7;
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    ASSERT_EQ(assertReader(writer, {reader(2), {second}}), 1);
    Sample s(1, 20);
    // The first buffer is filled and the second is not, so exactly one call to the serialize
    // callback is expected.
    s.data[1].buffer.pointer = nullptr;
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_EQ(messages_.size(), 2u);
    std::vector<Data> d = datas(messages_);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].payload, s.payload[0]);
    EXPECT_EQ(d[1].payload, s.payload[1]);
    EXPECT_EQ(history_.serialized, 1);
    EXPECT_EQ(history_.returnedBuffers, 1) << "only the encapsulation that returns at once";
    // The buffer made for this write is gone from the sample again, so a later write has to ask
    // for it anew. The first buffer was the history's from the start and stays.
    EXPECT_EQ(s.data[1].buffer.pointer, nullptr);
    EXPECT_NE(s.data[0].buffer.pointer, nullptr);
}

// A session writer sends the destinations whose readers are all of other
// products the plain DATA, in a message of their own; ours keep the
// session DATA.
TEST_F(BeWriter, ASessionWriterSendsOtherProductsReadersThePlainData) {
    // Readers 2 and 3 take plain submessages and reader 1 takes session ones. The two plain
    // readers share a message with two destinations, and reader 1 gets its own with one.
    property_.sessions = 1;
    const REDAWeakReference writer = createWriter();
    Reader ours{reader(1), {udp(1)}};
    Reader theirs{reader(2), {udp(2)}};
    Reader third{reader(3), {udp(3)}};
    theirs.plain = third.plain = 1;
    ASSERT_EQ(assertReader(writer, ours), 1);
    ASSERT_EQ(assertReader(writer, theirs), 1);
    ASSERT_EQ(assertReader(writer, third), 1);
    Sample s(1, 20);
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_EQ(messages_.size(), 2u);
    for (const Message &m : messages_) {
        // Collects the ids of all submessages in the message, so an additional submessage of any
        // kind would make the comparison fail as well as a wrong one.
        std::string ids;
        for (const Sub &sub : submessages(m.bytes)) {
            ids += ids.empty() ? "" : " ";
            ids += std::to_string(sub.id);
        }
        // The number of destinations tells the two messages apart, whichever was sent first.
        EXPECT_EQ(ids, m.destinations == 2 ? std::to_string(MIG_RTPS_DATA)
                                           : std::to_string(MIG_RTPS_DATA_SESSION))
            << m.destinations << " destinations";
    }
}

// The same sample goes whole over the UDPv4 transport with its large messages and in pieces over
// the UDPv6 one, which takes 1400 bytes. The small transport must not force fragments on the other
// group.
TEST_F(BeWriter, ASampleTooLargeForOneTransportIsFragmentedForItsGroupAlone) {
    netiotest::SendPlugin &small = makeSendPlugin(PAVO_TRANSPORT_CLASSID_UDPv6, 1400, 16);
    property_.fragmentationEnabled = 1;
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    const MOXNetioLocator v6 =
        netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv6, address({0xFD, 0, 0, 1}), 7410);
    ASSERT_EQ(assertReader(writer, {reader(2), {v6}}), 1);
    // Within the writer's data size, beyond what a 1400-byte message holds:
    // 1390 bytes of 556-byte fragments are 2.5, so three fragments.
    Sample s(1, 1390);
    // 1390 bytes in fragments of 556 give two full fragments and one of 278 bytes.
    s.ws.fragmentDataSize = 556;
    ASSERT_EQ(write(writer, s), 1);
    ASSERT_GE(messages_.size(), 2u);
    EXPECT_EQ(messages_[0].destinations, 1);
    std::vector<Data> d = datas(messages_);
    int fragments = 0;
    int whole = 0;
    std::string joined;
    for (const Data &one : d) {
        if (one.id == MIG_RTPS_DATA_FRAG) {
            // One DATA_FRAG can carry several fragments, so the counts inside the submessages are
            // added up and not the submessages.
            fragments += one.fragments;
            joined += one.payload;
        } else {
            ++whole;
            EXPECT_EQ(one.payload, s.payload[0]);
        }
    }
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(fragments, 3);
    // The last fragment's 278 bytes are followed by padding in the submessage body, so the joined
    // string is cut to the sample's size first.
    EXPECT_EQ(joined.substr(0, s.payload[0].size()), s.payload[0]) << "then padding";
    EXPECT_EQ(udp_->sends.size(), 1u);
    EXPECT_GE(small.sends.size(), 1u);
    const COMMENDWriterServiceLocalWriterStatistics w = ofWriter(writer);
    // Once for each of the two groups: the fragmented sample counts as one pushed sample there,
    // and its fragments are counted separately.
    EXPECT_EQ(w.pairs[0], 2);
    EXPECT_GE(w.fragmentsPushedCount, 1);
}

// The reader wants at least 0.5 s between samples. Samples come at 100.0, 100.2 and 100.7 s: the
// second is 0.2 s after the last one sent and is dropped, the third is 0.7 s after it and passes.
// With lazyGap the dropped number is not announced at once but by a GAP just before the next DATA.
TEST_F(BeWriter, ATimeFilteredSampleLeavesAGapBeforeTheNextOne) {
    property_.lazyGap = 1;
    const REDAWeakReference writer = createWriter();
    Reader slow{reader(1), {udp(1)}};
    slow.separation = MOXNtpTime{0, 0x80000000u}; // 0.5 s
    ASSERT_EQ(assertReader(writer, slow), 1);
    const uint32_t fifth = 0x33333333u; // 0.2 s
    Sample first(1, 8);
    first.at(100, 0);
    Sample second(2, 8);
    second.at(100, fifth);
    Sample third(3, 8);
    third.at(100, 0xB3333333u); // 0.7 s
    ASSERT_EQ(write(writer, first), 1);
    ASSERT_EQ(write(writer, second), 1);
    ASSERT_EQ(messages_.size(), 1u) << "the second is filtered";
    EXPECT_EQ(ofWriter(writer).pairs[4], 1);
    EXPECT_EQ(byLocator(writer, udp(1)).samplesFilteredCount, 1);
    EXPECT_EQ(ofReader(writer, slow.guid).pairs[4], 1);
    ASSERT_EQ(write(writer, third), 1);
    // DATA 1, the GAP and DATA 3, in that order. The dropped sample caused no message of its own.
    ASSERT_EQ(messages_.size(), 3u);
    std::vector<BeWriterServiceGap> g = beWriterServiceGapsOf(messages_[1]);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].readerId, slow.guid.objectId);
    // Start 2 and list base 3 with an empty bitmap: number 2 alone is declared irrelevant.
    EXPECT_EQ(g[0].start, 2);
    EXPECT_EQ(g[0].listBase, 3);
    EXPECT_EQ(g[0].bits, 0u);
    EXPECT_EQ(datas(messages_, 2)[0].sn, 3);
    EXPECT_EQ(ofReader(writer, slow.guid).pairs[2 * 12], 1) << "the GAP is counted";

    // A reader joining late: its first sample, 100, follows a GAP of [1, 100).
    ASSERT_EQ(assertReader(writer, {reader(2), {udp(2)}}), 1);
    messages_.clear();
    Sample late(100, 8);
    late.at(200, 0);
    ASSERT_EQ(write(writer, late), 1);
    ASSERT_EQ(messages_.size(), 3u) << "two GAPs, then one DATA to both";
    std::vector<int64_t> starts;
    for (size_t i = 0; i < 2; ++i) {
        for (const BeWriterServiceGap &one : beWriterServiceGapsOf(messages_[i])) {
            starts.push_back(one.start);
            EXPECT_EQ(one.listBase, 100);
        }
    }
    // Both GAPs end at 100, but the groups may be visited in either order, so the starts are
    // sorted before they are compared.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(messages_[2].destinations, 2);
}

// A reader's separation at the extremes a peer can announce: the group's
// first sample goes out whatever it is (a separation longer than the time
// since zero, or INFINITE, held back every sample), and a second one half a
// second later goes only when the separation is not above that.
TEST_F(BeWriter, TheFirstSampleToAGroupPassesTheTimeFilterAtEverySeparation) {
    struct Row {
        const char *name;
        MOXNtpTime separation;
        bool secondSent;
    };
    // The second sample follows the first by 0.5 s. It passes when the separation is no larger
    // than that, so exactly half a second passes and one fraction below a second does not.
    // Negative separations hold nothing back.
    const Row rows[] = {
        {"one fraction", {0, 1}, true},
        {"half a second", {0, 0x80000000u}, true},
        {"a fraction short of a second", {0, 0xFFFFFFFFu}, false},
        {"longest finite", {0x7FFFFFFF, 0xFFFFFFFEu}, false},
        {"infinite", MOX_NTP_TIME_INFINITE, false},
        {"most negative", {INT32_MIN, 0}, true},
        {"minus one fraction", {-1, 0xFFFFFFFFu}, true},
    };
    uint32_t n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ++n;
        // Each row has its own writer, reader and host. Writers of earlier rows stay until the end
        // of the test, and since nobody writes to them they add no messages.
        const REDAWeakReference writer = createWriter(kWriterId + 0x100 * n);
        Reader r{reader(n), {udp(static_cast<unsigned char>(n))}};
        r.separation = row.separation;
        ASSERT_EQ(assertReader(writer, r), 1);
        messages_.clear();
        Sample first(1, 8);
        // The time is below the longest finite separation of 2147483647 s. If the filter compared
        // the first sample with a last send time of zero, that row would drop it; this is the case
        // the first expectation guards.
        first.at(1800000000, 0);
        Sample second(2, 8);
        second.at(1800000000, 0x80000000u);
        ASSERT_EQ(write(writer, first), 1);
        EXPECT_EQ(messages_.size(), 1u) << "the first sample is sent";
        ASSERT_EQ(write(writer, second), 1);
        EXPECT_EQ(messages_.size(), row.secondSent ? 2u : 1u);
        EXPECT_EQ(ofWriter(writer).pairs[4], row.secondSent ? 0 : 1);
    }
}

// A writer with a finite keep-liveliness period keeps an event: it sends a
// liveliness HEARTBEAT to the groups whose last sample the time filter held
// back and comes again a period later, with or without groups, until the
// period becomes INFINITE or the writer goes.
TEST_F(BeWriter, TheKeepLivelinessEventServesTimeFilteredGroupsEveryPeriod) {
    const MOXNtpTime period{2, 0};
    // Calls the event's handler as the event thread would, with at as the current time. The result
    // 1 means that the event wants to run again at next, and 0 means that it has ended. The event
    // is not taken out of events_.pending, so the same one can be fired again.
    const auto fire = [&](const Events::Posted &p, const MOXNtpTime &at, MOXNtpTime &next) {
        MOXNtpTime snooze{0, 0};
        const MOXNtpTime zero{0, 0};
        next = MOXNtpTime{0, 0};
        return p.listener->onEvent(p.listener, &next, &snooze, &at, &zero, &zero,
                                   const_cast<unsigned char *>(p.storage), worker_);
    };
    // Picks out the keep-liveliness events by the address of the service's listener, because other
    // events may be pending too. It returns copies, which stay valid when the pending list
    // changes.
    const auto keepLiveliness = [&] {
        std::vector<Events::Posted> out;
        for (const Events::Posted &p : events_.pending) {
            if (p.listener == &bew()->keepLivelinessListener.parent) {
                out.push_back(p);
            }
        }
        return out;
    };
    // No readers yet: the event comes back a period later instead of at once.
    property_.livelinessLeaseDuration = period;
    REDAWeakReference lonely = createWriter(kWriterId + 0x100);
    ASSERT_EQ(keepLiveliness().size(), 1u);
    MOXNtpTime next{};
    EXPECT_EQ(fire(keepLiveliness()[0], MOXNtpTime{10, 0}, next), 1);
    // 10 s plus the period of 2 s. The time is counted from the moment the event ran.
    EXPECT_EQ(next.sec, 12);
    EXPECT_EQ(service_->destroyWriter(service_, kWriterId + 0x100, worker_), 1);
    // The writer has just been destroyed by hand, so destroyService must not find its id.
    created_.pop_back();
    // The event is still in the pending list and refers to a writer that no longer exists. It has
    // to notice that and end itself.
    EXPECT_EQ(fire(keepLiveliness()[0], MOXNtpTime{12, 0}, next), 0) << "the writer is gone";
    (void)lonely;
    events_.pending.clear();

    // A time filter applies only without the period: a sample is held back,
    // then the period is set.
    property_.livelinessLeaseDuration = MOXNtpTime MOX_NTP_TIME_INFINITE;
    const REDAWeakReference writer = createWriter();
    EXPECT_TRUE(keepLiveliness().empty());
    Reader slow{reader(1), {udp(1)}};
    slow.separation = MOXNtpTime{0, 0x80000000u};
    ASSERT_EQ(assertReader(writer, slow), 1);
    // This reader has no separation and gets both samples. It is here to show that the heartbeat
    // goes past a group that is up to date.
    ASSERT_EQ(assertReader(writer, {reader(2), {udp(2)}}), 1);
    Sample first(1, 8);
    first.at(100, 0);
    Sample second(2, 8);
    second.at(100, 0x33333333u);
    ASSERT_EQ(write(writer, first), 1);
    // 0.2 s after the first sample, so the slow reader's group is held back and the other group is
    // served.
    ASSERT_EQ(write(writer, second), 1);
    property_.livelinessLeaseDuration = period;
    // Going from INFINITE to a finite period on a living writer has to start the event, as its
    // creation did not.
    ASSERT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    ASSERT_EQ(keepLiveliness().size(), 1u);
    const Events::Posted posted = keepLiveliness()[0];
    messages_.clear();
    EXPECT_EQ(fire(posted, MOXNtpTime{20, 0}, next), 1);
    EXPECT_EQ(next.sec, 22);
    int heartbeats = 0;
    for (const auto &m : messages_) {
        for (const Sub &sub : submessages(m.bytes)) {
            if (sub.id == MIG_RTPS_HEARTBEAT) {
                ++heartbeats;
                EXPECT_EQ(m.destinations, 1) << "the filtered group alone";
                // The two bits are the Final and Liveliness flags of an RTPS HEARTBEAT: the reader
                // need not answer, and the message tells it that the writer is alive.
                EXPECT_EQ(sub.flags & 0x06, 0x06);
            }
        }
    }
    EXPECT_EQ(heartbeats, 1);
    // Set again while pending: no second event.
    ASSERT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    EXPECT_EQ(keepLiveliness().size(), 1u);
    property_.livelinessLeaseDuration = MOXNtpTime MOX_NTP_TIME_INFINITE;
    // The pending event is not withdrawn when the period becomes INFINITE. It ends the next time
    // it runs, which the expectation below shows by its result of 0.
    ASSERT_EQ(service_->setWriterProperty(service_, &writer, &property_, worker_), 1);
    EXPECT_EQ(fire(posted, MOXNtpTime{22, 0}, next), 0) << "an INFINITE period ends it";
}

// Adds the buffer pool from which a sample's inline QoS is taken. The content filter's results are
// written into such a buffer, so a sample needs either a buffer or a pool.
class BeWriterFilter : public BeWriter {
  protected:
    void SetUp() override {
        BeWriter::SetUp();
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        p.growth = REDAFastBufferPoolGrowthProperty{2, -1, -1};
        // Buffers of 128 bytes. The largest list in these tests is 8 bytes of own parameter, a
        // block of 48 and a sentinel of 4, 60 bytes in all.
        pool_ = REDAFastBufferPool_newWithParams(128, 8, nullptr, nullptr, nullptr, nullptr, &p,
                                                 "inline qos", 0);
        ASSERT_NE(pool_, nullptr);
    }
    // The service is taken down first, and the pool is deleted when nothing can use its buffers
    // any more.
    void TearDown() override {
        BeWriter::TearDown();
        REDAFastBufferPool_delete(pool_);
    }
    REDAFastBufferPool *pool_ = nullptr;
};

// Two readers with different filters share one group. As a message reaches both, it is sent if
// either filter passes it, and the inline QoS tells each reader its own result next to its
// filter's signature.
TEST_F(BeWriterFilter, FilterResultsTravelInAContentFilterBlockAndTheSentinelComesBack) {
    const REDAWeakReference writer = createWriter();
    Reader first{reader(1), {udp(1)}};
    first.filterIndex = 0;
    first.signature = 0xA0;
    Reader second{reader(2), {udp(1)}};
    second.filterIndex = 1;
    second.signature = 0xB1;
    ASSERT_EQ(assertReader(writer, first), 1);
    ASSERT_EQ(assertReader(writer, second), 1);

    // The history's own parameter, then its sentinel.
    Sample s(1, 12);
    auto *qos = static_cast<unsigned char *>(REDAFastBufferPool_getBufferWithSize(pool_, -1));
    const unsigned char own[12] = {0x70, 0x00, 0x04, 0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0, 0, 0};
    std::memcpy(qos, own, sizeof own);
    // The length of 12 includes the sentinel and the base length of 8 does not. The filter block
    // goes in at the base length, over the sentinel, which therefore has to be restored after the
    // send.
    s.ws.sample.inlineQos = REDABuffer{12, reinterpret_cast<char *>(qos)};
    s.ws.sample.inlineQosLength = 12;
    s.ws.sample.inlineQosBaseLength = 8;
    s.ws.sample.inlineQosPool = pool_;
    s.ws.sample.flags |= 0x02;

    COMMENDFilterStatus status{};
    // Bit i of the mask belongs to the reader with filter index i. With 0x3 nobody in the group
    // wants the sample, so it is not sent and counts as filtered once for the group.
    status.droppedMask = 0x3; // both filters drop it
    ASSERT_EQ(write(writer, s, &status), 1);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(ofWriter(writer).pairs[4], 1);
    EXPECT_EQ(byLocator(writer, udp(1)).samplesFilteredCount, 1);

    // The first reader's filter drops the sample and the second's passes it. The group gets it,
    // and the result word tells the first reader to discard it.
    status.droppedMask = 0x1; // the second reader's filter passes it
    s.ws.sample.sn = REDASequenceNumber{0, 2};
    ASSERT_EQ(write(writer, s, &status), 1);
    ASSERT_EQ(messages_.size(), 1u);
    std::vector<Data> d = datas(messages_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].readerId, 0u) << "two readers in the group";
    std::string expected(reinterpret_cast<const char *>(own), 8);
    // The value of 44 bytes is a count of 1 result word, the word itself, a count of 2 signatures,
    // and twice 16 bytes: 4 + 4 + 4 + 32. Results start at the word's top bit: 0x40000000 has bit
    // 31 clear for the first reader and bit 30 set for the second.
    const unsigned char header[16] = {0x55, 0x00, 44,   0x00, 1, 0, 0, 0,
                                      0x00, 0x00, 0x00, 0x40, 2, 0, 0, 0};
    expected.append(reinterpret_cast<const char *>(header), sizeof header);
    expected.append(16, static_cast<char>(0xA0));
    expected.append(16, static_cast<char>(0xB1));
    EXPECT_EQ(d[0].inlineQos, expected);
    // After the write the sample has to look as the history made it, or the next write or agent
    // run would send the old block as one of the sample's own parameters.
    EXPECT_EQ(s.ws.sample.inlineQos.length, 12u);
    EXPECT_EQ(s.ws.sample.inlineQosLength, 12);
    EXPECT_EQ(std::memcmp(qos, own, sizeof own), 0) << "the sentinel is back";
    EXPECT_NE(s.ws.sample.flags & 0x02, 0);

    // Without parameters of its own the sample borrows a buffer from its
    // pool and leaves with none to send.
    Sample bare(3, 12);
    bare.ws.sample.inlineQosPool = pool_;
    status.droppedMask = 0;
    messages_.clear();
    ASSERT_EQ(write(writer, bare, &status), 1);
    d = datas(messages_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].flags & 0x02, 0);
    EXPECT_EQ(d[0].inlineQos.substr(0, 2), std::string("\x55\x00", 2));
    // Byte 11 is the top byte of the result word, after the 4-byte parameter header, the 4-byte
    // count and the word's three lower bytes.
    EXPECT_EQ(d[0].inlineQos[11], static_cast<char>(0xC0)) << "both passed: bits 31, 30";
    EXPECT_EQ(bare.ws.sample.flags & 0x02, 0);
    EXPECT_EQ(bare.ws.sample.inlineQos.length, 0u);
    // The borrowed buffer stays with the sample although its length is 0 and the flag is clear.
    // Whoever owns the sample has to return it to the pool, as the next line does.
    ASSERT_NE(bare.ws.sample.inlineQos.pointer, nullptr);
    REDAFastBufferPool_returnBuffer(pool_, bare.ws.sample.inlineQos.pointer);
    REDAFastBufferPool_returnBuffer(pool_, qos);

    // A reader whose index the status does not cover is left out.
    status.droppedMask = 0;
    // Index 0 has no valid result, so the block lists the second reader alone: 16 bytes of header,
    // counts and result word, and one signature of 16. That reader now takes the top bit, which
    // makes the byte 0x80.
    status.invalidMask = 0x1;
    messages_.clear();
    Sample third(4, 12);
    third.ws.sample.inlineQosPool = pool_;
    ASSERT_EQ(write(writer, third, &status), 1);
    d = datas(messages_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].inlineQos.size(), 16u + 16u);
    EXPECT_EQ(d[0].inlineQos[11], static_cast<char>(0x80)) << "the listed reader passed";
    REDAFastBufferPool_returnBuffer(pool_, third.ws.sample.inlineQos.pointer);
}

// With the pub/sub service's reader lists the sample goes to the writer's
// multicast groups and to the listed readers' groups alone: a filtered
// reader left out gets nothing. Skipped nodes, and nodes naming a record of
// another table or a reader of another writer, are passed over.
TEST_F(BeWriterFilter, ListedReadersAndMulticastGroupsAreTheOnlyDestinations) {
    // A second writer in the same service, so that the list below can contain a reader record that
    // exists but belongs to someone else.
    const REDAWeakReference other = createWriter(kWriterId + 0x100);
    const REDAWeakReference writer = createWriter();
    Reader a{reader(1), {udp(1)}};
    a.filterIndex = 0;
    Reader b{reader(2), {udp(2)}};
    b.filterIndex = 1;
    const Reader m{reader(3), {udp(3)}, {multicast()}};
    Reader foreign{reader(4), {udp(4)}};
    foreign.filterIndex = 0;
    // Does the work of assertReader but also returns the reference to the reader's record, which
    // the list nodes need.
    const auto asserted = [&](const REDAWeakReference &w, const Reader &r) {
        COMMENDBeWriterServiceRemoteReaderResult result{REDA_WEAK_REFERENCE_INVALID, 0};
        COMMENDBeWriterServiceRemoteReaderProperty p;
        std::memset(&p, 0, sizeof p);
        for (size_t i = 0; i < r.unicast.size(); ++i) {
            p.parent.unicastLocators[i] = r.unicast[i];
        }
        p.parent.unicastLocatorCount = static_cast<int32_t>(r.unicast.size());
        for (size_t i = 0; i < r.multicast.size(); ++i) {
            p.parent.multicastLocators[i] = r.multicast[i];
        }
        p.parent.multicastLocatorCount = static_cast<int32_t>(r.multicast.size());
        p.parent.filterIndex = r.filterIndex;
        EXPECT_EQ(
            service_->assertRemoteReader(service_, &result, &w, &r.guid, nullptr, &p, worker_), 1);
        return result.reader;
    };
    const REDAWeakReference aRef = asserted(writer, a);
    const REDAWeakReference bRef = asserted(writer, b);
    (void)asserted(writer, m);
    const REDAWeakReference foreignRef = asserted(other, foreign);

    REDAInlineList list{};
    REDAInlineList_initialize(&list);
    // The nodes are linked into the list in place, so they have to outlive the write.
    COMMENDBeWriterServiceReaderListNode nodes[4]{};
    nodes[0].parent.weakReference = writer; // a record of the writer table
    nodes[1].parent.weakReference = foreignRef;
    nodes[2].parent.weakReference = bRef;
    // b is passed over because of this flag alone; its reference is good. a is the one node that
    // leads to a destination, and m's group is reached without being listed.
    nodes[2].skip = 1;
    nodes[3].parent.weakReference = aRef;
    for (COMMENDBeWriterServiceReaderListNode &n : nodes) {
        REDAInlineList_addNodeToBackEA(&list, &n.parent.node);
    }
    COMMENDFilterStatus status{};
    status.droppedMask = 0x2; // b's filter drops it
    // With a list set, the write visits the listed readers' groups instead of all groups. This is
    // why b's group counts no filtered sample either, although its filter drops the sample.
    status.readerList1 = &list;
    Sample s(1, 12);
    s.ws.sample.inlineQosPool = pool_;
    ASSERT_EQ(write(writer, s, &status), 1);
    EXPECT_EQ(byLocator(writer, udp(1)).samplesPushedCount, 1);
    EXPECT_EQ(byLocator(writer, udp(2)).samplesPushedCount, 0);
    EXPECT_EQ(byLocator(writer, udp(2)).samplesFilteredCount, 0) << "not visited at all";
    EXPECT_EQ(byLocator(writer, multicast()).samplesPushedCount, 1);
    EXPECT_EQ(byLocator(other, udp(4)).samplesPushedCount, 0);
    // The write may have borrowed a buffer for the filter block and left it with the sample.
    if (s.ws.sample.inlineQos.pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(pool_, s.ws.sample.inlineQos.pointer);
    }
}

// A coalescing writer holds its DATA for the flush; a lazy GAP due to a
// group must not overtake what the hold still has for it, or a best-effort
// reader that gets the GAP first drops the held DATA as old. Both filters
// that leave a group's last number behind are run: the time filter and a
// writer-side content filter.
TEST_F(BeWriterFilter, ALazyGapGoesAfterTheDataTheWriterStillHolds) {
    // The two rounds drop sample 2 in different ways but must give the same order on the wire.
    // Each has its own writer, reader and host.
    for (const bool content : {false, true}) {
        SCOPED_TRACE(content ? "content filter" : "time filter");
        property_.lazyGap = 1;
        property_.coalesceBytes = 4096;
        const uint32_t oid = content ? kWriterId + 0x100 : kWriterId;
        const REDAWeakReference writer = createWriter(oid);
        Reader r{reader(content ? 2 : 1), {udp(content ? 2 : 1)}};
        if (content) {
            r.filterIndex = 0;
        } else {
            r.separation = MOXNtpTime{0, 0x80000000u}; // 0.5 s
        }
        ASSERT_EQ(assertReader(writer, r), 1);
        messages_.clear();
        // Events left over from the round before are dropped, so that fireAll runs this writer's
        // flush and nothing else.
        events_.pending.clear();
        const uint32_t times[3] = {0, 0x33333333u, 0xB3333333u}; // 0, 0.2 s, 0.7 s
        // Samples are kept alive until the flush has run, and their borrowed buffers are returned
        // after that.
        std::vector<std::unique_ptr<Sample>> samples;
        for (uint32_t n = 1; n <= 3; ++n) {
            samples.push_back(std::make_unique<Sample>(n, 8));
            Sample &s = *samples.back();
            s.at(100, times[n - 1]);
            s.ws.sample.inlineQosPool = pool_;
            COMMENDFilterStatus status{};
            // Filled in for both rounds but passed to write in the content round alone. The time
            // filter round drops sample 2 because it comes 0.2 s after sample 1.
            status.droppedMask = n == 2 ? 0x1 : 0x0; // the second is filtered out
            ASSERT_EQ(write(writer, s, content ? &status : nullptr), 1);
        }
        // Runs the flush that sends what the writer still holds. Without it the last DATA would
        // stay in the hold and be absent from the order below.
        events_.fireAll(worker_);
        // What went out, in order: DATA 1, the GAP [2, 3), DATA 3.
        std::vector<std::string> order;
        for (const Message &m : messages_) {
            for (const Sub &sub : submessages(m.bytes)) {
                if (sub.id == MIG_RTPS_DATA) {
                    order.push_back("DATA " + std::to_string(beWriterServiceDataOf(sub).sn));
                } else if (sub.id == MIG_RTPS_GAP) {
                    order.push_back("GAP " + std::to_string(sn(sub.body, 8)) + ".." +
                                    std::to_string(sn(sub.body, 16)));
                }
            }
        }
        EXPECT_EQ(order, (std::vector<std::string>{"DATA 1", "GAP 2..3", "DATA 3"}));
        for (auto &s : samples) {
            if (s->ws.sample.inlineQos.pointer != nullptr) {
                REDAFastBufferPool_returnBuffer(pool_, s->ws.sample.inlineQos.pointer);
            }
        }
    }
}

// Liveliness uses the same walk over the groups as a write, with the same limit: 20 groups at 16
// per message give messages with 16 and 4 destinations. The writer is a batching one, so it sends
// HEARTBEAT_BATCH.
TEST_F(BeWriter, LivelinessGoesToEveryGroupInBatchesOfTheMessageLimit) {
    property_.batching = 1;
    REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
    const unsigned char cookie[48] = {};
    const REDASequenceNumber last{0, 5};
    const REDASequenceNumber lastVirtual{0, 9};
    // Calls the service directly because the fixture's helper passes no last numbers. The writer
    // starts with last number 5 and last virtual number 9, as if it had written before.
    ASSERT_EQ(service_->createWriter(service_, &writer, kWriterId, &history_.listener, nullptr,
                                     nullptr, cookie, &property_, nullptr, &last, nullptr,
                                     &lastVirtual, nullptr, recordArea_, worker_),
              1);
    created_.push_back(kWriterId);
    for (unsigned char host = 1; host <= 20; ++host) {
        ASSERT_EQ(assertReader(writer, {reader(host), {udp(host)}}), 1);
    }
    // The second round has to look like the first, which shows that the first left nothing behind
    // in the batch of destinations.
    for (int round = 1; round <= 2; ++round) {
        messages_.clear();
        ASSERT_EQ(service_->assertLiveliness(service_, &writer, worker_), 1);
        ASSERT_EQ(messages_.size(), 2u);
        EXPECT_EQ(messages_[0].destinations, 16);
        EXPECT_EQ(messages_[1].destinations, 4);
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<Sub> subs = submessages(messages_[i].bytes);
            ASSERT_EQ(subs.size(), 1u);
            EXPECT_EQ(subs[0].id, MIG_RTPS_HEARTBEAT_BATCH);
            EXPECT_EQ(subs[0].flags & 0x06, 0x06);
            // Looks for 9, the last virtual number, in little-endian order. The real last number
            // is 5, so the two cannot be confused.
            EXPECT_NE(subs[0].body.find(std::string("\x09\x00\x00\x00", 4)), std::string::npos)
                << "the last virtual number";
        }
    }
    EXPECT_EQ(bew()->maxDestinationsPerMessage, 16);
    EXPECT_EQ(ofWriter(writer).pairs[0], 0) << "liveliness is not counted";
}

// The dispatcher thread must enter the writer's record area before its lock,
// as write and receive do; a writer given a thread that enters none or
// another is refused and leaves no record.
TEST_F(BeWriter, AWriterWhoseDispatcherThreadEntersAnotherAreaIsRefused) {
    makeDispatcher();
    // Has the same level as the writer's record area but is another area, so a comparison of
    // levels would not be enough.
    REDAExclusiveArea *other = env_.area(30, "other writer");
    // The cast gives both list elements the same type, which the loop's initialiser list needs.
    for (REDAExclusiveArea *area : {other, static_cast<REDAExclusiveArea *>(nullptr)}) {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        thread_->eaBeforeAgentFncs = area;
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        const unsigned char cookie[48] = {};
        EXPECT_EQ(service_->createWriter(service_, &writer, kWriterId, &history_.listener, nullptr,
                                         &statusListener_, cookie, &property_, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, recordArea_, worker_),
                  0);
        EXPECT_EQ(log.count("dispatcher thread enters another area before its agents"), 1)
            << log.all();
    }
    // With the right area restored, the same object id can be created, so the refused attempts
    // left no record behind.
    thread_->eaBeforeAgentFncs = recordArea_;
    createWriter();
}

// Follows tokens through an agent, with one token per byte: first a sample in ten fragments that
// takes two runs, then a small one that has to wait for enough tokens, then one the history has
// lost.
TEST_F(BeWriter, AgentsSendAsTheirTokensAllowAndFragmentsCarryOver) {
    makeDispatcher();
    property_.fragmentationEnabled = 1;
    property_.flowLimitEnabled = 1;
    property_.flowLimitBytes = 1200;
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);

    // Ten fragments of 1000 bytes: 3500 tokens send three of them.
    Sample big(1, 10000);
    big.ws.fragmentDataSize = 1000;
    history_.samples[1] = &big;
    REDASequenceNumber completed{0, 0};
    // completed stays 0 because the sample is now a queued job and not yet sent.
    ASSERT_EQ(write(writer, big, nullptr, &completed), 1);
    EXPECT_TRUE(messages_.empty()) << "the agent sends";
    EXPECT_EQ(completed.low, 0u) << "its job is pending";
    MOXEventJobDispatcherScheduledJob *job = firstJob(firstAgent());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->remainingCost, 10000);
    EXPECT_EQ(grant(3500), 0);
    // The three fragments cost 3000, but all 3500 tokens are taken off the job. The 500 that did
    // not pay for a whole fragment are kept as credit, which is why grant returned 0.
    EXPECT_EQ(job->remainingCost, 6500);
    COMMENDBeWriterServiceJobInfo info;
    std::memcpy(&info, job->data, sizeof info);
    // Fragments count from 1, so after three of them the job goes on with number 4.
    EXPECT_EQ(info.nextFragment, 4);
    std::vector<Data> d = datas(messages_);
    int fragments = 0;
    for (const Data &one : d) {
        EXPECT_EQ(one.firstFragment, static_cast<uint32_t>(fragments + 1));
        fragments += one.fragments;
    }
    EXPECT_EQ(fragments, 3);
    // A sample counts as pushed when its last fragment has gone, not before.
    EXPECT_EQ(byLocator(writer, udp(1)).samplesPushedCount, 0);
    // Seven fragments of 1000 are left, but 500 of their cost is already paid, so 6500 of the 7000
    // tokens are used and 500 come back.
    EXPECT_EQ(grant(7000), 500) << "the rest costs 6500";
    d = datas(messages_);
    fragments = 0;
    for (const Data &one : d) {
        fragments += one.fragments;
    }
    EXPECT_EQ(fragments, 10);
    EXPECT_EQ(byLocator(writer, udp(1)).samplesPushedCount, 1);
    EXPECT_EQ(ofReader(writer, reader(1)).pairs[0], 1);
    EXPECT_EQ(history_.loans, history_.loansBack);
    ASSERT_EQ(history_.completions.size(), 1u);
    EXPECT_EQ(history_.completions[0].sn, 1);
    EXPECT_EQ(history_.completions[0].includeEarlier, 0);

    // A whole sample waits for tokens that cover it.
    Sample small(2, 100);
    history_.samples[2] = &small;
    messages_.clear();
    ASSERT_EQ(write(writer, small), 1);
    // 50 tokens do not cover the 100-byte sample. Nothing is sent, and the tokens are credited to
    // the job.
    EXPECT_EQ(grant(50), 0);
    EXPECT_TRUE(messages_.empty());
    // 50 credited and 60 new tokens pay for 100 bytes and leave 10.
    EXPECT_EQ(grant(60), 10);
    ASSERT_EQ(datas(messages_).size(), 1u);
    EXPECT_EQ(datas(messages_)[0].sn, 2);

    // A sample the history no longer has ends its job without a send.
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    // Not entered in history_.samples, so the agent's data request finds nothing.
    Sample gone(3, 100);
    messages_.clear();
    ASSERT_EQ(write(writer, gone), 1);
    // A job that sends nothing costs nothing: all tokens come back, and the job is still removed
    // from the queue.
    EXPECT_EQ(grant(1000), 1000);
    EXPECT_TRUE(datas(messages_).empty());
    EXPECT_TRUE(log.contains("no longer has sn")) << log.all("\n");
    EXPECT_EQ(firstJob(firstAgent()), nullptr);
}

// Period by period, a writer under a flow controller sends no more payload
// than the tokens added so far allow, and in the end every sample and every
// fragment exactly once, in order. Half the samples are written while the
// first ones wait, so that tokens left in the bucket are granted as jobs are
// scheduled.
TEST_F(BeWriter, PayloadPerPeriodStaysWithinTheBucketAndNothingIsLostOrRepeated) {
    struct Case {
        const char *name;
        // The bucket's bytes per token and the tokens added each period set the limit that the
        // test checks; the other values vary how many unused tokens may be kept.
        MOXEventJobDispatcherTokenBucketProperty bucket;
        bool fragments; // samples above 1000 octets go in fragments of 1000
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {"whole, no carry",
         {1, 1000, 3, 3, 0, {1, 0}},
         false,
         {700, 700, 700, 300, 2500, 100, 900, 10}},
        {"whole, carry up to 6",
         {1, 1000, 6, 2, 0, {1, 0}},
         false,
         {700, 1800, 700, 300, 2500, 100}},
        {"whole, all leaked",
         {1, 500, 4, 4, -1, {1, 0}},
         false,
         {700, 700, 1900, 300, 100, 100, 100}},
        {"fragments", {1, 1000, 3, 3, 0, {1, 0}}, true, {700, 4000, 300, 3500, 10, 6000, 900}},
        {"fragments, scarce", {1, 700, 2, 2, 1, {1, 0}}, true, {5000, 100, 2500, 700}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeDispatcher();
        // Replaces the one-byte tokens that makeDispatcher set up. This comes before the writer is
        // created, so all of its jobs are scheduled under the case's values.
        ASSERT_EQ(MOXEventJobDispatcher_setTokenBucketProperty(dispatcher_, bucket_, &c.bucket), 1);
        property_.fragmentationEnabled = c.fragments ? 1 : 0;
        property_.flowLimitEnabled = c.fragments ? 1 : 0;
        property_.flowLimitBytes = c.fragments ? 1200 : -1;
        const REDAWeakReference writer = createWriter();
        ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
        std::vector<std::unique_ptr<Sample>> samples;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            // Each sample is filled with its own letter, so bytes that ended up in the wrong
            // sample would show in the comparison of payloads.
            samples.push_back(std::make_unique<Sample>(static_cast<uint32_t>(i + 1), c.sizes[i],
                                                       static_cast<char>('a' + i)));
            if (c.fragments && c.sizes[i] > 1000) {
                samples.back()->ws.fragmentDataSize = 1000;
            }
            history_.samples[static_cast<uint32_t>(i + 1)] = samples.back().get();
        }
        const int64_t perToken = c.bucket.bytesPerToken;
        size_t written = 0;
        // Writes up to n samples in all and remembers how far it got, so the second call goes on
        // where the first stopped.
        const auto writeUpTo = [&](size_t n) {
            for (; written < n && written < samples.size(); ++written) {
                ASSERT_EQ(write(writer, *samples[written]), 1);
            }
        };
        writeUpTo(samples.size() / 2);
        messages_.clear();
        int64_t sentTotal = 0;
        std::map<int64_t, std::string> payloads; // what each sample put on the wire
        std::map<int64_t, std::vector<int>> fragmentsSeen;
        int64_t lastWhole = 0;
        int period = 0;
        // Goes on while samples are unwritten or jobs are queued. The limit of 200 periods turns a
        // job that can never be paid for into a failure instead of an endless loop.
        for (; period < 200 && (written < samples.size() || firstJob(firstAgent()) != nullptr);
             ++period) {
            // One period by hand: tokens are added to the bucket, and then the passive thread's
            // agents are run once to spend them.
            ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher_, bucket_), 1);
            ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(dispatcher_, thread_, worker_), 1);
            int64_t sent = 0;
            for (const Data &d : datas(messages_)) {
                sent += static_cast<int64_t>(d.payload.size());
                payloads[d.sn] += d.payload;
                if (d.id == MIG_RTPS_DATA_FRAG) {
                    for (uint16_t f = 0; f < d.fragments; ++f) {
                        fragmentsSeen[d.sn].push_back(static_cast<int>(d.firstFragment + f));
                    }
                } else {
                    // Whole samples must go out in rising order and once each. Fragments are left
                    // out here, as a sample may spread over several periods; their order is
                    // checked at the end.
                    EXPECT_GT(d.sn, lastWhole) << "a whole sample out of order or again";
                    lastWhole = d.sn;
                }
            }
            messages_.clear();
            sentTotal += sent;
            // The bound is on the sum since the start, because unused tokens may be carried over.
            // In the first case three tokens of 1000 bytes are added per period, so at most 3000
            // bytes may have gone after the first and 6000 after the second.
            EXPECT_LE(sentTotal, (period + 1) * c.bucket.tokensAddedPerPeriod * perToken)
                << "period " << period;
            // The other half is written here, while the bucket may still hold tokens. These writes
            // schedule jobs outside the dispatcher's own run, which is the path the test wants to
            // cover.
            if (period == 1) {
                writeUpTo(samples.size());
            }
        }
        EXPECT_LT(period, 200) << "jobs left queued";
        for (size_t i = 0; i < samples.size(); ++i) {
            const int64_t sn = static_cast<int64_t>(i + 1);
            EXPECT_EQ(payloads[sn], samples[i]->payload[0]) << "sample " << sn;
            if (c.fragments && c.sizes[i] > 1000) {
                // Rounds up to whole fragments: 3500 bytes give (3500 + 999) / 1000 = 4.
                std::vector<int> expected((c.sizes[i] + 999) / 1000);
                for (size_t f = 0; f < expected.size(); ++f) {
                    expected[f] = static_cast<int>(f + 1);
                }
                EXPECT_EQ(fragmentsSeen[sn], expected) << "sample " << sn;
            }
        }
        EXPECT_EQ(history_.loans, history_.loansBack);
        // Takes the dispatcher down in the order TearDown uses, service first, so that each case
        // starts with a new bucket and empty queues. The pointer is cleared so that TearDown does
        // not do it again after the last case.
        destroyService();
        MOXEventJobDispatcher_removeThread(dispatcher_, thread_);
        MOXEventJobDispatcher_removeTokenBucket(dispatcher_, bucket_);
        MOXEventJobDispatcher_preShutdownWakeup(dispatcher_);
        EXPECT_EQ(MOXEventJobDispatcher_shutdown(dispatcher_, worker_), 1);
        EXPECT_EQ(MOXEventJobDispatcher_delete(dispatcher_), 1);
        dispatcher_ = nullptr;
        // The map points at samples owned by this round's vector, which ends with the loop body.
        history_.samples.clear();
        createService(16);
    }
}

// The transport gathers 16 buffers: one message of the generator holds 7
// DATA. A run joins its messages into datagrams of the transport's size,
// and a sample cut into fragments still goes in its place.
TEST_F(BeWriter, AnAgentsRunFillsItsDatagramsAndKeepsTheOrderAroundFragments) {
    makeDispatcher();
    property_.fragmentationEnabled = 1;
    property_.flowLimitEnabled = 1;
    property_.flowLimitBytes = 1200;
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    std::vector<std::unique_ptr<Sample>> samples;
    // Writes the samples first to last, 100 bytes each. The one numbered fragmented is 5000 bytes
    // in five fragments; 0 means none, since no sample has that number.
    const auto writeRun = [&](uint32_t first, uint32_t last, uint32_t fragmented) {
        for (uint32_t n = first; n <= last; ++n) {
            samples.push_back(std::make_unique<Sample>(n, n == fragmented ? 5000 : 100));
            Sample &one = *samples.back();
            if (n == fragmented) {
                one.ws.fragmentDataSize = 1000;
            }
            history_.samples[n] = &one;
            ASSERT_EQ(write(writer, one), 1);
        }
    };
    writeRun(1, 20, 0);
    // Twenty samples of 100 bytes cost 2000 tokens. The rest of the large grant comes back, so the
    // size of the run is not limited by tokens.
    EXPECT_EQ(grant(1 << 20), (1 << 20) - 20 * 100);
    std::vector<Data> d = datas(messages_);
    ASSERT_EQ(d.size(), 20u);
    for (size_t i = 0; i < d.size(); ++i) {
        EXPECT_EQ(d[i].sn, static_cast<int64_t>(i + 1));
        EXPECT_EQ(d[i].payload, std::string(100, 'p'));
    }
    EXPECT_EQ(messages_.size(), 1u) << "twenty samples of 100 octets in one datagram";
    EXPECT_EQ(history_.loans, history_.loansBack);

    // Small ones, one of five fragments, small ones: in the order written.
    messages_.clear();
    writeRun(21, 30, 25);
    EXPECT_GT(grant(1 << 20), 0);
    d = datas(messages_);
    std::vector<std::pair<int64_t, uint32_t>> order;
    for (const Data &one : d) {
        // A whole DATA has a fragment count of 0 and gives one entry with fragment 0. A DATA_FRAG
        // gives one entry per fragment it carries, so the expected list does not depend on how the
        // fragments were grouped.
        for (uint16_t k = 0; k < std::max<uint16_t>(one.fragments, 1); ++k) {
            order.emplace_back(one.sn, one.fragments != 0 ? one.firstFragment + k : 0);
        }
    }
    std::vector<std::pair<int64_t, uint32_t>> expected;
    for (int64_t n = 21; n <= 30; ++n) {
        for (uint32_t k = 1; k <= (n == 25 ? 5u : 1u); ++k) {
            expected.emplace_back(n, n == 25 ? k : 0);
        }
    }
    EXPECT_EQ(order, expected);
    // Nine small samples and five fragments go in fewer than five messages, so the fragmented
    // sample does not cost a message for every piece.
    EXPECT_LT(messages_.size(), 5u);
    EXPECT_EQ(history_.loans, history_.loansBack);
    ASSERT_FALSE(history_.completions.empty());
    EXPECT_EQ(history_.completions.back().sn, 30) << "every job ended";
}

// A queued sample the generator refuses for itself (it cannot encode it,
// or it fits no message) ends its job: the jobs behind it still go, in the
// same run, and it is logged once. Samples that only do not fit the rest
// of a message go in the next one.
struct BeRefusedCase {
    const char *name;
    // Makes sample 2 large enough to be cut into three fragments, so that the refusal is met on
    // the path for fragments.
    bool fragmented;
    const char *logged;
    // Alters the sample after it was queued and before the agent asks the history for it, so the
    // write succeeds and the generator is the one to refuse.
    void (*spoil)(Sample &);
};

// 70000 bytes are more than the transport's largest message of 65507, so no message can hold the
// list, not even an empty one. The string is static because the sample's buffer points into it for
// the rest of the test.
std::string &oversizeInlineQos() {
    static std::string qos(70000, 'q');
    return qos;
}

// Sets the flag as well as the buffer, since the list is sent only for a sample that is marked as
// having one.
void withOversizeInlineQos(Sample &s) {
    s.ws.sample.flags |= MIG_RTPS_DATA_FLAG_Q;
    s.ws.sample.inlineQos =
        REDABuffer{static_cast<int32_t>(oversizeInlineQos().size()), oversizeInlineQos().data()};
}

class BeRefusedSamples : public BeWriter, public ::testing::WithParamInterface<BeRefusedCase> {};

TEST_P(BeRefusedSamples, EndTheirJobAndTheJobsBehindThemGo) {
    makeDispatcher();
    property_.fragmentationEnabled = 1;
    property_.flowLimitEnabled = 1;
    property_.flowLimitBytes = 1200;
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    log.noAbortOnFatal();
    std::vector<std::unique_ptr<Sample>> samples;
    for (uint32_t n = 1; n <= 4; ++n) {
        const bool big = n == 2 && GetParam().fragmented;
        samples.push_back(std::make_unique<Sample>(n, big ? 3000 : 100));
        if (big) {
            samples.back()->ws.fragmentDataSize = 1000;
        }
        history_.samples[n] = samples.back().get();
        ASSERT_EQ(write(writer, *samples.back()), 1) << n;
    }
    // The history lends 2 in a form the generator will not take.
    GetParam().spoil(*samples[1]);
    // Runs the agent three times. If the refused job stayed in the queue, the later runs would try
    // it again and the message would be logged more than once.
    for (int run = 0; run < 3; ++run) {
        (void)grant(1 << 20);
    }
    std::map<int64_t, int> sent;
    for (const Data &d : datas(messages_)) {
        ++sent[d.sn];
    }
    // Samples 1, 3 and 4 once each and nothing of 2, in the fragmented case as well: no fragment
    // of it goes out before the refusal.
    EXPECT_EQ(sent, (std::map<int64_t, int>{{1, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(firstJob(firstAgent()), nullptr) << "the refused job is not retried";
    EXPECT_EQ(log.count(GetParam().logged), 1) << log.all("\n");
    // The refused sample was lent too, and its loan has to be finished like the others.
    EXPECT_EQ(history_.loans, history_.loansBack);
    ASSERT_FALSE(history_.completions.empty());
    EXPECT_EQ(history_.completions.back().sn, 4) << "every job ended";
}

// Three refusals: a serialized length of -1, an inline QoS list that is too long on a whole
// sample, and the same list on a fragmented one. The last is logged by a different step, so its
// text differs. The names become parts of the test names and have to be unique.
INSTANTIATE_TEST_SUITE_P(
    Agent, BeRefusedSamples,
    ::testing::Values(BeRefusedCase{"SerializedLengthTheEncoderRefuses", false, "!add DATA to MIG",
                                    [](Sample &s) { s.data[0].buffer.length = -1; }},
                      BeRefusedCase{"InlineQosLargerThanAnyMessage", false, "!add DATA to MIG",
                                    withOversizeInlineQos},
                      BeRefusedCase{"FragmentedWithInlineQosLargerThanAnyMessage", true,
                                    "!add DataFrag", withOversizeInlineQos}),
    [](const ::testing::TestParamInfo<BeRefusedCase> &info) { return info.param.name; });

// Control: samples that each fit a message but not the rest of the one
// before are not refused: each goes once, in order, in a message of its own.
TEST_F(BeWriter, AgentSamplesThatFillTheMessageGoInTheNext) {
    // Each sample has 40000 bytes and a message holds 65507, so a second one does not fit behind
    // the first. The agent has to send the message and try again with an empty one.
    makeDispatcher();
    property_.flowLimitEnabled = 1;
    property_.flowLimitBytes = 1200;
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    std::vector<std::unique_ptr<Sample>> samples;
    for (uint32_t n = 1; n <= 3; ++n) {
        samples.push_back(std::make_unique<Sample>(n, 40000));
        history_.samples[n] = samples.back().get();
        ASSERT_EQ(write(writer, *samples.back()), 1) << n;
    }
    EXPECT_EQ(grant(1 << 20), (1 << 20) - 3 * 40000);
    std::vector<int64_t> sns;
    for (const Data &d : datas(messages_)) {
        sns.push_back(d.sn);
    }
    EXPECT_EQ(sns, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_GE(messages_.size(), 3u);
    EXPECT_EQ(firstJob(firstAgent()), nullptr);
    // A sample that merely does not fit the rest of a message must not be logged as refused.
    EXPECT_EQ(log.count("!add"), 0) << log.all("\n");
    EXPECT_EQ(history_.loans, history_.loansBack);
}

// Under earliest-deadline scheduling the writer whose queued sample has the
// earlier deadline is served first, whatever the order of the writes; the
// deadline's fraction orders writers whose seconds are equal.
TEST_F(BeWriter, EarliestDeadlineIsServedFirst) {
    makeDispatcher(COMMENDWriterServiceJobDispatcherDeadlineCompareFnc,
                   COMMENDWriterServiceJobDispatcherDeadlineCompareFnc,
                   COMMENDWriterServiceJobDispatcherDeadlineCopyFnc);
    // In the order of writing the deadlines are 20 s, 10.5 s and 10.25 s, so the order of service
    // is the reverse of the order of writing. The last two differ in the fraction alone.
    const struct {
        uint32_t oid;
        MOXNtpTime deadline;
    } writes[] = {{kWriterId, {20, 0}},
                  {kWriterId + 1, {10, 0x80000000u}},
                  {kWriterId + 2, {10, 0x40000000u}}};
    std::vector<std::unique_ptr<Sample>> samples;
    for (const auto &w : writes) {
        const REDAWeakReference writer = createWriter(w.oid);
        ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
        samples.push_back(std::make_unique<Sample>(1, 100));
        Sample &s = *samples.back();
        // Seconds go in the upper 32 bits and the fraction in the lower, so comparing the two as
        // plain integers orders them by time.
        s.ws.sample.jobDeadline =
            static_cast<int64_t>((static_cast<uint64_t>(w.deadline.sec) << 32) | w.deadline.frac);
        // All three writers share one history and use sample number 1, so the last sample stored
        // is lent to each of them. That does no harm, as the samples have the same bytes and the
        // check looks at the writer's id in the DATA.
        history_.samples[1] = &s;
        ASSERT_EQ(write(writer, s), 1);
    }
    ASSERT_EQ(MOXEventJobDispatcher_addTokens(dispatcher_, bucket_), 1);
    ASSERT_EQ(MOXEventJobDispatcher_executeThreadAgents(dispatcher_, thread_, worker_), 1);
    std::vector<uint32_t> writers;
    for (const Data &d : datas(messages_)) {
        writers.push_back(d.writerId);
    }
    EXPECT_EQ(writers, (std::vector<uint32_t>{kWriterId + 2, kWriterId + 1, kWriterId}));
}

// Completion of asynchronous writes, in four situations: jobs that end out of order, a job
// cancelled with its group, a writer that is gone before its event runs, and a write that leaves
// nothing pending.
TEST_F(BeWriter, CompletionIsReportedOnceEveryEarlierJobHasEnded) {
    makeDispatcher();
    const REDAWeakReference writer = createWriter();
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    ASSERT_EQ(assertReader(writer, {reader(2), {udp(2)}}), 1);
    // Five and seven for the first reader, six for the second: six can end
    // first.
    Sample five(5, 100);
    Sample six(6, 100);
    Sample seven(7, 100);
    // Directing the samples puts them in different groups and so on different agents. grant can
    // then run the agent of sample 6 before the one that holds 5 and 7.
    five.ws.sample.directedReaderGuid = reader(1);
    six.ws.sample.directedReaderGuid = reader(2);
    seven.ws.sample.directedReaderGuid = reader(1);
    for (Sample *s : {&five, &six, &seven}) {
        history_.samples[s->ws.sample.sn.low] = s;
        REDASequenceNumber completed{0, 0};
        ASSERT_EQ(write(writer, *s, nullptr, &completed), 1);
        EXPECT_EQ(completed.low, 0u);
    }
    // Six has been sent, but it cannot be reported while five is still queued.
    EXPECT_EQ(grant(100, 6), 0);
    EXPECT_TRUE(history_.completions.empty()) << "five and seven are pending";
    EXPECT_EQ(grant(100, 5), 0);
    ASSERT_EQ(history_.completions.size(), 1u);
    // The end of five lets both be reported at once: one report with number 6 and includeEarlier
    // set covers five too. Seven is still queued and not included.
    EXPECT_EQ(history_.completions[0].sn, 6);
    EXPECT_EQ(history_.completions[0].includeEarlier, 1);
    EXPECT_EQ(grant(100, 7), 0);
    ASSERT_EQ(history_.completions.size(), 2u);
    EXPECT_EQ(history_.completions[1].sn, 7);
    // Seven was the only one left to report, so the number stands for itself alone.
    EXPECT_EQ(history_.completions[1].includeEarlier, 0);
    EXPECT_EQ(datas(messages_).size(), 3u);

    // A job cancelled with its reader's group reports on the event thread.
    Sample eight(8, 100);
    eight.ws.sample.directedReaderGuid = reader(1);
    history_.samples[8] = &eight;
    ASSERT_EQ(write(writer, eight), 1);
    const MIGRtpsGuid first = reader(1);
    ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &first, worker_), 1);
    // Still two reports: the removal cancels the job but does not call the history from inside
    // removeRemoteReader. It posts an event instead, and the report comes when that runs.
    EXPECT_EQ(history_.completions.size(), 2u);
    ASSERT_EQ(events_.pending.size(), 1u);
    events_.fireAll(worker_);
    ASSERT_EQ(history_.completions.size(), 3u);
    EXPECT_EQ(history_.completions[2].sn, 8);
    EXPECT_EQ(history_.completions[2].includeEarlier, 1);

    // A writer destroyed before the event runs gets no report.
    ASSERT_EQ(assertReader(writer, {reader(1), {udp(1)}}), 1);
    Sample nine(9, 100);
    nine.ws.sample.directedReaderGuid = reader(1);
    history_.samples[9] = &nine;
    ASSERT_EQ(write(writer, nine), 1);
    ASSERT_EQ(service_->removeRemoteReader(service_, kWriterId, &first, worker_), 1);
    ASSERT_EQ(events_.pending.size(), 1u);
    // The event is pending and its writer is destroyed. When it runs, it must find the writer gone
    // and make no report, so the count stays at 3.
    ASSERT_EQ(service_->destroyWriter(service_, kWriterId, worker_), 1);
    created_.clear();
    events_.fireAll(worker_);
    EXPECT_EQ(history_.completions.size(), 3u);

    // With no job pending, write hands the number back at once.
    const REDAWeakReference quiet = createWriter(kWriterId + 1);
    Sample alone(1, 10);
    REDASequenceNumber completed{0, 0};
    ASSERT_EQ(write(quiet, alone, nullptr, &completed), 1);
    EXPECT_EQ(completed.low, 1u);
}

} // namespace

namespace {

// A destroy whose records could not all be removed (the n-th allocation of
// a worker's first destroy fails) says so and keeps the writer: a second
// destroy removes it and its readers.
TEST_F(BeWriter, ADestroyThatFailedPartWayCanBeMadeAgain) {
    int failures = 0;
    // Each round lets another allocation fail, the first, then the second and so on, until the
    // destroy finishes without reaching the n-th. The limit of 100 only keeps the loop from
    // running on.
    for (int64_t n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        const REDAWeakReference writer = createWriter();
        // The test destroys these writers itself, so the fixture must not try to do so again.
        created_.clear();
        for (const Reader &r : {Reader{reader(1), {udp(1)}}, Reader{reader(2), {udp(2)}}}) {
            ASSERT_EQ(assertReader(writer, r), 1);
        }
        // A worker of its own, whose cursors the destroy makes.
        REDAWorker *other = REDAWorkerFactory_createWorker(env_.factory(), "destroyer");
        ASSERT_NE(other, nullptr);
        int destroyed = 0;
        bool reached = false;
        {
            pavo::test::LogCapture log(COMMENDLog_setBitmaps);
            MOXOsapiHeap_setFailureCountdownI(n);
            destroyed = service_->destroyWriter(service_, kWriterId, other);
            // The countdown is at 0 once the n-th allocation has been asked for. If it is still
            // above 0, the destroy needs fewer than n allocations, all of them have been tried,
            // and the loop can end.
            reached = MOXOsapiHeap_getFailureCountdownI() == 0;
            // Turned off before anything else runs, so that the second destroy and the checks
            // after it are not disturbed.
            MOXOsapiHeap_setFailureCountdownI(0);
            if (!destroyed) {
                ++failures;
                // The same worker tries again. The first attempt must have kept the writer and
                // enough of its state for this one to remove everything.
                EXPECT_EQ(service_->destroyWriter(service_, kWriterId, other), 1) << log.all("|");
            }
        }
        // Gone with its readers: a writer of the same id is made again,
        // with no destination.
        REDAWeakReference again = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_EQ(tryCreateWriter(again), 1);
        // A destination count of 0 shows that no reader of the old writer was left behind to be
        // taken for one of the new writer's.
        EXPECT_EQ(destinations(again), 0);
        EXPECT_EQ(service_->destroyWriter(service_, kWriterId, worker_), 1);
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), other, other);
        if (!reached || HasFailure()) {
            break;
        }
    }
    // Guards the test itself: if no round made the destroy fail, the retry would not have been
    // tested at all.
    EXPECT_GT(failures, 0);
}

} // namespace
