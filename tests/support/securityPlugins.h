// A scriptable stand-in for the security plugins, which live outside the
// library: an operation table where slot k is word k, as the participant's
// security record expects. Every call of a filled slot is recorded with its
// arguments; each slot answers what the test set (a fixed result or a
// handler that may also write the out-arguments). One table lives at a time;
// its calls may come from any thread.
#ifndef tests_support_securityPlugins_h
#define tests_support_securityPlugins_h
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <type_traits>
#include <vector>

#include "pres/pres_participant.h"

namespace pavo::test {

struct SecurityCall {
    int slot;
    PRESParticipant *participant;
    // The arguments between the participant and the worker, each as a word
    // (pointers and integers alike), in their order.
    std::vector<uintptr_t> args;
    REDAWorker *worker; // NULL for slot 45, which is given none
};

class SecurityPlugins {
  public:
    using Handler = std::function<int64_t(const SecurityCall &)>;

    // Fills slots 0 to 14, 17 to 29, 32 to 34, 37 to 47, 51 to 53 and 56.
    // Unless set otherwise they answer: 0 (identity valid) for 14, with the
    // expiration left untouched; the size unchanged for 45; 0 (validation
    // done) for 6, 28 and 29; PRES_RETURN_OK for 18; 1 (success, or a handle
    // word of 1) for every other slot. The out-arguments are written only by
    // handlers.
    SecurityPlugins();
    ~SecurityPlugins();
    SecurityPlugins(const SecurityPlugins &) = delete;
    SecurityPlugins &operator=(const SecurityPlugins &) = delete;

    const PRESParticipantSecurityOperation *operations() const { return table_; }
    // A security record whose word 0 is this table; the other words are 0.
    PRESParticipantSecurityPlugins record() const;

    // The answer of a filled slot from now on.
    void setResult(int slot, int64_t result);
    // A handler that answers the slot (and may write its out-arguments);
    // an empty handler goes back to the fixed result.
    void setHandler(int slot, Handler handler);
    // Puts any function into a slot (NULL empties it). A function of a slot
    // not filled above records itself through SecurityPlugins::record.
    void setOperation(int slot, PRESParticipantSecurityOperation operation);

    std::vector<SecurityCall> calls() const;
    // The slots called, in call order.
    std::vector<int> slots() const;
    int count(int slot) const;
    void clearCalls();

    // Records a call on the live table and returns its answer (0 without a
    // live table).
    static int64_t record(int slot, PRESParticipant *participant,
                          std::initializer_list<uintptr_t> args, REDAWorker *worker);

  private:
    int64_t answer(SecurityCall call);

    PRESParticipantSecurityOperation table_[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    int64_t results_[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    Handler handlers_[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT];
    bool resultSet_[PRES_PARTICIPANT_SECURITY_OPERATION_COUNT] = {};
    std::vector<SecurityCall> calls_;
    mutable std::mutex mutex_;
};

// A word of an argument list.
template <typename T> uintptr_t securityWord(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else {
        return static_cast<uintptr_t>(value);
    }
}

} // namespace pavo::test

#endif
