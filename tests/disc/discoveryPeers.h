// Two participants that run discovery (tests/disc/discoveryStack.h) and
// talk to each other: each has its own GUID, and what one sends is handed to
// the other's message interpreter by pump(). Endpoints are made in bulk on
// topics "T<i>" of one type.
#ifndef tests_disc_discoveryPeers_h
#define tests_disc_discoveryPeers_h
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "disc/disc_participantState.h"
#include "discoveryStack.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_topic.h"

namespace disctest {

// "T<i>", the topic names.
inline std::string topicName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%d", i);
    return name;
}

// The entity key of the i-th user endpoint of a kind.
inline uint32_t objectId(int i, uint32_t kind) {
    return static_cast<uint32_t>(i + 1) << 8 | kind;
}

class PeerStack : public disctest::DiscoveryStack {
  public:
    explicit PeerStack(uint32_t instance) {
        guid_.instanceId = instance;
        peers_ = {loopback(7410)};
    }
    void TestBody() override {}

    bool make() {
        build();
        return participantBase() != nullptr && !failed();
    }
    static bool failed() {
        return ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed();
    }

    // topics topics "T<i>", and a writer (or a reader) on each.
    bool endpoints(bool writers, int topics) {
        PRESTypePlugin **type = DISCParticipantStateTypePlugin_assert(1);
        int reason = 0;
        if (type == nullptr ||
            !PRESParticipant_registerType(participant_, &reason, *type, "T", nullptr, worker_)) {
            return false;
        }
        type_ = *type;
        if (writers) {
            PRESPsWriterGroupProperty group{};
            group.presentation.groupPresentationWord = 1;
            group_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &group,
                                               nullptr, 0, nullptr, worker_);
        } else {
            PRESPsReaderGroupProperty group{};
            group.presentation.groupPresentationWord = 1;
            group_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &group,
                                               nullptr, 0, nullptr, worker_);
        }
        if (group_ == nullptr ||
            !PRESPsService_enableGroup(&service_->parent, &reason, group_, worker_)) {
            return false;
        }
        for (int i = 0; i < topics; ++i) {
            const std::string name = topicName(i);
            PRESTopic *topic =
                PRESParticipant_createTopic(participant_, nullptr, nullptr, name.c_str(), "T", 0x0A,
                                            nullptr, nullptr, 0, worker_);
            if (topic == nullptr || !PRESTopic_enable(topic, &reason, worker_)) {
                return false;
            }
            topics_.push_back(topic);
            void *endpoint = nullptr;
            if (writers) {
                PRESPsSrWriterProperty p;
                PRESPsSrWriterProperty_initialize(&p);
                p.reliability.kind = 2;
                if (writerSettings) {
                    writerSettings(p);
                }
                endpoint = PRESPsService_createLocalEndpoint(
                    &service_->parent, &reason, nullptr, group_, &topic->selfWR, type_,
                    objectId(i, 0x02), &p, nullptr, 0, 0, worker_);
            } else {
                PRESPsSrReaderProperty p;
                PRESPsSrReaderProperty_initialize(&p);
                p.reliability.kind = 2;
                if (readerSettings) {
                    readerSettings(p);
                }
                endpoint = PRESPsService_createLocalEndpoint(
                    &service_->parent, &reason, nullptr, group_, &topic->selfWR, type_,
                    objectId(i, 0x07), &p, nullptr, 0, 0, worker_);
            }
            if (endpoint == nullptr) {
                std::fprintf(stderr, "endpoint %d not created: reason %d\n", i, reason);
                return false;
            }
            if (!PRESPsService_enableLocalEndpoint(&service_->parent, &reason, endpoint, worker_)) {
                return false;
            }
            endpoints_.push_back(static_cast<PRESLocalEndpoint *>(endpoint));
        }
        writers_ = writers;
        return true;
    }

    // Applied to each endpoint's property before endpoints() creates it.
    std::function<void(PRESPsSrWriterProperty &)> writerSettings;
    std::function<void(PRESPsSrReaderProperty &)> readerSettings;

    // The publisher or subscriber and the topics endpoints() made.
    void *group() const { return group_; }
    PRESTopic *topic(size_t i) const { return i < topics_.size() ? topics_[i] : nullptr; }

    // The i-th endpoint made by endpoints(), or NULL.
    PRESLocalEndpoint *endpoint(size_t i) const {
        return i < endpoints_.size() ? endpoints_[i] : nullptr;
    }
    PRESPsService *service() const { return service_; }
    REDAWorker *worker() const { return worker_; }
    // The GUID of this participant's i-th user endpoint of a kind.
    MIGRtpsGuid endpointGuid(int i, uint32_t kind) const {
        return MIGRtpsGuid{guid_.hostId, guid_.appId, guid_.instanceId, objectId(i, kind)};
    }

    // Every endpoint matched once.
    bool allMatched() { return matchedCount(1) == static_cast<int>(endpoints_.size()); }
    // The endpoints whose current match count is at least atLeast (or, with
    // atLeast 0, exactly 0).
    int matchedCount(int32_t atLeast) {
        int n = 0;
        for (PRESLocalEndpoint *e : endpoints_) {
            const int32_t count = currentMatches(e);
            n += (atLeast == 0 ? count == 0 : count >= atLeast) ? 1 : 0;
        }
        return n;
    }
    int32_t currentMatches(PRESLocalEndpoint *e) { return currentMatches(e, writers_); }
    // The current match count of a writer (or reader), -1 when unknown.
    int32_t currentMatches(PRESLocalEndpoint *e, bool writer) {
        if (e == nullptr) {
            return -1;
        }
        if (writer) {
            PRESPublicationMatchStatus s{};
            return PRESPsWriter_getPublicationMatchStatus(e, &s, 0, worker_) ? s.currentCount : -1;
        }
        PRESSubscriptionMatchStatus s{};
        return PRESPsReader_getSubscriptionMatchStatus(reinterpret_cast<PRESPsReader *>(e), &s, 0,
                                                       worker_)
                   ? s.currentCount
                   : -1;
    }
    // What this side sent since the last call.
    static std::vector<std::pair<int32_t, std::string>> takeSent() {
        std::vector<std::pair<int32_t, std::string>> out;
        out.swap(sentDatagrams_);
        return out;
    }
    void receiveAll(const std::vector<std::pair<int32_t, std::string>> &datagrams, int64_t second) {
        for (const auto &d : datagrams) {
            receive(d.second.data(), d.second.size(), second);
        }
    }

    void destroyEndpoints() {
        int reason = 0;
        for (PRESLocalEndpoint *e : endpoints_) {
            (void)PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e,
                                                     worker_);
        }
        if (group_ != nullptr) {
            (void)PRESPsService_destroyGroup(&service_->parent, &reason, group_, worker_);
        }
        for (PRESTopic *t : topics_) {
            (void)PRESParticipant_destroyTopic(participant_, nullptr, t, worker_);
        }
        endpoints_.clear();
        topics_.clear();
        group_ = nullptr;
    }

    void destroyEndpointsAndTakeDown() {
        destroyEndpoints();
        takeDown();
    }

  private:
    PRESTypePlugin *type_ = nullptr;
    void *group_ = nullptr;
    bool writers_ = true;
    std::vector<PRESTopic *> topics_;
    std::vector<PRESLocalEndpoint *> endpoints_;
};

