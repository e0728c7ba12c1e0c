// The reliable data path end to end: a reliable writer in one participant
// and a reliable reader in another, each on a passive facade driven by a
// receive thread and an event thread, over UDPv4 on loopback and (the shmem
// argument: 1) over shared memory; beside it, plain UDP sockets on loopback
// as the yardstick.
//
// Throughput (samples/s and MB/s of payload, by sample size): the writer's
// history holds every sample until it is acknowledged and the writing thread
// waits while a send window of samples is unacknowledged; the time runs until
// the last sample is delivered in order. 64 B and 1 KiB samples come from a
// synchronous writer, 64 KiB ones from an asynchronous writer (DATA_FRAG,
// through a token bucket and a job thread). The yardstick sends the same
// payloads as single datagrams (65,507 octets at most) with the same window.
// The hb argument is the writer's samplesPerPiggybackHeartbeat: 1 (the
// default) has the reader answer every sample with an ACKNACK; a larger value
// asks for an acknowledgement every hb samples.
// BM_ReliableThroughputSettings adds two more settings a user can choose
// through the writer's properties: coalescing (the property
// dds.data_writer.protocol.coalesce_max_bytes, coalesceBytes here, as
// pavo_peer's --coalesce sets it; a synchronous writer then holds what it
// writes, a sample larger than the limit alone, and leaves the send to its
// flush event, outside the writer's area) and the send window (0: the
// default rows' own, 256 samples, 32 from 64 KiB up); its shmem:1 rows run
// the defaults and the best of these settings over shared memory.
//
// Repair latency (p50 and p99 in microseconds): a writer in pull mode sends
// no DATA when it writes; every sample travels HEARTBEAT -> ACKNACK -> repair
// DATA, with zero response delays on both sides. The time runs from the
// HEARTBEAT that first announces a sample leaving the writer (the kernel's
// time stamp of the datagram on lo, seen by a packet socket) to the sample's
// in-order delivery; repair_p50_us is the part up to the repair DATA leaving
// the writer. Without a packet socket a relay in front of the reader sees the
// HEARTBEAT instead (one hop more on the repair's way; relay=1 in the output).
// The yardstick is the round trip of a raw 64 B UDP ping-pong, back to back
// (pause 0) and at the repair's pace (one round trip every heartbeat period,
// so that both sides wake from sleep as the reliable path's threads do).
// BM_RawUdpRepairExchange is the repair's exchange itself on raw sockets, at
// its pace and with its threads: every heartbeat period one thread sends a
// 64 B datagram to a reader thread, which answers the writer thread, which
// sends a 64 B datagram back to the reader; p50_us runs from the first send
// to the reader's receipt of the last. Each of its three hops wakes a thread
// that has slept since the exchange before, as the repair's do, so it is
// what the machine itself charges for the repair's three hops, the part of
// the repair row that no protocol work can take away.
//
// Run it in a network namespace of its own (unshare -rn, lo up) on an idle
// machine: the ports are fixed.
#include <benchmark/benchmark.h>

#include "processCpu.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/reliableEndToEnd.h"
#include "transport/transport_shmem.h"

