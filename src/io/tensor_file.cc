// Tensor files: the ASCII variant (one number per line) and the binary
// variant (a memory image of the header and the storage), written to and
// read from Tcl channels.  A file whose first byte is "P" is a netpbm image
// and goes to the netpbm reader.
//
// ASCII layout:  "T" + two digits (2*type), the order line, one line per
// extent, one line per element in storage order.
// Binary layout: "T" + two digits (2*type+1), the order as a native 32-bit
// int, the extents likewise, then the storage exactly as it lies in memory.
#include <cstdio>
#include <cstring>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/tensor_watch.h"
#include "core/workers.h"
#include "io/channel_io.h"
#include "io/csv.h"
#include "io/netpbm.h"
#include "io/npy.h"
#include "io/number_text.h"
#include "io/raw_io.h"
#include "io/text_input.h"

namespace orvex {
namespace {

// ---- writing ---------------------------------------------------------------

// Writes the whole string; false when the channel reports an error.
bool WriteText(Tcl_Channel chan, const char *s, int len) { return Tcl_Write(chan, s, len) >= 0; }

// Decimal digits of v, as "%1u" prints them, ending at end; returns the start.
char *FormatUnsigned(char *end, uint32_t v) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    return end;
}

// The value line of one element in its type's text form, written at out;
// returns its length, at most LineBytes<Tr>.  Each line has exactly the
// bytes that the type's printf format gives.
template <class Tr>
int FormatElement(char *out, typename Tr::type v) {
    if constexpr (Tr::text == TextForm::Double) {
        return FormatValueLine(out, static_cast<double>(v), false);
    } else if constexpr (Tr::text == TextForm::Single) {
        return FormatValueLine(out, static_cast<double>(v), true);
    } else {
        char tmp[16];
        char *end = tmp + sizeof tmp;
        end[-1] = '\n';
        char *p;
        if constexpr (Tr::text == TextForm::Unsigned) {
            p = FormatUnsigned(end - 1, static_cast<uint32_t>(v));
        } else {
            const int32_t x = static_cast<int32_t>(v);
            p = FormatUnsigned(end - 1, x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x));
            if (x < 0) *--p = '-';
        }
        std::memcpy(out, p, static_cast<size_t>(end - p));
        return static_cast<int>(end - p);
    }
}

// The longest value line of a type.  "%25.17g" of a finite double is at
// most 24 characters (a sign, 17 digits, a point, "e", an exponent sign and
// 3 digits), "%15.8g" of a float at most 14, and the C library's words for
// NaN and the infinities are shorter: both are always padded to their
// width, so every line of these types has exactly this length.
template <class Tr>
constexpr int LineBytes = Tr::text == TextForm::Double   ? 26
                          : Tr::text == TextForm::Single ? 16
                                                         : 12;  // "-2147483648\n"

// Appends the value lines of the storage to a buffer and hands the buffer
// to the channel whenever it fills.
class ValueWriter {
public:
    ValueWriter(Tcl_Channel chan, const TensorWatch &watch) : chan_(chan), watch_(watch) {}

    // The line of one element, in its type's text form.
    template <class Tr>
    bool Value(typename Tr::type v) {
        if (!Room()) return false;
        used_ += FormatElement<Tr>(buf_ + used_, v);
        return true;
    }
    bool Flush() {
        if (used_ == 0) return true;
        bool ok = WriteText(chan_, buf_, used_);
        used_ = 0;
        return ok;
    }
    // True when the tensor was changed by a script the channel ran while a
    // batch was written; the values are then no longer read.
    bool Changed() const { return changed_; }

