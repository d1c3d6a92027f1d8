// Synthetic "name@plt" symbols: the PLT sections of a finished x86
// executable or shared object are matched against the known entry shapes
// (lazy, non-lazy, IBT, BND; absolute or position-independent on i386) and
// every entry whose GOT slot carries a PLT relocation is named after it.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"

namespace {

// The templates come from the layouts the linker writes.
const vek_x86_plt_lazy_layout &k64_lazy = elf_x86_64_lazy_plt;
const vek_x86_plt_lazy_layout &k64_lazy_ibt = elf_x86_64_lazy_ibt_plt;
const vek_x86_plt_lazy_layout &k64_lazy_bnd = elf_x86_64_lazy_bnd_plt;
const vek_x86_plt_lazy_layout &k64_lazy_ibt_bnd = elf_x86_64_lazy_ibt_bnd_plt;
const vek_x86_plt_direct_layout &k64_direct = elf_x86_64_direct_plt;
const vek_x86_plt_direct_layout &k64_direct_ibt = elf_x86_64_direct_ibt_plt;
const vek_x86_plt_direct_layout &k64_direct_bnd = elf_x86_64_direct_bnd_plt;
const vek_x86_plt_direct_layout &k64_direct_ibt_bnd = elf_x86_64_direct_ibt_bnd_plt;

// The bounds test runs first, so memcmp stays inside the section and a short section simply fails
// to match. Callers usually pass the offset of the GOT field as n, which limits the comparison to
// the opcode bytes before a displacement that differs in each link.
bool matches(const unsigned char *data, uint64_t size, uint64_t at, const uint8_t *tmpl, uint32_t n) {
  return vek_fits(at, n, size) && std::memcmp(data + at, tmpl, n) == 0;
}

vek_section_record *section_named(vek *file, const char *name) {
  for (vek_section_record *s = file->first_section; s; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

// Neither flag is set in a plain relocatable object, which therefore yields no synthetic symbols.
bool is_linked(vek *file) { return (file->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0; }

// A count of 0 records a recognised section whose entries are not to be named: the naming loop
// then has nothing to walk.
void set_row(vek_x86_plt_scan *row, int32_t kind, uint32_t got_at, uint32_t entry_size, uint32_t got_insn_end,
             uint64_t count) {
  row->kind = kind;
  row->got_at = got_at;
  row->entry_size = entry_size;
  row->got_insn_end = got_insn_end;
  row->count = count;
}

// Stops at the row with a null name, which every table must end with. Rows that were skipped or
// never loaded hold a null contents pointer, which free accepts.
void release_rows(vek_x86_plt_scan *table) {
  for (vek_x86_plt_scan *row = table; row->name; ++row) {
    std::free(row->contents);
    row->contents = nullptr;
  }
}

// Reads a row's section; false when the scan must stop, and *skip when
// only this row is to be passed over.
bool load_row(vek *file, vek_x86_plt_scan *row, bool *skip) {
  *skip = true;
  row->section = section_named(file, row->name);
  // A missing, empty or contentless section is no error: skip stays true and the scan goes on to
  // the next row.
  if (!row->section || row->section->size == 0 || !(row->section->flags & VEK_SECF_CONTENTS)) return true;
  unsigned char *data = nullptr;
  // On failure the callers leave their loop but keep the rows already recognised, so those entries
  // can still be named.
  if (!vek_load_section_contents(file, row->section, &data)) return false;
  row->contents = data;
  *skip = false;
  return true;
}

// qsort hands over pointers to the array's elements, which are themselves pointers, hence the
// double indirection. Addresses are compared rather than subtracted because a 64-bit difference
// need not fit in the int result.
int _vek_x86_reloc_address_order(const void *a, const void *b) {
  const vek_reloc *ra = *static_cast<vek_reloc *const *>(a);
  const vek_reloc *rb = *static_cast<vek_reloc *const *>(b);
  if (ra->address != rb->address) return ra->address < rb->address ? -1 : 1;
  return 0;
}

// False for x32 as well, since it uses 32-bit ELF; the x86-64 scan tries the BND forms only when
// this holds.
bool is_elf64(vek *file) { return elf_backend_of(file)->s == &elf64_class_ops; }

}  // namespace

uint64_t elf_x86_64_got_slot_of_plt_entry(const vek_x86_plt_scan *row, uint32_t field, uint64_t offset,
                                          uint64_t) {
  // The field is a signed displacement, so it is sign-extended before the 64-bit sum. With the
  // section at 0x1020, offset 0x10, got_insn_end 6 and field 0x2fca, the slot is 0x4000.
  return row->section->vma + offset + row->got_insn_end + (uint64_t)(int64_t)(int32_t)field;
}

uint64_t elf_i386_got_slot_of_plt_entry(const vek_x86_plt_scan *row, uint32_t field, uint64_t, uint64_t got) {
  // Absolute entries hold the slot's address; position-independent ones
  // an offset from the GOT base.
  return (row->kind & X86_PLT_PIC) ? got + field : field;
}

// GLOB_DAT belongs here because a non-lazy entry may jump through an ordinary GOT slot, and
// IRELATIVE because calls to indirect functions also go through the PLT.
bool elf_x86_64_is_plt_reloc(uint32_t type) {
  return type == R_X86_64_GLOB_DAT || type == R_X86_64_JUMP_SLOT || type == R_X86_64_IRELATIVE;
}
bool elf_i386_is_plt_reloc(uint32_t type) {
  return type == R_386_GLOB_DAT || type == R_386_JUMP_SLOT || type == R_386_IRELATIVE;
}

// Classifies each PLT section by its first bytes, adds up the entries that could be named, and
// leaves the naming to _vek_x86_elf_make_plt_symbols. Returns the number of symbols made, 0 when
// the file is not linked or has no dynamic symbols, and -1 on failure or when nothing could be
// named.
int64_t elf_x86_64_synthesize_plt_symbols(vek *file, int64_t, vek_symbol_record **, int64_t dyn_count,
                                          vek_symbol_record **dyn_symbols, vek_symbol_record **result) {
  *result = nullptr;
  if (!is_linked(file) || dyn_count <= 0) return 0;
  int64_t bound = file->target->dyn_reloc_storage_bound(file);
  if (bound <= 0) return -1;
  // Only .plt starts at -1 and so may be tested for a lazy layout. The kinds of the other rows are
  // placeholders that set_row replaces on a match. The row order is also the order of the
  // resulting symbols.
  vek_x86_plt_scan table[] = {{".plt", nullptr, nullptr, -1, 0, 0, 0, 0},
                              {".plt.got", nullptr, nullptr, 0, 0, 0, 0, 0},
                              {".plt.sec", nullptr, nullptr, 4, 0, 0, 0, 0},
                              {".plt.bnd", nullptr, nullptr, 4, 0, 0, 0, 0},
                              {nullptr, nullptr, nullptr, 0, 0, 0, 0, 0}};
  const bool wide = is_elf64(file);
  int64_t total = 0;
  for (vek_x86_plt_scan *row = table; row->name; ++row) {
    bool skip = false;
    if (!load_row(file, row, &skip)) break;
    if (skip) continue;
    const unsigned char *d = row->contents;
    const uint64_t size = row->section->size;
    bool found = false;
    // The 32 bytes cover PLT0 and the entry probed at offset 16, and keep the direct reads of d[6]
    // to d[8] in bounds, which matches does not check.
    if (row->kind == -1 && size >= 32) {
      const unsigned char *plt0 = k64_lazy.plt0_bytes, *bnd_plt0 = k64_lazy_bnd.plt0_bytes;
      // The comparison runs up to the GOT[1] displacement, steps over its four bytes, and resumes
      // at byte 6 with the opcode of the jump through GOT[2]. That opcode tells the plain PLT0
      // from the BND one.
      if (matches(d, size, 0, plt0, k64_lazy.plt0_got1_at) && d[6] == plt0[6] && d[7] == plt0[7]) {
        // The entry after PLT0 decides between the two layouts. With IBT the jump through the GOT
        // sits in the second PLT, so this row gets a count of 0 and the names come from .plt.sec.
        if (matches(d, size, 16, k64_lazy_ibt.entry_bytes, k64_lazy_ibt.got_at))
          set_row(row, X86_PLT_LAZY | X86_PLT_SECOND, k64_lazy_ibt.got_at, k64_lazy_ibt.entry_size,
                  k64_lazy_ibt.got_insn_end, 0);
        else
          set_row(row, X86_PLT_LAZY, k64_lazy.got_at, k64_lazy.entry_size, k64_lazy.got_insn_end,
                  size / k64_lazy.entry_size);
        found = true;
      } else if (wide && matches(d, size, 0, bnd_plt0, k64_lazy_bnd.plt0_got1_at) &&
                 std::memcmp(d + 6, bnd_plt0 + 6, 3) == 0) {
        // Either way the count is 0, as the entries that reach the GOT are in a second PLT
        // section.
        const vek_x86_plt_lazy_layout &l =
            matches(d, size, 16, k64_lazy_ibt_bnd.entry_bytes, k64_lazy_ibt_bnd.got_at) ? k64_lazy_ibt_bnd
                                                                                         : k64_lazy_bnd;
        set_row(row, X86_PLT_LAZY | X86_PLT_SECOND, l.got_at, l.entry_size, l.got_insn_end, 0);
        found = true;
      }
    }
    // Also reached by a .plt that has no PLT0, because all its entries are non-lazy.
    if (!found) {
      const vek_x86_plt_direct_layout *l = nullptr;
      int32_t kind = X86_PLT_SECOND;
      if (size >= k64_direct.entry_size && matches(d, size, 0, k64_direct.entry_bytes, k64_direct.got_at)) {
        l = &k64_direct;
        kind = 0;
      } else if (size >= 16 && matches(d, size, 0, k64_direct_ibt.entry_bytes, k64_direct_ibt.got_at)) {
        l = &k64_direct_ibt;
      } else if (wide && size >= 8 && matches(d, size, 0, k64_direct_bnd.entry_bytes, k64_direct_bnd.got_at)) {
        l = &k64_direct_bnd;
      } else if (wide && size >= 16 &&
                 matches(d, size, 0, k64_direct_ibt_bnd.entry_bytes, k64_direct_ibt_bnd.got_at)) {
        l = &k64_direct_ibt_bnd;
      }
      // Dropping the contents is what makes the naming pass ignore an unrecognised section.
      if (!l) {
        std::free(row->contents);
        row->contents = nullptr;
        continue;
      }
      // The division drops a partial entry at the end of the section.
      set_row(row, kind, l->got_at, l->entry_size, l->got_insn_end, size / l->entry_size);
    }
    // PLT0 fills the first slot of a lazy section and gets no name: 64 bytes of 16-byte entries
    // count as 4 and add 3. The test of count keeps a row with count 0 from subtracting one.
    total += (int64_t)row->count - ((row->kind & X86_PLT_LAZY) && row->count ? 1 : 0);
  }
  // The GOT address is passed as 0 because x86-64 fields lead to the slot without it.
  return _vek_x86_elf_make_plt_symbols(file, total, bound, 0, table, dyn_symbols, result);
}

// Follows the same course as the x86-64 scan, but must also tell absolute from
// position-independent entries, since the same field then means different things.
int64_t elf_i386_get_synthetic_symtab(vek *file, int64_t, vek_symbol_record **, int64_t dyn_count,
                                      vek_symbol_record **dyn_symbols, vek_symbol_record **result) {
  *result = nullptr;
  if (!is_linked(file) || dyn_count <= 0) return 0;
  int64_t bound = file->target->dyn_reloc_storage_bound(file);
  if (bound <= 0) return -1;
  vek_x86_plt_scan table[] = {{".plt", nullptr, nullptr, -1, 0, 0, 0, 0},
                              {".plt.got", nullptr, nullptr, 0, 0, 0, 0, 0},
                              {".plt.sec", nullptr, nullptr, 4, 0, 0, 0, 0},
                              {nullptr, nullptr, nullptr, 0, 0, 0, 0, 0}};
  // VxWorks PLTs have only the lazy layout without IBT.
  const uint32_t os_kind = elf_backend_of(file)->os_kind;
  if (os_kind > 2) _vek_internal_abort("elf32-i386", __LINE__, __func__);
  const vek_x86_plt_setup_choice &layouts = os_kind == 2 ? elf_i386_vxworks_plt_choice : elf_i386_plt_choice;
  const vek_x86_plt_lazy_layout *lazy_ibt = layouts.lazy_ibt;
  // Stays 0 unless a position-independent row turns up, so purely absolute PLTs do not depend on
  // finding a GOT section.
  uint64_t got = 0;
  int64_t total = 0;
  for (vek_x86_plt_scan *row = table; row->name; ++row) {
    bool skip = false;
    if (!load_row(file, row, &skip)) break;
    if (skip) continue;
    const unsigned char *d = row->contents;
    const uint64_t size = row->section->size;
    bool found = false;
    if (row->kind == -1 && size >= 28) {
      const vek_x86_plt_lazy_layout &lazy = *layouts.lazy;
      // The PLT0 forms begin ff 35 (absolute) and ff b3 (PIC).
      const bool abs = matches(d, size, 0, lazy.plt0_bytes, 2);
      const bool pic = !abs && matches(d, size, 0, lazy.pic_plt0_bytes, 2);
      if (abs || pic) {
        // Stays null when the chosen layouts have no IBT form; the test of ibt_entry below then
        // also guards the use of lazy_ibt.
        const unsigned char *ibt_entry = lazy_ibt ? (pic ? lazy_ibt->pic_entry_bytes : lazy_ibt->entry_bytes) : nullptr;
        const int32_t kind = X86_PLT_LAZY | (pic ? X86_PLT_PIC : 0);
        if (ibt_entry && matches(d, size, 16, ibt_entry, lazy_ibt->got_at))
          set_row(row, kind | X86_PLT_SECOND, lazy.got_at, lazy.entry_size, 0, 0);
        else
          set_row(row, kind, lazy.got_at, lazy.entry_size, 0, size / lazy.entry_size);
        found = true;
      }
    }
    if (!found) {
      // Either pointer may be null in the chosen set of layouts, so each is tested before use.
      const vek_x86_plt_direct_layout *direct = layouts.direct, *direct_ibt = layouts.direct_ibt;
      if (direct && size >= direct->entry_size && matches(d, size, 0, direct->entry_bytes, direct->got_at)) {
        set_row(row, 0, direct->got_at, direct->entry_size, 0, size / direct->entry_size);
      } else if (direct && size >= direct->entry_size &&
                 matches(d, size, 0, direct->pic_entry_bytes, direct->got_at)) {
        set_row(row, X86_PLT_PIC, direct->got_at, direct->entry_size, 0, size / direct->entry_size);
      } else if (direct_ibt && size >= direct_ibt->entry_size &&
                 matches(d, size, 0, direct_ibt->entry_bytes, direct_ibt->got_at)) {
        set_row(row, X86_PLT_SECOND, direct_ibt->got_at, direct_ibt->entry_size, 0, size / direct_ibt->entry_size);
      } else if (direct_ibt && size >= direct_ibt->entry_size &&
                 matches(d, size, 0, direct_ibt->pic_entry_bytes, direct_ibt->got_at)) {
        set_row(row, X86_PLT_SECOND | X86_PLT_PIC, direct_ibt->got_at, direct_ibt->entry_size, 0,
                size / direct_ibt->entry_size);
      } else {
        std::free(row->contents);
        row->contents = nullptr;
        continue;
      }
    }
    // This is only a marker that a GOT base is needed; _vek_x86_elf_make_plt_symbols replaces it
    // with the real address.
    if (row->kind & X86_PLT_PIC) got = ~(uint64_t)0;
    total += (int64_t)row->count - ((row->kind & X86_PLT_LAZY) && row->count ? 1 : 0);
  }
  return _vek_x86_elf_make_plt_symbols(file, total, bound, got, table, dyn_symbols, result);
}

// Matches each entry's GOT slot to a relocation and copies that relocation's symbol under a new
// name. count is an upper limit, and the return value may be lower. On success *result is one
// malloc block holding records and names, owned by the caller; otherwise the result is -1 and
// *result stays null. The contents held by the table are released on every path.
int64_t _vek_x86_elf_make_plt_symbols(vek *file, int64_t count, int64_t reloc_bound, uint64_t got_address,
                                      vek_x86_plt_scan *table, vek_symbol_record **dyn_symbols,
                                      vek_symbol_record **result) {
  *result = nullptr;
  // These variables are declared ahead of the first goto, and later ones sit in a nested block,
  // because C++ forbids jumping past an initialisation into its scope.
  vek_reloc **relocs = nullptr;
  char *block = nullptr;
  int64_t made = -1;
  int64_t nrel = 0;
  const bool x86_64 = elf_backend_of(file)->extension_id == VEK_X86_64_ELF_DATA;
  if (count <= 0) goto done;
  relocs = static_cast<vek_reloc **>(std::malloc((size_t)reloc_bound));
  if (!relocs) goto done;
  nrel = file->target->fill_dyn_reloc_table(file, relocs, dyn_symbols);
  if (nrel < 1) goto done;
  // The binary search for a slot below relies on this order.
  std::qsort(relocs, (size_t)nrel, sizeof *relocs, _vek_x86_reloc_address_order);
  {
    size_t names = 0;
    for (int64_t i = 0; i < nrel; ++i) {
      vek_symbol_record *s = relocs[i]->symbol_slot ? *relocs[i]->symbol_slot : nullptr;
      size_t len = s && s->name ? std::strlen(s->name) : 0;
      // Five bytes hold "@plt" and its terminator. Summing over all relocations is enough because
      // each one names at most one entry.
      names += len + 5;
      // In a 64-bit file the suffix needs at most 19 bytes, "+0x" and 16 digits, of the 24
      // reserved.
      if (relocs[i]->addend) names += 16 + (is_elf64(file) ? 8 : 0);
    }
    const size_t records = sizeof(vek_symbol_record) * (size_t)count;
    // The records come first so that they get malloc's alignment; the names need none.
    block = static_cast<char *>(std::malloc(records + names));
    if (!block) goto done;
    // A nonzero address on i386 is the caller's marker. The base is taken from .got.plt if
    // present, else from .got; with neither, no slot can be computed and the call fails.
    if (!x86_64 && got_address != 0) {
      vek_section_record *g = section_named(file, ".got.plt");
      if (!g) g = section_named(file, ".got");
      got_address = g ? g->vma : ~(uint64_t)0;
      if (got_address == ~(uint64_t)0) goto done;
    }
    auto *syms = reinterpret_cast<vek_symbol_record *>(block);
    char *name_at = block + records;
    char *const name_end = block + records + names;
    int64_t n = 0;
    for (vek_x86_plt_scan *row = table; row->name; ++row) {
      if (!row->contents || row->entry_size == 0) continue;
      // Each row gets its own reader, so a failed read ends only that row's loop.
      vek_reader plt = vek_reader_make(row->contents, row->section->size, vek_data_big_endian(file));
      // A lazy section starts at index 1 to pass over PLT0. The test of n against count keeps
      // writes within the records allocated.
      for (uint64_t i = (row->kind & X86_PLT_LAZY) ? 1 : 0; i < row->count && n < count; ++i) {
        const uint64_t offset = i * row->entry_size;
        // The GOT field of the entry; an entry cut by the section's end ends the scan.
        vek_reader_seek(&plt, offset + row->got_at);
        const uint32_t field = vek_reader_u32(&plt);
        if (plt.failed) break;
        const uint64_t slot = x86_64 ? elf_x86_64_got_slot_of_plt_entry(row, field, offset, got_address)
                                     : elf_i386_got_slot_of_plt_entry(row, field, offset, got_address);
        // Finds the first relocation at or above the slot. For addresses 0x4000, 0x4008, 0x4010
        // and slot 0x4008, hi drops to 1, then lo rises to 1, and index 1 is the match.
        int64_t lo = 0, hi = nrel;
        while (lo < hi) {
          int64_t mid = lo + (hi - lo) / 2;
          if (relocs[mid]->address < slot)
            lo = mid + 1;
          else
            hi = mid;
        }
        if (lo >= nrel) continue;
        vek_reloc *r = relocs[lo];
        // The search may stop at a higher address, so equality is checked here. A null howto also
        // marks a relocation already used for an earlier entry.
        if (r->address != slot || !r->howto) continue;
        const uint32_t type = r->howto->type;
        if (!(x86_64 ? elf_x86_64_is_plt_reloc(type) : elf_i386_is_plt_reloc(type))) continue;
        vek_symbol_record *src = r->symbol_slot ? *r->symbol_slot : nullptr;
        if (!src) continue;
        // The index advances only after every check has passed, so the records have no gaps.
        vek_symbol_record *out = &syms[n++];
        *out = *src;
        if (!(out->flags & VEK_SYM_LOCAL)) out->flags |= VEK_SYM_GLOBAL;
        out->flags |= VEK_SYM_SYNTHETIC;
        out->flags &= ~(uint32_t)VEK_SYM_SECTION;
        // The copy still describes the original symbol's place; section, owner and value are all
        // replaced so that it denotes the PLT entry, with value counted from the section's start.
        out->section = row->section;
        out->owner = row->section->owner;
        out->value = offset;
        out->user_data.p = nullptr;
        out->name = name_at;
        const char *base = src->name ? src->name : "";
        size_t len = std::strlen(base);
        std::memcpy(name_at, base, len);
        name_at += len;
        const uint32_t jump_slot = x86_64 ? (uint32_t)R_X86_64_JUMP_SLOT : (uint32_t)R_386_JUMP_SLOT;
        // An addend tells apart entries that share a base name or have none: an IRELATIVE with an
        // empty name and addend 0x1139 becomes "+0x1139@plt". A JUMP_SLOT addend is left out of
        // the name.
        if (r->addend && type != jump_slot) {
          int w = std::snprintf(name_at, (size_t)(name_end - name_at), "+0x%llx", (unsigned long long)r->addend);
          if (w > 0) name_at += w;
        }
        // Copies the terminator too, so the next name starts right after it.
        std::memcpy(name_at, "@plt", 5);
        name_at += 5;
        // Marks the relocation as used, so a second entry with the same slot gets no symbol and
        // the space reserved for names holds.
        r->howto = nullptr;
      }
    }
    if (n > 0) {
      made = n;
      *result = syms;
      // The caller now owns the block; clearing the pointer keeps the shared cleanup from freeing
      // it.
      block = nullptr;
    }
  }
done:
  release_rows(table);
  std::free(block);
  std::free(relocs);
  return made;
}