namespace {

using namespace pavo::test::rel;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWriterOid = 0x102;
constexpr uint32_t kReaderOid = 0x107;
constexpr uint32_t kWriterPort = 28411;
constexpr uint32_t kReaderPort = 28412;
constexpr uint32_t kRelayPort = 28413;
constexpr size_t kDatagramMax = 65507;
constexpr auto kStall = std::chrono::seconds(10);
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(5); // WriterOptions' default
// Long enough for the writer's first HEARTBEAT and the reader's first ACKNACK
// to go through before the first write: a volatile reader whose first
// ACKNACK reaches the writer after a write would be sent a GAP for it.
constexpr auto kSettle = std::chrono::milliseconds(100);

Kind kindOf(int64_t arg) {
    return arg == 0 ? Kind::kUdpv4 : Kind::kShmem;
}

// One message to a participant's entry port, as poke does over UDPv4: over
// shared memory through a transport of this process's own keys.
void pokeAt(Kind kind, uint32_t port) {
    if (kind != Kind::kShmem) {
        poke(port);
        return;
    }
    const PAVO_Transport_Shmem_Property_t p = pavo::test::be::shmemProperty();
    PAVO_Transport_Plugin *plugin = PAVO_Transport_Shmem_newI(&p, nullptr);
    if (plugin == nullptr) {
        return;
    }
    const PAVO_Transport_Address_t address{};
    PAVO_Transport_SendResource_t resource = nullptr;
    if (plugin->create_sendresource_srEA(plugin, &resource, &address, static_cast<int32_t>(port),
                                         0) != 0) {
        // An RTPS header of an unknown participant and a PAD submessage.
        char message[24] = {'R', 'T', 'P', 'S', 2, 3, 1, 1, 9, 9, 9, 9,
                            9,   9,   9,   9,   9, 9, 9, 9, 1, 1, 0, 0};
        const REDABuffer buffer{static_cast<int32_t>(sizeof message), message};
        (void)plugin->send(plugin, &resource, &address, static_cast<int32_t>(port), 0, &buffer, 1,
                           nullptr);
        plugin->destroy_sendresource_srEA(plugin, &resource);
    }
    plugin->delete_cEA(plugin, nullptr);
}

void setRates(benchmark::State &state, uint64_t samples, size_t size, Clock::time_point start,
              double cpuStart) {
    pavo::bench::setCpuPerSample(state, samples, cpuStart);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["samples/s"] = static_cast<double>(samples) / seconds;
    state.counters["MB/s"] =
        static_cast<double>(samples) * static_cast<double>(size) / seconds / 1e6;
}

void setPercentiles(benchmark::State &state, std::vector<double> &values, const char *p50,
                    const char *p99) {
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const auto at = [&](double q) {
        return values[std::min(n - 1, static_cast<size_t>(q * static_cast<double>(n)))];
    };
    state.counters[p50] = at(0.50);
    state.counters[p99] = at(0.99);
}

// ---- the library path ----

// The arguments from the first: size, async, hb.
void reliableThroughput(benchmark::State &state, Kind kind, int first, int32_t coalesceBytes,
                        uint32_t window) {
    const auto size = static_cast<size_t>(state.range(first));
    const bool asynchronous = state.range(first + 1) != 0;
    const auto piggyback = static_cast<int32_t>(state.range(first + 2));
    Participant wp(0x0A0000E1, kind, nullptr, 0, true);
    Participant rp(0x0A0000E2, kind, nullptr, 0, true);
    if (!wp.ok() || !rp.ok()) {
        state.SkipWithError("participants");
        return;
    }
    WriterOptions options;
    options.asynchronous = asynchronous;
    options.activeJobThread = true; // waits for its jobs instead of polling
    options.grantAtOnce = state.range(first + 1) == 2;
    options.port = kWriterPort;
    options.window = window != 0 ? window : size >= 65536 ? 32 : 256;
    options.samplesPerPiggybackHeartbeat = piggyback;
    options.coalesceBytes = coalesceBytes;
    Writer writer(wp, kWriterOid, options);
    Reader reader(rp, kReaderOid, kReaderPort, size);
    reader.checkBytes = false;
    if (!writer.ok() || !reader.ok() || !writer.addReader(reader.guid(), kReaderPort) ||
        !reader.addWriter(writer.guid(), kWriterPort)) {
        state.SkipWithError("endpoints");
        return;
    }
    std::vector<char> payload(size);
    fillPayload(payload, 0);
    bool stalled = false;
    uint32_t sent = 0;
    Clock::time_point start;
    double cpuStart = 0;
    {
        pavo::test::be::ReceiveLoop writerReceive(wp);
        pavo::test::be::ReceiveLoop readerReceive(rp);
        EventLoop writerEvents(wp);
        EventLoop readerEvents(rp);
        std::this_thread::sleep_for(kSettle);
        cpuStart = pavo::bench::processCpuSeconds();
        start = Clock::now();
        for (auto _ : state) {
            pavo::test::be::setIndex(payload, sent + 1);
            if (!writer.write(payload,
                              std::chrono::duration_cast<std::chrono::milliseconds>(kStall))) {
                stalled = true;
                break;
            }
            ++sent;
        }
        stalled = stalled || !reader.waitFor(sent, kStall);
        setRates(state, sent, size, start, cpuStart);
        writer.stopJobs();
        writerEvents.stop();
        readerEvents.stop();
        (void)writerReceive.stop([kind] { pokeAt(kind, kWriterPort); });
        (void)readerReceive.stop([kind] { pokeAt(kind, kReaderPort); });
    }
    const Delivered d = reader.delivered();
    if (stalled || d.samples != sent || d.lost != 0 || d.wrong != 0) {
        const std::string what = (stalled ? "stalled: " : "samples lost: ") + std::to_string(sent) +
                                 " sent, " + std::to_string(d.samples) + " delivered, " +
                                 std::to_string(d.lost) + " lost, " + std::to_string(d.wrong) +
                                 " wrong";
        state.SkipWithError(what.c_str());
    }
}

void BM_ReliableThroughput(benchmark::State &state) {
    reliableThroughput(state, Kind::kUdpv4, 0, 0, 0);
}

void BM_ReliableThroughputSettings(benchmark::State &state) {
    reliableThroughput(state, kindOf(state.range(0)), 1, static_cast<int32_t>(state.range(4)),
                       static_cast<uint32_t>(state.range(5)));
}

// One-way latency (p50 and p99 in microseconds, half of a round trip): the
// writer writes a sample; the other participant's thread receives it and,
// once its handling is over, writes it back from a writer of its own; the
// writing thread receives the echo itself. Each participant has one entry
// port, for its reader's DATA and its writer's ACKNACKs alike, as the user
// endpoints of a participant share theirs, and one thread drives its
// receive: as in the best-effort latency benchmark, a round trip costs two
// thread hand-offs and no more. Every thread of both participants shares
// one CPU: a wake-up then never waits for an idle CPU to come back, and the
// round trip is the CPU time of everything the two sides do for it. The hb
// argument is the writers' samplesPerPiggybackHeartbeat: 1 has the reader
// answer every sample with an ACKNACK (two more datagrams, received and
// handled on the same CPU, in every round trip); 32 as in the throughput
// rows (the pub/sub layer derives a larger one from the writer's limits);
// 256 a rarer one. The send window is 256 samples, or four times hb when
// that is more: a window no larger than hb would have the write that fills
// it carry the HEARTBEAT and arm the writer's full-window HEARTBEAT too.
// shmem: 1 runs both participants over shared memory.
// The writers' periodic HEARTBEAT comes every 5 ms (WriterOptions' period),
// so each side's event thread wakes 200 times a second, each time inside a
// round trip; most firings find the piggybacked HEARTBEATs recent and send
// nothing (at 256 per HEARTBEAT the piggybacks come about once a period,
// and about one firing in ten sends a HEARTBEAT that the reader answers).
// BM_ReliableLatencyHeartbeat1s runs the same pair with the period of the pub/sub layer's default
// writer, 1 s.
void reliableLatency(benchmark::State &state, MOXNtpTime heartbeatPeriod) {
    constexpr uint32_t kEchoWriterOid = 0x202;
    constexpr uint32_t kEchoReaderOid = 0x207;
    constexpr uint32_t kPingPort = 28421, kPongPort = 28423;
    constexpr auto kEventBound = std::chrono::microseconds(100000);
    const Kind kind = kindOf(state.range(0));
    const auto size = static_cast<size_t>(state.range(1));
    cpu_set_t saved;
    pthread_getaffinity_np(pthread_self(), sizeof saved, &saved);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one); // inherited by every thread below
    {
        Participant ping(0x0A0000E5, kind, nullptr, 0, true);
        Participant pong(0x0A0000E6, kind, nullptr, 0, true);
        const auto hb = static_cast<int32_t>(state.range(2));
        WriterOptions options;
        options.window = static_cast<uint32_t>(std::max(256, 4 * hb));
        options.samplesPerPiggybackHeartbeat = hb;
        options.heartbeatPeriod = heartbeatPeriod;
        options.port = kPingPort;
        Writer pingWriter(ping, kWriterOid, options);
        options.port = kPongPort;
        Writer pongWriter(pong, kEchoWriterOid, options);
        Reader pingReader(ping, kEchoReaderOid, kPingPort, size);
        Reader pongReader(pong, kReaderOid, kPongPort, size);
        pingReader.checkBytes = pongReader.checkBytes = false;
        if (!ping.ok() || !pong.ok() || !pingWriter.ok() || !pongWriter.ok() || !pingReader.ok() ||
            !pongReader.ok() || !pingWriter.addReader(pongReader.guid(), kPongPort) ||
            !pongReader.addWriter(pingWriter.guid(), kPingPort) ||
            !pongWriter.addReader(pingReader.guid(), kPingPort) ||
            !pingReader.addWriter(pongWriter.guid(), kPongPort)) {
            state.SkipWithError("endpoints");
        } else {
            // Each event thread sleeps until its next event falls due or
            // one is posted, as a participant's own event thread does, with
            // no short bound of its own: waking every 500 us it would sit
            // on every twentieth round trip or so.
            EventLoop pingEvents(ping, kEventBound);
            EventLoop pongEvents(pong, kEventBound);
            std::atomic<bool> stop{false};
            std::atomic<bool> echoEnded{false};
            std::thread echo([&] {
                std::vector<char> back(size);
                fillPayload(back, 0);
                uint32_t echoed = 0;
                while (!stop.load(std::memory_order_acquire)) {
                    (void)pong.processMessage();
                    const uint32_t last = pongReader.delivered().last;
                    while (echoed < last) {
                        pavo::test::be::setIndex(back, ++echoed);
                        (void)pongWriter.write(back, std::chrono::seconds(1));
                    }
                }
                echoEnded.store(true, std::memory_order_release);
            });
            // Until the first HEARTBEATs and ACKNACKs have gone through, the
            // writing thread takes the ping side's messages.
            const Clock::time_point settled = Clock::now() + kSettle;
            std::atomic<bool> settling{true};
            std::thread settle([&] {
                while (settling.load(std::memory_order_acquire)) {
                    pokeAt(kind, kPingPort);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            while (Clock::now() < settled) {
                (void)ping.processMessage();
            }
            settling.store(false, std::memory_order_release);
            settle.join();
            std::vector<char> payload(size);
            fillPayload(payload, 0);
            std::vector<double> oneWay;
            oneWay.reserve(1 << 20);
            uint32_t sent = 0;
            bool stalled = false;
            for (auto _ : state) {
                const Clock::time_point t = Clock::now();
                pavo::test::be::setIndex(payload, ++sent);
                if (!pingWriter.write(payload, std::chrono::seconds(1))) {
                    stalled = true;
                    break;
                }
                // The pong side's periodic HEARTBEAT comes every period while
                // it has something unacknowledged: a lost echo is repaired.
                while (pingReader.delivered().last < sent && Clock::now() - t < kStall) {
                    (void)ping.processMessage();
                }
                if (pingReader.delivered().last < sent) {
                    stalled = true;
                    break;
                }
                oneWay.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t).count() / 2.0);
            }
            stop.store(true, std::memory_order_release);
            while (!echoEnded.load(std::memory_order_acquire)) {
                pokeAt(kind, kPongPort);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            echo.join();
            pingWriter.stopJobs();
            pongWriter.stopJobs();
            pingEvents.stop();
            pongEvents.stop();
            setPercentiles(state, oneWay, "p50_us", "p99_us");
            if (stalled) {
                state.SkipWithError("stalled");
            }
        }
    }
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
}

void BM_ReliableLatency(benchmark::State &state) {
    reliableLatency(state, WriterOptions{}.heartbeatPeriod);
}

void BM_ReliableLatencyHeartbeat1s(benchmark::State &state) {
    reliableLatency(state, MOXNtpTime{1, 0});
}

// The HEARTBEATs (0x07) a datagram carries: the last number announced.
bool heartbeatLast(const char *data, size_t length, uint32_t *last) {
    bool found = false;
    size_t at = 20;
    while (at + 4 <= length) {
        const auto id = static_cast<unsigned char>(data[at]);
        const bool little = (data[at + 1] & 1) != 0;
        const auto byte = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(data[k]));
        };
        const size_t body =
            little ? (byte(at + 2) | (byte(at + 3) << 8)) : ((byte(at + 2) << 8) | byte(at + 3));
        if (id == 0x07 && body >= 28 && at + 4 + 28 <= length) {
            const size_t low = at + 4 + 8 + 8 + 4; // reader id, writer id, first, last.high
            *last = little ? (byte(low) | (byte(low + 1) << 8) | (byte(low + 2) << 16) |
                              (byte(low + 3) << 24))
                           : ((byte(low) << 24) | (byte(low + 1) << 16) | (byte(low + 2) << 8) |
                              byte(low + 3));
            found = true;
        }
        at += 4 + body;
    }
    return found;
}

