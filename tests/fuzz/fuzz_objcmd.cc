// Fuzz target: object-command scripts.  The input is decoded into a short
// sequence of calls on small tensors: first-word subcommands, positional
// subcommands after an optional cross-section, and the operator form with
// every operand form.  Words come from tables or, now and then, straight
// from the input, so both well-formed and broken calls are reached.  After
// every call each tensor's record must still match its storage; after the
// sequence the tensors are deleted and no storage may be left.
#include <cstring>

#include <tcl.h>

#include "fuzz_common.h"
#include "mem_channel.h"

using namespace orvex_fuzz;

namespace {

// Each input builds up to eight command lines and evaluates them against six tensors that are
// created anew for the run. The drawing helpers take choices from one shared byte cursor, so the
// order of the draws decides what an input means, and changing it changes what saved inputs do.
// AddCall picks the tensor and the form of the call, AddOperand adds the right-hand side, and the
// finished word list is evaluated directly, without parsing a script. CheckAll then compares the
// records with the storage count taken before the tensors were made. Channels and tensors live in
// an interpreter shared between runs, so the end of a run must free their names again.
const char *const kNames[] = {"a", "b", "c", "d", "e", "f"};
// Entry k must create the tensor named kNames[k], and both tables need kNT entries, because the
// loops below index them with the same k.
const char *const kCreate[] = {
    "orvex::create a -type double -initial {{1 2 3} {4 5 6}}",
    "orvex::create b -type int -initial {3 -1 7}",
    "orvex::create c -type byte -size {2 2 2}",
    "orvex::create d -type float -initial 2.5",
    "orvex::create e -type unsigned -initial {0 1 4294967295 2}",
    "orvex::create f -type short -size {3 0}",
};
constexpr unsigned kNT = 6;

// AddCall switches on positions in this table: 4 to 6 take an integer list, 7 to 9 a dimension and
// a list, 10 the insert arguments. A word added in the middle shifts those cases.
const char *const kFirstWord[] = {"order", "type", "is_empty", "dimensions", "flipindices",
                                  "permuteindices", "reshape", "swap", "permute", "delete",
                                  "insert"};
// Positions matter here too: AddCall's second switch chooses the arguments by index, for example 5
// for "put" and 7 for "listindices". Entries without a case, such as 4 and 8, get no arguments.
const char *const kPositional[] = {"writechannel", "minmax", "saturate", "substitute",
                                   "sequence", "put", "apply", "listindices", "s", "write",
                                   "stats"};
const char *const kOps[] = {"=", "+=", "-=", "*=", "/=", "<", "<=", ">", ">=", "==", "!=",
                            "=+", "<>", "==="};
const char *const kCmp[] = {"<", "<=", ">", ">=", "==", "!=", "=", "true"};
// AddOperand uses the index as its case number, so reordering the words would pair them with the
// wrong arguments. The last entry has no case and goes out alone.
const char *const kOperands[] = {"scalar", "array", "tensor", "channel", "contraction",
                                 "multensor", "outer", "boolean", "file", "bogus"};
const char *const kNumbers[] = {"0", "1", "-1", "2", "3", "0.5", "-7.25", "1e300", "-1e300",
                                "Inf", "-Inf", "NaN", "2147483647", "-2147483648",
                                "4294967295", "4294967296", "1e10", "x", "", "256"};
const char *const kDims[] = {"row", "rows", "col", "columns", "0", "1", "2", "3", "-1", "16"};
const char *const kFuncs[] = {"sin", "sqrt", "log", "floor", "exp", "nosuch", "fabs"};
const char *const kFormats[] = {"binary", "ascii", "text", "bogus"};

// Channel contents offered to the "channel" operand.
const char *const kChanData[] = {
    "T042\n2\n3\n1\n2\n3\n4\n5\n6\n",
    "T021\n3\n1.5\n2.5\n-3\n",
    "T000\n7\n",
    "P2\n3 2\n15\n0 1 2 3 4 15\n",
    "P1\n2 2\n1 0 0 1\n",
    "T0",
    "",
};
constexpr unsigned kNChan = sizeof kChanData / sizeof kChanData[0];

// Works on true arrays only; on a pointer the division would give a wrong count.
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

// Owns one reference to the list. The elements stay alive through it while a call is evaluated,
// and the destructor releases them together.
struct Words {
    Tcl_Obj *list;
    Words() : list(Tcl_NewListObj(0, nullptr)) { Tcl_IncrRefCount(list); }
    ~Words() { Tcl_DecrRefCount(list); }
    void add(const char *s) { Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s, -1)); }
    // Takes a freshly made object with no references; the list's reference becomes its only one.
    void add(Tcl_Obj *o) { Tcl_ListObjAppendElement(nullptr, list, o); }
};

