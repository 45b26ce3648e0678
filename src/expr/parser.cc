// The recursive-descent parser of orvex::expr.  Each function takes the
// position in the token list, advances it past what it recognised and
// hangs a new node into the tree.  Chains of terms and of factors are read
// by loops; only parenthesised factors, function calls, reductions and
// unary minus nest, and a factor nested deeper than kMaxNesting is refused, so the C stack stays bounded
// whatever the input.  On failure the message is in the interpreter's
// result and whatever was built stays in the tree for the caller to free.
#include <cstring>

#include "core/message.h"
#include "core/storage.h"
#include "expr/parse_tree.h"
#include "ops/apply_funcs.h"

namespace orvex {

namespace {

inline bool Is(const char *tok, char c) { return tok[0] == c && tok[1] == '\0'; }

// New records, every field that is read before it is written set here (the
// index names and sets of a section are set as each index is read).
FactorNode *NewFactor(Tcl_Interp *interp, ExprArena &arena, int kind) {
    FactorNode *f = static_cast<FactorNode *>(arena.AllocRaw(interp, sizeof(FactorNode)));
    if (!f) return nullptr;
    f->kind = kind;
    f->number = 0.0;
    f->sectionNode = nullptr;
    f->operand = nullptr;
    f->expr = nullptr;
    f->func = nullptr;
    f->reduce = nullptr;
    InitValue(&f->value);
    return f;
}

SectionNode *NewSection(Tcl_Interp *interp, ExprArena &arena) {
    SectionNode *s = static_cast<SectionNode *>(arena.AllocRaw(interp, sizeof(SectionNode)));
    if (!s) return nullptr;
    s->name = nullptr;
    s->tensor = nullptr;
    s->nIndices = 0;
    InitValue(&s->value);
    return s;
}

TermNode *NewTermNode(Tcl_Interp *interp, ExprArena &arena) {
    TermNode *t = static_cast<TermNode *>(arena.AllocRaw(interp, sizeof(TermNode)));
    if (!t) return nullptr;
    t->factor = nullptr;
    t->op = 0;
    t->next = nullptr;
    InitValue(&t->value);
    return t;
}

ExprNode *NewExprNode(Tcl_Interp *interp, ExprArena &arena) {
    ExprNode *e = static_cast<ExprNode *>(arena.AllocRaw(interp, sizeof(ExprNode)));
    if (!e) return nullptr;
    e->term = nullptr;
    e->op = 0;
    e->next = nullptr;
    InitValue(&e->value);
    return e;
}

// A token of decimal digits without a leading zero (or "0" itself), short
// enough to be exact: its value.  Others (a leading zero, which Tcl 8.6
// reads as octal and Tcl 9 as decimal; long ones) go to Tcl.
bool PlainInteger(const char *tok, int maxDigits, int64_t *value) {
    if (tok[0] == '0' && tok[1] != '\0') return false;
    int64_t v = 0;
    int n = 0;
    for (const char *p = tok; *p; p++, n++) {
        if (*p < '0' || *p > '9' || n == maxDigits) return false;
        v = v * 10 + (*p - '0');
    }
    if (n == 0) return false;
    *value = v;
    return true;
}

// The value of a number token whose digits and decimal exponent are small
// enough for one correctly rounded multiplication or division of exact
// doubles (at most 15 significant digits, a power of ten up to 1e22): the
// same double that Tcl's conversion gives.  Anything else is left to Tcl.
bool QuickDouble(const char *tok, double *value) {
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char *p = tok;
    int64_t m = 0;
    int digits = 0, scale = 0;
    bool decimal = false;   // a fraction or an exponent makes it decimal
    for (; *p >= '0' && *p <= '9'; p++) {
        if (m || *p != '0') {
            if (++digits > 15) return false;
            m = m * 10 + (*p - '0');
        }
    }
    if (p == tok) return false;
    if (*p == '.') {
        decimal = true;
        for (p++; *p >= '0' && *p <= '9'; p++) {
            if (m || *p != '0') {
                if (++digits > 15) return false;
                m = m * 10 + (*p - '0');
            }
            scale--;
        }
    }
    if (*p == 'e' || *p == 'E') {
        decimal = true;
        p++;
        bool neg = false;
        if (*p == '+' || *p == '-') neg = *p++ == '-';
        int e = 0, n = 0;
        for (; *p >= '0' && *p <= '9'; p++, n++) {
            if (n == 4) return false;
            e = e * 10 + (*p - '0');
        }
        if (n == 0) return false;
        scale += neg ? -e : e;
    }
    if (*p != '\0') return false;
    // A leading zero without fraction or exponent is Tcl's to read (octal
    // in Tcl 8.6).
    if (!decimal && tok[0] == '0' && tok[1] != '\0') return false;
    if (scale < -22 || scale > 22) return false;
    double x = static_cast<double>(m);
    *value = scale >= 0 ? x * kPow10[scale] : x / kPow10[-scale];
    return true;
}

// A bound: "end" (-1) or a non-negative integer.
int ReadBound(Tcl_Interp *interp, const char *tok, int *bound) {
    if (std::strcmp(tok, "end") == 0) {
        *bound = -1;
        return TCL_OK;
    }
    int64_t v;
    if (PlainInteger(tok, 9, &v)) {
        *bound = static_cast<int>(v);
        return TCL_OK;
    }
    if (Tcl_GetInt(interp, tok, bound) != TCL_OK) return TCL_ERROR;
    if (*bound < 0) return SetMsg(interp, Err::Parse, "Indices cannot be negative");
    return TCL_OK;
}

// The reduction a word names, or -1.
int ReductionKind(const char *tok) {
    static const char *const words[] = {"sum", "prod", "max", "min", "mean"};
    for (int k = 0; k < 5; k++)
        if (std::strcmp(tok, words[k]) == 0) return k;
    return -1;
}

// True when tokens from p on are index names separated by commas, then
// ":": the list of a reduction.  No section can have this shape.
bool ReductionListAt(char **tokens, int p, int ntokens) {
    for (; p + 1 < ntokens; p += 2) {
        if (!TokenIsWord(tokens[p])) return false;
        if (Is(tokens[p + 1], ':')) return true;
        if (!Is(tokens[p + 1], ',')) return false;
    }
    return false;
}

// True when the token at p cannot begin an index list: a number, "-",
// "(", or a name followed by "(".
bool OperandAt(char **tokens, int p, int ntokens) {
    if (p >= ntokens) return false;
    const char *tok = tokens[p];
    if ((tok[0] >= '0' && tok[0] <= '9') || Is(tok, '-') || Is(tok, '(')) return true;
    return TokenIsWord(tok) && p + 1 < ntokens && Is(tokens[p + 1], '(');
}

// The ")" closing a call's or a reduction's operand.
int ExpectRightParen(Tcl_Interp *interp, int *pos, char **tokens, int ntokens) {
    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Missing right paren");
    if (!Is(tokens[*pos], ')')) return SetMsg(interp, Err::Parse, "Expected right paren, didn't get one");
    ++*pos;
    return TCL_OK;
}

// name "(" names ":" expression ")", the position at name; the list has
// been checked by ReductionListAt.
int ParseReduction(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, int kind,
                   FactorNode *f, int depth) {
    ReduceNames *r = static_cast<ReduceNames *>(arena.AllocRaw(interp, sizeof(ReduceNames)));
    if (!r) return TCL_ERROR;
    f->reduce = r;
    r->kind = kind;
    r->word = tokens[*pos];
    r->nNames = 0;
    *pos += 2;
    for (;;) {
        const char *name = tokens[*pos];
        for (int k = 0; k < r->nNames; k++)
            if (std::strcmp(r->names[k], name) == 0)
                return SetMsg(interp, Err::Parse, "Index \"", name, "\" is listed twice in ", r->word);
        if (r->nNames == TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "Too many indices");
        r->names[r->nNames++] = name;
        const bool last = Is(tokens[*pos + 1], ':');
        *pos += 2;
        if (last) break;
    }
    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Expected expression after \":\"");
    if (ParseTensorExpr(interp, arena, pos, tokens, ntokens, &f->expr, depth + 1) != TCL_OK) return TCL_ERROR;
    return ExpectRightParen(interp, pos, tokens, ntokens);
}

}  // namespace

