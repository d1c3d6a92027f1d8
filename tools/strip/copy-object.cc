// The copy of one object: file-level data, one output section per
// surviving input section, added, updated, dumped, merged and padded
// sections, the filtered symbol table, relocations and contents.
//
// Traps: the library must see every size, flag, symbol and relocation
// before the first contents are written (the first write lays the output
// file out), so the steps run in a fixed order; contents are copied one
// section at a time, and a section whose bytes go over unchanged is copied
// in bounded pieces, so that a large input is never held in memory whole;
// every buffer made here is freed on every path, the relocation arrays
// handed to the output live in its pool.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/copy-object.h"
#include "tools/strip/debugconv.h"
#include "tools/strip/filter.h"
#include "tools/strip/rules.h"
#include "util/basic.h"
#include "vek/coff/coff.h"
#include "vek/compress.h"
#include "vek/debuglink.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/iocalls.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

// Pieces in which unchanged contents are copied.
constexpr uint64_t copy_piece_bytes = 4u << 20;

bool copy_is_elf(const vek *handle) { return handle->target->format_family == VEK_FLAVOUR_ELF; }
bool copy_is_coff(const vek *handle) { return handle->target->format_family == VEK_FLAVOUR_COFF; }

bool copy_starts_with(const char *text, const char *prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The merged-note records and the buffers they own (made with malloc).
void copy_free_merged_notes(merged_note_record *list) {
  while (list) {
    merged_note_record *next = list->next;
    std::free(list->contents);
    std::free(list);
    list = next;
  }
}

void copy_free_symbol_arrays() {
  if (copier_output_symbols != copier_input_symbols) std::free(copier_output_symbols);
  std::free(copier_input_symbols);
  copier_input_symbols = nullptr;
  copier_output_symbols = nullptr;
}

// The ELF section type of a section read from an ELF file, 0 otherwise.
uint32_t copy_elf_type(const vek *file, const vek_section_record *section) {
  if (!copy_is_elf(file)) return 0;
  const elf_shdr_rec *header = elf_section_header(section);
  return header ? header->sh_type : 0;
}

void copy_mark_nobits(vek_section_record *output_section) {
  if (elf_shdr_rec *header = elf_section_header(output_section)) header->sh_type = SHT_NOBITS;
  output_section->elf_type = SHT_NOBITS;
}

// Whether a power of two alignment leaves ADDRESS misaligned.
bool copy_misaligned(uint64_t address, uint32_t power) {
  return address != 0 && (address & (((uint64_t)1 << power) - 1)) != 0;
}

// Refuses an input the copy cannot carry over as it is: one whose byte
// order differs from the output's (no section is converted between byte
// orders), and one the readers marked as damaged.
bool copy_check_input(const vek *input, const vek *output, const char *input_name) {
  vek_byte_order in_order = input->target->data_order, out_order = output->target->data_order;
  if (in_order != out_order && in_order != VEK_ENDIAN_UNKNOWN && out_order != VEK_ENDIAN_UNKNOWN) {
    tool_warning("unable to change endianness of '%s'", input_name);
    return false;
  }
  if (input->read_only) {
    tool_warning("unable to modify '%s' due to errors", input_name);
    return false;
  }
  return true;
}

// The output takes the input's format kind (object or core file), which
// decides the private data its target sets up.
bool copy_declare_format(const vek *input, vek *output) {
  if (!vek_declare_format(output, (vek_format_kind)input->format)) {
    tool_report_object_error(nullptr, output, nullptr, nullptr);
    return false;
  }
  return true;
}

// An input without sections has nothing to copy.
bool copy_check_has_sections(const vek *input, const char *input_name) {
  if (input->num_sections == 0 || !input->first_section) {
    tool_warning("error: the input file '%s' has no sections", input_name);
    return false;
  }
  return true;
}

// A COFF output writes names longer than eight characters through its
// string table only when the options allow it; "keep" follows a COFF
// input's own choice and allows them for any other input.
void copy_set_long_section_names(vek *input, vek *output) {
  const copier_option_state &o = copier_options;
  if (!copy_is_coff(output)) return;
  const coff_target_hooks *hooks = coff_hooks_of(output);
  int value = o.long_section_names == LONG_NAMES_ENABLE;
  if (o.long_section_names == LONG_NAMES_KEEP)
    value = copy_is_coff(input) && input->format_data ? coff_data(input)->long_section_names : 1;
  if (hooks && hooks->set_long_section_names) (void)hooks->set_long_section_names(output, value);
}

// Options only an ELF input can honour are refused for any other, before
// anything is written. Dropping the section headers leaves no symbol table
// to write, so it strips every symbol, and merges the notes, for this and
// every later file of the run.
bool copy_apply_format_options(vek *input, const char *input_name) {
  copier_option_state &o = copier_options;
  if (copy_is_elf(input)) {
    if (o.strip_section_headers) {
      input->file_flags |= VEK_FILE_NO_SECTION_HEADER;
      o.strip_mode = SYMS_DROP_ALL;
      o.merge_notes = true;
    }
    return true;
  }
  if ((o.debug_compression & DEBUG_COMPRESS) && o.debug_compression != DEBUG_COMPRESS) {
    tool_warning("--compress-debug-sections=[zlib|zlib-gnu|zlib-gabi|zstd] is unsupported on `%s'", input_name);
    return false;
  }
  if (o.elf_stt_common) {
    tool_warning("--elf-stt-common=[yes|no] is unsupported on `%s'", input_name);
    return false;
  }
  if (o.strip_section_headers) {
    tool_warning("--strip-section-headers is unsupported on `%s'", input_name);
    return false;
  }
  return true;
}

// The start address and file flags of the output, as the options change
// the input's; a core file keeps the ones its target gives it. Without
// symbols no relocation can be written, so the output then claims none.
bool copy_set_start_and_flags(vek *input, vek *output) {
  const copier_option_state &o = copier_options;
  if (input->format == VEK_FORMAT_CORE) return true;
  uint64_t start = 0;
  if (!o.extract_symbol) start = (o.set_start_given ? o.set_start : input->entry_address) + (uint64_t)o.change_start;
  uint32_t flags = (input->file_flags | o.file_flags_to_set) & ~o.file_flags_to_clear &
                   output->target->allowed_file_flags;
  if (o.strip_mode == SYMS_DROP_ALL) flags &= ~(uint32_t)VEK_FILE_HAS_RELOC;
  if (!vek_set_entry_address(output, start) || !vek_set_object_flags(output, flags)) {
    tool_report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }
  return true;
}

// The output's architecture and machine: the input's own, else the one
// given with -B, else, for a raw input copied to ELF, the ELF target's. A
// target that cannot represent them refuses the copy only when the input's
// target was guessed or the two architectures differ.
bool copy_select_architecture(vek *input, vek *output, const vek_arch_record *input_arch, const char *input_name) {
  uint32_t arch = vek_arch_of(input);
  uint64_t machine = vek_machine_of(input);
  if (input_arch) {
    if (arch != VEK_ARCH_UNKNOWN) {
      tool_warning("Input file `%s' ignores binary architecture parameter.", input_name);
    } else {
      arch = input_arch->arch;
      machine = input_arch->machine;
    }
  }
  if (arch == VEK_ARCH_UNKNOWN && !copy_is_elf(input) && copy_is_elf(output)) {
    arch = elf_backend_of(output)->cpu_arch;
    machine = 0;
  }
  if (!output->target->select_machine(output, arch, machine) &&
      (input->target_defaulted || vek_arch_of(input) != vek_arch_of(output))) {
    if (vek_arch_of(input) == VEK_ARCH_UNKNOWN)
      tool_warning("Unable to recognise the format of the input file `%s'", input_name);
    else
      tool_warning("Output file cannot represent architecture `%s'", vek_arch_mach_display_name(arch, machine));
    return false;
  }
  return true;
}

// A PE image output takes the optional header of a PE input (and its time
// stamp with -p), then the values the PE options set. The alignment
// defaults are stored as the options' values, so every later file of the
// run is laid out with them too.
void copy_set_pe_header(vek *input, vek *output) {
  copier_option_state &o = copier_options;
  if (!copy_is_coff(output) || !copy_starts_with(output->target->target_name, "pei-") || !output->format_data) return;
  pe_private_data *pe = pe_data(output);
  if (copy_is_coff(input) && copy_starts_with(input->target->target_name, "pei-") && input->format_data) {
    pe->optional_header = pe_data(input)->optional_header;
    pe->time_stamp_setting = o.preserve_dates ? (int32_t)pe_data(input)->coff.timestamp : -1;
  }
  pe_internal_image_header &h = pe->optional_header;
  if (o.pe_file_alignment != PE_VALUE_UNSET) h.file_alignment = (uint32_t)o.pe_file_alignment;
  if (o.pe_heap_commit != PE_VALUE_UNSET) h.size_of_heap_commit = o.pe_heap_commit;
  if (o.pe_heap_reserve != PE_VALUE_UNSET) h.size_of_heap_reserve = o.pe_heap_reserve;
  if (o.pe_image_base != PE_VALUE_UNSET) h.image_base = o.pe_image_base;
  if (o.pe_section_alignment != PE_VALUE_UNSET) h.section_alignment = (uint32_t)o.pe_section_alignment;
  if (o.pe_stack_commit != PE_VALUE_UNSET) h.size_of_stack_commit = o.pe_stack_commit;
  if (o.pe_stack_reserve != PE_VALUE_UNSET) h.size_of_stack_reserve = o.pe_stack_reserve;
  if (o.pe_subsystem != PE_SUBSYSTEM_UNSET) h.subsystem = o.pe_subsystem;
  if (o.pe_subsystem_major != PE_SUBSYSTEM_UNSET) h.major_subsystem_version = o.pe_subsystem_major;
  if (o.pe_subsystem_minor != PE_SUBSYSTEM_UNSET) h.minor_subsystem_version = o.pe_subsystem_minor;
  if (o.pe_file_alignment == PE_VALUE_UNSET) o.pe_file_alignment = 512;
  if (o.pe_section_alignment == PE_VALUE_UNSET) o.pe_section_alignment = 4096;
  if (o.pe_section_alignment < o.pe_file_alignment)
    tool_warning("warning: file alignment (0x%lx) > section alignment (0x%lx)", (unsigned long)o.pe_file_alignment,
                 (unsigned long)o.pe_section_alignment);
}

// Everything about the file as a whole, before any section: the checks
// that refuse an input, then what the output's header takes from it.
bool copy_file_setup(vek *input, vek *output, const vek_arch_record *input_arch) {
  const char *input_name = vek_get_archive_filename(input);
  if (!copy_check_input(input, output, input_name) || !copy_declare_format(input, output) ||
      !copy_check_has_sections(input, input_name))
    return false;
  copy_set_long_section_names(input, output);
  // The Verilog writer has no byte order of its own: it writes the input's.
  vek_verilog_byte_order = input->target->data_order;
  if (!copy_apply_format_options(input, input_name)) return false;
  if (copier_options.verbose)
    std::printf("copy from `%s' [%s] to `%s' [%s]\n", input_name, input->target->target_name,
                vek_get_archive_filename(output), output->target->target_name);
  if (!copy_set_start_and_flags(input, output) || !copy_select_architecture(input, output, input_arch, input_name))
    return false;
  // Declaring the kind again only confirms it: choosing the machine must
  // have left it as it was.
  if (!copy_declare_format(input, output)) return false;
  copy_set_pe_header(input, output);
  return true;
}

// The input's symbols, read once per object into the process-wide array
// (the previous object's arrays are freed first); the output array starts
// as the same array and is replaced only when the symbols are filtered.
bool copy_read_symbols(vek *input, int64_t *count) {
  copy_free_symbol_arrays();
  *count = 0;
  int64_t bound = input->target->symbol_storage_bound(input);
  if (bound < 0) {
    tool_report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }
  copier_input_symbols = static_cast<vek_symbol_record **>(mem_alloc_or_die((size_t)bound + sizeof(void *)));
  int64_t got = input->target->fill_symbol_table(input, copier_input_symbols);
  if (got < 0) {
    tool_report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }
  if (got == 0) {
    std::free(copier_input_symbols);
    copier_input_symbols = nullptr;
  }
  copier_output_symbols = copier_input_symbols;
  *count = got;
  return true;
}

// The power-of-two exponent of a PE section alignment, or -1.
int copy_pe_alignment_power(uint64_t value) {
  if (value == 0) return 0;
  if (value & (value - 1)) return -1;
  int power = 0;
  while (((uint64_t)1 << power) != value) ++power;
  return power;
}

// One output section being set up from one input section.
struct copy_section_setup {
  vek_section_record *isec;
  vek_section_record *osec = nullptr;
  const char *name = nullptr;  // the output section's name
  uint32_t flags = 0;          // its flags
  uint64_t size = 0;           // its size, as the library's recoding gives it
  bool make_nobits = false;    // to become an ELF no-bits section
  bool vma_ruled = false;      // an address option placed the section,
  bool lma_ruled = false;      // so a misaligned address is the user's choice
  const char *error = nullptr;  // a size or alignment failure, reported last
};

// The output name and flags before the flag options: the flags both
// targets can express when the format families differ, the first rename
// that names the section (with its flags, when it gives some), and the
// prefix the options put in front of allocated or of all section names.
void copy_section_name_and_flags(vek *input, vek *output, copy_section_setup *st) {
  const copier_option_state &o = copier_options;
  vek_section_record *isec = st->isec;
  uint32_t flags = isec->flags;
  if (input->target->format_family != output->target->format_family)
    flags &= input->target->allowed_section_flags & output->target->allowed_section_flags;

  const char *name = isec->name;
  for (section_rename_entry *entry = section_rename_list; entry; entry = entry->next) {
    if (std::strcmp(entry->old_name, isec->name) != 0) continue;
    name = entry->new_name;
    if (entry->flags != (uint32_t)-1) flags = filter_section_flags_for_output(entry->flags, output, name);
    break;
  }
  const char *prefix = nullptr;
  if (o.prefix_alloc_sections && (flags & VEK_SECF_ALLOC))
    prefix = o.prefix_alloc_sections;
  else if (o.prefix_sections)
    prefix = o.prefix_sections;
  if (prefix) {
    size_t lp = std::strlen(prefix), ln = std::strlen(name);
    auto *joined = static_cast<char *>(tool_vek_alloc_or_die(output, lp + ln + 1));
    std::memcpy(joined, prefix, lp);
    std::memcpy(joined + lp, name, ln + 1);
    name = joined;
  }
  st->name = name;
  st->flags = flags;
}

// The flags the options set: a --set-section-flags rule replaces all but
// the contents and relocation bits; --extract-symbol keeps nothing loaded;
// --only-keep-debug empties every allocated section but the notes (which
// carry the build id a debugger matches), and on an ELF output keeps its
// header as a no-bits section of the input's size, so that the debug file
// describes the same memory image.
void copy_section_flag_rules(vek *input, vek *output, copy_section_setup *st) {
  const copier_option_state &o = copier_options;
  vek_section_record *isec = st->isec;
  if (section_rule *rule = section_rule_lookup(isec->name, false, SECTION_CONTEXT_SET_FLAGS)) {
    st->flags = filter_section_flags_for_output((isec->flags & (VEK_SECF_CONTENTS | VEK_SECF_RELOC)) | rule->flags,
                                                output, st->name);
  } else if (o.extract_symbol) {
    st->flags &= ~(uint32_t)VEK_SECF_LOAD;
  } else if (o.strip_mode == SYMS_ONLY_DEBUG && (st->flags & (VEK_SECF_ALLOC | VEK_SECF_GROUP))) {
    bool keeps = (copy_is_elf(input) && copy_elf_type(input, isec) == SHT_NOTE) ||
                 (copy_is_coff(input) && std::strcmp(isec->name, ".buildid") == 0);
    if (!keeps) {
      uint32_t clear = VEK_SECF_LOAD | VEK_SECF_CONTENTS | VEK_SECF_GROUP;
      if (copy_is_elf(output)) {
        if (isec->flags & VEK_SECF_GROUP)
          clear = VEK_SECF_LOAD;
        else
          st->make_nobits = true;
        isec->flags &= ~clear;
      }
      st->flags &= ~clear;
    }
  }
}

// The library gives the output name and size: a debug section whose
// compression changes is renamed (".zdebug_" against ".debug_"), and one
// copied to the other ELF class gets that class's compression header or
// property-note layout. The section is made even when the output has one
// of that name already, as an input may hold several.
bool copy_create_section(vek *input, vek *output, copy_section_setup *st) {
  const char *recoded_name = nullptr;
  if (vek_prepare_section_recode(input, st->isec, output, &recoded_name, &st->size)) {
    if (st->name == st->isec->name) st->name = recoded_name;
    st->osec = vek_section_make_always_flagged(output, st->name, st->flags);
  }
  if (!st->osec) {
    tool_report_object_error(nullptr, output, nullptr, "failed to create output section");
    return false;
  }
  return true;
}

// Interleaving keeps a share of every block of bytes; --extract-symbol
// keeps no contents at all, except a group's member list, without which
// the output could not be read back.
void copy_section_size(copy_section_setup *st) {
  const copier_option_state &o = copier_options;
  uint64_t size = st->size;
  if (o.copy_byte >= 0)
    size = (size + (uint64_t)o.interleave - 1) / (uint64_t)o.interleave * (uint64_t)o.interleave_width;
  else if (o.extract_symbol && !(st->isec->flags & VEK_SECF_GROUP))
    size = 0;
  if (!vek_section_put_size(st->osec, size)) st->error = "failed to set size";
}

// The run-time and load addresses: a rule for the section sets or moves
// each one; without a rule --change-addresses moves both.
void copy_section_addresses(copy_section_setup *st) {
  const copier_option_state &o = copier_options;
  vek_section_record *isec = st->isec;
  section_rule *vma_rule =
      section_rule_lookup(isec->name, false, SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA);
  uint64_t vma = isec->vma + (uint64_t)o.change_addresses;
  if (vma_rule)
    vma = (vma_rule->context & SECTION_CONTEXT_SET_VMA) ? (uint64_t)vma_rule->vma_value
                                                        : isec->vma + (uint64_t)vma_rule->vma_value;
  vek_section_set_address(st->osec, vma);

  section_rule *lma_rule =
      section_rule_lookup(isec->name, false, SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA);
  uint64_t lma = isec->lma + (uint64_t)o.change_addresses;
  if (lma_rule)
    lma = (lma_rule->context & SECTION_CONTEXT_SET_LMA) ? (uint64_t)lma_rule->lma_value
                                                        : isec->lma + (uint64_t)lma_rule->lma_value;
  st->osec->lma = lma;
  st->vma_ruled = vma_rule != nullptr;
  st->lma_ruled = lma_rule != nullptr;
}

// The alignment: a --set-section-alignment rule, else for a PE-to-PE copy
// the --section-alignment value (also written into the section's PE
// characteristics, whose alignment field the PE format defines for 1 to
// 8192 bytes), else the input's. A new alignment that the section's
// addresses do not meet is worth a warning only where nothing moved the
// section on purpose and the format keeps no relocations that could fix
// its contents up.
void copy_section_alignment(vek *input, vek *output, copy_section_setup *st) {
  const copier_option_state &o = copier_options;
  vek_section_record *isec = st->isec, *osec = st->osec;
  int64_t power = isec->align_log2;
  if (section_rule *rule = section_rule_lookup(isec->name, false, SECTION_CONTEXT_SET_ALIGN)) {
    power = rule->alignment;
  } else if (o.pe_section_alignment != PE_VALUE_UNSET && copy_is_coff(input) && copy_is_coff(output)) {
    power = copy_pe_alignment_power(o.pe_section_alignment);
    if (pe_section_data *pe = isec->format_data ? pe_section_data_of(isec) : nullptr) {
      uint64_t code = power >= 0 && power <= 13 ? (uint64_t)(power + 1) << 20 : 0;
      pe->characteristics = (pe->characteristics & ~(uint64_t)0xf00000) | code;
    }
  }

  if (power < 0 || power > 62) {
    if (!st->error) st->error = "failed to set alignment";
    return;
  }
  osec->align_log2 = (uint32_t)power;
  if ((uint32_t)power == isec->align_log2 || o.change_addresses != 0) return;
  bool vma_warn = !st->vma_ruled && copy_misaligned(osec->vma, (uint32_t)power);
  bool lma_warn = !st->lma_ruled && copy_misaligned(osec->lma, (uint32_t)power);
  if ((vma_warn || lma_warn) && vek_section_reloc_bytes(input, isec) < 1) {
    if (vma_warn) tool_warning("output section %s's alignment does not match its VMA", st->name);
    if (lma_warn) tool_warning("output section %s's alignment does not match its LMA", st->name);
  }
}

// A group's signature symbol must survive symbol filtering, or the group
// could not be named in the output.
void copy_keep_group_signature(vek *input, vek_section_record *isec) {
  if (!(isec->flags & VEK_SECF_GROUP)) return;
  if (vek_symbol_record *signature = vek_group_section_signature(isec, copier_input_symbols)) {
    signature->flags |= VEK_SYM_KEEP;
    if (copy_is_elf(input) && elf_section_data(isec)) elf_section_data(isec)->group_name.symbol = signature;
  }
}

// The target carries what the generic record cannot say (ELF types,
// entry sizes, links, group membership); the no-bits mark is applied
// after that, as the copy would give the section its input type back.
// A size or alignment failure noted on the way is reported last, against
// the finished section.
bool copy_section_private(vek *input, vek *output, copy_section_setup *st) {
  if (!output->target->copy_section_private(input, st->isec, output, st->osec)) {
    if (st->make_nobits) copy_mark_nobits(st->osec);
    tool_report_object_error(nullptr, output, st->osec, "failed to copy private data");
    return false;
  }
  if (st->make_nobits) copy_mark_nobits(st->osec);
  if (st->error) {
    tool_report_object_error(nullptr, output, st->osec, "%s", st->error);
    return false;
  }
  return true;
}

// One output section for one input section that the options keep.
bool copy_setup_section(vek *input, vek_section_record *isec, vek *output) {
  if (strip_section_p(isec)) return true;
  copy_section_setup st{isec};
  copy_section_name_and_flags(input, output, &st);
  copy_section_flag_rules(input, output, &st);
  if (!copy_create_section(input, output, &st)) return false;
  copy_section_size(&st);
  copy_section_addresses(&st);
  copy_section_alignment(input, output, &st);
  st.osec->entry_size = isec->entry_size;
  vek_section_set_codec(st.osec, vek_section_codec(isec));
  isec->out_section = st.osec;
  isec->out_offset = 0;
  copy_keep_group_signature(input, isec);
  return copy_section_private(input, output, &st);
}

// One output section per input section, in the input's order.
bool copy_setup_sections(vek *input, vek *output) {
  for (vek_section_record *s = input->first_section; s; s = s->next)
    if (!copy_setup_section(input, s, output)) return false;
  return true;
}

// The sections --add-section asks for, each as big as its file: read-only
// data unless a --set-section-flags rule says otherwise, placed where an
// address rule puts them. A name the output has already is refused, as the
// two sections could not be told apart.
bool copy_add_sections(vek *output) {
  for (section_file_option *node = add_section_list; node; node = node->next) {
    uint32_t flags = VEK_SECF_CONTENTS | VEK_SECF_READONLY | VEK_SECF_DATA;
    if (section_rule *rule = section_rule_lookup(node->name, false, SECTION_CONTEXT_SET_FLAGS))
      flags = filter_section_flags_for_output(rule->flags | VEK_SECF_CONTENTS, output, node->name);
    if (vek_lookup_section(output, node->name)) {
      tool_warning("can't add section '%s'", node->name);
      return false;
    }
    vek_section_record *section = vek_section_make_flagged(output, node->name, flags | VEK_SECF_LINKER_CREATED);
    if (!section) {
      tool_warning("can't create section `%s'", node->name);
      return false;
    }
    if (!vek_section_put_size(section, node->size)) {
      tool_report_object_error(nullptr, output, section, nullptr);
      return false;
    }
    if (section_rule *rule =
            section_rule_lookup(node->name, false, SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA))
      vek_section_set_address(section, (uint64_t)rule->vma_value);
    if (section_rule *rule =
            section_rule_lookup(node->name, false, SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA))
      section->lma = (uint64_t)rule->lma_value;
  }
  return true;
}

// The sections --update-section replaces take the size of their files
// now; their bytes are written with the other contents. A section the
// options dropped has no output section to resize: it is refused like a
// section the input lacks.
bool copy_size_updated_sections(vek *input, vek *output) {
  for (section_file_option *node = update_section_list; node; node = node->next) {
    vek_section_record *isec = vek_lookup_section(input, node->name);
    if (!isec || !isec->out_section) {
      tool_warning("error: %s not found, can't be updated", node->name);
      return false;
    }
    if (!vek_section_put_size(isec->out_section, node->size)) {
      tool_report_object_error(nullptr, output, isec->out_section, nullptr);
      return false;
    }
  }
  return true;
}

// Each --dump-section writes an input section's bytes to a file. A
// section that cannot be dumped is reported and skipped, as the copy itself
// does not need it; only a failed write of the dump fails the object.
bool copy_dump_sections(vek *input) {
  for (section_file_option *node = dump_section_list; node; node = node->next) {
    vek_section_record *isec = vek_lookup_section(input, node->name);
    if (!isec) {
      tool_warning("can't dump section '%s' - it does not exist", node->name);
      continue;
    }
    if (!(isec->flags & VEK_SECF_CONTENTS)) {
      tool_warning("can't dump section - it has no contents");
      continue;
    }
    FILE *stream = std::fopen(node->file_name, "w");
    if (!stream) {
      tool_warning("%s: could not open section dump file: %s", node->file_name, std::strerror(errno));
      continue;
    }
    unsigned char *data = nullptr;
    if (!vek_malloc_and_get_section(input, isec, &data)) {
      std::fclose(stream);
      tool_warning("could not retrieve section contents");
      continue;
    }
    uint64_t size = isec->size;
    int write_error = size == 0 || vek_call_fwrite(data, 1, size, stream) == size ? 0 : errno;
    std::free(data);
    // A dump that fails is removed, not left cut short.
    if (int error_number = tool_close_written_file(stream, node->file_name, write_error)) {
      tool_warning("error writing section contents to %s (error: %s)", node->file_name, std::strerror(error_number));
      return false;
    }
  }
  return true;
}

// A COFF image maps every section, so the debug link gets an address of
// its own: the first 0x1000 boundary past the highest section (all ones
// when that would wrap), or 0x1000 when no section has an address.
void copy_place_coff_debuglink(vek *output, vek_section_record *link) {
  vek_section_record *highest = nullptr;
  for (vek_section_record *s = output->first_section; s; s = s->next)
    if (s != link && s->vma != 0 && (!highest || s->vma > highest->vma)) highest = s;
  uint64_t address = 0x1000;
  if (highest) {
    uint64_t end = highest->vma + highest->size;
    address = end < highest->vma || end > ~(uint64_t)0 - 0xfff ? ~(uint64_t)0 : (end + 0xfff) & ~(uint64_t)0xfff;
  }
  vek_section_set_address(link, address);
}

// A section grown by a gap or padding. A size the output cannot hold is
// refused before anything is written, not found out after terabytes of
// filling.
bool copy_grow_section(vek *output, vek_section_record *s, uint64_t size) {
  if (size > vek_section_size_most(output, s)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  return vek_section_put_size(s, size);
}

// --gap-fill grows each loaded section up to the load address of the next
// one, and --pad-to grows the last up to the given address, so that a raw
// image written from the sections has no holes. Only the sizes change here
// (the bytes come after the contents); GAPS, parallel to SORTED (the
// sections in load-address order), records by how much each grew.
bool copy_fill_gaps(vek *output, std::vector<vek_section_record *> &sorted, std::vector<uint64_t> &gaps) {
  const copier_option_state &o = copier_options;
  for (vek_section_record *s = output->first_section; s; s = s->next) sorted.push_back(s);
  if (sorted.empty()) return true;
  std::qsort(sorted.data(), sorted.size(), sizeof(vek_section_record *), compare_sections_by_load_address);
  gaps.assign(sorted.size(), 0);
  constexpr uint32_t loaded = VEK_SECF_LOAD | VEK_SECF_CONTENTS;
  if (o.gap_fill_given && sorted.size() > 1) {
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
      vek_section_record *s = sorted[i];
      if ((s->flags & loaded) != loaded) continue;
      uint64_t end = s->lma * vek_octets_per_unit(output, s) + s->size;
      uint64_t next = sorted[i + 1]->lma * vek_octets_per_unit(output, sorted[i + 1]);
      if (end >= next) continue;
      if (!copy_grow_section(output, s, s->size + (next - end))) {
        tool_report_object_error(nullptr, output, s, "Can't fill gap after section");
        return false;
      }
      gaps[i] = next - end;
    }
  }
  if (o.pad_to_given) {
    vek_section_record *s = sorted.back();
    uint32_t opb = vek_octets_per_unit(output, s);
    uint64_t start = s->lma * opb;
    if (start + s->size < o.pad_to * opb) {
      uint64_t grown = o.pad_to * opb - start;
      uint64_t old = s->size;
      if (!copy_grow_section(output, s, grown)) {
        tool_report_object_error(nullptr, output, s, "can't add padding");
        return false;
      }
      gaps.back() = grown - old;
    }
  }
  return true;
}

// VEK_SYM_KEEP on every symbol a relocation of a kept section names, so
// that no filter drops a symbol the relocations still need.
bool copy_mark_relocation_symbols(vek *input) {
  std::vector<vek_reloc *> relocs;
  for (vek_section_record *s = input->first_section; s; s = s->next) {
    if (!s->out_section) continue;
    vek_set_error(VEK_ERR_NONE);
    int64_t bound = vek_section_reloc_bytes(input, s);
    if (bound < 0) {
      if (bound == -1 && vek_last_error() == VEK_ERR_INVALID_OPERATION) continue;
      tool_report_object_error(nullptr, input, s, nullptr);
      return false;
    }
    if (bound == 0) continue;
    relocs.assign((size_t)bound / sizeof(vek_reloc *) + 1, nullptr);
    int64_t count = vek_read_section_relocs(input, s, relocs.data(), copier_input_symbols);
    if (count < 0 || vek_last_error() != VEK_ERR_NONE) {
      tool_report_object_error(nullptr, input, s, nullptr);
      return false;
    }
    for (int64_t i = 0; i < count; ++i) {
      vek_symbol_record *symbol = relocs[(size_t)i]->symbol_slot ? *relocs[(size_t)i]->symbol_slot : nullptr;
      if (!symbol || !symbol->section) continue;
      // The shared section symbols of the absolute, undefined and common
      // sections are no symbols of this file; a symbol that merely lives in
      // one of them (an external function, a common block) is, and the
      // relocation needs it in the output.
      vek_section_record *home = symbol->section;
      if ((vek_is_absolute_section(home) || vek_is_undefined_section(home) || vek_is_common_section(home)) &&
          symbol == home->symbol)
        continue;
      symbol->flags |= VEK_SYM_KEEP;
    }
  }
  return true;
}

bool copy_symbols_need_filtering() {
  const copier_option_state &o = copier_options;
  switch (o.strip_mode) {
    case SYMS_DROP_DEBUG:
    case SYMS_DROP_UNNEEDED:
    case SYMS_ONLY_DEBUG:
    case SYMS_DROP_DWO:
    case SYMS_ONLY_DWO:
    case SYMS_DROP_ALL:
      return true;
    default:
      break;
  }
  return o.locals != LOCALS_UNSET || o.localize_hidden || name_set_not_empty(strip_symbol_set) ||
         name_set_not_empty(strip_unneeded_symbol_set) || name_set_not_empty(keep_symbol_set) ||
         name_set_not_empty(localize_symbol_set) || name_set_not_empty(globalize_symbol_set) ||
         name_set_not_empty(keep_global_symbol_set) || name_set_not_empty(weaken_symbol_set) ||
         name_set_not_empty(symbol_rename_map) || o.prefix_symbols || o.sections_removed || o.sections_copied ||
         o.convert_debugging || o.change_leading_char || o.remove_leading_char || o.weaken_all ||
         section_rename_list || added_symbol_list;
}

// --debugging: the debugging information converted to stabs, as ".stab"
// and ".stabstr". The sections are sized now; their bytes are written once
// every section has its size and relocations.
struct copy_stabs {
  uint8_t *entries = nullptr;
  uint8_t *strings = nullptr;
  uint64_t entry_size = 0;
  uint64_t string_size = 0;
  vek_section_record *stab = nullptr;
  vek_section_record *stabstr = nullptr;
  ~copy_stabs() {
    std::free(entries);
    std::free(strings);
  }
};

bool copy_make_stabs(vek *output, debug_model *model, copy_stabs *stabs) {
  if (!copy_is_elf(output) && !copy_is_coff(output)) {
    tool_warning("don't know how to write debugging information for %s", output->target->target_name);
    return false;
  }
  if (!stabw_write_debug_model(output, model, &stabs->entries, &stabs->entry_size, &stabs->strings,
                               &stabs->string_size)) {
    tool_report_object_error(nullptr, output, nullptr, nullptr);
    return false;
  }
  constexpr uint32_t flags = VEK_SECF_DEBUGGING | VEK_SECF_CONTENTS | VEK_SECF_READONLY;
  stabs->stab = vek_section_make_flagged(output, ".stab", flags);
  stabs->stabstr = vek_section_make_flagged(output, ".stabstr", flags);
  if (!stabs->stab || !stabs->stabstr || !vek_section_put_size(stabs->stab, stabs->entry_size) ||
      !vek_section_put_size(stabs->stabstr, stabs->string_size)) {
    tool_report_object_error(nullptr, output, nullptr, "can't create debugging section");
    return false;
  }
  stabs->stab->align_log2 = 2;
  stabs->stabstr->align_log2 = 0;
  return true;
}

bool copy_write_stabs(vek *output, const copy_stabs &stabs) {
  if ((stabs.entry_size && !vek_section_put_bytes(output, stabs.stab, stabs.entries, 0, stabs.entry_size)) ||
      (stabs.string_size && !vek_section_put_bytes(output, stabs.stabstr, stabs.strings, 0, stabs.string_size))) {
    tool_report_object_error(nullptr, output, nullptr, "can't set debugging section contents");
    return false;
  }
  return true;
}

// The relocations of one kept section: those the input section carries
// already, else read into an array the output's pool owns. None go to a
// core file, to --extract-dwo output, to a section a
// --remove-relocations rule names, or, with every symbol stripped, but
// those against a symbol --keep-symbol keeps.
bool copy_section_relocs(vek *input, vek_section_record *isec, vek *output) {
  const copier_option_state &o = copier_options;
  vek_section_record *osec = isec->out_section;
  bool wanted = output->format != VEK_FORMAT_CORE && o.strip_mode != SYMS_ONLY_DWO &&
                (o.strip_mode != SYMS_DROP_ALL || name_set_not_empty(keep_symbol_set)) &&
                !section_rule_lookup(isec->name, false, SECTION_CONTEXT_REMOVE_RELOCS);
  if (!wanted) {
    output->target->attach_relocs(output, osec, nullptr, 0);
    return true;
  }
  vek_reloc **relocs = isec->out_relocs;
  int64_t count = isec->out_relocs ? isec->reloc_total : 0;
  if (!relocs) {
    vek_set_error(VEK_ERR_NONE);
    int64_t bound = vek_section_reloc_bytes(input, isec);
    if (bound < 0) {
      if (bound == -1 && vek_last_error() == VEK_ERR_INVALID_OPERATION) {
        output->target->attach_relocs(output, osec, nullptr, 0);
        return true;
      }
      tool_report_object_error(nullptr, input, isec, nullptr);
      return false;
    }
    if (bound == 0) {
      output->target->attach_relocs(output, osec, nullptr, 0);
      return true;
    }
    relocs = static_cast<vek_reloc **>(tool_vek_alloc_or_die(output, (uint64_t)bound + sizeof(vek_reloc *)));
    count = vek_read_section_relocs(input, isec, relocs, copier_input_symbols);
    if (count < 0) {
      tool_report_object_error(nullptr, input, isec, "relocation count is negative");
      return false;
    }
  }
  if (o.strip_mode == SYMS_DROP_ALL) {
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
      vek_symbol_record *symbol = relocs[i]->symbol_slot ? *relocs[i]->symbol_slot : nullptr;
      if (symbol && name_set_contains(keep_symbol_set, symbol->name)) relocs[kept++] = relocs[i];
    }
    count = kept;
    relocs[count] = nullptr;
  }
  output->target->attach_relocs(output, osec, count ? relocs : nullptr, (uint32_t)count);
  return true;
}

