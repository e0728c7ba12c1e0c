// The in-memory writer history's virtual writer information: per session
// and writer GUID, the range of the samples the session holds.
#include <cstring>

#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

using VwInfo = WriterHistoryMemoryVirtualWriterInfo;
using Identity = WriterHistoryMemoryVirtualSampleIdentity;
using VirtualSample = WriterHistoryMemoryVirtualSampleInfo;

// The writer's own information on a writer that does not batch is kept but
// not listed when the list kind is 2.
bool unlisted(const WhHistory *h, const MIGRtpsGuid &guid) {
    return h->_property.virtualWriterListKind == 2 && !h->_property.batchingEnabled &&
           guidEqual(guid, h->writerGuid);
}

// The list lives in the session manager's own session record, so infos linked here point into the
// sessions array.
REDAInlineList *sessionListOf(WhHistory *h, int32_t session) {
    return &h->sessionManager->sessions[session].plugin.virtualWriterInfoList;
}

// Called for an info whose identity list is empty. An identity left behind would keep an owner
// pointer to a buffer that is back in the pool.
void dropInfo(WhHistory *h, VwInfo *info) {
    // The session node is embedded in the info, so it must leave its list before the buffer goes
    // back. An info that was never listed has a null list here.
    if (info->sessionNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(info->sessionNode.node.list, &info->sessionNode.node);
    }
    // The info serves as its own key: the comparison reads its GUID and session, so both must
    // still be intact at this point.
    REDASkiplist_deleteNode(&h->virtualWriterInfoList,
                            REDASkiplist_removeNodeEA(&h->virtualWriterInfoList, info));
    REDAFastBufferPool_returnBuffer(h->virtualWriterNodePool, info);
}

// Returns the info of a GUID and session pair, making it when absent. A new one has no identities,
// no range and no place in a session list; the caller gives it these with its first identity.
VwInfo *findOrAdd(WhHistory *h, const MIGRtpsGuid &guid, int32_t session) {
    // Only guid and sessionId matter in this key, since the list's comparison reads nothing else.
    VwInfo key{};
    key.guid = guid;
    key.sessionId = session;
    if (REDASkiplistNode *n = skiplistFind(&h->virtualWriterInfoList, &key)) {
        return static_cast<VwInfo *>(n->userData);
    }
    auto *info =
        static_cast<VwInfo *>(REDAFastBufferPool_getBufferWithSize(h->virtualWriterNodePool, -1));
    if (info == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "Virtual writer node\n");
        return nullptr;
    }
    // The zeroes matter: a null sessionNode.node.list is what later says that the info is not
    // listed, and the identity list starts out empty.
    std::memset(static_cast<void *>(info), 0, sizeof(*info));
    info->guid = guid;
    info->sessionId = session;
    info->sessionNode.owner = info;
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&h->virtualWriterInfoList, &existed, info, 0, 0) == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "Virtual writer node\n");
        // Nothing links to the info yet, so the buffer alone goes back.
        REDAFastBufferPool_returnBuffer(h->virtualWriterNodePool, info);
        return nullptr;
    }
    return info;
}

// Needs at least one identity. Identities are appended as samples are added, so the two ends of
// the list are the ends of the range: when 4 leaves 4, 7, 9, the range becomes 7 to 9.
void rangeFromIdentities(VwInfo *info) {
    const Identity *first = whOwnerOf<Identity>(REDAInlineList_getFirst(&info->identityList));
    const Identity *last = whOwnerOf<Identity>(REDAInlineList_getLast(&info->identityList));
    info->range.firstSn = first->sn;
    info->range.firstSessionSn = first->sessionSn;
    info->range.lastSn = last->sn;
    info->range.lastSessionSn = last->sessionSn;
}

} // namespace

// Orders by GUID first and session second, so one writer's infos lie side by side. The sessions
// are compared rather than subtracted, which cannot overflow.
int WriterHistoryMemoryVirtualWriterInfo_compare(const void *nodeUserData, const void *key) {
    const auto *a = static_cast<const VwInfo *>(nodeUserData);
    const auto *b = static_cast<const VwInfo *>(key);
    const int c = compareGuid(a->guid, b->guid);
    if (c != 0) {
        return c;
    }
    return a->sessionId < b->sessionId ? -1 : (a->sessionId > b->sessionId ? 1 : 0);
}

