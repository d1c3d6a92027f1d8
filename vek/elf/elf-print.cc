// The private headers of an ELF file as the dumper's -p shows them: the
// program header table, the entries of .dynamic and the GNU symbol-version
// tables (.gnu.version_d and .gnu.version_r, ELF gABI and the Linux Standard
// Base symbol-versioning chapter).
//
// Traps: every count, offset and link in these tables comes from the file.
// The dynamic section is walked by whole entries only; a version chain whose
// offsets leave its section, or whose names cannot be read, is reported and
// nothing of it is printed. Texts taken from the file (library names, run
// paths, version names) are printed with control characters shown as ^X so
// that a hostile file cannot drive the terminal.
#include "vek/elf/elf-print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {


// Writes NUL-terminated text byte by byte, replacing control bytes below 0x20 with a caret and the
// character 0x40 higher: an escape byte 0x1b comes out as ^[ because 0x1b + 0x40 is 0x5b. Bytes
// from 0x80 up pass through unchanged, so UTF-8 names stay readable.
void print_safe_text(FILE *stream, const char *text) {
  // The unsigned view matters: with a signed char, bytes from 0x80 up would be negative and would
  // pass the test for control characters below.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      std::putc('^', stream);
      std::putc(*p + 0x40, stream);
    } else {
      std::putc(*p, stream);
    }
  }
}

// Prints two lines per segment, in file order. A file without a program header table gets no
// heading and this is not an error. The caller has already made sure that the ELF data exists.
void print_program_headers(vek *file, FILE *stream) {
  vek_elf_file_data *d = elf_data(file);
  if (!d->program_header_table) return;
  std::fprintf(stream, "\nProgram Header:\n");
  for (uint32_t i = 0; i < d->file_header.e_phnum; ++i) {
    const elf_phdr_rec &p = d->program_header_table[i];
    char number[32];
    const char *name = _vek_elf_segment_type_name(p.p_type);
    // The name lookup returns null for a type it does not know, and the raw number then takes the
    // name's place. The buffer lives inside the loop body, so the pointer to it stays valid for
    // the print below.
    if (!name) {
      std::snprintf(number, sizeof number, "0x%lx", (unsigned long)p.p_type);
      name = number;
    }
    std::fprintf(stream, "%8s off    0x", name);
    vek_print_address(file, stream, p.p_offset);
    std::fprintf(stream, " vaddr 0x");
    vek_print_address(file, stream, p.p_vaddr);
    std::fprintf(stream, " paddr 0x");
    vek_print_address(file, stream, p.p_paddr);
    // Alignment is shown as a power of two, so 0x1000 reads as 2**12.
    std::fprintf(stream, " align 2**%u\n", vek_ceil_log2(p.p_align));

    std::fprintf(stream, "         filesz 0x");
    vek_print_address(file, stream, p.p_filesz);
    std::fprintf(stream, " memsz 0x");
    vek_print_address(file, stream, p.p_memsz);
    std::fprintf(stream, " flags %c%c%c", (p.p_flags & PF_R) ? 'r' : '-', (p.p_flags & PF_W) ? 'w' : '-',
                 (p.p_flags & PF_X) ? 'x' : '-');
    // Bits other than read, write and execute have no letter, so they follow in hex, and only when
    // at least one is set. Flags of 0x100005 print as "r-x 100000".
    if ((p.p_flags & 0xfffffff8u) != 0) std::fprintf(stream, " %lx", (unsigned long)(p.p_flags & 0xfffffff8u));
    std::fprintf(stream, "\n");
  }
}

struct dynamic_tag_row {
  uint64_t tag;
  const char *name;
  // True when the entry's value is an offset into the string table and the text is to be printed;
  // false when the value itself is printed in hex.
  bool string;
};

