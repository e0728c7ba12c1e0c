// Files, private temporary directories and recursive removal that never
// follows a link.
#include "osapi/osapi_file.h"

#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_time.h"
#include "support/logCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the file helpers by preparing entries with plain system calls, running the helper and
// inspecting the result with lstat, stat or a second read. Every test gets its own directory and a
// log capture, whose mask SetUp raises so that the messages of refused calls can be checked.
// TearDown uses rm -rf instead of the library's own removal, because one test leaves behind a tree
// which that removal refuses. The temporary-directory tests work directly in /tmp, outside the
// fixture's directory, and so must remove what they create themselves.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/pavo_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        log_.raise(MOXOsapiLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Binary mode keeps carriage returns and NUL bytes, on which several tests depend.
    static void write(const std::string &p, const std::string &content) {
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr) << p;
        ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
        ASSERT_EQ(fclose(f), 0);
    }

    // lstat does not follow links, so a dangling link counts as existing and a link to a live
    // target is judged by itself. With stat, a dangling link left behind would look removed.
    static bool existsNoFollow(const std::string &p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0;
    }

    std::string dir_;
    pavo::test::LogCapture log_;
};

TEST_F(FileTest, CopyLineToBufferStopsAtMaxLineFeedOrEnd) {
    write(path("lines"), "ab\r\ncdefg\nh");
    FILE *f = MOXOsapiFile_open(path("lines").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Three characters at most are requested below, and the fourth byte takes the terminator.
    char buf[4];
    int eof = 0, len = -1;
    // With a limit of 3, "ab\r\n" loses its carriage return and gives "ab\n", while "cdefg\n" is
    // split into "cde" and "fg\n". "h" ends at the end of the file and sets eof at once. Reading
    // once more still returns 1, with length 0 and an empty string.
    struct {
        int len;
        const char *text;
        int eof;
    } expected[] = {{3, "ab\n", 0}, {3, "cde", 0}, {3, "fg\n", 0}, {1, "h", 1}, {0, "", 1}};
    for (const auto &e : expected) {
        // Filled with a visible character, so the terminator EXPECT_STREQ relies on has to come
        // from the call.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(MOXOsapiFile_copyLineToBuffer(&eof, &len, buf, 3, f), 1);
        EXPECT_EQ(len, e.len);
        EXPECT_STREQ(buf, e.text);
        EXPECT_EQ(eof, e.eof);
    }
    EXPECT_EQ(MOXOsapiFile_close(f), 0);
}

TEST_F(FileTest, EqualsComparesLinesIgnoringCarriageReturns) {
    std::string big(5000, 'x'); // longer than one compared line
    // Only carriage returns are ignored. A final newline counts, so "one\ntwo" differs from
    // "one\ntwo\n", and an empty file differs from one holding a single newline.
    struct {
        const char *a, *b;
        int equal;
    } cases[] = {
        {"one\r\ntwo\r\n", "one\ntwo\n", 1},
        {"one\ntwo\n", "one\ntwo\nthree\n", 0},
        {"one\ntwo", "one\ntwo\n", 0},
        {"abc\n", "abd\n", 0},
        {"", "", 1},
        {"", "\n", 0},
    };
    for (const auto &c : cases) {
        write(path("a"), c.a);
        write(path("b"), c.b);
        EXPECT_EQ(MOXOsapiFile_equals(path("a").c_str(), path("b").c_str()), c.equal)
            << c.a << " vs " << c.b;
        // Run again with the arguments swapped, so the shorter file is met on either side.
        EXPECT_EQ(MOXOsapiFile_equals(path("b").c_str(), path("a").c_str()), c.equal);
    }
    // The files differ only in character 5001, so comparing the first piece of the line is not
    // enough.
    write(path("a"), big + "y");
    write(path("b"), big + "z");
    EXPECT_EQ(MOXOsapiFile_equals(path("a").c_str(), path("b").c_str()), 0);
    EXPECT_EQ(MOXOsapiFile_equals(path("a").c_str(), path("missing").c_str()), 0);
}

TEST_F(FileTest, CopyExistsRemoveAndReadFile) {
    // The length is given because the NUL would end a C string early: 5 for "line\n", 1 for the
    // NUL, 6 for "binary" and 1 for the last byte make 13.
    std::string content("line\n\0binary\xff", 13);
    write(path("src"), content);
    EXPECT_EQ(MOXOsapiFile_exists(path("src").c_str()), 1);
    // The destination comes first and the source second.
    EXPECT_EQ(MOXOsapiFile_copy(path("dst").c_str(), path("src").c_str()), 1);

    // The caller owns the returned text and gives it back with MOXOsapiHeap_freeString. A
    // terminator follows the content, but no length is returned, so strlen would stop at the NUL
    // inside.
    char *text = MOXOsapiFile_readFile(path("dst").c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, content.size()), content);
    EXPECT_EQ(text[content.size()], '\0');
    MOXOsapiHeap_freeString(text);

    write(path("empty"), "");
    text = MOXOsapiFile_readFile(path("empty").c_str());
    // An empty file gives an empty string. Null is left for failure, as with the missing file
    // below.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    MOXOsapiHeap_freeString(text);

    EXPECT_EQ(MOXOsapiFile_remove(path("dst").c_str()), 1);
    EXPECT_EQ(MOXOsapiFile_exists(path("dst").c_str()), 0);
    // Removing a missing file fails here, whereas removeFileOrDirectory counts a missing path as
    // success.
    EXPECT_EQ(MOXOsapiFile_remove(path("dst").c_str()), 0);

    EXPECT_EQ(MOXOsapiFile_readFile(path("missing").c_str()), nullptr);
    EXPECT_TRUE(log_.contains("FAILED TO OPEN FILE | "));
    // On Linux, error 2 is ENOENT, no such file or directory.
    EXPECT_TRUE(log_.contains("/missing with error code 2 ("));
    log_.clear();
    EXPECT_EQ(MOXOsapiFile_copy(path("x").c_str(), path("missing").c_str()), 0);
    EXPECT_TRUE(log_.contains("FAILED TO OPEN FILE | "));
    // The source exists this time, so the failure and the path in the message belong to the
    // destination, whose parent directory is missing.
    EXPECT_EQ(MOXOsapiFile_copy(path("nodir/x").c_str(), path("src").c_str()), 0);
    EXPECT_TRUE(log_.contains("/nodir/x with error code 2 ("));
}

