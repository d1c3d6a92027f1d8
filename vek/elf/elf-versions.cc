// GNU symbol versioning: .gnu.version_r (needed versions) and
// .gnu.version_d (defined versions) read into arrays of internal records,
// and the version text of a dynamic symbol.
//
// Traps: every vn_aux/vn_next/vd_aux/vd_next/vna_next/vda_next is a byte
// offset from the record that holds it and may point anywhere; one walk,
// shared with the private-header printer, reads every record through the
// bounded reader. Definitions land at
// slot vd_ndx - 1, so the array may have empty slots: the version text
// shows "<corrupt>" for a symbol that names one.
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"

namespace {

// The bytes of one version table and where its names are looked up. They come either from a
// section, loaded by elf_ver_load_section, or from the dt_ pointers in the file's private data. In
// the second case strings is unused and the map fields stay null and 0.
struct elf_ver_source {
  const unsigned char *data = nullptr;
  uint64_t size = 0;
  uint64_t count = 0;
  uint32_t strings = 0;  // sh_link of the section
  bool from_section = false;
  void *map_addr = nullptr;
  size_t map_len = 0;
  // Readers copy the fields they need into pool records, and take names from the string table
  // rather than from data, so no kept pointer leads into the mapping once it is released here.
  ~elf_ver_source() { _vek_munmap_temporary(map_addr, map_len); }
};

// A name of the version tables; null when invalid.
const char *elf_ver_string(vek *f, const elf_ver_source &src, uintptr_t offset) {
  vek_elf_file_data *d = elf_data(f);
  if (!src.from_section) {
    // The offset is compared with the size of the dynamic string table before it is added, so an
    // offset equal to the size already gives null.
    if (!d->dt_strtab || offset >= d->dt_strtab_size) return nullptr;
    return d->dt_strtab + offset;
  }
  // The section lookup takes 32 bits. Without this test the cast would turn 0x100000005 into 5 and
  // return an unrelated name.
  if (offset > UINT32_MAX) return nullptr;
  return vek_elf_string_at(f, src.strings, (uint32_t)offset);
}

bool elf_ver_load_section(vek *f, const elf_shdr_rec &h, elf_ver_source *src) {
  uint64_t limit = vek_size_limit(f);
  // A section larger than the limit is refused before anything is mapped or allocated for it. A
  // limit of 0 skips the test.
  if (limit != 0 && h.sh_size > limit) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  // The offset is unsigned in the header but signed in the seek, so a value past INT64_MAX would
  // become negative in the cast.
  if (h.sh_offset > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)h.sh_offset, SEEK_SET) != 0) return false;
  src->data = static_cast<const unsigned char *>(_vek_map_or_read_temporary(f, h.sh_size, &src->map_addr, &src->map_len));
  src->size = h.sh_size;
  src->strings = h.sh_link;
  src->from_section = true;
  return src->data != nullptr;
}

// Returns false so that a reader can report, set the error and leave in one statement.
bool elf_ver_invalid(vek *f, const char *message) {
  _vek_report_error(message, f);
  vek_set_error(VEK_ERR_BAD_VALUE);
  return false;
}

// Entry J of a record's array: the last one when NEXT is 0 (the record's
// count is cut to it), else linked to the one after it while the array
// holds one.
template <class A>
void elf_ver_link_entry(A *aux, uint32_t j, uintptr_t next, uint16_t *count) {
  // With a count of 5, an entry 2 whose next is 0 cuts the count to 3. An entry 4 with a nonzero
  // next is the last one the array holds, so its link stays null from the zeroed allocation.
  if (next == 0)
    *count = (uint16_t)(j + 1);
  else if (j + 1u < *count)
    aux->next = aux + 1;
}

// The needed versions, one table record a .gnu.version_r record.
struct elf_ver_needs {
  // The state that the two callbacks share. The record callback sets current, and the entry
  // callbacks that follow it fill that record's aux_list.
  vek *file;
  const elf_ver_source *src;
  elf_verneed_rec *table;
  elf_verneed_rec *current;
  uint32_t *free_index;
  // Records visited so far, which ends below the section's count when a zero vn_next stops the
  // walk early.
  uint64_t read;
};

