// The WAN state of a WAN UDPv4 transport: its four mapping tables, the
// binding-ping thread that keeps NAT bindings open towards every pingable
// destination, the processing of received pings on the event thread, and the
// text forms of public addresses and initial peers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>

#include "osapi/activityScope.hpp"
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_thread.h"
#include "reda/reda_fastBuffer.h"
#include "reda/skiplistSearch.hpp"
#include "rtps_wire/wire.hpp"
#include "transport/transport_udpWan.h"
#include "udp/UdpData.h"

using namespace pavo::transport::udp;
namespace rtps = pavo::rtps;

namespace {

using State = PAVO_Transport_UDP_WAN_State;
using Destination = PAVO_Transport_UDPv4_WAN_PingeableDestination;
using RecvResource = PAVO_Transport_UDP_RecvResource_t;
using PublicInfo = PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo;

constexpr int kPingSize = PAVO_TRANSPORT_UDP_WAN_BINDING_PING_SIZE;
// A protected ping is handed to the encoder in two parts, and this is where it is cut: the RTPS
// message header first, then the submessage that fills the rest of kPingSize.
constexpr int kHeaderPart = static_cast<int>(rtps::kHeaderSize);
// Size of the local copy of an address text, terminator included, so the longest accepted text has
// 127 characters.
constexpr int kTextMax = 128;
constexpr uint32_t kParticipantEntityId = 0x000001C1;
constexpr unsigned kThreadStopWaitMs = 10000;

// Pairs with the release store in storeState. The ping thread polls this value without holding the
// mutex, so plain reads would not be enough.
int32_t loadState(const State *s) {
    return pavo::loadAcquire(s->thread_state);
}
void storeState(State *s, int32_t v) {
    pavo::storeRelease(s->thread_state, v);
}

// The mutex the caller holds, given while a ping is encoded and delayed and
// taken back before it is sent.
bool take(MOXOsapiSemaphore *m) {
    // A null mutex counts as a failed take and is logged like one, so callers have a single result
    // to check.
    if (m == nullptr || MOXOsapiSemaphore_take(m, nullptr) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE);
        return false;
    }
    return true;
}
bool give(MOXOsapiSemaphore *m) {
    if (m == nullptr || MOXOsapiSemaphore_give(m) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MUTEX_GIVE_FAILURE);
        return false;
    }
    return true;
}

// The participant's GUID and an activity on the calling thread's log
// activity context for the lifetime of the scope.
class ActivityScope : public pavo::osapi::ActivityScope {
  public:
    // The GUID is built from the three prefix words and the participant entity id. The storage of
    // the activity text must outlive the scope; the callers here pass string literals.
    ActivityScope(const uint32_t prefix[3], const char *activity)
        : pavo::osapi::ActivityScope(
              MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY),
              {prefix[0], prefix[1], prefix[2], kParticipantEntityId}, activity) {}
};

// Builds the activity record that goes with a posted event. The text pointer is stored, not the
// characters, so the argument has to be a literal or something that lives as long. The memset
// leaves the fields that are not set here at zero.
MOXEventActivityContextStorage eventActivity(const char *text) {
    MOXEventActivityContextStorage a;
    std::memset(&a, 0, sizeof(a));
    a.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    a.entry.record.format = text;
    return a;
}

// Whole seconds from a clock that does not jump when the wall time is set, so differences between
// two readings can be used as intervals.
int64_t monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// The record of exactly (RTPS port, UUID, kind), or NULL.
PublicInfo *findPublic(PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table, uint32_t port,
                       const PAVO_Transport_UDP_WAN_UUID &uuid, int32_t kind) {
    // The lookup key is a full record with just the three fields named above filled in; the others
    // stay zero from the value initialisation.
    PublicInfo key{};
    key.rtps_port = port;
    key.uuid = uuid;
    key.kind = kind;
    return pavo::reda::skiplistFindRecord<PublicInfo>(&table->list.list, &key);
}

// Drops learned mappings that no ping refreshed since the previous sweep.
void sweepLearnedMappings(State *s) {
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table = &s->public_address_mapping_table;
    REDASkiplist *list = &table->list.list;
    // Without a head node the list has no elements to walk.
    if (list->head == nullptr) {
        return;
    }
    REDASkiplistNode *node = list->head->forward[0];
    while (node != nullptr) {
        // Read before the record may be removed, since the node cannot be used to step on
        // afterwards.
        REDASkiplistNode *next = node->forward[0];
        auto *record = static_cast<PublicInfo *>(node->userData);
        if (record->kind == PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LEARNED) {
            if (record->idle_sweeps >= 1) {
                // The port and UUID are copied out so that the removal does not work from a key
                // that lies inside the record being removed.
                const uint32_t port = record->rtps_port;
                const PAVO_Transport_UDP_WAN_UUID uuid = record->uuid;
                PAVO_Transport_UDPv4_WAN_PublicAddressMappingInfo_log(record, "expired    ",
                                                                      MOX_LOG_BIT_LOCAL);
                PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_removeMapping(
                    table, port, &uuid, PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LEARNED);
            } else {
                ++record->idle_sweeps;
            }
        }
        node = next;
    }
}

// Also runs from the failure path of State_new, where just some of the tables may have been
// initialised. The others are then still all zeros from the memset there, so each finalize has to
// cope with a zeroed table.
void finalizeTables(State *s) {
    PAVO_Transport_UDPv4_WAN_PingeableDestinationList_finalize(&s->pingeable_destination_list);
    PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_finalize(&s->public_address_mapping_table);
    PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_finalize(&s->local_address_mapping_table);
    PAVO_Transport_UDP_WAN_CommPortsMappingTable_finalize(&s->comm_ports_mapping_table);
}

