// ELF32 and ELF64 written once: the external record layouts of the ELF gABI
// as a small traits record per class, the conversions between external and
// internal records, the class operations records and the object probe.
//
// Traps: every multi-byte field goes through the vector's header load/store
// slots (byte order is known only at run time); ELF32 words are widened on
// reading and truncated on writing; the section header table is proved to
// lie inside the file before anything is allocated for it, and every count
// from the file is bounded by the bytes that can hold it.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/hash.h"
#include "vek/libvek.h"

namespace {

// Field offsets of the external records of one class.
struct elf64_traits {
  // Compared with the backend's address_bits during the probe, and it picks at compile time the 4-
  // or 8-byte access in hw, hws and pw.
  static constexpr int bits = 64;
  // Offsets start at 16 because the first EI_NIDENT bytes, e_ident, are copied as raw bytes and
  // need no byte-order conversion.
  struct ehdr {
    static constexpr uint32_t type = 16, machine = 18, version = 20, entry = 24, phoff = 32, shoff = 40,
                              flags = 48, ehsize = 52, phentsize = 54, phnum = 56, shentsize = 58, shnum = 60,
                              shstrndx = 62;
  };
  struct shdr {
    static constexpr uint32_t name = 0, type = 4, flags = 8, addr = 16, offset = 24, size = 32, link = 40,
                              info = 44, addralign = 48, entsize = 56;
  };
  struct phdr {
    static constexpr uint32_t type = 0, flags = 4, offset = 8, vaddr = 16, paddr = 24, filesz = 32, memsz = 40,
                              align = 48;
  };
  struct sym {
    static constexpr uint32_t name = 0, info = 4, other = 5, shndx = 6, value = 8, size = 16;
  };
  struct rel {
    static constexpr uint32_t offset = 0, info = 8, addend = 16;
  };
  struct dyn {
    static constexpr uint32_t tag = 0, val = 8;
  };
  struct chdr {
    static constexpr uint32_t type = 0, size = 8, addralign = 16;
  };
  static const elf_class_ops &ops() { return elf64_class_ops; }
};

// Not simply the 64-bit layout with narrower words. The program header keeps its flags at 24
// instead of 4, and the symbol puts value and size before info, other and shndx. The converters
// therefore go through the named offsets and must not assume a field order.
struct elf32_traits {
  static constexpr int bits = 32;
  struct ehdr {
    static constexpr uint32_t type = 16, machine = 18, version = 20, entry = 24, phoff = 28, shoff = 32,
                              flags = 36, ehsize = 40, phentsize = 42, phnum = 44, shentsize = 46, shnum = 48,
                              shstrndx = 50;
  };
  struct shdr {
    static constexpr uint32_t name = 0, type = 4, flags = 8, addr = 12, offset = 16, size = 20, link = 24,
                              info = 28, addralign = 32, entsize = 36;
  };
  struct phdr {
    static constexpr uint32_t type = 0, offset = 4, vaddr = 8, paddr = 12, filesz = 16, memsz = 20, flags = 24,
                              align = 28;
  };
  struct sym {
    static constexpr uint32_t name = 0, value = 4, size = 8, info = 12, other = 13, shndx = 14;
  };
  struct rel {
    static constexpr uint32_t offset = 0, info = 4, addend = 8;
  };
  struct dyn {
    static constexpr uint32_t tag = 0, val = 4;
  };
  struct chdr {
    static constexpr uint32_t type = 0, size = 4, addralign = 8;
  };
  static const elf_class_ops &ops() { return elf32_class_ops; }
};

const unsigned char *at(const void *p, uint32_t off) { return static_cast<const unsigned char *>(p) + off; }
unsigned char *at(void *p, uint32_t off) { return static_cast<unsigned char *>(p) + off; }

// The 16- and 32-bit fields have the same width in both classes, so these four helpers need no
// traits parameter. Loads come back as uint64_t and the converters narrow them to the width of the
// record's field.
uint64_t h16(vek *f, const void *p, uint32_t off) { return f->target->hdr_load_u16(at(p, off)); }
uint64_t h32(vek *f, const void *p, uint32_t off) { return f->target->hdr_load_u32(at(p, off)); }
void p16(vek *f, uint64_t v, void *p, uint32_t off) { f->target->hdr_store_16(v, at(p, off)); }
void p32(vek *f, uint64_t v, void *p, uint32_t off) { f->target->hdr_store_32(v, at(p, off)); }

// A class-sized word (32 bits for ELF32, 64 for ELF64).
template <class T>
uint64_t hw(vek *f, const void *p, uint32_t off) {
  // The 32-bit load is the unsigned one, so an ELF32 size of 0x80000000 stays 0x80000000 in the
  // 64-bit record. Offsets, sizes and flags rely on this; addresses go through haddr instead.
  if constexpr (T::bits == 64)
    return f->target->hdr_load_u64(at(p, off));
  else
    return f->target->hdr_load_u32(at(p, off));
}
template <class T>
int64_t hws(vek *f, const void *p, uint32_t off) {
  // The signed counterpart of hw, used for relocation addends. An ELF32 addend stored as
  // 0xfffffffc must become -4; read through hw it would become 4294967292.
  if constexpr (T::bits == 64)
    return f->target->hdr_load_s64(at(p, off));
  else
    return f->target->hdr_load_s32(at(p, off));
}
template <class T>
void pw(vek *f, uint64_t v, void *p, uint32_t off) {
  // For ELF32 only the low 32 bits reach the file, so an address widened by haddr goes back
  // unchanged: 0xffffffff80001000 is written as 0x80001000. A value that really needs more than 32
  // bits loses its upper half here without an error.
  if constexpr (T::bits == 64)
    f->target->hdr_store_64(v, at(p, off));
  else
    f->target->hdr_store_32(v, at(p, off));
}

// An address field: a class word, sign-extended for backends that ask.
template <class T>
uint64_t haddr(vek *f, const void *p, uint32_t off) {
  if constexpr (T::bits == 32) {
    // With the backend's flag set, an ELF32 address of 0x80001000 becomes 0xffffffff80001000,
    // otherwise 0x0000000080001000. This covers e_entry, sh_addr, p_vaddr, p_paddr and st_value,
    // so that they stay comparable with each other; file offsets and sizes are never
    // sign-extended.
    const elf_backend_record *b = elf_backend_of(f);
    if (b && elf_backend_flag(b, ELF_BF_ADDRESSES_SIGN_EXTEND)) return (uint64_t)f->target->hdr_load_s32(at(p, off));
  }
  return hw<T>(f, p, off);
}

// One set of converters for both classes. The _in functions fill an internal record from external
// bytes and the _out functions do the reverse. They check no bounds: the caller must supply a
// whole external record of the class's size.
template <class T>
struct elf_conv {
  static void ehdr_in(vek *f, const void *x, elf_ehdr_rec *r) {
    using E = typename T::ehdr;
    std::memcpy(r->e_ident, x, EI_NIDENT);
    r->e_type = (uint16_t)h16(f, x, E::type);
    r->e_machine = (uint16_t)h16(f, x, E::machine);
    r->e_version = h32(f, x, E::version);
    r->e_entry = haddr<T>(f, x, E::entry);
    r->e_phoff = hw<T>(f, x, E::phoff);
    r->e_shoff = hw<T>(f, x, E::shoff);
    r->e_flags = h32(f, x, E::flags);
    r->e_ehsize = (uint32_t)h16(f, x, E::ehsize);
    r->e_phentsize = (uint32_t)h16(f, x, E::phentsize);
    // e_phnum, e_shnum and e_shstrndx are taken as stored, including the escape values 0xffff and
    // 0. Only match_object replaces them with the real numbers from section header 0, so a caller
    // converting a header alone sees the raw 16-bit values.
    r->e_phnum = (uint32_t)h16(f, x, E::phnum);
    r->e_shentsize = (uint32_t)h16(f, x, E::shentsize);
    r->e_shnum = (uint32_t)h16(f, x, E::shnum);
    r->e_shstrndx = (uint32_t)h16(f, x, E::shstrndx);
  }
  static void ehdr_out(vek *f, const elf_ehdr_rec *r, void *x) {
    using E = typename T::ehdr;
    std::memcpy(x, r->e_ident, EI_NIDENT);
    p16(f, r->e_type, x, E::type);
    p16(f, r->e_machine, x, E::machine);
    p32(f, r->e_version, x, E::version);
    pw<T>(f, r->e_entry, x, E::entry);
    pw<T>(f, r->e_phoff, x, E::phoff);
    p32(f, r->e_flags, x, E::flags);
    p16(f, r->e_ehsize, x, E::ehsize);
    p16(f, r->e_phentsize, x, E::phentsize);
    // The field has 16 bits, so 70000 program headers are written as 0xffff. The real count
    // belongs in sh_info of section header 0, where match_object looks for it; this function does
    // not put it there.
    p16(f, r->e_phnum > 0xffff ? 0xffff : r->e_phnum, x, E::phnum);
    // With no section header table the four fields that describe one are written as zero, whatever
    // the internal record holds. They must be written and not skipped, since the caller's buffer
    // may hold old bytes.
    if (f->file_flags & VEK_FILE_NO_SECTION_HEADER) {
      pw<T>(f, 0, x, E::shoff);
      p16(f, 0, x, E::shentsize);
      p16(f, 0, x, E::shnum);
      p16(f, 0, x, E::shstrndx);
      return;
    }
    pw<T>(f, r->e_shoff, x, E::shoff);
    p16(f, r->e_shentsize, x, E::shentsize);
    // Counts from SHN_LORESERVE (0xff00) up do not fit beside the reserved indices. A count of
    // 70000 is written as 0 and a string table index of 70000 as SHN_XINDEX; the reader then takes
    // them from sh_size and sh_link of section header 0, which the code that writes that header
    // must have filled in.
    p16(f, r->e_shnum >= SHN_LORESERVE ? 0 : r->e_shnum, x, E::shnum);
    p16(f, r->e_shstrndx >= SHN_LORESERVE ? SHN_XINDEX : r->e_shstrndx, x, E::shstrndx);
  }
  static void shdr_in(vek *f, const void *x, elf_shdr_rec *r) {
    using S = typename T::shdr;
    r->sh_name = (uint32_t)h32(f, x, S::name);
    r->sh_type = (uint32_t)h32(f, x, S::type);
    r->sh_flags = hw<T>(f, x, S::flags);
    r->sh_addr = haddr<T>(f, x, S::addr);
    r->sh_offset = hw<T>(f, x, S::offset);
    r->sh_size = hw<T>(f, x, S::size);
    r->sh_link = (uint32_t)h32(f, x, S::link);
    r->sh_info = (uint32_t)h32(f, x, S::info);
    r->sh_addralign = hw<T>(f, x, S::addralign);
    r->sh_entsize = hw<T>(f, x, S::entsize);
    // These two members have no counterpart in the file. They are cleared so that a record that is
    // reused does not keep pointers belonging to an earlier section.
    r->section = nullptr;
    r->contents = nullptr;
  }
  static void shdr_out(vek *f, const elf_shdr_rec *r, void *x) {
    using S = typename T::shdr;
    p32(f, r->sh_name, x, S::name);
    p32(f, r->sh_type, x, S::type);
    pw<T>(f, r->sh_flags, x, S::flags);
    pw<T>(f, r->sh_addr, x, S::addr);
    pw<T>(f, r->sh_offset, x, S::offset);
    pw<T>(f, r->sh_size, x, S::size);
    p32(f, r->sh_link, x, S::link);
    p32(f, r->sh_info, x, S::info);
    pw<T>(f, r->sh_addralign, x, S::addralign);
    pw<T>(f, r->sh_entsize, x, S::entsize);
  }
  static void phdr_in(vek *f, const void *x, elf_phdr_rec *r) {
    using P = typename T::phdr;
    r->p_type = h32(f, x, P::type);
    r->p_flags = h32(f, x, P::flags);
    r->p_offset = hw<T>(f, x, P::offset);
    r->p_vaddr = haddr<T>(f, x, P::vaddr);
    r->p_paddr = haddr<T>(f, x, P::paddr);
    r->p_filesz = hw<T>(f, x, P::filesz);
    r->p_memsz = hw<T>(f, x, P::memsz);
    r->p_align = hw<T>(f, x, P::align);
  }
  static void phdr_out(vek *f, const elf_phdr_rec *r, void *x) {
    using P = typename T::phdr;
    const elf_backend_record *b = elf_backend_of(f);
    p32(f, r->p_type, x, P::type);
    p32(f, r->p_flags, x, P::flags);
    pw<T>(f, r->p_offset, x, P::offset);
    pw<T>(f, r->p_vaddr, x, P::vaddr);
    // Only the bytes written are zeroed for such a backend; the record in memory keeps its
    // p_paddr.
    pw<T>(f, (b && elf_backend_flag(b, ELF_BF_ZERO_P_PADDR)) ? 0 : r->p_paddr, x, P::paddr);
    pw<T>(f, r->p_filesz, x, P::filesz);
    pw<T>(f, r->p_memsz, x, P::memsz);
    pw<T>(f, r->p_align, x, P::align);
  }
  // Returns false only when the symbol says its section index is in the extended index table and
  // the caller passed no SHNDX_WORD for it. The other fields are already filled by then, but
  // st_shndx is not, so the record must not be used.
  static bool sym_in(vek *f, const void *x, const void *shndx_word, elf_sym_rec *r) {
    using Y = typename T::sym;
    r->st_name = h32(f, x, Y::name);
    r->st_value = haddr<T>(f, x, Y::value);
    r->st_size = hw<T>(f, x, Y::size);
    r->st_info = *at(x, Y::info);
    r->st_other = *at(x, Y::other);
    r->st_target_internal = 0;
    uint32_t shndx = (uint32_t)h16(f, x, Y::shndx);
    if (shndx == SHN_XINDEX) {
      if (!shndx_word) return false;
      shndx = (uint32_t)f->target->hdr_load_u32(static_cast<const unsigned char *>(shndx_word));
    } else if (shndx >= SHN_LORESERVE) {
      // Reserved 16-bit indices move to the top of the 32-bit range: SHN_ABS, 0xfff1, wraps to
      // 0xfffffff1. That leaves 0xff00 to 0xffff free for real sections with those numbers, which
      // arrive through the extended word above. Code comparing st_shndx must expect the moved
      // values.
      shndx -= 0x10000;
    }
    r->st_shndx = shndx;
    return true;
  }
  static void sym_out(vek *f, const elf_sym_rec *r, void *x, void *shndx_word) {
    using Y = typename T::sym;
    p32(f, r->st_name, x, Y::name);
    pw<T>(f, r->st_value, x, Y::value);
    pw<T>(f, r->st_size, x, Y::size);
    *at(x, Y::info) = r->st_info;
    *at(x, Y::other) = r->st_other;
    uint32_t shndx = r->st_shndx;
    // The reverse of sym_in. Section 70000 goes to SHNDX_WORD and the field gets SHN_XINDEX, while
    // a moved reserved index such as 0xfffffff1 is above the range and is cut back to 0xfff1
    // below. For a symbol that needs no extended index SHNDX_WORD is not touched, so its content
    // then is up to the caller. A missing word where one is needed is a caller's error and aborts.
    if (shndx >= SHN_LORESERVE && shndx <= 0xfffffeff) {
      if (!shndx_word) {
        _vek_internal_abort(__FILE__, __LINE__,
                            T::bits == 64 ? "vek_elf64_swap_symbol_out" : "vek_elf32_swap_symbol_out");
      }
      f->target->hdr_store_32(shndx, shndx_word);
      shndx = SHN_XINDEX;
    }
    p16(f, shndx & 0xffff, x, Y::shndx);
  }
  static void rel_in(vek *f, const void *x, elf_rela_rec *r) {
    r->r_offset = hw<T>(f, x, T::rel::offset);
    // r_info stays packed as the class defines it: the symbol index lies above bit 8 in ELF32 and
    // above bit 32 in ELF64. Whoever splits it must know the class.
    r->r_info = hw<T>(f, x, T::rel::info);
    // A REL entry stores no addend, as it lies in the relocated bytes themselves. It is set to
    // zero so that REL and RELA entries can share one record type, and rela_in overwrites it
    // afterwards.
    r->r_addend = 0;
  }
  static void rela_in(vek *f, const void *x, elf_rela_rec *r) {
    rel_in(f, x, r);
    r->r_addend = hws<T>(f, x, T::rel::addend);
  }
  static void rel_out(vek *f, const elf_rela_rec *r, void *x) {
    pw<T>(f, r->r_offset, x, T::rel::offset);
    pw<T>(f, r->r_info, x, T::rel::info);
  }
  static void rela_out(vek *f, const elf_rela_rec *r, void *x) {
    rel_out(f, r, x);
    pw<T>(f, (uint64_t)r->r_addend, x, T::rel::addend);
  }
  static void dyn_in(vek *f, const void *x, elf_dyn_rec *r) {
    // An ELF32 tag is zero-extended before it becomes signed, so one with its top bit set, such as
    // 0x80000000, stays a positive number in d_tag.
    r->d_tag = (int64_t)hw<T>(f, x, T::dyn::tag);
    r->d_un = hw<T>(f, x, T::dyn::val);
  }
  static void dyn_out(vek *f, const elf_dyn_rec *r, void *x) {
    pw<T>(f, (uint64_t)r->d_tag, x, T::dyn::tag);
    pw<T>(f, r->d_un, x, T::dyn::val);
  }
  static void chdr_in(vek *f, const void *x, elf_chdr_rec *r) {
    using C = typename T::chdr;
    r->ch_type = (uint32_t)h32(f, x, C::type);
    r->ch_size = hw<T>(f, x, C::size);
    r->ch_addralign = hw<T>(f, x, C::addralign);
  }
  static void chdr_out(vek *f, const elf_chdr_rec *r, void *x) {
    using C = typename T::chdr;
    p32(f, r->ch_type, x, C::type);
    // In ELF64 four reserved bytes separate ch_type from the 8-byte ch_size. They are written as
    // zero so that no stale buffer bytes reach the file. ELF32 has ch_size at that offset, hence
    // the class test.
    if constexpr (T::bits == 64) p32(f, 0, x, C::type + 4);  // ch_reserved
    pw<T>(f, r->ch_size, x, C::size);
    pw<T>(f, r->ch_addralign, x, C::addralign);
  }
};

// ---------------------------------------------------------------------------
// The object probe

vek_cleanup_fn wrong_format() {
  // The null result alone does not tell why a probe failed; the error code does. This helper is
  // for files that are not of this target's kind, while i/o and memory failures return nullptr
  // directly and keep their own code.
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

// Reads COUNT bytes at POS; false (error code left by the i/o layer, or
// VEK_ERR_TRUNCATED for a short read) when they are not all there.
bool read_at(vek *f, uint64_t pos, void *buffer, uint64_t count) {
  // The seek takes a signed offset, and a position above INT64_MAX would turn negative in the
  // cast. Positions come straight from file headers, so such values can occur.
  if (pos > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)pos, SEEK_SET) != 0) return false;
  int64_t n = vek_io_read(buffer, count, f);
  if (n < 0) return false;
  if ((uint64_t)n != count) {
    if (vek_last_error() != VEK_ERR_SYSTEM_CALL) vek_set_error(VEK_ERR_TRUNCATED);
    return false;
  }
  return true;
}

