// The best-effort writer's remote readers: their destinations in the network
// sender and the groups of the writer they count in.
#include <cstdio>
#include <cstring>

#include "bew/BeWriterServiceImpl.h"
#include "event/event_jobDispatcher.h"
#include "netio/netio_configurator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_sender.h"
#include "reda/reda_fastBuffer.h"
#include "transport/transport_plugin.h"

using namespace pavo::commend::bew;

namespace {

constexpr int kUnicastMax = COMMEND_BEW_UNICAST_DESTINATION_MAX;
constexpr int kMulticastMax = COMMEND_BEW_MULTICAST_DESTINATION_MAX;
constexpr int kRecordedMax = COMMEND_BEW_GROUP_RECORDED_READER_MAX;

void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

// IPv4 224.0.0.0/4 (as an IPv4-compatible address) or IPv6 ff00::/8.
bool isMulticastLocator(const MOXNetioLocator &locator) {
    const unsigned char *a = locator.address.network_ordered_value;
    if (a[0] == 0xFF) {
        return true;
    }
    for (int i = 0; i < 12; ++i) {
        if (a[i] != 0) {
            return false;
        }
    }
    return (a[12] & 0xF0) == 0xE0;
}

int32_t listed(int32_t count, int32_t max) {
    return count < 0 ? 0 : (count > max ? max : count);
}

// "shmem" among the comma-separated aliases, or no aliases at all.
bool aliasesAllowShmem(const MOXNetioAliasList &aliases) {
    const char *text = aliases.value;
    if (text[0] == '\0') {
        return true;
    }
    const size_t n = strnlen(text, sizeof aliases.value);
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end < n && text[end] != ',') {
            ++end;
        }
        if (end - start == 5 && std::memcmp(text + start, "shmem", 5) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

MOXNetioLocatorInfo infoOf(const MOXNetioLocator &locator, const WriterRO &ro, const WriterRW &rw) {
    MOXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator = locator;
    info.locator.hostName = nullptr;
    info.transport_priority = rw.transportPriority;
    info.aliasList = ro.transportAliases;
    return info;
}

struct Candidate {
    MOXNetioLocator locator{};
    PAVO_Transport_Plugin **plugins = nullptr;
    int pluginCount = 0;
};

// A reader's candidate locators with the transport-plugin buffers they hold;
// the buffers go back to the writer's pool however the operation ends.
struct Candidates {
    Candidate multicast[kMulticastMax];
    int32_t multicastCount = 0;
    Candidate unicast[kUnicastMax];
    int32_t unicastCount = 0;
    REDAFastBufferPool *pool = nullptr;

    Candidates() = default;
    Candidates(const Candidates &) = delete;
    Candidates &operator=(const Candidates &) = delete;
    ~Candidates() {
        for (Candidate *list : {multicast, unicast}) {
            const int32_t n = list == multicast ? kMulticastMax : kUnicastMax;
            for (int32_t i = 0; i < n; ++i) {
                if (list[i].plugins != nullptr) {
                    REDAFastBufferPool_returnBuffer(pool, list[i].plugins);
                }
            }
        }
    }
};

void warnDropped(const char *which) {
    COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &kFree,
                        "%s: more %s locators than a reader can have; the first are used\n",
                        "COMMENDBeWriterService_getCandidateRemoteReaderLocatorsFromProperty",
                        which);
}

bool candidatesOf(Service *s, Candidates &out, const WriterRO &ro,
                  const COMMENDRemoteReaderProperty &p, REDAWorker *worker) {
    MOXNetioConfigurator *configurator = s->parent.facade->configurator;
    out.pool = ro.transportPluginPool;
    const int32_t unicastCount =
        listed(p.unicastLocatorCount, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX);
    const int32_t multicastCount =
        listed(p.multicastLocatorCount, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX);
    const int32_t mixedCount =
        listed(p.sessionLocatorCount, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX);
    bool shmem = false;
    if (aliasesAllowShmem(ro.transportAliases) && !p.ignoreSharedMemory) {
        for (int32_t i = 0; i < unicastCount && !shmem; ++i) {
            shmem = MOXNetioConfigurator_isShmemTransport(configurator, p.unicastLocators[i].kind);
        }
    }
    bool dropped = false;
    auto takeUnicast = [&](const MOXNetioLocator &l) {
        if (out.unicastCount < kUnicastMax) {
            out.unicast[out.unicastCount++].locator = l;
        } else {
            dropped = true;
        }
    };
    for (int32_t i = 0; i < mixedCount; ++i) {
        if (!isMulticastLocator(p.sessionLocators[i])) {
            takeUnicast(p.sessionLocators[i]);
        }
    }
    if (out.unicastCount == 0) {
        for (int32_t i = 0; i < unicastCount; ++i) {
            const MOXNetioLocator &l = p.unicastLocators[i];
            if (shmem) {
                const auto local = [&] {
                    return MOXNetioConfigurator_isLocalLocator(configurator, &l, worker) != 0;
                };
                if ((MOXNetioConfigurator_isUdpv4Transport(configurator, l.kind) &&
                     ro.ignoreLoopbackV4 && local()) ||
                    (MOXNetioConfigurator_isUdpv6Transport(configurator, l.kind) &&
                     ro.ignoreLoopbackV6 && local()) ||
                    MOXNetioConfigurator_isUdpv4WanTransport(configurator, l.kind)) {
                    continue;
                }
            }
            takeUnicast(l);
        }
    }
    if (dropped) {
        warnDropped("unicast");
    }
    dropped = false;
    if (MOXNetioConfigurator_hasMulticastInterface(configurator, worker)) {
        auto takeMulticast = [&](const MOXNetioLocator &l) {
            if (out.multicastCount < kMulticastMax) {
                out.multicast[out.multicastCount++].locator = l;
            } else {
                dropped = true;
            }
        };
        for (int32_t i = 0; i < mixedCount; ++i) {
            if (isMulticastLocator(p.sessionLocators[i])) {
                takeMulticast(p.sessionLocators[i]);
            }
        }
        if (out.multicastCount == 0) {
            for (int32_t i = 0; i < multicastCount; ++i) {
                if (isMulticastLocator(p.multicastLocators[i])) {
                    takeMulticast(p.multicastLocators[i]);
                }
            }
        }
    }
    if (dropped) {
        warnDropped("multicast");
    }
    struct Kind {
        Candidate *list;
        int32_t count;
        const char *what;
    };
    for (const Kind &k :
         {Kind{out.multicast, out.multicastCount, "multicast transport plugin info"},
          Kind{out.unicast, out.unicastCount, "unicast transport plugin info"}}) {
        for (int32_t i = 0; i < k.count; ++i) {
            k.list[i].plugins = static_cast<PAVO_Transport_Plugin **>(
                out.pool != nullptr ? REDAFastBufferPool_getBufferWithSize(out.pool, -1) : nullptr);
            if (k.list[i].plugins == nullptr) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, k.what);
                fail("calculate remote reader locators failed");
                return false;
            }
        }
    }
    if (out.unicastCount == 0) {
        COMMENDLog_local(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reachable destination");
    }
    return true;
}

