// A peer's capture replayed into the reader side of a participant that runs
// discovery: a local reader on each topic the capture's writers announce
// (and one on a topic nobody writes), then every datagram of the capture in
// order through the message interpreter. After each datagram, each reader's
// matched-writer walk, its discovery snapshot and its matched count name
// exactly the writers of its topic that tshark shows announced and not yet
// disposed (by their own dispose or their participant's) up to that frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "disc/disc_participantState.h"
#include "discoveryStack.h"
#include "pres/entityKind.hpp"
#include "pres/pres_participantType.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psReader.h"
#include "pres/pres_topic.h"
#include "support/commandOutput.h"
#include "support/logCapture.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

const std::string kReaderMatchReplayDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

using Guid = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

// Four groups of eight digits, three spaces and the terminator take 36 bytes, so 48 never
// truncates. The text serves failure messages only.
std::string readerMatchReplayGuidText(const Guid &g) {
    char text[48];
    std::snprintf(text, sizeof(text), "%08x %08x %08x %08x", std::get<0>(g), std::get<1>(g),
                  std::get<2>(g), std::get<3>(g));
    return text;
}

// One discovery DATA submessage as tshark decodes it.
struct ReaderMatchReplayAnnouncement {
    int frame = 0;
    uint32_t writerId = 0;
    std::string topic;
    std::string type;
    std::string endpointGuid; // "01:10:...", the parameter's, else the key hash's
    std::string participantGuid;
    std::string keyHash;
    // Bit 0 marks a dispose and bit 1 an unregister; expectedFrom takes either as the end of the
    // writer or participant.
    uint32_t statusInfo = 0;
    // Stays -1 when the announcement names no reliability; on the wire 1 is best effort.
    int32_t reliability = -1;
    uint32_t sn = 0;
    std::vector<std::string> partitions;
};

// The value of show="..." on a PDML line.
std::string shown(const std::string &line) {
    // The search string is seven characters long, hence the offset of 7 to the value. It cannot
    // match the showname attribute that PDML lines also carry, because the equals sign must follow
    // show directly. A line without the attribute gives an empty string.
    const size_t at = line.find(" show=\"");
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = line.find('"', at + 7);
    return line.substr(at + 7, end - at - 7);
}

bool parseGuid(const std::string &colons, Guid *out) {
    unsigned b[16];
    // An empty or short string converts fewer than 16 bytes, and the function then returns false
    // with *out untouched. That is how callers notice an announcement that carries no usable GUID.
    if (std::sscanf(colons.c_str(), "%x:%x:%x:%x:%x:%x:%x:%x:%x:%x:%x:%x:%x:%x:%x:%x", &b[0], &b[1],
                    &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11], &b[12],
                    &b[13], &b[14], &b[15]) != 16) {
        return false;
    }
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) {
        // The first byte becomes the most significant: 01:10:ab:cd gives 0x0110abcd. walked() and
        // snapshot() produce words of the same form, which is what lets their sets be compared
        // with these.
        w[i] = b[4 * i] << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
    }
    *out = {w[0], w[1], w[2], w[3]};
    return true;
}

