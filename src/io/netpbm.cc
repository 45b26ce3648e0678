// Netpbm images (PBM, PGM, PPM; ASCII and binary; PAM) read into "byte"
// tensors: bitmaps and grey maps as height x width, colour maps as height x
// width x 3, PAM images of depth 1 as height x width and of depth 2 to 4 as
// height x width x depth.  Samples are rescaled to 0..255; bitmaps read as 0
// for black and 255 for white.
//
// Asked for raw samples in a type, the reader keeps the samples as they
// are, 0..maxval (a sample above maxval becomes maxval), in that type;
// maxval may then be up to 65535, with two bytes a sample, most significant
// first, in the binary kinds, and must fit the type ("byte" holds up to
// 255).  Bitmaps still read as 0 and 255.
//
// What is consumed: for the binary kinds the header, the single character
// after its last number (for PAM the newline after ENDHDR) and then exactly
// the raster; for P1 up to the last pixel character; for P2 and P3 up to the
// character after the last sample.
#include "io/netpbm.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "core/workers.h"
#include "io/channel_io.h"
#include "io/text_input.h"

namespace orvex {
namespace {

constexpr int64_t kHeaderMax = 2147483647;
// Data samples are not bounded; they accumulate saturating here, which is
// far above any maxval, so a huge sample still saturates at 255.
constexpr int64_t kSampleCap = int64_t(1) << 62;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// One more digit of a sample, saturating at kSampleCap.
int64_t AddDigit(int64_t v, int c) { return v > (kSampleCap - 9) / 10 ? kSampleCap : v * 10 + (c - '0'); }

// The characters of an image, one at a time: straight from the channel
// (ChanGetc), or from a TextInput that reads the channel in blocks and
// gives the same characters.  The readers below are written once for both.
struct ChanSource {
    Tcl_Channel chan;
    int Get() { return ChanGetc(chan); }
};

// Reads a decimal number, with c the lookahead character (the character
// after the number is left in c).  Comments run from "#" to the end of the
// line.  In the header a number above 2147483647 is refused.
template <class Source>
int GetNumber(Tcl_Interp *interp, Source &in, int *c, const char *what, bool header, int64_t *value) {
    for (;;) {
        while (*c == '#') {
            do {
                *c = in.Get();
            } while (*c >= 0 && *c != '\n');
            if (*c < 0) return SetMsg(interp, Err::Format, "Premature EOF while reading ", what);
            *c = in.Get();
        }
        if (*c < 0) return SetMsg(interp, Err::Format, "Premature EOF while reading ", what);
        if (!IsSpace(*c)) break;
        *c = in.Get();
    }
    if (!IsDigit(*c)) return SetMsg(interp, Err::Format, "Unexpected non-digit in ", what);
    int64_t v = 0;
    while (IsDigit(*c)) {
        v = AddDigit(v, *c);
        if (header && v > kHeaderMax) return SetMsg(interp, Err::Limit, "Number in PM file header is too large");
        *c = in.Get();
    }
    *value = v;
    return TCL_OK;
}

// v * 255 / maxval + 0.5 in double; above 255 gives 255, else truncated.
uint8_t Rescale(double v, double maxval) {
    double r = v * 255.0 / maxval + 0.5;
    if (r > 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(r));
}

// A sample rescaled: up to maxval (the usual case) through a table.
class ScaledSample {
public:
    explicit ScaledSample(int64_t maxval)
        : maxval_(static_cast<double>(maxval)), tableMax_(maxval < 255 ? static_cast<int>(maxval) : 255) {
        for (int v = 0; v <= tableMax_; v++) table_[v] = Rescale(v, maxval_);
    }
    uint8_t operator()(int64_t v) const { return v <= tableMax_ ? table_[v] : Rescale(static_cast<double>(v), maxval_); }

private:
    double maxval_;
    int tableMax_;
    uint8_t table_[256];
};

// A sample kept as it is; one above maxval becomes maxval.
template <class T>
struct KeptSample {
    int64_t maxval;
    T operator()(int64_t v) const { return static_cast<T>(v < maxval ? v : maxval); }
};

int IllegalPbmChar(Tcl_Interp *interp, int c) {
    char s[TCL_UTF_MAX + 1];
    s[Tcl_UniCharToUtf(c, s)] = '\0';
    return SetMsg(interp, Err::Format, "Illegal character \"", static_cast<const char *>(s),
                  "\" encountered in PBM file data");
}

// ---- large rasters of the ASCII kinds, in pieces ----
//
// From a plain file, the raster of a large P1, P2 or P3 image comes in
// blocks of whole lines, each cut into pieces at line starts
// (TextInput::TakeText).  Where a line begins, no number and no comment is
// open (a comment runs to the end of its line), so every piece can be read
// on its own, on any thread: it converts its samples into scratch storage
// at an offset of its own (a sample takes at least `density` characters of
// its piece, so the pieces' samples never overlap there) and stops at the
// first character it cannot read.  The calling thread then takes the pieces
// in file order: it copies their samples into place up to the count the
// image needs and reports the first fault before that count.  So the
// values, the message and the position the channel is left at are those of
// reading one character at a time, whatever the number of threads.  The end
// of the file (with its messages) and a last line without a line end are
// left to the character reader, which goes on where the pieces stopped.

// Fewer samples are read one character at a time: a block read and the
// hand-over to the pieces cost more than they save there.  Measured on P2
// images of one row (reads of the same file repeated, medians of 7, the
// character reader and the pieces alternately, 5 times): 1024 samples
// 13.7 us in pieces against 12.1, 2048 23.4 against 22.7, 4096 40.7
// against 45.9.  Several threads begin to work at two pieces' worth of
// text (TextInput::TakeText), some 30000 samples.
constexpr int64_t kPiecesMin = int64_t{1} << 12;

// The text of a block as the pieces read it.
struct RasterText {
    const char *buf;
    bool crEnds;     // "\r" ends a comment as "\n" does
    bool crlfIsOne;  // "\r\n" is read as one character

