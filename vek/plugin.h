// The "plugin" target: objects whose symbols only a link-time-optimisation
// plugin can tell. A plugin shared object is loaded for each probe, asked
// through its claim-file hook whether it takes the file, and closed again;
// the symbols it reports are copied into the handle and shown in four
// placeholder sections. Plugins come from an explicit path, or from the
// plugin directories of the installation the running program really lies in.
#ifndef VEK_PLUGIN_H
#define VEK_PLUGIN_H

#include "vek/plugin-api.h"
#include "vek/vek.h"

extern const vek_format_vector vek_plugin_vector;

// One plugin file known to the format (heap; the list is never emptied).
struct vek_plugin_entry {
  vek_plugin_claim_file_fn claim_file;
  vek_plugin_claim_file_v2_fn claim_file_v2;
  void *unused_hooks[2];
  bool has_symbol_types;
  // Found in a plugin directory: checked again before each load, and
  // dropped quietly for good when it will not load.
  bool listed;
  bool dropped;
  vek_plugin_entry *next;
  char *path;
};

// The handle's format data (pool). The plugin's symbols and their names are
// pool copies: the plugin is closed again before they are read.
struct vek_plugin_data {
  int32_t plugin_count;
  vek_plugin_symbol *plugin_symbols;
  int64_t object_only_count;
  vek_symbol_record **object_only_symbols;
  bool has_symbol_types;
};

// Arming the search: the program's own path (any non-null value lets the
// installation's plugin directories be scanned), an explicit plugin file
// (loaded as given) and a recogniser a link front end may register.
using vek_plugin_link_probe_fn = bool (*)(vek *handle, bool probing);
void vek_plugin_note_program_name(const char *path);
void vek_plugin_use_path(const char *path);
void vek_plugin_register_link_probe(vek_plugin_link_probe_fn probe);

// The object probe: the empty cleanup when a plugin claims the file.
vek_cleanup_fn vek_plugin_probe(vek *handle);
// The probe's first test, which format detection can also make without
// running it: false when the probe is sure to refuse HANDLE without asking
// a plugin (none is known, or it refused the file before). The bytes at
// HEAD are not looked at: a plugin may claim any file.
bool vek_plugin_object_lead(vek *handle, const unsigned char *head, size_t length);
bool vek_plugin_link_probe(vek *handle);

// Whether any plugin is known, and whether VECTOR is this target.
bool vek_plugin_list_loaded();
bool vek_plugin_is_plugin_target(const vek_format_vector *vector);

// The input record of a claim: the descriptor, offset and size of HANDLE's
// bytes (an archive member shares its archive's descriptor).
bool vek_plugin_open_input(vek *handle, vek_plugin_input_file *file);
// False, with the library error set, when a close of the descriptor fails:
// the file's bytes the plugin read are then not to be trusted.
bool vek_plugin_close_input(vek *member, int descriptor);

// Symbol slots.
int64_t vek_plugin_symbol_storage_bound(vek *handle);
int64_t vek_plugin_fill_symbol_table(vek *handle, vek_symbol_record **table);
vek_symbol_record *vek_plugin_new_symbol(vek *handle);
void vek_plugin_symbol_summary(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info);

// The placeholder sections of plugin symbols.
extern vek_section_record vek_plugin_text_section;
extern vek_section_record vek_plugin_data_section;
extern vek_section_record vek_plugin_bss_section;
extern vek_section_record vek_plugin_common_section;

#endif
