// Content filter policies compiled from content filter properties, the
// property of a content-filtered topic, its copy and its signatures.
#include <cstring>

#include "ContentFilterI.h"
#include "ParticipantCursor.h"
#include "ParticipantTables.h"
#include "cdr/cdr_stream.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_topic.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::pres::participant;

// Turns a content filter property, one buffer of NUL-terminated texts with pointers into it, into
// a policy that can evaluate samples, and builds such properties from a topic's record.
// PropertyWriter fills the buffer in a fixed order, and PropertyLayout checks that order before a
// property is compiled or copied. To compile, the class is looked up by name, its functions go
// into the policy, the expression becomes a handle and the buffer is digested into two signatures.
// The signatures cover the raw octets, so the order of the texts matters. Buffers taken from the
// participant's pool go back through PRESContentFilteredTopic_destroyFilterProperty.
void digest(const char *buffer, uint64_t length, unsigned char (&out)[16]) {
    MOXCdrMD5 md5;
    MOXCdrMD5_init(&md5);
    while (length > 0) {
        // The append call takes a signed 32-bit length, so a long buffer is fed in pieces:
        // 0x90000000 octets go as 0x40000000, 0x40000000 and 0x10000000, with the same digest as
        // one append.
        const uint64_t chunk = length > 0x40000000u ? 0x40000000u : length;
        MOXCdrMD5_append(&md5, buffer, static_cast<int32_t>(chunk));
        buffer += chunk;
        length -= chunk;
    }
    MOXCdrMD5_finish(&md5, out);
}

// Where a property's texts lie in its buffer, and whether they lie there
// as they must: each present text and parameter inside the first length
// octets, terminated there, in order, and nothing past the last parameter.
class PropertyLayout {
  public:
    explicit PropertyLayout(const PRESContentFilterProperty &property) : p_(property) {}

    // Walks the texts with end_ as the offset just past the last accepted NUL. For "F", "T",
    // "MOXSQLFILTER", "x>%0" and one parameter "5", end_ goes 2, 4, 17, 22, 24, and a length of 24
    // passes. A gap before a named text is accepted, as only an offset below end_ is refused, but
    // parameters must follow each other directly.
    bool check() {
        if (p_.length > p_.maximum || p_.parameterCount < 0 ||
            p_.parameterCount > kMaxContentFilterParameters) {
            return false;
        }
        if (p_.buffer == nullptr) {
            // Nothing to lie anywhere.
            return p_.length == 0 && p_.contentFilterName == nullptr &&
                   p_.relatedTopicName == nullptr && p_.filterName == nullptr &&
                   p_.filterExpression == nullptr && p_.parameterCount == 0;
        }
        for (const char *text :
             {p_.contentFilterName, p_.relatedTopicName, p_.filterName, p_.filterExpression}) {
            if (text != nullptr && !take(text)) {
                return false;
            }
        }
        if (p_.parameters == nullptr) {
            return p_.parameterCount == 0 && end_ == p_.length;
        }
        // With no parameters the pointer may equal buffer + length, so the end is allowed here.
        // The call also moves end_ to the place where the loop reads the first parameter.
        if (!at(p_.parameters, &end_, true)) {
            return false;
        }
        for (int32_t i = 0; i < p_.parameterCount; ++i) {
            parameterArray_[i] = p_.buffer + end_;
            if (!takeAt(end_)) {
                return false;
            }
        }
        return end_ == p_.length;
    }

    // Valid after check().
    const char *const *parameters() const { return parameterArray_; }

  private:
    // The text's offset when it lies at or after the end of the last one
    // (at the end itself when atEnd is allowed and it is empty space).
    bool at(const char *text, uint64_t *offset, bool atEndAllowed) const {
        // Compared as integers, because a pointer from outside the buffer may not be ordered
        // against or subtracted from one inside it.
        const uintptr_t base = reinterpret_cast<uintptr_t>(p_.buffer);
        const uintptr_t address = reinterpret_cast<uintptr_t>(text);
        if (address < base) {
            return false;
        }
        const uint64_t o = address - base;
        if (o < end_ || o > p_.length || (o == p_.length && !atEndAllowed)) {
            return false;
        }
        *offset = o;
        return true;
    }
    bool take(const char *text) {
        uint64_t offset = 0;
        return at(text, &offset, false) && takeAt(offset);
    }
    bool takeAt(uint64_t offset) {
        if (offset >= p_.length) {
            return false;
        }
        // The search stops at length, so a text without a NUL before the end is refused rather
        // than read past it.
        const void *nul = std::memchr(p_.buffer + offset, '\0', p_.length - offset);
        if (nul == nullptr) {
            return false;
        }
        end_ = static_cast<uint64_t>(static_cast<const char *>(nul) - p_.buffer) + 1;
        return true;
    }

