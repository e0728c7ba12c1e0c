// Our reader of a content-filtered topic against a Fast DDS writer that
// filters for its readers, live on loopback in a network namespace of its
// own. The reader announces its "DDSSQL" filter when it is enabled; the
// writer, which can evaluate it, sends the reader only the samples the
// filter passes, each with content filter information, and GAPs for the
// numbers in between, and the reader delivers exactly those samples. A
// reader announced without its filter, or a filter the writer cannot read,
// shows as DATA without that information (the reader then filters alone).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "livePeers.h"
#include "support/network.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

size_t occurrences(const std::string &list, const std::string &item) {
    size_t n = 0;
    for (size_t at = 0; (at = list.find(item, at)) != std::string::npos; at += item.size()) {
        ++n;
    }
    return n;
}

TEST(ContentFilterFastDds, TheirWriterFiltersForOurAnnouncedFilter) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c("cft-fastdds");
        // ids 0 to 9, four rounds: the filter passes ids 6 to 9.
        Process &sub = c.startPavoPeer(
            "pavo-sub",
            concat({"sub", "-r", "-q", "-n", "16", "--filter", "id > 5", "-t", "8", "-i", "5"},
                   pavoNetwork(Network::Unicast)));
        ASSERT_FALSE(localPrefix(sub).empty());
        Process &pub =
            c.start("fastdds_peer", concat({fastddsPeerProgram(), "pub", "-r", "-n", "40", "-k",
                                            "10", "--type-object", "-t", "6"},
                                           fastddsNetwork(Network::Unicast)));
        EXPECT_EQ(pub.wait(10), 0);
        EXPECT_EQ(sub.wait(10), 0);
        EXPECT_TRUE(sub.waitForLine("^sub: received 16 samples \\(expected 16\\), bad 0,", 0));
        c.capture().stop();
        // Our user reader's entity id, as pavo_peer makes it.
        const std::string toOurReader = "rtps.sm.rdEntityId == 0x80000007";
        size_t data = 0;
        size_t withInfo = 0;
        for (const auto &row :
             tsharkFields(c.capture().path(), toOurReader + " && rtps.sm.id == 0x15",
                          {"rtps.sm.id", "rtps.param.id"})) {
            // A DATA without inline QoS leaves the second field out.
            ASSERT_FALSE(row.empty());
            data += occurrences(row[0], "0x15");
            withInfo += row.size() > 1 ? occurrences(row[1], "0x0055") : 0;
        }
        EXPECT_GE(data, 16u);
        EXPECT_EQ(withInfo, data) << "every DATA the writer filtered for our reader says so";
        EXPECT_FALSE(tsharkFields(c.capture().path(), toOurReader + " && rtps.sm.id == 0x08",
                                  {"frame.number"})
                         .empty())
            << "the filtered-out numbers are GAPed";
    });
}

// Our reader's filter changed while a Fast DDS writer filters for it: the
// reader announces the new parameter (a DATA(r) with it), and the writer
// then sends what only the new filter passes. Before the change the reader
// gets ids 8 and 9 alone (id > 7), after it ids 4 to 9 (id > 3).
TEST(ContentFilterFastDds, TheirWriterTakesOurChangedFilter) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "fastdds_peer or pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c("cft-refilter-fastdds");
        Process &sub = c.startPavoPeer("pavo-sub",
                                       concat({"sub", "-r", "--filter", "id > %0", "--filter-param",
                                               "7", "--refilter-param", "3", "-t", "9", "-i", "5"},
                                              pavoNetwork(Network::Unicast)));
        ASSERT_FALSE(localPrefix(sub).empty());
        // ids 0 to 9 over and over, one sample every 20 ms for 5 s.
        Process &pub =
            c.start("fastdds_peer", concat({fastddsPeerProgram(), "pub", "-r", "-n", "250", "-k",
                                            "10", "-p", "20", "--type-object", "-t", "9"},
                                           fastddsNetwork(Network::Unicast)));
        EXPECT_EQ(pub.wait(12), 0);
        EXPECT_EQ(sub.wait(12), 0);
        ASSERT_TRUE(sub.waitForLine("^sub: filter parameters set$", 0)) << sub.output();
        c.capture().stop();
        // The ids received before and after the change, from the recv lines.
        std::set<int> before, after;
        bool changed = false;
        std::istringstream lines(sub.output());
        for (std::string line; std::getline(lines, line);) {
            if (line == "sub: filter parameters set") {
                changed = true;
            } else if (line.rfind("recv id=", 0) == 0) {
                (changed ? after : before).insert(std::stoi(line.substr(8)));
            }
        }
        EXPECT_EQ(before, (std::set<int>{8, 9})) << sub.output();
        EXPECT_EQ(after, (std::set<int>{4, 5, 6, 7, 8, 9})) << sub.output();
        // Our reader's announcements: the first with 7, a later one with 3.
        const std::vector<std::vector<std::string>> announced = tsharkFields(
            c.capture().path(), "rtps.param.id == 0x0035 && rtps.sm.wrEntityId == 0x000004c2",
            {"rtps.param.expression_parameters"});
        ASSERT_GE(announced.size(), 2u);
        EXPECT_EQ(announced.front(), std::vector<std::string>{"7"});
        EXPECT_EQ(announced.back(), std::vector<std::string>{"3"});
    });
}

