// mig/heldMessage.hpp: a writer's coalesced message. A synchronous writer
// that writes back to back keeps the submessages of its finished messages
// here, copied, and sends them as one RTPS message when the next message
// would not join them, when they fill the message, or when its flush event
// fires. A hold may also keep one message too large to join, alone (see
// HeldMessage_holdAlone), so that it too leaves from the flush event rather
// than from the write, and a few closed messages that the next one could not
// join, queued for the flush in order (see HeldMessage_queue). Only plain
// messages join: no header extension, checksum, protection, generator hooks
// or destination group, and the receiver state at the end of each part must
// be the state the next part starts from.
//
// The record belongs to the writer: only the writer, under its exclusive
// area, adds to it. Its own lock guards what is held and the flush state,
// so that the flush event takes the held bytes without the writer's area:
// the event pins the hold once under the area (HeldMessage_pinFlush), then
// HeldMessage_flush takes the bytes into the send slot under the hold's lock
// and sends them with no lock held but sendLock. When the writer added
// meanwhile, the flush stays pending and its event fires again shortly; the
// writer joins its writes to the other buffer and posts nothing: one posting
// serves every datagram sent until the flush finds the hold empty. Every send of the hold takes
// sendLock (after the area and the hold's lock, never before them), so its
// messages leave in the order they were made.
#ifndef mig_heldMessage_hpp
#define mig_heldMessage_hpp
#include <cstdint>

#include "mig/mig_generator.h"
#include "osapi/osapi_time.h"
#include "reda/reda_weakReference.h"

// A message closed behind the taken one, waiting for the flush (see
// HeldMessage_queue). Free entries keep their buffers for the next one.
struct MIGHeldMessageQueued {
    unsigned char *bytes; // capacity octets; nullptr until first needed
    int32_t capacity;
    int32_t length;
    REDAWeakReference *destinations; // the hold's destinationCapacity
    int32_t destinationCount;
    int32_t transportPriority;
};
constexpr int32_t kMigHeldQueueMax = 4;

// What is held (buffer to timestampInEffect) changes under lock: the owner
// adds to it, the flush takes it.
struct MIGHeldMessage {
    unsigned char *buffer;  // the RTPS header, then the held submessages
    int32_t capacity;       // octets of a message that others may join
    int32_t bufferCapacity; // octets of buffer (more than capacity once it held one alone)
    // A message too large to join, of up to this many octets, is held alone
    // in an empty hold, for the flush to send; 0: such a message goes at once.
    int32_t aloneMax;
    int32_t length;  // octets used, header included; 0 when nothing is held
    int32_t sizeMax; // the destinations' message size, bounded by capacity
    REDAWeakReference *destinations;
    int32_t destinationCapacity;
    int32_t destinationCount;
    int32_t transportPriority;
    int32_t parts;             // messages joined so far
    int32_t timestampInEffect; // what the last part left the receiver with
    // Under lock: the owner's flush event is pending or running; the flush
    // runs outside the owner's area; the record was deleted meanwhile, and
    // the flush frees it.
    int32_t flushPosted;
    int32_t flushing;
    int32_t retired;
    // Its entry in a directory (see MIGHeldMessageDirectory); slot -1 when
    // it has none. Set when it is added, read by its owner.
    int32_t directorySlot;
    uint32_t directoryGeneration;
    uint32_t lock; // 0 free, 1 held, 2 held with a thread asleep on it
    // The send slot, made on the first take.
    struct MOXOsapiSemaphore *sendLock;
    unsigned char *slot; // slotCapacity octets: a taken message
    int32_t slotCapacity;
    REDAWeakReference *slotDestinations;
    int32_t slotLength;
    int32_t slotDestinationCount;
    int32_t slotTransportPriority;
    int32_t inFlight; // a taken message is not yet sent (atomic)
    // Of a message taken by HeldMessage_takeFinished: the taking thread (a
    // marker of its own) and what it sends with; read under the owner's area.
    const void *slotThread;
    MIGGenerator *slotGenerator;
    REDAWorker *slotWorker;
    // Under lock: closed messages, oldest at queueHead, older than what
    // buffer holds and newer than the taken one; up to queueDepth of them.
    MIGHeldMessageQueued queue[kMigHeldQueueMax];
    int32_t queueDepth;
    int32_t queueHead;
    int32_t queueCount; // (atomic: the owner reads it without the lock)
};

// How a flush event names its hold without the owner's area: the entry's
// slot in the directory and the generation the entry had when the hold was
// added. A handle whose hold has since left the directory finds nothing,
// also when the slot serves another hold by then.
struct MIGHeldMessageHandle {
    int32_t slot;
    uint32_t generation;
};
static_assert(sizeof(MIGHeldMessageHandle) == 8);

