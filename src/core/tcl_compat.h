// Small differences between Tcl versions.
//
// The package builds against Tcl 8.6 and against Tcl 9 from the same
// source; everything that differs between the two is decided here.
#ifndef ORVEX_CORE_TCL_COMPAT_H
#define ORVEX_CORE_TCL_COMPAT_H

#include <tcl.h>

#include <climits>
#include <cstdint>
#include <cstring>

#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;  // Tcl 8.6 counts list items and string bytes in int
#endif

// The interpreters a build binds to: any Tcl 8 for a build made with Tcl 8's
// headers, Tcl 9.0 or a later 9.x for one made with Tcl 9's.
#if TCL_MAJOR_VERSION >= 9
#define ORVEX_TCL_VERSIONS "9.0"
#else
#define ORVEX_TCL_VERSIONS "8"
#endif

namespace orvex {

// The longest list the interpreter can hold: asking it for a longer one ends
// the process.  Tcl 8.6 sizes a list's element array in an unsigned int,
// Tcl 9 in a Tcl_Size; a little is kept back for the array's header.
#if TCL_MAJOR_VERSION >= 9
constexpr int64_t kTclListMax = (static_cast<int64_t>(TCL_SIZE_MAX) - 64) / static_cast<int64_t>(sizeof(Tcl_Obj *));
#else
constexpr int64_t kTclListMax = (static_cast<int64_t>(UINT_MAX) - 64) / static_cast<int64_t>(sizeof(Tcl_Obj *));
#endif

// The longest string the interpreter can hold (its length is a Tcl_Size),
// less a margin.
#if TCL_MAJOR_VERSION >= 9
constexpr int64_t kTclStringMax = static_cast<int64_t>(TCL_SIZE_MAX) - 64;
#else
constexpr int64_t kTclStringMax = static_cast<int64_t>(INT_MAX) - 64;
#endif

// The most negative number that Tcl_GetInt and Tcl_GetIntFromObj take (they
// keep its low 32 bits): Tcl 8.6 takes magnitudes up to 4294967295 on both
// sides, Tcl 9 nothing below -2147483648.  Both take up to 4294967295.
#if TCL_MAJOR_VERSION >= 9
constexpr int64_t kTclIntLowest = INT_MIN;
#else
constexpr int64_t kTclIntLowest = -static_cast<int64_t>(UINT_MAX);
#endif

// The index words of lindex and lrange ("end", "end-N", "M+N" ...): Tcl 8.6
// also takes "e" and "en" for "end" and reads the integers of a form as
// 32-bit integers (keeping their low 32 bits); Tcl 9 takes only "end" and
// reads 64-bit integers.
constexpr bool kTclIndexEndAbbrev = TCL_MAJOR_VERSION < 9;
inline bool GetIndexFormInteger(Tcl_Obj *word, int64_t *out) {
#if TCL_MAJOR_VERSION >= 9
    Tcl_WideInt v;
    const bool ok = Tcl_GetWideIntFromObj(nullptr, word, &v) == TCL_OK;
#else
    int v;
    const bool ok = Tcl_GetIntFromObj(nullptr, word, &v) == TCL_OK;
#endif
    if (ok) *out = v;
    return ok;
}

// Text read from a channel takes a byte that is not valid in the channel's
// encoding as the character with that byte's code, as Tcl 8.6 does.  Tcl 9
// channels refuse such bytes by default (their "strict" profile): for one
// read the channel is switched to Tcl 9's "tcl8" profile, which reads them
// the 8.6 way, and then given back its own.  Nothing to do under 8.6.
class Tcl8Text {
public:
#if TCL_MAJOR_VERSION >= 9
    explicit Tcl8Text(Tcl_Channel chan) : chan_(chan) {
        Tcl_DStringInit(&saved_);
        if (Tcl_GetChannelOption(nullptr, chan_, "-profile", &saved_) == TCL_OK &&
            std::strcmp(Tcl_DStringValue(&saved_), "tcl8") != 0)
            switched_ = Tcl_SetChannelOption(nullptr, chan_, "-profile", "tcl8") == TCL_OK;
    }
    ~Tcl8Text() {
        if (switched_) Tcl_SetChannelOption(nullptr, chan_, "-profile", Tcl_DStringValue(&saved_));
        Tcl_DStringFree(&saved_);
    }
#else
    explicit Tcl8Text(Tcl_Channel) {}
#endif
    Tcl8Text(const Tcl8Text &) = delete;
    Tcl8Text &operator=(const Tcl8Text &) = delete;

#if TCL_MAJOR_VERSION >= 9
private:
    Tcl_Channel chan_;
    Tcl_DString saved_;
    bool switched_ = false;
#endif
};

}  // namespace orvex

#endif
