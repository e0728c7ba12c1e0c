// The word-wise comparison of the ordered-type compares, for containers that
// evaluate the well-known compares in place instead of calling them.
#ifndef OrderedDataTypeInline_h
#define OrderedDataTypeInline_h
#include <cstring>

namespace pavo::reda::orderedDataType {

// Compares N words of type Word from the first one; the first difference decides.
template <typename Word, int N> inline int compareWords(const void *left, const void *right) {
    Word l[N];
    Word r[N];
    std::memcpy(l, left, sizeof(l));
    std::memcpy(r, right, sizeof(r));
    for (int i = 0; i < N; ++i) {
        if (l[i] != r[i]) {
            return l[i] < r[i] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace pavo::reda::orderedDataType

#endif