// Returns the pool buffer on every way out of a ping send.
class PoolBuffer {
  public:
    // A null pool means pings are sent unencoded; get() then returns null and the destructor has
    // nothing to return. With a pool, null from get() means that no buffer could be had.
    explicit PoolBuffer(REDAFastBufferPool *pool) : pool_(pool) {
        if (pool_ != nullptr) {
            buffer_ = static_cast<unsigned char *>(REDAFastBufferPool_getBufferWithSize(pool_, -1));
        }
    }
    ~PoolBuffer() {
        if (buffer_ != nullptr) {
            REDAFastBufferPool_returnBuffer(pool_, buffer_);
        }
    }
    unsigned char *get() const { return buffer_; }
    // Two copies would return the same buffer to the pool twice.
    PoolBuffer(const PoolBuffer &) = delete;
    PoolBuffer &operator=(const PoolBuffer &) = delete;

  private:
    REDAFastBufferPool *pool_;
    unsigned char *buffer_ = nullptr;
};

} // namespace

extern "C" {

const struct MOXEventListener PAVO_Transport_UDP_WAN_g_wakeupBindingPingThreadEventListener = {
    PAVO_Transport_UDP_WAN_onWakeupBindingPingThreadEvent};
const struct MOXEventListener PAVO_Transport_UDP_WAN_g_processV4BindingPingEventListener = {
    PAVO_Transport_UDP_WAN_onProcessV4BindingPingEvent};

// Builds the parts of the state that need no transport: the port mappings from the property, the
// listener and the empty address tables. The thread, its semaphore and the encoding pool come
// later, in bindTransport. Returns NULL after logging if any step fails. A null property gives a
// state without port mappings and without a listener.
PAVO_Transport_UDP_WAN_State *
PAVO_Transport_UDP_WAN_State_new(const struct PAVO_Transport_UDP_Property *property) {
    State *s = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&s, PAVO_Transport_UDP_WAN_State)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                                    static_cast<unsigned>(sizeof(State)));
        return nullptr;
    }
    // The zero fill is what lets the failure path finalize tables that were not reached yet, and
    // what lets unbindTransport and delete test pointers for null.
    std::memset(s, 0, sizeof(*s));
    // Common exit for failures after the allocation. Pass the name of the part that could not be
    // initialised, or null when the caller has logged the reason already.
    auto fail = [&](const char *what) -> State * {
        if (what != nullptr) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INIT_FAILURE_s, what);
        }
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s, "wan state");
        finalizeTables(s);
        MOXOsapiHeap_freeStructure(s);
        return nullptr;
    };
    if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_initialize(&s->comm_ports_mapping_table)) {
        return fail("communication ports mapping table");
    }
    if (property != nullptr) {
        // A null array counts as empty, whatever count the property gives.
        const int32_t count = property->comm_ports != nullptr ? property->comm_ports_count : 0;
        for (int32_t i = 0; i < count; ++i) {
            const PAVO_Transport_UDP_CommPortsMapping_t &m = property->comm_ports[i];
            if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_addMapping(
                    &s->comm_ports_mapping_table, static_cast<uint32_t>(m.rtps_port), m.host_port,
                    m.public_port)) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                            "comm ports mapping");
                return fail(nullptr);
            }
        }
        // Once any mapping is configured, a lookup for RTPS port 0 must succeed too, which stands
        // for the default mapping. The null outputs make this a pure test. Later code relies on
        // it: the public address text takes its port from this entry, and sending a ping fails
        // when a lookup finds nothing.
        if (count > 0 && !PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
                             &s->comm_ports_mapping_table, nullptr, nullptr, nullptr, 0)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INVALID_s,
                                        "missing default mapping");
            return fail(nullptr);
        }
        // Has to be set before the public address table is initialised below, because that table
        // is given its own copy of the pointer.
        s->listener = static_cast<PAVO_Transport_UDP_WAN_Listener *>(property->wan_listener_ptr);
    }
    if (!PAVO_Transport_UDPv4_WAN_LocalAddressMappingTable_initialize(
            &s->local_address_mapping_table)) {
        return fail("local address mapping table");
    }
    if (!PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_initialize(
            &s->public_address_mapping_table, s->listener)) {
        return fail("public address mapping table");
    }
    if (!PAVO_Transport_UDPv4_WAN_PingeableDestinationList_initialize(
            &s->pingeable_destination_list)) {
        return fail("pingeable destinations list");
    }
    // Starting from the present time puts the first sweep one full interval away, instead of in
    // the first round of the ping thread.
    s->last_sweep_sec = monotonicSeconds();
    return s;
}

