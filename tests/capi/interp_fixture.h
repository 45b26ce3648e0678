// A real interpreter with the package loaded, for C interface tests.
#ifndef ORVEX_TESTS_INTERP_FIXTURE_H
#define ORVEX_TESTS_INTERP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "orvex.h"

class InterpTest : public ::testing::Test {
public:
    Tcl_Interp *interp = nullptr;
    void SetUp() override {
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Orvex_Init(interp), TCL_OK);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }
    // Runs a script; returns its result, or "ERROR: message".
    std::string Eval(const std::string &script) {
        int code = Tcl_Eval(interp, script.c_str());
        std::string r = Tcl_GetStringResult(interp);
        return code == TCL_OK ? r : "ERROR: " + r;
    }
    std::string Result() { return Tcl_GetStringResult(interp); }
    // A tensor record owned by the test (not registered).
    static Tensor Make(int type, std::initializer_list<int> dims) {
        Tensor t{};
        t.type = type;
        t.order = static_cast<int>(dims.size());
        int i = 0;
        for (int d : dims) t.dims[i++] = d;
        t.data = nullptr;
        return t;
    }
};

#endif
