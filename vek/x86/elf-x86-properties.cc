// x86 processor-specific GNU properties (.note.gnu.property): reading, the
// merge of two inputs' values, the fix-up of the output list, the link-time
// set-up that adds what the link options ask for, and the reports of inputs
// that lack required features.
//
// The x86-64 psABI gives every x86 property a 4-byte payload in both ELF
// classes; a different size means the note is damaged. Properties of the
// same type that appear twice are OR-ed together, as the generic reader
// merges repeated AND/OR properties. The psABI's ranges decide the merge:
// AND (a feature every input must have), OR (something any input needs)
// and OR-AND (kept only when every input has it); the older ISA pair at
// 0xc0000000 and 0xc0000001 merges as OR-AND and OR.
#include <cstdint>

#include "util/reader.h"
#include "vek/elf/elf-syms.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"
#include "vek/x86/elf-x86-link.h"
#include "vek/x86/elf-x86-plt.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"

namespace {

constexpr uint32_t report_ibt = 4, report_shstk = 8;

// Files the reports pass over: made by the linker, or plugin objects.
constexpr uint32_t linker_made_file = 0x1000;

bool prop_in(uint32_t type, uint32_t lo, uint32_t hi) { return type >= lo && type <= hi; }

// The x86 link table of the output's target, or null.
vek_x86_link_table *prop_x86_table(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  if (!t || !info->output || !info->output->target || info->output->target->format_family != VEK_FLAVOUR_ELF)
    return nullptr;
  uint32_t id = elf_backend_of(info->output)->extension_id;
  if (t->target_id != id || (id != VEK_X86_64_ELF_DATA && id != VEK_I386_ELF_DATA)) return nullptr;
  return reinterpret_cast<vek_x86_link_table *>(t);
}

vek_x86_link_options prop_options(const vek_x86_link_table *table) {
  vek_x86_link_options o{};
  if (table && table->link_options) o = *table->link_options;
  return o;
}

// The ISA bits an ISA level adds: x86-64-baseline, -v2, -v3 and -v4.
uint32_t prop_isa_bits(uint32_t level) {
  static constexpr uint32_t bits[5] = {0, 1, 2, 4, 8};
  if (level > 4) _vek_internal_abort("elfxx-x86", __LINE__, "_vek_x86_elf_isa_level");
  return bits[level];
}

// The feature bits the options add to GNU_PROPERTY_X86_FEATURE_1_AND.
uint32_t prop_features(const vek_x86_link_options &o) {
  uint32_t f = 0;
  if (o.ibt) f |= GNU_PROPERTY_X86_FEATURE_1_IBT;
  if (o.shstk) f |= GNU_PROPERTY_X86_FEATURE_1_SHSTK;
  if (o.lam_u48)
    f |= GNU_PROPERTY_X86_FEATURE_1_LAM_U48 | GNU_PROPERTY_X86_FEATURE_1_LAM_U57;
  else if (o.lam_u57)
    f |= GNU_PROPERTY_X86_FEATURE_1_LAM_U57;
  return f;
}

void prop_remove(gnu_property_rec *p) { p->prop_kind = GNU_PROPERTY_KIND_REMOVE; }

}  // namespace

uint32_t _vek_x86_elf_read_gnu_property(vek *file, uint32_t type, const unsigned char *data, uint32_t size) {
  if (type < GNU_PROPERTY_LOPROC || type > GNU_PROPERTY_X86_UINT32_OR_AND_HI) return GNU_PROPERTY_KIND_IGNORED;
  if (size != 4) {
    _vek_report_error("error: %pB: <corrupt x86 property (0x%x) size: 0x%x>", file, type, size);
    return GNU_PROPERTY_KIND_CORRUPT;
  }
  gnu_property_rec *prop = _vek_elf_get_property(file, type, size);
  if (!prop) return GNU_PROPERTY_KIND_CORRUPT;
  vek_reader r = vek_reader_make(data, size, vek_header_big_endian(file));
  prop->prop_number |= vek_reader_u32(&r);
  prop->prop_kind = GNU_PROPERTY_KIND_NUMBER;
  return GNU_PROPERTY_KIND_NUMBER;
}