// Whether a section's bytes go over unchanged, so that they can be copied
// in pieces without loading the whole section.
bool copy_contents_unchanged(vek *input, vek_section_record *isec, vek *output) {
  const copier_option_state &o = copier_options;
  vek_section_record *osec = isec->out_section;
  return o.reverse_bytes == 0 && o.copy_byte < 0 && vek_section_codec(isec) == VEK_CODEC_PLAIN &&
         !(isec->state & VEK_SECST_MMAPPED) && !isec->contents && copy_is_elf(input) && copy_is_elf(output) &&
         vek_object_bits(input) == vek_object_bits(output) && osec->size == isec->size &&
         vek_section_read_limit(input, isec) == isec->size;
}

// Interleaving (-b, -i, --interleave-width) keeps WIDTH bytes of every
// block of STEP, blocks aligned on load addresses, so that one byte lane
// of a memory image can be written to its own ROM; the kept bytes are
// packed to the front, the load address is scaled down to the lane's, and
// the new size is returned.
uint64_t copy_interleave(const vek_section_record *isec, vek_section_record *osec, unsigned char *data,
                         uint64_t size) {
  const copier_option_state &o = copier_options;
  const uint64_t step = (uint64_t)o.interleave, width = (uint64_t)o.interleave_width;
  const uint64_t copy_byte = (uint64_t)o.copy_byte;
  const uint64_t extra = isec->lma % step;
  uint64_t from = copy_byte < extra ? copy_byte + step - extra : copy_byte - extra;
  uint64_t to = 0;
  for (; from < size; from += step)
    for (uint64_t i = 0; i < width && from + i < size; ++i) data[to++] = data[from + i];
  osec->lma = osec->lma / step + (copy_byte < extra ? 1 : 0);
  return size + step - 1 >= copy_byte ? (size + step - 1 - copy_byte) / step * width : 0;
}

