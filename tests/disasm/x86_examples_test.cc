// Decoder examples: byte strings with the expected text in AT&T and Intel
// syntax and the expected length, in 16-, 32- and 64-bit mode.
#include <gtest/gtest.h>

#include "disasm_harness.h"
#include "tests/support/params.h"

namespace {

// One row of the table and the whole specification of two tests. The Att and Intel tests each turn
// hex into bytes, decode them once with dis_one in the given mode and with the given options, then
// compare text and length. The rows are brace-initialised by position, so a change in the order of
// the fields changes the meaning of every row.
struct example {
  // Handed to dis_one unchanged; the rows use 16, 32 and 64.
  int mode;
  // May hold more bytes than the instruction takes, which lets a row show where decoding stops:
  // "9b 90" expects only the fwait, and the 90 is left over.
  const char *hex;
  // Bytes the decoder must report as used, not the number of bytes in hex. The row of fifteen 66
  // prefixes and a 90 expects 14.
  int length;
  // Compared character for character, padding after the mnemonic included. Unlike intel it must
  // not be null, because the Att test compares it with a std::string without a check.
  const char *att;
  const char *intel;  // null: not checked
  // Defaults to null so that most rows can end after intel. A row that sets it must still fill the
  // intel slot, with nullptr if need be, as the "intel-mnemonic" row does.
  const char *options = nullptr;
};

// The mode, the bytes and any -M options: a short name for the case.
void PrintTo(const example &c, std::ostream *os) {
  *os << c.mode << "-bit " << c.hex;
  // Without the options the two 32-bit "dc e1" rows would print alike, although they expect
  // different text.
  if (c.options) *os << " -M " << c.options;
}

// Every row is decoded as if it stood at address 0, so a relative target is the instruction length
// plus the displacement. The 16-bit "e9 20 00" gives 3 + 0x20 = 0x23; "8b 05 10 00 00 00" gives 6
// + 0x10 = 0x16, and the same with a 67 prefix is one byte longer and gives 0x17.
const example examples[] = {
    {64, "48 90", 2, "rex.W nop", "rex.W nop"},
    {64, "0f 1f 44 00 00", 5, "nopl   0x0(%rax,%rax,1)", "nop    DWORD PTR [rax+rax*1+0x0]"},
    {16, "8b 46 fe", 3, "mov    -0x2(%bp),%ax", "mov    ax,WORD PTR [bp-0x2]"},
    {32, "9b db e3", 3, "finit", "finit"},
    {32, "db e3", 2, "fninit", "fninit"},
    {32, "9b 90", 1, "fwait", "fwait"},
    {32, "66 66 90", 3, "data16 xchg %ax,%ax", "data16 xchg ax,ax"},
    {32, "66 90", 2, "xchg   %ax,%ax", "xchg   ax,ax"},
    {32, "f3 90", 2, "pause", "pause"},
    {32, "f2 90", 2, "repnz nop", "repnz nop"},
    {64, "41 66 90", 1, "rex.B", "rex.B"},
    {32, "66 66 66 66 66 66 66 66 66 66 66 66 66 66 66 90", 14,
     "data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16 data16", nullptr},
    {64, "0f", 1, ".byte 0xf", ".byte 0xf"},
    {32, "f2 e8 00 00 00 00", 6, "bnd call 0x00000006", "bnd call 0x00000006"},
    {64, "3e ff d0", 3, "notrack call *%rax", "notrack call rax"},
    {32, "dc e1", 2, "fsub   %st,%st(1)", "fsubr  st(1),st"},
    {32, "dc e1", 2, "fsubr  %st,%st(1)", nullptr, "intel-mnemonic"},
    {32, "8b 04 24", 3, "mov    (%esp),%eax", "mov    eax,DWORD PTR [esp]"},
    {32, "8b 04 65 00 00 00 00", 7, "mov    0x0(,%eiz,2),%eax", "mov    eax,DWORD PTR [eiz*2+0x0]"},
    {64, "8b 05 10 00 00 00", 6, "mov    0x10(%rip),%eax        # 0x00000016",
     "mov    eax,DWORD PTR [rip+0x10]        # 0x00000016"},
    {64, "67 8b 05 10 00 00 00", 7, "mov    0x10(%eip),%eax        # 0x00000017",
     "mov    eax,DWORD PTR [eip+0x10]        # 0x00000017"},
    {64, "6a ff", 2, "push   $0xffffffffffffffff", "push   0xffffffffffffffff"},
    {32, "6a ff", 2, "push   $0xffffffff", "push   0xffffffff"},
    {32, "0f 0f c1 9e", 4, "pfadd  %mm1,%mm0", "pfadd  mm0,mm1"},
    {32, "0f 0f c1 ff", 1, "(bad)", nullptr},
    {32, "2e 74 00", 3, "je,pn  0x00000003", "cs je  0x00000003"},
    {32, "0f c2 c1 00", 4, "cmpeqps %xmm1,%xmm0", "cmpeqps xmm0,xmm1"},
    {32, "0f c2 c1 09", 4, "cmpps  $0x9,%xmm1,%xmm0", "cmpps  xmm0,xmm1,0x9"},
    {32, "f0 0f 20 c0", 4, "mov    %cr8,%eax", "mov    eax,cr8"},
    {64, "e8 00 00 00 00", 5, "call   0x00000005", "call   0x00000005"},
    {64, "48 b8 88 77 66 55 44 33 22 11", 10, "movabs $0x1122334455667788,%rax", "movabs rax,0x1122334455667788"},
    {64, "c3", 1, "ret", "ret"},
    {32, "a4", 1, "movsb  %ds:(%esi),%es:(%edi)", "movs   BYTE PTR es:[edi],BYTE PTR ds:[esi]"},
    {32, "f3 a5", 2, "rep movsl %ds:(%esi),%es:(%edi)", "rep movs DWORD PTR es:[edi],DWORD PTR ds:[esi]"},
    {32, "98", 1, "cwtl", "cwde"},
    {64, "48 98", 2, "cltq", "cdqe"},
    {32, "99", 1, "cltd", "cdq"},
    {64, "48 63 c1", 3, "movslq %ecx,%rax", "movsxd rax,ecx"},
    {64, "0f 05", 2, "syscall", "syscall"},
    {32, "0f 01 c8", 3, "monitor %eax,%ecx,%edx", "monitor"},
    {64, "f3 0f 1e fa", 4, "endbr64", "endbr64"},
    {32, "d9 c9", 2, "fxch   %st(1)", "fxch   st(1)"},
    {32, "df e0", 2, "fnstsw %ax", "fnstsw ax"},
    {32, "dd 00", 2, "fldl   (%eax)", "fld    QWORD PTR [eax]"},
    {16, "e9 20 00", 3, "jmp    0x00000023", nullptr},
    {32, "c8 10 00 01", 4, "enter  $0x10,$0x1", "enter  0x10,0x1"},
    {64, "d5 08 01 c0", 4, "{rex2 0x8} add %rax,%rax", "{rex2 0x8} add rax,rax"},
    {64, "d5 11 01 c0", 4, "add    %eax,%r24d", "add    r24d,eax"},
    {64, "d5 00 a1 11 22 33 44 55 66 77 88", 11, "jmpabs $0x8877665544332211", "jmpabs 0x8877665544332211"},
    {64, "d5 00 70 00", 3, "(bad)", "(bad)"},
    {64, "d5 88 38 00", 1, "rex2", "rex2"},
    {64, "d5 08 50", 3, "pushp  %rax", "pushp  rax"},
    {64, "c6 f8 11", 3, "xabort $0x11", "xabort 0x11"},
    {16, "67 88 05 11 22 33 44", 7, "addr32 mov %al,0x44332211", "addr32 mov BYTE PTR ds:0x44332211,al"},
    {64, "67 8b 04 25 00 00 00 00", 8, "mov    0x0(,%eiz,1),%eax", "mov    eax,DWORD PTR [eiz*1+0x0]"},
    {64, "f0 0f c7 0f", 4, "lock cmpxchg8b (%rdi)", "lock cmpxchg8b QWORD PTR [rdi]"},
    {64, "f0 48 0f c7 0f", 5, "lock cmpxchg16b (%rdi)", "lock cmpxchg16b OWORD PTR [rdi]"},
    {64, "f2 f0 01 07", 4, "xacquire lock add %eax,(%rdi)", "xacquire lock add DWORD PTR [rdi],eax"},
    {64, "f3 88 07", 3, "xrelease mov %al,(%rdi)", "xrelease mov BYTE PTR [rdi],al"},
    {64, "0f ae 07", 3, "fxsave (%rdi)", "fxsave [rdi]"},
    {64, "48 0f ae 07", 4, "fxsave64 (%rdi)", "fxsave64 [rdi]"},
    {32, "0f 01 d0", 3, "xgetbv", "xgetbv"},
    {64, "0f 01 f8", 3, "swapgs", "swapgs"},
    {32, "0f 01 f8", 2, "(bad)", "(bad)"},
    {64, "66 0f 6f c1", 4, "movdqa %xmm1,%xmm0", "movdqa xmm0,xmm1"},
    {64, "0f 6f c1", 3, "movq   %mm1,%mm0", "movq   mm0,mm1"},
    {64, "f3 0f 10 01", 4, "movss  (%rcx),%xmm0", "movss  xmm0,DWORD PTR [rcx]"},
    {64, "f2 48 0f 2a c0", 5, "cvtsi2sd %rax,%xmm0", "cvtsi2sd xmm0,rax"},
    {64, "f2 48 0f 2a 00", 5, "cvtsi2sdq (%rax),%xmm0", "cvtsi2sd xmm0,QWORD PTR [rax]"},
    {32, "0f c8", 2, "bswap  %eax", "bswap  eax"},
    {32, "0f b6 c0", 3, "movzbl %al,%eax", "movzx  eax,al"},
    {32, "d9 ee", 2, "fldz", "fldz"},
    {32, "de f9", 2, "fdivrp %st,%st(1)", "fdivp  st(1),st"},
    // FRED returns: 64-bit mode only; the plain form stays clac.
    {64, "0f 01 ca", 3, "clac", "clac"},
    {64, "f3 0f 01 ca", 4, "eretu", "eretu"},
    {64, "f2 0f 01 ca", 4, "erets", "erets"},
    {64, "66 0f 01 ca", 3, "(bad)", "(bad)"},
    {32, "f3 0f 01 ca", 3, "(bad)", "(bad)"},
    {32, "f2 0f 01 ca", 3, "(bad)", "(bad)"},
    // Instruction prefetches: RIP-relative in 64-bit mode, otherwise the
    // operand-sized nop; no register form.
    {64, "0f 18 3d 00 00 00 00", 7, "prefetchit0 0x0(%rip)        # 0x00000007", "prefetchit0 BYTE PTR [rip+0x0]        # 0x00000007"},
    {64, "0f 18 35 10 00 00 00", 7, "prefetchit1 0x10(%rip)        # 0x00000017", "prefetchit1 BYTE PTR [rip+0x10]        # 0x00000017"},
    {64, "0f 18 38", 3, "nopl   (%rax)", "nop    DWORD PTR [rax]"},
    {64, "66 0f 18 38", 4, "nopw   (%rax)", "nop    WORD PTR [rax]"},
    {64, "48 0f 18 30", 4, "nopq   (%rax)", "nop    QWORD PTR [rax]"},
    {32, "0f 18 3d 00 00 00 00", 7, "nopl   0x0", "nop    DWORD PTR ds:0x0"},
    {16, "0f 18 35", 3, "nopw   (%di)", "nop    WORD PTR [di]"},
    // D6 is undefined in every mode.
    {32, "d6", 1, "(bad)", "(bad)"},
    {64, "d6", 1, "(bad)", "(bad)"},
};

// Holds no state; it only ties the row type to the two tests below, so each row runs on its own.
class X86Examples : public ::testing::TestWithParam<example> {};

// Syntax argument 0 selects AT&T. Both checks are EXPECT, so a wrong text does not hide a wrong
// length.
TEST_P(X86Examples, Att) {
  const example &e = GetParam();
  dis_result r = dis_one(dis_hex(e.hex), e.mode, e.options, 0);
  // The text is a std::string, so this compares characters and not pointers. The hex is added to
  // the message to identify the row.
  EXPECT_EQ(r.text, e.att) << e.hex;
  // Needed beside the text, since "(bad)" is expected with lengths 1, 2 and 3 in different rows.
  EXPECT_EQ(r.length, e.length) << e.hex;
}

// The same decode with syntax argument 1. Length does not depend on the syntax, so both tests
// check it against the same field.
TEST_P(X86Examples, Intel) {
  const example &e = GetParam();
  // A row without Intel text counts as passed here, not as skipped; its length is then checked by
  // the Att test alone.
  if (!e.intel) return;
  // The options apply here too, so a row with both options and Intel text expects that text under
  // those options.
  dis_result r = dis_one(dis_hex(e.hex), e.mode, e.options, 1);
  EXPECT_EQ(r.text, e.intel) << e.hex;
  EXPECT_EQ(r.length, e.length) << e.hex;
}

// ValuesIn copies the rows, but their pointers still refer to string literals, which live as long
// as the program. A new row in the table becomes two tests without further registration.
INSTANTIATE_TEST_SUITE_P(Table, X86Examples, ::testing::ValuesIn(examples), vek_test::printed_name());

}  // namespace