// One step of both: a takes what b sent, its clock moves 10 ms; then b
// takes what a sent, and its clock moves too. fromB carries b's datagrams
// to the next step.
inline void pump(PeerStack &a, PeerStack &b, std::vector<std::pair<int32_t, std::string>> &fromB,
                 int64_t second) {
    a.receiveAll(fromB, second);
    a.advance(10);
    const auto fromA = PeerStack::takeSent();
    b.receiveAll(fromA, second);
    b.advance(10);
    fromB = PeerStack::takeSent();
}

// The GUID prefix words, as participantPrefixes() lists them.
inline std::vector<uint32_t> key(const MIGRtpsGuid &g) {
    return {g.hostId, g.appId, g.instanceId};
}

// Our participants on one wire: what each sends reaches every other one,
// each in turn taking what reached it.
class Wire {
  public:
    void join(PeerStack &stack) {
        stacks_.push_back(&stack);
        inboxes_.emplace_back();
        deliver(stacks_.size() - 1, PeerStack::takeSent());
    }
    // Each participant in turn takes what reached it and lets 10 ms pass.
    void step(int64_t second) {
        for (size_t i = 0; i < stacks_.size(); ++i) {
            auto inbox = std::move(inboxes_[i]);
            inboxes_[i].clear();
            stacks_[i]->receiveAll(inbox, second);
            stacks_[i]->advance(10);
            deliver(i, PeerStack::takeSent());
        }
    }
    template <typename Done> bool runUntil(Done done, int steps = 400) {
        for (int i = 0; i < steps; ++i) {
            if (done()) {
                return true;
            }
            step(1 + i / 100);
        }
        return done();
    }

