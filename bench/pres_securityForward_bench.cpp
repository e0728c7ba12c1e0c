// What the service's message interceptors add to the security plugins'
// own work: forwardEncode of one 256-byte writer submessage and of one
// 1400-byte message, and forwardDecode of the same (a submessage decoded
// with both match tables locked, or without locks in the two-stage
// release; a message without), each against the plugins' operation called
// directly in the same program, through the operation table as any caller
// outside the plugins calls it. The plugins are a fixed XOR (encode into
// the output, decode in place); the direct decode copies the protected
// bytes first, as the interceptor must to decode in the interpreter's
// space. The forwarded runs go once with a worker without an activity
// context and once with one (the category and activity pushed). Target: at
// most 1.2 times the direct call. Run them pinned and interleaved:
// taskset -c N with --benchmark_repetitions=5 and
// --benchmark_enable_random_interleaving=true.
//
// decodeForwarded/3 and /4 decode into a DATA of a matched writer, whose
// match the hook looks up for the handle the plugins decoded with (tables
// locked, and the two-stage release): after the first, by the weak
// reference of the match it found last, checked again on the record.
//
// decodeDirectLocked is the direct submessage decode inside a bare mutex
// lock and unlock: the least that holding any lock for each protected
// submessage adds, whatever else the hook costs.
//
// For instruction counts: valgrind --tool=callgrind with
// --toggle-collect=<one of the noinline *Once functions>; the inclusive
// count divided by the calls is the cost of one call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"
#include "osapi/osapi_context.h"
#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "presServiceBench.h"
#include "reda/reda_cursor.h"

namespace {

constexpr unsigned char kXor = 0x5A;

void xorInto(char *out, const char *in, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        out[i] = static_cast<char>(in[i] ^ kXor);
    }
}

int encodeSubmessage(PRESParticipant *, REDABuffer *output, const REDABuffer *buffers, int count,
                     void *, REDAInlineList *, REDAWorker *) {
    int32_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + buffers[i].length > output->length) {
            return 0;
        }
        xorInto(output->pointer + at, buffers[i].pointer, buffers[i].length);
        at += buffers[i].length;
    }
    output->length = at;
    return 1;
}
int encodeMessage(PRESParticipant *participant, REDABuffer *output, const REDABuffer *buffers,
                  int count, void *local, REDAInlineList *receivers, int, REDAWorker *worker) {
    return encodeSubmessage(participant, output, buffers, count, local, receivers, worker);
}
// The handle registered for the participant's own writer 0x202 (matched
// with its reader 0x107 in decodeForwarded/3); the plugins name it for
// every writer's submessage.
int g_writerHandle = 0;

int preprocess(PRESParticipant *, int32_t *category, void **writerHandle, void **readerHandle,
               REDABuffer *, void *local, void *, REDAWorker *) {
    *category = 2; // a writer's submessage
    *writerHandle = &g_writerHandle;
    *readerHandle = local;
    return 1;
}
int decodeInPlace(PRESParticipant *, int32_t *result, REDABuffer *buffer, void *, void *,
                  REDAWorker *) {
    xorInto(buffer->pointer, buffer->pointer, buffer->length);
    *result = 1;
    return 1;
}

struct Plugins {
    PRESParticipantSecurityOperation table[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    PRESParticipantSecurityPlugins record{};
    int localHandle = 0;
    Plugins() {
        const auto op = [](auto f) {
            return reinterpret_cast<PRESParticipantSecurityOperation>(f);
        };
        table[PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE] =
            op(static_cast<PRESParticipantSecurityEncodeSubmessageFnc>(encodeSubmessage));
        table[PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE] =
            op(static_cast<PRESParticipantSecurityEncodeRtpsMessageFnc>(encodeMessage));
        table[PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE] =
            op(static_cast<PRESParticipantSecurityPreprocessSecureSubmessageFnc>(preprocess));
        table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE] =
            op(static_cast<PRESParticipantSecurityDecodeSubmessageFnc>(decodeInPlace));
        table[PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE] =
            op(static_cast<PRESParticipantSecurityDecodeRtpsMessageFnc>(decodeInPlace));
        record.operations = table;
        record.pluginWords[0] = &localHandle;
    }
};

