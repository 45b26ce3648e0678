// Block reading of channel text (TextInput, see text_input.h).
#include "io/text_input.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/workers.h"
#include "io/channel_io.h"
#include "io/raw_io.h"

namespace orvex {

namespace {

constexpr int kDefaultCapacity = 1 << 16;
bool gEnabled = true;
int gCapacity = kDefaultCapacity;
std::atomic<long> gStarts{0};

// Handing unread bytes back to a channel makes them a buffer of their own,
// and the channel treats a buffer that was filled to its size differently
// from one that was not when a "\r" ends it (it looks further for a "\n").
// When the bytes handed back end with such a "\r" of a buffer that was not
// full, the next TextInput on the same channel is told here, so that it
// ends that line the way the channel would have.
struct HandedBack {
    Tcl_Channel chan;
    int len;
};
thread_local HandedBack gNotFullTail{nullptr, 0};

// Whether no transformation is pushed on the channel.
bool NotStacked(Tcl_Channel chan) {
    return Tcl_GetTopChannel(chan) == chan && Tcl_GetStackedChannel(chan) == nullptr;
}

bool GetOption(Tcl_Channel chan, const char *name, Tcl_DString *ds) {
    Tcl_DStringSetLength(ds, 0);
    return Tcl_GetChannelOption(nullptr, chan, name, ds) == TCL_OK;
}

// Encodings in which every byte below 0x80 is that ASCII character on its
// own, so that digits, blanks and line ends can be found in the raw bytes.
bool AsciiCompatible(const char *enc) {
    return std::strcmp(enc, "utf-8") == 0 || std::strcmp(enc, "binary") == 0 ||
           std::strcmp(enc, "ascii") == 0 || std::strncmp(enc, "iso8859-", 8) == 0 ||
           std::strncmp(enc, "cp125", 5) == 0;
}

// The first of [q, end) that may be a "\n" or a "\r": eight bytes at a
// time are passed over while none of them is below 0x0E, the rest one by
// one by the caller.
const char *SkipToControl(const char *q, const char *end) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (end - q >= 8) {
        uint64_t x;
        std::memcpy(&x, q, 8);
        if ((x - 0x0E * kOnes) & ~x & kHigh) break;
        q += 8;
    }
    return q;
}

}  // namespace

void SetTextInputForTest(bool enabled, int capacity) {
    gEnabled = enabled;
    gCapacity = capacity > 0 ? capacity : kDefaultCapacity;
}

long TextInputStarts() { return gStarts.load(std::memory_order_relaxed); }

