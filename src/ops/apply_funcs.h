// The process-wide table of apply functions, for callers outside the maps.
#ifndef ORVEX_OPS_APPLY_FUNCS_H
#define ORVEX_OPS_APPLY_FUNCS_H

#include "orvex.h"

namespace orvex {

// The function registered under name (built in or added with
// Orvex_AddApplyFunc), or null.  Safe to call from any thread.
Orvex_ApplyFuncProc *LookupApplyFunc(const char *name);

}  // namespace orvex

#endif
