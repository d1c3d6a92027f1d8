// The CTF linker: registered inputs (archives, open dictionaries, or files
// opened when the link needs them), CU mappings, the deduplicating link
// itself, the placement of variables and symbols beside the types, what the
// object-file linker reports (strings and symbols), and writing the result:
// a plain dictionary, or an archive whose first member is the shared
// dictionary and whose others are the per-CU dictionaries.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "vek/elf/elf.h"

namespace {

// A symbol reported by the object-file linker, waiting to be indexed.
struct pending {
  // The list calls are handed the address of the whole element and give the same address back, so
  // the links stay the first member.
  ctf_list links;
  ctf_symbol_desc sym;
  // Owned copy that sym.st_name also points to, so it is freed once, through this field. It is
  // null when the symbol was reported without a name, as happens when only a string-table index is
  // known; ctf_link_index_symbols then looks the name up.
  char *name;
};

// One entry of the input table. With both clin_arc and clin_fp null, the input is still unopened
// and ctf_link_open_input uses clin_filename as a path. clin_filename stays the name as given,
// even when the table key had to get a suffix. clin_ordinal records the order of adding, which the
// hash does not keep.
struct ctf_link_input_rec {
  char *clin_filename;
  ctf_arc_handle *clin_arc;
  ctf_dict *clin_fp;
  uint64_t clin_ordinal;
};

// Value destructor of the input table. The dictionary is closed before the archive because it may
// have been opened out of that archive.
void ctf_link_input_free(void *p) {
  auto *rec = static_cast<ctf_link_input_rec *>(p);
  ctf_dict_close(rec->clin_fp);
  ctf_arc_release(rec->clin_arc);
  std::free(rec->clin_filename);
  std::free(rec);
}

// Value destructor of the output table: a per-CU dictionary entered there hands its reference to
// the table, and erasing or clearing the entry closes it.
void ctf_link_output_close(void *p) { ctf_dict_close(static_cast<ctf_dict *>(p)); }

void ctf_link_group_free(void *p) { ctf_dynset_free(static_cast<ctf_dynset *>(p)); }

// Formats one string and one number without a length limit. A result of up to 63 characters fits
// the stack buffer. A longer one, say 70, is formatted again into a string of 71, which leaves
// room for the terminating NUL that snprintf writes, and pop_back then cuts it to 70.
std::string ctf_printf_string(const char *format, const char *s, long n) {
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, format, s, n);
  if (len < static_cast<int>(sizeof buf)) return buf;
  std::string out(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, s, n);
  out.pop_back();
  return out;
}

// Enters an input under NAME. Adding the same archive or dictionary under the same name again does
// nothing. A different input with a name already taken gets the element count as a suffix: with
// three entries, one of them a.o, another a.o becomes a.o#3 with ordinal 3. On failure only the
// record and the copied strings are freed, so ARC and FP stay with the caller.
int ctf_link_add(ctf_dict *out, const char *name, ctf_arc_handle *arc, ctf_dict *fp) {
  auto *existing = static_cast<ctf_link_input_rec *>(ctf_dynhash_get(out->ctf_link_input_table, name));
  if (existing && ((arc && existing->clin_arc == arc) || (fp && existing->clin_fp == fp))) return 0;
  const long count = static_cast<long>(ctf_dynhash_elements(out->ctf_link_input_table));
  std::string key = existing ? ctf_printf_string("%s#%li", name, count) : std::string(name);
  auto *rec = static_cast<ctf_link_input_rec *>(std::calloc(1, sizeof(ctf_link_input_rec)));
  char *keycopy = strdup(key.c_str());
  char *namecopy = strdup(name);
  if (!rec || !keycopy || !namecopy) {
    std::free(rec);
    std::free(keycopy);
    std::free(namecopy);
    return ctf_set_errno(out, ENOMEM);
  }
  rec->clin_filename = namecopy;
  rec->clin_arc = arc;
  rec->clin_fp = fp;
  rec->clin_ordinal = static_cast<uint64_t>(count);
  if (ctf_dynhash_put(out->ctf_link_input_table, keycopy, rec) < 0) {
    // The table frees neither on a failed insert.
    std::free(keycopy);
    // NAMECOPY already sits in the record, but the table's destructor will not run for it, so each
    // piece is released by hand.
    std::free(namecopy);
    std::free(rec);
    return ctf_set_errno(out, ENOMEM);
  }
  return 0;
}

// The first name among NAME, NAME#0, NAME#1, ... that no per-CU output has.
std::string ctf_fresh_output_name(ctf_dict *out, const char *name) {
  // NAME itself is preferred. With foo.c and foo.c#0 both taken, the loop stops at i = 1 and gives
  // foo.c#1.
  if (!ctf_dynhash_get(out->ctf_link_output_table, name)) return name;
  for (long i = 0;; ++i) {
    std::string candidate = ctf_printf_string("%s#%li", name, i);
    if (!ctf_dynhash_get(out->ctf_link_output_table, candidate.c_str())) return candidate;
  }
}

// Gives CU to the output table under a name not used yet, so an existing output is not replaced.
// On failure CU still belongs to the caller, which has to close it.
int ctf_link_enter_output(ctf_dict *out, ctf_dict *cu, const char *cu_name) {
  std::string key = ctf_fresh_output_name(out, cu_name);
  char *copy = strdup(key.c_str());
  if (!copy || ctf_dynhash_put(out->ctf_link_output_table, copy, cu) < 0) {
    std::free(copy);
    return ctf_set_errno(out, ENOMEM);
  }
  return 0;
}

// Finds or creates the dictionary for types that cannot go into the shared one. The name comes
// from CU_NAME, then the input's own CU name, then a fallback, and is passed through the CU map.
// Returns null with the error set on OUT. The result belongs to the output table, so callers must
// not close it.
ctf_dict *ctf_link_per_cu_dict(ctf_dict *out, ctf_dict *input, const char *cu_name) {
  const char *name = cu_name ? cu_name : input && input->ctf_cu_name ? input->ctf_cu_name : "unnamed-CU";
  const char *untranslated = name;
  if (out->ctf_link_cu_map)
    if (const char *mapped = static_cast<const char *>(ctf_dynhash_get(out->ctf_link_cu_map, name))) name = mapped;
  // An output with the right name is reused only for the input it is partnered with, or when no
  // input is given. Two different inputs sharing a CU name therefore get separate dictionaries,
  // the second entered with a #0 suffix by ctf_link_enter_output.
  if (auto *have = static_cast<ctf_dict *>(ctf_dynhash_get(out->ctf_link_output_table, name)))
    if (!input || have->ctf_link_cu_partner == input) return have;
  int err = 0;
  ctf_dict *cu = ctf_create_writable(&err);
  if (!cu) {
    ctf_set_errno(out, err);
    ctf_queue_diagnostic(out, 0, err, "cannot create per-CU CTF archive for input CU %s", name);
    return nullptr;
  }
  cu->ctf_flags |= LCTF_NO_DUPLICATE_ENUMERATORS;
  // The output table of OUT owns CU, so a counted reference from CU back to OUT would form a cycle
  // in which neither could be freed.
  ctf_attach_parent_unref(cu, out);
  // The dictionary records the CU name from before mapping, while the output table is keyed by the
  // mapped one.
  if (ctf_set_cu_name(cu, untranslated) < 0 || ctf_set_parent_name(cu, ".ctf") < 0 ||
      ctf_link_enter_output(out, cu, name) < 0) {
    ctf_dict_close(cu);
    return static_cast<ctf_dict *>(nullptr);
  }
  // The link is set in both directions: from the input to find its output quickly, and from the
  // output to check whom it belongs to. ctf_link_close_inputs cuts both.
  if (input) {
    input->ctf_link_cu_partner = cu;
    cu->ctf_link_cu_partner = input;
  }
  return cu;
}