void logLocator(const char *verb, const MOXNetioLocator &locator, const WriterRO &ro,
                const MIGRtpsGuid &guid, uint32_t oid) {
    if (!COMMENDLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
        return;
    }
    char text[160];
    MOXNetioLocator_toString(&locator, ro.transportAliases.value, text, sizeof text);
    COMMENDLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &kFree,
                        "locator %s %s remote %s (0x%08X,0x%08X,0x%08X:0x%08X) matching with local "
                        "%s (0x%08X)\n",
                        text, verb, "reader", guid.hostId, guid.appId, guid.instanceId,
                        guid.objectId, "writer", oid);
}

bool reportUnreachable(const WriterRO &ro, WriterRW &rw, const MIGRtpsGuid &guid,
                       const MOXNetioLocator &locator, REDAWorker *worker) {
    COMMENDWriterSampleListener *listener = rw.sampleListener;
    if (listener == nullptr || listener->onDestinationUnreachable == nullptr) {
        return true;
    }
    if (!listener->onDestinationUnreachable(listener, ro.presentationWriterInfo, &guid, &locator,
                                            worker)) {
        fail("onDestinationUnreachable");
        return false;
    }
    return true;
}

// Adds the candidate's destination; *added tells whether it could be. A
// failure to report an unreachable one fails.
bool addCandidate(Service *s, Candidate &c, bool multicast, const WriterRO &ro, WriterRW &rw,
                  const MIGRtpsGuid &guid, uint32_t oid, int addReference, bool &firstFailure,
                  REDAWeakReference &destination, bool &added, REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    const MOXNetioLocatorInfo info = infoOf(c.locator, ro, rw);
    int excess = 0;
    c.pluginCount = 0;
    destination = kEmpty;
    added = MOXNetioSender_addDestination(f->sender, &excess, &c.pluginCount, c.plugins,
                                          ro.transportEncapsulationCount, &destination, nullptr,
                                          &info, addReference, worker) != 0;
    if (added) {
        logLocator("added to", c.locator, ro, guid, oid);
        return true;
    }
    if (!multicast && MOXNetioConfigurator_isShmemTransport(f->configurator, c.locator.kind)) {
        return true; // another process's shared memory may be gone: no report
    }
    if (COMMENDLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
        if (firstFailure) {
            if (multicast) {
                COMMENDLog_local(kSubmodule, &COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_sg,
                                 "remote reader", guid.hostId, guid.appId, guid.instanceId,
                                 guid.objectId);
            } else {
                COMMENDLog_local(kSubmodule, &COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_sg,
                                 "remote reader", guid.hostId, guid.appId, guid.instanceId,
                                 guid.objectId);
            }
        }
        MOXNetioLocatorInfo_print(&info, "can't reach", 0);
    }
    firstFailure = false;
    return reportUnreachable(ro, rw, guid, c.locator, worker);
}

void warnNoLocators(const MIGRtpsGuid &guid) {
    COMMENDLog_warn(kSubmodule, &COMMEND_LOG_FACADE_CANT_REACH_ANY_LOCATOR_sg, "remote reader",
                    guid.hostId, guid.appId, guid.instanceId, guid.objectId);
}

// A transport-encapsulation entry without a transport serves every one.
bool servedBy(const COMMENDTransportEncapsulationInfo &te, const Candidate &c) {
    if (te.transport == nullptr) {
        return true;
    }
    for (int i = 0; i < c.pluginCount && c.plugins != nullptr; ++i) {
        if (c.plugins[i] == te.transport) {
            return true;
        }
    }
    return false;
}

