// Byte-level channel helpers shared by the tensor file and netpbm readers.
#ifndef ORVEX_IO_CHANNEL_IO_H
#define ORVEX_IO_CHANNEL_IO_H

#include <climits>
#include <cstdint>

#include "core/tcl_compat.h"
#include "core/tensor_watch.h"
#include "io/raw_io.h"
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

// Text read from a channel in blocks.
//
// Reading a channel one byte or one line at a time costs a call into the
// channel layer each time.  TextInput takes what the channel has buffered in
// one read, works through it with a local cursor, and gives what it did not
// use back to the channel (Tcl_Ungets) when it stops, so that the channel is
// left where the byte-at-a-time or line-at-a-time reader would have left it
// and the next read sees the same bytes.
//
// While it runs, the channel's input translation is switched to "lf" so that
// the bytes read are the raw bytes and can be handed back unchanged (the
// translated text could not be), and the saved translation's line-end rules
// are applied here.  It only reads more when the reader needs more (the
// bytes that the channel has already buffered, or one read of the device),
// so it never waits for input that the slow reader would not wait for.
//
// The channel's own readers treat a "\r" at the end of one of its buffers
// in ways that depend on the buffer (whether it was filled to its size,
// whether the read was of bytes or of a line); the block reader keeps track
// of the channel's buffers to do the same, and repositions a file rather
// than hand back bytes where a handed-back buffer would be treated
// differently.
//
// Start() refuses channels where this could differ from the channel's own
// reading: non-blocking channels, encodings in which ASCII bytes may be part
// of other characters, the "crlf" translation (whose handling of a final
// "\r" depends on where the channel's buffers happen to end), a channel
// already at its end.  Callers then read the old way.
class TextInput {
public:
    explicit TextInput(Tcl_Channel chan) : chan_(chan) {}
    ~TextInput() {
        Stop();
        if (buf_) Tcl_Free(buf_);
        if (encoding_) Tcl_FreeEncoding(encoding_);
    }
    TextInput(const TextInput &) = delete;
    TextInput &operator=(const TextInput &) = delete;

    // Begins reading through the buffer; false when this channel has to be
    // read the old way.  tailFill, when the caller knows it, is the number of
    // bytes that the channel's current input buffer was filled with (see
    // FindLineEnd).
    bool Start(int tailFill = -1);
    // Gives the unread bytes back and restores the channel's translation.
    void Stop();

    // One character as Tcl_Read would give it under the channel's
    // translation, or -1 at the end of the channel, like ChanGetc.
    int Get() {
        if (cur_ < end_) {
            unsigned char c = static_cast<unsigned char>(*cur_++);
            if (c != '\r' || eol_ == kLf) return c;
            return CarriageReturn();
        }
        return GetMore();
    }

    // The next line as Tcl_Gets would find it: its text is [*b, *e), and
    // AcceptLine() consumes it with its line end.  False when there is no
    // complete line before the end of the channel or the line does not fit
    // the buffer; nothing is consumed then.
    bool PeekLine(const char **b, const char **e);
    void AcceptLine() {
        cur_ = buf_ + (lineEnd_ - buf_);
        pendingCR_ = lineCR_;
    }
    // Appends the text of a line [b, e) from PeekLine as Tcl_Gets would give
    // it: converted from the channel's encoding.
    void LineText(const char *b, const char *e, Tcl_DString *out);

private:
    enum Eol { kLf, kCr, kAuto };
    int CarriageReturn();
    int GetMore();
    // Appends what the channel has buffered (or one read of it) after the
    // unread bytes, which move to the front.  Returns the count added; 0 at
    // the end of the channel (recorded when the reader needed the bytes) or
    // when the buffer is full.
    int Fill(bool need);
    enum Found { kLine, kMore, kHandOver };
    // Whether the channel's buffer that the last byte read came from was
    // filled to its size: 1, 0, or -1 when that cannot be known.
    int BufferFull();
    Found FindLineEnd(const char **eol, int *len, bool *crAtEnd);

    Tcl_Channel chan_;
    char *buf_ = nullptr;
    int cap_ = 0;
    char *cur_ = nullptr, *end_ = nullptr;
    const char *lineEnd_ = nullptr;
    bool lineCR_ = false;     // the peeked line ends with the "\r" that ends the channel's buffer
    Eol eol_ = kLf;
    int bufSize_ = 0;         // the channel's -buffersize
    int tailFill_ = -1;       // bytes in the channel's current input buffer when filled, -1 unknown
    bool active_ = false;
    bool switched_ = false;   // the translation was changed and must be restored
    bool ended_ = false;      // a read the reader needed found the end
    bool pendingCR_ = false;  // a "\r" ended the channel's buffer: skip a "\n" next
    char savedIn_[8] = {0};
    char encName_[32] = {0};
    Tcl_Encoding encoding_ = nullptr;
};

// Test builds: reading through TextInput on or off (off, every reader reads
// byte by byte or line by line through the channel), and the capacity of
// its buffer (0 restores the default).  TextInputStarts counts the Start
// calls that took a channel.
void SetTextInputForTest(bool enabled, int capacity);
long TextInputStarts();

// Writes n bytes of a tensor's storage, straight to a plain file when it is
// large, otherwise in pieces, checking between pieces that the watched
// tensor still has its storage.  False with *changed set when the tensor
// changed, false alone on a channel error.
bool WriteStorage(Tcl_Channel chan, const void *data, uint64_t n, const TensorWatch &watch, bool *changed);
// Sets the message for a tensor that a channel's script deleted or changed
// during a write; returns TCL_ERROR.
int WriteChangedMsg(Tcl_Interp *interp);

// Reads a tensor file, a netpbm image or a .npy file, found by its magic.
// npyType, when a type code, is the type a .npy file's values convert to;
// -1 keeps the type of its dtype.  The other formats ignore it.
int ReadTensorChannel(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int npyType);

// The formats a tensor or section may be written in.
enum class FileFormat { kAscii, kBinary, kNpy };
int WriteSectionAs(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, Tcl_Channel chan,
                   FileFormat format);

// The netpbm reader: the rest of an image whose leading "P" has been read.
// Fills the record's type, order, dims and data; on failure data is null.
int ReadNetpbm(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan);

}  // namespace orvex

#endif
