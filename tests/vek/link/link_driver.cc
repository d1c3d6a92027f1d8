/*
 * Logs what a linker reports during a test link and supplies the files that link works on. A
 * callback finds its driver from the vek_link_params pointer or, for printf-like messages that
 * carry none, through the thread's current driver; it appends a link_call, and some also mark the
 * link failed or answer the linker. link_objects builds handles whose symbols and relocations live
 * in test_object_data, and link_test_vector has the hooks that pass them to the generic linker.
 * Inputs must be opened before the output, which uses the first handle as its template. For ELF,
 * link_elf_test_vector swaps in vectors that note the first failing input.
 */
#include "tests/vek/link/link_driver.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tests/support/stub_vectors.h"
#include "vek/archive.h"
#include "vek/section.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-link-size.h"
#include "vek/x86/elf-x86.h"
#include "vek/x86/x86-relocs.h"
#include "vek/libvek.h"
#include "vek/reloc.h"

namespace {

// The emit_* callbacks get a format and arguments but no link parameters, so this is their way to
// the driver. The constructor sets it and the destructor clears it.
thread_local link_driver *current_driver = nullptr;

// The cast holds only while params sits at the very start of link_driver, and for parameters that
// are embedded in a driver; a free-standing vek_link_params must not reach these callbacks.
link_driver *driver_of(vek_link_params *params) { return reinterpret_cast<link_driver *>(params); }

void record(vek_link_params *params, link_call call) { driver_of(params)->calls.push_back(std::move(call)); }

void record_message(const char *slot, const char *format, va_list args) {
  link_call c;
  c.slot = slot;
  // Formatting has side effects: %X and %F set the driver's failure flags while the text is built.
  // Without a current driver the text is dropped.
  c.text = link_format_message(format, args);
  if (current_driver) current_driver->calls.push_back(c);
}

void cb_emit_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  record_message("emit_error", format, ap);
  va_end(ap);
}
void cb_emit_info(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  record_message("emit_info", format, ap);
  va_end(ap);
}
void cb_emit_map_note(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  record_message("emit_map_note", format, ap);
  va_end(ap);
}

// An archive member joins the link as a named input would (see
// link_driver::take_members). The link-once check comes before the
// member's symbols are added, so that symbols of a discarded copy refer to
// the kept one.
void take_member(link_driver *d, vek *member) {
  vek *archive = member->parent_archive;
  // The swap comes first because the link-once check below is called through the member's target,
  // and a later symbol load must go through load_file_symbols.
  member->target = link_elf_test_vector(member->target);
  member->is_linker_input = 1;
  if (member->format == VEK_FORMAT_OBJECT && !(member->file_flags & VEK_FILE_DYNAMIC)) {
    for (vek_section_record *s = member->first_section; s; s = s->next)
      member->target->link_once_only_check(member, s, &d->params);
    // A section dropped by the check is known by its output section being the absolute one. The
    // hook runs in a second loop, so it sees the member after all its sections have been checked;
    // with no hook set the loop ends at once.
    for (vek_section_record *s = member->first_section; d->discarded && s; s = s->next)
      if (s->out_section == &vek_absolute_section) d->discarded(member, s);
  }
  if (!archive) return;
  // The archive itself is the tail until its first member is taken; emplace leaves an existing
  // tail alone. Members are then spliced in after the tail, in the order taken: a chain A -> N
  // becomes A -> m1 -> N, then A -> m1 -> m2 -> N, so whatever followed the archive still follows
  // its members.
  auto tail = d->member_tail.emplace(archive, archive).first;
  member->link_ref = tail->second->link_ref;
  tail->second->link_ref = member;
  tail->second = member;
}

}  // namespace

std::string link_file_label(const vek *file) {
  if (!file || !file->file_name) return "(null)";
  // A member of a thin archive is a file of its own, so it is labelled by its own name, as a plain
  // input is. Other members read "lib.a(m.o)".
  if (file->parent_archive && !file->parent_archive->is_thin_archive && file->parent_archive->file_name)
    return std::string(file->parent_archive->file_name) + "(" + file->file_name + ")";
  return file->file_name;
}

