// Mnemonic templates of the x86 printer: a row's template expanded into the
// mnemonic text, with its size-suffix letters, syntax alternatives and
// two-letter macros worked out from the prefixes, REX bits and options of
// the instruction.
//
// Template characters: letters other than upper case, and punctuation other
// than those below, stand for themselves. "{att|intel}" picks a syntax
// alternative; '!' negates the next macro letter; an upper-case letter, '^'
// or '@' is a one-letter macro; '%' and two upper-case letters a two-letter
// one. A template the printer cannot follow is a table fault, reported as
// an internal error.
//
// Traps: a macro that reads a prefix or REX bit marks it used, so that it is
// not printed again before the mnemonic; the mnemonic text is bounded by
// X86_OPBUF and its NUL is written once the whole template is done.
#include <cstring>

#include "disasm/x86-dis.h"

namespace {

// An opcode without a ModRM byte counts as no memory form, whatever mod holds; macros that test
// this print their letter for it only under the suffix option.
bool x86_memory_form(x86_decode_state *s) { return s->need_modrm && s->mod != 3; }

// "T": size suffix from an operand-size prefix, or always with the suffix option.
void x86_macro_t(x86_decode_state *s, int sizeflag) {
  // REX.W outranks the operand-size prefix, so the prefix counts only with W clear. In mode 2 an
  // instruction without that prefix lands in the second branch and gets 'q', and only under the
  // suffix option. With the prefix, DFLAG clear and W clear, the letter is 'w' in either syntax.
  if ((!(s->rex & X86_REX_W) && (s->prefixes & X86_P_DATA)) || ((sizeflag & X86_SUFFIX) && s->mode != 2)) {
    x86_mnem_char(s, (sizeflag & X86_DFLAG) ? (s->intel ? 'd' : 'l') : 'w');
    x86_use_data(s);
  } else if (sizeflag & X86_SUFFIX) {
    x86_mnem_char(s, 'q');
  }
}

void x86_macro_p(x86_decode_state *s, bool neg, int sizeflag) {
  // Here 'p' replaces the size letter altogether: the return comes before the suffix and syntax
  // tests, so it is printed in both syntaxes and without the suffix option.
  if (neg && s->last_rex2 >= 0 && (s->rex & X86_REX_W)) {
    x86_mnem_char(s, 'p');
    s->rex2 |= 0x10;
    return;
  }
  // A register form, or any negated use, needs the suffix option. Other forms go on to
  // x86_macro_t, which may still print nothing when there is neither an operand-size prefix nor
  // that option.
  if ((s->mod == 3 || neg) && !(sizeflag & X86_SUFFIX)) return;
  if (neg && s->intel) return;
  x86_macro_t(s, sizeflag);
}

// Also serves "%LS" and "%LV", which put "abs" before it where needed. The operand-size prefix is
// marked only when W is clear, since with W set it did not choose the letter.
void x86_macro_s(x86_decode_state *s, int sizeflag) {
  if (s->intel) return;
  if (sizeflag & X86_SUFFIX) {
    if (s->rex & X86_REX_W) {
      x86_mnem_char(s, 'q');
    } else {
      x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'l' : 'w');
      x86_use_data(s);
    }
  }
}

// "%XE": an EVEX instruction that a VEX prefix could have encoded with the
// same text (the template's rest, REST, tells the W1 forms that go on with
// "%DQ", whose VEX form differs).
bool x86_evex_could_be_vex(const x86_decode_state *s, const char *rest) {
  // Each test names something VEX has no room for: the b bit, a length above 256 bits, registers
  // 16 to 31, or a mask register. evex_vprime is held so that true means a vvvv register below 16;
  // x86_opnd_vex_vvvv adds 16 when it is false.
  if (s->vex_len != 4 || s->evex_b || s->evex_ll > 1 || (s->rex2 & 7) || !s->evex_vprime || s->evex_aaa) return false;
  // With a register operand, EVEX uses X as the high bit of the register number, which would
  // select 16 to 31. With a memory operand X extends the index as it does in VEX, so it does not
  // matter there.
  if (s->mod == 3 && (s->rex & X86_REX_X)) return false;
  if (s->vex_w && strstr(rest, "%DQ") != nullptr) return false;
  return true;
}

