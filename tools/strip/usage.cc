// The usage texts of the stripper and of the copier mode. Both lay out their
// option lines the same way: two blanks, the option column, and the
// description from column 35 (on the next line when the option column
// reaches that far).
#include <cstdio>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "util/basic.h"

namespace {

// Serves both as the padding target and as the limit at which a row breaks in two, so changing it
// moves both usage texts together. It is an int because printf takes the width for "*" as an int.
constexpr int k_description_column = 35;

// One option line of a usage text. The pointers are not owned; the tables below point them at
// string literals, which live as long as the program.
struct usage_row {
  // The leading blanks count towards the width of the option column. A row with a short option
  // starts after two blanks and one with only a long name after five, which puts the "--" of both
  // at column 5. The merge-notes pair sits one column further right in both tables, so its second
  // row has six blanks.
  const char *option;  // with its leading blanks
  // Written as one piece without wrapping, so a long description simply makes a long line.
  const char *text;
  // Set on the -p and -U rows of both tables, which sets the -D and -U pair apart from the options
  // around it.
  bool blank_after;    // an empty line follows
};

// Prints the rows in table order, so the order of the array is the order the user sees. The
// strings are passed as arguments and never as the format, so a percent sign in a table would
// print as it stands. The count has to come from the caller because the array arrives here as a
// bare pointer; a count of 0 prints nothing.
void print_rows(FILE *stream, const usage_row *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const usage_row &r = rows[i];
    // strlen counts bytes, which equals the number of columns only while the option texts stay
    // plain ASCII. The cast gives the int that the width arithmetic and the "*" below need.
    int n = (int)std::strlen(r.option);
    // Padding is done by printing an empty string in a field of the missing width. "  -p
    // --preserve-dates" is 21 long, so 14 blanks follow and the text starts at column 35. The test
    // is strict so that at least one blank remains: "     --strip-unneeded-symbol=<name>" is
    // exactly 35 long, would touch its description, and so goes to the two-line form. That form
    // also keeps the width from going negative, which printf would read as left-justify with the
    // absolute value: a 37-long option would get 2 blanks.
    if (n < k_description_column)
      std::fprintf(stream, "%s%*s%s\n", r.option, k_description_column - n, "", r.text);
    else
      std::fprintf(stream, "%s\n%*s%s\n", r.option, k_description_column, "", r.text);
    // Both branches have already ended the row with a newline, so this second one produces the
    // empty line.
    if (r.blank_after) std::fputc('\n', stream);
  }
}

// The rows of the stripper's help. They are kept apart from the copier's because the same letters
// differ between the modes: here -s is --strip-all and -S and -d are --strip-debug, while in the
// copier's table -s is --input-target, -S is --strip-all and -d is --output-target. The defaults
// differ as well: merging notes is listed as the default here, and not merging them as the default
// there. Check both tables before copying a row from one to the other.
const usage_row k_strip_rows[] = {
    {"  -I --input-target=<vekname>", "Assume input file is in format <vekname>", false},
    {"  -O --output-target=<vekname>", "Create an output file in format <vekname>", false},
    {"  -F --target=<vekname>", "Set both input and output format to <vekname>", false},
    {"  -p --preserve-dates", "Copy modified/access timestamps to the output", true},
    {"  -D --enable-deterministic-archives", "Produce deterministic output when stripping archives (default)", false},
    {"  -U --disable-deterministic-archives", "Disable -D behavior", true},
    {"  -R --remove-section=<name>", "Also remove section <name> from the output", false},
    {"     --remove-relocations <name>", "Remove relocations from section <name>", false},
    {"     --strip-section-headers", "Strip section headers from the output", false},
    {"  -s --strip-all", "Remove all symbol and relocation information", false},
    {"  -g -S -d --strip-debug", "Remove all debugging symbols & sections", false},
    {"     --strip-dwo", "Remove all DWO sections", false},
    {"     --strip-unneeded", "Remove all symbols not needed by relocations", false},
    {"     --only-keep-debug", "Strip everything but the debug information", false},
    {"  -M  --merge-notes", "Remove redundant entries in note sections (default)", false},
    {"      --no-merge-notes", "Do not attempt to remove redundant notes", false},
    {"  -N --strip-symbol=<name>", "Do not copy symbol <name>", false},
    {"     --keep-section=<name>", "Do not strip section <name>", false},
    {"  -K --keep-symbol=<name>", "Do not strip symbol <name>", false},
    {"     --keep-section-symbols", "Do not strip section symbols", false},
    {"     --keep-file-symbols", "Do not strip file symbol(s)", false},
    {"  -w --wildcard", "Permit wildcard in symbol comparison", false},
    {"  -x --discard-all", "Remove all non-global symbols", false},
    {"  -X --discard-locals", "Remove any compiler-generated symbols", false},
    {"  -v --verbose", "List all object files modified", false},
    {"  -V --version", "Display this program's version number", false},
    {"  -h --help", "Display this output", false},
    {"     --info", "List object formats & architectures supported", false},
    {"  -o <file>", "Place stripped output into <file>", false},
};

