// Best-effort participants for end-to-end runs: a passive facade on the real
// clock over one transport (UDPv4 on loopback, shared memory, or an
// intra-process transport that several participants share), with the
// best-effort writer and reader services; writers and readers of them matched
// by hand, a reader that counts and checks what arrives, and a thread that
// drives a participant's receive loop. Header only, without gtest: the tests
// and the benchmark both use it, and failures come back as text.
#ifndef tests_support_bestEffortLoop_h
#define tests_support_bestEffortLoop_h
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock_clock.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_beWriterService.h"
#include "commend/commend_passiveFacade.h"
#include "commend/commend_srReaderService.h"
#include "commend/commend_srWriterService.h"
#include "mig/mig_rtpsMessage.h"
#include "netio/netio_configurator.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "transport/transport_intra.h"
#include "transport/transport_shmem.h"
#include "transport/transport_udpv4.h"

namespace pavo::test::be {

enum class Kind { kUdpv4, kShmem, kIntra };

inline const char *nameOf(Kind kind) {
    switch (kind) {
    case Kind::kUdpv4:
        return "UDPv4";
    case Kind::kShmem:
        return "SHMEM";
    case Kind::kIntra:
        return "INTRA";
    }
    return "?";
}

// A locator of the kind: 127.0.0.1 for UDPv4, the zero address otherwise.
inline MOXNetioLocator locatorOf(Kind kind, uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    switch (kind) {
    case Kind::kUdpv4:
        l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        l.address.network_ordered_value[12] = 127;
        l.address.network_ordered_value[15] = 1;
        break;
    case Kind::kShmem:
        l.kind = PAVO_TRANSPORT_CLASSID_SHMEM;
        break;
    case Kind::kIntra:
        l.kind = PAVO_TRANSPORT_CLASSID_INTRA;
        break;
    }
    l.port = port;
    return l;
}

// Shared-memory keys of this process, so that programs running side by side
// never meet in a segment.
inline PAVO_Transport_Shmem_Property_t shmemProperty() {
    PAVO_Transport_Shmem_Property_t p = PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT;
    const uint32_t base = 0x5E000000u + (static_cast<uint32_t>(getpid()) & 0xFFFFu) * 0x100u;
    p.segmentKeyOffset = base;
    p.semaphoreKeyOffset = base + 0x01000000u;
    p.mutexKeyOffset = base + 0x02000000u;
    p.received_message_count_max = 1024;
    p.receive_buffer_size = 8 << 20;
    return p;
}

// The intra-process transport every participant of the process installs:
// messages of its default size, a queue deep enough for a window of 100 kB
// samples in fragments.
inline PAVO_Transport_Plugin *newIntra() {
    PAVO_Transport_Intra_Property_t p = PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    p.received_message_count_max = 1024;
    p.receive_buffer_size = 8 << 20;
    return PAVO_Transport_Intra_newI(&p, nullptr);
}

// A participant: a passive facade with one transport and the best-effort
// services. Built and torn down on the caller's thread; afterwards one thread
// at a time drives it (its worker is that thread's).
class Participant {
  public:
    static constexpr int kPubSubLevel = 30;
    static constexpr int kEndpointLevel = 34;
    static constexpr int kParticipantLevel = 36;
    static constexpr int kConfiguratorLevel = 40;
    static constexpr int kDatabaseLevel = 100;

