// The symbol and relocation displays over a small test format whose
// symbols and relocations are fixed tables: the exact text of -t, -T, -r
// and -R, the -j filter, special symbols, printable names, addends, the
// address limits and the order relocations are sorted in.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disasm/disasm.h"
#include "tests/support/scratch.h"
#include "tests/support/stub_vectors.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

// Symbols of the test format: name, value, flags, section name (null: the
// undefined section).
struct symbol_row {
  const char *name;
  uint64_t value;
  uint32_t flags;
  const char *section;
};

// The order matters, since a test below picks symbols by position. The tab checks printable names,
// the dollar sign marks the special symbol, and the null section makes the last one undefined.
const symbol_row k_symbols[] = {
    {"main", 0x10, VEK_SYM_GLOBAL | VEK_SYM_FUNCTION, ".text"},
    {"tab\there", 0x20, VEK_SYM_LOCAL, ".text"},
    {"counter", 0x0, VEK_SYM_GLOBAL, ".data"},
    {"$special", 0x0, VEK_SYM_LOCAL, ".data"},
    {"external", 0x0, VEK_SYM_GLOBAL, nullptr},
};
constexpr int k_symbol_count = sizeof k_symbols / sizeof k_symbols[0];

const vek_reloc_howto k_howto_pc32 = {.type = 2, .name = "R_TEST_PC32"};
// The name is left null, so the relocation display has to fall back to the type number, 41.
const vek_reloc_howto k_howto_unnamed = {.type = 41};

vek_section_record *section_of(vek *h, const char *name) {
  // The lookup finds only sections that the probe has already made on this handle.
  return name ? vek_lookup_section(h, name) : &vek_undefined_section;
}

// Read when the probe runs, so a test must set it before the file is opened. It switches the
// displayed addresses between 8 and 16 digits.
bool g_32bit;

// Accepts a file whatever its contents are and gives the handle its architecture, flags and
// sections. Only a section that could not be made leads to the null return.
vek_cleanup_fn probe_display(vek *h) {
  h->arch = vek_find_arch_record(VEK_ARCH_I386, g_32bit ? VEK_MACH_I386 : VEK_MACH_X86_64);
  h->file_flags |= VEK_FILE_HAS_SYMS | VEK_FILE_HAS_RELOC;
  vek_section_record *text = vek_section_make_flagged(h, ".text", VEK_SECF_CONTENTS | VEK_SECF_RELOC | VEK_SECF_CODE);
  vek_section_record *data = vek_section_make_flagged(h, ".data", VEK_SECF_CONTENTS | VEK_SECF_RELOC);
  // Without the relocation flag this section gets no heading at all in the -r output, unlike
  // .data, which has the flag and is listed with "(none)".
  vek_section_record *bss = vek_section_make_flagged(h, ".bss", VEK_SECF_ALLOC);
  if (!text || !data || !bss) return nullptr;
  text->size = 0x40;
  data->size = 0x10;
  return _vek_no_cleanup;
}

// One pointer more than there are symbols leaves room for the closing null that the fill function
// writes.
int64_t symbol_bound(vek *) { return (k_symbol_count + 1) * (int64_t)sizeof(vek_symbol_record *); }

int64_t fill_symbols(vek *h, vek_symbol_record **out) {
  for (int i = 0; i < k_symbol_count; ++i) {
    // The records belong to the handle's pool, so a caller frees just the array of pointers and
    // must not use the symbols once the handle is closed.
    auto *s = static_cast<vek_symbol_record *>(vek_pool_alloc_zeroed(h, sizeof(vek_symbol_record)));
    s->owner = h;
    s->name = k_symbols[i].name;
    s->value = k_symbols[i].value;
    s->flags = k_symbols[i].flags;
    s->section = section_of(h, k_symbols[i].section);
    out[i] = s;
  }
  out[k_symbol_count] = nullptr;
  return k_symbol_count;
}

void print_symbol(vek *h, FILE *f, vek_symbol_record *s, int) {
  std::fprintf(f, "%016lx %c %s %s", (unsigned long)s->value, (s->flags & VEK_SYM_GLOBAL) ? 'g' : 'l',
               s->section->name, s->name);
}

bool special(vek *, vek_symbol_record *s) { return s->name[0] == '$'; }

