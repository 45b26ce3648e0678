// Comparisons, index listings and masks against a reference walk: index
// vectors stepped with Orvex_NextIndex, elements read with
// Orvex_GetElemValue, over random shapes, sections, type pairs and codes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cmd/commands.h"
#include "interp_fixture.h"
#include "ops/compare.h"
#include "reference_walk.h"

namespace {

using Compare = InterpTest;

// Both random tests index this array with r.Int(0, 5), so a code added here is only drawn once
// those bounds grow with it.
const int kCodes[] = {'<', 'l', '>', 'g', '=', '!'};

// Anything that is not one of the first five codes lands in the default branch and is judged as
// '!', so this reference only fits the codes in kCodes; OtherCodesNeverHold therefore states its
// expected results outright instead of calling Walk. With a NaN on either side the first five
// comparisons are false and the last is true.
bool Holds(int code, double e, double v) {
    switch (code) {
    case '<': return e < v;
    case 'l': return e <= v;
    case '>': return e > v;
    case 'g': return e >= v;
    case '=': return e == v;
    default: return e != v;
    }
}

// Small integer values so that equalities happen, plus the odd NaN.
void FillSmall(ref::Rng &r, ref::Owned &o) {
    // The data pointer is untyped, so elements are reached by byte offset: element i starts at i *
    // es.
    const int n = Orvex_NElements(&o.t), es = Orvex_ElemSize(o.t.type);
    for (int i = 0; i < n; i++) {
        // NaN goes only to types numbered up to TENSOR_FLOAT. A -1 stored in an unsigned type may
        // read back as another value, which does no harm: Walk reads the stored element, not the
        // number drawn here.
        double v = r.Int(0, 20) == 0 && o.t.type <= TENSOR_FLOAT ? NAN : r.Int(-1, 3);
        Orvex_SetElemValue(static_cast<char *>(o.t.data) + i * es, o.t.type, v);
    }
}

// What a comparison should give: all starts true, so a section without elements holds everywhere;
// mask gets one entry per element in walking order; listing is the string form of the Tcl list of
// hits.
struct Ref {
    bool all = true;
    std::string listing;
    std::vector<uint8_t> mask;
};

// Walks A's section (and B's in lock-step, when given) element by element.
Ref Walk(const Tensor *a, const int *alo, const int *ahi, const Tensor *b, const int *blo, const int *bhi, int code,
         double value, const std::vector<int> &comps) {
    Ref out;
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // A new Tcl object has a count of zero; taking one here lets the Tcl_DecrRefCount at the end
    // free the list, and a count of one still leaves it unshared, as appending requires.
    Tcl_IncrRefCount(list);
    // The loop reads an element before it asks for the next index, so an empty section has to be
    // kept out of it. Such a section leaves all true, the listing "" and the mask empty.
    if (!ref::Empty(a->order, alo, ahi)) {
        int ai[TENSOR_MAX_ORDER], bi[TENSOR_MAX_ORDER];
        std::memcpy(ai, alo, sizeof(int) * a->order);
        if (b) std::memcpy(bi, blo, sizeof(int) * b->order);
        for (;;) {
            const double e = Orvex_GetElemValue(Orvex_GetElemPtr(a, ai), a->type);
            // The scalar counts only when b is null; callers that pass b give 0 as a filler.
            const double v = b ? Orvex_GetElemValue(Orvex_GetElemPtr(b, bi), b->type) : value;
            const bool h = Holds(code, e, v);
            out.all = out.all && h;
            // A bool converts to exactly 0 or 1, which is what lets the tests compare whole masks
            // with memcmp.
            out.mask.push_back(h);
            // One component gives a flat list of integers, several give a sublist per hit in the
            // order asked for. For a hit at index (1, 0), components {1} append 0 and components
            // {1, 0} append {0 1}. Without components nothing is listed, however many elements
            // hold.
            if (h && !comps.empty()) {
                if (comps.size() == 1) {
                    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(ai[comps[0]]));
                } else {
                    Tcl_Obj *sub = Tcl_NewListObj(0, nullptr);
                    for (int c : comps) Tcl_ListObjAppendElement(nullptr, sub, Tcl_NewIntObj(ai[c]));
                    Tcl_ListObjAppendElement(nullptr, list, sub);
                }
            }
            // Both index vectors must advance once per turn to stay on matching elements. The
            // sections need equal element counts, since the walk stops as soon as either one is
            // used up.
            if (b && !Orvex_NextIndex(b->order, blo, bhi, bi)) break;
            if (!Orvex_NextIndex(a->order, alo, ahi, ai)) break;
        }
    }
    // The string belongs to the list object, so it is copied into out.listing before the count is
    // dropped.
    out.listing = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    return out;
}

