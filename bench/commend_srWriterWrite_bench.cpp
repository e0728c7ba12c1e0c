// The reliable writer's synchronous write of a 1 KiB sample on a passive
// facade over UDPv4 loopback, to remote readers whose sockets nobody reads:
// one reader, 100 readers behind one unicast locator, 100 readers on 100
// locators, and to one reader inside the writer's area as the presentation
// layer writes (alone, and beside 100 other writers). The time per write is
// the figure; the first case is the reference for the others.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock/clock_clock.h"
#include "commend/commend_beWriterService.h"
#include "commend/commend_passiveFacade.h"
#include "commend/commend_srWriterService.h"
#include "netio/netio_configurator.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "transport/transport_udpv4.h"

namespace {

constexpr uint32_t kWriterOid = 0x102;
constexpr size_t kSampleBytes = 1024;

// A loopback UDP socket on a port of its own that nobody reads: once its
// receive buffer is full the kernel drops what arrives.
struct Sink {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint32_t port = 0;
    Sink() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~Sink() { close(fd); }
    // Whether a datagram of at least `bytes` arrives within a second (the
    // smaller ones before it, such as the preemptive HEARTBEAT, are skipped).
    bool received(size_t bytes) const {
        std::vector<char> buffer(65536);
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 1000) == 1) {
            if (recv(fd, buffer.data(), buffer.size(), 0) >= static_cast<ssize_t>(bytes)) {
                return true;
            }
        }
        return false;
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
};

MOXNetioLocator readerLocator(uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    l.address.network_ordered_value[12] = 127;
    l.address.network_ordered_value[15] = 1;
    l.port = port;
    l.encapsulationCount = 1;
    l.encapsulations[0] = 1;
    return l;
}

