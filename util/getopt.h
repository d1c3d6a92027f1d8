// The command-line option parser: short options (clustered, with required or
// optional arguments), long options (abbreviable, with '=' or a separate
// argument), '-W name' as a long option, permutation of the argument vector
// and the POSIXLY_CORRECT environment variable.
//
// Everything lives in namespace util and is always called qualified
// (util::getopt_long). The C library declares functions and variables of the
// same names (<unistd.h> declares getopt and optind), with messages worded
// differently; the qualification makes sure a program can never silently call
// those. Never include the C library's own getopt header in a translation
// unit that includes this one: it defines the argument kinds as macros.
#ifndef UTIL_GETOPT_H
#define UTIL_GETOPT_H

#if defined(no_argument) || defined(required_argument) || defined(optional_argument)
#error "util/getopt.h cannot share a translation unit with the C library's getopt header"
#endif

namespace util {

// The argument of the option just returned (or the operand returned as 1).
extern char *optarg;
// Index of the next element of argv; 0 restarts the scan at element 1.
extern int optind;
// Nonzero: errors are reported on standard error.
extern int opterr;
// The option character or value behind the last error ('?' at start).
extern int optopt;

// Argument kinds of a long option.
constexpr int no_argument = 0;
constexpr int required_argument = 1;
constexpr int optional_argument = 2;

// One row of a long-option table; the table ends with a row whose name is
// null. When FLAG is set, VAL is stored through it and 0 is returned;
// otherwise VAL is returned.
struct option {
  const char *name;
  int has_arg;
  int *flag;
  int val;
};
using long_option_entry = option;

// The parser keeps its scan state in statics: one scan at a time per process.
// ARGV is reordered in place (never copied or freed) when options and
// operands are mixed. Results: -1 at the end, 1 for an operand in
// return-in-order mode, the option character or long-option value, 0 for a
// long option with a flag, '?' for an error (':' for a missing argument when
// the option string starts with ':'), 'W' for an unknown '-W name'.
int getopt(int argc, char **argv, const char *optstring);
int getopt_long(int argc, char **argv, const char *optstring, const option *longopts, int *longind);
// Like getopt_long, but '-name' is tried as a long option too.
int getopt_long_only(int argc, char **argv, const char *optstring, const option *longopts,
                     int *longind);

}  // namespace util

#endif