// On these machines sh_link may hold SHN_BEFORE or SHN_AFTER, which request a place in the section
// order and are not indices. The range check in match_object must let them through.
bool machine_reserves_before_after(uint32_t machine) {
  switch (machine) {
    case EM_SPARC: case EM_386: case EM_IAMCU: case EM_OLD_SPARCV9: case EM_SPARC32PLUS: case EM_SPARCV9:
    case EM_X86_64:
      return true;
    default:
      return false;
  }
}

// ~v + 1 is the two's complement negation, so only the lowest set bit survives the AND: 24 (binary
// 11000) gives 8. Zero gives zero.
uint64_t lowest_set_bit(uint64_t v) { return v & (~v + 1); }

template <class T>
void convert_section_header(vek *f, const void *x, elf_shdr_rec *r, uint64_t file_size) {
  elf_conv<T>::shdr_in(f, x, r);
  // The section is only warned about and its header kept as read, so later readers of the contents
  // still have to check the range. The size is compared with what remains after the offset, since
  // offset plus size could wrap: in a file of 0x280 bytes, offset 0x200 leaves 0x80, and a size of
  // 0x100 warns. NOBITS sections occupy no file bytes, and a file size of 0 means unknown; both
  // skip the test.
  if (r->sh_type != SHT_NOBITS && file_size != 0 &&
      (r->sh_offset > file_size || r->sh_size > file_size - r->sh_offset))
    _vek_elf_warn_once(f, "warning: %pB has a section extending past end of file");
}