    // What stack sent outside a step (an application's call) reaches the
    // others.
    void flush(PeerStack &stack) {
        for (size_t i = 0; i < stacks_.size(); ++i) {
            if (stacks_[i] == &stack) {
                deliver(i, PeerStack::takeSent());
            }
        }
    }
    // The participant leaves the wire; what it sent since the last step is
    // lost, as when it stops without a goodbye.
    void leave(PeerStack &stack) {
        for (size_t i = 0; i < stacks_.size(); ++i) {
            if (stacks_[i] == &stack) {
                stacks_.erase(stacks_.begin() + static_cast<std::ptrdiff_t>(i));
                inboxes_.erase(inboxes_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        (void)PeerStack::takeSent();
    }
    // Every datagram sent from now on is also kept here, with its port.
    void record(std::vector<std::pair<int32_t, std::string>> *sent) { recorded_ = sent; }

  private:
    void deliver(size_t from, const std::vector<std::pair<int32_t, std::string>> &datagrams) {
        if (recorded_ != nullptr) {
            recorded_->insert(recorded_->end(), datagrams.begin(), datagrams.end());
        }
        for (size_t j = 0; j < inboxes_.size(); ++j) {
            if (j != from) {
                inboxes_[j].insert(inboxes_[j].end(), datagrams.begin(), datagrams.end());
            }
        }
    }
    std::vector<PeerStack *> stacks_;
    std::vector<std::vector<std::pair<int32_t, std::string>>> inboxes_;
    std::vector<std::pair<int32_t, std::string>> *recorded_ = nullptr;
};

// A peer stack taken down at the end of its scope unless a test did it
// before, with what it knows by GUID.
class Participant : public PeerStack {
  public:
    explicit Participant(uint32_t instance) : PeerStack(instance) {}
    ~Participant() override { end(); }
    Participant(const Participant &) = delete;
    Participant &operator=(const Participant &) = delete;
    // Taken down once, here or by a test that ended early.
    void end() {
        if (!ended_) {
            ended_ = true;
            destroyOwnEndpoints();
            destroyEndpointsAndTakeDown();
        }
    }
    MIGRtpsGuid guid() const { return guid_; }
    // Its clock (and so its stamps) moves on before it is made, as for a
    // participant started later than the others.
    void startLater(uint32_t milliseconds) { clock_.advanceMilliseconds(milliseconds); }
    // Made with these security plugins (before make()).
    void secure(const PRESParticipantSecurityPlugins *plugins) {
        security_ = plugins;
        participantSettings_ = [](PRESParticipantProperty &p) { p.securityPluginsLoaded = 1; };
    }
    bool knows(const MIGRtpsGuid &g) { return participantPrefixes().count(key(g)) != 0; }
    // The participant ignores g from now on.
    bool ignore(const MIGRtpsGuid &g) {
        const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
        return PRESParticipant_ignoreRemoteParticipant(participant_, prefix, worker_) == 1;
    }
    // Removes g as a received dispose does, inside the announcement
    // reader's area (the service's).
    bool forget(const MIGRtpsGuid &g) {
        if (!REDAWorker_enterExclusiveArea(worker_, nullptr, serviceArea_)) {
            return false;
        }
        const MIGRtpsGuid guid{g.hostId, g.appId, g.instanceId, 0x000001C1};
        int reason = 0;
        const int removed = DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
            participantBase()->discoveryPluginHandle, &reason, &guid, nullptr, worker_);
        (void)REDAWorker_leaveExclusiveArea(worker_, nullptr, serviceArea_);
        cleanUp();
        return removed == 1;
    }

    // New user data, announced as a changed participant (the caller holds
    // no area, as an application's call).
    bool announceUserData(const std::string &text) {
        userData_.assign(text.begin(), text.end());
        PRESParticipantProperty changed = property_;
        if (!PRESParticipant_getProperty(participant_, &changed, worker_)) {
            return false;
        }
        const auto n = static_cast<uint32_t>(userData_.size());
        changed.parameter.userDataQosPolicy = {n, n, userData_.data()};
        int reason = 0;
        const bool set = PRESParticipant_setProperty(participant_, &reason, &changed, worker_) == 1;
        EXPECT_TRUE(set) << std::hex << reason;
        return set;
    }
    // The user data this participant knows of g ("?": g is not known).
    std::string userDataOf(const MIGRtpsGuid &g) {
        PRESParticipantParameter p{};
        char partition[256];
        PRESParticipantParameter_setPartitionBuffer(&p, partition);
        unsigned char bytes[64] = {};
        p.userDataQosPolicy = {sizeof bytes, 0, bytes};
        const MIGRtpsGuid guid{g.hostId, g.appId, g.instanceId, 0x000001C1};
        if (!PRESParticipant_getRemoteParticipantProperty(participant_, &p, &guid, worker_)) {
            return "?";
        }
        return std::string(reinterpret_cast<const char *>(bytes), p.userDataQosPolicy.length);
    }

  protected:
    virtual void destroyOwnEndpoints() {}

  private:
    bool ended_ = false;
    std::vector<unsigned char> userData_;
};

} // namespace disctest

#endif
