// Merging the resource trees of a PE link's inputs into one ".rsrc"
// (Microsoft "PE Format", "The .rsrc Section").
//
// After the final link the output's ".rsrc" holds the inputs' trees one
// after the other. Each is measured and parsed, the root lists of all trees
// are joined, equal entries are merged level by level (string tables string
// by string, a default-language manifest giving way to another), and the
// merged tree is written back in place: tables and entries, then the data
// entries, then the name strings, then the data.
//
// Traps: every offset a tree holds is checked against the section; at most
// three directory levels are followed (type, name, language), deeper is
// corrupt; the new tree is measured before it is written and must fill
// exactly the size it measured.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/reader.h"
#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

constexpr const char k_peigen[] = "peXXigen";
// In an entry's second word this bit marks a subdirectory offset, and without it the word is the
// offset of a data entry. In the first word of a named entry it marks an offset to the name
// string. The remaining 31 bits count from the start of the tree.
constexpr uint32_t k_high_bit = 0x80000000u;
constexpr int k_max_levels = 3;
constexpr uint32_t k_type_string = 6;
constexpr uint32_t k_type_manifest = 24;

struct rsrc_directory;
struct rsrc_entry;

// The size repeats data.size(), and the writer copies that many bytes from data, so code that
// replaces the data must set size too, as merge_strings does.
struct rsrc_leaf {
  uint32_t size;
  uint32_t codepage;
  std::vector<unsigned char> data;
};

// Named and numbered entries stay in separate lists because the table format counts them
// separately and places the named ones first. Following entry and then that entry's parent climbs
// one level, which is how the merger learns the type and name above a leaf.
struct rsrc_directory {
  uint32_t characteristics = 0;
  uint32_t time = 0;
  uint16_t major = 0;
  uint16_t minor = 0;
  std::vector<rsrc_entry *> names;
  std::vector<rsrc_entry *> ids;
  rsrc_entry *entry = nullptr;  // the entry it hangs from; null for a root
};

// is_name selects between name and id, and is_dir selects between dir and leaf; the pointer not
// selected stays null. parent is the directory whose list holds the entry, so moving an entry to
// another list means updating it.
struct rsrc_entry {
  bool is_name = false;
  std::vector<uint16_t> name;
  uint32_t id = 0;
  bool is_dir = false;
  rsrc_directory *dir = nullptr;
  rsrc_leaf *leaf = nullptr;
  rsrc_directory *parent = nullptr;
};

// Owns every record of one merge.
struct rsrc_arena {
  // Records point at each other with raw pointers. Each is allocated separately, so those pointers
  // survive growth of these vectors, and records dropped by a merge stay valid until the arena
  // goes.
  std::vector<std::unique_ptr<rsrc_directory>> dirs;
  std::vector<std::unique_ptr<rsrc_entry>> entries;
  std::vector<std::unique_ptr<rsrc_leaf>> leaves;
  rsrc_directory *dir() { return dirs.emplace_back(new rsrc_directory).get(); }
  rsrc_entry *entry() { return entries.emplace_back(new rsrc_entry).get(); }
  rsrc_leaf *leaf() { return leaves.emplace_back(new rsrc_leaf).get(); }
};

// The size reaches the section's end rather than the tree's end, so a range that fits here may
// still lie in the next input's tree. The caller of pe_rsrc_extent catches that by comparing the
// extent with the input's own size.
struct rsrc_piece {
  const unsigned char *data;  // the piece's start
  uint64_t size;              // bytes from the start to the section's end
  uint64_t rva_bias;          // the piece's address relative to ImageBase
};

uint32_t rsrc_u32(const unsigned char *p) { return static_cast<uint32_t>(vek_read_le32(p)); }
uint16_t rsrc_u16(const unsigned char *p) { return static_cast<uint16_t>(vek_read_le16(p)); }