// Sorted by tag for the binary search below. A row's name is its tag's
// name without "DT_".
#define DYNAMIC_TAG(tag, string) {tag, &#tag[3], string}
constexpr dynamic_tag_row k_dynamic_tags[] = {
    DYNAMIC_TAG(DT_NEEDED, true),
    DYNAMIC_TAG(DT_PLTRELSZ, false),
    DYNAMIC_TAG(DT_PLTGOT, false),
    DYNAMIC_TAG(DT_HASH, false),
    DYNAMIC_TAG(DT_STRTAB, false),
    DYNAMIC_TAG(DT_SYMTAB, false),
    DYNAMIC_TAG(DT_RELA, false),
    DYNAMIC_TAG(DT_RELASZ, false),
    DYNAMIC_TAG(DT_RELAENT, false),
    DYNAMIC_TAG(DT_STRSZ, false),
    DYNAMIC_TAG(DT_SYMENT, false),
    DYNAMIC_TAG(DT_INIT, false),
    DYNAMIC_TAG(DT_FINI, false),
    DYNAMIC_TAG(DT_SONAME, true),
    DYNAMIC_TAG(DT_RPATH, true),
    DYNAMIC_TAG(DT_SYMBOLIC, false),
    DYNAMIC_TAG(DT_REL, false),
    DYNAMIC_TAG(DT_RELSZ, false),
    DYNAMIC_TAG(DT_RELENT, false),
    DYNAMIC_TAG(DT_PLTREL, false),
    DYNAMIC_TAG(DT_DEBUG, false),
    DYNAMIC_TAG(DT_TEXTREL, false),
    DYNAMIC_TAG(DT_JMPREL, false),
    DYNAMIC_TAG(DT_BIND_NOW, false),
    DYNAMIC_TAG(DT_INIT_ARRAY, false),
    DYNAMIC_TAG(DT_FINI_ARRAY, false),
    DYNAMIC_TAG(DT_INIT_ARRAYSZ, false),
    DYNAMIC_TAG(DT_FINI_ARRAYSZ, false),
    DYNAMIC_TAG(DT_RUNPATH, true),
    DYNAMIC_TAG(DT_FLAGS, false),
    DYNAMIC_TAG(DT_PREINIT_ARRAY, false),
    DYNAMIC_TAG(DT_PREINIT_ARRAYSZ, false),
    DYNAMIC_TAG(DT_RELRSZ, false),
    DYNAMIC_TAG(DT_RELR, false),
    DYNAMIC_TAG(DT_RELRENT, false),
    DYNAMIC_TAG(DT_CHECKSUM, false),
    DYNAMIC_TAG(DT_PLTPADSZ, false),
    DYNAMIC_TAG(DT_MOVEENT, false),
    DYNAMIC_TAG(DT_MOVESZ, false),
    DYNAMIC_TAG(DT_FEATURE, false),
    DYNAMIC_TAG(DT_POSFLAG_1, false),
    DYNAMIC_TAG(DT_SYMINSZ, false),
    DYNAMIC_TAG(DT_SYMINENT, false),
    DYNAMIC_TAG(DT_GNU_HASH, false),
    DYNAMIC_TAG(DT_CONFIG, true),
    DYNAMIC_TAG(DT_DEPAUDIT, true),
    DYNAMIC_TAG(DT_AUDIT, true),
    DYNAMIC_TAG(DT_PLTPAD, false),
    DYNAMIC_TAG(DT_MOVETAB, false),
    DYNAMIC_TAG(DT_SYMINFO, false),
    DYNAMIC_TAG(DT_VERSYM, false),
    DYNAMIC_TAG(DT_RELACOUNT, false),
    DYNAMIC_TAG(DT_RELCOUNT, false),
    DYNAMIC_TAG(DT_FLAGS_1, false),
    DYNAMIC_TAG(DT_VERDEF, false),
    DYNAMIC_TAG(DT_VERDEFNUM, false),
    DYNAMIC_TAG(DT_VERNEED, false),
    DYNAMIC_TAG(DT_VERNEEDNUM, false),
    DYNAMIC_TAG(DT_AUXILIARY, true),
    DYNAMIC_TAG(DT_USED, false),
    DYNAMIC_TAG(DT_FILTER, true),
};
#undef DYNAMIC_TAG
// Adding or removing a row means changing this count too, which catches a row lost by accident.
static_assert(sizeof k_dynamic_tags / sizeof k_dynamic_tags[0] == 61);
// Checks the order at compile time, since a row out of place could make the binary search miss
// tags without any sign. The comparison is strict, so two rows with the same tag fail the build as
// well.
static_assert([] {
  for (size_t i = 1; i < sizeof k_dynamic_tags / sizeof k_dynamic_tags[0]; ++i)
    if (k_dynamic_tags[i - 1].tag >= k_dynamic_tags[i].tag) return false;
  return true;
}());