    // intra: the shared intra-process transport (kIntra only; not owned).
    // messageSizeMax: the UDPv4 transport's largest message (0: default).
    // reliable: the reliable writer and reader services instead of the
    // best-effort ones.
    Participant(uint32_t hostId, Kind kind, PAVO_Transport_Plugin *intra = nullptr,
                int32_t messageSizeMax = 0, bool reliable = false)
        : kind_(kind), reliable_(reliable) {
        prefix_ = MIGRtpsGuidPrefix{hostId, 0x00000B0E, 0x00000001};
        build(intra, messageSizeMax);
    }
    ~Participant() {
        REDAWorker *w = worker_;
        if (writers_ != nullptr) {
            writers_->shutdown(writers_, w);
            writers_->deleteService(writers_, w);
        }
        if (readers_ != nullptr) {
            readers_->shutdown(readers_, w);
            readers_->deleteService(readers_, w);
        }
        if (facade_ != nullptr) {
            COMMENDPassiveFacade_delete(facade_, w);
        }
        if (configurator_ != nullptr) {
            MOXNetioConfigurator_shutdown(configurator_, w);
            REDADatabase_cleanup(database_, nullptr, w);
            MOXNetioConfigurator_delete(configurator_, w);
        }
        if (plugin_ != nullptr && ownsPlugin_) {
            plugin_->delete_cEA(plugin_, nullptr);
        }
        // The other threads' workers go while the database and the areas
        // their cursors were bound under are still there.
        for (REDAWorker *other : workers_) {
            REDAWorkerFactory_destroyWorkerEx(factory_, other, w);
        }
        if (database_ != nullptr) {
            for (int i = 0; i < 4 && !REDADatabase_delete(database_, w); ++i) {
            }
        }
        for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
            REDAWorkerFactory_destroyExclusiveArea(factory_, *it);
        }
        if (factory_ != nullptr) {
            REDAWorkerFactory_delete(factory_);
        }
        if (clock_ != nullptr) {
            MOXSystemClock_delete(clock_);
        }
    }
    Participant(const Participant &) = delete;
    Participant &operator=(const Participant &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    Kind kind() const { return kind_; }
    REDAWorker *worker() const { return worker_; }
    COMMENDFacade *facade() const { return &facade_->parent; }
    COMMENDWriterService *writers() const { return writers_; }
    COMMENDReaderService *readers() const { return readers_; }
    REDAExclusiveArea *writerArea() const { return writerArea_; }
    REDAExclusiveArea *readerArea() const { return readerArea_; }
    MOXClock *clock() const { return clock_; }
    PAVO_Transport_Plugin *plugin() const { return plugin_; }
    // Runs the due events (on the calling thread's worker).
    int fireEvents(REDAWorker *worker) { return COMMENDPassiveFacade_fireEvent(facade_, worker); }
    // A worker for another thread, destroyed with the participant.
    REDAWorker *newWorker(const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(factory_, name);
        if (w != nullptr) {
            workers_.push_back(w);
        }
        return w;
    }
    MIGRtpsGuid guid(uint32_t objectId) const {
        return MIGRtpsGuid{prefix_.hostId, prefix_.appId, prefix_.instanceId, objectId};
    }
    // Receives and handles one message (blocks until one arrives).
    int processMessage() {
        const REDABuffer buffer{static_cast<int32_t>(receiveBuffer_.size() * sizeof(uint64_t)),
                                reinterpret_cast<char *>(receiveBuffer_.data())};
        return COMMENDPassiveFacade_processMessage(facade_, &buffer, worker_);
    }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
        if (a != nullptr) {
            areas_.push_back(a);
        }
        return a;
    }
    void build(PAVO_Transport_Plugin *intra, int32_t messageSizeMax) {
        clock_ = MOXSystemClock_new();
        factory_ = REDAWorkerFactory_new(512);
        if (clock_ == nullptr || factory_ == nullptr) {
            error_ = "clock or worker factory";
            return;
        }
        worker_ = REDAWorkerFactory_createWorker(factory_, "participant");
        REDAExclusiveArea *databaseArea = area(kDatabaseLevel, "db");
        database_ = worker_ != nullptr && databaseArea != nullptr
                        ? REDADatabase_new(factory_, databaseArea, nullptr, worker_)
                        : nullptr;
        if (database_ == nullptr) {
            error_ = "database";
            return;
        }
        stopped_.onStopped = [](MOXNetioConfigurator *, void *, REDAWorker *) {};
        configurator_ = MOXNetioConfigurator_new(
            nullptr, database_, area(kConfiguratorLevel, "configurator"), &stopped_, worker_);
        if (configurator_ == nullptr) {
            error_ = "configurator";
            return;
        }
        MOXNetioAliasList aliases{};
        switch (kind_) {
        case Kind::kUdpv4: {
            PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
            p.disable_interface_tracking = 1;
            p.send_ping = 0;
            p.send_socket_buffer_size = 4 << 20;
            p.recv_socket_buffer_size = 4 << 20;
            if (messageSizeMax > 0) {
                p.parent.message_size_max = messageSizeMax;
            }
            plugin_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
            std::strcpy(aliases.value, "udpv4");
            break;
        }
        case Kind::kShmem: {
            const PAVO_Transport_Shmem_Property_t p = shmemProperty();
            plugin_ = PAVO_Transport_Shmem_newI(&p, nullptr);
            std::strcpy(aliases.value, "shmem");
            break;
        }
        case Kind::kIntra:
            plugin_ = intra;
            ownsPlugin_ = false;
            std::strcpy(aliases.value, "intra");
            break;
        }
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        const PAVO_Transport_Address_t network{};
        if (plugin_ == nullptr ||
            !MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, plugin_, &aliases,
                                                         &network, worker_) ||
            !MOXNetioConfigurator_addDestinationRoute(configurator_, 0, nullptr, &handle, nullptr,
                                                      worker_) ||
            !MOXNetioConfigurator_addEntryportRoute(configurator_, nullptr, &handle, worker_)) {
            error_ = std::string(nameOf(kind_)) + " transport";
            return;
        }
        COMMENDActiveFacadeProperty property;
        COMMENDActiveFacadeProperty_setDefault(&property);
        property.guidPrefix[0] = prefix_.hostId;
        property.guidPrefix[1] = prefix_.appId;
        property.guidPrefix[2] = prefix_.instanceId;
        facade_ =
            COMMENDPassiveFacade_new(factory_, database_, area(kParticipantLevel, "participant"),
                                     clock_, nullptr, &property, configurator_, worker_);
        if (facade_ == nullptr) {
            error_ = "passive facade";
            return;
        }
        REDAExclusiveArea *pubsub = area(kPubSubLevel, "pubsub");
        writerArea_ = area(kEndpointLevel, "writer");
        readerArea_ = area(kEndpointLevel, "reader");
        if (reliable_) {
            COMMENDWriterServiceTableProperty tables{};
            for (COMMENDTableProperty *t :
                 {&tables.writerTable, &tables.remoteReaderTable, &tables.groupTable}) {
                *t = COMMENDTableProperty{{16, -1, -1}, 1};
            }
            tables.destinationArraySize = 16;
            writers_ =
                COMMENDSrWriterService_new(database_, &facade_->parent, &tables, pubsub, worker_);
            readers_ =
                COMMENDSrReaderService_new(database_, &facade_->parent, nullptr, pubsub, worker_);
        } else {
            writers_ =
                COMMENDBeWriterService_new(database_, &facade_->parent, nullptr, pubsub, worker_);
            COMMENDBeReaderService *readers =
                COMMENDBeReaderService_new(database_, &facade_->parent, nullptr, pubsub, worker_);
            readers_ = readers != nullptr ? &readers->parent : nullptr;
        }
        if (writers_ == nullptr || readers_ == nullptr) {
            error_ = "services";
        }
    }

    Kind kind_;
    bool reliable_ = false;
    std::string error_;
    MIGRtpsGuidPrefix prefix_{};
    MOXClock *clock_ = nullptr;
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    std::vector<REDAExclusiveArea *> areas_;
    std::vector<REDAWorker *> workers_; // of newWorker
    REDADatabase *database_ = nullptr;
    MOXNetioConfiguratorStoppedListener stopped_{};
    MOXNetioConfigurator *configurator_ = nullptr;
    PAVO_Transport_Plugin *plugin_ = nullptr;
    bool ownsPlugin_ = true;
    COMMENDPassiveFacade *facade_ = nullptr;
    COMMENDWriterService *writers_ = nullptr;
    COMMENDReaderService *readers_ = nullptr;
    REDAExclusiveArea *writerArea_ = nullptr;
    REDAExclusiveArea *readerArea_ = nullptr;
    std::vector<uint64_t> receiveBuffer_ = std::vector<uint64_t>((1 << 17) / sizeof(uint64_t));
};

