// Relocated debug contents of real relocatable objects (x86-64 RELA and
// i386 REL from clang -g), compared with the same sections of the object
// linked by ld.lld with .text at address 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/vek/link/link_driver.h"
#include "vek/compress.h"
#include "vek/format.h"
#include "vek/section.h"

namespace {

std::string fixture(const std::string &name) { return std::string(VEK_FIXTURE_DIR) + "/link/" + name; }

struct handle_closer {
  void operator()(vek *h) const { vek_close_without_write(h); }
};
using handle_ptr = std::unique_ptr<vek, handle_closer>;

handle_ptr open_object(const std::string &path) {
  vek *h = vek_open_read(path.c_str(), nullptr);
  if (h && !vek_detect_format(h, VEK_FORMAT_OBJECT)) {
    vek_close_without_write(h);
    return nullptr;
  }
  return handle_ptr(h);
}

std::string g_messages;
void capture_hook(const char *format, va_list) { g_messages += format; }

std::string section_bytes(vek *h, const char *name) {
  vek_section_record *s = vek_lookup_section(h, name);
  if (!s) return "<missing>";
  unsigned char *data = nullptr;
  if (!vek_load_section_contents(h, s, &data) || !data) return "<unreadable>";
  std::string out(reinterpret_cast<char *>(data), s->size);
  std::free(data);
  return out;
}

class PlainRelocatedElfTest : public testing::TestWithParam<const char *> {};

TEST_P(PlainRelocatedElfTest, DebugSectionsMatchTheLinkedFile) {
  std::string base = GetParam();
  handle_ptr obj = open_object(fixture("debugrel-" + base + ".o"));
  handle_ptr linked = open_object(fixture("debugrel-" + base + ".lld"));
  ASSERT_TRUE(obj && linked);
  // The ELF vectors take the generic relocation of one section; until their
  // slot is filled the test supplies it on a copy of the vector.
  vek_format_vector vector = *obj->target;
  vector.relocated_section_bytes = vek_generic_relocated_section_bytes;
  const vek_format_vector *saved = obj->target;
  obj->target = &vector;

  struct output_state {
    uint64_t offset;
    vek_section_record *section;
  };
  std::vector<output_state> before;
  for (vek_section_record *s = obj->first_section; s; s = s->next) before.push_back({s->out_offset, s->out_section});

  vek_error_hook_fn old = vek_install_error_hook(capture_hook);
  g_messages.clear();
  for (const char *name : {".debug_info", ".debug_str_offsets", ".debug_line"}) {
    SCOPED_TRACE(name);
    vek_section_record *s = vek_lookup_section(obj.get(), name);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->flags & VEK_SECF_RELOC);
    unsigned char *data = vek_plain_relocated_section_contents(obj.get(), s, nullptr, nullptr);
    ASSERT_NE(data, nullptr) << vek_error_message(vek_last_error());
    std::string got(reinterpret_cast<char *>(data), s->size);
    std::free(data);
    EXPECT_EQ(got, section_bytes(linked.get(), name));
  }
  // With .text moved to 0x1000, every field of .debug_line relocated against
  // .text grows by 0x1000 over the linked file's: the addends (in the
  // relocation or in place) are read and the target's address added.
  {
    vek_section_record *text = vek_lookup_section(obj.get(), ".text");
    vek_section_record *line = vek_lookup_section(obj.get(), ".debug_line");
    ASSERT_TRUE(text && line);
    ASSERT_TRUE(vek_link_load_file_symbols(obj.get()));
    int64_t bytes = vek_section_reloc_bytes(obj.get(), line);
    ASSERT_GT(bytes, 0);
    std::vector<vek_reloc *> relocs((size_t)bytes / sizeof(vek_reloc *) + 1);
    int64_t count = vek_read_section_relocs(obj.get(), line, relocs.data(), obj->out_symbols);
    ASSERT_GT(count, 0);
    text->vma = 0x1000;
    unsigned char *data = vek_plain_relocated_section_contents(obj.get(), line, nullptr, nullptr);
    text->vma = 0;
    ASSERT_NE(data, nullptr);
    std::string want = section_bytes(linked.get(), ".debug_line");
    int against_text = 0;
    for (int64_t i = 0; i < count; ++i) {
      vek_reloc *r = relocs[(size_t)i];
      if ((*r->symbol_slot)->section != text) continue;
      ++against_text;
      uint32_t size = r->howto->size_bytes;
      ASSERT_LE(r->address + size, line->size);
      uint64_t got = size == 8 ? vek_read_le64(data + r->address) : vek_read_le32(data + r->address);
      uint64_t linked_value = size == 8 ? vek_read_le64(want.data() + r->address) : vek_read_le32(want.data() + r->address);
      EXPECT_EQ(got, linked_value + 0x1000) << r->address;
    }
    EXPECT_GT(against_text, 0);
    std::free(data);
  }
  vek_install_error_hook(old);
  EXPECT_EQ(g_messages, "");

