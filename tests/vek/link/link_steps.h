// The steps of a final link that the test link front ends (linkdrv and the
// final-link fuzz target) share.
#ifndef TESTS_VEK_LINK_LINK_STEPS_H
#define TESTS_VEK_LINK_LINK_STEPS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/vek/link/link_driver.h"
#include "vek/format.h"
#include "vek/linker.h"

// The output section of input section S in a final link of INFO as a
// default linker script gives it: families such as .text.* and .rodata.*
// under their base name, .init_array.N under .init_array, common symbols
// under .bss (.tbss, .lbss), the link's dynamic relocations under .rela.dyn
// beside .rela.plt (a static link's IRELATIVE relocations under .rela.plt);
// S's own name otherwise (and in a relocatable link).
const char *link_output_section_name(const vek_link_params *info, const vek_section_record *s);

// Gives every input section (and every linker-made section) of INPUTS the
// output section of its name (with BY_SCRIPT, the one
// link_output_section_name gives), made when missing. With KEEP_GROUPS (a
// relocatable link that keeps section groups), each ELF group section and
// each member of a group gets an output section of its own, set up from it
// by the output's vector: an output group then lists exactly its members,
// and members carry their group flag.
bool link_map_output_sections(vek *output, const std::vector<vek *> &inputs,
                              const vek_link_params *by_script = nullptr,
                              vek_link_params *keep_groups = nullptr);

// The files of the link of INFO in input order: first_input and those its
// link_ref chain reaches before the output (archive members after their
// archive).
std::vector<vek *> link_chain(const vek_link_params *info);

// Places input section S at the end of output section O, aligned, with a
// link-order item of its own. False when the item cannot be made.
bool link_append_input_section(vek *output, vek_section_record *o, vek_section_record *s);

// Puts the output's section list in the order of OUTS, numbering them anew.
void link_relink_output_sections(vek *output, const std::vector<vek_section_record *> &outs);

// The layout step: one link-order item per mapped input section, the output
// sections in load order and, unless the output is relocatable, addresses
// from a base with each loaded kind on pages of its own.
// SECTION_STARTS, when given, places output sections of those names at
// their addresses.
bool link_lay_out_output(vek *output, vek_link_params *info, const std::vector<vek *> &inputs,
                         const std::map<std::string, uint64_t> *section_starts = nullptr);

// Reads opened INPUTS into the link of D, in order: each object's
// link-once check (DISCARDED, when given, is told of every section it
// discards), its symbols (archive members the link takes join it as
// link_driver::take_members says); the symbols a linker script would
// define when D asks for them; then the back end's link set-up (x86 links)
// and the relocation scan of every object of the link. False at the first
// failure, with *FAILED_AT the input that failed (the archive member whose
// symbols could not be read rather than its archive; none for the set-up
// and for a fatal message given while an input was read).
bool link_read_inputs(link_driver *d, const std::vector<vek *> &inputs,
                      void (*discarded)(vek *, vek_section_record *), vek **failed_at);

// The warning of a final link whose entry symbol is not defined (a link
// message: the symbol and the address the output starts at instead).
constexpr const char *k_missing_entry_warning = "%P: warning: entry symbol `%s' not found; the entry point is %#lx\n";

struct elf_output_options {
  std::string soname, rpath;
  std::string implib;                      // import library file, or empty
  std::vector<std::string> lost_sections;  // linker-made sections a damaged link no longer finds
  std::string dynamic_linker;              // .interp contents, or empty for the target's default
  std::map<std::string, uint64_t> section_starts;  // output sections placed at given addresses
  int *layout_passes = nullptr;            // receives the segment-map passes of the layout
  std::string entry = "_start";            // the entry symbol
  bool entry_given = false;                // named on the command line (a shared output warns too)
  // Symbols defined as a linker script would, placed after the layout.
  const std::vector<link_script_symbol> *script_symbols = nullptr;
};

// The ELF final link of the read inputs into OUTPUT: output sections as a
// default linker script gives them (by name in a relocatable link),
// merging, the dynamic sections sized, pruning, the layout (again while
// .relr.dyn grows), the linker-script symbols placed, the entry point, then
// the vector's link_complete. With eh_frame_hdr_kind set, a linker-made
// .eh_frame_hdr is added first. An executable whose entry symbol is not
// defined starts at its code, with a warning naming the symbol and the
// address.
bool link_elf_output(vek *output, vek_link_params *info, const std::vector<vek *> &inputs,
                     const elf_output_options &options);

#endif
