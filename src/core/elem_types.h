// Element types: the one place that knows the six element types.
//
// Each type code maps to a traits struct giving its C++ storage type, its
// name, its conversions, how values are read into it and written from it in
// text, and how two of its elements multiply.  Kernels are templates over
// these traits; dispatch() is the only switch on a type code, and the list
// ElemTypes is the only enumeration of the types.
#ifndef ORVEX_CORE_ELEM_TYPES_H
#define ORVEX_CORE_ELEM_TYPES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "core/switch_label.h"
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

// Product rules: how two elements of one type make one term of a sum of
// products (contractions and tensor products of factors of one type).
struct DoubleProduct {   // doubles, and mixed types read as double
    using T = double;
    static double term(double a, double b) { return a * b; }
};
struct FloatProduct {    // product rounded to single before it is added
    using T = float;
    static double term(float a, float b) { return static_cast<double>(a * b); }
};
struct IntProduct {      // 32-bit multiplication wrapping modulo 2^32
    using T = int32_t;
    static double term(int32_t a, int32_t b) {
        return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)));
    }
};
struct UnsignedProduct { // low 32 bits, taken as unsigned
    using T = uint32_t;
    static double term(uint32_t a, uint32_t b) { return static_cast<double>(a * b); }
};
template <class E>
struct WidenedProduct {  // narrow unsigned types: values multiplied in double
    using T = E;
    static double term(E a, E b) { return static_cast<double>(a) * static_cast<double>(b); }
};

// How an element is written as a value line of an ASCII tensor file.
enum class TextForm {
    Double,    // the value with 17 significant digits
    Single,    // the value widened to double, with 8 significant digits
    Signed,    // the value as a decimal integer
    Unsigned,  // the value as a decimal integer of 0..4294967295
};

// How a value read from a list item or a file's value line becomes an
// element.  The floating types read a double and narrow it; the integer
// types read an int and keep its low bits (-1 read into a "byte" is 255).
template <class T>
struct ReadsReal {
    using ReadAs = double;
    static T fromRead(double v) { return static_cast<T>(v); }
};
template <class T>
struct ReadsInteger {
    using ReadAs = int;
    static T fromRead(int v) { return static_cast<T>(static_cast<uint32_t>(v)); }
};

// Reads one value of the kind ReadAs from a Tcl object.
inline int GetReadValue(Tcl_Interp *interp, Tcl_Obj *obj, double *v) { return Tcl_GetDoubleFromObj(interp, obj, v); }
inline int GetReadValue(Tcl_Interp *interp, Tcl_Obj *obj, int *v) { return Tcl_GetIntFromObj(interp, obj, v); }

// Each traits struct gives: the storage type, the code, the name, get (the
// element as a double), put (a double stored by the type's rule), obj (the
// element as a Tcl object), the reading rule (ReadAs, fromRead), the text
// form of its file lines and its product rule.
struct DoubleT : ReadsReal<double> {
    using type = double;
    static constexpr int code = TENSOR_DOUBLE;
    static constexpr const char *name = "double";
    static double get(type v) { return v; }
    static type put(double v) { return v; }
    static Tcl_Obj *obj(type v) { return Tcl_NewDoubleObj(v); }
    static constexpr TextForm text = TextForm::Double;
    using Product = DoubleProduct;
};
struct FloatT : ReadsReal<float> {
    using type = float;
    static constexpr int code = TENSOR_FLOAT;
    static constexpr const char *name = "float";
    static double get(type v) { return v; }
    static type put(double v) { return static_cast<float>(v); }
    static Tcl_Obj *obj(type v) { return Tcl_NewDoubleObj(v); }
    static constexpr TextForm text = TextForm::Single;
    using Product = FloatProduct;
};
struct IntT : ReadsInteger<int32_t> {
    using type = int32_t;
    static constexpr int code = TENSOR_INT;
    static constexpr const char *name = "int";
    static double get(type v) { return v; }
    static type put(double v) { return TruncToInt32(v); }
    static Tcl_Obj *obj(type v) { return Tcl_NewIntObj(v); }
    static constexpr TextForm text = TextForm::Signed;
    using Product = IntProduct;
};
struct ByteT : ReadsInteger<uint8_t> {
    using type = uint8_t;
    static constexpr int code = TENSOR_BYTE;
    static constexpr const char *name = "byte";
    static double get(type v) { return v; }
    static type put(double v) {
        return static_cast<uint8_t>(static_cast<uint32_t>(TruncToInt32LowBits(v)));
    }
    static Tcl_Obj *obj(type v) { return Tcl_NewIntObj(v); }
    static constexpr TextForm text = TextForm::Signed;
    using Product = WidenedProduct<uint8_t>;
};
struct ShortT : ReadsInteger<uint16_t> {
    using type = uint16_t;
    static constexpr int code = TENSOR_SHORT;
    static constexpr const char *name = "short";
    static double get(type v) { return v; }
    static type put(double v) {
        return static_cast<uint16_t>(static_cast<uint32_t>(TruncToInt32LowBits(v)));
    }
    static Tcl_Obj *obj(type v) { return Tcl_NewIntObj(v); }
    static constexpr TextForm text = TextForm::Signed;
    using Product = WidenedProduct<uint16_t>;
};
struct UnsignedT : ReadsInteger<uint32_t> {
    using type = uint32_t;
    static constexpr int code = TENSOR_UNSIGNED;
    static constexpr const char *name = "unsigned";
    static double get(type v) { return v; }
    static type put(double v) { return ClampToUint32(v); }
    // The true value 0..4294967295, not the bits taken as signed.
    static Tcl_Obj *obj(type v) { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)); }
    static constexpr TextForm text = TextForm::Unsigned;
    using Product = UnsignedProduct;
};

