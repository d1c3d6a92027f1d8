// The steps of a final link that the test link front ends share: output
// sections by name, the layout (addresses from a base, one link-order item
// per input section), and the whole ELF final link of opened inputs.
#include "tests/vek/link/link_steps.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

namespace {

// Families of input sections that a default linker script gathers under
// one output section of a final link: the name itself or the name followed
// by a dot and more ("PREFIX" matches ".text" and ".text.hot.f").
struct script_family {
  const char *prefix;
  const char *output;
};
constexpr script_family k_script_families[] = {
    {".text", ".text"},
    {".gnu.linkonce.t", ".text"},
    {".rodata", ".rodata"},
    {".gnu.linkonce.r", ".rodata"},
    {".data.rel.ro", ".data.rel.ro"},
    {".data", ".data"},
    {".gnu.linkonce.d", ".data"},
    {".bss", ".bss"},
    {".gnu.linkonce.b", ".bss"},
    {".tdata", ".tdata"},
    {".gnu.linkonce.td", ".tdata"},
    {".tbss", ".tbss"},
    {".gnu.linkonce.tb", ".tbss"},
    {".init_array", ".init_array"},
    {".fini_array", ".fini_array"},
    {".preinit_array", ".preinit_array"},
    {".gcc_except_table", ".gcc_except_table"},
    {".lrodata", ".lrodata"},
    {".ldata", ".ldata"},
    {".lbss", ".lbss"},
};

bool in_family(const char *name, const char *prefix) {
  size_t n = std::strlen(prefix);
  return std::strncmp(name, prefix, n) == 0 && (name[n] == 0 || name[n] == '.');
}

}  // namespace

const char *link_output_section_name(const vek_link_params *info, const vek_section_record *s) {
  if (!info || info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE || !s->name || !(s->flags & VEK_SECF_ALLOC))
    return s->name;
  // Common symbols, placed in their files' common sections (which lose the
  // common flag then), go with the zero-filled data of their kind.
  if (std::strcmp(s->name, "COMMON") == 0) return ".bss";
  if (std::strcmp(s->name, ".tcommon") == 0) return ".tbss";
  if (std::strcmp(s->name, "LARGE_COMMON") == 0) return ".lbss";
  // The link's dynamic relocations: one .rela.dyn (or .rel.dyn) beside the
  // PLT's, so that DT_RELA and DT_RELASZ span relocations only. The
  // IRELATIVE relocations of a static link go where __rela_iplt_start and
  // __rela_iplt_end find them.
  if (s->flags & VEK_SECF_LINKER_CREATED) {
    // The dynamic relocations of an input section are named after it
    // (".relamyset" for a section "myset") and typed SHT_RELA or SHT_REL.
    const vek_elf_section_rec *es = elf_section_data(s);
    const uint32_t type = es ? es->own_header.sh_type : 0;
    const bool rela = type == SHT_RELA || std::strncmp(s->name, ".rela.", 6) == 0;
    if (rela || type == SHT_REL || std::strncmp(s->name, ".rel.", 5) == 0) {
      const char *tail = s->name + (rela ? 5 : 4);
      const vek_elf_link_table *t = vek_elf_table_of(const_cast<vek_link_params *>(info));
      const bool dynamic = t && t->dynamic_sections_made;
      if (std::strcmp(tail, ".plt") == 0 || (!dynamic && std::strcmp(tail, ".iplt") == 0))
        return rela ? ".rela.plt" : ".rel.plt";
      return rela ? ".rela.dyn" : ".rel.dyn";
    }
    return s->name;
  }
  for (const script_family &f : k_script_families)
    if (in_family(s->name, f.prefix)) return f.output;
  return s->name;
}

// Gives every input section (and every linker-made section) the output
// section of its name, or with BY_SCRIPT the one a default linker script
// gives it (link_output_section_name).
namespace {

// Whether S is an ELF section group or a member of one.
bool elf_group_part(const vek *h, const vek_section_record *s) {
  if (!h->target || h->target->format_family != VEK_FLAVOUR_ELF) return false;
  if (s->flags & VEK_SECF_GROUP) return true;
  const vek_elf_section_rec *es = elf_section_data(s);
  return es && es->next_in_group;
}

}  // namespace

