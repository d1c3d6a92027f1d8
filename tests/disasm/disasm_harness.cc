/*
 * Runs one instruction through the printer and returns its length, text and styled runs. dis_one
 * points a fresh context at the bytes and at a local capture, prepares the target once the fields
 * are set, and then calls the entry for the wanted syntax.
 */
#include "disasm_harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int capture_plain(void *stream, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  auto *cap = static_cast<dis_capture *>(stream);
  cap->text += buf;
  cap->runs.emplace_back(-1, buf);
  return n;
}

int capture_styled(void *stream, insn_text_style style, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  auto *cap = static_cast<dis_capture *>(stream);
  cap->text += buf;
  // Empty styled runs are dropped, so expected lists need not name them; plain output goes in as
  // style -1.
  if (buf[0]) cap->runs.emplace_back((int)style, buf);
  return n;
}

}  // namespace

std::vector<uint8_t> dis_hex(const std::string &hex) {
  std::vector<uint8_t> out;
  unsigned v;
  const char *p = hex.c_str();
  int used;
  // %n does not count towards sscanf's result, so 1 means a byte was read; the first non-hex
  // character ends the loop.
  while (sscanf(p, " %2x%n", &v, &used) == 1) {
    out.push_back((uint8_t)v);
    p += used;
  }
  return out;
}

dis_result dis_one(const std::vector<uint8_t> &bytes, int mode, const char *options, int syntax, uint64_t vma) {
  dis_result r;
  dis_capture cap;
  dis_context_init(&r.ctx, &cap, capture_plain, capture_styled);
  r.ctx.arch_code = 8;
  r.ctx.machine_bits = mode == 16 ? 2 : mode == 32 ? 4 : 8;
  r.ctx.code_bytes = bytes.data();
  r.ctx.code_bytes_len = bytes.size();
  r.ctx.code_bytes_vma = vma;
  std::string opts = options ? options : "";
  r.ctx.option_text = options ? opts.data() : nullptr;
  dis_prepare_target(&r.ctx);
  if (syntax == 0)
    r.length = x86_show_insn_att(vma, &r.ctx);
  else if (syntax == 1)
    r.length = x86_show_insn_intel(vma, &r.ctx);
  else
    r.length = x86_show_insn(vma, &r.ctx);
  // opts is local, and the context is returned to the caller.
  r.ctx.option_text = nullptr;
  r.text = cap.text;
  r.runs = cap.runs;
  return r;
}