TEST_F(Compare, FastWalksMatchReferenceForAllTypePairsAndCodes) {
    ref::Rng r(4242);
    for (int iter = 0; iter < 600; iter++) {
        std::vector<int> shape;
        // A shape of order 0 is a single element. The dimensions drawn are 2 or more, so empty
        // sections do not come up here; the later tests cover them.
        const int so = r.Int(0, 3);
        for (int i = 0; i < so; i++) shape.push_back(r.Int(2, 5));
        // The two sections are placed separately but share one shape: the tensors around them may
        // differ in dimensions and bounds, while the comparison still finds matching sections.
        ref::Placed pa = ref::Place(r, shape), pb = ref::Place(r, shape);
        // The type pair repeats every 36 iterations, so 600 iterations meet each pair at least 16
        // times. Iteration 43, for example, gives at = 43 % 6 = 1 and bt = 7 % 6 = 1.
        const int at = iter % 6, bt = (iter / 6) % 6, code = kCodes[r.Int(0, 5)];
        ref::Owned a(interp, at, pa.dims), b(interp, bt, pb.dims);
        FillSmall(r, a);
        FillSmall(r, b);
        std::vector<int> comps;
        // A tensor of order 0 has no index to choose, and the range 0..order - 1 would be empty.
        // Components are drawn independently, so repeats and descending orders occur too.
        const int nc = a.t.order ? r.Int(0, 3) : 0;
        for (int i = 0; i < nc; i++) comps.push_back(r.Int(0, a.t.order - 1));
        const double value = r.Int(-1, 3);
        const int *cp = comps.empty() ? nullptr : comps.data();

        Ref ws = Walk(&a.t, pa.lo, pa.hi, nullptr, nullptr, nullptr, code, value, comps);
        Ref wt = Walk(&a.t, pa.lo, pa.hi, &b.t, pb.lo, pb.hi, code, 0, comps);

        ASSERT_EQ(OrvexCmpScalar(interp, &a.t, pa.lo, pa.hi, code, value), TCL_OK);
        EXPECT_EQ(Result(), ws.all ? "1" : "0") << iter;
        ASSERT_EQ(OrvexCmpTensor(interp, &a.t, pa.lo, pa.hi, code, &b.t, pb.lo, pb.hi), TCL_OK) << Result();
        EXPECT_EQ(Result(), wt.all ? "1" : "0") << iter;
        ASSERT_EQ(OrvexListIndicesScalar(interp, &a.t, pa.lo, pa.hi, cp, nc, code, value), TCL_OK) << Result();
        EXPECT_EQ(Result(), ws.listing) << iter;
        ASSERT_EQ(OrvexListIndicesTensor(interp, &a.t, pa.lo, pa.hi, cp, nc, code, &b.t, pb.lo, pb.hi), TCL_OK)
            << Result();
        EXPECT_EQ(Result(), wt.listing) << iter;

        Tensor ms{}, mt{};
        ASSERT_EQ(OrvexBoolScalar(interp, &a.t, pa.lo, pa.hi, code, value, &ms), TCL_OK);
        ASSERT_EQ(OrvexBoolTensor(interp, &a.t, pa.lo, pa.hi, &b.t, pb.lo, pb.hi, code, &mt), TCL_OK);
        // The mask takes the shape of the section, not that of the tensor it was cut from, hence
        // the check against shape and not pa.dims.
        for (Tensor *m : {&ms, &mt}) {
            EXPECT_EQ(m->type, TENSOR_BYTE);
            ASSERT_EQ(m->order, static_cast<int>(shape.size()));
            for (int i = 0; i < m->order; i++) EXPECT_EQ(m->dims[i], shape[i]);
        }
        const std::vector<uint8_t> &wm = ws.mask, &wtm = wt.mask;
        ASSERT_EQ(static_cast<size_t>(Orvex_NElements(&ms)), wm.size());
        EXPECT_EQ(std::memcmp(ms.data, wm.data(), wm.size()), 0) << iter;
        EXPECT_EQ(std::memcmp(mt.data, wtm.data(), wtm.size()), 0) << iter;
        // The calls that filled the masks allocated their data, so each iteration has to release
        // both.
        Orvex_FreeData(&ms);
        Orvex_FreeData(&mt);
    }
}

