// The type information (CTF) of a test link: the inputs' .ctf sections are
// merged by the CTF library's deduplicating linker before the layout, the
// final link's dynamic symbols and their string table are handed to it as
// they are written, and the merged dictionary becomes the output's .ctf
// section. One link per process.
#ifndef TESTS_VEK_LINK_LINK_CTF_H
#define TESTS_VEK_LINK_LINK_CTF_H

#include <vector>

#include "vek/format.h"
#include "vek/linker.h"

// Fills the CTF slots of CALLBACKS: on_output_strtab, on_ctf_dynamic_symbol
// and emit_type_info.
void link_ctf_set_callbacks(vek_link_callbacks *callbacks);

// Links the CTF of the ELF objects among INPUTS (archive members by their
// "lib.a(m.o)" label) into the output dictionary of the link of INFO; to
// be called once every input is read and before the output sections are
// made. An input whose CTF cannot be read is left out with a warning; when
// the CTF link itself fails, a warning says so and every input .ctf section
// is excluded, so that the output has none. Warnings go through INFO's
// emit_error callback.
void link_ctf_inputs(vek_link_params *info, const std::vector<vek *> &inputs);

// Frees the CTF of a link that ended before its type information was
// written.
void link_ctf_release();

#endif
