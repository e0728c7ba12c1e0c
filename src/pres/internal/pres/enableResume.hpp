// pres/enableResume.hpp: how far the steps of an endpoint's enable that run
// after the endpoint is marked enabled got. The endpoint's record keeps the
// next step to run (0: none left); a retry after a failure runs from there,
// so that no step is done twice and none is skipped.
#ifndef pres_enableResume_hpp
#define pres_enableResume_hpp
#include <cstdint>

namespace pavo::pres {

class EnableResume {
  public:
    // next is the record's word; steps are numbered from 1 in their order.
    explicit EnableResume(int32_t *next) : next_(next) {}

    // The step has not run to its end yet.
    bool due(int32_t step) const { return *next_ != 0 && *next_ <= step; }
    // The step ran; a retry starts after it.
    void done(int32_t step) { *next_ = step + 1; }
    // Every step ran.
    void complete() { *next_ = 0; }

  private:
    int32_t *next_;
};

} // namespace pavo::pres

#endif
