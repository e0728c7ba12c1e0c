// pres/enableProgress.hpp: how far a local endpoint's enable got. The
// endpoint record keeps one word with a bit per step that finished; an
// enable that failed half-way is retried from the first step whose bit is
// clear, so nothing it attached is attached twice and nothing it skipped is
// skipped for good. Only an endpoint whose every step is marked counts as
// enabled.
#ifndef pres_enableProgress_hpp
#define pres_enableProgress_hpp
#include <cstdint>

namespace pavo::pres {

class EnableProgress {
  public:
    explicit EnableProgress(uint32_t &word) : word_(word) {}

    bool done(uint32_t step) const { return (word_ & step) == step; }
    void mark(uint32_t step) { word_ |= step; }
    void clear(uint32_t step) { word_ &= ~step; }
    // Every step of mask is done.
    bool complete(uint32_t mask) const { return (word_ & mask) == mask; }

    // Runs step unless it is done already, and marks it when it succeeds. A
    // step that fails stays unmarked and is run again by the next enable.
    template <class F> bool run(uint32_t step, F &&f) {
        if (done(step)) {
            return true;
        }
        if (!f()) {
            return false;
        }
        mark(step);
        return true;
    }

  private:
    uint32_t &word_;
};

} // namespace pavo::pres

#endif