// Attaches the state to its transport and starts the ping thread. When it returns 0, whatever was
// created up to then stays in the state; unbindTransport releases it and copes with the parts that
// are still null.
int PAVO_Transport_UDP_WAN_State_bindTransport(PAVO_Transport_UDP_WAN_State *s,
                                               struct PAVO_Transport_UDP *t) {
    s->transport = t;
    // The mutex belongs to the transport and is just borrowed here; unbindTransport clears the
    // pointer without deleting it.
    s->mutex = t->mutex;
    const PAVO_Transport_ProtectionOps *ops = t->property.parent.protection_ops;
    // A pool is needed only when messages are protected. Its buffers are sized for an encoded
    // ping, which the protection code reports for kPingSize plain bytes. Later, a non-null pool is
    // the sign that pings must be encoded.
    if (ops != nullptr && ops->get_encoded_size != nullptr) {
        const int32_t size =
            ops->get_encoded_size(t->property.parent.domain_participant_ptr, kPingSize);
        REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        poolProperty.growth = {2, 100, -1};
        // A size of zero or less leaves the pool null, so it ends in the same creation failure as
        // a pool that could not be allocated.
        if (size > 0) {
            s->encoded_ping_pool = REDAFastBufferPool_newWithParams(
                size, 16, nullptr, nullptr, nullptr, nullptr, &poolProperty,
                "BINDING_PING encoded RTPS buffer", 0);
        }
        if (s->encoded_ping_pool == nullptr) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                        "pool for BINDING_PING encoded RTPS buffers");
            return 0;
        }
    }
    char name[MOX_OSAPI_THREAD_NAME_SIZE];
    MOXOsapiThread_createTransportThreadName(
        name, t->property.parent.thread_name_prefix,
        t->family == PAVO_TRANSPORT_IP_FAMILY_IPV6 ? "UDP6" : "UDP4", "SBP");
    // Binary, so several wakeups that arrive while a round is running merge into one further
    // round.
    s->wakeup_semaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (s->wakeup_semaphore == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                    "send binding ping sem");
        return 0;
    }
    // Must come before the thread is created. The loop tests this value first, and a thread that
    // started before the store would see another state and end at once.
    storeState(s, PAVO_TRANSPORT_UDP_WAN_THREAD_RUNNING);
    s->thread =
        MOXOsapiJoinableThread_new(name, MOX_OSAPI_THREAD_PRIORITY_DEFAULT, 0x12, -1, nullptr,
                                   PAVO_Transport_UDP_WAN_sendBindingPingThreadLoop, s);
    if (s->thread == nullptr) {
        // No thread exists to report its end, so the state is put back by hand.
        storeState(s, PAVO_TRANSPORT_UDP_WAN_THREAD_NOT_STARTED);
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_ss,
                                    "send binding ping thread", name);
        return 0;
    }
    return 1;
}

// The listener pointer is held in two places, here and in the public address table, and both must
// be cleared to stop callbacks from either.
void PAVO_Transport_UDP_WAN_State_disable_listeners(PAVO_Transport_UDP_WAN_State *s) {
    s->listener = nullptr;
    s->public_address_mapping_table.listener = nullptr;
}

// Undoes bindTransport. The order matters: the thread is asked to stop, woken and joined before
// the semaphore and pool it uses are deleted. A round that has already begun must still be able to
// take the transport mutex in order to finish. Calling it on a state that was bound partly or not
// at all is fine, since each part is tested for null.
int PAVO_Transport_UDP_WAN_State_unbindTransport(PAVO_Transport_UDP_WAN_State *s) {
    if (s->transport != nullptr && s->thread != nullptr) {
        storeState(s, PAVO_TRANSPORT_UDP_WAN_THREAD_STOP_REQUESTED);
        // The stop request is stored first, so the thread that this wakes finds it. A failed
        // wakeup is only logged, because the thread also looks at the state when its periodic wait
        // times out.
        if (!PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(s, nullptr)) {
            PAVO_TransportLog_exception(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_PING_THREAD_WAKEUP_FAILURE);
        }
        if (!MOXOsapiJoinableThread_stopAndDelete(s->thread, kThreadStopWaitMs)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                                        "send binding ping thread");
            // The thread may still be running, so the semaphore, pool and transport pointer are
            // left in place for it.
            return 0;
        }
        s->thread = nullptr;
    }
    if (s->wakeup_semaphore != nullptr) {
        MOXOsapiSemaphore_delete(s->wakeup_semaphore);
        s->wakeup_semaphore = nullptr;
    }
    if (s->encoded_ping_pool != nullptr) {
        REDAFastBufferPool_delete(s->encoded_ping_pool);
        s->encoded_ping_pool = nullptr;
    }
    s->transport = nullptr;
    s->mutex = nullptr;
    return 1;
}

// Frees what the state owns outside of a binding. The thread, wakeup semaphore and pool are not
// touched, so unbindTransport has to succeed first. NULL is accepted.
void PAVO_Transport_UDP_WAN_State_delete(PAVO_Transport_UDP_WAN_State *s) {
    if (s == nullptr) {
        return;
    }
    finalizeTables(s);
    // Created on demand by decodeBindingPing, so it may well be null here.
    if (s->decode_buffer != nullptr) {
        MOXOsapiHeap_freeBufferNotAligned(s->decode_buffer);
    }
    if (s->delay_semaphore != nullptr) {
        MOXOsapiSemaphore_delete(s->delay_semaphore);
    }
    std::memset(s, 0, sizeof(*s));
    MOXOsapiHeap_freeStructure(s);
}

int PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(PAVO_Transport_UDP_WAN_State *s,
                                                         const struct MOXNtpTime *delay) {
    // No delay, or a delay of zero, gives the semaphore directly on the calling thread. Any other
    // delay goes through the event thread, which gives the semaphore when the time has come.
    if (delay == nullptr || (delay->sec == 0 && delay->frac == 0)) {
        if (s->wakeup_semaphore == nullptr ||
            MOXOsapiSemaphore_give(s->wakeup_semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
            return 0;
        }
        return 1;
    }
    PAVO_Transport_UDP *t = s->transport;
    const MOXEventActivityContextStorage activity = eventActivity("WAKEUP BINDING PING");
    // The payload is the value of the transport pointer, hence the address of t and the size of a
    // pointer. The state itself is not passed: the handler looks it up again from the transport,
    // as it may have changed by the time the event runs.
    if (t == nullptr || t->event_thread == nullptr ||
        !PAVO_Transport_UDP_EventThread_post_event(
            t->event_thread, delay, &PAVO_Transport_UDP_WAN_g_wakeupBindingPingThreadEventListener,
            &t, static_cast<int>(sizeof(t)), &activity)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "post event");
        return 0;
    }
    return 1;
}

