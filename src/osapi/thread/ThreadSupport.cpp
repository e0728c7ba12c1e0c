// Thread-specific storage, backtraces of log messages and the SIGSEGV handler.
#include "osapi/osapi_thread.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/interrupted.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_inlineList.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Keeps a per-thread copy of the last logged backtrace so that a repeated one is not printed
// again, and reports SIGSEGV with a raw backtrace on standard error. Enabling support creates a
// thread-specific key, a mutex and a node list, then points the log module's hook at the backtrace
// logger; disabling clears the hook first and frees the rest after it. The logger captures frames,
// compares them with the calling thread's node, prints them with or without addr2line, and stores
// them for the next comparison. The signal handler shares none of that cache and works on its own
// atomics. The thread-specific storage functions are thin wrappers over pthread keys, which the
// cache also uses.
extern char **environ;

struct MOXOsapiThreadTssFactory {
    int unused;
};

struct MOXOsapiThreadBacktraceNode {
    struct MOXOsapiInlineListNode node; // first: a list node is also the record
    // Replaced as a whole array of kFrames entries by storeBacktrace; NULL until the first store
    // and after finalizeCachedBacktrace has released it.
    void **frames;                      // the thread's last backtrace, zero past its end
};

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_THREAD;
// Length of each frame array here. storeBacktrace copies this many entries whatever the real
// depth, so every array handed to it must be this long.
constexpr int kFrames = MOX_OSAPI_THREAD_BACKTRACE_FRAMES;

MOXOsapiThreadTssFactory gTssFactory = {0};
// Read when a key is created, so changing it later has no effect on keys that exist already.
int gTssDestructorsEnabled = 0;

struct BacktraceCache {
    // Non-null means that support is enabled; enableBacktraceSupport and tearDownCache both decide
    // by it.
    MOXOsapiThreadTssFactory *factory;
    // 1 when the caller supplied the factory, in which case tearDownCache leaves its deletion to
    // the caller.
    int factoryShared;
    unsigned int key;
    int initialized; // read without the mutex
    // Every thread's node, so that tearDownCache can free those of threads other than its own.
    MOXOsapiInlineList nodes;
    // Guards adding to and removing from nodes. A thread replaces its own frames array without
    // taking it.
    MOXOsapiSemaphore *mutex;
};
BacktraceCache gCache = {nullptr, 0, MOX_OSAPI_THREAD_TSS_KEY_INVALID, 0, {nullptr, nullptr},
                         nullptr};

// The SIGSEGV state is written from the handler: lock-free atomics only.
std::atomic<uint64_t> gSigsegvCount{0};
// Thread that last printed from the handler; 0 stands for none.
std::atomic<uintptr_t> gSigsegvLastThread{0};
// Nonzero makes the handler pass the signal on to the default action after its report.
std::atomic<int> gRaiseOnHandler{1};

// Frames are printed after the message they belong to, whatever the masks.
#define MOXOsapiThread_printFrame(...)                                                             \
    MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__, __VA_ARGS__)

// The node list's mutex, taken without logging (this runs inside logging
// and fault reports).
pavo::osapi::SemaphoreGuard<> lockList() {
    return pavo::osapi::SemaphoreGuard<>(gCache.mutex, nullptr, pavo::osapi::Logging::Off);
}

