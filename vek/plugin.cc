// The plugin format: finding link-time-optimisation plugins, loading one per
// probe through the dynamic loader, and the transfer vector through which it
// claims a file and reports the file's symbols.
//
// Traps: a plugin runs its initialisers the moment it is loaded, so only
// files that look like shared objects, in directories and files that nobody
// else may write, are ever handed to the loader, and only when a file is
// tried against them. The plugin is closed again before its symbols are
// read, so everything it hands over is copied into the handle's pool while
// it is still mapped.
#include "vek/plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "util/fname.h"
#include "vek/debuglink.h"
#include "vek/format.h"
#include "vek/iocalls.h"
#include "vek/libvek.h"
#include "vek/syms.h"

// The handle's pool owns the plugin data and the copied symbols.
static_assert(std::is_trivially_destructible_v<vek_plugin_data>);
static_assert(std::is_trivially_destructible_v<vek_plugin_symbol>);

namespace {

vek_plugin_entry *loaded_plugins;  // newest first
vek_plugin_entry *active_plugin;   // the one whose hooks the callbacks fill
const char *plugin_program_name;
const char *plugin_explicit_path;
vek_plugin_link_probe_fn plugin_link_probe;
int plugin_list_state = -1;  // -1 not scanned, 1 found plugins, 0 none
int plugin_claim_descriptor = -1;  // the input's descriptor while a claim hook runs

// Installation-relative plugin directories, for a tree configured with its
// programs in k_plugin_bin_dir.
constexpr const char *k_plugin_bin_dir = "/usr/local/bin";
constexpr const char *k_plugin_dirs[] = {"/usr/local/lib/vek-plugins", "/usr/local/bin/../lib/vek-plugins"};

// Plugin verdicts kept in vek.plugin_state.
constexpr uint32_t k_claimed = 1, k_refused = 3;  // 0: not tried

// ---------------------------------------------------------------------------
// Candidates

// Nobody but root or the user running the program may change what is loaded.
bool plugin_trusted(const struct stat &st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == 0 || st.st_uid == geteuid());
}

// NAME (relative to DIR_FD) is a regular file, after following links, that
// only its owner may write and that begins with the ELF magic.
bool plugin_candidate_ok(int dir_fd, const char *name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  unsigned char magic[4];
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && plugin_trusted(st) &&
            pread(fd, magic, sizeof magic, 0) == (ssize_t)sizeof magic && std::memcmp(magic, "\177ELF", 4) == 0;
  close(fd);
  return ok;
}

