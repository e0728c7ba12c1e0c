// Content filter properties laid over arbitrary bytes, through the policy
// builder and the property copy of one participant (made once, kept to
// exit). The input's first 16 octets are the property: the buffer's size
// and the length (little-endian 16-bit), the five text offsets (0xFFFF for
// none), the parameter count (a signed octet) and the copy's buffer size
// (0: the length, 1: the length less one, else the source's size and more);
// the rest fills the buffer. The stand-in class "FUZZ" (and "DDSSQL", which
// compiles afresh on a rebuild) fails the run when it is given a text that
// does not lie, terminated, in the property's first length octets, and counts
// its handles: none may be left when a run ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "clock/clock_clock.h"
#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participant.h"
#include "reda/reda_database.h"
#include "reda/reda_log.h"
#include "reda/reda_worker.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The property the stand-in class is being given.
struct Bounds {
    const char *buffer = nullptr;
    uint32_t length = 0;
    int32_t parameterCount = 0;
} g_bounds;

std::set<void *> g_handles;

void checkInside(const char *text) {
    check(text != nullptr);
    const auto base = reinterpret_cast<uintptr_t>(g_bounds.buffer);
    const auto at = reinterpret_cast<uintptr_t>(text);
    check(at >= base && at < base + g_bounds.length);
    check(std::memchr(text, '\0', base + g_bounds.length - at) != nullptr);
}

void *compile(int32_t, void *, const char *expression, const char *const *parameters, int32_t count,
              MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *previous, int *error) {
    // A class given a previous handle takes care of it.
    if (previous != nullptr) {
        check(g_handles.erase(previous) == 1);
        delete static_cast<int *>(previous);
    }
    checkInside(expression);
    check(count == g_bounds.parameterCount && count >= 0 && count <= 100);
    for (int32_t i = 0; i < count; ++i) {
        checkInside(parameters[i]);
    }
    *error = expression[0] == '!' ? 1 : expression[0] == '?' ? 2 : 0;
    if (*error != 0) {
        return nullptr;
    }
    void *handle = new int(0);
    g_handles.insert(handle);
    return handle;
}

int evaluate(int32_t, void *, void *, const void *, const void *) {
    return 1;
}

void finalize(int32_t, void *, void *handle) {
    if (handle != nullptr) {
        check(g_handles.erase(handle) == 1);
        delete static_cast<int *>(handle);
    }
}

class Environment {
  public:
    Environment() {
        factory_ = REDAWorkerFactory_new(1024);
        worker_ = REDAWorkerFactory_createWorker(factory_, "fuzz");
        const REDADatabaseProperty databaseProperty = REDA_DATABASE_PROPERTY_DEFAULT;
        database_ = REDADatabase_new(factory_, area(100, "database"), &databaseProperty, worker_);
        configurator_ = MOXNetioConfigurator_new(nullptr, database_, area(40, "configurator"),
                                                 nullptr, worker_);
        clock_ = MOXSystemClock_new();
        PRESParticipantProperty property;
        PRESParticipantProperty_getDefault(&property);
        property.passiveFacade = 1;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        check(configurator_ != nullptr && clock_ != nullptr);
        participant_ = PRESParticipant_new(&guid, configurator_, factory_, database_, clock_,
                                           nullptr, area(20, "participant"), area(25, "topics"),
                                           area(30, "records"), nullptr, nullptr, &property,
                                           nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
        check(participant_ != nullptr);
        PRESContentFilter filter{};
        filter.compile = compile;
        filter.evaluate = evaluate;
        filter.finalize = finalize;
        for (const char *name : {"FUZZ", "DDSSQL"}) {
            check(PRESParticipant_registerContentFilterType(participant_, nullptr, name, &filter, 1,
                                                            worker_) != 0);
        }
    }

    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }

  private:
    REDAExclusiveArea *area(int level, const char *name) {
        return REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    }

    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDADatabase *database_ = nullptr;
    MOXNetioConfigurator *configurator_ = nullptr;
    MOXClock *clock_ = nullptr;
    PRESParticipant *participant_ = nullptr;
};

Environment &environment() {
    static Environment *env = new Environment;
    return *env;
}

uint16_t u16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The text at the offset, without forming a pointer outside the buffer's
// object through arithmetic on it.
char *textAt(std::vector<char> &buffer, uint16_t offset) {
    if (offset == 0xFFFF) {
        return nullptr;
    }
    return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(buffer.data()) + offset);
}

