// TEMPORARY test-only stand-ins for format detection and full section
// contents, which are written on another branch. The merge deletes this file
// and tests/vek/pending/ together.
#include <cstdlib>

#include "vek/compress.h"
#include "vek/format.h"

bool vek_detect_format(vek *handle, vek_format_kind kind) {
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return false;
}

bool vek_declare_format(vek *handle, vek_format_kind kind) {
  if (handle->direction & VEK_OPEN_READ || handle->format >= VEK_FORMAT_COUNT) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  if (handle->format != VEK_FORMAT_UNKNOWN) return handle->format == kind;
  handle->format = kind;
  if (!handle->target->init_format[kind](handle)) {
    handle->format = VEK_FORMAT_UNKNOWN;
    return false;
  }
  return true;
}

bool vek_load_section_contents(vek *handle, vek_section_record *section, unsigned char **buffer) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}
