// The process-wide table of apply functions, for callers outside the maps.
#ifndef ORVEX_OPS_APPLY_FUNCS_H
#define ORVEX_OPS_APPLY_FUNCS_H

#include "orvex.h"

namespace orvex {

// The function registered under name (built in or added with
// Orvex_AddApplyFunc), or null.  Safe to call from any thread.
Orvex_ApplyFuncProc *LookupApplyFunc(const char *name);

// True when f is the built-in sqrt (a kernel may then take the square
// root itself, with the same bits).
bool IsBuiltinSqrt(Orvex_ApplyFuncProc *f);

}  // namespace orvex

#endif
