// VxWorks links (the i386 VxWorks target): the loader's own relocation
// section for the PLT (".rel.plt.unloaded"), the loader symbols
// "__GOTT_BASE__" and "__GOTT_INDEX__", output relocations against symbols
// of shared objects rewritten relative to sections, the VxWorks TLS dynamic
// tags, and the x86 hook that adds the dynamic tags.
//
// Traps: a GOTT symbol is read as weak in position-independent output and
// from shared objects (the loader supplies it) but written back as global,
// so that the loader finds it; ".rel.plt.unloaded" is linked to the
// symbol table and to .plt only when the file header is written, as the
// section indexes are known only then.
#include <cstring>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-table.h"

namespace {

// Adapts an ELF link to the VxWorks loader through hooks that act at successive stages. Creating
// the dynamic sections prepares the unloaded PLT relocation section and the GOT and PLT symbols;
// adding and writing symbols changes the binding of the GOTT names in opposite directions. While
// output is written, relocations are rebased on sections and header links are filled in. The TLS
// tags take two steps: they are appended with value 0, then given values from the output sections
// once addresses and sizes are set.
uint8_t vx_with_binding(uint8_t info, uint8_t bind) { return elf_st_info(bind, elf_st_type(info)); }

bool vx_pic(const vek_link_params *info) { return (info->output_kind & 1) != 0; }

}  // namespace

// The caller receives the new section through the last argument, which stays null for
// position-independent output, where no such section is made. A false return can come after the
// section was created.
bool elf_vxworks_make_dynamic_sections(vek *dynobj, vek_link_params *info, vek_section_record **unloaded) {
  *unloaded = nullptr;
  vek_elf_link_table *table = vek_elf_table_of(info);
  if (!table) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  const elf_backend_record *be = elf_backend_of(info->output);
  if (!vx_pic(info)) {
    const char *name =
        elf_backend_flag(be, ELF_BF_RELA_BY_DEFAULT) ? ".rela.plt.unloaded" : ".rel.plt.unloaded";
    vek_section_record *s = vek_section_make_always_flagged(
        dynobj, name, VEK_SECF_CONTENTS | VEK_SECF_IN_MEMORY | VEK_SECF_READONLY | VEK_SECF_LINKER_CREATED);
    const uint32_t align = be->s->file_align_log2;
    if (!s || align > 62) return false;
    s->align_log2 = align;
    *unloaded = s;
  }
  if (vek_elf_link_sym *got = table->got_symbol) {
    got->symtab_index = -2;
    // The low two bits of an ELF symbol's other byte hold its visibility. Clearing them gives
    // default visibility, and together with dropping made_local this lets the symbol be entered as
    // a dynamic one.
    got->other &= (uint8_t)~3u;
    got->made_local = 0;
    if (!vek_elf_link_enter_dynamic_symbol(info, got)) return false;
  }
  if (vek_elf_link_sym *plt = table->plt_symbol) {
    plt->symtab_index = -2;
    plt->elf_type = STT_FUNC;
  }
  return true;
}

bool elf_vxworks_is_gott_symbol(vek *file, const char *name) {
  if (!name) return false;
  // When the target prefixes names with a character, that character must be present and is
  // skipped. With a prefix of "_", "___GOTT_BASE__" matches but "__GOTT_BASE__" does not, since
  // only "_GOTT_BASE__" is left to compare.
  const char lead = file && file->target ? file->target->leading_char : 0;
  if (lead) {
    if (*name != lead) return false;
    ++name;
  }
  return std::strcmp(name, "__GOTT_BASE__") == 0 || std::strcmp(name, "__GOTT_INDEX__") == 0;
}

