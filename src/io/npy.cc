// numpy .npy files.
//
// Layout: the 6 magic bytes "\x93NUMPY", a major and a minor version byte,
// the header length (2 bytes little-endian in version 1.0, 4 bytes in 2.0
// and 3.0), the header, then the raw elements.  The header is a Python
// dictionary literal with the keys 'descr' (the dtype, such as '<f8'),
// 'fortran_order' (True or False) and 'shape' (a tuple of extents), padded
// with blanks and a final newline.
//
// Reading maps the dtype onto the element type that holds its values
// exactly where there is one; 1- and 2-byte signed integers read into
// "int", booleans into "byte", half floats into "float", 64-bit integers
// into "double" (exact up to 2^53).  Big-endian data are byte-swapped and
// Fortran-order data are laid out row-major, so that the tensor's indices
// are numpy's.  Everything is checked before anything is allocated, and a
// failure leaves nothing behind.
#include "io/npy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/storage.h"
#include "core/tensor_watch.h"
#include "io/channel_io.h"

namespace orvex {
namespace {

// Longest header accepted.  A header of 16 extents is a few hundred bytes;
// this only keeps a corrupt length from asking for gigabytes.
constexpr uint32_t kMaxHeader = 1u << 20;

bool LittleEndianHost() {
    const uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// The element kinds a dtype may name.
enum class Kind { F2, F4, F8, I1, I2, I4, I8, U1, U2, U4, U8, B1 };

struct Dtype {
    Kind kind;
    int size;        // bytes per element
    bool swap;       // stored in the other byte order than this machine's
    int type;        // the element type that holds its values
    bool exact;      // its elements are that type's own bits (in some byte order)
};

// Parses a dtype string such as "<f8"; false when it is not one of the
// numeric kinds read here.
bool ParseDtype(const std::string &s, Dtype *d) {
    if (s.size() < 3) return false;
    const char order = s[0];
    if (order != '<' && order != '>' && order != '|' && order != '=') return false;
    struct Entry {
        const char *code;
        Kind kind;
        int size;
        int type;
    };
    static const Entry table[] = {
        {"f2", Kind::F2, 2, TENSOR_FLOAT},  {"f4", Kind::F4, 4, TENSOR_FLOAT},   {"f8", Kind::F8, 8, TENSOR_DOUBLE},
        {"i1", Kind::I1, 1, TENSOR_INT},    {"i2", Kind::I2, 2, TENSOR_INT},     {"i4", Kind::I4, 4, TENSOR_INT},
        {"i8", Kind::I8, 8, TENSOR_DOUBLE}, {"u1", Kind::U1, 1, TENSOR_BYTE},    {"u2", Kind::U2, 2, TENSOR_SHORT},
        {"u4", Kind::U4, 4, TENSOR_UNSIGNED}, {"u8", Kind::U8, 8, TENSOR_DOUBLE}, {"b1", Kind::B1, 1, TENSOR_BYTE},
    };
    const std::string code = s.substr(1);
    for (const Entry &e : table) {
        if (code != e.code) continue;
        // "|" (no byte order) is only for single bytes.
        if (order == '|' && e.size > 1) return false;
        d->kind = e.kind;
        d->size = e.size;
        d->type = e.type;
        d->exact = e.size == ElemSize(e.type) && e.kind != Kind::I8 && e.kind != Kind::U8 && e.kind != Kind::B1;
        const bool little = order == '<' || (order == '=' && LittleEndianHost());
        d->swap = e.size > 1 && order != '|' && little != LittleEndianHost();
        return true;
    }
    return false;
}

// ---- the header dictionary --------------------------------------------------

struct Header {
    Dtype dtype;
    std::string descr;
    bool fortran = false;
    int order = 0;
    int dims[TENSOR_MAX_ORDER];
};

class HeaderParser {
public:
    HeaderParser(Tcl_Interp *interp, const char *p, const char *end) : interp_(interp), p_(p), end_(end) {}

    int Parse(Header *h) {
        bool haveDescr = false, haveFortran = false, haveShape = false;
        Skip();
        if (!Take('{')) return Bad("it is not a dictionary");
        for (;;) {
            Skip();
            if (Take('}')) break;
            std::string key;
            if (!String(&key)) return Bad("a key is not a string");
            Skip();
            if (!Take(':')) return Bad("\":\" missing after a key");
            Skip();
            if (key == "descr") {
                if (haveDescr) return Bad("\"descr\" given twice");
                haveDescr = true;
                if (p_ < end_ && (*p_ == '[' || *p_ == '{'))
                    return SetMsg(interp_, Err::Format, "Unsupported .npy dtype: structured arrays cannot be read");
                std::string descr;
                if (!String(&descr)) return Bad("\"descr\" is not a string");
                if (!ParseDtype(descr, &h->dtype))
                    return SetMsg(interp_, Err::Format, "Unsupported .npy dtype \"", descr.c_str(), "\"");
                h->descr = descr;
            } else if (key == "fortran_order") {
                if (haveFortran) return Bad("\"fortran_order\" given twice");
                haveFortran = true;
                if (Word("True")) h->fortran = true;
                else if (Word("False")) h->fortran = false;
                else return Bad("\"fortran_order\" is neither True nor False");
            } else if (key == "shape") {
                if (haveShape) return Bad("\"shape\" given twice");
                haveShape = true;
                if (Shape(h) != TCL_OK) return TCL_ERROR;
            } else {
                return Bad("unknown key \"", key.c_str(), "\"");
            }
            Skip();
            if (Take(',')) continue;
            Skip();
            if (Take('}')) break;
            return Bad("\",\" or \"}\" missing after a value");
        }
        Skip();
        if (p_ != end_) return Bad("text after the dictionary");
        if (!haveDescr) return Bad("no \"descr\"");
        if (!haveFortran) return Bad("no \"fortran_order\"");
        if (!haveShape) return Bad("no \"shape\"");
        return TCL_OK;
    }

private:
    template <class... Rest>
    int Bad(const char *what, Rest... rest) {
        return SetMsg(interp_, Err::Format, "Bad .npy file header: ", what, rest...);
    }
    void Skip() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) p_++;
    }
    bool Take(char c) {
        if (p_ < end_ && *p_ == c) {
            p_++;
            return true;
        }
        return false;
    }
    bool Word(const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    // A quoted string without escapes: the only strings these keys hold.
    bool String(std::string *out) {
        if (p_ >= end_ || (*p_ != '\'' && *p_ != '"')) return false;
        const char q = *p_++;
        const char *b = p_;
        while (p_ < end_ && *p_ != q) {
            if (*p_ == '\\' || *p_ == '\n') return false;
            p_++;
        }
        if (p_ >= end_) return false;
        out->assign(b, p_);
        p_++;
        return true;
    }
    // "(" extents separated by "," with an optional trailing one ")";
    // "(3)" is the number 3 in Python, not a tuple.
    int Shape(Header *h) {
        if (!Take('(')) return Bad("\"shape\" is not a tuple");
        h->order = 0;
        bool comma = false;
        for (;;) {
            Skip();
            if (Take(')')) {
                if (h->order == 1 && !comma) return Bad("\"shape\" is not a tuple");
                return TCL_OK;
            }
            if (h->order > 0 && !comma) return Bad("\",\" or \")\" missing in \"shape\"");
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return Bad("an extent in \"shape\" is not a number");
            uint64_t v = 0;
            const char *b = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                if (v <= static_cast<uint64_t>(kMaxElements)) v = v * 10 + static_cast<uint64_t>(*p_ - '0');
                p_++;
            }
            if (h->order == TENSOR_MAX_ORDER) return SetMsg(interp_, Err::Limit, ".npy file has more than 16 dimensions");
            if (v > static_cast<uint64_t>(kMaxElements))
                return SetMsg(interp_, Err::Limit, ".npy file extent ", std::string(b, p_).c_str(), " is above 2147483647");
            h->dims[h->order++] = static_cast<int>(v);
            Skip();
            comma = Take(',');
        }
    }

