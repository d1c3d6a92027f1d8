// Reading a whole section by name for the debug displays that work on one
// named section (--sframe, --ctf, the stabs string tables), and the mapped
// view of a large section that the disassembler and the DWARF displays read
// in place.
#include <cstdio>
#include <cstdlib>

#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"
#include "vek/compress.h"
#include "vek/libvek.h"
#include "vek/section.h"

vek_section_record *dump_read_named_section(vek *handle, const char *name, unsigned char **contents) {
  *contents = nullptr;
  vek_section_record *section = vek_lookup_section(handle, name);
  if (!section) {
    std::printf("No %s section present\n\n", dump_printable_name(name));
    return nullptr;
  }
  if (!(section->flags & VEK_SECF_CONTENTS))
    vek_set_error(VEK_ERR_NO_CONTENTS);
  else if (vek_malloc_and_get_section(handle, section, contents))
    return section;
  tool_warning("reading %s section of %s failed: %s", name, handle->file_name,
               vek_error_message(vek_last_error()));
  dump_exit_status = 1;
  std::free(*contents);
  *contents = nullptr;
  return nullptr;
}

void dump_named_section_failed(vek *handle, const char *name) {
  dump_exit_status = 1;
  // A missing section has been said to be missing: no library error
  // belongs to it, and an older one would only mislead.
  if (vek_lookup_section(handle, name)) tool_report_vek_error(handle->file_name);
}

unsigned char *dump_map_section(vek *handle, vek_section_record *section, void **map_addr, size_t *map_len) {
  *map_addr = nullptr;
  *map_len = 0;
  if (vek_section_codec(section) != VEK_CODEC_PLAIN || section->contents ||
      (section->state & VEK_SECST_MMAPPED) || (section->flags & VEK_SECF_IN_MEMORY) ||
      !(section->flags & VEK_SECF_CONTENTS) || (handle->file_flags & VEK_FILE_IN_MEMORY))
    return nullptr;
  const uint64_t size = section->size;
  if (size < vek_mmap_threshold() || vek_section_read_limit(handle, section) != size) return nullptr;
  if (vek_section_size_implausible(handle, section)) return nullptr;
  if (section->file_offset > (uint64_t)INT64_MAX || vek_io_seek(handle, (int64_t)section->file_offset, SEEK_SET) != 0)
    return nullptr;
  void *data = _vek_map_or_read_temporary(handle, size, map_addr, map_len);
  if (!data) {
    *map_addr = nullptr;
    *map_len = 0;
    return nullptr;
  }
  return static_cast<unsigned char *>(data);
}
