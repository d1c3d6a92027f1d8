// Complex relocations of an ELF link: the prefix expressions some
// assemblers store as the name of the symbol a relocation refers to, their
// evaluation with symbol and section operands resolved against the link;
// the self-describing field such a relocation stores into (its addend says
// where and how); and the relocations a front end asks for as link-order
// items of an output section.
//
// Expression texts come from input files: every step checks the length it
// is about to read against what is left of the text, and names are limited
// to 4096 bytes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek/elf/elf-link-final.h"
#include "vek/libvek.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

constexpr size_t k_complex_name_max = 4096;

uint64_t get_value(uint32_t word, uint32_t chunk, vek *file, const unsigned char *place) {
  if (chunk > 8 || word < chunk || chunk == 0 || word % chunk != 0 || !file || !place) {
    VEK_ASSERT(false);
    return 0;
  }
  if (chunk == 8 && word != 8) VEK_ASSERT(word == 8);
  const bool big = vek_data_big_endian(file);
  uint64_t x = 0;
  for (uint32_t i = 0; i < word / chunk; ++i, place += chunk) {
    uint64_t c;
    switch (chunk) {
      case 1: c = *place; break;
      case 2: c = big ? vek_read_be16(place) : vek_read_le16(place); break;
      case 4: c = big ? vek_read_be32(place) : vek_read_le32(place); break;
      case 8: c = big ? vek_read_be64(place) : vek_read_le64(place); break;
      default: VEK_INTERNAL_ABORT();
    }
    x = chunk == 8 ? c : (x << (8 * chunk)) | c;
  }
  return x;
}

void put_value(uint32_t word, uint32_t chunk, vek *file, uint64_t x, unsigned char *place) {
  const bool big = vek_data_big_endian(file);
  if (chunk == 0 || word < chunk) return;
  for (int64_t i = (int64_t)(word / chunk) - 1; i >= 0; --i) {
    unsigned char *p = place + (uint64_t)i * chunk;
    switch (chunk) {
      case 1: *p = (unsigned char)x; x >>= 8; break;
      case 2: big ? vek_write_be16(x, p) : vek_write_le16(x, p); x >>= 16; break;
      case 4: big ? vek_write_be32(x, p) : vek_write_le32(x, p); x >>= 32; break;
      case 8: big ? vek_write_be64(x, p) : vek_write_le64(x, p); x = 0; break;
      default: VEK_INTERNAL_ABORT();
    }
  }
}

// Operators in recognition order: two-character forms before their
// one-character prefixes.
const char *const k_operators[] = {"0-", "<<", ">>", "==", "!=", "<=", ">=", "&&", "||", "~", "!",
                                   "*",  "/",  "%",  "^",  "|",  "&",  "+",  "-",  "<", ">"};

bool is_unary(const char *op) { return !std::strcmp(op, "0-") || !std::strcmp(op, "~") || !std::strcmp(op, "!"); }

}  // namespace

bool _vek_elf_text_starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool _vek_elf_resolve_complex_symbol(const char *name, vek *input, elf_final_link_state *f, uint64_t *result,
                                     elf_sym_rec *locals, uint64_t local_count) {
  vek_elf_file_data *d = elf_data(input);
  for (uint64_t i = 0; locals && i < local_count; ++i) {
    elf_sym_rec *s = &locals[i];
    if ((s->st_info >> 4) != 0) continue;
    const char *n = vek_elf_string_at(input, d->symtab_header.sh_link, (uint32_t)s->st_name);
    if (!n || std::strcmp(n, name) != 0) continue;
    vek_section_record *sec = f->local_sections ? f->local_sections[i] : nullptr;
    if (!sec) return false;
    elf_sym_rec copy = *s;
    uint64_t v = _vek_elf_local_symbol_rel_address(input, &copy, &sec, 0);
    *result = v + sec->out_offset + (sec->out_section ? sec->out_section->vma : 0);
    return true;
  }
  if (!f->info->link_table) return false;
  vek_link_sym *h = vek_link_table_find(f->info->link_table, name, false, false, true);
  if (h && (h->kind == VEK_LS_DEFINED || h->kind == VEK_LS_DEF_WEAK) && h->u2.section) {
    vek_section_record *s = h->u2.section;
    *result = h->u3.value + s->out_offset + (s->out_section ? s->out_section->vma : 0);
    return true;
  }
  return false;
}

