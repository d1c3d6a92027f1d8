// Small helpers of the CTF library: intrusive lists, ELF symbols as the
// library sees them, growing heap strings, the open functions' error
// out-parameter and the hexadecimal SHA-1 digest.
//
// ELF symbol entries arrive in the symbol section's byte order (the ELF
// gABI's Elf32_Sym and Elf64_Sym layouts) and are read through the bounded
// reader; a name offset past the external string table, or a name the table
// does not end, gives the empty name.
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

void ctf_list_push_back(ctf_list *head, void *element) {
  auto *e = static_cast<ctf_list *>(element);
  ctf_list *last = head->prev;
  head->prev = e;
  e->prev = last;
  e->next = nullptr;
  if (last)
    last->next = e;
  else
    head->next = e;
}

void ctf_list_push_front(ctf_list *head, void *element) {
  auto *e = static_cast<ctf_list *>(element);
  ctf_list *first = head->next;
  head->next = e;
  e->next = first;
  e->prev = nullptr;
  if (first)
    first->prev = e;
  else
    head->prev = e;
}

void ctf_list_unlink(ctf_list *head, void *element) {
  auto *e = static_cast<ctf_list *>(element);
  if (e->prev)
    e->prev->next = e->next;
  else
    head->next = e->next;
  if (e->next)
    e->next->prev = e->prev;
  else
    head->prev = e->prev;
  e->prev = e->next = nullptr;
}

bool ctf_list_is_empty(const ctf_list *head) { return !head->next && !head->prev; }

void ctf_list_take_all(ctf_list *dest, ctf_list *src) {
  if (ctf_list_is_empty(src)) return;
  if (ctf_list_is_empty(dest)) {
    *dest = *src;
  } else {
    dest->prev->next = src->next;
    src->next->prev = dest->prev;
    dest->prev = src->prev;
  }
  src->prev = src->next = nullptr;
}

namespace {

const char *ctf_symbol_name(const ctf_dict *dict, uint32_t offset) {
  const ctf_strs &t = dict->ctf_strtabs[CTF_STRTAB_1];
  if (!t.cts_strs || offset >= t.cts_len) return "";
  const char *s = vek_table_string(reinterpret_cast<const unsigned char *>(t.cts_strs), t.cts_len, offset);
  return s ? s : "";
}

void ctf_symbol_fill(const ctf_dict *dict, ctf_symbol_desc *out, uint32_t name, uint8_t info, uint16_t shndx,
                     uint32_t value, uint32_t symidx) {
  out->st_name = ctf_symbol_name(dict, name);
  out->st_nameidx = 0;
  out->st_nameidx_set = 0;
  out->st_symidx = symidx;
  out->st_shndx = shndx;
  out->st_type = info & 0xf;
  out->st_value = value;
}

}  // namespace

ctf_symbol_desc *ctf_symbol_from_elf32(const ctf_dict *dict, ctf_symbol_desc *out, const unsigned char *sym,
                                       uint32_t symidx) {
  vek_reader r = vek_reader_make(sym, CTF_ELF32_SYM_SIZE, !dict->ctf_symsect_is_little);
  uint32_t name = vek_reader_u32(&r);
  uint32_t value = vek_reader_u32(&r);
  vek_reader_skip(&r, 4);  // size
  uint8_t info = vek_reader_u8(&r);
  vek_reader_skip(&r, 1);  // other
  uint16_t shndx = vek_reader_u16(&r);
  ctf_symbol_fill(dict, out, name, info, shndx, value, symidx);
  return out;
}

ctf_symbol_desc *ctf_symbol_from_elf64(const ctf_dict *dict, ctf_symbol_desc *out, const unsigned char *sym,
                                       uint32_t symidx) {
  vek_reader r = vek_reader_make(sym, CTF_ELF64_SYM_SIZE, !dict->ctf_symsect_is_little);
  uint32_t name = vek_reader_u32(&r);
  uint8_t info = vek_reader_u8(&r);
  vek_reader_skip(&r, 1);  // other
  uint16_t shndx = vek_reader_u16(&r);
  uint64_t value = vek_reader_u64(&r);
  // Users of the value only ask whether the symbol has one: a value whose
  // low 32 bits are all zero still counts as one.
  uint32_t v32 = value == 0 ? 0 : static_cast<uint32_t>(value) ? static_cast<uint32_t>(value) : 1;
  ctf_symbol_fill(dict, out, name, info, shndx, v32, symidx);
  return out;
}

char *ctf_str_concat(char *s, const char *append) {
  if (!append) return s;
  size_t have = s ? std::strlen(s) : 0;
  size_t add = std::strlen(append);
  auto *grown = static_cast<char *>(std::realloc(s, have + add + 1));
  if (!grown) return nullptr;
  std::memcpy(grown + have, append, add + 1);
  return grown;
}

char *ctf_str_concat_or_keep(char *s, const char *append) {
  char *grown = ctf_str_concat(s, append);
  return grown ? grown : s;
}

ctf_dict *ctf_set_open_error(int *errp, int code) {
  if (errp) *errp = code;
  return nullptr;
}

char *ctf_sha1_finish_hex(sha160_context *ctx, char *buf) {
  unsigned char digest[SHA160_DIGEST_SIZE];
  sha160_finish(ctx, digest);
  if (!buf) return buf;
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < SHA160_DIGEST_SIZE; ++i) {
    buf[2 * i] = hex[digest[i] >> 4];
    buf[2 * i + 1] = hex[digest[i] & 0xf];
  }
  buf[2 * SHA160_DIGEST_SIZE] = '\0';
  return buf;
}
