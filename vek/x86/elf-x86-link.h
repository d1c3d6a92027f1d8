// The x86 link, core-note and GNU-property hooks that the x86 backend
// records and vectors name.
#ifndef VEK_X86_ELF_X86_LINK_H
#define VEK_X86_ELF_X86_LINK_H

#include "vek/elf/elf-link.h"

using elf_emit_symbol_fn = int (*)(elf_final_link_state *, const char *, elf_sym_rec *, vek_section_record *,
                                   vek_elf_link_sym *);

// Vector slots.
bool _vek_x86_elf_link_relax_section(vek *file, vek_section_record *section, vek_link_params *info, bool *again);
// The result has the generic type, while x86 code works on vek_x86_link_table, which embeds the
// ELF part as its elf member. Later hooks get the x86 view back with vek_x86_table_of(info), and
// _vek_x86_elf_choose_plt_layout fails with VEK_ERR_INVALID_OPERATION if that gives null.
vek_link_table *_vek_x86_elf_new_link_table(vek *output);
bool _vek_x86_elf_prepare_and_check_relocs(vek *file, vek_link_params *info);
int64_t elf_x86_64_synthesize_plt_symbols(vek *file, int64_t count, vek_symbol_record **symbols, int64_t dyn_count,
                                          vek_symbol_record **dyn_symbols, vek_symbol_record **result);
int64_t elf_i386_get_synthetic_symtab(vek *file, int64_t count, vek_symbol_record **symbols, int64_t dyn_count,
                                      vek_symbol_record **dyn_symbols, vek_symbol_record **result);

// Backend hooks shared by both families.
bool _vek_x86_elf_precreate_dynreloc_section(vek *file, vek_link_params *info, vek_section_record *section,
                                             const elf_rela_rec *relocs);
// RELR packs relative relocations by address, so its size depends on the layout, and a changed
// size can in turn move the layout. That is why sizing reports through relayout and is separate
// from emitting.
bool _vek_x86_elf_size_relr_section(vek_link_params *info, bool *relayout);
bool _vek_x86_elf_emit_relr_section(vek_link_params *info);
bool _vek_x86_elf_settle_dynamic_symbol(vek_link_params *info, vek_elf_link_sym *entry);
bool _vek_x86_elf_finalize_dynamic_sizes(vek *output, vek_link_params *info);
vek_section_record *_vek_x86_elf_gc_section_for_reloc(vek_section_record *section, vek_link_params *info,
                                                      elf_rela_rec *reloc, vek_elf_link_sym *entry,
                                                      elf_sym_rec *symbol);
// Both symbols have the same type, so the compiler accepts them swapped; the direct one comes
// first.
void _vek_x86_elf_transfer_indirect_symbol(vek_link_params *info, vek_elf_link_sym *direct,
                                           vek_elf_link_sym *indirect);
void _vek_x86_elf_make_symbol_local(vek_link_params *info, vek_elf_link_sym *entry, bool force_local);
bool _vek_x86_elf_drop_zero_weak_dynsym(vek_link_params *info, vek_elf_link_sym *entry);
void _vek_x86_elf_note_protected_definition(vek_elf_link_sym *entry, unsigned int st_other, bool definition,
                                            bool dynamic);
bool _vek_x86_elf_dynsym_wants_hash(vek_elf_link_sym *entry);
uint32_t _vek_x86_elf_read_gnu_property(vek *file, uint32_t type, const unsigned char *data, uint32_t size);
// The merged GNU_PROPERTY_X86_FEATURE_1_AND word later steers the PLT choice: its IBT bit selects
// the IBT layouts even when no link option asks for them. It is an AND property, so inputs with
// IBT set and IBT clear merge to clear.
bool _vek_x86_elf_merge_gnu_properties(vek_link_params *info, vek *a, gnu_property_rec *aprop, vek *b,
                                       gnu_property_rec *bprop);
// Takes the address of the list head, so that the first node can be unlinked as well as later
// ones.
void _vek_x86_elf_prune_gnu_properties(vek_link_params *info, gnu_property_node **list);
void _vek_x86_elf_report_isa(vek_link_params *info, vek *file, uint32_t bits, bool needed);
// The link set-up shared by both machines: the property half (options,
// reports, the merge), the choice of the PLT layout in use
// (_vek_x86_elf_choose_plt_layout, elf-x86-plt.h) and then the layout half
// (_vek_x86_elf_link_setup_layout: the dynamic sections), which gets the
// machine's choice and the file holding the output's property list and
// gives the set-up's result.
struct vek_x86_plt_setup_choice;
// Has to come before the PLT choice, which reads the merged IBT bit from the property list of the
// file it is given. A null file counts as no IBT there, leaving only the link options to ask for
// it.
vek *_vek_x86_elf_link_setup_gnu_properties(vek_link_params *info, const vek_x86_plt_setup_choice *choice);
// Has to follow the PLT choice, which fills the table's templates, entry size and SFrame
// description. The choice also tests whether sec_plt is already set: a plain x86-64 link gets
// 8-byte direct entries without PLT0 while it is null, but 16-byte lazy entries once it exists.
vek *_vek_x86_elf_link_setup_layout(vek_link_params *info, const vek_x86_plt_setup_choice *choice,
                                    vek *property_file);

// x86-64 family.
bool elf_x86_64_presize_sections(vek *output, vek_link_params *info);
// Returns 0 on failure. The weak fallback in elf-x86-pending.cc has this same parameter list; with
// C++ linkage, changing a parameter type in one place only would declare a different overload, so
// change the declaration, the fallback and the definition together.
int elf_x86_64_relocate_section(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                                unsigned char *contents, elf_rela_rec *relocs, elf_sym_rec *local_symbols,
                                vek_section_record **local_sections);
