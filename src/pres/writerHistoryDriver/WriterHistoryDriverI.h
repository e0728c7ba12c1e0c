/* The writer history driver's record and the helpers its sources share
 * (private to the module). Serialization, batching, filtering and repairs
 * add their members and sources beside these. */
#ifndef WriterHistoryDriverI_h
#define WriterHistoryDriverI_h
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "cdr/cdr_stream.h"
#include "log/PresLog.h"
#include "log/log_common.h"
#include "mig/mig_rtpsAppAck.h"
#include "mig/rtpsGuid.hpp"
#include "pavo/bytes.hpp"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/writerHistoryCounts.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_skiplist.h"
#include "reda/sequenceNumber.hpp"
#include "writer_history/writer_history_memory.h"

struct MOXOsapiHash;
struct MOXOsapiCompressionStreamProperty;

/* Per session: where the open batch stands, and a snapshot taken before
 * each append so that a failed append leaves the batch as it was. */
struct PRESWriterHistoryDriverBatchStatus {
    struct REDASequenceNumber firstSn;
    struct REDASequenceNumber lastVirtualSn;
    struct REDASequenceNumber lastSn;
    MOXNtpTime openTime;
    int32_t sampleCount;
    struct MOXCdrStream **streams; /* [encapsulationCount]: appends bodies */
    struct MOXCdrStream sampleInfoStream;
    /* snapshot */
    int32_t snapshotPriority;
    int32_t snapshotSampleCount;
    struct REDABuffer *snapshotBatchInfo;      /* [encapsulationCount] */
    struct REDABuffer *snapshotSerializedData; /* [encapsulationCount] */
    char **snapshotPositions;                  /* [encapsulationCount] */
    char *snapshotSampleInfoPosition;
    struct REDASequenceNumber snapshotLastVirtualSn;
    struct REDASequenceNumber snapshotLastSn;
    struct REDAInlineList groups;
    /* the batch is one compressed stream per encapsulation */
    int32_t compressed;
    /* the first encapsulation's sample-info entry of the last append */
    char *lastSampleInfo;
    int32_t lastSampleInfoSize;
    /* what getWriterInfo hands out for a group-scope writer while the batch
     * is open */
    struct MIGRtpsWriterInfo writerInfo;
    struct MIGRtpsVirtualWriterInfo virtualWriterInfo;
};

struct PRESWriterHistoryDriverSnapshotTopicQueryInfoList {
    struct REDASkiplistDescription description;
    int32_t descriptionCreated;
    struct REDASkiplist list;
    int32_t listCreated;
    struct REDAFastBufferPool *pool;
};