// A hash walk yields no dependable order, so the records are sorted by ordinal. That makes the
// link process its inputs in the order they were added. The pointers stay valid only until their
// entries are erased from the input table.
std::vector<ctf_link_input_rec *> ctf_inputs_by_ordinal(ctf_dict *out) {
  std::vector<ctf_link_input_rec *> recs;
  ctf_iter_state *it = nullptr;
  void *key, *value;
  while (ctf_dynhash_step(out->ctf_link_input_table, &it, &key, &value) == 0)
    recs.push_back(static_cast<ctf_link_input_rec *>(value));
  std::sort(recs.begin(), recs.end(),
            [](const ctf_link_input_rec *a, const ctf_link_input_rec *b) { return a->clin_ordinal < b->clin_ordinal; });
  return recs;
}

// Opens a lazily given input; the number of dictionaries it holds, or -1.
int64_t ctf_link_open_input(ctf_dict *out, ctf_link_input_rec *rec) {
  if (rec->clin_fp) return 1;
  if (!rec->clin_arc) {
    int err = 0;
    rec->clin_arc = ctf_open_path_default(rec->clin_filename, &err);
    if (!rec->clin_arc) {
      // A file without CTF data is not an error. It counts as zero dictionaries and its clin_arc
      // stays null, which makes ctf_link_open_inputs pass over it.
      if (err == ECTF_NOCTFDATA) return 0;
      ctf_set_errno(out, err);
      ctf_queue_diagnostic(out, 0, err, "opening CTF %s failed", rec->clin_filename);
      return -1;
    }
  }
  uint64_t n = ctf_arc_count_members(rec->clin_arc);
  // An empty archive is dropped at once, so that later steps see it the same way as a file without
  // CTF.
  if (n == 0) {
    ctf_arc_release(rec->clin_arc);
    rec->clin_arc = nullptr;
  }
  return static_cast<int64_t>(n);
}

// The dictionaries of a link as a flat array. parents[i] is the index in dicts of the parent of
// dicts[i], or i itself when it has none. An archive with a shared dictionary and two children,
// placed at slots 3, 4 and 5, gives parents 3, 3, 3. Both vectors must grow together.
struct ctf_link_inputs {
  std::vector<ctf_dict *> dicts;
  std::vector<uint32_t> parents;
};

// Cuts the partner links on both sides before dropping each reference, since the per-CU outputs
// live on after the inputs and would otherwise point at closed dictionaries.
void ctf_link_close_inputs(ctf_link_inputs *in) {
  for (ctf_dict *d : in->dicts) {
    if (d->ctf_link_cu_partner) {
      d->ctf_link_cu_partner->ctf_link_cu_partner = nullptr;
      d->ctf_link_cu_partner = nullptr;
    }
    ctf_dict_close(d);
  }
  in->dicts.clear();
  in->parents.clear();
}

// Opens all member dictionaries of the inputs. Each entry added to IN holds one reference, which
// ctf_link_close_inputs gives back; on failure that has already been done. Archives must have been
// opened beforehand by ctf_link_open_input, as a record with neither dictionary nor archive is
// skipped.
int ctf_link_open_inputs(ctf_dict *out, const std::vector<ctf_link_input_rec *> &recs, ctf_link_inputs *in) {
  auto fail = [&]() {
    ctf_queue_diagnostic(out, 0, 0, "error in deduplicating CTF link input allocation");
    ctf_link_close_inputs(in);
    return -1;
  };
  for (ctf_link_input_rec *rec : recs) {
    if (rec->clin_fp) {
      // The record keeps its own reference, so another is taken to balance the close in
      // ctf_link_close_inputs.
      ctf_dict_ref(rec->clin_fp);
      in->parents.push_back(static_cast<uint32_t>(in->dicts.size()));
      in->dicts.push_back(rec->clin_fp);
      continue;
    }
    if (!rec->clin_arc) continue;
    int err = 0;
    // The shared member is opened first so that its slot is known before any child refers to it.
    // An archive without such a member is valid, which is why ECTF_ARNNAME is let through; its
    // dictionaries then count as their own parents.
    ctf_dict *parent = ctf_arc_open_dict(rec->clin_arc, ".ctf", &err);
    int64_t parent_slot = -1;
    if (parent) {
      parent_slot = static_cast<int64_t>(in->dicts.size());
      in->parents.push_back(static_cast<uint32_t>(parent_slot));
      in->dicts.push_back(parent);
    } else if (err != ECTF_ARNNAME) {
      ctf_set_errno(out, err);
      return fail();
    }
    // A member that fails to open ends the loop with the walk alive.
    ctf_iter_scope walk;
    const char *name;
    while (ctf_dict *d = ctf_arc_next_dict(rec->clin_arc, &walk.it, &name, 1, &err)) {
      const uint32_t slot = static_cast<uint32_t>(in->dicts.size());
      if ((d->ctf_flags & LCTF_CHILD) && parent) {
        ctf_attach_parent(d, parent);
        in->parents.push_back(static_cast<uint32_t>(parent_slot));
      } else {
        in->parents.push_back(slot);
      }
      in->dicts.push_back(d);
    }
    // The walk returns null both at its end and on failure, and only the error code tells the two
    // apart.
    if (err != ECTF_NEXT_END && err != 0) {
      ctf_set_errno(out, err);
      return fail();
    }
  }
  return 0;
}

