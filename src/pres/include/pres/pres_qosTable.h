/* pres/pres_qosTable.h: the participant's partition table, which keeps every
 * partition list once with a count of holders. A participant without the
 * table knows only the empty list: a null reference. */
#ifndef pres_qosTable_h
#define pres_qosTable_h
#include "pres/pres_participant.h"
PAVO_BEGIN_C_DECLS

/* Creates the "pres partition" table and its two cursors; 1 or 0. */
PAVO_EXPORT int PRESQosTable_createPartitionTableAndCursors(struct PRESParticipant *participant,
                                                            struct REDADatabase *database,
                                                            struct REDAExclusiveArea *area,
                                                            struct REDAWorker *worker);
/* Copies the list of the record into partition (its buffer and maximum are
 * the caller's); a null reference gives the empty list. 1 or 0. */
PAVO_EXPORT int PRESQosTable_copyPartitionString(struct PRESParticipant *participant,
                                                 struct PRESSequenceString *partition,
                                                 const struct REDAWeakReference *reference,
                                                 struct REDAWorker *worker);
PAVO_EXPORT int PRESQosTable_copyPartitionToProperty(struct PRESParticipant *participant,
                                                     struct PRESSequenceString *partition,
                                                     const struct REDAWeakReference *reference,
                                                     struct REDAWorker *worker);
/* Makes reference name the record of partition (one more holder), letting
 * go of the record it named. 1 or 0. */
PAVO_EXPORT int PRESQosTable_copyPartitionFromProperty(struct PRESParticipant *participant,
                                                       struct REDAWeakReference *reference,
                                                       const struct PRESSequenceString *partition,
                                                       struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