TEST_F(FileTest, SearchStringFindsTextInAnyLineAndRewinds) {
    // The explicit 32 covers all three lines, 11 + 14 + 7 bytes, including the part behind the
    // NUL.
    write(path("s"), std::string("first line\nsecond\0hidden\nthird\r\n", 32));
    FILE *f = MOXOsapiFile_open(path("s").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MOXOsapiFile_searchString(f, "third"), 1);
    // The stream is rewound after a match as well as after a miss. Without that, the next search
    // would start behind "hidden" and not find it.
    EXPECT_EQ(ftell(f), 0);
    EXPECT_EQ(MOXOsapiFile_searchString(f, "hidden"), 1); // behind a NUL in its line
    // Lines are searched one at a time, so text that spans a line end does not match.
    EXPECT_EQ(MOXOsapiFile_searchString(f, "line\nsecond"), 0);
    EXPECT_EQ(ftell(f), 0);
    EXPECT_EQ(MOXOsapiFile_searchString(f, nullptr), 0);
    MOXOsapiFile_close(f);
}

TEST_F(FileTest, GetTimestampsConvertsNanoseconds) {
    write(path("t"), "x");
    // utimensat takes the access time first, here 1000.5 s, and then the modification time,
    // 2000.25 s.
    struct timespec times[2] = {{1000, 500000000}, {2000, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("t").c_str(), times, 0), 0);
    MOXNtpTime modification{}, change{}, access{};
    // The access time is optional and may be null, while the other two are still filled in.
    EXPECT_EQ(MOXOsapiFile_getTimestamps(path("t").c_str(), nullptr, &modification, &change), 1);
    EXPECT_EQ(modification.sec, 2000);
    // The fraction counts units of 1/2^32 s. Exactly 0.25 s would be 0x40000000 and the conversion
    // ends one below it; 0.5 s likewise gives 0x7FFFFFFF instead of 0x80000000.
    EXPECT_EQ(modification.frac, 0x3FFFFFFFu); // 0.25 s, rounded down
    // utimensat cannot set the status-change time. The system sets it to the current time, far
    // beyond the 2000 s given to the file.
    EXPECT_GT(change.sec, 2000);
    EXPECT_EQ(MOXOsapiFile_getTimestamps(path("t").c_str(), &access, &modification, &change), 1);
    EXPECT_EQ(access.sec, 1000);
    EXPECT_EQ(access.frac, 0x7FFFFFFFu);
    EXPECT_EQ(MOXOsapiFile_getTimestamps(path("missing").c_str(), nullptr, &modification, &change),
              0);
}

// A fresh name under /tmp for one temporary-directory case.
std::string tempPrefix(const char *what) {
    // The process id keeps runs in parallel from meeting in /tmp, and the text passed in keeps the
    // tests of one run apart.
    return std::string("pavo_t") + what + "_" + std::to_string(getpid());
}

