// Comparison codes and the comparison word table, shared by the comparison
// operations and the code that exports elements into Tcl arrays.
#ifndef ORVEX_OPS_COMPARE_H
#define ORVEX_OPS_COMPARE_H

#include <type_traits>

namespace orvex {

// "true", "==", "!=", ">", ">=", "<", "<=", then a null entry.  Position 0
// holds for every element; positions 1..6 hold as the codes '=', '!', '>',
// 'g', '<', 'l' do.
extern const char *const CompOpTab[];

// Whether element e stands in the relation of comparison code CODE to the
// value v: '<' e < v, 'l' e <= v, '>' e > v, 'g' e >= v, '=' e == v,
// '!' e != v.  IEEE semantics: with a NaN on either side only '!' holds.
// Any other code never holds.
template <int CODE>
inline bool Holds(double e, double v) {
    if constexpr (CODE == '<') return e < v;
    else if constexpr (CODE == 'l') return e <= v;
    else if constexpr (CODE == '>') return e > v;
    else if constexpr (CODE == 'g') return e >= v;
    else if constexpr (CODE == '=') return e == v;
    else if constexpr (CODE == '!') return e != v;
    else return false;
}

// Calls f with the comparison code as a compile-time constant (0 for any
// code that is not one of the six), so that kernels are instantiated per
// code and test no code inside their loops.
template <class F>
void DispatchCode(int code, F &&f) {
    switch (code) {
    case '<': f(std::integral_constant<int, '<'>{}); break;
    case 'l': f(std::integral_constant<int, 'l'>{}); break;
    case '>': f(std::integral_constant<int, '>'>{}); break;
    case 'g': f(std::integral_constant<int, 'g'>{}); break;
    case '=': f(std::integral_constant<int, '='>{}); break;
    case '!': f(std::integral_constant<int, '!'>{}); break;
    default: f(std::integral_constant<int, 0>{}); break;
    }
}

// The same relation with the code known only at run time.
inline bool CompareHolds(int code, double e, double v) {
    bool holds = false;
    DispatchCode(code, [&](auto c) { holds = Holds<decltype(c)::value>(e, v); });
    return holds;
}

// Comparison code of each position of CompOpTab after "true" (position 0).
constexpr int kPositionCode[7] = {0, '=', '!', '>', 'g', '<', 'l'};

}  // namespace orvex

#endif
