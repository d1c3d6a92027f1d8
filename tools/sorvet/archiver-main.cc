// The entry of sorvet and vask: start-up, the choice of mode, the whole index
// mode, and the archiver mode's command line with its checks and dispatch.
//
// Traps: the archiver's first argument may be a word of letters without a
// dash ("rcs"), which is rewritten into one option per letter before the
// option parser sees it; after a pass that ended without an operation the
// scan restarts on the next word (-v r lib.a a.o). Both vectors built here
// live until the process ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "tools/common/exitfn.h"
#include "tools/common/sharix.h"
#include "tools/sorvet/archiver.h"
#include "tools/sorvet/mri.h"
#include "util/argvec.h"
#include "util/basic.h"
#include "util/fname.h"
#include "util/getopt.h"
#include "vek/format.h"
#include "vek/plugin.h"

namespace {

// The numbers 201 to 203 lie above all ASCII letters, so no short option can collide with them.
// The other two codes are letters on purpose: --record-libdeps comes back as 'l' and --thin as
// 'T', and so each shares one case with its short form.
constexpr int k_opt_plugin = 201;
constexpr int k_opt_target = 202;
constexpr int k_opt_output = 203;
constexpr int k_opt_libdeps = 'l';
constexpr int k_opt_thin = 'T';

// The parser stores into these two and returns 0, because their rows in the table carry a flag
// address. They take effect once copied into archiver_options: after the option loop in index
// mode, under case 0 in archiver mode.
int g_show_help_flag;
int g_show_version_flag;

// Both modes parse with this one table, so index mode also accepts --target, --output,
// --record-libdeps and --thin and drops them in its default case. The row of nulls ends the table.
const util::option k_long_options[] = {
    {"help", util::no_argument, &g_show_help_flag, 1},
    {"plugin", util::required_argument, nullptr, k_opt_plugin},
    {"target", util::required_argument, nullptr, k_opt_target},
    {"version", util::no_argument, &g_show_version_flag, 1},
    {"output", util::required_argument, nullptr, k_opt_output},
    {"record-libdeps", util::required_argument, nullptr, k_opt_libdeps},
    {"thin", util::no_argument, nullptr, k_opt_thin},
    {nullptr, 0, nullptr, 0},
};

const char *const k_index_usage_lines[] = {
    " Generate an index to speed access to archives",
    " The options are:",
    "  @<file>                      Read options from <file>",
    "  --plugin <name>              Load the specified plugin",
    "  -D                           Use zero for symbol map timestamp (default)",
    "  -U                           Use an actual symbol map timestamp",
    "  -t                           Update the archive's symbol map timestamp",
    "  -h --help                    Print this help message",
    "  -v --version                 Print version information",
};

const char *const k_archiver_usage_lines[] = {
    " commands:",
    "  d            - delete file(s) from the archive",
    "  m[ab]        - move file(s) in the archive",
    "  p            - print file(s) found in the archive",
    "  q[f]         - quick append file(s) to the archive",
    "  r[ab][f][u]  - replace existing or insert new file(s) into the archive",
    "  s            - act as sorvet",
    "  t[O][v]      - display contents of the archive",
    "  x[o]         - extract file(s) from the archive",
    " command specific modifiers:",
    "  [a]          - put file(s) after [member-name]",
    "  [b]          - put file(s) before [member-name] (same as [i])",
    "  [D]          - use zero for timestamps and uids/gids (default)",
    "  [U]          - use actual timestamps and uids/gids",
    "  [N]          - use instance [count] of name",
    "  [f]          - truncate inserted file names",
    "  [P]          - use full path names when matching",
    "  [o]          - preserve original dates",
    "  [O]          - display offsets of files in the archive",
    "  [u]          - only replace files that are newer than current archive contents",
    " generic modifiers:",
    "  [c]          - do not warn if the library had to be created",
    "  [s]          - create an archive index (cf. sorvet)",
    "  [l <text> ]  - specify the dependencies of this library",
    "  [S]          - do not build a symbol table",
    "  [T]          - deprecated, use --thin instead",
    "  [v]          - be verbose",
    "  [V]          - display the version number",
    "  @<file>      - read options from <file>",
    "  --target=VEKNAME - specify the target object format as VEKNAME",
    "  --output=DIRNAME - specify the output directory for extraction operations",
    "  --record-libdeps=<text> - specify the dependencies of this library",
    "  --thin       - make a thin archive",
    " optional:",
    "  --plugin <p> - load the specified plugin",
};

const char *program_name() { return tool_program_name; }

// Last step of both usage texts: exit status 0 when help was asked for, 1 when the command line
// was wrong.
[[noreturn]] void finish_usage(FILE *stream, bool help) {
  tool_print_target_names(program_name(), stream);
  if (help) std::fprintf(stream, "Report bugs to %s\n", tool_bug_report_url);
  util_exit(help ? 0 : 1);
}

// Index mode, -t: rewrites the time stamp of an existing symbol map in place.
void restamp_archive(const char *path) {
  // Opened for writing as well as reading, since the stamp is changed inside the existing file and
  // no new archive is written.
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    // open is a plain system call that leaves the library error alone, so it is set here for
    // tool_die_vek_error to report.
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    tool_die_vek_error(path);
  }
  vek *archive = vek_fdopenr(path, nullptr, fd);
  if (!archive) tool_die_vek_error(path);
  char **matching = nullptr;
  if (!vek_detect_format_matches(archive, VEK_FORMAT_ARCHIVE, &matching)) {
    tool_report_vek_error(path);
    if (vek_last_error() == VEK_ERR_AMBIGUOUS) tool_print_matching_formats(matching);
    util_exit(1);
  }
  if (!archive->has_symbol_map) tool_fatal("%s: no archive map to update", path);
  // The caller has already turned -1 into 1, so only an explicit -U (0) leaves the flag unset. It
  // must be set before the refresh below.
  if (archiver_options.deterministic != 0) archive->file_flags |= VEK_FILE_DETERMINISTIC;
  // A map that could not be re-stamped is reported, not passed over.
  if (!archive->target->refresh_map_timestamp(archive)) tool_die_vek_error(path);
  if (!vek_close_handle(archive)) tool_die_vek_error(path);
}

