// libFuzzer's entropic schedule keeps a list of every rare feature and
// searches it for each feature of each run; a target over a large module
// gives some 20,000 features, so that bookkeeping can cost more than the run
// itself. A target that includes this header runs with the plain schedule
// unless -entropic is given.
//
// A target whose participant keeps in its tables and pools what an input
// made them grow defines PAVO_FUZZ_NO_LEAK_SCAN before including it: it then
// also runs without libFuzzer's leak scan after inputs (which would scan the
// heap after nearly every one) unless -detect_leaks is given; the take-down
// at exit is still checked by the sanitizer's own leak check.
#ifndef PAVO_FUZZ_PLAIN_SCHEDULE_H
#define PAVO_FUZZ_PLAIN_SCHEDULE_H

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static char entropic[] = "-entropic=0";
#ifdef PAVO_FUZZ_NO_LEAK_SCAN
    static char leaks[] = "-detect_leaks=0";
    char *const defaults[] = {entropic, leaks};
#else
    char *const defaults[] = {entropic};
#endif
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    for (char *flag : defaults) {
        const size_t name = std::strchr(flag, '=') - flag + 1;
        bool given = false;
        for (int i = 1; i < *argc; ++i) {
            given = given || std::strncmp((*argv)[i], flag, name) == 0;
        }
        if (!given) {
            args.push_back(flag);
        }
    }
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}

#endif
