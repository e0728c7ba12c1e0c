// TypeCodes printed as IDL and XML: exact texts, measuring and buffer sizes.
#include <gtest/gtest.h>

#include <string>

#include "cdr/typeCodeCorpus.h"
#include "xcdr/xcdr_typeCodePrint.h"

namespace {

std::string print(const MOXCdrTypeCode *tc, int32_t kind, int32_t indent = 0,
                  bool ordinals = false) {
    MOXCdrTypeCodePrintFormat f{indent, static_cast<unsigned char>(ordinals), kind};
    uint32_t size = 0;
    if (!MOXCdrTypeCodePrint_to_string_w_format(tc, nullptr, &size, &f))
        return "<fail>";
    std::string out(size, '\0');
    uint32_t given = size;
    if (!MOXCdrTypeCodePrint_to_string_w_format(tc, out.data(), &given, &f))
        return "<fail>";
    EXPECT_EQ(size, given);
    out.resize(size - 1);
    return out;
}

TEST(CdrTypeCodePrint, NestedModulesIndentAsDocumented) {
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "A::B::S", {k.member("x", &MOXCdr_g_tc_long)});
    EXPECT_EQ("module A {\n"
              "    module B {\n"
              "        struct S {\n"
              "                long x;\n"
              "        };\n"
              "    };\n"
              "};\n",
              print(s, MOX_CDR_TYPECODE_PRINT_IDL));
    EXPECT_EQ("<module name=\"A\">\n"
              "    <module name=\"B\">\n"
              "        <struct name=\"S\">\n"
              "                <member name=\"x\" type=\"int32\"/>\n"
              "        </struct>\n"
              "    </module>\n"
              "</module>\n",
              print(s, MOX_CDR_TYPECODE_PRINT_XML));
}

TEST(CdrTypeCodePrint, MemberTypesAndIndent) {
    tctest::Corpus k;
    auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_long, 0x7FFFFFFF);
    auto *s =
        k.aggregate(MOX_CDR_TK_STRUCT, "S",
                    {k.member("a", k.string(0x7FFFFFFF)), k.member("b", k.string(128), 1),
                     k.member("c", seq, 2), k.member("d", k.array(&MOXCdr_g_tc_octet, {2, 3}), 3)});
    s->kind |= MOX_CDR_TC_FINAL_BIT;
    EXPECT_EQ("    @final\n"
              "    struct S {\n"
              "        string a;\n"
              "        string<128> b;\n"
              "        sequence<long,2147483647> c;\n"
              "        octet d[2][3];\n"
              "    };\n",
              print(s, MOX_CDR_TYPECODE_PRINT_IDL, 1));
    EXPECT_EQ("<struct name=\"S\" extensibility=\"final\">\n"
              "    <member name=\"a\" type=\"string\"/>\n"
              "    <member name=\"b\" type=\"string\" stringMaxLength=\"128\"/>\n"
              "    <member name=\"c\" type=\"int32\" sequenceMaxLength=\"2147483647\"/>\n"
              "    <member name=\"d\" type=\"byte\" arrayDimensions=\"2, 3\"/>\n"
              "</struct>\n",
              print(s, MOX_CDR_TYPECODE_PRINT_XML));
}

TEST(CdrTypeCodePrint, EnumeratorValues) {
    tctest::Corpus k;
    EXPECT_EQ("enum E {\n    E0,\n    E1,\n    E2\n};\n",
              print(k.enumeration("E", {0, 1, 2}), MOX_CDR_TYPECODE_PRINT_IDL));
    EXPECT_EQ("enum E {\n    E0,\n    @value(5) E1\n};\n",
              print(k.enumeration("E", {0, 5}), MOX_CDR_TYPECODE_PRINT_IDL));
    EXPECT_EQ("enum E {\n    @value(0) E0,\n    @value(1) E1\n};\n",
              print(k.enumeration("E", {0, 1}), MOX_CDR_TYPECODE_PRINT_IDL, 0, true));
    EXPECT_EQ("<enum name=\"E\">\n    <enumerator name=\"E0\"/>\n"
              "    <enumerator name=\"E1\" value=\"5\"/>\n</enum>\n",
              print(k.enumeration("E", {0, 5}), MOX_CDR_TYPECODE_PRINT_XML));
}

