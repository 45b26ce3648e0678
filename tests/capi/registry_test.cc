// Tensors registered from C and used through a real interpreter.
#include <cstring>

#include "interp_fixture.h"

namespace {

using RegistryTest = InterpTest;

// The record comes from Tcl_Alloc because, once registered, it belongs to the command and is
// released by the delete procedure. Tests must not free it themselves.
Tensor *NewRecord(Tcl_Interp *interp, int type, std::initializer_list<int> dims) {
    Tensor *t = reinterpret_cast<Tensor *>(Tcl_Alloc(sizeof(Tensor)));
    *t = InterpTest::Make(type, dims);
    EXPECT_EQ(Orvex_AllocData(interp, t), TCL_OK);
    return t;
}

TEST_F(RegistryTest, RegisteredTensorIsFoundAndAnswersExists) {
    Tensor *t = NewRecord(interp, TENSOR_INT, {3});
    static_cast<int *>(t->data)[1] = 42;
    ASSERT_NE(Orvex_Register(interp, t, "ct"), nullptr);
    EXPECT_EQ(Orvex_Lookup(interp, "ct"), t);
    EXPECT_EQ(Eval("orvex::exists ct"), "1");
    // Only element 1 was set, so the zeros around it show that new storage starts cleared.
    EXPECT_EQ(Eval("ct"), "0 42 0");
}

TEST_F(RegistryTest, LookupLeavesTheResultAlone) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("untouched", -1));
    EXPECT_EQ(Orvex_Lookup(interp, "nosuch"), nullptr);
    // "set" exists as a command but is not a tensor, so this takes a different path from the
    // unknown name above.
    EXPECT_EQ(Orvex_Lookup(interp, "set"), nullptr);
    EXPECT_EQ(Result(), "untouched");
}

TEST_F(RegistryTest, RenameMovesAndDeletionFrees) {
    Tensor *t = NewRecord(interp, TENSOR_DOUBLE, {2, 2});
    Orvex_Register(interp, t, "a");
    ASSERT_EQ(Eval("rename a b"), "");
    EXPECT_EQ(Orvex_Lookup(interp, "a"), nullptr);
    EXPECT_EQ(Orvex_Lookup(interp, "b"), t);
    // In Tcl, renaming a command to the empty string deletes it, so t must not be used after this.
    ASSERT_EQ(Eval("rename b {}"), "");
    EXPECT_EQ(Orvex_Lookup(interp, "b"), nullptr);
    EXPECT_EQ(Eval("orvex::exists b"), "0");
}

TEST_F(RegistryTest, RegisteringOverANameReplacesTheCommand) {
    Tensor *t1 = NewRecord(interp, TENSOR_BYTE, {1});
    Tensor *t2 = NewRecord(interp, TENSOR_BYTE, {2});
    Orvex_Register(interp, t1, "r");
    Orvex_Register(interp, t2, "r");  // t1 is freed by its delete procedure
    EXPECT_EQ(Orvex_Lookup(interp, "r"), t2);
}

TEST_F(RegistryTest, ACommandWithOurProcButNullDataIsNoTensor) {
    Tcl_CmdInfo info;
    Tensor *t = NewRecord(interp, TENSOR_BYTE, {1});
    Orvex_Register(interp, t, "z");
    ASSERT_TRUE(Tcl_GetCommandInfo(interp, "z", &info));
    // Borrows the procedure of a real tensor command but passes null client data, so a match on
    // the procedure alone is not enough to identify a tensor.
    Tcl_CreateObjCommand(interp, "nul", info.objProc, nullptr, nullptr);
    EXPECT_EQ(Eval("orvex::exists nul"), "0");
    EXPECT_EQ(Orvex_Lookup(interp, "nul"), nullptr);
}

}  // namespace