// The DATA (0x15) submessages a datagram carries: their sequence numbers
// (the low word; the benchmark stays far below 2^32).
template <typename F> void forEachData(const char *data, size_t length, F &&f) {
    size_t at = 20;
    while (at + 4 <= length) {
        const auto id = static_cast<unsigned char>(data[at]);
        const bool little = (data[at + 1] & 1) != 0;
        const auto byte = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(data[k]));
        };
        const size_t body =
            little ? (byte(at + 2) | (byte(at + 3) << 8)) : ((byte(at + 2) << 8) | byte(at + 3));
        if (id == 0x15 && body >= 20 && at + 4 + 20 <= length) {
            const size_t low = at + 4 + 4 + 4 + 4 + 4; // flags, reader id, writer id, sn.high
            f(little ? (byte(low) | (byte(low + 1) << 8) | (byte(low + 2) << 16) |
                        (byte(low + 3) << 24))
                     : ((byte(low) << 24) | (byte(low + 1) << 16) | (byte(low + 2) << 8) |
                        byte(low + 3)));
        }
        at += 4 + body;
    }
}

// Microseconds on the wall clock, the clock of the kernel's packet stamps.
double wallMicros() {
    timespec t{};
    (void)clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Watches the datagrams sent on lo to one UDP port through a packet socket
// and hands each to seen() with the kernel's time stamp of its sending
// (microseconds on the wall clock). Needs CAP_NET_RAW in the namespace.
class Sniffer {
  public:
    using Seen = std::function<void(const char *rtps, size_t length, double sentUs)>;
    Sniffer(uint16_t port, Seen seen) : port_(port), seen_(std::move(seen)) {
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        if (fd_ < 0) {
            return;
        }
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_IP);
        a.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        const int on = 1;
        timeval tv{0, 20000};
        if (a.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Sniffer() { stop(); }
    Sniffer(const Sniffer &) = delete;
    Sniffer &operator=(const Sniffer &) = delete;
    bool ok() const { return fd_ >= 0; }
    // Ends the watch once what was sent so far has been seen.
    void stop() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    void run() {
        std::vector<char> in(1 << 17);
        alignas(cmsghdr) char control[256];
        for (;;) {
            sockaddr_ll from{};
            iovec io{in.data(), in.size()};
            msghdr m{};
            m.msg_name = &from;
            m.msg_namelen = sizeof from;
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &m, 0);
            if (n < 0) {
                if (stop_.load(std::memory_order_acquire)) {
                    return; // the queue is empty
                }
                continue;
            }
            // lo shows each datagram once, stamped when the sender handed
            // it to lo.
            if (n < 28) {
                continue;
            }
            const auto *ip = reinterpret_cast<const unsigned char *>(in.data());
            const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
            if ((ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP ||
                static_cast<size_t>(n) < header + 8 + 20) {
                continue;
            }
            const unsigned char *udp = ip + header;
            if (((udp[2] << 8) | udp[3]) != port_) {
                continue;
            }
            double sent = wallMicros();
            for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec t{};
                    std::memcpy(&t, CMSG_DATA(c), sizeof t);
                    sent =
                        static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
                }
            }
            seen_(in.data() + header + 8, static_cast<size_t>(n) - header - 8, sent);
        }
    }

    int fd_ = -1;
    uint16_t port_;
    Seen seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_ReliablePullRepairLatency(benchmark::State &state) {
    constexpr size_t kSize = 64;
    constexpr size_t kMaxSamples = 1 << 16; // 10 min at one sample per 10 ms
    Participant wp(0x0A0000F1, Kind::kUdpv4, nullptr, 0, true);
    Participant rp(0x0A0000F2, Kind::kUdpv4, nullptr, 0, true);
    if (!wp.ok() || !rp.ok()) {
        state.SkipWithError("participants");
        return;
    }
    WriterOptions options;
    options.port = kWriterPort;
    options.window = 1;
    options.pushMode = 0;
    Writer writer(wp, kWriterOid, options);
    Reader reader(rp, kReaderOid, kReaderPort, kSize);
    reader.checkBytes = false;
    // When each number was first announced and first sent, and when it was
    // delivered (microseconds on the wall clock; 0: not yet).
    std::mutex mutex;
    std::vector<double> announced(kMaxSamples), repaired(kMaxSamples), delivered(kMaxSamples);
    uint32_t highest = 0;
    const auto seen = [&](const char *data, size_t length, double at) {
        uint32_t last = 0;
        std::lock_guard<std::mutex> lock(mutex);
        if (heartbeatLast(data, length, &last)) {
            for (; highest < last && highest + 1 < kMaxSamples; ++highest) {
                announced[highest + 1] = at;
            }
        }
        forEachData(data, length, [&](uint32_t sn) {
            if (sn < kMaxSamples && repaired[sn] == 0) {
                repaired[sn] = at;
            }
        });
    };
    Sniffer sniffer(static_cast<uint16_t>(kReaderPort), seen);
    const bool sniffed = sniffer.ok();
    std::unique_ptr<LossyRelay> relay;
    if (!sniffed) {
        relay = std::make_unique<LossyRelay>(kRelayPort, kReaderPort,
                                             [&](uint64_t, const char *data, size_t length) {
                                                 seen(data, length, wallMicros());
                                                 return false;
                                             });
    }
    reader.onDelivered = [&](uint32_t sn) {
        const double now = wallMicros();
        std::lock_guard<std::mutex> lock(mutex);
        if (sn < kMaxSamples) {
            delivered[sn] = now;
        }
    };
    if ((relay != nullptr && !relay->ok()) || !writer.ok() || !reader.ok() ||
        !writer.addReader(reader.guid(), relay != nullptr ? kRelayPort : kReaderPort) ||
        !reader.addWriter(writer.guid(), kWriterPort)) {
        state.SkipWithError("endpoints");
        return;
    }
    std::vector<char> payload(kSize);
    fillPayload(payload, 0);
    bool stalled = false;
    uint32_t sent = 0;
    {
        pavo::test::be::ReceiveLoop writerReceive(wp);
        pavo::test::be::ReceiveLoop readerReceive(rp);
        EventLoop writerEvents(wp);
        EventLoop readerEvents(rp);
        std::this_thread::sleep_for(kSettle);
        for (auto _ : state) {
            pavo::test::be::setIndex(payload, sent + 1);
            if (sent + 1 >= kMaxSamples || !writer.write(payload, std::chrono::seconds(10)) ||
                !reader.waitFor(sent + 1, kStall)) {
                stalled = true;
                break;
            }
            ++sent;
        }
        writerEvents.stop();
        readerEvents.stop();
        (void)writerReceive.stop([] { poke(kWriterPort); });
        (void)readerReceive.stop([] { poke(kReaderPort); });
    }
    sniffer.stop();
    relay.reset();
    std::vector<double> latencies, repairs;
    for (uint32_t sn = 1; sn <= sent; ++sn) {
        if (announced[sn] != 0 && delivered[sn] != 0) {
            latencies.push_back(delivered[sn] - announced[sn]);
        }
        if (announced[sn] != 0 && repaired[sn] != 0) {
            repairs.push_back(repaired[sn] - announced[sn]);
        }
    }
    setPercentiles(state, latencies, "p50_us", "p99_us");
    setPercentiles(state, repairs, "repair_p50_us", "repair_p99_us");
    state.counters["relay"] = sniffed ? 0 : 1;
    if (stalled) {
        state.SkipWithError("stalled");
    }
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
    const auto size = std::min(static_cast<size_t>(state.range(0)), kDatagramMax);
    const auto window = static_cast<uint64_t>(state.range(1));
    uint16_t rxPort = 0, txPort = 0;
    const int rx = loopbackSocket(&rxPort);
    const int tx = loopbackSocket(&txPort);
    connectTo(tx, rxPort);
    Arrivals arrivals;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::vector<char> in(kDatagramMax + 1);
        while (!stop.load(std::memory_order_acquire)) {
            if (::recv(rx, in.data(), in.size(), 0) > 1) {
                arrivals.add();
            }
        }
    });
    std::vector<char> payload(size, 'p');
    uint64_t sent = 0;
    bool stalled = false;
    const double cpuStart = pavo::bench::processCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        ++sent;
        if (sent > window && !arrivals.waitFor(sent - window)) {
            stalled = true;
            break;
        }
        (void)::send(tx, payload.data(), size, 0);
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

