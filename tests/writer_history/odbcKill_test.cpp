// Writer processes killed with SIGKILL in the middle of their adds, one
// after the other over the same file, in both journal modes and the three
// commit modes. Each writer restores what the last one left and goes on
// with keyed samples, some of them in coherent sets, telling the test over a
// pipe each add that returned and each commit it saw completed; it is
// killed at a random time. After every kill the file is sound for sqlite3,
// and a restore keeps every committed sample, a gapless run of what was
// written, without the samples of an unfinished set, and hands out numbers
// above every stored and reported one.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "odbcAddFixture.h"

namespace {

using namespace whodbc;

const char *const kJournals[] = {"DELETE", "WAL"};
const char *const kOdbcKillModes[] = {"each", "volume", "period"};
constexpr int kCycles = 30;
constexpr int kCoherentSetEnd = 4;

// What a writer tells the test.
enum Report : uint32_t { kAdded = 0, kCommitted = 1, kReady = 2 };
struct Message {
    uint32_t report;
    uint32_t sn;
    uint32_t setFirst; // the sample's coherent set (its first number), 0 outside one
    uint32_t kind;
};

struct KilledWriter : ::testing::TestWithParam<std::tuple<int, int>> {
    const char *journal() const { return kJournals[std::get<0>(GetParam())]; }
    const char *mode() const { return kOdbcKillModes[std::get<1>(GetParam())]; }
    bool period() const { return std::string(mode()) == "period"; }

    void attributes(Attributes &a, const DatabaseFolder &folder) const {
        a.set("dsn", folder.dsn("wh.db", (std::string("Timeout=2000;JournalMode=") + journal() +
                                          ";SyncPragma=NORMAL;")
                                             .c_str()));
        if (std::string(mode()) == "volume") {
            a.set("checkpoint_volume", "10");
        } else if (period()) {
            a.set("checkpoint_period", "20");
        }
    }
};

void tell(int out, const Message &m) {
    if (write(out, &m, sizeof m) != sizeof m) {
        _exit(5);
    }
}

// The child: restores the file, then adds keyed samples over three
// instances until it is killed; about one group in four is a coherent set of
// two to four samples and its end. Reports each add once it returned, and,
// whenever no transaction is open, that everything added so far is
// committed.
[[noreturn]] void writeUntilKilled(const KilledWriter &t, const DatabaseFolder &folder, int out,
                                   uint32_t seed) {
    AddProperty w(true);
    Attributes a;
    t.attributes(a, folder);
    OdbcHistory h(w.p, a, 0, t.period(), &folder);
    if (h.h == nullptr) {
        _exit(3);
    }
    tell(out, Message{kReady, 0, 0, 0});
    std::mt19937 random(seed);
    uint32_t last = 0;
    // What is committed: in autocommit mode each add; by volume the add
    // after which nothing waits; by period what was added before the commit
    // event last ran (it clears the connection's change count, which the
    // writer sets after its adds).
    WriterHistoryOdbcDatabaseConnection *c = h.h->connection;
    const std::string mode = t.mode();
    uint32_t waiting = 0;
    auto check = [&]() {
        if (mode == "period" && waiting != 0 && c->changesSinceCommit == 0) {
            tell(out, Message{kCommitted, waiting, 0, 0});
            waiting = 0;
        }
    };
    auto afterAdd = [&]() {
        if (mode == "each" || (mode == "volume" && c->changesSinceCommit == 0)) {
            tell(out, Message{kCommitted, last, 0, 0});
        } else if (mode == "period") {
            c->changesSinceCommit = 1;
            waiting = last;
        }
    };
    auto addOne = [&](int kind, int key, uint32_t setFirst) {
        OdbcHistory::Added added = h.add(kind, key);
        if (added.rc != 0 || added.sample == nullptr) {
            _exit(4);
        }
        last = added.sample->parent.generatorSample.sn.low;
        if (h.giveBack(added.sample) != 0) {
            _exit(4);
        }
        tell(out, Message{kAdded, last, setFirst, static_cast<uint32_t>(kind)});
        afterAdd();
        return last;
    };
    for (int n = 0;; ++n) {
        REDAWorker_enterExclusiveArea(h.worker(), nullptr, h.plugin.ea);
        check();
        if (random() % 4 == 0) {
            if (h.pl()->beginCoherentChanges(h.pl(), h.h, nullptr) != 0) {
                _exit(6);
            }
            uint32_t first = 0;
            const int size = 2 + static_cast<int>(random() % 3);
            for (int i = 0; i < size; ++i) {
                // The set's first number is its first sample's.
                const uint32_t next = h.h->nextSn.low;
                addOne(0, 1 + static_cast<int>(random() % 3), first == 0 ? next : first);
                first = first == 0 ? last : first;
                REDAWorker_leaveExclusiveArea(h.worker(), nullptr, h.plugin.ea);
                REDAWorker_enterExclusiveArea(h.worker(), nullptr, h.plugin.ea);
                check();
            }
            addOne(kCoherentSetEnd, 0, first);
        } else {
            addOne(0, 1 + n % 3, 0);
        }
        REDAWorker_leaveExclusiveArea(h.worker(), nullptr, h.plugin.ea);
    }
}

// Reads whole messages until the deadline (or end of file when none).
void readReports(int in, std::vector<Message> *into, std::chrono::steady_clock::time_point deadline,
                 bool untilEnd) {
    for (;;) {
        int wait = -1;
        if (!untilEnd) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0) {
            return;
        }
        Message m{};
        if (read(in, &m, sizeof m) != sizeof m) {
            return;
        }
        into->push_back(m);
    }
}