elf_ver_step elf_ver_need(void *context, uint64_t i, const elf_verneed_ext_rec *x) {
  auto *w = static_cast<elf_ver_needs *>(context);
  elf_verneed_rec *r = &w->table[i];
  w->current = r;
  w->read = i + 1;
  r->owner = w->file;
  r->version = x->vn_version;
  r->count = x->vn_cnt;
  r->file_offset = x->vn_file;
  r->aux_offset = x->vn_aux;
  r->next_offset = x->vn_next;
  r->file_name = elf_ver_string(w->file, *w->src, x->vn_file);
  if (!r->file_name) return ELF_VER_INVALID;
  if (x->vn_cnt != 0) {
    // The entry count has 16 bits, so this product cannot overflow. The array is sized by the full
    // count, and elf_ver_link_entry may lower r->count later without moving it.
    r->aux_list = static_cast<elf_vernaux_rec *>(vek_pool_alloc_zeroed(w->file, x->vn_cnt * sizeof(elf_vernaux_rec)));
    if (!r->aux_list) return ELF_VER_FAILED;
  }
  // A link is made only when the walk will go on to fill the next slot. Records that do not come
  // from a section keep a null next, and the loops below go by index and count instead.
  if (x->vn_next != 0 && w->src->from_section && i + 1 < w->src->count) r->next = &w->table[i + 1];
  return ELF_VER_GO_ON;
}

elf_ver_step elf_ver_need_aux(void *context, uint32_t j, const elf_vernaux_ext_rec *a) {
  auto *w = static_cast<elf_ver_needs *>(context);
  elf_verneed_rec *r = w->current;
  elf_vernaux_rec *aux = &r->aux_list[j];
  aux->hash = a->vna_hash;
  aux->flags = a->vna_flags;
  aux->other = a->vna_other;
  aux->name_offset = a->vna_name;
  aux->next_offset = a->vna_next;
  aux->node_name = elf_ver_string(w->file, *w->src, a->vna_name);
  if (!aux->node_name) return ELF_VER_INVALID;
  // Tracks the highest index any needed version uses. The definitions are read afterwards and take
  // the default version's index from above it.
  if (a->vna_other > *w->free_index) *w->free_index = a->vna_other;
  elf_ver_link_entry(aux, j, a->vna_next, &r->count);
  return ELF_VER_GO_ON;
}

bool elf_ver_read_needs(vek *f, uint32_t *free_index) {
  vek_elf_file_data *d = elf_data(f);
  static const char k_bad[] = "%pB: .gnu.version_r invalid entry";
  elf_ver_source src;
  if (d->verneed_section != 0) {
    const elf_shdr_rec &h = d->verneed_header;
    // The count sizes the table, so it must be one the section could hold: at 16 bytes a record, a
    // 64-byte section with a count of 5 is rejected. Dividing the size avoids a multiplication
    // that could wrap.
    if (h.sh_info > h.sh_size / ELF_VERNEED_SIZE) return elf_ver_invalid(f, k_bad);
    if (!elf_ver_load_section(f, h, &src)) return false;
    src.count = h.sh_info;
  } else {
    src.data = reinterpret_cast<const unsigned char *>(d->dt_verneed);
    src.count = d->dt_verneed_count;
    src.size = src.count * ELF_VERNEED_SIZE;
  }
  // An empty table counts as a failure for the caller, but no message is printed and no error is
  // set here.
  if (src.count == 0) return false;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(src.count, sizeof(elf_verneed_rec), &bytes)) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return false;
  }
  auto *table = static_cast<elf_verneed_rec *>(vek_pool_alloc_zeroed(f, bytes));
  if (!table) return false;
  static const elf_verneed_visitor k_visit = {.record = elf_ver_need, .entry = elf_ver_need_aux};
  elf_ver_needs walk = {f, &src, table, nullptr, free_index, 0};
  elf_ver_step step = _vek_elf_walk_verneeds(f, src.data, src.size, src.count, &k_visit, &walk);
  // Malformed data gets the message and VEK_ERR_BAD_VALUE. A failed allocation leaves by the next
  // test, so it is not reported as a bad entry.
  if (step == ELF_VER_INVALID) return elf_ver_invalid(f, k_bad);
  if (step != ELF_VER_GO_ON) return false;
  // The table is stored only after the whole walk has succeeded, so a half-filled one is never
  // seen through the file's data.
  d->verneed_table = table;
  d->verneed_out_count = (uint32_t)walk.read;
  return true;
}

