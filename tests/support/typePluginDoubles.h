// Type plugins as a participant registers them: attach hands out default
// participant data (counted), detach takes it back. The registration data a
// test passes is the double itself. A built-in double carries the built-in
// type name and a participant data whose configured TypeCode replaces the
// plugin's.
#ifndef tests_support_typePluginDoubles_h
#define tests_support_typePluginDoubles_h
#include <atomic>

#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"

namespace pavo::test {

class TypePluginDouble {
  public:
    // typeCode may be NULL (a plugin without TypeCode).
    explicit TypePluginDouble(MOXCdrTypeCode *typeCode,
                              int32_t kind = PRES_TYPEPLUGIN_KIND_DEFAULT);
    TypePluginDouble(const TypePluginDouble &) = delete;
    TypePluginDouble &operator=(const TypePluginDouble &) = delete;

    // The "DDS::String" plugin: registrations take builtinTypeCode.
    void makeBuiltinString(MOXCdrTypeCode *builtinTypeCode);
    // attach answers NULL from now on.
    void failAttach() { failAttach_ = true; }

    PRESTypePlugin plugin{};
    void *registrationData() { return this; }
    std::atomic<int> attached{0};
    std::atomic<int> detached{0};
    // What the last attach was told of the participant.
    int32_t lastPropertyCount = -1;
    const void *lastParticipantProperty = nullptr;

  private:
    struct Data {
        PRESTypePluginDefaultParticipantData base; // first: what the participant sees
        TypePluginDouble *owner;
    };
    static void *attach(void *registrationData, const void *participantInfo, int, void *,
                        MOXCdrTypeCode *);
    static void detach(void *participantData);

    Data data_{};
    PRESTypePluginDefaultParticipantBuiltinTypeConfigData builtin_{};
    bool failAttach_ = false;
};

} // namespace pavo::test

#endif