bool writerSupports(const WriterRO &ro, const Candidate &c, uint16_t id) {
    for (int32_t t = 0; t < ro.transportEncapsulationCount; ++t) {
        const COMMENDTransportEncapsulationInfo &te = ro.transportEncapsulations[t];
        const int32_t m = te.encapsulationCount < COMMEND_TRANSPORT_ENCAPSULATION_MAX
                              ? te.encapsulationCount
                              : COMMEND_TRANSPORT_ENCAPSULATION_MAX;
        for (int32_t e = 0; e < m; ++e) {
            if (te.encapsulations[e] == id && servedBy(te, c)) {
                return true;
            }
        }
    }
    return false;
}

int32_t positionOf(const WriterRO &ro, uint16_t id) {
    for (int32_t i = 0; i < ro.encapsulationCount; ++i) {
        if (static_cast<uint16_t>(ro.encapsulations[i].id) == id) {
            return i;
        }
    }
    return -1;
}

// The locator's encapsulations; one that lists none stands for the writer's
// default, as the locators of peers that announce none do.
int encapsulationsOf(const WriterRO &ro, const MOXNetioLocator &locator, uint16_t *ids) {
    const uint32_t n = locator.encapsulationCount < MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
                           ? locator.encapsulationCount
                           : MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        ids[i] = locator.encapsulations[i];
    }
    if (n == 0 && ro.encapsulationCount > 0) {
        const int32_t d = ro.designatedEncapsulationIndex >= 0 &&
                                  ro.designatedEncapsulationIndex < ro.encapsulationCount
                              ? ro.designatedEncapsulationIndex
                              : 0;
        ids[0] = static_cast<uint16_t>(ro.encapsulations[d].id);
        return 1;
    }
    return static_cast<int>(n);
}

bool designate(GroupRW &group, const WriterRO &ro, const Candidate &c) {
    uint16_t ids[MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
    const int n = encapsulationsOf(ro, c.locator, ids);
    if (group.designatedEncapsulation == -1) {
        for (int k = 0; k < n; ++k) {
            const int32_t at = positionOf(ro, ids[k]);
            if (at >= 0 && writerSupports(ro, c, ids[k])) {
                group.designatedEncapsulation = static_cast<int16_t>(ids[k]);
                group.encapsulationIndex = at;
                return true;
            }
        }
        return false;
    }
    const auto designated = static_cast<uint16_t>(group.designatedEncapsulation);
    for (int k = 0; k < n; ++k) {
        if (ids[k] == designated) {
            const int32_t at = positionOf(ro, designated);
            if (at >= 0) {
                group.encapsulationIndex = at;
                return true;
            }
        }
    }
    return false;
}

bool messageSizeOf(Service *s, const REDAWeakReference &destination, int32_t &size,
                   REDAWorker *worker) {
    size = 0;
    int32_t gather = 0;
    if (!MOXNetioSender_queryLeastCommonCapability(s->parent.facade->sender, &size, &gather,
                                                   nullptr, &destination, 1, worker)) {
        fail("determine max message size");
        return false;
    }
    return true;
}

void reportPair(Service *s, const WriterRO &ro, WriterRW &rw, uint32_t oid,
                const MOXNetioLocator &locator, bool created, REDAWorker *worker) {
    COMMENDWriterStatusListener *listener = rw.statusListener;
    if (listener == nullptr) {
        return;
    }
    COMMENDWriterStatusListenerLocatorPairFunction fn =
        created ? listener->onNewWriterLocatorPair : listener->onDeletedWriterLocatorPair;
    if (fn != nullptr) {
        (void)fn(listener, ro.presentationWriterInfo, oid, &locator, worker);
    }
    (void)s;
}

// Counts the reader in the group of one destination (step +1 unicast, -1
// multicast), made when new; *groupOut names it.
bool joinGroup(Service *s, Cursor &groups, REDAExclusiveArea *recordArea, uint32_t oid,
               const WriterRO &ro, WriterRW &rw, const ReaderRW &reader,
               const REDAWeakReference &readerRef, const REDAWeakReference &destination,
               bool multicast, bool countReader, const MOXNtpTime &formerSeparation,
               bool readerIsNew, GroupKey &keyOut, REDAWeakReference &groupOut,
               REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    int32_t size = 0;
    if (!messageSizeOf(s, destination, size, worker)) {
        return false;
    }
    keyOut = GroupKey{oid, size, destination, multicast ? 1 : 0};
    int existed = 0;
    groups.release();
    auto *group = static_cast<GroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        groups.get(), nullptr, &existed, &groupOut, &keyOut, nullptr, recordArea));
    if (group == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kGroups);
        return false;
    }
    // The cursor now holds the record's area: its release ends it.
    groups.adopt(group);
    const int32_t step = multicast ? -1 : 1;
    MOXNetioLocator locator{};
    if (!existed) {
        group->statistics = &group->statisticsStorage;
        group->minimumSeparation = reader.minimumSeparation;
        group->designatedEncapsulation = -1;
        group->encapsulationIndex = 0;
        REDAInlineList_initialize(&group->readerList);
        for (REDAWeakReference &r : group->readers) {
            r = kEmpty;
        }
        if (hasFlowController(ro)) {
            const COMMENDBeWriterServiceAgentParameter parameter{s, groupOut};
            unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
            std::memcpy(attribute, &parameter, sizeof parameter);
            group->jobAgent = MOXEventJobDispatcher_assertAgent(
                f->jobDispatcher, ro.tokenBucket, ro.dispatcherThread,
                COMMENDBeWriterService_agentFunction, attribute, nullptr);
            if (group->jobAgent == nullptr) {
                fail("assert job agent");
                return false;
            }
        }
        if (!MOXNetioSender_getLocatorFromWR(f->sender, &locator, &destination, worker)) {
            fail("getLocatorFromWR");
            return false;
        }
    } else if (MOXNtpTime_compareI(group->minimumSeparation, reader.minimumSeparation) > 0) {
        group->minimumSeparation = reader.minimumSeparation;
    } else if (!readerIsNew &&
               MOXNtpTime_compareI(group->minimumSeparation, formerSeparation) == 0) {
        MOXNtpTime minimum{0, 0};
        if (!COMMENDBeWriterService_calculateMinMs(s, &minimum, oid, &destination, worker)) {
            fail("calculateMinMs");
            return false;
        }
        group->minimumSeparation = minimum;
    }
    if (countReader) {
        group->readerCount += step;
        if (!multicast) {
            auto *node = static_cast<REDAInlineListWRNode *>(
                REDAFastBufferPool_getBufferWithSize(s->weakReferenceNodePool, -1));
            if (node == nullptr) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "weak reference node");
                return false;
            }
            node->node = REDA_INLINE_LIST_NODE_INITIALIZER;
            node->weakReference = readerRef;
            REDAInlineList_addNodeToBackEA(&group->readerList, &node->node);
            if (group->recordedReaderCount < kRecordedMax) {
                group->readers[group->recordedReaderCount++] = readerRef;
                if (reader.filterIndex != COMMEND_BEW_FILTER_INDEX_NONE) {
                    ++group->filteredReaderCount;
                }
            }
        }
    }
    groups.release();
    if (!existed) {
        reportPair(s, ro, rw, oid, locator, true, worker);
    }
    return true;
}