// One line per option; an alias gets its own line that names the option it
// stands for, so that every accepted name is listed.
const usage_row k_copier_rows[] = {
    {"  -I -s --input-target=<vekname>", "Assume input file is in format <vekname>", false},
    {"     --input-format=<vekname>", "Same as --input-target", false},
    {"  -O -d --output-target=<vekname>", "Create an output file in format <vekname>", false},
    {"     --output-format=<vekname>", "Same as --output-target", false},
    {"  -B --binary-architecture=<arch>", "Architecture of an input that names none", false},
    {"  -F --target=<vekname>", "Set both input and output format to <vekname>", false},
    {"     --format=<vekname>", "Same as --target", false},
    {"     --debugging", "Convert debugging information to stabs", false},
    {"  -p --preserve-dates", "Copy modified/access timestamps to the output", true},
    {"  -D --enable-deterministic-archives", "Produce deterministic output when copying archives (default)", false},
    {"  -U --disable-deterministic-archives", "Disable -D behavior", true},
    {"  -j --only-section=<name>", "Copy only section <name> (may be repeated)", false},
    {"     --add-gnu-debuglink=<file>", "Add a .gnu_debuglink section that links to <file>", false},
    {"  -R --remove-section=<name>", "Remove section <name> from the output", false},
    {"     --remove-relocations=<name>", "Remove relocations from section <name>", false},
    {"     --strip-section-headers", "Strip section headers from the output", false},
    {"  -S --strip-all", "Remove all symbol and relocation information", false},
    {"  -g --strip-debug", "Remove all debugging symbols & sections", false},
    {"     --strip-dwo", "Remove all DWO sections", false},
    {"     --strip-unneeded", "Remove all symbols not needed by relocations", false},
    {"  -N --strip-symbol=<name>", "Do not copy symbol <name>", false},
    {"     --strip-unneeded-symbol=<name>", "Drop symbol <name> unless a relocation needs it", false},
    {"     --only-keep-debug", "Strip everything but the debug information", false},
    {"     --extract-dwo", "Copy only the DWO sections", false},
    {"     --extract-symbol", "Keep the symbols, drop the section contents", false},
    {"     --keep-section=<name>", "Do not strip section <name>", false},
    {"  -K --keep-symbol=<name>", "Do not strip symbol <name>", false},
    {"     --keep-section-symbols", "Do not strip section symbols", false},
    {"     --keep-file-symbols", "Do not strip file symbol(s)", false},
    {"     --localize-hidden", "Make every hidden or internal ELF symbol local", false},
    {"  -L --localize-symbol=<name>", "Make symbol <name> local", false},
    {"     --globalize-symbol=<name>", "Make symbol <name> global", false},
    {"  -G --keep-global-symbol=<name>", "Make every symbol local except <name>", false},
    {"  -W --weaken-symbol=<name>", "Make symbol <name> weak", false},
    {"     --weaken", "Make every global symbol weak", false},
    {"  -w --wildcard", "Permit wildcard in symbol comparison", false},
    {"  -x --discard-all", "Remove all non-global symbols", false},
    {"  -X --discard-locals", "Remove any compiler-generated symbols", false},
    {"  -i --interleave[=<number>]", "Copy only one of every <number> bytes (4 without a number)", false},
    {"     --interleave-width=<number>", "Copy <number> bytes of every interleaved block", false},
    {"  -b --byte=<num>", "The first byte copied of each interleaved block", false},
    {"     --gap-fill=<val>", "Fill the gaps between sections with <val>", false},
    {"     --pad-to=<addr>", "Pad the last section up to address <addr>", false},
    {"     --set-start=<addr>", "Set the start address to <addr>", false},
    {"     --change-start=<incr>", "Add <incr> to the start address", false},
    {"     --adjust-start=<incr>", "Same as --change-start", false},
    {"     --change-addresses=<incr>", "Add <incr> to every section address and the start address", false},
    {"     --adjust-vma=<incr>", "Same as --change-addresses", false},
    {"     --change-section-address=<name>{=|+|-}<val>", "Set or change the VMA and LMA of section <name>", false},
    {"     --adjust-section-vma=<name>{=|+|-}<val>", "Same as --change-section-address", false},
    {"     --change-section-lma=<name>{=|+|-}<val>", "Set or change the LMA of section <name>", false},
    {"     --change-section-vma=<name>{=|+|-}<val>", "Set or change the VMA of section <name>", false},
    {"     --change-warnings", "Warn about section address rules that match no section (default)", false},
    {"     --adjust-warnings", "Same as --change-warnings", false},
    {"     --no-change-warnings", "Do not warn about such rules", false},
    {"     --no-adjust-warnings", "Same as --no-change-warnings", false},
    {"     --set-section-flags=<name>=<flags>", "Set the flags of section <name> to <flags>", false},
    {"     --set-section-alignment=<name>=<align>", "Set the alignment of section <name> to <align> bytes", false},
    {"     --add-section=<name>=<file>", "Add section <name> with the contents of <file>", false},
    {"     --update-section=<name>=<file>", "Replace the contents of section <name> by those of <file>", false},
    {"     --dump-section=<name>=<file>", "Write the contents of section <name> into <file>", false},
    {"     --rename-section=<old>=<new>[,<flags>]", "Rename section <old> to <new>, optionally with new flags", false},
    {"     --long-section-names={enable|disable|keep}", "How to treat long section names of COFF output", false},
    {"     --change-leading-char", "Use the output format's leading character for symbols", false},
    {"     --remove-leading-char", "Remove the leading character from global symbols", false},
    {"     --reverse-bytes=<num>", "Reverse the bytes of every <num>-byte word of the contents", false},
    {"     --srec-len=<number>", "Data bytes per S-record", false},
    {"     --srec-forceS3", "Write only S3 data records", false},
    {"     --verilog-data-width=<number>", "Bytes per word of Verilog output (1, 2, 4, 8 or 16)", false},
    {"     --redefine-sym=<old>=<new>", "Rename symbol <old> to <new>", false},
    {"     --redefine-syms=<file>", "Rename the symbols as the pairs of <file> say", false},
    {"     --strip-symbols=<file>", "-N for every name in <file>", false},
    {"     --strip-unneeded-symbols=<file>", "--strip-unneeded-symbol for every name in <file>", false},
    {"     --keep-symbols=<file>", "-K for every name in <file>", false},
    {"     --localize-symbols=<file>", "-L for every name in <file>", false},
    {"     --globalize-symbols=<file>", "--globalize-symbol for every name in <file>", false},
    {"     --keep-global-symbols=<file>", "-G for every name in <file>", false},
    {"     --weaken-symbols=<file>", "-W for every name in <file>", false},
    {"     --add-symbol=<name>=[<section>:]<value>[,<flags>]", "Add symbol <name> with the given value and flags", false},
    {"     --alt-machine-code=<index>", "Use alternative machine code <index> in the output", false},
    {"     --writable-text", "Mark the output text as writable", false},
    {"     --readonly-text", "Mark the output text as write protected", false},
    {"     --pure", "Mark the output file as demand paged", false},
    {"     --impure", "Mark the output file as not demand paged", false},
    {"     --prefix-symbols=<prefix>", "Put <prefix> in front of every symbol name", false},
    {"     --prefix-sections=<prefix>", "Put <prefix> in front of every section name", false},
    {"     --prefix-alloc-sections=<prefix>", "Put <prefix> in front of every allocated section name", false},
    {"     --file-alignment=<num>", "PE file alignment", false},
    {"     --heap=<reserve>[,<commit>]", "PE heap reserve and commit sizes", false},
    {"     --image-base=<address>", "PE image base", false},
    {"     --section-alignment=<num>", "PE section alignment", false},
    {"     --stack=<reserve>[,<commit>]", "PE stack reserve and commit sizes", false},
    {"     --subsystem=<name>[:<version>]", "PE subsystem, by name or number, with its version", false},
    {"     --compress-debug-sections[={none|zlib|zlib-gnu|zlib-gabi|zstd}]", "Compress the DWARF debug sections",
     false},
    {"     --decompress-debug-sections", "Decompress the DWARF debug sections", false},
    {"     --elf-stt-common={yes|no}", "Write common symbols as STT_COMMON or as STT_OBJECT", false},
    {"  -M  --merge-notes", "Remove redundant entries in note sections", false},
    {"      --no-merge-notes", "Do not attempt to remove redundant notes (default)", false},
    {"  -v --verbose", "List all object files modified", false},
    {"  @<file>", "Read options from <file>", false},
    {"  -V --version", "Display this program's version number", false},
    {"  -h --help", "Display this output", false},
    {"     --info", "List object formats & architectures supported", false},
};