int TokenIsWord(const char *token) {
    unsigned char c = static_cast<unsigned char>(token[0]);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return 0;
    for (const char *p = token + 1; *p; p++) {
        c = static_cast<unsigned char>(*p);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return 0;
    }
    return 1;
}

int AddRangeToIndexSet(Tcl_Interp *interp, ExprArena &arena, IndexSet *set, const IndexRange &range) {
    if (set->count == set->capacity) {
        // Room for 2 ranges at first, doubling afterwards (the old array
        // stays in the arena).
        if (set->capacity > (1 << 28)) return SetMsg(interp, Err::Limit, kTooLargeMsg);
        int cap = set->capacity ? set->capacity * 2 : 2;
        IndexRange *grown =
            static_cast<IndexRange *>(arena.AllocRaw(interp, sizeof(IndexRange) * static_cast<size_t>(cap)));
        if (!grown) return TCL_ERROR;
        if (set->count) std::memcpy(grown, set->ranges, sizeof(IndexRange) * set->count);
        set->ranges = grown;
        set->capacity = cap;
    }
    set->ranges[set->count++] = range;
    return TCL_OK;
}

int ParseRange(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, IndexSet *set) {
    IndexRange r;
    int bound;
    if (ReadBound(interp, tokens[*pos], &bound) != TCL_OK) return TCL_ERROR;
    r.low = r.high = bound;
    r.step = 1;
    ++*pos;
    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index range");
    if (Is(tokens[*pos], ':')) {
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index range");
        if (ReadBound(interp, tokens[*pos], &bound) != TCL_OK) return TCL_ERROR;
        r.high = bound;
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index range");
        if (Is(tokens[*pos], ':')) {
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index range");
            bool negate = false;
            if (Is(tokens[*pos], '-')) {
                ++*pos;
                if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "No number after \"-\" in index range step");
                negate = true;
            }
            int step;
            int64_t quick;
            if (PlainInteger(tokens[*pos], 9, &quick))
                step = static_cast<int>(quick);
            else if (Tcl_GetInt(interp, tokens[*pos], &step) != TCL_OK)
                return TCL_ERROR;
            ++*pos;
            if (negate) step = static_cast<int>(0u - static_cast<unsigned>(step));
            // A step of 0 would never leave its first index.
            if (step == 0) return SetMsg(interp, Err::Parse, "Index range step cannot be 0");
            r.step = step;
        }
    }
    return AddRangeToIndexSet(interp, arena, set, r);
}

