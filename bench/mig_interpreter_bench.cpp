// Cost of interpreting received datagrams: INFO_TS followed by one DATA of 64
// payload octets, and ten DATA submessages of 1 KiB each, dispatched to a
// listener that does nothing. Items are submessages, so items per second is
// the submessage rate of one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mig/mig_interpreter.h"
#include "mig/mig_rtpsMessage.h"
#include "pavo/bytes.hpp"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"

namespace {

// Datagram composes the octets of one RTPS message, and Interpreter registers a listener for
// exactly the writer, reader and remote prefix written into it. run() joins the two: it parses the
// same prepared datagram in each iteration and then compares the interpreter's message count with
// the iteration count. The three constants therefore have to be used alike on both sides, or the
// DATA submessages would not match the listener's key.
constexpr uint32_t kWriter = 0x00000102;
constexpr uint32_t kReader = 0x00000107;
constexpr MIGRtpsGuidPrefix kRemote{0x01020304, 0x05060708, 0x090A0B0C};

int noOp(MIGInterpreterListener *, MIGInterpreterContext *, const MOXNtpTime *, const void *,
         int32_t, REDAWorker *) {
    return 1;
}

class Datagram {
  public:
    // Writes the 20-octet RTPS header: four octets of magic, two of protocol version, two of
    // vendor id and twelve of GUID prefix. The prefix is big-endian, whatever the byte order of
    // the submessages that follow.
    Datagram() {
        for (unsigned char c : {'R', 'T', 'P', 'S'}) {
            octet(c);
        }
        octet(2);
        octet(5);
        octet(1);
        octet(1);
        word(kRemote.hostId, pavo::ByteOrder::Big);
        word(kRemote.appId, pavo::ByteOrder::Big);
        word(kRemote.instanceId, pavo::ByteOrder::Big);
    }
    void infoTs() {
        // The length 8 covers the two words of the timestamp; FLAG_E announces them as
        // little-endian.
        header(MIG_RTPS_INFO_TS, MIG_RTPS_FLAG_E, 8);
        word(100, pavo::ByteOrder::Little);
        word(200, pavo::ByteOrder::Little);
    }
    // Appends one DATA submessage without inline QoS. Its length counts 20 octets of fixed fields,
    // 4 of encapsulation and the payload: 88 for 64 octets, 1048 for 1024. The length field has 16
    // bits, so payload may not exceed 65511.
    void data(uint16_t payload, uint32_t sn) {
        header(MIG_RTPS_DATA, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D,
               static_cast<uint16_t>(20 + 4 + payload));
        // Stored little-endian, the word becomes the octets 00 00 10 00. The 16 counts what
        // follows up to the payload: reader id 4, writer id 4 and sequence number 8.
        word(16u << 16, pavo::ByteOrder::Little); // extraFlags 0, octetsToInlineQos 16
        word(kReader, pavo::ByteOrder::Big);
        word(kWriter, pavo::ByteOrder::Big);
        // The sequence number is sent as its high word, here zero, and then its low word.
        word(0, pavo::ByteOrder::Little);
        word(sn, pavo::ByteOrder::Little);
        word(0x00000100, pavo::ByteOrder::Little); // CDR little-endian encapsulation
        for (uint16_t i = 0; i < payload; ++i) {
            octet(0x5A);
        }
    }
    // Copies the octets into 32-bit storage so that the parser gets a word-aligned buffer. The
    // count is rounded up, with zero padding: 21 octets would take 6 words. The reference stays
    // valid while the Datagram lives, but another call rewrites the contents.
    const std::vector<uint32_t> &words() {
        words_.assign((bytes_.size() + 3) / 4, 0);
        std::memcpy(words_.data(), bytes_.data(), bytes_.size());
        return words_;
    }
    size_t size() const { return bytes_.size(); }

