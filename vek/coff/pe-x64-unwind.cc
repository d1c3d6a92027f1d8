// The x64 function table (".pdata") of the PE private-header listing and
// the unwind information its entries point at (Microsoft "x64 exception
// handling": RUNTIME_FUNCTION, UNWIND_INFO and UNWIND_CODE).
//
// Traps: the table is checked first (ascending begin addresses, no address
// with bit 31) and a bad table is not decoded further. An unwind record has
// no length of its own: it runs to the next record that some entry names, so
// the records' addresses are collected and sorted once and each record's end
// is found by binary search. Operands of the codes are checked against the
// record's end before they are read; a version 2 record may begin with
// epilog codes whose offsets count back from the function's end.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vek/coff/coff.h"
#include "vek/coff/pe-print.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// Step of both passes over the table and the length checked before an entry is read; a shorter
// tail is left unread.
constexpr uint32_t k_entry_size = 12;
// Sorts after every collected unwind address, since those fit in 32 bits. It keeps the list
// non-empty and gives the highest record a "next" to find.
constexpr uint64_t k_end_marker = ~0ull;

// Ordered by the processor's register number, not by name. The indexes used are 4-bit fields, so
// they stay within the 16 entries.
constexpr const char *k_x64_registers[16] = {
    "rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",
};

// Operation number in the low four bits of a code's second byte; the high four bits carry its info
// value. Numbers 11 to 15 have no name here and print as unknown.
enum : uint8_t {
  UWOP_PUSH_NONVOL = 0,
  UWOP_ALLOC_LARGE = 1,
  UWOP_ALLOC_SMALL = 2,
  UWOP_SET_FPREG = 3,
  UWOP_SAVE_NONVOL = 4,
  UWOP_SAVE_NONVOL_FAR = 5,
  UWOP_EPILOG = 6,  // version 2; a 64-bit save in version 1
  UWOP_SAVE_MM_FAR = 7,
  UWOP_SAVE_XMM128 = 8,
  UWOP_SAVE_XMM128_FAR = 9,
  UWOP_PUSH_MACHFRAME = 10,
};

// Bits of the record's first byte above the 3-bit version. They decide what follows the codes: a
// chained function entry or a handler address.
enum : uint8_t {
  UNW_FLAG_EHANDLER = 1,
  UNW_FLAG_UHANDLER = 2,
  UNW_FLAG_CHAININFO = 4,
};

// One decoded table entry. All three fields are relative to the image base, which is added only
// when printing. An odd `unwind` refers to another table entry instead of a record.
struct pe_x64_runtime_function {
  uint32_t begin;
  uint32_t end;
  uint32_t unwind;
};

// The row label is an offset from `data`, not an address. With a count of 20 it prints a full row
// at 000 and four bytes at 010.
void pe_x64_hex_dump(FILE *stream, const unsigned char *data, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    if (i % 16 == 0) std::fprintf(stream, "\t  %03x:", (unsigned)i);
    std::fprintf(stream, " %02x", data[i]);
    if (i % 16 == 15) std::fprintf(stream, "\n");
  }
  // A full last row has already ended its line, so only a partial one needs a newline here.
  if (count % 16 != 0) std::fprintf(stream, "\n");
}

