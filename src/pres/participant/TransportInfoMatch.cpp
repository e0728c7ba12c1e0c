// Transport information matching: the announced (class id,
// message_size_max) pairs of a remote participant against the local
// transports, the configuration warnings they call for, and whether shared
// memory may be used towards that participant.
#include <algorithm>
#include <cstdio>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "netio/netio_configurator.h"
#include "netio/netio_configuratorUtil.h"
#include "osapi/osapi_utility.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantUtility.h"
#include "pres/pres_property.h"
#include "pres/pres_remoteParticipant.h"
#include "transport/transport_plugin.h"
#include "transport/transport_shmem.h"

namespace {

using namespace pavo::pres::participant;

// Product versions are compared only for a remote with this vendor id; for other vendors legacy_,
// use510_ and the old-version test in sameShmem all stay false.
constexpr uint16_t kOwnVendor = 0x0101;
// The two class ids shared memory can have here. Number 2 is ambiguous: with kShmemClass in force
// it can be the UDPv6 class, so pair() reads a remote 2 as shared memory only when the remote uses
// the old numbering.
constexpr int32_t kShmemClass = 0x1000000;
constexpr int32_t kLegacyShmemClass = 2;
constexpr const char *kUse530 = "dds.transport.use_530_shmem_locator_matching";
constexpr const char *kUse510 = "dds.transport.use_510_compatible_locator_kinds";

bool below(const PRESProductVersion &version, PRESProductVersion threshold) {
    return PRESProductVersion_compare(&version, &threshold) < 0;
}

// False means the lookup failed and was logged, and callers abort the run on it. An unset property
// is told apart through found, not through the return value.
bool booleanProperty(const PRESSequenceProperty *base, const PRESSequenceProperty *derived,
                     int *value, int *found, const char *key) {
    if (!PRESSequenceProperty_getBoolean2(base, derived, value, found, key, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value", key);
        return false;
    }
    return true;
}

// The names end up in %s arguments, so a null name is replaced by a printable placeholder.
const char *nameOf(const PRESEntityNameQosPolicy &name) {
    return name.name != nullptr ? name.name : "<UNKNOWN>";
}

// The one matching run: the local and remote sides with their names.
class TransportMatch {
  public:
    TransportMatch(PRESParticipant *me, const PRESParticipantParameter *remote,
                   const PRESLocatorQosPolicy *locators, const uint32_t *prefix, int *match,
                   REDAWorker *worker)
        : me_(me), remote_(remote), locators_(locators), prefix_(prefix), match_(match),
          worker_(worker), configurator_(participantConfigurator(me)) {}

    // The answer came from the lists alone (see
    // participantCheckTransportInfoMatching).
    bool settled() const { return settled_; }

    // Returns false only when a lookup fails. The verdict goes to *match_, where, despite the
    // name, 1 means shared memory is ruled out and 0 means nothing spoke against it. After the
    // reset here the value only ever goes from 0 to 1, so a later pair cannot undo an earlier
    // finding.
    bool run() {
        *match_ = 0;
        const PRESSequenceProperty *local = &me_->property.parameter.propertyQosPolicy.properties;
        const PRESSequenceProperty *announced = &remote_->propertyQosPolicy.properties;
        PRESProductVersion localMinimum{6, 0, 0, 0};
        (void)PRESSequenceProperty_getTransportMinimumCompatibilityVersion(local, &localMinimum);
        int found = 0;
        if (!booleanProperty(local, announced, &use530_, &found, kUse530)) {
            return false;
        }
        if (!found && below(localMinimum, {6, 0, 0, 0})) {
            use530_ = 1;
        }
        localName_ = nameOf(me_->property.parameter.participantName);
        remoteName_ = nameOf(remote_->participantName);
        const PRESTransportInfoSeq &localInfo = me_->property.parameter.transportInfoSeq;
        const PRESTransportInfoSeq &remoteInfo = remote_->transportInfoSeq;
        // With nothing to compare, the run ends successfully with *match_ still 0. It counts as
        // settled only if a configurator exists; without one the empty answer says nothing about
        // the lists. The code below relies on configurator_ being non-null.
        if (configurator_ == nullptr || localInfo.buffer == nullptr || localInfo.length == 0 ||
            remoteInfo.buffer == nullptr || remoteInfo.length == 0) {
            settled_ = configurator_ != nullptr;
            return true;
        }
        if (remote_->vendorId == kOwnVendor) {
            const PRESProductVersion &v = remote_->productVersion;
            // Versions up to 5.1 are legacy without looking at any property, for example 4.5 or
            // 5.1.0. From 5.2 on, the numbering depends on what the remote announces.
            if (v.major < 5 || (v.major == 5 && (v.minor == 0 || v.minor == 1))) {
                legacy_ = true;
            } else {
                int use510 = 0;
                int set = 0;
                if (!booleanProperty(nullptr, announced, &use510, &set, kUse510)) {
                    return false;
                }
                PRESProductVersion remoteMinimum{6, 0, 0, 0};
                (void)PRESSequenceProperty_getTransportMinimumCompatibilityVersion(announced,
                                                                                   &remoteMinimum);
                use510_ = set ? use510 != 0 : below(remoteMinimum, {5, 2, 0, 0});
            }
        }
        shmemClass_ = MOXNetioConfigurator_getShmemTransportClassId(configurator_);
        // Without a local shared memory plugin the verdict is already 1, but the loops still run
        // because the other transports may need size warnings.
        if (MOXNetioConfigurator_getTransportPluginByClass(configurator_, shmemClass_, worker_) ==
            nullptr) {
            *match_ = 1;
        }
        // The smaller of length and maximum bounds the loop, so a length larger than the stated
        // capacity cannot lead past the buffer.
        const uint32_t localCount = std::min(localInfo.length, localInfo.maximum);
        const uint32_t remoteCount = std::min(remoteInfo.length, remoteInfo.maximum);
        for (uint32_t i = 0; i < localCount; ++i) {
            const MOXNetioTransportInfo &l = localInfo.buffer[i];
            // The plugin is fetched once per local entry and shared by all its pairs. A local
            // class without a plugin is an error that ends the run, leaving *match_ at whatever
            // was found so far.
            PAVO_Transport_Plugin *plugin =
                MOXNetioConfigurator_getTransportPluginByClass(configurator_, l.classId, worker_);
            if (plugin == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_GET_TRANSPORT_PLUGIN_FAILURE_d,
                                  l.classId);
                return false;
            }
            for (uint32_t j = 0; j < remoteCount; ++j) {
                if (!pair(l, remoteInfo.buffer[j], plugin)) {
                    return false;
                }
            }
        }
        return true;
    }

  private:
    bool remoteHost() const {
        return PRESLocatorQosPolicy_isRemoteHost(locators_, configurator_, worker_) != 0;
    }

    // May return null, either because the plugin has no name callback or because the callback
    // gives none; each caller supplies its own fallback before printing.
    const char *className(PAVO_Transport_Plugin *plugin) const {
        const char *name =
            plugin->get_class_name_cEA != nullptr ? plugin->get_class_name_cEA(plugin) : nullptr;
        return name;
    }

    // Only logs; the caller decides whether *match_ changes. The remote class comes before the
    // local one, and prefix_ must hold at least three words.
    void classIdMessage(PAVO_Transport_Plugin *plugin, int32_t remoteClass, int32_t localClass) {
        const char *name = className(plugin);
        if (name == nullptr) {
            name = "UNKNOWN";
        }
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
            "Discovered remote participant (guid: 0x%08X,0x%08X,0x%08X, name: '%s') using the '%s' "
            "transport with class ID %d.\nThis class ID does not match the class ID %d of the same "
            "transport in the local participant (guid: 0x%08X,0x%08X,0x%08X, name: '%s').\nThese "
            "two participants will not communicate over the '%s' transport.\nCheck the value of "
            "the property 'dds.transport.use_510_compatible_locator_kinds' in the local "
            "participant.",
            prefix_[0], prefix_[1], prefix_[2], remoteName_, name, remoteClass, localClass,
            me_->guid.hostId, me_->guid.appId, me_->guid.instanceId, localName_, name);
    }