// Tells whether NAME can be given TYPE in DICT: 1 when the name is free, 0 when it already has
// exactly this type and nothing is left to do, and -1 on a conflict. A name already recorded as
// the other kind, function against data, is a conflict whatever its type.
int ctf_link_symbol_fits(ctf_dict *dict, const char *name, ctf_id_t type, int functions) {
  const ctf_dynhash *own = functions ? dict->ctf_func_sym_types : dict->ctf_obj_sym_types;
  const ctf_dynhash *other = functions ? dict->ctf_obj_sym_types : dict->ctf_func_sym_types;
  if (ctf_dynhash_get(other, name)) return -1;
  void *value = nullptr;
  // The entry lookup tells a missing name from one whose stored value happens to be zero, because
  // the type ID is kept directly in the value pointer.
  if (!ctf_dynhash_get_entry(own, name, nullptr, &value)) return 1;
  return static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(value)) == type ? 0 : -1;
}

// The input's per-CU dictionary (made when missing) and TYPE mapped into
// it: 0 with the type, 1 when the type is not there (skipped), -1.
int ctf_link_in_per_cu(ctf_dict *out, ctf_dict *input, ctf_id_t *type, bool mapped_in_shared, ctf_dict **cu) {
  *cu = input->ctf_link_cu_partner ? input->ctf_link_cu_partner : ctf_link_per_cu_dict(out, input, nullptr);
  if (!*cu) return -1;
  // A type that lives in the shared dictionary is visible from its children under the same ID, so
  // it needs no mapping into the per-CU dictionary.
  if (mapped_in_shared) return 0;
  ctf_id_t t = ctf_dedup_type_mapping(*cu, input, *type);
  if (t == CTF_ERR) {
    // Callers and diagnostics read the error from OUT, so it is carried over from the dictionary
    // where it arose.
    ctf_set_errno(out, ctf_last_error(*cu));
    return -1;
  }
  if (t == 0) return 1;
  *type = t;
  return 0;
}

// Places one variable: in the shared dictionary when its type is there and the name is free or has
// the same type, otherwise in the input's per-CU dictionary. Returns 0 also when the variable is
// filtered out or skipped, and -1 only for real errors. With CU_MAPPED set there is no per-CU
// fallback and the variable is dropped.
int ctf_link_place_variable(ctf_dict *out, ctf_dict *input, const char *name, ctf_id_t type, int cu_mapped) {
  if (out->ctf_link_var_filter && out->ctf_link_var_filter(input, name, type, out->ctf_link_var_filter_arg)) return 0;
  ctf_id_t dst = ctf_dedup_type_mapping(out, input, type);
  if (dst == CTF_ERR) return -1;
  // Zero means that the type has no counterpart in the shared dictionary, typically because its
  // definitions conflict between CUs. A nonzero ID must belong to the parent, or the
  // deduplicator's mapping is inconsistent.
  if (dst) {
    if (!ctf_type_isparent(out, dst)) return ctf_set_errno(out, ECTF_INTERNAL);
    ctf_dynvar *have = ctf_dynvar_lookup(out, name);
    if (!have) return ctf_add_var(out, name, dst);
    if (have->dvd_type == dst) return 0;
    // The same name already has another type in the shared dictionary, so control goes on to the
    // per-CU attempt below, carrying the shared type ID.
    ctf_debug_printf("Inexpressible duplicate variable %s skipped.\n", name);
  }
  if (cu_mapped) {
    ctf_debug_printf("Variable %s in input file %s depends on a type %lx hidden due to conflicts: skipped.\n", name,
                     ctf_link_display_name(input), static_cast<unsigned long>(type));
    return 0;
  }
  ctf_dict *cu;
  ctf_id_t t = dst ? dst : type;
  int r = ctf_link_in_per_cu(out, input, &t, dst != 0, &cu);
  if (r < 0) return -1;
  if (r > 0) {
    ctf_queue_diagnostic(out, 1, 0, "type %lx for variable %s in input file %s not found: skipped",
                         static_cast<unsigned long>(type), name, input->ctf_cu_name ? input->ctf_cu_name : "unnamed-CU");
    return 0;
  }
  // The first variable of a name wins here too. A second one with another type is only logged,
  // whereas ctf_link_symbols_of_input treats that case as an error.
  if (ctf_dynvar *have = ctf_dynvar_lookup(cu, name)) {
    if (have->dvd_type != t) ctf_debug_printf("Inexpressible duplicate variable %s skipped.\n", name);
    return 0;
  }
  if (ctf_add_var(cu, name, t) < 0) return ctf_set_errno(out, ctf_last_error(cu));
  return 0;
}

// Places the data symbols (FUNCTIONS 0) or function symbols (FUNCTIONS 1) of one input. Each is
// tried in the shared dictionary first and then, if its type is missing there or the name
// conflicts, in the per-CU dictionary. A type found in neither is a warning, but a conflict in the
// per-CU dictionary fails the link, as there is nowhere further to put the symbol.
int ctf_link_symbols_of_input(ctf_dict *out, ctf_dict *input, int functions) {
  ctf_iter_state *it = nullptr;
  const char *name;
  ctf_id_t type;
  while ((type = ctf_next_symbol(input, &it, &name, functions)) != CTF_ERR) {
    ctf_id_t dst = ctf_dedup_type_mapping(out, input, type);
    if (dst == CTF_ERR) {
      ctf_iter_free(it);
      return -1;
    }
    if (dst) {
      if (!ctf_type_isparent(out, dst)) {
        ctf_iter_free(it);
        return ctf_set_errno(out, ECTF_INTERNAL);
      }
      int fits = ctf_link_symbol_fits(out, name, dst, functions);
      // Leaving the loop early needs ctf_iter_free, but continue must keep the iterator, which
      // holds the position of the walk.
      if (fits == 0) continue;
      if (fits == 1) {
        if (ctf_add_symbol_type(out, functions, name, dst) < 0) {
          ctf_iter_free(it);
          return -1;
        }
        continue;
      }
    }
    ctf_dict *cu;
    ctf_id_t t = dst ? dst : type;
    int r = ctf_link_in_per_cu(out, input, &t, dst != 0, &cu);
    if (r < 0) {
      ctf_iter_free(it);
      return -1;
    }
    if (r > 0) {
      ctf_queue_diagnostic(out, 1, 0, "type %lx for symbol %s in input file %s not found: skipped",
                           static_cast<unsigned long>(type), name,
                           input->ctf_cu_name ? input->ctf_cu_name : "unnamed-CU");
      continue;
    }
    int fits = ctf_link_symbol_fits(cu, name, t, functions);
    if (fits == 0) continue;
    if (fits < 0) {
      ctf_iter_free(it);
      ctf_queue_diagnostic(out, 0, ECTF_DUPLICATE,
                           "symbol %s in input file %s found conflicting even when trying in per-CU dict.", name,
                           input->ctf_cu_name ? input->ctf_cu_name : "unnamed-CU");
      return ctf_set_errno(out, ECTF_DUPLICATE);
    }
    if (ctf_add_symbol_type(cu, functions, name, t) < 0) {
      ctf_iter_free(it);
      return ctf_set_errno(out, ctf_last_error(cu));
    }
  }
  // CTF_ERR ends the loop for a finished walk as well as for a broken one; any code other than
  // ECTF_NEXT_END means that symbols may have been missed.
  if (ctf_last_error(input) != ECTF_NEXT_END) {
    ctf_set_errno(out, ctf_last_error(input));
    ctf_queue_diagnostic(out, 0, 0, functions ? "iterating over function symbols" : "iterating over data symbols");
    return -1;
  }
  return 0;
}

