// The exit-function registry: blocks of 32 slots, the first one static, the
// newest block first in the chain. Nothing is ever removed or freed, so a
// function registered during the walk cannot invalidate it.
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
  for (exitfn_block *b = g_newest; b; b = b->next)
    for (int i = b->count - 1; i >= 0; --i) b->fns[i]();
}
