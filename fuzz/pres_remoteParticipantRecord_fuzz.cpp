// Remote participant announcements derived from the input, every count and
// length up to and beyond its capacity, through the copies of the mutable
// bootstrap and configuration parts into a record area, both compares, the
// copy back into a parameter, the printers, and the locator-participant
// table's assertion of the four locator lists and their removal. The input
// is read in order: the fixed fields (versions, vendor, lease, product
// version, masks, domain id), then the domain tag, the transport infos, the
// four locator lists, the user data, the properties and the entity name,
// each a count or length octet followed by its items; a short input reads as
// zeros. Every run ends with the record's buffers given back and the
// locator table empty, so the live blocks are those of the start.
// What input is left then drives a sequence of announcements of two
// prefixes, each step an operation octet (complete assertion, bootstrap
// step, configuration step, directed-write GUID read, removal) and the
// changes it makes to that prefix's announcement (lease, name, partitions,
// masks, locator lists, transport infos); after every step each prefix has
// at most one record, and after the final removal of both none is left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "clock/clock_clock.h"
#include "log/log_mask.h"
#include "mig/mig_rtps.h"
#include "netio/netio_configurator.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantDirectedWrite.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "reda/reda_cursor.h"
#include "reda/reda_database.h"
#include "reda/reda_worker.h"
#include "rtpsRecords.h"
#include "support/recordingService.h"

namespace {

// Traps in every build, unlike assert, so calls with side effects may be placed in the condition.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Holds the one participant and its database that all inputs share. Since the tables live on from
// one input to the next, each input has to leave them empty, or the counts checked by later inputs
// would be wrong.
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
        // These limits are small enough for a short input to exceed: read() announces up to 128
        // octets of user data against 64, 12 properties against 6 and 8 transport infos against 4.
        property.participantUserDataMax = 64;
        property.participantPropertyListMaxLength = 6;
        property.participantPropertyStringMaxLength = 256;
        property.transportInfoListMaxLength = 4;
        const MIGRtpsGuid guid{0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        // The facade's prefix repeats the first three words of the GUID passed to
        // PRESParticipant_new, so the two must be changed together.
        property.facadeProperty.guidPrefix[0] = guid.hostId;
        property.facadeProperty.guidPrefix[1] = guid.appId;
        property.facadeProperty.guidPrefix[2] = guid.instanceId;
        check(configurator_ != nullptr && clock_ != nullptr);
        participant_ = PRESParticipant_new(&guid, configurator_, factory_, database_, clock_,
                                           nullptr, area(20, "participant"), area(25, "topics"),
                                           area(30, "records"), nullptr, nullptr, &property,
                                           nullptr, 0, nullptr, nullptr, nullptr, nullptr, worker_);
        check(participant_ != nullptr);
        // Every pub/sub service operation the assertion reaches succeeds.
        service_.record()->participant = participant_;
        // The service record and the participant now point at each other. Both links have to be in
        // place before the first assertion, which goes through the service.
        participant_->service = service_.record();
        // The clamping warnings and the printers' output are not read here.
        PRESLog_setBitmaps(0, 0);
    }

    PRESParticipant *participant() const { return participant_; }
    REDAWorker *worker() const { return worker_; }
    pavo::test::RecordingService &service() { return service_; }

    // The records of "remoteParticipant" under a prefix (0 or 1) and in all.
    int remoteRecords(const uint32_t *prefix, int *all) {
        // Removed records can still be in the table until a cleanup, so the count is taken only
        // after one.
        check(REDADatabase_cleanup(database_, nullptr, worker_) != 0);
        REDACursor *cursor = nullptr;
        check(REDACursorPerWorker_assertAndStartCursorFnc(
                  participant_->cursors.remoteParticipant[0], &cursor, nullptr, worker_) != 0);
        *all = REDACursor_getTableRecordCountFnc(cursor);
        // The key takes three consecutive words. Callers pass the address of a GUID's hostId and
        // so rely on appId and instanceId following it directly.
        const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
        // The result only says whether this prefix has a record. Whether there are too many
        // records shows in the total returned through the all parameter.
        const int found = REDACursor_gotoKeyEqual(cursor, nullptr, &key) != 0 ? 1 : 0;
        REDACursor_finish(cursor);
        return found;
    }

    // The locator table's records once the removed ones are dropped.
    int locatorRecords() {
        check(REDADatabase_cleanup(database_, nullptr, worker_) != 0);
        REDACursor *cursor = nullptr;
        check(REDACursorPerWorker_assertAndStartCursorFnc(
                  participant_->cursors.locatorRemoteParticipant, &cursor, nullptr, worker_) != 0);
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }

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
    pavo::test::RecordingService service_;
};

