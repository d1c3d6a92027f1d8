// The report of an internal error: the code's own invariant is broken (not
// the input), so the program says where and ends at once. Every library of
// the toolkit reports it in the same words, those of the object-file
// library: "<program>: VEK <version> internal error, aborting at
// <file>:<line> in <function>" (without " in <function>" when there is
// none), then "Please report this bug."; standard output is flushed first,
// the end hook runs last, and the process ends with status 1 without the
// exit-time handlers.
//
// The program name, the version text and the end hook belong to the
// object-file library, which installs them before main (vek/vek.cc); the
// libraries below it (SFrame) report through what is installed and so need
// nothing of it.
#ifndef UTIL_INTERNAL_ABORT_H
#define UTIL_INTERNAL_ABORT_H

// Where the report's names come from and what runs just before the end.
struct util_internal_abort_source {
  const char *(*program_name)();
  const char *version_text;
  void (*end)();  // may return, or end the process itself
};

// Makes `source` (kept, not copied) the one util_internal_abort reports
// through; null goes back to the plain report, "VEK" with no version.
void util_internal_abort_install(const util_internal_abort_source *source);

// The report through the given source.
[[noreturn]] void util_internal_abort_report(const util_internal_abort_source *source, const char *file, int line,
                                             const char *function);
// The report through the installed source.
[[noreturn]] void util_internal_abort(const char *file, int line, const char *function);

#define UTIL_INTERNAL_ABORT() util_internal_abort(__FILE__, __LINE__, __func__)

#endif
