// Error messages assembled from pieces.
//
// SetMsg(interp, "Index ", v, " at position ", p, " is out of range") builds
// one Tcl string object: strings are appended as text, integers as Tcl
// integer objects, Tcl objects as their string form.  It becomes the
// interpreter's result; the call returns TCL_ERROR so that callers can write
// `return SetMsg(...)`.
#ifndef ORVEX_CORE_MESSAGE_H
#define ORVEX_CORE_MESSAGE_H

#include <cstdint>
#include <type_traits>

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

inline void AppendPiece(Tcl_Obj *msg, const char *s) { Tcl_AppendToObj(msg, s, -1); }
inline void AppendPiece(Tcl_Obj *msg, Tcl_Obj *o) { Tcl_AppendObjToObj(msg, o); }
inline void AppendPiece(Tcl_Obj *msg, char c) { Tcl_AppendToObj(msg, &c, 1); }
inline void AppendPiece(Tcl_Obj *msg, int n) {
    Tcl_Obj *num = Tcl_NewIntObj(n);
    Tcl_IncrRefCount(num);
    Tcl_AppendObjToObj(msg, num);
    Tcl_DecrRefCount(num);
}
inline void AppendPiece(Tcl_Obj *msg, long long n) {
    Tcl_Obj *num = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n));
    Tcl_IncrRefCount(num);
    Tcl_AppendObjToObj(msg, num);
    Tcl_DecrRefCount(num);
}

template <class... P>
Tcl_Obj *MakeMsg(const P &...pieces) {
    Tcl_Obj *msg = Tcl_NewObj();
    (AppendPiece(msg, pieces), ...);
    return msg;
}

template <class... P>
int SetMsg(Tcl_Interp *interp, const P &...pieces) {
    if (interp) Tcl_SetObjResult(interp, MakeMsg(pieces...));
    return TCL_ERROR;
}

}  // namespace orvex

#endif
