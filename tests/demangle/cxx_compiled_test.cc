// Names that clang mangles: the symbols of objects compiled from known C++
// declarations demangle to the declarations' texts, and every "_Z" symbol
// of the project's own programs and of a large C++ library demangles.
#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demangle/cxx.h"
#include "demangle/unmangle.h"
#include "tests/support/objects.h"

namespace {

// Demangles the _Z symbols of real object files and checks them in two ways. Small fixture objects
// with known declarations must give exactly the listed texts, compared as sorted lists, so symbol
// order does not matter but repeats do. For the project's programs and a large library the texts
// are not compared: a counter records how many names were seen, how many failed for a known reason
// and which failed otherwise, and the tests want a minimum count and no unexplained failure.
constexpr int P = UNMANGLE_OPT_PARAMS | UNMANGLE_OPT_QUALIFIERS;

// The demangled texts of the "_Z" symbols of an object, sorted.
std::vector<std::string> demangled_symbols(const std::string &path) {
  vek_test::object obj(path);
  // EXPECT rather than ASSERT: a googletest ASSERT returns without a value, which a function
  // returning a vector cannot do.
  EXPECT_NE(obj.handle, nullptr) << path;
  std::vector<std::string> texts;
  for (vek_symbol_record *const *s = obj.symbols.data(); *s; ++s) {
    const char *name = (*s)->name;
    if (!name || std::strncmp(name, "_Z", 2) != 0) continue;
    char *text = unmangle_cxx(name, P);
    // A name that fails stays in the list as text, so the comparison shows it instead of a missing
    // entry.
    texts.push_back(text ? text : std::string("not demangled: ") + name);
    std::free(text);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Sorts its own copy, so the expected lists can be written in any convenient order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::string k_string = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";

// A constructor or destructor can have two symbols that print the same text, hence the repeated
// lines: sorting keeps duplicates, so a missing twin fails the test.
TEST(CxxCompiled, Declarations) {
  // decls.cc; libstdc++'s std::string is std::__cxx11::basic_string.
  std::vector<std::string> want = {
      "shapes::Point::Point(int, int)",  // complete and base object constructors
      "shapes::Point::Point(int, int)",
      "shapes::Point::~Point()",
      "shapes::Point::~Point()",
      "shapes::Point::sum() const",
      "shapes::Point::operator+(shapes::Point const&) const",
      "shapes::Point::operator==(shapes::Point const&) const",
      "shapes::Point::operator long() const",
      "shapes::Point::made",
      "int shapes::pick<true, -2, 7u, (char)97>()",
      "shapes::counter()",
      "shapes::counter()::calls",
      "shapes::apply(int)",
      "shapes::apply(int)::{lambda(int)#1}::operator()(int) const",
      "shapes::use_apply(int)",
      "shapes::Label::rename(" + k_string + " const&)",
      "(anonymous namespace)::hidden(int)",
      "measure(" + k_string + " const&)",
      "use_all()",
      k_string + "::basic_string()",
      k_string + "::~basic_string()",
  };
  EXPECT_EQ(demangled_symbols(vek_test::fixture_path("demangle", "decls.o")), sorted(want));
}

// Names of function template instances carry their return type, so those lines begin with one,
// while plain functions such as tpl::generic() print none.
TEST(CxxCompiled, Templates) {
  // templates.cc: packs, expressions in return types, lambdas.
  std::vector<std::string> want = {
      "int tpl::count<int, char>(int, char)",
      "int tpl::count<>()",
      "decltype (({parm#1}+...)) tpl::sum<int, int>(int, int)",
      "decltype ({parm#1}+{parm#1}) tpl::twice<long>(long)",
      "decltype (sizeof (double)) tpl::size_of<double>(double)",
      "decltype (({parm#1}.get)()) tpl::call<tpl::Num>(tpl::Num)",
      "tpl::Num::get() const",
      "decltype (new int(1)) tpl::fresh<int>(int)",
      "operator new(unsigned long)",
      "void tpl::forward_ref<int&>(int&)",
      "int tpl::length<short, 4>(short (&) [4])",
      "int tpl::invoke<tpl::use_lambda()::{lambda(int)#1}>(tpl::use_lambda()::{lambda(int)#1})",
      "tpl::use_lambda()",
      "tpl::use_lambda()::{lambda(int)#1}::operator()(int) const",
      "tpl::lambda_user()",
      "tpl::generic()",
      "auto tpl::generic()::{lambda(auto:1)#1}::operator()<int>(int) const",
      "tpl::generic_user()",
      "tpl::takes(void (*)(int), int tpl::Num::*, int (tpl::Num::*)() const, char const volatile*)",
  };
  EXPECT_EQ(demangled_symbols(vek_test::fixture_path("demangle", "templates.o")), sorted(want));
}

// Names that stay mangled, and why.
const char *known_exception(const std::string &name) {
  // Splits off a suffix. For _ZN1A1xE.0 the base _ZN1A1xE parses to something other than a typed
  // name and counts as data; the base of _Z1fv.cold is a function and gets no excuse here.
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string base = name.substr(0, dot);
    void *storage = nullptr;
    unmangle_component *tree = unmangle_cxx_parse_tree(base.c_str(), P, &storage);
    // The tree lives in storage, so its kind is read before the free.
    bool data = tree && tree->kind != UNMANGLE_KIND_TYPED_NAME;
    std::free(storage);
    if (data)
      return "a data object's name with a suffix: parameters are read after a name unless the text ends or an "
             "'E' follows, and an empty parameter list fails";
  }
  if (name.find("ptfp") != std::string::npos && name.find("L_Z") != std::string::npos)
    return "clang writes the member after '->' as an external name (L_Z...E), where the grammar has an "
           "unqualified name";
  return nullptr;
}

// Totals add up over calls of add, so one object can cover a whole directory. names counts a
// symbol before it is demangled and therefore includes the exceptions and the failures.
struct coverage {
  long names = 0;
  long exceptions = 0;
  std::vector<std::string> failures;

  void add(const std::string &path, bool dynamic) {
    vek_test::object obj(path, 0, dynamic);
    // A file that does not open as an object is skipped without a failure; the minimum name counts
    // in the tests catch a run that read too little.
    if (!obj.handle) return;
    for (vek_symbol_record *const *s = obj.symbols.data(); *s; ++s) {
      const char *name = (*s)->name;
      if (!name || std::strncmp(name, "_Z", 2) != 0) continue;
      ++names;
      char *text = unmangle_cxx(name, P);
      if (!text) {
        if (known_exception(name))
          ++exceptions;
        else
          failures.push_back(path + ": " + name);
      }
      std::free(text);
    }
  }
};

TEST(CxxCompiled, ProjectProgramsDemangle) {
  std::string dir = std::string(VEK_BINARY_DIR) + "/bin";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  coverage c;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') c.add(dir + "/" + e->d_name, false);
  closedir(d);
  EXPECT_GT(c.names, 1000);
  // front() is not reached on an empty vector: googletest evaluates the streamed message only when
  // the check fails.
  EXPECT_TRUE(c.failures.empty()) << c.failures.size() << " failures, first: " << c.failures.front();
  RecordProperty("names", static_cast<int>(c.names));
  RecordProperty("exceptions", static_cast<int>(c.exceptions));
}

TEST(CxxCompiled, LargeLibraryDemangles) {
  const char *candidates[] = {"/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", "/usr/lib/llvm-14/lib/libLLVM-14.so.1"};
  coverage c;
  // Both paths may lead to the same library, so the loop stops after the first readable one.
  for (const char *path : candidates) {
    if (access(path, R_OK) != 0) continue;
    c.add(path, true);
    break;
  }
  if (c.names == 0) GTEST_SKIP() << "no large C++ library on this machine";
  EXPECT_GT(c.names, 10000);
  EXPECT_TRUE(c.failures.empty()) << c.failures.size() << " failures, first: " << c.failures.front();
  RecordProperty("names", static_cast<int>(c.names));
}

}  // namespace