// Expands the linker's message format, whose conversions go beyond printf's. Arguments are taken
// strictly in format order, so each case must read exactly the types the caller passed; one wrong
// read would shift all that follow. Null names and files print as "(null)".
std::string link_format_message(const char *format, va_list args) {
  std::string out;
  char buf[64];
  for (const char *p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    bool alt = false;
    if (*p == '#') {
      alt = true;
      ++p;
    }
    bool longer = false;
    // Repeated l's count as one: the integer cases below then read a long instead of an int.
    while (*p == 'l') {
      longer = true;
      ++p;
    }
    switch (*p) {
      case '%':
        out += '%';
        break;
      case 'P':
        out += "linkdrv";
        break;
      case '!':
        // Opens a line of the link map; nothing is printed for it.
        break;
      // X and F print nothing and take no argument; they only mark the link as failed or fatal in
      // the current driver.
      case 'X':
        if (current_driver) current_driver->link_failed = true;
        break;
      case 'F':
        if (current_driver) current_driver->link_fatal = true;
        break;
      case 'E':
        out += vek_error_message(vek_last_error());
        break;
      // Takes three arguments. Offset 0x1c in .text of member m.o gives "lib.a(m.o):(.text+0x1c)".
      case 'H': {
        // File, section and offset of a place in an input.
        auto *h = va_arg(args, vek *);
        auto *sec = va_arg(args, vek_section_record *);
        uint64_t offset = va_arg(args, uint64_t);
        std::snprintf(buf, sizeof buf, "(%s+0x%llx)", sec && sec->name ? sec->name : "(null)",
                      (unsigned long long)offset);
        out += link_file_label(h);
        out += ":";
        out += buf;
        break;
      }
      case 'v':
        std::snprintf(buf, sizeof buf, "%llx", (unsigned long long)va_arg(args, uint64_t));
        out += buf;
        break;
      case 'W':
      case 'V':
        std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)va_arg(args, uint64_t));
        out += buf;
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        out += s ? s : "(null)";
        break;
      }
      case 'd':
        // The type given to va_arg has to match what was passed, hence the two reads before
        // widening to one printing type.
        std::snprintf(buf, sizeof buf, "%lld", longer ? (long long)va_arg(args, long) : (long long)va_arg(args, int));
        out += buf;
        break;
      case 'u':
      case 'x': {
        unsigned long long v = longer ? (unsigned long long)va_arg(args, unsigned long) : va_arg(args, unsigned);
        std::snprintf(buf, sizeof buf, *p == 'u' ? "%llu" : (alt ? "%#llx" : "%llx"), v);
        out += buf;
        break;
      }
      case 'p': {
        ++p;
        // The pointer is read before the letter after p is looked at, since every variant takes
        // exactly one.
        void *ptr = va_arg(args, void *);
        if (*p == 'A') {
          auto *s = static_cast<vek_section_record *>(ptr);
          out += s && s->name ? s->name : "(null)";
        } else if (*p == 'B') {
          out += link_file_label(static_cast<vek *>(ptr));
        } else if (*p == 'T') {
          auto *name = static_cast<const char *>(ptr);
          out += name ? name : "(null)";
        } else if (*p == 'R') {
          auto *r = static_cast<vek_reloc *>(ptr);
          out += r && r->howto && r->howto->name ? r->howto->name : "(null)";
        } else {
          // The character after a plain %p belongs to the text, so step back and let the loop
          // print it: "%p)" gives the address and then ")". At the end of the format this also
          // keeps the loop from stepping over the terminator.
          --p;
          std::snprintf(buf, sizeof buf, "%p", ptr);
          out += buf;
        }
        break;
      }
      default:
        out += '%';
        out += *p;
        // A format ending in a lone % stops here, because the loop's increment would move past the
        // terminating zero.
        if (!*p) return out;
        break;
    }
  }
  return out;
}