vek_plugin_entry *plugin_new_entry(const char *path, bool listed) {
  auto *entry = static_cast<vek_plugin_entry *>(std::calloc(1, sizeof(vek_plugin_entry)));
  char *copy = entry ? strdup(path) : nullptr;
  if (!copy) {
    std::free(entry);
    vek_set_error(VEK_ERR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  entry->path = copy;
  entry->listed = listed;
  entry->next = loaded_plugins;
  loaded_plugins = entry;
  return entry;
}

struct plugin_dir_id {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Lists the candidates of one plugin directory; opens none of them with the
// loader. A directory that others may write, or the one just scanned, is
// skipped.
void plugin_scan_directory(const char *dir, plugin_dir_id *last) {
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  struct stat st;
  if (fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode) || !plugin_trusted(st) ||
      (st.st_ino != 0 && st.st_ino == last->ino && st.st_dev == last->dev)) {
    close(dir_fd);
    return;
  }
  last->dev = st.st_dev;
  last->ino = st.st_ino;
  DIR *d = fdopendir(dir_fd);
  if (!d) {
    close(dir_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (plugin_candidate_ok(dir_fd, e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(d);
  // A fixed order, whatever order the directory keeps its entries in.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    std::string path = std::string(dir) + "/" + name;
    if (!plugin_new_entry(path.c_str(), true)) break;
  }
}

// Once per process: the plugin directories of the installation the running
// program really lies in (not where the name it was started by points).
void plugin_scan_directories() {
  plugin_list_state = 0;
  char *exe = realpath("/proc/self/exe", nullptr);
  if (!exe) return;
  plugin_dir_id last;
  for (const char *configured : k_plugin_dirs) {
    char *relocated = util_relocate_prefix(exe, k_plugin_bin_dir, configured);
    // No relocation: the program runs from the configured directory.
    plugin_scan_directory(relocated ? relocated : configured, &last);
    std::free(relocated);
  }
  std::free(exe);
  plugin_list_state = vek_plugin_list_loaded() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Descriptors of the claimed file

// The handle whose file holds HANDLE's bytes: the outermost archive reached
// through parents that are not thin archives (the handle itself otherwise).
vek *plugin_io_handle(vek *handle) {
  vek *io = handle;
  while (io->parent_archive && !io->parent_archive->is_thin_archive) io = io->parent_archive;
  return io;
}

int plugin_open_file(const char *name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 || errno != EMFILE) return fd;
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) == 0) fd = open(name, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) _vek_report_error("plugin framework: out of file descriptors. Try using fewer objects/archives");
  return fd;
}

// ---------------------------------------------------------------------------
// Object-only symbols

vek_section_record *plugin_placeholder(vek_section_record *from) {
  if (vek_is_common_section(from)) return &vek_plugin_common_section;
  if (from->flags & VEK_SECF_CODE) return &vek_plugin_text_section;
  if (from->flags & VEK_SECF_LOAD) return &vek_plugin_data_section;
  return &vek_plugin_bss_section;
}

// Copies the global symbols of the temporary object TEMP into HANDLE's pool,
// in the placeholder sections.
void plugin_copy_object_only(vek *handle, vek *temp, vek_plugin_data *data) {
  int64_t bound = temp->target->symbol_storage_bound(temp);
  if (bound < 0) {
    _vek_report_error("%pB: failed to get symbol table in object only section: %s", handle,
                      vek_error_message(vek_last_error()));
    return;
  }
  if (bound == 0) return;
  auto *symbols = static_cast<vek_symbol_record **>(vek_heap_alloc((uint64_t)bound));
  int64_t n = symbols ? temp->target->fill_symbol_table(temp, symbols) : -1;
  // Room for every symbol and the null entry after the last one kept.
  auto *kept = n >= 0 ? static_cast<vek_symbol_record **>(vek_pool_alloc(handle, ((uint64_t)n + 1) * sizeof(vek_symbol_record *)))
                      : nullptr;
  if (!kept) n = 0;
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    vek_symbol_record *s = symbols[i];
    vek_section_record *section;
    if (vek_is_common_section(s->section))
      section = &vek_plugin_common_section;
    else if (vek_is_undefined_section(s->section))
      section = &vek_undefined_section;
    else if (s->section && (s->flags & (VEK_SYM_GLOBAL | VEK_SYM_WEAK | VEK_SYM_UNIQUE)))
      section = plugin_placeholder(s->section);
    else
      continue;
    vek_symbol_record *copy = handle->target->new_symbol(handle);
    size_t len = s->name ? std::strlen(s->name) : 0;
    auto *name = static_cast<char *>(vek_pool_alloc(handle, len + 1));
    if (!copy || !name) break;
    if (len) std::memcpy(name, s->name, len);
    name[len] = 0;
    copy->name = name;
    copy->value = 0;
    copy->flags = s->flags;
    copy->section = section;
    kept[count++] = copy;
  }
  std::free(symbols);
  if (kept) kept[count] = nullptr;
  data->object_only_count = count;
  data->object_only_symbols = kept;
}

// The global symbols of the object embedded in a mixed object's
// ".gnu_object_only" section, added after the plugin's own.
void plugin_read_object_only_symbols(vek *handle, vek_plugin_data *data) {
  data->object_only_count = 0;
  data->object_only_symbols = nullptr;
  vek *object = handle;
  vek *reopened = nullptr;
  if (!handle->first_section && !handle->parent_archive) {
    // During a claim the file is open already: a second handle reads it
    // through a copy of that descriptor instead of opening the name again.
    int copy = plugin_claim_descriptor >= 0 ? fcntl(plugin_claim_descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    reopened = copy >= 0 ? vek_fdopenr(handle->file_name, nullptr, copy) : vek_open_read(handle->file_name, nullptr);
    if (!reopened) {
      _vek_report_error("%s: failed to open to extract object only section: %s", handle->file_name,
                        vek_error_message(vek_last_error()));
      return;
    }
    if (!vek_detect_format(reopened, VEK_FORMAT_OBJECT)) {
      vek_close_without_write(reopened);
      return;
    }
    object = reopened;
  } else if (!vek_detect_format(handle, VEK_FORMAT_OBJECT)) {
    _vek_report_error("%pB: invalid file to extract object only section: %s", handle,
                      vek_error_message(vek_last_error()));
    return;
  }
  if (object->lto_kind != 4 || !(object->file_flags & VEK_FILE_HAS_SYMS)) {
    if (reopened) vek_close_without_write(reopened);
    return;
  }
  char *temp_name = vek_extract_object_only_section(object);
  if (reopened) vek_close_without_write(reopened);
  if (!temp_name) {
    _vek_report_error("%pB: failed to extract object only section: %s", handle, vek_error_message(vek_last_error()));
    return;
  }
  vek *temp = vek_open_read(temp_name, nullptr);
  if (!temp || !vek_detect_format(temp, VEK_FORMAT_OBJECT))
    _vek_report_error("%pB: failed to open object only section: %s", handle, vek_error_message(vek_last_error()));
  else
    plugin_copy_object_only(handle, temp, data);
  if (temp) vek_close_without_write(temp);
  unlink(temp_name);
  std::free(temp_name);
}

// ---------------------------------------------------------------------------
// The transfer vector

__attribute__((format(printf, 2, 3))) int plugin_message(int level, const char *format, ...) {
  (void)level;
  std::fputs("vek plugin: ", stdout);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stdout, format, ap);
  va_end(ap);
  std::fputc('\n', stdout);
  return VEK_PLUGIN_OK;
}

int plugin_register_claim_hook(vek_plugin_claim_file_fn hook) {
  if (active_plugin) active_plugin->claim_file = hook;
  return VEK_PLUGIN_OK;
}

int plugin_register_claim_hook_v2(vek_plugin_claim_file_v2_fn hook) {
  if (active_plugin) active_plugin->claim_file_v2 = hook;
  return VEK_PLUGIN_OK;
}

// A pool copy of TEXT (null stays null).
char *plugin_pool_string(vek *handle, const char *text, bool *failed) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  auto *copy = static_cast<char *>(vek_pool_alloc(handle, len + 1));
  if (!copy) {
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy, text, len + 1);
  return copy;
}

int plugin_add_symbols(void *file_handle, int count, const vek_plugin_symbol *symbols) {
  auto *handle = static_cast<vek *>(file_handle);
  if (!handle || count < 0 || (count > 0 && !symbols)) return VEK_PLUGIN_ERR;
  auto *data = static_cast<vek_plugin_data *>(vek_pool_alloc_zeroed(handle, sizeof(vek_plugin_data)));
  if (!data) return VEK_PLUGIN_ERR;
  if (count > 0) {
    auto *copy = static_cast<vek_plugin_symbol *>(vek_pool_alloc(handle, (uint64_t)count * sizeof *symbols));
    if (!copy) return VEK_PLUGIN_ERR;
    bool failed = false;
    for (int i = 0; i < count && !failed; ++i) {
      copy[i] = symbols[i];
      copy[i].name = plugin_pool_string(handle, symbols[i].name, &failed);
      copy[i].version = plugin_pool_string(handle, symbols[i].version, &failed);
      copy[i].comdat_key = plugin_pool_string(handle, symbols[i].comdat_key, &failed);
    }
    if (failed) return VEK_PLUGIN_ERR;
    data->plugin_count = count;
    data->plugin_symbols = copy;
  }
  data->has_symbol_types = active_plugin && active_plugin->has_symbol_types;
  handle->format_data = data;
  plugin_read_object_only_symbols(handle, data);
  if ((int64_t)data->plugin_count + data->object_only_count != 0) handle->file_flags |= VEK_FILE_HAS_SYMS;
  return VEK_PLUGIN_OK;
}

int plugin_add_symbols_v2(void *file_handle, int count, const vek_plugin_symbol *symbols) {
  if (active_plugin) active_plugin->has_symbol_types = true;
  return plugin_add_symbols(file_handle, count, symbols);
}

const vek_plugin_tv_entry plugin_transfer_vector[] = {
    {.tag = VEK_PLUGIN_TAG_MESSAGE, .u = {.message = plugin_message}},
    {.tag = VEK_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK, .u = {.register_claim_file = plugin_register_claim_hook}},
    {.tag = VEK_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2,
     .u = {.register_claim_file_v2 = plugin_register_claim_hook_v2}},
    {.tag = VEK_PLUGIN_TAG_ADD_SYMBOLS, .u = {.add_symbols = plugin_add_symbols}},
    {.tag = VEK_PLUGIN_TAG_ADD_SYMBOLS_V2, .u = {.add_symbols = plugin_add_symbols_v2}},
    {.tag = VEK_PLUGIN_TAG_NULL, .u = {.value = 0}},
};
static_assert(sizeof plugin_transfer_vector == 6 * 16);

// ---------------------------------------------------------------------------
// Loading

// Loads the plugin of ENTRY (or, without one, the file PATH, which then gets
// an entry), lets it register its hooks and asks it about HANDLE. True when
// it claims HANDLE. The plugin is closed again before returning.
bool plugin_try_load(const char *path, vek_plugin_entry *entry, vek *handle) {
  if (active_plugin) {
    active_plugin->claim_file = nullptr;
    active_plugin->claim_file_v2 = nullptr;
    active_plugin->has_symbol_types = false;
  }
  if (entry) path = entry->path;
  // A listed plugin is checked again: the directory may have changed since
  // it was scanned. One that fails here or in the loader is dropped quietly.
  if (entry && entry->listed && !plugin_candidate_ok(AT_FDCWD, path)) {
    entry->dropped = true;
    return false;
  }
  void *lib = dlopen(path, RTLD_NOW);
  if (!lib) {
    const char *reason = dlerror();
    if (entry && entry->listed)
      entry->dropped = true;
    else
      _vek_report_error("Failed to load plugin '%s', reason: %s", path, reason ? reason : "");
    return false;
  }
  if (!entry && !(entry = plugin_new_entry(path, false))) {
    dlclose(lib);
    return false;
  }
  active_plugin = entry;
  auto onload = reinterpret_cast<vek_plugin_onload_fn>(dlsym(lib, "onload"));
  if (!onload || onload(plugin_transfer_vector) != VEK_PLUGIN_OK) {
    dlclose(lib);
    return false;
  }
  handle->plugin_state = k_refused;
  if (entry->claim_file) {
    vek_plugin_input_file file{};
    if (vek_plugin_open_input(handle, &file)) {
      int claimed = 0;
      plugin_claim_descriptor = file.descriptor;
      if (entry->claim_file_v2)
        entry->claim_file_v2(&file, &claimed, 0);
      else
        entry->claim_file(&file, &claimed);
      plugin_claim_descriptor = -1;
      // A claim whose file fails to close is no claim: what the plugin read
      // may be short.
      if (!vek_plugin_close_input(handle->parent_archive ? handle : nullptr, file.descriptor)) claimed = 0;
      if (claimed) handle->plugin_state = k_claimed;
    }
  }
  dlclose(lib);
  return handle->plugin_state == k_claimed;
}

vek_plugin_entry *plugin_find_entry(const char *path) {
  for (vek_plugin_entry *e = loaded_plugins; e; e = e->next)
    if (!e->listed && std::strcmp(e->path, path) == 0) return e;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Placeholder sections

#define VEK_PLUGIN_SECTION(var, nm, fl) \
  vek_section_record var = {            \
      .name = nm,                       \
      .flags = fl,                      \
      .out_section = &var,              \
  }
VEK_PLUGIN_SECTION(vek_plugin_text_section, "plug", VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_CODE | VEK_SECF_CONTENTS);
VEK_PLUGIN_SECTION(vek_plugin_data_section, "plug", VEK_SECF_ALLOC | VEK_SECF_LOAD | VEK_SECF_DATA | VEK_SECF_CONTENTS);
VEK_PLUGIN_SECTION(vek_plugin_bss_section, "plug", VEK_SECF_ALLOC);
VEK_PLUGIN_SECTION(vek_plugin_common_section, nullptr, VEK_SECF_COMMON);
#undef VEK_PLUGIN_SECTION

// ---------------------------------------------------------------------------
// Arming and queries

void vek_plugin_note_program_name(const char *path) { plugin_program_name = path; }
void vek_plugin_use_path(const char *path) { plugin_explicit_path = path; }
void vek_plugin_register_link_probe(vek_plugin_link_probe_fn probe) { plugin_link_probe = probe; }

bool vek_plugin_link_probe(vek *handle) { return plugin_link_probe && plugin_link_probe(handle, false); }

bool vek_plugin_list_loaded() {
  for (vek_plugin_entry *e = loaded_plugins; e; e = e->next)
    if (!e->dropped) return true;
  return false;
}

bool vek_plugin_is_plugin_target(const vek_format_vector *vector) {
  return vector && std::strcmp(vector->target_name, "plugin") == 0;
}

bool vek_plugin_object_lead(vek *handle, const unsigned char *, size_t) {
  if (plugin_link_probe || handle->plugin_state == k_claimed) return true;
  if (handle->plugin_state == k_refused) return false;
  if (plugin_explicit_path) return true;
  if (!plugin_program_name) return false;
  if (plugin_list_state < 0) plugin_scan_directories();
  for (vek_plugin_entry *e = loaded_plugins; e; e = e->next)
    if (e->listed && !e->dropped) return true;
  return false;
}

vek_cleanup_fn vek_plugin_probe(vek *handle) {
  if (plugin_link_probe) return plugin_link_probe(handle, true) ? _vek_no_cleanup : nullptr;
  if (handle->plugin_state == k_claimed) return _vek_no_cleanup;
  bool claimed = false;
  if (vek_plugin_object_lead(handle, nullptr, 0)) {
    if (plugin_explicit_path) {
      claimed = plugin_try_load(plugin_explicit_path, plugin_find_entry(plugin_explicit_path), handle);
    } else {
      for (vek_plugin_entry *e = loaded_plugins; e && !claimed; e = e->next)
        if (e->listed && !e->dropped) claimed = plugin_try_load(nullptr, e, handle);
    }
  }
  if (claimed) return _vek_no_cleanup;
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return nullptr;
}

// ---------------------------------------------------------------------------
// The input record

bool vek_plugin_open_input(vek *handle, vek_plugin_input_file *file) {
  vek *io = plugin_io_handle(handle);
  file->name = io->file_name;
  if (!io->file_name) return false;
  if (!io->stream && io->io == &vek_cache_io_ops && !vek_cache_open_file(io)) return false;
  bool member = io != handle;
  int fd = member && io->plugin_fd >= 0 ? io->plugin_fd : plugin_open_file(io->file_name);
  if (fd < 0) return false;
  if (!member) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      vek_call_close(fd);
      return false;
    }
    file->offset = 0;
    file->filesize = st.st_size;
  } else {
    io->plugin_fd = fd;
    ++io->plugin_fd_users;
    file->offset = (int64_t)handle->data_origin;
    file->filesize = handle->member_data ? (int64_t)handle->member_data->data_size : 0;
  }
  file->descriptor = fd;
  file->handle = handle;
  return true;
}

