/* osapi/osapi_fileTracker.h: watches files from one thread and tells a
 * listener when a file appears, disappears or changes. A change is seen in
 * the modification or status-change time, or in the MD5 digest of the content
 * when the times stay. Each change is reported once.
 *
 * Callbacks run on the tracker thread with the tracker's list mutex held: a
 * callback must not start or stop tracking on the same tracker. */
#ifndef osapi_fileTracker_h
#define osapi_fileTracker_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_inlineList.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_POLLING 1
#define MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_OS_NOTIFICATION 2 /* not supported */
#define MOX_OSAPI_FILE_TRACKER_THREAD_NAME_SIZE 16

#define MOX_OSAPI_FILE_TRACKER_EVENT_NONE 0
#define MOX_OSAPI_FILE_TRACKER_EVENT_DELETED 1
#define MOX_OSAPI_FILE_TRACKER_EVENT_NEW 2
#define MOX_OSAPI_FILE_TRACKER_EVENT_CHANGED 3

struct MOXOsapiFileTrackerEvent {
    int32_t kind;
    const char *fileName;         /* the tracker's copy, valid during the callback */
    struct MOXNtpTime accessTime; /* the three times are zero for a missing file */
    struct MOXNtpTime modificationTime;
    struct MOXNtpTime statusChangeTime;
};

typedef void (*MOXOsapiFileTrackerListenerCallback)(void *userData,
                                                    const struct MOXOsapiFileTrackerEvent *event);

/* User data and callback together identify a listener. */
struct MOXOsapiFileTrackerListener {
    void *userData;
    MOXOsapiFileTrackerListenerCallback onFileEvent;
};

struct MOXOsapiFileTrackerProperty {
    int32_t detectionKind; /* anything but OS_NOTIFICATION polls */
    uint32_t pollPeriod;   /* milliseconds between checks, above 0 */
    char threadName[MOX_OSAPI_FILE_TRACKER_THREAD_NAME_SIZE]; /* not empty */
};

struct MOXOsapiFileTrackerFileInfoNode {
    struct MOXOsapiInlineListNode node; /* first: the list links */
    struct MOXOsapiFileTrackerListener listener;
    char *fileName;
    struct MOXOsapiHash lastHash;
    struct MOXNtpTime lastModificationTime;
    struct MOXNtpTime lastStatusChangeTime;
    int exists;
};

struct MOXOsapiSemaphore;
struct MOXOsapiJoinableThread;

struct MOXOsapiFileTracker {
    struct MOXOsapiInlineList fileInfoList;
    struct MOXOsapiSemaphore *fileInfoListMutex;
    struct MOXOsapiJoinableThread *notificationThread;
    struct MOXOsapiSemaphore *notificationThreadSemaphore;
    struct MOXNtpTime pollPeriod;
    int stop;
    struct MOXOsapiHashStream hashStream;
    struct MOXOsapiHash hashValue;
};

/* A tracker with its thread running, or NULL. */
PAVO_EXPORT struct MOXOsapiFileTracker *
MOXOsapiFileTracker_new(const struct MOXOsapiFileTrackerProperty *property);
/* Frees the tracker only when finalize succeeds. */
PAVO_EXPORT void MOXOsapiFileTracker_delete(struct MOXOsapiFileTracker *tracker);
/* Stops the thread first; 0 (nothing freed) when it does not stop. */
PAVO_EXPORT int MOXOsapiFileTracker_finalize(struct MOXOsapiFileTracker *tracker);
/* Fails when the listener already tracks that file. Wakes the thread at once;
 * the current state of the file is the starting point, not an event. */
PAVO_EXPORT int
MOXOsapiFileTracker_startTrackingFile(struct MOXOsapiFileTracker *tracker,
                                      const struct MOXOsapiFileTrackerListener *listener,
                                      const char *path);
PAVO_EXPORT int
MOXOsapiFileTracker_stopTrackingFile(struct MOXOsapiFileTracker *tracker,
                                     const struct MOXOsapiFileTrackerListener *listener,
                                     const char *path);
PAVO_EXPORT int MOXOsapiFileTracker_stopTrackingAllFilesPerListener(
    struct MOXOsapiFileTracker *tracker, const struct MOXOsapiFileTrackerListener *listener);
PAVO_EXPORT int MOXOsapiFileTracker_stopTrackingAllFiles(struct MOXOsapiFileTracker *tracker);
/* Caller holds the list mutex. */
PAVO_EXPORT struct MOXOsapiFileTrackerFileInfoNode *
MOXOsapiFileTrackerFileInfoList_findNode(struct MOXOsapiFileTracker *tracker,
                                         const struct MOXOsapiFileTrackerListener *listener,
                                         const char *path);
/* Caller holds the list mutex; unlinks and frees the node and its name. */
PAVO_EXPORT void
MOXOsapiFileTrackerFileInfoList_removeNode(struct MOXOsapiFileTracker *tracker,
                                           struct MOXOsapiFileTrackerFileInfoNode *node);

PAVO_END_C_DECLS
#endif
