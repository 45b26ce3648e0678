// Command procedures of the package and the pieces of the object command.
#ifndef ORVEX_CMD_COMMANDS_H
#define ORVEX_CMD_COMMANDS_H

#include "orvex.h"

extern "C" {
int OrvexObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int OrvexCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int OrvexExprCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int IsTensorCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
void DeleteTensor(ClientData cd);
void FreeTensor(Tensor *t);
}

namespace orvex {

// The tensor a command name denotes (object procedure OrvexObjCmd, non-null
// client data), or null.  Leaves the interpreter's result alone.
Tensor *FindTensor(Tcl_Interp *interp, const char *name);
// The same lookup through the word itself: the interpreter keeps the
// command it names in the word's internal form, so a word used again (a
// literal in a loop body) is not looked up by name each time.
Tensor *FindTensor(Tcl_Interp *interp, Tcl_Obj *name);

// True when some command (tensor or not) has this name.
bool CommandExists(Tcl_Interp *interp, const char *name);

// Sets the object command's usage message; returns TCL_ERROR.
int OrvexObjUsage(Tcl_Interp *interp, Tcl_Obj *cmdWord);

// The first-word subcommands (order, type, ..., insert).  Returns -1 when
// objv[1] is none of them, else the command's return code.
int ObjFirstWordSubcommand(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);

// "write" and "writechannel" at position k.
int ObjWrite(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc,
             Tcl_Obj *const objv[], int k, bool toChannel);

// The analysis subcommands at position k (minmax, saturate, substitute,
// sequence, put, apply, listindices).  Returns -1 when the word is none of
// them and does not begin with "s".
int ObjAnalysisSubcommand(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc,
                          Tcl_Obj *const objv[], int k);

// Operator classes of the operator form.
enum class OpClass { Assign, Compare, ListIndices };

// The operator form: the operator word at position k, then its operand.
int ObjOperatorForm(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc,
                    Tcl_Obj *const objv[], int k);

// The operand handling shared by the operators and "listindices"; k is the
// position of the operator word.  Frees components (Tcl_Alloc'd, may be
// null) on every path.
int ObjOperand(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc,
               Tcl_Obj *const objv[], int k, OpClass cls, int code, int *components,
               int ncomponents);

// The "listindices" subcommand at position k: reads its component list,
// "where" and comparison, then hands over to ObjOperand.
int ObjListIndices(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc,
                   Tcl_Obj *const objv[], int k);

}  // namespace orvex

#endif