struct PRESWriterHistoryDriver {
    /* First (countPlaces reads it through the driver's address). */
    pavo::pres::whd::CountSource countSource;
    PAVO_WriterHistory_Plugin *plugin;
    PAVO_WriterHistory_Handle _whHnd;
    struct PRESWriterHistoryDriverPluginCallbacks pluginCallbacks;
    struct PRESWriterHistoryDriverListener listener;
    struct PRESWriterHistoryDriverListenerParam listenerParam;
    struct REDAFastBufferPool *unblockRequestPool;
    struct REDAInlineList unblockRequestList;
    struct PRESWriterHistoryDriverProperty property;
    int32_t propertyCopied;
    struct PAVO_WriterHistory_Property whProperty;
    struct MIGRtpsGuid virtualGuid;
    struct MIGRtpsGuid writerGuid;
    void *filterSample;
    struct MOXCdrStream *stream;
    struct MOXCdrStream *batchSampleInfoStream;
    struct MOXCdrStream *finalizeBatchSampleInfoStream;
    struct PRESTypePlugin *typePlugin;
    void *typePluginEndpointData;
    int32_t keyKind;
    struct MOXClock *clock;
    struct MOXClock *timestampClock;
    struct MOXCdrStream **parameterStream;            /* [sessionCount] */
    struct REDASequenceNumber *lastAckedSn;           /* [sessionCount] */
    struct REDASequenceNumber *lastAsynchPublishedSn; /* [sessionCount] */
    struct REDASequenceNumber *firstUnackedSn;        /* [sessionCount] */
    /* batching */
    int32_t *batchScratch; /* [sessionCount] */
    MOXNtpTime lastSourceTimestamp;
    int32_t maxBatchMetaDataSize;
    int32_t batchMaxDataSize;
    int32_t batchSampleMetaDataSize;
    /* The creator's message overhead, copied: property.messageOverhead
     * points here (or is NULL). */
    struct PRESWriterHistoryDriverMessageOverhead messageOverhead;
    MOXNtpTime firstNonReclaimableTimestamp;
    int32_t sessionCount;
    int32_t *sessionIds;          /* [sessionCount] */
    int32_t *sessionSampleCounts; /* [sessionCount] */
    int32_t *registerSkippedSessions;
    uint32_t registerSkippedSessionCount;
    struct REDAFastBufferPool *serializedSamplePool;
    int32_t encapsulationCount;
    struct MOXEncapsulationInfo *encapsulations;
    struct PAVO_WriterHistory_BufferProperty *sampleUserDataSize;
    struct PAVO_WriterHistory_BufferProperty *instanceKeyDataSize;
    int32_t largestSampleSize;
    int32_t hasCdrEncapsulation;
    int32_t _cdrEncapsulationIndex;
    int32_t sendWindowSize;
    int32_t *sessionSendWindowSizes; /* [sessionCount] */
    struct REDAFastBufferPool *_virtualWriterInfoPool;
    struct REDASkiplistDescription _virtualWriterInfoSkiplistDescription;
    int32_t virtualWriterInfoDescriptionCreated;
    struct REDASkiplist _virtualWriterInfoList;
    int32_t virtualWriterInfoListCreated;
    struct PRESWriterHistoryDriverVirtualWriterInfo *localVirtualWriterInfo;
    void *groupInfo;
    int32_t keepSampleFilterStatus;
    int32_t hasDurableSubscriptions;
    int32_t filterOnSerializedOnly;
    struct REDAFastBufferPool *keyOnlyFilteredReaderPool;
    struct REDABuffer preallocatedBatchBuffer;
    struct PRESWriterHistoryDriverSecurity security;
    const struct MOXOsapiCompressionPlugin *compressionPlugin;
    void ***compressionStreams; /* [sessionCount][encapsulationCount] */
    int32_t forceCompression;
    struct COMMENDFacade *facade;
    struct REDASequenceNumber instanceCounter;
    struct PRESWriterHistoryDriverSnapshotTopicQueryInfoList *snapshotTopicQueryInfoList;
    /* batching bookkeeping */
    int32_t samplesPerBatch;
    struct PAVO_WriterHistory_OriginalWriterInfo *batchOriginalWriterInfos; /* [spb x sessions] */
    MOXNtpTime *batchTimestamps;                                            /* [spb x sessions] */
    int32_t batchOriginalWriterInfoIndex;
    int32_t batchTimestampIndex;
    struct PAVO_WriterHistory_Sample **batchSamples;        /* [sessionCount] */
    struct PRESWriterHistoryDriverBatchStatus *batchStatus; /* [sessionCount] */
    struct REDAFastBufferPool *batchSampleGroupPool;
    struct REDAFastBufferPool **batchSerializedKeyPool; /* [encapsulationCount], or NULL */
    struct REDAFastBufferPool *batchSerializedKeyArrayPool;
    struct REDAFastBufferPool *_batchSessionIdPool;
    struct REDAFastBufferPool *_batchGroupSampleInfoPool;
    int32_t serializedKeyTruncated;
    struct PRESWriterHistoryDriverBatchSampleGroup *openGroup;
    struct REDAInlineList closedGroups;
    int32_t closedGroupCount;
    MOXNtpTime batchSourceTimestamp;
    MOXNtpTime batchAddTime;
    int32_t coherentChanges;
    int32_t batchCoherentChanges;
    struct MIGRtpsGuid batchDirectedReaderGuid;
    int32_t flushRequested;
    int32_t transformedFlags; /* bit 0 compressed, bit 1 protected */
    int32_t batchPriority;
    /* coherent sets as the driver numbers them */
    struct REDASequenceNumber coherentSetSn;
    struct REDASequenceNumber groupCoherentSetSn;
    /* the coherent set the open batches belong to (their coherentSetSn) */
    struct REDASequenceNumber batchCoherentSetSn;
    /* turbo mode */
    int32_t turboEnabled;
    int32_t turboMinFrequency;
    int32_t turboMaxFrequency;
    int32_t turboMaxDataBytes;
    int32_t turboSamplesPerReevaluation;
    int32_t turboSlope;
    int32_t currentMaxBatchDataBytes;
    int32_t turboSampleCounter;
    MOXNtpTime turboLastEvaluation;
    MOXNtpTime turboBlockingTime;
    /* key revision */
    struct REDAFastBufferPool *keyRevisionIntervalPool;
    struct REDASkiplistDescription keyRevisionListDescription;
    int32_t keyRevisionListDescriptionCreated;
    struct REDAFastBufferPool *keyRevisionUserDataPool;
    struct REDASequenceNumberIntervalList *keyRevisionInstanceSnList;
    struct REDASequenceNumberIntervalList *keyRevisionSampleSnList;
    /* the writer's local crypto tokens while creation runs, and their
     * encoded form for a durable history */
    void *localCryptoTokensSample;
    struct REDABuffer localCryptoTokens;
    /* what a durable history lent at creation */
    struct PAVO_WriterHistory_CryptoTokens storedCryptoTokens;
    int32_t storedCryptoTokensHeld;
    /* the decoding scratch buffer */
    struct REDABuffer decodingBuffer;
    /* the application sample being serialized */
    const void *sampleUserData;
    /* what a message adds around the open batch, from the last batch sample */
    int32_t batchFixedOverhead;
    /* what each compression stream writes into: [sessionCount][encapsulationCount] */
    struct MOXOsapiCompressionStreamProperty *compressionStreamProperties;
    /* while the plugin opens a batch (getBatchInProgress): the session it
     * opens it for, -1 otherwise, and how the batch sample is made */
    int32_t openingBatchSession;
    int32_t openingBatchByteOrder;
    int32_t openingBatchEndsCoherentSet;
    int32_t openingBatchPriority;
    /* while the plugin adds a sample: the write's parameters, for a
     * history that does not hand them to initializeSample */
    const struct PRESWriterHistoryDriverWriteParams *addParams;
    /* the next add's report of the counts before and after the plugin's
     * add (pres/writerHistoryCounts.hpp); NULL: none asked */
    struct pavo::pres::whd::AddCounts *addCounts;
    /* a batching writer: the sessions of the sample being appended, and
     * the samples the open batch took (each once, whatever its sessions) */
    int32_t *sampleSessionIds; /* [sessionCount] */
    int32_t sampleSessionCount;
    int32_t batchAppendedCount;
};

