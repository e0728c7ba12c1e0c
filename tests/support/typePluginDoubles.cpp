/*
 * Hands a participant a plugin whose static callbacks find their way back to the double: attach
 * gets the double as registration data, and detach reaches it through the owner pointer kept
 * beside the participant data.
 */
#include "support/typePluginDoubles.h"

#include "pres/pres_participantType.h"

namespace pavo::test {

TypePluginDouble::TypePluginDouble(MOXCdrTypeCode *typeCode, int32_t kind) {
    plugin.onParticipantAttached = &TypePluginDouble::attach;
    plugin.onParticipantDetached = &TypePluginDouble::detach;
    plugin.typeCode = typeCode;
    plugin.typePluginKind = kind;
    plugin.typePluginVersion[0] = PRES_TYPEPLUGIN_VERSION_MAJOR;
    data_.owner = this;
}

void TypePluginDouble::makeBuiltinString(MOXCdrTypeCode *builtinTypeCode) {
    plugin.endpointTypeName = "DDS::String";
    builtin_.builtinTypeCode = builtinTypeCode;
    data_.base.builtinTypeConfig = &builtin_;
}

void *TypePluginDouble::attach(void *registrationData, const void *participantInfo, int, void *,
                               MOXCdrTypeCode *) {
    auto *self = static_cast<TypePluginDouble *>(registrationData);
    const auto *info = static_cast<const PRESParticipantTypePluginInfo *>(participantInfo);
    // Recorded before the failure check, so a refused attach still shows what the participant
    // passed.
    self->lastPropertyCount = info->properties.length;
    self->lastParticipantProperty = info->participantProperty;
    if (self->failAttach_) {
        return nullptr;
    }
    ++self->attached;
    // Each attach hands out the same data_, so the double must outlive the participants that hold
    // it.
    return &self->data_;
}

void TypePluginDouble::detach(void *participantData) {
    // A refused attach gave out null, which must not count as a detach.
    if (participantData != nullptr) {
        ++static_cast<Data *>(participantData)->owner->detached;
    }
}

} // namespace pavo::test