    Tcl_Interp *interp_;
    const char *p_, *end_;
};

// ---- element conversion -----------------------------------------------------

float HalfToFloat(uint16_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1Fu;
    uint32_t mant = h & 0x3FFu;
    uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            int e = -1;
            do {
                e++;
                mant <<= 1;
            } while (!(mant & 0x400u));
            bits = sign | (static_cast<uint32_t>(127 - 15 - e) << 23) | ((mant & 0x3FFu) << 13);
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Loads one element of size bytes, swapping its bytes when asked.
template <class U>
U LoadBits(const unsigned char *p, bool swap) {
    unsigned char b[sizeof(U)];
    if (swap) {
        for (size_t i = 0; i < sizeof(U); i++) b[i] = p[sizeof(U) - 1 - i];
    } else {
        std::memcpy(b, p, sizeof(U));
    }
    U v;
    std::memcpy(&v, b, sizeof(U));
    return v;
}

// One element's value as a double (64-bit integers rounded to nearest).
double Decode(const unsigned char *p, const Dtype &d) {
    switch (d.kind) {
    case Kind::F2: return HalfToFloat(LoadBits<uint16_t>(p, d.swap));
    case Kind::F4: return LoadBits<float>(p, d.swap);
    case Kind::F8: return LoadBits<double>(p, d.swap);
    case Kind::I1: return static_cast<int8_t>(p[0]);
    case Kind::I2: return static_cast<int16_t>(LoadBits<uint16_t>(p, d.swap));
    case Kind::I4: return static_cast<int32_t>(LoadBits<uint32_t>(p, d.swap));
    case Kind::I8: return static_cast<double>(static_cast<int64_t>(LoadBits<uint64_t>(p, d.swap)));
    case Kind::U1: return p[0];
    case Kind::U2: return LoadBits<uint16_t>(p, d.swap);
    case Kind::U4: return LoadBits<uint32_t>(p, d.swap);
    case Kind::U8: return static_cast<double>(LoadBits<uint64_t>(p, d.swap));
    case Kind::B1: return p[0] != 0;
    }
    return 0;
}

void SwapInPlace(unsigned char *p, uint64_t count, int size) {
    for (uint64_t i = 0; i < count; i++, p += size)
        for (int a = 0, b = size - 1; a < b; a++, b--) {
            const unsigned char c = p[a];
            p[a] = p[b];
            p[b] = c;
        }
}

// A block from the checked allocator, freed on every path.
struct RawBlock {
    void *p = nullptr;
    ~RawBlock() {
        if (p) StorageFree(p);
    }
};

// Stores the elements of src (in the file's order) into the tensor, in
// row-major order, through the tensor's element type.  An element whose
// dtype is exactly the tensor's type is copied bit for bit.
void Convert(Tensor *t, const unsigned char *src, const Header &h, uint64_t count) {
    const Dtype &d = h.dtype;
    const bool exact = d.exact && d.type == t->type;
    // Row-major strides of the tensor; a Fortran-order file runs through
    // its indices first index fastest.
    int64_t stride[TENSOR_MAX_ORDER];
    int64_t s = 1;
    for (int k = h.order - 1; k >= 0; k--) {
        stride[k] = s;
        s *= h.dims[k];
    }
    int idx[TENSOR_MAX_ORDER] = {0};
    dispatch(t->type, [&](auto tr) {
        using Tr = decltype(tr);
        using T = typename Tr::type;
        T *out = static_cast<T *>(t->data);
        int64_t off = 0;
        for (uint64_t i = 0; i < count; i++, src += d.size) {
            const int64_t at = h.fortran ? off : static_cast<int64_t>(i);
            if (exact) {
                T v;
                if (d.swap) {
                    unsigned char b[sizeof(T)];
                    for (size_t j = 0; j < sizeof(T); j++) b[j] = src[sizeof(T) - 1 - j];
                    std::memcpy(&v, b, sizeof(T));
                } else {
                    std::memcpy(&v, src, sizeof(T));
                }
                out[at] = v;
            } else {
                out[at] = Tr::put(Decode(src, d));
            }
            if (h.fortran) {
                for (int k = 0; k < h.order; k++) {
                    off += stride[k];
                    if (++idx[k] < h.dims[k]) break;
                    off -= stride[k] * h.dims[k];
                    idx[k] = 0;
                }
            }
        }
    });
}

uint32_t LittleEndian(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// The 7 bytes after the first: the rest of the magic and the version.
// Gives the size of the header length field (2 or 4 bytes).
int CheckPreamble(Tcl_Interp *interp, const unsigned char *pre, int *lenBytes) {
    if (std::memcmp(pre, "NUMPY", 5) != 0) return SetMsg(interp, Err::Format, "Bad magic number in .npy file");
    const int major = pre[5], minor = pre[6];
    if ((major != 1 && major != 2 && major != 3) || minor != 0)
        return SetMsg(interp, Err::Format, "Unsupported .npy file version ", major, ".", minor);
    *lenBytes = major == 1 ? 2 : 4;
    return TCL_OK;
}

// An open file descriptor, closed on every path.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Reads exactly n bytes at offset; false on an error or at the end.
bool ReadAt(int fd, void *buf, uint64_t n, uint64_t offset) {
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t r = pread(fd, p, static_cast<size_t>(n), static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<uint64_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

int CannotMap(Tcl_Interp *interp, Tcl_Obj *path, const char *why) {
    return SetMsg(interp, Err::Format, "Cannot map .npy file \"", path, "\": ", why);
}

int MapFailed(Tcl_Interp *interp, Tcl_Obj *path) {
    const int e = errno;
    Tcl_SetErrno(e);
    return SetMsg(interp, IoCode(), "Could not map file \"", path, "\": ", Tcl_ErrnoMsg(e));
}

}  // namespace

int ReadNpy(Tcl_Interp *interp, Tensor *out, Tcl_Channel chan, int wantType) {
    out->data = nullptr;
    BinaryMode mode(chan);
    if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
    unsigned char pre[7];
    if (ReadBlock(chan, pre, 7) != 7) return SetMsg(interp, ShortReadCode(chan), "Premature EOF while reading .npy file header");
    int lenBytes;
    if (CheckPreamble(interp, pre, &lenBytes) != TCL_OK) return TCL_ERROR;
    unsigned char lenField[4];
    if (ReadBlock(chan, lenField, static_cast<uint64_t>(lenBytes)) != static_cast<uint64_t>(lenBytes))
        return SetMsg(interp, ShortReadCode(chan), "Premature EOF while reading .npy file header");
    const uint32_t len = LittleEndian(lenField, lenBytes);
    if (len > kMaxHeader) return SetMsg(interp, Err::Limit, ".npy file header is too long");
    std::string text(len, '\0');
    if (len > 0 && ReadBlock(chan, &text[0], len) != len)
        return SetMsg(interp, ShortReadCode(chan), "Premature EOF while reading .npy file header");
    Header h;
    HeaderParser parser(interp, text.data(), text.data() + text.size());
    if (parser.Parse(&h) != TCL_OK) return TCL_ERROR;

    const int type = wantType >= 0 ? wantType : h.dtype.type;
    ScratchTensor t(type);
    t->order = h.order;
    for (int k = 0; k < h.order; k++) t->dims[k] = h.dims[k];
    // Refuses an element count or a block past the limits before anything
    // is allocated.  Every element is stored below, or the storage is freed.
    if (AllocDataUninitialised(interp, t.get()) != TCL_OK) return TCL_ERROR;
    const uint64_t count = static_cast<uint64_t>(ElementCount64(h.order, h.dims));
    const uint64_t bytes = count * static_cast<uint64_t>(h.dtype.size);
    static const char *const shortData = "Premature EOF while reading .npy file data";
    if (count == 0) {
        // nothing to read
    } else if (h.dtype.exact && h.dtype.type == type && (!h.fortran || h.order < 2)) {
        // The file's elements are the storage's bytes: read in place.
        if (ReadBlock(chan, t->data, bytes) != bytes) return SetMsg(interp, ShortReadCode(chan), shortData);
        if (h.dtype.swap) SwapInPlace(static_cast<unsigned char *>(t->data), count, h.dtype.size);
    } else {
        RawBlock raw;
        raw.p = StorageAlloc(interp, bytes);
        if (!raw.p) return TCL_ERROR;
        if (ReadBlock(chan, raw.p, bytes) != bytes) return SetMsg(interp, ShortReadCode(chan), shortData);
        Convert(t.get(), static_cast<const unsigned char *>(raw.p), h, count);
    }
    *out = t.t;
    t.release();
    return TCL_OK;
}

int MapNpy(Tcl_Interp *interp, Tensor *out, Tcl_Obj *path, bool readOnly, int wantType) {
    out->data = nullptr;
    const char *native = static_cast<const char *>(Tcl_FSGetNativePath(path));
    if (!native) return CannotMap(interp, path, "it is not a file of the native file system");
    Fd f;
    f.fd = open(native, (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (f.fd < 0) return MapFailed(interp, path);
    struct stat st;
    if (fstat(f.fd, &st) != 0) return MapFailed(interp, path);
    if (!S_ISREG(st.st_mode)) return CannotMap(interp, path, "it is not a regular file");
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    // Only the header is read; the data stay in the file.
    static const char *const shortHeader = "Premature EOF while reading .npy file header";
    unsigned char pre[12];
    if (!ReadAt(f.fd, pre, 8, 0)) return SetMsg(interp, Err::Format, shortHeader);
    if (pre[0] != 0x93) return SetMsg(interp, Err::Format, "Bad magic number in .npy file");
    int lenBytes;
    if (CheckPreamble(interp, pre + 1, &lenBytes) != TCL_OK) return TCL_ERROR;
    if (!ReadAt(f.fd, pre + 8, static_cast<uint64_t>(lenBytes), 8)) return SetMsg(interp, Err::Format, shortHeader);
    const uint32_t len = LittleEndian(pre + 8, lenBytes);
    if (len > kMaxHeader) return SetMsg(interp, Err::Limit, ".npy file header is too long");
    std::string text(len, '\0');
    const uint64_t dataOffset = 8u + static_cast<uint64_t>(lenBytes) + len;
    if (len > 0 && !ReadAt(f.fd, &text[0], len, 8u + static_cast<uint64_t>(lenBytes)))
        return SetMsg(interp, Err::Format, shortHeader);
    Header h;
    HeaderParser parser(interp, text.data(), text.data() + text.size());
    if (parser.Parse(&h) != TCL_OK) return TCL_ERROR;

    // In place means: the file's elements are an element type's own bits,
    // in this machine's byte order, in row-major order.
    if (!h.dtype.exact)
        return SetMsg(interp, Err::Format, "Cannot map .npy file \"", path, "\": its dtype \"", h.descr.c_str(),
                      "\" is not the layout of an element type");
    if (h.dtype.swap)
        return CannotMap(interp, path, LittleEndianHost() ? "its data are big-endian" : "its data are little-endian");
    if (h.fortran && h.order > 1) return CannotMap(interp, path, "its data are in Fortran order");
    if (wantType >= 0 && wantType != h.dtype.type)
        return SetMsg(interp, Err::Format, "Cannot map .npy file \"", path, "\" as ", tensor_type_trans[wantType],
                      ": its elements are ", tensor_type_trans[h.dtype.type]);
    const int64_t count = ElementCount64(h.order, h.dims);
    if (count > kMaxElements) return SetMsg(interp, Err::Limit, kTooLargeMsg);
    if (count == 0) return CannotMap(interp, path, "it holds no elements");
    if (dataOffset % static_cast<uint64_t>(h.dtype.size) != 0)
        return CannotMap(interp, path, "its data do not begin at a multiple of the element size");
    const uint64_t end = dataOffset + static_cast<uint64_t>(count) * static_cast<uint64_t>(h.dtype.size);
    if (fileSize < end) return CannotMap(interp, path, "it is shorter than its header says");

    void *base = mmap(nullptr, static_cast<size_t>(end), readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED,
                      f.fd, 0);
    if (base == MAP_FAILED) return MapFailed(interp, path);
    void *data = static_cast<char *>(base) + dataOffset;
    if (!AddMappedBlock(data, base, end, readOnly, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino))) {
        munmap(base, static_cast<size_t>(end));
        return SetMsg(interp, Err::Memory, kNoMemoryMsg);
    }
    out->type = h.dtype.type;
    out->order = h.order;
    for (int k = 0; k < h.order; k++) out->dims[k] = h.dims[k];
    out->data = data;
    return TCL_OK;
}

int WriteNpy(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan) {
    TensorWatch watch(t);
    BinaryMode mode(chan);
    if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
    const char order = LittleEndianHost() ? '<' : '>';
    std::string descr;
    switch (t->type) {
    case TENSOR_DOUBLE: descr = std::string(1, order) + "f8"; break;
    case TENSOR_FLOAT: descr = std::string(1, order) + "f4"; break;
    case TENSOR_INT: descr = std::string(1, order) + "i4"; break;
    case TENSOR_BYTE: descr = "|u1"; break;
    case TENSOR_SHORT: descr = std::string(1, order) + "u2"; break;
    default: descr = std::string(1, order) + "u4"; break;
    }
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (";
    for (int k = 0; k < t->order; k++) {
        if (k > 0) header += ", ";
        header += std::to_string(t->dims[k]);
    }
    if (t->order == 1) header += ",";
    header += "), }";
    // Blanks and a newline after the dictionary, so that the data begin at
    // a multiple of 64 bytes.
    size_t prefix = 10;
    size_t total = (prefix + header.size() + 1 + 63) / 64 * 64;
    if (total - prefix > 65535) {
        prefix = 12;
        total = (prefix + header.size() + 1 + 63) / 64 * 64;
    }
    header.append(total - prefix - header.size() - 1, ' ');
    header += '\n';
    const uint32_t len = static_cast<uint32_t>(header.size());
    unsigned char pre[12] = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<unsigned char>(prefix == 10 ? 1 : 2), 0};
    for (size_t i = 8; i < prefix; i++) pre[i] = static_cast<unsigned char>(len >> (8 * (i - 8)));
    if (!WriteBlock(chan, pre, prefix) || !WriteBlock(chan, header.data(), header.size()))
        return SetMsg(interp, IoCode(), "Error writing .npy file header");
    if (!watch.Unchanged()) return WriteChangedMsg(interp);
    uint64_t bytes = 0;
    if (t->data)
        bytes = static_cast<uint64_t>(ElementCount64(t->order, t->dims)) * static_cast<uint64_t>(ElemSize(t->type));
    bool changed = false;
    if (!WriteStorage(chan, t->data, bytes, watch, &changed))
        return changed ? WriteChangedMsg(interp) : SetMsg(interp, IoCode(), "Error writing .npy file data");
    return TCL_OK;
}

}  // namespace orvex
