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

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct TokenList {
    char **tokens = nullptr;
    int count = 0;
    int capacity = 0;
};

// Appends a copy of len bytes at s.  The array starts with room for 20
// tokens and doubles when full, so a long statement costs linear time.
int Append(Tcl_Interp *interp, TokenList *list, const char *s, size_t len) {
    if (list->count == list->capacity) {
        if (list->capacity > (1 << 29)) return SetMsg(interp, kTooLargeMsg);
        int cap = list->capacity ? list->capacity * 2 : 20;
        char **grown = static_cast<char **>(StorageAlloc(interp, sizeof(char *) * static_cast<uint64_t>(cap)));
        if (!grown) return TCL_ERROR;
        if (list->count) std::memcpy(grown, list->tokens, sizeof(char *) * list->count);
        StorageFree(list->tokens);
        list->tokens = grown;
        list->capacity = cap;
    }
    char *tok = dupstr(interp, s, len);
    if (!tok) return TCL_ERROR;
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
    return TCL_ERROR;
}

int TokenizeText(Tcl_Interp *interp, const char *p, const char *end, TokenList *list) {
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (IsSpace(c)) {
            p++;
            continue;
        }
        const char *start = p;
        if (IsDigit(c)) {
            while (p < end && IsDigit(static_cast<unsigned char>(*p))) p++;
            if (p < end && *p == '.') {
                p++;
                while (p < end && IsDigit(static_cast<unsigned char>(*p))) p++;
            }
            if (p < end && (*p == 'e' || *p == 'E')) {
                p++;
                if (p < end && (*p == '+' || *p == '-')) p++;
                if (p == end) return SetMsg(interp, "Premature end of floating-point number");
                if (!IsDigit(static_cast<unsigned char>(*p)))
                    return IllegalChar(interp, p, end, " in float exponent");
                while (p < end && IsDigit(static_cast<unsigned char>(*p))) p++;
            }
        } else if (IsLetter(c) || c == '_') {
            p++;
            while (p < end) {
                unsigned char d = static_cast<unsigned char>(*p);
                if (!IsLetter(d) && !IsDigit(d) && d != '_') break;
                p++;
            }
        } else if (std::strchr("():,;=", c) && c != '\0') {
            p++;
        } else if (std::strchr("+-*/", c) && c != '\0') {
            p++;
            if (p < end && *p == '=') p++;
        } else {
            return IllegalChar(interp, p, end, "");
        }
        if (Append(interp, list, start, static_cast<size_t>(p - start)) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace

char *dupstr(Tcl_Interp *interp, const char *s, size_t len) {
    char *copy = static_cast<char *>(StorageAlloc(interp, static_cast<uint64_t>(len) + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

char *dupstr(Tcl_Interp *interp, const char *s) { return dupstr(interp, s, std::strlen(s)); }

void FreeString(char *s) { StorageFree(s); }

void FreeTokenList(int count, char **tokens) {
    if (!tokens) return;
    for (int i = 0; i < count; i++) FreeString(tokens[i]);
    StorageFree(tokens);
}

int Tokenize(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], char ***tokens, int *count) {
    TokenList list;
    for (int i = 1; i < objc; i++) {
        int len = 0;
        const char *text = Tcl_GetStringFromObj(objv[i], &len);
        if (TokenizeText(interp, text, text + len, &list) != TCL_OK) {
            FreeTokenList(list.count, list.tokens);
            return TCL_ERROR;
        }
    }
    *tokens = list.tokens;
    *count = list.count;
    return TCL_OK;
}

}  // namespace orvex
