// Stabs symbol entries: one stab at a time, as (type, description, value,
// string), into the debug-information model: source files and headers,
// functions, nested blocks, line numbers, and symbol strings (a name, a
// colon, a descriptor letter and a type), after the GNU stabs manual.
//
// Traps: a compiler may write a unit's name as two N_SO stabs at one
// address (directory, then file), so the unit starts only at the first stab
// that is not part of its name; locals of a function are held until the
// next block boundary, because their N_LSYM stabs come before the N_LBRAC
// of the block they belong to; with stabs in sections, block and line
// values are offsets from the function's start.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debuginfo/stabs-read.h"
#include "vek/vek.h"

namespace {

const char *stab_pool_copy(debug_model *model, const char *text) {
  return stab_pool_string(model, text, std::strlen(text));
}

// Emits the pending variables, newest first, into the current scope.
bool stab_emit_pending(debug_model *model, stab_reader_state *state) {
  bool ok = true;
  for (auto it = state->pending.rbegin(); it != state->pending.rend(); ++it)
    if (!debug_record_variable(model, it->name, it->type, it->kind, it->value)) ok = false;
  state->pending.clear();
  return ok;
}

// Ends the open function at END.
bool stab_end_function(debug_model *model, stab_reader_state *state, uint64_t end) {
  if (!stab_emit_pending(model, state) || !debug_end_function(model, end)) return false;
  state->within_function = false;
  state->function_end = DEBUG_ALL_ONES;
  return true;
}

bool stab_record_variable(debug_model *model, stab_reader_state *state, const char *name, debug_type_rec *type,
                          debug_varkind kind, uint64_t value) {
  if (!state->within_function || (state->gcc_compiled == 0 && state->n_opt_found))
    return debug_record_variable(model, name, type, kind, value);
  state->pending.push_back({name, type, kind, value});
  return true;
}

// The unit whose name is pending starts now.
bool stab_start_pending_unit(debug_model *model, stab_reader_state *state) {
  const char *name = stab_pool_string(model, state->so_string.data(), state->so_string.size());
  if (!debug_set_filename(model, name)) return false;
  state->main_filename = name;
  state->so_string.clear();
  state->so_pending = false;
  state->gcc_compiled = 0;
  state->n_opt_found = false;
  if (!state->sections) state->file_start_offset = state->so_value;
  stab_reset_file_types(state);
  return true;
}

// The value a global variable's symbol gives, when the table has one of
// that name (the target's leading character dropped).
bool stab_global_value(stab_reader_state *state, const char *name, uint64_t *value) {
  if (!state->symbol_index_built) {
    state->symbol_index_built = true;
    char leading = 0;
    if (state->object != nullptr && state->object->target != nullptr)
      leading = state->object->target->leading_char;
    for (int64_t i = 0; i < state->symbol_count; ++i) {
      vek_symbol_record *symbol = state->symbols[i];
      if (symbol == nullptr || symbol->name == nullptr) continue;
      const char *n = symbol->name;
      if (leading != 0 && *n == leading) ++n;
      state->symbol_index.emplace(std::string_view(n), symbol);
    }
  }
  auto it = state->symbol_index.find(std::string_view(name));
  if (it == state->symbol_index.end()) return false;
  vek_symbol_record *symbol = it->second;
  *value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
  return true;
}

// Types introduced by ';' after a function or prototype, parsed and dropped.
bool stab_skip_extra_types(debug_model *model, stab_reader_state *state, const char **pp, const char *end) {
  while (**pp == ';') {
    ++*pp;
    if (stab_parse_type(model, state, nullptr, pp, nullptr, end) == nullptr) return false;
  }
  return true;
}

// 't' and 'T': typedefs and tags.
bool stab_define_name(debug_model *model, stab_reader_state *state, const char *name, const char **pp,
                      bool is_tag, const char *end) {
  bool synonym = false;
  if (is_tag && **pp == 't') {
    synonym = true;
    ++*pp;
  }
  debug_type_rec **slot = nullptr;
  debug_type_rec *type = stab_parse_type(model, state, name, pp, &slot, end);
  if (type == nullptr) return false;
  if (name == nullptr) return true;
  if (!is_tag) {
    type = debug_name_type(model, name, type);
    if (type == nullptr) return false;
    if (slot != nullptr) *slot = type;
    return true;
  }
  bool self_crossref = state->self_crossref;
  type = debug_tag_type(model, name, type);
  if (type == nullptr) return false;
  stab_note_tag(state, name, type);
  if (slot != nullptr) *slot = type;
  // A tag that refers to itself must not fill its own cross reference:
  // that would make the information circular.
  if (!self_crossref) {
    auto it = state->tags_by_name.find(std::string_view(name));
    if (it != state->tags_by_name.end()) {
      it->second->slot = type;
      it->second->resolved = true;
      state->tags_by_name.erase(it);
    }
  }
  if (synonym) {
    type = debug_name_type(model, name, type);
    if (type == nullptr) return false;
    if (slot != nullptr) *slot = type;
  }
  return true;
}

// 'c': a constant: "=i" integer, "=r" real, "=e" type ',' integer.
bool stab_parse_constant(debug_model *model, stab_reader_state *state, const char *string, const char *name,
                         const char *p, const char *end) {
  if (*p != '=') {
    stab_bad(string);
    return false;
  }
  ++p;
  switch (*p++) {
    case 'r':
      return debug_record_float_const(model, name, std::strtod(p, nullptr));
    case 'i':
      return debug_record_int_const(model, name, (uint64_t)std::strtoll(p, nullptr, 10));
    case 'e': {
      debug_type_rec *type = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (type == nullptr) return false;
      if (*p != ',') {
        stab_bad(string);
        return false;
      }
      ++p;
      return debug_record_typed_const(model, name, type, (uint64_t)std::strtoll(p, nullptr, 10));
    }
    default:
      stab_bad(string);
      return false;
  }
}

// A name, a colon, a descriptor and a type.
bool stab_parse_symbol_string(debug_model *model, stab_reader_state *state, int type, uint64_t value,
                              const char *string) {
  const char *end = string + std::strlen(string);
  const char *p = std::strchr(string, ':');
  if (p == nullptr) return true;

  if (p[1] == 'F' || p[1] == 'f') {
    // A function definition ends the previous function.
    if (state->within_function && !stab_end_function(model, state, std::min(state->function_end, value)))
      return false;
    if (state->sections) state->function_start_offset = value;
    state->within_function = true;
  }

  // A C++ qualified name holds "::"; the descriptor's colon is a single one.
  while (p[1] == ':') {
    p = std::strchr(p + 2, ':');
    if (p == nullptr) {
      stab_bad(string);
      return false;
    }
  }

  const char *name = nullptr;
  if (string[0] == '$') {
    switch (string[1]) {
      case 'e': name = "eh_throw"; break;
      case 't': name = "this"; break;
      case 'X':
      case '_':
      case 'v': break;
      default: stab_warn(string, "unknown C++ encoded name"); break;
    }
  }
  if (name == nullptr && p != string && !(p == string + 1 && string[0] == ' '))
    name = stab_pool_string(model, string, (size_t)(p - string));

  ++p;
  char descriptor;
  if ((*p >= '0' && *p <= '9') || *p == '(' || *p == '-') {
    descriptor = 'l';  // no descriptor: a local variable
  } else if (*p == '\0') {
    stab_bad(string);
    return false;
  } else {
    descriptor = *p++;
  }

  debug_type_rec *dtype;
  switch (descriptor) {
    case 'c':
      return stab_parse_constant(model, state, string, name, p, end);
    case 'C':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return debug_record_label(model, name, dtype, value);
    case 'f':
    case 'F':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      if (!debug_record_function(model, name, dtype, descriptor == 'F', value)) return false;
      return stab_skip_extra_types(model, state, &p, end);
    case 'G':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      if (name != nullptr) stab_global_value(state, name, &value);
      return debug_record_variable(model, name, dtype, DEBUG_VARKIND_GLOBAL, value);
    case 'P':
      if (type == STAB_N_FUN) return stab_skip_extra_types(model, state, &p, end);
      [[fallthrough]];
    case 'R':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return debug_record_parameter(model, name, dtype, DEBUG_PARMKIND_REG, value);
    case 'S':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return debug_record_variable(model, name, dtype, DEBUG_VARKIND_FILE_STATIC, value);
    case 't':
      return stab_define_name(model, state, name, &p, false, end);
    case 'T':
      return stab_define_name(model, state, name, &p, true, end);
    case 'V':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return stab_record_variable(model, state, name, dtype, DEBUG_VARKIND_LOCAL_STATIC, value);
    case 'X':
    case 'l':
    case 's':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return stab_record_variable(model, state, name, dtype, DEBUG_VARKIND_AUTO, value);
    case 'Y':
      // A namespace mapping "Yn0...;": not used.
      if (p[0] != '\0' && p[1] == 'n' && p[2] == '0') {
        const char *semi = std::strchr(p + 3, ';');
        if (semi != nullptr) return true;
      }
      stab_bad(string);
      return false;
    case 'a':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return debug_record_parameter(model, name, dtype, DEBUG_PARMKIND_REF_REG, value);
    case 'p':
      if (*p == 'F') {
        // A function parameter: pointer to a function returning the type.
        ++p;
        dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
        if (dtype != nullptr)
          dtype = debug_make_pointer_type(model, debug_make_function_type(model, dtype, nullptr, false));
      } else {
        dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      }
      if (dtype == nullptr) return false;
      return debug_record_parameter(model, name, dtype, DEBUG_PARMKIND_STACK, value);
    case 'r':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return stab_record_variable(model, state, name, dtype, DEBUG_VARKIND_REGISTER, value);
    case 'v':
      dtype = stab_parse_type(model, state, nullptr, &p, nullptr, end);
      if (dtype == nullptr) return false;
      return debug_record_parameter(model, name, dtype, DEBUG_PARMKIND_REF, value);
    default:
      stab_bad(string);
      return false;
  }
}

}  // namespace

