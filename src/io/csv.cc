// CSV tables of numbers (csv.h).
//
// Reading: lines come from the channel's block reader (TextInput) as raw
// bytes of an ASCII-compatible encoding, or, where it cannot take the
// channel or a line, from Tcl_Gets as text.  Each line is one row; fields
// are split at the separator, a field may be quoted ("..." with "" for a
// quote inside), and blanks around a field are not part of it.  A field is
// a number as a tensor file's value line is read for the type, so plain
// decimal forms are parsed directly and anything else goes through Tcl.
//
// Writing: floating values in the shortest form that reads back to the same
// value (std::to_chars without a precision), integers as decimal integers,
// NaN and the infinities as "nan", "inf" and "-inf".
#include "io/csv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/tensor_watch.h"
#include "io/channel_io.h"
#include "io/number_text.h"
#include "io/text_input.h"

namespace orvex {

bool CsvSeparatorOk(int c) { return c > 0 && c < 0x80 && c != '"' && c != '\n' && c != '\r'; }

namespace {

// ---- reading ---------------------------------------------------------------

// The lines of a channel, each without its line end.
class CsvLines {
public:
    explicit CsvLines(Tcl_Channel chan) : chan_(chan), text8_(chan), text_(chan, kBlock), large_(chan, kBlock) {
        Tcl_DStringInit(&line_);
        fast_ = text_.Start();
    }
    ~CsvLines() { Tcl_DStringFree(&line_); }
    CsvLines(const CsvLines &) = delete;
    CsvLines &operator=(const CsvLines &) = delete;

    enum Result { kLine, kEnd, kFailed };

    // The next line as [*b, *e), valid until the next call.
    Result Next(const char **b, const char **e) {
        if (fast_) {
            if (text_.PeekLine(b, e)) {
                text_.AcceptLine();
                raw_ = true;
                return kLine;
            }
            text_.Stop();
        }
        raw_ = false;
        Tcl_DStringSetLength(&line_, 0);
        if (ChanGets(chan_, &line_) < 0) return ReadFailures::Ended(chan_) || !Tcl_Eof(chan_) ? kFailed : kEnd;
        *b = Tcl_DStringValue(&line_);
        *e = *b + Tcl_DStringLength(&line_);
        // Each hand-over gives the block reader's text back to the channel:
        // past a few, the rest is read line by line.
        if (fast_) fast_ = ++handOvers_ <= kMaxHandOvers && text_.Start();
        return kLine;
    }
    // A read that failed before the end was seen.
    bool Failed() const { return ReadFailures::Ended(chan_); }

    // Appends the text of [b, e), a part of the last line, as characters.
    void Text(const char *b, const char *e, Tcl_DString *out) {
        if (raw_) text_.LineText(b, e, out);
        else Tcl_DStringAppend(out, b, static_cast<int>(e - b));
    }

private:
    static constexpr int kMaxHandOvers = 32;
    // Rows are long lines: the channel is read, and lines are looked for,
    // in blocks of this size.
    static constexpr int kBlock = 1 << 20;
    Tcl_Channel chan_;
    // Bytes not valid in the channel's encoding read the same way under
    // every Tcl.
    Tcl8Text text8_;
    TextInput text_;
    LargeBuffers large_;
    Tcl_DString line_;
    bool fast_ = false;
    bool raw_ = false;
    int handOvers_ = 0;
};

// A growing block of elements of T from the checked allocator.
template <class T>
class Values {
public:
    ~Values() {
        if (data_) StorageFree(data_);
    }
    bool Push(Tcl_Interp *interp, T v) {
        if (count_ == cap_ && !Grow(interp)) return false;
        data_[count_++] = v;
        return true;
    }
    int64_t Count() const { return count_; }
    // Gives the block, trimmed to its contents, to the caller.
    void *Release() {
        if (count_ > 0 && count_ < cap_) {
            void *p = StorageRealloc(nullptr, data_, static_cast<uint64_t>(count_) * sizeof(T));
            if (p) data_ = static_cast<T *>(p);  // a block that cannot shrink is kept
        }
        void *p = data_;
        data_ = nullptr;
        return p;
    }

private:
    bool Grow(Tcl_Interp *interp) {
        // Doubling, up to the largest block a tensor may have.
        constexpr int64_t kMost = static_cast<int64_t>(kMaxBlockBytes / sizeof(T)) < kMaxElements
                                      ? static_cast<int64_t>(kMaxBlockBytes / sizeof(T))
                                      : kMaxElements;
        int64_t want = cap_ ? cap_ * 2 : 4096 / static_cast<int64_t>(sizeof(T));
        if (want > kMost) want = kMost;
        if (want <= cap_) return SizeFits(interp, cap_ + 1, static_cast<int>(sizeof(T)));
        const uint64_t bytes = static_cast<uint64_t>(want) * sizeof(T);
        void *p = data_ ? StorageRealloc(interp, data_, bytes) : StorageAlloc(interp, bytes);
        if (!p) return false;
        data_ = static_cast<T *>(p);
        cap_ = want;
        return true;
    }
    T *data_ = nullptr;
    int64_t cap_ = 0, count_ = 0;
};

class TableReader {
public:
    TableReader(Tcl_Interp *interp, CsvLines &lines, const CsvOptions &opts)
        : interp_(interp), lines_(lines), sep_(opts.separator), skip_(opts.skip), type_(opts.type) {
        Tcl_DStringInit(&field_);
    }
    ~TableReader() { Tcl_DStringFree(&field_); }
    TableReader(const TableReader &) = delete;
    TableReader &operator=(const TableReader &) = delete;

