// Slow reference walks written straight from the element-by-element rules:
// set index = lo, visit, advance with Orvex_NextIndex.  The fast kernels
// are compared against these.
#ifndef ORVEX_TESTS_REFERENCE_WALK_H
#define ORVEX_TESTS_REFERENCE_WALK_H

#include <cstring>
#include <random>
#include <vector>

#include "orvex.h"

namespace ref {

// Drops the dimension map, so the caller gets only the section's order in so and its extents in
// sd; sd needs room for TENSOR_MAX_ORDER entries.
inline void Shape(int order, const int *lo, const int *hi, int *so, int *sd) {
    int map[TENSOR_MAX_ORDER];
    OrvexSectionDims(order, lo, hi, so, sd, map);
}

// Order 0 has no bounds to fail the test, so it counts as one element, not as empty.
inline bool Empty(int order, const int *lo, const int *hi) {
    for (int k = 0; k < order; k++)
        if (hi[k] < lo[k]) return true;
    return false;
}

inline double Combine(int op, double d, double v) {
    switch (op) {
    case 'c': return v;
    case '+': return d + v;
    case '-': return d - v;
    case '*': return d * v;
    // -0.0 equals 0.0 here and also keeps d, while a NaN divisor fails the comparison and goes
    // into the division.
    case '/': return v == 0.0 ? d : d / v;
    default: return d;
    }
}

// Lock-step walk of two equal-shaped sections (shapes already checked).
inline void OpTensor(Tensor *dst, const int *dlo, const int *dhi, int op, const Tensor *src, const int *slo,
                     const int *shi) {
    if (!dst->data || !src->data) return;
    int so, sd[TENSOR_MAX_ORDER];
    Shape(dst->order, dlo, dhi, &so, sd);
    // The loop below visits an element before it tests the bounds, so an empty section has to
    // leave here. The destination's extents stand for both, as the shapes are equal.
    for (int i = 0; i < so; i++)
        if (sd[i] < 1) return;
    int di[TENSOR_MAX_ORDER], si[TENSOR_MAX_ORDER];
    // The two orders may differ even when the section shapes agree, because single-index
    // dimensions do not count, so each index is copied with its own tensor's order.
    std::memcpy(di, dlo, sizeof(int) * dst->order);
    std::memcpy(si, slo, sizeof(int) * src->order);
    for (;;) {
        void *dp = Orvex_GetElemPtr(dst, di);
        void *sp = Orvex_GetElemPtr(src, si);
        double d = Orvex_GetElemValue(dp, dst->type);
        double v = Orvex_GetElemValue(sp, src->type);
        // The result is stored before the next pair is read, so where the sections overlap, later
        // steps see values written by earlier ones.
        Orvex_SetElemValue(dp, dst->type, Combine(op, d, v));
        if (!Orvex_NextIndex(src->order, slo, shi, si)) break;
        if (!Orvex_NextIndex(dst->order, dlo, dhi, di)) break;
    }
}

inline void OpScalar(Tensor *t, const int *lo, const int *hi, int op, double v) {
    // Returns before an element is rewritten. Combine would also keep the old value, but that
    // value would still pass through the type's reader and writer.
    if (op == '/' && v == 0.0) return;
    if (Empty(t->order, lo, hi)) return;
    int idx[TENSOR_MAX_ORDER];
    std::memcpy(idx, lo, sizeof(int) * t->order);
    do {
        void *p = Orvex_GetElemPtr(t, idx);
        Orvex_SetElemValue(p, t->type, Combine(op, Orvex_GetElemValue(p, t->type), v));
    } while (Orvex_NextIndex(t->order, lo, hi, idx));
}

// Random shapes, sections and contents for property tests.
struct Rng {
    std::mt19937 gen;
    explicit Rng(unsigned seed) : gen(seed) {}
    // Both ends are inclusive and lo must not exceed hi. Each draw advances gen, so adding or
    // reordering calls changes the data that follows for a given seed.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    double Value(int type) {
        // Mix of small integers, fractions, negatives and out-of-range values.
        switch (Int(0, 5)) {
        case 0: return Int(-3, 300);
        case 1: return Int(-100000, 100000) / 7.0;
        case 2: return Int(0, 1) ? 0.0 : -0.0;
        case 3: return type == TENSOR_DOUBLE ? 1e300 : 5e9;
        // Draws 4 and 5 both land here, giving quarter steps from -500 to 500.
        default: return Int(-2000, 2000) * 0.25;
        }
    }
};

// A tensor owning its storage, filled with random values.
struct Owned {
    Tensor t{};
    Owned(Tcl_Interp *interp, int type, const std::vector<int> &dims) {
        t.type = type;
        t.order = static_cast<int>(dims.size());
        for (size_t i = 0; i < dims.size(); i++) t.dims[i] = dims[i];
        t.data = nullptr;
        Orvex_AllocData(interp, &t);
    }
    Owned(const Owned &o) : t(o.t) {
        // The struct copy has just duplicated the source's pointer. Clearing it before allocating
        // gives the copy its own block, so the two destructors do not free the same one.
        t.data = nullptr;
        Orvex_AllocData(nullptr, &t);
        if (t.data) std::memcpy(t.data, o.t.data, Bytes());
    }
    Owned &operator=(const Owned &) = delete;
    ~Owned() { Orvex_FreeData(&t); }
    size_t Bytes() const { return static_cast<size_t>(Orvex_NElements(&t)) * Orvex_ElemSize(t.type); }
    void Fill(Rng &r) {
        int n = Orvex_NElements(&t);
        for (int i = 0; i < n; i++)
            Orvex_SetElemValue(static_cast<char *>(t.data) + i * Orvex_ElemSize(t.type), t.type, r.Value(t.type));
    }
    // Comparing bytes tells 0.0 from -0.0 and accepts NaNs with identical bits, neither of which
    // == would do.
    bool SameBytes(const Owned &o) const {
        return Bytes() == o.Bytes() && (Bytes() == 0 || std::memcmp(t.data, o.t.data, Bytes()) == 0);
    }
};

// A random tensor holding a section of the given section shape, with
// single-index dimensions scattered between the section's dimensions.
struct Placed {
    std::vector<int> dims;
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
};

inline Placed Place(Rng &r, const std::vector<int> &shape) {
    Placed p;
    size_t next = 0;
    const int order = static_cast<int>(shape.size()) + r.Int(0, 2);
    for (int d = 0; d < order; d++) {
        // A single-index dimension is forced once the shape is used up, and is optional only while
        // spare positions remain. With shape {4, 5} and order 3, a single at d = 0 leaves two
        // positions for two extents, so both are then placed.
        const bool single =
            next >= shape.size() || (order - d > static_cast<int>(shape.size() - next) && r.Int(0, 1));
        if (single) {
            const int ext = r.Int(1, 3);
            p.dims.push_back(ext);
            p.lo[d] = p.hi[d] = r.Int(0, ext - 1);
        } else {
            const int len = shape[next++];
            const int ext = len + r.Int(0, 3);
            // For len 4 and ext 6, lo is 0 to 2 and hi is at most 5, the last valid index.
            const int lo = r.Int(0, ext - len);
            p.dims.push_back(ext);
            p.lo[d] = lo;
            p.hi[d] = lo + len - 1;
        }
    }
    return p;
}

}  // namespace ref

#endif
