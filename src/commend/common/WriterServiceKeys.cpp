// Table keys and orderings shared by the writer services, the flow
// controllers' job dispatcher and the reliable reader.
#include "commend/commend_writerServiceKeys.h"

#include <cstring>

#include "advlog/advlog_logger.h"
#include "common/UtilitySubmodule.h"
#include "log/CommendLog.h"
#include "netio/netio_configurator.h"
#include "reda/reda_string.h"

namespace {

// Compares instead of subtracting, so unsigned and 64-bit values order correctly where a
// difference could wrap or be cut to int: threeWay(1u, 4294967295u) gives -1.
template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// NULL keys order by pointer value, NULL first; 2 when both are set.
int comparePointers(const void *a, const void *b) {
    // The 2 cannot be mistaken for an order result, so callers return early on anything else and
    // read the keys only when neither pointer is null. comparePointers(nullptr, p) gives
    // threeWay(false, true), which is -1.
    if (a != nullptr && b != nullptr) {
        return 2;
    }
    return threeWay(a != nullptr, b != nullptr);
}

int compareWeakReferences(const REDAWeakReference &a, const REDAWeakReference &b) {
    return REDAWeakReference_compare(&a, &b);
}

// Orders by writerOid, then readerWR, then the last reference, so the records of one writer lie
// together and, within them, those of one reader. Changing the order of the fields would break
// that grouping.
template <typename Key> int compareWriterReaderKey(const void *left, const void *right) {
    const auto *a = static_cast<const Key *>(left);
    const auto *b = static_cast<const Key *>(right);
    if (int c = threeWay(a->writerOid, b->writerOid); c != 0) {
        return c;
    }
    if (int c = compareWeakReferences(a->readerWR, b->readerWR); c != 0) {
        return c;
    }
    // The last field is picked at compile time by whether Key has a locatorWR member. A key type
    // without one must have groupWR, or it does not compile.
    if constexpr (requires { a->locatorWR; }) {
        return compareWeakReferences(a->locatorWR, b->locatorWR);
    } else {
        return compareWeakReferences(a->groupWR, b->groupWR);
    }
}

using DeadlineKey = COMMENDWriterServiceJobDispatcherDeadlineKey;
using PriorityKey = COMMENDWriterServiceJobDispatcherPriorityKey;

// +1 when a is earlier.
int earlierFirst(const DeadlineKey &a, const DeadlineKey &b) {
    // The sign is the reverse of a plain compare, so the sooner deadline is the greater key. {5,
    // 0} against {7, 0} gives 1; with equal seconds the fraction decides in the same way.
    if (a.sec != b.sec) {
        return a.sec < b.sec ? 1 : -1;
    }
    return a.frac == b.frac ? 0 : (a.frac < b.frac ? 1 : -1);
}

DeadlineKey deadlineKeyOf(const MOXNtpTime &deadline) {
    // Seconds too large for the key are held one step below the value used for sec == -1. A
    // deadline of 4294967295 seconds becomes {0xFFFFFFFF, 0xFFFFFFFE}, which earlierFirst still
    // places before {0xFFFFFFFF, 0xFFFFFFFF}.
    if (deadline.sec > 4294967294LL) {
        return DeadlineKey{0xFFFFFFFFu, 0xFFFFFFFEu};
    }
    // These deadlines become the largest key there is, so no other sorts later. They must be
    // caught before the plain cast below, which would turn sec -1 with frac 0 into {0xFFFFFFFF,
    // 0}, earlier than the clamped value above.
    if (deadline.sec == -1 && (deadline.frac == 0xFFFFFFFFu || deadline.frac == 0)) {
        return DeadlineKey{0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    return DeadlineKey{static_cast<uint32_t>(deadline.sec), deadline.frac};
}

} // namespace

extern "C" {

// The first field that differs decides, in the order writer, multicast flag, message size limit,
// destination. Groups of one writer are therefore adjacent.
int COMMENDWriterGroupKey_compare(const void *left, const void *right) {
    const auto *a = static_cast<const COMMENDWriterGroupKey *>(left);
    const auto *b = static_cast<const COMMENDWriterGroupKey *>(right);
    if (int c = threeWay(a->writerOid, b->writerOid); c != 0) {
        return c;
    }
    // The flag counts as set only when it is exactly 1, while
    // COMMENDWriterServiceLocatorKey_compare orders the raw values. For one writer the multicast
    // groups come last.
    if ((a->isMulticast == 1) != (b->isMulticast == 1)) {
        return a->isMulticast == 1 ? 1 : -1;
    }
    if (int c = threeWay(a->destinationMessageSizeMax, b->destinationMessageSizeMax); c != 0) {
        return c;
    }
    return compareWeakReferences(a->destinationWR, b->destinationWR);
}

int COMMENDWriterServiceLocatorKey_compare(const void *left, const void *right) {
    const auto *a = static_cast<const COMMENDWriterServiceLocatorKey *>(left);
    const auto *b = static_cast<const COMMENDWriterServiceLocatorKey *>(right);
    if (int c = threeWay(a->writerOid, b->writerOid); c != 0) {
        return c;
    }
    if (int c = threeWay(a->isMulticast, b->isMulticast); c != 0) {
        return c;
    }
    return compareWeakReferences(a->locatorWR, b->locatorWR);
}

void COMMENDWriterServiceLocatorKey_print(const void *key, const char *name, int indent) {
    const auto *k = static_cast<const COMMENDWriterServiceLocatorKey *>(key);
    REDAString_printIndent(indent);
    // The name shares its line with writerOid, so it is printed after the indent and without a
    // line end; a null name is just left out.
    if (name != nullptr) {
        COMMENDLog_print("%s: ", name);
    }
    COMMENDLog_print("- writerOid : %d\n", static_cast<int>(k->writerOid));
    REDAString_printIndent(indent);
    COMMENDLog_print("- locatorWR :\n");
    REDAWeakReference_print(&k->locatorWR, nullptr, indent + 1);
    REDAString_printIndent(indent);
    COMMENDLog_print("- isMulticast : %d\n", k->isMulticast);
}

// Compares raw memory, so 0 means that all bytes agree, any padding included, and the sign need
// not follow the numeric order of the fields. memcmp may return any nonzero int, which threeWay
// reduces to -1 or 1.
int COMMENDWriterServiceLocatorRW_compare(const void *left, const void *right) {
    const int c = std::memcmp(left, right, sizeof(COMMENDWriterServiceLocatorRW));
    return threeWay(c, 0);
}

void COMMENDWriterServiceLocatorRW_print(const void *area, const char *name, int indent) {
    const auto *rw = static_cast<const COMMENDWriterServiceLocatorRW *>(area);
    // Here the name has a line of its own, so its indent is written only together with it;
    // otherwise the indent would be added to that of the next line.
    if (name != nullptr) {
        REDAString_printIndent(indent);
        COMMENDLog_print("%s:\n", name);
    }
    REDAString_printIndent(indent);
    COMMENDLog_print("- refcount : %d\n", rw->refcount);
    REDAString_printIndent(indent);
    COMMENDLog_print("- usagecount : %d\n", rw->usagecount);
    REDAString_printIndent(indent);
    COMMENDLog_print("- destinationMessageSizeMax : %u\n", rw->destinationMessageSizeMax);
    REDAString_printIndent(indent);
    COMMENDLog_print("- designatedEncapsulation : %d\n",
                     static_cast<int>(rw->designatedEncapsulation));
    REDAString_printIndent(indent);
    COMMENDLog_print("- designatedEncapsulationIndex : %d\n", rw->designatedEncapsulationIndex);
    REDAString_printIndent(indent);
    COMMENDLog_print("- remoteReaderWR :\n");
    // The count is limited to the array size before it serves as an index, so the loop stays
    // inside remoteReaderWR even if remoteReaderCount is larger. A count of zero or less prints no
    // reference.
    const int held = rw->remoteReaderCount < COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX
                         ? rw->remoteReaderCount
                         : COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX;
    for (int i = 0; i < held; ++i) {
        REDAWeakReference_print(&rw->remoteReaderWR[i], nullptr, indent + 1);
    }
}

int COMMENDWriterServiceWriterReaderLocatorKey_compare(const void *left, const void *right) {
    return compareWriterReaderKey<COMMENDWriterServiceWriterReaderLocatorKey>(left, right);
}

int COMMENDWriterServiceWriterReaderGroupKey_compare(const void *left, const void *right) {
    return compareWriterReaderKey<COMMENDWriterServiceWriterReaderGroupKey>(left, right);
}

// Compares 8 bytes of raw memory behind each pointer, so both arguments must point to at least
// that much. The active facade gives this function to its job dispatcher as the thread order.
int COMMENDWriterServiceJobDispatcherThreadCompareFnc(const void *left, const void *right) {
    if (int c = comparePointers(left, right); c != 2) {
        return c;
    }
    return threeWay(std::memcmp(left, right, 8), 0);
}

// A null key ranks below a real one; two real keys go through earlierFirst, so the job due sooner
// is the greater.
int COMMENDWriterServiceJobDispatcherDeadlineCompareFnc(const void *left, const void *right) {
    if (int c = comparePointers(left, right); c != 2) {
        return c;
    }
    return earlierFirst(*static_cast<const DeadlineKey *>(left),
                        *static_cast<const DeadlineKey *>(right));
}

// Not reversed like the deadline order: the larger priority number is the greater key, so 7
// against 3 gives 1.
int COMMENDWriterServiceJobDispatcherPriorityCompareFnc(const void *left, const void *right) {
    if (int c = comparePointers(left, right); c != 2) {
        return c;
    }
    return threeWay(static_cast<const PriorityKey *>(left)->priority,
                    static_cast<const PriorityKey *>(right)->priority);
}

int COMMENDWriterServiceJobDispatcherPriorityAndDeadlineCompareFnc(const void *left,
                                                                   const void *right) {
    // A 0 from the priority compare can also mean that both pointers are null, so they are tested
    // again before the deadlines are read.
    if (int c = COMMENDWriterServiceJobDispatcherPriorityCompareFnc(left, right);
        c != 0 || left == nullptr || right == nullptr) {
        return c;
    }
    const auto &a = static_cast<const PriorityKey *>(left)->deadline;
    const auto &b = static_cast<const PriorityKey *>(right)->deadline;
    // Only whole seconds break a tie in priority, the sooner being greater: 5 against 7 gives 1,
    // and two deadlines in the same second give 0 whatever their fractions.
    return a.sec == b.sec ? 0 : (a.sec < b.sec ? 1 : -1);
}

// Writes the job's deadline, converted by deadlineKeyOf, into storage that the caller owns, and
// returns that same storage. With either pointer null the key stays untouched.
void *COMMENDWriterServiceJobDispatcherDeadlineCopyFnc(void *key, const void *job) {
    if (key == nullptr || job == nullptr) {
        return key;
    }
    *static_cast<DeadlineKey *>(key) =
        deadlineKeyOf(static_cast<const COMMENDWriterServiceJobInfo *>(job)->deadline);
    return key;
}

void *COMMENDWriterServiceJobDispatcherPriorityCopyFnc(void *key, const void *job) {
    if (key == nullptr || job == nullptr) {
        return key;
    }
    auto *k = static_cast<PriorityKey *>(key);
    const auto *info = static_cast<const COMMENDWriterServiceJobInfo *>(job);
    // A key priority of -1 means that the job's priority is taken over; another value stays, so
    // key 4 with job 9 remains 4. The caller must set this field before the call, whereas the
    // deadline is overwritten each time.
    if (k->priority == -1) {
        k->priority = info->priority;
    }
    k->deadline = deadlineKeyOf(info->deadline);
    return key;
}

// Returns 0 when the range of a covers that of b, not only when they are equal. For b = 6..7, a =
// 5..9 gives 0, a = 8..9 gives -1 because it starts too late, and a = 5..6 gives 1 because it ends
// too early.
int COMMENDSrReader_nackInfoCompareBySN(const void *left, const void *right) {
    const auto *a = static_cast<const COMMENDSrReaderNackInfo *>(left);
    const auto *b = static_cast<const COMMENDSrReaderNackInfo *>(right);
    if (a->firstSn.high > b->firstSn.high ||
        (a->firstSn.high == b->firstSn.high && a->firstSn.low > b->firstSn.low)) {
        return -1;
    }
    if (a->lastSn.high != b->lastSn.high) {
        return a->lastSn.high > b->lastSn.high ? 0 : 1;
    }
    return a->lastSn.low < b->lastSn.low ? 1 : 0;
}

// Plain ascending time, so the earlier entry gives -1, the opposite sign to the dispatcher's
// deadline order.
int COMMENDSrReader_nackInfoCompareByTime(const void *left, const void *right) {
    const auto *a = static_cast<const COMMENDSrReaderNackInfo *>(left);
    const auto *b = static_cast<const COMMENDSrReaderNackInfo *>(right);
    if (int c = threeWay(a->time.sec, b->time.sec); c != 0) {
        return c;
    }
    return threeWay(a->time.frac, b->time.frac);
}

// Resolves an alias string into class ids. Returns 1 on success and 0 after logging; the caller's
// list is written only once the lookup has succeeded, so a failed call leaves it as it was.
int COMMENDNetioCapTransportPlugin_getTransportClassIdListFromString(
    void *list, struct MOXNetioConfigurator *configurator, const char *aliases) {
    REDAWorker *worker = ADVLOGLogger_getWorker();
    if (worker == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "worker");
        return 0;
    }
    MOXNetioTransportClassIdList ids{};
    // The null tests stand before the lookup and share its failure path, which is why the log
    // below must replace null aliases by an empty string.
    if (list == nullptr || configurator == nullptr || aliases == nullptr ||
        !MOXNetioConfigurator_getTransportClassIdListFromString(configurator, &ids, aliases,
                                                                worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_ss,
                             "transport class list from alias list with value = ",
                             aliases != nullptr ? aliases : "");
        return 0;
    }
    auto *out = static_cast<COMMENDNetioCapTransportClassIdList *>(list);
    // The length is brought into the range from 0 to the capacity of classId, so the copy cannot
    // run past the fixed array; ids beyond the capacity are left out.
    const int64_t count = ids.length < 0 ? 0
                                         : (ids.length > COMMEND_CAPTURE_TRANSPORT_CLASS_ID_MAX
                                                ? COMMEND_CAPTURE_TRANSPORT_CLASS_ID_MAX
                                                : ids.length);
    out->count = static_cast<int32_t>(count);
    for (int64_t i = 0; i < count; ++i) {
        out->classId[i] = ids.value[i];
    }
    return 1;
}

} // extern "C"
