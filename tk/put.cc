// orvex::tk::put tensor photo ?-range {lo hi}? ?-colormap name? ?-to x y?
//
// Copies an order-2 tensor (grey levels, or colours through a colormap) or
// an order-3 tensor with last extent 3 or 4 (RGB, RGBA) into a photo image.
// Values map linearly from lo (0) to hi (255), saturating outside; the
// default range is 0..255 for "byte" and the smallest..largest finite
// element for the other types.  A pixel with a NaN becomes transparent.
// The pixels go to Tk in large blocks, each filled here and handed over
// with one Tk_PhotoPutBlock.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bridge.h"
#include "colormaps.h"

namespace orvextk {
namespace {

// Element values to levels 0..255: (v - lo) / (hi - lo) * 255, rounded to
// the nearest level (halves up) and saturated.  When hi - lo overflows, both
// sides are halved first, which keeps every finite value finite.  lo == hi
// gives 0 up to lo and 255 above it; lo > hi reverses the map.
struct Levels {
    double lo = 0, hi = 255, k = 1, klo = 0, span = 255;
    bool flat = false;

    void Set(double l, double h) {
        lo = l;
        hi = h;
        flat = l == h;
        k = std::isinf(h - l) ? 0.5 : 1.0;
        klo = l * k;
        span = h * k - klo;
    }
    // v is not NaN.
    int Of(double v) const {
        if (flat) return v > lo ? 255 : 0;
        double x = (v * k - klo) / span * 255.0 + 0.5;
        return x <= 0 ? 0 : x >= 255 ? 255 : static_cast<int>(x);
    }
};

// Where the tensor's pixels come from: its record, rows x columns, and the
// samples per pixel (1 for order 2, else the last extent).
struct Source {
    const Tensor *t;
    int rows, cols, samples;
};

// The smallest and largest finite element, or false when there is none.
template <typename S>
bool FiniteRange(const S *p, int64_t n, double *lo, double *hi) {
    bool any = false;
    double mn = 0, mx = 0;
    for (int64_t i = 0; i < n; i++) {
        double v = static_cast<double>(p[i]);
        if (!std::isfinite(v)) continue;
        if (!any) {
            mn = mx = v;
            any = true;
        } else {
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
    }
    *lo = mn;
    *hi = mx;
    return any;
}

// Fills one block of rows r0.. and columns c0.. (tr x tc pixels, RGBA) from
// the source.  Order 2: each level through lut.  Order 3: each sample its
// own level; RGB pixels are opaque.
template <typename S>
void FillBlock(const Source &src, const Levels &lv, const unsigned char (*lut)[4], int r0, int c0, int tr,
               int tc, unsigned char *out) {
    const S *data = static_cast<const S *>(src.t->data);
    const int ns = src.samples;
    for (int r = 0; r < tr; r++) {
        const S *s = data + ((static_cast<int64_t>(r0 + r) * src.cols + c0) * ns);
        unsigned char *o = out + static_cast<int64_t>(r) * tc * 4;
        if (ns == 1) {
            for (int c = 0; c < tc; c++, o += 4) {
                double v = static_cast<double>(s[c]);
                if (v != v)
                    std::memset(o, 0, 4);
                else
                    std::memcpy(o, lut[lv.Of(v)], 4);
            }
            continue;
        }
        for (int c = 0; c < tc; c++, o += 4, s += ns) {
            bool nan = false;
            o[3] = 255;
            for (int j = 0; j < ns; j++) {
                double v = static_cast<double>(s[j]);
                if (v != v) {
                    nan = true;
                    break;
                }
                o[j] = static_cast<unsigned char>(lv.Of(v));
            }
            if (nan) std::memset(o, 0, 4);
        }
    }
}

// Calls f with a null pointer of the element type of a type code.
template <typename F>
void WithType(int type, F &&f) {
    switch (type) {
        case TENSOR_DOUBLE: f(static_cast<const double *>(nullptr)); break;
        case TENSOR_FLOAT: f(static_cast<const float *>(nullptr)); break;
        case TENSOR_INT: f(static_cast<const int32_t *>(nullptr)); break;
        case TENSOR_BYTE: f(static_cast<const uint8_t *>(nullptr)); break;
        case TENSOR_SHORT: f(static_cast<const uint16_t *>(nullptr)); break;
        default: f(static_cast<const uint32_t *>(nullptr)); break;
    }
}

int PutUsage(Tcl_Interp *interp, Tcl_Obj *cmd) {
    return SetMsg(interp, Err::Usage, "wrong # args: should be \"", cmd,
                  " tensor photo ?-range {lo hi}? ?-colormap gray|viridis|magma|coolwarm? ?-to x y?\"");
}

// A block of pixels from Tcl's allocator, freed on every path.
struct Scratch {
    unsigned char *p = nullptr;
    ~Scratch() {
        if (p) Tcl_Free(reinterpret_cast<char *>(p));
    }
};

// Reads a non-negative int for -to, or leaves a message.
int GetOffset(Tcl_Interp *interp, Tcl_Obj *obj, int *out) {
    if (Tcl_GetIntFromObj(nullptr, obj, out) != TCL_OK || *out < 0)
        return SetMsg(interp, Err::Value, "bad -to offset \"", obj, "\": must be a non-negative integer");
    return TCL_OK;
}

}  // namespace

extern "C" int PutCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    if (objc < 3) return PutUsage(interp, objv[0]);
    const Tensor *t = Orvex_Lookup(interp, Tcl_GetString(objv[1]));
    if (!t) return SetMsg(interp, Code(Err::NotFound, objv[1]), "No such tensor \"", objv[1], "\"");
    Tk_PhotoHandle photo = FindPhoto(interp, objv[2]);
    if (!photo) return TCL_ERROR;

