// orvex::expr: statements of the index-notation language.  All arguments
// are tokenized into one list, every statement is parsed before any runs,
// and the statements then run in order, each evaluated completely before
// its value is stored.  A failing statement stops the command; what the
// statements before it stored stays.
#include <cstring>

#include "cmd/commands.h"
#include "core/message.h"
#include "core/storage.h"
#include "expr/direct.h"
#include "expr/parse_tree.h"

namespace orvex {

namespace {

struct StatementList {
    ExprStatement **items = nullptr;
    int count = 0;
    int capacity = 0;
};

// Appends a new empty statement (room for 8 at first, doubling; the old
// array stays in the arena).
ExprStatement *NewStatement(Tcl_Interp *interp, ExprArena &arena, StatementList *list) {
    if (list->count == list->capacity) {
        if (list->capacity > (1 << 28)) {
            SetMsg(interp, Err::Limit, kTooLargeMsg);
            return nullptr;
        }
        int cap = list->capacity ? list->capacity * 2 : 8;
        ExprStatement **grown =
            static_cast<ExprStatement **>(arena.AllocRaw(interp, sizeof(ExprStatement *) * static_cast<size_t>(cap)));
        if (!grown) return nullptr;
        if (list->count) std::memcpy(grown, list->items, sizeof(ExprStatement *) * list->count);
        list->items = grown;
        list->capacity = cap;
    }
    ExprStatement *st = arena.New<ExprStatement>(interp);
    if (!st) return nullptr;
    list->items[list->count++] = st;
    return st;
}

int ParseStatements(Tcl_Interp *interp, ExprArena &arena, char **tokens, int ntokens, StatementList *list) {
    int pos = 0;
    while (pos < ntokens) {
        ExprStatement *st = NewStatement(interp, arena, list);
        if (!st) return TCL_ERROR;
        if (ParseTensorSection(interp, arena, &pos, tokens, ntokens, &st->target) != TCL_OK) return TCL_ERROR;
        if (pos >= ntokens) return SetMsg(interp, Err::Parse, "No assignment operator");
        int k = 0;
        while (assignOpList[k] && std::strcmp(assignOpList[k], tokens[pos]) != 0) k++;
        if (!assignOpList[k]) return SetMsg(interp, Err::Parse, "Expecting assignment op, didn't get one");
        std::strcpy(st->op, assignOpList[k]);
        pos++;
        if (pos >= ntokens) return SetMsg(interp, Err::Parse, "No expression follows assignment operator");
        if (ParseTensorExpr(interp, arena, &pos, tokens, ntokens, &st->expr, 0) != TCL_OK) return TCL_ERROR;
        if (pos >= ntokens) break;
        if (std::strcmp(tokens[pos], ";") != 0) return SetMsg(interp, Err::Parse, "Expecting \";\"");
        pos++;
    }
    return TCL_OK;
}

}  // namespace

}  // namespace orvex

using namespace orvex;

extern "C" int ExprCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    // Tokens, tree and intermediate tensors: all released with the arena,
    // on every path.
    ExprArena arena;
    char **tokens = nullptr;
    int ntokens = 0;
    if (Tokenize(interp, arena, objc, objv, &tokens, &ntokens) != TCL_OK) return TCL_ERROR;
    StatementList list;
    if (ParseStatements(interp, arena, tokens, ntokens, &list) != TCL_OK) return TCL_ERROR;
    for (int i = 0; i < list.count; i++) {
        ExprStatement *st = list.items[i];
        bool done = false;
        if (RunCallStatement(interp, arena, st, &done) != TCL_OK) return TCL_ERROR;
        if (!done && RunProductStatement(interp, arena, st, &done) != TCL_OK) return TCL_ERROR;
        if (!done && EvalTensorExpr(interp, arena, st->expr) != TCL_OK) return TCL_ERROR;
        if (!done && AssignTensorSection(interp, st) != TCL_OK) return TCL_ERROR;
        // Done with this statement: its value goes at once.
        FreeTensorValue(&st->expr->value);
    }
    return TCL_OK;
}
