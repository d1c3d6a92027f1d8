// Functions run when a program ends through util_exit: the stripper and the
// archiver register the removal of their temporary files here.
#ifndef TOOLS_COMMON_EXITFN_H
#define TOOLS_COMMON_EXITFN_H

using exit_function = void (*)();

// Adds FN to the functions run at exit (last registered runs first).
// Returns 0, or -1 when no memory for a new block could be had.
int register_exit_function(exit_function fn);

// Runs every registered function, newest first, each once (it is removed
// before it runs); installed as the utility library's exit hook by the
// first registration. The status is ignored.
void run_exit_functions(int status);

#endif
