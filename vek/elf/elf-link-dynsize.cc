// Sizing .dynsym, .gnu.version, .hash, .gnu.hash and .dynstr once the
// output sections are known: final dynamic symbol indexes, the complete
// .gnu.hash (its contents depend only on names and indexes), the .dynstr
// layout with every string reference already stored rewritten to its byte
// offset, and the closing DT_NULL entries of .dynamic. Also the choice of
// the output sections whose section symbols stand in .dynsym.
//
// Layout of .gnu.hash (the GNU hash section as the dynamic loaders read
// it): four 32-bit words (bucket count, first hashed index, bloom words,
// bloom shift), the bloom words of the class's address size, one 32-bit
// word per bucket, one 32-bit hash word per hashed symbol.
//
// Traps: a linker section missing from the dynamic owner is reported as an
// assertion and the operation then fails with "bad value" instead of
// writing through it; every working array is freed on each way out.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// The linker section NAME of the dynamic owner; a missing one is reported
// as an assertion and leaves VEK_ERR_BAD_VALUE.
vek_section_record *dz_section(vek *owner, const char *name) {
  vek_section_record *s = owner ? vek_lookup_linker_made_section(owner, name) : nullptr;
  if (!s) {
    VEK_ASSERT(s != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
  }
  return s;
}

// A size of 0 still allocates one byte, so a null result means that the allocation failed and not
// that the section is empty. The memory comes from the output's pool, so callers hand it to a
// section and do not free it.
unsigned char *dz_zeroed(vek *output, uint64_t size) {
  auto *p = static_cast<unsigned char *>(vek_pool_alloc_zeroed(output, size ? size : 1));
  return p;
}

// Stores VALUE in a word of WIDTH bytes in the output's byte order.
void dz_store_word(vek *output, unsigned width, uint64_t value, unsigned char *at) {
  const vek_format_vector *v = output->target;
  switch (width) {
    case 1:
      *at = (unsigned char)value;
      break;
    case 2:
      v->data_store_16(value, at);
      break;
    case 4:
      v->data_store_32(value, at);
      break;
    case 8:
      v->data_store_64(value, at);
      break;
    default:
      _vek_internal_abort(__FILE__, __LINE__, "dz_store_word");
  }
}

// Works in two walks over the link table. The first collects hash codes, which settle the bucket
// count, bloom size and section size; the second fills in the hash words and bloom bits through
// the same state. N must be the final dynamic symbol count, because the table stores indexes.
bool dz_size_gnu_hash(vek *output, vek_link_params *info, vek_elf_link_table *t, uint64_t n) {
  const elf_backend_record *be = elf_backend_of(output);
  elf_gnu_hash_state st{};
  st.output = output;
  st.backend = be;
  st.min_dynindx = -1;
  // One block holds two arrays of n entries, the codes and then hash_by_index, so the single free
  // at the end releases both. Asking for at least one entry keeps a null result from meaning
  // anything but failure.
  auto *codes = static_cast<uint64_t *>(std::calloc(2 * (n ? n : 1), sizeof(uint64_t)));
  if (!codes) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return false;
  }
  st.hash_codes = codes;
  st.hash_by_index = codes + n;
  vek_link_table_walk(&t->base, _vek_elf_collect_gnu_hash, &st);
  bool ok = !st.failed;
  // A bucket count of 0 is taken as failure even when no symbol was hashed; the code below divides
  // by it.
  uint64_t buckets = ok ? _vek_elf_choose_bucket_count(info, st.hash_codes, st.hashed_count, true) : 0;
  if (buckets == 0) ok = false;
  vek_section_record *s = nullptr;
  if (ok) {
    s = dz_section(t->dyn_owner, be->xhash_record_hook ? ".MIPS.xhash" : ".gnu.hash");
    ok = s != nullptr;
  }
  const uint32_t address_bytes = elf_class_of(output)->address_bits / 8;
  const uint64_t hashed = st.hashed_count;
  // With nothing to hash, the table still has one bucket and one bloom word: 16 header bytes, the
  // bloom word and 4 bucket bytes, which is 28 bytes for 64-bit addresses and 24 for 32-bit. The
  // bloom word stays zero, so a loader's lookup is turned away at the filter.
  if (ok && hashed == 0) {
    VEK_ASSERT(st.min_dynindx == -1);
    s->size = address_bytes + 20;
    s->contents = dz_zeroed(output, s->size);
    if (!s->contents) ok = false;
    if (ok) {
      dz_store_word(output, 4, 1, s->contents);
      dz_store_word(output, 4, 1, s->contents + 4);
      dz_store_word(output, 4, 1, s->contents + 8);
    }
  } else if (ok) {
    VEK_ASSERT(st.min_dynindx != -1);
    int l2 = 0;
    // Leaves l2 as the number of significant bits in the symbol count, for example 7 for 100.
    for (uint64_t v = hashed; v; v >>= 1) ++l2;
    // Turns the bit count into the log2 of the bloom size in bits, rounding up when the bit below
    // the top one is set. For 100 symbols, 100 >> 5 is 3, which is odd, so l2 becomes 10 (1024
    // bits); for 70 it is 2, so l2 becomes 9 (512 bits). Counts below 4 get 32 bits.
    if (l2 < 3)
      l2 = 5;
    else if ((hashed >> (l2 - 2)) & 1)
      l2 += 3;
    else
      l2 += 2;
    if (address_bytes == 8) {
      // A 64-bit bloom word needs at least 64 bits of filter; with l2 left at 5, the shift by l2 -
      // shift1 below would be negative.
      if (l2 == 5) l2 = 6;
      st.shift1 = 6;
    } else {
      st.shift1 = 5;
    }
    st.shift2 = l2;
    st.mask_bits = (uint64_t)1 << l2;
    st.bloom_mask = ((uint64_t)1 << st.shift1) - 1;
    const uint64_t mask_words = (uint64_t)1 << (l2 - st.shift1);
    st.bucket_count = buckets;
    // Again one block, cut into bucket counts, bucket start indexes and bloom words. It has to
    // start zeroed, since the counts are incremented in place and an empty bucket is recognised by
    // its zero.
    auto *work = static_cast<uint64_t *>(std::calloc(2 * buckets + mask_words, sizeof(uint64_t)));
    if (!work) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      ok = false;
    } else {
      st.bucket_remaining = work;
      st.bucket_next_index = work + buckets;
      st.bloom = work + 2 * buckets;
      for (uint64_t i = 0; i < hashed; ++i) ++st.bucket_remaining[st.hash_codes[i] % buckets];
      // Hashed symbols take the last indexes of .dynsym. With n = 10 and 6 hashed they start at 4;
      // bucket counts of 2, 0 and 4 then give starts of 4, none and 6, and the running index ends
      // at 10, which is n.
      st.first_hashed_index = n - hashed;
      uint64_t running = st.first_hashed_index;
      for (uint64_t b = 0; b < buckets; ++b)
        if (st.bucket_remaining[b]) {
          st.bucket_next_index[b] = running;
          running += st.bucket_remaining[b];
        }
      VEK_ASSERT(running == n);
      const bool xlat = be->xhash_record_hook != nullptr;
      // Bloom bytes, then four header words, the buckets and one word per symbol. With 100
      // symbols, 1024 bloom bits and 37 buckets that is 128 + 141 * 4 = 692 bytes. A back end with
      // the xhash hook gets one more word per hashed symbol, placed after the hash words.
      s->size = st.mask_bits / 8 + (4 + buckets + hashed) * 4 + (xlat ? hashed * 4 : 0);
      s->contents = dz_zeroed(output, s->size);
      if (!s->contents) {
        ok = false;
      } else {
        unsigned char *c = s->contents;
        dz_store_word(output, 4, buckets, c);
        dz_store_word(output, 4, n - hashed, c + 4);
        dz_store_word(output, 4, mask_words, c + 8);
        dz_store_word(output, 4, (uint64_t)st.shift2, c + 12);
        unsigned char *bucket_words = c + 16 + mask_words * address_bytes;
        // Stored before the second walk, which receives both arrays through the state, so that
        // each word is the bucket's first index as computed above. An empty bucket is stored as 0.
        for (uint64_t b = 0; b < buckets; ++b)
          dz_store_word(output, 4, st.bucket_remaining[b] ? st.bucket_next_index[b] : 0, bucket_words + b * 4);
        st.contents = bucket_words + buckets * 4;
        st.xlat_offset = (uint64_t)(st.contents - c) + hashed * 4;
        st.unhashed_next = st.min_dynindx;
        vek_link_table_walk(&t->base, _vek_elf_fill_gnu_hash, &st);
        // Has to follow the walk: nothing in this method sets bits in the bloom array, so storing
        // it earlier would write zeros.
        for (uint64_t w = 0; w < mask_words; ++w)
          dz_store_word(output, address_bytes, st.bloom[w], c + 16 + w * address_bytes);
      }
      std::free(work);
    }
  }
  std::free(codes);
  return ok;
}

