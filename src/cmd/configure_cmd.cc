// orvex::configure ?-option ?value? ...?: process-wide settings.
//
// With no arguments the settings come back as a dict; with one option its
// value; with option-value pairs each is set in turn (the result is empty).
// A safe interpreter may read the settings but not change them.
#include "cmd/commands.h"
#include "cmd/words.h"
#include "core/message.h"
#include "core/workers.h"

namespace orvex {

namespace {

struct Setting {
    const char *word;
    Tcl_Obj *(*get)();
    int (*set)(Tcl_Interp *, Tcl_Obj *);
};

Tcl_Obj *GetThreads() { return Tcl_NewIntObj(workers::Threads()); }

int SetThreadsFrom(Tcl_Interp *interp, Tcl_Obj *value) {
    int n;
    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) return TCL_ERROR;
    if (n < 1 || n > workers::kMaxThreads)
        return SetMsg(interp, Err::Value, "-threads must be from 1 to ", workers::kMaxThreads, ", not ", n);
    workers::SetThreads(n);
    return TCL_OK;
}

const Setting settings[] = {
    {"-threads", GetThreads, SetThreadsFrom},
};

int UnknownSetting(Tcl_Interp *interp, Tcl_Obj *word) {
    Tcl_Obj *msg = MakeMsg("bad option \"", word, "\": must be ");
    bool first = true;
    for (const Setting &s : settings) {
        if (!first) Tcl_AppendToObj(msg, ", ", -1);
        Tcl_AppendToObj(msg, s.word, -1);
        first = false;
    }
    Tcl_SetObjResult(interp, msg);
    return SetCode(interp, Code(Err::Value, word));
}

}  // namespace
}  // namespace orvex

using namespace orvex;

extern "C" int ConfigureCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc == 1) {
        Tcl_Obj *dict = Tcl_NewDictObj();
        for (const Setting &s : settings) Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(s.word, -1), s.get());
        Tcl_SetObjResult(interp, dict);
        return TCL_OK;
    }
    if (objc == 2) {
        const Setting *s = FindWord(settings, objv[1]);
        if (!s) return UnknownSetting(interp, objv[1]);
        Tcl_SetObjResult(interp, s->get());
        return TCL_OK;
    }
    if (objc % 2 == 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-option value ...?");
        return TCL_ERROR;
    }
    // Every word and value is checked before anything is set.
    for (int i = 1; i < objc; i += 2)
        if (!FindWord(settings, objv[i])) return UnknownSetting(interp, objv[i]);
    if (Tcl_IsSafe(interp))
        return SetMsg(interp, Err::Safe, "changing ", objv[1], " is not allowed in a safe interpreter");
    for (int i = 1; i < objc; i += 2)
        if (FindWord(settings, objv[i])->set(interp, objv[i + 1]) != TCL_OK) return TCL_ERROR;
    Tcl_ResetResult(interp);
    return TCL_OK;
}