bool link_map_output_sections(vek *output, const std::vector<vek *> &inputs, const vek_link_params *by_script,
                              vek_link_params *keep_groups) {
  for (vek *h : inputs) {
    if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      // A section the link already placed (or discarded) keeps its place;
      // one that garbage collection removed is discarded.
      if (!s->out_section && (s->flags & (VEK_SECF_EXCLUDE | VEK_SECF_LINKER_CREATED)) == VEK_SECF_EXCLUDE)
        s->out_section = &vek_absolute_section;
      if (s->out_section || (s->flags & VEK_SECF_EXCLUDE)) continue;
      // A final link writes no section groups, and its stack request
      // becomes PT_GNU_STACK.
      if (by_script && ((s->flags & VEK_SECF_GROUP) || (s->name && std::strcmp(s->name, ".note.GNU-stack") == 0))) {
        s->out_section = &vek_absolute_section;
        continue;
      }
      // Two groups' sections never share an output section: the group
      // writer lists an output group's members through its input's ring.
      if (keep_groups && elf_group_part(h, s)) {
        vek_section_record *out =
            vek_section_make_always_flagged(output, s->name, s->flags & ~(uint32_t)VEK_SECF_LINKER_CREATED);
        if (!out || !output->target->init_section_private(h, s, output, out, keep_groups)) return false;
        out->out_section = out;
        out->out_offset = 0;
        s->out_section = out;
        out->size = s->size;
        out->align_log2 = s->align_log2;
        continue;
      }
      const char *name = by_script ? link_output_section_name(by_script, s) : s->name;
      vek_section_record *out = vek_lookup_section(output, name);
      if (!out) {
        // An output section is its own output section, as symbols the
        // layout defines in one (__ehdr_start) are resolved through it.
        out = vek_section_make_always_flagged(output, name, s->flags & ~(uint32_t)VEK_SECF_LINKER_CREATED);
        if (!out) return false;
        out->out_section = out;
        out->out_offset = 0;
      }
      s->out_section = out;
      out->size += s->size;
      if (s->align_log2 > out->align_log2) out->align_log2 = s->align_log2;
    }
  }
  return true;
}

// Places input section S at the end of output section O, aligned, with a
// link-order item of its own. False when the item cannot be made.
bool link_append_input_section(vek *output, vek_section_record *o, vek_section_record *s) {
  uint64_t align = (uint64_t)1 << s->align_log2;
  uint64_t at = (o->size + align - 1) & ~(align - 1);
  vek_link_order_item *p = vek_new_link_order_item(output, o);
  if (!p) return false;
  p->kind = VEK_LO_INPUT_SECTION;
  p->offset = at;
  p->size = s->size;
  p->u.input_section = s;
  s->out_offset = at;
  o->size = at + s->size;
  return true;
}

// Puts the output's section list in the order of OUTS, numbering them anew;
// an empty OUTS (everything was collected or left out) empties the list.
void link_relink_output_sections(vek *output, const std::vector<vek_section_record *> &outs) {
  vek_section_record *prev = nullptr;
  uint32_t index = 0;
  output->first_section = nullptr;
  for (vek_section_record *o : outs) {
    o->prev = prev;
    o->next = nullptr;
    o->index = index++;
    if (prev)
      prev->next = o;
    else
      output->first_section = o;
    prev = o;
  }
  output->last_section = prev;
}

