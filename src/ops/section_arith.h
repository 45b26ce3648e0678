#ifndef ORVEX_OPS_SECTION_ARITH_H
#define ORVEX_OPS_SECTION_ARITH_H

#include "core/section_geometry.h"
#include "orvex.h"

namespace orvex {

// The shape check of section copy and arithmetic, with its messages.
int CheckSectionMatch(Tcl_Interp *interp, const SectionShape &dst, const SectionShape &src);

int SectionOpTensor(Tcl_Interp *interp, Tensor *dst, const int *dlo, const int *dhi, int op,
                    const Tensor *src, const int *slo, const int *shi);
void SectionOpScalar(Tensor *t, const int *lo, const int *hi, int op, double value);

}  // namespace orvex

#endif