// The defined versions, read twice: once for the highest index, which sizes
// the table, and once to fill the table at each record's index.
struct elf_ver_defs {
  vek *file;
  const elf_ver_source *src;
  elf_verdef_rec *table;
  elf_verdef_rec *current;
  // In the first pass this grows to the highest index found. For the second it is set to the
  // number of slots in the table, which may include one more for the default version.
  uint32_t maxidx;
};

elf_ver_step elf_ver_def_index(void *context, uint64_t, const elf_verdef_ext_rec *x) {
  auto *w = static_cast<elf_ver_defs *>(context);
  // The low 15 bits are the index, so 0x8002 gives 2. Index 0 has no slot, as idx - 1 would wrap,
  // and makes the section invalid.
  uint32_t idx = x->vd_ndx & 0x7fffu;
  if (idx == 0) return ELF_VER_INVALID;
  if (idx > w->maxidx) w->maxidx = idx;
  return ELF_VER_GO_ON;
}

elf_ver_step elf_ver_def(void *context, uint64_t, const elf_verdef_ext_rec *x) {
  auto *w = static_cast<elf_ver_defs *>(context);
  uint32_t idx = x->vd_ndx & 0x7fffu;
  if (idx == 0) return ELF_VER_INVALID;
  // No bound is tested here: the slot exists because the index pass went over the same records
  // first. Both passes must keep the same mask and the same source.
  elf_verdef_rec *r = &w->table[idx - 1];
  w->current = r;
  r->owner = w->file;
  r->version = x->vd_version;
  r->flags = x->vd_flags;
  r->index = x->vd_ndx;
  r->count = x->vd_cnt;
  r->hash = x->vd_hash;
  r->aux_offset = x->vd_aux;
  r->next_offset = x->vd_next;
  // Two records may carry the same index, and the later one takes the slot over. Clearing these
  // keeps the earlier record's names from showing through when the later one has no entries.
  r->aux_list = nullptr;
  r->node_name = nullptr;
  if (x->vd_cnt != 0) {
    r->aux_list = static_cast<elf_verdaux_rec *>(vek_pool_alloc_zeroed(w->file, x->vd_cnt * sizeof(elf_verdaux_rec)));
    if (!r->aux_list) return ELF_VER_FAILED;
  }
  // The link leads to the slot of the next index, not to the record that vd_next reaches. With 5
  // slots, index 3 links to table[3], the slot of index 4, while index 5 gets null.
  if (x->vd_next != 0) r->next = idx < w->maxidx ? &w->table[idx] : nullptr;
  return ELF_VER_GO_ON;
}

elf_ver_step elf_ver_def_aux(void *context, uint32_t j, const elf_verdaux_ext_rec *a) {
  auto *w = static_cast<elf_ver_defs *>(context);
  elf_verdef_rec *r = w->current;
  elf_verdaux_rec *aux = &r->aux_list[j];
  aux->name_offset = a->vda_name;
  aux->next_offset = a->vda_next;
  aux->node_name = elf_ver_string(w->file, *w->src, a->vda_name);
  if (!aux->node_name) return ELF_VER_INVALID;
  // The first entry holds the version's own name; those after it name the versions it inherits
  // from.
  if (j == 0) r->node_name = aux->node_name;
  elf_ver_link_entry(aux, j, a->vda_next, &r->count);
  return ELF_VER_GO_ON;
}