// The group of a destination of the reader, by its key.
bool gotoGroupOf(Service *s, Cursor &groups, uint32_t oid, const REDAWeakReference &destination,
                 bool multicast, REDAWorker *worker) {
    int32_t size = 0;
    if (!messageSizeOf(s, destination, size, worker)) {
        return false;
    }
    const GroupKey key{oid, size, destination, multicast ? 1 : 0};
    return groups.gotoKey(&key);
}

// The destinations of the reader whose groups count it: its multicast ones,
// else its unicast ones.
void destinationsCounted(const ReaderRW &reader, const REDAWeakReference *&list, int32_t &count,
                         bool &multicast) {
    multicast = reader.multicastDestinationCount > 0 && isValid(reader.multicastDestinations[0]);
    list = multicast ? reader.multicastDestinations : reader.unicastDestinations;
    count = multicast ? reader.multicastDestinationCount : reader.unicastDestinationCount;
}

struct ReaderAt {
    Cursor readers;
    ReaderRW *rw = nullptr;
    REDAWeakReference ref = kEmpty;
};

} // namespace

extern "C" {

int COMMENDBeWriterService_freeFilterIndex(
    struct COMMENDBeWriterServiceGroupRW *group,
    const struct COMMENDBeWriterServiceRemoteReaderRW *reader,
    const struct REDAWeakReference *readerRef) {
    const int32_t count =
        group->recordedReaderCount < kRecordedMax ? group->recordedReaderCount : kRecordedMax;
    for (int32_t i = 0; i < count; ++i) {
        if (!sameReference(group->readers[i], *readerRef)) {
            continue;
        }
        const int32_t last = count - 1;
        group->readers[i] = group->readers[last];
        group->readers[last] = kEmpty;
        --group->recordedReaderCount;
        if (reader->filterIndex != COMMEND_BEW_FILTER_INDEX_NONE &&
            group->filteredReaderCount > 0) {
            --group->filteredReaderCount;
        }
        break;
    }
    return 1;
}

int COMMENDBeWriterService_calculateMinMs(struct COMMENDBeWriterService *s,
                                          struct MOXNtpTime *minimum, uint32_t oid,
                                          const struct REDAWeakReference *destination,
                                          struct REDAWorker *worker) {
    if (s == nullptr || minimum == nullptr || destination == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *minimum = MOX_NTP_TIME_INFINITE;
    Cursor readers(s->remoteReaderCursor[1], kReaders, false, worker);
    if (!readers) {
        return 0;
    }
    const ReaderKey first{oid, {0, 0, 0, 0}};
    for (bool at = readers.gotoLargerOrEqual(&first); at; at = readers.next()) {
        const auto *key = readers.key<ReaderKey>();
        if (key == nullptr || key->writerOid != oid) {
            break;
        }
        ReaderRW copy;
        if (!REDACursor_copyReadWriteArea(readers.get(), nullptr, &copy,
                                          static_cast<int>(offsetof(ReaderRW, statisticsStorage)),
                                          0, 0)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kReaders);
            return 0;
        }
        const bool multicast = copy.multicastDestinationCount > 0;
        const REDAWeakReference *list =
            multicast ? copy.multicastDestinations : copy.unicastDestinations;
        const int32_t n =
            listed(multicast ? copy.multicastDestinationCount : copy.unicastDestinationCount,
                   multicast ? kMulticastMax : kUnicastMax);
        for (int32_t i = 0; i < n; ++i) {
            if (sameSlot(list[i], *destination)) {
                if (MOXNtpTime_compareI(copy.minimumSeparation, *minimum) < 0) {
                    *minimum = copy.minimumSeparation;
                }
                break;
            }
        }
    }
    return 1;
}

int COMMENDBeWriterService_removeGroup(struct COMMENDBeWriterService *s, const uint32_t *oid,
                                       const struct COMMENDLocalWriterRO *ro,
                                       struct COMMENDBeWriterServiceWriterRW *rw,
                                       const struct COMMENDBeWriterServiceRemoteReaderRW *reader,
                                       const struct REDAWeakReference *readerRef,
                                       struct REDACursor *groupCursor, struct REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    const auto *keyIn = static_cast<const GroupKey *>(REDACursor_getKeyFnc(groupCursor));
    if (keyIn == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, "groupKey");
        return 0;
    }
    const GroupKey key = *keyIn;
    auto *group = static_cast<GroupRW *>(REDACursor_modifyReadWriteArea(groupCursor, nullptr));
    if (group == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "rwGroup");
        return 0;
    }
    int ok = 1;
    COMMENDBeWriterService_freeFilterIndex(group, reader, readerRef);
    group->readerCount += key.isMulticast ? 1 : -1;
    if (group->readerCount == 0) {
        if (hasFlowController(*ro) && group->jobAgent != nullptr) {
            if (!MOXEventJobDispatcher_removeAgent(f->jobDispatcher, group->jobAgent, worker)) {
                fail("remove job agent");
                REDACursor_finishReadWriteArea(groupCursor);
                return 0;
            }
            group->jobAgent = nullptr;
        }
        while (REDAInlineListNode *node = REDAInlineList_getFirst(&group->readerList)) {
            REDAInlineList_removeNodeEA(&group->readerList, node);
            REDAFastBufferPool_returnBuffer(s->weakReferenceNodePool, node);
        }
        MOXNetioLocator locator{};
        if (!MOXNetioSender_getLocatorFromWR(f->sender, &locator, &key.destinationWR, worker)) {
            fail("getLocatorFromWR");
            REDACursor_finishReadWriteArea(groupCursor);
            return 0;
        }
        REDACursor_finishReadWriteArea(groupCursor);
        if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kGroups);
            return 0;
        }
        reportPair(s, *ro, *rw, *oid, locator, false, worker);
        return 1;
    }
    if (MOXNtpTime_compareI(group->minimumSeparation, reader->minimumSeparation) >= 0) {
        MOXNtpTime minimum{0, 0};
        if (!COMMENDBeWriterService_calculateMinMs(s, &minimum, *oid, &key.destinationWR, worker)) {
            fail("calculateMinMs");
            ok = 0;
        } else {
            group->minimumSeparation = minimum;
        }
    }
    REDACursor_finishReadWriteArea(groupCursor);
    return ok;
}