// Gives -1 to 5, so a draw of 0 becomes -1 and small extents are exceeded as well as met.
Tcl_Obj *SmallInt(Bytes &in) { return Tcl_NewIntObj(static_cast<int>(in.pick(7)) - 1); }

Tcl_Obj *Raw(Bytes &in) {
    // The length is drawn first and then cut to what is left: a draw of 8 with 3 bytes remaining
    // gives a 3-byte word. Moving pos afterwards keeps later draws from reusing those bytes.
    unsigned len = in.pick(9);
    size_t avail = in.n - in.pos;
    if (len > avail) len = static_cast<unsigned>(avail);
    Tcl_Obj *o = TextObj(in.p + in.pos, len);
    in.pos += len;
    return o;
}

Tcl_Obj *IntList(Bytes &in) {
    if (in.pick(16) == 0) return Raw(in);
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    unsigned len = in.pick(5);
    for (unsigned i = 0; i < len; i++) Tcl_ListObjAppendElement(nullptr, l, SmallInt(in));
    return l;
}

Tcl_Obj *Number(Bytes &in) {
    if (in.pick(16) == 0) return Raw(in);
    return Tcl_NewStringObj(kNumbers[in.pick(COUNT(kNumbers))], -1);
}

// A nested list of numbers with up to three levels.
Tcl_Obj *Nested(Bytes &in, int depth) {
    // Each element decides for itself whether to stop early, so siblings can differ in depth and
    // length and the result is often ragged. At depth 0 it must be a number, which ends the
    // recursion.
    if (depth == 0 || in.pick(4) == 0) return Number(in);
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    unsigned len = in.pick(4);
    for (unsigned i = 0; i < len; i++) Tcl_ListObjAppendElement(nullptr, l, Nested(in, depth - 1));
    return l;
}

// A cross-section for a tensor of the given order (sometimes one off).
Tcl_Obj *Section(Bytes &in, int order) {
    if (in.pick(16) == 0) return Raw(in);
    int n = order;
    // Shifts the length by -1, 0 or 1: order 2 gives 1 to 3 items. Order 0 shifted down gives -1,
    // for which the loop does not run and the list stays empty.
    if (in.pick(8) == 0) n += in.pick(3) - 1;
    Tcl_Obj *l = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; i++) {
        Tcl_Obj *item;
        // Draws 0 and 3 both give "*", so half the draws select a whole dimension. The two bounds
        // of case 2 are drawn independently and may come out reversed, such as {4 0}.
        switch (in.pick(4)) {
            case 0: item = Tcl_NewStringObj("*", -1); break;
            case 1: item = Tcl_NewListObj(0, nullptr); Tcl_ListObjAppendElement(nullptr, item, SmallInt(in)); break;
            case 2:
                item = Tcl_NewListObj(0, nullptr);
                Tcl_ListObjAppendElement(nullptr, item, SmallInt(in));
                Tcl_ListObjAppendElement(nullptr, item, SmallInt(in));
                break;
            default: item = Tcl_NewStringObj("*", -1); break;
        }
        Tcl_ListObjAppendElement(nullptr, l, item);
    }
    return l;
}

int OrderOf(Tcl_Interp *interp, const char *name) {
    // Looked up at each use because earlier calls in the sequence may have changed the order. An
    // unknown name counts as order 0, which usually leads to an empty section.
    Tensor *t = Orvex_Lookup(interp, name);
    return t ? t->order : 0;
}

