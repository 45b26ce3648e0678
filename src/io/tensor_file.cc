// Tensor files: placeholder until the reader and writer are built.
#include "core/message.h"
#include "orvex.h"

extern "C" int OrvexRead(Tcl_Interp *interp, Tensor *t, Tcl_Channel) {
    t->data = nullptr;
    return orvex::SetMsg(interp, "Could not read magic number of tensor file");
}