    // Decides whether the remote's shared memory can be reached, given that both sides use
    // shmemClass_. False is reserved for a failed network address query; an unreachable remote
    // returns true with *match_ set to 1. There are two methods: comparing addresses, or probing
    // the announced locators through the plugin.
    bool sameShmem(PAVO_Transport_Plugin *plugin) {
        // Wider than legacy_: a 5.3 remote is not legacy for class ids, yet it still gets the
        // address comparison.
        const bool oldRemote =
            remote_->vendorId == kOwnVendor && remote_->productVersion.major <= 5;
        if (use530_ || oldRemote) {
            PAVO_Transport_Address_t network{};
            if (!MOXNetioConfigurator_queryTransportPlugin(configurator_, nullptr, &network,
                                                           nullptr, plugin, worker_)) {
                PRESLog_exception(kSubmodule,
                                  &PRES_LOG_PARTICIPANT_GET_TRANSPORT_NETWORK_ADDRESS_FAILURE_d,
                                  shmemClass_);
                return false;
            }
            PAVO_Transport_Interface_t interface {};
            int32_t more = 0;
            int32_t reported = 0;
            // A plugin that cannot report an interface rules shared memory out but is not an
            // error, so the remaining pairs are still checked.
            if (plugin->get_receive_interfaces_cEA == nullptr ||
                !plugin->get_receive_interfaces_cEA(plugin, &more, &reported, &interface, 1)) {
                *match_ = 1;
                return true;
            }
            if (more) {
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                             "shmem ignoring excess interfaces > capacity 1");
            }
            // The local network and interface address are joined into one full address, and the
            // remote must list that same address under the shared memory class. With no plugin
            // property the bit count is 0.
            PAVO_Transport_Address_t full{};
            const int32_t bits =
                plugin->property != nullptr ? plugin->property->address_bit_count : 0;
            (void)MOXNetioConfiguratorUtil_assembleFullyQualifiedAddress(&full, &network,
                                                                         &interface.address, bits);
            if (!PRESLocatorQosPolicy_containsAddress(locators_, shmemClass_,
                                                      full.network_ordered_value)) {
                *match_ = 1;
            }
            return true;
        }
        // The count is forced into the fixed array's range, so a negative count means no locators
        // and an oversized one stops at the capacity.
        const int32_t count = std::clamp(locators_->count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
        for (int32_t k = 0; k < count; ++k) {
            const MOXNetioLocator &locator = locators_->locators[k];
            if (locator.kind != shmemClass_) {
                continue;
            }
            int32_t exists = 0;
            int32_t reachable = 0;
            PAVO_Transport_Shmem_check_locator_reachability(
                plugin, &exists, &reachable, &locator.address, static_cast<int32_t>(locator.port));
            // One reachable locator is enough. Returning here leaves *match_ untouched, so a 1 set
            // by an earlier pair remains.
            if (reachable) {
                return true;
            }
        }
        *match_ = 1;
        return true;
    }