// An empty text means that the symbol has no version. As the version is never hidden, the defined
// "counter" is shown with "@@", while the undefined "external" gets a single "@".
const char *version_text(vek *, vek_symbol_record *s, bool, bool *hidden) {
  *hidden = false;
  if (std::strcmp(s->name, "external") == 0) return "V_1";
  return std::strcmp(s->name, "counter") == 0 ? "V_2" : "";
}

// .text has three relocations (against the undefined "external", without a
// symbol, and with an unnamed type against the defined "counter"); .data
// has none.
vek_reloc g_text_relocs[3];
// A relocation holds the address of a symbol pointer, not the pointer itself, so these slots must
// outlive the fill function that sets them.
vek_symbol_record *g_external_slot;
vek_symbol_record *g_counter_slot;

// With this set, .text claims 40 relocations but hands out one, then a null
// entry, then entries no reader may touch.
bool g_ends_early;
// Far more than the single entry handed out, so a reader that trusts the count instead of the null
// runs into the bad entries.
constexpr int64_t k_claimed = 40;

int64_t reloc_bound(vek *, vek_section_record *) {
  // The bound includes the closing null: 3 + 1 entries as a rule, 40 + 1 when the table ends
  // early.
  return (g_ends_early ? k_claimed + 1 : 4) * (int64_t)sizeof(vek_reloc *);
}

int64_t fill_relocs(vek *h, vek_section_record *section, vek_reloc **out, vek_symbol_record **symbols) {
  if (std::strcmp(section->name, ".text") != 0) {
    out[0] = nullptr;
    return 0;
  }
  g_external_slot = g_counter_slot = nullptr;
  // The symbol array may be null or lack these names, and the slots then stay null.
  for (int i = 0; symbols && symbols[i]; ++i) {
    if (std::strcmp(symbols[i]->name, "external") == 0) g_external_slot = symbols[i];
    if (std::strcmp(symbols[i]->name, "counter") == 0) g_counter_slot = symbols[i];
  }
  // The addend is unsigned, so -4 is stored as its wrapped value, and the display is expected to
  // turn it back into "-0x4" padded with zeros.
  g_text_relocs[0] = {&g_external_slot, 0x8, (uint64_t)-4, &k_howto_pc32};
  // A null symbol slot is shown as "[*unknown*]".
  g_text_relocs[1] = {nullptr, 0x20, 0x10, &k_howto_pc32};
  g_text_relocs[2] = {&g_counter_slot, 0x30, 0, &k_howto_unnamed};
  for (int i = 0; i < 3; ++i) out[i] = &g_text_relocs[i];
  out[3] = nullptr;
  if (g_ends_early) {
    out[1] = nullptr;
    // Address 16 is not a usable pointer, so a reader that goes on past the null entry at index 1
    // is likely to crash instead of passing unnoticed.
    for (int64_t i = 2; i < k_claimed; ++i) out[i] = reinterpret_cast<vek_reloc *>(16);
    out[k_claimed] = nullptr;
    return k_claimed;
  }
  return 3;
}

vek_format_vector display_vector() {
  // Starts from a stub and replaces just the callbacks that the symbol and relocation displays go
  // through.
  vek_format_vector v = stub_vector("display-test", 1, probe_display);
  v.symbol_storage_bound = symbol_bound;
  v.fill_symbol_table = fill_symbols;
  v.print_one_symbol = print_symbol;
  v.is_special_symbol = special;
  v.symbol_version_text = version_text;
  v.reloc_storage_bound = reloc_bound;
  v.fill_reloc_table = fill_relocs;
  return v;
}

// Runs the dump driver on a scratch file that the test format recognises. The driver takes its
// settings from the global g_dump, so a test sets fields there and then calls run(); the fixture
// saves and restores them around each test.
class Displays : public testing::Test {
 protected:
  void SetUp() override {
    vector_ = display_vector();
    list_[0] = &first_;
    list_[1] = &vector_;
    list_[2] = nullptr;
    // The list points at members of this fixture, so the guard is deleted in TearDown, before
    // those members are destroyed.
    guard_ = new stub_target_list(list_);
    tool_set_program_name("lintrel");
    saved_ = g_dump;
    dump_exit_status = 0;
    // The driver keeps some values from one file to the next within a run, such as the width of
    // the OFFSET heading, so each test begins a new run.
    dump_start_run();
  }
  void TearDown() override {
    g_dump = saved_;
    dump_exit_status = 0;
    delete guard_;
  }
  // Runs the driver on the test file; returns standard output.
  std::string run(std::string *err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dump_file(path_.c_str(), nullptr);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return out;
  }
  std::string banner() { return "\n" + path_ + ":     file format display-test\n\n"; }

