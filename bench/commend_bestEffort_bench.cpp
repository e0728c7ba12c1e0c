// The best-effort data path end to end: a writer in one participant and a
// reader in another, each on a passive facade driven by a thread of its own,
// over UDPv4 on loopback and over shared memory; beside it, plain UDP sockets
// on loopback doing the same work as the yardstick.
//
// Throughput (samples/s and Mbit/s of payload, by sample size): the writer
// keeps at most a window of samples in flight (1 MiB, at most 256 samples)
// and the reader counts them, in both the library path and the plain one, so
// that neither loses anything (once the window is full the writer waits until
// half of it is free); the time runs until the last sample is in.
// The plain path cuts a sample into datagrams of at most 65,000 bytes.
//
// Latency (one way, p50 and p99 in microseconds, half of a round trip): the
// writer's thread writes a sample and receives the echo that the other
// participant's thread writes back from its own writer; the plain path sends
// a datagram of the same size and receives it back. Both threads of a round
// trip share one CPU, in both paths: a wake-up then never waits for an idle
// CPU to come back, which in a virtual machine takes tens of microseconds and
// would swamp what is measured.
//
// Run it in a network namespace of its own (unshare -n, lo up) on an idle
// machine: the ports are fixed.
#include <benchmark/benchmark.h>

#include "processCpu.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "event/event_jobDispatcher.h"
#include "support/bestEffortLoop.h"
#include "support/reliableEndToEnd.h"

namespace {

using pavo::test::be::fillPayload;
using pavo::test::be::Kind;
using pavo::test::be::locatorOf;
using pavo::test::be::Participant;
using pavo::test::be::Reader;
using pavo::test::be::ReceiveLoop;
using pavo::test::be::setIndex;
using pavo::test::be::Writer;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWriterId = 0x00000102;
constexpr uint32_t kReaderId = 0x00000107;
constexpr uint32_t kEchoWriterId = 0x00000202;
constexpr uint32_t kEchoReaderId = 0x00000207;
constexpr uint32_t kThroughputPort = 18411;
constexpr uint32_t kPingPort = 18421;
constexpr uint32_t kPongPort = 18422;
constexpr size_t kDatagramMax = 65000;
constexpr auto kStall = std::chrono::seconds(5);

Kind kindOf(int64_t arg) {
    return arg == 0 ? Kind::kUdpv4 : Kind::kShmem;
}

uint32_t windowFor(size_t size) {
    return static_cast<uint32_t>(std::clamp<size_t>((1u << 20) / size, 1, 256));
}

void setRates(benchmark::State &state, uint64_t samples, size_t size, Clock::time_point start,
              double cpuStart) {
    pavo::bench::setCpuPerSample(state, samples, cpuStart);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["samples/s"] = static_cast<double>(samples) / seconds;
    state.counters["Mbit/s"] =
        static_cast<double>(samples) * static_cast<double>(size) * 8.0 / seconds / 1e6;
}

void setLatency(benchmark::State &state, std::vector<double> &roundTrips) {
    if (roundTrips.empty()) {
        return;
    }
    std::sort(roundTrips.begin(), roundTrips.end());
    const size_t n = roundTrips.size();
    const auto at = [&](double q) {
        return roundTrips[std::min(n - 1, static_cast<size_t>(q * static_cast<double>(n)))];
    };
    state.counters["p50_us"] = at(0.50) / 2.0;
    state.counters["p99_us"] = at(0.99) / 2.0;
}

// Keeps the calling thread on one CPU until it ends; the CPU it ran on.
class PinnedToOneCpu {
  public:
    explicit PinnedToOneCpu(int cpu = -1) {
        pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
        cpu_ = cpu >= 0 ? cpu : sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~PinnedToOneCpu() { pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_); }
    PinnedToOneCpu(const PinnedToOneCpu &) = delete;
    PinnedToOneCpu &operator=(const PinnedToOneCpu &) = delete;
    int cpu() const { return cpu_; }

