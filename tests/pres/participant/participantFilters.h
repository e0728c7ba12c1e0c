// The participant with a topic to filter, the service slots the content
// filter and group calls reach, recording filter classes, and the heap
// buffers the content-filtered topic calls take over.
#ifndef tests_pres_participantFilters_h
#define tests_pres_participantFilters_h
#include <cstring>
#include <string>
#include <vector>

#include "osapi/osapi_heap.h"
#include "participantEntities.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantEndpoint.h"

namespace prestest {

// A filter class that records its compilations and finalizations. Each
// compilation answers a new handle, or nextError when that is set.
class FilterDouble {
  public:
    struct Compile {
        int32_t context;
        std::string expression;
        std::vector<std::string> parameters;
        MOXCdrTypeCode *typeCode;
        void *previous;
        void *handle;
    };

    PRESContentFilter filter() {
        PRESContentFilter f{};
        f.compile = compile;
        f.evaluate = evaluate;
        f.query = query;
        f.finalize = finalize;
        f.filterObject = this;
        return f;
    }

    int nextError = 0;
    std::vector<Compile> compiles;
    std::vector<void *> finalized;

  private:
    static void *compile(int32_t context, void *object, const char *expression,
                         const char *const *parameters, int32_t count, MOXCdrTypeCode *typeCode,
                         PRESTypePluginOuterOperation, void *previous, int *error) {
        auto *self = static_cast<FilterDouble *>(object);
        Compile c{context, expression != nullptr ? expression : "<null>", {}, typeCode, previous,
                  nullptr};
        for (int32_t i = 0; i < count; ++i) {
            c.parameters.emplace_back(parameters[i]);
        }
        *error = self->nextError;
        if (*error == 0) {
            c.handle = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + self->handles_++));
        }
        self->compiles.push_back(c);
        return c.handle;
    }
    static int evaluate(int32_t, void *, void *, const void *, const void *) { return 1; }
    static int query(int32_t, void *, void *, const void *) { return 0; }
    static void finalize(int32_t, void *object, void *handle) {
        static_cast<FilterDouble *>(object)->finalized.push_back(handle);
    }

    int handles_ = 0;
};

class ParticipantFilters : public ParticipantEntities {
  protected:
    void SetUp() override {
        ParticipantEntities::SetUp();
        PRESServiceOperation *o = service_.record()->operations;
        o[PRES_SERVICE_SLOT_CREATE_GROUP] = reinterpret_cast<PRESServiceOperation>(createGroup);
        o[PRES_SERVICE_SLOT_DESTROY_GROUP] = reinterpret_cast<PRESServiceOperation>(destroyGroup);
        o[PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE] =
            reinterpret_cast<PRESServiceOperation>(notifyPolicy);
        for (PRESLocalEndpointHead &reader : readers_) {
            reader.service = service_.record();
        }
    }
    // The participant with type "T", topic "A" of it, and the classes
    // "DDSSQL" and "U" (a user class).
    void startWithTopic() {
        start();
        ASSERT_EQ(registerType("T", newPlugin(structType("S"))), 1);
        topic_ = createTopic("A", "T");
        ASSERT_NE(topic_, nullptr);
        ASSERT_EQ(registerClass("DDSSQL", sql_), 1);
        ASSERT_EQ(registerClass("U", user_), 1);
    }
    int registerClass(const char *name, FilterDouble &filter, int *failReason = nullptr) {
        const PRESContentFilter f = filter.filter();
        return PRESParticipant_registerContentFilterType(participant_, failReason, name, &f, 0,
                                                         worker_);
    }
    // An aligned heap parameter array, its texts in the same buffer.
    static char **parameterArray(const std::vector<std::string> &texts) {
        size_t size = sizeof(char *) * (texts.size() + 1);
        for (const std::string &t : texts) {
            size += t.size() + 1;
        }
        char **array = nullptr;
        if (!MOXOsapiHeap_allocateBufferAligned(&array, size, alignof(char *))) {
            return nullptr;
        }
        char *at = reinterpret_cast<char *>(array + texts.size() + 1);
        for (size_t i = 0; i < texts.size(); ++i) {
            std::memcpy(at, texts[i].c_str(), texts[i].size() + 1);
            array[i] = at;
            at += texts[i].size() + 1;
        }
        array[texts.size()] = nullptr;
        return array;
    }
    static char *heapText(const char *text) {
        char *copy = nullptr;
        if (MOXOsapiHeap_allocateString(&copy, std::strlen(text))) {
            std::strcpy(copy, text);
        }
        return copy;
    }
    PRESContentFilteredTopic *createFiltered(const char *name, const char *expression,
                                             const std::vector<std::string> &parameters,
                                             const char *className, int *failReason = nullptr,
                                             PRESTopic *related = nullptr) {
        return PRESParticipant_createContentFilteredTopic(
            participant_, failReason, name, related != nullptr ? related : topic_, expression,
            parameterArray(parameters), static_cast<int32_t>(parameters.size()), className, nullptr,
            worker_);
    }
    int attach(PRESContentFilteredTopic *topic, int reader, int *failReason = nullptr) {
        return PRESContentFilteredTopic_associateReader(topic, &readers_[reader], failReason,
                                                        worker_);
    }
    int detach(int reader) {
        return PRESContentFilteredTopic_disassociateReader(participant_, &readers_[reader], nullptr,
                                                           worker_);
    }
    PRESContentFilteredTopicRW filteredRecord(PRESContentFilteredTopic *topic) {
        PRESContentFilteredTopicRW rw{};
        EXPECT_TRUE(readRecord(participant_->cursors.contentFilteredTopic, topic->selfWR, &rw));
        return rw;
    }
    int localEndpoints(PRESTopic *topic) {
        PRESLocalTopicRW rw{};
        EXPECT_TRUE(readRecord(participant_->cursors.localTopic[0], topic->selfWR, &rw));
        return rw.localEndpointCount;
    }
    int classUsers(const char *name) {
        REDAWeakReference type;
        PRESContentFilterTypeRW rw{};
        if (!PRESParticipant_lookupContentFilterType(participant_, name, nullptr, &type, 0,
                                                     worker_) ||
            !readRecord(participant_->cursors.contentFilterType, type, &rw)) {
            return -1;
        }
        return rw.referenceCount;
    }

