// The interface tracker: snapshots of the interface list, compared on every
// refresh, with a thread that refreshes on routing notifications or polls.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_socket.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_time.h"
#include "pavo/atomic.hpp"
#include "socket/InterfaceTrackerImpl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#define TRACKER_LOG(level, message, ...)                                                           \
    MOXOsapiLog_logAt(level, MOX_OSAPI_SUBMODULE_MASK_SOCKET, message, ##__VA_ARGS__)
#define TRACKER_ERROR(text) TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s, text)

using Tracker = MOXOsapiInterfaceTracker;
using Description = MOXOsapiSocket_InterfaceDescription;
using Metadata = MOXOsapiQueryInterfaceMetadata;
using Snapshot = MOXOsapiInterfaceTrackerSnapshot;

namespace {

constexpr uint32_t kThreadOptions = 0x12;
constexpr int kPollTimeoutMs = 100;
constexpr unsigned kNoLimit = 0xFFFFFFFFu;

Snapshot &current(Tracker *t) {
    return t->slots[t->currentSlot];
}
Snapshot &previous(Tracker *t) {
    return t->slots[t->previousSlot];
}
Snapshot &spare(Tracker *t) {
    return t->slots[t->spareSlot];
}

// The mutex that guards the snapshots (and is held across a loan).
struct LoanReport {
    static void takeFailed() { TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MUTEX_TAKE_FAILURE); }
    static void giveFailed() { TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MUTEX_GIVE_FAILURE); }
};
using LoanLock = pavo::osapi::SemaphoreGuard<LoanReport>;

// A loan holds the mutex from the loan call to the return call.
bool takeLoan(Tracker *t) {
    if (MOXOsapiSemaphore_take(t->interfaceDataLoanMutex, nullptr) !=
        MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        LoanReport::takeFailed();
        return false;
    }
    return true;
}

void giveLoan(Tracker *t) {
    if (MOXOsapiSemaphore_give(t->interfaceDataLoanMutex) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        LoanReport::giveFailed();
    }
}

// Joins the names of a snapshot with ", " into a 256-byte text (cut when longer).
void joinNames(const Snapshot &s, char (&text)[256]) {
    size_t used = 0;
    text[0] = '\0';
    for (int i = 0; i < s.count; ++i) {
        const char *name = s.array[i].name != nullptr ? s.array[i].name : "";
        const int n =
            std::snprintf(text + used, sizeof(text) - used, "%s%s", i > 0 ? ", " : "", name);
        if (n < 0 || used + size_t(n) >= sizeof(text)) {
            return;
        }
        used += size_t(n);
    }
}

bool sameAddressAndIndex(const Description &a, const Description &b) {
    return a.index == b.index && MOXOsapiInterfaceTracker_sameInterfaces(a.address, b.address) == 0;
}

void removeAt(Description *array, int *count, int i) {
    array[i] = array[*count - 1];
    --*count;
}

// The refresh; the loan mutex is held.
int updateInterfacesUnsafe(Tracker *t) {
    Snapshot &next = spare(t);
    if (!MOXOsapiSocket_getInterfaces(&next.list, &next.listState, &next.array, &next.count,
                                      t->addressKind, t->requiredFlags, 0, t->queryDescriptor)) {
        TRACKER_ERROR("get interfaces failed");
        return 0;
    }
    if (next.count > next.metadataCapacity) {
        Metadata *fresh = nullptr;
        if (!MOXOsapiHeap_allocateArray(&fresh, next.count,
                                        struct MOXOsapiQueryInterfaceMetadata)) {
            TRACKER_ERROR("allocate array failed");
            return 0;
        }
        MOXOsapiHeap_freeArray(next.metadata);
        next.metadata = fresh;
        next.metadataCapacity = next.count;
    }
    MOXOsapiInterfaceTracker_mergeDuplicatedInterfacesUnsafe(next.array, &next.count);

    Snapshot &cur = current(t);
    for (int i = 0; i < cur.count; ++i) {
        cur.metadata[i].removed = 1;
    }
    for (int i = 0; i < next.count; ++i) {
        next.metadata[i] = Metadata{-1, 0, 1, 0};
    }
    bool changed = false;
    if (next.count != cur.count) {
        changed = true;
        char before[256], after[256];
        joinNames(cur, before);
        joinNames(next, after);
        TRACKER_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_INTERFACE_LIST_CHANGED_ss, before,
                    after);
    }
    for (int i = 0; i < next.count; ++i) {
        for (int j = 0; j < cur.count; ++j) {
            if (!sameAddressAndIndex(next.array[i], cur.array[j])) {
                continue;
            }
            if (!next.metadata[i].added || !cur.metadata[j].removed) {
                TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_s,
                            "Network interface found multiple times");
            }
            next.metadata[i].added = 0;
            cur.metadata[j].removed = 0;
            if (next.array[i].flags == cur.array[j].flags) {
                next.metadata[i].epoch = cur.metadata[j].epoch;
            } else {
                next.metadata[i].flagsChanged = 1;
                changed = true;
                TRACKER_LOG(MOX_LOG_BIT_LOCAL, &MOX_OSAPI_PROCESS_LOG_INTERFACE_FLAGS_CHANGED_xxs,
                            cur.array[j].flags, next.array[i].flags, next.array[i].name);
            }
        }
        if (next.metadata[i].added) {
            next.metadata[i].epoch = t->epoch + 1;
        }
    }
    for (int j = 0; j < cur.count; ++j) {
        changed = changed || cur.metadata[j].removed;
    }
    if (!changed) {
        return 0;
    }
    ++t->epoch;
    const int oldPrevious = t->previousSlot;
    t->previousSlot = t->currentSlot;
    t->currentSlot = t->spareSlot;
    t->spareSlot = oldPrevious;
    return 1;
}

