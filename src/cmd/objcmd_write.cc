// t ?section cs? write file ?format?
// t ?section cs? writechannel channel ?format?
//
// Writes the target section in the binary variant (the default, "binary")
// or the ASCII variant ("ascii" or "text") of the tensor file, as a numpy
// .npy file ("npy"), as a CSV table ("csv"), or as a netpbm image ("pbm",
// "pgm", "ppm", "pam").
#include "cmd/commands.h"
#include "cmd/words.h"
#include "core/message.h"
#include "core/storage.h"
#include "core/tensor_watch.h"
#include "io/channel_io.h"
#include "io/csv.h"
#include "io/netpbm_write.h"

namespace orvex {

namespace {

// The format words: a file format (tensor file variant or .npy) or an
// image kind.
struct Format {
    const char *word;
    FileFormat format;
    bool image;
    ImageKind kind;
};
const Format formats[] = {{"binary", FileFormat::kBinary, false, ImageKind::kPgm},
                          {"ascii", FileFormat::kAscii, false, ImageKind::kPgm},
                          {"text", FileFormat::kAscii, false, ImageKind::kPgm},
                          {"npy", FileFormat::kNpy, false, ImageKind::kPgm},
                          {"csv", FileFormat::kCsv, false, ImageKind::kPgm},
                          {"pbm", FileFormat::kBinary, true, ImageKind::kPbm},
                          {"pgm", FileFormat::kBinary, true, ImageKind::kPgm},
                          {"ppm", FileFormat::kBinary, true, ImageKind::kPpm},
                          {"pam", FileFormat::kBinary, true, ImageKind::kPam}};

int WriteFormat(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, Tcl_Channel chan,
                const Format &fmt) {
    if (fmt.image) return WriteImageSection(interp, t, lo, hi, chan, fmt.kind);
    return WriteSectionAs(interp, t, lo, hi, chan, fmt.format);
}

}  // namespace

int ObjWrite(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k,
             bool toChannel) {
    if (!toChannel && Tcl_IsSafe(interp)) return NotInSafeInterp(interp, "write");
    const int nargs = objc - k - 1;
    if (nargs < 1)
        return SetMsg(interp, Err::Usage, toChannel ? "Missing channel for tensor writechannel" : "Missing file for tensor write");
    if (nargs > 2)
        return SetMsg(interp, Err::Usage, toChannel ? "Too many args follow channel for tensor writechannel"
                                        : "Too many args follow file for tensor write");
    const Format *fmt = &formats[0];
    if (nargs == 2) {
        fmt = FindWord(formats, objv[k + 2]);
        if (!fmt) return SetMsg(interp, Err::Value, "Unknown tensor file format \"", objv[k + 2], "\"");
    }
    Tcl_Obj *target = objv[k + 1];
    if (toChannel) {
        int mode;
        Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(target), &mode);
        if (!chan) return SetMsg(interp, Code(Err::NotFound, target), "Channel \"", target, "\" is not open");
        if (!(mode & TCL_WRITABLE)) return SetMsg(interp, Err::Io, "Channel \"", target, "\" is not writable");
        return WriteFormat(interp, t, lo, hi, chan, *fmt);
    }
    // A section that no image of the kind (or no CSV table) can hold fails
    // before the file is opened: an existing file is left as it was.
    if (fmt->image && CheckImageShape(interp, t, lo, hi, fmt->kind) != TCL_OK) return TCL_ERROR;
    if (fmt->format == FileFormat::kCsv && CheckCsvSection(interp, t, lo, hi) != TCL_OK)
        return TCL_ERROR;
    // Opening a file for writing empties it: a file that a tensor is mapped
    // from would lose its data, and the tensor its pages.
    if (FileIsMapped(target))
        return SetMsg(interp, Err::Usage, "Cannot write file \"", target, "\": a tensor is mapped from it");
    // Data files are not executable: created with 0666, narrowed by the
    // process's file-creation mask.  A scripted filesystem runs scripts in
    // the open, which may change the tensor whose section bounds are in hand.
    TensorWatch watch(t);
    Tcl_Channel chan = Tcl_FSOpenFileChannel(nullptr, target, "w", 0666);
    if (!chan) return SetMsg(interp, IoCode(), "Couldn't open file \"", target, "\" for writing");
    if (!watch.Unchanged()) {
        Tcl_Close(nullptr, chan);
        return SetMsg(interp, Err::Changed, "Tensor \"", objv[0], "\" was deleted or changed while its file was opened");
    }
    int code = WriteFormat(interp, t, lo, hi, chan, *fmt);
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
