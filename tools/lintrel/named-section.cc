// Reading a whole section by name for the debug displays that work on one
// named section (--sframe, --ctf, the stabs string tables).
#include <cstdio>
#include <cstdlib>

#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"
#include "vek/section.h"

vek_section_record *dump_read_named_section(vek *handle, const char *name, unsigned char **contents) {
  *contents = nullptr;
  vek_section_record *section = vek_lookup_section(handle, name);
  if (!section) {
    std::printf("No %s section present\n\n", dump_printable_name(name));
    // The caller reports the file with the library's message: make it say
    // why instead of repeating an older error.
    vek_set_error(VEK_ERR_NO_CONTENTS);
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