    void sizeMessage(PAVO_Transport_Plugin *plugin, const MOXNetioTransportInfo &l,
                     const MOXNetioTransportInfo &r) {
        // A size mismatch rules out shared memory altogether, whereas other transports only get a
        // warning and keep *match_ as it is. The message is skipped for a remote host, but the
        // verdict is still recorded.
        if (MOXNetioConfigurator_isShmemTransport(configurator_, l.classId)) {
            *match_ = 1;
            if (!remoteHost()) {
                PRESLog_exceptionTemplate(
                    kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
                    "the message_size_max, %d, for shared memory of the remote participant (guid: "
                    "0x%08X,0x%08X,0x%08X, name: '%s'), does not match the message_size_max, %d, "
                    "of the local participant (guid: 0x%08X,0x%08X,0x%08X, name: '%s'). These two "
                    "participants will not communicate over shared memory.",
                    r.messageSizeMax, prefix_[0], prefix_[1], prefix_[2], remoteName_,
                    l.messageSizeMax, me_->guid.hostId, me_->guid.appId, me_->guid.instanceId,
                    localName_);
            }
            return;
        }
        // The fixed text takes 27 characters, which leaves room for a ten-character number and the
        // terminator; 2147483647 just fits. The name may point into this buffer, so it must be
        // used before the function returns.
        char buffer[38];
        const char *name = className(plugin);
        if (name == nullptr) {
            if (MOXOsapiUtility_snprintf(buffer, sizeof(buffer), "the transport with classId %d",
                                         l.classId) < 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "snprintf");
                name = "the transport with classId UNKNOWN";
            } else {
                name = buffer;
            }
        }
        // The smaller limit is the one reported: with 65536 locally and 9216 remotely, the warning
        // says packets larger than 9216 are lost.
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_CONFIG_FAILURE_TEMPLATE,
            "the message_size_max, %d, for %s, of the remote participant (guid: "
            "0x%08X,0x%08X,0x%08X, name: '%s'), does not match the message_size_max, %d, of the "
            "local participant (guid: 0x%08X,0x%08X,0x%08X, name: '%s'). Will lose RTPS packets "
            "with size > %d.",
            r.messageSizeMax, name, prefix_[0], prefix_[1], prefix_[2], remoteName_,
            l.messageSizeMax, me_->guid.hostId, me_->guid.appId, me_->guid.instanceId, localName_,
            std::min(l.messageSizeMax, r.messageSizeMax));
    }

    // Checks one local entry against one remote entry. Class id conflicts come first and end the
    // pair, since sizes are comparable only between equal classes. False comes solely from
    // sameShmem and stops the whole run.
    bool pair(const MOXNetioTransportInfo &l, const MOXNetioTransportInfo &r,
              PAVO_Transport_Plugin *plugin) {
        const int32_t L = l.classId;
        const int32_t R = r.classId;
        const bool old = legacy_ || use510_;
        if (L == shmemClass_) {
            // The same transport under two numbers: local 0x1000000 against 2 from an old remote,
            // or local 2 against 0x1000000. Without the test on old, a newer remote's UDPv6 entry
            // with class 2 would be mistaken for shared memory.
            if ((shmemClass_ == kShmemClass && R == kLegacyShmemClass && old) ||
                (shmemClass_ == kLegacyShmemClass && R == kShmemClass)) {
                if (!remoteHost()) {
                    classIdMessage(plugin, R, L);
                }
                *match_ = 1;
                return true;
            }
            // An unreachable result still falls through to the size comparison below, so a size
            // mismatch is reported as well.
            if (R == shmemClass_ && !sameShmem(plugin)) {
                return false;
            }
        }
        if (MOXNetioConfigurator_isUdpv6Transport(configurator_, L)) {
            const int32_t v6 = MOXNetioConfigurator_getUdpv6TransportClassId(configurator_);
            // A UDPv6 numbering conflict, such as local 2 against 5 from an old remote, is only
            // logged. *match_ stays unchanged because it speaks for shared memory alone.
            if ((v6 == 2 && R == 5 && old) || (v6 == 5 && R == 2)) {
                classIdMessage(plugin, R, L);
                return true;
            }
        }
        if (L == R && l.messageSizeMax != r.messageSizeMax) {
            sizeMessage(plugin, l, r);
        }
        return true;
    }

    // These pointers are borrowed: nothing here frees them, and they must stay valid until the run
    // ends. The two name pointers below may likewise point into the participants' own data.
    PRESParticipant *me_;
    const PRESParticipantParameter *remote_;
    const PRESLocatorQosPolicy *locators_;
    const uint32_t *prefix_;
    int *match_;
    REDAWorker *worker_;
    MOXNetioConfigurator *configurator_;
    int use530_ = 0;
    bool settled_ = false;
    bool legacy_ = false;
    bool use510_ = false;
    int32_t shmemClass_ = kShmemClass;
    const char *localName_ = "<UNKNOWN>";
    const char *remoteName_ = "<UNKNOWN>";
};

} // namespace

