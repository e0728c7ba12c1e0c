/*
 * Exercises the zlib, bzip2 and LZ4 plugins through their shared table of functions, first with
 * one-shot calls and then with the streams that zlib alone offers. Output is also decoded outside
 * the plugins, by Python's zlib, the bzip2 command or the LZ4 decoder below, so that an error
 * shared by both directions of a plugin would show. Result codes in these tests are 0 for success,
 * -1 for an error, -2 for an unsupported operation and -3 for too little output space. A stream is
 * initialized, written, flushed and finalized in that order; setStream gives a flushed stream a
 * new output.
 */
#include "log/log_log.h"
#include "osapi/osapi_compression.h"
#include "support/logCapture.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using pavo::test::LogCapture;

// Repeatable, compressible data. The phrase has 44 characters and is read in steps of 3, so the
// pattern recurs every 44 bytes; the i / 97 term shifts it by one after each run of 97. Index 96
// reads position 24, while index 97 reads 28, not 27.
std::vector<unsigned char> sampleText(size_t n) {
    std::vector<unsigned char> v(n);
    const char *words = "the quick brown fox jumps over the lazy dog ";
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<unsigned char>(words[(i * 3 + i / 97) % 44]);
    }
    return v;
}

// Runs a shell pipeline with data on stdin and returns its stdout.
std::vector<unsigned char> pipeThrough(const std::string &command, const unsigned char *data,
                                       size_t n) {
    // A writable array, because mkstemp replaces the X characters in place with the name it
    // creates.
    char in[] = "/tmp/pavo_cmp_in_XXXXXX";
    const int fd = mkstemp(in);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data, n), static_cast<ssize_t>(n));
    close(fd);
    // Input comes from a file, so there is just one pipe to serve and no risk of both processes
    // waiting on each other. The redirect is appended at the end, so it applies to the last
    // command in the string.
    FILE *p = popen((command + " < " + in).c_str(), "r");
    std::vector<unsigned char> out;
    unsigned char buf[4096];
    size_t r;
    while ((r = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.insert(out.end(), buf, buf + r);
    }
    pclose(p);
    // Removed after pclose has waited for the command, which by then has finished with its input.
    unlink(in);
    return out;
}

// Uses the underlying binary buffers of stdin and stdout; the text layers would try to decode and
// translate the bytes.
const char *kPyZlib = "python3 -c 'import sys,zlib; "
                      "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'";

// An independent LZ4 block decoder: literals, then matches, checked bounds.
bool lz4BlockDecode(const unsigned char *in, size_t n, std::vector<unsigned char> &out) {
    size_t i = 0;
    while (i < n) {
        // The high four bits give the number of literals, the low four bits the match length less
        // 4.
        const unsigned token = in[i++];
        size_t lit = token >> 4;
        // 15 means that the count goes on: bytes are added until one is not 255. For example 15,
        // then 255 and 10, gives 280. The match length below is extended in the same way.
        if (lit == 15) {
            unsigned char b;
            do {
                if (i >= n)
                    return false;
                b = in[i++];
                lit += b;
            } while (b == 255);
        }
        // Checked before the copy, so a false literal count cannot read past the input.
        if (i + lit > n)
            return false;
        out.insert(out.end(), in + i, in + i + lit);
        i += lit;
        // A block ends with literals and no match after them, so this is the one successful way
        // out.
        if (i == n)
            return true;
        if (i + 2 > n)
            return false;
        // Two bytes, low byte first: 0x34 0x12 means 0x1234 bytes back from the end of the output.
        const size_t offset = in[i] | (in[i + 1] << 8);
        i += 2;
        // An offset must reach back by at least one byte, and not before the start of what has
        // been decoded.
        if (offset == 0 || offset > out.size())
            return false;
        // The shortest match is 4 bytes, so the stored number is that much smaller.
        size_t len = (token & 15) + 4;
        if ((token & 15) == 15) {
            unsigned char b;
            do {
                if (i >= n)
                    return false;
                b = in[i++];
                len += b;
            } while (b == 255);
        }
        const size_t start = out.size() - offset;
        // Copied one byte at a time because a match may overlap what it produces: offset 1 and
        // length 5 repeat the last byte five times, reading bytes that this loop has just added.
        for (size_t k = 0; k < len; ++k)
            out.push_back(out[start + k]);
    }
    // Reached for empty input or when the input stops right after a match; neither is a complete
    // block.
    return false;
}