// A section without contents in the input or the output writes nothing,
// unless --set-section-flags gave it contents: then it is filled with
// zeros.
bool copy_zero_contents(vek_section_record *isec, vek *output) {
  vek_section_record *osec = isec->out_section;
  section_rule *rule = section_rule_lookup(isec->name, false, SECTION_CONTEXT_SET_FLAGS);
  if (!rule || !(rule->flags & VEK_SECF_CONTENTS) || !(osec->flags & VEK_SECF_CONTENTS)) return true;
  if (vek_section_fill_bytes(output, osec, 0, 0, osec->size)) return true;
  tool_report_object_error(nullptr, output, osec, nullptr);
  return false;
}

// Bytes that go over unchanged are copied from file to file in the kernel
// first; what it leaves (nothing, as a rule) goes through a buffer of
// bounded size, whose reads and writes name a fault.
bool copy_unchanged_contents(vek *input, vek_section_record *isec, vek *output) {
  vek_section_record *osec = isec->out_section;
  uint64_t done = 0;
  if (!vek_elf_copy_section_in_kernel(input, isec, output, osec, &done)) {
    tool_report_object_error(nullptr, output, osec, nullptr);
    return false;
  }
  // Not value-initialised: every byte is read before it is written.
  static std::unique_ptr<unsigned char[]> piece_buffer(new unsigned char[copy_piece_bytes]);
  while (done < isec->size) {
    uint64_t piece = std::min<uint64_t>(isec->size - done, copy_piece_bytes);
    if (!vek_section_get_bytes(input, isec, piece_buffer.get(), done, piece)) {
      vek_section_put_size(osec, 0);
      tool_report_object_error(nullptr, input, isec, nullptr);
      return false;
    }
    if (!vek_section_put_bytes(output, osec, piece_buffer.get(), done, piece)) {
      tool_report_object_error(nullptr, output, osec, nullptr);
      return false;
    }
    done += piece;
  }
  return true;
}