bool elf_ver_read_defs(vek *f, bool want_default, uint32_t *free_index) {
  vek_elf_file_data *d = elf_data(f);
  static const char k_bad[] = "%pB: .gnu.version_d invalid entry";
  elf_ver_source src;
  if (d->verdef_section != 0) {
    const elf_shdr_rec &h = d->verdef_header;
    if (h.sh_size < ELF_VERDEF_SIZE) return elf_ver_invalid(f, k_bad);
    if (!elf_ver_load_section(f, h, &src)) return false;
    // This count needs no bound of its own: it sizes no allocation, and the walk checks that each
    // record fits before reading it.
    src.count = h.sh_info;
  } else {
    src.data = reinterpret_cast<const unsigned char *>(d->dt_verdef);
    src.count = d->dt_verdef_count;
    src.size = src.count * ELF_VERDEF_SIZE;
  }
  elf_ver_defs walk = {f, &src, nullptr, nullptr, 0};
  static const elf_verdef_visitor k_index = {.record = elf_ver_def_index, .entry = nullptr};
  elf_ver_step step = _vek_elf_walk_verdefs(f, src.data, src.size, src.count, &k_index, &walk);
  // The index callback never returns ELF_VER_FAILED, so an invalid record is the one failure to
  // handle after this pass.
  if (step == ELF_VER_INVALID) return elf_ver_invalid(f, k_bad);
  uint32_t maxidx = walk.maxidx;
  if (want_default) {
    // The default version gets the first index above both tables. With needed versions up to 4 and
    // definitions up to 2, both variables become 5; with 4 and 6, both become 7. The slot at
    // maxidx - 1 is thus left free for the caller to fill.
    if (*free_index > maxidx)
      maxidx = *free_index = *free_index + 1;
    else
      *free_index = maxidx = maxidx + 1;
  }
  if (maxidx == 0) return false;
  auto *table = static_cast<elf_verdef_rec *>(vek_pool_alloc_zeroed(f, (uint64_t)maxidx * sizeof(elf_verdef_rec)));
  if (!table) return false;
  walk.table = table;
  walk.maxidx = maxidx;
  static const elf_verdef_visitor k_fill = {.record = elf_ver_def, .entry = elf_ver_def_aux};
  step = _vek_elf_walk_verdefs(f, src.data, src.size, src.count, &k_fill, &walk);
  if (step == ELF_VER_INVALID) return elf_ver_invalid(f, k_bad);
  if (step != ELF_VER_GO_ON) return false;
  d->verdef_table = table;
  d->verdef_out_count = maxidx;
  return true;
}

// One walk for both sections; a layout names the record and entry sizes,
// their conversions and the fields that count and link them.
template <class R, class E>
struct elf_ver_layout {
  uint64_t record_size;
  uint64_t entry_size;
  void (*read_record)(vek *file, const void *external, R *record);
  void (*read_entry)(vek *file, const void *external, E *entry);
  // Pointers to members, applied as rec.*k.entries, let a single loop follow vd_cnt or vn_cnt and
  // the matching links.
  uint16_t R::*entries;
  uintptr_t R::*first_entry;
  uintptr_t R::*next_record;
  uintptr_t E::*next_entry;
};

constexpr elf_ver_layout<elf_verdef_ext_rec, elf_verdaux_ext_rec> k_verdef_layout = {
    .record_size = ELF_VERDEF_SIZE,
    .entry_size = ELF_VERDAUX_SIZE,
    .read_record = _vek_elf_verdef_to_internal,
    .read_entry = _vek_elf_verdaux_to_internal,
    .entries = &elf_verdef_ext_rec::vd_cnt,
    .first_entry = &elf_verdef_ext_rec::vd_aux,
    .next_record = &elf_verdef_ext_rec::vd_next,
    .next_entry = &elf_verdaux_ext_rec::vda_next,
};
constexpr elf_ver_layout<elf_verneed_ext_rec, elf_vernaux_ext_rec> k_verneed_layout = {
    .record_size = ELF_VERNEED_SIZE,
    .entry_size = ELF_VERNAUX_SIZE,
    .read_record = _vek_elf_verneed_to_internal,
    .read_entry = _vek_elf_vernaux_to_internal,
    .entries = &elf_verneed_ext_rec::vn_cnt,
    .first_entry = &elf_verneed_ext_rec::vn_aux,
    .next_record = &elf_verneed_ext_rec::vn_next,
    .next_entry = &elf_vernaux_ext_rec::vna_next,
};

// The SIZE bytes at OFF of the image, or null when they do not fit.
const unsigned char *elf_ver_bytes_at(vek_reader *r, uint64_t off, uint64_t size) {
  return vek_reader_seek(r, off) ? vek_reader_bytes(r, size) : nullptr;
}

