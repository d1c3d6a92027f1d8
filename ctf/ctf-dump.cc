// The dump of a dictionary as text items, one section at a time: header,
// labels, data objects, functions, variables, types with their members and
// enumerators, and strings.
//
// All items of a section are made on the first call and handed out one per
// call after that. A line hook may rewrite each line of an item (the dumper
// indents them).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

// Turns one section of a dictionary into a linked list of heap strings and hands out copies of
// them through a cursor. ctf_dump_iterate creates the cursor, lets ctf_dump_prepare run the
// section's writer to the end, then moves along the list with later calls and frees everything at
// the end or on failure. The writers build text in a ctf_text, whose buffer passes to the list
// through ctf_dump_append, and they share ctf_dump_describe_type for type descriptions. Failures
// travel through the error number held in the dictionary, so clean-up has to leave that number as
// the caller should see it.
struct ctf_dump_item {
  // The list calls are given the item's own address, so this has to stay the first member.
  ctf_list links;
  char *text;
};

struct ctf_dump_cursor {
  int cds_sect;
  ctf_dict *cds_fp;
  // The item the next call will return; null once the last one is out, which makes that next call
  // free the cursor.
  ctf_dump_item *cds_current;
  ctf_list cds_items;
};

namespace {

// A growing text; once an allocation fails nothing more is appended.
struct ctf_text {
  char *buf = nullptr;
  size_t len = 0, cap = 0;
  bool failed = false;

  // Keeps cap at len + 1 or more once a buffer exists, so the NUL has room. Capacity doubles from
  // 256: a first append of 300 bytes needs 301 and allocates 512.
  void append_raw(const char *s, size_t n) {
    if (failed) return;
    if (len + n + 1 > cap) {
      size_t c = cap ? cap : 256;
      while (c < len + n + 1) c *= 2;
      // The result goes to a separate pointer because a failed realloc leaves the old block
      // allocated; buf must still point to it to be freed later.
      auto *grown = static_cast<char *>(std::realloc(buf, c));
      if (!grown) {
        failed = true;
        return;
      }
      buf = grown;
      cap = c;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
  void append(const char *s) { append_raw(s, std::strlen(s)); }
  void printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    char small[256];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the full length even when it truncates. 255 characters fit with their NUL,
    // while 256 or more take the allocating path below.
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
      failed = true;
      return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
      append_raw(small, static_cast<size_t>(n));
      return;
    }
    char *big = nullptr;
    // The first formatting pass used up the argument list, so it has to be started again.
    va_start(ap, format);
    n = vasprintf(&big, format, ap);
    va_end(ap);
    if (n < 0) {
      failed = true;
      return;
    }
    append_raw(big, static_cast<size_t>(n));
    std::free(big);
  }
  // The text (an empty one when nothing was appended), or null after a
  // failure; the builder is left empty.
  char *take() {
    // Forces a buffer into existence so that null can mean failure alone. The failed flag is not
    // cleared here, so a builder that failed once keeps returning null.
    if (!failed && !buf) append_raw("", 0);
    char *out = failed ? nullptr : buf;
    if (failed) std::free(buf);
    buf = nullptr;
    len = cap = 0;
    return out;
  }
  ~ctf_text() { std::free(buf); }
};

void ctf_dump_free_items(ctf_dump_cursor *state) {
  for (void *p = ctf_list_first(&state->cds_items); p;) {
    // The link is read before the item that holds it is freed.
    void *next = ctf_list_next(p);
    std::free(static_cast<ctf_dump_item *>(p)->text);
    std::free(p);
    p = next;
  }
  state->cds_items = {nullptr, nullptr};
}

void ctf_dump_free(ctf_dump_cursor *state) {
  if (!state) return;
  ctf_dump_free_items(state);
  std::free(state);
}

// Appends TEXT (taken over) as an item; false with ENOMEM.
bool ctf_dump_append(ctf_dump_cursor *state, char *text) {
  // A null text is how a failed take or strdup arrives, so callers can pass their result on
  // unchecked.
  if (!text) return ctf_set_errno(state->cds_fp, ENOMEM), false;
  auto *item = static_cast<ctf_dump_item *>(std::calloc(1, sizeof(ctf_dump_item)));
  if (!item) {
    // Ownership passed in with the call, so the text is released on failure too and callers never
    // free it.
    std::free(text);
    return ctf_set_errno(state->cds_fp, ENOMEM), false;
  }
  item->text = text;
  ctf_list_push_back(&state->cds_items, item);
  return true;
}

bool ctf_dump_append_text(ctf_dump_cursor *state, ctf_text &t) { return ctf_dump_append(state, t.take()); }

// Counts the digits printed for v without the 0x: 0x1a gives 2, and 0 gives 1.
int ctf_hex_digits(uint64_t v) {
  int n = 1;
  while (v >>= 4) ++n;
  return n;
}

}  // namespace

