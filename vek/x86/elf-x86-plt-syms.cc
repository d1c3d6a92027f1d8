// Synthetic "name@plt" symbols: the PLT sections of a finished x86
// executable or shared object are matched against the known entry shapes
// (lazy, non-lazy, IBT, BND; absolute or position-independent on i386) and
// every entry whose GOT slot carries a PLT relocation is named after it.
#include <cstdlib>
#include <cstring>

#include "vek/compress.h"
#include "vek/elf/elf.h"
#include "vek/libvek.h"
#include "vek/reader.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"

namespace {

// x86-64 templates.
const uint8_t k64_plt0[16] = {0xff, 0x35, 8, 0, 0, 0, 0xff, 0x25, 0x10, 0, 0, 0, 0x0f, 0x1f, 0x40, 0};
const uint8_t k64_bnd_plt0[16] = {0xff, 0x35, 8, 0, 0, 0, 0xf2, 0xff, 0x25, 0x10, 0, 0, 0, 0x0f, 0x1f, 0};
const uint8_t k64_lazy_ibt_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0, 0x66, 0x90};
const uint8_t k64_lazy_ibt_bnd_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0x68, 0, 0, 0, 0, 0xf2, 0xe9, 0, 0, 0, 0, 0x90};
const uint8_t k64_direct_entry[8] = {0xff, 0x25, 0, 0, 0, 0, 0x66, 0x90};
const uint8_t k64_direct_bnd_entry[8] = {0xf2, 0xff, 0x25, 0, 0, 0, 0, 0x90};
const uint8_t k64_direct_ibt_bnd_entry[16] = {0xf3, 0x0f, 0x1e, 0xfa, 0xf2, 0xff, 0x25, 0,
                                              0,    0,    0,    0x0f, 0x1f, 0x44, 0,    0};
const uint8_t k_endbr64_jmp[6] = {0xf3, 0x0f, 0x1e, 0xfa, 0xff, 0x25};

// i386 templates.
const uint8_t k32_direct_entry[8] = {0xff, 0x25, 0, 0, 0, 0, 0x66, 0x90};
const uint8_t k32_pic_direct_entry[8] = {0xff, 0xa3, 0, 0, 0, 0, 0x66, 0x90};
const uint8_t k32_ibt_lazy_entry[16] = {0xf3, 0x0f, 0x1e, 0xfb, 0x68, 0, 0, 0, 0, 0xe9, 0, 0, 0, 0, 0x66, 0x90};
const uint8_t k32_ibt_direct_entry[6] = {0xf3, 0x0f, 0x1e, 0xfb, 0xff, 0x25};
const uint8_t k32_ibt_pic_direct_entry[6] = {0xf3, 0x0f, 0x1e, 0xfb, 0xff, 0xa3};

bool matches(const unsigned char *data, uint64_t size, uint64_t at, const uint8_t *tmpl, uint32_t n) {
  return vek_fits(at, n, size) && std::memcmp(data + at, tmpl, n) == 0;
}