  private:
    cpu_set_t saved_{};
    int cpu_ = 0;
};

// The writer's window of samples in flight. The writer waits only when the
// window is full, and then until half of it is free: waiting for one free
// place makes writer and reader take turns sample by sample once the writer
// is ahead, each turn a wake-up on both ends, a cost of this loop's own that
// neither path has.
class Window {
  public:
    explicit Window(uint64_t size) : size_(size) {}
    // Before sample `sent` goes out; false when waitFor(samples) timed out.
    template <typename WaitFor> bool admit(uint64_t sent, WaitFor &&waitFor) {
        if (sent <= known_ + size_) {
            return true;
        }
        const uint64_t target = sent - std::max<uint64_t>(size_ / 2, 1);
        if (!waitFor(target)) {
            return false;
        }
        known_ = target;
        return true;
    }

  private:
    uint64_t size_;
    uint64_t known_ = 0; // the reader has counted at least this many
};

double microsecondsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// ---- the library path ----

// An asynchronous best-effort writer: write hands the sample to the writer,
// which schedules a job; the dispatcher's own thread (which waits for jobs)
// runs the writer's agent, which puts every sample scheduled so far into one
// message. The samples stay in a ring here until the writer reports them
// published, and write waits while the ring is full.
class AsyncWriter {
  public:
    AsyncWriter(Participant &participant, uint32_t objectId, uint32_t ring)
        : p_(participant), objectId_(objectId), slots_(ring) {
        listener_.data = this;
        listener_.onDataRequest = onDataRequest;
        listener_.onDataLoanFinish = [](COMMENDWriterSampleListener *, MIGGeneratorSample *,
                                        const void *, REDAWorker *) {};
        listener_.onBeAsynchPubCompleted = onPublished;
        MOXEventJobDispatcher *d = p_.facade()->jobDispatcher;
        unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {9};
        attribute[1] = static_cast<unsigned char>(objectId);
        // Unlimited tokens that are never leaked: a job is granted as it is
        // scheduled, and the thread takes what was scheduled meanwhile along.
        const MOXEventJobDispatcherTokenBucketProperty bp{0, -1, -1, -1, 0, {0, 0x00418937}};
        bucket_ = MOXEventJobDispatcher_assertTokenBucket(d, nullptr, nullptr, nullptr, nullptr,
                                                          attribute, &bp);
        MOXEventJobDispatcherThreadProperty tp{};
        tp.isPassive = 0;
        // The agent runs inside the writer's area, as writes do.
        thread_ = MOXEventJobDispatcher_assertThread(d, attribute, p_.writerArea(), &tp);
        if (bucket_ == nullptr || thread_ == nullptr) {
            return;
        }
        COMMENDSrWriterServiceWriterProperty property;
        std::memset(&property, 0, sizeof property);
        property.livelinessLeaseDuration = MOX_NTP_TIME_INFINITE;
        for (MOXNetioLocator &l : property.unicastLocators) {
            MOXNetioLocator_initialize(&l);
        }
        property.jobGroupPriority = -1;
        property.fragmentationEnabled = 1;
        property.tokenBucket = bucket_;
        property.dispatcherThread = thread_;
        static const MOXEncapsulationInfo kCdrLe[1] = {{1, 0, 0, 0}};
        static const COMMENDTransportEncapsulationInfo kAnyTransport{nullptr, 1, {1}};
        property.encapsulationCount = 1;
        property.encapsulations = kCdrLe;
        property.transportEncapsulationCount = 1;
        property.transportEncapsulations = &kAnyTransport;
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
        COMMENDWriterService *s = p_.writers();
        ok_ = s->createWriter(s, &writer_, objectId_, &listener_, nullptr, nullptr, cookie,
                              &property, nullptr, nullptr, nullptr, nullptr, nullptr,
                              p_.writerArea(), p_.worker()) == 1;
    }
    ~AsyncWriter() {
        COMMENDWriterService *s = p_.writers();
        if (ok_) {
            s->destroyWriter(s, objectId_, p_.worker());
        }
        MOXEventJobDispatcher *d = p_.facade()->jobDispatcher;
        if (bucket_ != nullptr) {
            (void)MOXEventJobDispatcher_removeTokenBucket(d, bucket_);
        }
        if (thread_ != nullptr) {
            (void)MOXEventJobDispatcher_removeThread(d, thread_);
        }
    }
    AsyncWriter(const AsyncWriter &) = delete;
    AsyncWriter &operator=(const AsyncWriter &) = delete;