// Places the variables of all inputs and then their symbols, treated as variables. The same
// iterator serves the walks one after another, which relies on a finished walk leaving it null.
int ctf_link_variables(ctf_dict *out, const ctf_link_inputs &in, int cu_mapped) {
  for (ctf_dict *input : in.dicts) {
    ctf_iter_state *it = nullptr;
    const char *name;
    ctf_id_t type;
    while ((type = ctf_next_variable(input, &it, &name)) != CTF_ERR)
      if (ctf_link_place_variable(out, input, name, type, cu_mapped) < 0) {
        ctf_iter_free(it);
        return -1;
      }
    if (ctf_last_error(input) != ECTF_NEXT_END) return ctf_set_errno(out, ctf_last_error(input));
    for (int functions = 0; functions < 2; ++functions) {
      while ((type = ctf_next_symbol(input, &it, &name, functions)) != CTF_ERR)
        if (ctf_link_place_variable(out, input, name, type, 1) < 0) {
          ctf_iter_free(it);
          return -1;
        }
      if (ctf_last_error(input) != ECTF_NEXT_END) return ctf_set_errno(out, ctf_last_error(input));
    }
  }
  return 0;
}

void ctf_link_clear_outputs(ctf_dict *out) {
  ctf_dynhash_clear(out->ctf_link_output_table);
}

// Folds the input CUs mapped onto one output CU into one intermediate
// dictionary, which replaces them as an input of the final pass. 0 or -1.
int ctf_link_cu_mapped_group(ctf_dict *out, const char *outname, const std::vector<std::string> &in_names) {
  // Names that were mapped but never added as inputs are left out. Sorting by ordinal makes the
  // result independent of the order in which the set is walked.
  std::vector<std::pair<std::string, ctf_link_input_rec *>> named;
  for (const std::string &n : in_names)
    if (auto *rec = static_cast<ctf_link_input_rec *>(ctf_dynhash_get(out->ctf_link_input_table, n.c_str())))
      named.emplace_back(n, rec);
  std::sort(named.begin(), named.end(),
            [](const auto &a, const auto &b) { return a.second->clin_ordinal < b.second->clin_ordinal; });
  int64_t count = 0;
  for (auto &[n, rec] : named) {
    int64_t c = ctf_link_open_input(out, rec);
    if (c < 0) return -1;
    count += c;
  }
  if (count == 0) return 0;
  // Slots and parent indexes are 32-bit, so the count must fit them.
  if (count > 0xfffffffe) {
    ctf_queue_diagnostic(out, 0, EFBIG, "too many inputs in deduplicating link: %li", static_cast<long>(count));
    return ctf_set_errno(out, EFBIG);
  }
  // A lone dictionary has nothing to be deduplicated against, so it is only renamed to the output
  // CU. If the file already bears that name, it simply stays in the table.
  if (count == 1 && named.size() == 1) {
    ctf_link_input_rec *rec = named[0].second;
    if (!rec->clin_fp) {
      ctf_iter_state *it = nullptr;
      const char *member;
      int err = 0;
      rec->clin_fp = ctf_arc_next_dict(rec->clin_arc, &it, &member, 0, &err);
      ctf_iter_free(it);
      if (!rec->clin_fp) {
        ctf_set_errno(out, err);
        ctf_queue_diagnostic(out, 0, err, "cannot open archive %s in CU-mapped CTF link", rec->clin_filename);
        return -1;
      }
    }
    if (std::strcmp(rec->clin_filename, outname) == 0) return 0;
    if (ctf_set_cu_name(rec->clin_fp, outname) < 0 || ctf_link_add(out, outname, rec->clin_arc, rec->clin_fp) < 0) {
      ctf_queue_diagnostic(out, 0, 0, "cannot add intermediate files to link");
      return -1;
    }
    // The new record now owns the archive and dictionary. The old one must let go of them before
    // it is erased, or its destructor would release what the new record still uses.
    rec->clin_arc = nullptr;
    rec->clin_fp = nullptr;
    ctf_dynhash_erase(out->ctf_link_input_table, named[0].first.c_str());
    return 0;
  }
  std::vector<ctf_link_input_rec *> recs;
  for (auto &[n, rec] : named) recs.push_back(rec);
  ctf_link_inputs in;
  if (ctf_link_open_inputs(out, recs, &in) < 0) return -1;
  int err = 0;
  ctf_dict *inter = ctf_create_writable(&err);
  if (!inter) {
    ctf_link_close_inputs(&in);
    ctf_set_errno(out, err);
    ctf_queue_diagnostic(out, 0, err, "cannot create per-CU CTF archive for %s", outname);
    return -1;
  }
  inter->ctf_flags |= LCTF_NO_DUPLICATE_ENUMERATORS;
  inter->ctf_link_options = out->ctf_link_options;
  ctf_set_cu_name(inter, outname);
  // The error code is read first, because the cleanup may change it. The diagnostics are moved to
  // OUT before INTER is closed, or they would be lost with it.
  auto fail = [&](const char *format) {
    const int code = ctf_last_error(inter) ? ctf_last_error(inter) : ECTF_INTERNAL;
    ctf_dedup_free(inter, nullptr, 0);
    ctf_link_close_inputs(&in);
    ctf_list_take_all(&out->ctf_diagnostics, &inter->ctf_diagnostics);
    ctf_queue_diagnostic(out, 0, code, format, outname);
    ctf_dict_close(inter);
    return ctf_set_errno(out, code);
  };
  const uint32_t n = static_cast<uint32_t>(in.dicts.size());
  if (ctf_dedup(inter, in.dicts.data(), n, in.parents.data(), 1) < 0) return fail("CU-mapped deduplication failed for %s");
  uint32_t noutputs = 0;
  ctf_dict **outputs = ctf_dedup_emit_all(inter, in.dicts.data(), n, in.parents.data(), &noutputs, 1);
  if (!outputs) return fail("CU-mapped deduplicating link type emission failed for %s");
  for (uint32_t i = 1; i < noutputs; ++i) ctf_dict_close(outputs[i]);
  ctf_dict_close(outputs[0]);  // the emission's extra reference
  std::free(outputs);
  // A CU-mapped pass has to fold everything into the one dictionary INTER; further outputs mean
  // that something was split off, and they have already been closed above.
  if (noutputs != 1) {
    ctf_set_errno(inter, ECTF_INTERNAL);
    return fail("CU-mapped deduplicating link type emission failed for %s");
  }
  if (!(out->ctf_link_options & CTF_LINK_NO_VARIABLES) && ctf_link_variables(inter, in, 1) < 0)
    return fail("CU-mapped deduplicating link variable emission failed for %s");
  ctf_dedup_free(inter, nullptr, 0);
  ctf_link_close_inputs(&in);
  // The folded inputs go before the result is added. If a.c and b.c are mapped onto a.c, this
  // frees the key a.c, and ctf_link_add need not add a suffix. It also frees the records that
  // NAMED points to.
  for (auto &[name, rec] : named) ctf_dynhash_erase(out->ctf_link_input_table, name.c_str());
  ctf_list_take_all(&out->ctf_diagnostics, &inter->ctf_diagnostics);
  ctf_arc_handle *arc = ctf_arc_handle_new(0, 0, nullptr, 0, inter, nullptr, nullptr, &err);
  if (!arc || ctf_link_add(out, outname, arc, nullptr) < 0) {
    if (arc) ctf_arc_release(arc);
    ctf_queue_diagnostic(out, 0, 0, "cannot add intermediate files to link");
    return ctf_set_errno(out, arc ? ctf_last_error(out) : err);
  }
  return 0;
}

}  // namespace