// Releases whatever has been set up, so it also serves enableBacktraceSupport after a partial
// failure: each part is checked before it is released. A second call finds factory and mutex null
// and does nothing.
void tearDownCache() {
    if (gCache.factory != nullptr && pavo::loadSeqCst(gCache.initialized)) {
        // Cleared before the key goes away, so that a logger that reads the flag from here on no
        // longer looks up its node through a deleted key.
        pavo::storeSeqCst(gCache.initialized, 0);
        const unsigned int oldKey = gCache.key;
        gCache.key = MOX_OSAPI_THREAD_TSS_KEY_INVALID;
        // Deleting a pthread key runs no destructors, so the nodes stay allocated and are freed
        // through the list below.
        if (MOXOsapiThread_isTssKeyValid(oldKey) &&
            !MOXOsapiThread_deleteKey(gCache.factory, oldKey)) {
            MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                           &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "backtrace tss key");
        }
    }
    if (gCache.factory != nullptr && !gCache.factoryShared) {
        MOXOsapiThread_deleteTssFactory(gCache.factory);
    }
    gCache.factory = nullptr;
    gCache.factoryShared = 0;
    if (gCache.mutex != nullptr) {
        {
            // The inner block ends the guard's life before the mutex is deleted; without it the
            // guard would unlock a mutex that is gone.
            auto list = lockList();
            while (gCache.nodes.head != nullptr) {
                // Valid only because the list node is the record's first member, so both have the
                // same address.
                auto *node = reinterpret_cast<MOXOsapiThreadBacktraceNode *>(gCache.nodes.head);
                // Unlinked before it is freed, because the loop reads the list head again on each
                // round.
                MOXOsapiInlineList_removeNode(&gCache.nodes, &node->node);
                if (node->frames != nullptr) {
                    MOXOsapiHeap_freeArray(node->frames);
                }
                MOXOsapiHeap_freeStructure(node);
            }
        }
        MOXOsapiSemaphore_delete(gCache.mutex);
        gCache.mutex = nullptr;
    }
}

