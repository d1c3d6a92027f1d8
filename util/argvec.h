// Argument vectors (null-terminated arrays of strings shaped like a program's
// argv), `@<file>` response files on the command line, variadic string
// concatenation and a binary search whose comparison takes an extra argument.
//
// Response files are split with shell-like quoting: single quotes keep
// everything, double quotes keep everything but a few backslash escapes, and
// a backslash outside quotes takes the next character literally (a backslash
// before a newline joins two lines). Separators are the ASCII white space of
// util_char_class, never the locale's.
#ifndef UTIL_ARGVEC_H
#define UTIL_ARGVEC_H

#include <cstddef>
#include <cstdio>

// Every vector and string made here comes from the exit-on-failure allocators
// and belongs to the caller, who releases it with argvec_free.

// Splits TEXT into arguments. Null for a null text; a vector holding only the
// terminating null for an empty or all-white-space text.
char **argvec_parse(const char *text);
// A deep copy of VEC; null for null.
char **argvec_dup(char *const *vec);
// Frees every string of VEC, then the array. Null is accepted.
void argvec_free(char **vec);
// The number of strings before the terminating null; 0 for null.
int argvec_count(char *const *vec);
// Writes VEC one argument per line, quoted so that argvec_parse reads the
// same vector back. Returns 0, or 1 when STREAM is null or a write fails.
int argvec_write(char *const *vec, FILE *stream);

// Replaces each argument "@FILE" (from index 1 on) by the arguments read from
// FILE, in place and nested. A missing or unreadable FILE leaves the argument
// as it is. The caller's original vector is never written or freed: the first
// expansion replaces *ARGVP by a copy. Ends the program with status 1 when
// FILE is a directory or after 2000 "@" arguments.
void argvec_expand_atfiles(int *argcp, char ***argvp);

// Concatenation of the strings given before the terminating null pointer.
// (No sentinel attribute: a lone null, meaning no strings at all, is valid.)
size_t catstr_length(const char *first, ...);
// Copies the strings into DEST one after another and terminates it.
char *catstr_copy_into(char *dest, const char *first, ...);
// The buffer catstr_copy_global writes into; the caller points it at a block
// large enough beforehand.
extern char *catstr_buffer;
char *catstr_copy_global(const char *first, ...);
// A new string holding the concatenation (empty when FIRST is null).
char *catstr_new(const char *first, ...);
// catstr_new over the strings after OLD, then frees OLD; OLD may itself be
// one of the strings joined.
char *catstr_renew(char *old, const char *first, ...);

// Binary search of a sorted array; CMP is called as (key, element, arg) and
// orders like strcmp. Returns the matching element or null.
using util_bsearch_cmp_fn = int (*)(const void *key, const void *element, void *arg);
void *util_bsearch_arg(const void *key, const void *base, int count, size_t size,
                       util_bsearch_cmp_fn cmp, void *arg);

#endif
