// Operation rules: the codes of the element-wise operations and of the
// comparisons, what each code does to one element, and the one way a code
// known at run time becomes a compile-time constant for a kernel.
//
// Codes are single characters held in an int, as the C interface takes
// them.  The section kernels, the expression evaluator, the assignment of
// expression statements and the products all use these rules.
#ifndef ORVEX_OPS_OP_RULES_H
#define ORVEX_OPS_OP_RULES_H

#include <cstring>
#include <type_traits>

#include "core/switch_label.h"

namespace orvex {

// ---- Operation codes ----------------------------------------------------------

constexpr int kOpCopy = 'c';  // the element becomes the operand ("=")
constexpr int kOpAdd = '+';
constexpr int kOpSub = '-';
constexpr int kOpMul = '*';
constexpr int kOpDiv = '/';

// The assignment operator words, each with the operation code it stands
// for: "=" is the copy, each two-character operator its first character.
struct AssignOp {
    const char *word;
    int code;
};
inline constexpr AssignOp kAssignOps[] = {
    {"=", kOpCopy}, {"+=", kOpAdd}, {"-=", kOpSub}, {"*=", kOpMul}, {"/=", kOpDiv},
};

// The code of an assignment operator word of kAssignOps.
inline int AssignCode(const char *word) {
    for (const AssignOp &a : kAssignOps)
        if (std::strcmp(a.word, word) == 0) return a.code;
    return kOpCopy;
}

// x / 0 leaves x: dividing by zero changes nothing.
constexpr bool LeavesElement(int op, double v) { return op == kOpDiv && v == 0.0; }

// The new value of element x with operand v under operation code OP.  Any
// other code leaves x.
template <int OP>
inline double Combine(double x, double v) {
    if constexpr (OP == kOpCopy) return v;
    else if constexpr (OP == kOpAdd) return x + v;
    else if constexpr (OP == kOpSub) return x - v;
    else if constexpr (OP == kOpMul) return x * v;
    else if constexpr (OP == kOpDiv) return LeavesElement(OP, v) ? x : x / v;
    else return x;
}

// ---- Comparison codes ---------------------------------------------------------

constexpr int kCmpLess = '<';
constexpr int kCmpLessEqual = 'l';
constexpr int kCmpGreater = '>';
constexpr int kCmpGreaterEqual = 'g';
constexpr int kCmpEqual = '=';
constexpr int kCmpNotEqual = '!';

// Whether element e stands in the relation of comparison code CODE to the
// value v: '<' e < v, 'l' e <= v, '>' e > v, 'g' e >= v, '=' e == v,
// '!' e != v.  IEEE semantics: with a NaN on either side only '!' holds.
// Any other code never holds.
template <int CODE>
inline bool Holds(double e, double v) {
    if constexpr (CODE == kCmpLess) return e < v;
    else if constexpr (CODE == kCmpLessEqual) return e <= v;
    else if constexpr (CODE == kCmpGreater) return e > v;
    else if constexpr (CODE == kCmpGreaterEqual) return e >= v;
    else if constexpr (CODE == kCmpEqual) return e == v;
    else if constexpr (CODE == kCmpNotEqual) return e != v;
    else return false;
}

// ---- From a run-time code to a compile-time one -------------------------------

template <int... Codes>
struct CodeList {
    static constexpr int count = sizeof...(Codes);
    static constexpr int codes[sizeof...(Codes) + 1] = {Codes..., 0};
    // The case label of position K of a switch over the codes.
    template <int K>
    static constexpr int Label() {
        return SwitchLabel<K, Codes...>();
    }
};
using OpCodes = CodeList<kOpCopy, kOpAdd, kOpSub, kOpMul, kOpDiv>;
using CompareCodes = CodeList<kCmpLess, kCmpLessEqual, kCmpGreater, kCmpGreaterEqual, kCmpEqual, kCmpNotEqual>;

// Calls f with std::integral_constant<int, code> when code is one of List,
// else with std::integral_constant<int, OTHER>, so that kernels are
// instantiated per code and test no code inside their loops.
template <class List, int OTHER = 0, class F>
void DispatchCode(int code, F &&f) {
    switch (code) {
    case List::template Label<0>():
        if constexpr (0 < List::count) {
            f(std::integral_constant<int, List::codes[0]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<1>():
        if constexpr (1 < List::count) {
            f(std::integral_constant<int, List::codes[1]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<2>():
        if constexpr (2 < List::count) {
            f(std::integral_constant<int, List::codes[2]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<3>():
        if constexpr (3 < List::count) {
            f(std::integral_constant<int, List::codes[3]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<4>():
        if constexpr (4 < List::count) {
            f(std::integral_constant<int, List::codes[4]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<5>():
        if constexpr (5 < List::count) {
            f(std::integral_constant<int, List::codes[5]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<6>():
        if constexpr (6 < List::count) {
            f(std::integral_constant<int, List::codes[6]>{});
            break;
        }
        [[fallthrough]];
    case List::template Label<7>():
        if constexpr (7 < List::count) {
            f(std::integral_constant<int, List::codes[7]>{});
            break;
        }
        [[fallthrough]];
    default: f(std::integral_constant<int, OTHER>{}); break;
    }
}

// The rules with the code known only at run time.
inline double CombineWith(int op, double x, double v) {
    double r = x;
    DispatchCode<OpCodes>(op, [&](auto c) { r = Combine<decltype(c)::value>(x, v); });
    return r;
}
inline bool CompareHolds(int code, double e, double v) {
    bool holds = false;
    DispatchCode<CompareCodes>(code, [&](auto c) { holds = Holds<decltype(c)::value>(e, v); });
    return holds;
}

}  // namespace orvex

#endif