// Returns a string the caller frees, or null. With CTF_TD_REFS it follows references and joins the
// entries with " -> "; the flags apply to the whole chain, so without CTF_TD_ROOT each formatted
// entry stands in braces.
char *ctf_dump_describe_type(ctf_dict *dict, ctf_id_t id, uint32_t flags) {
  ctf_text t;
  // A chain without a cycle cannot pass through more types than the dictionary and its parent
  // hold. Going beyond this bound therefore means a loop, reported as ECTF_CORRUPT instead of
  // running forever.
  const uint64_t bound = dict->ctf_typemax + (dict->ctf_parent_ref ? dict->ctf_parent_ref->ctf_typemax : 0) + 2;
  // Queues the dictionary's current error, so that error must be set before the call.
  auto warn = [&](ctf_id_t which) -> char * {
    ctf_queue_diagnostic(dict, 1, ctf_last_error(dict), "cannot format name dumping type 0x%lx",
                         static_cast<unsigned long>(which));
    return nullptr;
  };
  for (uint64_t steps = 0;; ++steps) {
    if (steps > bound) {
      ctf_set_errno(dict, ECTF_CORRUPT);
      return warn(id);
    }
    char *name = ctf_format_type_name(dict, id);
    if (!name) {
      // An unrepresentable type ends the chain with a note, keeping the entries already written
      // before it.
      if (id == 0 || ctf_last_error(dict) == ECTF_NONREPRESENTABLE) {
        t.append(" (type not represented in CTF)");
        char *out = t.take();
        if (!out) {
          ctf_set_errno(dict, ENOMEM);
          return warn(id);
        }
        // Here a valid string comes back with an error set, so callers must test the pointer and
        // not the error number.
        ctf_set_errno(dict, ECTF_NONREPRESENTABLE);
        return out;
      }
      return warn(id);
    }
    const bool root = flags & CTF_TD_ROOT;
    const int kind = ctf_kind_of_type(dict, id);
    t.printf("%s%s0x%lx: (kind %i) ", root ? "" : "{", (flags & CTF_TD_ID) ? "ID " : "",
             static_cast<unsigned long>(id), kind);
    if (name[0]) t.append(name);
    std::free(name);

    // own_kind decides the slice label and the enum exclusion, while kind is the one printed and
    // tested for functions and arrays.
    const int own_kind = ctf_type_kind_raw(dict, id);
    const int64_t size = ctf_size_of_type(dict, id);
    ctf_encoding_rec enc;
    if (own_kind != static_cast<int>(CTF_K_ENUM) && ctf_get_encoding(dict, id, &enc) == 0) {
      // A 32-bit encoding in a 4-byte type fills it (32 == 4 * 8), and at offset 0 no bit range is
      // shown. A 5-bit one at offset 0 prints ":5 [0x0:0x5]" when CTF_TD_BITFIELD is set.
      const bool whole = size >= 0 && uint64_t{enc.cte_bits} == static_cast<uint64_t>(size) * 8;
      if ((flags & CTF_TD_BITFIELD) && !whole) t.printf(":%i", static_cast<int>(enc.cte_bits));
      if (!whole || enc.cte_offset != 0)
        t.printf(" [%s0x%x:0x%x]", own_kind == static_cast<int>(CTF_K_SLICE) ? "slice " : "", enc.cte_offset,
                 enc.cte_bits);
      t.printf(" (format 0x%x)", enc.cte_format);
    }
    // A negative size or alignment means it could not be found; that part is left out and the
    // description goes on.
    if (kind != static_cast<int>(CTF_K_FUNCTION) && size >= 0)
      t.printf(" (size 0x%lx)", static_cast<unsigned long>(size));
    const int64_t align = ctf_align_of_type(dict, id);
    if (align >= 0) t.printf(" (aligned at 0x%lx)", static_cast<unsigned long>(align));
    if (!root) t.append("}");
    if (t.failed) {
      ctf_set_errno(dict, ENOMEM);
      return warn(id);
    }
    if (!(flags & CTF_TD_REFS)) return t.take();

    ctf_id_t next;
    // Arrays continue with their element type, which comes from the array record and not from
    // ctf_type_referenced.
    if (kind == static_cast<int>(CTF_K_ARRAY)) {
      ctf_array_rec a;
      if (ctf_get_array_info(dict, id, &a) < 0) return nullptr;
      next = a.ctr_contents;
    } else {
      next = ctf_type_referenced(dict, id);
      if (next == CTF_ERR) {
        // ECTF_NOTREF is the normal end of a chain. Another error discards the entries collected
        // so far.
        if (ctf_last_error(dict) == ECTF_NOTREF) return t.take();
        return nullptr;
      }
    }
    t.append(" -> ");
    id = next;
  }
}

