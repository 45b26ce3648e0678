// "write" and "writechannel".  Until they are built they answer with usage.
#include "cmd/commands.h"

namespace orvex {
int ObjWrite(Tcl_Interp *interp, Tensor *, const int *, const int *, int, Tcl_Obj *const objv[], int,
             bool) {
    return OrvexObjUsage(interp, objv[0]);
}
}  // namespace orvex
