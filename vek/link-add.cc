// Adding one symbol of an input to the link table: the incoming symbol is
// classified (the row), the existing entry's kind is the column, and a
// static table gives the action. Some actions move to another entry (the
// target of an indirect or warning entry) or another row and go round
// again.
//
// Traps: an entry defined by an early linker-script pass counts as
// undefined; a warning entry replaces the entry it warns about in the hash
// chain, so a caller holding the old entry must take the new one from the
// place it passed.
#include <cstring>

#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/reloc.h"
#include "vek/section.h"

namespace {

// The values are the row indexes of vek_link_action_table, so reordering them means reordering the
// table's rows as well.
enum link_row : uint8_t {
  ROW_UNDEF = 0,
  ROW_UNDEF_WEAK = 1,
  ROW_DEF = 2,
  ROW_DEF_WEAK = 3,
  ROW_COMMON = 4,
  ROW_INDIRECT = 5,
  ROW_WARNING = 6,
  ROW_SET = 7,
};

// Numbering starts at 1, so a table cell left at zero matches no case and runs into the abort at
// the end of the switch.
enum link_action : uint8_t {
  UNDEF = 1,
  UNDEF_WEAK = 2,
  DEFINE = 3,
  DEFINE_WEAK = 4,
  COMMON = 5,
  REF = 6,
  COMMON_VS_DEF = 7,
  DEFINE_OVER_COMMON = 8,
  NOTHING = 9,
  GROW_COMMON = 10,
  MULTI_DEF = 11,
  MULTI_INDIRECT = 12,
  INDIRECT = 13,
  INDIRECT_OVER_COMMON = 14,
  SET = 15,
  MAKE_WARNING = 16,
  WARN = 17,
  FOLLOW = 18,
  REF_FOLLOW = 19,
  WARN_FOLLOW = 20,
};

}  // namespace

// Rows: undefined, weak undefined, defined, weak defined, common, indirect,
// warning, set. Columns: the entry's kind, new to warning.
const uint8_t vek_link_action_table[8][8] = {
    /* undefined */ {UNDEF, NOTHING, UNDEF, REF, REF, NOTHING, REF_FOLLOW, WARN_FOLLOW},
    /* weak undef */ {UNDEF_WEAK, NOTHING, NOTHING, REF, REF, NOTHING, REF_FOLLOW, WARN_FOLLOW},
    /* defined */ {DEFINE, DEFINE, DEFINE, MULTI_DEF, DEFINE, DEFINE_OVER_COMMON, MULTI_INDIRECT, FOLLOW},
    /* weak def */ {DEFINE_WEAK, DEFINE_WEAK, DEFINE_WEAK, NOTHING, NOTHING, NOTHING, NOTHING, FOLLOW},
    /* common */ {COMMON, COMMON, COMMON, COMMON_VS_DEF, COMMON, GROW_COMMON, REF_FOLLOW, WARN_FOLLOW},
    /* indirect */ {INDIRECT, INDIRECT, INDIRECT, MULTI_DEF, INDIRECT, INDIRECT_OVER_COMMON, MULTI_INDIRECT, FOLLOW},
    /* warning */ {MAKE_WARNING, WARN, WARN, WARN, WARN, WARN, WARN, NOTHING},
    /* set */ {SET, SET, SET, SET, SET, SET, FOLLOW, FOLLOW},
};
static_assert(sizeof(vek_link_action_table) == 64);