bool elf_vxworks_flag_gott_symbol_on_add(vek *file, vek_link_params *info, elf_sym_rec *symbol, const char **name,
                                         uint32_t *flags, vek_section_record **, uint64_t *) {
  if ((vx_pic(info) || (file->file_flags & VEK_FILE_DYNAMIC)) && elf_vxworks_is_gott_symbol(file, *name)) {
    // The binding is changed in both the ELF record and the linker's flags, so that both describe
    // the same weak symbol.
    symbol->st_info = vx_with_binding(symbol->st_info, STB_WEAK);
    *flags |= VEK_SYM_WEAK;
  }
  return true;
}

int elf_vxworks_flag_gott_symbol_on_output(vek_link_params *, const char *, elf_sym_rec *symbol,
                                           vek_section_record *, vek_elf_link_sym *entry) {
  // Only a symbol that is still weakly undefined is changed, so one that gained a definition keeps
  // its binding. The kind is tested first because u2 is read as a referrer here but as a section
  // for defined symbols. The referrer supplies the target whose name prefix applies.
  if (entry && entry->base.kind == VEK_LS_UNDEF_WEAK &&
      elf_vxworks_is_gott_symbol(entry->base.u2.referrer, entry->base.root.string))
    symbol->st_info = vx_with_binding(symbol->st_info, STB_GLOBAL);
  return 1;
}

// For executables and shared objects, replaces the symbol in qualifying relocations by an output
// section plus an offset, then passes everything to the generic writer. Both relocs and entries
// are modified in place. Other output goes to the writer unchanged.
bool elf_vxworks_relocs_to_section_relative(vek *output, vek_section_record *section, elf_shdr_rec *reloc_header,
                                            elf_rela_rec *relocs, vek_elf_link_sym **entries) {
  if ((output->file_flags & (VEK_FILE_DYNAMIC | VEK_FILE_EXEC_P)) && entries && reloc_header &&
      reloc_header->sh_entsize) {
    const elf_class_ops *cls = elf_class_of(output);
    const bool wide = cls->address_bits == 64;
    // One external relocation may be held as several internal records. With 3 per external one,
    // entry 2 covers records 6 to 8, and all of them are rewritten together.
    const uint32_t per = cls->relocs_per_external ? cls->relocs_per_external : 1;
    const uint64_t count = reloc_header->sh_size / reloc_header->sh_entsize;
    for (uint64_t i = 0; i < count; ++i) {
      vek_elf_link_sym *h = entries[i];
      if (!h) continue;
      h->has_reloc = 1;
      const bool defined = h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK;
      vek_section_record *s = defined ? h->base.u2.section : nullptr;
      // Rewriting needs a symbol defined by a shared object and by no ordinary object, whose
      // section has a place in the output. The others keep their entry for the generic writer,
      // though has_reloc is already set for them.
      if (!defined || !h->def_by_shared || h->def_by_object || !s || !s->out_section) continue;
      const vek_elf_section_rec *od = elf_section_data(s->out_section);
      const uint64_t index = od ? od->elf_index : 0;
      for (uint32_t k = 0; k < per; ++k) {
        elf_rela_rec *r = &relocs[i * per + k];
        if (wide)
          r->r_info = vek_elf64_r_info(index, vek_elf64_r_info_type(r->r_info));
        else
          r->r_info = vek_elf32_r_info(index, vek_elf32_r_info_type(r->r_info));
        // The addend takes over the symbol's place within the output section: a value of 0x10 in
        // an input section placed at 0x200 adds 0x210. The relocation type is kept.
        r->r_addend += (int64_t)(h->base.u3.value + s->out_offset);
      }
      // Adjusted here; the generic writer must not adjust it again.
      entries[i] = nullptr;
    }
  }
  return _vek_elf_link_write_out_relocs(output, section, reloc_header, relocs, entries);
}

