// Environment and directories: settings from files or variables, setting
// variables, path segments and normalisation, executable paths, timestamps
// and the private per-process temporary directory.
#include "osapi/osapi_environment.h"

#include "osapi/osapi_process.h"
#include "periph_log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the environment and directory calls against real files, process variables and directories
// under /tmp, then checks the text left in the caller's buffers and the messages held by
// PeriphLogCapture. Tests that need files share a fixture: SetUp makes a fresh directory, write
// puts content in it and hands back the path for the call, and TearDown deletes the directory
// through the same library the tests check. Variables and the working directory belong to the
// whole process, so a change made by one test is visible to the next, and the order of setting,
// checking and putting back matters.
class EnvFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable
        // array, and dir_ takes its value only afterwards.
        char tmpl[] = "/tmp/pavo_env_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override { MOXOsapiUtility_deleteDirectory(dir_.c_str()); }
    // Binary mode and the explicit size keep "\r\n" and long content byte for byte. The name may
    // contain a subdirectory, as "bin/tool" does, but that directory must already exist.
    std::string write(const char *name, const std::string &content) {
        std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return path;
    }
    std::string dir_;
    char buffer_[MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE];
};

// Items are joined with ',' while '#' starts a comment that lasts to the end of its line, so "k=v
// # tail comment\nnext" still yields "next". Blanks and line ends separate items too, and empty
// items vanish: ",,x,, y ," becomes "x,y" with no separator at either end.
TEST_F(EnvFiles, FileFilterTable) {
    const struct {
        const char *content;
        const char *expected;
    } cases[] = {
        {"a b\n# note\n\nc", "a,b,c"},
        {"   \t\n  ", ""},
        {"", ""},
        {",,x,, y ,", "x,y"},
        {"k=v # tail comment\nnext", "k=v,next"},
        {"#only a comment", ""},
        {"\r\na\r\n", "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        std::string path = write("f", c.content);
        // Success is the buffer's own address, even when filtering leaves nothing: an empty file
        // gives "" and not null. The null variable name leaves the file as the only source.
        ASSERT_EQ(buffer_, MOXOsapi_envVarOrFileGet(buffer_, sizeof buffer_, nullptr, path.c_str(),
                                                    ',', '#'));
        EXPECT_STREQ(c.expected, buffer_);
    }
}

TEST_F(EnvFiles, FileWinsOverVariableWhenItOpens) {
    // The variable stays set during the first two calls, so the first shows that the file has
    // precedence and the second that a file which cannot be opened falls back to the variable.
    ASSERT_EQ(0, setenv("PAVO_ENV_TEST_VAR", "fromVariable", 1));
    std::string path = write("f", "fromFile");
    PeriphLogCapture log;
    ASSERT_NE(nullptr, MOXOsapi_envVarOrFileGet(buffer_, sizeof buffer_, "PAVO_ENV_TEST_VAR",
                                                path.c_str(), ',', '#'));
    EXPECT_STREQ("fromFile", buffer_);
    EXPECT_TRUE(log.contains("using file "));
    std::string missing = dir_ + "/missing";
    ASSERT_NE(nullptr, MOXOsapi_envVarOrFileGet(buffer_, sizeof buffer_, "PAVO_ENV_TEST_VAR",
                                                missing.c_str(), ',', '#'));
    EXPECT_STREQ("fromVariable", buffer_);
    EXPECT_TRUE(log.contains("Environment variable PAVO_ENV_TEST_VAR."));
    unsetenv("PAVO_ENV_TEST_VAR");
    // Emptied so that the message checked below comes from the last call, where neither source
    // exists and the result is null.
    log.clear();
    EXPECT_EQ(nullptr, MOXOsapi_envVarOrFileGet(buffer_, sizeof buffer_, "PAVO_ENV_TEST_VAR",
                                                missing.c_str(), ',', '#'));
    EXPECT_TRUE(log.contains("and environment variable PAVO_ENV_TEST_VAR."));
}

TEST_F(EnvFiles, LongValuesAreCutToTheBuffer) {
    PeriphLogCapture log;
    // A 4096-byte buffer holds at most 4095 characters and the terminator.
    std::string path = write("long", std::string(5000, 'x'));
    ASSERT_NE(nullptr,
              MOXOsapi_envVarOrFileGet(buffer_, sizeof buffer_, nullptr, path.c_str(), ',', '#'));
    EXPECT_EQ(4095u, strlen(buffer_));
    EXPECT_TRUE(log.contains("longer than 4095 item characters"));

    // An 8192-byte buffer could hold all 5000 characters, yet 4096 come back: file content has a
    // limit of its own besides the buffer size.
    char big[8192];
    std::string path2 = write("long2", std::string(5000, 'y'));
    ASSERT_NE(nullptr, MOXOsapi_envVarOrFileGet(big, sizeof big, nullptr, path2.c_str(), ',', '#'));
    EXPECT_EQ(4096u, strlen(big));

    // The same cut applies to a variable, with no file named. Its message says "characters" where
    // the one for files says "item characters", so the two sources can be told apart in the log.
    std::string value(5000, 'z');
    ASSERT_EQ(0, setenv("PAVO_ENV_TEST_LONG", value.c_str(), 1));
    log.clear();
    ASSERT_NE(nullptr, MOXOsapi_envVarOrFileGet(buffer_, sizeof buffer_, "PAVO_ENV_TEST_LONG",
                                                nullptr, ',', '#'));
    EXPECT_EQ(4095u, strlen(buffer_));
    EXPECT_TRUE(
        log.contains("environment variable PAVO_ENV_TEST_LONG longer than 4095 characters"));
    unsetenv("PAVO_ENV_TEST_LONG");
}

TEST(Env, PreconditionsAndVariables) {
    PeriphLogCapture log;
    // One byte less than the 4096 accepted elsewhere. The size of the buffer itself is refused,
    // whatever the length of the value.
    char small[4095];
    EXPECT_EQ(nullptr, MOXOsapi_envVarOrFileGet(small, sizeof small, "HOME", nullptr, ',', '#'));
    EXPECT_EQ(1, log.count(""));
    char buffer[4096];
    EXPECT_EQ(nullptr, MOXOsapi_envVarOrFileGet(buffer, sizeof buffer, nullptr, nullptr, ',', '#'));

    EXPECT_EQ(1, MOXOsapi_isEnvVarSetSupported());
    // The split is at the first '=', so the name is PAVO_ENV_A and the value keeps the second one:
    // "b=c".
    ASSERT_EQ(1, MOXOsapi_envVarSet("PAVO_ENV_A=b=c"));
    EXPECT_STREQ("b=c", getenv("PAVO_ENV_A"));
    log.clear();
    // Setting needs a non-empty name and an '=', while unsetting takes a bare name and refuses an
    // argument that contains '='.
    EXPECT_EQ(0, MOXOsapi_envVarSet("PAVO_ENV_NO_EQUALS"));
    EXPECT_TRUE(log.contains("error setting environment variable PAVO_ENV_NO_EQUALS"));
    EXPECT_EQ(0, MOXOsapi_envVarSet("=empty"));
    EXPECT_EQ(0, MOXOsapi_envVarUnset("PAVO_ENV_A=x"));
    EXPECT_TRUE(log.contains("environment variable format"));
    EXPECT_EQ(1, MOXOsapi_envVarUnset("PAVO_ENV_A"));
    EXPECT_EQ(nullptr, getenv("PAVO_ENV_A"));

    char target[32];
    EXPECT_EQ(1, MOXOsapiUtility_getTarget(target, sizeof target));
    // This expectation ties the test to a build for 64-bit x86 Linux.
    EXPECT_STREQ("x86_64Linux", target);
    const char *savedUser = getenv("USER");
    // Copied before USER changes, because a later setenv or unsetenv may invalidate the pointer
    // from getenv. After that the pointer only tells whether the variable existed.
    std::string userBefore = savedUser != nullptr ? savedUser : "";
    setenv("USER", "pavoUser", 1);
    char user[64];
    EXPECT_EQ(1, MOXOsapiUtility_getUsername(user, sizeof user));
    EXPECT_STREQ("pavoUser", user);
    unsetenv("USER");
    // The buffer still holds "pavoUser" from the call before, so the empty string below shows that
    // a failing call clears it.
    EXPECT_EQ(0, MOXOsapiUtility_getUsername(user, sizeof user));
    EXPECT_STREQ("", user);
    if (savedUser != nullptr)
        setenv("USER", userBefore.c_str(), 1);
}

TEST(Env, PathTokens) {
    // Starts at -1 so that a call which left it unwritten would show. The last segment returns
    // null but still reports its length, 3 for "abc".
    int length = -1;
    EXPECT_STREQ("b/c", MOXOsapiUtility_getNextPathToken(&length, "a/b/c"));
    EXPECT_EQ(1, length);
    EXPECT_EQ(nullptr, MOXOsapiUtility_getNextPathToken(&length, "abc"));
    EXPECT_EQ(3, length);
    EXPECT_EQ(2, MOXOsapiUtility_getTokenCount("a/b"));
    // The count is the number of '/' plus one, empty segments included: "/" has two and "" has
    // one.
    EXPECT_EQ(2, MOXOsapiUtility_getTokenCount("/"));
    EXPECT_EQ(1, MOXOsapiUtility_getTokenCount(""));
}

// A ".." removes the segment before it. With nothing left to remove it stays in a relative path
// and disappears at the root: in "a/b/../../.." the first two cancel b and a and the third
// remains, while "/.." is just "/". A leading "./" is kept, but later "." segments, doubled
// slashes and a trailing slash are dropped.
TEST(Env, NormalizePathTable) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/a/./b/../c/", "/a/c"},
        {"../x", "../x"},
        {"a/..", ""},
        {"/", "/"},
        {"./a", "./a"},
        {"", ""},
        {"a//b", "a/b"},
        {"../../a/../b", "../../b"},
        {"./../a", "./../a"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"a/b/../../..", ".."},
        {"//a", "/a"},
        {"a/./.", "a"},
        {"/a/b/..", "/a"},
    };
    for (const auto &c : cases) {
        char out[64];
        ASSERT_EQ(1, MOXOsapiUtility_normalizePath(out, sizeof out, c.in)) << c.in;
        EXPECT_STREQ(c.out, out) << c.in;
    }
    PeriphLogCapture log;
    // Four bytes hold three characters and the terminator, so "abcd" is one too long.
    char small[4];
    EXPECT_EQ(0, MOXOsapiUtility_normalizePath(small, sizeof small, "abcd"));
    EXPECT_TRUE(log.contains("originalPath too long"));
    // The 256 characters of 128 segments fit easily into out, so it is the number of segments that
    // gets refused.
    std::string deep;
    for (int i = 0; i < 128; ++i)
        deep += "d/";
    char out[512];
    EXPECT_EQ(0, MOXOsapiUtility_normalizePath(out, sizeof out, deep.c_str()));
    deep.resize(deep.size() - 2); // 127 segments fit
    EXPECT_EQ(1, MOXOsapiUtility_normalizePath(out, sizeof out, deep.c_str()));
}