namespace {

// Output sections by name in the order a default linker script gives them
// within their kind (below); other names follow those of their kind.
struct named_rank {
  const char *name;
  int rank;
};
constexpr named_rank k_named_ranks[] = {
    // Read-only: what the dynamic linker reads first, then the data.
    {".interp", 0}, {".note", 1}, {".hash", 2}, {".gnu.hash", 3}, {".dynsym", 4}, {".dynstr", 5},
    {".gnu.version", 6}, {".gnu.version_d", 7}, {".gnu.version_r", 8}, {".rela.dyn", 9}, {".rel.dyn", 9},
    {".rela.plt", 10}, {".rel.plt", 10}, {".eh_frame_hdr", 12}, {".eh_frame", 13}, {".gcc_except_table", 14},
    // Code.
    {".init", 20}, {".plt", 21}, {".iplt", 21}, {".text", 22}, {".fini", 23},
    // Read-only after relocation (RELRO).
    {".tdata", 30}, {".tbss", 31}, {".preinit_array", 32}, {".init_array", 33}, {".fini_array", 34},
    {".ctors", 35}, {".dtors", 35}, {".data.rel.ro", 36}, {".dynamic", 37}, {".got", 38},
    // Writable data.
    {".got.plt", 40}, {".igot.plt", 40},
};
constexpr int k_rank_readonly = 11, k_rank_code = 22, k_rank_relro_first = 30, k_rank_relro_last = 38,
              k_rank_data = 41, k_rank_zero = 50, k_rank_unloaded = 100;

// Where an output section goes in load order: read-only data, code, data
// that is read-only after relocation, writable data, zero-filled data,
// then what is not loaded. Notes and the PLT families match by prefix.
int load_rank(const vek_section_record *o) {
  if (!(o->flags & VEK_SECF_ALLOC)) return k_rank_unloaded;
  const char *name = o->name ? o->name : "";
  for (const named_rank &r : k_named_ranks)
    if (std::strcmp(name, r.name) == 0 ||
        ((r.rank == 1 || r.rank == 21) && std::strncmp(name, r.name, std::strlen(r.name)) == 0 &&
         name[std::strlen(r.name)] == '.'))
      return r.rank;
  if (o->flags & VEK_SECF_CODE) return k_rank_code;
  if (o->flags & VEK_SECF_READONLY) return k_rank_readonly;
  if (!(o->flags & VEK_SECF_CONTENTS)) return k_rank_zero;
  return k_rank_data;
}

// The kind of a rank: 0 read-only, 1 code, 2 RELRO, 3 writable (zero-filled
// data included), 4 not loaded. Each kind starts a page.
int rank_kind(int rank) {
  if (rank < 20) return 0;
  if (rank < k_rank_relro_first) return 1;
  if (rank <= k_rank_relro_last) return 2;
  if (rank < k_rank_unloaded) return 3;
  return 4;
}

// Puts OUTS (the output's sections) in load order, keeping the order of
// sections of one rank.
void sort_output_sections(vek *output, std::vector<vek_section_record *> &outs) {
  std::stable_sort(outs.begin(), outs.end(),
                   [](vek_section_record *a, vek_section_record *b) { return load_rank(a) < load_rank(b); });
  link_relink_output_sections(output, outs);
}

// The priority of an input section of .init_array or .fini_array:
// ".init_array.N" runs in order of N, before the plain sections (65536).
uint64_t init_priority(const vek_section_record *s) {
  const char *dot = s->name ? std::strchr(s->name + 1, '.') : nullptr;
  if (!dot || !dot[1]) return 65536;
  char *end = nullptr;
  uint64_t n = std::strtoull(dot + 1, &end, 10);
  return end && *end == 0 && n < 65536 ? n : 65536;
}

}  // namespace

