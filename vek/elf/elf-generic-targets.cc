// Generic ELF targets ("elf64-little", "elf64-big", "elf32-little",
// "elf32-big") for machines without a specific target, and the small
// generic backend defaults every ELF backend may point at.
//
// Traps: the generic vectors accept any machine, so they rank after every
// machine-specific vector during format detection; their relocations all
// read with the placeholder description ("UNKNOWN") and keep their offsets
// and addends, and a link refuses their relocatable input. The placeholder
// a file's relocations get carries the type number and the entry form
// (REL or RELA) they were read with, one copy per type and form in the
// file's pool: a copy through a generic target writes each type back as
// it was, and refuses a relocation it would have to write in the other
// form, whose addend lives elsewhere.
#include <cstring>

#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-vector.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/reloc.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"
#include "util/oahash.h"

namespace {

constexpr vek_reloc_howto k_generic_howto = {
    .type = 0,
    .size_bytes = 0,
    .bit_size = 0,
    .right_shift = 0,
    .bit_pos = 0,
    .overflow_check = 0,
    .negate = 0,
    .pc_rel = 0,
    .addend_in_place = 0,
    .pc_offset_adjusted = 0,
    .store_addend = 0,
    .reserved = 0,
    .read_mask = 0,
    .write_mask = 0,
    .handler = nullptr,
    .name = "UNKNOWN",
};
// One placeholder per class; both are the same row.
const vek_reloc_howto elf64_generic_howto = k_generic_howto;
const vek_reloc_howto elf32_generic_howto = k_generic_howto;

// The name of the placeholders made for a file's relocation types; its
// address tells them from every other description.
constexpr char k_read_howto_name[] = "UNKNOWN";

// A placeholder made for one type number and entry form of a file. The
// description comes first, so a description pointer of one is the record.
struct generic_read_howto {
  vek_reloc_howto howto;
  bool rel;
};

uint32_t read_howto_hash(uint32_t type, bool rel) {
  return (uint32_t)((((uint64_t)type << 1 | rel) * 0x9e3779b97f4a7c15ull) >> 32);
}
uint32_t read_howto_hash_entry(const void *e) {
  const auto *h = static_cast<const generic_read_howto *>(e);
  return read_howto_hash(h->howto.type, h->rel);
}
int read_howto_equal(const void *entry, const void *element) {
  const auto *a = static_cast<const generic_read_howto *>(entry);
  const auto *b = static_cast<const generic_read_howto *>(element);
  return a->howto.type == b->howto.type && a->rel == b->rel;
}
void *read_howto_alloc(void *handle, size_t count, size_t size) {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return vek_pool_alloc_zeroed(static_cast<vek *>(handle), bytes);
}

// The copy of PLACEHOLDER that F gives its relocations of TYPE read from
// REL (or RELA) entries, made on first use; null when memory runs out.
const vek_reloc_howto *generic_read_howto_for(vek *f, const vek_reloc_howto &placeholder, uint32_t type, bool rel) {
  vek_elf_file_data *d = elf_data(f);
  if (!d->generic_howtos) {
    d->generic_howtos = oahash_create_with_arg(16, read_howto_hash_entry, read_howto_equal, nullptr, f,
                                               read_howto_alloc, nullptr);
    if (!d->generic_howtos) return nullptr;
  }
  generic_read_howto probe{placeholder, rel};
  probe.howto.type = type;
  void **slot = oahash_slot_hashed(d->generic_howtos, &probe, read_howto_hash(type, rel), OAHASH_INSERT);
  if (!slot) return nullptr;
  if (!*slot) {
    auto *made = static_cast<generic_read_howto *>(vek_pool_alloc(f, sizeof(generic_read_howto)));
    if (!made) return nullptr;
    *made = probe;
    made->howto.name = k_read_howto_name;
    *slot = made;
  }
  return &static_cast<generic_read_howto *>(*slot)->howto;
}

bool generic_set_howto(vek *f, vek_reloc *reloc, const elf_rela_rec *entry, bool rel) {
  bool elf64 = elf_class_of(f)->address_bits == 64;
  uint32_t type = elf64 ? vek_elf64_r_info_type(entry->r_info) : vek_elf32_r_info_type(entry->r_info);
  reloc->howto = generic_read_howto_for(f, elf64 ? elf64_generic_howto : elf32_generic_howto, type, rel);
  return reloc->howto != nullptr;
}

constexpr uint32_t k_generic_extension_id = 44;
constexpr uint32_t k_generic_flags = 0x01184038;

constexpr elf_backend_record generic_backend(bool elf64) {
  elf_backend_record b{};
  b.cpu_arch = 0;
  b.extension_id = k_generic_extension_id;
  b.machine_number = 0;
  b.page_size_max = b.page_size_min = b.page_size_common = b.load_segment_align = 1;
  b.rela_to_howto = elf64 ? elf64_generic_howto_rela : elf32_generic_howto_rela;
  b.rel_to_howto = elf64 ? elf64_generic_howto_rel : elf32_generic_howto_rel;
  vek_elf_backend_generic_hooks(&b);
  b.got_entry_size_hook = _vek_elf_got_entry_size_default;
  b.section_from_header_hook = _vek_elf_section_from_header;
  b.final_write_hook = _vek_elf_check_gnu_osabi_features;
  b.file_header_hook = _vek_elf_prepare_file_header;
  b.dynamic_reloc_class_hook = _vek_elf_reloc_class_normal;
  b.common_definition_hook = _vek_elf_is_common_shndx;
  b.common_section_index_hook = _vek_elf_common_shndx_default;
  b.common_section_hook = _vek_elf_common_section_default;
  // The ELF linker's generic hooks; these vectors link through the generic
  // link table, but a record is complete whoever links with it.
  b.omit_section_dynsym_hook = _vek_elf_skip_section_dynsym_default;
  b.relocs_compatible_hook = _vek_elf_relocs_match_same_target;
  b.gc_reloc_target_hook = _vek_elf_gc_section_for_reloc;
  b.copy_indirect_hook = _vek_elf_transfer_indirect_symbol;
  b.hide_symbol_hook = _vek_elf_make_symbol_local;
  b.emit_relocs_hook = _vek_elf_link_write_out_relocs;
  b.libc_version_need_hook = _vek_elf_link_add_relr_version_need;
  b.gnu_hash_symbol_hook = _vek_elf_dynsym_wants_hash;
  b.gnu_property_setup_hook = _vek_elf_setup_gnu_properties_for_link;
  // The images inside a core file, and images read from memory, are of
  // the record's class.
  b.image_from_memory_hook = elf64 ? vek_elf64_image_from_memory : vek_elf32_image_from_memory;
  b.core_build_id_hook = elf64 ? vek_elf64_scan_image_build_id : vek_elf32_scan_image_build_id;
  b.s = elf64 ? &elf64_class_ops : &elf32_class_ops;
  b.attr_section_type = SHT_GNU_ATTRIBUTES;
  b.tls_segment_align = 1;
  b.stack_segment_align = 16;
  b.backend_flag_word = k_generic_flags;
  return b;
}

constexpr vek_format_vector generic_vector(const char *name, bool elf64, bool big, const elf_backend_record *be,
                                           const vek_format_vector *opposite) {
  vek_format_vector v = vek_elf_little_vector_base(name, 2, elf64, be);
  v.keeps_section_symbols = true;
  v.copy_section_private = _vek_elf_carry_section_header_fields;
  v.howto_by_code = vek_default_howto_lookup;
  v.howto_by_name = _vek_noreloc_howto_by_name;
  v.link_load_symbols = elf64 ? elf64_generic_add_symbols_checked : elf32_generic_add_symbols_checked;
  v.link_scan_relocs = _vek_elf_link_run_check_relocs;
  v.fill_synthetic_symbols = _vek_elf_make_plt_symbols;
  // The link table is the generic one, whose entries the ELF linker's
  // symbol operations must not be given.
  v.new_link_table = _vek_generic_link_table_new;
  v.link_copy_symbol_kind = _vek_default_copy_symbol_kind;
  v.link_bound_symbol = _vek_default_bound_symbol;
  v.link_complete = _vek_generic_link_finish;
  v.shrink_section = vek_generic_relax_nothing;
  v.link_merge_like_sections = vek_generic_merge_nothing;
  v.opposite_endian_target = opposite;
  if (big) vek_set_byte_orders(&v, VEK_ENDIAN_BIG, VEK_ENDIAN_BIG);
  return v;
}

bool generic_add_symbols_checked(vek *f, vek_link_params *info, const char *format) {
  bool reported = false;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_RELOC)) continue;
    _vek_report_error(format, f, (int)elf_data(f)->file_header.e_machine);
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    reported = true;
  }
  if (reported) return false;
  return vek_elf_link_add_file_symbols(f, info);
}

}  // namespace

