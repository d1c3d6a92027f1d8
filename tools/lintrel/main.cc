// lintrel's entry: start-up, the command line turned into dump_settings, the
// usage text, and the walk over the files named on the command line.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "demangle/unmangle.h"
#include "disasm/disasm.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/dwarf.h"
#include "tools/lintrel/lintrel.h"
#include "util/argvec.h"
#include "util/basic.h"
#include "util/getopt.h"

namespace {

// Values of long options without a short letter.
enum : int {
  // Numbering starts at 150, above the ASCII letters ('z' is 122), so that these values can share
  // one switch with the short options and never be taken for a letter. The rest follow on, up to
  // 170. The code uses the names alone, so a new value can go anywhere in the list as long as none
  // falls among the letters.
  OPT_ADJUST_VMA = 150,
  OPT_CTF,
  OPT_CTF_PARENT,
  OPT_CTF_PARENT_SECTION,
  OPT_DWARF,
  OPT_DWARF_CHECK,
  OPT_DWARF_DEPTH,
  OPT_DWARF_START,
  OPT_ENDIAN,
  OPT_INLINES,
  OPT_INSN_WIDTH,
  OPT_NO_RECURSE_LIMIT,
  OPT_PREFIX,
  OPT_PREFIX_STRIP,
  OPT_RECURSE_LIMIT,
  OPT_SFRAME,
  OPT_SOURCE_COMMENT,
  OPT_START_ADDRESS,
  OPT_STOP_ADDRESS,
  OPT_VISUALIZE_JUMPS,
  OPT_DISASSEMBLER_COLOR,
};

using util::no_argument;
using util::optional_argument;
using util::required_argument;

// A row whose third field is null makes getopt_long return the fourth field: a letter leads to the
// same case as the short option, an OPT_ value to a case of its own. A row with a pointer there
// stores the fourth field through it and returns 0, so --no-show-raw-insn writes -1 and
// --show-raw-insn writes 1 without a case in main. Two spellings may share a value, as --headers
// and --section-headers do. The row of nulls ends the table.
const util::option k_long_options[] = {
    {"adjust-vma", required_argument, nullptr, OPT_ADJUST_VMA},
    {"all-headers", no_argument, nullptr, 'x'},
    {"architecture", required_argument, nullptr, 'm'},
    {"archive-headers", no_argument, nullptr, 'a'},
    {"ctf", optional_argument, nullptr, OPT_CTF},
    {"ctf-parent", required_argument, nullptr, OPT_CTF_PARENT},
    {"ctf-parent-section", required_argument, nullptr, OPT_CTF_PARENT_SECTION},
    {"debugging", no_argument, nullptr, 'g'},
    {"debugging-tags", no_argument, nullptr, 'e'},
    {"decompress", no_argument, nullptr, 'Z'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"disassemble", optional_argument, nullptr, 'd'},
    {"disassemble-all", no_argument, nullptr, 'D'},
    {"disassemble-zeroes", no_argument, nullptr, 'z'},
    {"disassembler-options", required_argument, nullptr, 'M'},
    {"dwarf", optional_argument, nullptr, OPT_DWARF},
    {"dwarf-check", no_argument, nullptr, OPT_DWARF_CHECK},
    {"dwarf-depth", required_argument, nullptr, OPT_DWARF_DEPTH},
    {"dwarf-start", required_argument, nullptr, OPT_DWARF_START},
    {"dynamic-reloc", no_argument, nullptr, 'R'},
    {"dynamic-syms", no_argument, nullptr, 'T'},
    {"endian", required_argument, nullptr, OPT_ENDIAN},
    {"file-headers", no_argument, nullptr, 'f'},
    {"file-offsets", no_argument, nullptr, 'F'},
    {"file-start-context", no_argument, &g_dump.file_start_context, 1},
    {"full-contents", no_argument, nullptr, 's'},
    {"headers", no_argument, nullptr, 'h'},
    {"help", no_argument, nullptr, 'H'},
    {"include", required_argument, nullptr, 'I'},
    {"info", no_argument, nullptr, 'i'},
    {"inlines", no_argument, nullptr, OPT_INLINES},
    {"insn-width", required_argument, nullptr, OPT_INSN_WIDTH},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-addresses", no_argument, &g_dump.no_addresses, 1},
    {"no-recurse-limit", no_argument, nullptr, OPT_NO_RECURSE_LIMIT},
    {"no-recursion-limit", no_argument, nullptr, OPT_NO_RECURSE_LIMIT},
    {"no-show-raw-insn", no_argument, &g_dump.show_raw_insn, -1},
    {"prefix", required_argument, nullptr, OPT_PREFIX},
    {"prefix-addresses", no_argument, &g_dump.prefix_addresses, 1},
    {"prefix-strip", required_argument, nullptr, OPT_PREFIX_STRIP},
    {"private", required_argument, nullptr, 'P'},
    {"private-headers", no_argument, nullptr, 'p'},
    {"process-links", no_argument, &g_dump.process_links, 1},
    {"recurse-limit", no_argument, nullptr, OPT_RECURSE_LIMIT},
    {"recursion-limit", no_argument, nullptr, OPT_RECURSE_LIMIT},
    {"reloc", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"section-headers", no_argument, nullptr, 'h'},
    {"sframe", optional_argument, nullptr, OPT_SFRAME},
    {"show-all-symbols", no_argument, &g_dump.show_all_symbols, 1},
    {"show-raw-insn", no_argument, &g_dump.show_raw_insn, 1},
    {"source", no_argument, nullptr, 'S'},
    {"source-comment", optional_argument, nullptr, OPT_SOURCE_COMMENT},
    {"special-syms", no_argument, &g_dump.special_syms, 1},
    {"stabs", no_argument, nullptr, 'G'},
    {"start-address", required_argument, nullptr, OPT_START_ADDRESS},
    {"stop-address", required_argument, nullptr, OPT_STOP_ADDRESS},
    {"syms", no_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'b'},
    {"unicode", required_argument, nullptr, 'U'},
    {"version", no_argument, nullptr, 'V'},
    {"visualize-jumps", optional_argument, nullptr, OPT_VISUALIZE_JUMPS},
    {"wide", no_argument, nullptr, 'w'},
    {"disassembler-color", required_argument, nullptr, OPT_DISASSEMBLER_COLOR},
    {nullptr, no_argument, nullptr, 0},
};
// Adding or removing a row means changing this count with it: 64 options and the null row make 65.
static_assert(sizeof k_long_options / sizeof k_long_options[0] == 65, "64 long options and the end row");

// One colon after a letter means a required argument, two an optional one that must be attached,
// as in -Wi. Here d and C have no colon, so -d and -C take no argument, while their long forms
// accept one after an equals sign.
const char k_short_options[] = "CDE:FGHI:LM:P:RSTU:VW::Zab:defghij:lm:prstvwxz";

// The usage lines of both switch blocks: option column, then the text from
// a fixed column.
void usage_line(FILE *stream, int column, const char *option, const char *text) {
  // The count fprintf returns is the column the cursor has reached, and the padding is worked out
  // from it. "  -t, --syms" is 12 characters, so with COLUMN 27 it is followed by 15 blanks.
  int n = std::fprintf(stream, "%s", option);
  // An option that reaches the text column gets a single blank, since the padding would otherwise
  // be nothing or negative and the two would run together. "      --source-comment[=<txt>]" is 30
  // characters against a column of 27 and takes this path.
  if (n >= column) {
    std::fprintf(stream, " %s\n", text);
    return;
  }
  std::fprintf(stream, "%*s%s\n", column - n, "", text);
}

// One line of the usage text for usage_line. OPTION carries its own leading blanks, because they
// count towards the column.
struct usage_row {
  const char *option;
  const char *text;
};

// The first block is split around the DWARF lines, which do not fit the two-column shape: this
// part is printed before them, k_first_block_tail after them.
const usage_row k_first_block_head[] = {
    {"  -a, --archive-headers", "Display archive header information"},
    {"  -f, --file-headers", "Display the contents of the overall file header"},
    {"  -p, --private-headers", "Display object format specific file header contents"},
    {"  -P, --private=OPT,OPT...", "Display object format specific contents"},
    {"  -h, --[section-]headers", "Display the contents of the section headers"},
    {"  -x, --all-headers", "Display the contents of all headers"},
    {"  -d, --disassemble", "Display assembler contents of executable sections"},
    {"  -D, --disassemble-all", "Display assembler contents of all sections"},
    {"      --disassemble=<sym>", "Display assembler contents from <sym>"},
    {"  -S, --source", "Intermix source code with disassembly"},
    {"      --source-comment[=<txt>]", "Prefix lines of source code with <txt>"},
    {"  -s, --full-contents", "Display the full contents of all sections requested"},
    {"  -Z, --decompress", "Decompress section(s) before displaying their contents"},
    {"  -g, --debugging", "Display debug information in object file"},
    {"  -e, --debugging-tags", "Display debug information using ctags style"},
    {"  -G, --stabs", "Display (in raw form) any STABS info in the file"},
};

// Laid out by hand and written with fputs, so the blanks in the text are the layout itself and
// have to be kept in step with column 27 by eye.
const char k_dwarf_lines[] =
    "  -W, --dwarf[a/=abbrev, A/=addr, r/=aranges, c/=cu_index, L/=decodedline,\n"
    "              f/=frames, F/=frames-interp, g/=gdb_index, i/=info, o/=loc,\n"
    "              m/=macro, p/=pubnames, t/=pubtypes, R/=Ranges, l/=rawline,\n"
    "              s/=str, O/=str-offsets, u/=trace_abbrev, T/=trace_aranges,\n"
    "              U/=trace_info]\n"
    "                           Display the contents of DWARF debug sections\n"
    "  -Wk,--dwarf=links        Display the contents of sections that link to\n"
    "                            separate debuginfo files\n"
    "  -WK,--dwarf=follow-links\n"
    "                           Follow links to separate debug info files (default)\n"
    "  -WN,--dwarf=no-follow-links\n"
    "                           Do not follow links to separate debug info files\n"
    "  -L, --process-links      Display the contents of non-debug sections in\n"
    "                            separate debuginfo files.  (Implies -WK)\n";

const usage_row k_first_block_tail[] = {
    {"      --ctf[=SECTION]", "Display CTF info from SECTION, (default `.ctf')"},
    {"      --sframe[=SECTION]", "Display SFrame info from SECTION, (default '.sframe')"},
    {"  -t, --syms", "Display the contents of the symbol table(s)"},
    {"  -T, --dynamic-syms", "Display the contents of the dynamic symbol table"},
    {"  -r, --reloc", "Display the relocation entries in the file"},
    {"  -R, --dynamic-reloc", "Display the dynamic relocation entries in the file"},
    {"  @<file>", "Read options from <file>"},
    {"  -v, --version", "Display this program's version number"},
    {"  -i, --info", "List object formats and architectures supported"},
    {"  -H, --help", "Display this information"},
};

// Printed with column 33. The table stops at --demangle because the list of styles that comes next
// is written by a call and not held in a table.
const usage_row k_second_block_head[] = {
    {"  -b, --target=VEKNAME", "Specify the target object format as VEKNAME"},
    {"  -m, --architecture=MACHINE", "Specify the target architecture as MACHINE"},
    {"  -j, --section=NAME", "Only display information for section NAME"},
    {"  -M, --disassembler-options=OPT", "Pass text OPT on to the disassembler"},
    {"  -EB --endian=big", "Assume big endian format when disassembling"},
    {"  -EL --endian=little", "Assume little endian format when disassembling"},
    {"      --file-start-context", "Include context from start of file (with -S)"},
    {"  -I, --include=DIR", "Add DIR to search list for source files"},
    {"  -l, --line-numbers", "Include line numbers and filenames in output"},
    {"  -F, --file-offsets", "Include file offsets when displaying information"},
    {"  -C, --demangle[=STYLE]", "Decode mangled/processed symbol names"},
};

const usage_row k_second_block_tail[] = {
    {"      --no-recurse-limit", "Disable a limit on recursion whilst demangling"},
    {"  -w, --wide", "Format output for more than 80 columns"},
};

// Follows the hand-laid --unicode lines. It ends at --visualize-jumps=color, because the
// extended-color option is too wide for column 33 and is written separately.
const usage_row k_second_block_rest[] = {
    {"  -z, --disassemble-zeroes", "Do not skip blocks of zeroes when disassembling"},
    {"      --start-address=ADDR", "Only process data whose address is >= ADDR"},
    {"      --stop-address=ADDR", "Only process data whose address is < ADDR"},
    {"      --no-addresses", "Do not print address alongside disassembly"},
    {"      --prefix-addresses", "Print complete address alongside disassembly"},
    {"      --[no-]show-raw-insn", "Display hex alongside symbolic disassembly"},
    {"      --insn-width=WIDTH", "Display WIDTH bytes on a single line for -d"},
    {"      --adjust-vma=OFFSET", "Add OFFSET to all displayed section addresses"},
    {"      --show-all-symbols", "When disassembling, display all symbols at a given address"},
    {"      --special-syms", "Include special symbols in symbol dumps"},
    {"      --inlines", "Print all inlines for source line (with -l)"},
    {"      --prefix=PREFIX", "Add PREFIX to absolute paths for -S"},
    {"      --prefix-strip=LEVEL", "Strip initial directory names for -S"},
    {"      --dwarf-depth=N", "Do not display DIEs at depth N or greater"},
    {"      --dwarf-start=N", "Display DIEs starting at offset N"},
    {"      --dwarf-check", "Make additional dwarf consistency checks."},
    {"      --ctf-parent=NAME", "Use CTF archive member NAME as the CTF parent"},
    {"      --visualize-jumps", "Visualize jumps by drawing ASCII art lines"},
    {"      --visualize-jumps=color", "Use colors in the ASCII art"},
};

// These have a table to themselves because they are printed with column 37: the longest option
// here is 35 characters, which would overrun the 33 used for the rest of the block.
const usage_row k_color_rows[] = {
    {"      --disassembler-color=off", "Disable disassembler color output. (default)"},
    {"      --disassembler-color=terminal", "Enable disassembler color output if displaying on a terminal."},
    {"      --disassembler-color=on", "Enable disassembler color output."},
    {"      --disassembler-color=extended", "Use 8-bit colors in disassembler output."},
};

// N is deduced from the array, so a row can be added to a table without a count or an end marker
// to update.
template <size_t N>
void usage_rows(FILE *stream, int column, const usage_row (&rows)[N]) {
  for (const usage_row &r : rows) usage_line(stream, column, r.option, r.text);
}

// Adds a -j name unless it is there already.
void add_section_filter(const char *name) {
  // Names are compared by their text, so -j .text -j .text leaves one entry.
  for (section_filter_entry *e = g_dump.section_filter; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return;
  auto *e = static_cast<section_filter_entry *>(mem_alloc_or_die(sizeof(section_filter_entry)));
  // The pointer is kept, not a copy: the name belongs to the argument vector, which therefore has
  // to outlive the list.
  e->name = name;
  e->found = 0;
  e->next = g_dump.section_filter;
  g_dump.section_filter = e;
}

// Gathers repeated -M options into one comma-separated string owned by g_dump: -M a -M b gives
// "a,b" before tidying. The old string is freed once the joined one has been built from it.
void add_disassembler_options(const char *text) {
  char *joined;
  if (!g_dump.disassembler_options) {
    joined = mem_strdup_or_die(text);
  } else {
    joined = catstr_new(g_dump.disassembler_options, ",", text, nullptr);
    std::free(g_dump.disassembler_options);
  }
  g_dump.disassembler_options = dis_tidy_option_string(joined);
  // A null result means no options are left to store, so the joined buffer is released here. The
  // setting is then null, and a later -M starts again as if it were the first.
  if (!g_dump.disassembler_options) std::free(joined);
}

// Takes the full word or its single letter, matched exactly and with case: "hex" and "x" both give
// mode 3, "he" and "X" are refused.
void set_unicode_mode(const char *text) {
  static const struct {
    const char *long_name;
    const char *letter;
    int mode;
  } k_modes[] = {
      {"default", "d", 0}, {"locale", "l", 1}, {"escape", "e", 2},
      {"hex", "x", 3},     {"highlight", "h", 4}, {"invalid", "i", 5},
  };
  for (const auto &m : k_modes) {
    if (std::strcmp(text, m.long_name) == 0 || std::strcmp(text, m.letter) == 0) {
      g_dump.unicode_mode = m.mode;
      return;
    }
  }
  tool_fatal("invalid argument to -U/--unicode: %s", text);
}

// The style is handed to the demangler through unmangle_set_style and is not kept in g_dump. The
// caller turns demangling on separately, so -C without a style leaves the current style alone.
void set_demangle_style(const char *text) {
  unmangle_style style = unmangle_style_from_name(text);
  if (style == UNMANGLE_STYLE_UNKNOWN) tool_fatal("unknown demangling style `%s'", text);
  unmangle_set_style(style);
}

// The two bounds can come in either order, so both setters test the pair, and the test is skipped
// while the other bound is still DUMP_NO_ADDRESS. Whichever option comes second finds the
// conflict: --stop-address=0x1000 followed by --start-address=0x2000 stops here.
void set_start_address(const char *text) {
  g_dump.start_address = tool_parse_address(text, "--start-address");
  // Equal bounds are refused too: the stop address is itself outside the range, so such a range
  // would hold nothing.
  if (g_dump.stop_address != DUMP_NO_ADDRESS && g_dump.start_address >= g_dump.stop_address)
    tool_fatal("error: the start address should be before the end address");
}

// The counterpart of set_start_address for the case where the start address was given first.
void set_stop_address(const char *text) {
  g_dump.stop_address = tool_parse_address(text, "--stop-address");
  if (g_dump.start_address != DUMP_NO_ADDRESS && g_dump.stop_address <= g_dump.start_address)
    tool_fatal("error: the stop address should be after the start address");
}

// All three flags are set afresh before the word is looked at, so the last option wins entirely:
// =extended-color followed by =color leaves the extended flag at 0.
void set_visualize_jumps(const char *text) {
  g_dump.visualize_jumps = 1;
  g_dump.visualize_jumps_color = 0;
  g_dump.visualize_jumps_extended = 0;
  // A plain --visualize-jumps has no word and means lines without colour.
  if (!text) return;
  if (std::strcmp(text, "color") == 0) {
    g_dump.visualize_jumps_color = 1;
  } else if (std::strcmp(text, "extended-color") == 0) {
    // Extended colour is recorded as an addition to colour, so both flags are set.
    g_dump.visualize_jumps_color = 1;
    g_dump.visualize_jumps_extended = 1;
  } else if (std::strcmp(text, "off") == 0) {
    // The colour flags were cleared above, so this one flag is enough to undo an earlier option.
    g_dump.visualize_jumps = 0;
  } else {
    tool_warning("unrecognized argument to --visualize-option");
    dump_usage(stderr, 1);
  }
}

// Several spellings map to one value: 1 is on, 2 off, 3 extended. The 0 of "terminal" is a request
// to decide later, and main replaces it with 1 or 2 once the options are read.
void set_disassembler_color(const char *text) {
  static const struct {
    const char *name;
    int value;
  } k_words[] = {
      {"off", 2},      {"terminal", 0},       {"color", 1},           {"colour", 1},
      {"on", 1},       {"extended", 3},       {"extended-color", 3}, {"extended-colour", 3},
  };
  for (const auto &w : k_words) {
    if (std::strcmp(text, w.name) == 0) {
      g_dump.disassembler_color = w.value;
      return;
    }
  }
  tool_warning("unrecognized argument to --disassembler-color");
  dump_usage(stderr, 1);
}

// Keeps the text as given and drops trailing slashes by means of the length alone: "/usr/src//" is
// stored whole with prefix_length 8, and "/" gives 0. Users of the prefix must go by the length
// and not by the terminating null.
void set_prefix(const char *text) {
  g_dump.prefix = text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '/') --n;
  g_dump.prefix_length = (int)n;
}

// Whether TEXT is WORD or a beginning of it (the empty text included).
bool is_prefix_of(const char *text, const char *word) {
  // With WORD "big", the texts "b", "bi" and "big" match, and "bigger" does not because it is
  // longer than the word.
  size_t n = std::strlen(text);
  return n <= std::strlen(word) && std::strncmp(text, word, n) == 0;
}

// TEXT is null when the option came without an argument, which selects all displays. Otherwise
// LETTERS picks the parser: true for the letters of -W, false for the keywords of --dwarf.
void choose_dwarf(const char *text, bool letters) {
  if (!text) {
    dwarf_choose_all_displays();
    g_dump.dwarf = true;
    return;
  }
  // A parser that returns false leaves g_dump.dwarf as it was, so an earlier option that turned
  // the display on still counts.
  if (letters ? dwarf_choose_by_letters(text) : dwarf_choose_by_keywords(text)) g_dump.dwarf = true;
}

}  // namespace

