// Endpoint discovery at scale: one participant holds 100 writers on 100
// topics; the second is enabled and creates 100 readers on the same topics,
// and the clock runs until every writer has matched its reader and every
// reader its writer.
//
// Ours: two full discovery stacks (pub/sub service, plugin manager, both
// simple discovery plugins) over passive facades, each datagram one sends
// handed to the other's message interpreter, the events of both run on
// mock clocks in 10 ms steps. The figure is the processor time of that
// exchange; the counter "protocol_ms" is the mock time it took.
//
// The yardstick: two Cyclone DDS participants doing the same through
// libddsc over UDP on lo. It opens sockets, so it runs only inside an
// isolated network namespace (only "lo" up), and refuses otherwise. Its
// wall time includes the protocol's own pauses; its processor time
// ("cpu" in the output, all threads of the process) is the comparable
// figure.
//
// Instruction counts of the measured parts alone (the writers' child
// included): valgrind --tool=callgrind --collect-atstart=no
// --trace-children=yes, then add the "summary" lines of every
// callgrind.out file.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cdr/cdr_log.h"
#include "commend/commend_log.h"
#include "disc/disc_log.h"
#include "disc/discoveryPeers.h"
#include "mig/mig_log.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_heapMonitor.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "reda/reda_log.h"

#ifdef PAVO_BENCH_CYCLONE
#include <dds/dds.h>

#include "xcdrPeerBench.h"
#endif

