/* pres/pres_psServiceMatch.h: whether a local and a remote endpoint of one
 * topic may be linked: the type match and the pair checks of data
 * representation, security attributes and filter intersection. */
#ifndef pres_psServiceMatch_h
#define pres_psServiceMatch_h
#include <stdint.h>

#include "osapi/osapi_export.h"
#include "pres/pres_identity.h"
#include "pres/pres_psService.h"
#include "pres/pres_qos.h"

PAVO_BEGIN_C_DECLS

struct MOXCdrTypeObjectAssignabilityProperty;
struct MOXLogMessage;
struct REDASQLExpressionParameters;

/* The outcome of the pair checks and of linking one pair. */
typedef enum PRESPsServiceMatchResult {
    PRES_PS_SERVICE_MATCH_ERROR = 0,
    PRES_PS_SERVICE_MATCH_LIMIT_REACHED = 1,
    PRES_PS_SERVICE_MATCH_ALREADY_LINKED = 2,
    PRES_PS_SERVICE_MATCH_NOT_MATCHED = 3,
    PRES_PS_SERVICE_MATCH_INCOMPATIBLE = 4,
    PRES_PS_SERVICE_MATCH_COMPATIBLE = 5
} PRESPsServiceMatchResult;

/* What the writer's channel filters say about the reader's filter. */
typedef enum PRESPsServiceChannelFilterResult {
    CHANNEL_FILTER_NO_INTERSECTION = 0,
    CHANNEL_FILTER_NO_CHANNELS = 1,
    CHANNEL_FILTER_NO_READER_FILTER = 2,
    CHANNEL_FILTER_INTERSECTS = 3,
    CHANNEL_FILTER_DIFFERENT_CLASSES = 4
} PRESPsServiceChannelFilterResult;

/* 1 when the two types fit: the type objects decide when both references
 * name one, else the type names (never linked when the reader forces type
 * validation). localIsReader is 1 when the local endpoint reads. */
PAVO_EXPORT int PRESPsService_matchTopics(
    struct PRESPsService *service, const void *remoteRO, const struct REDAWeakReference *remoteType,
    const struct REDAWeakReference *localTopic, const struct REDAWeakReference *localType,
    const struct PRESTypeConsistencyEnforcementQosPolicy *readerConsistency,
    const struct MOXCdrTypeObjectAssignabilityProperty *assignability, int localIsReader,
    struct REDACursor *topicCursor, struct REDACursor *typeObjectCursor, struct REDAWorker *worker);
/* Logs message (a template of three strings: topic, local type, remote
 * type) as a warning under callerName. remoteRO starts with the remote
 * endpoint's topic-type reference. */
PAVO_EXPORT void PRESPsService_printMatchTopicsWarning(
    struct PRESPsService *service, const void *remoteRO, const struct REDAWeakReference *localTopic,
    struct REDACursor *cursor, const char *callerName, const struct MOXLogMessage *message,
    struct REDAWorker *worker);

/* 1 when the reader can take the writer's representation and compression. */
PAVO_EXPORT int PRESPsService_isWriterReaderDataRepresentationCompatible(
    const struct PRESDataRepresentationQosPolicy *writer,
    const struct PRESDataRepresentationQosPolicy *reader);

/* Writer first: the standard attribute words {attributes, plugin
 * attributes}, the product-specific masks, the algorithm records, the
 * GUIDs; legacy is 1 for a remote endpoint of another vendor. 1 or 0. */
PAVO_EXPORT int PRESPsService_isWriterReaderSecurityCompatible(
    const int32_t *writerAttributes, const int32_t *readerAttributes, uint32_t writerMask,
    uint32_t readerMask, const struct PRESEndpointSecurityAlgorithmInfo *writerAlgorithms,
    const struct PRESEndpointSecurityAlgorithmInfo *readerAlgorithms,
    const struct MIGRtpsGuid *writerGuid, const struct MIGRtpsGuid *readerGuid, int localIsWriter,
    int legacy, struct REDAWorker *worker);

/* 1 when a sample can pass both expressions (an empty reader expression
 * passes everything). */
PAVO_EXPORT int
PRESPsService_hasIntersectingFilter(const char *channelExpression, const char *readerExpression,
                                    char separator, int characterEncoding, int normalization,
                                    int escapedCharacters,
                                    const struct REDASQLExpressionParameters *readerParameters);

PAVO_END_C_DECLS
#endif