// "01:0f:..." of a 24-digit prefix, as tshark compares a byte field.
std::string colonBytes(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += (out.empty() ? "" : ":") + hex.substr(i, 2);
    }
    return out;
}

constexpr const char *kOurFilteringWriter = "rtps.sm.wrEntityId == 0x80000002";

// DATA submessages of our keyed writer to one participant, and how many of
// them carry content filter information.
struct ToPeer {
    size_t data = 0;
    size_t withInfo = 0;
};

// destination is a filter on the message's destination prefix.
ToPeer dataTo(const std::string &capture, const std::string &destination) {
    ToPeer t;
    for (const auto &row :
         tsharkFields(capture, std::string(kOurFilteringWriter) + " && " + destination,
                      {"rtps.sm.id", "rtps.param.id"})) {
        if (row.empty()) {
            continue;
        }
        t.data += occurrences(row[0], "0x15");
        t.withInfo += row.size() > 1 ? occurrences(row[1], "0x0055") : 0;
    }
    return t;
}

// Our reliable writer with two readers of one topic: a Fast DDS reader of a
// "DDSSQL" content-filtered topic, for which the writer filters, and a plain
// Cyclone DDS reader, which announces no filter and gets every sample.
TEST(ContentFilterMixed, OurWriterFiltersForTheFilteredReaderOnly) {
    if (!haveProgram(fastddsPeerProgram(), "fastdds_peer") ||
        !haveProgram(cycloneddsPeerProgram(), "cyclonedds_peer") ||
        !haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "a peer program is missing";
    }
    runInChildNamespace([] {
        LiveCase c("cft-mixed");
        // ids 0 to 9, four rounds: the filter passes ids 6 to 9.
        Process &fast =
            c.start("fastdds_peer", concat({fastddsPeerProgram(), "sub", "-r", "-q", "-n", "16",
                                            "--filter", "id > 5", "-t", "12"},
                                           fastddsNetwork(Network::Unicast)));
        Process &cyclone = c.start("cyclonedds_peer",
                                   {cycloneddsPeerProgram(), "sub", "-r", "-n", "40", "-t", "12"},
                                   {cycloneEnv(Network::Unicast, c.name())});
        const std::string fastPrefix = localPrefix(fast);
        const std::string cyclonePrefix = localPrefix(cyclone);
        ASSERT_FALSE(fastPrefix.empty());
        ASSERT_FALSE(cyclonePrefix.empty());
        Process &pub =
            c.startPavoPeer("pavo-pub", concat({"pub", "-r", "-n", "40", "-k", "10", "-m", "2",
                                                "--filter-class", "DDSSQL", "-t", "12", "-i", "5"},
                                               pavoNetwork(Network::Unicast)));
        EXPECT_EQ(pub.wait(15), 0);
        EXPECT_EQ(fast.wait(15), 0);
        EXPECT_EQ(cyclone.wait(15), 0);
        EXPECT_TRUE(fast.waitForLine("^sub: received 16 samples \\(expected 16\\), bad 0,", 0));
        EXPECT_TRUE(cyclone.waitForLine("^sub: received 40 samples \\(expected 40\\), bad 0", 0));
        c.capture().stop();
        const std::string &cap = c.capture().path();
        // The plain reader is alone at its locator: its messages name no
        // destination.
        const std::string fastDestination = "rtps.guidPrefix.dst == " + colonBytes(fastPrefix);
        const ToPeer toFast = dataTo(cap, fastDestination);
        const ToPeer toCyclone = dataTo(cap, "!(" + fastDestination + ")");
        EXPECT_GE(toFast.data, 16u);
        EXPECT_LT(toFast.data, 40u) << "the writer filters for the Fast DDS reader";
        EXPECT_EQ(toFast.withInfo, toFast.data) << "every DATA filtered for that reader says so";
        EXPECT_GE(toCyclone.data, 40u) << "the plain reader gets every sample";
        EXPECT_EQ(toCyclone.withInfo, 0u) << "no filter was applied for it";
        EXPECT_TRUE(tsharkFields(cap, std::string(kOurFilteringWriter) + " && _ws.malformed",
                                 {"frame.number"})
                        .empty());
    });
}

} // namespace
