// orvex::tk::get photo name ?-channels 1|3|4?
//
// Makes a "byte" tensor from a photo image's pixels: rows x columns x 3
// (RGB, the default), x 4 (RGBA), or rows x columns of grey levels for
// -channels 1 (0.299 R + 0.587 G + 0.114 B, rounded to the nearest level,
// so that a grey pixel keeps its value).  The result is the tensor's name.
#include <cstdint>
#include <cstring>

#include "bridge.h"

namespace orvextk {
namespace {

int GetUsage(Tcl_Interp *interp, Tcl_Obj *cmd) {
    return SetMsg(interp, Err::Usage, "wrong # args: should be \"", cmd, " photo name ?-channels 1|3|4?\"");
}

// Copies the photo's pixels into the tensor's storage, channels per pixel.
void CopyPixels(const Tk_PhotoImageBlock &b, int channels, unsigned char *out) {
    for (int r = 0; r < b.height; r++) {
        const unsigned char *p = b.pixelPtr + static_cast<int64_t>(r) * b.pitch;
        for (int c = 0; c < b.width; c++, p += b.pixelSize) {
            if (channels == 1) {
                unsigned grey = 299u * p[b.offset[0]] + 587u * p[b.offset[1]] + 114u * p[b.offset[2]] + 500u;
                *out++ = static_cast<unsigned char>(grey / 1000u);
            } else {
                for (int j = 0; j < channels; j++) *out++ = p[b.offset[j]];
            }
        }
    }
}

}  // namespace

extern "C" int GetCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc != 3 && objc != 5) return GetUsage(interp, objv[0]);
    Tk_PhotoHandle photo = FindPhoto(interp, objv[1]);
    if (!photo) return TCL_ERROR;
    int channels = 3;
    if (objc == 5) {
        if (std::strcmp(Tcl_GetString(objv[3]), "-channels") != 0)
            return SetMsg(interp, Err::Value, "bad option \"", objv[3], "\": must be -channels");
        if (Tcl_GetIntFromObj(nullptr, objv[4], &channels) != TCL_OK ||
            (channels != 1 && channels != 3 && channels != 4))
            return SetMsg(interp, Err::Value, "bad -channels \"", objv[4], "\": must be 1, 3 or 4");
    }
    const char *name = Tcl_GetString(objv[2]);
    if (Orvex_Lookup(interp, name))
        return SetMsg(interp, Code(Err::Exists, objv[2]), "A tensor named \"", objv[2], "\" already exists");
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, name, &info))
        return SetMsg(interp, Code(Err::Exists, objv[2]), "A command named \"", objv[2], "\" already exists");

    Tk_PhotoImageBlock b;
    Tk_PhotoGetImage(photo, &b);
    Tensor *t = reinterpret_cast<Tensor *>(Tcl_AttemptAlloc(sizeof(Tensor)));
    if (!t) return SetMsg(interp, Err::Memory, "Out of storage");
    std::memset(t, 0, sizeof(Tensor));
    t->type = TENSOR_BYTE;
    t->order = channels == 1 ? 2 : 3;
    t->dims[0] = b.height;
    t->dims[1] = b.width;
    t->dims[2] = channels == 1 ? 0 : channels;
    t->data = nullptr;
    // The record comes from Tcl's allocator and its storage from
    // Orvex_AllocData: the tensor's command frees both when it is deleted.
    if (Orvex_AllocData(interp, t) != TCL_OK) {
        Tcl_Free(reinterpret_cast<char *>(t));
        return TCL_ERROR;
    }
    if (t->data) CopyPixels(b, channels, static_cast<unsigned char *>(t->data));
    if (!Orvex_Register(interp, t, name)) {  // an interpreter being deleted
        Orvex_FreeData(t);
        Tcl_Free(reinterpret_cast<char *>(t));
        return SetMsg(interp, Err::Changed, "attempt to call eval in deleted interpreter");
    }
    Tcl_SetObjResult(interp, objv[2]);
    return TCL_OK;
}

}  // namespace orvextk
