// Local readers created through the enabled pub/sub service on a topic of a
// registered test type and enabled by the service: the type's size bound
// and the encapsulations it is asked for are scripted, and a recording
// local-endpoint configuration listener stands for discovery.
#ifndef tests_pres_psService_psReaderEnableFixture_h
#define tests_pres_psService_psReaderEnableFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "event/event_passiveGenerator.h"
#include "mig/mig_receivedSample.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_topic.h"
#include "pres/psServiceStandIns.hpp"
#include "psServiceFixture.h"
#include "support/typePluginDoubles.h"

namespace pstest {

// What the type plugin answers and was asked.
struct SizeScript {
    static inline uint32_t size = 61;
    static inline uint32_t bySecondId = 0; // the answer for encapsulation 7 when nonzero
    static inline std::vector<uint16_t> asked;
    static uint32_t answer(void *, int, uint16_t id, uint32_t) {
        asked.push_back(id);
        return id == 7 && bySecondId != 0 ? bySecondId : size;
    }
};

// The discovery side of the service: counts the enabled endpoints it was
// told of, and fails them while failing is set.
struct RecordingConfigListener {
    PRESLocalEndpointConfigListener parent{&onEnabled, nullptr, nullptr};
    std::vector<MIGRtpsGuid> enabled;
    std::vector<std::string> topics;
    std::vector<std::string> propertyNames;
    bool failing = false;

    static int onEnabled(PRESLocalEndpointConfigListener *listener, const MIGRtpsGuid *guid,
                         const PRESLocalEndpointConfigEvent *event, REDAWorker *) {
        auto *self = reinterpret_cast<RecordingConfigListener *>(listener);
        self->enabled.push_back(*guid);
        const auto *p = static_cast<const PRESPsAnonReaderProperty *>(event->property);
        self->topics.emplace_back(p->topicName);
        const PRESSequenceProperty &list = p->parent.parent.property.properties;
        for (uint32_t i = 0; i < list.length; ++i) {
            self->propertyNames.emplace_back(list.properties[i].name);
        }
        return self->failing ? 0 : 1;
    }
};

// A received DATA numbered sn over its own copy of the words given, after
// a CDR little-endian encapsulation header, with a source timestamp, as a
// remote writer queue receives it.
struct ReceivedData {
    std::vector<unsigned char> payload{0x00, 0x01, 0x00, 0x00};
    MOXNtpTime timestamp{1, 0};
    MIGReceivedSample record{};
    ReceivedData(uint32_t sn, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            for (int b = 0; b < 4; ++b) {
                payload.push_back(static_cast<unsigned char>(w >> (8 * b)));
            }
        }
        record.sn = REDASequenceNumber{0, sn};
        record.secondSn = record.sn;
        record.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        record.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        record.sourceTimestampPresent = 1;
        record.sourceTimestamp = &timestamp;
        record.submessageFlags = 0x04 | 0x01;
        MOXCdrStream_init(&record.inlineQosStream);
        record.serializedData = REDABuffer{static_cast<int32_t>(payload.size()),
                                           reinterpret_cast<char *>(payload.data())};
    }
    ReceivedData(const ReceivedData &) = delete;
    ReceivedData &operator=(const ReceivedData &) = delete;
};

// A content filter property laid out in one buffer: class, topic, filter
// name, expression.
struct FilterProperty {
    char text[64] = {};
    PRESContentFilterProperty property{};
    explicit FilterProperty(uint32_t length = 0) {
        static constexpr char kTexts[] = "DDSSQL\0Square\0f\0x > 1";
        std::memcpy(text, kTexts, sizeof(kTexts));
        property.maximum = sizeof(text);
        property.length = length != 0 ? length : static_cast<uint32_t>(sizeof(kTexts));
        property.buffer = text;
        property.contentFilterName = text;
        property.relatedTopicName = text + 7;
        property.filterName = text + 14;
        property.filterExpression = text + 16;
    }
};

