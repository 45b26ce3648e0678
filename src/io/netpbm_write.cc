// Netpbm image writers: a section of rows x columns (x depth) written as a
// binary PBM, PGM, PPM or PAM image.
//
// Samples: "byte" elements are written as they are with maxval 255,
// "short" elements as two bytes, most significant first, with maxval 65535;
// the other types are truncated toward zero and saturated into 0..255 (NaN
// gives 0).  A PBM pixel is black (bit 1) for an element equal to 0 and
// white (bit 0) for anything else, the reverse of what the reader gives
// (black reads as 0, white as 255), so an image read from a PBM file writes
// back the same raster.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/elem_types.h"
#include "core/message.h"
#include "core/section_geometry.h"
#include "core/storage.h"
#include "core/tensor_watch.h"
#include "io/channel_io.h"
#include "io/netpbm_write.h"
#include "io/raw_io.h"

namespace orvex {
namespace {

struct KindInfo {
    const char *name;  // for messages: "PGM"
    const char *needs;  // the shapes the kind accepts
};
const KindInfo kinds[] = {
    {"PBM", "rows x columns"},
    {"PGM", "rows x columns"},
    {"PPM", "rows x columns x 3"},
    {"PAM", "rows x columns, or rows x columns x depth with depth 1 to 4"},
};
const KindInfo &Info(ImageKind k) { return kinds[static_cast<int>(k)]; }

// The shape written for the bounds: the whole tensor keeps its full shape,
// any other section has its own (as the tensor writers give it).
SectionShape WrittenShape(const Tensor *t, const int *lo, const int *hi) {
    if (!IsWholeTensor(t, lo, hi)) return ShapeOf(t->order, lo, hi);
    SectionShape s;
    s.order = t->order;
    for (int k = 0; k < t->order; k++) s.dims[k] = t->dims[k];
    return s;
}

bool ShapeFits(const SectionShape &s, ImageKind kind) {
    switch (kind) {
    case ImageKind::kPbm:
    case ImageKind::kPgm: return s.order == 2;
    case ImageKind::kPpm: return s.order == 3 && s.dims[2] == 3;
    case ImageKind::kPam: return s.order == 2 || (s.order == 3 && s.dims[2] >= 1 && s.dims[2] <= 4);
    }
    return false;
}

int ShapeMsg(Tcl_Interp *interp, const SectionShape &s, ImageKind kind, const char *why, const char *what = "") {
    Tcl_Obj *dims = Tcl_NewObj();
    Tcl_IncrRefCount(dims);
    for (int k = 0; k < s.order; k++) {
        if (k) Tcl_AppendToObj(dims, " ", 1);
        AppendPiece(dims, s.dims[k]);
    }
    SetMsg(interp, Err::Shape, "Section of shape {", dims, "} cannot be written as a ", Info(kind).name, " image: ", why, what);
    Tcl_DecrRefCount(dims);
    return TCL_ERROR;
}

int CheckShape(Tcl_Interp *interp, const SectionShape &s, ImageKind kind) {
    if (!ShapeFits(s, kind)) return ShapeMsg(interp, s, kind, "it needs ", Info(kind).needs);
    // Netpbm's own tools refuse images without pixels.
    if (s.dims[0] == 0 || s.dims[1] == 0)
        return ShapeMsg(interp, s, kind, "an image has at least one row and one column");
    return TCL_OK;
}

int Changed(Tcl_Interp *interp) {
    return SetMsg(interp, Err::Changed, "Tensor was deleted or changed while it was written");
}

// Writes a block: straight to a plain file when it is large (raw_io.h),
// else through the channel.
bool Send(Tcl_Channel chan, const void *p, uint64_t n) {
    switch (RawWrite(chan, p, n)) {
    case RawResult::kDone: return true;
    case RawResult::kFailed: return false;
    case RawResult::kNotTaken: break;
    }
    return WriteBlock(chan, p, n);
}

// The raster is produced into a buffer of its own and handed to the
// channel whenever the buffer fills; the channel never sees a pointer into
// the storage, which a script run by the channel could free.  After every
// hand-over the storage is read again only while the tensor is unchanged.
class RasterOut {
public:
    RasterOut(Tcl_Channel chan, const TensorWatch &watch) : chan_(chan), watch_(watch) {
        // Few large blocks are much cheaper than many small ones; without
        // the memory for a large buffer the small one of its own serves.
        if (void *p = std::malloc(kLarge)) {
            buf_ = static_cast<unsigned char *>(p);
            size_ = kLarge;
        }
    }
    ~RasterOut() {
        if (buf_ != small_) std::free(buf_);
    }
    RasterOut(const RasterOut &) = delete;
    RasterOut &operator=(const RasterOut &) = delete;

