// DWARF constants by name: every value of the tag, attribute, form,
// location-operation, base-type, call-frame, name-index, unit-type,
// line-program (standard and extended opcodes, entry content types),
// range-list, location-list and macro families that DWARF 2 to 5 (DWARF
// Debugging Information Format, version 5, section 7 and its tables 7.2 to
// 7.30, with the values earlier versions named and version 5 reserved) and
// the vendor extensions of the DWARF committee's registry (GNU, LLVM, Apple,
// HP and VMS, SGI/MIPS, PGI, Sun, Borland, ALTIUM, Green Hills, Go, IBM,
// Intel, WebAssembly, AArch64, UPC) assign, and the exception-frame
// pointer encodings (DW_EH_PE_*), as enumerators named as the standards
// spell them: DW_TAG_compile_unit, DW_FORM_strx1, DW_LNS_copy, ...
//
// Each family is one list of rows in ascending order of value. X(name,
// value) is the name a dump shows for the value: the name tables of
// util/dwname_tables.cc are built from these rows, so a constant and the
// name of its value cannot disagree. A(name, value) is another name of a
// value, a constant only (the markers of the user ranges, where a vendor's
// name for the value is the one shown).
//
// Traps:
// - Vendors picked their values independently, so some values carry two
//   names in the registry. Each list shows exactly one; every such choice is
//   noted beside its row ("also: ...").
// - The pre-standard vendor forms of what DWARF 5 later standardised
//   (DW_OP_GNU_entry_value 0xf3 and DW_OP_entry_value 0xa3, DW_AT_GNU_macros
//   0x2119 and DW_AT_macros 0x79, DW_TAG_GNU_call_site 0x4109 and
//   DW_TAG_call_site 0x48, ...) have values of their own, so both are named.
// - Where a later standard renamed a value, the later name is kept; the
//   earlier one is noted beside it.
// - The markers of the user ranges (DW_TAG_lo_user, DW_AT_hi_user, ...) are
//   A rows, except where the call-frame, name-index and unit-type families
//   name them: there they are what a dump shows.
#ifndef UTIL_DWCONST_H
#define UTIL_DWCONST_H

#include <cstdint>

