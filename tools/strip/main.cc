// The entry of strip and cavlet: start-up, the choice of mode, and the loops
// that copy each file through a temporary beside it and move the result
// over its target.
//
// Traps: an output is told from its input by device and inode, not by name
// ("-o ./a.o a.o", a hard link or a symbolic link name the same file), so the
// input is never truncated while it is being read; the temporary of the file
// being copied is removed by an exit function when a fatal error ends the
// program in mid-copy.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "tools/common/exitfn.h"
#include "tools/common/finish.h"
#include "tools/common/sharix.h"
#include "tools/strip/copier.h"
#include "tools/strip/rules.h"
#include "util/argvec.h"
#include "util/basic.h"
#include "util/tempfile.h"

namespace {

// The temporary file of the copy in progress, removed should the program
// end (by a fatal error or an interrupt) before the copy is committed.
char *g_pending_temp;

void remove_pending_temp() {
  if (g_pending_temp) util_unlink_regular(g_pending_temp);
}

char *make_temp_beside(const char *path, int *fd) {
  char *name = tool_create_temp_file(path, fd);
  if (name) finish_track_temporary(name);
  g_pending_temp = name;
  return name;
}

void forget_temp(char *name) {
  if (!name) return;
  finish_untrack_temporary(name);
  if (g_pending_temp == name) g_pending_temp = nullptr;
  std::free(name);
}

// True when the two names are one file: the same text, or the same device
// and inode (a name that does not exist is no file at all).
bool same_file(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int dup_or_none(int fd) { return fd < 0 ? -1 : dup(fd); }

[[noreturn]] void run_stripper(copier_command_line &cmd) {
  copier_option_state &o = copier_options;
  if (!cmd.merge_notes_chosen) {
    switch (o.strip_mode) {
      case SYMS_UNSET:
      case SYMS_DROP_UNNEEDED:
      case SYMS_ONLY_DEBUG:
      case SYMS_ONLY_DWO:
      case SYMS_DROP_ALL:
        o.merge_notes = true;
        break;
      default:
        break;
    }
  }
  if (cmd.show_info) {
    if (tool_print_target_arch_matrix() != 0) o.status = 1;
    util_exit(o.status);
  }
  if (cmd.show_version) tool_print_version_banner("strip");
  if (o.deterministic == -1) o.deterministic = 1;
  if (o.strip_mode == SYMS_UNSET && o.locals == LOCALS_UNSET && oahash_count(strip_symbol_set) == 0)
    o.strip_mode = SYMS_DROP_ALL;
  if (!cmd.output_target) cmd.output_target = cmd.input_target;
  if (cmd.file_count == 0 || (cmd.output_file && cmd.file_count > 1)) print_strip_usage(stderr, 1);

  for (int i = 0; i < cmd.file_count; ++i) {
    const char *name = cmd.files[i];
    int held = o.status;
    int copy_fd = -1;
    if (tool_checked_file_size(name) < 1) {
      o.status = 1;
      continue;
    }
    struct stat input_status = {};
    char *temp = nullptr;
    const char *output;
    int output_fd = -1;
    if (cmd.output_file && !same_file(cmd.output_file, name)) {
      output = cmd.output_file;
    } else {
      temp = make_temp_beside(name, &output_fd);
      if (!temp) {
        tool_report_object_error(name, nullptr, nullptr, "could not create temporary file to hold stripped copy");
        o.status = 1;
        continue;
      }
      copy_fd = dup(output_fd);
      output = temp;
    }
    o.status = 0;
    const char *target = cmd.output_file ? cmd.output_file : name;
    copy_one_file(name, output, output_fd, &input_status, cmd.input_target, cmd.output_target, nullptr,
                  temp ? target : nullptr);
    if (o.status != 0) {
      if (copy_fd >= 0) close(copy_fd);
      util_unlink_regular(output);
    } else {
      if (commit_output_file(output, target, copy_fd, &input_status, o.preserve_dates) != 0)
        o.status = 1;
      else
        o.status = held;
    }
    forget_temp(temp);
  }
  util_exit(o.status);
}

void warn_unused_address_rules() {
  for (section_rule *r = section_rules; r; r = r->next) {
    if (r->used) continue;
    if (r->context & (SECTION_CONTEXT_SET_VMA | SECTION_CONTEXT_ALTER_VMA))
      tool_warning("%s %s%c0x%" PRIx64 " never used", "--change-section-vma", r->pattern,
                   (r->context & SECTION_CONTEXT_SET_VMA) ? '=' : '+', (uint64_t)r->vma_value);
    if (r->context & (SECTION_CONTEXT_SET_LMA | SECTION_CONTEXT_ALTER_LMA))
      tool_warning("%s %s%c0x%" PRIx64 " never used", "--change-section-lma", r->pattern,
                   (r->context & SECTION_CONTEXT_SET_LMA) ? '=' : '+', (uint64_t)r->lma_value);
  }
}

void convert_efi_targets(copier_command_line &cmd) {
  copier_option_state &o = copier_options;
  if (cmd.input_target && name_starts_with(cmd.input_target, "efi-")) {
    const char *name = cmd.input_target;
    if (efi_target_name_to_pei(&cmd.input_target) < 0) tool_fatal("unknown input EFI target: %s", name);
  }
  if (cmd.output_target && name_starts_with(cmd.output_target, "efi-")) {
    const char *name = cmd.output_target;
    int subsystem = efi_target_name_to_pei(&cmd.output_target);
    if (subsystem < 0) tool_fatal("unknown output EFI target: %s", name);
    if (o.pe_subsystem == PE_SUBSYSTEM_UNSET) o.pe_subsystem = (uint16_t)subsystem;
    if (o.pe_file_alignment == PE_VALUE_UNSET) o.pe_file_alignment = 512;
    if (o.pe_section_alignment == PE_VALUE_UNSET) o.pe_section_alignment = 4096;
  }
}

[[noreturn]] void run_copier(copier_command_line &cmd) {
  copier_option_state &o = copier_options;
  if (cmd.globalize_given && cmd.keep_global_given)
    tool_fatal("--globalize-symbol(s) is incompatible with -G/--keep-global-symbol(s)");
  if (cmd.show_info) {
    if (tool_print_target_arch_matrix() != 0) o.status = 1;
    util_exit(o.status);
  }
  if (cmd.show_version) tool_print_version_banner("cavlet");
  if (o.interleave != 0 && o.copy_byte == -1) tool_fatal("interleave start byte must be set with --byte");
  if (o.copy_byte >= o.interleave) tool_fatal("byte number must be less than interleave");
  if (o.interleave - o.copy_byte < o.interleave_width)
    tool_fatal("interleave width must be less than or equal to interleave - byte`");
  if (cmd.file_count < 1 || cmd.file_count > 2) print_copier_usage(stderr, 1);
  const char *input = cmd.files[0];
  const char *output = cmd.file_count > 1 ? cmd.files[1] : nullptr;
  if (o.deterministic == -1) o.deterministic = 1;
  if (o.strip_mode == SYMS_UNSET && o.locals == LOCALS_UNSET) o.strip_mode = SYMS_KEEP;
  if (!cmd.output_target) cmd.output_target = cmd.input_target;
  convert_efi_targets(cmd);

  // A name-list file that could not be read has already made the exit status
  // 1; the copy runs all the same, without those names.
  int held = o.status;
  o.status = 0;
  struct stat input_status = {};
  if (output && !same_file(input, output)) {
    copy_one_file(input, output, -1, &input_status, cmd.input_target, cmd.output_target, cmd.input_arch, nullptr);
    if (o.status != 0)
      util_unlink_regular(output);
    else
      o.status = commit_output_file(output, output, -1, &input_status, o.preserve_dates) != 0 ? 1 : 0;
  } else {
    int fd = -1;
    char *temp = make_temp_beside(input, &fd);
    if (!temp)
      tool_fatal("warning: could not create temporary file whilst copying '%s', (error: %s)", input,
                 std::strerror(errno));
    int copy_fd = dup_or_none(fd);
    const char *target = output ? output : input;
    copy_one_file(input, temp, fd, &input_status, cmd.input_target, cmd.output_target, cmd.input_arch, target);
    if (o.status != 0) {
      if (copy_fd >= 0) close(copy_fd);
      util_unlink_regular(temp);
    } else {
      o.status = commit_output_file(temp, target, copy_fd, &input_status, o.preserve_dates) != 0 ? 1 : 0;
    }
    forget_temp(temp);
  }
  if (held != 0) o.status = 1;

  if (cmd.change_warnings) warn_unused_address_rules();
  free_name_list_buffers();
  util_exit(o.status);
}

}  // namespace

void create_option_tables() {
  strip_symbol_set = new_name_set();
  strip_unneeded_symbol_set = new_name_set();
  keep_symbol_set = new_name_set();
  localize_symbol_set = new_name_set();
  globalize_symbol_set = new_name_set();
  keep_global_symbol_set = new_name_set();
  weaken_symbol_set = new_name_set();
  symbol_rename_map = oahash_create(16, redefine_entry_hash, redefine_entry_equal, nullptr);
  rename_target_set = new_name_set();
}

namespace {

int free_rename_record(void **slot, void *) {
  auto *record = static_cast<symbol_rename *>(*slot);
  std::free(record->old_name);
  std::free(record->new_name);
  std::free(record);
  return 1;
}

void destroy_set(oahash_table **set) {
  if (*set) oahash_destroy(*set);
  *set = nullptr;
}

}  // namespace

void release_option_tables() {
  destroy_set(&strip_symbol_set);
  destroy_set(&strip_unneeded_symbol_set);
  destroy_set(&keep_symbol_set);
  destroy_set(&localize_symbol_set);
  destroy_set(&globalize_symbol_set);
  destroy_set(&keep_global_symbol_set);
  destroy_set(&weaken_symbol_set);
  destroy_set(&rename_target_set);
  if (symbol_rename_map) oahash_walk_fixed(symbol_rename_map, free_rename_record, nullptr);
  destroy_set(&symbol_rename_map);

  if (copier_output_symbols != copier_input_symbols) std::free(copier_output_symbols);
  std::free(copier_input_symbols);
  copier_input_symbols = copier_output_symbols = nullptr;

  while (section_rename_list) {
    section_rename_entry *e = section_rename_list;
    section_rename_list = e->next;
    std::free(const_cast<char *>(e->old_name));
    std::free(const_cast<char *>(e->new_name));
    std::free(e);
  }
  while (added_symbol_list) {
    added_symbol *s = added_symbol_list;
    added_symbol_list = s->next;
    std::free(const_cast<char *>(s->name));
    std::free(const_cast<char *>(s->section));
    if (s->before != added_symbol_placed) std::free(const_cast<char *>(s->before));
    std::free(s);
  }
  added_symbol_tail = nullptr;
  added_symbol_count = 0;
}

void copier_main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  tool_tune_heap();
  tool_set_program_name(argv[0]);
  mem_set_program_name(argv[0]);

  argvec_expand_atfiles(&argc, &argv);

  copier_options_reset(&copier_options);
  copier_options.strip_mode = SYMS_UNSET;
  copier_options.locals = LOCALS_UNSET;

  if (vek_library_init() != VEK_LIBRARY_ABI) tool_fatal("fatal error: libvek ABI mismatch");
  tool_set_default_target();

  if (copier_is_strip < 0) {
    size_t n = std::strlen(argv[0]);
    copier_is_strip = n > 4 && std::strcmp(argv[0] + n - 5, "strip") == 0;
  }

  create_option_tables();
  register_exit_function(release_option_tables);
  register_exit_function(remove_pending_temp);
  // Past a file size limit a write is to fail with EFBIG, not to end the
  // program by SIGXFSZ: the ordinary failure path then reports the file
  // and removes the temporaries, which the signal would leave behind.
  signal(SIGXFSZ, SIG_IGN);

  vek_set_program_name(argv[0]);

  if (copier_is_strip) {
    parse_strip_options(argc, argv, &copier_command);
    run_stripper(copier_command);
  }
  parse_copier_options(argc, argv, &copier_command);
  run_copier(copier_command);
}
