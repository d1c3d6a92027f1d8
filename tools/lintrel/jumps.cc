// Jump lines of --visualize-jumps: a silent pass over a chunk collects the
// jumps and calls whose targets lie inside it, packs them into columns and
// draws each shown line's slice of the picture.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "disasm/disasm.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"
#include "util/oahash.h"

// One target and the jumps that reach it, in a picture's list.
struct jump_arrow {
  // The list through next and prev owns the arrows, and a null prev marks the head, which
  // unlink_arrow relies on.
  jump_arrow *next;
  jump_arrow *prev;
  uint64_t *sources;
  size_t source_count;
  size_t source_capacity;
  uint64_t target;
  // -1 until assign_levels places the arrow; level 0 is the column group nearest the instruction
  // text.
  int level;
  // Worked out once the sources are merged (they do not change after): the
  // lowest and highest of its addresses, and the colour of its lines.
  uint64_t low, high;
  uint8_t colour;
  size_t order;  // place in the drawing order
  // A link of its own, so an arrow can join or leave the active list while it stays in the owning
  // list.
  jump_arrow *active_next;
};

namespace {

uint64_t span_low(const jump_arrow *j) {
  uint64_t low = j->target;
  for (size_t i = 0; i < j->source_count; ++i)
    if (j->sources[i] < low) low = j->sources[i];
  return low;
}

uint64_t span_high(const jump_arrow *j) {
  uint64_t high = j->target;
  for (size_t i = 0; i < j->source_count; ++i)
    if (j->sources[i] > high) high = j->sources[i];
  return high;
}

// Both ends are inclusive: spans 0x10-0x20 and 0x20-0x30 overlap, because both would draw on the
// line of 0x20.
bool spans_overlap(const jump_arrow *a, const jump_arrow *b) { return a->high >= b->low && b->high >= a->low; }

void unlink_arrow(dump_jump_picture *picture, jump_arrow *j) {
  if (j->prev)
    j->prev->next = j->next;
  else
    picture->arrows = j->next;
  if (j->next) j->next->prev = j->prev;
  j->next = j->prev = nullptr;
}

// Puts J after AFTER, or at the head when AFTER is null.
void link_after(dump_jump_picture *picture, jump_arrow *after, jump_arrow *j) {
  j->prev = after;
  j->next = after ? after->next : picture->arrows;
  if (j->next) j->next->prev = j;
  if (after)
    after->next = j;
  else
    picture->arrows = j;
}

void free_arrow(jump_arrow *j) {
  std::free(j->sources);
  std::free(j);
}

// Makes one arrow per jump and puts it at the head, so the list runs from the last jump found to
// the first until sort_arrows reorders it.
void add_arrow(dump_jump_picture *picture, uint64_t source, uint64_t target) {
  jump_arrow *j = static_cast<jump_arrow *>(std::calloc(1, sizeof(jump_arrow)));
  uint64_t *sources = static_cast<uint64_t *>(std::malloc(2 * sizeof(uint64_t)));
  if (!j || !sources) tool_die_vek_error("memory exhausted");
  sources[0] = source;
  j->sources = sources;
  j->source_count = 1;
  j->source_capacity = 2;
  j->target = target;
  j->level = -1;
  link_after(picture, nullptr, j);
}

// Every later arrow of a target is folded into the first one of it (its
// sources appended in list order) and leaves the list.
void merge_arrows(dump_jump_picture *picture) {
  std::unordered_map<uint64_t, jump_arrow *> first_of_target;
  for (jump_arrow *o = picture->arrows; o;) {
    // Read first, since o may be freed below.
    jump_arrow *following = o->next;
    // When the target is already known, emplace leaves the entry alone and hands back the earlier
    // arrow, which takes over the sources of o.
    auto [it, fresh] = first_of_target.emplace(o->target, o);
    if (!fresh) {
      jump_arrow *j = it->second;
      if (j->source_count + o->source_count > j->source_capacity) {
        // The sum always suffices, as neither count exceeds its capacity: 2 of 2 joined by 1 of 2
        // needs 3 and gets 4.
        size_t capacity = j->source_capacity + o->source_capacity;
        uint64_t *grown = static_cast<uint64_t *>(std::realloc(j->sources, capacity * sizeof(uint64_t)));
        if (!grown) tool_die_vek_error("memory exhausted");
        j->sources = grown;
        j->source_capacity = capacity;
      }
      std::memcpy(j->sources + j->source_count, o->sources, o->source_count * sizeof(uint64_t));
      j->source_count += o->source_count;
      unlink_arrow(picture, o);
      free_arrow(o);
    }
    o = following;
  }
}

// The span and the colour of every arrow, once its sources are all known.
void note_spans(dump_jump_picture *picture) {
  for (jump_arrow *j = picture->arrows; j; j = j->next) {
    j->low = span_low(j);
    j->high = span_high(j);
    uint8_t bytes[8];
    // Laid out lowest byte first by shifting, so a target gets the same colour whatever the byte
    // order of the host.
    for (int k = 0; k < 8; ++k) bytes[k] = (uint8_t)(j->target >> (8 * k));
    j->colour = (uint8_t)oahash_mix_bytes(bytes, 8, 0);
  }
}

// Shortest span first, at equal spans the lower one first, and otherwise
// in list order: what picking the first smallest of the rest for each place
// in turn gives.
void sort_arrows(dump_jump_picture *picture) {
  std::vector<jump_arrow *> order;
  for (jump_arrow *j = picture->arrows; j; j = j->next) order.push_back(j);
  // Short spans come first and so get the low levels beside the text; the stable sort keeps list
  // order for equal ones.
  std::stable_sort(order.begin(), order.end(), [](const jump_arrow *a, const jump_arrow *b) {
    const uint64_t sa = a->high - a->low, sb = b->high - b->low;
    return sa < sb || (sa == sb && a->low < b->low);
  });
  jump_arrow *previous = nullptr;
  for (jump_arrow *j : order) {
    j->prev = previous;
    j->next = nullptr;
    if (previous)
      previous->next = j;
    else
      picture->arrows = j;
    previous = j;
  }
}

// Packs the arrows into levels; returns the highest level (-1 when none).
int assign_levels(dump_jump_picture *picture) {
  int level = -1;
  for (jump_arrow *first = picture->arrows; first; first = first->next) {
    if (first->level >= 0) continue;
    // Each pass opens one level and gathers into it every later arrow that clashes with none
    // already there. With spans 0x10-0x14, 0x12-0x18 and 0x20-0x28, the first and third share
    // level 0, the second gets level 1, and 1 is returned.
    first->level = ++level;
    jump_arrow *group_end = first;
    for (jump_arrow *o = group_end->next; o;) {
      jump_arrow *following = o->next;
      bool clash = false;
      // The members of the level stand side by side from first to group_end, so this walk meets
      // each of them and nothing else.
      for (jump_arrow *g = first;; g = g->next) {
        if (spans_overlap(g, o)) {
          clash = true;
          break;
        }
        if (g == group_end) break;
      }
      if (!clash) {
        o->level = level;
        // An arrow right behind the group is already in place; any other is moved up to keep the
        // group contiguous.
        if (o != group_end->next) {
          unlink_arrow(picture, o);
          link_after(picture, group_end, o);
        }
        group_end = o;
      }
      o = following;
    }
    // The loop step then lands on the first arrow outside the group.
    first = group_end;
  }
  return level;
}

bool has_source(const jump_arrow *j, uint64_t address) {
  for (size_t i = 0; i < j->source_count; ++i)
    if (j->sources[i] == address) return true;
  return false;
}

bool has_source_below(const jump_arrow *j, uint64_t address) {
  for (size_t i = 0; i < j->source_count; ++i)
    if (j->sources[i] < address) return true;
  return false;
}

// The room one colour escape takes at most, its terminating zero included
// ("\033[38;5;231m").
constexpr int k_colour_room = 12;

char *put_text(char *o, const char *text) {
  const size_t n = std::strlen(text);
  std::memcpy(o, text, n);
  return o + n;
}

// Unlike span_high this leaves the target out, so the drawing can tell whether a source still lies
// beyond the target.
uint64_t highest_source(const jump_arrow *j) {
  uint64_t high = 0;
  for (size_t i = 0; i < j->source_count; ++i)
    if (j->sources[i] > high) high = j->sources[i];
  return high;
}

}  // namespace

