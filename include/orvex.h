/*
 * orvex.h --
 *
 *	The C interface of the Orvex package: numeric tensors for Tcl.
 *	Other compiled extensions include this header to find tensors by
 *	command name, create and register tensors, read and write their
 *	elements and run the section operations directly.
 *
 *	Plain C; every function has C linkage.  All functions that can fail
 *	take the interpreter, leave a message in its result and return
 *	TCL_ERROR; success is TCL_OK.
 */

#ifndef ORVEX_H
#define ORVEX_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest order of a tensor, and the size of every index array. */
#define TENSOR_MAX_ORDER 16

/* Element type codes. */
typedef enum TensorElemType {
    TENSOR_DOUBLE = 0,   /* "double",   8 bytes, IEEE-754 double */
    TENSOR_FLOAT = 1,    /* "float",    4 bytes, IEEE-754 single */
    TENSOR_INT = 2,      /* "int",      4 bytes, signed two's complement */
    TENSOR_BYTE = 3,     /* "byte",     1 byte, unsigned */
    TENSOR_SHORT = 4,    /* "short",    2 bytes, read as 0..65535 */
    TENSOR_UNSIGNED = 5  /* "unsigned", 4 bytes, unsigned */
} TensorElemType;

/*
 * The tensor record.  Elements are packed row-major (last index fastest)
 * in data; data is null when the tensor has no elements.  An order-0
 * tensor holds one element.
 */
typedef struct Tensor {
    int type;                    /* a TensorElemType code, 0..5 */
    int order;                   /* number of dimensions, 0..16 */
    int dims[TENSOR_MAX_ORDER];  /* extents; the first order are meaningful */
    void *data;                  /* element storage, owned by the record */
} Tensor;

/* A function that "apply" maps every element through. */
typedef double (Orvex_ApplyFuncProc)(double);

/* ---- Element access and storage ---------------------------------------- */

int         Orvex_ElemSize(int type);
double      Orvex_GetElemValue(const void *elem, int type);
Tcl_Obj    *Orvex_GetElemObj(const void *elem, int type);
void        Orvex_SetElemValue(void *elem, int type, double value);
int         Orvex_NElements(const Tensor *t);
void       *Orvex_GetElemPtr(const Tensor *t, const int *index);
int         Orvex_AllocData(Tcl_Interp *interp, Tensor *t);
void        Orvex_FreeData(Tensor *t);
int         Orvex_CheckIndex(Tcl_Interp *interp, const Tensor *t, const int *index);
int         Orvex_NextIndex(int n, const int *lo, const int *hi, int *index);

/* ---- Package and registry ----------------------------------------------- */

int         Orvex_Init(Tcl_Interp *interp);
Tensor     *Orvex_Lookup(Tcl_Interp *interp, const char *name);
Tcl_Command Orvex_Register(Tcl_Interp *interp, Tensor *t, const char *name);

/* ---- Extents lists, cross-sections and nested lists --------------------- */

int OrvexGetDims(Tcl_Interp *interp, Tcl_Obj *list, int *count, int *dims);
int OrvexGetSectionIndex(Tcl_Interp *interp, Tcl_Obj *spec, const Tensor *t,
                         int *lo, int *hi);
int OrvexGet(Tcl_Interp *interp, Tcl_Obj *value, Tensor *t);
int OrvexPut(Tcl_Interp *interp, const Tensor *t);
int OrvexPutSection(Tcl_Interp *interp, const Tensor *t, const int *lo,
                    const int *hi);

/* ---- Section copy and element-wise arithmetic --------------------------- */

void OrvexSectionDims(int order, const int *lo, const int *hi,
                      int *sectionOrder, int *sectionDims, int *indexMap);
int  OrvexCopySection(Tcl_Interp *interp, Tensor *dst, const int *dlo,
                      const int *dhi, const Tensor *src, const int *slo,
                      const int *shi);
int  OrvexOpScalar(Tcl_Interp *interp, Tensor *t, const int *lo,
                   const int *hi, int op, double value);
int  OrvexOpTensor(Tcl_Interp *interp, Tensor *dst, const int *dlo,
                   const int *dhi, int op, const Tensor *src,
                   const int *slo, const int *shi);

