// GNU symbol versioning: .gnu.version_r (needed versions) and
// .gnu.version_d (defined versions) read into arrays of internal records,
// and the version text of a dynamic symbol.
//
// Traps: every vn_aux/vn_next/vd_aux/vd_next/vna_next/vda_next is a byte
// offset from the record that holds it and may point anywhere; each step is
// checked against the data before a record is read. Definitions land at
// slot vd_ndx - 1, so the array may have empty slots: the version text
// shows "<corrupt>" for a symbol that names one.
#include <cstring>

#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"

namespace {

struct elf_ver_source {
  const unsigned char *data = nullptr;
  uint64_t size = 0;
  uint64_t count = 0;
  uint32_t strings = 0;  // sh_link of the section
  bool from_section = false;
  void *map_addr = nullptr;
  size_t map_len = 0;
  ~elf_ver_source() { _vek_munmap_temporary(map_addr, map_len); }
};

// A name of the version tables; null when invalid.
const char *elf_ver_string(vek *f, const elf_ver_source &src, uintptr_t offset) {
  vek_elf_file_data *d = elf_data(f);
  if (!src.from_section) {
    if (!d->dt_strtab || offset >= d->dt_strtab_size) return nullptr;
    return d->dt_strtab + offset;
  }
  if (offset > UINT32_MAX) return nullptr;
  return vek_elf_string_at(f, src.strings, (uint32_t)offset);
}

bool elf_ver_fits(const elf_ver_source &src, uint64_t offset, uint64_t record) {
  return offset <= src.size && record <= src.size - offset;
}

bool elf_ver_load_section(vek *f, const elf_shdr_rec &h, elf_ver_source *src) {
  uint64_t limit = vek_size_limit(f);
  if (limit != 0 && h.sh_size > limit) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  if (h.sh_offset > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)h.sh_offset, SEEK_SET) != 0) return false;
  src->data = static_cast<const unsigned char *>(_vek_map_or_read_temporary(f, h.sh_size, &src->map_addr, &src->map_len));
  src->size = h.sh_size;
  src->strings = h.sh_link;
  src->from_section = true;
  return src->data != nullptr;
}