int PAVO_Transport_UDP_WAN_onWakeupBindingPingThreadEvent(const struct MOXEventListener *,
                                                          struct MOXNtpTime *, struct MOXNtpTime *,
                                                          const struct MOXNtpTime *,
                                                          const struct MOXNtpTime *,
                                                          const struct MOXNtpTime *, void *storage,
                                                          struct REDAWorker *) {
    PAVO_Transport_UDP *t = nullptr;
    // Mirrors the posting side: the storage holds the bytes of a transport pointer.
    std::memcpy(&t, storage, sizeof(t));
    if (t == nullptr) {
        return 0;
    }
    MutexGuard lock(t->mutex);
    if (!lock.ok()) {
        return 0;
    }
    State *s = t->wan_state;
    // Both can be null if the state was removed or unbound between the post and now. The event
    // then does nothing.
    if (s != nullptr && s->wakeup_semaphore != nullptr &&
        MOXOsapiSemaphore_give(s->wakeup_semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 0;
}

// Adds or updates a destination and, when that changed something and send_now is set, has it
// pinged. With defer_pings the ping thread is woken and pings the whole list; otherwise this call
// sends to the one destination itself and gives the mutex for a while as it does so. The caller
// must hold the mutex, and must not trust pointers into the tables afterwards.
int PAVO_Transport_UDP_WAN_State_assertPingableDestination(
    PAVO_Transport_UDP_WAN_State *s, uint32_t rtps_port, const PAVO_Transport_UDP_WAN_UUID *uuid,
    uint32_t public_address, uint16_t public_port, int32_t kind, int update_only, int send_now) {
    int changed = 0;
    Destination *d = PAVO_Transport_UDPv4_WAN_PingeableDestinationList_assertDestination(
        &s->pingeable_destination_list, &changed, rtps_port, uuid, public_address, public_port,
        kind, update_only);
    if (d == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                    "pingeable destination");
        return 0;
    }
    if (s->transport != nullptr && changed && send_now && s->defer_pings) {
        // Failure is only logged here, since the destination is in the list and the next periodic
        // round pings it anyway. A failed direct send below does return 0, though the destination
        // stays in the list then as well.
        if (!PAVO_Transport_UDP_WAN_State_wakeupBindingPingThread(s, nullptr)) {
            PAVO_TransportLog_exception(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDP_PING_THREAD_WAKEUP_FAILURE);
        }
    } else if (s->transport != nullptr && changed && send_now) {
        const Destination copy = *d; // the mutex is given while pings go out
        if (!PAVO_Transport_UDP_WAN_State_sendBindingPingToDestination(s, &copy)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &PAVO_TRANSPORT_LOG_SEND_FAILURE_s,
                                        "binding ping");
            return 0;
        }
    }
    return 1;
}

// Sends one ping for each combination of usable receive resource, local interface and shared RTPS
// port. A resource with 3 shared ports on a host with 2 interfaces gives 6 pings. The mutex must
// be held on entry; it is given and taken again around each ping, so tables and lists may change
// during the call.
int PAVO_Transport_UDP_WAN_State_sendBindingPingToDestination(
    PAVO_Transport_UDP_WAN_State *s,
    const PAVO_Transport_UDPv4_WAN_PingeableDestination *destination) {
    // Local destinations need no NAT binding, so skipping them counts as success.
    if (destination->kind == PAVO_TRANSPORT_UDP_WAN_DESTINATION_KIND_LOCAL) {
        return 1;
    }
    PAVO_Transport_UDP *t = s->transport;
    if (t == nullptr) {
        return 0;
    }
    // The destination may go while the mutex is given: keep what is needed.
    const uint32_t toAddress = destination->address;
    const uint16_t toPort = destination->port;
    PoolBuffer encoded(s->encoded_ping_pool);
    // Running out of buffers is logged but reported as success, so the thread goes on with the
    // other destinations and this one gets its turn in the next round.
    if (s->encoded_ping_pool != nullptr && encoded.get() == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_GET_FAILURE_s,
                                    "encoded BINDING_PING buffer");
        return 1;
    }
    const uint32_t *prefix = t->property.parent.participant_guid_prefix;
    ActivityScope scope(prefix, "SEND BINDING PING");
    // Destinations are kept in host byte order and converted here, once for all the pings of the
    // call.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    to.sin_addr.s_addr = htonl(toAddress);

    // Snapshot of the change counter of the receive resource list. As long as it is the same after
    // the mutex is taken back, the node n and its socket are still valid.
    int64_t epoch = t->recv_resource_epoch;
