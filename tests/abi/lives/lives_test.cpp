// The core library loaded with dlopen by outer libraries (here: copies of a
// module built from the live peer), several participants in one process, one
// destroyed while another runs, all destroyed and new ones made, and the
// library unloaded and loaded again: three lives in one process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using KitMain = int (*)(int, char **);
using Finalize = void (*)();

// A domain and indexes no other test uses.
constexpr const char *kDomain = "76"; // ports 26400 to 26421, below the ephemeral range

struct Kit {
    void *handle = nullptr;
    KitMain main = nullptr;
};

Kit loadKit(const std::filesystem::path &path) {
    Kit kit;
    kit.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (kit.handle == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return kit;
    }
    kit.main = reinterpret_cast<KitMain>(dlsym(kit.handle, "pavoLivesKitMain"));
    EXPECT_NE(kit.main, nullptr) << dlerror();
    return kit;
}

int runPeer(const Kit &kit, std::vector<std::string> args) {
    if (kit.main == nullptr) {
        return -1;
    }
    args.insert(args.begin(), "pavo_peer");
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return kit.main(static_cast<int>(args.size()), argv.data());
}

std::vector<std::string> peerArgs(const char *mode, const char *count, const char *index) {
    return {mode, "-r",        "-n", count, "-t", "60",  "-d",       kDomain, "-i", index,
            "-P", "127.0.0.1", "-p", "20",  "-l", "300", "--cycles", "1",     "-q"};
}

// What an outer library does once the last participant of the process is gone.
void finalizeProcessPlugins() {
    void *core = dlopen(PAVO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(core, nullptr) << "the core library is not loaded while its users are";
    for (const char *name : {"DISCSimpleParticipantDiscoveryPlugin_finalizePlugins",
                             "DISCSimpleEndpointDiscoveryPlugin_finalizePlugins"}) {
        auto fn = reinterpret_cast<Finalize>(dlsym(core, name));
        ASSERT_NE(fn, nullptr) << name;
        fn();
    }
    // The module's peers switch heap monitoring on; it goes once all their
    // memory is back.
    auto disableMonitoring =
        reinterpret_cast<Finalize>(dlsym(core, "MOXOsapiHeap_disableMonitoring"));
    ASSERT_NE(disableMonitoring, nullptr);
    disableMonitoring();
    auto *monitoring = static_cast<int *>(dlsym(core, "MOXOsapiHeap_g_isMonitoringEnabled"));
    ASSERT_NE(monitoring, nullptr);
    EXPECT_EQ(*monitoring, 0) << "heap monitoring stays on: not every block came back";
    dlclose(core);
}

bool coreLoaded() {
    void *core = dlopen(PAVO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (core != nullptr) {
        dlclose(core);
    }
    return core != nullptr;
}

TEST(LibraryLives, ParticipantsComeAndGoAndTheLibraryLoadsAgain) {
    ASSERT_FALSE(coreLoaded()) << "the test must not link the core library";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pavo-lives-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Copies of the module are separate outer libraries sharing one core
    // library; each copy makes one participant a load (the peer's main runs
    // once in its image).
    std::vector<std::filesystem::path> copies;
    for (const char *name : {"sub1.so", "pub1.so", "pub2.so", "sub2.so", "pub3.so"}) {
        copies.push_back(dir / name);
        std::filesystem::copy_file(PAVO_LIVES_KIT_PATH, copies.back(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    for (int life = 1; life <= 3; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        std::vector<Kit> kits;
        for (const std::filesystem::path &copy : copies) {
            kits.push_back(loadKit(copy));
        }
        ASSERT_TRUE(coreLoaded());
        // The subscriber lives through two publishers, one after the other:
        // the first is destroyed while the subscriber runs, then a new one
        // is made beside it.
        int subStatus = -1;
        std::thread subThread([&] { subStatus = runPeer(kits[0], peerArgs("sub", "20", "0")); });
        EXPECT_EQ(runPeer(kits[1], peerArgs("pub", "10", "1")), 0);
        EXPECT_EQ(runPeer(kits[2], peerArgs("pub", "10", "2")), 0);
        subThread.join();
        EXPECT_EQ(subStatus, 0) << "the subscriber did not get the samples of both publishers";
        // All participants gone: new ones, in the same load.
        subStatus = -1;
        std::thread again([&] { subStatus = runPeer(kits[3], peerArgs("sub", "10", "3")); });
        EXPECT_EQ(runPeer(kits[4], peerArgs("pub", "10", "4")), 0);
        again.join();
        EXPECT_EQ(subStatus, 0);
        finalizeProcessPlugins();
        for (const Kit &k : kits) {
            if (k.handle != nullptr) {
                EXPECT_EQ(dlclose(k.handle), 0) << dlerror();
            }
        }
        EXPECT_FALSE(coreLoaded()) << "the core library stays mapped after its users unloaded";
        if (HasFailure()) {
            break;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