    // What a notification was given, copied while it ran.
    struct Notification {
        void *reader;
        PRESContentFilteredTopicPolicy policy;
        std::string buffer;
        std::string expression;
    };
    static void *createGroup(PRESService *s, int *failReason, void *word, int kind,
                             const void *property, void *listener, int32_t listenerMask,
                             REDAExclusiveArea *groupArea, REDAWorker *worker) {
        return reinterpret_cast<void *>(pavo::test::RecordingService::record(
            PRES_SERVICE_SLOT_CREATE_GROUP, s,
            {reinterpret_cast<uintptr_t>(failReason), reinterpret_cast<uintptr_t>(word),
             static_cast<uintptr_t>(kind), reinterpret_cast<uintptr_t>(property),
             reinterpret_cast<uintptr_t>(listener), static_cast<uintptr_t>(listenerMask),
             reinterpret_cast<uintptr_t>(groupArea)},
            worker));
    }
    static int destroyGroup(PRESService *s, int *failReason, void *group, REDAWorker *worker) {
        return static_cast<int>(pavo::test::RecordingService::record(
            PRES_SERVICE_SLOT_DESTROY_GROUP, s,
            {reinterpret_cast<uintptr_t>(failReason), reinterpret_cast<uintptr_t>(group)}, worker));
    }
    static int notifyPolicy(PRESService *s, void *reader, int32_t word,
                            const PRESContentFilteredTopicPolicy *policy,
                            const PRESContentFilterProperty *property, REDAWorker *worker) {
        live_->notified_.push_back(
            {reader, *policy, std::string(property->buffer, property->length),
             property->filterExpression != nullptr ? property->filterExpression : ""});
        return static_cast<int>(pavo::test::RecordingService::record(
            PRES_SERVICE_SLOT_NOTIFY_OF_CONTENT_FILTER_POLICY_CHANGE, s,
            {reinterpret_cast<uintptr_t>(reader), static_cast<uintptr_t>(word),
             reinterpret_cast<uintptr_t>(policy), reinterpret_cast<uintptr_t>(property)},
            worker));
    }

    struct Live {
        explicit Live(ParticipantFilters *self) { live_ = self; }
        ~Live() { live_ = nullptr; }
    };
    static inline ParticipantFilters *live_ = nullptr;
    Live liveScope_{this};

    FilterDouble sql_;
    FilterDouble user_;
    PRESTopic *topic_ = nullptr;
    PRESLocalEndpointHead readers_[3]{};
    std::vector<Notification> notified_;
};

} // namespace prestest

#endif