int buildPolicy(Environment &env, const PRESContentFilterProperty &property,
                PRESContentFilteredTopicPolicy *policy,
                const PRESContentFilteredTopicPolicy *previous) {
    g_bounds = {property.buffer, property.length, property.parameterCount};
    int failReason = 0;
    return PRESParticipant_createContentFilteredTopicPolicy(env.participant(), &failReason, nullptr,
                                                            &property, policy, previous, nullptr,
                                                            nullptr, env.worker());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PRESLog_g_instrumentationMask = 0;
    MOXOsapiLog_g_instrumentationMask = 0;
    REDALog_g_instrumentationMask = 0;
    (void)environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 16 || size > 4096) {
        return 0;
    }
    Environment &env = environment();
    const uint32_t maximum = u16(data) % 2048u;
    std::vector<char> buffer(maximum + 1u); // never empty, so data() is an object
    const size_t available = size - 16;
    std::memcpy(buffer.data(), data + 16, available < maximum ? available : maximum);
    PRESContentFilterProperty property{};
    property.maximum = maximum;
    property.length = u16(data + 2);
    property.buffer = maximum > 0 || data[15] & 0x80 ? buffer.data() : nullptr;
    property.contentFilterName = textAt(buffer, u16(data + 4));
    property.relatedTopicName = textAt(buffer, u16(data + 6));
    property.filterName = textAt(buffer, u16(data + 8));
    property.filterExpression = textAt(buffer, u16(data + 10));
    property.parameters = textAt(buffer, u16(data + 12));
    property.parameterCount = static_cast<int8_t>(data[14]);
    const std::vector<char> before(buffer);

    PRESContentFilteredTopicPolicy policy{};
    const int built = buildPolicy(env, property, &policy, nullptr);
    check(std::memcmp(before.data(), buffer.data(), buffer.size()) == 0);
    const bool filtering = built != 0 && policy.doFilter != 0;
    check(filtering || g_handles.empty());
    if (filtering) {
        // Rebuilt from the same property: the same outcome and signatures.
        PRESContentFilteredTopicPolicy rebuilt{};
        check(buildPolicy(env, property, &rebuilt, &policy) == 1 && rebuilt.doFilter == 1);
        check(std::memcmp(rebuilt.signature, policy.signature, sizeof policy.signature) == 0);
        check(std::memcmp(rebuilt.legacySignature, policy.legacySignature,
                          sizeof policy.legacySignature) == 0);
        policy = rebuilt;
        check(g_handles.size() <= 1);
    }

    // The copy into a buffer of its own.
    const uint8_t mode = data[15] & 0x7F;
    uint32_t copyMaximum = mode == 0   ? property.length
                           : mode == 1 ? (property.length > 0 ? property.length - 1 : 0)
                                       : maximum + mode;
    copyMaximum %= 4096u;
    std::vector<char> copyBuffer(copyMaximum + 1u);
    PRESContentFilterProperty copy{};
    copy.maximum = copyMaximum;
    copy.buffer = copyBuffer.data();
    const int copied = PRESParticipant_copyContentFilterProperty(&copy, &property);
    if (filtering) {
        // A property the builder took lies as it must: the copy takes it
        // when it fits.
        check(copied == (property.length <= copyMaximum ? 1 : 0));
    }
    if (copied) {
        check(copy.length == property.length && copy.parameterCount == property.parameterCount);
        check(property.length == 0 ||
              std::memcmp(copy.buffer, property.buffer, property.length) == 0);
        PRESContentFilteredTopicPolicy fromCopy{};
        const int builtFromCopy = buildPolicy(env, copy, &fromCopy, nullptr);
        check(builtFromCopy == built);
        if (builtFromCopy != 0 && fromCopy.doFilter != 0) {
            check(filtering);
            check(std::memcmp(fromCopy.signature, policy.signature, sizeof policy.signature) == 0);
            PRESParticipant_finalizeContentFilteredTopicPolicy(&fromCopy);
        }
    } else {
        check(copy.length == 0 && copy.contentFilterName == nullptr && copy.parameters == nullptr);
    }
    if (filtering) {
        PRESParticipant_finalizeContentFilteredTopicPolicy(&policy);
    }
    check(g_handles.empty());
    return 0;
}
