// A topic query between two participants of ours on loopback, in a network
// namespace of its own: a writer that serves topic queries writes ten
// samples before any reader exists; a volatile reader that joins later
// asks, on the service request channel, for those numbered above 6. The
// capture shows the request as the reader sent it (its instance the query's
// GUID, its body the selection, the topic and the reader), and the answer:
// DATA_SESSION of the writer's topic-query session carrying exactly the
// samples 7 to 10, renumbered 1 to 4 in the session, each naming the
// querying reader and the query in its inline QoS.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "livePeers.h"
#include "support/network.h"
#include "support/tshark.h"

namespace {

using namespace pavo::interop;
using pavo::test::runInChildNamespace;

constexpr const char *kTopic = "TopicQueryPeer";
constexpr const char *kSent = "^topic query ([0-9a-f]{32}) of reader ([0-9a-f]{32}) sent$";

// How many sequence numbers tshark lists for a submessage of this id: the
// DATA_SESSION's two (its number in the session and the sample's own), a
// HEARTBEAT's first and last, a session HEARTBEAT's four.
constexpr size_t kUnknown = ~size_t{0};
size_t numbersOf(const std::string &id) {
    if (id == "0x09" || id == "0x0e") {
        return 0;
    }
    if (id == "0x15" || id == "0x16") {
        return 1;
    }
    if (id == "0x07" || id == "0x14") {
        return 2;
    }
    return id == "0x1b" ? 4 : kUnknown;
}

std::string group(const Process &p, const char *pattern, int index) {
    std::smatch m;
    const std::string line = p.matchedLine(pattern);
    return std::regex_search(line, m, std::regex(pattern)) ? m[index].str() : std::string();
}

std::vector<std::string> split(const std::string &text, char by) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(by, from)) != std::string::npos; from = at + 1) {
        out.push_back(text.substr(from, at - from));
    }
    out.push_back(text.substr(from));
    return out;
}

// The request's body as the reader wrote it: its own little-endian CDR
// encapsulation, then the selection, the synchronization, the topic name
// and the reader's GUID.
struct Request {
    std::string className, expression, topicName, readerGuid;
    std::vector<std::string> parameters;
    int32_t kind = -1;
};

class BodyReader {
  public:
    explicit BodyReader(std::vector<unsigned char> bytes) : b_(std::move(bytes)) {}
    bool ok() const { return ok_; }
    size_t left() const { return ok_ ? b_.size() - at_ : 0; }
    uint32_t u32() {
        at_ += (4 - ((at_ - origin_) & 3)) & 3;
        if (!ok_ || b_.size() - at_ < 4 || at_ > b_.size()) {
            ok_ = false;
            return 0;
        }
        const uint32_t v = b_[at_] | b_[at_ + 1] << 8 | b_[at_ + 2] << 16 |
                           static_cast<uint32_t>(b_[at_ + 3]) << 24;
        at_ += 4;
        return v;
    }
    std::string text() {
        const uint32_t n = u32();
        if (!ok_ || n == 0 || n > b_.size() - at_ || b_[at_ + n - 1] != 0) {
            ok_ = false;
            return {};
        }
        std::string s(b_.begin() + static_cast<long>(at_),
                      b_.begin() + static_cast<long>(at_ + n - 1));
        at_ += n;
        return s;
    }
    std::string hex(size_t n) {
        if (!ok_ || b_.size() - at_ < n) {
            ok_ = false;
            return {};
        }
        static const char *digits = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < n; ++i, ++at_) {
            s += digits[b_[at_] >> 4];
            s += digits[b_[at_] & 15];
        }
        return s;
    }
    void skip(size_t n) {
        ok_ = ok_ && b_.size() - at_ >= n;
        at_ += ok_ ? n : 0;
    }
    void alignFromHere() { origin_ = at_; }

  private:
    std::vector<unsigned char> b_;
    size_t at_ = 0;
    size_t origin_ = 0;
    bool ok_ = true;
};

