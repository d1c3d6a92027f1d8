// linkdrv: a link front end for tests. It fills vek_link_params from its
// command line, implements every callback (each call is logged on standard
// output), makes the output's link table and adds every input's symbols
// through the output vector's link slots, then prints the link table.
//
//   linkdrv [-o OUT] [-static|-pie|-shared|-r] [-soname NAME] [--as-needed]
//           [-u SYMBOL]... [--version-node NAME[:PARENT]=GLOBAL,...;local=PATTERN,...]...
//           [--gc-sections [--print-gc-sections] [--gc-keep-exported]] [-e ENTRY]
//           [--eh-frame-hdr|--no-eh-frame-hdr] [-z relro|norelro|defs] [--no-undefined]
//           [-M] [--noinhibit-exec] [--stats] [--size [SIZING OPTION]...] INPUT...
//
// Every section of the inputs goes through the output vector's link-once
// check (COMDAT groups and linkonce sections keep their first copy; a
// discarded one is printed as "discarded FILE:SECTION"). With --gc-sections
// unreachable sections are collected from the roots ENTRY (default _start)
// and the sections a default linker script keeps (.init, .fini, .ctors,
// .dtors, .init_array, .fini_array, .preinit_array, .eh_frame and their
// dotted forms); --print-gc-sections reports each removed section.
//
// -o links the inputs and writes OUT. A final link (not -r) lays the
// sections out as a default linker script would (.text.* under .text and
// so on, the dynamic relocations under .rela.dyn beside .rela.plt, the
// RELRO sections in PT_GNU_RELRO unless -z norelro, code on pages of its
// own), defines the script's symbols that something refers to
// (__init_array_start, __rela_iplt_start, _edata, _end, etext, ... and
// __start_SECTION/__stop_SECTION), adds .eh_frame_hdr with its search
// table and PT_GNU_EH_FRAME when there is an .eh_frame (unless
// --no-eh-frame-hdr; --eh-frame-hdr asks for it in other links too), names
// _init and _fini in DT_INIT and DT_FINI (--init and --fini name others),
// and starts at the entry symbol (-e, _start by default), or with a warning
// at .text when that is not defined. Archive members the link takes in are
// linked like named objects; an object or member of another machine or
// class than the link's first object (an i386 or x32 object in an x86-64
// link) is refused before it is read. A -o link that fails at any step
// leaves no OUT behind and prints no link table (runs without -o print it
// whatever happened). An undefined symbol (in a shared object only one of
// hidden visibility, or any with --no-undefined or -z defs) and a symbol
// defined twice fail the link with a message; a warning section's
// text is printed. --noinhibit-exec writes the output of a link that
// reported errors but went to its end (the status is still 1); --stats
// prints "layout passes N", the segment-map passes the layout took (more
// than one when .relr.dyn grows). -M prints the map notes (why an
// as-needed library is kept, the GNU property merge, local IFUNCs, dynamic
// relocations in read-only sections) on standard output.
//
// With --size every input section gets the output section of its name,
// mergeable sections are merged and .stab/.eh_frame/.sframe pruned, the
// dynamic sections are sized (vek_elf_prepare_dynamic_sections, then
// vek_elf_size_dynsym_hash_dynstr) and the linker-made sections' sizes and
// contents and the .dynamic entries are printed before the table. Sizing
// options: -rpath DIR, --enable-new-dtags, --hash-style=sysv|gnu|both,
// -z now|nodelete|execstack|noexecstack|static-tls|stack-size=N,
// --error-execstack, --warn-execstack=N, --default-execstack,
// --spare-dynamic-tags N (0 to 65536), --dynamic-list SYM,..., --export-dynamic,
// --dynamic-undefined-weak N, --optimize, --allow-undefined-version,
// -Bsymbolic, --default-version, --relr (DT_RELR), --init NAME, --fini NAME, and
// --lose SECTION (the dynamic owner's linker section SECTION is no longer
// found, as in a damaged link).
//
// x86 inputs go through the test copies of the x86 vectors
// (link_elf_test_vector): the x86 link table, symbol hooks and relocation
// scans run (every input's relocations are checked once all symbols are
// in, and the early sizing step scans them). x86 options: -z ibtplt, -z ibt,
// -z shstk, -z isa-level=N, -z call-nop=prefix-addr|prefix-nop|suffix-nop
// (the one-byte nop of a relaxed call; the addr32 prefix by default),
// -z no-overflow-check; -static sets the x86 static request; --vxworks
// reads i386 inputs with the i386 VxWorks vector; --no-relax
// disables the relaxations that could overflow;
// --no-ld-generated-unwind-info leaves out the PLTs' .eh_frame and .sframe.
// --section-start NAME=ADDRESS places output section NAME at ADDRESS in a
// final link; the sections after it follow it. --dynamic-linker PATH
// gives .interp of a dynamic executable PATH in place of the back end's
// default.
// The last of -static, -pie, -shared and -r gives the output kind and all
// that the kind implies; --help lists the options. A library assertion
// fails the run (status 1, no OUT) also when the link went on to its end.
// A final link names every shared input it took in by a DT_NEEDED entry.
// x86 links run the back end's link set-up (GNU properties, PLT layout and
// dynamic sections) once every input is open.
#include <fnmatch.h>

#include <algorithm>
#include <map>
#include <set>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vek/link/link_ctf.h"
#include "tests/vek/link/link_driver.h"
#include "tests/vek/link/link_steps.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-link-size.h"
#include "vek/elf/elf-write.h"
#include "vek/section.h"
#include "vek/format.h"
#include "vek/hash.h"
#include "vek/libvek.h"
#include "vek/x86/elf-x86-table.h"
#include "vek/x86/elf-x86.h"
#include "vek/coff/coff-link.h"

namespace {

struct version_node_text {
  std::string name, parent;
  std::vector<std::string> globals, locals;
};

// An input named on the command line, and whether --as-needed was in force
// when it was named.
struct linkdrv_input {
  std::string name;
  bool as_needed;
};

// What the command line asks for, beside the vek_link_params fields its
// options set directly.
struct linkdrv_options {
  std::vector<linkdrv_input> inputs;
  std::string out_name = "a.out";
  bool final_link = false;  // -o: link the inputs and write OUT
  bool size = false;        // --size: size the dynamic sections and print them
  bool vxworks = false;
  bool noinhibit_exec = false;
  bool stats = false;
  bool as_needed = false;     // in force for the inputs named from here on
  bool no_undefined = false;  // --no-undefined, -z defs
  bool print_map = false;     // -M
  bool help = false;          // --help: the option list was printed
  std::string soname, rpath, implib_name, map_name;
  std::vector<std::string> undefs;  // -u
  std::vector<version_node_text> version_nodes;
  std::vector<std::string> dynamic_names;  // --dynamic-list
  vek_dynamic_list dynamic_list{};         // matches dynamic_names
  vek_strhash keep_names{};                // --retain-symbols
  std::vector<std::string> lost_sections;  // --lose
  std::vector<std::pair<std::string, uint64_t>> defsyms;
  std::map<std::string, uint64_t> section_starts;  // --section-start: output section name -> address
  std::string dynamic_linker;                      // --dynamic-linker: the path .interp holds
  std::string entry_name = "_start";
  bool entry_given = false;
  // Final links get .eh_frame_hdr (when they have .eh_frame), PT_GNU_RELRO
  // and DT_INIT/DT_FINI for _init and _fini unless told otherwise.
  int eh_frame_hdr = -1;  // -1: not given
  bool relro = true;
  std::string init_name, fini_name;
  bool init_given = false, fini_given = false;
  // x86 links: the relaxed call's one-byte nop is the addr32 prefix unless
  // -z call-nop says otherwise.
  vek_x86_link_options x86 = {.call_pad_byte = 0x67};

