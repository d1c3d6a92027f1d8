// EVEX examples (AVX-512, AVX512-FP16, AVX10 256-bit rounding): byte strings
// with the expected text in AT&T and Intel syntax and the expected length,
// and a walk over every EVEX map, prefix and payload form that must end in a
// printed line (no table fault, no internal error text).
//
// Cases marked "no llvm" have no oracle on this machine; the comment names
// the encoding rule they were derived from. Where the Intel text differs
// from llvm-mc on purpose (broadcast as "DWORD BCST [...]" without
// "{1toN}" once the destination showed the vector length, rounding attached
// to the operand before it, the "{evex}" pseudo-prefix), the case says so.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "disasm_harness.h"

namespace {

struct evex_case {
  const char *name;
  int mode;
  const char *hex;
  int length;
  const char *att;
  const char *intel;  // null: not checked
};

void PrintTo(const evex_case &c, std::ostream *os) { *os << c.name; }

const evex_case cases[] = {
    {"vaddps_mem_disp8x64", 64, "62 f1 74 48 58 50 01", 7, "vaddps 0x40(%rax),%zmm1,%zmm2",
     "vaddps zmm2,zmm1,ZMMWORD PTR [rax+0x40]"},
    // Intel: llvm-mc writes "dword ptr [rax + 4]{1to16}".
    {"vaddps_broadcast", 64, "62 f1 74 58 58 50 01", 7, "vaddps 0x4(%rax){1to16},%zmm1,%zmm2",
     "vaddps zmm2,zmm1,DWORD BCST [rax+0x4]"},
    {"vaddpd_broadcast_qword", 64, "62 f1 fd 58 58 50 01", 7, "vaddpd 0x8(%rax){1to8},%zmm0,%zmm2",
     "vaddpd zmm2,zmm0,QWORD BCST [rax+0x8]"},
    {"vaddps_mask_zeroing", 64, "62 f1 74 cd 58 d3", 6, "vaddps %zmm3,%zmm1,%zmm2{%k5}{z}",
     "vaddps zmm2{k5}{z},zmm1,zmm3"},
    // Intel: llvm-mc writes the rounding as an operand of its own.
    {"vaddps_rounding", 64, "62 f1 74 38 58 d3", 6, "vaddps {rd-sae},%zmm3,%zmm1,%zmm2",
     "vaddps zmm2,zmm1,zmm3{rd-sae}"},
    {"vpcmpltd", 64, "62 f3 6d 48 1f c9 01", 7, "vpcmpltd %zmm1,%zmm2,%k1", "vpcmpltd k1,zmm2,zmm1"},
    {"vaddph", 64, "62 f5 74 48 58 d3", 6, "vaddph %zmm3,%zmm1,%zmm2", "vaddph zmm2,zmm1,zmm3"},
    {"vaddss_xmm", 64, "62 f1 76 08 58 d3", 6, "vaddss %xmm3,%xmm1,%xmm2", "vaddss xmm2,xmm1,xmm3"},
    {"vmovaps_store_masked", 64, "62 f1 7c 49 29 00", 6, "vmovaps %zmm0,(%rax){%k1}",
     "vmovaps ZMMWORD PTR [rax]{k1},zmm0"},
    {"vmovdqu64_disp8", 64, "62 f1 fe 48 6f 40 01", 7, "vmovdqu64 0x40(%rax),%zmm0",
     "vmovdqu64 zmm0,ZMMWORD PTR [rax+0x40]"},
    {"high_registers_r", 64, "62 61 7c 48 28 c3", 6, "vmovaps %zmm3,%zmm24", "vmovaps zmm24,zmm3"},
    {"high_register_vvvv", 64, "62 f1 3c 40 58 c3", 6, "vaddps %zmm3,%zmm24,%zmm0", "vaddps zmm0,zmm24,zmm3"},
    {"high_register_rm", 64, "62 91 7c 48 58 c3", 6, "vaddps %zmm27,%zmm0,%zmm0", "vaddps zmm0,zmm0,zmm27"},
    {"vcmpps_predicate", 64, "62 f1 7c 48 c2 c1 01", 7, "vcmpltps %zmm1,%zmm0,%k0", "vcmpltps k0,zmm0,zmm1"},
    {"vcmpps_sae_imm", 64, "62 f1 7c 18 c2 c1 20", 7, "vcmpps $0x20,{sae},%zmm1,%zmm0,%k0",
     "vcmpps k0,zmm0,zmm1{sae},0x20"},
    {"vcvtsi2sd_rounding", 64, "62 f1 f7 18 2a c0", 6, "vcvtsi2sd %rax,{rn-sae},%xmm1,%xmm0",
     "vcvtsi2sd xmm0,xmm1,rax{rn-sae}"},
    {"vcvtpd2ps_broadcast", 64, "62 f1 fd 58 5a 40 01", 7, "vcvtpd2ps 0x8(%rax){1to8},%ymm0",
     "vcvtpd2ps ymm0,QWORD BCST [rax+0x8]{1to8}"},
    {"vcvtps2pd_half", 64, "62 f1 7c 48 5a 40 01", 7, "vcvtps2pd 0x20(%rax),%zmm0",
     "vcvtps2pd zmm0,YMMWORD PTR [rax+0x20]"},
    {"vpslld_group", 64, "62 f1 7d 48 72 f0 05", 7, "vpslld $0x5,%zmm0,%zmm0", "vpslld zmm0,zmm0,0x5"},
    {"vpgatherdd", 64, "62 f2 7d 49 90 04 48", 7, "vpgatherdd (%rax,%zmm1,2),%zmm0{%k1}",
     "vpgatherdd zmm0{k1},DWORD PTR [rax+zmm1*2]"},
    {"vpgatherdq_half_index", 64, "62 f2 fd 49 90 04 48", 7, "vpgatherdq (%rax,%ymm1,2),%zmm0{%k1}",
     "vpgatherdq zmm0{k1},QWORD PTR [rax+ymm1*2]"},
    {"vscatterdps_masked", 64, "62 f2 7d 29 a2 04 8f", 7, "vscatterdps %ymm0,(%rdi,%ymm1,4){%k1}",
     "vscatterdps DWORD PTR [rdi+ymm1*4]{k1},ymm0"},
    {"vscatter_without_mask", 64, "62 f2 7d 28 a2 04 8f", 7, "vscatterdps %ymm0,(%rdi,%ymm1,4)/(bad)", nullptr},
    {"vpgatherdd_high_index", 64, "62 f2 7d 41 90 04 48", 7, "vpgatherdd (%rax,%zmm17,2),%zmm0{%k1}", nullptr},
    {"vbroadcastss", 64, "62 f2 7d 48 18 40 01", 7, "vbroadcastss 0x4(%rax),%zmm0",
     "vbroadcastss zmm0,DWORD PTR [rax+0x4]"},
    {"vpermq_imm", 64, "62 f3 fd 48 00 c1 05", 7, "vpermq $0x5,%zmm1,%zmm0", "vpermq zmm0,zmm1,0x5"},
    {"vpmovwb_narrow", 64, "62 f2 7e 48 30 c1", 6, "vpmovwb %zmm0,%ymm1", "vpmovwb ymm1,zmm0"},
    {"vfmadd132ph", 64, "62 f6 75 48 98 50 01", 7, "vfmadd132ph 0x40(%rax),%zmm1,%zmm2",
     "vfmadd132ph zmm2,zmm1,ZMMWORD PTR [rax+0x40]"},
    {"vcvtph2pd_quarter", 64, "62 f5 7c 48 5a 40 01", 7, "vcvtph2pd 0x10(%rax),%zmm0",
     "vcvtph2pd zmm0,XMMWORD PTR [rax+0x10]"},
    {"vcvtpd2ph_suffix", 64, "62 f5 fd 48 5a 40 01", 7, "vcvtpd2phz 0x40(%rax),%xmm0",
     "vcvtpd2ph xmm0,ZMMWORD PTR [rax+0x40]"},
    {"vextractf32x4", 64, "62 f3 7d 48 19 c1 01", 7, "vextractf32x4 $0x1,%zmm0,%xmm1",
     "vextractf32x4 xmm1,zmm0,0x1"},
    {"vpbroadcastd_gpr", 64, "62 f2 7d 48 7c c0", 6, "vpbroadcastd %eax,%zmm0", "vpbroadcastd zmm0,eax"},
    {"vpmovm2b", 64, "62 f2 7e 48 28 c1", 6, "vpmovm2b %k1,%zmm0", "vpmovm2b zmm0,k1"},
    {"vexpandps_element_disp8", 64, "62 f2 7d 48 88 40 01", 7, "vexpandps 0x4(%rax),%zmm0",
     "vexpandps zmm0,ZMMWORD PTR [rax+0x4]"},
    {"vfpclassps_suffix", 64, "62 f3 7d 48 66 40 01 02", 8, "vfpclasspsz $0x2,0x40(%rax),%k0",
     "vfpclassps k0,ZMMWORD PTR [rax+0x40],0x2"},
    // llvm-mc prints no "{evex}" where a VEX form would read the same.
    {"vpdpbusd_evex_pseudo_prefix", 64, "62 f2 75 08 50 d3", 6, "{evex} vpdpbusd %xmm3,%xmm1,%xmm2",
     "{evex} vpdpbusd xmm2,xmm1,xmm3"},
    {"vpdpwssd_zmm", 64, "62 f2 75 48 52 50 01", 7, "vpdpwssd 0x40(%rax),%zmm1,%zmm2",
     "vpdpwssd zmm2,zmm1,ZMMWORD PTR [rax+0x40]"},
    {"vcvtps2ph_store", 64, "62 f3 7d 48 1d 40 01 03", 8, "vcvtps2ph $0x3,%zmm0,0x20(%rax)",
     "vcvtps2ph YMMWORD PTR [rax+0x20],zmm0,0x3"},
    {"vbroadcasti32x4", 64, "62 f2 7d 48 5a 40 01", 7, "vbroadcasti32x4 0x10(%rax),%zmm0",
     "vbroadcasti32x4 zmm0,XMMWORD PTR [rax+0x10]"},
    {"mode32_evex", 32, "62 f1 74 48 58 d3", 6, "vaddps %zmm3,%zmm1,%zmm2", "vaddps zmm2,zmm1,zmm3"},
    {"mode32_bound", 32, "62 00", 2, "bound  %eax,(%eax)", nullptr},
    // No llvm: AVX10.2 rounding with U clear selects 256 bits (Intel AVX10.2, EVEX.U = 0 with EVEX.b on a
    // register form).
    {"avx10_ymm_rounding", 64, "62 f1 70 38 58 d3", 6, "vaddps {rd-sae},%ymm3,%ymm1,%ymm2",
     "vaddps ymm2,ymm1,ymm3{rd-sae}"},
    // Bad input.
    {"zeroing_without_mask", 64, "62 f1 74 c8 58 d3", 6, "vaddps %zmm3,%zmm1,%zmm2{bad}", nullptr},
    {"map0", 64, "62 f0 74 48 58 d3", 4, "(bad)", nullptr},
    {"u_clear_register_form", 64, "62 f1 70 48 58 d3", 5, "(bad)", nullptr},
    {"mask_on_general_memory_store", 64, "62 f3 7d 09 14 00 01", 7, "vpextrb $0x1,%xmm0,(%rax){%k1}/(bad)",
     nullptr},
    {"zeroing_memory_destination", 64, "62 f1 7c c9 29 00", 6, "vmovaps %zmm0,(%rax){%k1}{z}/(bad)", nullptr},
    {"gather_without_mask", 64, "62 f2 7d 48 90 04 48", 7, "vpgatherdd (%rax,%zmm1,2),%zmm0/(bad)", nullptr},
    {"gather_index_is_destination", 64, "62 f2 7d 49 90 04 40", 7, "vpgatherdd (%rax,%zmm0,2)/(bad),%zmm0{%k1}",
     nullptr},
    {"rounding_nobody_takes", 64, "62 f1 7c 18 54 c1", 6, "vandps {rn-bad},%zmm1,%zmm0,%zmm0", nullptr},
    {"broadcast_not_allowed", 64, "62 f1 7c 58 28 00", 6, "vmovaps (%rax){bad},%zmm0", nullptr},
    {"w1_on_single_form", 64, "62 f1 f6 08 58 d3", 5, "(bad)", nullptr},
    {"legacy_prefix_before_evex", 64, "66 62 f1 74 48 58 d3", 5, "data16 (bad)", nullptr},
    {"truncated", 64, "62 f1 74", 1, ".byte 0x62", nullptr},
    // REX2 (APX) forms decoded by the legacy maps.
    {"rex2_mov_load", 64, "d5 10 8b c0", 4, "mov    %r16d,%eax", "mov    eax,r16d"},
    {"rex2_mov_store", 64, "d5 18 89 c0", 4, "mov    %rax,%r16", "mov    r16,rax"},
    {"jmpabs_with_prefix_bad", 64, "66 d5 00 a1 11 22 33 44 55 66 77 88", 4, "(bad)", nullptr},
    {"rex2_no_rex2_row_bad", 64, "d5 80 77", 3, "(bad)", nullptr},
    // Promoted legacy instructions (map 4), derived by hand from the APX
    // encoding rules: no oracle decodes them.
    {"map4_evex_add", 64, "62 f4 7c 08 01 c2", 6, "{evex} add %eax,%edx", "{evex} add edx,eax"},
    {"map4_nf_add", 64, "62 f4 7c 0c 01 c2", 6, "{nf} add %eax,%edx", "{nf} add edx,eax"},
    {"map4_ndd_add", 64, "62 f4 74 18 01 c2", 6, "add    %eax,%edx,%ecx", "add    ecx,edx,eax"},
    {"map4_ndd_byte", 64, "62 f4 74 18 00 c2", 6, "add    %al,%dl,%cl", "add    cl,dl,al"},
    {"map4_ndd_qword_nf", 64, "62 f4 fc 1c 01 c2", 6, "{nf} add %rax,%rdx,%rax", "{nf} add rax,rdx,rax"},
    {"map4_implied_66_word", 64, "62 f4 7d 08 01 c2", 6, "{evex} add %ax,%dx", "{evex} add dx,ax"},
    {"map4_group_imm_nf_ndd", 64, "62 f4 7c 1c 83 c0 01", 7, "{nf} add $0x1,%eax,%eax", "{nf} add eax,eax,0x1"},
    {"map4_adc_takes_no_nf", 64, "62 f4 7c 0c 10 c2", 6, "{evex} adc {bad-nf},%al,%dl", nullptr},
    {"map4_zeroing_bad", 64, "62 f4 7c 88 01 c2", 5, "(bad)", nullptr},
    {"map4_vvvv_without_ndd_bad", 64, "62 f4 74 08 01 c2", 5, "(bad)", nullptr},
    {"map4_outside_64bit", 32, "62 f4 7c 08 01 c2", 4, "(bad)", nullptr},
    {"ccmp_dfv_none", 64, "62 f4 04 04 39 c2", 6, "ccmpe {dfv=} %eax,%edx", "ccmpe {dfv=} edx,eax"},
    {"ccmp_dfv_all", 64, "62 f4 7c 0c 39 c2", 6, "ccmpl {dfv=of, sf, zf, cf} %eax,%edx", nullptr},
    {"ccmp_dfv_of_cf", 64, "62 f4 4c 02 39 c2", 6, "ccmpb {dfv=of, cf} %eax,%edx", nullptr},
    {"ctest_false", 64, "62 f4 7c 0b 84 c2", 6, "ctestf {dfv=of, sf, zf, cf} %al,%dl", nullptr},
    {"cfcmov_load", 64, "62 f4 7c 08 44 c2", 6, "cfcmove %edx,%eax", "cfcmove eax,edx"},
    {"cfcmov_store", 64, "62 f4 7c 0c 44 c2", 6, "cfcmove %eax,%edx", "cfcmove edx,eax"},
    {"cmov_ndd", 64, "62 f4 74 18 44 c2", 6, "cmove  %edx,%eax,%ecx", "cmove  ecx,eax,edx"},
    {"cfcmov_ndd", 64, "62 f4 74 1c 44 c2", 6, "cfcmove %edx,%eax,%ecx", "cfcmove ecx,eax,edx"},
    {"setcc_evex", 64, "62 f4 7f 08 44 c0", 6, "{evex} sete %al", nullptr},
    {"setzu", 64, "62 f4 7f 18 44 c0", 6, "setzue %al", "setzue al"},
    {"imulzu", 64, "62 f4 7c 18 6b c2 03", 7, "imulzu $0x3,%edx,%eax", "imulzu eax,edx,0x3"},
    {"pop2p", 64, "62 f4 e4 18 8f c0", 6, "pop2p  %rax,%rbx", "pop2p  rbx,rax"},
    {"push2", 64, "62 f4 64 18 ff f0", 6, "push2  %rax,%rbx", "push2  rbx,rax"},
    {"push2_rsp_refused", 64, "62 f4 64 18 ff f4", 6, "push2  %rsp,(bad)", nullptr},
    {"pop2_same_register_refused", 64, "62 f4 e4 18 8f c3", 6, "pop2   %rbx,(bad)", nullptr},
    // No llvm: SHA and Key Locker promoted to map 4 (Intel APX: D4, D8-DD
    // without a prefix are SHA, F3 D8-DF Key Locker; displacements are not
    // scaled).
    {"map4_sha1nexte", 64, "62 f4 7c 08 d8 c1", 6, "{evex} sha1nexte %xmm1,%xmm0", "{evex} sha1nexte xmm0,xmm1"},
    {"map4_sha1nexte_mem_disp8", 64, "62 f4 7c 08 d8 40 01", 7, "{evex} sha1nexte 0x1(%rax),%xmm0",
     "{evex} sha1nexte xmm0,XMMWORD PTR [rax+0x1]"},
    {"map4_sha1nexte_r16_base", 64, "62 fc 7c 08 d8 00", 6, "sha1nexte (%r16),%xmm0", "sha1nexte xmm0,XMMWORD PTR [r16]"},
    {"map4_sha1rnds4", 64, "62 f4 7c 08 d4 c1 03", 7, "{evex} sha1rnds4 $0x3,%xmm1,%xmm0",
     "{evex} sha1rnds4 xmm0,xmm1,0x3"},
    {"map4_sha256rnds2", 64, "62 f4 7c 08 db c1", 6, "{evex} sha256rnds2 %xmm0,%xmm1,%xmm0",
     "{evex} sha256rnds2 xmm0,xmm1,xmm0"},
    {"map4_sha256msg2", 64, "62 f4 7c 08 dd c1", 6, "{evex} sha256msg2 %xmm1,%xmm0", nullptr},
    {"map4_aesencwide128kl", 64, "62 f4 7e 08 d8 00", 6, "{evex} aesencwide128kl (%rax)",
     "{evex} aesencwide128kl [rax]"},
    {"map4_aesdecwide256kl", 64, "62 f4 7e 08 d8 18", 6, "{evex} aesdecwide256kl (%rax)", nullptr},
    {"map4_aeswide_register_bad", 64, "62 f4 7e 08 d8 c0", 5, "{evex} aesencwide128kl (bad)", nullptr},
    {"map4_encodekey128", 64, "62 f4 7e 08 da c1", 6, "{evex} encodekey128 %ecx,%eax", "{evex} encodekey128 eax,ecx"},
    {"map4_encodekey256", 64, "62 f4 7e 08 db c1", 6, "{evex} encodekey256 %ecx,%eax", nullptr},
    {"map4_aesenc128kl", 64, "62 f4 7e 08 dc 00", 6, "{evex} aesenc128kl (%rax),%xmm0",
     "{evex} aesenc128kl xmm0,[rax]"},
    {"map4_aesdec256kl", 64, "62 f4 7e 08 df 00", 6, "{evex} aesdec256kl (%rax),%xmm0", nullptr},
    {"map4_aesenc256kl_66_bad", 64, "62 f4 7d 08 de 00", 5, "(bad)", nullptr},
    // No llvm: EVEX map 7 (Intel APX: USER_MSR with an immediate MSR index,
    // F2 read and F3 write, ModRM.reg 0, register form, 128 bits).
    {"map7_urdmsr", 64, "62 f7 7f 08 f8 c0 78 56 34 12", 10, "{evex} urdmsr $0x12345678,%rax",
     "{evex} urdmsr rax,0x12345678"},
    {"map7_uwrmsr_r17", 64, "62 ff 7e 08 f8 c1 78 56 34 12", 10, "uwrmsr %r17,$0x12345678",
     "uwrmsr 0x12345678,r17"},
    // The VEX forms that the EVEX ones extend (no "{evex}" on them).
    {"vex_map7_urdmsr", 64, "c4 e7 7b f8 c0 78 56 34 12", 9, "urdmsr $0x12345678,%rax", "urdmsr rax,0x12345678"},
    {"vex_map7_uwrmsr", 64, "c4 e7 7a f8 c0 78 56 34 12", 9, "uwrmsr %rax,$0x12345678", "uwrmsr 0x12345678,rax"},
    {"map7_urdmsr_256_bad", 64, "62 f7 7f 28 f8 c0 78 56 34 12", 5, "(bad)", nullptr},
    {"map7_other_opcode_bad", 64, "62 f7 7f 08 f6 c0", 5, "(bad)", nullptr},
    // No llvm: AVX10.2 rows (Intel AVX10.2: BF16 arithmetic in map 5 with
    // 66 and map 6 without a prefix, F2 0F3A for the BF16 forms of the
    // immediate operations, MINMAX at 0F3A 52/53, saturating conversions at
    // map 5 68-6D, FP8 conversions at 0F38 74 and map 5 18/1B/1E/74, COMX at
    // 2F/2E with F3/F2, zero-extending vmovd/vmovw, VNNI INT8/INT16 with
    // the four prefixes, MOVRS at map 5 6F).
    {"avx10_vaddbf16", 64, "62 f5 75 48 58 d3", 6, "vaddbf16 %zmm3,%zmm1,%zmm2", "vaddbf16 zmm2,zmm1,zmm3"},
    {"avx10_vaddbf16_broadcast", 64, "62 f5 75 58 58 50 01", 7, "vaddbf16 0x2(%rax){1to32},%zmm1,%zmm2",
     "vaddbf16 zmm2,zmm1,WORD BCST [rax+0x2]"},
    {"avx10_bf16_w1_bad", 64, "62 f5 f5 48 58 d3", 6, "vadd{bad} %zmm3,%zmm1,%zmm2", nullptr},
    {"avx10_vfmadd132bf16", 64, "62 f6 74 48 98 d3", 6, "vfmadd132bf16 %zmm3,%zmm1,%zmm2", nullptr},
    {"avx10_vrcpbf16", 64, "62 f6 7c 48 4c c1", 6, "vrcpbf16 %zmm1,%zmm0", nullptr},
    {"avx10_vcmpbf16_predicate", 64, "62 f3 77 48 c2 cb 01", 7, "vcmpltbf16 %zmm3,%zmm1,%k1",
     "vcmpltbf16 k1,zmm1,zmm3"},
    {"avx10_vgetmantbf16", 64, "62 f3 7f 48 26 c1 02", 7, "vgetmantbf16 $0x2,%zmm1,%zmm0", nullptr},
    {"avx10_vminmaxpd", 64, "62 f3 f5 48 52 d3 05", 7, "vminmaxpd $0x5,%zmm3,%zmm1,%zmm2",
     "vminmaxpd zmm2,zmm1,zmm3,0x5"},
    {"avx10_vminmaxsh_sae", 64, "62 f3 74 18 53 d3 05", 7, "vminmaxsh $0x5,{sae},%xmm3,%xmm1,%xmm2", nullptr},
    {"avx10_vcomxsd", 64, "62 f1 ff 08 2f c1", 6, "vcomxsd %xmm1,%xmm0", "vcomxsd xmm0,xmm1"},
    {"avx10_vcomxsd_w0_bad", 64, "62 f1 7f 08 2f c1", 6, "vcomxs{bad} %xmm1,%xmm0", nullptr},
    {"avx10_vucomxss", 64, "62 f1 7e 08 2e c1", 6, "vucomxss %xmm1,%xmm0", nullptr},
    {"avx10_vpdpbssd", 64, "62 f2 77 48 50 d3", 6, "vpdpbssd %zmm3,%zmm1,%zmm2", nullptr},
    {"avx10_vpdpbuuds_evex", 64, "62 f2 74 08 51 d3", 6, "{evex} vpdpbuuds %xmm3,%xmm1,%xmm2", nullptr},
    {"avx10_vpdpwusd", 64, "62 f2 75 48 d2 d3", 6, "vpdpwusd %zmm3,%zmm1,%zmm2", nullptr},
    {"avx10_vdpphps", 64, "62 f2 74 48 52 d3", 6, "vdpphps %zmm3,%zmm1,%zmm2", nullptr},
    {"avx10_vmpsadbw", 64, "62 f3 76 48 42 d3 05", 7, "vmpsadbw $0x5,%zmm3,%zmm1,%zmm2", nullptr},
    {"avx10_vcvt2ps2phx_rounding", 64, "62 f2 75 38 67 d3", 6, "vcvt2ps2phx {rd-sae},%zmm3,%zmm1,%zmm2", nullptr},
    {"vcvtpd2ps_ymm_memory_suffix", 64, "62 f1 fd 28 5a 40 01", 7, "vcvtpd2psy 0x20(%rax),%xmm0",
     "vcvtpd2ps xmm0,YMMWORD PTR [rax+0x20]"},
    {"avx10_vcvtph2bf8_mem", 64, "62 f2 7e 28 74 40 01", 7, "vcvtph2bf8y 0x20(%rax),%xmm0",
     "vcvtph2bf8 xmm0,YMMWORD PTR [rax+0x20]"},
    {"avx10_vcvtbiasph2hf8s", 64, "62 f5 74 48 1b d3", 6, "vcvtbiasph2hf8s %zmm3,%zmm1,%ymm2", nullptr},
    {"avx10_vcvthf82ph", 64, "62 f5 7f 48 1e 40 01", 7, "vcvthf82ph 0x20(%rax),%zmm0",
     "vcvthf82ph zmm0,YMMWORD PTR [rax+0x20]"},
    {"avx10_vcvttps2dqs_sae", 64, "62 f5 7c 18 6d c1", 6, "vcvttps2dqs {sae},%zmm1,%zmm0", nullptr},
    {"avx10_vcvttsd2sis", 64, "62 f5 ff 08 6d c1", 6, "vcvttsd2sis %xmm1,%rax", nullptr},
    {"avx10_vcvtbf162ibs", 64, "62 f5 7f 48 69 c1", 6, "vcvtbf162ibs %zmm1,%zmm0", nullptr},
    {"avx10_vmovd_zero_extend", 64, "62 f1 7e 08 7e c1", 6, "vmovd  %xmm1,%xmm0", nullptr},
    {"avx10_vmovw_zero_extend", 64, "62 f5 7e 08 6e c1", 6, "vmovw  %xmm1,%xmm0", nullptr},
    {"avx10_vmovrsb", 64, "62 f5 7f 48 6f 40 01", 7, "vmovrsb 0x40(%rax),%zmm0", nullptr},
    {"avx10_vmovrsb_register_bad", 64, "62 f5 7f 48 6f c1", 5, "vmovrsb (bad),%zmm0", nullptr},
    {"avx10_vsm4key4", 64, "62 f2 76 48 da d3", 6, "vsm4key4 %zmm3,%zmm1,%zmm2", nullptr},
    // No llvm: VEX instructions promoted to EVEX by APX (Intel APX: the VEX
    // map and opcode with EVEX.L'L 0, no mask, z or b; the third aaa bit is
    // NF; no compressed displacement; 64-bit mode only).
    {"promoted_andn", 64, "62 f2 74 08 f2 c2", 6, "{evex} andn %edx,%ecx,%eax", "{evex} andn eax,ecx,edx"},
    {"promoted_andn_nf", 64, "62 f2 74 0c f2 c2", 6, "{nf} andn %edx,%ecx,%eax", "{nf} andn eax,ecx,edx"},
    {"promoted_andn_r18", 64, "62 fa f4 08 f2 c2", 6, "andn   %r18,%rcx,%rax", "andn   rax,rcx,r18"},
    {"promoted_andn_disp8_unscaled", 64, "62 f2 74 08 f2 40 01", 7, "{evex} andn 0x1(%rax),%ecx,%eax", nullptr},
    {"promoted_blsr", 64, "62 f2 74 08 f3 ca", 6, "{evex} blsr %edx,%ecx", nullptr},
    {"promoted_bzhi_w1", 64, "62 f2 f4 08 f5 c2", 6, "{evex} bzhi %rcx,%rdx,%rax", nullptr},
    {"promoted_pdep", 64, "62 f2 77 08 f5 c2", 6, "{evex} pdep %edx,%ecx,%eax", nullptr},
    {"promoted_pdep_takes_no_nf", 64, "62 f2 77 0c f5 c2", 6, "{evex} pdep {bad-nf},%edx,%ecx,%eax", nullptr},
    {"promoted_rorx", 64, "62 f3 7f 08 f0 c1 05", 7, "{evex} rorx $0x5,%ecx,%eax", nullptr},
    {"promoted_kmovw", 64, "62 f1 7c 08 90 c1", 6, "{evex} kmovw %k1,%k0", "{evex} kmovw k0,k1"},
    {"promoted_kmovw_load", 64, "62 f1 7c 08 90 00", 6, "kmovw  (%rax),%k0", nullptr},
    {"promoted_kmovd_from_gpr", 64, "62 f1 7f 08 92 c0", 6, "{evex} kmovd %eax,%k0", nullptr},
    {"promoted_cmpexadd", 64, "62 f2 75 08 e4 00", 6, "{evex} cmpexadd %ecx,%eax,(%rax)",
     "{evex} cmpexadd DWORD PTR [rax],eax,ecx"},
    {"promoted_cmpexadd_register_bad", 64, "62 f2 75 08 e4 c0", 5, "(bad)", nullptr},
    {"promoted_tileloadd", 64, "62 f2 7f 08 4b 04 10", 7, "{evex} tileloadd (%rax,%rdx,1),%tmm0", nullptr},
    {"promoted_length_bad", 64, "62 f2 74 28 f2 c2", 5, "(bad)", nullptr},
    {"promoted_broadcast_bit_bad", 64, "62 f2 74 18 f2 c2", 5, "(bad)", nullptr},
    {"promoted_mask_bad", 64, "62 f2 74 09 f2 c2", 5, "(bad)", nullptr},
    {"promoted_outside_64bit", 32, "62 f2 74 08 f2 c2", 5, "(bad)", nullptr},
    // The complex FP16 multiplies raise #UD when the destination is also a
    // source (Intel SDM, VFCMULCPH/VFMULCPH and relatives); llvm-mc decodes
    // these without complaint, so the destination rule was derived by hand.
    {"vfmulcph", 64, "62 f6 76 48 d6 d3", 6, "vfmulcph %zmm3,%zmm1,%zmm2", "vfmulcph zmm2,zmm1,zmm3"},
    {"vfmulcph_dest_is_vvvv", 64, "62 f6 7e 48 d6 c0", 6, "vfmulcph %zmm0,%zmm0,(bad)", "vfmulcph (bad),zmm0,zmm0"},
    {"vfmulcph_dest_is_rm", 64, "62 f6 76 48 d6 c9", 6, "vfmulcph %zmm1,%zmm1,(bad)", nullptr},
    {"vfmulcph_memory_rm_not_compared", 64, "62 f6 76 48 d6 00", 6, "vfmulcph (%rax),%zmm1,%zmm0",
     "vfmulcph zmm0,zmm1,ZMMWORD PTR [rax]"},
    {"vfmulcph_dest_r16_vvvv_0", 64, "62 e6 7e 48 d6 c1", 6, "vfmulcph %zmm1,%zmm0,%zmm16", nullptr},
    {"vfmulcph_dest_r16_is_vvvv_16", 64, "62 e6 7e 40 d6 c1", 6, "vfmulcph %zmm1,%zmm16,(bad)", nullptr},
    {"vfmulcph_rm_16_dest_0", 64, "62 b6 76 48 d6 c0", 6, "vfmulcph %zmm16,%zmm1,%zmm0", nullptr},
    {"vfmulcph_vvvv_8", 64, "62 f6 3e 48 d6 c1", 6, "vfmulcph %zmm1,%zmm8,%zmm0", nullptr},
    {"mode32_vfmulcph_vvvv_low_bits_clash", 32, "62 f6 3e 48 d6 c1", 6, "vfmulcph %zmm1,%zmm0,(bad)", nullptr},
    {"vfcmulcph_dest_is_rm", 64, "62 f6 77 48 d6 c9", 6, "vfcmulcph %zmm1,%zmm1,(bad)", nullptr},
    {"vfmulcsh_dest_is_vvvv", 64, "62 f6 7e 08 d7 c1", 6, "vfmulcsh %xmm1,%xmm0,(bad)", "vfmulcsh (bad),xmm0,xmm1"},
    {"vfcmulcsh_dest_is_rm", 64, "62 f6 77 08 d7 c9", 6, "vfcmulcsh %xmm1,%xmm1,(bad)", nullptr},
    {"vfcmulcsh", 64, "62 f6 77 08 d7 d3", 6, "vfcmulcsh %xmm3,%xmm1,%xmm2", nullptr},
    {"vfmaddcph_dest_is_vvvv", 64, "62 f6 76 48 56 c8", 6, "vfmaddcph %zmm0,%zmm1,(bad)", nullptr},
    {"vfcmaddcph_dest_is_vvvv", 64, "62 f6 7f 48 56 c2", 6, "vfcmaddcph %zmm2,%zmm0,(bad)", nullptr},
    {"vfmaddcsh_dest_is_rm", 64, "62 f6 76 08 57 d2", 6, "vfmaddcsh %xmm2,%xmm1,(bad)", nullptr},
    {"vfcmaddcsh_dest_is_vvvv", 64, "62 f6 6f 08 57 d3", 6, "vfcmaddcsh %xmm3,%xmm2,(bad)", nullptr},
    {"vfcmaddcsh", 64, "62 f6 6f 08 57 cb", 6, "vfcmaddcsh %xmm3,%xmm2,%xmm1", nullptr},
    // Vector lengths that the instruction does not have.
    {"vinsertf32x4_128_bad", 64, "62 f3 7d 08 18 c1 01", 5, "(bad)", nullptr},
    {"vinsertf32x4_256", 64, "62 f3 7d 28 18 c1 01", 7, "vinsertf32x4 $0x1,%xmm1,%ymm0,%ymm0",
     "vinsertf32x4 ymm0,ymm0,xmm1,0x1"},
    {"vinsertf32x8_256_bad", 64, "62 f3 7d 28 1a c1 01", 5, "(bad)", nullptr},
    {"vmovd_256_bad", 64, "62 f1 7d 28 6e c0", 5, "(bad)", nullptr},
    {"vpermq_imm_128_bad", 64, "62 f3 fd 08 00 c1 05", 5, "(bad)", nullptr},
    {"vexp2ps_256_bad", 64, "62 f2 7d 28 c8 c1", 5, "(bad)", nullptr},
    {"vpextrb_512_bad", 64, "62 f3 7d 48 14 c0 01", 5, "(bad)", nullptr},
    {"vbroadcastsd_128_bad", 64, "62 f2 fd 08 19 c1", 5, "(bad)", nullptr},
    {"vbroadcastsd_256", 64, "62 f2 fd 28 19 c1", 6, "vbroadcastsd %xmm1,%ymm0", "vbroadcastsd ymm0,xmm1"},
};

class X86Evex : public ::testing::TestWithParam<evex_case> {};

TEST_P(X86Evex, Att) {
  const evex_case &e = GetParam();
  dis_result r = dis_one(dis_hex(e.hex), e.mode, nullptr, 0);
  EXPECT_EQ(r.text, e.att) << e.hex;
  EXPECT_EQ(r.length, e.length) << e.hex;
}

TEST_P(X86Evex, Intel) {
  const evex_case &e = GetParam();
  if (!e.intel) return;
  dis_result r = dis_one(dis_hex(e.hex), e.mode, nullptr, 1);
  EXPECT_EQ(r.text, e.intel) << e.hex;
  EXPECT_EQ(r.length, e.length) << e.hex;
}

INSTANTIATE_TEST_SUITE_P(Table, X86Evex, ::testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<evex_case> &info) { return std::string(info.param.name); });

