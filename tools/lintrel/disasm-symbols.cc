// The -d/-D display's symbols: the index of the symbols that name
// addresses (sorted once per file, put in each section's order as it is
// shown), the lookup of the symbol for an address that the printer's
// callbacks and the section walk ask, and the "ADDRESS <symbol+offset>"
// text of address operands and labels.
//
// Traps: most lookups are answered by the last two spans or the remembered
// addresses, which hold only while the section and the index's order stay
// (the section walk resets them); each indexed symbol's user data holds its
// place in the order for no section while the file is shown.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/sharix.h"
#include "tools/lintrel/disasm-display.h"
#include "util/hexdigits.h"
#include "vek/section.h"

namespace {

bool looks_like_file_name(const vek_symbol_record *s) {
  if (s->flags & VEK_SYM_FILE) return true;
  size_t n = std::strlen(s->name);
  return n >= 3 && s->name[n - 2] == '.' && (s->name[n - 1] == 'o' || s->name[n - 1] == 'a');
}

bool section_test(const vek_symbol_record *s, const vek_section_record *cur) {
  if (!cur || !s->section || s->section == cur) return true;
  if (s->section->owner == cur->owner) return false;
  return std::strcmp(s->section->name, cur->name) == 0;
}

bool symbol_usable(vek_symbol_record *s, dis_context *ctx) { return ctx->symbol_ok_fn(s, ctx); }

// Every line shows an address: the digits come from a table, not from printf.
// Writes ADDRESS as the file's address text (as vek_format_address makes
// it) to OUT with its NUL; returns the number of digits.
size_t format_address(const dump_disasm_state *st, char *out, uint64_t address) {
  const int digits = st->address_digits;
  if (digits == 8) address &= 0xffffffffu;
  util_put_hex(out, address, digits);
  out[digits] = 0;
  return (size_t)digits;
}

// The order of two symbols of the index: by address, then (when SECTION is
// given) those of a section of its name first, then by preference.
int dump_compare_symbols(const vek_symbol_record *a, const vek_symbol_record *b, const vek_section_record *section) {
  const uint64_t aa = dump_symbol_address(a), ab = dump_symbol_address(b);
  if (aa != ab) return aa < ab ? -1 : 1;
  if (section) {
    bool ina = a->section && std::strcmp(a->section->name, section->name) == 0;
    bool inb = b->section && std::strcmp(b->section->name, section->name) == 0;
    if (ina != inb) return ina ? -1 : 1;
  }
  auto compiled = [](const vek_symbol_record *s) {
    return std::strstr(s->name, "gnu_compiled") || std::strstr(s->name, "gcc2_compiled");
  };
  bool ca = compiled(a), cb = compiled(b);
  if (ca != cb) return ca ? 1 : -1;
  bool fa = looks_like_file_name(a), fb = looks_like_file_name(b);
  if (fa != fb) return fa ? 1 : -1;
  struct pref {
    uint32_t flag;
    bool with;
  };
  static const pref prefs[] = {{VEK_SYM_DEBUGGING, false}, {VEK_SYM_SECTION, false}, {VEK_SYM_FUNCTION, true},
                               {VEK_SYM_OBJECT, true},     {VEK_SYM_LOCAL, false},   {VEK_SYM_GLOBAL, true}};
  for (const pref &p : prefs) {
    bool ha = (a->flags & p.flag) != 0, hb = (b->flags & p.flag) != 0;
    if (ha != hb) return (ha == p.with) ? -1 : 1;
  }
  bool sa = dump_is_elf_sized(a), sb = dump_is_elf_sized(b);
  uint64_t za = sa ? dump_elf_size_of(a) : 0, zb = sb ? dump_elf_size_of(b) : 0;
  if (sa && sb) {
    if (za != zb) return za > zb ? -1 : 1;
  } else if (sa && za != 0) {
    return -1;
  } else if (sb && zb != 0) {
    return 1;
  }
  bool da = a->name[0] == '.', db = b->name[0] == '.';
  if (da != db) return da ? 1 : -1;
  return std::strcmp(a->name, b->name);
}

// The symbols of the file that can name addresses: named, defined, not
// common, and no section or debugging symbols other than those of the .plt
// and .got sections; the synthetic symbols after them.
void collect_index_symbols(dump_symbol_index *index, const dump_file_record *file) {
  vek_symbol_record **source = file->symbol_count ? file->symbols : file->dyn_symbols;
  const int64_t n = file->symbol_count ? file->symbol_count : file->dyn_symbol_count;
  index->sorted = static_cast<vek_symbol_record **>(
      std::malloc(sizeof(vek_symbol_record *) * (size_t)(n + file->synthetic_count + 1)));
  if (!index->sorted) tool_die_vek_error("memory exhausted");
  index->count = 0;
  for (int64_t i = 0; i < n; ++i) {
    vek_symbol_record *s = source[i];
    if (!s || !s->name || !*s->name) continue;
    if ((s->flags & (VEK_SYM_SECTION | VEK_SYM_DEBUGGING)) && std::strncmp(s->name, ".plt", 4) != 0 &&
        std::strncmp(s->name, ".got", 4) != 0)
      continue;
    if (!s->section || vek_is_undefined_section(s->section)) continue;
    if (s->section->flags & VEK_SECF_COMMON) continue;
    index->sorted[index->count++] = s;
  }
  for (int64_t i = 0; i < file->synthetic_count; ++i) index->sorted[index->count++] = &file->synthetic_symbols[i];
}

// Sorts the index once for the file, without regard to sections (a stable
// sort, so that equal symbols keep the symbol table's order), and notes
// the runs of one address whose symbols lie in differently named sections.
void sort_index_once(dump_symbol_index *index) {
  vek_symbol_record **sorted = index->sorted;
  const int64_t count = index->count;
  std::stable_sort(sorted, sorted + count, [](const vek_symbol_record *a, const vek_symbol_record *b) {
    return dump_compare_symbols(a, b, nullptr) < 0;
  });
  index->address = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t) * (size_t)(count + 1)));
  if (!index->address) tool_die_vek_error("memory exhausted");
  uint64_t *address = index->address;
  for (int64_t i = 0; i < count; ++i) {
    address[i] = dump_symbol_address(sorted[i]);
    sorted[i]->user_data.i = (uint64_t)i;
  }
  for (int64_t b = 0; b < count;) {
    int64_t e = b + 1;
    bool mixed = false;
    for (; e < count && address[e] == address[b]; ++e) {
      const vek_section_record *x = sorted[b]->section, *y = sorted[e]->section;
      if (!mixed && x != y && (!x || !y || std::strcmp(x->name, y->name) != 0)) mixed = true;
    }
    if (mixed) {
      const int32_t run_index = (int32_t)index->mixed_runs.size();
      mixed_run r{b, e, false, {sorted + b, sorted + e}, {}};
      std::vector<int32_t> names;
      for (int64_t i = b; i < e; ++i) {
        const vek_section_record *sec = sorted[i]->section;
        int32_t id = -1;
        if (sec) {
          auto it = index->section_name_ids.emplace(std::string_view(sec->name), (int32_t)index->runs_of_name.size())
                        .first;
          id = it->second;
          if (id == (int32_t)index->runs_of_name.size()) index->runs_of_name.emplace_back();
          names.push_back(id);
        }
        r.name_id.push_back(id);
        if (i > b && dump_compare_symbols(sorted[i - 1], sorted[i], nullptr) == 0) r.ties = true;
      }
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      for (int32_t id : names) index->runs_of_name[(size_t)id].push_back(run_index);
      if (r.ties) index->runs_with_ties.push_back(run_index);
      index->mixed_runs.push_back(std::move(r));
    }
    b = e;
  }
}