  linkdrv_options() = default;
  linkdrv_options(const linkdrv_options &) = delete;
  linkdrv_options &operator=(const linkdrv_options &) = delete;
  ~linkdrv_options() { vek_hash_dispose(&keep_names); }
};

// The run's options, for the callbacks that are not given the link.
const linkdrv_options *g_options = nullptr;

// Version-script lists are vectors of patterns (shell wildcards).
struct pattern_list {
  std::vector<vek_version_pattern> patterns;
  std::vector<std::string> texts;
};
// The version script's nodes, their pattern lists and their dependencies.
std::vector<vek_version_node> g_nodes;
std::vector<pattern_list> g_lists;
std::vector<vek_version_dep> g_deps;

vek_version_pattern *next_in_list(vek_version_node *, void *list, vek_version_pattern *previous) {
  auto *l = static_cast<pattern_list *>(list);
  size_t i = previous ? (size_t)(previous - l->patterns.data()) + 1 : 0;
  return i < l->patterns.size() ? &l->patterns[i] : nullptr;
}

// The --dynamic-list names, the list's head.
bool match_dynamic_list(void *head, const char *name) {
  for (const std::string &n : *static_cast<const std::vector<std::string> *>(head))
    if (fnmatch(n.c_str(), name, 0) == 0) return true;
  return false;
}

vek_version_pattern *match_list(vek_version_node *, void *list, vek_version_pattern *previous, const char *name) {
  auto *l = static_cast<pattern_list *>(list);
  size_t start = 0;
  if (previous) start = (size_t)(previous - l->patterns.data()) + 1;
  for (size_t i = start; i < l->patterns.size(); ++i)
    if (fnmatch(l->texts[i].c_str(), name, 0) == 0) return &l->patterns[i];
  return nullptr;
}

void print_message(const char *format, va_list args) {
  const char *f = format;
  while (f[0] == '%' && (f[1] == 'F' || f[1] == 'X')) f += 2;
  bool named = f[0] == '%' && f[1] == 'P';
  std::string text = link_format_message(format, args);
  if (!named) text = "linkdrv: " + text;
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
}
void cb_report(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  print_message(format, ap);
  va_end(ap);
}

// Map lines, on standard output with -M only: "%!" opens a line that names
// a library, the file whose reference pulled it in and the symbol; other
// notes (the GNU property merge, say) are printed as formatted.
void print_map_note(const char *format, va_list ap) {
  if (!g_options || !g_options->print_map) return;
  if (std::strcmp(format, "%!") == 0) {
    const char *lib = va_arg(ap, const char *);
    vek *by = va_arg(ap, vek *);
    const char *sym = va_arg(ap, const char *);
    std::printf("map %s %s (%s)\n", lib ? lib : "-", by && by->file_name ? by->file_name : "-", sym ? sym : "-");
  } else {
    std::fputs(link_format_message(format, ap).c_str(), stdout);
  }
}
void cb_map_note(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  print_map_note(format, ap);
  va_end(ap);
}

// The link's informational messages: those that only describe the link
// (the heading of the GNU property merge, local IFUNC functions) are map
// notes; the rest (errors marked %X, the sections --print-gc-sections
// removes) go to standard error.
void cb_info(const char *format, ...) {
  static const char *const map_notes[] = {"\n", "Merging program properties\n", "Local IFUNC function `%s' in %pB\n"};
  va_list ap;
  va_start(ap, format);
  bool note = false;
  for (const char *n : map_notes) note = note || std::strcmp(format, n) == 0;
  if (note)
    print_map_note(format, ap);
  else
    print_message(format, ap);
  va_end(ap);
}

// The function symbols of each file that messages name, by section.
std::map<vek *, std::vector<vek_symbol_record *>> g_functions;
std::vector<std::vector<vek_symbol_record *>> g_symbol_tables;

// The function of FILE whose code holds OFFSET of SECTION: the function
// symbol of that section with the greatest value at or below OFFSET, or
// none.
const char *function_at(vek *file, vek_section_record *section, uint64_t offset) {
  if (!file || !section) return nullptr;
  auto it = g_functions.find(file);
  if (it == g_functions.end()) {
    it = g_functions.emplace(file, std::vector<vek_symbol_record *>()).first;
    int64_t bound = file->target->symbol_storage_bound(file);
    if (bound > 0) {
      g_symbol_tables.emplace_back((size_t)bound / sizeof(vek_symbol_record *) + 1);
      std::vector<vek_symbol_record *> &all = g_symbol_tables.back();
      int64_t count = file->target->fill_symbol_table(file, all.data());
      for (int64_t i = 0; i < count; ++i)
        if (all[i] && (all[i]->flags & VEK_SYM_FUNCTION) && all[i]->name) it->second.push_back(all[i]);
    }
    vek_set_error(VEK_ERR_NONE);
  }
  const char *best = nullptr;
  uint64_t best_value = 0;
  for (vek_symbol_record *sym : it->second)
    if (sym->section == section && sym->value <= offset && (!best || sym->value >= best_value)) {
      best = sym->name;
      best_value = sym->value;
    }
  return best;
}

// Messages of the link's problems, each printed once.
std::set<std::string> g_printed;
void print_once(const std::string &text) {
  if (g_printed.insert(text).second) std::fprintf(stderr, "linkdrv: %s\n", text.c_str());
}

// The front end's answers to undefined symbols, multiple definitions and
// warning sections: a message on standard error, and for the first two a
// failed link. A shared output leaves undefined symbols of default
// visibility to the dynamic linker (the link's unresolved-symbol policy
// makes the library ask with is_error clear), unless --no-undefined
// refuses them.
void report_undefined(vek_link_params *, const char *name, vek *file, vek_section_record *section, uint64_t offset,
                      bool is_error) {
  if (!is_error) return;
  std::string where = link_file_label(file);
  if (const char *fn = function_at(file, section, offset)) {
    where += std::string(": in function `") + fn + "'";
  } else if (section) {
    char off[32];
    std::snprintf(off, sizeof off, "+%#llx)", (unsigned long long)offset);
    where += std::string(":(") + (section->name ? section->name : "") + off;
  }
  print_once(where + ": undefined reference to `" + (name ? name : "") + "'");
}

void report_multiple_definition(vek_link_params *, vek_link_sym *entry, vek *file, vek_section_record *,
                                uint64_t) {
  vek *first = vek_link_sym_owner(entry);
  std::string text = link_file_label(file) + ": multiple definition of `" + entry->root.string + "'";
  if (first) text += "; first defined in " + link_file_label(first);
  print_once(text);
}

void report_warning(vek_link_params *, const char *text, const char *, vek *file, vek_section_record *section,
                    uint64_t offset) {
  std::string where = file ? link_file_label(file) : "";
  if (const char *fn = function_at(file, section, offset)) where += std::string(": in function `") + fn + "'";
  print_once((where.empty() ? "" : where + ": ") + "warning: " + (text ? text : ""));
}

link_driver *d_of(vek_link_params *p) { return reinterpret_cast<link_driver *>(p); }

const char *kind_name(uint8_t kind) {
  static const char *const names[] = {"new", "undefined", "undefweak", "defined", "defweak", "common", "indirect",
                                      "warning"};
  return kind < 8 ? names[kind] : "?";
}

std::string entry_flags(const vek_elf_link_sym *h) {
  std::string s;
  auto add = [&](bool on, const char *n) {
    if (!on) return;
    if (!s.empty()) s += ',';
    s += n;
  };
  add(h->ref_by_object, "ref_regular");
  add(h->def_by_object, "def_regular");
  add(h->ref_by_shared, "ref_dynamic");
  add(h->def_by_shared, "def_dynamic");
  add(h->strong_ref_by_object, "strong_ref");
  add(h->made_local, "forced_local");
  add(h->from_non_elf, "non_elf");
  add(h->is_weak_alias, "weak_alias");
  add(h->has_shared_def, "shared_def");
  add(h->protected_in_shared, "protected_in_shared");
  add(h->unique_global, "unique");
  add(h->version_state == ELF_VERSION_DEFAULT, "versioned");
  add(h->version_state == ELF_VERSION_HIDDEN, "hidden_version");
  return s.empty() ? "-" : s;
}

std::string file_name(vek *f) { return f && f->file_name ? f->file_name : "-"; }

bool collect_entry(vek_link_sym *e, void *data) {
  static_cast<std::vector<vek_elf_link_sym *> *>(data)->push_back(reinterpret_cast<vek_elf_link_sym *>(e));
  return true;
}

void print_table(vek_link_params *info) {
  std::vector<vek_elf_link_sym *> entries;
  vek_link_table_walk(info->link_table, collect_entry, &entries);
  std::sort(entries.begin(), entries.end(), [](vek_elf_link_sym *a, vek_elf_link_sym *b) {
    return std::strcmp(a->base.root.string, b->base.root.string) < 0;
  });
  bool elf = vek_elf_table_of(info) != nullptr;
  bool coff = info->output && info->output->target->format_family == VEK_FLAVOUR_COFF;
  std::printf("table%s\n", elf ? "" : " (not ELF)");
  if (elf) std::printf("dynsym_count %llu\n", (unsigned long long)vek_elf_table_of(info)->dynsym_count);
  for (vek_elf_link_sym *h : entries) {
    std::string where = "-";
    uint64_t value = 0;
    switch (h->base.kind) {
      case VEK_LS_DEFINED:
      case VEK_LS_DEF_WEAK:
        where = file_name(h->base.u2.section ? h->base.u2.section->owner : nullptr) + ":" +
                (h->base.u2.section ? h->base.u2.section->name : "-");
        value = h->base.u3.value;
        break;
      case VEK_LS_UNDEFINED:
      case VEK_LS_UNDEF_WEAK:
        where = file_name(h->base.u2.referrer);
        break;
      case VEK_LS_COMMON:
        where = h->base.u2.common && h->base.u2.common->section
                    ? file_name(h->base.u2.common->section->owner) + ":" + h->base.u2.common->section->name
                    : "-";
        value = h->base.u3.size;
        if (h->base.u2.common)
          where += h->base.u2.common->align_log2 < 64 ? " align " + std::to_string(1ull << h->base.u2.common->align_log2)
                                                      : " align 2^" + std::to_string(h->base.u2.common->align_log2);
        break;
      case VEK_LS_INDIRECT:
      case VEK_LS_WARNING:
        where = std::string("-> ") + (h->base.u2.target ? h->base.u2.target->root.string : "-");
        break;
      default:
        break;
    }
    if (!elf && coff) {
      auto *c = reinterpret_cast<coff_link_sym *>(h);
      std::printf("%s %s %s %#llx symtab %lld class %u type %#x aux %u\n", h->base.root.string,
                  kind_name(h->base.kind), where.c_str(), (unsigned long long)value, (long long)c->symtab_index,
                  c->storage_class, c->coff_type, c->aux_count);
      continue;
    }
    if (!elf) {
      std::printf("%s %s %s %#llx\n", h->base.root.string, kind_name(h->base.kind), where.c_str(),
                  (unsigned long long)value);
      continue;
    }
    std::string alias;
    if (h->is_weak_alias && h->alias.alias) alias = std::string(" alias ") + h->alias.alias->base.root.string;
    std::printf("%s %s %s %#llx size %llu type %u vis %u %s dynsym %lld symtab %lld%s\n", h->base.root.string,
                kind_name(h->base.kind), where.c_str(), (unsigned long long)value, (unsigned long long)h->size,
                h->elf_type, h->other & 3u, entry_flags(h).c_str(), (long long)h->dynsym_index,
                (long long)h->symtab_index, alias.c_str());
  }
  if (!elf) return;
  vek_elf_link_table *t = vek_elf_table_of(info);
  for (elf_needed_entry *n = t->needed_list; n; n = n->next)
    std::printf("needed %s by %s\n", n->name, file_name(n->by).c_str());
  for (elf_needed_entry *n = t->run_path_list; n; n = n->next)
    std::printf("run path %s by %s\n", n->name, file_name(n->by).c_str());
  for (elf_loaded_entry *l = t->loaded_shared; l; l = l->next)
    std::printf("loaded %s as %s\n", file_name(l->file).c_str(), elf_data(l->file)->dt_name);
}

// The PLT and GOT places of x86 entries that have one, by name:
// "x86 NAME plt P plt_got Q plt_sec S got G" (-1: none; GOT -2: a TLS
// descriptor only).
bool collect_x86_entry(vek_link_sym *e, void *data) {
  auto *h = reinterpret_cast<vek_x86_link_sym *>(e);
  if (e->kind == VEK_LS_INDIRECT) return true;
  if (h->elf.plt.offset != ~(uint64_t)0 || h->plt_got_slot != -1 || h->plt_sec_slot != -1 ||
      h->elf.got.offset != ~(uint64_t)0)
    static_cast<std::vector<vek_x86_link_sym *> *>(data)->push_back(h);
  return true;
}

void dump_x86_entries(vek_link_params *info) {
  vek_x86_link_table *x = vek_x86_table_of(info);
  if (!x) return;
  std::vector<vek_x86_link_sym *> entries;
  vek_link_table_walk(info->link_table, collect_x86_entry, &entries);
  std::sort(entries.begin(), entries.end(), [](vek_x86_link_sym *a, vek_x86_link_sym *b) {
    return std::strcmp(a->elf.base.root.string, b->elf.base.root.string) < 0;
  });
  for (vek_x86_link_sym *h : entries)
    std::printf("x86 %s plt %lld plt_got %lld plt_sec %lld got %lld\n", h->elf.base.root.string,
                (long long)h->elf.plt.offset, (long long)h->plt_got_slot, (long long)h->plt_sec_slot,
                (long long)h->elf.got.offset);
}

void dump_sections(vek_link_params *info) {
  vek_elf_link_table *t = vek_elf_table_of(info);
  vek_elf_file_data *od = elf_data(info->output);
  std::printf("verdefs %u verneeds %u stack_flags %u hash_buckets %llu\n", od->verdef_out_count, od->verneed_out_count,
              od->layout_record ? od->layout_record->stack_flags : 0, (unsigned long long)t->hash_bucket_count);
  if (!t->dyn_owner) return;
  for (vek_section_record *s = t->dyn_owner->first_section; s; s = s->next) {
    if (!(s->flags & VEK_SECF_LINKER_CREATED)) continue;
    std::printf("section %s size %llu%s\n", s->name, (unsigned long long)s->size,
                (s->flags & VEK_SECF_EXCLUDE) ? " excluded" : "");
    if (!s->contents || std::strcmp(s->name, ".dynamic") == 0) continue;
    for (uint64_t off = 0; off < s->size; off += 16) {
      std::printf("  %04llx:", (unsigned long long)off);
      for (uint64_t i = off; i < s->size && i < off + 16; ++i) std::printf(" %02x", s->contents[i]);
      std::printf("\n");
    }
  }
  vek_section_record *dyn = t->sec_dynamic;
  if (!dyn || !dyn->contents) return;
  const elf_class_ops *cls = elf_class_of(dyn->owner);
  for (uint64_t off = 0; off + cls->dyn_size <= dyn->size; off += cls->dyn_size) {
    elf_dyn_rec d;
    cls->dyn_in(dyn->owner, dyn->contents + off, &d);
    std::printf("dynamic %#llx %#llx\n", (unsigned long long)d.d_tag, (unsigned long long)d.d_un);
  }
}

// Each section the link-once check discards: "discarded FILE:SECTION".
void print_discarded(vek *h, vek_section_record *s) { std::printf("discarded %s:%s\n", file_name(h).c_str(), s->name); }

// Sections a default linker script keeps whatever refers to them.
bool kept_by_script(const char *name) {
  static const char *const names[] = {".init", ".fini", ".ctors", ".dtors", ".init_array", ".fini_array",
                                      ".preinit_array", ".eh_frame", ".jcr"};
  for (const char *n : names) {
    size_t len = std::strlen(n);
    if (std::strncmp(name, n, len) == 0 && (name[len] == 0 || name[len] == '.')) return true;
  }
  return false;
}


// A PE image (or, with -r, a PE object) of the inputs: output sections by
// name, each loaded kind on pages of its own from ImageBase + 0x1000
// (SectionAlignment 0x1000, FileAlignment 0x200), then the COFF final link.
bool link_output_pe(vek *output, vek_link_params *info, const std::vector<vek *> &handles,
                    const std::vector<std::pair<std::string, uint64_t>> &defsyms, const std::string &entry_name) {
  const bool relocatable = info->output_kind == VEK_LINK_OUTPUT_RELOCATABLE;
  output->file_flags |= relocatable ? VEK_FILE_HAS_RELOC : (VEK_FILE_EXEC_P | VEK_FILE_D_PAGED);
  vek_set_arch_record(output, handles.front()->arch);
  pe_private_data *pe = pe_data(output);
  pe_internal_image_header &h = pe->optional_header;
  h.image_base = 0x140000000;
  h.section_alignment = 0x1000;
  h.file_alignment = 0x200;
  h.major_os_version = 6;
  h.major_subsystem_version = 6;
  h.subsystem = 3;
  h.size_of_stack_reserve = 0x100000;
  h.size_of_stack_commit = 0x1000;
  h.number_of_rva_and_sizes = 16;
  for (const auto &d : defsyms) {
    vek_link_sym *e = vek_link_table_find(info->link_table, d.first.c_str(), true, true, false);
    if (!e) return false;
    e->kind = VEK_LS_DEFINED;
    e->u2.section = &vek_absolute_section;
    e->u3.value = d.second;
  }
  if (!link_map_output_sections(output, handles)) return false;
  std::vector<vek_section_record *> outs;
  for (vek_section_record *o = output->first_section; o; o = o->next) {
    o->size = 0;
    o->order_head = o->order_tail = nullptr;
    outs.push_back(o);
  }
  for (vek *f : handles) {
    if (f->format != VEK_FORMAT_OBJECT) continue;
    for (vek_section_record *s = f->first_section; s; s = s->next) {
      vek_section_record *o = s->out_section;
      if (!o || vek_is_absolute_section(o) || (s->flags & VEK_SECF_EXCLUDE)) continue;
      if (!link_append_input_section(output, o, s)) return false;
      o->flags |= s->flags & (VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_READONLY | VEK_SECF_CODE | VEK_SECF_DATA |
                              VEK_SECF_CONTENTS | VEK_SECF_DEBUGGING);
      // Loaded contents that are not code are data, as an image keeps them.
      if ((o->flags & (VEK_SECF_ALLOC | VEK_SECF_CONTENTS | VEK_SECF_CODE)) == (VEK_SECF_ALLOC | VEK_SECF_CONTENTS))
        o->flags |= VEK_SECF_DATA;
    }
  }
  auto rank = [](const vek_section_record *o) {
    if (o->flags & VEK_SECF_CODE) return 0;
    if (!(o->flags & VEK_SECF_ALLOC)) return 4;
    if (!(o->flags & VEK_SECF_CONTENTS)) return 3;
    if (o->flags & VEK_SECF_READONLY) return 1;
    return 2;
  };
  std::stable_sort(outs.begin(), outs.end(),
                   [&](vek_section_record *a, vek_section_record *b) { return rank(a) < rank(b); });
  link_relink_output_sections(output, outs);
  uint64_t at = relocatable ? 0 : h.image_base + 0x1000;
  for (vek_section_record *o : outs) {
    if (!relocatable) at = (at + 0xfff) & ~(uint64_t)0xfff;
    vek_section_set_address(o, relocatable ? 0 : at);
    at += o->size;
  }
  vek_link_sym *entry = vek_link_table_find(info->link_table, entry_name.c_str(), false, false, true);
  if (!relocatable && entry && (entry->kind == VEK_LS_DEFINED || entry->kind == VEK_LS_DEF_WEAK) &&
      entry->u2.section && entry->u2.section->out_section) {
    output->entry_address = entry->u3.value + entry->u2.section->out_offset + entry->u2.section->out_section->vma;
  } else if (!relocatable) {
    // No entry symbol: the program starts at its first code, and says so.
    auto code = std::find_if(outs.begin(), outs.end(), [](vek_section_record *o) { return o->flags & VEK_SECF_CODE; });
    output->entry_address = code != outs.end() ? (*code)->vma : 0;
    cb_report(k_missing_entry_warning, entry_name.c_str(), (unsigned long)output->entry_address);
  }
  return output->target->link_complete(output, info);
}

// --map: where each input section landed, "file<TAB>section<TAB>address"
// (hex) per line, for the relocation value checker.
bool write_map(const std::string &name, const std::vector<vek *> &handles) {
  FILE *f = std::fopen(name.c_str(), "w");
  if (!f) return false;
  for (vek *h : handles) {
    if (h->format != VEK_FORMAT_OBJECT || (h->file_flags & VEK_FILE_DYNAMIC)) continue;
    for (vek_section_record *s = h->first_section; s; s = s->next) {
      vek_section_record *o = s->out_section;
      if (!o || o == &vek_absolute_section || !s->name) continue;
      std::fprintf(f, "%s\t%s\t%llx\n", h->file_name ? h->file_name : "-", s->name,
                   (unsigned long long)(o->vma + s->out_offset));
    }
  }
  return std::fclose(f) == 0;
}

// Whether the library reported an assertion. It reports one and goes on,
// so a run that reached its end after one still fails: its status is 1 and
// a -o output is not kept.
bool g_assertion_failed = false;

void note_assertion(const char *format, ...) {
  g_assertion_failed = true;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  _vek_report_error("%s", text);
}

// The library's message for the current error, after NAME and the
// program's name as linkdrv's own messages have them.
void show_error(const std::string &name) { vek_show_error(("linkdrv: " + name).c_str()); }

// The file whose machine the link's objects must share: the first input,
// or, when that is an archive (which has no machine of its own), the first
// object that joins the link.
vek *g_machine_reference = nullptr;

// Whether FILE may join a link whose output has the vector OUTPUT: an
// object of another machine or class than the reference (an i386 or x32
// object in an x86-64 link, say) is refused with a fatal message. Shared
// objects are checked against the output by the library itself; archives
// are checked member by member as the link takes them in.
bool joins_link(vek *file, const vek_format_vector *output) {
  if (file->format != VEK_FORMAT_OBJECT) return true;
  if (!g_machine_reference) g_machine_reference = file;
  if (file->file_flags & VEK_FILE_DYNAMIC) return true;
  if (vek_common_arch(g_machine_reference, file, false)) return true;
  cb_report("%F%P: %pB: %s object is incompatible with output format %s\n", file, vek_arch_printable_name(file),
            output->target_name);
  return false;
}

// The archive-member answer of the link driver, which takes a member in.
bool (*g_take_member)(vek_link_params *, vek *, const char *, vek **) = nullptr;

// A member the link would take in joins it only when it may (joins_link);
// a refused member stays out, also when another of its symbols asks for it
// again (the message is given once), and the fatal message ends the link
// once its archive has been read.
std::set<std::string> g_refused_members;
bool want_archive_member(vek_link_params *p, vek *member, const char *name, vek **substitute) {
  if (member && g_refused_members.count(link_file_label(member))) return false;
  if (member && !joins_link(member, p->output->target)) {
    g_refused_members.insert(link_file_label(member));
    return false;
  }
  return g_take_member(p, member, name, substitute);
}

// --help: every option, grouped as the header of this file describes them.
const char k_help_text[] =
    "usage: linkdrv [OPTION]... INPUT...\n"
    "Adds the inputs' symbols to a link table and prints it; with -o links and writes OUT.\n"
    "\n"
    "Output:\n"
    "  -o OUT                   link the inputs and write OUT\n"
    "  -static | -pie | -shared | -r\n"
    "                           the output kind (the last one given counts; default: an executable)\n"
    "  -soname NAME             DT_SONAME of a shared object\n"
    "  --vxworks                read i386 inputs with the VxWorks vector\n"
    "  --out-implib=FILE        the import library of a PE link\n"
    "  --map FILE               write where each input section landed\n"
    "  --noinhibit-exec         keep the output of a link that reported errors\n"
    "  --stats                  print the layout passes\n"
    "  -M, --print-map          print the map notes\n"
    "  --keep-memory            keep the inputs' memory during the link\n"
    "Inputs and symbols:\n"
    "  --as-needed, --no-as-needed\n"
    "                           shared inputs named after it are needed only when used\n"
    "  -u SYMBOL                enter SYMBOL as undefined\n"
    "  -e ENTRY                 the entry symbol (default _start)\n"
    "  --defsym NAME=VALUE      define NAME as an absolute value\n"
    "  --retain-symbols NAME,...\n"
    "                           keep only these names in the output's symbol table\n"
    "  --no-undefined           undefined symbols are errors in a shared object too\n"
    "  --version-node NAME[:PARENT]=GLOBAL,...[;local=PATTERN,...]\n"
    "                           a node of the version script\n"
    "  --allow-undefined-version, --default-version\n"
    "Sections:\n"
    "  --gc-sections [--print-gc-sections] [--gc-keep-exported]\n"
    "  --eh-frame-hdr, --no-eh-frame-hdr, --no-ld-generated-unwind-info\n"
    "  --no-relax, --emit-relocs\n"
    "  --section-start NAME=ADDRESS\n"
    "  --dynamic-linker PATH\n"
    "  -z relro|norelro|defs|now|nodelete|static-tls|execstack|noexecstack|unique-locals\n"
    "  -z ibtplt|ibt|shstk|isa-level=N|no-overflow-check|stack-size=N\n"
    "  -z call-nop=prefix-addr|prefix-nop|suffix-nop\n"
    "Dynamic sections:\n"
    "  --size                   size the dynamic sections and print them\n"
    "  -rpath DIR, --enable-new-dtags, --hash-style=sysv|gnu|both\n"
    "  --error-execstack, --warn-execstack=N, --default-execstack\n"
    "  --spare-dynamic-tags N   reserve N more .dynamic entries (0 to 65536)\n"
    "  --relr                   pack relative relocations in .relr.dyn\n"
    "  --dynamic-list SYM,...   --export-dynamic   --dynamic-undefined-weak N\n"
    "  --optimize, -Bsymbolic, --init NAME, --fini NAME\n"
    "  --lose SECTION           lose the linker-made SECTION, as in a damaged link\n"
    "  --help                   print this list\n";

void print_usage() {
  std::fprintf(stderr, "usage: linkdrv [-o OUT] [-static|-pie|-shared|-r] [-soname NAME] [--as-needed] "
                       "[-u SYMBOL] [--version-node SPEC] INPUT...\n");
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    std::string part = s.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!part.empty()) out.push_back(part);
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

bool parse_version_node(const std::string &spec, version_node_text *out) {
  size_t eq = spec.find('=');
  if (eq == std::string::npos) return false;
  std::string head = spec.substr(0, eq);
  size_t colon = head.find(':');
  out->name = head.substr(0, colon);
  if (colon != std::string::npos) out->parent = head.substr(colon + 1);
  std::string rest = spec.substr(eq + 1);
  size_t semi = rest.find(';');
  out->globals = split(rest.substr(0, semi), ',');
  if (semi != std::string::npos) {
    std::string local = rest.substr(semi + 1);
    if (local.rfind("local=", 0) != 0) return false;
    out->locals = split(local.substr(6), ',');
  }
  return true;
}

// ---------------------------------------------------------------------------
// The command line

// Where an option's value is: none, the next argument, or the rest of the
// option itself after its name (which ends in '=').
enum option_value_place { OPTION_FLAG, OPTION_NEXT, OPTION_JOINED };

// What an option's handler made of it: taken, or the end of the run with
// status 2, after the usage line or after a message of the handler's own.
enum option_verdict { OPTION_OK, OPTION_USAGE, OPTION_REFUSED };

// One option being taken: what it fills and its value.
struct option_call {
  linkdrv_options &o;
  vek_link_params &p;
  const std::string &value;
  option_verdict verdict = OPTION_OK;  // set by a handler that refuses the option
};

struct linkdrv_option {
  const char *name;
  option_value_place place;
  void (*take)(option_call &c);
};

// The option of TABLE that ARG names, or none. Names are matched whole,
// those of joined values as prefixes; no joined name is a prefix of
// another name of its table, so the first match is the only one.
template <size_t N>
const linkdrv_option *find_option(const linkdrv_option (&table)[N], const std::string &arg) {
  for (const linkdrv_option &opt : table)
    if (opt.place == OPTION_JOINED ? arg.rfind(opt.name, 0) == 0 : arg == opt.name) return &opt;
  return nullptr;
}

// The most spare entries --spare-dynamic-tags reserves in .dynamic: far
// more than any front end asks for, and few enough that the section it
// sizes stays small.
constexpr unsigned long k_max_spare_dynamic_tags = 65536;

// Reads TEXT whole as a count of at most MAX (decimal, 0x hex or 0 octal,
// as strtoul reads it): no sign, no blanks, nothing after the digits, and
// no value strtoul reports out of range.
bool read_count(const std::string &text, unsigned long max, unsigned long *out) {
  if (text.empty() || !std::isdigit((unsigned char)text[0])) return false;
  errno = 0;
  char *end = nullptr;
  unsigned long n = std::strtoul(text.c_str(), &end, 0);
  if (errno == ERANGE || *end != '\0' || n > max) return false;
  *out = n;
  return true;
}

// The output kind of -static, -pie, -shared or -r with every setting that
// follows from it, so that the last of them wins whole: a relocatable link
// keeps the inputs' section groups and the others resolve them, and only
// -static asks the x86 back end for a static program.
void set_output_kind(option_call &c, uint32_t kind) {
  c.p.output_kind = kind;
  c.p.resolve_section_groups = kind != VEK_LINK_OUTPUT_RELOCATABLE;
  c.o.x86.static_requested = kind == VEK_LINK_OUTPUT_EXEC;
}

// The keywords of -z.
const linkdrv_option k_z_keywords[] = {
    {"relro", OPTION_FLAG, [](option_call &c) { c.o.relro = true; }},
    {"norelro", OPTION_FLAG, [](option_call &c) { c.o.relro = false; }},
    {"defs", OPTION_FLAG, [](option_call &c) { c.o.no_undefined = true; }},
    {"now", OPTION_FLAG,
     [](option_call &c) {
       c.p.dt_flags |= 8;    // DF_BIND_NOW
       c.p.dt_flags_1 |= 1;  // DF_1_NOW
     }},
    {"nodelete", OPTION_FLAG, [](option_call &c) { c.p.dt_flags_1 |= 8; }},
    {"static-tls", OPTION_FLAG, [](option_call &c) { c.p.dt_flags |= 0x10; }},
    {"execstack", OPTION_FLAG, [](option_call &c) { c.p.exec_stack = 1; }},
    {"noexecstack", OPTION_FLAG, [](option_call &c) { c.p.no_exec_stack = 1; }},
    {"unique-locals", OPTION_FLAG, [](option_call &c) { c.p.unique_local_symbols = 1; }},
    {"ibtplt", OPTION_FLAG, [](option_call &c) { c.o.x86.ibt_plt = 1; }},
    {"ibt", OPTION_FLAG, [](option_call &c) { c.o.x86.ibt = 1; }},
    {"shstk", OPTION_FLAG, [](option_call &c) { c.o.x86.shstk = 1; }},
    {"isa-level=", OPTION_JOINED,
     [](option_call &c) { c.o.x86.isa_level = (uint32_t)std::strtoul(c.value.c_str(), nullptr, 0); }},
    {"call-nop=prefix-addr", OPTION_FLAG,
     [](option_call &c) {
       c.o.x86.call_pad_byte = 0x67;
       c.o.x86.nop_after_call = 0;
     }},
    {"call-nop=prefix-nop", OPTION_FLAG,
     [](option_call &c) {
       c.o.x86.call_pad_byte = 0x90;
       c.o.x86.nop_after_call = 0;
     }},
    {"call-nop=suffix-nop", OPTION_FLAG,
     [](option_call &c) {
       c.o.x86.call_pad_byte = 0x90;
       c.o.x86.nop_after_call = 1;
     }},
    {"no-overflow-check", OPTION_FLAG, [](option_call &c) { c.o.x86.overflow_check_off = 1; }},
    {"stack-size=", OPTION_JOINED, [](option_call &c) { c.p.stack_size = std::strtoll(c.value.c_str(), nullptr, 0); }},
};

// linkdrv's options. Numbers are read as strtoul reads them (0x for hex, 0
// for octal); what does not read as a number counts as 0, except for
// --spare-dynamic-tags, which refuses it.
const linkdrv_option k_options[] = {
    // The output and its kind.
    {"-o", OPTION_NEXT,
     [](option_call &c) {
       c.o.out_name = c.value;
       c.o.final_link = true;
     }},
    {"-static", OPTION_FLAG, [](option_call &c) { set_output_kind(c, VEK_LINK_OUTPUT_EXEC); }},
    {"-pie", OPTION_FLAG, [](option_call &c) { set_output_kind(c, VEK_LINK_OUTPUT_PIE); }},
    {"-shared", OPTION_FLAG, [](option_call &c) { set_output_kind(c, VEK_LINK_OUTPUT_SHARED); }},
    {"-r", OPTION_FLAG, [](option_call &c) { set_output_kind(c, VEK_LINK_OUTPUT_RELOCATABLE); }},
    {"-soname", OPTION_NEXT, [](option_call &c) { c.o.soname = c.value; }},
    {"--vxworks", OPTION_FLAG, [](option_call &c) { c.o.vxworks = true; }},
    {"--out-implib=", OPTION_JOINED, [](option_call &c) { c.o.implib_name = c.value; }},
    {"--map", OPTION_NEXT, [](option_call &c) { c.o.map_name = c.value; }},
    {"--noinhibit-exec", OPTION_FLAG, [](option_call &c) { c.o.noinhibit_exec = true; }},
    {"--stats", OPTION_FLAG, [](option_call &c) { c.o.stats = true; }},
    {"-M", OPTION_FLAG, [](option_call &c) { c.o.print_map = true; }},
    {"--print-map", OPTION_FLAG, [](option_call &c) { c.o.print_map = true; }},
    {"--keep-memory", OPTION_FLAG, [](option_call &c) { c.p.keep_inputs_in_memory = 1; }},
    // Inputs and symbols.
    {"--as-needed", OPTION_FLAG, [](option_call &c) { c.o.as_needed = true; }},
    {"--no-as-needed", OPTION_FLAG, [](option_call &c) { c.o.as_needed = false; }},
    {"-u", OPTION_NEXT, [](option_call &c) { c.o.undefs.push_back(c.value); }},
    {"-e", OPTION_NEXT,
     [](option_call &c) {
       c.o.entry_name = c.value;
       c.o.entry_given = true;
     }},
    {"--defsym", OPTION_NEXT,
     [](option_call &c) {
       size_t eq = c.value.find('=');
       if (eq == std::string::npos) {
         c.verdict = OPTION_USAGE;
         return;
       }
       c.o.defsyms.emplace_back(c.value.substr(0, eq), std::strtoull(c.value.c_str() + eq + 1, nullptr, 0));
     }},
    // Only these names are kept in the output's symbol table.
    {"--retain-symbols", OPTION_NEXT,
     [](option_call &c) {
       if (!c.p.keep_names) {
         if (!vek_hash_init_default(&c.o.keep_names, vek_hash_new_entry, sizeof(vek_strhash_entry))) {
           c.verdict = OPTION_USAGE;
           return;
         }
         c.p.keep_names = &c.o.keep_names;
       }
       for (const std::string &n : split(c.value, ','))
         if (!vek_hash_find(c.p.keep_names, n.c_str(), true, true)) {
           c.verdict = OPTION_USAGE;
           return;
         }
       c.p.strip_mode = 2;
     }},
    {"--no-undefined", OPTION_FLAG, [](option_call &c) { c.o.no_undefined = true; }},
    {"--version-node", OPTION_NEXT,
     [](option_call &c) {
       version_node_text n;
       if (!parse_version_node(c.value, &n)) {
         std::fprintf(stderr, "linkdrv: bad version node: %s\n", c.value.c_str());
         c.verdict = OPTION_REFUSED;
         return;
       }
       c.o.version_nodes.push_back(n);
     }},
    {"--allow-undefined-version", OPTION_FLAG, [](option_call &c) { c.p.allow_undefined_version = 1; }},
    {"--default-version", OPTION_FLAG, [](option_call &c) { c.p.default_version_for_exports = 1; }},
    // Garbage collection.
    {"--gc-sections", OPTION_FLAG, [](option_call &c) { c.p.gc_sections = 1; }},
    {"--print-gc-sections", OPTION_FLAG, [](option_call &c) { c.p.print_gc_sections = 1; }},
    {"--gc-keep-exported", OPTION_FLAG, [](option_call &c) { c.p.gc_keep_exported = 1; }},
    // The layout and the sections the link makes.
    {"--eh-frame-hdr", OPTION_FLAG, [](option_call &c) { c.o.eh_frame_hdr = 1; }},
    {"--no-eh-frame-hdr", OPTION_FLAG, [](option_call &c) { c.o.eh_frame_hdr = 0; }},
    {"--no-ld-generated-unwind-info", OPTION_FLAG, [](option_call &c) { c.p.no_ld_generated_unwind_info = 1; }},
    {"--no-relax", OPTION_FLAG, [](option_call &c) { c.p.relax_level = 2; }},
    {"--emit-relocs", OPTION_FLAG, [](option_call &c) { c.p.emit_relocs = 1; }},
    {"--section-start", OPTION_NEXT,
     [](option_call &c) {
       size_t eq = c.value.find('=');
       if (eq == std::string::npos || eq == 0) {
         c.verdict = OPTION_USAGE;
         return;
       }
       c.o.section_starts[c.value.substr(0, eq)] = std::strtoull(c.value.c_str() + eq + 1, nullptr, 0);
     }},
    {"--dynamic-linker", OPTION_NEXT,
     [](option_call &c) {
       c.o.dynamic_linker = c.value;
       c.o.x86.dynamic_linker_given = 1;
     }},
    {"-z", OPTION_NEXT,
     [](option_call &c) {
       const linkdrv_option *keyword = find_option(k_z_keywords, c.value);
       if (!keyword) {
         c.verdict = OPTION_USAGE;
         return;
       }
       const std::string rest = keyword->place == OPTION_JOINED ? c.value.substr(std::strlen(keyword->name)) : "";
       option_call z{c.o, c.p, rest};
       keyword->take(z);
       c.verdict = z.verdict;
     }},
    // The dynamic sections.
    {"--size", OPTION_FLAG, [](option_call &c) { c.o.size = true; }},
    {"-rpath", OPTION_NEXT, [](option_call &c) { c.o.rpath = c.value; }},
    {"--enable-new-dtags", OPTION_FLAG, [](option_call &c) { c.p.runpath_tags = 1; }},
    {"--hash-style=", OPTION_JOINED,
     [](option_call &c) {
       c.p.emit_sysv_hash = c.value == "sysv" || c.value == "both";
       c.p.emit_gnu_hash = c.value == "gnu" || c.value == "both";
     }},
    {"--error-execstack", OPTION_FLAG, [](option_call &c) { c.p.error_exec_stack = 1; }},
    {"--warn-execstack=", OPTION_JOINED,
     [](option_call &c) { c.p.warn_exec_stack = std::strtoul(c.value.c_str(), nullptr, 0) & 3; }},
    {"--default-execstack", OPTION_FLAG, [](option_call &c) { c.p.default_exec_stack = 1; }},
    {"--spare-dynamic-tags", OPTION_NEXT,
     [](option_call &c) {
       unsigned long n = 0;
       if (!read_count(c.value, k_max_spare_dynamic_tags, &n)) {
         std::fprintf(stderr, "linkdrv: bad --spare-dynamic-tags value: %s (a number from 0 to %lu)\n",
                      c.value.c_str(), k_max_spare_dynamic_tags);
         c.verdict = OPTION_REFUSED;
         return;
       }
       c.p.spare_dynamic_tags = (uint32_t)n;
     }},
    // DT_RELR, DT_RELRSZ and DT_RELRENT take three spare entries once
    // .relr.dyn has its size.
    {"--relr", OPTION_FLAG,
     [](option_call &c) {
       c.p.relr_output = 1;
       c.p.spare_dynamic_tags += 3;
     }},
    {"--dynamic-list", OPTION_NEXT,
     [](option_call &c) {
       for (const std::string &n : split(c.value, ',')) c.o.dynamic_names.push_back(n);
       c.o.dynamic_list = {.head = &c.o.dynamic_names, .match = match_dynamic_list};
       c.p.has_dynamic_list = 1;
       c.p.dynamic_list = &c.o.dynamic_list;
     }},
    {"--export-dynamic", OPTION_FLAG, [](option_call &c) { c.p.export_all_dynamic = 1; }},
    {"--dynamic-undefined-weak", OPTION_NEXT,
     [](option_call &c) { c.p.dynamic_undefined_weak = (int32_t)std::strtol(c.value.c_str(), nullptr, 0); }},
    {"--optimize", OPTION_FLAG, [](option_call &c) { c.p.optimize = 1; }},
    {"-Bsymbolic", OPTION_FLAG, [](option_call &c) { c.p.symbolic_binding = 1; }},
    {"--init", OPTION_NEXT,
     [](option_call &c) {
       c.o.init_name = c.value;
       c.o.init_given = true;
     }},
    {"--fini", OPTION_NEXT,
     [](option_call &c) {
       c.o.fini_name = c.value;
       c.o.fini_given = true;
     }},
    {"--lose", OPTION_NEXT, [](option_call &c) { c.o.lost_sections.push_back(c.value); }},
    {"--help", OPTION_FLAG,
     [](option_call &c) {
       std::fputs(k_help_text, stdout);
       c.o.help = true;
       c.verdict = OPTION_REFUSED;
     }},
};

// Reads the command line into O and into the fields of P its options set.
// False, after the usage line or a message of its own, when the run ends
// there (with status 2): an unknown option, a missing or bad value, no
// input; also after --help, which sets O's help (status 0).
bool parse_command_line(int argc, char **argv, linkdrv_options *o, vek_link_params *p) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const linkdrv_option *opt = find_option(k_options, arg);
    if (!opt && !arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "linkdrv: unknown option: %s\n", arg.c_str());
      print_usage();
      return false;
    }
    if (!opt) {
      o->inputs.push_back({arg, o->as_needed});
      continue;
    }
    std::string value;
    if (opt->place == OPTION_NEXT) {
      if (i + 1 >= argc) {
        print_usage();
        return false;
      }
      value = argv[++i];
    } else if (opt->place == OPTION_JOINED) {
      value = arg.substr(std::strlen(opt->name));
    }
    option_call call{*o, *p, value};
    opt->take(call);
    if (call.verdict == OPTION_USAGE) print_usage();
    if (call.verdict != OPTION_OK) return false;
  }
  if (o->inputs.empty()) {
    print_usage();
    return false;
  }
  return true;
}

