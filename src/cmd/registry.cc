// The registry of tensors is the interpreter's command table: a tensor is a
// command whose object procedure is OrvexObjCmd and whose client data is its
// record.  The command owns the record; the record owns its storage.
#include <cstring>

#include "cmd/commands.h"
#include "core/message.h"

namespace orvex {

Tensor *FindTensor(Tcl_Interp *interp, const char *name) {
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info)) return nullptr;
    if (!info.isNativeObjectProc || info.objProc != OrvexObjCmd) return nullptr;
    return static_cast<Tensor *>(info.objClientData);
}

Tensor *FindTensor(Tcl_Interp *interp, Tcl_Obj *name) {
    Tcl_Command cmd = Tcl_GetCommandFromObj(interp, name);
    Tcl_CmdInfo info;
    if (!cmd || !Tcl_GetCommandInfoFromToken(cmd, &info)) return nullptr;
    if (!info.isNativeObjectProc || info.objProc != OrvexObjCmd) return nullptr;
    return static_cast<Tensor *>(info.objClientData);
}

bool CommandExists(Tcl_Interp *interp, const char *name) {
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp, name, &info) != 0;
}

int NoSuchTensor(Tcl_Interp *interp, Tcl_Obj *name) { return SetMsg(interp, Code(Err::NotFound, name), "No such tensor \"", name, "\""); }

}  // namespace orvex

using namespace orvex;

extern "C" Tensor *Orvex_Lookup(Tcl_Interp *interp, const char *name) {
    return FindTensor(interp, name);
}

extern "C" Tcl_Command Orvex_Register(Tcl_Interp *interp, Tensor *t, const char *name) {
    return Tcl_CreateObjCommand(interp, name, OrvexObjCmd, t, DeleteTensor);
}

extern "C" void FreeTensor(Tensor *t) {
    if (!t) return;
    Orvex_FreeData(t);
    Tcl_Free(reinterpret_cast<char *>(t));
}

// The storage goes at once; the record itself is freed as soon as no
// running object command holds it (Tcl_Preserve).  A script run in the
// middle of a tensor's own command (a reflected channel's read handler, for
// one) may delete the tensor, and that command must still be able to look
// at the record to see that its storage is gone.
extern "C" void DeleteTensor(ClientData cd) {
    Tensor *t = static_cast<Tensor *>(cd);
    if (!t) return;
    Orvex_FreeData(t);
    Tcl_EventuallyFree(cd, TCL_DYNAMIC);
}

extern "C" int ExistsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 2) return SetMsg(interp, Err::Usage, "Usage:\n\t", objv[0], " cmdName");
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(FindTensor(interp, objv[1]) != nullptr));
    return TCL_OK;
}
