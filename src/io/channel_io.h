// Byte-level channel helpers shared by the tensor file and netpbm readers
// and the tensor writers.
#ifndef ORVEX_IO_CHANNEL_IO_H
#define ORVEX_IO_CHANNEL_IO_H

#include <climits>
#include <cstdint>

#include "core/message.h"
#include "core/tcl_compat.h"
#include "core/tensor_watch.h"
#include "io/raw_io.h"

namespace orvex {

// A read that fails (the channel reports an error, not its end) ends the
// whole read of a tensor or an image.  A channel may deliver more bytes
// after a failed read, and a reader that took them as the continuation of
// what it had read would build its result across the gap (a header number
// cut short, the raster shifted).  While a ReadFailures scope is active for
// a channel, the first failed read of it through ChanRead or ChanGets is
// noted, and every later one sees the end of the channel.
class ReadFailures {
public:
    explicit ReadFailures(Tcl_Channel chan) : outer_(current_) { current_ = Scope{chan, false}; }
    ~ReadFailures() { current_ = outer_; }
    ReadFailures(const ReadFailures &) = delete;
    ReadFailures &operator=(const ReadFailures &) = delete;

    static bool Ended(Tcl_Channel chan) { return current_.failed && current_.chan == chan; }
    static void Note(Tcl_Channel chan) {
        if (current_.chan == chan) current_.failed = true;
    }

private:
    struct Scope {
        Tcl_Channel chan;
        bool failed;
    };
    static inline thread_local Scope current_{nullptr, false};
    Scope outer_;
};

// Tcl_Read and Tcl_Gets under ReadFailures.
inline int ChanRead(Tcl_Channel chan, char *buf, int n) {
    if (ReadFailures::Ended(chan)) return 0;
    int r = Tcl_Read(chan, buf, n);
    if (r < 0) ReadFailures::Note(chan);
    return r;
}
inline int ChanGets(Tcl_Channel chan, Tcl_DString *line) {
    if (ReadFailures::Ended(chan)) return -1;
    int r = Tcl_Gets(chan, line);
    if (r < 0 && !Tcl_Eof(chan) && !Tcl_InputBlocked(chan)) ReadFailures::Note(chan);
    return r;
}

// The code of a read that ended short: {ORVEX IO ...} when the channel
// reported an error, {ORVEX FORMAT} when its content ended too early.
inline Code ShortReadCode(Tcl_Channel chan) { return ReadFailures::Ended(chan) ? IoCode() : Code(Err::Format); }

// One byte from the channel as 0..255, or -1 at end of file or when the
// read does not deliver exactly one byte.  A byte 255 is an ordinary value.
inline int ChanGetc(Tcl_Channel chan) {
    if (Tcl_Eof(chan)) return -1;
    unsigned char c;
    if (ChanRead(chan, reinterpret_cast<char *>(&c), 1) != 1) return -1;
    return c;
}

// Tcl's channel calls count bytes in an int; larger blocks go in pieces of
// this size.
constexpr uint64_t kChanPiece = 1u << 30;

// Raises a channel's buffer size for one large read and gives it back its
// own afterwards: the channel then fills the destination in a few large
// pieces instead of many small ones.  The size only decides how much the
// channel asks its device for at a time; what is read is the same.
class LargeBuffers {
public:
    LargeBuffers(Tcl_Channel chan, uint64_t bytes) : chan_(chan) {
        Tcl_DStringInit(&saved_);
        if (bytes < kLarge) return;
        if (Tcl_GetChannelOption(nullptr, chan_, "-buffersize", &saved_) != TCL_OK) return;
        if (Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "1048576") == TCL_OK) set_ = true;
    }
    ~LargeBuffers() {
        if (set_) Tcl_SetChannelOption(nullptr, chan_, "-buffersize", Tcl_DStringValue(&saved_));
        Tcl_DStringFree(&saved_);
    }
    LargeBuffers(const LargeBuffers &) = delete;
    LargeBuffers &operator=(const LargeBuffers &) = delete;

private:
    static constexpr uint64_t kLarge = 1u << 20;  // also the largest size Tcl accepts
    Tcl_Channel chan_;
    Tcl_DString saved_;
    bool set_ = false;
};

// Reads up to n bytes into buf; returns how many arrived (short only at the
// end of the channel or on an error).  A large block from a plain file
// comes straight from the file (raw_io.h).
inline uint64_t ReadBlock(Tcl_Channel chan, void *buf, uint64_t n) {
    uint64_t raw;
    if (RawRead(chan, buf, n, &raw)) return raw;
    LargeBuffers large(chan, n);
    char *p = static_cast<char *>(buf);
    uint64_t got = 0;
    while (got < n) {
        uint64_t want = n - got < kChanPiece ? n - got : kChanPiece;
        int r = ChanRead(chan, p + got, static_cast<int>(want));
        if (r <= 0) break;
        got += static_cast<uint64_t>(r);
        if (static_cast<uint64_t>(r) < want) break;
    }
    return got;
}

// Writes n bytes; false when the channel reports an error or a short write.
inline bool WriteBlock(Tcl_Channel chan, const void *buf, uint64_t n) {
    const char *p = static_cast<const char *>(buf);
    uint64_t done = 0;
    while (done < n) {
        uint64_t len = n - done < kChanPiece ? n - done : kChanPiece;
        int w = Tcl_Write(chan, p + done, static_cast<int>(len));
        if (w < 0 || static_cast<uint64_t>(w) != len) return false;
        done += len;
    }
    return true;
}

