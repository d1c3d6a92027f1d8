// The "plugin" target without a plugin loader: the recorded paths, and a
// vector whose object probe claims nothing while its archive slots are the
// ELF targets' common archive routines.
#include "vek/plugin.h"

#include <cstring>

namespace {

const char *plugin_program_name;
const char *plugin_explicit_path;

}  // namespace

void vek_plugin_note_program_name(const char *path) { plugin_program_name = path; }
void vek_plugin_use_path(const char *path) { plugin_explicit_path = path; }
const char *vek_plugin_program_name() { return plugin_program_name; }
const char *vek_plugin_explicit_path() { return plugin_explicit_path; }

bool vek_plugin_list_loaded() { return false; }

bool vek_plugin_is_plugin_target(const vek_format_vector *vector) {
  return vector && std::strcmp(vector->target_name, "plugin") == 0;
}
