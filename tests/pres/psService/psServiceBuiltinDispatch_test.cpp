// The dispatch of built-in channel samples: every topic, kind and sample
// state to its handler, the loans each path takes and gives back, the
// attribution of messages to their sending participant, and the
// instance-state responses queued on their reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "builtinRequestFixture.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_sampleInfo.h"
#include "psService/PsServiceRemoteEndpointI.h"
#include "support/logCapture.h"

namespace isrtest {
namespace {

using pavo::test::LogCapture;
using BuiltinDispatchSample = FakeForwarder::Sample;

inline std::vector<std::string> *builtinDispatchG_calls = nullptr;

PRESSampleInfo infoFrom(const uint32_t *prefix, bool alive, bool valid) {
    PRESSampleInfo info{};
    info.instanceState = alive ? PRES_INSTANCE_STATE_ALIVE : PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
    info.validData = valid ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 4; ++b) {
            info.publicationHandle.keyHash[4 * i + b] =
                static_cast<unsigned char>(prefix[i] >> (24 - 8 * b));
        }
    }
    info.publicationHandle.length = 16;
    return info;
}

// The participant's handler a security message was handed to, told by the
// dispatch's line for it.
constexpr struct {
    const char *line;
    const char *handler;
} kHandlers[] = {
    {"HANDSHAKE message from remote DP", "PRESParticipant_processHandshake"},
    {"AUTH REQUEST message from remote DP", "PRESParticipant_processAuthRequest"},
    {"crypto tokens from remote DP", "PRESParticipant_processParticipantCryptoTokens"},
    {"key revision tokens from remote DP", "PRESParticipant_processKeyRevisionInfoTokens"},
    {"credential token from remote DP", "PRESParticipant_processIdentityCredentialToken"},
};

class BuiltinDispatch : public BuiltinRequests {
  protected:
    void SetUp() override {
        BuiltinRequests::SetUp();
        builtinDispatchG_calls = &calls_;
        pavo::pres::psServiceStandInHooks().called = [](const char *name) {
            if (std::strcmp(name, "PRESPsService_dispatchReceivedTopicQuerySample") == 0) {
                builtinDispatchG_calls->push_back(name);
            }
        };
        addRemoteParticipant();
        openSecurityChannel();
        participant_->locatorPingChannel = &pingChannel_;
        service_->enabled = 1; // the event handlers run only for an enabled service
        ASSERT_EQ(PRESInstanceStateRequestService_assert(participant_, worker_), 1);
    }
    void TearDown() override {
        service_->enabled = 0;
        participant_->locatorPingChannel = nullptr;
        builtinDispatchG_calls = nullptr;
        BuiltinRequests::TearDown();
    }

    // log: the test's capture, if it has one (a nested capture would clear
    // it).
    int dispatch(const char *topic, int32_t kind, BuiltinDispatchSample *sample,
                 PRESSampleInfo *info, const LogCapture *capture = nullptr) {
        int reason = 0;
        std::optional<LogCapture> own;
        if (capture == nullptr) {
            own.emplace(PRESLog_setBitmaps);
            capture = &*own;
        }
        const LogCapture &log = *capture;
        std::vector<int> before;
        for (const auto &h : kHandlers) {
            before.push_back(log.count(h.line));
        }
        const int result = PRESPsService_dispatchBuiltinChannelSample(
            &service_->parent, &reason, topic, kind, nullptr, sample, info, worker_);
        for (size_t i = 0; i < std::size(kHandlers); ++i) {
            if (log.count(kHandlers[i].line) > before[i]) {
                calls_.push_back(kHandlers[i].handler);
            }
        }
        return result;
    }
    // Names the events now waiting, then runs them.
    std::vector<std::string> takeEvents() {
        std::vector<std::string> names;
        const auto *tokens = reinterpret_cast<const MOXEventListener *>(
            &service_->eventListeners[pavo::pres::psService::kProcessEndpointCryptoTokensListener]);
        for (const MOXEventListener *l : pendingEvents()) {
            if (l == reinterpret_cast<const MOXEventListener *>(&isr()->processRequestListener)) {
                names.push_back("PROCESS INSTANCE STATE REQUEST");
            } else if (l == reinterpret_cast<const MOXEventListener *>(
                                &isr()->processResponseListener)) {
                names.push_back("PROCESS INSTANCE STATE RESPONSE");
            } else if (l == reinterpret_cast<const MOXEventListener *>(&isr()->sendListener)) {
                names.push_back("SEND");
            } else if (l == tokens) {
                names.push_back("DISPATCH SAMPLE");
            } else {
                names.push_back("other");
            }
        }
        fire();
        return names;
    }
    PRESParticipantGenericMessage message(uint32_t sourceEndpoint) const {
        PRESParticipantGenericMessage m{};
        m.sourceGuid = remoteGuid(0x000001C1);
        m.sourceEndpointGuid = remoteGuid(sourceEndpoint);
        m.destinationEndpointGuid = localGuid(kWriterOid);
        return m;
    }

