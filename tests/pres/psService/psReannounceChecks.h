// What the re-announcement tests of readers and writers look at: a group's
// partition and group data set through the service, an endpoint's own
// partition entry as text, and the endpoints whose matching a pending
// "ON PARTITION CHANGE" event will redo.
#ifndef tests_pres_psService_psReannounceChecks_h
#define tests_pres_psService_psReannounceChecks_h
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "event/event_passiveGenerator.h"
#include "pres/pres_psService.h"
#include "pres/pres_qosTable.h"
#include "reda/cursor.hpp"

namespace pstest {

// Sets the publisher's or subscriber's property (its PRESPsWriterGroupProperty
// or PRESPsReaderGroupProperty as Property) to that partition and group data,
// the rest as it was.
template <typename Property>
int setGroupPartitionAndData(PRESPsService *service, void *group, const char *partition,
                             const std::vector<unsigned char> &data, REDAWorker *worker) {
    Property p{};
    char names[64] = {};
    unsigned char bytes[16] = {};
    p.partition = {sizeof(names), 0, names};
    p.groupData = {sizeof(bytes), 0, bytes};
    EXPECT_EQ(PRESPsService_getGroupProperty(&service->parent, &p, group, worker), 1);
    std::snprintf(names, sizeof names, "%s", partition);
    p.partition = {sizeof(names), static_cast<uint32_t>(std::strlen(names)), names};
    if (!data.empty()) {
        std::memcpy(bytes, data.data(), data.size());
    }
    p.groupData = {sizeof(bytes), static_cast<uint32_t>(data.size()),
                   data.empty() ? nullptr : bytes};
    int reason = 0;
    return PRESPsService_setGroupProperty(&service->parent, &reason, group, &p, worker);
}

// An endpoint's partition entry as text ("" for none).
inline std::string partitionEntryText(PRESParticipant *participant,
                                      const REDAWeakReference &reference, REDAWorker *worker) {
    if (!pavo::reda::isSet(reference)) {
        return "";
    }
    char text[256] = {};
    PRESSequenceString s{sizeof(text), 0, text};
    EXPECT_EQ(PRESQosTable_copyPartitionString(participant, &s, &reference, worker), 1);
    return std::string(text, s.length);
}

// The object ids in the pending "ON PARTITION CHANGE" events.
inline std::vector<uint32_t> partitionChangeEvents(PRESPsService *service) {
    std::vector<uint32_t> out;
    auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service->facade->eventGenerator);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&g->pending); n != nullptr; n = n->next) {
        const auto *e = reinterpret_cast<const MOXEvent *>(n);
        const char *format = e->activityStorage.entry.record.format;
        if (format != nullptr && std::strcmp(format, "ON PARTITION CHANGE") == 0) {
            uint32_t objectId = 0;
            std::memcpy(&objectId, e->storage + sizeof(REDAWeakReference), sizeof(objectId));
            out.push_back(objectId);
        }
    }
    return out;
}

} // namespace pstest

#endif