void notify(Tracker *t) {
    if (t->listener.onEvent == nullptr) {
        return;
    }
    const Snapshot &prev = previous(t);
    for (int i = 0; i < prev.count; ++i) {
        if (prev.metadata[i].removed) {
            const MOXOsapiInterfaceTrackerEvent e{MOX_OSAPI_INTERFACE_TRACKER_EVENT_REMOVED,
                                                  &prev.array[i]};
            t->listener.onEvent(t->listener.userData, t, &e);
        }
    }
    const Snapshot &cur = current(t);
    for (int i = 0; i < cur.count; ++i) {
        int32_t kind = -1;
        if (cur.metadata[i].added) {
            kind = MOX_OSAPI_INTERFACE_TRACKER_EVENT_ADDED;
        } else if (cur.metadata[i].flagsChanged) {
            kind = MOX_OSAPI_INTERFACE_TRACKER_EVENT_FLAGS_CHANGED;
        }
        if (kind >= 0) {
            const MOXOsapiInterfaceTrackerEvent e{kind, &cur.array[i]};
            t->listener.onEvent(t->listener.userData, t, &e);
        }
    }
}

void *pollingFnc(void *param) {
    auto *t = static_cast<Tracker *>(param);
    MOXNtpTime period;
    MOXNtpTime_packFromMillisec(period, t->pollPeriod);
    for (;;) {
        MOXOsapiInterfaceTracker_updateInterfacesAndNofify(t);
        if (MOXOsapiSemaphore_take(t->waitSemaphore, &period) == MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            return nullptr; // given by finalize
        }
    }
}