TEST_F(FileTest, TempDirectoryNameAndPrivateCreation) {
    char p[256];
    std::string prefix = tempPrefix("name");
    // With 1 as the fifth argument the name ends in the process id, followed by the suffix if
    // there is one. With 0, as in the "db" call below, it ends in a time in seconds.
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, prefix.c_str(), nullptr, 1, 0), 1);
    EXPECT_EQ(std::string(p), "/tmp/" + prefix + "_" + std::to_string(getpid()));
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, prefix.c_str(), "sfx", 1, 0), 1);
    EXPECT_EQ(std::string(p), "/tmp/" + prefix + "_" + std::to_string(getpid()) + "_sfx");
    // Taken before the call, so it is a lower bound for the stamp. The 5 s above it allow for a
    // slow run.
    long before = static_cast<long>(time(nullptr));
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, "db", nullptr, 0, 0), 1);
    long stamp = atol(p + strlen("/tmp/db_"));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, before + 5);

    // Too small a path buffer: refused, terminated.
    char small[12];
    EXPECT_EQ(
        MOXOsapiFile_createOrGetTempDirectory(small, sizeof small, prefix.c_str(), nullptr, 1, 0),
        0);
    // As much of the path as fits is left in the buffer: 11 characters and the terminator.
    EXPECT_EQ(strlen(small), sizeof small - 1);
    EXPECT_TRUE(log_.contains("FAILED TO COPY | Concatenate temporary folder and subfolder name"));
    // A '/' in a part would place the folder outside /tmp.
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, "../etc", nullptr, 1, 1), 0);
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, "db", "a/../../x", 1, 1), 0);

    // Created private, and reused as it is.
    mode_t savedUmask = umask(0);
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, prefix.c_str(), "mk", 1, 1), 1);
    umask(savedUmask);
    struct stat st;
    ASSERT_EQ(lstat(p, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Mode 0750 lets the group read but not write, so the directory is still accepted. The next
    // test shows that 0770 is refused.
    ASSERT_EQ(chmod(p, 0750), 0);
    EXPECT_EQ(MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, prefix.c_str(), "mk", 1, 1), 1);
    ASSERT_EQ(lstat(p, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "an existing directory keeps its mode";
    EXPECT_EQ(rmdir(p), 0);
}

TEST_F(FileTest, TempDirectoryRefusesWhatOthersCouldControl) {
    char p[256];
    std::string prefix = tempPrefix("refuse");
    std::string target = path("target");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);

    // Each row plants a different kind of entry under the name the call will build. The lambdas
    // capture nothing, which lets them convert to the plain function pointer.
    struct Planted {
        const char *suffix;
        int (*plant)(const std::string &at, const std::string &target);
    } cases[] = {
        {"link", [](const std::string &at,
                    const std::string &t) { return symlink(t.c_str(), at.c_str()); }},
        {"dangling",
         [](const std::string &at, const std::string &t) {
             return symlink((t + "/none").c_str(), at.c_str());
         }},
        {"file",
         [](const std::string &at, const std::string &) {
             int fd = open(at.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
             return fd < 0 ? -1 : close(fd);
         }},
        {"open",
         [](const std::string &at, const std::string &) {
             // chmod follows because the umask would take write bits away from mkdir's mode.
             return mkdir(at.c_str(), 0700) == 0 ? chmod(at.c_str(), 0777) : -1;
         }},
        {"group",
         [](const std::string &at, const std::string &) {
             // Write permission for the group alone is enough for a refusal.
             return mkdir(at.c_str(), 0700) == 0 ? chmod(at.c_str(), 0770) : -1;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.suffix);
        // Must match the name the call composes, prefix, process id and suffix joined by '_'.
        // Otherwise the call would find a free name and create a directory.
        std::string at = "/tmp/" + prefix + "_" + std::to_string(getpid()) + "_" + c.suffix;
        ASSERT_EQ(c.plant(at, target), 0);
        struct stat before, after;
        ASSERT_EQ(lstat(at.c_str(), &before), 0);
        log_.clear();
        EXPECT_EQ(
            MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, prefix.c_str(), c.suffix, 1, 1), 0);
        EXPECT_TRUE(log_.contains(("Temporary directory (path = " + at + ")").c_str()));
        EXPECT_TRUE(log_.contains("the existing entry is not a directory of this user"));
        ASSERT_EQ(lstat(at.c_str(), &after), 0);
        // st_mode holds the type as well as the permissions, so this also catches a link or file
        // that was replaced by a directory.
        EXPECT_EQ(after.st_mode, before.st_mode) << "the planted entry is left as it was";
        // rmdir takes only directories, and unlink removes a link without touching its target.
        if (S_ISDIR(after.st_mode))
            rmdir(at.c_str());
        else
            unlink(at.c_str());
    }
    struct stat st;
    // The "link" row pointed here, so a call that followed the link to adjust permissions would
    // show in this mode.
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the link's target is untouched";

    // Changing the owner needs root, so this case is skipped for other users. The mode 0700 would
    // be accepted, which leaves the foreign owner as the only reason to refuse.
    if (geteuid() == 0) {
        // A directory of another user, even one closed to others.
        std::string at = "/tmp/" + prefix + "_" + std::to_string(getpid()) + "_foreign";
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
        EXPECT_EQ(
            MOXOsapiFile_createOrGetTempDirectory(p, sizeof p, prefix.c_str(), "foreign", 1, 1), 0);
        EXPECT_EQ(rmdir(at.c_str()), 0);
    }
}

TEST_F(FileTest, CreateDirectoryReportsMissingParent) {
    // Only the last component is created, so a missing parent is an error. An existing directory,
    // as in the repeated call below, is a success.
    EXPECT_EQ(MOXOsapiFile_createDirectory(path("no/such").c_str()), 0);
    EXPECT_TRUE(log_.contains("FAILED TO CREATE | "));
    EXPECT_EQ(MOXOsapiFile_createDirectory(path("made").c_str()), 1);
    EXPECT_EQ(MOXOsapiFile_createDirectory(path("made").c_str()), 1);
}

TEST_F(FileTest, RemoveDeletesATreeButNeverFollowsLinks) {
    // Outside the tree: what the links point at must survive.
    std::string outside = path("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    write(outside + "/keep.txt", "keep");

    std::string tree = path("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0700), 0);
    write(tree + "/a.txt", "a");
    write(tree + "/sub/deeper/b.txt", "b");
    // Links to a directory, to a file and to nothing sit at different depths, so both the top
    // level and the recursion meet them.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/sub/filelink").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0); // must not block the removal

    EXPECT_EQ(MOXOsapiFile_removeFileOrDirectory(tree.c_str()), 1);
    // No entry of the tree may remain, while the file behind two of its links survives.
    EXPECT_FALSE(existsNoFollow(tree));
    EXPECT_TRUE(existsNoFollow(outside + "/keep.txt"));

    // A link given as the path itself is removed, not its target.
    ASSERT_EQ(symlink(outside.c_str(), path("toplink").c_str()), 0);
    EXPECT_EQ(MOXOsapiFile_removeFileOrDirectory(path("toplink").c_str()), 1);
    EXPECT_FALSE(existsNoFollow(path("toplink")));
    EXPECT_TRUE(existsNoFollow(outside + "/keep.txt"));

    // Nor when the path ends in '/', which would resolve the link.
    ASSERT_EQ(symlink(outside.c_str(), path("slashlink").c_str()), 0);
    // The trailing slashes have to be dropped before the entry is examined, since "slashlink//"
    // names the directory behind the link.
    EXPECT_EQ(MOXOsapiFile_removeFileOrDirectory((path("slashlink") + "//").c_str()), 1);
    EXPECT_FALSE(existsNoFollow(path("slashlink")));
    EXPECT_TRUE(existsNoFollow(outside + "/keep.txt"));

    // A plain file, and a missing path.
    EXPECT_EQ(MOXOsapiFile_removeFileOrDirectory((outside + "/keep.txt").c_str()), 1);
    EXPECT_FALSE(existsNoFollow(outside + "/keep.txt"));
    // A path that is already gone counts as removed, so the call can be repeated.
    EXPECT_EQ(MOXOsapiFile_removeFileOrDirectory(path("missing").c_str()), 1);
}

TEST_F(FileTest, RemoveRefusesSubPathsBeyondTheBound) {
    // Nest until the path passes 512 bytes; the removal stops there.
    std::string deep = path("deep");
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    std::string p = deep;
    // Each round adds 51 characters, so the loop ends at the first path of 600 or more, well
    // beyond the bound. The system still accepts paths of that length, so building the tree works.
    while (p.size() < 600) {
        p += "/" + std::string(50, 'd');
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    }
    EXPECT_EQ(MOXOsapiFile_removeFileOrDirectory(deep.c_str()), 0);
    EXPECT_TRUE(log_.contains("FAILED TO CREATE | Subpath for entry '"));
    // The call reports failure and the top directory stays. The fixture's TearDown then removes
    // the whole tree.
    EXPECT_TRUE(existsNoFollow(deep));
}

} // namespace