  vek_format_vector first_ = stub_vector("first", 1);
  vek_format_vector vector_;
  const vek_format_vector *list_[3];
  stub_target_list *guard_ = nullptr;
  vek_test::scratch_file file_{"display test file\n"};
  // Refers into the scratch file object, so that member must stay declared before this one.
  const std::string &path_ = file_.path();
  dump_settings saved_;
};

TEST_F(Displays, SymbolTable) {
  g_dump.symbols = true;
  // "$special" is missing because special symbols are left out by default, and the tab in the
  // second name is printed as "^I".
  EXPECT_EQ(run(), banner() +
                       "SYMBOL TABLE:\n"
                       "0000000000000010 g .text main\n"
                       "0000000000000020 l .text tab^Ihere\n"
                       "0000000000000000 g .data counter\n"
                       "0000000000000000 g *UND* external\n"
                       "\n\n");
}

TEST_F(Displays, SpecialSymbolsAndSectionFilter) {
  g_dump.symbols = true;
  g_dump.special_syms = 1;
  // The filter is a linked list whose entries belong to the test. A match is noted in the entry
  // itself, which is why its found field is checked afterwards.
  section_filter_entry data = {".data", 0, nullptr};
  g_dump.section_filter = &data;
  EXPECT_EQ(run(), banner() +
                       "SYMBOL TABLE:\n"
                       "0000000000000000 g .data counter\n"
                       "0000000000000000 l .data $special\n"
                       "\n\n");
  EXPECT_EQ(data.found, 1);
  // The entry is a local variable and g_dump is global, so the pointer is cleared before the entry
  // goes away.
  g_dump.section_filter = nullptr;
}

TEST_F(Displays, DynamicSymbolsOfAFileThatIsNotDynamic) {
  g_dump.dynamic_symbols = true;
  std::string err;
  // The heading and "no symbols" still go to standard output; the refusal shows only on standard
  // error and in the exit status.
  EXPECT_EQ(run(&err), banner() + "DYNAMIC SYMBOL TABLE:\nno symbols\n\n\n");
  EXPECT_EQ(err, "lintrel: " + path_ + ": not a dynamic object\n");
  EXPECT_EQ(dump_exit_status, 1);
}

TEST_F(Displays, Relocations) {
  g_dump.relocs = true;
  // A zero addend prints nothing after the symbol, as in the last row, which also shows the bare
  // type number.
  EXPECT_EQ(run(), banner() +
                       "RELOCATION RECORDS FOR [.text]:\n"
                       "OFFSET           TYPE              VALUE\n"
                       "0000000000000008 R_TEST_PC32       external@V_1-0x0000000000000004\n"
                       "0000000000000020 R_TEST_PC32       [*unknown*]+0x0000000000000010\n"
                       "0000000000000030 41                counter@@V_2\n"
                       "\n\n"
                       "RELOCATION RECORDS FOR [.data]: (none)\n"
                       "\n");
}

TEST_F(Displays, RelocationsEndAtANullEntry) {
  g_dump.relocs = true;
  g_ends_early = true;
  const std::string out = run();
  // TearDown does not restore this flag, so it is cleared right after the run and before the
  // result is checked.
  g_ends_early = false;
  EXPECT_EQ(out, banner() +
                     "RELOCATION RECORDS FOR [.text]:\n"
                     "OFFSET           TYPE              VALUE\n"
                     "0000000000000008 R_TEST_PC32       external@V_1-0x0000000000000004\n"
                     "\n\n"
                     "RELOCATION RECORDS FOR [.data]: (none)\n"
                     "\n");
}

TEST_F(Displays, RelocationsWithinTheAddressLimits) {
  g_dump.relocs = true;
  g_dump.start_address = 0x8;
  // Both limits are inclusive here: the relocations at 0x8 and 0x20 are shown, and the one at 0x30
  // is not. Lowering the stop address to 0x1f below drops the one at 0x20.
  g_dump.stop_address = 0x20;
  section_filter_entry text = {".text", 0, nullptr};
  g_dump.section_filter = &text;
  EXPECT_EQ(run(), banner() +
                       "RELOCATION RECORDS FOR [.text]:\n"
                       "OFFSET           TYPE              VALUE\n"
                       "0000000000000008 R_TEST_PC32       external@V_1-0x0000000000000004\n"
                       "0000000000000020 R_TEST_PC32       [*unknown*]+0x0000000000000010\n"
                       "\n\n");
  g_dump.stop_address = 0x1f;
  EXPECT_EQ(run(), banner() +
                       "RELOCATION RECORDS FOR [.text]:\n"
                       "OFFSET           TYPE              VALUE\n"
                       "0000000000000008 R_TEST_PC32       external@V_1-0x0000000000000004\n"
                       "\n\n");
  g_dump.section_filter = nullptr;
}

