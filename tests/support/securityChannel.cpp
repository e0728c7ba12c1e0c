#include "support/securityChannel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "osapi/osapi_heap.h"
#include "pres/pres_participantService.h"

namespace pavo::test {

namespace {
RecordingForwarder *current = nullptr;
// Typed as the slot is, so that a call through it is well defined.
void *currentForwarder(PRESService *) {
    return current != nullptr ? static_cast<void *>(current->forwarder()) : nullptr;
}
} // namespace

RecordingForwarder::RecordingForwarder(bool recordWrites) {
    current = this;
    forwarder_.CreateSample = &create;
    forwarder_.DeleteSample = &remove;
    forwarder_.TransformSampleFromPres = &transform;
    forwarder_.ReturnSampleLoan = &returnLoan;
    forwarder_.TransformSampleToPres = &toPres;
    forwarder_.ReturnPresSampleLoan = &returnLoan;
    savedHook_ = ::pavo::pres::securityChannel::writeHook();
    if (recordWrites) {
        ::pavo::pres::securityChannel::writeHook() = &write;
    }
}

RecordingForwarder::~RecordingForwarder() {
    ::pavo::pres::securityChannel::writeHook() = savedHook_;
    for (auto &[sample, classId] : lent_) {
        MOXOsapiHeap_freeBufferAligned(static_cast<char *>(sample));
    }
    current = nullptr;
}

void RecordingForwarder::install(PRESService *service) {
    service->operations[PRES_SERVICE_SLOT_GET_BUILTIN_CHANNEL_FORWARDER] =
        reinterpret_cast<PRESServiceOperation>(
            static_cast<PRESServiceGetBuiltinChannelForwarderFnc>(&currentForwarder));
}

PRESSecurityChannel *RecordingForwarder::open(PRESParticipant *participant, REDAWorker *worker,
                                              REDAFastBufferPool *dataHolderPool) {
    if (participant->service == nullptr) {
        participant->service = &ownService_;
    }
    install(participant->service);
    PRESSecurityChannelProperty property{};
    property.dataHolderPool = dataHolderPool;
    PRESSecurityChannel *channel = PRESSecurityChannel_new(participant, &property, worker);
    if (channel != nullptr) {
        channel->statelessWriter = statelessWriter();
        channel->volatileWriter = volatileWriter();
        (void)PRESParticipant_setSecurityChannel(participant, channel);
    }
    return channel;
}

void RecordingForwarder::setWriteObserver(std::function<void(const ChannelWrite &)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void RecordingForwarder::refuseSamples(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseSamples_ = refuse;
}
void RecordingForwarder::refuseTransforms(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseTransforms_ = refuse;
}
void RecordingForwarder::refuseWrites(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseWrites_ = refuse;
}

int32_t RecordingForwarder::out(int32_t classId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return classId >= 0 && classId < 16 ? out_[classId] : 0;
}
int32_t RecordingForwarder::totalOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(lent_.size());
}
std::vector<ChannelWrite> RecordingForwarder::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}
std::vector<PRESSecurityChannelSampleMetaData> RecordingForwarder::metadata() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return metadata_;
}
void RecordingForwarder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    metadata_.clear();
}

void *RecordingForwarder::create(const char *, int32_t classId, void *, REDAWorker *) {
    RecordingForwarder *me = current;
    if (me == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(me->mutex_);
    char *sample = nullptr;
    // -1: a sample of no class (the identity token the participant keeps).
    if (me->refuseSamples_ || classId < -1 || classId >= 16 ||
        !MOXOsapiHeap_allocateBufferAligned(&sample, kSampleSize, 8)) {
        return nullptr;
    }
    std::memset(sample, 0, kSampleSize);
    if (classId >= 0) {
        ++me->out_[classId];
    }
    me->lent_.emplace_back(sample, classId);
    return sample;
}

void RecordingForwarder::remove(const char *, int32_t classId, void *, void *sample, REDAWorker *) {
    RecordingForwarder *me = current;
    if (me == nullptr || sample == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(me->mutex_);
    const auto it = std::find_if(me->lent_.begin(), me->lent_.end(),
                                 [sample](const auto &entry) { return entry.first == sample; });
    if (it == me->lent_.end()) {
        return; // not one of ours: left alone
    }
    if (classId >= 0 && classId < 16) {
        --me->out_[classId];
    }
    me->lent_.erase(it);
    // Token bytes do not outlive the loan.
    std::memset(sample, 0, kSampleSize);
    MOXOsapiHeap_freeBufferAligned(static_cast<char *>(sample));
}

void RecordingForwarder::setToPres(std::function<int(void *, const void *)> toPres) {
    std::lock_guard<std::mutex> lock(mutex_);
    toPres_ = std::move(toPres);
}

int RecordingForwarder::toPres(const char *, int32_t, int32_t, void *message, const void *sample,
                               void *) {
    RecordingForwarder *me = current;
    if (me == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(me->mutex_);
    return me->toPres_ ? me->toPres_(message, sample) : 1;
}

int RecordingForwarder::transform(const char *, int32_t, int32_t, void *, void *metadata, void *) {
    RecordingForwarder *me = current;
    if (me == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(me->mutex_);
    me->metadata_.push_back(*static_cast<PRESSecurityChannelSampleMetaData *>(metadata));
    return me->refuseTransforms_ ? 0 : 1;
}

int RecordingForwarder::write(PRESLocalEndpoint *writer, REDASequenceNumber *sentSn,
                              int *failReason, const MIGRtpsGuid *directedReaderGuid,
                              const void *sample, PRESWriteParams *params,
                              const PRESSecurityChannelWriteParams *request, REDAWorker *) {
    RecordingForwarder *me = current;
    if (me == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(me->mutex_);
    ChannelWrite w{};
    w.writer = writer;
    if (directedReaderGuid != nullptr) {
        const MIGRtpsGuid &d = *directedReaderGuid;
        w.destination = {__builtin_bswap32(d.hostId), __builtin_bswap32(d.appId),
                         __builtin_bswap32(d.instanceId), __builtin_bswap32(d.objectId)};
    }
    w.destinationProductVersion = request->destinationProductVersion;
    if (params->handle != nullptr) {
        w.handle = *params->handle;
    }
    w.sample = const_cast<void *>(sample);
    w.classId = -1;
    for (const auto &[lent, classId] : me->lent_) {
        if (lent == sample) {
            w.classId = classId;
        }
    }
    me->writes_.push_back(w);
    if (me->observer_) {
        me->observer_(w);
    }
    *sentSn = REDASequenceNumber{0, static_cast<uint32_t>(me->writes_.size())};
    if (me->refuseWrites_) {
        return 0;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}

} // namespace pavo::test
