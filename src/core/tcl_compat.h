// Small differences between Tcl versions.
#ifndef ORVEX_CORE_TCL_COMPAT_H
#define ORVEX_CORE_TCL_COMPAT_H

#include <tcl.h>

#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;  // Tcl 8.6 counts list items and string bytes in int
#endif

#endif
