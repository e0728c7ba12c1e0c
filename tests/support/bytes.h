// A byte string as tests build, capture and compare them.
#ifndef tests_support_bytes_h
#define tests_support_bytes_h
#include <vector>

namespace pavo::test {

using Bytes = std::vector<unsigned char>;

} // namespace pavo::test

#endif