// String tags hold references into the string pool until this point. The pool must already be laid
// out, and the pass may run just once, since a second run would take the byte offsets for
// references.
bool dz_rewrite_dynamic(vek_elf_link_table *t, elf_strtab_pool *dynstr, uint64_t size) {
  vek_section_record *dyn = t->sec_dynamic;
  const elf_class_ops *cls = elf_class_of(dyn->owner);
  // A class without an entry size would never advance, so it ends the loop at once, as does a
  // section without contents. A partial entry at the end is not touched.
  for (uint64_t off = 0; dyn->contents && cls->dyn_size && off + cls->dyn_size <= dyn->size; off += cls->dyn_size) {
    elf_dyn_rec d;
    cls->dyn_in(dyn->owner, dyn->contents + off, &d);
    switch (d.d_tag) {
      case DT_STRSZ:
        d.d_un = size;
        break;
      case DT_NEEDED:
      case DT_SONAME:
      case DT_RPATH:
      case DT_RUNPATH:
      case DT_AUDIT:
      case DT_DEPAUDIT:
      case DT_AUXILIARY:
      case DT_FILTER:
        d.d_un = _vek_elf_strtab_final_offset(dynstr, d.d_un);
        break;
      default:
        // Continues the outer loop, so that entries without a string are not written back.
        continue;
    }
    cls->dyn_out(dyn->owner, &d, dyn->contents + off);
  }
  return true;
}

