// The channel text reader: text of a channel read in blocks, for readers
// that take it one character or one line at a time.
#ifndef ORVEX_IO_TEXT_INPUT_H
#define ORVEX_IO_TEXT_INPUT_H

#include <cstdint>

#include "core/tcl_compat.h"

namespace orvex {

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
    // capacity, when given, is the size of the buffer for readers that
    // take long lines (a test build's own capacity still applies).
    explicit TextInput(Tcl_Channel chan, int capacity = 0) : chan_(chan), wantCap_(capacity) {}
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

    // What TakeLines does with each line: fast(ctx, i, b, e) converts line
    // i, the bytes [b, e) without the line end, on any thread (it calls no
    // Tcl) and returns false when the line needs slow(ctx, i, b, e), which
    // runs on the calling thread in line order and may fail.
    struct LineSink {
        bool (*fast)(void *ctx, int64_t i, const char *b, const char *e);
        int (*slow)(void *ctx, int64_t i, const char *b, const char *e);
        void *ctx;
    };
    // Takes up to count lines at once from a plain file (see
    // text_input.cc), numbering them from 0.  *taken is the number of lines
    // converted; fewer than count when the channel is not one for this (then
    // 0, and the reader is left as it was) or when the rest of the file holds
    // no more complete lines.  Otherwise the reader is stopped with the
    // channel positioned after the last line taken, as PeekLine and
    // AcceptLine would have left it.  TCL_ERROR when slow failed for line
    // *taken, the channel then positioned after that line.
    int TakeLines(int64_t count, const LineSink &sink, int64_t *taken);

    // A block of whole lines from TakeText, the bytes as they lie in the
    // file, cut into pieces that begin at line starts (a piece may be
    // empty).  Piece k is [bounds[k], bounds[k + 1]); the cut depends only
    // on the text.
    static constexpr int kMaxTextPieces = 128;
    struct TextBlock {
        const char *buf;
        int64_t len;
        int pieces;
        const int64_t *bounds;
        bool crEndsLine;  // "\r" ends a line as "\n" does (translation cr or auto)
        bool crlfIsOne;   // "\r\n" is a single line end (auto)
    };
    // What TakeText does with each block, on the calling thread: *used is
    // the number of bytes of the block it took, *done whether it needs no
    // more text.  It is given the next block only when it took the whole
    // block and is not done.
    using BlockReader = int (*)(void *ctx, const TextBlock &text, int64_t *used, bool *done);
    // Hands the rest of a plain file (as TakeLines takes it) to block in
    // blocks of whole lines; the last line, when no line end follows it
    // in the file, is not handed over.  Afterwards the channel is
    // positioned after the last byte taken.  *done is block's; when it is
    // false, Start() resumes reading one character at a time from there
    // (the reader may have been stopped).  Returns block's code.
    int TakeText(BlockReader block, void *ctx, bool *done);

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
    struct Lines;
    // TakeLines for the complete lines [0, len) of a block: lines first ..
    // first + need - 1 at most; *used is where the line after the last one
    // taken begins.
    int TakeBlock(const Lines &text, int64_t len, int64_t first, int64_t need, const LineSink &sink,
                  int64_t *taken, int64_t *used);
    // The rest of a plain file in blocks for TakeLines and TakeText:
    // each(text, len, &used, &done) for the whole lines [0, len) of each
    // block.
    template <class Each>
    int RawBlocks(Each &&each);

    Tcl_Channel chan_;
    char *buf_ = nullptr;
    int cap_ = 0;
    int wantCap_ = 0;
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

}  // namespace orvex

#endif
