// Keyword tables of the command layer.
//
// Each set of words that a command accepts at one position is one table
// whose entries begin with the word (a member named `word`), followed by
// what the word stands for: a handler, a code, a message.  Words are
// compared exactly (no abbreviations); an entry added to a table is
// reachable through the lookup that reads the table, and through nothing
// else.
#ifndef ORVEX_CMD_WORDS_H
#define ORVEX_CMD_WORDS_H

#include <cstddef>
#include <cstring>

#include "ops/compare.h"
#include "orvex.h"

namespace orvex {

// The entry of the table whose word is w, or null.
template <class Entry, std::size_t N>
const Entry *FindWord(const Entry (&table)[N], const char *w) {
    for (const Entry &e : table)
        if (e.word[0] == w[0] && std::strcmp(e.word, w) == 0) return &e;
    return nullptr;
}

template <class Entry, std::size_t N>
const Entry *FindWord(const Entry (&table)[N], Tcl_Obj *w) {
    return FindWord(table, Tcl_GetString(w));
}

// The comparison code of one of the six comparison words of CompOpTab
// ("==", "!=", ">", ">=", "<", "<="), or 0 for any other word, "true"
// included.  The comparison operators, "boolean" and "listindices" all read
// their comparison word through this.
inline int ComparisonCode(const char *w) {
    for (int pos = 1; CompOpTab[pos]; pos++)
        if (CompOpTab[pos][0] == w[0] && std::strcmp(CompOpTab[pos], w) == 0) return kPositionCode[pos];
    return 0;
}

}  // namespace orvex

#endif
