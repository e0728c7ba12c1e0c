/* The database writer history's in-memory records, the storage its
 * prepared statements are bound to, and the conversions between the two
 * (private to the module). */
#ifndef writer_history_odbc_OdbcRow_h
#define writer_history_odbc_OdbcRow_h
#include <stddef.h>
#include <stdint.h>

#include "mig/mig_rtps.h"
#include "osapi/osapi_time.h"
#include "reda/reda_buffer.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_sequenceNumber.h"
#include "writer_history/writer_history_odbc.h"
#include "writer_history/writer_history_sessionManager.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WRITER_HISTORY_ODBC_SQL_NULL_DATA (-1)
#define WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE 20
#define WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE 16
#define WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS 8

/* Sample states of the sample_state column. */
#define WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP 1
#define WRITER_HISTORY_ODBC_SAMPLE_STATE_ELAPSED 2
#define WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED 3
#define WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE 4
#define WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED 5

struct WriterHistoryOdbcSampleInfo;
struct WriterHistoryVirtualSample;

/* One instance of a history. It begins with the driver's instance record
 * (PAVO_WriterHistory_Instance), field for field: the driver reads and
 * writes those through the instance the history lends it. */
struct WriterHistoryOdbcInstance {
    struct MIGRtpsKeyHash keyHash;
    struct REDASequenceNumber instanceSn; /* the driver's */
    MOXNtpTime lastSourceTimestamp;
    struct REDABuffer *keyData; /* one per encapsulation; &keyDataInline for one */
    struct REDABuffer keyDataInline;
    int32_t registered;
    int32_t disposed;
    struct REDAInlineList filteredReaderList;          /* the driver's */
    struct REDAInlineList filteredOutAppAckReaderList; /* the driver's */
    const int32_t *cachedSessionIds;                   /* the driver's */
    int32_t cachedSessionIdCount;
    int32_t filterEpoch; /* the driver's */
    /* The history's own; the WI column sn holds instanceSn, the driver's
     * number of the instance. */
    int32_t nonReclaimableSampleCount;
    int32_t loanCount;
    int32_t sampleCount;
    int32_t registrationWord;
    int32_t cachedSampleCount;
    int32_t deletedCachedSampleCount;
    int32_t lentSampleCount;
    int32_t inDatabase;
    MOXNtpTime nextDeadline;
    struct REDAInlineList sampleInfoList;
    struct REDAInlineListNode instanceNode;
    struct WriterHistoryOdbcInstance *instanceNodeOwner;
    struct REDAInlineListNode disposedNode;
    struct WriterHistoryOdbcInstance *disposedNodeOwner;
    MOXNtpTime disposeTime;
    MOXNtpTime aliveTime;
    int32_t purgeWords[2];
    /* Its link in the empty-instance list of its state (in-memory state). */
    struct REDAInlineListNode emptyNode;
    struct WriterHistoryOdbcInstance *emptyNodeOwner;
    /* The durability-depth window: the oldest entry inside it and the
     * number of entries from it to the newest one. */
    struct WriterHistoryOdbcSampleInfo *lowestDepthInfo;
    int32_t depthInfoCount;
};

/* One sample of a history. It begins with the driver's sample: sn,
 * virtualSn, the instance key hash, the source timestamp, the directed
 * reader, priority, flags, kind, the coherent-set count and the writer
 * timestamp are the driver's. */
struct WriterHistoryOdbcSample {
    struct PAVO_WriterHistory_Sample parent;
    struct REDASequenceNumber setFirstSn;
    struct REDASequenceNumber groupSetFirstSn;
    MOXNtpTime deadline;
    struct MIGGeneratorSerializedData *userData; /* one per encapsulation */
    struct REDABuffer protocolParameters;
    void *protocolParametersPool;
    int32_t bitmap;
    struct MIGRtpsGuid virtualGuid;
    int32_t odbcLoanCount;
    struct WriterHistoryOdbcInstance *odbcInstance;
    uint8_t sampleState;
    uint8_t isAppAck;
    uint8_t isDurAck;
    int32_t inDatabase;
    uint8_t flagsSnapshot;
    struct REDABuffer protocolParametersSnapshot;
    int32_t bitmapSnapshot;
    int32_t inCache;
    int32_t statusInfoFlags;
    struct MIGRtpsGuid sourceGuid;
    struct MIGRtpsGuid relatedSourceGuid;
    struct MIGRtpsGuid relatedReaderGuid;
};

