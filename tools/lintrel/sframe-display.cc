// The --sframe display: one named SFrame section decoded and printed.
#include <cstdio>
#include <cstdlib>

#include "sframe/sframe.h"
#include "tools/common/sharix.h"
#include "tools/lintrel/lintrel.h"

void dump_sframe(vek *handle, const char *name) {
  unsigned char *contents = nullptr;
  vek_section_record *section = dump_read_named_section(handle, name, &contents);
  if (!section) {
    dump_named_section_failed(handle, name);
    return;
  }
  int error = 0;
  sframe_decoder_state *decoder = sframe_decode(contents, section->size, &error);
  if (!decoder) {
    // The decoder keeps its own codes; the report carries the library's.
    vek_set_error(VEK_ERR_BAD_VALUE);
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
    std::free(contents);
    return;
  }
  std::printf("Contents of the SFrame section %s:", dump_printable_name(name));
  sframe_dump_contents(decoder, section->vma);
  sframe_decoder_destroy(&decoder);
  std::free(contents);
}
