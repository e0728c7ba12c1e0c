// The strict JSON check run before a text is parsed (private).
#ifndef StrictText_h
#define StrictText_h
#include <cstddef>

namespace pavo::json {

// True when the text is one JSON value (RFC 8259) in UTF-8, surrounded by
// white space only. Else false, with "line:column: reason" in error.
bool isStrictJson(const char *text, size_t length, char *error, size_t errorSize);

} // namespace pavo::json

#endif
