// Value lines of ASCII tensor files: formatting, and the common plain forms
// of numbers parsed without going through a Tcl list and Tcl_GetDouble or
// Tcl_GetInt.
#ifndef ORVEX_IO_NUMBER_TEXT_H
#define ORVEX_IO_NUMBER_TEXT_H

namespace orvex {

// Longest line FormatValueLine writes, newline included.
constexpr int kMaxValueLine = 32;

// Writes the value line of a "double" ("%25.17g\n") or, with single set, of
// a "float" element widened to double ("%15.8g\n"), byte for byte as printf
// gives it; returns its length.
int FormatValueLine(char *out, double v, bool single);

// The text [b, e) of one line, when it is a number in a form whose value is
// certain to be the one Tcl_GetDouble (or Tcl_GetInt) gives for the line's
// single list item: a decimal number between blanks.  Returns false for
// anything else (hexadecimal, octal, leading zeros, huge or tiny values,
// Inf, several words, braces ...), which the caller then reads the Tcl way.
bool ParsePlainDouble(const char *b, const char *e, double *v);
bool ParsePlainInt(const char *b, const char *e, int *v);

// The words that FormatValueLine writes for values that are not finite, as
// the single item of a value line: "nan", "inf" and "infinity" in any case,
// each with or without a leading "-".  "-nan" gives a NaN with its sign bit
// set.  False for any other word.
bool ParseNonFinite(const char *s, double *v);

}  // namespace orvex

#endif