    bool ok() const { return ok_; }
    MIGRtpsGuid guid() const { return p_.guid(objectId_); }
    bool addReader(const MIGRtpsGuid &reader, const MOXNetioLocator &locator) {
        COMMENDBeWriterServiceRemoteReaderProperty r;
        std::memset(&r, 0, sizeof r);
        r.parent.unicastLocators[0] = locator;
        r.parent.unicastLocatorCount = 1;
        r.parent.filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        COMMENDWriterService *s = p_.writers();
        return s->assertRemoteReader(s, nullptr, &writer_, &reader, nullptr, &r, p_.worker()) == 1;
    }
    // Writes the next sample; false when the ring stayed full for kStall.
    bool write(const std::vector<char> &payload) {
        const uint32_t sn = sn_ + 1;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_for(lock, kStall,
                                   [&] { return sn - published_ <= slots_.size(); })) {
                return false;
            }
        }
        Slot &slot = slots_[sn % slots_.size()];
        slot.payload = payload;
        std::memset(&slot.ws, 0, sizeof slot.ws);
        MIGGeneratorSample &s = slot.ws.sample;
        s.sn = REDASequenceNumber{0, sn};
        s.virtualSn = s.sn;
        s.flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D;
        REDAInlineList_initialize(&s.destinationList);
        slot.data.encapsulationId = 1;
        slot.data.buffer =
            REDABuffer{static_cast<int32_t>(slot.payload.size()), slot.payload.data()};
        slot.data.word = 0;
        s.serializedData = &slot.data;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sn_ = sn;
        }
        COMMENDWriterService *w = p_.writers();
        return w->write(w, nullptr, &writer_, nullptr, nullptr, &slot.ws, nullptr, nullptr, nullptr,
                        p_.worker()) == 1;
    }

  private:
    struct Slot {
        COMMENDWriterSample ws{};
        MIGGeneratorSerializedData data{};
        std::vector<char> payload;
    };
    static AsyncWriter &of(COMMENDWriterSampleListener *l) {
        return *static_cast<AsyncWriter *>(l->data);
    }
    static int onDataRequest(COMMENDWriterSampleListener *l, MIGGeneratorSample **sample,
                             int *found, const REDASequenceNumber *, REDASequenceNumber *candidate,
                             const REDASequenceNumber *, const REDASequenceNumber *, int,
                             const void *, REDASequenceNumber *requested, const void *, int32_t,
                             COMMENDFilterStatus *, const MOXNtpTime *, const MIGRtpsGuid *,
                             REDAWorker *) {
        AsyncWriter &w = of(l);
        const uint32_t sn = requested->low;
        std::lock_guard<std::mutex> lock(w.mutex_);
        const bool held = requested->high == 0 && sn > w.published_ && sn <= w.sn_;
        *found = held ? 1 : 0;
        *sample = held ? &w.slots_[sn % w.slots_.size()].ws.sample : nullptr;
        candidate->high = 0;
        candidate->low = sn + 1;
        return 1;
    }
    static int onPublished(COMMENDWriterSampleListener *l, const void *,
                           const REDASequenceNumber *sn, int, REDAWorker *) {
        AsyncWriter &w = of(l);
        {
            std::lock_guard<std::mutex> lock(w.mutex_);
            w.published_ = std::max(w.published_, sn->low);
        }
        w.changed_.notify_all();
        return 1;
    }

    Participant &p_;
    uint32_t objectId_;
    bool ok_ = false;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
    COMMENDWriterSampleListener listener_{};
    MOXEventJobDispatcherTokenBucket *bucket_ = nullptr;
    MOXEventJobDispatcherThread *thread_ = nullptr;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t published_ = 0; // every sample up to it is published
    uint32_t sn_ = 0;        // the last written
};