bool _vek_elf_resolve_complex_section(const char *name, vek_section_record *first, uint64_t *result, vek *input) {
  for (vek_section_record *s = first; s; s = s->next) {
    if (std::strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  }
  for (vek_section_record *s = first; s; s = s->next) {
    size_t len = std::strlen(s->name);
    if (std::strncmp(s->name, name, len) == 0 && _vek_elf_text_starts_with(name + len, ".end")) {
      uint32_t opb = vek_octets_per_unit(input, s);
      *result = s->vma + s->size / (opb ? opb : 1);
      return true;
    }
  }
  return false;
}

bool _vek_elf_eval_complex_symbol(uint64_t *result, const char **text, vek *input, elf_final_link_state *f,
                                  uint64_t dot, elf_sym_rec *locals, uint64_t local_count, bool is_signed) {
  const char *p = *text;
  // A complex symbol's name is an expression in prefix form; only the
  // first k_complex_name_max + 1 bytes are ever looked at.
  size_t left = strnlen(p, k_complex_name_max + 1);
  if (left == 0 || left > k_complex_name_max) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  const char *end = p + left;
  // An operand: the place's address ('.'), a hexadecimal number ('#'), or
  // a symbol or section named by length ('s' tries the symbols first,
  // 'S' the sections); anything else is an operator.
  if (*p == '.') {
    *result = dot;
    *text = p + 1;
    return true;
  }
  if (*p == '#') {
    char *stop = nullptr;
    errno = 0;
    *result = std::strtoull(p + 1, &stop, 16);
    *text = stop;
    return true;
  }
  if (*p == 's' || *p == 'S') {
    const bool symbol_first = *p == 's';
    char *stop = nullptr;
    unsigned long long length = std::strtoull(p + 1, &stop, 10);
    // One separator character follows the length.
    if (stop >= end || length + 1 > k_complex_name_max || length > (unsigned long long)(end - (stop + 1))) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    std::string name(stop + 1, (size_t)length);
    *text = stop + 1 + length;
    bool ok;
    vek_section_record *first = f->output->first_section;
    if (symbol_first) {
      ok = _vek_elf_resolve_complex_symbol(name.c_str(), input, f, result, locals, local_count) ||
           _vek_elf_resolve_complex_section(name.c_str(), first, result, input);
    } else {
      ok = _vek_elf_resolve_complex_section(name.c_str(), first, result, input) ||
           _vek_elf_resolve_complex_symbol(name.c_str(), input, f, result, locals, local_count);
    }
    if (!ok) {
      _vek_report_error("undefined %s reference in complex symbol: %s", symbol_first ? "symbol" : "section",
                        name.c_str());
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    return true;
  }
  const char *op = nullptr;
  for (const char *o : k_operators) {
    if (_vek_elf_text_starts_with(p, o)) {
      op = o;
      break;
    }
  }
  if (!op) {
    _vek_report_error("unknown operator '%c' in complex symbol", *p);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  // An operator's operands follow it (after an optional ':'), a binary
  // one's separated by one character.
  p += std::strlen(op);
  if (*p == ':') ++p;
  uint64_t a = 0, b = 0;
  if (!_vek_elf_eval_complex_symbol(&a, &p, input, f, dot, locals, local_count, is_signed)) return false;
  if (!is_unary(op)) {
    if (*p == '\0') {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    ++p;
    if (!_vek_elf_eval_complex_symbol(&b, &p, input, f, dot, locals, local_count, is_signed)) return false;
  }
  *text = p;
  // The operation, signed or unsigned as the symbol's type says.
  const int64_t sa = (int64_t)a, sb = (int64_t)b;
  auto is = [&](const char *s) { return std::strcmp(op, s) == 0; };
  if (is("0-")) *result = 0 - a;
  else if (is("<<")) *result = b >= 64 ? 0 : a << b;
  else if (is(">>")) {
    if (b >= 64)
      *result = is_signed && sa < 0 ? ~0ull : 0;
    else
      *result = is_signed ? (uint64_t)(sa >> b) : a >> b;
  } else if (is("==")) *result = a == b;
  else if (is("!=")) *result = a != b;
  else if (is("<=")) *result = is_signed ? sa <= sb : a <= b;
  else if (is(">=")) *result = is_signed ? sa >= sb : a >= b;
  else if (is("&&")) *result = a && b;
  else if (is("||")) *result = a || b;
  else if (is("~")) *result = ~a;
  else if (is("!")) *result = a == 0;
  else if (is("*")) *result = a * b;
  else if (is("/") || is("%")) {
    if (b == 0) {
      _vek_report_error("division by zero");
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    if (is_signed) {
      // The one quotient that does not fit wraps as the hardware would.
      if (sb == -1)
        *result = is("/") ? 0 - a : 0;
      else
        *result = is("/") ? (uint64_t)(sa / sb) : (uint64_t)(sa % sb);
    } else {
      *result = is("/") ? a / b : a % b;
    }
  } else if (is("^")) *result = a ^ b;
  else if (is("|")) *result = a | b;
  else if (is("&")) *result = a & b;
  else if (is("+")) *result = a + b;
  else if (is("-")) *result = a - b;
  else if (is("<")) *result = is_signed ? sa < sb : a < b;
  else if (is(">")) *result = is_signed ? sa > sb : a > b;
  return true;
}

vek_reloc_result vek_elf_store_complex_reloc_field(vek *input, vek_section_record *section, unsigned char *contents,
                                                   const elf_rela_rec *reloc, uint64_t value) {
  const uint64_t addend = (uint64_t)reloc->r_addend;
  const uint32_t start = addend & 0x3f;
  const uint32_t length = (addend >> 6) & 0x3f;
  const uint32_t word = (addend >> 18) & 0xf;
  const uint32_t chunk = (addend >> 22) & 0xf;
  const bool lsb0 = (addend >> 27) & 1;
  const bool is_signed = (addend >> 28) & 1;
  const bool truncate = (addend >> 29) & 1;
  const uint64_t mask = length ? ((((uint64_t)1 << (length - 1)) - 1) << 1) | 1 : 0;
  const int64_t shift = lsb0 ? (int64_t)start + 1 - (int64_t)length : 8 * (int64_t)word - (start + length);
  uint32_t opb = vek_octets_per_unit(input, section);
  uint64_t octets = reloc->r_offset * (opb ? opb : 1);
  if (word == 0 || octets > section->size || word > section->size - octets || shift < 0 || shift >= 64) {
    // The field is not inside the section or cannot be placed in its word.
    return VEK_RS_OUT_OF_RANGE;
  }
  unsigned char *place = contents + octets;
  uint64_t x = get_value(word, chunk, input, place);
  vek_reloc_result status = VEK_RS_OK;
  if (!truncate)
    status = vek_check_overflow(is_signed ? VEK_OVF_SIGNED : VEK_OVF_UNSIGNED, length, 0, 8 * word, value);
  x = (x & ~(mask << shift)) | ((value & mask) << shift);
  put_value(word, chunk, input, x, place);
  return status;
}

bool elf_reloc_link_order(vek *output, vek_link_params *info, vek_section_record *os, vek_link_order_item *item) {
  const elf_class_ops *cls = elf_class_of(output);
  vek_link_order_reloc *r = item->u.reloc;
  // The relocation the front end asked for, by its generic code.
  const vek_reloc_howto *howto = r ? vek_howto_for_code(output, r->code) : nullptr;
  if (!howto) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  uint64_t addend = r->addend;
  // It goes into the next slot of the output section's REL (or else RELA)
  // relocations.
  vek_elf_section_rec *es = elf_section_data(os);
  elf_reloc_data *data = es && es->rel.header ? &es->rel : es && es->rela.header ? &es->rela : nullptr;
  if (!data) {
    VEK_ASSERT(data != nullptr);
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  const uint64_t room = data->header->sh_entsize ? data->header->sh_size / data->header->sh_entsize : 0;
  if (data->count >= room) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  vek_elf_link_sym **slot = data->link_symbols ? &data->link_symbols[data->count] : nullptr;
  // The symbol: a section's own symbol, a defined symbol turned into its
  // output section's (the addend takes its address), or a global whose
  // index is known only once globals are written (marked as needed).
  uint64_t index = 0;
  const char *target_name;
  if (item->kind == VEK_LO_SECTION_RELOC) {
    vek_section_record *target = r->target.section;
    index = target ? (uint64_t)target->target_index : 0;
    VEK_ASSERT(index != 0);
    target_name = target ? target->name : "";
    if (slot) *slot = nullptr;
  } else {
    target_name = r->target.name;
    auto *h = reinterpret_cast<vek_elf_link_sym *>(
        vek_link_find_wrapped(output, info, r->target.name, false, false, true));
    if (h && (h->base.kind == VEK_LS_DEFINED || h->base.kind == VEK_LS_DEF_WEAK) && h->base.u2.section &&
        h->base.u2.section->out_section) {
      vek_section_record *s = h->base.u2.section;
      index = (uint64_t)s->out_section->target_index;
      if (slot) *slot = nullptr;
      addend += s->out_section->vma + s->out_offset;
    } else if (h) {
      h->symtab_index = -2;
      if (slot) *slot = h;
    } else if (info->callbacks && info->callbacks->on_unattached_reloc) {
      info->callbacks->on_unattached_reloc(info, r->target.name, nullptr, nullptr, 0);
    }
  }
  // A REL-style relocation keeps its addend in the section's bytes.
  if (howto->addend_in_place && addend != 0) {
    uint64_t size = howto->size_bytes;
    auto *buf = static_cast<unsigned char *>(vek_heap_alloc_zeroed(size ? size : 1));
    if (!buf) return false;
    vek_reloc_result rs = _vek_relocate_contents(howto, output, addend, buf);
    if (rs == VEK_RS_OVERFLOW) {
      if (info->callbacks && info->callbacks->on_reloc_overflow)
        info->callbacks->on_reloc_overflow(info, nullptr, target_name, howto->name, addend, nullptr, nullptr, 0);
    } else if (rs != VEK_RS_OK) {
      std::free(buf);
      VEK_INTERNAL_ABORT();
    }
    uint32_t opb = vek_octets_per_unit(output, os);
    bool ok = vek_section_put_bytes(output, os, buf, item->offset * (opb ? opb : 1), size);
    std::free(buf);
    if (!ok) return false;
  }
  // The relocation itself, at the item's offset (an address unless the
  // output is relocatable).
  uint64_t offset = item->offset;
  if (info->output_kind != VEK_LINK_OUTPUT_RELOCATABLE) offset += os->vma;
  elf_rela_rec out[3] = {};
  const uint32_t per = cls->relocs_per_external ? cls->relocs_per_external : 1;
  for (uint32_t k = 0; k < per && k < 3; ++k) out[k].r_offset = offset;
  out[0].r_info = cls->address_bits == 64 ? vek_elf64_r_info(index, howto->type) : vek_elf32_r_info(index, howto->type);
  unsigned char *p = data->header->contents + (uint64_t)data->count * data->header->sh_entsize;
  if (data->header->sh_type == SHT_REL) {
    cls->rel_out(output, out, p);
  } else {
    out[0].r_addend = (int64_t)addend;
    cls->rela_out(output, out, p);
  }
  ++data->count;
  return true;
}
