/* The operations of the components a facade makes and drives, as one record
 * (private to the module). The facades call the network sender and receiver,
 * the message interpreter and generator, the smart timer, the active event
 * generator and the job dispatcher only through it, so that a test can stand
 * in for them and make any step fail. The stop listeners of the sender and
 * the receiver pass through it as COMMENDFacadeStopListener. */
#ifndef FacadeComponents_h
#define FacadeComponents_h
#include "commend/commend_activeFacade.h"
#include "event/event_activeGenerator.h"
#include "event/event_jobDispatcher.h"
#include "event/event_timer.h"
#include "mig/mig_generator.h"
#include "mig/mig_interpreter.h"

namespace pavo::commend {

// What a receive answers.
constexpr int kReceiveOk = 1;
constexpr int kReceiveNothing = 0;
constexpr int kReceiveResourceGone = -2;
constexpr int kReceiveResourceIdle = -3;

struct FacadeComponents {
    // Sender.
    MOXNetioSender *(*newSender)(MOXClock *, REDADatabase *, const COMMENDFacadeStopListener *,
                                 MOXNetioConfigurator *, const MOXNetioSenderProperty *,
                                 REDAWorker *);
    int (*shutdownSender)(MOXNetioSender *, REDAWorker *);
    void (*deleteSender)(MOXNetioSender *, REDAWorker *);
    void (*removeDestination)(MOXNetioSender *, MOXNetioSenderDestinationGroup *,
                              const REDAWeakReference *, REDAWorker *);
    // Receiver; flags replaces the property's flag word.
    MOXNetioReceiver *(*newReceiver)(MOXClock *, REDADatabase *, const COMMENDFacadeStopListener *,
                                     MOXNetioConfigurator *, const MOXNetioReceiverProperty *,
                                     int32_t flags, MOXNetioCapManager *, REDAWorker *);
    int (*preShutdownWakeupReceiver)(MOXNetioReceiver *, REDAWorker *);
    int (*shutdownReceiver)(MOXNetioReceiver *, REDAWorker *);
    void (*deleteReceiver)(MOXNetioReceiver *, REDAWorker *);
    int (*addEntryport)(MOXNetioReceiver *, REDAWeakReference *, REDAWeakReference *,
                        const MOXNetioLocatorInfo *, REDAWorker *);
    int (*removeEntryport)(MOXNetioReceiver *, const REDAWeakReference *, REDAWorker *);
    int (*checkEntryports)(MOXNetioReceiver *, int *, const REDAWeakReference *, REDAWorker *);
    int (*getRequiredThreadCount)(MOXNetioReceiver *, REDAWorker *);
    int (*bindResource)(MOXNetioReceiver *, const REDAWeakReference *, REDAWorker *, REDAWorker *);
    // The message record is the receiver's, laid out as the interpreter's.
    int (*receiveFast)(MOXNetioReceiver *, MIGInterpreterReceivedMessage *, REDAWeakReference *,
                       const REDABuffer *, REDAWorker *);
    void (*returnLoan)(MOXNetioReceiver *, const REDAWeakReference *,
                       MIGInterpreterReceivedMessage *, REDAWorker *);
    void (*returnLoanAndDisownResource)(MOXNetioReceiver *, const REDAWeakReference *,
                                        MIGInterpreterReceivedMessage *, REDAWorker *);
    // Interpreter.
    MIGInterpreter *(*newInterpreter)(REDADatabase *, REDAExclusiveArea *,
                                      const MIGRtpsGuidPrefix *, const MIGInterpreterStopListener *,
                                      const MIGInterpreterProperty *, MOXClock *,
                                      MOXNetioCapManager *, REDAWorker *);
    int (*shutdownInterpreter)(MIGInterpreter *, REDAWorker *);
    void (*deleteInterpreter)(MIGInterpreter *, REDAWorker *);
    MIGInterpreterContext *(*getContext)(MIGInterpreter *, int, REDAWorker *);
    void (*parse)(MIGInterpreter *, MIGInterpreterContext *, const MIGInterpreterReceivedMessage *,
                  REDAWorker *);
    // Generator.
    MIGGenerator *(*newGenerator)(const uint32_t *, MOXNetioSender *, const MIGGeneratorProperty *,
                                  MOXClock *, MOXNetioCapManager *, REDAWorkerFactory *);
    void (*deleteGenerator)(MIGGenerator *, REDAWorker *);
    // The generator's property read in place (no copy): the send path asks
    // for a few of its fields on every sample.
    const MIGGeneratorProperty *(*generatorProperty)(const MIGGenerator *);
    int (*beginMessage)(MIGGenerator *, int, MOXNetioSenderDestinationGroup *,
                        const REDAWeakReference *, int, int, MIGGeneratorSecurityProperty *,
                        REDAWorker *);
    int (*finishMessage)(MIGGenerator *, REDAWorker *);
    int (*addAck)(MIGGenerator *, int32_t *, unsigned char, uint32_t, const MIGRtpsGuid *,
                  const MIGGeneratorReceiverHandles *, const MIGRtpsBitmap *, uint32_t, int,
                  REDAWorker *);
    int (*addAppAck)(MIGGenerator *, unsigned char, uint32_t, const MIGRtpsGuid *,
                     const MIGGeneratorReceiverHandles *, MIGRtpsAppAck *, REDAWorker *);
    // Timer, event generator and job dispatcher.
    MOXEventTimer *(*newSmartTimer)();
    MOXEventActiveGenerator *(*newActiveGenerator)(const char *, REDAWorkerFactory *, MOXClock *,
                                                   MOXEventTimer *, MOXEventActiveObjectListener *,
                                                   const MOXEventActiveGeneratorProperty *,
                                                   MOXOsapiThreadFactory *, const int32_t *);
    MOXEventJobDispatcher *(*newJobDispatcher)(MOXClock *, MOXEventGenerator *, REDAWorkerFactory *,
                                               MOXOsapiThreadFactory *,
                                               MOXEventJobDispatcherCompareFunction,
                                               MOXEventJobDispatcherCompareFunction,
                                               MOXEventJobDispatcherCompareFunction,
                                               MOXEventJobDispatcherThreadListener *,
                                               const MOXEventJobDispatcherProperty *);
};

// The library's own components.
const FacadeComponents &libraryFacadeComponents();
// The record every facade uses from now on; NULL puts the library's back. A
// test sets it before it makes a facade and puts it back after the delete.
void setFacadeComponents(const FacadeComponents *components);
const FacadeComponents &facadeComponents();

} // namespace pavo::commend

#endif