int COMMENDBeWriterService_unregisterRemoteReaderLocator(
    struct COMMENDBeWriterService *s, const struct COMMENDBeWriterServiceRemoteReaderRW *reader,
    const uint32_t *oid, const struct COMMENDLocalWriterRO *ro,
    struct COMMENDBeWriterServiceWriterRW *rw, const struct REDAWeakReference *destination,
    int multicast, struct REDACursor *readerCursor, struct REDACursor *groupCursor,
    struct REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    int32_t size = 0;
    int32_t gather = 0;
    if (!MOXNetioSender_queryLeastCommonCapability(f->sender, &size, &gather, nullptr, destination,
                                                   1, worker)) {
        fail("determine max message size");
        return 1;
    }
    const GroupKey key{*oid, size, *destination, multicast ? 1 : 0};
    if (!REDACursor_gotoKeyEqual(groupCursor, nullptr, &key)) {
        fail("group not found\n");
        return 1;
    }
    REDAWeakReference readerRef = kEmpty;
    if (!REDACursor_lookupWeakReference(readerCursor, nullptr, &readerRef)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, "remoteWR\n");
        return 1;
    }
    if (!COMMENDBeWriterService_removeGroup(s, oid, ro, rw, reader, &readerRef, groupCursor,
                                            worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "group not found\n");
        return 1;
    }
    f->removeDestination(f, nullptr, destination, worker);
    return 1;
}