/* The small per-sample record of the in-memory state. */
struct WriterHistoryOdbcSampleInfo {
    struct REDAInlineListNode node; /* in its instance's sampleInfoList */
    struct REDASequenceNumber sn;
    int32_t kind;
    MOXNtpTime writerTimestamp;
    MOXNtpTime keepDurationEnd;
    struct WriterHistoryOdbcInstance *instance;
    struct WriterHistoryVirtualSample *virtualSample;
    struct WriterHistoryVirtualSample *secondVirtualSample;
};

/* The shape of a writer as the row storage and the statement texts need
 * it. */
struct WriterHistoryOdbcShape {
    int32_t keyed;
    uint32_t encapsulationCount;
    uint16_t encapsulationId[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int32_t instanceKeyDataSize[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int32_t sampleUserDataSize[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int32_t sampleInlineQosDataSize;
    int32_t instancesInSnOrder;
    struct MIGRtpsGuid writerGuid;
};

/* Gives a payload buffer of size for a loaded sample; 0 refused. A buffer
 * without memory is reported by a null pointer. */
typedef int (*WriterHistoryOdbcRow_GetBufferFnc)(void *param, struct REDABuffer *buffer,
                                                 uint16_t encapsulationId, int32_t size);
/* Gives a loaded instance's key buffer back to its pool. */
typedef void (*WriterHistoryOdbcRow_ReturnKeyBufferFnc)(void *param, struct REDABuffer *buffer,
                                                        uint32_t encapsulationIndex);

/* The storage every prepared statement of a history is bound to. */
struct WriterHistoryOdbcRowStorage {
    const struct WriterHistoryOdbcShape *shape;
    struct WriterHistoryOdbcInstance instance;
    struct REDABuffer instanceKeyData[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    struct WriterHistoryOdbcSample sample;
    struct MIGGeneratorSerializedData sampleUserData[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];

    int64_t fetchedSn, fetchedVirtualSn, fetchedSetFirstSn, fetchedGroupSetFirstSn;
    int64_t fetchedSourceTimestamp, fetchedWriterTimestampSec, fetchedWriterTimestampFrac;
    int64_t fetchedDeadline, fetchedNextDeadlineSec, fetchedNextDeadlineFrac;
    int64_t fetchedLastAvailableSn, fetchedLastSourceTimestamp;

    int64_t paramSn, paramVirtualSn, paramSetFirstSn, paramGroupSetFirstSn;
    int64_t paramSourceTimestamp, paramWriterTimestampSec, paramWriterTimestampFrac;
    int64_t paramDeadline, paramNextDeadlineSec, paramNextDeadlineFrac;
    int64_t paramLastAvailableSn, paramLastSourceTimestamp;
    int64_t targetSn;
    int64_t timestampLimitSec, timestampLimitFrac;
    int64_t paramSecondSn, paramLastVirtualSn;
    int64_t keepDurationLimitSec, keepDurationLimitFrac;
    int64_t paramNowSec, paramNowFrac;
    int32_t nonReclaimableSampleCount, protocolUnackedSampleCount;

    int64_t dispose, alive, lastSourceTimestamp;

    unsigned char paramKeyHash[WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE];

    int64_t paramKeyHashLength, fetchedKeyHashLength;
    int64_t paramVirtualGuidLength, fetchedVirtualGuidLength;
    int64_t paramSourceGuidLength, paramRelatedSourceGuidLength, paramRelatedReaderGuidLength;
    int64_t fetchedSourceGuidLength, fetchedRelatedSourceGuidLength, fetchedRelatedReaderGuidLength;
    int64_t keyDataLengths[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int64_t userDataLengths[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS];
    int64_t protocolParametersLength;

    WriterHistoryOdbcRow_GetBufferFnc getBuffer;
    WriterHistoryOdbcRow_ReturnKeyBufferFnc returnKeyBuffer;
    void *bufferParam;

    /* Set by copyBigintsToWh. */
    struct REDASequenceNumber lastAvailableSn;
    MOXNtpTime lastAvailableSourceTimestamp;
};

/* Column forms. */
int64_t WriterHistoryOdbcRow_snToBigint(const struct REDASequenceNumber *sn);
void WriterHistoryOdbcRow_bigintToSn(struct REDASequenceNumber *sn, int64_t value);
int64_t WriterHistoryOdbcRow_timeToBigint(const MOXNtpTime *time);
void WriterHistoryOdbcRow_bigintToTime(MOXNtpTime *time, int64_t value);
void WriterHistoryOdbcRow_timeToBigints(int64_t *sec, int64_t *frac, const MOXNtpTime *time);
void WriterHistoryOdbcRow_bigintsToTime(MOXNtpTime *time, int64_t sec, int64_t frac);
/* 1 when a fetched indicator fits a buffer of capacity bytes (NULL fits). */
int WriterHistoryOdbcRow_fetchedLengthFits(int64_t indicator, int64_t capacity);
/* 1 when a fetched key hash is whole (indicator the column's size) and of
 * length at most 16; 0 after it is refused with a log. */
int WriterHistoryOdbcRow_keyHashFits(int64_t indicator, const struct MIGRtpsKeyHash *network);

/* Binds the storage's buffers to shape; every buffer is owned by the
 * caller. Returns 1. */
int WriterHistoryOdbcRow_initialize(struct WriterHistoryOdbcRowStorage *row,
                                    const struct WriterHistoryOdbcShape *shape,
                                    char *const *keyBuffers, char *const *payloadBuffers,
                                    char *protocolParametersBuffer);

int WriterHistoryOdbcPlugin_copyToODBCSample(struct WriterHistoryOdbcRowStorage *row,
                                             const struct WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copyToODBCSampleForUpdatePayload(
    struct WriterHistoryOdbcRowStorage *row, const struct WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(struct WriterHistoryOdbcRowStorage *row,
                                                      const struct WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copySampleToBigints(struct WriterHistoryOdbcRowStorage *row,
                                                const struct WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copyBigintsToSample(const struct WriterHistoryOdbcRowStorage *row,
                                                struct WriterHistoryOdbcSample *sample);
/* 1 when the sample row can be loaded: a known kind, every fetched length
 * within its buffer, no empty payload, a whole key hash of length at most
 * 16; 0 after the row is refused with a log. */
int WriterHistoryOdbcRow_sampleRowFits(const struct WriterHistoryOdbcRowStorage *row);
/* Also refuses (0) a row that WriterHistoryOdbcRow_sampleRowFits refuses. */
int WriterHistoryOdbcPlugin_copyFromODBCSample(struct WriterHistoryOdbcRowStorage *row,
                                               struct WriterHistoryOdbcSample *sample);
int WriterHistoryOdbcPlugin_copyInstanceToBigints(struct WriterHistoryOdbcRowStorage *row,
                                                  const struct WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_copyBigintsToInstance(const struct WriterHistoryOdbcRowStorage *row,
                                                  struct WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_copyBigintsToWh(struct WriterHistoryOdbcRowStorage *row);

/* The WH row's crypto token columns as restore finds them: each length
 * column, and the size of the blob it describes (length() of the column;
 * its indicator is -1 when the blob is NULL). */
struct WriterHistoryOdbcStoredTokens {
    int32_t tokensLength;
    int64_t tokensIndicator;
    int64_t tokensStored;
    int32_t keyRevisionLength;
    int64_t keyRevisionIndicator;
    int64_t keyRevisionStored;
};

/* What restore reads: the bytes of each column to allocate and fetch (0:
 * not read), and the key-revision state's length when it is not read (0,
 * or -1 for none). */
struct WriterHistoryOdbcTokenPlan {
    int32_t tokens;
    int32_t keyRevision;
    int32_t keyRevisionLength;
};

/* 1 when the stored lengths may be read: no negative length, and a column
 * to read holds a blob of exactly its stored length, so nothing is
 * allocated from a length the file alone claims; 0 otherwise (logged). */
int WriterHistoryOdbcRow_planTokenRestore(struct WriterHistoryOdbcTokenPlan *plan,
                                          const struct WriterHistoryOdbcStoredTokens *stored);
int WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdateKey(
    struct WriterHistoryOdbcRowStorage *row, const struct WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_copyToODBCInstanceForUpdate(
    struct WriterHistoryOdbcRowStorage *row, const struct WriterHistoryOdbcInstance *instance);
int WriterHistoryOdbcPlugin_copyToODBCInstance(struct WriterHistoryOdbcRowStorage *row,
                                               const struct WriterHistoryOdbcInstance *instance);
/* 1 when the sample row can be loaded: a known kind, every fetched length
 * within its buffer, no empty payload, a whole key hash of length at most
 * 16; 0 after the row is refused with a log. */
int WriterHistoryOdbcRow_sampleRowFits(const struct WriterHistoryOdbcRowStorage *row);
/* 0 after the row is refused with a log: a serialized key longer than its
 * buffer, or a key hash that is not whole or of length above 16. */
int WriterHistoryOdbcPlugin_copyFromODBCInstance(struct WriterHistoryOdbcRowStorage *row,
                                                 struct WriterHistoryOdbcInstance *instance);
/* After the driver's initializeSample: the driver writes a sample's inline
 * QoS into its generator sample's buffer (from the history's inline-QoS pool
 * when the sample had none), and that buffer, with the length written when
 * the inline-QoS flag is set, becomes the sample's protocol parameters. A
 * sample that has a protocol-parameters buffer of its own gets the bytes
 * copied into it. */
void WriterHistoryOdbcSample_adoptInlineQos(struct WriterHistoryOdbcSample *sample,
                                            int32_t capacity);
/* snapshotCapacity: the room of protocolParametersSnapshot's buffer. */
void WriterHistoryOdbcSample_storeChangeableFields(struct WriterHistoryOdbcSample *sample,
                                                   int32_t snapshotCapacity);
/* 1 when flags, bitmap and protocol parameters equal the snapshot. */
int WriterHistoryOdbcSample_changeableFieldsUnchanged(const struct WriterHistoryOdbcSample *sample);

#define WRITER_HISTORY_ODBC_SQL_TEXT_SIZE 1024
#define WRITER_HISTORY_ODBC_DBMS_OTHER 0
#define WRITER_HISTORY_ODBC_DBMS_SQLITE 1

#define WRITER_HISTORY_ODBC_MAX_BINDINGS 40

/* One parameter of a prepared statement, kept so that binary and text
 * parameters can be bound again before each execution. */
struct WriterHistoryOdbcBinding {
    int16_t cType;
    int16_t sqlType;
    void *value;
    int64_t bufferLength;
    int64_t *indicator;
};

/* A prepared statement with its text and its parameters. */
struct WriterHistoryOdbcStatement {
    void *handle;
    void *connection;
    int32_t parameterCount;
    int32_t columnCount;
    struct WriterHistoryOdbcBinding parameters[WRITER_HISTORY_ODBC_MAX_BINDINGS];
    char text[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
};

/* The statement handles of a history. */
struct WriterHistoryOdbcStatements {
    struct WriterHistoryOdbcStatement selectInstanceStmt;
    struct WriterHistoryOdbcStatement selectInstanceIterationStmt;
    struct WriterHistoryOdbcStatement selectInstanceIterationBySnStmt;
    struct WriterHistoryOdbcStatement selectUnregisteredInstanceStmt;
    struct WriterHistoryOdbcStatement selectAliveOrDisposedInstanceStmt;
    struct WriterHistoryOdbcStatement findInstanceStmt;
    struct WriterHistoryOdbcStatement getInstancesStmt;
    struct WriterHistoryOdbcStatement insertInstanceStmt;
    struct WriterHistoryOdbcStatement updateInstanceAutoStmt;
    struct WriterHistoryOdbcStatement updateInstanceManualStmt;
    struct WriterHistoryOdbcStatement updateInstanceKeyStmt;
    struct WriterHistoryOdbcStatement findDisposedInstancesStmt;
    struct WriterHistoryOdbcStatement findOldestDisposedInstanceStmt;
    struct WriterHistoryOdbcStatement findOldestAliveInstanceStmt;
    struct WriterHistoryOdbcStatement deleteInstanceStmt;
    struct WriterHistoryOdbcStatement deleteInstanceSamplesStmt;
    struct WriterHistoryOdbcStatement countInstanceSamplesStmt;
    struct WriterHistoryOdbcStatement findOldestInstanceSampleStmt;
    struct WriterHistoryOdbcStatement findOldestKeepIfPossibleSampleStmt;
    struct WriterHistoryOdbcStatement findOldestKeepIfPossibleInstanceSampleStmt;
    struct WriterHistoryOdbcStatement pruneLifespanExpiredPerInstanceStmt;
    struct WriterHistoryOdbcStatement pruneLifespanExpiredStmt;
    struct WriterHistoryOdbcStatement selectSampleStmt;
    struct WriterHistoryOdbcStatement selectNextRelevantStmt;
    struct WriterHistoryOdbcStatement selectSamplePerInstanceStmt;
    struct WriterHistoryOdbcStatement selectSampleIterationStmt;
    struct WriterHistoryOdbcStatement selectVirtualSampleIterationStmt;
    struct WriterHistoryOdbcStatement findSampleStmt;
    struct WriterHistoryOdbcStatement getSampleInstanceStmt;
    struct WriterHistoryOdbcStatement insertSampleStmt;
    /* The insert's row written over the row of a sample that leaves in the
       same add (WHERE sn = targetSn). */
    struct WriterHistoryOdbcStatement replaceSampleStmt;
    struct WriterHistoryOdbcStatement updateSampleStmt;
    struct WriterHistoryOdbcStatement updateWriterHistoryRowStmt;
    struct WriterHistoryOdbcStatement updateSamplePayloadStmt;
    struct WriterHistoryOdbcStatement deleteSampleStmt;
    struct WriterHistoryOdbcStatement setReclaimableStmt;
    struct WriterHistoryOdbcStatement changeElapsedToPossibleForReclaimSnStmt;
    struct WriterHistoryOdbcStatement changeKeepToPossibleForReclaimSnStmt;
    struct WriterHistoryOdbcStatement changeKeepToNotElapsedForReclaimSnStmt;
    struct WriterHistoryOdbcStatement changeElapsedToKeepIfPossibleIfAckStmt;
    struct WriterHistoryOdbcStatement changeKeepToKeepIfPossibleIfAckStmt;
    struct WriterHistoryOdbcStatement changeKeepToElapsedForKeepDurationStmt;
    struct WriterHistoryOdbcStatement changeKeepToPossibleForKeepDurationStmt;
    struct WriterHistoryOdbcStatement changeNotElapsedToPossibleForKeepDurationStmt;
    struct WriterHistoryOdbcStatement changeKeepToKeepIfPossibleForKeepDurationIfAckStmt;
    struct WriterHistoryOdbcStatement changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt;
    struct WriterHistoryOdbcStatement changeAppAckStateIfAckStmt;
    struct WriterHistoryOdbcStatement changeAppAckStateStmt;
    struct WriterHistoryOdbcStatement changeDurAckStateIfAckStmt;
    struct WriterHistoryOdbcStatement changeDurAckStateIfAckForProtocolStmt;
    struct WriterHistoryOdbcStatement changeDurAckStateStmt;
    struct WriterHistoryOdbcStatement changeDurAckStateForProtocolStmt;
    struct WriterHistoryOdbcStatement countNonReclaimableSamplesStmt;
    struct WriterHistoryOdbcStatement countProtocolUnackedSamplesStmt;
    struct WriterHistoryOdbcStatement countInstanceNonReclaimableSamplesStmt;
    struct WriterHistoryOdbcStatement findOldestNonReclaimableSampleStmt;
    struct WriterHistoryOdbcStatement findOldestNonExpiredSampleStmt;
    struct WriterHistoryOdbcStatement lastInstanceDeadlineExpiredStmt;
    struct WriterHistoryOdbcStatement updateNextDeadlineStmt;
    struct WriterHistoryOdbcStatement earliestDeadlineStmt;
};

/* What the schema and the statement texts are built from: the connection
 * (autocommit handle for direct execution), the writer's id and shape, the
 * attributes and the flags that pick texts. */
struct WriterHistoryOdbcStatementContext {
    const struct WriterHistoryOdbcDatabaseConnection *connection;
    void *manualCommitConnection;
    void *autocommitConnection;
    void *iterationConnection;
    char writerId[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    const struct WriterHistoryOdbcShape *shape;
    int32_t restore;
    int32_t readBatch;
    int32_t durableSubscriptionMaxIntervals;
    int32_t dbmsKind;
    int32_t applicationAcknowledgement;
    int32_t durableSubscriptions;
    int32_t durability;
    int32_t orderBySn;
    /* Tokens and destination order of the WH row. */
    int32_t cryptoTokensLength;
    char *cryptoTokens;
    int32_t keyRevisionCryptoTokensLength;
    char *keyRevisionCryptoTokens;
    int32_t dstOrderKind;
    int32_t dstOrderScope;
    /* Direct-execution statement on the autocommit connection. */
    void *hStmt;
    int32_t tablesRestored;
    struct WriterHistoryOdbcRowStorage *row;
    struct WriterHistoryOdbcStatements *statements;
};

/* Binds the binary and text parameters again (at the same addresses) and
 * executes: the driver keeps the first length of a binary parameter bound
 * once. Returns the ODBC return code; an UPDATE or DELETE that changes no
 * row gives SQL_SUCCESS (row count 0) whatever the environment's ODBC
 * version. */
int WriterHistoryOdbcStatement_execute(const struct WriterHistoryOdbcStatementContext *h,
                                       struct WriterHistoryOdbcStatement *statement);
/* Frees a statement's handle (drop). */
void WriterHistoryOdbcStatement_free(const struct WriterHistoryOdbcStatementContext *h,
                                     struct WriterHistoryOdbcStatement *statement);

int WriterHistoryOdbcPlugin_createSelectInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(
    struct WriterHistoryOdbcStatementContext *h, int bySn);
int WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createGetInstancesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createInsertInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createUpdateInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h, int autocommit);
int WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createDeleteInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(
    struct WriterHistoryOdbcStatementContext *h);

int WriterHistoryOdbcPlugin_createWriterHistoryTable(struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createWriterHistoryRow(struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_deleteWriterHistoryRow(struct WriterHistoryOdbcStatementContext *h,
                                                   int ignoreErrors);
int WriterHistoryOdbcPlugin_createInstanceTable(struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_dropInstanceTable(struct WriterHistoryOdbcStatementContext *h,
                                              int ignoreErrors);
int WriterHistoryOdbcPlugin_createSampleTable(struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_dropSampleTable(struct WriterHistoryOdbcStatementContext *h,
                                            int ignoreErrors);
int WriterHistoryOdbcPlugin_createDurSubTable(struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_dropDurSubTable(struct WriterHistoryOdbcStatementContext *h,
                                            int ignoreErrors);
int WriterHistoryOdbcPlugin_createIndex(struct WriterHistoryOdbcStatementContext *h,
                                        const char *sqlText);
/* The key_data_<e> and user_data_<e> column lists ("name VARBINARY(n),"
 * each), skipping sizes of 0; 0 when they do not fit capacity. */
int WriterHistoryOdbcSchema_columnList(char *out, size_t capacity, const char *prefix,
                                       const struct WriterHistoryOdbcShape *shape, int keyData);

int WriterHistoryOdbcPlugin_createSelectSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createSelectNextRelevantStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(
    struct WriterHistoryOdbcStatementContext *h, int byVirtualWriter);
/* exact 1: the sample of targetSn; 0: a batch of readBatch samples from
 * targetSn on, in sequence-number order. */
int WriterHistoryOdbcPlugin_createFindSampleStatement(struct WriterHistoryOdbcStatementContext *h,
                                                      struct WriterHistoryOdbcStatement *statement,
                                                      int exact);
int WriterHistoryOdbcPlugin_createGetSampleInstanceStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createInsertSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createReplaceSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createUpdateSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement(
    struct WriterHistoryOdbcStatementContext *h);

int WriterHistoryOdbcPlugin_createUpdateSamplePayloadStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createDeleteSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createSetReclaimableStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeAppAckStateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement(
    struct WriterHistoryOdbcStatementContext *h);
int WriterHistoryOdbcPlugin_createEarliestDeadlineStatement(
    struct WriterHistoryOdbcStatementContext *h);

#ifdef __cplusplus
}
#endif
#endif
