// The option tables of the stripper and of the copier mode, and the parsing
// of every option into copier_options, the name sets, the section rules and
// the lists. Every problem found here is fatal and ends the program before
// any file is touched; a few doubtful values only warn.
//
// Traps: several options store the text before an '=' as a name, so that
// part is copied (the argument itself stays untouched); names in the sets
// point into the argument vector or into the buffers of name-list files,
// which therefore live until the copying is over.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/rules.h"
#include "util/basic.h"
#include "util/getopt.h"

// Turns a command line into the settings for one run. parse_strip_options and parse_copier_options
// each scan argv with getopt_long and hand an option first to parse_common_option, then, if it was
// not taken, to their own mode's switch. Results go to three places: the command structure passed
// in, the global copier_options, and the global symbol sets, section rules and linked lists.
// Options take effect in command line order, so for a plain setting the last one given wins.
// Buffers of name-list files are gathered here and must be freed only after the last lookup in the
// symbol sets.
copier_command_line copier_command;

// The middle column marks the EFI kinds, for which parse_subsystem fills in alignment defaults;
// the last is the subsystem number. efi_target_name_to_pei returns 10, 11 and 12 by itself, so
// those rows and that function have to stay in step.
const pe_subsystem_row pe_subsystem_table[PE_SUBSYSTEM_ROWS] = {
    {"native", 0, 1},   {"windows", 0, 2},  {"console", 0, 3},  {"posix", 0, 7},    {"wince", 0, 9},
    {"efi-app", 1, 10}, {"efi-bsd", 1, 11}, {"efi-rtd", 1, 12}, {"sal-rtd", 1, 13}, {"xbox", 0, 14},
};

namespace {

// Values of long options without a short letter.
enum : int {
  // Starts above the character codes of the option letters, because getopt_long returns letters
  // and these values through the same int and one switch handles both. The rest count up from here
  // and are used by name, so a new entry can go anywhere in the list.
  OPT_ADD_GNU_DEBUGLINK = 150,
  OPT_ADD_SECTION,
  OPT_ADD_SYMBOL,
  OPT_ALT_MACHINE_CODE,
  OPT_CHANGE_ADDRESSES,
  OPT_CHANGE_LEADING_CHAR,
  OPT_CHANGE_SECTION_ADDRESS,
  OPT_CHANGE_SECTION_LMA,
  OPT_CHANGE_SECTION_VMA,
  OPT_CHANGE_START,
  OPT_CHANGE_WARNINGS,
  OPT_COMPRESS_DEBUG_SECTIONS,
  OPT_DEBUGGING,
  OPT_DECOMPRESS_DEBUG_SECTIONS,
  OPT_DUMP_SECTION,
  OPT_ELF_STT_COMMON,
  OPT_EXTRACT_DWO,
  OPT_EXTRACT_SYMBOL,
  OPT_FILE_ALIGNMENT,
  OPT_GAP_FILL,
  OPT_GLOBALIZE_SYMBOL,
  OPT_GLOBALIZE_SYMBOLS,
  OPT_HEAP,
  OPT_IMAGE_BASE,
  OPT_IMPURE,
  OPT_INFO,
  OPT_INTERLEAVE_WIDTH,
  OPT_KEEP_FILE_SYMBOLS,
  OPT_KEEP_GLOBAL_SYMBOLS,
  OPT_KEEP_SECTION,
  OPT_KEEP_SECTION_SYMBOLS,
  OPT_KEEP_SYMBOLS,
  OPT_LOCALIZE_HIDDEN,
  OPT_LOCALIZE_SYMBOLS,
  OPT_LONG_SECTION_NAMES,
  OPT_NO_CHANGE_WARNINGS,
  OPT_NO_MERGE_NOTES,
  OPT_ONLY_KEEP_DEBUG,
  OPT_PAD_TO,
  OPT_PREFIX_ALLOC_SECTIONS,
  OPT_PREFIX_SECTIONS,
  OPT_PREFIX_SYMBOLS,
  OPT_PURE,
  OPT_READONLY_TEXT,
  OPT_REDEFINE_SYM,
  OPT_REDEFINE_SYMS,
  OPT_REMOVE_LEADING_CHAR,
  OPT_REMOVE_RELOCATIONS,
  OPT_RENAME_SECTION,
  OPT_REVERSE_BYTES,
  OPT_SECTION_ALIGNMENT,
  OPT_SET_SECTION_ALIGNMENT,
  OPT_SET_SECTION_FLAGS,
  OPT_SET_START,
  OPT_SREC_FORCES3,
  OPT_SREC_LEN,
  OPT_STACK,
  OPT_STRIP_DWO,
  OPT_STRIP_SECTION_HEADERS,
  OPT_STRIP_SYMBOLS,
  OPT_STRIP_UNNEEDED,
  OPT_STRIP_UNNEEDED_SYMBOL,
  OPT_STRIP_UNNEEDED_SYMBOLS,
  OPT_SUBSYSTEM,
  OPT_UPDATE_SECTION,
  OPT_VERILOG_DATA_WIDTH,
  OPT_WEAKEN,
  OPT_WEAKEN_SYMBOLS,
  OPT_WRITABLE_TEXT,
};

using util::no_argument;
using util::optional_argument;
using util::required_argument;

// A colon after a letter means that the option takes an argument. A letter added here also needs a
// case in parse_common_option or parse_strip_option, or it ends in the usage text.
const char k_strip_short_options[] = "I:O:F:K:MN:R:o:sSpdgxXHhVvwDU";

// The null third field makes getopt_long return the fourth one. Several spellings can share a
// value: "input-format" and "input-target" both arrive as 'I', so the parsers don't see which was
// typed.
const util::option k_strip_long_options[] = {
    {"disable-deterministic-archives", no_argument, nullptr, 'U'},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"enable-deterministic-archives", no_argument, nullptr, 'D'},
    {"format", required_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, OPT_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"keep-section-symbols", no_argument, nullptr, OPT_KEEP_SECTION_SYMBOLS},
    {"keep-file-symbols", no_argument, nullptr, OPT_KEEP_FILE_SYMBOLS},
    {"keep-section", required_argument, nullptr, OPT_KEEP_SECTION},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"merge-notes", no_argument, nullptr, 'M'},
    {"no-merge-notes", no_argument, nullptr, OPT_NO_MERGE_NOTES},
    {"only-keep-debug", no_argument, nullptr, OPT_ONLY_KEEP_DEBUG},
    {"output-file", required_argument, nullptr, 'o'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"remove-section", required_argument, nullptr, 'R'},
    {"remove-relocations", required_argument, nullptr, OPT_REMOVE_RELOCATIONS},
    {"strip-section-headers", no_argument, nullptr, OPT_STRIP_SECTION_HEADERS},
    {"strip-all", no_argument, nullptr, 's'},
    {"strip-debug", no_argument, nullptr, 'S'},
    {"strip-dwo", no_argument, nullptr, OPT_STRIP_DWO},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-unneeded", no_argument, nullptr, OPT_STRIP_UNNEEDED},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"wildcard", no_argument, nullptr, 'w'},
    {nullptr, no_argument, nullptr, 0},
};
// The row with the null name ends the table for getopt_long. The count has to be changed along
// with the table, so a row lost or doubled by accident stops the build.
static_assert(sizeof k_strip_long_options / sizeof k_strip_long_options[0] == 33, "32 long options and the end row");