// A service's holds by handle, under a lock of its own. Its owner keeps it
// for as long as a flush event of its holds may fire.
struct MIGHeldMessageDirectoryEntry {
    MIGHeldMessage *held; // NULL: free
    uint32_t generation;  // advanced when the hold leaves
    int32_t nextFree;     // the next free slot, -1 at the end
};
struct MIGHeldMessageDirectory {
    MIGHeldMessageDirectoryEntry *entries;
    int32_t capacity;
    int32_t firstFree; // -1 when every slot is in use
    uint32_t lock;     // 0 free, 1 held, 2 held with a thread asleep on it
};

namespace pavo::mig {

// The messages one firing of a flush event sends before it gives the event
// thread back to the other events.
constexpr int kFlushRounds = 1;
// When the writer added while the flush sent, the flush fires again this
// much later (about 20 microseconds), so that the writes of a burst fill
// its datagrams rather than follow one by one; the first write after the
// flush found the hold empty still posts it at once.
constexpr MOXNtpTime kFlushAgainDelay{0, 85899u};

// A hold of capacity octets (at least 1024) for up to destinationCapacity
// destinations; nullptr when the heap refuses (logged).
MIGHeldMessage *HeldMessage_new(int32_t capacity, int32_t destinationCapacity);
// Lets held keep a message of up to bytes octets (at most 65000) that is too
// large to join others, alone, when it holds nothing else: the flush sends
// it outside the owner's area, as it sends joined messages. The buffers grow
// to that size on first need.
void HeldMessage_holdAlone(MIGHeldMessage *held, int32_t bytes);
// Lets held close up to messages (at most kMigHeldQueueMax) messages that
// the next one cannot join, for the flush to send in order, rather than
// send them at once; past that the write sends them all in place. Their
// buffers are made on first need; when the heap refuses, they go at once.
void HeldMessage_queue(MIGHeldMessage *held, int32_t messages);
// Frees the record; what it holds is dropped. A flush running outside the
// owner's area frees it instead, once it is done.
void HeldMessage_delete(MIGHeldMessage *held);
// A worker's hold for an asynchronous run that joins its samples' messages,
// as per-worker object callbacks: room for the largest message a locator
// takes, one destination (the run's locator).
void *HeldMessage_newAgentMessage(void *param, REDAWorker *worker);
void HeldMessage_deleteAgentMessage(void *held, void *param, REDAWorker *worker);

// Nothing held, nothing queued and nothing taken still on its way (for the
// owner, under its area).
bool HeldMessage_isEmpty(const MIGHeldMessage *held);

// Ends the worker's current message as MIGGenerator_finishMessage does, but
// joins it to held when it can; a message that cannot join is sent after
// what held had. *postFlush is set when the message joined and no flush of
// held is pending: the owner then posts its flush event (or, when it cannot,
// calls HeldMessage_flushNotPosted and sends). 1, or 0 when a send failed
// (the context is reset all the same).
int HeldMessage_finish(MIGHeldMessage *held, MIGGenerator *generator, bool *postFlush,
                       REDAWorker *worker);

// After a begin for held's destinations (HeldMessage_beginMessage), in
// place of MIGGenerator_addData and HeldMessage_finish: writes the sample's
// DATA, after the INFO_TS the usual path would begin it with, straight at
// the end of what held has, under its lock, and counts it as a joined part.
// Only for a plain message to a reader with no prefix (no INFO_DST), a
// sample in little-endian order, and an open hold for the same destinations
// with room for the part. 1: joined (*postFlush and *outSize as
// HeldMessage_finish and MIGGenerator_addData set them); -1: nothing was
// done, held and the context are as they were: add and finish as usual.
int HeldMessage_joinData(MIGHeldMessage *held, MIGGenerator *generator, int32_t *outSize,
                         const MIGRtpsGuid *readerGuid, uint32_t writerObjectId,
                         MIGGeneratorSample *sample, int encapsulationIndex, bool *postFlush,
                         REDAWorker *worker);

// What HeldMessage_beginAndJoinData did.
enum class HeldJoin {
    joined,  // begun and joined: nothing more to do for the message
    begun,   // begun only: add and finish the message as usual
    notBegun // nothing was done: begin, add and finish as usual
};

// HeldMessage_beginMessage and HeldMessage_joinData in one step, for the
// writes that both would serve: when the worker's context stands as the
// last join left it, the message is begun as HeldMessage_beginMessage would
// begin it and the DATA joins held as HeldMessage_joinData would join it;
// the checks the begin made are not made again by the join.
HeldJoin HeldMessage_beginAndJoinData(MIGHeldMessage *held, MIGGenerator *generator,
                                      const REDAWeakReference *destinations, int destinationCount,
                                      int transportPriority,
                                      MIGGeneratorSecurityProperty *securityProperty,
                                      int32_t *outSize, const MIGRtpsGuid *readerGuid,
                                      uint32_t writerObjectId, MIGGeneratorSample *sample,
                                      int encapsulationIndex, bool *postFlush, REDAWorker *worker);

// Begins the worker's message as MIGGenerator_beginMessage(generator, -1,
// NULL, destinations, ...) does. When the worker's last message joined a
// hold (HeldMessage_finish), was finished or went into a send slot, and the
// begin before it had these arguments, the context stands as that begin
// would leave it, so only what may have changed since (the generator's
// property, the sender's routes) is checked: a writer's back-to-back writes
// begin their messages that way.
int HeldMessage_beginMessage(MIGGenerator *generator, const REDAWeakReference *destinations,
                             int destinationCount, int transportPriority,
                             MIGGeneratorSecurityProperty *securityProperty, REDAWorker *worker);

// The owner could not post the flush that HeldMessage_finish asked for.
void HeldMessage_flushNotPosted(MIGHeldMessage *held);

// Sends what held has (nothing to do when empty), its queued messages first,
// and empties it, after a taken message still on its way. 1, or 0 when the
// sender failed.
int HeldMessage_send(MIGHeldMessage *held, MIGGenerator *generator, REDAWorker *worker);

// Under the owner's area: moves its oldest queued message, or else what held
// has, into its send slot, empties that and returns true with sendLock
// taken; HeldMessage_sendTaken must follow, after the area is left. false
// when nothing is held, or when the slot could not be made (logged): then
// HeldMessage_send sends it in place.
bool HeldMessage_take(MIGHeldMessage *held);
// Outside the owner's area: sends the taken message and gives sendLock. 1,
// or 0 when the sender failed.
int HeldMessage_sendTaken(MIGHeldMessage *held, MIGGenerator *generator, REDAWorker *worker);

// A writer's send slot: a hold that joins nothing and is never flushed by
// an event, through which a synchronous write sends its last message after
// leaving the writer's area (made with HeldMessage_new, whose capacity it
// does not use; its slot grows to the largest message taken). Under the
// owner's area: the worker's current message, finished as
// MIGGenerator_finishMessage finishes it, is copied into the send slot
// instead of going out, and true is returned with sendLock taken (after a
// message another thread took has gone): HeldMessage_sendTaken must follow
// once the area is left. false when the message cannot leave that way (not
// plain as a joined message must be, a corruption test running, or the
// slot cannot be made): nothing was done, and MIGGenerator_finishMessage
// sends it in place.
bool HeldMessage_takeFinished(MIGHeldMessage *held, MIGGenerator *generator, REDAWorker *worker);
// Under the owner's area, before anything else of the owner goes out:
// waits until a message taken from held has gone (nothing to do for NULL).
// A message the calling thread took itself and has not yet sent goes out
// here, in place, rather than after what follows it.
void HeldMessage_awaitTaken(MIGHeldMessage *held);
// Under the owner's area: whether the calling thread has a message taken
// from held that is still to be sent by HeldMessage_sendTaken.
bool HeldMessage_takenHere(const MIGHeldMessage *held);

// The flush event, under the owner's area: keeps held alive for the
// HeldMessage_flush that must follow once the area is left.
void HeldMessage_pinFlush(MIGHeldMessage *held);
// The flush event, outside the owner's area, after HeldMessage_pinFlush:
// sends what held has, up to rounds messages as the writer keeps adding.
// Returns true when held still has bytes: the flush stays pending and the
// event fires again. false when it found held empty (the next write posts
// anew) or deleted (it is freed here). *ok is cleared when a send failed.
bool HeldMessage_flush(MIGHeldMessage *held, MIGGenerator *generator, int rounds, bool *ok,
                       REDAWorker *worker);
// The same; *full is set when it returns true and what held has can take
// nothing more (a message held alone, or messages queued): the event may
// fire again at once.
bool HeldMessage_flush(MIGHeldMessage *held, MIGGenerator *generator, int rounds, bool *ok,
                       bool *full, REDAWorker *worker);

// An empty directory; nullptr when the heap refuses (logged).
MIGHeldMessageDirectory *HeldMessageDirectory_new();
// Frees the directory and the holds still in it (those of writers their
// service never destroyed; a hold that is flushing is freed by its flush).
void HeldMessageDirectory_delete(MIGHeldMessageDirectory *directory);
// Enters held (not yet in a directory), growing the directory as needed.
// false when the heap refuses (logged).
bool HeldMessageDirectory_add(MIGHeldMessageDirectory *directory, MIGHeldMessage *held);
// Takes held out, before its owner deletes it: the handles that named it
// find nothing from then on. Nothing to do for a hold not in it.
void HeldMessageDirectory_remove(MIGHeldMessageDirectory *directory, MIGHeldMessage *held);
// The handle the owner posts its flush event with.
MIGHeldMessageHandle HeldMessage_handle(const MIGHeldMessage *held);
// The flush event, without the owner's area: the hold the handle names,
// pinned as HeldMessage_pinFlush pins it (HeldMessage_flush must follow);
// nullptr when the hold has left the directory.
MIGHeldMessage *HeldMessageDirectory_pinFlush(MIGHeldMessageDirectory *directory,
                                              const MIGHeldMessageHandle &handle);

} // namespace pavo::mig

#endif