// Decides whether F is an object of this class and target, and loads its headers and sections on
// the way. The first read does not seek, so F must be positioned at its ELF header. The steps
// depend on each other: identification, private data, header checks, section headers, program
// headers, then sections. Success returns a non-null cleanup function; failure returns nullptr
// with an error code. Tables that outlive the call come from F's pool, while the raw bytes are on
// the heap and freed here.
template <class T>
vek_cleanup_fn match_object(vek *f) {
  const elf_class_ops &cls = T::ops();
  const elf_backend_record *be = elf_backend_of(f);
  // 64 bytes hold the larger of the two file headers (64 and 52). The later 64-byte buffers
  // likewise hold a section header (64 or 40) or a program header (56 or 32).
  unsigned char xh[64];

  // Identification: magic, version, class and byte order.
  int64_t n = vek_io_read(xh, cls.ehdr_size, f);
  // A file too short for the header is simply not this format. A system call failure keeps its
  // code so that it is not mistaken for a format mismatch.
  if (n != (int64_t)cls.ehdr_size) {
    if (vek_last_error() == VEK_ERR_SYSTEM_CALL) return nullptr;
    return wrong_format();
  }
  if (!vek_elf_object_lead(f, xh, cls.ehdr_size) || xh[EI_VERSION] != 1 || xh[EI_CLASS] != cls.class_byte)
    return wrong_format();
  // The fields are decoded through the target's own load slots, so a file of the other byte order
  // must be turned away before ehdr_in; its numbers would come out byte-swapped.
  if (xh[EI_DATA] == 1) {
    if (f->target->header_order != VEK_ENDIAN_LITTLE) return wrong_format();
  } else if (xh[EI_DATA] == 2) {
    if (f->target->header_order != VEK_ENDIAN_BIG) return wrong_format();
  } else {
    return wrong_format();
  }

  // The private data and the internal file header.
  if (!f->target->init_format[VEK_FORMAT_OBJECT](f)) return nullptr;
  // The private data exists only after init_format has succeeded. EH points into it, so the
  // corrected counts and indices stored through EH below are what later users of the file header
  // see.
  vek_elf_file_data *d = elf_data(f);
  elf_ehdr_rec *eh = &d->file_header;
  elf_conv<T>::ehdr_in(f, xh, eh);

  // File kind, header table sanity, class and machine.
  if (eh->e_type == ET_CORE) return wrong_format();
  // An offset inside the file header itself means there is no section header table. An executable
  // or shared library may do without one, provided e_shnum is 0 too; a relocatable file may not.
  if (eh->e_shoff >= cls.ehdr_size) {
    if (eh->e_shentsize != cls.shdr_size && eh->e_shnum != 0) return wrong_format();
  } else if (eh->e_type == ET_REL || eh->e_shnum != 0) {
    return wrong_format();
  }
  if (!be || be->s->address_bits != T::bits) return wrong_format();
  // A backend may accept up to two alternative machine numbers, with 0 marking an unused one. A
  // backend whose own machine_number is 0 is generic and takes every machine.
  if (eh->e_machine != be->machine_number && (be->alt_machine_1 == 0 || eh->e_machine != be->alt_machine_1) &&
      (be->alt_machine_2 == 0 || eh->e_machine != be->alt_machine_2) && be->machine_number != 0)
    return wrong_format();

  // File flags and architecture.
  if (eh->e_type == ET_EXEC) f->file_flags |= VEK_FILE_EXEC_P;
  else if (eh->e_type == ET_DYN) f->file_flags |= VEK_FILE_DYNAMIC;
  // Provisional: the section header loop below clears the flag again when an allocated section's
  // address and offset disagree modulo the page size.
  if (eh->e_phnum != 0) f->file_flags |= VEK_FILE_D_PAGED;
  // An architecture that cannot be set is fatal only for a specific backend. The OS ABI byte is
  // compared only once it has been set, and only if the backend names an ABI; an osabi_value of 0
  // accepts any.
  if (!_vek_lookup_and_set_arch(f, be->cpu_arch, 0)) {
    if (be->machine_number != 0) return nullptr;
  } else if (be->machine_number != 0 && be->osabi_value != 0 && be->osabi_value != eh->e_ident[EI_OSABI]) {
    return wrong_format();
  }

  uint64_t file_size = vek_size_limit(f);
  const uint32_t shsz = cls.shdr_size;
  unsigned char *table = nullptr;  // the external section header table, read at once
  // Holds the address of TABLE and not its value, because the memory is allocated later. Every
  // early return below then frees it; before the allocation, or after the explicit free, it frees
  // a null pointer, which does nothing.
  struct table_guard {
    unsigned char **p;
    ~table_guard() { std::free(*p); }
  } guard{&table};
  elf_shdr_rec first{};

  // The first section header, extended numbering, and the extent of the table.
  if (eh->e_shoff >= cls.ehdr_size) {
    unsigned char x0[64];
    if (!read_at(f, eh->e_shoff, x0, shsz)) return nullptr;
    convert_section_header<T>(f, x0, &first, file_size);
    // Extended numbering: a file with 70000 sections stores e_shnum 0 and puts 70000 in sh_size of
    // header 0. ELF64 sizes have 64 bits, so the upper half must be zero before the cut to 32. The
    // upper limit keeps real indices below 0xffffff00, where sym_in puts the reserved ones. As a
    // table offset is present here, a count that is still 0 is an error.
    if (eh->e_shnum == 0) {
      if ((first.sh_size >> 32) != 0) return wrong_format();
      eh->e_shnum = (uint32_t)first.sh_size;
      if (eh->e_shnum == 0 || eh->e_shnum >= 0xffffff00u) return wrong_format();
    }
    if (eh->e_shstrndx == SHN_XINDEX) eh->e_shstrndx = first.sh_link;
    // 0xffff may also be the true number of program headers; it counts as an escape only when
    // header 0 carries a number in sh_info.
    if (eh->e_phnum == 0xffff && first.sh_info != 0) eh->e_phnum = first.sh_info;
    if (eh->e_shnum != 1) {
      if (eh->e_shnum > 0x3333333u) return wrong_format();
      // SPAN is the distance from the first header to the last: 30 headers of 64 bytes give 1856,
      // and the whole table is 1920. The limit on the count above keeps SPAN within 32 bits, so
      // only adding it to the file's own offset can overflow, which is tested next.
      uint64_t span = (uint64_t)(eh->e_shnum - 1) * shsz;
      if (eh->e_shoff > UINT64_MAX - span) return wrong_format();
      // Proves the whole table lies in the file before memory is taken for
      // it; reading it at once gives what the per-header walk would read.
      uint64_t bytes = span + shsz;
      if (file_size != 0 && !vek_fits(eh->e_shoff, bytes, file_size)) {
        vek_set_error(VEK_ERR_TRUNCATED);
        return nullptr;
      }
      unsigned char last[64];
      // This matters when the file size is unknown and the check above was skipped: if the last
      // header cannot be read, the count is wrong and nothing is allocated for it. The bytes
      // themselves are not used.
      if (!read_at(f, eh->e_shoff + span, last, shsz)) return nullptr;
      table = static_cast<unsigned char *>(std::malloc(bytes));
      if (!table) {
        vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
        return nullptr;
      }
      if (!read_at(f, eh->e_shoff, table, bytes)) return nullptr;
    }
  }

  // The section headers.
  if (eh->e_shnum == 0) {
    if (eh->e_shstrndx != 0) return wrong_format();
  } else {
    uint32_t count = eh->e_shnum;
    // The records and the index to them belong to F's pool and are not freed here on failure. The
    // private data is given them before the headers are checked, so after a rejected probe it may
    // hold a partly filled table.
    auto *headers = static_cast<elf_shdr_rec *>(vek_pool_alloc_zeroed(f, (uint64_t)count * sizeof(elf_shdr_rec)));
    auto **index = static_cast<elf_shdr_rec **>(vek_pool_alloc(f, (uint64_t)count * sizeof(elf_shdr_rec *)));
    auto *busy = static_cast<unsigned char *>(vek_pool_alloc_zeroed(f, count));
    if (!headers || !index || !busy) return nullptr;
    d->section_header_table = index;
    d->section_count = count;
    d->section_in_progress = busy;
    // Header 0 was converted above, so the loop starts at 1. With a count of 1 the loop does not
    // run, which is why TABLE may still be null here.
    headers[0] = first;
    index[0] = &headers[0];
    // A backend without a minimum page size gets 1; the remainder below is then 0 for every
    // section and a division by zero is avoided.
    uint64_t page = be->page_size_min ? be->page_size_min : 1;
    for (uint32_t i = 1; i < count; ++i) {
      elf_shdr_rec *h = &headers[i];
      convert_section_header<T>(f, table + (uint64_t)i * shsz, h, file_size);
      index[i] = h;
      if (h->sh_link >= count &&
          !(machine_reserves_before_after(be->machine_number) &&
            (h->sh_link == SHN_BEFORE || h->sh_link == SHN_AFTER)))
        return wrong_format();
      // sh_info is a section index only for relocation sections and under SHF_INFO_LINK. For other
      // types it carries other data, such as a symbol count, and must not be range-checked.
      if (((h->sh_flags & SHF_INFO_LINK) || h->sh_type == SHT_REL || h->sh_type == SHT_RELA) &&
          h->sh_info >= count)
        return wrong_format();
      // A section can be mapped straight from the file only if address and offset agree modulo the
      // page size. With pages of 0x1000, address 0x401010 at offset 0x1010 leaves 0, while at
      // offset 0x1000 it leaves 0x10 and the file loses its paged flag. Empty, unallocated and
      // NOBITS sections have nothing to map and do not count.
      if (h->sh_size != 0 && (h->sh_flags & SHF_ALLOC) && h->sh_type != SHT_NOBITS &&
          (h->sh_addr - h->sh_offset) % page != 0)
        f->file_flags &= ~VEK_FILE_D_PAGED;
    }
    // A bad string table index does not reject the file. Setting it to 0 makes the section step
    // further down skip itself, so the file is accepted with its headers but without sections made
    // from them.
    if (eh->e_shstrndx >= count || index[eh->e_shstrndx]->sh_type != SHT_STRTAB) {
      eh->e_shstrndx = 0;
      _vek_elf_warn_once(f, "warning: %pB has a corrupt string table index");
    }
  }
  std::free(table);
  // Cleared so that the guard does not free the same memory a second time on return.
  table = nullptr;

  // The program headers.
  if (eh->e_phnum == 0) {
    d->program_header_table = nullptr;
  } else {
    uint32_t count = eh->e_phnum;
    const uint32_t phsz = cls.phdr_size;
    // Dividing avoids a product that depends on the file. A file of 1000 bytes has room for at
    // most 17 ELF64 headers of 56 bytes, so a count of 18 is refused before any allocation.
    if (file_size != 0 && file_size / phsz < count) return wrong_format();
    uint64_t bytes = (uint64_t)count * phsz;
    if (eh->e_phoff > UINT64_MAX - bytes) return wrong_format();
    if (file_size == 0) {
      // Size unknown: prove the last header exists before allocating.
      unsigned char last[64];
      if (!read_at(f, eh->e_phoff + bytes - phsz, last, phsz)) return nullptr;
    }
    auto *phdrs = static_cast<elf_phdr_rec *>(vek_pool_alloc(f, (uint64_t)count * sizeof(elf_phdr_rec)));
    auto *raw = static_cast<unsigned char *>(std::malloc(bytes));
    if (!phdrs || !raw) {
      std::free(raw);
      if (phdrs) vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
      return nullptr;
    }
    bool ok = read_at(f, eh->e_phoff, raw, bytes);
    if (ok) {
      for (uint32_t i = 0; i < count; ++i) {
        elf_phdr_rec *p = &phdrs[i];
        elf_conv<T>::phdr_in(f, raw + (uint64_t)i * phsz, p);
        // A power of two shares no bit with the number below it, and 0 and 1 pass as well. Another
        // value is replaced by its lowest set bit, the largest power of two dividing it: 0x1800
        // becomes 0x800.
        if (p->p_align & (p->p_align - 1)) {
          p->p_align = lowest_set_bit(p->p_align);
          _vek_elf_warn_once(f, "warning: %pB has a program header with invalid alignment");
        }
      }
    }
    std::free(raw);
    if (!ok) return nullptr;
    d->program_header_table = phdrs;
    // Set when some segment with file contents does not lie wholly inside the file. An unknown
    // file size counts as beyond, since nothing can then be proved; segments without file bytes
    // are ignored.
    bool beyond = false;
    for (uint32_t i = 0; i < count && !beyond; ++i) {
      const elf_phdr_rec *p = &phdrs[i];
      if (p->p_filesz == 0) continue;
      if (file_size == 0 || p->p_filesz > file_size || p->p_offset > file_size - p->p_filesz) beyond = true;
    }
    // Without a section header table the dynamic segment is the only way to the symbols. It is
    // followed only if every segment passed the bounds test above, and only the first PT_DYNAMIC
    // entry is used. A failure there fails the whole probe.
    if (!beyond && eh->e_shoff == 0 && eh->e_shstrndx == 0) {
      for (uint32_t i = 0; i < count; ++i) {
        if (phdrs[i].p_type != PT_DYNAMIC) continue;
        if (phdrs[i].p_filesz != 0 &&
            !_vek_elf_read_dt_dynamic_symbols(f, &phdrs[i], phdrs, count, file_size))
          return nullptr;
        break;
      }
    }
  }

  // Sections.
  if (eh->e_shstrndx != 0 && eh->e_shoff >= cls.ehdr_size) {
    // The expected number of sections is announced before the first is made. Index 0 is the null
    // section and gets no section record.
    vek_hash_expect(&f->section_table, d->section_count);
    for (uint32_t i = 1; i < d->section_count; ++i)
      if (!vek_elf_make_section_for_index(f, i)) return nullptr;
    // Runs after the loop because links and groups may refer to sections with higher indices than
    // their own.
    if (!_vek_elf_link_order_and_groups(f)) return wrong_format();
  }

  // The backend's check, the entry address, and relocation sections of
  // debugging sections marked as debugging themselves.
  if (be->object_check_hook && !be->object_check_hook(f)) return wrong_format();
  // Set only after the backend has accepted the file, so its hook must take the entry address from
  // the file header.
  f->entry_address = eh->e_entry;
  for (vek_section_record *s = f->first_section; s; s = s->next) {
    vek_elf_section_rec *es = elf_section_data(s);
    if (!es) continue;
    const elf_shdr_rec *h = &es->own_header;
    // For a relocation section sh_info names the section it applies to; 0 names none, as in
    // relocations that serve the whole file. The pass follows section creation because that target
    // may come later in the file.
    if ((h->sh_type != SHT_REL && h->sh_type != SHT_RELA) || h->sh_info == 0) continue;
    vek_section_record *target = vek_elf_section_of_index(f, h->sh_info);
    if (target && (target->flags & VEK_SECF_DEBUGGING)) s->flags |= VEK_SECF_DEBUGGING;
  }
  return _vek_no_cleanup;
}

}  // namespace

