// Comparison codes and the comparison word table, shared by the comparison
// operations and the code that exports elements into Tcl arrays.
#ifndef ORVEX_OPS_COMPARE_H
#define ORVEX_OPS_COMPARE_H

namespace orvex {

// "true", "==", "!=", ">", ">=", "<", "<=", then a null entry.  Position 0
// holds for every element; positions 1..6 hold as the codes '=', '!', '>',
// 'g', '<', 'l' do.
extern const char *const CompOpTab[];

// Whether element e stands in the relation of comparison code `code` to the
// value v: '<' e < v, 'l' e <= v, '>' e > v, 'g' e >= v, '=' e == v,
// '!' e != v.  IEEE semantics: with a NaN on either side only '!' holds.
// Any other code never holds.
inline bool CompareHolds(int code, double e, double v) {
    switch (code) {
    case '<': return e < v;
    case 'l': return e <= v;
    case '>': return e > v;
    case 'g': return e >= v;
    case '=': return e == v;
    case '!': return e != v;
    default: return false;
    }
}

}  // namespace orvex

#endif