    bool rangeGiven = false;
    double lo = 0, hi = 255;
    const Colormap *map = nullptr;
    int x = 0, y = 0;
    for (int i = 3; i < objc; i += 2) {
        const char *opt = Tcl_GetString(objv[i]);
        if (std::strcmp(opt, "-range") == 0) {
            if (i + 1 >= objc)
                return SetMsg(interp, Err::Usage, "-range must be followed by a list of two numbers {lo hi}");
            Tcl_Obj **items;
            Tcl_Size n;
            if (Tcl_ListObjGetElements(nullptr, objv[i + 1], &n, &items) != TCL_OK || n != 2 ||
                Tcl_GetDoubleFromObj(nullptr, items[0], &lo) != TCL_OK ||
                Tcl_GetDoubleFromObj(nullptr, items[1], &hi) != TCL_OK || !std::isfinite(lo) || !std::isfinite(hi))
                return SetMsg(interp, Err::Value, "bad -range \"", objv[i + 1],
                              "\": must be a list of two finite numbers {lo hi}");
            rangeGiven = true;
        } else if (std::strcmp(opt, "-colormap") == 0) {
            if (i + 1 >= objc)
                return SetMsg(interp, Err::Usage, "-colormap must be followed by gray, viridis, magma or coolwarm");
            const char *w = Tcl_GetString(objv[i + 1]);
            map = nullptr;
            for (const Colormap &m : kColormaps)
                if (std::strcmp(m.name, w) == 0) map = &m;
            if (!map)
                return SetMsg(interp, Err::Value, "bad colormap \"", objv[i + 1],
                              "\": must be gray, viridis, magma or coolwarm");
        } else if (std::strcmp(opt, "-to") == 0) {
            if (i + 2 >= objc) return SetMsg(interp, Err::Usage, "-to must be followed by two integers x y");
            if (GetOffset(interp, objv[i + 1], &x) != TCL_OK || GetOffset(interp, objv[i + 2], &y) != TCL_OK)
                return TCL_ERROR;
            i++;
        } else {
            return SetMsg(interp, Err::Value, "bad option \"", objv[i], "\": must be -range, -colormap or -to");
        }
    }

