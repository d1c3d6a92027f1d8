// Real C and C++ programs: compiled by clang at test time from the sources
// in tests/fixtures/realprog, linked by linkdrv against the system's start
// files and C library and by ld.lld (through clang -fuse-ld=lld), and both
// run: their outputs and exit statuses must be the same. Every output
// linkdrv makes must have whole unwind tables: its .eh_frame read entry by
// entry to the end, each .eh_frame_hdr entry at an FDE of that initial
// location. The system files (start files, C libraries, and the static
// libraries some programs use) are found through the compiler driver
// (clang -print-file-name); a host without one that a case needs skips
// that case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/commands.h"
#include "tests/support/eh_frame_check.h"
#include "tests/support/readobj.h"
#include "tests/support/scratch.h"

namespace {

enum link_kind { k_dynamic, k_pie, k_static };

struct real_case {
  const char *name;
  link_kind kind;
  std::vector<const char *> sources;  // the program's, in link order
  std::vector<const char *> library;  // a shared object's, which the program loads (a static program takes them in)
  bool gc = false;                    // -ffunction-sections -fdata-sections and --gc-sections
  const char *collected = nullptr;    // text --gc-sections leaves out (of the library when there is one)
  int generated = 0;                  // objects generated before the sources
  std::vector<const char *> options = {};  // further options of linkdrv's program link
  bool joined = false;  // the program's objects are first joined into one by a relocatable link
  std::vector<const char *> library_options = {};  // further options of linkdrv's shared object link
  std::vector<const char *> archives = {};         // system static libraries the program takes, by path
};

void PrintTo(const real_case &c, std::ostream *os) { *os << c.name; }

bool is_cxx(const std::string &source) { return source.size() > 3 && source.substr(source.size() - 3) == ".cc"; }

// The path of a system file the compiler driver links with, or empty when
// this host has none.
std::string system_file(const std::string &name) {
  static std::map<std::string, std::string> found;
  auto it = found.find(name);
  if (it != found.end()) return it->second;
  std::string path = vek_test::run("clang -print-file-name=" + name + " 2>/dev/null");
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  if (path == name || path.empty() || access(path.c_str(), R_OK) != 0)
    path.clear();
  else
    path = std::filesystem::path(path).lexically_normal().string();
  return found[name] = path;
}

struct RealProgram : testing::TestWithParam<real_case> {
  vek_test::scratch_dir dir;
  std::string path(const std::string &n) { return dir.path() + "/" + n; }
  std::string missing;  // the first system file not found

  std::string sys(const char *name) {
    std::string p = system_file(name);
    if (p.empty() && missing.empty()) missing = name;
    return p;
  }

  // Compiles the fixture SOURCE into the scratch folder's OBJECT; the
  // compiler's messages when it fails.
  std::string compile(const std::string &source, const std::string &object, const std::string &model) {
    const real_case &c = GetParam();
    const std::string from = std::string(VEK_TEST_SOURCE_DIR) + "/fixtures/realprog/" + source;
    std::string cmd = std::string(is_cxx(source) ? "clang++" : "clang -fcommon") + " -c -O1 " + model +
                      (c.gc ? " -ffunction-sections -fdata-sections" : "") + " " + from + " -o " + path(object);
    int status = -1;
    std::string out = vek_test::run(cmd + " 2>&1", &status);
    return status == 0 ? "" : cmd + "\n" + out;
  }

  // Runs linkdrv with ARGS in the scratch folder: its status and messages
  // when it fails or says anything on standard error.
  std::string link_ours(const std::vector<std::string> &args) {
    vek_test::program_result r = vek_test::run_program(args, dir.path());
    return r.status == 0 && r.err.empty() ? "" : "status " + std::to_string(r.status) + "\n" + r.err;
  }

  // Runs the ld.lld link COMMAND in the scratch folder: the command and its
  // messages when it fails.
  std::string link_lld(const std::string &command) {
    int status = -1;
    std::string out = vek_test::run("cd " + dir.path() + " && " + command + " 2>&1", &status);
    return status == 0 ? "" : command + "\n" + out;
  }