// Long contiguous runs (whole tensors and whole rows), where the mask and
// the holds-everywhere test run as vector loops in blocks: every type pair
// and code, with NaNs, and with a single failing element placed anywhere
// (first, last, inside a block or at a block edge).
TEST_F(Compare, LongRunsMatchReference) {
    ref::Rng r(777);
    // The lengths sit just below, at and just above 16, 32 and 256, so loops working in such
    // blocks meet an exact fit, a remainder of one and a block that is one short.
    const int lengths[] = {1, 15, 16, 17, 31, 32, 33, 255, 256, 257, 600, 1029};
    for (int iter = 0; iter < 432; iter++) {
        const int len = lengths[iter % 12];
        // With 432 = 12 * 6 * 6 iterations, each length meets each type pair exactly once; only
        // the code is random. Iteration 100 has length 31 (index 4), at = 8 % 6 = 2 and bt = 1.
        const int at = (iter / 12) % 6, bt = (iter / 72) % 6, code = kCodes[r.Int(0, 5)];
        const bool rows = r.Int(0, 1);
        const int nrows = rows ? r.Int(2, 3) : 1;
        const std::vector<int> dims = rows ? std::vector<int>{nrows, len} : std::vector<int>{len};
        ref::Owned a(interp, at, dims), b(interp, bt, dims);
        FillSmall(r, a);
        FillSmall(r, b);
        const double value = r.Int(-1, 3);
        // Half the cases hold everywhere but for at most one element, so the
        // holds-everywhere walk goes far.
        if (r.Int(0, 1)) {
            // up marks the codes that a larger element breaks, strict those that an element equal
            // to value breaks. With value 2 the good and bad elements are 1 and 3 for '<', 2 and 3
            // for 'l' and '=', 3 and 1 for '>', 2 and 1 for 'g', 3 and 2 for '!'.
            const bool up = code == '<' || code == 'l' || code == '=';
            const bool strict = code == '<' || code == '>' || code == '!';
            const double good = code == '!' ? value + 1 : strict ? (up ? value - 1 : value + 1) : value;
            const double badv = code == '!' ? value : up ? value + 1 : value - 1;
            const int n = Orvex_NElements(&a.t), es = Orvex_ElemSize(at), esb = Orvex_ElemSize(bt);
            const int bad = r.Int(-1, n - 1);  // -1: none
            for (int i = 0; i < n; i++) {
                Orvex_SetElemValue(static_cast<char *>(a.t.data) + i * es, at, i == bad ? badv : good);
                // Filling b with value throughout makes the tensor comparison ask the same
                // question as the scalar one, so the single bad element matters to both.
                Orvex_SetElemValue(static_cast<char *>(b.t.data) + i * esb, bt, value);
            }
        }
        // For a single run the tensor has order 1 and the second bounds are mere filler.
        int lo[2] = {0, 0}, hi[2] = {dims[0] - 1, rows ? len - 1 : 0};
        // The bad element may lie in a row left out here, in which case the section holds
        // everywhere after all.
        if (rows && r.Int(0, 1)) lo[0] = hi[0] = r.Int(0, nrows - 1);  // one whole row
        // For a single run component 0 is the position of each hit; with rows it is the row
        // number, repeated once per hit in that row.
        std::vector<int> comps = {0};

        Ref ws = Walk(&a.t, lo, hi, nullptr, nullptr, nullptr, code, value, comps);
        Ref wt = Walk(&a.t, lo, hi, &b.t, lo, hi, code, 0, comps);
        ASSERT_EQ(OrvexCmpScalar(interp, &a.t, lo, hi, code, value), TCL_OK);
        EXPECT_EQ(Result(), ws.all ? "1" : "0") << iter;
        ASSERT_EQ(OrvexCmpTensor(interp, &a.t, lo, hi, code, &b.t, lo, hi), TCL_OK) << Result();
        EXPECT_EQ(Result(), wt.all ? "1" : "0") << iter;
        ASSERT_EQ(OrvexListIndicesScalar(interp, &a.t, lo, hi, comps.data(), 1, code, value), TCL_OK) << Result();
        EXPECT_EQ(Result(), ws.listing) << iter;
        ASSERT_EQ(OrvexListIndicesTensor(interp, &a.t, lo, hi, comps.data(), 1, code, &b.t, lo, hi), TCL_OK)
            << Result();
        EXPECT_EQ(Result(), wt.listing) << iter;

        Tensor ms{}, mt{};
        ASSERT_EQ(OrvexBoolScalar(interp, &a.t, lo, hi, code, value, &ms), TCL_OK);
        ASSERT_EQ(OrvexBoolTensor(interp, &a.t, lo, hi, &b.t, lo, hi, code, &mt), TCL_OK);
        // Sizes are asserted first because memcmp would otherwise read past the shorter buffer.
        ASSERT_EQ(static_cast<size_t>(Orvex_NElements(&ms)), ws.mask.size());
        ASSERT_EQ(static_cast<size_t>(Orvex_NElements(&mt)), wt.mask.size());
        EXPECT_EQ(std::memcmp(ms.data, ws.mask.data(), ws.mask.size()), 0) << iter;
        EXPECT_EQ(std::memcmp(mt.data, wt.mask.data(), wt.mask.size()), 0) << iter;
        Orvex_FreeData(&ms);
        Orvex_FreeData(&mt);
    }
}

