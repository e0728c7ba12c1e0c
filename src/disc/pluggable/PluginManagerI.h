// The plugin manager's own record and the helpers its operations share
// (private to the discovery module; the frameworks and the tests read it).
#ifndef disc_pluggable_PluginManagerI_h
#define disc_pluggable_PluginManagerI_h
#include <atomic>
#include <cstdint>
#include <cstring>

#include "disc/disc_pluginManager.h"
#include "log/DiscLog.h"
#include "osapi/osapi_context.h"
#include "pres/pres_participant.h"
#include "pres/pres_psService.h"
#include "reda/cursor.hpp"
#include "reda/guards.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_worker.h"

// The participant's remote-participant slots 4 to 7 of its local
// participant config listener.
using DISCIgnoredFnc = int (*)(PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                               REDAWorker *);
using DISCRemovedFnc = int (*)(PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                               const PRESMulticastLocatorQosPolicy *multicast,
                               const PRESLocatorQosPolicy *unicast, int32_t removalWord,
                               REDAWorker *);
// The participant hands its data of the remote participant too; the manager
// works from its own record.
using DISCAuthenticatedFnc = int (*)(PRESLocalParticipantConfigListener *, const MIGRtpsGuid *,
                                     const PRESParticipantParameter *, REDAWorker *);
using DISCConfigWriterRemovedFnc = void (*)(PRESLocalParticipantConfigListener *,
                                            const MIGRtpsGuid *, REDAWorker *);

// What the service hands the local-endpoint listener with an enabled or a
// changed endpoint: the endpoint's announced property and its security
// attributes (bit 31 valid, bit 2 discovery protected).
using DISCLocalEndpointEvent = PRESLocalEndpointConfigEvent;

