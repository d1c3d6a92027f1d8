// The disassembler interface: one record (dis_context) through which a
// caller hands a printer the bytes, its callbacks and its output functions,
// the style codes that travel with the printed text, the choice of printer by
// architecture and the -M option-string helpers.
//
// The record belongs to the caller; a printer writes into it only the
// per-instruction fields (printer_state, raw_bytes_per_line, the
// instruction-info fields) and keeps nothing across calls.
#ifndef DISASM_DISASM_H
#define DISASM_DISASM_H

#include <cstdint>
#include <cstdio>

#include "vek/vek.h"

enum insn_text_style : int {
  ITS_PLAIN = 0,
  ITS_MNEMONIC = 1,
  ITS_MNEMONIC_PART = 2,
  ITS_DIRECTIVE = 3,
  ITS_REGISTER = 4,
  ITS_IMMEDIATE = 5,
  ITS_ADDRESS = 6,
  ITS_ADDRESS_OFFSET = 7,
  ITS_SYMBOL = 8,
  ITS_COMMENT = 9,
};

struct dis_context;

using dis_plain_out_fn = int (*)(void *stream, const char *format, ...);
using dis_styled_out_fn = int (*)(void *stream, insn_text_style style, const char *format, ...);
// One styled run as text and length (not NUL-terminated), no format: the
// optional faster form of dis_styled_out_fn("%.*s") for callers that set it.
using dis_styled_text_fn = int (*)(void *stream, insn_text_style style, const char *text, size_t len);
using dis_fetch_bytes_fn = int (*)(uint64_t address, uint8_t *dest, uint32_t length, dis_context *ctx);
using dis_fetch_error_fn = void (*)(int error, uint64_t address, dis_context *ctx);
using dis_show_address_fn = void (*)(uint64_t address, dis_context *ctx);
using dis_find_symbol_fn = vek_symbol_record *(*)(uint64_t address, dis_context *ctx);
using dis_symbol_ok_fn = bool (*)(vek_symbol_record *symbol, dis_context *ctx);

// run_flags bits.
constexpr uint64_t DIS_RUN_WIDE = 1ull << 28;
constexpr uint64_t DIS_RUN_USER_MACHINE = 1ull << 29;
constexpr uint64_t DIS_RUN_ALL_SECTIONS = 1ull << 30;
constexpr uint64_t DIS_RUN_RELOC_INSIDE = 1ull << 31;

// Byte-order codes of data_byte_order, code_byte_order and raw_byte_order.
constexpr uint32_t DIS_ORDER_BIG = 0;
constexpr uint32_t DIS_ORDER_LITTLE = 1;
constexpr uint32_t DIS_ORDER_UNKNOWN = 2;

// insn_kind values.
constexpr uint32_t DIS_INSN_NOT_BRANCH = 0;
constexpr uint32_t DIS_INSN_JUMP = 2;
constexpr uint32_t DIS_INSN_COND_JUMP = 3;
constexpr uint32_t DIS_INSN_CALL = 4;

// Error code of dis_read_from_buffer for a read outside the bytes.
constexpr int DIS_ERR_OUT_OF_BOUNDS = 5;

struct dis_context {
  dis_plain_out_fn out_plain;
  dis_styled_out_fn out_styled;
  void *out_stream;
  void *owner_data;
  uint32_t obj_flavour;
  uint32_t arch_code;
  uint64_t machine_bits;
  uint32_t data_byte_order;
  uint32_t code_byte_order;
  vek_section_record *cur_section;
  vek_symbol_record **here_symbols;
  int32_t here_symbol_count;
  vek_symbol_record **sorted_syms;
  int32_t sorted_sym_index;
  int32_t sorted_sym_count;
  uint64_t run_flags;
  vek_reloc **dyn_relocs;
  int64_t dyn_reloc_count;
  void *printer_state;
  dis_fetch_bytes_fn fetch_bytes_fn;
  dis_fetch_error_fn fetch_error_fn;
  dis_show_address_fn show_address_fn;
  dis_find_symbol_fn find_symbol_fn;
  dis_symbol_ok_fn symbol_ok_fn;
  const uint8_t *code_bytes;
  uint64_t code_bytes_vma;
  uint64_t code_bytes_len;
  int32_t raw_bytes_per_line;
  int32_t raw_bytes_per_group;
  uint32_t raw_byte_order;
  uint32_t octets_per_unit;
  uint32_t zero_run_min;
  uint32_t zero_run_min_at_end;
  bool wants_relocs;
  uint8_t info_valid;
  uint8_t delay_slot_count;
  uint8_t access_size;
  uint32_t insn_kind;
  uint64_t branch_target;
  uint64_t branch_target2;
  char *option_text;
  uint64_t stop_address;
  uint64_t stop_section_offset;
  bool emits_styles;
  // Optional (null by default): when set, the x86 printer hands its styled
  // runs here instead of to out_styled with "%.*s"; the text and the runs are
  // the same. dis_set_output clears it, so set it after choosing the output.
  dis_styled_text_fn out_styled_text;
  // Set with out_styled_text by dis_set_joined_text_output when the caller
  // ignores the styles: the x86 printer then hands an instruction over as
  // few runs as it can (all its text up to a shown address is one run), the
  // same text in the same order. dis_set_output and dis_set_text_output
  // clear it.
  bool joined_text;
};

// A printer of one instruction: bytes used (at least 1), or -1 when not even
// the first byte could be read.
using insn_printer_fn = int32_t (*)(uint64_t address, dis_context *ctx);

void dis_context_init(dis_context *ctx, void *stream, dis_plain_out_fn plain, dis_styled_out_fn styled);
void dis_set_output(dis_context *ctx, void *stream, dis_plain_out_fn plain, dis_styled_out_fn styled);
void dis_set_text_output(dis_context *ctx, dis_styled_text_fn text);
void dis_set_joined_text_output(dis_context *ctx, dis_styled_text_fn text);
insn_printer_fn dis_pick_printer(uint32_t arch, bool big_endian, uint64_t machine, vek *object);
void dis_prepare_target(dis_context *ctx);
void dis_finish_target(dis_context *ctx);
void dis_print_option_help(FILE *stream);
char *dis_tidy_option_string(char *text);
int dis_compare_option(const char *a, const char *b);
// The disassembler's one report of an internal error (a table or template
// that the printer cannot follow, never something the input can cause):
// "assertion fail FILE:LINE" and "Please report this bug" through the
// library's error reporter, then the process ends.
[[noreturn]] void dis_assert_fail(const char *file, int line);
#define DIS_INTERNAL_ERROR() dis_assert_fail(__FILE_NAME__, __LINE__)

// The default callbacks of dis_context_init.
int dis_read_from_buffer(uint64_t address, uint8_t *dest, uint32_t length, dis_context *ctx);
void dis_report_memory_error(int error, uint64_t address, dis_context *ctx);
void dis_print_plain_address(uint64_t address, dis_context *ctx);
vek_symbol_record *dis_no_symbol_at(uint64_t address, dis_context *ctx);
bool dis_any_symbol_valid(vek_symbol_record *symbol, dis_context *ctx);

// The x86 printers.
int32_t x86_show_insn(uint64_t address, dis_context *ctx);
int32_t x86_show_insn_att(uint64_t address, dis_context *ctx);
int32_t x86_show_insn_intel(uint64_t address, dis_context *ctx);
int32_t x86_decode_and_print(uint64_t address, dis_context *ctx, int syntax);
void x86_print_option_help(FILE *stream);
// Formats one piece of text and hands its styled runs to out_styled.
int x86_emit_styled(dis_context *ctx, insn_text_style style, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