// Whether the run is a final link that lays its output out (-o, neither
// --size nor -r).
bool lays_out(const linkdrv_options &o, const vek_link_params &p) {
  return o.final_link && !o.size && p.output_kind != VEK_LINK_OUTPUT_RELOCATABLE;
}

// The version script of the --version-node options, as the link reads it.
void set_version_script(const std::vector<version_node_text> &text, vek_link_params *info) {
  g_lists.reserve(text.size() * 2);
  g_nodes.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto make = [&](const std::vector<std::string> &texts) {
      g_lists.emplace_back();
      pattern_list &l = g_lists.back();
      l.texts = texts;
      for (auto &t : l.texts) {
        vek_version_pattern p{};
        p.text = t.c_str();
        p.literal = t.find_first_of("*?[") == std::string::npos;
        l.patterns.push_back(p);
      }
      return &l;
    };
    g_nodes[i].name = text[i].name.c_str();
    g_nodes[i].global_list = make(text[i].globals);
    g_nodes[i].local_list = make(text[i].locals);
    g_nodes[i].match = match_list;
    g_nodes[i].next_pattern = next_in_list;
    g_nodes[i].version_number = (uint32_t)(i + 1);
    g_nodes[i].dynstr_index = ~(uint64_t)0;
    g_nodes[i].next = i + 1 < g_nodes.size() ? &g_nodes[i + 1] : nullptr;
  }
  // Dependencies: a parent names a node, or nothing.
  g_deps.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i].parent.empty()) continue;
    for (size_t j = 0; j < text.size(); ++j)
      if (text[j].name == text[i].parent) g_deps[i].node = &g_nodes[j];
    g_nodes[i].deps = &g_deps[i];
  }
  info->version_script = g_nodes.empty() ? nullptr : &g_nodes[0];
}