bool elf_vxworks_link_unloaded_plt_relocs(vek *file) {
  vek_section_record *unloaded = vek_lookup_section(file, ".rel.plt.unloaded");
  // Only one of the two names is made in a link, depending on whether the backend uses explicit
  // addends, so either may be found. With neither, only the final feature check runs.
  if (!unloaded) unloaded = vek_lookup_section(file, ".rela.plt.unloaded");
  if (unloaded && elf_section_data(unloaded)) {
    elf_shdr_rec *h = &elf_section_data(unloaded)->own_header;
    h->sh_link = elf_data(file)->symtab_section;
    vek_section_record *plt = vek_lookup_section(file, ".plt");
    if (plt && elf_section_data(plt)) h->sh_info = (uint32_t)elf_section_data(plt)->elf_index;
  }
  return _vek_elf_check_gnu_osabi_features(file);
}

// Adds tags only for TLS sections present in the output. The zeros reserve the entries;
// elf_vxworks_finish_dynamic_entry supplies the values later.
bool elf_vxworks_add_tls_dynamic_tags(vek *output, vek_link_params *info) {
  if (vek_lookup_section(output, ".tls_data")) {
    if (!_vek_elf_append_dynamic_tag(info, DT_VX_WRS_TLS_DATA_START, 0) ||
        !_vek_elf_append_dynamic_tag(info, DT_VX_WRS_TLS_DATA_SIZE, 0) ||
        !_vek_elf_append_dynamic_tag(info, DT_VX_WRS_TLS_DATA_ALIGN, 0))
      return false;
  }
  if (vek_lookup_section(output, ".tls_vars")) {
    if (!_vek_elf_append_dynamic_tag(info, DT_VX_WRS_TLS_VARS_START, 0) ||
        !_vek_elf_append_dynamic_tag(info, DT_VX_WRS_TLS_VARS_SIZE, 0))
      return false;
  }
  return true;
}

// Returns true when the tag belongs to VxWorks and its value has been set, and false with the
// entry untouched for other tags, so that the caller can handle those.
bool elf_vxworks_finish_dynamic_entry(vek *output, elf_dyn_rec *dyn) {
  const char *name = nullptr;
  switch ((uint64_t)dyn->d_tag) {
    case DT_VX_WRS_TLS_DATA_START:
    case DT_VX_WRS_TLS_DATA_SIZE:
    case DT_VX_WRS_TLS_DATA_ALIGN:
      name = ".tls_data";
      break;
    case DT_VX_WRS_TLS_VARS_START:
    case DT_VX_WRS_TLS_VARS_SIZE:
      name = ".tls_vars";
      break;
    default:
      return false;
  }
  vek_section_record *s = vek_lookup_section(output, name);
  dyn->d_un = 0;
  // A tag whose section is absent from the output counts as handled and keeps the value 0.
  if (!s) return true;
  switch ((uint64_t)dyn->d_tag) {
    case DT_VX_WRS_TLS_DATA_START:
    case DT_VX_WRS_TLS_VARS_START:
      dyn->d_un = s->vma;
      break;
    case DT_VX_WRS_TLS_DATA_SIZE:
    case DT_VX_WRS_TLS_VARS_SIZE:
      dyn->d_un = s->size;
      break;
    default:
      // The tag holds the alignment in bytes, so a log2 of 4 becomes 16. Shifting a 64-bit value
      // by 64 or more is undefined, hence the 0.
      dyn->d_un = s->align_log2 < 64 ? (uint64_t)1 << s->align_log2 : 0;
      break;
  }
  return true;
}

bool _vek_x86_elf_add_dynamic_tags(vek *output, vek_link_params *info, bool relocations) {
  if (!_vek_elf_emit_standard_dynamic_tags(output, info, relocations)) return false;
  vek_elf_link_table *table = vek_elf_table_of(info);
  // The standard tags have been added by now; the VxWorks ones follow only if the link made
  // dynamic sections and the backend's os_kind selects them.
  if (table && table->dynamic_sections_made && elf_backend_of(output)->os_kind == 2)
    return elf_vxworks_add_tls_dynamic_tags(output, info);
  return true;
}