// The codes of one record. DATA holds LENGTH bytes, the record's fixed part
// and codes included.
void pe_x64_print_unwind_codes(FILE *stream, const unsigned char *data, uint64_t length, uint32_t version,
                               uint32_t count, uint32_t frame_register, uint32_t frame_offset,
                               uint64_t function_size) {
  // Shared by the epilog scan and the main loop, so the main loop starts at the first code the
  // scan did not consume.
  uint32_t i = 0;
  // Slots below `count` can be read without a check of their own, because the caller has verified
  // that the record holds all of them. Only operands are checked below.
  if (version == 2 && count > 0 && (data[5] & 15) == UWOP_EPILOG) {
    // The first epilog code holds the length shared by the epilogs. Nonzero info in it means one
    // epilog ends the function: size 0x50 and length 6 give pc 0x4a.
    const uint32_t epilog_length = data[4];
    std::fprintf(stream, "\tv2 epilog (length: %02x) at pc+:", epilog_length);
    if ((data[5] >> 4) != 0) std::fprintf(stream, " 0x%x", (unsigned)(function_size - epilog_length));
    for (i = 1; i < count && (data[4 + 2 * i + 1] & 15) == UWOP_EPILOG; ++i) {
      // A 12-bit distance back from the function's end, with its top four bits in the info field.
      // Bytes 34 16 give 0x134, so in a function of 0x200 bytes the epilog is at 0xcc.
      const uint32_t offset = (static_cast<uint32_t>(data[4 + 2 * i + 1] >> 4) << 8) | data[4 + 2 * i];
      if (offset == 0)
        std::fprintf(stream, " [pad]");
      else
        std::fprintf(stream, " 0x%x", (unsigned)(function_size - offset));
    }
    std::fprintf(stream, "\n");
  }
  // Set once the frame register code has been met; register saves listed after it in the array are
  // marked unexpected.
  bool frame_pointer_seen = false;
  // The operand of the code at slot I: N slots after it, little-endian.
  auto operand = [&](uint32_t slot, uint32_t slots, uint64_t *value) {
    // Skips the 4-byte header and every slot up to and including the code itself: for slot 2 the
    // operand starts at byte 10.
    const uint64_t at = 4 + 2ull * (slot + 1);
    // On failure `value` stays untouched and nothing is printed for the operand; the caller leaves
    // its switch and the check after the switch ends the listing.
    if (!vek_fits(at, 2ull * slots, length)) return false;
    *value = pe_bytes_at(data, length, at, 2 * slots);
    return true;
  };
  for (; i < count; ++i) {
    const uint32_t offset = data[4 + 2 * i];
    const uint32_t op = data[4 + 2 * i + 1] & 15;
    const uint32_t info = data[4 + 2 * i + 1] >> 4;
    std::fprintf(stream, "\t  pc+0x%02x: ", offset);
    bool unexpected = false;
    uint64_t value = 0;
    uint32_t slots = 0;
    switch (op) {
      case UWOP_PUSH_NONVOL:
        std::fprintf(stream, "push %s", k_x64_registers[info]);
        break;
      case UWOP_ALLOC_LARGE:
        // Info 0 means one slot counting 8-byte units, otherwise two slots hold the size in bytes.
        // A one-slot operand of 0x20 therefore prints as 0x100.
        slots = info == 0 ? 1 : 2;
        // `slots` must be set before this break, because the check after the switch uses it to
        // recognise the missing operand.
        if (!operand(i, slots, &value)) break;
        if (info == 0) value *= 8;
        std::fprintf(stream, "alloc large area: rsp = rsp - 0x%x", (unsigned)value);
        break;
      case UWOP_ALLOC_SMALL:
        // The info field covers 8 to 128 bytes in steps of 8; info 4 is 0x28.
        std::fprintf(stream, "alloc small area: rsp = rsp - 0x%x", info * 8 + 8);
        break;
      case UWOP_SET_FPREG:
        // The offset comes from the record header in 16-byte units, so a header value of 4 prints
        // as 0x40.
        std::fprintf(stream, "FPReg: %s = rsp + 0x%x (info = 0x%x)", k_x64_registers[frame_register],
                     frame_offset * 16, info);
        // Register 0 in the header means that no frame register is declared, which contradicts
        // this code. The name printed is then just entry 0 of the register table.
        unexpected = frame_register == 0;
        frame_pointer_seen = true;
        break;
      case UWOP_SAVE_NONVOL:
      case UWOP_SAVE_NONVOL_FAR:
        slots = op == UWOP_SAVE_NONVOL ? 1 : 2;
        if (!operand(i, slots, &value)) break;
        // Only the short form is scaled, by 8 (operand 6 is 0x30); the far form already holds a
        // byte offset.
        if (op == UWOP_SAVE_NONVOL) value *= 8;
        std::fprintf(stream, "save %s at rsp + 0x%x", k_x64_registers[info], (unsigned)value);
        unexpected = frame_pointer_seen;
        break;
      case UWOP_EPILOG:
        // In version 2 the leading epilog codes were consumed before this loop, so one found here
        // is out of place. It takes no operand slot.
        if (version == 2) {
          std::fprintf(stream, "epilog %02x %01x", offset, info);
          unexpected = true;
          break;
        }
        slots = 1;
        if (!operand(i, slots, &value)) break;
        std::fprintf(stream, "save mm%u at rsp + 0x%x", info, (unsigned)(value * 8));
        unexpected = frame_pointer_seen;
        break;
      case UWOP_SAVE_MM_FAR:
        slots = 2;
        if (!operand(i, slots, &value)) break;
        std::fprintf(stream, "save mm%u at rsp + 0x%x", info, (unsigned)(value * 8));
        unexpected = frame_pointer_seen;
        break;
      case UWOP_SAVE_XMM128:
      case UWOP_SAVE_XMM128_FAR:
        slots = op == UWOP_SAVE_XMM128 ? 1 : 2;
        if (!operand(i, slots, &value)) break;
        std::fprintf(stream, "save xmm%u at rsp + 0x%x", info, (unsigned)(value * 16));
        unexpected = frame_pointer_seen;
        break;
      case UWOP_PUSH_MACHFRAME:
        std::fprintf(stream, "interrupt entry (SS, old RSP, EFLAGS, CS, RIP");
        if (info == 0)
          std::fprintf(stream, ")");
        else if (info == 1)
          std::fprintf(stream, ",ErrorCode)");
        else
          std::fprintf(stream, ", unknown(%u))", info);
        break;
      default:
        std::fprintf(stream, "Unknown: %x", op);
        break;
    }
    // Tests the same range as `operand`, so it catches every operand read that failed above. The
    // listing stops because the position of the next code can no longer be relied on.
    if (slots != 0 && !vek_fits(4 + 2ull * (i + 1), 2ull * slots, length)) {
      std::fprintf(stream, "warning: corrupt unwind data\n");
      return;
    }
    // Steps over the operand slots, and the loop's own increment steps over the code. A two-slot
    // operation at slot 2 continues at slot 5.
    i += slots;
    if (unexpected) std::fprintf(stream, " [Unexpected!]");
    std::fprintf(stream, "\n");
  }
}