TEST_F(Displays, DynamicRelocationsRefused) {
  g_dump.dynamic_relocs = true;
  std::string err;
  EXPECT_EQ(run(&err), banner() + "DYNAMIC RELOCATION RECORDS\n");
  // One failure gives three lines: the refusal itself, then the file whose relocations could not
  // be read, and then the library's error text.
  EXPECT_EQ(err, "lintrel: " + path_ + ": not a dynamic object\nlintrel: failed to read relocs in: " + path_ +
                     "\nlintrel: error message was: invalid operation\n");
  EXPECT_EQ(dump_exit_status, 1);
}

// The OFFSET heading's width comes from the first file that shows
// relocations and stays for the rest of the run.
TEST_F(Displays, OffsetWidthKeptFromTheFirstFile) {
  g_dump.relocs = true;
  section_filter_entry text = {".text", 0, nullptr};
  g_dump.section_filter = &text;
  // The first file has 8-digit addresses, so the heading is padded to 8 columns and a blank. The
  // second file prints 16-digit rows under that same narrow heading.
  g_32bit = true;
  std::string first = run();
  g_32bit = false;
  std::string second = run();
  g_dump.section_filter = nullptr;
  EXPECT_NE(first.find("OFFSET   TYPE              VALUE\n00000008 R_TEST_PC32       external@V_1-0x00000004\n"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("OFFSET   TYPE              VALUE\n0000000000000008 R_TEST_PC32"), std::string::npos)
      << second;
}

std::string g_styled;

// Puts the style number in brackets before each piece of text, so the result shows how the output
// was split into calls as well as its style. Text beyond 255 characters would be cut, while the
// returned count is that of the full text.
int capture_styled(void *, insn_text_style style, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_styled += "[" + std::to_string((int)style) + "]" + text;
  return n;
}

// With a disassembler record the name and its version go through the
// styled output in the symbol style, in printable form.
TEST_F(Displays, SymbolNameThroughTheDisassembler) {
  vek *h = vek_open_read(path_.c_str(), nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vek_detect_format(h, VEK_FORMAT_OBJECT));
  int64_t count = 0;
  vek_symbol_record **symbols = dump_read_symbols(h, &count);
  ASSERT_EQ(count, k_symbol_count);
  dis_context ctx = {};
  ctx.out_styled = capture_styled;
  g_styled.clear();
  // The indexes follow the symbol table above: an undefined symbol with a version, a defined one
  // with a version, and one without a version whose name needs escaping.
  dump_print_symbol_name(h, &ctx, symbols[4]);
  dump_print_symbol_name(h, &ctx, symbols[2]);
  dump_print_symbol_name(h, &ctx, symbols[1]);
  // The name and its version are written by separate calls, so each has its own style mark; a
  // symbol without a version makes no second call.
  EXPECT_EQ(g_styled, "[8]external[8]@V_1[8]counter[8]@@V_2[8]tab^Ihere");
  std::free(symbols);
  vek_close_handle(h);
}

TEST(RelocOrder, AddressThenPlaceInMemory) {
  vek_reloc r[3] = {};
  r[0].address = 8;
  r[1].address = 4;
  r[2].address = 8;
  // The pointers start out of order. Address 4 comes first, and the two relocations at address 8
  // then follow their place in memory, r[0] before r[2]. qsort does not keep the order of equal
  // elements, so without that second rule their order would be left open.
  vek_reloc *p[] = {&r[2], &r[0], &r[1]};
  std::qsort(p, 3, sizeof p[0], dump_compare_relocs);
  EXPECT_EQ(p[0], &r[1]);
  EXPECT_EQ(p[1], &r[0]);
  EXPECT_EQ(p[2], &r[2]);
  vek_reloc *same = &r[0];
  EXPECT_EQ(dump_compare_relocs(&same, &same), 0);
}

}  // namespace