// Every DATA submessage of the discovery writers, in capture order, from
// tshark's PDML (one field a line, the submessages of a frame in order).
std::vector<ReaderMatchReplayAnnouncement> tsharkAnnouncements(const std::string &pcap) {
    // The filter picks whole frames, not submessages: a frame that matches is printed with
    // everything else it carries. The writer has therefore to be checked again for each submessage
    // when it is closed.
    const std::string pdml = pavo::test::tsharkText(
        pcap, {.filter = "rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000100c2",
               .format = "-T pdml"});
    std::vector<ReaderMatchReplayAnnouncement> out;
    ReaderMatchReplayAnnouncement current;
    bool open = false;
    int frame = 0;
    // Ends the submessage being collected and keeps it only if it is a DATA of the publications or
    // the participant writer. It runs when a new frame or submessage starts and once after the
    // last line, since PDML fields are read without tracking their closing tags.
    const auto close = [&] {
        if (open && (current.writerId == 0x000003C2u || current.writerId == 0x000100C2u)) {
            out.push_back(current);
        }
        open = false;
    };
    size_t from = 0;
    while (from < pdml.size()) {
        size_t to = pdml.find('\n', from);
        if (to == std::string::npos) {
            to = pdml.size();
        }
        const std::string line = pdml.substr(from, to - from);
        from = to + 1;
        if (line.find("<field name=\"frame.number\"") != std::string::npos) {
            close();
            frame = std::stoi(shown(line));
        } else if (line.find("<field name=\"rtps.sm.id\"") != std::string::npos) {
            close();
            current = ReaderMatchReplayAnnouncement{};
            current.frame = frame;
            // 0x15 is the DATA submessage. For any other kind, such as a heartbeat, open stays
            // false and its fields are skipped below, so its writer id or sequence number cannot
            // leak into an announcement.
            open = shown(line) == "0x15";
        } else if (!open) {
            continue;
        } else if (line.find("name=\"rtps.sm.wrEntityId\"") != std::string::npos) {
            current.writerId = static_cast<uint32_t>(std::stoul(shown(line), nullptr, 16));
        } else if (line.find("name=\"rtps.param.topicName\"") != std::string::npos) {
            current.topic = shown(line);
        } else if (line.find("name=\"rtps.param.typeName\"") != std::string::npos) {
            current.type = shown(line);
        } else if (line.find("name=\"rtps.param.endpoint_guid\"") != std::string::npos) {
            current.endpointGuid = shown(line);
        } else if (line.find("name=\"rtps.param.participant_guid\"") != std::string::npos) {
            current.participantGuid = shown(line);
        } else if (line.find("name=\"rtps.guid\"") != std::string::npos) {
            current.keyHash = shown(line);
        } else if (line.find("name=\"rtps.param.status_info\"") != std::string::npos) {
            current.statusInfo = static_cast<uint32_t>(std::stoul(shown(line), nullptr, 16));
        } else if (line.find("name=\"rtps.param.partition\"") != std::string::npos) {
            current.partitions.push_back(shown(line));
        } else if (line.find("name=\"rtps.sm.seqNumber\"") != std::string::npos) {
            current.sn = static_cast<uint32_t>(std::stoul(shown(line)));
        } else if (line.find("name=\"rtps.reliability_kind\"") != std::string::npos) {
            current.reliability = static_cast<int32_t>(std::stoul(shown(line), nullptr, 16));
        }
    }
    // The last submessage has no successor to close it.
    close();
    return out;
}

struct TopicOf {
    std::string type;
    // Taken from the entity kind of the announced writer, and used to give the local reader the
    // matching kind.
    bool keyed = true;
};

// A local reader: its topic and its subscriber's one partition ("" the
// default one).
using ReaderOf = std::pair<std::string, std::string>;

// The writers each reader matches after each frame, as tshark decodes the
// announcements and disposes: frame -> reader -> writers. There is a reader
// for each topic and partition named.
struct Expected {
    std::map<std::string, TopicOf> topics;
    std::set<ReaderOf> readers;
    // Holds an entry only for frames that carry a listed announcement; between two entries the
    // earlier one stays in force. An entry may be empty, meaning that nobody is left to match.
    std::map<int, std::map<ReaderOf, std::set<Guid>>> afterFrame;
};

