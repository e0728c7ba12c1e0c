// The locators of local and remote endpoints: their own lists, else their
// participant's by the kind of endpoint, and the merge of a remote
// participant's announced locators with the known ones.
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "commend/commend_facade.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantEndpoint.h"
#include "transport/transport_plugin.h"

namespace {

using namespace pavo::pres::participant;

constexpr int32_t kUnicastCapacity = PRES_LOCATOR_LIST_MAX_COUNT;
constexpr int32_t kMulticastCapacity = PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT;
// The remote participant asks for endpoint locators derived from its own.
constexpr uint32_t kDerivedLocatorsMask = 0x40;

// Built-in entity kinds but the built-in user-visible ones are served by
// the metatraffic locators.
bool isMetatraffic(uint32_t objectId) {
    const uint32_t low = objectId & 0xF;
    return (objectId & 0x80) != 0 && (low < 0xB || low > 0xE);
}

const char *endpointKindName(uint32_t objectId) {
    const uint32_t kind = objectId & 0x3F;
    return kind == 0x02 || kind == 0x03 || kind == 0x0C ? "DataWriter" : "DataReader";
}

// A count read from a list: within the capacity, or -1 where allowed.
bool validCount(int32_t count, int32_t capacity, bool minusOneAllowed) {
    return (count >= 0 && count <= capacity) || (minusOneAllowed && count == -1);
}

bool samePrefix(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId;
}

bool fillEncapsulations(MOXNetioLocator *locators, int32_t count,
                        const PRESDataRepresentationQosPolicy *encapsulations) {
    if (!PRESCommon_fillLocatorDefaultEncapsulations(locators, count, encapsulations)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "fill locator encapsulations");
        return false;
    }
    return true;
}