// Puts the run in the order for the section named by NAME_ID: the symbols
// of that name first, the others after them, each in the order for no
// section. Without ties in the run that order is the only one a sort by
// the section's comparison can give.
void lead_with_name(dump_symbol_index *index, const mixed_run &r, int32_t name_id) {
  vek_symbol_record **out = index->sorted + r.begin;
  for (size_t i = 0; i < r.base.size(); ++i)
    if (r.name_id[i] == name_id) *out++ = r.base[i];
  for (size_t i = 0; i < r.base.size(); ++i)
    if (r.name_id[i] != name_id) *out++ = r.base[i];
}

// The last of the COUNT sorted ADDRESSES at or below ADDRESS, or -1 when
// all lie above it: found by steps that double from HINT (any place).
int64_t last_at_or_below(const uint64_t *addresses, int64_t count, uint64_t address, int64_t hint) {
  if (hint < 0 || hint >= count) hint = 0;
  int64_t lo, hi;  // addresses[lo] <= address < addresses[hi], -1 and count standing for the ends
  if (addresses[hint] <= address) {
    lo = hint;
    int64_t step = 1;
    for (;;) {
      if (step >= count - lo) {
        hi = count;
        break;
      }
      if (addresses[lo + step] > address) {
        hi = lo + step;
        break;
      }
      lo += step;
      step *= 2;
    }
  } else {
    hi = hint;
    int64_t step = 1;
    for (;;) {
      if (step > hi) {
        lo = -1;
        break;
      }
      if (addresses[hi - step] <= address) {
        lo = hi - step;
        break;
      }
      hi -= step;
      step *= 2;
    }
  }
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (addresses[mid] <= address)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// The first place of the run of equal addresses that holds AT.
int64_t first_at(const uint64_t *addresses, int64_t at) {
  const uint64_t a = addresses[at];
  int64_t step = 1;
  int64_t lo = at;  // addresses[lo] == a
  while (step <= lo && addresses[lo - step] == a) {
    lo -= step;
    step *= 2;
  }
  // The run begins in (lo - step, lo].
  int64_t below = lo - step < -1 ? -1 : lo - step;  // addresses[below] < a, or -1
  while (lo - below > 1) {
    const int64_t mid = below + (lo - below) / 2;
    if (addresses[mid] == a)
      lo = mid;
    else
      below = mid;
  }
  return lo;
}

__attribute__((noinline)) vek_symbol_record *search_symbol(uint64_t address, dis_context *ctx, int64_t *place,
                                                           symbol_memo_entry *memo);

// The symbol for ADDRESS in the section being shown (or in none, by the
// rules of the lookup); PLACE receives its position in the index. Most
// lookups are answered by the last spans or the remembered addresses; the
// others search the index.
inline vek_symbol_record *find_symbol(uint64_t address, dis_context *ctx, int64_t *place) {
  dump_disasm_state *st = dump_state_of(ctx);
  const vek_section_record *sec = ctx->cur_section;
  for (int k = 0; k < 2; ++k) {
    const symbol_span &span = st->spans[k];
    if (address - span.begin < span.end - span.begin && span.section == sec) {
      if (k) std::swap(st->spans[0], st->spans[1]);
      if (place) *place = st->spans[0].place;
      return st->spans[0].symbol;
    }
  }
  symbol_memo_entry *memo = nullptr;
  if (st->memo && sec && !st->require_section) {
    memo = &st->memo[(address ^ (address >> 10)) % k_symbol_memo_size];
    if (memo->address == address && memo->generation == st->memo_generation) {
      if (place) *place = memo->place;
      return memo->symbol;
    }
  }
  return search_symbol(address, ctx, place, memo);
}

// find_symbol's search of the index; the answer is remembered in MEMO
// (when not null) for ADDRESS.
vek_symbol_record *search_symbol(uint64_t address, dis_context *ctx, int64_t *place, symbol_memo_entry *memo) {
  dump_disasm_state *st = dump_state_of(ctx);
  const vek_section_record *sec = ctx->cur_section;
  const dump_symbol_index *index = st->index;
  if (index->count == 0) return nullptr;
  vek_symbol_record **sorted = index->sorted;
  const uint64_t *addresses = index->address;
  const int64_t count = index->count;
  vek *handle = st->handle;
  // The symbols of the highest address at or below ADDRESS (those of the
  // lowest address when there is none; only the first of them is tried
  // then): what a halving search from the whole table settles on.
  int64_t lo = last_at_or_below(addresses, count, address, st->search_hint);
  int64_t hi = count;
  if (lo < 0) {
    lo = 0;
    hi = 1;
  }
  const uint64_t pa = addresses[lo];
  // The first symbol of that address (runs of one address can be long in
  // objects whose sections all start at 0).
  int64_t p = first_at(addresses, lo);
  int64_t e = p;
  for (; e < hi && addresses[e] == pa; ++e) {
    if (section_test(sorted[e], sec) && symbol_usable(sorted[e], ctx)) {
      // Any address up to the next indexed one finds this run and this
      // symbol of it.
      if (hi == count && sec) {
        st->spans[1] = st->spans[0];
        st->spans[0] = symbol_span{sec, pa, lo + 1 < count ? addresses[lo + 1] : UINT64_MAX, sorted[e], e};
        if (memo) *memo = symbol_memo_entry{address, sorted[e], e, st->memo_generation};
      }
      if (place) *place = e;
      return sorted[e];
    }
  }
  const uint64_t units = ctx->octets_per_unit ? ctx->octets_per_unit : 1;
  bool want_section = st->require_section ||
                      ((handle->file_flags & VEK_FILE_HAS_RELOC) && sec && address >= sec->vma &&
                       address < sec->vma + sec->size / units);
  auto ok = [&](int64_t i) {
    return symbol_usable(sorted[i], ctx) && (!want_section || section_test(sorted[i], sec));
  };
  int64_t chosen = p;
  if (!ok(p)) {
    int64_t found = -1;
    for (int64_t i = e - 1; i >= 0; --i) {
      if (!ok(i)) continue;
      if (found < 0) {
        found = i;
      } else if (addresses[i] == addresses[found]) {
        found = i;
      } else {
        break;
      }
    }
    if (found < 0) {
      for (int64_t i = p + 1; i < count; ++i) {
        if (ok(i)) {
          found = i;
          break;
        }
      }
    }
    if (found < 0) return nullptr;
    chosen = found;
  }
  if (!symbol_usable(sorted[chosen], ctx)) return nullptr;
  vek_symbol_record *result = sorted[chosen];
  if (!want_section && result->value != address && ctx->dyn_reloc_count > 0 &&
      !(result->flags & VEK_SYM_SYNTHETIC)) {
    vek_reloc **rel = ctx->dyn_relocs;
    int64_t n = ctx->dyn_reloc_count;
    if (address >= rel[0]->address && address <= rel[n - 1]->address) {
      int64_t l = 0, h = n;
      while (l < h) {
        int64_t m = l + (h - l) / 2;
        if (rel[m]->address < address)
          l = m + 1;
        else
          h = m;
      }
      for (int64_t i = l; i < n && rel[i]->address == address; ++i) {
        vek_symbol_record *s = rel[i]->symbol_slot ? *rel[i]->symbol_slot : nullptr;
        if (s && !vek_is_absolute_section(s->section)) {
          if (memo) *memo = symbol_memo_entry{address, s, chosen, st->memo_generation};
          if (place) *place = chosen;
          return s;
        }
      }
    }
  }
  if (memo) *memo = symbol_memo_entry{address, result, chosen, st->memo_generation};
  if (place) *place = chosen;
  return result;
}

// One run of TEXT: through the text callback when there is one, else as
// "%.*s" to out_styled (the same text either way).
void put_styled(dis_context *ctx, insn_text_style style, const char *text, size_t len) {
  if (ctx->out_styled_text)
    ctx->out_styled_text(ctx->out_stream, style, text, len);
  else
    ctx->out_styled(ctx->out_stream, style, "%.*s", (int)len, text);
}

void print_file_offset(dis_context *ctx, uint64_t address) {
  const vek_section_record *s = ctx->cur_section;
  if (!s) return;
  ctx->out_plain(ctx->out_stream, " (File Offset: 0x%lx)", (unsigned long)(address + s->file_offset - s->vma));
}

// Appends the text of VALUE (leading zeros dropped when SKIP is set) to OUT;
// returns its length.
size_t put_value_text(const dis_context *ctx, char *out, uint64_t value, bool skip) {
  const int digits = static_cast<const dump_disasm_state *>(ctx->owner_data)->address_digits;
  if (digits == 8) value &= 0xffffffffu;
  const int n = skip ? dump_hex_digit_count(value) : digits;
  util_put_hex(out, value, n);
  return (size_t)n;
}

// "-0x" or "+0x" and the distance from BASE to ADDRESS, appended to OUT.
size_t put_offset_text(const dis_context *ctx, char *out, uint64_t address, uint64_t base) {
  std::memcpy(out, address < base ? "-0x" : "+0x", 3);
  return 3 + put_value_text(ctx, out + 3, address < base ? base - address : address - base, true);
}

// dump_print_address_with_symbol when the caller joins the runs (no styles): the
// text before the name and the text after it as one run each.
void print_address_with_symbol_joined(vek *handle, vek_section_record *section, vek_symbol_record *symbol,
                                      uint64_t address, dis_context *ctx, bool skip, int64_t place) {
  char text[64];
  size_t n = 0;
  if (!g_dump.no_addresses) {
    n = put_value_text(ctx, text, address, skip);
    text[n++] = ' ';
  }
  text[n++] = '<';
  ctx->out_styled_text(ctx->out_stream, ITS_ADDRESS, text, n);
  n = 0;
  if (symbol) {
    int32_t unknown = -1;
    dump_print_symbol_name_joined(handle, ctx, symbol, &unknown);
    uint64_t sa = dump_symbol_address(symbol);
    bool linked = (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
    if (address != sa && !(linked && vek_is_undefined_section(symbol->section)))
      n = put_offset_text(ctx, text, address, sa);
  } else if (section) {
    const char *name = dump_printable_name(section->name);
    ctx->out_styled_text(ctx->out_stream, ITS_SYMBOL, name, std::strlen(name));
    if (address != section->vma) n = put_offset_text(ctx, text, address, section->vma);
  }
  text[n++] = '>';
  ctx->out_styled_text(ctx->out_stream, ITS_PLAIN, text, n);
}

// The other symbols of ADDRESS from PLACE on (--show-all-symbols).
void print_extra_symbols(int64_t place, uint64_t address, dis_context *ctx) {
  if (place <= 0) return;
  const dump_symbol_index *index = dump_state_of(ctx)->index;
  bool first = true;
  for (int64_t i = place; i < index->count && index->address[i] == address; ++i) {
    if (!ctx->symbol_ok_fn(index->sorted[i], ctx)) continue;
    ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "%s", first ? (g_dump.wide ? ", <" : ",\n\t<") : ", <");
    first = false;
    dump_print_symbol_name(dump_state_of(ctx)->handle, ctx, index->sorted[i]);
    ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, ">");
  }
}