// Runs addr2line on one address without a shell; the text read (line feeds
// turned into blanks) in out, true when the tool ended with status 0.
bool addr2line(const char *object, const void *address, char *out, size_t size) {
    // Holds the address as text for the argument list; 64-bit pointers take at most 18 characters.
    char addressText[32];
    snprintf(addressText, sizeof(addressText), "%p", address);
    // The invocation must fit 256 characters, as the tool's caller always had it.
    if (strlen("addr2line -C -f -e ") + strlen(object) + 1 + strlen(addressText) >= 256) {
        MOXLog_printMessage(MOX_LOG_BIT_LOCAL, MODULE_OSAPI, "MOXOsapiThread_addr2line",
                            &MOX_LOG_ANY_FAILURE_s, "cmd path too long");
        return false;
    }
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the tool, and out of programs started by other
    // threads meanwhile. The copy made onto standard output below does not inherit the flag, so
    // the tool still has its output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // Complaints of the tool go to /dev/null instead of mixing with the log.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char arg0[] = "addr2line";
    char arg1[] = "-C";
    char arg2[] = "-f";
    char arg3[] = "-e";
    char *argv[] = {arg0, arg1, arg2, arg3, const_cast<char *>(object), addressText, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "addr2line", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: while it is open, read would never
    // report the end of the data.
    close(pipeFds[1]);
    // No child was started, so there is nothing to wait for and only the read end is left to
    // close.
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    size_t used = 0;
    // Keeps one byte for the terminator: with a size of 1024 at most 1023 bytes are stored. A read
    // may return only part of the text, hence the loop.
    while (used + 1 < size) {
        const ssize_t got = read(pipeFds[0], out + used, size - 1 - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    out[used] = '\0';
    // With -f the tool writes the function name and the source position on separate lines; joined
    // by a blank they fit one log line, such as "main app.c:12 ".
    for (size_t i = 0; i < used; ++i) {
        if (out[i] == '\n') {
            out[i] = ' ';
        }
    }
    // Drain what did not fit so the tool never blocks on a full pipe (nor,
    // with the pipe closed early by a signal, dies of SIGPIPE and reads as
    // failed).
    char sink[256];
    while (pavo::osapi::retryInterrupted([&] { return read(pipeFds[0], sink, sizeof(sink)); }) >
           0) {
    }
    close(pipeFds[0]);
    int status = 0;
    // Collects the child so that it does not stay a zombie; a wait cut short by a signal is
    // repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The running executable's full path, always terminated.
bool selfPath(char *buffer, size_t size) {
    buffer[0] = '\0';
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n < 0) {
        return false;
    }
    buffer[n] = '\0';
    return true;
}

// The type of the ELF object mapped at base (its header is mapped there).
unsigned elfType(const void *base) {
    if (base == nullptr) {
        return ET_NONE;
    }
    // A position-independent executable has type ET_DYN, the same as a shared library; ET_EXEC
    // marks one linked to a fixed address.
    return static_cast<const ElfW(Ehdr) *>(base)->e_type;
}

// Prints frames first to count - 1 with function and source position where addr2line can supply
// them. It starts one process per frame whose object is known, so it is far slower than the
// backtrace_symbols path. If the executable's path cannot be read, nothing is printed, not even
// the heading.
void printResolved(void *const *frames, int first, int count) {
    char self[1024];
    if (!selfPath(self, sizeof(self))) {
        return;
    }
    MOXOsapiThread_printFrame("\tBacktrace:\n");
    for (int i = first; i < count; ++i) {
        Dl_info info;
        // An address in no loaded object has no file to give to the tool, so the raw address is
        // printed instead.
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) {
            MOXOsapiThread_printFrame("\t#%d\t[0x%p]\n", i, frames[i]);
            continue;
        }
        const char *name = info.dli_fname;
        const void *used = frames[i];
        // A position-independent executable is addressed like a library:
        // by the offset from its load base; only a fixed one absolutely.
        const bool fixedExecutable = name[0] != '\0' && strstr(self, name + 1) != nullptr &&
                                     elfType(info.dli_fbase) == ET_EXEC;
        if (!fixedExecutable) {
            // For example, a frame at 0x555555555139 in an object loaded at 0x555555554000 becomes
            // 0x1139, the address as the object file itself counts it.
            used = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(frames[i]) -
                                            reinterpret_cast<uintptr_t>(info.dli_fbase));
        }
        char text[1024];
        // An empty object name is replaced by the executable's own path.
        if (addr2line(name[0] != '\0' ? name : self, used, text, sizeof(text))) {
            MOXOsapiThread_printFrame("\t#%d\t%s[0x%p]\n", i, text, used);
        } else {
            MOXOsapiThread_printFrame("\t#%d\t[0x%p]\n", i, used);
        }
    }
}

// True when the captured frames repeat the thread's cached ones.
bool isRepeat(void *const *current, int count, void *const *cached, int first) {
    int i = first;
    int j = first;
    // The first compared frame may differ if the same stack was reached through another call path
    // at the top. The next current frame is then searched for deeper in the cached stack, and the
    // rest is compared from there.
    if (current[first] != cached[first]) {
        if (first + 1 >= kFrames) {
            return false;
        }
        bool found = false;
        // With first 0, current A B C and cached X Y B C, the search finds B at index 2, so the
        // comparison below runs from current 1 and cached 2 and reports a repeat.
        for (j = first + 2; j < kFrames && cached[j] != nullptr; ++j) {
            if (cached[j] == current[first + 1]) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
        i = first + 1;
    }
    // Ends with the current frames. A shorter cached stack fails here, since its zero entries
    // match no captured frame, while a longer one that agrees so far counts as a repeat.
    for (int t = 0; i + t < count && j + t < kFrames; ++t) {
        if (current[i + t] != cached[j + t]) {
            return false;
        }
    }
    return true;
}

// Saves a copy of the kFrames entries as the calling thread's last backtrace, creating and
// registering its node on first use. When an allocation fails it returns silently; the cost is
// that a later repeat may be printed again.
void storeBacktrace(void *const *frames) {
    auto *node = static_cast<MOXOsapiThreadBacktraceNode *>(MOXOsapiThread_getTss(gCache.key));
    if (node == nullptr) {
        MOXOsapiHeap_allocateStructure(&node, struct MOXOsapiThreadBacktraceNode);
        if (node == nullptr) {
            return;
        }
        {
            auto list = lockList();
            MOXOsapiInlineList_addNodeToBack(&gCache.nodes, &node->node);
        }
        // If the thread cannot keep the pointer, the node would never be found again by this
        // thread, so it is taken off the list and freed. The lock is released before the heap and
        // pthread calls.
        if (!MOXOsapiThread_setTss(gCache.key, node)) {
            {
                auto list = lockList();
                MOXOsapiInlineList_removeNode(&gCache.nodes, &node->node);
            }
            MOXOsapiHeap_freeStructure(node);
            return;
        }
    }
    void **copy = nullptr;
    MOXOsapiHeap_allocateArray(&copy, kFrames, void *);
    if (copy == nullptr) {
        return;
    }
    // The new array is filled before the old one is freed, so a failed allocation above leaves the
    // previous backtrace in place.
    memcpy(copy, frames, sizeof(void *) * kFrames);
    if (node->frames != nullptr) {
        MOXOsapiHeap_freeArray(node->frames);
    }
    node->frames = copy;
}

// Repeats short and interrupted writes until all is out, and gives up silently on any other
// failure. It uses nothing but write, as the signal handler calls it.
void writeAll(int fd, const char *text, size_t length) {
    while (length > 0) {
        const ssize_t done = write(fd, text, length);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;
        }
        text += done;
        length -= static_cast<size_t>(done);
    }
}

} // namespace