TEST_F(EnvFiles, ExecutableAndFilePaths) {
    // Remembered because the relative paths below only resolve from inside dir_, and later tests
    // expect the old working directory.
    char cwd[1024];
    ASSERT_NE(nullptr, MOXOsapiUtility_getCurrentDirectory(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(dir_.c_str()));
    ASSERT_EQ(0, mkdir("bin", 0700));
    // fopen sets no execute bit, so the lookups below have to succeed on a file that is present
    // but not executable.
    write("bin/tool", "#!/bin/sh\n");
    char out[256];
    // A name with a slash is not searched for in PATH, and its directory comes back as given, with
    // the trailing '/'. getFilePath turns the same kind of name into an absolute path.
    EXPECT_EQ(1, MOXOsapiUtility_getExecutablePath(out, sizeof out, "./bin/tool"));
    EXPECT_STREQ("./bin/", out);
    EXPECT_EQ(1, MOXOsapiUtility_getFilePath(out, sizeof out, "bin/tool"));
    char real[1024];
    // The system reports the working directory with links resolved, so the expected text has to be
    // resolved as well in case /tmp is a link.
    ASSERT_NE(nullptr, realpath(dir_.c_str(), real));
    EXPECT_EQ(std::string(real) + "/bin/", out);
    ASSERT_EQ(0, chdir(cwd));

    const char *saved = getenv("PATH");
    std::string savedPath = saved != nullptr ? saved : "";
    // The first entry does not exist, which makes the search move on to the second.
    std::string searchPath = "/nonexistent-pavo:" + dir_ + "/bin";
    setenv("PATH", searchPath.c_str(), 1);
    EXPECT_EQ(1, MOXOsapiUtility_getExecutablePath(out, sizeof out, "tool"));
    EXPECT_EQ(dir_ + "/bin/", out);
    PeriphLogCapture log;
    EXPECT_EQ(0, MOXOsapiUtility_getExecutablePath(out, sizeof out, "pavo-no-such-tool"));
    EXPECT_TRUE(log.contains("file pavo-no-such-tool not found"));
    setenv("PATH", savedPath.c_str(), 1);

    char self[1024];
    ASSERT_EQ(1, MOXOsapiUtility_getSelfFullpath(self, sizeof self));
    char selfDir[1024];
    ASSERT_EQ(1, MOXOsapiUtility_getSelfDirectoryPath(selfDir, sizeof selfDir));
    // The directory must be a prefix of the full path and keep its trailing '/', so that a file
    // name can be appended directly.
    EXPECT_EQ(0, strncmp(self, selfDir, strlen(selfDir)));
    EXPECT_EQ('/', selfDir[strlen(selfDir) - 1]);
    // Too small for the real directory: the call fails but leaves "." as a usable, terminated
    // fallback.
    char tiny[4];
    EXPECT_EQ(0, MOXOsapiUtility_getSelfDirectoryPath(tiny, sizeof tiny));
    EXPECT_STREQ(".", tiny);
}

TEST(Env, Timestamps) {
    // A stamp such as "2024-01-02 03:04:05Z" has 20 characters and needs 21 bytes, so 20 is
    // refused here and exactly 21 is accepted at the end.
    char small[20], stamp[32];
    EXPECT_EQ(0, MOXOsapiUtility_getExecutionTimestamp(small, sizeof small));
    ASSERT_EQ(1, MOXOsapiUtility_getExecutionTimestamp(stamp, sizeof stamp));
    int y, mo, d, h, mi, s;
    char z = 0;
    // Seven conversions succeed only if a character follows the seconds, which is how a missing
    // 'Z' would be noticed.
    EXPECT_EQ(7, sscanf(stamp, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &z)) << stamp;
    EXPECT_EQ('Z', z);
    EXPECT_GE(y, 2000);
    EXPECT_EQ(1, MOXOsapiUtility_getCreationTimestamp(stamp, 21));
}

TEST(Env, TempDirectoryIsPrivateAndRemoved) {
    char path[256];
    ASSERT_EQ(1, MOXOsapiUtility_createTempDirectory(path));
    // The name depends on the process id alone, so a second call in this process meets the
    // directory made by the first.
    EXPECT_EQ("/tmp/dds_" + std::to_string(MOXOsapiProcess_getId()), path);
    struct stat st;
    // lstat looks at the entry itself, so a link to a directory would not pass as one.
    ASSERT_EQ(0, lstat(path, &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(1, MOXOsapiUtility_createTempDirectory(path)); // the existing one is reused
    // rmdir refuses a directory that is not empty, so the deletion below has to be recursive.
    std::string inner = std::string(path) + "/sub";
    ASSERT_EQ(0, mkdir(inner.c_str(), 0700));
    EXPECT_EQ(1, MOXOsapiUtility_deleteDirectory(path));
    EXPECT_NE(0, lstat(path, &st));

    // A world-writable entry under the name is refused, never widened or used.
    ASSERT_EQ(0, mkdir(path, 0777));
    // mkdir's mode is reduced by the umask, 0777 to 0755 with a umask of 022, so the write bits
    // are set explicitly.
    ASSERT_EQ(0, chmod(path, 0777));
    PeriphLogCapture log;
    EXPECT_EQ(0, MOXOsapiUtility_createTempDirectory(path));
    EXPECT_TRUE(log.contains("mkdir failed"));
    rmdir(path);
    // A link under the name is refused as well.
    ASSERT_EQ(0, symlink("/tmp", path));
    EXPECT_EQ(0, MOXOsapiUtility_createTempDirectory(path));
    unlink(path);

    std::string longPath(281, 'a');
    EXPECT_EQ(0, MOXOsapiUtility_deleteDirectory(longPath.c_str()));
    EXPECT_TRUE(log.contains("path too long"));
}

} // namespace