  // The libraries a program or shared object of the case links with, after
  // its objects.
  std::vector<std::string> libraries(bool cxx, link_kind kind) {
    if (kind == k_static)
      return {sys("libc.a"), sys("libgcc.a"), sys("libgcc_eh.a"), sys("libc.a")};
    std::vector<std::string> libs;
    if (cxx) libs = {sys("libstdc++.so.6"), sys("libm.so.6"), sys("libgcc_s.so.1")};
    for (const std::string &l : {sys("libc.so.6"), sys("libc_nonshared.a")}) libs.push_back(l);
    libs.insert(libs.end(), {"--as-needed", sys("ld-linux-x86-64.so.2"), "--no-as-needed"});
    return libs;
  }

  // Generates the objects of the many-objects program: COUNT parts, each
  // with its own data, a string literal that several parts share, and a
  // common symbol, and a main that calls them all and prints a checksum.
  std::vector<std::string> generate(int count) {
    std::vector<std::string> sources;
    std::string decls, parts, labels;
    for (int k = 0; k < count; ++k) {
      std::string n = std::to_string(k);
      std::string text = "static const char name[] = \"object-" + n + "\";\n" +
                         "static int table[8] = {" + n + ", " + std::to_string(k * 3) + ", " +
                         std::to_string(k * 5) + ", " + std::to_string(k * 7) + ", " + std::to_string(k + 11) +
                         ", " + std::to_string(k + 13) + ", " + std::to_string(k ^ 5) + ", " +
                         std::to_string(k % 7) + "};\n" + "int shared_counter;\n" + "const char *label_" + n +
                         "(void) { return \"label of part " + std::to_string(k % 17) + "\"; }\n" + "int part_" + n +
                         "(int x) {\n  int s = x * " + std::to_string(k + 1) +
                         " + table[x & 7];\n  for (const char *p = name; *p; ++p) s = s * 31 + *p;\n" +
                         "  shared_counter += 1;\n  return s;\n}\n";
      sources.push_back(path("part" + n + ".c"));
      vek_test::write_file(sources.back(), text);
      decls += "int part_" + n + "(int);\nconst char *label_" + n + "(void);\n";
      parts += (k ? ", part_" : "part_") + n;
      labels += (k ? ", label_" : "label_") + n;
    }
    std::string main_text = "#include <stdio.h>\n" + decls + "extern int shared_counter;\n" +
                            "static int (*const parts[])(int) = {" + parts + "};\n" +
                            "static const char *(*const labels[])(void) = {" + labels + "};\n" +
                            "int main(void) {\n  unsigned sum = 0;\n  for (int x = 0; x < 10; ++x)\n" +
                            "    for (unsigned k = 0; k < sizeof parts / sizeof parts[0]; ++k)\n" +
                            "      sum = sum * 33 + (unsigned)parts[k](x);\n" +
                            "  printf(\"checksum %u calls %d\\n\", sum, shared_counter);\n" +
                            "  for (int k = 0; k < " + std::to_string(count) +
                            "; k += 37) puts(labels[k]());\n  return 0;\n}\n";
    sources.insert(sources.begin(), path("manymain.c"));
    vek_test::write_file(sources.front(), main_text);
    return sources;
  }
};

// Runs PROGRAM with LIBRARY_DIR searched first; its output and status.
std::string run_with(const std::string &program, const std::string &library_dir, int *status) {
  return vek_test::run("LD_LIBRARY_PATH=" + library_dir + " " + program + " 2>&1", status);
}

TEST_P(RealProgram, RunsAsTheLldBuildDoes) {
  const real_case &c = GetParam();
  bool cxx = false;
  for (const char *s : c.sources) cxx = cxx || is_cxx(s);
  for (const char *s : c.library) cxx = cxx || is_cxx(s);
  const bool shared_library = !c.library.empty() && c.kind != k_static;
  const std::string loader = sys("ld-linux-x86-64.so.2");
  std::vector<std::string> start, end;
  switch (c.kind) {
    case k_dynamic:
      start = {sys("crt1.o"), sys("crti.o"), sys("crtbegin.o")};
      end = {sys("crtend.o"), sys("crtn.o")};
      break;
    case k_pie:
      start = {sys("Scrt1.o"), sys("crti.o"), sys("crtbeginS.o")};
      end = {sys("crtendS.o"), sys("crtn.o")};
      break;
    case k_static:
      start = {sys("crt1.o"), sys("crti.o"), sys("crtbeginT.o")};
      end = {sys("crtend.o"), sys("crtn.o")};
      break;
  }
  const std::vector<std::string> libs = libraries(cxx, c.kind);
  const std::vector<std::string> shared_libs = libraries(cxx, k_dynamic);
  const std::vector<std::string> shared_start = {sys("crti.o"), sys("crtbeginS.o")},
                                 shared_end = {sys("crtendS.o"), sys("crtn.o")};
  std::vector<std::string> archives;
  for (const char *a : c.archives) archives.push_back(sys(a));
  if (!missing.empty()) GTEST_SKIP() << "no " << missing << " on this host";

  // Objects; the generated ones in one run of the compiler.
  const std::string model = c.kind == k_pie ? "-fPIE" : "-fno-pic";
  std::vector<std::string> objects, library_objects;
  if (c.generated) {
    std::string cmd = "cd " + dir.path() + " && clang -fcommon -c -O1 " + model;
    for (const std::string &source : generate(c.generated)) {
      const std::string name = std::filesystem::path(source).filename().string();
      cmd += " " + name;
      objects.push_back(name.substr(0, name.size() - 2) + ".o");
    }
    int status = -1;
    std::string out = vek_test::run(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  for (size_t i = 0; i < c.sources.size(); ++i) {
    objects.push_back("p" + std::to_string(i) + ".o");
    std::string err = compile(c.sources[i], objects.back(), model);
    ASSERT_EQ(err, "");
  }
  for (size_t i = 0; i < c.library.size(); ++i) {
    library_objects.push_back("l" + std::to_string(i) + ".o");
    std::string err = compile(c.library[i], library_objects.back(), "-fPIC");
    ASSERT_EQ(err, "");
  }
  std::filesystem::create_directory(path("ours"));
  std::filesystem::create_directory(path("lld"));
  const std::string driver = cxx ? "clang++" : "clang";
  const std::string gc_option = c.gc ? " -Wl,--gc-sections" : "";

  // The objects joined by each linker's relocatable link, which keeps
  // their COMDAT groups for the program link to choose from.
  std::vector<std::string> ours_objects = objects, lld_objects = objects;
  if (c.joined) {
    std::vector<std::string> args = {"linkdrv", "-r", "-o", "ours/joined.o"};
    args.insert(args.end(), objects.begin(), objects.end());
    ASSERT_EQ(link_ours(args), "");
    EXPECT_EQ(vek_test::eh_frame_faults(path("ours/joined.o")), "");
    std::string cmd = driver + " -fuse-ld=lld -r -nostdlib -o lld/joined.o";
    for (const std::string &o : objects) cmd += " " + o;
    ASSERT_EQ(link_lld(cmd), "");
    ours_objects = {"ours/joined.o"};
    lld_objects = {"lld/joined.o"};
  }

  // The shared object, by each linker.
  if (shared_library) {
    std::vector<std::string> args = {"linkdrv", "-shared", "-soname", "libreal.so", "-o", "ours/libreal.so"};
    if (c.gc) args.push_back("--gc-sections");
    args.insert(args.end(), c.library_options.begin(), c.library_options.end());
    args.insert(args.end(), shared_start.begin(), shared_start.end());
    args.insert(args.end(), library_objects.begin(), library_objects.end());
    args.insert(args.end(), shared_libs.begin(), shared_libs.end());
    args.insert(args.end(), shared_end.begin(), shared_end.end());
    ASSERT_EQ(link_ours(args), "");
    EXPECT_EQ(vek_test::eh_frame_faults(path("ours/libreal.so")), "");
    std::string cmd = driver + " -fuse-ld=lld -shared -Wl,-soname,libreal.so" + gc_option + " -o lld/libreal.so";
    for (const std::string &o : library_objects) cmd += " " + o;
    ASSERT_EQ(link_lld(cmd), "");
  }

  // The program, by each linker.
  std::vector<std::string> args = {"linkdrv", "-o", "ours/prog", "--dynamic-linker", loader};
  if (c.kind != k_dynamic) args.push_back(c.kind == k_static ? "-static" : "-pie");
  if (c.gc) args.push_back("--gc-sections");
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), start.begin(), start.end());
  args.insert(args.end(), ours_objects.begin(), ours_objects.end());
  if (c.kind == k_static) args.insert(args.end(), library_objects.begin(), library_objects.end());
  if (shared_library) args.push_back("ours/libreal.so");
  args.insert(args.end(), archives.begin(), archives.end());
  args.insert(args.end(), libs.begin(), libs.end());
  args.insert(args.end(), end.begin(), end.end());
  ASSERT_EQ(link_ours(args), "");
  EXPECT_EQ(vek_test::eh_frame_faults(path("ours/prog")), "");
  std::string cmd = driver + " -fuse-ld=lld" +
                    (c.kind == k_static ? " -static" : c.kind == k_pie ? " -pie" : " -no-pie") + gc_option +
                    " -o lld/prog";
  for (const std::string &o : lld_objects) cmd += " " + o;
  if (c.kind == k_static)
    for (const std::string &o : library_objects) cmd += " " + o;
  if (shared_library) cmd += " lld/libreal.so";
  for (const std::string &a : archives) cmd += " " + a;
  ASSERT_EQ(link_lld(cmd), "");

  // Both run alike.
  int ours_status = -1, lld_status = -1;
  const std::string ours = run_with(path("ours/prog"), path("ours"), &ours_status);
  const std::string theirs = run_with(path("lld/prog"), path("lld"), &lld_status);
  EXPECT_EQ(lld_status, 0) << theirs;
  EXPECT_NE(theirs, "");
  EXPECT_EQ(ours_status, lld_status) << ours;
  EXPECT_EQ(ours, theirs);

  if (c.collected) {
    const std::string linked = shared_library ? "libreal.so" : "prog";
    EXPECT_EQ(vek_test::read_file(path("ours/" + linked)).find(c.collected), std::string::npos);
    EXPECT_EQ(vek_test::read_file(path("lld/" + linked)).find(c.collected), std::string::npos);
  }
}

// A shared object linked with the normal start files, read back: DT_RELA
// and DT_RELASZ span .rela.dyn and nothing else (the loader applies every
// entry in that span), DT_INIT and DT_FINI name _init and _fini, the RELRO
// sections are in PT_GNU_RELRO and the unwind tables' index is in
// PT_GNU_EH_FRAME.
TEST(RealLinkLayout, SharedObjectWithStartFiles) {
  std::vector<std::string> start = {system_file("crti.o"), system_file("crtbeginS.o")},
                           end = {system_file("crtendS.o"), system_file("crtn.o")};
  const std::string libc = system_file("libc.so.6");
  for (const std::string &f : {start[0], start[1], end[0], end[1], libc})
    if (f.empty()) GTEST_SKIP() << "a start file or libc.so.6 is missing on this host";
  vek_test::scratch_dir dir;
  const std::string object = dir.path() + "/solib.o", library = dir.path() + "/libso.so";
  int status = -1;
  std::string out = vek_test::run("clang -c -O1 -fPIC " + std::string(VEK_TEST_SOURCE_DIR) +
                                      "/fixtures/realprog/solib.c -o " + object + " 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> args = {"linkdrv", "-shared", "-o", library, start[0], start[1], object, libc, end[0], end[1]};
  vek_test::program_result r = vek_test::run_program(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(vek_test::eh_frame_faults(library), "");

  std::map<std::string, vek_test::readobj_section> sections;
  for (const vek_test::readobj_section &sec : vek_test::readobj_sections(library)) sections[sec.name] = sec;
  std::map<std::string, uint64_t> tags = vek_test::readobj_dynamic_tags(library);
  ASSERT_TRUE(sections.count(".rela.dyn") && tags.count("RELA") && tags.count("RELASZ"));
  EXPECT_EQ(tags["RELA"], sections[".rela.dyn"].address);
  EXPECT_EQ(tags["RELASZ"], sections[".rela.dyn"].size);
  for (const auto &[name, sec] : sections)
    if (name.rfind(".rela", 0) == 0) EXPECT_TRUE(name == ".rela.dyn" || name == ".rela.plt") << name;

  std::string symbols = vek_test::run("llvm-readobj --symbols " + library);
  for (const char *fn : {"_init", "_fini"}) {
    size_t at = symbols.find(std::string("Name: ") + fn + " (");
    ASSERT_NE(at, std::string::npos) << fn;
    const uint64_t value = vek_test::number_after(symbols.substr(at), "Value: ");
    EXPECT_EQ(tags[fn[1] == 'i' ? "INIT" : "FINI"], value) << fn;
  }

  bool relro = false, eh_frame = false;
  for (const vek_test::readobj_segment &seg : vek_test::readobj_segments(library)) {
    if (seg.type == 0x6474e550) eh_frame = seg.vaddr == sections[".eh_frame_hdr"].address;
    if (seg.type != 0x6474e552) continue;
    relro = true;
    for (const char *name : {".init_array", ".fini_array", ".dynamic", ".got"}) {
      if (!sections.count(name)) continue;
      const vek_test::readobj_section &sec = sections[name];
      EXPECT_TRUE(sec.address >= seg.vaddr && sec.address + sec.size <= seg.vaddr + seg.memsz) << name;
    }
  }
  EXPECT_TRUE(relro);
  EXPECT_TRUE(eh_frame);
}

const std::vector<const char *> k_c_program = {"strs.c", "util.c", "ifunc.c", "cmain.c"};
const std::vector<const char *> k_cxx_program = {"cxx_a.cc", "cxx_b.cc", "cxx_main.cc"};
const std::vector<const char *> k_gc_program = {"gcmain.c", "gcuse.c", "gcdead.c"};

INSTANTIATE_TEST_SUITE_P(
    Link, RealProgram,
    testing::Values(real_case{"c_dynamic", k_dynamic, k_c_program, {}}, real_case{"c_pie", k_pie, k_c_program, {}},
                    real_case{"c_static", k_static, k_c_program, {}},
                    real_case{"tls_dynamic", k_dynamic, {"tlsmain.c"}, {"tlslib.c"}},
                    real_case{"tls_pie", k_pie, {"tlsmain.c"}, {"tlslib.c"}},
                    real_case{"tls_static", k_static, {"tlsmain.c"}, {"tlslib.c"}},
                    real_case{"shared_object_with_start_files", k_pie, {"somain.c"}, {"solib.c"}},
                    real_case{"cxx_pie", k_pie, k_cxx_program, {"cxxlib.cc"}},
                    real_case{"cxx_dynamic", k_dynamic, k_cxx_program, {"cxxlib.cc"}},
                    real_case{"cxx_pie_relr_bind_now", k_pie, k_cxx_program, {"cxxlib.cc"}, false, nullptr, 0,
                              {"--relr", "-z", "now"}},
                    real_case{"gc_dynamic", k_dynamic, k_gc_program, {}, true, "COLLECTED-STRING"},
                    real_case{"gc_pie", k_pie, k_gc_program, {}, true, "COLLECTED-STRING"},
                    real_case{"gc_shared", k_pie, {"gcmain.c"}, {"gcuse.c", "gcdead.c"}, true, "COLLECTED-STRING"},
                    real_case{"cxx_joined_first", k_pie, k_cxx_program, {"cxxlib.cc"}, false, nullptr, 0, {}, true},
                    real_case{"many_objects", k_pie, {}, {}, false, nullptr, 300},
                    // Indirect-branch-tracking PLTs: three PLT FDEs (.plt,
                    // .plt.sec, and .plt.got where the start files take
                    // __cxa_finalize's address), in a program of each kind
                    // and a shared object.
                    real_case{.name = "ibtplt_pie", .kind = k_pie, .sources = k_c_program, .options = {"-z", "ibtplt"}},
                    real_case{.name = "ibtplt_dynamic",
                              .kind = k_dynamic,
                              .sources = k_c_program,
                              .options = {"-z", "ibtplt"}},
                    real_case{.name = "ibtplt_shared",
                              .kind = k_pie,
                              .sources = {"somain.c"},
                              .library = {"solib.c"},
                              .options = {"-z", "ibtplt"},
                              .library_options = {"-z", "ibtplt"}},
                    // The distribution's zlib and expat, as archives named by
                    // path (zlib1g-dev and libexpat1-dev).
                    real_case{.name = "zlib_expat_dynamic",
                              .kind = k_dynamic,
                              .sources = {"zexpat.c"},
                              .archives = {"libz.a", "libexpat.a"}},
                    real_case{.name = "zlib_expat_static",
                              .kind = k_static,
                              .sources = {"zexpat.c"},
                              .archives = {"libz.a", "libexpat.a"}}),
    [](const testing::TestParamInfo<real_case> &i) { return std::string(i.param.name); });

}  // namespace