// -s and -d name the input and output targets here; -S and -g strip.
const char k_copier_short_options[] = "b:B:i:I:j:K:MN:s:O:d:F:L:G:R:SpgxXHhVvW:wDU";

// The same long name can carry another letter than in the stripper's table: "strip-all" is 'S'
// here but 's' there, and "strip-debug" is 'g' here but 'S' there. Rows can't be copied between
// the tables without checking the letter against the switch of the mode.
const util::option k_copier_long_options[] = {
    {"add-gnu-debuglink", required_argument, nullptr, OPT_ADD_GNU_DEBUGLINK},
    {"add-section", required_argument, nullptr, OPT_ADD_SECTION},
    {"add-symbol", required_argument, nullptr, OPT_ADD_SYMBOL},
    {"adjust-section-vma", required_argument, nullptr, OPT_CHANGE_SECTION_ADDRESS},
    {"adjust-start", required_argument, nullptr, OPT_CHANGE_START},
    {"adjust-vma", required_argument, nullptr, OPT_CHANGE_ADDRESSES},
    {"adjust-warnings", no_argument, nullptr, OPT_CHANGE_WARNINGS},
    {"alt-machine-code", required_argument, nullptr, OPT_ALT_MACHINE_CODE},
    {"binary-architecture", required_argument, nullptr, 'B'},
    {"byte", required_argument, nullptr, 'b'},
    {"change-addresses", required_argument, nullptr, OPT_CHANGE_ADDRESSES},
    {"change-leading-char", no_argument, nullptr, OPT_CHANGE_LEADING_CHAR},
    {"change-section-address", required_argument, nullptr, OPT_CHANGE_SECTION_ADDRESS},
    {"change-section-lma", required_argument, nullptr, OPT_CHANGE_SECTION_LMA},
    {"change-section-vma", required_argument, nullptr, OPT_CHANGE_SECTION_VMA},
    {"change-start", required_argument, nullptr, OPT_CHANGE_START},
    {"change-warnings", no_argument, nullptr, OPT_CHANGE_WARNINGS},
    {"compress-debug-sections", optional_argument, nullptr, OPT_COMPRESS_DEBUG_SECTIONS},
    {"debugging", no_argument, nullptr, OPT_DEBUGGING},
    {"decompress-debug-sections", no_argument, nullptr, OPT_DECOMPRESS_DEBUG_SECTIONS},
    {"disable-deterministic-archives", no_argument, nullptr, 'U'},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"dump-section", required_argument, nullptr, OPT_DUMP_SECTION},
    {"elf-stt-common", required_argument, nullptr, OPT_ELF_STT_COMMON},
    {"enable-deterministic-archives", no_argument, nullptr, 'D'},
    {"extract-dwo", no_argument, nullptr, OPT_EXTRACT_DWO},
    {"extract-symbol", no_argument, nullptr, OPT_EXTRACT_SYMBOL},
    {"file-alignment", required_argument, nullptr, OPT_FILE_ALIGNMENT},
    {"format", required_argument, nullptr, 'F'},
    {"gap-fill", required_argument, nullptr, OPT_GAP_FILL},
    {"globalize-symbol", required_argument, nullptr, OPT_GLOBALIZE_SYMBOL},
    {"globalize-symbols", required_argument, nullptr, OPT_GLOBALIZE_SYMBOLS},
    {"heap", required_argument, nullptr, OPT_HEAP},
    {"help", no_argument, nullptr, 'h'},
    {"image-base", required_argument, nullptr, OPT_IMAGE_BASE},
    {"impure", no_argument, nullptr, OPT_IMPURE},
    {"info", no_argument, nullptr, OPT_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"interleave", optional_argument, nullptr, 'i'},
    {"interleave-width", required_argument, nullptr, OPT_INTERLEAVE_WIDTH},
    {"keep-file-symbols", no_argument, nullptr, OPT_KEEP_FILE_SYMBOLS},
    {"keep-global-symbol", required_argument, nullptr, 'G'},
    {"keep-global-symbols", required_argument, nullptr, OPT_KEEP_GLOBAL_SYMBOLS},
    {"keep-section", required_argument, nullptr, OPT_KEEP_SECTION},
    {"keep-section-symbols", no_argument, nullptr, OPT_KEEP_SECTION_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"keep-symbols", required_argument, nullptr, OPT_KEEP_SYMBOLS},
    {"localize-hidden", no_argument, nullptr, OPT_LOCALIZE_HIDDEN},
    {"localize-symbol", required_argument, nullptr, 'L'},
    {"localize-symbols", required_argument, nullptr, OPT_LOCALIZE_SYMBOLS},
    {"long-section-names", required_argument, nullptr, OPT_LONG_SECTION_NAMES},
    {"merge-notes", no_argument, nullptr, 'M'},
    {"no-adjust-warnings", no_argument, nullptr, OPT_NO_CHANGE_WARNINGS},
    {"no-change-warnings", no_argument, nullptr, OPT_NO_CHANGE_WARNINGS},
    {"no-merge-notes", no_argument, nullptr, OPT_NO_MERGE_NOTES},
    {"only-keep-debug", no_argument, nullptr, OPT_ONLY_KEEP_DEBUG},
    {"only-section", required_argument, nullptr, 'j'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"pad-to", required_argument, nullptr, OPT_PAD_TO},
    {"prefix-alloc-sections", required_argument, nullptr, OPT_PREFIX_ALLOC_SECTIONS},
    {"prefix-sections", required_argument, nullptr, OPT_PREFIX_SECTIONS},
    {"prefix-symbols", required_argument, nullptr, OPT_PREFIX_SYMBOLS},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"pure", no_argument, nullptr, OPT_PURE},
    {"readonly-text", no_argument, nullptr, OPT_READONLY_TEXT},
    {"redefine-sym", required_argument, nullptr, OPT_REDEFINE_SYM},
    {"redefine-syms", required_argument, nullptr, OPT_REDEFINE_SYMS},
    {"remove-leading-char", no_argument, nullptr, OPT_REMOVE_LEADING_CHAR},
    {"remove-relocations", required_argument, nullptr, OPT_REMOVE_RELOCATIONS},
    {"remove-section", required_argument, nullptr, 'R'},
    {"rename-section", required_argument, nullptr, OPT_RENAME_SECTION},
    {"reverse-bytes", required_argument, nullptr, OPT_REVERSE_BYTES},
    {"section-alignment", required_argument, nullptr, OPT_SECTION_ALIGNMENT},
    {"set-section-alignment", required_argument, nullptr, OPT_SET_SECTION_ALIGNMENT},
    {"set-section-flags", required_argument, nullptr, OPT_SET_SECTION_FLAGS},
    {"set-start", required_argument, nullptr, OPT_SET_START},
    {"srec-forceS3", no_argument, nullptr, OPT_SREC_FORCES3},
    {"srec-len", required_argument, nullptr, OPT_SREC_LEN},
    {"stack", required_argument, nullptr, OPT_STACK},
    {"strip-all", no_argument, nullptr, 'S'},
    {"strip-debug", no_argument, nullptr, 'g'},
    {"strip-dwo", no_argument, nullptr, OPT_STRIP_DWO},
    {"strip-section-headers", no_argument, nullptr, OPT_STRIP_SECTION_HEADERS},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-symbols", required_argument, nullptr, OPT_STRIP_SYMBOLS},
    {"strip-unneeded", no_argument, nullptr, OPT_STRIP_UNNEEDED},
    {"strip-unneeded-symbol", required_argument, nullptr, OPT_STRIP_UNNEEDED_SYMBOL},
    {"strip-unneeded-symbols", required_argument, nullptr, OPT_STRIP_UNNEEDED_SYMBOLS},
    {"subsystem", required_argument, nullptr, OPT_SUBSYSTEM},
    {"target", required_argument, nullptr, 'F'},
    {"update-section", required_argument, nullptr, OPT_UPDATE_SECTION},
    {"verbose", no_argument, nullptr, 'v'},
    {"verilog-data-width", required_argument, nullptr, OPT_VERILOG_DATA_WIDTH},
    {"version", no_argument, nullptr, 'V'},
    {"weaken", no_argument, nullptr, OPT_WEAKEN},
    {"weaken-symbol", required_argument, nullptr, 'W'},
    {"weaken-symbols", required_argument, nullptr, OPT_WEAKEN_SYMBOLS},
    {"wildcard", no_argument, nullptr, 'w'},
    {"writable-text", no_argument, nullptr, OPT_WRITABLE_TEXT},
    {nullptr, no_argument, nullptr, 0},
};
// Guards this table as the assertion above guards the stripper's; an added option means raising
// both the number and the text.
static_assert(sizeof k_copier_long_options / sizeof k_copier_long_options[0] == 103,
              "102 long options and the end row");

