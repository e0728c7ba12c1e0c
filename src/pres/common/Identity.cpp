// Octet GUIDs, coherent-set information, the sample hash list and the
// endpoint security masks.
#include <cstring>

#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "pavo/bytes.hpp"
#include "pres/instanceHandle.hpp"
#include "pres/pres_identity.h"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

namespace {

// The valid flags must agree, both set or both clear, while differences in other flags are
// ignored. Two hashes that are both not valid can therefore still be equal.
bool sameHash(const MOXOsapiHash &a, const MOXOsapiHash &b) {
    if (((a.flags ^ b.flags) & MOX_OSAPI_HASH_FLAG_VALID) != 0 || a.length != b.length) {
        return false;
    }
    // Both lengths are equal by now, so one is enough. The cap keeps memcmp inside the value array
    // when the stored length is larger than the array.
    const size_t length =
        a.length < MOX_OSAPI_HASH_VALUE_MAX_LENGTH ? a.length : MOX_OSAPI_HASH_VALUE_MAX_LENGTH;
    return std::memcmp(a.value, b.value, length) == 0;
}

// The cast holds only while the link is the first member, so that both share one address; the
// assertion stops the build if that changes.
PRESSampleHashNode *nodeOf(REDAInlineListNode *node) {
    static_assert(offsetof(PRESSampleHashNode, node) == 0);
    return reinterpret_cast<PRESSampleHashNode *>(node);
}

using pavo::reda::snEqual;

// Sets bit `to` of the result when bit `from` of the mask is set.
constexpr uint32_t moveBit(uint32_t mask, uint32_t from, uint32_t to) {
    // Either argument may combine several bits: one hit in from sets the whole of to. A from of 0
    // gives 0.
    return (mask & from) != 0 ? to : 0u;
}

} // namespace

extern "C" {

void PRESOctetGuid_copy(struct PRESOctetGuid *destination, const struct PRESOctetGuid *source) {
    *destination = *source;
}

void PRESOctetGuid_setZero(struct PRESOctetGuid *guid) {
    std::memset(guid->value, 0, sizeof guid->value);
}

int PRESOctetGuid_isZero(const struct PRESOctetGuid *guid) {
    static constexpr PRESOctetGuid kZero{};
    return std::memcmp(guid->value, kZero.value, sizeof kZero.value) == 0 ? 1 : 0;
}

// Reduces the memcmp result to -1, 0 or 1. The octets hold big-endian words, so the order is that
// of hostId, then appId, instanceId and objectId as unsigned numbers.
int PRESOctetGuid_compare(const struct PRESOctetGuid *a, const struct PRESOctetGuid *b) {
    const int r = std::memcmp(a->value, b->value, sizeof a->value);
    return (r > 0) - (r < 0);
}

void PRESOctetGuid_from_mig_guid(struct PRESOctetGuid *octetGuid,
                                 const struct MIGRtpsGuid *migGuid) {
    pavo::pres::guidToOctets(*octetGuid, *migGuid);
}

// Splits the octets into four big-endian words: 00 00 01 02 reads as 0x102. Each read moves the
// reader on, so the four must stay in this order.
void PRESOctetGuid_to_mig_guid(const struct PRESOctetGuid *octetGuid, struct MIGRtpsGuid *migGuid) {
    pavo::ByteReader reader(octetGuid->value, sizeof octetGuid->value, pavo::ByteOrder::Big);
    const uint32_t hostId = reader.readU32();
    const uint32_t appId = reader.readU32();
    const uint32_t instanceId = reader.readU32();
    const uint32_t objectId = reader.readU32();
    *migGuid = MIGRtpsGuid{hostId, appId, instanceId, objectId};
}

// Unknown needs both an all-zero GUID and the sequence number with high -1 and low 0xFFFFFFFF. A
// zero GUID with another number is not unknown, nor is a real GUID with that number.
int PRESOriginalWriterInfo_isUnknown(const struct PRESOriginalWriterInfo *info) {
    const MIGRtpsGuid &g = info->writerGuid;
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0 &&
                   info->sequenceNumber.high == -1 && info->sequenceNumber.low == 0xFFFFFFFFu
               ? 1
               : 0;
}

// Has no special case for unknown infos, so two of them are equal.
int PRESOriginalWriterInfo_equals(const struct PRESOriginalWriterInfo *a,
                                  const struct PRESOriginalWriterInfo *b) {
    const MIGRtpsGuid &ga = a->writerGuid;
    const MIGRtpsGuid &gb = b->writerGuid;
    return ga.hostId == gb.hostId && ga.appId == gb.appId && ga.instanceId == gb.instanceId &&
                   ga.objectId == gb.objectId && snEqual(a->sequenceNumber, b->sequenceNumber)
               ? 1
               : 0;
}

int PRESCoherentSetInfo_equal(const struct PRESCoherentSetInfo *a,
                              const struct PRESCoherentSetInfo *b) {
    return PRESOctetGuid_compare(&a->writerGuid, &b->writerGuid) == 0 &&
                   snEqual(a->coherentSetSequenceNumber, b->coherentSetSequenceNumber) &&
                   snEqual(a->groupCoherentSetSequenceNumber, b->groupCoherentSetSequenceNumber) &&
                   a->coherentSetFlag == b->coherentSetFlag
               ? 1
               : 0;
}

// None of the pointers may be null, since each one is dereferenced. The GUIDs are converted to
// octet form, while the sequence numbers and the priority are copied as they are.
void PRESFilterSampleInfo_initialize(
    struct PRESFilterSampleInfo *info, const struct MIGRtpsGuid *writerGuid,
    const struct REDASequenceNumber *sequenceNumber, const struct MIGRtpsGuid *relatedWriterGuid,
    const struct REDASequenceNumber *relatedSequenceNumber, const struct MIGRtpsGuid *sourceGuid,
    const struct MIGRtpsGuid *relatedSourceGuid, const struct MIGRtpsGuid *relatedReaderGuid,
    int32_t priority) {
    PRESOctetGuid_from_mig_guid(&info->writerGuid, writerGuid);
    info->sequenceNumber = *sequenceNumber;
    PRESOctetGuid_from_mig_guid(&info->relatedWriterGuid, relatedWriterGuid);
    info->relatedSequenceNumber = *relatedSequenceNumber;
    PRESOctetGuid_from_mig_guid(&info->sourceGuid, sourceGuid);
    PRESOctetGuid_from_mig_guid(&info->relatedSourceGuid, relatedSourceGuid);
    PRESOctetGuid_from_mig_guid(&info->relatedReaderGuid, relatedReaderGuid);
    info->priority = priority;
}

// Walks from the front, where the most recently added or asserted hashes stand, so a repeat of a
// recent hash is found early. The node returned is still linked in the list, and its position does
// not change.
struct PRESSampleHashNode *PRESSampleHashList_getSampleHashNode(struct PRESSampleHashList *list,
                                                                const struct MOXOsapiHash *hash) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&list->list); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (sameHash(nodeOf(n)->hash, *hash)) {
            return nodeOf(n);
        }
    }
    return nullptr;
}

