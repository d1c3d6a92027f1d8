// File numbers of DWARF 5 line programs: the file table counts from 0 while
// the state machine's file register starts at 1 (DWARF 5 standard, 6.2.2),
// so a table holding file 0 alone is in order as long as no row is made with
// file 1. Inlined callers name their call's file through the same table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "vek/dwarf2.h"
#include "vek/format.h"
#include "vek/libvek.h"

namespace {

using vek_test::g_messages;

// A version 5 program with the directory "/d" and the file "a.c" (number 0),
// one row at 0x1000 and the end of its sequence at 0x1004; the row's file is
// set to 0 first when SET_FILE_0 holds, else it is the initial 1.
std::vector<unsigned char> v5_program(bool set_file_0) {
  std::vector<unsigned char> header = {
      1, 1, 1, 0xfb, 14, 13,                 // minimum length, operations, is_stmt, line base and range, opcode base
      0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1,    // standard opcode lengths
      1, 1, 0x08, 1, '/', 'd', 0,            // directories: (path, string), one entry
      1, 1, 0x08, 1, 'a', '.', 'c', 0};      // files: (path, string), one entry
  std::vector<unsigned char> program;
  if (set_file_0) program.insert(program.end(), {4, 0});
  program.insert(program.end(), {0, 9, 2, 0x00, 0x10, 0, 0, 0, 0, 0, 0});  // set_address 0x1000
  program.insert(program.end(), {1, 2, 4, 0, 1, 1});                       // copy, advance 4, end
  std::vector<unsigned char> bytes;
  uint32_t unit_length = static_cast<uint32_t>(2 + 1 + 1 + 4 + header.size() + program.size());
  uint32_t header_length = static_cast<uint32_t>(header.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(unit_length >> (8 * i)));
  bytes.insert(bytes.end(), {5, 0, 8, 0});
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(header_length >> (8 * i)));
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), program.begin(), program.end());
  return bytes;
}

struct file_number_case {
  const char *name;
  bool set_file_0;
  const char *file;
  const char *message;
};

void PrintTo(const file_number_case &c, std::ostream *os) { *os << c.name; }

class DwarfLineFileNumbers : public testing::TestWithParam<file_number_case> {};

TEST_P(DwarfLineFileNumbers, CheckedWhenARowUsesThem) {
  const file_number_case &c = GetParam();
  vek_test::handle_ptr holder = vek_test::open_object(vek_test::fixture_path("debuginfo", "lines-v5.exe"));
  ASSERT_NE(holder, nullptr);
  vek *handle = holder.get();
  vek_dwarf_reader_state state{};
  state.section_names = vek_dwarf_section_names;
  state.main_file.handle = handle;
  vek_dwarf_unit unit{};
  unit.handle = handle;
  unit.state = &state;
  unit.file = &state.main_file;
  unit.version = 5;
  unit.addr_size = 8;
  unit.offset_size = 4;
  std::vector<unsigned char> bytes = v5_program(c.set_file_0);
  state.main_file.line = static_cast<unsigned char *>(std::malloc(bytes.size() + 1));
  std::memcpy(state.main_file.line, bytes.data(), bytes.size());
  state.main_file.line_size = bytes.size();
  {
    vek_test::message_guard guard;
    vek_dwarf_line_table *table = dw_decode_line_program(&unit);
    ASSERT_NE(table, nullptr) << g_messages;
    EXPECT_EQ(g_messages, c.message);
    const char *file = nullptr;
    uint32_t line = 0, discriminator = 0;
    ASSERT_TRUE(dw_line_table_lookup(table, 0x1002, &file, &line, &discriminator));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file, c.file);
    EXPECT_EQ(line, 1u);
    dw_line_table_free(table);
  }
  std::free(state.main_file.line);
  dw_trie_free(state.main_file.trie_root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DwarfLineFileNumbers,
    testing::Values(file_number_case{"file_0_set", true, "/d/a.c", ""},
                    file_number_case{"initial_1_used", false, "<unknown>",
                                     "DWARF error: mangled line number section (bad file number)\n"}),
    [](const testing::TestParamInfo<file_number_case> &info) { return std::string(info.param.name); });

}  // namespace
