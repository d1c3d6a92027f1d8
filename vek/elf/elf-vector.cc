// Generic slot implementations shared by every ELF target vector.
#include <cstring>

#include "vek/elf/elf-vector.h"

bool vek_elf_refuse(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return false;
}

int64_t vek_elf_refuse_neg(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return -1;
}

void *vek_elf_refuse_null(vek *) {
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

// Everything an ELF handle holds lives in its pool or in its lasting
// mappings, which the handle releases itself, except the string-table
// builders of an output that was never finished; what is left is the
// archive side: an archive closes its cached members, and a member leaves
// its archive's cache so a later request opens a fresh handle.
bool vek_elf_on_close(vek *file) {
  if (file->format != VEK_FORMAT_ARCHIVE && file->format_data) {
    if (vek_elf_output_layout *layout = elf_data(file)->layout_record) {
      _vek_elf_strtab_destroy(layout->shstrtab_pool);
      _vek_elf_strtab_destroy(layout->symbol_strings);
      layout->shstrtab_pool = nullptr;
      layout->symbol_strings = nullptr;
    }
  }
  return _vek_archive_aware_cleanup(file);
}

vek_symbol_record *_vek_elf_new_symbol(vek *file) {
  auto *s = static_cast<elf_symbol_rec *>(vek_pool_alloc_zeroed(file, sizeof(elf_symbol_rec)));
  if (!s) return nullptr;
  s->symbol.owner = file;
  return &s->symbol;
}

bool _vek_elf_is_compiler_local_label(vek *, const char *name) {
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  if (name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_') return true;
  if (name[0] == 'L' && name[1] >= '0' && name[1] <= '9') {
    if (name[2] == 1) return true;
    bool control = false;
    for (const char *p = name + 2; *p; ++p) {
      if (*p == 1 || *p == 2) {
        control = true;
        continue;
      }
      if (*p < '0' || *p > '9') return false;
    }
    return control;
  }
  return false;
}