// Every element type, in code order.  The count, the name and size tables
// and dispatch() are made from this list.
template <class... Ts>
struct TypeList {
    static constexpr int count = sizeof...(Ts);
    static constexpr const char *const names[sizeof...(Ts) + 1] = {Ts::name..., nullptr};
    static constexpr int sizes[sizeof...(Ts)] = {int(sizeof(typename Ts::type))...};
    // The case label of position K of a switch over the type codes.
    template <int K>
    static constexpr int Label() {
        return SwitchLabel<K, Ts::code...>();
    }
    static constexpr bool InCodeOrder() {
        int c = 0;
        return ((Ts::code == c++) && ...);
    }
};
using ElemTypes = TypeList<DoubleT, FloatT, IntT, ByteT, ShortT, UnsignedT>;
static_assert(ElemTypes::InCodeOrder(), "element types are listed in code order");

constexpr int kElemTypeCount = ElemTypes::count;

// Names in code order, followed by a null entry (for Tcl_GetIndexFromObj).
inline constexpr auto &tensor_type_trans = ElemTypes::names;

// True when elements of the traits TR are stored as values of E, so that
// their storage can be read in place as an array of E (a "double" tensor
// lent as a table of doubles, a factor a product uses without packing).
template <class TR, class E>
constexpr bool kStoredAs = std::is_same<typename TR::type, E>::value;

[[noreturn]] void InvalidType(int type);

inline bool ValidType(int type) { return type >= 0 && type < kElemTypeCount; }

// The traits at position I of the list; NoType past its end.
struct NoType {};
template <int I, class L>
struct TypeAt {
    using type = NoType;
};
template <class T0, class... Ts>
struct TypeAt<0, TypeList<T0, Ts...>> {
    using type = T0;
};
template <int I, class T0, class... Ts>
struct TypeAt<I, TypeList<T0, Ts...>> : TypeAt<I - 1, TypeList<Ts...>> {};
template <int I>
using ElemTypeAt = typename TypeAt<I, ElemTypes>::type;
template <int I>
constexpr int ElemTypeLabel() {
    return ElemTypes::template Label<I>();
}

// Calls f with a default-constructed traits object for the type code.
template <class F>
decltype(auto) dispatch(int type, F &&f) {
    switch (type) {
    case ElemTypeLabel<0>():
        if constexpr (0 < kElemTypeCount) return f(ElemTypeAt<0>{});
        [[fallthrough]];
    case ElemTypeLabel<1>():
        if constexpr (1 < kElemTypeCount) return f(ElemTypeAt<1>{});
        [[fallthrough]];
    case ElemTypeLabel<2>():
        if constexpr (2 < kElemTypeCount) return f(ElemTypeAt<2>{});
        [[fallthrough]];
    case ElemTypeLabel<3>():
        if constexpr (3 < kElemTypeCount) return f(ElemTypeAt<3>{});
        [[fallthrough]];
    case ElemTypeLabel<4>():
        if constexpr (4 < kElemTypeCount) return f(ElemTypeAt<4>{});
        [[fallthrough]];
    case ElemTypeLabel<5>():
        if constexpr (5 < kElemTypeCount) return f(ElemTypeAt<5>{});
        [[fallthrough]];
    case ElemTypeLabel<6>():
        if constexpr (6 < kElemTypeCount) return f(ElemTypeAt<6>{});
        [[fallthrough]];
    case ElemTypeLabel<7>():
        if constexpr (7 < kElemTypeCount) return f(ElemTypeAt<7>{});
        [[fallthrough]];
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

// The same for a type code.
template <class E>
bool StoredAs(int type) {
    return dispatch(type, [](auto t) { return kStoredAs<decltype(t), E>; });
}

inline int ElemSize(int type) {
    return dispatch(type, [](auto t) { return int(sizeof(typename decltype(t)::type)); });
}

// Reads len elements, base + off + i*stride, as doubles by their type's
// reader: kernels where a second operand's type only decides how its
// elements become doubles take one of these per type in place of an
// instantiation per type pair.
using ReadRunFn = void (*)(const void *base, int64_t off, int64_t stride, int64_t len, double *out);

template <class T>
void ReadRunAsDouble(const void *base, int64_t off, int64_t stride, int64_t len, double *out) {
    const typename T::type *p = static_cast<const typename T::type *>(base) + off;
    if (stride == 1)
        for (int64_t i = 0; i < len; i++) out[i] = T::get(p[i]);
    else
        for (int64_t i = 0; i < len; i++) out[i] = T::get(p[i * stride]);
}

inline ReadRunFn RunReaderOf(int type) {
    return dispatch(type, [](auto t) -> ReadRunFn { return &ReadRunAsDouble<decltype(t)>; });
}

}  // namespace orvex

#endif
