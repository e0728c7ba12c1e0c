// The strict JSON grammar checked before the parser library sees a text: the
// library takes trailing commas, control characters and unknown escapes in
// strings, a lone minus sign and bytes that are not UTF-8, none of which is
// JSON. The check walks without recursion, so nesting depth costs only heap.
#include "parser/StrictText.h"

#include <cstdint>
#include <cstdio>

#include "osapi/osapi_heap.h"

namespace {

// Containers still open, one bit each (1 object, 0 array).
class OpenContainers {
  public:
    ~OpenContainers() { MOXOsapiHeap_free(words_); }
    bool push(bool object) {
        if (depth_ == capacityBits_) {
            // Capacity starts at 8 words (512 bits) and doubles each time it fills: 512 / 32 gives
            // 16 words, which is 1024 bits.
            const size_t words = capacityBits_ == 0 ? 8 : capacityBits_ / 32;
            void *p = MOXOsapiHeap_realloc(words_, words * sizeof(uint64_t));
            // words_ keeps its old value here, so the earlier block still has an owner and the
            // destructor frees it.
            if (p == nullptr) {
                return false;
            }
            words_ = static_cast<uint64_t *>(p);
            capacityBits_ = words * 64;
        }
        const uint64_t bit = uint64_t{1} << (depth_ % 64);
        // The bit is written for arrays too, not only set for objects, because pop leaves old bits
        // behind: in "[{},[" the second inner container reuses the bit that the object had set to
        // 1.
        words_[depth_ / 64] = object ? (words_[depth_ / 64] | bit) : (words_[depth_ / 64] & ~bit);
        ++depth_;
        return true;
    }
    bool empty() const { return depth_ == 0; }
    // Needs at least one open container: at depth 0 the index would wrap around. Callers test
    // empty() first.
    bool topIsObject() const {
        const size_t i = depth_ - 1;
        return ((words_[i / 64] >> (i % 64)) & 1u) != 0;
    }
    void pop() { --depth_; }

  private:
    uint64_t *words_ = nullptr;
    size_t depth_ = 0;
    size_t capacityBits_ = 0;
};

// A state machine over the bytes: expect_ says what may come next, open_ remembers which kind of
// container encloses it, and at_ only moves past bytes already accepted. A helper that returns
// false has already written the reason through fail, so callers just pass the false on.
class Checker {
  public:
    Checker(const char *text, size_t length, char *error, size_t errorSize)
        : p_(reinterpret_cast<const unsigned char *>(text)), n_(length), error_(error),
          errorSize_(errorSize) {}

    bool run();

  private:
    // The two FirstOrEnd states exist apart from Value and Key so that "[]" and "{}" pass while a
    // close right after a comma, as in "[1,]", does not.
    enum class Expect { Value, FirstValueOrEnd, FirstKeyOrEnd, Key, AfterValue };

