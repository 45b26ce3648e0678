#include <gtest/gtest.h>
#include <tcl.h>

#include "orvex.h"

int main(int argc, char **argv) {
    Tcl_FindExecutable(argv[0]);
    // Loading the package once binds its stubs table, so that tests which
    // call element functions without an interpreter of their own work.
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Orvex_Init(interp) != TCL_OK) return 2;
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    Tcl_DeleteInterp(interp);
    Tcl_Finalize();
    return rc;
}
