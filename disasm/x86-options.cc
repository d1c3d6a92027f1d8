// -M options of the x86 printer: the words of the option text that set the
// mode, the address and operand sizes, the syntax and the ISA an instruction
// is decoded with, and the help text of those options. The decode walk
// chooses the mode from the machine number first (x86_choose_mode, inline
// in x86-dis.h) and reads the words over it.
//
// Traps: options are read per instruction from the context's option text
// (commas between words, as dis_tidy_option_string leaves it) and matched
// by their leading letters; an unknown word is passed over. The addr16/32/64
// words that do not fit the mode are ignored.
//
// Speed: a run hands every instruction the same text, so what the words
// made of the starting mode is kept (per thread) with the text's contents;
// the words are read again only when the contents or the mode they start
// from differ.
#include <cstring>

#include "disasm/x86-dis.h"

namespace {

void x86_read_option_words(x86_decode_state *s, const char *text) {
  const char *p = text;
  while (p && *p) {
    const char *word = p;
    // Every word but the first letter's few candidates fails on that letter;
    // the text is read again whenever it changes, so the others are not
    // tried.
    char first = *word;
    auto is = [&](const char *kw) {
      if (kw[0] != first) return false;
      for (int k = 1; kw[k] != '\0'; k++)
        if (word[k] != kw[k]) return false;
      return true;
    };
    if (is("amd64")) {
      s->isa = 1;
    } else if (is("intel64")) {
      s->isa = 2;
    } else if (is("x86-64")) {
      s->mode = 2;
      s->sizeflag |= X86_AFLAG | X86_DFLAG;
    } else if (is("i386")) {
      s->mode = 1;
      s->sizeflag |= X86_AFLAG | X86_DFLAG;
    } else if (is("i8086")) {
      s->mode = 0;
      s->sizeflag &= ~(X86_AFLAG | X86_DFLAG);
    } else if (is("intel")) {
      if (strncmp(word + 5, "-mnemonic", 9) == 0)
        s->intel_mnemonic = true;
      else
        s->intel = true;
    } else if (is("att")) {
      s->intel = false;
      if (strncmp(word + 3, "-mnemonic", 9) == 0) s->intel_mnemonic = false;
    } else if (is("addr")) {
      if (s->mode == 2) {
        if (word[4] == '3' && word[5] == '2')
          s->sizeflag &= ~X86_AFLAG;
        else if (word[4] == '6' && word[5] == '4')
          s->sizeflag |= X86_AFLAG;
      } else {
        if (word[4] == '1' && word[5] == '6')
          s->sizeflag &= ~X86_AFLAG;
        else if (word[4] == '3' && word[5] == '2')
          s->sizeflag |= X86_AFLAG;
      }
    } else if (is("data")) {
      if (word[4] == '3' && word[5] == '2')
        s->sizeflag |= X86_DFLAG;
      else if (word[4] == '1' && word[5] == '6')
        s->sizeflag &= ~X86_DFLAG;
    } else if (is("suffix")) {
      s->sizeflag |= X86_SUFFIX;
    }
    p = strchr(p, ',');
    if (p) p++;
  }
}

// The last option text read and the state it was read over and into.
struct x86_option_memo {
  char copy[64];  // the text's contents, NUL-terminated
  int mode_in, sizeflag_in;
  bool intel_in;
  int mode, sizeflag, isa;
  bool intel, intel_mnemonic;
  bool valid;
};

thread_local x86_option_memo option_memo;

// TEXT holds the contents COPY holds (both NUL-terminated).
bool x86_same_text(const char *copy, const char *text) {
  for (;; copy++, text++) {
    if (*copy != *text) return false;
    if (*copy == '\0') return true;
  }
}

}  // namespace

void x86_parse_options(x86_decode_state *s, const char *text) {
  x86_option_memo &m = option_memo;
  if (m.valid && m.mode_in == s->mode && m.sizeflag_in == s->sizeflag && m.intel_in == s->intel &&
      s->isa == 0 && !s->intel_mnemonic && x86_same_text(m.copy, text)) {
    s->mode = m.mode;
    s->sizeflag = m.sizeflag;
    s->isa = m.isa;
    s->intel = m.intel;
    s->intel_mnemonic = m.intel_mnemonic;
    return;
  }
  m.valid = false;
  int mode_in = s->mode, sizeflag_in = s->sizeflag;
  bool intel_in = s->intel;
  bool fresh = s->isa == 0 && !s->intel_mnemonic;
  x86_read_option_words(s, text);
  size_t len = strlen(text);
  if (!fresh || len >= sizeof m.copy) return;
  memcpy(m.copy, text, len + 1);
  m.mode_in = mode_in;
  m.sizeflag_in = sizeflag_in;
  m.intel_in = intel_in;
  m.mode = s->mode;
  m.sizeflag = s->sizeflag;
  m.isa = s->isa;
  m.intel = s->intel;
  m.intel_mnemonic = s->intel_mnemonic;
  m.valid = true;
}

void x86_print_option_help(FILE *stream) {
  fprintf(stream, "\nThe following i386/x86-64 specific disassembler options are supported for use\n"
                  "with the -M switch (multiple options should be separated by commas):\n");
  fprintf(stream, "  x86-64      Disassemble in 64bit mode\n");
  fprintf(stream, "  i386        Disassemble in 32bit mode\n");
  fprintf(stream, "  i8086       Disassemble in 16bit mode\n");
  fprintf(stream, "  att         Display instruction in AT&T syntax\n");
  fprintf(stream, "  intel       Display instruction in Intel syntax\n");
  fprintf(stream, "  att-mnemonic  (AT&T syntax only)\n"
                  "              Display instruction with AT&T mnemonic\n");
  fprintf(stream, "  intel-mnemonic  (AT&T syntax only)\n"
                  "              Display instruction with Intel mnemonic\n");
  fprintf(stream, "  addr64      Assume 64bit address size\n");
  fprintf(stream, "  addr32      Assume 32bit address size\n");
  fprintf(stream, "  addr16      Assume 16bit address size\n");
  fprintf(stream, "  data32      Assume 32bit data size\n");
  fprintf(stream, "  data16      Assume 16bit data size\n");
  fprintf(stream, "  suffix      Always display instruction suffix in AT&T syntax\n");
  fprintf(stream, "  amd64       Display instruction in AMD64 ISA\n");
  fprintf(stream, "  intel64     Display instruction in Intel64 ISA\n");
}

