// Merging of GNU build-attribute notes. Compilers leave one ELF note per
// attribute per address range in ".gnu.build.attributes" sections; the merge
// drops repeated and contained ranges, joins overlapping ranges of the same
// attribute and writes the survivors back in the same note format.
//
// The note format (all numbers in the input's data byte order): name size,
// description size, type (0x100 OPEN, 0x101 FUNC), the name padded to 4,
// and a description of 16 (two 8-byte addresses), 8 (two 4-byte addresses),
// 4 (a start only) or 0 bytes (the range of the previous note of the same
// type). Version marks in the names ("$\x011", "GA$\x012", "GA$\x013")
// tell which rules made the section; only version 3 notes are merged.
//
// Traps: every size comes from the file and is checked against the bytes
// left before use; both sorts are total orders, since qsort with an
// inconsistent comparison is undefined; a note written with an empty
// description takes its range from the previous note of its own type when
// read back, so that is the note its range is compared with.
#include "tools/strip/notes.h"

#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "util/basic.h"
#include "util/reader.h"
#include "vek/compress.h"
#include "vek/section.h"

namespace {

constexpr uint64_t k_note_header = 12;
// The smallest note: the header and a name of 2 bytes padded to 4.
constexpr uint64_t k_smallest_note = 16;
// Earlier notes compared with a new one without a delete or a join before
// the search gives up: keeps the merge near linear after the sort.
constexpr int k_note_search_limit = 18;

int note_compare_u64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The attribute name from byte 3 on (after "GA" and the value type), as a
// byte string: a common prefix is decided by the length.
int note_compare_attribute(const build_note *a, const build_note *b) {
  uint64_t la = a->name_size > 3 ? a->name_size - 3 : 0;
  uint64_t lb = b->name_size > 3 ? b->name_size - 3 : 0;
  uint64_t common = la < lb ? la : lb;
  if (common > 0) {
    int c = std::memcmp(a->name + 3, b->name + 3, common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return note_compare_u64(la, lb);
}

int note_type_rank(uint32_t type) { return type == BUILD_NOTE_OPEN ? 0 : type == BUILD_NOTE_FUNC ? 1 : 2; }

bool note_same_name(const build_note *a, const build_note *b) {
  return a->name_size == b->name_size && std::memcmp(a->name, b->name, a->name_size) == 0;
}

// Joins NOTE into EARLIER (both of one type): the earlier note covers both
// ranges and the new one goes. False for notes of different types.
bool note_try_join(build_note *earlier, build_note *note) {
  if (earlier->type != note->type) return false;
  if (note->start < earlier->start) earlier->start = note->start;
  if (note->end > earlier->end) earlier->end = note->end;
  note->type = 0;
  return true;
}

// The merge walk over notes sorted by name: see the rules at each step.
void note_merge_sorted(build_note *notes, uint64_t count) {
  build_note *last_survivor = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    build_note *note = &notes[i];
    if (note->type == 0) continue;
    if (note->start == note->end) {
      note->type = 0;
      continue;
    }
    build_note *from = last_survivor ? last_survivor : (i > 0 ? note - 1 : nullptr);
    int fruitless = 0;
    for (build_note *back = from; back && back >= notes; back = back > notes ? back - 1 : nullptr) {
      if (back->type == 0) continue;
      // Sorting put every note of one attribute together.
      if (!note_same_name(back, note)) break;
      if (back->start == note->start && back->end == note->end) {
        note->type = 0;
        break;
      }
      if (note->start >= back->start) {
        if (note->end <= back->end) {
          note->type = 0;  // contained in the earlier range
          break;
        }
        bool try_join;
        if (back->end >= note->start)
          try_join = true;  // overlapping or adjacent
        else
          try_join = back->end <= ~(uint64_t)0 - 15 && ((back->end + 15) & ~(uint64_t)15) < note->start;
        if (try_join && note_try_join(back, note)) break;
      } else if (back->end != note->end) {
        if (note_try_join(back, note)) break;
      }
      if (++fruitless >= k_note_search_limit) break;
    }
    if (note->type != 0) last_survivor = note;
  }
}

// Messages of a corrupt section: the library error becomes "bad value" and
// the report names the input section.
note_merge_outcome note_corrupt(vek *input, vek_section_record *section, const char *message) {
  vek_set_error(VEK_ERR_BAD_VALUE);
  tool_report_object_error(nullptr, input, section, "%s", message);
  return NOTE_MERGE_CORRUPT;
}

// True when SECTION carries relocations (a non-positive bound counts as
// none).
bool note_section_has_relocs(vek *input, vek_section_record *section) {
  int64_t bound = vek_section_reloc_bytes(input, section);
  if (bound <= 0) return false;
  if (!copier_input_symbols) return section->reloc_total != 0;
  auto **relocs = static_cast<vek_reloc **>(mem_alloc_or_die((size_t)bound));
  int64_t count = vek_read_section_relocs(input, section, relocs, copier_input_symbols);
  std::free(relocs);
  return count != 0;
}

// Writes the surviving notes (sorted by address) into OUT; the bytes
// written.
uint64_t note_write(vek *input, const build_note *notes, uint64_t count, uint8_t *out) {
  const vek_format_vector *t = input->target;
  const bool wide = vek_object_bits(input) == 64;
  const uint32_t desc_size = wide ? 16 : 8;
  // The range last written for each type: a note with the same range is
  // written without a description and takes it from there when read back.
  uint64_t last_start[2] = {0, 0}, last_end[2] = {0, 0};
  uint8_t *p = out;
  for (uint64_t i = 0; i < count; ++i) {
    const build_note *note = &notes[i];
    if (note->type == 0) break;  // deleted notes sort last
    int kind = note->type == BUILD_NOTE_OPEN ? 0 : 1;
    bool same = note->start == last_start[kind] && note->end == last_end[kind];
    t->data_store_32(note->name_size, p);
    t->data_store_32(same ? 0 : desc_size, p + 4);
    t->data_store_32(note->type, p + 8);
    p += k_note_header;
    std::memcpy(p, note->name, note->name_size);
    std::memset(p + note->name_size, 0, note->padded_name_size - note->name_size);
    p += note->padded_name_size;
    if (same) continue;
    if (wide) {
      t->data_store_64(note->start, p);
      t->data_store_64(note->end, p + 8);
    } else {
      t->data_store_32(note->start, p);
      t->data_store_32(note->end, p + 4);
    }
    p += desc_size;
    last_start[kind] = note->start;
    last_end[kind] = note->end;
  }
  return (uint64_t)(p - out);
}

}  // namespace

int build_note_order_by_name(const void *a, const void *b) {
  auto *x = static_cast<const build_note *>(a);
  auto *y = static_cast<const build_note *>(b);
  if (int c = note_compare_attribute(x, y)) return c;
  if (int c = note_compare_u64(x->start, y->start)) return c;
  if (int c = note_compare_u64(x->end, y->end)) return c;
  bool xo = x->type == BUILD_NOTE_OPEN, yo = y->type == BUILD_NOTE_OPEN;
  if (xo != yo) return xo ? -1 : 1;
  return note_compare_u64(x->index, y->index);
}

int build_note_order_by_address(const void *a, const void *b) {
  auto *x = static_cast<const build_note *>(a);
  auto *y = static_cast<const build_note *>(b);
  if (int c = note_type_rank(x->type) - note_type_rank(y->type)) return c;
  if (int c = note_compare_u64(x->start, y->start)) return c;
  if (int c = note_compare_u64(x->end, y->end)) return c;
  // The attribute byte of long names; a short name comes first.
  int kx = x->name_size > 4 ? (int)(signed char)x->name[3] : -129;
  int ky = y->name_size > 4 ? (int)(signed char)y->name[3] : -129;
  if (kx != ky) return kx < ky ? -1 : 1;
  return note_compare_u64(x->index, y->index);
}

note_merge_outcome merge_note_contents(vek *input, vek_section_record *section, uint8_t *contents, uint64_t size,
                                       uint64_t *new_size) {
  *new_size = size;
  if (note_section_has_relocs(input, section)) {
    if (copier_is_strip == 0)
      tool_warning("%s[%s]: Cannot merge - there are relocations against this section",
                   vek_get_archive_filename(input), section->name);
    return NOTE_MERGE_KEPT;
  }

  const vek_format_vector *t = input->target;
  auto *notes = static_cast<build_note *>(mem_calloc_or_die(size / k_smallest_note + 1, sizeof(build_note)));
  uint64_t count = 0;
  int versions[4] = {0, 0, 0, 0};
  uint64_t open_start = 0, open_end = 0, func_start = 0, func_end = 0;
  const char *error = nullptr;

  uint64_t offset = 0;
  while (size - offset >= k_note_header) {
    const uint8_t *p = contents + offset;
    uint64_t remain = size - offset;
    build_note *note = &notes[count];
    note->index = (uint32_t)count;
    note->name_size = (uint32_t)t->data_load_u32(p);
    note->desc_size = (uint32_t)t->data_load_u32(p + 4);
    note->type = (uint32_t)t->data_load_u32(p + 8);
    note->padded_name_size = ((uint64_t)note->name_size + 3) & ~(uint64_t)3;
    if (note->desc_size % 4 != 0) {
      error = "corrupt GNU build attribute note: description size not a factor of 4";
      break;
    }
    if (note->type != BUILD_NOTE_OPEN && note->type != BUILD_NOTE_FUNC) {
      error = "corrupt GNU build attribute note: wrong note type";
      break;
    }
    if (!vek_fits(k_note_header, note->padded_name_size, remain) ||
        !vek_fits(k_note_header + note->padded_name_size, note->desc_size, remain)) {
      error = "corrupt GNU build attribute note: note too big";
      break;
    }
    if (note->name_size < 2) {
      error = "corrupt GNU build attribute note: name too small";
      break;
    }
    note->name = p + k_note_header;
    note->desc = note->name + note->padded_name_size;
    const uint8_t *name = note->name;
    if (note->name_size > 2 && name[0] == '$' && name[1] == 1 && name[2] == '1') {
      ++versions[1];
    } else if (note->name_size > 4 && name[0] == 'G' && name[1] == 'A' && name[2] == '$' && name[3] == 1) {
      if (name[4] == '2')
        ++versions[2];
      else if (name[4] == '3')
        ++versions[3];
      else {
        error = "corrupt GNU build attribute note: unsupported version";
        break;
      }
    }
    uint64_t start = 0, end = 0;
    switch (note->desc_size) {
      case 16:
        start = t->data_load_u64(note->desc);
        end = t->data_load_u64(note->desc + 8);
        break;
      case 8:
        start = t->data_load_u32(note->desc);
        end = t->data_load_u32(note->desc + 4);
        break;
      case 4:
        start = t->data_load_u32(note->desc);
        end = ~(uint64_t)0;
        break;
      case 0:
        break;
      default:
        error = "corrupt GNU build attribute note: bad description size";
        break;
    }
    if (error) break;
    if (end < start) start = end;
    uint64_t &previous_start = note->type == BUILD_NOTE_OPEN ? open_start : func_start;
    uint64_t &previous_end = note->type == BUILD_NOTE_OPEN ? open_end : func_end;
    if (start == 0) start = previous_start;
    if (end == 0) end = previous_end;
    previous_start = start;
    previous_end = end;
    note->start = start;
    note->end = end;
    if (name[note->name_size - 1] != 0) {
      error = "corrupt GNU build attribute note: name not NUL terminated";
      break;
    }
    offset += k_note_header + note->padded_name_size + note->desc_size;
    ++count;
  }
  if (!error && offset != size) error = "corrupt GNU build attribute notes: excess data at end";

  note_merge_outcome outcome = NOTE_MERGE_DONE;
  if (error) {
    outcome = note_corrupt(input, section, error);
  } else if (versions[1] == 0 && versions[2] == 0 && versions[3] == 0) {
    tool_warning("%s[%s]: Warning: version note missing - assuming version 3", vek_get_archive_filename(input),
                 section->name);
  } else if ((versions[1] && (versions[2] || versions[3])) || (versions[2] && versions[3])) {
    outcome = note_corrupt(input, section, "bad GNU build attribute notes: multiple different versions");
  } else if (versions[3] == 0) {
    outcome = NOTE_MERGE_KEPT;  // version 1 or 2 notes follow other rules
  }

  if (outcome == NOTE_MERGE_DONE) {
    std::qsort(notes, count, sizeof(build_note), build_note_order_by_name);
    note_merge_sorted(notes, count);
    std::qsort(notes, count, sizeof(build_note), build_note_order_by_address);
    // A note grows by at most its description (0 to 16 bytes) when written
    // back, so twice the section always holds the result.
    auto *out = static_cast<uint8_t *>(mem_alloc_or_die(2 * size));
    uint64_t written = note_write(input, notes, count, out);
    if (written < size) {
      std::memcpy(contents, out, written);
      *new_size = written;
    }
    std::free(out);
  }
  std::free(notes);
  return outcome;
}

bool merge_build_notes(vek *input, vek *output, merged_note_record **list) {
  *list = nullptr;
  bool ok = true;
  for (vek_section_record *s = input->first_section; s; s = s->next) {
    if (!build_note_section_p(input, s) || !s->out_section || s->size == 0) continue;
    unsigned char *contents = nullptr;
    if (!vek_load_section_contents(input, s, &contents)) {
      tool_report_object_error(nullptr, input, s, "warning: could not load note section");
      std::free(contents);
      continue;
    }
    uint64_t size = s->size;
    note_merge_outcome outcome = merge_note_contents(input, s, contents, size, &size);
    if (outcome == NOTE_MERGE_CORRUPT) {
      std::free(contents);
      ok = false;
      continue;  // every corrupt section is reported
    }
    if (size != s->size && !vek_section_put_size(s->out_section, size)) {
      tool_report_object_error(nullptr, output, s, "warning: failed to set merged notes size");
      // The merged bytes replaced the start of the buffer: the section goes
      // out as it came in, read once more.
      size = s->size;
      if (!vek_load_section_contents(input, s, &contents)) {
        std::free(contents);
        continue;
      }
    }
    auto *record = static_cast<merged_note_record *>(mem_alloc_or_die(sizeof(merged_note_record)));
    record->input_section = s;
    record->contents = contents;
    record->size = size;
    record->next = *list;
    *list = record;
  }
  if (!ok) {
    while (merged_note_record *r = *list) {
      *list = r->next;
      std::free(r->contents);
      std::free(r);
    }
  }
  return ok;
}
