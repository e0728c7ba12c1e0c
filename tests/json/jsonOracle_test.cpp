// The JSON parser against Python's json module: the same texts accepted, the
// same trees, the same equality, and lists written here read back there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "log/log_mask.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include "json/json_object.h"

namespace {

// Feeds one corpus of JSON texts to the C parser and to a Python script, then compares which texts
// each accepts, what tree each builds and which trees count as equal. Both sides flatten a tree
// into one line of tokens, so whole trees are compared as strings. A text's index in the corpus is
// its file name, its key in the script's output and the key under which its parsed tree is kept
// for the later equality lines. The second test goes the other way: a list written piece by piece
// into a buffer is read back by the script.
const std::string kOracle = std::string(PAVO_TEST_DATA_DIR) + "/json/oracle.py";

// Returns what the command wrote to its standard output. The exit status is dropped, so a failed
// start and a command that prints nothing both give an empty string.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
        out.append(chunk, n);
    }
    pclose(p);
    return out;
}

using pavo::test::hex;

// The walk the oracle prints, computed from our tree without recursion.
std::string walk(const MOXJSONObject *root) {
    std::vector<std::string> out;
    // An entry is either a value still to be visited or, when name is set, a key to be printed as
    // it stands.
    struct Item {
        MOXJSONObject value;
        const char *name;
    };
    std::vector<Item> stack{{*root, nullptr}};
    while (!stack.empty()) {
        // Copied out before the pop, because v points into this item while the pushes below may
        // move the stack's storage.
        Item item = stack.back();
        stack.pop_back();
        if (item.name != nullptr) {
            out.push_back("K" + hex(item.name, std::strlen(item.name)));
            continue;
        }
        const MOXJSONObject *v = &item.value;
        const int count = MOXJSONObject_getChildCount(v);
        char text[64];
        switch (MOXJSONObject_getKind(v)) {
        case MOX_JSON_KIND_OBJECT:
        case MOX_JSON_KIND_ARRAY: {
            const bool object = MOXJSONObject_getKind(v) == MOX_JSON_KIND_OBJECT;
            out.push_back((object ? "O" : "A") + std::to_string(count));
            // The stack reverses order, so children go on last to first, and each key goes on
            // after its value in order to come off before it. {"a":1,"b":2} therefore yields O2,
            // key a, I1, key b, I2.
            for (int i = count - 1; i >= 0; --i) {
                MOXJSONObject child{};
                MOXJSONObject_getChildAt(v, &child, i);
                stack.push_back({child, nullptr});
                if (object) {
                    stack.push_back({{}, MOXJSONObject_getChildName(v, i)});
                }
            }
            break;
        }
        case MOX_JSON_KIND_INTEGER:
            out.push_back("I" + std::to_string(MOXJSONObject_getIntValue(v)));
            break;
        case MOX_JSON_KIND_DOUBLE:
            // Seventeen significant digits tell any two different doubles apart, so a last-bit
            // rounding difference shows up in the comparison.
            std::snprintf(text, sizeof text, "D%.17g", MOXJSONObject_getDoubleValue(v));
            out.emplace_back(text);
            break;
        case MOX_JSON_KIND_STRING: {
            // The text may hold NULs from \u0000: its length comes from the tree.
            const auto *value = static_cast<const json_value *>(v->value);
            out.push_back("S" + hex(value->u.string.ptr, value->u.string.length));
            break;
        }
        case MOX_JSON_KIND_BOOLEAN: {
            int32_t b = 0;
            MOXJSONObject_getBoolValue(v, &b);
            out.emplace_back(b ? "T" : "F");
            break;
        }
        case MOX_JSON_KIND_NULL:
            out.emplace_back("N");
            break;
        default:
            out.emplace_back("?");
        }
    }
    std::string joined;
    for (const std::string &s : out) {
        joined += (joined.empty() ? "" : " ") + s;
    }
    return joined;
}