    // Held by reference, so the property must outlive the layout; what parameters() gives also
    // points into its buffer.
    const PRESContentFilterProperty &p_;
    uint64_t end_ = 0;
    const char *parameterArray_[kMaxContentFilterParameters] = {};
};

// Whether an expression of the class, with its parameters, names no
// meta-field. The classes of the SQL family write every meta-field as an
// '@' name (the default class reads nothing at all); an '@' anywhere, in a
// literal too, counts as one. Of any other class nothing is known.
bool namesNoMetaField(const char *className, const char *expression, const char *const *parameters,
                      int32_t parameterCount) {
    if (className == nullptr ||
        (std::strcmp(className, "DDSSQL") != 0 && std::strcmp(className, "DDSSTRINGMATCH") != 0 &&
         std::strcmp(className, PRESParticipant_getDefaultContentFilterName()) != 0)) {
        return false;
    }
    // A false answer only leaves sampleInfoUnused at 0, so the plain search may err that way:
    // "name = 'a@b'" counts as naming a meta-field.
    if (std::strchr(expression, '@') != nullptr) {
        return false;
    }
    for (int32_t i = 0; i < parameterCount; ++i) {
        if (std::strchr(parameters[i], '@') != nullptr) {
            return false;
        }
    }
    return true;
}

void logRefused() {
    PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "content filter property");
}

// Appends one text with its NUL to the property's buffer.
class PropertyWriter {
  public:
    PropertyWriter(PRESContentFilterProperty &property, const char *topicName, const char *typeName)
        : p_(property), topicName_(topicName), typeName_(typeName) {}

    // The property's length is the write position and grows only on success. size includes the
    // NUL: at length 22 with a maximum of 24, "5" fits (24) and "10" does not (25). The sum is
    // taken in 64 bits, so it does not wrap.
    char *append(const char *text, const char *label) {
        const uint64_t size = std::strlen(text) + 1;
        if (p_.length + size > p_.maximum) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PARTICIPANT_FILTER_PROPERTY_TOO_LONG_sssuu,
                              topicName_, typeName_, label, static_cast<unsigned>(p_.length + size),
                              static_cast<unsigned>(p_.maximum));
            return nullptr;
        }
        char *at = p_.buffer + p_.length;
        std::memcpy(at, text, size);
        p_.length += static_cast<uint32_t>(size);
        return at;
    }

  private:
    PRESContentFilterProperty &p_;
    const char *topicName_;
    const char *typeName_;
};

} // namespace

namespace pavo::pres::participant {

bool contentFilterPropertyIsLaidOut(const PRESContentFilterProperty &property) {
    PropertyLayout layout(property);
    return layout.check();
}

} // namespace pavo::pres::participant

