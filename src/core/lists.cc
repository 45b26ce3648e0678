// Extents lists, cross-sections, and tensor values as nested Tcl lists.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "core/section_geometry.h"

using namespace orvex;

namespace {

// The longest list the interpreter can hold; asking for more ends the process.
constexpr int64_t kMaxListLength = kTclListMax;

const char *const kListTooLarge = "Tensor is too large to convert to a list";

// Reads one list item into the element at p, by the reading rule of the
// element type.
template <class TR>
int ReadItem(Tcl_Interp *interp, Tcl_Obj *item, typename TR::type *p) {
    typename TR::ReadAs v;
    if (GetReadValue(interp, item, &v) != TCL_OK) return TCL_ERROR;
    *p = TR::fromRead(v);
    return TCL_OK;
}

bool SameWord(Tcl_Obj *a, Tcl_Obj *b) {
    Tcl_Size na, nb;
    const char *sa = Tcl_GetStringFromObj(a, &na);
    const char *sb = Tcl_GetStringFromObj(b, &nb);
    return na == nb && std::memcmp(sa, sb, static_cast<size_t>(na)) == 0;
}

template <class TR>
int RecursReadTensor(Tcl_Interp *interp, Tcl_Obj *list, int depth, int64_t offset, const Tensor *t,
                     const int64_t *strides) {
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) return TCL_ERROR;
    if (n != t->dims[depth]) return SetMsg(interp, Err::Shape, "incorrect number of items in row of tensor");
    if (depth < t->order - 1) {
        for (Tcl_Size i = 0; i < n; i++) {
            if (RecursReadTensor<TR>(interp, items[i], depth + 1, offset + i * strides[depth], t, strides) !=
                TCL_OK)
                return TCL_ERROR;
        }
        return TCL_OK;
    }
    typename TR::type *row = static_cast<typename TR::type *>(t->data) + offset;
    for (Tcl_Size i = 0; i < n; i++)
        if (ReadItem<TR>(interp, items[i], row + i) != TCL_OK) return TCL_ERROR;
    return TCL_OK;
}

// A tensor or a section of one, listed where it lies: its order and
// extents, the element stride of each of its dimensions in the storage, and
// the offset of its first element.
struct ListView {
    const void *data;
    int order;
    int dims[TENSOR_MAX_ORDER];
    int64_t strides[TENSOR_MAX_ORDER];
};

template <class TR>
Tcl_Obj *RecursTensorToList(const ListView &v, int depth, int64_t offset, Tcl_Obj **scratch) {
    const int n = v.dims[depth];
    if (n == 0) return Tcl_NewObj();
    if (depth < v.order - 1) {
        // Inner levels build their items first, then take them in one list;
        // the scratch area of this depth is n entries past the deeper ones.
        Tcl_Obj **mine = scratch;
        Tcl_Obj **deeper = scratch + n;
        for (int i = 0; i < n; i++)
            mine[i] = RecursTensorToList<TR>(v, depth + 1, offset + i * v.strides[depth], deeper);
        return Tcl_NewListObj(n, mine);
    }
    // The innermost level goes into a list made with room for all its
    // items, a short run of new values at a time: each value is taken into
    // the list while it is still in the cache.
    const typename TR::type *row = static_cast<const typename TR::type *>(v.data) + offset;
    const int64_t s = v.strides[depth];
    Tcl_Obj *list = Tcl_NewListObj(n, nullptr);
    constexpr int kRun = 256;
    Tcl_Obj *run[kRun];
    for (int i = 0; i < n; i += kRun) {
        const int k = n - i < kRun ? n - i : kRun;
        if (s == 1) {
            for (int j = 0; j < k; j++) run[j] = TR::obj(row[i + j]);
        } else {
            for (int j = 0; j < k; j++) run[j] = TR::obj(row[(i + j) * s]);
        }
        Tcl_ListObjReplace(nullptr, list, i, 0, k, run);
    }
    return list;
}

// Sets the interpreter's result to the view as nested lists (a single
// value at order 0).
int PutView(Tcl_Interp *interp, int type, const ListView &v, int64_t offset) {
    Tcl_ResetResult(interp);
    if (v.order == 0) {
        Tcl_SetObjResult(interp, Orvex_GetElemObj(static_cast<const char *>(v.data) + offset * ElemSize(type), type));
        return TCL_OK;
    }
    int64_t itemsLen = 0;
    for (int d = 0; d < v.order; d++) {
        if (static_cast<int64_t>(v.dims[d]) > kMaxListLength) return SetMsg(interp, Err::Limit, kListTooLarge);
        itemsLen += v.dims[d];
    }
    // The item arrays of one list of every level together must fit one
    // block: with many extents of 1 their sum can pass what one block may
    // hold.  Those of the levels above the innermost are allocated here,
    // through the checked allocator.
    if (static_cast<uint64_t>(itemsLen + 1) * sizeof(Tcl_Obj *) > kMaxBlockBytes) return SetMsg(interp, Err::Limit, kListTooLarge);
    const int64_t scratchLen = itemsLen - v.dims[v.order - 1];
    const uint64_t scratchBytes = static_cast<uint64_t>(scratchLen + 1) * sizeof(Tcl_Obj *);
    Tcl_Obj **scratch = static_cast<Tcl_Obj **>(StorageAlloc(interp, scratchBytes));
    if (!scratch) return TCL_ERROR;
    Tcl_Obj *result = dispatch(type, [&](auto tr) {
        return RecursTensorToList<decltype(tr)>(v, 0, offset, scratch);
    });
    StorageFree(scratch);
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

}  // namespace