int COMMENDBeWriterService_assertRemoteReader(struct COMMENDWriterService *service, void *results,
                                              const struct REDAWeakReference *writer,
                                              const struct MIGRtpsGuid *guid, const void *,
                                              const void *readerLocators,
                                              struct REDAWorker *worker) {
    Service *s = self(service);
    COMMENDFacade *f = s->parent.facade;
    const auto *property =
        static_cast<const COMMENDBeWriterServiceRemoteReaderProperty *>(readerLocators);
    if (writer == nullptr || guid == nullptr || property == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const COMMENDRemoteReaderProperty &p = property->parent;
    if (p.multicastLocatorCount > 1) {
        COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                            "Using more than one multicast receive address.");
        return 0;
    }
    Cursor readers(s->remoteReaderCursor[2], kReaders, true, worker);
    if (!readers) {
        return 0;
    }
    Cursor writers(s->writerCursor[2], kWriters, false, worker);
    if (!writers) {
        return 0;
    }
    if (!writers.gotoReference(*writer, true)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto *oidIn = writers.key<uint32_t>();
    const auto *ro = writers.readOnly<WriterRO>();
    auto *rw = oidIn != nullptr && ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    const uint32_t oid = *oidIn;
    REDAExclusiveArea *recordArea = REDACursor_getRecordEAFnc(writers.get());
    Cursor groups(s->groupCursor[2], kGroups, false, worker);
    if (!groups) {
        return 0;
    }
    Candidates candidates;
    if (!candidatesOf(s, candidates, *ro, p, worker)) {
        return 0;
    }
    const ReaderKey key{oid, *guid};
    const bool readerIsNew = !readers.gotoKey(&key);
    REDAWeakReference multicastDest[kMulticastMax];
    REDAWeakReference unicastDest[kUnicastMax];
    bool multicastNew[kMulticastMax] = {};
    bool unicastNew[kUnicastMax] = {};
    int32_t multicastCount = 0;
    int32_t unicastCount = 0;
    // The candidate each destination came from, for the encapsulation.
    int32_t multicastFrom[kMulticastMax] = {};
    int32_t unicastFrom[kUnicastMax] = {};
    ReaderRW *reader = nullptr;
    REDAWeakReference readerRef = kEmpty;
    bool firstFailure = true;
    if (readerIsNew) {
        for (int32_t i = 0; i < candidates.multicastCount; ++i) {
            bool added = false;
            REDAWeakReference d = kEmpty;
            if (!addCandidate(s, candidates.multicast[i], true, *ro, *rw, *guid, oid, 1,
                              firstFailure, d, added, worker)) {
                return 0;
            }
            if (added) {
                multicastFrom[multicastCount] = i;
                multicastNew[multicastCount] = true;
                multicastDest[multicastCount++] = d;
            }
        }
        firstFailure = true;
        for (int32_t i = 0; i < candidates.unicastCount; ++i) {
            bool added = false;
            REDAWeakReference d = kEmpty;
            if (!addCandidate(s, candidates.unicast[i], false, *ro, *rw, *guid, oid, 1,
                              firstFailure, d, added, worker)) {
                return 0;
            }
            if (added) {
                unicastFrom[unicastCount] = i;
                unicastNew[unicastCount] = true;
                unicastDest[unicastCount++] = d;
            }
        }
        if (unicastCount == 0) {
            warnNoLocators(*guid);
        }
        int existed = 0;
        reader = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
            readers.get(), nullptr, &existed, &readerRef, &key, nullptr, recordArea));
        if (reader == nullptr || existed) {
            if (reader != nullptr) {
                REDACursor_finishReadWriteArea(readers.get());
            }
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
            return 0;
        }
        readers.adopt(reader); // its release ends the modification
        reader->filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
        for (REDAWeakReference &r : reader->unicastGroups) {
            r = kEmpty;
        }
    } else {
        reader = readers.modify<ReaderRW>(true);
        if (reader == nullptr || !readers.reference(&readerRef)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
            return 0;
        }
        const bool hadMulticast = reader->multicastDestinationCount > 0;
        // Multicast: a present destination that is no candidate goes; the
        // candidates keep their present destination or get a new one.
        MOXNetioLocator present[kMulticastMax];
        const int32_t presentCount = listed(reader->multicastDestinationCount, kMulticastMax);
        for (int32_t j = 0; j < presentCount; ++j) {
            if (!MOXNetioSender_getLocatorFromWR(f->sender, &present[j],
                                                 &reader->multicastDestinations[j], worker)) {
                fail("getLocatorFromWR");
                return 0;
            }
        }
        if (!groups.lock()) {
            return 0;
        }
        for (int32_t j = 0; j < presentCount; ++j) {
            bool kept = false;
            for (int32_t i = 0; i < candidates.multicastCount && !kept; ++i) {
                kept = MOXNetioLocator_compare(&present[j], &candidates.multicast[i].locator) == 0;
            }
            if (!kept) {
                logLocator("deleted for", present[j], *ro, *guid, oid);
                groups.release();
                COMMENDBeWriterService_unregisterRemoteReaderLocator(
                    s, reader, &oid, ro, rw, &reader->multicastDestinations[j], 1, readers.get(),
                    groups.get(), worker);
            }
        }
        for (int32_t i = 0; i < candidates.multicastCount; ++i) {
            int32_t j = 0;
            while (j < presentCount &&
                   MOXNetioLocator_compare(&present[j], &candidates.multicast[i].locator) != 0) {
                ++j;
            }
            if (j < presentCount) {
                multicastFrom[multicastCount] = i;
                multicastDest[multicastCount++] = reader->multicastDestinations[j];
                continue;
            }
            bool added = false;
            REDAWeakReference d = kEmpty;
            if (!addCandidate(s, candidates.multicast[i], true, *ro, *rw, *guid, oid, 1,
                              firstFailure, d, added, worker)) {
                return 0;
            }
            if (added) {
                multicastFrom[multicastCount] = i;
                multicastNew[multicastCount] = true;
                multicastDest[multicastCount++] = d;
            }
        }
        // A reader reached by multicast keeps no unicast destination.
        const int32_t unicastCandidates = multicastCount > 0 ? 0 : candidates.unicastCount;
        MOXNetioLocator presentUnicast[kUnicastMax];
        const int32_t presentUnicastCount = listed(reader->unicastDestinationCount, kUnicastMax);
        for (int32_t j = 0; j < presentUnicastCount; ++j) {
            if (!MOXNetioSender_getLocatorFromWR(f->sender, &presentUnicast[j],
                                                 &reader->unicastDestinations[j], worker)) {
                fail("getLocatorFromWR");
                return 0;
            }
        }
        firstFailure = true;
        for (int32_t i = 0; i < unicastCandidates; ++i) {
            const MOXNetioLocatorInfo candidate = infoOf(candidates.unicast[i].locator, *ro, *rw);
            bool equivalent = false;
            for (int32_t j = 0; j < presentUnicastCount && !equivalent; ++j) {
                const MOXNetioLocatorInfo other = infoOf(presentUnicast[j], *ro, *rw);
                equivalent = MOXNetioSender_checkAndCombineEquivalentDestinations(
                                 f->sender, &candidate, &other, 1, worker) == 0;
            }
            bool added = false;
            REDAWeakReference d = kEmpty;
            if (!addCandidate(s, candidates.unicast[i], false, *ro, *rw, *guid, oid,
                              equivalent ? 0 : 1, firstFailure, d, added, worker)) {
                return 0;
            }
            if (added) {
                unicastFrom[unicastCount] = i;
                unicastNew[unicastCount] = !equivalent || hadMulticast;
                unicastDest[unicastCount++] = d;
            }
        }
        if (unicastCount == 0) {
            warnNoLocators(*guid);
        }
        if (unicastCount != reader->unicastDestinationCount) {
            COMMENDLog_local(kSubmodule, &COMMEND_LOG_BEW_LOCATORS_CHANGED_sxxxx,
                             "COMMENDBeWriterService_assertRemoteReader", guid->hostId, guid->appId,
                             guid->instanceId, guid->objectId);
        }
        for (int32_t j = 0; j < presentUnicastCount; ++j) {
            const MOXNetioLocatorInfo old = infoOf(presentUnicast[j], *ro, *rw);
            bool kept = false;
            for (int32_t i = 0; i < unicastCandidates && !kept; ++i) {
                const MOXNetioLocatorInfo c = infoOf(candidates.unicast[i].locator, *ro, *rw);
                kept = MOXNetioSender_checkAndCombineEquivalentDestinations(f->sender, &c, &old, 0,
                                                                            worker) == 0;
            }
            if (kept) {
                continue;
            }
            logLocator("deleted for", presentUnicast[j], *ro, *guid, oid);
            const REDAWeakReference d = reader->unicastDestinations[j];
            if (!hadMulticast && gotoGroupOf(s, groups, oid, d, false, worker)) {
                COMMENDBeWriterService_unregisterRemoteReaderLocator(
                    s, reader, &oid, ro, rw, &d, 0, readers.get(), groups.get(), worker);
            } else {
                // Counted in no group: only its add in the sender goes.
                f->removeDestination(f, nullptr, &d, worker);
            }
        }
        for (REDAWeakReference &r : reader->unicastGroups) {
            r = kEmpty;
        }
        groups.release();
        if (!REDACursor_unlockTable(groups.get())) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_TABLE_LEAVE_EXCLUSIVE_AREA_FAILURE);
        }
    }
    // The destinations and their counts.
    for (int32_t i = 0; i < kMulticastMax; ++i) {
        reader->multicastDestinations[i] = i < multicastCount ? multicastDest[i] : kEmpty;
    }
    reader->multicastDestinationCount = multicastCount;
    for (int32_t i = 0; i < kUnicastMax; ++i) {
        reader->unicastDestinations[i] = i < unicastCount ? unicastDest[i] : kEmpty;
    }
    reader->unicastDestinationCount = unicastCount;
    if (results != nullptr) {
        auto *out = static_cast<COMMENDBeWriterServiceRemoteReaderResult *>(results);
        out->reader = readerRef;
        out->existed = readerIsNew ? 0 : 1;
    }
    const MOXNtpTime formerSeparation = reader->minimumSeparation;
    reader->minimumSeparation = property->minimumSeparation;
    std::memcpy(reader->filterSignature, p.filterSignature, sizeof reader->filterSignature);
    reader->securityRecord = p.interceptorHandle;
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&rw->localWriter.securityProperty,
                                                      &reader->securityRecord);
    std::memset(&reader->statisticsStorage, 0, sizeof reader->statisticsStorage);
    for (REDASequenceNumber &sn : reader->statisticsStorage.sequenceNumbers) {
        sn = kSnUnknown;
    }
    reader->statisticsStorage.lastSequenceNumber = kSnUnknown;
    reader->statistics = &reader->statisticsStorage;
    if (p.filterIndex != COMMEND_BEW_FILTER_INDEX_KEEP) {
        reader->filterIndex = p.filterIndex;
    }

    // Groups.
    if (!groups.lock()) {
        return 0;
    }
    const bool multicast = multicastCount > 0;
    const int32_t count = multicast ? multicastCount : unicastCount;
    const REDAWeakReference *destinations = multicast ? multicastDest : unicastDest;
    const bool *isNew = multicast ? multicastNew : unicastNew;
    const int32_t *from = multicast ? multicastFrom : unicastFrom;
    Candidate *source = multicast ? candidates.multicast : candidates.unicast;
    GroupKey keys[kUnicastMax];
    for (int32_t k = 0; k < count; ++k) {
        REDAWeakReference group = kEmpty;
        if (!joinGroup(s, groups, recordArea, oid, *ro, *rw, *reader, readerRef, destinations[k],
                       multicast, readerIsNew || isNew[k], formerSeparation, readerIsNew, keys[k],
                       group, worker)) {
            return 0;
        }
        if (!multicast) {
            reader->unicastGroups[k] = group;
        }
    }
    // The encapsulation each group's messages use.
    for (int32_t k = 0; k < count; ++k) {
        if (!groups.gotoKey(&keys[k])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "groupKey");
            return 0;
        }
        auto *group = groups.modify<GroupRW>(true);
        if (group == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kGroups);
            return 0;
        }
        const Candidate &c = source[from[k]];
        if (!designate(*group, *ro, c) && !reportUnreachable(*ro, *rw, *guid, c.locator, worker)) {
            return 0;
        }
    }
    return 1;
}