// The settings that follow from the options as a whole: what a final link
// has unless told otherwise, the policy for undefined symbols, the init and
// fini functions and the version script.
void settle_params(linkdrv_options *o, vek_link_params *info) {
  const bool linking = lays_out(*o, *info);
  info->eh_frame_hdr_kind = o->eh_frame_hdr == 1 || (o->eh_frame_hdr == -1 && linking);
  if (linking) {
    info->relro = o->relro;
    // Code on pages of its own, as x86-64 systems link it.
    info->separate_code = 1;
    if (!o->init_given) o->init_name = "_init";
    if (!o->fini_given) o->fini_name = "_fini";
  }
  // Undefined symbols are errors, except that a shared object may leave
  // those of default visibility to the dynamic linker; what the shared
  // inputs leave undefined is theirs to find at run time.
  info->unresolved_policy = info->output_kind == VEK_LINK_OUTPUT_SHARED && !o->no_undefined ? 1 : 2;
  info->unresolved_in_shared = 1;
  info->init_function = o->init_name.empty() ? nullptr : o->init_name.c_str();
  info->fini_function = o->fini_name.empty() ? nullptr : o->fini_name.c_str();
  set_version_script(o->version_nodes, info);
}

// ---------------------------------------------------------------------------
// The link

// The callbacks of the link: the driver's recording ones, with messages for
// undefined symbols, multiple definitions and warnings, archive members
// checked before they join, and the CTF link's.
void set_callbacks(link_driver *d) {
  d->callbacks.emit_error = cb_report;
  d->callbacks.emit_info = cb_info;
  d->callbacks.emit_map_note = cb_map_note;
  g_take_member = d->callbacks.on_archive_member;
  d->callbacks.on_archive_member = want_archive_member;
  d->callbacks.on_undefined_symbol = [](vek_link_params *p, const char *name, vek *f, vek_section_record *s, uint64_t a,
                                        bool is_error) {
    d_of(p)->calls.push_back({"on_undefined_symbol", name ? name : "", nullptr, f, s, a, is_error ? 1u : 0u});
    report_undefined(p, name, f, s, a, is_error);
    if (is_error) d_of(p)->link_failed = true;
  };
  d->callbacks.on_multiple_definition = [](vek_link_params *p, vek_link_sym *h, vek *f, vek_section_record *s,
                                           uint64_t v) {
    d_of(p)->calls.push_back({"on_multiple_definition", h->root.string, h, f, s, v});
    report_multiple_definition(p, h, f, s, v);
    d_of(p)->link_failed = true;
  };
  d->callbacks.on_warning = [](vek_link_params *p, const char *text, const char *name, vek *f, vek_section_record *s,
                               uint64_t a) {
    d_of(p)->calls.push_back(
        {"on_warning", std::string(text ? text : "") + "|" + (name ? name : ""), nullptr, f, s, a});
    report_warning(p, text, name, f, s, a);
  };
  link_ctf_set_callbacks(&d->callbacks);
}