const char *AnyName(Bytes &in) { return in.pick(12) == 0 ? "nosuch" : kNames[in.pick(kNT)]; }

void AddOperand(Tcl_Interp *interp, Words &w, Bytes &in) {
    unsigned kind = in.pick(COUNT(kOperands));
    w.add(kOperands[kind]);
    switch (kind) {
        case 0: w.add(Number(in)); break;
        case 1: w.add(Nested(in, 3)); break;
        case 2: {
            const char *n = AnyName(in);
            w.add(n);
            if (in.pick(2)) { w.add("section"); w.add(Section(in, OrderOf(interp, n))); }
            break;
        }
        case 3: {
            // "fzin" is registered once per run, so a second channel operand in the same sequence
            // continues on the same channel instead of a fresh copy.
            const char *name = in.pick(8) ? "fzin" : "nosuchchan";
            w.add(name);
            break;
        }
        case 4: w.add(AnyName(in)); w.add(IntList(in)); break;
        case 5: w.add(AnyName(in)); w.add(AnyName(in)); w.add(IntList(in)); break;
        case 6: w.add(AnyName(in)); w.add(AnyName(in)); break;
        case 7: {
            const char *n = AnyName(in);
            w.add(n);
            if (in.pick(2)) { w.add("section"); w.add(Section(in, OrderOf(interp, n))); }
            w.add(kCmp[in.pick(COUNT(kCmp))]);
            if (in.pick(2)) { w.add("scalar"); w.add(Number(in)); }
            else { w.add("tensor"); w.add(AnyName(in)); }
            break;
        }
        case 8: w.add("/nonexistent/orvex-fuzz"); break;
        default: break;
    }
    // Now and then one surplus word follows, which tests how a call treats arguments after a
    // complete operand.
    if (in.pick(16) == 0) w.add(Raw(in));
}

void AddCall(Tcl_Interp *interp, Words &w, Bytes &in) {
    const char *name = kNames[in.pick(kNT)];
    w.add(name);
    // Of the eight draws, 0 sends the bare name, 1 and 2 a first-word subcommand, 3 and 4 a
    // positional one, and 5 to 7 an operator. Only the last two groups can carry a section, which
    // has to come before the subcommand or operator.
    unsigned shape = in.pick(8);
    if (shape == 0) {
        return;  // the values of the whole tensor
    }
    if (shape <= 2) {
        unsigned sub = in.pick(COUNT(kFirstWord));
        w.add(kFirstWord[sub]);
        switch (sub) {
            case 4: case 5: case 6: w.add(IntList(in)); break;
            case 7: case 8: case 9: w.add(kDims[in.pick(COUNT(kDims))]); w.add(IntList(in)); break;
            case 10:
                w.add(SmallInt(in));
                w.add(kDims[in.pick(COUNT(kDims))]);
                w.add(in.pick(2) ? "before" : "after");
                if (in.pick(3) == 0) w.add("end"); else w.add(SmallInt(in));
                break;
            default: break;
        }
        return;
    }
    if (in.pick(2)) {
        w.add("section");
        w.add(Section(in, OrderOf(interp, name)));
    }
    if (shape <= 4) {
        unsigned sub = in.pick(COUNT(kPositional));
        w.add(kPositional[sub]);
        switch (sub) {
            case 0: w.add("fzout"); if (in.pick(2)) w.add(kFormats[in.pick(COUNT(kFormats))]); break;
            case 1: if (in.pick(2)) w.add(in.pick(4) ? "-indices" : "-other"); break;
            case 2: w.add(Number(in)); w.add(Number(in)); break;
            case 3: w.add(Nested(in, 1)); break;
            case 5:
                w.add("into");
                w.add("fzarr");
                if (in.pick(2)) { w.add("if"); w.add(kCmp[in.pick(COUNT(kCmp))]); w.add(Number(in)); }
                if (in.pick(2)) { w.add("-offset"); w.add(IntList(in)); }
                break;
            case 6: w.add(kFuncs[in.pick(COUNT(kFuncs))]); break;
            case 7:
                if (in.pick(2)) w.add(IntList(in));
                w.add("where");
                w.add(kCmp[in.pick(COUNT(kCmp))]);
                // The right-hand side of "where" is built like that of an operator, so it can be
                // any operand kind, including the bogus one.
                AddOperand(interp, w, in);
                break;
            case 9: w.add("/nonexistent/dir/orvex-fuzz"); break;
            case 10: if (in.pick(2)) w.add(Number(in)); break;
            default: break;
        }
        return;
    }
    w.add(kOps[in.pick(COUNT(kOps))]);
    AddOperand(interp, w, in);
}

