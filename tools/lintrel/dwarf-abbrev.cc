// Abbreviation sets of .debug_abbrev (and .debug_abbrev.dwo, .trace_abbrev):
// parsing one set, the cache the unit walk fills, the section display, and
// the display names of tags, attributes and forms.
//
// Traps: a set ends at a 0 code, or silently at the end of its region right
// after a code; a region that ends inside an attribute list is "not zero
// terminated". DW_FORM_implicit_const carries a signed value in the
// abbreviation itself. Codes are looked up in constant time through a table
// by code, as large files have thousands of DIEs per set.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/lintrel/dbgmsg.h"
#include "tools/lintrel/dwarf.h"
#include "util/basic.h"
#include "util/dwconst.h"
#include "util/dwname.h"


namespace {

// Turns the raw bytes of an abbreviation section into lists that can be looked up by code, and
// prints such lists as text. parse_abbrev_set reads one set into an abbrev_list, whose entries
// point by index into one shared attribute array, and then builds the table that find_abbrev_entry
// uses. A caller that passes out_new may get a list already in the cache of g_dwarf_file;
// display_abbrev_contents passes null, parses each set anew and frees it. raw_end leads from one
// set to the next. The display names fall back to a static buffer in each function for unknown
// values.
constexpr uint32_t k_no_entry = UINT32_MAX;

// The returned slot is not initialized, and the pointer holds only until the next call, as growing
// may move the array.
abbrev_entry *add_entry(abbrev_list *list) {
  if (list->entry_count == list->entry_capacity) {
    list->entry_capacity = list->entry_capacity ? list->entry_capacity * 2 : 16;
    list->entries = static_cast<abbrev_entry *>(
        mem_realloc_or_die(list->entries, (size_t)list->entry_capacity * sizeof(abbrev_entry)));
  }
  return &list->entries[list->entry_count++];
}

void add_attr(abbrev_list *list, uint64_t attribute, uint64_t form, int64_t implicit_const) {
  if (list->attr_count == list->attr_capacity) {
    list->attr_capacity = list->attr_capacity ? list->attr_capacity * 2 : 64;
    list->attrs = static_cast<abbrev_attr *>(
        mem_realloc_or_die(list->attrs, (size_t)list->attr_capacity * sizeof(abbrev_attr)));
  }
  list->attrs[list->attr_count++] = {attribute, form, implicit_const, attribute_is_recorded(attribute)};
  // The closing 0 attribute of an entry is stored and counted too, so walks over attr_count meet
  // it.
  list->entries[list->entry_count - 1].attr_count++;
}

// The table by code, when the codes are dense enough for one (the usual
// case: 1 to N); other sets are searched.
void index_by_code(abbrev_list *list) {
  uint64_t max = 0;
  for (uint32_t i = 0; i < list->entry_count; ++i)
    if (list->entries[i].number > max) max = list->entries[i].number;
  // Three entries allow codes up to 4 * 3 + 64 = 76; with a larger code by_code stays null and the
  // set is searched. The bound also keeps max + 1 below from wrapping.
  if (list->entry_count == 0 || max > 4 * (uint64_t)list->entry_count + 64) return;
  list->by_code_count = max + 1;
  list->by_code = static_cast<uint32_t *>(mem_alloc_or_die((size_t)list->by_code_count * sizeof(uint32_t)));
  for (uint64_t c = 0; c < list->by_code_count; ++c) list->by_code[c] = k_no_entry;
  // The first entry of a code wins, as a walk in section order finds it.
  for (uint32_t i = list->entry_count; i-- > 0;) list->by_code[list->entries[i].number] = i;
}

}  // namespace

void free_abbrev_set(abbrev_list *list) {
  if (!list) return;
  std::free(list->entries);
  std::free(list->attrs);
  std::free(list->by_code);
  std::free(list);
}

const abbrev_entry *find_abbrev_entry(const abbrev_list *list, uint64_t code) {
  if (!list) return nullptr;
  if (list->by_code) {
    if (code >= list->by_code_count || list->by_code[code] == k_no_entry) return nullptr;
    return &list->entries[list->by_code[code]];
  }
  for (uint32_t i = 0; i < list->entry_count; ++i)
    if (list->entries[i].number == code) return &list->entries[i];
  return nullptr;
}