restart:
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&t->recv_resources); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast requires the list node to be the first member of the resource.
        auto *r = reinterpret_cast<RecvResource *>(n);
        // The marker in the socket field means that the resource has no socket of its own and
        // sends through the transport's unisocket. It is tested before the sign, so a marker is
        // not mistaken for a closed socket.
        const bool shared = r->socket == kUnisocketMarker;
        // Passes over resources without a socket, those being shut down and those without ports.
        // The last test also guarantees that shared_ports[0] exists for the lookup below.
        if ((!shared && r->socket < 0) || pavo::loadAcquire(r->shut_down) ||
            r->shared_port_count <= 0) {
            continue;
        }
        // Used just for the log line below. It is looked up once, for the first shared port of the
        // resource.
        uint16_t hostPort = 0;
        if (!PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
                &s->comm_ports_mapping_table, &hostPort, nullptr, nullptr,
                static_cast<uint32_t>(r->shared_ports[0].port))) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INVALID_s,
                                        "missing default mapping");
            return 0;
        }
        for (int32_t i = 0; i < t->interface_count; ++i) {
            const uint32_t ifaceAddress = ipv4Word(&t->interfaces[i].address);
            PAVO_Transport_UDP_WAN_UUID uuid;
            // The UUID combines the participant prefix with the interface address, so pings from
            // different interfaces of one participant are told apart by their receiver.
            PAVO_Transport_UDP_WAN_UUID_populate(&uuid, prefix, ifaceAddress);
            for (int32_t k = 0; k < r->shared_port_count; ++k) {
                // Copied while the mutex is held, because prepare and the send below must not read
                // the resource again before the epoch has been compared.
                const int socket = shared ? t->unisocket : r->socket;
                const uint32_t rtpsPort = static_cast<uint32_t>(r->shared_ports[k].port);
                unsigned char ping[kPingSize];
                const unsigned char *message = ping;
                // Outside the mutex: the ping is built, encoded when pings
                // are protected, logged and held for the test hook's delay;
                // its length, or 0 when it is not to be sent.
                auto prepare = [&]() -> int32_t {
                    PAVO_Transport_UDP_WAN_serializeBindingPing(ping, prefix, rtpsPort, &uuid,
                                                                shared ? 1 : 0);
                    int32_t length = kPingSize;
                    if (encoded.get() != nullptr) {
                        const PAVO_Transport_ProtectionOps *ops = t->property.parent.protection_ops;
                        // The message header and the submessage.
                        REDABuffer parts[2] = {{kHeaderPart, reinterpret_cast<char *>(ping)},
                                               {kPingSize - kHeaderPart,
                                                reinterpret_cast<char *>(ping + kHeaderPart)}};
                        // The length goes in as the room available and comes back as the number of
                        // bytes written. That is why the capacity is saved first and the result
                        // checked against it.
                        REDABuffer out = {REDAFastBufferPool_getBufferSize(s->encoded_ping_pool),
                                          reinterpret_cast<char *>(encoded.get())};
                        const int32_t capacity = out.length;
                        if (ops->encode == nullptr ||
                            !ops->encode(t->property.parent.domain_participant_ptr, &out, parts,
                                         2) ||
                            out.length <= 0 || out.length > capacity) {
                            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                                        "encode binding ping");
                            return 0;
                        }
                        message = encoded.get();
                        length = out.length;
                    }
                    PAVO_TransportLog_paramString(
                        MOX_LOG_BIT_PERIODIC, kUdpSubmodule,
                        "RR(%d)-(%d.%d.%d.%d:%d) - Sending ping to %d.%d.%d.%d:%d\n",
                        static_cast<int>(rtpsPort), static_cast<int>(ifaceAddress >> 24),
                        static_cast<int>((ifaceAddress >> 16) & 0xFF),
                        static_cast<int>((ifaceAddress >> 8) & 0xFF),
                        static_cast<int>(ifaceAddress & 0xFF), static_cast<int>(hostPort),
                        static_cast<int>(toAddress >> 24),
                        static_cast<int>((toAddress >> 16) & 0xFF),
                        static_cast<int>((toAddress >> 8) & 0xFF),
                        static_cast<int>(toAddress & 0xFF), static_cast<int>(toPort));
                    // Exists only after a test has asked for it. Each ping then waits here until
                    // the test gives the semaphore, with in_delay at 1 so the test can tell that
                    // the mutex is free and a ping is pending.
                    if (s->delay_semaphore != nullptr) {
                        pavo::storeRelease(s->in_delay, 1);
                        const int rc = MOXOsapiSemaphore_take(s->delay_semaphore, nullptr);
                        pavo::storeRelease(s->in_delay, 0);
                        if (rc != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
                            PAVO_TransportLog_exception(kUdpSubmodule,
                                                        &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
                            return 0;
                        }
                    }
                    return length;
                };
                // Encoding and the test delay can take long, and other threads need the mutex in
                // the meantime.
                if (!give(s->mutex)) {
                    return 0;
                }
                const int32_t length = prepare();
                // Callers expect to hold the mutex again on return, so a failed take is tried a
                // second time before giving up.
                if (!take(s->mutex) && !take(s->mutex)) {
                    return 0;
                }
                // Tested after the mutex is back and not straight after prepare, so that this
                // return also leaves it held.
                if (length == 0) {
                    return 0;
                }
                // A resource destroyed while the mutex was released may have
                // closed this socket, and its number may name another one
                // now: send only while the list is unchanged, under the mutex
                // that the destroy takes before it closes.
                if (t->recv_resource_epoch != epoch) {
                    // The walk starts over from the head because n may point to a destroyed
                    // resource. Resources that were pinged before the change are pinged again,
                    // which does no more than refresh their bindings once more.
                    epoch = t->recv_resource_epoch;
                    goto restart;
                }
                // Sent with the mutex held, so it must not block: when the socket buffer is full
                // the call fails at once instead of stalling the transport.
                const ssize_t sent =
                    sendto(socket, message, static_cast<size_t>(length), MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr *>(&to), sizeof(to));
                // Covers both -1 and a short count. The ping is dropped and the loop goes on, as
                // the next periodic round sends it again.
                if (sent < length) {
                    PAVO_UdpLog_template(MOX_LOG_BIT_LOCAL, &MOX_LOG_FAILED_TO_SEND_TEMPLATE,
                                         "Message to server's socket. Route reflector socket "
                                         "could be already destroyed");
                }
                pavo::fetchAdd(t->statistics.binding_pings_sent, 1, std::memory_order_release);
                pavo::fetchAdd(t->statistics.binding_ping_bytes_sent, static_cast<uint64_t>(length),
                               std::memory_order_release);
                if (i >= t->interface_count) {
                    break; // the interface table shrank meanwhile
                }
            }
        }
    }
    return 1;
}

