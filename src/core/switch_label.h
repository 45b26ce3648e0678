// Case labels for a switch over a list of up to kMaxSwitchCases values,
// written out by hand so that the compiler lays the switch out as it does
// any other: one jump, then the code of the case.  The element type
// dispatcher and the operation code dispatcher are such switches, with a
// case for each position of their list.
#ifndef ORVEX_CORE_SWITCH_LABEL_H
#define ORVEX_CORE_SWITCH_LABEL_H

#include <climits>

namespace orvex {

// The most values such a switch has case labels for.
constexpr int kMaxSwitchCases = 8;

// The label of position K: the K-th of Values, or for a position past
// them a value that is none of them (and none of the other labels).
template <int K, int... Values>
constexpr int SwitchLabel() {
    static_assert(sizeof...(Values) <= kMaxSwitchCases, "more values than the switch has case labels for");
    static_assert(((Values > INT_MIN + kMaxSwitchCases) && ...), "a value clashes with the unused labels");
    if constexpr (K < int(sizeof...(Values))) {
        constexpr int values[sizeof...(Values)] = {Values...};
        return values[K];
    } else {
        return INT_MIN + K;
    }
}

}  // namespace orvex

#endif
