// Element types: the one place that knows the six element types.
//
// Each type code maps to a traits struct giving its C++ storage type, its
// name and its conversions.  Kernels are templates over these traits;
// dispatch() is the only switch on a type code.
#ifndef ORVEX_CORE_ELEM_TYPES_H
#define ORVEX_CORE_ELEM_TYPES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

// Truncation toward zero into a 32-bit signed integer.  Out-of-range values
// give INT32_MIN and NaN gives 0, so no conversion is ever undefined.  Both
// cases are selects, not branches, so loops over runs still vectorise.
inline int32_t TruncToInt32(double v) {
    const bool inRange = v > -2147483649.0 && v < 2147483648.0;
    int32_t r = inRange ? static_cast<int32_t>(v) : INT32_MIN;
    return v != v ? 0 : r;
}

// The same truncation for stores that keep only the low 8 or 16 bits: there
// NaN may take the out-of-range value, whose low bits are 0 as well.
inline int32_t TruncToInt32LowBits(double v) {
    return (v > -2147483649.0 && v < 2147483648.0) ? static_cast<int32_t>(v) : INT32_MIN;
}

// Clamp into 0..4294967295, then truncate toward zero; NaN gives 0.
inline uint32_t ClampToUint32(double v) {
    if (v >= 0.0 && v < 4294967295.0) return static_cast<uint32_t>(v);
    if (v >= 4294967295.0) return 4294967295u;
    return 0u;  // negative or NaN
}

struct DoubleT {
    using type = double;
    static constexpr int code = TENSOR_DOUBLE;
    static constexpr const char *name = "double";
    static double get(type v) { return v; }
    static type put(double v) { return v; }
    static Tcl_Obj *obj(type v) { return Tcl_NewDoubleObj(v); }
};
struct FloatT {
    using type = float;
    static constexpr int code = TENSOR_FLOAT;
    static constexpr const char *name = "float";
    static double get(type v) { return v; }
    static type put(double v) { return static_cast<float>(v); }
    static Tcl_Obj *obj(type v) { return Tcl_NewDoubleObj(v); }
};
struct IntT {
    using type = int32_t;
    static constexpr int code = TENSOR_INT;
    static constexpr const char *name = "int";
    static double get(type v) { return v; }
    static type put(double v) { return TruncToInt32(v); }
    static Tcl_Obj *obj(type v) { return Tcl_NewIntObj(v); }
};
struct ByteT {
    using type = uint8_t;
    static constexpr int code = TENSOR_BYTE;
    static constexpr const char *name = "byte";
    static double get(type v) { return v; }
    static type put(double v) {
        return static_cast<uint8_t>(static_cast<uint32_t>(TruncToInt32LowBits(v)));
    }
    static Tcl_Obj *obj(type v) { return Tcl_NewIntObj(v); }
};
struct ShortT {
    using type = uint16_t;
    static constexpr int code = TENSOR_SHORT;
    static constexpr const char *name = "short";
    static double get(type v) { return v; }
    static type put(double v) {
        return static_cast<uint16_t>(static_cast<uint32_t>(TruncToInt32LowBits(v)));
    }
    static Tcl_Obj *obj(type v) { return Tcl_NewIntObj(v); }
};
struct UnsignedT {
    using type = uint32_t;
    static constexpr int code = TENSOR_UNSIGNED;
    static constexpr const char *name = "unsigned";
    static double get(type v) { return v; }
    static type put(double v) { return ClampToUint32(v); }
    // The true value 0..4294967295, not the bits taken as signed.
    static Tcl_Obj *obj(type v) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)); }
};

// Names in code order, followed by a null entry (for Tcl_GetIndexFromObj).
extern const char *const tensor_type_trans[];

[[noreturn]] void InvalidType(int type);

inline bool ValidType(int type) { return type >= 0 && type <= 5; }

// Calls f with a default-constructed traits object for the type code.
template <class F>
decltype(auto) dispatch(int type, F &&f) {
    switch (type) {
    case TENSOR_DOUBLE: return f(DoubleT{});
    case TENSOR_FLOAT: return f(FloatT{});
    case TENSOR_INT: return f(IntT{});
    case TENSOR_BYTE: return f(ByteT{});
    case TENSOR_SHORT: return f(ShortT{});
    case TENSOR_UNSIGNED: return f(UnsignedT{});
    default: InvalidType(type);
    }
}

// Calls f with the traits of two type codes: kernels where two tensors meet.
template <class F>
decltype(auto) dispatch2(int ta, int tb, F &&f) {
    return dispatch(ta, [&](auto a) -> decltype(auto) {
        return dispatch(tb, [&](auto b) -> decltype(auto) { return f(a, b); });
    });
}

inline int ElemSize(int type) {
    return dispatch(type, [](auto t) { return int(sizeof(typename decltype(t)::type)); });
}

}  // namespace orvex

#endif