// Built on the first input and never deleted, so the setup cost is paid once and no teardown runs
// at exit.
Environment &environment() {
    static Environment *env = new Environment;
    return *env;
}

// Reads the input in order; past its end, zeros. A text is a length octet
// and up to that many octets.
class Reader : public pavo::fuzz::Choices {
  public:
    using Choices::Choices;
    uint8_t u8() { return byte(); }
    // Stops early when the input runs out, so the text can be shorter than its length octet: a
    // length of 5 with three octets left gives three characters. It may also contain zero octets,
    // which end it early for code that reads it as a C string.
    std::string text() {
        const size_t length = byte();
        std::string out;
        for (size_t i = 0; i < length && left() > 0; ++i) {
            out.push_back(static_cast<char>(byte()));
        }
        return out;
    }
};

template <typename List> void readLocators(Reader &in, List *list, int capacity) {
    // Up to twice the capacity is announced; only capacity locators exist.
    list->count = in.u8() % (2 * capacity + 1);
    // The count keeps the announced value while only the existing slots are written. With a
    // capacity of 4 the count can be 8, and the code that receives the list has to clamp it before
    // indexing.
    const int stored = list->count < capacity ? list->count : capacity;
    for (int i = 0; i < stored; ++i) {
        MOXNetioLocator &l = list->locators[i];
        // Three kinds, two address octets and a one-octet port keep the value space small, so the
        // same locator easily turns up twice in a list or in several lists.
        l.kind = static_cast<int32_t>(in.u8() % 3);
        l.address.network_ordered_value[12] = in.u8();
        l.address.network_ordered_value[15] = in.u8();
        l.port = in.u8();
    }
}

// The announcement's buffers, owned here.
struct Announcement {
    // The parameter holds raw pointers into the members below. Once read() has filled it, the
    // announcement must not be copied or moved, nor its strings and vectors resized, or those
    // pointers go stale.
    PRESParticipantParameter parameter{};
    std::string domainTag;
    std::vector<MOXNetioTransportInfo> transports;
    std::vector<unsigned char> userData;
    std::vector<std::string> names, values;
    std::vector<PRESProperty> properties;
    std::string entityName;
};