int dump_silent_printf(void *, const char *, ...) { return 1; }

int dump_silent_styled_printf(void *, insn_text_style, const char *, ...) { return 1; }

namespace {

int silent_text(void *, insn_text_style, const char *, size_t) { return 1; }

void no_address(uint64_t, dis_context *) {}

}  // namespace

dump_printer_output dump_silence_printer(dis_context *ctx) {
  // Saved before the setters below overwrite the handlers; dump_restore_printer puts them back.
  dump_printer_output saved{ctx->out_stream,      ctx->out_plain,   ctx->out_styled,
                            ctx->out_styled_text, ctx->joined_text, ctx->show_address_fn};
  dis_set_output(ctx, nullptr, dump_silent_printf, dump_silent_styled_printf);
  // The joined form: the printer hands over as few runs as it can.
  dis_set_joined_text_output(ctx, silent_text);
  ctx->show_address_fn = no_address;
  return saved;
}

void dump_restore_printer(dis_context *ctx, const dump_printer_output &saved) {
  dis_set_output(ctx, saved.stream, saved.plain, saved.styled);
  if (saved.text) {
    if (saved.joined_text)
      dis_set_joined_text_output(ctx, saved.text);
    else
      dis_set_text_output(ctx, saved.text);
  }
  ctx->show_address_fn = saved.show_address;
}