class Environment : public benchsupport::PsServiceEnvironment {
  public:
    explicit Environment(const Plugins &plugins)
        : PsServiceEnvironment(15, "service", "remote records", 32, &plugins.record) {}
    PRESParticipant *participant() const { return participant_; }
    // The worker with an activity context for the scope, as a thread's
    // worker has when its thread registered one.
    class WithContext {
      public:
        WithContext(Environment &env, bool on) : worker_(env.worker()) {
            if (on && worker_ != nullptr && worker_->activityContext == nullptr) {
                context_ = MOXOsapiContext_new(32, 1);
                worker_->activityContext = context_;
            }
        }
        ~WithContext() {
            if (context_ != nullptr) {
                worker_->activityContext = nullptr;
                MOXOsapiContext_delete(context_);
            }
        }
        WithContext(const WithContext &) = delete;
        WithContext &operator=(const WithContext &) = delete;

      private:
        REDAWorker *worker_;
        MOXOsapiContext *context_ = nullptr;
    };
};

Plugins &plugins() {
    static Plugins p;
    return p;
}
Environment &environment() {
    static Environment e(plugins());
    return e;
}

// The plugins' operation of a slot, read from the table each time so the
// call is not inlined into the loop.
template <typename Fnc> Fnc operation(int slot) {
    PRESParticipantSecurityOperation op = plugins().table[slot];
    benchmark::DoNotOptimize(op);
    return reinterpret_cast<Fnc>(op);
}

constexpr uint32_t kWriter = 0x00000102u;
constexpr uint32_t kParticipant = 0x000001C1u;

// kind: 0 the submessage, 1 the message.
int32_t sizeOf(int64_t kind) {
    return kind == 1 ? 1400 : 256;
}

[[gnu::noinline]] int encodeForwardedOnce(PRESPsService *service, REDABuffer &output,
                                          const REDABuffer *buffers, uint32_t sender, int *handle,
                                          REDAWorker *worker) {
    return service->encodeInterceptor.function(&service->encodeInterceptor, &output, buffers, 1,
                                               sender, handle, nullptr, 0, worker);
}

[[gnu::noinline]] int encodeDirectOnce(Environment &env, REDABuffer &output,
                                       const REDABuffer *buffers, bool isMessage, int *handle) {
    return !isMessage
               ? operation<PRESParticipantSecurityEncodeSubmessageFnc>(
                     PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_DATAWRITER_SUBMESSAGE)(
                     env.participant(), &output, buffers, 1, handle, nullptr, env.worker())
               : operation<PRESParticipantSecurityEncodeRtpsMessageFnc>(
                     PRES_PARTICIPANT_SECURITY_SLOT_ENCODE_RTPS_MESSAGE)(
                     env.participant(), &output, buffers, 1, handle, nullptr, 0, env.worker());
}

