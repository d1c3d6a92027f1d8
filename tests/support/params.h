// Test support: names of parameterised cases. Every parameterised suite
// names its cases (by a case table's name column, a fixture file, a value)
// and gives its parameter type a PrintTo, so that the names GoogleTest and
// CTest list are the same from one build to the next: without them a case
// is called by its index and shown as a dump of its bytes, pointers and all.
#ifndef VEK_TESTS_SUPPORT_PARAMS_H
#define VEK_TESTS_SUPPORT_PARAMS_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace vek_test {

// TEXT as a case name: letters, digits and '_' kept, each run of other
// bytes made one '_' (none at the ends); "empty" when nothing is left.
inline std::string case_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "empty" : name;
}

// Names a case by its parameter's `name` column.
struct name_column {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T> &info) const {
    return case_name(info.param.name);
  }
};

// Names a case by its parameter as its PrintTo shows it, for parameters
// that are texts (fixture files, say) or whose PrintTo shows what tells the
// cases apart.
struct printed_name {
  template <class T>
  std::string operator()(const testing::TestParamInfo<T> &info) const {
    if constexpr (std::is_convertible_v<T, const char *>)
      return case_name(info.param);
    else
      return case_name(testing::PrintToString(info.param));
  }
};

}  // namespace vek_test

#endif
