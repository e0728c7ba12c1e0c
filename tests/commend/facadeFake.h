// Stand-ins for the components a facade drives: a network sender, receiver,
// interpreter and generator that record what is asked of them, and the
// library's timer, event generator and job dispatcher behind switches that
// make their creation fail. Received datagrams come from a queue the test
// fills; a blocked receive ends when the receiver is woken for shutdown.
#ifndef commend_facadeFake_h
#define commend_facadeFake_h
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facade/FacadeComponents.h"

namespace commendtest {

struct Datagram {
    std::string bytes;
    bool lent = false; // the transport lends its buffer
};

struct Parsed {
    std::string worker;
    std::thread::id thread;
    uint32_t length;
};

class FakeComponents {
  public:
    FakeComponents();
    ~FakeComponents();
    FakeComponents(const FakeComponents &) = delete;
    FakeComponents &operator=(const FakeComponents &) = delete;

    // "timer", "eventGenerator", "jobDispatcher", "sender", "receiver",
    // "messageInterpreter", "messageGenerator": the creation that fails.
    std::string failAt;
    // A component whose shutdown answers 0.
    std::string failShutdownOf;
    int requiredThreads = 1;
    // The library's network sender stands behind the sender operations.
    bool librarySender = false;
    // An entry port added with a resource output makes a new resource.
    bool newResourcePerEntryport = true;
    // receiveFast answers this instead of a datagram (0: nothing, -2 ...).
    int receiveResult = 1;

    void push(const Datagram &datagram);
    // Waits until count datagrams were received (parsed or not).
    bool waitReceived(size_t count);

    std::vector<std::string> created() const;
    std::vector<std::string> deleted() const;
    std::vector<std::string> shutDown() const;
    std::vector<Parsed> parsed() const;
    int loansReturned() const;
    int loansDisowned() const;
    // The workers resources were bound to, in order; "-" for an unbinding.
    std::vector<std::string> boundWorkers() const;
    // Entry ports added and not removed.
    int entryports() const;
    int32_t receiverFlags() const;
    // What the generator was asked for: "begin <count>", "ack <flags>",
    // "appAck <flags>", "finish".
    std::vector<std::string> messages() const;
    MIGGeneratorProperty generatorProperty{};

    static FakeComponents &current();

  private:
    friend struct FakeOps;
    void record(std::vector<std::string> &list, const char *what);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Datagram> queue_;
    size_t received_ = 0;
    bool woken_ = false;
    int32_t receiverFlags_ = 0;
    uint32_t nextResource_ = 1;
    int entryports_ = 0;
    std::vector<std::string> created_;
    std::vector<std::string> deleted_;
    std::vector<std::string> shutDown_;
    std::vector<Parsed> parsed_;
    std::vector<std::string> bound_;
    std::vector<std::string> messages_;
    int returned_ = 0;
    int disowned_ = 0;
    const COMMENDFacadeStopListener *senderStop_ = nullptr;
    const COMMENDFacadeStopListener *receiverStop_ = nullptr;
    const MIGInterpreterStopListener *interpreterStop_ = nullptr;
    pavo::commend::FacadeComponents ops_{};
};

} // namespace commendtest

#endif