// Built at compile time so that the scan costs one load per character. The entry for NUL must be
// false, because the run copy in x86_expand_template has no other test for the end of the
// template.
struct x86_tmpl_class_table {
  bool literal[256];
  constexpr x86_tmpl_class_table() : literal() {
    for (int c = 0; c < 256; c++) literal[c] = x86_tmpl_is_literal(c);
  }
};

constexpr x86_tmpl_class_table x86_tmpl_class;

}  // namespace

// Intel syntax gets a letter only inside its own "{|}" alternative, which is what alt reports.
// REX.W is marked before the form is tested, so it counts as used even when a register form prints
// no letter.
void x86_macro_q(x86_decode_state *s, int sizeflag, bool alt) {
  if (s->intel && !alt) return;
  x86_mark_rex(s, X86_REX_W);
  if (x86_memory_form(s) || (sizeflag & X86_SUFFIX)) {
    if (s->rex & X86_REX_W) {
      x86_mnem_char(s, 'q');
    } else {
      x86_mnem_char(s, (sizeflag & X86_DFLAG) ? (s->intel ? 'd' : 'l') : 'w');
      x86_use_data(s);
    }
  }
}

// Unlike most size macros this one prints a letter whatever the suffix option, because the letter
// is part of the name.
void x86_macro_r(x86_decode_state *s, int sizeflag, bool last) {
  x86_mark_rex(s, X86_REX_W);
  if (s->rex & X86_REX_W)
    x86_mnem_char(s, 'q');
  else if (sizeflag & X86_DFLAG)
    x86_mnem_char(s, s->intel ? 'd' : 'l');
  else
    x86_mnem_char(s, 'w');
  // Completes the Intel names that end in "de" or "qe", such as cwde and cdqe. The 16-bit form
  // stays at 'w', as in cbw, and an R with more template after it gets no 'e'.
  if (s->intel && last && ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG))) x86_mnem_char(s, 'e');
  if (!(s->rex & X86_REX_W)) x86_use_data(s);
}

