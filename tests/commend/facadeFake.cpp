// The recording stand-ins of a facade's components.
#include "facadeFake.h"

#include "netio/netio_locatorInfo.h"
#include "reda/reda_worker.h"

#include <chrono>
#include <cstring>

namespace commendtest {

namespace {
// Operations reached through a table of plain function pointers get no object, so they find their
// test's state through this pointer, set by the FakeComponents constructor and cleared by its
// destructor. A facade call thus goes from the installed table to a FakeOps function, which notes
// it in the current object and answers with a token or forwards to the library. Receiving threads
// meet the test at one mutex and one condition variable: push fills the queue, receiveFast empties
// it, waitReceived watches the count. One FakeComponents may live at a time, because a second
// would take over the pointer and clear it for both.
FakeComponents *g_current = nullptr;
// Eight distinct non-null addresses that serve as handles and are never dereferenced. Indices 0 to
// 7 are all taken, so another kind of handle needs a longer array.
char g_token[8];
template <typename T> T *token(int i) {
    return reinterpret_cast<T *>(&g_token[i]);
}
} // namespace

// Static functions match the table's function pointers, and the friendship lets them reach the
// private lists and listeners of the current object.
struct FakeOps {
    static FakeComponents &f() { return FakeComponents::current(); }
    // The switches are read without the mutex, so a test sets them before another thread can be
    // inside an operation.
    static bool failing(const char *what) { return f().failAt == what; }
    static bool shutdownOk(const char *what) { return f().failShutdownOf != what; }

    // The forwarding operations need the library's own table here. Going through the installed one
    // would make them call themselves.
    static const pavo::commend::FacadeComponents &library() {
        return pavo::commend::libraryFacadeComponents();
    }
    static MOXNetioSender *newSender(MOXClock *clock, REDADatabase *database,
                                     const COMMENDFacadeStopListener *stop,
                                     MOXNetioConfigurator *configurator,
                                     const MOXNetioSenderProperty *property, REDAWorker *worker) {
        // The check comes before the record, so a creation that fails does not appear in
        // created(). The other creations keep the same order.
        if (failing("sender")) {
            return nullptr;
        }
        f().record(f().created_, "sender");
        f().senderStop_ = stop;
        // librarySender must keep its value from creation to deletion, since shutdownSender and
        // deleteSender test it again and would otherwise hand a token to the library or leave a
        // real sender undeleted.
        if (f().librarySender) {
            return library().newSender(clock, database, stop, configurator, property, worker);
        }
        return token<MOXNetioSender>(0);
    }
    static int shutdownSender(MOXNetioSender *s, REDAWorker *worker) {
        // A refused shutdown returns before it is recorded and before the stop listener runs, so
        // shutDown() lists only the shutdowns that were accepted.
        if (!shutdownOk("sender")) {
            return 0;
        }
        f().record(f().shutDown_, "sender");
        if (f().librarySender) {
            return library().shutdownSender(s, worker);
        }
        // The listener is called on the caller's thread before the shutdown returns. record has
        // released the mutex by then, so the listener may call other operations without a
        // deadlock. With the library's sender this call is skipped, because that sender was given
        // the listener itself.
        if (f().senderStop_ != nullptr) {
            f().senderStop_->onStopped(s, f().senderStop_->param, worker);
        }
        return 1;
    }
    static void deleteSender(MOXNetioSender *s, REDAWorker *worker) {
        f().record(f().deleted_, "sender");
        if (f().librarySender) {
            library().deleteSender(s, worker);
        }
    }
    static void removeDestination(MOXNetioSender *, MOXNetioSenderDestinationGroup *,
                                  const REDAWeakReference *, REDAWorker *) {}