// The layout step of a final link: every mapped input section becomes one
// link-order item of its output section (at its alignment; .init_array and
// .fini_array in order of priority), the output sections are put in load
// order and, unless the output is relocatable, given addresses from a base,
// each loaded kind on a page of its own. A thread-local zero-filled section
// takes no address space outside the TLS segment. With the RELRO option,
// the range of the RELRO sections becomes relro_start and relro_end.
bool link_lay_out_output(vek *output, vek_link_params *info, const std::vector<vek *> &inputs,
                         const std::map<std::string, uint64_t> *section_starts) {
  std::vector<vek_section_record *> outs;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    o->size = 0;
    o->order_head = o->order_tail = nullptr;
    outs.push_back(o);
  }
  std::vector<vek *> files = inputs;
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (t && t->dyn_owner && std::find(files.begin(), files.end(), t->dyn_owner) == files.end())
    files.push_back(t->dyn_owner);
  std::map<vek_section_record *, std::vector<vek_section_record *>> members;
  for (vek *h : files) {
    if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      vek_section_record *o = s->out_section;
      if (!o || vek_is_absolute_section(o) || (s->flags & VEK_SECF_EXCLUDE)) continue;
      members[o].push_back(s);
    }
  }
  for (vek_section_record *o : outs) {
    auto it = members.find(o);
    if (it == members.end()) continue;
    std::vector<vek_section_record *> &list = it->second;
    if (o->name && (std::strcmp(o->name, ".init_array") == 0 || std::strcmp(o->name, ".fini_array") == 0))
      std::stable_sort(list.begin(), list.end(), [](vek_section_record *a, vek_section_record *b) {
        return init_priority(a) < init_priority(b);
      });
    for (vek_section_record *s : list) {
      if (!link_append_input_section(output, o, s)) return false;
      if (s->align_log2 > o->align_log2) o->align_log2 = s->align_log2;
      o->flags |= s->flags & (VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY | VEK_SECF_CODE |
                              VEK_SECF_DATA | VEK_SECF_CONTENTS | VEK_SECF_THREAD_LOCAL);
    }
  }
  // An output section with no input, or made only of empty linker-made
  // sections, is left out, as those inputs are.
  std::vector<vek_section_record *> kept;
  for (vek_section_record *o : outs) {
    bool only_made = o->size == 0;
    // .relr.dyn is sized once addresses are known; its sizing drops it
    // when nothing goes there.
    for (vek_link_order_item *p = o->order_head; p && only_made; p = p->next)
      only_made = p->kind == VEK_LO_INPUT_SECTION && (p->u.input_section->flags & VEK_SECF_LINKER_CREATED) &&
                  !(t && p->u.input_section == t->sec_relr);
    if (!only_made) {
      kept.push_back(o);
      continue;
    }
    for (vek_link_order_item *p = o->order_head; p; p = p->next) {
      p->u.input_section->out_section = &vek_absolute_section;
      p->u.input_section->flags |= VEK_SECF_EXCLUDE;
    }
    o->order_head = o->order_tail = nullptr;
    o->flags |= VEK_SECF_EXCLUDE;
    if (output->num_sections) --output->num_sections;
  }
  outs.swap(kept);
  sort_output_sections(output, outs);
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  const uint64_t page = 0x1000;
  // The file and program headers open the first page, as the first loaded
  // section's page.
  int headers = _vek_elf_header_bytes(output, info);
  if (headers < 0) return false;
  uint64_t at = (info->output_kind == VEK_LINK_OUTPUT_EXEC ? 0x400000 : 0) + (uint64_t)headers;
  int last_kind = -1;
  uint64_t relro_start = 0, relro_end = 0;
  for (vek_section_record *o : outs) {
    const int kind = rank_kind(load_rank(o));
    if (kind == 4) break;
    // A new kind starts a page; the RELRO sections end one.
    if (kind != last_kind && last_kind != -1) at = (at + page - 1) & ~(page - 1);
    last_kind = kind;
    if (section_starts) {
      auto start = section_starts->find(o->name);
      if (start != section_starts->end()) at = start->second;
    }
    uint64_t align = (uint64_t)1 << o->align_log2;
    at = (at + align - 1) & ~(align - 1);
    vek_section_set_address(o, at);
    const bool tls_zero = (o->flags & VEK_SECF_THREAD_LOCAL) && !(o->flags & VEK_SECF_CONTENTS);
    if (!tls_zero) at += o->size;
    if (kind == 2) {
      if (relro_end == 0) relro_start = o->vma;
      relro_end = at;
    }
  }
  if (info->relro && relro_end > relro_start) {
    info->relro_start = relro_start;
    info->relro_end = (relro_end + page - 1) & ~(page - 1);
  } else {
    info->relro_start = info->relro_end = 0;
  }
  return true;
}

namespace {

// The linker-made .eh_frame_hdr section, in the dynamic sections' owner or
// else the first input object. The sizing keeps it when .eh_frame has
// entries, and the final link writes it.
bool add_eh_frame_hdr_section(vek_link_params *info, const std::vector<vek *> &handles) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek *owner = t->dyn_owner;
  for (size_t i = 0; !owner && i < handles.size(); ++i)
    if (handles[i]->format == VEK_FORMAT_OBJECT && !(handles[i]->file_flags & VEK_FILE_DYNAMIC) && elf_data(handles[i]))
      owner = handles[i];
  if (!owner) return true;
  vek_section_record *s = vek_section_make_always_flagged(
      owner, ".eh_frame_hdr",
      VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY | VEK_SECF_READONLY |
          VEK_SECF_LINKER_CREATED);
  if (!s) return false;
  s->align_log2 = 2;
  t->eh_frame_hdr_state.hdr_section = s;
  return true;
}

struct common_walk {
  vek *output;
  vek_link_params *info;
  bool ok;
};

bool place_common(vek_link_sym *e, void *data) {
  auto *w = static_cast<common_walk *>(data);
  if (e->kind != VEK_LS_COMMON) return true;
  w->ok = w->output->target->link_place_common(w->output, w->info, e);
  return w->ok;
}

bool place_commons(vek *output, vek_link_params *info) {
  common_walk w{output, info, true};
  vek_link_table_walk(info->link_table, place_common, &w);
  return w.ok;
}

}  // namespace

std::vector<vek *> link_chain(const vek_link_params *info) {
  std::vector<vek *> files;
  for (vek *f = info->first_input; f && f != info->output; f = static_cast<vek *>(f->link_ref)) files.push_back(f);
  return files;
}