// Owns the text of the name-list files. Set entries read from such files point into these buffers,
// so freeing one early would leave dangling names in the sets.
std::vector<char *> g_name_list_buffers;

// Stores the pointer, not a copy, so the name must outlive the set. A name that is already present
// keeps its first pointer, which makes repeated options harmless.
void add_name_to_set(oahash_table *set, const char *name) {
  void **slot = oahash_slot(set, name, OAHASH_INSERT);
  if (slot && !*slot) *slot = const_cast<char *>(name);
}

// Reads a whole list file into one set and passes the buffer on to keep_name_list_buffer, which
// takes ownership. Without that step nobody could free the buffer once the sets are done with.
void read_names_into(const char *file_name, oahash_table *set) {
  char *buffer = nullptr;
  read_name_list_file(file_name, set, &buffer);
  keep_name_list_buffer(buffer);
}

// Section rules keep the name they were made with; a name copied for a rule
// that existed already is not needed.
section_rule *rule_for_copied_name(char *name, uint32_t context) {
  // Compares pointers, not text: if the rule's pattern is this very string, the rule has taken it
  // over and it must not be freed. Otherwise an equal rule was there before, and the copy is
  // released. Callers must not use the name afterwards.
  section_rule *rule = section_rule_lookup(name, true, context);
  if (rule->pattern != name) std::free(name);
  return rule;
}

// ---- Options shared by both modes ----

// Handles an option both modes read the same way; false for any other.
bool parse_common_option(int c, const char *arg, copier_command_line *command) {
  // Cases here are seen before those of either mode, so a letter handled in this switch can't get
  // another meaning in one mode. Letters that differ, such as 's', 'S', 'd' and 'g', must stay out
  // of it.
  copier_option_state &o = copier_options;
  switch (c) {
    case 'I':
      command->input_target = arg;
      return true;
    case 'O':
      command->output_target = arg;
      return true;
    case 'F':
      // One argument serves both directions. A later -I or -O still replaces its own half.
      command->input_target = command->output_target = arg;
      return true;
    case 'R':
      note_section_removal(arg);
      return true;
    case OPT_REMOVE_RELOCATIONS:
      section_rule_lookup(arg, true, SECTION_CONTEXT_REMOVE_RELOCS);
      return true;
    case OPT_KEEP_SECTION:
      section_rule_lookup(arg, true, SECTION_CONTEXT_KEEP);
      return true;
    case OPT_STRIP_SECTION_HEADERS:
      o.strip_section_headers = true;
      return true;
    case OPT_STRIP_DWO:
      // strip_mode holds a single choice, so the strip and extract options replace one another
      // instead of adding up. With --strip-dwo --strip-unneeded, only SYMS_DROP_UNNEEDED remains.
      o.strip_mode = SYMS_DROP_DWO;
      return true;
    case OPT_STRIP_UNNEEDED:
      o.strip_mode = SYMS_DROP_UNNEEDED;
      return true;
    case OPT_ONLY_KEEP_DEBUG:
      o.strip_mode = SYMS_ONLY_DEBUG;
      return true;
    case 'M':
      o.merge_notes = true;
      // Records that the user decided, whichever way. merge_notes alone could not tell an explicit
      // --no-merge-notes from a value that was simply left at false.
      command->merge_notes_chosen = true;
      return true;
    case OPT_NO_MERGE_NOTES:
      o.merge_notes = false;
      command->merge_notes_chosen = true;
      return true;
    case 'N':
      // The name may be a pattern, since -w can come later on the command line; it is stored as
      // typed and not interpreted here.
      add_name_to_set(strip_symbol_set, arg);
      return true;
    case 'K':
      add_name_to_set(keep_symbol_set, arg);
      return true;
    case OPT_KEEP_SECTION_SYMBOLS:
      o.keep_section_symbols = true;
      return true;
    case OPT_KEEP_FILE_SYMBOLS:
      o.keep_file_symbols = true;
      return true;
    case 'p':
      o.preserve_dates = true;
      return true;
    case 'D':
      o.deterministic = 1;
      return true;
    case 'U':
      o.deterministic = 0;
      return true;
    case 'w':
      o.wildcard = true;
      return true;
    case 'x':
      // -x and -X write the same field, so the later of the two decides.
      o.locals = LOCALS_DROP_ALL;
      return true;
    case 'X':
      o.locals = LOCALS_DROP_COMPILER;
      return true;
    case 'v':
      o.verbose = true;
      return true;
    case 'V':
      command->show_version = true;
      return true;
    case OPT_INFO:
      command->show_info = true;
      return true;
    default:
      // Tells the caller to try its own switch. Help and unknown options also leave this way,
      // because the usage text differs between the modes.
      return false;
  }
}

// ---- Copier options with their own syntax ----