// Calls the record callback before the entry callbacks of that record, each with a converted copy.
// The first result other than ELF_VER_GO_ON ends the walk and is returned; a record or entry
// outside the data gives ELF_VER_INVALID.
template <class R, class E, class V>
elf_ver_step elf_ver_walk(const elf_ver_layout<R, E> &k, vek *f, const unsigned char *data, uint64_t size,
                          uint64_t count, const V *v, void *context) {
  vek_reader r = vek_reader_make(data, size, vek_header_big_endian(f));
  uint64_t off = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char *raw = elf_ver_bytes_at(&r, off, k.record_size);
    if (!raw) return ELF_VER_INVALID;
    R rec;
    k.read_record(f, raw, &rec);
    elf_ver_step step = v->record(context, i, &rec);
    if (step != ELF_VER_GO_ON) return step;
    // A record at 32 with a first-entry offset of 16 has its first entry at 48, and a link of 16
    // there leads to 64.
    uint64_t at = off + rec.*k.first_entry;
    // A visitor with a null entry callback, as in the index pass, sees records alone. The bound is
    // the walk's own copy of the count, which callbacks cannot change.
    for (uint32_t j = 0; v->entry && j < rec.*k.entries; ++j) {
      const unsigned char *raw_entry = elf_ver_bytes_at(&r, at, k.entry_size);
      if (!raw_entry) return ELF_VER_INVALID;
      E e;
      k.read_entry(f, raw_entry, &e);
      step = v->entry(context, j, &e);
      if (step != ELF_VER_GO_ON) return step;
      if (e.*k.next_entry == 0) break;
      at += e.*k.next_entry;
    }
    // A zero link ends the walk even if the count promises more. Any other link moves forward, so
    // the walk does not come back to a record it has read.
    if (rec.*k.next_record == 0) break;
    off += rec.*k.next_record;
  }
  return ELF_VER_GO_ON;
}

}  // namespace

elf_ver_step _vek_elf_walk_verdefs(vek *f, const unsigned char *data, uint64_t size, uint64_t count,
                                   const elf_verdef_visitor *visitor, void *context) {
  return elf_ver_walk(k_verdef_layout, f, data, size, count, visitor, context);
}

elf_ver_step _vek_elf_walk_verneeds(vek *f, const unsigned char *data, uint64_t size, uint64_t count,
                                    const elf_verneed_visitor *visitor, void *context) {
  return elf_ver_walk(k_verneed_layout, f, data, size, count, visitor, context);
}

// The shared-object name a link recorded for FILE. The ELF linker keeps it
// in the file's private data.
__attribute__((weak)) const char *vek_elf_dt_name_of(vek *f) { return elf_data(f)->dt_name; }

