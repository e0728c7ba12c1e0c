// Multicast send sockets and socket arrays that an interface change takes out
// of use. Sends take no lock: a send that reads the arrays holds the send
// epoch it entered in, and what was retired in an epoch is released once no
// send of that epoch or an earlier one is left.
//
// An interface change (under the mutex) clears slots and swaps arrays first,
// then advances the epoch, but only while no send of the epoch before the
// current one is under way. So at epoch e the sends still out entered in e-1
// or e; once those of e-1 have left, whatever was retired before e can no
// longer be held: any send that entered in e saw the epoch advance, and with
// it the cleared slots.
#ifndef UdpRetire_h
#define UdpRetire_h
#include <atomic>

#include "pavo/atomic.hpp"
#include "transport/transport_udp.h"

struct PAVO_Transport_UDP_RetiredSocket {
    int socket;       // -1 for an array
    int32_t *array;   // a socket array whose sockets have moved on, or null
    int32_t capacity; // of the array
    uint32_t epoch;   // the send epoch it was retired in
};

namespace pavo::transport::udp {

// Held by a send while it reads the multicast socket arrays and sends on them.
class SendEpochGuard {
  public:
    explicit SendEpochGuard(PAVO_Transport_UDP *t) : t_(t) {
        for (;;) {
            epoch_ = pavo::loadSeqCst(t->send_epoch);
            pavo::fetchAdd(t->sends_in_epoch[epoch_ & 1], 1, std::memory_order_seq_cst);
            // Counted in an epoch that was advanced meanwhile: its release may
            // already be under way, so count again in the new one.
            if (pavo::loadSeqCst(t->send_epoch) == epoch_) {
                return;
            }
            pavo::fetchSub(t->sends_in_epoch[epoch_ & 1], 1, std::memory_order_release);
        }
    }
    ~SendEpochGuard() {
        pavo::fetchSub(t_->sends_in_epoch[epoch_ & 1], 1, std::memory_order_release);
    }
    SendEpochGuard(const SendEpochGuard &) = delete;
    SendEpochGuard &operator=(const SendEpochGuard &) = delete;

  private:
    PAVO_Transport_UDP *t_;
    uint32_t epoch_ = 0;
};

// Under the mutex: an array whose sockets have moved to another array.
void retireSocketArray(PAVO_Transport_UDP *t, int *array, int32_t capacity);
// Under the mutex: closes and frees what no send can hold any more.
void releaseRetired(PAVO_Transport_UDP *t);
// Under the mutex: a filled multicast send-socket array of the transport, and
// then its capacity (a send reads the capacity first).
void publishMulticastSockets(PAVO_Transport_UDP *t, int *sockets, int32_t capacity);

} // namespace pavo::transport::udp

#endif
