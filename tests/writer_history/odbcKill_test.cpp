// A writer process killed with SIGKILL in the middle of its adds: the next
// process restores from the file it left, in both journal modes and the
// three commit modes. The stored samples are a gapless run from 1, every
// number the killed writer reported as committed is among them, the
// restored history hands out numbers above all of them, and the file stays
// sound for sqlite3.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "odbcAddFixture.h"

namespace {

using namespace whodbc;

const char *const kJournals[] = {"DELETE", "WAL"};
const char *const kModes[] = {"each", "volume", "period"};

struct KilledWriter : ::testing::TestWithParam<std::tuple<int, int>> {
    const char *journal() const { return kJournals[std::get<0>(GetParam())]; }
    const char *mode() const { return kModes[std::get<1>(GetParam())]; }

    void attributes(Attributes &a, const DatabaseFolder &folder) const {
        a.set("dsn", folder.dsn("wh.db", (std::string("Timeout=2000;JournalMode=") + journal() +
                                          ";SyncPragma=NORMAL;")
                                             .c_str()));
        if (std::string(mode()) == "volume") {
            a.set("checkpoint_volume", "10");
        } else if (std::string(mode()) == "period") {
            a.set("checkpoint_period", "20");
        }
    }
};

// The child: adds samples over three instances until it is killed, writing
// each sequence number to the pipe once the add has returned.
[[noreturn]] void writeUntilKilled(const KilledWriter &t, const DatabaseFolder &folder, int out) {
    AddProperty w(true);
    Attributes a;
    t.attributes(a, folder);
    const bool threaded = std::string(t.mode()) == "period";
    OdbcHistory h(w.p, a, 0, threaded, &folder);
    if (h.h == nullptr) {
        _exit(3);
    }
    for (int n = 0;; ++n) {
        REDAWorker_enterExclusiveArea(h.worker(), nullptr, h.plugin.ea);
        OdbcHistory::Added added = h.add(0, 1 + n % 3);
        const bool ok = added.rc == 0 && h.giveBack(added.sample) == 0;
        REDAWorker_leaveExclusiveArea(h.worker(), nullptr, h.plugin.ea);
        if (!ok) {
            _exit(4);
        }
        const uint32_t sn = static_cast<uint32_t>(n + 1);
        if (write(out, &sn, sizeof sn) != sizeof sn) {
            _exit(5);
        }
    }
}

TEST_P(KilledWriter, TheNextProcessRestoresWhatWasCommitted) {
    DatabaseFolder folder;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        writeUntilKilled(*this, folder, fds[1]);
    }
    close(fds[1]);
    uint32_t reported = 0;
    uint32_t sn = 0;
    // Kill it in the middle of its adds, after a few grouped commits.
    while (reported < 60 && read(fds[0], &sn, sizeof sn) == sizeof sn) {
        reported = sn;
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
    ASSERT_GE(reported, 60u);

    AddProperty w(true);
    Attributes a;
    attributes(a, folder);
    OdbcHistory restored(w.p, a, 0, std::string(mode()) == "period", &folder);
    ASSERT_NE(restored.h, nullptr);
    const std::string ws = "WS" + restored.id();
    const int64_t rows = std::stoll(restored.sql("SELECT COUNT(*) FROM " + ws));
    const int64_t highest = std::stoll("0" + restored.sql("SELECT MAX(sn) FROM " + ws));
    EXPECT_EQ(rows, highest) << "the stored samples are not a gapless run from 1";
    if (std::string(mode()) == "each") {
        EXPECT_GE(highest, reported) << "a committed sample was lost";
    }
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(restored.worker(), nullptr, restored.plugin.ea));
    OdbcHistory::Added next = restored.add(0, 1);
    ASSERT_EQ(next.rc, 0);
    EXPECT_GT(WriterHistoryOdbcRow_snToBigint(&next.sample->parent.generatorSample.sn), highest);
    EXPECT_EQ(restored.giveBack(next.sample), 0);
    restored.checkInvariant("restored after the kill");
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(restored.worker(), nullptr, restored.plugin.ea));
}

INSTANTIATE_TEST_SUITE_P(JournalsAndModes, KilledWriter,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &p) {
                             return std::string(kJournals[std::get<0>(p.param)]) + "_" +
                                    kModes[std::get<1>(p.param)];
                         });

} // namespace
