// Relocated contents of a debug section of a relocatable object, outside
// any link: a throw-away link context is built on the file itself (the file
// is both the output and its only input), every debugging section or section
// without an output is made its own output at offset 0, and the format's
// relocated_section_bytes slot does the work with callbacks that say
// nothing. Afterwards the file is as it was: its link field, every
// section's output offset and section, and no link table.
#include <cstdlib>

#include "vek/compress.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

void _vek_quiet_cb_multiple_definition(vek_link_params *, vek_link_sym *, vek *, vek_section_record *, uint64_t) {}
void _vek_quiet_cb_multiple_common(vek_link_params *, vek_link_sym *, vek *, uint32_t, uint64_t) {}
void _vek_quiet_cb_set_element(vek_link_params *, vek_link_sym *, vek_reloc_code, vek *, vek_section_record *,
                               uint64_t) {}
void _vek_quiet_cb_constructor(vek_link_params *, bool, const char *, vek *, vek_section_record *, uint64_t) {}
void _vek_quiet_cb_warning(vek_link_params *, const char *, const char *, vek *, vek_section_record *, uint64_t) {}
void _vek_quiet_cb_undefined(vek_link_params *, const char *, vek *, vek_section_record *, uint64_t, bool) {}
void _vek_quiet_cb_reloc_overflow(vek_link_params *, vek_link_sym *, const char *, const char *, uint64_t, vek *,
                                  vek_section_record *, uint64_t) {}
void _vek_quiet_cb_reloc_dangerous(vek_link_params *, const char *, vek *, vek_section_record *, uint64_t) {}
void _vek_quiet_cb_unattached_reloc(vek_link_params *, const char *, vek *, vek_section_record *, uint64_t) {}
void _vek_quiet_cb_emit_error(const char *, ...) {}

namespace {

const vek_link_callbacks quiet_callbacks = {
    .on_archive_member = nullptr,
    .on_multiple_definition = _vek_quiet_cb_multiple_definition,
    .on_multiple_common = _vek_quiet_cb_multiple_common,
    .on_set_element = _vek_quiet_cb_set_element,
    .on_constructor = _vek_quiet_cb_constructor,
    .on_warning = _vek_quiet_cb_warning,
    .on_undefined_symbol = _vek_quiet_cb_undefined,
    .on_reloc_overflow = _vek_quiet_cb_reloc_overflow,
    .on_reloc_dangerous = _vek_quiet_cb_reloc_dangerous,
    .on_unattached_reloc = _vek_quiet_cb_unattached_reloc,
    .on_notice = nullptr,
    .emit_error = _vek_quiet_cb_emit_error,
    .emit_info = nullptr,
    .emit_map_note = nullptr,
    .on_segment_assignment = nullptr,
    .on_output_strtab = nullptr,
    .on_ctf_symbol = nullptr,
    .on_ctf_dynamic_symbol = nullptr,
    .emit_type_info = nullptr,
};

struct saved_output {
  uint64_t out_offset;
  vek_section_record *out_section;
};

// Pairs are kept in the order of the section list, which the call does not
// change: section indexes need be neither dense nor unique.
struct saved_table {
  saved_output *pairs;
  uint64_t count;
  uint64_t next;
};

void _vek_save_section_output(vek *, vek_section_record *s, void *data) {
  auto *t = static_cast<saved_table *>(data);
  if (t->next >= t->count) return;
  saved_output &pair = t->pairs[t->next++];
  pair.out_offset = s->out_offset;
  pair.out_section = s->out_section;
  if ((s->flags & VEK_SECF_DEBUGGING) || !s->out_section) {
    s->out_offset = 0;
    s->out_section = s;
  }
}

void _vek_restore_section_output(vek *, vek_section_record *s, void *data) {
  auto *t = static_cast<saved_table *>(data);
  if (t->next >= t->count) return;
  const saved_output &pair = t->pairs[t->next++];
  s->out_offset = pair.out_offset;
  s->out_section = pair.out_section;
}

}  // namespace

unsigned char *vek_plain_relocated_section_contents(vek *file, vek_section_record *section, unsigned char *buffer,
                                                    vek_symbol_record **symbols) {
  if (!(file->file_flags & VEK_FILE_HAS_RELOC) || (file->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) ||
      !(section->flags & VEK_SECF_RELOC)) {
    unsigned char *data = buffer;
    if (!vek_load_section_contents(file, section, &data)) return nullptr;
    return data;
  }

  void *saved_link = file->link_ref;
  file->link_ref = nullptr;
  uint32_t was_output = file->is_linker_output;
  file->is_linker_output = 0;

  vek_link_params params{};
  params.output = file;
  params.first_input = file;
  params.callbacks = &quiet_callbacks;
  params.link_table = _vek_generic_link_table_new(file);
  if (!params.link_table) {
    file->link_ref = saved_link;
    file->is_linker_output = was_output;
    return nullptr;
  }

  vek_link_order_item item{};
  item.kind = VEK_LO_INPUT_SECTION;
  item.size = section->size;
  item.u.input_section = section;

  unsigned char *result = nullptr;
  uint64_t slots = 0;
  for (vek_section_record *s = file->first_section; s; s = s->next) ++slots;
  saved_table table{nullptr, slots, 0};
  table.pairs = static_cast<saved_output *>(vek_heap_alloc_zeroed(slots * sizeof(saved_output) + 1));
  if (table.pairs) {
    vek_map_over_sections(file, _vek_save_section_output, &table);
    vek_symbol_record **syms = symbols;
    if (!syms && vek_link_load_file_symbols(file)) syms = file->out_symbols;
    if (syms) result = _vek_relocated_contents_dispatch(file, &params, &item, buffer, false, syms);
    table.next = 0;
    vek_map_over_sections(file, _vek_restore_section_output, &table);
    std::free(table.pairs);
  }

  _vek_generic_link_table_release(file);
  file->link_ref = saved_link;
  file->is_linker_output = was_output;
  return result;
}
