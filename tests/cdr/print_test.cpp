// Sample printing: the exact text of every printer, captured from the log
// core's delivery function, fragments joined.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdr/cdr_print.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_time.h"
#include "support/logCapture.h"

namespace {

class CdrPrint : public ::testing::Test {
  protected:
    // The lines print delivers, joined.
    std::string printed(const std::function<void()> &print) {
        log_.clear();
        print();
        return log_.all();
    }
    pavo::test::LogCapture log_;
};

struct Case {
    const char *what;
    std::function<void()> print;
    const char *text;
};

TEST_F(CdrPrint, ValuesAndHeadings) {
    const int32_t minus3 = -3;
    const float f = 0.1f;
    const double d = 0.1;
    const char a = 'A';
    const char bell = 0x07;
    const unsigned char octet = 255;
    const unsigned char two = 2;
    const unsigned char zero = 0;
    const uint16_t wide[] = {'A', 'B', 0};
    const uint16_t wc = 0x263A;
    const int8_t i8 = -5;
    const uint8_t u8 = 200;
    const int16_t s = -7;
    const uint16_t us = 65535;
    const uint32_t ul = 4000000000u;
    const int64_t ll = -9000000000LL;
    const uint64_t ull = 18000000000000000000ULL;
    const MOXNtpTime t = {1, 0x80000000u};
    unsigned char ld[16];
    for (int i = 0; i < 16; ++i) {
        ld[i] = static_cast<unsigned char>(i * 17);
    }
    const uint16_t corba16[] = {65, 66};
    const int32_t corba32[] = {-1, 70000};
    const unsigned char vsi[] = {0x0A, 0xBC, 0x01};
    const Case cases[] = {
        {"named long at level 2", [&] { MOXCdrType_printLong(&minus3, "x", 2); }, "      x: -3\n"},
        {"NULL long", [&] { MOXCdrType_printLong(nullptr, "x", 2); }, "      x: NULL\n"},
        {"unnamed at level 0", [&] { MOXCdrType_printLongExt(&minus3, nullptr, 0, 0); }, "-3"},
        {"float", [&] { MOXCdrType_printFloat(&f, "f", 0); }, "f: 0.100000001\n"},
        {"double", [&] { MOXCdrType_printDouble(&d, nullptr, 0); }, "0.10000000000000001\n"},
        {"printable char", [&] { MOXCdrType_printChar(&a, "c", 0); }, "c: 'A'\n"},
        {"control char", [&] { MOXCdrType_printChar(&bell, "c", 0); }, "c: 0x07\n"},
        {"octet", [&] { MOXCdrType_printOctet(&octet, nullptr, 0); }, "0xff\n"},
        {"boolean 2", [&] { MOXCdrType_printBoolean(&two, nullptr, 0); }, "TRUE\n"},
        {"boolean 0", [&] { MOXCdrType_printBooleanExt(&zero, nullptr, 0, 0); }, "FALSE"},
        {"wide string", [&] { MOXCdrType_printWstring(wide, "w", 1); }, "   w: <00410042>\n"},
        {"NULL wide string", [&] { MOXCdrType_printWstring(nullptr, "w", 0); }, "w: NULL\n"},
        {"wchar", [&] { MOXCdrType_printWchar(&wc, nullptr, 0); }, "0x263a\n"},
        {"int8", [&] { MOXCdrType_printInt8(&i8, "i", 0); }, "i: -5\n"},
        {"uint8", [&] { MOXCdrType_printUInt8(&u8, "u", 0); }, "u: 200\n"},
        {"short", [&] { MOXCdrType_printShort(&s, nullptr, 0); }, "-7\n"},
        {"unsigned short", [&] { MOXCdrType_printUnsignedShort(&us, nullptr, 0); }, "65535\n"},
        {"unsigned long", [&] { MOXCdrType_printUnsignedLong(&ul, nullptr, 0); }, "4000000000\n"},
        {"enum prints its value", [&] { MOXCdrType_printEnum(&minus3, "e", 0); }, "e: -3\n"},
        {"long long", [&] { MOXCdrType_printLongLong(&ll, nullptr, 0); }, "-9000000000\n"},
        {"unsigned long long", [&] { MOXCdrType_printUnsignedLongLong(&ull, nullptr, 0); },
         "18000000000000000000\n"},
        {"string", [&] { MOXCdrType_printString("say \"hi\"", "s", 0); }, "s: \"say \"hi\"\"\n"},
        {"NULL string", [&] { MOXCdrType_printString(nullptr, "s", 1); }, "   s: NULL\n"},
        // A peer's string cannot end its line and forge the next, nor drive a terminal.
        {"string with control bytes",
         [&] { MOXCdrType_printString("a\n[FORGED] b\x1b[2J\r\x7f", "s", 0); },
         "s: \"a\\n[FORGED] b\\x1b[2J\\r\\x7f\"\n"},
        {"string with a tab", [&] { MOXCdrType_printString("a\tb", "s", 0); }, "s: \"a\tb\"\n"},
        {"long double", [&] { MOXCdrType_printLongDouble(ld, nullptr, 0); },
         "<00112233445566778899aabbccddeeff>\n"},
        {"NTP time", [&] { MOXCdrType_printNtpTime(&t, "t", 0); }, "t: {00000001,80000000}\n"},
        {"16-bit CORBA wchar", [&] { MOXCdrType_printCORBAWChar(corba16, nullptr, 0, 4); }, "65\n"},
        {"32-bit CORBA wchar", [&] { MOXCdrType_printCORBAWChar(corba32, nullptr, 0, 6); }, "-1\n"},
        {"16-bit CORBA wstring", [&] { MOXCdrType_printCORBAWstring(corba16, 2, "w", 0, 4); },
         "w: < 65 66 >\n"},
        {"32-bit CORBA wstring", [&] { MOXCdrType_printCORBAWstring(corba32, 2, nullptr, 0, 6); },
         "< -1 70000 >\n"},
        {"variable sized integer", [&] { MOXCdrType_printVariableSizedInteger(vsi, "v", 0, 3); },
         "v: < abc 1>\n"},
        {"indent 0 and below",
         [&] {
             MOXCdrType_printIndent(0);
             MOXCdrType_printIndent(-2);
         },
         ""},
        {"aggregate heading", [&] { MOXCdrType_printPreamble(&minus3, "s", 1); }, "   s:\n"},
        {"NULL aggregate", [&] { MOXCdrType_printPreamble(nullptr, "s", 1); },
         "   s:\n      NULL\n"},
        {"unnamed NULL aggregate", [&] { MOXCdrType_printPreamble(nullptr, nullptr, 0); },
         "   NULL\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.print), c.text) << c.what;
    }
    // A level is one fragment of three blanks.
    printed([&] { MOXCdrType_printLong(&minus3, "x", 2); });
    ASSERT_GE(log_.size(), 2u);
    EXPECT_EQ(log_.lines()[0], "   ");
    EXPECT_EQ(log_.lines()[1], "   ");
}

TEST_F(CdrPrint, BitsAndMasks) {
    const uint32_t abc = 0xABC;
    const int32_t byte = 0xA5;
    const uint32_t five = 5;
    const uint32_t all = 0xFFFFFFFFu;
    const Case cases[] = {
        {"twelve bits", [&] { MOXCdrType_printUnsignedBits(&abc, "b", 0, 12); },
         "b: [11-0]: 10101011 1100\n"},
        {"eight bits", [&] { MOXCdrType_printBits(&byte, nullptr, 0, 8); }, "[7-0]: 10100101\n"},
        {"32 bits", [&] { MOXCdrType_printUnsignedBits(&all, nullptr, 0, 32); },
         "[31-0]: 11111111 11111111 11111111 11111111\n"},
        {"NULL bits", [&] { MOXCdrType_printBits(nullptr, "b", 0, 8); }, "b: NULL\n"},
        {"mask", [&] { MOXCdrType_printUnsignedLongAsMask(&five, "m", 0); },
         "m: 0x00000005 (00000000  00000000  00000000  00000101)\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.print), c.text) << c.what;
    }
    // A count past the word is held to its 32 bits.
    EXPECT_EQ(printed([&] { MOXCdrType_printUnsignedBits(&all, nullptr, 0, 40); }),
              "[31-0]: 11111111 11111111 11111111 11111111\n");
}

TEST_F(CdrPrint, Arrays) {
    const int32_t values[] = {1, -2, 3};
    EXPECT_EQ(printed([&] {
                  MOXCdrType_printArray(values, 3, sizeof(int32_t), &MOXCdrType_printLong, "values",
                                        1);
              }),
              "   values:\n      values[0]: 1\n      values[1]: -2\n      values[2]: 3\n");
    EXPECT_EQ(
        printed([&] { MOXCdrType_printArray(values, 0, 4, &MOXCdrType_printLong, "empty", 0); }),
        "empty:\n");
    EXPECT_EQ(
        printed([&] { MOXCdrType_printArray(nullptr, 3, 4, &MOXCdrType_printLong, "none", 0); }),
        "none:\n   NULL\n");

    // Wide characters by element width.
    const uint16_t w16[] = {65, 66};
    const int32_t w32[] = {67, -1};
    auto corba = reinterpret_cast<MOXCdrTypePrintFunction>(
        reinterpret_cast<void (*)(void)>(&MOXCdrType_printCORBAWChar));
    EXPECT_EQ(printed([&] { MOXCdrType_printArray(w16, 2, 2, corba, "w", 0); }),
              "w:\n   w[0]: 65\n   w[1]: 66\n");
    EXPECT_EQ(printed([&] { MOXCdrType_printArray(w32, 2, 4, corba, "w", 0); }),
              "w:\n   w[0]: 67\n   w[1]: -1\n");

    const unsigned char ints[] = {1, 2, 0xAB, 0xCD};
    EXPECT_EQ(printed([&] {
                  MOXCdrType_printVariableSizedIntegerArray(
                      ints, 2, 2, &MOXCdrType_printVariableSizedInteger, "v", 0);
              }),
              "v:\n   v[0]: < 1 2>\n   v[1]: <abcd>\n");

    const int32_t seven = 7;
    const void *pointers[] = {&seven, nullptr};
    EXPECT_EQ(
        printed([&] { MOXCdrType_printPointerArray(pointers, 2, &MOXCdrType_printLong, "p", 0); }),
        "p:\n   p[0]: 7\n   NULL\n");

    const char *strings[] = {"a", nullptr};
    EXPECT_EQ(printed([&] { MOXCdrType_printStringArray(strings, 2, "s", 0, 0); }),
              "s:\n   s[0]: \"a\"\n   s[1]: NULL\n");
    const uint16_t wa[] = {0x41, 0};
    const void *wides[] = {wa};
    EXPECT_EQ(printed([&] { MOXCdrType_printStringArray(wides, 1, "w", 0, 1); }),
              "w:\n   w[0]: <0041>\n");
    const char *b = "b";
    const char *const *stringPointers[] = {&b, nullptr, &strings[1]};
    EXPECT_EQ(printed([&] { MOXCdrType_printStringPointerArray(stringPointers, 3, "q", 0, 0); }),
              "q:\n   q[0]: \"b\"\n   NULL\n   q[2]: NULL\n");
}

TEST_F(CdrPrint, ElementNamesKeepTheirIndexWithinSixtyFourBytes) {
    const std::string longName(80, 'n');
    std::vector<int32_t> values(100, 0);
    struct Case {
        uint32_t count;
        size_t kept; // characters of the array name in element names
    } cases[] = {{100, 57}, {11, 57}, {10, 58}, {1, 58}};
    for (const Case &c : cases) {
        printed([&] {
            MOXCdrType_printArray(values.data(), c.count, 4, &MOXCdrType_printLong,
                                  longName.c_str(), 0);
        });
        const std::string expected =
            longName.substr(0, c.kept) + "[" + std::to_string(c.count - 1) + "]: ";
        EXPECT_NE(log_.all().find(expected), std::string::npos) << c.count;
        EXPECT_EQ(log_.all().find(longName.substr(0, c.kept + 1) + "["), std::string::npos)
            << c.count;
    }
}

TEST_F(CdrPrint, BufferFormsMeasureThenRender) {
    const char quote = '"';
    const char tab = '\t';
    const uint16_t wide[] = {0x48, 0x49, 0};
    struct Case {
        std::function<void(char *, uint32_t, uint32_t *)> print;
        const char *text;
    } cases[] = {
        {[&](char *buf, uint32_t n, uint32_t *len) {
             MOXCdrType_printCharExt(&quote, nullptr, 0, 0, buf, n, len);
         },
         "'\"'"},
        {[&](char *buf, uint32_t n, uint32_t *len) {
             MOXCdrType_printCharExt(&tab, nullptr, 0, 0, buf, n, len);
         },
         "0x09"},
        {[&](char *buf, uint32_t n, uint32_t *len) {
             MOXCdrType_printWstringExt(wide, nullptr, 0, 0, buf, n, len);
         },
         "<00480049>"},
    };
    for (const Case &c : cases) {
        uint32_t length = 0;
        log_.clear();
        c.print(nullptr, 0, &length);
        EXPECT_EQ(length, std::strlen(c.text));
        std::vector<char> buffer(length + 1, 'X');
        uint32_t again = 0;
        c.print(buffer.data(), length + 1, &again);
        EXPECT_EQ(again, length);
        EXPECT_STREQ(buffer.data(), c.text);
        EXPECT_EQ(log_.all(), ""); // nothing of the value went to the log

        // A short buffer is never written past its size.
        char small[6];
        std::memset(small, 'Z', sizeof small);
        uint32_t cut = 0;
        c.print(small, 3, &cut);
        EXPECT_EQ(cut, length);
        EXPECT_EQ(small[2], '\0');
        EXPECT_EQ(small[3], 'Z');
    }
    // Without outLength they print to the log like their siblings.
    EXPECT_EQ(printed([&] { MOXCdrType_printCharExt(&tab, "c", 0, 1, nullptr, 0, nullptr); }),
              "c: 0x09\n");
    EXPECT_EQ(
        printed([&] { MOXCdrType_printWstringExt(wide, nullptr, 0, 0, nullptr, 0, nullptr); }),
        "<00480049>");
}

} // namespace
