/*
 * Drives the System V shared memory and semaphore wrappers of osapi and checks them against what
 * the kernel itself reports through shmctl, semctl and ipcs. Each test takes its keys from testKey
 * with numbers of its own and holds them in a KeyGuard, which clears the key before and after.
 * Owners that must be dead, or another user, are real processes made with fork. A second handle on
 * the same key shows what one handle's calls do to the state both share.
 */
#include "log/log_log.h"
#include "log/log_mask.h"
#include "osapi/osapi_sharedMemory.h"
#include "support/logCapture.h"
#include "support/network.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Every level of osapi.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(MOXOsapiLog_setBitmaps, 0xFF) {}
};

// Keeps keys apart between tests by n and between processes by the low 16 bits of the pid. Pid
// 0x1234 with n = 3 gives 0x5A012343. n has to stay within 0 to 15, or it runs into the pid bits.
// A forked child would compute another key, so children use the key their parent made.
uint32_t testKey(int n) {
    return 0x5A000000u | (uint32_t(getpid() & 0xFFFF) << 4) | uint32_t(n);
}

// Removes whatever a test left behind under its key.
struct KeyGuard {
    uint32_t key;
    // Cleaning first matters as well: a leftover under the same key would make an exclusive create
    // report EXISTS.
    explicit KeyGuard(uint32_t k) : key(k) { clean(); }
    ~KeyGuard() { clean(); }
    void clean() const {
        // Size 0 without IPC_CREAT only looks the key up, so a key with no segment gives a
        // negative result and is skipped. An id of 0 is valid, hence the test for >= 0.
        const int id = shmget(static_cast<key_t>(key), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        // Semaphore sets have a key space apart from segments, so the same key needs a lookup of
        // its own.
        const int sem = semget(static_cast<key_t>(key), 0, 0);
        if (sem >= 0)
            semctl(sem, 0, IPC_RMID);
    }
};

// Returns the pid of a child that has exited and been reaped. Without the waitpid the child would
// stay a zombie, which kill() still reports as an existing process.
pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

using pavo::test::run;

TEST(SharedMemorySegment, CreateWritesTheHeaderWithPrivateMode) {
    KeyGuard key(testKey(1));
    MOXOsapiSharedMemorySegment seg;
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    ASSERT_EQ(MOXOsapiSharedMemorySegment_create(&seg, &status, key.key, 1000, 4242), 1);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED);
    EXPECT_EQ(seg.header->userSize, 1000);
    EXPECT_EQ(seg.header->ownerPid, 4242);
    EXPECT_EQ(seg.header->key, static_cast<int32_t>(key.key));
    // The 1000 user bytes plus a 16-byte header, the same 16 that separate header and userAddress.
    EXPECT_EQ(seg.header->totalSize, 1016);
    EXPECT_EQ(static_cast<unsigned char *>(seg.userAddress) -
                  reinterpret_cast<unsigned char *>(seg.header),
              16);

    // ipcs: key shmid owner perms bytes ...
    char hex[16];
    // ipcs prints keys as 0x and eight hex digits, so the key is formatted alike and compared as
    // text.
    std::snprintf(hex, sizeof(hex), "0x%08x", key.key);
    std::istringstream in(run("ipcs -m"));
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string k, id, owner, perms, bytes;
        w >> k >> id >> owner >> perms >> bytes;
        if (k == hex) {
            found = true;
            EXPECT_EQ(perms, "600");
            EXPECT_EQ(bytes, "1016");
        }
    }
    EXPECT_TRUE(found);

    MOXOsapiSharedMemorySegment again;
    status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    // The key is taken, so create refuses instead of attaching, even though the size is the same.
    EXPECT_EQ(MOXOsapiSharedMemorySegment_create(&again, &status, key.key, 1000, 1), 0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);

    // Another handle sees the owner cleared by delete.
    MOXOsapiSharedMemorySegment other;
    // Attached before the delete on purpose: a removed segment stays mapped until its last detach,
    // which is what lets the header be read afterwards.
    ASSERT_EQ(MOXOsapiSharedMemorySegment_attach(&other, &status, key.key), 1);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED);
    ASSERT_EQ(MOXOsapiSharedMemorySegment_delete(&seg), 1);
    EXPECT_EQ(seg.segmentId, -1);
    EXPECT_EQ(other.header->ownerPid, 0);
    EXPECT_EQ(MOXOsapiSharedMemorySegment_detach(&other), 1);
    // A second detach on the same handle reports failure instead of unmapping again.
    EXPECT_EQ(MOXOsapiSharedMemorySegment_detach(&other), 0);
    EXPECT_EQ(MOXOsapiSharedMemorySegment_attach(&other, &status, key.key), 0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST);
}

