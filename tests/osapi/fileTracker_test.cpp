// File tracker: new, changed (by times and by digest alone) and deleted files,
// per-listener subscriptions, quiet rounds and refused properties.
#include "osapi/osapi_fileTracker.h"

#include "osapi/osapi_file.h"
#include "osapi/osapi_semaphore.h"
#include "periph_log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs a polling tracker on files in a temporary directory and checks which events reach which
// listener, in what order and how often. The tracker calls back into a Recorder, which stores each
// event under its mutex and wakes the test waiting on its condition variable. Expected events are
// awaited with waitFor. The absence of events is checked by calling settle, which lets a full poll
// round pass, and then comparing size. Files are replaced by rename, so each rewrite is a single
// change to the tracker.
struct Seen {
    int kind;
    std::string name;
    MOXNtpTime modification;
};

// Collects the events of one listener.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Seen> events;

    // Static so that it fits the tracker's callback pointer, with the Recorder travelling in self.
    // The fields are copied, the name into a std::string, so the record does not depend on the
    // event after the callback returns.
    static void onEvent(void *self, const MOXOsapiFileTrackerEvent *e) {
        auto *r = static_cast<Recorder *>(self);
        std::lock_guard<std::mutex> g(r->mutex);
        r->events.push_back({e->kind, e->fileName, e->modificationTime});
        r->cv.notify_all();
    }
    // The result holds the address of this Recorder, so every copy of the listener reports into
    // the same object.
    MOXOsapiFileTrackerListener listener() { return {this, &Recorder::onEvent}; }
    // Waits until count events arrived; false after a generous 30 s.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> l(mutex);
        // The condition is tested before sleeping, so events that came earlier count and a
        // spurious wake-up does not end the wait. More than count also passes, which is why tests
        // check the exact number separately after settle.
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return events.size() >= count; });
    }
    size_t size() {
        std::lock_guard<std::mutex> g(mutex);
        return events.size();
    }
    // Returns a copy made under the lock, since a later push_back may move the vector's elements.
    // An index not yet recorded throws.
    Seen at(size_t i) {
        std::lock_guard<std::mutex> g(mutex);
        return events.at(i);
    }
};

// Replaces the file in one step, so that no round sees it half written.
void writeFile(const std::string &path, const char *content) {
    // The temporary name is in the same directory, hence on the same file system, as rename needs
    // to replace the target in one step.
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs(content, f);
    fclose(f);
    ASSERT_EQ(0, rename(tmp.c_str(), path.c_str()));
}

class FileTrackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pavo_tracker_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        // Value-initialised, so fields that are not set here are zero. The period and the thread
        // name must be set, because zero and an empty name are refused, as RefusedProperties
        // shows.
        MOXOsapiFileTrackerProperty p{};
        p.detectionKind = MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_POLLING;
        p.pollPeriod = 20;
        strcpy(p.threadName, "pavoFileTrk");
        tracker_ = MOXOsapiFileTracker_new(&p);
        ASSERT_NE(nullptr, tracker_);
    }
    void TearDown() override {
        // The tracker goes first, so that removing the files is not seen as deletions.
        MOXOsapiFileTracker_delete(tracker_);
        // unlink simply fails for names a test did not create. rmdir needs an empty directory, so
        // a new file name used in a test has to be added to this list.
        for (const char *n : {"/a", "/b", "/sentinel"})
            unlink((dir_ + n).c_str());
        rmdir(dir_.c_str());
    }
    // A whole poll round passes: a file of its own appears and then vanishes,
    // so a round that began after the call has looked at every file.
    void settle() {
        Recorder sentinel;
        MOXOsapiFileTrackerListener l = sentinel.listener();
        const std::string path = dir_ + "/sentinel";
        ASSERT_EQ(1, MOXOsapiFileTracker_startTrackingFile(tracker_, &l, path.c_str()));
        writeFile(path, "s");
        const bool appeared = sentinel.waitFor(1);
        // Each step runs only if the one before succeeded, so a missing first event does not cost
        // a second 30 s wait. The result is kept and asserted after the subscription has ended.
        const bool vanished = appeared && unlink(path.c_str()) == 0 && sentinel.waitFor(2);
        // The sentinel's listener must not outlive its subscription.
        EXPECT_EQ(1, MOXOsapiFileTracker_stopTrackingFile(tracker_, &l, path.c_str()));
        EXPECT_TRUE(vanished);
    }

    std::string dir_;
    MOXOsapiFileTracker *tracker_ = nullptr;
};