// `data` must hold `length` bytes, which run to the next record or the section's end. Header,
// codes and trailer are each checked against that length before use, so a short record is reported
// rather than read past.
void pe_x64_print_unwind_record(vek *handle, FILE *stream, const unsigned char *data, uint64_t length,
                                const pe_x64_runtime_function &entry, uint64_t record_offset, uint64_t xdata_size) {
  const uint64_t image_base = pe_data(handle)->optional_header.image_base;
  if (length < 4) {
    std::fprintf(stream, "warning: xdata section corrupt\n");
    return;
  }
  const uint32_t version = data[0] & 7;
  const uint32_t flags = data[0] >> 3;
  const uint32_t prologue = data[1];
  const uint32_t count = data[2];
  const uint32_t frame_register = data[3] & 15;
  const uint32_t frame_offset = data[3] >> 4;
  // The code array is padded to an even number of slots, which keeps the trailer 4-byte aligned.
  // Three codes take four slots, so the trailer starts at byte 12.
  uint64_t fixed = 4 + 2ull * ((count + 1) & ~1u);
  if (length < fixed) {
    std::fprintf(stream, "warning: xdata section corrupt\n");
    return;
  }
  // Chaining takes precedence over the handler bits, so a record has at most one trailer: 12 bytes
  // for a chained entry or 4 for a handler address.
  const bool chained = (flags & UNW_FLAG_CHAININFO) != 0;
  const bool handler = !chained && (flags & (UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER)) != 0;
  if ((chained && length - fixed < 12) || (handler && length - fixed < 4)) {
    std::fprintf(stream, "warning: xdata section corrupt\n");
    return;
  }
  // The layout of other versions is not assumed, so the whole record is dumped, header included.
  if (version != 1 && version != 2) {
    std::fprintf(stream, "\tVersion %u (unknown).\n", version);
    pe_x64_hex_dump(stream, data, length);
    return;
  }
  std::fprintf(stream, "\tVersion: %d, Flags: ", (int)version);
  // Names only the expected combinations. A value such as 5 prints as unknown, yet its chained
  // entry is still shown because `chained` tests the single bit.
  switch (flags) {
    case 0: std::fprintf(stream, "none"); break;
    case 1: std::fprintf(stream, "UNW_FLAG_EHANDLER"); break;
    case 2: std::fprintf(stream, "UNW_FLAG_UHANDLER"); break;
    case 3: std::fprintf(stream, "UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER"); break;
    case 4: std::fprintf(stream, "UNW_FLAG_CHAININFO"); break;
    default: std::fprintf(stream, "unknown flags value 0x%x", flags); break;
  }
  std::fprintf(stream, "\n");
  std::fprintf(stream, "\tNbr codes: %u, ", count);
  std::fprintf(stream, "Prologue size: 0x%02x, Frame offset: 0x%x, ", prologue, frame_offset);
  std::fprintf(stream, "Frame reg: %s\n", frame_register == 0 ? "none" : k_x64_registers[frame_register]);

  if (!vek_fits(record_offset + 4, 2ull * count, xdata_size)) {
    std::fprintf(stream, "Too many unwind codes (%ld)\n", (long)count);
  } else {
    const uint64_t function_size = static_cast<uint64_t>(entry.end) - entry.begin;
    pe_x64_print_unwind_codes(stream, data, length, version, count, frame_register, frame_offset, function_size);
  }

  if (chained) {
    // The chained entry's three fields are printed as stored, while the handler address below has
    // the image base added.
    std::fprintf(stream, "\tChain: start: %016lx, end: %016lx", (unsigned long)pe_u32_at(data, length, fixed),
                 (unsigned long)pe_u32_at(data, length, fixed + 4));
    std::fprintf(stream, "\n\t unwind data: %016lx.\n", (unsigned long)pe_u32_at(data, length, fixed + 8));
    fixed += 12;
  } else if (handler) {
    std::fprintf(stream, "\tHandler: %016lx.\n", (unsigned long)(pe_u32_at(data, length, fixed) + image_base));
    fixed += 4;
  }
  // `fixed` now points past any trailer. The rest, up to the next record, may be data for the
  // handler or mere padding, so it is dumped undecoded.
  if (fixed < length) {
    std::fprintf(stream, "\tUser data:\n");
    pe_x64_hex_dump(stream, data + fixed, length - fixed);
  }
}

