// Prefixes of the x86 printer, the rarer paths: prefix names, and the
// prefixes printed alone when no instruction follows them. The steps the
// decode walk takes for every instruction are inline in x86-prefixes.h.
#include "disasm/x86-prefixes.h"

// Stops at the first zero entry and returns the list's count as the length. For 48 66 in 64-bit
// mode, x86_read_prefixes breaks off before listing 66, so this prints "rex.W" and returns 1.
int32_t x86_print_bogus_prefixes(x86_decode_state *s) {
  for (int i = 0; i < s->npending && s->pending[i]; i++)
    x86_emit_styled(s->ctx, ITS_MNEMONIC, "%s%s", i == 0 ? "" : " ",
                    x86_prefix_name(s->mode, s->pending[i], s->sizeflag));
  return s->npending;
}

const char *x86_prefix_name(int mode, int byte, int sizeflag) {
  static const char *const rex_names[16] = {"rex",    "rex.B",   "rex.X",   "rex.XB",  "rex.R",   "rex.RB",
                                            "rex.RX", "rex.RXB", "rex.W",   "rex.WB",  "rex.WX",  "rex.WXB",
                                            "rex.WR", "rex.WRB", "rex.WRX", "rex.WRXB"};
  // The low four bits (W=8, R=4, X=2, B=1) index the table: 0x4d gives 13, "rex.WRB".
  if (byte >= 0x40 && byte <= 0x4f) return rex_names[byte - 0x40];
  switch (byte) {
    case 0xf3: return "repz";
    case 0xf2: return "repnz";
    case 0xf0: return "lock";
    case 0x2e: return "cs";
    case 0x36: return "ss";
    case 0x3e: return "ds";
    case 0x26: return "es";
    case 0x64: return "fs";
    case 0x65: return "gs";
    // Named for the size it switches to, so a set flag, meaning 32-bit data, gives "data16".
    case 0x66: return (sizeflag & X86_DFLAG) ? "data16" : "data32";
    case 0x67:
      if (mode == 2) return (sizeflag & X86_AFLAG) ? "addr32" : "addr64";
      return (sizeflag & X86_AFLAG) ? "addr16" : "addr32";
    case 0xd5: return "rex2";
    case 0x9b: return "fwait";
    case 1: return "rep";
    case 2: return "xacquire";
    case 3: return "xrelease";
    case 4: return "bnd";
    case 5: return "notrack";
    // x86_print_prefixes skips a null name, but the other printers pass it straight to "%s", so
    // each byte put in pending needs a case here.
    default: return nullptr;
  }
}

int32_t x86_print_lone_fwait(x86_decode_state *s) {
  // FWAIT itself is not in pending: 66 9b leaves one entry with fwait_pos 1, giving "data16 fwait"
  // and length 2.
  for (int i = 0; i < s->npending && i < s->fwait_pos && s->pending[i]; i++)
    x86_emit_styled(s->ctx, ITS_MNEMONIC, "%s ", x86_prefix_name(s->mode, s->pending[i], s->sizeflag));
  x86_emit_styled(s->ctx, ITS_MNEMONIC, "fwait");
  return s->fwait_pos + 1;
}
