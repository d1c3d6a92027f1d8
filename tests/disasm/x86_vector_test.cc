// Vector and three-byte map examples: byte strings with the expected text
// in AT&T and Intel syntax and the expected length. Rows marked "no llvm"
// are extensions that the llvm-mc of this machine does not know; their
// encodings come from the Intel ISA extensions reference.
#include <gtest/gtest.h>

#include "disasm_harness.h"
#include "tests/support/params.h"

namespace {

struct example {
  int mode;
  const char *hex;
  int length;
  const char *att;
  const char *intel;  // null: not checked
};

// The mode and the bytes: a short name for the case.
void PrintTo(const example &c, std::ostream *os) { *os << c.mode << "-bit " << c.hex; }

const example examples[] = {
    {32, "0f c2 c1 01", 4, "cmpltps %xmm1,%xmm0", "cmpltps xmm0,xmm1"},
    {64, "c5 f0 c2 d3 09", 5, "vcmpngeps %xmm3,%xmm1,%xmm2", "vcmpngeps xmm2,xmm1,xmm3"},
    {64, "66 0f 3a 44 c1 00", 6, "pclmullqlqdq %xmm1,%xmm0", "pclmullqlqdq xmm0,xmm1"},
    {64, "66 0f 3a 44 c1 11", 6, "pclmulhqhqdq %xmm1,%xmm0", "pclmulhqhqdq xmm0,xmm1"},
    {64, "66 0f 3a 44 c1 05", 6, "pclmulqdq $0x5,%xmm1,%xmm0", "pclmulqdq xmm0,xmm1,0x5"},
    {64, "8f e8 68 cc d9 00", 6, "vpcomltb %xmm1,%xmm2,%xmm3", "vpcomltb xmm3,xmm2,xmm1"},
    {64, "8f e8 68 ec d9 05", 6, "vpcomnequb %xmm1,%xmm2,%xmm3", "vpcomnequb xmm3,xmm2,xmm1"},
    {64, "c5 f8 77", 3, "vzeroupper", "vzeroupper"},
    {64, "c5 fc 77", 3, "vzeroall", "vzeroall"},
    {64, "c4 e2 79 18 08", 5, "vbroadcastss (%rax),%xmm1", "vbroadcastss xmm1,DWORD PTR [rax]"},
    {64, "c4 e2 72 5c da", 5, "tdpbf16ps %tmm1,%tmm2,%tmm3", "tdpbf16ps tmm3,tmm2,tmm1"},
    {64, "c5 fc 58 40 01", 5, "vaddps 0x1(%rax),%ymm0,%ymm0", "vaddps ymm0,ymm0,YMMWORD PTR [rax+0x1]"},
    {32, "c5 f0 c2 d3 1f", 5, "vcmptrue_usps %xmm3,%xmm1,%xmm2", "vcmptrue_usps xmm2,xmm1,xmm3"},
    {32, "c5 f0 c2 d3 20", 5, "vcmpps $0x20,%xmm3,%xmm1,%xmm2", "vcmpps xmm2,xmm1,xmm3,0x20"},
    {64, "66 0f 38 00 c1", 5, "pshufb %xmm1,%xmm0", "pshufb xmm0,xmm1"},
    {64, "0f 38 00 c1", 4, "pshufb %mm1,%mm0", "pshufb mm0,mm1"},
    {64, "66 0f 38 20 00", 5, "pmovsxbw (%rax),%xmm0", "pmovsxbw xmm0,QWORD PTR [rax]"},
    {64, "c4 e2 7d 20 00", 5, "vpmovsxbw (%rax),%ymm0", "vpmovsxbw ymm0,XMMWORD PTR [rax]"},
    {64, "c4 e2 70 f2 c2", 5, "andn   %edx,%ecx,%eax", "andn   eax,ecx,edx"},
    {64, "c4 e2 f0 f2 c2", 5, "andn   %rdx,%rcx,%rax", "andn   rax,rcx,rdx"},
    {64, "c4 e3 71 48 c3 21", 6, "vpermil2ps $0x1,%xmm2,%xmm3,%xmm1,%xmm0",
     "vpermil2ps xmm0,xmm1,xmm3,xmm2,0x1"},
    {64, "c4 e3 71 68 c3 20", 6, "vfmaddps %xmm2,%xmm3,%xmm1,%xmm0", "vfmaddps xmm0,xmm1,xmm3,xmm2"},
    {64, "c4 e3 f1 68 c3 20", 6, "vfmaddps %xmm3,%xmm2,%xmm1,%xmm0", "vfmaddps xmm0,xmm1,xmm2,xmm3"},
    {64, "c5 f9 7e c0", 4, "vmovd  %xmm0,%eax", "vmovd  eax,xmm0"},
    {64, "c4 e1 f9 7e c0", 5, "vmovq  %xmm0,%rax", "vmovq  rax,xmm0"},
    {64, "c5 fd e6 00", 4, "vcvttpd2dqy (%rax),%xmm0", "vcvttpd2dq xmm0,YMMWORD PTR [rax]"},
    {64, "c4 e2 69 90 04 48", 6, "vpgatherdd %xmm2,(%rax,%xmm1,2),%xmm0",
     "vpgatherdd xmm0,DWORD PTR [rax+xmm1*2],xmm2"},
    {64, "c4 e2 ed 93 04 48", 6, "vgatherqpd %ymm2,(%rax,%ymm1,2),%ymm0",
     "vgatherqpd ymm0,QWORD PTR [rax+ymm1*2],ymm2"},
    {64, "c4 e2 6d 93 04 48", 6, "vgatherqps %xmm2,(%rax,%ymm1,2),%xmm0",
     "vgatherqps xmm0,DWORD PTR [rax+ymm1*2],xmm2"},
    {64, "c4 e2 7b 4b 04 08", 6, "tileloadd (%rax,%rcx,1),%tmm0", "tileloadd tmm0,[rax+rcx*1]"},
    {64, "c4 e2 78 49 c0", 5, "tilerelease", "tilerelease"},
    {64, "c4 e3 7d 19 c1 01", 6, "vextractf128 $0x1,%ymm0,%xmm1", "vextractf128 xmm1,ymm0,0x1"},
    {64, "8f e9 78 90 c1", 5, "vprotb %xmm0,%xmm1,%xmm0", "vprotb xmm0,xmm1,xmm0"},
    {32, "f3 0f a7 c8", 4, "repz xcryptecb", "repz xcryptecb"},
    {32, "0f a6 c0", 3, "montmul", "montmul"},
    {32, "0f a6 c1", 1, "montmul (bad)", nullptr},
    {64, "c4 e2 79 e0 0a", 5, "cmpoxadd %eax,%ecx,(%rdx)", nullptr},  // no llvm
    {64, "c4 e2 7f cb c1", 5, "vsha512rnds2 %xmm1,%ymm0,%ymm0", nullptr},  // no llvm
    {64, "c4 e2 70 da c2", 5, "vsm3msg1 %xmm2,%xmm1,%xmm0", nullptr},  // no llvm
    // Outside 64-bit mode C4, C5 and 8F start a vector prefix only when the
    // next byte has mod 3 (C4, C5), respectively a ModRM.reg other than 0 (8F).
    {32, "c4 00", 2, "les    (%eax),%eax", "les    eax,FWORD PTR [eax]"},
    {32, "c5 fc 58 c1", 4, "vaddps %ymm1,%ymm0,%ymm0", "vaddps ymm0,ymm0,ymm1"},
    {32, "8f 00", 2, "pop    (%eax)", nullptr},
    {32, "8f e8 78 c0 c1 01", 6, "vprotb $0x1,%xmm1,%xmm0", "vprotb xmm0,xmm1,0x1"},
    {64, "c4 e2 7d 5a 00", 5, "vbroadcasti128 (%rax),%ymm0", "vbroadcasti128 ymm0,XMMWORD PTR [rax]"},
    {64, "c4 e2 f1 45 c2", 5, "vpsrlvq %xmm2,%xmm1,%xmm0", "vpsrlvq xmm0,xmm1,xmm2"},
    {64, "c4 e2 e9 99 08", 5, "vfmadd132sd (%rax),%xmm2,%xmm1", "vfmadd132sd xmm1,xmm2,QWORD PTR [rax]"},
    {64, "c5 fc 41 c1", 4, "kandw  %k1,%k0,%k0", "kandw  k0,k0,k1"},
    {64, "c4 e1 f8 90 08", 5, "kmovq  (%rax),%k1", "kmovq  k1,QWORD PTR [rax]"},
    {64, "66 0f 38 f6 c1", 5, "adcx   %ecx,%eax", "adcx   eax,ecx"},
    {64, "f2 48 0f 38 f1 00", 6, "crc32q (%rax),%rax", "crc32  rax,QWORD PTR [rax]"},
    {64, "0f 38 f0 00", 4, "movbe  (%rax),%eax", "movbe  eax,DWORD PTR [rax]"},
    {64, "66 0f 3a 0f c1 08", 6, "palignr $0x8,%xmm1,%xmm0", "palignr xmm0,xmm1,0x8"},
    {64, "8f e9 78 01 c8", 5, "blcfill %eax,%eax", "blcfill eax,eax"},
    {64, "8f ea 78 10 c0 01 00 00 00", 9, "bextr  $0x1,%eax,%eax", "bextr  eax,eax,0x1"},
    // Bad input: vvvv must be 1111 where no operand takes it; VEX maps that do
    // not exist; a 3DNow! suffix without an entry.
    {64, "c5 f1 6f c1", 3, "(bad)", nullptr},
    {64, "c4 e4 79 18 08", 3, "(bad)", nullptr},
    {64, "8f eb 78 90 c1", 3, "(bad)", nullptr},
    {32, "0f 0f c1 00", 1, "(bad)", nullptr},
    // Truncated vector instructions end as their first byte.
    {64, "c5 f8", 1, ".byte 0xc5", ".byte 0xc5"},
    {64, "c4 e2 79", 1, ".byte 0xc4", ".byte 0xc4"},
    {64, "66 0f 38", 1, "data16", "data16"},
};

class X86Vector : public ::testing::TestWithParam<example> {};

TEST_P(X86Vector, Att) {
  const example &e = GetParam();
  dis_result r = dis_one(dis_hex(e.hex), e.mode, nullptr, 0);
  EXPECT_EQ(r.text, e.att) << e.hex;
  EXPECT_EQ(r.length, e.length) << e.hex;
}

TEST_P(X86Vector, Intel) {
  const example &e = GetParam();
  if (!e.intel) return;
  dis_result r = dis_one(dis_hex(e.hex), e.mode, nullptr, 1);
  EXPECT_EQ(r.text, e.intel) << e.hex;
  EXPECT_EQ(r.length, e.length) << e.hex;
}

INSTANTIATE_TEST_SUITE_P(Table, X86Vector, ::testing::ValuesIn(examples), vek_test::printed_name());

}  // namespace
