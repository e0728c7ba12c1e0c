// The best-effort writer's remote readers: their destinations in the network
// sender and the groups of the writer they count in.
#include <cstdio>
#include <cstring>

#include "bew/BeWriterServiceImpl.h"
#include "event/event_jobDispatcher.h"
#include "netio/multicastAddress.hpp"
#include "netio/netio_configurator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_sender.h"
#include "reda/reda_fastBuffer.h"
#include "transport/transport_plugin.h"

using namespace pavo::commend::bew;

namespace {

// These size the arrays in Candidates and Destinations and bound the loops over a reader record's
// destination arrays, so they must not exceed the array sizes of that record.
constexpr int kUnicastMax = COMMEND_BEW_UNICAST_DESTINATION_MAX;
constexpr int kMulticastMax = COMMEND_BEW_MULTICAST_DESTINATION_MAX;
constexpr int kRecordedMax = COMMEND_BEW_GROUP_RECORDED_READER_MAX;

void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

using pavo::netio::isMulticastLocator;

// Clamps a count that came from outside to what its array can hold: with max 4, -3 gives 0, 9
// gives 4 and 2 stays 2. Loops that index by the result then stay inside the array.
int32_t listed(int32_t count, int32_t max) {
    return count < 0 ? 0 : (count > max ? max : count);
}

// "shmem" among the comma-separated aliases, or no aliases at all.
bool aliasesAllowShmem(const MOXNetioAliasList &aliases) {
    const char *text = aliases.value;
    if (text[0] == '\0') {
        return true;
    }
    // The scan is bounded by the field's size, so a value that fills it without a terminator is
    // not read past its end.
    const size_t n = strnlen(text, sizeof aliases.value);
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end < n && text[end] != ',') {
            ++end;
        }
        // The whole token must match. In "udpv4,shmem" the first token spans 0 to 5 and fails, the
        // second spans 6 to 11 and matches; "shmem2" has length 6 and " shmem" keeps its blank, so
        // neither does.
        if (end - start == 5 && std::memcmp(text + start, "shmem", 5) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Builds the sender's view of a locator from the writer's priority and aliases. addCandidate and
// equivalent both go through here, so destinations are compared with the same attributes they were
// added with.
MOXNetioLocatorInfo infoOf(const MOXNetioLocator &locator, const WriterRO &ro, const WriterRW &rw) {
    MOXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator = locator;
    // The copy must not carry the caller's host name pointer along; the locator stands by its
    // other fields.
    info.locator.hostName = nullptr;
    info.transport_priority = rw.transportPriority;
    info.aliasList = ro.transportAliases;
    return info;
}

// One possible destination. The plugins buffer is borrowed from the pool in candidatesOf;
// addCandidate has the sender fill it and set pluginCount, and servedBy reads both when an
// encapsulation is chosen.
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
    // Copying is ruled out because two copies would each return the same buffers to the pool.
    Candidates(const Candidates &) = delete;
    Candidates &operator=(const Candidates &) = delete;
    ~Candidates() {
        for (Candidate *list : {multicast, unicast}) {
            // Walks the full arrays, not the counts, so it also fits a candidatesOf that stopped
            // halfway: entries that got no buffer still hold null and are skipped. A non-null
            // entry implies a non-null pool, since buffers come from nowhere else.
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

// Picks the candidates in order of preference: session locators first, and the separate unicast or
// multicast list only when the session list gave none of that kind. Then it borrows one plugin
// buffer per candidate. On false, the buffers already taken are left to the destructor of out.
bool candidatesOf(Service *s, Candidates &out, const WriterRO &ro,
                  const COMMENDRemoteReaderProperty &p, REDAWorker *worker) {
    MOXNetioConfigurator *configurator = s->parent.facade->configurator;
    out.pool = ro.transportPluginPool;
    // The three counts are clamped to the property's array size before anything is indexed by
    // them.
    const int32_t unicastCount =
        listed(p.unicastLocatorCount, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX);
    const int32_t multicastCount =
        listed(p.multicastLocatorCount, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX);
    const int32_t mixedCount =
        listed(p.sessionLocatorCount, COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX);
    // True once one unicast locator of the reader uses shared memory, provided the writer's
    // aliases admit it and the reader does not ask to ignore it. It decides below which UDP
    // locators are superfluous.
    bool shmem = false;
    if (aliasesAllowShmem(ro.transportAliases) && !p.ignoreSharedMemory) {
        for (int32_t i = 0; i < unicastCount && !shmem; ++i) {
            shmem = MOXNetioConfigurator_isShmemTransport(configurator, p.unicastLocators[i].kind);
        }
    }
    bool dropped = false;
    // Locators past the capacity are not stored but remembered in dropped, so that one warning
    // covers them all.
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
    // The reader's own unicast list is a fallback. A single unicast session locator is enough to
    // leave it unused.
    if (out.unicastCount == 0) {
        for (int32_t i = 0; i < unicastCount; ++i) {
            const MOXNetioLocator &l = p.unicastLocators[i];
            if (shmem) {
                // A lambda, so that the configurator is asked about locality only after the
                // transport and loopback tests have passed.
                const auto local = [&] {
                    return MOXNetioConfigurator_isLocalLocator(configurator, &l, worker) != 0;
                };
                // With shared memory at hand, a UDPv4 or UDPv6 locator is skipped if it is local
                // and the writer ignores loopback for that family, and a UDPv4 WAN locator is
                // skipped whether local or not. Keeping them could give the same reader a second
                // path beside shared memory.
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
    // The flag is shared by both kinds and has to be cleared, or dropped unicast locators would
    // also produce the multicast warning.
    dropped = false;
    // Without a multicast interface the multicast list stays empty, and the reader is then counted
    // in the groups of its unicast destinations.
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
                // Entries of the multicast list are checked too, so a unicast address placed there
                // does not become a multicast candidate.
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
        // One buffer for each candidate. A writer without a pool fails here as soon as it has a
        // candidate, but passes with none.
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
    // Having no unicast candidate is logged, not failed: the reader may be reached by multicast,
    // or be recorded without a destination for now.
    if (out.unicastCount == 0) {
        COMMENDLog_local(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reachable destination");
    }
    return true;
}

void logLocator(const char *verb, const MOXNetioLocator &locator, const WriterRO &ro,
                const MIGRtpsGuid &guid, uint32_t oid) {
    // Checked first so that the locator is not turned into text for a message that would be
    // discarded.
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
    // Without a listener or callback there is nobody to tell, which counts as success. Just a
    // callback that returns zero makes the caller's operation fail.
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
    // Three outcomes: added, with the reference in destination; not added but tolerated, which
    // returns true with added false; and a failed report, which returns false. Callers must look
    // at added before they use destination.
    const MOXNetioLocatorInfo info = infoOf(c.locator, ro, rw);
    int excess = 0;
    // Count and reference are reset before the call, so a failed add leaves no plugin count or
    // reference from earlier use.
    c.pluginCount = 0;
    destination = kEmpty;
    added = MOXNetioSender_addDestination(f->sender, &excess, &c.pluginCount, c.plugins,
                                          ro.transportEncapsulationCount, &destination, nullptr,
                                          &info, addReference, worker) != 0;
    if (added) {
        logLocator("added to", c.locator, ro, guid, oid);
        return true;
    }
    // Returns before firstFailure is touched, so a quiet shared memory failure does not use up the
    // heading that the first reported failure prints.
    if (!multicast && MOXNetioConfigurator_isShmemTransport(f->configurator, c.locator.kind)) {
        return true; // another process's shared memory may be gone: no report
    }
    if (COMMENDLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
        // The heading that names the reader is logged once per batch. The locators that follow
        // print just their own line, until the caller sets firstFailure again.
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
    // Plugins are matched by pointer identity with the entry's transport. A candidate whose
    // pluginCount is 0 is served just by entries that name no transport.
    for (int i = 0; i < c.pluginCount && c.plugins != nullptr; ++i) {
        if (c.plugins[i] == te.transport) {
            return true;
        }
    }
    return false;
}

// An encapsulation is usable when one single entry both lists the id and serves the candidate's
// transport; an id listed for another transport does not count.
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

// Index of the id in the writer's own encapsulation list, or -1 when the writer does not have it.
// The result ends up in encapsulationIndex, so it refers to ro.encapsulations and not to the
// locator's list.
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
    // The ids array of the caller must have room for MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
    // entries; a larger announced count is cut to that.
    const uint32_t n = locator.encapsulationCount < MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
                           ? locator.encapsulationCount
                           : MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        ids[i] = locator.encapsulations[i];
    }
    if (n == 0 && ro.encapsulationCount > 0) {
        // A designated index outside the list falls back to the first entry. The result is 0 just
        // when both the locator and the writer list none, and then designate finds no match.
        const int32_t d = ro.designatedEncapsulationIndex >= 0 &&
                                  ro.designatedEncapsulationIndex < ro.encapsulationCount
                              ? ro.designatedEncapsulationIndex
                              : 0;
        ids[0] = static_cast<uint16_t>(ro.encapsulations[d].id);
        return 1;
    }
    return static_cast<int>(n);
}

// Fixes the group's encapsulation with the first reader that can settle it, and afterwards checks
// later readers against it. False means no common encapsulation and leaves the group as it was.
bool designate(GroupRW &group, const WriterRO &ro, const Candidate &c) {
    uint16_t ids[MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX];
    const int n = encapsulationsOf(ro, c.locator, ids);
    // The value -1, set by joinGroup for a new group, means undecided. The locator's order wins:
    // if the writer has ids 1 and 3 and a locator lists 3 then 1, with both supported on its
    // transport, id 3 is taken with index 1.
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
    // The cast undoes the narrowing done when the id was stored: 40000 is kept as -25536 and
    // compares as 40000 again.
    const auto designated = static_cast<uint16_t>(group.designatedEncapsulation);
    for (int k = 0; k < n; ++k) {
        // A group that is already decided is not changed to suit a newcomer, since its messages go
        // to all its readers in one encapsulation. A locator that lists just another id gets
        // false.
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

// The size is a part of GroupKey. Joining, finding and unregistering all ask the sender the same
// question for one destination, so that they arrive at the same key.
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
    // Chosen by whether a group appeared or went, so the listener hears of a destination once and
    // not once for each reader that shares it. The callback's result is ignored.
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
    // One group per writer, message size, destination and kind. Two readers behind the same
    // destination therefore share a group, and the key is handed back for designateEncapsulations
    // to find it again.
    keyOut = GroupKey{oid, size, destination, multicast ? 1 : 0};
    int existed = 0;
    // The cursor may still hold the group of the previous destination; that modification has to
    // end before the cursor moves to another record.
    groups.release();
    auto *group = static_cast<GroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        groups.get(), nullptr, &existed, &groupOut, &keyOut, nullptr, recordArea));
    if (group == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kGroups);
        return false;
    }
    // The cursor now holds the record's area: its release ends it.
    groups.adopt(group);
    // The sign of readerCount tells the kind: three unicast readers give 3, three multicast ones
    // -3. Either way 0 means that nobody is left, which is what removeGroup tests.
    const int32_t step = multicast ? -1 : 1;
    MOXNetioLocator locator{};
    if (!existed) {
        ++rw.groupCount;
        // Cleared whenever the number of groups changes, here and in removeGroup, so that no
        // reference from the former set of groups survives.
        rw.soleGroup = kEmpty;
        // Points into the record itself, so a plain copy of the record would still refer to the
        // statistics of the original.
        group->statistics = &group->statisticsStorage;
        group->minimumSeparation = reader.minimumSeparation;
        group->designatedEncapsulation = -1;
        group->encapsulationIndex = 0;
        REDAInlineList_initialize(&group->readerList);
        for (REDAWeakReference &r : group->readers) {
            r = kEmpty;
        }
        if (hasFlowController(ro)) {
            // The agent receives the service and the group's reference as raw bytes. The structure
            // must stay trivially copyable and no larger than the attribute block; the rest of the
            // block is zero.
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
        // Fetched while the group is being set up, since the report after the release needs it. An
        // existing group needs no locator because it is not reported.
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
    // False for a destination where the reader is already counted. Counting it again would keep
    // the group alive after its last reader has left.
    if (countReader) {
        group->readerCount += step;
        if (!multicast && reader.plainSubmessages != 0) {
            ++group->plainReaderCount;
        }
        // Multicast groups keep the number of readers but not who they are; the list and the array
        // below are filled for unicast groups alone.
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
            // The array takes the first kRecordedMax readers, while the list above takes them all.
            // filteredReaderCount covers recorded readers only, and freeFilterIndex lowers it
            // under the same condition.
            if (group->recordedReaderCount < kRecordedMax) {
                group->readers[group->recordedReaderCount++] = readerRef;
                if (reader.filterIndex != COMMEND_BEW_FILTER_INDEX_NONE) {
                    ++group->filteredReaderCount;
                }
            }
        }
    }
    // The record is let go before the listener is called, so the callback does not run while the
    // group is being modified.
    groups.release();
    if (!existed) {
        reportPair(s, ro, rw, oid, locator, true, worker);
    }
    return true;
}

// The group of a destination of the reader, by its key.
bool gotoGroupOf(Service *s, Cursor &groups, uint32_t oid, const REDAWeakReference &destination,
                 bool multicast, REDAWorker *worker) {
    // The size comes from the sender, so this has to be called while the destination is still
    // registered there. Callers remove destinations after they have dealt with the groups.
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
    // The list returned points into the reader, which must outlive its use. Multicast wins when
    // present: a reader with one multicast and two unicast destinations counts in one group, not
    // three.
    multicast = reader.multicastDestinationCount > 0 && isValid(reader.multicastDestinations[0]);
    list = multicast ? reader.multicastDestinations : reader.unicastDestinations;
    count = multicast ? reader.multicastDestinationCount : reader.unicastDestinationCount;
}

struct ReaderAt {
    Cursor readers;
    ReaderRW *rw = nullptr;
    REDAWeakReference ref = kEmpty;
};

// The destinations of one kind a reader ends with, with the candidate each
// came from (for the encapsulation) and whether the reader is new to it.
template <int N> struct Destinations {
    REDAWeakReference at[N];
    bool isNew[N] = {};
    int32_t from[N] = {};
    int32_t count = 0;

    // Has no bound check of its own. It relies on being called at most once per candidate, and the
    // candidate lists have the same capacity N.
    void add(const REDAWeakReference &destination, int32_t candidate, bool fresh) {
        from[count] = candidate;
        isNew[count] = fresh;
        at[count++] = destination;
    }
};

// One assertion of a remote reader of a writer: the reader's destinations in
// the network sender, its record, and the groups of the writer it counts in.
class ReaderAssertion {
  public:
    ReaderAssertion(Service *s, const MIGRtpsGuid &guid,
                    const COMMENDBeWriterServiceRemoteReaderProperty &property, REDAWorker *worker)
        : s_(s), f_(s->parent.facade), guid_(guid), property_(property), p_(property.parent),
          worker_(worker) {}

    // Returns 1 when the reader is recorded, counted in its groups and their encapsulations have
    // been gone through, else 0. A failure in a late step does not undo the earlier ones.
    int run(const REDAWeakReference &writer, void *results);

  private:
    bool enter(const REDAWeakReference &writer);
    bool add(bool multicast, int32_t candidate, int addReference, bool fresh);
    bool addAll(bool multicast, int32_t candidateCount);
    bool createReader();
    bool refreshReader();
    bool locatorsOf(const REDAWeakReference *destinations, int32_t count, MOXNetioLocator *out);
    bool refreshMulticast();
    bool refreshUnicast(bool hadMulticast);
    void dropStaleUnicast(const MOXNetioLocator *present, int32_t presentCount,
                          int32_t candidateCount, bool hadMulticast);
    // True when the sender treats both locators as the same destination, which it signals by
    // returning 0. This may hold for locators that are not identical, unlike the exact comparison
    // used for multicast.
    bool equivalent(const MOXNetioLocator &candidate, const MOXNetioLocator &present, int combine) {
        const MOXNetioLocatorInfo c = infoOf(candidate, *ro_, *rw_);
        const MOXNetioLocatorInfo o = infoOf(present, *ro_, *rw_);
        return MOXNetioSender_checkAndCombineEquivalentDestinations(f_->sender, &c, &o, combine,
                                                                    worker_) == 0;
    }
    void storeDestinations(void *results);
    void resetReaderState();
    bool joinGroups();
    bool designateEncapsulations();
    bool multicastGroups() const { return multicast_.count > 0; }

    Service *s_;
    COMMENDFacade *f_;
    // Guid and property are held by reference, so the object must not outlive the call that
    // supplied them.
    const MIGRtpsGuid &guid_;
    const COMMENDBeWriterServiceRemoteReaderProperty &property_;
    const COMMENDRemoteReaderProperty &p_;
    REDAWorker *worker_;

    Cursor readers_;
    Cursor writers_;
    Cursor groups_;
    Candidates candidates_;
    uint32_t oid_ = 0;
    const WriterRO *ro_ = nullptr;
    WriterRW *rw_ = nullptr;
    REDAExclusiveArea *recordArea_ = nullptr;
    ReaderKey key_{};
    bool readerIsNew_ = false;
    ReaderRW *reader_ = nullptr;
    REDAWeakReference readerRef_ = kEmpty;
    bool firstFailure_ = true;
    Destinations<kMulticastMax> multicast_;
    Destinations<kUnicastMax> unicast_;
    MOXNtpTime formerSeparation_{0, 0};
    // Written by joinGroups and read by designateEncapsulations under the same index. The array
    // serves both kinds, so kMulticastMax may not exceed kUnicastMax.
    GroupKey keys_[kUnicastMax];
};

int ReaderAssertion::run(const REDAWeakReference &writer, void *results) {
    if (!enter(writer)) {
        return 0;
    }
    readerIsNew_ = !readers_.gotoKey(&key_);
    if (!(readerIsNew_ ? createReader() : refreshReader())) {
        return 0;
    }
    // The order matters: joinGroups may call calculateMinMs, which reads destinations and
    // separations from the stored reader records. Both must be up to date before the first group
    // is joined.
    storeDestinations(results);
    resetReaderState();
    return joinGroups() && designateEncapsulations() ? 1 : 0;
}

// The cursors, the writer's record and the reader's candidate locators.
bool ReaderAssertion::enter(const REDAWeakReference &writer) {
    readers_ = Cursor(s_->remoteReaderCursor[2], kReaders, true, worker_);
    if (!readers_) {
        return false;
    }
    writers_ = Cursor(s_->writerCursor[2], kWriters, false, worker_);
    if (!writers_) {
        return false;
    }
    if (!writers_.gotoReference(writer, true)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    const auto *oid = writers_.key<uint32_t>();
    ro_ = writers_.readOnly<WriterRO>();
    // The writer's area is opened for modification only after its key and read-only area were
    // found, so one null test covers all three.
    rw_ = oid != nullptr && ro_ != nullptr ? writers_.modify<WriterRW>() : nullptr;
    if (rw_ == nullptr) {
        return false;
    }
    oid_ = *oid;
    // The exclusive area of the writer's record, passed on when the reader's and the groups'
    // records are created so that they belong to the same area.
    recordArea_ = REDACursor_getRecordEAFnc(writers_.get());
    groups_ = Cursor(s_->groupCursor[2], kGroups, false, worker_);
    if (!groups_) {
        return false;
    }
    // Done before any record or destination changes, so a lack of plugin buffers fails the
    // assertion with the former state intact.
    if (!candidatesOf(s_, candidates_, *ro_, p_, worker_)) {
        return false;
    }
    key_ = ReaderKey{oid_, guid_};
    return true;
}

// Adds the candidate of the kind as a destination; fresh tells whether the
// reader is new to it. Only a failed report of an unreachable one fails.
bool ReaderAssertion::add(bool multicast, int32_t candidate, int addReference, bool fresh) {
    Candidate &c = multicast ? candidates_.multicast[candidate] : candidates_.unicast[candidate];
    bool added = false;
    REDAWeakReference d = kEmpty;
    if (!addCandidate(s_, c, multicast, *ro_, *rw_, guid_, oid_, addReference, firstFailure_, d,
                      added, worker_)) {
        return false;
    }
    // A candidate that could not be added is left out without failing. The destinations may thus
    // be fewer than the candidates, which is why each remembers the candidate's index.
    if (added) {
        if (multicast) {
            multicast_.add(d, candidate, fresh);
        } else {
            unicast_.add(d, candidate, fresh);
        }
    }
    return true;
}

bool ReaderAssertion::addAll(bool multicast, int32_t candidateCount) {
    // Reset for each kind, so that multicast and unicast failures get a heading of their own.
    firstFailure_ = true;
    for (int32_t i = 0; i < candidateCount; ++i) {
        if (!add(multicast, i, 1, true)) {
            return false;
        }
    }
    return true;
}

// A new reader: every candidate becomes a destination, then the record.
bool ReaderAssertion::createReader() {
    // Both kinds are added here, though the reader will count in the groups of just one. A later
    // refresh drops the unicast ones if multicast still reaches the reader.
    if (!addAll(true, candidates_.multicastCount) || !addAll(false, candidates_.unicastCount)) {
        return false;
    }
    // A warning only: the reader is recorded anyway and a later assertion can bring destinations.
    if (unicast_.count == 0) {
        warnNoLocators(guid_);
    }
    int existed = 0;
    reader_ = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
        readers_.get(), nullptr, &existed, &readerRef_, &key_, nullptr, recordArea_));
    if (reader_ == nullptr || existed) {
        // The cursor object has not adopted the area yet, so it must be finished by hand before
        // leaving. An existing record is an error here, as run did not find the key a moment ago.
        if (reader_ != nullptr) {
            REDACursor_finishReadWriteArea(readers_.get());
        }
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
        return false;
    }
    readers_.adopt(reader_); // its release ends the modification
    // Set before resetReaderState, which leaves the index alone when the property says to keep it;
    // a new reader must then have a defined value.
    reader_->filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    for (REDAWeakReference &r : reader_->unicastGroups) {
        r = kEmpty;
    }
    return true;
}

// A known reader: its destinations follow the candidates, under the groups'
// table lock.
bool ReaderAssertion::refreshReader() {
    reader_ = readers_.modify<ReaderRW>(true);
    if (reader_ == nullptr || !readers_.reference(&readerRef_)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kReaders);
        return false;
    }
    // Taken now because storeDestinations will overwrite the count. It tells whether the reader
    // was counted in multicast or in unicast groups until this call.
    const bool hadMulticast = reader_->multicastDestinationCount > 0;
    // Multicast has to go first: it takes the groups' lock that the unicast step works under, and
    // its result decides whether any unicast destination remains.
    if (!refreshMulticast() || !refreshUnicast(hadMulticast)) {
        return false;
    }
    // joinGroups fills just as many slots as there are unicast destinations, so references from a
    // longer former list would otherwise remain.
    for (REDAWeakReference &r : reader_->unicastGroups) {
        r = kEmpty;
    }
    // The record is released before the table is unlocked; joinGroups locks the table again. A
    // failed unlock is logged and does not stop the assertion.
    groups_.release();
    if (!REDACursor_unlockTable(groups_.get())) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_TABLE_LEAVE_EXCLUSIVE_AREA_FAILURE);
    }
    return true;
}

bool ReaderAssertion::locatorsOf(const REDAWeakReference *destinations, int32_t count,
                                 MOXNetioLocator *out) {
    for (int32_t j = 0; j < count; ++j) {
        // Turns stored references back into locators, which is what candidates can be compared
        // with. The array out needs room for count entries.
        if (!MOXNetioSender_getLocatorFromWR(f_->sender, &out[j], &destinations[j], worker_)) {
            fail("getLocatorFromWR");
            return false;
        }
    }
    return true;
}

// A present multicast destination that is no candidate goes; the candidates
// keep their present destination or get a new one. Takes the groups' lock.
bool ReaderAssertion::refreshMulticast() {
    MOXNetioLocator present[kMulticastMax];
    const int32_t presentCount = listed(reader_->multicastDestinationCount, kMulticastMax);
    // Read before anything is unregistered, because afterwards the sender may no longer know the
    // destinations.
    if (!locatorsOf(reader_->multicastDestinations, presentCount, present)) {
        return false;
    }
    if (!groups_.lock()) {
        return false;
    }
    for (int32_t j = 0; j < presentCount; ++j) {
        bool kept = false;
        for (int32_t i = 0; i < candidates_.multicastCount && !kept; ++i) {
            kept = MOXNetioLocator_compare(&present[j], &candidates_.multicast[i].locator) == 0;
        }
        if (!kept) {
            logLocator("deleted for", present[j], *ro_, guid_, oid_);
            // The raw cursor is about to be moved to another group by the callee, so a record
            // still held must be let go first.
            groups_.release();
            COMMENDBeWriterService_unregisterRemoteReaderLocator(
                s_, reader_, &oid_, ro_, rw_, &reader_->multicastDestinations[j], 1, readers_.get(),
                groups_.get(), worker_);
        }
    }
    firstFailure_ = true;
    for (int32_t i = 0; i < candidates_.multicastCount; ++i) {
        int32_t j = 0;
        while (j < presentCount &&
               MOXNetioLocator_compare(&present[j], &candidates_.multicast[i].locator) != 0) {
            ++j;
        }
        // With M1 present, candidate M1 keeps its reference and is marked as not new, so the
        // reader is not counted twice and the sender gets no extra reference. Candidate M2 instead
        // is added as new, after M1 has been unregistered above.
        if (j < presentCount) {
            multicast_.add(reader_->multicastDestinations[j], i, false);
        } else if (!add(true, i, 1, true)) {
            return false;
        }
    }
    return true;
}

// A reader reached by multicast keeps no unicast destination; a candidate
// equivalent to a present destination adds no reference.
bool ReaderAssertion::refreshUnicast(bool hadMulticast) {
    // With multicast in use the candidate count is taken as 0. Nothing is added then, and
    // dropStaleUnicast finds no match for any present destination and drops them all.
    const int32_t candidateCount = multicastGroups() ? 0 : candidates_.unicastCount;
    MOXNetioLocator present[kUnicastMax];
    const int32_t presentCount = listed(reader_->unicastDestinationCount, kUnicastMax);
    if (!locatorsOf(reader_->unicastDestinations, presentCount, present)) {
        return false;
    }
    firstFailure_ = true;
    for (int32_t i = 0; i < candidateCount; ++i) {
        bool same = false;
        for (int32_t j = 0; j < presentCount && !same; ++j) {
            same = equivalent(candidates_.unicast[i].locator, present[j], 1);
        }
        // The sender's reference and the group's count are decided apart. An unchanged destination
        // takes no new reference, but if the reader was reached by multicast until now its unicast
        // group has not counted it, so same with hadMulticast gives addReference 0 and fresh true.
        if (!add(false, i, same ? 0 : 1, !same || hadMulticast)) {
            return false;
        }
    }
    if (unicast_.count == 0) {
        warnNoLocators(guid_);
    }
    // The record still has the former count at this point. The test compares numbers alone, so one
    // destination exchanged for another is not logged here.
    if (unicast_.count != reader_->unicastDestinationCount) {
        COMMENDLog_local(kSubmodule, &COMMEND_LOG_BEW_LOCATORS_CHANGED_sxxxx,
                         "COMMENDBeWriterService_assertRemoteReader", guid_.hostId, guid_.appId,
                         guid_.instanceId, guid_.objectId);
    }
    // Comes after the adding, when the destinations that stay or arrive already have their
    // references in the sender.
    dropStaleUnicast(present, presentCount, candidateCount, hadMulticast);
    return true;
}

// A present unicast destination no candidate is equivalent to leaves its
// group, or only the sender when it is counted in none.
void ReaderAssertion::dropStaleUnicast(const MOXNetioLocator *present, int32_t presentCount,
                                       int32_t candidateCount, bool hadMulticast) {
    for (int32_t j = 0; j < presentCount; ++j) {
        bool kept = false;
        for (int32_t i = 0; i < candidateCount && !kept; ++i) {
            kept = equivalent(candidates_.unicast[i].locator, present[j], 0);
        }
        if (kept) {
            continue;
        }
        logLocator("deleted for", present[j], *ro_, guid_, oid_);
        const REDAWeakReference d = reader_->unicastDestinations[j];
        // If the reader had multicast, its unicast destinations were in no group and only the
        // sender's reference is given back. Otherwise the unregistering call leaves the group and
        // gives back the reference in one go.
        if (!hadMulticast && gotoGroupOf(s_, groups_, oid_, d, false, worker_)) {
            COMMENDBeWriterService_unregisterRemoteReaderLocator(
                s_, reader_, &oid_, ro_, rw_, &d, 0, readers_.get(), groups_.get(), worker_);
        } else {
            f_->removeDestination(f_, nullptr, &d, worker_);
        }
    }
}

void ReaderAssertion::storeDestinations(void *results) {
    // Writes every slot, not just the used ones, so no reference of a former destination stays
    // behind the count. The at array is read below count only, because the rest of it is not set.
    for (int32_t i = 0; i < kMulticastMax; ++i) {
        reader_->multicastDestinations[i] = i < multicast_.count ? multicast_.at[i] : kEmpty;
    }
    reader_->multicastDestinationCount = multicast_.count;
    for (int32_t i = 0; i < kUnicastMax; ++i) {
        reader_->unicastDestinations[i] = i < unicast_.count ? unicast_.at[i] : kEmpty;
    }
    reader_->unicastDestinationCount = unicast_.count;
    // The result is optional. It is filled before the groups are joined, so it can be set even
    // when the assertion fails later.
    if (results != nullptr) {
        auto *out = static_cast<COMMENDBeWriterServiceRemoteReaderResult *>(results);
        out->reader = readerRef_;
        out->existed = readerIsNew_ ? 0 : 1;
    }
}

// The reader's separation, filter, security and statistics as the property
// gives them; the former separation stays for its groups' minimum.
void ReaderAssertion::resetReaderState() {
    // Saved before it is overwritten: joinGroup needs the old value to tell whether this reader
    // was the one that set a group's minimum.
    formerSeparation_ = reader_->minimumSeparation;
    reader_->minimumSeparation = property_.minimumSeparation;
    std::memcpy(reader_->filterSignature, p_.filterSignature, sizeof reader_->filterSignature);
    reader_->securityRecord = p_.interceptorHandle;
    // Fixed when the reader is created. Groups raise and lower plainReaderCount by this flag, so a
    // change while the reader is counted would leave that count out of balance.
    if (readerIsNew_) {
        reader_->plainSubmessages = p_.plainSubmessages != 0 ? 1 : 0;
    }
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&rw_->localWriter.securityProperty,
                                                      &reader_->securityRecord);
    // Statistics start anew at each assertion, for known readers as well. Sequence numbers are
    // then set to unknown, because zero bytes would not say that.
    std::memset(&reader_->statisticsStorage, 0, sizeof reader_->statisticsStorage);
    for (REDASequenceNumber &sn : reader_->statisticsStorage.sequenceNumbers) {
        sn = kSnUnknown;
    }
    reader_->statisticsStorage.lastSequenceNumber = kSnUnknown;
    reader_->statistics = &reader_->statisticsStorage;
    // The keep value leaves the present index, so an assertion that is not about the filter does
    // not disturb it.
    if (p_.filterIndex != COMMEND_BEW_FILTER_INDEX_KEEP) {
        reader_->filterIndex = p_.filterIndex;
    }
}

// The reader counts in the group of each multicast destination, else of each
// unicast one.
bool ReaderAssertion::joinGroups() {
    if (!groups_.lock()) {
        return false;
    }
    const bool multicast = multicastGroups();
    const int32_t count = multicast ? multicast_.count : unicast_.count;
    const REDAWeakReference *destinations = multicast ? multicast_.at : unicast_.at;
    // The flag is per destination: a known reader that gains one destination is counted in that
    // group alone, while a new reader is counted in all of them.
    const bool *isNew = multicast ? multicast_.isNew : unicast_.isNew;
    for (int32_t k = 0; k < count; ++k) {
        REDAWeakReference group = kEmpty;
        if (!joinGroup(s_, groups_, recordArea_, oid_, *ro_, *rw_, *reader_, readerRef_,
                       destinations[k], multicast, readerIsNew_ || isNew[k], formerSeparation_,
                       readerIsNew_, keys_[k], group, worker_)) {
            return false;
        }
        // The stored group references exist for unicast only; for a reader counted by multicast
        // the slots stay empty.
        if (!multicast) {
            reader_->unicastGroups[k] = group;
        }
    }
    return true;
}

// The encapsulation each group's messages use.
bool ReaderAssertion::designateEncapsulations() {
    const bool multicast = multicastGroups();
    const int32_t count = multicast ? multicast_.count : unicast_.count;
    const int32_t *from = multicast ? multicast_.from : unicast_.from;
    const Candidate *source = multicast ? candidates_.multicast : candidates_.unicast;
    for (int32_t k = 0; k < count; ++k) {
        if (!groups_.gotoKey(&keys_[k])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, "groupKey");
            return false;
        }
        auto *group = groups_.modify<GroupRW>(true);
        if (group == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kGroups);
            return false;
        }
        // The detour over from is needed when a candidate was left out. If candidates 0 and 2 were
        // added and 1 was not, destination 1 came from candidate 2, and using the index directly
        // would take the locator of the unreachable one.
        const Candidate &c = source[from[k]];
        // A missing common encapsulation is told to the listener as an unreachable destination.
        // The reader stays in the group, and the assertion fails only if the report does.
        if (!designate(*group, *ro_, c) &&
            !reportUnreachable(*ro_, *rw_, guid_, c.locator, worker_)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

// Takes the reader out of the group's recorded readers without touching readerCount, so the reader
// still belongs to the group. Returns 1 also when it was not recorded, as with multicast groups or
// a full array.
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
        // The last entry fills the gap, so the used part stays dense but not in order: from R1,
        // R2, R3, freeing R1 leaves R3, R2 and an empty slot. When the reader is itself the last,
        // it is simply emptied.
        const int32_t last = count - 1;
        group->readers[i] = group->readers[last];
        group->readers[last] = kEmpty;
        --group->recordedReaderCount;
        // Looks at the reader's present filter index, so callers must not reset that index before
        // this call.
        if (reader->filterIndex != COMMEND_BEW_FILTER_INDEX_NONE &&
            group->filteredReaderCount > 0) {
            --group->filteredReaderCount;
        }
        break;
    }
    return 1;
}