    bool LineEnd(char c) const { return c == '\n' || (crEnds && c == '\r'); }
    // Past the end of the comment that begins at x: its line end is read
    // with it.
    int64_t SkipComment(int64_t x, int64_t e) const {
        while (x < e && !LineEnd(buf[x])) x++;
        return x + 1;
    }
};

// The scanners read the samples of [b, e) into out, up to limit of them, and
// return their count.  *stop is where the reading of the last one ended,
// *fault where the first character was that no sample can begin with, or
// -1.  read(x, stop) reads the sample that begins at x, when one can begin
// with that character, sets *stop and returns where the scan goes on; else
// it returns -1.
template <class Read>
int64_t ScanSamples(const RasterText &t, int64_t b, int64_t e, int64_t limit, int64_t *stop, int64_t *fault,
                    const Read &read) {
    const char *p = t.buf;
    int64_t x = b, n = 0;
    *fault = -1;
    while (n < limit && x < e) {
        const int64_t next = read(x, n, stop);
        if (next >= 0) {
            x = next;
            n++;
        } else if (p[x] == '#') {
            x = t.SkipComment(x, e);
        } else if (IsSpace(p[x])) {
            x++;
        } else {
            *fault = x;
            break;
        }
    }
    return n;
}

// P1: one pixel a character.
int64_t ScanPixels(const RasterText &t, int64_t b, int64_t e, int64_t limit, uint8_t *out, int64_t *stop,
                   int64_t *fault) {
    return ScanSamples(t, b, e, limit, stop, fault, [&](int64_t x, int64_t n, int64_t *end) -> int64_t {
        const char c = t.buf[x];
        if (c != '0' && c != '1') return -1;
        out[n] = c == '0' ? 255 : 0;
        return *end = x + 1;
    });
}

// P2 and P3: decimal numbers.  The character after a number is read with it
// (though it still counts for what follows: a "#" there begins a comment).
template <class T, class Conv>
int64_t ScanNumbers(const RasterText &t, int64_t b, int64_t e, int64_t limit, const Conv &conv, T *out,
                    int64_t *stop, int64_t *fault) {
    const char *p = t.buf;
    return ScanSamples(t, b, e, limit, stop, fault, [&](int64_t x, int64_t n, int64_t *end) -> int64_t {
        if (!IsDigit(p[x])) return -1;
        int64_t v = 0;
        do {
            v = AddDigit(v, p[x++]);
        } while (x < e && IsDigit(p[x]));
        out[n] = conv(v);
        const bool crlf = t.crlfIsOne && x + 1 < e && p[x] == '\r' && p[x + 1] == '\n';
        *end = x < e ? x + (crlf ? 2 : 1) : x;
        return x;
    });
}

// The samples [0, need) of an image from the blocks TakeText hands over;
// got counts those in place.
template <class T, class Scan, class Fault>
struct RasterPieces {
    Tcl_Interp *interp;
    T *dest;
    int64_t need;
    int density;
    const Scan &scan;
    const Fault &fault;
    int64_t got = 0;
    T *scratch = nullptr;
    int64_t cap = 0;