class ReaderEnableFixture : public PsServiceFixture {
  protected:
    // A reader's destroy detaches it from the participant's content-filtered
    // topics with the service's area held: that area ranks below the
    // participant's.
    ReaderEnableFixture() { serviceArea_ = env_.area(19, "service"); }
    void SetUp() override {
        PsServiceFixture::SetUp();
        SizeScript::size = 61;
        SizeScript::bySecondId = 0;
        SizeScript::asked.clear();
        saved_ = pavo::pres::psServiceStandInHooks();
    }
    void TearDown() override {
        pavo::pres::psServiceStandInHooks() = saved_;
        if (service_ != nullptr) {
            for (PRESLocalEndpoint *e : readers_) {
                // Topic queries refuse the destroy: they go first, as a user's would.
                (void)PRESPsReader_destroyAllTopicQueries(reinterpret_cast<PRESPsReader *>(e),
                                                          nullptr, worker_);
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e,
                                                             worker_),
                          1);
            }
            for (void *g : groups_) {
                int reason = 0;
                EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, g, worker_), 1);
            }
        }
        if (topic_ != nullptr) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, topic_, worker_), 1);
        }
        PsServiceFixture::TearDown();
    }

    // The service, enabled (with its communication services), and the
    // topic "Square" of type "T".
    void start() {
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        int reason = 0;
        ASSERT_EQ(slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        type_ = std::make_unique<pavo::test::TypePluginDouble>(
            corpus_.aggregate(MOX_CDR_TK_STRUCT, "T", {corpus_.member("a", &MOXCdr_g_tc_long)}));
        type_->plugin.getSerializedSampleMaxSize = &SizeScript::answer;
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, &type_->plugin, "T",
                                               type_->registrationData(), worker_),
                  1);
        topic_ = PRESParticipant_createTopic(participant_, nullptr, nullptr, "Square", "T", 0x0A,
                                             nullptr, nullptr, 0, worker_);
        ASSERT_NE(topic_, nullptr);
        ASSERT_EQ(PRESTopic_enable(topic_, &reason, worker_), 1);
        service_->localEndpointConfigListener = &discovery_.parent;
    }

    // The service's due events run on this thread (a filter change is
    // announced by its event); true when the pass completed.
    bool fire() {
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        return MOXEventPassiveGenerator_fire(g, worker_) != 0;
    }

    void *subscriber(int32_t accessScope = 0) {
        PRESPsReaderGroupProperty p{};
        p.presentation.groupPresentationWord = 1;
        p.presentation.presentation.accessScope = accessScope;
        p.subscriberAutoEnable = 0;
        int reason = 0;
        void *g = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &p, nullptr,
                                            0, nullptr, worker_);
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, g, worker_), 1);
        groups_.push_back(g);
        return g;
    }

    // A reader property with the defaults, and the list behind its
    // properties (names and values copied in).
    struct ReaderProperty {
        PRESPsSrAnnouncementReaderProperty p{};
        std::vector<std::unique_ptr<std::string>> texts;
        std::vector<PRESProperty> entries;
        // Not asserted as a remote reader of its own service (the fixture's
        // participant area ranks below the service's) unless a test asks.
        ReaderProperty() {
            PRESPsSrReaderProperty_initialize(&p.parent);
            p.parent.ownMatch = 0;
        }
        PRESPsSrReaderProperty &operator*() { return p.parent; }
        PRESPsSrReaderProperty *operator->() { return &p.parent; }
        void set(const char *name, const char *value, int32_t propagate = 0) {
            texts.push_back(std::make_unique<std::string>(name));
            char *n = texts.back()->data();
            texts.push_back(std::make_unique<std::string>(value));
            entries.push_back(PRESProperty{n, texts.back()->data(), propagate});
            PRESSequenceProperty &list = p.parent.property.properties;
            list.properties = entries.data();
            list.length = static_cast<uint32_t>(entries.size());
            list.maximum = list.length;
        }
    };

    PRESLocalEndpoint *reader(void *group, uint32_t objectId, ReaderProperty *property = nullptr) {
        int reason = 0;
        ReaderProperty defaults;
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, group, &topic_->selfWR, &type_->plugin,
            static_cast<int32_t>(objectId), property != nullptr ? &property->p : &defaults.p,
            nullptr, 0, 0, worker_));
        EXPECT_NE(e, nullptr) << std::hex << objectId << " " << reason;
        if (e != nullptr) {
            readers_.push_back(e);
        }
        return e;
    }

    int enable(PRESLocalEndpoint *e) {
        int reason = 0;
        return PRESPsService_enableLocalEndpoint(&service_->parent, &reason, e, worker_);
    }

    static PRESPsServiceReaderRW *area(PRESLocalEndpoint *e) {
        return reinterpret_cast<PRESPsServiceReaderRW *>(
            reinterpret_cast<char *>(e) - offsetof(PRESPsServiceReaderRW, localEndpoint));
    }
    static PRESCstReaderCollator *collator(PRESLocalEndpoint *e) {
        return static_cast<PRESCstReaderCollator *>(area(e)->queue);
    }
    static PRESPsReaderQueue *unkeyed(PRESLocalEndpoint *e) {
        return static_cast<PRESPsReaderQueue *>(area(e)->queue);
    }

    tctest::Corpus corpus_;
    std::unique_ptr<pavo::test::TypePluginDouble> type_;
    PRESTopic *topic_ = nullptr;
    std::vector<void *> groups_;
    std::vector<PRESLocalEndpoint *> readers_;
    RecordingConfigListener discovery_;
    pavo::pres::PsServiceStandInHooks saved_{};
};

} // namespace pstest

#endif