// Id 0 is a successful lookup that yields no plugin, so callers must test the pointer as well as
// the result. Id -1 selects zlib, and the unknown id 4 fails.
TEST(Compression, Lookup) {
    struct Case {
        int id;
        int result;
        const MOXOsapiCompressionPlugin *plugin;
    } cases[] = {{0, 1, nullptr},
                 {1, 1, &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB},
                 {-1, 1, &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB},
                 {2, 1, &MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2},
                 {3, 1, &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4},
                 {4, 0, nullptr}};
    LogCapture log;
    for (const auto &c : cases) {
        // Preset to a real plugin, so a null afterwards shows that the lookup stored it, on
        // failure too.
        const MOXOsapiCompressionPlugin *p = &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4;
        EXPECT_EQ(MOXOsapiCompression_getCompressionPlugin(c.id, &p), c.result) << c.id;
        EXPECT_EQ(p, c.plugin) << c.id;
    }
    EXPECT_TRUE(log.contains("Compression plugin id"));
    EXPECT_EQ(MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB.fixedOverhead, 11);
    EXPECT_EQ(MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2.fixedOverhead, 0);
    EXPECT_EQ(MOX_OSAPI_COMPRESSION_PLUGIN_LZ4.fixedOverhead, 15);
}

TEST(Compression, RoundTripsAtEveryLevelAndExternalDecoders) {
    const auto src = sampleText(20000);
    const MOXOsapiCompressionPlugin *plugins[] = {&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB,
                                                  &MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2,
                                                  &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4};
    for (const auto *p : plugins) {
        // Runs from -1 through 10, the whole span of levels that these tests expect to be
        // accepted.
        for (int level = -1; level <= 10; ++level) {
            std::vector<unsigned char> dst(src.size() + 1000);
            // Goes in as the room available and comes back as the size produced, so it is set anew
            // for each level.
            uint32_t len = static_cast<uint32_t>(dst.size());
            const int rc = p->compress(p, dst.data(), &len, src.data(),
                                       static_cast<uint32_t>(src.size()), level);
            // Level 0 is refused by bzip2 and LZ4 but accepted by zlib, which then stores the data
            // uncompressed.
            if (level == 0 && p->id != MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB) {
                EXPECT_EQ(rc, MOX_OSAPI_COMPRESSION_RETCODE_NOT_SUPPORTED);
                continue;
            }
            ASSERT_EQ(rc, 0) << p->id << " level " << level;
            std::vector<unsigned char> back(src.size());
            uint32_t blen = static_cast<uint32_t>(back.size());
            ASSERT_EQ(p->uncompress(p, back.data(), &blen, dst.data(), len), 0);
            ASSERT_EQ(blen, src.size());
            EXPECT_EQ(back, src);
            // The outside decoders run for level 10 alone; the other levels are covered by the
            // plugin's own round trip.
            if (level != 10) {
                continue;
            }
            std::vector<unsigned char> ext;
            if (p->id == MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB) {
                ext = pipeThrough(kPyZlib, dst.data(), len);
            } else if (p->id == MOX_OSAPI_COMPRESSION_PLUGIN_ID_BZIP2) {
                ext = pipeThrough("bzip2 -d -c", dst.data(), len);
            } else {
                ASSERT_TRUE(lz4BlockDecode(dst.data(), len, ext));
            }
            EXPECT_EQ(ext, src) << p->id;
        }
        std::vector<unsigned char> dst(src.size() * 2);
        uint32_t len = static_cast<uint32_t>(dst.size());
        // 11 is the first level above the range. The output has ample room, so the level is what
        // causes the refusal.
        EXPECT_EQ(p->compress(p, dst.data(), &len, src.data(), 100, 11), -1) << p->id;
    }
}

