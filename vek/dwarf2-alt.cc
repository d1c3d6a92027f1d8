// The alternate debug file: a file of DWARF shared by several debug files
// (the output of a DWARF compressor), named by ".gnu_debugaltlink" or given
// by the caller, and reached through DW_FORM_GNU_strp_alt and
// DW_FORM_GNU_ref_alt.
//
// Traps: the name comes from the file being read, so the file it names is
// opened read-only and without blocking and is accepted only when it is a
// regular file (never a FIFO or a device that would hang the read); a name
// that cannot be opened is not searched for again at every attribute.
#include <cstdlib>

#include "vek/dwarf2.h"
#include "vek/debuglink.h"
#include "vek/format.h"
#include "vek/libvek.h"

static const char k_alt_global_debug_dir[] = "/usr/local/lib/debug";

vek *dw_open_debug_object(const char *path) {
  int fd = _vek_open_regular_file(path);
  if (fd < 0) {
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  vek *h = vek_fdopenr(path, nullptr, fd);
  if (!h) return nullptr;
  h->file_flags |= VEK_FILE_DECOMPRESS;
  if (!vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    vek_close_handle(h);
    vek_set_error(VEK_ERR_WRONG_FORMAT);
    return nullptr;
  }
  return h;
}

bool dw_open_alt_file(vek_dwarf_reader_state *state, vek *handle) {
  if (state->alt_file.handle) return true;
  if (state->alt_open_failed || !handle) return false;
  char *path = vek_find_debugaltlink_file(handle, k_alt_global_debug_dir);
  vek *alt = path ? dw_open_debug_object(path) : nullptr;
  std::free(path);
  if (!alt) {
    state->alt_open_failed = true;
    return false;
  }
  state->alt_file.handle = alt;
  return true;
}

bool dw_open_alt_file_named(vek_dwarf_reader_state *state, const char *path) {
  if (state->alt_file.handle) return true;
  state->alt_file.handle = dw_open_debug_object(path);
  return state->alt_file.handle != nullptr;
}
