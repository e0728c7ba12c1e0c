// The history half of enabling a local writer: the per-session arrays, the
// encapsulations and the type plugin's attach, the compression decision,
// the pacing, the send window, the pools and the filter status, the choice
// (and, for the database history, the creation) of the history plugin, the
// refused combinations, and the writer history driver every write goes
// through. A step whose result already hangs on the record (an earlier
// enable that failed later) is not made again.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsWriterEnableI.h"
#include "commend/commend_facade.h"
#include "commend/commend_filterStatus.h"
#include "mig/mig_rtps.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pres/entityKind.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_topic.h"
#include "reda/reda_fastBuffer.h"
#include "writer_history/writer_history_odbc.h"
#include "writer_history/writer_history_plugin.h"

namespace pavo::pres::psService {

namespace {

constexpr int32_t kWriterEndpointKind = 2;
constexpr int32_t kDatabaseClassId = 2;
constexpr const char *kPoolBufferMaxSize =
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size";
// The type plugins of the outer layers; any other version word is a
// compiled plugin.
constexpr uint32_t kOuterPluginMagic[] = {0x982467u, 0x4A415641u, 0x4644u, 0x44594Eu};

// The writer resource limit words the enable reads.
enum WriterLimitWord : int {
    kInitialBlockingThreads = 0,
    kMaxBlockingThreads = 1,
    kBlockingThreadIncrement = 2,
    kFilterIndexGrowth = 3,
    kMaxRemoteReaderFilters = PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS,
    kInitialBatches = 5,
    kMaxBatches = PRES_PS_WRITER_RESOURCE_LIMITS_MAX_BATCHES,
    kCookieMaxLength = 7,
    kInstanceReplacement = 8,
    kReplaceEmptyInstances = 9,
    kAutoregisterInstances = 10,
    kInitialVirtualWriters = 11,
    kMaxVirtualWriters = 12,
    kMaxRemoteReaders = 13,
    kMaxAppAckRemoteReaders = 14,
};

int32_t limit(const PRESPsServiceWriterRW *rw, WriterLimitWord word) {
    return rw->writerResourceLimits.words[word];
}

// A product of counts in 64 bits: -1 stays unlimited, a product past int32
// is clamped.
int32_t clampedProduct(int64_t a, int64_t b) {
    if (a == -1 || b == -1) {
        return -1;
    }
    const int64_t p = a * b;
    return p > kInt32Max ? kInt32Max : static_cast<int32_t>(p < -kInt32Max ? -kInt32Max : p);
}

bool isInfinite(const MOXNtpTime &t) {
    return t.sec > 0xFFFFFFFELL;
}

uint32_t securityMaskOf(const PRESPsServiceWriterRW *rw) {
    uint32_t mask = 0;
    std::memcpy(&mask, rw->localEndpoint.securityAttributes, sizeof(mask));
    return mask;
}
bool securityBit(const PRESPsServiceWriterRW *rw, uint32_t bit) {
    const uint32_t mask = securityMaskOf(rw);
    return (mask & PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID) != 0 && (mask & bit) != 0;
}

void bigEndianGuid(const MIGRtpsGuid &g, unsigned char out[16]) {
    const uint32_t words[4] = {g.hostId, g.appId, g.instanceId, g.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            out[4 * w + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
        }
    }
}

// The duration over n at 1/65536-second resolution.
MOXNtpTime divided(const MOXNtpTime &d, int32_t n) {
    const uint64_t fixed = (static_cast<uint64_t>(d.sec) << 16) | (d.frac >> 16);
    const uint64_t q = fixed / static_cast<uint64_t>(n);
    return MOXNtpTime{static_cast<int64_t>(q >> 16), static_cast<uint32_t>((q & 0xFFFFu) << 16)};
}

bool magicIsOuterPlugin(const PRESTypePlugin *plugin) {
    uint32_t word = 0;
    std::memcpy(&word, plugin->typePluginVersion, sizeof(word));
    for (const uint32_t magic : kOuterPluginMagic) {
        if (word == magic) {
            return true;
        }
    }
    return false;
}

template <class T> bool allocateSessionArray(T **out, int32_t count) {
    if (!MOXOsapiHeap_allocateArray(out, count, T)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "Array with %d elements of size %zu bytes", count, sizeof(T));
        return false;
    }
    return true;
}

template <class T> void freeArray(T *&p) {
    if (p != nullptr) {
        MOXOsapiHeap_freeArray(p);
        p = nullptr;
    }
}

// The steps of the history half, the records they share found once.
class HistorySetup {
  public:
    HistorySetup(const WriterEnableTarget &t, WriterEnableLocals &l)
        : t_(t), l_(l), me_(t.service), rw_(t.rw), p_(l.driverProperty),
          participant_(t.service->parent.participant),
          objectId_(t.rw->localEndpoint.head.entity.guid.objectId),
          keyed_(!pavo::pres::isUnkeyed(objectId_)) {}

