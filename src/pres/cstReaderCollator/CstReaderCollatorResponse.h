// The instance-state answer of a writer as the keyed reader queue reads it:
// the in-memory layout of the writer history's instance-state response and
// of its sequences, and the two accessors the queue needs. The writer
// history's own declarations replace these once it provides them.
#ifndef pres_cstReaderCollator_CstReaderCollatorResponse_h
#define pres_cstReaderCollator_CstReaderCollatorResponse_h
#include <cstdint>

#include "cdr/cdr_sequence.h"
#include "mig/mig_rtps.h"

namespace pres::collator::response {

struct Time {
    uint32_t sec;
    uint32_t frac;
};

struct SequenceNumber {
    int32_t high;
    uint32_t low;
};

struct Guid {
    unsigned char value[16];
};

using KeyHashValue = unsigned char[16];

struct UpdateData {
    KeyHashValue *keyHash; // optional
    Time lastUpdateTimestamp;
    SequenceNumber updateSequenceNumber;
};

MOX_SEQUENCE_RECORD(UpdateDataSeq, UpdateData);

struct Response {
    UpdateDataSeq *aliveInstances; // the three lists are optional
    UpdateDataSeq *disposedInstances;
    UpdateDataSeq *unregisteredInstances;
    Guid writerGuid;
    Guid readerGuid;
    uint32_t readerGroupOid;
    unsigned char completeSnapshot;
};

inline int32_t lengthOf(const UpdateDataSeq *seq) {
    if (seq == nullptr || seq->length < 0 ||
        (seq->contiguousBuffer == nullptr && seq->discontiguousBuffer == nullptr)) {
        return 0;
    }
    return seq->length;
}

// Element i of a sequence (i below lengthOf(seq)); a loan of element
// pointers takes precedence over the contiguous buffer.
inline const UpdateData *elementOf(const UpdateDataSeq *seq, int32_t i) {
    return seq->discontiguousBuffer != nullptr ? seq->discontiguousBuffer[i]
                                               : &seq->contiguousBuffer[i];
}

// The four GUID words, each most significant octet first.
inline MIGRtpsGuid toPresGuid(const Guid &g) {
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
        const unsigned char *p = g.value + 4 * i;
        words[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                   uint32_t{p[3]};
    }
    return MIGRtpsGuid{words[0], words[1], words[2], words[3]};
}

inline Guid fromPresGuid(const MIGRtpsGuid &guid) {
    const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
    Guid g{};
    for (int i = 0; i < 4; ++i) {
        g.value[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        g.value[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        g.value[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        g.value[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
    return g;
}

} // namespace pres::collator::response

#endif