vek_section_record *section_named(vek *file, const char *name) {
  for (vek_section_record *s = file->first_section; s; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

bool is_linked(vek *file) { return (file->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0; }

void set_row(vek_x86_plt_scan *row, int32_t kind, uint32_t got_at, uint32_t entry_size, uint32_t got_insn_end,
             uint64_t count) {
  row->kind = kind;
  row->got_at = got_at;
  row->entry_size = entry_size;
  row->got_insn_end = got_insn_end;
  row->count = count;
}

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
  if (!row->section || row->section->size == 0 || !(row->section->flags & VEK_SECF_CONTENTS)) return true;
  unsigned char *data = nullptr;
  if (!vek_load_section_contents(file, row->section, &data)) return false;
  row->contents = data;
  *skip = false;
  return true;
}

int compare_reloc_address(const void *a, const void *b) {
  const vek_reloc *ra = *static_cast<vek_reloc *const *>(a);
  const vek_reloc *rb = *static_cast<vek_reloc *const *>(b);
  if (ra->address != rb->address) return ra->address < rb->address ? -1 : 1;
  return 0;
}

bool is_elf64(vek *file) { return elf_backend_of(file)->s == &elf64_class_ops; }

}  // namespace

uint64_t elf_x86_64_got_slot_of_plt_entry(const vek_x86_plt_scan *row, uint32_t field, uint64_t offset,
                                          uint64_t) {
  return row->section->vma + offset + row->got_insn_end + (uint64_t)(int64_t)(int32_t)field;
}

uint64_t elf_i386_got_slot_of_plt_entry(const vek_x86_plt_scan *row, uint32_t field, uint64_t, uint64_t got) {
  // Absolute entries hold the slot's address; position-independent ones
  // an offset from the GOT base.
  return (row->kind & X86_PLT_PIC) ? got + field : field;
}

bool elf_x86_64_is_plt_reloc(uint32_t type) { return type == 6 || type == 7 || type == 37; }
bool elf_i386_is_plt_reloc(uint32_t type) { return type == 6 || type == 7 || type == 42; }

int64_t elf_x86_64_synthesize_plt_symbols(vek *file, int64_t, vek_symbol_record **, int64_t dyn_count,
                                          vek_symbol_record **dyn_symbols, vek_symbol_record **result) {
  *result = nullptr;
  if (!is_linked(file) || dyn_count <= 0) return 0;
  int64_t bound = file->target->dyn_reloc_storage_bound(file);
  if (bound <= 0) return -1;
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
    if (row->kind == -1 && size >= 32) {
      if (matches(d, size, 0, k64_plt0, 2) && d[6] == k64_plt0[6] && d[7] == k64_plt0[7]) {
        if (matches(d, size, 16, k64_lazy_ibt_entry, 6))
          set_row(row, X86_PLT_LAZY | X86_PLT_SECOND, 6, 16, 10, 0);
        else
          set_row(row, X86_PLT_LAZY, 2, 16, 6, size / 16);
        found = true;
      } else if (wide && matches(d, size, 0, k64_bnd_plt0, 2) && std::memcmp(d + 6, k64_bnd_plt0 + 6, 3) == 0) {
        if (matches(d, size, 16, k64_lazy_ibt_bnd_entry, 7))
          set_row(row, X86_PLT_LAZY | X86_PLT_SECOND, 7, 16, 11, 0);
        else
          set_row(row, X86_PLT_LAZY | X86_PLT_SECOND, 3, 16, 7, 0);
        found = true;
      }
    }
    if (!found) {
      if (size >= 8 && matches(d, size, 0, k64_direct_entry, 2)) {
        set_row(row, 0, 2, 8, 6, size / 8);
      } else if (size >= 16 && matches(d, size, 0, k_endbr64_jmp, 6)) {
        set_row(row, X86_PLT_SECOND, 6, 16, 10, size / 16);
      } else if (wide && size >= 8 && matches(d, size, 0, k64_direct_bnd_entry, 3)) {
        set_row(row, X86_PLT_SECOND, 3, 8, 7, size / 8);
      } else if (wide && size >= 16 && matches(d, size, 0, k64_direct_ibt_bnd_entry, 7)) {
        set_row(row, X86_PLT_SECOND, 7, 16, 11, size / 16);
      } else {
        std::free(row->contents);
        row->contents = nullptr;
        continue;
      }
    }
    total += (int64_t)row->count - ((row->kind & X86_PLT_LAZY) && row->count ? 1 : 0);
  }
  return _vek_x86_elf_make_plt_symbols(file, total, bound, 0, table, dyn_symbols, result);
}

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
      if (d[0] == 0xff && d[1] == 0x35) {
        if (matches(d, size, 16, k32_ibt_lazy_entry, 6))
          set_row(row, X86_PLT_LAZY | X86_PLT_SECOND, 2, 16, 0, 0);
        else
          set_row(row, X86_PLT_LAZY, 2, 16, 0, size / 16);
        found = true;
      } else if (d[0] == 0xff && d[1] == 0xb3) {
        if (matches(d, size, 16, k32_ibt_lazy_entry, 6))
          set_row(row, X86_PLT_LAZY | X86_PLT_PIC | X86_PLT_SECOND, 2, 16, 0, 0);
        else
          set_row(row, X86_PLT_LAZY | X86_PLT_PIC, 2, 16, 0, size / 16);
        found = true;
      }
    }
    if (!found) {
      if (size >= 8 && matches(d, size, 0, k32_direct_entry, 2)) {
        set_row(row, 0, 2, 8, 0, size / 8);
      } else if (size >= 8 && matches(d, size, 0, k32_pic_direct_entry, 2)) {
        set_row(row, X86_PLT_PIC, 2, 8, 0, size / 8);
      } else if (size >= 16 && matches(d, size, 0, k32_ibt_direct_entry, 6)) {
        set_row(row, X86_PLT_SECOND, 6, 16, 0, size / 16);
      } else if (size >= 16 && matches(d, size, 0, k32_ibt_pic_direct_entry, 6)) {
        set_row(row, X86_PLT_SECOND | X86_PLT_PIC, 6, 16, 0, size / 16);
      } else {
        std::free(row->contents);
        row->contents = nullptr;
        continue;
      }
    }
    if (row->kind & X86_PLT_PIC) got = ~(uint64_t)0;
    total += (int64_t)row->count - ((row->kind & X86_PLT_LAZY) && row->count ? 1 : 0);
  }
  return _vek_x86_elf_make_plt_symbols(file, total, bound, got, table, dyn_symbols, result);
}

