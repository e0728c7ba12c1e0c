// The remote participants' built-in liveliness endpoints: asserted in the
// pub/sub service when a participant's built-in endpoints are, removed with
// the participant.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "LivelinessI.h"
#include "log/PresLog.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"

namespace pavo::pres::liveliness {
namespace {

constexpr uint16_t kOwnVendor = 0x0101;
// Counts as our own vendor when the channel decides about skipping automatic messages, but not in
// readerReliability, which tests kOwnVendor alone.
constexpr uint16_t kOwnVendorAlias = 0x010A;
// Upper limit for the send queue size recorded for a remote writer.
constexpr int32_t kMaxQueue = 32;
constexpr MOXNtpTime kInfinite = MOX_NTP_TIME_INFINITE;
constexpr size_t kNameSize = 256;

// The names a remote endpoint record points at.
struct Names {
    // Both arrays include the terminator, so a name longer than 255 characters is cut, not
    // overrun.
    char topic[kNameSize];
    char type[kNameSize];

    // The endpoint records point into these arrays, so a Names object must live until assertOne
    // has returned. Writer and reader keep it as a local for that reason.
    explicit Names(const char *topicName) {
        std::snprintf(topic, sizeof(topic), "%s", topicName);
        std::snprintf(type, sizeof(type), "%s", PRES_INTER_PARTICIPANT_TYPE_NAME);
    }
};

// One remote participant's assertion, endpoint by endpoint; the first
// failure stops it.
class Assertion {
  public:
    // Only stores the pointers, so everything passed in must outlive the object. It serves one
    // participant and one run.
    Assertion(PRESInterParticipant *channel, int *failReason, const uint32_t *prefix,
              const PRESParticipantParameter *remote, REDAWorker *worker)
        : me_(channel), failReason_(failReason), prefix_(prefix), remote_(remote), worker_(worker) {
    }

    // Asserts the writer, the secure writer, the reader and the secure reader in that order. The
    // && chain ends at the first failure, and endpoints asserted before it are not taken back
    // here.
    bool run() {
        // The secure pair needs both sides: the remote participant must announce protection and we
        // must have a secure topic. If either is lacking, two endpoints are asserted instead of
        // four.
        const bool secure =
            remote_->participantSecurityProtectionInfo.bitmask != 0 && me_->secureTopic != nullptr;
        // Null attributes leave the record's protection masks at zero for the non-secure
        // endpoints. The secure ones take the masks of our own endpoint of the same kind, writer
        // for writer and reader for reader.
        return writer(PRES_INTER_PARTICIPANT_WRITER_OID, PRES_INTER_PARTICIPANT_TOPIC_NAME,
                      nullptr) &&
               (!secure ||
                writer(PRES_INTER_PARTICIPANT_SECURE_WRITER_OID,
                       PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME, localAttributes(me_->writer))) &&
               reader(PRES_INTER_PARTICIPANT_READER_OID, PRES_INTER_PARTICIPANT_TOPIC_NAME,
                      nullptr) &&
               (!secure ||
                reader(PRES_INTER_PARTICIPANT_SECURE_READER_OID,
                       PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME, localAttributes(me_->reader)));
    }

    // The reliability of the remote participant's reader: what it announced,
    // else what our own peers of a later version use, else reliable.
    static int32_t readerReliability(const PRESParticipantParameter &remote, int localReliable) {
        constexpr int32_t kReliable = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        constexpr int32_t kBestEffort = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
        // The top bit says that the participant announced its QoS mask at all. With 0x80000000
        // alone the best-effort bit is absent and the answer is reliable, and the version is not
        // looked at.
        if ((remote.builtinEndpointQosMask & 0x80000000u) != 0) {
            return (remote.builtinEndpointQosMask &
                    PRES_INTER_PARTICIPANT_BEST_EFFORT_READER_QOS) != 0
                       ? kBestEffort
                       : kReliable;
        }
        // Version 5.2 of our own vendor follows the local setting, so localReliable 0 gives best
        // effort. Versions 5.1 and 6.0 both fail this test and fall through to reliable.
        if (remote.vendorId == kOwnVendor && remote.productVersion.major == 5 &&
            remote.productVersion.minor > 1) {
            return localReliable != 0 ? kReliable : kBestEffort;
        }
        return kReliable;
    }

