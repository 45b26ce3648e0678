// Element types, conversions, storage, addressing and the odometer.
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/storage.h"
#include "interp_fixture.h"

namespace {

// Pushes numbers through the C element functions and compares what comes back, then checks how
// tensors are counted, addressed and given storage. Roundtrip and ObjString share one path: a
// zeroed 8-byte buffer, wide enough for the largest element, is written by Orvex_SetElemValue and
// read back as a double or as Tcl text. The later tests fill in Tensor records by hand, pass them
// to the allocation and index checks, and read the message from the interpreter right after the
// failing call.
double Roundtrip(int type, double v) {
    unsigned char buf[8] = {};
    Orvex_SetElemValue(buf, type, v);
    return Orvex_GetElemValue(buf, type);
}

std::string ObjString(int type, double v) {
    unsigned char buf[8] = {};
    Orvex_SetElemValue(buf, type, v);
    Tcl_Obj *o = Orvex_GetElemObj(buf, type);
    // The reference keeps the object alive while its text is copied into s. The text belongs to
    // the object, so the copy must come before the release.
    Tcl_IncrRefCount(o);
    std::string s = Tcl_GetString(o);
    Tcl_DecrRefCount(o);
    return s;
}

struct ConvCase {
    int type;
    double in;
    double out;
};

TEST(ElemAccess, SizesInCodeOrder) {
    // The position in the list is the type code, so renumbering the codes fails here even when
    // every size stays right: code 3 must be the 1-byte type.
    const int sizes[] = {8, 4, 4, 1, 2, 4};
    for (int t = 0; t < 6; t++) EXPECT_EQ(Orvex_ElemSize(t), sizes[t]) << "type " << t;
}

TEST(ElemAccess, StoreAndReadBackFollowsTheConversionTable) {
    // Fractions are cut towards zero before the range is judged, so 2147483647.9 still fits "int"
    // while 3e9 gives INT_MIN. Byte and short keep the low bits: 300 - 256 = 44, and -1 becomes
    // 255 or 65535. Unsigned clamps instead: -5 gives 0 and 1e10 gives 4294967295.
    const ConvCase cases[] = {
        {TENSOR_BYTE, 255.9, 255},       {TENSOR_BYTE, 256, 0},          {TENSOR_BYTE, -0.5, 0},
        {TENSOR_BYTE, -1, 255},          {TENSOR_BYTE, 300, 44},         {TENSOR_SHORT, -1, 65535},
        {TENSOR_SHORT, 65536, 0},        {TENSOR_UNSIGNED, -5, 0},       {TENSOR_UNSIGNED, 4294967295.0, 4294967295.0},
        {TENSOR_UNSIGNED, 1e10, 4294967295.0}, {TENSOR_UNSIGNED, 7.9, 7}, {TENSOR_INT, 2.9, 2},
        {TENSOR_INT, -2.9, -2},          {TENSOR_INT, 3e9, INT_MIN},     {TENSOR_INT, -3e9, INT_MIN},
        {TENSOR_INT, 2147483647.9, 2147483647}, {TENSOR_INT, -2147483648.9, INT_MIN},
        {TENSOR_DOUBLE, 0.1, 0.1},       {TENSOR_FLOAT, 0.1, static_cast<double>(0.1f)},
        // NaN and infinities never reach an undefined conversion.
        {TENSOR_INT, NAN, 0},            {TENSOR_BYTE, NAN, 0},          {TENSOR_SHORT, NAN, 0},
        {TENSOR_UNSIGNED, NAN, 0},       {TENSOR_INT, INFINITY, INT_MIN}, {TENSOR_INT, -INFINITY, INT_MIN},
        {TENSOR_BYTE, INFINITY, 0},      {TENSOR_UNSIGNED, INFINITY, 4294967295.0},
        {TENSOR_UNSIGNED, -INFINITY, 0},
    };
    for (const ConvCase &c : cases)
        EXPECT_EQ(Roundtrip(c.type, c.in), c.out) << "type " << c.type << " value " << c.in;
}

TEST(ElemAccess, FloatKeepsSinglePrecisionValue) {
    // Exact comparison is right here: widening a single to a double loses nothing, and the literal
    // is that single's full decimal value.
    EXPECT_EQ(Roundtrip(TENSOR_FLOAT, 0.1), 0.100000001490116119384765625);
    EXPECT_EQ(ObjString(TENSOR_FLOAT, 0.1), "0.10000000149011612");
}

TEST(ElemAccess, TclObjectsOfEachType) {
    EXPECT_EQ(ObjString(TENSOR_SHORT, -1), "65535");
    EXPECT_EQ(ObjString(TENSOR_BYTE, -1), "255");
    EXPECT_EQ(ObjString(TENSOR_INT, -7), "-7");
    EXPECT_EQ(ObjString(TENSOR_DOUBLE, 1.5), "1.5");
    // "unsigned" reads out as its true value.
    EXPECT_EQ(ObjString(TENSOR_UNSIGNED, 4294967295.0), "4294967295");
    // 2^31 is the first value that would come out negative if the element were read as a signed
    // int.
    EXPECT_EQ(ObjString(TENSOR_UNSIGNED, 2147483648.0), "2147483648");
}

TEST(ElemAccess, NextIndexWalksRowMajorAndResets) {
    // hi is inclusive, so the box has 2 * 3 = 6 positions. The loop advances before it records, so
    // the start {0, 0} is missing from the five wanted pairs; a caller must handle it before the
    // first call.
    int lo[2] = {0, 0}, hi[2] = {1, 2}, idx[2] = {0, 0};
    std::vector<std::pair<int, int>> seen;
    while (Orvex_NextIndex(2, lo, hi, idx)) seen.push_back({idx[0], idx[1]});
    std::vector<std::pair<int, int>> want = {{0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(seen, want);
    // The call that returns 0 also puts the index back to lo, so the same array can start another
    // walk.
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 0);
    // With lo equal to hi the start is the sole position, so the first call already ends the walk.
    // Order 0 has no dimension to advance and ends at once too.
    int a[1] = {3}, b[1] = {3}, c[1] = {3};
    EXPECT_EQ(Orvex_NextIndex(1, a, b, c), 0);
    EXPECT_EQ(Orvex_NextIndex(0, a, b, c), 0);
}

TEST(ElemAccess, NElementsAndElemPtr) {
    Tensor t = InterpTest::Make(TENSOR_SHORT, {3, 4, 5});
    EXPECT_EQ(Orvex_NElements(&t), 60);
    static char base[1024];
    t.data = base;
    int idx[3] = {1, 2, 3};
    // Row-major offset: (1 * 4 + 2) * 5 + 3 = 33 elements, times 2 bytes = 66. The first extent,
    // 3, does not enter into it.
    EXPECT_EQ(static_cast<char *>(Orvex_GetElemPtr(&t, idx)), base + ((1 * 4 + 2) * 5 + 3) * 2);
    Tensor z = InterpTest::Make(TENSOR_DOUBLE, {});
    z.data = base;
    EXPECT_EQ(Orvex_NElements(&z), 1);
    // An order-0 tensor holds one element at its base, whatever idx contains.
    EXPECT_EQ(Orvex_GetElemPtr(&z, idx), base);
    Tensor e = InterpTest::Make(TENSOR_DOUBLE, {3, 0, 2});
    EXPECT_EQ(Orvex_NElements(&e), 0);
    // Records built by hand with negative extents: the plain signed product.
    Tensor n1 = InterpTest::Make(TENSOR_DOUBLE, {2, -3});
    EXPECT_EQ(Orvex_NElements(&n1), -6);
    Tensor n2 = InterpTest::Make(TENSOR_DOUBLE, {-2, -3});
    EXPECT_EQ(Orvex_NElements(&n2), 6);
    Tensor n3 = InterpTest::Make(TENSOR_DOUBLE, {-1, 0});
    EXPECT_EQ(Orvex_NElements(&n3), 0);
}

using StorageTest = InterpTest;

TEST_F(StorageTest, AllocZeroFillsAndOrderZeroHasOneElement) {
    Tensor t = Make(TENSOR_DOUBLE, {});
    // Asserted rather than expected, because the lines below dereference the storage.
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    ASSERT_NE(t.data, nullptr);
    EXPECT_EQ(*static_cast<double *>(t.data), 0.0);
    Orvex_FreeData(&t);
    EXPECT_EQ(t.data, nullptr);
    Orvex_FreeData(&t);  // a second free is harmless

    Tensor u = Make(TENSOR_INT, {7, 9});
    ASSERT_EQ(Orvex_AllocData(interp, &u), TCL_OK);
    for (int i = 0; i < 63; i++) EXPECT_EQ(static_cast<int *>(u.data)[i], 0);
    Orvex_FreeData(&u);
}

TEST_F(StorageTest, EmptyShapesGetNoStorage) {
    Tensor t = Make(TENSOR_DOUBLE, {3, 0, 2});
    int dummy;
    // A non-null start shows that the call itself clears the pointer. Success with null data is
    // the normal outcome for an empty shape, so null alone does not mean failure.
    t.data = &dummy;
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);
    EXPECT_EQ(t.data, nullptr);
}

TEST_F(StorageTest, NegativeExtentsAreRefusedEvenInPairs) {
    // The products of the last two shapes are 6 and 0, so a test on the sign of the product would
    // let them through; each extent has to be judged by itself.
    for (auto dims : {std::vector<int>{2, -3}, std::vector<int>{-2, -3}, std::vector<int>{-1, 0}}) {
        Tensor t{};
        t.type = TENSOR_BYTE;
        t.order = static_cast<int>(dims.size());
        for (size_t i = 0; i < dims.size(); i++) t.dims[i] = dims[i];
        // An unchanged count after the call shows that the refusal left no block behind.
        long live = orvex::StorageLiveCount();
        EXPECT_EQ(Orvex_AllocData(interp, &t), TCL_ERROR);
        EXPECT_EQ(Result(), "Number of tensor elements is negative!");
        EXPECT_EQ(t.data, nullptr);
        EXPECT_EQ(orvex::StorageLiveCount(), live);
    }
}

TEST_F(StorageTest, SizesPastTheLimitsAreRefusedBeforeAllocating) {
    struct Case { int type; std::vector<int> dims; };
    // The type matters as well as the count: 2^30 elements fit in an int, yet at 4 bytes each they
    // need 2^32 bytes.
    const Case cases[] = {
        {TENSOR_BYTE, {65536, 32768}},        // 2^31 elements
        {TENSOR_BYTE, {65536, 65536}},        // 2^32: wraps to 0 in 32 bits
        {TENSOR_DOUBLE, {1 << 29, 2}},        // 2^30 doubles = 8 GiB
        {TENSOR_INT, {1 << 30}},              // 4 GiB, just past one block
        {TENSOR_SHORT, {46341, 46341}},       // count fits, product overflows int
    };
    for (const Case &c : cases) {
        Tensor t{};
        t.type = c.type;
        t.order = static_cast<int>(c.dims.size());
        for (size_t i = 0; i < c.dims.size(); i++) t.dims[i] = c.dims[i];
        long live = orvex::StorageLiveCount();
        EXPECT_EQ(Orvex_AllocData(interp, &t), TCL_ERROR);
        EXPECT_EQ(Result(), "Number of tensor elements is too large");
        EXPECT_EQ(t.data, nullptr);
        EXPECT_EQ(orvex::StorageLiveCount(), live);
    }
}

TEST_F(StorageTest, ImpossibleAllocationFailsAndTheProcessGoesOn) {
    // Arms a failure for the next storage allocation; the first call below uses it up.
    orvex::StorageFailAfter(1, false);
    Tensor t = Make(TENSOR_DOUBLE, {10});
    EXPECT_EQ(Orvex_AllocData(interp, &t), TCL_ERROR);
    EXPECT_EQ(Result(), "couldn't allocate memory for tensor");
    EXPECT_EQ(t.data, nullptr);
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_OK);  // the failure was once only
    Orvex_FreeData(&t);
}

TEST_F(StorageTest, CheckIndexNamesThePosition) {
    Tensor t = Make(TENSOR_DOUBLE, {2, 3});
    // bad1 is one past the last column, bad0 one before the first row. The message gives the
    // position of the bad index, not its value: {1, 3} reports 1.
    int ok[2] = {1, 2}, bad1[2] = {1, 3}, bad0[2] = {-1, 0};
    EXPECT_EQ(Orvex_CheckIndex(interp, &t, ok), TCL_OK);
    EXPECT_EQ(Orvex_CheckIndex(interp, &t, bad1), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor index 1 out of range");
    EXPECT_EQ(Orvex_CheckIndex(interp, &t, bad0), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor index 0 out of range");
}

}  // namespace