// ---------------------------------------------------------------------------
// Tags (DWARF 5 table 7.3).
#define DWCONST_TAGS(X, A) \
  X(DW_TAG_padding, 0x00) /* DWARF 2 only; reserved since DWARF 3 */        \
  X(DW_TAG_array_type, 0x01)                                                \
  X(DW_TAG_class_type, 0x02)                                                \
  X(DW_TAG_entry_point, 0x03)                                               \
  X(DW_TAG_enumeration_type, 0x04)                                          \
  X(DW_TAG_formal_parameter, 0x05)                                          \
  X(DW_TAG_imported_declaration, 0x08)                                      \
  X(DW_TAG_label, 0x0a)                                                     \
  X(DW_TAG_lexical_block, 0x0b)                                             \
  X(DW_TAG_member, 0x0d)                                                    \
  X(DW_TAG_pointer_type, 0x0f)                                              \
  X(DW_TAG_reference_type, 0x10)                                            \
  X(DW_TAG_compile_unit, 0x11)                                              \
  X(DW_TAG_string_type, 0x12)                                               \
  X(DW_TAG_structure_type, 0x13)                                            \
  X(DW_TAG_subroutine_type, 0x15)                                           \
  X(DW_TAG_typedef, 0x16)                                                   \
  X(DW_TAG_union_type, 0x17)                                                \
  X(DW_TAG_unspecified_parameters, 0x18)                                    \
  X(DW_TAG_variant, 0x19)                                                   \
  X(DW_TAG_common_block, 0x1a)                                              \
  X(DW_TAG_common_inclusion, 0x1b)                                          \
  X(DW_TAG_inheritance, 0x1c)                                               \
  X(DW_TAG_inlined_subroutine, 0x1d)                                        \
  X(DW_TAG_module, 0x1e)                                                    \
  X(DW_TAG_ptr_to_member_type, 0x1f)                                        \
  X(DW_TAG_set_type, 0x20)                                                  \
  X(DW_TAG_subrange_type, 0x21)                                             \
  X(DW_TAG_with_stmt, 0x22)                                                 \
  X(DW_TAG_access_declaration, 0x23)                                        \
  X(DW_TAG_base_type, 0x24)                                                 \
  X(DW_TAG_catch_block, 0x25)                                               \
  X(DW_TAG_const_type, 0x26)                                                \
  X(DW_TAG_constant, 0x27)                                                  \
  X(DW_TAG_enumerator, 0x28)                                                \
  X(DW_TAG_file_type, 0x29)                                                 \
  X(DW_TAG_friend, 0x2a)                                                    \
  X(DW_TAG_namelist, 0x2b)                                                  \
  X(DW_TAG_namelist_item, 0x2c)                                             \
  X(DW_TAG_packed_type, 0x2d)                                               \
  X(DW_TAG_subprogram, 0x2e)                                                \
  /* DWARF 2 spelled these two DW_TAG_template_type_param and */            \
  /* DW_TAG_template_value_param; the later standards' names are kept. */   \
  X(DW_TAG_template_type_parameter, 0x2f)                                   \
  X(DW_TAG_template_value_parameter, 0x30)                                  \
  X(DW_TAG_thrown_type, 0x31)                                               \
  X(DW_TAG_try_block, 0x32)                                                 \
  X(DW_TAG_variant_part, 0x33)                                              \
  X(DW_TAG_variable, 0x34)                                                  \
  X(DW_TAG_volatile_type, 0x35)                                             \
  X(DW_TAG_dwarf_procedure, 0x36)                                           \
  X(DW_TAG_restrict_type, 0x37)                                             \
  X(DW_TAG_interface_type, 0x38)                                            \
  X(DW_TAG_namespace, 0x39)                                                 \
  X(DW_TAG_imported_module, 0x3a)                                           \
  X(DW_TAG_unspecified_type, 0x3b)                                          \
  X(DW_TAG_partial_unit, 0x3c)                                              \
  X(DW_TAG_imported_unit, 0x3d)                                             \
  /* 0x3e was DW_TAG_mutable_type in a DWARF 3 draft only; reserved. */     \
  X(DW_TAG_condition, 0x3f)                                                 \
  X(DW_TAG_shared_type, 0x40)                                               \
  X(DW_TAG_type_unit, 0x41)                                                 \
  X(DW_TAG_rvalue_reference_type, 0x42)                                     \
  X(DW_TAG_template_alias, 0x43)                                            \
  X(DW_TAG_coarray_type, 0x44)                                              \
  X(DW_TAG_generic_subrange, 0x45)                                          \
  X(DW_TAG_dynamic_type, 0x46)                                              \
  X(DW_TAG_atomic_type, 0x47)                                               \
  X(DW_TAG_call_site, 0x48)                                                 \
  X(DW_TAG_call_site_parameter, 0x49)                                       \
  X(DW_TAG_skeleton_unit, 0x4a)                                             \
  X(DW_TAG_immutable_type, 0x4b) /* DWARF 6 draft, already emitted */       \
  A(DW_TAG_lo_user, 0x4080) /* a marker: no name-table entry */             \
  X(DW_TAG_MIPS_loop, 0x4081) /* also: DW_TAG_TI_far_type */                \
  X(DW_TAG_HP_array_descriptor, 0x4090)                                     \
  X(DW_TAG_HP_Bliss_field, 0x4091)                                          \
  X(DW_TAG_HP_Bliss_field_set, 0x4092)                                      \
  X(DW_TAG_format_label, 0x4101)                                            \
  X(DW_TAG_function_template, 0x4102)                                       \
  X(DW_TAG_class_template, 0x4103)                                          \
  X(DW_TAG_GNU_BINCL, 0x4104)                                               \
  X(DW_TAG_GNU_EINCL, 0x4105)                                               \
  /* also: DW_TAG_GNU_template_template_parameter (the longer spelling). */ \
  X(DW_TAG_GNU_template_template_param, 0x4106)                             \
  X(DW_TAG_GNU_template_parameter_pack, 0x4107)                             \
  X(DW_TAG_GNU_formal_parameter_pack, 0x4108)                               \
  X(DW_TAG_GNU_call_site, 0x4109)                                           \
  X(DW_TAG_GNU_call_site_parameter, 0x410a)                                 \
  X(DW_TAG_APPLE_property, 0x4200)                                          \
  X(DW_TAG_SUN_function_template, 0x4201)                                   \
  X(DW_TAG_SUN_class_template, 0x4202)                                      \
  X(DW_TAG_SUN_struct_template, 0x4203)                                     \
  X(DW_TAG_SUN_union_template, 0x4204)                                      \
  X(DW_TAG_SUN_indirect_inheritance, 0x4205)                                \
  X(DW_TAG_SUN_codeflags, 0x4206)                                           \
  X(DW_TAG_SUN_memop_info, 0x4207)                                          \
  X(DW_TAG_SUN_omp_child_func, 0x4208)                                      \
  X(DW_TAG_SUN_rtti_descriptor, 0x4209)                                     \
  X(DW_TAG_SUN_dtor_info, 0x420a)                                           \
  X(DW_TAG_SUN_dtor, 0x420b)                                                \
  X(DW_TAG_SUN_f90_interface, 0x420c)                                       \
  X(DW_TAG_SUN_fortran_vax_structure, 0x420d)                               \
  /* 0x42ff DW_TAG_SUN_hi marks the end of Sun's block: no entry. */        \
  X(DW_TAG_LLVM_ptrauth_type, 0x4300)                                       \
  X(DW_TAG_ALTIUM_circ_type, 0x5101)                                        \
  X(DW_TAG_ALTIUM_mwa_circ_type, 0x5102)                                    \
  X(DW_TAG_ALTIUM_rev_carry_type, 0x5103)                                   \
  X(DW_TAG_ALTIUM_rom, 0x5111)                                              \
  X(DW_TAG_LLVM_annotation, 0x6000)                                         \
  X(DW_TAG_GHS_namespace, 0x8004)                                           \
  X(DW_TAG_GHS_using_namespace, 0x8005)                                     \
  X(DW_TAG_GHS_using_declaration, 0x8006)                                   \
  X(DW_TAG_GHS_template_templ_param, 0x8007)                                \
  /* UPC: the registry's lower-case spelling (also: DW_TAG_UPC_*). */       \
  X(DW_TAG_upc_shared_type, 0x8765)                                         \
  X(DW_TAG_upc_strict_type, 0x8766)                                         \
  X(DW_TAG_upc_relaxed_type, 0x8767)                                        \
  X(DW_TAG_PGI_kanji_type, 0xa000)                                          \
  X(DW_TAG_PGI_interface_block, 0xa020)                                     \
  X(DW_TAG_BORLAND_property, 0xb000)                                        \
  X(DW_TAG_BORLAND_Delphi_string, 0xb001)                                   \
  X(DW_TAG_BORLAND_Delphi_dynamic_array, 0xb002)                            \
  X(DW_TAG_BORLAND_Delphi_set, 0xb003)                                      \
  X(DW_TAG_BORLAND_Delphi_variant, 0xb004)                                  \
  A(DW_TAG_hi_user, 0xffff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Attribute forms (DWARF 5 table 7.6).
#define DWCONST_FORMS(X, A) \
  X(DW_FORM_addr, 0x01)                                                           \
  /* 0x02 is reserved in every version. */                                        \
  X(DW_FORM_block2, 0x03)                                                         \
  X(DW_FORM_block4, 0x04)                                                         \
  X(DW_FORM_data2, 0x05)                                                          \
  X(DW_FORM_data4, 0x06)                                                          \
  X(DW_FORM_data8, 0x07)                                                          \
  X(DW_FORM_string, 0x08)                                                         \
  X(DW_FORM_block, 0x09)                                                          \
  X(DW_FORM_block1, 0x0a)                                                         \
  X(DW_FORM_data1, 0x0b)                                                          \
  X(DW_FORM_flag, 0x0c)                                                           \
  X(DW_FORM_sdata, 0x0d)                                                          \
  X(DW_FORM_strp, 0x0e)                                                           \
  X(DW_FORM_udata, 0x0f)                                                          \
  X(DW_FORM_ref_addr, 0x10)                                                       \
  X(DW_FORM_ref1, 0x11)                                                           \
  X(DW_FORM_ref2, 0x12)                                                           \
  X(DW_FORM_ref4, 0x13)                                                           \
  X(DW_FORM_ref8, 0x14)                                                           \
  X(DW_FORM_ref_udata, 0x15)                                                      \
  X(DW_FORM_indirect, 0x16)                                                       \
  X(DW_FORM_sec_offset, 0x17)                                                     \
  X(DW_FORM_exprloc, 0x18)                                                        \
  X(DW_FORM_flag_present, 0x19)                                                   \
  X(DW_FORM_strx, 0x1a)                                                           \
  X(DW_FORM_addrx, 0x1b)                                                          \
  X(DW_FORM_ref_sup4, 0x1c)                                                       \
  X(DW_FORM_strp_sup, 0x1d)                                                       \
  X(DW_FORM_data16, 0x1e)                                                         \
  X(DW_FORM_line_strp, 0x1f)                                                      \
  X(DW_FORM_ref_sig8, 0x20)                                                       \
  X(DW_FORM_implicit_const, 0x21)                                                 \
  X(DW_FORM_loclistx, 0x22)                                                       \
  X(DW_FORM_rnglistx, 0x23)                                                       \
  X(DW_FORM_ref_sup8, 0x24)                                                       \
  X(DW_FORM_strx1, 0x25)                                                          \
  X(DW_FORM_strx2, 0x26)                                                          \
  X(DW_FORM_strx3, 0x27)                                                          \
  X(DW_FORM_strx4, 0x28)                                                          \
  X(DW_FORM_addrx1, 0x29)                                                         \
  X(DW_FORM_addrx2, 0x2a)                                                         \
  X(DW_FORM_addrx3, 0x2b)                                                         \
  X(DW_FORM_addrx4, 0x2c)                                                         \
  /* Split DWARF before version 5 (superseded by DW_FORM_addrx, DW_FORM_strx). */ \
  X(DW_FORM_GNU_addr_index, 0x1f01)                                               \
  X(DW_FORM_GNU_str_index, 0x1f02)                                                \
  /* References into the alternate debug file (superseded by DW_FORM_ref_sup4, */ \
  /* DW_FORM_strp_sup). */                                                        \
  X(DW_FORM_GNU_ref_alt, 0x1f20)                                                  \
  X(DW_FORM_GNU_strp_alt, 0x1f21)                                                 \
  X(DW_FORM_LLVM_addrx_offset, 0x2001)

// ---------------------------------------------------------------------------
// Attributes (DWARF 5 table 7.5).
#define DWCONST_ATTRS(X, A) \
  X(DW_AT_sibling, 0x01)                                                         \
  X(DW_AT_location, 0x02)                                                        \
  X(DW_AT_name, 0x03)                                                            \
  X(DW_AT_ordering, 0x09)                                                        \
  X(DW_AT_byte_size, 0x0b)                                                       \
  X(DW_AT_bit_offset, 0x0c) /* DWARF 2 to 4; reserved in DWARF 5 */              \
  X(DW_AT_bit_size, 0x0d)                                                        \
  X(DW_AT_stmt_list, 0x10)                                                       \
  X(DW_AT_low_pc, 0x11)                                                          \
  X(DW_AT_high_pc, 0x12)                                                         \
  X(DW_AT_language, 0x13)                                                        \
  X(DW_AT_discr, 0x15)                                                           \
  X(DW_AT_discr_value, 0x16)                                                     \
  X(DW_AT_visibility, 0x17)                                                      \
  X(DW_AT_import, 0x18)                                                          \
  X(DW_AT_string_length, 0x19)                                                   \
  X(DW_AT_common_reference, 0x1a)                                                \
  X(DW_AT_comp_dir, 0x1b)                                                        \
  X(DW_AT_const_value, 0x1c)                                                     \
  X(DW_AT_containing_type, 0x1d)                                                 \
  X(DW_AT_default_value, 0x1e)                                                   \
  X(DW_AT_inline, 0x20)                                                          \
  X(DW_AT_is_optional, 0x21)                                                     \
  X(DW_AT_lower_bound, 0x22)                                                     \
  X(DW_AT_producer, 0x25)                                                        \
  X(DW_AT_prototyped, 0x27)                                                      \
  X(DW_AT_return_addr, 0x2a)                                                     \
  X(DW_AT_start_scope, 0x2c)                                                     \
  /* Where a later standard renamed a value, its name is kept: */                \
  X(DW_AT_bit_stride, 0x2e) /* also: DW_AT_stride_size (DWARF 2) */              \
  X(DW_AT_upper_bound, 0x2f)                                                     \
  X(DW_AT_abstract_origin, 0x31)                                                 \
  X(DW_AT_accessibility, 0x32)                                                   \
  X(DW_AT_address_class, 0x33)                                                   \
  X(DW_AT_artificial, 0x34)                                                      \
  X(DW_AT_base_types, 0x35)                                                      \
  X(DW_AT_calling_convention, 0x36)                                              \
  X(DW_AT_count, 0x37)                                                           \
  X(DW_AT_data_member_location, 0x38)                                            \
  X(DW_AT_decl_column, 0x39)                                                     \
  X(DW_AT_decl_file, 0x3a)                                                       \
  X(DW_AT_decl_line, 0x3b)                                                       \
  X(DW_AT_declaration, 0x3c)                                                     \
  X(DW_AT_discr_list, 0x3d)                                                      \
  X(DW_AT_encoding, 0x3e)                                                        \
  X(DW_AT_external, 0x3f)                                                        \
  X(DW_AT_frame_base, 0x40)                                                      \
  X(DW_AT_friend, 0x41)                                                          \
  X(DW_AT_identifier_case, 0x42)                                                 \
  X(DW_AT_macro_info, 0x43)                                                      \
  X(DW_AT_namelist_item, 0x44)                                                   \
  X(DW_AT_priority, 0x45)                                                        \
  X(DW_AT_segment, 0x46)                                                         \
  X(DW_AT_specification, 0x47)                                                   \
  X(DW_AT_static_link, 0x48)                                                     \
  X(DW_AT_type, 0x49)                                                            \
  X(DW_AT_use_location, 0x4a)                                                    \
  X(DW_AT_variable_parameter, 0x4b)                                              \
  X(DW_AT_virtuality, 0x4c)                                                      \
  X(DW_AT_vtable_elem_location, 0x4d)                                            \
  X(DW_AT_allocated, 0x4e)                                                       \
  X(DW_AT_associated, 0x4f)                                                      \
  X(DW_AT_data_location, 0x50)                                                   \
  X(DW_AT_byte_stride, 0x51) /* also: DW_AT_stride (DWARF 3) */                  \
  X(DW_AT_entry_pc, 0x52)                                                        \
  X(DW_AT_use_UTF8, 0x53)                                                        \
  X(DW_AT_extension, 0x54)                                                       \
  X(DW_AT_ranges, 0x55)                                                          \
  X(DW_AT_trampoline, 0x56)                                                      \
  X(DW_AT_call_column, 0x57)                                                     \
  X(DW_AT_call_file, 0x58)                                                       \
  X(DW_AT_call_line, 0x59)                                                       \
  X(DW_AT_description, 0x5a)                                                     \
  X(DW_AT_binary_scale, 0x5b)                                                    \
  X(DW_AT_decimal_scale, 0x5c)                                                   \
  X(DW_AT_small, 0x5d)                                                           \
  X(DW_AT_decimal_sign, 0x5e)                                                    \
  X(DW_AT_digit_count, 0x5f)                                                     \
  X(DW_AT_picture_string, 0x60)                                                  \
  X(DW_AT_mutable, 0x61)                                                         \
  X(DW_AT_threads_scaled, 0x62)                                                  \
  X(DW_AT_explicit, 0x63)                                                        \
  X(DW_AT_object_pointer, 0x64)                                                  \
  X(DW_AT_endianity, 0x65)                                                       \
  X(DW_AT_elemental, 0x66)                                                       \
  X(DW_AT_pure, 0x67)                                                            \
  X(DW_AT_recursive, 0x68)                                                       \
  X(DW_AT_signature, 0x69)                                                       \
  X(DW_AT_main_subprogram, 0x6a)                                                 \
  X(DW_AT_data_bit_offset, 0x6b)                                                 \
  X(DW_AT_const_expr, 0x6c)                                                      \
  X(DW_AT_enum_class, 0x6d)                                                      \
  X(DW_AT_linkage_name, 0x6e)                                                    \
  X(DW_AT_string_length_bit_size, 0x6f)                                          \
  X(DW_AT_string_length_byte_size, 0x70)                                         \
  X(DW_AT_rank, 0x71)                                                            \
  X(DW_AT_str_offsets_base, 0x72)                                                \
  X(DW_AT_addr_base, 0x73)                                                       \
  X(DW_AT_rnglists_base, 0x74)                                                   \
  /* 0x75 was DW_AT_dwo_id in a DWARF 5 draft only; reserved. */                 \
  X(DW_AT_dwo_name, 0x76)                                                        \
  X(DW_AT_reference, 0x77)                                                       \
  X(DW_AT_rvalue_reference, 0x78)                                                \
  X(DW_AT_macros, 0x79)                                                          \
  X(DW_AT_call_all_calls, 0x7a)                                                  \
  X(DW_AT_call_all_source_calls, 0x7b)                                           \
  X(DW_AT_call_all_tail_calls, 0x7c)                                             \
  X(DW_AT_call_return_pc, 0x7d)                                                  \
  X(DW_AT_call_value, 0x7e)                                                      \
  X(DW_AT_call_origin, 0x7f)                                                     \
  X(DW_AT_call_parameter, 0x80)                                                  \
  X(DW_AT_call_pc, 0x81)                                                         \
  X(DW_AT_call_tail_call, 0x82)                                                  \
  X(DW_AT_call_target, 0x83)                                                     \
  X(DW_AT_call_target_clobbered, 0x84)                                           \
  X(DW_AT_call_data_location, 0x85)                                              \
  X(DW_AT_call_data_value, 0x86)                                                 \
  X(DW_AT_noreturn, 0x87)                                                        \
  X(DW_AT_alignment, 0x88)                                                       \
  X(DW_AT_export_symbols, 0x89)                                                  \
  X(DW_AT_deleted, 0x8a)                                                         \
  X(DW_AT_defaulted, 0x8b)                                                       \
  X(DW_AT_loclists_base, 0x8c)                                                   \
  /* Green Hills placed three attributes below the user range. */                \
  X(DW_AT_GHS_namespace_alias, 0x806)                                            \
  X(DW_AT_GHS_using_namespace, 0x807)                                            \
  X(DW_AT_GHS_using_declaration, 0x808)                                          \
  A(DW_AT_lo_user, 0x2000) /* HP's name for the value is kept */                 \
  X(DW_AT_HP_block_index, 0x2000)                                                \
  /* 0x2001 to 0x2011: SGI/MIPS, HP and Compaq numbered from the start of the */ \
  /* user range independently. The MIPS names are kept up to 0x200f, the HP */   \
  /* names from 0x2010 on. Alternatives: */                                      \
  /* 0x2001 DW_AT_HP_unmodifiable, DW_AT_CPQ_discontig_ranges */                 \
  /* 0x2002 DW_AT_CPQ_semantic_events */                                         \
  /* 0x2003 DW_AT_CPQ_split_lifetimes_var */                                     \
  /* 0x2004 DW_AT_CPQ_split_lifetimes_rtn */                                     \
  /* 0x2005 DW_AT_HP_prologue, DW_AT_CPQ_prologue_length */                      \
  /* 0x2008 DW_AT_HP_epilogue */                                                 \
  /* 0x2010 DW_AT_MIPS_assumed_shape_dopetype */                                 \
  /* 0x2011 DW_AT_MIPS_assumed_size */                                           \
  X(DW_AT_MIPS_fde, 0x2001)                                                      \
  X(DW_AT_MIPS_loop_begin, 0x2002)                                               \
  X(DW_AT_MIPS_tail_loop_begin, 0x2003)                                          \
  X(DW_AT_MIPS_epilog_begin, 0x2004)                                             \
  X(DW_AT_MIPS_loop_unroll_factor, 0x2005)                                       \
  X(DW_AT_MIPS_software_pipeline_depth, 0x2006)                                  \
  X(DW_AT_MIPS_linkage_name, 0x2007)                                             \
  X(DW_AT_MIPS_stride, 0x2008)                                                   \
  X(DW_AT_MIPS_abstract_name, 0x2009)                                            \
  X(DW_AT_MIPS_clone_origin, 0x200a)                                             \
  X(DW_AT_MIPS_has_inlines, 0x200b)                                              \
  X(DW_AT_MIPS_stride_byte, 0x200c)                                              \
  X(DW_AT_MIPS_stride_elem, 0x200d)                                              \
  X(DW_AT_MIPS_ptr_dopetype, 0x200e)                                             \
  X(DW_AT_MIPS_allocatable_dopetype, 0x200f)                                     \
  X(DW_AT_HP_actuals_stmt_list, 0x2010)                                          \
  X(DW_AT_HP_proc_per_section, 0x2011)                                           \
  X(DW_AT_HP_raw_data_ptr, 0x2012)                                               \
  X(DW_AT_HP_pass_by_reference, 0x2013)                                          \
  X(DW_AT_HP_opt_level, 0x2014)                                                  \
  X(DW_AT_HP_prof_version_id, 0x2015)                                            \
  X(DW_AT_HP_opt_flags, 0x2016)                                                  \
  X(DW_AT_HP_cold_region_low_pc, 0x2017)                                         \
  X(DW_AT_HP_cold_region_high_pc, 0x2018)                                        \
  X(DW_AT_HP_all_variables_modifiable, 0x2019)                                   \
  X(DW_AT_HP_linkage_name, 0x201a)                                               \
  X(DW_AT_HP_prof_flags, 0x201b)                                                 \
  X(DW_AT_HP_unit_name, 0x201f)                                                  \
  X(DW_AT_HP_unit_size, 0x2020)                                                  \
  X(DW_AT_HP_widened_byte_size, 0x2021)                                          \
  X(DW_AT_HP_definition_points, 0x2022)                                          \
  X(DW_AT_HP_default_location, 0x2023)                                           \
  X(DW_AT_INTEL_other_endian, 0x2026)                                            \
  X(DW_AT_HP_is_result_param, 0x2029)                                            \
  X(DW_AT_GHS_rsm, 0x2083)                                                       \
  X(DW_AT_GHS_frsm, 0x2085)                                                      \
  X(DW_AT_GHS_frames, 0x2086)                                                    \
  X(DW_AT_GHS_rso, 0x2087)                                                       \
  X(DW_AT_GHS_subcpu, 0x2092)                                                    \
  X(DW_AT_GHS_lbrace_line, 0x2093)                                               \
  X(DW_AT_sf_names, 0x2101)                                                      \
  X(DW_AT_src_info, 0x2102)                                                      \
  X(DW_AT_mac_info, 0x2103)                                                      \
  X(DW_AT_src_coords, 0x2104)                                                    \
  X(DW_AT_body_begin, 0x2105)                                                    \
  X(DW_AT_body_end, 0x2106)                                                      \
  X(DW_AT_GNU_vector, 0x2107)                                                    \
  X(DW_AT_GNU_guarded_by, 0x2108)                                                \
  X(DW_AT_GNU_pt_guarded_by, 0x2109)                                             \
  X(DW_AT_GNU_guarded, 0x210a)                                                   \
  X(DW_AT_GNU_pt_guarded, 0x210b)                                                \
  X(DW_AT_GNU_locks_excluded, 0x210c)                                            \
  X(DW_AT_GNU_exclusive_locks_required, 0x210d)                                  \
  X(DW_AT_GNU_shared_locks_required, 0x210e)                                     \
  X(DW_AT_GNU_odr_signature, 0x210f)                                             \
  X(DW_AT_GNU_template_name, 0x2110)                                             \
  X(DW_AT_GNU_call_site_value, 0x2111)                                           \
  X(DW_AT_GNU_call_site_data_value, 0x2112)                                      \
  X(DW_AT_GNU_call_site_target, 0x2113)                                          \
  X(DW_AT_GNU_call_site_target_clobbered, 0x2114)                                \
  X(DW_AT_GNU_tail_call, 0x2115)                                                 \
  X(DW_AT_GNU_all_tail_call_sites, 0x2116)                                       \
  X(DW_AT_GNU_all_call_sites, 0x2117)                                            \
  X(DW_AT_GNU_all_source_call_sites, 0x2118)                                     \
  X(DW_AT_GNU_macros, 0x2119)                                                    \
  X(DW_AT_GNU_deleted, 0x211a)                                                   \
  X(DW_AT_GNU_dwo_name, 0x2130)                                                  \
  X(DW_AT_GNU_dwo_id, 0x2131)                                                    \
  X(DW_AT_GNU_ranges_base, 0x2132)                                               \
  X(DW_AT_GNU_addr_base, 0x2133)                                                 \
  X(DW_AT_GNU_pubnames, 0x2134)                                                  \
  X(DW_AT_GNU_pubtypes, 0x2135)                                                  \
  X(DW_AT_GNU_discriminator, 0x2136)                                             \
  X(DW_AT_GNU_locviews, 0x2137)                                                  \
  X(DW_AT_GNU_entry_view, 0x2138)                                                \
  X(DW_AT_VMS_rtnbeg_pd_address, 0x2201) /* also: DW_AT_SUN_template */          \
  X(DW_AT_SUN_alignment, 0x2202)                                                 \
  X(DW_AT_SUN_vtable, 0x2203)                                                    \
  X(DW_AT_SUN_count_guarantee, 0x2204)                                           \
  X(DW_AT_SUN_command_line, 0x2205)                                              \
  X(DW_AT_SUN_vbase, 0x2206)                                                     \
  X(DW_AT_SUN_compile_options, 0x2207)                                           \
  X(DW_AT_SUN_language, 0x2208)                                                  \
  X(DW_AT_SUN_browser_file, 0x2209)                                              \
  X(DW_AT_SUN_vtable_abi, 0x2210)                                                \
  X(DW_AT_SUN_func_offsets, 0x2211)                                              \
  X(DW_AT_SUN_cf_kind, 0x2212)                                                   \
  X(DW_AT_SUN_vtable_index, 0x2213)                                              \
  X(DW_AT_SUN_omp_tpriv_addr, 0x2214)                                            \
  X(DW_AT_SUN_omp_child_func, 0x2215)                                            \
  X(DW_AT_SUN_func_offset, 0x2216)                                               \
  X(DW_AT_SUN_memop_type_ref, 0x2217)                                            \
  X(DW_AT_SUN_profile_id, 0x2218)                                                \
  X(DW_AT_SUN_memop_signature, 0x2219)                                           \
  X(DW_AT_SUN_obj_dir, 0x2220)                                                   \
  X(DW_AT_SUN_obj_file, 0x2221)                                                  \
  X(DW_AT_SUN_original_name, 0x2222)                                             \
  X(DW_AT_SUN_hwcprof_signature, 0x2223)                                         \
  X(DW_AT_SUN_amd64_parmdump, 0x2224)                                            \
  X(DW_AT_SUN_part_link_name, 0x2225)                                            \
  X(DW_AT_SUN_link_name, 0x2226)                                                 \
  X(DW_AT_SUN_pass_with_const, 0x2227)                                           \
  X(DW_AT_SUN_return_with_const, 0x2228)                                         \
  X(DW_AT_SUN_import_by_name, 0x2229)                                            \
  X(DW_AT_SUN_f90_pointer, 0x222a) /* also misspelt DW_AT_SUN_90_pointer */      \
  X(DW_AT_SUN_pass_by_ref, 0x222b)                                               \
  X(DW_AT_SUN_f90_allocatable, 0x222c)                                           \
  X(DW_AT_SUN_f90_assumed_shape_array, 0x222d)                                   \
  X(DW_AT_SUN_c_vla, 0x222e)                                                     \
  X(DW_AT_SUN_return_value_ptr, 0x2230)                                          \
  X(DW_AT_SUN_dtor_start, 0x2231)                                                \
  X(DW_AT_SUN_dtor_length, 0x2232)                                               \
  X(DW_AT_SUN_dtor_state_initial, 0x2233)                                        \
  X(DW_AT_SUN_dtor_state_final, 0x2234)                                          \
  X(DW_AT_SUN_dtor_state_deltas, 0x2235)                                         \
  X(DW_AT_SUN_import_by_lname, 0x2236)                                           \
  X(DW_AT_SUN_f90_use_only, 0x2237)                                              \
  X(DW_AT_SUN_namelist_spec, 0x2238)                                             \
  X(DW_AT_SUN_is_omp_child_func, 0x2239)                                         \
  X(DW_AT_SUN_fortran_main_alias, 0x223a)                                        \
  X(DW_AT_SUN_fortran_based, 0x223b)                                             \
  X(DW_AT_ALTIUM_loclist, 0x2300)                                                \
  X(DW_AT_use_GNAT_descriptive_type, 0x2301)                                     \
  X(DW_AT_GNAT_descriptive_type, 0x2302)                                         \
  X(DW_AT_GNU_numerator, 0x2303)                                                 \
  X(DW_AT_GNU_denominator, 0x2304)                                               \
  X(DW_AT_GNU_bias, 0x2305)                                                      \
  /* Go: the Go toolchain's lower-case spelling (also: DW_AT_GO_*). */           \
  X(DW_AT_go_kind, 0x2900)                                                       \
  X(DW_AT_go_key, 0x2901)                                                        \
  X(DW_AT_go_elem, 0x2902)                                                       \
  X(DW_AT_go_embedded_field, 0x2903)                                             \
  X(DW_AT_go_runtime_type, 0x2904)                                               \
  X(DW_AT_go_package_name, 0x2905)                                               \
  X(DW_AT_upc_threads_scaled, 0x3210) /* also: DW_AT_UPC_threads_scaled */       \
  X(DW_AT_IBM_wsa_addr, 0x393e)                                                  \
  X(DW_AT_IBM_home_location, 0x393f)                                             \
  X(DW_AT_IBM_alt_srcview, 0x3940)                                               \
  X(DW_AT_PGI_lbase, 0x3a00)                                                     \
  X(DW_AT_PGI_soffset, 0x3a01)                                                   \
  X(DW_AT_PGI_lstride, 0x3a02)                                                   \
  X(DW_AT_BORLAND_property_read, 0x3b11)                                         \
  X(DW_AT_BORLAND_property_write, 0x3b12)                                        \
  X(DW_AT_BORLAND_property_implements, 0x3b13)                                   \
  X(DW_AT_BORLAND_property_index, 0x3b14)                                        \
  X(DW_AT_BORLAND_property_default, 0x3b15)                                      \
  X(DW_AT_BORLAND_Delphi_unit, 0x3b20)                                           \
  X(DW_AT_BORLAND_Delphi_class, 0x3b21)                                          \
  X(DW_AT_BORLAND_Delphi_record, 0x3b22)                                         \
  X(DW_AT_BORLAND_Delphi_metaclass, 0x3b23)                                      \
  X(DW_AT_BORLAND_Delphi_constructor, 0x3b24)                                    \
  X(DW_AT_BORLAND_Delphi_destructor, 0x3b25)                                     \
  X(DW_AT_BORLAND_Delphi_anonymous_method, 0x3b26)                               \
  X(DW_AT_BORLAND_Delphi_interface, 0x3b27)                                      \
  X(DW_AT_BORLAND_Delphi_ABI, 0x3b28)                                            \
  X(DW_AT_BORLAND_Delphi_return, 0x3b29)                                         \
  X(DW_AT_BORLAND_Delphi_frameptr, 0x3b30)                                       \
  X(DW_AT_BORLAND_closure, 0x3b31)                                               \
  X(DW_AT_LLVM_include_path, 0x3e00)                                             \
  X(DW_AT_LLVM_config_macros, 0x3e01)                                            \
  X(DW_AT_LLVM_sysroot, 0x3e02) /* also: DW_AT_LLVM_isysroot (older) */          \
  X(DW_AT_LLVM_tag_offset, 0x3e03)                                               \
  X(DW_AT_LLVM_ptrauth_key, 0x3e04)                                              \
  X(DW_AT_LLVM_ptrauth_address_discriminated, 0x3e05)                            \
  X(DW_AT_LLVM_ptrauth_extra_discriminator, 0x3e06)                              \
  X(DW_AT_LLVM_apinotes, 0x3e07)                                                 \
  X(DW_AT_LLVM_ptrauth_isa_pointer, 0x3e08)                                      \
  X(DW_AT_LLVM_ptrauth_authenticates_null_values, 0x3e09)                        \
  X(DW_AT_LLVM_ptrauth_authentication_mode, 0x3e0a)                              \
  X(DW_AT_LLVM_num_extra_inhabitants, 0x3e0b)                                    \
  X(DW_AT_APPLE_optimized, 0x3fe1)                                               \
  X(DW_AT_APPLE_flags, 0x3fe2)                                                   \
  X(DW_AT_APPLE_isa, 0x3fe3)                                                     \
  X(DW_AT_APPLE_block, 0x3fe4)                                                   \
  X(DW_AT_APPLE_major_runtime_vers, 0x3fe5)                                      \
  X(DW_AT_APPLE_runtime_class, 0x3fe6)                                           \
  X(DW_AT_APPLE_omit_frame_ptr, 0x3fe7)                                          \
  X(DW_AT_APPLE_property_name, 0x3fe8)                                           \
  X(DW_AT_APPLE_property_getter, 0x3fe9)                                         \
  X(DW_AT_APPLE_property_setter, 0x3fea)                                         \
  X(DW_AT_APPLE_property_attribute, 0x3feb)                                      \
  X(DW_AT_APPLE_objc_complete_type, 0x3fec)                                      \
  X(DW_AT_APPLE_property, 0x3fed)                                                \
  X(DW_AT_APPLE_objc_direct, 0x3fee)                                             \
  X(DW_AT_APPLE_sdk, 0x3fef)                                                     \
  A(DW_AT_hi_user, 0x3fff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Location-expression operations (DWARF 5 table 7.9).
#define DWCONST_OPS(X, A) \
  X(DW_OP_addr, 0x03)                                                                   \
  /* 0x04, 0x05 and 0x07 are reserved in every version. */                              \
  X(DW_OP_deref, 0x06)                                                                  \
  X(DW_OP_const1u, 0x08)                                                                \
  X(DW_OP_const1s, 0x09)                                                                \
  X(DW_OP_const2u, 0x0a)                                                                \
  X(DW_OP_const2s, 0x0b)                                                                \
  X(DW_OP_const4u, 0x0c)                                                                \
  X(DW_OP_const4s, 0x0d)                                                                \
  X(DW_OP_const8u, 0x0e)                                                                \
  X(DW_OP_const8s, 0x0f)                                                                \
  X(DW_OP_constu, 0x10)                                                                 \
  X(DW_OP_consts, 0x11)                                                                 \
  X(DW_OP_dup, 0x12)                                                                    \
  X(DW_OP_drop, 0x13)                                                                   \
  X(DW_OP_over, 0x14)                                                                   \
  X(DW_OP_pick, 0x15)                                                                   \
  X(DW_OP_swap, 0x16)                                                                   \
  X(DW_OP_rot, 0x17)                                                                    \
  X(DW_OP_xderef, 0x18)                                                                 \
  X(DW_OP_abs, 0x19)                                                                    \
  X(DW_OP_and, 0x1a)                                                                    \
  X(DW_OP_div, 0x1b)                                                                    \
  X(DW_OP_minus, 0x1c)                                                                  \
  X(DW_OP_mod, 0x1d)                                                                    \
  X(DW_OP_mul, 0x1e)                                                                    \
  X(DW_OP_neg, 0x1f)                                                                    \
  X(DW_OP_not, 0x20)                                                                    \
  X(DW_OP_or, 0x21)                                                                     \
  X(DW_OP_plus, 0x22)                                                                   \
  X(DW_OP_plus_uconst, 0x23)                                                            \
  X(DW_OP_shl, 0x24)                                                                    \
  X(DW_OP_shr, 0x25)                                                                    \
  X(DW_OP_shra, 0x26)                                                                   \
  X(DW_OP_xor, 0x27)                                                                    \
  X(DW_OP_bra, 0x28)                                                                    \
  X(DW_OP_eq, 0x29)                                                                     \
  X(DW_OP_ge, 0x2a)                                                                     \
  X(DW_OP_gt, 0x2b)                                                                     \
  X(DW_OP_le, 0x2c)                                                                     \
  X(DW_OP_lt, 0x2d)                                                                     \
  X(DW_OP_ne, 0x2e)                                                                     \
  X(DW_OP_skip, 0x2f)                                                                   \
  X(DW_OP_lit0, 0x30)                                                                   \
  X(DW_OP_lit1, 0x31)                                                                   \
  X(DW_OP_lit2, 0x32)                                                                   \
  X(DW_OP_lit3, 0x33)                                                                   \
  X(DW_OP_lit4, 0x34)                                                                   \
  X(DW_OP_lit5, 0x35)                                                                   \
  X(DW_OP_lit6, 0x36)                                                                   \
  X(DW_OP_lit7, 0x37)                                                                   \
  X(DW_OP_lit8, 0x38)                                                                   \
  X(DW_OP_lit9, 0x39)                                                                   \
  X(DW_OP_lit10, 0x3a)                                                                  \
  X(DW_OP_lit11, 0x3b)                                                                  \
  X(DW_OP_lit12, 0x3c)                                                                  \
  X(DW_OP_lit13, 0x3d)                                                                  \
  X(DW_OP_lit14, 0x3e)                                                                  \
  X(DW_OP_lit15, 0x3f)                                                                  \
  X(DW_OP_lit16, 0x40)                                                                  \
  X(DW_OP_lit17, 0x41)                                                                  \
  X(DW_OP_lit18, 0x42)                                                                  \
  X(DW_OP_lit19, 0x43)                                                                  \
  X(DW_OP_lit20, 0x44)                                                                  \
  X(DW_OP_lit21, 0x45)                                                                  \
  X(DW_OP_lit22, 0x46)                                                                  \
  X(DW_OP_lit23, 0x47)                                                                  \
  X(DW_OP_lit24, 0x48)                                                                  \
  X(DW_OP_lit25, 0x49)                                                                  \
  X(DW_OP_lit26, 0x4a)                                                                  \
  X(DW_OP_lit27, 0x4b)                                                                  \
  X(DW_OP_lit28, 0x4c)                                                                  \
  X(DW_OP_lit29, 0x4d)                                                                  \
  X(DW_OP_lit30, 0x4e)                                                                  \
  X(DW_OP_lit31, 0x4f)                                                                  \
  X(DW_OP_reg0, 0x50)                                                                   \
  X(DW_OP_reg1, 0x51)                                                                   \
  X(DW_OP_reg2, 0x52)                                                                   \
  X(DW_OP_reg3, 0x53)                                                                   \
  X(DW_OP_reg4, 0x54)                                                                   \
  X(DW_OP_reg5, 0x55)                                                                   \
  X(DW_OP_reg6, 0x56)                                                                   \
  X(DW_OP_reg7, 0x57)                                                                   \
  X(DW_OP_reg8, 0x58)                                                                   \
  X(DW_OP_reg9, 0x59)                                                                   \
  X(DW_OP_reg10, 0x5a)                                                                  \
  X(DW_OP_reg11, 0x5b)                                                                  \
  X(DW_OP_reg12, 0x5c)                                                                  \
  X(DW_OP_reg13, 0x5d)                                                                  \
  X(DW_OP_reg14, 0x5e)                                                                  \
  X(DW_OP_reg15, 0x5f)                                                                  \
  X(DW_OP_reg16, 0x60)                                                                  \
  X(DW_OP_reg17, 0x61)                                                                  \
  X(DW_OP_reg18, 0x62)                                                                  \
  X(DW_OP_reg19, 0x63)                                                                  \
  X(DW_OP_reg20, 0x64)                                                                  \
  X(DW_OP_reg21, 0x65)                                                                  \
  X(DW_OP_reg22, 0x66)                                                                  \
  X(DW_OP_reg23, 0x67)                                                                  \
  X(DW_OP_reg24, 0x68)                                                                  \
  X(DW_OP_reg25, 0x69)                                                                  \
  X(DW_OP_reg26, 0x6a)                                                                  \
  X(DW_OP_reg27, 0x6b)                                                                  \
  X(DW_OP_reg28, 0x6c)                                                                  \
  X(DW_OP_reg29, 0x6d)                                                                  \
  X(DW_OP_reg30, 0x6e)                                                                  \
  X(DW_OP_reg31, 0x6f)                                                                  \
  X(DW_OP_breg0, 0x70)                                                                  \
  X(DW_OP_breg1, 0x71)                                                                  \
  X(DW_OP_breg2, 0x72)                                                                  \
  X(DW_OP_breg3, 0x73)                                                                  \
  X(DW_OP_breg4, 0x74)                                                                  \
  X(DW_OP_breg5, 0x75)                                                                  \
  X(DW_OP_breg6, 0x76)                                                                  \
  X(DW_OP_breg7, 0x77)                                                                  \
  X(DW_OP_breg8, 0x78)                                                                  \
  X(DW_OP_breg9, 0x79)                                                                  \
  X(DW_OP_breg10, 0x7a)                                                                 \
  X(DW_OP_breg11, 0x7b)                                                                 \
  X(DW_OP_breg12, 0x7c)                                                                 \
  X(DW_OP_breg13, 0x7d)                                                                 \
  X(DW_OP_breg14, 0x7e)                                                                 \
  X(DW_OP_breg15, 0x7f)                                                                 \
  X(DW_OP_breg16, 0x80)                                                                 \
  X(DW_OP_breg17, 0x81)                                                                 \
  X(DW_OP_breg18, 0x82)                                                                 \
  X(DW_OP_breg19, 0x83)                                                                 \
  X(DW_OP_breg20, 0x84)                                                                 \
  X(DW_OP_breg21, 0x85)                                                                 \
  X(DW_OP_breg22, 0x86)                                                                 \
  X(DW_OP_breg23, 0x87)                                                                 \
  X(DW_OP_breg24, 0x88)                                                                 \
  X(DW_OP_breg25, 0x89)                                                                 \
  X(DW_OP_breg26, 0x8a)                                                                 \
  X(DW_OP_breg27, 0x8b)                                                                 \
  X(DW_OP_breg28, 0x8c)                                                                 \
  X(DW_OP_breg29, 0x8d)                                                                 \
  X(DW_OP_breg30, 0x8e)                                                                 \
  X(DW_OP_breg31, 0x8f)                                                                 \
  X(DW_OP_regx, 0x90)                                                                   \
  X(DW_OP_fbreg, 0x91)                                                                  \
  X(DW_OP_bregx, 0x92)                                                                  \
  X(DW_OP_piece, 0x93)                                                                  \
  X(DW_OP_deref_size, 0x94)                                                             \
  X(DW_OP_xderef_size, 0x95)                                                            \
  X(DW_OP_nop, 0x96)                                                                    \
  X(DW_OP_push_object_address, 0x97)                                                    \
  X(DW_OP_call2, 0x98)                                                                  \
  X(DW_OP_call4, 0x99)                                                                  \
  X(DW_OP_call_ref, 0x9a)                                                               \
  X(DW_OP_form_tls_address, 0x9b)                                                       \
  X(DW_OP_call_frame_cfa, 0x9c)                                                         \
  X(DW_OP_bit_piece, 0x9d)                                                              \
  X(DW_OP_implicit_value, 0x9e)                                                         \
  X(DW_OP_stack_value, 0x9f)                                                            \
  X(DW_OP_implicit_pointer, 0xa0)                                                       \
  X(DW_OP_addrx, 0xa1)                                                                  \
  X(DW_OP_constx, 0xa2)                                                                 \
  X(DW_OP_entry_value, 0xa3)                                                            \
  X(DW_OP_const_type, 0xa4)                                                             \
  X(DW_OP_regval_type, 0xa5)                                                            \
  X(DW_OP_deref_type, 0xa6)                                                             \
  X(DW_OP_xderef_type, 0xa7)                                                            \
  X(DW_OP_convert, 0xa8)                                                                \
  X(DW_OP_reinterpret, 0xa9)                                                            \
  A(DW_OP_lo_user, 0xe0) /* GNU's name for the value is kept; also: DW_OP_HP_unknown */ \
  X(DW_OP_GNU_push_tls_address, 0xe0)                                                   \
  X(DW_OP_HP_is_value, 0xe1)                                                            \
  X(DW_OP_HP_fltconst4, 0xe2)                                                           \
  X(DW_OP_HP_fltconst8, 0xe3)                                                           \
  X(DW_OP_HP_mod_range, 0xe4)                                                           \
  X(DW_OP_HP_unmod_range, 0xe5)                                                         \
  X(DW_OP_HP_tls, 0xe6)                                                                 \
  X(DW_OP_INTEL_bit_piece, 0xe8)                                                        \
  X(DW_OP_LLVM_user, 0xe9)                                                              \
  X(DW_OP_AARCH64_operation, 0xea)                                                      \
  X(DW_OP_WASM_location, 0xed)                                                          \
  X(DW_OP_GNU_uninit, 0xf0) /* also: DW_OP_APPLE_uninit */                              \
  X(DW_OP_GNU_encoded_addr, 0xf1)                                                       \
  X(DW_OP_GNU_implicit_pointer, 0xf2)                                                   \
  X(DW_OP_GNU_entry_value, 0xf3)                                                        \
  X(DW_OP_GNU_const_type, 0xf4)                                                         \
  X(DW_OP_GNU_regval_type, 0xf5)                                                        \
  X(DW_OP_GNU_deref_type, 0xf6)                                                         \
  X(DW_OP_GNU_convert, 0xf7)                                                            \
  X(DW_OP_PGI_omp_thread_num, 0xf8)                                                     \
  X(DW_OP_GNU_reinterpret, 0xf9)                                                        \
  X(DW_OP_GNU_parameter_ref, 0xfa)                                                      \
  X(DW_OP_GNU_addr_index, 0xfb)                                                         \
  X(DW_OP_GNU_const_index, 0xfc)                                                        \
  X(DW_OP_GNU_variable_value, 0xfd)                                                     \
  A(DW_OP_hi_user, 0xff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Base-type encodings (DWARF 5 table 7.11).
#define DWCONST_ENCODINGS(X, A) \
  X(DW_ATE_void, 0x00) /* GNU; the standard leaves 0 reserved */                 \
  X(DW_ATE_address, 0x01)                                                        \
  X(DW_ATE_boolean, 0x02)                                                        \
  X(DW_ATE_complex_float, 0x03)                                                  \
  X(DW_ATE_float, 0x04)                                                          \
  X(DW_ATE_signed, 0x05)                                                         \
  X(DW_ATE_signed_char, 0x06)                                                    \
  X(DW_ATE_unsigned, 0x07)                                                       \
  X(DW_ATE_unsigned_char, 0x08)                                                  \
  X(DW_ATE_imaginary_float, 0x09)                                                \
  X(DW_ATE_packed_decimal, 0x0a)                                                 \
  X(DW_ATE_numeric_string, 0x0b)                                                 \
  X(DW_ATE_edited, 0x0c)                                                         \
  X(DW_ATE_signed_fixed, 0x0d)                                                   \
  X(DW_ATE_unsigned_fixed, 0x0e)                                                 \
  X(DW_ATE_decimal_float, 0x0f)                                                  \
  X(DW_ATE_UTF, 0x10)                                                            \
  X(DW_ATE_UCS, 0x11)                                                            \
  X(DW_ATE_ASCII, 0x12)                                                          \
  A(DW_ATE_lo_user, 0x80) /* HP's name for the value is kept */                  \
  X(DW_ATE_HP_float80, 0x80) /* also: DW_ATE_ALTIUM_fract */                     \
  /* 0x81 also: DW_ATE_ALTIUM_accum, and DW_ATE_HP_complex_float (short form) */ \
  X(DW_ATE_HP_complex_float80, 0x81)                                             \
  X(DW_ATE_HP_float128, 0x82)                                                    \
  X(DW_ATE_HP_complex_float128, 0x83)                                            \
  X(DW_ATE_HP_floathpintel, 0x84)                                                \
  X(DW_ATE_HP_imaginary_float80, 0x85)                                           \
  X(DW_ATE_HP_imaginary_float128, 0x86)                                          \
  X(DW_ATE_HP_VAX_float, 0x88)                                                   \
  X(DW_ATE_HP_VAX_float_d, 0x89)                                                 \
  X(DW_ATE_HP_packed_decimal, 0x8a)                                              \
  X(DW_ATE_HP_zoned_decimal, 0x8b)                                               \
  X(DW_ATE_HP_edited, 0x8c)                                                      \
  X(DW_ATE_HP_signed_fixed, 0x8d)                                                \
  X(DW_ATE_HP_unsigned_fixed, 0x8e)                                              \
  X(DW_ATE_HP_VAX_complex_float, 0x8f)                                           \
  X(DW_ATE_HP_VAX_complex_float_d, 0x90)                                         \
  X(DW_ATE_SUN_interval_float, 0x91)                                             \
  X(DW_ATE_SUN_imaginary_float, 0x92)                                            \
  A(DW_ATE_hi_user, 0xff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Call-frame instructions (DWARF 5 table 7.29). The three instructions with
// an operand in their low six bits are named at their base value only.
#define DWCONST_CFA(X, A) \
  X(DW_CFA_nop, 0x00)                                                 \
  X(DW_CFA_set_loc, 0x01)                                             \
  X(DW_CFA_advance_loc1, 0x02)                                        \
  X(DW_CFA_advance_loc2, 0x03)                                        \
  X(DW_CFA_advance_loc4, 0x04)                                        \
  X(DW_CFA_offset_extended, 0x05)                                     \
  X(DW_CFA_restore_extended, 0x06)                                    \
  X(DW_CFA_undefined, 0x07)                                           \
  X(DW_CFA_same_value, 0x08)                                          \
  X(DW_CFA_register, 0x09)                                            \
  X(DW_CFA_remember_state, 0x0a)                                      \
  X(DW_CFA_restore_state, 0x0b)                                       \
  X(DW_CFA_def_cfa, 0x0c)                                             \
  X(DW_CFA_def_cfa_register, 0x0d)                                    \
  X(DW_CFA_def_cfa_offset, 0x0e)                                      \
  X(DW_CFA_def_cfa_expression, 0x0f)                                  \
  X(DW_CFA_expression, 0x10)                                          \
  X(DW_CFA_offset_extended_sf, 0x11)                                  \
  X(DW_CFA_def_cfa_sf, 0x12)                                          \
  X(DW_CFA_def_cfa_offset_sf, 0x13)                                   \
  X(DW_CFA_val_offset, 0x14)                                          \
  X(DW_CFA_val_offset_sf, 0x15)                                       \
  X(DW_CFA_val_expression, 0x16)                                      \
  X(DW_CFA_lo_user, 0x1c)                                             \
  X(DW_CFA_MIPS_advance_loc8, 0x1d)                                   \
  X(DW_CFA_AARCH64_negate_ra_state_with_pc, 0x2c)                     \
  /* 0x2d: the SPARC register-window save, which AArch64 reuses as */ \
  /* DW_CFA_AARCH64_negate_ra_state; the original name is kept. */    \
  X(DW_CFA_GNU_window_save, 0x2d)                                     \
  X(DW_CFA_GNU_args_size, 0x2e)                                       \
  X(DW_CFA_GNU_negative_offset_extended, 0x2f)                        \
  X(DW_CFA_LLVM_def_aspace_cfa, 0x30)                                 \
  X(DW_CFA_LLVM_def_aspace_cfa_sf, 0x31)                              \
  X(DW_CFA_hi_user, 0x3f)                                             \
  X(DW_CFA_advance_loc, 0x40)                                         \
  X(DW_CFA_offset, 0x80)                                              \
  X(DW_CFA_restore, 0xc0)

// ---------------------------------------------------------------------------
// Name-index attributes of .debug_names (DWARF 5 table 7.23).
#define DWCONST_IDX(X, A) \
  X(DW_IDX_compile_unit, 0x01)                                     \
  X(DW_IDX_type_unit, 0x02)                                        \
  X(DW_IDX_die_offset, 0x03)                                       \
  X(DW_IDX_parent, 0x04)                                           \
  X(DW_IDX_type_hash, 0x05)                                        \
  A(DW_IDX_lo_user, 0x2000) /* GNU's name for the value is kept */ \
  X(DW_IDX_GNU_internal, 0x2000)                                   \
  X(DW_IDX_GNU_external, 0x2001)                                   \
  X(DW_IDX_GNU_main, 0x2002)                                       \
  X(DW_IDX_GNU_language, 0x2003)                                   \
  X(DW_IDX_GNU_linkage_name, 0x2004)                               \
  X(DW_IDX_hi_user, 0x3fff)

// ---------------------------------------------------------------------------
// Unit header types (DWARF 5 table 7.2).
#define DWCONST_UNITS(X, A) \
  X(DW_UT_compile, 0x01)       \
  X(DW_UT_type, 0x02)          \
  X(DW_UT_partial, 0x03)       \
  X(DW_UT_skeleton, 0x04)      \
  X(DW_UT_split_compile, 0x05) \
  X(DW_UT_split_type, 0x06)    \
  X(DW_UT_lo_user, 0x80)       \
  X(DW_UT_hi_user, 0xff)

// ---------------------------------------------------------------------------
// Standard line-number opcodes (DWARF 5 table 7.25).
#define DWCONST_LNS(X, A) \
  X(DW_LNS_copy, 0x01)                                \
  X(DW_LNS_advance_pc, 0x02)                          \
  X(DW_LNS_advance_line, 0x03)                        \
  X(DW_LNS_set_file, 0x04)                            \
  X(DW_LNS_set_column, 0x05)                          \
  X(DW_LNS_negate_stmt, 0x06)                         \
  X(DW_LNS_set_basic_block, 0x07)                     \
  X(DW_LNS_const_add_pc, 0x08)                        \
  X(DW_LNS_fixed_advance_pc, 0x09)                    \
  X(DW_LNS_set_prologue_end, 0x0a) /* DWARF 3 on */   \
  X(DW_LNS_set_epilogue_begin, 0x0b) /* DWARF 3 on */ \
  X(DW_LNS_set_isa, 0x0c) /* DWARF 3 on */

// ---------------------------------------------------------------------------
// Extended line-number opcodes (DWARF 5 table 7.26).
#define DWCONST_LNE(X, A) \
  X(DW_LNE_end_sequence, 0x01)                                        \
  X(DW_LNE_set_address, 0x02)                                         \
  X(DW_LNE_define_file, 0x03) /* DWARF 2 to 4; reserved in DWARF 5 */ \
  X(DW_LNE_set_discriminator, 0x04) /* DWARF 4 on */                  \
  /* HP, below the user range. */                                     \
  X(DW_LNE_HP_negate_is_UV_update, 0x11)                              \
  X(DW_LNE_HP_push_context, 0x12)                                     \
  X(DW_LNE_HP_pop_context, 0x13)                                      \
  X(DW_LNE_HP_set_file_line_column, 0x14)                             \
  X(DW_LNE_HP_set_routine_name, 0x15)                                 \
  X(DW_LNE_HP_set_sequence, 0x16)                                     \
  X(DW_LNE_HP_negate_post_semantics, 0x17)                            \
  X(DW_LNE_HP_negate_function_exit, 0x18)                             \
  X(DW_LNE_HP_negate_front_end_logical, 0x19)                         \
  X(DW_LNE_HP_define_proc, 0x20)                                      \
  A(DW_LNE_lo_user, 0x80) /* HP's name for the value is kept */       \
  X(DW_LNE_HP_source_file_correlation, 0x80)                          \
  A(DW_LNE_hi_user, 0xff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Line-number header entry content types (DWARF 5 table 7.27).
#define DWCONST_LNCT(X, A) \
  X(DW_LNCT_path, 0x01)                                          \
  X(DW_LNCT_directory_index, 0x02)                               \
  X(DW_LNCT_timestamp, 0x03)                                     \
  X(DW_LNCT_size, 0x04)                                          \
  X(DW_LNCT_MD5, 0x05)                                           \
  A(DW_LNCT_lo_user, 0x2000) /* a marker: no name-table entry */ \
  X(DW_LNCT_LLVM_source, 0x2001)                                 \
  A(DW_LNCT_hi_user, 0x3fff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Range-list entry kinds of .debug_rnglists (DWARF 5 table 7.30).
#define DWCONST_RLE(X, A) \
  X(DW_RLE_end_of_list, 0x00)   \
  X(DW_RLE_base_addressx, 0x01) \
  X(DW_RLE_startx_endx, 0x02)   \
  X(DW_RLE_startx_length, 0x03) \
  X(DW_RLE_offset_pair, 0x04)   \
  X(DW_RLE_base_address, 0x05)  \
  X(DW_RLE_start_end, 0x06)     \
  X(DW_RLE_start_length, 0x07)

// ---------------------------------------------------------------------------
// Location-list entry kinds of .debug_loclists (DWARF 5 table 7.10).
#define DWCONST_LLE(X, A) \
  X(DW_LLE_end_of_list, 0x00)                            \
  X(DW_LLE_base_addressx, 0x01)                          \
  X(DW_LLE_startx_endx, 0x02)                            \
  X(DW_LLE_startx_length, 0x03)                          \
  X(DW_LLE_offset_pair, 0x04)                            \
  X(DW_LLE_default_location, 0x05)                       \
  X(DW_LLE_base_address, 0x06)                           \
  X(DW_LLE_start_end, 0x07)                              \
  X(DW_LLE_start_length, 0x08)                           \
  X(DW_LLE_GNU_view_pair, 0x09) /* GNU location views */

// ---------------------------------------------------------------------------
// Macro information entry types of .debug_macro (DWARF 5 table 7.28).
#define DWCONST_MACRO(X, A) \
  X(DW_MACRO_define, 0x01)                                      \
  X(DW_MACRO_undef, 0x02)                                       \
  X(DW_MACRO_start_file, 0x03)                                  \
  X(DW_MACRO_end_file, 0x04)                                    \
  X(DW_MACRO_define_strp, 0x05)                                 \
  X(DW_MACRO_undef_strp, 0x06)                                  \
  X(DW_MACRO_import, 0x07)                                      \
  X(DW_MACRO_define_sup, 0x08)                                  \
  X(DW_MACRO_undef_sup, 0x09)                                   \
  X(DW_MACRO_import_sup, 0x0a)                                  \
  X(DW_MACRO_define_strx, 0x0b)                                 \
  X(DW_MACRO_undef_strx, 0x0c)                                  \
  A(DW_MACRO_lo_user, 0xe0) /* a marker: no name-table entry */ \
  A(DW_MACRO_hi_user, 0xff) /* a marker: no name-table entry */

// ---------------------------------------------------------------------------
// Macro information entry types of .debug_macinfo (DWARF 4 table 7.24).
#define DWCONST_MACINFO(X, A) \
  X(DW_MACINFO_define, 0x01)     \
  X(DW_MACINFO_undef, 0x02)      \
  X(DW_MACINFO_start_file, 0x03) \
  X(DW_MACINFO_end_file, 0x04)   \
  X(DW_MACINFO_vendor_ext, 0xff)

// ---------------------------------------------------------------------------
// Pointer encodings of .eh_frame and .eh_frame_hdr (the LSB's "Exception
// Frames" and "DWARF Extensions", DW_EH_PE_*): the low four bits give the
// value's format, the next three how it is applied, 0x80 marks a value that
// holds the pointer's address; DW_EH_PE_omit is no value at all.
#define DWCONST_EH_PE(X, A) \
  X(DW_EH_PE_absptr, 0x00)  \
  X(DW_EH_PE_uleb128, 0x01) \
  X(DW_EH_PE_udata2, 0x02)  \
  X(DW_EH_PE_udata4, 0x03)  \
  X(DW_EH_PE_udata8, 0x04)  \
  X(DW_EH_PE_signed, 0x08)  \
  X(DW_EH_PE_sleb128, 0x09) \
  X(DW_EH_PE_sdata2, 0x0a)  \
  X(DW_EH_PE_sdata4, 0x0b)  \
  X(DW_EH_PE_sdata8, 0x0c)  \
  X(DW_EH_PE_pcrel, 0x10)   \
  X(DW_EH_PE_textrel, 0x20) \
  X(DW_EH_PE_datarel, 0x30) \
  X(DW_EH_PE_funcrel, 0x40) \
  X(DW_EH_PE_aligned, 0x50) \
  X(DW_EH_PE_indirect, 0x80) \
  X(DW_EH_PE_omit, 0xff)

// ---------------------------------------------------------------------------
// The constants.

#define DWCONST_ENUMERATOR(name, value) name = value,
// DWCONST_ENUMERATOR goes in for both list parameters, so X rows and A rows alike turn into
// enumerators: X(DW_TAG_array_type, 0x01) expands to DW_TAG_array_type = 0x01, and
// A(DW_TAG_lo_user, 0x4080) to DW_TAG_lo_user = 0x4080. The X and A split therefore makes no
// difference here, only to a user of the list that passes two different macros. The comma left
// after the last row is legal in an enumerator list. Comments inside the lists have to be the
// slash-star kind, because a line comment ending in a backslash would swallow the rows below it.
enum dw_tag : uint32_t { DWCONST_TAGS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// This list has no A rows, yet its macro takes two parameters, so the second argument must still
// be given. The fixed uint32_t type matters for the vendor forms, which do not fit a byte: cut to
// eight bits, DW_FORM_GNU_addr_index (0x1f01) would become 0x01, which is DW_FORM_addr, and
// DW_FORM_GNU_strp_alt (0x1f21) would become 0x21, which is DW_FORM_implicit_const. Keep a form
// code at full width from the place it is read to the place it is compared. Zero has no name in
// this family, so a zero dw_form equals none of its constants.
enum dw_form : uint32_t { DWCONST_FORMS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// DW_AT_lo_user and DW_AT_HP_block_index are both 0x2000, which an enumeration allows, but a
// switch that lists both as case labels does not compile. DW_AT_hi_user (0x3fff) shares its value
// with no other row. A test for vendor attributes by range, from DW_AT_lo_user to DW_AT_hi_user,
// misses the three Green Hills attributes at 0x806 to 0x808, since they lie below 0x2000.
// Narrowing to a byte would mix up names here as well: 0x2003, DW_AT_MIPS_tail_loop_begin, would
// turn into 0x03, DW_AT_name.
enum dw_at : uint32_t { DWCONST_ATTRS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// Three runs of 32 consecutive opcodes carry a number in the opcode itself: DW_OP_lit0 to
// DW_OP_lit31 from 0x30, DW_OP_reg0 to DW_OP_reg31 from 0x50, and DW_OP_breg0 to DW_OP_breg31 from
// 0x70. Subtracting the first of a run gives the number: 0x35 - DW_OP_lit0 is 5, and 0x8f -
// DW_OP_breg0 is 0x1f, register 31. That holds only while the runs stay without gaps.
// DW_OP_lo_user equals DW_OP_GNU_push_tls_address (0xe0), so only one of the two can be a case
// label in a switch.
enum dw_op : uint32_t { DWCONST_OPS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// Zero is a named value here, DW_ATE_void, so a zeroed dw_ate cannot be told apart from a real
// encoding; whether an encoding was present has to be recorded some other way. DW_ATE_lo_user and
// DW_ATE_HP_float80 are the same value, 0x80, and are interchangeable in comparisons. The values
// have gaps, for example at 0x87 and from 0x13 to 0x7f, so the enumerators cannot be used as a
// dense array index without handling the holes.
enum dw_ate : uint32_t { DWCONST_ENCODINGS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// A call-frame instruction byte must be split before it is compared with the last three constants.
// If its top two bits are set in some way, they are the instruction and the low six bits its
// operand: 0x85 & 0xc0 is 0x80, DW_CFA_offset, and 0x85 & 0x3f is 5, the register. Compared whole,
// 0x85 equals no constant. If the top two bits are zero, the whole byte is the instruction, as
// with 0x0e, DW_CFA_def_cfa_offset. DW_CFA_hi_user, 0x3f, is the largest value that second group
// can hold. Zero is DW_CFA_nop, a real instruction.
enum dw_cfa : uint32_t { DWCONST_CFA(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// DW_IDX_lo_user and DW_IDX_GNU_internal are both 0x2000, so a comparison with either accepts the
// other, and a switch can list only one. DW_IDX_hi_user comes from an X row and DW_IDX_lo_user
// from an A row, but as constants they behave alike. The GNU values need more than a byte: 0x2001,
// DW_IDX_GNU_external, cut to eight bits would read as 0x01, DW_IDX_compile_unit. Zero is unnamed,
// and in .debug_names a pair of zeros ends an abbreviation's attribute list, so a reader has to
// test for it separately.
enum dw_idx : uint32_t { DWCONST_IDX(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// The unit type is a field that unit headers carry only from DWARF 5 on, so for an older unit no
// value of this enumeration can be read from the header. The range markers are X rows and no other
// row shares their values, so all eight constants differ and may stand together in one switch.
// Zero is not among them. A vendor type between 0x80 and 0xff, such as 0x81, still fits the
// enumeration without having a name, because the underlying type is fixed.
enum dw_ut : uint32_t { DWCONST_UNITS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// These constants apply to an opcode byte only when it is nonzero and below the opcode_base of the
// line program's header; from opcode_base up, a byte is a special opcode. With opcode_base 10, the
// byte 0x0a is the first special opcode and not DW_LNS_set_prologue_end, while with opcode_base 13
// it is that standard opcode. Comparing a byte with these names before testing it against
// opcode_base would misread such a program. Zero is unnamed because it introduces an extended
// opcode, whose own code belongs to dw_lne.
enum dw_lns : uint32_t { DWCONST_LNS(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// These codes reuse the numbers of dw_lns and are told apart only by where they stand: after a
// zero byte and a length. DW_LNE_end_sequence and DW_LNS_copy are both 0x01. Both enumerations are
// unscoped and convert to integers implicitly, so the type system need not stop a comparison
// across the two families. The HP codes run from 0x11 to 0x19 and then jump to 0x20, so they are
// not one unbroken run. DW_LNE_lo_user equals DW_LNE_HP_source_file_correlation, 0x80.
enum dw_lne : uint32_t { DWCONST_LNE(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// Unlike several other families, the lower marker here has its value to itself: DW_LNCT_lo_user is
// 0x2000 and DW_LNCT_LLVM_source is 0x2001, so every constant is distinct and all can be case
// labels in one switch. Content types are stored as variable-length numbers, and the width has to
// be kept: 0x2001 cut to a byte would be 0x01, and an embedded source text would be taken for
// DW_LNCT_path. An unnamed type can still be skipped, since the header pairs each type with the
// form of its data.
enum dw_lnct : uint32_t { DWCONST_LNCT(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// Zero is DW_RLE_end_of_list, so a zeroed dw_rle reads as the end of a list and cannot mean that
// no entry has been read yet. The values 0x00 to 0x07 have no gaps. The numbering matches dw_lle
// up to 0x04, DW_RLE_offset_pair, and then parts from it: 0x05 is DW_RLE_base_address here but
// DW_LLE_default_location there, and 0x07 is DW_RLE_start_length here but DW_LLE_start_end there.
// Code shared by both kinds of list must therefore translate the kinds from 0x05 on and not just
// cast them.
enum dw_rle : uint32_t { DWCONST_RLE(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// From 0x05 on, each kind that also exists in dw_rle is one higher here, because
// DW_LLE_default_location takes 0x05: the base address moves from 0x05 to 0x06, start and end from
// 0x06 to 0x07, and start and length from 0x07 to 0x08. DW_LLE_GNU_view_pair, 0x09, has no
// counterpart among the range lists. As in dw_rle, zero is the end of the list, so a zeroed
// variable already holds a meaningful kind. The lists leave the second macro parameter unused, but
// the argument is still required.
enum dw_lle : uint32_t { DWCONST_LLE(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// The first four values have the same numbers and roles as in dw_macinfo: define, undef,
// start_file and end_file are 0x01 to 0x04 in both. From 0x05 on the entries exist only here, so a
// reader serving both sections can share no more than those four. Zero has no constant although it
// does occur in the data, where it ends a macro unit; a loop over entries must test for it itself.
// The markers 0xe0 and 0xff share their values with no other row of this family.
enum dw_macro : uint32_t { DWCONST_MACRO(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// As in .debug_macro, a zero type byte ends the entries of a unit and has no constant here.
// DW_MACINFO_vendor_ext, 0xff, is an entry type of its own, while the same number in dw_macro is
// only DW_MACRO_hi_user, the end of a range. A value must therefore be looked up in the family of
// the section it came from. There are gaps from 0x05 to 0xfe, and a byte in that gap can be held
// in a dw_macinfo but matches no enumerator.
enum dw_macinfo : uint32_t { DWCONST_MACINFO(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
// Most of these constants are parts to be combined, so an encoding byte often equals no single
// enumerator: 0x1b is DW_EH_PE_pcrel | DW_EH_PE_sdata4, and 0x9b adds DW_EH_PE_indirect. The
// bitwise or of two enumerators is an integer and needs a cast to become a dw_eh_pe again; the
// fixed underlying type makes that cast well defined for unnamed combinations. Test for
// DW_EH_PE_omit before splitting: 0xff would fall apart into format 0x0f and application 0x70,
// neither of which has a name. Setting 0x08 turns an unsigned format into its signed partner, 0x03
// into 0x0b.
enum dw_eh_pe : uint32_t { DWCONST_EH_PE(DWCONST_ENUMERATOR, DWCONST_ENUMERATOR) };
#undef DWCONST_ENUMERATOR

// The two fields of a pointer encoding below the indirect bit.
constexpr uint32_t dw_eh_pe_format_mask = 0x0f;
// The masked value is compared with the enumerators as it stands, without a shift: 0x9b & 0x70 is
// 0x10, DW_EH_PE_pcrel. Compare the whole field for equality and do not test single bits, since
// the applications are numbers and not flags: DW_EH_PE_datarel, 0x30, contains the bit of
// DW_EH_PE_pcrel, and DW_EH_PE_aligned, 0x50, contains it too. A result of zero means the value is
// used as it is. This mask, the format mask and DW_EH_PE_indirect do not overlap and together
// cover the byte: 0x0f | 0x70 | 0x80 is 0xff.
constexpr uint32_t dw_eh_pe_application_mask = 0x70;

#endif