// Needs at least four bytes and answers false for fewer, without reading them.
bool vek_elf_object_lead(vek *, const unsigned char *head, size_t length) {
  return length >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// ---------------------------------------------------------------------------
// Exported per-class functions

#define VEK_ELF_CLASS_FUNCTIONS(N)                                                                             \
  void vek_elf##N##_ehdr_to_internal(vek *f, const void *x, elf_ehdr_rec *r) {                                 \
    elf_conv<elf##N##_traits>::ehdr_in(f, x, r);                                                               \
  }                                                                                                            \
  void vek_elf##N##_ehdr_to_external(vek *f, const elf_ehdr_rec *r, void *x) {                                 \
    elf_conv<elf##N##_traits>::ehdr_out(f, r, x);                                                              \
  }                                                                                                            \
  void vek_elf##N##_shdr_to_internal(vek *f, const void *x, elf_shdr_rec *r) {                                 \
    convert_section_header<elf##N##_traits>(f, x, r, vek_size_limit(f));                                       \
  }                                                                                                            \
  void vek_elf##N##_shdr_to_external(vek *f, const elf_shdr_rec *r, void *x) {                                 \
    elf_conv<elf##N##_traits>::shdr_out(f, r, x);                                                              \
  }                                                                                                            \
  void vek_elf##N##_phdr_to_internal(vek *f, const void *x, elf_phdr_rec *r) {                                 \
    elf_conv<elf##N##_traits>::phdr_in(f, x, r);                                                               \
  }                                                                                                            \
  void vek_elf##N##_phdr_to_external(vek *f, const elf_phdr_rec *r, void *x) {                                 \
    elf_conv<elf##N##_traits>::phdr_out(f, r, x);                                                              \
  }                                                                                                            \
  bool vek_elf##N##_symbol_to_internal(vek *f, const void *x, const void *w, elf_sym_rec *r) {                 \
    return elf_conv<elf##N##_traits>::sym_in(f, x, w, r);                                                      \
  }                                                                                                            \
  void vek_elf##N##_swap_symbol_out(vek *f, const elf_sym_rec *r, void *x, void *w) {                          \
    elf_conv<elf##N##_traits>::sym_out(f, r, x, w);                                                            \
  }                                                                                                            \
  void vek_elf##N##_rel_to_internal(vek *f, const void *x, elf_rela_rec *r) {                                  \
    elf_conv<elf##N##_traits>::rel_in(f, x, r);                                                                \
  }                                                                                                            \
  void vek_elf##N##_rela_to_internal(vek *f, const void *x, elf_rela_rec *r) {                                 \
    elf_conv<elf##N##_traits>::rela_in(f, x, r);                                                               \
  }                                                                                                            \
  void vek_elf##N##_rel_to_external(vek *f, const elf_rela_rec *r, void *x) {                                  \
    elf_conv<elf##N##_traits>::rel_out(f, r, x);                                                               \
  }                                                                                                            \
  void vek_elf##N##_rela_to_external(vek *f, const elf_rela_rec *r, void *x) {                                 \
    elf_conv<elf##N##_traits>::rela_out(f, r, x);                                                              \
  }                                                                                                            \
  void vek_elf##N##_dyn_to_internal(vek *f, const void *x, elf_dyn_rec *r) {                                   \
    elf_conv<elf##N##_traits>::dyn_in(f, x, r);                                                                \
  }                                                                                                            \
  void vek_elf##N##_dyn_to_external(vek *f, const elf_dyn_rec *r, void *x) {                                   \
    elf_conv<elf##N##_traits>::dyn_out(f, r, x);                                                               \
  }                                                                                                            \
  void vek_elf##N##_chdr_to_internal(vek *f, const void *x, elf_chdr_rec *r) {                                 \
    elf_conv<elf##N##_traits>::chdr_in(f, x, r);                                                               \
  }                                                                                                            \
  void vek_elf##N##_chdr_to_external(vek *f, const elf_chdr_rec *r, void *x) {                                 \
    elf_conv<elf##N##_traits>::chdr_out(f, r, x);                                                              \
  }                                                                                                            \
  vek_cleanup_fn vek_elf##N##_match_object(vek *f) { return match_object<elf##N##_traits>(f); }