    // The buffer is handed to the channel before a line is added once it
    // holds more than this.
    static constexpr int kFlushAt = 16384 - 64;

private:
    static constexpr int kSize = 16384;
    static constexpr int kMaxLine = kSize - kFlushAt;  // longest line any format gives, with margin
    static_assert(kMaxLine >= kMaxValueLine, "room for a value line");
    bool Room() {
        if (used_ + kMaxLine <= kSize) return true;
        if (!Flush()) return false;
        changed_ = !watch_.Unchanged();
        return !changed_;
    }
    Tcl_Channel chan_;
    const TensorWatch &watch_;
    char buf_[kSize];
    int used_ = 0;
    bool changed_ = false;
};

// The value lines of a large tensor, formatted on the workers: batches of
// pieces of kPiece elements, each piece into a slot of its own in the batch
// buffer, the slots then closed up in piece order.  The text goes to a plain
// file in one transfer per batch (raw_io.h); to any other channel it goes
// in exactly the portions ValueWriter would give it, each followed by the
// same check of the tensor, so that the channel's scripts see the same
// writes.  The storage is read only between those checks.
class PieceWriter {
public:
    static constexpr int64_t kPiece = 4096;
    static constexpr int64_t kBatchPieces = 64;
    // Smaller tensors are written by ValueWriter alone.
    static constexpr int64_t kMinCount = 4 * kPiece;

    PieceWriter(Tcl_Channel chan, const TensorWatch &watch) : chan_(chan), watch_(watch) {}
    ~PieceWriter() {
        if (buf_) Tcl_Free(buf_);
    }
    PieceWriter(const PieceWriter &) = delete;
    PieceWriter &operator=(const PieceWriter &) = delete;

    // False when the buffer cannot be had; nothing was written then.
    template <class Tr>
    bool Start(int64_t count) {
        const int64_t batch = count < kBatchPieces * kPiece ? count : kBatchPieces * kPiece;
        const int64_t bytes = kCarry + batch * LineBytes<Tr>;
        buf_ = static_cast<char *>(Tcl_AttemptAlloc(static_cast<unsigned int>(bytes)));
        return buf_ != nullptr;
    }

    enum class Result { kDone, kFailed, kChanged };

    template <class Tr>
    Result Write(const typename Tr::type *p, int64_t count) {
        constexpr int64_t slot = kPiece * LineBytes<Tr>;
        int64_t lens[kBatchPieces];
        for (int64_t first = 0; first < count; first += kBatchPieces * kPiece) {
            const int64_t n = count - first < kBatchPieces * kPiece ? count - first : kBatchPieces * kPiece;
            char *slots = buf_ + kCarry;
            workers::ForPieces(static_cast<size_t>(n), static_cast<size_t>(kPiece),
                               [&](size_t piece, size_t b, size_t e) {
                                   char *out = slots + static_cast<int64_t>(piece) * slot;
                                   char *q = out;
                                   for (size_t i = b; i < e; i++) q += FormatElement<Tr>(q, p[first + i]);
                                   lens[piece] = q - out;
                               });
            const int64_t pieces = (n + kPiece - 1) / kPiece;
            int64_t len = 0;
            for (int64_t k = 0; k < pieces; k++) {
                if (len != k * slot) std::memmove(slots + len, slots + k * slot, static_cast<size_t>(lens[k]));
                len += lens[k];
            }
            const Result r = Send(slots, len, first + n == count);
            if (r != Result::kDone) return r;
        }
        return Result::kDone;
    }

private:
    // Room before the slots for text not yet handed over.
    static constexpr int64_t kCarry = ValueWriter::kFlushAt + kMaxValueLine;