void BM_RawUdpPingPong(benchmark::State &state) {
    constexpr size_t kSize = 64;
    const auto pause = std::chrono::microseconds(state.range(0));
    uint16_t pingPort = 0, pongPort = 0;
    const int ping = loopbackSocket(&pingPort);
    const int pong = loopbackSocket(&pongPort);
    connectTo(ping, pongPort);
    connectTo(pong, pingPort);
    std::thread echo([&] {
        std::vector<char> in(kSize + 1);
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
    std::vector<char> out(kSize, 'p'), in(kSize + 1);
    std::vector<double> roundTrips;
    roundTrips.reserve(1 << 20);
    for (auto _ : state) {
        if (pause.count() > 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(pause);
            state.ResumeTiming();
        }
        const Clock::time_point t = Clock::now();
        (void)::send(ping, out.data(), kSize, 0);
        (void)::recv(ping, in.data(), in.size(), 0);
        roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    (void)::send(ping, out.data(), 1, 0);
    echo.join();
    ::close(ping);
    ::close(pong);
    setPercentiles(state, roundTrips, "rtt_p50_us", "rtt_p99_us");
}

void BM_RawUdpRepairExchange(benchmark::State &state) {
    constexpr size_t kSize = 64;
    uint16_t eventsPort = 0, readerPort = 0, writerPort = 0;
    const int events = loopbackSocket(&eventsPort);
    const int reader = loopbackSocket(&readerPort);
    const int writer = loopbackSocket(&writerPort);
    // The reader takes datagrams from both others, so it stays unconnected
    // and answers the writer with sendto.
    connectTo(events, readerPort);
    connectTo(writer, readerPort);
    sockaddr_in toWriter{};
    toWriter.sin_family = AF_INET;
    toWriter.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    toWriter.sin_port = htons(writerPort);
    const auto answer = [&](int s, const char *data, size_t length) {
        (void)::sendto(s, data, length, 0, reinterpret_cast<const sockaddr *>(&toWriter),
                       sizeof toWriter);
    };
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t delivered = 0;
    Clock::time_point deliveredAt;
    std::thread readerThread([&] {
        std::vector<char> in(kSize + 1);
        for (;;) {
            const ssize_t n = ::recv(reader, in.data(), in.size(), 0);
            if (n == 1) {
                return;
            }
            if (n != static_cast<ssize_t>(kSize)) {
                continue;
            }
            if (in[0] == 'h') {
                in[0] = 'a';
                answer(reader, in.data(), kSize);
            } else if (in[0] == 'd') {
                const Clock::time_point now = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++delivered;
                    deliveredAt = now;
                }
                changed.notify_one();
            }
        }
    });
    std::thread writerThread([&] {
        std::vector<char> in(kSize + 1);
        for (;;) {
            const ssize_t n = ::recv(writer, in.data(), in.size(), 0);
            if (n == 1) {
                return;
            }
            if (n == static_cast<ssize_t>(kSize) && in[0] == 'a') {
                in[0] = 'd';
                (void)::send(writer, in.data(), kSize, 0);
            }
        }
    });
    const std::vector<char> heartbeat(kSize, 'h');
    std::vector<double> latencies;
    latencies.reserve(1 << 16);
    uint32_t sent = 0;
    bool stalled = false;
    for (auto _ : state) {
        std::this_thread::sleep_for(kHeartbeatPeriod);
        const Clock::time_point t = Clock::now();
        (void)::send(events, heartbeat.data(), kSize, 0);
        ++sent;
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kStall, [&] { return delivered >= sent; })) {
            stalled = true;
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(deliveredAt - t).count());
    }
    const char end = 0;
    answer(reader, &end, 1);
    (void)::send(events, &end, 1, 0);
    writerThread.join();
    readerThread.join();
    ::close(events);
    ::close(reader);
    ::close(writer);
    setPercentiles(state, latencies, "p50_us", "p99_us");
    if (stalled) {
        state.SkipWithError("datagrams lost");
    }
}