// A participant property read into scratch storage, or the caller's.
class ParticipantPropertyView {
  public:
    ParticipantPropertyView(PRESParticipant *participant, const PRESParticipantProperty *given,
                            REDAWorker *worker) {
        if (given != nullptr) {
            property_ = given;
            return;
        }
        std::memset(&scratch_, 0, sizeof(scratch_));
        PRESParticipantProperty_setPartitionBuffer(&scratch_, partition_);
        if (!PRESParticipant_getProperty(participant, &scratch_, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
            return;
        }
        property_ = &scratch_;
    }
    const PRESParticipantProperty *get() const { return property_; }

  private:
    const PRESParticipantProperty *property_ = nullptr;
    PRESParticipantProperty scratch_;
    char partition_[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
};

// A remote participant's parameter read into scratch storage, or the
// caller's.
class RemoteParameterView {
  public:
    RemoteParameterView(PRESParticipant *participant, const PRESParticipantParameter *given,
                        const MIGRtpsGuid &prefix, REDAWorker *worker) {
        if (given != nullptr) {
            parameter_ = given;
            return;
        }
        std::memset(&scratch_, 0, sizeof(scratch_));
        PRESParticipantParameter_setPartitionBuffer(&scratch_, partition_);
        if (!PRESParticipant_getRemoteParticipantProperty(participant, &scratch_, &prefix,
                                                          worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
            return;
        }
        parameter_ = &scratch_;
    }
    const PRESParticipantParameter *get() const { return parameter_; }

  private:
    const PRESParticipantParameter *parameter_ = nullptr;
    PRESParticipantParameter scratch_;
    char partition_[PRES_ENTITY_NAME_BUFFER_SIZE] = {};
};

template <typename List>
bool copyList(PRESLocatorQosPolicy *out, const List &list, int32_t capacity) {
    if (!validCount(list.count, capacity, false)) {
        return false;
    }
    out->count = list.count;
    for (int32_t i = 0; i < list.count; ++i) {
        out->locators[i] = list.locators[i];
    }
    return true;
}

} // namespace

namespace pavo::pres::participant {

MOXNetioConfigurator *participantConfigurator(const PRESParticipant *participant) {
    return participant->facade != nullptr
               ? static_cast<COMMENDFacade *>(participant->facade)->configurator
               : nullptr;
}

} // namespace pavo::pres::participant

extern "C" {

int PRESParticipant_fillLocalEndpointLocator(
    struct PRESParticipant *participant, int32_t *count, struct MOXNetioLocator *locators,
    const struct PRESLocatorQosPolicy *own,
    const struct PRESDataRepresentationQosPolicy *encapsulations, uint32_t objectId, int32_t mode,
    const struct PRESParticipantProperty *property, struct REDAWorker *worker) {
    if (participant == nullptr || count == nullptr || locators == nullptr ||
        (mode != PRES_ENDPOINT_LOCATOR_UNICAST && mode != PRES_ENDPOINT_LOCATOR_MULTICAST)) {
        return 0;
    }
    const bool multicast = mode == PRES_ENDPOINT_LOCATOR_MULTICAST;
    if (own != nullptr && !validCount(own->count, kUnicastCapacity, multicast)) {
        return 0;
    }
    if (own != nullptr && own->count == -1) {
        // The endpoint takes no multicast locator at all.
        *count = 0;
        return 1;
    }
    if (own != nullptr && own->count > 0) {
        if (multicast) {
            locators[0] = own->locators[0];
            *count = 1;
        } else {
            if (locators != own->locators) {
                std::memmove(locators, own->locators,
                             sizeof(MOXNetioLocator) * static_cast<size_t>(own->count));
            }
            *count = own->count;
        }
        return fillEncapsulations(locators, *count, encapsulations) ? 1 : 0;
    }
    const ParticipantPropertyView view(participant, property, worker);
    if (view.get() == nullptr) {
        return 0;
    }
    const PRESParticipantParameter &p = view.get()->parameter;
    const bool metatraffic = isMetatraffic(objectId);
    int32_t filled = 0;
    if (!multicast) {
        const PRESLocatorQosPolicy &list =
            metatraffic ? p.metatrafficUnicastLocator : p.defaultUnicastLocator;
        if (!validCount(list.count, kUnicastCapacity, false)) {
            return 0;
        }
        for (int32_t i = 0; i < list.count; ++i) {
            locators[i] = list.locators[i];
        }
        filled = list.count;
    } else {
        if (!validCount(p.metatrafficMulticastLocator.count, kMulticastCapacity, false) ||
            !validCount(p.defaultMulticastLocator.count, kMulticastCapacity, false)) {
            return 0;
        }
        if (metatraffic && p.metatrafficMulticastLocator.count > 0) {
            locators[0] = p.metatrafficMulticastLocator.locators[0];
            filled = 1;
        } else if (p.defaultMulticastLocator.count > 0) {
            locators[0] = p.defaultMulticastLocator.locators[0];
            filled = 1;
        }
    }
    *count = filled;
    return fillEncapsulations(locators, filled, encapsulations) ? 1 : 0;
}

int PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
    struct PRESParticipant *participant, struct PRESLocatorDerivableQosPolicy *result,
    const struct PRESLocatorQosPolicy *current, const struct PRESLocatorQosPolicy *announced,
    const struct PRESDataRepresentationQosPolicy *encapsulations, const struct MIGRtpsGuid *guid,
    const struct PRESParticipantParameter *remoteParameter,
    const struct PRESParticipantProperty *property, struct REDAWorker *worker) {
    if (participant == nullptr || result == nullptr || guid == nullptr ||
        (announced != nullptr && !validCount(announced->count, kUnicastCapacity, false)) ||
        (current != nullptr && !validCount(current->count, kUnicastCapacity, true))) {
        return 0;
    }
    PRESLocatorDerivableQosPolicy out{};
    if (announced != nullptr && announced->count > 0) {
        out.derived = 0;
        (void)copyList(&out.policy, *announced, kUnicastCapacity);
    } else if (samePrefix(*guid, participant->guid)) {
        if (!PRESParticipant_fillLocalEndpointLocator(
                participant, &out.policy.count, out.policy.locators, nullptr, encapsulations,
                guid->objectId, PRES_ENDPOINT_LOCATOR_UNICAST, property, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
            return 0;
        }
        out.derived = 1;
    } else {
        const RemoteParameterView view(participant, remoteParameter, *guid, worker);
        if (view.get() == nullptr) {
            return 0;
        }
        const PRESParticipantParameter &p = *view.get();
        const PRESLocatorQosPolicy &list =
            isMetatraffic(guid->objectId) ? p.metatrafficUnicastLocator : p.defaultUnicastLocator;
        if (!validCount(list.count, kUnicastCapacity, false)) {
            return 0;
        }
        if ((p.vendorBuiltinEndpointMask & kDerivedLocatorsMask) != 0) {
            if (current != nullptr && current->count > 0) {
                (void)copyList(&out.policy, *current, kUnicastCapacity);
            }
            MOXNetioConfigurator *configurator = participantConfigurator(participant);
            for (int32_t i = 0; i < list.count; ++i) {
                const MOXNetioLocator &locator = list.locators[i];
                bool replaced = false;
                for (int32_t j = 0; j < out.policy.count && !replaced; ++j) {
                    if (configurator != nullptr &&
                        MOXNetioConfigurator_areLocatorsEquivalent(
                            configurator, &out.policy.locators[j], &locator, worker)) {
                        out.policy.locators[j] = locator;
                        replaced = true;
                    }
                }
                if (replaced) {
                    continue;
                }
                if (out.policy.count < kUnicastCapacity) {
                    out.policy.locators[out.policy.count++] = locator;
                } else {
                    PRESLog_warn(kSubmodule, &PRES_LOG_PARTICIPANT_LOCATOR_NOT_ADDED_su,
                                 endpointKindName(guid->objectId), guid->objectId);
                }
            }
        } else {
            (void)copyList(&out.policy, list, kUnicastCapacity);
        }
        out.derived = 1;
    }
    if (!fillEncapsulations(out.policy.locators, out.policy.count, encapsulations)) {
        return 0;
    }
    *result = out;
    return 1;
}

int PRESParticipant_fillRemoteEndpointMulticastLocatorQos(
    struct PRESParticipant *participant, struct PRESLocatorDerivableQosPolicy *result,
    const struct PRESLocatorQosPolicy *announced,
    const struct PRESDataRepresentationQosPolicy *encapsulations, const struct MIGRtpsGuid *guid,
    struct REDAWorker *worker) {
    if (participant == nullptr || result == nullptr || guid == nullptr ||
        (announced != nullptr && !validCount(announced->count, kUnicastCapacity, true))) {
        return 0;
    }
    PRESLocatorDerivableQosPolicy out{};
    if (announced != nullptr && announced->count == -1) {
        *result = out;
        return 1;
    }
    if (announced != nullptr && announced->count > 0) {
        (void)copyList(&out.policy, *announced, kUnicastCapacity);
    } else if (samePrefix(*guid, participant->guid)) {
        if (!PRESParticipant_fillLocalEndpointLocator(
                participant, &out.policy.count, out.policy.locators, nullptr, encapsulations,
                guid->objectId, PRES_ENDPOINT_LOCATOR_MULTICAST, nullptr, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
            return 0;
        }
        out.derived = 1;
    } else {
        const RemoteParameterView view(participant, nullptr, *guid, worker);
        if (view.get() == nullptr) {
            return 0;
        }
        const PRESParticipantParameter &p = *view.get();
        const PRESMulticastLocatorQosPolicy &list = isMetatraffic(guid->objectId)
                                                        ? p.metatrafficMulticastLocator
                                                        : p.defaultMulticastLocator;
        if (!copyList(&out.policy, list, kMulticastCapacity)) {
            return 0;
        }
        out.derived = 1;
    }
    if (!fillEncapsulations(out.policy.locators, out.policy.count, encapsulations)) {
        return 0;
    }
    *result = out;
    return 1;
}

int PRESParticipant_combineDestinations(struct PRESParticipant *participant, int *changed,
                                        struct PRESLocatorQosPolicy *result,
                                        const struct PRESLocatorQosPolicy *current,
                                        const struct PRESLocatorQosPolicy *announced,
                                        struct REDAWorker *worker) {
    if (participant == nullptr || result == nullptr || current == nullptr || announced == nullptr ||
        !validCount(current->count, kUnicastCapacity, true) ||
        !validCount(announced->count, kUnicastCapacity, false)) {
        return 0;
    }
    const int32_t currentCount = current->count > 0 ? current->count : 0;
    if (changed != nullptr && currentCount != announced->count) {
        *changed = 1;
    }
    MOXNetioConfigurator *configurator = participantConfigurator(participant);
    PRESLocatorQosPolicy out{};
    for (int32_t i = 0; i < announced->count; ++i) {
        const MOXNetioLocator &a = announced->locators[i];
        bool matched = false;
        for (int32_t j = 0; j < currentCount && !matched; ++j) {
            const MOXNetioLocator &c = current->locators[j];
            if (MOXNetioLocator_compare(&c, &a) == 0) {
                out.locators[out.count++] = a;
                matched = true;
            } else if (c.kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN &&
                       a.kind == PAVO_TRANSPORT_CLASSID_UDPv4_WAN && configurator != nullptr &&
                       MOXNetioConfigurator_areLocatorsEquivalent(configurator, &c, &a, worker)) {
                MOXNetioLocator combined{};
                if (!MOXNetioConfigurator_combineAddresses(configurator, &combined, &c, &a,
                                                           worker)) {
                    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PROCESSING_TEMPLATE,
                                              "Combining addresses.");
                    return 0;
                }
                out.locators[out.count++] = combined;
                if (changed != nullptr) {
                    *changed = 1;
                }
                matched = true;
            }
        }
        if (!matched) {
            out.locators[out.count++] = a;
            if (changed != nullptr) {
                *changed = 1;
            }
        }
    }
    *result = out;
    return 1;
}

} // extern "C"