    // Returns false in every case so callers can write "return fail(...)". Lines count from 1 and
    // columns from 0, in bytes: "[1,]" stops at offset 3 and reports "1:3:". Rescanning from the
    // start keeps position tracking out of the successful path.
    bool fail(const char *reason) {
        // Line and column of the offending byte, as the parser library reports them.
        unsigned long line = 1;
        unsigned long column = 0;
        for (size_t i = 0; i < at_ && i < n_; ++i) {
            if (p_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        if (error_ != nullptr && errorSize_ > 0) {
            std::snprintf(error_, errorSize_, "%lu:%lu: %s", line, column, reason);
        }
        return false;
    }
    bool more() const { return at_ < n_; }
    unsigned char peek() const { return p_[at_]; }
    void skipSpace() {
        // JSON allows just these four white space bytes; a form feed or vertical tab is left in
        // place and fails in run as an unexpected byte.
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++at_;
        }
    }
    bool literal(const char *word);
    bool number();
    bool string();
    bool escape(uint32_t *unit);
    bool utf8();
    bool closeContainer(unsigned char c);
    bool value();

    // Borrowed from the caller and bounded by n_ alone, so no terminator is needed. Unsigned bytes
    // make the range tests on values from 0x80 up work.
    const unsigned char *p_;
    size_t n_;
    size_t at_ = 0;
    char *error_;
    size_t errorSize_;
    OpenContainers open_;
    Expect expect_ = Expect::Value;
};

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int hexValue(unsigned char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Matches the word and nothing after it: in "truex" the x is left for run, which rejects it as not
// following a value properly.
bool Checker::literal(const char *word) {
    for (; *word != '\0'; ++word, ++at_) {
        if (!more() || peek() != static_cast<unsigned char>(*word)) {
            return fail("Unknown value");
        }
    }
    return true;
}

bool Checker::number() {
    if (more() && peek() == '-') {
        ++at_;
    }
    if (!more() || !isDigit(peek())) {
        return fail("Expected digit");
    }
    // A leading zero ends the integer part. In "01" the 1 stays unread, and run then rejects it
    // where a comma, a close or the end was due.
    if (peek() == '0') {
        ++at_;
    } else {
        while (more() && isDigit(peek())) {
            ++at_;
        }
    }
    if (more() && peek() == '.') {
        ++at_;
        if (!more() || !isDigit(peek())) {
            return fail("Expected digit after `.`");
        }
        while (more() && isDigit(peek())) {
            ++at_;
        }
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
        ++at_;
        if (more() && (peek() == '+' || peek() == '-')) {
            ++at_;
        }
        if (!more() || !isDigit(peek())) {
            return fail("Expected digit after `e`");
        }
        while (more() && isDigit(peek())) {
            ++at_;
        }
    }
    return true;
}

// A \uXXXX after its backslash and u.
bool Checker::escape(uint32_t *unit) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
        const int h = more() ? hexValue(peek()) : -1;
        if (h < 0) {
            return fail("Invalid character value `u`");
        }
        // Each digit shifts in four bits, so "00e9" gives 0x00E9.
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *unit = v;
    return true;
}

// One UTF-8 sequence of two to four bytes: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool Checker::utf8() {
    const unsigned char c = peek();
    int extra;
    uint32_t min;
    uint32_t v;
    // 0x80 to 0xBF are continuation bytes and cannot lead; 0xC0 and 0xC1 could only start overlong
    // forms, and 0xF5 upwards would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        min = 0x80;
        v = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        min = 0x800;
        v = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        min = 0x10000;
        v = c & 0x07u;
    } else {
        return fail("Invalid UTF-8");
    }
    ++at_;
    for (int i = 0; i < extra; ++i, ++at_) {
        if (!more() || (peek() & 0xC0u) != 0x80u) {
            return fail("Invalid UTF-8");
        }
        v = (v << 6) | (peek() & 0x3Fu);
    }
    // The lead byte ranges leave some bad sequences to catch here: E0 80 80 decodes to 0, below
    // the minimum 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return fail("Invalid UTF-8");
    }
    return true;
}

bool Checker::string() {
    ++at_; // the opening quote
    while (true) {
        if (!more()) {
            return fail("Unexpected EOF in string");
        }
        const unsigned char c = peek();
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c < 0x20) {
            return fail("Control character in string");
        }
        if (c >= 0x80) {
            // utf8 moves at_ past the whole sequence itself, so the loop restarts without another
            // step.
            if (!utf8()) {
                return false;
            }
            continue;
        }
        ++at_;
        if (c != '\\') {
            continue;
        }
        if (!more()) {
            return fail("Unexpected EOF in string");
        }
        const unsigned char e = peek();
        ++at_;
        switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            // Continues the enclosing while loop, not the switch; only "u" breaks out to the hex
            // digits below.
            continue;
        case 'u':
            break;
        default:
            // Steps back so the reported column is that of the unknown escape letter.
            --at_;
            return fail("Invalid escape");
        }
        uint32_t unit = 0;
        if (!escape(&unit)) {
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("Invalid character value `u`");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by its low half.
            uint32_t low = 0;
            if (at_ + 1 >= n_ || p_[at_] != '\\' || p_[at_ + 1] != 'u') {
                return fail("Invalid character value `u`");
            }
            at_ += 2;
            if (!escape(&low)) {
                return false;
            }
            if (low < 0xDC00 || low > 0xDFFF) {
                return fail("Invalid character value `u`");
            }
        }
    }
}