// The index a payload carries.
inline void setIndex(std::vector<char> &payload, uint32_t index) {
    if (payload.size() >= 8) {
        std::memcpy(payload.data() + 4, &index, 4);
    }
}

// The payload of sample `index` of `size` bytes: a CDR little-endian
// encapsulation header, the index, then a run of bytes that depends on the
// position only.
inline void fillPayload(std::vector<char> &payload, uint32_t index) {
    const size_t size = payload.size();
    if (size >= 4) {
        const char header[4] = {0, 1, 0, 0};
        std::memcpy(payload.data(), header, 4);
    }
    for (size_t k = 8; k < size; ++k) {
        payload[k] = static_cast<char>(k * 31 + 7);
    }
    setIndex(payload, index);
}

// A local best-effort writer, writing from one buffer.
class Writer {
  public:
    // batching: the writer sends DATA_BATCHes (its samples are batches).
    // coalesceBytes: back-to-back writes join messages of up to that size.
    Writer(Participant &participant, uint32_t objectId, bool fragmentation = true,
           bool batching = false, int32_t coalesceBytes = 0)
        : p_(participant), objectId_(objectId) {
        COMMENDSrWriterServiceWriterProperty property;
        std::memset(&property, 0, sizeof property);
        property.livelinessLeaseDuration = MOX_NTP_TIME_INFINITE;
        for (MOXNetioLocator &l : property.unicastLocators) {
            MOXNetioLocator_initialize(&l);
        }
        property.jobGroupPriority = -1;
        property.fragmentationEnabled = fragmentation ? 1 : 0;
        property.batching = batching ? 1 : 0;
        property.coalesceBytes = coalesceBytes;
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
    ~Writer() {
        if (ok_) {
            COMMENDWriterService *s = p_.writers();
            s->destroyWriter(s, objectId_, p_.worker());
        }
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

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
    bool removeReader(const MIGRtpsGuid &reader) {
        COMMENDWriterService *s = p_.writers();
        return s->removeRemoteReader(s, objectId_, &reader, p_.worker()) == 1;
    }
    // Writes the next sample from the buffer; shape (may be empty) adjusts
    // the sample first (inline QoS, flags).
    bool write(std::vector<char> &payload,
               const std::function<void(MIGGeneratorSample &)> &shape = nullptr) {
        std::memset(&ws_, 0, sizeof ws_);
        ++sn_;
        MIGGeneratorSample &s = ws_.sample;
        s.sn = REDASequenceNumber{0, sn_};
        s.virtualSn = s.sn;
        s.flags = MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D;
        REDAInlineList_initialize(&s.destinationList);
        data_.encapsulationId = 1;
        data_.buffer = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        data_.word = 0;
        s.serializedData = &data_;
        if (shape) {
            shape(s);
        }
        COMMENDWriterService *w = p_.writers();
        return w->write(w, nullptr, &writer_, nullptr, nullptr, &ws_, nullptr, nullptr, nullptr,
                        p_.worker()) == 1;
    }
    uint32_t lastSn() const { return sn_; }
    // The writer's statistics; pairs[0] counts the samples pushed, once per
    // destination group.
    COMMENDWriterServiceLocalWriterStatistics statistics() {
        COMMENDWriterServiceLocalWriterStatistics out;
        std::memset(&out, 0, sizeof out);
        COMMENDWriterService *s = p_.writers();
        (void)s->getLocalWriterStatistics(s, &out, &writer_, 0, p_.worker());
        return out;
    }

  private:
    Participant &p_;
    uint32_t objectId_;
    bool ok_ = false;
    REDAWeakReference writer_ = REDA_WEAK_REFERENCE_INVALID;
    COMMENDWriterSampleListener listener_{};
    COMMENDWriterSample ws_{};
    MIGGeneratorSerializedData data_{};
    uint32_t sn_ = 0;
};

// What a reader received, guarded by its mutex.
struct Received {
    uint64_t samples = 0;
    uint64_t bytes = 0;
    uint64_t lost = 0;
    uint64_t wrong = 0; // a size, header, order or content that differs
    uint32_t lastIndex = 0;
};

// A local best-effort reader on one unicast entry port that checks every
// sample against fillPayload of the expected size, in order from index 1.
class Reader {
  public:
    Reader(Participant &participant, uint32_t objectId, const MOXNetioLocator &entryport,
           size_t expectedSize)
        : p_(participant), objectId_(objectId) {
        expect(expectedSize);
        listener_.onNewData = onNewData;
        listener_.onLostData = onLostData;
        listener_.data = this;
        COMMENDBeReaderServiceReaderProperty property;
        std::memset(&property, 0, sizeof property);
        COMMENDSrReaderServiceReaderProperty &r = property.parent;
        r.unicastLocators[0] = entryport;
        r.unicastLocatorCount = 1;
        r.fragmentsAccepted = 1;
        // initial, max, per table, fragments per sample, sample size, params,
        // dynamic. The reassembly buffers are as large as the samples (the
        // pool clears a whole buffer for each sample).
        const auto sampleSize = static_cast<int32_t>(std::max<size_t>(expectedSize, 1024));
        const int32_t settings[7] = {4, 64, 16, -1, sampleSize, 256, 0};
        std::memcpy(r.fragmentedSampleSettings, settings, sizeof settings);
        r.fragmentedSamplePoolName = "end to end";
        r.builtinSampleSizeMax = 2048;
        COMMENDReaderService *s = p_.readers();
        ok_ = s->createReader(s, &reader_, objectId_, nullptr, &listener_, nullptr, nullptr,
                              &property, p_.readerArea(), p_.worker()) == 1;
    }
    ~Reader() {
        if (ok_) {
            COMMENDReaderService *s = p_.readers();
            s->destroyReader(s, objectId_, p_.worker());
        }
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool ok() const { return ok_; }
    MIGRtpsGuid guid() const { return p_.guid(objectId_); }
    bool addWriter(const MIGRtpsGuid &writer) {
        const unsigned char reference[COMMEND_BE_READER_SERVICE_REFERENCE_SIZE] = {1};
        COMMENDReaderService *s = p_.readers();
        return s->assertRemoteWriter(s, objectId_, &writer, reference, nullptr, nullptr,
                                     p_.worker()) == 1;
    }
    // Sets the size checked from now on (between runs only).
    void expect(size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        reference_.assign(size, 0);
        fillPayload(reference_, 0);
    }
    Received received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    // Waits until at least `samples` arrived; false after the time-out.
    bool waitFor(uint64_t samples, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_.samples >= samples; });
    }
    // Called on the receiving thread after each sample (outside the lock).
    std::function<void(uint32_t index)> onSample;
    // When set, every sample goes to it as the reader service handed it,
    // instead of being checked and counted.
    std::function<void(const MIGGeneratorSample &)> onData;
    // Off: only sizes and indexes are checked, not the bytes (a benchmark's
    // reader, which should touch no more than a plain socket's).
    bool checkBytes = true;

  private:
    static int onNewData(COMMENDReaderSampleListener *l, void *, const REDASequenceNumber *, int *,
                         MIGGeneratorSample *s, int32_t, const MOXNtpTime *, const void *,
                         REDAWorker *) {
        auto *self = static_cast<Reader *>(l->data);
        if (self->onData) {
            self->onData(*s);
            return 1;
        }
        const REDABuffer &d = s->receivedData;
        uint32_t index = 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            Received &r = self->received_;
            const std::vector<char> &ref = self->reference_;
            bool right = d.length >= 0 && static_cast<size_t>(d.length) == ref.size();
            if (right && ref.size() >= 8) {
                std::memcpy(&index, d.pointer + 4, 4);
                right = index == r.lastIndex + 1 &&
                        (!self->checkBytes ||
                         (std::memcmp(d.pointer, ref.data(), 4) == 0 &&
                          std::memcmp(d.pointer + 8, ref.data() + 8, ref.size() - 8) == 0));
                r.lastIndex = index;
            }
            r.wrong += right ? 0 : 1;
            ++r.samples;
            r.bytes += d.length > 0 ? static_cast<uint64_t>(d.length) : 0;
        }
        self->changed_.notify_all();
        if (self->onSample) {
            self->onSample(index);
        }
        return 1;
    }
    static void onLostData(COMMENDReaderSampleListener *l, const void *, int32_t,
                           const MOXNtpTime *, uint32_t count, const void *, REDAWorker *) {
        auto *self = static_cast<Reader *>(l->data);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->received_.lost += count;
        }
        self->changed_.notify_all();
    }

    Participant &p_;
    uint32_t objectId_;
    bool ok_ = false;
    REDAWeakReference reader_ = REDA_WEAK_REFERENCE_INVALID;
    COMMENDReaderSampleListener listener_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> reference_;
    Received received_;
};

