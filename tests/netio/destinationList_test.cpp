// Destination lists: reference counts, initial peers, host names and change
// entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netio/netio_destinationList.h"
#include "netioFixture.h"
#include "support/logCapture.h"

namespace {

using namespace netiotest;
using pavo::test::LogCapture;

constexpr uint32_t kPeer = MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER;
constexpr int32_t kWan = PAVO_TRANSPORT_CLASSID_UDPv4_WAN;

// Snapshot of one list node, taken as plain values so that it stays usable after the iteration
// ends. The defaulted comparison covers text, count and disabled state together, so one EXPECT_EQ
// on a vector checks contents and order at once.
struct Entry {
    std::string text;
    uint32_t refCount;
    int32_t disabled;
    bool operator==(const Entry &) const = default;
};

// Found by argument-dependent lookup when GoogleTest prints a failed comparison; without it an
// Entry would show as raw bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{" << e.text << " refs " << e.refCount << " disabled " << e.disabled << "}";
}

std::string text(const MOXNetioLocator &l) {
    char buffer[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE];
    if (!MOXNetioLocator_toString(&l, nullptr, buffer, sizeof buffer)) {
        return "?";
    }
    return l.hostName != nullptr ? std::string(l.hostName) + "=" + buffer : buffer;
}

// Locators that differ in the last address byte or the port alone, so expected list order can be
// read off the numbers: v4(2) sorts between v4(1) and v4(3).
MOXNetioLocator v4(unsigned char last, uint32_t port = 7400) {
    return locator(PAVO_TRANSPORT_CLASSID_UDPv4, address({10, 0, 0, last}), port);
}

// Fixture around one destination list. The tests change the list through assertOne() and remove(),
// then compare copies of its three views: destinations in locator order, host-name entries, and
// the change entries that pile up until they are reset.
class DestinationList : public ConfiguratorFixture {
  protected:
    void SetUp() override {
        ConfiguratorFixture::SetUp();
        // The base set-up must come first, since the list is initialized with the configurator. A
        // fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(MOXNetioDestinationList_init(&list_, configurator_, nullptr));
        EXPECT_EQ(list_.ea, ea_);
    }
    // Reverse of SetUp: the list was built on the configurator, so it is finalized before the base
    // fixture takes its part down.
    void TearDown() override {
        MOXNetioDestinationList_finalize(&list_);
        ConfiguratorFixture::TearDown();
    }

    // Copies the nodes between startIteration and endIteration; nothing that points into the list
    // leaves this function. A true argument walks the host-name entries, false the destinations.
    // The checks are EXPECT because GoogleTest's fatal assertions cannot be used in a function
    // that returns a value.
    std::vector<Entry> walk(bool names) {
        std::vector<Entry> out;
        MOXNetioDestinationListNode *node = nullptr;
        EXPECT_TRUE(MOXNetioDestinationList_startIteration(&list_, &node, names, worker_));
        // The link points at the list-node part of the next entry. The cast back works because
        // that part sits at the very start of the node, so moving it would break this walk.
        for (; node != nullptr;
             node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
            out.push_back(
                {text(node->parent.locator), node->refCount, node->parent.locator.disabled});
        }
        EXPECT_TRUE(MOXNetioDestinationList_endIteration(&list_, worker_));
        return out;
    }
    std::vector<Entry> destinations() { return walk(false); }
    std::vector<Entry> names() { return walk(true); }
    // Newest first; the reference counts of change entries are not used.
    std::vector<std::pair<std::string, int32_t>> changes() {
        std::vector<std::pair<std::string, int32_t>> out;
        // Reads the change list directly, without the iteration calls that walk() uses. In the
        // pairs, 0 marks a destination that appeared or was enabled, and 1 one that was removed or
        // disabled.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list_.changes.parent); n != nullptr;
             n = n->next) {
            const MOXNetioLocator &l = reinterpret_cast<MOXNetioLocatorInlineNode *>(n)->locator;
            out.emplace_back(text(l), l.disabled);
        }
        return out;
    }

    // Asserts one locator. The argument order differs from the call below, where the participant
    // count comes before the flags. Callers that check the changed output start it at -1 or at a
    // previous result, so that a wrong or missing write can show.
    int assertOne(const MOXNetioLocator &l, int32_t disableCount = 0, uint32_t flags = 0,
                  int *changed = nullptr, int32_t participantRefs = 0) {
        int localChanged = -1;
        return MOXNetioDestinationList_assert(&list_, changed != nullptr ? changed : &localChanged,
                                              nullptr, &l, 1, disableCount, participantRefs, flags,
                                              worker_);
    }
    // Takes references off one locator. A drop of 0 still takes one reference from an ordinary
    // destination, while a larger value takes that many. With disablePeers set, an initial peer
    // that has a single reference is disabled and keeps it. Note that disablePeers precedes drop
    // in the call below.
    int remove(const MOXNetioLocator &l, uint32_t drop = 0, int removeAll = 0, int disablePeers = 0,
               int *changed = nullptr) {
        int localChanged = -1;
        return MOXNetioDestinationList_removeOrDisable(
            &list_, changed != nullptr ? changed : &localChanged, &l, 1, disablePeers, drop,
            removeAll, worker_);
    }

    MOXNetioDestinationList list_{};
};

