// The standard output of a shell command, for tests that check files with
// the system's own tools.
#ifndef pavo_test_commandOutput_h
#define pavo_test_commandOutput_h

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pavo::test {

// Everything the command printed; empty when it could not start.
inline std::string commandOutput(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    if (p == nullptr) {
        return out;
    }
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) {
        out.append(buffer, n);
    }
    pclose(p);
    return out;
}

// Whether tshark is on the path.
inline bool haveTshark() {
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

} // namespace pavo::test

#endif