// STATUS decides how much is shown as well as the exit code. With 2 (no display was asked for) the
// text ends after the first block, with 1 (a bad option) both blocks and the lists are written,
// and 0 (--help) adds the line about bugs. Both ways out go through util_exit, so callers need no
// code after the call.
void dump_usage(FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s <option(s)> <file(s)>\n", tool_program_name);
  std::fprintf(stream, " Display information from object <file(s)>.\n");
  std::fprintf(stream, " At least one of the following switches must be given:\n");
  usage_rows(stream, 27, k_first_block_head);
  std::fputs(k_dwarf_lines, stream);
  usage_rows(stream, 27, k_first_block_tail);
  // The switches printed so far are the ones of which at least one is needed, which is what a
  // caller with status 2 has to be told.
  if (status == 2) util_exit(status);

  std::fprintf(stream, "\n The following switches are optional:\n");
  usage_rows(stream, 33, k_second_block_head);
  // The second argument is the lead-in for the names, indented to stand under the text of the
  // --demangle row before it.
  tool_print_demangle_styles(stream, "                                   STYLE can be ");
  std::fputs("      --recurse-limit            Enable a limit on recursion whilst demangling\n"
             "                                  (default)\n",
             stream);
  usage_rows(stream, 33, k_second_block_tail);
  std::fputs("  -U[d|l|i|x|e|h]                Controls the display of UTF-8 unicode characters\n"
             "  --unicode=[default|locale|invalid|hex|escape|highlight]\n",
             stream);
  usage_rows(stream, 33, k_second_block_rest);
  // The option alone is 38 characters, past column 33, so its text is put on the next line, where
  // usage_line would have run it on after one blank.
  std::fputs("      --visualize-jumps=extended-color\n"
             "                                 Use extended 8-bit color codes\n",
             stream);
  usage_line(stream, 33, "      --visualize-jumps=off", "Disable jump visualization");
  usage_rows(stream, 37, k_color_rows);
  std::fputc('\n', stream);
  tool_print_target_names(tool_program_name, stream);
  tool_print_arch_names(tool_program_name, stream);
  dis_print_option_help(stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s.\n", tool_bug_report_url);
  util_exit(status);
}

// Runs in fixed stages: set up the libraries, read every option into g_dump and g_dwarf, settle
// the values that depend on several options, dump the files, report on -j, and release what is
// owned. No file is opened until the options are all read, so a setting applies to each file
// named.
int main(int argc, char **argv) {
  // Just these two categories follow the environment. The others stay in the "C" locale a program
  // starts with, so number formatting does not change with the user's settings.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");

  tool_tune_heap();
  tool_set_program_name(argv[0]);
  mem_set_program_name(argv[0]);
  vek_set_program_name(argv[0]);

  // Expanding @file arguments may put a new vector in argv. The first pointer is kept so that the
  // end of main can tell whether there is a vector to free.
  char **const original_argv = argv;
  // Has to come before the option loop, which then reads the options from an @file as if they had
  // been typed in its place.
  argvec_expand_atfiles(&argc, &argv);

  // Compares the value the library reports at run time with the constant this program was compiled
  // with, and goes no further if they differ.
  if (vek_library_init() != VEK_LIBRARY_ABI) tool_fatal("fatal error: libvek ABI mismatch");
  tool_set_default_target();

  // All displays write through one large buffer on standard output; every
  // message flushes it before writing to standard error.
  static char out_buffer[1 << 16];
  // setvbuf has to be called before anything is written to the stream, and the buffer must last as
  // long as the stream is in use, hence the static array of 65536 bytes.
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

  // Set by the options that ask for some output, not by those that merely modify it. It is still
  // false after something like -C -w, and main then shows the short usage text.
  bool seen = false;
  int c;
  while ((c = util::getopt_long(argc, argv, k_short_options, k_long_options, nullptr)) != -1) {
    const char *arg = util::optarg;
    switch (c) {
      case 0:
        break;  // a flag row stored its value
      case 'm':
        g_dump.machine = arg;
        break;
      case 'M':
        add_disassembler_options(arg);
        break;
      case 'j':
        add_section_filter(arg);
        break;
      case 'F':
        g_dump.file_offsets = 1;
        break;
      case 'I':
        // An empty directory name is ignored and takes no slot.
        if (arg[0]) {
          // The array grows by one pointer at a time: with two directories held, it is resized for
          // three and the new one goes to index 2, so they keep the order of the command line. The
          // array is owned here, while the strings stay in the arguments.
          g_dump.include_dirs = static_cast<const char **>(
              mem_realloc_or_die(g_dump.include_dirs, sizeof(const char *) * (size_t)(g_dump.include_count + 1)));
          g_dump.include_dirs[g_dump.include_count++] = arg;
        }
        break;
      case 'l':
        g_dump.line_numbers = true;
        break;
      case 'b':
        g_dump.target = arg;
        break;
      case 'C':
        g_dump.demangle = true;
        if (arg) set_demangle_style(arg);
        break;
      case OPT_RECURSE_LIMIT:
        // The demangler option is phrased as "no limit", so enabling the limit clears the bit. The
        // other bits are kept, and the last of the two options wins.
        g_dump.demangle_options &= ~UNMANGLE_OPT_NO_LIMIT;
        break;
      case OPT_NO_RECURSE_LIMIT:
        g_dump.demangle_options |= UNMANGLE_OPT_NO_LIMIT;
        break;
      case 'w':
        // The general displays and the DWARF display read separate records, so the setting is
        // stored in both.
        g_dump.wide = 1;
        g_dwarf.wide_output = 1;
        break;
      case OPT_ADJUST_VMA:
        g_dump.adjust_vma = tool_parse_address(arg, "--adjust-vma");
        break;
      case OPT_START_ADDRESS:
        set_start_address(arg);
        break;
      case OPT_STOP_ADDRESS:
        set_stop_address(arg);
        break;
      case 'E':
        // -E takes exactly B or L, unlike --endian below, which accepts shortened words. Both
        // store 0 for big and 1 for little.
        if (std::strcmp(arg, "B") == 0) {
          g_dump.endian = 0;
        } else if (std::strcmp(arg, "L") == 0) {
          g_dump.endian = 1;
        } else {
          tool_warning("unrecognized -E option");
          dump_usage(stderr, 1);
        }
        break;
      case OPT_ENDIAN:
        // "big" is tried first, so an empty argument, which is a beginning of either word, selects
        // big endian.
        if (is_prefix_of(arg, "big")) {
          g_dump.endian = 0;
        } else if (is_prefix_of(arg, "little")) {
          g_dump.endian = 1;
        } else {
          tool_warning("unrecognized --endian type `%s'", arg);
          dump_usage(stderr, 1);
        }
        break;
      case 'f':
        g_dump.file_headers = true;
        seen = true;
        break;
      case 'i':
        g_dump.formats_info = 1;
        seen = true;
        break;
      case 'p':
        g_dump.private_headers = true;
        seen = true;
        break;
      case 'P':
        g_dump.private_options = arg;
        seen = true;
        break;
      case 'x':
        // Stands for -p, -t, -r, -a, -f and -h together. The dynamic symbols and dynamic
        // relocations are not included and need -T and -R.
        g_dump.private_headers = true;
        g_dump.symbols = true;
        g_dump.relocs = true;
        g_dump.archive_headers = true;
        g_dump.file_headers = true;
        g_dump.section_headers = true;
        seen = true;
        break;
      case 't':
        g_dump.symbols = true;
        seen = true;
        break;
      case 'T':
        g_dump.dynamic_symbols = true;
        seen = true;
        break;
      case 'd':
        g_dump.disassemble = 1;
        // Null for -d and for a plain --disassemble, so either one after --disassemble=NAME drops
        // the name again.
        g_dump.disassemble_symbol = arg;
        seen = true;
        break;
      case 'z':
        g_dump.zeroes = 1;
        break;
      case 'D':
        g_dump.disassemble = 1;
        g_dump.disassemble_all = 1;
        seen = true;
        break;
      case 'S':
        // Source display is part of the disassembly, so asking for it turns the disassembly on as
        // well.
        g_dump.disassemble = 1;
        g_dump.source = 1;
        seen = true;
        break;
      case OPT_SOURCE_COMMENT:
        g_dump.disassemble = 1;
        g_dump.source = 1;
        std::free(g_dump.source_comment);
        // The printable form is valid only until the next call for such a name, so a copy is kept.
        // Without an argument the prefix is "# ".
        g_dump.source_comment = mem_strdup_or_die(arg ? dump_printable_name(arg) : "# ");
        seen = true;
        break;
      case 'g':
        g_dump.debugging = true;
        seen = true;
        break;
      case 'e':
        // Tags are a style of the -g display, so this turns that display on, and demangling with
        // it.
        g_dump.debugging = true;
        g_dump.debugging_tags = true;
        g_dump.demangle = true;
        seen = true;
        break;
      case 'L':
        g_dump.process_links = 1;
        g_dwarf.follow_links = 1;
        break;
      case 'W':
        // Set before the argument is parsed, so the option counts as a request for output even if
        // choose_dwarf does not turn the display on.
        seen = true;
        choose_dwarf(arg, true);
        break;
      case OPT_DWARF:
        seen = true;
        choose_dwarf(arg, false);
        break;
      case OPT_DWARF_DEPTH:
        // Base 0 lets the text choose its base: "16", "0x10" and "020" all give 16. Text that is
        // no number gives 0.
        g_dwarf.die_depth_limit = (int)std::strtoul(arg, nullptr, 0);
        break;
      case OPT_DWARF_START:
        g_dwarf.start_die_offset = std::strtoul(arg, nullptr, 0);
        // Offset 0 is a possible start as well, so a flag of its own records that the option was
        // given.
        g_dump.dwarf_start_given = 1;
        break;
      case OPT_DWARF_CHECK:
        g_dwarf.extra_checks = 1;
        break;
      case OPT_CTF:
        g_dump.ctf = true;
        // Without an argument, a section name given by an earlier --ctf=NAME stays in force. A new
        // name replaces the old copy, which is freed first.
        if (arg) {
          std::free(g_dump.ctf_section);
          g_dump.ctf_section = mem_strdup_or_die(arg);
        }
        seen = true;
        break;
      case OPT_CTF_PARENT:
        std::free(g_dump.ctf_parent_member);
        g_dump.ctf_parent_member = mem_strdup_or_die(arg);
        break;
      case OPT_CTF_PARENT_SECTION:
        std::free(g_dump.ctf_parent_section);
        g_dump.ctf_parent_section = mem_strdup_or_die(arg);
        break;
      case OPT_SFRAME:
        g_dump.sframe = true;
        if (arg) {
          std::free(g_dump.sframe_section);
          g_dump.sframe_section = mem_strdup_or_die(arg);
        }
        seen = true;
        break;
      case 'G':
        g_dump.stabs = true;
        seen = true;
        break;
      case 's':
        g_dump.full_contents = true;
        seen = true;
        break;
      case 'Z':
        g_dump.decompress = 1;
        break;
      case 'r':
        g_dump.relocs = true;
        seen = true;
        break;
      case 'R':
        g_dump.dynamic_relocs = true;
        seen = true;
        break;
      case 'v':
      case 'V':
        g_dump.show_version = 1;
        seen = true;
        break;
      case 'U':
        set_unicode_mode(arg);
        break;
      case 'a':
        g_dump.archive_headers = true;
        seen = true;
        break;
      case 'h':
        g_dump.section_headers = true;
        seen = true;
        break;
      case 'H':
        // dump_usage does not return, so this case needs no break.
        dump_usage(stdout, 0);
      case OPT_INLINES:
        g_dump.inlines = 1;
        break;
      case OPT_INSN_WIDTH: {
        unsigned long width = std::strtoul(arg, nullptr, 0);
        // The range check also catches bad text: strtoul gives 0 for something that is no number,
        // and "-1" wraps to a huge unsigned value, so both are refused here.
        if (width < 1 || width > 49) tool_fatal("error: instruction width must be in the range 1 to 49");
        g_dump.insn_width = (unsigned)width;
        break;
      }
      case OPT_PREFIX:
        set_prefix(arg);
        break;
      case OPT_PREFIX_STRIP:
        g_dump.prefix_strip = std::atoi(arg);
        // atoi gives 0 for text that is no number, which strips nothing, so a negative value is
        // what remains to be refused.
        if (g_dump.prefix_strip < 0) tool_fatal("error: prefix strip must be non-negative");
        break;
      case OPT_VISUALIZE_JUMPS:
        set_visualize_jumps(arg);
        break;
      case OPT_DISASSEMBLER_COLOR:
        set_disassembler_color(arg);
        break;
      // Unknown options and missing arguments end up here, with the full usage text on standard
      // error and status 1.
      default:
        dump_usage(stderr, 1);
    }
  }

  // Settles "terminal" once for the whole run by looking at standard output: 1 when it is a
  // terminal, 2 when it goes to a pipe or a file.
  if (g_dump.disassembler_color == 0) g_dump.disassembler_color = isatty(1) ? 1 : 2;
  if (g_dump.show_version) tool_print_version_banner("lintrel");
  if (!seen) dump_usage(stderr, 2);

  // Any of the three settings gives 1. Otherwise the value follows the source setting, so -S also
  // asks for the debugging sections while a plain -d does not.
  g_dump.debug_sections_wanted = (g_dump.debugging || g_dump.dwarf || g_dump.process_links) ? 1 : g_dump.source;

  // With -i the table of formats is the whole job, and files named on the command line are not
  // opened.
  if (g_dump.formats_info) {
    dump_exit_status = tool_print_target_arch_matrix();
  } else if (util::optind == argc) {
    // Without a file name the traditional default output name of the linker is dumped.
    dump_file("a.out", g_dump.target);
  } else {
    while (util::optind < argc) dump_file(argv[util::optind++], g_dump.target);
  }

  // The found marks build up over all the files, so the list can be judged and released only after
  // the last one.
  if (g_dump.section_filter) {
    bool any_found = false;
    for (section_filter_entry *e = g_dump.section_filter; e; e = e->next) any_found |= e->found != 0;
    for (section_filter_entry *e = g_dump.section_filter, *next; e; e = next) {
      // Read before the entry is freed, since the link is part of the entry. The name is not freed
      // with it because it belongs to the arguments.
      next = e->next;
      if (!any_found) {
        tool_warning("section '%s' mentioned in a -j option, but not found in any input file", e->name);
        dump_exit_status = 1;
      }
      std::free(e);
    }
    g_dump.section_filter = nullptr;
  }

  // These strings are copies made during the option loop, and those never set are null, which free
  // accepts. For include_dirs it is the array alone that is released. Settings such as target,
  // machine and prefix are not freed because they point into the arguments.
  std::free(g_dump.ctf_section);
  std::free(g_dump.ctf_parent_member);
  std::free(g_dump.source_comment);
  std::free(g_dump.ctf_parent_section);
  std::free(g_dump.sframe_section);
  std::free(g_dump.disassembler_options);
  std::free(g_dump.include_dirs);
  // The settings point into the arguments, so an expanded vector is freed last.
  if (argv != original_argv) argvec_free(argv);
  // The status gathered in dump_exit_status during the run becomes the exit code, so one failure
  // shows in it even when later files went well.
  util_exit(dump_exit_status);
}
