// The plugin format with small test plugins: claiming, refusing and failing
// to load, the symbols a plugin reports (read after the plugin is closed
// again), archive members sharing one descriptor, and a mixed object whose
// embedded object adds its global symbols.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/support/scratch.h"
#include "util/tempfile.h"
#include "vek/archive.h"
#include "vek/format.h"
#include "vek/plugin.h"

namespace {

using vek_test::handle_ptr;

std::string plugin_path(const char *name) { return vek_test::fixture_path("plugin", name); }

struct PluginTest : testing::Test {
  vek_test::scratch_dir dir;
  std::string marker = dir / "marker";
  std::string path;  // the explicit plugin of the test

  void SetUp() override { setenv("VEK_PLUGIN_MARKER", marker.c_str(), 1); }
  void TearDown() override {
    vek_plugin_use_path(nullptr);
    vek_plugin_note_program_name(nullptr);
    unsetenv("VEK_PLUGIN_MARKER");
  }
  void use(const char *plugin) {
    path = plugin_path(plugin);
    vek_plugin_use_path(path.c_str());
  }
  // How many times a test plugin was loaded.
  size_t loads() const { return vek_test::split_lines(vek_test::read_file(marker)).size(); }
  handle_ptr open_plugin(const std::string &file) { return handle_ptr(vek_open_read(file.c_str(), "plugin")); }
  // The symbol table of H through the target's slots, with the entry the
  // fill slot writes after the last symbol; the bound has room for exactly
  // the symbols and that entry.
  static std::vector<vek_symbol_record *> symbols(vek *h, int64_t *count) {
    int64_t bound = 0;
    std::vector<vek_symbol_record *> table = vek_test::symbol_array(h, false, count, &bound);
    EXPECT_EQ(bound, (int64_t)((*count + 1) * sizeof(vek_symbol_record *)));
    return table;
  }
};

TEST_F(PluginTest, NothingIsLoadedWithoutProgramNameOrPath) {
  std::string file = dir.write("x.o", "LTOX body");
  handle_ptr h = open_plugin(file);
  ASSERT_TRUE(h);
  EXPECT_FALSE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  EXPECT_EQ(h->plugin_state, 0u);
  EXPECT_FALSE(vek_test::path_exists(marker));
}

// The format prefilter of archive writing passes a file to detection
// whenever a plugin is known, whatever its bytes: only the plugin can say
// whether it claims them.
TEST_F(PluginTest, PrefilterLeavesFilesToAKnownPlugin) {
  std::string file = dir.write("x.o", "LTOX body");
  handle_ptr unknown(vek_open_read(file.c_str(), nullptr));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(_vek_surely_not_object(unknown.get()));
  EXPECT_EQ(vek_last_error(), VEK_ERR_NOT_RECOGNIZED);
  EXPECT_FALSE(vek_test::path_exists(marker));

  use("p.so");
  handle_ptr known(vek_open_read(file.c_str(), nullptr));
  ASSERT_TRUE(known);
  EXPECT_FALSE(_vek_surely_not_object(known.get()));
  ASSERT_TRUE(vek_detect_format(known.get(), VEK_FORMAT_OBJECT));
  EXPECT_STREQ(known->target->target_name, "plugin");
}

TEST_F(PluginTest, OnloadFailureLeavesTheFileNotTried) {
  use("fail.so");
  std::string file = dir.write("x.o", "LTOX body");
  handle_ptr h = open_plugin(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(vek_plugin_probe(h.get()), nullptr);
  EXPECT_EQ(h->plugin_state, 0u);
  EXPECT_EQ(loads(), 1u);
  // Not tried: the next probe loads the plugin again.
  EXPECT_EQ(vek_plugin_probe(h.get()), nullptr);
  EXPECT_EQ(loads(), 2u);
}

TEST_F(PluginTest, RefusedFileIsAnsweredAtOnceLater) {
  use("p.so");
  std::string file = dir.write("x.o", "plain text, not claimed");
  handle_ptr h = open_plugin(file);
  ASSERT_TRUE(h);
  EXPECT_EQ(vek_plugin_probe(h.get()), nullptr);
  EXPECT_EQ(h->plugin_state, 3u);
  EXPECT_EQ(vek_plugin_probe(h.get()), nullptr);
  EXPECT_EQ(loads(), 1u);
}

TEST_F(PluginTest, FailedLoadIsReported) {
  std::string missing = dir / "nonexistent.so";
  vek_plugin_use_path(missing.c_str());
  handle_ptr h = open_plugin(dir.write("x.o", "LTOX"));
  vek_test::message_guard guard;
  EXPECT_EQ(vek_plugin_probe(h.get()), nullptr);
  std::string prefix = "Failed to load plugin '" + missing + "', reason: ";
  EXPECT_EQ(vek_test::g_messages.rfind(prefix, 0), 0u) << vek_test::g_messages;
  EXPECT_NE(vek_test::g_messages.find("nonexistent.so"), std::string::npos);
  EXPECT_EQ(h->plugin_state, 0u);
}

// The symbol a plugin reports, as the library shows it.
struct SymbolCase {
  const char *name;
  const char *plugin;
  uint32_t flags;
  vek_section_record *section;
};
void PrintTo(const SymbolCase &c, std::ostream *os) { *os << c.name; }

struct PluginSymbolTest : PluginTest, testing::WithParamInterface<SymbolCase> {};

TEST_P(PluginSymbolTest, ClaimedFileHasThePluginSymbol) {
  const SymbolCase &c = GetParam();
  use(c.plugin);
  handle_ptr h = open_plugin(dir.write("x.o", "LTOX body"));
  ASSERT_TRUE(h);
  ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  EXPECT_EQ(h->target, &vek_plugin_vector);
  EXPECT_EQ(h->plugin_state, 1u);
  EXPECT_TRUE(h->file_flags & VEK_FILE_HAS_SYMS);
  EXPECT_EQ(loads(), 1u);
  // A claimed handle is recognised again without loading the plugin.
  EXPECT_NE(vek_plugin_probe(h.get()), nullptr);
  EXPECT_EQ(loads(), 1u);

  // The plugin is closed by now: the name must be the handle's own copy.
  int64_t count = 0;
  std::vector<vek_symbol_record *> table = symbols(h.get(), &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(table[1], nullptr);
  vek_symbol_record *s = table[0];
  EXPECT_STREQ(s->name, "plugsym");
  EXPECT_EQ(s->flags, c.flags);
  EXPECT_EQ(s->section, c.section);
  EXPECT_EQ(s->value, 0u);
  EXPECT_EQ(s->owner, h.get());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PluginSymbolTest,
    testing::Values(SymbolCase{"definition", "p.so", VEK_SYM_GLOBAL, &vek_plugin_text_section},
                    SymbolCase{"weak_undefined", "weak.so", VEK_SYM_GLOBAL | VEK_SYM_WEAK, &vek_undefined_section}),
    [](const testing::TestParamInfo<SymbolCase> &i) { return std::string(i.param.name); });

TEST_F(PluginTest, ArchiveMembersShareOneDescriptor) {
  use("p.so");
  std::string archive = dir / "lib.a";
  ASSERT_TRUE(vek_test::write_archive(archive, {dir.write("m1.o", "LTOX one"), dir.write("m2.o", "LTOX two")},
                                      nullptr, false, false));
  handle_ptr a = open_plugin(archive);
  ASSERT_TRUE(a);
  ASSERT_TRUE(vek_detect_format(a.get(), VEK_FORMAT_ARCHIVE));
  vek *m1 = vek_archive_next_member(a.get(), nullptr);
  ASSERT_TRUE(m1);
  ASSERT_TRUE(vek_detect_format(m1, VEK_FORMAT_OBJECT));
  EXPECT_EQ(m1->plugin_state, 1u);
  int kept = a->plugin_fd;
  ASSERT_GE(kept, 0);
  EXPECT_EQ(a->plugin_fd_users, 0u);
  EXPECT_EQ(m1->plugin_fd, -1);

  // With the archive's name gone, the next member is read through the kept
  // descriptor, not by opening the name again.
  ASSERT_EQ(unlink(archive.c_str()), 0);
  vek *m2 = vek_archive_next_member(a.get(), m1);
  ASSERT_TRUE(m2);
  ASSERT_TRUE(vek_detect_format(m2, VEK_FORMAT_OBJECT));
  EXPECT_EQ(m2->plugin_state, 1u);
  EXPECT_GE(a->plugin_fd, 0);
  EXPECT_EQ(a->plugin_fd_users, 0u);
  EXPECT_EQ(fcntl(a->plugin_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(loads(), 2u);
}

// Files named like the object-only section's temporary copies in DIR.
size_t object_only_temporaries(const char *dir) {
  size_t n = 0;
  if (DIR *d = opendir(dir)) {
    while (const dirent *e = readdir(d)) {
      size_t len = std::strlen(e->d_name);
      if (len > 11 && std::strcmp(e->d_name + len - 11, ".obj-only.o") == 0) ++n;
    }
    closedir(d);
  }
  return n;
}

TEST_F(PluginTest, MixedObjectAddsItsEmbeddedGlobals) {
  use("any.so");
  const char *temp_dir = tempfile_dir();
  size_t temporaries = object_only_temporaries(temp_dir);
  handle_ptr h = open_plugin(plugin_path("mixed.o"));
  ASSERT_TRUE(h);
  ASSERT_TRUE(vek_detect_format(h.get(), VEK_FORMAT_OBJECT));
  EXPECT_EQ(object_only_temporaries(temp_dir), temporaries);

  int64_t count = 0;
  std::vector<vek_symbol_record *> table = symbols(h.get(), &count);
  EXPECT_EQ(table[count], nullptr);
  std::string shown;
  for (int64_t i = 0; i < count; ++i) {
    vek_symbol_record *s = table[i];
    const char *where = s->section == &vek_plugin_text_section     ? "text"
                        : s->section == &vek_plugin_data_section   ? "data"
                        : s->section == &vek_plugin_bss_section    ? "bss"
                        : s->section == &vek_plugin_common_section ? "common"
                        : s->section == &vek_undefined_section     ? "undefined"
                                                                   : "?";
    shown += std::string(s->name) + " " + where + (s->flags & VEK_SYM_WEAK ? " weak" : "") + "\n";
    EXPECT_EQ(s->value, 0u) << s->name;
  }
  // The plugin's symbol first, then the embedded object's globals in its
  // own order; its local symbols are left out.
  std::vector<std::string> lines = vek_test::split_lines(shown);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "plugsym text");
  std::vector<std::string> rest(lines.begin() + 1, lines.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"oo_bss bss", "oo_common common", "oo_data data", "oo_extern undefined",
                                            "oo_func text", "oo_weak text weak"}))
      << shown;
}

}  // namespace

namespace {

// Slots with no meaning for plugin objects report an internal fault.
TEST(PluginVector, UnreachableSlotsReportAnAssertion) {
  const vek_format_vector &v = vek_plugin_vector;
  vek_test::assert_guard guard;
  EXPECT_TRUE(v.copy_file_private(nullptr, nullptr));
  EXPECT_TRUE(v.copy_section_private(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(v.copy_symbol_private(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(v.print_file_private(nullptr, stdout));
  EXPECT_EQ(v.core_command_line(nullptr), nullptr);
  EXPECT_EQ(v.core_signal_number(nullptr), 0);
  EXPECT_EQ(v.core_process_id(nullptr), 0);
  v.print_one_symbol(nullptr, stdout, nullptr, 0);
  EXPECT_EQ(v.header_size(nullptr, nullptr), 0);
  EXPECT_EQ(vek_test::g_assertions, 9);
  // Only archives can be written.
  EXPECT_EQ(v.init_format[VEK_FORMAT_OBJECT], _vek_invalid_operation);
  EXPECT_NE(v.init_format[VEK_FORMAT_ARCHIVE], _vek_invalid_operation);
}

}  // namespace