// The lambdas capture nothing, so that they convert to plain function pointers; whatever they need
// from the test comes through driver_of. Calls are logged in the order the linker makes them,
// which lets a test compare sequences.
link_driver::link_driver() {
  callbacks.on_archive_member = [](vek_link_params *p, vek *member, const char *name, vek **substitute) {
    link_call c{"on_archive_member", name, nullptr, member};
    record(p, c);
    link_driver *d = driver_of(p);
    // A substitute wins over take_members: the member it replaces is logged but neither checked
    // for link-once sections nor chained after its archive.
    if (d->substitute_member) *substitute = d->substitute_member;
    if (d->take_members && !d->substitute_member) take_member(d, member);
    return true;
  };
  callbacks.on_multiple_definition = [](vek_link_params *p, vek_link_sym *h, vek *f, vek_section_record *s,
                                        uint64_t v) {
    record(p, {"on_multiple_definition", h->root.string, h, f, s, v});
  };
  callbacks.on_multiple_common = [](vek_link_params *p, vek_link_sym *h, vek *f, uint32_t kind, uint64_t size) {
    // The size of the common symbol is logged as the call's value and its kind as the flags.
    record(p, {"on_multiple_common", h->root.string, h, f, nullptr, size, kind});
  };
  callbacks.on_set_element = [](vek_link_params *p, vek_link_sym *h, vek_reloc_code code, vek *f,
                                vek_section_record *s, uint64_t v) {
    record(p, {"on_set_element", h->root.string, h, f, s, v, code});
  };
  // The flags tell the two uses apart: 1 for a constructor, 0 for a destructor.
  callbacks.on_constructor = [](vek_link_params *p, bool ctor, const char *name, vek *f, vek_section_record *s,
                                uint64_t v) { record(p, {"on_constructor", name, nullptr, f, s, v, ctor ? 1u : 0u}); };
  callbacks.on_warning = [](vek_link_params *p, const char *text, const char *name, vek *f, vek_section_record *s,
                            uint64_t a) {
    // Both strings share the text field, joined by "|". A null one becomes empty, so the separator
    // is there in every case: a warning without a symbol name reads "text|".
    record(p, {"on_warning", std::string(text ? text : "") + "|" + (name ? name : ""), nullptr, f, s, a});
  };
  callbacks.on_undefined_symbol = [](vek_link_params *p, const char *name, vek *f, vek_section_record *s,
                                     uint64_t a, bool is_error) {
    record(p, {"on_undefined_symbol", name, nullptr, f, s, a, is_error ? 1u : 0u});
    // An undefined symbol reported as an error fails the link.
    if (is_error) driver_of(p)->link_failed = true;
  };
  callbacks.on_reloc_overflow = [](vek_link_params *p, vek_link_sym *h, const char *name, const char *howto,
                                   uint64_t addend, vek *f, vek_section_record *s, uint64_t a) {
    // The addend goes into the 32-bit flags field, so just its low half is kept: an addend of -4
    // is logged as 0xfffffffc.
    record(p, {"on_reloc_overflow", std::string(name ? name : "") + "|" + (howto ? howto : ""), h, f, s, a,
               (uint32_t)addend});
    driver_of(p)->link_failed = true;
  };
  // A dangerous relocation and one against a symbol not output are errors
  // of the link as well.
  callbacks.on_reloc_dangerous = [](vek_link_params *p, const char *message, vek *f, vek_section_record *s,
                                    uint64_t a) {
    record(p, {"on_reloc_dangerous", message, nullptr, f, s, a});
    driver_of(p)->link_failed = true;
  };
  callbacks.on_unattached_reloc = [](vek_link_params *p, const char *name, vek *f, vek_section_record *s,
                                     uint64_t a) {
    record(p, {"on_unattached_reloc", name, nullptr, f, s, a});
    driver_of(p)->link_failed = true;
  };
  callbacks.on_notice = [](vek_link_params *p, vek_link_sym *h, vek_link_sym *, vek *f, vek_section_record *s,
                           uint64_t v, uint32_t flags) {
    // The as-needed notice names no entry: the action is the value.
    record(p, {"on_notice", h ? h->root.string : "(as-needed)", h, f, s, v, flags});
    // The linker gets the answer the test has set in the driver, so a test decides how the link
    // goes on after a notice.
    return driver_of(p)->notice_answer;
  };
  callbacks.emit_error = cb_emit_error;
  callbacks.emit_info = cb_emit_info;
  callbacks.emit_map_note = cb_emit_map_note;
  callbacks.on_segment_assignment = [](vek_link_params *p, vek *, vek_section_record *s, vek_section_record *,
                                       bool decision) {
    // The proposed decision is logged as 0 or 1 and handed back unchanged, so logging does not
    // alter the segment layout.
    record(p, {"on_segment_assignment", s ? s->name : "", nullptr, nullptr, s, decision});
    return decision;
  };
  // params points into this same object, so a driver must stay where it was built: a copy would
  // still use the callbacks of the first.
  params.callbacks = &callbacks;
  // The newest driver on the thread receives the messages, even while an older one is alive.
  current_driver = this;
}

