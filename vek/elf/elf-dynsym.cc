// Dynamic symbols of a file without section headers, found through the
// PT_DYNAMIC segment: DT_STRTAB/DT_STRSZ, DT_SYMTAB, the symbol count from
// DT_HASH (nchain), DT_GNU_HASH (the chains) or, on MIPS, DT_MIPS_XHASH,
// and the version tables.
//
// Traps (ELF gABI, GNU hash layout): every address is mapped to a file
// offset through a PT_LOAD whose file part must hold the whole range; the
// GNU hash chains are read from the start of the chain area up to the end
// of the largest bucket's chain, so no chain is cut; MIPS keeps its dynamic
// symbols in GOT order, so its GNU-style table is followed by a translation
// word per chain word that gives the symbol's real index; nothing is stored
// unless the whole reading succeeds, and the file position is restored.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Reads SIZE bytes at file OFFSET into BUFFER; the range must be in the file.
bool dyn_read_at(vek *f, uint64_t offset, uint64_t size, void *buffer, uint64_t file_size) {
  if (!vek_fits(offset, size, file_size)) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  if (size == 0) return true;
  if (vek_io_seek(f, (int64_t)offset, SEEK_SET) != 0) return false;
  return vek_io_read(buffer, size, f) == (int64_t)size;
}

// Reads SIZE bytes at ADDRESS (through the load segments) into pool memory.
void *dyn_read_vma(vek *f, const elf_phdr_rec *ph, uint32_t n, uint64_t address, uint64_t size, uint64_t file_size) {
  int64_t off = _vek_elf_file_offset_of_vma(ph, n, address, size, nullptr);
  if (off < 0) return nullptr;
  if (size > file_size) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  void *block = vek_pool_alloc(f, size ? size : 1);
  if (!block) return nullptr;
  if (!dyn_read_at(f, (uint64_t)off, size, block, file_size)) {
    vek_pool_release(f, block);
    return nullptr;
  }
  return block;
}

// COUNT words of WIDTH bytes read at the file position into a new heap
// array, each widened to 64 bits; the caller has checked COUNT against the
// file's size.
uint64_t *dyn_read_words(vek *f, uint64_t count, unsigned width) {
  const uint64_t bytes = count * width;
  auto *raw = static_cast<unsigned char *>(vek_heap_alloc(bytes ? bytes : 1));
  auto *words = static_cast<uint64_t *>(vek_heap_alloc(count ? count * 8 : 8));
  bool ok = raw && words && vek_io_read(raw, bytes, f) == (int64_t)bytes;
  if (ok) {
    vek_reader r = vek_reader_make(raw, bytes, vek_data_big_endian(f));
    for (uint64_t i = 0; i < count; ++i) words[i] = vek_reader_fixed(&r, width);
  }
  std::free(raw);
  if (!ok) {
    std::free(words);
    return nullptr;
  }
  return words;
}

// COUNT words of WORD_SIZE bytes at ADDRESS, in the data byte order.
uint64_t *dyn_words_at(vek *f, const elf_phdr_rec *ph, uint32_t n, uint64_t address, uint64_t count,
                       uint32_t word_size, uint64_t file_size) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, word_size, &bytes) || bytes > file_size) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  int64_t off = _vek_elf_file_offset_of_vma(ph, n, address, bytes, nullptr);
  if (off < 0) return nullptr;
  if (vek_io_seek(f, off, SEEK_SET) != 0) return nullptr;
  if (word_size == 4) return _vek_elf_read_hash_words(f, count, file_size);
  return dyn_read_words(f, count, word_size);
}

}  // namespace

int64_t _vek_elf_file_offset_of_vma(const elf_phdr_rec *ph, uint32_t n, uint64_t address, uint64_t size,
                                    uint64_t *available) {
  for (uint32_t i = 0; i < n; ++i) {
    const elf_phdr_rec &p = ph[i];
    if (p.p_type != PT_LOAD) continue;
    uint64_t start = p.p_align > 1 ? p.p_vaddr & ~(p.p_align - 1) : p.p_vaddr;
    uint64_t end = 0, last = 0;
    if (start > address || __builtin_add_overflow(p.p_vaddr, p.p_filesz, &end) ||
        __builtin_add_overflow(address, size, &last) || last > end)
      continue;
    if (available) *available = end - address;
    return (int64_t)(address - p.p_vaddr + p.p_offset);
  }
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  if (available) *available = 0;
  return -1;
}

uint64_t *_vek_elf_read_hash_words(vek *f, uint64_t count, uint64_t file_size) {
  if (count > (1ull << 61) - 2 || 4 * count > file_size) {
    vek_set_error(VEK_ERR_TOO_BIG);
    return nullptr;
  }
  return dyn_read_words(f, count, 4);
}

