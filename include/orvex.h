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

/*
 * The exported functions, one entry each: X(result, name, (parameters)).
 * This list is the only one: it makes the declarations below and the
 * stubs table (Orvex_InitStubs).  An entry is only ever added at the end;
 * changing or removing one raises ORVEX_STUBS_VERSION.
 */
#define ORVEX_FUNCTIONS(X)                                                   \
    /* Element access and storage */                                          \
    X(int, Orvex_ElemSize, (int type))                                        \
    X(double, Orvex_GetElemValue, (const void *elem, int type))               \
    X(Tcl_Obj *, Orvex_GetElemObj, (const void *elem, int type))              \
    X(void, Orvex_SetElemValue, (void *elem, int type, double value))         \
    X(int, Orvex_NElements, (const Tensor *t))                                \
    X(void *, Orvex_GetElemPtr, (const Tensor *t, const int *index))          \
    X(int, Orvex_AllocData, (Tcl_Interp *interp, Tensor *t))                  \
    X(void, Orvex_FreeData, (Tensor *t))                                      \
    X(int, Orvex_CheckIndex, (Tcl_Interp *interp, const Tensor *t,            \
      const int *index))                                                      \
    X(int, Orvex_NextIndex, (int n, const int *lo, const int *hi,             \
      int *index))                                                            \
                                                                              \
    /* Package and registry */                                                \
    X(Tensor *, Orvex_Lookup, (Tcl_Interp *interp, const char *name))         \
    X(Tcl_Command, Orvex_Register, (Tcl_Interp *interp, Tensor *t,            \
      const char *name))                                                      \
                                                                              \
    /* Extents lists, cross-sections and nested lists */                      \
    X(int, OrvexGetDims, (Tcl_Interp *interp, Tcl_Obj *list, int *count,      \
      int *dims))                                                             \
    X(int, OrvexGetSectionIndex, (Tcl_Interp *interp, Tcl_Obj *spec,          \
      const Tensor *t, int *lo, int *hi))                                     \
    X(int, OrvexGet, (Tcl_Interp *interp, Tcl_Obj *value, Tensor *t))         \
    X(int, OrvexPut, (Tcl_Interp *interp, const Tensor *t))                   \
    X(int, OrvexPutSection, (Tcl_Interp *interp, const Tensor *t,             \
      const int *lo, const int *hi))                                          \
                                                                              \
    /* Section copy and element-wise arithmetic */                            \
    X(void, OrvexSectionDims, (int order, const int *lo, const int *hi,       \
      int *sectionOrder, int *sectionDims, int *indexMap))                    \
    X(int, OrvexCopySection, (Tcl_Interp *interp, Tensor *dst,                \
      const int *dlo, const int *dhi, const Tensor *src, const int *slo,      \
      const int *shi))                                                        \
    X(int, OrvexOpScalar, (Tcl_Interp *interp, Tensor *t, const int *lo,      \
      const int *hi, int op, double value))                                   \
    X(int, OrvexOpTensor, (Tcl_Interp *interp, Tensor *dst, const int *dlo,   \
      const int *dhi, int op, const Tensor *src, const int *slo,              \
      const int *shi))                                                        \
                                                                              \
    /* Contraction and products */                                            \
    X(int, OrvexContract, (Tcl_Interp *interp, const Tensor *src,             \
      int count, const int *indices, Tensor *result))                         \
    X(int, OrvexMultiply, (Tcl_Interp *interp, Tensor *const *factors,        \
      const int *indices, Tensor *result))                                    \
    X(int, OrvexOuterProduct, (Tcl_Interp *interp, Tensor *const *factors,    \
      Tensor *result))                                                        \
                                                                              \
    /* Index reordering and dimension editing */                              \
    X(int, OrvexFlipIndices, (Tcl_Interp *interp, Tensor *t,                  \
      const int *indices, int n))                                             \
    X(int, OrvexPermuteIndices, (Tcl_Interp *interp, Tensor *t,               \
      const int *perm, int n))                                                \
    X(int, OrvexSwap, (Tcl_Interp *interp, Tensor *t, int dim,                \
      const int *positions))                                                  \
    X(int, OrvexPermute, (Tcl_Interp *interp, Tensor *t, int dim,             \
      const int *positions))                                                  \
    X(int, OrvexDelete, (Tcl_Interp *interp, Tensor *t, int dim, int count,   \
      int *positions))                                                        \
    X(int, OrvexInsert, (Tcl_Interp *interp, Tensor *t, int count, int dim,   \
      int pos))                                                               \
                                                                              \
    /* Comparison, search and masks */                                        \
    X(int, OrvexCmpScalar, (Tcl_Interp *interp, const Tensor *t,              \
      const int *lo, const int *hi, int code, double value))                  \
    X(int, OrvexCmpTensor, (Tcl_Interp *interp, const Tensor *a,              \
      const int *alo, const int *ahi, int code, const Tensor *b,              \
      const int *blo, const int *bhi))                                        \
    X(int, OrvexListIndicesScalar, (Tcl_Interp *interp, const Tensor *t,      \
      const int *lo, const int *hi, const int *components, int ncomponents,   \
      int code, double value))                                                \
    X(int, OrvexListIndicesTensor, (Tcl_Interp *interp, const Tensor *a,      \
      const int *alo, const int *ahi, const int *components,                  \
      int ncomponents, int code, const Tensor *b, const int *blo,             \
      const int *bhi))                                                        \
    X(int, OrvexMinMax, (Tcl_Interp *interp, const Tensor *t,                 \
      const int *lo, const int *hi, int withIndices))                         \
    X(int, OrvexBoolScalar, (Tcl_Interp *interp, const Tensor *t,             \
      const int *lo, const int *hi, int code, double value, Tensor *mask))    \
    X(int, OrvexBoolTensor, (Tcl_Interp *interp, const Tensor *a,             \
      const int *alo, const int *ahi, const Tensor *b, const int *blo,        \
      const int *bhi, int code, Tensor *mask))                                \
                                                                              \
    /* Element maps and export to Tcl arrays */                               \
    X(int, OrvexApplyFunc, (Tcl_Interp *interp, Tensor *t, const int *lo,     \
      const int *hi, const char *name))                                       \
    X(void, OrvexSaturate, (Tensor *t, const int *lo, const int *hi,          \
      double low, double high))                                               \
    X(void, OrvexSubst, (Tensor *t, const int *lo, const int *hi, int n,      \
      const double *table))                                                   \
    X(int, OrvexSequ, (Tensor *t, const int *lo, const int *hi))              \
    X(int, OrvexPutIntoArray, (Tcl_Interp *interp, const Tensor *t,           \
      const int *lo, const int *hi, Tcl_Obj *arrayName, int comparison,       \
      double value, const int *offsets))                                      \
    X(void, Orvex_AddApplyFunc, (const char *name,                            \
      Orvex_ApplyFuncProc *func))                                             \
                                                                              \
    /* Plain C arrays */                                                      \
    X(int, Orvex_GetFloatArray, (Tcl_Interp *interp, const char *source,      \
      float **array, int *count, int *mustFree))                              \
    X(int, Orvex_GetDoubleArray, (Tcl_Interp *interp, const char *source,     \
      double **array, int *count, int *mustFree))                             \
                                                                              \
    /* Tensor files and images */                                             \
    X(int, OrvexWrite, (Tcl_Interp *interp, const Tensor *t,                  \
      Tcl_Channel chan, int binary))                                          \
    X(int, OrvexWriteSection, (Tcl_Interp *interp, const Tensor *t,           \
      const int *lo, const int *hi, Tcl_Channel chan, int binary))            \
    X(int, OrvexRead, (Tcl_Interp *interp, Tensor *t, Tcl_Channel chan))      \
    X(int, OrvexReadSection, (Tcl_Interp *interp, Tensor *t, const int *lo,   \
      const int *hi, Tcl_Channel chan))