TEST(Compression, ZlibLevelZeroIsStoredBlocks) {
    const auto src = sampleText(1000);
    std::vector<unsigned char> dst(2000);
    uint32_t len = 2000;
    ASSERT_EQ(MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB.compress(&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB,
                                                         dst.data(), &len, src.data(), 1000, 0),
              0);
    // The 11 bytes are 2 of zlib header, 5 of stored block header and 4 of checksum, which is also
    // the fixedOverhead of the plugin.
    EXPECT_EQ(len, 1000u + 11u); // header, one stored block header, trailer
    EXPECT_EQ(pipeThrough(kPyZlib, dst.data(), len), src);
}

// Eight bytes cannot hold the compressed 5000. The three plugins agree on -3, but just bzip2 also
// logs it, so callers should go by the code and not by the log.
TEST(Compression, SmallDestinationGivesOutOfSpace) {
    const auto src = sampleText(5000);
    struct Case {
        const MOXOsapiCompressionPlugin *plugin;
        bool logs;
    } cases[] = {{&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, false},
                 {&MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2, true},
                 {&MOX_OSAPI_COMPRESSION_PLUGIN_LZ4, false}};
    for (const auto &c : cases) {
        LogCapture log;
        unsigned char dst[8];
        uint32_t len = sizeof(dst);
        EXPECT_EQ(c.plugin->compress(c.plugin, dst, &len, src.data(), 5000, 5), -3);
        EXPECT_EQ(log.contains("The output buffer length is not enough"), c.logs) << c.plugin->id;
    }
}

TEST(Compression, HostileInputIsRefused) {
    const auto src = sampleText(3000);
    struct Case {
        const MOXOsapiCompressionPlugin *plugin;
        const char *message;
    } cases[] = {{&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, "The input data was corrupted"},
                 {&MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2, "Error in the compression library"},
                 {&MOX_OSAPI_COMPRESSION_PLUGIN_LZ4, "LZ4 decompression fails"}};
    for (const auto &c : cases) {
        std::vector<unsigned char> dst(4000);
        uint32_t len = 4000;
        ASSERT_EQ(c.plugin->compress(c.plugin, dst.data(), &len, src.data(), 3000, 5), 0);
        // Damage the header (bzip2: the magic) and the body.
        dst[0] ^= 0x5A;
        // Inverts a whole byte halfway through the compressed data, in addition to the changed
        // first byte.
        dst[len / 2] ^= 0xFF;
        // Capture starts after the good compression, so the message found comes from the decoding.
        LogCapture log;
        std::vector<unsigned char> out(3000);
        uint32_t olen = 3000;
        EXPECT_EQ(c.plugin->uncompress(c.plugin, out.data(), &olen, dst.data(), len), -1);
        EXPECT_TRUE(log.contains(c.message)) << c.plugin->id;
    }
    // A correct stream into a too small output.
    std::vector<unsigned char> dst(4000);
    uint32_t len = 4000;
    const auto *z = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    ASSERT_EQ(z->compress(z, dst.data(), &len, src.data(), 3000, 5), 0);
    // 3000 bytes do not fit in 100. Decompression reports this as -1, whereas compress answers -3
    // when its output is too small.
    unsigned char small[100];
    uint32_t slen = sizeof(small);
    EXPECT_EQ(z->uncompress(z, small, &slen, dst.data(), len), -1);

    // LZ4 refuses an oversized source before reading it.
    LogCapture log;
    unsigned char out[16];
    uint32_t olen = sizeof(out);
    const auto *l = &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4;
    // 0x7E000001 is one above the largest input LZ4 takes. The null source makes the order matter:
    // reading before checking the size would crash.
    EXPECT_EQ(l->compress(l, out, &olen, nullptr, 0x7E000001u, 5), -1);
    EXPECT_TRUE(log.contains("maximin input size"));
    olen = sizeof(out);
    // 0x80000000 does not fit the signed 32-bit sizes of the LZ4 interface, so it too must be
    // refused before the null source is touched.
    EXPECT_EQ(l->uncompress(l, out, &olen, nullptr, 0x80000000u), -1);
}

