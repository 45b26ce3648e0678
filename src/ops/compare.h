// The comparison word table, shared by the comparison operations and the
// code that exports elements into Tcl arrays.  The comparison codes, their
// relations and the code dispatcher are the operation rules.
#ifndef ORVEX_OPS_COMPARE_H
#define ORVEX_OPS_COMPARE_H

#include "ops/op_rules.h"

namespace orvex {

// "true", "==", "!=", ">", ">=", "<", "<=", then a null entry.  Position 0
// holds for every element; positions 1..6 hold as the codes '=', '!', '>',
// 'g', '<', 'l' do.
extern const char *const CompOpTab[];

// Comparison code of each position of CompOpTab after "true" (position 0).
constexpr int kPositionCode[7] = {0, kCmpEqual, kCmpNotEqual, kCmpGreater, kCmpGreaterEqual, kCmpLess, kCmpLessEqual};

}  // namespace orvex

#endif