// The serialized payload of the one service request frame, from tshark's
// raw value of the request; the request decoded from it.
std::optional<Request> requestIn(const LoopbackCapture &capture, const std::string &filter) {
    const std::string pdml = pavo::test::tsharkText(
        capture.path(), {.filter = filter, .format = "-T pdml", .rtpsFirst = true});
    std::smatch m;
    if (!std::regex_search(pdml, m, std::regex("name=\"rtps\\.srm\"[^>]* value=\"([0-9a-f]+)\""))) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    const std::string hex = m[1].str();
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    BodyReader r(std::move(bytes));
    // Encapsulation, service id, instance, the body's length and header.
    r.skip(4);
    r.alignFromHere();
    (void)r.u32();
    r.skip(16);
    const uint32_t length = r.u32();
    if (!r.ok() || length > r.left()) {
        return std::nullopt;
    }
    r.skip(4);
    r.alignFromHere();
    Request q;
    q.className = r.text();
    q.expression = r.text();
    for (uint32_t n = r.u32(); r.ok() && n > 0; --n) {
        q.parameters.push_back(r.text());
    }
    q.kind = static_cast<int32_t>(r.u32());
    (void)r.u32(); // synchronization
    (void)r.u32();
    q.topicName = r.text();
    q.readerGuid = r.hex(16);
    if (!r.ok()) {
        return std::nullopt;
    }
    return q;
}