// The yardstick of BM_ReliableLatency on one CPU: both threads share the
// CPU the benchmark started on, and each datagram is the size of the
// reliable pair's. acks 0: a plain ping-pong each way of size and 76
// octets, the datagram of a DATA with its HEARTBEAT; acks 1: each side also answers what it
// received with a 64-octet datagram as the reliable reader answers every HEARTBEAT with an ACKNACK,
// in the same order: the pong side sends its answer and then the echo, the ping side its answer
// once the echo is in, before its next send. The difference of the two rows is what the kernel
// charges for the HEARTBEAT -> ACKNACK exchange's two datagrams, its wakes included.
void BM_RawUdpPingPongOneCpu(benchmark::State &state) {
    constexpr size_t kAck = 64;
    const auto data = static_cast<size_t>(state.range(0)) + 76;
    const bool acks = state.range(1) != 0;
    cpu_set_t saved;
    pthread_getaffinity_np(pthread_self(), sizeof saved, &saved);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one); // inherited by the echo thread
    uint16_t pingPort = 0, pongPort = 0;
    const int ping = loopbackSocket(&pingPort);
    const int pong = loopbackSocket(&pongPort);
    connectTo(ping, pongPort);
    connectTo(pong, pingPort);
    std::thread echo([&] {
        std::vector<char> in(data + 1), ack(kAck, 'a');
        for (;;) {
            const ssize_t n = ::recv(pong, in.data(), in.size(), 0);
            if (n == 1) {
                return;
            }
            if (n <= 0 || in[0] == 'a') {
                continue;
            }
            if (acks) {
                (void)::send(pong, ack.data(), ack.size(), 0);
            }
            (void)::send(pong, in.data(), static_cast<size_t>(n), 0);
        }
    });
    std::vector<char> out(data, 'p'), in(data + 1), ack(kAck, 'a');
    std::vector<double> roundTrips;
    roundTrips.reserve(1 << 20);
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        (void)::send(ping, out.data(), out.size(), 0);
        ssize_t n = 0;
        do {
            n = ::recv(ping, in.data(), in.size(), 0);
        } while (n > 0 && in[0] == 'a');
        if (acks) {
            (void)::send(ping, ack.data(), ack.size(), 0);
        }
        roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    (void)::send(ping, out.data(), 1, 0);
    echo.join();
    ::close(ping);
    ::close(pong);
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    setPercentiles(state, roundTrips, "rtt_p50_us", "rtt_p99_us");
}