// --change-section-address, --change-section-lma, --change-section-vma.
void parse_section_address_change(const char *arg, int option) {
  // Rebuilds the option's name from its value for the messages, as three options share this
  // function.
  const char *option_name = option == OPT_CHANGE_SECTION_LMA   ? "--change-section-lma"
                            : option == OPT_CHANGE_SECTION_VMA ? "--change-section-vma"
                                                               : "--change-section-address";
  // The operators are tried in this order over the whole argument, not by position. So
  // ".note-x=0x1000" splits at '=' although a '-' comes first, and ".note-x+0x10" splits at '+'.
  const char *sign = std::strchr(arg, '=');
  if (!sign) sign = std::strchr(arg, '+');
  if (!sign) sign = std::strchr(arg, '-');
  if (!sign) tool_fatal("bad format for %s", option_name);

  // The operator picks set or alter, the option picks LMA, VMA or both. The two bits of the
  // combined form are joined into one context, so a single rule carries both addresses.
  uint32_t context;
  if (*sign == '=')
    context = option == OPT_CHANGE_SECTION_LMA   ? SECTION_CONTEXT_SET_LMA
              : option == OPT_CHANGE_SECTION_VMA ? SECTION_CONTEXT_SET_VMA
                                                 : SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_SET_LMA;
  else
    context = option == OPT_CHANGE_SECTION_LMA   ? SECTION_CONTEXT_ALTER_LMA
              : option == OPT_CHANGE_SECTION_VMA ? SECTION_CONTEXT_ALTER_VMA
                                                 : SECTION_CONTEXT_ALTER_VMA | SECTION_CONTEXT_ALTER_LMA;
  int64_t value = (int64_t)tool_parse_address(sign + 1, option_name);
  // Negates in unsigned arithmetic, where wrapping is defined; negating the most negative int64_t
  // directly would overflow. For ".data-0x10" the value 16 becomes -16, so that an alteration can
  // be stored as a plain signed amount.
  if (*sign == '-') value = (int64_t)(0 - (uint64_t)value);

  // Only the part before the operator names the section. If the same name and context came up
  // before, the older rule is returned and its value is overwritten below.
  section_rule *rule = rule_for_copied_name(mem_strndup_or_die(arg, (size_t)(sign - arg)), context);
  // Each test excludes the opposite option, so the common --change-section-address passes both and
  // sets both fields.
  if (option != OPT_CHANGE_SECTION_LMA) rule->vma_value = value;
  if (option != OPT_CHANGE_SECTION_VMA) rule->lma_value = value;
}

void parse_set_section_flags(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  if (!eq) tool_fatal("bad format for %s", "--set-section-flags");
  // The words are parsed before the rule is touched, and the result replaces the flags of an
  // earlier rule for the section instead of being merged with them.
  uint32_t flags = parse_section_flag_words(eq + 1);
  section_rule *rule = rule_for_copied_name(mem_strndup_or_die(arg, (size_t)(eq - arg)), SECTION_CONTEXT_SET_FLAGS);
  rule->flags = flags;
}

void parse_set_section_alignment(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  if (!eq) tool_fatal("bad format for --set-section-alignment: argument needed");
  int align = std::atoi(eq + 1);
  // atoi gives 0 for text that is not a number, so this rejects words, zero and negative values
  // alike. It also keeps the power-of-two test below from accepting 0.
  if (align < 1) tool_fatal("bad format for --set-section-alignment: numeric argument needed");
  // A power of two has one bit set, and subtracting 1 clears it and sets the lower ones: 16 & 15
  // is 0, while 24 & 23 is 16.
  if ((align & (align - 1)) != 0) tool_fatal("bad format for --set-section-alignment: alignment is not a power of two");
  // The rule stores the exponent, not the byte count: 16 gives 4 and 1 gives 0. The loop finds an
  // exact match only because the test above let nothing but powers of two through.
  uint32_t power = 0;
  while ((1u << power) != (unsigned)align) ++power;
  section_rule *rule = rule_for_copied_name(mem_strndup_or_die(arg, (size_t)(eq - arg)), SECTION_CONTEXT_SET_ALIGN);
  rule->alignment = power;
}

void parse_rename_section(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  // The second test rejects an empty old name, as in "=.new"; an empty new name is caught once its
  // length is known.
  if (!eq || eq == arg) tool_fatal("bad format for %s", "--rename-section");
  const char *new_start = eq + 1;
  const char *comma = std::strchr(new_start, ',');
  // All bits set stands for "no flags given" and stays that way if there is no comma. ".a=.b"
  // therefore differs from ".a=.b,alloc" in the duplicate check as well.
  uint32_t flags = (uint32_t)-1;
  size_t new_length;
  if (comma) {
    flags = parse_section_flag_words(comma + 1);
    new_length = (size_t)(comma - new_start);
  } else {
    new_length = std::strlen(new_start);
  }
  if (new_length == 0) tool_fatal("bad format for %s", "--rename-section");

  size_t old_length = (size_t)(eq - arg);
  // Looks for an earlier rename of the same section. Repeating it exactly is accepted and adds
  // nothing; ".a=.b" followed by ".a=.c", or by other flags, is fatal because it would leave two
  // answers for one section.
  for (section_rename_entry *e = section_rename_list; e; e = e->next) {
    // The name inside arg is not terminated, so lengths are compared first. With strncmp alone, an
    // entry for ".text.hot" would match the option text ".text=.code".
    if (std::strlen(e->old_name) != old_length || std::strncmp(e->old_name, arg, old_length) != 0) continue;
    if (std::strlen(e->new_name) == new_length && std::strncmp(e->new_name, new_start, new_length) == 0 &&
        e->flags == flags)
      return;
    tool_fatal("Multiple renames of section %s", e->old_name);
  }
  auto *entry = static_cast<section_rename_entry *>(mem_alloc_or_die(sizeof(section_rename_entry)));
  entry->old_name = mem_strndup_or_die(arg, old_length);
  entry->new_name = mem_strndup_or_die(new_start, new_length);
  entry->flags = flags;
  // New entries go to the front, so the list runs opposite to the command line. The check above
  // keeps the old names unique, which leaves at most one entry to find for a section.
  entry->next = section_rename_list;
  section_rename_list = entry;
}

void parse_redefine_sym(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  if (!eq) tool_fatal("bad format for %s", "--redefine-sym");
  // Splits at the first '=', so the new name may contain further ones. Both strings are locals:
  // the pointers passed on are valid only during the call.
  std::string old_name(arg, (size_t)(eq - arg));
  std::string new_name(eq + 1);
  record_symbol_rename("--redefine-sym", old_name.c_str(), new_name.c_str());
}

struct symbol_flag_word {
  const char *word;
  uint32_t flags;
};

// Some words stand for more than one bit: "indirect-function" includes the bit of "function", and
// "unique-object" that of "object". "export" is another spelling of "global". The list in the
// error text of parse_add_symbol is written by hand and must be extended together with this table.
const symbol_flag_word k_symbol_flag_words[] = {
    {"local", 0x1},
    {"global", 0x2},
    {"export", 0x2},
    {"debug", 0x4},
    {"function", 0x8},
    {"weak", 0x80},
    {"section", 0x100},
    {"constructor", 0x800},
    {"warning", 0x1000},
    {"indirect", 0x2000},
    {"file", 0x4000},
    {"object", 0x10000},
    {"synthetic", 0x200000},
    {"indirect-function", 0x400008},
    {"unique-object", 0x810000},
};