// The publications writer is reliable: its announcements reach the
// discovery reader in number order, one held until those before it came.
Expected expectedFrom(const std::vector<ReaderMatchReplayAnnouncement> &list) {
    Expected e;
    std::map<Guid, std::pair<std::string, std::vector<std::string>>> alive; // topic, partitions
    // Sequence numbers start at 1. held keeps announcements that came too early, by number, until
    // next reaches them.
    struct InOrder {
        uint32_t next = 1;
        std::map<uint32_t, ReaderMatchReplayAnnouncement> held;
    };
    // Keyed by the first three GUID words, which name the participant, because each participant
    // has its own publications writer with its own numbering.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, InOrder> publications;
    const auto apply = [&](const ReaderMatchReplayAnnouncement &a) {
        const bool gone = (a.statusInfo & 0x3u) != 0;
        Guid g{};
        if (a.writerId == 0x000003C2u) {
            // A dispose may carry just the key hash, so that stands in when the endpoint GUID
            // parameter is absent.
            if (!parseGuid(a.endpointGuid.empty() ? a.keyHash : a.endpointGuid, &g)) {
                return;
            }
            if (gone) {
                alive.erase(g);
            } else if (!a.topic.empty()) {
                // The local readers ask for reliability, so a best effort writer would not match
                // them and the expectation built here would be wrong. An absent value, -1, passes.
                EXPECT_NE(a.reliability, 1) << "every writer of the captures is reliable";
                std::vector<std::string> partitions = a.partitions;
                // A writer that names no partition is in the default one, written as the empty
                // string, so it still gets a reader.
                if (partitions.empty()) {
                    partitions.emplace_back();
                }
                // A repeated announcement replaces the writer's topic and partitions. The readers
                // set only grows: a reader stays for a partition that the writer has since left,
                // and is then expected to lose the match.
                alive[g] = {a.topic, partitions};
                e.topics[a.topic] = {a.type, !pavo::pres::isUnkeyed(std::get<3>(g))};
                for (const std::string &partition : partitions) {
                    e.readers.insert({a.topic, partition});
                }
            }
        } else if (gone &&
                   parseGuid(a.participantGuid.empty() ? a.keyHash : a.participantGuid, &g)) {
            // A participant that leaves takes along all writers whose first three GUID words equal
            // its own. erase returns the following iterator, so the loop must not step on after
            // it.
            for (auto it = alive.begin(); it != alive.end();) {
                const bool ofIt = std::get<0>(it->first) == std::get<0>(g) &&
                                  std::get<1>(it->first) == std::get<1>(g) &&
                                  std::get<2>(it->first) == std::get<2>(g);
                it = ofIt ? alive.erase(it) : std::next(it);
            }
            // Forgetting the numbering lets a participant that returns under the same prefix start
            // again from number 1.
            publications.erase({std::get<0>(g), std::get<1>(g), std::get<2>(g)});
        }
    };
    for (const ReaderMatchReplayAnnouncement &a : list) {
        Guid g{};
        if (a.writerId == 0x000003C2u &&
            parseGuid(a.endpointGuid.empty() ? a.keyHash : a.endpointGuid, &g)) {
            InOrder &o = publications[{std::get<0>(g), std::get<1>(g), std::get<2>(g)}];
            // Numbers below next were applied before and are dropped as repeats; emplace likewise
            // keeps the first copy of a number that is already waiting.
            if (a.sn >= o.next) {
                o.held.emplace(a.sn, a);
            }
            // Drains every announcement that is now in order. If 1, 3 and 2 arrive in that order,
            // 3 waits, and the frame that brings 2 applies both 2 and 3. Only publications are
            // held, so apply does not reach its participant branch here, which could erase the
            // entry that o refers to.
            for (auto it = o.held.find(o.next); it != o.held.end(); it = o.held.find(o.next)) {
                apply(it->second);
                o.held.erase(it);
                ++o.next;
            }
        } else {
            apply(a);
        }
        // Rebuilt after every announcement, so for a frame that carries several the state after
        // the last one remains.
        auto &now = e.afterFrame[a.frame];
        now.clear();
        for (const auto &[writer, named] : alive) {
            // A writer in two partitions is listed under the reader of each.
            for (const std::string &partition : named.second) {
                now[{named.first, partition}].insert(writer);
            }
        }
    }
    return e;
}