BENCHMARK(BM_ReliableThroughput)
    ->ArgNames({"size", "async", "hb"})
    ->Args({64, 0, 1})
    ->Args({64, 0, 32})
    ->Args({1024, 0, 1})
    ->Args({1024, 0, 32})
    ->Args({64, 1, 1})
    ->Args({64, 1, 32})
    ->Args({64, 2, 1})
    ->Args({1024, 1, 1})
    ->Args({1024, 1, 32})
    ->Args({1024, 2, 1})
    ->Args({16384, 1, 1})
    ->Args({16384, 2, 1})
    ->Args({131072, 2, 1})
    ->Args({16384, 0, 1})
    ->Args({16384, 0, 32})
    ->Args({65536, 1, 1})
    ->Args({131072, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
// Coalescing at pavo_peer's default limit (8192) and at one as large as a
// datagram; a reliable writer of fragmented samples is asynchronous, which
// does not coalesce, so 128 KiB tries windows. Over shared memory: the
// defaults (async:0, hb:1, coalesce:0, window:0 as BM_ReliableThroughput's
// rows) and the settings that read best over UDPv4.
BENCHMARK(BM_ReliableThroughputSettings)
    ->ArgNames({"shmem", "size", "async", "hb", "coalesce", "window"})
    ->Args({0, 64, 0, 1, 8192, 0})
    ->Args({0, 64, 0, 32, 8192, 0})
    ->Args({0, 64, 0, 1, 65507, 0})
    ->Args({0, 64, 0, 32, 65507, 0})
    ->Args({0, 64, 1, 32, 0, 0})
    ->Args({0, 1024, 0, 1, 8192, 0})
    ->Args({0, 1024, 0, 32, 8192, 0})
    ->Args({0, 1024, 0, 1, 65507, 0})
    ->Args({0, 1024, 0, 32, 65507, 0})
    ->Args({0, 1024, 1, 32, 0, 0})
    ->Args({0, 16384, 0, 1, 8192, 0})
    ->Args({0, 16384, 0, 32, 8192, 0})
    ->Args({0, 16384, 0, 1, 65507, 0})
    ->Args({0, 16384, 0, 32, 65507, 0})
    ->Args({0, 16384, 1, 32, 0, 0})
    ->Args({0, 16384, 2, 32, 0, 0})
    ->Args({0, 131072, 1, 1, 0, 128})
    ->Args({0, 131072, 2, 1, 0, 128})
    ->Args({0, 131072, 2, 32, 0, 128})
    ->Args({1, 64, 0, 1, 0, 0})
    ->Args({1, 64, 0, 32, 8192, 0})
    ->Args({1, 64, 0, 32, 65507, 0})
    ->Args({1, 1024, 0, 1, 0, 0})
    ->Args({1, 1024, 0, 32, 8192, 0})
    ->Args({1, 1024, 0, 32, 65507, 0})
    ->Args({1, 16384, 0, 1, 0, 0})
    ->Args({1, 16384, 0, 32, 65507, 0})
    ->Args({1, 16384, 2, 1, 0, 0})
    ->Args({1, 131072, 2, 1, 0, 128})
    ->Args({1, 131072, 2, 32, 0, 128})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpThroughput)
    ->ArgNames({"size", "window"})
    ->Args({64, 256})
    ->Args({1024, 256})
    ->Args({16384, 256})
    ->Args({65536, 32})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReliableLatency)
    ->ArgNames({"shmem", "size", "hb"})
    ->ArgsProduct({{0, 1}, {64, 1024}, {1, 32, 256}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReliableLatencyHeartbeat1s)
    ->ArgNames({"shmem", "size", "hb"})
    ->ArgsProduct({{0}, {64, 1024}, {32, 256}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpPingPongOneCpu)
    ->ArgNames({"size", "acks"})
    ->ArgsProduct({{64, 1024}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReliablePullRepairLatency)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpRepairExchange)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpPingPong)
    ->ArgName("pause_us")
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawUdpPingPong)
    ->ArgName("pause_us")
    ->Arg(std::chrono::duration_cast<std::chrono::microseconds>(kHeartbeatPeriod).count())
    ->Iterations(400)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
