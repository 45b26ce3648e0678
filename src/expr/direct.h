// Kernels of orvex::expr that work straight on a tensor's storage: the
// reductions, over an intermediate value or a plain section of an input
// tensor, statements  y(...) = f(x(...))  that store a function of a
// plain section straight into the target, and products of two sections
// formed in the target's storage.
//
// Both cut their work into pieces over the elements they produce, each
// element computed inside one piece in the order the plain loop uses, so
// the bits never depend on the thread count.
#ifndef ORVEX_EXPR_DIRECT_H
#define ORVEX_EXPR_DIRECT_H

#include <cstdint>

#include "expr/parse_tree.h"

namespace orvex {

// An affine view of elements: element (o[0], ..., o[n-1]) of the view is
// data[base + sum of o[d] * step[d]], of element type `type`, converted to
// double by the type's reader.
struct StridedView {
    const void *data;
    int type;
    int64_t base;
    int n;
    int count[TENSOR_MAX_ORDER];
    int64_t step[TENSOR_MAX_ORDER];
};

// True when every index set of the section is one range.
bool AffineRanges(const SectionNode *s);
// The view of a resolved, checked affine section of its tensor.
void SectionView(const SectionNode *s, StridedView *v);
// The view of an intermediate "double" tensor in storage order.
void IntermediateView(const Tensor *t, StridedView *v);

// Reduces the view over the positions marked in reduced (kind a
// ReduceKind) into out, in row-major order of the kept positions.  Every
// result element starts from 0.0 (sum, mean), 1.0 (prod) or its first term
// (max, min; the caller has refused an empty range) and takes its terms in
// row-major order of the reduced positions; a mean is then divided by the
// number of terms.  scratch holds ReduceScratch(...) doubles (it may be null
// when that is 0).
void ReduceView(const StridedView &body, const bool *reduced, int kind, double *out, double *scratch);
// The doubles of working storage ReduceView takes for this reduction: the
// partial results of a maximum or minimum whose terms are cut into pieces.
int64_t ReduceScratch(const StridedView &body, const bool *reduced, int kind);

// The checks of storing value into the statement's target, in the order
// and with the messages of the assignment; on TCL_OK the target section is
// resolved, its tensor found, and partner[a] is the value's dimension laid
// along target index a (for a tensor value).
int CheckAssignTarget(Tcl_Interp *interp, ExprStatement *statement, const TensorValue *value, int *partner);

// Runs the statement  y(...) op f(x(...))  straight from x's storage into
// y's when both sections are single ranges along every index and y's
// elements that are stored are not read afterwards.  *done tells whether it
// ran; when not, nothing has been changed and the statement runs the
// ordinary way.
int RunCallStatement(Tcl_Interp *interp, ExprArena &arena, ExprStatement *st, bool *done);

// Runs the statement  y(...) = a(...) * b(...)  with the product formed
// straight in y's storage when y is a whole "double" tensor, not mapped
// from a file, indexed by the product's names in the product's order, and
// sharing no storage with a or b; otherwise, once it has started, as the
// ordinary way (the value, then the store).  *done tells whether it ran;
// when not, nothing has been evaluated.
int RunProductStatement(Tcl_Interp *interp, ExprArena &arena, ExprStatement *st, bool *done);

}  // namespace orvex

#endif