int64_t _vek_x86_elf_make_plt_symbols(vek *file, int64_t count, int64_t reloc_bound, uint64_t got_address,
                                      vek_x86_plt_scan *table, vek_symbol_record **dyn_symbols,
                                      vek_symbol_record **result) {
  *result = nullptr;
  vek_reloc **relocs = nullptr;
  char *block = nullptr;
  int64_t made = -1;
  int64_t nrel = 0;
  const bool x86_64 = elf_backend_of(file)->extension_id == 41;
  if (count <= 0) goto done;
  relocs = static_cast<vek_reloc **>(std::malloc((size_t)reloc_bound));
  if (!relocs) goto done;
  nrel = file->target->fill_dyn_reloc_table(file, relocs, dyn_symbols);
  if (nrel < 1) goto done;
  std::qsort(relocs, (size_t)nrel, sizeof *relocs, compare_reloc_address);
  {
    size_t names = 0;
    for (int64_t i = 0; i < nrel; ++i) {
      vek_symbol_record *s = relocs[i]->symbol_slot ? *relocs[i]->symbol_slot : nullptr;
      size_t len = s && s->name ? std::strlen(s->name) : 0;
      names += len + 5;
      if (relocs[i]->addend) names += 16 + (is_elf64(file) ? 8 : 0);
    }
    const size_t records = sizeof(vek_symbol_record) * (size_t)count;
    block = static_cast<char *>(std::malloc(records + names));
    if (!block) goto done;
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
      vek_reader plt = vek_reader_make(row->contents, row->section->size, vek_data_big_endian(file));
      for (uint64_t i = (row->kind & X86_PLT_LAZY) ? 1 : 0; i < row->count && n < count; ++i) {
        const uint64_t offset = i * row->entry_size;
        // The GOT field of the entry; an entry cut by the section's end ends the scan.
        vek_reader_seek(&plt, offset + row->got_at);
        const uint32_t field = vek_reader_u32(&plt);
        if (plt.failed) break;
        const uint64_t slot = x86_64 ? elf_x86_64_got_slot_of_plt_entry(row, field, offset, got_address)
                                     : elf_i386_got_slot_of_plt_entry(row, field, offset, got_address);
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
        if (r->address != slot || !r->howto) continue;
        const uint32_t type = r->howto->type;
        if (!(x86_64 ? elf_x86_64_is_plt_reloc(type) : elf_i386_is_plt_reloc(type))) continue;
        vek_symbol_record *src = r->symbol_slot ? *r->symbol_slot : nullptr;
        if (!src) continue;
        vek_symbol_record *out = &syms[n++];
        *out = *src;
        if (!(out->flags & VEK_SYM_LOCAL)) out->flags |= VEK_SYM_GLOBAL;
        out->flags |= VEK_SYM_SYNTHETIC;
        out->flags &= ~(uint32_t)VEK_SYM_SECTION;
        out->section = row->section;
        out->owner = row->section->owner;
        out->value = offset;
        out->user_data.p = nullptr;
        out->name = name_at;
        const char *base = src->name ? src->name : "";
        size_t len = std::strlen(base);
        std::memcpy(name_at, base, len);
        name_at += len;
        if (r->addend && type != 7) {
          int w = std::snprintf(name_at, (size_t)(name_end - name_at), "+0x%llx", (unsigned long long)r->addend);
          if (w > 0) name_at += w;
        }
        std::memcpy(name_at, "@plt", 5);
        name_at += 5;
        r->howto = nullptr;
      }
    }
    if (n > 0) {
      made = n;
      *result = syms;
      block = nullptr;
    }
  }
done:
  release_rows(table);
  std::free(block);
  std::free(relocs);
  return made;
}