/* The package's load entry points: for any interpreter, and for a safe one. */
int Orvex_Init(Tcl_Interp *interp);
int Orvex_SafeInit(Tcl_Interp *interp);

/*
 * The stubs table.  Loading the package provides "Orvex" with the address
 * of its table as the package's client data; Orvex_InitStubs finds it
 * through package require.  magic and version must match the header the
 * caller was built with, and the table must hold at least the caller's
 * count of functions (a newer library may have more).
 */
#define ORVEX_STUBS_MAGIC 0x4f525658
#define ORVEX_STUBS_VERSION 1

#define ORVEX_STUB_SLOT(result, name, params) result (*name) params;
#define ORVEX_STUB_ONE(result, name, params) +1
#define ORVEX_STUBS_COUNT (0 ORVEX_FUNCTIONS(ORVEX_STUB_ONE))

typedef struct OrvexStubs {
    int magic;    /* ORVEX_STUBS_MAGIC */
    int version;  /* ORVEX_STUBS_VERSION */
    int count;    /* the number of function slots that follow */
    ORVEX_FUNCTIONS(ORVEX_STUB_SLOT)
} OrvexStubs;

#ifdef USE_ORVEX_STUBS
/*
 * An extension built with USE_ORVEX_STUBS calls every function above
 * through the table of the Orvex that package require loaded (whichever
 * copy of the library that is) and links only the stub library
 * libOrvexstub4.0.a (libtcl9Orvexstub4.0.a for Tcl 9).  Its
 * Orvex_InitStubs, called once Tcl_InitStubs has succeeded, requires the
 * package and fills one pointer per function;
 * it returns the version found, or NULL with a message in interp.  The
 * pointers are private to the extension's own shared object.
 */
#if defined(__GNUC__) && !defined(_WIN32)
#define ORVEX_STUB_SCOPE __attribute__((visibility("hidden")))
#else
#define ORVEX_STUB_SCOPE
#endif
#define ORVEX_STUB_POINTER(result, name, params) \
    extern ORVEX_STUB_SCOPE result (*name) params;
ORVEX_FUNCTIONS(ORVEX_STUB_POINTER)
extern ORVEX_STUB_SCOPE const OrvexStubs *orvexStubsPtr;
ORVEX_STUB_SCOPE const char *Orvex_InitStubs(Tcl_Interp *interp,
                                             const char *version, int exact);
#else
#define ORVEX_DECLARE(result, name, params) result name params;
ORVEX_FUNCTIONS(ORVEX_DECLARE)
/* Linked with the shared library itself: only the package is required. */
#define Orvex_InitStubs(interp, version, exact) \
    Tcl_PkgRequireEx(interp, "Orvex", version, exact, NULL)
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_H */