// Finds the first row whose tag is not below the one asked for, then tests for equality. Tag 31
// has no row: the search stops at DT_PREINIT_ARRAY, which is 32, and the result is null. A tag
// above the last row yields the end pointer, which must be ruled out before it is read.
const dynamic_tag_row *find_dynamic_tag(uint64_t tag) {
  const dynamic_tag_row *end = k_dynamic_tags + sizeof k_dynamic_tags / sizeof k_dynamic_tags[0];
  const dynamic_tag_row *row =
      std::lower_bound(k_dynamic_tags, end, tag, [](const dynamic_tag_row &r, uint64_t t) { return r.tag < t; });
  return row != end && row->tag == tag ? row : nullptr;
}

// Prints one line per dynamic entry. A missing section, or one without contents, counts as
// success. False means a failure part of the way through, and lines already written stay in the
// stream. Once the contents are requested, each way out has to release them.
bool print_dynamic_section(vek *file, FILE *stream) {
  vek_section_record *section = vek_lookup_section(file, ".dynamic");
  if (!section || !(section->flags & VEK_SECF_CONTENTS)) return true;
  std::fprintf(stream, "\nDynamic Section:\n");

  unsigned char *contents = nullptr;
  if (!elf_mmap_section_contents(file, section, &contents)) {
    _vek_elf_munmap_section_contents(section, contents);
    return false;
  }
  vek_elf_file_data *d = elf_data(file);
  uint32_t index = _vek_elf_index_of_section(file, section);
  // The index comes from the section lookup, so it is checked against the table's bounds and for
  // an empty slot before the header is read.
  if (index == SHN_INTERNAL_BAD || !d->section_header_table || index >= d->section_count ||
      !d->section_header_table[index]) {
    _vek_elf_munmap_section_contents(section, contents);
    return false;
  }
  // String-valued entries are resolved through the section this link names, not through the
  // address in the DT_STRTAB entry.
  const uint32_t string_section = d->section_header_table[index]->sh_link;

  const elf_class_ops *cls = elf_class_of(file);
  const uint64_t entry_size = cls->dyn_size;
  // The bytes actually read: the input size when the file records one.
  const uint64_t size = vek_section_read_limit(file, section);
  vek_reader entries = vek_reader_make(contents, size, vek_data_big_endian(file));
  // The reader yields null once less than a whole entry is left, which ends the loop. With 16-byte
  // entries, a 40-byte section gives two entries and the last 8 bytes are ignored.
  while (const unsigned char *entry = vek_reader_bytes(&entries, entry_size)) {
    elf_dyn_rec dyn;
    cls->dyn_in(file, entry, &dyn);
    // DT_NULL marks the end of the table, so whatever follows it in the section is padding and is
    // not shown. Without one, the walk ends with the section.
    if (dyn.d_tag == DT_NULL) break;
    const uint64_t tag = (uint64_t)dyn.d_tag;
    const dynamic_tag_row *row = find_dynamic_tag(tag);
    if (row) {
      std::fprintf(stream, "  %-20s ", row->name);
    } else {
      // The backend is asked only about tags the common table lacks, so it cannot rename a common
      // one. If it has no hook, or the hook gives a null or empty name, the tag is shown in hex.
      const elf_backend_record *be = elf_backend_of(file);
      const char *name = be && be->dynamic_tag_name_hook ? be->dynamic_tag_name_hook(tag) : nullptr;
      char number[32];
      if (!name || !*name) {
        std::snprintf(number, sizeof number, "%#lx", (unsigned long)tag);
        name = number;
      }
      std::fprintf(stream, "  %-20s ", name);
    }
    if (row && row->string) {
      const uint32_t string_offset = (uint32_t)dyn.d_un;
      // Offset 0 stands for the empty text, so the line ends after the tag's name and no lookup is
      // made.
      if (string_offset != 0) {
        const char *text = vek_elf_string_from_section(file, string_section, string_offset);
        if (!text) {
          _vek_elf_munmap_section_contents(section, contents);
          return false;
        }
        print_safe_text(stream, text);
      }
    } else {
      std::fprintf(stream, "0x");
      vek_print_address(file, stream, dyn.d_un);
    }
    std::fprintf(stream, "\n");
  }
  _vek_elf_munmap_section_contents(section, contents);
  return true;
}

