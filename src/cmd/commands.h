// Command procedures of the package and the pieces of the object command.
#ifndef ORVEX_CMD_COMMANDS_H
#define ORVEX_CMD_COMMANDS_H

#include "orvex.h"

extern "C" {
int OrvexObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// orvex::create, orvex::exists, orvex::expr and orvex::configure.
int CreateCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ExistsCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ExprCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int ConfigureCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
void DeleteTensor(ClientData cd);
void FreeTensor(Tensor *t);
}

namespace orvex {

// The stubs table provided with the package (stubs_table.cc).
extern const OrvexStubs kStubsTable;

// The refusal of a form that names a file, in a safe interpreter: "<word>
// is not allowed in a safe interpreter", code {ORVEX SAFE}; word is the
// option or subcommand as the script writes it.  Returns TCL_ERROR.
int NotInSafeInterp(Tcl_Interp *interp, const char *word);

// The tensor a command name denotes (object procedure OrvexObjCmd, non-null
// client data), or null.  Leaves the interpreter's result alone.
Tensor *FindTensor(Tcl_Interp *interp, const char *name);
// The same lookup through the word itself: the interpreter keeps the
// command it names in the word's internal form, so a word used again (a
// literal in a loop body) is not looked up by name each time.
Tensor *FindTensor(Tcl_Interp *interp, Tcl_Obj *name);

// True when some command (tensor or not) has this name.
bool CommandExists(Tcl_Interp *interp, const char *name);

// Sets "No such tensor" for the word name; returns TCL_ERROR.
int NoSuchTensor(Tcl_Interp *interp, Tcl_Obj *name);

// Sets the object command's usage message; returns TCL_ERROR.
int OrvexObjUsage(Tcl_Interp *interp, Tcl_Obj *cmdWord);

// The dimension-editing subcommands, recognised only as the first word
// objv[1] (objcmd_edit.cc).  Each returns the command's code.
int ObjFlipIndices(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
int ObjPermuteIndices(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
int ObjReshape(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
int ObjSwap(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
int ObjPermute(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
int ObjDelete(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);
int ObjInsert(Tcl_Interp *interp, Tensor *t, int objc, Tcl_Obj *const objv[]);

// "write" and "writechannel" at position k.
int ObjWrite(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc,
             Tcl_Obj *const objv[], int k, bool toChannel);

// The analysis subcommands at position k, on the target bounds lo..hi
// (analysis_cmd.cc; "listindices" is below).  Each returns the command's
// code.
int ObjMinMax(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k);
int ObjStats(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k);
int ObjSaturate(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                int k);
int ObjSubstitute(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                  int k);
int ObjSequence(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[],
                int k);
int ObjPut(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k);
int ObjApply(Tcl_Interp *interp, Tensor *t, const int *lo, const int *hi, int objc, Tcl_Obj *const objv[], int k);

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
