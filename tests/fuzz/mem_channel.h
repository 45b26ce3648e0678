// An in-memory Tcl channel: reads come from a byte buffer copied at creation,
// writes are appended to a buffer of its own.  Used by the fuzz targets and
// by tests that feed exact byte sequences to the readers.
#ifndef ORVEX_TESTS_MEM_CHANNEL_H
#define ORVEX_TESTS_MEM_CHANNEL_H

#include <cstddef>

#include <tcl.h>

namespace orvex_test {

// Makes a readable and writable channel holding a copy of the bytes.  When
// name is non-null the channel gets that name and is registered with interp
// (so scripts can use it); otherwise it is unregistered and the caller closes
// it with Tcl_Close(nullptr, chan) (or CloseMemChannel).
Tcl_Channel MakeMemChannel(Tcl_Interp *interp, const unsigned char *data, size_t size,
                           const char *name = nullptr);

// Closes a channel made by MakeMemChannel without a name.
void CloseMemChannel(Tcl_Channel chan);

// Bytes written to the channel so far.
size_t MemChannelWritten(Tcl_Channel chan);

}  // namespace orvex_test

#endif
