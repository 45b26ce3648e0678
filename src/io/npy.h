// numpy .npy files: read wherever a tensor file is, written by the "npy"
// format word.
#ifndef ORVEX_IO_NPY_H
#define ORVEX_IO_NPY_H

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

// The rest of a .npy file whose first byte (0x93) has been read.  Values
// keep the type their dtype maps to, or, when wantType is a type code,
// convert to it.  Fills the record; on failure data is null and the
// channel's options are as they were.
int ReadNpy(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int wantType);

// Writes the whole tensor as a version 1.0 .npy file (2.0 when the header
// does not fit in 65535 bytes), in binary translation for the write.
int WriteNpy(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan);

}  // namespace orvex

#endif
