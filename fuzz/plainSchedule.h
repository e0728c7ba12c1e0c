// libFuzzer's entropic schedule keeps a list of every rare feature and
// searches it for each feature of each run; a target over a large module
// gives some 20,000 features, so that bookkeeping can cost more than the run
// itself. A target that includes this header runs with the plain schedule
// unless -entropic is given.
#ifndef PAVO_FUZZ_PLAIN_SCHEDULE_H
#define PAVO_FUZZ_PLAIN_SCHEDULE_H

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static std::vector<char *> args;
    for (int i = 0; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-entropic=", 10) == 0) {
            return 0;
        }
    }
    static char plain[] = "-entropic=0";
    args.assign(*argv, *argv + *argc);
    args.push_back(plain);
    args.push_back(nullptr);
    *argv = args.data();
    *argc += 1;
    return 0;
}

#endif