// Bytes that change on the way are read whole (decompressed) and the
// library rewrites what the other ELF class lays out differently (the
// compression header, the property notes); then --reverse-bytes turns every
// group of that many bytes around and interleaving keeps one lane. A read
// that fails empties the output section, so that no stale size is written.
bool copy_converted_contents(vek *input, vek_section_record *isec, vek *output) {
  const copier_option_state &o = copier_options;
  vek_section_record *osec = isec->out_section;
  unsigned char *data = nullptr;
  uint64_t size = isec->size;
  if (!vek_load_section_contents(input, isec, &data) ||
      !vek_recode_section_contents(input, isec, output, &data, &size)) {
    std::free(data);
    vek_section_put_size(osec, 0);
    tool_report_object_error(nullptr, input, isec, nullptr);
    return false;
  }
  if (o.reverse_bytes) {
    if (size % (uint64_t)o.reverse_bytes != 0)
      tool_fatal("cannot reverse bytes: length of section %s must be evenly divisible by %d", isec->name,
                 o.reverse_bytes);
    for (uint64_t at = 0; at < size; at += (uint64_t)o.reverse_bytes)
      std::reverse(data + at, data + at + o.reverse_bytes);
  }
  if (o.copy_byte >= 0) size = copy_interleave(isec, osec, data, size);
  bool ok = size == 0 || vek_section_put_bytes(output, osec, data, 0, size);
  std::free(data);
  if (!ok) {
    tool_report_object_error(nullptr, output, osec, nullptr);
    return false;
  }
  return true;
}

