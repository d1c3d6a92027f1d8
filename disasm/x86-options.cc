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
#include <cstring>

#include "disasm/x86-dis.h"

void x86_parse_options(x86_decode_state *s, const char *text) {
  const char *p = text;
  while (p && *p) {
    const char *word = p;
    // Every word but the first letter's few candidates fails on that letter;
    // the text is read for each instruction, so the others are not tried.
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

