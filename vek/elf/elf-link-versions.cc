// Symbol versions in an ELF link: the version-script node of each exported
// regular definition (new nodes for versions an executable exports without
// a script node), hiding by version, the version needs (.gnu.version_r) on
// the shared inputs whose versioned definitions are used, the needs added
// on the C library itself, and the test whether a versioned definition of
// another shared input satisfies a reference.
//
// Traps: a name carries its version after '@' (hidden) or "@@" (default);
// the need of one version of one library is added once, found by the
// pointer of the version name the definition carries; "GLIBC_2.N" numbers
// are parsed with overflow checks, and a number that does not fit an int
// counts as no number.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"

namespace {

// The second clause accepts a strong definition that carries neither flag, such as a common symbol
// that was given space. A weak definition passes only through def_by_object.
bool ver_regular_or_common(const vek_elf_link_sym *h) {
  return h->def_by_object || (h->base.kind == VEK_LS_DEFINED && !h->def_by_shared);
}

// The version text after the first '@' (and a second one), or null.
const char *ver_text_of(const char *name) {
  const char *at = std::strchr(name, '@');
  if (!at) return nullptr;
  ++at;
  if (*at == '@') ++at;
  return at;
}

// A checked decimal parse of the digits of TEXT up to its end; false when
// there are none, anything else follows, or the number does not fit an int.
bool ver_parse_int(const char *text, int *out) {
  if (!*text) return false;
  long long v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v at or below INT_MAX before the next multiply, so the long
    // long cannot overflow however long the text is. "34" gives 34, while "" and "2.5" give false.
    if (v > INT_MAX) return false;
  }
  *out = (int)v;
  return true;
}

constexpr char k_glibc2[] = "GLIBC_2.";
// sizeof counts the closing null, so one is taken off and the length is 8, which is also the
// offset of the digits.
constexpr size_t k_glibc2_len = sizeof k_glibc2 - 1;

}  // namespace

// Looks up the script node whose name equals VERSION exactly and binds H to it. True with a null
// *node_out means that no node has that name; false means only that memory ran out. *hide is set
// to true but never cleared here, so the caller must start it at false.
bool _vek_elf_match_version_of_symbol(vek_link_params *info, vek_elf_link_sym *h, const char *version,
                                      vek_version_node **node_out, bool *hide) {
  *node_out = nullptr;
  for (vek_version_node *node = info->version_script; node; node = node->next) {
    if (!node->name || std::strcmp(node->name, version) != 0) continue;
    const char *name = h->base.root.string;
    // The match callbacks get the name without its version: for "foo@@V1" the length is 3 and the
    // copy is "foo".
    size_t len = std::strcspn(name, "@");
    char *bare = static_cast<char *>(std::malloc(len + 1));
    if (!bare) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    std::memcpy(bare, name, len);
    bare[len] = 0;
    node->used = true;
    h->version.node = node;
    // The node's global patterns are tried first, so a name that matches both lists stays visible.
    bool matched = node->global_list && node->match && node->match(node, node->global_list, nullptr, bare);
    // A local match hides the symbol only if it has a dynamic index to lose and the link does not
    // export everything.
    if (!matched && node->local_list && node->match && node->match(node, node->local_list, nullptr, bare) &&
        h->dynsym_index != -1 && !info->export_all_dynamic)
      *hide = true;
    std::free(bare);
    *node_out = node;
    return true;
  }
  return true;
}

