// Remote reader subscriptions built from arbitrary bytes, as discovery would
// hand them over: the QoS kinds and durations, the partition text, the
// content filter's class and expression, the data representation and
// compression lists, unicast and multicast locator lists with their counts
// and loss floats, the security words and algorithm masks, the vendor and
// product version. Each is asserted as a remote reader and goes through the
// pair checks and the link against three local writers (reliable with one
// session, best effort with three channel-filtered sessions, reliable with
// two unfiltered sessions), twice so that the second link sees an existing
// pair; then each writer's discovery snapshot is printed. After each input:
// every check result is one of the outcomes, only an incompatible outcome
// raises the writer's incompatible-QoS total and by exactly one, and no
// writer service holds a reader whose match record is not alive.
//
// With flag bit 5 the same fields describe a remote writer instead, with
// its session count, channels (locator filters with their locator lists)
// and topic-query property read after the locators. It is linked with four
// local readers (reliable, best effort, unkeyed, and one of a GROUP-scope
// subscriber), one by one twice and then by the remote writer's walk; then
// each reader's discovery snapshot is printed and its matched writers
// walked, and the remote writer is removed. After each step no record is
// alive without its service entry and each reader's matched count equals
// its reported pairs; the walk names as many writers as the reader counts.
//
// The participant, the service and the seven local endpoints are built on
// the first input and kept; each input removes its remote endpoint again.
// Should an input leave a remote or match record, a service entry or a
// matched count behind, the world is built anew for the next input.
//
// Input: 50 octets of fixed fields in the order body() reads them (the last
// one flags: bit 0 another type name, 1 derived unicast locators, 2 the
// partition text, 3 the filter class "DDSSQL", 4 a content filter, 5 a
// remote writer, 6-7 the endpoint's entity kind), then the partition text,
// the filter class and the filter expression, each a length octet and that
// many octets, then up to 16 unicast and 4 multicast locators of 8 octets
// each (kind, port octet, address octet, loss octet, four spare). A remote
// writer then reads a session count octet (signed), a channel octet (low
// four bits the channels, high four the locators of each, both up to 15),
// a topic-query octet (bit 0 enabled) and each channel's locators. Set
// PAVO_MATCH_FUZZ_TRACE to see each input's outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commend/commend_log.h"
#include "log/log_mask.h"
#include "mig/mig_log.h"
#include "osapi/osapi_log.h"
#include "pres/pres_log.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psServiceMatch.h"
#include "pres/psLink/matchInvariants.h"
#include "pres/psLink/psLinkFixture.h"
#include "pres/psLink/psReaderLinkFixture.h"
#include "reda/reda_log.h"