TEST(SharedMemorySegment, WiderModeFromTheSetting) {
    KeyGuard key(testKey(2));
    MOXOsapiSharedMemory_setPermissions(0660);
    MOXOsapiSharedMemorySegment seg;
    ASSERT_EQ(MOXOsapiSharedMemorySegment_create(&seg, nullptr, key.key, 8, 1), 1);
    // The setting outlives the create that used it, so the default is put back for the segments
    // made later in this process.
    MOXOsapiSharedMemory_setPermissions(MOX_OSAPI_SHARED_MEMORY_PERMISSIONS_DEFAULT);
    shmid_ds info{};
    ASSERT_EQ(shmctl(seg.segmentId, IPC_STAT, &info), 0);
    // The kernel keeps state flags in mode beside the permission bits, so only the lowest nine are
    // compared.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0660u);
    MOXOsapiSharedMemorySegment_delete(&seg);
}

// first stays attached for the whole test and serves as a window on the header, while second makes
// the takeover attempts. The owner's pid in the header decides whether an attempt may succeed.
TEST(SharedMemorySegment, TakeOverOnlyFromADeadOwner) {
    KeyGuard key(testKey(3));
    MOXOsapiSharedMemorySegment first;
    int32_t status = 0;
    // The parent is a process that is surely not this one and is normally alive, which makes it a
    // fit owner for the refusal below.
    ASSERT_EQ(MOXOsapiSharedMemorySegment_createOrAttach(&first, &status, key.key, 64, getppid()),
              1);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED);

    // The recorded owner (our parent) is alive: refused, left detached.
    MOXOsapiSharedMemorySegment second;
    EXPECT_EQ(MOXOsapiSharedMemorySegment_createOrAttach(&second, &status, key.key, 64, getpid()),
              0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);
    EXPECT_EQ(second.header, nullptr);
    EXPECT_EQ(first.header->ownerPid, getppid());

    MOXOsapiSharedMemorySegment_setIgnoreTaskAlive(1);
    // With the liveness check switched off, the living parent no longer protects the segment and
    // 77 is recorded as owner. The switch is global to the process, so it goes back to 0 right
    // after.
    EXPECT_EQ(MOXOsapiSharedMemorySegment_createOrAttach(&second, &status, key.key, 64, 77), 1);
    MOXOsapiSharedMemorySegment_setIgnoreTaskAlive(0);
    EXPECT_EQ(first.header->ownerPid, 77);
    MOXOsapiSharedMemorySegment_detach(&second);

    // Three owners that count as gone: a reaped process, the 0 that delete leaves in the header,
    // and a negative value. kill() takes 0 and negative numbers for process groups, so they can't
    // simply be probed like a pid.
    for (const int32_t dead : {static_cast<int32_t>(deadPid()), 0, -5}) {
        first.header->ownerPid = dead;
        ASSERT_EQ(
            MOXOsapiSharedMemorySegment_createOrAttach(&second, &status, key.key, 64, getpid()), 1)
            << dead;
        EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED);
        EXPECT_EQ(first.header->ownerPid, getpid());
        // Detaching keeps the segment in existence, so the next value again meets an existing one.
        MOXOsapiSharedMemorySegment_detach(&second);
    }
    MOXOsapiSharedMemorySegment_delete(&first);
}