// Reads name=[section:]value[,flag...]. For example, "foo=.text:0x10,local,before=bar" gives the
// name foo, section .text, value 16, flags 0x1 and before bar, and goes to the head of the list.
void parse_add_symbol(const char *arg) {
  const char *eq = std::strchr(arg, '=');
  if (!eq) tool_fatal("bad format for %s", "--add-symbol");
  // Zeroed memory matters: section, before and next stay null unless something sets them, and the
  // linking at the end relies on that.
  auto *sym = static_cast<added_symbol *>(mem_calloc_or_die(1, sizeof(added_symbol)));
  sym->name = mem_strndup_or_die(arg, (size_t)(eq - arg));
  const char *rest = eq + 1;
  if (const char *colon = std::strchr(rest, ':')) {
    sym->section = mem_strndup_or_die(rest, (size_t)(colon - rest));
    rest = colon + 1;
  }
  char *end;
  sym->value = (int64_t)std::strtol(rest, &end, 0);
  const char *words = std::strchr(end, ',');
  if (!words) {
    // The default applies only when there is no flag list at all. Once a list is given its words
    // are all that counts, so ",function" alone yields 0x8 without the global bit.
    sym->flags = 0x2;  // global
  } else {
    uint32_t flags = 0;
    const char *word = words + 1;
    for (;;) {
      const char *word_end = std::strchr(word, ',');
      // The last word runs to the end of the argument. An empty word, as left by a trailing comma,
      // has length 0, matches nothing and ends in the fatal error.
      size_t length = word_end ? (size_t)(word_end - word) : std::strlen(word);
      bool known = false;
      for (const symbol_flag_word &w : k_symbol_flag_words) {
        // word still has the rest of the list behind it, so the comparison is limited to the
        // word's length. The equal-length test keeps "indirect" from matching "indirect-function"
        // and the other way round.
        if (std::strlen(w.word) == length && strncasecmp(word, w.word, length) == 0) {
          flags |= w.flags;
          known = true;
          break;
        }
      }
      if (!known && length >= 7 && strncasecmp(word, "before=", 7) == 0) {
        // "before=" may be given twice; the earlier name is freed and the last one counts. On the
        // first use the pointer is null, which free accepts.
        std::free(const_cast<char *>(sym->before));
        sym->before = mem_strndup_or_die(word + 7, length - 7);
        known = true;
      }
      if (!known) {
        std::string bad(word, length);
        // The offending word is copied to get a terminated string, and is named in a warning first
        // because the fatal message that follows lists only the valid words.
        tool_warning("unrecognized symbol flag `%s'", bad.c_str());
        tool_fatal("supported flags: %s",
                   "local, global, export, debug, function, weak, section, constructor, warning, indirect, file, "
                   "object, synthetic, indirect-function, unique-object, before=<othersym>");
      }
      if (!word_end) break;
      word = word_end + 1;
    }
    sym->flags = flags;
  }

  // Symbols with a "before" go to the front and the others to the end. Adding a, then b with
  // before, then c gives b, a, c. Several "before" symbols therefore stand in reverse order of
  // their options.
  if (sym->before) {
    sym->next = added_symbol_list;
    added_symbol_list = sym;
    // If the list was empty, this entry is also its last. Without this step the next plain symbol
    // would take the list for empty and overwrite the head, losing this entry.
    if (!added_symbol_tail) added_symbol_tail = sym;
  } else {
    if (added_symbol_tail)
      added_symbol_tail->next = sym;
    else
      added_symbol_list = sym;
    added_symbol_tail = sym;
  }
  // Has to agree with the length of the list, so any other place that links or unlinks an entry
  // must adjust it too.
  ++added_symbol_count;
}

// --redefine-syms FILE: one "old new" pair per line, read a character at a
// time so that every line end and comment form is seen.
void read_symbol_redefinitions(const char *file_name) {
  FILE *f = std::fopen(file_name, "r");
  if (!f) tool_fatal("couldn't open symbol redefinition file %s (error: %s)", file_name, std::strerror(errno));
  auto blank = [](int c) { return c == ' ' || c == '\t'; };
  // A zero byte counts as a line end while names are read, so it can't become part of one.
  auto line_end = [](int c) { return c == '\n' || c == '\r' || c == '\0'; };
  // Returns either the newline or EOF, unread characters starting after it. That is the state the
  // bottom of the main loop expects.
  auto skip_to_newline = [f](int c) {
    while (c != EOF && c != '\n') c = std::getc(f);
    return c;
  };
  std::string old_name;
  std::string new_name;
  int line = 1;
  // On entry to each round of the loop, c already holds the first character of the line. The
  // bottom of the loop reads one ahead to keep this true.
  int c = std::getc(f);
  for (;;) {
    old_name.clear();
    new_name.clear();
    // The old name; a line that starts with '#' is a comment.
    bool comment = false;
    while (c != EOF && !blank(c) && !line_end(c)) {
      if (c == '#') {
        // A '#' opens a comment only as the first character of a line. After part of an old name
        // it means that the new name is missing: "foo#x" is an error, "#foo" is skipped.
        if (!old_name.empty()) tool_fatal("%s:%d: missing new symbol name", file_name, line);
        c = skip_to_newline(c);
        comment = true;
        break;
      }
      old_name += (char)c;
      c = std::getc(f);
    }
    if (!comment) {
      if (c == EOF) {
        // The end of the file is normal only here, where a new line would begin. With part of an
        // old name already read, it is an error.
        if (old_name.empty()) break;
        tool_fatal("%s:%d: premature end of file", file_name, line);
      }
      while (blank(c)) c = std::getc(f);
      if (c == EOF) tool_fatal("%s:%d: premature end of file", file_name, line);
      // Empty lines arrive here as well, with no old name and a line end in c, so the file may not
      // contain any; comment lines are the way to space it out.
      if (c == '#' || line_end(c)) tool_fatal("%s:%d: missing new symbol name", file_name, line);
      // The new name; a '#' inside it ends it and the line.
      bool ended = false;
      while (c != EOF && !blank(c) && !line_end(c)) {
        if (c == '#') {
          c = skip_to_newline(c);
          // The comment has already consumed the rest of the line, so the checks for trailing text
          // are skipped. "old new#note" gives the pair old and new.
          ended = true;
          break;
        }
        new_name += (char)c;
        c = std::getc(f);
      }
      if (!ended) {
        // The last line needs something after its new name, normally a newline. "a b" cut off
        // right after the b is refused, which catches a file that was truncated within a name.
        if (c == EOF) tool_fatal("%s:%d: premature end of file", file_name, line);
        while (blank(c)) c = std::getc(f);
        if (c == '\r') {
          // A carriage return is accepted only before a newline or at the end of the file. Keeping
          // the character after it in c lets the bottom of the loop see one line end, so "\r\n"
          // counts as a single line.
          int next = std::getc(f);
          if (next != '\n' && next != EOF) tool_fatal("%s:%d: garbage found at end of line", file_name, line);
          c = next;
        } else if (c == '#') {
          c = skip_to_newline(c);
        } else if (c != '\n' && c != EOF) {
          tool_fatal("%s:%d: garbage found at end of line", file_name, line);
        }
      }
      if (!old_name.empty()) record_symbol_rename(file_name, old_name.c_str(), new_name.c_str());
    }
    // Reached with EOF after a comment, or after trailing blanks or a carriage return at the very
    // end; a pair on that line has been recorded by then.
    if (c == EOF) break;
    c = std::getc(f);
    ++line;
  }
  std::fclose(f);
}