namespace {

// The input read front to back; missing octets read as 0.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t small() { return static_cast<int8_t>(byte()); }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            w |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return w;
    }
    // A length octet and that many octets (fewer at the end).
    std::string text() {
        size_t n = byte();
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

MOXNtpTime duration(Input &in) {
    const uint8_t b = in.byte();
    if (b == 0xFF) {
        return MOX_NTP_TIME_INFINITE;
    }
    MOXNtpTime t{};
    t.sec = static_cast<int32_t>(b >> 4) - 2;
    t.frac = static_cast<uint32_t>(b & 0x0F) << 28;
    return t;
}

MOXNetioLocator locator(Input &in) {
    const uint8_t kind = in.byte(), port = in.byte(), address = in.byte(), loss = in.byte();
    in.word();
    MOXNetioLocator l = linktest::udpLocator(127, 0, 0, address, 7400u + port);
    // Mostly UDPv4, sometimes another or an invalid kind.
    l.kind = kind < 0xC0 ? 1 : static_cast<int32_t>(static_cast<int8_t>(kind));
    l.lossProbability = static_cast<float>(loss) / 128.0f;
    return l;
}

class Harness : public linktest::ReaderLink {
  public:
    void TestBody() override {}

    // The participant, the service, the tables and the seven local
    // endpoints are built once; an input only asserts, links and removes
    // its remote endpoint. False when the world could not be built.
    bool build() {
        SetUp();
        if (HasFailure()) {
            return false;
        }
        localWriters_ = {addWriter(0x102, 2), addWriter(0x202, 1, 3), addWriter(0x302, 2, 2)};
        setChannels(localWriters_[1], {"x < 10", "", "x > 100"});
        localReaders_ = {addReader(0x107, 2), addReader(0x207, 1), addReader(0x304, 2),
                         addReader(0x407, 2, false, 0, 2)};
        for (PRESLocalEndpoint *e : localWriters_) {
            if (e == nullptr) {
                return false;
            }
        }
        for (PRESLocalEndpoint *e : localReaders_) {
            if (e == nullptr) {
                return false;
            }
        }
        return !HasFailure();
    }
    void destroy() { TearDown(); }

    void run(const uint8_t *data, size_t size) {
        body(data, size);
        calls_ = {};
        asserts_.clear();
        removes_.clear();
        readerAsserts_.clear();
        readerRemoves_.clear();
    }

    // What an input leaves behind: the remote endpoint's own records,
    // every match record, every writer and reader service entry. Empty
    // when the world is as it was built.
    std::string leftovers() {
        std::string out;
        const int counts[4] = {records(false), records(true), wrrCount(), rrwCount()};
        const char *names[4] = {"remote readers", "remote writers", "writer matches",
                                "reader matches"};
        for (int i = 0; i < 4; ++i) {
            if (counts[i] != 0) {
                out += std::string(names[i]) + " " + std::to_string(counts[i]) + "\n";
            }
        }
        if (!readerServiceEntries().empty() || !writerServiceEntries().empty()) {
            out += "service entries held\n";
        }
        for (PRESLocalEndpoint *w : localWriters_) {
            if (rwOf(w)->status.publicationMatched.currentCount != 0) {
                out += "a writer still matched\n";
            }
        }
        for (PRESLocalEndpoint *r : localReaders_) {
            if (readerRW(r)->status.subscriptionMatched.currentCount != 0) {
                out += "a reader still matched\n";
            }
        }
        return out;
    }

  protected:
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }

  private:
    // PAVO_MATCH_FUZZ_TRACE set: each input's outcomes go to stderr.
    const bool trace_ = std::getenv("PAVO_MATCH_FUZZ_TRACE") != nullptr;
    std::array<PRESLocalEndpoint *, 3> localWriters_{};
    std::array<PRESLocalEndpoint *, 4> localReaders_{};

    // The remote endpoint goes as discovery would take it away, its
    // removal's event run in an enabled service.
    void removeRemote(const MIGRtpsGuid &guid) {
        const auto enabled = service_->enabled;
        service_->enabled = 1;
        if (removeEndpoint(guid) != 1) {
            std::abort();
        }
        fire();
        service_->enabled = enabled;
    }

    void body(const uint8_t *data, size_t size) {
        Input in(data, size);
        const auto &writers = localWriters_;

        auto d = readerData();
        PRESPsSubscriptionParameter &p = d->parameter;
        p.reliabilityQosPolicy.kind = in.small();
        p.reliabilityQosPolicy.acknowledgmentKind = in.small();
        p.reliabilityQosPolicy.instanceStateConsistencyKind = in.small();
        p.durabilityQosPolicy.kind = in.small();
        p.durabilityQosPolicy.directCommunication = in.small();
        p.livelinessQosPolicy.kind = in.small();
        p.livelinessQosPolicy.leaseDuration = duration(in);
        p.deadlineQosPolicy = duration(in);
        p.latencyBudgetQosPolicy = duration(in);
        p.ownershipQosPolicy.kind = in.small();
        p.presentationQosPolicy.accessScope = in.small();
        p.presentationQosPolicy.coherentAccess = in.small();
        p.presentationQosPolicy.orderedAccess = in.small();
        p.destinationOrderQosPolicy.kind = in.small();
        p.destinationOrderQosPolicy.scope = in.small();
        p.serviceQosPolicy.kind = in.small();
        p.typeConsistency.kind = in.small();
        p.typeConsistency.forceTypeValidation = in.byte() & 1;
        // Representation count beyond the array and negative ones too.
        p.dataRepresentationQosPolicy.length = in.small();
        for (int16_t &id : p.dataRepresentationQosPolicy.ids) {
            id = static_cast<int16_t>(in.small());
        }
        p.dataRepresentationQosPolicy.compressionIds = in.word();
        p.securityProtectionInfo.bitmask = in.word();
        p.securityProtectionInfo.pluginBitmask = in.word();
        p.securityProtectionInfo.algorithmInfo.requiredMask = in.word();
        p.securityProtectionInfo.algorithmInfo.reservedMask = in.byte();
        p.moxSecurityAttributes = in.byte() << 24;
        const uint8_t vendor = in.byte(), otherVendor = in.byte();
        p.vendorId = static_cast<uint16_t>((vendor & 1) != 0 ? 0x0101 : 0x0100 | otherVendor);
        p.productVersion = {in.byte(), in.byte(), in.byte(), in.byte()};
        p.disablePositiveAcks = in.byte() & 1;
        const uint8_t counts = in.byte();
        const uint8_t flags = in.byte();
        // The typed name as announced: the writers' type or another.
        if ((flags & 1) != 0) {
            std::snprintf(p.typeName, 256, "Other");
        }
        p.unicastLocator.isDerived = (flags & 2) != 0 ? 1 : 0;

        std::string partition = in.text();
        std::replace(partition.begin(), partition.end(), '\0', ',');
        partition.push_back('\0');
        std::vector<char> partitionBuffer(partition.begin(), partition.end());
        if ((flags & 4) != 0) {
            p.partitionQosPolicy.maximum = static_cast<uint32_t>(partitionBuffer.size());
            p.partitionQosPolicy.length = static_cast<uint32_t>(partitionBuffer.size());
            p.partitionQosPolicy.buffer = partitionBuffer.data();
        }
        // The filter laid out as the assertion expects: content filter
        // name, related topic, class and expression, each terminated.
        std::string filterClass = in.text();
        if ((flags & 8) != 0) {
            filterClass = "DDSSQL";
        }
        filterClass.erase(std::find(filterClass.begin(), filterClass.end(), '\0'),
                          filterClass.end());
        std::string expression = in.text();
        expression.erase(std::find(expression.begin(), expression.end(), '\0'), expression.end());
        std::vector<char> filter;
        for (const std::string &s :
             {std::string("cf"), std::string("Square"), filterClass, expression}) {
            filter.insert(filter.end(), s.begin(), s.end());
            filter.push_back('\0');
        }
        if ((flags & 16) != 0) {
            char *const f = filter.data();
            const uint32_t n = static_cast<uint32_t>(filter.size());
            const size_t related = 3, cls = related + 7, expr = cls + filterClass.size() + 1;
            p.contentFilterProperty = {n, n, f, f, f + related, f + cls, f + expr, nullptr, 0};
        }

        // Counts out of range on purpose: -1, 0, up to 20 unicast, up to 7
        // multicast; only the array's slots are ever filled.
        const int32_t unicast = static_cast<int32_t>(counts & 0x1F) - 1;
        const int32_t multicast = static_cast<int32_t>(counts >> 5) - 1;
        p.unicastLocator.policy.count = std::min<int32_t>(unicast, 20);
        for (int32_t i = 0; i < std::min<int32_t>(unicast, PRES_LOCATOR_LIST_MAX_COUNT); ++i) {
            p.unicastLocator.policy.locators[i] = locator(in);
        }
        p.multicastLocator.count = multicast;
        for (int32_t i = 0; i < std::min<int32_t>(multicast, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
             ++i) {
            p.multicastLocator.locators[i] = locator(in);
        }

        if ((flags & 32) != 0) {
            writerBody(in, p, flags);
            return;
        }
        // The reader's entity kind: keyed, unkeyed, or 0x3C (an
        // inconsistent topic on the writer's side).
        const uint32_t kinds[4] = {0x107, 0x104, 0x13C, 0x107};
        const MIGRtpsGuid guid = pstest::remoteGuid(kinds[(flags >> 6) & 3]);
        int reason = 0;
        if (assertEndpoint(guid, d.get(), &reason) != 1) {
            if (trace_) {
                std::fprintf(stderr, "assertion refused, reason %d\n", reason);
            }
            return; // refused as a whole: nothing to match
        }
        const REDAWeakReference remote = remoteReference(guid);

        for (int round = 0; round < 2; ++round) {
            for (PRESLocalEndpoint *w : writers) {
                PRESPsServiceWriterRW *rw = rwOf(w);
                const int32_t before = rw->status.offeredIncompatibleQos.totalCount;
                int channelResult = -1;
                int32_t compatibility = 0;
                int32_t statuses[8] = {};
                PRESLocatorFilterMatchStatusSeq status{8, 0, statuses};
                int result = PRES_PS_SERVICE_MATCH_ERROR;
                if (!withReader(guid, [&](const auto &ro, auto &rrw) {
                        result = PRESPsService_checkEndpointCompatibility(
                            service_, &channelResult, &compatibility, &status, rw, &guid, &ro, &rrw,
                            worker_);
                    })) {
                    std::abort();
                }
                const int32_t raised = rw->status.offeredIncompatibleQos.totalCount - before;
                const bool known = result == PRES_PS_SERVICE_MATCH_ERROR ||
                                   result == PRES_PS_SERVICE_MATCH_NOT_MATCHED ||
                                   result == PRES_PS_SERVICE_MATCH_INCOMPATIBLE ||
                                   result == PRES_PS_SERVICE_MATCH_COMPATIBLE;
                if (!known || raised != (result == PRES_PS_SERVICE_MATCH_INCOMPATIBLE ? 1 : 0) ||
                    status.length > status.maximum) {
                    std::fprintf(stderr, "writer 0x%X: result %d, total raised by %d\n",
                                 w->head.entity.guid.objectId, result, raised);
                    std::abort();
                }
                if (trace_) {
                    std::fprintf(stderr, "round %d writer 0x%X: result %d, channels %d\n", round,
                                 w->head.entity.guid.objectId, result, channelResult);
                }
                const int32_t beforeLink = rw->status.offeredIncompatibleQos.totalCount;
                if (PRESPsService_linkLocalWriterToRemoteReader(service_, &w->head.selfReference,
                                                                &remote, worker_) != 1) {
                    std::fprintf(stderr, "writer 0x%X: the link failed\n",
                                 w->head.entity.guid.objectId);
                    std::abort();
                }
                const int32_t linkRaised =
                    rw->status.offeredIncompatibleQos.totalCount - beforeLink;
                if (linkRaised < 0 || linkRaised > 1) {
                    std::fprintf(stderr, "writer 0x%X: the link raised the total by %d\n",
                                 w->head.entity.guid.objectId, linkRaised);
                    std::abort();
                }
            }
            check(writers);
        }
        if (trace_) {
            for (PRESLocalEndpoint *w : writers) {
                PRESPsServiceMatchingRW m{};
                const bool has = LinkFixture::match(w, guid, &m);
                std::fprintf(stderr, "writer 0x%X: record %d, state %d, services 0x%X\n",
                             w->head.entity.guid.objectId, has ? 1 : 0, has ? m.state : -1,
                             has ? m.linkedServices : 0);
            }
        }
        for (PRESLocalEndpoint *w : writers) {
            snapshots(w);
        }
        removeRemote(guid);
        check(writers);
    }

    // The subscription's fields read as a remote writer's publication, with
    // the writer's own fields after them.
    void writerBody(Input &in, const PRESPsSubscriptionParameter &s, uint8_t flags) {
        const auto &readers = localReaders_;
        auto d = writerData();
        PRESPsPublicationParameter &p = d->parameter;
        p.unicastLocator = s.unicastLocator;
        p.typeName = s.typeName;
        p.reliabilityQosPolicy = s.reliabilityQosPolicy;
        p.durabilityQosPolicy = s.durabilityQosPolicy;
        p.livelinessQosPolicy = s.livelinessQosPolicy;
        p.deadlineQosPolicy = s.deadlineQosPolicy;
        p.latencyBudgetQosPolicy = s.latencyBudgetQosPolicy;
        p.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        p.ownershipQosPolicy = s.ownershipQosPolicy;
        p.presentationQosPolicy = s.presentationQosPolicy;
        p.destinationOrderQosPolicy = s.destinationOrderQosPolicy;
        p.serviceQosPolicy = s.serviceQosPolicy;
        p.dataRepresentationQosPolicy = s.dataRepresentationQosPolicy;
        p.securityProtectionInfo = s.securityProtectionInfo;
        p.moxSecurityAttributes = s.moxSecurityAttributes;
        p.vendorId = s.vendorId;
        p.productVersion = s.productVersion;
        p.disablePositiveAcks = s.disablePositiveAcks;
        p.partitionQosPolicy = s.partitionQosPolicy;

        // Session counts below 0 and past the record's on purpose; the
        // announced table has room for every count an octet gives.
        const int32_t sessions = in.small();
        std::vector<REDASequenceNumber> sns(128);
        for (size_t i = 0; i < sns.size(); ++i) {
            sns[i] = REDASequenceNumber{0, static_cast<uint32_t>(i) * 3u};
        }
        d->sessionSns = sns.data();
        d->sessionCount = sessions;
        const uint8_t channelOctet = in.byte();
        const uint8_t topicQuery = in.byte();
        p.topicQueryPublicationProperty.enable = topicQuery & 1;
        const uint32_t channels = channelOctet & 0x0F;
        const int32_t perChannel = channelOctet >> 4;
        std::vector<PRESLocatorFilter> filters(channels);
        unsigned char expression[] = "x > 1";
        for (PRESLocatorFilter &f : filters) {
            f.locators.count = perChannel;
            for (int32_t i = 0; i < std::min<int32_t>(perChannel, PRES_LOCATOR_LIST_MAX_COUNT);
                 ++i) {
                f.locators.locators[i] = locator(in);
            }
            f.expression = {sizeof(expression), sizeof(expression), expression};
        }
        if (channels > 0) {
            PRESLocatorFilterQosProperty &lf = p.locatorFilterQosProperty;
            lf.maximum = channels;
            lf.length = channels;
            lf.filters = filters.data();
            std::strcpy(lf.filterName, "lf");
        }

        const uint32_t kinds[4] = {0x102, 0x103, 0x10C, 0x102};
        const MIGRtpsGuid guid = pstest::remoteGuid(kinds[(flags >> 6) & 3]);
        int reason = 0;
        if (assertEndpoint(guid, d.get(), &reason) != 1) {
            if (trace_) {
                std::fprintf(stderr, "writer assertion refused, reason %d\n", reason);
            }
            return;
        }
        const REDAWeakReference remote = writerReference(guid);
        for (int round = 0; round < 2; ++round) {
            for (PRESLocalEndpoint *r : readers) {
                if (PRESPsService_linkLocalReaderToRemoteWriter(
                        service_, &r->head.selfReference, &remote, nullptr, 1, 0, worker_) != 1) {
                    std::fprintf(stderr, "reader 0x%X: the link failed\n",
                                 r->head.entity.guid.objectId);
                    std::abort();
                }
            }
            checkReaders(readers);
        }
        if (PRESPsService_linkRemoteWriterToLocalReaders(service_, &remote, worker_) != 1) {
            std::fprintf(stderr, "the remote writer's walk failed\n");
            std::abort();
        }
        checkReaders(readers);
        for (PRESLocalEndpoint *r : readers) {
            if (trace_) {
                std::fprintf(stderr, "reader 0x%X: matched %d, records %d\n",
                             r->head.entity.guid.objectId,
                             readerRW(r)->status.subscriptionMatched.currentCount, rrwCount());
            }
            snapshots(r);
            auto *reader = reinterpret_cast<PRESPsReader *>(r);
            REDACursor *it = nullptr;
            if (PRESPsReader_beginGetMatchingPsWriters(reader, &it, nullptr, worker_) != 1) {
                std::abort();
            }
            int32_t named = 0;
            PRESInstanceHandle h{};
            int failReason = 0;
            while (PRESPsReader_getNextMatchingPsWriter(reader, &failReason, it, &h, worker_)) {
                ++named;
            }
            (void)PRESPsReader_endGetMatchingPsWriters(reader, it, worker_);
            if (named != readerRW(r)->status.subscriptionMatched.currentCount) {
                std::fprintf(stderr, "reader 0x%X: the walk names %d writers, matched %d\n",
                             r->head.entity.guid.objectId, named,
                             readerRW(r)->status.subscriptionMatched.currentCount);
                std::abort();
            }
        }
        removeRemote(guid);
        checkReaders(readers);
        if (rrwCount() != 0) {
            std::fprintf(stderr, "%d reader match records outlive the remote writer\n", rrwCount());
            std::abort();
        }
    }

    // The discovery snapshot of the endpoint, of its compatible and its
    // incompatible matches: one character short and the full length, in a
    // buffer of one more for the terminator: never written past, ended
    // within it.
    void snapshots(PRESLocalEndpoint *e) {
        for (int compatible = 0; compatible < 2; ++compatible) {
            uint32_t length = 0;
            if (PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(
                    nullptr, &length, e, compatible, worker_) != PRES_RETURN_OK) {
                continue;
            }
            for (uint32_t room : {length > 0 ? length - 1 : 0u, length}) {
                std::vector<char> text(room + 1, '\0');
                uint32_t n = room;
                const int rc = PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(
                    text.data(), &n, e, compatible, worker_);
                if (std::strlen(text.data()) > room || (room == length && rc != PRES_RETURN_OK)) {
                    std::fprintf(stderr, "endpoint 0x%X: snapshot of %u in %u, result %d\n",
                                 e->head.entity.guid.objectId, length, room, rc);
                    std::abort();
                }
            }
        }
    }

    void checkReaders(const std::array<PRESLocalEndpoint *, 4> &readers) {
        const auto held = readerServiceEntries();
        linktest::MatchView view{service_, worker_, {}, {}, &held, nullptr};
        for (PRESLocalEndpoint *r : readers) {
            view.readers[r->head.entity.guid.objectId] = readerRW(r);
        }
        const std::string violations = linktest::checkMatchInvariants(view);
        if (!violations.empty()) {
            std::fprintf(stderr, "%s", violations.c_str());
            std::abort();
        }
    }

    void check(const std::array<PRESLocalEndpoint *, 3> &writers) {
        std::set<std::array<uint32_t, 7>> held;
        for (const auto *s : {&be_, &sr_, &anon_}) {
            held.insert(s->held.begin(), s->held.end());
        }
        linktest::MatchView view{service_, worker_, {}, {}, nullptr, &held};
        for (PRESLocalEndpoint *w : writers) {
            view.writers[w->head.entity.guid.objectId] = rwOf(w);
        }
        const std::string violations = linktest::checkMatchInvariants(view);
        if (!violations.empty()) {
            std::fprintf(stderr, "%s", violations.c_str());
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        PRESLog_setBitmaps(0, 0);
        COMMENDLog_setBitmaps(0, 0);
        MIGLog_setBitmaps(0, 0);
        REDALog_setBitmaps(0, 0);
        MOXOsapiLog_g_instrumentationMask = 0;
        return true;
    }();
    (void)quiet;
    // Built on the first input and kept: building it costs far more than
    // any input. Should an input leave anything behind, the next input
    // gets a new world, so no input's result depends on an earlier one.
    static Harness *world = nullptr;
    if (world == nullptr) {
        world = new Harness;
        if (!world->build()) {
            std::abort();
        }
    }
    world->run(data, size);
    const std::string left = world->leftovers();
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // the fixture's expectations broke
    }
    if (!left.empty()) {
        if (std::getenv("PAVO_MATCH_FUZZ_TRACE") != nullptr) {
            std::fprintf(stderr, "rebuilt, the input left:\n%s", left.c_str());
        }
        world->destroy();
        delete world;
        world = nullptr;
    }
    return 0;
}
