// Writing sections as netpbm images: PBM (P4), PGM (P5), PPM (P6) and
// PAM (P7), all binary.
#ifndef ORVEX_IO_NETPBM_WRITE_H
#define ORVEX_IO_NETPBM_WRITE_H

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

enum class ImageKind { kPbm, kPgm, kPpm, kPam };

// TCL_OK when the section lo..hi of t has a shape that the kind can hold,
// else a message naming the shape and what the kind needs.  Reads only the
// record's header fields, so it may run before the file is opened.
int CheckImageShape(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, ImageKind kind);

// Writes the section lo..hi of t to the channel as an image of the kind,
// after checking its shape as CheckImageShape does.  The channel is in
// binary translation for the write and gets its options back afterwards.
int WriteImageSection(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, Tcl_Channel chan,
                      ImageKind kind);

}  // namespace orvex

#endif