bool elf64_generic_howto_rela(vek *f, vek_reloc *reloc, elf_rela_rec *entry) {
  return generic_set_howto(f, reloc, entry, false);
}
bool elf64_generic_howto_rel(vek *f, vek_reloc *reloc, elf_rela_rec *entry) {
  return generic_set_howto(f, reloc, entry, true);
}
bool elf32_generic_howto_rela(vek *f, vek_reloc *reloc, elf_rela_rec *entry) {
  return generic_set_howto(f, reloc, entry, false);
}
bool elf32_generic_howto_rel(vek *f, vek_reloc *reloc, elf_rela_rec *entry) {
  return generic_set_howto(f, reloc, entry, true);
}

bool _vek_elf_reloc_type_fits(vek *f, vek_section_record *sec, const vek_reloc *reloc) {
  if (elf_class_of(f)->address_bits == 64 || reloc->howto->type <= 0xff) return true;
  _vek_report_error("%pB: %pA+%lx: relocation type %#x does not fit in ELF32 relocation info", f, sec,
                    (unsigned long)reloc->address, reloc->howto->type);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

bool _vek_elf_reloc_form_kept(vek *f, vek_section_record *sec, const vek_reloc *reloc, bool rela) {
  if (reloc->howto->name != k_read_howto_name) return true;
  bool read_rela = !reinterpret_cast<const generic_read_howto *>(reloc->howto)->rel;
  if (read_rela == rela) return true;
  _vek_report_error("%pB: %pA+%lx: relocation of type %#x read as %s cannot be written as %s", f, sec,
                    (unsigned long)reloc->address, reloc->howto->type, read_rela ? "RELA" : "REL",
                    rela ? "RELA" : "REL");
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

bool elf64_generic_add_symbols_checked(vek *f, vek_link_params *info) {
  return generic_add_symbols_checked(f, info, "%pB: Relocations in generic ELF (EM: %d)");
}
bool elf32_generic_add_symbols_checked(vek *f, vek_link_params *info) {
  return generic_add_symbols_checked(f, info, "%pB: relocations in generic ELF (EM: %d)");
}

constexpr elf_backend_record elf64_generic_backend = generic_backend(true);
constexpr elf_backend_record elf32_generic_backend = generic_backend(false);

constexpr vek_format_vector elf64_little_generic_vec =
    generic_vector("elf64-little", true, false, &elf64_generic_backend, &elf64_big_generic_vec);
constexpr vek_format_vector elf64_big_generic_vec =
    generic_vector("elf64-big", true, true, &elf64_generic_backend, &elf64_little_generic_vec);
constexpr vek_format_vector elf32_little_generic_vec =
    generic_vector("elf32-little", false, false, &elf32_generic_backend, &elf32_big_generic_vec);
constexpr vek_format_vector elf32_big_generic_vec =
    generic_vector("elf32-big", false, true, &elf32_generic_backend, &elf32_little_generic_vec);

// ---------------------------------------------------------------------------
// Generic backend defaults

// Synthetic "@plt" symbols label the PLT entries of an executable or shared
// object for disassembly. The entry addresses come from the backend's PLT
// layout (`plt_symbol_value_hook`); without it there are none.
int64_t _vek_elf_make_plt_symbols(vek *f, int64_t, vek_symbol_record **, int64_t dyn_count,
                                  vek_symbol_record **dyn_symbols, vek_symbol_record **result) {
  *result = nullptr;
  const elf_backend_record *be = elf_backend_of(f);
  const elf_class_ops *cls = elf_class_of(f);
  if (!(f->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) || dyn_count <= 0 || !be->plt_symbol_value_hook)
    return 0;
  const char *relname = be->plt_reloc_section_name
                            ? be->plt_reloc_section_name
                            : (elf_backend_flag(be, ELF_BF_PLT_COPY_RELOCS_RELA) ? ".rela.plt" : ".rel.plt");
  vek_section_record *relplt = vek_lookup_section(f, relname);
  if (!relplt || !elf_section_data(relplt)) return 0;
  const elf_shdr_rec &hdr = elf_section_data(relplt)->own_header;
  if (hdr.sh_link != elf_data(f)->dynsymtab_section || (hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA)) return 0;
  vek_section_record *plt = vek_lookup_section(f, ".plt");
  if (!plt) return 0;
  if (!cls->read_reloc_table(f, relplt, dyn_symbols, true)) return -1;
  uint64_t count = hdr.sh_entsize ? hdr.sh_size / hdr.sh_entsize : 0;
  if (!relplt->in_relocs) count = 0;
  uint32_t step = cls->relocs_per_external ? cls->relocs_per_external : 1;
  uint64_t size = count * sizeof(vek_symbol_record);
  const vek_reloc *p = relplt->in_relocs;
  for (uint64_t i = 0; i < count; ++i, p += step) {
    size += std::strlen((*p->symbol_slot)->name) + 5;
    if (p->addend != 0) {
      char buf[32];
      vek_format_address(f, buf, p->addend);
      size += 3 + std::strlen(buf);
    }
  }
  auto *block = static_cast<unsigned char *>(vek_heap_alloc(size ? size : 1));
  if (!block) return -1;
  auto *records = reinterpret_cast<vek_symbol_record *>(block);
  char *names = reinterpret_cast<char *>(block + count * sizeof(vek_symbol_record));
  int64_t n = 0;
  p = relplt->in_relocs;
  for (uint64_t i = 0; i < count; ++i, p += step) {
    uint64_t address = be->plt_symbol_value_hook(i, plt, p);
    if (address == ~0ull) continue;
    const vek_symbol_record *sym = *p->symbol_slot;
    vek_symbol_record *r = &records[n++];
    *r = *sym;
    r->section = plt;
    r->flags = sym->flags | ((sym->flags & VEK_SYM_LOCAL) ? 0 : VEK_SYM_GLOBAL) | VEK_SYM_SYNTHETIC;
    r->value = address - plt->vma;
    r->name = names;
    r->user_data.i = 0;
    size_t len = std::strlen(sym->name);
    std::memcpy(names, sym->name, len);
    names += len;
    if (p->addend != 0) {
      char buf[32];
      vek_format_address(f, buf, p->addend);
      const char *digit = buf;
      while (*digit == '0' && digit[1] != 0) ++digit;
      std::memcpy(names, "+0x", 3);
      names += 3;
      size_t dl = std::strlen(digit);
      std::memcpy(names, digit, dl);
      names += dl;
    }
    std::memcpy(names, "@plt", 5);
    names += 5;
  }
  *result = records;
  return n;
}

bool _vek_elf_check_gnu_osabi_features(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  unsigned char &osabi = d->file_header.e_ident[EI_OSABI];
  if (osabi == 0) osabi = (unsigned char)elf_backend_of(f)->osabi_value;
  if (!(d->has_gnu_mbind || d->has_gnu_ifunc || d->has_gnu_unique || d->has_gnu_retain)) return true;
  if (osabi == 0) {
    osabi = ELFOSABI_GNU;
    return true;
  }
  if (osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) return true;
  if (d->has_gnu_mbind) _vek_report_error("GNU_MBIND section is supported only by GNU and FreeBSD targets");
  if (d->has_gnu_ifunc) _vek_report_error("symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD targets");
  if (d->has_gnu_unique)
    _vek_report_error("symbol binding STB_GNU_UNIQUE is supported only by GNU and FreeBSD targets");
  if (d->has_gnu_retain) _vek_report_error("GNU_RETAIN section is supported only by GNU and FreeBSD targets");
  vek_set_error(VEK_ERR_CANNOT_HANDLE);
  return false;
}