void processInterfaceEvent(Tracker *t) {
    std::memset(t->receiveBuffer, 0, sizeof(t->receiveBuffer));
    iovec iov{t->receiveBuffer, sizeof(t->receiveBuffer)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(t->netlinkSocket, &msg, MSG_DONTWAIT);
    if (n < 0) {
        TRACKER_ERROR("recvmsg on asynchronous interface change detection returned error");
    } else if (n == 0) {
        TRACKER_ERROR("recvmsg on asynchronous interface change detection returned EOF");
    }
    // Any notification means a full re-enumeration; the content is not read.
    MOXOsapiInterfaceTracker_updateInterfacesAndNofify(t);
}

void *notificationFnc(void *param) {
    auto *t = static_cast<Tracker *>(param);
    while (!pavo::loadAcquire(t->stopNotification)) {
        pollfd pfd{t->netlinkSocket, POLLIN, 0};
        const int rc = poll(&pfd, 1, kPollTimeoutMs);
        if (rc < 0) {
            if (errno != EINTR) {
                TRACKER_ERROR("recvmsg on asynchronous interface change detection returned error");
            }
            continue;
        }
        if (rc == 0) {
            continue;
        }
        if (pavo::loadAcquire(t->stopNotification)) {
            break;
        }
        TRACKER_LOG(MOX_LOG_BIT_LOCAL, &MOX_LOG_ANY_s, "interface change event received");
        processInterfaceEvent(t);
    }
    return nullptr;
}

MOXOsapiJoinableThread *startThread(Tracker *t, const char *name, MOXOsapiThreadOnSpawned fnc) {
    char threadName[16];
    std::memcpy(threadName, name, sizeof(threadName));
    threadName[sizeof(threadName) - 1] = '\0';
    return MOXOsapiJoinableThread_new(threadName, MOX_OSAPI_THREAD_PRIORITY_DEFAULT, kThreadOptions,
                                      -1, nullptr, fnc, t);
}

bool openNetlink(Tracker *t) {
    t->netlinkSocket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (t->netlinkSocket < 0) {
        TRACKER_ERROR("Socket creation error!");
        return false;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = 0;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    static_assert((RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR) == 0x111, "groups");
    if (bind(t->netlinkSocket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        TRACKER_ERROR("Socket bind failed!");
        return false;
    }
    return true;
}

void releaseSnapshot(Snapshot &s) {
    MOXOsapiSocket_freeInterfaces(s.listState, s.list, 0, s.array);
    MOXOsapiHeap_freeArray(s.metadata);
    s = Snapshot{};
}

} // namespace

void MOXOsapiInterfaceTracker_mergeDuplicatedInterfacesUnsafe(Description *array, int *count) {
    for (int i = 0; i < *count;) {
        if (array[i].flags & MOX_OSAPI_SOCKET_INTERFACE_FLAG_SLAVE) {
            removeAt(array, count, i); // the moved entry is examined next
        } else {
            ++i;
        }
    }
    constexpr uint32_t up = MOX_OSAPI_SOCKET_INTERFACE_FLAG_UP;
    constexpr uint32_t running = MOX_OSAPI_SOCKET_INTERFACE_FLAG_RUNNING;
    constexpr uint32_t multicast = MOX_OSAPI_SOCKET_INTERFACE_FLAG_MULTICAST;
    for (int i = 0; i < *count; ++i) {
        Description &a = array[i];
        if (a.address == nullptr || a.address->sa_family == AF_INET6) {
            continue;
        }
        for (int j = i + 1; j < *count;) {
            const Description &b = array[j];
            if (MOXOsapiInterfaceTracker_sameInterfaces(a.address, b.address) != 0) {
                ++j;
                continue;
            }
            if (a.flags == b.flags) {
                if (b.index < a.index) {
                    a.index = b.index;
                    a.name = b.name;
                }
            } else if ((a.flags & up) == (b.flags & up) &&
                       (a.flags & running) == (b.flags & running)) {
                a.flags |= b.flags;
                if ((b.flags & multicast) && b.index < a.index) {
                    a.index = b.index;
                    a.name = b.name;
                }
            } else if (((b.flags & up) && !(a.flags & running)) || !(a.flags & up)) {
                if (b.flags & up) {
                    a = b;
                } else {
                    a.flags &= b.flags;
                    TRACKER_LOG(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_s,
                                "Found network interface running but not up.");
                }
            }
            removeAt(array, count, j);
        }
    }
}

extern "C" {

int MOXOsapiInterfaceTracker_sameInterfaces(const sockaddr *a, const sockaddr *b) {
    if (a->sa_family != b->sa_family) {
        return a->sa_family < b->sa_family ? -1 : 1;
    }
    if (a->sa_family == AF_INET) {
        const uint32_t x = ntohl(reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr);
        const uint32_t y = ntohl(reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a->sa_family == AF_INET6) {
        const int c = std::memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr, 16);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return 0;
}

int MOXOsapiInterfaceTracker_updateInterfaces(Tracker *self) {
    LoanLock lock(self->interfaceDataLoanMutex);
    if (!lock.ok()) {
        return 0;
    }
    return updateInterfacesUnsafe(self);
}

int MOXOsapiInterfaceTracker_updateInterfacesAndNofify(Tracker *self) {
    const int changed = MOXOsapiInterfaceTracker_updateInterfaces(self);
    if (changed) {
        notify(self);
    }
    return changed;
}

int MOXOsapiInterfaceTracker_initialize(Tracker *self,
                                        const MOXOsapiInterfaceTrackerListener *listener,
                                        const MOXOsapiInterfaceTrackerProperty *property) {
    std::memset(self, 0, sizeof(*self));
    self->netlinkSocket = -1;
    self->secondSocket = -1;
    self->queryDescriptor = -1;
    self->interfaceDataLoanMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->interfaceDataLoanMutex == nullptr) {
        TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s,
                    "interfaceDataLoanMutex mutex");
        MOXOsapiInterfaceTracker_finalize(self);
        return 0;
    }
    self->epoch = -1;
    self->addressKind = property->addressKind;
    self->requiredFlags = property->requiredFlags;
    self->currentSlot = 0;
    self->previousSlot = 1;
    self->spareSlot = 2;
    MOXOsapiInterfaceTracker_updateInterfaces(self);
    // Installed before the tracking thread starts, which reads it unlocked.
    if (listener != nullptr) {
        self->listener = *listener;
    }

    switch (property->detectionMode) {
    case MOX_OSAPI_INTERFACE_TRACKER_DETECTION_POLLING:
        self->waitSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
        if (self->waitSemaphore == nullptr) {
            TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s, "wait semaphore");
            MOXOsapiInterfaceTracker_finalize(self);
            return 0;
        }
        self->pollPeriod = property->pollPeriod;
        self->pollingThread = startThread(self, property->threadName, pollingFnc);
        break;
    case MOX_OSAPI_INTERFACE_TRACKER_DETECTION_NOTIFICATION:
    case MOX_OSAPI_INTERFACE_TRACKER_DETECTION_NOTIFICATION_ALT:
        if (!openNetlink(self)) {
            MOXOsapiInterfaceTracker_finalize(self);
            return 0;
        }
        self->notificationThread = startThread(self, property->threadName, notificationFnc);
        break;
    default:
        break; // only the initial snapshot
    }
    return 1;
}

Tracker *MOXOsapiInterfaceTracker_new(const MOXOsapiInterfaceTrackerListener *listener,
                                      const MOXOsapiInterfaceTrackerProperty *property) {
    Tracker *t = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&t, struct MOXOsapiInterfaceTracker)) {
        TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MALLOC_FAILURE_d,
                    static_cast<unsigned>(sizeof(Tracker)));
        return nullptr;
    }
    if (!MOXOsapiInterfaceTracker_initialize(t, listener, property)) {
        TRACKER_ERROR("init failure");
        MOXOsapiHeap_freeStructure(t);
        return nullptr;
    }
    return t;
}

