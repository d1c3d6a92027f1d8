// APX forms that no tool on this machine decodes, checked against the
// printer's own legacy forms and against the condition and default-flags
// lists of the Intel APX architecture document:
// - every source condition and default-flags value of ccmp and ctest;
// - a REX2 prefix reads like a REX prefix: without extension bits the text
//   is the REX form's (after the printed REX2 word) and the length one more
//   for the one-byte map; with B4, X4 or R4 only register names change;
// - a promoted legacy instruction in map 4 reads like its legacy form with
//   "{evex}", "{nf}" or the new data destination added, and its length is the
//   legacy length with the EVEX prefix in place of the escape bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "disasm_harness.h"

namespace {

// Blank runs collapsed: the mnemonic column's padding depends on what
// precedes the mnemonic.
std::string squeeze(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<uint8_t> tail = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// ------------------------------------------------------------ ccmp / ctest

const char *const source_conditions[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                           "s", "ns", "t", "f", "l", "ge", "le", "g"};
const char *const default_flags[16] = {
    " {dfv=}",       " {dfv=cf}",         " {dfv=zf}",         " {dfv=zf, cf}",     " {dfv=sf}",
    " {dfv=sf, cf}", " {dfv=sf, zf}",     " {dfv=sf, zf, cf}", " {dfv=of}",         " {dfv=of, cf}",
    " {dfv=of, zf}", " {dfv=of, zf, cf}", " {dfv=of, sf}",     " {dfv=of, sf, cf}", " {dfv=of, sf, zf}",
    " {dfv=of, sf, zf, cf}"};

struct cc_form {
  const char *name;
  const char *mnemonic;  // before the condition
  uint8_t p1_low;  // W and pp of the EVEX payload
  std::vector<uint8_t> opcode_modrm;
  const char *suffix;  // AT&T size letter after the condition
  const char *att_operands;
  const char *intel_operands;
};

void PrintTo(const cc_form &f, std::ostream *os) { *os << f.name; }

const cc_form cc_forms[] = {
    {"ccmp_byte", "ccmp", 0x04, {0x38, 0xc2}, "", "%al,%dl", "dl,al"},
    {"ccmp_dword", "ccmp", 0x04, {0x39, 0xc2}, "", "%eax,%edx", "edx,eax"},
    {"ccmp_word", "ccmp", 0x05, {0x39, 0xc2}, "", "%ax,%dx", "dx,ax"},
    {"ccmp_qword", "ccmp", 0x84, {0x39, 0xc2}, "", "%rax,%rdx", "rdx,rax"},
    {"ccmp_reversed", "ccmp", 0x04, {0x3b, 0xc2}, "", "%edx,%eax", "eax,edx"},
    {"ccmp_memory", "ccmp", 0x04, {0x39, 0x40, 0x10}, "", "%eax,0x10(%rax)", "DWORD PTR [rax+0x10],eax"},
    {"ccmp_imm8", "ccmp", 0x04, {0x83, 0xfa, 0x05}, "", "$0x5,%edx", "edx,0x5"},
    {"ccmp_imm_byte_memory", "ccmp", 0x04, {0x80, 0x38, 0x05}, "b", "$0x5,(%rax)", "BYTE PTR [rax],0x5"},
    {"ctest_byte", "ctest", 0x04, {0x84, 0xc2}, "", "%al,%dl", "dl,al"},
    {"ctest_dword", "ctest", 0x04, {0x85, 0xc2}, "", "%eax,%edx", "edx,eax"},
    {"ctest_imm32", "ctest", 0x04, {0xf7, 0xc2, 0x05, 0, 0, 0}, "", "$0x5,%edx", "edx,0x5"},
    {"ctest_imm_memory", "ctest", 0x04, {0xf7, 0x00, 0x05, 0, 0, 0}, "l", "$0x5,(%rax)", "DWORD PTR [rax],0x5"},
};

class X86ConditionalCompare : public ::testing::TestWithParam<cc_form> {};

// Every source condition (low four bits of the last payload byte) with
// every default-flags value (vvvv as encoded), in both syntaxes.
TEST_P(X86ConditionalCompare, EveryConditionAndFlags) {
  const cc_form &f = GetParam();
  for (int sc = 0; sc < 16; sc++) {
    for (int dfv = 0; dfv < 16; dfv++) {
      std::vector<uint8_t> bytes = {0x62, 0xf4, (uint8_t)((dfv << 3) | f.p1_low), (uint8_t)sc};
      bytes = cat(bytes, f.opcode_modrm);
      std::string head = std::string(f.mnemonic) + source_conditions[sc];
      dis_result att = dis_one(bytes, 64, nullptr, 0);
      EXPECT_EQ(att.text, head + f.suffix + default_flags[dfv] + " " + f.att_operands) << sc << " " << dfv;
      EXPECT_EQ(att.length, (int)bytes.size());
      dis_result intel = dis_one(bytes, 64, nullptr, 1);
      EXPECT_EQ(intel.text, head + default_flags[dfv] + " " + f.intel_operands) << sc << " " << dfv;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, X86ConditionalCompare, ::testing::ValuesIn(cc_forms),
                         [](const testing::TestParamInfo<cc_form> &info) { return std::string(info.param.name); });

// EVEX.b is not part of the source condition: it marks the condition bad.
TEST(X86ConditionalCompareBad, BroadcastBitIsNoCondition) {
  EXPECT_EQ(dis_one(dis_hex("62 f4 04 14 39 c2"), 64).text, "ccmpe(bad) {dfv=} %eax,%edx");
  EXPECT_EQ(dis_one(dis_hex("62 f4 04 10 85 c2"), 64).text, "ctesto(bad) {dfv=} %eax,%edx");
}

// ------------------------------------------------------------ REX2 and REX

const uint8_t modrm_forms[][3] = {{0xc1, 0, 0}, {0x00, 0, 0}, {0x44, 0x24, 0x08}, {0x84, 0x88, 0x10}};

bool one_byte_skipped(int op) {
  // Prefixes, escapes and the bytes that start a VEX, EVEX or XOP prefix.
  switch (op) {
    case 0x0f: case 0x26: case 0x2e: case 0x36: case 0x3e: case 0x64: case 0x65: case 0x66: case 0x67:
    case 0xf0: case 0xf2: case 0xf3: case 0xc4: case 0xc5: case 0x62: case 0x8f: case 0xd5: case 0x9b:
      return true;
    default:
      return op >= 0x40 && op <= 0x4f;
  }
}

// Rows that refuse a REX2 prefix (Intel APX: the one-byte rows 70-7F,
// A0, A2, A3, E0-E3 and E8-EB, the two-byte rows 30-3F, 77 and 80-8F).
bool rex2_refused(bool two_byte, int op) {
  if (two_byte) return (op >= 0x30 && op <= 0x3f) || op == 0x77 || (op >= 0x80 && op <= 0x8f);
  return (op >= 0x70 && op <= 0x7f) || op == 0xa0 || op == 0xa2 || op == 0xa3 || (op >= 0xe0 && op <= 0xe3) ||
         (op >= 0xe8 && op <= 0xeb);
}

// The REX form's text as the REX2 form prints it: push and pop of a
// register (and of %fs and %gs) with REX2.W are the PPX forms pushp and
// popp.
std::string rex_as_rex2(bool two_byte, int op, int w, const std::string &text) {
  bool ppx = two_byte ? (op == 0xa0 || op == 0xa1 || op == 0xa8 || op == 0xa9) : (op >= 0x50 && op <= 0x5f);
  if (!w || !ppx) return text;
  bool push = two_byte ? (op & 1) == 0 : op < 0x58;
  size_t at = text.find(push ? "push" : "pop");
  std::string out = text;
  if (at != std::string::npos) out.insert(at + (push ? 4 : 3), "p");
  return out;
}

// The text without the unused REX or REX2 prefix printed before it (an
// empty REX2 payload stays printed, as does a REX whose bits nothing used),
// blanks squeezed.
std::string without_rex_words(const std::string &text) {
  std::string s = text;
  if (s.rfind("{rex2 0x", 0) == 0) {
    size_t end = s.find("} ");
    if (end != std::string::npos) s = s.substr(end + 2);
  } else if (s.rfind("rex", 0) == 0) {
    size_t end = s.find(' ');
    if (end != std::string::npos) s = s.substr(end + 1);
  }
  return squeeze(s);
}

std::string registers_masked(const std::string &s) {
  static const std::regex reg("%[a-z][a-z0-9]*");
  return std::regex_replace(s, reg, "%R");
}

TEST(X86Rex2, ReadsLikeRex) {
  int compared = 0;
  for (int two = 0; two < 2; two++) {
    for (int op = 0; op < 256; op++) {
      // A1 with REX2 is jmpabs (checked with the examples).
      if (!two && (one_byte_skipped(op) || op == 0xa1)) continue;
      if (two && (op == 0x38 || op == 0x3a || op == 0x0f)) continue;
      for (int w = 0; w < 2; w++) {
        for (const auto &m : modrm_forms) {
          std::vector<uint8_t> body = {(uint8_t)op, m[0], m[1], m[2]};
          body = cat(body, tail);
          std::vector<uint8_t> rex = {(uint8_t)(0x40 | (w << 3))};
          if (two) rex.push_back(0x0f);
          rex = cat(rex, body);
          uint8_t payload = (uint8_t)((two ? 0x80 : 0) | (w << 3));
          dis_result r = dis_one(rex, 64);
          dis_result x = dis_one(cat({0xd5, payload}, body), 64);
          std::string where = (two ? "0f " : "") + std::to_string(op) + " w" + std::to_string(w);
          if (rex2_refused(two, op)) {
            EXPECT_NE(x.text.find("(bad)"), std::string::npos) << where << ": " << x.text;
            continue;
          }
          // Malformed either way (a register operand in memory form): the
          // two may stop at different bytes.
          if (r.text.find("(bad)") != std::string::npos && x.text.find("(bad)") != std::string::npos) continue;
          EXPECT_EQ(x.length, r.length + (two ? 0 : 1)) << where << ": " << r.text << " / " << x.text;
          std::string want = rex_as_rex2(two, op, w, without_rex_words(r.text));
          EXPECT_EQ(without_rex_words(x.text), want) << where;
          // 90 with B4 is xchg with %r16, no longer nop.
          if (!two && op == 0x90) continue;
          // B4, X4 and R4 change register numbers only (X4 with a SIB index
          // of 4, no index otherwise, names %r20).
          bool no_index = m[0] < 0xc0 && (m[0] & 7) == 4 && ((m[1] >> 3) & 7) == 4;
          for (uint8_t ext : {0x10, 0x20, 0x40, 0x70}) {
            if ((ext & 0x20) && no_index) continue;
            dis_result e = dis_one(cat({0xd5, (uint8_t)(payload | ext)}, body), 64);
            EXPECT_EQ(e.length, x.length) << where << " ext " << (int)ext << ": " << e.text;
            if (e.text.find("(bad)") != std::string::npos) continue;
            EXPECT_EQ(registers_masked(without_rex_words(e.text)), registers_masked(want))
                << where << " ext " << (int)ext;
          }
          compared++;
        }
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// ------------------------------------------------------- map 4 and legacy

struct promoted {
  const char *name;
  uint8_t opcode;  // map 4
  uint8_t pp;  // implied prefix of the EVEX form (0 none, 1 66, 2 F3, 3 F2)
  std::vector<uint8_t> legacy;  // prefixes and escape bytes of the legacy form, then its opcode
  int regs;  // ModRM.reg values to try: bit n for reg n
  int nf;  // ModRM.reg values (bit n for reg n) that take {nf}
  char nd;  // 0: no new data destination, 'b' byte, 'v' operand-size register
  bool nd_only;  // the form without a new destination is another instruction
  bool memory_only;  // the legacy form has no register form
};

constexpr bool F = false;
constexpr bool T = true;

void PrintTo(const promoted &p, std::ostream *os) { *os << p.name; }

const promoted promoted_rows[] = {
    {"add_eb_gb", 0x00, 0, {0x00}, 0xff, 0xff, 'b', F, F},
    {"add_ev_gv", 0x01, 0, {0x01}, 0xff, 0xff, 'v', F, F},
    {"add_ev_gv_word", 0x01, 1, {0x66, 0x01}, 0xff, 0xff, 'v', F, F},
    {"add_gb_eb", 0x02, 0, {0x02}, 0xff, 0xff, 'b', F, F},
    {"add_gv_ev", 0x03, 0, {0x03}, 0xff, 0xff, 'v', F, F},
    {"or_ev_gv", 0x09, 0, {0x09}, 0xff, 0xff, 'v', F, F},
    {"or_gb_eb", 0x0a, 0, {0x0a}, 0xff, 0xff, 'b', F, F},
    {"adc_ev_gv", 0x11, 0, {0x11}, 0xff, 0, 'v', F, F},
    {"adc_gv_ev", 0x13, 0, {0x13}, 0xff, 0, 'v', F, F},
    {"sbb_eb_gb", 0x18, 0, {0x18}, 0xff, 0, 'b', F, F},
    {"sbb_gv_ev", 0x1b, 0, {0x1b}, 0xff, 0, 'v', F, F},
    {"and_ev_gv", 0x21, 0, {0x21}, 0xff, 0xff, 'v', F, F},
    {"shld_imm", 0x24, 0, {0x0f, 0xa4}, 0xff, 0xff, 'v', F, F},
    {"sub_ev_gv", 0x29, 0, {0x29}, 0xff, 0xff, 'v', F, F},
    {"shrd_imm", 0x2c, 0, {0x0f, 0xac}, 0xff, 0xff, 'v', F, F},
    {"xor_gv_ev", 0x33, 0, {0x33}, 0xff, 0xff, 'v', F, F},
    {"cmove", 0x44, 0, {0x0f, 0x44}, 0xff, 0, 'v', T, F},
    {"cmovg_word", 0x4f, 1, {0x66, 0x0f, 0x4f}, 0xff, 0, 'v', T, F},
    {"sete", 0x44, 3, {0x0f, 0x94}, 0x01, 0, 0, F, F},
    {"setb", 0x42, 3, {0x0f, 0x92}, 0x01, 0, 0, F, F},
    {"movbe_load", 0x60, 0, {0x0f, 0x38, 0xf0}, 0xff, 0, 0, F, T},
    {"movbe_store", 0x61, 0, {0x0f, 0x38, 0xf1}, 0xff, 0, 0, F, T},
    {"wruss", 0x65, 1, {0x66, 0x0f, 0x38, 0xf5}, 0xff, 0, 0, F, T},
    {"wrss", 0x66, 0, {0x0f, 0x38, 0xf6}, 0xff, 0, 0, F, T},
    {"adcx", 0x66, 1, {0x66, 0x0f, 0x38, 0xf6}, 0xff, 0, 'v', F, F},
    {"adox", 0x66, 2, {0xf3, 0x0f, 0x38, 0xf6}, 0xff, 0, 'v', F, F},
    {"imul_imm32", 0x69, 0, {0x69}, 0xff, 0xff, 0, F, F},
    {"imul_imm8", 0x6b, 0, {0x6b}, 0xff, 0xff, 0, F, F},
    {"group_80", 0x80, 0, {0x80}, 0x7f, 0xf3, 'b', F, F},
    {"group_81", 0x81, 0, {0x81}, 0x7f, 0xf3, 'v', F, F},
    {"group_83", 0x83, 0, {0x83}, 0x7f, 0xf3, 'v', F, F},
    {"group_83_word", 0x83, 1, {0x66, 0x83}, 0x7f, 0xf3, 'v', F, F},
    {"popcnt", 0x88, 0, {0xf3, 0x0f, 0xb8}, 0xff, 0xff, 0, F, F},
    {"shld_cl", 0xa5, 0, {0x0f, 0xa5}, 0xff, 0xff, 'v', F, F},
    {"shrd_cl", 0xad, 0, {0x0f, 0xad}, 0xff, 0xff, 'v', F, F},
    {"imul_gv_ev", 0xaf, 0, {0x0f, 0xaf}, 0xff, 0xff, 'v', F, F},
    {"group_c0", 0xc0, 0, {0xc0}, 0xbf, 0xf3, 'b', F, F},
    {"group_c1", 0xc1, 0, {0xc1}, 0xbf, 0xf3, 'v', F, F},
    {"group_d0", 0xd0, 0, {0xd0}, 0xbf, 0xf3, 'b', F, F},
    {"group_d1", 0xd1, 0, {0xd1}, 0xbf, 0xf3, 'v', F, F},
    {"group_d2", 0xd2, 0, {0xd2}, 0xbf, 0xf3, 'b', F, F},
    {"group_d3_word", 0xd3, 1, {0x66, 0xd3}, 0xbf, 0xf3, 'v', F, F},
    {"sha1nexte", 0xd8, 0, {0x0f, 0x38, 0xc8}, 0xff, 0, 0, F, F},
    {"sha1msg1", 0xd9, 0, {0x0f, 0x38, 0xc9}, 0xff, 0, 0, F, F},
    {"sha1msg2", 0xda, 0, {0x0f, 0x38, 0xca}, 0xff, 0, 0, F, F},
    {"sha256rnds2", 0xdb, 0, {0x0f, 0x38, 0xcb}, 0xff, 0, 0, F, F},
    {"sha256msg1", 0xdc, 0, {0x0f, 0x38, 0xcc}, 0xff, 0, 0, F, F},
    {"sha256msg2", 0xdd, 0, {0x0f, 0x38, 0xcd}, 0xff, 0, 0, F, F},
    {"sha1rnds4", 0xd4, 0, {0x0f, 0x3a, 0xcc}, 0xff, 0, 0, F, F},
    {"aeswide", 0xd8, 2, {0xf3, 0x0f, 0x38, 0xd8}, 0x0f, 0, 0, F, T},
    {"encodekey128", 0xda, 2, {0xf3, 0x0f, 0x38, 0xfa}, 0xff, 0, 0, F, F},
    {"encodekey256", 0xdb, 2, {0xf3, 0x0f, 0x38, 0xfb}, 0xff, 0, 0, F, F},
    {"aesenc128kl", 0xdc, 2, {0xf3, 0x0f, 0x38, 0xdc}, 0xff, 0, 0, F, T},
    {"aesdec128kl", 0xdd, 2, {0xf3, 0x0f, 0x38, 0xdd}, 0xff, 0, 0, F, T},
    {"aesenc256kl", 0xde, 2, {0xf3, 0x0f, 0x38, 0xde}, 0xff, 0, 0, F, T},
    {"aesdec256kl", 0xdf, 2, {0xf3, 0x0f, 0x38, 0xdf}, 0xff, 0, 0, F, T},
    {"crc32_byte", 0xf0, 0, {0xf2, 0x0f, 0x38, 0xf0}, 0xff, 0, 0, F, F},
    {"crc32", 0xf1, 0, {0xf2, 0x0f, 0x38, 0xf1}, 0xff, 0, 0, F, F},
    {"crc32_word", 0xf1, 1, {0x66, 0xf2, 0x0f, 0x38, 0xf1}, 0xff, 0, 0, F, F},
    {"tzcnt", 0xf4, 0, {0xf3, 0x0f, 0xbc}, 0xff, 0xff, 0, F, F},
    {"lzcnt", 0xf5, 0, {0xf3, 0x0f, 0xbd}, 0xff, 0xff, 0, F, F},
    {"group_f6", 0xf6, 0, {0xf6}, 0xf8, 0xff, 0, F, F},
    {"group_f6_not_neg", 0xf6, 0, {0xf6}, 0x0c, 0, 'b', F, F},
    {"group_f7", 0xf7, 0, {0xf7}, 0xf0, 0xff, 0, F, F},
    {"group_f7_neg", 0xf7, 0, {0xf7}, 0x08, 0xff, 'v', F, F},
    {"group_fe", 0xfe, 0, {0xfe}, 0x03, 0xff, 'b', F, F},
    {"group_ff", 0xff, 0, {0xff}, 0x03, 0xff, 'v', F, F},
    {"movdir64b", 0xf8, 1, {0x66, 0x0f, 0x38, 0xf8}, 0xff, 0, 0, F, T},
    {"enqcmds", 0xf8, 2, {0xf3, 0x0f, 0x38, 0xf8}, 0xff, 0, 0, F, T},
    {"enqcmd", 0xf8, 3, {0xf2, 0x0f, 0x38, 0xf8}, 0xff, 0, 0, F, T},
    {"movdiri", 0xf9, 0, {0x0f, 0x38, 0xf9}, 0xff, 0, 0, F, T},
};

class X86PromotedLegacy : public ::testing::TestWithParam<promoted> {};

std::string nd_register(const promoted &p, bool w) {
  if (p.nd == 'b') return "%cl";
  if (w) return "%rcx";
  // 66 selects 16-bit operands unless it is part of the opcode (adcx).
  bool word = p.pp == 1 && !(p.legacy.size() > 3 && p.legacy[2] == 0x38);
  return word ? "%cx" : "%ecx";
}

TEST_P(X86PromotedLegacy, ReadsLikeLegacy) {
  const promoted &p = GetParam();
  const uint8_t modrm_base[][3] = {{0xc2, 0, 0}, {0x00, 0, 0}, {0x44, 0x24, 0x08}, {0x80, 0x10, 0x20}};
  for (int reg = 0; reg < 8; reg++) {
    if (!((p.regs >> reg) & 1)) continue;
    for (int w = 0; w < 2; w++) {
      if (w && p.pp == 1) continue;  // W overrides 66
      for (const auto &m : modrm_base) {
        bool memory = m[0] < 0xc0;
        if (p.memory_only && !memory) continue;
        std::vector<uint8_t> body = {(uint8_t)(m[0] | (reg << 3)), m[1], m[2]};
        body = cat(body, tail);
        std::vector<uint8_t> legacy = p.legacy;
        if (w) {
          // REX.W after the mandatory prefixes, before the escape bytes.
          size_t at = 0;
          while (at < legacy.size() && (legacy[at] == 0x66 || legacy[at] == 0xf2 || legacy[at] == 0xf3)) at++;
          legacy.insert(legacy.begin() + (long)at, 0x48);
        }
        dis_result l = dis_one(cat(legacy, body), 64);
        std::string where = "reg " + std::to_string(reg) + " w" + std::to_string(w) + " modrm " +
                            std::to_string(m[0]) + ": " + l.text;
        // Forms the legacy encoding lacks (a memory form of encodekey128).
        if (l.text.find("(bad)") != std::string::npos) continue;
        int legacy_len = l.length - (int)legacy.size() + 1;  // opcode onwards
        uint8_t p1 = (uint8_t)((w << 7) | 0x78 | 0x04 | p.pp);
        std::vector<uint8_t> head = {0x62, 0xf4, p1, 0x08, p.opcode};  // V' set
        std::string want = without_rex_words(l.text);
        if (!p.nd_only) {
          dis_result e = dis_one(cat(head, body), 64);
          EXPECT_EQ(squeeze(e.text), "{evex} " + want) << where;
          EXPECT_EQ(e.length, 4 + legacy_len) << where;
          if ((p.nf >> reg) & 1) {
            head[3] = 0x0c;
            dis_result n = dis_one(cat(head, body), 64);
            EXPECT_EQ(squeeze(n.text), "{nf} " + want) << where;
            EXPECT_EQ(n.length, 4 + legacy_len) << where;
            head[3] = 0x08;
          }
        }
        if (p.nd) {
          // vvvv names register 1; b selects the new data destination.
          head[2] = (uint8_t)((w << 7) | (14 << 3) | 0x04 | p.pp);
          head[3] = 0x18;
          dis_result d = dis_one(cat(head, body), 64);
          EXPECT_EQ(squeeze(d.text), want + "," + nd_register(p, w)) << where;
          EXPECT_EQ(d.length, 4 + legacy_len) << where;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, X86PromotedLegacy, ::testing::ValuesIn(promoted_rows),
                         [](const testing::TestParamInfo<promoted> &info) { return std::string(info.param.name); });

}  // namespace
