// tshark over capture files: one runner for its text (-V, PDML or fields),
// the fields of the frames a filter selects, its verbose decode frame by
// frame, and a check that a frame shows given texts in order. Tests that use
// it skip themselves without tshark (pavo::test::haveTshark).
#ifndef tests_support_tshark_h
#define tests_support_tshark_h
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/commandOutput.h"

namespace pavo::test {

// The text cut at each separator, as tshark prints a line of fields or an
// aggregated field; a separator at the end leaves an empty last item.
inline std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) {
        out.push_back(item);
    }
    if (!text.empty() && text.back() == separator) {
        out.emplace_back();
    }
    return out;
}

// tshark tries its heuristic dissectors (RTPS's knows the protocol by its
// header) before a port's registered one: an ephemeral port that happens to
// be another protocol's (54328 is decoded as Elasticsearch, 34962 as
// PROFINET) stays RTPS. Every query does this unless it says otherwise.
inline constexpr const char *kTsharkRtpsFirst = " -o udp.try_heuristic_first:TRUE";

// What one tshark run over a file reads and prints.
struct TsharkQuery {
    std::string filter{};              // -Y: the frames shown; empty: all of them
    std::vector<std::string> fields{}; // -T fields -e ...; empty: the format below
    std::string format{};              // "-V", "-T pdml"; empty: one summary line a frame
    std::string separator{};           // -E separator= (tshark's own: a tab)
    std::string aggregator{};          // -E aggregator= (tshark's own: a comma)
    char occurrence = 0;               // -E occurrence= a, f or l; 0: tshark's own (all)
    uint16_t decodeAsPort = 0;         // -d udp.port==N,rtps; 0: none
    bool rtpsFirst = true;             // kTsharkRtpsFirst
    bool withErrors = false;           // tshark's standard error in the text too
};

// The text as one argument of the shell.
inline std::string shellQuoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The shell command that runs q over the file; a caller may pipe it on.
inline std::string tsharkCommand(const std::string &path, const TsharkQuery &q) {
    std::string command = "tshark";
    if (q.rtpsFirst) {
        command += kTsharkRtpsFirst;
    }
    command += " -r " + shellQuoted(path);
    if (q.decodeAsPort != 0) {
        command += " -d udp.port==" + std::to_string(q.decodeAsPort) + ",rtps";
    }
    if (!q.filter.empty()) {
        command += " -Y " + shellQuoted(q.filter);
    }
    if (q.fields.empty()) {
        if (!q.format.empty()) {
            command += " " + q.format;
        }
    } else {
        command += " -T fields";
        if (!q.separator.empty()) {
            command += " -E separator=" + shellQuoted(q.separator);
        }
        if (q.occurrence != 0) {
            command += std::string(" -E occurrence=") + q.occurrence;
        }
        if (!q.aggregator.empty()) {
            command += " -E aggregator=" + shellQuoted(q.aggregator);
        }
        for (const std::string &f : q.fields) {
            command += " -e " + f;
        }
    }
    return command + (q.withErrors ? " 2>&1" : " 2>/dev/null");
}

// What tshark printed (empty when it cannot run).
inline std::string tsharkText(const std::string &path, const TsharkQuery &q) {
    return commandOutput(tsharkCommand(path, q));
}

// The printed lines, without their line ends.
inline std::vector<std::string> tsharkLines(const std::string &path, const TsharkQuery &q) {
    std::vector<std::string> lines;
    std::istringstream in(tsharkText(path, q));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The printed lines, each cut at the separator (a tab unless q names one of
// a single character).
inline std::vector<std::vector<std::string>> tsharkRows(const std::string &path,
                                                        const TsharkQuery &q) {
    const char separator = q.separator.size() == 1 ? q.separator[0] : '\t';
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : tsharkLines(path, q)) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, separator);) {
            row.push_back(cell);
        }
        rows.push_back(row);
    }
    return rows;
}

// tshark -V's text of a capture, its messages included.
inline std::string tsharkDecode(const std::string &path) {
    return tsharkText(path, {.format = "-V", .rtpsFirst = true, .withErrors = true});
}

// Every occurrence of each field, by field name.
using TsharkFrame = std::map<std::string, std::vector<std::string>>;

// tshark's fields of the frames the filter selects, by frame number.
inline std::map<int, TsharkFrame> tsharkFrames(const std::string &path, const std::string &filter,
                                               const std::vector<std::string> &fields) {
    TsharkQuery q{.filter = filter, .separator = "|", .aggregator = "~", .occurrence = 'a'};
    q.rtpsFirst = true;
    q.fields.push_back("frame.number");
    q.fields.insert(q.fields.end(), fields.begin(), fields.end());
    std::map<int, TsharkFrame> frames;
    for (const std::string &line : split(tsharkText(path, q), '\n')) {
        const std::vector<std::string> columns = split(line, '|');
        if (columns.size() != 1 + fields.size()) {
            continue;
        }
        TsharkFrame &frame = frames[std::stoi(columns[0])];
        for (size_t i = 0; i < fields.size(); ++i) {
            frame[fields[i]] =
                columns[i + 1].empty() ? std::vector<std::string>{} : split(columns[i + 1], '~');
        }
    }
    return frames;
}

// A frame tshark decodes with no malformed mark or expert note and every
// parameter a multiple of 4 octets long (its query asked for "_ws.malformed",
// "_ws.expert" and "rtps.param.length").
inline void expectCleanParameters(const TsharkFrame &f) {
    EXPECT_TRUE(f.at("_ws.malformed").empty());
    EXPECT_TRUE(f.at("_ws.expert").empty());
    for (const std::string &length : f.at("rtps.param.length")) {
        EXPECT_EQ(std::stoi(length) % 4, 0);
    }
}

// tshark -V of the file, one text a frame (empty when tshark cannot run).
inline std::vector<std::string> tsharkVerboseFrames(const std::string &path) {
    const std::string text = tsharkText(path, {.format = "-V"});
    std::vector<std::string> frames;
    size_t at = 0;
    while ((at = text.find("Frame ", at)) != std::string::npos) {
        const size_t next = text.find("\nFrame ", at + 1);
        frames.push_back(
            text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    return frames;
}

// Whether every text occurs in the frame, in order.
inline ::testing::AssertionResult inOrder(const std::string &frame,
                                          const std::vector<std::string> &texts) {
    size_t at = 0;
    for (const std::string &t : texts) {
        const size_t found = frame.find(t, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "missing \"" << t << "\" in\n" << frame;
        }
        at = found + t.size();
    }
    return ::testing::AssertionSuccess();
}

} // namespace pavo::test

#endif