abbrev_list *parse_abbrev_set(const loaded_debug_section *section, uint64_t base, uint64_t size, uint64_t offset,
                              abbrev_list **out_new) {
  if (out_new) *out_new = nullptr;
  // Testing base first keeps the subtraction from wrapping, and comparing size with what is left
  // avoids an overflow of base + size.
  if (base >= section->byte_count || size > section->byte_count - base) {
    warn("Debug info is corrupted, abbrev size (%#lx) is larger than abbrev section size (%#lx)\n", base + size,
         section->byte_count);
    return nullptr;
  }
  if (offset >= size) {
    warn("Debug info is corrupted, abbrev offset (%#lx) is larger than abbrev section size (%#lx)\n", offset, size);
    return nullptr;
  }
  const unsigned char *start = section->loaded_bytes + base + offset;
  const unsigned char *end = section->loaded_bytes + base + size;
  // On a cache hit out_new stays null. It is set only for a list parsed by this call, so the
  // caller can tell a fresh list from one the cache still holds.
  if (out_new) {
    for (abbrev_list *l = g_dwarf_file.abbrev_set_cache; l; l = l->next)
      if (l->raw_start == start) return l;
  }
  const uint64_t messages = dbgmsg_count;
  auto *list = static_cast<abbrev_list *>(mem_alloc_or_die(sizeof(abbrev_list)));
  *list = abbrev_list{};
  list->raw_start = start;
  list->raw_limit = end;
  const unsigned char *p = start;
  for (;;) {
    if (p >= end) goto not_terminated;
    uint64_t code = read_uleb(&p, end);
    // A code that reaches the end of the region ends the set as a 0 code does, but leaves raw_end
    // null because no further set can follow.
    if (p >= end || code == 0) {
      list->raw_end = p >= end ? nullptr : p;
      break;
    }
    uint64_t tag = read_uleb(&p, end);
    if (p >= end) {
      free_abbrev_set(list);
      return nullptr;
    }
    uint32_t children = *p++;
    abbrev_entry *e = add_entry(list);
    *e = abbrev_entry{code, tag, children, list->attr_count, 0};
    uint64_t attribute;
    do {
      attribute = read_uleb(&p, end);
      if (p >= end) goto not_terminated;
      uint64_t form = read_uleb(&p, end);
      // Running out here is an error even after the closing 0 pair, because the code that ends the
      // set must still follow.
      if (p >= end) goto not_terminated;
      int64_t implicit = -1;
      if (form == DW_FORM_implicit_const) {
        implicit = read_sleb(&p, end);
        if (p >= end) goto not_terminated;
      }
      add_attr(list, attribute, form, implicit);
    } while (attribute != 0);
  }
  index_by_code(list);
  list->parsed_quietly = dbgmsg_count == messages;
  if (out_new) *out_new = list;
  return list;

not_terminated:
  report_error("%s section not zero terminated\n", section->name_in_use);
  free_abbrev_set(list);
  return nullptr;
}

int display_abbrev_contents(loaded_debug_section *section, vek *) {
  print_section_intro(section, false);
  const unsigned char *start = section->loaded_bytes;
  const unsigned char *p = start;
  for (;;) {
    uint64_t offset = (uint64_t)(p - start);
    abbrev_list *list = parse_abbrev_set(section, 0, section->byte_count, offset, nullptr);
    if (!list) break;
    // A set that holds just its 0 code, such as a zero padding byte, gets no heading.
    if (list->entry_count) {
      std::printf("  Number TAG (%#lx)\n", offset);
      for (uint32_t i = 0; i < list->entry_count; ++i) {
        const abbrev_entry *e = &list->entries[i];
        std::printf("   %ld      %s    [%s]\n", (int64_t)e->number, tag_display_name(e->tag),
                    e->has_children ? "has children" : "no children");
        for (uint32_t a = 0; a < e->attr_count; ++a) {
          const abbrev_attr *at = &list->attrs[e->first_attr + a];
          std::printf("    %-18s %s", attr_display_name(at->attribute), form_display_name(at->form));
          if (at->form == DW_FORM_implicit_const) std::printf(": %ld", at->implicit_const);
          std::putchar('\n');
        }
      }
    }
    // A raw_end that is not null lies before the end of the section, so the next offset passes the
    // range check. It is copied out before the list is freed.
    const unsigned char *next = list->raw_end;
    free_abbrev_set(list);
    if (!next) break;
    p = next;
  }
  std::putchar('\n');
  return 1;
}

const char *tag_display_name(uint64_t tag) {
  static char buffer[100];
  // Without this test a wide value would be cut to 32 bits: 0x100000011 would show the name of tag
  // 0x11.
  if (tag <= 0xffffffffu) {
    if (const char *name = dwname_tag((uint32_t)tag)) return name;
    if (tag >= 0x4080 && tag <= 0xffff) {
      std::snprintf(buffer, sizeof buffer, "User TAG value: %#lx", tag);
      return buffer;
    }
  }
  std::snprintf(buffer, sizeof buffer, "Unknown TAG value: %#lx", tag);
  return buffer;
}

const char *form_display_name(uint64_t form) {
  // A buffer separate from that of the attribute names lets one printf show an unknown attribute
  // and an unknown form together.
  static char buffer[100];
  if (form == 0) return "DW_FORM value: 0";
  if (form <= 0xffffffffu)
    if (const char *name = dwname_form((uint32_t)form)) return name;
  std::snprintf(buffer, sizeof buffer, "Unknown FORM value: %lx", form);
  return buffer;
}

const char *attr_display_name(uint64_t attribute) {
  static char buffer[100];
  if (attribute == 0) return "DW_AT value: 0";
  if (attribute == DW_AT_MIPS_fde) return "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable";
  if (attribute <= 0xffffffffu)
    if (const char *name = dwname_at((uint32_t)attribute)) return name;
  std::snprintf(buffer, sizeof buffer, "Unknown AT value: %lx", attribute);
  return buffer;
}