extern "C" int OrvexGetDims(Tcl_Interp *interp, Tcl_Obj *list, int *count, int *dims) {
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) return TCL_ERROR;
    *count = static_cast<int>(n);
    if (n > TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "too many tensor indices");
    for (Tcl_Size i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &dims[i]) != TCL_OK) return TCL_ERROR;
        if (dims[i] < 0) return SetMsg(interp, Err::Value, "negative tensor indices not allowed");
    }
    return TCL_OK;
}

namespace {

// Tcl's white space in index words: space, tab, newline, vertical tab, form
// feed, carriage return.
bool IsIndexSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The integer of the len bytes at text, read as Tcl reads an integer word
// in an index form (an optional sign, a decimal, 0x, 0o or 0b integer, or
// what else the running Tcl takes, white space around it allowed).
bool IndexInt(const char *text, size_t len, int64_t *out) {
    Tcl_Obj *word = Tcl_NewStringObj(text, static_cast<Tcl_Size>(len));
    Tcl_IncrRefCount(word);
    const bool ok = GetIndexFormInteger(word, out);
    Tcl_DecrRefCount(word);
    return ok;
}

// The index forms lindex and lrange take besides a plain integer:
// "end" (Tcl 8.6 also takes "e" or "en"), "end+N", "end-N", "M+N" and
// "M-N", with end = extent - 1.  False when the word is none of them.
bool IndexForm(const char *s, size_t len, int extent, int64_t *out) {
    const bool endWord = kTclIndexEndAbbrev ? len > 0 && s[0] == 'e' && std::strncmp(s, "end", len > 3 ? 3 : len) == 0
                                            : len >= 3 && std::strncmp(s, "end", 3) == 0;
    if (endWord) {
        const int64_t end = static_cast<int64_t>(extent) - 1;
        if (len <= 3) {
            *out = end;
            return true;
        }
        if (len == 4 || (s[3] != '+' && s[3] != '-') || IsIndexSpace(s[4])) return false;
        int64_t n;
        if (!IndexInt(s + 4, len - 4, &n)) return false;
        *out = s[3] == '-' ? end - n : end + n;
        return true;
    }
    // M+N and M-N: M is an integer without white space in it (white space
    // before it is allowed), N an integer right after the operator.
    size_t b = 0;
    while (b < len && IsIndexSpace(s[b])) b++;
    size_t op = b + 1;
    while (op < len && s[op] != '+' && s[op] != '-') op++;
    if (op >= len || op + 1 >= len || IsIndexSpace(s[op + 1])) return false;
    for (size_t i = b; i < op; i++)
        if (IsIndexSpace(s[i])) return false;
    int64_t m, n;
    if (!IndexInt(s + b, op - b, &m) || !IndexInt(s + op + 1, len - op - 1, &n)) return false;
    *out = s[op] == '+' ? m + n : m - n;
    return true;
}

// One bound of a cross-section item: a plain integer as Tcl reads it, or
// an index form resolved against the extent.  A word that is neither fails
// with Tcl's integer message, as a plain integer would.
int SectionBound(Tcl_Interp *interp, Tcl_Obj *word, int extent, int64_t *out) {
    int v;
    if (Tcl_GetIntFromObj(nullptr, word, &v) == TCL_OK) {
        *out = v;
        return TCL_OK;
    }
    Tcl_Size len;
    const char *s = Tcl_GetStringFromObj(word, &len);
    if (IndexForm(s, static_cast<size_t>(len), extent, out)) return TCL_OK;
    return Tcl_GetIntFromObj(interp, word, &v);
}

bool InExtent(int64_t i, int extent) { return i >= 0 && i < extent; }

}  // namespace