    bool run() {
        return encapsulations() && attachRecord() && attach() && properties() &&
               sizeAndCompression() && pacing() && bufferModes() && sendWindow() &&
               acknowledgementTracking() && waitForPool() && choosePlugin() && filterStatus() &&
               cookiePool() && listener() && filterOptimizations() && driverSettings() &&
               propertyRecords() && messageSize() && driver() && coherentSet();
    }

  private:
    MOXNetioConfigurator *configurator() const {
        return me_->facade != nullptr ? me_->facade->configurator : nullptr;
    }
    PRESLocalEndpoint &writer() const { return rw_->localEndpoint; }
    const PRESBatchQosPolicy &batch() const { return rw_->enable.effectiveBatch; }
    int32_t sessions() const { return rw_->writePath.sessionCount; }

    // 19.131 A to C.
    bool encapsulations() {
        l_.encapsulations.reset();
        return getInstalledTransports(l_.encapsulations, configurator(), t_.worker) &&
               buildEncapsulationLists(l_.encapsulations, rw_, configurator(), t_.worker);
    }

    bool attachRecord() {
        PRESTypePluginEndpointInfo &a = l_.attach;
        a = PRESTypePluginEndpointInfo{};
        a.kind = kWriterEndpointKind;
        bigEndianGuid(writer().head.entity.guid, a.guid);
        a.guidLength = 16;
        a.endpointInfoWord = 1;
        a.initialSamples = rw_->resourceLimits.sampleCount.initial;
        a.maxSamples = rw_->resourceLimits.sampleCount.maximal;
        a.keyHoldersEnabled = keyed_ ? 1 : 0;
        a.initialKeys = rw_->resourceLimits.instanceCount.initial;
        a.maxKeys = rw_->resourceLimits.instanceCount.maximal;
        a.batchingEnabled = batch().enable;
        a.batchMaxSamples = batch().maxSamples;
        a.batchMaxDataBytes = batch().maxDataBytes;
        a.initialBatches = clampedProduct(int64_t{limit(rw_, kInitialBatches)} + 1, sessions());
        const int32_t maxBatches = limit(rw_, kMaxBatches);
        a.maxBatches =
            maxBatches > 0 ? clampedProduct(int64_t{maxBatches} + 1, sessions()) : maxBatches;
        a.forceMd5KeyHash = p_.forceMd5KeyHash;
        a.attributes.length = static_cast<int32_t>(rw_->property.properties.length);
        a.attributes.entries = rw_->property.properties.properties;
        a.interpreterData = rw_->typeSupport.pluginData;
        a.encapsulationCount = l_.encapsulations.listLength;
        a.encapsulations = l_.encapsulations.list;
        a.typePlugin = const_cast<PRESTypePlugin *>(rw_->typePlugin);
        a.userObject = PRESEntity_getUserObject(&writer());
        a.encodedPayload =
            securityBit(rw_, PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED) ? 1 : 0;
        // The compression plugin of the data representation's ids.
        const PRESDataRepresentationQosPolicy &r = rw_->dataRepresentation;
        l_.compressionFound = nullptr;
        if (r.compressionIds != 0 && r.writerCompressionLevel != 0 &&
            r.writerCompressionThreshold != -1) {
            const int id = PRESCompressionId_toOsapiCompressionPluginId(r.compressionIds);
            if (!MOXOsapiCompression_getCompressionPlugin(id, &l_.compressionFound)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                          "Compression plugin");
                return false;
            }
        }
        a.compressionPlugin = l_.compressionFound;
        return true;
    }