// Parses all options first, then treats each operand as an archive of its own. Of several -D and
// -U the last one wins.
[[noreturn]] void run_index_mode(int argc, char **argv) {
  archiver_option_state &o = archiver_options;
  int c;
  while ((c = util::getopt_long(argc, argv, "DhHUvVt", k_long_options, nullptr)) != -1) {
    switch (c) {
      case 'D':
        o.deterministic = 1;
        break;
      case 'U':
        o.deterministic = 0;
        break;
      case 'h':
      case 'H':
        o.show_help = true;
        break;
      case 'v':
      case 'V':
        o.show_version = true;
        break;
      case 't':
        o.restamp = true;
        break;
      case k_opt_plugin:
        vek_plugin_use_path(util::optarg);
        break;
      default:
        break;
    }
  }
  if (g_show_help_flag) o.show_help = true;
  if (g_show_version_flag) o.show_version = true;

  if (argc <= 1) print_index_usage(false);
  // Help is tested before the version and does not return, so it wins when both are given.
  if (o.show_help) print_index_usage(true);
  if (o.show_version) tool_print_version_banner("sorvet");
  if (o.deterministic == -1) o.deterministic = 1;

  int status = 0;
  for (int i = util::optind; i < argc; ++i) {
    const char *path = argv[i];
    // An archive that fails this check is skipped but remembered: with "bad.a good.a", good.a is
    // still indexed and the exit status is 1. Failures after this point, in restamp_archive or on
    // opening, end the run at once and leave later operands untouched.
    if (tool_checked_file_size(path) <= 0) {
      status = 1;
      continue;
    }
    if (o.restamp) {
      restamp_archive(path);
    } else {
      // Opening the archive and writing it back with no change to its members is what rebuilds the
      // index; this field asks the write for one.
      o.write_index = 1;
      vek *archive = open_archive_for_update(path, nullptr);
      if (!archive) util_exit(1);
      write_archive_file(archive);
    }
  }
  util_exit(status);
}