void BM_BestEffortAsyncThroughput(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    Participant pub(0x0A0000C5, Kind::kUdpv4);
    Participant sub(0x0A0000C6, Kind::kUdpv4);
    if (!pub.ok() || !sub.ok()) {
        state.SkipWithError("participants");
        return;
    }
    const MOXNetioLocator entryport = locatorOf(Kind::kUdpv4, kThroughputPort);
    Reader reader(sub, kReaderId, entryport, size);
    reader.checkBytes = false;
    const uint32_t window = windowFor(size);
    Window inFlight(window);
    AsyncWriter writer(pub, kWriterId, window);
    if (!reader.ok() || !writer.ok() || !reader.addWriter(writer.guid()) ||
        !writer.addReader(reader.guid(), entryport)) {
        state.SkipWithError("endpoints");
        return;
    }
    std::vector<char> payload(size);
    fillPayload(payload, 0);
    uint32_t sent = 0;
    bool stalled = false;
    ReceiveLoop loop(sub);
    pavo::test::rel::EventLoop events(pub); // the bucket's first refill
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double cpuStart = pavo::bench::processCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        ++sent;
        if (!inFlight.admit(sent, [&](uint64_t n) { return reader.waitFor(n, kStall); })) {
            stalled = true;
            break;
        }
        setIndex(payload, sent);
        if (!writer.write(payload)) {
            stalled = true;
            break;
        }
    }
    stalled = stalled || !reader.waitFor(sent, kStall);
    setRates(state, sent, size, start, cpuStart);
    const pavo::test::be::Received r = reader.received();
    uint32_t poke = sent;
    loop.stop([&] {
        setIndex(payload, ++poke);
        (void)writer.write(payload);
    });
    if (stalled || r.samples != sent || r.lost != 0 || r.wrong != 0) {
        state.SkipWithError("samples lost");
    }
}

void bestEffortThroughput(benchmark::State &state, Kind kind, size_t size, int32_t coalesceBytes) {
    Participant pub(0x0A0000C1, kind);
    Participant sub(0x0A0000C2, kind);
    if (!pub.ok() || !sub.ok()) {
        state.SkipWithError("participants");
        return;
    }
    const MOXNetioLocator entryport = locatorOf(kind, kThroughputPort);
    Reader reader(sub, kReaderId, entryport, size);
    reader.checkBytes = false;
    Writer writer(pub, kWriterId, true, false, coalesceBytes);
    if (!reader.ok() || !writer.ok() || !reader.addWriter(writer.guid()) ||
        !writer.addReader(reader.guid(), entryport)) {
        state.SkipWithError("endpoints");
        return;
    }
    std::vector<char> payload(size);
    fillPayload(payload, 0);
    const uint32_t window = windowFor(size);
    Window inFlight(window);
    uint32_t sent = 0;
    bool stalled = false;
    ReceiveLoop loop(sub);
    // A coalescing writer's held messages leave from its flush event.
    std::unique_ptr<pavo::test::rel::EventLoop> events;
    if (coalesceBytes > 0) {
        events = std::make_unique<pavo::test::rel::EventLoop>(pub);
    }
    const double cpuStart = pavo::bench::processCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        ++sent;
        if (!inFlight.admit(sent, [&](uint64_t n) { return reader.waitFor(n, kStall); })) {
            stalled = true;
            break;
        }
        setIndex(payload, sent);
        writer.write(payload);
    }
    stalled = stalled || !reader.waitFor(sent, kStall);
    setRates(state, sent, size, start, cpuStart);
    const pavo::test::be::Received r = reader.received();
    uint32_t poke = sent;
    loop.stop([&] {
        setIndex(payload, ++poke);
        writer.write(payload);
    });
    if (stalled || r.samples != sent || r.lost != 0 || r.wrong != 0) {
        state.SkipWithError("samples lost");
    }
}