// Each expansion defines the whole exported set for one class, and the two operations records
// below point into these sets. Section headers go through convert_section_header rather than
// shdr_in, so an outside caller also gets the warning about contents past the end of the file.
VEK_ELF_CLASS_FUNCTIONS(64)
VEK_ELF_CLASS_FUNCTIONS(32)
#undef VEK_ELF_CLASS_FUNCTIONS

const elf_class_ops elf64_class_ops = {
    .ehdr_size = 64,
    .phdr_size = 56,
    .shdr_size = 64,
    .rel_size = 16,
    .rela_size = 24,
    .sizeof_sym = 24,
    .dyn_size = 16,
    .note_header_size = 13,
    .hash_entry_size = 4,
    .relocs_per_external = 1,
    .address_bits = 64,
    .file_align_log2 = 3,
    .class_byte = 2,
    .version_byte = 1,
    .chdr_size = 24,
    .write_program_headers = vek_elf64_emit_program_headers,
    .write_headers = vek_elf64_emit_file_and_section_headers,
    .digest_contents = vek_elf64_digest_contents,
    .write_section_relocs = vek_elf64_write_relocs,
    .symbol_in = vek_elf64_symbol_to_internal,
    .symbol_out = vek_elf64_swap_symbol_out,
    .read_reloc_table = vek_elf64_load_reloc_table,
    .read_symbol_table = vek_elf64_load_symbol_table,
    .dyn_in = vek_elf64_dyn_to_internal,
    .dyn_out = vek_elf64_dyn_to_external,
    .rel_in = vek_elf64_rel_to_internal,
    .rel_out = vek_elf64_rel_to_external,
    .rela_in = vek_elf64_rela_to_internal,
    .rela_out = vek_elf64_rela_to_external,
    .chdr_in = vek_elf64_chdr_to_internal,
    .chdr_out = vek_elf64_chdr_to_external,
};