// Makes one identity per virtual sample, session sample and writer GUID. After a failure the
// identities already made stay on the virtual sample's list, where removeVirtualWriterInfo finds
// them.
int WriterHistoryMemory_addVirtualWriterInfo(WhHistory *h, WhEntry *entry, REDAWorker *) {
    if (!h->virtualWriterInfoListExists) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    auto failed = [&]() {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Virtual writer information list upon adding sample\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    };
    for (REDAInlineListNode *vn = REDAInlineList_getFirst(&entry->virtualSampleInfoList);
         vn != nullptr; vn = vn->next) {
        auto *vs = whOwnerOf<VirtualSample>(vn);
        bool firstSession = true;
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&entry->sessionSampleInfoList);
             sn != nullptr; sn = sn->next) {
            const WhSample *sample =
                whOwnerOf<WriterHistoryMemorySessionSampleInfo>(sn)->sessionSample;
            if (sample == nullptr) {
                continue;
            }
            // A sample with an original writer counts twice: under the writer's own GUID with the
            // entry's number, and under the virtual GUID with the virtual number. Entry number 12
            // and virtual number 5 in two sessions make four identities, two of each.
            const int kinds = vs->hasOriginalWriter ? 2 : 1;
            for (int k = 0; k < kinds; ++k) {
                const MIGRtpsGuid &guid = k == 0 ? h->writerGuid : vs->virtualGuid;
                const REDASequenceNumber &number = k == 0 ? entry->sn : vs->virtualSn;
                VwInfo *info = findOrAdd(h, guid, sample->sessionIndex);
                if (info == nullptr) {
                    return failed();
                }
                auto *identity = static_cast<Identity *>(
                    REDAFastBufferPool_getBufferWithSize(h->virtualSampleIdentityPool, -1));
                if (identity == nullptr) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                              "Sample identity node\n");
                    // An info without identities is dropped, whether findOrAdd just made it or it
                    // was kept with an empty range.
                    if (REDAInlineList_getSize(&info->identityList) == 0) {
                        dropInfo(h, info);
                    }
                    return failed();
                }
                std::memset(static_cast<void *>(identity), 0, sizeof(*identity));
                identity->node.owner = identity;
                identity->sampleNode.owner = identity;
                identity->sessionSn = sample->generatorSample.sn;
                identity->sn = number;
                identity->owner = info;
                // Must be read before the identity is appended, since the list is never empty
                // afterwards.
                const bool firstOfInfo = REDAInlineList_getSize(&info->identityList) == 0;
                // Each identity sits in two lists: the info's gives the range, the virtual
                // sample's finds everything to undo on removal.
                REDAInlineList_addNodeToBackEA(&info->identityList, &identity->node.node);
                REDAInlineList_addNodeToBackEA(&vs->identityList, &identity->sampleNode.node);
                if (firstSession) {
                    vs->identities[k] = identity;
                }
                if (firstOfInfo) {
                    info->range.guid = guid;
                    info->range.firstSn = number;
                    info->range.firstSessionSn = identity->sessionSn;
                    // An info kept with an empty range is still in its session's list; the null
                    // test stops it from being linked a second time.
                    if (info->sessionNode.node.list == nullptr && !unlisted(h, guid)) {
                        REDAInlineList_addNodeToBackEA(sessionListOf(h, info->sessionId),
                                                       &info->sessionNode.node);
                    }
                }
                info->range.lastSn = number;
                info->range.lastSessionSn = identity->sessionSn;
            }
            firstSession = false;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Undoes addVirtualWriterInfo for one virtual sample in all its sessions, taking identities from
// the front until the list is empty.
int WriterHistoryMemory_removeVirtualWriterInfo(WhHistory *h, VirtualSample *vs, REDAWorker *) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&vs->identityList)) {
        Identity *identity = whOwnerOf<Identity>(n);
        REDAInlineList_removeNodeEA(&vs->identityList, n);
        VwInfo *info = identity->owner;
        REDAInlineList_removeNodeEA(&info->identityList, &identity->node.node);
        if (REDAInlineList_getSize(&info->identityList) > 0) {
            // Recomputed whichever identity left, as it may have been either end of the range.
            rangeFromIdentities(info);
        } else if (h->_property.virtualWriterListKind == 2 && !unlisted(h, info->guid)) {
            // Listed with an empty range just after its last sample.
            info->range.firstSn = snPlusOne(info->range.lastSn);
            // If the last sample was 9, the range now runs from 10 to 9: a first number above the
            // last one marks it as empty.
            info->range.firstSessionSn = snPlusOne(info->range.lastSessionSn);
        } else {
            dropInfo(h, info);
        }
        REDAFastBufferPool_returnBuffer(h->virtualSampleIdentityPool, identity);
    }
    // These pointed at identities that are now back in the pool.
    vs->identities[0] = nullptr;
    vs->identities[1] = nullptr;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getOriginalWriterInfoArray(
    WhPlugin *, uint32_t *count, PAVO_WriterHistory_OriginalWriterInfo **array,
    PAVO_WriterHistory_Handle handle, REDAWorker *) {
    WhHistory *h = historyOf(handle);
    *count = 0;
    *array = nullptr;
    // A history without a virtual writer list answers with a count of 0 and a null array, both set
    // above.
    if (h->virtualWriterList == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!WriterHistoryVirtualWriterList_getOriginalWriterInfoArray(h->virtualWriterList, count,
                                                                   array)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "original writer info array\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
