// A worker factory with its main worker, exclusive areas made on demand and
// a database made on first use; the end deletes them in reverse order and
// fails the test when the database cannot be deleted (it still has tables).
#ifndef tests_support_workerDatabase_h
#define tests_support_workerDatabase_h
#include <vector>

#include "reda/reda_database.h"
#include "reda/reda_worker.h"

namespace pavo::test {

class WorkerDatabase {
  public:
    static constexpr int kDatabaseLevel = 100;

    explicit WorkerDatabase(int maximumObjectsPerWorker = 256, const char *workerName = "main");
    ~WorkerDatabase();
    WorkerDatabase(const WorkerDatabase &) = delete;
    WorkerDatabase &operator=(const WorkerDatabase &) = delete;

    REDAWorkerFactory *factory() const { return factory_; }
    REDAWorker *worker() const { return worker_; }
    // One more worker of the factory.
    REDAWorker *worker(const char *name);
    // An exclusive area destroyed at the end.
    REDAExclusiveArea *area(int level, const char *name);
    // The database, made on the first call over its own area of
    // kDatabaseLevel with property (NULL: the defaults).
    REDADatabase *database(const REDADatabaseProperty *property = nullptr);
    REDAExclusiveArea *databaseArea() const { return databaseArea_; }
    // Deletes the database now; a delete that finds records still being
    // finalized is retried a few times. True when it is gone (or never was).
    bool deleteDatabase();
    // Hands the database to the caller, who deletes it.
    REDADatabase *releaseDatabase();

  private:
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    REDAExclusiveArea *databaseArea_ = nullptr;
    REDADatabase *database_ = nullptr;
    std::vector<REDAExclusiveArea *> areas_;
};

} // namespace pavo::test

#endif