link_driver::~link_driver() {
  // The test keeps an older driver's end from cutting off a newer one that has taken over the
  // messages.
  if (current_driver == this) current_driver = nullptr;
}

size_t link_driver::count(const std::string &slot) const {
  size_t n = 0;
  for (auto &c : calls) n += c.slot == slot;
  return n;
}

// Searches from the newest call backwards. The result points into calls, so use it before the link
// logs more; it is null if the slot was never called.
const link_call *link_driver::last(const std::string &slot) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->slot == slot) return &*it;
  return nullptr;
}

std::vector<std::string> link_driver::texts(const std::string &slot) const {
  std::vector<std::string> v;
  for (auto &c : calls)
    if (c.slot == slot) v.push_back(c.text);
  return v;
}

// ---------------------------------------------------------------------------
// Test objects

namespace {

test_object_data *object_data(vek *h) { return static_cast<test_object_data *>(h->user_data); }

int64_t obj_symbol_bound(vek *h) {
  test_object_data *d = object_data(h);
  // One extra pointer leaves room for the null that ends the table: three symbols need four
  // pointers, 32 bytes where a pointer has 8.
  return d ? (int64_t)((d->symbols.size() + 1) * sizeof(vek_symbol_record *)) : 0;
}

int64_t obj_fill_symbols(vek *h, vek_symbol_record **out) {
  test_object_data *d = object_data(h);
  size_t n = d ? d->symbols.size() : 0;
  for (size_t i = 0; i < n; ++i) out[i] = d->symbols[i];
  out[n] = nullptr;
  // The count leaves out the terminating null.
  return (int64_t)n;
}

// Relocations are keyed by section pointer, so S must be the very record that link_objects::reloc
// was given.
int64_t obj_reloc_bound(vek *h, vek_section_record *s) {
  test_object_data *d = object_data(h);
  if (!d) return 0;
  auto it = d->relocs.find(s);
  return it == d->relocs.end() ? 0 : (int64_t)((it->second.size() + 1) * sizeof(vek_reloc *));
}

int64_t obj_fill_relocs(vek *h, vek_section_record *s, vek_reloc **out, vek_symbol_record **symbols) {
  test_object_data *d = object_data(h);
  size_t n = 0;
  if (d) {
    auto it = d->relocs.find(s);
    if (it != d->relocs.end()) {
      for (vek_reloc *r : it->second) {
        // As a file's reader does, point the relocation at the slot of its
        // symbol in the caller's symbol array.
        vek_symbol_record *target = r->symbol_slot ? *r->symbol_slot : nullptr;
        if (symbols && target) {
          // The target may be known from the object's own list or, if the caller has since
          // replaced entries of its array, from that array alone, so both are compared. The index
          // is the same in both, as obj_fill_symbols copies in order. The relocation itself is
          // changed, so a later call with another array points it there; with no match it keeps
          // its slot.
          for (size_t i = 0; i < d->symbols.size(); ++i)
            if (d->symbols[i] == target || symbols[i] == target) {
              r->symbol_slot = &symbols[i];
              break;
            }
        }
        out[n++] = r;
      }
    }
  }
  out[n] = nullptr;
  return (int64_t)n;
}

}  // namespace

