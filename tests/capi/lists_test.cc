// Extents lists, cross-sections and nested lists through the C interface.
#include "interp_fixture.h"
#include "reference_walk.h"

namespace {

using Lists = InterpTest;

// The object returned has a reference count of zero, so a caller that uses it after passing it on
// must take its own reference first.
Tcl_Obj *Obj(const char *s) { return Tcl_NewStringObj(s, -1); }

TEST_F(Lists, GetDims) {
    int n, dims[TENSOR_MAX_ORDER];
    Tcl_Obj *o = Obj("");
    Tcl_IncrRefCount(o);
    EXPECT_EQ(OrvexGetDims(interp, o, &n, dims), TCL_OK);
    EXPECT_EQ(n, 0);
    Tcl_DecrRefCount(o);
    struct Case { const char *in; int code; int count; const char *msg; };
    // The count comes back even when the list is refused: "2 -1" and "2 x" both give 2, and the
    // long list gives 17, more than dims can hold. After an error it is therefore no bound for
    // reading dims. A zero extent is valid.
    const Case cases[] = {
        {"2 0 3", TCL_OK, 3, ""},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", TCL_ERROR, 17, "too many tensor indices"},
        {"2 -1", TCL_ERROR, 2, "negative tensor indices not allowed"},
        {"2 x", TCL_ERROR, 2, "expected integer but got \"x\""},
    };
    for (const Case &c : cases) {
        Tcl_Obj *l = Obj(c.in);
        Tcl_IncrRefCount(l);
        EXPECT_EQ(OrvexGetDims(interp, l, &n, dims), c.code) << c.in;
        EXPECT_EQ(n, c.count) << c.in;
        if (c.code != TCL_OK) {
            EXPECT_EQ(Result(), c.msg);
        }
        Tcl_DecrRefCount(l);
    }
}

TEST_F(Lists, PutWritesEveryDimensionPutSectionDropsSingleOnes) {
    // No elements at all, yet the two rows must still come out as two empty lists.
    Tensor t = Make(TENSOR_INT, {2, 0});
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    EXPECT_EQ(OrvexPut(interp, &t), TCL_OK);
    EXPECT_EQ(Result(), "{} {}");

    Tensor r = Make(TENSOR_UNSIGNED, {1, 3});
    // One row of three gives the extents 1 and 3. As an unsigned 32-bit element, -1 reads back as
    // 4294967295, that is 2^32 - 1.
    Tcl_Obj *v = Obj("{1 -1 3}");
    Tcl_IncrRefCount(v);
    r.data = nullptr;
    ASSERT_EQ(OrvexGet(interp, v, &r), TCL_OK);
    EXPECT_EQ(r.order, 2);
    EXPECT_EQ(OrvexPut(interp, &r), TCL_OK);
    EXPECT_EQ(Result(), "{1 4294967295 3}");
    // Both bounds are inclusive: 0..0 picks a single row, whose nesting level is dropped, and 0..2
    // keeps three columns.
    int lo[2] = {0, 0}, hi[2] = {0, 2};
    EXPECT_EQ(OrvexPutSection(interp, &r, lo, hi), TCL_OK);
    EXPECT_EQ(Result(), "1 4294967295 3");
    Tcl_DecrRefCount(v);
    Orvex_FreeData(&r);
}

TEST_F(Lists, GetLeavesNoStorageOnFailure) {
    Tensor t = Make(TENSOR_DOUBLE, {});
    EXPECT_EQ(OrvexGet(interp, Obj("{1 2} {3 x}"), &t), TCL_ERROR);
    EXPECT_EQ(t.data, nullptr);
    // The order was 0 before the call, so the 2 comes from the nesting of the list: a failed read
    // may leave the shape changed, though no storage.
    EXPECT_EQ(t.order, 2);
    EXPECT_EQ(Result(), "expected floating-point number but got \"x\"");
}

TEST_F(Lists, SectionIndexBounds) {
    Tensor t = Make(TENSOR_DOUBLE, {3, 4});
    int lo[2], hi[2];
    ASSERT_EQ(OrvexGetSectionIndex(interp, Obj("* 2"), &t, lo, hi), TCL_OK);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], 2);
    EXPECT_EQ(lo[1], 2);
    EXPECT_EQ(hi[1], 2);
    ASSERT_EQ(OrvexGetSectionIndex(interp, Obj("{1 2} *"), &t, lo, hi), TCL_OK);
    EXPECT_EQ(lo[0], 1);
    EXPECT_EQ(hi[0], 2);
    EXPECT_EQ(hi[1], 3);
    // With an extent of 0, "*" gives 0..-1, an empty range whose upper bound lies below the lower
    // one.
    Tensor e = Make(TENSOR_DOUBLE, {0});
    ASSERT_EQ(OrvexGetSectionIndex(interp, Obj("*"), &e, lo, hi), TCL_OK);
    EXPECT_EQ(lo[0], 0);
    EXPECT_EQ(hi[0], -1);
    EXPECT_EQ(OrvexGetSectionIndex(interp, Obj("2147483648"), &e, lo, hi), TCL_ERROR);
}

// Tcl would end the process for a list longer than it can hold; reading out
// such a tensor is refused before any list is built.
TEST_F(Lists, TooLongForAListIsRefused) {
    Tensor t = Make(TENSOR_BYTE, {600000000});
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    EXPECT_EQ(OrvexPut(interp, &t), TCL_ERROR);
    EXPECT_EQ(Result(), "Tensor is too large to convert to a list");
    Orvex_FreeData(&t);
}

// A long first dimension plus many extents of 1: each list is short enough,
// but all item arrays together pass one block; refused, nothing overrun.
TEST_F(Lists, ManyUnitExtentsBesideALongOneAreRefused) {
    // With 8-byte pointers the first extent needs 4294967224 bytes, just under 2^32. The fifteen
    // extents of 1 add 120 more, which makes 4294967344 and passes it.
    Tensor t = Make(TENSOR_BYTE, {536870903, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    EXPECT_EQ(OrvexPut(interp, &t), TCL_ERROR);
    EXPECT_EQ(Result(), "Tensor is too large to convert to a list");
    Orvex_FreeData(&t);
}

}  // namespace