namespace {

bool is_object(const vek *h) { return h->format == VEK_FORMAT_OBJECT && !(h->file_flags & VEK_FILE_DYNAMIC); }

// Whether NAME can be written as a C identifier: the sections whose start
// and end __start_NAME and __stop_NAME give.
bool c_identifier(const char *name) {
  if (!name || !*name || std::isdigit((unsigned char)*name)) return false;
  for (const char *p = name; *p; ++p)
    if (!std::isalnum((unsigned char)*p) && *p != '_') return false;
  return true;
}

// The symbols of a default linker script that a final link provides when
// something refers to them. Hidden ones stay out of the dynamic symbols.
struct provided_symbol {
  const char *name;
  link_script_place place;
  const char *section;
  bool hidden;
};
constexpr provided_symbol k_provided_symbols[] = {
    {"__rela_iplt_start", LINK_PLACE_IPLT_START, "", true},
    {"__rela_iplt_end", LINK_PLACE_IPLT_END, "", true},
    {"__preinit_array_start", LINK_PLACE_SECTION_START, ".preinit_array", true},
    {"__preinit_array_end", LINK_PLACE_SECTION_END, ".preinit_array", true},
    {"__init_array_start", LINK_PLACE_SECTION_START, ".init_array", true},
    {"__init_array_end", LINK_PLACE_SECTION_END, ".init_array", true},
    {"__fini_array_start", LINK_PLACE_SECTION_START, ".fini_array", true},
    {"__fini_array_end", LINK_PLACE_SECTION_END, ".fini_array", true},
    {"__bss_start", LINK_PLACE_BSS_START, ".bss", false},
    {"_edata", LINK_PLACE_DATA_END, "", false},
    {"edata", LINK_PLACE_DATA_END, "", false},
    {"_end", LINK_PLACE_END, "", false},
    {"end", LINK_PLACE_END, "", false},
    {"_etext", LINK_PLACE_TEXT_END, "", false},
    {"etext", LINK_PLACE_TEXT_END, "", false},
    {"__etext", LINK_PLACE_TEXT_END, "", false},
};

// Defines the provided symbols the link refers to, and the __start_ and
// __stop_ symbols of sections named as C identifiers, in a placeholder
// section (an empty linker-made section of the first object, which the
// layout drops): relocations against them are then section-relative, and
// place_script_symbols moves them to their places after the layout.
bool define_script_symbols(link_driver *d, const std::vector<vek *> &files) {
  vek_link_params *info = &d->params;
  if (!vek_elf_table_of(info) || info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE) return true;
  vek *owner = nullptr;
  for (vek *h : files)
    if (is_object(h) && elf_data(h)) {
      owner = h;
      break;
    }
  if (!owner) return true;
  vek_section_record *placeholder = nullptr;
  for (const provided_symbol &p : k_provided_symbols) {
    vek_link_sym *e = vek_link_table_find(info->link_table, p.name, false, false, false);
    while (e && e->kind == VEK_LS_WARNING) e = e->u2.target;
    if (!e || (e->kind != VEK_LS_UNDEFINED && e->kind != VEK_LS_UNDEF_WEAK)) continue;
    if (!placeholder) {
      placeholder = vek_section_make_always_flagged(
          owner, "*linker script symbols*", VEK_SECF_ALLOC | VEK_SECF_LINKER_CREATED | VEK_SECF_KEEP);
      if (!placeholder) return false;
    }
    auto *h = reinterpret_cast<vek_elf_link_sym *>(e);
    const bool was_dynamic = h->ref_by_shared || h->def_by_shared;
    h->base.kind = VEK_LS_DEFINED;
    h->base.u2.section = placeholder;
    h->base.u3.value = 0;
    h->base.linker_defined = 1;
    h->version.definition = nullptr;
    h->def_by_object = 1;
    h->def_by_shared = 0;
    if (p.hidden) {
      h->other = (uint8_t)((h->other & ~3u) | 2);
      _vek_elf_hide_through_backend(info, h, true);
    } else if (was_dynamic && !vek_elf_link_enter_dynamic_symbol(info, h)) {
      return false;
    }
    d->script_symbols.push_back({e, p.place, p.section});
  }
  // __start_SECTION and __stop_SECTION through the back end's service,
  // which also lets a reference keep the section in a collection.
  std::map<std::string, bool> seen;
  for (vek *h : files) {
    if (!is_object(h)) continue;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      if (s->out_section == &vek_absolute_section || !c_identifier(s->name) || !seen.emplace(s->name, true).second)
        continue;
      for (const char *prefix : {"__start_", "__stop_"}) {
        std::string name = std::string(prefix) + s->name;
        vek_link_sym *e = info->output->target->link_bound_symbol(info, name.c_str(), s);
        if (e)
          d->script_symbols.push_back(
              {e, std::strcmp(prefix, "__start_") == 0 ? LINK_PLACE_SECTION_START : LINK_PLACE_SECTION_END, s->name});
      }
    }
  }
  return true;
}