// Follows the vd_next chain, whose offsets count from the current record; a zero link or a record
// that does not fit the section ends it. The names sit in the auxiliary entries, so the main
// record is read but not rewritten.
void dz_rewrite_verdefs(vek *output, vek_section_record *s, elf_strtab_pool *dynstr) {
  if (!s || !s->contents) return;
  uint64_t off = 0;
  for (;;) {
    if (!vek_fits(off, ELF_VERDEF_SIZE, s->size)) return;
    elf_verdef_ext_rec vd;
    _vek_elf_verdef_to_internal(output, s->contents + off, &vd);
    // Names are rewritten where the auxiliary entries directly follow their record; with any other
    // vd_aux the record is stepped over.
    if (vd.vd_aux == ELF_VERDEF_SIZE) {
      uint64_t aoff = off + vd.vd_aux;
      for (uint32_t i = 0; i < vd.vd_cnt && vek_fits(aoff, ELF_VERDAUX_SIZE, s->size); ++i) {
        elf_verdaux_ext_rec va;
        _vek_elf_verdaux_to_internal(output, s->contents + aoff, &va);
        va.vda_name = _vek_elf_strtab_final_offset(dynstr, va.vda_name);
        _vek_elf_verdaux_to_external(output, &va, s->contents + aoff);
        if (!va.vda_next) break;
        aoff += va.vda_next;
      }
    }
    if (!vd.vd_next) return;
    off += vd.vd_next;
  }
}

// Unlike a version definition, a needed-version record carries a string itself, the file name, so
// both levels are written back. The inner loop stops at the count, at a zero link or at the
// section's end, whichever comes first.
void dz_rewrite_verneeds(vek *output, vek_section_record *s, elf_strtab_pool *dynstr) {
  if (!s || !s->contents) return;
  uint64_t off = 0;
  for (;;) {
    if (!vek_fits(off, ELF_VERNEED_SIZE, s->size)) return;
    elf_verneed_ext_rec vn;
    _vek_elf_verneed_to_internal(output, s->contents + off, &vn);
    vn.vn_file = _vek_elf_strtab_final_offset(dynstr, vn.vn_file);
    _vek_elf_verneed_to_external(output, &vn, s->contents + off);
    uint64_t aoff = off + vn.vn_aux;
    for (uint32_t i = 0; i < vn.vn_cnt && vek_fits(aoff, ELF_VERNAUX_SIZE, s->size); ++i) {
      elf_vernaux_ext_rec va;
      _vek_elf_vernaux_to_internal(output, s->contents + aoff, &va);
      va.vna_name = _vek_elf_strtab_final_offset(dynstr, va.vna_name);
      _vek_elf_vernaux_to_external(output, &va, s->contents + aoff);
      if (!va.vna_next) break;
      aoff += va.vna_next;
    }
    if (!vn.vn_next) return;
    off += vn.vn_next;
  }
}

}  // namespace