void *PAVO_Transport_UDP_WAN_sendBindingPingThreadLoop(void *param) {
    auto *s = static_cast<State *>(param);
    PAVO_Transport_UDP *t = s->transport;
    const int32_t period =
        t->property.binding_ping_period > 0 ? t->property.binding_ping_period : 0;
    // Converts milliseconds to seconds and a 32-bit binary fraction, with about 2^32 / 1000 units
    // to the millisecond. A period of 1500 gives 1 second and 500 * 4294912 = 2147456000, just
    // under half of 2^32. The largest remainder, 999, gives 4290617088 and still fits.
    const MOXNtpTime wait = {period / 1000, static_cast<uint32_t>(period % 1000) * 4294912u};
    {
        // Lives in an inner block so that it leaves the thread's activity context before the state
        // is set to ended.
        ActivityScope scope(t->property.parent.participant_guid_prefix,
                            "PERIODIC SEND BINDING PING");
        PAVO_Transport_UDPv4_WAN_PingeableDestinationList *list = &s->pingeable_destination_list;
        while (loadState(s) == PAVO_TRANSPORT_UDP_WAN_THREAD_RUNNING) {
            const int rc = MOXOsapiSemaphore_take(s->wakeup_semaphore, &wait);
            // A timeout is the normal periodic case and OK means somebody asked for a round; both
            // lead to a round of pings.
            if (rc != MOX_OSAPI_SEMAPHORE_STATUS_OK && rc != MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
                break;
            }
            // Tested again because the wakeup may have come from unbindTransport. Leaving here
            // avoids a last round of pings and the wait for the mutex.
            if (loadState(s) != PAVO_TRANSPORT_UDP_WAN_THREAD_RUNNING) {
                break;
            }
            MutexGuard lock(s->mutex);
            if (!lock.ok()) {
                break;
            }
            // The iterator is kept in the list and not on this stack. Each send gives the mutex,
            // so the list can change between two steps, and code that changes it can reach the
            // position of this walk.
            while (REDAManagedSkiplistIterator_next(&list->iterator)) {
                const auto *d = static_cast<const Destination *>(list->iterator.element);
                if (!PAVO_Transport_UDP_WAN_State_sendBindingPingToDestination(s, d)) {
                    PAVO_TransportLog_exception(kUdpSubmodule, &PAVO_TRANSPORT_LOG_SEND_FAILURE_s,
                                                "binding ping");
                    // Ends this round but not the thread. The destinations behind the failed one
                    // wait for the next round.
                    break;
                }
            }
            // Rewinds the iterator for the next round, also when the walk above was cut short.
            REDAManagedSkiplistIterator_initialize(&list->iterator, &list->list);
            const int64_t now = monotonicSeconds();
            // Checked once per round and still under the mutex, which the sweep needs. The real
            // interval is thus the sweep time rounded up to the next round.
            if (now - s->last_sweep_sec >= PAVO_TRANSPORT_UDP_WAN_LEARNED_MAPPING_SWEEP_SEC) {
                s->last_sweep_sec = now;
                sweepLearnedMappings(s);
            }
            pavo::fetchAdd(t->statistics.binding_ping_thread_loops, 1, std::memory_order_release);
            // Released by hand instead of by the destructor so that a failure can end the loop.
            if (!lock.release()) {
                break;
            }
        }
    }
    // Reached on every way out of the loop, so this value tells that the thread has left it,
    // whether asked to or after an error.
    storeState(s, PAVO_TRANSPORT_UDP_WAN_THREAD_ENDED);
    return nullptr;
}

