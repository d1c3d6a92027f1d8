// Random bytes through x86_show_insn: the first byte picks the mode, syntax,
// options and output form (printf-style, text runs, joined text); the rest
// is decoded instruction by instruction to its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disasm/disasm.h"

namespace {

int sink_plain(void *, const char *, ...) { return 0; }
int sink_styled(void *, insn_text_style, const char *, ...) { return 0; }
void sink_address(uint64_t, dis_context *) {}

// Reads every byte of a run, so that a run reaching past its text is caught.
volatile unsigned sink_sum;
int sink_text(void *, insn_text_style style, const char *text, size_t len) {
  unsigned sum = (unsigned)style;
  for (size_t i = 0; i < len; i++) sum += (unsigned char)text[i];
  sink_sum = sum;
  return (int)len;
}

const char *const option_sets[] = {nullptr, "intel", "suffix", "intel-mnemonic", "addr16,data16",
                                   "intel64", "amd64,intel", "addr32"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  uint8_t sel = data[0];
  // The bytes live in their own allocation so that an over-read is caught.
  std::vector<uint8_t> code(data + 1, data + size);
  dis_context ctx;
  dis_context_init(&ctx, nullptr, sink_plain, sink_styled);
  ctx.show_address_fn = sink_address;
  if (((sel >> 5) & 3) == 1) dis_set_text_output(&ctx, sink_text);
  if (((sel >> 5) & 3) == 2) dis_set_joined_text_output(&ctx, sink_text);
  ctx.arch_code = 8;
  static const uint64_t machines[4] = {2, 4, 8, 9};
  ctx.machine_bits = machines[sel & 3];
  char opts[32] = {0};
  if (option_sets[(sel >> 2) & 7]) strcpy(opts, option_sets[(sel >> 2) & 7]);
  ctx.option_text = opts[0] ? opts : nullptr;
  ctx.code_bytes = code.data();
  ctx.code_bytes_len = code.size();
  ctx.code_bytes_vma = 0x400000;
  uint64_t pc = ctx.code_bytes_vma;
  uint64_t end = pc + code.size();
  while (pc < end) {
    int n = x86_show_insn(pc, &ctx);
    if (n <= 0) break;
    pc += (uint64_t)n;
  }
  return 0;
}