// The order matters: symbol indexes come first because the table sizes depend on them, string
// offsets wait until the pool is laid out, and the DT_NULL entries go last. False leaves the link
// unusable, with some sections already sized; a link without dynamic sections succeeds early.
bool vek_elf_size_dynsym_hash_dynstr(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return true;
  const elf_backend_record *be = elf_backend_of(output);
  if (be->index_sections_hook) be->index_sections_hook(output, info);

  uint64_t n = 0, k = 0;
  // A back end may want the indexes renumbered even without dynamic sections; the count is then
  // not used, as the next check returns.
  if (t->dynamic_sections_made || elf_backend_flag(be, ELF_BF_RENUMBER_DYNSYMS_ALWAYS))
    n = _vek_elf_renumber_dynsyms(output, info, &k);
  if (!t->dynamic_sections_made) return true;
  vek *owner = t->dyn_owner;
  const elf_class_ops *cls = elf_class_of(output);

  vek_section_record *versym = dz_section(owner, ".gnu.version");
  if (!versym) return false;
  // One 16-bit version per dynamic symbol, so 10 symbols take 20 bytes. The tag is added with
  // value 0 as a placeholder, and fill_dynamic_tags stores the address once the layout is known.
  // An excluded section gets neither contents nor tag.
  if (!(versym->flags & VEK_SECF_EXCLUDE)) {
    versym->size = 2 * n;
    versym->contents = dz_zeroed(output, versym->size);
    if (!versym->contents) return false;
    if (!_vek_elf_append_dynamic_tag(info, (uint64_t)DT_VERSYM, 0)) return false;
  }

  vek_section_record *dynsym = t->sec_dynsym;
  if (!dynsym) {
    VEK_ASSERT(dynsym != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // The rows are filled in during the final link, where write_local_dynsyms refuses an index whose
  // row would end beyond this size.
  dynsym->size = n * cls->sizeof_sym;
  dynsym->contents = dz_zeroed(output, dynsym->size);
  if (!dynsym->contents) return false;
  t->hash_bucket_count = 0;

  if (info->emit_sysv_hash) {
    auto *hashes = static_cast<uint64_t *>(std::malloc((n ? n : 1) * sizeof(uint64_t)));
    if (!hashes) {
      vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return false;
    }
    elf_sysv_hash_state st{hashes, false};
    vek_link_table_walk(&t->base, _vek_elf_collect_sysv_hash, &st);
    // The walk moves st.next forward by one slot per collected code, so the distance from the
    // start is the count.
    const uint64_t collected = (uint64_t)(st.next - hashes);
    uint64_t buckets = st.failed ? 0 : _vek_elf_choose_bucket_count(info, hashes, collected, false);
    std::free(hashes);
    // Zero buckets are accepted here when no symbol was collected. The array is already freed, so
    // both outcomes leave nothing behind.
    if (st.failed || (buckets == 0 && collected != 0)) return false;
    t->hash_bucket_count = buckets;
    vek_section_record *hash = dz_section(owner, ".hash");
    if (!hash) return false;
    vek_elf_section_rec *es = elf_section_data(hash);
    // The word size follows the section's own entry size, as some ELF targets use 8-byte .hash
    // words; 4 is the default.
    const unsigned width = es && es->own_header.sh_entsize ? (unsigned)es->own_header.sh_entsize : 4;
    // Two header words, the buckets and one chain word per dynamic symbol: 3 buckets and 10
    // symbols at width 4 take 60 bytes. Just the two counts are stored now.
    hash->size = (2 + buckets + n) * width;
    hash->contents = dz_zeroed(output, hash->size);
    if (!hash->contents) return false;
    dz_store_word(output, width, buckets, hash->contents);
    dz_store_word(output, width, n, hash->contents + width);
  }

  if (info->emit_gnu_hash && !dz_size_gnu_hash(output, info, t, n)) return false;

  vek_section_record *dynstr_section = dz_section(owner, ".dynstr");
  if (!dynstr_section) return false;
  elf_strtab_pool *dynstr = t->dynstr;
  if (!dynstr) {
    VEK_ASSERT(dynstr != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  // Fixes the final byte offsets, so each string the output needs must be in the pool by now. The
  // tags appended afterwards are DT_NULL and carry no string.
  _vek_elf_strtab_layout(dynstr);
  const uint64_t strsize = _vek_elf_strtab_total_size(dynstr);
  if (info->callbacks && info->callbacks->on_output_strtab) info->callbacks->on_output_strtab(info, dynstr);
  if (!t->sec_dynamic) {
    VEK_ASSERT(t->sec_dynamic != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  dz_rewrite_dynamic(t, dynstr, strsize);
  // Local dynamic symbols are kept in their own list, outside the link table, so the walk below
  // does not reach them.
  for (elf_local_dynsym *l = t->local_dynsyms; l; l = l->next)
    l->symbol.st_name = (uint32_t)_vek_elf_strtab_final_offset(dynstr, l->symbol.st_name);
  vek_link_table_walk(&t->base, _vek_elf_finish_dynstr_offsets, dynstr);
  vek_elf_file_data *od = elf_data(output);
  // A version section that cannot be found is no error here: the rewriters return on null.
  if (od->verdef_out_count) dz_rewrite_verdefs(output, vek_lookup_linker_made_section(owner, ".gnu.version_d"), dynstr);
  if (od->verneed_out_count) dz_rewrite_verneeds(output, vek_lookup_linker_made_section(owner, ".gnu.version_r"), dynstr);
  // Just the size is set, because write_dynamic_sections writes the strings straight from the
  // pool.
  dynstr_section->size = strsize;

  // The inclusive bound adds one terminator beyond the spare slots: 5 spares give 6 entries. The
  // final link turns such slots into DT_RELACOUNT or the three DT_RELR tags, so without spares it
  // could use up the terminator.
  for (uint32_t i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!_vek_elf_append_dynamic_tag(info, (uint64_t)DT_NULL, 0)) return false;
  return true;
}

namespace {

bool dz_index_candidate(vek *output, vek_link_params *info, vek_section_record *s) {
  return (s->flags & VEK_SECF_ALLOC) && !(s->flags & VEK_SECF_EXCLUDE) &&
         !_vek_elf_skip_section_dynsym_default(output, info, s);
}

}  // namespace

// Takes the first candidate that is not thread-local. If all are thread-local the last one stays
// chosen, and without candidates the result is null.
void _vek_elf_pick_dynsym_index_section(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return;
  vek_section_record *chosen = nullptr;
  for (vek_section_record *s = output->first_section; s; s = s->next) {
    if (!dz_index_candidate(output, info, s)) continue;
    chosen = s;
    if (!(s->flags & VEK_SECF_THREAD_LOCAL)) break;
  }
  t->text_index_section = chosen;
}

// Makes two independent searches, for a writable and a read-only section. The writable one prefers
// a section that is not thread-local, as above; the read-only one takes the first candidate.
void _vek_elf_pick_text_and_data_index_sections(vek *output, vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t) return;
  vek_section_record *data = nullptr, *text = nullptr;
  for (vek_section_record *s = output->first_section; s; s = s->next) {
    if ((s->flags & VEK_SECF_READONLY) || !dz_index_candidate(output, info, s)) continue;
    data = s;
    if (!(s->flags & VEK_SECF_THREAD_LOCAL)) break;
  }
  for (vek_section_record *s = output->first_section; s; s = s->next)
    if ((s->flags & VEK_SECF_READONLY) && dz_index_candidate(output, info, s)) {
      text = s;
      break;
    }
  t->data_index_section = data;
  // Without a read-only candidate both indexes share the data section. There is no fallback the
  // other way, so the data section can be null while the text one is set.
  t->text_index_section = text ? text : data;
}
