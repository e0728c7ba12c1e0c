// A recording built-in channel forwarder for the security channel: it lends
// zeroed samples from the heap (and zeroes them again when they come back),
// counts the samples of each class that are out, records metadata and the
// channel's writes (through the channel's write hook, which it installs and
// puts back), and can refuse loans, transforms and writes. One
// forwarder lives at a time; its calls may come from any thread.
#ifndef tests_support_securityChannel_h
#define tests_support_securityChannel_h
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pres/pres_psService.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_service.h"
#include "pres/securityChannelWrite.hpp"

namespace pavo::test {

struct ChannelWrite {
    void *writer;
    MIGRtpsGuid destination;
    PRESProductVersion destinationProductVersion;
    PRESInstanceHandle handle;
    void *sample;
    int32_t classId; // of the sample as lent; -1 for a sample not lent here
};

class RecordingForwarder {
  public:
    static constexpr int kSampleSize = 256;

    // recordWrites false leaves the channel's writes to its writers.
    explicit RecordingForwarder(bool recordWrites = true);
    ~RecordingForwarder();
    RecordingForwarder(const RecordingForwarder &) = delete;
    RecordingForwarder &operator=(const RecordingForwarder &) = delete;

    PRESPsServiceBuiltinChannelForwarder *forwarder() { return &forwarder_; }
    // Fills the service's forwarder slot with this forwarder.
    void install(PRESService *service);
    // A channel over participant (whose service must answer the forwarder:
    // a service of its own is installed when it has none), registered in the
    // participant with writers standing for the stateless and the secure
    // volatile writer; NULL when creation failed.
    PRESSecurityChannel *open(PRESParticipant *participant, REDAWorker *worker,
                              REDAFastBufferPool *dataHolderPool = nullptr);
    // The writers open() binds.
    void *statelessWriter() { return &writers_[0]; }
    void *volatileWriter() { return &writers_[1]; }

    // Told of every write, before it answers (under the forwarder's lock).
    void setWriteObserver(std::function<void(const ChannelWrite &)> observer);

    // Fills the message of a sample transformed to the presentation layer
    // (the answer is the transform's); without one it succeeds untouched.
    void setToPres(std::function<int(void *message, const void *sample)> toPres);

    void refuseSamples(bool refuse);
    void refuseTransforms(bool refuse);
    void refuseWrites(bool refuse);

    // Samples of the class lent and not given back (0 to 15).
    int32_t out(int32_t classId) const;
    int32_t totalOut() const;
    std::vector<ChannelWrite> writes() const;
    std::vector<PRESSecurityChannelSampleMetaData> metadata() const;
    void clear();

  private:
    static void *create(const char *, int32_t classId, void *creation, REDAWorker *);
    static void remove(const char *, int32_t classId, void *channel, void *sample, REDAWorker *);
    static int transform(const char *, int32_t classId, int32_t, void *sample, void *metadata,
                         void *channel);
    static void returnLoan(const char *, int32_t, void *, void *, REDAWorker *) {}
    static int toPres(const char *, int32_t, int32_t, void *message, const void *sample, void *);
    static int write(PRESLocalEndpoint *writer, REDASequenceNumber *sentSn, int *failReason,
                     const MIGRtpsGuid *directedReaderGuid, const void *sample,
                     PRESWriteParams *params, const PRESSecurityChannelWriteParams *request,
                     REDAWorker *worker);

    PRESPsServiceBuiltinChannelForwarder forwarder_{};
    PRESService ownService_{};
    ::pavo::pres::securityChannel::WriteFnc savedHook_ = nullptr;
    int writers_[2] = {};
    std::function<void(const ChannelWrite &)> observer_;
    std::function<int(void *, const void *)> toPres_;
    bool refuseSamples_ = false;
    bool refuseTransforms_ = false;
    bool refuseWrites_ = false;
    int32_t out_[16] = {};
    std::vector<std::pair<void *, int32_t>> lent_;
    std::vector<ChannelWrite> writes_;
    std::vector<PRESSecurityChannelSampleMetaData> metadata_;
    mutable std::mutex mutex_;
};

} // namespace pavo::test

#endif