// Runs the printer silently over the offsets from start up to end, then lays the arrows out. The
// result is the highest level, or -1 without arrows; drawing needs a max_level at least that high,
// or columns would go negative.
int dump_collect_jumps(dump_jump_picture *picture, dis_context *ctx, insn_printer_fn printer, uint64_t vma,
                       uint64_t start, uint64_t end, bool code_section, const dump_pending_relocs *pending) {
  dump_free_jumps(picture);
  const dump_printer_output saved = dump_silence_printer(ctx);
  const uint64_t units = ctx->octets_per_unit ? ctx->octets_per_unit : 1;
  // A local copy, so the caller's position in the relocations does not move.
  int64_t cursor = pending ? pending->cursor : 0;
  uint64_t previous_length = 1;
  for (uint64_t offset = start; offset < end;) {
    ctx->raw_bytes_per_line = 0;
    ctx->raw_bytes_per_group = 0;
    ctx->run_flags = (g_dump.wide ? DIS_RUN_WIDE : 0) | (g_dump.disassemble_all ? DIS_RUN_ALL_SECTIONS : 0) |
                     (g_dump.machine ? DIS_RUN_USER_MACHINE : 0);
    if (pending && ctx->wants_relocs && !(pending->handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC))) {
      // The cursor only moves forward, which needs the relocations in ascending address order.
      const uint64_t here = pending->reloc_offset + offset;
      while (cursor < pending->count && pending->relocs[cursor]->address < here) ++cursor;
      // The length of this instruction is not known before decoding, so the previous one stands in
      // for it. After a 4-unit instruction, with here at 0x10, a relocation at 0x12 sets the flag
      // and one at 0x14 does not.
      if (cursor < pending->count && pending->relocs[cursor]->address - here < previous_length)
        ctx->run_flags |= DIS_RUN_RELOC_INSIDE;
    }
    if (!g_dump.disassemble_all && code_section) {
      ctx->stop_address = vma + end;
      ctx->stop_section_offset = end;
    }
    // Cleared before each call, so that a target left from an earlier instruction is not taken for
    // this one.
    ctx->info_valid = 0;
    const uint64_t address = vma + offset;
    int32_t length = printer(address, ctx);
    // The end is exclusive: with vma 0x1000, start 0 and end 0x40, a target of 0x103f is kept and
    // 0x1040 is dropped.
    if (ctx->info_valid && ctx->insn_kind >= DIS_INSN_JUMP && ctx->insn_kind <= 5 &&
        ctx->branch_target >= vma + start && ctx->branch_target < vma + end)
      add_arrow(picture, address, ctx->branch_target);
    ctx->stop_address = 0;
    // A negative length, or one under a whole unit, would not move offset forward. The scan stops
    // and the jumps found so far are still laid out.
    if (length < (int32_t)units) break;
    previous_length = (uint64_t)length / units;
    offset += previous_length;
  }
  dump_restore_printer(ctx, saved);
  // The order matters: spans need the merged sources, sorting needs the spans, and the levels are
  // packed from the sorted list.
  merge_arrows(picture);
  note_spans(picture);
  sort_arrows(picture);
  const int levels = assign_levels(picture);
  size_t order = 0;
  for (jump_arrow *j = picture->arrows; j; j = j->next) {
    // Numbered only now, because assign_levels moves arrows about.
    j->order = order++;
    picture->waiting.push_back(j);
  }
  std::stable_sort(picture->waiting.begin(), picture->waiting.end(),
                   [](const jump_arrow *a, const jump_arrow *b) { return a->low < b->low; });
  return levels;
}

