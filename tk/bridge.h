// What the commands of OrvexTk share: the photo and tensor look-ups with
// their messages.  The package reaches Orvex only through orvex.h.
#ifndef ORVEXTK_BRIDGE_H
#define ORVEXTK_BRIDGE_H

#include <tk.h>

#include "core/message.h"
#include "orvex.h"

namespace orvextk {

using orvex::Code;
using orvex::Err;
using orvex::SetMsg;

// The photo image named by obj, or null with a message.
inline Tk_PhotoHandle FindPhoto(Tcl_Interp *interp, Tcl_Obj *obj) {
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(obj));
    if (!photo) SetMsg(interp, Code(Err::NotFound, obj), "No such photo image \"", obj, "\"");
    return photo;
}

extern "C" int PutCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
extern "C" int GetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace orvextk

#endif
