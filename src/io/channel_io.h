// Byte-level channel helpers shared by the tensor file and netpbm readers.
#ifndef ORVEX_IO_CHANNEL_IO_H
#define ORVEX_IO_CHANNEL_IO_H

#include <climits>
#include <cstdint>

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

// One byte from the channel as 0..255, or -1 at end of file or when the
// read does not deliver exactly one byte.  A byte 255 is an ordinary value.
inline int ChanGetc(Tcl_Channel chan) {
    if (Tcl_Eof(chan)) return -1;
    unsigned char c;
    if (Tcl_Read(chan, reinterpret_cast<char *>(&c), 1) != 1) return -1;
    return c;
}

// Tcl's channel calls count bytes in an int; larger blocks go in pieces of
// this size.
constexpr uint64_t kChanPiece = 1u << 30;

// Reads up to n bytes into buf; returns how many arrived (short only at the
// end of the channel or on an error).
inline uint64_t ReadBlock(Tcl_Channel chan, void *buf, uint64_t n) {
    char *p = static_cast<char *>(buf);
    uint64_t got = 0;
    while (got < n) {
        uint64_t want = n - got < kChanPiece ? n - got : kChanPiece;
        int r = Tcl_Read(chan, p + got, static_cast<int>(want));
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

// The netpbm reader: the rest of an image whose leading "P" has been read.
// Fills the record's type, order, dims and data; on failure data is null.
int ReadNetpbm(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan);

}  // namespace orvex

#endif