// The contents of one kept section.
bool copy_section_contents(vek *input, vek_section_record *isec, vek *output) {
  if (!(isec->flags & VEK_SECF_CONTENTS) || !(isec->out_section->flags & VEK_SECF_CONTENTS))
    return copy_zero_contents(isec, output);
  if (copy_contents_unchanged(input, isec, output)) return copy_unchanged_contents(input, isec, output);
  return copy_converted_contents(input, isec, output);
}

// The merged build-attribute notes replace the contents of each output
// note section they were made for. The record matched last is tried first,
// as the records follow the sections' order; a missing or failed record is
// reported and leaves that section as it is.
bool copy_write_merged_notes(vek *input, vek *output, merged_note_record *list) {
  merged_note_record *cursor = list;
  for (vek_section_record *osec = output->first_section; osec; osec = osec->next) {
    if (!build_note_section_p(output, osec)) continue;
    merged_note_record *found = nullptr;
    for (merged_note_record *r = cursor ? cursor->next : nullptr; r && !found; r = r->next)
      if (r->input_section->out_section == osec) found = r;
    for (merged_note_record *r = list; r && !found; r = r->next)
      if (r->input_section->out_section == osec) found = r;
    if (!found) {
      tool_report_object_error(nullptr, output, osec, "error: failed to locate merged notes");
      continue;
    }
    cursor = found;
    if (!found->contents) {
      tool_report_object_error(nullptr, output, osec, "error: failed to merge notes");
      continue;
    }
    if (!vek_section_put_bytes(output, osec, found->contents, 0, found->size)) {
      tool_report_object_error(nullptr, output, osec, "error: failed to copy merged notes into output");
      return false;
    }
  }
  (void)input;
  return true;
}

