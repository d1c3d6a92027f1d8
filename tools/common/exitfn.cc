// The exit-function registry: blocks of 32 slots, the first one static, the
// newest block first in the chain. Each function is taken out of its slot
// before it runs: a registered function that itself ends the process
// through util_exit (a fatal message in a clean-up) re-enters the walk,
// which then goes on with the functions not yet run instead of running the
// failing one again.
#include "tools/common/exitfn.h"

#include <cstdlib>

#include "util/basic.h"

namespace {

constexpr int k_block_slots = 32;

struct exitfn_block {
  exitfn_block *next;  // older block
  int count;
  exit_function fns[k_block_slots];
};

exitfn_block g_first_block;
exitfn_block *g_newest = &g_first_block;

}  // namespace

int register_exit_function(exit_function fn) {
  if (util_exit_hook != run_exit_functions) util_exit_hook = run_exit_functions;
  if (g_newest->count >= k_block_slots) {
    auto *b = static_cast<exitfn_block *>(std::malloc(sizeof(exitfn_block)));
    if (!b) return -1;
    b->next = g_newest;
    b->count = 0;
    g_newest = b;
  }
  g_newest->fns[g_newest->count++] = fn;
  return 0;
}

void run_exit_functions(int status) {
  (void)status;
  for (;;) {
    while (g_newest->count == 0 && g_newest->next) {
      exitfn_block *done = g_newest;
      g_newest = done->next;
      std::free(done);
    }
    if (g_newest->count == 0) return;
    exit_function fn = g_newest->fns[--g_newest->count];
    fn();
  }
}