bool TextInput::Start(int tailFill) {
    if (active_) return true;
    if (!gEnabled || Tcl_Eof(chan_)) return false;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    bool ok = GetOption(chan_, "-blocking", &ds) && std::strcmp(Tcl_DStringValue(&ds), "1") == 0 &&
              GetOption(chan_, "-encoding", &ds) && AsciiCompatible(Tcl_DStringValue(&ds)) &&
              GetOption(chan_, "-buffersize", &ds) && Tcl_GetInt(nullptr, Tcl_DStringValue(&ds), &bufSize_) == TCL_OK &&
              GetOption(chan_, "-translation", &ds);
    if (ok) {
        // A channel open for reading and writing gives both translations;
        // the input's comes first.
        const char *t = Tcl_DStringValue(&ds);
        size_t n = std::strcspn(t, " ");
        if (n == 2 && std::strncmp(t, "lf", 2) == 0) eol_ = kLf;
        else if (n == 2 && std::strncmp(t, "cr", 2) == 0) eol_ = kCr;
        // "crlf" is left to the channel: how it delivers a "\r" that ends
        // the data depends on where its buffers happen to end.
        else if (n == 4 && std::strncmp(t, "auto", 4) == 0) eol_ = kAuto;
        else ok = false;
        if (ok) {
            std::memcpy(savedIn_, t, n);
            savedIn_[n] = '\0';
        }
    }
    if (ok && !encoding_) {
        ok = GetOption(chan_, "-encoding", &ds) && Tcl_DStringLength(&ds) < static_cast<int>(sizeof encName_);
        if (ok) std::strcpy(encName_, Tcl_DStringValue(&ds));
    }
    Tcl_DStringFree(&ds);
    if (!ok) return false;
    if (!buf_) {
        const int cap = wantCap_ > 0 && gCapacity == kDefaultCapacity ? wantCap_ : gCapacity;
        buf_ = static_cast<char *>(Tcl_AttemptAlloc(static_cast<unsigned int>(cap)));
        if (!buf_) return false;
        cap_ = cap;
    }
    switched_ = false;
    if (eol_ != kLf) {
        // "{}" leaves the output side of the channel alone.
        if (Tcl_SetChannelOption(nullptr, chan_, "-translation", "lf {}") != TCL_OK) return false;
        switched_ = true;
    }
    cur_ = end_ = buf_;
    ended_ = pendingCR_ = lineCR_ = false;
    const int buffered = Tcl_InputBuffered(chan_);
    tailFill_ = tailFill > 0 && buffered > 0 ? tailFill : -1;
    if (gNotFullTail.chan == chan_) {
        if (buffered > 0 && buffered <= gNotFullTail.len) tailFill_ = 0;  // known not full
        gNotFullTail.chan = nullptr;
    }
    active_ = true;
    gStarts.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void TextInput::Stop() {
    if (!active_) return;
    active_ = false;
    // A read that ran into the end of the channel before the reader needed
    // those bytes must not leave the channel marked as ended.
    const bool clearEof = !ended_ && Tcl_Eof(chan_);
    if (switched_) {
        char value[16];
        std::snprintf(value, sizeof value, "%s {}", savedIn_);
        Tcl_SetChannelOption(nullptr, chan_, "-translation", value);
        switched_ = false;
    }
    if (pendingCR_) {
        // The last character was a "\r" at the end of the channel's
        // buffer: the channel itself skips a "\n" that follows it.  Reading
        // the "\r" again under the restored translation leaves that state.
        Tcl_Ungets(chan_, "\r", 1, 0);
        char c;
        Tcl_Read(chan_, &c, 1);
        pendingCR_ = false;
    } else if (cur_ < end_) {
        const int len = static_cast<int>(end_ - cur_);
        if (eol_ == kAuto && end_[-1] == '\r' && Tcl_InputBuffered(chan_) == 0 && BufferFull() == 0) {
            // A "\r" that ends a buffer that was not full: bytes handed back
            // would make a buffer of their own, which the channel treats as
            // full.  A file is repositioned instead and reads them again;
            // another channel tells the next block reader.  A stacked
            // channel is not repositioned: its transformation, once it has
            // seen the end below it, may give nothing more after a seek.
            Tcl_WideInt pos = NotStacked(chan_) ? Tcl_Tell(chan_) : -1;
            if (pos >= len && Tcl_Seek(chan_, pos - len, SEEK_SET) >= 0) {
                cur_ = end_ = buf_;
                return;
            }
            gNotFullTail = HandedBack{chan_, len};
        }
        Tcl_Ungets(chan_, cur_, len, 0);
    } else if (clearEof) {
        Tcl_Ungets(chan_, "", 0, 0);
    }
    cur_ = end_ = buf_;
}

int TextInput::Fill(bool need) {
    if (cur_ > buf_) {
        size_t keep = static_cast<size_t>(end_ - cur_);
        std::memmove(buf_, cur_, keep);
        cur_ = buf_;
        end_ = buf_ + keep;
    }
    // After a "\r" that ended the channel's buffer, the channel drops a
    // "\n" that begins the next one.
    bool skipLf = pendingCR_;
    pendingCR_ = false;
    for (;;) {
        int space = cap_ - static_cast<int>(end_ - buf_);
        if (space <= 0) return 0;
        char *from = end_;
        if (!Tcl_Eof(chan_)) {
            int avail = Tcl_InputBuffered(chan_);
            if (avail == 0) {
                // Nothing buffered: one read, which waits for at least a
                // byte exactly as the slow reader's next read would, and
                // fills a new buffer of the channel.
                if (ChanRead(chan_, end_, 1) == 1) {
                    end_++;
                    space--;
                    avail = Tcl_InputBuffered(chan_);
                    tailFill_ = 1 + avail;
                }
            }
            if (avail > 0 && space > 0) {
                int r = ChanRead(chan_, end_, avail < space ? avail : space);
                if (r > 0) end_ += r;
            }
        }
        if (end_ == from) {
            if (need) ended_ = true;
            return 0;
        }
        if (skipLf) {
            skipLf = false;
            if (*from == '\n') {
                std::memmove(from, from + 1, static_cast<size_t>(end_ - from - 1));
                if (--end_ == from) continue;
            }
        }
        return static_cast<int>(end_ - from);
    }
}

void TextInput::LineText(const char *b, const char *e, Tcl_DString *out) {
    bool ascii = true;
    for (const char *p = b; p < e; p++) ascii &= static_cast<unsigned char>(*p) - 1u < 0x7Fu;
    if (ascii) {
        Tcl_DStringAppend(out, b, static_cast<int>(e - b));
        return;
    }
    if (std::strcmp(encName_, "binary") == 0) {
        // Every byte is the character of that code.
        for (const char *p = b; p < e; p++) {
            char u[TCL_UTF_MAX];
            Tcl_DStringAppend(out, u, Tcl_UniCharToUtf(static_cast<unsigned char>(*p), u));
        }
        return;
    }
    if (!encoding_) encoding_ = Tcl_GetEncoding(nullptr, encName_);
    Tcl_DString conv;
    Tcl_ExternalToUtfDString(encoding_, b, static_cast<int>(e - b), &conv);
    Tcl_DStringAppend(out, Tcl_DStringValue(&conv), Tcl_DStringLength(&conv));
    Tcl_DStringFree(&conv);
}

int TextInput::CarriageReturn() {
    switch (eol_) {
    case kCr:
        return '\n';
    case kAuto:
        if (cur_ == end_) {
            if (Tcl_InputBuffered(chan_) == 0) {
                pendingCR_ = true;
                return '\n';
            }
            Fill(false);
        }
        if (cur_ < end_ && *cur_ == '\n') cur_++;
        return '\n';
    case kLf:
        break;
    }
    return '\r';
}

int TextInput::GetMore() {
    if (Fill(true) == 0) return -1;
    return Get();
}

int TextInput::BufferFull() {
    if (tailFill_ >= 0) return tailFill_ >= bufSize_ ? 1 : 0;
    // A file gives a whole buffer on every read but the one that reaches
    // its end.
    const Tcl_ChannelType *type = Tcl_GetChannelType(chan_);
    ClientData handle;
    if (!type || std::strcmp(type->typeName, "file") != 0 ||
        Tcl_GetChannelHandle(chan_, TCL_READABLE, &handle) != TCL_OK)
        return -1;
    struct stat st;
    if (fstat(static_cast<int>(reinterpret_cast<intptr_t>(handle)), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    Tcl_WideInt pos = Tcl_Tell(chan_);
    if (pos < 0) return -1;
    return pos < static_cast<Tcl_WideInt>(st.st_size) ? 1 : 0;
}

TextInput::Found TextInput::FindLineEnd(const char **eol, int *len, bool *crAtEnd) {
    const char *p = cur_, *end = end_;
    *crAtEnd = false;
    switch (eol_) {
    case kLf:
    case kCr: {
        const void *q = std::memchr(p, eol_ == kLf ? '\n' : '\r', static_cast<size_t>(end - p));
        if (!q) return kMore;
        *eol = static_cast<const char *>(q);
        *len = 1;
        return kLine;
    }
    case kAuto:
        for (const char *q = p; q < end; q++) {
            q = SkipToControl(q, end);
            if (q == end) break;
            if (*q == '\n') {
                *eol = q;
                *len = 1;
                return kLine;
            }
            if (*q != '\r') continue;
            *eol = q;
            *len = 1;
            if (q + 1 < end) {
                if (q[1] == '\n') *len = 2;
                return kLine;
            }
            // The "\r" is the last byte here.  Where the channel's data stops
            // at its end-of-file character (bytes are left beyond it), its
            // line reader ends the line there as before a buffer that is not
            // full, even when it had to look for that.
            if (Tcl_Eof(chan_) && Tcl_InputBuffered(chan_) > 0) {
                ended_ = false;
                *crAtEnd = true;
                return kLine;
            }
            if (ended_) return kLine;
            // If the channel has more buffered, look at it.  Otherwise the channel's own line reader
            // ends the line at the "\r" and drops a "\n" that comes next when
            // its buffer is not full, and reads on to see what follows when
            // it is: that read never waits on a file, so it is done here;
            // on any other channel (or when the buffer's fill is not known)
            // the line is left to the channel's reader.
            if (Tcl_InputBuffered(chan_) > 0) return kMore;
            switch (BufferFull()) {
            case 0:
                *crAtEnd = true;
                return kLine;
            case 1:
                if (Tcl_Tell(chan_) >= 0) return kMore;
                return kHandOver;
            default:
                return kHandOver;
            }
        }
        return kMore;
    }
    return kMore;
}

bool TextInput::PeekLine(const char **b, const char **e) {
    for (;;) {
        const char *eol;
        int len;
        switch (FindLineEnd(&eol, &len, &lineCR_)) {
        case kLine:
            *b = cur_;
            *e = eol;
            lineEnd_ = eol + len;
            return true;
        case kHandOver:
            return false;
        case kMore:
            break;
        }
        if (ended_) return false;
        // Nothing added and not at the end: the line is longer than the
        // buffer.
        if (Fill(true) == 0 && !ended_) return false;
    }
}

// ---- many lines at once ----------------------------------------------------
//
// A plain file (not stacked, a regular file, no end-of-file character,
// nothing waiting to be written) is read past the channel's buffer in large
// blocks (raw_io.h) once the block reader has given its unread bytes back.
// Each block is cut after its last complete line.  Its lines are counted,
// then converted on the workers in pieces of kLinePiece bytes (a line
// belongs to the piece that holds its first byte; the cut depends only on
// the block), and the lines the fast conversion refuses go to the slow one
// afterwards on the calling thread, in line order, so that the first
// failure in the file is the one reported.  Lines end where FindLineEnd ends
// them in a file.  A line whose end is not certain within what was read (the
// last line of the file without a line end, a "\r" that ends the file) is
// left to the line reader, and so is the rest of a file with a line longer
// than a block.  At the end the file is positioned after the last line
// taken, which leaves the channel as the line reader leaves it there.

namespace {

constexpr int64_t kBlock = int64_t{1} << 23;
constexpr int64_t kLinePiece = int64_t{1} << 16;
constexpr int kMaxPieces = static_cast<int>(kBlock / kLinePiece);
static_assert(kMaxPieces <= TextInput::kMaxTextPieces);

bool PlainFileForLines(Tcl_Channel chan) {
    const Tcl_ChannelType *type = Tcl_GetChannelType(chan);
    if (!type || !type->typeName || std::strcmp(type->typeName, "file") != 0) return false;
    if (!NotStacked(chan)) return false;
    if (Tcl_OutputBuffered(chan) > 0) return false;
    ClientData handle;
    if (Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK) return false;
    struct stat st;
    if (fstat(static_cast<int>(reinterpret_cast<intptr_t>(handle)), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The input side's end-of-file character comes first.
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    bool ok = GetOption(chan, "-eofchar", &ds);
    if (ok) {
        Tcl_Size n;
        const char **words;
        ok = Tcl_SplitList(nullptr, Tcl_DStringValue(&ds), &n, &words) == TCL_OK;
        if (ok) {
            ok = n == 0 || words[0][0] == '\0';
            Tcl_Free(reinterpret_cast<char *>(words));
        }
    }
    Tcl_DStringFree(&ds);
    return ok;
}

}  // namespace

// Line ends of the three translations, within a block of `have` bytes.
struct TextInput::Lines {
    const char *buf;
    int64_t have;
    Eol eol;

    // Whether a line begins at x (0 < x < have).
    bool StartsAt(int64_t x) const {
        const char c = buf[x - 1];
        switch (eol) {
        case kLf: return c == '\n';
        case kCr: return c == '\r';
        case kAuto: return c == '\n' || (c == '\r' && buf[x] != '\n');
        }
        return false;
    }
    // Lines beginning in [b, e): StartsAt for each x, in loops the
    // compiler can vectorise.
    int64_t Count(int64_t b, int64_t e) const {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(buf);
        int64_t n = b == 0 ? 1 : 0;
        const int64_t x0 = b == 0 ? 1 : b;
        auto count = [&](auto starts) {
            int64_t x = x0;
            for (; x + 64 <= e; x += 64) {
                unsigned c = 0;
                for (int j = 0; j < 64; j++) c += starts(x + j);
                n += c;
            }
            for (; x < e; x++) n += starts(x);
        };
        switch (eol) {
        case kLf: count([u](int64_t x) { return static_cast<unsigned>(u[x - 1] == '\n'); }); break;
        case kCr: count([u](int64_t x) { return static_cast<unsigned>(u[x - 1] == '\r'); }); break;
        case kAuto:
            count([u](int64_t x) { return static_cast<unsigned>((u[x - 1] == '\n') | ((u[x - 1] == '\r') & (u[x] != '\n'))); });
            break;
        }
        return n;
    }
    // The first line beginning at or after b; e when none begins before e.
    int64_t FirstAt(int64_t b, int64_t e) const {
        if (b == 0) return 0;
        while (b < e && !StartsAt(b)) b++;
        return b;
    }
    // The end of the line beginning at s (its text is [s, *eolAt)); returns
    // where the next line begins.
    int64_t End(int64_t s, int64_t *eolAt) const {
        const char *p = buf + s, *end = buf + have;
        if (eol != kAuto) {
            const char *q = static_cast<const char *>(std::memchr(p, eol == kLf ? '\n' : '\r', static_cast<size_t>(end - p)));
            *eolAt = q - buf;
            return *eolAt + 1;
        }
        while (*p != '\n' && *p != '\r') p++;
        *eolAt = p - buf;
        return *eolAt + (*p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1);
    }
    // The end of the last complete line: after its line end, 0 when there
    // is none.  In "auto", a "\r" counts only when the byte after it is
    // there to show whether a "\n" follows.
    int64_t LastEnd() const {
        for (int64_t k = have - 1; k >= 0; k--) {
            const char c = buf[k];
            if (eol == kLf ? c == '\n' : eol == kCr ? c == '\r' : (c == '\n' || (c == '\r' && k + 1 < have)))
                return k + 1;
        }
        return 0;
    }
};

int TextInput::TakeBlock(const Lines &text, int64_t len, int64_t first, int64_t need, const LineSink &sink,
                         int64_t *taken, int64_t *used) {
    struct Piece {
        int64_t start;  // index in the block of its first line
        int64_t fail;   // the first line the fast conversion refused, or -1
        int64_t failAt; // where that line begins
        int64_t stop;   // where the line after the last one converted begins
    };
    Piece pieces[kMaxPieces];
    const size_t grain = static_cast<size_t>(kLinePiece);
    workers::ForPieces(static_cast<size_t>(len), grain, [&](size_t k, size_t b, size_t e) {
        pieces[k].start = text.Count(static_cast<int64_t>(b), static_cast<int64_t>(e));
    });
    const int64_t count = static_cast<int64_t>(workers::PieceCount(static_cast<size_t>(len), grain));
    int64_t lines = 0;
    for (int64_t k = 0; k < count; k++) {
        const int64_t n = pieces[k].start;
        pieces[k].start = lines;
        lines += n;
    }
    // Converts the lines of piece k from line i, beginning at s, with
    // fast alone (slow == false: stops at the first refusal) or with slow
    // for what fast refuses.
    auto run = [&](int64_t k, int64_t i, int64_t s, int64_t e, bool slow) {
        Piece &pc = pieces[k];
        pc.fail = -1;
        while (s < e && i < need) {
            int64_t eolAt;
            const int64_t next = text.End(s, &eolAt);
            const char *b = text.buf + s, *eb = text.buf + eolAt;
            if (!sink.fast(sink.ctx, first + i, b, eb)) {
                if (!slow) {
                    pc.fail = i;
                    pc.failAt = s;
                    break;
                }
                if (sink.slow(sink.ctx, first + i, b, eb) != TCL_OK) {
                    pc.fail = i;
                    pc.stop = next;
                    return TCL_ERROR;
                }
            }
            i++;
            s = next;
        }
        pc.stop = s;
        return TCL_OK;
    };
    workers::ForPieces(static_cast<size_t>(len), grain, [&](size_t k, size_t b, size_t e) {
        const int64_t kk = static_cast<int64_t>(k);
        run(kk, pieces[kk].start, text.FirstAt(static_cast<int64_t>(b), static_cast<int64_t>(e)),
            static_cast<int64_t>(e), false);
    });
    int64_t last = 0;  // the piece that holds the last line taken
    for (int64_t k = 0; k < count && pieces[k].start < need; k++) {
        last = k;
        if (pieces[k].fail < 0) continue;
        const int64_t e = (k + 1) * kLinePiece < len ? (k + 1) * kLinePiece : len;
        if (run(k, pieces[k].fail, pieces[k].failAt, e, true) != TCL_OK) {
            *taken = pieces[k].fail;
            *used = pieces[k].stop;
            return TCL_ERROR;
        }
    }
    *taken = lines < need ? lines : need;
    *used = lines <= need ? len : pieces[last].stop;
    return TCL_OK;
}

template <class Each>
int TextInput::RawBlocks(Each &&each) {
    if (!active_ || pendingCR_ || !PlainFileForLines(chan_)) return TCL_OK;
    char *block = static_cast<char *>(Tcl_AttemptAlloc(static_cast<unsigned int>(kBlock)));
    if (!block) return TCL_OK;
    Stop();
    // The bytes as they lie in the file.
    bool switched = false;
    if (eol_ != kLf) {
        if (Tcl_SetChannelOption(nullptr, chan_, "-translation", "lf {}") != TCL_OK) {
            Tcl_Free(block);
            return TCL_OK;
        }
        switched = true;
    }
    const Tcl_WideInt start = Tcl_Tell(chan_);
    int code = TCL_OK;
    int64_t used = 0, have = 0;
    bool ended = start < 0;
    for (;;) {
        if (!ended) {
            uint64_t got = 0;
            const uint64_t want = static_cast<uint64_t>(kBlock - have);
            if (!RawRead(chan_, block + have, want, &got)) ended = true;
            else {
                have += static_cast<int64_t>(got);
                ended = got < want;
            }
        }
        const Lines text{block, have, eol_};
        const int64_t len = text.LastEnd();
        if (len == 0) break;
        int64_t u = 0;
        bool done = false;
        code = each(text, len, &u, &done);
        used += u;
        if (code != TCL_OK || done || u < len) break;
        std::memmove(block, block + len, static_cast<size_t>(have - len));
        have -= len;
    }
    Tcl_Free(block);
    if (switched) {
        char value[16];
        std::snprintf(value, sizeof value, "%s {}", savedIn_);
        Tcl_SetChannelOption(nullptr, chan_, "-translation", value);
    }
    if (start >= 0) Tcl_Seek(chan_, start + used, SEEK_SET);
    return code;
}

int TextInput::TakeLines(int64_t count, const LineSink &sink, int64_t *taken) {
    *taken = 0;
    if (count <= 0) return TCL_OK;
    return RawBlocks([&](const Lines &text, int64_t len, int64_t *used, bool *done) {
        int64_t n = 0;
        const int code = TakeBlock(text, len, *taken, count - *taken, sink, &n, used);
        *taken += n;
        *done = *taken == count;
        return code;
    });
}

int TextInput::TakeText(BlockReader block, void *ctx, bool *done) {
    *done = false;
    return RawBlocks([&](const Lines &text, int64_t len, int64_t *used, bool *blockDone) {
        // Piece k begins at the first line start at or after k pieces'
        // worth of bytes (or where piece k - 1 begins, if that is later).
        int64_t bounds[kMaxTextPieces + 1];
        const int pieces = static_cast<int>(workers::PieceCount(static_cast<size_t>(len), kLinePiece));
        bounds[0] = 0;
        for (int k = 1; k < pieces; k++) {
            const int64_t from = k * kLinePiece > bounds[k - 1] ? k * kLinePiece : bounds[k - 1];
            bounds[k] = text.FirstAt(from, len);
        }
        bounds[pieces] = len;
        const TextBlock b{text.buf, len, pieces, bounds, eol_ != kLf, eol_ == kAuto};
        const int code = block(ctx, b, used, blockDone);
        *done = *blockDone;
        return code;
    });
}

}  // namespace orvex