// The parameters before the options change them.
void set_default_params(vek_link_params *info) {
  info->output_kind = VEK_LINK_OUTPUT_EXEC;
  info->cache_limit = ~(uint64_t)0;
  info->resolve_section_groups = 1;
  info->emit_sysv_hash = 1;
  info->emit_gnu_hash = 1;
  info->warn_exec_stack = 2;  // warn about executable stacks that inputs ask for
}

// The files of the run's link.
struct linkdrv_link {
  link_driver &d;
  const linkdrv_options &o;
  std::vector<vek *> inputs;  // the named inputs, in order
  vek *output = nullptr;
  std::vector<vek *> files;         // the files the link read, archive members after their archive
  vek_link_name_list entry_root{};  // the root of --gc-sections
  int layout_passes = 0;            // segment-map passes of the layout (--stats)
};

void close_inputs(linkdrv_link *l) {
  for (auto it = l->inputs.rbegin(); it != l->inputs.rend(); ++it) {
    (*it)->link_ref = nullptr;
    vek_close_without_write(*it);
  }
}

// Closes the output without writing it.
void close_output(linkdrv_link *l) {
  vek_link_table *table = l->d.params.link_table;
  if (table && table->release_hook) table->release_hook(l->output);
  vek_close_without_write(l->output);
}