// "rcs" as the first argument becomes "-r -c -s"; the new vector and its
// strings live until the process ends.
void expand_letter_word(int *argc, char ***argv) {
  // The caller guarantees argc > 1 and a first character other than a dash. An empty word adds no
  // option and simply drops out of the vector.
  const char *word = (*argv)[1];
  size_t letters = std::strlen(word);
  // Takes off the program name and the word, then adds one entry per letter and the program name
  // again. For "vask rcs lib.a a.o" that is 4 - 2 + 3 + 1 = 6: vask -r -c -s lib.a a.o.
  int count = *argc - 2 + (int)letters + 1;
  // One slot more than count, for the null pointer that closes the vector.
  auto **next = static_cast<char **>(mem_alloc_or_die(((size_t)count + 1) * sizeof(char *)));
  int n = 0;
  next[n++] = (*argv)[0];
  for (size_t i = 0; i < letters; ++i) {
    // Each letter gets a string of its own, so an option at the end of the word takes the next
    // word as its argument: "rcl text lib.a" gives -r -c -l text lib.a.
    auto *option = static_cast<char *>(mem_alloc_or_die(3));
    option[0] = '-';
    option[1] = word[i];
    option[2] = '\0';
    next[n++] = option;
  }
  for (int i = 2; i < *argc; ++i) next[n++] = (*argv)[i];
  next[n] = nullptr;
  *argc = n;
  *argv = next;
}

void set_operation(archive_operation op, bool alters) {
  // Any second operation letter is fatal, even the same one again ("rr"), because the test is for
  // an operation already set and not for a different one.
  if (archiver_options.operation != ARCHIVE_OP_NONE) tool_fatal("two different operation options specified");
  archiver_options.operation = op;
  if (alters) archiver_options.operation_alters = true;
}

// Called once for each result of the option parser and only records state. Checks between options
// wait until all are known, except for repeated operations and repeated dependency text, which are
// refused here.
void apply_archiver_option(int c) {
  archiver_option_state &o = archiver_options;
  switch (c) {
    case 'd':
      set_operation(ARCHIVE_OP_DELETE, true);
      break;
    case 'm':
      set_operation(ARCHIVE_OP_MOVE, true);
      break;
    case 'p':
      set_operation(ARCHIVE_OP_PRINT, false);
      break;
    case 'q':
      set_operation(ARCHIVE_OP_QUICK_APPEND, true);
      break;
    case 'r':
      set_operation(ARCHIVE_OP_REPLACE, true);
      break;
    case 't':
      set_operation(ARCHIVE_OP_LIST, false);
      break;
    case 'x':
      set_operation(ARCHIVE_OP_EXTRACT, false);
      break;
    case k_opt_libdeps:
      if (o.libdeps_text) tool_fatal("libdeps specified more than once");
      // Keeps a pointer to the argument's text and makes no copy, so the argument strings must
      // outlive the options.
      o.libdeps_text = util::optarg;
      break;
    case 'c':
      o.silent_create = true;
      break;
    case 'o':
      o.preserve_dates = true;
      break;
    case 'O':
      o.show_offsets = true;
      break;
    case 'V':
      o.show_version = true;
      break;
    case 's':
      // Shares one field with 'S', so the later letter wins: "rsS" ends with -1 and "rSs" with 1.
      o.write_index = 1;
      break;
    case 'S':
      o.write_index = -1;
      break;
    case 'u':
      o.newer_only = true;
      break;
    case 'v':
      o.verbose = true;
      break;
    case 'a':
      // Only the side is recorded here; the member name is taken from the operands later. Of
      // several a, b and i the last one counts.
      o.position = MEMBER_POS_AFTER;
      break;
    case 'b':
    case 'i':
      o.position = MEMBER_POS_BEFORE;
      break;
    case 'M':
      o.mri_mode = true;
      break;
    case 'N':
      // Only notes that a count is expected; the number itself is an operand, read after the scan.
      o.counted = true;
      break;
    case 'f':
      o.truncate_names = true;
      break;
    case 'P':
      o.full_paths = true;
      break;
    case k_opt_thin:
      o.make_thin = true;
      break;
    case 'D':
      o.deterministic = 1;
      break;
    case 'U':
      o.deterministic = 0;
      break;
    case 'h':
      o.show_help = true;
      break;
    case k_opt_plugin:
      vek_plugin_use_path(util::optarg);
      break;
    case k_opt_target:
      o.target_name = util::optarg;
      break;
    case k_opt_output:
      o.output_dir = util::optarg;
      break;
    case 0:  // a long option that sets a flag
      if (g_show_help_flag) o.show_help = true;
      if (g_show_version_flag) o.show_version = true;
      break;
    default:
      print_archiver_usage(false);
  }
}