// Registers an input for ctf_run_link. ARC may be null, in which case NAME is the path opened
// during the link. Inputs are refused once an output table exists, that is, after a link has got
// as far as creating one.
int ctf_link_add_input(ctf_dict *out, ctf_arc_handle *arc, const char *name) {
  if (!name) return ctf_set_errno(out, EINVAL);
  if (out->ctf_link_output_table) return ctf_set_errno(out, ECTF_LINKADDEDLATE);
  if (!out->ctf_link_input_table) {
    out->ctf_link_input_table =
        ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, ctf_link_input_free);
    if (!out->ctf_link_input_table) return ctf_set_errno(out, ENOMEM);
  }
  return ctf_link_add(out, name, arc, nullptr);
}

// Directs the CU named FROM to the output named TO. Two tables are kept in step: ctf_link_cu_map
// goes from input to output name, and ctf_link_cu_groups from output name to the set of its
// inputs. A change to one without the other would make the group pass and the naming of outputs
// disagree.
int ctf_link_map_cu(ctf_dict *out, const char *from, const char *to) {
  if (out->ctf_link_output_table && ctf_dynhash_elements(out->ctf_link_output_table))
    return ctf_set_errno(out, ECTF_LINKADDEDLATE);
  if (!out->ctf_link_cu_map) {
    out->ctf_link_cu_map = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, std::free);
    out->ctf_link_cu_groups =
        ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, ctf_link_group_free);
    if (!out->ctf_link_cu_map || !out->ctf_link_cu_groups) return ctf_set_errno(out, ENOMEM);
  }
  // Mapping a name again moves it: with a.c first sent to x and then to y, a.c leaves the set of x
  // before it enters that of y. OLD belongs to the map entry, so it must be used before that entry
  // is erased.
  if (const char *old = static_cast<const char *>(ctf_dynhash_get(out->ctf_link_cu_map, from))) {
    auto *set = static_cast<ctf_dynset *>(ctf_dynhash_get(out->ctf_link_cu_groups, old));
    if (!set) return ctf_set_errno(out, ECTF_INTERNAL);
    ctf_dynset_erase(set, from);
    ctf_dynhash_erase(out->ctf_link_cu_map, from);
  }
  char *f = strdup(from), *t = strdup(to);
  if (!f || !t || ctf_dynhash_put(out->ctf_link_cu_map, f, t) < 0) {
    std::free(f);
    std::free(t);
    return ctf_set_errno(out, errno ? errno : ENOMEM);
  }
  auto *set = static_cast<ctf_dynset *>(ctf_dynhash_get(out->ctf_link_cu_groups, to));
  if (!set) {
    char *key = strdup(to);
    set = ctf_dynset_new(oahash_string_hash, oahash_string_equal, std::free);
    if (!key || !set || ctf_dynhash_put(out->ctf_link_cu_groups, key, set) < 0) {
      std::free(key);
      ctf_dynset_free(set);
      return ctf_set_errno(out, ENOMEM);
    }
  }
  char *member = strdup(from);
  if (!member || ctf_dynset_add(set, member) < 0) {
    std::free(member);
    return ctf_set_errno(out, ENOMEM);
  }
  return 0;
}

void ctf_link_set_member_namer(ctf_dict *out, ctf_link_member_namer_fn namer, void *arg) {
  out->ctf_link_member_namer = namer;
  out->ctf_link_member_namer_arg = arg;
}

int ctf_link_set_var_filter(ctf_dict *out, ctf_link_var_filter_fn filter, void *arg) {
  out->ctf_link_var_filter = filter;
  out->ctf_link_var_filter_arg = arg;
  return 0;
}