    // Room for at least one byte; returns how much is free, 0 on failure.
    uint64_t Room() {
        if (used_ == size_ && !Flush()) return 0;
        return size_ - used_;
    }
    unsigned char *At() { return buf_ + used_; }
    void Used(uint64_t n) { used_ += n; }
    bool Flush() {
        if (used_ == 0) return true;
        const bool ok = Send(chan_, buf_, used_);
        used_ = 0;
        if (!ok) return false;
        changed_ = !watch_.Unchanged();
        return !changed_;
    }
    bool Changed() const { return changed_; }

private:
    static constexpr uint64_t kLarge = 1u << 20;
    // Still large enough for the direct path.
    static constexpr uint64_t kSmall = kRawMin;
    Tcl_Channel chan_;
    const TensorWatch &watch_;
    unsigned char small_[kSmall];
    unsigned char *buf_ = small_;
    uint64_t size_ = kSmall;
    uint64_t used_ = 0;
    bool changed_ = false;
};

// An element as an 8-bit sample: truncated toward zero, saturated.
template <class T>
unsigned char Sample8(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!(v >= 1)) return 0;  // NaN, negatives and fractions below 1
        if (v >= 255) return 255;
        return static_cast<unsigned char>(v);
    } else if constexpr (std::is_signed_v<T>) {
        return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<unsigned char>(v);
    } else {
        return v >= 255 ? 255 : static_cast<unsigned char>(v);
    }
}

// The samples of n elements in storage order.
template <class Tr>
bool WriteSamples(RasterOut &out, const typename Tr::type *p, uint64_t n) {
    constexpr uint64_t width = Tr::code == TENSOR_SHORT ? 2 : 1;
    for (uint64_t i = 0; i < n;) {
        const uint64_t free = out.Room();
        if (free == 0) return false;
        const uint64_t room = free / width;
        if (room == 0) {
            if (!out.Flush()) return false;
            continue;
        }
        const uint64_t k = n - i < room ? n - i : room;
        unsigned char *q = out.At();
        if constexpr (Tr::code == TENSOR_BYTE) {
            std::memcpy(q, p + i, k);
        } else if constexpr (Tr::code == TENSOR_SHORT) {
            for (uint64_t j = 0; j < k; j++) {
                q[2 * j] = static_cast<unsigned char>(p[i + j] >> 8);
                q[2 * j + 1] = static_cast<unsigned char>(p[i + j] & 0xff);
            }
        } else {
            for (uint64_t j = 0; j < k; j++) q[j] = Sample8(p[i + j]);
        }
        out.Used(k * width);
        i += k;
    }
    return out.Flush();
}

// PBM rows: 8 pixels to a byte, the first in the most significant bit,
// each row padded with 0 bits to a whole byte.
template <class T>
bool WriteBits(RasterOut &out, const T *p, int64_t height, int64_t width) {
    const int64_t rowBytes = (width + 7) / 8;
    for (int64_t y = 0; y < height; y++) {
        const T *row = p + y * width;
        for (int64_t j = 0; j < rowBytes;) {
            const uint64_t room = out.Room();
            if (room == 0) return false;
            const int64_t k = rowBytes - j < static_cast<int64_t>(room) ? rowBytes - j : static_cast<int64_t>(room);
            unsigned char *q = out.At();
            for (int64_t b = 0; b < k; b++, j++) {
                const int64_t x0 = 8 * j;
                const int64_t x1 = x0 + 8 < width ? x0 + 8 : width;
                unsigned bits = 0;
                for (int64_t x = x0; x < x1; x++)
                    if (row[x] == 0) bits |= 0x80u >> (x - x0);
                q[b] = static_cast<unsigned char>(bits);
            }
            out.Used(static_cast<uint64_t>(k));
        }
    }
    return out.Flush();
}