// Another user's segment is refused whether it names another owner, or names
// this user while made by the other one (its creator keeps an owner's rights).
TEST(SharedMemorySegment, AnotherUsersSegmentIsNeverTakenOver) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the segment away";
    constexpr uid_t kOther = 54321;
    for (const bool madeByOther : {false, true}) {
        SCOPED_TRACE(madeByOther ? "made by the other user, given to us" : "given away by us");
        // Declared inside the loop so that the second round starts without the segment of the
        // first.
        KeyGuard key(testKey(4));
        // A dead owner would normally permit a takeover, so a refusal here can only come from the
        // user check.
        const pid_t dead = deadPid();
        if (madeByOther) {
            // A process of the other user makes it, then names root its owner.
            const pid_t maker = fork();
            if (maker == 0) {
                MOXOsapiSharedMemorySegment seg;
                shmid_ds info{};
                // The order counts: setuid has to come before the create for the segment's creator
                // to be the other user. The && chain stops at the first step that fails.
                const bool ok =
                    setuid(kOther) == 0 &&
                    MOXOsapiSharedMemorySegment_create(&seg, nullptr, key.key, 64, dead) == 1 &&
                    shmctl(seg.segmentId, IPC_STAT, &info) == 0;
                // Only uid changes. The creator's uid stays kOther, and being the creator is what
                // lets this process still issue IPC_SET without root.
                info.shm_perm.uid = 0;
                // The exit code carries the outcome, as a test failure recorded in the child would
                // not reach the parent.
                _exit(ok && shmctl(seg.segmentId, IPC_SET, &info) == 0 ? 0 : 1);
            }
            int status = -1;
            ASSERT_EQ(waitpid(maker, &status, 0), maker);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            MOXOsapiSharedMemorySegment seg;
            ASSERT_EQ(MOXOsapiSharedMemorySegment_create(&seg, nullptr, key.key, 64, dead), 1);
            shmid_ds info{};
            // IPC_SET writes uid, gid and mode together, so the current values are read first and
            // only the uid is replaced.
            ASSERT_EQ(shmctl(seg.segmentId, IPC_STAT, &info), 0);
            info.shm_perm.uid = kOther;
            ASSERT_EQ(shmctl(seg.segmentId, IPC_SET, &info), 0);
            MOXOsapiSharedMemorySegment_detach(&seg);
        }
        MOXOsapiSharedMemorySegment other;
        int32_t status = 0;
        EXPECT_EQ(
            MOXOsapiSharedMemorySegment_createOrAttach(&other, &status, key.key, 64, getpid()), 0);
        EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);
        MOXOsapiSharedMemorySegment look;
        // A plain attach still works for root and shows that the refused attempt left the recorded
        // owner alone.
        ASSERT_EQ(MOXOsapiSharedMemorySegment_attach(&look, nullptr, key.key), 1);
        EXPECT_EQ(look.header->ownerPid, dead);
        MOXOsapiSharedMemorySegment_detach(&look);
    }
}

TEST(SharedMemorySegment, OversizedRequestFailsBeforeAnySystemCall) {
    KeyGuard key(testKey(5));
    LogCapture log;
    MOXOsapiSharedMemorySegment seg;
    int32_t status = MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET;
    // 0x7FFFFFF0 plus the 16 header bytes is 0x80000000, one more than an int32_t can hold.
    EXPECT_EQ(MOXOsapiSharedMemorySegment_create(&seg, &status, key.key, 0x7FFFFFF0, 1), 0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET);
    EXPECT_EQ(MOXOsapiSharedMemorySegment_createOrAttach(&seg, &status, key.key, -1, 1), 0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET);
    // Looks the key up directly to prove that neither refused call left a segment behind.
    EXPECT_LT(shmget(static_cast<key_t>(key.key), 0, 0), 0);
    EXPECT_FALSE(log.lines().empty());
}

int semValue(const MOXOsapiSharedMemorySemMutex &m) {
    return semctl(m.semId, 0, GETVAL);
}

// A free mutex has the semaphore value 1 and a held one 0. Nested takes by the owner don't lower
// it further, so the value returns to 1 only with the last give.
TEST(SharedMemorySemMutex, MutexIsRecursiveAndOwned) {
    KeyGuard key(testKey(6));
    MOXOsapiSharedMemorySemMutex m;
    int32_t status = 0;
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_createOrAttach(&m, &status, key.key,
                                                          MOX_OSAPI_SHARED_MEMORY_MUTEX),
              1);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED);
    EXPECT_EQ(semValue(m), 1);
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_take(&m, &status, 2), 1);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_OK);
    // Were the mutex not recursive, this second take would block forever on the test's own first
    // one.
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_take(&m, &status, 2), 1);
    EXPECT_EQ(semValue(m), 0);

    struct Arg {
        MOXOsapiSharedMemorySemMutex *m;
        int32_t status;
        int result;
    } arg{&m, 0, -1};
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void *p) -> void * {
            auto *a = static_cast<Arg *>(p);
            // Uses the same handle from another thread of the same process, so the refusal shows
            // that ownership goes by thread, not by process or handle.
            a->result = MOXOsapiSharedMemorySemMutex_give(a->m, &a->status, 2);
            return nullptr;
        },
        &arg);
    pthread_join(t, nullptr);
    EXPECT_EQ(arg.result, 0);
    EXPECT_EQ(arg.status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_OWNER);

    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_give(&m, &status, 2), 1);
    EXPECT_EQ(semValue(m), 0); // still held once
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_give(&m, &status, 2), 1);
    EXPECT_EQ(semValue(m), 1);

    MOXOsapiSharedMemorySemMutex other;
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_createOrAttach(&other, &status, key.key, 2), 1);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED);
    // Detaching one handle leaves the set in place, which is why the delete through m still
    // succeeds.
    EXPECT_EQ(MOXOsapiSharedMemorySemMutex_detach(&other, 2), 1);
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_delete(&m, 2), 1);
    // The handle is detached and its set removed, so take has to fail here instead of blocking.
    EXPECT_EQ(MOXOsapiSharedMemorySemMutex_take(&other, &status, 2), 0);
}