// The symbol an address operand is shown with: with a relocation of the
// instruction that names a symbol, *ADDRESS is moved by that symbol's
// address and an undefined symbol is the answer; otherwise the lookup's
// (*PLACE its place in the index, else -1).
vek_symbol_record *symbol_for_address(dis_context *ctx, uint64_t *address, int64_t *place) {
  const dump_disasm_state *st = dump_state_of(ctx);
  vek_symbol_record *rs = st->cur_reloc && st->cur_reloc->symbol_slot ? *st->cur_reloc->symbol_slot : nullptr;
  if (rs) {
    *address += dump_symbol_address(rs);
    if (vek_is_undefined_section(rs->section)) return rs;
  }
  return find_symbol(*address, ctx, place);
}

// How the index's symbol at PLACE prints in a joined "<...>", worked out at
// its first use as dump_print_symbol_name_joined would print it.
const shown_name &shown_name_at(dump_disasm_state *st, int64_t place) {
  dump_symbol_index *index = st->index;
  if (!index->shown) {
    index->shown = static_cast<shown_name *>(std::calloc((size_t)index->count, sizeof(shown_name)));
    if (!index->shown) tool_die_vek_error("memory exhausted");
  }
  const vek_symbol_record *symbol = index->sorted[place];
  shown_name &shown = index->shown[symbol->user_data.i];
  if (shown.name_length != 0) return shown;
  shown.name_length = -1;
  if (g_dump.demangle || !symbol->name || dump_printable_name(symbol->name) != symbol->name) return shown;
  const size_t length = std::strlen(symbol->name);
  if (length == 0 || length > INT32_MAX / 2) return shown;
  vek *handle = st->handle;
  if (!(symbol->flags & (VEK_SYM_SECTION | VEK_SYM_SYNTHETIC)) && handle->target->symbol_version_text) {
    bool hidden = false;
    const char *version =
        handle->target->symbol_version_text(handle, const_cast<vek_symbol_record *>(symbol), true, &hidden);
    if (version && version[0]) {
      if (vek_is_undefined_section(symbol->section)) hidden = true;
      const size_t version_length = std::strlen(version);
      if (dump_printable_name(version) != version || version_length > INT32_MAX / 2) return shown;
      shown.version = version;
      shown.version_length = (int32_t)version_length;
      shown.at_signs = hidden ? 1 : 2;
    }
  }
  shown.name_length = (int32_t)length;
  return shown;
}

}  // namespace

