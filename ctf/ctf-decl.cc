// Type names as C declarations without a declarator name ("int *",
// "struct foo", "int (*)[10]"): a stack of declarator entries sorted by
// precedence, printed from the base type outwards.
//
// A type and everything it refers to is pushed by walking the chain of
// references in a loop (bounded by the number of types, so that a pointer
// to itself ends with 1007, and by CTF_MAX_NESTING links, past which the
// name fails with 1007 too) and adding the entries innermost first. Only a
// function's argument types are formatted by a nested run, at most
// CTF_MAX_NESTING deep; all runs of one name share a budget of entries.
// Array entries print outermost first ("int [3][4]" is three arrays of four
// ints); a function reached through parenthesised pointers prints only its
// argument list, the pointers giving its "(*)".
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf.h"

namespace {

constexpr uint64_t CTF_DECL_BUDGET = uint64_t{1} << 22;

struct ctf_decl_frame {
  ctf_id_t type;
  uint32_t kind;
  uint32_t count;
  int prec;  // -1 for a qualifier
};

uint64_t ctf_decl_walk_bound(const ctf_dict *dict) {
  uint64_t n = dict->ctf_typemax + 1;
  if (dict->ctf_parent_ref) n += dict->ctf_parent_ref->ctf_typemax;
  return n;
}

void ctf_decl_push_frame(ctf_decl_stack *cd, const ctf_decl_frame &f) {
  auto *node = static_cast<ctf_decl_entry *>(std::calloc(1, sizeof(ctf_decl_entry)));
  if (!node) {
    cd->cd_err = EAGAIN;
    return;
  }
  node->cd_type = f.type;
  node->cd_kind = f.kind;
  node->cd_count = f.count;
  const bool qualifier = f.prec < 0;
  const int prec = qualifier ? cd->cd_qualp : f.prec;
  if (ctf_list_is_empty(&cd->cd_nodes[prec])) cd->cd_order[prec] = cd->cd_ordp++;
  if (prec == CTF_DECL_POINTER && cd->cd_qualp < CTF_DECL_POINTER) cd->cd_qualp = CTF_DECL_POINTER;
  if ((qualifier && prec == CTF_DECL_BASE) || f.kind == CTF_K_ARRAY)
    ctf_list_push_front(&cd->cd_nodes[prec], node);
  else
    ctf_list_push_back(&cd->cd_nodes[prec], node);
}

}  // namespace

void ctf_decl_reset(ctf_decl_stack *cd) {
  for (int i = 0; i < CTF_DECL_NPREC; ++i) {
    cd->cd_nodes[i] = {nullptr, nullptr};
    cd->cd_order[i] = -1;
  }
  cd->cd_qualp = CTF_DECL_BASE;
  cd->cd_ordp = 0;
  cd->cd_buf = nullptr;
  cd->cd_len = cd->cd_cap = 0;
  cd->cd_err = 0;
  cd->cd_enomem = 0;
  cd->cd_nodes_made = nullptr;
  cd->cd_depth = 0;
}

void ctf_decl_free(ctf_decl_stack *cd) {
  for (ctf_list &list : cd->cd_nodes) {
    for (void *n = ctf_list_first(&list); n;) {
      void *next = ctf_list_next(n);
      std::free(n);
      n = next;
    }
    list = {nullptr, nullptr};
  }
  std::free(cd->cd_buf);
  cd->cd_buf = nullptr;
  cd->cd_len = cd->cd_cap = 0;
}

char *ctf_decl_take_buffer(ctf_decl_stack *cd) {
  char *buf = cd->cd_buf;
  cd->cd_buf = nullptr;
  cd->cd_len = cd->cd_cap = 0;
  return buf;
}

