// First-word subcommands of the object command (queries and dimension
// editing).  Until they are built, no word is recognised here.
#include "cmd/commands.h"

namespace orvex {
int ObjFirstWordSubcommand(Tcl_Interp *, Tensor *, int, Tcl_Obj *const[]) { return -1; }
}  // namespace orvex
