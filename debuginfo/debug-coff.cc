// COFF symbolic debugging read into the debug model. COFF keeps its
// debugging information in the symbol table itself: storage classes and
// type codes, auxiliary entries (tags, sizes, array dimensions, the line of
// a function's ".bf"), and the ".bf"/".ef"/".bb"/".eb" markers. One pass
// over the library's symbols, in table order, records everything.
//
// Traps: tags and end indices count raw table entries (a symbol plus its
// auxiliary entries), not library symbols, so the cursor keeps both. A
// struct member may name a tag defined further on: its type is then a
// forward cell that the tag's symbol fills. Struct and enum members are
// consumed from the same cursor as the walk, up to the end index their tag
// gives; nesting through them is capped so that a crafted table cannot
// exhaust the stack.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "debuginfo/debug.h"
#include "vek/coff/coff.h"
#include "vek/vek.h"

namespace {

// The class is held in one unsigned byte, so the end-of-function class, which COFF defines as -1,
// appears here as 255.
enum : uint8_t {
  COFF_C_AUTO = 1,
  COFF_C_EXT = 2,
  COFF_C_STAT = 3,
  COFF_C_REG = 4,
  COFF_C_EXTDEF = 5,
  COFF_C_LABEL = 7,
  COFF_C_MOS = 8,
  COFF_C_ARG = 9,
  COFF_C_STRTAG = 10,
  COFF_C_MOU = 11,
  COFF_C_UNTAG = 12,
  COFF_C_TPDEF = 13,
  COFF_C_USTATIC = 14,
  COFF_C_ENTAG = 15,
  COFF_C_MOE = 16,
  COFF_C_REGPARM = 17,
  COFF_C_FIELD = 18,
  COFF_C_BLOCK = 100,
  COFF_C_FCN = 101,
  COFF_C_EOS = 102,
  COFF_C_FILE = 103,
  COFF_C_LINE = 104,
  COFF_C_ALIAS = 105,
  COFF_C_HIDDEN = 106,
  COFF_C_WEAKEXT = 127,
  COFF_C_EFCN = 255,
};

// Base type codes.
enum : uint32_t {
  // Code 11 has no name here; coff_base_type turns it, like other codes it does not list, into an
  // unnamed void.
  COFF_T_NULL = 0,
  COFF_T_VOID = 1,
  COFF_T_CHAR = 2,
  COFF_T_SHORT = 3,
  COFF_T_INT = 4,
  COFF_T_LONG = 5,
  COFF_T_FLOAT = 6,
  COFF_T_DOUBLE = 7,
  COFF_T_STRUCT = 8,
  COFF_T_UNION = 9,
  COFF_T_ENUM = 10,
  COFF_T_UCHAR = 12,
  COFF_T_USHORT = 13,
  COFF_T_UINT = 14,
  COFF_T_ULONG = 15,
  COFF_T_LNGDBL = 16,
};

// Bounds the shift of dimensions in parse_coff_type, which reads no element past the last of
// these.
constexpr int COFF_DIMENSIONS = 4;

// The walk's place in both counts: position indexes the library's symbol array, coff_index the raw
// table. A symbol with one auxiliary entry at position 3 and index 7 leaves them at 4 and 9. The
// member parsers advance this same cursor, so the main loop does not see a struct's members again
// once its tag has been parsed.
struct coff_symbol_cursor {
  vek_symbol_record **symbols;
  int64_t symbol_count;
  int64_t position;
  uint64_t coff_index;
};

// Sixteen type cells of consecutive COFF indices, on the model's pool so
// that a forward type can designate a cell for as long as the model lives.
struct coff_slot_block {
  coff_slot_block *next;
  // A multiple of 16; the cell for a COFF index is slots[index - base].
  uint32_t base;
  debug_type_rec *slots[16];
};
// These blocks are carved from pool memory and no destructor is run on them, so the type must not
// need one.
static_assert(std::is_trivially_destructible_v<coff_slot_block>);

// The cells by block base; the blocks themselves also form the ascending
// chain.
struct coff_type_slots {
  coff_slot_block *first = nullptr;
  // Spares lookups the walk along the chain. The map goes away with the reader, while the blocks
  // it points to stay on the model's pool.
  std::unordered_map<uint64_t, coff_slot_block *> by_base;
};

struct coff_reader {
  vek *object;
  debug_model *model;
  coff_symbol_cursor cursor;
  coff_type_slots slots;
  const coff_object_data *coff;
  // How many parse_coff_type calls are now on the stack; depth_guard there raises and lowers it.
  int depth;
};

// With a section, the value is an offset from its start: value 0x20 in a section at 0x1000 gives
// 0x1020. Without one the value stands alone, which lets the same function serve member offsets
// and enumerator values.
uint64_t coff_symbol_address(const vek_symbol_record *symbol) {
  return symbol->value + (symbol->section ? symbol->section->vma : 0);
}

// Gives the address of the cell for a COFF index, making its block of 16 on first use, so the
// result is not null, though the cell itself may be. Index 37 has base 32 and uses slot 5. The
// address stays good as more blocks are added, because the map holds pointers to blocks and not
// the blocks themselves; forward types depend on this.
debug_type_rec **coff_find_slot(coff_reader *r, uint64_t coff_index) {
  uint64_t base = coff_index & ~UINT64_C(15);
  auto it = r->slots.by_base.find(base);
  if (it != r->slots.by_base.end()) return &it->second->slots[coff_index & 15];
  auto *block = static_cast<coff_slot_block *>(debug_pool_alloc_zeroed(r->model, sizeof(coff_slot_block)));
  block->base = (uint32_t)base;
  // Stops at the first block with a higher base, or at the end of the chain, so that linking the
  // new block there keeps the bases ascending.
  coff_slot_block **link = &r->slots.first;
  while (*link && (*link)->base < base) link = &(*link)->next;
  block->next = *link;
  *link = block;
  r->slots.by_base.emplace(base, block);
  return &block->slots[coff_index & 15];
}

// Reports the library's error itself, so callers only need to return failure.
bool coff_fetch_syment(coff_reader *r, vek_symbol_record *symbol, coff_internal_symbol *out) {
  if (vek_coff_get_syment(r->object, symbol, out)) return true;
  debug_warning("vek_coff_get_syment failed: %s", vek_error_message(vek_last_error()));
  return false;
}

bool coff_fetch_auxent(coff_reader *r, vek_symbol_record *symbol, coff_internal_aux *out) {
  if (vek_coff_get_auxent(r->object, symbol, 0, out)) return true;
  debug_warning("vek_coff_get_auxent failed: %s", vek_error_message(vek_last_error()));
  return false;
}

// Takes the next symbol from the cursor: its entry, its first auxiliary
// entry when it has one, and its COFF index.
bool coff_next_symbol(coff_reader *r, vek_symbol_record **symbol, coff_internal_symbol *entry,
                      coff_internal_aux *aux, bool *has_aux, uint64_t *coff_index, bool want_aux) {
  *symbol = r->cursor.symbols[r->cursor.position];
  // On failure here the cursor has not moved. A failure on the auxiliary entry below comes after
  // the move; the callers give up in both cases.
  if (!coff_fetch_syment(r, *symbol, entry)) return false;
  *coff_index = r->cursor.coff_index;
  ++r->cursor.position;
  // The index must skip the auxiliary entries too, or the tag and end indices read from the file
  // would no longer match the cursor.
  r->cursor.coff_index += 1 + (uint64_t)entry->aux_count;
  *has_aux = false;
  // Callers that pass want_aux false may pass a null aux, as the enum parser does.
  if (want_aux && entry->aux_count > 0) {
    if (!coff_fetch_auxent(r, *symbol, aux)) return false;
    *has_aux = true;
  }
  return true;
}

debug_type_rec *parse_coff_type(coff_reader *r, uint64_t coff_index, uint32_t type_code, coff_internal_aux *aux,
                                bool use_aux);

// The members of a struct or union that follow in the table, up to the end
// index of its auxiliary entry.
debug_type_rec *coff_parse_struct_type(coff_reader *r, uint32_t base_code, coff_internal_aux *aux) {
  // Index of the first raw entry past the members. The loop also stops at the last library symbol,
  // in case this index lies beyond the table.
  uint64_t end = aux->sym.array.function.end.index;
  std::vector<debug_field_rec *> fields;
  while (r->cursor.coff_index < end && r->cursor.position < r->cursor.symbol_count) {
    vek_symbol_record *symbol;
    coff_internal_symbol entry;
    coff_internal_aux member_aux;
    bool has_aux;
    uint64_t index;
    if (!coff_next_symbol(r, &symbol, &entry, &member_aux, &has_aux, &index, true)) return nullptr;
    uint64_t bitpos = 0;
    uint64_t bitsize = 0;
    // The end-of-struct symbol has already been taken from the cursor, so leaving here also steps
    // over it.
    if (entry.storage_class == COFF_C_EOS) break;
    if (entry.storage_class == COFF_C_FIELD) {
      // A bit-field's value is already in bits, and its width is in the auxiliary entry. Without
      // that entry the width is 0, the same as for an ordinary member.
      bitpos = coff_symbol_address(symbol);
      bitsize = has_aux ? member_aux.sym.misc.line_size.size : 0;
    } else if (entry.storage_class == COFF_C_MOS || entry.storage_class == COFF_C_MOU) {
      // Ordinary members give a byte offset, while the model wants bits: offset 4 becomes bit 32.
      bitpos = 8 * coff_symbol_address(symbol);
    }
    // May come back into this function when a member carries its own list, and then moves the
    // cursor past the inner members. The depth cap in parse_coff_type limits that recursion.
    debug_type_rec *type = parse_coff_type(r, index, entry.type, has_aux ? &member_aux : nullptr, true);
    if (!type) return nullptr;
    fields.push_back(
        debug_make_field(r->model, symbol->name, type, (uint32_t)bitpos, (uint32_t)bitsize, DEBUG_VISIBILITY_PUB));
  }
  auto **array = static_cast<debug_field_rec **>(
      debug_pool_alloc_zeroed(r->model, (fields.size() + 1) * sizeof(debug_field_rec *)));
  // The zeroed extra element ends the list with a null pointer. The test avoids handing memcpy the
  // possibly null data() of an empty vector.
  if (!fields.empty()) std::memcpy(array, fields.data(), fields.size() * sizeof(debug_field_rec *));
  return debug_make_struct_type(r->model, base_code == COFF_T_STRUCT, aux->sym.misc.line_size.size, array);
}

// The enumerators that follow an enum tag, up to its end index.
debug_type_rec *coff_parse_enum_type(coff_reader *r, coff_internal_aux *aux) {
  // Same end rule as for structs: the index of the first raw entry after the enumerators.
  uint64_t end = aux->sym.array.function.end.index;
  std::vector<const char *> names;
  std::vector<int64_t> values;
  while (r->cursor.coff_index < end && r->cursor.position < r->cursor.symbol_count) {
    vek_symbol_record *symbol;
    coff_internal_symbol entry;
    bool has_aux;
    uint64_t index;
    if (!coff_next_symbol(r, &symbol, &entry, nullptr, &has_aux, &index, false)) return nullptr;
    if (entry.storage_class == COFF_C_EOS) break;
    // Symbols of other classes inside the range are passed over without ending the list.
    if (entry.storage_class != COFF_C_MOE) continue;
    names.push_back(symbol->name);
    values.push_back((int64_t)coff_symbol_address(symbol));
  }
  // Names and values run in parallel, and the null after the last name marks the end of both.
  auto **name_array =
      static_cast<const char **>(debug_pool_alloc_zeroed(r->model, (names.size() + 1) * sizeof(const char *)));
  auto *value_array = static_cast<int64_t *>(debug_pool_alloc_zeroed(r->model, (values.size() + 1) * sizeof(int64_t)));
  if (!names.empty()) {
    std::memcpy(name_array, names.data(), names.size() * sizeof(const char *));
    std::memcpy(value_array, values.data(), values.size() * sizeof(int64_t));
  }
  return debug_make_enum_type(r->model, name_array, value_array);
}

// Adds a new typedef entry to the current file at each call, even for a name already there. It
// returns null when the model has no current file, so built-in types can be read only after a file
// name has been set.
debug_type_rec *coff_named(coff_reader *r, const char *name, debug_type_rec *type) {
  return debug_name_type(r->model, name, type);
}

// Sizes are in bytes and are fixed here, not read from the object. A struct, union or enum whose
// auxiliary entry is absent or not to be used becomes an empty type of size 0, and the cursor
// stays where it is.
debug_type_rec *coff_base_type(coff_reader *r, uint32_t code, coff_internal_aux *aux, bool use_aux) {
  debug_model *m = r->model;
  switch (code) {
    case COFF_T_NULL:
    case COFF_T_VOID:
      return coff_named(r, "void", debug_make_void_type(m));
    case COFF_T_CHAR:
      return coff_named(r, "char", debug_make_int_type(m, 1, false));
    case COFF_T_SHORT:
      return coff_named(r, "short", debug_make_int_type(m, 2, false));
    case COFF_T_INT:
      return coff_named(r, "int", debug_make_int_type(m, 4, false));
    case COFF_T_LONG:
      return coff_named(r, "long", debug_make_int_type(m, 4, false));
    case COFF_T_FLOAT:
      return coff_named(r, "float", debug_make_float_type(m, 4));
    case COFF_T_DOUBLE:
      return coff_named(r, "double", debug_make_float_type(m, 8));
    case COFF_T_STRUCT:
    case COFF_T_UNION:
      if (aux && use_aux) return coff_parse_struct_type(r, code, aux);
      return debug_make_struct_type(m, code == COFF_T_STRUCT, 0, nullptr);
    case COFF_T_ENUM:
      if (aux && use_aux) return coff_parse_enum_type(r, aux);
      return debug_make_enum_type(m, nullptr, nullptr);
    case COFF_T_UCHAR:
      return coff_named(r, "unsigned char", debug_make_int_type(m, 1, true));
    case COFF_T_USHORT:
      return coff_named(r, "unsigned short", debug_make_int_type(m, 2, true));
    case COFF_T_UINT:
      return coff_named(r, "unsigned int", debug_make_int_type(m, 4, true));
    case COFF_T_ULONG:
      return coff_named(r, "unsigned long", debug_make_int_type(m, 4, true));
    case COFF_T_LNGDBL:
      return coff_named(r, "long double", debug_make_float_type(m, 12));
    default:
      return debug_make_void_type(m);
  }
}

debug_type_rec *parse_coff_type(coff_reader *r, uint64_t coff_index, uint32_t type_code, coff_internal_aux *aux,
                                bool use_aux) {
  const coff_object_data *d = r->coff;
  // Both derivations and nested members pass through here, so one counter limits a long pointer
  // chain and deep struct nesting alike.
  if (r->depth >= DEBUG_MAX_DEPTH) {
    debug_warning("parse_coff_type: type nesting too deep at symbol %ld", (int64_t)coff_index);
    return nullptr;
  }
  // Lowers the count on each of the returns below.
  struct depth_guard {
    int &depth;
    explicit depth_guard(int &d) : depth(d) { ++depth; }
    ~depth_guard() { --depth; }
  } guard(r->depth);

  // Bits above the base type hold the derivations, the outermost in the lowest pair. One is peeled
  // off per call and the rest moved down. With base mask 0xf, derived mask 0x30 and shifts 4 and
  // 2, code 0x64 has derivation 0x20, a function, and rest 0x14, a pointer to int; so it is a
  // function returning a pointer to int.
  if (type_code & ~d->base_type_mask) {
    uint32_t rest = (type_code & d->base_type_mask) | ((type_code >> d->derived_type_shift) & ~d->base_type_mask);
    uint32_t derivation = type_code & d->derived_type_mask;
    if (derivation == (1u << d->base_type_shift)) {
      debug_type_rec *target = parse_coff_type(r, coff_index, rest, aux, use_aux);
      // A null target from the inner call is passed on by the constructor as null, so it needs no
      // test here. The function and array cases rely on the same rule.
      return debug_make_pointer_type(r->model, target);
    }
    if (derivation == (2u << d->base_type_shift)) {
      debug_type_rec *ret = parse_coff_type(r, coff_index, rest, aux, use_aux);
      return debug_make_function_type(r->model, ret, nullptr, false);
    }
    if (derivation == (3u << d->base_type_shift)) {
      int64_t count = 0;
      if (aux) {
        // The first dimension is this array's; the others move up for the
        // element type.
        uint16_t *dim = aux->sym.array.dimensions;
        count = dim[0];
        int i = 0;
        // Dimensions {3, 4, 0, 0} give a count of 3 and leave {4, 0, 0, 0}, so the inner call sees
        // an array of 4. With all four in use the loop stops at the last element, which is then
        // cleared. This changes the caller's copy of the entry.
        for (; dim[i] != 0 && i < COFF_DIMENSIONS - 1; ++i) dim[i] = dim[i + 1];
        dim[i] = 0;
      }
      // The auxiliary entry describes the array here, so use_aux is false: a struct or enum
      // element must not take the following symbols as its members.
      debug_type_rec *element = parse_coff_type(r, coff_index, rest, aux, false);
      debug_type_rec *index = debug_name_type(r->model, "int", debug_make_int_type(r->model, 4, false));
      *coff_find_slot(r, coff_index) = index;
      return debug_make_array_type(r->model, element, index, 0, count - 1, false);
    }
    debug_warning("parse_coff_type: Bad type code 0x%x", type_code);
    return nullptr;
  }

  // A tag index above 0 refers to a struct, union or enum defined elsewhere. If its cell is filled
  // the type is used at once; otherwise the forward type remembers the cell and finds the type
  // when the tag's symbol is reached.
  if (aux && (int64_t)aux->sym.tag.index > 0) {
    debug_type_rec **cell = coff_find_slot(r, aux->sym.tag.index);
    if (*cell) return *cell;
    return debug_make_forward_type(r->model, cell, nullptr);
  }

  debug_type_rec *type = coff_base_type(r, type_code, aux, use_aux);
  *coff_find_slot(r, coff_index) = type;
  return type;
}

bool coff_record_symbol(coff_reader *r, vek_symbol_record *symbol, uint64_t coff_index, uint8_t storage_class,
                        debug_type_rec *type, bool in_function) {
  debug_model *m = r->model;
  uint64_t address = coff_symbol_address(symbol);
  const char *name = symbol->name;
  switch (storage_class) {
    case COFF_C_AUTO:
      return debug_record_variable(m, name, type, DEBUG_VARKIND_AUTO, address);
    case COFF_C_EXT:
    case COFF_C_WEAKEXT:
      return debug_record_variable(m, name, type, DEBUG_VARKIND_GLOBAL, address);
    case COFF_C_STAT:
      return debug_record_variable(m, name, type, in_function ? DEBUG_VARKIND_LOCAL_STATIC : DEBUG_VARKIND_FILE_STATIC,
                                   address);
    case COFF_C_REG:
      return debug_record_variable(m, name, type, DEBUG_VARKIND_REGISTER, address);
    case COFF_C_ARG:
      return debug_record_parameter(m, name, type, DEBUG_PARMKIND_STACK, address);
    case COFF_C_REGPARM:
      return debug_record_parameter(m, name, type, DEBUG_PARMKIND_REG, address);
    case COFF_C_STRTAG:
    case COFF_C_UNTAG:
    case COFF_C_ENTAG: {
      // The tagged type replaces the bare one that parse_coff_type left in this cell, so that
      // references by index, including forward ones made earlier, arrive at the type with its
      // name.
      debug_type_rec *tagged = debug_tag_type(m, name, type);
      if (!tagged) return false;
      *coff_find_slot(r, coff_index) = tagged;
      return true;
    }
    case COFF_C_TPDEF:
      return debug_name_type(m, name, type) != nullptr;
    default:
      // Other classes carry nothing to record and are not an error.
      return true;
  }
}

// The function announced by its symbol and opened by its ".bf".
struct coff_function_state {
  // Set by the function's symbol and cleared by ".bf". The function is recorded only at ".bf", so
  // name, type, class and lines have to be kept until then.
  bool announced = false;
  const char *name = nullptr;
  uint32_t type_code = 0;
  uint8_t storage_class = 0;
  const coff_line_entry *lines = nullptr;
  uint64_t end_address = 0;
  // True between ".bf" and ".ef"; it decides whether a static variable is local to a function.
  bool open = false;
};

}  // namespace