    bool attach() {
        void *participantData = nullptr;
        if (!PRESParticipant_lookupTypePluginParticipantData(participant_, &writer().head.topic,
                                                             &participantData, t_.worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Participant data");
            return false;
        }
        const PRESTypePlugin *plugin = rw_->typePlugin;
        if (rw_->enable.typePluginAttached != 0 || plugin == nullptr ||
            plugin->onEndpointAttached == nullptr) {
            return true;
        }
        void *endpointData = plugin->onEndpointAttached(participantData, &l_.attach, 1, nullptr);
        // A built-in writer's type support (the library's own) gives no
        // endpoint data only when its attach failed, and the writer cannot
        // write without it: such a writer is not enabled, so that its enable
        // can be made again. A user type without a type code may have none.
        if (endpointData == nullptr &&
            (plugin->typeCode != nullptr || pavo::pres::isBuiltin(objectId_))) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ATTACH_TEMPLATE, "%s",
                                      "Endpoint to type plugin");
            return false;
        }
        rw_->typePluginEndpointData = endpointData;
        rw_->enable.typePluginAttached = 1;
        return true;
    }

    // Whether a key of the writer's type may be longer than a key hash in
    // any of its encapsulations (the hash is then the key's MD5 digest).
    bool keyHashIsDigest(int32_t keyKind) const {
        const PRESTypePlugin *plugin = rw_->typePlugin;
        if (keyKind == 0 || plugin == nullptr || plugin->getSerializedKeyMaxSize == nullptr) {
            return false;
        }
        const WriterEncapsulations &e = l_.encapsulations;
        for (int32_t i = 0; i < e.listLength; ++i) {
            const uint32_t size = plugin->getSerializedKeyMaxSize(
                rw_->typePluginEndpointData, 0, static_cast<uint16_t>(e.list[i].id), 0);
            if (size > MIG_RTPS_KEY_HASH_MAX_LENGTH) {
                return true;
            }
        }
        return false;
    }

    // Every property of the writer, its key kind known.
    bool properties() {
        const int32_t keyKind = rw_->typePlugin != nullptr && rw_->typePlugin->getKeyKind != nullptr
                                    ? rw_->typePlugin->getKeyKind(rw_->typePluginEndpointData)
                                    : 0;
        // The record has no QoS words for these two: the key hash goes
        // inline, and a dispose carries the serialized key only when the key
        // hash is a digest. A reader that finds instances by their key
        // cannot turn a digest back into the key, so such a dispose would
        // name no instance there.
        p_.disableInlineKeyHash = 0;
        p_.disableSerializeKeyInDispose = keyHashIsDigest(keyKind) ? 0 : 1;
        return PRESPsService_readWriterEnableProperties(
                   rw_, objectId_, keyKind, participantProperties(participant_),
                   &rw_->enable.effectiveBatch, &p_, &l_.properties) != 0;
    }

    bool sizeAndCompression() {
        const WriterEncapsulations &e = l_.encapsulations;
        rw_->enable.serializedSampleMaxSize = largestSerializedSampleSize(
            rw_->typePlugin, rw_->typePluginEndpointData, e.list, e.listLength);
        const PRESDataRepresentationQosPolicy &r = rw_->dataRepresentation;
        const CompressionDecision in{l_.compressionFound,
                                     r.writerCompressionThreshold,
                                     p_.forceCompression,
                                     &batch(),
                                     rw_->enable.serializedSampleMaxSize,
                                     participant_,
                                     &l_.attach};
        p_.compressionPlugin = eligibleCompressionPlugin(in);
        p_.compressionSettings = static_cast<int32_t>(r.compressionIds);
        p_.compressionLevel = r.writerCompressionLevel;
        p_.compressionThreshold = r.writerCompressionThreshold;
        return true;
    }

    bool pacing() {
        setWriterPacing(rw_, rw_->protocol.minSampleKeepDuration);
        rw_->writePath.keepDurationBusyWait = 0;
        rw_->writePath.nonReclaimableCount = 0;
        rw_->writePath.settledCounts.moves = UINT64_MAX;
        return true;
    }

    bool bufferModes() {
        WriterEncapsulations &e = l_.encapsulations;
        if (!PRESPsServiceHelper_getEncapsulationInfoFromProperties(e.list, e.listLength, rw_)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Encapsulation info from properties");
            return false;
        }
        rw_->enable.encapsulationCount = e.listLength;
        return true;
    }

    bool sendWindow() {
        const int32_t queued = rw_->maxQueuedSamples;
        const int32_t maxWindow = rw_->protocol.maxSendWindow;
        const int32_t minWindow = rw_->protocol.minSendWindow;
        const auto smaller = [](int32_t x, int32_t y) {
            if (x == -1) {
                return y;
            }
            return y == -1 || x < y ? x : y;
        };
        const int32_t a =
            queued != -1 && (maxWindow == -1 || queued < maxWindow) ? queued : maxWindow;
        const int32_t b = smaller(a, minWindow);
        rw_->enable.effectiveMaxSendWindow = a;
        rw_->enable.effectiveMinSendWindow = b;
        p_.sendWindowSize = queued != -1 && queued == a && queued == b ? 0 : b;
        if (rw_->writePath.autoThrottle.enable == 0) {
            rw_->writePath.effectiveMaxSamples = b == -1 ? queued : b;
        }
        rw_->sendWindow = rw_->writePath.effectiveMaxSamples;
        int32_t samplesPerHeartbeat = 0;
        PRESPsService_updateReliabilityParameter(rw_, &rw_->enable.effectiveHighWatermark,
                                                 &rw_->enable.effectiveLowWatermark,
                                                 &samplesPerHeartbeat);
        return true;
    }

    bool acknowledgementTracking() {
        int32_t &flag = rw_->enable.acknowledgementTracking;
        flag = 0;
        if (rw_->reliability.kind != kReliable) {
            return true;
        }
        const MOXNtpTime &period = rw_->protocol.protocolDuration0;
        const bool automatic = period.sec == -1 && period.frac == 0;
        const bool groupScope = t_.presentation != nullptr &&
                                t_.presentation->presentation.accessScope == 2 &&
                                rw_->groupGuidMode != 1;
        flag =
            rw_->protocol.protocolWord1 != -1 || (!isInfinite(period) && (!automatic || groupScope))
                ? 1
                : 0;
        return true;
    }

    bool waitForPool() {
        if (rw_->enable.waitForNodePool != nullptr) {
            return true;
        }
        REDAFastBufferPoolProperty pool{};
        pool.growth = {limit(rw_, kInitialBlockingThreads), limit(rw_, kMaxBlockingThreads),
                       limit(rw_, kBlockingThreadIncrement)};
        rw_->enable.waitForNodePool =
            REDAFastBufferPool_newWithParams(sizeof(PRESPsWriterWaitForNode), 8, nullptr, nullptr,
                                             nullptr, nullptr, &pool, "PRESPsWriterWaitForNode", 0);
        if (rw_->enable.waitForNodePool == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                      "Wait for acknowledgement buffer pool");
            return false;
        }
        REDAInlineList_initialize(&rw_->enable.waitForList);
        return true;
    }

    bool databaseName() const {
        return std::strcmp(pluginName_, PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME) == 0;
    }

    bool choosePlugin() {
        const PRESSequenceProperty *participantList = participantProperties(participant_);
        pluginName_ = PRESSequenceProperty_getValue(&rw_->property.properties,
                                                    PRES_PROPERTY_WRITER_HISTORY_PLUGIN_NAME);
        if (pluginName_ == nullptr && participantList != nullptr) {
            pluginName_ = PRESSequenceProperty_getValue(participantList,
                                                        PRES_PROPERTY_WRITER_HISTORY_PLUGIN_NAME);
        }
        if (pluginName_ == nullptr) {
            pluginName_ = rw_->durability.storageSettings.enable != 0
                              ? PRES_WRITER_HISTORY_ODBC_PLUGIN_NAME
                              : PRES_WRITER_HISTORY_MEMORY_PLUGIN_NAME;
        }
        bool lazyOrImmediate = false;
        for (int32_t i = 0; i < l_.encapsulations.listLength; ++i) {
            const MOXEncapsulationInfo &e = l_.encapsulations.list[i];
            lazyOrImmediate = lazyOrImmediate || e.getLazy != 0 || e.returnImmediate != 0;
        }
        if (batch().enable != 0 && databaseName()) {
            return historySetupRefused(MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                       "Durable writer history and batching");
        }
        if (batch().enable != 0 && lazyOrImmediate) {
            return historySetupRefused(MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                       "Get-lazy or return-immediate allocation mode and batching");
        }
        if (batch().enable == 0 && rw_->locatorFilterPolicy.length != 0 && databaseName()) {
            return historySetupRefused(MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                       "Durable writer history and multi-channel");
        }
        if (databaseName() && lazyOrImmediate) {
            return historySetupRefused(
                MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                "Get-lazy or return-immediate allocation mode and ODBC plugin in use");
        }
        plugin_ =
            PRESPsWriterHistoryPluginList_getPlugin(&me_->writerHistoryPluginList, pluginName_);
        if (plugin_ == nullptr && !createDatabasePlugin()) {
            return false;
        }
        rw_->enable.historyPluginClassId = plugin_->classId;
        const int32_t filters = limit(rw_, kMaxRemoteReaderFilters);
        if (plugin_->classId == kDatabaseClassId && filters != 0 && filters != -1) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s",
                             "Finite max_remote_reader_filters not supported with durable writer "
                             "history. The value will be changed to UNLIMITED");
        }
        return true;
    }

    bool historySetupRefused(const MOXLogMessage &message, const char *text) {
        PRESLog_exceptionTemplate(kSubmodule, &message, "%s", text);
        return false;
    }

    // The database history, created and registered on first use.
    bool createDatabasePlugin() {
        if (!databaseName()) {
            return historySetupRefused(MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                       "Writer history plugin. Requested plugin does not exists");
        }
        PAVO_WriterHistory_Plugin *plugin = nullptr;
        if (PAVO_WriterHistory_OdbcPlugin_create(&plugin) != 0 || plugin == nullptr) {
            return historySetupRefused(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                       "Builtin ODBC writer history plugin");
        }
        const PRESPsServicePluginContext context = pluginContext(me_);
        int reason = PRES_RETURN_ERROR;
        if (!PRESPsWriterHistoryPluginList_registerPlugin(
                &me_->writerHistoryPluginList, &reason, pluginName_, plugin,
                participantProperties(participant_), &context)) {
            if (plugin->destroy != nullptr) {
                (void)plugin->destroy(plugin);
            }
            return historySetupRefused(MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                                       "Writer history plugin");
        }
        plugin_ = plugin;
        return true;
    }

    bool filterStatus() {
        const int32_t effective =
            PRESPsServiceWriterRW_getEffectiveMaxRemoteReaderFilters(rw_, plugin_->classId);
        rw_->enable.effectiveMaxRemoteReaderFilters = effective;
        p_.maxRemoteReaderFilters = effective;
        if (rw_->filterIndexCapacity != 0) {
            return true;
        }
        rw_->filterIndexGrowth = limit(rw_, kFilterIndexGrowth);
        const int32_t capacity =
            effective == -1 ? limit(rw_, kFilterIndexGrowth) : limit(rw_, kMaxRemoteReaderFilters);
        if (!COMMENDFilterStatus_init(&rw_->filterStatus, capacity)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                      "Filter status. Check maxRemoteReaderFilters");
            return false;
        }
        rw_->filterIndexCapacity = capacity;
        return true;
    }

    bool cookiePool() {
        const int32_t length = limit(rw_, kCookieMaxLength);
        if (length <= 0 || rw_->enable.cookiePool != nullptr) {
            return true;
        }
        REDAFastBufferPoolProperty pool{};
        pool.growth = {2, -1, -1};
        rw_->enable.cookiePool = REDAFastBufferPool_newWithParams(
            length, 1, nullptr, nullptr, nullptr, nullptr, &pool, "cookie", 0);
        if (rw_->enable.cookiePool == nullptr) {
            return historySetupRefused(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Cached cookie pool");
        }
        return true;
    }

    // The same listener a later change of the writer's listener installs:
    // the reports its listener chain asks for, and always the data request
    // and return that filtering a stored sample needs.
    bool listener() {
        PRESWriterHistoryDriverListener &l = rw_->historyDriverListener;
        l = PRESWriterHistoryDriverListener{};
        fillWriterHistoryDriverListener(me_, rw_, &l);
        return true;
    }

    bool filterOptimizations() {
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        const bool compiled = rw_->typePlugin != nullptr && !magicIsOuterPlugin(rw_->typePlugin);
        const bool allowed = rw_->locatorFilterPolicy.length == 0 &&
                             isInfinite(rw_->liveliness.leaseDuration) && batch().enable == 0 &&
                             (compiled || w.hasPlainCdrEncapsulation != 0) &&
                             limit(rw_, kMaxRemoteReaderFilters) != 0;
        filterOnSerializedAllowed_ = allowed;
        const int keyKind = rw_->typePlugin != nullptr && rw_->typePlugin->getKeyKind != nullptr
                                ? rw_->typePlugin->getKeyKind(rw_->typePluginEndpointData)
                                : 0;
        const bool tracking = rw_->enable.acknowledgementTracking != 0;
        // The properties were read into the two words (true when the list is
        // empty).
        w.keyOnlyFilterOptimization =
            w.keyOnlyFilterOptimization != 0 && keyKind == 2 && allowed && !tracking ? 1 : 0;
        w.filterOptimization =
            w.filterOptimization != 0 && keyKind != 1 && allowed && !tracking ? 1 : 0;
        p_.filterOnSerializedOnlyDefault = allowed ? 1 : 0;
        PRESWriterHistoryDriverKeyOnlyFilteredReaders &k = p_.keyOnlyFilteredReaders;
        k = PRESWriterHistoryDriverKeyOnlyFilteredReaders{};
        if (w.keyOnlyFilterOptimization != 0) {
            k.enable = 1;
            k.allocation = {rw_->resourceLimits.instanceCount.initial,
                            clampedProduct(rw_->resourceLimits.instanceCount.maximal,
                                           limit(rw_, kMaxRemoteReaderFilters)),
                            1};
        }
        return true;
    }

    // The driver property's words from the writer record.
    bool driverSettings() {
        PRESWriterHistoryDriverProperty &p = p_;
        const PRESResourceLimitsQosPolicy &r = rw_->resourceLimits;
        p.sampleCount = {r.sampleCount.initial, r.sampleCount.maximal, r.sampleCount.increment};
        if (keyed_) {
            p.instanceCount = {r.instanceCount.initial, r.instanceCount.maximal,
                               r.instanceCount.increment};
            p.maxSamplesPerInstance = r.maxSamplesPerInstance;
            p.instanceHashBuckets = r.resourceLimitsReserved > 0 ? r.resourceLimitsReserved : 1;
            p.autoregisterInstances = limit(rw_, kAutoregisterInstances);
            p.instanceReplacementKind = limit(rw_, kInstanceReplacement);
            p.emptyInstanceListsEnabled = limit(rw_, kReplaceEmptyInstances);
        }
        p.blockingThreadCount = {limit(rw_, kInitialBlockingThreads),
                                 limit(rw_, kMaxBlockingThreads),
                                 limit(rw_, kBlockingThreadIncrement)};
        p.virtualWriterCount = {limit(rw_, kInitialVirtualWriters), limit(rw_, kMaxVirtualWriters),
                                -1};
        p.maxRemoteReaders = limit(rw_, kMaxRemoteReaders);
        p.appAckRemoteReaderCount = limit(rw_, kMaxAppAckRemoteReaders);
        p.asynchronousPublication = rw_->flowController != nullptr ? 1 : 0;
        p.reliabilityKind = rw_->reliability.kind;
        p.acknowledgmentKind = rw_->reliability.acknowledgmentKind;
        p.deadlinePeriod = rw_->deadlinePeriod;
        p.historyKind = rw_->history.kind;
        p.historyDepth = rw_->history.depth;
        const int32_t durability = l_.properties.historyDurabilityKind >= 0
                                       ? l_.properties.historyDurabilityKind
                                       : rw_->durability.kind;
        p.keepAcknowledgedSamples = durability != 0 ? 1 : 0;
        p.storageSettings = rw_->durability.storageSettings;
        if (rw_->durability.kind >= 1 && rw_->durability.kind <= 3) {
            p.durabilityWriterDepth = rw_->durability.durabilityReserved;
        }
        p.destinationOrderKind = rw_->destinationOrder.kind;
        p.destinationOrderScope = rw_->destinationOrder.scope;
        p.sourceTimestampTolerance = rw_->destinationOrder.sourceTimestampTolerance;
        p.lifespan = rw_->lifespan;
        p.serializationParameter = rw_->typeSupport.pluginData;
        p.pluginSessionCount = sessions();
        p.topicQuerySnapshots.enable = rw_->topicQueryDispatch.enable;
        p.minSampleKeepDuration = rw_->protocol.minSampleKeepDuration;
        p.maxSampleKeepDuration = rw_->protocol.maxSampleKeepDuration;
        p.dynamicSampleKeepDuration = rw_->protocol.protocolWords[0];
        p.cookieSize = limit(rw_, kCookieMaxLength) > 0 ? limit(rw_, kCookieMaxLength) : 0;
        const PRESBatchQosPolicy &b = batch();
        p.batch = {b.enable,
                   b.threadSafeWrite,
                   b.maxDataBytes,
                   b.maxMetaDataBytes,
                   b.maxSamples,
                   limit(rw_, kInitialBatches),
                   limit(rw_, kMaxBatches),
                   b.sourceTimestampResolution};
        PRESTypePluginAttributeList attributes{
            static_cast<int32_t>(rw_->property.properties.length),
            rw_->property.properties.properties};
        p.cdrPoolThreshold =
            PRESTypePlugin_getCdrPoolThresholdFromProperty(&attributes, kWriterEndpointKind);
        p.accessScope = t_.presentation != nullptr ? t_.presentation->presentation.accessScope : 0;
        p.acceptOutOfOrderOriginalSn = l_.properties.allowOutOfOrderWrite;
        p.keepFilterStatus = rw_->enable.acknowledgementTracking != 0 ? 0 : 1;
        p.autopurgeUnregisteredInstanceDelay = rw_->autopurgeInstanceOnUnregisterDelay;
        p.autopurgeDisposedInstanceDelay = rw_->autopurgeInstanceOnDisposeDelay;
        // A user writer's dispose leaves it registered with the instance,
        // whatever it does at an unregister (with autodispose on, the
        // unregister adds its own dispose ahead of it): a dispose that also
        // unregistered would make the readers count the next write to the
        // instance as a new instance, not as its next generation. A built-in
        // announcer with autodispose withdraws an entity for good, so there
        // the dispose unregisters too and the instance can go.
        p.disposeAlsoUnregisters =
            pavo::pres::isUser(objectId_) ? 0 : rw_->autodisposeUnregisteredInstances;
        if (p.computeSampleSignature != 0) {
            p.sessionNonce = PRESParticipant_getSessionNonce(participant_);
        }
        int32_t required = 0;
        if (!PRESTopic_typeRequiresFilterOnSerialized(&writer().head.topic, &required, participant_,
                                                      t_.worker)) {
            return historySetupRefused(MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                       "typeRequiresFilterOnSerialized property");
        }
        p.filterOnSerializedOnlyDefault = required != 0 ? 1 : p.filterOnSerializedOnlyDefault;
        p.topicName = l_.topicName;
        p.typeName = l_.typeName;
        return true;
    }

    bool propertyRecords() {
        if (l_.anonProperty == nullptr &&
            !MOXOsapiHeap_allocateStructure(&l_.anonProperty,
                                            COMMENDAnonWriterServiceWriterProperty)) {
            return historySetupRefused(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                       "commendAnonWriter property");
        }
        COMMENDAnonWriterServiceWriterProperty_setDefault(l_.anonProperty);
        if (l_.srProperty == nullptr &&
            !MOXOsapiHeap_allocateStructure(&l_.srProperty,
                                            COMMENDSrWriterServiceReliableWriterProperty)) {
            return historySetupRefused(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                       "commendSrWriter property");
        }
        COMMENDSrWriterServiceReliableWriterProperty_setDefault(l_.srProperty);
        // The send window follows the NACK count unless the writer asks
        // for it to follow the push/pull ratio.
        l_.srProperty->resizeWindowBasedOnNacks = l_.properties.resizeSendWindow != 0 ? 0 : 1;
        return true;
    }

    bool messageSize() {
        int32_t size = 0;
        if (!checkTransportMessageSize(rw_, configurator(), l_.typeName, &size, t_.worker)) {
            return false;
        }
        rw_->enable.minTransportMessageSize = size;
        p_.minTransportMessageSize = size;
        return true;
    }

    bool driver() {
        if (rw_->historyDriver != nullptr) {
            return true;
        }
        // One pool size per encapsulation of the list.
        WriterEncapsulations &e = l_.encapsulations;
        PRESTypePluginAttributeList attributes{
            static_cast<int32_t>(rw_->property.properties.length),
            rw_->property.properties.properties};
        uint16_t ids[COMMEND_TRANSPORT_ENCAPSULATION_MAX * 4] = {};
        int32_t sizes[COMMEND_TRANSPORT_ENCAPSULATION_MAX * 4] = {};
        const int32_t count = e.listLength < static_cast<int32_t>(std::size(ids))
                                  ? e.listLength
                                  : static_cast<int32_t>(std::size(ids));
        for (int32_t i = 0; i < count; ++i) {
            ids[i] = static_cast<uint16_t>(e.list[i].id);
        }
        // The driver sizes its pools from the same property; only its format
        // is checked here.
        if (!PRESTypePlugin_getEncapsulationPropertyValueAsInt(sizes, nullptr, kPoolBufferMaxSize,
                                                               &attributes, count, ids)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s property",
                                      kPoolBufferMaxSize);
            return false;
        }
        const PRESParticipant *participant = participant_;
        PRESWriterHistoryDriverSecurity security{};
        security.securityParticipant = participant_;
        if (securityBit(rw_, PRES_ENDPOINT_SECURITY_ATTRIBUTES_PAYLOAD_PROTECTED)) {
            security.payloadProtectionHandle = writer().cryptoHandle;
        }
        PRESWriterHistoryDriverListenerParam param{};
        param.words[0] = me_;
        param.words[1] = &writer();
        param.words[2] = rw_->enable.cookiePool;
        param.words[3] = rw_->listener;
        param.words[4] = rw_;
        auto *group = static_cast<PRESPsWriterGroup *>(writer().head.group);
        MOXClock *clock = me_->facade != nullptr ? me_->facade->clock : nullptr;
        PRESWriterHistoryDriverMessageOverhead overhead{};
        overhead.smallestMaxMessageSize = rw_->enable.minTransportMessageSize;
        p_.messageOverhead = &overhead;
        PRESPsServiceWriterWritePath &w = rw_->writePath;
        rw_->historyDriver = PRESWriterHistoryDriver_new(
            w.firstSnArray, w.secondSnArray, rw_->enable.sessionFourthSnArray, &p_,
            &writer().head.entity.guid, &rw_->virtualGuid,
            group != nullptr ? static_cast<void *>(&group->writerInfoList) : nullptr, nullptr,
            participantProperties(participant), &rw_->property.properties,
            const_cast<PRESTypePlugin *>(rw_->typePlugin), rw_->typePluginEndpointData, pluginName_,
            plugin_, sessions(), w.sessionIds, clock, clock, e.listLength, e.list,
            &rw_->historyDriverListener, &param, nullptr, &security, me_->facade, t_.worker);
        p_.messageOverhead = nullptr;
        if (rw_->historyDriver == nullptr) {
            return historySetupRefused(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Writer history driver");
        }
        return true;
    }

    bool coherentSet() {
        if (rw_->inGroupCoherentSection == 0) {
            return true;
        }
        auto *group = static_cast<PRESPsWriterGroup *>(writer().head.group);
        if (group != nullptr) {
            (void)PRESWriterHistoryDriver_beginCoherentChanges(rw_->historyDriver, nullptr,
                                                               t_.worker);
        }
        return true;
    }

    const WriterEnableTarget &t_;
    WriterEnableLocals &l_;
    PRESPsService *me_;
    PRESPsServiceWriterRW *rw_;
    PRESWriterHistoryDriverProperty &p_;
    PRESParticipant *participant_;
    uint32_t objectId_;
    bool keyed_;
    const char *pluginName_ = nullptr;
    PAVO_WriterHistory_Plugin *plugin_ = nullptr;
    bool filterOnSerializedAllowed_ = false;
};

} // namespace