// Runs the link in stages: fold the mapped CU groups, open what remains, deduplicate, emit the
// types, then place variables and symbols. Returns 0 at once without inputs and keeps earlier
// outputs in that case. After success the input table is empty, while the outputs stay in OUT for
// ctf_write_link_result.
int ctf_run_link(ctf_dict *out, int flags) {
  const uint32_t saved_flags = out->ctf_flags;
  out->ctf_link_options = flags;
  if (!out->ctf_link_input_table || ctf_dynhash_elements(out->ctf_link_input_table) == 0) return 0;
  if (out->ctf_link_output_table) {
    // Outputs of an earlier run are closed, so their names are free again and none of them is
    // mixed into this result.
    ctf_link_clear_outputs(out);
  } else {
    out->ctf_link_output_table =
        ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, std::free, ctf_link_output_close);
    if (!out->ctf_link_output_table) return ctf_set_errno(out, ENOMEM);
  }
  if (ctf_dedup_make_atom_set(out) < 0) {
    ctf_queue_diagnostic(out, 0, ENOMEM, "allocating CTF dedup atoms table");
    return -1;
  }

  if (out->ctf_link_cu_groups && ctf_dynhash_elements(out->ctf_link_cu_groups)) {
    // The groups are copied out of the hash first, so no iterator is open when a group fails and
    // the function returns.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    ctf_iter_state *it = nullptr;
    void *key, *value;
    while (ctf_dynhash_step(out->ctf_link_cu_groups, &it, &key, &value) == 0) {
      groups.emplace_back(static_cast<const char *>(key), std::vector<std::string>{});
      ctf_iter_state *sit = nullptr;
      void *member;
      while (ctf_dynset_step(static_cast<ctf_dynset *>(value), &sit, &member) == 0)
        groups.back().second.emplace_back(static_cast<const char *>(member));
    }
    for (const auto &[outname, in_names] : groups)
      if (ctf_link_cu_mapped_group(out, outname.c_str(), in_names) < 0) {
        out->ctf_flags = saved_flags;
        return -1;
      }
  }

  // The records may only be collected now, because folding a group erases and frees some of them
  // and adds new ones.
  std::vector<ctf_link_input_rec *> recs = ctf_inputs_by_ordinal(out);
  int64_t total = 0;
  for (ctf_link_input_rec *rec : recs) {
    int64_t n = ctf_link_open_input(out, rec);
    if (n < 0) {
      out->ctf_flags = saved_flags;
      return -1;
    }
    total += n;
  }
  ctf_link_inputs in;
  if (ctf_link_open_inputs(out, recs, &in) < 0) {
    out->ctf_flags = saved_flags;
    return -1;
  }
  // With a single input dictionary the output stands for that one CU and takes over its name.
  if (in.dicts.size() == 1 && in.dicts[0]->ctf_cu_name) ctf_set_cu_name(out, in.dicts[0]->ctf_cu_name);
  const uint32_t ninputs = static_cast<uint32_t>(in.dicts.size());
  (void)total;
  // Common exit for failures once the inputs are open. The error is saved before the cleanup can
  // overwrite it, and a zero code becomes ECTF_INTERNAL so that a failed link does not look clean
  // to a caller reading it.
  auto finish_fail = [&](const char *format) {
    const int err = ctf_last_error(out);
    ctf_queue_diagnostic(out, 0, err, format, ctf_link_display_name(out));
    ctf_dedup_free(out, nullptr, 0);
    ctf_link_close_inputs(&in);
    out->ctf_flags = saved_flags;
    ctf_set_errno(out, err ? err : ECTF_INTERNAL);
    return -1;
  };
  if (ninputs > 0) {
    if (ctf_dedup(out, in.dicts.data(), ninputs, in.parents.data(), 0) < 0)
      return finish_fail("deduplication failed for %s");
    uint32_t noutputs = 0;
    ctf_dict **outputs = ctf_dedup_emit_all(out, in.dicts.data(), ninputs, in.parents.data(), &noutputs, 0);
    if (!outputs) {
      // Per-CU dictionaries made so far are closed with their inputs.
      for (ctf_dict *d : in.dicts)
        if (ctf_dict *cu = d->ctf_link_cu_partner) {
          ctf_dedup_free(out, nullptr, 0);
          d->ctf_link_cu_partner = nullptr;
          ctf_dict_close(cu);
        }
      return finish_fail("deduplicating link type emission failed for %s");
    }
    if (outputs[0] != out) {
      std::free(outputs);
      ctf_set_errno(out, ECTF_INTERNAL);
      return finish_fail("deduplicating link type emission failed for %s");
    }
    ctf_dict_close(out);  // the emission's extra reference
    // Output 0 is OUT itself, so entering starts at 1. Each success passes that dictionary to the
    // output table; when output i fails, only i and those after it still belong to this function.
    for (uint32_t i = 1; i < noutputs; ++i) {
      const char *cu_name = outputs[i]->ctf_cu_name ? outputs[i]->ctf_cu_name : "unnamed-CU";
      if (ctf_link_enter_output(out, outputs[i], cu_name) < 0) {
        ctf_queue_diagnostic(out, 0, ENOMEM, "out of memory allocating link outputs");
        for (uint32_t j = i; j < noutputs; ++j) ctf_dict_close(outputs[j]);
        std::free(outputs);
        return finish_fail("deduplicating link type emission failed for %s");
      }
    }
    std::free(outputs);
    // A failure from here on drops the outputs entered; the per-CU ones go
    // with the output table, so the inputs' links to them are cut first.
    auto fail_with_outputs = [&](const char *format) {
      const int err = ctf_last_error(out);
      ctf_dedup_free(out, nullptr, 0);
      for (ctf_dict *d : in.dicts)
        if (ctf_dict *cu = d->ctf_link_cu_partner) {
          cu->ctf_link_cu_partner = nullptr;
          d->ctf_link_cu_partner = nullptr;
        }
      ctf_link_clear_outputs(out);
      ctf_set_errno(out, err);
      return finish_fail(format);
    };
    if (!(flags & CTF_LINK_NO_VARIABLES) && ctf_link_variables(out, in, 0) < 0)
      return fail_with_outputs("deduplicating link variable emission failed for %s");
    // Types must be emitted before this point, since placing a symbol looks up where its type
    // went. Data symbols of all inputs come before any function symbols.
    for (int functions = 0; functions < 2; ++functions)
      for (ctf_dict *d : in.dicts)
        if (ctf_link_symbols_of_input(out, d, functions) < 0)
          return fail_with_outputs("deduplicating link symbol emission failed for %s");
  }
  ctf_dedup_free(out, nullptr, 0);
  ctf_link_close_inputs(&in);
  ctf_dynhash_clear(out->ctf_link_input_table);
  // The code stays on the dictionary between calls, and ctf_link_report_symbol refuses to work
  // when it finds ENOMEM here, so nothing left over from the link may remain.
  out->ctf_error_code = 0;
  out->ctf_flags = saved_flags;

  // Makes sure that output names with no content of their own get a dictionary too. Passing no
  // input makes ctf_link_per_cu_dict return an output that already has the name instead of
  // creating another.
  if ((flags & CTF_LINK_MAKE_EMPTY_CUS) && out->ctf_link_cu_groups) {
    ctf_iter_state *it = nullptr;
    void *key, *value;
    while (ctf_dynhash_step(out->ctf_link_cu_groups, &it, &key, &value) == 0)
      if (!ctf_link_per_cu_dict(out, nullptr, static_cast<const char *>(key))) {
        ctf_iter_free(it);
        return -1;
      }
  }
  return 0;
}

// Draws strings from SOURCE until it returns null and records their external offsets in OUT and in
// the per-CU outputs. It must follow ctf_run_link for the latter to be reached. After a failed
// insert it goes on to the end of the source and then returns the negated error.
int ctf_link_add_extern_strings(ctf_dict *out, ctf_link_strtab_fn source, void *arg) {
  if (out->ctf_static_types) return ctf_set_errno(out, ECTF_RDONLY);
  int err = 0;
  uint32_t offset;
  while (const char *s = source(&offset, arg)) {
    if (!ctf_str_set_external(out, s, offset)) err = ENOMEM;
    if (out->ctf_link_output_table) {
      ctf_iter_state *it = nullptr;
      void *key, *value;
      while (ctf_dynhash_step(out->ctf_link_output_table, &it, &key, &value) == 0)
        if (!ctf_str_set_external(static_cast<ctf_dict *>(value), s, offset)) err = ENOMEM;
    }
  }
  if (err) ctf_set_errno(out, err);
  return -err;
}