stab_reader_state *stab_reader_new(debug_model *, vek *object, bool sections, vek_symbol_record **symbols,
                                   int64_t symbol_count) {
  auto *state = new stab_reader_state;
  state->object = object;
  state->sections = sections;
  state->symbols = symbols;
  state->symbol_count = symbols != nullptr && symbol_count > 0 ? symbol_count : 0;
  stab_reset_file_types(state);
  return state;
}

bool stab_parse_one(debug_model *model, stab_reader_state *state, int type, int desc, uint64_t value,
                    const char *string) {
  if (string == nullptr) string = "";

  if (state->so_pending) {
    if (type == STAB_N_SO && string[0] != '\0' && value == state->so_value) {
      // The second half of a unit's name (directory, then file).
      if (state->within_function && !stab_end_function(model, state, std::min(state->function_end, value)))
        return false;
      if (string[0] == '/')
        state->so_string = string;
      else
        state->so_string += string;
      state->so_value = value;
      return true;
    }
    if (!stab_start_pending_unit(model, state)) return false;
  }

  switch (type) {
    case STAB_N_FN_SEQ:
    case STAB_N_WARNING:
    case STAB_N_FN:
    case STAB_N_MAIN:
    case STAB_N_OBJ:
    case STAB_N_ENDM:
      return true;

    case STAB_N_SO:
      if (state->within_function) {
        uint64_t end = string[0] != '\0' ? std::min(state->function_end, value) : value;
        if (!stab_end_function(model, state, end)) return false;
      }
      if (string[0] == '\0') return true;  // the end of a unit's stabs
      state->so_string = string;
      state->so_pending = true;
      state->so_value = value;
      return true;

    case STAB_N_SOL:
      return debug_start_source(model, stab_pool_copy(model, string));

    case STAB_N_BINCL: {
      auto record = std::make_unique<stab_bincl_rec>();
      record->name = string;
      record->hash = value;
      record->file_index = (uint32_t)state->file_types.size();
      record->file_types = nullptr;
      stab_bincl_rec *raw = record.get();
      state->bincl_records.push_back(std::move(record));
      state->bincl_stack.push_back(raw);
      state->bincl_by_name[raw->name].push_back(raw);
      stab_add_file_types(state, nullptr);
      return debug_start_source(model, stab_pool_copy(model, string));
    }

    case STAB_N_EXCL: {
      stab_type_table *shared = nullptr;
      bool found = false;
      auto it = state->bincl_by_name.find(std::string(string));
      if (it != state->bincl_by_name.end()) {
        for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
          if ((*r)->hash == value) {
            shared = (*r)->file_types;
            found = true;
            break;
          }
        }
      }
      if (!found) stab_warn(string, "Undefined N_EXCL");
      // A header seen before shares its type numbers; an unknown one, or one
      // whose slots were never saved, gets an empty table.
      stab_add_file_types(state, shared);
      return true;
    }

    case STAB_N_EINCL: {
      if (!state->bincl_stack.empty()) {
        stab_bincl_rec *top = state->bincl_stack.back();
        state->bincl_stack.pop_back();
        if (top->file_index < state->file_types.size()) top->file_types = state->file_types[top->file_index];
      }
      const char *name =
          state->bincl_stack.empty() ? state->main_filename : stab_pool_copy(model, state->bincl_stack.back()->name.c_str());
      return debug_start_source(model, name);
    }

    case STAB_N_LBRAC:
      if (state->n_opt_found && desc == 1) return true;
      if (!state->within_function) {
        stab_message("N_LBRAC not within function\n");
        return false;
      }
      if (!debug_start_block(model, state->file_start_offset + state->function_start_offset + value)) return false;
      if (!stab_emit_pending(model, state)) return false;
      ++state->block_depth;
      return true;

    case STAB_N_RBRAC:
      if (state->n_opt_found && desc == 1) return true;
      if (!stab_emit_pending(model, state)) return false;
      if (!debug_end_block(model, state->file_start_offset + state->function_start_offset + value)) return false;
      --state->block_depth;
      if (state->block_depth < 0) {
        stab_message("Too many N_RBRACs\n");
        return false;
      }
      return true;

    case STAB_N_FUN:
      if (string[0] == '\0') {
        if (!state->within_function) return true;
        if (state->sections) value += state->function_start_offset;
        return stab_end_function(model, state, value);
      }
      if (state->within_function) state->function_end = std::min(state->function_end, value);
      break;

    case STAB_N_OPT:
      if (std::strcmp(string, "gcc2_compiled.") == 0)
        state->gcc_compiled = 2;
      else if (std::strcmp(string, "gcc_compiled.") == 0)
        state->gcc_compiled = 1;
      else
        state->n_opt_found = true;
      return true;

    case STAB_N_SLINE:
      if (state->within_function) value += state->function_start_offset;
      return debug_record_line(model, (uint64_t)(int64_t)desc, value);

    case STAB_N_BCOMM:
      return debug_start_common_block(model, string);

    case STAB_N_ECOMM:
      return debug_end_common_block(model, string);

    default:
      break;
  }
  return stab_parse_symbol_string(model, state, type, value, string);
}

bool stab_reader_finish(debug_model *model, stab_reader_state *state, bool emit) {
  bool ok = true;
  if (emit) {
    if (state->within_function && !stab_end_function(model, state, state->function_end)) ok = false;
    // Tags referred to but never defined become undefined types, so their
    // forward references resolve.
    for (stab_tag_entry *entry = ok ? state->tags : nullptr; entry != nullptr; entry = entry->next) {
      if (entry->resolved) continue;
      debug_kind_code kind = entry->kind != DEBUG_KIND_INVALID ? entry->kind : DEBUG_KIND_STRUCT;
      entry->slot = debug_make_undefined_type(model, entry->name, kind);
      if (entry->slot == nullptr) {
        ok = false;
        break;
      }
    }
  }
  delete state;
  return ok;
}