// Every map, opcode, implied prefix, W, L'L, b, z, mask and ModRM form of
// the EVEX maps reaches a printed line: a size code without a disp8 shift
// or a reference the tables lack would abort, an unknown size code would
// print the internal-error text.
TEST(X86EvexWalk, EveryPathPrints) {
  const uint8_t modrms[] = {0x00, 0x04, 0x45, 0x84, 0xc1, 0xf9};
  for (int mode : {32, 64}) {
    for (int map = 0; map < 8; map++) {
      for (int opcode = 0; opcode < 256; opcode++) {
        for (int p1 = 0; p1 < 8; p1++) {  // pp and W
          for (int p2 = 0; p2 < 16; p2++) {  // L'L, b, z
            for (uint8_t modrm : modrms) {
              uint8_t p0 = (uint8_t)(0xf0 | map);
              uint8_t b1 = (uint8_t)(((p1 & 4) ? 0x80 : 0) | 0x7c | (p1 & 3));
              uint8_t b2 = (uint8_t)(((p2 & 8) ? 0x80 : 0) | ((p2 & 3) << 5) | ((p2 & 4) ? 0x10 : 0) | 0x08 |
                                     ((p2 & 1) ? 1 : 0));
              std::vector<uint8_t> bytes = {0x62, p0, b1, b2, (uint8_t)opcode, modrm, 0x11, 0x22, 0x33, 0x44, 0x55};
              dis_result r = dis_one(bytes, mode, nullptr, (opcode & 1));
              ASSERT_GT(r.length, 0);
              ASSERT_EQ(r.text.find("internal"), std::string::npos) << r.text;
            }
          }
        }
      }
    }
  }
}

}  // namespace