// The local-endpoint listener: the service's three slots, with the service's
// own function types, then the EDP plugins it serves and its data (the
// manager).
struct DISCLocalEndpointConfigListener {
    PRESLocalEndpointConfigListener_OnEndpointFnc onAfterLocalEndpointEnabled;
    PRESLocalEndpointConfigListener_OnEndpointFnc onAfterLocalEndpointPropertyChanged;
    PRESLocalEndpointConfigListener_OnDeletedFnc onAfterLocalEndpointDeleted;
    int32_t edpCount;
    DISCEndpointDiscoveryPlugin *edp[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    void *data;
};

struct DISCPluginManager {
    int32_t assertSequence;
    DISCPluginManagerProperty property;
    char *domainTag; // the property's tag, owned (NULL for none)
    PRESParticipant *participant;
    void *facade;
    REDADatabase *database;
    REDAExclusiveArea *tableEA;
    void *context;
    uint32_t builtinEndpointMask;
    std::atomic<int32_t> disabled;
    REDAFastBufferPool *_cookieAssertedEntitiesPool;
    REDAWeakReference participantTable, writerTable, readerTable, cookieTable;
    REDACursorPerWorker *participantCursor;
    REDACursorPerWorker *participantCursor2;
    REDACursorPerWorker *writerCursor;
    REDACursorPerWorker *readerCursor;
    REDACursorPerWorker *cookieCursor;
    REDACursorPerWorker *cookieCursor2;
    // Counts are written under tableEA after the slot is filled, with
    // release ordering, so that a reader outside the area never sees a count
    // whose handle is not written.
    std::atomic<int32_t> _numPdpPlugins;
    DISCParticipantDiscoveryPlugin pdp[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    std::atomic<int32_t> _numEdpPlugins;
    DISCEndpointDiscoveryPlugin edp[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    PRESLocalParticipantConfigListener participantListener;
    DISCLocalEndpointConfigListener endpointListener;
    int32_t participantListenerInstalled;
    int32_t endpointListenerInstalled;
    int32_t forwarderInstalled;
    void *builtinTopicReader[DISC_ENTITY_KIND_COUNT];
    DISCBuiltinTopicCopyFnc builtinTopicCopyFunction[DISC_ENTITY_KIND_COUNT];
    int32_t verifyDiscoverySampleSignature;
    int32_t secureParticipantDiscovery;
    int32_t receivedDiscoveryProtection;
    // Per plugin: set by markPluginNotEnabled while its local enable slot
    // runs (cleared before the call).
    int32_t pdpNotEnabled[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t edpNotEnabled[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};

#define DISCPluggableLog_at(level, message, ...)                                                   \
    MOXLog_logMessage(DISCLog_g_instrumentationMask, DISCLog_g_submoduleMask, level,               \
                      DISC_SUBMODULE_MASK_PLUGGABLE, MODULE_DISC, message, ##__VA_ARGS__)
#define DISCPluggableLog_paramString(level, message, format, ...)                                  \
    MOXLog_logMessageParamString(DISCLog_g_instrumentationMask, DISCLog_g_submoduleMask, level,    \
                                 DISC_SUBMODULE_MASK_PLUGGABLE, MODULE_DISC, message, format,      \
                                 ##__VA_ARGS__)

extern "C" {
// The record finalizer of the cookie table: returns every node of the four
// lists.
void DISCPluginManager_cookiesRecordFinalize(void *manager, const void *key, const void *readOnly,
                                             void *readWriteArea, REDAWorker *worker);
}

namespace pavo::disc {

// Fills the two listener records the manager installs.
void fillListeners(DISCPluginManager *me);
// Returns the nodes of every cookie before the table goes (shutdown).
bool emptyAllCookies(DISCPluginManager *me, REDAWorker *worker);

// Reports cursor failures through the discovery module's log.
struct DiscCursorReport {
    void failed(int level, const MOXLogMessage *message, const char *table) const {
        DISCPluggableLog_at(level, message, table);
    }
    void modifyFailed(int level, const char *table) const {
        DISCPluggableLog_paramString(level, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                     "in \"%s\" table", table);
    }
};
using Cursor = pavo::reda::CursorScope<DiscCursorReport>;

inline Cursor openCursor(REDACursorPerWorker *perWorker, REDAWorker *worker, const char *table,
                         bool lock) {
    pavo::reda::CursorOptions options;
    options.lock = lock;
    return Cursor(perWorker, worker, table, DiscCursorReport{}, options);
}

// Marks the worker's logging context with the discovery category for the
// scope and puts back the word it found.
class DiscoveryCategoryScope {
  public:
    explicit DiscoveryCategoryScope(REDAWorker *worker)
        : context_(worker != nullptr ? worker->activityContext : nullptr) {
        if (context_ != nullptr) {
            saved_ = context_->category;
            context_->category |= MOX_OSAPI_CONTEXT_CATEGORY_DISCOVERY;
        }
    }
    ~DiscoveryCategoryScope() {
        if (context_ != nullptr) {
            context_->category = saved_;
        }
    }
    DiscoveryCategoryScope(const DiscoveryCategoryScope &) = delete;
    DiscoveryCategoryScope &operator=(const DiscoveryCategoryScope &) = delete;

  private:
    MOXOsapiContext *context_;
    uint32_t saved_ = 0;
};

inline int pdpCount(const DISCPluginManager *me) {
    const int n = me->_numPdpPlugins.load(std::memory_order_acquire);
    return n < DISC_PLUGIN_MANAGER_MAX_PLUGINS ? n : DISC_PLUGIN_MANAGER_MAX_PLUGINS;
}
inline int edpCount(const DISCPluginManager *me) {
    const int n = me->_numEdpPlugins.load(std::memory_order_acquire);
    return n < DISC_PLUGIN_MANAGER_MAX_PLUGINS ? n : DISC_PLUGIN_MANAGER_MAX_PLUGINS;
}
inline DISCParticipantDiscoveryPDFListener *pdpListener(DISCParticipantDiscoveryPlugin *p) {
    return static_cast<DISCParticipantDiscoveryPDFListener *>(p->base.listener);
}
inline DISCEndpointDiscoveryPDFListener *edpListener(DISCEndpointDiscoveryPlugin *p) {
    return static_cast<DISCEndpointDiscoveryPDFListener *>(p->base.listener);
}
inline bool isDisabled(const DISCPluginManager *me) {
    return me->disabled.load(std::memory_order_acquire) != 0;
}
// Logs the disabled message at the level given.
void logDisabled(int level);
// The GUID as "0x%08X,0x%08X,0x%08X:0x%08X" for the "%s" of a log line.
struct GuidText {
    char text[48];
    explicit GuidText(const MIGRtpsGuid &guid);
};
inline bool samePrefix(const MIGRtpsGuid &a, const uint32_t (&prefix)[3]) {
    return a.hostId == prefix[0] && a.appId == prefix[1] && a.instanceId == prefix[2];
}
inline const char *tableName(int kind) {
    return kind == DISC_ENTITY_KIND_READER ? DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS
                                           : DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS;
}

// The first PDP index asserting the participant, or -1.
int firstAsserter(const DISCRemoteParticipantRW &rw);
// Removes the participant record the cursor stands on, with its log line.
bool removeParticipantRecord(const Cursor &cursor, const MIGRtpsGuid &guid);
// Removes the manager's remote writer and reader records under the
// participant's GUID prefix (its endpoints go with it).
bool removeEndpointRecordsOf(DISCPluginManager *me, const MIGRtpsGuid &participant,
                             REDAWorker *worker);
// Unlinks a node from its list and returns it to the manager's pool.
void unlinkCookieNode(DISCPluginManager *me, DISCCookieAssertedEntity *node);

// Frees the record's copy of the participant data.
void freeRemoteParticipantCopy(DISCRemoteParticipantRW *rw);

// Kinds of the samples posted to the user-visible readers.
constexpr int32_t kSampleKindAlive = 0;
constexpr int32_t kSampleKindDisposed = 1;
constexpr int32_t kSampleKindUnregistered = 2;
// Posts data (NULL: none) of the participant to the user-visible participant
// reader when it takes samples; 0 (logged) when the reader refused it.
int postParticipantSample(DISCPluginManager *me, const DISCBuiltinTopicParticipantData *data,
                          const MIGRtpsGuid &guid, const DISCDiscoverySampleInfo *info,
                          int32_t kind, REDAWorker *worker);
// Removes the participant the cursor stands on for every plugin, posting the
// disposed sample when asked.
int removeParticipantBody(DISCParticipantDiscoveryPlugin *plugin, const MIGRtpsGuid &guid,
                          const Cursor &cursor, DISCRemoteParticipantRW *rw,
                          const DISCDiscoverySampleInfo *sample, bool postDisposal,
                          REDAWorker *worker);

} // namespace pavo::disc

#endif