TEST(SharedMemorySemMutex, MutexHeldByADeadProcessIsReleased) {
    KeyGuard key(testKey(7));
    MOXOsapiSharedMemorySemMutex m;
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_create(&m, nullptr, key.key, 2), 1);
    const pid_t child = fork();
    if (child == 0) {
        MOXOsapiSharedMemorySemMutex c;
        MOXOsapiSharedMemorySemMutex_attach(&c, nullptr, key.key, 2);
        MOXOsapiSharedMemorySemMutex_take(&c, nullptr, 2);
        // No give is called. The kernel applies semaphore undo at process exit, also after _exit,
        // and that brings the value back to 1.
        _exit(0); // dies holding it
    }
    // Waiting for the exit makes sure the release has taken place before the value is read.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(semValue(m), 1);
    MOXOsapiSharedMemorySemMutex_delete(&m, 2);
}

// Kind 1 stops at 1 however often it is given, while kind 0 counts. Two gives leave 1 and 2, and
// one take each then leaves 0 and 1.
TEST(SharedMemorySemMutex, BinaryAndCountingGives) {
    KeyGuard kb(testKey(8)), kc(testKey(9));
    MOXOsapiSharedMemorySemMutex b, c;
    int32_t status = 0;
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_create(&b, &status, kb.key, 1), 1);
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_create(&c, &status, kc.key, 0), 1);
    EXPECT_EQ(semValue(b), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(MOXOsapiSharedMemorySemMutex_give(&b, &status, 1), 1);
        ASSERT_EQ(MOXOsapiSharedMemorySemMutex_give(&c, &status, 0), 1);
    }
    EXPECT_EQ(semValue(b), 1);
    EXPECT_EQ(semValue(c), 2);
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_take(&b, &status, 1), 1);
    EXPECT_EQ(semValue(b), 0);
    ASSERT_EQ(MOXOsapiSharedMemorySemMutex_take(&c, &status, 0), 1);
    EXPECT_EQ(semValue(c), 1);
    EXPECT_EQ(MOXOsapiSharedMemorySemMutex_create(&c, &status, kc.key, 0), 0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS);
    EXPECT_STREQ(ALL_METHOD_NAME[8], "MOXOsapiSharedMemoryBinarySemaphore_ive");
    EXPECT_STREQ(ALL_METHOD_NAME[15], "MOXOsapiSharedMemoryMutex_lock");
    {
        LogCapture log;
        // Kind 5 is none of the kinds used in these tests and is refused as a broken precondition,
        // before the count of c could change.
        EXPECT_EQ(MOXOsapiSharedMemorySemMutex_give(&c, &status, 5), 0);
        EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR);
        EXPECT_TRUE(log.contains("precondition"));
    }
    MOXOsapiSharedMemorySemMutex_delete(&b, 1);
    MOXOsapiSharedMemorySemMutex_delete(&c, 0);
}

TEST(SharedMemorySemMutex, UninitializedSetIsRefused) {
    KeyGuard key(testKey(10));
    // A bare semget yields a set whose setup was never completed, as a process would find it if it
    // looked between another's creation and initialization.
    const int raw = semget(static_cast<key_t>(key.key), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(raw, 0);
    LogCapture log;
    MOXOsapiSharedMemorySemMutex m;
    int32_t status = 0;
    EXPECT_EQ(MOXOsapiSharedMemorySemMutex_attach(&m, &status, key.key, 1), 0);
    EXPECT_EQ(status, MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST);
    // The refused handle holds no id, so nothing can later operate on the half-made set through
    // it.
    EXPECT_EQ(m.semId, -1);
    EXPECT_TRUE(log.contains("has not been initialized"));
    EXPECT_EQ(MOXOsapiSharedMemorySemMutex_useRobustMutex(), 0);
}

} // namespace
