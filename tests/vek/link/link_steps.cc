// The steps of a final link that the test link front ends share: output
// sections by name, the layout (addresses from a base, one link-order item
// per input section), and the whole ELF final link of opened inputs.
#include "tests/vek/link/link_steps.h"

#include <algorithm>
#include <cstring>

#include "vek/elf/elf-link.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

// Gives every input section (and every linker-made section) the output
// section of its name.
bool link_map_output_sections(vek *output, const std::vector<vek *> &inputs) {
  for (vek *h : inputs) {
    if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      // A section the link already placed (or discarded) keeps its place;
      // one that garbage collection removed is discarded.
      if (!s->out_section && (s->flags & (VEK_SECF_EXCLUDE | VEK_SECF_LINKER_CREATED)) == VEK_SECF_EXCLUDE)
        s->out_section = &vek_absolute_section;
      if (s->out_section || (s->flags & VEK_SECF_EXCLUDE)) continue;
      vek_section_record *out = vek_lookup_section(output, s->name);
      if (!out) out = vek_section_make_always_flagged(output, s->name, s->flags & ~(uint32_t)VEK_SECF_LINKER_CREATED);
      if (!out) return false;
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

// Puts the output's section list in the order of OUTS, numbering them anew.
void link_relink_output_sections(vek *output, const std::vector<vek_section_record *> &outs) {
  vek_section_record *prev = nullptr;
  uint32_t index = 0;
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

// Where an output section goes in load order: read-only data, code,
// writable data, zero-filled data, then what is not loaded.
int load_rank(const vek_section_record *o) {
  if (!(o->flags & VEK_SECF_ALLOC)) return 4;
  if (!(o->flags & VEK_SECF_CONTENTS)) return 3;
  if (o->flags & VEK_SECF_CODE) return 1;
  if (o->flags & VEK_SECF_READONLY) return 0;
  return 2;
}

// Puts OUTS (the output's sections) in load order, keeping the order of
// sections of one rank.
void sort_output_sections(vek *output, std::vector<vek_section_record *> &outs) {
  std::stable_sort(outs.begin(), outs.end(),
                   [](vek_section_record *a, vek_section_record *b) { return load_rank(a) < load_rank(b); });
  link_relink_output_sections(output, outs);
}

}  // namespace

// The layout step of a final link: every mapped input section becomes one
// link-order item of its output section (at its alignment), the output
// sections are put in load order (read-only data, code, writable data,
// zero-filled data, then what is not loaded) and, unless the output is
// relocatable, given addresses from a base, each loaded kind on a page of
// its own.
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
  for (vek *h : files) {
    if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      vek_section_record *o = s->out_section;
      if (!o || vek_is_absolute_section(o) || (s->flags & VEK_SECF_EXCLUDE)) continue;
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
  int last_rank = -1;
  for (vek_section_record *o : outs) {
    int r = load_rank(o);
    if (r == 4) break;
    // A new kind starts a page; zero-filled data follows writable data.
    if (r != last_rank && last_rank != -1 && !(r == 3 && last_rank == 2)) at = (at + page - 1) & ~(page - 1);
    last_rank = r;
    if (section_starts) {
      auto start = section_starts->find(o->name);
      if (start != section_starts->end()) at = start->second;
    }
    uint64_t align = (uint64_t)1 << o->align_log2;
    at = (at + align - 1) & ~(align - 1);
    vek_section_set_address(o, at);
    at += o->size;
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

bool link_read_inputs(link_driver *d, const std::vector<vek *> &inputs,
                      void (*discarded)(vek *, vek_section_record *), vek **failed_at) {
  vek_link_params *info = &d->params;
  *failed_at = nullptr;
  for (vek *h : inputs) {
    // The link-once check comes before the symbols are added, so that
    // symbols of a discarded copy refer to the kept one; group members go
    // with their group section.
    if (h->format == VEK_FORMAT_OBJECT && !(h->file_flags & VEK_FILE_DYNAMIC)) {
      for (vek_section_record *s = h->first_section; s; s = s->next) h->target->link_once_only_check(h, s, info);
      for (vek_section_record *s = h->first_section; discarded && s; s = s->next)
        if (s->out_section == &vek_absolute_section) discarded(h, s);
    }
    if (!h->target->link_load_symbols(h, info)) {
      *failed_at = h;
      return false;
    }
  }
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
  for (vek *h : inputs) {
    if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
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
  if (!link_map_output_sections(output, handles)) return false;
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
  if (t->dyn_owner && !link_map_output_sections(output, {t->dyn_owner})) return false;
  // Before layout, once the sizing has kept or dropped .eh_frame_hdr: .stab,
  // .eh_frame and .sframe lose the entries of discarded code, and
  // .eh_frame_hdr gets the size of its table.
  if (vek_elf_prune_section_info(output, info) < 0) return false;
  // With DT_RELR every input section offers its relative relocations once.
  if (info->relr_output && info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) {
    for (vek *h : handles) {
      if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
      for (vek_section_record *s = h->first_section; s; s = s->next) {
        bool again = false;
        if (!h->target->shrink_section(h, s, info, &again)) return false;
      }
    }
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
  vek_link_sym *entry = vek_link_table_find(info->link_table, "_start", false, false, true);
  if (entry && (entry->kind == VEK_LS_DEFINED || entry->kind == VEK_LS_DEF_WEAK) && entry->u2.section &&
      entry->u2.section->out_section)
    output->entry_address =
        entry->u3.value + entry->u2.section->out_offset + entry->u2.section->out_section->vma;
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
