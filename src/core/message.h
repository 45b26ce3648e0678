// Error messages assembled from pieces.
//
// SetMsg(interp, Err::Index, "Index ", v, " at position ", p, " is out of
// range") builds one Tcl string object: strings are appended as text,
// integers as Tcl integer objects, Tcl objects as their string form.  It
// becomes the interpreter's result; the call returns TCL_ERROR so that
// callers can write `return SetMsg(...)`.
//
// Every error the package raises also carries an error code, a list
// {ORVEX CLASS ?DETAIL ...?}, and SetMsg takes no message without one:
// SetMsg(interp, Err::Shape, "Tensors are ...") sets {ORVEX SHAPE};
// SetMsg(interp, Code(Err::NotFound, name), ...) adds the name as a
// detail; IoCode() makes {ORVEX IO ENOENT {no such file or directory}} from
// the error number the system gave.  Where a Tcl call has already left its
// own message and code (an integer that does not parse, say), the caller
// returns TCL_ERROR and keeps both.
#ifndef ORVEX_CORE_MESSAGE_H
#define ORVEX_CORE_MESSAGE_H

#include <cstdint>
#include <type_traits>

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

inline void AppendPiece(Tcl_Obj *msg, const char *s) { Tcl_AppendToObj(msg, s, -1); }
inline void AppendPiece(Tcl_Obj *msg, Tcl_Obj *o) { Tcl_AppendObjToObj(msg, o); }
inline void AppendPiece(Tcl_Obj *msg, char c) { Tcl_AppendToObj(msg, &c, 1); }
inline void AppendPiece(Tcl_Obj *msg, int n) {
    Tcl_Obj *num = Tcl_NewIntObj(n);
    Tcl_IncrRefCount(num);
    Tcl_AppendObjToObj(msg, num);
    Tcl_DecrRefCount(num);
}
inline void AppendPiece(Tcl_Obj *msg, long long n) {
    Tcl_Obj *num = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n));
    Tcl_IncrRefCount(num);
    Tcl_AppendObjToObj(msg, num);
    Tcl_DecrRefCount(num);
}

// The classes of error codes, the second word of every code.
enum class Err { Usage, Value, Shape, Index, Limit, Memory, NotFound, Exists, Io, Format, Parse, Changed, Safe };

inline const char *ErrWord(Err e) {
    static const char *const words[] = {"USAGE",    "VALUE",  "SHAPE",  "INDEX",  "LIMIT",   "MEMORY", "NOTFOUND",
                                        "EXISTS",   "IO",     "FORMAT", "PARSE",  "CHANGED", "SAFE"};
    return words[static_cast<int>(e)];
}

// A class and up to two details (strings or Tcl objects).
class Code {
  public:
    Code(Err e) : cls_(e) {}  // NOLINT: a bare class converts
    Code(Err e, const char *d1, const char *d2 = nullptr) : cls_(e), s1_(d1), s2_(d2) {}
    Code(Err e, Tcl_Obj *d1) : cls_(e), o1_(d1) {}

    Err cls() const { return cls_; }

    void Set(Tcl_Interp *interp) const {
        if (!interp) return;
        Tcl_Obj *code = Tcl_NewListObj(0, nullptr);
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj("ORVEX", -1));
        Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(ErrWord(cls_), -1));
        if (s1_) Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(s1_, -1));
        if (o1_) Tcl_ListObjAppendElement(nullptr, code, Tcl_DuplicateObj(o1_));
        if (s2_) Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(s2_, -1));
        Tcl_SetObjErrorCode(interp, code);
    }

  private:
    Err cls_;
    const char *s1_ = nullptr;
    const char *s2_ = nullptr;
    Tcl_Obj *o1_ = nullptr;
};

// {ORVEX IO <errno name> <errno message>} for the error number the last
// failed system or channel call left; {ORVEX IO} when it left none.
inline Code IoCode() {
    int e = Tcl_GetErrno();
    if (e == 0) return Code(Err::Io);
    return Code(Err::Io, Tcl_ErrnoId(), Tcl_ErrnoMsg(e));
}

// Sets only the code, for an error whose message is already the result.
inline int SetCode(Tcl_Interp *interp, const Code &code) {
    code.Set(interp);
    return TCL_ERROR;
}

template <class... P>
Tcl_Obj *MakeMsg(const P &...pieces) {
    Tcl_Obj *msg = Tcl_NewObj();
    (AppendPiece(msg, pieces), ...);
    return msg;
}

template <class... P>
int SetMsg(Tcl_Interp *interp, Err cls, const P &...pieces) {
    if (interp) {
        Tcl_SetObjResult(interp, MakeMsg(pieces...));
        Code(cls).Set(interp);
    }
    return TCL_ERROR;
}

template <class... P>
int SetMsg(Tcl_Interp *interp, const Code &code, const P &...pieces) {
    if (interp) {
        Tcl_SetObjResult(interp, MakeMsg(pieces...));
        code.Set(interp);
    }
    return TCL_ERROR;
}

}  // namespace orvex

#endif