int ParseTensorSection(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, SectionNode **place) {
    if (!TokenIsWord(tokens[*pos])) return SetMsg(interp, Err::Parse, "Expecting word, didn't get one.");
    SectionNode *s = NewSection(interp, arena);
    if (!s) return TCL_ERROR;
    *place = s;
    s->name = tokens[*pos];
    ++*pos;
    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "No \"(\" found.");
    if (!Is(tokens[*pos], '(')) return SetMsg(interp, Err::Parse, "Expecting \"(\", got something else.");
    ++*pos;
    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Missing index");
    if (Is(tokens[*pos], ')')) {
        ++*pos;
        return TCL_OK;
    }
    for (;;) {
        if (s->nIndices == TENSOR_MAX_ORDER) return SetMsg(interp, Err::Limit, "Too many indices");
        if (!TokenIsWord(tokens[*pos])) return SetMsg(interp, Err::Parse, "Expected word, didn't get one");
        int d = s->nIndices;
        s->indexNames[d] = tokens[*pos];
        s->nIndices++;
        IndexSet *set = &s->indexSets[d];
        set->count = set->capacity = 0;
        set->ranges = nullptr;
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index list");
        if (!Is(tokens[*pos], '=')) {
            IndexRange whole = {0, -1, 1};
            if (AddRangeToIndexSet(interp, arena, set, whole) != TCL_OK) return TCL_ERROR;
        } else {
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "'=' not followed by index set");
            if (!Is(tokens[*pos], '(')) {
                if (ParseRange(interp, arena, pos, tokens, ntokens, set) != TCL_OK) return TCL_ERROR;
            } else {
                ++*pos;
                if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "'(' not followed by index set");
                for (;;) {
                    if (ParseRange(interp, arena, pos, tokens, ntokens, set) != TCL_OK) return TCL_ERROR;
                    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index set");
                    if (Is(tokens[*pos], ')')) {
                        ++*pos;
                        break;
                    }
                    if (!Is(tokens[*pos], ',')) return SetMsg(interp, Err::Parse, "Expected comma, didn't get one");
                    ++*pos;
                    if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index set");
                }
            }
        }
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index list");
        if (Is(tokens[*pos], ')')) {
            ++*pos;
            return TCL_OK;
        }
        if (!Is(tokens[*pos], ',')) return SetMsg(interp, Err::Parse, "Expected ',' or ')'");
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Premature end of index list");
    }
}