int COMMENDBeWriterService_removeRemoteReader(struct COMMENDWriterService *service, uint32_t oid,
                                              const struct MIGRtpsGuid *guid,
                                              struct REDAWorker *worker) {
    Service *s = self(service);
    if (service == nullptr || guid == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDFacade *f = s->parent.facade;
    Cursor writers(s->writerCursor[2], kWriters, false, worker);
    if (!writers) {
        return 0;
    }
    if (!writers.gotoKey(&oid)) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", oid);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    const auto *ro = writers.readOnly<WriterRO>();
    if (ro == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, kWriters);
        return 0;
    }
    Cursor readers(s->remoteReaderCursor[2], kReaders, true, worker);
    if (!readers) {
        return 0;
    }
    const ReaderKey key{oid, *guid};
    if (!readers.gotoKey(&key)) {
        char text[64];
        std::snprintf(text, sizeof text, "%u %u %u %u %u", oid, guid->hostId, guid->appId,
                      guid->instanceId, guid->objectId);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    REDAWeakReference readerRef = kEmpty;
    auto *found = readers.modify<ReaderRW>();
    if (found == nullptr || !readers.reference(&readerRef)) {
        fail("failed to get remoteWR");
        return 0;
    }
    const ReaderRW reader = *found;
    auto *rw = writers.modify<WriterRW>(true);
    if (rw == nullptr) {
        fail("Modify writer RW area");
        return 0;
    }
    MIGGeneratorSecurityProperty_removeRemoteEndpoint(&rw->localWriter.securityProperty,
                                                      &found->securityRecord);
    if (!readers.remove()) {
        return 0;
    }
    Cursor groups(s->groupCursor[2], kGroups, true, worker);
    if (!groups) {
        return 0;
    }
    const REDAWeakReference *list = nullptr;
    int32_t count = 0;
    bool multicast = false;
    destinationsCounted(reader, list, count, multicast);
    int result = 1;
    for (int32_t i = 0; i < count; ++i) {
        if (!gotoGroupOf(s, groups, oid, list[i], multicast, worker)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kGroups);
            result = 0;
            break;
        }
        if (!COMMENDBeWriterService_removeGroup(s, &oid, ro, rw, &reader, &readerRef, groups.get(),
                                                worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "group");
            result = 0;
            break;
        }
    }
    for (int32_t i = 0; i < reader.multicastDestinationCount; ++i) {
        f->removeDestination(f, nullptr, &reader.multicastDestinations[i], worker);
    }
    for (int32_t i = 0; i < reader.unicastDestinationCount; ++i) {
        f->removeDestination(f, nullptr, &reader.unicastDestinations[i], worker);
    }
    return result;
}