// `address` is relative to the image base, so each section's start is converted before comparing.
// Several sections can bear one name; the search goes on until one also matches by address.
vek_section_record *pe_x64_find_xdata_section(vek *handle, uint64_t address, const char *name) {
  const uint64_t image_base = pe_data(handle)->optional_header.image_base;
  for (vek_section_record *s = handle->first_section; s; s = s->next) {
    if (std::strcmp(s->name, name) != 0 || !pe_section_data_of(s) || s->size == 0) continue;
    const uint64_t start = s->vma - image_base;
    if (address >= start && address - start <= s->size) return s;
  }
  return nullptr;
}

// The three fields of the 12-byte entry at BYTES (checked by the caller).
void pe_x64_decode_runtime_function(vek *, pe_x64_runtime_function *out, const unsigned char *bytes) {
  out->begin = static_cast<uint32_t>(vek_read_le32(bytes));
  out->end = static_cast<uint32_t>(vek_read_le32(bytes + 4));
  out->unwind = static_cast<uint32_t>(vek_read_le32(bytes + 8));
}

}  // namespace

// Works in two passes: the first lists and checks the entries and collects record addresses, the
// second decodes the records. Every path returns true, even for an empty or bad table, so the
// result says only that a section was handled.
bool pe_x64_print_unwind_table(vek *handle, FILE *stream, vek_section_record *pdata) {
  const pe_section_data *psd = pe_section_data_of(pdata);
  if (!(pdata->flags & VEK_SECF_CONTENTS) || !psd) return true;
  const uint64_t image_base = pe_data(handle)->optional_header.image_base;
  // The virtual size leaves out file padding. Once trimmed to the contents below, `stop` bounds
  // every read of `table`.
  uint64_t stop = psd->virtual_size;
  if (stop % k_entry_size != 0)
    std::fprintf(stream, "Warning: %s section size (%ld) is not a multiple of %d\n", pdata->name, (long)stop,
                 k_entry_size);
  if (pdata->size == 0) {
    if (stop != 0) std::fprintf(stream, "Warning: %s section size is zero\n", pdata->name);
    return true;
  }
  if (stop != 0 && pdata->size < stop) {
    std::fprintf(stream, "Warning: %s section size (%ld) is smaller than virtual size (%ld)\n", pdata->name,
                 (long)pdata->size, (long)stop);
    stop = pdata->size;
  }
  if (stop == 0) return true;
  std::fprintf(stream, "\nThe Function Table (interpreted %s section contents)\n", pdata->name);
  std::fprintf(stream, "vma:\t\t\tBeginAddress\t EndAddress\t  UnwindData\n");
  unsigned char *table = nullptr;
  if (!vek_malloc_and_get_section(handle, pdata, &table)) {
    std::free(table);
    return true;
  }

  std::vector<uint64_t> records;
  bool bad = false;
  uint64_t entries = 0;
  pe_x64_runtime_function previous = {0, 0, 0};
  // A size that is no multiple of 12 loses only its tail: 40 bytes give entries at 0, 12 and 24,
  // and the last 4 bytes are ignored.
  for (uint64_t i = 0; vek_fits(i, k_entry_size, stop); i += k_entry_size) {
    pe_x64_runtime_function f;
    pe_x64_decode_runtime_function(handle, &f, table + i);
    // An all-zero entry is taken as padding and ends the table before it is counted.
    if (f.begin == 0 && f.end == 0 && f.unwind == 0) break;
    std::fprintf(stream, " %016lx", (unsigned long)(pdata->vma + i));
    std::fprintf(stream, ":\t%016lx", (unsigned long)(f.begin + image_base));
    std::fprintf(stream, " %016lx", (unsigned long)(f.end + image_base));
    std::fprintf(stream, " %016lx\n", (unsigned long)(f.unwind + image_base));
    // Begin addresses must strictly ascend, so a repeat is bad too. The first entry has no
    // predecessor to compare with. A bad entry does not stop the listing, only the decoding after
    // it.
    if (i != 0 && f.begin <= previous.begin) {
      std::fprintf(stream, "  has %s begin address as predecessor\n", f.begin < previous.begin ? "smaller" : "same");
      bad = true;
    }
    if (f.begin & 0x80000000u) {
      std::fprintf(stream, "  has negative begin address\n");
      bad = true;
    }
    if (f.end & 0x80000000u) {
      std::fprintf(stream, "  has negative end address\n");
      bad = true;
    }
    if (f.unwind & 0x80000000u) {
      std::fprintf(stream, "  has negative unwind address\n");
      bad = true;
    }
    // Zero means no unwind data and an odd value names a table entry, so neither marks where a
    // record starts. Repeated addresses may stay in the list, as the later search skips equal
    // ones.
    if (f.unwind != 0 && !(f.unwind & 1)) records.push_back(f.unwind);
    previous = f;
    ++entries;
  }
  if (bad) {
    std::free(table);
    return true;
  }
  records.push_back(k_end_marker);
  std::sort(records.begin(), records.end());

  vek_section_record *xdata = nullptr;
  const char *xdata_name = nullptr;
  std::string own_name;
  // A suffixed table is paired with its like-named section: ".pdata$f" looks for ".xdata$f". The
  // two character tests make sure index 1 is inside the name.
  if (std::strcmp(pdata->name, ".pdata") != 0 && pdata->name[0] && pdata->name[1]) {
    own_name = pdata->name;
    own_name[1] = 'x';
    xdata = pe_x64_find_xdata_section(handle, records[0], own_name.c_str());
    xdata_name = own_name.c_str();
  }
  // The lowest record address selects one section for the whole table. Other sections are tried
  // next because linkers may merge unwind data into them, commonly into ".rdata".
  if (!xdata) xdata = pe_x64_find_xdata_section(handle, records[0], xdata_name = ".xdata");
  if (!xdata && records[0] != 0) {
    for (const char *name : {".rdata", ".data", ".pdata", ".text"})
      if ((xdata = pe_x64_find_xdata_section(handle, records[0], xdata_name = name))) break;
  }
  unsigned char *xbytes = nullptr;
  if (!xdata || !(xdata->flags & VEK_SECF_CONTENTS) || !vek_malloc_and_get_section(handle, xdata, &xbytes)) {
    std::free(xbytes);
    std::free(table);
    return true;
  }
  const uint64_t xsize = xdata->size;
  const uint64_t xdata_rva = xdata->vma - image_base;
  const uint64_t pdata_rva = pdata->vma - image_base;

  std::fprintf(stream, "\nDump of %s\n", xdata->name);
  previous = {0, 0, 0};
  // Bounded by the number of entries accepted in the first pass, so it stops at the same
  // terminator and stays inside the table.
  for (uint64_t i = 0; i / k_entry_size < entries; i += k_entry_size) {
    pe_x64_runtime_function f;
    pe_x64_decode_runtime_function(handle, &f, table + i);
    std::fprintf(stream, " %016lx", (unsigned long)(f.unwind + image_base));
    // Only neighbouring entries are compared. A record named again after a different one is
    // printed a second time.
    if (i != 0 && f.unwind == previous.unwind) {
      std::fprintf(stream, " also used for function at %016lx\n", (unsigned long)(f.begin + image_base));
      previous = f;
      continue;
    }
    std::fprintf(stream, " (rva: %08x): %016lx - %016lx\n", f.unwind, (unsigned long)(f.begin + image_base),
                 (unsigned long)(f.end + image_base));
    previous = f;
    if (f.unwind & 1) {
      std::fprintf(stream, "\t shares information with ");
      // Clearing bit 0 gives the address of the entry referred to. With the table at 0x5000, a
      // value of 0x5019 leads to offset 0x18, the third entry, whose unwind field at 0x20 is what
      // gets printed.
      const uint64_t target = static_cast<uint64_t>(f.unwind & ~1u);
      const uint64_t at = target - pdata_rva;
      // The lower bound must be tested too, since `at` wraps when the target lies before the
      // table.
      if (target >= pdata_rva && vek_fits(at, k_entry_size, stop))
        std::fprintf(stream, "pdata element at 0x%016lx",
                     (unsigned long)(pe_u32_at(table, stop, at + 8) + image_base));
      else
        std::fprintf(stream, "unknown pdata element");
      std::fprintf(stream, ".\n");
      continue;
    }
    if (f.unwind == 0) continue;
    const uint64_t start = static_cast<uint64_t>(f.unwind) - xdata_rva;
    // The first test covers a wrapped `start`. Records in a section other than the chosen one end
    // up here.
    if (f.unwind < xdata_rva || start >= xsize) {
      std::fprintf(stream, "warning: xdata section corrupt\n");
      continue;
    }
    // Finds the first address strictly above this one, skipping duplicates. With records at
    // 0x3000, 0x3000 and 0x3010, the first runs to 0x3010. The end marker guarantees a result, so
    // dereferencing is valid.
    const uint64_t next = *std::upper_bound(records.begin(), records.end(), static_cast<uint64_t>(f.unwind));
    uint64_t end = xsize;
    if (next != k_end_marker) {
      end = next - xdata_rva;
      // The next record may lie beyond this section; the end is then cut to the section so the
      // dump stays inside `xbytes`.
      if (end > xsize) {
        std::fprintf(stream, "warning: xdata section corrupt\n");
        end = xsize;
      }
    }
    pe_x64_print_unwind_record(handle, stream, xbytes + start, end - start, f, start, xsize);
  }
  std::free(xbytes);
  std::free(table);
  return true;
}