// Order matters here: the first eleven texts are also compared pairwise for equality, so each of
// them must be one that both parsers accept. A refused text inserted among them would leave a pair
// without a tree.
std::vector<std::string> corpus() {
    std::vector<std::string> texts = {
        // accepted
        R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
        R"(["\u00e9\u4e2d\ud83d\ude00", "\"\\\/\b\f\n\r\t"])",
        "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"",
        R"([0, -0, 9223372036854775807, -9223372036854775807, 9223372036854775808,
            -9223372036854775808, 123456789012345678901234567890])",
        R"([1.5, -2.25e10, 1E+2, 0.0e-0, 2.5E-3, 1e400, -1e-400, 3.141592653589793])",
        R"([0.1, 0.2, 0.3, 1e-300, 2.2250738585072014e-308, 4.9e-324, 1.7976931348623157e308,
            -8817548426.2135754, 0.000123456789, 6.02214076e23, 9007199254740993.0])",
        R"({"k":1,"k":2})",
        " \t\r\n[ ] ",
        R"({"":""})",
        R"("a\u0000b")",
        "{}",
        "[[[[[[[[[[]]]]]]]]]]",
        // refused by both
        "[1,]",
        R"({"a":1,})",
        "\"a\tb\"",
        R"("\x")",
        "-",
        "01",
        "1.",
        ".5",
        "+1",
        "NaN",
        "[Infinity]",
        "-Infinity",
        "[1] x",
        "1 2",
        R"({"a" 1})",
        "/*c*/1",
        "[1,2",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\xef\xbb\xbf[]",
        R"({1:2})",
        "tru",
        "",
        "   ",
        std::string("[1]\0", 4),
        R"(["\u12"])",
        R"(["\ud800"])",
        R"(["\udc00"])",
        R"(["\ud800\u0041"])",
        "]",
        "[}",
    };
    // Three texts nested 10000 levels deep: closed arrays, closed objects and arrays left open.
    // They exercise depth in parsing, walking and deleting, and the last one fails only after
    // every level has been opened.
    std::string deep(10000, '[');
    deep.append(10000, ']');
    texts.push_back(deep);
    std::string deepObject;
    for (int i = 0; i < 10000; ++i) {
        deepObject += R"({"x":)";
    }
    deepObject += "1";
    deepObject.append(10000, '}');
    texts.push_back(deepObject);
    std::string unclosed(10000, '[');
    texts.push_back(unclosed);
    return texts;
}

// Owns a fresh directory and removes it with its contents on destruction. When creation fails the
// path stays empty, which callers can test and which keeps the destructor from running a removal.
class TempFolder {
  public:
    TempFolder() {
        // Has to be a writable array, since mkdtemp replaces the X characters in place.
        char path[] = "/tmp/pavoJsonXXXXXX";
        path_ = mkdtemp(path) != nullptr ? path : "";
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::system(("rm -rf '" + path_ + "'").c_str());
        }
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Zero-padded decimal index, such as 7 to "007". std::stoul turns it back into 7 when the script's
// output is read.
std::string name(size_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "%03zu", i);
    return text;
}