// A -o link that stops before its output is written leaves no file of that
// name behind (opening the output has made it already).
void discard_output(linkdrv_link *l) {
  close_output(l);
  if (l->o.final_link) std::remove(l->o.out_name.c_str());
}

// Opens the named inputs. One that cannot be opened or recognised, or that
// may not join the link, ends the run before anything is read into the
// link.
bool open_inputs(linkdrv_link *l) {
  for (const linkdrv_input &input : l->o.inputs) {
    vek *h = vek_open_read(input.name.c_str(), nullptr);
    if (!h) {
      show_error(input.name);
      close_inputs(l);
      return false;
    }
    if (!vek_detect_format(h, VEK_FORMAT_ARCHIVE) && !vek_detect_format(h, VEK_FORMAT_OBJECT)) {
      show_error(input.name);
      vek_close_without_write(h);
      close_inputs(l);
      return false;
    }
    if (l->o.vxworks && h->target == &elf32_i386_vec) h->target = &elf32_i386_vxworks_vec;
    h->target = link_elf_test_vector(h->target);
    h->is_linker_input = 1;
    if (!joins_link(h, (l->inputs.empty() ? h : l->inputs.front())->target)) {
      vek_close_without_write(h);
      close_inputs(l);
      return false;
    }
    if (input.as_needed && h->format == VEK_FORMAT_OBJECT && h->target->format_family == VEK_FLAVOUR_ELF && elf_data(h))
      elf_data(h)->dyn_lib_class |= ELF_DYN_AS_NEEDED;
    if (!l->inputs.empty()) l->inputs.back()->link_ref = h;
    l->inputs.push_back(h);
  }
  l->d.params.first_input = l->inputs.front();
  return true;
}