using Changes = std::vector<std::pair<std::string, int32_t>>;

TEST_F(DestinationList, ReferencesCountPerLocator) {
    int changed = -1;
    // The first assertion creates the destination and reports a change; the second raises the
    // count from 1 to 2 and reports none.
    ASSERT_TRUE(assertOne(v4(1), 0, 0, &changed));
    EXPECT_EQ(changed, 1);
    ASSERT_TRUE(assertOne(v4(1), 0, 0, &changed));
    EXPECT_EQ(changed, 0);
    // Asserted as 3 then 2 on purpose: locator order and insertion order now differ, so the two
    // expectations that follow can tell a sorted list from a chronological one.
    ASSERT_TRUE(assertOne(v4(3)));
    ASSERT_TRUE(assertOne(v4(2)));
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.1:7400", 2, 0},
                                                  {"udpv4://10.0.0.2:7400", 1, 0},
                                                  {"udpv4://10.0.0.3:7400", 1, 0}}));
    EXPECT_EQ(changes(), (Changes{{"udpv4://10.0.0.2:7400", 0},
                                  {"udpv4://10.0.0.3:7400", 0},
                                  {"udpv4://10.0.0.1:7400", 0}}));
    // Without this the entries from the assertions would still be in the list when the removal is
    // checked below.
    MOXNetioDestinationList_resetChangeList(&list_);
    // The count goes from 2 to 1, so the destination stays and nothing is reported. The next
    // removal takes it to 0, which deletes the destination and adds a change entry with disabled
    // set to 1.
    ASSERT_TRUE(remove(v4(1), 0, 0, 0, &changed));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(destinations().front(), (Entry{"udpv4://10.0.0.1:7400", 1, 0}));
    ASSERT_TRUE(remove(v4(1), 0, 0, 0, &changed));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(destinations().size(), 2u);
    EXPECT_EQ(changes(), (Changes{{"udpv4://10.0.0.1:7400", 1}}));
    // A locator that is not a destination is skipped.
    EXPECT_TRUE(remove(v4(9)));
    // Several references at once, and the given remote-participant count.
    ASSERT_TRUE(assertOne(v4(5), 0, 0, nullptr, 3));
    // One reference for the assertion itself plus the three given for participants: 1 + 3 = 4.
    EXPECT_EQ(destinations().back(), (Entry{"udpv4://10.0.0.5:7400", 4, 0}));
    ASSERT_TRUE(remove(v4(5), 4));
    EXPECT_EQ(destinations().size(), 2u);
}

TEST_F(DestinationList, InitialPeerDisabledWhileParticipantsAnswer) {
    int changed = -1;
    // A disable count of 2 means that two enable calls are needed: the first leaves 1 and the peer
    // still disabled, the second leaves 0 and enables it. The entry exists from the start, with
    // one reference, and the call reports a change even though the change list stays empty.
    ASSERT_TRUE(assertOne(v4(7), 2, kPeer, &changed));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.7:7400", 1, 1}}));
    EXPECT_TRUE(changes().empty()); // it never appeared
    // enableDiscoveryPeer takes an array of locators, so a named object is needed to pass its
    // address with a count of 1.
    const MOXNetioLocator peer = v4(7);
    ASSERT_TRUE(MOXNetioDestinationList_enableDiscoveryPeer(&list_, &changed, &peer, 1, worker_));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(destinations().front().disabled, 1);
    ASSERT_TRUE(MOXNetioDestinationList_enableDiscoveryPeer(&list_, &changed, &peer, 1, worker_));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(destinations().front().disabled, 0);
    EXPECT_EQ(changes(), (Changes{{"udpv4://10.0.0.7:7400", 0}}));
    // A participant found again disables it again.
    ASSERT_TRUE(remove(peer, 0, 0, 1, &changed));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(destinations().front().disabled, 1);
    EXPECT_EQ(changes().front(), (std::pair<std::string, int32_t>{"udpv4://10.0.0.7:7400", 1}));
    // Asserting it with no disable count brings it back.
    ASSERT_TRUE(assertOne(peer, 0, kPeer, &changed));
    // The count of 2 also shows that the disabling above took no reference: the peer still had its
    // first one when this assertion added another.
    EXPECT_EQ(destinations().front(), (Entry{"udpv4://10.0.0.7:7400", 2, 0}));
}