bool _vek_x86_elf_merge_gnu_properties(vek_link_params *info, vek *, gnu_property_rec *a, vek *, gnu_property_rec *b) {
  uint32_t type = a ? a->pr_type : b->pr_type;
  if (type == GNU_PROPERTY_X86_COMPAT_ISA_1_USED ||
      prop_in(type, GNU_PROPERTY_X86_UINT32_OR_AND_LO, GNU_PROPERTY_X86_UINT32_OR_AND_HI)) {
    if (a && b) {
      uint32_t old = (uint32_t)a->prop_number;
      a->prop_number |= b->prop_number;
      return (uint32_t)a->prop_number != old;
    }
    if (a) {
      prop_remove(a);
      return true;
    }
    return false;
  }
  if (type == GNU_PROPERTY_X86_COMPAT_ISA_1_NEEDED ||
      prop_in(type, GNU_PROPERTY_X86_UINT32_OR_LO, GNU_PROPERTY_X86_UINT32_OR_HI)) {
    uint32_t bits = 0;
    if (type == GNU_PROPERTY_X86_ISA_1_NEEDED) {
      vek_x86_link_table *table = prop_x86_table(info);
      if (!table) _vek_internal_abort("elfxx-x86", __LINE__, "_vek_x86_elf_merge_gnu_properties");
      // The same level table as the set-up, so that level 1 (the baseline)
      // merges as it was added.
      bits = prop_isa_bits(prop_options(table).isa_level);
    }
    if (a && b) {
      uint32_t old = (uint32_t)a->prop_number;
      a->prop_number = (uint32_t)(a->prop_number | b->prop_number | bits);
      if (a->prop_number == 0) {
        prop_remove(a);
        return true;
      }
      return (uint32_t)a->prop_number != old;
    }
    if (a) {
      a->prop_number = (uint32_t)(a->prop_number | bits);
      if (a->prop_number == 0) {
        prop_remove(a);
        return true;
      }
      return false;
    }
    b->prop_number = (uint32_t)(b->prop_number | bits);
    return b->prop_number != 0;
  }
  if (!prop_in(type, GNU_PROPERTY_X86_UINT32_AND_LO, GNU_PROPERTY_X86_UINT32_AND_HI))
    _vek_internal_abort("elfxx-x86", __LINE__, __func__);
  vek_x86_link_table *table = prop_x86_table(info);
  if (!table) _vek_internal_abort("elfxx-x86", __LINE__, "_vek_x86_elf_merge_gnu_properties");
  uint32_t features = type == GNU_PROPERTY_X86_FEATURE_1_AND ? prop_features(prop_options(table)) : 0;
  if (a && b) {
    uint32_t old = (uint32_t)a->prop_number;
    a->prop_number = (uint32_t)(a->prop_number & b->prop_number) | features;
    bool changed = (uint32_t)a->prop_number != old;
    if (a->prop_number == 0) prop_remove(a);
    return changed;
  }
  if (features) {
    // An input without the property has none of the features, except those
    // the link forces on.
    if (a) {
      bool changed = (uint32_t)a->prop_number != features;
      a->prop_number = features;
      return changed;
    }
    b->prop_number = features;
    return true;
  }
  if (a) {
    prop_remove(a);
    return true;
  }
  return false;
}

void _vek_x86_elf_prune_gnu_properties(vek_link_params *info, gnu_property_node **list) {
  bool elf64 = info && info->output && elf_class_of(info->output)->address_bits == 64;
  gnu_property_node **link = list;
  while (*link) {
    gnu_property_rec *p = &(*link)->property;
    uint32_t type = p->pr_type;
    if (type > GNU_PROPERTY_HIPROC) break;
    if (type == GNU_PROPERTY_X86_COMPAT_ISA_1_NEEDED ||
        prop_in(type, GNU_PROPERTY_X86_UINT32_AND_LO, GNU_PROPERTY_X86_UINT32_AND_HI) ||
        prop_in(type, GNU_PROPERTY_X86_UINT32_OR_LO, GNU_PROPERTY_X86_UINT32_OR_HI)) {
      if (p->prop_number == 0) {
        *link = (*link)->next;
        continue;
      }
      // LAM exists only for 64-bit code.
      if (type == GNU_PROPERTY_X86_FEATURE_1_AND && !elf64)
        p->prop_number &= ~(uint64_t)(GNU_PROPERTY_X86_FEATURE_1_LAM_U48 | GNU_PROPERTY_X86_FEATURE_1_LAM_U57);
    }
    link = &(*link)->next;
  }
}