bool vek_plugin_close_input(vek *member, int descriptor) {
  vek *io = member ? plugin_io_handle(member) : nullptr;
  if (io && io->plugin_fd != -1) {
    if (io->plugin_fd_users > 0) --io->plugin_fd_users;
    if (io->plugin_fd_users != 0) return true;
    // The plugin may keep using the descriptor it was given; the archive
    // keeps its own copy for the next member.
    io->plugin_fd = dup(descriptor);
    if (io->plugin_fd >= 0) fcntl(io->plugin_fd, F_SETFD, FD_CLOEXEC);
  }
  if (vek_call_close(descriptor) == 0) return true;
  vek_set_error(VEK_ERR_SYSTEM_CALL);
  return false;
}

// ---------------------------------------------------------------------------
// Symbol slots

int64_t vek_plugin_symbol_storage_bound(vek *handle) {
  auto *data = static_cast<vek_plugin_data *>(handle->format_data);
  int64_t count = data ? (int64_t)data->plugin_count + data->object_only_count : 0;
  VEK_ASSERT(count >= 0);
  if (count < 0) count = 0;
  return (count + 1) * (int64_t)sizeof(vek_symbol_record *);
}

vek_symbol_record *vek_plugin_new_symbol(vek *handle) { return _vek_default_new_symbol(handle); }