void MOXOsapiInterfaceTracker_finalize(Tracker *self) {
    if (self == nullptr) {
        return;
    }
    if (self->waitSemaphore != nullptr) {
        if (MOXOsapiSemaphore_give(self->waitSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
            TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_MUTEX_GIVE_FAILURE);
        }
        if (self->pollingThread != nullptr &&
            !MOXOsapiJoinableThread_stopAndDelete(self->pollingThread, kNoLimit)) {
            TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_DESTRUCTION_FAILURE_s,
                        "IP Mobility Polling Interface Tracker thread");
        }
        self->pollingThread = nullptr;
        MOXOsapiSemaphore_delete(self->waitSemaphore);
        self->waitSemaphore = nullptr;
    }
    if (self->notificationThread != nullptr) {
        pavo::storeRelease(self->stopNotification, 1);
        if (!MOXOsapiJoinableThread_stopAndDelete(self->notificationThread, kNoLimit)) {
            TRACKER_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_DESTRUCTION_FAILURE_s,
                        "IP Mobility Notification Interface Tracker thread");
        }
        self->notificationThread = nullptr;
    }
    // A zero-filled record that was never initialized owns no descriptors.
    if (self->interfaceDataLoanMutex == nullptr) {
        return;
    }
    if (self->secondSocket >= 0) {
        close(self->secondSocket);
        self->secondSocket = -1;
    }
    if (self->netlinkSocket >= 0) {
        const int one = 1;
        if (setsockopt(self->netlinkSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            TRACKER_ERROR("socket unbind");
        }
        close(self->netlinkSocket);
        self->netlinkSocket = -1;
    }
    if (self->queryDescriptor >= 0) {
        close(self->queryDescriptor);
        self->queryDescriptor = -1;
    }
    {
        LoanLock lock(self->interfaceDataLoanMutex);
        for (Snapshot &s : self->slots) {
            releaseSnapshot(s);
        }
    }
    MOXOsapiSemaphore_delete(self->interfaceDataLoanMutex);
    self->interfaceDataLoanMutex = nullptr;
}

void MOXOsapiInterfaceTracker_delete(Tracker *self) {
    if (self == nullptr) {
        return;
    }
    MOXOsapiInterfaceTracker_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

int MOXOsapiInterfaceTracker_loanInterfaceArray(Tracker *self, const Description **array,
                                                int *count) {
    if (!takeLoan(self)) {
        return 0;
    }
    *array = current(self).array;
    *count = current(self).count;
    return 1;
}

void MOXOsapiInterfaceTracker_returnInterfaceArrayLoan(Tracker *self) {
    if (self == nullptr) {
        TRACKER_ERROR("Interface Tracker null");
        return;
    }
    giveLoan(self);
}

int MOXOsapiInterfaceTracker_isPollingEnabled(Tracker *self) {
    return self->pollingThread != nullptr ? 1 : 0;
}

} // extern "C"