// Turns text into a public, bidirectional WAN address. A public address must come without a port,
// which is then taken from the default port mapping; an initial peer must have the form host:port.
// For a peer "somehost:7400" the host part "somehost" is converted and the port becomes 7400.
// Returns 0 on failure, with address_out not yet written, and otherwise the non-zero result of the
// conversion.
int PAVO_Transport_UDP_WAN_State_stringToV4Address(PAVO_Transport_UDP_WAN_State *s,
                                                   PAVO_Transport_Address_t *address_out,
                                                   const char *text, int is_public,
                                                   int take_mutex) {
    if (text == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_BAD_PARAMETER_s, "address text");
        return 0;
    }
    const size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(kTextMax)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, kTextMax,
                                    static_cast<int>(length + 1));
        return 0;
    }
    char host[kTextMax];
    // Works on a copy because the text is cut at the colon below. The extra byte is the
    // terminator, which the length check above has made room for.
    std::memcpy(host, text, length + 1);
    char *colon = std::strchr(host, ':');
    uint16_t port = 0;
    if (is_public) {
        if (colon != nullptr) {
            PAVO_TransportLog_exception(
                kUdpSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                "UDPv4_WAN public addresses cannot contain ':'. If you are trying to setup the "
                "publicPort for a publicAddress, use the comm_ports property instead.");
            return 0;
        }
        // With take_mutex at 0 the caller already holds the mutex, and the guard must not take it
        // a second time.
        auto lock = MutexGuard::unlessHeld(s->mutex, !take_mutex);
        if (!lock.ok()) {
            return 0;
        }
        uint16_t publicPort = 0;
        // Without a default mapping the port stays 0, and that is not treated as an error.
        if (PAVO_Transport_UDP_WAN_CommPortsMappingTable_getMapping(
                &s->comm_ports_mapping_table, nullptr, &publicPort, nullptr, 0)) {
            port = publicPort;
        }
        if (!lock.release()) {
            return 0;
        }
    } else {
        if (colon == nullptr) {
            PAVO_TransportLog_exception(
                kUdpSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                "UDPv4_WAN initial peers addresses must contain ':'. If you are trying to setup "
                "a UDPv4_WAN initial peers, the expected format is: "
                "udpv4_wan://<publicAddress/hostname>:<publicPort>");
            return 0;
        }
        *colon = '\0';
        const char *portText = colon + 1;
        // One to five characters, all of them digits. This keeps out signs and blanks, which
        // strtoul would accept, and makes overflow impossible: the largest value it can see is
        // 99999. "65536" passes this test and is refused by the range check below.
        bool digits = portText[0] != '\0' && std::strlen(portText) <= 5;
        for (const char *c = portText; digits && *c != '\0'; ++c) {
            digits = *c >= '0' && *c <= '9';
        }
        const unsigned long value = digits ? std::strtoul(portText, nullptr, 10) : 0;
        if (!digits || value > 65535) {
            PAVO_TransportLog_exception(kUdpSubmodule,
                                        &PAVO_TRANSPORT_LOG_UDPv4_INVALID_PORT_IN_ADDRESS_sss,
                                        "public", portText, text);
            return 0;
        }
        port = static_cast<uint16_t>(value);
    }
    if (PAVO_Transport_SocketUtil_V4StringAddress_isMalformed(text)) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kUdpSubmodule,
                                             &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                             "malformed address: %s\n", text);
        return 0;
    }
    PAVO_Transport_Address_t converted;
    const int rc = PAVO_Transport_SocketUtil_V4StringAddress_to_transportAddress(&converted, host);
    if (rc == 0) {
        return 0;
    }
    // The UUID flag is not set for these addresses, so the UUID parts are filled with zeros.
    const uint32_t zeroPrefix[3] = {0, 0, 0};
    PAVO_Transport_UDPv4_WAN_Address_populate(address_out,
                                              PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC |
                                                  PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR,
                                              zeroPrefix, 0, 0, ipv4Word(&converted), port);
    return rc;
}

// Decodes a protected ping into a buffer owned by the state; the result is in decode_buffer and
// decoded_length until the next call. No lock is taken and the buffer is shared between calls, so
// calls must not overlap. Returns 0 when there is no transport or decoder, when the message is
// empty, or when decoding fails.
int PAVO_Transport_UDP_WAN_State_decodeBindingPing(PAVO_Transport_UDP_WAN_State *s,
                                                   const struct REDABuffer *message) {
    PAVO_Transport_UDP *t = s->transport;
    const PAVO_Transport_ProtectionOps *ops =
        t != nullptr ? t->property.parent.protection_ops : nullptr;
    if (ops == nullptr || ops->decode == nullptr || message == nullptr || message->length <= 0) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "decode binding ping");
        return 0;
    }
    // The buffer grows but does not shrink. With a capacity of 100, a message of 120 bytes
    // replaces it by one of 120, and a later message of 80 reuses that. The old content is not
    // needed, so it is freed before the new allocation.
    if (message->length > s->decode_capacity) {
        if (s->decode_buffer != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(s->decode_buffer);
            s->decode_buffer = nullptr;
        }
        // Reset before allocating, so that after a failure the capacity agrees with the null
        // buffer and the next call tries again.
        s->decode_capacity = 0;
        s->decoded_length = 0;
        if (!MOXOsapiHeap_allocateBufferNotAligned(&s->decode_buffer, message->length)) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                                        static_cast<int>(message->length));
            return 0;
        }
        s->decode_capacity = message->length;
    }
    REDABuffer out = {s->decode_capacity, reinterpret_cast<char *>(s->decode_buffer)};
    // As when encoding, the length goes in as capacity and comes back as the decoded size. A size
    // outside 0 to the capacity is treated as a decoding failure.
    if (!ops->decode(t->property.parent.domain_participant_ptr, &out, message) || out.length < 0 ||
        out.length > s->decode_capacity) {
        s->decoded_length = 0;
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "decode binding ping");
        return 0;
    }
    s->decoded_length = out.length;
    return 1;
}

