// The compressed TypeObject: our own round trips, refusals before any
// factory buffer, and Python's zlib and bz2 as outside oracles.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cdr/typeCodeCorpus.h"
#include "disc/disc_builtinTypeObject.h"
#include "discFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"
#include "xcdr/xcdr_typeObjectAssignability.h"
#include "xcdr/xcdr_typeObjectPlugin.h"

using pavo::test::bytesOf;
using pavo::test::kBig;
using pavo::test::kLittle;
using pavo::test::Stream;

namespace {

// A struct of members with long names, about 20,000 serialized bytes.
struct LargeType {
    // Writes TypeObjects in compressed form, reads them back, and feeds hand-built values to the
    // reader. A value is three 32-bit words (plugin id, uncompressed size, compressed length)
    // followed by the compressed bytes; lbValue builds one and wordAt picks words out of one.
    // LargeType supplies a TypeObject with its factory, and plainSerialization gives the
    // uncompressed bytes that sizes and Python's output are compared with. The Python test trades
    // bare compressed streams through files, without the 12 header bytes.
    tctest::Corpus corpus;
    // The first two arguments limit the serialized and the deserialized length. With -1 no limit
    // is configured, though the fixed ceiling on the uncompressed size still holds.
    MOXCdrTypeObjectFactory *factory =
        MOXCdrTypeObjectFactory_new(-1, -1, 1 << 16, 1 << 16, nullptr);
    MOXCdrTypeObject *typeObject = nullptr;
    explicit LargeType(int members = 220) {
        std::vector<MOXCdrTypeCodeMember> list;
        // The names are completed in a loop of their own: a push_back can move the strings, which
        // would leave pointers from an earlier c_str() dangling.
        for (int i = 0; i < members; ++i) {
            names.push_back("member_with_a_rather_long_name_number_" + std::to_string(i));
        }
        for (int i = 0; i < members; ++i) {
            list.push_back(corpus.member(names[i].c_str(), &MOXCdr_g_tc_long, i + 1));
        }
        MOXCdrTypeCode *tc = corpus.aggregate(MOX_CDR_TK_STRUCT, "disc::Large", std::move(list));
        unsigned char key[16];
        typeObject = MOXCdrTypeObjectFactory_createTypeObjectBufferFromTypeCode(factory, key, tc);
    }
    ~LargeType() {
        // The TypeObject goes back to the factory that made it, so it must be deleted before that
        // factory.
        MOXCdrTypeObjectFactory_deleteTypeObject(factory, typeObject);
        MOXCdrTypeObjectFactory_delete(factory);
    }
    // Owns the characters that the corpus members were given pointers to. Declared last, it is
    // still initialized before the constructor's body runs.
    std::vector<std::string> names;
};

// The uncompressed bytes in the given byte order. The size is asked for first and the stream is
// made to fit it.
std::vector<unsigned char> plainSerialization(const MOXCdrTypeObject *t, unsigned char endian) {
    const uint32_t size = MOXCdrTypeObject_getSerializedSampleSize(nullptr, 0, 0, 0, t);
    Stream s(size, endian);
    EXPECT_EQ(MOXCdrTypeObject_serialize(nullptr, t, s.get(), 0, 0, 1, nullptr), 1);
    return s.written();
}

// Reads a little-endian word whatever the host's byte order: bytes 1, 2, 0, 0 give 0x0201, or 513.
// The vector must reach at least to at + 3.
uint32_t wordAt(const std::vector<unsigned char> &v, size_t at) {
    return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16 |
           uint32_t{v[at + 3]} << 24;
}

// Builds a little-endian value. The third word is taken from the real length of compressed, so a
// value with a wrong length has to be altered afterwards; plugin and size are written as given,
// valid or not.
std::vector<unsigned char> lbValue(uint32_t plugin, uint32_t size,
                                   const std::vector<unsigned char> &compressed) {
    std::vector<unsigned char> v;
    for (uint32_t w : {plugin, size, static_cast<uint32_t>(compressed.size())}) {
        for (int i = 0; i < 4; ++i) {
            v.push_back(static_cast<unsigned char>(w >> (8 * i)));
        }
    }
    v.insert(v.end(), compressed.begin(), compressed.end());
    return v;
}

// A file that cannot be opened gives an empty vector, which then fails the caller's comparison.
std::vector<unsigned char> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
}
// The stream is flushed and closed on return, so a process started next sees the whole file.
void writeFile(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
// Runs a Python transformation of one file into another.
bool python(const std::string &code, const std::string &in, const std::string &out) {
    // code is a Python expression over the input bytes d. It is placed inside double quotes in a
    // shell command and must not contain any itself; the paths are not quoted, so they must have
    // no blanks.
    const std::string command =
        "python3 -c \"import sys, zlib, bz2; d = open(sys.argv[1], 'rb').read(); "
        "open(sys.argv[2], 'wb').write(" +
        code + ")\" " + in + " " + out;
    // False when python3 cannot be started or when the expression raises an error.
    return std::system(command.c_str()) == 0;
}

TEST(TypeObjectLb, LargeTypeObjectRoundTripsWithEachPlugin) {
    LargeType large;
    ASSERT_NE(large.typeObject, nullptr);
    const std::vector<unsigned char> plain = plainSerialization(large.typeObject, kLittle);
    EXPECT_GT(plain.size(), 19000u);
    EXPECT_LT(plain.size(), 21000u);
    // Plugins 1 and 2 are also held against Python's zlib and bz2 below; plugin 3 is covered by
    // this round trip alone.
    for (uint32_t plugin : {1u, 2u, 3u}) {
        for (unsigned char endian : {kLittle, kBig}) {
            DISCTypeObjectCompression context = {plugin, large.factory};
            Stream s(40000, endian);
            ASSERT_EQ(DISCBuiltin_serializeTypeObjectLb(nullptr, large.typeObject, s.get(), 0, 0, 1,
                                                        &context),
                      1)
                << plugin;
            // wordAt reads little-endian words, so the header is checked for that order only.
            if (endian == kLittle) {
                const std::vector<unsigned char> w = s.written();
                EXPECT_EQ(wordAt(w, 0), plugin);
                EXPECT_EQ(wordAt(w, 4), plain.size());
                // The 12 bytes are the three header words; the rest must be exactly the compressed
                // data.
                EXPECT_EQ(wordAt(w, 8), w.size() - 12);
                EXPECT_LT(w.size(), plain.size());
            }
            s.rewindAsValue();
            unsigned char key[16];
            MOXCdrTypeObject *got =
                DISCBuiltin_deserializeTypeObjectLb(nullptr, large.factory, key, s.get());
            ASSERT_NE(got, nullptr) << plugin << " " << int(endian);
            EXPECT_NE(MOXCdrTypeObject_equals(got, large.typeObject), 0);
            // The reader must consume the value to its end, leaving nothing behind.
            EXPECT_EQ(s.used(), s->bufferLength);
            MOXCdrTypeObjectFactory_deleteTypeObject(large.factory, got);
        }
    }
}

TEST(TypeObjectLb, RefusalsLeaveTheFactoryUntouched) {
    pavo::test::LogCapture log(DISCLog_setBitmaps);
    // Four members keep the value well within the 4096 bytes of the stream.
    LargeType large(4);
    DISCTypeObjectCompression context = {1, large.factory};
    Stream s(4096, kLittle);
    ASSERT_EQ(
        DISCBuiltin_serializeTypeObjectLb(nullptr, large.typeObject, s.get(), 0, 0, 1, &context),
        1);
    const std::vector<unsigned char> good = s.written();
    const std::vector<unsigned char> compressed(good.begin() + 12, good.end());
    const uint32_t size = wordAt(good, 4);
    struct Case {
        const char *name;
        std::vector<unsigned char> value;
        const char *message;
    };
    std::vector<unsigned char> beyond = good;
    // Byte 8 is the low byte of the compressed length, so the value now claims one byte more than
    // follows.
    beyond[8] += 1;
    std::vector<unsigned char> otherLength = lbValue(1, size + 1, compressed);
    // Each row breaks one thing and names the message it must cause. The negative size,
    // 0x80000000, is 2147483648, one more than a signed 32-bit integer holds; the ceiling row is
    // one byte over the limit.
    const Case cases[] = {
        {"plugin id 7", lbValue(7, size, compressed), "invalid compression plugin ID: 7"},
        {"plugin id 0", lbValue(0, size, compressed), "invalid compression plugin ID: 0"},
        {"compressed length beyond the value", beyond, "received inconsistent TypeObjectLb"},
        {"inflates to another length", otherLength, "uncompression error: typeObject"},
        {"above the 16 MiB ceiling",
         lbValue(1, DISC_TYPE_OBJECT_UNCOMPRESSED_SIZE_CEILING + 1, compressed),
         "type_object_max_deserialized_length"},
        {"negative size", lbValue(1, 0x80000000u, compressed),
         "uncompressedSize exceeds max. integer value"},
        {"garbage", lbValue(1, size, bytesOf({1, 2, 3, 4, 5})), "uncompression error"},
    };
    for (const Case &c : cases) {
        log.clear();
        // The number of live blocks shows whether anything was left behind; the next block id also
        // reveals a block that was allocated and freed again.
        const int64_t before = pavo::test::liveBlocks();
        const int64_t firstId = pavo::test::nextBlockId();
        Stream v(c.value, kLittle);
        EXPECT_EQ(DISCBuiltin_deserializeTypeObjectLb(nullptr, large.factory, nullptr, v.get()),
                  nullptr)
            << c.name;
        EXPECT_EQ(log.count(c.message), 1) << c.name << log.all();
        EXPECT_EQ(pavo::test::liveBlocks(), before) << c.name << pavo::test::blocksSince(firstId);
        // The rows are picked by words in their names, \"ceiling\" and \"beyond\", so renaming a
        // row can silently drop this check.
        if (std::string(c.name).find("ceiling") != std::string::npos ||
            std::string(c.name).find("beyond") != std::string::npos) {
            EXPECT_EQ(pavo::test::nextBlockId(), firstId) << c.name << ": nothing allocated";
        }
    }
    // A configured limit of 1000 refuses 1001 and takes 1000.
    MOXCdrTypeObjectFactory *limited = MOXCdrTypeObjectFactory_new(-1, 1000, 4096, 4096, nullptr);
    ASSERT_NE(limited, nullptr);
    log.clear();
    Stream over(lbValue(1, 1001, compressed), kLittle);
    EXPECT_EQ(DISCBuiltin_deserializeTypeObjectLb(nullptr, limited, nullptr, over.get()), nullptr);
    EXPECT_EQ(log.count("type_object_max_deserialized_length"), 1) << log.all();
    log.clear();
    Stream at(lbValue(1, 1000, compressed), kLittle);
    // The result is null here too, but the absence of the limit's message shows that 1000 itself
    // passes the limit and the refusal comes later.
    EXPECT_EQ(DISCBuiltin_deserializeTypeObjectLb(nullptr, limited, nullptr, at.get()), nullptr);
    EXPECT_EQ(log.count("type_object_max_deserialized_length"), 0) << log.all();
    MOXCdrTypeObjectFactory_delete(limited);
    // Writing with an unknown plugin or beyond the serialized limit fails.
    context.compressionPluginId = 7;
    Stream w(4096, kLittle);
    EXPECT_EQ(
        DISCBuiltin_serializeTypeObjectLb(nullptr, large.typeObject, w.get(), 0, 0, 1, &context),
        0);
    // This time the first argument is set: 16 bytes are far too few for the type, so writing must
    // fail.
    MOXCdrTypeObjectFactory *small = MOXCdrTypeObjectFactory_new(16, -1, 4096, 4096, nullptr);
    // The limit is taken from the factory in the context, not from the one that made the
    // TypeObject.
    DISCTypeObjectCompression tight = {1, small};
    log.clear();
    Stream t(4096, kLittle);
    EXPECT_EQ(
        DISCBuiltin_serializeTypeObjectLb(nullptr, large.typeObject, t.get(), 0, 0, 1, &tight), 0);
    EXPECT_EQ(log.count("type_object_max_serialized_length"), 1) << log.all();
    MOXCdrTypeObjectFactory_delete(small);
}

TEST(TypeObjectLb, PythonZlibAndBz2AgreeWithUs) {
    LargeType large;
    const std::vector<unsigned char> plain = plainSerialization(large.typeObject, kLittle);
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/discTypeObjectXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in";
    const std::string out = std::string(dir) + "/out";
    // Ours inflated by Python.
    for (const auto &[plugin, code] :
         {std::pair{1u, "zlib.decompress(d)"}, std::pair{2u, "bz2.decompress(d)"}}) {
        DISCTypeObjectCompression context = {plugin, large.factory};
        Stream s(40000, kLittle);
        ASSERT_EQ(DISCBuiltin_serializeTypeObjectLb(nullptr, large.typeObject, s.get(), 0, 0, 1,
                                                    &context),
                  1);
        const std::vector<unsigned char> w = s.written();
        // Python gets the bare stream, so the 12 header bytes are cut off.
        writeFile(in, std::vector<unsigned char>(w.begin() + 12, w.end()));
        ASSERT_TRUE(python(code, in, out)) << code;
        EXPECT_EQ(readFile(out), plain) << code;
    }
    // Python's streams read by ours.
    writeFile(in, plain);
    // Three zlib levels are tried because the writer's choice may differ from ours; the reader
    // must take any of them.
    for (const auto &[plugin, code] :
         {std::pair{1u, "zlib.compress(d, 1)"}, std::pair{1u, "zlib.compress(d, 6)"},
          std::pair{1u, "zlib.compress(d, 9)"}, std::pair{2u, "bz2.compress(d)"}}) {
        ASSERT_TRUE(python(code, in, out)) << code;
        // Python's output has no header, so one is put in front with the plugin id and the
        // uncompressed size.
        Stream v(lbValue(plugin, static_cast<uint32_t>(plain.size()), readFile(out)), kLittle);
        MOXCdrTypeObject *got =
            DISCBuiltin_deserializeTypeObjectLb(nullptr, large.factory, nullptr, v.get());
        ASSERT_NE(got, nullptr) << code;
        EXPECT_NE(MOXCdrTypeObject_equals(got, large.typeObject), 0) << code;
        MOXCdrTypeObjectFactory_deleteTypeObject(large.factory, got);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    // rmdir removes an empty directory only, so the two files go first.
    rmdir(dir);
}

} // namespace