// The header text of the image: magic, size, maxval, PAM's fields.
int HeaderText(char *h, int size, const Tensor *t, ImageKind kind) {
    const int rows = t->dims[0], cols = t->dims[1];
    const int maxval = t->type == TENSOR_SHORT ? 65535 : 255;
    switch (kind) {
    case ImageKind::kPbm: return std::snprintf(h, size, "P4\n%d %d\n", cols, rows);
    case ImageKind::kPgm: return std::snprintf(h, size, "P5\n%d %d\n%d\n", cols, rows, maxval);
    case ImageKind::kPpm: return std::snprintf(h, size, "P6\n%d %d\n%d\n", cols, rows, maxval);
    case ImageKind::kPam: break;
    }
    static const char *const tuple[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    const int depth = t->order == 3 ? t->dims[2] : 1;
    return std::snprintf(h, size, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", cols, rows,
                         depth, maxval, tuple[depth - 1]);
}

// Writes a compact tensor of a checked shape.
int WriteImage(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan, ImageKind kind) {
    const char *name = Info(kind).name;
    TensorWatch watch(t);
    BinaryMode mode(chan);
    if (mode.Enter(interp) != TCL_OK) return TCL_ERROR;
    char h[160];
    const int len = HeaderText(h, sizeof h, t, kind);
    if (Tcl_Write(chan, h, len) != len) return SetMsg(interp, IoCode(), "Error writing image header to ", name, " file");
    if (!watch.Unchanged()) return Changed(interp);
    const int64_t height = t->dims[0], width = t->dims[1];
    const uint64_t n = static_cast<uint64_t>(ElementCount64(t->order, t->dims));
    // A "byte" raster is the storage itself: a large one goes straight to a
    // plain file.
    if (kind != ImageKind::kPbm && t->type == TENSOR_BYTE) {
        switch (RawWrite(chan, t->data, n)) {
        case RawResult::kDone: return TCL_OK;
        case RawResult::kFailed: return SetMsg(interp, IoCode(), "Error writing image data to ", name, " file");
        case RawResult::kNotTaken: break;
        }
    }
    RasterOut out(chan, watch);
    const bool ok = dispatch(t->type, [&](auto tr) {
        using Tr = decltype(tr);
        const auto *p = static_cast<const typename Tr::type *>(t->data);
        if (kind == ImageKind::kPbm) return WriteBits(out, p, height, width);
        return WriteSamples<Tr>(out, p, n);
    });
    if (out.Changed()) return Changed(interp);
    if (!ok) return SetMsg(interp, IoCode(), "Error writing image data to ", name, " file");
    return TCL_OK;
}

}  // namespace

int CheckImageShape(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, ImageKind kind) {
    return CheckShape(interp, WrittenShape(t, lo, hi), kind);
}

int WriteImageSection(Tcl_Interp *interp, const Tensor *t, const int *lo, const int *hi, Tcl_Channel chan,
                      ImageKind kind) {
    if (CheckImageShape(interp, t, lo, hi, kind) != TCL_OK) return TCL_ERROR;
    if (IsWholeTensor(t, lo, hi)) return HeldWrite(interp, chan, [&] { return WriteImage(interp, t, chan, kind); });
    ScratchTensor tmp;
    if (CopyToScratch(interp, t, lo, hi, tmp) != TCL_OK) return TCL_ERROR;
    return HeldWrite(interp, chan, [&] { return WriteImage(interp, tmp.get(), chan, kind); });
}

}  // namespace orvex
