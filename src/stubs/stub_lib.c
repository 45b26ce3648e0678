/*
 * stub_lib.c --
 *
 *	The stub library libOrvexstub4.0.a (libtcl9Orvexstub4.0.a when built
 *	for Tcl 9, whose stubs table it calls).  An extension built with
 *	USE_ORVEX_STUBS links it (and Tcl's stub library) instead of the
 *	Orvex shared library, and calls Orvex_InitStubs after Tcl_InitStubs.
 *	The function pointers it fills are hidden in the extension's shared
 *	object, so two such extensions in one process never share them.
 */

#ifndef USE_TCL_STUBS
#define USE_TCL_STUBS
#endif
#ifndef USE_ORVEX_STUBS
#define USE_ORVEX_STUBS
#endif
#include "orvex.h"

#define ORVEX_STUB_DEFINE(result, name, params) ORVEX_STUB_SCOPE result (*name) params = NULL;
ORVEX_FUNCTIONS(ORVEX_STUB_DEFINE)

ORVEX_STUB_SCOPE const OrvexStubs *orvexStubsPtr = NULL;

static const char *Refuse(Tcl_Interp *interp, Tcl_Obj *msg) {
    Tcl_SetObjResult(interp, msg);
    Tcl_SetErrorCode(interp, "ORVEX", "VALUE", (char *)NULL);
    return NULL;
}

ORVEX_STUB_SCOPE const char *Orvex_InitStubs(Tcl_Interp *interp, const char *version, int exact) {
    const OrvexStubs *stubs = NULL;
    const char *actual = Tcl_PkgRequireEx(interp, "Orvex", version, exact, (void *)&stubs);
    if (actual == NULL) return NULL;
    if (stubs == NULL || stubs->magic != ORVEX_STUBS_MAGIC) {
        return Refuse(interp, Tcl_ObjPrintf("Orvex %s has no stubs table", actual));
    }
    if (stubs->version != ORVEX_STUBS_VERSION) {
        return Refuse(interp, Tcl_ObjPrintf("Orvex %s has stubs table version %d, "
                                            "this extension was built for version %d",
                                            actual, stubs->version, ORVEX_STUBS_VERSION));
    }
    if (stubs->count < ORVEX_STUBS_COUNT) {
        return Refuse(interp, Tcl_ObjPrintf("Orvex %s has a stubs table of %d functions, "
                                            "this extension needs %d",
                                            actual, stubs->count, ORVEX_STUBS_COUNT));
    }
#define ORVEX_STUB_FILL(result, name, params) name = stubs->name;
    ORVEX_FUNCTIONS(ORVEX_STUB_FILL)
    orvexStubsPtr = stubs;
    return actual;
}
