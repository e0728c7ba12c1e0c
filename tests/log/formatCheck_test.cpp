// The compile-time check of template log calls: small sources compiled as the
// library's own objects are (checking on, warnings as errors) must build or
// fail exactly as their arguments match the template's format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Probe {
    const char *name;
    const char *body; // inside a function with int n; unsigned u; const MOXLogMessage *m;
    bool compiles;
    bool gccOnly; // a signedness mismatch: clang has no such warning
};

const Probe kProbes[] = {
    {"MatchingUnsigned", "LOG(&MOX_LOG_MALLOC_FAILURE_d, u); LOG(&MOX_LOG_MALLOC_FAILURE_d, 8u);",
     true, false},
    {"IntForUnsigned", "LOG(&MOX_LOG_MALLOC_FAILURE_d, n);", false, true},
    {"BareLiteralForUnsigned", "LOG(&MOX_LOG_MALLOC_FAILURE_d, 8);", false, true},
    {"StringForUnsigned", "LOG(&MOX_LOG_MALLOC_FAILURE_d, \"eight\");", false, false},
    {"MissingArgument", "LOG(&MOX_LOG_MALLOC_FAILURE_d);", false, false},
    {"ErrorCodeForHex", "LOG(&MOX_LOG_OS_FAILURE_sXs, \"open\", n, \"text\");", false, true},
    {"ErrorCodeCastForHex",
     "LOG(&MOX_LOG_OS_FAILURE_sXs, \"open\", static_cast<unsigned>(n), \"text\");", true, false},
    // The log core fills the second "%s" of the contact templates itself.
    {"ContactTemplateTakesOneString", "LOG(&MOX_LOG_ANY_CONTACT_SUPPORT_s, \"it\");", true, false},
    {"NoConversions", "LOG(&MOX_LOG_SEQUENCE_NOT_OWNER);", true, false},
    // A message chosen at run time cannot be checked and is let through.
    {"RuntimeMessage", "LOG(m, 1, \"two\");", true, false},
    {"UnguardedCallIsChecked",
     "MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_LOG, \"probe\", "
     "&MOX_LOG_MALLOC_FAILURE_d, \"eight\");",
     false, false},
    {"InsideTemplateAndLambda",
     "auto f = [&](auto v) { LOG(&MOX_LOG_MALLOC_FAILURE_d, v); }; f(u); f(\"eight\");", false,
     false},
};

std::string probeSource(const Probe &p) {
    return std::string("#include \"log/log_common.h\"\n"
                       "#include \"log/log_log.h\"\n"
                       "uint32_t probeLevels, probeSubmodules;\n"
                       "#define LOG(...) MOXLog_logMessage(probeLevels, probeSubmodules, "
                       "MOX_LOG_BIT_EXCEPTION, 1, MODULE_LOG, __VA_ARGS__)\n"
                       "void probe(int n, unsigned u, const MOXLogMessage *m) {\n"
                       "    (void)n; (void)u; (void)m;\n    ") +
           p.body + "\n}\n";
}

class FormatCheck : public ::testing::TestWithParam<Probe> {};

TEST_P(FormatCheck, CallBuildsExactlyWhenItsArgumentsMatch) {
    const Probe &p = GetParam();
    if (p.gccOnly && !PAVO_PROBE_COMPILER_IS_GCC) {
        GTEST_SKIP() << "only GCC checks the signedness of printf arguments";
    }
    char dir[] = "/tmp/pavo-format-probe-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string source = std::string(dir) + "/probe.cpp";
    std::ofstream(source) << probeSource(p);
    const std::string output = std::string(dir) + "/out.txt";
    const std::string command = std::string(PAVO_PROBE_COMPILER) + " " + PAVO_PROBE_FLAGS +
                                " -fsyntax-only " + source + " >" + output + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(output);
    const std::string diagnostics((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    if (p.compiles) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << p.body << "\n" << diagnostics;
    } else {
        EXPECT_NE(WEXITSTATUS(status), 0) << p.body << " was accepted";
        EXPECT_NE(diagnostics.find("Werror=format"), std::string::npos) << diagnostics;
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, FormatCheck, ::testing::ValuesIn(kProbes),
                         [](const ::testing::TestParamInfo<Probe> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