// Queues one symbol for ctf_link_index_symbols. An earlier ENOMEM on OUT makes it refuse at once.
// Only data and function symbols are kept, and the name is copied, so the caller's string need not
// outlive the call.
int ctf_link_report_symbol(ctf_dict *out, const ctf_symbol_desc *sym) {
  if (out->ctf_error_code == ENOMEM) return -ENOMEM;
  if (out->ctf_static_types) return ctf_set_errno(out, ECTF_RDONLY);
  if (ctf_symbol_is_skippable(sym) || (sym->st_type != STT_OBJECT && sym->st_type != STT_FUNC)) return 0;
  auto *p = static_cast<pending *>(std::calloc(1, sizeof(pending)));
  if (p && sym->st_name && !(p->name = strdup(sym->st_name))) {
    std::free(p);
    p = nullptr;
  }
  if (!p) {
    ctf_dynhash_free(out->ctf_linker_syms);
    out->ctf_linker_syms = nullptr;
    ctf_set_errno(out, ENOMEM);
    return -ENOMEM;
  }
  p->sym = *sym;
  p->sym.st_name = p->name;
  ctf_list_push_back(&out->ctf_linker_syms_pending, p);
  return 0;
}

namespace {

// Final form of a reported symbol. The name serves as the hash key, as sym.st_name and as the
// owned string, so it has to live exactly as long as the record.
struct ctf_owned_symbol {
  ctf_symbol_desc sym;
  char *name;
};

void ctf_owned_symbol_free(void *p) {
  auto *s = static_cast<ctf_owned_symbol *>(p);
  std::free(s->name);
  std::free(s);
}

}  // namespace

// Turns the queued symbols into a table by name and an array by symbol index. Symbols known only
// by string index are resolved through the external strings, so ctf_link_add_extern_strings has to
// come first. Returns a negated error code on failure, with both structures removed.
int ctf_link_index_symbols(ctf_dict *out) {
  if (out->ctf_static_types) return ctf_set_errno(out, ECTF_RDONLY);
  if (!out->ctf_linker_syms) {
    // No key destructor is given, because the key is the record's own name and
    // ctf_owned_symbol_free already frees it; a second free would corrupt the heap.
    out->ctf_linker_syms = ctf_dynhash_new(ctf_hash_key_string, ctf_equal_key_string, nullptr, ctf_owned_symbol_free);
    if (!out->ctf_linker_syms) {
      ctf_set_errno(out, ENOMEM);
      return -ENOMEM;
    }
  }
  int err = 0;
  for (void *p = ctf_list_first(&out->ctf_linker_syms_pending); p;) {
    void *next = ctf_list_next(p);
    auto *ps = static_cast<pending *>(p);
    // Entries are unlinked and freed even after an error, so the queue is empty on return and no
    // symbol is handled twice.
    ctf_list_unlink(&out->ctf_linker_syms_pending, ps);
    if (!err) {
      const char *name = ps->sym.st_name;
      if (!name && ps->sym.st_nameidx_set) name = ctf_string_raw(out, static_cast<uint32_t>(ps->sym.st_nameidx) | CTF_EXTERNAL_BIT);
      if (!ctf_assert(out, name != nullptr)) {
        err = ECTF_INTERNAL;
      } else {
        ctf_symbol_desc sym = ps->sym;
        sym.st_name = name;
        sym.st_nameidx_set = 0;
        // The test is repeated after the one at reporting time, since a symbol reported by index
        // alone had no name to judge then.
        if (!ctf_symbol_is_skippable(&sym)) {
          ctf_debug_printf("symbol from linker: %s (%x)\n", name, sym.st_symidx);
          auto *own = static_cast<ctf_owned_symbol *>(std::calloc(1, sizeof(ctf_owned_symbol)));
          if (own) own->name = strdup(name);
          if (!own || !own->name) {
            if (own) std::free(own);
            err = ENOMEM;
          } else {
            own->sym = sym;
            own->sym.st_name = own->name;
            if (ctf_dynhash_put(out->ctf_linker_syms, own->name, own) < 0) {
              ctf_owned_symbol_free(own);
              err = ENOMEM;
            } else if (sym.st_symidx > out->ctf_dynsymmax) {
              out->ctf_dynsymmax = sym.st_symidx;
            }
          }
        }
      }
    }
    std::free(ps->name);
    std::free(ps);
    p = next;
  }
  // The old array points into records of the name table, so it is rebuilt from that table on each
  // call.
  std::free(out->ctf_linker_syms_by_index);
  out->ctf_linker_syms_by_index = nullptr;
  if (!err && ctf_dynhash_elements(out->ctf_linker_syms) == 0) {
    ctf_debug_printf("No symbols: not a final link.\n");
    ctf_dynhash_free(out->ctf_linker_syms);
    out->ctf_linker_syms = nullptr;
    return 0;
  }
  if (!err) {
    // One slot per index from 0 to the maximum: a highest index of 7 needs 8. The sum is done in
    // 64 bits so that the largest 32-bit index does not wrap to zero. Indexes without a symbol
    // stay null.
    out->ctf_linker_syms_by_index = static_cast<void **>(std::calloc(uint64_t{out->ctf_dynsymmax} + 1, sizeof(void *)));
    if (!out->ctf_linker_syms_by_index) {
      err = ENOMEM;
    } else {
      ctf_iter_state *it = nullptr;
      void *key, *value;
      while (ctf_dynhash_step(out->ctf_linker_syms, &it, &key, &value) == 0) {
        auto *s = static_cast<ctf_owned_symbol *>(value);
        out->ctf_linker_syms_by_index[s->sym.st_symidx] = &s->sym;
      }
    }
  }
  if (err) {
    ctf_dynhash_free(out->ctf_linker_syms);
    out->ctf_linker_syms = nullptr;
    std::free(out->ctf_linker_syms_by_index);
    out->ctf_linker_syms_by_index = nullptr;
    out->ctf_dynsymmax = 0;
    ctf_set_errno(out, err);
    return -err;
  }
  return 0;
}

namespace {

// Warns about inputs whose function section predates the one-type-per-symbol
// layout: their function info is not carried into the output.
void ctf_link_warn_outdated_inputs(ctf_dict *out) {
  if (!out->ctf_link_input_table) return;
  for (ctf_link_input_rec *rec : ctf_inputs_by_ordinal(out)) {
    if (!rec->clin_arc) continue;
    ctf_iter_state *it = nullptr;
    int err = 0;
    // Only the first dictionary of each archive is examined, and the archive itself stays open in
    // its record.
    ctf_dict *first = ctf_arc_next_dict(rec->clin_arc, &it, nullptr, 0, &err);
    ctf_iter_free(it);
    if (!first) {
      if (err != ECTF_NEXT_END) ctf_queue_diagnostic(out, 0, err, "error checking for outdated inputs");
      continue;
    }
    const ctf_header_t *h = first->ctf_header;
    // Without the flag the section has the old layout. The offsets show whether there is anything
    // in it: funcoff 40 and varoff 56 leave 16 bytes between them, while equal offsets mean that
    // nothing would be lost and no warning is needed.
    if (!(h->cth_flags & CTF_F_NEWFUNCINFO) && h->cth_varoff > h->cth_funcoff)
      ctf_queue_diagnostic(out, 1, 0,
                           "linker input %s has CTF func info but uses an old, unreleased func info format: "
                           "this func info section will be dropped.",
                           rec->clin_filename);
    ctf_dict_close(first);
  }
}

}  // namespace