TEST_F(DestinationList, AnInitialPeerAParticipantAlsoUsesStays) {
    // Two references with different origins on one destination: the initial peer's own and a
    // participant's. The flag given by the first assertion has to survive the second, which passes
    // none, or the final removal would not leave a disabled peer behind.
    ASSERT_TRUE(assertOne(v4(8), 0, kPeer));
    ASSERT_TRUE(assertOne(v4(8))); // a discovered participant's reference
    int changed = -1;
    // Asked to disable peers while two references exist, the call does nothing: the count stays 2
    // and the destination stays enabled.
    ASSERT_TRUE(remove(v4(8), 0, 0, 1, &changed));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.8:7400", 2, 0}}));
    // Once only the initial peer keeps it, the participant's count disables it.
    ASSERT_TRUE(remove(v4(8), 0, 0, 0, &changed));
    // The removal takes the count from 2 to 1. Since the reference left belongs to the initial
    // peer, the entry is kept but disabled, and that counts as a change.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.8:7400", 1, 1}}));
}

TEST_F(DestinationList, HostNamesResolveLater) {
    // An invalid address together with a host name is a name still to be resolved. Such a locator
    // gets an entry among the names but no destination.
    MOXNetioLocator named = v4(0);
    named.address = PAVO_TRANSPORT_ADDRESS_INVALID;
    char host[] = "peer.example";
    named.hostName = host;
    int changed = -1;
    int newName = -1;
    ASSERT_TRUE(MOXNetioDestinationList_assert(&list_, &changed, &newName, &named, 1, 0, 0, kPeer,
                                               worker_));
    // The new-name output is 1 when the entry is created and 0 when the second assertion merely
    // raises its count to 2.
    EXPECT_EQ(newName, 1);
    EXPECT_TRUE(destinations().empty());
    ASSERT_TRUE(MOXNetioDestinationList_assert(&list_, &changed, &newName, &named, 1, 0, 0, kPeer,
                                               worker_));
    EXPECT_EQ(newName, 0);
    EXPECT_EQ(names(), (std::vector<Entry>{{"peer.example=udpv4://0.0.0.0:7400", 2, 0}}));
    ASSERT_EQ(list_.names.parent.size, 1);
    // The name resolves: the destination gets the entry's two references.
    const PAVO_Transport_Address_t resolved = address({10, 0, 0, 44});
    ASSERT_TRUE(MOXNetioDestinationList_update(&list_, &named, &resolved, &changed, worker_));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.44:7400", 2, 0}}));
    EXPECT_EQ(names(), (std::vector<Entry>{{"peer.example=udpv4://10.0.0.44:7400", 2, 0}}));
    // It moves: the references follow.
    const PAVO_Transport_Address_t moved = address({10, 0, 0, 45});
    ASSERT_TRUE(MOXNetioDestinationList_update(&list_, &named, &moved, &changed, worker_));
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.45:7400", 2, 0}}));
    EXPECT_EQ(changes().front(), (std::pair<std::string, int32_t>{"udpv4://10.0.0.45:7400", 0}));
    EXPECT_EQ(changes()[1], (std::pair<std::string, int32_t>{"udpv4://10.0.0.44:7400", 1}));
    // It stops resolving: the destination goes, the name stays unresolved.
    ASSERT_TRUE(MOXNetioDestinationList_update(&list_, &named, &PAVO_TRANSPORT_ADDRESS_INVALID,
                                               &changed, worker_));
    EXPECT_TRUE(destinations().empty());
    EXPECT_EQ(names().size(), 1u);
    // A name without entry changes nothing.
    char other[] = "nobody";
    // A struct copy shares the host name pointer; repointing it in the copy leaves the original
    // locator unchanged.
    MOXNetioLocator unknown = named;
    unknown.hostName = other;
    EXPECT_TRUE(MOXNetioDestinationList_update(&list_, &unknown, &resolved, &changed, worker_));
    EXPECT_EQ(changed, 0);
}

