// Large binary blocks straight between storage and a plain file (raw_io.h).
#include "io/raw_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/workers.h"
#include "io/channel_io.h"

namespace orvex {

namespace {

std::atomic<long> gTransfers{0};

// Whether every word of a channel option's value (one per direction of a
// channel open both ways) is the given one.
bool OptionIs(Tcl_Channel chan, const char *name, const char *word, Tcl_DString *ds) {
    Tcl_DStringSetLength(ds, 0);
    if (Tcl_GetChannelOption(nullptr, chan, name, ds) != TCL_OK) return false;
    Tcl_Size n;
    const char **words;
    if (Tcl_SplitList(nullptr, Tcl_DStringValue(ds), &n, &words) != TCL_OK) return false;
    bool all = true;
    for (Tcl_Size i = 0; i < n; i++) all &= std::strcmp(words[i], word) == 0;
    Tcl_Free(reinterpret_cast<char *>(words));
    return all;
}

// A plain file channel, not stacked, blocking, whose bytes pass unchanged:
// "lf" translation and, for reading, no end-of-file character (Tcl_Read and
// Tcl_Write never apply the channel's encoding).  Only then is a transfer
// past the channel's buffer the same as one through it, and no script can
// run during it.
bool PlainBinaryFile(Tcl_Channel chan, bool reading) {
    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);
    if (!type || !type->typeName || std::strcmp(type->typeName, "file") != 0) return false;
    if (Tcl_GetTopChannel(chan) != chan || Tcl_GetStackedChannel(chan) != nullptr) return false;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    bool ok = OptionIs(chan, "-blocking", "1", &ds) && OptionIs(chan, "-translation", "lf", &ds) &&
              (!reading || OptionIs(chan, "-eofchar", "", &ds));
    Tcl_DStringFree(&ds);
    return ok;
}

// Reserves the file's blocks for a write of n bytes at its current end or
// position, without changing its size: the file system then places the
// block at once instead of at the close (where it would also start writing
// it out), which is what makes a large write cost no more than the copy
// into the page cache.  A file system that cannot reserve is simply
// written; the write alone decides success.
void Reserve(Tcl_Channel chan, uint64_t n) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    ClientData handle;
    if (Tcl_GetChannelHandle(chan, TCL_WRITABLE, &handle) != TCL_OK) return;
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
    if (at < 0 || static_cast<uint64_t>(at) + n <= static_cast<uint64_t>(st.st_size)) return;
    const int saved = errno;
    (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(n));
    errno = saved;
#else
    (void)chan;
    (void)n;
#endif
}

// The file descriptor under a plain file channel and its offset, when it
// is a regular file that can be read at a given offset.
bool RegularFileAt(Tcl_Channel chan, int *fd, off_t *at) {
    ClientData handle;
    if (Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK) return false;
    *fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    struct stat st;
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *at = lseek(*fd, 0, SEEK_CUR);
    return *at >= 0;
}

// What one piece of a read at an offset found: the bytes that arrived, and
// the error that stopped it (0 when it reached the end of its part or of
// the file).
struct PieceRead {
    uint64_t got;
    int error;
};

// Copying from the page cache, and faulting in the fresh pages of the
// storage it goes to, is work of each core: a large read goes in pieces of
// at least kReadPiece bytes, at most kReadPieces of them.
constexpr size_t kReadPiece = size_t{1} << 20;
constexpr size_t kReadPieces = 64;

// Reads n bytes of the file at offset at into buf, in pieces that may run
// on several threads: each piece fills its own part of buf with pread(2).
// The count is that of the bytes up to the first piece, in file order, that
// came back short, that piece's own included; its error (0 at the end of
// the file) goes to *error.  The cut, and so the count, depends on n only.
uint64_t ReadPieces(int fd, off_t at, char *buf, uint64_t n, int *error) {
    const size_t grain = workers::CappedGrain(n, kReadPiece, kReadPieces);
    PieceRead parts[kReadPieces];
    workers::ForPieces(n, grain, [&](size_t piece, size_t b, size_t e) {
        PieceRead &r = parts[piece];
        r.got = 0;
        r.error = 0;
        while (b + r.got < e) {
            const ssize_t k = pread(fd, buf + b + r.got, e - b - r.got, at + static_cast<off_t>(b + r.got));
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) r.error = errno;
            if (k <= 0) break;
            r.got += static_cast<uint64_t>(k);
        }
    });
    uint64_t have = 0;
    *error = 0;
    const size_t pieces = workers::PieceCount(n, grain);
    for (size_t i = 0; i < pieces; i++) {
        have += parts[i].got;
        const uint64_t len = i + 1 < pieces ? grain : n - i * grain;
        if (parts[i].got < len) {
            *error = parts[i].error;
            break;
        }
    }
    return have;
}

}  // namespace