// Counts the tensors whose data pointer is set, which is the number of storage blocks they should
// hold between calls. A null liveExpected skips only the count, not the checks.
void CheckAll(Tcl_Interp *interp, long *liveExpected) {
    long withData = 0;
    for (unsigned k = 0; k < kNT; k++) {
        Tensor *t = Orvex_Lookup(interp, kNames[k]);
        // None of the generated calls is meant to remove a tensor command, so a failed look-up
        // counts as a failure; it also has to be caught before t is used.
        if (!t) Fail("tensor command vanished", interp);
        CheckTensor(t, kNames[k]);
        if (t->data) withData++;
    }
    if (liveExpected) *liveExpected = withData;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Tcl_Interp *interp = Interp();
    // Being static, this channel is made on the first run only and stays registered as "fzout" for
    // the later ones.
    static Tcl_Channel out = orvex_test::MakeMemChannel(interp, nullptr, 0, "fzout");
    (void)out;
    // Taken before the tensors exist, so that later checks compare differences and blocks already
    // live do not matter.
    long live0 = orvex::StorageLiveCount();
    for (unsigned k = 0; k < kNT; k++) {
        if (Tcl_Eval(interp, kCreate[k]) != TCL_OK) Fail("create", interp);
    }
    Bytes in(data, size);
    const char *chan = kChanData[in.pick(kNChan)];
    orvex_test::MakeMemChannel(interp, reinterpret_cast<const unsigned char *>(chan),
                               std::strlen(chan), "fzin");
    for (int call = 0; call < 8 && !in.done(); call++) {
        Words w;
        AddCall(interp, w, in);
        Tcl_Size objc;
        Tcl_Obj **objv;
        // objv points into the list's own array, so w must outlive the evaluation; it does, as it
        // is destroyed at the end of the iteration.
        Tcl_ListObjGetElements(nullptr, w.list, &objc, &objv);
        // The return code is ignored on purpose: an error is a normal outcome for a broken call,
        // and only the state left behind is judged.
        Tcl_EvalObjv(interp, objc, objv, TCL_EVAL_GLOBAL);
        long withData;
        CheckAll(interp, &withData);
        // Between calls only the tensors themselves hold storage.
        if (orvex::StorageLiveCount() - live0 != withData) Fail("call leaked storage", interp);
    }
    Tcl_ResetResult(interp);
    // Drops the interpreter's registration, which closes the channel and frees the name for the
    // next run.
    Tcl_UnregisterChannel(interp, Tcl_GetChannel(interp, "fzin", nullptr));
    // "put" may have filled this global array; without the unset its elements would carry over
    // into the next input. If it was never set, the call just fails quietly.
    Tcl_UnsetVar(interp, "fzarr", TCL_GLOBAL_ONLY);
    // Deleting the commands must release the tensors' storage, which the next line checks, and it
    // lets the next run create the same names.
    for (unsigned k = 0; k < kNT; k++) Tcl_DeleteCommand(interp, kNames[k]);
    if (orvex::StorageLiveCount() != live0) Fail("deleted tensors left storage", interp);
    if (Tcl_Eval(interp, "set ::ok 1") != TCL_OK) Fail("interpreter unusable", interp);
    Tcl_ResetResult(interp);
    return 0;
}