// The table entries for streams exist in bzip2 and LZ4 as well, and answer -2 instead of being
// null, so they may be called without a check. The stream stays null throughout, since
// initializeStream creates none.
TEST(Compression, OnlyZlibHasStreams) {
    const MOXOsapiCompressionPlugin *plugins[] = {&MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2,
                                                  &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4};
    for (const auto *p : plugins) {
        MOXOsapiCompressionStreamProperty prop{};
        void *s = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(p->destroy(p), -2);
        EXPECT_EQ(p->initializeStream(p, &s, BUFFER_STREAM_KIND, &prop, 0), -2);
        EXPECT_EQ(MOXOsapiCompressionPlugin_writeFormattedString(p, &n, s, "%d", 1), -2);
        EXPECT_EQ(p->writeBytes(p, &n, s, "x", 1), -2);
        EXPECT_EQ(p->flushStream(p, &n, s), -2);
        EXPECT_EQ(p->setStream(p, &s, &prop), -2);
        EXPECT_EQ(p->getTotalBytesRead(p, &n, s), -2);
        EXPECT_EQ(p->getStreamMaxOverhead(p, &n, 100, 2), -2);
        EXPECT_EQ(p->finalizeStream(p, s), -2);
    }
    const auto *z = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    uint32_t o = 0;
    // The bound depends on the length: with the other argument unchanged, 100 bytes give 26 and
    // 40000 give 36.
    EXPECT_EQ(z->getStreamMaxOverhead(z, &o, 100, 2), 0);
    EXPECT_EQ(o, 26u);
    EXPECT_EQ(z->getStreamMaxOverhead(z, &o, 40000, 2), 0);
    EXPECT_EQ(o, 36u);
    EXPECT_EQ(z->destroy(z), 0);
    void *s = nullptr;
    MOXOsapiCompressionStreamProperty prop{};
    // The kind is rejected with -2 while the property is still zeroed, so its missing settings do
    // not decide the result.
    EXPECT_EQ(z->initializeStream(z, &s, 2, &prop, 0), -2);
    prop.bufferSize = 64;
    prop.level = 11;
    EXPECT_EQ(z->initializeStream(z, &s, BUFFER_STREAM_KIND, &prop, 0), -1);
}

// The parameter is passed on as the last argument of initializeStream; the same behaviour is
// expected for 0 and for 1.
class ZlibBufferStream : public ::testing::TestWithParam<int> {};

// Samples go in until the room left would be under 6 bytes; the refused one
// leaves the buffer as it was, and the finished stream holds exactly the rest.
TEST_P(ZlibBufferStream, FillsUntilFullThenFinishes) {
    const auto *z = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    unsigned char out[40];
    std::memset(out, 0xEE, sizeof(out));
    MOXOsapiCompressionStreamProperty prop{};
    prop.bufferSize = 64;
    prop.level = 5;
    // The limit the stream has to respect: 40 bytes, including what flushStream needs to finish.
    prop.output.outputLength = sizeof(out);
    prop.outputBuffer = out;
    void *s = nullptr;
    ASSERT_EQ(z->initializeStream(z, &s, BUFFER_STREAM_KIND, &prop, GetParam()), 0);

    std::vector<unsigned char> accepted;
    int rc = 0;
    // Up to 20 samples of 7 bytes, 140 in all, are offered to 40 bytes of output. The loop ends at
    // the first result that is not 0, which must be -3.
    for (int i = 0; i < 20 && rc == 0; ++i) {
        // The letters differ between neighbouring samples: the first starts a, d, g and the second
        // f, i, l.
        unsigned char sample[7];
        for (int k = 0; k < 7; ++k)
            sample[k] = static_cast<unsigned char>('a' + (i * 5 + k * 3) % 26);
        uint32_t written = 0;
        rc = z->writeBytes(z, &written, s, sample, sizeof(sample));
        // Records what the stream agreed to take, for comparison with the decoded result.
        if (rc == 0)
            accepted.insert(accepted.end(), sample, sample + 7);
    }
    ASSERT_EQ(rc, -3);
    ASSERT_FALSE(accepted.empty());
    uint32_t read = 0;
    EXPECT_EQ(z->getTotalBytesRead(z, &read, s), 0);
    // A refused sample must not count as read, or the total would be 7 too high.
    EXPECT_EQ(read, accepted.size());
    // No write may follow a refused one until the stream is finished.
    EXPECT_EQ(z->writeBytes(z, nullptr, s, "zz", 2), -1);
    uint32_t total = 0;
    // Flushing works after a refusal, because room for the ending was held back when the sample
    // was turned away.
    ASSERT_EQ(z->flushStream(z, &total, s), 0);
    ASSERT_LE(total, sizeof(out));
    EXPECT_EQ(pipeThrough(kPyZlib, out, total), accepted);

    // Reuse for the next batch.
    unsigned char out2[256];
    // The copy keeps the buffer size and level and changes the output alone. setStream comes after
    // the flush, and the second output must decode on its own, without anything from the first
    // batch.
    MOXOsapiCompressionStreamProperty prop2 = prop;
    prop2.output.outputLength = sizeof(out2);
    prop2.outputBuffer = out2;
    ASSERT_EQ(z->setStream(z, &s, &prop2), 0);
    // 17 characters, without the terminator, so the decoded text compares equal to the literal.
    const char *more = "hello hello hello";
    ASSERT_EQ(z->writeBytes(z, nullptr, s, more, 17), 0);
    ASSERT_EQ(z->flushStream(z, &total, s), 0);
    const auto back = pipeThrough(kPyZlib, out2, total);
    EXPECT_EQ(std::string(back.begin(), back.end()), more);
    // A missing output buffer is refused with -1, and the stream can still be finalized
    // afterwards. Finalizing null is accepted too.
    prop2.outputBuffer = nullptr;
    EXPECT_EQ(z->setStream(z, &s, &prop2), -1);
    EXPECT_EQ(z->finalizeStream(z, s), 0);
    EXPECT_EQ(z->finalizeStream(z, nullptr), 0);
}
INSTANTIATE_TEST_SUITE_P(HeapHeader, ZlibBufferStream, ::testing::Values(0, 1));

