// The recursive-descent parser of orvex::expr.  Each function takes the
// position in the token list, advances it past what it recognised and
// hangs a new node into the tree.  Chains of terms and of factors are read
// by loops; only parenthesised factors and unary minus nest, and a factor
// nested deeper than kMaxNesting is refused, so the C stack stays bounded
// whatever the input.  On failure the message is in the interpreter's
// result and whatever was built stays in the tree for the caller to free.
#include <cstring>

#include "core/message.h"
#include "core/storage.h"
#include "expr/parse_tree.h"

namespace orvex {

namespace {

inline bool Is(const char *tok, const char *s) { return std::strcmp(tok, s) == 0; }

template <class T>
T *NewRecord() {
    T *p = reinterpret_cast<T *>(Tcl_Alloc(sizeof(T)));
    std::memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
}

FactorNode *NewFactor(int kind) {
    FactorNode *f = NewRecord<FactorNode>();
    f->kind = kind;
    InitValue(&f->value);
    return f;
}

ExprNode *NewExprNode() {
    ExprNode *e = NewRecord<ExprNode>();
    InitValue(&e->value);
    return e;
}

TermNode *NewTermNode() {
    TermNode *t = NewRecord<TermNode>();
    InitValue(&t->value);
    return t;
}

// A bound: "end" (-1) or a non-negative integer.
int ReadBound(Tcl_Interp *interp, const char *tok, int *bound) {
    if (Is(tok, "end")) {
        *bound = -1;
        return TCL_OK;
    }
    if (Tcl_GetInt(interp, tok, bound) != TCL_OK) return TCL_ERROR;
    if (*bound < 0) return SetMsg(interp, "Indices cannot be negative");
    return TCL_OK;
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

int AddRangeToIndexSet(Tcl_Interp *interp, IndexSet *set, const IndexRange &range) {
    if (set->count == set->capacity) {
        // Room for 10 ranges at first, doubling afterwards.
        if (set->capacity > (1 << 28)) return SetMsg(interp, kTooLargeMsg);
        int cap = set->capacity ? set->capacity * 2 : 10;
        IndexRange *grown =
            static_cast<IndexRange *>(StorageAlloc(interp, sizeof(IndexRange) * static_cast<uint64_t>(cap)));
        if (!grown) return TCL_ERROR;
        if (set->count) std::memcpy(grown, set->ranges, sizeof(IndexRange) * set->count);
        StorageFree(set->ranges);
        set->ranges = grown;
        set->capacity = cap;
    }
    set->ranges[set->count++] = range;
    return TCL_OK;
}

int ParseRange(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, IndexSet *set) {
    IndexRange r;
    int bound;
    if (ReadBound(interp, tokens[*pos], &bound) != TCL_OK) return TCL_ERROR;
    r.low = r.high = bound;
    r.step = 1;
    ++*pos;
    if (*pos >= ntokens) return SetMsg(interp, "Premature end of index range");
    if (Is(tokens[*pos], ":")) {
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, "Premature end of index range");
        if (ReadBound(interp, tokens[*pos], &bound) != TCL_OK) return TCL_ERROR;
        r.high = bound;
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, "Premature end of index range");
        if (Is(tokens[*pos], ":")) {
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, "Premature end of index range");
            bool negate = false;
            if (Is(tokens[*pos], "-")) {
                ++*pos;
                if (*pos >= ntokens) return SetMsg(interp, "No number after \"-\" in index range step");
                negate = true;
            }
            int step;
            if (Tcl_GetInt(interp, tokens[*pos], &step) != TCL_OK) return TCL_ERROR;
            ++*pos;
            if (negate) step = static_cast<int>(0u - static_cast<unsigned>(step));
            // A step of 0 would never leave its first index.
            if (step == 0) return SetMsg(interp, "Index range step cannot be 0");
            r.step = step;
        }
    }
    return AddRangeToIndexSet(interp, set, r);
}

