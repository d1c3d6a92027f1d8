// The demangling entry over arbitrary names with every style and option
// bit, and the C++ tree interface over the same names: no crash, no
// sanitizer report, and no name that takes long (run with -timeout=1).
//
// Input: one byte picks the current style, two bytes the option bits, the
// rest is the name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "demangle/cxx.h"
#include "demangle/unmangle.h"

namespace {

// Option bits beside the styles, and the style bits a caller may pass.
constexpr int k_option_bits[] = {UNMANGLE_OPT_PARAMS,     UNMANGLE_OPT_QUALIFIERS,  UNMANGLE_OPT_JAVA,
                                 UNMANGLE_OPT_VERBOSE,    UNMANGLE_OPT_TYPES,       UNMANGLE_OPT_RETURN_LAST,
                                 UNMANGLE_OPT_RETURN_DROP, UNMANGLE_OPT_NO_LIMIT};
constexpr int k_style_bits[] = {UNMANGLE_STYLE_AUTO, UNMANGLE_STYLE_ITANIUM, UNMANGLE_STYLE_GNAT,
                                UNMANGLE_STYLE_DLANG, UNMANGLE_STYLE_RUST};

void print_subtree(int options, unmangle_component *dc) {
  size_t allocated = 0;
  std::free(unmangle_cxx_print_tree(options, dc, 20, &allocated));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  int options = 0;
  for (int i = 0; i < 8; ++i)
    if (data[1] & (1 << i)) options |= k_option_bits[i];
  for (int i = 0; i < 5; ++i)
    if (data[2] & (1 << i)) options |= k_style_bits[i];
  std::string name(reinterpret_cast<const char *>(data + 3), size - 3);

  // The seven named styles of the table, in turn.
  unmangle_set_style(unmangle_style_table[data[0] % 7].value);
  std::free(unmangle_symbol(name.c_str(), options));
  unmangle_set_style(UNMANGLE_STYLE_AUTO);

  unmangle_cxx_ctor_kind(name.c_str());
  unmangle_cxx_dtor_kind(name.c_str());
  void *storage = nullptr;
  unmangle_component *tree = unmangle_cxx_parse_tree(name.c_str(), options, &storage);
  if (tree) {
    print_subtree(options, tree);
    // Subtrees on their own, as the stabs reader prints them.
    if (tree->kind == UNMANGLE_KIND_TYPED_NAME || tree->kind == UNMANGLE_KIND_QUALIFIED_NAME ||
        tree->kind == UNMANGLE_KIND_LOCAL_NAME) {
      print_subtree(options, tree->u.links.left);
      print_subtree(options, tree->u.links.right);
    }
    std::free(storage);
  }
  return 0;
}