bool elf_ver_invalid(vek *f, const char *message) {
  _vek_report_error(message, f);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

bool elf_ver_read_needs(vek *f, uint32_t *free_index) {
  vek_elf_file_data *d = elf_data(f);
  static const char k_bad[] = "%pB: .gnu.version_r invalid entry";
  elf_ver_source src;
  if (d->verneed_section != 0) {
    const elf_shdr_rec &h = d->verneed_header;
    if (h.sh_info > h.sh_size / ELF_VERNEED_SIZE) return elf_ver_invalid(f, k_bad);
    if (!elf_ver_load_section(f, h, &src)) return false;
    src.count = h.sh_info;
  } else {
    src.data = reinterpret_cast<const unsigned char *>(d->dt_verneed);
    src.count = d->dt_verneed_count;
    src.size = src.count * ELF_VERNEED_SIZE;
  }
  if (src.count == 0) return false;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(src.count, sizeof(elf_verneed_rec), &bytes)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  auto *table = static_cast<elf_verneed_rec *>(vek_pool_alloc_zeroed(f, bytes));
  if (!table) return false;
  uint64_t off = 0, read = 0;
  for (uint64_t i = 0; i < src.count; ++i) {
    if (!elf_ver_fits(src, off, ELF_VERNEED_SIZE)) return elf_ver_invalid(f, k_bad);
    elf_verneed_ext_rec x;
    _vek_elf_verneed_to_internal(f, src.data + off, &x);
    elf_verneed_rec *r = &table[i];
    read = i + 1;
    r->owner = f;
    r->version = x.vn_version;
    r->count = x.vn_cnt;
    r->file_offset = x.vn_file;
    r->aux_offset = x.vn_aux;
    r->next_offset = x.vn_next;
    r->file_name = elf_ver_string(f, src, x.vn_file);
    if (!r->file_name) return elf_ver_invalid(f, k_bad);
    if (x.vn_cnt != 0) {
      auto *aux = static_cast<elf_vernaux_rec *>(vek_pool_alloc_zeroed(f, x.vn_cnt * sizeof(elf_vernaux_rec)));
      if (!aux) return false;
      r->aux_list = aux;
      uint64_t aoff = off + x.vn_aux;
      for (uint32_t j = 0; j < x.vn_cnt; ++j) {
        if (!elf_ver_fits(src, aoff, ELF_VERNAUX_SIZE)) return elf_ver_invalid(f, k_bad);
        elf_vernaux_ext_rec a;
        _vek_elf_vernaux_to_internal(f, src.data + aoff, &a);
        aux[j].hash = a.vna_hash;
        aux[j].flags = a.vna_flags;
        aux[j].other = a.vna_other;
        aux[j].name_offset = a.vna_name;
        aux[j].next_offset = a.vna_next;
        aux[j].node_name = elf_ver_string(f, src, a.vna_name);
        if (!aux[j].node_name) return elf_ver_invalid(f, k_bad);
        if (a.vna_other > *free_index) *free_index = a.vna_other;
        if (a.vna_next == 0) {
          r->count = (uint16_t)(j + 1);
          break;
        }
        if (j + 1 < x.vn_cnt) aux[j].next = &aux[j + 1];
        aoff += a.vna_next;
      }
    }
    if (x.vn_next == 0) break;
    if (src.from_section && i + 1 < src.count) r->next = &table[i + 1];
    off += x.vn_next;
  }
  d->verneed_table = table;
  d->verneed_out_count = (uint32_t)read;
  return true;
}

bool elf_ver_read_defs(vek *f, bool want_default, uint32_t *free_index) {
  vek_elf_file_data *d = elf_data(f);
  static const char k_bad[] = "%pB: .gnu.version_d invalid entry";
  elf_ver_source src;
  if (d->verdef_section != 0) {
    const elf_shdr_rec &h = d->verdef_header;
    if (h.sh_size < ELF_VERDEF_SIZE) return elf_ver_invalid(f, k_bad);
    if (!elf_ver_load_section(f, h, &src)) return false;
    src.count = h.sh_info;
  } else {
    src.data = reinterpret_cast<const unsigned char *>(d->dt_verdef);
    src.count = d->dt_verdef_count;
    src.size = src.count * ELF_VERDEF_SIZE;
  }
  uint32_t maxidx = 0;
  uint64_t off = 0;
  for (uint64_t i = 0; i < src.count; ++i) {
    if (!elf_ver_fits(src, off, ELF_VERDEF_SIZE)) return elf_ver_invalid(f, k_bad);
    elf_verdef_ext_rec x;
    _vek_elf_verdef_to_internal(f, src.data + off, &x);
    uint32_t idx = x.vd_ndx & 0x7fffu;
    if (idx == 0) return elf_ver_invalid(f, k_bad);
    if (idx > maxidx) maxidx = idx;
    if (x.vd_next == 0) break;
    off += x.vd_next;
  }
  if (want_default) {
    if (*free_index > maxidx)
      maxidx = *free_index = *free_index + 1;
    else
      *free_index = maxidx = maxidx + 1;
  }
  if (maxidx == 0) return false;
  auto *table = static_cast<elf_verdef_rec *>(vek_pool_alloc_zeroed(f, (uint64_t)maxidx * sizeof(elf_verdef_rec)));
  if (!table) return false;
  off = 0;
  for (uint64_t i = 0; i < src.count; ++i) {
    if (!elf_ver_fits(src, off, ELF_VERDEF_SIZE)) return elf_ver_invalid(f, k_bad);
    elf_verdef_ext_rec x;
    _vek_elf_verdef_to_internal(f, src.data + off, &x);
    uint32_t idx = x.vd_ndx & 0x7fffu;
    if (idx == 0) return elf_ver_invalid(f, k_bad);
    elf_verdef_rec *r = &table[idx - 1];
    r->owner = f;
    r->version = x.vd_version;
    r->flags = x.vd_flags;
    r->index = x.vd_ndx;
    r->count = x.vd_cnt;
    r->hash = x.vd_hash;
    r->aux_offset = x.vd_aux;
    r->next_offset = x.vd_next;
    r->aux_list = nullptr;
    r->node_name = nullptr;
    if (x.vd_cnt != 0) {
      auto *aux = static_cast<elf_verdaux_rec *>(vek_pool_alloc_zeroed(f, x.vd_cnt * sizeof(elf_verdaux_rec)));
      if (!aux) return false;
      r->aux_list = aux;
      uint64_t aoff = off + x.vd_aux;
      for (uint32_t j = 0; j < x.vd_cnt; ++j) {
        if (!elf_ver_fits(src, aoff, ELF_VERDAUX_SIZE)) return elf_ver_invalid(f, k_bad);
        elf_verdaux_ext_rec a;
        _vek_elf_verdaux_to_internal(f, src.data + aoff, &a);
        aux[j].name_offset = a.vda_name;
        aux[j].next_offset = a.vda_next;
        aux[j].node_name = elf_ver_string(f, src, a.vda_name);
        if (!aux[j].node_name) return elf_ver_invalid(f, k_bad);
        if (a.vda_next == 0) {
          r->count = (uint16_t)(j + 1);
          break;
        }
        if (j + 1 < x.vd_cnt) aux[j].next = &aux[j + 1];
        aoff += a.vda_next;
      }
      r->node_name = aux[0].node_name;
    }
    if (x.vd_next == 0) break;
    r->next = idx < maxidx ? &table[idx] : nullptr;
    off += x.vd_next;
  }
  d->verdef_table = table;
  d->verdef_out_count = maxidx;
  return true;
}

}  // namespace

