// Analysis subcommands.  Until they are built, no word is recognised here.
#include "cmd/commands.h"

namespace orvex {
int ObjAnalysisSubcommand(Tcl_Interp *, Tensor *, const int *, const int *, int, Tcl_Obj *const[], int) {
    return -1;
}
}  // namespace orvex