    std::vector<std::string> calls_;
    int pingChannel_ = 0;
};

TEST_F(BuiltinDispatch, EveryTopicKindAndSampleStateReachesItsHandler) {
    constexpr const char *kRequest = PRES_SERVICE_REQUEST_TOPIC_NAME;
    constexpr const char *kGeneric = PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME;
    // What a sample with data reaches; without data only the topic query
    // (which looks at its sample itself) is handed on.
    const struct {
        const char *topic;
        int32_t kind;
        const char *withData;
        bool evenWithoutData;
    } rows[] = {
        {kRequest, 0, "", false},
        {kRequest, 1, "", false},
        {kRequest, 2, "reachability", false},
        {kRequest, 3, "PROCESS INSTANCE STATE REQUEST", false},
        {kRequest, 4, "", false},
        {kGeneric, 0, "", false},
        {kGeneric, 1, "PRESParticipant_processHandshake", false},
        {kGeneric, 2, "PRESParticipant_processAuthRequest", false},
        {kGeneric, 3, "PRESParticipant_processParticipantCryptoTokens", false},
        {kGeneric, 4, "DISPATCH SAMPLE,processed", false},
        {kGeneric, 5, "DISPATCH SAMPLE,processed", false},
        {kGeneric, 6, "PRESParticipant_processAuthRequest", false},
        {kGeneric, 7, "PRESParticipant_processKeyRevisionInfoTokens", false},
        {kGeneric, 8, "", false},
        {kGeneric, 9, "PRESParticipant_processIdentityCredentialToken", false},
        {kGeneric, 10, "", false},
        {"DDSOtherRequest", 3, "", false},
    };
    LogCapture log(PRESLog_setBitmaps);
    for (const auto &row : rows) {
        for (int state = 0; state < 4; ++state) {
            const bool alive = (state & 1) != 0;
            const bool valid = (state & 2) != 0;
            SCOPED_TRACE(std::string(row.topic) + " kind " + std::to_string(row.kind) +
                         (alive ? " alive" : " not alive") + (valid ? " valid" : " no data"));
            PRESSampleInfo info = infoFrom(kRemotePrefix, alive, valid);
            BuiltinDispatchSample sample{};
            const bool generic = std::strcmp(row.topic, kGeneric) == 0;
            const bool request = std::strcmp(row.topic, kRequest) == 0;
            if (generic) {
                sample = FakeForwarder::of(message(0x00000102));
            } else if (row.kind == 1) {
                PRESPsServiceTopicQueryRequest query{};
                query.topicQueryGuid = remoteGuid(0x000002C2);
                query.readerGuid = remoteGuid(0x00000207);
                sample = FakeForwarder::of(query);
            } else if (row.kind == 2) {
                PRESLocatorReachabilitySample report{};
                report.participantGuid = remoteGuid(0x000001C1);
                sample = FakeForwarder::of(report);
            } else {
                PRESInstanceStateRequest request{};
                request.readerGuid = remoteGuid(0x00000207);
                request.info.writerGuid = localGuid(kWriterOid);
                request.info.publisherObjectId = publisherOid();
                sample = FakeForwarder::of(request);
            }
            calls_.clear();
            const int loans = forwarder_.presLoansReturned;
            const int channelSamples = forwarder_.created - forwarder_.deleted;
            const int processedBefore = log.count("Received remote");
            const int result = dispatch(row.topic, row.kind, &sample, &info, &log);
            for (const std::string &event : takeEvents()) {
                calls_.insert(calls_.begin(), event);
            }
            if (log.count("Received remote") > processedBefore) {
                calls_.push_back("processed");
            }
            const bool reached = row.evenWithoutData || (alive && valid);
            std::string joined;
            for (const auto &c : calls_) {
                joined += (joined.empty() ? "" : ",") + c;
            }
            const bool reachability = request && row.kind == 2;
            if (reachability) {
                EXPECT_EQ(forwarder_.presLoansReturned, loans + 1);
                EXPECT_EQ(joined, "");
            } else {
                EXPECT_EQ(joined, reached ? row.withData : "");
            }
            EXPECT_EQ(result, 1);
            // Every tracked tokens message went back with its event.
            EXPECT_EQ(forwarder_.created - forwarder_.deleted, channelSamples);
        }
    }
}

