// The CTF display (--ctf): every dictionary of a CTF section, or of the
// CTF archive it holds, dumped section by section through the CTF library,
// with a parent dictionary taken from the same archive or from another
// section.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"
#include "util/basic.h"
#include "vek/section.h"

namespace {

const char *const k_ctf_section_titles[] = {
    "Header", "Labels", "Data objects", "Function objects", "Variables", "Types", "Strings",
};
static_assert(sizeof k_ctf_section_titles / sizeof k_ctf_section_titles[0] == CTF_DUMP_STRINGS + 1);

// The report of a CTF failure names the file; the object library's last
// error says nothing about it, so the report shows "bad value".
void report_ctf_failure(vek *handle) {
  vek_set_error(VEK_ERR_BAD_VALUE);
  tool_report_vek_error(handle->file_name);
  dump_exit_status = 1;
}

void report_open_failure(vek *handle, int err) {
  dump_ctf_errors(nullptr);
  tool_warning("CTF open failure: %s", ctf_error_text(err));
  report_ctf_failure(handle);
}

// Section NAME read and opened as a CTF archive (or single dictionary);
// null after the report. CONTENTS receives the bytes the archive uses.
ctf_arc_handle *open_ctf_section(vek *handle, const char *name, unsigned char **contents) {
  vek_section_record *section = dump_read_named_section(handle, name, contents);
  if (!section) {
    dump_named_section_failed(handle, name);
    return nullptr;
  }
  ctf_section_desc desc{name, *contents, section->size, 1};
  int err = 0;
  ctf_arc_handle *arc = ctf_vekopen_ctfsect(handle, &desc, &err);
  if (!arc) {
    report_open_failure(handle, err);
    std::free(*contents);
    *contents = nullptr;
  }
  return arc;
}

void dump_ctf_dict(ctf_dict *dict) {
  for (int i = CTF_DUMP_HEADER; i <= CTF_DUMP_STRINGS; ++i) {
    std::printf("\n  %s:\n", k_ctf_section_titles[i]);
    ctf_dump_cursor *state = nullptr;
    while (char *item = ctf_dump_iterate(dict, &state, i, dump_ctf_indent_line, const_cast<char *>("    "))) {
      std::puts(item);
      std::free(item);
    }
    if (int err = ctf_last_error(dict)) {
      tool_warning("Iteration failed: %s, %s", k_ctf_section_titles[i], ctf_error_text(err));
      break;
    }
  }
  dump_ctf_errors(dict);
}

}  // namespace

char *dump_ctf_indent_line(int, char *line, void *indent) {
  const char *prefix = static_cast<const char *>(indent);
  const size_t a = std::strlen(prefix), b = std::strlen(line);
  auto *out = static_cast<char *>(mem_alloc_or_die(a + b + 1));
  std::memcpy(out, prefix, a);
  std::memcpy(out + a, line, b + 1);
  return out;
}

void dump_ctf_errors(ctf_dict *dict) {
  ctf_iter_state *it = nullptr;
  int is_warning = 0, err = 0;
  while (char *text = ctf_next_diagnostic(dict, &it, &is_warning, &err)) {
    tool_warning("%s: %s", is_warning ? "warning" : "error", text);
    std::free(text);
  }
  if (err != ECTF_NEXT_END) {
    ctf_iter_free(it);
    tool_warning("CTF error: cannot get CTF errors: `%s'", ctf_error_text(err));
  }
}

void dump_ctf(vek *handle, const char *name, const char *parent_member, const char *parent_section) {
  unsigned char *contents = nullptr, *parent_contents = nullptr;
  ctf_arc_handle *arc = open_ctf_section(handle, name, &contents);
  if (!arc) return;
  ctf_arc_handle *parent_arc = arc;
  if (parent_section && !(parent_arc = open_ctf_section(handle, parent_section, &parent_contents))) {
    ctf_arc_release(arc);
    std::free(contents);
    return;
  }
  int err = 0;
  ctf_dict *parent = ctf_arc_open_dict(parent_arc, parent_member, &err);
  if (!parent) {
    report_open_failure(handle, err);
  } else {
    std::printf("Contents of CTF section %s:\n", dump_printable_name(name));
    ctf_iter_state *it = nullptr;
    const char *member = nullptr;
    bool first = true;
    while (ctf_dict *dict = ctf_arc_next_dict(arc, &it, &member, 0, &err)) {
      if (!first || std::strcmp(member, ".ctf") != 0)
        std::printf("\nCTF archive member: %s:\n", dump_printable_name(member));
      first = false;
      if (ctf_get_parent_name(dict)) ctf_attach_parent(dict, parent);
      dump_ctf_dict(dict);
      ctf_dict_close(dict);
    }
    if (err != ECTF_NEXT_END) {
      ctf_iter_free(it);
      dump_ctf_errors(nullptr);
      tool_warning("CTF archive member open failure: %s", ctf_error_text(err));
      report_ctf_failure(handle);
    }
    ctf_dict_close(parent);
  }
  if (parent_arc != arc) ctf_arc_release(parent_arc);
  ctf_arc_release(arc);
  std::free(parent_contents);
  std::free(contents);
}