TEST(JsonOracle, AcceptsWhatPythonAcceptsAndBuildsTheSameTree) {
    pavo::test::LogCapture quiet(MOXJSONLog_setBitmaps, 0);
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::vector<std::string> texts = corpus();
    for (size_t i = 0; i < texts.size(); ++i) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the script starts. Binary mode keeps control bytes and invalid UTF-8 exactly as listed.
        std::ofstream(folder.path() + "/" + name(i) + ".json", std::ios::binary) << texts[i];
    }
    // Equality over every pair of the first eleven (all accepted) texts.
    std::ofstream pairs(folder.path() + "/pairs");
    // All 121 ordered pairs, so each text is compared with itself and each two texts in both
    // directions.
    for (size_t i = 0; i < 11; ++i) {
        for (size_t j = 0; j < 11; ++j) {
            pairs << name(i) << " " << name(j) << "\n";
        }
    }
    // Closed by hand because the stream outlives the script's run, and pairs still buffered would
    // not be seen.
    pairs.close();
    const std::string out = run("python3 '" + kOracle + "' parse '" + folder.path() + "'");
    ASSERT_FALSE(out.empty()) << "python3 did not run";

    std::map<std::string, MOXJSONObject *> trees;
    std::istringstream lines(out);
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // An EQ line holds two indexes and the script's verdict on their equality. Other lines
        // hold an index, then REFUSED or another word followed by the walk.
        if (first == "EQ") {
            std::string i;
            std::string j;
            int equal = -1;
            words >> i >> j >> equal;
            // Both trees must have been parsed by earlier lines. Without this check, trees[i]
            // would insert a null entry for an unknown key.
            ASSERT_TRUE(trees.count(i) && trees.count(j)) << line;
            EXPECT_EQ(equal, MOXJSONObject_equals(trees[i], trees[j]))
                << texts[std::stoul(i)] << " / " << texts[std::stoul(j)];
            continue;
        }
        std::string verdict;
        words >> verdict;
        const std::string &text = texts.at(std::stoul(first));
        MOXJSONObject *ours = MOXJSONParser_parse_ex(text.data(), text.size());
        ++seen;
        if (verdict == "REFUSED") {
            EXPECT_EQ(nullptr, ours) << "accepted: " << text.substr(0, 80);
            // Matters when the expectation above failed: the wrongly accepted tree is released and
            // the loop goes on to the next text.
            MOXJSONObject_delete(ours);
            continue;
        }
        ASSERT_NE(nullptr, ours) << "refused: " << text.substr(0, 80);
        std::string theirs;
        // The walk contains spaces itself, so the rest of the line is taken whole once the
        // separating blank is skipped.
        std::getline(words >> std::ws, theirs);
        EXPECT_EQ(walk(ours), theirs) << text.substr(0, 80);
        trees[first] = ours;
    }
    // Catches a script that stopped halfway, which would otherwise pass on the lines it did print.
    EXPECT_EQ(texts.size(), seen);
    for (auto &[key, tree] : trees) {
        MOXJSONObject_delete(tree);
    }
}

TEST(JsonOracle, PythonReadsBackTheListsWeWrite) {
    const std::vector<std::pair<std::string, std::string>> elements = {
        {"plain", "value"},
        {"quote\"d", "back\\slash"},
        {"control\x01\x1f", "new\nline\ttab\r\b\f"},
        {"\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"null", ""},
    };
    std::vector<char> buffer(4096);
    char *at = buffer.data();
    int room = static_cast<int>(buffer.size());
    // Moves past the characters just written. The count has to leave out a terminating NUL,
    // because the finished buffer is read as one C string. A negative count records a failure and
    // leaves at and room unchanged.
    auto step = [&](int n) {
        ASSERT_GE(n, 0);
        at += n;
        room -= n;
    };
    step(MOXJSONObject_openJsonList(at, room));
    for (size_t i = 0; i < elements.size(); ++i) {
        // The last argument is 0 for the first element only; later elements need a separator in
        // front.
        step(MOXJSONObject_addJsonElementToStr(at, room, elements[i].first.c_str(),
                                               elements[i].second.c_str(), i > 0));
    }
    // A null value pointer must come back as JSON null, distinct from the empty string of the last
    // pair above.
    step(MOXJSONObject_addJsonElementToStr(at, room, "none", nullptr, 1));
    step(MOXJSONObject_closeJsonList(at, room));
    TempFolder folder;
    const std::string path = folder.path() + "/list.json";
    std::ofstream(path, std::ios::binary) << buffer.data();
    std::istringstream lines(run("python3 '" + kOracle + "' list '" + path + "'"));
    for (const auto &[n, v] : elements) {
        std::string name;
        std::string value;
        ASSERT_TRUE(lines >> name >> value) << buffer.data();
        // The "x" prefix keeps an empty text visible as a word, so >> stays in step, and tells a
        // string from the bare null expected at the end.
        EXPECT_EQ("x" + hex(n.data(), n.size()), name);
        EXPECT_EQ("x" + hex(v.data(), v.size()), value);
    }
    std::string name;
    std::string value;
    ASSERT_TRUE(lines >> name >> value);
    EXPECT_EQ("x" + hex("none", 4), name);
    EXPECT_EQ("null", value);
}

} // namespace
