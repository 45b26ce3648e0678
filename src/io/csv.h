// CSV tables of numbers: read by "-format csv" of orvex::create, written by
// the "csv" format word of write and writechannel.
#ifndef ORVEX_IO_CSV_H
#define ORVEX_IO_CSV_H

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

// How a table is read: the element type of the tensor, the character
// between fields, and how many lines are passed over before the first row.
struct CsvOptions {
    int type = TENSOR_DOUBLE;
    char separator = ',';
    int skip = 0;
};

// Whether c can separate fields: one ASCII character other than a double
// quote, a line end or NUL.
bool CsvSeparatorOk(int c);

// Reads the rest of the channel as a table: rows x columns of the type in
// opts.  Fills the record; on failure data is null and nothing is left
// allocated.
int ReadCsvChannel(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, const CsvOptions &opts);

// TCL_ERROR with the message when the section [lo, hi] of t (the whole
// tensor with its own shape) is not of order 1 or 2.
int CheckCsvSection(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi);

// Writes the whole tensor (order 1: one value a line, order 2: one row a
// line) as text through the channel as it is configured (its encoding and
// translation).
int WriteCsv(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan);

}  // namespace orvex

#endif