// The bytes of the gaps the sizing made: --gap-fill's value at the end of
// each grown section. The library writes them in large pieces, or not at
// all where the output never holds the section's bytes, so the time goes
// with what is written, not with the address padded to.
bool copy_write_gaps(vek *output, const std::vector<vek_section_record *> &sorted, const std::vector<uint64_t> &gaps) {
  for (size_t i = 0; i < sorted.size(); ++i) {
    vek_section_record *s = sorted[i];
    if (gaps[i] != 0 && !vek_section_fill_bytes(output, s, copier_options.gap_fill, s->size - gaps[i], gaps[i])) {
      tool_report_object_error(nullptr, output, s, nullptr);
      return false;
    }
  }
  return true;
}

// What the set-up of one object hands on to its writing.
struct copy_plan {
  int64_t symbol_count = 0;                  // input symbols
  int64_t output_count = 0;                  // output symbols
  merged_note_record *notes = nullptr;       // the merged build-attribute notes, owned
  vek_section_record *debuglink = nullptr;   // the .gnu_debuglink section made
  std::vector<vek_section_record *> sorted;  // with gaps to fill: the sections by load address
  std::vector<uint64_t> gaps;                // and by how much each grew
  debug_model *model = nullptr;              // --debugging: the information to convert
  copy_stabs stabs;                          // and its stabs
  ~copy_plan() { copy_free_merged_notes(notes); }
};

