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

} // namespace