[[noreturn]] void run_archiver_mode(int argc, char **argv) {
  archiver_option_state &o = archiver_options;
  if (argc <= 1) print_archiver_usage(false);

  for (;;) {
    // Runs on every pass, so the word after a pass without an operation is split into letters too,
    // even if it was meant as an archive name.
    if (argc > 1 && argv[1][0] != '-') expand_letter_word(&argc, &argv);
    int c;
    while ((c = util::getopt_long(argc, argv, "hdmpqrtxl:coOVsSuvabiMNfPTDU", k_long_options, nullptr)) != -1)
      apply_archiver_option(c);
    // Index of the first word the parser left over. An operation, 's' or 'M' is enough to stop; -v
    // or -S alone is not, and the scan goes on.
    int index = util::optind;
    // A pass that took no argument (the next word is an operand such as
    // "-") would start again on the same vector for ever.
    if (o.write_index == 1 || o.operation != ARCHIVE_OP_NONE || o.mri_mode || index <= 1 || index >= argc) break;
    // Start again on the next word: the argument before it becomes argv[0].
    argv += index - 1;
    // For "-v r lib.a a.o" argc is 5 and index is 2, so argv moves by 1 and argc becomes 4. The
    // vector is now -v, r, lib.a, a.o, and the next pass turns r into -r.
    argc -= index - 1;
    // Makes the parser begin afresh on the moved vector. With the old index, 2 in that example, it
    // would start behind the new -r.
    util::optind = 0;
  }
  char **operands = argv + util::optind;
  int operand_count = argc - util::optind;

  if (o.show_help) print_archiver_usage(true);
  if (o.show_version) tool_print_version_banner("vask");

  // Must come before the operand check, because here the commands arrive on standard input and no
  // operand is needed.
  if (o.mri_mode) {
    if (o.deterministic == -1) o.deterministic = 1;
    mri_run(stdin, isatty(STDIN_FILENO) != 0);
    util_exit(mri_state.file_failed ? 1 : 0);
  }
  if (operand_count <= 0) print_archiver_usage(false);

  // Both 's' (1) and 'S' (-1) turn q into r; only the default 0 keeps the quick append. As this
  // precedes the check of 'u', "qsu" passes it as a replace.
  if (o.operation == ARCHIVE_OP_QUICK_APPEND && o.write_index != 0) o.operation = ARCHIVE_OP_REPLACE;

  // "s lib.a" and "ts lib.a" both end here: the index is rewritten and the program exits without
  // listing. Only the first operand is used.
  if ((o.operation == ARCHIVE_OP_NONE || o.operation == ARCHIVE_OP_LIST) && o.write_index == 1) {
    const char *path = operands[0];
    if (tool_checked_file_size(path) <= 0) util_exit(1);
    // Needed here as well, since this branch writes and exits before the general replacement of -1
    // further down.
    if (o.deterministic == -1) o.deterministic = 1;
    vek *archive = open_archive_for_update(path, nullptr);
    if (!archive) util_exit(1);
    write_archive_file(archive);
    util_exit(0);
  }
  if (o.operation == ARCHIVE_OP_NONE) tool_fatal("no operation specified");

  if (o.newer_only) {
    if (o.operation != ARCHIVE_OP_REPLACE) tool_fatal("`u' is only meaningful with the `r' option.");
    // Tells an explicit D (1) from the default (-1) to choose the warning; with U (0) there is
    // none.
    if (o.deterministic == 1)
      tool_warning("`u' is not meaningful with the `D' option - replacement will always happen.");
    else if (o.deterministic == -1)
      tool_warning("`u' modifier ignored since `D' is the default (see `U')");
  }
  // Must stay below the checks of 'u', which still need to see -1 for "not given".
  if (o.deterministic == -1) o.deterministic = 1;

  // Walks the operands in fixed order: position name, count, archive, files. For "rb x.o lib.a
  // a.o" position_name is x.o, the archive is lib.a and one file, a.o, remains.
  int next = 0;
  if (o.position != MEMBER_POS_NONE) {
    if (next >= operand_count) tool_fatal("missing position arg.");
    o.position_name = operands[next++];
  }
  if (o.counted) {
    if (o.operation != ARCHIVE_OP_DELETE && o.operation != ARCHIVE_OP_EXTRACT)
      tool_fatal("`N' is only meaningful with the `x' and `d' options.");
    if (next >= operand_count) tool_fatal("`N' missing value.");
    // atoi gives 0 for a word that does not start with a number, so a forgotten count, as in "xN
    // lib.a a.o", is caught by the range check below.
    o.count = std::atoi(operands[next++]);
    if (o.count < 1) tool_fatal("Value for `N' must be positive.");
  }
  // The position name and the count may have used up the operands: "xN 2" leaves none for the
  // archive.
  if (next >= operand_count) print_archiver_usage(false);
  const char *archive_name = operands[next++];
  char **files = operands + next;
  int file_count = operand_count - next;

  // Does not return. A listing that names members, or comes with dependency text, goes on through
  // the general path.
  if (o.operation == ARCHIVE_OP_LIST && file_count == 0 && !o.libdeps_text) list_whole_archive(archive_name);
  vek *archive = open_archive_for_update(archive_name, file_count > 0 ? files[0] : nullptr);
  if (!archive) util_exit(9);
  // Can only be checked now, because the handle tells whether the archive is thin.
  if (o.operation == ARCHIVE_OP_EXTRACT && archive->is_thin_archive)
    tool_fatal("`x' cannot be used on thin archives.");

  if (o.libdeps_text) {
    build_libdeps_member(archive);
    // The record goes second in the list (first alone when there are no
    // files), so r lib.a a.o b.o adds a.o, the record, b.o.
    auto **list = static_cast<char **>(mem_alloc_or_die(((size_t)file_count + 2) * sizeof(char *)));
    int n = 0;
    // The list has room for the files, the record and a closing null: two files need 4 slots and n
    // ends at 3. Without files the record becomes the only entry, so file_count is 1 and not 0.
    if (file_count > 0) list[n++] = files[0];
    list[n++] = const_cast<char *>("__.LIBDEP");
    for (int i = 1; i < file_count; ++i) list[n++] = files[i];
    list[n] = nullptr;
    files = list;
    file_count = n;
  }
  run_archive_operation(archive, files, file_count);
}

}  // namespace