// Table-walk callback. A false return stops the walk, and the failures found here also set
// st->failed so that the caller can tell an error from a finished walk.
bool _vek_elf_assign_symbol_version(vek_link_sym *entry, void *data) {
  auto *st = static_cast<vek_elf_fixup_state *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  vek_link_params *info = st->info;
  // The flags must be settled first, because the test for a regular definition below reads them.
  if (!_vek_elf_settle_symbol_flags(h, st)) return false;

  if (!ver_regular_or_common(h)) {
    // The symbol is not ours to version, but it may still be defined in an input section that was
    // thrown out: one that is not absolute itself while its output section is. Such a symbol is
    // hidden. Merge and just-symbols sections are excepted, since that mapping does not mean for
    // them that the contents were dropped.
    vek_section_record *s = h->base.u2.section;
    if ((h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK) && s && !vek_is_absolute_section(s) &&
        s->out_section && vek_is_absolute_section(s->out_section) &&
        vek_section_info_kind(s) != VEK_SEC_INFO_MERGE && vek_section_info_kind(s) != VEK_SEC_INFO_JUST_SYMS)
      _vek_elf_hide_through_backend(info, h, true);
    return true;
  }

  bool hide = false;
  const char *version = ver_text_of(h->base.root.string);
  if (version && !h->version.node) {
    // A name that ends in a bare "@" asks for no version, and it skips the script patterns below
    // as well.
    if (!*version) return true;
    vek_version_node *node = nullptr;
    if (!_vek_elf_match_version_of_symbol(info, h, version, &node, &hide)) {
      st->failed = true;
      return false;
    }
    if (hide) _vek_elf_hide_through_backend(info, h, true);
    if (!node) {
      const bool executable =
          info->output_kind == VEK_LINK_OUTPUT_EXEC || info->output_kind == VEK_LINK_OUTPUT_PIE;
      // Only an executable may export a version its script does not declare. For other output
      // kinds the missing node is an error.
      if (!executable) {
        _vek_report_error("%pB: version node not found for symbol %s", info->output, h->base.root.string);
        vek_set_error(VEK_ERR_BAD_VALUE);
        st->failed = true;
        return false;
      }
      // A symbol outside the dynamic table needs no version, so no node is made for it.
      if (h->dynsym_index == -1) return true;
      auto *fresh = static_cast<vek_version_node *>(vek_pool_alloc_zeroed(info->output, sizeof(vek_version_node)));
      if (!fresh) {
        st->failed = true;
        return false;
      }
      // The node does not copy the text but points into the symbol's own name, so that string must
      // live as long as the node.
      fresh->name = version;
      fresh->dynstr_index = ~(uint64_t)0;
      fresh->used = true;
      uint32_t count = 0;
      vek_version_node **tail = &info->version_script;
      for (; *tail; tail = &(*tail)->next) ++count;
      // Numbers run on from the nodes present. With no script the new node gets 0 + 1 = 1, and
      // after nodes 1 and 2 it gets 2 + 1 = 3. If the first node has number 0, it takes up a place
      // without using up a number, so after that node alone the new one gets 1 + 0 = 1.
      fresh->version_number =
          count + (info->version_script && info->version_script->version_number == 0 ? 0u : 1u);
      *tail = fresh;
      h->version.node = fresh;
    }
  }
  if (hide) return true;
  // Reached without a node when the name carries no version; the script's patterns then choose one
  // by the symbol name, and may hide the symbol too.
  if (!h->version.node && info->version_script) {
    bool hidden = false;
    h->version.node = vek_version_for_symbol(info->version_script, h->base.root.string, &hidden);
    if (h->version.node && hidden) _vek_elf_hide_through_backend(info, h, true);
  }
  return true;
}

// Answers whether the version script keeps H out of view, binding H to its node on the way.
// Anything but a regular definition counts as hidden. Unlike _vek_elf_assign_symbol_version, it
// makes no nodes and reports no missing ones.
bool _vek_elf_version_hides_symbol(vek_link_params *info, vek_elf_link_sym *h) {
  if (!ver_regular_or_common(h)) return true;
  const char *version = ver_text_of(h->base.root.string);
  if (version && *version && !h->version.node) {
    vek_version_node *node = nullptr;
    bool hide = false;
    if (_vek_elf_match_version_of_symbol(info, h, version, &node, &hide) && hide) {
      _vek_elf_hide_through_backend(info, h, true);
      return true;
    }
  }
  // Also catches a node bound just above by the match: a symbol that has its node and was not
  // hidden stays visible.
  if (h->version.node) return false;
  if (info->version_script) {
    bool hide = false;
    h->version.node = vek_version_for_symbol(info->version_script, h->base.root.string, &hide);
    if (h->version.node && hide) {
      _vek_elf_hide_through_backend(info, h, true);
      return true;
    }
  }
  return false;
}

bool _vek_elf_note_version_need(vek_link_sym *entry, void *data) {
  auto *st = static_cast<elf_version_need_info *>(data);
  auto *h = reinterpret_cast<vek_elf_link_sym *>(entry);
  // Only a symbol that a shared input defines, no object file overrides and the dynamic table
  // holds can call for a version need.
  if (!h->def_by_shared || h->def_by_object || h->dynsym_index == -1) return true;
  elf_verdef_rec *def = h->version.definition;
  if (!def || !def->owner || !elf_data(def->owner)) return true;
  // Libraries in these classes are passed over, so no version need is recorded against them.
  if (vek_elf_dynamic_lib_class_of(def->owner) & (ELF_DYN_AS_NEEDED | ELF_DYN_DT_NEEDED | ELF_DYN_NO_NEEDED))
    return true;
  vek *output = st->info->output;
  vek_elf_file_data *od = elf_data(output);
  elf_verneed_rec *need = od->verneed_table;
  for (; need; need = need->next)
    if (need->owner == def->owner) break;
  if (need) {
    for (elf_vernaux_rec *a = need->aux_list; a; a = a->next)
      if (a->node_name == def->node_name) return true;
  } else {
    need = static_cast<elf_verneed_rec *>(vek_pool_alloc_zeroed(output, sizeof(elf_verneed_rec)));
    if (!need) {
      st->failed = true;
      return false;
    }
    need->owner = def->owner;
    need->next = od->verneed_table;
    od->verneed_table = need;
  }
  auto *aux = static_cast<elf_vernaux_rec *>(vek_pool_alloc_zeroed(output, sizeof(elf_vernaux_rec)));
  if (!aux) {
    st->failed = true;
    return false;
  }
  aux->node_name = def->node_name;
  aux->flags = def->flags;
  aux->next = need->aux_list;
  need->aux_list = aux;
  ++need->count;
  // The definition keeps the index and the need entry stores it plus one. With next_index at 2,
  // exported_ref becomes 2, other becomes 3 and the next need starts from 3.
  def->exported_ref = st->next_index++;
  aux->other = (uint16_t)(def->exported_ref + 1);
  return true;
}

