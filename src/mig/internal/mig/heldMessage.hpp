// mig/heldMessage.hpp: a writer's coalesced message. A synchronous writer
// that writes back to back keeps the submessages of its finished messages
// here, copied, and sends them as one RTPS message when the next message
// would not join them, when they fill the message, or when its flush event
// fires. Only plain messages join: no header extension, checksum,
// protection, generator hooks or destination group, and the receiver state
// at the end of each part must be the state the next part starts from.
//
// The record belongs to the writer and is used under the writer's exclusive
// area; any worker may send it, since the bytes are its own. The flush event
// may instead take the bytes into the hold's send slot and send them after
// leaving the area, so that the writer does not wait for the send: the slot
// and inFlight are then guarded by sendLock, which every send of the hold
// takes (after the area, never before it), so the hold's messages leave in
// the order they were made.
#ifndef mig_heldMessage_hpp
#define mig_heldMessage_hpp
#include <cstdint>

#include "mig/mig_generator.h"
#include "reda/reda_weakReference.h"

struct MIGHeldMessage {
    unsigned char *buffer; // the RTPS header, then the held submessages
    int32_t capacity;      // octets of buffer
    int32_t length;        // octets used, header included; 0 when nothing is held
    int32_t sizeMax;       // the destinations' message size, bounded by capacity
    REDAWeakReference *destinations;
    int32_t destinationCapacity;
    int32_t destinationCount;
    int32_t transportPriority;
    int32_t parts;             // messages joined so far
    int32_t timestampInEffect; // what the last part left the receiver with
    int32_t flushPosted;       // the owner's flush event is pending
    // The send slot, made on the first take.
    struct MOXOsapiSemaphore *sendLock;
    unsigned char *slot; // capacity octets: a taken message
    REDAWeakReference *slotDestinations;
    int32_t slotLength;
    int32_t slotDestinationCount;
    int32_t slotTransportPriority;
    int32_t inFlight; // a taken message is not yet sent (atomic)
};

namespace pavo::mig {

// A hold of capacity octets (at least 1024) for up to destinationCapacity
// destinations; nullptr when the heap refuses (logged).
MIGHeldMessage *HeldMessage_new(int32_t capacity, int32_t destinationCapacity);
// Frees the record; what it holds is dropped.
void HeldMessage_delete(MIGHeldMessage *held);

// Nothing held and nothing taken still on its way.
bool HeldMessage_isEmpty(const MIGHeldMessage *held);

// Ends the worker's current message as MIGGenerator_finishMessage does, but
// joins it to held when it can; a message that cannot join is sent after
// what held had. *joinedFirst is set when the message was the first to join
// an empty hold: the owner then arranges the flush. 1, or 0 when a send
// failed (the context is reset all the same).
int HeldMessage_finish(MIGHeldMessage *held, MIGGenerator *generator, bool *joinedFirst,
                       REDAWorker *worker);

// Sends what held has (nothing to do when empty) and empties it, after a
// taken message still on its way. 1, or 0 when the sender failed.
int HeldMessage_send(MIGHeldMessage *held, MIGGenerator *generator, REDAWorker *worker);

// Under the owner's area: moves what held has into its send slot, empties
// it and returns true with sendLock taken; HeldMessage_sendTaken must follow,
// after the area is left. false when nothing is held, or when the slot could
// not be made (logged): then HeldMessage_send sends it in place.
bool HeldMessage_take(MIGHeldMessage *held);
// Outside the owner's area: sends the taken message and gives sendLock. 1,
// or 0 when the sender failed.
int HeldMessage_sendTaken(MIGHeldMessage *held, MIGGenerator *generator, REDAWorker *worker);

} // namespace pavo::mig

#endif