// The smallest separation among the writer's readers counted at the destination. With readers at
// 30 and 10 there and one at 5 elsewhere, the result is 10; with none there it stays infinite.
int COMMENDBeWriterService_calculateMinMs(struct COMMENDBeWriterService *s,
                                          struct MOXNtpTime *minimum, uint32_t oid,
                                          const struct REDAWeakReference *destination,
                                          struct REDAWorker *worker) {
    if (s == nullptr || minimum == nullptr || destination == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    *minimum = MOX_NTP_TIME_INFINITE;
    // Uses cursor 1, while the callers in this file stand on cursor 2 of the same table, so their
    // position is not lost by the scan.
    Cursor readers(s->remoteReaderCursor[1], kReaders, false, worker);
    if (!readers) {
        return 0;
    }
    // The scan starts at the writer's id with an all-zero guid, the lowest key it can have, and
    // ends at the first key of another writer. This relies on the table being ordered by writer
    // first.
    const ReaderKey first{oid, {0, 0, 0, 0}};
    for (bool at = readers.gotoLargerOrEqual(&first); at; at = readers.next()) {
        const auto *key = readers.key<ReaderKey>();
        if (key == nullptr || key->writerOid != oid) {
            break;
        }
        // Only the part before statisticsStorage is copied and the rest of copy is not set. A
        // field that this scan reads must therefore be declared before that member.
        ReaderRW copy;
        if (!REDACursor_copyReadWriteArea(readers.get(), nullptr, &copy,
                                          static_cast<int>(offsetof(ReaderRW, statisticsStorage)),
                                          0, 0)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, kReaders);
            return 0;
        }
        // Looks at the kind of destination the reader is counted by. Unicast destinations it holds
        // beside a multicast one do not bring its separation into their groups.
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

// Takes one reader out of the group on which groupCursor stands, and removes the group with its
// last reader. The caller must have positioned the cursor, and still has to give up the
// destination in the sender itself.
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
    // A copy, because the key is needed while the record is modified and torn down.
    const GroupKey key = *keyIn;
    auto *group = static_cast<GroupRW *>(REDACursor_modifyReadWriteArea(groupCursor, nullptr));
    if (group == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "rwGroup");
        return 0;
    }
    int ok = 1;
    COMMENDBeWriterService_freeFilterIndex(group, reader, readerRef);
    // The opposite of the step in joinGroup: a multicast group goes from -3 to -2, a unicast one
    // from 3 to 2, and both reach 0 with the last reader.
    group->readerCount += key.isMulticast ? 1 : -1;
    if (!key.isMulticast && reader->plainSubmessages != 0 && group->plainReaderCount > 0) {
        --group->plainReaderCount;
    }
    if (group->readerCount == 0) {
        // The agent goes before the record, since its parameter names this group. If it cannot be
        // removed, the record stays and the call fails.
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
            // Hands the buffer back by the address of its list node, which requires node to remain
            // the first member of REDAInlineListWRNode.
            REDAFastBufferPool_returnBuffer(s->weakReferenceNodePool, node);
        }
        // Fetched before the record goes, for the report at the end, and while the sender still
        // has the destination.
        MOXNetioLocator locator{};
        if (!MOXNetioSender_getLocatorFromWR(f->sender, &locator, &key.destinationWR, worker)) {
            fail("getLocatorFromWR");
            REDACursor_finishReadWriteArea(groupCursor);
            return 0;
        }
        // The modification must be finished before the record is removed; the listener is told
        // only after the removal has succeeded.
        REDACursor_finishReadWriteArea(groupCursor);
        if (!REDACursor_removeRecord(groupCursor, nullptr, nullptr)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, kGroups);
            return 0;
        }
        --rw->groupCount;
        rw->soleGroup = kEmpty;
        reportPair(s, *ro, *rw, *oid, locator, false, worker);
        return 1;
    }
    // Only a reader at the group's minimum can have set it. In a group at 10, one at 50 leaves
    // without a scan, while one at 10 leads to a new minimum, say 30, from the records that the
    // scan still finds.
    if (MOXNtpTime_compareI(group->minimumSeparation, reader->minimumSeparation) >= 0) {
        MOXNtpTime minimum{0, 0};
        if (!COMMENDBeWriterService_calculateMinMs(s, &minimum, *oid, &key.destinationWR, worker)) {
            fail("calculateMinMs");
            // The group keeps its former minimum and the reader has left all the same; the caller
            // just learns that the step failed.
            ok = 0;
        } else {
            group->minimumSeparation = minimum;
        }
    }
    REDACursor_finishReadWriteArea(groupCursor);
    return ok;
}