// Adds VERSION to the needs on the C library. A null NEED makes it search for that library;
// passing back the returned record skips the search, and *minimum then carries over what the first
// call learned. Null means nothing was added: no such library, no numbered need on it, a version
// already implied, or no memory, and only the last sets st->failed.
elf_verneed_rec *_vek_elf_add_libc_version_need(elf_version_need_info *st, elf_verneed_rec *need,
                                                const char *version, int *minimum) {
  if (need) {
    for (elf_vernaux_rec *a = need->aux_list; a; a = a->next)
      if (a->node_name == version || (a->node_name && std::strcmp(a->node_name, version) == 0)) return need;
  } else {
    vek_elf_file_data *od = elf_data(st->info->output);
    for (need = od ? od->verneed_table : nullptr; need; need = need->next) {
      const char *soname = need->owner ? vek_elf_dt_name_of(need->owner) : nullptr;
      if (soname && std::strncmp(soname, "libc.so.", 8) == 0) break;
    }
    if (!need) return nullptr;
    bool numbered = false;
    for (elf_vernaux_rec *a = need->aux_list; a; a = a->next) {
      if (!a->node_name) continue;
      if (a->node_name == version || std::strcmp(a->node_name, version) == 0) return need;
      int n;
      if (std::strncmp(a->node_name, k_glibc2, k_glibc2_len) == 0 && ver_parse_int(a->node_name + k_glibc2_len, &n)) {
        numbered = true;
        if (n < *minimum) *minimum = n;
      }
    }
    // Without a parsable "GLIBC_2.N" among its needs, the library is not taken for glibc and gets
    // no extra need.
    if (!numbered) return nullptr;
  }
  int n;
  // With *minimum at 17, "GLIBC_2.5" is dropped and "GLIBC_2.34" is added. A name without such a
  // number skips this test.
  if (std::strncmp(version, k_glibc2, k_glibc2_len) == 0 && ver_parse_int(version + k_glibc2_len, &n) &&
      n <= *minimum)
    return nullptr;  // an existing need implies it
  auto *aux = static_cast<elf_vernaux_rec *>(vek_pool_alloc_zeroed(st->info->output, sizeof(elf_vernaux_rec)));
  if (!aux) {
    st->failed = true;
    return nullptr;
  }
  aux->node_name = version;
  aux->other = (uint16_t)(st->next_index + 1);
  ++st->next_index;
  aux->next = need->aux_list;
  need->aux_list = aux;
  ++need->count;
  return need;
}

// NAMES ends with a null pointer. The first null result ends the walk, so later names are not
// tried, while a version already present returns the record and the walk goes on.
void _vek_elf_link_add_libc_version_needs(elf_version_need_info *st, const char *const *names) {
  int minimum = INT_MAX;
  elf_verneed_rec *need = nullptr;
  for (const char *const *p = names; *p; ++p) {
    need = _vek_elf_add_libc_version_need(st, need, *p, &minimum);
    if (!need) break;
  }
}

void _vek_elf_link_add_relr_version_need(elf_version_need_info *st) {
  if (!st->info->relr_output) return;
  int minimum = INT_MAX;
  // This name does not start with "GLIBC_2.", so the minimum cannot rule it out; the library must
  // still have a numbered need.
  _vek_elf_add_libc_version_need(st, nullptr, "GLIBC_ABI_DT_RELR", &minimum);
}