// ---------------------------------------------------------------------------
// Version tables, read straight from their sections with every link checked.

struct version_aux_text {
  uint64_t hash;
  uint16_t flags;
  uint16_t other;
  // Borrowed from the string lookup, not owned here; the same holds for the other name pointers in
  // these records. They do not point into the version section's own buffer.
  const char *name;
};

// One version the file defines. The top bit of the index is a flag rather than part of the number,
// so code that compares indexes masks it with 0x7fff.
struct version_definition {
  uint16_t ndx;
  uint16_t flags;
  uint64_t hash;
  std::vector<const char *> names;  // the first is the node's own name
};

// One library the file needs versions from, with the versions wanted from it in the order the walk
// meets them.
struct version_reference {
  const char *file_name;
  std::vector<version_aux_text> aux;
};

// The contents of a version section and the index of its string table.
struct version_source {
  vek_section_record *section;
  unsigned char *data;
  uint64_t size;
  uint32_t count;  // sh_info
  uint32_t strings;
};

// Fills the source from a section header. The buffer passes to the caller, who must free it even
// when a later step fails. It is set to null first so that freeing is harmless if the load stops
// before any allocation.
bool load_version_section(vek *file, const elf_shdr_rec &header, version_source *src) {
  src->section = header.section;
  src->data = nullptr;
  if (!src->section) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  if (!vek_malloc_and_get_section(file, src->section, &src->data)) return false;
  src->size = vek_section_read_limit(file, src->section);
  src->count = header.sh_info;
  src->strings = header.sh_link;
  return true;
}

// Name lookups: offset 0 is the empty text; a failed lookup is an invalid entry.
const char *version_string(vek *file, const version_source &src, uint64_t offset) {
  if (offset == 0) return "";
  // Rejecting large offsets keeps the narrowing below from wrapping: 0x100000005 would otherwise
  // turn into 5 and fetch an unrelated name.
  if (offset > UINT32_MAX) return nullptr;
  return vek_elf_string_from_section(file, src.strings, (uint32_t)offset);
}