  private:
    void octet(unsigned char c) { bytes_.push_back(c); }
    void word(uint32_t v, pavo::ByteOrder order) {
        unsigned char b[4];
        pavo::store<uint32_t>(b, v, order);
        for (unsigned char c : b) {
            octet(c);
        }
    }
    // The length goes out low octet first, in line with the little-endian flag its callers set:
    // 1048 = 0x0418 becomes 18 04.
    void header(unsigned char id, unsigned char flags, uint16_t length) {
        octet(id);
        octet(flags);
        octet(static_cast<unsigned char>(length));
        octet(static_cast<unsigned char>(length >> 8));
    }
    std::vector<unsigned char> bytes_;
    std::vector<uint32_t> words_;
};

class Interpreter {
  public:
    Interpreter() {
        factory_ = REDAWorkerFactory_new(256);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        databaseArea_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 100, "db");
        area_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 10, "mig");
        database_ = REDADatabase_new(factory_, databaseArea_, nullptr, worker_);
        const MIGRtpsGuidPrefix local{0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C};
        interpreter_ = MIGInterpreter_new(database_, area_, &local, nullptr, nullptr, nullptr,
                                          nullptr, worker_);
        // Without an interpreter there is nothing to measure and the later calls would have no
        // object, so the program ends here.
        if (interpreter_ == nullptr) {
            std::abort();
        }
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        // Must match the header's prefix and the ids in Datagram::data, since this key selects the
        // submessages the listener gets.
        const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId,
                                            kWriter, kReader};
        MIGInterpreter_assertListener(interpreter_, &key, &listener_, parameter, worker_);
        context_ = MIGInterpreter_getContext(interpreter_, 1, worker_);
    }
    // Shutdown and database cleanup come before the deletes, and the database goes before its
    // areas. Worker and factory are last because the earlier calls still use them.
    ~Interpreter() {
        MIGInterpreter_shutdown(interpreter_, worker_);
        REDADatabase_cleanup(database_, nullptr, worker_);
        MIGInterpreter_delete(interpreter_, worker_);
        REDADatabase_delete(database_, worker_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, area_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, databaseArea_);
        REDAWorkerFactory_destroyWorkerEx(factory_, worker_, worker_);
        REDAWorkerFactory_delete(factory_);
    }
    // The destructor releases raw pointers, so a copy would release them twice.
    Interpreter(const Interpreter &) = delete;
    Interpreter &operator=(const Interpreter &) = delete;

    // Fetches the context on each call, so that lookup is part of the measured cost. No result is
    // checked here; run() detects refused datagrams from the count.
    void parse(const MIGInterpreterReceivedMessage &message) {
        MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter_, 1, worker_);
        MIGInterpreter_parse(interpreter_, cx, &message, worker_);
    }
    uint32_t messages() {
        MIGInterpreterStat s{};
        MIGInterpreter_getStat(interpreter_, &s, 0, worker_);
        return s.messages;
    }

  private:
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *databaseArea_ = nullptr;
    REDAExclusiveArea *area_ = nullptr;
    REDADatabase *database_ = nullptr;
    MIGInterpreter *interpreter_ = nullptr;
    MIGInterpreterContext *context_ = nullptr;
    MIGInterpreterListener listener_{noOp};
};

// Builds a new Interpreter for each call. The benchmark library may call a benchmark several times
// while it settles the iteration count, and the comparison below needs a message count that starts
// from zero.
void run(benchmark::State &state, Datagram &datagram, int submessages) {
    Interpreter in;
    const std::vector<uint32_t> &words = datagram.words();
    MIGInterpreterReceivedMessage message{};
    // The length is the exact octet count, not the size of the rounded-up word storage, so padding
    // is not parsed. The const_cast only satisfies the buffer's pointer type.
    message.buffer = REDABuffer{static_cast<int32_t>(datagram.size()),
                                const_cast<char *>(reinterpret_cast<const char *>(words.data()))};
    message.loan = -1;
    for (auto _ : state) {
        in.parse(message);
    }
    if (in.messages() != state.iterations()) {
        state.SkipWithError("a datagram was refused");
    }
    // Items count submessages while bytes count whole datagrams, header included.
    state.SetItemsProcessed(state.iterations() * submessages);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(datagram.size()));
}

// One datagram is 20 + 12 + 92 = 124 octets, with two submessages.
void BM_InfoTsAndData64(benchmark::State &state) {
    Datagram d;
    d.infoTs();
    d.data(64, 1);
    run(state, d, 2);
}
BENCHMARK(BM_InfoTsAndData64);

void BM_TenData1KiB(benchmark::State &state) {
    Datagram d;
    // Sequence numbers 1 to 10 differ within the datagram, whose size is 20 + 10 * 1052 = 10540
    // octets. The same ten numbers come back with each iteration.
    for (uint32_t i = 1; i <= 10; ++i) {
        d.data(1024, i);
    }
    run(state, d, 10);
}
BENCHMARK(BM_TenData1KiB);

} // namespace

BENCHMARK_MAIN();
