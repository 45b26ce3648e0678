/*
 * extension.c --
 *
 *	A small loadable Tcl extension that works on Orvex tensors through the
 *	C interface in orvex.h, the way another compiled package would.
 *
 *	    load ./libOrvexext.so Orvexext
 *
 *	requires Orvex 4.0 and adds:
 *
 *	    orvexext::scale tensor factor   multiply every element in place;
 *	                                    returns the number of elements
 *	    orvexext::get tensor index      one element, index a list
 *	    orvexext::set tensor index v    store one element
 *	    orvexext::mean source           mean of an order-1 tensor or list
 *	    orvexext::ramp name n           new "double" tensor 0 1 ... n-1
 *
 *	and the function "cube" for the tensors' "apply" subcommand.
 *
 *	It calls Orvex through the stubs table of whichever copy of the
 *	library package require loaded, so it links only the stub libraries of
 *	Tcl and Orvex.  Build (the Makefile of a real extension would do the
 *	same; orvex.pc gives the header's directory, -DUSE_TCL_STUBS
 *	-DUSE_ORVEX_STUBS and both stub libraries):
 *
 *	    cc -shared -fPIC extension.c -o libOrvexext.so \
 *	       $(pkg-config --cflags --libs orvex)
 *
 *	Without USE_ORVEX_STUBS the same source links against the package
 *	library itself (-L<pkgdir> -lOrvex4.0), for a program that loads
 *	exactly that file.
 */

#include <orvex.h>
#include <string.h>

#ifndef TCL_SIZE_MAX
typedef int Tcl_Size; /* Tcl 8.6 counts list items in int, Tcl 9 in Tcl_Size */
#endif

static double Cube(double x) { return x * x * x; }

/* Finds the tensor named by obj, or leaves a message. */
static Tensor *GetTensor(Tcl_Interp *interp, Tcl_Obj *obj) {
    Tensor *t = Orvex_Lookup(interp, Tcl_GetString(obj));
    if (t == NULL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no tensor named \"%s\"",
                                               Tcl_GetString(obj)));
    }
    return t;
}

/* Reads an index list with one entry per dimension and checks it. */
static int GetIndex(Tcl_Interp *interp, Tensor *t, Tcl_Obj *obj, int *index) {
    Tcl_Size n, i;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, obj, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != t->order) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "index needs one entry per dimension", -1));
        return TCL_ERROR;
    }
    for (i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &index[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return Orvex_CheckIndex(interp, t, index);
}

static int ScaleCmd(ClientData cd, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]) {
    Tensor *t;
    double factor;
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER], index[TENSOR_MAX_ORDER];
    int d, count = 0;
    (void)cd;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "tensor factor");
        return TCL_ERROR;
    }
    if ((t = GetTensor(interp, objv[1])) == NULL) return TCL_ERROR;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &factor) != TCL_OK) {
        return TCL_ERROR;
    }
    if (t->data != NULL) {
        /* Walk every index of the tensor in row-major order. */
        for (d = 0; d < t->order; d++) {
            lo[d] = index[d] = 0;
            hi[d] = t->dims[d] - 1;
        }
        do {
            void *elem = Orvex_GetElemPtr(t, index);
            Orvex_SetElemValue(elem, t->type,
                               Orvex_GetElemValue(elem, t->type) * factor);
            count++;
        } while (Orvex_NextIndex(t->order, lo, hi, index));
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
    return TCL_OK;
}

static int GetCmd(ClientData cd, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]) {
    Tensor *t;
    int index[TENSOR_MAX_ORDER];
    (void)cd;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "tensor index");
        return TCL_ERROR;
    }
    if ((t = GetTensor(interp, objv[1])) == NULL) return TCL_ERROR;
    if (GetIndex(interp, t, objv[2], index) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(interp, Orvex_GetElemObj(Orvex_GetElemPtr(t, index),
                                              t->type));
    return TCL_OK;
}

static int SetCmd(ClientData cd, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[]) {
    Tensor *t;
    int index[TENSOR_MAX_ORDER];
    double value;
    (void)cd;
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "tensor index value");
        return TCL_ERROR;
    }
    if ((t = GetTensor(interp, objv[1])) == NULL) return TCL_ERROR;
    if (GetIndex(interp, t, objv[2], index) != TCL_OK) return TCL_ERROR;
    if (Tcl_GetDoubleFromObj(interp, objv[3], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    Orvex_SetElemValue(Orvex_GetElemPtr(t, index), t->type, value);
    return TCL_OK;
}

static int MeanCmd(ClientData cd, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) {
    double *values, sum = 0.0;
    int count, mustFree, i;
    (void)cd;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "tensorOrList");
        return TCL_ERROR;
    }
    if (Orvex_GetDoubleArray(interp, Tcl_GetString(objv[1]), &values, &count,
                             &mustFree) != TCL_OK) {
        return TCL_ERROR;
    }
    for (i = 0; i < count; i++) sum += values[i];
    if (mustFree) Tcl_Free((char *)values);
    if (count == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("mean of nothing", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(sum / count));
    return TCL_OK;
}

static int RampCmd(ClientData cd, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) {
    Tensor *t;
    int n, i;
    (void)cd;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "name n");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK) return TCL_ERROR;
    if (Orvex_Lookup(interp, Tcl_GetString(objv[1])) != NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("tensor exists", -1));
        return TCL_ERROR;
    }
    /* The record comes from Tcl_Alloc and its storage from Orvex_AllocData:
     * the tensor command frees both when it is deleted. */
    t = (Tensor *)Tcl_Alloc(sizeof(Tensor));
    memset(t, 0, sizeof(Tensor));
    t->type = TENSOR_DOUBLE;
    t->order = 1;
    t->dims[0] = n;
    t->data = NULL;
    if (Orvex_AllocData(interp, t) != TCL_OK) {
        Tcl_Free((char *)t);
        return TCL_ERROR;
    }
    for (i = 0; i < n; i++) ((double *)t->data)[i] = i;
    Orvex_Register(interp, t, Tcl_GetString(objv[1]));
    return TCL_OK;
}

int Orvexext_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == NULL) return TCL_ERROR;
    /* Requires Orvex and binds to its stubs table before any Orvex call. */
    if (Orvex_InitStubs(interp, "4.0", 0) == NULL) return TCL_ERROR;
    Orvex_AddApplyFunc("cube", Cube);
    Tcl_CreateObjCommand(interp, "orvexext::scale", ScaleCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "orvexext::get", GetCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "orvexext::set", SetCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "orvexext::mean", MeanCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "orvexext::ramp", RampCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "Orvexext", "1.0");
}