// The target carries the file-level data the generic records cannot say
// (for ELF, the segment layout); --extract-symbol writes no image for it
// to describe.
bool copy_header_private(vek *input, vek *output) {
  if (copier_options.extract_symbol || output->target->copy_header_private(input, output)) return true;
  tool_report_object_error(nullptr, input, nullptr, "error in private header data");
  return false;
}

// --add-gnu-debuglink makes the .gnu_debuglink section now, while sizes
// can change; its contents (the debug file's name and checksum) are
// written with the others. An output that has one already keeps it, and
// the option is dropped for the rest of the run, as every later file would
// meet the same refusal.
bool copy_make_debuglink(vek *input, vek *output, vek_section_record **debuglink) {
  copier_option_state &o = copier_options;
  if (!o.debuglink_file) return true;
  if (vek_lookup_section(output, ".gnu_debuglink")) {
    tool_warning("%s: debuglink section already exists", vek_get_archive_filename(input));
    o.debuglink_file = nullptr;
    return true;
  }
  *debuglink = vek_add_debuglink_section(output, o.debuglink_file);
  if (!*debuglink) {
    tool_report_object_error(nullptr, output, nullptr, "cannot create debug link section `%s'", o.debuglink_file);
    return false;
  }
  if (copy_is_coff(output)) copy_place_coff_debuglink(output, *debuglink);
  return true;
}

// Every output section with its name, flags, size, addresses and
// alignment, before any symbol or contents: the first write lays the
// output file out.
bool copy_lay_out_sections(vek *input, vek *output, copy_plan *plan) {
  const copier_option_state &o = copier_options;
  // Group sections find their signatures among the symbols.
  if (!copy_read_symbols(input, &plan->symbol_count)) return false;
  if (!copy_setup_sections(input, output)) return false;
  if (!copy_header_private(input, output)) return false;
  if (!copy_add_sections(output) || !copy_size_updated_sections(input, output)) return false;
  // Merging drops duplicate build-attribute notes, which shrinks their
  // sections now; the merged notes replace their contents later.
  if (o.merge_notes && !merge_build_notes(input, output, &plan->notes)) return false;
  if (!copy_dump_sections(input)) return false;
  if (!copy_make_debuglink(input, output, &plan->debuglink)) return false;
  return !(o.gap_fill_given || o.pad_to_given) || copy_fill_gaps(output, plan->sorted, plan->gaps);
}

// --debugging reads the input's debugging information while its symbols
// are still whole; an input without any gives no model and no stabs.
bool copy_read_debugging(vek *input, copy_plan *plan) {
  if (!copier_options.convert_debugging) return true;
  vek_set_error(VEK_ERR_NONE);
  plan->model = debug_read_from_object(input, copier_input_symbols, plan->symbol_count, false);
  if (!plan->model && vek_last_error() != VEK_ERR_NONE) {
    tool_report_object_error(nullptr, input, nullptr, nullptr);
    return false;
  }
  return true;
}

// Section symbols serve relocations. An executable or shared object that
// keeps none has no use for them: unless its target or
// --keep-section-symbols keeps them, they lose their used mark and the
// writer leaves them out; otherwise every output section's symbol is
// marked used.
void copy_mark_section_symbols(vek *output, int64_t symbol_count) {
  if (!(output->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) || (output->file_flags & VEK_FILE_HAS_RELOC))
    return;
  if (!output->target->keeps_section_symbols && !copier_options.keep_section_symbols) {
    for (int64_t i = 0; i < symbol_count; ++i) copier_input_symbols[i]->flags &= ~(uint32_t)VEK_SYM_SECTION_USED;
  } else {
    for (vek_section_record *s = output->first_section; s; s = s->next)
      if (s->symbol) s->symbol->flags |= VEK_SYM_SECTION_USED;
  }
}

// The output symbols: the input's as they are, unless an option strips,
// renames, adds or rebinds some; then the filter builds a new array, with
// room for the added symbols and the terminating null, after the symbols
// the relocations need are marked to stay.
bool copy_filter_symbols(vek *input, vek *output, copy_plan *plan) {
  plan->output_count = plan->symbol_count;
  if (!copy_symbols_need_filtering()) return true;
  if (copier_options.strip_mode != SYMS_DROP_ALL && !copy_mark_relocation_symbols(input)) return false;
  copier_output_symbols = static_cast<vek_symbol_record **>(
      mem_alloc_or_die(((size_t)plan->symbol_count + (size_t)added_symbol_count + 1) * sizeof(vek_symbol_record *)));
  return select_output_symbols(input, output, copier_output_symbols, copier_input_symbols, &plan->output_count);
}