TEST_F(DestinationList, AHostNameWithAnotherAddressIsRefused) {
    char host[] = "peer.example";
    MOXNetioLocator first = v4(1);
    first.hostName = host;
    ASSERT_TRUE(assertOne(first));
    MOXNetioLocator both[2] = {v4(2), v4(3)};
    both[0].hostName = host;
    LogCapture log(MOXNetioLog_setBitmaps);
    int changed = -1;
    EXPECT_FALSE(
        MOXNetioDestinationList_assert(&list_, &changed, nullptr, both, 2, 0, 0, 0, worker_));
    EXPECT_TRUE(log.contains("Failed to add locator with hostname \"peer.example\" The resolved IP "
                             "doesn't match the previously stored one"))
        << log.all();
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.1:7400", 1, 0},
                                                  {"udpv4://10.0.0.3:7400", 1, 0}}));
    EXPECT_EQ(names(), (std::vector<Entry>{{"peer.example=udpv4://10.0.0.1:7400", 1, 0}}));
}

TEST_F(DestinationList, RemoveAllAndRemoveName) {
    char host[] = "peer.example";
    MOXNetioLocator named = v4(1);
    named.hostName = host;
    ASSERT_TRUE(assertOne(named));
    ASSERT_TRUE(assertOne(named));
    ASSERT_TRUE(assertOne(v4(1)));
    // Two references came in through the name and one through the plain address, and they add up
    // on the same destination.
    EXPECT_EQ(destinations().front().refCount, 3u);
    // Remove-all takes every reference and leaves the name unresolved.
    ASSERT_TRUE(remove(v4(1), 0, 1));
    EXPECT_TRUE(destinations().empty());
    ASSERT_EQ(names().size(), 1u);
    // Read straight from the names list, since the flags are not part of the copies that walk()
    // returns.
    auto *entry = reinterpret_cast<MOXNetioDestinationListNode *>(
        REDAInlineList_getFirst(&list_.names.parent));
    EXPECT_EQ(entry->flags & MOX_NETIO_DESTINATION_LIST_NODE_FLAG_UNRESOLVED, 1u);
    // Asserted again, the name brings its references back.
    ASSERT_TRUE(assertOne(named));
    // The name kept its two references while the destination was gone. The new assertion makes
    // three, and the destination returns with all of them; the plain reference from before is not
    // restored.
    EXPECT_EQ(destinations(), (std::vector<Entry>{{"udpv4://10.0.0.1:7400", 3, 0}}));
    // Names are dropped one reference at a time, then with their destination.
    int changed = -1;
    int nameRemoved = -1;
    ASSERT_TRUE(
        MOXNetioDestinationList_removeName(&list_, &changed, &nameRemoved, &named, 1, 0, worker_));
    // One reference goes from the name and from its destination, so both drop from 3 to 2 and the
    // name remains.
    EXPECT_EQ(nameRemoved, 0);
    EXPECT_EQ(destinations().front().refCount, 2u);
    // The 1 before the worker asks for all references: the remaining two go together, and name and
    // destination disappear in one call.
    ASSERT_TRUE(
        MOXNetioDestinationList_removeName(&list_, &changed, &nameRemoved, &named, 1, 1, worker_));
    EXPECT_EQ(nameRemoved, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(destinations().empty());
}

// Many destinations: the list stays in locator order and every one is found
// again through the search list, whatever the insertion order.
TEST_F(DestinationList, ManyDestinationsStayOrdered) {
    std::vector<MOXNetioLocator> all;
    for (unsigned i = 0; i < 300; ++i) {
        const unsigned k = (i * 7919u) % 300u; // a permutation of 0..299
        all.push_back(locator(
            PAVO_TRANSPORT_CLASSID_UDPv4,
            address({10, static_cast<unsigned char>(k % 3), static_cast<unsigned char>(k / 3), 1}),
            7400 + k % 2));
    }
    for (const MOXNetioLocator &l : all) {
        ASSERT_TRUE(assertOne(l));
    }
    // The search list holds one entry per destination, so its count has to follow the insertions.
    ASSERT_EQ(list_.searchList.count, 300);
    MOXNetioDestinationListNode *node = nullptr;
    ASSERT_TRUE(MOXNetioDestinationList_startIteration(&list_, &node, 0, worker_));
    int n = 0;
    for (MOXNetioDestinationListNode *prev = nullptr; node != nullptr;
         prev = node, node = reinterpret_cast<MOXNetioDestinationListNode *>(
                          node->parent.parent.next)) {
        if (prev != nullptr) {
            // Strictly less, so a duplicate neighbour fails as well as a misplaced one.
            EXPECT_LT(MOXNetioDestinationListNode_compare(prev, node), 0);
        }
        ++n;
    }
    ASSERT_TRUE(MOXNetioDestinationList_endIteration(&list_, worker_));
    EXPECT_EQ(n, 300);
    // Takes out the 150 even positions. The odd ones are then asserted a second time, which leaves
    // 150 destinations with two references; a failed lookup would show as a wrong size or count.
    for (size_t i = 0; i < all.size(); i += 2) {
        ASSERT_TRUE(remove(all[i]));
    }
    for (size_t i = 1; i < all.size(); i += 2) {
        ASSERT_TRUE(assertOne(all[i]));
    }
    EXPECT_EQ(destinations().size(), 150u);
    for (const Entry &e : destinations()) {
        EXPECT_EQ(e.refCount, 2u) << e;
    }
}

// Adds a WAN plugin that can map an address to its equivalent initial peer. Its callback is set
// before the plugin is installed, and installing waits until the base fixtures are set up.
class DestinationListWan : public DestinationList {
  protected:
    void SetUp() override {
        FakePlugin &wan = makePlugin(kWan, "udpv4_wan", 128);
        // The initial peer of a WAN address keeps only its public part.
        wan.plugin.get_equivalent_initial_peer_address = [](PAVO_Transport_Address_t *out,
                                                            const PAVO_Transport_Address_t *in) {
            *out = PAVO_Transport_Address_t{};
            std::memcpy(out->network_ordered_value + 12, in->network_ordered_value + 12, 4);
        };
        DestinationList::SetUp();
        install(wan);
    }
};

TEST_F(DestinationListWan, EquivalentInitialPeerWhateverThePort) {
    const MOXNetioLocator peer = locator(kWan, address({198, 51, 100, 7}), 1);
    ASSERT_TRUE(assertOne(peer, 0, kPeer));
    // Differs from the peer in the bytes before the last four and in the port, 99 against 1, so an
    // ordinary comparison would not match them.
    MOXNetioLocator discovered =
        locator(kWan, address({0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0xE8, 198, 51, 100, 7}), 99);
    MOXNetioDestinationListNode *found = nullptr;
    {
        // The peer is the sole destination at this point, so the first node of the iteration is
        // the one that the lookups should return.
        MOXNetioDestinationListNode *start = nullptr;
        ASSERT_TRUE(MOXNetioDestinationList_startIteration(&list_, &start, 0, worker_));
        found =
            MOXNetioDestinationList_findEquivalentInitialPeerEA(&list_, &discovered, 1, worker_);
        EXPECT_EQ(found, start);
        // With the third argument set to 1, a peer whose address is the locator's own is not
        // returned; with 0, as in the next check, it is.
        EXPECT_EQ(MOXNetioDestinationList_findEquivalentInitialPeerEA(&list_, &peer, 1, worker_),
                  nullptr); // its own address
        EXPECT_EQ(MOXNetioDestinationList_findEquivalentInitialPeerEA(&list_, &peer, 0, worker_),
                  start);
        ASSERT_TRUE(MOXNetioDestinationList_endIteration(&list_, worker_));
    }
    // The pointer is used after the iteration ended. That works as long as the peer stays in the
    // list, which holds until the last removal below.
    ASSERT_NE(found, nullptr);
    // The discovered destination holds a reference on the initial peer.
    ASSERT_TRUE(assertOne(discovered));
    // The peer's own reference plus the one taken by the discovered destination. Removing the
    // latter gives it back.
    EXPECT_EQ(found->refCount, 2u);
    ASSERT_TRUE(remove(discovered));
    EXPECT_EQ(found->refCount, 1u);
    // When its last reference goes that way, the initial peer goes too.
    ASSERT_TRUE(assertOne(discovered));
    // Takes the peer's own reference, 2 to 1. What is left belongs to the discovered destination,
    // so both are still listed.
    ASSERT_TRUE(remove(peer, 1));
    EXPECT_EQ(destinations().size(), 2u);
    MOXNetioDestinationList_resetChangeList(&list_);
    // Deletes the discovered destination, and with it the last reference on the peer. The found
    // pointer must not be read after this line.
    ASSERT_TRUE(remove(discovered));
    EXPECT_TRUE(destinations().empty());
    EXPECT_EQ(changes().size(), 3u);
}

} // namespace