int COMMENDBeWriterService_invalidateRemoteReaderFilter(struct COMMENDWriterService *service,
                                                        uint32_t oid,
                                                        const struct MIGRtpsGuid *guid,
                                                        struct REDAWorker *worker) {
    Service *s = self(service);
    if (service == nullptr || guid == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Cursor readers(s->remoteReaderCursor[0], kReaders, true, worker);
    if (!readers) {
        return 0;
    }
    const ReaderKey key{oid, *guid};
    if (!readers.gotoKey(&key)) {
        char text[48];
        std::snprintf(text, sizeof text, "%u %u %u %u", guid->hostId, guid->appId, guid->instanceId,
                      guid->objectId);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    REDAWeakReference readerRef = kEmpty;
    auto *reader = readers.modify<ReaderRW>();
    if (reader == nullptr || !readers.reference(&readerRef)) {
        fail("failed to get remoteWR");
        return 0;
    }
    Cursor groups(s->groupCursor[0], kGroups, true, worker);
    if (!groups) {
        return 0;
    }
    const REDAWeakReference *list = nullptr;
    int32_t count = 0;
    bool multicast = false;
    destinationsCounted(*reader, list, count, multicast);
    for (int32_t i = 0; i < count; ++i) {
        if (!gotoGroupOf(s, groups, oid, list[i], multicast, worker)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kGroups);
            return 0;
        }
        auto *group = groups.modify<GroupRW>();
        if (group == nullptr) {
            return 0;
        }
        COMMENDBeWriterService_freeFilterIndex(group, reader, &readerRef);
    }
    reader->filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    return 1;
}

int COMMENDBeWriterService_getMatchedDestinations(struct COMMENDWriterService *service,
                                                  int32_t *count, struct MOXNetioLocator *locators,
                                                  const struct REDAWeakReference *writer,
                                                  struct REDAWorker *worker) {
    Service *s = self(service);
    if (count == nullptr || writer == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *count = 0;
    Cursor writers(s->writerCursor[0], kWriters, false, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    const auto *oid = writers.key<uint32_t>();
    Cursor groups(s->groupCursor[0], kGroups, false, worker);
    if (oid == nullptr || !groups) {
        return 0;
    }
    for (bool at = gotoFirstGroup(groups, *oid, 0); at && groupOf(groups, *oid) != nullptr;
         at = groups.next()) {
        const GroupKey *key = groupOf(groups, *oid);
        if (!isValid(key->destinationWR)) {
            continue;
        }
        MOXNetioLocator scratch{};
        MOXNetioLocator *out = locators != nullptr ? &locators[*count] : &scratch;
        if (!MOXNetioSender_getLocatorFromWR(s->parent.facade->sender, out, &key->destinationWR,
                                             worker)) {
            fail("getLocatorFromWR");
            return 0;
        }
        ++*count;
    }
    return 1;
}

} // extern "C"