// Takes the reader out of one destination's group and then gives up the sender's reference. The
// reader cursor must stand on the reader. Each failure is logged and ends the work, but the result
// is 1 on every path, so it tells the caller nothing.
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
    // Reached only when the group has let go of the reader. The group's key and locator are looked
    // up through this destination, so it cannot be given up earlier.
    f->removeDestination(f, nullptr, destination, worker);
    return 1;
}

int COMMENDBeWriterService_assertRemoteReader(struct COMMENDWriterService *service, void *results,
                                              const struct REDAWeakReference *writer,
                                              const struct MIGRtpsGuid *guid, const void *,
                                              const void *readerLocators,
                                              struct REDAWorker *worker) {
    const auto *property =
        static_cast<const COMMENDBeWriterServiceRemoteReaderProperty *>(readerLocators);
    if (writer == nullptr || guid == nullptr || property == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Refused before any state is touched. The test covers the multicast list alone; session
    // locators are not counted by it.
    if (property->parent.multicastLocatorCount > 1) {
        COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                            "Using more than one multicast receive address.");
        return 0;
    }
    return ReaderAssertion(self(service), *guid, *property, worker).run(*writer, results);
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
    // The record is removed before the groups are visited, so the destinations, separation and
    // flags they need are taken from this copy. Its statistics pointer still leads into the
    // removed record and must not be used.
    const ReaderRW reader = *found;
    auto *rw = writers.modify<WriterRW>(true);
    if (rw == nullptr) {
        fail("Modify writer RW area");
        return 0;
    }
    // What the writer holds was written while the reader was matched, and
    // may be addressed to it alone: it goes out while its destinations last.
    sendHeld(s, *rw, worker);
    // Works on the record, not on the copy, and so has to come before the removal.
    MIGGeneratorSecurityProperty_removeRemoteEndpoint(&rw->localWriter.securityProperty,
                                                      &found->securityRecord);
    // Removed before the groups are updated, so that calculateMinMs no longer finds this reader
    // when a group looks for its new minimum.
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
            // Stops the work on the groups but not the function: the sender's references below are
            // given back even so, and the result reports the failure.
            break;
        }
        if (!COMMENDBeWriterService_removeGroup(s, &oid, ro, rw, &reader, &readerRef, groups.get(),
                                                worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "group");
            result = 0;
            break;
        }
    }
    // Both kinds are given back, although the groups counted just one of them: a new reader gets
    // references for its unicast destinations beside the multicast ones. It comes last because
    // finding and removing the groups asks the sender about them.
    for (int32_t i = 0; i < reader.multicastDestinationCount; ++i) {
        f->removeDestination(f, nullptr, &reader.multicastDestinations[i], worker);
    }
    for (int32_t i = 0; i < reader.unicastDestinationCount; ++i) {
        f->removeDestination(f, nullptr, &reader.unicastDestinations[i], worker);
    }
    return result;
}

