// Error codes of the messages that only the C interface can produce; the
// messages that scripts can reach are in tests/errorcodes.test.
#include <string>

#include "interp_fixture.h"

namespace {

// Makes the C functions fail by calling them directly, then checks both the message and the error
// code left in the interpreter. Result gives the message and Code digs the -errorcode out of the
// return options. Both describe the latest outcome, so they must be read before another Eval
// replaces it.
class ErrorCodes : public InterpTest {
public:
    // The -errorcode of the error the interpreter holds.
    std::string Code() {
        Tcl_Obj *opts = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_IncrRefCount(opts);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj *code = nullptr;
        // The value found is borrowed from the dictionary, so its text is copied into r before
        // opts is released. A missing key leaves code null and yields an empty string.
        Tcl_DictObjGet(nullptr, opts, key, &code);
        std::string r = code ? Tcl_GetString(code) : "";
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(opts);
        return r;
    }
};

TEST_F(ErrorCodes, CheckIndex) {
    Tensor t = Make(TENSOR_INT, {2, 3});
    const int index[] = {0, 3};
    ASSERT_EQ(Orvex_CheckIndex(interp, &t, index), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor index 1 out of range");
    EXPECT_EQ(Code(), "ORVEX INDEX");
}

TEST_F(ErrorCodes, ArraysAndContraction) {
    ASSERT_EQ(Eval("orvex::create m -size {2 2}"), "");
    float *fa = nullptr;
    int n = 0, mustFree = 0;
    ASSERT_EQ(Orvex_GetFloatArray(interp, "m", &fa, &n, &mustFree), TCL_ERROR);
    EXPECT_EQ(Result(), "array must be order 1 tensor");
    EXPECT_EQ(Code(), "ORVEX SHAPE");

    Tensor result = Make(TENSOR_DOUBLE, {});
    // An index list of length 0 is an error, not a request for a plain copy.
    ASSERT_EQ(OrvexContract(interp, Orvex_Lookup(interp, "m"), 0, nullptr, &result), TCL_ERROR);
    EXPECT_EQ(Result(), "Empty index list");
    EXPECT_EQ(Code(), "ORVEX VALUE");
}

TEST_F(ErrorCodes, NegativeExtent) {
    Tensor t = Make(TENSOR_DOUBLE, {2, -1});
    ASSERT_EQ(Orvex_AllocData(interp, &t), TCL_ERROR);
    EXPECT_EQ(Result(), "Number of tensor elements is negative!");
    EXPECT_EQ(Code(), "ORVEX FORMAT");
}

TEST_F(ErrorCodes, ReadSection) {
    // A channel that serves the binary file of a 2 x 3 tensor; its read
    // handler runs the script in ::during first.
    ASSERT_EQ(Eval("orvex::create src -size {2 3}; set f [file tempfile path]; fconfigure $f -translation binary;"
                   "src writechannel $f; seek $f 0; set ::bytes [read $f]; close $f; file delete $path;"
                   "proc serve {cmd ch args} {\n"
                   "  switch -- $cmd {\n"
                   "    initialize { return {initialize finalize watch read} }\n"
                   "    read { uplevel #0 $::during; set b $::bytes; set ::bytes {}; return $b }\n"
                   "  }\n"
                   "}\n"
                   "orvex::create t -size {2 3}; set ::during {}"),
              "");
    Tensor *t = Orvex_Lookup(interp, "t");
    // Both bounds are inclusive, so this selects row 0, columns 0 to 2. The dimension with a
    // single index does not count towards the section's order, which is why it fails to match the
    // order-2 file.
    int lo[] = {0, 0}, hi[] = {0, 2};
    // Tcl picks the channel name; asserting it here makes the lookup by "rc0" below valid.
    ASSERT_EQ(Eval("chan create read serve"), "rc0");
    Tcl_Channel chan = Tcl_GetChannel(interp, "rc0", nullptr);
    ASSERT_EQ(OrvexReadSection(interp, t, lo, hi, chan), TCL_ERROR);
    EXPECT_EQ(Result(), "Order of tensor section doesn't match order of tensor from file");
    EXPECT_EQ(Code(), "ORVEX SHAPE");

    // The read handler emptied ::bytes when it served them, so the file is produced again. This
    // time ::during reshapes t from inside the read, while OrvexReadSection is already working on
    // it.
    ASSERT_EQ(Eval("close rc0; src writechannel [set f [file tempfile path]]; close $f;"
                   "set f [open $path rb]; set ::bytes [read $f]; close $f; file delete $path;"
                   "set ::during {t reshape {3 2}}; chan create read serve"),
              "rc1");
    chan = Tcl_GetChannel(interp, "rc1", nullptr);
    ASSERT_EQ(OrvexReadSection(interp, t, lo, hi, chan), TCL_ERROR);
    // Bounds and file shape are as before, so the order mismatch would still apply; the change to
    // the tensor is reported ahead of it.
    EXPECT_EQ(Result(), "Tensor was deleted or changed while its section was read");
    EXPECT_EQ(Code(), "ORVEX CHANGED");
    Eval("close rc1");
}

}  // namespace