void ctf_decl_add_type(ctf_decl_stack *cd, ctf_dict *dict, ctf_id_t type) {
  // The chain from TYPE to its base, outermost first; the entries are
  // then added innermost first, as a recursive push would add them.
  ctf_decl_frame *frames = nullptr;
  size_t nframes = 0, cap = 0;
  auto add = [&](const ctf_decl_frame &f) {
    if (nframes == cap) {
      size_t grown_cap = cap ? cap * 2 : 16;
      auto *grown = static_cast<ctf_decl_frame *>(std::realloc(frames, grown_cap * sizeof(ctf_decl_frame)));
      if (!grown) return false;
      frames = grown;
      cap = grown_cap;
    }
    frames[nframes++] = f;
    return true;
  };
  uint64_t local_made = 0;
  uint64_t *made = cd->cd_nodes_made ? cd->cd_nodes_made : &local_made;
  const uint64_t bound = ctf_decl_walk_bound(dict);
  ctf_id_t cur = type;
  for (uint64_t steps = 0;; ++steps) {
    if (steps > bound || ++*made > CTF_DECL_BUDGET) {
      ctf_queue_diagnostic(dict, 0, ECTF_CORRUPT, "type %lx cycle detected", static_cast<unsigned long>(type));
      cd->cd_err = ECTF_CORRUPT;
      break;
    }
    // No C declaration nests this deep; a longer chain would make every
    // name of a dictionary as long as the chain (output growing with the
    // square of the type count), so it fails like a corrupt one.
    if (steps > static_cast<uint64_t>(CTF_MAX_NESTING)) {
      cd->cd_err = ECTF_CORRUPT;
      break;
    }
    ctf_dict *holder = dict;
    ctf_type_rec tp;
    if (ctf_find_type_record(&holder, cur, &tp) < 0) {
      cd->cd_err = ctf_last_error(dict);
      break;
    }
    const uint32_t kind = holder->ctf_vops->kind(tp.ctt_info);
    ctf_decl_frame f{cur, kind, 1, CTF_DECL_BASE};
    ctf_id_t next = tp.ctt_size;
    bool terminal = false, entry = true;
    switch (kind) {
      case CTF_K_ARRAY: {
        ctf_array_rec a;
        if (ctf_get_array_info(dict, cur, &a) < 0) {
          cd->cd_err = ctf_last_error(dict);
          std::free(frames);
          return;
        }
        f.count = a.ctr_nelems;
        f.prec = CTF_DECL_ARRAY;
        next = a.ctr_contents;
        break;
      }
      case CTF_K_TYPEDEF:
        // Unnamed typedefs are transparent.
        if (tp.ctt_name == 0 || !ctf_string_text(holder, tp.ctt_name)[0])
          entry = false;
        else
          terminal = true;
        break;
      case CTF_K_FUNCTION:
        f.prec = CTF_DECL_FUNCTION;
        break;
      case CTF_K_POINTER:
        f.prec = CTF_DECL_POINTER;
        break;
      case CTF_K_SLICE:
        // Slices never show in the name.
        if (tp.data_len < CTF_SLICE_SIZE) {
          cd->cd_err = ECTF_CORRUPT;
          std::free(frames);
          return;
        }
        entry = false;
        next = ctf_get_u32(tp.data);
        break;
      case CTF_K_VOLATILE:
      case CTF_K_CONST:
      case CTF_K_RESTRICT:
        f.prec = -1;
        break;
      default:
        terminal = true;
        break;
    }
    if (entry && !add(f)) {
      cd->cd_err = EAGAIN;
      break;
    }
    if (terminal) {
      for (size_t i = nframes; i-- > 0 && !cd->cd_err;) ctf_decl_push_frame(cd, frames[i]);
      break;
    }
    cur = next;
  }
  std::free(frames);
}

