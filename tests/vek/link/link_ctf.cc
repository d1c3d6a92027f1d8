// The type information (CTF) of a test link.
//
// Before the layout the .ctf section of every ELF object of the link goes
// into the CTF library's deduplicating linker, which merges the types of
// all compilation units into one dictionary (plus per-unit child
// dictionaries for types whose names conflict). The final link then
// reports what the dictionary's symbol sections refer to, and
// emit_type_info writes the dictionary into the output's .ctf section.
//
// Traps: a written dictionary always says that its symbol sections and
// external strings refer to .dynsym and .dynstr. So only the dynamic
// symbols and the .dynstr table are handed to the CTF linker; the .symtab
// symbols (on_ctf_symbol) and .strtab are not, since a reader would take
// their indexes and offsets as .dynsym's and .dynstr's. An output without
// dynamic symbols (a relocatable object, a static program) keeps the
// inputs' symbol sections indexed by name instead of filtering them
// against symbols the linker never reports. The section's size until
// emit_type_info is the sum of the inputs' sizes; the writer places .ctf
// only once emit_type_info has given it its contents.
#include "tests/vek/link/link_ctf.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ctf/ctf.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Dictionaries of at least this many bytes are written compressed.
constexpr size_t k_ctf_compress_threshold = 4096;

struct link_ctf_state {
  ctf_dict *dict = nullptr;  // the link's output dictionary, once the CTF link ran
  int report_error = 0;      // the first failure to take a reported symbol or string
};
link_ctf_state g_ctf;

// Shows the diagnostics the CTF library queued for DICT (the library's
// own queue for none) as link warnings.
void link_ctf_show_diagnostics(vek_link_params *info, ctf_dict *dict) {
  ctf_iter_state *it = nullptr;
  int is_warning = 0, err = 0;
  while (char *text = ctf_next_diagnostic(dict, &it, &is_warning, &err)) {
    info->callbacks->emit_error(is_warning ? "%P: CTF warning: %s\n" : "%P: CTF error: %s\n", text);
    std::free(text);
  }
  ctf_iter_free(it);
}

// The .ctf section of an ELF object of the link, when it has one that the
// link keeps.
vek_section_record *link_ctf_input_section(vek *h) {
  if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC) || !h->target ||
      h->target->format_family != VEK_FLAVOUR_ELF)
    return nullptr;
  vek_section_record *s = vek_lookup_section(h, ".ctf");
  if (!s || (s->flags & VEK_SECF_EXCLUDE) || s->size == 0) return nullptr;
  return s;
}

// Opens the CTF of input H from its .ctf section S. CTF that says its
// symbols are the dynamic ones (as every written dictionary does, so a
// relocatable output of an earlier link) gets no symbol or string table: a
// relocatable object has no .dynsym or .dynstr of its own, and those that
// a link input may carry are the ones this link is making. Other CTF is
// read with the object's .symtab and .strtab.
ctf_arc_handle *link_ctf_open_input(vek *h, vek_section_record *s, int *err) {
  unsigned char *contents = nullptr;
  if (!vek_malloc_and_get_section(h, s, &contents)) {
    std::free(contents);
    *err = ECTF_FMT;
    return nullptr;
  }
  const ctf_section_desc desc{".ctf", contents, s->size, 1};
  uint64_t first_size = 0;
  const unsigned char *first = ctf_arc_first_dict_data(&desc, &first_size);
  const bool dynamic_symbols = first && first_size >= 4 && (first[3] & CTF_F_DYNSTR);
  ctf_arc_handle *arc = dynamic_symbols ? ctf_arc_bufopen(&desc, nullptr, nullptr, err)
                                        : ctf_vekopen_ctfsect(h, &desc, err);
  if (!arc) {
    std::free(contents);
    return nullptr;
  }
  arc->arh_data = contents;
  return arc;
}

// The strings of a laid-out string table with their final offsets, one at
// each call, for ctf_link_add_extern_strings.
struct link_ctf_strings {
  elf_strtab_pool *pool;
  uintptr_t next;
};
const char *link_ctf_next_string(uint32_t *offset, void *arg) {
  auto *s = static_cast<link_ctf_strings *>(arg);
  const uintptr_t count = _vek_elf_strtab_entry_count(s->pool);
  while (s->next < count) {
    uintptr_t at = 0;
    const char *text = _vek_elf_strtab_string(s->pool, s->next++, &at);
    if (text) {
      *offset = static_cast<uint32_t>(at);
      return text;
    }
  }
  return nullptr;
}

// .dynstr, once laid out, becomes the dictionary's external string table:
// names found there are not stored again in the CTF. The final link's
// .strtab is passed over (see the file comment).
void link_ctf_output_strtab(vek_link_params *info, elf_strtab_pool *strtab) {
  const vek_elf_link_table *t = vek_elf_table_of(info);
  if (!g_ctf.dict || !t || strtab != t->dynstr) return;
  link_ctf_strings strings{strtab, 1};
  if (ctf_link_add_extern_strings(g_ctf.dict, link_ctf_next_string, &strings) < 0 && !g_ctf.report_error)
    g_ctf.report_error = ctf_last_error(g_ctf.dict);
}

// Each dynamic symbol, as written: its name is a .dynstr offset, resolved
// through the external strings when the symbols are indexed.
void link_ctf_dynamic_symbol(vek_link_params *, uint64_t index, const elf_sym_rec *symbol) {
  if (!g_ctf.dict || g_ctf.report_error) return;
  ctf_symbol_desc desc{};
  desc.st_nameidx = symbol->st_name;
  desc.st_nameidx_set = 1;
  desc.st_symidx = static_cast<uint32_t>(index);
  desc.st_shndx = symbol->st_shndx;
  desc.st_type = symbol->st_info & 0xf;
  desc.st_value = static_cast<uint32_t>(symbol->st_value);
  if (ctf_link_report_symbol(g_ctf.dict, &desc) < 0) g_ctf.report_error = ctf_last_error(g_ctf.dict);
}

