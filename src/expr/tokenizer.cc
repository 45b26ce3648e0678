// The tokenizer of orvex::expr: the command's arguments become one list of
// token strings.  Tokens are numbers (digits, optional fraction, optional
// exponent; never a sign), words (letter or "_", then letters, digits and
// "_"), the punctuation "():,;=" and the operators "+-*/", each optionally
// followed by "=".  Classification is that of the "C" locale: bytes from
// 0x80 upward are neither letters, digits nor whitespace.
#include <cstring>

#include "core/message.h"
#include "core/storage.h"
#include "expr/parse_tree.h"

namespace orvex {

namespace {

// Character classes, one table lookup per character.
enum : unsigned char { kSpace = 1, kDigit = 2, kWordStart = 4, kWordChar = 8, kPunct = 16, kOperator = 32 };

struct ClassTable {
    unsigned char c[256];
    constexpr ClassTable() : c() {
        for (int i = '0'; i <= '9'; i++) c[i] = kDigit | kWordChar;
        for (int i = 'A'; i <= 'Z'; i++) c[i] = kWordStart | kWordChar;
        for (int i = 'a'; i <= 'z'; i++) c[i] = kWordStart | kWordChar;
        c[static_cast<int>('_')] = kWordStart | kWordChar;
        const char *space = " \t\n\v\f\r", *punct = "():,;=", *ops = "+-*/";
        for (const char *s = space; *s; s++) c[static_cast<unsigned char>(*s)] = kSpace;
        for (const char *s = punct; *s; s++) c[static_cast<unsigned char>(*s)] = kPunct;
        for (const char *s = ops; *s; s++) c[static_cast<unsigned char>(*s)] = kOperator;
    }
};
constexpr ClassTable kClass;

inline unsigned char ClassOf(char c) { return kClass.c[static_cast<unsigned char>(c)]; }
inline bool IsDigit(char c) { return ClassOf(c) & kDigit; }

struct TokenList {
    char **tokens = nullptr;
    int count = 0;
    int capacity = 0;
    char *text = nullptr;   // where the next token's text goes
};

// Appends the len bytes at s as the next token.  The pointer array doubles
// when full (the old one stays in the arena), so a long statement costs
// linear time; the text goes to the argument's text buffer.
inline int Append(Tcl_Interp *interp, ExprArena &arena, TokenList *list, const char *s, size_t len) {
    if (list->count == list->capacity) {
        if (list->capacity > (1 << 29)) return SetMsg(interp, Err::Limit, kTooLargeMsg);
        int cap = list->capacity ? list->capacity * 2 : 32;
        char **grown = static_cast<char **>(arena.AllocRaw(interp, sizeof(char *) * static_cast<size_t>(cap)));
        if (!grown) return TCL_ERROR;
        if (list->count) std::memcpy(grown, list->tokens, sizeof(char *) * list->count);
        list->tokens = grown;
        list->capacity = cap;
    }
    char *tok = list->text;
    if (len <= 8) {
        for (size_t i = 0; i < len; i++) tok[i] = s[i];
    } else {
        std::memcpy(tok, s, len);
    }
    tok[len] = '\0';
    list->text += len + 1;
    list->tokens[list->count++] = tok;
    return TCL_OK;
}

// "Illegal character \"c\"" with the whole (UTF-8) character at p.
int IllegalChar(Tcl_Interp *interp, const char *p, const char *end, const char *suffix) {
    int len = 1;
    if (static_cast<unsigned char>(*p) >= 0x80) {
        Tcl_UniChar ch;
        len = Tcl_UtfToUniChar(p, &ch);
        if (len < 1 || p + len > end) len = 1;
    }
    Tcl_Obj *msg = Tcl_NewStringObj("Illegal character \"", -1);
    Tcl_AppendToObj(msg, p, len);
    Tcl_AppendToObj(msg, "\"", 1);
    Tcl_AppendToObj(msg, suffix, -1);
    Tcl_SetObjResult(interp, msg);
    return SetCode(interp, Err::Parse);
}

int TokenizeText(Tcl_Interp *interp, ExprArena &arena, const char *p, const char *end, TokenList *list) {
    while (p < end) {
        const unsigned char cls = ClassOf(*p);
        if (cls & kSpace) {
            p++;
            continue;
        }
        const char *start = p;
        if (cls & kDigit) {
            while (p < end && IsDigit(*p)) p++;
            if (p < end && *p == '.') {
                p++;
                while (p < end && IsDigit(*p)) p++;
            }
            if (p < end && (*p == 'e' || *p == 'E')) {
                p++;
                if (p < end && (*p == '+' || *p == '-')) p++;
                if (p == end) return SetMsg(interp, Err::Parse, "Premature end of floating-point number");
                if (!IsDigit(*p)) return IllegalChar(interp, p, end, " in float exponent");
                while (p < end && IsDigit(*p)) p++;
            }
        } else if (cls & kWordStart) {
            p++;
            while (p < end && (ClassOf(*p) & kWordChar)) p++;
        } else if (cls & kPunct) {
            p++;
        } else if (cls & kOperator) {
            p++;
            if (p < end && *p == '=') p++;
        } else {
            return IllegalChar(interp, p, end, "");
        }
        if (Append(interp, arena, list, start, static_cast<size_t>(p - start)) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace

int Tokenize(Tcl_Interp *interp, ExprArena &arena, int objc, Tcl_Obj *const objv[], char ***tokens, int *count) {
    TokenList list;
    for (int i = 1; i < objc; i++) {
        Tcl_Size len = 0;
        const char *text = Tcl_GetStringFromObj(objv[i], &len);
        if (len == 0) continue;
        // Each token takes its bytes and a NUL; there are at most len tokens.
        list.text = static_cast<char *>(arena.AllocRaw(interp, 2 * static_cast<uint64_t>(len)));
        if (!list.text) return TCL_ERROR;
        if (TokenizeText(interp, arena, text, text + len, &list) != TCL_OK) return TCL_ERROR;
    }
    *tokens = list.tokens;
    *count = list.count;
    return TCL_OK;
}

}  // namespace orvex