extern "C" {

// Hands out the same static object on each call. The key functions below take a factory but do not
// use it.
MOXOsapiThreadTssFactory *MOXOsapiThread_createTssFactory(void) {
    return &gTssFactory;
}

// There is nothing to free, because the factory is a static object.
int MOXOsapiThread_deleteTssFactory(MOXOsapiThreadTssFactory *) {
    return 0;
}

// Stores the key only on success. The destructor is dropped unless enableTssDestructors was called
// with a nonzero value before; the key then works, but nothing is released when a thread ends.
int MOXOsapiThread_createKeyWithDtor(unsigned int *key, MOXOsapiThreadTssFactory *,
                                     MOXOsapiThreadTssDestructor destructor) {
    pthread_key_t created;
    if (pthread_key_create(&created, gTssDestructorsEnabled ? destructor : nullptr) != 0) {
        return 0;
    }
    *key = static_cast<unsigned int>(created);
    return 1;
}

int MOXOsapiThread_createKey(unsigned int *key, MOXOsapiThreadTssFactory *factory) {
    return MOXOsapiThread_createKeyWithDtor(key, factory, nullptr);
}

int MOXOsapiThread_deleteKey(MOXOsapiThreadTssFactory *, unsigned int key) {
    return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0 ? 1 : 0;
}

int MOXOsapiThread_setTss(unsigned int key, void *value) {
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0 ? 1 : 0;
}

void *MOXOsapiThread_getTss(unsigned int key) {
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

unsigned int MOXOsapiThread_getInvalidTssKey(void) {
    return MOX_OSAPI_THREAD_TSS_KEY_INVALID;
}

// Keys 0 to 1023 are accepted, so 0 is a usable key and must not be taken to mean "no key".
int MOXOsapiThread_isTssKeyValid(unsigned int key) {
    return key < 1024 ? 1 : 0;
}

// Must be called before enableBacktraceSupport if a thread's cached backtrace is to be freed at
// thread exit; otherwise it stays on the list until finalizeCachedBacktrace or tearDownCache
// releases it.
void MOXOsapiThread_enableTssDestructors(int enable) {
    gTssDestructorsEnabled = enable;
}

int MOXOsapiThread_tssDestructorsAreEnabled(void) {
    return gTssDestructorsEnabled;
}

// Sets up the cache and installs the logging hook; returns 1 on success. A further call only sets
// the hook again and ignores its factory argument. It takes no lock around the set-up, so two
// threads must not make the first call at once.
int MOXOsapiThread_enableBacktraceSupport(MOXOsapiThreadTssFactory *factory) {
    if (gCache.factory != nullptr) {
        MOXLog_logBacktrace = MOXOsapiThread_logBacktrace;
        return 1;
    }
    const char *failed = nullptr;
    if (factory != nullptr) {
        gCache.factory = factory;
        gCache.factoryShared = 1;
    } else {
        gCache.factory = MOXOsapiThread_createTssFactory();
        gCache.factoryShared = 0;
    }
    if (gCache.factory == nullptr) {
        failed = "Backtrace TSS factory";
    } else if (!MOXOsapiThread_createKeyWithDtor(&gCache.key, gCache.factory,
                                                 MOXOsapiThread_backtraceTssDestructor)) {
        gCache.key = MOX_OSAPI_THREAD_TSS_KEY_INVALID;
        failed = "Backtrace TSS key";
    } else {
        MOXOsapiInlineList_initialize(&gCache.nodes);
        gCache.mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (gCache.mutex == nullptr) {
            failed = "Backtrace mutex";
        }
    }
    if (failed != nullptr) {
        MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_OSAPI,
                            "MOXOsapiThread_enableBacktraceTss", &MOX_LOG_CREATION_FAILURE_s,
                            failed);
        // The key exists but the cache is not marked initialized: delete it here.
        if (gCache.factory != nullptr && MOXOsapiThread_isTssKeyValid(gCache.key)) {
            MOXOsapiThread_deleteKey(gCache.factory, gCache.key);
            gCache.key = MOX_OSAPI_THREAD_TSS_KEY_INVALID;
        }
        tearDownCache();
        MOXOsapiLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "Backtrace TSS");
        MOXLog_logBacktrace = nullptr;
        return 0;
    }
    // Set last, once key, list and mutex exist, because loggers test this flag before using them;
    // the hook is installed only after it.
    pavo::storeSeqCst(gCache.initialized, 1);
    MOXLog_logBacktrace = MOXOsapiThread_logBacktrace;
    return 1;
}

