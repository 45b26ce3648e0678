// The operator form.  Until it is built it answers with usage.
#include "cmd/commands.h"

namespace orvex {
int ObjOperatorForm(Tcl_Interp *interp, Tensor *, const int *, const int *, int, Tcl_Obj *const objv[],
                    int) {
    return OrvexObjUsage(interp, objv[0]);
}
int ObjListIndices(Tcl_Interp *interp, Tensor *, const int *, const int *, int, Tcl_Obj *const objv[], int) {
    return OrvexObjUsage(interp, objv[0]);
}
}  // namespace orvex
