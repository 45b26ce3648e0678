// Watching a tensor across a call that may run scripts.
//
// Channel handlers (reflected channels, scripted transforms and
// filesystems) run Tcl scripts in the middle of a read, a write or an open,
// and those scripts may delete the tensor a command is working on, or give
// it another shape or another block of storage.  A TensorWatch keeps the
// tensor's record alive (Tcl_Preserve; registered tensors are freed through
// Tcl_EventuallyFree) and notes its type, order, extents and storage
// pointer, so that the command can ask, before it touches the storage
// again, whether bounds and pointers taken earlier still hold.
#ifndef ORVEX_CORE_TENSOR_WATCH_H
#define ORVEX_CORE_TENSOR_WATCH_H

#include "core/tcl_compat.h"
#include "orvex.h"

namespace orvex {

class TensorWatch {
public:
    TensorWatch() = default;
    explicit TensorWatch(const Tensor *t) { Start(t); }
    TensorWatch(const TensorWatch &) = delete;
    TensorWatch &operator=(const TensorWatch &) = delete;
    ~TensorWatch() {
        if (t_) Tcl_Release(const_cast<Tensor *>(t_));
    }
    void Start(const Tensor *t) {
        if (t_) Tcl_Release(const_cast<Tensor *>(t_));
        t_ = t;
        Tcl_Preserve(const_cast<Tensor *>(t_));
        type_ = t->type;
        order_ = t->order;
        data_ = t->data;
        for (int k = 0; k < order_ && k < TENSOR_MAX_ORDER; k++) dims_[k] = t->dims[k];
    }
    // True while the tensor has the type, shape and storage it had at Start.
    bool Unchanged() const {
        if (!t_) return true;
        if (t_->type != type_ || t_->order != order_ || t_->data != data_) return false;
        for (int k = 0; k < order_ && k < TENSOR_MAX_ORDER; k++)
            if (t_->dims[k] != dims_[k]) return false;
        return true;
    }

private:
    const Tensor *t_ = nullptr;
    int type_ = 0, order_ = 0;
    const void *data_ = nullptr;
    int dims_[TENSOR_MAX_ORDER] = {};
};

}  // namespace orvex

#endif
