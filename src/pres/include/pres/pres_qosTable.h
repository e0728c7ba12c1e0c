/* pres/pres_qosTable.h: the participant's partition table, which keeps every
 * partition list (names separated by ",") once with a count of holders.
 * Holders keep a weak reference to the list's record; an unset reference is
 * the empty list, the default partition. The table exists when the
 * participant's maximum partition cumulative characters is nonzero, and a
 * list must leave room for its NUL in that many octets. A participant
 * without the table knows only the empty list.
 *
 * Adding and removing lock the table; lookups, copies and matching do not. */
#ifndef pres_qosTable_h
#define pres_qosTable_h
#include "pres/pres_participant.h"
PAVO_BEGIN_C_DECLS

/* "pres partition" */
PAVO_EXPORT extern const char *const PRES_PARTICIPANT_TABLE_NAME_PARTITION;

/* Creates the "pres partition" table and its two cursors; 1 or 0. */
PAVO_EXPORT int PRESQosTable_createPartitionTableAndCursors(struct PRESParticipant *participant,
                                                            struct REDADatabase *database,
                                                            struct REDAExclusiveArea *area,
                                                            struct REDAWorker *worker);
/* One more holder of the list of partition (its first length octets): the
 * record is made with a count of 0 first. reference may be NULL. */
PAVO_EXPORT int PRESQosTable_addPartition(struct PRESParticipant *participant, int *failReason,
                                          struct REDAWeakReference *reference,
                                          const struct PRESSequenceString *partition,
                                          struct REDAWorker *worker);
/* 1 with the record of the list, when there is one. */
PAVO_EXPORT int PRESQosTable_lookupPartition(struct PRESParticipant *participant,
                                             struct REDAWeakReference *reference,
                                             const struct PRESSequenceString *partition,
                                             struct REDAWorker *worker);
PAVO_EXPORT int
PRESQosTable_incrementPartitionReferenceCount(struct PRESParticipant *participant,
                                              const struct REDAWeakReference *reference,
                                              struct REDAWorker *worker);
/* One holder less; the last removes the record. */
PAVO_EXPORT int PRESQosTable_removePartition(struct PRESParticipant *participant,
                                             const struct REDAWeakReference *reference,
                                             struct REDAWorker *worker);
/* 1 when setting partition would change what reference names. */
PAVO_EXPORT int PRESQosTable_isPartitionChanged(struct PRESParticipant *participant,
                                                const struct REDAWeakReference *reference,
                                                const struct PRESSequenceString *partition,
                                                struct REDAWorker *worker);
/* 1 when the two lists have matching elements under the participant's
 * partition settings; a failure answers 0. */
PAVO_EXPORT int PRESQosTable_hasMatchingPartition(struct PRESParticipant *participant,
                                                  const struct REDAWeakReference *a,
                                                  const struct REDAWeakReference *b, char separator,
                                                  struct REDAWorker *worker);
/* The "pres partition" table's key order: length, then octets. */
PAVO_EXPORT int PRESQosTable_comparePartitionKey(const void *left, const void *right);

/* Copies the list of the record with its NUL into partition (its buffer and
 * maximum are the caller's), when it fits; a null reference gives the
 * empty list. 1 or 0. */
PAVO_EXPORT int PRESQosTable_copyPartitionString(struct PRESParticipant *participant,
                                                 struct PRESSequenceString *partition,
                                                 const struct REDAWeakReference *reference,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESQosTable_copyPartitionToProperty(struct PRESParticipant *participant,
                                                     struct PRESSequenceString *partition,
                                                     const struct REDAWeakReference *reference,
                                                     struct REDAWorker *worker);
/* Makes reference name the record of partition (one more holder), letting
 * go of the record it named; an unchanged list keeps the reference as it
 * is. 0, keeping the previous list, for a list longer than the key. */
PAVO_EXPORT int PRESQosTable_copyPartitionFromProperty(struct PRESParticipant *participant,
                                                       struct REDAWeakReference *reference,
                                                       const struct PRESSequenceString *partition,
                                                       struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