int ParseTensorFactor(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, FactorNode **place,
                      int depth) {
    // A run of unary minus signs is read by this loop, one level each.
    for (;;) {
        if (depth > kMaxNesting) return SetMsg(interp, Err::Limit, "Expression is nested too deeply");
        const char *tok = tokens[*pos];
        if (Is(tok, '-')) {
            FactorNode *f = NewFactor(interp, arena, FACTOR_NEGATION);
            if (!f) return TCL_ERROR;
            *place = f;
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Expected factor after \"-\"");
            place = &f->operand;
            depth++;
            continue;
        }
        if (Is(tok, '(')) {
            FactorNode *f = NewFactor(interp, arena, FACTOR_PAREN);
            if (!f) return TCL_ERROR;
            *place = f;
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Expected expression after \"(\"");
            if (ParseTensorExpr(interp, arena, pos, tokens, ntokens, &f->expr, depth + 1) != TCL_OK) return TCL_ERROR;
            if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Missing right paren");
            if (!Is(tokens[*pos], ')')) return SetMsg(interp, Err::Parse, "Expected right paren, didn't get one");
            ++*pos;
            return TCL_OK;
        }
        if (TokenIsWord(tok) && *pos + 1 < ntokens && Is(tokens[*pos + 1], '(')) {
            // A reduction or a function call; any other name with "(" is a
            // section, whatever the name.
            const int kind = ReductionKind(tok);
            if (kind >= 0 && ReductionListAt(tokens, *pos + 2, ntokens)) {
                FactorNode *f = NewFactor(interp, arena, FACTOR_REDUCE);
                if (!f) return TCL_ERROR;
                *place = f;
                return ParseReduction(interp, arena, pos, tokens, ntokens, kind, f, depth);
            }
            Orvex_ApplyFuncProc *func = OperandAt(tokens, *pos + 2, ntokens) ? LookupApplyFunc(tok) : nullptr;
            if (func) {
                FactorNode *f = NewFactor(interp, arena, FACTOR_CALL);
                if (!f) return TCL_ERROR;
                *place = f;
                f->func = func;
                *pos += 2;
                if (ParseTensorExpr(interp, arena, pos, tokens, ntokens, &f->expr, depth + 1) != TCL_OK)
                    return TCL_ERROR;
                return ExpectRightParen(interp, pos, tokens, ntokens);
            }
        }
        if (TokenIsWord(tok)) {
            FactorNode *f = NewFactor(interp, arena, FACTOR_SECTION);
            if (!f) return TCL_ERROR;
            *place = f;
            return ParseTensorSection(interp, arena, pos, tokens, ntokens, &f->sectionNode);
        }
        double number;
        if (!QuickDouble(tok, &number) && Tcl_GetDouble(nullptr, tok, &number) != TCL_OK)
            return SetMsg(interp, Err::Parse, "Expecting factor, got \"", tok, "\"");
        FactorNode *f = NewFactor(interp, arena, FACTOR_NUMBER);
        if (!f) return TCL_ERROR;
        f->number = number;
        *place = f;
        ++*pos;
        return TCL_OK;
    }
}

int ParseMoreTensorFactors(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, TermNode *node,
                           int depth) {
    for (;;) {
        node->next = nullptr;
        if (*pos >= ntokens) return TCL_OK;
        const char *tok = tokens[*pos];
        if (!Is(tok, '*') && !Is(tok, '/')) return TCL_OK;
        node->op = tok[0];
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Expected another factor in expression");
        TermNode *n = NewTermNode(interp, arena);
        if (!n) return TCL_ERROR;
        node->next = n;
        if (ParseTensorFactor(interp, arena, pos, tokens, ntokens, &n->factor, depth) != TCL_OK) return TCL_ERROR;
        node = n;
    }
}

int ParseTensorTerm(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, ExprNode *node, int depth) {
    TermNode *t = NewTermNode(interp, arena);
    if (!t) return TCL_ERROR;
    node->term = t;
    if (ParseTensorFactor(interp, arena, pos, tokens, ntokens, &t->factor, depth) != TCL_OK) return TCL_ERROR;
    if (*pos < ntokens) return ParseMoreTensorFactors(interp, arena, pos, tokens, ntokens, t, depth);
    return TCL_OK;
}

int ParseMoreTensorTerms(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, ExprNode *node,
                         int depth) {
    for (;;) {
        node->next = nullptr;
        if (*pos >= ntokens) return TCL_OK;
        const char *tok = tokens[*pos];
        if (!Is(tok, '+') && !Is(tok, '-')) return TCL_OK;
        node->op = tok[0];
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, Err::Parse, "Expected another term in expression");
        ExprNode *n = NewExprNode(interp, arena);
        if (!n) return TCL_ERROR;
        node->next = n;
        if (ParseTensorTerm(interp, arena, pos, tokens, ntokens, n, depth) != TCL_OK) return TCL_ERROR;
        node = n;
    }
}

int ParseTensorExpr(Tcl_Interp *interp, ExprArena &arena, int *pos, char **tokens, int ntokens, ExprNode **place, int depth) {
    ExprNode *e = NewExprNode(interp, arena);
    if (!e) return TCL_ERROR;
    *place = e;
    if (ParseTensorTerm(interp, arena, pos, tokens, ntokens, e, depth) != TCL_OK) return TCL_ERROR;
    if (*pos < ntokens) return ParseMoreTensorTerms(interp, arena, pos, tokens, ntokens, e, depth);
    return TCL_OK;
}

}  // namespace orvex