extern "C" {

// Fills in the functions of the default class, whose evaluation returns 1 for each sample. The
// argument must not be null; it is returned so that the call can be nested.
struct PRESContentFilteredTopicProperty *PRESParticipant_getDefaultContentFilteredTopicProperty(
    struct PRESContentFilteredTopicProperty *property) {
    std::memset(property, 0, sizeof(*property));
    PRESContentFilteredTopicImmutableProperty &fixed = property->imutable;
    fixed.compile = PRESContentFilterSQLCompile;
    fixed.evaluate = PRESContentFilterSQLEvaluate;
    fixed.evaluateOnSerialized = PRESContentFilterSQLEvaluateOnSerialized;
    fixed.query = PRESContentFilterSQLQuery;
    fixed.finalize = PRESContentFilterSQLFinalize;
    PRESContentFilteredTopicPolicy &policy = property->mutableProperty.filterPolicy;
    unset(&policy.filterType);
    policy.preferDeserializedEvaluation = 1;
    return property;
}

// Gives 1 with doFilter 0 when the property asks for no filter, 1 with doFilter 1 after a
// compilation with error code 0, and 0 otherwise. doFilter is raised only after compiling, so a
// failed build leaves it at 0. The class is looked up without counting a user.
int PRESParticipant_createContentFilteredTopicPolicy(
    struct PRESParticipant *participant, int *failReason, void *owner,
    const struct PRESContentFilterProperty *property, struct PRESContentFilteredTopicPolicy *policy,
    const struct PRESContentFilteredTopicPolicy *previous, struct MOXCdrTypeCode *typeCode,
    PRESTypePluginOuterOperation typeOperation, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    // The previous policy may be the one being rebuilt.
    PRESContentFilteredTopicPolicy before{};
    // Saved before the first write to policy, because the old handle is still needed after
    // policy->handle is overwritten.
    if (previous != nullptr) {
        before = *previous;
    }
    policy->doFilter = 0;
    policy->sampleInfoUnused = 0;
    if (property == nullptr || property->contentFilterName == nullptr ||
        property->filterExpression == nullptr) {
        return 1;
    }
    if (property->relatedTopicName == nullptr || property->filterName == nullptr) {
        return 0;
    }
    PropertyLayout layout(*property);
    if (!layout.check()) {
        logRefused();
        return 0;
    }
    PRESContentFilter filter;
    REDAWeakReference filterType;
    if (!PRESParticipant_lookupContentFilterType(participant, property->filterName, &filter,
                                                 &filterType, 0, worker)) {
        return 0;
    }
    policy->evaluate = filter.evaluate;
    policy->evaluateOnSerialized = filter.evaluateOnSerialized;
    policy->query = filter.query;
    policy->finalize = filter.finalize;
    policy->filterObject = filter.filterObject;
    policy->preferDeserializedEvaluation = filter.preferDeserializedEvaluation;
    // For DDSSQL and DDSSTRINGMATCH the compile call gets no previous handle, and the old one is
    // finalized below, only once the new one has compiled. Other classes receive the previous
    // handle in the compile call, and it is not finalized here.
    const bool finalizeAfter = previous != nullptr && compilesAfresh(property->filterName);
    void *given = previous != nullptr && !finalizeAfter ? before.handle : nullptr;
    // Starts as an error, so a class without a compile function, or one that never writes the
    // code, is refused.
    int error = 1;
    // An owner at 0x7f1234567890 gives 0x34567890. The policy stores the same value that compile
    // received, since finalizing passes it on again.
    const int32_t context = filterContextOf(owner);
    policy->handle = filter.compile != nullptr
                         ? filter.compile(context, filter.filterObject, property->filterExpression,
                                          layout.parameters(), property->parameterCount, typeCode,
                                          typeOperation, given, &error)
                         : nullptr;
    // Code 2 is logged as a warning but, like the other nonzero codes, ends the build and becomes
    // the fail reason.
    if (error != 0) {
        logFilterCompileError(error, false);
        setFailReason(failReason, error);
        return 0;
    }
    if (finalizeAfter && filter.finalize != nullptr) {
        filter.finalize(context, filter.filterObject, before.handle);
    }
    policy->doFilter = 1;
    policy->sampleInfoUnused = namesNoMetaField(property->filterName, property->filterExpression,
                                                layout.parameters(), property->parameterCount)
                                   ? 1
                                   : 0;
    policy->context = context;
    policy->filterType = filterType;
    PRESContentFilteredTopic_createFilterSignature(property, policy);
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Does nothing for a null policy or one without a finalize function. The fields are not reset, so
// a second call would pass the same handle again.
void PRESParticipant_finalizeContentFilteredTopicPolicy(
    struct PRESContentFilteredTopicPolicy *policy) {
    if (policy != nullptr && policy->finalize != nullptr) {
        policy->finalize(policy->context, policy->filterObject, policy->handle);
    }
}

void PRESContentFilteredTopic_createFilterSignature(
    const struct PRESContentFilterProperty *property,
    struct PRESContentFilteredTopicPolicy *policy) {
    // An empty property gets all-zero signatures, which also keeps length - 1 below from wrapping.
    if (property->length == 0 || property->buffer == nullptr) {
        std::memset(policy->legacySignature, 0, sizeof(policy->legacySignature));
        std::memset(policy->signature, 0, sizeof(policy->signature));
        return;
    }
    // Of a 24-octet buffer the legacy signature covers the first 23, leaving out the final NUL,
    // and the other covers all 24.
    digest(property->buffer, property->length - 1u, policy->legacySignature);
    digest(property->buffer, property->length, policy->signature);
}

// Copies into the buffer the destination already has and leaves its buffer and maximum unchanged.
// The layout check comes first because rebase subtracts the source's buffer from each pointer,
// which requires them to lie inside it.
int PRESParticipant_copyContentFilterProperty(struct PRESContentFilterProperty *destination,
                                              const struct PRESContentFilterProperty *source) {
    if (!contentFilterPropertyIsLaidOut(*source)) {
        logRefused();
        return 0;
    }
    if (source->length > destination->maximum ||
        (source->length > 0 && destination->buffer == nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy content filter property");
        return 0;
    }
    // The same octets, so the copy has the same signatures.
    if (source->length > 0) {
        std::memcpy(destination->buffer, source->buffer, source->length);
    }
    // A text at offset 4 of the source buffer is found at offset 4 of the destination's; an absent
    // text stays null.
    const auto rebase = [&](const char *text) -> char * {
        return text != nullptr ? destination->buffer + (text - source->buffer) : nullptr;
    };
    destination->contentFilterName = rebase(source->contentFilterName);
    destination->relatedTopicName = rebase(source->relatedTopicName);
    destination->filterName = rebase(source->filterName);
    destination->filterExpression = rebase(source->filterExpression);
    destination->parameters = rebase(source->parameters);
    destination->parameterCount = source->parameterCount;
    destination->length = source->length;
    return 1;
}

// Here key is the reference to the topic's own name; the read-only area gives the related topic
// and the class, the read-write area the expression and parameters. On success the caller must
// give the pool buffer back with PRESContentFilteredTopic_destroyFilterProperty; on failure the
// property is left zeroed.
int PRESContentFilteredTopic_createFilterProperty(struct PRESParticipant *participant,
                                                  struct PRESContentFilterProperty *property,
                                                  const void *key, const void *readOnlyArea,
                                                  const void *readWriteArea,
                                                  struct REDAWorker *worker) {
    const auto *name = static_cast<const REDAWeakReference *>(key);
    const auto *ro = static_cast<const PRESContentFilteredTopicRO *>(readOnlyArea);
    const auto *rw = static_cast<const PRESContentFilteredTopicRW *>(readWriteArea);
    std::memset(property, 0, sizeof(*property));
    const char *typeName = PRESTopic_getTypeName(ro->relatedTopic, worker);
    const char *topicName = PRESTopic_getTopicName(ro->relatedTopic, worker);
    if (typeName == nullptr || topicName == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "topic name and type name");
        return 0;
    }
    auto *buffer = static_cast<char *>(
        REDAFastBufferPool_getBufferWithSize(participant->contentFilterPropertyPool, -1));
    if (buffer == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, "content filter property");
        return 0;
    }
    property->buffer = buffer;
    property->maximum = static_cast<uint32_t>(
        REDAFastBufferPool_getBufferSize(participant->contentFilterPropertyPool));
    const char *ownName =
        PRESParticipant_getStringFromStringWeakReference(participant, name, worker);
    const char *className =
        PRESParticipant_getContentFilterTypeName(participant, &ro->filterTypeWR, worker);
    bool ok = ownName != nullptr;
    if (ok && className == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "filter name");
        ok = false;
    }
    PropertyWriter writer(*property, topicName, typeName);
    // The chain appends in the order the layout check expects and stops at the first text that
    // does not fit, which append has then logged.
    ok = ok && (property->contentFilterName = writer.append(ownName, "content filter name")) &&
         (property->relatedTopicName = writer.append(topicName, "related topic name")) &&
         (property->filterName = writer.append(className, "filter name")) &&
         (property->filterExpression = writer.append(
              rw->filterExpression != nullptr ? rw->filterExpression : "", "filter expression"));
    if (ok) {
        // Set even without parameters; it then equals buffer + length, which the layout check
        // accepts.
        property->parameters = property->buffer + property->length;
        for (int32_t i = 0; ok && i < rw->parameterCount; ++i) {
            const char *parameter = rw->parameters[i] != nullptr ? rw->parameters[i] : "";
            ok = writer.append(parameter, "filter parameters") != nullptr;
        }
        property->parameterCount = rw->parameterCount;
    }
    if (!ok) {
        PRESContentFilteredTopic_destroyFilterProperty(participant, property);
        return 0;
    }
    return 1;
}

// Zeroing the property clears the buffer pointer, so a repeated call does not return the same
// buffer twice.
void PRESContentFilteredTopic_destroyFilterProperty(struct PRESParticipant *participant,
                                                    struct PRESContentFilterProperty *property) {
    if (property->buffer != nullptr) {
        REDAFastBufferPool_returnBuffer(participant->contentFilterPropertyPool, property->buffer);
    }
    std::memset(property, 0, sizeof(*property));
}

} // extern "C"