// One pass over the template, appending to whatever mnem already holds. Two states carry between
// characters: neg, set by '!' for the next macro, and alt, true while inside the Intel half of a
// "{att|intel}" pair.
void x86_expand_template(x86_decode_state *s, const char *tmpl, int sizeflag) {
  bool neg = false;
  bool alt = false;
  for (const char *p = tmpl; *p; p++) {
    char c = *p;
    if (x86_tmpl_class.literal[(uint8_t)c]) {
      if (s->evex_variant == 1 && !s->evex_no_auto) {
        // A promoted legacy instruction that the legacy encoding could
        // express is marked before its first letter.
        s->evex_no_auto = true;
        // The flag above is set first, so the marker is considered once per instruction, at the
        // first literal run. The b bit, which x86_opnd_vex_vvvv prints as a new destination, or a
        // low rex2 bit leaves the text unmarked.
        if (!s->evex_b && (s->rex2 & 7) == 0) x86_mnem_append(s, "{evex} ");
      }
      // A run of letters copied as they are.
      int len = s->mnem_len;
      // The length is read only after the marker may have been appended; read earlier, the run
      // would overwrite it.
      char *out = s->mnem;
      do {
        // Letters beyond the buffer are dropped while p still advances, so a long template is cut
        // short but parsed to its end. The last byte stays free for the NUL.
        if (len < X86_OPBUF - 1) out[len++] = *p;
        p++;
      } while (x86_tmpl_class.literal[(uint8_t)*p]);
      s->mnem_len = len;
      // The run stopped on the first character that is not literal; stepping back lets the loop's
      // own increment land on it.
      p--;
      neg = false;
      continue;
    }
    switch (c) {
      case '{':
        // For AT&T the brace is simply passed over and the first alternative expands as ordinary
        // template, until '|' skips the second. For Intel the first alternative is skipped here.
        // The scans look for the next '|' or '}', so pairs cannot be nested.
        if (s->intel) {
          while (*++p != '|')
            if (*p == '}' || *p == '\0') DIS_INTERNAL_ERROR();
          alt = true;
        }
        continue;
      case '|':
        while (*++p != '}')
          if (*p == '\0') DIS_INTERNAL_ERROR();
        alt = false;
        continue;
      case '}':
        alt = false;
        continue;
      case '!':
        // Braces and '|' leave the flag set, while a literal or a macro clears it, so '!' has to
        // stand directly before its macro or before the pair that holds it.
        neg = true;
        continue;
      default:
        break;
    }
    if (c == '%') {
      // The second letter is read only once the first has passed, so a template ending in '%' is
      // reported without reading beyond its NUL.
      if (!(p[1] >= 'A' && p[1] <= 'Z') || !(p[2] >= 'A' && p[2] <= 'Z')) DIS_INTERNAL_ERROR();
      char a = p[1], b = p[2];
      p += 2;
      if (a == 'L' && (b == 'B' || b == 'S' || b == 'V')) {
        // "%LV" goes by REX.W, the form with a full 64-bit immediate. "%LB" and "%LS" go by the
        // address size: in mode 2 without an address-size prefix the offset takes eight bytes.
        bool abs = b == 'V' ? (s->rex & X86_REX_W) != 0 : (s->mode == 2 && !(s->prefixes & X86_P_ADDR));
        if (abs) x86_mnem_append(s, "abs");
        if (b == 'B') {
          if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, 'b');
        } else {
          x86_macro_s(s, sizeflag);
        }
      } else if (a == 'L' && b == 'P') {
        if ((s->prefixes & X86_P_DATA) || (s->rex & X86_REX_W) || (sizeflag & X86_SUFFIX)) {
          x86_mark_rex(s, X86_REX_W);
          if (s->rex & X86_REX_W) {
            x86_mnem_char(s, 'q');
          } else {
            x86_mnem_char(s, (sizeflag & X86_DFLAG) ? (s->intel ? 'd' : 'l') : 'w');
            x86_use_data(s);
          }
        }
      } else if (a == 'L' && b == 'Q') {
        x86_mark_rex(s, X86_REX_W);
        // Negated, the macro is silent outside mode 2, and inside it W gives 'q' even without the
        // suffix option. Not negated, a register form prints only under that option, while a
        // memory form in mode 2 needs a letter to show the size: with W clear that is 'l', or 'd'
        // in Intel syntax.
        if (neg) {
          if (s->mode == 2) {
            if (s->rex & X86_REX_W)
              x86_mnem_char(s, 'q');
            else if (sizeflag & X86_SUFFIX)
              x86_mnem_char(s, s->intel ? 'd' : 'l');
          }
        } else if (!x86_memory_form(s) && s->need_modrm) {
          if (sizeflag & X86_SUFFIX) x86_mnem_char(s, (s->rex & X86_REX_W) ? 'q' : (s->intel ? 'd' : 'l'));
        } else {
          if (s->rex & X86_REX_W)
            x86_mnem_char(s, 'q');
          else if (s->mode == 2 || (sizeflag & X86_SUFFIX))
            x86_mnem_char(s, s->intel ? 'd' : 'l');
        }
      } else if (a == 'C' && b == 'C') {
        static const char *const cc[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                           "s", "ns", "p", "np", "l", "ge", "le", "g"};
        x86_mnem_append(s, cc[s->cond & 15]);
      } else if (a == 'X' && b == 'Y') {
        // 128 and 256 bits only: a 512-bit source leaves no doubt.
        if (!s->intel && s->vex_len && s->vex_length != 512 && (x86_memory_form(s) || (sizeflag & X86_SUFFIX)))
          x86_mnem_char(s, s->vex_length == 256 ? 'y' : 'x');
      } else if (a == 'D' && b == 'Q') {
        x86_mnem_char(s, s->vex_w ? 'q' : 'd');
      } else if (a == 'X' && b == 'W') {
        x86_mnem_char(s, s->vex_w ? 'd' : 's');
      } else if (a == 'B' && b == 'W') {
        x86_mnem_char(s, s->vex_w ? 'w' : 'b');
      } else if (a == 'X' && b == 'V') {
        if (s->vex_len) x86_mnem_append(s, "{vex} ");
      } else if (a == 'N' && b == 'E') {
        // Suppresses the automatic "{evex} " marker, so it works only ahead of the template's
        // first literal letter.
        s->evex_no_auto = true;
      } else if (a == 'X' && b == 'Z') {
        // The 512-bit length gets its letter here, where "%XY" stays silent.
        if (!s->intel && s->vex_len && (x86_memory_form(s) || (sizeflag & X86_SUFFIX)))
          x86_mnem_char(s, s->vex_length == 512 ? 'z' : s->vex_length == 256 ? 'y' : 'x');
      } else if (a == 'X' && (b == 'D' || b == 'S' || b == 'H' || b == 'B')) {
        // Element letters that one value of W alone allows.
        bool bad = b == 'D' ? (s->vex_len == 4 && !s->vex_w) : b == 'S' ? (s->vex_len == 4 && s->vex_w) : s->vex_w;
        // D and S object to W only under EVEX, while H and B reject W set under any encoding. The
        // string literal is split because a hex escape would otherwise swallow the style digit
        // after it.
        if (bad)
          x86_mnem_append(s, "\x02" "0\x02{bad}");
        else
          x86_mnem_append(s, b == 'D' ? "d" : b == 'S' ? "s" : b == 'H' ? "h" : "bf16");
      } else if (a == 'X' && b == 'E') {
        if (x86_evex_could_be_vex(s, p)) x86_mnem_append(s, "{evex} ");
      } else if (a == 'M' && b == 'E') {
        // A memory form is left unmarked here even where "%XE" would mark it.
        if (!x86_memory_form(s) && x86_evex_could_be_vex(s, p)) x86_mnem_append(s, "{evex} ");
      } else if (a == 'N' && b == 'F') {
        // When neither branch applies, evex_no_auto is left alone, so the automatic marker can
        // still be added at the next literal letter.
        if (s->evex_nf) {
          x86_mnem_append(s, "{nf} ");
          s->nf_used = true;
          s->evex_no_auto = true;
        } else if (s->evex_variant == 2 && (s->rex2 & 7) == 0 && s->evex_vprime) {
          x86_mnem_append(s, "{evex} ");
          s->evex_no_auto = true;
        }
      } else if (a == 'S' && b == 'C') {
        static const char *const sc[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                           "s", "ns", "t", "f", "l", "ge", "le", "g"};
        // Puts the EVEX payload byte back together, since its low four bits are the condition: V'
        // is bit 3 and aaa the rest. V' true with aaa 2 gives 10, which is "t"; "t" and "f" stand
        // where "%CC" has "p" and "np".
        int p2 = (s->evex_z ? 0x80 : 0) | (s->evex_ll << 5) | (s->evex_b ? 0x10 : 0) | (s->evex_vprime ? 8 : 0) |
                 s->evex_aaa;
        x86_mnem_append(s, sc[p2 & 15]);
        if (s->evex_b) x86_mnem_append(s, "\x02" "0\x02(bad)");
        s->nf_used = true;
        // The condition bits are not a mask, a zeroing bit or V'.
        s->evex_aaa = 0;
        s->evex_z = false;
        s->evex_vprime = true;
      } else if (a == 'D' && b == 'F') {
        static const char *const df[16] = {
            " {dfv=}",        " {dfv=cf}",         " {dfv=zf}",         " {dfv=zf, cf}",
            " {dfv=sf}",      " {dfv=sf, cf}",     " {dfv=sf, zf}",     " {dfv=sf, zf, cf}",
            " {dfv=of}",      " {dfv=of, cf}",     " {dfv=of, zf}",     " {dfv=of, zf, cf}",
            " {dfv=of, sf}",  " {dfv=of, sf, cf}", " {dfv=of, sf, zf}", " {dfv=of, sf, zf, cf}"};
        // vvvv is held already inverted, as a register number, so it is inverted back to get the
        // flag bits: of, sf, zf, cf from bit 3 down. A held value of 10 gives index 5, "sf, cf".
        x86_mnem_append(s, df[(~s->vvvv) & 15]);
        s->vvvv_used = true;
        s->vvvv = 0;  // the flags are not a register: the no-register check passes
      } else if (a == 'Z' && b == 'U') {
        if (s->evex_b) {
          x86_mnem_append(s, "zu");
          s->evex_b_used = true;
        }
      } else if (a == 'C' && b == 'F') {
        // Only b set with NF clear, a plain cmov with a new destination, goes without "cf". NF is
        // marked used by x86_opnd_cfcmov, not here.
        if (!(s->evex_b && !s->evex_nf)) x86_mnem_append(s, "cf");
      } else {
        DIS_INTERNAL_ERROR();
      }
      neg = false;
      continue;
    }
    if (!(c >= 'A' && c <= 'Z') && c != '^' && c != '@') {
      x86_mnem_char(s, c);
      neg = false;
      continue;
    }
    switch (c) {
      case 'A':
        if (!s->intel && (x86_memory_form(s) || (sizeflag & X86_SUFFIX))) x86_mnem_char(s, 'b');
        break;
      case 'B':
        if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, 'b');
        break;
      case 'C':
        if (s->intel && !alt) break;
        if ((s->prefixes & X86_P_DATA) || (sizeflag & X86_SUFFIX)) {
          if (sizeflag & X86_DFLAG)
            x86_mnem_char(s, s->intel ? 'd' : 'l');
          else
            x86_mnem_char(s, s->intel ? 'w' : 's');
          x86_use_data(s);
        }
        break;
      case 'D':
        if (s->intel || !(sizeflag & X86_SUFFIX)) break;
        x86_mark_rex(s, X86_REX_W);
        // Only the register form follows the operand size. A memory operand gets 'w' whatever the
        // prefixes say, and the operand-size prefix is then left unmarked.
        if (s->mod == 3) {
          if (s->rex & X86_REX_W) {
            x86_mnem_char(s, 'q');
          } else {
            x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'l' : 'w');
            x86_use_data(s);
          }
        } else {
          x86_mnem_char(s, 'w');
        }
        break;
      case 'E':
        // The letter belongs to the name, so the suffix option is not asked: jrcxz or jecxz in
        // mode 2, jecxz or jcxz elsewhere.
        if (s->mode == 2)
          x86_mnem_char(s, (sizeflag & X86_AFLAG) ? 'r' : 'e');
        else if (sizeflag & X86_AFLAG)
          x86_mnem_char(s, 'e');
        s->used_prefixes |= s->prefixes & X86_P_ADDR;
        break;
      case 'F':
        if (s->intel) break;
        if ((s->prefixes & X86_P_ADDR) || (sizeflag & X86_SUFFIX)) {
          if (sizeflag & X86_AFLAG)
            x86_mnem_char(s, s->mode == 2 ? 'q' : 'l');
          else
            x86_mnem_char(s, s->mode == 2 ? 'l' : 'w');
          s->used_prefixes |= s->prefixes & X86_P_ADDR;
        }
        break;
      case 'G':
        // A name that so far ends in 's', such as ins or outs, takes its letter even without the
        // suffix option. The length test comes first because an empty mnemonic has no last letter
        // to read. W gives 'l', not 'q'.
        if (s->intel || ((s->mnem_len == 0 || s->mnem[s->mnem_len - 1] != 's') && !(sizeflag & X86_SUFFIX))) break;
        x86_mnem_char(s, ((s->rex & X86_REX_W) || (sizeflag & X86_DFLAG)) ? 'l' : 'w');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case 'H':
        if (s->intel) break;
        // A branch hint needs exactly one of the two segment prefixes. With both present nothing
        // is printed and neither is marked used.
        if ((s->prefixes & (X86_P_CS | X86_P_DS)) == X86_P_CS || (s->prefixes & (X86_P_CS | X86_P_DS)) == X86_P_DS) {
          s->used_prefixes |= s->prefixes & (X86_P_CS | X86_P_DS);
          if (s->prefixes & X86_P_DS) {
            s->active_seg = X86_P_DS;
            x86_mnem_append(s, ",pt");
          } else {
            s->active_seg = X86_P_CS;
            x86_mnem_append(s, ",pn");
          }
        }
        break;
      case 'K':
        x86_mark_rex(s, X86_REX_W);
        x86_mnem_char(s, (s->rex & X86_REX_W) ? 'q' : 'd');
        break;
      case 'L':
        if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, (s->rex & X86_REX_W) ? 'q' : 'l');
        break;
      case 'M':
        // Prints 'r' when intel_mnemonic equals neg: plain 'M' adds it for AT&T mnemonics, "!M"
        // for Intel ones.
        if (s->intel_mnemonic != !neg) x86_mnem_char(s, 'r');
        break;
      case 'N':
        // The waiting form of an x87 instruction is the 'n' form behind an FWAIT byte, so the
        // prefix is absorbed by dropping the 'n', as in fstcw against fnstcw.
        if ((s->prefixes & X86_P_FWAIT) == 0)
          x86_mnem_char(s, 'n');
        else
          s->used_prefixes |= X86_P_FWAIT;
        break;
      case 'O':
        // Pairs with the letter 'R' prints: in Intel syntax 'q' then 'o' as in cqo, 'd' then 'q'
        // as in cdq, 'w' then 'd' as in cwd.
        x86_mark_rex(s, X86_REX_W);
        if (s->rex & X86_REX_W)
          x86_mnem_char(s, 'o');
        else if (s->intel && (sizeflag & X86_DFLAG))
          x86_mnem_char(s, 'q');
        else
          x86_mnem_char(s, 'd');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case '@':
        // In mode 2 the size is 64 bits unless an operand-size prefix takes effect, which needs W
        // clear and an isa other than 2. Just that case, and the other modes, go on to the rules
        // of 'P'.
        if (s->mode == 2 && (s->isa == 2 || (s->rex & X86_REX_W) || !(s->prefixes & X86_P_DATA))) {
          if (sizeflag & X86_SUFFIX) x86_mnem_char(s, 'q');
          break;
        }
        x86_macro_p(s, neg, sizeflag);
        break;
      case 'P':
        x86_macro_p(s, neg, sizeflag);
        break;
      case 'T':
        x86_macro_t(s, sizeflag);
        break;
      case 'Q':
        x86_macro_q(s, sizeflag, alt);
        break;
      case 'R':
        // Last means the final character of the whole template, so an R followed by a closing
        // brace does not count.
        x86_macro_r(s, sizeflag, p[1] == '\0');
        break;
      case 'S':
        x86_macro_s(s, sizeflag);
        break;
      case 'V':
        if (s->vex_len) x86_mnem_char(s, 'v');
        break;
      case 'W':
        // Names the source of a sign extension, half the size that 'R' gives: 'l', 'w' or 'b' in
        // AT&T syntax where 'R' prints 'q', 'l' or 'w'.
        x86_mark_rex(s, X86_REX_W);
        if (s->rex & X86_REX_W)
          x86_mnem_char(s, s->intel ? 'd' : 'l');
        else
          x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'w' : 'b');
        if (!(s->rex & X86_REX_W)) x86_use_data(s);
        break;
      case 'X':
        // Under VEX the operand-size prefix is encoded in the prefix itself, so vex_prefix is
        // tested in place of the prefix bits.
        if (s->vex_len ? s->vex_prefix == 0x66 : (s->prefixes & X86_P_DATA) != 0)
          x86_mnem_char(s, 'd');
        else
          x86_mnem_char(s, 's');
        x86_use_data(s);
        break;
      case 'Y':
        // Accepted and prints nothing; without its own case it would end in the internal error
        // below.
        break;
      case 'Z':
        // Forces the register form whatever ModRM says, and the change outlasts the template:
        // later macros and code that test mod see 3.
        s->mod = 3;
        if (!s->intel && (sizeflag & X86_SUFFIX)) x86_mnem_char(s, s->mode == 2 ? 'q' : 'l');
        break;
      case '^':
        if (s->intel) break;
        if (s->isa == 2 && (s->rex & X86_REX_W)) {
          x86_mark_rex(s, X86_REX_W);
          x86_mnem_char(s, 'q');
          break;
        }
        if ((s->prefixes & X86_P_DATA) || (sizeflag & X86_SUFFIX)) {
          x86_mnem_char(s, (sizeflag & X86_DFLAG) ? 'l' : 'w');
          x86_use_data(s);
        }
        break;
      default:
        DIS_INTERNAL_ERROR();
    }
    neg = false;
  }
  s->mnem[s->mnem_len] = '\0';
}


void x86_expand_mnemonic(x86_decode_state *s, const char *name, int sizeflag) {
  // This name skips the template parser. The marker makes x86_mnem_append set mnem_marked, and
  // that function also writes the NUL which x86_expand_template would otherwise supply.
  if (strcmp(name, "(bad)") == 0)
    x86_mnem_append(s, "\x02" "0\x02(bad)");
  else
    x86_expand_template(s, name, sizeflag);
}