// The furthest byte the table at OFFSET of PIECE references; false when
// something lies outside it or the tree is too deep.
bool pe_rsrc_extent(const rsrc_piece &piece, uint64_t offset, int level, uint64_t *end) {
  // Root, name and language tables are levels 0, 1 and 2, so a table at level 3 is refused. The
  // limit also ends the recursion when a subdirectory offset points back to a table already being
  // visited.
  if (level >= k_max_levels || !vek_fits(offset, 16, piece.size)) return false;
  const unsigned char *t = piece.data + offset;
  const uint64_t count = static_cast<uint64_t>(rsrc_u16(t + 12)) + rsrc_u16(t + 14);
  // Checking the whole entry array once lets the loop read each 8-byte entry without another
  // bounds test.
  if (!vek_fits_array(offset + 16, count, 8, piece.size)) return false;
  *end = std::max(*end, offset + 16 + count * 8);
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char *e = t + 16 + i * 8;
    const uint32_t name = rsrc_u32(e);
    const uint32_t value = rsrc_u32(e + 4);
    if (i < rsrc_u16(t + 12)) {
      // With the high bit set the rest is an offset into the tree: 0x80000048 gives 0x48. Without
      // it the value is taken as an RVA, and the piece's bias is subtracted. The parser repeats
      // this computation, so the two must stay in step.
      const uint64_t at = (name & k_high_bit) ? (name & ~k_high_bit) : static_cast<uint64_t>(name) - piece.rva_bias;
      if (!vek_fits(at, 2, piece.size)) return false;
      const uint64_t len = rsrc_u16(piece.data + at);
      if (!vek_fits(at + 2, len * 2, piece.size)) return false;
      *end = std::max(*end, at + 2 + len * 2);
    }
    if (value & k_high_bit) {
      if (!pe_rsrc_extent(piece, value & ~k_high_bit, level + 1, end)) return false;
    } else {
      // The offset of a data entry counts from the tree's start, but the address stored inside
      // that entry is an RVA, hence the different arithmetic below.
      if (!vek_fits(value, 16, piece.size)) return false;
      *end = std::max<uint64_t>(*end, value + 16);
      const uint64_t address = rsrc_u32(piece.data + value);
      const uint64_t size = rsrc_u32(piece.data + value + 4);
      // The first test keeps the subtraction from wrapping. With a bias of 0x5000, an address of
      // 0x5060 and a size of 0x20, the data starts at 0x60 in the piece and raises the extent to
      // at least 0x80.
      if (address < piece.rva_bias || !vek_fits(address - piece.rva_bias, size, piece.size)) return false;
      *end = std::max(*end, address - piece.rva_bias + size);
    }
  }
  return true;
}

// Reads without any bounds checks, so pe_rsrc_extent must have accepted the same piece first. It
// returns a directory owned by the arena, whose entries keep the file's order.
rsrc_directory *pe_rsrc_parse_table(rsrc_arena &arena, const rsrc_piece &piece, uint64_t offset, int level,
                                 rsrc_entry *from) {
  const unsigned char *t = piece.data + offset;
  rsrc_directory *dir = arena.dir();
  dir->characteristics = rsrc_u32(t);
  dir->time = rsrc_u32(t + 4);
  dir->major = rsrc_u16(t + 8);
  dir->minor = rsrc_u16(t + 10);
  dir->entry = from;
  const uint32_t named = rsrc_u16(t + 12);
  const uint32_t count = named + rsrc_u16(t + 14);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *e = t + 16 + static_cast<uint64_t>(i) * 8;
    const uint32_t name = rsrc_u32(e);
    const uint32_t value = rsrc_u32(e + 4);
    rsrc_entry *entry = arena.entry();
    entry->parent = dir;
    entry->is_name = i < named;
    if (entry->is_name) {
      const uint64_t at = (name & k_high_bit) ? (name & ~k_high_bit) : static_cast<uint64_t>(name) - piece.rva_bias;
      const uint16_t len = rsrc_u16(piece.data + at);
      for (uint16_t k = 0; k < len; ++k) entry->name.push_back(rsrc_u16(piece.data + at + 2 + k * 2u));
      dir->names.push_back(entry);
    } else {
      entry->id = name;
      dir->ids.push_back(entry);
    }
    if (value & k_high_bit) {
      entry->is_dir = true;
      entry->dir = pe_rsrc_parse_table(arena, piece, value & ~k_high_bit, level + 1, entry);
    } else {
      rsrc_leaf *leaf = arena.leaf();
      const unsigned char *d = piece.data + value;
      // This cannot wrap, because the extent pass refused addresses below the bias.
      const uint64_t at = rsrc_u32(d) - piece.rva_bias;
      leaf->size = rsrc_u32(d + 4);
      leaf->codepage = rsrc_u32(d + 8);
      // The bytes are copied, so the parsed tree does not depend on the section buffer.
      leaf->data.assign(piece.data + at, piece.data + at + leaf->size);
      entry->leaf = leaf;
    }
  }
  return dir;
}