void vek_plugin_symbol_summary(vek *, vek_symbol_record *symbol, vek_symbol_info *info) {
  vek_symbol_summary(symbol, info);
}

int64_t vek_plugin_fill_symbol_table(vek *handle, vek_symbol_record **table) {
  auto *data = static_cast<vek_plugin_data *>(handle->format_data);
  int64_t count = 0;
  if (data) {
    for (int32_t i = 0; i < data->plugin_count; ++i) {
      const vek_plugin_symbol &ps = data->plugin_symbols[i];
      vek_symbol_record *s = vek_plugin_new_symbol(handle);
      if (!s) break;
      s->name = ps.name;
      s->value = 0;
      switch (ps.def) {
        case VEK_PLUGIN_DEF:
        case VEK_PLUGIN_WEAKDEF:
          s->flags = ps.def == VEK_PLUGIN_WEAKDEF ? VEK_SYM_GLOBAL | VEK_SYM_WEAK : VEK_SYM_GLOBAL;
          if (data->has_symbol_types && ps.symbol_type == VEK_PLUGIN_SYMBOL_VARIABLE)
            s->section = ps.section_kind == VEK_PLUGIN_SECTION_BSS ? &vek_plugin_bss_section : &vek_plugin_data_section;
          else
            s->section = &vek_plugin_text_section;
          break;
        case VEK_PLUGIN_UNDEF:
          s->flags = VEK_SYM_GLOBAL;
          s->section = &vek_undefined_section;
          break;
        case VEK_PLUGIN_WEAKUNDEF:
          s->flags = VEK_SYM_GLOBAL | VEK_SYM_WEAK;
          s->section = &vek_undefined_section;
          break;
        case VEK_PLUGIN_COMMON:
          s->flags = VEK_SYM_GLOBAL;
          s->section = &vek_plugin_common_section;
          break;
        default:
          VEK_ASSERT(false);
          s->flags = 0;
          s->section = nullptr;
          break;
      }
      table[count++] = s;
    }
    if (count == data->plugin_count)
      for (int64_t i = 0; i < data->object_only_count; ++i) table[count++] = data->object_only_symbols[i];
  }
  table[count] = nullptr;
  return count;
}