/* ---- Contraction and products -------------------------------------------- */

int OrvexContract(Tcl_Interp *interp, const Tensor *src, int count,
                  const int *indices, Tensor *result);
int OrvexMultiply(Tcl_Interp *interp, Tensor *const *factors,
                  const int *indices, Tensor *result);
int OrvexOuterProduct(Tcl_Interp *interp, Tensor *const *factors,
                      Tensor *result);

/* ---- Index reordering and dimension editing ----------------------------- */

int OrvexFlipIndices(Tcl_Interp *interp, Tensor *t, const int *indices, int n);
int OrvexPermuteIndices(Tcl_Interp *interp, Tensor *t, const int *perm, int n);
int OrvexSwap(Tcl_Interp *interp, Tensor *t, int dim, const int *positions);
int OrvexPermute(Tcl_Interp *interp, Tensor *t, int dim, const int *positions);
int OrvexDelete(Tcl_Interp *interp, Tensor *t, int dim, int count,
                int *positions);
int OrvexInsert(Tcl_Interp *interp, Tensor *t, int count, int dim, int pos);

/* ---- Comparison, search and masks ---------------------------------------- */

int OrvexCmpScalar(Tcl_Interp *interp, const Tensor *t, const int *lo,
                   const int *hi, int code, double value);
int OrvexCmpTensor(Tcl_Interp *interp, const Tensor *a, const int *alo,
                   const int *ahi, int code, const Tensor *b,
                   const int *blo, const int *bhi);
int OrvexListIndicesScalar(Tcl_Interp *interp, const Tensor *t,
                           const int *lo, const int *hi,
                           const int *components, int ncomponents,
                           int code, double value);
int OrvexListIndicesTensor(Tcl_Interp *interp, const Tensor *a,
                           const int *alo, const int *ahi,
                           const int *components, int ncomponents,
                           int code, const Tensor *b, const int *blo,
                           const int *bhi);
int OrvexMinMax(Tcl_Interp *interp, const Tensor *t, const int *lo,
                const int *hi, int withIndices);
int OrvexBoolScalar(Tcl_Interp *interp, const Tensor *t, const int *lo,
                    const int *hi, int code, double value, Tensor *mask);
int OrvexBoolTensor(Tcl_Interp *interp, const Tensor *a, const int *alo,
                    const int *ahi, const Tensor *b, const int *blo,
                    const int *bhi, int code, Tensor *mask);

/* ---- Element maps and export to Tcl arrays ------------------------------- */

int  OrvexApplyFunc(Tcl_Interp *interp, Tensor *t, const int *lo,
                    const int *hi, const char *name);
void OrvexSaturate(Tensor *t, const int *lo, const int *hi, double low,
                   double high);
void OrvexSubst(Tensor *t, const int *lo, const int *hi, int n,
                const double *table);
int  OrvexSequ(Tensor *t, const int *lo, const int *hi);
int  OrvexPutIntoArray(Tcl_Interp *interp, const Tensor *t, const int *lo,
                       const int *hi, Tcl_Obj *arrayName, int comparison,
                       double value, const int *offsets);
void Orvex_AddApplyFunc(const char *name, Orvex_ApplyFuncProc *func);

/* ---- Plain C arrays ------------------------------------------------------- */

int Orvex_GetFloatArray(Tcl_Interp *interp, const char *source,
                        float **array, int *count, int *mustFree);
int Orvex_GetDoubleArray(Tcl_Interp *interp, const char *source,
                         double **array, int *count, int *mustFree);

/* ---- Tensor files and images ---------------------------------------------- */

int OrvexWrite(Tcl_Interp *interp, const Tensor *t, Tcl_Channel chan,
               int binary);
int OrvexWriteSection(Tcl_Interp *interp, const Tensor *t, const int *lo,
                      const int *hi, Tcl_Channel chan, int binary);
int OrvexRead(Tcl_Interp *interp, Tensor *t, Tcl_Channel chan);
int OrvexReadSection(Tcl_Interp *interp, Tensor *t, const int *lo,
                     const int *hi, Tcl_Channel chan);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_H */
