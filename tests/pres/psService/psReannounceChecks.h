// What the re-announcement tests of readers and writers look at: a group's
// partition and group data set through the service, an endpoint's own
// partition entry as text, and the endpoints whose matching a pending
// "ON PARTITION CHANGE" event will redo; an endpoint's changes against
// group-data changes on another thread.
#ifndef tests_pres_psService_psReannounceChecks_h
#define tests_pres_psService_psReannounceChecks_h
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

// Changes of one endpoint on this thread (change, announcing the group's one
// enabled endpoint, true when it succeeded) while another (with worker
// other) switches group's data between two values of up to 16 octets;
// Parameter (PRESPsPublicationParameter or PRESPsSubscriptionParameter) is
// what the service tells the local-endpoint listener. Every announcement
// carries one of the two values, whole.
template <typename Property, typename Parameter, typename Change>
void announcementsAgainstGroupDataChanges(PRESPsService *service, void *group, REDAWorker *worker,
                                          REDAWorker *other, Change change) {
    const std::vector<unsigned char> shortData(2, 1), longData(16, 2);
    ASSERT_EQ(setGroupPartitionAndData<Property>(service, group, "", shortData, worker), 1);
    struct Seen {
        PRESLocalEndpointConfigListener parent{};
        std::mutex lock;
        std::vector<std::vector<unsigned char>> groupData;
        static int onChanged(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *,
                             const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
            auto *self = reinterpret_cast<Seen *>(listener);
            const auto &d = static_cast<const Parameter *>(event->property)->groupDataQosPolicy;
            std::vector<unsigned char> copy(d.buffer, d.buffer + d.length); // before the lock
            const std::lock_guard<std::mutex> g(self->lock);
            self->groupData.push_back(std::move(copy));
            return 1;
        }
    };
    Seen seen;
    seen.parent.onAfterLocalEndpointPropertyChanged = &Seen::onChanged;
    void *const saved = service->localEndpointConfigListener;
    service->localEndpointConfigListener = &seen.parent;
    constexpr int kChanges = 200;
    std::atomic<int> failures{0};
    std::thread groups([&] {
        for (int i = 0; i < kChanges; ++i) {
            if (setGroupPartitionAndData<Property>(service, group, "",
                                                   i % 2 == 0 ? longData : shortData, other) != 1) {
                ++failures;
            }
        }
    });
    for (int i = 0; i < kChanges; ++i) {
        if (!change()) {
            ++failures;
        }
    }
    groups.join();
    service->localEndpointConfigListener = saved;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(seen.groupData.size(), size_t{2 * kChanges});
    for (const auto &d : seen.groupData) {
        EXPECT_TRUE(d == shortData || d == longData) << d.size() << " octets";
    }
}

// Topic-data changes of topic against group-data changes, as above.
template <typename Property, typename Parameter>
void topicDataAgainstGroupDataChanges(PRESPsService *service, void *group, REDAWeakReference topic,
                                      REDAWorker *worker, REDAWorker *other) {
    unsigned char bytes[] = {5};
    const PRESSequenceOctet topicData{1, 1, bytes};
    announcementsAgainstGroupDataChanges<Property, Parameter>(service, group, worker, other, [&] {
        return PRESPsService_notifyOfTopicDataChange(&service->parent, &topic, &topicData,
                                                     worker) == 1;
    });
}

} // namespace pstest

#endif