// Symbols and relocations come from test_object_data instead of being parsed from the file,
// relocation types are the real x86-64 ones, and the link steps are the library's generic or
// default ones. Handles made by link_objects::output keep a pointer to the vector, so the returned
// copy must outlive them.
vek_format_vector link_test_vector(const char *name) {
  vek_format_vector v = stub_vector(name, 1);
  v.allowed_file_flags = 0xffff;
  v.symbol_storage_bound = obj_symbol_bound;
  v.fill_symbol_table = obj_fill_symbols;
  v.reloc_storage_bound = obj_reloc_bound;
  v.fill_reloc_table = obj_fill_relocs;
  v.howto_by_code = elf_x86_64_howto_for_code;
  v.howto_by_name = elf_x86_64_howto_for_name;
  v.relocated_section_bytes = vek_generic_relocated_section_bytes;
  v.new_link_table = _vek_generic_link_table_new;
  v.link_load_symbols = _vek_generic_link_read_input;
  v.link_symbols_only_input = _vek_default_symbols_only_input;
  v.link_copy_symbol_kind = _vek_default_copy_symbol_kind;
  v.link_complete = _vek_generic_link_finish;
  v.link_scan_relocs = _vek_default_scan_relocs_ok;
  v.link_once_only_check = _vek_default_once_only_check;
  v.link_place_common = _vek_default_place_common;
  v.link_localize_symbol = _vek_default_hide_nothing;
  v.link_bound_symbol = _vek_default_bound_symbol;
  return v;
}

link_objects::~link_objects() {
  for (vek *h : handles) {
    // Test data is owned by datas, not by the handle. The pointer is cleared before the handle is
    // closed and the data is deleted after all handles are gone.
    h->user_data = nullptr;
    // link_ref serves as the link table on an output but as the chain to the next file on an
    // input, so the output flag has to be checked before releasing it.
    if (h->is_linker_output && h->link_ref) _vek_generic_link_table_release(h);
    std::free(h->direction == VEK_OPEN_WRITE ? h->out_symbols : nullptr);
    h->out_symbols = nullptr;
    vek_close_without_write(h);
  }
  for (auto *d : datas) delete d;
}

vek *link_objects::open(const vek_format_vector *vector, const std::string &contents, const char *name) {
  // The number of handles so far makes the scratch file name: in0, in1 and so on. The name callers
  // see is set further down.
  std::string path = dir.write("in" + std::to_string(handles.size()), contents);
  vek *h = vek_open_read(path.c_str(), vector->target_name);
  if (!h) return nullptr;
  // The format is set by hand, with no detection: the contents need not be a valid object file,
  // only the bytes the sections refer to.
  h->format = VEK_FORMAT_OBJECT;
  h->file_flags |= VEK_FILE_HAS_SYMS;
  vek_set_handle_filename(h, name);
  auto *d = new test_object_data;
  datas.push_back(d);
  h->user_data = d;
  handles.push_back(h);
  return h;
}

// Needs at least one handle from open as its template and returns null otherwise. Unlike open it
// takes no contents, since the output is kept in memory.
vek *link_objects::output(const vek_format_vector *vector, const char *name) {
  if (handles.empty()) return nullptr;
  vek *h = vek_new_blank_handle(name, handles.front());
  if (!h) return nullptr;
  h->target = vector;
  h->direction = VEK_OPEN_NONE;
  if (!vek_make_memory_output(h)) return nullptr;
  h->format = VEK_FORMAT_OBJECT;
  auto *d = new test_object_data;
  datas.push_back(d);
  h->user_data = d;
  handles.push_back(h);
  return h;
}

vek_section_record *link_objects::section(vek *h, const char *name, uint32_t flags, uint64_t offset,
                                          uint64_t size) {
  vek_section_record *s = vek_section_make_always_flagged(h, name, flags);
  if (!s) return nullptr;
  // The offset counts from the start of the string given to open, which was written out as the
  // whole file: offset 16 and size 8 mean its bytes 16 to 23.
  s->file_offset = offset;
  s->size = size;
  return s;
}

vek_symbol_record *link_objects::symbol(vek *h, const char *name, uint32_t flags, vek_section_record *section,
                                        uint64_t value) {
  vek_symbol_record *s = h->target->new_symbol(h);
  // The pointer is stored, not the characters, so the name must live as long as the handle. The
  // order of these calls is the order of the symbol table.
  s->name = name;
  s->flags = flags;
  s->section = section;
  s->value = value;
  data(h).symbols.push_back(s);
  return s;
}