// Holds a channel for the whole of one read or write.
//
// The channel's handlers (a reflected channel's script, a scripted
// transform) run scripts in the middle of the operation, and such a script
// may close the channel.  While it is held, a close only takes the channel
// out of the interpreter; the channel itself stays valid and is closed when
// the hold ends, after the operation has stopped using it.  Closed() tells
// the operation that this happened, so that it fails instead of creating or
// changing anything from a channel that is gone.
//
// A channel that nobody held before (one that the operation opened itself,
// in no interpreter) is given back as it was, not closed.
class ChannelHold {
public:
    ChannelHold(Tcl_Interp *interp, Tcl_Channel chan) : interp_(interp), chan_(chan) {
        Tcl_RegisterChannel(nullptr, chan_);
        shared_ = Tcl_IsChannelShared(chan_) != 0;
        watched_ = interp_ && Tcl_IsChannelRegistered(interp_, chan_);
    }
    ~ChannelHold() {
        if (shared_) Tcl_UnregisterChannel(nullptr, chan_);  // closes it if the script did
        else Tcl_DetachChannel(nullptr, chan_);
    }
    ChannelHold(const ChannelHold &) = delete;
    ChannelHold &operator=(const ChannelHold &) = delete;

    bool Closed() const { return watched_ && !Tcl_IsChannelRegistered(interp_, chan_); }
    // The message for a channel closed while a tensor was read from it
    // (reading) or written to it; returns TCL_ERROR.
    int ClosedError(bool reading) const {
        const char *name = Tcl_GetChannelName(chan_);
        return SetMsg(interp_, Err::Changed, "Channel \"", name, "\" was closed while a tensor was ",
                      reading ? "read from it" : "written to it");
    }

private:
    Tcl_Interp *interp_;
    Tcl_Channel chan_;
    bool shared_ = false;   // held by an interpreter or another holder before
    bool watched_ = false;  // registered in interp_ when the hold began
};

// Runs write() with the channel held; a script that closed the channel
// meanwhile makes it fail with the message for that.
template <class Write>
int HeldWrite(Tcl_Interp *interp, Tcl_Channel chan, Write &&write) {
    ChannelHold hold(interp, chan);
    int code = write();
    if (hold.Closed()) return hold.ClosedError(false);
    return code;
}

// Puts a channel into binary translation for the duration of one call and
// gives it back its options on every path once they were saved.
//
// Switching a channel to binary translation also sets its encoding to
// "binary" and clears its end-of-file characters, and setting the
// translation back does not undo that; so the encoding and the end-of-file
// characters are saved and restored along with the translation, and the
// script finds its channel exactly as it left it.
class BinaryMode {
public:
    explicit BinaryMode(Tcl_Channel chan) : chan_(chan) {
        Tcl_DStringInit(&translation_);
        Tcl_DStringInit(&encoding_);
        Tcl_DStringInit(&eofchar_);
    }
    ~BinaryMode() {
        if (saved_) {
            // The translation first: it is what resets the other two.
            Tcl_SetChannelOption(nullptr, chan_, "-translation", Tcl_DStringValue(&translation_));
            Tcl_SetChannelOption(nullptr, chan_, "-encoding", Tcl_DStringValue(&encoding_));
            Tcl_SetChannelOption(nullptr, chan_, "-eofchar", Tcl_DStringValue(&eofchar_));
        }
        Tcl_DStringFree(&translation_);
        Tcl_DStringFree(&encoding_);
        Tcl_DStringFree(&eofchar_);
    }
    BinaryMode(const BinaryMode &) = delete;
    BinaryMode &operator=(const BinaryMode &) = delete;

    // Saves the options and switches to binary.  On failure Tcl's message
    // is in the interpreter and nothing is restored.
    int Enter(Tcl_Interp *interp) {
        if (Tcl_GetChannelOption(interp, chan_, "-translation", &translation_) != TCL_OK ||
            Tcl_GetChannelOption(interp, chan_, "-encoding", &encoding_) != TCL_OK ||
            Tcl_GetChannelOption(interp, chan_, "-eofchar", &eofchar_) != TCL_OK)
            return TCL_ERROR;
        saved_ = true;
        return Tcl_SetChannelOption(interp, chan_, "-translation", "binary");
    }

private:
    Tcl_Channel chan_;
    Tcl_DString translation_, encoding_, eofchar_;
    bool saved_ = false;
};

// Writes n bytes of a tensor's storage, straight to a plain file when it is
// large, otherwise in pieces, checking between pieces that the watched
// tensor still has its storage.  False with *changed set when the tensor
// changed, false alone on a channel error.
bool WriteStorage(Tcl_Channel chan, const void *data, uint64_t n, const TensorWatch &watch, bool *changed);
// Sets the message for a tensor that a channel's script deleted or changed
// during a write; returns TCL_ERROR.
int WriteChangedMsg(Tcl_Interp *interp);

// How the samples of a netpbm image are read: rescaled into "byte" whatever
// type was asked for, or kept as they are in the type asked for ("short"
// when none was).
enum class Samples { kScaled, kRaw };

// Reads a tensor file, a netpbm image or a .npy file, found by its magic.
// wantType, when a type code, is the type a .npy file's values convert to
// (-1 keeps the type of the dtype), and with Samples::kRaw the type of an
// image's samples.  Tensor files ignore both, .npy files the samples.
int ReadTensorChannel(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int wantType,
                      Samples samples = Samples::kScaled);

// The formats a tensor or section may be written in.
enum class FileFormat { kAscii, kBinary, kNpy, kCsv };
int WriteSectionAs(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, Tcl_Channel chan,
                   FileFormat format);

}  // namespace orvex

#endif