// Reads kind[:major[.minor]], where the kind is a name or a number. "efi-app:2.3" and "10:2.3"
// both give subsystem 10, major 2 and minor 3, plus the EFI alignment defaults.
void parse_subsystem(const char *arg) {
  copier_option_state &o = copier_options;
  std::string kind(arg);
  if (const char *colon = std::strchr(arg, ':')) {
    kind.assign(arg, (size_t)(colon - arg));
    char *end;
    o.pe_subsystem_major = (uint16_t)std::strtoul(colon + 1, &end, 0);
    // The second strtoul moves end past the minor number, so the check below covers whichever part
    // came last. Wrong trailing text only warns, and the numbers read up to there stay in place.
    if (*end == '.') o.pe_subsystem_minor = (uint16_t)std::strtoul(end + 1, &end, 0);
    if (*end != '\0') tool_warning("%s: bad version in PE subsystem", arg);
  }
  char *end;
  // If the whole kind is a number, end stops at the terminator and the rows are compared by
  // number. For a name it stops earlier, and the rows are compared by exact, case-sensitive text.
  long number = std::strtol(kind.c_str(), &end, 0);
  const pe_subsystem_row *row = nullptr;
  for (const pe_subsystem_row &r : pe_subsystem_table) {
    if (*end == '\0' ? r.number == (uint16_t)number : kind == r.name) {
      row = &r;
      break;
    }
  }
  // Numbers are held to the table too: 4 has no row and is as fatal as an unknown name.
  if (!row) tool_fatal("unknown PE subsystem: %s", arg);
  o.pe_subsystem = row->number;
  if (row->efi) {
    // Fills only a value that is still unset. An explicit --file-alignment given earlier is kept
    // and one given later overwrites the default, so it holds on either side of --subsystem.
    if (o.pe_file_alignment == PE_VALUE_UNSET) o.pe_file_alignment = 512;
    if (o.pe_section_alignment == PE_VALUE_UNSET) o.pe_section_alignment = 4096;
  }
}

// --heap and --stack: reserve[,commit].
void parse_reserve_commit(const char *arg, const char *option, uint64_t *reserve, uint64_t *commit) {
  char *end;
  *reserve = std::strtoul(arg, &end, 0);
  // "0x100000,0x1000" gives a reserve of 1048576 and a commit of 4096. A bad number only warns,
  // and what strtoul returned has been stored already.
  if (end == arg || (*end != ',' && *end != '\0')) tool_warning("%s: invalid reserve value for %s", arg, option);
  // Without a comma *commit is left alone, so a value from an earlier option survives a later one
  // that names only the reserve.
  if (*end == ',') {
    *commit = std::strtoul(end + 1, &end, 0);
    if (*end != '\0') tool_warning("%s: invalid commit value for %s", arg, option);
  }
}

void parse_compress_debug_sections(const char *arg) {
  static const struct {
    const char *word;
    uint32_t value;
  } k_kinds[] = {
      {"none", DEBUG_DECOMPRESS},
      {"zlib", DEBUG_COMPRESS | DEBUG_COMPRESS_ZLIB},
      {"zlib-gnu", DEBUG_COMPRESS | DEBUG_COMPRESS_ZLIB_LEGACY},
      {"zlib-gabi", DEBUG_COMPRESS | DEBUG_COMPRESS_ZLIB_GABI},
      {"zstd", DEBUG_COMPRESS | DEBUG_COMPRESS_ZSTD},
  };
  // The argument is optional, and a bare --compress-debug-sections arrives as null. It asks for
  // compression without naming a kind, so none of the format bits is set.
  if (!arg) {
    copier_options.debug_compression = DEBUG_COMPRESS;
    return;
  }
  // The spellings are matched whole and without regard to case. "none" is the one that asks for
  // decompression, with the same result as --decompress-debug-sections.
  for (const auto &k : k_kinds) {
    if (strcasecmp(arg, k.word) == 0) {
      copier_options.debug_compression = k.value;
      return;
    }
  }
  tool_fatal("unrecognized --compress-debug-sections type `%s'", arg);
}