void BM_BestEffortThroughput(benchmark::State &state) {
    bestEffortThroughput(state, kindOf(state.range(0)), static_cast<size_t>(state.range(1)), 0);
}

// The same with the writer's coalescing on (the property
// dds.data_writer.protocol.coalesce_max_bytes): back-to-back writes join
// messages of up to that many octets, sent from the writer's flush event.
void BM_BestEffortThroughputCoalesce(benchmark::State &state) {
    bestEffortThroughput(state, kindOf(state.range(0)), static_cast<size_t>(state.range(1)),
                         static_cast<int32_t>(state.range(2)));
}

void BM_BestEffortLatency(benchmark::State &state) {
    const Kind kind = kindOf(state.range(0));
    const auto size = static_cast<size_t>(state.range(1));
    Participant ping(0x0A0000D1, kind);
    Participant pong(0x0A0000D2, kind);
    if (!ping.ok() || !pong.ok()) {
        state.SkipWithError("participants");
        return;
    }
    const MOXNetioLocator atPing = locatorOf(kind, kPingPort);
    const MOXNetioLocator atPong = locatorOf(kind, kPongPort);
    Reader pingReader(ping, kEchoReaderId, atPing, size);
    Reader pongReader(pong, kReaderId, atPong, size);
    pingReader.checkBytes = pongReader.checkBytes = false;
    Writer pingWriter(ping, kWriterId);
    Writer pongWriter(pong, kEchoWriterId);
    if (!pingReader.ok() || !pongReader.ok() || !pingWriter.ok() || !pongWriter.ok() ||
        !pingWriter.addReader(pongReader.guid(), atPong) ||
        !pongReader.addWriter(pingWriter.guid()) ||
        !pongWriter.addReader(pingReader.guid(), atPing) ||
        !pingReader.addWriter(pongWriter.guid())) {
        state.SkipWithError("endpoints");
        return;
    }
    // The echo: the other participant's thread writes back each sample it
    // receives, once its handling is over.
    std::atomic<bool> stop{false};
    bool pending = false;
    pongReader.onSample = [&](uint32_t) { pending = true; };
    const PinnedToOneCpu pinned;
    std::thread echo([&] {
        const PinnedToOneCpu same(pinned.cpu());
        std::vector<char> back(size);
        fillPayload(back, 0);
        uint32_t echoed = 0;
        while (!stop.load(std::memory_order_acquire)) {
            pong.processMessage();
            if (pending) {
                pending = false;
                setIndex(back, ++echoed);
                pongWriter.write(back);
            }
        }
    });
    std::vector<char> payload(size);
    fillPayload(payload, 0);
    std::vector<double> roundTrips;
    roundTrips.reserve(1 << 20);
    uint32_t sent = 0;
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        setIndex(payload, ++sent);
        pingWriter.write(payload);
        while (pingReader.received().samples < sent) {
            ping.processMessage();
        }
        roundTrips.push_back(microsecondsSince(t));
    }
    stop.store(true, std::memory_order_release);
    setIndex(payload, ++sent);
    pingWriter.write(payload); // ends the echo loop
    echo.join();
    setLatency(state, roundTrips);
}

// ---- the plain-socket yardstick ----

int loopbackSocket(uint16_t *port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 4 << 20;
    (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    (void)setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    (void)::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    (void)::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    *port = ntohs(a.sin_port);
    return s;
}

void connectTo(int s, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    (void)::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

// What a plain receiver counts, with the same lock and wake-up per sample as
// the library's reader.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t samples = 0;
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++samples;
        }
        changed.notify_all();
    }
    bool waitFor(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kStall, [&] { return samples >= n; });
    }
};