void _vek_x86_elf_report_isa(vek_link_params *info, vek *file, uint32_t bits, bool needed) {
  const vek_link_callbacks *cb = info ? info->callbacks : nullptr;
  if (!cb || !cb->emit_error) return;
  cb->emit_error(needed ? "%pB: x86 ISA needed: " : "%pB: x86 ISA used: ", file);
  static const char *const names[4] = {"x86-64-baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4"};
  for (uint32_t rest = bits; rest;) {
    uint32_t bit = rest & (~rest + 1);
    rest &= ~bit;
    int index = bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : bit == 8 ? 3 : -1;
    if (index >= 0)
      cb->emit_error("%s", names[index]);
    else
      cb->emit_error("<unknown: %x>", bit);
    if (rest) cb->emit_error(", ");
  }
  cb->emit_error("\n");
}

namespace {

// One input's missing features and ISA lines.
void prop_report_input(vek_link_params *info, vek *f, const vek_x86_link_options &o) {
  bool want_features = o.cet_missing_report || o.lam48_missing_report || o.lam57_missing_report;
  bool want_needed = o.isa_report_mode & 1, want_used = o.isa_report_mode & 2;
  gnu_property_rec *feature = nullptr, *needed = nullptr, *used = nullptr;
  for (gnu_property_node *n = elf_data(f)->gnu_properties; n; n = n->next) {
    uint32_t type = n->property.pr_type;
    if (type == GNU_PROPERTY_X86_FEATURE_1_AND && want_features) feature = &n->property;
    if (type == GNU_PROPERTY_X86_ISA_1_NEEDED && want_needed) needed = &n->property;
    if (type == GNU_PROPERTY_X86_ISA_1_USED && want_used) used = &n->property;
    if ((feature || !want_features) && (needed || !want_needed) && (used || !want_used)) break;
  }
  uint32_t have = feature ? (uint32_t)feature->prop_number : 0;
  auto text = [](uint32_t mode) {
    return (mode & 1) ? "%P: %pB: warning: missing %s\n" : "%X%P: %pB: error: missing %s\n";
  };
  const vek_link_callbacks *cb = info->callbacks;
  bool no_ibt = (o.cet_missing_report & report_ibt) && !(have & GNU_PROPERTY_X86_FEATURE_1_IBT);
  bool no_shstk = (o.cet_missing_report & report_shstk) && !(have & GNU_PROPERTY_X86_FEATURE_1_SHSTK);
  if (no_ibt && no_shstk)
    cb->emit_error(text(o.cet_missing_report), f, "IBT and SHSTK properties");
  else if (no_ibt)
    cb->emit_error(text(o.cet_missing_report), f, "IBT property");
  else if (no_shstk)
    cb->emit_error(text(o.cet_missing_report), f, "SHSTK property");
  if (o.lam48_missing_report && !(have & GNU_PROPERTY_X86_FEATURE_1_LAM_U48))
    cb->emit_error(text(o.lam48_missing_report), f, "LAM_U48 property");
  if (o.lam57_missing_report && !(have & GNU_PROPERTY_X86_FEATURE_1_LAM_U57))
    cb->emit_error(text(o.lam57_missing_report), f, "LAM_U57 property");
  if (needed && needed->prop_number) _vek_x86_elf_report_isa(info, f, (uint32_t)needed->prop_number, true);
  if (used && used->prop_number) _vek_x86_elf_report_isa(info, f, (uint32_t)used->prop_number, false);
}


}  // namespace