namespace {

// The order of the tests decides symbols that would fit several rows. The indirect, warning and
// constructor flags win over whatever section the symbol is in. A weak symbol in the undefined
// section becomes ROW_UNDEF_WEAK, but a weak one in a common section becomes ROW_DEF_WEAK, because
// the weak flag is tested before the common section.
link_row link_classify(uint32_t flags, const vek_section_record *section) {
  if (vek_is_indirect_section(section) || (flags & VEK_SYM_INDIRECT)) return ROW_INDIRECT;
  if (flags & VEK_SYM_WARNING) return ROW_WARNING;
  if (flags & VEK_SYM_CONSTRUCTOR) return ROW_SET;
  if (vek_is_undefined_section(section)) return (flags & VEK_SYM_WEAK) ? ROW_UNDEF_WEAK : ROW_UNDEF;
  if (flags & VEK_SYM_WEAK) return ROW_DEF_WEAK;
  if (!vek_is_common_section(section)) return ROW_DEF;
  return ROW_COMMON;
}

// The section that will hold a common symbol of FILE found in SECTION.
vek_section_record *link_common_section(vek *file, vek_section_record *section) {
  // The shared common section belongs to no input, so the symbol gets a "COMMON" section in its
  // own file, flagged as allocated. A null return here or below means the section could not be
  // made, and the callers give up on it.
  if (section == &vek_common_section) {
    vek_section_record *s = vek_section_get_or_make(file, "COMMON");
    if (s) s->flags |= VEK_SECF_ALLOC;
    return s;
  }
  // A common section that the file owns itself is used as it is; one owned by another handle is
  // replaced by a section of the same name in this file.
  if (section->owner == file) return section;
  vek_section_record *s = vek_section_get_or_make(file, section->name);
  if (s) s->flags |= VEK_SECF_ALLOC;
  return s;
}

// Alignment is guessed from the size, rounded up to a power of two and capped at 2^4. A size of 6
// gives 3 (8 bytes); a size of 24 gives 5, cut to 4 (16 bytes).
uint32_t link_common_align(uint64_t size) {
  uint32_t p = vek_ceil_log2(size);
  return p > 4 ? 4 : p;
}

// The last entry of the undefined list has a null undefined_next, just like an entry that was
// never referenced, so it has to be recognised by comparing with the tail.
bool link_referenced(vek_link_params *params, vek_link_sym *h) {
  vek_link_table *table = params->link_table;
  return h->undefined_next != nullptr || (table && table->undefined_tail == h);
}

// An entry that needs no place on the undefined list is marked by pointing undefined_next at
// itself. The tail is left alone: it already counts as referenced, and a self link there would
// turn the list into a loop.
void link_mark_referenced(vek_link_params *params, vek_link_sym *h) {
  if (h->undefined_next == nullptr && params->link_table->undefined_tail != h) h->undefined_next = h;
}

// Keeps a warning text or indirect name for the table's lifetime.
const char *link_keep_text(vek_link_params *params, const char *text, bool copy) {
  // Without copy the caller's string is stored directly and must outlive the table. A null result
  // can mean either a null text or a failed allocation, so the caller has to check the text too.
  // The length limit keeps the cast to 32 bits from cutting the size.
  if (!copy || !text) return text;
  size_t len = std::strlen(text) + 1;
  if (len > 0xffffffffu - 8) {
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  char *c = static_cast<char *>(vek_hash_pool_alloc(&params->link_table->names, (uint32_t)len));
  if (c) std::memcpy(c, text, len);
  return c;
}

}  // namespace

// Resolves one symbol by repeated lookups of row and column. For example, an undefined foo meeting
// a new entry gives UNDEF, a later definition gives DEFINE, and a second strong definition gives
// MULTI_DEF, which only reports and keeps the first. False means that an allocation, a lookup, a
// callback or a check failed.
bool _vek_generic_link_add_one_symbol(vek_link_params *params, vek *file, const char *name, uint32_t flags,
                                      vek_section_record *section, uint64_t value, const char *text, bool copy,
                                      bool collect, vek_link_sym **entry_place) {
  const vek_link_callbacks *cb = params->callbacks;
  if (!section) {
    VEK_ASSERT(section != nullptr);
    section = &vek_undefined_section;
  }
  link_row row = link_classify(flags, section);

  vek_link_sym *inh = nullptr;  // the target of an indirect symbol
  if (row == ROW_INDIRECT) {
    inh = vek_link_find_wrapped(file, params, text, true, copy, false);
    if (!inh) return false;
  } else if (row == ROW_COMMON && params->output_kind != VEK_LINK_OUTPUT_RELOCATABLE && name &&
             (std::strcmp(name, "__gnu_lto_slim") == 0 || std::strcmp(name, "___gnu_lto_slim") == 0)) {
    // GCC puts this common symbol into LTO objects that carry no ordinary machine code. The
    // message does not end the call; the symbol is still added.
    _vek_report_error("%pB: plugin needed to handle lto object", file);
  }

  vek_link_sym *h;
  // An entry handed in by the caller is used without a lookup. Otherwise only references go
  // through the wrapping lookup; definitions are entered under their plain name, so that a wrapped
  // function's own definition remains reachable.
  if (entry_place && *entry_place) {
    h = *entry_place;
  } else {
    if (row == ROW_UNDEF || row == ROW_UNDEF_WEAK)
      h = vek_link_find_wrapped(file, params, name, true, copy, false);
    else
      h = vek_link_table_find(params->link_table, name, true, copy, false);
    if (!h) {
      if (entry_place) *entry_place = nullptr;
      return false;
    }
  }

  // The callback runs before the entry changes, so it sees the state left by earlier inputs. If it
  // returns false, the symbol is not added and entry_place is not updated.
  if (params->notice_all ||
      (params->notice_names && vek_hash_find(params->notice_names, name, false, false) != nullptr)) {
    if (cb->on_notice && !cb->on_notice(params, h, inh, file, section, value, flags)) return false;
  }
  if (entry_place) *entry_place = h;

  vek_link_table *table = params->link_table;
  // Chains of indirect entries longer than the table cannot be followed to
  // an end: a loop of more than two entries.
  uint64_t steps = 0;
  for (;;) {
    // The first round counts as a step too: with 3 entries in the table, five rounds are allowed
    // and the sixth reports the loop.
    if (++steps > (uint64_t)table->names.entry_count + 2) {
      _vek_report_error("%pB: indirect symbol `%s' to `%s' is a loop", file, name, text ? text : name);
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return false;
    }
    uint32_t column = h->script_defined ? (uint32_t)VEK_LS_UNDEFINED : (uint32_t)h->kind;
    if (column > 7) {
      // A format linker's own kinds are not handled here.
      vek_set_error(VEK_ERR_BAD_VALUE);
      return false;
    }
    uint8_t action = vek_link_action_table[row][column];
    switch (action) {
      case UNDEF:
        h->kind = VEK_LS_UNDEFINED;
        // Which members of u2 and u3 are meaningful follows from kind, so the kind and these
        // fields have to change together.
        h->u2.referrer = file;
        vek_link_add_undefined(table, h);
        return true;

      case UNDEF_WEAK:
        // A weak reference alone does not go on the undefined list. If a strong one follows, the
        // table picks UNDEF for this entry, which makes it undefined and lists it then.
        h->kind = VEK_LS_UNDEF_WEAK;
        h->u2.referrer = file;
        return true;

      case DEFINE_OVER_COMMON:
        VEK_ASSERT(h->kind == VEK_LS_COMMON);
        // Reported while the entry still holds its common size and section, which the definition
        // below overwrites.
        if (cb->on_multiple_common) cb->on_multiple_common(params, h, file, VEK_LS_DEFINED, 0);
        [[fallthrough]];
      case DEFINE:
      case DEFINE_WEAK: {
        // Clearing script_defined makes the entry's real kind count from here on, so another
        // strong definition is now a clash and no longer a silent replacement.
        h->linker_defined = 0;
        h->script_defined = 0;
        h->kind = action == DEFINE_WEAK ? VEK_LS_DEF_WEAK : VEK_LS_DEFINED;
        h->u2.section = section;
        h->u3.value = value;
        const char *n = h->root.string;
        if (collect && n && n[0] == '_') {
          const char *s = n;
          while (*s == '_') ++s;
          if (std::strncmp(s, "GLOBAL_", 7) == 0 && (s[8] == 'I' || s[8] == 'D') && s[7] == s[9] &&
              cb->on_constructor)
            cb->on_constructor(params, s[8] == 'I', n, file, section, value);
        }
        return true;
      }

      case COMMON: {
        // Only a new entry is listed here; the other kinds that reach this case are left as they
        // stand on the undefined list.
        if (h->kind == VEK_LS_NEW) vek_link_add_undefined(table, h);
        auto *info =
            static_cast<vek_link_common_info *>(vek_hash_pool_alloc(&table->names, sizeof(vek_link_common_info)));
        if (!info) return false;
        h->kind = VEK_LS_COMMON;
        h->u2.common = info;
        h->u3.size = value;
        info->align_log2 = link_common_align(value);
        info->section = link_common_section(file, section);
        if (!info->section) return false;
        h->linker_defined = 0;
        h->script_defined = 0;
        return true;
      }

      case REF:
        link_mark_referenced(params, h);
        return true;

      case COMMON_VS_DEF:
        // The definition stays in force and the common symbol is merely reported.
        if (cb->on_multiple_common) cb->on_multiple_common(params, h, file, VEK_LS_COMMON, value);
        return true;

      case NOTHING:
        return true;

      case GROW_COMMON:
        VEK_ASSERT(h->kind == VEK_LS_COMMON);
        if (cb->on_multiple_common) cb->on_multiple_common(params, h, file, VEK_LS_COMMON, value);
        // The larger size wins and brings its alignment and section along: 8 followed by 32 ends
        // as size 32 with align_log2 4. An equal or smaller size changes nothing. The kind is
        // tested again because the callback above was handed the entry.
        if (h->kind == VEK_LS_COMMON && h->u2.common && value > h->u3.size) {
          h->u3.size = value;
          h->u2.common->align_log2 = link_common_align(value);
          vek_section_record *cs = link_common_section(file, section);
          if (!cs) return false;
          h->u2.common->section = cs;
        }
        return true;

      case MULTI_INDIRECT:
        // Repeating the same alias is no conflict. An alias whose target is weakly defined passes
        // the incoming symbol on to that target, where a strong definition replaces the weak one.
        // Everything else counts as a multiple definition.
        if (h->kind == VEK_LS_INDIRECT && h->u2.target == inh) return true;
        if (h->kind == VEK_LS_INDIRECT && h->u2.target && h->u2.target->kind == VEK_LS_DEF_WEAK) {
          h = h->u2.target;
          continue;
        }
        [[fallthrough]];
      case MULTI_DEF:
        if (cb->on_multiple_definition) cb->on_multiple_definition(params, h, file, section, value);
        return true;

      case INDIRECT_OVER_COMMON:
        VEK_ASSERT(h->kind == VEK_LS_COMMON);
        if (cb->on_multiple_common) cb->on_multiple_common(params, h, file, VEK_LS_INDIRECT, 0);
        [[fallthrough]];
      case INDIRECT: {
        if (!inh) {
          // An indirect row always has its target looked up above; a
          // caller's own entry place cannot change that.
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        // Catches an alias to itself and a pair pointing at each other. Longer loops are left to
        // the step limit at the top.
        if (inh == h || (inh->kind == VEK_LS_INDIRECT && inh->u2.target == h)) {
          _vek_report_error("%pB: indirect symbol `%s' to `%s' is a loop", file, name, text);
          vek_set_error(VEK_ERR_INVALID_OPERATION);
          return false;
        }
        // The target has not been seen before, so it becomes an undefined symbol of this file, and
        // the link then looks for its definition.
        if (inh->kind == VEK_LS_NEW) {
          inh->kind = VEK_LS_UNDEFINED;
          inh->u2.referrer = file;
          vek_link_add_undefined(table, inh);
        }
        // Must be read before the kind is overwritten. If foo was referenced and now becomes an
        // alias of bar, the next round runs as an undefined row on foo, takes REF_FOLLOW and
        // carries the reference to bar.
        bool was_new = h->kind == VEK_LS_NEW;
        h->kind = VEK_LS_INDIRECT;
        h->u2.target = inh;
        if (!was_new) {
          // A reference already made through h passes to the target.
          row = ROW_UNDEF;
          continue;
        }
        return true;
      }

      case SET:
        // The entry itself is not changed; collecting the set's elements is entirely up to the
        // callback.
        if (cb->on_set_element) cb->on_set_element(params, h, VEK_RELOC_CTOR, file, section, value);
        return true;

      case MAKE_WARNING:
      make_warning: {
        // The new entry takes over the old one's name and place in the table and points to it as
        // its target. Later lookups meet the warning first, while pointers already held to the old
        // entry still reach the real symbol.
        auto *sub = reinterpret_cast<vek_link_sym *>(table->names.new_entry(nullptr, &table->names, h->root.string));
        if (!sub) return false;
        std::memcpy(sub, h, sizeof(vek_link_sym));
        sub->kind = VEK_LS_WARNING;
        sub->u2.target = h;
        const char *kept = link_keep_text(params, text, copy);
        if (copy && text && !kept) return false;
        sub->u3.text = kept;
        vek_hash_replace(&table->names, &h->root, &sub->root);
        if (entry_place) *entry_place = sub;
        return true;
      }

      case WARN:
        // If the symbol has already been referenced, the warning is due now; otherwise the entry
        // is wrapped so that the first later reference triggers it. With an LTO plugin active the
        // undefined list is not taken as proof, and only the two plain_ref marks count.
        if ((!params->lto_plugin_active && link_referenced(params, h)) || h->plain_ref_regular || h->plain_ref_dynamic) {
          vek *owner = vek_link_sym_owner(h);
          if (cb->on_warning) cb->on_warning(params, text, h->root.string, owner, nullptr, 0);
          if (params->gc_sections && cb->emit_info)
            cb->emit_info(
                "%P: %pB: note: the message above does not take linker garbage collection into account\n",
                owner);
          return true;
        }
        goto make_warning;

      case REF_FOLLOW:
        // The alias itself is marked as used, then the same row is applied to its target in the
        // next round.
        link_mark_referenced(params, h);
        [[fallthrough]];
      case FOLLOW:
        if (!h->u2.target) {
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        h = h->u2.target;
        continue;

      case WARN_FOLLOW:
        // Clearing the text makes the warning appear once per symbol. References from plugin
        // objects neither print it nor use it up, so a later ordinary object still gets it.
        if (h->u3.text && !(file && (file->file_flags & VEK_FILE_PLUGIN_OBJECT))) {
          if (cb->on_warning) cb->on_warning(params, h->u3.text, h->root.string, file, nullptr, 0);
          h->u3.text = nullptr;
        }
        if (!h->u2.target) {
          vek_set_error(VEK_ERR_BAD_VALUE);
          return false;
        }
        h = h->u2.target;
        continue;

      default:
        VEK_INTERNAL_ABORT();
    }
  }
}
