// The in-memory writer history against the tests' reference model
// (tests/writer_history/memoryModel_test.cpp), its configuration and every
// step drawn from the input's bytes instead of a seeded generator: keep all
// or keep last, acknowledged samples kept or not, one or three sessions,
// limits, loans held and returned, acknowledgements up to any number,
// reclaimable samples, lifespans and keep durations. After every step the
// history and the model must agree and the history's invariants hold; at
// the end every buffer is back. One byte per draw; the run has a step for
// every three bytes, at most 400.
#include "support/logCapture.cpp"
#include "writer_history/memoryModel_test.cpp"

namespace {

// The input's bytes, one per draw, then zeros.
struct InputDraws {
    using result_type = uint32_t;
    const uint8_t *at;
    size_t left;
    uint32_t operator()() {
        if (left == 0) {
            return 0;
        }
        --left;
        return *at++;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    InputDraws draws{data, size};
    runDrawn(draws, static_cast<int>(std::min<size_t>(size / 3, 400)));
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::abort(); // the history and the model disagree, or an invariant broke
    }
    return 0;
}