// Slot fields in x86-64 PLT entries are relative to the end of their instruction. In a plain lazy
// entry at 0x1000 with its slot at 0x4018, the field at 0x1002 (got_at 2) needs 0x4018 - 0x1006 =
// 0x3012 (got_insn_end 6).
bool elf_x86_64_finish_dynamic_symbol(vek *output, vek_link_params *info, vek_elf_link_sym *entry,
                                      elf_sym_rec *symbol);
bool elf_x86_64_complete_dynamic_sections(vek *output, vek_link_params *info, unsigned char *buffer);
// data has the type of emit's first argument, the final link's state.
bool elf_x86_64_finish_local_ifunc_symbols(vek *output, vek_link_params *info, elf_final_link_state *data,
                                           elf_emit_symbol_fn emit);
bool elf_x86_64_parse_prstatus_note(vek *file, elf_note_rec *note);
bool elf_x86_64_parse_psinfo_note(vek *file, elf_note_rec *note);
elf_reloc_class elf_x86_64_reloc_type_class(vek_link_params *info, vek_section_record *section,
                                            const elf_rela_rec *reloc);
void elf_x86_64_add_libc_version_needs(elf_version_need_info *info);
// The x86-64 ABI has a large common kind, SHN_X86_64_LCOMMON, beside the ordinary one; i386 has no
// such pair and declares no counterpart.
bool elf_x86_64_reconcile_common_kinds(vek_elf_link_sym *entry, const elf_sym_rec *symbol,
                                       vek_section_record **section, bool new_is_definition,
                                       bool old_is_definition, vek *old_file, const vek_section_record *old_section);
// This family has two choice records: elf_x86_64_plt_choice uses 64-bit relocation info words and
// offers SFrame descriptions, while elf_x32_plt_choice shares the layouts but uses 32-bit info
// words and has no SFrame.
vek *elf_x86_64_link_setup_gnu_properties(vek_link_params *info);

// i386 family.
bool elf_i386_presize_sections(vek *output, vek_link_params *info);
// Returns 0 on failure, and its weak fallback must keep the same parameter list, as for x86-64.
int elf_i386_relocate_section(vek *output, vek_link_params *info, vek *input, vek_section_record *section,
                              unsigned char *contents, elf_rela_rec *relocs, elf_sym_rec *local_symbols,
                              vek_section_record **local_sections);
// Unlike x86-64, slot fields here are absolute, or relative to the GOT in %ebx for PIC, so the
// layouts leave the instruction ends at 0. Lazy entries push a byte offset into the relocations,
// not an index: with 8-byte REL records the third entry pushes 16.
bool elf_i386_finish_dynamic_symbol(vek *output, vek_link_params *info, vek_elf_link_sym *entry,
                                    elf_sym_rec *symbol);
bool elf_i386_complete_dynamic_sections(vek *output, vek_link_params *info, unsigned char *buffer);
bool elf_i386_finish_local_ifunc_symbols(vek *output, vek_link_params *info, elf_final_link_state *data,
                                         elf_emit_symbol_fn emit);
bool elf_i386_parse_prstatus_note(vek *file, elf_note_rec *note);
bool elf_i386_parse_psinfo_note(vek *file, elf_note_rec *note);
elf_reloc_class elf_i386_reloc_type_class(vek_link_params *info, vek_section_record *section,
                                          const elf_rela_rec *reloc);
// The VxWorks choice record offers only the lazy layout; its direct and IBT members are null, and
// the PLT choice avoids them by testing os_kind before IBT.
vek *elf_i386_link_setup_gnu_properties(vek_link_params *info);
bool elf_i386_freebsd_prepare_file_header(vek *file, vek_link_params *info);

// VxWorks.
bool elf_vxworks_flag_gott_symbol_on_add(vek *file, vek_link_params *info, elf_sym_rec *symbol, const char **name,
                                         uint32_t *flags, vek_section_record **section, uint64_t *value);
int elf_vxworks_flag_gott_symbol_on_output(vek_link_params *info, const char *name, elf_sym_rec *symbol,
                                           vek_section_record *section, vek_elf_link_sym *entry);
// The section concerned is made for non-PIC output only, so its absence from a PIC output is
// normal.
bool elf_vxworks_link_unloaded_plt_relocs(vek *file);
bool elf_vxworks_relocs_to_section_relative(vek *output, vek_section_record *section, elf_shdr_rec *reloc_header,
                                            elf_rela_rec *relocs, vek_elf_link_sym **entries);
// Makes ".rel(a).plt.unloaded" (non-PIC output; null otherwise) into
// *unloaded and makes "_GLOBAL_OFFSET_TABLE_" dynamic.
bool elf_vxworks_make_dynamic_sections(vek *dynobj, vek_link_params *info, vek_section_record **unloaded);
bool elf_vxworks_is_gott_symbol(vek *file, const char *name);
// Adding a tag and giving its value are separate steps; elf_vxworks_finish_dynamic_entry supplies
// the values.
bool elf_vxworks_add_tls_dynamic_tags(vek *output, vek_link_params *info);
// Fills the value of a VxWorks TLS tag; false for any other tag.
bool elf_vxworks_finish_dynamic_entry(vek *output, elf_dyn_rec *dyn);
// The standard dynamic tags, then the VxWorks TLS tags where they apply.
bool _vek_x86_elf_add_dynamic_tags(vek *output, vek_link_params *info, bool relocations);

#endif