class ReaderMatchReplay : public disctest::DiscoveryStack {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override {
        // Teardown goes from the dependents to what they depend on: readers, then the groups that
        // hold them, then the topics, and the participant's stack last.
        int reason = 0;
        for (const auto &[of, reader] : readers_) {
            EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr,
                                                         reader, worker_),
                      1);
        }
        for (const auto &[partition, group] : groups_) {
            EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, group, worker_), 1);
        }
        for (const auto &[name, topic] : topics_) {
            (void)PRESParticipant_destroyTopic(participant_, nullptr, topic, worker_);
        }
        takeDown();
    }

    // A reliable, volatile reader of the topic, keyed or not as its writers,
    // in a subscriber of that one partition.
    void addReader(const ReaderOf &at, const TopicOf &of) {
        int reason = 0;
        // A reference into the map: null on the first use of a partition, and assigning it below
        // stores the group for later readers of that partition.
        void *&group = groups_[at.second];
        if (group == nullptr) {
            // The property below points into this buffer. Keeping it in a member map leaves the
            // address valid for the fixture's life, as map nodes do not move when others are
            // added.
            std::vector<char> &name = partitionNames_[at.second];
            name.assign(at.second.begin(), at.second.end());
            name.push_back('\0');
            PRESPsReaderGroupProperty p{};
            p.presentation.groupPresentationWord = 1;
            if (!at.second.empty()) {
                // The first number counts the terminator and the second does not: for "ab" they
                // are 3 and 2. The default partition leaves the whole field zeroed.
                p.partition = {static_cast<uint32_t>(name.size()),
                               static_cast<uint32_t>(at.second.size()), name.data()};
            }
            group = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &p,
                                              nullptr, 0, nullptr, worker_);
            ASSERT_NE(group, nullptr);
            ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, group, worker_), 1);
        }
        PRESTypePlugin **type = DISCParticipantStateTypePlugin_assert(1);
        ASSERT_NE(type, nullptr);
        // Several topics may share a type name, so insert tells whether this one is new and is
        // registered just once. The same plugin serves every name.
        if (registered_.insert(of.type).second) {
            ASSERT_EQ(PRESParticipant_registerType(participant_, &reason, *type, of.type.c_str(),
                                                   nullptr, worker_),
                      1);
        }
        PRESTopic *&topic = topics_[at.first];
        if (topic == nullptr) {
            topic =
                PRESParticipant_createTopic(participant_, nullptr, nullptr, at.first.c_str(),
                                            of.type.c_str(), 0x0A, nullptr, nullptr, 0, worker_);
            ASSERT_NE(topic, nullptr);
            ASSERT_EQ(PRESTopic_enable(topic, &reason, worker_), 1);
        }
        PRESPsSrReaderProperty p;
        PRESPsSrReaderProperty_initialize(&p);
        p.reliability.kind = 2;
        // The reader's position goes above the low byte and the entity kind into it, 0x07 with a
        // key and 0x04 without: a keyed first reader gets 0x107, an unkeyed second one 0x204. The
        // id is unique because readers_ grows by one with each call.
        const auto objectId =
            static_cast<int32_t>((readers_.size() + 1) << 8 | (of.keyed ? 0x07 : 0x04));
        auto *reader = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, group, &topic->selfWR, *type, objectId, &p,
            nullptr, 0, 0, worker_));
        ASSERT_NE(reader, nullptr) << reason;
        ASSERT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, reader, worker_),
                  1);
        readers_[at] = reader;
    }

    std::set<Guid> walked(PRESLocalEndpoint *e) {
        auto *reader = reinterpret_cast<PRESPsReader *>(e);
        std::set<Guid> out;
        REDACursor *it = nullptr;
        // begin hands out the cursor that the walk advances, and end takes it back after the loop.
        // With no cursor there is nothing to end, so the early return skips that call.
        EXPECT_EQ(PRESPsReader_beginGetMatchingPsWriters(reader, &it, nullptr, worker_), 1);
        if (it == nullptr) {
            return out;
        }
        PRESInstanceHandle h{};
        int reason = 0;
        while (PRESPsReader_getNextMatchingPsWriter(reader, &reason, it, &h, worker_)) {
            uint32_t w[4];
            // The key hash holds the GUID in network byte order; ntohl brings each word into the
            // host form that parseGuid builds.
            std::memcpy(w, h.keyHash, sizeof(w));
            EXPECT_TRUE(out.insert({ntohl(w[0]), ntohl(w[1]), ntohl(w[2]), ntohl(w[3])}).second)
                << "one handle per writer";
        }
        EXPECT_EQ(PRESPsReader_endGetMatchingPsWriters(reader, it, worker_), 1);
        return out;
    }
    // The GUIDs the compatible matches' snapshot lists.
    std::set<Guid> snapshot(const PRESLocalEndpoint *e) {
        std::set<Guid> out;
        uint32_t length = 0;
        // The call without a buffer only asks for the length. The second call fills a zeroed
        // buffer one byte longer, so the text stays terminated when it is turned into a string.
        if (PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(
                nullptr, &length, e, 1, worker_) != PRES_RETURN_OK) {
            ADD_FAILURE() << "snapshot length";
            return out;
        }
        std::vector<char> text(length + 1, '\0');
        EXPECT_EQ(PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(text.data(), &length,
                                                                              e, 1, worker_),
                  PRES_RETURN_OK);
        const std::string s(text.data());
        for (size_t at = s.find("guid=\""); at != std::string::npos;
             at = s.find("guid=\"", at + 1)) {
            unsigned w[4];
            // Three words are separated by commas and the fourth, the entity id, follows a colon.
            // An entry in another form is left out of the set and shows up as a difference from
            // the expected writers.
            if (std::sscanf(s.c_str() + at, "guid=\"0x%x,0x%x,0x%x:0x%x\"", &w[0], &w[1], &w[2],
                            &w[3]) == 4) {
                out.insert({w[0], w[1], w[2], w[3]});
            }
        }
        return out;
    }
    int32_t matched(PRESLocalEndpoint *e) {
        PRESSubscriptionMatchStatus s{};
        // A failed call gives -1, which no expected set size can equal, so the comparison reports
        // it.
        return PRESPsReader_getSubscriptionMatchStatus(reinterpret_cast<PRESPsReader *>(e), &s, 0,
                                                       worker_)
                   ? s.currentCount
                   : -1;
    }

    // The datagram with every INFO_DST naming this participant.
    std::string addressedToUs(std::string m) const {
        // Submessages begin after the 20-byte RTPS header. The walk is needed because the captured
        // datagrams name the participant they were sent to, and submessages addressed to another
        // participant are not processed.
        size_t at = 20;
        while (at + 4 <= m.size()) {
            const auto id = static_cast<unsigned char>(m[at]);
            const bool little = (static_cast<unsigned char>(m[at + 1]) & 1) != 0;
            const auto b2 = static_cast<unsigned char>(m[at + 2]);
            const auto b3 = static_cast<unsigned char>(m[at + 3]);
            // Bit 0 of the flags gives the byte order of the length: the bytes 0c 00 mean 12 when
            // it is set.
            const size_t length = little ? (b2 | b3 << 8) : (b2 << 8 | b3);
            // INFO_DST carries a 12-byte GUID prefix after its 4-byte header, so both the stated
            // length and the datagram's end are checked before 16 bytes are touched.
            if (id == 0x0E && length >= 12 && at + 16 <= m.size()) {
                const uint32_t words[3] = {guid_.hostId, guid_.appId, guid_.instanceId};
                for (int w = 0; w < 3; ++w) {
                    for (int b = 0; b < 4; ++b) {
                        // Each word is written most significant byte first, whatever the
                        // submessage's byte order, since a GUID prefix is a plain byte array.
                        m[at + 4 + 4 * w + b] = static_cast<char>(words[w] >> (24 - 8 * b));
                    }
                }
            }
            // A length of zero can mean that the submessage runs to the end of the datagram, so
            // the walk stops.
            if (length == 0) {
                break;
            }
            at += 4 + length;
        }
        return m;
    }

    std::map<std::string, void *> groups_;
    std::map<std::string, std::vector<char>> partitionNames_;
    std::set<std::string> registered_;
    std::map<std::string, PRESTopic *> topics_;
    std::map<ReaderOf, PRESLocalEndpoint *> readers_;
};

