// tshark's verbose decode of a capture file, frame by frame, and a check that
// a frame shows given texts in order. Tests that use it skip themselves
// without tshark (pavo::test::haveTshark).
#ifndef tests_support_tshark_h
#define tests_support_tshark_h
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/commandOutput.h"

namespace pavo::test {

// tshark -V of the file, one text a frame (empty when tshark cannot run).
inline std::vector<std::string> tsharkVerboseFrames(const std::string &path) {
    const std::string text = commandOutput("tshark -V -r " + path + " 2>/dev/null");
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