void MOXOsapiThread_disableBacktraceSupport(void) {
    // The hook goes first so that new log messages stop coming in before the cache is taken apart.
    MOXLog_logBacktrace = nullptr;
    tearDownCache();
}

// Logs the calling thread's stack from firstFrame on, unless it repeats the cached one. Mode 2 or
// a call for a SIGSEGV resolves names with addr2line, modes 0 and 1 print the system's symbol
// strings, and any other mode prints nothing but still updates the cache.
void MOXOsapiThread_logBacktrace(int firstFrame, int mode, int fromSigsegvHandler) {
    // Cleared in full: the zero entries past the captured depth are what isRepeat takes as the end
    // of a cached stack.
    void *frames[kFrames] = {};
    const int count = backtrace(frames, kFrames);
    // Frame 0 lies in this function itself, so a firstFrame of 1 leaves it out. Negative values
    // count as 0.
    const int first = firstFrame < 0 ? 0 : firstFrame;
    if (count < first) {
        return;
    }
    const bool cached = pavo::loadSeqCst(gCache.initialized) != 0;
    // Both limits protect isRepeat, which reads entry first of each array without checking it.
    if (cached && count > first && first < kFrames) {
        auto *node = static_cast<MOXOsapiThreadBacktraceNode *>(MOXOsapiThread_getTss(gCache.key));
        if (node != nullptr && node->frames != nullptr &&
            isRepeat(frames, count, node->frames, first)) {
            return;
        }
    }
    if (mode == 2 || fromSigsegvHandler) {
        printResolved(frames, first, count);
    } else if (mode == 0 || mode == 1) {
        char **symbols = backtrace_symbols(frames, count);
        if (symbols != nullptr) {
            MOXOsapiThread_printFrame("\tBacktrace:\n");
            for (int i = first; i < count; ++i) {
                MOXOsapiThread_printFrame("\t#%d\t%s\n", i, symbols[i]);
            }
            free(symbols); // allocated by the system, released with its allocator
        }
    }
    // A fault report leaves the cache as it is and so avoids its allocations and lock.
    if (fromSigsegvHandler || !cached) {
        return;
    }
    storeBacktrace(frames);
}