void BM_RawUdpThroughput(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    uint16_t rxPort = 0, txPort = 0;
    const int rx = loopbackSocket(&rxPort);
    const int tx = loopbackSocket(&txPort);
    connectTo(tx, rxPort);
    Arrivals arrivals;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::vector<char> in(kDatagramMax + 1);
        size_t bytes = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const ssize_t n = ::recv(rx, in.data(), in.size(), 0);
            if (n <= 0) {
                continue;
            }
            bytes += static_cast<size_t>(n);
            if (bytes >= size) {
                bytes -= size;
                arrivals.add();
            }
        }
    });
    std::vector<char> payload(size, 'p');
    const uint32_t window = windowFor(size);
    Window inFlight(window);
    uint64_t sent = 0;
    bool stalled = false;
    const double cpuStart = pavo::bench::processCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        ++sent;
        if (!inFlight.admit(sent, [&](uint64_t n) { return arrivals.waitFor(n); })) {
            stalled = true;
            break;
        }
        for (size_t at = 0; at < size; at += kDatagramMax) {
            (void)::send(tx, payload.data() + at, std::min(kDatagramMax, size - at), 0);
        }
    }
    stalled = stalled || !arrivals.waitFor(sent);
    setRates(state, sent, size, start, cpuStart);
    stop.store(true, std::memory_order_release);
    (void)::send(tx, payload.data(), 1, 0);
    receiver.join();
    ::close(tx);
    ::close(rx);
    if (stalled) {
        state.SkipWithError("datagrams lost");
    }
}

void BM_RawUdpLatency(benchmark::State &state) {
    const auto size = static_cast<size_t>(state.range(0));
    uint16_t pingPort = 0, pongPort = 0;
    const int ping = loopbackSocket(&pingPort);
    const int pong = loopbackSocket(&pongPort);
    connectTo(ping, pongPort);
    connectTo(pong, pingPort);
    const PinnedToOneCpu pinned;
    std::thread echo([&] {
        const PinnedToOneCpu same(pinned.cpu());
        std::vector<char> in(size + 1);
        for (;;) {
            const ssize_t n = ::recv(pong, in.data(), in.size(), 0);
            if (n == 1) {
                return;
            }
            if (n > 0) {
                (void)::send(pong, in.data(), static_cast<size_t>(n), 0);
            }
        }
    });
    std::vector<char> out(size, 'p'), in(size + 1);
    std::vector<double> roundTrips;
    roundTrips.reserve(1 << 20);
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        (void)::send(ping, out.data(), size, 0);
        (void)::recv(ping, in.data(), in.size(), 0);
        roundTrips.push_back(microsecondsSince(t));
    }
    (void)::send(ping, out.data(), 1, 0);
    echo.join();
    ::close(ping);
    ::close(pong);
    setLatency(state, roundTrips);
}

// A fixed run length for instruction counts (two lengths, subtracted): one
// run of that many samples, with no estimating runs before it.
void runLength(benchmark::internal::Benchmark *b) {
    if (const char *n = std::getenv("PAVO_BENCH_ITERATIONS")) {
        b->Iterations(std::strtoll(n, nullptr, 10));
    }
}

BENCHMARK(BM_BestEffortThroughput)
    ->Apply(runLength)
    ->ArgNames({"shmem", "size"})
    ->ArgsProduct({{0, 1}, {64, 1024, 16384, 131072}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BestEffortThroughputCoalesce)
    ->Apply(runLength)
    ->ArgNames({"shmem", "size", "coalesce"})
    ->ArgsProduct({{0, 1}, {64, 1024}, {8192, 65507}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BestEffortAsyncThroughput)
    ->Apply(runLength)
    ->ArgName("size")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384)
    ->Arg(131072)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpThroughput)
    ->ArgName("size")
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16384)
    ->Arg(131072)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BestEffortLatency)
    ->ArgNames({"shmem", "size"})
    ->ArgsProduct({{0, 1}, {64, 1024}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpLatency)
    ->ArgName("size")
    ->Arg(64)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
