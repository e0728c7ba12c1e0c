/* pres/pres_participantUtility.h: record operations the participant offers the
 * presentation layer: the string table and its key functions, comparisons of
 * security data, the entity name policy, locator operations and pool-backed
 * sequences of participant records. */
#ifndef pres_participantUtility_h
#define pres_participantUtility_h
#include "pres/pres_participant.h"
#include "pres/pres_sampleInfo.h"
PAVO_BEGIN_C_DECLS

struct MOXNetioConfigurator;
struct PRESSequenceEndpointGroup;
struct REDAWeakReference;

/* ---- the "string" table: interned, reference-counted texts of at most 255
 * characters. Every operation starts the participant's cursor and finishes
 * it before returning. ---- */

/* Adds one reference to the record of text (created with a count of 0 first).
 * A text longer than 255 characters is refused: PRES_RETURN_BAD_PARAMETER. */
PAVO_EXPORT int PRESParticipant_addStringWeakReference(struct PRESParticipant *participant,
                                                       int *failReason,
                                                       struct REDAWeakReference *reference,
                                                       const char *text, struct REDAWorker *worker);
/* 1 when the text (compared whole) is in the table; no log when it is not. */
PAVO_EXPORT int PRESParticipant_lookupStringWeakReference(struct PRESParticipant *participant,
                                                          struct REDAWeakReference *reference,
                                                          const char *text,
                                                          struct REDAWorker *worker);
/* Adds delta (saturating) to the count; the record is never removed here. */
PAVO_EXPORT int
PRESParticipant_changeCountInStringWeakReference(struct PRESParticipant *participant,
                                                 const struct REDAWeakReference *reference,
                                                 int32_t delta, struct REDAWorker *worker);
/* Drops one reference; a count of 0 or less removes the record. */
PAVO_EXPORT int PRESParticipant_removeStringWeakReference(struct PRESParticipant *participant,
                                                          const struct REDAWeakReference *reference,
                                                          struct REDAWorker *worker);
/* The text inside the record, valid while some holder keeps its reference;
 * NULL for a reference that no longer resolves. */
PAVO_EXPORT const char *
PRESParticipant_getStringFromStringWeakReference(struct PRESParticipant *participant,
                                                 const struct REDAWeakReference *reference,
                                                 struct REDAWorker *worker);
/* Copies the text and its NUL when its length is at most maximumLength
 * (destination holds maximumLength + 1 bytes); else nothing and 0. */
PAVO_EXPORT int PRESParticipant_copyStringFromStringWeakReference(
    struct PRESParticipant *participant, char *destination, int maximumLength,
    const struct REDAWeakReference *reference, struct REDAWorker *worker);

/* The string key's functions: the text's length modulo the bucket count,
 * strcmp, and the print form. */
PAVO_EXPORT int PRESParticipant_hashString(const void *text, int bucketCount);
PAVO_EXPORT int PRESParticipant_compareString(const void *left, const void *right);
PAVO_EXPORT void PRESParticipant_printString(const void *text, const char *label, int indent);

/* The "typeObject" table's record finalizer (data: the participant): the
 * TypeObject of the read-only area goes back to the participant's factory. */
PAVO_EXPORT void PRESParticipant_typeObjectTableFinalizeRecordFnc(void *participant,
                                                                  const void *key,
                                                                  const void *readOnlyArea,
                                                                  void *readWriteArea,
                                                                  struct REDAWorker *worker);

/* ---- comparisons (negative, 0, positive) ---- */

/* A pointer-sized word and a 32-bit word. */
struct PRESTypeSupportQosPolicy {
    void *pluginData;
    int32_t cdrPaddingKind;
};

PAVO_EXPORT int PRESDataHolder_compare(const struct PRESDataHolder *a,
                                       const struct PRESDataHolder *b);
PAVO_EXPORT int
PRESParticipantSecurityTokens_compare(const struct PRESParticipantSecurityTokens *a,
                                      const struct PRESParticipantSecurityTokens *b);
PAVO_EXPORT int
PRESParticipantSecurityAlgorithmInfo_compare(const struct PRESParticipantSecurityAlgorithmInfo *a,
                                             const struct PRESParticipantSecurityAlgorithmInfo *b);
PAVO_EXPORT int PRESParticipantSecurityVendorProtectionInfo_compare(
    const struct PRESParticipantSecurityVendorProtectionInfo *a,
    const struct PRESParticipantSecurityVendorProtectionInfo *b);
/* Name, then role name: null before non-null, else at most 256 characters. */
PAVO_EXPORT int PRESEntityNameQosPolicy_compare(const struct PRESEntityNameQosPolicy *a,
                                                const struct PRESEntityNameQosPolicy *b);
/* 1 when both are NULL, or both present with equal words. */
PAVO_EXPORT int PRESTypeSupportQosPolicy_equal(const struct PRESTypeSupportQosPolicy *a,
                                               const struct PRESTypeSupportQosPolicy *b);
/* Major, minor, release, revision as signed bytes: the difference of the
 * first pair that differs, else 0. */
PAVO_EXPORT int PRESProductVersion_compare(const struct PRESProductVersion *a,
                                           const struct PRESProductVersion *b);

/* ---- entity name, locators, transport info ---- */

/* Each text: NULL frees the destination's buffer (returned to nothing: the
 * buffer is the holder's) and sets it NULL; a text needs a destination
 * buffer and at most 255 characters. 0 (logged) otherwise. */
