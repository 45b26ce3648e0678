/* A plain tclsh, for running the suites in a program built with a
   sanitizer runtime that cannot be preloaded into the system's tclsh. */
#include <tcl.h>

int main(int argc, char **argv) {
    Tcl_Main(argc, argv, Tcl_Init);
    return 0;
}