// Opens the output with its link table and enters the -u symbols. On
// failure every file is closed and a -o output removed.
bool open_output(linkdrv_link *l) {
  vek_link_params &info = l->d.params;
  const std::string &out_name = l->o.out_name;
  // The VxWorks vector is not in the target list: the output opens as
  // plain i386 and takes the inputs' vector below.
  const vek_format_vector *first = l->inputs.front()->target;
  l->output = vek_open_write(out_name.c_str(), first == link_elf_test_vector(&elf32_i386_vxworks_vec)
                                                   ? elf32_i386_vec.target_name
                                                   : first->target_name);
  if (!l->output) {
    show_error(out_name);
    close_inputs(l);
    return false;
  }
  l->output->target = first;
  if (!vek_declare_format(l->output, VEK_FORMAT_OBJECT)) {
    show_error(out_name);
    discard_output(l);
    close_inputs(l);
    return false;
  }
  info.output = l->output;
  vek_link_table *table = l->output->target->new_link_table(l->output);
  if (!table) {
    show_error("link table");
    discard_output(l);
    close_inputs(l);
    return false;
  }
  info.link_table = table;
  l->inputs.back()->link_ref = l->output;
  _vek_x86_elf_set_link_options(&info, &l->o.x86);
  for (const std::string &u : l->o.undefs) {
    vek_link_sym *h = vek_link_table_find(table, u.c_str(), true, true, false);
    if (!h) {
      show_error(u);
      discard_output(l);
      close_inputs(l);
      return false;
    }
    if (h->kind == VEK_LS_NEW) {
      h->kind = VEK_LS_UNDEFINED;
      h->u2.referrer = nullptr;
      vek_link_add_undefined(table, h);
    }
  }
  return true;
}