  private:
    // The masks a local secure endpoint was made with, or none.
    template <typename Local> static const uint64_t *localAttributes(const Local *local) {
        // A template because the local writer and reader are separate types with the same two
        // members. The masks are stored only after a secure endpoint was created, so without one
        // they must not be used.
        return local != nullptr && local->secureEndpoint != nullptr ? local->securityAttributes
                                                                    : nullptr;
    }
    // Narrows the two stored 64-bit values to the 32-bit fields of the record, the general mask
    // from the first and the plugin's from the second. Null leaves the record as it is.
    static void protect(PRESEndpointSecurity &info, const uint64_t *attributes) {
        if (attributes != nullptr) {
            info.bitmask = static_cast<uint32_t>(attributes[0]);
            info.pluginBitmask = static_cast<uint32_t>(attributes[1]);
        }
    }

    // Describes the remote participant's writer to the service, so that our local reader can be
    // matched with it.
    bool writer(uint32_t oid, const char *topic, const uint64_t *attributes) {
        Names names(topic);
        // The service reads a remote writer's data with its sessions after
        // the publication: one session, no sequence numbers announced.
        PRESPsRemoteWriterData data{};
        data.sessionCount = 1;
        PRESPsPublicationParameter &p = data.parameter;
        p.topic = names.topic;
        p.typeName = names.type;
        // Reliable whatever our own setting is: under the DDS matching rule a reliable offer
        // satisfies both a reliable and a best-effort reader.
        p.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        p.unicastLocator.policy = remote_->metatrafficUnicastLocator;
        p.vendorId = remote_->vendorId;
        p.productVersion = remote_->productVersion;
        p.protocolVersion = remote_->protocolVersion;
        // The local reader's receive window, capped at 32: a window of 256 gives 32, one of 8
        // stays 8.
        p.sendQueueSize =
            std::min(me_->property.readerProperty.protocol.receiveWindowSize, kMaxQueue);
        p.moxSecurityAttributes = 0x80000000u;
        // No deadline, lease or lifespan: zero ones would refuse every match.
        p.deadlineQosPolicy = kInfinite;
        p.livelinessQosPolicy.leaseDuration = kInfinite;
        p.lifespanQosPolicy = kInfinite;
        protect(p.securityProtectionInfo, attributes);
        return assertOne(oid, &data, "DW");
    }

    // The counterpart of writer for the remote reader, which our local writer is matched with.
    // Apart from reliability it differs in having a multicast locator and no queue size or
    // lifespan.
    bool reader(uint32_t oid, const char *topic, const uint64_t *attributes) {
        Names names(topic);
        PRESPsRemoteReaderData data{};
        PRESPsSubscriptionParameter &p = data.parameter;
        p.topic = names.topic;
        p.typeName = names.type;
        // This choice can decide the match: a reader recorded as reliable is not satisfied by a
        // writer that offers only best effort.
        p.reliabilityQosPolicy.kind = readerReliability(*remote_, me_->property.reliable);
        p.unicastLocator.policy = remote_->metatrafficUnicastLocator;
        p.multicastLocator = remote_->metatrafficMulticastLocator;
        p.vendorId = remote_->vendorId;
        p.productVersion = remote_->productVersion;
        p.protocolVersion = remote_->protocolVersion;
        p.moxSecurityAttributes = 0x80000000u;
        p.deadlineQosPolicy = kInfinite;
        p.livelinessQosPolicy.leaseDuration = kInfinite;
        protect(p.securityProtectionInfo, attributes);
        return assertOne(oid, &data, "DR");
    }

    // The data must be the record type that belongs to the object id, a writer's or a reader's,
    // since the untyped pointer hides a mix-up from the compiler.
    bool assertOne(uint32_t oid, const void *data, const char *label) {
        const MIGRtpsGuid guid{prefix_[0], prefix_[1], prefix_[2], oid};
        int reason = PRES_RETURN_ERROR;
        // An endpoint the service reports as ignored counts as asserted, so ignoring it does not
        // stop the endpoints that follow.
        if (PRESParticipant_assertRemoteEndpoint(me_->participant, &reason, &guid, data, worker_) !=
                0 ||
            reason == PRES_RETURN_IGNORED) {
            return true;
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", label,
                                  guid.hostId, guid.appId, guid.instanceId, guid.objectId);
        // The caller's reason is written here only on failure. The success value is set once,
        // after the whole run.
        if (failReason_ != nullptr) {
            *failReason_ = reason;
        }
        return false;
    }

