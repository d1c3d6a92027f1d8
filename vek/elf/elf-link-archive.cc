// Loading archive members for an ELF link: passes over the archive's
// symbol index take exactly the members that define a name still needed,
// and repeat only while a loaded member leaves new undefined names. A
// common is replaced only by a member that defines the name as global data.
//
// Traps: the lookup answers all ones on an allocation failure (distinct
// from "not found"); an index name without a version can find a versioned
// definition ("foo" finds "foo@V1" through "foo@@V1" in the index).
#include <cstdlib>
#include <cstring>

#include "vek/archive.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/format.h"
#include "vek/hash.h"
#include "vek/libvek.h"

namespace {

vek_elf_link_sym *const k_lookup_failed = reinterpret_cast<vek_elf_link_sym *>(~(uintptr_t)0);

// Whether MEMBER defines NAME as global data (not code, not common, not weak).
bool archive_member_defines_data(vek *archive, uint64_t position, const char *name) {
  vek *m = _vek_archive_member_at_offset(archive, position, nullptr);
  if (!m || !vek_detect_format(m, VEK_FORMAT_OBJECT) || m->target->format_family != VEK_FLAVOUR_ELF) return false;
  vek_elf_file_data *d = elf_data(m);
  if (d->dt_symbols) {
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return false;
  }
  const elf_backend_record *be = elf_backend_of(m);
  elf_shdr_rec *hdr = (m->file_flags & VEK_FILE_DYNAMIC) && d->dynsymtab_section ? &d->dynsymtab_header
                                                                                  : &d->symtab_header;
  uint64_t count = be->s->sizeof_sym ? hdr->sh_size / be->s->sizeof_sym : 0;
  uint64_t first = d->bad_symtab ? 0 : hdr->sh_info;
  if (first >= count) return false;
  elf_sym_rec *syms = vek_elf_get_elf_syms(m, hdr, count - first, first, nullptr, nullptr, (unsigned char *)nullptr);
  if (!syms) return false;
  bool yes = false;
  for (uint64_t k = 0; k < count - first; ++k) {
    const char *n = vek_elf_string_from_section(m, hdr->sh_link, (uint32_t)syms[k].st_name);
    if (!n) break;
    if (std::strcmp(n, name) != 0) continue;
    unsigned bind = syms[k].st_info >> 4, type = syms[k].st_info & 0xf;
    uint32_t shndx = syms[k].st_shndx;
    bool code = be->function_type_hook ? be->function_type_hook(type) : (type == 2 || type == 10);
    yes = (bind == 1 || bind >= 10) && !code && shndx != 0 &&
          !(be->common_definition_hook && be->common_definition_hook(&syms[k])) &&
          !(shndx >= 0xffffff00u && shndx < 0xfffffff1u);
    break;
  }
  std::free(syms);
  return yes;
}

}  // namespace

vek_elf_link_sym *_vek_elf_archive_find_symbol(vek *file, vek_link_params *info, const char *name) {
  vek_link_sym *h = vek_link_table_find(info->link_table, name, false, false, true);
  if (h) return reinterpret_cast<vek_elf_link_sym *>(h);
  const char *p = std::strchr(name, '@');
  if (!p || p[1] != '@') {
    if (vek_elf_table_of(info)) _vek_elf_note_first_definition(file, info, name, false);
    return nullptr;
  }
  size_t len = std::strlen(name);
  char *copy = static_cast<char *>(std::malloc(len));
  if (!copy) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return k_lookup_failed;
  }
  size_t first = (size_t)(p - name);
  std::memcpy(copy, name, first + 1);
  std::memcpy(copy + first + 1, p + 2, len - first - 1);
  h = vek_link_table_find(info->link_table, copy, false, false, true);
  if (!h) {
    copy[first] = 0;
    h = vek_link_table_find(info->link_table, copy, false, false, true);
  }
  std::free(copy);
  return reinterpret_cast<vek_elf_link_sym *>(h);
}

bool _vek_elf_link_add_archive_symbols(vek *archive, vek_link_params *info) {
  // Members are found through the archive's symbol index; an archive
  // without one can only be linked when it is empty.
  if (!archive->has_symbol_map) {
    if (!vek_archive_next_member(archive, nullptr)) return true;
    vek_set_error(VEK_ERR_NO_INDEX);
    return false;
  }
  // One byte per index entry marks the entries settled: their member is
  // loaded or their symbol needs no member.
  vek_archive_data *ad = vek_archive_data_of(archive);
  if (!ad || ad->symbol_count == 0 || !ad->symbol_map) return true;
  uint64_t count = ad->symbol_count;
  auto *done = static_cast<unsigned char *>(vek_heap_alloc_zeroed(count));
  if (!done) return false;
  // The lookup also finds a versioned definition for an unversioned index
  // name.
  const elf_backend_record *be = archive->target->format_family == VEK_FLAVOUR_ELF ? elf_backend_of(archive) : nullptr;
  auto lookup = be && be->archive_symbol_lookup_hook ? be->archive_symbol_lookup_hook : _vek_elf_archive_find_symbol;
  vek_elf_link_table *table = vek_elf_table_of(info);
  bool ok = true;
  bool again;
  do {
    // One pass over the index; loading a member may leave new undefined
    // symbols, which another pass may find in members passed over.
    again = false;
    bool have_last = false;
    uint64_t last = 0;
    for (uint64_t i = 0; i < count && ok; ++i) {
      if (done[i]) continue;
      vek_archive_map_entry *e = &ad->symbol_map[i];
      if (have_last && e->position == last) {
        done[i] = 1;
        continue;
      }
      if (!e->name) continue;
      vek_elf_link_sym *h = lookup(archive, info, e->name);
      if (h == k_lookup_failed) {
        ok = false;
        break;
      }
      if (!h) continue;
      if (h->base.kind == VEK_LS_UNDEFINED) {
        if (table && h->symtab_index == -3) continue;
      } else if (h->base.kind == VEK_LS_COMMON) {
        if (!archive_member_defines_data(archive, e->position, e->name)) continue;
      } else {
        if (h->base.kind != VEK_LS_UNDEF_WEAK) done[i] = 1;
        bool take = false;
        if (table && h->ref_by_object && h->def_by_shared && table->first_def_hash) {
          auto *fe = reinterpret_cast<elf_first_def_entry *>(
              vek_hash_find(table->first_def_hash, e->name, false, false));
          take = fe && fe->file == archive;
        }
        if (!take) continue;
      }
      // Taking the member, unless the front end declines it; every entry
      // of the member is then settled.
      vek *member = _vek_archive_member_at_offset(archive, e->position, info);
      if (!member || !vek_detect_format(member, VEK_FORMAT_OBJECT)) {
        ok = false;
        break;
      }
      vek_link_sym *tail = info->link_table->undefined_tail;
      const vek_link_callbacks *cb = info->callbacks;
      if (cb && cb->on_archive_member && !cb->on_archive_member(info, member, e->name, &member)) continue;
      if (!member->target->link_load_symbols(member, info)) {
        ok = false;
        break;
      }
      if (info->link_table->undefined_tail != tail) again = true;
      for (uint64_t j = i + 1; j-- > 0;) {
        if (ad->symbol_map[j].position != e->position) break;
        done[j] = 1;
      }
      last = e->position;
      have_last = true;
    }
  } while (ok && again);
  std::free(done);
  return ok;
}