    // Hands text [b, b + len) over after the carried text, which ends right
    // before b.  With last set, everything goes; otherwise what is left is
    // carried to the front of the next batch.
    Result Send(char *b, int64_t len, bool last) {
        char *text = b - carried_;
        int64_t n = carried_ + len;
        carried_ = 0;
        if (!portions_) {
            switch (RawWrite(chan_, text, static_cast<uint64_t>(n))) {
            case RawResult::kDone: return Result::kDone;
            case RawResult::kFailed: return Result::kFailed;
            case RawResult::kNotTaken: break;
            }
            // Once text has gone through the channel's buffer, all of it does.
            portions_ = true;
        }
        // ValueWriter hands its buffer over before adding a line once it
        // holds more than kFlushAt bytes, and checks the tensor after each
        // such hand-over; what remains at the end goes without a check.
        char *end = text + n;
        while (end - text > ValueWriter::kFlushAt) {
            const char *nl = static_cast<const char *>(
                std::memchr(text + ValueWriter::kFlushAt, '\n', static_cast<size_t>(end - text - ValueWriter::kFlushAt)));
            const int64_t portion = nl + 1 - text;
            if (last && portion == end - text) break;
            if (!WriteText(chan_, text, static_cast<int>(portion))) return Result::kFailed;
            if (!watch_.Unchanged()) return Result::kChanged;
            text += portion;
        }
        if (last) return WriteText(chan_, text, static_cast<int>(end - text)) ? Result::kDone : Result::kFailed;
        carried_ = end - text;
        std::memmove(buf_ + kCarry - carried_, text, static_cast<size_t>(carried_));
        return Result::kDone;
    }

    Tcl_Channel chan_;
    const TensorWatch &watch_;
    char *buf_ = nullptr;
    int64_t carried_ = 0;
    bool portions_ = false;
};

// A channel's handlers may run scripts during any write; one that deleted
// or reshaped the tensor being written ends the write with this message.
// The writers hold the record (TensorWatch), so its header fields may be
// read at any time; the storage is read only while the watch says the
// tensor is unchanged: after the header and after every batch or piece.
int Changed(Tcl_Interp *interp) { return WriteChangedMsg(interp); }

}  // namespace

int WriteChangedMsg(Tcl_Interp *interp) {
    return SetMsg(interp, Err::Changed, "Tensor was deleted or changed while it was written");
}

// Writes n bytes of the storage.  A large block to a plain file goes
// straight to the file (raw_io.h), where no script can run.  Otherwise it
// goes through a small buffer of its own, checking between pieces that the
// tensor still has the storage it had: a script run by the channel cannot
// free the block under the write.  False with *changed set when the tensor
// changed, false alone on a channel error.
bool WriteStorage(Tcl_Channel chan, const void *data, uint64_t n, const TensorWatch &watch, bool *changed) {
    switch (RawWrite(chan, data, n)) {
    case RawResult::kDone: return true;
    case RawResult::kFailed: return false;
    case RawResult::kNotTaken: break;
    }
    constexpr uint64_t kPiece = 65536;
    char piece[kPiece];
    const char *p = static_cast<const char *>(data);
    for (uint64_t done = 0; done < n;) {
        const uint64_t len = n - done < kPiece ? n - done : kPiece;
        std::memcpy(piece, p + done, len);
        if (!WriteBlock(chan, piece, len)) return false;
        done += len;
        if (!watch.Unchanged()) {
            *changed = true;
            return false;
        }
    }
    return true;
}