vek_reloc *link_objects::reloc(vek *h, vek_section_record *section, uint64_t address, vek_symbol_record *symbol,
                               vek_reloc_code code, uint64_t addend) {
  auto *r = static_cast<vek_reloc *>(vek_pool_alloc_zeroed(h, sizeof(vek_reloc)));
  auto **slot = static_cast<vek_symbol_record **>(vek_pool_alloc_zeroed(h, sizeof(vek_symbol_record *)));
  *slot = symbol;
  // The relocation needs a slot to point at before a symbol array exists, so it gets a cell of its
  // own from the handle's pool; obj_fill_relocs later moves it to the caller's array.
  r->symbol_slot = slot;
  r->address = address;
  r->addend = addend;
  r->howto = vek_howto_for_code(h, code);
  data(h).relocs[section].push_back(r);
  section->flags |= VEK_SECF_RELOC;
  // The total is taken from the list after the addition, so the count and the flags on section and
  // file stay in step with what obj_fill_relocs hands out.
  section->reloc_total = (uint32_t)data(h).relocs[section].size();
  h->file_flags |= VEK_FILE_HAS_RELOC;
  return r;
}

namespace {

// The member of ARCHIVE whose reading stopped the archive's walk when it
// was not recognised as an object: the newest of the members the walk
// opened (they stay in the archive's member cache) that has no format.
// Null when there is none: the archive itself failed.
vek *unrecognised_member(vek *archive) {
  const vek_archive_data *ad = archive->format == VEK_FORMAT_ARCHIVE ? vek_archive_data_of(archive) : nullptr;
  vek *newest = nullptr;
  // A plain object leaves ad null, so the loop does not run. A member defining several symbols
  // turns up once for each map entry, which does no harm: the highest serial wins and equal ones
  // change nothing.
  for (uint64_t i = 0; ad && ad->symbol_map && i < ad->symbol_count; ++i) {
    vek *m = _vek_archive_cache_lookup(archive, ad->symbol_map[i].position);
    if (m && m->format == VEK_FORMAT_UNKNOWN && (!newest || m->serial > newest->serial)) newest = m;
  }
  return newest;
}

// The ELF symbol input, noting in the current driver the first file that
// fails: a member's failure comes before that of the archive searched,
// also when the member failed before its symbols were read.
bool load_file_symbols(vek *file, vek_link_params *params) {
  if (vek_elf_link_add_file_symbols(file, params)) return true;
  if (current_driver && !current_driver->failed_input) {
    vek *member = unrecognised_member(file);
    current_driver->failed_input = member ? member : file;
  }
  return false;
}

// Changes go into copies of the vector and its backend, so the library's own tables stay as they
// are for other tests in the process.
struct elf_test_vector {
  vek_format_vector vector;
  elf_backend_record backend;
  explicit elf_test_vector(const vek_format_vector *from) : vector(*from), backend(*elf_backend_of_vector(from)) {
    // The x86 link table, symbol hooks, relocation scans, section
    // relocation, dynamic symbol adjustment, sizing and dynamic finishing
    // are the vectors' own.
    backend.libc_version_need_hook = _vek_elf_link_add_relr_version_need;
    // Points at the backend inside this object, so the object must not be copied or moved after
    // construction.
    vector.format_private = &backend;
    vector.link_load_symbols = load_file_symbols;
  }
};

}  // namespace

const vek_format_vector *link_elf_test_vector(const vek_format_vector *v) {
  // Built once on first use and kept until the process ends, so handles can hold these pointers
  // for any length of time.
  static const elf_test_vector x86_64(&elf64_x86_64_vec), x32(&elf32_x86_64_vec), i386(&elf32_i386_vec),
      vxworks(&elf32_i386_vxworks_vec);
  // The second comparison makes the swap repeatable: a vector that has already been swapped maps
  // to itself. One that belongs to none of the four pairs is returned unchanged.
  if (v == &elf64_x86_64_vec || v == &x86_64.vector) return &x86_64.vector;
  if (v == &elf32_x86_64_vec || v == &x32.vector) return &x32.vector;
  if (v == &elf32_i386_vec || v == &i386.vector) return &i386.vector;
  if (v == &elf32_i386_vxworks_vec || v == &vxworks.vector) return &vxworks.vector;
  return v;
}