// The other sections the writer holds back with .ctf (".ctf." and more)
// are not type information this link merges: they get their inputs' bytes
// as an ordinary section would.
bool link_ctf_copy_inputs(vek *output, vek_section_record *o) {
  auto *contents = static_cast<unsigned char *>(vek_pool_alloc_zeroed(output, o->size ? o->size : 1));
  if (!contents) return false;
  for (vek_link_order_item *p = o->order_head; p; p = p->next) {
    if (p->kind != VEK_LO_INPUT_SECTION) continue;
    vek_section_record *s = p->u.input_section;
    if (p->offset > o->size || s->size > o->size - p->offset ||
        !vek_section_get_bytes(s->owner, s, contents + p->offset, 0, s->size))
      return false;
  }
  o->contents = contents;
  return true;
}

// Writes the linked dictionary into the output's .ctf section. A failure
// leaves the section empty, never holding the bytes it was sized for.
void link_ctf_emit(vek_link_params *info) {
  ctf_dict *dict = g_ctf.dict;
  g_ctf.dict = nullptr;
  for (vek_section_record *o = info->output->first_section; o; o = o->next) {
    if (!_vek_elf_is_ctf_name(o->name) || std::strcmp(o->name, ".ctf") == 0) continue;
    if (!link_ctf_copy_inputs(info->output, o)) {
      info->callbacks->emit_error("%P: warning: cannot read the contents of %pA, it is left empty: %E\n", o);
      o->contents = nullptr;
      o->size = 0;
    }
  }
  vek_section_record *section = vek_lookup_section(info->output, ".ctf");
  if (!section) {
    if (dict) ctf_dict_close(dict);
    return;
  }
  size_t size = 0;
  unsigned char *bytes = nullptr;
  int err = dict ? g_ctf.report_error : ECTF_NOCTFDATA;
  if (!err && ctf_link_index_symbols(dict) < 0) err = ctf_last_error(dict);
  if (!err && !(bytes = ctf_write_link_result(dict, &size, k_ctf_compress_threshold))) err = ctf_last_error(dict);
  void *contents = bytes ? vek_pool_alloc(info->output, size) : nullptr;
  if (dict) link_ctf_show_diagnostics(info, dict);
  if (contents) {
    std::memcpy(contents, bytes, size);
    section->contents = static_cast<unsigned char *>(contents);
    section->size = size;
  } else {
    info->callbacks->emit_error("%P: warning: cannot write the linked CTF, %pA is left empty: %s\n", section,
                                err ? ctf_error_text(err) : vek_error_message(vek_last_error()));
    section->contents = nullptr;
    section->size = 0;
  }
  std::free(bytes);
  if (dict) ctf_dict_close(dict);
}

// Drops every input .ctf section from the link: the output then has none.
void link_ctf_exclude(const std::vector<vek *> &inputs) {
  for (vek *h : inputs)
    if (vek_section_record *s = link_ctf_input_section(h)) s->flags |= VEK_SECF_EXCLUDE;
}

}  // namespace

void link_ctf_set_callbacks(vek_link_callbacks *callbacks) {
  callbacks->on_output_strtab = link_ctf_output_strtab;
  callbacks->on_ctf_dynamic_symbol = link_ctf_dynamic_symbol;
  callbacks->emit_type_info = link_ctf_emit;
}

void link_ctf_inputs(vek_link_params *info, const std::vector<vek *> &inputs) {
  link_ctf_release();
  bool any = false;
  for (vek *h : inputs) any = any || link_ctf_input_section(h);
  if (!any) return;
  int err = 0;
  ctf_dict *dict = ctf_create_writable(&err);
  if (!dict) {
    info->callbacks->emit_error("%P: warning: CTF link failed, the output has no .ctf section: %s\n",
                                ctf_error_text(err));
    link_ctf_exclude(inputs);
    return;
  }
  bool failed = false;
  for (vek *h : inputs) {
    vek_section_record *s = link_ctf_input_section(h);
    if (!s) continue;
    const std::string label = link_file_label(h);
    ctf_arc_handle *arc = link_ctf_open_input(h, s, &err);
    if (!arc) {
      // The library says why on its own queue.
      link_ctf_show_diagnostics(info, nullptr);
      info->callbacks->emit_error("%P: warning: %s: its CTF is left out of the link: %s\n", label.c_str(),
                                  ctf_error_text(err));
      s->flags |= VEK_SECF_EXCLUDE;
      continue;
    }
    if (ctf_link_add_input(dict, arc, label.c_str()) < 0) {
      ctf_arc_release(arc);
      failed = true;
      break;
    }
  }
  // A relocatable object or a static program has no dynamic symbols for
  // the symbol sections to refer to: they stay indexed by name.
  const vek_elf_link_table *t = vek_elf_table_of(info);
  const bool dynamic = info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE && t && t->dynamic_sections_made;
  if (!failed) failed = ctf_run_link(dict, dynamic ? 0 : CTF_LINK_NO_SYMBOL_FILTER) < 0;
  link_ctf_show_diagnostics(info, dict);
  if (failed) {
    info->callbacks->emit_error("%P: warning: CTF link failed, the output has no .ctf section: %s\n",
                                ctf_error_text(ctf_last_error(dict)));
    ctf_dict_close(dict);
    link_ctf_exclude(inputs);
    return;
  }
  g_ctf.dict = dict;
}

void link_ctf_release() {
  if (g_ctf.dict) ctf_dict_close(g_ctf.dict);
  g_ctf = link_ctf_state{};
}