    PRESInterParticipant *me_;
    int *failReason_;
    const uint32_t *prefix_;
    const PRESParticipantParameter *remote_;
    REDAWorker *worker_;
};

} // namespace

// Gives code outside this file the same rule the assertion uses, as the class itself is hidden in
// the unnamed namespace.
int32_t remoteReaderReliability(const PRESParticipantParameter &remote, int localReliable) {
    return Assertion::readerReliability(remote, localReliable);
}

} // namespace pavo::pres::liveliness

using namespace pavo::pres::liveliness;

extern "C" {

// Returns 1 only when each endpoint that applies was asserted or ignored. A null channel, prefix
// or parameter gives 0 before anything is touched, the fail reason included.
int PRESInterParticipant_assertRemoteParticipant(PRESInterParticipant *me, int *failReason,
                                                 const uint32_t *prefix,
                                                 const PRESParticipantParameter *remote,
                                                 REDAWorker *worker) {
    if (me == nullptr || prefix == nullptr || remote == nullptr) {
        return 0;
    }
    // The first peer of another vendor may not expect a manual message to
    // stand for an automatic one.
    if (pavo::loadAcquire(me->skipAutomaticAfterManual) != 0 && remote->vendorId != kOwnVendor &&
        remote->vendorId != kOwnVendorAlias) {
        // Nothing here sets the flag again, so one foreign participant switches the skipping off
        // for the whole channel. It happens before the assertion and holds even if that fails.
        pavo::storeRelease(me->skipAutomaticAfterManual, 0);
    }
    Assertion assertion(me, failReason, prefix, remote, worker);
    if (!assertion.run()) {
        return 0;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}

} // extern "C"

namespace pavo::pres::liveliness {

// The four remote endpoints of the prefix; one the service does not know
// is no failure.
int removeRemoteParticipant(PRESInterParticipant *me, const uint32_t *prefix, REDAWorker *worker) {
    // The four ids are tried whether or not the secure pair was ever asserted, so no record of
    // what exists has to be kept per participant.
    const struct {
        uint32_t oid;
        const char *text;
    } rows[] = {
        {PRES_INTER_PARTICIPANT_WRITER_OID,
         "Remote builtin %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) for detecting liveliness.\n"},
        {PRES_INTER_PARTICIPANT_READER_OID,
         "Remote builtin %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) for detecting liveliness.\n"},
        {PRES_INTER_PARTICIPANT_SECURE_WRITER_OID,
         "Remote builtin secure %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) for detecting "
         "liveliness.\n"},
        {PRES_INTER_PARTICIPANT_SECURE_READER_OID,
         "Remote builtin secure %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) for detecting "
         "liveliness.\n"},
    };
    int result = 1;
    // Unlike the assertion, removal goes on after a failure, so one stubborn endpoint does not
    // leave the others behind. A single failure is enough to make the result 0.
    for (const auto &row : rows) {
        const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], row.oid};
        int reason = PRES_RETURN_ERROR;
        // Not found is the normal answer for the secure ids of a participant that was asserted
        // without them.
        if (PRESParticipant_removeRemoteEndpoint(me->participant, &reason, &guid, worker) != 0 ||
            reason == PRES_RETURN_NOT_FOUND) {
            continue;
        }
        // The low byte of an object id is its entity kind in RTPS, and 0xC2 marks a built-in
        // writer. The other rows are readers.
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, row.text,
                                  (row.oid & 0xFFu) == 0xC2 ? "DW" : "DR", guid.hostId, guid.appId,
                                  guid.instanceId, guid.objectId);
        result = 0;
    }
    return result;
}

} // namespace pavo::pres::liveliness

// The channel comes in untyped, so it must really be a PRESInterParticipant. A null argument
// returns 0, the same value as a failed removal.
extern "C" int PRESInterParticipant_removeRemoteParticipant(void *channel, const uint32_t *prefix,
                                                            REDAWorker *worker) {
    auto *me = static_cast<PRESInterParticipant *>(channel);
    return me != nullptr && prefix != nullptr
               ? pavo::pres::liveliness::removeRemoteParticipant(me, prefix, worker)
               : 0;
}