bool _vek_elf_read_dt_dynamic_symbols(vek *f, const elf_phdr_rec *dynamic, const elf_phdr_rec *ph, uint32_t n,
                                      uint64_t file_size) {
  vek_elf_file_data *d = elf_data(f);
  if (d->bad_symtab || d->dt_strtab) return true;
  const elf_class_ops *cls = elf_class_of(f);
  int64_t saved = vek_io_tell(f);
  bool elf64 = cls->address_bits == 64;
  uint16_t machine = d->file_header.e_machine;
  const bool mips = machine == EM_MIPS || machine == EM_MIPS_RS3_LE;

  unsigned char *dyn = nullptr;
  uint64_t *buckets = nullptr, *chains = nullptr, *pair = nullptr, *translation = nullptr;
  bool ok = false;
  [&]() {
    if (dynamic->p_filesz < cls->dyn_size || dynamic->p_filesz > file_size) return;
    dyn = static_cast<unsigned char *>(vek_heap_alloc(dynamic->p_filesz));
    if (!dyn || !dyn_read_at(f, dynamic->p_offset, dynamic->p_filesz, dyn, file_size)) return;
    uint64_t hash = 0, gnu_hash = 0, strtab = 0, symtab = 0, strsz = 0, versym = 0, verdef = 0, verneed = 0;
    bool has_hash = false, has_gnu = false, has_strtab = false, has_symtab = false, has_strsz = false;
    bool translated = false;
    vek_reader entries = vek_reader_make(dyn, dynamic->p_filesz, vek_data_big_endian(f));
    while (const unsigned char *entry = vek_reader_bytes(&entries, cls->dyn_size)) {
      elf_dyn_rec e;
      cls->dyn_in(f, entry, &e);
      if (e.d_tag == DT_NULL) break;
      switch (e.d_tag) {
        case DT_HASH: hash = e.d_un; has_hash = true; break;
        case DT_STRTAB: strtab = e.d_un; has_strtab = true; break;
        case DT_SYMTAB: symtab = e.d_un; has_symtab = true; break;
        case DT_STRSZ: strsz = e.d_un; has_strsz = true; break;
        case DT_SYMENT:
          if (e.d_un != cls->sizeof_sym) return;
          break;
        case DT_GNU_HASH:
          // MIPS uses its own hash table layout under another tag.
          if (!mips) {
            gnu_hash = e.d_un;
            has_gnu = true;
          }
          break;
        case DT_MIPS_XHASH:
          // Tags from DT_LOPROC up belong to the machine.
          if (mips) {
            gnu_hash = e.d_un;
            has_gnu = translated = true;
          }
          break;
        case DT_VERSYM: versym = e.d_un; break;
        case DT_VERDEF: verdef = e.d_un; break;
        case DT_VERNEED: verneed = e.d_un; break;
        default: break;
      }
    }
    if (!(has_hash || has_gnu) || !has_strtab || !has_symtab || !has_strsz) return;

    auto *strings = static_cast<char *>(dyn_read_vma(f, ph, n, strtab, strsz, file_size));
    if (!strings) return;
    if (strsz != 0 && strings[strsz - 1] != 0) {
      _vek_report_error("%pB: DT_STRTAB table is corrupt", f);
      strings[strsz - 1] = 0;
    }

    uint64_t count = 0;
    if (has_hash) {
      // Alpha and s390 64-bit files have 8-byte hash words.
      uint32_t ws = (elf64 && (machine == EM_S390 || machine == EM_ALPHA_OLD || machine == EM_S390_OLD)) ? 8 : 4;
      pair = dyn_words_at(f, ph, n, hash, 2, ws, file_size);
      if (!pair) return;
      count = pair[1];
    } else {
      uint64_t *head = dyn_words_at(f, ph, n, gnu_hash, 4, 4, file_size);
      if (!head) return;
      uint64_t nbuckets = head[0], symoffset = head[1], bloom = head[2];
      std::free(head);
      uint64_t bucket_addr = gnu_hash + 16 + bloom * (elf64 ? 8 : 4);
      buckets = dyn_words_at(f, ph, n, bucket_addr, nbuckets, 4, file_size);
      if (!buckets) return;
      uint64_t largest = 0;
      for (uint64_t i = 0; i < nbuckets; ++i) {
        if (buckets[i] == 0) continue;
        if (buckets[i] < symoffset) return;
        if (buckets[i] > largest) largest = buckets[i];
      }
      if (largest != 0) {
        uint64_t chain_addr = bucket_addr + 4 * nbuckets;
        uint64_t length = largest - symoffset;
        int64_t off = _vek_elf_file_offset_of_vma(ph, n, chain_addr + 4 * length, 4, nullptr);
        if (off < 0 || vek_io_seek(f, off, SEEK_SET) != 0) return;
        // Walk the last chain to its end word.
        for (;;) {
          unsigned char w[4];
          if (vek_io_read(w, 4, f) != 4) return;
          ++length;
          if (length == 0) return;
          if (f->target->data_load_u32(w) & 1) break;
        }
        chains = dyn_words_at(f, ph, n, chain_addr, length, 4, file_size);
        if (!chains) return;
        if (translated) {
          translation = dyn_words_at(f, ph, n, chain_addr + 4 * length, length, 4, file_size);
          if (!translation) return;
        }
        uint64_t highest = 0;
        for (uint64_t i = 0; i < nbuckets; ++i) {
          if (buckets[i] == 0) continue;
          uint64_t index = buckets[i];
          for (uint64_t k = buckets[i] - symoffset; k < length; ++k, ++index) {
            const uint64_t symbol = translation ? translation[k] : index;
            if (symbol > highest) highest = symbol;
            if (chains[k] & 1) break;
          }
        }
        count = highest + 1;
      }
    }

    elf_sym_rec *symbols = nullptr;
    unsigned char *versyms = nullptr;
    void *verdefs = nullptr, *verneeds = nullptr;
    uint64_t verdef_bytes = 0, verneed_bytes = 0;
    if (count != 0) {
      uint64_t bytes = 0;
      if (count > (1ull << 59) - 1 || __builtin_mul_overflow(count, (uint64_t)cls->sizeof_sym, &bytes) ||
          bytes > file_size) {
        vek_set_error(VEK_ERR_TOO_BIG);
        return;
      }
      int64_t off = _vek_elf_file_offset_of_vma(ph, n, symtab, bytes, nullptr);
      if (off < 0) return;
      auto *raw = static_cast<unsigned char *>(vek_heap_alloc(bytes));
      if (!raw) return;
      if (!dyn_read_at(f, (uint64_t)off, bytes, raw, file_size)) {
        std::free(raw);
        return;
      }
      symbols = static_cast<elf_sym_rec *>(vek_pool_alloc(f, count * sizeof(elf_sym_rec)));
      bool good = symbols != nullptr;
      for (uint64_t i = 0; good && i < count; ++i) {
        if (!cls->symbol_in(f, raw + i * cls->sizeof_sym, nullptr, &symbols[i]) || symbols[i].st_name >= strsz) {
          vek_set_error(VEK_ERR_INVALID_OPERATION);
          good = false;
        }
      }
      std::free(raw);
      if (!good) return;
      if (versym) {
        versyms = static_cast<unsigned char *>(dyn_read_vma(f, ph, n, versym, count * 2, file_size));
        if (!versyms) return;
        if (verdef) {
          if (_vek_elf_file_offset_of_vma(ph, n, verdef, 0, &verdef_bytes) < 0) return;
          verdefs = dyn_read_vma(f, ph, n, verdef, verdef_bytes, file_size);
          if (!verdefs) return;
        }
        if (verneed) {
          if (_vek_elf_file_offset_of_vma(ph, n, verneed, 0, &verneed_bytes) < 0) return;
          verneeds = dyn_read_vma(f, ph, n, verneed, verneed_bytes, file_size);
          if (!verneeds) return;
        }
      }
    }
    d->dt_strtab = strings;
    d->dt_strtab_size = strsz;
    d->dt_symbols = symbols;
    d->dt_symbol_count = count;
    d->dt_versym = versyms;
    d->dt_verdef = static_cast<elf_verdef_ext_rec *>(verdefs);
    d->dt_verneed = static_cast<elf_verneed_ext_rec *>(verneeds);
    d->dt_verdef_count = verdef_bytes / ELF_VERDEF_SIZE;
    d->dt_verneed_count = verneed_bytes / ELF_VERNEED_SIZE;
    ok = true;
  }();
  std::free(dyn);
  std::free(buckets);
  std::free(chains);
  std::free(translation);
  std::free(pair);
  if (saved < 0 || vek_io_seek(f, saved, SEEK_SET) != 0) return false;
  return ok;
}

vek_section_record *_vek_elf_section_for_dt_symbol(vek *f, const elf_sym_rec *symbol) {
  if (elf_data(f)->dt_symbol_count == 0) return nullptr;
  const char *name = nullptr;
  uint32_t flags = VEK_SECF_ALLOC | VEK_SECF_LOAD;
  switch (elf_st_type(symbol->st_info)) {
    case STT_OBJECT:
      name = ".data";
      flags |= VEK_SECF_DATA;
      break;
    case STT_FUNC:
    case STT_GNU_IFUNC:
      name = ".text";
      flags |= VEK_SECF_CODE;
      break;
    case STT_COMMON:
      return &vek_common_section;
    case STT_TLS:
      name = ".tdata";
      flags |= VEK_SECF_DATA | VEK_SECF_THREAD_LOCAL;
      break;
    default:
      return &vek_absolute_section;
  }
  vek_section_record *s = vek_lookup_section(f, name);
  return s ? s : vek_section_make_flagged(f, name, flags);
}