vek *_vek_x86_elf_link_setup_gnu_properties(vek_link_params *info, const vek_x86_plt_setup_choice *choice) {
  // The first input with properties (P), and the last ELF input with
  // sections before it (E), which receives what the options add.
  vek *out = info->output;
  vek *pfile = nullptr, *efile = nullptr;
  for (vek *f = info->first_input; f && f != out; f = static_cast<vek *>(f->link_ref)) {
    if (!elf_object_file(f) || f->num_sections == 0) continue;
    efile = f;
    if (elf_data(f)->gnu_properties) {
      pfile = f;
      break;
    }
  }
  vek_x86_link_table *table = prop_x86_table(info);
  if (!table) return pfile;

  // What the options add and which reports remain.
  vek_x86_link_options o = prop_options(table);
  uint32_t features = 0;
  if (o.ibt) {
    features |= GNU_PROPERTY_X86_FEATURE_1_IBT;
    o.cet_missing_report &= ~report_ibt;
  }
  if (o.shstk) {
    features |= GNU_PROPERTY_X86_FEATURE_1_SHSTK;
    o.cet_missing_report &= ~report_shstk;
  }
  if (!(o.cet_missing_report & (report_ibt | report_shstk))) o.cet_missing_report = 0;
  if (o.lam_u48) {
    features |= GNU_PROPERTY_X86_FEATURE_1_LAM_U48 | GNU_PROPERTY_X86_FEATURE_1_LAM_U57;
    o.lam48_missing_report = 0;
    o.lam57_missing_report = 0;
  } else if (o.lam_u57) {
    features |= GNU_PROPERTY_X86_FEATURE_1_LAM_U57;
    o.lam57_missing_report = 0;
  }
  uint32_t isa = prop_isa_bits(o.isa_level);

  // What the options add goes into E's list; when no input has a property
  // note, E gets a .note.gnu.property section to carry it.
  if (efile && (features || isa)) {
    if (features) {
      gnu_property_rec *p = _vek_elf_get_property(efile, GNU_PROPERTY_X86_FEATURE_1_AND, 4);
      if (!p) return nullptr;
      p->prop_number |= features;
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
    }
    if (isa) {
      gnu_property_rec *p = _vek_elf_get_property(efile, GNU_PROPERTY_X86_ISA_1_NEEDED, 4);
      if (!p) return nullptr;
      p->prop_number |= isa;
      p->prop_kind = GNU_PROPERTY_KIND_NUMBER;
    }
    if (!pfile) {
      uint32_t flags = VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY | VEK_SECF_DATA | VEK_SECF_CONTENTS |
                       VEK_SECF_IN_MEMORY;
      // A note whose list was dropped as corrupt is reused.
      vek_section_record *s = vek_lookup_section(efile, ".note.gnu.property");
      if (!s) s = vek_section_make_flagged(efile, ".note.gnu.property", flags);
      if (!s) {
        info->callbacks->emit_error("%F%P: failed to create GNU property section\n");
        return nullptr;
      }
      s->align_log2 = elf_class_of(out)->address_bits == 64 ? 3 : 2;
      if (elf_shdr_rec *h = elf_section_header(s)) h->sh_type = SHT_NOTE;
    }
  }

  // Inputs that lack what the link requires.
  if (o.cet_missing_report || o.lam48_missing_report || o.lam57_missing_report || o.isa_report_mode) {
    for (vek *f = info->first_input; f && f != out; f = static_cast<vek *>(f->link_ref)) {
      if (!elf_object_file(f) || (f->file_flags & (VEK_FILE_DYNAMIC | linker_made_file | VEK_FILE_PLUGIN_OBJECT)))
        continue;
      prop_report_input(info, f, o);
    }
  }

  // The merge of every input's list.
  vek *merged = _vek_elf_setup_gnu_properties_for_link(info);

  // The PLT layout follows the merged properties (an IBT output wants the
  // IBT layouts), and the dynamic sections follow the layout.
  if (choice && !_vek_x86_elf_choose_plt_layout(info, choice, merged)) return nullptr;
  return _vek_x86_elf_link_setup_layout(info, choice, merged);
}

vek *elf_x86_64_link_setup_gnu_properties(vek_link_params *info) {
  if (!prop_x86_table(info)) _vek_internal_abort("elf64-x86-64", __LINE__, __func__);
  const bool lp64 = elf_class_of(info->output)->address_bits == 64;
  return _vek_x86_elf_link_setup_gnu_properties(info, lp64 ? &elf_x86_64_plt_choice : &elf_x32_plt_choice);
}

vek *elf_i386_link_setup_gnu_properties(vek_link_params *info) {
  if (!prop_x86_table(info)) _vek_internal_abort("elf32-i386", __LINE__, __func__);
  const unsigned os_kind = elf_backend_of(info->output)->os_kind;
  if (os_kind > 2) _vek_internal_abort("elf32-i386", __LINE__, __func__);
  return _vek_x86_elf_link_setup_gnu_properties(info, os_kind == 2 ? &elf_i386_vxworks_plt_choice
                                                                   : &elf_i386_plt_choice);
}