TEST_F(FileTrackerTest, NewChangedAndDeleted) {
    Recorder r;
    MOXOsapiFileTrackerListener l = r.listener();
    std::string path = dir_ + "/a";
    ASSERT_EQ(1, MOXOsapiFileTracker_startTrackingFile(tracker_, &l, path.c_str()));
    settle();
    EXPECT_EQ(0u, r.size()); // a missing file stays quiet

    writeFile(path, "first");
    ASSERT_TRUE(r.waitFor(1));
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_NEW, r.at(0).kind);
    EXPECT_EQ(path, r.at(0).name);
    // A new file comes with its real modification time, unlike the deletion below, which reports
    // zero.
    EXPECT_NE(0, r.at(0).modification.sec);
    settle();
    EXPECT_EQ(1u, r.size()); // reported once

    // New content of the same length with the modification time put back
    // (as touch -r does). The status-change time cannot be put back, so the
    // tracker's record of it is brought level too: only the digest differs.
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    // The rewrite, the restored times and the edit of the node all happen under the list mutex, so
    // that no round falls between them and reports the change by its times.
    ASSERT_EQ(MOX_OSAPI_SEMAPHORE_STATUS_OK,
              MOXOsapiSemaphore_take(tracker_->fileInfoListMutex, nullptr));
    // Five characters, like "first", so the size gives nothing away.
    writeFile(path, "secnd");
    // utimensat expects the access time first and the modification time second.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
    // A node is found by listener and path together, and the lookup is made while the mutex is
    // held.
    MOXOsapiFileTrackerFileInfoNode *node =
        MOXOsapiFileTrackerFileInfoList_findNode(tracker_, &l, path.c_str());
    ASSERT_NE(nullptr, node);
    MOXNtpTime access, modification, statusChange;
    ASSERT_EQ(1, MOXOsapiFile_getTimestamps(path.c_str(), &access, &modification, &statusChange));
    // Shows that the modification time really went back, seconds and fraction, so the event below
    // cannot stem from it.
    EXPECT_EQ(node->lastModificationTime.sec, modification.sec);
    EXPECT_EQ(node->lastModificationTime.frac, modification.frac);
    // From here the recorded times equal those on disk, which leaves the digest as the only
    // difference the next round can find.
    node->lastStatusChangeTime = statusChange;
    ASSERT_EQ(MOX_OSAPI_SEMAPHORE_STATUS_OK, MOXOsapiSemaphore_give(tracker_->fileInfoListMutex));
    ASSERT_TRUE(r.waitFor(2));
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_CHANGED, r.at(1).kind);
    settle();
    EXPECT_EQ(2u, r.size());

    // A plain rewrite changes the times.
    writeFile(path, "third content");
    ASSERT_TRUE(r.waitFor(3));
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_CHANGED, r.at(2).kind);

    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_TRUE(r.waitFor(4));
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_DELETED, r.at(3).kind);
    // No file is left to read a time from, so the event carries zero in both parts.
    EXPECT_EQ(0, r.at(3).modification.sec);
    EXPECT_EQ(0u, r.at(3).modification.frac);
    settle();
    EXPECT_EQ(4u, r.size());
}

TEST_F(FileTrackerTest, ExistingUnchangedFileIsQuiet) {
    std::string path = dir_ + "/a";
    // Written before tracking starts, so this state is the baseline and not a NEW event, in
    // contrast to a file that appears later.
    writeFile(path, "steady");
    Recorder r;
    MOXOsapiFileTrackerListener l = r.listener();
    ASSERT_EQ(1, MOXOsapiFileTracker_startTrackingFile(tracker_, &l, path.c_str()));
    settle();
    EXPECT_EQ(0u, r.size());
    EXPECT_EQ(1, MOXOsapiFileTracker_stopTrackingFile(tracker_, &l, path.c_str()));
    writeFile(path, "after stop");
    settle();
    EXPECT_EQ(0u, r.size());
    PeriphLogCapture log;
    // The first stop removed the node, so a second one finds nothing, returns 0 and names the file
    // in the log.
    EXPECT_EQ(0, MOXOsapiFileTracker_stopTrackingFile(tracker_, &l, path.c_str()));
    EXPECT_TRUE(log.contains(("node for file '" + path + "'.").c_str()));
}