// The file's symbols that name addresses, sorted once for the file.
void dump_index_build(dump_symbol_index *index, const dump_file_record *file) {
  collect_index_symbols(index, file);
  sort_index_once(index);
}

void dump_index_release(dump_symbol_index *index) {
  std::free(index->sorted);
  std::free(index->address);
  std::free(index->shown);
  *index = dump_symbol_index{};
}

// Symbols of the section being shown come first among those of one
// address: only the mixed runs change order, and only those that hold
// symbols of this section's name or of the previous one's are touched.
// Runs with ties are sorted again (a stable sort) from their order for the
// previous section, which is what a stable sort of the whole table with the
// section's comparison gives.
void dump_index_order_for_section(dump_symbol_index *index, const vek_section_record *section) {
  auto it = index->section_name_ids.find(std::string_view(section->name));
  const int32_t name_id = it == index->section_name_ids.end() ? -2 : it->second;
  if (name_id != index->front_name_id) {
    for (int32_t old_or_new : {index->front_name_id, name_id}) {
      if (old_or_new < 0) continue;
      for (int32_t run_index : index->runs_of_name[(size_t)old_or_new]) {
        const mixed_run &r = index->mixed_runs[(size_t)run_index];
        if (!r.ties) lead_with_name(index, r, name_id);
      }
    }
    index->front_name_id = name_id;
  }
  for (int32_t run_index : index->runs_with_ties) {
    const mixed_run &r = index->mixed_runs[(size_t)run_index];
    std::stable_sort(index->sorted + r.begin, index->sorted + r.end,
                     [section](const vek_symbol_record *a, const vek_symbol_record *b) {
                       return dump_compare_symbols(a, b, section) < 0;
                     });
  }
}