// A thread that runs a participant's receive loop until stopped; stop()
// needs the caller to make one more message arrive (poke) while it waits.
class ReceiveLoop {
  public:
    explicit ReceiveLoop(Participant &participant)
        : thread_([this, &participant] {
              while (!stop_.load(std::memory_order_acquire)) {
                  if (participant.processMessage() != 1) {
                      failures_.fetch_add(1, std::memory_order_relaxed);
                  }
              }
              std::lock_guard<std::mutex> lock(mutex_);
              done_ = true;
              ended_.notify_all();
          }) {}
    ~ReceiveLoop() {
        if (thread_.joinable()) {
            stop_.store(true, std::memory_order_release);
            thread_.join();
        }
    }
    ReceiveLoop(const ReceiveLoop &) = delete;
    ReceiveLoop &operator=(const ReceiveLoop &) = delete;

    // Asks the loop to end and calls poke until it has (each poke should
    // send the loop's participant a message); false when it did not end
    // within the time-out.
    bool stop(const std::function<void()> &poke,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        stop_.store(true, std::memory_order_release);
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_ && std::chrono::steady_clock::now() < end) {
            lock.unlock();
            poke();
            lock.lock();
            ended_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_; });
        }
        if (!done_) {
            return false;
        }
        lock.unlock();
        thread_.join();
        return true;
    }
    int failures() const { return failures_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> failures_{0};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace pavo::test::be

#endif