// A participant as the reliable-loop fixture makes it, on the system clock:
// worker, database, configurator with the UDPv4 transport, passive facade and
// the reliable writer service, with one writer.
class Participant {
  public:
    Participant() {
        factory_ = REDAWorkerFactory_new(256);
        worker_ = REDAWorkerFactory_createWorker(factory_, "bench");
        database_ = REDADatabase_new(factory_, area(100, "db"), nullptr, worker_);
        stopped_.onStopped = [](MOXNetioConfigurator *, void *, REDAWorker *) {};
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 &stopped_, worker_);
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        udp_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        MOXNetioAliasList aliases{};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        const PAVO_Transport_Address_t network{};
        ok_ = configurator_ != nullptr && udp_ != nullptr &&
              MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, udp_, &aliases,
                                                          &network, worker_) &&
              MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle, nullptr,
                                                       worker_) &&
              MOXNetioConfigurator_addEntryportRoute(configurator_, nullptr, &handle, worker_);
        if (!ok_) {
            return;
        }
        clock_ = MOXSystemClock_new();
        COMMENDActiveFacadeProperty property;
        COMMENDActiveFacadeProperty_setDefault(&property);
        property.guidPrefix[0] = 1;
        property.guidPrefix[1] = 2;
        property.guidPrefix[2] = 3;
        facade_ = COMMENDPassiveFacade_new(factory_, database_, area(36, "participant"), clock_,
                                           nullptr, &property, configurator_, worker_);
        if (facade_ == nullptr) {
            ok_ = false;
            return;
        }
        COMMENDWriterServiceTableProperty tables{};
        for (COMMENDTableProperty *t :
             {&tables.writerTable, &tables.remoteReaderTable, &tables.groupTable}) {
            *t = COMMENDTableProperty{{16, -1, -1}, 1};
        }
        tables.destinationArraySize = 16;
        writers_ = COMMENDSrWriterService_new(database_, &facade_->parent, &tables,
                                              area(30, "pubsub"), worker_);
        ok_ = writers_ != nullptr && createWriter();
        // The best-effort service beside it, as every writer of the
        // presentation layer has, with the same writer and no readers.
        bestEffort_ = ok_ ? COMMENDBeWriterService_new(database_, &facade_->parent, &tables,
                                                       area(31, "best effort"), worker_)
                          : nullptr;
        const REDASequenceNumber first{0, 1}, last{0, 0};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        ok_ = bestEffort_ != nullptr &&
              bestEffort_->createWriter(bestEffort_, &bestEffortWriter_, kWriterOid, &sample_,
                                        nullptr, nullptr, cookie, &property_.parent, &first, &last,
                                        &first, &last, &first, writerArea_, worker_) == 1;
    }
    ~Participant() {
        if (bestEffort_ != nullptr) {
            (void)bestEffort_->destroyWriter(bestEffort_, kWriterOid, worker_);
            COMMENDBeWriterService_shutdown(bestEffort_, worker_);
            COMMENDBeWriterService_delete(bestEffort_, worker_);
        }
        if (writers_ != nullptr) {
            writers_->shutdown(writers_, worker_);
            writers_->deleteService(writers_, worker_);
        }
        if (facade_ != nullptr) {
            COMMENDPassiveFacade_delete(facade_, worker_);
        }
        if (configurator_ != nullptr) {
            MOXNetioConfigurator_shutdown(configurator_, worker_);
            REDADatabase_cleanup(database_, nullptr, worker_);
            MOXNetioConfigurator_delete(configurator_, worker_);
        }
        if (udp_ != nullptr) {
            udp_->delete_cEA(udp_, nullptr);
        }
        if (clock_ != nullptr) {
            MOXSystemClock_delete(clock_);
        }
        for (int i = 0; i < 4 && database_ != nullptr; ++i) {
            if (REDADatabase_delete(database_, worker_)) {
                database_ = nullptr;
            }
        }
        for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
            REDAWorkerFactory_destroyExclusiveArea(factory_, *it);
        }
        REDAWorkerFactory_delete(factory_);
    }
    Participant(const Participant &) = delete;
    Participant &operator=(const Participant &) = delete;

    bool ok() const { return ok_; }

    // A reliable, volatile remote reader n of the writer at the locator.
    bool assertReader(uint32_t n, uint32_t port) {
        COMMENDRemoteReaderProperty p{};
        p.unicastLocators[p.unicastLocatorCount++] = readerLocator(port);
        p.filterIndex = INT32_MAX;
        p.durabilityClass = 2;
        const MIGRtpsGuid guid{4, 5, 6, n};
        int existed = 0;
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        return COMMENDSrWriterService_assertRemoteReader(srw(), &record, &existed, &writer_,
                                                         nullptr, &guid, nullptr, 0, nullptr, &p,
                                                         worker_) == 1;
    }
    // Another writer of the service, with one reader of its own at the
    // locator; nothing is written through it.
    bool addBystander(uint32_t oid, uint32_t port) {
        const REDASequenceNumber first{0, 1}, last{0, 0};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        REDAWeakReference writer = REDA_WEAK_REFERENCE_INVALID;
        if (writers_->createWriter(writers_, &writer, oid, &sample_, &activity_, nullptr, cookie,
                                   &property_, &first, &last, &first, &last, &first, writerArea_,
                                   worker_) != 1) {
            return false;
        }
        COMMENDRemoteReaderProperty p{};
        p.unicastLocators[p.unicastLocatorCount++] = readerLocator(port);
        p.filterIndex = INT32_MAX;
        p.durabilityClass = 2;
        const MIGRtpsGuid guid{4, 5, 7, 0x107};
        int existed = 0;
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        return COMMENDSrWriterService_assertRemoteReader(srw(), &record, &existed, &writer, nullptr,
                                                         &guid, nullptr, 0, nullptr, &p,
                                                         worker_) == 1;
    }
    // inArea: inside the writer's record area, as the presentation layer's
    // write calls it.
    int write(MIGGeneratorSample *sample, bool inArea = false) {
        MOXNtpTime now{0, 0};
        clock_->getTime(clock_, &now);
        REDASequenceNumber firstUnacked{0, 0};
        if (inArea && !REDAWorker_enterExclusiveArea(worker_, nullptr, writerArea_)) {
            return 0;
        }
        const int ok =
            COMMENDSrWriterService_write(srw(), &firstUnacked, &writer_, nullptr, nullptr, sample,
                                         &now, nullptr, nullptr, worker_);
        if (inArea && !REDAWorker_leaveExclusiveArea(worker_, nullptr, writerArea_)) {
            return 0;
        }
        return ok;
    }

    // The best-effort service's write of the sample, inside the writer's
    // area, as the presentation layer hands a reliable writer's sample to
    // it before the reliable service.
    int writeBestEffort(COMMENDWriterSample *sample) {
        MOXNtpTime now{0, 0};
        clock_->getTime(clock_, &now);
        REDASequenceNumber noReaderSn{0, 0};
        if (!REDAWorker_enterExclusiveArea(worker_, nullptr, writerArea_)) {
            return 0;
        }
        const int ok = bestEffort_->write(bestEffort_, reinterpret_cast<int32_t *>(&noReaderSn),
                                          &bestEffortWriter_, nullptr, nullptr, sample, &now,
                                          nullptr, nullptr, worker_);
        return REDAWorker_leaveExclusiveArea(worker_, nullptr, writerArea_) ? ok : 0;
    }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
        areas_.push_back(a);
        return a;
    }
    COMMENDSrWriterService *srw() const {
        return reinterpret_cast<COMMENDSrWriterService *>(writers_);
    }
    bool createWriter() {
        sample_.onFirstUnackedSnChange = [](COMMENDWriterSampleListener *,
                                            const REDASequenceNumber *, const void *,
                                            const MIGRtpsGuid *, int, const REDASequenceNumber *,
                                            REDAWorker *) -> int { return 1; };
        sample_.onWriterInfoListRequest = [](COMMENDWriterSampleListener *l, const void *,
                                             MIGRtpsWriterInfoList **list, REDAWorker *) -> int {
            auto *self = static_cast<Participant *>(l->data);
            REDAInlineList_initialize(&self->emptyList_);
            MIGRtpsWriterInfoList_initFromInlineList(&self->infoList_, &self->emptyList_);
            *list = &self->infoList_;
            return 1;
        };
        sample_.data = this;
        activity_.data = this;
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(&property_);
        encapsulation_.transport = udp_;
        property_.parent.transportEncapsulations = &encapsulation_;
        const REDASequenceNumber first{0, 1}, last{0, 0};
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {7};
        return writers_->createWriter(writers_, &writer_, kWriterOid, &sample_, &activity_, nullptr,
                                      cookie, &property_, &first, &last, &first, &last, &first,
                                      writerArea_ = area(34, "writer"), worker_) == 1;
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    std::vector<REDAExclusiveArea *> areas_;
    MOXNetioConfiguratorStoppedListener stopped_{};
    MOXNetioConfigurator *configurator_ = nullptr;
    PAVO_Transport_Plugin *udp_ = nullptr;
    MOXClock *clock_ = nullptr;
    COMMENDPassiveFacade *facade_ = nullptr;
    COMMENDWriterService *writers_ = nullptr;
    COMMENDWriterService *bestEffort_ = nullptr;
    REDAWeakReference bestEffortWriter_ = REDA_WEAK_REFERENCE_INVALID;
    COMMENDWriterSampleListener sample_{};
    COMMENDWriterActivityListener activity_{};
    REDAInlineList emptyList_{};
    MIGRtpsWriterInfoList infoList_{};
    COMMENDTransportEncapsulationInfo encapsulation_{nullptr, 1, {1, 0, 0, 0}};
    COMMENDSrWriterServiceReliableWriterProperty property_{};
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
    REDAExclusiveArea *writerArea_ = nullptr;
    bool ok_ = false;
};

