/*
 * Checks MD5 and CRC-32C against known digests, both through one-shot calls and through a hash
 * stream. The stream is a small state machine: initialize it with a kind, start, update, finish,
 * read its hash, and finalize it at the end. Calls out of that order are refused and logged, which
 * a LogCapture in scope lets the tests read. Digests are compared as lowercase hex text, while the
 * library's own toString writes uppercase.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_hash.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using pavo::test::LogCapture;

using pavo::test::hex;

TEST(Md5, Rfc1321Vectors) {
    // The last two inputs are 62 and 80 bytes long. MD5 adds at least 9 bytes of padding and
    // length, so both need a second 64-byte block.
    struct Case {
        const char *input;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        unsigned char d[16];
        MOXOsapiMD5_computeMD5(d, c.input, static_cast<uint32_t>(std::strlen(c.input)));
        EXPECT_EQ(hex(d, 16), c.digest) << c.input;
    }
}

TEST(Md5, ScatterEqualsConcatenation) {
    const void *bufs[] = {"a", "bc"};
    // The lengths leave out the terminating zeros, so the pieces join to "abc" and must give that
    // input's digest.
    const uint32_t lens[] = {1, 2};
    MOXOsapiHash h{};
    MOXOsapiHash_computeScatterMd5(&h, bufs, 2, lens);
    EXPECT_EQ(hex(h.value, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(h.length, 16);
    EXPECT_EQ(h.flags & 1, 1);
}

TEST(Md5, AgreesWithMd5sumOnAFile) {
    // mkstemp writes the final name over the X characters, so this has to be a writable array.
    char path[] = "/tmp/pavo_md5_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> data(5000);
    for (size_t i = 0; i < data.size(); ++i) {
        // The cast wraps at 256: i = 37 gives 262, stored as 6. The 5000 bytes make 78 full blocks
        // of 64 and a rest of 8.
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);

    MOXOsapiHashStream s{};
    ASSERT_TRUE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_MD5));
    ASSERT_TRUE(MOXOsapiHashStream_hashFile(&s, path));
    std::string cmd = std::string("md5sum ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    ASSERT_NE(fgets(out, sizeof(out), p), nullptr);
    pclose(p);
    // md5sum prints 32 hex digits and then the file name, so only the first 32 characters are
    // compared.
    EXPECT_EQ(hex(s.hash.value, 16), std::string(out, 32));
    MOXOsapiHashStream_finalize(&s);
    unlink(path);
}

// A single feed longer than the bit counter's 32-bit shift can take.
TEST(Md5, HugeSingleFeed) {
    // 0x20000001 bytes are 0x100000008 bits: the low 32-bit word of the bit count is 8 and a 1
    // must carry into the high word.
    const size_t n = 0x20000001u;
    // Anonymous pages read as zeros, which gives half a gigabyte of known input without filling a
    // buffer.
    void *m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    unsigned char d[16];
    MOXOsapiMD5_computeMD5(d, m, static_cast<uint32_t>(n));
    munmap(m, n);
    EXPECT_EQ(hex(d, 16), "ea3b62c6b93cb3625a1fd76777985f5a");
}

TEST(Crc32c, CheckValueInOneAndTwoUpdates) {
    uint32_t v = 0;
    MOXOsapiCrc32c_update(&v, "123456789", 9);
    EXPECT_EQ(v, 0xE3069283u);
    // v carries the checksum from one update to the next, so it must go back to 0 before an
    // unrelated run.
    v = 0;
    MOXOsapiCrc32c_update(&v, "1234", 4);
    MOXOsapiCrc32c_update(&v, "56789", 5);
    EXPECT_EQ(v, 0xE3069283u);

    MOXOsapiHashStream s{};
    ASSERT_TRUE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_CRC32C));
    ASSERT_TRUE(MOXOsapiHashStream_hashStart(&s));
    ASSERT_TRUE(MOXOsapiHashStream_hashUpdate(&s, "12345", 5));
    ASSERT_TRUE(MOXOsapiHashStream_hashUpdate(&s, "6789", 4));
    ASSERT_TRUE(MOXOsapiHashStream_hashFinish(&s));
    EXPECT_EQ(s.hash.length, 4);
    // The stream stores the checksum with its most significant byte first, so the hex text reads
    // like the number.
    EXPECT_EQ(hex(s.hash.value, 4), "e3069283");
    // Eight hex digits and the terminating zero.
    char text[9];
    size_t len = sizeof(text);
    EXPECT_EQ(MOXOsapiHash_toString(&s.hash, text, &len), 1);
    EXPECT_STREQ(text, "E3069283");
    MOXOsapiHashStream_finalize(&s);
}

TEST(HashValue, ToStringSizesAndCopy) {
    MOXOsapiHash h{};
    MOXOsapiHash_computeMd5(&h, "abc", 3);
    size_t len = 0;
    // A null buffer asks for the size: 2 x 16 digits and the terminator make 33.
    EXPECT_EQ(MOXOsapiHash_toString(&h, nullptr, &len), 1);
    EXPECT_EQ(len, 33u);
    char small[32];
    // len holds the capacity on entry and the size needed on return, so it is set again before
    // each call. 32 is one byte short and the call fails.
    len = sizeof(small);
    EXPECT_EQ(MOXOsapiHash_toString(&h, small, &len), 0);
    EXPECT_EQ(len, 33u);
    char text[33];
    len = sizeof(text);
    EXPECT_EQ(MOXOsapiHash_toString(&h, text, &len), 1);
    EXPECT_EQ(len, 33u);
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");

    MOXOsapiHash c;
    // Fills the target with a pattern first, so that a field the copy missed would not match by
    // luck.
    std::memset(&c, 0xAB, sizeof(c));
    EXPECT_EQ(MOXOsapiHash_copy(&c, &h), &c);
    EXPECT_EQ(std::memcmp(c.value, h.value, 16), 0);
    EXPECT_EQ(c.length, 16);
    EXPECT_EQ(c.flags, h.flags);
}

TEST(HashStream, StateErrorsAreLoggedAndLeaveTheState) {
    LogCapture log;
    MOXOsapiHashStream s{};
    EXPECT_FALSE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_CRC64));
    EXPECT_TRUE(log.contains("unexpected algorithm kind 2."));
    // The failed initialize left the stream in state 0, so starting it is refused too.
    EXPECT_FALSE(MOXOsapiHashStream_hashStart(&s));
    EXPECT_TRUE(log.contains("unexpected state 0."));

    ASSERT_TRUE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_MD5));
    EXPECT_FALSE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_MD5));
    EXPECT_TRUE(log.contains("The HashStream is already initialized"));
    // Initialized is state 1, and an update needs the started state 2.
    EXPECT_FALSE(MOXOsapiHashStream_hashUpdate(&s, "x", 1));
    EXPECT_TRUE(log.contains("unexpected state 1: expecting 2."));
    EXPECT_FALSE(MOXOsapiHashStream_hashFinish(&s));
    EXPECT_EQ(s.state, MOX_OSAPI_HASH_STREAM_STATE_INITIALIZED);

    // Restart after finish gives the same digest again.
    for (int round = 0; round < 2; ++round) {
        // Starting again drops the earlier input; otherwise the second round would hash "abcabc".
        ASSERT_TRUE(MOXOsapiHashStream_hashStart(&s));
        ASSERT_TRUE(MOXOsapiHashStream_hashUpdate(&s, "abc", 3));
        ASSERT_TRUE(MOXOsapiHashStream_hashFinish(&s));
        EXPECT_EQ(hex(s.hash.value, 16), "900150983cd24fb0d6963f7d28e17f72");
    }
    MOXOsapiHashStream_finalize(&s);
    EXPECT_EQ(s.md5State, nullptr);
    EXPECT_EQ(s.state, 0);
    // Finalizing returned the stream to state 0, so it can be initialized again, even with another
    // kind.
    EXPECT_TRUE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_CRC32C));
    MOXOsapiHashStream_finalize(&s);
    MOXOsapiHashStream_finalize(nullptr);
}

TEST(HashStream, FileHashing) {
    char path[] = "/tmp/pavo_empty_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    MOXOsapiHashStream s{};
    ASSERT_TRUE(MOXOsapiHashStream_initialize(&s, MOX_OSAPI_HASH_KIND_MD5));
    ASSERT_TRUE(MOXOsapiHashStream_hashFile(&s, path));
    EXPECT_EQ(hex(s.hash.value, 16), "d41d8cd98f00b204e9800998ecf8427e");
    unlink(path);

    LogCapture log;
    EXPECT_FALSE(MOXOsapiHashStream_hashFileWithParams(&s, "/nonexistent/pavo", 0));
    // Passing 0 above keeps the open failure out of the log. This must be checked before hashFile,
    // which logs the same failure into the same capture.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(MOXOsapiHashStream_hashFile(&s, "/nonexistent/pavo"));
    EXPECT_TRUE(log.contains("open file /nonexistent/pavo."));
    MOXOsapiHashStream_finalize(&s);
}

} // namespace