// Common tail of both usage texts: the target names, the report line when it applies, then the
// exit. As it is marked noreturn, coming back from it would be undefined behavior, so util_exit
// must not return. It also means that neither usage function returns to its caller, and code
// placed after a call to one of them would not run.
[[noreturn]] void finish_usage(FILE *stream, int status) {
  tool_print_target_names(tool_program_name, stream);
  // Printed only with status 0, so a usage text that ends in a failure status leaves this line
  // out, while the target names above appear in both cases.
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", tool_bug_report_url);
  util_exit(status);
}

}  // namespace

// Writes to the stream the caller picks and then ends the process with the given status.
// tool_program_name has to be set before the call, since the first line and the list of target
// names both use it.
void print_strip_usage(FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s <option(s)> in-file(s)\n", tool_program_name);
  std::fprintf(stream, " Removes symbols and sections from files\n");
  std::fprintf(stream, " The options are:\n");
  // The row count is worked out at compile time from the array itself, so adding or removing a row
  // needs no other change. This holds only while k_strip_rows is a true array; for a pointer the
  // division would give a wrong count.
  print_rows(stream, k_strip_rows, sizeof k_strip_rows / sizeof k_strip_rows[0]);
  finish_usage(stream, status);
}

// Same sequence as print_strip_usage, with the copier's table. The synopsis differs in substance:
// the copier takes one input and an optional output file, whereas the stripper accepts several
// inputs and names its output with -o.
void print_copier_usage(FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] in-file [out-file]\n", tool_program_name);
  std::fprintf(stream, " Copies a binary file, possibly transforming it in the process\n");
  std::fprintf(stream, " The options are:\n");
  // The count has to be taken from the same table that is passed; pairing it with the size of the
  // shorter stripper table would silently cut off the end of the list.
  print_rows(stream, k_copier_rows, sizeof k_copier_rows / sizeof k_copier_rows[0]);
  finish_usage(stream, status);
}