namespace {

// ------------------------------------------------------ section items

const char *const ctf_version_names[] = {
    nullptr,
    "CTF_VERSION_1",
    "CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries)",
    "CTF_VERSION_2",
    "CTF_VERSION_3",
};

// END is exclusive, so the last byte shown is end - 1: 0x10 to 0x30 prints "0x10 -- 0x2f (0x20
// bytes)".
void ctf_dump_section_line(ctf_text &t, const char *name, uint64_t start, uint64_t end) {
  if (end <= start) return;
  t.printf("%s:\t0x%lx -- 0x%lx (0x%lx bytes)\n", name, static_cast<unsigned long>(start),
           static_cast<unsigned long>(end - 1), static_cast<unsigned long>(end - start));
}

void ctf_dump_header(ctf_dump_cursor *state) {
  ctf_dict *dict = state->cds_fp;
  const ctf_header_t *h = dict->ctf_header;
  // One builder serves every item, since take empties it after each append.
  ctf_text t;
  t.printf("Magic number: 0x%x\n", h->cth_magic);
  if (!ctf_dump_append_text(state, t)) return;
  const int v = h->cth_version;
  // The range test protects the lookup: index 0 of the table is null and its last index is 4.
  t.printf("Version: %i (%s)\n", v, v >= 1 && v <= 4 ? ctf_version_names[v] : "(not a valid version)");
  if (!ctf_dump_append_text(state, t)) return;
  if (dict->ctf_found_flags) {
    static const struct {
      uint8_t flag;
      const char *name;
    } names[] = {{CTF_F_COMPRESS, "CTF_F_COMPRESS"},
                 {CTF_F_NEWFUNCINFO, "CTF_F_NEWFUNCINFO"},
                 {CTF_F_IDXSORTED, "CTF_F_IDXSORTED"},
                 {CTF_F_DYNSTR, "CTF_F_DYNSTR"}};
    t.printf("Flags: 0x%x (", dict->ctf_found_flags);
    const char *sep = "";
    for (const auto &n : names) {
      // Bits without a name in the table show up only in the hex value already printed.
      if (!(dict->ctf_found_flags & n.flag)) continue;
      t.printf("%s%s", sep, n.name);
      sep = ", ";
    }
    t.append(")");
    if (!ctf_dump_append_text(state, t)) return;
  }
  const struct {
    const char *what;
    uint32_t ref;
  } names[] = {{"Parent label", h->cth_parlabel}, {"Parent name", h->cth_parname}, {"Compilation unit name", h->cth_cuname}};
  for (const auto &n : names) {
    // A zero reference counts as a name that is not set and gives no item.
    if (!n.ref) continue;
    t.printf("%s: %s\n", n.what, ctf_string_text(dict, n.ref));
    if (!ctf_dump_append_text(state, t)) return;
  }
  // A section has no length of its own except the strings; the others end where the next begins,
  // so this order matters. The string end is summed in 64 bits to keep it from wrapping.
  const struct {
    const char *name;
    uint64_t start, end;
  } sections[] = {
      {"Label section", h->cth_lbloff, h->cth_objtoff},
      {"Data object section", h->cth_objtoff, h->cth_funcoff},
      {"Function info section", h->cth_funcoff, h->cth_objtidxoff},
      {"Object index section", h->cth_objtidxoff, h->cth_funcidxoff},
      {"Function index section", h->cth_funcidxoff, h->cth_varoff},
      {"Variable section", h->cth_varoff, h->cth_typeoff},
      {"Type section", h->cth_typeoff, h->cth_stroff},
      {"String section", h->cth_stroff, uint64_t{h->cth_stroff} + h->cth_strlen},
  };
  for (const auto &s : sections) {
    // Needed although ctf_dump_section_line tests the same thing: it would write nothing, and take
    // would then add an empty item.
    if (s.end <= s.start) continue;
    ctf_dump_section_line(t, s.name, s.start, s.end);
    if (!ctf_dump_append_text(state, t)) return;
  }
}

struct ctf_label_dump {
  ctf_dump_cursor *state;
  // Tells a failed append, which stopped the walk from inside the callback, from an error of the
  // walk itself.
  bool failed;
};

int ctf_dump_label(const char *name, const ctf_label_rec *info, void *arg) {
  auto *d = static_cast<ctf_label_dump *>(arg);
  ctf_dict *dict = d->state->cds_fp;
  char *desc = ctf_dump_describe_type(dict, info->label_type, CTF_TD_ROOT | CTF_TD_REFS);
  // Returning 0 skips this label and lets the walk continue.
  if (!desc) return 0;
  ctf_text t;
  t.printf("%s -> %s", name, desc);
  std::free(desc);
  if (!ctf_dump_append_text(d->state, t)) {
    d->failed = true;
    return -1;
  }
  return 0;
}

bool ctf_dump_labels(ctf_dump_cursor *state) {
  ctf_label_dump d{state, false};
  if (ctf_each_label(state->cds_fp, ctf_dump_label, &d) == 0) return true;
  if (d.failed) return false;
  // A dictionary without labels has no items.
  return ctf_last_error(state->cds_fp) == ECTF_NOLABELDATA;
}

bool ctf_dump_symbols(ctf_dump_cursor *state, bool functions) {
  ctf_dict *dict = state->cds_fp;
  // An index takes precedence: its note is given even when there is no symbol table either.
  const bool indexed = functions ? dict->ctf_func_index_names : dict->ctf_obj_index_names;
  const char *note = indexed ? "Section is indexed." : !dict->ctf_ext_symtab.data ? "No symbol table." : nullptr;
  if (note && !ctf_dump_append(state, strdup(note))) return false;
  ctf_iter_state *it = nullptr;
  const char *name = nullptr;
  ctf_id_t type;
  // CTF_ERR marks both the end and a failure; the error number checked after the loop tells them
  // apart.
  while ((type = ctf_next_symbol(dict, &it, &name, functions)) != CTF_ERR) {
    ctf_text t;
    t.printf("%s -> ", name ? name : "");
    // Unlike labels and variables, a symbol whose type cannot be described is kept, as its name
    // followed by " -> ".
    if (char *desc = ctf_dump_describe_type(dict, type, CTF_TD_ROOT | CTF_TD_REFS)) {
      t.append(desc);
      std::free(desc);
    }
    if (!ctf_dump_append_text(state, t)) {
      // Leaving before the iteration has ended means the iterator must be freed here.
      ctf_iter_free(it);
      return false;
    }
  }
  if (ctf_last_error(dict) != ECTF_NEXT_END) {
    ctf_iter_free(it);
    return false;
  }
  return true;
}

bool ctf_dump_variables(ctf_dump_cursor *state) {
  ctf_dict *dict = state->cds_fp;
  ctf_iter_state *it = nullptr;
  const char *name;
  ctf_id_t type;
  while ((type = ctf_next_variable(dict, &it, &name)) != CTF_ERR) {
    char *desc = ctf_dump_describe_type(dict, type, CTF_TD_ROOT | CTF_TD_REFS);
    // The variable is dropped, but the remaining ones are still listed.
    if (!desc) continue;
    ctf_text t;
    t.printf("%s -> %s", name, desc);
    std::free(desc);
    if (!ctf_dump_append_text(state, t)) {
      ctf_iter_free(it);
      return false;
    }
  }
  if (ctf_last_error(dict) != ECTF_NEXT_END) {
    ctf_iter_free(it);
    return false;
  }
  return true;
}

struct ctf_member_dump {
  ctf_dict *dict;
  ctf_text *text;
  int indent;
};

int ctf_dump_member(const char *name, ctf_id_t type, uint64_t offset, int depth, void *arg) {
  // Depth 0 is the visited type itself, whose line ctf_dump_types has already written.
  if (depth == 0) return 0;
  auto *d = static_cast<ctf_member_dump *>(arg);
  // CTF_TD_REFS is left out, so a member shows its own type and not the chain behind it.
  char *desc = ctf_dump_describe_type(d->dict, type, CTF_TD_ROOT | CTF_TD_BITFIELD | CTF_TD_ID);
  if (!desc) return -1;
  // Direct members get the base indent alone; depth 2 adds 4 spaces, depth 3 adds 8.
  d->text->printf("%*s%*s[0x%lx] %s: %s\n", d->indent, "", 4 * (depth - 1), "", static_cast<unsigned long>(offset),
                  name, desc);
  std::free(desc);
  return 0;
}

// Appends TYPE's member or enumerator lines; false when the type is to be
// left out.
bool ctf_dump_type_body(ctf_dict *dict, ctf_id_t id, ctf_text &t) {
  // Equals the width of the "0x1a: " prefix, so body lines start under the text after it: 4 + 2
  // digits = 6 for type 0x1a.
  const int indent = 4 + ctf_hex_digits(id);
  const int kind = ctf_kind_of_type(dict, id);
  if (kind == static_cast<int>(CTF_K_STRUCT) || kind == static_cast<int>(CTF_K_UNION)) {
    ctf_member_dump d{dict, &t, indent};
    // An unrepresentable part leaves the type in the dump with the lines written so far; other
    // errors drop the type.
    if (ctf_visit_type(dict, id, ctf_dump_member, &d) != 0 && id != 0 &&
        ctf_last_error(dict) != ECTF_NONREPRESENTABLE) {
      ctf_queue_diagnostic(dict, 1, ctf_last_error(dict), "cannot visit members dumping type 0x%lx",
                           static_cast<unsigned long>(id));
      return false;
    }
    return true;
  }
  if (ctf_type_kind_raw(dict, id) != static_cast<int>(CTF_K_ENUM)) return true;
  const int count = ctf_count_members(dict, id);
  ctf_iter_state *it = nullptr;
  const char *name;
  int value;
  for (int i = 0; (name = ctf_next_enumerator(dict, id, &it, &value)); ++i) {
    // Long enums show their first and last five values. With 12, indexes 0 to 4 and 7 to 11 are
    // printed and one "..." stands for 5 and 6. A negative count from a failed call prints them
    // all.
    if (count > 10 && i >= 5 && i < count - 5) {
      if (i == 5) t.printf("%*s...\n", indent, "");
      continue;
    }
    t.printf("%*s%s: %i\n", indent, "", name, value);
  }
  if (ctf_last_error(dict) != ECTF_NEXT_END) {
    ctf_iter_free(it);
    ctf_queue_diagnostic(dict, 1, ctf_last_error(dict), "cannot visit enumerands dumping type 0x%lx",
                         static_cast<unsigned long>(id));
    return false;
  }
  return true;
}

bool ctf_dump_types(ctf_dump_cursor *state) {
  ctf_dict *dict = state->cds_fp;
  ctf_iter_state *it = nullptr;
  int root;
  ctf_id_t id;
  while ((id = ctf_next_type(dict, &it, &root, 1)) != CTF_ERR) {
    // root comes from the iterator and decides whether the description is put in braces.
    char *desc = ctf_dump_describe_type(dict, id, CTF_TD_REFS | (root ? CTF_TD_ROOT : 0));
    if (!desc) continue;
    ctf_text t;
    t.append(desc);
    t.append("\n");
    std::free(desc);
    // The unfinished text is freed by its destructor, and only this type is missing from the dump.
    if (!ctf_dump_type_body(dict, id, t)) continue;
    if (!ctf_dump_append_text(state, t)) {
      ctf_iter_free(it);
      return false;
    }
  }
  if (ctf_last_error(dict) != ECTF_NEXT_END) {
    ctf_iter_free(it);
    return false;
  }
  return true;
}

bool ctf_dump_strings(ctf_dump_cursor *state) {
  const ctf_strs &table = state->cds_fp->ctf_strtabs[CTF_STRTAB_0];
  uint64_t off = 0;
  while (off < table.cts_len) {
    // The open has checked that the table ends with a NUL.
    const char *s = table.cts_strs + off;
    ctf_text t;
    t.printf("0x%lx: %s", static_cast<unsigned long>(off), s);
    if (!ctf_dump_append_text(state, t)) return false;
    // Steps over the string and its NUL: "abc" at offset 1 is followed by the string at offset 5.
    // Empty strings get an item too.
    off += std::strlen(s) + 1;
  }
  return true;
}

bool ctf_dump_prepare(ctf_dump_cursor *state) {
  switch (state->cds_sect) {
    case CTF_DUMP_HEADER:
      // An allocation failure only cuts the header short.
      ctf_dump_header(state);
      return true;
    case CTF_DUMP_LABELS:
      return ctf_dump_labels(state);
    case CTF_DUMP_OBJECTS:
      return ctf_dump_symbols(state, false);
    case CTF_DUMP_FUNCTIONS:
      return ctf_dump_symbols(state, true);
    case CTF_DUMP_VARIABLES:
      return ctf_dump_variables(state);
    case CTF_DUMP_TYPES:
      return ctf_dump_types(state);
    // Relies on the range check in ctf_dump_iterate; a value without a case of its own lands here.
    default:
      return ctf_dump_strings(state);
  }
}

// ITEM with each line passed through HOOK; null with ENOMEM.
char *ctf_dump_hooked(ctf_dict *dict, int sect, const char *item, ctf_dump_line_fn hook, void *arg) {
  ctf_text t;
  const char *p = item;
  while (*p) {
    const char *nl = std::strchr(p, '\n');
    const size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
    char *line = strndup(p, len);
    if (!line) {
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    char *shown = hook(sect, line, arg);
    // A null from the hook removes the line from the item.
    if (shown) {
      t.append(shown);
      t.append("\n");
      // The hook may return the line it was given or a new malloc'd string. The line is freed
      // below in both cases, so the hook must not free it.
      if (shown != line) std::free(shown);
    }
    std::free(line);
    p += len;
    if (*p == '\n') ++p;
  }
  // Lines were joined with a newline after each, so one is left over. An item "a\nb\n" comes out
  // as "a\nb" if the hook changes nothing.
  if (t.len) t.buf[--t.len] = '\0';  // the final newline
  char *out = t.take();
  if (!out) ctf_set_errno(dict, ENOMEM);
  return out;
}

}  // namespace

// Start with *statep null and repeat with the same section until null comes back. Error 0 then
// means the end; another value is a failure. The caller frees the returned strings.
char *ctf_dump_iterate(ctf_dict *dict, ctf_dump_cursor **statep, int sect, ctf_dump_line_fn hook, void *arg) {
  ctf_dump_cursor *state = *statep;
  if (!state) {
    if (sect < CTF_DUMP_HEADER || sect > CTF_DUMP_STRINGS) {
      // An unknown section looks to the caller like one without items.
      ctf_set_errno(dict, 0);
      return nullptr;
    }
    state = static_cast<ctf_dump_cursor *>(std::calloc(1, sizeof(ctf_dump_cursor)));
    if (!state) {
      ctf_set_errno(dict, ENOMEM);
      return nullptr;
    }
    state->cds_sect = sect;
    state->cds_fp = dict;
    if (!ctf_dump_prepare(state)) {
      // The error is saved before clean-up and set again after it. An unset one becomes ENOMEM,
      // because 0 would read as a normal end.
      const int err = ctf_last_error(dict);
      ctf_dump_free(state);
      ctf_set_errno(dict, err ? err : ENOMEM);
      return nullptr;
    }
    state->cds_current = static_cast<ctf_dump_item *>(ctf_list_first(&state->cds_items));
    *statep = state;
  } else if (state->cds_sect != sect) {
    // Changing section midway discards the cursor, so the call after this one starts afresh.
    ctf_dump_free(state);
    *statep = nullptr;
    ctf_set_errno(dict, ECTF_DUMPSECTCHANGED);
    return nullptr;
  }

  ctf_dump_item *item = state->cds_current;
  if (!item) {
    ctf_dump_free(state);
    *statep = nullptr;
    ctf_set_errno(dict, 0);
    return nullptr;
  }
  // Advances before copying; item stays valid because the list is freed only with the cursor.
  state->cds_current = static_cast<ctf_dump_item *>(ctf_list_next(item));
  char *out = hook ? ctf_dump_hooked(dict, sect, item->text, hook, arg) : strdup(item->text);
  if (!out) {
    // A failed copy ends the whole dump, and the items not yet returned are lost.
    ctf_dump_free(state);
    *statep = nullptr;
    ctf_set_errno(dict, ENOMEM);
  }
  return out;
}