    template <class Tr>
    int Read(Tensor *out);

private:
    bool Blank(char c) const { return (c == ' ' || c == '\t') && c != sep_; }

    // A message about field col of the current line.
    template <class... P>
    int Fault(int64_t col, const P &...pieces) {
        return SetMsg(interp_, Err::Format, "CSV line ", line_, ", column ", static_cast<long long>(col), ": ",
                      pieces...);
    }
    // The field [b, e) (escaped: with "" for each quote) as characters, for
    // a message or for Tcl's number parser, in field_.
    const char *FieldText(const char *b, const char *e, bool escaped) {
        Tcl_DStringSetLength(&field_, 0);
        lines_.Text(b, e, &field_);
        if (escaped) {
            char *s = Tcl_DStringValue(&field_);
            int n = Tcl_DStringLength(&field_), k = 0;
            for (int i = 0; i < n; i++) {
                s[k++] = s[i];
                if (s[i] == '"' && i + 1 < n && s[i + 1] == '"') i++;
            }
            Tcl_DStringSetLength(&field_, k);
        }
        return Tcl_DStringValue(&field_);
    }
    int NotANumber(int64_t col, const char *b, const char *e, bool escaped, bool integer) {
        const char *s = FieldText(b, e, escaped);
        // A long field is shown by its first characters.
        constexpr int kShown = 40;
        const bool cut = Tcl_NumUtfChars(s, Tcl_DStringLength(&field_)) > kShown;
        if (cut) Tcl_DStringSetLength(&field_, static_cast<int>(Tcl_UtfAtIndex(s, kShown) - s));
        return Fault(col, "\"", Tcl_DStringValue(&field_), cut ? "..." : "",
                     integer ? "\" is not an integer" : "\" is not a number");
    }