// A code point of NAME at *I (surrogate pairs combined, an unpaired one
// U+FFFD), lower-cased for ASCII letters.
uint32_t rsrc_next_char(const std::vector<uint16_t> &name, size_t *i) {
  uint32_t c = name[(*i)++];
  if (c >= 0xd800 && c < 0xdc00) {
    if (*i < name.size() && name[*i] >= 0xdc00 && name[*i] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (name[(*i)++] - 0xdc00u);
    } else {
      c = 0xfffd;
    }
  } else if (c >= 0xdc00 && c < 0xe000) {
    c = 0xfffd;
  }
  if (c < 0x80 && c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return c;
}

// Returns a negative, zero or positive order. Names differing only in ASCII case compare equal, so
// "Icon" and "ICON" are merged and the surviving entry keeps its own spelling.
int rsrc_compare(const rsrc_entry *a, const rsrc_entry *b, bool names) {
  if (!names) return a->id < b->id ? -1 : a->id > b->id ? 1 : 0;
  // The two indexes can drift apart, since a surrogate pair takes two units in one name where the
  // other has a single unit.
  size_t i = 0, j = 0;
  while (i < a->name.size() && j < b->name.size()) {
    const uint32_t x = rsrc_next_char(a->name, &i), y = rsrc_next_char(b->name, &j);
    if (x != y) return x < y ? -1 : 1;
  }
  // Reached once a name has run out with no difference found; the shorter one sorts first, so "AB"
  // precedes "ABC". Lengths count UTF-16 units, not code points.
  const size_t la = a->name.size(), lb = b->name.size();
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// Keeps the low byte of each unit, which is enough for the error text it is used in but not for
// comparing names.
std::string rsrc_ascii(const std::vector<uint16_t> &name) {
  std::string s;
  for (uint16_t u : name) s += static_cast<char>(u & 0xff);
  return s;
}

// Null for an ID not listed, such as 13; the duplicate-leaf message then shows the hexadecimal ID
// alone.
const char *rsrc_type_name(uint32_t id) {
  switch (id) {
    case 1: return "CURSOR";
    case 2: return "BITMAP";
    case 3: return "ICON";
    case 4: return "MENU";
    case 5: return "DIALOG";
    case 6: return "STRING";
    case 7: return "FONTDIR";
    case 8: return "FONT";
    case 9: return "ACCELERATOR";
    case 10: return "RCDATA";
    case 11: return "MESSAGETABLE";
    case 12: return "GROUP_CURSOR";
    case 14: return "GROUP_ICON";
    case 16: return "VERSION";
    case 17: return "DLGINCLUDE";
    case 19: return "PLUGPLAY";
    case 20: return "VXD";
    case 21: return "ANICURSOR";
    case 22: return "ANIICON";
    case 23: return "HTML";
    case 24: return "MANIFEST";
    case 240: return "DLGINIT";
    case 241: return "TOOLBAR";
    default: return nullptr;
  }
}

// The entry a directory hangs from, or null.
rsrc_entry *rsrc_up(rsrc_directory *dir) { return dir ? dir->entry : nullptr; }

// Joins entries in place and stops at the first conflict. A list is sorted when it is a root list
// or belongs to two merged directories; a subdirectory found in a single input keeps its original
// order.
class rsrc_merger {
 public:
  bool failed = false;

  // Reports the first conflict and suppresses later ones. It does not set the library's error
  // code; pe_rsrc_merge does that once it sees failed.
  void fail(const char *text) {
    if (!failed) _vek_report_error("%s", text);
    failed = true;
  }

  // Sorts and merges LIST of DIR: passes over neighbours until one changes
  // nothing, equal neighbours merged as they meet.
  void pe_rsrc_sort_entries(std::vector<rsrc_entry *> &list, bool names, rsrc_directory *dir) {
    bool changed = true;
    while (changed && !failed) {
      changed = false;
      // The index is advanced in the body, because after a merge the same A must be compared with
      // its new neighbour. IDs 3, 1, 3 become 1, 3, 3 by a swap, then 1, 3 by a merge, and a
      // second pass finds nothing to change.
      for (size_t i = 0; i + 1 < list.size() && !failed;) {
        rsrc_entry *a = list[i], *b = list[i + 1];
        const int c = rsrc_compare(a, b, names);
        // Swapping only on a strict difference keeps equal entries in input order, so A is the one
        // from the earlier input and its properties win where the merge keeps one side.
        if (c > 0) {
          list[i] = b;
          list[i + 1] = a;
          changed = true;
          ++i;
          continue;
        }
        if (c < 0) {
          ++i;
          continue;
        }
        // Equal neighbours: B goes, whatever of it survives joins A.
        if (a->is_dir != b->is_dir) return fail(".rsrc merge failure: a directory matches a leaf");
        if (a->is_dir) {
          if (!merge_dirs(a, b, dir)) return;
        } else if (!merge_leaves(a, b, dir)) {
          return;
        }
        // B leaves the list but remains owned by the arena; its children may already hang from A.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i + 1));
        changed = true;
      }
    }
  }

 private:
  // True for a directory whose sole entry has the numeric language ID 0.
  static bool only_default_language(const rsrc_directory *d) {
    return d->names.empty() && d->ids.size() == 1 && d->ids[0]->id == 0;
  }

  // Leaves the union of both directories under A, or reports a conflict and returns false.
  // Timestamps may differ; A's is kept, except where a manifest directory is replaced whole.
  bool merge_dirs(rsrc_entry *a, rsrc_entry *b, rsrc_directory *dir) {
    rsrc_directory *x = a->dir, *y = b->dir;
    if (x->characteristics != y->characteristics) {
      fail(".rsrc merge failure: dirs with differing characteristics");
      return false;
    }
    if (x->major != y->major || x->minor != y->minor) {
      fail(".rsrc merge failure: differing directory versions");
      return false;
    }
    rsrc_entry *type = rsrc_up(dir);
    // Matches name ID 1 directly below type 24 at the root: DIR hangs from the type entry, and
    // that entry's parent has no entry above it. Such manifests are chosen whole instead of having
    // their languages combined.
    if (!a->is_name && a->id == 1 && type && !type->is_name && type->id == k_type_manifest && !rsrc_up(type->parent)) {
      // A language-neutral manifest in A yields to whatever B has, even another neutral one.
      // Otherwise B must be the neutral one to be dropped, and two specific manifests are a
      // conflict.
      if (only_default_language(x)) {
        a->dir = y;
        // The back link must follow the swap, or climbing from Y's entries would reach the
        // discarded B.
        y->entry = a;
        return true;
      }
      if (only_default_language(y)) return true;
      fail(".rsrc merge failure: multiple non-default manifests");
      return false;
    }
    // Children move with their parent pointer changed to X, so that climbing from them reaches A.
    // Sorting X afterwards brings equal children together and recurses into them.
    for (rsrc_entry *e : y->names) {
      e->parent = x;
      x->names.push_back(e);
    }
    for (rsrc_entry *e : y->ids) {
      e->parent = x;
      x->ids.push_back(e);
    }
    if (x->names.size() > 1) pe_rsrc_sort_entries(x->names, true, x);
    if (!failed && x->ids.size() > 1) pe_rsrc_sort_entries(x->ids, false, x);
    return !failed;
  }

  bool merge_leaves(rsrc_entry *a, rsrc_entry *b, rsrc_directory *dir) {
    // DIR is the language table for a tree of full depth, so the entry above it is the name and
    // the one above that is the type. Both are needed to tell string tables apart and to word the
    // conflict.
    rsrc_entry *name = rsrc_up(dir);
    rsrc_entry *type = name ? rsrc_up(name->parent) : nullptr;
    const bool string_table = type && !type->is_name && type->id == k_type_string;
    if (string_table) return merge_strings(a->leaf, b->leaf, name);
    if (type && !type->is_name && type->id == k_type_manifest && name && !name->is_name && name->id == 1) return true;
    // A leaf that hangs higher than the language level has no type or name to print, so the plain
    // message is used.
    if (!type || !name) {
      fail(".rsrc merge failure: duplicate leaf");
      return false;
    }
    std::string text = "type: ";
    if (type->is_name) {
      text += rsrc_ascii(type->name);
    } else {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%x", type->id);
      text += buf;
      if (const char *known = rsrc_type_name(type->id)) text += std::string(" (") + known + ")";
    }
    text += " name: ";
    if (name->is_name) {
      text += rsrc_ascii(name->name);
    } else {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%x", name->id);
      text += buf;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, " lang: %x", a->is_name ? 0u : a->id);
    text += buf;
    fail((".rsrc merge failure: duplicate leaf: " + text).c_str());
    return false;
  }

  // The sixteen length-prefixed strings of a string-table leaf; false when
  // they do not fit.
  static bool split_strings(const rsrc_leaf *leaf, std::vector<std::vector<uint16_t>> *out) {
    out->assign(16, {});
    uint64_t at = 0;
    const uint64_t size = leaf->data.size();
    for (int i = 0; i < 16; ++i) {
      // Ending exactly at the size is accepted and leaves the remaining strings empty, while a
      // single stray byte is refused. Bytes after the sixteenth string are ignored.
      if (!vek_fits(at, 2, size)) return at == size;  // a short table ends early
      const uint64_t len = rsrc_u16(leaf->data.data() + at);
      if (!vek_fits(at + 2, len * 2, size)) return false;
      for (uint64_t k = 0; k < len; ++k) (*out)[i].push_back(rsrc_u16(leaf->data.data() + at + 2 + k * 2));
      at += 2 + len * 2;
    }
    return true;
  }

  // Combines two blocks slot by slot: an empty slot takes the other side's string, and two
  // different non-empty strings are a conflict. The result replaces A's data, and A's code page is
  // kept.
  bool merge_strings(rsrc_leaf *a, rsrc_leaf *b, rsrc_entry *name) {
    std::vector<std::vector<uint16_t>> x, y;
    if (!split_strings(a, &x) || !split_strings(b, &y)) {
      fail(".rsrc merge failure: duplicate leaf");
      return false;
    }
    // Block N holds string IDs from (N - 1) * 16, so in block 7 slot 3 is reported as string 99.
    const uint32_t base = name && !name->is_name && name->id > 0 ? (name->id - 1) * 16 : 0;
    for (int i = 0; i < 16; ++i) {
      if (!x[i].empty() && !y[i].empty() && x[i] != y[i]) {
        char text[96];
        std::snprintf(text, sizeof text, ".rsrc merge failure: duplicate string resource: %u", base + i);
        fail(text);
        return false;
      }
      if (x[i].empty()) x[i] = y[i];
    }
    // All sixteen slots are written, empty ones as a zero length, so the new leaf takes at least
    // 32 bytes even if both inputs ended early.
    a->data.clear();
    for (const auto &s : x) {
      a->data.push_back(static_cast<unsigned char>(s.size()));
      a->data.push_back(static_cast<unsigned char>(s.size() >> 8));
      for (uint16_t u : s) {
        a->data.push_back(static_cast<unsigned char>(u));
        a->data.push_back(static_cast<unsigned char>(u >> 8));
      }
    }
    a->size = static_cast<uint32_t>(a->data.size());
    return true;
  }
};

uint64_t rsrc_round8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

// Byte totals of the four regions in their output order. Their running sums become the writer's
// starting offsets.
struct rsrc_sizes {
  uint64_t tables = 0, leaves = 0, strings = 0, data = 0;
};

// Adds up what rsrc_writer will emit, so a change to the layout must be made in both. A root, type
// and name table with one entry each and a 5-byte leaf need 3 * 24 = 72 bytes of tables, 16 for
// the data entry and 8 of data, 96 in total.
void pe_rsrc_measure(const rsrc_directory *dir, rsrc_sizes *sizes) {
  sizes->tables += 16 + 8 * (dir->names.size() + dir->ids.size());
  for (const auto *list : {&dir->names, &dir->ids}) {
    for (const rsrc_entry *e : *list) {
      if (e->is_name) sizes->strings += 2 + 2 * e->name.size();
      if (e->is_dir) {
        pe_rsrc_measure(e->dir, sizes);
      } else {
        sizes->leaves += 16;
        sizes->data += rsrc_round8(e->leaf->size);
      }
    }
  }
}

// Four cursors, each an offset from start, move through their own regions during one depth-first
// walk. No bounds are checked here, so the buffer must hold the measured total.
struct rsrc_writer {
  unsigned char *start;
  uint64_t next_table, next_leaf, next_string, next_data;
  uint64_t rva_bias;

  void table(const rsrc_directory *dir) {
    unsigned char *t = start + next_table;
    vek_write_le32(dir->characteristics, t);
    vek_write_le32(dir->time, t + 4);
    vek_write_le16(dir->major, t + 8);
    vek_write_le16(dir->minor, t + 10);
    vek_write_le16(dir->names.size(), t + 12);
    vek_write_le16(dir->ids.size(), t + 14);
    uint64_t at = next_table + 16;
    // The table's own entries are reserved before any child is written, because entry() places a
    // subdirectory at next_table.
    next_table = at + 8 * (dir->names.size() + dir->ids.size());
    for (const auto *list : {&dir->names, &dir->ids})
      for (const rsrc_entry *e : *list) {
        entry(at, e);
        at += 8;
      }
  }

  void entry(uint64_t where, const rsrc_entry *e) {
    unsigned char *p = start + where;
    if (e->is_name) {
      // The offset is stored before next_string moves, so it points at the length word written
      // next.
      vek_write_le32(k_high_bit | next_string, p);
      vek_write_le16(e->name.size(), start + next_string);
      for (size_t k = 0; k < e->name.size(); ++k) vek_write_le16(e->name[k], start + next_string + 2 + 2 * k);
      next_string += 2 + 2 * e->name.size();
    } else {
      vek_write_le32(e->id, p);
    }
    if (e->is_dir) {
      vek_write_le32(k_high_bit | next_table, p + 4);
      table(e->dir);
    } else {
      vek_write_le32(next_leaf, p + 4);
      unsigned char *d = start + next_leaf;
      // The data entry stores an RVA, unlike the offsets in the tables, so the output section's
      // bias is added back.
      vek_write_le32(next_data + rva_bias, d);
      vek_write_le32(e->leaf->size, d + 4);
      vek_write_le32(e->leaf->codepage, d + 8);
      vek_write_le32(0, d + 12);
      next_leaf += 16;
      if (e->leaf->size) std::memcpy(start + next_data, e->leaf->data.data(), e->leaf->size);
      // Each leaf starts on an 8-byte boundary of the section while its recorded size stays exact;
      // the gap keeps the zeros the buffer was filled with.
      next_data += rsrc_round8(e->leaf->size);
    }
  }
};

}  // namespace

// Returns nothing: conflicts and corrupt input are reported and recorded through the error code,
// and the section is written only at the very end, so an early return leaves the linked contents
// as they were.
void pe_rsrc_merge(vek *output, vek_link_params *info) {
  vek_section_record *section = vek_lookup_section(output, ".rsrc");
  pe_private_data *pe = pe_data(output);
  if (!section || !pe) return;
  // A non-zero input_size can only lower the bound. The same figure limits the cutting, the new
  // tree and the final write.
  const uint64_t size = section->input_size ? std::min(section->input_size, section->size) : section->size;
  if (size == 0) return;

  // These sizes are the only record of where one tree ends and the next begins, so they must be
  // collected in the order in which the trees lie in the output.
  std::vector<uint64_t> sizes;
  for (vek *file = info->first_input; file && file != output; file = static_cast<vek *>(file->link_ref)) {
    if (file->format != VEK_FORMAT_OBJECT) continue;
    vek_section_record *s = vek_lookup_section(file, ".rsrc");
    if (!s || coff_section_discarded(s) || (s->flags & VEK_SECF_EXCLUDE) || !s->out_section) continue;
    if (s->size == 0) _vek_assert_failed(k_peigen, 4264);
    sizes.push_back(s->size);
  }
  // With fewer than two trees there is nothing to join, and the section stays as linked.
  if (sizes.size() < 2) return;

  unsigned char *contents = nullptr;
  if (!vek_malloc_and_get_section(output, section, &contents)) return;
  // Frees the buffer on every return below. The pieces point into it, so it must outlive the
  // parsing.
  std::unique_ptr<unsigned char, void (*)(void *)> owned(contents, std::free);
  const uint64_t section_bias = section->vma - pe->optional_header.image_base;

  // Cut the contents into the inputs' trees.
  std::vector<rsrc_piece> pieces;
  uint64_t at = 0;
  while (at < size) {
    rsrc_piece piece{contents + at, size - at, section_bias + at};
    uint64_t end = 0;
    if (!pe_rsrc_extent(piece, 0, 0, &end)) {
      _vek_report_error("%pB: .rsrc merge failure: corrupt .rsrc section", output);
      vek_set_error(VEK_ERR_TRUNCATED);
      return;
    }
    // The count is tested first so that the index is valid. An extent beyond the input's own size
    // means the tree reaches into its neighbour or the cut has lost its place.
    if (pieces.size() >= sizes.size() || sizes[pieces.size()] < end) {
      _vek_report_error("%pB: .rsrc merge failure: unexpected .rsrc size", output);
      vek_set_error(VEK_ERR_TRUNCATED);
      return;
    }
    pieces.push_back(piece);
    // Steps by the input's section size rather than the extent, which skips any bytes after the
    // tree's last referenced one.
    at += sizes[pieces.size() - 1];
  }
  if (pieces.size() != sizes.size()) {
    _vek_assert_failed(k_peigen, 4306);
    return;
  }

  rsrc_arena arena;
  // The joined root has no entry above it, and that null ends every climb. Its header fields come
  // from the first tree; those of the other roots are dropped without comparison.
  rsrc_directory *root = arena.dir();
  bool first = true;
  for (const rsrc_piece &piece : pieces) {
    rsrc_directory *tree = pe_rsrc_parse_table(arena, piece, 0, 0, nullptr);
    if (first) {
      root->characteristics = tree->characteristics;
      root->time = tree->time;
      root->major = tree->major;
      root->minor = tree->minor;
      first = false;
    }
    for (rsrc_entry *e : tree->names) {
      e->parent = root;
      root->names.push_back(e);
    }
    for (rsrc_entry *e : tree->ids) {
      e->parent = root;
      root->ids.push_back(e);
    }
  }
  rsrc_merger merger;
  // Only the root lists need a call here, since equal directories are merged recursively from
  // inside the sort.
  if (root->names.size() > 1) merger.pe_rsrc_sort_entries(root->names, true, root);
  if (!merger.failed && root->ids.size() > 1) merger.pe_rsrc_sort_entries(root->ids, false, root);
  if (merger.failed) {
    vek_set_error(VEK_ERR_TRUNCATED);
    return;
  }

  rsrc_sizes measured;
  pe_rsrc_measure(root, &measured);
  // Name strings have a length that is only a multiple of two, so their region is padded to let
  // the data start on an 8-byte boundary.
  const uint64_t strings = rsrc_round8(measured.strings);
  const uint64_t total = measured.tables + measured.leaves + strings + measured.data;
  // Merging usually shrinks the tree, but 8-byte padding, or data that two leaves shared in an
  // input and now have separately, can make it larger. The section cannot grow at this point.
  if (total > size) {
    _vek_report_error("%pB: .rsrc merge failure: unexpected .rsrc size", output);
    vek_set_error(VEK_ERR_TRUNCATED);
    return;
  }
  std::vector<unsigned char> out(size, 0);
  // In the 96-byte example, tables start at 0, data entries and strings at 72 and 88, and data at
  // 88, as there are no strings.
  rsrc_writer w{out.data(), 0, measured.tables, measured.tables + measured.leaves,
                measured.tables + measured.leaves + strings, section_bias};
  w.table(root);
  // A tree that does not fill what was measured is not written.
  if (w.next_table != measured.tables) {
    _vek_assert_failed(k_peigen, 3625);
    return;
  }
  if (w.next_data != total) {
    _vek_assert_failed(k_peigen, 3642);
    return;
  }
  // Writes all of the old length, so the zeros after the new tree overwrite what was left of the
  // separate trees. The section's size is not changed.
  vek_section_put_bytes(output, section, out.data(), 0, size);
}
