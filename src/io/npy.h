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

// Maps the data of the .npy file at path in place, shared, as the record's
// storage (stores reach the file; with readOnly the mapping has no write
// access), reading only the header.  Only files whose elements are an
// element type's own bits in this machine's byte order and in row-major
// order, with at least one element, are mapped; others are refused with a
// message and nothing is mapped.  With wantType >= 0 the file's element
// type must be that type.
int MapNpy(Tcl_Interp *interp, Tensor *t, Tcl_Obj *path, bool readOnly, int wantType);

// Writes the whole tensor as a version 1.0 .npy file (2.0 when the header
// does not fit in 65535 bytes), in binary translation for the write.
int WriteNpy(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan);

}  // namespace orvex

#endif
