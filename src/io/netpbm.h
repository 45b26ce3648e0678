// The netpbm image reader, reached from the tensor file reader by the
// leading "P".
#ifndef ORVEX_IO_NETPBM_H
#define ORVEX_IO_NETPBM_H

#include "core/tcl_compat.h"
#include "io/channel_io.h"
#include "orvex.h"

namespace orvex {

// The netpbm reader: the rest of an image whose leading "P" has been read.
// Fills the record's type, order, dims and data; on failure data is null.
// Samples::kScaled reads "byte" tensors of rescaled samples whatever
// wantType is; Samples::kRaw keeps the samples unscaled in wantType, or in
// "short" when it is -1.
int ReadNetpbm(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int wantType, Samples samples);

}  // namespace orvex

#endif