vek_symbol_record *dump_find_symbol(uint64_t address, dis_context *ctx, int64_t *place) {
  return find_symbol(address, ctx, place);
}

// The printer's find_symbol_fn: a symbol exactly at ADDRESS.
vek_symbol_record *dump_symbol_exactly_at(uint64_t address, dis_context *ctx) {
  vek_symbol_record *s = find_symbol(address, ctx, nullptr);
  return s && dump_symbol_address(s) == address ? s : nullptr;
}

// The address text of VALUE, with leading zeros dropped when SKIP is set.
void dump_print_value(uint64_t value, dis_context *ctx, bool skip) {
  char buffer[40];
  const size_t digits = format_address(dump_state_of(ctx), buffer, value);
  const char *p = buffer;
  if (skip) {
    const uint64_t shown = digits == 8 ? value & 0xffffffffu : value;
    p += digits - (size_t)dump_hex_digit_count(shown);
  }
  put_styled(ctx, ITS_ADDRESS, p, (size_t)(buffer + digits - p));
}

// "ADDRESS <symbol+offset>", or the section's name when there is no symbol.
// PLACE: the symbol's place in the index, or -1.
void dump_print_address_with_symbol(vek *handle, vek_section_record *section, vek_symbol_record *symbol,
                               uint64_t address, dis_context *ctx, bool skip, int64_t place) {
  if (ctx->joined_text && !g_dump.file_offsets) {
    print_address_with_symbol_joined(handle, section, symbol, address, ctx, skip, place);
    return;
  }
  if (!g_dump.no_addresses) {
    dump_print_value(address, ctx, skip);
    ctx->out_styled(ctx->out_stream, ITS_PLAIN, " ");
  }
  ctx->out_styled(ctx->out_stream, ITS_PLAIN, "<");
  if (symbol) {
    dump_print_symbol_name(handle, ctx, symbol);
    uint64_t sa = dump_symbol_address(symbol);
    bool linked = (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
    if (address != sa && !(linked && vek_is_undefined_section(symbol->section))) {
      if (address < sa) {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "-0x");
        dump_print_value(sa - address, ctx, true);
      } else {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "+0x");
        dump_print_value(address - sa, ctx, true);
      }
    }
  } else if (section) {
    ctx->out_styled(ctx->out_stream, ITS_SYMBOL, "%s", dump_printable_name(section->name));
    if (address != section->vma) {
      if (address < section->vma) {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "-0x");
        dump_print_value(section->vma - address, ctx, true);
      } else {
        ctx->out_styled(ctx->out_stream, ITS_IMMEDIATE, "+0x");
        dump_print_value(address - section->vma, ctx, true);
      }
    }
  }
  ctx->out_styled(ctx->out_stream, ITS_PLAIN, ">");
  if (g_dump.file_offsets) print_file_offset(ctx, address);
}