// An infinite keep duration paces without end: the delay stays infinite
// rather than a huge finite value that would be polled.
void setWriterPacing(PRESPsServiceWriterRW *rw, const MOXNtpTime &keep) {
    PRESPsServiceWriterWritePath &w = rw->writePath;
    w.pacingDelay = MOX_NTP_TIME_ZERO;
    w.pacingThreshold = -1;
    const int32_t maxBatches = limit(rw, kMaxBatches);
    int32_t n = 0;
    if (rw->enable.effectiveBatch.enable != 0 && maxBatches > 0) {
        n = maxBatches;
    } else if (rw->resourceLimits.sampleCount.maximal > 0) {
        n = rw->resourceLimits.sampleCount.maximal;
    }
    if (n > 0) {
        if (isInfinite(keep)) {
            w.pacingDelay = MOX_NTP_TIME_INFINITE;
        } else {
            w.pacingDelay = divided(keep, n);
        }
        w.pacingThreshold = n - n / 4;
    }
}

WriterEnableLocals::WriterEnableLocals() {
    PRESWriterHistoryDriverProperty_initialize(&driverProperty);
}

WriterEnableLocals::~WriterEnableLocals() {
    // The names are the locals' own arrays.
    driverProperty.topicName = nullptr;
    driverProperty.typeName = nullptr;
    PRESWriterHistoryDriverProperty_finalize(&driverProperty);
    if (anonProperty != nullptr) {
        MOXOsapiHeap_freeStructure(anonProperty);
    }
    if (srProperty != nullptr) {
        MOXOsapiHeap_freeStructure(srProperty);
    }
}