// Does not look for duplicates; PRESSampleHashList_assertSampleHash does that before it calls
// here.
struct PRESSampleHashNode *PRESSampleHashList_addSampleHash(struct PRESSampleHashList *list,
                                                            struct REDAFastBufferPool *pool,
                                                            const struct MOXOsapiHash *hash) {
    // Keeps the list at PRES_SAMPLE_HASH_LIST_MAX_COUNT at most. The last node is the one added or
    // asserted longest ago. Its buffer goes back before a new one is taken, so a full list needs
    // no spare buffer in the pool; if the request below still fails, the old hash is gone all the
    // same.
    if (REDAInlineList_getSize(&list->list) >= PRES_SAMPLE_HASH_LIST_MAX_COUNT) {
        REDAInlineListNode *oldest = REDAInlineList_getLast(&list->list);
        // Unlink before returning the buffer, because the links live inside it.
        REDAInlineList_removeNodeEA(&list->list, oldest);
        REDAFastBufferPool_returnBuffer(pool, nodeOf(oldest));
    }
    auto *node = static_cast<PRESSampleHashNode *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (node == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "sampleHashBuffer");
        return nullptr;
    }
    // The buffer may have served an earlier node, so its links and resend value are set afresh
    // before it joins the list.
    node->node = REDAInlineListNode{nullptr, nullptr, nullptr};
    MOXOsapiHash_copy(&node->hash, hash);
    node->resend = 0;
    REDAInlineList_addNodeToFrontEA(&list->list, &node->node);
    return node;
}

// The return value only tells success; whether the hash was there already is reported through
// alreadyPresent, which is written in either case. The pool is used only for a new hash.
int PRESSampleHashList_assertSampleHash(struct PRESSampleHashList *list, int *alreadyPresent,
                                        struct REDAFastBufferPool *pool,
                                        const struct MOXOsapiHash *hash) {
    PRESSampleHashNode *node = PRESSampleHashList_getSampleHashNode(list, hash);
    if (node != nullptr) {
        *alreadyPresent = 1;
        // Moving a repeated hash to the front protects it from early eviction: asserting A in the
        // list C, B, A gives A, C, B, and B is now the next to go.
        REDAInlineList_removeNodeEA(&list->list, &node->node);
        REDAInlineList_addNodeToFrontEA(&list->list, &node->node);
        return 1;
    }
    *alreadyPresent = 0;
    if (PRESSampleHashList_addSampleHash(list, pool, hash) == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "addSampleHash");
        return 0;
    }
    return 1;
}

// In the two masks only the VALID bit counts, so other bits left in a mask without it do not
// matter. Both reserved fields must be 0 and the algorithm information must equal a
// zero-initialized one.
int PRESEndpointSecurity_isDefault(const struct PRESEndpointSecurity *security) {
    static constexpr PRESEndpointSecurityAlgorithmInfo kNone{};
    return (security->bitmask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) == 0 &&
                   (security->pluginBitmask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) == 0 &&
                   security->endpointSecurityReserved == 0 &&
                   PRESEndpointSecurityAlgorithmInfo_compare(&security->algorithmInfo, &kNone) ==
                       0 &&
                   security->endpointSecurityReserved2 == 0
               ? 1
               : 0;
}

