// Large binary blocks moved straight between storage and a plain file.
//
// Through the channel's buffer a large block costs one system call for each
// buffer's worth (4 KiB by default) and a copy of every byte.  For a plain
// file channel whose bytes pass unchanged ("lf" translation, no end-of-file
// character on input), nothing on the way changes or looks at the bytes, so
// they can go from the storage to the device (and back) in a few large
// calls instead: the channel's buffered
// output is flushed first and its buffered input taken first, so the order
// of the bytes in the file is the one the channel would have given.  No
// script runs while a plain file is read or written, so nothing can free or
// reshape the storage under the transfer.
//
// Any other channel (stacked transforms, reflected channels, sockets,
// command pipelines, non-blocking ones, ones that translate) is left to the
// caller's buffered path.
#ifndef ORVEX_IO_RAW_IO_H
#define ORVEX_IO_RAW_IO_H

#include <cstdint>

#include "core/tcl_compat.h"

namespace orvex {

// Blocks smaller than this go through the channel's buffer as before.
constexpr uint64_t kRawMin = 1u << 16;

enum class RawResult { kNotTaken, kDone, kFailed };

// Writes n bytes of data straight to the file under the channel: kDone when
// all arrived, kFailed when the device refused some (a flush of what the
// channel had buffered included), kNotTaken when the channel or the size is
// not one for this path; nothing was written then.
RawResult RawWrite(Tcl_Channel chan, const void *data, uint64_t n);

// Reads up to n bytes into buf, what the channel has buffered first; false
// when the channel or the size is not one for this path (nothing read).  A
// regular file gives the rest from its offset in pieces that may run on the
// workers, each into its own part of buf.
// Otherwise *got is the count that arrived, short only at the end of the
// file or on an error, with the channel then in the state its own read of
// the rest would have left.
bool RawRead(Tcl_Channel chan, void *buf, uint64_t n, uint64_t *got);

// For tests: the number of transfers that took this path.
long RawTransfers();

}  // namespace orvex

#endif