TEST(ZlibStream, FlushWithoutRoomForTheTrailer) {
    const auto *z = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    // Too small even for an empty stream: the zlib header takes 2 bytes and the checksum 4.
    // Nothing is written first, so the shortage shows up in the flush.
    unsigned char out[4];
    MOXOsapiCompressionStreamProperty prop{};
    prop.bufferSize = 64;
    prop.level = -1;
    prop.output.outputLength = sizeof(out);
    prop.outputBuffer = out;
    void *s = nullptr;
    ASSERT_EQ(z->initializeStream(z, &s, BUFFER_STREAM_KIND, &prop, 0), 0);
    LogCapture log;
    uint32_t total = 0;
    EXPECT_EQ(z->flushStream(z, &total, s), -3);
    EXPECT_TRUE(log.contains("deflate: Not enough space to finalize the compressed stream"));
    // A failed flush does not release the stream; it still has to be finalized.
    z->finalizeStream(z, s);
}

TEST(ZlibStream, FileKindWritesFormattedLines) {
    const auto *z = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    MOXOsapiCompressionStreamProperty prop{};
    prop.bufferSize = 128; // small, to exercise several chunks
    prop.level = 10;
    prop.output.file = f;
    void *s = nullptr;
    ASSERT_EQ(z->initializeStream(z, &s, FILE_STREAM_KIND, &prop, 0), 0);
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        char line[64];
        // The same format and arguments go to snprintf and to the stream, so snprintf supplies the
        // expected text. 300 lines of at least 10 bytes are far more than the 128-byte buffer.
        std::snprintf(line, sizeof(line), "%d,block,%x\n", i, i * 977);
        expected += line;
        ASSERT_EQ(MOXOsapiCompressionPlugin_writeFormattedString(z, nullptr, s, "%d,block,%x\n", i,
                                                                 i * 977),
                  0);
    }
    uint32_t total = 0;
    // The flush has to come before finalizing and before the file is measured, since it completes
    // the compressed data.
    ASSERT_EQ(z->flushStream(z, &total, s), 0);
    ASSERT_EQ(z->finalizeStream(z, s), 0);
    std::fflush(f);
    // The file began empty and its position is at the end, so ftell gives the number of bytes
    // written, which must equal the total from the flush.
    std::vector<unsigned char> file(static_cast<size_t>(std::ftell(f)));
    EXPECT_EQ(file.size(), total);
    std::rewind(f);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    const auto back = pipeThrough(kPyZlib, file.data(), file.size());
    EXPECT_EQ(std::string(back.begin(), back.end()), expected);
}

} // namespace
