#include "core/section_geometry.h"

namespace orvex {

void ElementStrides(const Tensor *t, int64_t *strides) {
    int64_t s = 1;
    for (int k = t->order - 1; k >= 0; k--) {
        strides[k] = s;
        s *= t->dims[k];
    }
}

void OffsetToIndex(const Tensor *t, int64_t offset, int *index) {
    for (int k = t->order - 1; k >= 0; k--) {
        int64_t d = t->dims[k];
        index[k] = static_cast<int>(offset % d);
        offset /= d;
    }
}

}  // namespace orvex