TEST(TopicQueryOwn, TheQueriedWriterSendsExactlyTheFilteredHistory) {
    if (!haveProgram(pavoPeerProgram(), "pavo_peer")) {
        GTEST_SKIP() << "pavo_peer is missing";
    }
    runInChildNamespace([] {
        LiveCase c(caseName("topic-query", Network::Unicast));
        Process &pub = c.startPavoPeer(
            "pub", concat({"pub", "-r", "--durable", "--serve-queries", "--reports", "-n", "10",
                           "-m", "0", "-l", "4000", "-t", "8", "-T", kTopic, "-i", "0"},
                          pavoNetwork(Network::Unicast)));
        const std::string pubPrefix = localPrefix(pub);
        ASSERT_FALSE(pubPrefix.empty());
        ASSERT_TRUE(pub.waitForLine("^pub: wrote 10 samples$", 5));
        Process &sub = c.startPavoPeer("sub", concat({"sub", "-r", "--reports", "--topic-query",
                                                      "6", "-t", "3", "-T", kTopic, "-i", "1"},
                                                     pavoNetwork(Network::Unicast)));
        const std::string subPrefix = localPrefix(sub);
        ASSERT_FALSE(subPrefix.empty());
        ASSERT_TRUE(sub.waitForLine(kSent, 5));
        const std::string query = group(sub, kSent, 1);
        const std::string reader = group(sub, kSent, 2);
        EXPECT_EQ(query.substr(0, 24), subPrefix);
        EXPECT_EQ(reader.substr(0, 24), subPrefix);
        const std::string received = "^topic query " + query + " from " + reader + " expression=.*";
        ASSERT_TRUE(pub.waitForLine(received, 3));
        EXPECT_EQ(pub.matchedLine(received).find("not applied"), std::string::npos);
        // The answer reaches the application: the reader takes exactly the
        // four filtered samples, from the writer's topic-query session.
        const std::string took = "^sub: received 4 samples \\(expected 0\\), bad 0,.*";
        EXPECT_TRUE(sub.waitForLine(took, 8)) << sub.output();
        EXPECT_EQ(sub.wait(10), 0) << sub.output();
        EXPECT_EQ(pub.wait(10), 0) << pub.output();
        if (!c.capture().running()) {
            return;
        }
        c.capture().stop();

        // The request: one sample of the service request writer, of kind 1,
        // whose instance is the query.
        const std::string requests = "rtps.sm.wrEntityId == 0x00020082 && rtps.srm.service_id == 1 "
                                     "&& rtps.guidPrefix.src == " +
                                     subPrefix;
        const auto instances = tsharkFields(c.capture().path(), requests, {"rtps.srm.instance_id"});
        ASSERT_GE(instances.size(), 1u) << c.capture().path();
        for (const auto &row : instances) {
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row[0], query);
        }
        const std::optional<Request> asked = requestIn(c.capture(), requests);
        ASSERT_TRUE(asked) << c.capture().path();
        EXPECT_EQ(asked->className, "PAVO_PEER_SN");
        EXPECT_EQ(asked->expression, "@sample_identity.sequence_number > %0");
        EXPECT_EQ(asked->parameters, std::vector<std::string>{"6"});
        EXPECT_EQ(asked->kind, 0) << "a snapshot";
        EXPECT_EQ(asked->topicName, kTopic);
        EXPECT_EQ(asked->readerGuid, reader);

        // The answer: the session after the writer's own, its numbers and
        // the samples' own, the reader and the query named in each.
        // The writer, as its publication announces it.
        const auto writers = tsharkFields(c.capture().path(),
                                          "rtps.sm.wrEntityId == 0x000003c2 && "
                                          "rtps.param.endpoint_guid && rtps.guidPrefix.src == " +
                                              pubPrefix,
                                          {"rtps.param.endpoint_guid"});
        ASSERT_FALSE(writers.empty() || writers[0].empty() || writers[0][0].size() < 32)
            << c.capture().path();
        // Its publication says it serves topic queries.
        const auto serving = tsharkFields(c.capture().path(),
                                          "rtps.sm.wrEntityId == 0x000003c2 && "
                                          "rtps.param.id == 0x8014 && rtps.guidPrefix.src == " +
                                              pubPrefix,
                                          {"rtps.param.endpoint_guid"});
        EXPECT_FALSE(serving.empty()) << c.capture().path();
        // The reader's subscription carries its property change epoch, which
        // the writer side keeps and compares each of its queries with.
        const auto epochs = tsharkFields(c.capture().path(),
                                         "rtps.sm.wrEntityId == 0x000004c2 && "
                                         "rtps.param.endpoint_property_change_epoch && "
                                         "rtps.guidPrefix.src == " +
                                             subPrefix,
                                         {"rtps.param.endpoint_property_change_epoch"});
        ASSERT_FALSE(epochs.empty() || epochs[0].empty()) << c.capture().path();
        EXPECT_EQ(epochs[0][0], "1");
        const uint32_t writerId = static_cast<uint32_t>(
            std::stoul(split(writers[0][0], ',')[0].substr(24, 8), nullptr, 16));
        char session[16];
        std::snprintf(session, sizeof session, "0x%08x", writerId + 0x100u);
        std::set<std::pair<int, int>> numbers;
        int samples = 0;
        for (const auto &row : tsharkFields(
                 c.capture().path(), "rtps.sm.id == 0x14 && rtps.guidPrefix.src == " + pubPrefix,
                 {"rtps.sm.wrEntityId", "rtps.sm.seqNumber", "rtps.param.endpoint_guid",
                  "rtps.sm.id"})) {
            ASSERT_EQ(row.size(), 4u);
            for (const std::string &w : split(row[0], ',')) {
                EXPECT_EQ(w, session);
                ++samples;
            }
            // The numbers of every submessage of the datagram in one list: a
            // session HEARTBEAT sent along with the samples adds its own
            // four, so each submessage takes its count off in turn.
            const std::vector<std::string> sn = split(row[1], ',');
            size_t at = 0;
            for (const std::string &id : split(row[3], ',')) {
                const size_t count = numbersOf(id);
                ASSERT_NE(count, kUnknown) << "submessage " << id << " in " << row[3];
                ASSERT_LE(at + count, sn.size()) << row[1] << " for " << row[3];
                if (id == "0x14") {
                    numbers.insert({std::stoi(sn[at]), std::stoi(sn[at + 1])});
                }
                at += count;
            }
            EXPECT_EQ(at, sn.size()) << row[1] << " for " << row[3];
            std::set<std::string> named;
            for (const std::string &g : split(row[2], ',')) {
                named.insert(g);
            }
            EXPECT_EQ(named, (std::set<std::string>{reader, query})) << row[2];
        }
        EXPECT_GE(samples, 4) << c.capture().path();
        EXPECT_EQ(numbers, (std::set<std::pair<int, int>>{{1, 7}, {2, 8}, {3, 9}, {4, 10}}))
            << c.capture().path();
    });
}

} // namespace