void ctf_decl_printf(ctf_decl_stack *cd, const char *format, ...) {
  if (cd->cd_enomem) return;
  char small[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  const char *text = small;
  char *big = nullptr;
  if (n >= static_cast<int>(sizeof small)) {
    va_start(ap, format);
    n = vasprintf(&big, format, ap);
    va_end(ap);
    text = big;
  }
  if (n > 0) {
    const size_t need = cd->cd_len + static_cast<size_t>(n) + 1;
    if (need > cd->cd_cap) {
      size_t cap = cd->cd_cap ? cd->cd_cap : 64;
      while (cap < need) cap *= 2;
      auto *grown = static_cast<char *>(std::realloc(cd->cd_buf, cap));
      if (!grown) {
        n = -1;
      } else {
        cd->cd_buf = grown;
        cd->cd_cap = cap;
      }
    }
    if (n > 0) {
      std::memcpy(cd->cd_buf + cd->cd_len, text, static_cast<size_t>(n) + 1);
      cd->cd_len += static_cast<size_t>(n);
    }
  } else if (n == 0 && !cd->cd_buf) {
    // An empty text still leaves a (possibly empty) name.
    if ((cd->cd_buf = static_cast<char *>(std::calloc(1, 64)))) cd->cd_cap = 64;
    else n = -1;
  }
  if (n < 0) {
    std::free(cd->cd_buf);
    cd->cd_buf = nullptr;
    cd->cd_len = cd->cd_cap = 0;
    cd->cd_enomem = 1;
  }
  std::free(big);
}

namespace {

char *ctf_format_at(ctf_dict *dict, ctf_id_t type, int depth, uint64_t *made);

// Appends the argument list of function TYPE. False with DICT's error set.
bool ctf_decl_print_function(ctf_decl_stack *cd, ctf_dict *dict, ctf_id_t type, bool pointer_given) {
  ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder) return ctf_set_errno(dict, ECTF_NOPARENT), false;
  ctf_func_rec info;
  if (ctf_get_function_info(holder, type, &info) < 0) return ctf_set_errno(dict, ctf_last_error(holder)), false;
  auto *args = static_cast<ctf_id_t *>(std::calloc(info.ctc_argc ? info.ctc_argc : 1, sizeof(ctf_id_t)));
  if (!args) return ctf_set_errno(dict, ENOMEM), false;
  if (ctf_get_function_args(holder, type, info.ctc_argc, args) < 0) {
    std::free(args);
    return ctf_set_errno(dict, ctf_last_error(holder)), false;
  }
  ctf_decl_printf(cd, pointer_given ? " (" : "(*) (");
  const bool variadic = info.ctc_flags & CTF_FUNC_VARIADIC;
  for (uint32_t i = 0; i < info.ctc_argc; ++i) {
    char *arg = ctf_format_at(holder, args[i], cd->cd_depth + 1, cd->cd_nodes_made);
    if (!arg) {
      std::free(args);
      return ctf_set_errno(dict, ctf_last_error(holder)), false;
    }
    ctf_decl_printf(cd, "%s", arg);
    std::free(arg);
    if (i + 1 < info.ctc_argc || variadic) ctf_decl_printf(cd, ", ");
  }
  if (variadic) ctf_decl_printf(cd, "...");
  ctf_decl_printf(cd, ")");
  std::free(args);
  return true;
}

char *ctf_format_at(ctf_dict *dict, ctf_id_t type, int depth, uint64_t *made) {
  // Arguments whose types lead back to their own function nest without end.
  if (depth > CTF_MAX_NESTING) {
    ctf_set_errno(dict, ECTF_CORRUPT);
    return nullptr;
  }
  ctf_decl_stack cd;
  ctf_decl_reset(&cd);
  cd.cd_nodes_made = made;
  cd.cd_depth = depth;
  ctf_decl_add_type(&cd, dict, type);
  auto fail = [&](int code) -> char * {
    ctf_decl_free(&cd);
    if (code) ctf_set_errno(dict, code);
    return nullptr;
  };
  if (cd.cd_err) return fail(cd.cd_err);

  const bool ptr_parens = cd.cd_order[CTF_DECL_POINTER] > CTF_DECL_POINTER;
  const bool arr_parens = cd.cd_order[CTF_DECL_ARRAY] > CTF_DECL_ARRAY;
  int rp = arr_parens ? CTF_DECL_ARRAY : ptr_parens ? CTF_DECL_POINTER : -1;
  int lp = ptr_parens ? CTF_DECL_POINTER : arr_parens ? CTF_DECL_ARRAY : -1;
  uint32_t prev = CTF_K_POINTER;

  for (int prec = CTF_DECL_BASE; prec < CTF_DECL_NPREC; ++prec) {
    for (void *p = ctf_list_first(&cd.cd_nodes[prec]); p; p = ctf_list_next(p)) {
      const auto *node = static_cast<const ctf_decl_entry *>(p);
      ctf_dict *holder = dict;
      ctf_type_rec tp;
      if (ctf_find_type_record(&holder, node->cd_type, &tp) < 0) return fail(0);
      const char *name = ctf_string_text(holder, tp.ctt_name);
      if (prev != CTF_K_POINTER && prev != CTF_K_ARRAY) ctf_decl_printf(&cd, " ");
      if (lp == prec) {
        ctf_decl_printf(&cd, "(");
        lp = -1;
      }
      switch (node->cd_kind) {
        case CTF_K_UNKNOWN:
          if (name[0])
            ctf_decl_printf(&cd, "(nonrepresentable type %s)", name);
          else
            ctf_decl_printf(&cd, "(nonrepresentable type)");
          break;
        case CTF_K_INTEGER:
        case CTF_K_FLOAT:
        case CTF_K_TYPEDEF:
          if (!name[0]) return fail(ECTF_CORRUPT);
          ctf_decl_printf(&cd, "%s", name);
          break;
        case CTF_K_POINTER:
          ctf_decl_printf(&cd, "*");
          break;
        case CTF_K_ARRAY:
          ctf_decl_printf(&cd, "[%u]", node->cd_count);
          break;
        case CTF_K_FUNCTION:
          if (!ctf_decl_print_function(&cd, dict, node->cd_type, ptr_parens)) return fail(0);
          break;
        case CTF_K_STRUCT:
          ctf_decl_printf(&cd, "struct %s", name);
          break;
        case CTF_K_UNION:
          ctf_decl_printf(&cd, "union %s", name);
          break;
        case CTF_K_ENUM:
          ctf_decl_printf(&cd, "enum %s", name);
          break;
        case CTF_K_FORWARD:
          switch (ctf_kind_forwarded(dict, node->cd_type)) {
            case CTF_K_STRUCT:
              ctf_decl_printf(&cd, "struct %s", name);
              break;
            case CTF_K_UNION:
              ctf_decl_printf(&cd, "union %s", name);
              break;
            case CTF_K_ENUM:
              ctf_decl_printf(&cd, "enum %s", name);
              break;
            default:
              return fail(ECTF_CORRUPT);
          }
          break;
        case CTF_K_VOLATILE:
          ctf_decl_printf(&cd, "volatile");
          break;
        case CTF_K_CONST:
          ctf_decl_printf(&cd, "const");
          break;
        case CTF_K_RESTRICT:
          ctf_decl_printf(&cd, "restrict");
          break;
        default:
          break;
      }
      prev = node->cd_kind;
    }
    if (rp == prec) ctf_decl_printf(&cd, ")");
  }
  if (cd.cd_enomem) return fail(ENOMEM);
  char *buf = ctf_decl_take_buffer(&cd);
  ctf_decl_free(&cd);
  if (!buf && !(buf = static_cast<char *>(std::calloc(1, 1)))) ctf_set_errno(dict, ENOMEM);
  return buf;
}

}  // namespace

char *ctf_format_type_name(ctf_dict *dict, ctf_id_t type) {
  if (!dict) return nullptr;
  uint64_t made = 0;
  return ctf_format_at(dict, type, 0, &made);
}

int64_t ctf_format_type_name_len(ctf_dict *dict, ctf_id_t type, char *buf, size_t size) {
  char *name = ctf_format_type_name(dict, type);
  if (!name) return -1;
  const size_t len = std::strlen(name);
  if (buf && size) {
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(buf, name, n);
    buf[n] = '\0';
  }
  std::free(name);
  if (len >= size) ctf_set_errno(dict, ECTF_NAMELEN);
  return static_cast<int64_t>(len);
}

char *ctf_format_type_name_buf(ctf_dict *dict, ctf_id_t type, char *buf, size_t size) {
  int64_t len = ctf_format_type_name_len(dict, type, buf, size);
  if (len < 0 || static_cast<uint64_t>(len) >= size) return nullptr;
  return buf;
}