void encodeForwarded(benchmark::State &state) {
    Environment &env = environment();
    PRESPsService *service = env.service();
    if (service == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    const int32_t size = sizeOf(state.range(0));
    std::vector<char> plain(static_cast<size_t>(size), 'p');
    std::vector<char> out(static_cast<size_t>(size));
    const REDABuffer buffers[1] = {{size, plain.data()}};
    const uint32_t sender = state.range(0) == 0 ? kWriter : kParticipant;
    int handle = 0;
    const Environment::WithContext context(env, state.range(1) != 0);
    for (auto _ : state) {
        REDABuffer output{size, out.data()};
        benchmark::DoNotOptimize(
            encodeForwardedOnce(service, output, buffers, sender, &handle, env.worker()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void encodeDirect(benchmark::State &state) {
    Environment &env = environment();
    const int32_t size = sizeOf(state.range(0));
    std::vector<char> plain(static_cast<size_t>(size), 'p');
    std::vector<char> out(static_cast<size_t>(size));
    const REDABuffer buffers[1] = {{size, plain.data()}};
    int handle = 0;
    for (auto _ : state) {
        REDABuffer output{size, out.data()};
        benchmark::DoNotOptimize(
            encodeDirectOnce(env, output, buffers, state.range(0) == 1, &handle));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

constexpr uint32_t kMatchedWriter = 0x00000202u;
constexpr uint32_t kMatchedReader = 0x00000107u;

// The participant's own writer 0x202 matched with its reader 0x107 under
// the plugins' handle, once.
bool matchOwnWriter(Environment &env) {
    static const bool done = [&env] {
        PRESPsService *service = env.service();
        REDACursor *cursor = nullptr;
        if (service == nullptr ||
            !REDACursorPerWorker_assertAndStartCursorFnc(service->cursors.readerMatch[2], &cursor,
                                                         nullptr, env.worker())) {
            return false;
        }
        const MIGRtpsGuid &own = *PRESParticipant_getGuidRef(env.participant());
        const PRESPsServiceMatchingKey key{{own.hostId, own.appId, own.instanceId, kMatchedWriter},
                                           kMatchedReader};
        PRESPsServiceMatchingRO ro{};
        PRESPsServiceMatchingRW rw{};
        rw.remoteCryptoHandle = &g_writerHandle;
        // With its weak reference, as the link asserts a match.
        REDAWeakReference reference{};
        const bool ok =
            REDACursor_lockTable(cursor, nullptr) &&
            REDACursor_assertAndReplaceRecord(cursor, nullptr, nullptr, &reference, &key, &ro, &rw,
                                              service->remoteEndpointRecordEA) != 0;
        REDACursor_finish(cursor);
        return ok;
    }();
    return done;
}

// The protected form of a 256-octet DATA of the matched writer to its
// reader: XORed, as the plugins decode it.
std::vector<char> protectedData(int32_t size) {
    std::vector<char> plain(static_cast<size_t>(size), 'd');
    const unsigned char head[] = {0x15,
                                  0x01,
                                  static_cast<unsigned char>((size - 4) & 0xFF),
                                  static_cast<unsigned char>((size - 4) >> 8),
                                  0,
                                  0,
                                  16,
                                  0};
    std::memcpy(plain.data(), head, sizeof(head));
    for (int i = 0; i < 4; ++i) {
        plain[8 + i] = static_cast<char>(kMatchedReader >> (24 - 8 * i));
        plain[12 + i] = static_cast<char>(kMatchedWriter >> (24 - 8 * i));
    }
    xorInto(plain.data(), plain.data(), size);
    return plain;
}

[[gnu::noinline]] int decodeForwardedOnce(PRESPsService *service, const REDABuffer &encoded,
                                          REDABuffer &decoded, int isMessage,
                                          const MIGRtpsGuidPrefix &prefix, REDAWorker *worker) {
    return service->decodeInterceptor.function(&service->decodeInterceptor, &encoded, &decoded,
                                               isMessage, &prefix, worker);
}

void decodeForwarded(benchmark::State &state) {
    Environment &env = environment();
    PRESPsService *service = env.service();
    if (service == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    const int32_t size = sizeOf(state.range(0));
    // kind: 0 the submessage, 1 the message, 2 the submessage in the
    // two-stage release, 3 and 4 the submessage decoded into a DATA of a
    // matched writer (tables locked; two-stage release).
    const bool data = state.range(0) >= 3;
    if (data && !matchOwnWriter(env)) {
        state.SkipWithError("no match");
        return;
    }
    std::vector<char> encodedBytes =
        data ? protectedData(size) : std::vector<char>(static_cast<size_t>(size), 'e');
    std::vector<char> room(static_cast<size_t>(size));
    const REDABuffer encoded{size, encodedBytes.data()};
    const MIGRtpsGuid &own = *PRESParticipant_getGuidRef(env.participant());
    const MIGRtpsGuidPrefix prefix{own.hostId, own.appId, own.instanceId};
    const int isMessage = state.range(0) == 1 ? 1 : 0;
    PRESParticipant *participant = env.participant();
    const int32_t twoStage = participant->securityPreunregisterEnabled;
    participant->securityPreunregisterEnabled = state.range(0) == 2 || state.range(0) == 4 ? 1 : 0;
    const Environment::WithContext context(env, state.range(1) != 0);
    for (auto _ : state) {
        REDABuffer decoded{size, room.data()};
        if (decodeForwardedOnce(service, encoded, decoded, isMessage, prefix, env.worker()) == 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    participant->securityPreunregisterEnabled = twoStage;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// The plugins' decode called directly: the protected bytes copied into
// place, then preprocess and decode for a submessage, decode for a message.
[[gnu::noinline]] void decodeDirectOnce(Environment &env, const std::vector<char> &encodedBytes,
                                        std::vector<char> &room, bool isMessage, int &handle) {
    const auto size = static_cast<int32_t>(encodedBytes.size());
    std::memcpy(room.data(), encodedBytes.data(), static_cast<size_t>(size));
    REDABuffer work{size, room.data()};
    int32_t result = 0;
    if (!isMessage) {
        int32_t category = 0;
        void *a = nullptr;
        void *b = nullptr;
        benchmark::DoNotOptimize(operation<PRESParticipantSecurityPreprocessSecureSubmessageFnc>(
            PRES_PARTICIPANT_SECURITY_SLOT_PREPROCESS_SECURE_SUBMESSAGE)(
            env.participant(), &category, &a, &b, &work, &handle, &handle, env.worker()));
        benchmark::DoNotOptimize(operation<PRESParticipantSecurityDecodeSubmessageFnc>(
            PRES_PARTICIPANT_SECURITY_SLOT_DECODE_DATA_WRITER_SUBMESSAGE)(
            env.participant(), &result, &work, &handle, &handle, env.worker()));
    } else {
        benchmark::DoNotOptimize(operation<PRESParticipantSecurityDecodeRtpsMessageFnc>(
            PRES_PARTICIPANT_SECURITY_SLOT_DECODE_RTPS_MESSAGE)(env.participant(), &result, &work,
                                                                &handle, &handle, env.worker()));
    }
}

void decodeDirect(benchmark::State &state) {
    Environment &env = environment();
    const int32_t size = sizeOf(state.range(0));
    std::vector<char> encodedBytes(static_cast<size_t>(size), 'e');
    std::vector<char> room(static_cast<size_t>(size));
    int handle = 0;
    for (auto _ : state) {
        decodeDirectOnce(env, encodedBytes, room, state.range(0) == 1, handle);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

[[gnu::noinline]] void decodeDirectLockedOnce(std::mutex &mutex, Environment &env,
                                              const std::vector<char> &encodedBytes,
                                              std::vector<char> &room, int &handle) {
    const std::lock_guard<std::mutex> lock(mutex);
    decodeDirectOnce(env, encodedBytes, room, false, handle);
}

// The direct submessage decode under a bare mutex.
void decodeDirectLocked(benchmark::State &state) {
    Environment &env = environment();
    const int32_t size = sizeOf(0);
    std::vector<char> encodedBytes(static_cast<size_t>(size), 'e');
    std::vector<char> room(static_cast<size_t>(size));
    std::mutex mutex;
    int handle = 0;
    for (auto _ : state) {
        decodeDirectLockedOnce(mutex, env, encodedBytes, room, handle);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Each forwarded run beside its direct one; the second argument of a
// forwarded run is the activity context (0 none, 1 one).
BENCHMARK(encodeDirect)->Arg(0)->Arg(1);
BENCHMARK(encodeForwarded)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(decodeDirect)->Arg(0)->Arg(1);
BENCHMARK(decodeDirectLocked);
BENCHMARK(decodeForwarded)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
