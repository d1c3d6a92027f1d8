// Object attributes (SHT_GNU_ATTRIBUTES, the "A" format): per-vendor
// tagged integers and strings kept per file, parsed from an input section,
// sized and written for an output, and copied between files.
//
// Traps: every length in the section (vendor sub-section, sub-subsection)
// is cut to what remains before it is used; tags and integers are ULEB128
// read through the bounded reader, a number cut by an end keeping the bits
// before it; strings may lack their NUL at the end of a sub-subsection and
// are then cut there. Only the "gnu" vendor occurs with this library's
// targets; the processor vendor is the backend's.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

constexpr uint32_t k_inline_tags = ELF_OBJ_ATTR_SLOTS;  // tags 0 to 76 inline

// The processor vendor exists only for a backend that names it and knows
// its tags' argument kinds.
bool processor_vendor(const vek *f) {
  const elf_backend_record *be = elf_backend_of(f);
  return be->attr_vendor_name && be->attr_arg_type_hook;
}

const char *attr_vendor_name(vek *f, int vendor) {
  if (vendor == ELF_OBJ_ATTR_PROC) return processor_vendor(f) ? elf_backend_of(f)->attr_vendor_name : nullptr;
  return "gnu";
}

bool attr_is_default(const elf_attr_value &a) {
  if (a.attr_kind & ELF_ATTR_ERROR) return true;
  if (a.attr_kind & ELF_ATTR_NO_DEFAULT) return false;
  if ((a.attr_kind & ELF_ATTR_INT) && a.attr_int != 0) return false;
  if ((a.attr_kind & ELF_ATTR_STR) && a.attr_str && *a.attr_str) return false;
  return true;
}