// The sizes must agree with elf32_traits, because match_object steps through tables with them
// while the converters use the offsets. The last field plus its width gives the size: a section
// header ends at 36 + 4 = 40, a symbol at 14 + 2 = 16, a RELA entry at 8 + 4 = 12.
const elf_class_ops elf32_class_ops = {
    .ehdr_size = 52,
    .phdr_size = 32,
    .shdr_size = 40,
    .rel_size = 8,
    .rela_size = 12,
    .sizeof_sym = 16,
    .dyn_size = 8,
    .note_header_size = 13,
    .hash_entry_size = 4,
    .relocs_per_external = 1,
    .address_bits = 32,
    .file_align_log2 = 2,
    .class_byte = 1,
    .version_byte = 1,
    .chdr_size = 12,
    .write_program_headers = vek_elf32_emit_program_headers,
    .write_headers = vek_elf32_emit_file_and_section_headers,
    .digest_contents = vek_elf32_digest_contents,
    .write_section_relocs = vek_elf32_write_relocs,
    .symbol_in = vek_elf32_symbol_to_internal,
    .symbol_out = vek_elf32_swap_symbol_out,
    .read_reloc_table = vek_elf32_load_reloc_table,
    .read_symbol_table = vek_elf32_load_symbol_table,
    .dyn_in = vek_elf32_dyn_to_internal,
    .dyn_out = vek_elf32_dyn_to_external,
    .rel_in = vek_elf32_rel_to_internal,
    .rel_out = vek_elf32_rel_to_external,
    .rela_in = vek_elf32_rela_to_internal,
    .rela_out = vek_elf32_rela_to_external,
    .chdr_in = vek_elf32_chdr_to_internal,
    .chdr_out = vek_elf32_chdr_to_external,
};