// Parses a plain ping on the receiving side and passes its content on to the event thread, where
// the handler below updates the mapping table. The mutex is not taken here. The source must point
// to a sockaddr_in; its address is what the sender looks like from outside its NAT, and so it is
// the value worth learning.
int PAVO_Transport_UDP_WAN_deserializeV4BindingPingAndPostEvent(PAVO_Transport_UDP_WAN_State *s,
                                                                const struct REDABuffer *message,
                                                                const void *source) {
    PAVO_Transport_UDP *t = s->transport;
    if (t == nullptr || t->event_thread == nullptr) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "post event");
        return 0;
    }
    ActivityScope scope(t->property.parent.participant_guid_prefix, "PROCESS BINDING PING");
    PAVO_Transport_UDP_WAN_BindingPingEvent event;
    std::memset(&event, 0, sizeof(event));
    uint32_t rtpsPort = 0;
    int sharedSocket = 0;
    // The deserializer is given no length, so the size has to be checked before it is called.
    if (message == nullptr || message->pointer == nullptr || message->length < kPingSize ||
        !PAVO_Transport_UDP_WAN_deserializeBindingPing(
            &rtpsPort, &event.uuid, &sharedSocket,
            reinterpret_cast<const unsigned char *>(message->pointer))) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                    "deserialize binding ping");
        return 0;
    }
    sockaddr_in from;
    // Copied because the source is an untyped pointer whose alignment is not known here.
    std::memcpy(&from, source, sizeof(from));
    event.transport = t;
    event.rtps_port = rtpsPort;
    // The bidirectional flag is set only when the sender marked the ping as coming from a shared
    // socket, one that it also receives on.
    event.flags = static_cast<uint8_t>(
        PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_UUID | PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_PUBLIC |
        (sharedSocket ? PAVO_TRANSPORT_UDP_WAN_ADDRESS_FLAG_BIDIR : 0));
    // Stored in host byte order, as the destinations in the sending code are.
    event.source_address = ntohl(from.sin_addr.s_addr);
    event.source_port = ntohs(from.sin_port);
    const MOXNtpTime zero = {0, 0};
    const MOXEventActivityContextStorage activity = eventActivity("PROCESS BINDING PING");
    if (!PAVO_Transport_UDP_EventThread_post_event(
            t->event_thread, &zero, &PAVO_Transport_UDP_WAN_g_processV4BindingPingEventListener,
            &event, static_cast<int>(sizeof(event)), &activity)) {
        PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ANY_FAILURE_s, "post event");
        return 0;
    }
    return 1;
}

int PAVO_Transport_UDP_WAN_onProcessV4BindingPingEvent(const struct MOXEventListener *,
                                                       struct MOXNtpTime *, struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *,
                                                       const struct MOXNtpTime *, void *storage,
                                                       struct REDAWorker *) {
    PAVO_Transport_UDP_WAN_BindingPingEvent event;
    std::memcpy(&event, storage, sizeof(event));
    PAVO_Transport_UDP *t = event.transport;
    if (t == nullptr) {
        return 0;
    }
    // The table and the state pointer are shared with the ping thread and the API calls, so
    // everything from here on happens under the transport mutex.
    MutexGuard lock(t->mutex);
    if (!lock.ok()) {
        return 0;
    }
    State *s = t->wan_state;
    if (s != nullptr) {
        PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable *table =
            &s->public_address_mapping_table;
        // Pings are not authenticated: only a pair that send resources already
        // address learns where its peer is reached.
        if (findPublic(table, event.rtps_port, event.uuid,
                       PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_SEND_RESOURCE) == nullptr) {
            PAVO_TransportLog_paramString(MOX_LOG_BIT_PERIODIC, kUdpSubmodule,
                                          "binding ping for RTPS port %u without send resource\n",
                                          static_cast<unsigned>(event.rtps_port));
        } else {
            // The learned mapping is a second record with the same port and UUID but another kind,
            // beside the one of the send resource. When the peer's NAT gives it a new address or
            // port, the next ping brings the new values here.
            PublicInfo *record = PAVO_Transport_UDPv4_WAN_PublicAddressMappingTable_assertMapping(
                table, event.rtps_port, &event.uuid, PAVO_TRANSPORT_UDP_WAN_MAPPING_KIND_LEARNED,
                event.source_address, event.source_port, event.flags);
            if (record == nullptr) {
                PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                                            "public address mapping");
            } else {
                // Marks the mapping as refreshed. Without this the sweep would drop it even though
                // pings keep coming.
                record->idle_sweeps = 0;
            }
        }
    }
    return 0;
}

/* ---- test hooks ---- */

void PAVO_Transport_UDP_WAN_disableSendingBindingPingOnRRCreationTestOnly(
    struct PAVO_Transport_UDP *t) {
    // A null transport, or one without a WAN state, is ignored here; the query below answers 0 for
    // both.
    if (t != nullptr && t->wan_state != nullptr) {
        t->wan_state->no_ping_on_new_receive_resource = 1;
    }
}

int PAVO_Transport_UDP_WAN_isSendingBindingPingOnRRCreationDisableTestOnly(
    struct PAVO_Transport_UDP *t) {
    return t != nullptr && t->wan_state != nullptr ? t->wan_state->no_ping_on_new_receive_resource
                                                   : 0;
}

struct MOXOsapiSemaphore *
PAVO_Transport_UDP_WAN_createBindingPingDelaySemaphoreTestOnly(struct PAVO_Transport_UDP *t) {
    if (t == nullptr || t->wan_state == nullptr) {
        return nullptr;
    }
    State *s = t->wan_state;
    // Created on the first call and handed out again on later ones. The state keeps ownership and
    // deletes it in State_delete, so the test must not. From the first call on, each ping waits
    // for one give of this semaphore.
    if (s->delay_semaphore == nullptr) {
        const MOXOsapiSemaphoreProperty property = {0, 0};
        s->delay_semaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_COUNTING, &property);
        if (s->delay_semaphore == nullptr) {
            PAVO_TransportLog_exception(kUdpSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                                        "send binding ping delay sem");
        }
    }
    return s->delay_semaphore;
}

// Returns 1 while a ping is waiting on the delay semaphore. It can be called without the mutex, as
// the acquire load pairs with the release stores around that wait.
int PAVO_Transport_UDP_WAN_inBindingPingDelayTestOnly(struct PAVO_Transport_UDP *t) {
    return t != nullptr && t->wan_state != nullptr ? pavo::loadAcquire(t->wan_state->in_delay) : 0;
}

} // extern "C"
