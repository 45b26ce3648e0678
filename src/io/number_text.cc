// Number text of ASCII tensor files.
//
// Formatting uses std::to_chars in general format, which is defined to give
// the digits, exponent and trailing-zero removal of printf's %g with the
// same precision; the field is then right-aligned as printf's width does.
// Non-finite values, whose spelling is the C library's, go through snprintf.
//
// Parsing takes only forms on which Tcl and the C++ library cannot differ:
// both round a decimal number correctly, and a number without a point or an
// exponent is an integer to Tcl, converted to double afterwards (so "-0"
// reads as 0, not -0).
#include "io/number_text.h"

#include "core/tcl_compat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvex {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Skips blanks from both ends of [*b, *e); false when nothing remains.
bool Trim(const char **b, const char **e) {
    const char *p = *b, *q = *e;
    while (p < q && Blank(*p)) p++;
    while (q > p && Blank(q[-1])) q--;
    *b = p;
    *e = q;
    return p < q;
}

}  // namespace

int FormatValueLine(char *out, double v, bool single) {
    if (!std::isfinite(v))
        return std::snprintf(out, kMaxValueLine, single ? "%15.8g\n" : "%25.17g\n", v);
    const int width = single ? 15 : 25;
    char digits[kMaxValueLine];
    std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, single ? 8 : 17);
    int len = static_cast<int>(r.ptr - digits);
    int pad = len < width ? width - len : 0;
    std::memset(out, ' ', static_cast<size_t>(pad));
    std::memcpy(out + pad, digits, static_cast<size_t>(len));
    out[pad + len] = '\n';
    return pad + len + 1;
}

bool ParsePlainDouble(const char *b, const char *e, double *v) {
    if (!Trim(&b, &e)) return false;
    const char *p = b;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    const char *intStart = p;
    while (p < e && Digit(*p)) p++;
    const int intDigits = static_cast<int>(p - intStart);
    bool nonzero = false;
    for (const char *q = intStart; q < p; q++) nonzero |= *q != '0';
    // A leading zero before further digits is left to Tcl: an octal or an
    // invalid integer to Tcl 8.6, a decimal one to Tcl 9.
    if (intDigits > 1 && *intStart == '0') return false;
    bool point = false, exponent = false;
    int fracDigits = 0;
    if (p < e && *p == '.') {
        point = true;
        const char *f = ++p;
        while (p < e && Digit(*p)) {
            nonzero |= *p != '0';
            p++;
        }
        fracDigits = static_cast<int>(p - f);
    }
    if (intDigits + fracDigits == 0) return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        exponent = true;
        p++;
        if (p < e && (*p == '+' || *p == '-')) p++;
        const char *x = p;
        while (p < e && Digit(*p)) p++;
        if (p == x || p - x > 4) return false;
    }
    if (p != e) return false;
    if (!point && !exponent) {
        // An integer: Tcl converts its value to double.
        if (intDigits > 18) return false;
        uint64_t m = 0;
        for (const char *q = intStart; q < e; q++) m = m * 10 + static_cast<uint64_t>(*q - '0');
        double d = static_cast<double>(m);
        *v = (neg && m != 0) ? -d : d;
        return true;
    }
    double d;
    std::from_chars_result r = std::from_chars(neg ? intStart - 1 : intStart, e, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e) return false;
    // Overflow and underflow are left to Tcl's own rules.
    if (!std::isfinite(d) || (d == 0.0 && nonzero)) return false;
    *v = d;
    return true;
}

bool ParsePlainInt(const char *b, const char *e, int *v) {
    if (!Trim(&b, &e)) return false;
    const char *p = b;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    const int n = static_cast<int>(e - p);
    if (n < 1 || n > 10 || (n > 1 && *p == '0')) return false;
    uint64_t m = 0;
    for (const char *q = p; q < e; q++) {
        if (!Digit(*q)) return false;
        m = m * 10 + static_cast<uint64_t>(*q - '0');
    }
    // Tcl_GetInt takes the numbers from kTclIntLowest to UINT_MAX and keeps
    // the low 32 bits.
    if (m > (neg ? static_cast<uint64_t>(-kTclIntLowest) : 0xFFFFFFFFull)) return false;
    uint32_t bits = static_cast<uint32_t>(neg ? 0 - m : m);
    *v = static_cast<int>(bits);
    return true;
}

bool ParseNonFinite(const char *s, double *v) {
    const bool neg = *s == '-';
    if (neg) s++;
    auto is = [s](const char *word) {
        size_t i = 0;
        for (; word[i]; i++)
            if (s[i] == '\0' || (s[i] | 0x20) != word[i]) return false;
        return s[i] == '\0';
    };
    double r;
    if (is("nan")) r = std::numeric_limits<double>::quiet_NaN();
    else if (is("inf") || is("infinity")) r = std::numeric_limits<double>::infinity();
    else return false;
    *v = neg ? -r : r;
    return true;
}

}  // namespace orvex
