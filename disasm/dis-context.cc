// The disassembler interface record: initialisation with its default
// callbacks, printer choice by architecture number, the per-target set-up and
// the -M option-string helpers.
//
// Trap: the default reader works in addressable units (octets_per_unit), and
// its bounds are checked by subtraction so that a hostile address near the
// top of the 64-bit range cannot wrap around the checks.
#include "disasm/disasm.h"

#include <cstdlib>
#include <cstring>

#include "vek/libvek.h"

namespace {

constexpr uint32_t DIS_ARCH_I386 = 8;
constexpr uint32_t DIS_ARCH_IAMCU = 9;

bool dis_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

void dis_context_init(dis_context *ctx, void *stream, dis_plain_out_fn plain, dis_styled_out_fn styled) {
  memset(ctx, 0, sizeof *ctx);
  ctx->out_plain = plain;
  ctx->out_styled = styled;
  ctx->out_stream = stream;
  ctx->data_byte_order = DIS_ORDER_UNKNOWN;
  ctx->code_byte_order = DIS_ORDER_UNKNOWN;
  ctx->raw_byte_order = DIS_ORDER_UNKNOWN;
  ctx->octets_per_unit = 1;
  ctx->fetch_bytes_fn = dis_read_from_buffer;
  ctx->fetch_error_fn = dis_report_memory_error;
  ctx->show_address_fn = dis_print_plain_address;
  ctx->find_symbol_fn = dis_no_symbol_at;
  ctx->symbol_ok_fn = dis_any_symbol_valid;
}

void dis_set_output(dis_context *ctx, void *stream, dis_plain_out_fn plain, dis_styled_out_fn styled) {
  ctx->out_stream = stream;
  ctx->out_plain = plain;
  ctx->out_styled = styled;
  ctx->out_styled_text = nullptr;
  ctx->joined_text = false;
}

void dis_set_text_output(dis_context *ctx, dis_styled_text_fn text) {
  ctx->out_styled_text = text;
  ctx->joined_text = false;
}

void dis_set_joined_text_output(dis_context *ctx, dis_styled_text_fn text) {
  ctx->out_styled_text = text;
  ctx->joined_text = text != nullptr;
}

insn_printer_fn dis_pick_printer(uint32_t arch, bool big_endian, uint64_t machine, vek *object) {
  if (arch == DIS_ARCH_I386 || arch == DIS_ARCH_IAMCU) return x86_show_insn;
  return nullptr;
}

void dis_prepare_target(dis_context *ctx) {
  if (ctx == nullptr) return;
  if (ctx->arch_code == DIS_ARCH_I386 || ctx->arch_code == DIS_ARCH_IAMCU) ctx->emits_styles = true;
}

void dis_finish_target(dis_context *ctx) {}

void dis_print_option_help(FILE *stream) { x86_print_option_help(stream); }

char *dis_tidy_option_string(char *text) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  while (len > 0 && (dis_is_space(text[len - 1]) || text[len - 1] == ',')) text[--len] = '\0';
  if (len == 0) return nullptr;
  for (size_t i = 0; i < len; i++)
    if (dis_is_space(text[i])) text[i] = ',';
  // Squeeze in place: drop leading commas and collapse runs of commas.
  size_t out = 0;
  for (size_t i = 0; i < len; i++) {
    if (text[i] == ',' && (out == 0 || text[out - 1] == ',')) continue;
    text[out++] = text[i];
  }
  text[out] = '\0';
  return out == 0 ? nullptr : text;
}

int dis_compare_option(const char *a, const char *b) {
  for (;; a++, b++) {
    int ca = *a == ',' ? 0 : (unsigned char)*a;
    int cb = *b == ',' ? 0 : (unsigned char)*b;
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

void dis_assert_fail(const char *file, int line) {
  _vek_report_error("assertion fail %s:%d", file, line);
  _vek_report_error("Please report this bug");
  abort();
}

int dis_read_from_buffer(uint64_t address, uint8_t *dest, uint32_t length, dis_context *ctx) {
  uint64_t unit = ctx->octets_per_unit ? ctx->octets_per_unit : 1;
  // One-octet units (every x86 file) need no divisions; this runs for every
  // few bytes of every instruction.
  uint64_t units = unit == 1 ? ctx->code_bytes_len : ctx->code_bytes_len / unit;
  uint64_t want = unit == 1 ? length : length / unit;
  if (address < ctx->code_bytes_vma) return DIS_ERR_OUT_OF_BOUNDS;
  uint64_t off = address - ctx->code_bytes_vma;
  if (off > units || want > units - off) return DIS_ERR_OUT_OF_BOUNDS;
  if (ctx->stop_address != 0 && (address >= ctx->stop_address || want > ctx->stop_address - address))
    return DIS_ERR_OUT_OF_BOUNDS;
  // A length that is not a whole number of units must still stay inside the bytes.
  if (off * unit > ctx->code_bytes_len || length > ctx->code_bytes_len - off * unit) return DIS_ERR_OUT_OF_BOUNDS;
  // Instruction printers ask for a few bytes at a time.
  const uint8_t *src = ctx->code_bytes + off * unit;
  if (length <= 16) {
    for (uint32_t i = 0; i < length; i++) dest[i] = src[i];
  } else {
    memcpy(dest, src, length);
  }
  return 0;
}

void dis_report_memory_error(int error, uint64_t address, dis_context *ctx) {
  if (error == DIS_ERR_OUT_OF_BOUNDS)
    ctx->out_plain(ctx->out_stream, "Address 0x%lx is out of bounds.\n", (unsigned long)address);
  else
    ctx->out_plain(ctx->out_stream, "Unknown error %d\n", error);
}

void dis_print_plain_address(uint64_t address, dis_context *ctx) {
  ctx->out_plain(ctx->out_stream, "0x%08lx", (unsigned long)address);
}

vek_symbol_record *dis_no_symbol_at(uint64_t address, dis_context *ctx) { return nullptr; }

bool dis_any_symbol_valid(vek_symbol_record *symbol, dis_context *ctx) { return true; }