// Reads the inputs into the link and, with --gc-sections, collects the
// sections nothing reaches. False when a step failed (it has said why).
bool read_inputs(linkdrv_link *l) {
  link_driver &d = l->d;
  vek_link_params &info = d.params;
  // ELF links take archive members in as inputs; a final link defines the
  // symbols a default linker script provides.
  const bool elf_link = l->output->target->format_family == VEK_FLAVOUR_ELF;
  d.take_members = elf_link;
  d.define_script_symbols = elf_link && lays_out(l->o, info);
  vek *failed_at = nullptr;
  bool ok = link_read_inputs(&d, l->inputs, print_discarded, &failed_at);
  l->files = elf_link ? link_chain(&info) : l->inputs;
  // The input whose reading failed (the member, when it failed inside an
  // archive) and why; a fatal message has said it already.
  if (!ok && failed_at && vek_last_error() != VEK_ERR_NONE)
    std::fprintf(stderr, "linkdrv: %s: %s\n", link_file_label(failed_at).c_str(), vek_error_message(vek_last_error()));

  l->entry_root = {nullptr, l->o.entry_name.c_str()};
  if (ok && info.gc_sections) {
    info.gc_roots = &l->entry_root;
    for (vek *h : l->files)
      for (vek_section_record *s = h->first_section; h->format == VEK_FORMAT_OBJECT && s; s = s->next)
        if (kept_by_script(s->name)) s->flags |= VEK_SECF_KEEP;
    ok = l->output->target->link_collect_garbage(l->output, &info);
    if (!ok) std::printf("collection failed: %s\n", vek_error_message(vek_last_error()));
  }
  return ok;
}

// -o: links the read inputs into the output and writes it, or, when the
// link failed, removes it; prints the callbacks the link made but no link
// table. READ tells whether the inputs were read (and collected): a failure
// before that has been reported already. Closes every file; the run's
// status.
int write_output(linkdrv_link *l, bool read) {
  link_driver &d = l->d;
  vek_link_params &info = d.params;
  const linkdrv_options &o = l->o;
  bool ok = read;
  if (read && l->output->target->format_family == VEK_FLAVOUR_COFF) {
    ok = link_output_pe(l->output, &info, l->inputs, o.defsyms, o.entry_name);
  } else if (read) {
    // The inputs' CTF is linked before the output sections are made.
    link_ctf_inputs(&info, l->files);
    ok = link_elf_output(l->output, &info, l->files,
                         {o.soname, o.rpath, o.implib_name, o.lost_sections, o.dynamic_linker, o.section_starts,
                          &l->layout_passes, o.entry_name, o.entry_given, &d.script_symbols});
    link_ctf_release();
  }
  for (const link_call &c : d.calls) {
    if (c.slot == "emit_error" || c.slot == "emit_info" || c.slot == "emit_map_note" ||
        c.slot == "on_segment_assignment")
      continue;
    std::printf("callback %s %s %s%s%s\n", c.slot.c_str(), c.text.c_str(), file_name(c.file).c_str(),
                c.section ? " " : "", c.section ? c.section->name : "");
  }
  if (ok && !o.map_name.empty() && !write_map(o.map_name, l->files)) ok = false;
  if (o.stats) std::printf("layout passes %d\n", l->layout_passes);
  int status = 0;
  // A failed link writes nothing, unless --noinhibit-exec keeps the output
  // of a link that went to its end with errors (its status stays 1).
  if (!ok || d.link_fatal || g_assertion_failed || (d.link_failed && !o.noinhibit_exec)) {
    // A fatal message has already said why the link ended.
    if (!ok && read && !d.link_fatal && vek_last_error() != VEK_ERR_NONE)
      std::fprintf(stderr, "linkdrv: %s: %s\n", o.out_name.c_str(), vek_error_message(vek_last_error()));
    status = 1;
    discard_output(l);
  } else {
    if (d.link_failed) status = 1;
    if (info.link_table->release_hook) info.link_table->release_hook(l->output);
    if (!vek_close_handle(l->output)) {
      show_error(o.out_name);
      status = 1;
    }
  }
  close_inputs(l);
  return status;
}

// --size: maps every input section to the output section of its name,
// merges and prunes, sizes the dynamic sections and prints what the link
// made. False when a step failed.
bool size_output(linkdrv_link *l) {
  vek_link_params &info = l->d.params;
  vek *output = l->output;
  vek_elf_link_table *t = vek_elf_table_of(&info);
  bool ok = t && link_map_output_sections(output, l->files);
  // Before layout: mergeable sections are merged, and .stab, .eh_frame
  // and .sframe lose the entries of discarded code.
  ok = ok && output->target->link_merge_like_sections(output, &info) && vek_elf_prune_section_info(output, &info) >= 0;
  for (const std::string &name : l->o.lost_sections) {
    vek_section_record *s = t && t->dyn_owner ? vek_lookup_linker_made_section(t->dyn_owner, name.c_str()) : nullptr;
    if (!s) continue;
    s->flags &= ~(uint32_t)VEK_SECF_LINKER_CREATED;
    if (s == t->sec_dynsym) t->sec_dynsym = nullptr;
    if (s == t->sec_dynamic) t->sec_dynamic = nullptr;
  }
  vek_section_record *interp = nullptr;
  const std::string &soname = l->o.soname, &rpath = l->o.rpath;
  if (ok)
    ok = vek_elf_prepare_dynamic_sections(output, soname.empty() ? nullptr : soname.c_str(),
                                          rpath.empty() ? nullptr : rpath.c_str(), nullptr, nullptr, nullptr, nullptr,
                                          &info, &interp) &&
         vek_elf_size_dynsym_hash_dynstr(output, &info);
  if (!ok) {
    std::printf("sizing failed: %s\n", vek_error_message(vek_last_error()));
  } else {
    std::printf("sizing done%s\n", interp ? " (interp)" : "");
  }
  if (t) dump_sections(&info);
  if (ok) dump_x86_entries(&info);
  return ok;
}

// Without -o (or with --size): prints the callbacks the link made and its
// table, and closes every file without writing the output; the run's
// status.
int print_link(linkdrv_link *l, bool ok) {
  link_driver &d = l->d;
  for (const link_call &c : d.calls) {
    if (c.slot == "emit_error" || c.slot == "emit_info" || c.slot == "emit_map_note") continue;
    std::printf("callback %s %s %s%s%s", c.slot.c_str(), c.text.c_str(), file_name(c.file).c_str(),
                c.section ? " " : "", c.section ? c.section->name : "");
    if (c.slot == "on_notice" || c.slot == "on_multiple_common")
      std::printf(" value %llu", (unsigned long long)c.value);
    std::printf("\n");
  }
  print_table(&d.params);
  const int status = !ok || d.link_failed || d.link_fatal || g_assertion_failed ? 1 : 0;
  close_output(l);
  close_inputs(l);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  vek_library_init();
  vek_set_program_name("linkdrv");
  vek_install_assert_hook(note_assertion);
  link_driver d;
  set_callbacks(&d);
  set_default_params(&d.params);

  linkdrv_options options;
  if (!parse_command_line(argc, argv, &options, &d.params)) return options.help ? 0 : 2;
  settle_params(&options, &d.params);
  g_options = &options;

  linkdrv_link link{d, options};
  if (!open_inputs(&link) || !open_output(&link)) return 1;
  bool ok = read_inputs(&link);
  if (options.final_link && !options.size) return write_output(&link, ok);
  if (ok && options.size) ok = size_output(&link);
  return print_link(&link, ok);
}