void parse_copier_option(int c, const char *arg, copier_command_line *command) {
  copier_option_state &o = copier_options;
  // Must come first: the shared options have no cases below, and without this call they would end
  // in the usage text.
  if (parse_common_option(c, arg, command)) return;
  switch (c) {
    case 'b':
      o.copy_byte = std::atoi(arg);
      // Only the sign is judged here. How the byte relates to the interleave can't be settled yet,
      // as -i may still follow on the command line.
      if (o.copy_byte < 0) tool_fatal("byte number must be non-negative");
      break;
    case 'B':
      command->input_arch = vek_find_arch_by_name(arg);
      if (!command->input_arch) tool_fatal("architecture %s unknown", arg);
      break;
    case 'i':
      // The argument is null only for the long form --interleave without a value, which means 4;
      // the short -i requires one.
      o.interleave = arg ? std::atoi(arg) : 4;
      // atoi turns text that is not a number into 0, so this refuses words as well as zero and
      // negative numbers. The width below is checked in the same way.
      if (o.interleave < 1) tool_fatal("interleave must be positive");
      break;
    case OPT_INTERLEAVE_WIDTH:
      o.interleave_width = std::atoi(arg);
      if (o.interleave_width < 1) tool_fatal("interleave width must be positive");
      break;
    case 's':
      command->input_target = arg;
      break;
    case 'd':
      command->output_target = arg;
      break;
    case 'j':
      section_rule_lookup(arg, true, SECTION_CONTEXT_COPY);
      // Notes that at least one section was chosen by -j, which saves searching the rules to find
      // that out.
      o.sections_copied = true;
      break;
    case 'S':
      o.strip_mode = SYMS_DROP_ALL;
      break;
    case 'g':
      o.strip_mode = SYMS_DROP_DEBUG;
      break;
    case OPT_EXTRACT_DWO:
      o.strip_mode = SYMS_ONLY_DWO;
      break;
    case OPT_STRIP_UNNEEDED_SYMBOL:
      add_name_to_set(strip_unneeded_symbol_set, arg);
      break;
    case 'L':
      add_name_to_set(localize_symbol_set, arg);
      break;
    case OPT_GLOBALIZE_SYMBOL:
      add_name_to_set(globalize_symbol_set, arg);
      // Set along with the name, and also for --globalize-symbols, where it is set even if the
      // file holds no names. It tells that the option was used, not that the set has entries.
      // keep_global_given works the same way.
      command->globalize_given = true;
      break;
    case 'G':
      add_name_to_set(keep_global_symbol_set, arg);
      command->keep_global_given = true;
      break;
    case 'W':
      add_name_to_set(weaken_symbol_set, arg);
      break;
    case OPT_STRIP_SYMBOLS:
      read_names_into(arg, strip_symbol_set);
      break;
    case OPT_STRIP_UNNEEDED_SYMBOLS:
      read_names_into(arg, strip_unneeded_symbol_set);
      break;
    case OPT_KEEP_SYMBOLS:
      read_names_into(arg, keep_symbol_set);
      break;
    case OPT_LOCALIZE_SYMBOLS:
      read_names_into(arg, localize_symbol_set);
      break;
    case OPT_GLOBALIZE_SYMBOLS:
      read_names_into(arg, globalize_symbol_set);
      command->globalize_given = true;
      break;
    case OPT_KEEP_GLOBAL_SYMBOLS:
      read_names_into(arg, keep_global_symbol_set);
      command->keep_global_given = true;
      break;
    case OPT_WEAKEN_SYMBOLS:
      read_names_into(arg, weaken_symbol_set);
      break;
    case OPT_ADD_GNU_DEBUGLINK:
      // The debug link section, .gnu_debuglink, has a name longer than the eight bytes of a COFF
      // header's name field. The setting is shared with --long-section-names, so of these two
      // options the later one decides.
      o.long_section_names = LONG_NAMES_ENABLE;
      o.debuglink_file = arg;
      break;
    case OPT_ADD_SECTION:
      add_section_list = new_name_value_option(arg, add_section_list, "--add-section");
      // new_name_value_option returns the new list, and the call reads the file for its head, the
      // entry just added. The assignment therefore has to come first. --update-section follows the
      // same order.
      read_option_file_contents(add_section_list);
      break;
    case OPT_UPDATE_SECTION:
      update_section_list = new_name_value_option(arg, update_section_list, "--update-section");
      read_option_file_contents(update_section_list);
      break;
    case OPT_DUMP_SECTION:
      // Nothing is read in this case: the file named here receives the section's contents, unlike
      // those of --add-section and --update-section.
      dump_section_list = new_name_value_option(arg, dump_section_list, "--dump-section");
      break;
    case OPT_ADD_SYMBOL:
      parse_add_symbol(arg);
      break;
    case OPT_CHANGE_SECTION_ADDRESS:
    case OPT_CHANGE_SECTION_LMA:
    case OPT_CHANGE_SECTION_VMA:
      parse_section_address_change(arg, c);
      break;
    case OPT_CHANGE_START:
      o.change_start = (int64_t)tool_parse_address(arg, "--change-start");
      break;
    case OPT_CHANGE_ADDRESSES:
      // Moves the start address along with the sections. A later --change-start replaces only the
      // start, while one given earlier is overwritten here, so the order of the two options
      // matters.
      o.change_addresses = o.change_start = (int64_t)tool_parse_address(arg, "--change-addresses");
      break;
    case OPT_CHANGE_WARNINGS:
      command->change_warnings = true;
      break;
    case OPT_NO_CHANGE_WARNINGS:
      command->change_warnings = false;
      break;
    case OPT_ALT_MACHINE_CODE:
      o.alt_machine_code = std::strtoul(arg, nullptr, 0);
      // strtoul returns 0 when it finds no number, so 0 serves as the sign of failure and can't be
      // given as a machine code.
      if (o.alt_machine_code == 0) tool_fatal("unable to parse alternative machine code");
      break;
    case OPT_CHANGE_LEADING_CHAR:
      o.change_leading_char = true;
      break;
    case OPT_REMOVE_LEADING_CHAR:
      o.remove_leading_char = true;
      break;
    case OPT_COMPRESS_DEBUG_SECTIONS:
      parse_compress_debug_sections(arg);
      break;
    case OPT_DECOMPRESS_DEBUG_SECTIONS:
      o.debug_compression = DEBUG_DECOMPRESS;
      break;
    case OPT_DEBUGGING:
      o.convert_debugging = true;
      break;
    case OPT_ELF_STT_COMMON:
      // Yes is stored as 1 and no as 2, so code reading the field must compare values; a plain
      // truth test would take both for yes.
      if (strcasecmp(arg, "yes") == 0)
        o.elf_stt_common = 1;
      else if (strcasecmp(arg, "no") == 0)
        o.elf_stt_common = 2;
      else
        tool_fatal("unrecognized --elf-stt-common= option `%s'", arg);
      break;
    case OPT_EXTRACT_SYMBOL:
      o.extract_symbol = true;
      break;
    case OPT_FILE_ALIGNMENT:
      o.pe_file_alignment = tool_parse_address(arg, "--file-alignment");
      break;
    case OPT_GAP_FILL: {
      uint64_t value = tool_parse_address(arg, "--gap-fill");
      // Keeps the low byte and only warns when bits are lost: 0x1234 fills with 0x34. The separate
      // flag below is needed because 0 is a valid fill byte.
      o.gap_fill = (uint8_t)value;
      if (value > 0xff)
        tool_warning("Warning: truncating gap-fill from 0x%" PRIx64 " to 0x%x", value, (unsigned)o.gap_fill);
      o.gap_fill_given = true;
      break;
    }
    case OPT_HEAP:
      parse_reserve_commit(arg, "--heap", &o.pe_heap_reserve, &o.pe_heap_commit);
      break;
    case OPT_STACK:
      parse_reserve_commit(arg, "--stack", &o.pe_stack_reserve, &o.pe_stack_commit);
      break;
    case OPT_IMAGE_BASE:
      o.pe_image_base = tool_parse_address(arg, "--image-base");
      break;
    case OPT_SECTION_ALIGNMENT: {
      uint64_t value = tool_parse_address(arg, "--section-alignment");
      // Zero is let through explicitly, since the bit test is meant for values above it. 0x1000
      // passes, while 0x1800 & 0x17ff is 0x1000 and is refused.
      if (value != 0 && (value & (value - 1)) != 0) {
        tool_warning("--section-alignment argument is not a power of two: %s - ignoring", arg);
        // Drops an earlier valid value as well. Being unset again, the field can still be filled
        // by an EFI --subsystem that comes later.
        o.pe_section_alignment = PE_VALUE_UNSET;
      } else {
        o.pe_section_alignment = value;
      }
      break;
    }
    case OPT_SUBSYSTEM:
      parse_subsystem(arg);
      break;
    case OPT_PURE:
      // The set and clear masks must not share a bit, or the result would depend on which is
      // applied first. Each of these four options therefore sets its bit in one mask and removes
      // it from the other, and the later of an opposing pair wins.
      o.file_flags_to_set |= VEK_FILE_D_PAGED;
      o.file_flags_to_clear &= ~(uint32_t)VEK_FILE_D_PAGED;
      break;
    case OPT_IMPURE:
      o.file_flags_to_clear |= VEK_FILE_D_PAGED;
      o.file_flags_to_set &= ~(uint32_t)VEK_FILE_D_PAGED;
      break;
    case OPT_READONLY_TEXT:
      o.file_flags_to_set |= VEK_FILE_WP_TEXT;
      o.file_flags_to_clear &= ~(uint32_t)VEK_FILE_WP_TEXT;
      break;
    case OPT_WRITABLE_TEXT:
      o.file_flags_to_clear |= VEK_FILE_WP_TEXT;
      o.file_flags_to_set &= ~(uint32_t)VEK_FILE_WP_TEXT;
      break;
    case OPT_LOCALIZE_HIDDEN:
      o.localize_hidden = true;
      break;
    case OPT_LONG_SECTION_NAMES:
      if (std::strcmp(arg, "enable") == 0)
        o.long_section_names = LONG_NAMES_ENABLE;
      else if (std::strcmp(arg, "disable") == 0)
        o.long_section_names = LONG_NAMES_DISABLE;
      else if (std::strcmp(arg, "keep") == 0)
        o.long_section_names = LONG_NAMES_KEEP;
      else
        tool_fatal("unknown long section names option '%s'", arg);
      break;
    case OPT_PAD_TO:
      o.pad_to = tool_parse_address(arg, "--pad-to");
      // Needed beside the value because 0 is an address like any other; set_start has its own flag
      // for the same reason.
      o.pad_to_given = true;
      break;
    case OPT_SET_START:
      o.set_start = tool_parse_address(arg, "--set-start");
      o.set_start_given = true;
      break;
    case OPT_PREFIX_SYMBOLS:
      o.prefix_symbols = arg;
      break;
    case OPT_PREFIX_SECTIONS:
      o.prefix_sections = arg;
      break;
    case OPT_PREFIX_ALLOC_SECTIONS:
      o.prefix_alloc_sections = arg;
      break;
    case OPT_REDEFINE_SYM:
      parse_redefine_sym(arg);
      break;
    case OPT_REDEFINE_SYMS:
      read_symbol_redefinitions(arg);
      break;
    case OPT_RENAME_SECTION:
      parse_rename_section(arg);
      break;
    case OPT_REVERSE_BYTES: {
      // 0 means that no earlier value was given, which is unambiguous because the check below
      // refuses 0. The last value wins, and the warning appears only if it differs from the one
      // before.
      int previous = o.reverse_bytes;
      int value = std::atoi(arg);
      if (value < 1 || (value & 1) != 0) tool_fatal("number of bytes to reverse must be positive and even");
      if (previous != 0 && previous != value) tool_warning("Warning: ignoring previous --reverse-bytes value of %d", previous);
      o.reverse_bytes = value;
      break;
    }
    case OPT_SET_SECTION_FLAGS:
      parse_set_section_flags(arg);
      break;
    case OPT_SET_SECTION_ALIGNMENT:
      parse_set_section_alignment(arg);
      break;
    case OPT_SREC_LEN:
      // Goes to a library-wide variable, not to copier_options, so it holds for S-record output of
      // the whole process. The two options after it do likewise.
      vek_srec_record_length = (unsigned)tool_parse_address(arg, "--srec-len");
      break;
    case OPT_SREC_FORCES3:
      vek_srec_force_s3 = true;
      break;
    case OPT_VERILOG_DATA_WIDTH: {
      uint64_t width = tool_parse_address(arg, "--verilog-data-width");
      // The allowed widths are listed one by one, on the full 64-bit value, before it is narrowed
      // to unsigned below.
      if (width != 1 && width != 2 && width != 4 && width != 8 && width != 16)
        tool_fatal("error: verilog data width must be 1, 2, 4, 8 or 16");
      vek_verilog_data_width = (unsigned)width;
      break;
    }
    case OPT_WEAKEN:
      o.weaken_all = true;
      break;
    case 'h':
    case 'H':
      // The usage printer has to end the program. There is no break, so if it returned, control
      // would run into the default case and print the text again as an error.
      print_copier_usage(stdout, 0);
    default:
      print_copier_usage(stderr, 1);
  }
}

