// A remote participant's announcement as the discovery plugins hand it to
// the participant: the fields a test changes, over buffers of its own.
#ifndef tests_pres_remoteParticipant_remoteParticipantAnnouncement_h
#define tests_pres_remoteParticipant_remoteParticipantAnnouncement_h
#include <cstring>
#include <string>

#include "pres/pres_participant.h"
#include "remoteParticipantFixture.h"

namespace prestest {

struct Announcement {
    PRESParticipantParameter p{};
    char name[256] = {};
    char partitions[256] = {};
    MIGRtpsGuid guid{};

    explicit Announcement(uint32_t host, const char *participantName = "remote") {
        guid = MIGRtpsGuid{host, host + 1, host + 2, 0x1C1};
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.leaseDuration = {10, 0};
        p.productVersion = {7, 3, 1, 0};
        p.domainId = 0;
        p.builtinEndpointMask = 0x3F;
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] = udpLocator(0x0A000000 | host, 7410);
        p.defaultUnicastLocator.count = 1;
        p.defaultUnicastLocator.locators[0] = udpLocator(0x0A000000 | host, 7411);
        setName(participantName);
        p.partitionQosPolicy = {sizeof(partitions), 0, partitions};
    }
    Announcement(const Announcement &other) { *this = other; }
    Announcement &operator=(const Announcement &other) {
        std::memcpy(static_cast<void *>(&p), &other.p, sizeof(p));
        std::memcpy(name, other.name, sizeof(name));
        std::memcpy(partitions, other.partitions, sizeof(partitions));
        guid = other.guid;
        p.participantName.name = other.p.participantName.name != nullptr ? name : nullptr;
        p.partitionQosPolicy.buffer = partitions;
        return *this;
    }
    void setName(const char *text) {
        if (text == nullptr) {
            p.participantName.name = nullptr;
            return;
        }
        std::strncpy(name, text, sizeof(name) - 1);
        p.participantName.name = name;
    }
    void setPartitions(const char *text) {
        std::strncpy(partitions, text, sizeof(partitions) - 1);
        p.partitionQosPolicy.length = static_cast<uint32_t>(std::strlen(partitions));
    }
    const uint32_t *prefix() const { return &guid.hostId; }
};

} // namespace prestest

#endif