// Moves the symbols define_script_symbols made to their places once the
// output sections have addresses: each is given the first input section of
// the loaded output section at or below its address (the first loaded one
// when none is), with the value that makes up the difference.
void place_script_symbols(vek *output, vek_link_params *info, const std::vector<link_script_symbol> &symbols) {
  std::vector<vek_section_record *> loaded;
  uint64_t text_end = 0, data_end = 0, end = 0;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    if (!(o->flags & VEK_SECF_ALLOC) || (o->flags & VEK_SECF_EXCLUDE) || !o->order_head) continue;
    loaded.push_back(o);
    const bool tls_zero = (o->flags & VEK_SECF_THREAD_LOCAL) && !(o->flags & VEK_SECF_CONTENTS);
    if (tls_zero) continue;
    const uint64_t o_end = o->vma + o->size;
    if (o->flags & VEK_SECF_CODE) text_end = std::max(text_end, o_end);
    if (o->flags & VEK_SECF_CONTENTS) data_end = std::max(data_end, o_end);
    end = std::max(end, o_end);
  }
  if (loaded.empty()) return;
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_section_record *iplt = t ? t->sec_rel_iplt : nullptr;
  const bool iplt_placed = iplt && iplt->out_section && !vek_is_absolute_section(iplt->out_section);
  for (const link_script_symbol &sym : symbols) {
    uint64_t address = 0;
    vek_section_record *named = sym.section.empty() ? nullptr : vek_lookup_section(output, sym.section.c_str());
    if (named && (named->flags & VEK_SECF_EXCLUDE)) named = nullptr;
    switch (sym.place) {
      case LINK_PLACE_SECTION_START:
      case LINK_PLACE_SECTION_END:
        // A missing section gives an empty range at the end of the data.
        address = !named ? data_end : sym.place == LINK_PLACE_SECTION_START ? named->vma : named->vma + named->size;
        break;
      case LINK_PLACE_IPLT_START:
      case LINK_PLACE_IPLT_END:
        address = !iplt_placed ? data_end
                               : iplt->out_section->vma + iplt->out_offset +
                                     (sym.place == LINK_PLACE_IPLT_END ? iplt->size : 0);
        break;
      case LINK_PLACE_BSS_START:
        address = named ? named->vma : data_end;
        break;
      case LINK_PLACE_DATA_END:
        address = data_end;
        break;
      case LINK_PLACE_END:
        address = end;
        break;
      case LINK_PLACE_TEXT_END:
        address = text_end;
        break;
    }
    vek_section_record *anchor = loaded.front();
    for (vek_section_record *o : loaded)
      if (o->vma <= address && o->vma >= anchor->vma) anchor = o;
    vek_section_record *in = anchor->order_head->u.input_section;
    sym.entry->u2.section = in;
    sym.entry->u3.value = address - anchor->vma - in->out_offset;
  }
}

// The entry point of a final link: the entry symbol's address. Without a
// definition an executable (and a shared object whose entry was named)
// starts at .text, else at its first code or first loaded section, and a
// warning names the symbol and that address.
void set_entry_address(vek *output, vek_link_params *info, const elf_output_options &options) {
  vek_link_sym *entry = vek_link_table_find(info->link_table, options.entry.c_str(), false, false, true);
  if (entry && (entry->kind == VEK_LS_DEFINED || entry->kind == VEK_LS_DEF_WEAK) && entry->u2.section &&
      entry->u2.section->out_section) {
    output->entry_address = entry->u3.value + entry->u2.section->out_offset + entry->u2.section->out_section->vma;
    return;
  }
  if (info->output_kind == VEK_LINK_OUTPUT_SHARED && !options.entry_given) return;
  vek_section_record *start = nullptr, *code = nullptr;
  for (vek_section_record *o = output->first_section; o && !code; o = o->next) {
    if (!(o->flags & VEK_SECF_ALLOC) || (o->flags & VEK_SECF_EXCLUDE)) continue;
    if (!start) start = o;
    if (o->flags & VEK_SECF_CODE) code = o;
  }
  if (code) start = code;
  vek_section_record *text = vek_lookup_section(output, ".text");
  if (text && (text->flags & VEK_SECF_ALLOC) && !(text->flags & VEK_SECF_EXCLUDE)) start = text;
  output->entry_address = start ? start->vma : 0;
  if (info->callbacks && info->callbacks->emit_error)
    info->callbacks->emit_error(k_missing_entry_warning, options.entry.c_str(), (unsigned long)output->entry_address);
}

}  // namespace