void dump_print_address(uint64_t address, dis_context *ctx, bool skip) {
  dump_disasm_state *st = dump_state_of(ctx);
  if (st->index->count == 0) {
    if (!g_dump.no_addresses) {
      ctx->out_styled(ctx->out_stream, ITS_ADDRESS, "0x");
      dump_print_value(address, ctx, skip);
    }
    if (g_dump.file_offsets) print_file_offset(ctx, address);
    return;
  }
  int64_t place = -1;
  vek_symbol_record *symbol = symbol_for_address(ctx, &address, &place);
  dump_print_address_with_symbol(st->handle, ctx->cur_section, symbol, address, ctx, skip, place);
  if (g_dump.show_all_symbols && symbol) {
    if (place > 0) print_extra_symbols(place + 1, address, ctx);
    if (std::strncmp(symbol->name, "*ABS*+", 6) == 0) {
      uint64_t v = std::strtoul(symbol->name + 6, nullptr, 0);
      if (v != 0 && v != address) {
        int64_t p2 = -1;
        if (find_symbol(v, ctx, &p2)) print_extra_symbols(p2, v, ctx);
      }
    }
  }
}

// The printer's show_address_fn. Without colours the operand's
// "ADDRESS <symbol+0xoffset>" goes straight into the instruction's buffer.
void dump_show_address_cb(uint64_t address, dis_context *ctx) {
  const bool skip = !g_dump.prefix_addresses;
  dump_disasm_state *st = dump_state_of(ctx);
  if (!ctx->joined_text || ctx->out_styled_text != dump_buffer_styled_text || g_dump.file_offsets ||
      g_dump.show_all_symbols || st->index->count == 0) {
    dump_print_address(address, ctx, skip);
    return;
  }
  int64_t place = -1;
  vek_symbol_record *symbol = symbol_for_address(ctx, &address, &place);
  const dump_symbol_index *index = st->index;
  if (!symbol || place < 0 || index->sorted[place] != symbol || shown_name_at(st, place).name_length < 0) {
    dump_print_address_with_symbol(st->handle, ctx->cur_section, symbol, address, ctx, skip, place);
    return;
  }
  const shown_name &shown = index->shown[symbol->user_data.i];
  auto *buf = static_cast<instruction_text_buffer *>(ctx->out_stream);
  // Address, " <", name, version, "+0x" and sixteen digits, ">".
  char *const begin = dump_buffer_room(buf, 16 + 2 + (size_t)shown.name_length + 2 + (size_t)shown.version_length + 3 + 16 + 1);
  char *o = begin;
  if (!g_dump.no_addresses) {
    o += put_value_text(ctx, o, address, skip);
    *o++ = ' ';
  }
  *o++ = '<';
  std::memcpy(o, symbol->name, (size_t)shown.name_length);
  o += shown.name_length;
  if (shown.version_length) {
    std::memcpy(o, "@@", 2);
    o += shown.at_signs;
    std::memcpy(o, shown.version, (size_t)shown.version_length);
    o += shown.version_length;
  }
  const uint64_t sa = dump_symbol_address(symbol);
  const bool linked = (st->handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) != 0;
  if (address != sa && !(linked && vek_is_undefined_section(symbol->section)))
    o += put_offset_text(ctx, o, address, sa);
  *o++ = '>';
  buf->used += (size_t)(o - begin);
}