uint32_t uleb_size(uint64_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

uint64_t attr_size(uint32_t tag, const elf_attr_value &a) {
  if (attr_is_default(a)) return 0;
  uint64_t n = uleb_size(tag);
  if (a.attr_kind & ELF_ATTR_INT) n += uleb_size(a.attr_int);
  if (a.attr_kind & ELF_ATTR_STR) n += std::strlen(a.attr_str ? a.attr_str : "") + 1;
  return n;
}

uint64_t vendor_size(vek *f, int vendor) {
  const char *name = attr_vendor_name(f, vendor);
  if (!name) return 0;
  vek_elf_file_data *d = elf_data(f);
  uint64_t n = 0;
  for (uint32_t tag = 2; tag < k_inline_tags; ++tag) n += attr_size(tag, d->obj_attributes[vendor][tag]);
  for (elf_attr_list_node *l = d->obj_attribute_lists[vendor]; l; l = l->next) n += attr_size(l->tag, l->value);
  return n == 0 ? 0 : n + std::strlen(name) + 10;
}

unsigned char *write_attr(unsigned char *p, uint32_t tag, const elf_attr_value &a) {
  if (attr_is_default(a)) return p;
  p = _vek_write_uleb128(p, p + 10, tag);
  if (a.attr_kind & ELF_ATTR_INT) p = _vek_write_uleb128(p, p + 10, a.attr_int);
  if (a.attr_kind & ELF_ATTR_STR) {
    size_t len = std::strlen(a.attr_str ? a.attr_str : "") + 1;
    std::memcpy(p, a.attr_str ? a.attr_str : "", len);
    p += len;
  }
  return p;
}

// The attribute record for TAG: its inline slot or a new list node.
elf_attr_value *attr_slot(vek *f, int vendor, uint32_t tag) {
  if (tag < k_inline_tags) return &elf_data(f)->obj_attributes[vendor][tag];
  return _vek_elf_attr_new_listed(f, vendor, tag);
}

const char *attr_copy_text(vek *f, const char *text, const char *end) {
  size_t len = end ? strnlen(text, (size_t)(end - text)) : std::strlen(text);
  auto *copy = static_cast<char *>(vek_pool_alloc(f, len + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, len);
  copy[len] = 0;
  return copy;
}

}  // namespace

elf_attr_value *_vek_elf_attr_new_listed(vek *f, int vendor, uint32_t tag) {
  vek_elf_file_data *d = elf_data(f);
  auto *node = static_cast<elf_attr_list_node *>(vek_pool_alloc_zeroed(f, sizeof(elf_attr_list_node)));
  if (!node) return nullptr;
  node->tag = tag;
  elf_attr_list_node **link = &d->obj_attribute_lists[vendor];
  while (*link && (*link)->tag <= tag) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return &node->value;
}

int _vek_elf_obj_attrs_arg_type(vek *f, int vendor, uint32_t tag) {
  if (vendor == ELF_OBJ_ATTR_PROC) {
    const elf_backend_record *be = elf_backend_of(f);
    return be->attr_arg_type_hook ? be->attr_arg_type_hook((int)tag) : 0;
  }
  if (vendor == ELF_OBJ_ATTR_GNU) {
    if (tag == 32) return ELF_ATTR_INT | ELF_ATTR_STR;
    return (tag & 1) ? ELF_ATTR_STR : ELF_ATTR_INT;
  }
  _vek_internal_abort("elf-attrs.c", 481, "_vek_elf_obj_attrs_arg_type");
}

uint32_t vek_elf_attr_get_int(vek *f, int vendor, uint32_t tag) {
  vek_elf_file_data *d = elf_data(f);
  if (tag < k_inline_tags) return d->obj_attributes[vendor][tag].attr_int;
  for (elf_attr_list_node *l = d->obj_attribute_lists[vendor]; l && l->tag <= tag; l = l->next)
    if (l->tag == tag) return l->value.attr_int;
  return 0;
}

elf_attr_value *vek_elf_attr_set_int(vek *f, int vendor, uint32_t tag, uint32_t value) {
  elf_attr_value *a = attr_slot(f, vendor, tag);
  if (!a) return nullptr;
  a->attr_kind = (uint32_t)_vek_elf_obj_attrs_arg_type(f, vendor, tag);
  a->attr_int = value;
  return a;
}

elf_attr_value *_vek_elf_attr_set_string(vek *f, int vendor, uint32_t tag, const char *text, const char *end) {
  elf_attr_value *a = attr_slot(f, vendor, tag);
  if (!a) return nullptr;
  a->attr_kind = (uint32_t)_vek_elf_obj_attrs_arg_type(f, vendor, tag);
  a->attr_str = attr_copy_text(f, text, end);
  return a->attr_str ? a : nullptr;
}

elf_attr_value *_vek_elf_attr_set_int_string(vek *f, int vendor, uint32_t tag, uint32_t value, const char *text,
                                             const char *end) {
  elf_attr_value *a = attr_slot(f, vendor, tag);
  if (!a) return nullptr;
  a->attr_kind = (uint32_t)_vek_elf_obj_attrs_arg_type(f, vendor, tag);
  a->attr_int = value;
  a->attr_str = attr_copy_text(f, text, end);
  return a->attr_str ? a : nullptr;
}

elf_attr_value *vek_elf_attr_set_string(vek *f, int vendor, uint32_t tag, const char *text) {
  return _vek_elf_attr_set_string(f, vendor, tag, text, nullptr);
}

elf_attr_value *vek_elf_attr_set_int_string(vek *f, int vendor, uint32_t tag, uint32_t value, const char *text) {
  return _vek_elf_attr_set_int_string(f, vendor, tag, value, text, nullptr);
}

uint64_t vek_elf_obj_attr_section_size(vek *f) {
  uint64_t n = vendor_size(f, ELF_OBJ_ATTR_PROC) + vendor_size(f, ELF_OBJ_ATTR_GNU);
  return n ? n + 1 : 0;
}

void vek_elf_set_obj_attr_contents(vek *f, unsigned char *buffer, uint64_t size) {
  const elf_backend_record *be = elf_backend_of(f);
  vek_elf_file_data *d = elf_data(f);
  unsigned char *p = buffer;
  *p++ = 'A';
  for (int vendor = ELF_OBJ_ATTR_PROC; vendor <= ELF_OBJ_ATTR_GNU; ++vendor) {
    uint64_t vsize = vendor_size(f, vendor);
    if (vsize == 0) continue;
    const char *name = attr_vendor_name(f, vendor);
    size_t nlen = std::strlen(name) + 1;
    unsigned char *start = p;
    f->target->data_store_32(vsize, p);
    std::memcpy(p + 4, name, nlen);
    p += 4 + nlen;
    *p++ = 1;
    f->target->data_store_32(vsize - 4 - nlen, p);
    p += 4;
    for (uint32_t i = 2; i < k_inline_tags; ++i) {
      uint32_t tag = be->attr_order_hook ? (uint32_t)be->attr_order_hook((int)i) : i;
      if (tag < k_inline_tags) p = write_attr(p, tag, d->obj_attributes[vendor][tag]);
    }
    for (elf_attr_list_node *l = d->obj_attribute_lists[vendor]; l; l = l->next) p = write_attr(p, l->tag, l->value);
    p = start + vsize;
  }
  if ((uint64_t)(p - buffer) != size) _vek_internal_abort("elf-attrs.c", 227, "vek_elf_set_obj_attr_contents");
}

namespace {

// One attribute of a file-wide sub-subsection: its tag, then an integer, a
// string or both as the tag's type says. A string without its NUL ends at
// the end of the sub-subsection.
void attr_read_one(vek *f, int vendor, vek_reader *r) {
  uint64_t tag = vek_reader_leb_partial(r, false);
  int kind = _vek_elf_obj_attrs_arg_type(f, vendor, (uint32_t)tag);
  const char *end = reinterpret_cast<const char *>(r->data + r->size);
  elf_attr_value *a = nullptr;
  if (kind == (ELF_ATTR_INT | ELF_ATTR_STR)) {
    uint64_t v = vek_reader_leb_partial(r, false);
    a = _vek_elf_attr_set_int_string(f, vendor, (uint32_t)tag, (uint32_t)v,
                                     reinterpret_cast<const char *>(r->data + r->off), end);
    vek_reader_cstring(r);
  } else if (kind == ELF_ATTR_STR) {
    a = _vek_elf_attr_set_string(f, vendor, (uint32_t)tag, reinterpret_cast<const char *>(r->data + r->off), end);
    vek_reader_cstring(r);
  } else if (kind == ELF_ATTR_INT) {
    uint64_t v = vek_reader_leb_partial(r, false);
    a = vek_elf_attr_set_int(f, vendor, (uint32_t)tag, (uint32_t)v);
    if (a) a->attr_kind = ELF_ATTR_INT;
  } else {
    _vek_internal_abort("elf-attrs.c", 620, "_vek_elf_parse_attributes");
  }
  if (!a) vek_show_error("error adding attribute");
}

}  // namespace

bool _vek_elf_parse_attributes(vek *f, elf_shdr_rec *hdr) {
  if (hdr->sh_size == 0) return true;
  uint64_t file_size = vek_size_limit(f);
  if (file_size != 0 && file_size < hdr->sh_size) {
    _vek_report_error("%pB: error: attribute section '%pA' too big: %#llx", f, hdr->section,
                      (unsigned long long)hdr->sh_size);
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return true;
  }
  unsigned char *buf = nullptr;
  if (hdr->section) {
    if (!vek_malloc_and_get_section(f, hdr->section, &buf)) return true;
  } else {
    buf = static_cast<unsigned char *>(vek_heap_alloc(hdr->sh_size));
    if (!buf) return true;
    if (hdr->sh_offset > (uint64_t)INT64_MAX || vek_io_seek(f, (int64_t)hdr->sh_offset, SEEK_SET) != 0 ||
        vek_io_read(buf, hdr->sh_size, f) != (int64_t)hdr->sh_size) {
      std::free(buf);
      return true;
    }
  }
  const elf_backend_record *be = elf_backend_of(f);
  vek_reader r = vek_reader_make(buf, hdr->sh_size, vek_data_big_endian(f));
  if (vek_reader_u8(&r) != 'A') {
    std::free(buf);
    return true;
  }
  while (vek_reader_left(&r) >= 4) {
    const uint64_t vstart = r.off;
    uint64_t len = vek_reader_u32(&r);
    if (len == 0) break;
    if (len > r.size - vstart) len = r.size - vstart;
    if (len <= 4) {
      _vek_report_error("%pB: error: attribute section length too small: %ld", f, (long)len);
      break;
    }
    const uint64_t vend = vstart + len;
    // The vendor name must end before the vendor's end and leave room after it.
    vek_reader name = vek_reader_sub(&r, r.off, vend);
    const char *vname = vek_reader_cstring(&name);
    if (!vname || vek_reader_at_end(&name)) break;
    int vendor = -1;
    if (processor_vendor(f) && std::strcmp(vname, be->attr_vendor_name) == 0)
      vendor = ELF_OBJ_ATTR_PROC;
    else if (std::strcmp(vname, "gnu") == 0)
      vendor = ELF_OBJ_ATTR_GNU;
    r.off = name.off;
    if (vendor < 0) {
      r.off = vend;
      continue;
    }
    bool stop = false, abandoned = false;
    while (r.off < vend) {
      // A sub-subsection's tag and size are bounded by the section, its
      // contents by the vendor's end.
      const uint64_t sstart = r.off;
      uint64_t stag = vek_reader_leb_partial(&r, false);
      if (vek_reader_left(&r) < 4) {
        stop = true;
        break;
      }
      uint64_t ssize = vek_reader_u32(&r);
      if (ssize > vend - sstart) ssize = vend - sstart;
      const uint64_t send = sstart + ssize;
      if (send < r.off) {
        // A size that ends before its own header: abandon this vendor and
        // go on from here.
        abandoned = true;
        break;
      }
      if (stag == 1) {
        vek_reader attrs = vek_reader_sub(&r, r.off, send);
        while (!vek_reader_at_end(&attrs)) attr_read_one(f, vendor, &attrs);
      }
      r.off = send;
    }
    if (stop) break;
    if (!abandoned && vend > r.off) r.off = vend;
  }
  std::free(buf);
  return true;
}

void _vek_elf_copy_obj_attributes(vek *in, vek *out) {
  if (!in->target || in->target->format_family != VEK_FLAVOUR_ELF || !out->target ||
      out->target->format_family != VEK_FLAVOUR_ELF || !elf_data(in) || !elf_data(out))
    return;
  vek_elf_file_data *di = elf_data(in), *dout = elf_data(out);
  for (int vendor = ELF_OBJ_ATTR_PROC; vendor <= ELF_OBJ_ATTR_GNU; ++vendor) {
    // A backend without the processor vendor's argument kinds has no
    // processor vendor: nothing of vendor 0 is copied.
    if (vendor == ELF_OBJ_ATTR_PROC && !processor_vendor(in)) continue;
    for (uint32_t tag = 2; tag < k_inline_tags; ++tag) {
      const elf_attr_value &a = di->obj_attributes[vendor][tag];
      elf_attr_value &b = dout->obj_attributes[vendor][tag];
      b.attr_kind = a.attr_kind;
      b.attr_int = a.attr_int;
      if (a.attr_str && *a.attr_str) {
        const char *copy = attr_copy_text(out, a.attr_str, nullptr);
        if (!copy) vek_show_error("error adding attribute");
        b.attr_str = copy;
      }
    }
    for (elf_attr_list_node *l = di->obj_attribute_lists[vendor]; l; l = l->next) {
      elf_attr_value *r = nullptr;
      switch (l->value.attr_kind & (ELF_ATTR_INT | ELF_ATTR_STR)) {
        case ELF_ATTR_INT:
          r = vek_elf_attr_set_int(out, vendor, l->tag, l->value.attr_int);
          break;
        case ELF_ATTR_STR:
          r = vek_elf_attr_set_string(out, vendor, l->tag, l->value.attr_str ? l->value.attr_str : "");
          break;
        case ELF_ATTR_INT | ELF_ATTR_STR:
          r = vek_elf_attr_set_int_string(out, vendor, l->tag, l->value.attr_int,
                                          l->value.attr_str ? l->value.attr_str : "");
          break;
        default:
          _vek_internal_abort("elf-attrs.c", 444, "_vek_elf_copy_obj_attributes");
      }
      if (!r) vek_show_error("error adding attribute");
    }
  }
}

// ---------------------------------------------------------------------------
// Link-time merging, for a backend that names a processor vendor. Tag 32
// (compatibility) says which toolchain must process a file's
// vendor-specific contents; only "gnu" is understood here.

namespace {

constexpr uint32_t k_tag_compatibility = 32;

const char *attr_text(const elf_attr_value &a) { return a.attr_str ? a.attr_str : ""; }

bool attr_has_value(const elf_attr_value &a) { return a.attr_int != 0 || a.attr_str; }

// Same integer, and no strings or equal strings.
bool attr_values_match(const elf_attr_value &a, const elf_attr_value &b) {
  if (a.attr_int != b.attr_int) return false;
  if (!a.attr_str && !b.attr_str) return true;
  return a.attr_str && b.attr_str && std::strcmp(a.attr_str, b.attr_str) == 0;
}

// The backend judges a processor attribute it has no merge rule for. A
// backend without that hook accepts it; the caller has already dropped the
// attribute from the output unless both files agree on it.
bool attr_unknown(vek *blamed, uint32_t tag) {
  const elf_backend_record *be = elf_backend_of(blamed);
  return !be->attr_unknown_hook || be->attr_unknown_hook(blamed, (int)tag);
}

}  // namespace

bool _vek_elf_attr_merge_compatibility(vek *in, vek_link_params *info) {
  static const elf_attr_value k_none{};
  vek_elf_file_data *din = elf_data(in);
  vek_elf_file_data *dout = info && info->output ? elf_data(info->output) : nullptr;
  if (!din) return true;
  for (int vendor = ELF_OBJ_ATTR_PROC; vendor <= ELF_OBJ_ATTR_GNU; ++vendor) {
    const elf_attr_value &a = din->obj_attributes[vendor][k_tag_compatibility];
    const elf_attr_value &b = dout ? dout->obj_attributes[vendor][k_tag_compatibility] : k_none;
    if (a.attr_int != 0 && std::strcmp(attr_text(a), "gnu") != 0) {
      _vek_report_error("error: %pB: object has vendor-specific contents that must be processed by the '%s' toolchain",
                        in, attr_text(a));
      return false;
    }
    if (a.attr_int != b.attr_int || (a.attr_int != 0 && std::strcmp(attr_text(a), attr_text(b)) != 0)) {
      _vek_report_error("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'", in, (int)a.attr_int,
                        attr_text(a), (int)b.attr_int, attr_text(b));
      return false;
    }
  }
  return true;
}

bool _vek_elf_attr_merge_unknown_tag(vek *in, vek *out, uint32_t tag) {
  if (tag >= k_inline_tags || !elf_data(in) || !elf_data(out)) return true;
  elf_attr_value &a = elf_data(in)->obj_attributes[ELF_OBJ_ATTR_PROC][tag];
  elf_attr_value &b = elf_data(out)->obj_attributes[ELF_OBJ_ATTR_PROC][tag];
  bool result = true;
  if (attr_has_value(b))
    result = attr_unknown(out, tag);
  else if (attr_has_value(a))
    result = attr_unknown(in, tag);
  if (!attr_values_match(a, b)) {
    b.attr_int = 0;
    b.attr_str = nullptr;
  }
  return result;
}

bool _vek_elf_attr_merge_unknown_list(vek *in, vek *out) {
  if (!elf_data(in) || !elf_data(out)) return true;
  const elf_attr_list_node *a = elf_data(in)->obj_attribute_lists[ELF_OBJ_ATTR_PROC];
  elf_attr_list_node **link = &elf_data(out)->obj_attribute_lists[ELF_OBJ_ATTR_PROC];
  bool result = true;
  while (a || *link) {
    elf_attr_list_node *b = *link;
    vek *blamed = nullptr;
    uint32_t tag = 0;
    if (b && (!a || a->tag > b->tag)) {
      // Only the output has the tag: it goes.
      blamed = out;
      tag = b->tag;
      *link = b->next;
    } else if (!b || a->tag < b->tag) {
      // Only the input has it: it is not taken over.
      blamed = in;
      tag = a->tag;
      a = a->next;
    } else {
      blamed = out;
      tag = b->tag;
      if (attr_values_match(a->value, b->value))
        link = &b->next;
      else
        *link = b->next;
      a = a->next;
    }
    if (result) result = attr_unknown(blamed, tag);
  }
  return result;
}