bool setUpSessionArrays(PRESPsServiceWriterRW *rw, int32_t n) {
    PRESPsServiceWriterWritePath &w = rw->writePath;
    PRESPsServiceWriterEnableState &e = rw->enable;
    if (n == 1) {
        PRESPsServiceWriterSessionInline &s = e.sessionInline;
        s = PRESPsServiceWriterSessionInline{};
        w.commendWriters = &s.commendWriters;
        w.firstSnArray = &s.firstSn;
        w.secondSnArray = &s.secondSn;
        w.thirdSnArray = &s.thirdSn;
        e.sessionFourthSnArray = &s.fourthSn;
        w.sampleArray = &s.sample;
        w.sessionIds = &s.sessionId;
        e.sessionArraysOwned = 0;
    } else {
        w.commendWriters = nullptr;
        w.firstSnArray = w.secondSnArray = w.thirdSnArray = nullptr;
        e.sessionFourthSnArray = nullptr;
        w.sampleArray = nullptr;
        w.sessionIds = nullptr;
        e.sessionArraysOwned = 1;
        if (!allocateSessionArray(&w.commendWriters, n) ||
            !allocateSessionArray(&w.firstSnArray, n) ||
            !allocateSessionArray(&w.secondSnArray, n) ||
            !allocateSessionArray(&w.thirdSnArray, n) ||
            !allocateSessionArray(&e.sessionFourthSnArray, n) ||
            !allocateSessionArray(&w.sampleArray, n) || !allocateSessionArray(&w.sessionIds, n)) {
            freeSessionArrays(rw);
            return false;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        w.commendWriters[i] =
            PRESPsServiceCommendWriters{REDA_WEAK_REFERENCE_INVALID, REDA_WEAK_REFERENCE_INVALID};
        w.firstSnArray[i] = w.secondSnArray[i] = w.thirdSnArray[i] = REDASequenceNumber{0, 0};
        e.sessionFourthSnArray[i] = REDASequenceNumber{0, 0};
        w.sampleArray[i] = nullptr;
        w.sessionIds[i] = i;
    }
    w.sessionCount = n;
    return true;
}

void freeSessionArrays(PRESPsServiceWriterRW *rw) {
    PRESPsServiceWriterWritePath &w = rw->writePath;
    PRESPsServiceWriterEnableState &e = rw->enable;
    if (e.sessionArraysOwned != 0) {
        freeArray(w.commendWriters);
        freeArray(w.firstSnArray);
        freeArray(w.secondSnArray);
        freeArray(w.thirdSnArray);
        freeArray(e.sessionFourthSnArray);
        freeArray(w.sampleArray);
        freeArray(w.sessionIds);
        e.sessionArraysOwned = 0;
    }
}

bool setUpWriterHistory(const WriterEnableTarget &t, WriterEnableLocals &l) {
    return HistorySetup(t, l).run();
}

void finalizeWriterEnableState(PRESPsServiceWriterRW *rw, PRESPsService *) {
    freeSessionArrays(rw);
    PRESPsServiceWriterEnableState &e = rw->enable;
    if (e.cookiePool != nullptr) {
        REDAFastBufferPool_delete(e.cookiePool);
        e.cookiePool = nullptr;
    }
    if (e.waitForNodePool != nullptr) {
        REDAFastBufferPool_delete(e.waitForNodePool);
        e.waitForNodePool = nullptr;
    }
}

} // namespace pavo::pres::psService