  EXPECT_EQ(obj->link_ref, nullptr);
  EXPECT_FALSE(obj->is_linker_output);
  size_t i = 0;
  for (vek_section_record *s = obj->first_section; s; s = s->next, ++i) {
    EXPECT_EQ(s->out_offset, before[i].offset) << s->name;
    EXPECT_EQ(s->out_section, before[i].section) << s->name;
  }
  // A linked file's sections come back as they are.
  vek_section_record *info = vek_lookup_section(linked.get(), ".debug_info");
  ASSERT_NE(info, nullptr);
  unsigned char *plain = vek_plain_relocated_section_contents(linked.get(), info, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), info->size), section_bytes(linked.get(), ".debug_info"));
  std::free(plain);
  obj->target = saved;
}

INSTANTIATE_TEST_SUITE_P(Objects, PlainRelocatedElfTest, testing::Values("x64", "i386"));

}  // namespace

namespace {

TEST(PlainRelocatedElf, BadRelocationsDoNotReachMemory) {
  struct {
    const char *file;
    const char *message;  // of the library's reporter
  } cases[] = {
      {"badrel-index.o", "%pB(%pA): relocation %d has invalid symbol index %ld"},
      {"badrel-offset.o", ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    handle_ptr obj = open_object(fixture(c.file));
    ASSERT_TRUE(obj);
    vek_format_vector vector = *obj->target;
    vector.relocated_section_bytes = vek_generic_relocated_section_bytes;
    const vek_format_vector *saved = obj->target;
    obj->target = &vector;
    vek_section_record *info = vek_lookup_section(obj.get(), ".debug_info");
    ASSERT_NE(info, nullptr);
    vek_error_hook_fn old = vek_install_error_hook(capture_hook);
    g_messages.clear();
    EXPECT_EQ(vek_plain_relocated_section_contents(obj.get(), info, nullptr, nullptr), nullptr);
    vek_install_error_hook(old);
    EXPECT_EQ(g_messages, c.message);
    EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
    EXPECT_EQ(obj->link_ref, nullptr);
    obj->target = saved;
  }
}

TEST(PlainRelocatedElf, OffsetsPastTheSectionAreReportedInALink) {
  handle_ptr obj = open_object(fixture("badrel-offset.o"));
  ASSERT_TRUE(obj);
  ASSERT_TRUE(vek_link_load_file_symbols(obj.get()));
  vek_section_record *info = vek_lookup_section(obj.get(), ".debug_info");
  ASSERT_NE(info, nullptr);
  link_driver d;
  vek_link_order_item item{};
  item.kind = VEK_LO_INPUT_SECTION;
  item.size = info->size;
  item.u.input_section = info;
  EXPECT_EQ(vek_generic_relocated_section_bytes(obj.get(), &d.params, &item, nullptr, false, obj->out_symbols),
            nullptr);
  ASSERT_EQ(d.count("emit_error"), 1u);
  EXPECT_EQ(d.last("emit_error")->text,
            std::string("ld: ") + fixture("badrel-offset.o") + "(.debug_info): relocation \"R_X86_64_64\" goes out of range\n");
  EXPECT_TRUE(d.link_failed);
}

}  // namespace
