// Fuzz target: the CSV reader.  The first byte of the input chooses the
// element type, the separator, the lines skipped and the channel's
// translation; the rest is the table.  A table that reads is sound, has the
// type asked for, and writes as CSV: text exactly when it has elements.
#include <cstring>
#include <string>

#include <tcl.h>

#include "fuzz_common.h"
#include "io/csv.h"
#include "mem_channel.h"

using namespace orvex_fuzz;

namespace {

std::string Option(Tcl_Interp *interp, Tcl_Channel ch, const char *name) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    if (Tcl_GetChannelOption(interp, ch, name, &ds) != TCL_OK) Fail("get option", interp);
    std::string v = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Tcl_Interp *interp = Interp();
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    static const char seps[] = {',', ';', '\t', ' '};
    static const char *const translations[] = {"auto", "lf", "crlf", "binary"};
    orvex::CsvOptions opts;
    opts.type = choice % 6;
    opts.separator = seps[(choice / 6) % 4];
    opts.skip = (choice / 24) % 3;
    const char *translation = translations[(choice / 72) % 4];
    long live0 = orvex::StorageLiveCount();

    Tcl_Channel ch = orvex_test::MakeMemChannel(interp, data + 1, size - 1);
    if (Tcl_SetChannelOption(interp, ch, "-translation", translation) != TCL_OK) Fail("set option", interp);
    const std::string before = Option(interp, ch, "-translation") + " " + Option(interp, ch, "-buffersize");
    Tensor t;
    std::memset(&t, 0, sizeof t);
    t.data = nullptr;
    const int code = orvex::ReadCsvChannel(interp, &t, ch, opts);
    if (Option(interp, ch, "-translation") + " " + Option(interp, ch, "-buffersize") != before)
        Fail("channel options not restored", interp);
    orvex_test::CloseMemChannel(ch);
    if (code == TCL_OK) {
        CheckTensor(&t, "table read");
        if (t.order != 2 || t.type != opts.type) Fail("table shape", interp);
        Tcl_Channel out = orvex_test::MakeMemChannel(interp, nullptr, 0);
        if (orvex::WriteCsv(interp, &t, out) != TCL_OK) Fail("write", interp);
        Tcl_Flush(out);
        const bool empty = t.dims[0] == 0 || t.dims[1] == 0;
        if ((orvex_test::MemChannelWritten(out) == 0) != empty) Fail("written text", interp);
        orvex_test::CloseMemChannel(out);
        Orvex_FreeData(&t);
    } else if (t.data) {
        Fail("failed read left storage", interp);
    }
    if (orvex::StorageLiveCount() != live0) Fail("read leaked storage", interp);
    Tcl_ResetResult(interp);
    return 0;
}