long RawTransfers() { return gTransfers.load(std::memory_order_relaxed); }

RawResult RawWrite(Tcl_Channel chan, const void *data, uint64_t n) {
    if (n < kRawMin || Tcl_InputBuffered(chan) > 0 || !PlainBinaryFile(chan, false)) return RawResult::kNotTaken;
    gTransfers.fetch_add(1, std::memory_order_relaxed);
    // What the channel holds (the header) goes first; a device that refuses
    // it fails the write as the channel's next flush would have.
    if (Tcl_Flush(chan) != TCL_OK) return RawResult::kFailed;
    Reserve(chan, n);
    const char *p = static_cast<const char *>(data);
    for (uint64_t done = 0; done < n;) {
        const uint64_t len = n - done < kChanPiece ? n - done : kChanPiece;
        const Tcl_Size w = Tcl_WriteRaw(chan, p + done, static_cast<Tcl_Size>(len));
        if (w < 0 && Tcl_GetErrno() == EINTR) continue;  // as the channel's own flush does
        if (w <= 0) return RawResult::kFailed;
        done += static_cast<uint64_t>(w);
    }
    return RawResult::kDone;
}

bool RawRead(Tcl_Channel chan, void *buf, uint64_t n, uint64_t *got) {
    if (n < kRawMin || Tcl_Eof(chan) || Tcl_OutputBuffered(chan) > 0 || !PlainBinaryFile(chan, true))
        return false;
    gTransfers.fetch_add(1, std::memory_order_relaxed);
    char *p = static_cast<char *>(buf);
    uint64_t have = 0;
    // The bytes the channel has already read from the file come first.
    const int buffered = Tcl_InputBuffered(chan);
    if (buffered > 0) {
        const int r = Tcl_Read(chan, p, static_cast<int>(static_cast<uint64_t>(buffered) < n ? buffered : n));
        if (r < 0) {
            *got = 0;
            return true;
        }
        have = static_cast<uint64_t>(r);
    }
    bool ended = false;
    int fd;
    off_t at;
    const bool regular = have < n && RegularFileAt(chan, &fd, &at);
    if (regular) {
        // Straight from the file at its offset, in pieces; the offset is
        // then moved past what arrived, where the channel's own reads
        // would have left it.
        int error;
        const uint64_t r = ReadPieces(fd, at, p + have, n - have, &error);
        have += r;
        if (lseek(fd, at + static_cast<off_t>(r), SEEK_SET) < 0) error = errno;
        if (error != 0) {
            Tcl_SetErrno(error);
            *got = have;
            return true;
        }
        ended = have < n;
    }
    while (!regular && have < n) {
        const uint64_t len = n - have < kChanPiece ? n - have : kChanPiece;
        const Tcl_Size r = Tcl_ReadRaw(chan, p + have, static_cast<Tcl_Size>(len));
        if (r < 0) {
            *got = have;
            return true;
        }
        if (r == 0) {
            ended = true;
            break;
        }
        have += static_cast<uint64_t>(r);
    }
    // At the end of the file the channel's own read finds the end, so that
    // the channel reports it exactly as after a read through its buffer.
    while (ended && have < n) {
        const uint64_t want = n - have < kChanPiece ? n - have : kChanPiece;
        const int r = Tcl_Read(chan, p + have, static_cast<int>(want));
        if (r <= 0) break;
        have += static_cast<uint64_t>(r);
        if (static_cast<uint64_t>(r) < want) break;
    }
    *got = have;
    return true;
}

}  // namespace orvex
