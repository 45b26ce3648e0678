#include "core/section_geometry.h"

namespace orvex {

void RowMajorStrides(int n, const int *dims, int64_t *strides) {
    int64_t s = 1;
    for (int d = n - 1; d >= 0; d--) {
        strides[d] = s;
        s *= dims[d];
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