    static MOXNetioReceiver *newReceiver(MOXClock *, REDADatabase *,
                                         const COMMENDFacadeStopListener *stop,
                                         MOXNetioConfigurator *, const MOXNetioReceiverProperty *,
                                         int32_t flags, MOXNetioCapManager *, REDAWorker *) {
        if (failing("receiver")) {
            return nullptr;
        }
        f().record(f().created_, "receiver");
        f().receiverStop_ = stop;
        f().receiverFlags_ = flags;
        return token<MOXNetioReceiver>(1);
    }
    static int preShutdownWakeupReceiver(MOXNetioReceiver *, REDAWorker *) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        // The flag is never reset, so a receive that starts after the wakeup also ends without
        // waiting once the queue is empty.
        f().woken_ = true;
        f().changed_.notify_all();
        return 1;
    }
    static int shutdownReceiver(MOXNetioReceiver *r, REDAWorker *worker) {
        if (!shutdownOk("receiver")) {
            return 0;
        }
        f().record(f().shutDown_, "receiver");
        if (f().receiverStop_ != nullptr) {
            f().receiverStop_->onStopped(r, f().receiverStop_->param, worker);
        }
        return 1;
    }
    static void deleteReceiver(MOXNetioReceiver *, REDAWorker *) {
        f().record(f().deleted_, "receiver");
    }
    // The reference is built from the port alone and duplicates are not looked for: adding port
    // 7400 twice gives two equal references and a count of 2.
    static int addEntryport(MOXNetioReceiver *, REDAWeakReference *entryport,
                            REDAWeakReference *resource, const MOXNetioLocatorInfo *info,
                            REDAWorker *) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        *entryport = REDAWeakReference{token<REDAWeakReferenceManager>(2), info->locator.port, 1};
        ++f().entryports_;
        // Resource numbers start at 1 and grow by one, so two entry ports get resources 1 and 2.
        // With newResourcePerEntryport off, the caller's resource is left as it was.
        if (resource != nullptr && f().newResourcePerEntryport) {
            *resource =
                REDAWeakReference{token<REDAWeakReferenceManager>(3), f().nextResource_++, 1};
        }
        return 1;
    }
    // Which entry port is meant is not checked; the count just drops by one.
    static int removeEntryport(MOXNetioReceiver *, const REDAWeakReference *, REDAWorker *) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        --f().entryports_;
        return 1;
    }
    // The answer is that the entry ports are present, whatever was added or removed before.
    static int checkEntryports(MOXNetioReceiver *, int *found, const REDAWeakReference *,
                               REDAWorker *) {
        *found = 1;
        return 1;
    }
    static int getRequiredThreadCount(MOXNetioReceiver *, REDAWorker *) {
        return f().requiredThreads;
    }
    static int bindResource(MOXNetioReceiver *, const REDAWeakReference *, REDAWorker *bound,
                            REDAWorker *) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        // The worker's name is copied, so the list stays valid after the worker is gone. A null
        // worker is an unbinding.
        f().bound_.emplace_back(bound != nullptr ? bound->name : "-");
        return 1;
    }
    // The mutex is held throughout except while waiting, so one datagram goes to exactly one
    // receiving thread, in the order of the pushes.
    static int receiveFast(MOXNetioReceiver *, MIGInterpreterReceivedMessage *message,
                           REDAWeakReference *resource, const REDABuffer *buffer, REDAWorker *) {
        FakeComponents &self = f();
        std::unique_lock<std::mutex> lock(self.mutex_);
        // A preset result is returned at once, without waiting and without taking anything from
        // the queue.
        if (self.receiveResult != 1) {
            return self.receiveResult;
        }
        self.changed_.wait_for(lock, std::chrono::seconds(20),
                               [&] { return self.woken_ || !self.queue_.empty(); });
        // The queue is looked at before the wakeup flag, so datagrams pushed before a shutdown are
        // still delivered. Only an empty queue gives -1 after a wakeup, or 0 when 20 seconds pass
        // with neither.
        if (self.queue_.empty()) {
            return self.woken_ ? -1 : 0;
        }
        const Datagram d = self.queue_.front();
        self.queue_.pop_front();
        // The count rises before the caller has parsed the datagram, so a test released by
        // waitReceived may still be ahead of the entry in parsed().
        ++self.received_;
        self.changed_.notify_all();
        // A datagram longer than the caller's buffer is cut: 100 bytes into a buffer of 64 arrive
        // as 64, and parse then records 64.
        const size_t n = std::min<size_t>(d.bytes.size(), static_cast<size_t>(buffer->length));
        std::memcpy(buffer->pointer, d.bytes.data(), n);
        // The message points into the caller's buffer even when the datagram is marked as lent;
        // only the loan mark and the resource differ.
        message->buffer = REDABuffer{static_cast<int32_t>(n), buffer->pointer};
        if (d.lent) {
            message->loan = 7;
            // A resource the caller already holds is kept, and only an empty reference is filled
            // in.
            if (resource->manager == nullptr) {
                *resource = REDAWeakReference{token<REDAWeakReferenceManager>(4), 1, 1};
            }
        }
        return 1;
    }
    static void returnLoan(MOXNetioReceiver *, const REDAWeakReference *,
                           MIGInterpreterReceivedMessage *, REDAWorker *) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        ++f().returned_;
    }
    static void returnLoanAndDisownResource(MOXNetioReceiver *, const REDAWeakReference *,
                                            MIGInterpreterReceivedMessage *message, REDAWorker *) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        // A call without a message gives back no loan, so it is not counted.
        if (message != nullptr) {
            ++f().disowned_;
        }
    }

    // The stop listener is kept for shutdownInterpreter, which is the one to call it.
    static MIGInterpreter *newInterpreter(REDADatabase *, REDAExclusiveArea *,
                                          const MIGRtpsGuidPrefix *,
                                          const MIGInterpreterStopListener *stop,
                                          const MIGInterpreterProperty *, MOXClock *,
                                          MOXNetioCapManager *, REDAWorker *) {
        if (failing("messageInterpreter")) {
            return nullptr;
        }
        f().record(f().created_, "messageInterpreter");
        f().interpreterStop_ = stop;
        return token<MIGInterpreter>(5);
    }
    static int shutdownInterpreter(MIGInterpreter *, REDAWorker *worker) {
        if (!shutdownOk("messageInterpreter")) {
            return 0;
        }
        f().record(f().shutDown_, "messageInterpreter");
        if (f().interpreterStop_ != nullptr) {
            // The listener gets null in place of the interpreter, so one that used its first
            // argument would fail here. The sender and receiver listeners do get their object.
            f().interpreterStop_->callback(nullptr, f().interpreterStop_->data, worker);
        }
        return 1;
    }
    static void deleteInterpreter(MIGInterpreter *, REDAWorker *) {
        f().record(f().deleted_, "messageInterpreter");
    }
    // One context is shared by all indices, so a test cannot tell threads apart by it; parse
    // records the worker and the thread id for that.
    static MIGInterpreterContext *getContext(MIGInterpreter *, int, REDAWorker *) {
        return token<MIGInterpreterContext>(6);
    }
    static void parse(MIGInterpreter *, MIGInterpreterContext *,
                      const MIGInterpreterReceivedMessage *message, REDAWorker *worker) {
        std::lock_guard<std::mutex> lock(f().mutex_);
        // The bytes are not interpreted. The name is copied and the length is the one receiveFast
        // stored.
        f().parsed_.push_back(Parsed{worker->name, std::this_thread::get_id(),
                                     static_cast<uint32_t>(message->buffer.length)});
    }

    static MIGGenerator *newGenerator(const uint32_t *, MOXNetioSender *,
                                      const MIGGeneratorProperty *, MOXClock *,
                                      MOXNetioCapManager *, REDAWorkerFactory *) {
        if (failing("messageGenerator")) {
            return nullptr;
        }
        f().record(f().created_, "messageGenerator");
        return token<MIGGenerator>(7);
    }
    static void deleteGenerator(MIGGenerator *, REDAWorker *) {
        f().record(f().deleted_, "messageGenerator");
    }

    static const MIGGeneratorProperty *generatorProperty(const MIGGenerator *) {
        // The address of the test's own field is returned, so a value the test changes later is
        // seen through the same pointer. It is valid as long as the fake lives.
        return &f().generatorProperty;
    }
    static int beginMessage(MIGGenerator *, int, MOXNetioSenderDestinationGroup *,
                            const REDAWeakReference *, int count, int,
                            MIGGeneratorSecurityProperty *, REDAWorker *) {
        // The temporary string lives until the call ends, and record copies the text before that.
        f().record(f().messages_, ("begin " + std::to_string(count)).c_str());
        return 1;
    }
    static int finishMessage(MIGGenerator *, REDAWorker *) {
        f().record(f().messages_, "finish");
        return 1;
    }
    // The entry is written before the result is chosen, so a failing call still shows as "ack".
    // The size is also set on failure, which lets a test see whether the caller passes it on
    // regardless.
    static int addAck(MIGGenerator *, int32_t *size, unsigned char flags, uint32_t,
                      const MIGRtpsGuid *, const MIGGeneratorReceiverHandles *,
                      const MIGRtpsBitmap *, uint32_t, int, REDAWorker *) {
        f().record(f().messages_, ("ack " + std::to_string(flags)).c_str());
        *size = 28;
        return f().failAt != "addAck";
    }
    static int addAppAck(MIGGenerator *, unsigned char flags, uint32_t, const MIGRtpsGuid *,
                         const MIGGeneratorReceiverHandles *, MIGRtpsAppAck *, REDAWorker *) {
        f().record(f().messages_, ("appAck " + std::to_string(flags)).c_str());
        return 1;
    }

    // The timer, event generator and job dispatcher are real library objects. The table has no
    // operation to shut them down or delete them, so they appear in created() but never in the
    // other two lists.
    static MOXEventTimer *newSmartTimer() {
        if (failing("timer")) {
            return nullptr;
        }
        f().record(f().created_, "timer");
        return pavo::commend::libraryFacadeComponents().newSmartTimer();
    }
    static MOXEventActiveGenerator *
    newActiveGenerator(const char *name, REDAWorkerFactory *factory, MOXClock *clock,
                       MOXEventTimer *timer, MOXEventActiveObjectListener *listener,
                       const MOXEventActiveGeneratorProperty *property,
                       MOXOsapiThreadFactory *threads, const int32_t *identity) {
        if (failing("eventGenerator")) {
            return nullptr;
        }
        f().record(f().created_, "eventGenerator");
        return pavo::commend::libraryFacadeComponents().newActiveGenerator(
            name, factory, clock, timer, listener, property, threads, identity);
    }
    static MOXEventJobDispatcher *
    newJobDispatcher(MOXClock *clock, MOXEventGenerator *events, REDAWorkerFactory *factory,
                     MOXOsapiThreadFactory *threads, MOXEventJobDispatcherCompareFunction a,
                     MOXEventJobDispatcherCompareFunction b, MOXEventJobDispatcherCompareFunction c,
                     MOXEventJobDispatcherThreadListener *listener,
                     const MOXEventJobDispatcherProperty *property) {
        if (failing("jobDispatcher")) {
            return nullptr;
        }
        f().record(f().created_, "jobDispatcher");
        return pavo::commend::libraryFacadeComponents().newJobDispatcher(
            clock, events, factory, threads, a, b, c, listener, property);
    }
};

