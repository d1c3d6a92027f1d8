// Test support: an empty debug model on a fresh output handle, and short
// constructors for building models by hand.
#ifndef VEK_TESTS_SUPPORT_DEBUGMODEL_H
#define VEK_TESTS_SUPPORT_DEBUGMODEL_H

#include <string>

#include "debuginfo/debug.h"
#include "tests/support/scratch.h"
#include "vek/libvek.h"

namespace vek_test {

// A model owned by an x86-64 ELF output handle named NAME in a scratch
// directory (the handle is closed without writing).
struct model_handle {
  scratch_dir dir;
  vek *handle = nullptr;
  debug_model *model = nullptr;
  explicit model_handle(const char *name = "out.o") {
    handle = vek_open_write((dir / name).c_str(), "elf64-x86-64");
    if (handle) model = debug_model_new(handle);
  }
  ~model_handle() {
    if (handle) vek_close_without_write(handle);
  }
  model_handle(const model_handle &) = delete;
  model_handle &operator=(const model_handle &) = delete;

  debug_type_rec *int_type(uint32_t size = 4, bool is_unsigned = false) {
    return debug_make_int_type(model, size, is_unsigned);
  }
  // A typedef NAME of TYPE in the current file.
  debug_type_rec *typedef_of(const char *name, debug_type_rec *type) { return debug_name_type(model, name, type); }
  // A null-terminated pool array of ITEMS.
  template <class T>
  T **array(std::initializer_list<T *> items) {
    auto **a = static_cast<T **>(debug_pool_alloc_zeroed(model, (items.size() + 1) * sizeof(T *)));
    size_t i = 0;
    for (T *item : items) a[i++] = item;
    return a;
  }
};

}  // namespace vek_test

#endif