    // The value of a field: plain decimal forms directly, anything else as
    // Tcl reads it (and, for the floating types, the words for NaN and the
    // infinities).
    bool Convert(const char *b, const char *e, bool escaped, double *v) {
        if (b == e) {
            *v = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (!escaped && ParsePlainDouble(b, e, v)) return true;
        const char *s = FieldText(b, e, escaped);
        return ParseNonFinite(s, v) || Tcl_GetDouble(nullptr, s, v) == TCL_OK;
    }
    bool Convert(const char *b, const char *e, bool escaped, int *v) {
        if (!escaped && ParsePlainInt(b, e, v)) return true;
        return Tcl_GetInt(nullptr, FieldText(b, e, escaped), v) == TCL_OK;
    }

    Tcl_Interp *interp_;
    CsvLines &lines_;
    const char sep_;
    const int skip_;
    const int type_;
    long long line_ = 0;  // the current line, counted from 1
    Tcl_DString field_;
};

template <class Tr>
int TableReader::Read(Tensor *out) {
    using T = typename Tr::type;
    using ReadAs = typename Tr::ReadAs;
    constexpr bool integer = std::is_same<ReadAs, int>::value;
    Values<T> values;
    int64_t ncols = 0;           // fields of the first row; 0 before it
    long long firstRow = 0;      // its line
    long long blank = 0;         // the first of the blank lines since the last row
    for (;;) {
        const char *b, *e;
        CsvLines::Result got = lines_.Next(&b, &e);
        if (got == CsvLines::kFailed) return SetMsg(interp_, IoCode(), "Error reading CSV data");
        if (got == CsvLines::kEnd) break;
        ++line_;
        if (line_ <= skip_) continue;
        // A "\r" that the channel's translation left before "\n".
        if (e > b && e[-1] == '\r') e--;
        const char *p = b;
        while (p < e && Blank(*p)) p++;
        if (p == e) {
            if (!blank) blank = line_;
            continue;
        }
        if (blank)
            return SetMsg(interp_, Err::Format, "CSV line ", blank,
                          " is blank; only blank lines at the end are passed over");
        int64_t col = 0;
        p = b;
        for (;;) {
            ++col;
            if (ncols && col > ncols)
                return Fault(col, "the row has more than the ", static_cast<long long>(ncols), " fields of line ",
                             firstRow);
            while (p < e && Blank(*p)) p++;
            const char *fb, *fe;
            bool escaped = false;
            if (p < e && *p == '"') {
                fb = ++p;
                for (;;) {
                    const char *q = static_cast<const char *>(std::memchr(p, '"', static_cast<size_t>(e - p)));
                    if (!q) return Fault(col, "a quoted field has no closing quote");
                    if (q + 1 < e && q[1] == '"') {
                        escaped = true;
                        p = q + 2;
                        continue;
                    }
                    fe = q;
                    p = q + 1;
                    break;
                }
                while (p < e && Blank(*p)) p++;
                if (p < e && *p != sep_) return Fault(col, "text follows the closing quote of a field");
                while (fb < fe && Blank(*fb)) fb++;
            } else {
                fb = p;
                while (p < e && *p != sep_) p++;
                fe = p;
            }
            while (fe > fb && Blank(fe[-1])) fe--;
            ReadAs v;
            if (integer && fb == fe) return Fault(col, "an empty field has no \"", Tr::name, "\" value");
            if (!Convert(fb, fe, escaped, &v)) return NotANumber(col, fb, fe, escaped, integer);
            if (!values.Push(interp_, Tr::fromRead(v))) return TCL_ERROR;
            if (p == e) break;
            ++p;  // the separator
        }
        if (!ncols) {
            ncols = col;
            firstRow = line_;
        } else if (col < ncols) {
            return Fault(col + 1, "the row has only ", static_cast<long long>(col), " of the ",
                         static_cast<long long>(ncols), " fields of line ", firstRow);
        }
    }
    if (lines_.Failed()) return SetMsg(interp_, IoCode(), "Error reading CSV data");
    const int64_t count = values.Count();
    out->type = type_;
    out->order = 2;
    out->dims[0] = ncols ? static_cast<int>(count / ncols) : 0;
    out->dims[1] = static_cast<int>(ncols);
    out->data = values.Release();
    return TCL_OK;
}

}  // namespace

int ReadCsvChannel(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan, const CsvOptions &opts) {
    t->data = nullptr;
    int code;
    {
        ChannelHold hold(interp, chan);
        ReadFailures failures(chan);
        {
            CsvLines lines(chan);
            TableReader reader(interp, lines, opts);
            code = dispatch(opts.type, [&](auto tr) { return reader.Read<decltype(tr)>(t); });
        }
        if (!hold.Closed()) return code;
        // What was read from a channel that a script closed meanwhile is not
        // used.
        if (code == TCL_OK) Orvex_FreeData(t);
        code = hold.ClosedError(true);
    }
    t->data = nullptr;
    return code;
}

// ---- writing ---------------------------------------------------------------

namespace {

// Text of one element, at most kMaxField bytes.
constexpr int kMaxField = 32;

template <class F>
int FormatReal(char *out, F v) {
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(v)) {
        if (v < 0) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    // "-0" would read back as an integer 0, without its sign.
    if (v == 0 && std::signbit(v)) {
        std::memcpy(out, "-0.0", 4);
        return 4;
    }
    return static_cast<int>(std::to_chars(out, out + kMaxField, v).ptr - out);
}

// A "float" element is read as a double and then narrowed.  For a few
// values (7.038531e-26 is one) the shortest form that reads back directly as
// the float reads as a double that narrows to a neighbour; those are written
// in the shortest form of their exact double value instead.
int FormatFloat(char *out, float v) {
    const int n = FormatReal(out, v);
    if (!std::isfinite(v)) return n;
    double d;
    std::from_chars(out, out + n, d);
    if (static_cast<float>(d) == v) return n;
    return FormatReal(out, static_cast<double>(v));
}

template <class Tr>
int FormatField(char *out, typename Tr::type v) {
    if constexpr (std::is_same<typename Tr::type, float>::value) return FormatFloat(out, v);
    else if constexpr (std::is_floating_point<typename Tr::type>::value) return FormatReal(out, v);
    else return static_cast<int>(std::to_chars(out, out + kMaxField, v).ptr - out);
}

// Text collected in a buffer and handed to the channel whenever it fills;
// the storage is read again only while the watched tensor is unchanged.
class CsvWriter {
public:
    CsvWriter(Tcl_Channel chan, const TensorWatch &watch) : chan_(chan), watch_(watch) {}

