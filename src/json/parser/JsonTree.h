// The module's view of the parser library's value tree (private).
#ifndef JsonTree_h
#define JsonTree_h
#include <cstddef>

#include "json.h"
#include "json/json_object.h"

namespace pavo::json {

inline unsigned int childCount(const json_value *v) {
    if (v == nullptr) {
        return 0;
    }
    if (v->type == json_object) {
        return v->u.object.length;
    }
    return v->type == json_array ? v->u.array.length : 0;
}

inline json_value *childAt(const json_value *v, unsigned int i) {
    return v->type == json_object ? v->u.object.values[i].value : v->u.array.values[i];
}

// The positions of a walk, one per open container; grows on the heap, since
// parsed trees may be nested a million levels deep.
class PositionStack {
  public:
    PositionStack() = default;
    PositionStack(const PositionStack &) = delete;
    PositionStack &operator=(const PositionStack &) = delete;
    ~PositionStack();
    bool push(unsigned int position);
    bool empty() const { return depth_ == 0; }
    unsigned int &top() { return positions_[depth_ - 1]; }
    void pop() { --depth_; }

  private:
    unsigned int *positions_ = nullptr;
    size_t depth_ = 0;
    size_t capacity_ = 0;
};

// The value a handle designates, or NULL.
const json_value *valueOf(const MOXJSONObject *self);
// Frees a root value and everything below it with the library heap.
void freeTree(json_value *root);

} // namespace pavo::json

#endif