// The waiting and active lists only borrow the arrows, so they are emptied along with the list
// that owns them.
void dump_free_jumps(dump_jump_picture *picture) {
  picture->waiting.clear();
  picture->next_waiting = 0;
  picture->active = nullptr;
  while (picture->arrows) {
    jump_arrow *j = picture->arrows;
    unlink_arrow(picture, j);
    free_arrow(j);
  }
}

// Each cell takes at most one escape and one character; the 5 covers the last reset and the
// closing space. For max_level 1 that is 6 * 13 + 5 = 83.
size_t dump_jump_line_room(int max_level) { return (size_t)(3 * max_level + 3) * (k_colour_room + 1) + 5; }

// Must be called with ascending addresses, since arrows are taken from waiting once and dropped
// when passed. text and colour each need width + 1 bytes; out gets no terminator, only the
// returned count.
size_t dump_draw_jumps(dump_jump_picture *picture, uint64_t address, int max_level, char *text, uint8_t *colour,
                       char *out) {
  const int width = 3 * max_level + 3;
  for (int c = 0; c < width; ++c) {
    text[c] = ' ';
    colour[c] = 0;
  }
  text[width] = 0;
  colour[width] = 0;
  // The arrows whose span the lines reach now join the active ones, in
  // drawing order.
  while (picture->next_waiting < picture->waiting.size() && picture->waiting[picture->next_waiting]->low <= address) {
    jump_arrow *j = picture->waiting[picture->next_waiting++];
    // Drawing order decides who wins a cell, as later arrows mostly fill blanks only.
    jump_arrow **at = &picture->active;
    while (*at && (*at)->order < j->order) at = &(*at)->active_next;
    j->active_next = *at;
    *at = j;
  }
  for (jump_arrow **at = &picture->active; *at;) {
    jump_arrow *j = *at;
    const uint64_t low = j->low, high = j->high;
    if (high < address) {
      // The lines have passed it (it is freed with the picture).
      *at = j->active_next;
      continue;
    }
    at = &j->active_next;
    const uint8_t col = j->colour;
    // Three columns per level, counted from the right: with max_level 2, level 0 starts at column
    // 6 and level 2 at column 0.
    const int p = 3 * max_level - 3 * j->level;
    const bool is_source = has_source(j, address);
    const bool is_target = address == j->target;
    if (is_source || is_target) {
      // Only blanks are filled, so the line passes behind the verticals of arrows drawn earlier.
      for (int c = p + 1; c < width - 1; ++c)
        if (text[c] == ' ') {
          text[c] = '-';
          colour[c] = col;
        }
      // The last column shows '-' for a jump leaving and '>' for one arriving; when different
      // arrows do both at this address it becomes 'X'.
      char &last = text[width - 1];
      if (last == ' ') {
        last = is_source ? '-' : '>';
        colour[width - 1] = col;
      } else if (last == (is_source ? '>' : '-')) {
        last = 'X';
        colour[width - 1] = col;
      }
      if (text[p] == ' ') {
        // A corner marks an end of the span, ',' at the top and '\'' at the bottom; '+' is a
        // further source joining in between.
        if (is_source) {
          if (j->target < address)
            text[p] = address == high ? '\'' : '+';
          else
            text[p] = address == low ? ',' : '+';
        } else {
          // With sources at 0x10 and 0x30, a target at 0x20 is reached from both sides and gets
          // '>'.
          if (!has_source_below(j, address))
            text[p] = ',';
          else if (address < highest_source(j))
            text[p] = '>';
          else
            text[p] = '\'';
        }
        colour[p] = col;
      }
    } else if (text[p] == ' ') {
      text[p] = '|';
      colour[p] = col;
    }
  }
  char *o = out;
  if (!g_dump.visualize_jumps_color) {
    std::memcpy(o, text, (size_t)width);
    o += width;
    *o++ = ' ';
    return (size_t)(o - out);
  }
  uint8_t current = 0;
  for (int c = 0; c < width; ++c) {
    // An escape is written only where the colour changes; 0 stands for the terminal's default.
    if (colour[c] != current) {
      current = colour[c];
      if (!current)
        o = put_text(o, "\033[0m");
      else if (g_dump.visualize_jumps_extended)
        o += std::snprintf(o, k_colour_room, "\033[38;5;%dm", 124 + current % 108);
      else
        o += std::snprintf(o, k_colour_room, "\033[%dm", 31 + current % 7);
    }
    *o++ = text[c];
  }
  // Keeps the colour from running into whatever is printed after the picture.
  if (current) o = put_text(o, "\033[0m");
  *o++ = ' ';
  return (size_t)(o - out);
}