// Returns a buffer with its length in SIZE, or null with the error set on OUT. A link without
// per-CU outputs is written directly from memory; otherwise an archive is built in a temporary
// file and read back. The flags set for writing are taken off again on either path.
unsigned char *ctf_write_link_result(ctf_dict *out, size_t *size, size_t threshold) {
  out->ctf_flags |= LCTF_LINK_OUTPUT;
  ctf_link_warn_outdated_inputs(out);
  std::vector<std::string> names;
  std::vector<ctf_dict *> dicts;
  std::vector<char *> renamed;
  if (out->ctf_link_output_table) {
    ctf_iter_state *it = nullptr;
    void *key, *value;
    while (ctf_dynhash_step(out->ctf_link_output_table, &it, &key, &value) == 0) {
      const char *name = static_cast<const char *>(key);
      auto *cu = static_cast<ctf_dict *>(value);
      // The namer may return null to keep the name. Otherwise its string is taken over and
      // released in cleanup.
      if (out->ctf_link_member_namer)
        if (char *n = out->ctf_link_member_namer(cu, name, out->ctf_link_member_namer_arg)) {
          renamed.push_back(n);
          name = n;
        }
      names.emplace_back(name);
      dicts.push_back(cu);
    }
  }
  // Removes the flags that apply only during the link and writing. LCTF_NO_DUPLICATE_ENUMERATORS,
  // set when a per-CU dictionary was created, stays on only if OUT has it as well.
  auto cleanup = [&]() {
    out->ctf_flags &= ~LCTF_LINK_OUTPUT;
    for (ctf_dict *d : dicts) {
      d->ctf_flags &= ~LCTF_LINK_OUTPUT;
      if (!(out->ctf_flags & LCTF_NO_DUPLICATE_ENUMERATORS)) d->ctf_flags &= ~LCTF_NO_DUPLICATE_ENUMERATORS;
    }
    for (char *n : renamed) std::free(n);
  };
  if (dicts.empty()) {
    unsigned char *buf = ctf_write_mem(out, size, threshold);
    cleanup();
    return buf;
  }
  std::string parent_name = ".ctf";
  if (out->ctf_link_member_namer)
    if (char *n = out->ctf_link_member_namer(out, ".ctf", out->ctf_link_member_namer_arg)) {
      parent_name = n;
      std::free(n);
    }
  std::vector<const char *> name_ptrs{parent_name.c_str()};
  std::vector<ctf_dict *> all{out};
  // NAME_PTRS borrows from NAMES and from parent_name, so neither may change until the archive has
  // been written.
  for (size_t i = 0; i < dicts.size(); ++i) {
    name_ptrs.push_back(names[i].c_str());
    all.push_back(dicts[i]);
    dicts[i]->ctf_link_options = out->ctf_link_options;
    dicts[i]->ctf_flags |= LCTF_LINK_OUTPUT;
    // Children find their parent by member name, so renaming the shared member requires the same
    // change in each of them.
    if (parent_name != ".ctf") ctf_set_parent_name(dicts[i], parent_name.c_str());
  }
  auto fail = [&](const char *where, int err) -> unsigned char * {
    ctf_queue_diagnostic(out, 0, err, "cannot write archive in link: %s failure", where);
    ctf_set_errno(out, err);
    cleanup();
    return nullptr;
  };
  FILE *f = tmpfile();
  if (!f) return fail("tempfile creation", errno);
  if (int err = ctf_arc_write_descriptor(fileno(f), all.data(), all.size(), name_ptrs.data(), threshold)) {
    std::fclose(f);
    return fail("archive writing", err);
  }
  if (std::fseek(f, 0, SEEK_END) < 0) {
    std::fclose(f);
    return fail("seeking to end", errno);
  }
  long len = std::ftell(f);
  if (len < 0) {
    std::fclose(f);
    return fail("filesize determination", errno);
  }
  if (std::fseek(f, 0, SEEK_SET) < 0) {
    std::fclose(f);
    return fail("filepos resetting", errno);
  }
  // At least one byte is requested, because malloc(0) may return null and would be taken for a
  // failure.
  auto *buf = static_cast<unsigned char *>(std::malloc(len ? static_cast<size_t>(len) : 1));
  if (!buf) {
    std::fclose(f);
    return fail("CTF archive buffer allocation", errno);
  }
  if (std::fread(buf, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) {
    std::free(buf);
    std::fclose(f);
    return fail("reading archive from temporary file", errno ? errno : EIO);
  }
  std::fclose(f);
  *size = static_cast<size_t>(len);
  cleanup();
  return buf;
}

// Releases the link's tables and the queue of unindexed symbols. Each pointer is cleared after its
// free, because other functions here take a null table to mean that no link has been set up.
// Dropping the output table also closes the per-CU dictionaries.
void ctf_free_link_state(ctf_dict *dict) {
  ctf_dedup_free(dict, nullptr, 0);
  ctf_dynhash_free(dict->ctf_link_input_table);
  dict->ctf_link_input_table = nullptr;
  ctf_dynhash_free(dict->ctf_link_output_table);
  dict->ctf_link_output_table = nullptr;
  ctf_dynhash_free(dict->ctf_link_cu_map);
  dict->ctf_link_cu_map = nullptr;
  ctf_dynhash_free(dict->ctf_link_cu_groups);
  dict->ctf_link_cu_groups = nullptr;
  ctf_dynset_free(dict->ctf_dedup_atom_set);
  dict->ctf_dedup_atom_set = nullptr;
  ctf_dynhash_free(dict->cd_output_emission_hashes);
  dict->cd_output_emission_hashes = nullptr;
  ctf_dynhash_free(dict->cd_substitute_forwards);
  dict->cd_substitute_forwards = nullptr;
  for (void *p = ctf_list_first(&dict->ctf_linker_syms_pending); p;) {
    void *next = ctf_list_next(p);
    // Only NAME is freed, as sym.st_name points to the same string.
    std::free(static_cast<pending *>(p)->name);
    std::free(p);
    p = next;
  }
  dict->ctf_linker_syms_pending = {nullptr, nullptr};
}