FakeComponents::FakeComponents() {
    // The initializers are positional and must follow the member order of FacadeComponents. Two
    // neighbours with the same signature, such as preShutdownWakeupReceiver and shutdownReceiver,
    // would compile even when swapped.
    ops_ = pavo::commend::FacadeComponents{
        FakeOps::newSender,
        FakeOps::shutdownSender,
        FakeOps::deleteSender,
        FakeOps::removeDestination,
        FakeOps::newReceiver,
        FakeOps::preShutdownWakeupReceiver,
        FakeOps::shutdownReceiver,
        FakeOps::deleteReceiver,
        FakeOps::addEntryport,
        FakeOps::removeEntryport,
        FakeOps::checkEntryports,
        FakeOps::getRequiredThreadCount,
        FakeOps::bindResource,
        FakeOps::receiveFast,
        FakeOps::returnLoan,
        FakeOps::returnLoanAndDisownResource,
        FakeOps::newInterpreter,
        FakeOps::shutdownInterpreter,
        FakeOps::deleteInterpreter,
        FakeOps::getContext,
        FakeOps::parse,
        FakeOps::newGenerator,
        FakeOps::deleteGenerator,
        FakeOps::generatorProperty,
        FakeOps::beginMessage,
        FakeOps::finishMessage,
        FakeOps::addAck,
        FakeOps::addAppAck,
        FakeOps::newSmartTimer,
        FakeOps::newActiveGenerator,
        FakeOps::newJobDispatcher,
    };
    // The pointer is set before the table is installed, so an operation called through the table
    // finds its object.
    g_current = this;
    pavo::commend::setFacadeComponents(&ops_);
}