namespace {

int WriteAscii(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan) {
    TensorWatch watch(t);
    char line[32];
    std::snprintf(line, sizeof line, "T%02d", 2 * t->type);
    if (!WriteText(chan, line, 3)) return SetMsg(interp, IoCode(), "Error writing magic number to ASCII tensor file");
    int n = std::snprintf(line, sizeof line, "%1d\n", t->order);
    if (!WriteText(chan, line, n)) return SetMsg(interp, IoCode(), "Error writing tensor order to ASCII tensor file");
    for (int i = 0; i < t->order; i++) {
        n = std::snprintf(line, sizeof line, "%1d\n", t->dims[i]);
        if (!WriteText(chan, line, n))
            return SetMsg(interp, IoCode(), "Error writing tensor dimension ", i, " to ASCII tensor file");
    }
    if (!watch.Unchanged()) return Changed(interp);
    int64_t count = t->data ? ElementCount64(t->order, t->dims) : 0;
    if (count >= PieceWriter::kMinCount) {
        PieceWriter pw(chan, watch);
        PieceWriter::Result r = PieceWriter::Result::kDone;
        const bool started = dispatch(t->type, [&](auto tr) {
            using Tr = decltype(tr);
            if (!pw.Start<Tr>(count)) return false;
            r = pw.Write<Tr>(static_cast<const typename Tr::type *>(t->data), count);
            return true;
        });
        if (started) {
            if (r == PieceWriter::Result::kChanged) return Changed(interp);
            if (r == PieceWriter::Result::kFailed) return SetMsg(interp, IoCode(), "Error writing to tensor file");
            return TCL_OK;
        }
    }
    ValueWriter w(chan, watch);
    bool ok = dispatch(t->type, [&](auto tr) {
        using Tr = decltype(tr);
        using T = typename Tr::type;
        const T *p = static_cast<const T *>(t->data);
        for (int64_t i = 0; i < count; i++) {
            if (!w.Value<Tr>(p[i])) return false;
        }
        return w.Flush();
    });
    if (w.Changed()) return Changed(interp);
    if (!ok) return SetMsg(interp, IoCode(), "Error writing to tensor file");
    return TCL_OK;
}

int WriteBinary(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan) {
    TensorWatch watch(t);
    BinaryMode mode(chan);
    if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
    char magic[16];
    std::snprintf(magic, sizeof magic, "T%02d", 2 * t->type + 1);
    if (Tcl_Write(chan, magic, 3) != 3) return SetMsg(interp, IoCode(), "Error writing binary tensor file magic number");
    int32_t order = t->order;
    if (Tcl_Write(chan, reinterpret_cast<const char *>(&order), 4) != 4)
        return SetMsg(interp, IoCode(), "Error writing tensor order to binary tensor file");
    int dimBytes = 4 * t->order;
    if (dimBytes > 0 && Tcl_Write(chan, reinterpret_cast<const char *>(t->dims), dimBytes) != dimBytes)
        return SetMsg(interp, IoCode(), "Error writing tensor dimensions to binary tensor file");
    if (!watch.Unchanged()) return Changed(interp);
    uint64_t bytes = 0;
    if (t->data)
        bytes = static_cast<uint64_t>(ElementCount64(t->order, t->dims)) *
                static_cast<uint64_t>(ElemSize(t->type));
    bool changed = false;
    if (!WriteStorage(chan, t->data, bytes, watch, &changed))
        return changed ? Changed(interp) : SetMsg(interp, IoCode(), "Error writing tensor data to binary tensor file");
    return TCL_OK;
}

// ---- reading ---------------------------------------------------------------

// Reads one item per line.  The line is split as a Tcl list, so blanks
// around the item do not matter and a braced item counts as one.
class LineReader {
public:
    explicit LineReader(Tcl_Channel chan) : chan_(chan) { Tcl_DStringInit(&ds_); }
    ~LineReader() { Tcl_DStringFree(&ds_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    int Int(Tcl_Interp *interp, int *v) {
        return Item(interp, "Error reading integer", "Error reading integer: should have 1 item per line",
                    [&](const char *s) { return Tcl_GetInt(interp, s, v); });
    }
    int Double(Tcl_Interp *interp, double *v) {
        return Item(interp, "Error reading double", "Error reading double: should have 1 item per line",
                    [&](const char *s) { return GetDouble(interp, s, v); });
    }
    // The same for a line that was read elsewhere and put into Line(), as
    // Tcl_Gets would have given it.
    Tcl_DString *Line() {
        Tcl_DStringSetLength(&ds_, 0);
        return &ds_;
    }
    int IntFromLine(Tcl_Interp *interp, int *v) {
        return Given(interp, "Error reading integer", "Error reading integer: should have 1 item per line",
                     [&](const char *s) { return Tcl_GetInt(interp, s, v); });
    }
    int DoubleFromLine(Tcl_Interp *interp, double *v) {
        return Given(interp, "Error reading double", "Error reading double: should have 1 item per line",
                     [&](const char *s) { return GetDouble(interp, s, v); });
    }
    int FromLine(Tcl_Interp *interp, int *v) { return IntFromLine(interp, v); }
    int FromLine(Tcl_Interp *interp, double *v) { return DoubleFromLine(interp, v); }

private:
    // A value of a "double" or "float" file: a number as Tcl reads it, or
    // one of the words for NaN and the infinities that the writer gives.
    static int GetDouble(Tcl_Interp *interp, const char *s, double *v) {
        return ParseNonFinite(s, v) ? TCL_OK : Tcl_GetDouble(interp, s, v);
    }

    static bool Space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    template <class Convert>
    int Item(Tcl_Interp *interp, const char *emptyMsg, const char *countMsg, Convert convert) {
        Tcl_DStringSetLength(&ds_, 0);
        if (ChanGets(chan_, &ds_) <= 0) return SetMsg(interp, ShortReadCode(chan_), emptyMsg);
        return Split(interp, countMsg, convert);
    }
    template <class Convert>
    int Given(Tcl_Interp *interp, const char *emptyMsg, const char *countMsg, Convert convert) {
        if (Tcl_DStringLength(&ds_) == 0) return SetMsg(interp, Err::Format, emptyMsg);
        return Split(interp, countMsg, convert);
    }
    // Converts the line in ds_.
    template <class Convert>
    int Split(Tcl_Interp *interp, const char *countMsg, Convert convert) {
        char *s = Tcl_DStringValue(&ds_);
        char *end = s + Tcl_DStringLength(&ds_);
        // A plain word between blanks is its own single list item: convert
        // it in place.  Anything else goes through the list parser.
        char *b = s;
        while (b < end && Space(*b)) b++;
        char *e = b;
        bool plain = b < end && *b != '{' && *b != '"';
        while (e < end && !Space(*e)) {
            if (*e == '\\' || *e == '\0') plain = false;
            e++;
        }
        char *rest = e;
        while (rest < end && Space(*rest)) rest++;
        if (plain && rest == end) {
            *e = '\0';
            return convert(b);
        }
        Tcl_Size argc;
        const char **argv;
        if (Tcl_SplitList(interp, s, &argc, &argv) != TCL_OK) return TCL_ERROR;
        int code;
        if (argc != 1) code = SetMsg(interp, Err::Format, countMsg);
        else code = convert(argv[0]);
        Tcl_Free(reinterpret_cast<char *>(argv));
        return code;
    }

    Tcl_Channel chan_;
    Tcl_DString ds_;
};

// The line reader for a whole file: lines are taken from a block of the
// channel's text; plain decimal numbers are parsed directly and any other
// line goes through LineReader's list conversion, so that its value or
// message is exactly the list reader's.  A line that the block reader cannot
// take whole (longer than its buffer, or not ended before the end of the
// channel), and every line of a channel that cannot be read in blocks, is
// handed back to the channel and read by LineReader itself.  Bytes that are
// not valid in the channel's encoding are read the same way under every Tcl
// (see Tcl8Text).
class ValueLines {
public:
    ValueLines(Tcl_Channel chan, int tailFill) : text8_(chan), text_(chan), slow_(chan) {
        fast_ = text_.Start(tailFill);
    }

    int Int(Tcl_Interp *interp, int *v) {
        return Line(
            ParsePlainInt, v, [&] { return slow_.IntFromLine(interp, v); }, [&] { return slow_.Int(interp, v); });
    }
    int Double(Tcl_Interp *interp, double *v) {
        return Line(
            ParsePlainDouble, v, [&] { return slow_.DoubleFromLine(interp, v); },
            [&] { return slow_.Double(interp, v); });
    }
    // One value of the kind an element type reads (its ReadAs).
    int Value(Tcl_Interp *interp, int *v) { return Int(interp, v); }
    int Value(Tcl_Interp *interp, double *v) { return Double(interp, v); }

    // The elements p[0 .. count - 1] from as many lines as the block reader
    // can take at once (TextInput::TakeLines); *done is how many it read,
    // and the rest are read one by one.  The values and the first message
    // are those of the line-by-line reading.
    template <class Tr>
    int Many(Tcl_Interp *interp, typename Tr::type *p, int64_t count, int64_t *done) {
        using ReadAs = typename Tr::ReadAs;
        *done = 0;
        if (!fast_ || count < kManyMin) return TCL_OK;
        struct Ctx {
            Tcl_Interp *interp;
            typename Tr::type *p;
            ValueLines *self;
        } ctx{interp, p, this};
        TextInput::LineSink sink;
        sink.fast = [](void *c, int64_t i, const char *b, const char *e) {
            ReadAs v;
            if (!ParsePlain(b, e, &v)) return false;
            static_cast<Ctx *>(c)->p[i] = Tr::fromRead(v);
            return true;
        };
        sink.slow = [](void *c, int64_t i, const char *b, const char *e) {
            Ctx &x = *static_cast<Ctx *>(c);
            x.self->text_.LineText(b, e, x.self->slow_.Line());
            ReadAs v;
            if (x.self->slow_.FromLine(x.interp, &v) != TCL_OK) return TCL_ERROR;
            x.p[i] = Tr::fromRead(v);
            return TCL_OK;
        };
        sink.ctx = &ctx;
        const int code = text_.TakeLines(count, sink, done);
        if (code == TCL_OK && *done < count) fast_ = text_.Start();
        return code;
    }

private:
    // Fewer elements are read line by line.
    static constexpr int64_t kManyMin = 4096;
    static bool ParsePlain(const char *b, const char *e, int *v) { return ParsePlainInt(b, e, v); }
    static bool ParsePlain(const char *b, const char *e, double *v) { return ParsePlainDouble(b, e, v); }

    // Past this many lines read by the channel's own line reader, the rest of
    // the file is read that way too: each hand-over gives the buffered text
    // back.
    static constexpr int kMaxHandOvers = 32;

    template <class T, class Given, class Slow>
    int Line(bool (*parse)(const char *, const char *, T *), T *v, Given given, Slow slow) {
        if (fast_) {
            const char *b, *e;
            if (text_.PeekLine(&b, &e)) {
                if (parse(b, e, v)) {
                    text_.AcceptLine();
                    return TCL_OK;
                }
                text_.LineText(b, e, slow_.Line());
                text_.AcceptLine();
                return given();
            }
            text_.Stop();
        }
        int code = slow();
        if (fast_) fast_ = code == TCL_OK && ++handOvers_ <= kMaxHandOvers && text_.Start();
        return code;
    }

    Tcl8Text text8_;
    TextInput text_;
    LineReader slow_;
    bool fast_;
    int handOvers_ = 0;
};

// Owns a record's storage while it is being filled.
struct Filling {
    Tensor t;
    Filling() : t() { t.data = nullptr; }
    ~Filling() { Orvex_FreeData(&t); }
    Filling(const Filling &) = delete;
    Filling &operator=(const Filling &) = delete;
    // Hands shape and storage to the caller's record.
    void GiveTo(Tensor *out) {
        *out = t;
        t.data = nullptr;
    }
};

int ReadAsciiBody(Tcl_Interp *interp, Tensor *out, Tcl_Channel chan, int type, int tailFill) {
    ValueLines lines(chan, tailFill);
    Filling f;
    f.t.type = type;
    int order;
    if (lines.Int(interp, &order) != TCL_OK) return TCL_ERROR;
    if (order < 0 || order > TENSOR_MAX_ORDER)
        return SetMsg(interp, Err::Format, "Tensor order from ASCII tensor file is too large");
    f.t.order = order;
    for (int i = 0; i < order; i++)
        if (lines.Int(interp, &f.t.dims[i]) != TCL_OK) return TCL_ERROR;
    // Every element is read below, or the storage is freed.
    if (AllocDataUninitialised(interp, &f.t) != TCL_OK) return TCL_ERROR;
    int64_t count = f.t.data ? ElementCount64(f.t.order, f.t.dims) : 0;
    int code = dispatch(type, [&](auto tr) {
        using Tr = decltype(tr);
        using T = typename Tr::type;
        T *p = static_cast<T *>(f.t.data);
        int64_t i = 0;
        if (lines.Many<Tr>(interp, p, count, &i) != TCL_OK) return TCL_ERROR;
        for (; i < count; i++) {
            typename Tr::ReadAs v;
            if (lines.Value(interp, &v) != TCL_OK) return TCL_ERROR;
            p[i] = Tr::fromRead(v);
        }
        return TCL_OK;
    });
    if (code != TCL_OK) return TCL_ERROR;
    f.GiveTo(out);
    return TCL_OK;
}

int ReadBinaryBody(Tcl_Interp *interp, Tensor *out, Tcl_Channel chan, int type) {
    BinaryMode mode(chan);
    if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
    Filling f;
    f.t.type = type;
    int32_t order;
    if (ReadBlock(chan, &order, 4) != 4) return SetMsg(interp, ShortReadCode(chan), "Error reading tensor order from binary tensor file");
    if (order < 0 || order > TENSOR_MAX_ORDER)
        return SetMsg(interp, Err::Format, "Tensor order from binary tensor file is too large");
    f.t.order = order;
    uint64_t dimBytes = 4u * static_cast<uint64_t>(order);
    if (ReadBlock(chan, f.t.dims, dimBytes) != dimBytes)
        return SetMsg(interp, ShortReadCode(chan), "Error reading tensor dimensions from binary tensor file");
    // The read overwrites every byte; a short read frees the storage.
    if (AllocDataUninitialised(interp, &f.t) != TCL_OK) return TCL_ERROR;
    uint64_t bytes = 0;
    if (f.t.data)
        bytes = static_cast<uint64_t>(ElementCount64(f.t.order, f.t.dims)) * static_cast<uint64_t>(ElemSize(type));
    if (ReadBlock(chan, f.t.data, bytes) != bytes)
        return SetMsg(interp, ShortReadCode(chan), "Error reading tensor data from binary tensor file");
    f.GiveTo(out);
    return TCL_OK;
}

// A byte of the magic number as text for a message.
struct ByteText {
    char s[TCL_UTF_MAX + 1];
    explicit ByteText(unsigned char c) { s[Tcl_UniCharToUtf(c, s)] = '\0'; }
};

int BadMagic(Tcl_Interp *interp, const unsigned char *two) {
    ByteText a(two[0]), b(two[1]);
    return SetMsg(interp, Err::Format, "Bad magic number \"T", a.s, b.s, "\" in tensor file");
}

}  // namespace
}  // namespace orvex

using namespace orvex;

extern "C" int OrvexWrite(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan, int binary) {
    return HeldWrite(interp, chan, [&] { return binary ? WriteBinary(interp, t, chan) : WriteAscii(interp, t, chan); });
}

namespace {

int WriteAs(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan, FileFormat format) {
    if (format == FileFormat::kNpy) return WriteNpy(interp, t, chan);
    if (format == FileFormat::kCsv) return WriteCsv(interp, t, chan);
    return OrvexWrite(interp, t, chan, format == FileFormat::kBinary);
}

}  // namespace

int orvex::WriteSectionAs(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, Tcl_Channel chan,
                          FileFormat format) {
    // The whole tensor is written as it is, with its full shape; copying it
    // into a temporary first would give the same bytes.
    if (IsWholeTensor(t, lo, hi)) return HeldWrite(interp, chan, [&] { return WriteAs(interp, t, chan, format); });
    // Any other section is written with its own shape: the dimensions whose
    // range holds more than one index.
    ScratchTensor tmp;
    if (CopyToScratch(interp, t, lo, hi, tmp) != TCL_OK) return TCL_ERROR;
    return HeldWrite(interp, chan, [&] { return WriteAs(interp, tmp.get(), chan, format); });
}

extern "C" int OrvexWriteSection(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi,
                                 Tcl_Channel chan, int binary) {
    return WriteSectionAs(interp, t, lo, hi, chan, binary ? FileFormat::kBinary : FileFormat::kAscii);
}

extern "C" int OrvexRead(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan) {
    return ReadTensorChannel(interp, t, chan, -1);
}

static int ReadAnyFormat(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int wantType, Samples samples) {
    t->data = nullptr;
    // With nothing buffered, the first byte fills a new buffer of the
    // channel; the ASCII reader is told how full it is while it is still
    // the current one (three bytes of it used by the magic number).
    const bool fresh = Tcl_InputBuffered(chan) == 0;
    int c = ChanGetc(chan);
    const int firstFill = fresh && c >= 0 ? 1 + Tcl_InputBuffered(chan) : -1;
    if (c < 0) return SetMsg(interp, ShortReadCode(chan), "Could not read magic number of tensor file");
    if (c == 'P') return ReadNetpbm(interp, t, chan, wantType, samples);
    if (c == 0x93) return ReadNpy(interp, t, chan, wantType);
    if (c != 'T') return SetMsg(interp, Err::Format, "Bad magic number in tensor file");
    unsigned char two[2];
    if (ChanRead(chan, reinterpret_cast<char *>(two), 2) < 2)
        return SetMsg(interp, ShortReadCode(chan), "Could not read magic number of tensor file");
    if (two[0] < '0' || two[0] > '9' || two[1] < '0' || two[1] > '9') return BadMagic(interp, two);
    int n = (two[0] - '0') * 10 + (two[1] - '0');
    int type = n / 2;
    if (!ValidType(type)) return BadMagic(interp, two);
    const int tailFill = firstFill >= 3 && Tcl_InputBuffered(chan) == firstFill - 3 ? firstFill : -1;
    int code = (n % 2) ? ReadBinaryBody(interp, t, chan, type) : ReadAsciiBody(interp, t, chan, type, tailFill);
    if (code != TCL_OK) t->data = nullptr;
    return code;
}

int orvex::ReadTensorChannel(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, int wantType, Samples samples) {
    ChannelHold hold(interp, chan);
    ReadFailures failures(chan);
    int code = ReadAnyFormat(interp, t, chan, wantType, samples);
    if (!hold.Closed()) return code;
    // What was read from a channel that a script closed meanwhile is not
    // used.
    if (code == TCL_OK) Orvex_FreeData(t);
    t->data = nullptr;
    return hold.ClosedError(true);
}

extern "C" int OrvexReadSection(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi,
                                Tcl_Channel chan) {
    // The section bounds were taken from the tensor before the read, which
    // may run the channel's scripts.
    TensorWatch watch(t);
    ScratchTensor tmp;
    if (OrvexRead(interp, tmp.get(), chan) != TCL_OK) return TCL_ERROR;
    if (!watch.Unchanged())
        return SetMsg(interp, Err::Changed, "Tensor was deleted or changed while its section was read");
    SectionShape s = ShapeOf(t->order, lo, hi);
    if (tmp->order != s.order)
        return SetMsg(interp, Err::Shape, "Order of tensor section doesn't match order of tensor from file");
    int tlo[TENSOR_MAX_ORDER], thi[TENSOR_MAX_ORDER];
    WholeBounds(tmp.get(), tlo, thi);
    return OrvexCopySection(interp, t, lo, hi, tmp.get(), tlo, thi);
}
