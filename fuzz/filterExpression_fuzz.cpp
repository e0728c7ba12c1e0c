// Filter-expression parsing and intersection on arbitrary bytes: the input
// splits at the first NUL into a writer and a reader expression; the reader
// gets two parameters.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "log/log_log.h"
#include "reda/reda_pattern.h"

namespace {
// Handed to the logger as its message handler, this drops each message, so rejected expressions do
// not flood the output.
int quiet(unsigned int, int, int, int, int, const char *) {
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    MOXLog_registerOnMessageMethod(quiet);
    std::string input(reinterpret_cast<const char *>(data), size);
    const size_t cut = input.find('\0');
    std::string writer = input.substr(0, cut);
    // Without a NUL the whole input is the writer and the reader is empty. The bytes "a\0b\0c"
    // give writer "a" and reader "b"; the rest is dropped.
    std::string reader = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    reader = reader.substr(0, reader.find('\0'));

    // Two parameters packed back to back, "5" and "a*", each ended by a NUL; the literal's own
    // terminator ends the second.
    static const char packed[] = "5\0a*";
    const REDASQLExpressionParameters parameters = {packed, 2};
    REDASQLExpressionNode *tree = NULL;
    if (REDAString_parseSQLExpression(&tree, writer.c_str(), ' ', &parameters)) {
        for (const REDASQLExpressionNode *row = tree; row != NULL; row = row->nextRow) {
            // A row's head is also the first node of its own chain, so the inner walk starts at
            // row itself.
            for (const REDASQLExpressionNode *t = row; t != NULL; t = t->next) {
                if (t->name == NULL || t->value == NULL || t->operatorCode < 0 ||
                    t->operatorCode > REDA_SQL_OPERATOR_MATCH) {
                    __builtin_trap();
                }
            }
        }
        REDAString_freeSQLExpressionTree(tree);
    } else if (tree != NULL) {
        // A failed parse must leave the tree null, since nothing is freed on this path.
        __builtin_trap();
    }
    for (int kind = 0; kind < 2; ++kind) {
        REDAString_hasIntersectingFilter(writer.c_str(), reader.c_str(), ' ', &parameters, kind,
                                         kind == 0 ? 2 : 0, kind);
    }
    return 0;
}