// The shared-object name a link recorded for FILE. The ELF linker keeps it
// in the file's private data.
__attribute__((weak)) const char *vek_elf_dt_name_of(vek *f) { return elf_data(f)->dt_name; }

bool _vek_elf_read_version_tables(vek *f, bool want_default) {
  vek_elf_file_data *d = elf_data(f);
  uint32_t free_index = 0;
  if (d->verneed_section != 0 || d->dt_verneed) {
    if (!elf_ver_read_needs(f, &free_index)) {
      d->verneed_table = nullptr;
      d->verneed_out_count = 0;
      return false;
    }
  }
  if (d->verdef_section != 0 || d->dt_verdef) {
    if (!elf_ver_read_defs(f, want_default, &free_index)) {
      d->verdef_table = nullptr;
      d->verdef_out_count = 0;
      return false;
    }
  } else if (want_default) {
    free_index = free_index < 3 ? 3 : free_index + 1;
    auto *table = static_cast<elf_verdef_rec *>(vek_pool_alloc_zeroed(f, (uint64_t)free_index * sizeof(elf_verdef_rec)));
    if (!table) return false;
    d->verdef_table = table;
    d->verdef_out_count = free_index;
  }
  if (want_default) {
    const char *name = vek_elf_dt_name_of(f);
    if (!name) return false;
    auto *aux = static_cast<elf_verdaux_rec *>(vek_pool_alloc_zeroed(f, sizeof(elf_verdaux_rec)));
    if (!aux) return false;
    elf_verdef_rec *r = &d->verdef_table[free_index - 1];
    *r = elf_verdef_rec{};
    r->version = 1;
    r->index = (uint16_t)free_index;
    r->count = 1;
    r->owner = f;
    r->node_name = name;
    r->aux_list = aux;
    aux->node_name = name;
  }
  return true;
}

const char *_vek_elf_symbol_version_text(vek *f, vek_symbol_record *symbol, bool base_allowed, bool *hidden) {
  vek_elf_file_data *d = elf_data(f);
  bool have = (d->versym_section != 0 && (d->verdef_section != 0 || d->verneed_section != 0)) ||
              (d->dt_versym && (d->dt_verdef || d->dt_verneed));
  if (!have || !symbol || symbol->owner != f || (symbol->flags & VEK_SYM_SYNTHETIC)) return nullptr;
  uint16_t raw = reinterpret_cast<elf_symbol_rec *>(symbol)->version;
  bool is_hidden = (raw & 0x8000) != 0;
  uint32_t v = raw & 0x7fffu;
  if (hidden) *hidden = is_hidden;
  if (v == 0) return "";
  uint32_t ndefs = d->verdef_table ? d->verdef_out_count : 0;
  if (v == 1 && (ndefs == 0 || d->verdef_table[0].flags == 1)) return base_allowed ? "Base" : "";
  if (v <= ndefs) {
    const char *name = d->verdef_table[v - 1].node_name;
    if (!name) return "<corrupt>";
    if (!base_allowed && symbol->name && std::strcmp(symbol->name, name) == 0) return "";
    return name;
  }
  for (uint32_t i = 0; d->verneed_table && i < d->verneed_out_count; ++i) {
    const elf_verneed_rec &r = d->verneed_table[i];
    for (uint32_t j = 0; r.aux_list && j < r.count; ++j) {
      if (r.aux_list[j].other == v) {
        if (hidden) *hidden = true;
        return r.aux_list[j].node_name;
      }
    }
  }
  return "<corrupt>";
}