void parse_strip_option(int c, const char *arg, copier_command_line *command) {
  // As in the copier mode, shared options are taken first; the switch holds only what the stripper
  // reads in its own way.
  if (parse_common_option(c, arg, command)) return;
  switch (c) {
    case 's':
      copier_options.strip_mode = SYMS_DROP_ALL;
      break;
    case 'S':
    case 'g':
    case 'd':
      copier_options.strip_mode = SYMS_DROP_DEBUG;
      break;
    case 'o':
      // Only the stripper takes its output file by option. The copier's table has no such entry,
      // so its files arrive as plain arguments.
      command->output_file = arg;
      break;
    case 'h':
    case 'H':
      // Help goes to stdout with status 0, an unknown option to stderr with status 1. This too
      // relies on the printer not returning.
      print_strip_usage(stdout, 0);
    default:
      print_strip_usage(stderr, 1);
  }
}

void start_command_line(copier_command_line *command) {
  *command = copier_command_line{};
  // The one field whose default is not zero, so it must be set after the structure has been
  // cleared. copier_options, the sets and the lists are not reset here and keep what earlier
  // parsing put there.
  command->change_warnings = true;
  // Zero, not one, is the GNU getopt way of asking for a fresh start, which lets a second command
  // line be scanned in the same process.
  util::optind = 0;
}

}  // namespace

void parse_strip_options(int argc, char **argv, copier_command_line *command) {
  start_command_line(command);
  int c;
  while ((c = util::getopt_long(argc, argv, k_strip_short_options, k_strip_long_options, nullptr)) != -1)
    parse_strip_option(c, util::optarg, command);
  // The file arguments are a slice of argv, not a copy, so argv must stay valid while command is
  // in use. The count is 0 if only options were given; judging that is left to the caller.
  command->files = argv + util::optind;
  command->file_count = argc - util::optind;
}

// Same course as parse_strip_options, with the copier's tables and switch. The short string and
// the long table must come from the same mode, as some letters mean different things in each.
void parse_copier_options(int argc, char **argv, copier_command_line *command) {
  start_command_line(command);
  int c;
  while ((c = util::getopt_long(argc, argv, k_copier_short_options, k_copier_long_options, nullptr)) != -1)
    parse_copier_option(c, util::optarg, command);
  command->files = argv + util::optind;
  command->file_count = argc - util::optind;
}

// strncmp stops at the end of the shorter string, so a text shorter than the prefix is simply no
// match, and an empty prefix fits any text.
bool name_starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Rewrites "efi-app-<arch>", "efi-bsdrv-<arch>" or "efi-rtdrv-<arch>" to the matching "pei-"
// target and returns the subsystem number. For any other kind it returns -1 and leaves *name
// alone. On success *name points to newly allocated memory that is not freed here, and the old
// string is left untouched.
int efi_target_name_to_pei(const char **name) {
  // Skips four characters unchecked, so the caller must have made sure that the name begins with
  // "efi-".
  const char *kind = *name + 4;  // after "efi-"
  const char *text;              // "app-<arch>" or "drv-<arch>"
  int subsystem;
  if (name_starts_with(kind, "app-")) {
    subsystem = 10;
    text = kind;
  } else if (name_starts_with(kind, "bsdrv-")) {
    subsystem = 11;
    // Drops the first two letters, so that "bsdrv-" becomes "drv-". All kinds then have a
    // four-character prefix, which "pei-" can overwrite in place and which puts the architecture
    // at text + 4.
    text = kind + 2;
  } else if (name_starts_with(kind, "rtdrv-")) {
    subsystem = 12;
    text = kind + 2;
  } else {
    return -1;
  }
  const char *arch = text + 4;
  size_t length = std::strlen(text);
  // The extra 8 bytes hold "-little" and the terminator. "app-aarch64" has 11 characters, so 19
  // bytes are allocated, exactly what "pei-aarch64-little" needs.
  char *pei = static_cast<char *>(mem_alloc_or_die(length + 8));
  std::memcpy(pei, text, length + 1);
  std::memcpy(pei, "pei-", 4);
  // arch points into the original name, not into pei, so it stays readable while pei is rewritten.
  // The two fixed names are as long as the text they replace. An architecture not listed keeps its
  // own spelling after "pei-".
  if (std::strcmp(arch, "ia32") == 0)
    std::strcpy(pei, "pei-i386");
  else if (std::strcmp(arch, "x86_64") == 0)
    std::strcpy(pei, "pei-x86-64");
  else if (std::strcmp(arch, "aarch64") == 0 || std::strcmp(arch, "riscv64") == 0)
    std::strcat(pei, "-little");
  *name = pei;
  return subsystem;
}

// Takes ownership; the buffer must come from malloc, as it is released with free. Null is ignored,
// so a caller can pass on its pointer without a test.
void keep_name_list_buffer(char *buffer) {
  if (buffer) g_name_list_buffers.push_back(buffer);
}

// Call this only when the symbol sets are no longer read, because their entries may point into
// these buffers. Clearing the vector makes a second call do nothing instead of freeing twice.
void free_name_list_buffers() {
  for (char *b : g_name_list_buffers) std::free(b);
  g_name_list_buffers.clear();
}