namespace pavo::pres::participant {

uint64_t participantTransportGeneration(const PRESParticipant *participant) {
    // The acquire load keeps later reads from moving ahead of it, so take the generation before
    // reading the transport data it is meant to cover.
    return pavo::loadAcquire(participant->transportGeneration);
}

void participantRaiseTransportGeneration(PRESParticipant *participant) {
    (void)pavo::fetchAdd(participant->transportGeneration, 1);
}

bool participantCheckTransportInfoMatching(PRESParticipant *participant,
                                           const PRESParticipantParameter *parameter,
                                           const PRESLocatorQosPolicy *locators,
                                           const uint32_t *prefix, int *match, bool *settled,
                                           REDAWorker *worker) {
    // A fresh object per call keeps flags such as legacy_ from leaking between remotes. All out
    // pointers must be non-null, and *settled is forced to false when the run fails.
    TransportMatch run(participant, parameter, locators, prefix, match, worker);
    const bool ok = run.run();
    *settled = ok && run.settled();
    return ok;
}

} // namespace pavo::pres::participant

extern "C" {

// Same run for C callers, without the settled flag. A return of 0 means the check failed, not that
// the transports differ; that answer is in *match.
int PRESParticipant_checkTransportInfoMatching(struct PRESParticipant *participant,
                                               const struct PRESParticipantParameter *parameter,
                                               const struct PRESLocatorQosPolicy *locators,
                                               const uint32_t *prefix, int *match,
                                               struct REDAWorker *worker) {
    TransportMatch run(participant, parameter, locators, prefix, match, worker);
    return run.run() ? 1 : 0;
}

int PRESParticipant_containsTransport(const struct PRESLocatorQosPolicy *locators,
                                      int32_t classId) {
    // Bounded like the loop in sameShmem, so an empty or negative count gives 0.
    const int32_t count = std::clamp(locators->count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
    for (int32_t i = 0; i < count; ++i) {
        if (locators->locators[i].kind == classId) {
            return 1;
        }
    }
    return 0;
}

} // extern "C"