// The target carries what the generic symbol record cannot say (for ELF,
// a symbol that points at a table section the output renumbers).
bool copy_symbols_private(vek *input, vek *output, int64_t output_count) {
  for (int64_t i = 0; i < output_count; ++i) {
    vek_symbol_record *symbol = copier_output_symbols[i];
    if (!output->target->copy_symbol_private(input, symbol, output, symbol)) {
      tool_report_object_error(nullptr, output, nullptr, nullptr);
      return false;
    }
  }
  return true;
}

// The output takes the symbol array (an empty one when there are none).
bool copy_install_symbols(vek *output, int64_t output_count) {
  vek_symbol_record *none[1] = {nullptr};
  if (!vek_install_output_symbols(output, copier_output_symbols ? copier_output_symbols : none,
                                  (uint32_t)output_count)) {
    tool_report_object_error(nullptr, output, nullptr, nullptr);
    return false;
  }
  return true;
}

// The output symbol table, and the stabs sections converted from the
// debugging information, which need their sizes known before any write.
bool copy_build_symbol_table(vek *input, vek *output, copy_plan *plan) {
  if (!copy_read_debugging(input, plan)) return false;
  copy_mark_section_symbols(output, plan->symbol_count);
  if (!copy_filter_symbols(input, output, plan)) return false;
  if (!copy_symbols_private(input, output, plan->output_count)) return false;
  if (plan->model && !copy_make_stabs(output, plan->model, &plan->stabs)) return false;
  return copy_install_symbols(output, plan->output_count);
}

// The relocations of every section whose contents are copied, all of them
// attached before the first contents are written.
bool copy_all_relocs(vek *input, vek *output) {
  for (vek_section_record *s = input->first_section; s; s = s->next)
    if (!section_copy_skipped(input, s, false) && !copy_section_relocs(input, s, output)) return false;
  return true;
}

// The contents of every kept section; note sections whose merged notes
// replace them are skipped when there are merged notes.
bool copy_all_contents(vek *input, vek *output, bool notes_merged) {
  for (vek_section_record *s = input->first_section; s; s = s->next)
    if (!section_copy_skipped(input, s, notes_merged) && !copy_section_contents(input, s, output)) return false;
  return true;
}

// The bytes of the sections --add-section made and of those
// --update-section replaces, taken from their files.
bool copy_write_file_sections(vek *input, vek *output) {
  for (section_file_option *node = add_section_list; node; node = node->next) {
    vek_section_record *s = vek_lookup_section(output, node->name);
    if (s && node->size && !vek_section_put_bytes(output, s, node->contents, 0, node->size)) {
      tool_report_object_error(nullptr, output, s, nullptr);
      return false;
    }
  }
  for (section_file_option *node = update_section_list; node; node = node->next) {
    vek_section_record *isec = vek_lookup_section(input, node->name);
    vek_section_record *s = isec ? isec->out_section : nullptr;
    if (s && node->size && !vek_section_put_bytes(output, s, node->contents, 0, node->size)) {
      tool_report_object_error(nullptr, output, s, nullptr);
      return false;
    }
  }
  return true;
}

// The merged notes are written and freed. A copy that asked to merge notes
// and found none says so; strip merges by default and stays quiet.
bool copy_finish_notes(vek *input, vek *output, merged_note_record **notes) {
  const copier_option_state &o = copier_options;
  if (*notes) {
    bool ok = copy_write_merged_notes(input, output, *notes);
    copy_free_merged_notes(*notes);
    *notes = nullptr;
    return ok;
  }
  if (!copier_is_strip && o.merge_notes && !o.strip_section_headers)
    tool_warning("%s: Could not find any mergeable note sections", vek_get_archive_filename(input));
  return true;
}

// The debug link's contents: the debug file's name and its checksum.
bool copy_fill_debuglink(vek *output, vek_section_record *debuglink) {
  const char *file = copier_options.debuglink_file;
  if (!debuglink || vek_fill_debuglink_section(output, debuglink, file)) return true;
  tool_report_object_error(nullptr, output, nullptr, "cannot fill debug link section `%s'", file);
  return false;
}

// Every byte of the output, once all sizes, symbols and relocations are
// known: relocations, the converted stabs, the sections' contents, the
// added and updated sections, the merged notes, the debug link and the
// gap fill.
bool copy_write_sections(vek *input, vek *output, copy_plan *plan) {
  if (!copy_all_relocs(input, output)) return false;
  if (plan->model && !copy_write_stabs(output, plan->stabs)) return false;
  if (!copy_all_contents(input, output, plan->notes != nullptr)) return false;
  if (!copy_write_file_sections(input, output)) return false;
  if (!copy_finish_notes(input, output, &plan->notes)) return false;
  if (!copy_fill_debuglink(output, plan->debuglink)) return false;
  return copy_write_gaps(output, plan->sorted, plan->gaps);
}

// --alt-machine-code picks one of the target's alternative machine
// numbers. A target without that alternative warns; an ELF output then
// takes the number itself as its e_machine value. The copy goes on either
// way.
void copy_select_alt_machine(vek *output) {
  const uint64_t code = copier_options.alt_machine_code;
  if (!code || (code <= 0x7fffffff && vek_select_machine_code(output, (int)code))) return;
  tool_warning("this target does not support %lu alternative machine codes", (unsigned long)code);
  if (copy_is_elf(output) && output->format_data) {
    tool_warning("treating that number as an absolute e_machine value instead");
    elf_data(output)->file_header.e_machine = (uint16_t)(code & 0xffff);
  } else {
    tool_warning("ignoring the alternative value");
  }
}

// The file-level private data comes last: for ELF it copies the header
// flags and matches the output's section headers, which exist once the
// first write has laid the file out, to the input's to carry the links of
// special sections. Then the alternative machine code.
bool copy_finish_file(vek *input, vek *output) {
  if (!output->target->copy_file_private(input, output)) {
    tool_report_object_error(nullptr, output, nullptr, "error copying private VEK data");
    return false;
  }
  copy_select_alt_machine(output);
  return true;
}

}  // namespace

int compare_sections_by_load_address(const void *a, const void *b) {
  const vek_section_record *sa = *static_cast<vek_section_record *const *>(a);
  const vek_section_record *sb = *static_cast<vek_section_record *const *>(b);
  constexpr uint32_t loaded = VEK_SECF_LOAD | VEK_SECF_CONTENTS;
  bool la = (sa->flags & loaded) == loaded, lb = (sb->flags & loaded) == loaded;
  if (la != lb) return la ? 1 : -1;
  if (sa->lma != sb->lma) return sa->lma < sb->lma ? -1 : 1;
  if (sa->size != sb->size) return sa->size < sb->size ? -1 : 1;
  if (sa->id != sb->id) return sa->id < sb->id ? -1 : 1;
  return 0;
}

bool copy_object_contents(vek *input, vek *output, const vek_arch_record *input_arch) {
  copy_plan plan;
  return copy_file_setup(input, output, input_arch) && copy_lay_out_sections(input, output, &plan) &&
         copy_build_symbol_table(input, output, &plan) && copy_write_sections(input, output, &plan) &&
         copy_finish_file(input, output);
}