// Writes 1 KiB samples with rising sequence numbers to `readers` readers on
// `locators` locators (readers spread over them in turn); inArea: each write
// inside the writer's area; bystanders: other writers of the service with a
// reader each.
void writeTo(benchmark::State &state, int readers, int locators, bool inArea = false,
             int bystanders = 0) {
    Participant participant;
    std::vector<Sink> sinks(static_cast<size_t>(locators));
    bool ok = participant.ok();
    for (int i = 0; ok && i < readers; ++i) {
        ok = participant.assertReader(0x107 + static_cast<uint32_t>(i) * 0x100,
                                      sinks[static_cast<size_t>(i % locators)].port);
    }
    Sink bystanderSink;
    for (int i = 0; ok && i < bystanders; ++i) {
        ok =
            participant.addBystander(0x1002 + static_cast<uint32_t>(i) * 0x100, bystanderSink.port);
    }
    if (!ok) {
        state.SkipWithError("participant or readers");
        return;
    }
    std::string payload(kSampleBytes, 'p');
    MIGGeneratorSerializedData data[2]{};
    data[0].encapsulationId = 1;
    data[0].buffer = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
    COMMENDWriterSample ws{};
    MIGGeneratorSample &sample = ws.sample;
    sample.flags = 0x5;
    sample.serializedData = data;
    uint32_t sn = 1;
    sample.sn = REDASequenceNumber{0, sn};
    sample.virtualSn = sample.sn;
    // The first write must reach the readers' sockets.
    if (participant.write(&sample, inArea) != 1 || !sinks.front().received(kSampleBytes) ||
        (sinks.size() > 1 && !sinks.back().received(kSampleBytes))) {
        state.SkipWithError("the first write reached no reader");
        return;
    }
    for (auto _ : state) {
        sample.sn = REDASequenceNumber{0, ++sn};
        sample.virtualSn = sample.sn;
        if (participant.write(&sample, inArea) != 1) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The yardstick below the write: sendto of 1 KiB plus the 44 bytes of RTPS
// header and DATA header to one such socket.
void BM_RawSendto(benchmark::State &state) {
    Sink sink;
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(sink.port));
    std::vector<char> datagram(kSampleBytes + 44, 'p');
    for (auto _ : state) {
        benchmark::DoNotOptimize(sendto(out, datagram.data(), datagram.size(), 0,
                                        reinterpret_cast<sockaddr *>(&to), sizeof to));
    }
    close(out);
}

void BM_WriteOneReader(benchmark::State &state) {
    writeTo(state, 1, 1);
}
// As the presentation layer writes: inside the writer's area.
void BM_WriteOneReaderInWriterArea(benchmark::State &state) {
    writeTo(state, 1, 1, true);
}
// One reader, beside 100 other writers of the service with a reader each.
void BM_WriteOneReaderBeside100Writers(benchmark::State &state) {
    writeTo(state, 1, 1, true, 100);
}
void BM_Write100ReadersOneLocator(benchmark::State &state) {
    writeTo(state, 100, 1);
}
void BM_Write100ReadersOn100Locators(benchmark::State &state) {
    writeTo(state, 100, 100);
}

// The best-effort service's part of a reliable writer's write when no
// best-effort reader is matched.
void BM_BestEffortWriteNoReaders(benchmark::State &state) {
    Participant participant;
    if (!participant.ok()) {
        state.SkipWithError("participant");
        return;
    }
    std::string payload(kSampleBytes, 'p');
    MIGGeneratorSerializedData data[2]{};
    data[0].encapsulationId = 1;
    data[0].buffer = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
    COMMENDWriterSample ws{};
    ws.sample.flags = 0x5;
    ws.sample.serializedData = data;
    uint32_t sn = 0;
    for (auto _ : state) {
        ws.sample.sn = REDASequenceNumber{0, ++sn};
        ws.sample.virtualSn = ws.sample.sn;
        if (participant.writeBestEffort(&ws) != 1) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A fixed run length for instruction counts (two lengths, subtracted): one
// run of that many writes, with no estimating runs before it.
void runLength(benchmark::internal::Benchmark *b) {
    if (const char *n = std::getenv("PAVO_BENCH_ITERATIONS")) {
        b->Iterations(std::strtoll(n, nullptr, 10));
    }
}

BENCHMARK(BM_RawSendto)->Apply(runLength);
BENCHMARK(BM_WriteOneReader)->Apply(runLength);
BENCHMARK(BM_WriteOneReaderInWriterArea)->Apply(runLength);
BENCHMARK(BM_WriteOneReaderBeside100Writers)->Apply(runLength);
BENCHMARK(BM_Write100ReadersOneLocator)->Apply(runLength);
BENCHMARK(BM_Write100ReadersOn100Locators)->Apply(runLength);
BENCHMARK(BM_BestEffortWriteNoReaders)->Apply(runLength);

} // namespace

BENCHMARK_MAIN();