static_assert(std::is_standard_layout_v<PRESWriterHistoryDriver> &&
              offsetof(PRESWriterHistoryDriver, countSource) == 0);

namespace pavo::pres::whd {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_WRITER_HISTORY;

// readTotalAndLargest's counts read in place: true for the in-memory
// history of a driver with one session.
inline bool countsInPlace(const PRESWriterHistoryDriver *d) {
    return d->countSource.total != nullptr &&
           d->plugin->getNonReclaimableSamplesCount == d->countSource.slot;
}
inline bool readTotalAndLargestInPlace(PRESWriterHistoryDriver *d, int32_t *counts) {
    if (countsInPlace(d)) {
        counts[0] = *d->countSource.total;
        counts[1] = *d->countSource.largest;
        return true;
    }
    return false;
}

inline bool payloadProtected(const PRESWriterHistoryDriver *d) {
    return d->security.payloadProtectionHandle != nullptr;
}
bool keyRevisionEnabled(const PRESWriterHistoryDriver *d);
/* The key material of a durable history that stores protected payloads:
 * set, and at most the longest a history takes (length given apart). */
bool checkKeyMaterial(const PRESWriterHistoryDriverProperty &p, size_t length);

using pavo::mig::guidIsZero;
// Compared as two words: a GUID is four packed 32-bit fields.
inline bool guidEquals(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    static_assert(sizeof(MIGRtpsGuid) == 2 * sizeof(uint64_t));
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}
using pavo::reda::kSnUnknown;
using pavo::reda::snIsUnknown;
using pavo::reda::snPlus;
inline const REDASequenceNumber &snMin(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    return REDASequenceNumber_compare(&a, &b) <= 0 ? a : b;
}

/* Key hash as text for log lines. */
const char *keyHashText(const MIGRtpsKeyHash *keyHash, char (&text)[40]);
/* The handle kind of the writer's encapsulation (0 for a type without key). */
int32_t handleKind(const PRESWriterHistoryDriver *d);
/* The handle is nil (kind, length and bytes). In line: every add asks. */
inline bool handleIsNil(const PRESInstanceHandle *h) {
    static constexpr PRESInstanceHandle kNil = PRES_INSTANCE_HANDLE_NIL;
    return h == nullptr || (h->kind == kNil.kind && h->length == kNil.length &&
                            std::memcmp(h->keyHash, kNil.keyHash, sizeof kNil.keyHash) == 0);
}
/* The key hash of a GUID key: four words in network order. */
MIGRtpsKeyHash keyHashOfGuid(const uint32_t *guidKey);

/* Attributes and plugin property (creation steps 1 and 10 to 12). */
int persistentStorageToWriterHistoryAttributesSeq(PAVO_WriterHistory_AttributeSeq *attributes,
                                                  const PRESWriterHistoryDriverProperty *property,
                                                  const PRESSequenceProperty *participantProperties,
                                                  const PRESSequenceProperty *writerProperties,
                                                  const char *prefix, REDAWorker *worker);
int propertyToWriterHistoryProperty(PRESWriterHistoryDriver *d, REDAWorker *worker);
/* The per-sample meta-data size of a batch. */
int32_t batchSampleMetaDataSize(const PRESWriterHistoryDriver *d);

/* The plugin callbacks of acknowledgement and reclaim. */
int onRemoveSample(const PRESWriterHistoryDriverPluginCallbacks *self, void *sample,
                   REDAWorker *worker);
int onReplaceInstance(const PRESWriterHistoryDriverPluginCallbacks *self,
                      const MIGRtpsKeyHash *keyHash, REDAWorker *worker);
int onApplicationAcknowledgement(const PRESWriterHistoryDriverPluginCallbacks *self,
                                 const MIGRtpsGuid *virtualWriterGuid,
                                 const REDASequenceNumber *virtualSn, const REDABuffer *cookie,
                                 const char *responseData, int32_t responseDataLength,
                                 const MIGRtpsGuid *readerGuid, int32_t sessionId,
                                 PAVO_WriterHistory_Sample *sample, REDAWorker *worker);
int onEmptyVirtualWriterInfo(const PRESWriterHistoryDriverPluginCallbacks *self,
                             const PAVO_WriterHistory_OriginalWriterInfo *virtualWriter,
                             REDAWorker *worker);

/* Creation steps 13, 26 and 28 and their release (each tolerates what
 * was never built). */
bool createBatchBookkeeping(PRESWriterHistoryDriver *d);
void deleteBatchBookkeeping(PRESWriterHistoryDriver *d);
bool createKeyRevisionLists(PRESWriterHistoryDriver *d);
void deleteKeyRevisionLists(PRESWriterHistoryDriver *d);
bool createSnapshotTopicQueryInfoList(PRESWriterHistoryDriver *d);
/* Puts sn into a key-revision list under revision (4 bytes of user data and
 * the expiration {0, revision}). */
bool assertKeyRevision(REDASequenceNumberIntervalList *list, const REDASequenceNumber &sn,
                       uint32_t revision);
/* serializeSample with the application sample given. */
int serializeSampleWithData(PRESWriterHistoryDriver *d, MIGGeneratorSerializedData *entry,
                            MOXOsapiHash *digest, PAVO_WriterHistory_Sample *sample,
                            const void *userData, uint16_t encapsulationId, int noTransform,
                            void *protectionHandle, REDAWorker *worker);
/* Initializes a new batch sample's encapsulations (initializeSample, kinds
 * 5 and 6): 0 or 2. */
int initializeBatchSample(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                          bool little, REDAWorker *worker);
void deleteSnapshotTopicQueryInfoList(PRESWriterHistoryDriver *d);
/* Decodes a protected payload or key into output (its length is the room
 * on entry and the decoded length on return); a longer answer fails. */
bool decodeSerializedData(PRESWriterHistoryDriver *d, REDABuffer *output, const REDABuffer *input,
                          REDAWorker *worker);
/* ---- filtering stored payloads in place ---- */

/* Byte order of a CDR encapsulation identifier: 1 little, 0 big, -1 other. */
inline int cdrOrderOfId(uint16_t id) {
    // Identifiers 0 to 3 and 6 to 11.
    if (id > 11 || ((0xFCFu >> id) & 1u) == 0) {
        return -1;
    }
    return (id & 1) != 0 ? 1 : 0;
}
/* What a filter that reads no sample information is handed. */
extern const PRESFilterSampleInfo kEmptyFilterSampleInfo;
/* A stream as MOXCdrStream_init leaves it. */
extern const MOXCdrStream kFreshFilterStream;
/* The sample information policy's filter reads: built from the sample into
 * scratch, or the empty one when the compiled expression names no
 * meta-field. */
inline const PRESFilterSampleInfo *
filterSampleInfo(PRESWriterHistoryDriver *d, const PAVO_WriterHistory_Sample *sample,
                 const PRESWriterHistoryDriverFilterPolicy *policy, PRESFilterSampleInfo *scratch) {
    if (policy->sampleInfoUnused != 0) {
        return &kEmptyFilterSampleInfo;
    }
    PRESWriterHistoryDriver_initializeFilterSampleInfoFromSample(d, sample, scratch);
    return scratch;
}
/* Whether policy's filter may read d's stored payloads in place: it
 * evaluates serialized data, the driver filters on serialized data, has
 * the CDR encapsulation and protects no payload. */
inline bool filtersInPlace(const PRESWriterHistoryDriver *d,
                           const PRESWriterHistoryDriverFilterPolicy *policy) {
    return policy->canEvaluateSerialized != 0 && policy->evaluateOnSerialized != nullptr &&
           d->hasCdrEncapsulation && !payloadProtected(d) &&
           PRESWriterHistoryDriver_filterOnSerializeData(d) != 0;
}
/* The stored payload as a filter reads it in place, and a stream over it:
 * the whole buffer, positioned after its encapsulation header, when the
 * header is there and names a plain CDR encapsulation of a known byte order
 * with no compression. The header is read for every evaluation, never remembered
 * from the store: the buffer may have come back from a durable history's
 * file. false leaves the sample to evaluateFilter's general path (which
 * serializes, decodes, inflates or refuses it). */
inline bool filterPayloadInPlace(const MIGGeneratorSerializedData *entry,
                                 PRESContentFilterPayload *out) {
    if (entry == nullptr || entry->buffer.pointer == nullptr || entry->buffer.length < 4) {
        return false;
    }
    const auto length = static_cast<uint32_t>(entry->buffer.length);
    // The header alone, known to be there, as one word: the identifier's
    // octets first, then the options, whose low octet holds the
    // compression bits.
    pavo::ByteReader r(entry->buffer.pointer, 4);
    const uint32_t header = r.readU32LE();
    // The identifier's high octet 0 and its low one under 16, no
    // compression bit: cdrOrderOfId's identifiers 0 to 3 and 6 to 11 are
    // then the mask's.
    const uint32_t id = (header >> 8) & 0xFu;
    if (!r.ok() || (header & 0x1C00F0FFu) != 0 || ((0xFCFu >> id) & 1u) == 0) {
        return false;
    }
    out->buffer = entry->buffer.pointer;
    out->length = length;
    out->littleEndian = static_cast<int32_t>(id & 1u);
    return true;
}
inline bool filterStreamInPlace(const MIGGeneratorSerializedData *entry, MOXCdrStream *s) {
    PRESContentFilterPayload p;
    if (!filterPayloadInPlace(entry, &p)) {
        return false;
    }
    *s = kFreshFilterStream;
    s->buffer = p.buffer;
    s->bufferLength = p.length;
    s->currentPosition = p.buffer + 4;
    s->alignBase = p.buffer + 4;
    s->endian = p.littleEndian != 0 ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
    return true;
}
/* policy's filter on the sample's stored payload read in place, for a
 * driver and policy that filtersInPlace: true with passes set, false when
 * the payload is not there in a form read in place. */
inline bool evaluateFilterInPlace(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                                  const PRESWriterHistoryDriverFilterPolicy *policy, int *passes) {
    const MIGGeneratorSerializedData *data = sample->generatorSample.serializedData;
    MOXCdrStream stream;
    if (data == nullptr || !filterStreamInPlace(&data[d->_cdrEncapsulationIndex], &stream)) {
        return false;
    }
    PRESFilterSampleInfo scratch;
    *passes =
        policy->evaluateOnSerialized(policy->classWord, policy->filterData, policy->compiledData,
                                     &stream, filterSampleInfo(d, sample, policy, &scratch)) != 0
            ? 1
            : 0;
    return true;
}

/* Filter-status bits of one index; an index beyond the status's extension
 * is left alone. */
void recomputeHighestValidPair(COMMENDFilterStatus *status, uint32_t pair);
void setIndexInvalid(COMMENDFilterStatus *status, int32_t index);
void setIndexValid(COMMENDFilterStatus *status, int32_t index);
int storedResult(COMMENDFilterStatus *status, int32_t index);
void setFilteredOut(COMMENDFilterStatus *status, int32_t index, bool out);
/* Key revisions: the distance from latest, whether protected data is still
 * usable, the participant's active revision, and renewing a sample or an
 * instance key that is too old (no key revision: nothing to do). */
uint32_t keyRevisionDistance(uint32_t latest, uint32_t revision);
/* The key revision a protected payload or key leads with (its first three
 * octets, big-endian); 0 when it is shorter than a word. */
uint32_t revisionOf(const REDABuffer &b);
bool keyRevisionUsable(PRESWriterHistoryDriver *d, const REDABuffer &protectedData);
uint32_t activeKeyRevision(PRESWriterHistoryDriver *d);
bool renewProtectedSample(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                          REDAWorker *worker);
bool renewProtectedInstanceKey(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Instance *instance,
                               REDAWorker *worker);
/* The restore step of creation with the stored key-revision state (length
 * -1: none stored). */
bool restoreWithKeyRevisionTokens(PRESWriterHistoryDriver *d, const REDABuffer &storedState,
                                  REDAWorker *worker);
template <typename F> F securityOperation(const PRESParticipant *p, int slot) {
    const PRESParticipantSecurityOperation *ops =
        p != nullptr ? p->securityPlugins.operations : nullptr;
    return ops != nullptr ? reinterpret_cast<F>(ops[slot]) : nullptr;
}

/* A GUID parameter's value, big-endian, called as the parameter writer's
 * serialize function (the GUID serializer itself takes a typed GUID). */
inline int bigEndianGuidValue(void *, const void *v, MOXCdrStream *s, int a, uint16_t b, int c,
                              void *d) {
    return MIGRtpsGuid_serialize(nullptr, static_cast<const MIGRtpsGuid *>(v), s, a, b, c, d);
}

inline PRESWriterHistoryDriver *driverOf(const PRESWriterHistoryDriverPluginCallbacks *self) {
    return static_cast<PRESWriterHistoryDriver *>(self->listenerData);
}

} // namespace pavo::pres::whd

#endif