    // Room for one field and its separator; false when the channel failed
    // or the tensor changed.
    bool Room() {
        if (used_ + kMaxField + 1 <= kSize) return true;
        if (!Flush()) return false;
        changed_ = !watch_.Unchanged();
        return !changed_;
    }
    char *At() { return buf_ + used_; }
    void Advance(int n) { used_ += n; }
    bool Flush() {
        if (used_ == 0) return true;
        // Text in the channel's encoding, as the reader takes it.
        bool ok = Tcl_WriteChars(chan_, buf_, used_) >= 0;
        used_ = 0;
        return ok;
    }
    bool Changed() const { return changed_; }

private:
    static constexpr int kSize = 16384;
    Tcl_Channel chan_;
    const TensorWatch &watch_;
    char buf_[kSize];
    int used_ = 0;
    bool changed_ = false;
};

int OrderMsg(Tcl_Interp *interp, int order) {
    return SetMsg(interp, Err::Shape, "Only sections of order 1 or 2 can be written as CSV, not order ", order);
}

}  // namespace

int CheckCsvSection(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi) {
    const int order = IsWholeTensor(t, lo, hi) ? t->order : ShapeOf(t->order, lo, hi).order;
    return order == 1 || order == 2 ? TCL_OK : OrderMsg(interp, order);
}

int WriteCsv(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan) {
    if (t->order != 1 && t->order != 2) return OrderMsg(interp, t->order);
    TensorWatch watch(t);
    const int64_t rows = t->dims[0];
    const int64_t cols = t->order == 2 ? t->dims[1] : 1;
    const int64_t count = t->data ? rows * cols : 0;
    CsvWriter w(chan, watch);
    bool ok = dispatch(t->type, [&](auto tr) {
        using Tr = decltype(tr);
        using T = typename Tr::type;
        const T *p = static_cast<const T *>(t->data);
        for (int64_t i = 0; i < count; i += cols) {
            for (int64_t j = 0; j < cols; j++) {
                if (!w.Room()) return false;
                char *at = w.At();
                int n = FormatField<Tr>(at, p[i + j]);
                at[n] = j + 1 == cols ? '\n' : ',';
                w.Advance(n + 1);
            }
        }
        return w.Flush();
    });
    const bool changed = w.Changed();
    if (changed) return WriteChangedMsg(interp);
    if (!ok) return SetMsg(interp, IoCode(), "Error writing CSV data");
    return TCL_OK;
}

}  // namespace orvex
