// The "plugin" target: objects claimed by a link-time-optimisation plugin.
// This build loads no plugins: its object probe claims nothing, so format
// detection goes on with the other targets, and its archive operations are
// the common archive code, so archives opened under it still get symbol
// indexes from their members' own formats.
#ifndef VEK_PLUGIN_H
#define VEK_PLUGIN_H

#include "vek/vek.h"

extern const vek_format_vector vek_plugin_vector;

// The program's own path and an explicit plugin file; both are recorded
// only (no plugin search runs).
void vek_plugin_note_program_name(const char *path);
void vek_plugin_use_path(const char *path);
const char *vek_plugin_program_name();
const char *vek_plugin_explicit_path();

// Whether plugins are loaded (never, here).
bool vek_plugin_list_loaded();
bool vek_plugin_is_plugin_target(const vek_format_vector *vector);

#endif