// Help that was asked for goes to standard output, the same text after a wrong command line to
// standard error.
void print_index_usage(bool help) {
  FILE *stream = help ? stdout : stderr;
  std::fprintf(stream, "Usage: %s [options] archive\n", program_name());
  for (const char *line : k_index_usage_lines) std::fprintf(stream, "%s\n", line);
  finish_usage(stream, help);
}

void print_archiver_usage(bool help) {
  FILE *stream = help ? stdout : stderr;
  std::fprintf(stream,
               "Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoOPsSTuvV] [--plugin <name>] [member-name] "
               "[count] archive-file file...\n",
               program_name());
  std::fprintf(stream, "       %s -M [<mri-script]\n", program_name());
  for (const char *line : k_archiver_usage_lines) std::fprintf(stream, "%s\n", line);
  // Lets the current emulation add its own lines between the option list and the closing target
  // names.
  emulation_show_options(stream);
  finish_usage(stream, help);
}

void archiver_main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Kept apart because argv is replaced or moved further down, while the mode is still to be
  // chosen from the original program name.
  const char *name = argv[0];
  tool_tune_heap();
  tool_set_program_name(name);
  mem_set_program_name(name);
  vek_set_program_name(name);
  vek_plugin_note_program_name(name);

  // Done before the emulation options are skipped and the mode parses its own, so words read from
  // an @file are treated like those typed directly.
  argvec_expand_atfiles(&argc, &argv);

  if (archiver_mode_flag < 0) {
    const char *base = util_base_name(name);
    size_t n = std::strlen(base);
    // Only the end of the name counts, so a prefix is allowed: "x86-sorvet" has 10 characters and
    // is compared from offset 4. The length test keeps the offset from going negative for short
    // names.
    archiver_mode_flag = n >= 6 && std::strcmp(base + n - 6, "sorvet") == 0 ? 1 : 0;
  }

  if (vek_library_init() != VEK_LIBRARY_ABI) tool_fatal("fatal error: libvek ABI mismatch");
  tool_set_default_target();
  // Registered before either mode runs, so that an exit in the middle of an operation already
  // finds it in place.
  register_exit_function(remove_partial_output);
  // Past a file size limit a write is to fail with EFBIG, not to end the
  // program by SIGXFSZ: the ordinary failure path then reports the file
  // and removes the temporaries, which the signal would leave behind.
  signal(SIGXFSZ, SIG_IGN);

  // Emulation options lead the arguments; the last one skipped takes the
  // place of argv[0].
  int skipped = 0;
  while (1 + skipped < argc && emulation_option_p(argv[1 + skipped])) ++skipped;
  if (skipped > 0) {
    argv += skipped;
    argc -= skipped;
  }

  // Index mode does not return, so the call below is reached only when the flag is 0.
  if (archiver_mode_flag != 0) run_index_mode(argc, argv);
  run_archiver_mode(argc, argv);
}
