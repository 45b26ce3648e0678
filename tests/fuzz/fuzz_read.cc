// Fuzz target: the file reader.  The input is the whole content of a channel
// read with OrvexRead (tensor files of both variants, netpbm images, .npy
// files), then read again asking for raw samples in "double", "byte" or the
// default "short" (images keep their samples unscaled, .npy values convert
// to the type given), then into a section of a fixed destination with
// OrvexReadSection.
#include <cstring>

#include <tcl.h>

#include "fuzz_common.h"
#include "io/channel_io.h"
#include "mem_channel.h"

using namespace orvex_fuzz;

namespace {

struct Dest {
    Tensor t;
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
};

// Destinations and sections: a whole 2x3 "double", a row of it, a whole
// 4-element "int", a 2x1x3 "byte" read through its 2x3 section shape, and
// an order-0 "float".
Dest *Dests(int *count) {
    static Dest d[5];
    static bool made = false;
    if (!made) {
        auto mk = [](Dest &x, int type, int order, const int *dims) {
            std::memset(&x, 0, sizeof x);
            x.t.type = type;
            x.t.order = order;
            for (int i = 0; i < order; i++) {
                x.t.dims[i] = dims[i];
                x.lo[i] = 0;
                x.hi[i] = dims[i] - 1;
            }
            x.t.data = nullptr;
            if (Orvex_AllocData(Interp(), &x.t) != TCL_OK) Fail("destination", Interp());
        };
        const int d23[] = {2, 3}, d4[] = {4}, d213[] = {2, 1, 3};
        mk(d[0], TENSOR_DOUBLE, 2, d23);
        mk(d[1], TENSOR_DOUBLE, 2, d23);
        d[1].lo[0] = d[1].hi[0] = 1;
        mk(d[2], TENSOR_INT, 1, d4);
        mk(d[3], TENSOR_BYTE, 3, d213);
        mk(d[4], TENSOR_FLOAT, 0, nullptr);
        made = true;
    }
    *count = 5;
    return d;
}

void CheckTranslationKept(Tcl_Interp *interp, Tcl_Channel ch, const char *before) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (Tcl_GetChannelOption(interp, ch, "-translation", &ds) != TCL_OK) Fail("get option", interp);
    if (std::strcmp(before, Tcl_DStringValue(&ds)) != 0) Fail("-translation not restored", interp);
    Tcl_DStringFree(&ds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Tcl_Interp *interp = Interp();
    int ndest;
    Dest *dests = Dests(&ndest);
    long live0 = orvex::StorageLiveCount();

    Tcl_Channel ch = orvex_test::MakeMemChannel(interp, data, size);
    Tcl_DString before;
    Tcl_DStringInit(&before);
    if (Tcl_GetChannelOption(interp, ch, "-translation", &before) != TCL_OK) Fail("get option", interp);
    Tensor t;
    std::memset(&t, 0, sizeof t);
    t.data = nullptr;
    if (OrvexRead(interp, &t, ch) == TCL_OK) {
        CheckTensor(&t, "tensor read");
        Orvex_FreeData(&t);
    } else if (t.data) {
        Fail("failed read left storage", interp);
    }
    CheckTranslationKept(interp, ch, Tcl_DStringValue(&before));
    orvex_test::CloseMemChannel(ch);
    if (orvex::StorageLiveCount() != live0) Fail("read leaked storage", interp);

    ch = orvex_test::MakeMemChannel(interp, data, size);
    std::memset(&t, 0, sizeof t);
    t.data = nullptr;
    static const int rawTypes[] = {TENSOR_DOUBLE, TENSOR_BYTE, -1};
    if (orvex::ReadTensorChannel(interp, &t, ch, rawTypes[size % 3], orvex::Samples::kRaw) == TCL_OK) {
        CheckTensor(&t, "tensor read with raw samples");
        Orvex_FreeData(&t);
    } else if (t.data) {
        Fail("failed raw read left storage", interp);
    }
    CheckTranslationKept(interp, ch, Tcl_DStringValue(&before));
    orvex_test::CloseMemChannel(ch);
    if (orvex::StorageLiveCount() != live0) Fail("raw read leaked storage", interp);

    Dest &d = dests[size % ndest];
    ch = orvex_test::MakeMemChannel(interp, data, size);
    OrvexReadSection(interp, &d.t, d.lo, d.hi, ch);
    CheckTensor(&d.t, "section destination");
    CheckTranslationKept(interp, ch, Tcl_DStringValue(&before));
    orvex_test::CloseMemChannel(ch);
    Tcl_DStringFree(&before);
    if (orvex::StorageLiveCount() != live0) Fail("section read leaked storage", interp);
    Tcl_ResetResult(interp);
    return 0;
}