namespace {

constexpr int kTopics = 100;
using disctest::PeerStack;
using disctest::topicName;

void quiet() {
    DISCLog_setBitmaps(0, 0);
    PRESLog_setBitmaps(0, 0);
    COMMENDLog_setBitmaps(0, 0);
    MIGLog_setBitmaps(0, 0);
    MOXCdrLog_setBitmaps(0, 0);
    REDALog_setBitmaps(0, 0);
    MOXOsapiLog_g_instrumentationMask = 0;
}

// The test stacks' headers switch the heap's block monitor on before main
// (the tests count live blocks); an application has it off, and so has the
// figure. Switching off fails, logged, while any block made under it lives.
bool monitorOff() {
    MOXOsapiHeap_disableMonitoring();
    return MOXOsapiHeap_g_isMonitoringEnabled == 0;
}

void BM_OursTwoStacks(benchmark::State &state) {
    quiet();
    if (!monitorOff()) {
        state.SkipWithError("the heap monitor could not be switched off");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto a = std::make_unique<PeerStack>(0x0A);
        if (!a->make() || !a->endpoints(true, kTopics)) {
            state.SkipWithError("the first participant could not be built");
            a->destroyEndpoints();
            a->takeDown();
            return;
        }
        (void)PeerStack::takeSent();
        state.ResumeTiming();
        CALLGRIND_TOGGLE_COLLECT;
        auto b = std::make_unique<PeerStack>(0x0B);
        if (!b->make() || !b->endpoints(false, kTopics)) {
            state.SkipWithError("the second participant could not be built");
            b->destroyEndpoints();
            b->takeDown();
            a->destroyEndpoints();
            a->takeDown();
            return;
        }
        auto fromB = PeerStack::takeSent();
        int steps = 0;
        bool matched = false;
        for (; steps < 3000 && !matched; ++steps) {
            const int64_t second = 1 + steps / 100;
            disctest::pump(*a, *b, fromB, second);
            matched = a->allMatched() && b->allMatched();
        }
        CALLGRIND_TOGGLE_COLLECT;
        state.PauseTiming();
        if (!matched) {
            state.SkipWithError("not every endpoint matched within 30 s of mock time");
        }
        if (matched) {
            state.counters["protocol_ms"] =
                benchmark::Counter(steps * 10.0, benchmark::Counter::kAvgIterations);
        }
        b->destroyEndpoints();
        a->destroyEndpoints();
        b->takeDown();
        a->takeDown();
        (void)PeerStack::takeSent();
        if (!matched) {
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OursTwoStacks)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

#ifdef PAVO_BENCH_CYCLONE
// Only "lo" is there: an isolated network namespace.
bool isolated() {
    struct if_nameindex *names = if_nameindex();
    if (names == nullptr) {
        return false;
    }
    bool onlyLo = true;
    for (struct if_nameindex *n = names; n->if_index != 0; ++n) {
        onlyLo = onlyLo && std::string(n->if_name) == "lo";
    }
    if_freenameindex(names);
    return onlyLo;
}

const char *kCycloneConfig = "<General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
                             "<AllowMulticast>false</AllowMulticast></General>"
                             "<Discovery><ParticipantIndex>auto</ParticipantIndex>"
                             "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery>";

dds_qos_t *reliable() {
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    return qos;
}

// kTopics endpoints of one participant, writers or readers.
std::vector<dds_entity_t> cycloneEndpoints(dds_entity_t participant, bool writers) {
    dds_qos_t *qos = reliable();
    std::vector<dds_entity_t> out;
    for (int i = 0; i < kTopics; ++i) {
        const std::string name = topicName(i);
        const dds_entity_t t =
            dds_create_topic(participant, &xcdrbench_Flat96_desc, name.c_str(), nullptr, nullptr);
        out.push_back(writers ? dds_create_writer(participant, t, qos, nullptr)
                              : dds_create_reader(participant, t, qos, nullptr));
    }
    dds_delete_qos(qos);
    return out;
}

bool cycloneAllMatched(const std::vector<dds_entity_t> &endpoints, bool writers) {
    for (dds_entity_t e : endpoints) {
        if (writers) {
            dds_publication_matched_status_t s{};
            if (dds_get_publication_matched_status(e, &s) != 0 || s.current_count < 1) {
                return false;
            }
        } else {
            dds_subscription_matched_status_t s{};
            if (dds_get_subscription_matched_status(e, &s) != 0 || s.current_count < 1) {
                return false;
            }
        }
    }
    return true;
}

// The writers' participant lives in a child process (participants of one
// process would match inside it, not over the wire): it writes 'r' when its
// writers exist, 'm' when all have matched, and exits when the pipe closes.
int cycloneWriterChild(int toParent, int fromParent) {
    const dds_entity_t a = dds_create_participant(DDS_DOMAIN_DEFAULT, nullptr, nullptr);
    const auto writers = cycloneEndpoints(a, true);
    if (write(toParent, "r", 1) != 1) {
        return 1;
    }
    CALLGRIND_TOGGLE_COLLECT;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cycloneAllMatched(writers, true) && std::chrono::steady_clock::now() < end) {
        dds_sleepfor(DDS_USECS(100));
    }
    CALLGRIND_TOGGLE_COLLECT;
    const char done = cycloneAllMatched(writers, true) ? 'm' : 'x';
    if (write(toParent, &done, 1) != 1) {
        return 1;
    }
    char c = 0;
    (void)read(fromParent, &c, 1);
    dds_delete(a);
    return 0;
}

void BM_CycloneTwoParticipants(benchmark::State &state) {
    if (!isolated()) {
        state.SkipWithError("run inside an isolated network namespace (unshare -rn)");
        return;
    }
    setenv("CYCLONEDDS_URI", kCycloneConfig, 1);
    for (auto _ : state) {
        state.PauseTiming();
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(up[0]);
            close(down[1]);
            _exit(cycloneWriterChild(up[1], down[0]));
        }
        close(up[1]);
        close(down[0]);
        char c = 0;
        const bool ready = read(up[0], &c, 1) == 1 && c == 'r';
        state.ResumeTiming();
        CALLGRIND_TOGGLE_COLLECT;
        const dds_entity_t b = dds_create_participant(DDS_DOMAIN_DEFAULT, nullptr, nullptr);
        const auto readers = cycloneEndpoints(b, false);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ready && !cycloneAllMatched(readers, false) &&
               std::chrono::steady_clock::now() < end) {
            dds_sleepfor(DDS_USECS(100));
        }
        const bool writersMatched = ready && read(up[0], &c, 1) == 1 && c == 'm';
        CALLGRIND_TOGGLE_COLLECT;
        state.PauseTiming();
        const bool matched = writersMatched && cycloneAllMatched(readers, false);
        dds_delete(b);
        close(down[1]);
        close(up[0]);
        int status = 0;
        (void)waitpid(child, &status, 0);
        if (!matched) {
            state.SkipWithError("not every endpoint matched within 30 s");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CycloneTwoParticipants)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
