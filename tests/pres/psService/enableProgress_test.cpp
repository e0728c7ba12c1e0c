// The resume rule of a half-done enable: a retry runs only the steps that
// did not finish, in their order, and the endpoint counts as enabled only
// once every step is marked.
#include <gtest/gtest.h>

#include <string>

#include "pres/enableProgress.hpp"

namespace {

constexpr uint32_t kCreate = 0x1, kLink = 0x2, kAnnounce = 0x4;
constexpr uint32_t kEnableProgressAll = kCreate | kLink | kAnnounce;

// One enable: each step appends its letter when it runs; failing names the
// step that fails this time.
bool enable(uint32_t &word, std::string &ran, uint32_t failing) {
    pavo::pres::EnableProgress progress(word);
    const auto step = [&](uint32_t id, char letter) {
        return progress.run(id, [&] {
            ran += letter;
            return id != failing;
        });
    };
    return step(kCreate, 'c') && step(kLink, 'l') && step(kAnnounce, 'a');
}

TEST(EnableProgress, ARetryRunsOnlyTheStepsThatDidNotFinish) {
    uint32_t word = 0;
    std::string ran;
    EXPECT_FALSE(enable(word, ran, kLink));
    EXPECT_EQ(ran, "cl");
    EXPECT_FALSE(pavo::pres::EnableProgress(word).complete(kEnableProgressAll));
    ran.clear();
    EXPECT_TRUE(enable(word, ran, 0));
    EXPECT_EQ(ran, "la"); // the creation is not repeated
    EXPECT_TRUE(pavo::pres::EnableProgress(word).complete(kEnableProgressAll));
    ran.clear();
    EXPECT_TRUE(enable(word, ran, 0));
    EXPECT_EQ(ran, ""); // a complete enable runs nothing again
}

} // namespace