int ParseTensorSection(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, SectionNode **place) {
    if (!TokenIsWord(tokens[*pos])) return SetMsg(interp, "Expecting word, didn't get one.");
    SectionNode *s = NewRecord<SectionNode>();
    InitValue(&s->value);
    *place = s;
    s->name = dupstr(interp, tokens[*pos]);
    if (!s->name) return TCL_ERROR;
    ++*pos;
    if (*pos >= ntokens) return SetMsg(interp, "No \"(\" found.");
    if (!Is(tokens[*pos], "(")) return SetMsg(interp, "Expecting \"(\", got something else.");
    ++*pos;
    if (*pos >= ntokens) return SetMsg(interp, "Missing index");
    if (Is(tokens[*pos], ")")) {
        ++*pos;
        return TCL_OK;
    }
    for (;;) {
        if (s->nIndices == TENSOR_MAX_ORDER) return SetMsg(interp, "Too many indices");
        if (!TokenIsWord(tokens[*pos])) return SetMsg(interp, "Expected word, didn't get one");
        int d = s->nIndices;
        s->indexNames[d] = dupstr(interp, tokens[*pos]);
        if (!s->indexNames[d]) return TCL_ERROR;
        // Counted at once, so that the release sees this index's set too.
        s->nIndices++;
        IndexSet *set = &s->indexSets[d];
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, "Premature end of index list");
        if (!Is(tokens[*pos], "=")) {
            IndexRange whole = {0, -1, 1};
            if (AddRangeToIndexSet(interp, set, whole) != TCL_OK) return TCL_ERROR;
        } else {
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, "'=' not followed by index set");
            if (!Is(tokens[*pos], "(")) {
                if (ParseRange(interp, pos, tokens, ntokens, set) != TCL_OK) return TCL_ERROR;
            } else {
                ++*pos;
                if (*pos >= ntokens) return SetMsg(interp, "'(' not followed by index set");
                for (;;) {
                    if (ParseRange(interp, pos, tokens, ntokens, set) != TCL_OK) return TCL_ERROR;
                    if (*pos >= ntokens) return SetMsg(interp, "Premature end of index set");
                    if (Is(tokens[*pos], ")")) {
                        ++*pos;
                        break;
                    }
                    if (!Is(tokens[*pos], ",")) return SetMsg(interp, "Expected comma, didn't get one");
                    ++*pos;
                    if (*pos >= ntokens) return SetMsg(interp, "Premature end of index set");
                }
            }
        }
        if (*pos >= ntokens) return SetMsg(interp, "Premature end of index list");
        if (Is(tokens[*pos], ")")) {
            ++*pos;
            return TCL_OK;
        }
        if (!Is(tokens[*pos], ",")) return SetMsg(interp, "Expected ',' or ')'");
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, "Premature end of index list");
    }
}

int ParseTensorFactor(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, FactorNode **place,
                      int depth) {
    // A run of unary minus signs is read by this loop, one level each.
    for (;;) {
        if (depth > kMaxNesting) return SetMsg(interp, "Expression is nested too deeply");
        const char *tok = tokens[*pos];
        if (Is(tok, "-")) {
            FactorNode *f = NewFactor(FACTOR_NEGATION);
            *place = f;
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, "Expected factor after \"-\"");
            place = &f->operand;
            depth++;
            continue;
        }
        if (Is(tok, "(")) {
            FactorNode *f = NewFactor(FACTOR_PAREN);
            *place = f;
            ++*pos;
            if (*pos >= ntokens) return SetMsg(interp, "Expected expression after \"(\"");
            if (ParseTensorExpr(interp, pos, tokens, ntokens, &f->expr, depth + 1) != TCL_OK) return TCL_ERROR;
            if (*pos >= ntokens) return SetMsg(interp, "Missing right paren");
            if (!Is(tokens[*pos], ")")) return SetMsg(interp, "Expected right paren, didn't get one");
            ++*pos;
            return TCL_OK;
        }
        if (TokenIsWord(tok)) {
            FactorNode *f = NewFactor(FACTOR_SECTION);
            *place = f;
            return ParseTensorSection(interp, pos, tokens, ntokens, &f->sectionNode);
        }
        double number;
        if (Tcl_GetDouble(nullptr, tok, &number) != TCL_OK)
            return SetMsg(interp, "Expecting factor, got \"", tok, "\"");
        FactorNode *f = NewFactor(FACTOR_NUMBER);
        f->number = number;
        *place = f;
        ++*pos;
        return TCL_OK;
    }
}

int ParseMoreTensorFactors(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, TermNode *node,
                           int depth) {
    for (;;) {
        node->next = nullptr;
        if (*pos >= ntokens) return TCL_OK;
        const char *tok = tokens[*pos];
        if (!Is(tok, "*") && !Is(tok, "/")) return TCL_OK;
        node->op = tok[0];
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, "Expected another factor in expression");
        TermNode *n = NewTermNode();
        node->next = n;
        if (ParseTensorFactor(interp, pos, tokens, ntokens, &n->factor, depth) != TCL_OK) return TCL_ERROR;
        node = n;
    }
}

int ParseTensorTerm(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, ExprNode *node, int depth) {
    TermNode *t = NewTermNode();
    node->term = t;
    if (ParseTensorFactor(interp, pos, tokens, ntokens, &t->factor, depth) != TCL_OK) return TCL_ERROR;
    if (*pos < ntokens) return ParseMoreTensorFactors(interp, pos, tokens, ntokens, t, depth);
    return TCL_OK;
}

int ParseMoreTensorTerms(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, ExprNode *node,
                         int depth) {
    for (;;) {
        node->next = nullptr;
        if (*pos >= ntokens) return TCL_OK;
        const char *tok = tokens[*pos];
        if (!Is(tok, "+") && !Is(tok, "-")) return TCL_OK;
        node->op = tok[0];
        ++*pos;
        if (*pos >= ntokens) return SetMsg(interp, "Expected another term in expression");
        ExprNode *n = NewExprNode();
        node->next = n;
        if (ParseTensorTerm(interp, pos, tokens, ntokens, n, depth) != TCL_OK) return TCL_ERROR;
        node = n;
    }
}

int ParseTensorExpr(Tcl_Interp *interp, int *pos, char **tokens, int ntokens, ExprNode **place, int depth) {
    ExprNode *e = NewExprNode();
    *place = e;
    if (ParseTensorTerm(interp, pos, tokens, ntokens, e, depth) != TCL_OK) return TCL_ERROR;
    if (*pos < ntokens) return ParseMoreTensorTerms(interp, pos, tokens, ntokens, e, depth);
    return TCL_OK;
}

}  // namespace orvex