// Drops the reader's filter from the groups it is counted in while the reader itself stays
// matched. Its place among a group's recorded readers is given up, but readerCount is not changed.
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
    // Set last, because freeFilterIndex reads the index to decide whether filteredReaderCount must
    // go down. Set earlier, the groups would go on counting a filtered reader.
    reader->filterIndex = COMMEND_BEW_FILTER_INDEX_NONE;
    return 1;
}

// Gives one locator per group and not per reader: two readers behind the same destination yield
// one entry. A null locators array just counts. Otherwise the array must have room for all
// entries, as no capacity is passed in.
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
    // Groups of one writer lie next to each other in the table, so the walk ends when groupOf no
    // longer finds one of this writer.
    for (bool at = gotoFirstGroup(groups, *oid, 0); at && groupOf(groups, *oid) != nullptr;
         at = groups.next()) {
        const GroupKey *key = groupOf(groups, *oid);
        if (!isValid(key->destinationWR)) {
            continue;
        }
        MOXNetioLocator scratch{};
        // With no array to fill, the lookup still runs into a scratch locator, so counting and
        // filling take the same path and agree on the number.
        MOXNetioLocator *out = locators != nullptr ? &locators[*count] : &scratch;
        if (!MOXNetioSender_getLocatorFromWR(s->parent.facade->sender, out, &key->destinationWR,
                                             worker)) {
            fail("getLocatorFromWR");
            return 0;
        }
        // Raised only after a successful lookup. If one fails, the result is 0 and the count tells
        // how many entries before it were completed.
        ++*count;
    }
    return 1;
}

} // extern "C"