TEST_F(FileTrackerTest, ListenersSubscribeSeparately) {
    Recorder r1, r2;
    MOXOsapiFileTrackerListener l1 = r1.listener(), l2 = r2.listener();
    std::string a = dir_ + "/a", b = dir_ + "/b";
    // A subscription is the pair of listener and path. Repeating a pair is refused, while another
    // listener on the same file, or the same listener on another file, is accepted.
    ASSERT_EQ(1, MOXOsapiFileTracker_startTrackingFile(tracker_, &l1, a.c_str()));
    {
        PeriphLogCapture log;
        EXPECT_EQ(0, MOXOsapiFileTracker_startTrackingFile(tracker_, &l1, a.c_str()));
        EXPECT_TRUE(log.contains("the file is already being tracked by the same listener."));
    }
    ASSERT_EQ(1, MOXOsapiFileTracker_startTrackingFile(tracker_, &l2, a.c_str()));
    ASSERT_EQ(1, MOXOsapiFileTracker_startTrackingFile(tracker_, &l1, b.c_str()));
    writeFile(a, "x");
    ASSERT_TRUE(r1.waitFor(1));
    ASSERT_TRUE(r2.waitFor(1));
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_NEW, r1.at(0).kind);
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_NEW, r2.at(0).kind);

    // Drops l1 from both files and leaves l2 on a. The event for r2 below proves the tracker is
    // still running, so r1 staying at one event is a result of the stop and not of a stalled
    // tracker.
    EXPECT_EQ(1, MOXOsapiFileTracker_stopTrackingAllFilesPerListener(tracker_, &l1));
    writeFile(b, "y");
    unlink(a.c_str());
    ASSERT_TRUE(r2.waitFor(2));
    EXPECT_EQ(MOX_OSAPI_FILE_TRACKER_EVENT_DELETED, r2.at(1).kind);
    settle();
    EXPECT_EQ(1u, r1.size());
    EXPECT_EQ(1, MOXOsapiFileTracker_stopTrackingAllFiles(tracker_));
    // l2 was never stopped by itself, so its missing node shows that the call clears every
    // listener's subscriptions.
    EXPECT_EQ(nullptr, MOXOsapiFileTrackerFileInfoList_findNode(tracker_, &l2, a.c_str()));
}

// Each row breaks one property and keeps the others valid, so the specific text identifies the
// cause. The general creation message follows in all three cases.
TEST(FileTrackerProperty, RefusedProperties) {
    struct {
        int32_t kind;
        uint32_t period;
        const char *name;
        const char *text;
    } cases[] = {
        {MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_OS_NOTIFICATION, 10, "t", "OS_NOTIFICATION"},
        {MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_POLLING, 0, "t",
         "pollPeriod must be greater than 0."},
        {MOX_OSAPI_FILE_TRACKER_DETECTION_KIND_POLLING, 10, "",
         "null or empty threadName is not allowed."},
    };
    for (const auto &c : cases) {
        PeriphLogCapture log;
        MOXOsapiFileTrackerProperty p{};
        p.detectionKind = c.kind;
        p.pollPeriod = c.period;
        strcpy(p.threadName, c.name);
        EXPECT_EQ(nullptr, MOXOsapiFileTracker_new(&p)) << c.text;
        EXPECT_TRUE(log.contains(c.text));
        EXPECT_TRUE(log.contains("'struct MOXOsapiFileTracker' with size"));
    }
    // A null tracker is reported as failure with 0.
    EXPECT_EQ(0, MOXOsapiFileTracker_finalize(nullptr));
}

} // namespace
