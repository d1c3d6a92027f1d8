// The ring of the last 16 stabs that the reader driver shows when the stabs
// reader refuses one: oldest first, names of known types, the file header
// without its string, and only the latest 16 kept.
#include <gtest/gtest.h>

#include <string>

#include "debuginfo/debug.h"

namespace {

std::string printed_ring() {
  ::testing::internal::CaptureStderr();
  stab_ring_print();
  return ::testing::internal::GetCapturedStderr();
}

TEST(StabRing, PrintsOldestFirst) {
  stab_ring_clear();
  stab_ring_save(0, 3, 0x40, "hdr.c");
  stab_ring_save(0x64, 0, 0, "t.c");
  stab_ring_save(0x20, -1, 0x1000, "g:Q1");
  stab_ring_save(0x99, 7, 0xffffffff, "x");
  EXPECT_EQ(printed_ring(),
            "Last stabs entries before error:\n"
            "n_type n_desc n_value  string\n"
            "HdrSym 3      00000040\n"
            "SO     0      00000000 t.c\n"
            "GSYM   -1     00001000 g:Q1\n"
            "153    7      ffffffff x\n");
  stab_ring_clear();
  EXPECT_EQ(printed_ring(), "Last stabs entries before error:\nn_type n_desc n_value  string\n");
}

TEST(StabRing, KeepsTheLastSixteen) {
  stab_ring_clear();
  for (int i = 0; i < 20; ++i) stab_ring_save(0x80, i, (uint64_t)i, "v");
  std::string text = printed_ring();
  EXPECT_EQ(text.find("LSYM   3      "), std::string::npos);
  EXPECT_NE(text.find("n_type n_desc n_value  string\nLSYM   4      00000004 v\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LSYM   19     00000013 v\n"), std::string::npos) << text;
  stab_ring_clear();
}

}  // namespace