// Reports the bad section and sets the error. It always returns false so that callers can return
// its result directly.
bool invalid_entry(vek *file, const char *section_name) {
  _vek_report_error("%pB: %s invalid entry", file, section_name);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// The records of one version section as the walk meets them.
template <class T>
struct version_texts {
  vek *file;
  const version_source *src;
  // Belongs to the caller of the read function. If the walk stops early it holds the records met
  // so far, and the caller must not print them.
  std::vector<T> *out;
};

// Visitor callback for one needed library; it opens a new record to which the entry callback then
// adds. The context is an untyped pointer, so this callback may only be paired with a walk over
// version_reference records.
elf_ver_step reference_record(void *context, uint64_t, const elf_verneed_ext_rec *need) {
  auto *w = static_cast<version_texts<version_reference> *>(context);
  const char *file_name = version_string(w->file, *w->src, need->vn_file);
  if (!file_name) return ELF_VER_INVALID;
  w->out->push_back({file_name, {}});
  return ELF_VER_GO_ON;
}

elf_ver_step reference_entry(void *context, uint32_t, const elf_vernaux_ext_rec *x) {
  auto *w = static_cast<version_texts<version_reference> *>(context);
  const char *name = version_string(w->file, *w->src, x->vna_name);
  if (!name) return ELF_VER_INVALID;
  // Appends to the newest record, which relies on the walk calling the record callback before that
  // record's entries; on an empty vector back() would be undefined.
  w->out->back().aux.push_back({x->vna_hash, x->vna_flags, x->vna_other, name});
  return ELF_VER_GO_ON;
}

elf_ver_step definition_record(void *context, uint64_t, const elf_verdef_ext_rec *def) {
  auto *w = static_cast<version_texts<version_definition> *>(context);
  // Index 0 is reserved for local symbols, so no definition may carry it. The mask drops the flag
  // bit first, and 0x8000 is therefore refused as well.
  if ((def->vd_ndx & 0x7fff) == 0) return ELF_VER_INVALID;
  w->out->push_back({def->vd_ndx, def->vd_flags, def->vd_hash, {}});
  return ELF_VER_GO_ON;
}

elf_ver_step definition_entry(void *context, uint32_t, const elf_verdaux_ext_rec *x) {
  auto *w = static_cast<version_texts<version_definition> *>(context);
  const char *name = version_string(w->file, *w->src, x->vda_name);
  if (!name) return ELF_VER_INVALID;
  w->out->back().names.push_back(name);
  return ELF_VER_GO_ON;
}

// Collects the references through the shared walker, which follows the links, while the callbacks
// resolve names. Any result other than go-on, from the walker or a callback, becomes an
// invalid-entry error.
bool read_references(vek *file, const version_source &src, std::vector<version_reference> *out) {
  static const char k_name[] = ".gnu.version_r";
  // The count comes from the file, so it is held to what the section could contain: with 16-byte
  // records, 64 bytes allow at most 4. Dividing the size avoids a product that might overflow. A
  // present section that claims no records is also invalid.
  if (src.count == 0 || src.count > src.size / ELF_VERNEED_SIZE) return invalid_entry(file, k_name);
  static const elf_verneed_visitor k_visit = {.record = reference_record, .entry = reference_entry};
  version_texts<version_reference> walk = {file, &src, out};
  if (_vek_elf_walk_verneeds(file, src.data, src.size, src.count, &k_visit, &walk) != ELF_VER_GO_ON)
    return invalid_entry(file, k_name);
  return true;
}

// Works like read_references, then puts the result in index order, so the output may differ from
// the order in the file.
bool read_definitions(vek *file, const version_source &src, std::vector<version_definition> *out) {
  static const char k_name[] = ".gnu.version_d";
  if (src.size < ELF_VERDEF_SIZE || src.count == 0) return invalid_entry(file, k_name);
  static const elf_verdef_visitor k_visit = {.record = definition_record, .entry = definition_entry};
  version_texts<version_definition> walk = {file, &src, out};
  if (_vek_elf_walk_verdefs(file, src.data, src.size, src.count, &k_visit, &walk) != ELF_VER_GO_ON)
    return invalid_entry(file, k_name);
  // Definitions are kept by their index, as the symbol versions refer to them.
  std::stable_sort(out->begin(), out->end(), [](const version_definition &a, const version_definition &b) {
    // Masked so that the flag bit does not affect the order: 0x8002 sorts as 2, before 3. The
    // stable sort leaves definitions with equal indexes in file order.
    return (a.ndx & 0x7fff) < (b.ndx & 0x7fff);
  });
  return true;
}

// Reads and checks both tables before printing either, so a fault in one suppresses the output of
// both. Section index 0 means the file has no such table.
bool print_version_tables(vek *file, FILE *stream) {
  vek_elf_file_data *d = elf_data(file);
  if (d->verdef_section == 0 && d->verneed_section == 0) return true;

  std::vector<version_definition> defs;
  std::vector<version_reference> refs;
  version_source def_src = {}, ref_src = {};
  bool ok = true;
  // References are read first although definitions are printed first; if they fail, the
  // definitions are not even loaded.
  if (d->verneed_section != 0)
    ok = load_version_section(file, d->verneed_header, &ref_src) && read_references(file, ref_src, &refs);
  if (ok && d->verdef_section != 0)
    ok = load_version_section(file, d->verdef_header, &def_src) && read_definitions(file, def_src, &defs);

  if (ok && d->verdef_section != 0) {
    std::fprintf(stream, "\nVersion definitions:\n");
    for (const version_definition &v : defs) {
      std::fprintf(stream, "%d 0x%2.2x 0x%8.8lx ", v.ndx, v.flags, (unsigned long)v.hash);
      // A definition may have no name entries at all, and then names[0] does not exist; the
      // placeholder keeps its line complete.
      print_safe_text(stream, v.names.empty() ? "<corrupt>" : v.names[0]);
      std::fprintf(stream, "\n");
      // Names after the first are the versions this one inherits from. They share one indented
      // line, which is left out when there are none.
      if (v.names.size() >= 2) {
        std::fprintf(stream, "\t");
        for (size_t i = 1; i < v.names.size(); ++i) {
          print_safe_text(stream, v.names[i]);
          std::fprintf(stream, " ");
        }
        std::fprintf(stream, "\n");
      }
    }
  }
  if (ok && d->verneed_section != 0) {
    std::fprintf(stream, "\nVersion References:\n");
    for (const version_reference &r : refs) {
      std::fprintf(stream, "  required from ");
      print_safe_text(stream, r.file_name);
      std::fprintf(stream, ":\n");
      for (const version_aux_text &a : r.aux) {
        std::fprintf(stream, "    0x%8.8lx 0x%2.2x %2.2d ", (unsigned long)a.hash, a.flags, a.other);
        print_safe_text(stream, a.name);
        std::fprintf(stream, "\n");
      }
    }
  }
  // Reached on success and failure alike. A source that was never loaded still has a null pointer,
  // which free accepts.
  std::free(def_src.data);
  std::free(ref_src.data);
  return ok;
}

}  // namespace