FakeComponents::~FakeComponents() {
    // The table lies inside this object and is withdrawn before its members go. A facade that uses
    // it must be gone by now, as its operations would dereference a null pointer.
    pavo::commend::setFacadeComponents(nullptr);
    g_current = nullptr;
}

// There is no null check: a FakeComponents must be alive.
FakeComponents &FakeComponents::current() {
    return *g_current;
}

// The mutex is not recursive, so this must not be called with it held. Operations that already
// hold it append to their list directly.
void FakeComponents::record(std::vector<std::string> &list, const char *what) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.emplace_back(what);
}

void FakeComponents::push(const Datagram &datagram) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(datagram);
    // Receivers and waitReceived share the condition variable, so waking one thread could wake the
    // wrong one.
    changed_.notify_all();
}

// The count is the total since construction, not since the last call: after 3 datagrams, waiting
// for 2 more means asking for 5. False means 20 seconds passed first.
bool FakeComponents::waitReceived(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return received_ >= count; });
}

// This and the getters below copy under the mutex, so a test may read while the facade's threads
// are still adding entries.
std::vector<std::string> FakeComponents::created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}
std::vector<std::string> FakeComponents::deleted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}
std::vector<std::string> FakeComponents::shutDown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutDown_;
}
std::vector<Parsed> FakeComponents::parsed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parsed_;
}
int FakeComponents::loansReturned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
}
int FakeComponents::loansDisowned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disowned_;
}
// The value goes below zero if more entry ports are removed than were added.
int FakeComponents::entryports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entryports_;
}

std::vector<std::string> FakeComponents::boundWorkers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bound_;
}
std::vector<std::string> FakeComponents::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}
int32_t FakeComponents::receiverFlags() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receiverFlags_;
}

} // namespace commendtest
