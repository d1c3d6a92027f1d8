// Shared pieces of the stripper and copier tests: the option state reset
// around every test, a copy of one object through copy_object_contents
// with its messages captured, and reading the result back.
#ifndef TESTS_TOOLS_STRIP_STRIP_SUPPORT_H
#define TESTS_TOOLS_STRIP_STRIP_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/objects.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/rules.h"
#include "vek/section.h"

namespace strip_test {

inline std::string fixture(const std::string &name) { return vek_test::fixture_path("strip", name); }

inline void free_file_options(section_file_option *list) {
  while (list) {
    section_file_option *next = list->next;
    std::free(list->name);
    std::free(list->contents);
    std::free(list);
    list = next;
  }
}

inline void destroy_set(oahash_table *&set) {
  if (set) oahash_destroy(set);
  set = nullptr;
}

// Every option, list and set back to its default.
inline void reset_copier_state() {
  copier_options_reset(&copier_options);
  while (section_rules) {
    section_rule *next = section_rules->next;
    std::free(section_rules);
    section_rules = next;
  }
  free_file_options(add_section_list);
  free_file_options(update_section_list);
  free_file_options(dump_section_list);
  add_section_list = update_section_list = dump_section_list = nullptr;
  section_rename_list = nullptr;
  for (added_symbol *a = added_symbol_list; a;) {
    added_symbol *next = a->next;
    if (a->before != added_symbol_placed) std::free(const_cast<char *>(a->before));
    delete a;
    a = next;
  }
  added_symbol_list = added_symbol_tail = nullptr;
  added_symbol_count = 0;
  for (oahash_table **set : {&strip_symbol_set, &strip_unneeded_symbol_set, &keep_symbol_set, &localize_symbol_set,
                             &globalize_symbol_set, &keep_global_symbol_set, &weaken_symbol_set, &rename_target_set})
    destroy_set(*set);
  if (symbol_rename_map) {
    oahash_walk(
        symbol_rename_map,
        [](void **slot, void *) {
          auto *r = static_cast<symbol_rename *>(*slot);
          std::free(r->old_name);
          std::free(r->new_name);
          std::free(r);
          return 1;
        },
        nullptr);
    destroy_set(symbol_rename_map);
  }
  if (copier_output_symbols != copier_input_symbols) std::free(copier_output_symbols);
  std::free(copier_input_symbols);
  copier_input_symbols = copier_output_symbols = nullptr;
}

// A set holding NAMES (pointers to static texts).
inline oahash_table *make_set(std::initializer_list<const char *> names) {
  oahash_table *set = new_name_set();
  for (const char *name : names) *oahash_slot(set, name, OAHASH_INSERT) = const_cast<char *>(name);
  return set;
}

// An --add-symbol entry appended (or put in front with a before-name).
inline added_symbol *add_symbol(const char *name, int64_t value, uint32_t flags, const char *section,
                                const char *before = nullptr) {
  auto *a = new added_symbol{nullptr, name, value, flags, section, before ? strdup(before) : nullptr};
  if (before) {
    a->next = added_symbol_list;
    added_symbol_list = a;
    if (!added_symbol_tail) added_symbol_tail = a;
  } else {
    if (added_symbol_tail)
      added_symbol_tail->next = a;
    else
      added_symbol_list = a;
    added_symbol_tail = a;
  }
  ++added_symbol_count;
  return a;
}

struct copy_outcome {
  bool ok = false;
  std::string err;
};

// INPUT (opened with IN_FLAGS) copied to OUTPUT by copy_object_contents,
// the output written when the copy succeeded; an input that is no object is
// reported as the copier reports it. Without CAPTURE (in a death
// test, which captures standard error itself) the messages are not kept.
inline copy_outcome copy_file(const std::string &input, const std::string &output, uint32_t in_flags = 0,
                              const char *output_target = nullptr, bool capture = true) {
  copy_outcome r;
  if (capture) testing::internal::CaptureStderr();
  vek *in = vek_open_read(input.c_str(), nullptr);
  if (in) {
    in->file_flags |= in_flags;
    if (vek_detect_format(in, VEK_FORMAT_OBJECT)) {
      vek *out = vek_open_write(output.c_str(), output_target ? output_target : in->target->target_name);
      if (out) {
        r.ok = copy_object_contents(in, out, nullptr);
        if (r.ok) {
          r.ok = vek_close_handle(out);
          if (!r.ok) tool_report_object_error(nullptr, nullptr, nullptr, "close failed");
        } else {
          vek_close_without_write(out);
        }
      }
    } else {
      tool_report_object_error(input.c_str(), nullptr, nullptr, nullptr);
    }
    vek_close_without_write(in);
  }
  if (capture) r.err = testing::internal::GetCapturedStderr();
  return r;
}

class CopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vek_library_init();
    tool_set_program_name("cavlet");
    vek_set_program_name("cavlet");
    copier_is_strip = 0;
    reset_copier_state();
  }
  void TearDown() override { reset_copier_state(); }

  vek_test::scratch_dir dir;
};

// The names of the sections of PATH as llvm-readobj lists them.
inline std::vector<std::string> section_names(const std::string &path) {
  std::vector<std::string> names;
  for (const vek_test::readobj_section &s : vek_test::readobj_sections(path))
    if (!s.name.empty()) names.push_back(s.name);
  return names;
}

inline bool has_section(const std::string &path, const std::string &name) {
  for (const std::string &n : section_names(path))
    if (n == name) return true;
  return false;
}

inline vek_test::readobj_section section_of(const std::string &path, const std::string &name) {
  for (const vek_test::readobj_section &s : vek_test::readobj_sections(path))
    if (s.name == name) return s;
  return {};
}

// The full contents of section NAME of PATH, read back through the library
// (decompressed), or "<missing>".
inline std::string section_bytes(const std::string &path, const char *name, uint32_t flags = VEK_FILE_DECOMPRESS) {
  vek_test::handle_ptr h = vek_test::open_object(path, nullptr, flags);
  if (!h) return "<missing>";
  vek_section_record *s = vek_lookup_section(h.get(), name);
  if (!s) return "<missing>";
  unsigned char *data = nullptr;
  if (!vek_malloc_and_get_section(h.get(), s, &data)) return "<unreadable>";
  std::string bytes(reinterpret_cast<char *>(data), s->size);
  std::free(data);
  return bytes;
}

}  // namespace strip_test

#endif