    Source src{t, 0, 0, 1};
    if (t->order == 2) {
        src.rows = t->dims[0];
        src.cols = t->dims[1];
    } else if (t->order == 3 && (t->dims[2] == 3 || t->dims[2] == 4)) {
        if (map)
            return SetMsg(interp, Err::Shape, "-colormap needs an order-2 tensor, and \"", objv[1], "\" holds ",
                          t->dims[2] == 3 ? "RGB" : "RGBA", " pixels");
        src.rows = t->dims[0];
        src.cols = t->dims[1];
        src.samples = t->dims[2];
    } else if (t->order == 3) {
        return SetMsg(interp, Err::Shape, "tensor \"", objv[1], "\" has last extent ", t->dims[2],
                      ": an order-3 tensor needs 3 (RGB) or 4 (RGBA)");
    } else {
        return SetMsg(interp, Err::Shape, "tensor \"", objv[1], "\" has order ", t->order,
                      ": a photo takes order 2 (grey or a colormap) or order 3 with last extent 3 or 4 (RGB, RGBA)");
    }
    if (static_cast<int64_t>(x) + src.cols > INT_MAX || static_cast<int64_t>(y) + src.rows > INT_MAX)
        return SetMsg(interp, Err::Limit, "-to ", x, " ", y, " puts pixels beyond the largest photo (",
                      static_cast<int>(INT_MAX), " pixels across)");
    if (src.rows == 0 || src.cols == 0 || !t->data) return TCL_OK;

    const int64_t n = static_cast<int64_t>(src.rows) * src.cols * src.samples;
    if (!rangeGiven && t->type != TENSOR_BYTE) {
        bool any = false;
        WithType(t->type, [&](auto *tag) {
            using S = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
            any = FiniteRange(static_cast<const S *>(t->data), n, &lo, &hi);
        });
        if (!any) lo = hi = 0;
    }
    Levels lv;
    lv.Set(lo, hi);

    unsigned char lut[256][4];
    for (int l = 0; l < 256; l++) {
        for (int j = 0; j < 3; j++) lut[l][j] = map && map->rgb ? map->rgb[l][j] : static_cast<unsigned char>(l);
        lut[l][3] = 255;
    }

    // Blocks of about a million pixels: whole rows when a row is narrower.
    constexpr int kBlockPixels = 1 << 20;
    const int tc = src.cols < kBlockPixels ? src.cols : kBlockPixels;
    int tr = kBlockPixels / tc;
    if (tr > src.rows) tr = src.rows;
    Scratch block;
    block.p = reinterpret_cast<unsigned char *>(Tcl_AttemptAlloc(static_cast<unsigned>(tr) * tc * 4));
    if (!block.p) return SetMsg(interp, Err::Memory, "Out of storage");
    if (Tk_PhotoExpand(interp, photo, x + src.cols, y + src.rows) != TCL_OK) return TCL_ERROR;

    int rc = TCL_OK;
    WithType(t->type, [&](auto *tag) {
        using S = std::remove_const_t<std::remove_pointer_t<decltype(tag)>>;
        for (int r0 = 0; r0 < src.rows && rc == TCL_OK; r0 += tr) {
            const int h = src.rows - r0 < tr ? src.rows - r0 : tr;
            for (int c0 = 0; c0 < src.cols && rc == TCL_OK; c0 += tc) {
                const int w = src.cols - c0 < tc ? src.cols - c0 : tc;
                FillBlock<S>(src, lv, lut, r0, c0, h, w, block.p);
                Tk_PhotoImageBlock pb;
                pb.pixelPtr = block.p;
                pb.width = w;
                pb.height = h;
                pb.pitch = w * 4;
                pb.pixelSize = 4;
                for (int j = 0; j < 4; j++) pb.offset[j] = j;
                rc = Tk_PhotoPutBlock(interp, photo, &pb, x + c0, y + r0, w, h, TK_PHOTO_COMPOSITE_SET);
            }
        }
    });
    return rc;
}

}  // namespace orvextk
