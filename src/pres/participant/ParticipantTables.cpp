// The participant's tables: record types with their compare and print
// functions, hash functions and finalizers.
#include "ParticipantTables.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "cdr/cdr_typeCode.h"
#include "netio/netio_locator.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_string.h"
#include "reda/reda_weakReference.h"

namespace {

using namespace pavo::pres::participant;

template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int bytewise(const void *a, const void *b, size_t size) {
    const int r = std::memcmp(a, b, size);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int compareWR(const REDAWeakReference &a, const REDAWeakReference &b) {
    return threeWay(REDAWeakReference_compare(&a, &b), 0);
}

int compareTwoWR(const void *left, const void *right) {
    const auto *a = static_cast<const REDAWeakReference *>(left);
    const auto *b = static_cast<const REDAWeakReference *>(right);
    if (const int r = compareWR(a[0], b[0]); r != 0) {
        return r;
    }
    return compareWR(a[1], b[1]);
}

int compareOneWR(const void *left, const void *right) {
    return compareWR(*static_cast<const REDAWeakReference *>(left),
                     *static_cast<const REDAWeakReference *>(right));
}

int compareAlwaysEqual(const void *, const void *) {
    return 0;
}

int compareAddress(const void *left, const void *right) {
    return threeWay(reinterpret_cast<uintptr_t>(left), reinterpret_cast<uintptr_t>(right));
}

template <size_t N> int compareBytes(const void *left, const void *right) {
    return bytewise(left, right, N);
}

// ---- typeObject ----
void printTypeObjectKey(const void *value, const char *label, int indent) {
    printLabel(label, indent);
    const auto *key = static_cast<const PRESTypeObjectTableKey *>(value);
    char text[16 * 3 + 1] = {};
    int length = 0;
    for (unsigned char byte : key->typeObjectMd5) {
        length +=
            std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%x ", byte);
    }
    PRESParticipantPrint_bare("typeObjectMd5=%s\n", text);
}

void printNothing(const void *, const char *, int) {}

void printTypeObjectRW(const void *value, const char *label, int indent) {
    const auto *rw = static_cast<const PRESTypeObjectTableRW *>(value);
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("%s:\n", label != nullptr ? label : "");
    REDAOrderedDataType_printInt(&rw->numLocalTopics, "numLocalTopics", indent + 1);
    REDAOrderedDataType_printInt(&rw->numRemoteEndpoints, "numRemoteEndpoints", indent + 1);
}

void printOneWR(const void *value, const char *label, int indent) {
    REDAWeakReference_print(static_cast<const REDAWeakReference *>(value), label, indent);
}

void printLocalTypeRO(const void *value, const char *label, int indent) {
    const auto *ro = static_cast<const PRESLocalTypeRO *>(value);
    printLabel(label, indent);
    if (ro == nullptr || ro->registrationData == nullptr) {
        PRESParticipantPrint_bare("Registration data = NULL\n");
    } else {
        PRESParticipantPrint_bare("Registration data = %p\n", ro->registrationData);
    }
}

void printTopicTypeKey(const void *value, const char *label, int indent) {
    const auto *key = static_cast<const PRESTopicTypeKey *>(value);
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("%s:\n", label != nullptr ? label : "");
    REDAWeakReference_print(&key->topicStringWR, "topicStringWR", indent + 1);
    REDAWeakReference_print(&key->typeStringWR, "typeStringWR", indent + 1);
}

void printTopicTypeRW(const void *value, const char *label, int indent) {
    const auto *rw = static_cast<const PRESTopicTypeRW *>(value);
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("%s:\n", label != nullptr ? label : "");
    REDAOrderedDataType_printInt(&rw->numRemoteEndpoints, "numRemoteEndpoints", indent + 1);
    REDAWeakReference_print(&rw->localTopicWR, "localTopicWR", indent + 1);
    REDAOrderedDataType_printInt(&rw->ignoreTopic, "ignoreTopic", indent + 1);
}

void printContentFilterTypeRW(const void *value, const char *label, int indent) {
    printLabel(label, indent);
    PRESParticipantPrint_bare("_referenceCount = %d\n",
                              static_cast<const PRESContentFilterTypeRW *>(value)->referenceCount);
}

// A pointer line "<name>= %p", or its NULL form; name ends in "=".
template <typename T> void printPointer(const char *name, T pointer, int indent) {
    REDAString_printIndent(indent);
    const void *address = reinterpret_cast<const void *>(pointer);
    if (address == nullptr) {
        PRESParticipantPrint_bare("%s NULL\n", name);
    } else {
        PRESParticipantPrint_bare("%s %p\n", name, address);
    }
}

void printDescription(const char *label, int indent) {
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("Description = %s\n", label != nullptr ? label : "");
}

void printContentFilterTypeRO(const void *value, const char *label, int indent) {
    const auto *ro = static_cast<const PRESContentFilterTypeRO *>(value);
    printDescription(label, indent);
    printPointer("_compile =", ro->compile, indent + 1);
    printPointer("_evaluate =", ro->evaluate, indent + 1);
    printPointer("_evaluateOnSerialized =", ro->evaluateOnSerialized, indent + 1);
    printPointer("_filter_object =", ro->filterObject, indent + 1);
}

void printContentFilteredTopicRO(const void *value, const char *label, int indent) {
    const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(value);
    if (ro == nullptr) {
        REDAString_printIndent(indent);
        PRESParticipantPrint_bare("contentfilteredtopicRO = NULL\n");
        return;
    }
    printDescription(label, indent);
    printPointer("_filter_object =", ro->filterObject, indent + 1);
    printPointer("_related_topic =", ro->relatedTopic, indent + 1);
}

void printContentFilteredTopicRW(const void *value, const char *label, int indent) {
    const auto *rw = static_cast<const PRESContentFilteredTopicRW *>(value);
    printLabel(label, indent);
    printPointer("contentfilteredtopic =", rw, 0);
    if (rw == nullptr) {
        return;
    }
    REDAString_printIndent(indent + 1);
    if (rw->filterExpression == nullptr) {
        PRESParticipantPrint_bare("_filterExpression = NULL\n");
    } else {
        PRESParticipantPrint_bare("_filterExpression = %s\n", rw->filterExpression);
    }
    const PRESContentFilteredTopicImmutableProperty &fixed = rw->property.imutable;
    const PRESContentFilteredTopicPolicy &policy = rw->property.mutableProperty.filterPolicy;
    printPointer("_topic =", rw->topic, indent + 1);
    printPointer("imutable.compile =", fixed.compile, indent + 1);
    printPointer("imutable.evaluate=", fixed.evaluate, indent + 1);
    printPointer("imutable.evaluateOnSerialized =", fixed.evaluateOnSerialized, indent + 1);
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("mutable.filterPolicy.doFilter = %d\n", policy.doFilter);
    printPointer("mutable.filterPolicy.handle =", policy.handle, indent + 1);
    printPointer("mutable.filterPolicy.evaluate =", policy.evaluate, indent + 1);
    printPointer("mutable.filterPolicy.evaluateOnSerialized =", policy.evaluateOnSerialized,
                 indent + 1);
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("_numLocalEndpoint = %d\n", rw->numLocalEndpoint);
}

void printServicePointer(const void *value, const char *label, int) {
    PRESParticipantPrint_bare(
        "%s: %p\n", label != nullptr ? label : "",
        static_cast<void *>(static_cast<const PRESContentFilteredGroupRO *>(value)->service));
}

// ---- localType: the plugin records without the words a registration
// changes, then the TypeCodes ----
int compareLocalTypeRO(const void *left, const void *right) {
    // Copied whole, padding included: the areas were built in zeroed buffers.
    PRESTypePlugin a;
    PRESTypePlugin b;
    std::memcpy(&a, &static_cast<const PRESLocalTypeRO *>(left)->typePlugin, sizeof(a));
    std::memcpy(&b, &static_cast<const PRESLocalTypeRO *>(right)->typePlugin, sizeof(b));
    MOXCdrTypeCode *const typeCodeA = a.typeCode;
    MOXCdrTypeCode *const typeCodeB = b.typeCode;
    for (PRESTypePlugin *plugin : {&a, &b}) {
        plugin->typeCode = nullptr;
        plugin->userData = nullptr;
        plugin->outerOperation4 = nullptr;
    }
    if (const int r = bytewise(&a, &b, sizeof(a)); r != 0) {
        return r;
    }
    if (typeCodeA == typeCodeB) {
        return 0;
    }
    MOXCdrBoolean equal = 0;
    if (typeCodeA != nullptr && typeCodeB != nullptr &&
        MOXCdrTypeCode_equal(typeCodeA, typeCodeB, &equal) && equal) {
        return 0;
    }
    return threeWay(reinterpret_cast<uintptr_t>(typeCodeA), reinterpret_cast<uintptr_t>(typeCodeB));
}

// ---- localTopic: the members, not the user object area ----
int compareLocalTopicRW(const void *left, const void *right) {
    return bytewise(left, right, sizeof(PRESLocalTopicRW));
}

void printLocalTopicRW(const void *value, const char *label, int indent) {
    REDAString_printIndent(indent);
    PRESParticipantPrint_bare("%s:\n", label != nullptr ? label : "");
    const auto *rw = static_cast<const PRESLocalTopicRW *>(value);
    if (rw == nullptr) {
        REDAString_printIndent(indent);
        PRESParticipantPrint_bare("typePlugin = NULL\n");
        return;
    }
    REDAString_printIndent(indent + 1);
    if (rw->topic == nullptr) {
        PRESParticipantPrint_bare("topic = NULL\n");
    } else {
        PRESParticipantPrint_bare("topic = %p\n", static_cast<void *>(rw->topic));
    }
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("inconsistentTopicStatus\n");
    REDAOrderedDataType_printInt(&rw->inconsistentTopicStatus.totalCount, "totalCount", indent + 2);
    REDAOrderedDataType_printInt(&rw->inconsistentTopicStatus.totalCountChange, "totalCountChange",
                                 indent + 2);
    REDAString_printIndent(indent + 1);
    if (rw->listener == nullptr) {
        PRESParticipantPrint_bare("listener = NULL\n");
    } else {
        PRESParticipantPrint_bare("listener = %p\n", static_cast<const void *>(rw->listener));
    }
    REDAString_printIndent(indent + 1);
    PRESParticipantPrint_bare("listenerMask = %x\n", rw->listenerMask);
}

// ---- topicType ----
int compareTopicTypeRW(const void *left, const void *right) {
    const auto *a = static_cast<const PRESTopicTypeRW *>(left);
    const auto *b = static_cast<const PRESTopicTypeRW *>(right);
    if (const int r = threeWay(a->ignoreTopic, b->ignoreTopic); r != 0) {
        return r;
    }
    if (const int r = threeWay(a->numRemoteEndpoints, b->numRemoteEndpoints); r != 0) {
        return r;
    }
    return compareWR(a->localTopicWR, b->localTopicWR);
}

// ---- flowController: compared on its first member ----
int compareFlowControllerRW(const void *left, const void *right) {
    return threeWay(
        reinterpret_cast<uintptr_t>(static_cast<const PRESFlowControllerRW *>(left)->userObject),
        reinterpret_cast<uintptr_t>(static_cast<const PRESFlowControllerRW *>(right)->userObject));
}

// ---- contentFilteredTopic ----
int compareContentFilteredTopicRO(const void *left, const void *right) {
    const auto *a = static_cast<const PRESContentFilteredTopicRO *>(left);
    const auto *b = static_cast<const PRESContentFilteredTopicRO *>(right);
    if (const int r = threeWay(reinterpret_cast<uintptr_t>(a->relatedTopic),
                               reinterpret_cast<uintptr_t>(b->relatedTopic));
        r != 0) {
        return r;
    }
    return threeWay(reinterpret_cast<uintptr_t>(a->filterObject),
                    reinterpret_cast<uintptr_t>(b->filterObject));
}

int compareContentFilteredGroupKey(const void *left, const void *right) {
    const auto *a = static_cast<const PRESContentFilteredGroupKey *>(left);
    const auto *b = static_cast<const PRESContentFilteredGroupKey *>(right);
    if (const int r = compareWR(a->nameWR, b->nameWR); r != 0) {
        return r;
    }
    if (const int r = compareWR(a->topicWR, b->topicWR); r != 0) {
        return r;
    }
    return threeWay(reinterpret_cast<uintptr_t>(a->reader), reinterpret_cast<uintptr_t>(b->reader));
}

int compareServicePointer(const void *left, const void *right) {
    return threeWay(
        reinterpret_cast<uintptr_t>(static_cast<const PRESContentFilteredGroupRO *>(left)->service),
        reinterpret_cast<uintptr_t>(
            static_cast<const PRESContentFilteredGroupRO *>(right)->service));
}

// ---- contentFilterType: compile, evaluate, evaluateOnSerialized, filterObject ----
int compareContentFilterTypeRO(const void *left, const void *right) {
    const auto *a = static_cast<const PRESContentFilterTypeRO *>(left);
    const auto *b = static_cast<const PRESContentFilterTypeRO *>(right);
    const uintptr_t wordsA[] = {reinterpret_cast<uintptr_t>(a->compile),
                                reinterpret_cast<uintptr_t>(a->evaluate),
                                reinterpret_cast<uintptr_t>(a->evaluateOnSerialized),
                                reinterpret_cast<uintptr_t>(a->filterObject)};
    const uintptr_t wordsB[] = {reinterpret_cast<uintptr_t>(b->compile),
                                reinterpret_cast<uintptr_t>(b->evaluate),
                                reinterpret_cast<uintptr_t>(b->evaluateOnSerialized),
                                reinterpret_cast<uintptr_t>(b->filterObject)};
    for (size_t i = 0; i < std::size(wordsA); ++i) {
        if (const int r = threeWay(wordsA[i], wordsB[i]); r != 0) {
            return r;
        }
    }
    return 0;
}

int compareLocator(const void *left, const void *right) {
    return threeWay(MOXNetioLocator_compare(static_cast<const MOXNetioLocator *>(left),
                                            static_cast<const MOXNetioLocator *>(right)),
                    0);
}

template <typename T>
constexpr REDAOrderedDataType type(REDAOrderedDataTypeCompareFunction compare,
                                   REDAOrderedDataTypePrintFunction print) {
    return {static_cast<int>(sizeof(T)), static_cast<int>(alignof(T)), compare, print};
}

constexpr REDAOrderedDataType kNone{0, 1, nullptr, nullptr};

const TableDescription kTables[kTableCount] = {
    {"string",
     type<PRESParticipantStringKey>(PRESParticipant_compareString, PRESParticipant_printString),
     kNone,
     type<PRESParticipantStringRW>(REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt),
     PRESParticipant_hashString, nullptr},
    {"typeObject", type<PRESTypeObjectTableKey>(compareBytes<16>, printTypeObjectKey),
     type<PRESTypeObjectTableRO>(compareAlwaysEqual, printNothing),
     type<PRESTypeObjectTableRW>(compareAddress, printTypeObjectRW), REDAHash_hashSimpleQuadInt,
     PRESParticipant_typeObjectTableFinalizeRecordFnc},
    {"localType", type<REDAWeakReference>(compareOneWR, nullptr),
     type<PRESLocalTypeRO>(compareLocalTypeRO, printLocalTypeRO),
     type<PRESLocalTypeRW>(REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt),
     REDAHash_hashSimpleTripleInt, nullptr},
    {"localTopic", type<PRESLocalTopicKey>(compareTwoWR, nullptr),
     type<PRESLocalTopicRO>(compareOneWR, printOneWR),
     type<PRESLocalTopicRW>(compareLocalTopicRW, printLocalTopicRW), REDAHash_hashSimpleTripleInt,
     PRESParticipant_finalizeLocalTopicRecord},
    {"flowController", type<REDAWeakReference>(compareOneWR, nullptr), kNone,
     type<PRESFlowControllerRW>(compareFlowControllerRW, nullptr), REDAHash_hashSimpleTripleInt,
     nullptr},
    {"contentFilteredTopic", type<REDAWeakReference>(compareOneWR, nullptr),
     type<PRESContentFilteredTopicRO>(compareContentFilteredTopicRO, printContentFilteredTopicRO),
     type<PRESContentFilteredTopicRW>(compareBytes<sizeof(PRESContentFilteredTopicRW)>,
                                      printContentFilteredTopicRW),
     REDAHash_hashSimpleTripleInt, PRESParticipant_finalizeContentFilteredTopicRecord},
    {"contentFilterType", type<REDAWeakReference>(compareOneWR, nullptr),
     type<PRESContentFilterTypeRO>(compareContentFilterTypeRO, printContentFilterTypeRO),
     type<PRESContentFilterTypeRW>(compareBytes<sizeof(PRESContentFilterTypeRW)>,
                                   printContentFilterTypeRW),
     REDAHash_hashSimpleTripleInt, PRESParticipant_finalizeContentFilterTypeRecord},
    {"contentFilteredGroup",
     type<PRESContentFilteredGroupKey>(compareContentFilteredGroupKey, nullptr),
     type<PRESContentFilteredGroupRO>(compareServicePointer, printServicePointer), kNone,
     REDAHash_hashSimpleTripleInt, nullptr},
    {"topicType", type<PRESTopicTypeKey>(compareTwoWR, printTopicTypeKey), kNone,
     type<PRESTopicTypeRW>(compareTopicTypeRW, printTopicTypeRW), REDAHash_hashSimpleTripleInt,
     nullptr},
    {"remoteParticipantSecurity",
     type<PRESRemoteParticipantSecurityKey>(REDAOrderedDataType_compareQuadUInt,
                                            PRESParticipant_printRemoteParticipantSecurityKey),
     type<PRESRemoteParticipantSecurityRO>(PRESParticipant_compareRemoteParticipantSecurityRO,
                                           PRESParticipant_printRemoteParticipantSecurityRO),
     type<PRESRemoteParticipantSecurityRW>(PRESParticipant_compareRemoteParticipantSecurityRW,
                                           PRESParticipant_printRemoteParticipantSecurityRW),
     REDAHash_hashSimpleTripleInt, PRESParticipant_finalizeRemoteParticipantSecurity},
    {"remoteParticipant",
     type<PRESRemoteParticipantKey>(REDAOrderedDataType_compareTripleUInt,
                                    PRESParticipant_printRemoteParticipantKey),
     kNone, type<PRESRemoteParticipantRW>(nullptr, PRESParticipant_printRemoteParticipantRW),
     REDAHash_hashSimpleInt, PRESParticipant_finalizeRemoteParticipantRecord},
    {"remoteParticipantPendingAuthentication",
     type<PRESRemoteParticipantKey>(REDAOrderedDataType_compareTripleUInt,
                                    PRESParticipant_printRemoteParticipantKey),
     kNone, type<PRESRemoteParticipantRW>(nullptr, PRESParticipant_printRemoteParticipantRW),
     REDAHash_hashSimpleInt, PRESParticipant_finalizeRemoteParticipantRecord},
    {"ignoredEntity",
     type<PRESIgnoredEntityKey>(REDAOrderedDataType_compareFiveUInt,
                                REDAOrderedDataType_printFiveInt),
     kNone, type<PRESIgnoredEntityRW>(nullptr, nullptr), REDAHash_hashSimpleInt,
     PRESParticipant_finalizeIgnoredEntityRecord},
    {"ignoredLocator", type<MOXNetioLocator>(compareLocator, nullptr), kNone, kNone,
     REDAHash_hashSimpleInt, nullptr},
    {"topicSemaphore", type<PRESTopicSemaphoreKey>(REDAOrderedDataType_compareSixUInt, nullptr),
     kNone, kNone, REDAHash_hashSimpleTripleInt, nullptr},
    {"locatorRemoteParticipant",
     type<PRESLocatorParticipantKey>(PRESLocatorParticipantKey_compare,
                                     PRESLocatorParticipantKey_print),
     type<PRESLocatorParticipantRO>(PRESLocatorParticipantRO_compare,
                                    PRESLocatorParticipantRO_print),
     type<PRESLocatorParticipantRW>(PRESLocatorParticipantRW_compare,
                                    PRESLocatorParticipantRW_print),
     REDAHash_hashSimpleInt, nullptr},
};

} // namespace

namespace pavo::pres::participant {

const TableDescription &tableDescription(Table table) {
    return kTables[table];
}

void printLabel(const char *label, int indent) {
    REDAString_printIndent(indent);
    if (label != nullptr) {
        PRESParticipantPrint_bare("%s: ", label);
    }
}

} // namespace pavo::pres::participant