// Maps a segment type to its short display name, a string constant the caller must not free. Null
// means unknown and leaves the choice of fallback to the caller; the header printer uses the hex
// value.
const char *_vek_elf_segment_type_name(uint64_t type) {
  switch (type) {
    case PT_NULL:
      return "NULL";
    case PT_LOAD:
      return "LOAD";
    case PT_DYNAMIC:
      return "DYNAMIC";
    case PT_INTERP:
      return "INTERP";
    case PT_NOTE:
      return "NOTE";
    case PT_SHLIB:
      return "SHLIB";
    case PT_PHDR:
      return "PHDR";
    case PT_TLS:
      return "TLS";
    case PT_GNU_EH_FRAME:
      return "EH_FRAME";
    case PT_GNU_STACK:
      return "STACK";
    case PT_GNU_RELRO:
      return "RELRO";
    case PT_GNU_SFRAME:
      return "SFRAME";
    default:
      return nullptr;
  }
}

// Gives the section's index in the ELF section header table. A recorded nonzero index wins;
// otherwise absolute, common and undefined sections map to reserved values, and anything else is
// bad unless the backend hook supplies an index.
uint32_t _vek_elf_index_of_section(vek *file, vek_section_record *section) {
  const vek_elf_section_rec *es = elf_section_data(section);
  if (es && es->elf_index != 0) return (uint32_t)es->elf_index;
  // The reserved values are the 32-bit internal forms, so that a real index
  // above 0xfeff never collides with them.
  uint32_t index;
  if (vek_is_absolute_section(section))
    index = SHN_INTERNAL_ABS;
  else if (section->flags & VEK_SECF_COMMON)
    index = SHN_INTERNAL_COMMON;
  else if (vek_is_undefined_section(section))
    index = 0;
  else
    index = SHN_INTERNAL_BAD;
  const elf_backend_record *be = elf_backend_of(file);
  // The hook sees the provisional index and may replace it. Its answer counts only when it returns
  // true, and it is then returned at once, without setting the error below.
  if (be && be->section_index_hook) {
    int hooked = (int)index;
    if (be->section_index_hook(file, section, &hooked)) return (uint32_t)hooked;
  }
  if (index == SHN_INTERNAL_BAD) vek_set_error(VEK_ERR_NONREPRESENTABLE);
  return index;
}

// Entry point: program headers, dynamic section, then version tables. The first failure stops the
// rest, but what was printed before it remains. The printers read the ELF data without testing it,
// so a file that has none must be turned away here.
bool _vek_elf_print_private_headers(vek *file, FILE *stream) {
  if (!elf_data(file)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  print_program_headers(file, stream);
  if (!print_dynamic_section(file, stream)) return false;
  return print_version_tables(file, stream);
}