// The order of the reads is the input format. Moving, adding or dropping one shifts the meaning of
// every octet after it and so changes what existing inputs exercise.
void read(Reader &in, Announcement *a) {
    PRESParticipantParameter &p = a->parameter;
    p.protocolVersion = static_cast<uint16_t>(in.u32());
    p.vendorId = static_cast<uint16_t>(in.u32());
    // Braced lists are evaluated from left to right, so these reads take the input in a fixed
    // order. Function arguments would not guarantee that.
    p.leaseDuration = {static_cast<int32_t>(in.u32()), in.u32()};
    p.productVersion = {in.u8(), in.u8(), in.u8(), in.u8()};
    p.builtinEndpointMask = in.u32();
    p.builtinEndpointQosMask = in.u32();
    p.vendorBuiltinEndpointMask = in.u32();
    p.domainId = static_cast<int32_t>(in.u32());
    a->domainTag = in.text();
    // The text is read whether or not it is used, so a null tag does not change where the
    // following fields start. A text of length zero with the flag set gives an empty tag, which is
    // a different case from null.
    p.domainTag = (in.u8() & 1) != 0 ? a->domainTag.c_str() : nullptr;
    a->transports.resize(in.u8() % 9);
    for (MOXNetioTransportInfo &t : a->transports) {
        t = {static_cast<int32_t>(in.u32()), static_cast<int32_t>(in.u32())};
    }
    // An empty list is announced with a null pointer as well as zero counts. The user data and the
    // properties below follow the same rule.
    p.transportInfoSeq = {static_cast<uint32_t>(a->transports.size()),
                          static_cast<uint32_t>(a->transports.size()),
                          a->transports.empty() ? nullptr : a->transports.data()};
    readLocators(in, &p.metatrafficUnicastLocator, PRES_LOCATOR_LIST_MAX_COUNT);
    readLocators(in, &p.metatrafficMulticastLocator, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
    readLocators(in, &p.defaultUnicastLocator, PRES_LOCATOR_LIST_MAX_COUNT);
    readLocators(in, &p.defaultMulticastLocator, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
    a->userData.resize(in.u8() % 129);
    for (unsigned char &octet : a->userData) {
        octet = in.u8();
    }
    p.userDataQosPolicy = {static_cast<uint32_t>(a->userData.size()),
                           static_cast<uint32_t>(a->userData.size()),
                           a->userData.empty() ? nullptr : a->userData.data()};
    const size_t count = in.u8() % 13;
    for (size_t i = 0; i < count; ++i) {
        a->names.push_back(in.text());
        a->values.push_back(in.text());
    }
    // A second loop, because adding to the vectors may move the strings, and short ones keep their
    // characters inside the string object. Pointers taken in the first loop could be stale by its
    // end.
    for (size_t i = 0; i < count; ++i) {
        a->properties.push_back({a->names[i].data(), a->values[i].data(), 0});
    }
    p.propertyQosPolicy.properties = {static_cast<uint32_t>(count), static_cast<uint32_t>(count),
                                      a->properties.empty() ? nullptr : a->properties.data()};
    a->entityName = in.text();
    p.participantName.name = (in.u8() & 1) != 0 ? a->entityName.data() : nullptr;
}

// One prefix's announcement in the sequence: the read one, its own copies of
// the name and partition buffers.
struct Peer {
    // Points into the buffers below, like the announcement, but these change between steps.
    // Whoever replaces a buffer must therefore renew its pointer, which change() does.
    PRESParticipantParameter parameter{};
    std::string name;
    std::string partitions;
    std::vector<MOXNetioTransportInfo> transports;
    MIGRtpsGuid guid{};
};

// One octet selects the parts to replace, a bit for each, and the parts not selected keep their
// values from earlier steps. With 0x09, for example, only the lease and the builtin endpoint mask
// change.
void change(Reader &in, Peer *peer) {
    PRESParticipantParameter &p = peer->parameter;
    const uint8_t what = in.u8();
    if ((what & 0x01) != 0) {
        p.leaseDuration = {static_cast<int32_t>(in.u8()), 0};
    }
    if ((what & 0x02) != 0) {
        peer->name = in.text();
        // Replacing the text may move its buffer, so the pointer is renewed in the same step. An
        // even flag octet withdraws the name although its text was read.
        p.participantName.name = (in.u8() & 1) != 0 ? peer->name.data() : nullptr;
    }
    if ((what & 0x04) != 0) {
        // Only the text changes here; the policy that points to it is rebuilt at the end of the
        // function.
        peer->partitions = in.text();
    }
    if ((what & 0x08) != 0) {
        p.builtinEndpointMask = in.u32();
    }
    if ((what & 0x10) != 0) {
        p.vendorBuiltinEndpointMask = in.u32();
    }
    if ((what & 0x20) != 0) {
        readLocators(in, &p.metatrafficUnicastLocator, PRES_LOCATOR_LIST_MAX_COUNT);
        readLocators(in, &p.defaultUnicastLocator, PRES_LOCATOR_LIST_MAX_COUNT);
    }
    if ((what & 0x40) != 0) {
        readLocators(in, &p.metatrafficMulticastLocator, PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
    }
    if ((what & 0x80) != 0) {
        // At most four infos, the participant's limit. Longer lists come only from the first
        // announcement and last until this bit replaces them.
        peer->transports.resize(in.u8() % 5);
        for (MOXNetioTransportInfo &t : peer->transports) {
            t = {static_cast<int32_t>(in.u8() % 3), static_cast<int32_t>(in.u32())};
        }
    }
    // Done even when the transports were not selected: on a peer's first call the copied parameter
    // still points at the first announcement's vector.
    p.transportInfoSeq = {static_cast<uint32_t>(peer->transports.size()),
                          static_cast<uint32_t>(peer->transports.size()),
                          peer->transports.empty() ? nullptr : peer->transports.data()};
    // The first number counts the terminating null and the second does not, so the text "ab" gives
    // 3 and 2. The pointer is not null even for an empty text.
    p.partitionQosPolicy = {static_cast<uint32_t>(peer->partitions.size() + 1),
                            static_cast<uint32_t>(peer->partitions.size()),
                            peer->partitions.data()};
}

// Both peers start from the first announcement and then drift apart, while the participant's
// tables carry their records from step to step. Results of the operations are ignored, because a
// refused announcement is a valid outcome; what is checked is the state of the tables.
void sequence(Environment &env, Reader &in, const Announcement &first) {
    PRESParticipant *participant = env.participant();
    REDAWorker *worker = env.worker();
    env.service().clearCalls();
    Peer peers[2];
    for (uint32_t i = 0; i < 2; ++i) {
        Peer &peer = peers[i];
        // A flat copy that takes the pointers along with the values, so each one must be cleared
        // or aimed at the peer's own buffers before use.
        std::memcpy(static_cast<void *>(&peer.parameter), &first.parameter, sizeof(peer.parameter));
        // The first announcement's lists of its own buffers stay with it.
        peer.parameter.domainTag = nullptr;
        peer.parameter.userDataQosPolicy = {};
        peer.parameter.propertyQosPolicy = {};
        peer.transports.assign(first.transports.begin(), first.transports.end());
        peer.name = first.entityName;
        // A withdrawn name stays null here, even if the first announcement had read a text for it.
        peer.parameter.participantName.name =
            first.parameter.participantName.name != nullptr ? peer.name.data() : nullptr;
        // The peers differ only in the third word, 20 and 21, and neither shares the prefix 2, 3
        // that the entry function uses for its own record.
        peer.guid = MIGRtpsGuid{0x0A000001, 7, 20 + i, 0x1C1};
        change(in, &peer);
    }
    // Ends after 24 steps or when the input is used up, whichever comes first. The limit is needed
    // because a step can use very few octets.
    for (int step = 0; step < 24 && in.left() > 0; ++step) {
        // Bit 0 picks the peer, the bits above it modulo 5 the operation, and bit 4 also decides
        // whether the bootstrap step returns the previous parameter. 0x16 is a bootstrap step for
        // the first peer with it; 0x13 removes the second peer.
        const uint8_t op = in.u8();
        Peer &peer = peers[op & 1];
        change(in, &peer);
        // Each call is handed a copy, as a receive thread hands its own.
        PRESParticipantParameter copy{};
        std::memcpy(static_cast<void *>(&copy), &peer.parameter, sizeof(copy));
        // The name gets a buffer of its own that ends with this step, so a record that kept the
        // pointer instead of the text would be left with a stale one. The transport and partition
        // pointers still lead to the peer's buffers.
        std::string name = peer.name;
        if (copy.participantName.name != nullptr) {
            copy.participantName.name = name.data();
        }
        int failReason = 0;
        int pending = 0;
        int metatrafficChanged = 0;
        PRESParticipantParameter previous{};
        switch ((op >> 1) % 5) {
        case 0:
            (void)PRESParticipant_assertRemoteParticipant(participant, &failReason, &peer.guid,
                                                          &copy, worker);
            break;
        case 1:
            (void)PRESParticipant_assertBootstrappedRemoteParticipant(
                participant, &failReason, (op & 0x10) != 0 ? &previous : nullptr,
                &metatrafficChanged, &pending, &copy, nullptr, nullptr, &peer.guid, worker);
            break;
        case 2:
            (void)PRESParticipant_assertConfiguredRemoteParticipant(
                participant, &failReason, nullptr, &metatrafficChanged, &copy, nullptr, nullptr,
                &peer.guid, 0, worker);
            break;
        case 3: {
            unsigned char bytes[16];
            for (unsigned char &b : bytes) {
                b = in.u8();
            }
            MOXCdrStream stream{};
            MOXCdrStream_init(&stream);
            // All sixteen octets are filled, but the stream is given a length of 0 to 16, so most
            // choices end it partway through them.
            MOXCdrStream_setBuffer(&stream, reinterpret_cast<char *>(bytes),
                                   static_cast<int>(in.u8() % 17));
            const PRESParticipantRemoteVersion version{static_cast<uint16_t>(in.u32()),
                                                       {in.u8(), in.u8()}};
            MIGRtpsGuid guid{};
            (void)PRESParticipant_deserializeDirectedWriteGuid(&guid, &stream, &version,
                                                               participant, &peer.guid, worker);
            break;
        }
        // Removal may name a peer that has no record, either because it was never asserted or
        // because an earlier step removed it.
        default:
            (void)PRESParticipant_removeRemoteParticipant(participant, &failReason,
                                                          &peer.guid.hostId, worker);
            break;
        }
        // Only two prefixes are ever asserted, so a third record would mean that a repeated
        // announcement had added a record instead of updating its own.
        int all = 0;
        (void)env.remoteRecords(&peers[0].guid.hostId, &all);
        check(all >= 0 && all <= 2);
        env.service().clearCalls();
    }
    // Both peers are removed whatever the steps left behind, so the checks below hold for any
    // sequence, including one with no steps at all.
    for (Peer &peer : peers) {
        int failReason = 0;
        (void)PRESParticipant_removeRemoteParticipant(participant, &failReason, &peer.guid.hostId,
                                                      worker);
    }
    int all = 0;
    // The call has to stand on the left: it fills the total that the right-hand side then tests.
    check(env.remoteRecords(&peers[0].guid.hostId, &all) == 0 && all == 0);
    // The peers' locators must have gone with their records. The entry function expects an empty
    // locator table on the next input, so a leftover would also fail there.
    check(env.locatorRecords() == 0);
    env.service().clearCalls();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Environment &env = environment();
    PRESParticipant *participant = env.participant();
    REDAWorker *worker = env.worker();
    Reader in(data, size);
    Announcement a;
    read(in, &a);
    const PRESParticipantParameter &p = a.parameter;
    const uint32_t prefix[3] = {0x0A000001, 2, 3};

    // Version, vendor and lease are filled by hand so that they agree with the announcement when
    // the compares run. The three copies then work on the same record, the last one over the
    // buffers and lists that the first two left in it.
    PRESRemoteParticipantRW rw{};
    rw.protocolVersion = p.protocolVersion;
    rw.vendorId = p.vendorId;
    rw.leaseDuration = p.leaseDuration;
    (void)PRESParticipant_copyMutableRemoteParticipantBootstrapPropertyToRW(participant, &rw, &p,
                                                                            prefix, worker);
    (void)PRESParticipant_copyMutableRemoteParticipantConfigPropertyToRW(participant, &rw, &p,
                                                                         prefix);
    (void)PRESParticipant_copyMutableRemoteParticipantPropertyToRW(participant, &rw, &p, prefix,
                                                                   worker);
    // The announced counts go up to twice the capacity, so these bounds hold only if the copies
    // clamped them. The locator assertions below depend on that, since they pass the record's
    // counts along with its arrays.
    check(rw.metatrafficUnicastLocator.count >= 0 &&
          rw.metatrafficUnicastLocator.count <= PRES_LOCATOR_LIST_MAX_COUNT);
    check(rw.metatrafficMulticastLocator.count >= 0 &&
          rw.metatrafficMulticastLocator.count <= PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT);
    // Up to 12 properties are announced against a configured limit of 6; the bound accepts one
    // entry more than that limit.
    check(rw.propertyQosPolicy.properties.length <= 6 + 1);
    (void)PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(&rw, &p);
    (void)PRESParticipant_compareRemoteParticipantImmutableNonBootstrapRwWithProperty(&rw, &p);
    PRESParticipantParameter back{};
    (void)PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
        participant, &back, &rw, 1, worker);
    const PRESRemoteParticipantKey key{prefix[0], prefix[1], prefix[2]};
    PRESParticipant_printRemoteParticipantKey(&key, "key", 0);
    PRESParticipant_printRemoteParticipantRW(&rw, "rw", 0);

    // The second field follows the parity of the input's length, so both of its values occur
    // without using up an octet. The lists asserted next come from the record, not from the
    // announcement.
    const PRESLocatorParticipantRO ro{rw.leaseDuration, static_cast<int32_t>(size & 1)};
    (void)PRESLocatorParticipantTable_assertLocatorList(
        participant, prefix, rw.metatrafficUnicastLocator.locators,
        rw.metatrafficUnicastLocator.count, &ro, 0, 1, worker);
    (void)PRESLocatorParticipantTable_assertLocatorList(
        participant, prefix, rw.metatrafficMulticastLocator.locators,
        rw.metatrafficMulticastLocator.count, &ro, 0, 1, worker);
    (void)PRESLocatorParticipantTable_assertLocatorList(
        participant, prefix, rw.defaultUnicastLocator.locators, rw.defaultUnicastLocator.count, &ro,
        1, 1, worker);
    (void)PRESLocatorParticipantTable_assertLocatorList(
        participant, prefix, rw.defaultMulticastLocator.locators, rw.defaultMulticastLocator.count,
        &ro, 1, 1, worker);
    PRESLocatorParticipantTable_printI(participant, worker);
    // Must report success even when all four lists were empty and there was nothing to remove.
    check(PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(participant, prefix,
                                                                            worker) == 1);
    // Gives back the record's buffers, so it has to follow the last use of the record by the
    // compares, the printers and the locator assertions.
    PRESParticipant_finalizeRemoteParticipantRW(participant, &rw, worker);
    // Checked before the sequence starts, so a locator left by this part is not blamed on the
    // steps that follow.
    check(env.locatorRecords() == 0);

    // Continues reading where the announcement ended. With no input left the steps are skipped,
    // but the final removals and the empty-table checks still run.
    sequence(env, in, a);
    return 0;
}