extern "C" int OrvexGetSectionIndex(Tcl_Interp *interp, Tcl_Obj *spec, const Tensor *t, int *lo, int *hi) {
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, spec, &n, &items) != TCL_OK) return TCL_ERROR;
    if (n != t->order) return SetMsg(interp, Err::Shape, "order of cross-section does not match order of tensor");
    for (int k = 0; k < t->order; k++) {
        if (std::strcmp(Tcl_GetString(items[k]), "*") == 0) {
            lo[k] = 0;
            hi[k] = t->dims[k] - 1;
            continue;
        }
        Tcl_Size m;
        Tcl_Obj **bounds;
        if (Tcl_ListObjGetElements(interp, items[k], &m, &bounds) != TCL_OK) return TCL_ERROR;
        if (m != 1 && m != 2)
            return SetMsg(interp, Err::Value, "each item in a tensor cross-section must have one or two elements");
        int64_t bound;
        if (SectionBound(interp, bounds[0], t->dims[k], &bound) != TCL_OK) return TCL_ERROR;
        if (!InExtent(bound, t->dims[k]))
            return SetMsg(interp, Err::Index, "low index ", k, " in tensor cross-section is out of range");
        lo[k] = static_cast<int>(bound);
        hi[k] = lo[k];
        if (m == 2) {
            if (SectionBound(interp, bounds[1], t->dims[k], &bound) != TCL_OK) return TCL_ERROR;
            if (!InExtent(bound, t->dims[k]))
                return SetMsg(interp, Err::Index, "high index ", k, " in tensor cross-section is out of range");
            hi[k] = static_cast<int>(bound);
            if (hi[k] < lo[k])
                return SetMsg(interp, Err::Index, "for index ", k,
                              " of tensor cross-section, high index is less than low index");
        }
    }
    return TCL_OK;
}

extern "C" int OrvexGet(Tcl_Interp *interp, Tcl_Obj *value, Tensor *t) {
    if (!ValidType(t->type)) {
        std::fputs("OrvexGet called with tensor that has invalid type\n", stderr);
        std::abort();
    }
    // Measure the shape along the first items.
    int order = 0;
    Tcl_Obj *cur = value;
    for (;;) {
        Tcl_Size n;
        if (Tcl_ListObjLength(interp, cur, &n) != TCL_OK) return TCL_ERROR;
        if (n == 0) break;
        Tcl_Obj **items;
        Tcl_ListObjGetElements(nullptr, cur, &n, &items);
        double probe;
        if (n == 1 && Tcl_GetDoubleFromObj(nullptr, items[0], &probe) == TCL_OK) break;
        // A word that is neither a number nor a list of several items is a
        // one-item list of itself: measuring on would find the same word at
        // every level.  It is an element that cannot be read.
        if (n == 1 && SameWord(items[0], cur)) {
            int code = dispatch(t->type, [&](auto tr) {
                typename decltype(tr)::type scratch;
                return ReadItem<decltype(tr)>(interp, items[0], &scratch);
            });
            if (code != TCL_OK) return TCL_ERROR;
        }
        if (order == TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "Maximum tensor order exceeded");
        if (n > INT_MAX) return SetMsg(interp, Err::Limit, kTooLargeMsg);
        t->dims[order++] = static_cast<int>(n);
        cur = items[0];
    }
    t->order = order;
    t->data = nullptr;
    if (Orvex_AllocData(interp, t) != TCL_OK) return TCL_ERROR;
    int code = dispatch(t->type, [&](auto tr) {
        using TR = decltype(tr);
        using T = typename TR::type;
        if (order == 0) {
            Tcl_Size n;
            Tcl_Obj **items;
            if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) return TCL_ERROR;
            if (n == 0) return TCL_OK;
            return ReadItem<TR>(interp, items[0], static_cast<T *>(t->data));
        }
        int64_t strides[TENSOR_MAX_ORDER];
        ElementStrides(t, strides);
        return RecursReadTensor<TR>(interp, value, 0, 0, t, strides);
    });
    if (code != TCL_OK) Orvex_FreeData(t);
    return code;
}

extern "C" int OrvexPut(Tcl_Interp *interp, const Tensor *t) {
    ListView v;
    v.data = t->data;
    v.order = t->order;
    for (int d = 0; d < t->order; d++) v.dims[d] = t->dims[d];
    ElementStrides(t, v.strides);
    return PutView(interp, t->type, v, 0);
}

// A section is listed straight from the tensor's storage: its dimensions
// are those of the tensor with more than one index in the section, each
// with the tensor's stride.
extern "C" int OrvexPutSection(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi) {
    const SectionShape s = ShapeOf(t->order, lo, hi);
    int64_t strides[TENSOR_MAX_ORDER];
    ElementStrides(t, strides);
    ListView v;
    v.data = t->data;
    v.order = s.order;
    int64_t offset = 0;
    if (SectionEmpty(t->order, lo, hi)) {
        // No element is read: one dimension of extent 0.
        v.dims[0] = 0;
        v.strides[0] = 1;
    } else {
        for (int k = 0; k < t->order; k++) offset += lo[k] * strides[k];
        for (int i = 0; i < s.order; i++) {
            v.dims[i] = s.dims[i];
            v.strides[i] = strides[s.map[i]];
        }
    }
    return PutView(interp, t->type, v, offset);
}