// An exact ".pdata" section is used alone. Otherwise every section whose name begins that way is
// printed, and false means there was none.
bool pe_x64_print_function_table(vek *handle, FILE *stream) {
  if (vek_section_record *pdata = vek_lookup_section(handle, ".pdata"))
    return pe_x64_print_unwind_table(handle, stream, pdata);
  bool printed = false;
  for (vek_section_record *s = handle->first_section; s; s = s->next)
    if (std::strncmp(s->name, ".pdata", 6) == 0) printed |= pe_x64_print_unwind_table(handle, stream, s);
  return printed;
}

// Entries here are 8 bytes, with the lengths and flags packed into the second word. A missing
// section counts as success; false is returned only when the contents cannot be loaded.
bool pe_print_compressed_function_table(vek *handle, FILE *stream) {
  vek_section_record *section = vek_lookup_section(handle, ".pdata");
  if (!section || !(section->flags & VEK_SECF_CONTENTS) || !pe_section_data_of(section)) return true;
  const uint64_t stop = pe_section_data_of(section)->virtual_size;
  if (stop % 8 != 0) std::fprintf(stream, "warning, .pdata section size (%ld) is not a multiple of %d\n", (long)stop, 8);
  std::fprintf(stream, "\nThe Function Table (interpreted .pdata section contents)\n");
  unsigned char *data = nullptr;
  if (!vek_malloc_and_get_section(handle, section, &data)) {
    std::free(data);
    return false;
  }
  // Takes the smaller of the two sizes, so neither file padding nor bytes past the loaded contents
  // are decoded.
  const uint64_t limit = stop < section->size ? stop : section->size;
  for (uint64_t i = 0; vek_fits(i, 8, limit); i += 8) {
    const uint32_t begin = pe_u32_at(data, limit, i);
    // For 0x40001203 the prolog length is 3, the function length 0x12, the 32-bit flag 1 and the
    // exception flag 0.
    const uint32_t other = pe_u32_at(data, limit, i + 4);
    if (begin == 0 && other == 0) break;
    // Address, begin, prolog length, function length, 32-bit and exception
    // flags.
    std::fprintf(stream, " %08lx\t%08x %02x %06x %d %d\n", (unsigned long)(section->vma + i), begin,
                 other & 0xff, (other >> 8) & 0x3fffff, (other >> 30) & 1, (other >> 31) & 1);
  }
  std::free(data);
  return true;
}