bool _vek_elf_read_version_tables(vek *f, bool want_default) {
  vek_elf_file_data *d = elf_data(f);
  uint32_t free_index = 0;
  // Needed versions come first because free_index must hold their highest index before the
  // definitions choose one for the default version.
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
    // With no definitions to read, the table is made for the default version alone: a highest
    // needed index of 2 gives 3, and 5 gives 6. The slots before the last stay empty.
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
    // Both branches above leave verdef_out_count equal to free_index, so this is the last slot and
    // no definition that was read is overwritten.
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

namespace {

// The version names of F's current tables, made once (null when they
// cannot be: the caller then searches the tables itself).
const elf_version_names *elf_version_names_of(vek *f) {
  vek_elf_file_data *d = elf_data(f);
  const uint32_t ndefs = d->verdef_table ? d->verdef_out_count : 0;
  const uint32_t nneeds = d->verneed_table ? d->verneed_out_count : 0;
  elf_version_names *names = d->version_names;
  // The cached names hold as long as both table pointers and both counts are the ones they were
  // built from; any difference leads to a rebuild.
  if (names && names->defs == d->verdef_table && names->def_count == ndefs && names->needs == d->verneed_table &&
      names->need_count == nneeds)
    return names;
  // A link rewrites the tables of its output in place.
  if (f->direction != VEK_OPEN_READ) return nullptr;
  // A symbol's index has 15 bits: a reference's larger one names none, and
  // the table has at most 32768 entries past the definitions.
  constexpr uint32_t k_index_mask = 0x7fff;
  // Slots 0 to ndefs come first, and references extend the table. Two definitions and references 3
  // and 7 give 8 entries, of which 4 to 6 stay "<corrupt>".
  uint32_t count = ndefs + 1;
  for (uint32_t i = 0; i < nneeds; ++i) {
    const elf_verneed_rec &r = d->verneed_table[i];
    for (uint32_t j = 0; r.aux_list && j < r.count; ++j)
      if (r.aux_list[j].other <= k_index_mask && (uint32_t)r.aux_list[j].other + 1 > count)
        count = (uint32_t)r.aux_list[j].other + 1;
  }
  if (!names) {
    names = static_cast<elf_version_names *>(vek_pool_alloc_zeroed(f, sizeof(elf_version_names)));
    if (!names) return nullptr;
    d->version_names = names;
  }
  // An array that is already large enough is filled again in place. A new one need not be zeroed,
  // as every entry is set below.
  if (count > names->count || !names->names) {
    auto *table = static_cast<elf_version_name *>(vek_pool_alloc(f, (uint64_t)count * sizeof(elf_version_name)));
    if (!table) return nullptr;
    names->names = table;
  }
  // The keys change only once the array is there, so a failed allocation does not leave new keys
  // on old names.
  names->count = count;
  names->defs = d->verdef_table;
  names->def_count = ndefs;
  names->needs = d->verneed_table;
  names->need_count = nneeds;
  elf_version_name *table = names->names;
  // The definitions' indices are answered from their table directly; past
  // them, the first reference found in table order names an index.
  for (uint32_t v = 0; v < count; ++v) table[v] = elf_version_name{"<corrupt>", false};
  // Both loops run backwards so that the earliest reference to an index is written last and wins,
  // which matches the forward search in _vek_elf_symbol_version_text.
  for (uint32_t i = nneeds; i-- > 0;) {
    const elf_verneed_rec &r = d->verneed_table[i];
    for (uint32_t j = r.aux_list ? r.count : 0; j-- > 0;) {
      const uint32_t v = r.aux_list[j].other;
      if (v > ndefs && v < count) table[v] = elf_version_name{r.aux_list[j].node_name, true};
    }
  }
  return names;
}

}  // namespace

// Null means that no version applies, because the file has no version data or the symbol is
// synthetic or not its own. An empty string means there is a version entry but nothing to show.
// HIDDEN may be null, and is left untouched when null is returned.
const char *_vek_elf_symbol_version_text(vek *f, vek_symbol_record *symbol, bool base_allowed, bool *hidden) {
  vek_elf_file_data *d = elf_data(f);
  bool have = (d->versym_section != 0 && (d->verdef_section != 0 || d->verneed_section != 0)) ||
              (d->dt_versym && (d->dt_verdef || d->dt_verneed));
  if (!have || !symbol || symbol->owner != f || (symbol->flags & VEK_SYM_SYNTHETIC)) return nullptr;
  uint16_t raw = reinterpret_cast<elf_symbol_rec *>(symbol)->version;
  // The top bit marks a hidden version and the rest is the index, so 0x8003 is hidden with index
  // 3.
  bool is_hidden = (raw & 0x8000) != 0;
  uint32_t v = raw & 0x7fffu;
  if (hidden) *hidden = is_hidden;
  if (v == 0) return "";
  uint32_t ndefs = d->verdef_table ? d->verdef_out_count : 0;
  // Index 1 is the base version if there are no definitions or the first one has just the base
  // flag. Otherwise it is looked up like any other definition.
  if (v == 1 && (ndefs == 0 || d->verdef_table[0].flags == 1)) return base_allowed ? "Base" : "";
  if (v <= ndefs) {
    const char *name = d->verdef_table[v - 1].node_name;
    if (!name) return "<corrupt>";
    // A symbol named like its version is the one that stands for the version itself, so repeating
    // the name would add nothing.
    if (!base_allowed && symbol->name && std::strcmp(symbol->name, name) == 0) return "";
    return name;
  }
  if (const elf_version_names *names = elf_version_names_of(f)) {
    if (v >= names->count) return "<corrupt>";
    const elf_version_name &entry = names->names[v];
    // A version found among the references reports the symbol as hidden, whatever its top bit
    // said.
    if (entry.reference && hidden) *hidden = true;
    return entry.text;
  }
  // Reached when no name table could be had, as for a file not opened for reading. It must give
  // the same answers as the cached table.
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
