// t ?section cs? write file ?format?
// t ?section cs? writechannel channel ?format?
//
// Writes the target section in the binary variant (the default, "binary")
// or the ASCII variant ("ascii" or "text").
#include "cmd/commands.h"
#include "cmd/words.h"
#include "core/message.h"
#include "core/tensor_watch.h"

namespace orvex {

namespace {

// The format words and the binary flag each selects.
struct Format {
    const char *word;
    int binary;
};
const Format formats[] = {{"binary", 1}, {"ascii", 0}, {"text", 0}};

}  // namespace

int ObjWrite(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k,
             bool toChannel) {
    const int nargs = objc - k - 1;
    if (nargs < 1)
        return SetMsg(interp, toChannel ? "Missing channel for tensor writechannel" : "Missing file for tensor write");
    if (nargs > 2)
        return SetMsg(interp, toChannel ? "Too many args follow channel for tensor writechannel"
                                        : "Too many args follow file for tensor write");
    int binary = 1;
    if (nargs == 2) {
        const Format *fmt = FindWord(formats, objv[k + 2]);
        if (!fmt) return SetMsg(interp, "Unknown tensor file format \"", objv[k + 2], "\"");
        binary = fmt->binary;
    }
    Tcl_Obj *target = objv[k + 1];
    if (toChannel) {
        int mode;
        Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(target), &mode);
        if (!chan) return SetMsg(interp, "Channel \"", target, "\" is not open");
        if (!(mode & TCL_WRITABLE)) return SetMsg(interp, "Channel \"", target, "\" is not writable");
        return OrvexWriteSection(interp, t, lo, hi, chan, binary);
    }
    // Data files are not executable: created with 0666, narrowed by the
    // process's file-creation mask.  A scripted filesystem runs scripts in
    // the open, which may change the tensor whose section bounds are in hand.
    TensorWatch watch(t);
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, target, "w", 0666);
    if (!chan) return SetMsg(interp, "Couldn't open file \"", target, "\" for writing");
    if (!watch.Unchanged()) {
        Tcl_Close(nullptr, chan);
        return SetMsg(interp, "Tensor \"", objv[0], "\" was deleted or changed while its file was opened");
    }
    int code = OrvexWriteSection(interp, t, lo, hi, chan, binary);
    if (code != TCL_OK) {
        Tcl_Close(nullptr, chan);
        return code;
    }
    // Output still buffered is written by the close; a failure there means
    // the file is incomplete and is reported with Tcl's message.
    Tcl_ResetResult(interp);
    return Tcl_Close(interp, chan);
}

}  // namespace orvex
