/*
 * Builds the REDA objects in the order they depend on each other and takes them down the other way
 * round. After deleteDatabase or releaseDatabase has cleared the pointer, the next database call
 * makes a new one over the same area.
 */
#include "support/workerDatabase.h"

#include <gtest/gtest.h>

namespace pavo::test {

WorkerDatabase::WorkerDatabase(int maximumObjectsPerWorker, const char *workerName)
    : factory_(REDAWorkerFactory_new(maximumObjectsPerWorker)) {
    EXPECT_NE(factory_, nullptr) << "worker factory";
    if (factory_ != nullptr) {
        worker_ = REDAWorkerFactory_createWorker(factory_, workerName);
        EXPECT_NE(worker_, nullptr) << "worker " << workerName;
    }
}

WorkerDatabase::~WorkerDatabase() {
    EXPECT_TRUE(deleteDatabase()) << "database not empty at the end of the test";
    // The areas go after the database that may use them and before the factory that made them.
    for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
        REDAWorkerFactory_destroyExclusiveArea(factory_, *it);
    }
    REDAWorkerFactory_destroyExclusiveArea(factory_, databaseArea_);
    REDAWorkerFactory_delete(factory_);
}

REDAWorker *WorkerDatabase::worker(const char *name) {
    REDAWorker *w = REDAWorkerFactory_createWorker(factory_, name);
    EXPECT_NE(w, nullptr) << "worker " << name;
    return w;
}

REDAExclusiveArea *WorkerDatabase::area(int level, const char *name) {
    REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(factory_, level, name);
    EXPECT_NE(a, nullptr) << "area " << name;
    if (a != nullptr) {
        areas_.push_back(a);
    }
    return a;
}

// property matters only on the call that creates the database; later calls ignore it.
REDADatabase *WorkerDatabase::database(const REDADatabaseProperty *property) {
    if (database_ == nullptr) {
        if (databaseArea_ == nullptr) {
            databaseArea_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, kDatabaseLevel, "db");
        }
        database_ = REDADatabase_new(factory_, databaseArea_, property, worker_);
        EXPECT_NE(database_, nullptr) << "database";
    }
    return database_;
}

bool WorkerDatabase::deleteDatabase() {
    // If all four tries fail the pointer is kept, so a later call can try again.
    for (int i = 0; i < 4 && database_ != nullptr; ++i) {
        if (REDADatabase_delete(database_, worker_)) {
            database_ = nullptr;
        }
    }
    return database_ == nullptr;
}

// The destructor still destroys the database's area and the factory, so the caller must delete the
// database before this object ends.
REDADatabase *WorkerDatabase::releaseDatabase() {
    REDADatabase *d = database_;
    database_ = nullptr;
    return d;
}

} // namespace pavo::test
