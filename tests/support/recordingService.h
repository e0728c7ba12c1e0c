// A recording stand-in for the pub/sub service as the participant reaches
// it: every slot the participant calls is filled, records its arguments and
// answers what the test set (a fixed result or a handler that may also
// write the out-arguments). Tests install record() in the participant
// themselves. One service lives at a time; its calls may come from any
// thread.
#ifndef tests_support_recordingService_h
#define tests_support_recordingService_h
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "pres/pres_service.h"
#include "support/securityPlugins.h"

namespace pavo::test {

struct ServiceCall {
    int slot;
    PRESService *service;
    // The arguments between the service and the worker, each as a word, in
    // their order (securityWord makes them).
    std::vector<uintptr_t> args;
    REDAWorker *worker; // NULL for a slot that is given none
};

class RecordingService {
  public:
    using Handler = std::function<intptr_t(const ServiceCall &)>;

    // Fills slots 3 to 15, 22, 23, 30, 33, 34 and 46 to 48. Unless
    // set otherwise they answer 1, slot 3 the address of endpoint() and slot
    // 22 NULL; no out-argument is written.
    RecordingService();
    ~RecordingService();
    RecordingService(const RecordingService &) = delete;
    RecordingService &operator=(const RecordingService &) = delete;

    PRESService *record() { return &record_; }
    // What slot 3 answers by default: the head of a local endpoint of this
    // service.
    PRESLocalEndpointHead *endpoint() { return &endpoint_; }
    // The head of a group of this service.
    PRESGroupHead *group() { return &group_; }

    void setResult(int slot, intptr_t result);
    // An empty handler goes back to the fixed result.
    void setHandler(int slot, Handler handler);

    std::vector<ServiceCall> calls() const;
    std::vector<int> slots() const;
    int count(int slot) const;
    void clearCalls();

    static intptr_t record(int slot, PRESService *service, std::initializer_list<uintptr_t> args,
                           REDAWorker *worker);

  private:
    intptr_t answer(ServiceCall call);

    PRESService record_{};
    PRESLocalEndpointHead endpoint_{};
    PRESGroupHead group_{};
    intptr_t results_[PRES_SERVICE_SLOT_COUNT] = {};
    Handler handlers_[PRES_SERVICE_SLOT_COUNT];
    std::vector<ServiceCall> calls_;
    mutable std::mutex mutex_;
};

} // namespace pavo::test

#endif