// Drops the cached backtrace of node, or of the calling thread when node is NULL. With removeNode
// 0 the empty node stays registered for the next store; otherwise it is unlinked and freed as
// well. After a teardown it does nothing, since the nodes have been freed already.
void MOXOsapiThread_finalizeCachedBacktrace(int removeNode, MOXOsapiThreadBacktraceNode *node,
                                            void *) {
    if (!pavo::loadSeqCst(gCache.initialized)) {
        return;
    }
    if (node == nullptr) {
        node = static_cast<MOXOsapiThreadBacktraceNode *>(MOXOsapiThread_getTss(gCache.key));
        if (node == nullptr) {
            return;
        }
    }
    if (node->frames != nullptr) {
        MOXOsapiHeap_freeArray(node->frames);
        node->frames = nullptr;
    }
    if (removeNode) {
        {
            auto list = lockList();
            MOXOsapiInlineList_removeNode(&gCache.nodes, &node->node);
        }
        // When pthread runs the destructor it has already set the slot to NULL. On a direct call
        // the slot still holds this node and must be cleared, or the next log message would read
        // freed memory.
        if (MOXOsapiThread_getTss(gCache.key) == node) {
            MOXOsapiThread_setTss(gCache.key, nullptr);
        }
        MOXOsapiHeap_freeStructure(node);
    }
}

// Runs at thread exit, and only for a key created while destructors were enabled.
void MOXOsapiThread_backtraceTssDestructor(void *value) {
    if (value != nullptr) {
        MOXOsapiThread_finalizeCachedBacktrace(1, static_cast<MOXOsapiThreadBacktraceNode *>(value),
                                               nullptr);
    }
}

// Returns 1 when a handler is in place, be it this one or another: any setting other than the
// default, including an ignored signal, is left untouched.
int MOXOsapiThread_installSigsegvHandler(void) {
    struct sigaction current;
    if (sigaction(SIGSEGV, nullptr, &current) != 0) {
        return 0;
    }
    if (current.sa_handler != SIG_DFL) {
        return 1;
    }
    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void *warm[2];
    backtrace(warm, 2);
    struct sigaction action;
    // With no flags set, SIGSEGV stays blocked while its handler runs, which the raise at the end
    // of the handler relies on.
    memset(&action, 0, sizeof(action));
    action.sa_handler = MOXOsapiThread_onSigsegvHandler;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, nullptr) == 0 ? 1 : 0;
}

// Runs on the faulting thread: only async-signal-safe calls. The raw frames
// go to standard error; names are resolved only on the normal fatal-log path.
void MOXOsapiThread_onSigsegvHandler(int signalNumber) {
    if (signalNumber != SIGSEGV) {
        return;
    }
    const uintptr_t self = static_cast<uintptr_t>(pthread_self());
    // fetch_add gives the value before the addition, so calls that see 0 to 19 may print and later
    // ones are silent until the count is reset. The thread check also stops the same thread from
    // printing twice in a row.
    const uint64_t before = gSigsegvCount.fetch_add(1);
    if (before < 20 && gSigsegvLastThread.load() != self) {
        gSigsegvLastThread.store(self);
        // Removes the registered fatal-error listener and its data before the report is written.
        MOXLog_onFatalErrorListenerMethod = nullptr;
        MOXLog_onFatalErrorListenerData = nullptr;
        static const char kLine[] = "Received signal SIGSEGV\n\tBacktrace:\n";
        writeAll(STDERR_FILENO, kLine, sizeof(kLine) - 1);
        void *frames[kFrames];
        const int count = backtrace(frames, kFrames);
        if (count > 0) {
            // Writes straight to the descriptor; unlike backtrace_symbols it does not call malloc,
            // whose state may be damaged at this point.
            backtrace_symbols_fd(frames, count, STDERR_FILENO);
        }
    }
    if (gRaiseOnHandler.load()) {
        // The default action is restored first, so the raised signal ends the process instead of
        // entering this handler again. As the signal is blocked here, it is delivered when the
        // handler returns.
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        return;
    }
    gSigsegvCount.store(0);
    gSigsegvLastThread.store(0);
}

// Takes effect at the next signal; may be called at any time because the flag is atomic.
void MOXOsapiThread_setRaiseSignalOnHandler(int raiseSignal) {
    gRaiseOnHandler.store(raiseSignal);
}

} // extern "C"