uint32_t PRESEndpointSecurityAttributesBitmask_toMoxSecurityAttributesBitmask(uint32_t mask,
                                                                              int endpointKind) {
    // Without the VALID bit the other bits of the mask are dropped, and the result is the same for
    // both endpoint kinds.
    if ((mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) == 0) {
        return PRES_MOX_SECURITY_ATTRIBUTES_CONVERTED | 0x80000000u;
    }
    uint32_t compact = PRES_MOX_SECURITY_ATTRIBUTES_CONVERTED;
    // One compact bit stands for read or write protection, so the endpoint kind chooses the
    // source: a reader with only WRITE_PROTECTED set does not get it. For other kinds the source
    // is 0 and moveBit adds nothing.
    const uint32_t accessBit = endpointKind == PRES_ENDPOINT_KIND_READER
                                   ? PRES_ENDPOINT_SECURITY_ATTRIBUTES_READ_PROTECTED
                               : endpointKind == PRES_ENDPOINT_KIND_WRITER
                                   ? PRES_ENDPOINT_SECURITY_ATTRIBUTES_WRITE_PROTECTED
                                   : 0u;
    compact |= moveBit(mask, accessBit, PRES_MOX_SECURITY_ATTRIBUTES_READ_OR_WRITE_PROTECTED);
    compact |= moveBit(mask, PRES_ENDPOINT_SECURITY_ATTRIBUTES_DISCOVERY_PROTECTED,
                       PRES_MOX_SECURITY_ATTRIBUTES_DISCOVERY_PROTECTED);
    compact |= moveBit(mask, PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED,
                       PRES_MOX_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED);
    // Key protection implies payload protection and is the one bit shown.
    if ((mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED) != 0) {
        compact |= PRES_MOX_SECURITY_ATTRIBUTES_KEY_PROTECTED;
    } else {
        compact |= moveBit(mask, PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED,
                           PRES_MOX_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED);
    }
    compact |= moveBit(mask, PRES_ENDPOINT_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED,
                       PRES_MOX_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED);
    return compact;
}

// Not an exact inverse. The compact form does not say whether its access bit came from a reader or
// a writer, so a reader's READ_PROTECTED comes back as READ_PROTECTED and WRITE_PROTECTED
// together.
uint32_t PRESEndpointSecurityAttributesBitmask_fromMoxSecurityAttributesBitmask(uint32_t compact) {
    uint32_t mask = PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID;
    mask |= moveBit(compact, PRES_MOX_SECURITY_ATTRIBUTES_READ_OR_WRITE_PROTECTED,
                    PRES_ENDPOINT_SECURITY_ATTRIBUTES_READ_PROTECTED |
                        PRES_ENDPOINT_SECURITY_ATTRIBUTES_WRITE_PROTECTED);
    mask |= moveBit(compact, PRES_MOX_SECURITY_ATTRIBUTES_DISCOVERY_PROTECTED,
                    PRES_ENDPOINT_SECURITY_ATTRIBUTES_DISCOVERY_PROTECTED);
    mask |= moveBit(compact, PRES_MOX_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED,
                    PRES_ENDPOINT_SECURITY_ATTRIBUTES_SUBMESSAGE_PROTECTED);
    // Either compact bit restores payload protection, because the forward conversion leaves the
    // payload bit out when the key bit is set. A mask with both therefore comes back with both.
    mask |= moveBit(compact,
                    PRES_MOX_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED |
                        PRES_MOX_SECURITY_ATTRIBUTES_KEY_PROTECTED,
                    PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED);
    mask |= moveBit(compact, PRES_MOX_SECURITY_ATTRIBUTES_KEY_PROTECTED,
                    PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED);
    mask |= moveBit(compact, PRES_MOX_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED,
                    PRES_ENDPOINT_SECURITY_ATTRIBUTES_LIVELINESS_PROTECTED);
    return mask;
}

// Without the ANY flag each required bit must be supported; with it one common bit is enough. For
// supported 0x3 and required 0x5 the first rule fails on 0x4, while the second passes on 0x1.
int PRESSecurityCryptoAlgorithmSet_isCompatible(uint32_t supported, uint32_t required,
                                                int legacyMode) {
    if ((required & PRES_SECURITY_CRYPTO_ALGORITHM_SET_ANY) == 0) {
        // Older peers know no algorithm of bits 16 to 26.
        if (legacyMode && (required & 0x07FF0000u) != 0) {
            return 0;
        }
        // A required set of 0 passes, as nothing is left over.
        return (required & ~supported) == 0 ? 1 : 0;
    }
    // Bit 31 is the request's flag, not an algorithm both sides share.
    const uint32_t common = supported & required & ~PRES_SECURITY_CRYPTO_ALGORITHM_SET_ANY;
    // Legacy mode counts only the low 16 bits: a common set of 0x10000 passes normally but fails
    // there. A request with the flag alone has nothing in common and fails in both modes.
    return (legacyMode ? (common & 0xFFFFu) != 0 : common != 0) ? 1 : 0;
}

} // extern "C"