// One message within the time: false on end of file or time out.
bool readOne(int in, Message *m, int timeoutMs) {
    pollfd p{in, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && read(in, m, sizeof *m) == sizeof *m;
}

// The reports, for a failure's message.
std::string told(const std::vector<Message> &reports) {
    std::string out;
    for (const Message &m : reports) {
        out += (m.report == kAdded       ? " +"
                : m.report == kCommitted ? " c"
                                         : " r") +
               std::to_string(m.sn) + (m.setFirst != 0 ? "/" + std::to_string(m.setFirst) : "") +
               (m.kind == kCoherentSetEnd ? "e" : "");
    }
    return out;
}

std::vector<int64_t> numbers(const std::string &text) {
    std::vector<int64_t> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        end = end == std::string::npos ? text.size() : end;
        if (end > from) {
            out.push_back(std::stoll(text.substr(from, end - from)));
        }
        from = end + 1;
    }
    return out;
}

TEST_P(KilledWriter, TheNextProcessRestoresWhatWasCommitted) {
    const char *given = std::getenv("PAVO_KILL_SEED");
    const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                           : static_cast<uint32_t>(std::random_device{}());
    std::printf("kill cycles seed %u (PAVO_KILL_SEED)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    DatabaseFolder folder;
    int64_t highestSeen = 0; // every number stored or reported so far
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const uint32_t childSeed = static_cast<uint32_t>(random());
        const int delayMs = static_cast<int>(random() % 51);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            writeUntilKilled(*this, folder, fds[1], childSeed);
        }
        close(fds[1]);
        std::vector<Message> reports;
        // Killed a random 0-50 ms after its restore is done.
        Message ready{};
        ASSERT_TRUE(readOne(fds[0], &ready, 120000)) << "the writer did not start";
        ASSERT_EQ(ready.report, kReady);
        readReports(fds[0], &reports,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), false);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        readReports(fds[0], &reports, {}, true);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);

        // What this writer told.
        uint32_t firstAdded = 0, lastAdded = 0, committedThrough = 0;
        std::map<uint32_t, uint32_t> memberOf; // sn of a set's sample -> the set's first
        std::map<uint32_t, bool> markers;      // end-of-set samples reported
        for (const Message &m : reports) {
            if (m.report == kAdded) {
                firstAdded = firstAdded == 0 ? m.sn : firstAdded;
                EXPECT_GT(m.sn, lastAdded);
                lastAdded = m.sn;
                if (m.setFirst != 0 && m.kind != kCoherentSetEnd) {
                    memberOf[m.sn] = m.setFirst;
                }
                if (m.kind == kCoherentSetEnd) {
                    markers[m.sn] = true;
                }
            } else if (m.report == kCommitted) {
                committedThrough = m.sn > committedThrough ? m.sn : committedThrough;
            }
        }
        if (firstAdded != 0) {
            EXPECT_GT(firstAdded, highestSeen) << "a number was handed out again";
        }
        EXPECT_EQ(folder.sqlite(folder.file(), "PRAGMA integrity_check;"), "ok\n");

        // A new process restores.
        AddProperty w(true);
        Attributes a;
        attributes(a, folder);
        OdbcHistory restored(w.p, a, 0, period(), &folder);
        ASSERT_NE(restored.h, nullptr);
        const std::string ws = "WS" + restored.id();
        const std::vector<int64_t> stored =
            numbers(restored.sql("SELECT sn FROM " + ws + " ORDER BY sn"));
        int64_t storedHighest = stored.empty() ? 0 : stored.back();
        if (firstAdded != 0) {
            // This writer's rows: a gapless run from its first number, but
            // for the end markers a later marker replaced.
            int64_t expect = firstAdded;
            for (int64_t sn : stored) {
                if (sn < firstAdded) {
                    continue;
                }
                for (; expect < sn; ++expect) {
                    ASSERT_EQ(markers.count(static_cast<uint32_t>(expect)), 1u)
                        << "sample " << expect << " is missing; rows (sn|kind|set_first_sn): "
                        << restored.sql("SELECT sn, kind, set_first_sn FROM " + ws +
                                        " WHERE sn >= " + std::to_string(firstAdded) +
                                        " ORDER BY sn")
                        << "\nreported: " << told(reports);
                }
                ++expect;
            }
            const int64_t through = expect - 1;
            // Past the run only the samples of the unfinished set at its
            // end may be missing, committed or not.
            const int64_t mustStay = std::string(mode()) == "each" ? lastAdded : committedThrough;
            for (int64_t sn = through + 1; sn <= mustStay; ++sn) {
                EXPECT_EQ(memberOf.count(static_cast<uint32_t>(sn)), 1u)
                    << "sample " << sn << " was committed and lost";
            }
        }
        EXPECT_EQ(restored.sql("SELECT COUNT(*) FROM " + ws +
                               " WHERE sn > (SELECT "
                               "COALESCE(MAX(sn), 0) FROM " +
                               ws + " WHERE kind = 4) AND set_first_sn > 0"),
                  "0")
            << "an unfinished coherent set stayed";
        // What the writer reported: each add in autocommit mode, each
        // commit in the grouped modes (numbers of adds a kill undid may come
        // again).
        const int64_t reportedHighest =
            std::string(mode()) == "each" ? lastAdded : committedThrough;
        highestSeen = std::max({highestSeen, storedHighest, reportedHighest});
        EXPECT_GT(WriterHistoryOdbcRow_snToBigint(&restored.h->nextSn), highestSeen);
        restored.checkInvariant("restored after the kill");
        if (cycle == kCycles - 1) {
            ASSERT_TRUE(
                REDAWorker_enterExclusiveArea(restored.worker(), nullptr, restored.plugin.ea));
            OdbcHistory::Added next = restored.add(0, 1);
            ASSERT_EQ(next.rc, 0);
            EXPECT_GT(WriterHistoryOdbcRow_snToBigint(&next.sample->parent.generatorSample.sn),
                      highestSeen);
            EXPECT_EQ(restored.giveBack(next.sample), 0);
            ASSERT_TRUE(
                REDAWorker_leaveExclusiveArea(restored.worker(), nullptr, restored.plugin.ea));
        }
        if (HasFatalFailure() || HasNonfatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(JournalsAndModes, KilledWriter,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &p) {
                             return std::string(kJournals[std::get<0>(p.param)]) + "_" +
                                    kOdbcKillModes[std::get<1>(p.param)];
                         });

} // namespace