class ReaderMatchReplayOf : public ReaderMatchReplay,
                            public ::testing::WithParamInterface<const char *> {};

TEST_P(ReaderMatchReplayOf, EachReaderNamesTheWritersOfItsTopicTsharkShows) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string path = kReaderMatchReplayDir + GetParam();
    // The participant-state type stands in for the peers' types: their
    // samples fail to read, which the reader logs and drops.
    pavo::test::LogMasks quiet(PRESLog_setBitmaps, 0);
    // The announcements are decoded before anything is replayed, because they determine which
    // readers must exist when the first datagram arrives.
    const Expected expected = expectedFrom(tsharkAnnouncements(path));
    ASSERT_FALSE(expected.topics.empty());
    for (const ReaderOf &at : expected.readers) {
        ASSERT_NO_FATAL_FAILURE(addReader(at, expected.topics.at(at.first)));
    }
    const ReaderOf nobody{"NobodyWritesThis", ""};
    // Borrows type and keyedness from a real topic, so that the topic name is what keeps it from
    // matching.
    ASSERT_NO_FATAL_FAILURE(addReader(nobody, expected.topics.begin()->second));

    const auto datagrams = pavo::test::readPcapUdp(path);
    ASSERT_FALSE(datagrams.empty());
    std::map<ReaderOf, std::set<Guid>> now;
    std::map<ReaderOf, size_t> most;
    int64_t second = 1;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        // tshark counts frames from 1. The pairing relies on each frame of the capture giving
        // exactly one datagram, in the same order.
        const int frame = static_cast<int>(i + 1);
        const std::string m = addressedToUs(datagrams[i].payload);
        receive(m.data(), m.size(), second++);
        advance(20);
        const auto after = expected.afterFrame.find(frame);
        if (after != expected.afterFrame.end()) {
            now = after->second;
        }
        for (const auto &[at, reader] : readers_) {
            SCOPED_TRACE(at.first + " [" + at.second + "] after frame " + std::to_string(frame));
            // A reader with no entry gets an empty set, so it is expected to match nobody.
            const std::set<Guid> &want = now[at];
            const std::set<Guid> got = walked(reader);
            if (got != want) {
                std::string a, b;
                for (const Guid &g : got) {
                    a += readerMatchReplayGuidText(g) + "; ";
                }
                for (const Guid &g : want) {
                    b += readerMatchReplayGuidText(g) + "; ";
                }
                ADD_FAILURE() << "walk: " << a << "\ntshark: " << b;
                // Stops at the first wrong walk, as later frames would mostly repeat the same
                // difference.
                return;
            }
            EXPECT_EQ(snapshot(reader), want);
            EXPECT_EQ(matched(reader), static_cast<int32_t>(want.size()));
            most[at] = std::max(most[at], want.size());
        }
    }
    size_t total = 0;
    for (const ReaderOf &at : expected.readers) {
        // Guards against an empty pass: without it, a reader whose expected set was never filled
        // would agree with a walk that finds nothing.
        EXPECT_GT(most[at], 0u) << at.first << " [" << at.second << "]";
        // Adds up each reader's own peak; the peaks need not fall on the same frame.
        total += most[at];
    }
    EXPECT_EQ(most[nobody], 0u);
    std::printf("%s: %zu readers on %zu topics, at most %zu matches\n", GetParam(),
                expected.readers.size(), expected.topics.size(), total);
}

INSTANTIATE_TEST_SUITE_P(Peers, ReaderMatchReplayOf,
                         ::testing::Values("cyclone_probe.pcap", "cyclone_ddsperf.pcap",
                                           "fastdds_probe.pcap"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Test names may not contain a dot, so the extension is cut:
                             // cyclone_probe.pcap becomes cyclone_probe.
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