// True when another loaded shared object defines ENTRY's name with a hidden
// version of index 1 or 2: the definition a versioned reference could have
// meant.
bool elf_link_check_versioned_symbol(vek_link_params *info, const elf_backend_record *, vek_elf_link_sym *entry) {
  vek_elf_link_table *table = vek_elf_table_of(info);
  if (!table || !entry) return false;
  vek_link_sym *h = &entry->base;
  for (int hops = 0; h && (h->kind == VEK_LS_INDIRECT || h->kind == VEK_LS_WARNING); ++hops) {
    if (hops > 1000000) return false;
    h = h->u2.target;
  }
  if (!h) return false;
  const vek_elf_link_sym *e = reinterpret_cast<const vek_elf_link_sym *>(h);
  vek *owner = nullptr;
  switch (h->kind) {
    case VEK_LS_UNDEFINED:
    case VEK_LS_UNDEF_WEAK:
      owner = h->u2.referrer;
      // An undefined reference is followed up only when it comes from a shared library that was
      // itself pulled in as a dependency.
      if (!owner || !(owner->file_flags & VEK_FILE_DYNAMIC) || !elf_data(owner) ||
          !(elf_data(owner)->dyn_lib_class & ELF_DYN_DT_NEEDED))
        return false;
      break;
    case VEK_LS_DEFINED:
    case VEK_LS_DEF_WEAK:
      owner = h->u2.section ? h->u2.section->owner : nullptr;
      break;
    case VEK_LS_COMMON:
      owner = h->u2.common && h->u2.common->section ? h->u2.common->section->owner : nullptr;
      break;
    default:
      VEK_INTERNAL_ABORT();
  }
  const char *name = h->root.string;
  for (elf_loaded_entry *l = table->loaded_shared; l; l = l->next) {
    vek *f = l->file;
    vek_elf_file_data *d = f ? elf_data(f) : nullptr;
    // The owner is left out so that a library is not matched against its own symbol. A file
    // without a version section has nothing to compare.
    if (!d || f == owner || d->versym_section == 0) continue;
    elf_shdr_rec *hdr = &d->dynsymtab_header;
    const elf_class_ops *cls = elf_class_of(f);
    uint64_t count = cls && cls->sizeof_sym ? hdr->sh_size / cls->sizeof_sym : 0;
    // sh_info is the index of the first non-local symbol. With a bad symbol table that order
    // cannot be relied on, so reading starts at 0.
    uint64_t first = d->bad_symtab ? 0 : hdr->sh_info;
    if (first >= count) continue;
    const elf_shdr_rec &vh = d->versym_header;
    const uint64_t limit = vek_size_limit(f);
    // Written as a subtraction so that offset plus size cannot wrap around. A limit of 0 turns the
    // check off.
    if (limit != 0 && (vh.sh_offset > limit || vh.sh_size > limit - vh.sh_offset)) {
      vek_set_error(VEK_ERR_TRUNCATED);
      return false;
    }
    elf_sym_rec *syms = vek_elf_get_elf_syms(f, hdr, count - first, first, nullptr, nullptr, (unsigned char *)nullptr);
    if (!syms) return false;
    auto *versym = static_cast<unsigned char *>(std::malloc(vh.sh_size ? vh.sh_size : 1));
    if (!versym || vek_io_seek(f, (int64_t)vh.sh_offset, SEEK_SET) != 0 ||
        vek_io_read(versym, vh.sh_size, f) != (int64_t)vh.sh_size) {
      std::free(versym);
      std::free(syms);
      return false;
    }
    const bool big = d->file_header.e_ident[EI_DATA] == 2;
    bool found = false;
    for (uint64_t i = 0; i < count - first && !found; ++i) {
      const elf_sym_rec &s = syms[i];
      if (elf_st_bind(s.st_info) == STB_LOCAL || s.st_shndx == SHN_UNDEF) continue;
      const char *sname = vek_elf_string_from_section(f, hdr->sh_link, s.st_name);
      if (!sname || std::strcmp(sname, name) != 0) continue;
      // The version table has one two-byte entry per dynamic symbol, counted from the start of the
      // table, so the skipped locals are added back: first 3 and i 2 give byte 10.
      const uint64_t at = (first + i) * 2;
      if (at + 2 > vh.sh_size) continue;
      uint16_t v = big ? (uint16_t)((versym[at] << 8) | versym[at + 1]) : (uint16_t)(versym[at] | (versym[at + 1] << 8));
      if (!(v & 0x8000) && !(e->def_by_object && e->made_local)) VEK_INTERNAL_ABORT();
      // The mask drops the hidden bit: 0x8002 gives index 2 and matches, 0x8003 gives 3 and does
      // not.
      if ((v & 0x7fff) == 1 || (v & 0x7fff) == 2) found = true;
    }
    std::free(versym);
    std::free(syms);
    if (found) return true;
  }
  return false;
}