TEST_F(BuiltinDispatch, GenericMessagesForOtherParticipantsReachNoHandler) {
    PRESSampleInfo info = infoFrom(kRemotePrefix, true, true);
    const struct {
        const char *what;
        MIGRtpsGuid destination;
        bool handled;
    } cases[] = {
        {"every participant", MIGRtpsGuid{0, 0, 0, 0}, true},
        {"this participant", localGuid(0x000001C1), true},
        {"another participant", remoteGuid(0x000001C1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PRESParticipantGenericMessage m = message(0x00000102);
        m.destinationParticipantGuid = c.destination;
        BuiltinDispatchSample sample = FakeForwarder::of(m);
        calls_.clear();
        EXPECT_EQ(dispatch(PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME, 1, &sample, &info), 1);
        EXPECT_EQ(calls_.size(), c.handled ? 1u : 0u);
    }
}

TEST_F(BuiltinDispatch, TokensClaimingAnotherParticipantAreIgnored) {
    constexpr uint32_t kOther[3] = {0x51525354, 0x61626364, 0x71727374};
    const int created = forwarder_.created;
    LogCapture log(PRESLog_setBitmaps);
    const struct {
        const char *what;
        bool forgeEndpoint;
        bool forgeSource;
    } cases[] = {
        {"source endpoint of another participant", true, false},
        {"message identity of another participant", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PRESParticipantGenericMessage m = message(0x00000102);
        if (c.forgeEndpoint) {
            m.sourceEndpointGuid = {kOther[0], kOther[1], kOther[2], 0x00000102};
        }
        if (c.forgeSource) {
            m.sourceGuid = {kOther[0], kOther[1], kOther[2], 0x000001C1};
        }
        BuiltinDispatchSample sample = FakeForwarder::of(m);
        PRESSampleInfo info = infoFrom(kRemotePrefix, true, true);
        calls_.clear();
        EXPECT_EQ(dispatch(PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME, 4, &sample, &info, &log),
                  1);
        EXPECT_TRUE(pendingEvents().empty());
        EXPECT_EQ(forwarder_.created, created); // the tracked copy never made
    }
    EXPECT_EQ(log.count("Crypto tokens message naming"), 2) << log.all("\n");
    // The participant's classes: a message identity of another participant
    // reaches no handler.
    for (const int32_t messageClass : {1, 2, 3, 6, 7, 9}) {
        SCOPED_TRACE(messageClass);
        PRESParticipantGenericMessage m = message(0x00000102);
        m.sourceGuid = {kOther[0], kOther[1], kOther[2], 0x000001C1};
        BuiltinDispatchSample sample = FakeForwarder::of(m);
        PRESSampleInfo info = infoFrom(kRemotePrefix, true, true);
        calls_.clear();
        EXPECT_EQ(dispatch(PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME, messageClass, &sample,
                           &info, &log),
                  1);
        EXPECT_TRUE(calls_.empty());
    }
    EXPECT_EQ(log.count("Security message naming"), 6) << log.all("\n");
}

TEST_F(BuiltinDispatch, ReachabilityWithoutPingChannelOnlyGivesTheLoanBack) {
    participant_->locatorPingChannel = nullptr;
    PRESLocatorReachabilitySample report{};
    report.participantGuid = remoteGuid(0x000001C1);
    BuiltinDispatchSample sample = FakeForwarder::of(report);
    PRESSampleInfo info = infoFrom(kRemotePrefix, true, true);
    const int transforms = forwarder_.transformsTo;
    EXPECT_EQ(dispatch(PRES_SERVICE_REQUEST_TOPIC_NAME, 2, &sample, &info), 1);
    EXPECT_EQ(forwarder_.transformsTo, transforms);
    EXPECT_EQ(forwarder_.presLoansReturned, 1);
}

TEST_F(BuiltinDispatch, RefusedRequestsAndTransforms) {
    LogCapture log(PRESLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
    PRESSampleInfo info = infoFrom(kRemotePrefix, true, true);
    PRESInstanceStateRequest request{};
    request.readerGuid = {0x51525354, 0x61626364, 0x71727374, 0x00000207};
    BuiltinDispatchSample foreign = FakeForwarder::of(request);
    EXPECT_EQ(dispatch(PRES_SERVICE_REQUEST_TOPIC_NAME, 3, &foreign, &info), 0);
    EXPECT_EQ(log.count("is not associated with the DomainParticipant that sent the request"), 1);
    EXPECT_EQ(log.count("dispatch instance state request"), 1);
    EXPECT_TRUE(pendingEvents().empty());

    forwarder_.refuseTo = 1;
    PRESLocatorReachabilitySample report{};
    report.participantGuid = remoteGuid(0x000001C1);
    BuiltinDispatchSample reachability = FakeForwarder::of(report);
    EXPECT_EQ(dispatch(PRES_SERVICE_REQUEST_TOPIC_NAME, 2, &reachability, &info), 0);
    EXPECT_EQ(forwarder_.presLoansReturned, 1);
    EXPECT_EQ(log.count("failed to transform DDSServiceRequest sample"), 1);
    EXPECT_EQ(log.count("Failed to dispatch DDSServiceRequest request"), 1);
    BuiltinDispatchSample generic = FakeForwarder::of(message(0x00000102));
    EXPECT_EQ(dispatch(PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME, 1, &generic, &info, &log), 0);
    EXPECT_EQ(log.count("Failed to dispatch [ParticipantGenericMessage] request"), 1);
    forwarder_.refuseTo = 0;

    EXPECT_EQ(dispatch("DDSServiceRequest", 4, &generic, &info), 1);
    EXPECT_EQ(log.count("Received unknown service request 4"), 1);
    EXPECT_EQ(dispatch("Elsewhere", 1, &generic, &info), 1);
    EXPECT_EQ(log.count("Received unknown builtin channel topic name Elsewhere"), 1);
}

TEST_F(BuiltinDispatch, ResponsesQueuedOnlyForAKnownReaderMatchedWithTheWriter) {
    addReader();
    const MIGRtpsGuid writer = remoteGuid(0x00000502);
    PAVO_WriterHistory_InstanceStateDataResponse response{};
    PAVO_WriterHistory_GUID_fromPresGuid(&response.writer_guid, &writer);
    response.reader_group_oid = kSubscriberOid;
    const MIGRtpsGuid reader = readerGuid();
    LogCapture log(PRESLog_setBitmaps);

    // An unknown reader: nothing scheduled.
    const MIGRtpsGuid unknown = localGuid(0x00000507);
    EXPECT_EQ(PRESPsService_dispatchInstanceStateResponse(participant_, &response, &unknown,
                                                          &writer, worker_),
              0);
    EXPECT_TRUE(pendingEvents().empty());
    EXPECT_EQ(log.count("to process instance state response"), 1);

    // A writer the reader is not matched with: the dispose, nothing queued.
    EXPECT_EQ(PRESPsService_dispatchInstanceStateResponse(participant_, &response, &reader, &writer,
                                                          worker_),
              0);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"SEND"}));
    EXPECT_EQ(REDAInlineList_getSize(&readerRW_->istResponseList), 0);

    // Matched: the dispose and the response event; two responses in their
    // order.
    pstest::insertMatch(service_, writer, kReaderOid, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE,
                        1, worker_);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(PRESPsService_dispatchInstanceStateResponse(participant_, &response, &reader,
                                                              &writer, worker_),
                  1);
    }
    EXPECT_EQ(REDAInlineList_getSize(&readerRW_->istResponseList), 2);
    auto events = takeEvents(); // all due at once, in no promised order
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events,
              (std::vector<std::string>{"PROCESS INSTANCE STATE RESPONSE",
                                        "PROCESS INSTANCE STATE RESPONSE", "SEND", "SEND"}));
    EXPECT_EQ(g_notifyRemaining, (std::vector<int>{1, 0}));

    // No room for the copy: the dispose stays, nothing is queued.
    MOXOsapiHeap_setFailureCountdownI(1);
    EXPECT_EQ(PRESPsService_dispatchInstanceStateResponse(participant_, &response, &reader, &writer,
                                                          worker_),
              0);
    MOXOsapiHeap_setFailureCountdownI(0);
    EXPECT_EQ(REDAInlineList_getSize(&readerRW_->istResponseList), 0);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"SEND"}));
}

} // namespace
} // namespace isrtest