TEST_F(Compare, ShapeAndComponentMessages) {
    // All three tensors have six elements, so a check of the element count alone would let these
    // mismatches through; order and each dimension have to be compared.
    ref::Owned a(interp, TENSOR_DOUBLE, {2, 3}), b(interp, TENSOR_DOUBLE, {3, 2}), v(interp, TENSOR_INT, {6});
    const int alo[2] = {0, 0}, ahi[2] = {1, 2}, blo[2] = {0, 0}, bhi[2] = {2, 1}, vlo[1] = {0}, vhi[1] = {5};
    EXPECT_EQ(OrvexCmpTensor(interp, &a.t, alo, ahi, '<', &b.t, blo, bhi), TCL_ERROR);
    // The comparison and the listing word the same mismatch differently, down to spaces and
    // parentheses. The texts are matched exactly, so sharing one message between them would fail
    // here.
    EXPECT_EQ(Result(), "dimension of index 0 of tensor section (=2 ) is not equal to corresponding dimension of "
                        "tensor section being compared to (=3)");
    const int comps[2] = {0, 1};
    EXPECT_EQ(OrvexListIndicesTensor(interp, &a.t, alo, ahi, comps, 2, '<', &b.t, blo, bhi), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of index 0) of tensor section (=2) is not equal to corresponding dimension of "
                        "tensor section being compared to (=3)");
    EXPECT_EQ(OrvexCmpTensor(interp, &a.t, alo, ahi, '<', &v.t, vlo, vhi), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor section order (2) does not match order of tensor being compared to (1)");
    EXPECT_EQ(OrvexListIndicesTensor(interp, &a.t, alo, ahi, comps, 2, '<', &v.t, vlo, vhi), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor section order (2) does not match order of tensor being compared to (1)");
    Tensor m{};
    EXPECT_EQ(OrvexBoolTensor(interp, &a.t, alo, ahi, &v.t, vlo, vhi, '<', &m), TCL_ERROR);
    EXPECT_EQ(Result(), "Tensors in \"boolean\" comparison must be the same size");
    // A refused comparison leaves the result tensor without data, so there is nothing to free.
    EXPECT_EQ(m.data, nullptr);

    // Tensor a has components 0 and 1; 2 and -1 are the nearest numbers outside on either side.
    const int bad[1] = {2};
    EXPECT_EQ(OrvexListIndicesScalar(interp, &a.t, alo, ahi, bad, 1, '!', 5), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor index component number out of range");
    const int neg[1] = {-1};
    // Comparing a with itself rules out a shape error, leaving the component number as the only
    // thing to refuse.
    EXPECT_EQ(OrvexListIndicesTensor(interp, &a.t, alo, ahi, neg, 1, '!', &a.t, alo, ahi), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor index component number out of range");
    // Empty section: the listing is empty before the components are looked at.
    ref::Owned e(interp, TENSOR_DOUBLE, {2, 0});
    const int elo[2] = {0, 0}, ehi[2] = {1, -1};
    EXPECT_EQ(OrvexListIndicesScalar(interp, &e.t, elo, ehi, bad, 1, '!', 5), TCL_OK);
    EXPECT_EQ(Result(), "");
    EXPECT_EQ(OrvexCmpScalar(interp, &e.t, elo, ehi, '=', 5), TCL_OK);
    EXPECT_EQ(Result(), "1");
}

TEST_F(Compare, NaNHoldsOnlyForNotEqual) {
    ref::Owned a(interp, TENSOR_DOUBLE, {3});
    for (int i = 0; i < 3; i++) static_cast<double *>(a.t.data)[i] = NAN;
    const int lo[1] = {0}, hi[1] = {2};
    for (int code : kCodes) {
        OrvexCmpScalar(interp, &a.t, lo, hi, code, 1.0);
        EXPECT_EQ(Result(), code == '!' ? "1" : "0") << char(code);
        // NaN against NaN is checked as well: it is not equal even to itself, so again only '!'
        // holds.
        EXPECT_EQ(orvex::CompareHolds(code, NAN, NAN), code == '!');
    }
}

// A code that is none of the comparison codes holds for no element, with
// sections of one type or of two, and on an empty section "holds
// everywhere" is still true.
TEST_F(Compare, OtherCodesNeverHold) {
    ref::Owned a(interp, TENSOR_DOUBLE, {3, 300}), b(interp, TENSOR_DOUBLE, {3, 300}), c(interp, TENSOR_SHORT, {3, 300});
    // With ones on both sides and 1.0 as the scalar, a code mistaken for '=', 'l' or 'g' would
    // hold everywhere and show up at once.
    for (int i = 0; i < 900; i++) static_cast<double *>(a.t.data)[i] = static_cast<double *>(b.t.data)[i] = 1;
    // elo[0] = 1 lies above ehi[0] = 0, which makes an empty section of a tensor that does have
    // elements.
    const int lo[2] = {0, 0}, hi[2] = {2, 299}, elo[2] = {1, 0}, ehi[2] = {0, 299}, comps[1] = {1};
    // The casts give the braced list a single element type; a mix of int and char would not
    // compile in this loop.
    for (int code : {0, int('x'), int('+')}) {
        for (const ref::Owned *other : {&b, &c}) {
            ASSERT_EQ(OrvexCmpScalar(interp, &a.t, lo, hi, code, 1.0), TCL_OK);
            EXPECT_EQ(Result(), "0") << code;
            ASSERT_EQ(OrvexCmpTensor(interp, &a.t, lo, hi, code, &other->t, lo, hi), TCL_OK);
            EXPECT_EQ(Result(), "0") << code;
            ASSERT_EQ(OrvexCmpTensor(interp, &a.t, elo, ehi, code, &other->t, elo, ehi), TCL_OK);
            EXPECT_EQ(Result(), "1") << code;
            ASSERT_EQ(OrvexListIndicesScalar(interp, &a.t, lo, hi, comps, 1, code, 1.0), TCL_OK);
            EXPECT_EQ(Result(), "") << code;
            ASSERT_EQ(OrvexListIndicesTensor(interp, &a.t, lo, hi, comps, 1, code, &other->t, lo, hi), TCL_OK);
            EXPECT_EQ(Result(), "") << code;
            Tensor ms{}, mt{};
            ASSERT_EQ(OrvexBoolScalar(interp, &a.t, lo, hi, code, 1.0, &ms), TCL_OK);
            ASSERT_EQ(OrvexBoolTensor(interp, &a.t, lo, hi, &other->t, lo, hi, code, &mt), TCL_OK);
            for (const Tensor *m : {&ms, &mt}) {
                ASSERT_EQ(Orvex_NElements(m), 900);
                const uint8_t *d = static_cast<const uint8_t *>(m->data);
                // An unknown code is no error for the masks: they are still built at full size,
                // with every byte 0.
                EXPECT_EQ(std::count(d, d + 900, 0), 900) << code;
            }
            Orvex_FreeData(&ms);
            Orvex_FreeData(&mt);
        }
    }
}

TEST_F(Compare, CompOpTabWords) {
    // Positions are pinned as well as spellings, so reordering the table fails here even if no
    // word changes. The null entry after the seven words marks its end.
    const char *want[] = {"true", "==", "!=", ">", ">=", "<", "<="};
    for (int i = 0; i < 7; i++) EXPECT_STREQ(orvex::CompOpTab[i], want[i]);
    EXPECT_EQ(orvex::CompOpTab[7], nullptr);
}

// "listindices" word handling, reached through a test command
//     li tensorName ?section cs? words...
// that hands the words to the subcommand as the object command would.
int LiCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Tensor *t = orvex::FindTensor(interp, objv[1]);
    // Without a section the bounds cover the whole tensor. For dimensions {2 0} they come out as
    // 0..1 and 0..-1, an empty section.
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    for (int i = 0; i < t->order; i++) {
        lo[i] = 0;
        hi[i] = t->dims[i] - 1;
    }
    // k is where the subcommand word belongs, counted from the tensor name: 1, or 3 after a
    // section. "li t section {1 *} where == scalar 5" becomes "t section {1 *} listindices where
    // == scalar 5", and k is passed on so that parsing starts there.
    std::vector<Tcl_Obj *> words(objv + 1, objv + objc);
    int k = 1;
    if (objc > 3 && std::strcmp(Tcl_GetString(objv[2]), "section") == 0) {
        if (OrvexGetSectionIndex(interp, objv[3], t, lo, hi) != TCL_OK) return TCL_ERROR;
        k = 3;
    }
    Tcl_Obj *li = Tcl_NewStringObj("listindices", -1);
    // The vector stores bare pointers and holds no counts, so this reference keeps the inserted
    // word alive until the subcommand has returned.
    Tcl_IncrRefCount(li);
    words.insert(words.begin() + k, li);
    int code = orvex::ObjListIndices(interp, t, lo, hi, static_cast<int>(words.size()), words.data(), k);
    Tcl_DecrRefCount(li);
    return code;
}

class ListIndices : public InterpTest {
public:
    void SetUp() override {
        InterpTest::SetUp();
        Tcl_CreateObjCommand(interp, "li", LiCmd, nullptr, nullptr);
        // The closing "list" makes the script's result empty, so an error while creating a tensor
        // shows up as a mismatch here rather than in a later test.
        ASSERT_EQ(Eval("orvex::create t -initial {{1 5} {5 0}}; orvex::create u -initial {{0 5} {9 0}}; "
                       "orvex::create e -size {2 0}; list"),
                  "");
    }
};

TEST_F(ListIndices, WordHandlingAndOperands) {
    const std::string usage = "ERROR: Usage:\n\tt order\n";
    // Expected hits follow from t = {{1 5} {5 0}} and u = {{0 5} {9 0}}. "boolean u > scalar 4" is
    // the mask {{0 1} {1 0}}, and t equals it only at {1 1}. With sections, row 1 of t (5 0)
    // equals column 1 of u (5 0), and the listed indices are those of t, the fixed one included.
    struct {
        const char *script, *want;
    } cases[] = {
        {"li t", "ERROR: Usage: tensor ?sectionSpec? listindices ?componentList? where comparisonOp operand"},
        {"li t {0}", "ERROR: missing \"where\" keyword"},
        {"li t {0} here > scalar 1", "ERROR: missing \"where\" keyword"},
        {"li t {0 x} where > scalar 1", "ERROR: expected integer but got \"x\""},
        {"li t \\{0 where > scalar 1", "ERROR: unmatched open brace in list"},
        {"li t where", "ERROR: \"where\" should be followed by a comparison op"},
        {"li t {1} where", "ERROR: \"where\" should be followed by a comparison op"},
        {"li t where = scalar 1", "ERROR: unknown comparison operator \"=\""},
        {"li t where => scalar 1", "ERROR: unknown comparison operator \"=>\""},
        {"li t where > vector 1", "ERROR: Unknown tensor operand type \"vector\""},
        {"li t where > scalar 2", "{0 1} {1 0}"},
        {"li t {1} where > scalar 2", "1 0"},
        {"li t {1 0} where > scalar 2", "{1 0} {0 1}"},
        {"li t {} where > scalar 2", ""},
        {"li t where < scalar 0", ""},
        {"li t {2} where > scalar 0", "ERROR: tensor index component number out of range"},
        {"li e {2} where > scalar 0", ""},
        {"li t where >= tensor u", "{0 0} {0 1} {1 1}"},
        {"li t where != array {{1 5} {5 1}}", "{1 1}"},
        {"li t section {1 *} where == scalar 5", "{1 0}"},
        {"li t section {1 *} where == tensor u section {* 1}", "{1 0} {1 1}"},
        {"li t where == boolean u > scalar 4", "{1 1}"},
        {"li t section {* 0} {0} where <= contraction u {1}", "0 1"},
        {"li t where == tensor u section {0 *}",
         "ERROR: tensor section order (2) does not match order of tensor being compared to (1)"},
    };
    for (auto &c : cases) EXPECT_EQ(Eval(c.script), c.want) << c.script;
    // rfind with position 0 returns 0 only if the result begins with usage; what follows that
    // beginning is left open.
    EXPECT_EQ(Eval("li t where > scalar").rfind(usage, 0), 0u);
}

}  // namespace