bool Checker::closeContainer(unsigned char c) {
    // The empty test must come first, since topIsObject needs an open container. For "[}" the top
    // is an array but c is '}', so the two sides differ and the close is refused.
    if (open_.empty() || open_.topIsObject() != (c == '}')) {
        return fail("Unexpected close");
    }
    ++at_;
    open_.pop();
    // A closed container is itself a finished value of whatever encloses it.
    expect_ = Expect::AfterValue;
    return true;
}

bool Checker::value() {
    const unsigned char c = peek();
    switch (c) {
    case '{':
    case '[':
        // Pushed before at_ moves, so a failed allocation is reported at the bracket. The contents
        // are left to run's loop rather than a nested call.
        if (!open_.push(c == '{')) {
            return fail("Out of memory");
        }
        ++at_;
        expect_ = c == '{' ? Expect::FirstKeyOrEnd : Expect::FirstValueOrEnd;
        return true;
    case '"':
        if (!string()) {
            return false;
        }
        break;
    case 't':
        if (!literal("true")) {
            return false;
        }
        break;
    case 'f':
        if (!literal("false")) {
            return false;
        }
        break;
    case 'n':
        if (!literal("null")) {
            return false;
        }
        break;
    default:
        if (c != '-' && !isDigit(c)) {
            return fail("Unexpected character when seeking value");
        }
        if (!number()) {
            return false;
        }
    }
    // Reached by strings, literals and numbers; an opening bracket returned earlier with its own
    // state.
    expect_ = Expect::AfterValue;
    return true;
}

// Each turn either consumes at least one byte or returns, so the loop ends. In {"a":[1]} the
// states run Value, FirstKeyOrEnd, Value, FirstValueOrEnd, then AfterValue for both closes and the
// end.
bool Checker::run() {
    while (true) {
        skipSpace();
        if (!more()) {
            // An empty or blank text is still at Value and fails, as does "[1", which has a
            // container open.
            if (expect_ == Expect::AfterValue && open_.empty()) {
                return true;
            }
            return fail("Unexpected EOF");
        }
        const unsigned char c = peek();
        switch (expect_) {
        case Expect::FirstValueOrEnd:
            if (c == ']') {
                if (!closeContainer(c)) {
                    return false;
                }
                break;
            }
            [[fallthrough]];
        case Expect::Value:
            if (!value()) {
                return false;
            }
            break;
        case Expect::FirstKeyOrEnd:
            if (c == '}') {
                if (!closeContainer(c)) {
                    return false;
                }
                break;
            }
            [[fallthrough]];
        case Expect::Key:
            if (c != '"') {
                return fail("Expected name");
            }
            if (!string()) {
                return false;
            }
            skipSpace();
            if (!more() || peek() != ':') {
                return fail("Expected :");
            }
            ++at_;
            expect_ = Expect::Value;
            break;
        case Expect::AfterValue:
            // Also guards topIsObject below. A second top-level value, as in "1 2", ends here.
            if (open_.empty()) {
                return fail("Trailing garbage");
            }
            if (c == ',') {
                ++at_;
                // A comma inside an object demands a key next, inside an array a value; neither
                // state accepts a close.
                expect_ = open_.topIsObject() ? Expect::Key : Expect::Value;
            } else if (c == ']' || c == '}') {
                if (!closeContainer(c)) {
                    return false;
                }
            } else {
                return fail("Expected , or close");
            }
            break;
        }
    }
}

} // namespace

namespace pavo::json {

// All state lives in the local Checker, so calls share nothing. The error buffer is written only
// on failure and may be null or of size zero.
bool isStrictJson(const char *text, size_t length, char *error, size_t errorSize) {
    Checker checker(text, length, error, errorSize);
    return checker.run();
}

} // namespace pavo::json