// ---------------------------------------------------------------------------
// Version records (the same external layout in both classes)

void _vek_elf_verdef_to_internal(vek *f, const void *x, elf_verdef_ext_rec *r) {
  // A record of 20 bytes made only of 16- and 32-bit fields, which is why one function serves both
  // classes. vd_aux and vd_next are byte distances from the start of this record and are copied
  // unchecked; whoever follows them must bound them and stop at a vd_next of 0.
  r->vd_version = (uint16_t)h16(f, x, 0);
  r->vd_flags = (uint16_t)h16(f, x, 2);
  r->vd_ndx = (uint16_t)h16(f, x, 4);
  r->vd_cnt = (uint16_t)h16(f, x, 6);
  r->vd_hash = h32(f, x, 8);
  r->vd_aux = h32(f, x, 12);
  r->vd_next = h32(f, x, 16);
}
void _vek_elf_verdef_to_external(vek *f, const elf_verdef_ext_rec *r, void *x) {
  p16(f, r->vd_version, x, 0);
  p16(f, r->vd_flags, x, 2);
  p16(f, r->vd_ndx, x, 4);
  p16(f, r->vd_cnt, x, 6);
  p32(f, r->vd_hash, x, 8);
  p32(f, r->vd_aux, x, 12);
  p32(f, r->vd_next, x, 16);
}
void _vek_elf_verdaux_to_internal(vek *f, const void *x, elf_verdaux_ext_rec *r) {
  // vda_name is an offset into the linked string table, and vda_next counts from this 8-byte
  // record, not from its verdef.
  r->vda_name = h32(f, x, 0);
  r->vda_next = h32(f, x, 4);
}
void _vek_elf_verdaux_to_external(vek *f, const elf_verdaux_ext_rec *r, void *x) {
  p32(f, r->vda_name, x, 0);
  p32(f, r->vda_next, x, 4);
}
void _vek_elf_verneed_to_internal(vek *f, const void *x, elf_verneed_ext_rec *r) {
  // 16 bytes, one per needed file. vn_cnt says how many vernaux records follow the chain that
  // starts vn_aux bytes from here.
  r->vn_version = (uint16_t)h16(f, x, 0);
  r->vn_cnt = (uint16_t)h16(f, x, 2);
  r->vn_file = h32(f, x, 4);
  r->vn_aux = h32(f, x, 8);
  r->vn_next = h32(f, x, 12);
}
void _vek_elf_verneed_to_external(vek *f, const elf_verneed_ext_rec *r, void *x) {
  p16(f, r->vn_version, x, 0);
  p16(f, r->vn_cnt, x, 2);
  p32(f, r->vn_file, x, 4);
  p32(f, r->vn_aux, x, 8);
  p32(f, r->vn_next, x, 12);
}
void _vek_elf_vernaux_to_internal(vek *f, const void *x, elf_vernaux_ext_rec *r) {
  // vna_other is the version index that versym entries use to refer to this requirement, so it
  // must survive the conversion exactly.
  r->vna_hash = h32(f, x, 0);
  r->vna_flags = (uint16_t)h16(f, x, 4);
  r->vna_other = (uint16_t)h16(f, x, 6);
  r->vna_name = h32(f, x, 8);
  r->vna_next = h32(f, x, 12);
}
void _vek_elf_vernaux_to_external(vek *f, const elf_vernaux_ext_rec *r, void *x) {
  p32(f, r->vna_hash, x, 0);
  p16(f, r->vna_flags, x, 4);
  p16(f, r->vna_other, x, 6);
  p32(f, r->vna_name, x, 8);
  p32(f, r->vna_next, x, 12);
}
void _vek_elf_versym_to_internal(vek *f, const void *x, elf_versym_ext_rec *r) {
  // The full 16 bits are kept. The top bit marks a hidden version and the lower 15 are the index,
  // so a reader must mask before looking the index up: 0x8003 is the hidden version 3.
  r->vs_vers = (uint16_t)h16(f, x, 0);
}
void _vek_elf_versym_to_external(vek *f, const elf_versym_ext_rec *r, void *x) { p16(f, r->vs_vers, x, 0); }