    ~RasterPieces() {
        if (scratch) Tcl_Free(reinterpret_cast<char *>(scratch));
    }

    static int Block(void *ctx, const TextInput::TextBlock &text, int64_t *used, bool *done) {
        RasterPieces &r = *static_cast<RasterPieces *>(ctx);
        *used = 0;
        *done = false;
        const int64_t room = text.len / r.density + 1;
        if (room > r.cap) {
            if (r.scratch) Tcl_Free(reinterpret_cast<char *>(r.scratch));
            r.cap = 0;
            r.scratch = reinterpret_cast<T *>(Tcl_AttemptAlloc(static_cast<unsigned int>(room * sizeof(T))));
            // Not taken: the character reader reads it all.
            if (!r.scratch) return TCL_OK;
            r.cap = room;
        }
        const RasterText t{text.buf, text.crEndsLine, text.crlfIsOne};
        struct Result {
            int64_t count, fault;
        } res[TextInput::kMaxTextPieces];
        workers::ForPieces(static_cast<size_t>(text.pieces), 1, [&](size_t k, size_t, size_t) {
            int64_t stop;
            res[k].count = r.scan(t, text.bounds[k], text.bounds[k + 1], INT64_MAX,
                                  r.scratch + text.bounds[k] / r.density, &stop, &res[k].fault);
        });
        for (int k = 0; k < text.pieces; k++) {
            const T *from = r.scratch + text.bounds[k] / r.density;
            const int64_t left = r.need - r.got;
            if (res[k].count >= left) {
                // The last sample is here: read the piece again up to it to
                // find where the reading ends.
                int64_t stop = text.bounds[k], fault;
                r.scan(t, text.bounds[k], text.bounds[k + 1], left, r.scratch + text.bounds[k] / r.density, &stop,
                       &fault);
                std::memcpy(r.dest + r.got, from, static_cast<size_t>(left) * sizeof(T));
                r.got = r.need;
                *used = stop;
                *done = true;
                return TCL_OK;
            }
            std::memcpy(r.dest + r.got, from, static_cast<size_t>(res[k].count) * sizeof(T));
            r.got += res[k].count;
            if (res[k].fault >= 0) {
                // The faulty character has been read.
                *used = res[k].fault + 1;
                *done = true;
                return r.fault(static_cast<unsigned char>(text.buf[res[k].fault]));
            }
        }
        *used = text.len;
        return TCL_OK;
    }
};

// The raster's n samples: in pieces (see above) when the image is large and
// the text comes through a block reader, the rest with rest(source, from),
// which reads samples from..n - 1 one character at a time.
template <class T, class Source, class Scan, class Fault, class Rest>
int ReadRaster(Tcl_Interp *interp, Source &in, Tcl_Channel chan, T *dest, int64_t n, int density, const Scan &scan,
               const Fault &fault, Rest &&rest) {
    if constexpr (std::is_same_v<Source, TextInput>) {
        if (n >= kPiecesMin) {
            RasterPieces<T, Scan, Fault> r{interp, dest, n, density, scan, fault};
            bool done;
            if (in.TakeText(&RasterPieces<T, Scan, Fault>::Block, &r, &done) != TCL_OK) return TCL_ERROR;
            if (done) return TCL_OK;
            if (!in.Start()) {
                ChanSource direct{chan};
                return rest(direct, r.got);
            }
            return rest(in, r.got);
        }
    }
    (void)interp, (void)chan, (void)dest, (void)density, (void)scan, (void)fault;
    return rest(in, int64_t{0});
}

template <class Source>
int ReadPixelsFrom(Tcl_Interp *interp, uint8_t *p, int64_t i, int64_t n, Source &in) {
    for (; i < n; i++) {
        for (;;) {
            int c = in.Get();
            if (c == '0') { p[i] = 255; break; }
            if (c == '1') { p[i] = 0; break; }
            if (c == '#') {
                do {
                    c = in.Get();
                } while (c >= 0 && c != '\n');
                continue;
            }
            if (c < 0) return SetMsg(interp, Err::Format, "Error reading data from ASCII PBM file: premature EOF");
            if (IsSpace(c)) continue;
            return IllegalPbmChar(interp, c);
        }
    }
    return TCL_OK;
}

template <class Source>
int ReadAsciiPbm(Tcl_Interp *interp, Tensor *t, Source &in, Tcl_Channel chan) {
    const int64_t n = ElementCount64(t->order, t->dims);
    uint8_t *p = static_cast<uint8_t *>(t->data);
    return ReadRaster(
        interp, in, chan, p, n, 1, ScanPixels, [interp](int c) { return IllegalPbmChar(interp, c); },
        [&](auto &src, int64_t from) { return ReadPixelsFrom(interp, p, from, n, src); });
}

// Samples from..n - 1 of P2 or P3 after a fresh lookahead character.
template <class T, class Conv, class Source>
int ReadNumbersFrom(Tcl_Interp *interp, T *p, int64_t i, int64_t n, Source &in, const Conv &conv, const char *what) {
    int c = in.Get();
    for (; i < n; i++) {
        int64_t v;
        if (GetNumber(interp, in, &c, what, false, &v) != TCL_OK) return TCL_ERROR;
        p[i] = conv(v);
    }
    return TCL_OK;
}

// P2 and P3: N decimal samples after a fresh lookahead character.
template <class T, class Conv, class Source>
int ReadAsciiNumbers(Tcl_Interp *interp, T *p, int64_t n, Source &in, Tcl_Channel chan, const Conv &conv,
                     const char *what) {
    if (n == 0) return TCL_OK;  // an empty image has no data to read
    auto scan = [&conv](const RasterText &t, int64_t b, int64_t e, int64_t limit, T *out, int64_t *stop,
                        int64_t *fault) { return ScanNumbers(t, b, e, limit, conv, out, stop, fault); };
    auto nonDigit = [interp, what](int) { return SetMsg(interp, Err::Format, "Unexpected non-digit in ", what); };
    return ReadRaster(interp, in, chan, p, n, 2, scan, nonDigit,
                      [&](auto &src, int64_t from) { return ReadNumbersFrom(interp, p, from, n, src, conv, what); });
}

template <class Source>
int ReadAsciiSamples(Tcl_Interp *interp, Tensor *t, Source &in, Tcl_Channel chan, int64_t maxval, const char *what) {
    return ReadAsciiNumbers(interp, static_cast<uint8_t *>(t->data), ElementCount64(t->order, t->dims), in, chan,
                            ScaledSample(maxval), what);
}

// ASCII colour map data: three samples per pixel, red, green, blue.
template <class Source>
int ReadAsciiPpmFile(Tcl_Interp *interp, Tensor *t, Source &in, Tcl_Channel chan, int64_t, int64_t, int64_t maxval) {
    return ReadAsciiSamples(interp, t, in, chan, maxval, "ASCII PPM file data");
}

// P4: rows of bits, most significant bit first, each row padded to a whole
// byte.  The packed raster is read in one block into the front of the
// storage and spread out from the back, so that no packed byte is
// overwritten before it has been used (pixel position >= packed position).
int ReadBinaryPbm(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan) {
    const int64_t height = t->dims[0], width = t->dims[1];
    if (!t->data) return TCL_OK;
    const int64_t rowBytes = (width + 7) / 8;
    const uint64_t total = static_cast<uint64_t>(rowBytes * height);
    uint8_t *p = static_cast<uint8_t *>(t->data);
    uint64_t got = ReadBlock(chan, p, total);
    if (got < total) {
        if (got == total - 1 && width % 8 != 0)
            return SetMsg(interp, ShortReadCode(chan), "Error reading data from binary PBM file: last byte missing");
        return SetMsg(interp, ShortReadCode(chan), "Error reading data from binary PBM file: premature EOF");
    }
    for (int64_t y = height - 1; y >= 0; y--) {
        for (int64_t j = rowBytes - 1; j >= 0; j--) {
            const unsigned bits = p[y * rowBytes + j];
            int64_t x0 = 8 * j;
            int64_t x1 = x0 + 8 < width ? x0 + 8 : width;
            for (int64_t x = x1 - 1; x >= x0; x--) {
                bool black = (bits >> (7 - (x - x0))) & 1u;
                p[y * width + x] = black ? 0 : 255;
            }
        }
    }
    return TCL_OK;
}

// P5 and P6: one byte per sample, read in one block and rescaled in place.
int ReadBinarySamples(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int64_t maxval, const char *eofMsg) {
    if (!t->data) return TCL_OK;
    const uint64_t n = static_cast<uint64_t>(ElementCount64(t->order, t->dims));
    uint8_t *p = static_cast<uint8_t *>(t->data);
    if (ReadBlock(chan, p, n) != n) return SetMsg(interp, ShortReadCode(chan), eofMsg);
    if (maxval != 255) {
        uint8_t table[256];
        for (int v = 0; v < 256; v++) table[v] = Rescale(v, static_cast<double>(maxval));
        for (uint64_t i = 0; i < n; i++) p[i] = table[p[i]];
    }
    return TCL_OK;
}

// ---- samples kept as they are ----

constexpr int64_t kWideMaxval = 65535;

// The n bytes at the front of the storage become elements of the tensor's
// type, from the last one down, so that no byte is overwritten before it has
// been read (element i starts at or after byte i).
void WidenBytes(Tensor *t) {
    if (!t->data) return;
    const int64_t n = ElementCount64(t->order, t->dims);
    const uint8_t *b = static_cast<const uint8_t *>(t->data);
    dispatch(t->type, [&](auto tr) {
        using T = typename decltype(tr)::type;
        T *p = static_cast<T *>(t->data);
        for (int64_t i = n - 1; i >= 0; i--) {
            const uint8_t v = b[i];
            p[i] = static_cast<T>(v);
        }
    });
}

// P2 and P3 unscaled.
template <class Source>
int ReadAsciiKept(Tcl_Interp *interp, Tensor *t, Source &in, Tcl_Channel chan, int64_t maxval, const char *what) {
    const int64_t n = ElementCount64(t->order, t->dims);
    return dispatch(t->type, [&](auto tr) {
        using T = typename decltype(tr)::type;
        return ReadAsciiNumbers(interp, static_cast<T *>(t->data), n, in, chan, KeptSample<T>{maxval}, what);
    });
}

// P5, P6 and P7 unscaled: one byte a sample up to maxval 255, else two, most
// significant first.  The raster is read in one block into the front of the
// storage and converted from the last sample down (element i starts at or
// after sample i).
int ReadBinaryKept(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int64_t maxval, const char *eofMsg) {
    if (!t->data) return TCL_OK;
    const int64_t n = ElementCount64(t->order, t->dims);
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const uint64_t bytes = static_cast<uint64_t>(n) * static_cast<uint64_t>(sampleBytes);
    const uint8_t *raw = static_cast<const uint8_t *>(t->data);
    if (ReadBlock(chan, t->data, bytes) != bytes) return SetMsg(interp, Err::Format, eofMsg);
    const uint32_t top = static_cast<uint32_t>(maxval);
    dispatch(t->type, [&](auto tr) {
        using T = typename decltype(tr)::type;
        T *p = static_cast<T *>(t->data);
        for (int64_t i = n - 1; i >= 0; i--) {
            uint32_t v = sampleBytes == 1 ? raw[i] : (uint32_t(raw[2 * i]) << 8) | raw[2 * i + 1];
            p[i] = static_cast<T>(v < top ? v : top);
        }
    });
    return TCL_OK;
}

// ---- PAM ----

struct PamHeader {
    int64_t width = -1, height = -1, depth = -1, maxval = -1;
};

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The header lines after "P7" and its newline, up to and including the
// newline after ENDHDR: "WIDTH n", "HEIGHT n", "DEPTH n", "MAXVAL n",
// "TUPLTYPE anything" (which is not used), comments from "#" to the end of
// the line, and blank lines.  A later line of the same keyword wins.
template <class Source>
int ReadPamHeader(Tcl_Interp *interp, Source &in, PamHeader *h) {
    static const char *const premature = "Premature EOF while reading PAM file header";
    for (;;) {
        int c = in.Get();
        while (IsBlank(c)) c = in.Get();
        if (c < 0) return SetMsg(interp, Err::Format, premature);
        if (c == '\n') continue;
        if (c == '#') {
            do {
                c = in.Get();
            } while (c >= 0 && c != '\n');
            if (c < 0) return SetMsg(interp, Err::Format, premature);
            continue;
        }
        // The keyword; one that is longer than any known one, or holds a
        // character that is not printable ASCII, is named by no message.
        char word[10];
        int len = 0;
        bool plain = true;
        while (c >= 0 && !IsSpace(c)) {
            if (len < 9) word[len] = static_cast<char>(c);
            if (c < 0x21 || c > 0x7e) plain = false;
            len++;
            c = in.Get();
        }
        if (len > 9) plain = false;
        word[plain ? len : 0] = '\0';
        const std::string_view key(word);
        int64_t *field = key == "WIDTH" ? &h->width : key == "HEIGHT" ? &h->height
                         : key == "DEPTH" ? &h->depth : key == "MAXVAL" ? &h->maxval : nullptr;
        if (key == "TUPLTYPE") {
            while (c >= 0 && c != '\n') c = in.Get();
            if (c < 0) return SetMsg(interp, Err::Format, premature);
            continue;
        }
        if (key != "ENDHDR" && !field) {
            if (!plain) return SetMsg(interp, Err::Format, "Unrecognized line in PAM file header");
            return SetMsg(interp, Err::Format, "Unrecognized keyword \"", static_cast<const char *>(word),
                          "\" in PAM file header");
        }
        if (field) {
            while (IsBlank(c)) c = in.Get();
            if (c < 0) return SetMsg(interp, Err::Format, premature);
            if (!IsDigit(c))
                return SetMsg(interp, Err::Format, "Unexpected non-digit after ", static_cast<const char *>(word),
                              " in PAM file header");
            int64_t v = 0;
            while (IsDigit(c)) {
                v = v * 10 + (c - '0');
                if (v > kHeaderMax) return SetMsg(interp, Err::Limit, "Number in PM file header is too large");
                c = in.Get();
            }
            *field = v;
        }
        while (IsBlank(c)) c = in.Get();
        if (c < 0) return SetMsg(interp, Err::Format, premature);
        if (c != '\n')
            return SetMsg(interp, Err::Format, "Unexpected text after ", static_cast<const char *>(word),
                          " in PAM file header");
        if (!field) break;  // ENDHDR and its newline
    }
    static const char *const names[] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
    const int64_t values[] = {h->width, h->height, h->depth, h->maxval};
    for (int i = 0; i < 4; i++)
        if (values[i] < 0) return SetMsg(interp, Err::Format, "PAM file header has no ", names[i]);
    if (h->depth < 1 || h->depth > 4)
        return SetMsg(interp, Err::Format, "PAM file has DEPTH ", static_cast<long long>(h->depth),
                      ": only depths 1 to 4 are read");
    if (h->maxval <= 0) return SetMsg(interp, Err::Format, "PAM file has maxval <= 0!");
    return TCL_OK;
}

// Everything after the magic character, with the channel's options already
// arranged by the caller.  The header and the data of the ASCII kinds come
// from in; the raster of the binary kinds is read from the channel in one
// block.  rawType is the type of raw samples, or -1 for rescaled ones.
template <class Source>
int ReadImage(Tcl_Interp *interp, Tensor *out, Tcl_Channel chan, Source &in, int magic, int rawType) {
    static const char *const header = "PM file header";
    const bool keep = rawType >= 0;
    int64_t width, height, maxval = 0, depth = 0;
    if (magic == 7) {
        PamHeader h;
        if (ReadPamHeader(interp, in, &h) != TCL_OK) return TCL_ERROR;
        width = h.width;
        height = h.height;
        depth = h.depth;
        maxval = h.maxval;
        if (maxval > kWideMaxval) return SetMsg(interp, Err::Format, "PAM file has maxval > 65535!");
        if (!keep && maxval > 255)
            return SetMsg(interp, Err::Format, "PAM file has maxval > 255: read it with -samples raw");
    } else {
        int c = in.Get();
        if (GetNumber(interp, in, &c, header, true, &width) != TCL_OK) return TCL_ERROR;
        if (GetNumber(interp, in, &c, header, true, &height) != TCL_OK) return TCL_ERROR;
        const bool bitmap = magic == 1 || magic == 4;
        if (!bitmap && GetNumber(interp, in, &c, header, true, &maxval) != TCL_OK) return TCL_ERROR;
    }
    switch (magic) {
    case 2:
        if (maxval <= 0) return SetMsg(interp, Err::Format, "ASCII PGM file has maxval <= 0!");
        if (keep && maxval > kWideMaxval) return SetMsg(interp, Err::Format, "ASCII PGM file has maxval > 65535!");
        break;
    case 3:
        if (maxval <= 0) return SetMsg(interp, Err::Format, "ASCII PPM file has maxval <= 0!");
        if (keep && maxval > kWideMaxval) return SetMsg(interp, Err::Format, "ASCII PPM file has maxval > 65535!");
        break;
    case 5:
        if (maxval <= 0) return SetMsg(interp, Err::Format, "Binary PGM file has maxval <= 0!");
        if (!keep && maxval > 255) return SetMsg(interp, Err::Format, "Binary PGM file has maxval > 255!");
        if (maxval > kWideMaxval) return SetMsg(interp, Err::Format, "Binary PGM file has maxval > 65535!");
        break;
    case 6:
        if (maxval <= 0) return SetMsg(interp, Err::Format, "Binary PPM file has maxval <= 0!");
        if (!keep && maxval > 255) return SetMsg(interp, Err::Format, "Binary PPM file has maxval > 255!");
        if (maxval > kWideMaxval) return SetMsg(interp, Err::Format, "Binary PPM file has maxval > 65535!");
        break;
    default:
        break;
    }
    if (keep && rawType == TENSOR_BYTE && maxval > 255)
        return SetMsg(interp, Err::Format, "Image has maxval ", static_cast<long long>(maxval),
                      ", too large for type byte");
    ScratchTensor img(keep ? rawType : TENSOR_BYTE);
    const bool colour = magic == 3 || magic == 6;
    img->order = colour || depth > 1 ? 3 : 2;
    img->dims[0] = static_cast<int>(height);
    img->dims[1] = static_cast<int>(width);
    if (colour) img->dims[2] = 3;
    if (depth > 1) img->dims[2] = static_cast<int>(depth);
    // The allocation refuses width x height (x 3) past the element limit
    // before anything is allocated.  Every element is written below, or the
    // storage is freed.
    if (AllocDataUninitialised(interp, img.get()) != TCL_OK) return TCL_ERROR;
    int code = TCL_OK;
    static const char *const pgmEof = "Premature EOF while reading data from PGM file";
    static const char *const ppmEof = "Premature EOF while reading data from PPM file";
    static const char *const pamEof = "Premature EOF while reading data from PAM file";
    switch (magic) {
    case 1:
        code = ReadAsciiPbm(interp, img.get(), in, chan);
        if (keep && code == TCL_OK) WidenBytes(img.get());
        break;
    case 2:
        code = keep ? ReadAsciiKept(interp, img.get(), in, chan, maxval, "ASCII PGM file data")
                    : ReadAsciiSamples(interp, img.get(), in, chan, maxval, "ASCII PGM file data");
        break;
    case 3:
        code = keep ? ReadAsciiKept(interp, img.get(), in, chan, maxval, "ASCII PPM file data")
                    : ReadAsciiPpmFile(interp, img.get(), in, chan, width, height, maxval);
        break;
    case 4:
        code = ReadBinaryPbm(interp, img.get(), chan);
        if (keep && code == TCL_OK) WidenBytes(img.get());
        break;
    case 5:
        code = keep ? ReadBinaryKept(interp, img.get(), chan, maxval, pgmEof)
                    : ReadBinarySamples(interp, img.get(), chan, maxval, pgmEof);
        break;
    case 6:
        code = keep ? ReadBinaryKept(interp, img.get(), chan, maxval, ppmEof)
                    : ReadBinarySamples(interp, img.get(), chan, maxval, ppmEof);
        break;
    case 7:
        code = keep ? ReadBinaryKept(interp, img.get(), chan, maxval, pamEof)
                    : ReadBinarySamples(interp, img.get(), chan, maxval, pamEof);
        if (code != TCL_OK) SetCode(interp, Err::Format);
        break;
    }
    if (code != TCL_OK) return TCL_ERROR;
    *out = img.t;
    img.release();
    return TCL_OK;
}

}  // namespace

int ReadNetpbm(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int wantType, Samples samples) {
    t->data = nullptr;
    const int rawType = samples == Samples::kScaled ? -1 : wantType >= 0 ? wantType : TENSOR_SHORT;
    int c = ChanGetc(chan);
    if (c < 0) return SetMsg(interp, ShortReadCode(chan), "Premature EOF in PM file: couldn't read magic number");
    // "P7" is a PAM image only when a newline follows it ("P7 332" is an
    // older kind of file that is not read).
    if (c == '7') {
        BinaryMode mode(chan);
        if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
        if (ChanGetc(chan) == '\n') {
            ChanSource direct{chan};
            return ReadImage(interp, t, chan, direct, 7, rawType);
        }
    }
    if (c < '1' || c > '6') {
        char s[TCL_UTF_MAX + 1];
        s[Tcl_UniCharToUtf(c, s)] = '\0';
        return SetMsg(interp, Err::Format, "Unknown PM file magic number \"", "P", static_cast<const char *>(s));
    }
    const int magic = c - '0';
    ChanSource direct{chan};
    if (magic < 4) {
        // The ASCII kinds are read through a block of the channel's text
        // where the channel allows it; what was not used goes back to the
        // channel when the block reader goes out of scope.
        TextInput text(chan);
        if (text.Start()) return ReadImage(interp, t, chan, text, magic, rawType);
        return ReadImage(interp, t, chan, direct, magic, rawType);
    }
    BinaryMode mode(chan);
    if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
    return ReadImage(interp, t, chan, direct, magic, rawType);
}

}  // namespace orvex