TEST(CdrTypeCodePrint, UnionLabelsAndIds) {
    tctest::Corpus k;
    auto *u = k.unionOf("U", &MOXCdr_g_tc_long, 1,
                        {k.branch("a", &MOXCdr_g_tc_short, 1, {1}),
                         k.branch("b", &MOXCdr_g_tc_double, 2, {MOX_CDR_UNION_DEFAULT_LABEL})});
    const std::string idl = print(u, MOX_CDR_TYPECODE_PRINT_IDL);
    EXPECT_NE(std::string::npos, idl.find("union U switch(long) {\n")) << idl;
    EXPECT_NE(std::string::npos, idl.find("    case 1:\n        short a;\n")) << idl;
    EXPECT_NE(std::string::npos, idl.find("    default:\n        double b;\n")) << idl;
    const std::string xml = print(u, MOX_CDR_TYPECODE_PRINT_XML);
    EXPECT_NE(std::string::npos, xml.find("<caseDiscriminator value=\"default\"/>")) << xml;
}

TEST(CdrTypeCodePrint, PrimitiveSparseAndBadFormat) {
    tctest::Corpus k;
    EXPECT_EQ("long", print(&MOXCdr_g_tc_long, MOX_CDR_TYPECODE_PRINT_IDL));
    EXPECT_EQ(" type=\"int32\"", print(&MOXCdr_g_tc_long, MOX_CDR_TYPECODE_PRINT_XML));
    EXPECT_EQ("<fail>", print(k.make(MOX_CDR_TK_SPARSE, "X"), MOX_CDR_TYPECODE_PRINT_IDL));
    EXPECT_EQ("<fail>", print(&MOXCdr_g_tc_long, 7));
    EXPECT_STREQ("unsigned long long", MOXCdrTypeCodePrint_kindToString(MOX_CDR_TK_ULONGLONG, 0));
    EXPECT_STREQ("float128", MOXCdrTypeCodePrint_kindToString(MOX_CDR_TK_LONGDOUBLE, 1));
    EXPECT_STREQ("", MOXCdrTypeCodePrint_kindToString(MOX_CDR_TK_STRUCT, 0));
    EXPECT_STREQ("", MOXCdrTypeCodePrint_kindToString(MOX_CDR_TK_LONG, 2));
}

TEST(CdrTypeCodePrint, BufferSizes) {
    tctest::Corpus k;
    auto *s = k.aggregate(MOX_CDR_TK_STRUCT, "S", {k.member("x", &MOXCdr_g_tc_long)});
    MOXCdrTypeCodePrintFormat f{0, 0, MOX_CDR_TYPECODE_PRINT_IDL};
    uint32_t size = 0;
    ASSERT_EQ(1, MOXCdrTypeCodePrint_to_string_w_format(s, nullptr, &size, &f));
    const std::string text = "struct S {\n    long x;\n};\n";
    EXPECT_EQ(text.size() + 1, size);
    std::string buf(size, 'x');
    uint32_t exact = size;
    EXPECT_EQ(1, MOXCdrTypeCodePrint_to_string_w_format(s, buf.data(), &exact, &f));
    EXPECT_EQ(size, exact);
    EXPECT_EQ(text, std::string(buf.c_str()));
    uint32_t small = size - 1;
    EXPECT_EQ(0, MOXCdrTypeCodePrint_to_string_w_format(s, buf.data(), &small, &f));
    EXPECT_EQ(size, small);
    EXPECT_EQ(text.substr(0, text.size() - 1), std::string(buf.c_str()));
}

} // namespace