bool link_read_inputs(link_driver *d, const std::vector<vek *> &inputs,
                      void (*discarded)(vek *, vek_section_record *), vek **failed_at) {
  vek_link_params *info = &d->params;
  *failed_at = nullptr;
  d->discarded = discarded;
  for (vek *h : inputs) {
    // The link-once check comes before the symbols are added, so that
    // symbols of a discarded copy refer to the kept one; group members go
    // with their group section.
    if (is_object(h)) {
      for (vek_section_record *s = h->first_section; s; s = s->next) h->target->link_once_only_check(h, s, info);
      for (vek_section_record *s = h->first_section; discarded && s; s = s->next)
        if (s->out_section == &vek_absolute_section) discarded(h, s);
    }
    d->failed_input = nullptr;
    if (!h->target->link_load_symbols(h, info)) {
      *failed_at = d->failed_input ? d->failed_input : h;
      return false;
    }
    // A fatal message (the front end refused an archive member, say) ends
    // the reading; it has said why.
    if (d->link_fatal) return false;
  }
  // The link's files: the inputs with the archive members they took.
  std::vector<vek *> files = d->take_members && info->first_input ? link_chain(info) : inputs;
  if (d->define_script_symbols && !define_script_symbols(d, files)) return false;
  // The back end's link set-up, once every input is open and before any
  // relocation is checked: for x86 links the GNU property merge, the PLT
  // layout in use and the dynamic sections the scans and sizing use. A
  // fatal message of the set-up ends the link here.
  if (vek_x86_table_of(info)) {
    const elf_backend_record *be = elf_backend_of(info->output);
    if (be->gnu_property_setup_hook) be->gnu_property_setup_hook(info);
    if (d->link_fatal) return false;
  }
  // Relocation checks of every input object, once all symbols are known.
  for (vek *h : files) {
    if (!is_object(h)) continue;
    if (!vek_link_scan_relocs(h, info)) {
      *failed_at = h;
      return false;
    }
  }
  return true;
}

