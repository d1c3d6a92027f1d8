// Helpers shared by lintrel, strip and sorvet: messages with the program
// name, reports of the library's last error, the default target, target and
// architecture listings, the archive member line, temporary names, number
// parsing, file checks, archive-qualified names and the version banner.
//
// Every message flushes standard output first so that a program's text and
// its diagnostics come out in the order they were produced.
#ifndef TOOLS_COMMON_SHARIX_H
#define TOOLS_COMMON_SHARIX_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "vek/vek.h"

// The name the running program was invoked under; every message starts with
// it. Set once by each program's main.
extern const char *tool_program_name;
void tool_set_program_name(const char *name);

// Lets the heap grow in large steps: the library's pools take memory in
// many small and middle-sized pieces, and on inputs of hundreds of megabytes
// growing the heap a few pages at a time costs more system time than the
// work itself. Untouched heap costs no memory. Called first by each main.
void tool_tune_heap();

// Where problems are reported; printed by the usage texts.
extern const char tool_bug_report_url[];
// The version text of the banner and of the -i listing.
extern const char tool_version_text[];

// Messages on standard error: "<program>: <text>\n".
void tool_vmessage(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
void tool_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void tool_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The library's last error: "<program>: <text>: <message>\n", or without the
// text when it is null.
void tool_report_vek_error(const char *text);
[[noreturn]] void tool_die_vek_error(const char *text);
void tool_report_object_error(const char *name, vek *handle, vek_section_record *section, const char *format,
                              ...);

void tool_set_default_target();
void *tool_vek_alloc_or_die(vek *handle, uint64_t size);

// Listings. tool_print_matching_formats frees the list it is given.
void tool_print_matching_formats(char **list);
void tool_print_target_names(const char *program, FILE *stream);
void tool_print_arch_names(const char *program, FILE *stream);
int tool_print_target_arch_matrix();
void tool_print_demangle_styles(FILE *stream, const char *prefix);

// Archive members and files.
void tool_print_member_line(FILE *stream, vek *handle, bool verbose, bool offsets);
void tool_mode_string(uint32_t mode, char *buffer);
const char *vek_get_archive_filename(const vek *handle);
bool tool_archive_path_is_safe(const char *path);
int64_t tool_checked_file_size(const char *path);
char *tool_temp_template(const char *path);
char *tool_create_temp_file(const char *path, int *fd);
char *tool_create_temp_dir(const char *path);
uint64_t tool_parse_address(const char *text, const char *option);

// Closes STREAM, a file the program wrote under NAME; WRITE_ERROR is the
// errno of a write to it that failed, or 0. Returns 0, or the errno of the
// first failure: then NAME is removed when it is the plain file written,
// so that no file cut short is left (a device, a pipe or a link named
// there stays).
int tool_close_written_file(FILE *stream, const char *name, int write_error);

// Prints the version banner of the named program and ends with status 0.
[[noreturn]] void tool_print_version_banner(const char *program);

#endif
