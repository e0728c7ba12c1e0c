// pres/readerLoan.hpp: one take of everything a reader holds, finished when
// the scope ends: the built-in channels' and plugins' listeners take their
// reader's samples this way.
#ifndef pres_readerLoan_hpp
#define pres_readerLoan_hpp
#include <cstdint>

#include "pres/pres_common.h"
#include "pres/pres_psReader.h"
#include "pres/pres_sampleInfo.h"

namespace pavo::pres {

template <class Sample> class ReaderLoan {
  public:
    ReaderLoan(PRESLocalEndpoint *reader, REDAWorker *worker)
        : reader_(static_cast<PRESPsReader *>(static_cast<void *>(reader))), worker_(worker) {
        int32_t reason = PRES_RETURN_OK;
        ok_ = PRESPsReader_take(reader_, &reason, &data_, &dataCount_, &infos_, &count_, -1, -1, -1,
                                -1, worker) != 0;
    }
    ~ReaderLoan() {
        if (ok_) {
            (void)PRESPsReader_finish(reader_, data_, infos_, count_, 0, worker_);
        }
    }
    ReaderLoan(const ReaderLoan &) = delete;
    ReaderLoan &operator=(const ReaderLoan &) = delete;

    bool ok() const { return ok_; }
    int count() const { return count_; }
    // Null where the information has no sample (a dispose, say).
    Sample *sample(int i) const {
        return i < dataCount_ ? static_cast<Sample *>(data_[i]) : nullptr;
    }
    PRESSampleInfo &info(int i) const { return infos_[i]->info; }
    PRESPsReader *reader() const { return reader_; }

  private:
    PRESPsReader *reader_;
    REDAWorker *worker_;
    void **data_ = nullptr;
    PRESLoanedSampleInfo **infos_ = nullptr;
    int32_t dataCount_ = 0;
    int32_t count_ = 0;
    bool ok_ = false;
};

} // namespace pavo::pres
#endif