bool link_elf_output(vek *output, vek_link_params *info, const std::vector<vek *> &handles,
                     const elf_output_options &options) {
  const std::string &soname = options.soname, &rpath = options.rpath, &implib_name = options.implib;
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  switch (info->output_kind) {
    case VEK_LINK_OUTPUT_EXEC:
      output->file_flags |= VEK_FILE_EXEC_P | VEK_FILE_D_PAGED;
      break;
    case VEK_LINK_OUTPUT_PIE:
      output->file_flags |= VEK_FILE_EXEC_P | VEK_FILE_D_PAGED | VEK_FILE_DYNAMIC;
      break;
    case VEK_LINK_OUTPUT_SHARED:
      output->file_flags |= VEK_FILE_D_PAGED | VEK_FILE_DYNAMIC;
      break;
    default:
      output->file_flags |= VEK_FILE_HAS_RELOC;
      break;
  }
  vek_set_arch_record(output, handles.front()->arch);
  info->max_page_size = 0x1000;
  info->common_page_size = 0x1000;
  if (info->eh_frame_hdr_kind && !add_eh_frame_hdr_section(info, handles)) return false;
  // Common symbols become definitions in their file's common section
  // before the sections are mapped; a relocatable output keeps them.
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE && !place_commons(output, info)) return false;
  const vek_link_params *by_script = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE ? nullptr : info;
  vek_link_params *keep_groups = by_script || info->resolve_section_groups ? nullptr : info;
  if (!link_map_output_sections(output, handles, by_script, keep_groups)) return false;
  // Mergeable sections are merged before the sizing.
  if (!output->target->link_merge_like_sections(output, info)) return false;
  // Every shared input the link took in is named by a DT_NEEDED entry, in
  // the order of the command line.
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    std::vector<vek *> needed;
    for (elf_loaded_entry *l = t->loaded_shared; l; l = l->next) needed.push_back(l->file);
    for (auto it = needed.rbegin(); it != needed.rend(); ++it)
      if (_vek_elf_add_needed_tag(*it, info) < 0) return false;
  }
  // The TLS segment's first section, before the sizing that reads it: the
  // sections are put in load order first, so that it is the one the
  // segment will start with (initialised TLS data before zero-filled).
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    std::vector<vek_section_record *> outs;
    for (vek_section_record *o = output->first_section; o; o = o->next) outs.push_back(o);
    sort_output_sections(output, outs);
    _vek_elf_setup_tls_section(output, info);
  }
  vek_section_record *interp = nullptr;
  if (!vek_elf_prepare_dynamic_sections(output, soname.empty() ? nullptr : soname.c_str(),
                                        rpath.empty() ? nullptr : rpath.c_str(), nullptr, nullptr, nullptr, nullptr,
                                        info, &interp) ||
      !vek_elf_size_dynsym_hash_dynstr(output, info))
    return false;
  if (interp && !options.dynamic_linker.empty()) {
    const std::string &linker = options.dynamic_linker;
    auto *path = static_cast<unsigned char *>(vek_pool_alloc_zeroed(interp->owner, linker.size() + 1));
    if (!path) return false;
    std::memcpy(path, linker.c_str(), linker.size());
    interp->contents = path;
    interp->size = linker.size() + 1;
    interp->flags |= VEK_SECF_IN_MEMORY;
  }
  // --lose: the linker-made sections a damaged link no longer finds.
  for (const std::string &name : options.lost_sections) {
    vek_section_record *s = t->dyn_owner ? vek_lookup_linker_made_section(t->dyn_owner, name.c_str()) : nullptr;
    if (s == t->sec_dynamic) t->sec_dynamic = nullptr;
    if (s == t->sec_dynsym) t->sec_dynsym = nullptr;
  }
  // Sections the sizing made after the mapping.
  if (t->dyn_owner && !link_map_output_sections(output, {t->dyn_owner}, by_script)) return false;
  // Before layout, once the sizing has kept or dropped .eh_frame_hdr: .stab,
  // .eh_frame and .sframe lose the entries of discarded code, and
  // .eh_frame_hdr gets the size of its table.
  if (vek_elf_prune_section_info(output, info) < 0) return false;
  // With DT_RELR every input section of the output offers its relative
  // relocations once (a discarded copy of a group has none to offer).
  if (info->relr_output && info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    for (vek *h : handles) {
      if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
      for (vek_section_record *s = h->first_section; s; s = s->next) {
        if (!s->out_section || vek_is_absolute_section(s->out_section) || (s->flags & VEK_SECF_EXCLUDE)) continue;
        bool again = false;
        if (!h->target->shrink_section(h, s, info, &again)) return false;
      }
    }
  }
  // Room for the program headers: the library's estimate counts two
  // PT_LOAD segments, and code on pages of its own makes up to two more
  // (read-only data before the code, and the headers alone when the code
  // comes first).
  if (info->separate_code && info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    if (_vek_elf_header_bytes(output, info) < 0) return false;
    elf_data(output)->layout_record->program_header_size += 2 * (uint64_t)elf_class_of(output)->phdr_size;
  }
  if (!link_lay_out_output(output, info, handles, &options.section_starts)) return false;
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    // The sizing of .relr.dyn may ask for another layout; the section only
    // grows, so this ends.
    info->compact_relative_relocs = info->relr_output;
    bool relayout = true;
    for (int pass = 0; relayout; ++pass) {
      if (options.layout_passes) *options.layout_passes = pass + 1;
      if (pass > 0) {
        if (pass > 64 || !link_lay_out_output(output, info, handles, &options.section_starts)) return false;
        if (elf_data(output)->layout_record) elf_data(output)->layout_record->segment_map = nullptr;
      }
      relayout = false;
      if (!_vek_elf_build_segment_map(output, info, &relayout)) return false;
    }
  }
  if (options.script_symbols) place_script_symbols(output, info, *options.script_symbols);
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) set_entry_address(output, info, options);
  if (!implib_name.empty()) {
    info->implib_output = vek_open_write(implib_name.c_str(), output->target->target_name);
    if (!info->implib_output) return false;
    info->implib_output->target = output->target;
  }
  bool ok = output->target->link_complete(output, info);
  if (info->implib_output) {
    vek_close_without_write(info->implib_output);
    info->implib_output = nullptr;
  }
  return ok;
}