PAVO_EXPORT int PRESEntityNameQosPolicy_copy(struct PRESEntityNameQosPolicy *destination,
                                             const struct PRESEntityNameQosPolicy *source);

/* A word saying whether the locators were derived, then the locators. */
struct PRESLocatorDerivableQosPolicy {
    int32_t derived;
    struct PRESLocatorQosPolicy policy;
};
PAVO_EXPORT int
PRESLocatorDerivableQosPolicy_copy(struct PRESLocatorDerivableQosPolicy *destination,
                                   const struct PRESLocatorDerivableQosPolicy *source);
/* 1 when a locator has that class and 16-byte address (the port is not
 * compared). */
PAVO_EXPORT int PRESLocatorQosPolicy_containsAddress(const struct PRESLocatorQosPolicy *policy,
                                                     int32_t transportClassId,
                                                     const unsigned char *address);
/* 1 when at least one UDP locator is seen and none is local. */
PAVO_EXPORT int PRESLocatorQosPolicy_isRemoteHost(const struct PRESLocatorQosPolicy *policy,
                                                  struct MOXNetioConfigurator *configurator,
                                                  struct REDAWorker *worker);
/* Appends the locators' texts, separated by one blank, to text (capacity
 * bytes); what fits is kept. NULL when a locator cannot be rendered or a
 * separator does not fit; text untouched for no locators or no capacity. */
PAVO_EXPORT char *PRESLocatorQosPolicy_toString(const struct PRESLocatorQosPolicy *policy,
                                                char *text, uint32_t capacity);
/* 0 when the source holds more entries than the destination's maximum. */
PAVO_EXPORT int PRESTransportInfoSeq_copy(struct PRESTransportInfoSeq *destination,
                                          const struct PRESTransportInfoSeq *source);

/* ---- pool-backed sequences of participant records ---- */

PAVO_EXPORT int PRESParticipant_getBufferForSequenceOctet(struct PRESSequenceOctet *sequence,
                                                          struct REDAFastBufferPool *pool);
/* The buffer is wiped before it goes back. */
PAVO_EXPORT void PRESParticipant_returnBufferFromSequenceOctet(struct PRESSequenceOctet *sequence,
                                                               struct REDAFastBufferPool *pool);
PAVO_EXPORT struct REDAFastBufferPool *
PRESParticipant_createSequencePropertyBufferPool(int32_t propertyCount, int32_t stringBytes,
                                                 const struct REDAFastBufferPoolProperty *property);
PAVO_EXPORT int PRESParticipant_getBufferForSequenceProperty(int32_t propertyCount,
                                                             int32_t stringBytes,
                                                             struct PRESPropertyQosPolicy *policy,
                                                             struct REDAFastBufferPool *pool);
PAVO_EXPORT void
PRESParticipant_returnBufferFromSequenceProperty(struct PRESPropertyQosPolicy *policy,
                                                 struct REDAFastBufferPool *pool);
/* 0 when the policy has no buffer; else it goes back wiped and is unset. */
PAVO_EXPORT int PRESParticipant_returnPropertyQosBuffer(struct REDAFastBufferPool *pool,
                                                        struct PRESPropertyQosPolicy *policy);
/* One buffer of the pool: entryCount entries, then stringBytes of string
 * space for their role names (0 when they do not fit the buffer). */
PAVO_EXPORT int
PRESParticipant_getBufferForSequenceEndpointGroup(int32_t entryCount, int32_t stringBytes,
                                                  struct PRESSequenceEndpointGroup *sequence,
                                                  struct REDAFastBufferPool *pool);
/* Lengths 0; the buffer goes back when there is one. */
PAVO_EXPORT void
PRESParticipant_returnBufferFromSequenceEndpointGroup(struct PRESSequenceEndpointGroup *sequence,
                                                      struct REDAFastBufferPool *pool);
PAVO_EXPORT int PRESParticipant_getBufferForSequenceDataTag(int32_t tagCount, int32_t stringBytes,
                                                            struct PRESDataTagQosPolicy *policy,
                                                            struct REDAFastBufferPool *pool);
PAVO_EXPORT void
PRESParticipant_returnBufferFromSequenceDataTag(struct PRESDataTagQosPolicy *policy,
                                                struct REDAFastBufferPool *pool);
PAVO_EXPORT int PRESParticipant_getBufferForSequenceTransportInfo(
    uint32_t maximum, struct PRESTransportInfoSeq *sequence, struct REDAFastBufferPool *pool);
PAVO_EXPORT void
PRESParticipant_returnBufferFromSequenceTransportInfo(struct PRESTransportInfoSeq *sequence,
                                                      struct REDAFastBufferPool *pool);

/* ---- sample information ---- */

/* Frees the coherent-set information when there is one and clears it. */
PAVO_EXPORT void PRESSampleInfo_finalize(struct PRESSampleInfo *info);
/* Copies every member; the coherent-set information goes into the
 * destination's own record (allocated when it has none), or the
 * destination's is freed when the source has none. The destination, or
 * NULL when the record cannot be allocated (the destination then keeps no
 * coherent-set information). */
PAVO_EXPORT struct PRESSampleInfo *PRESSampleInfo_copy(struct PRESSampleInfo *destination,
                                                       const struct PRESSampleInfo *source);

PAVO_END_C_DECLS
#endif