// Returns false at the first entry that cannot be read or recorded. What was recorded before that
// stays in the model.
bool coff_debug_read_symbols(vek *object, vek_symbol_record **symbols, int64_t symbol_count, debug_model *model) {
  const coff_object_data *d = coff_data(object);
  if (!d) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  coff_reader r{object, model, {symbols, symbol_count, 0, 0}, {}, d, 0};
  coff_function_state fn;
  // No symbol has index -1, so nothing matches before the first file symbol.
  int64_t next_file = -1;
  while (r.cursor.position < symbol_count) {
    vek_symbol_record *symbol;
    coff_internal_symbol entry;
    coff_internal_aux aux;
    bool has_aux;
    uint64_t index;
    if (!coff_next_symbol(&r, &symbol, &entry, &aux, &has_aux, &index, true)) return false;
    coff_internal_aux *paux = has_aux ? &aux : nullptr;
    const char *name = symbol->name ? symbol->name : "";
    uint64_t address = coff_symbol_address(symbol);

    // A file symbol's value is the index of the next file symbol. If that index holds something
    // else, the files have ended and the global symbols begin, and they get a unit of their own.
    if ((int64_t)index == next_file && entry.storage_class != COFF_C_FILE) debug_set_filename(model, "*globals*");

    switch (entry.storage_class) {
      case COFF_C_FILE:
        next_file = (int64_t)entry.value;
        debug_set_filename(model, name);
        continue;
      case COFF_C_STAT:
        // Static symbols without a type, such as those naming sections, describe no variable.
        if (entry.type == 0) continue;
        [[fallthrough]];
      case COFF_C_EXT:
      case COFF_C_WEAKEXT:
        if (coff_is_function_type(d, entry.type)) {
          fn.announced = true;
          fn.name = name;
          fn.type_code = entry.type;
          fn.storage_class = entry.storage_class;
          // A target may have no line records; a null pointer then makes ".bf" skip the lines.
          fn.lines = object->target->symbol_line_records
                         ? reinterpret_cast<const coff_line_entry *>(object->target->symbol_line_records(object, symbol))
                         : nullptr;
          // Without an auxiliary entry the size is unknown, and 0 lets the address of ".ef" win
          // below.
          fn.end_address = paux ? address + paux->sym.misc.function_size : 0;
          continue;
        }
        break;
      case COFF_C_FCN:
        if (std::strcmp(name, ".bf") == 0) {
          if (!fn.announced) {
            debug_warning("%ld: .bf without preceding function", (int64_t)index);
            return false;
          }
          // Drops the outermost derivation, the function itself, in the same way as
          // parse_coff_type, leaving the return type: 0x24 becomes 4, an int, with the usual
          // masks.
          uint32_t rest = (fn.type_code & d->base_type_mask) |
                          ((fn.type_code >> d->derived_type_shift) & ~d->base_type_mask);
          debug_type_rec *ret = parse_coff_type(&r, index, rest, paux, false);
          if (!ret) return false;
          bool global = fn.storage_class == COFF_C_EXT || fn.storage_class == COFF_C_WEAKEXT;
          if (!debug_record_function(model, fn.name, ret, global, address)) return false;
          fn.open = true;
          if (fn.lines) {
            uint64_t base = paux ? (uint64_t)paux->sym.misc.line_size.line - 1 : 0;
            uint64_t vma = symbol->section ? symbol->section->vma : 0;
            // In COFF the first entry of a function has line number 0 and names its symbol, so
            // reading starts after it, and the next 0 ends the list.
            for (const coff_line_entry *l = fn.lines + 1; l->line != 0; ++l)
              if (!debug_record_line(model, base + l->line, vma + l->u.offset)) return false;
          }
          fn.announced = false;
          fn.lines = nullptr;
        } else if (std::strcmp(name, ".ef") == 0) {
          if (!fn.open) {
            debug_warning("%ld: unexpected .ef\n", (int64_t)index);
            return false;
          }
          // Takes the later of the two ends: a function at 0x100 of size 0x40 ends at 0x140 even
          // if ".ef" is at 0x13c.
          if (!debug_end_function(model, address > fn.end_address ? address : fn.end_address)) return false;
          fn.open = false;
        }
        continue;
      case COFF_C_BLOCK:
        if (std::strcmp(name, ".bb") == 0) {
          if (!debug_start_block(model, address)) return false;
        } else if (std::strcmp(name, ".eb") == 0) {
          if (!debug_end_block(model, address)) return false;
        }
        continue;
      case COFF_C_EXTDEF:
      case COFF_C_LABEL:
      case COFF_C_USTATIC:
      case COFF_C_LINE:
      case COFF_C_ALIAS:
      case COFF_C_HIDDEN:
      case COFF_C_EFCN:
        continue;
      default:
        break;
    }
    // Symbols that reach this point carry a type of their own. For a struct or enum tag this call
    // also consumes the members, so the cursor may be far ahead when the symbol is recorded.
    debug_type_rec *type = parse_coff_type(&r, index, entry.type, paux, true);
    if (!type || !coff_record_symbol(&r, symbol, index, entry.storage_class, type, fn.open)) return false;
  }
  return true;
}
