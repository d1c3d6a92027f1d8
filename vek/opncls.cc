// The open-file handle: construction, the ways of opening a file, small
// queries, and closing.
//
// Every failure path releases what it made and closes a descriptor the
// caller handed over, so a caller never has to guess who owns it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "demangle/unmangle.h"
#include "util/chunkpool.h"
#include "util/hexdigits.h"
#include "vek/elf/elf.h"
#include "vek/format.h"
#include "vek/hash.h"
#include "vek/iocalls.h"
#include "vek/libvek.h"
#include "vek/linker.h"
#include "vek/section.h"

namespace {

uint32_t g_serial = 0;

vek_open_mode direction_of_mode(const char *mode) {
  bool plus = mode[0] && mode[1] == '+';
  switch (mode[0]) {
    case 'r':
      return plus ? VEK_OPEN_READ_WRITE : VEK_OPEN_READ;
    case 'w':
    case 'a':
      return plus ? VEK_OPEN_READ_WRITE : VEK_OPEN_WRITE;
    default:
      return VEK_OPEN_WRITE;
  }
}

// The stream of a handle whose i/o table is the cache's.
FILE *stream_of(vek *h) { return static_cast<FILE *>(h->stream); }

// A handle's pool record lives in the handle's own heap block, right after
// it: one allocation fewer, and less memory first touched, for every handle
// (an archive of many small files makes one a member).
chunkpool *handle_own_pool(vek *h) { return reinterpret_cast<chunkpool *>(h + 1); }
static_assert(sizeof(vek) % alignof(chunkpool) == 0);

// Frees the chunks of the handle's pool, and the pool record unless it is
// the one in the handle's block.
void handle_pool_destroy(vek *h) {
  if (h->pool == handle_own_pool(h))
    chunkpool_clear(h->pool);
  else
    chunkpool_destroy(h->pool);
  h->pool = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and deletion

vek *_vek_handle_alloc() {
  auto *h = static_cast<vek *>(vek_heap_alloc_zeroed(sizeof(vek) + sizeof(chunkpool)));
  if (!h) return nullptr;
  if (!_vek_enter_lock()) {
    std::free(h);
    return nullptr;
  }
  h->serial = g_serial++;
  if (!_vek_leave_lock()) {
    std::free(h);
    return nullptr;
  }
  h->pool = new (handle_own_pool(h)) chunkpool{nullptr, 0, nullptr};
  h->arch = &vek_unknown_arch;
  if (!vek_hash_init_sized(&h->section_table, _vek_section_entry_new, sizeof(vek_section_entry), 13)) {
    handle_pool_destroy(h);
    std::free(h);
    return nullptr;
  }
  h->plugin_fd = -1;
  return h;
}

vek *_vek_new_member_handle(vek *archive) {
  if (archive->file_flags & VEK_FILE_IN_MEMORY) {
    vek_set_error(VEK_ERR_MALFORMED_ARCHIVE);
    return nullptr;
  }
  vek *h = _vek_handle_alloc();
  if (!h) return nullptr;
  h->target = archive->target;
  h->io = archive->io;
  if (archive->io == &vek_user_io_ops) h->stream = archive->stream;
  h->parent_archive = archive;
  h->direction = VEK_OPEN_READ;
  h->target_defaulted = archive->target_defaulted;
  h->lto_output = archive->lto_output;
  h->no_export = archive->no_export;
  return h;
}

void _vek_handle_delete(vek *handle) {
  // Mapped contents of ELF sections are released with their ELF records by
  // the format's drop_cached_memory slot.
  if (handle->pool && handle->target) handle->target->drop_cached_memory(handle);
  if (handle->pool) {
    vek_hash_dispose(&handle->section_table);
    handle_pool_destroy(handle);
  }
  std::free(handle->heap_name);
  auto *page = static_cast<vek_lasting_map_page *>(handle->lasting_maps);
  while (page) {
    vek_lasting_map_page *next = page->next;
    for (uint32_t i = 0; i < page->used; ++i) munmap(page->entries[i].address, page->entries[i].length);
    munmap(page, vek_pagesize());
    page = next;
  }
  if (handle->whole_map) munmap(const_cast<unsigned char *>(handle->whole_map), (size_t)handle->whole_map_size);
  std::free(handle->member_data);
  std::free(handle);
}

bool _vek_release_cached_memory(vek *handle) {
  if (!handle->pool) return true;
  // A name in the pool goes with it: the current one is kept on the heap,
  // where it replaces the handle's first name.
  const char *name = handle->file_name;
  if (name != handle->heap_name) {
    char *copy = nullptr;
    if (name) {
      size_t len = std::strlen(name) + 1;
      copy = static_cast<char *>(vek_heap_alloc(len));
      if (!copy) return false;
      std::memcpy(copy, name, len);
    }
    std::free(handle->heap_name);
    handle->heap_name = copy;
    handle->file_name = copy;
  }
  vek_hash_dispose(&handle->section_table);
  handle_pool_destroy(handle);
  handle->first_section = handle->last_section = nullptr;
  handle->out_symbols = nullptr;
  handle->format_data = nullptr;
  handle->user_data = nullptr;
  return true;
}

const char *vek_set_handle_filename(vek *handle, const char *name) {
  if (handle->file_name) {
    if (handle->stream) {
      handle->cacheable = 0;
    } else if (handle->file_flags & VEK_FILE_CLOSED_BY_CACHE) {
      vek_set_error(VEK_ERR_INVALID_OPERATION);
      return nullptr;
    }
  }
  // The first name goes to the heap rather than the pool: a pool makes its
  // first chunk (4 KB) on its first block, and many handles need nothing
  // else from theirs. Later names go to the pool, so that a name handed out
  // before stays valid as long as the handle.
  size_t len = std::strlen(name) + 1;
  char *copy;
  if (!handle->heap_name) {
    copy = static_cast<char *>(vek_heap_alloc(len));
    if (!copy) return nullptr;
    handle->heap_name = copy;
  } else {
    copy = static_cast<char *>(vek_pool_alloc(handle, len));
    if (!copy) return nullptr;
  }
  std::memcpy(copy, name, len);
  handle->file_name = copy;
  return copy;
}

// ---------------------------------------------------------------------------
// Opening

vek *vek_open_with_mode(const char *path, const char *target, const char *mode, int fd) {
  vek *h = _vek_handle_alloc();
  if (!h) {
    if (fd != -1) close(fd);
    return nullptr;
  }
  if (!vek_resolve_target(target, h)) {
    if (fd != -1) close(fd);
    _vek_handle_delete(h);
    return nullptr;
  }
  FILE *stream = fd == -1 ? _vek_fopen_cloexec(path, mode) : fdopen(fd, mode);
  if (!stream) {
    int saved = errno;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    if (fd != -1) close(fd);
    _vek_handle_delete(h);
    errno = saved;
    return nullptr;
  }
  h->stream = stream;
  if (!vek_set_handle_filename(h, path)) {
    std::fclose(stream);
    _vek_handle_delete(h);
    return nullptr;
  }
  h->direction = direction_of_mode(mode);
  if (!vek_cache_add_handle(h)) {
    std::fclose(stream);
    _vek_handle_delete(h);
    return nullptr;
  }
  h->opened_once = 1;
  if (fd == -1) h->cacheable = 1;
  // A descriptor the caller has already moved is read through its stream,
  // from where it stands.
  if (!(h->direction & VEK_OPEN_WRITE) && (fd == -1 || lseek(fd, 0, SEEK_CUR) == 0)) _vek_cache_read_by_position(h);
  return h;
}

vek *vek_open_read(const char *path, const char *target) { return vek_open_with_mode(path, target, "r", -1); }

vek *vek_fdopenr(const char *path, const char *target, int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) {
    int saved = errno;
    close(fd);
    errno = saved;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    return nullptr;
  }
  // fdopen refuses "r+" on a write-only descriptor; "w" does not truncate
  // a descriptor that is already open, so it stands for write-only here.
  const char *mode;
  switch (flags & O_ACCMODE) {
    case O_RDONLY: mode = "r"; break;
    case O_WRONLY: mode = "w"; break;
    case O_RDWR: mode = "r+"; break;
    default: VEK_INTERNAL_ABORT();
  }
  return vek_open_with_mode(path, target, mode, fd);
}

vek *vek_fdopen_write(const char *path, const char *target, int fd) {
  vek *h = vek_fdopenr(path, target, fd);
  if (!h) return nullptr;
  if (h->direction & VEK_OPEN_WRITE) {
    h->direction = VEK_OPEN_WRITE;
    return h;
  }
  vek_cache_close_file(h);
  _vek_handle_delete(h);
  vek_set_error(VEK_ERR_INVALID_OPERATION);
  return nullptr;
}

vek *vek_open_stream(const char *path, const char *target, FILE *stream) {
  vek *h = _vek_handle_alloc();
  if (!h) return nullptr;
  if (!vek_resolve_target(target, h)) {
    _vek_handle_delete(h);
    return nullptr;
  }
  h->stream = stream;
  if (!vek_set_handle_filename(h, path)) {
    _vek_handle_delete(h);
    return nullptr;
  }
  h->direction = VEK_OPEN_READ;
  if (!vek_cache_add_handle(h)) {
    _vek_handle_delete(h);
    return nullptr;
  }
  return h;
}

vek *vek_open_with_callbacks(const char *path, const char *target, vek_user_open_fn open_fn, void *open_arg,
                             vek_user_read_fn read_fn, vek_user_close_fn close_fn, vek_user_stat_fn stat_fn) {
  vek *h = _vek_handle_alloc();
  if (!h) return nullptr;
  if (!vek_resolve_target(target, h) || !vek_set_handle_filename(h, path)) {
    _vek_handle_delete(h);
    return nullptr;
  }
  h->direction = VEK_OPEN_READ;
  void *stream = open_fn(h, open_arg);
  if (!stream) {
    _vek_handle_delete(h);
    return nullptr;
  }
  // From the general allocator, not the pool: a handle gives its pool back
  // when it drops its cached memory (the archive writer does so for every
  // member it has read the symbols of) and is read on afterwards.
  auto *cb = static_cast<vek_callback_stream *>(vek_heap_alloc(sizeof(vek_callback_stream)));
  if (!cb) {
    if (close_fn) close_fn(h, stream);
    _vek_handle_delete(h);
    return nullptr;
  }
  *cb = {stream, read_fn, close_fn, stat_fn, 0};
  h->stream = cb;
  h->io = &vek_user_io_ops;
  return h;
}

vek *vek_open_write(const char *path, const char *target) {
  vek *h = _vek_handle_alloc();
  if (!h) return nullptr;
  if (!vek_resolve_target(target, h) || !vek_set_handle_filename(h, path)) {
    _vek_handle_delete(h);
    return nullptr;
  }
  h->direction = VEK_OPEN_WRITE;
  if (!vek_cache_open_file(h)) {
    int saved = errno;
    vek_set_error(VEK_ERR_SYSTEM_CALL);
    _vek_handle_delete(h);
    errno = saved;
    return nullptr;
  }
  return h;
}

vek *vek_new_blank_handle(const char *name, vek *template_handle) {
  vek *h = _vek_handle_alloc();
  if (!h) return nullptr;
  h->target = template_handle->target;
  if (!vek_set_handle_filename(h, name)) {
    _vek_handle_delete(h);
    return nullptr;
  }
  vek_declare_format(h, VEK_FORMAT_OBJECT);
  return h;
}

bool vek_make_memory_output(vek *handle) {
  if (handle->direction != VEK_OPEN_NONE) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  auto *m = static_cast<vek_memory_stream *>(vek_heap_alloc_zeroed(sizeof(vek_memory_stream)));
  if (!m) return false;
  handle->stream = m;
  handle->file_flags |= VEK_FILE_IN_MEMORY;
  handle->io = &vek_memory_io_ops;
  handle->position = 0;
  handle->data_origin = 0;
  handle->direction = VEK_OPEN_WRITE;
  return true;
}

bool vek_reread_memory_output(vek *handle) {
  if (handle->direction != VEK_OPEN_WRITE || !(handle->file_flags & VEK_FILE_IN_MEMORY)) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return false;
  }
  bool ok = handle->target->emit_file[handle->format](handle) && handle->target->on_close(handle);
  handle->arch = &vek_unknown_arch;
  handle->position = 0;
  handle->format = VEK_FORMAT_UNKNOWN;
  handle->direction = VEK_OPEN_READ;
  handle->target_defaulted = 1;
  handle->cacheable = 0;
  handle->opened_once = 0;
  handle->mod_time_valid = 0;
  handle->output_begun = 0;
  handle->parent_archive = nullptr;
  handle->data_origin = 0;
  handle->num_sections = 0;
  handle->user_data = nullptr;
  handle->first_section = nullptr;
  handle->symbol_count = 0;
  handle->out_symbols = nullptr;
  handle->format_data = nullptr;
  handle->cached_size = 0;
  vek_forget_sections(handle);
  vek_detect_format(handle, VEK_FORMAT_OBJECT);
  return ok;
}

// ---------------------------------------------------------------------------
// Queries and small services

namespace {

bool is_elf_handle(const vek *handle) {
  return handle && handle->target && handle->target->format_family == VEK_FLAVOUR_ELF &&
         handle->target->format_private;
}

// The ELF private data of an ELF object or core file; null for any other
// handle (an archive's format data is no ELF record).
vek_elf_file_data *elf_private_data(const vek *handle) {
  if (!is_elf_handle(handle) || (handle->format != VEK_FORMAT_OBJECT && handle->format != VEK_FORMAT_CORE))
    return nullptr;
  return elf_data(handle);
}

vek_elf_file_data *elf_object_data(const vek *handle) {
  return handle && handle->format == VEK_FORMAT_OBJECT ? elf_private_data(handle) : nullptr;
}

// The backend record of the ELF vector a target name resolves to, or null.
const elf_backend_record *elf_backend_named(const char *target_name) {
  const vek_format_vector *v = vek_resolve_target(target_name, nullptr);
  if (!v || v->format_family != VEK_FLAVOUR_ELF) return nullptr;
  return elf_backend_of_vector(v);
}

}  // namespace

// An ELF file's width is its class (x32 objects are ELFCLASS32 although their
// architecture has 64-bit addresses); other files go by their architecture.
int vek_object_bits(vek *handle) {
  if (is_elf_handle(handle)) return elf_class_of(handle)->address_bits <= 32 ? 32 : 64;
  return handle->arch->address_bits <= 32 ? 32 : 64;
}

int vek_addresses_sign_extended(vek *handle) {
  if (is_elf_handle(handle)) return elf_backend_flag(elf_backend_of(handle), ELF_BF_ADDRESSES_SIGN_EXTEND) ? 1 : 0;
  const char *name = handle->target->target_name;
  static const char *const k_sign_extending[] = {
      "pe-i386",         "pei-i386",         "pe-x86-64",           "pei-x86-64",
      "pe-aarch64-little", "pei-aarch64-little", "pe-arm-wince-little", "pei-arm-wince-little",
      "pei-loongarch64", "pei-riscv64-little", "aixcoff-rs6000",      "aix5coff64-rs6000",
  };
  if (std::strncmp(name, "coff-go32", 9) == 0) return 1;
  for (const char *n : k_sign_extending)
    if (std::strcmp(name, n) == 0) return 1;
  if (std::strncmp(name, "mach-o", 6) == 0) return 0;
  vek_set_error(VEK_ERR_WRONG_FORMAT);
  return -1;
}

bool vek_set_entry_address(vek *handle, uint64_t address) {
  handle->entry_address = address;
  return true;
}

uint32_t vek_gp_size(vek *handle) {
  const vek_elf_file_data *d = elf_object_data(handle);
  return d ? d->gp_size : 0;
}

void vek_set_gp_size(vek *handle, uint32_t value) {
  if (vek_elf_file_data *d = elf_object_data(handle)) d->gp_size = value;
}

uint64_t vek_gp_value(vek *handle) {
  const vek_elf_file_data *d = elf_object_data(handle);
  return d ? d->gp_value : 0;
}

void _vek_set_gp_value(vek *handle, uint64_t value) {
  if (!handle) VEK_INTERNAL_ABORT();
  if (vek_elf_file_data *d = elf_object_data(handle)) d->gp_value = value;
}

uint64_t vek_parse_address(const char *text, char **end, int base) { return std::strtoul(text, end, base); }

namespace {
bool is_32bit_file(vek *handle) { return vek_object_bits(handle) == 32; }
}  // namespace

// Zero-padded lowercase hexadecimal, 8 digits (the low 32 bits) in a 32-bit
// file and 16 otherwise; made by hand, as every row of a display shows one.
void vek_format_address(vek *handle, char *buffer, uint64_t address) {
  *util_put_hex(buffer, address, is_32bit_file(handle) ? 8 : 16) = 0;
}

void vek_print_address(vek *handle, FILE *stream, uint64_t address) {
  char buf[32];
  vek_format_address(handle, buf, address);
  std::fputs(buf, stream);
}

// Alternative 0 is the backend's own machine number; 1 and 2 are its
// alternative numbers, which a backend without them leaves at 0.
bool vek_select_machine_code(vek *handle, int alternative) {
  vek_elf_file_data *d = elf_private_data(handle);
  if (!d || alternative < 0 || alternative > 2) return false;
  const elf_backend_record *b = elf_backend_of(handle);
  const uint32_t machines[] = {b->machine_number, b->alt_machine_1, b->alt_machine_2};
  uint32_t machine = machines[alternative];
  if (alternative != 0 && machine == 0) return false;
  d->file_header.e_machine = (uint16_t)machine;
  return true;
}

uint64_t vek_target_page_size_max(const char *target_name) {
  const elf_backend_record *b = elf_backend_named(target_name);
  return b ? b->page_size_max : 0;
}

uint64_t vek_target_page_size_common(const char *target_name) {
  const elf_backend_record *b = elf_backend_named(target_name);
  return b ? b->page_size_common : 0;
}

char *vek_demangle_symbol(vek *handle, const char *name, int options) {
  bool skipped = false;
  if (handle && *name && *name == handle->target->leading_char) {
    ++name;
    skipped = true;
  }
  size_t prefix_len = std::strspn(name, ".$");
  const char *rest = name + prefix_len;
  const char *at = std::strchr(rest, '@');
  char *result;
  if (at) {
    size_t n = (size_t)(at - rest);
    char *part = static_cast<char *>(std::malloc(n + 1));
    if (!part) return nullptr;
    std::memcpy(part, rest, n);
    part[n] = 0;
    result = unmangle_symbol(part, options);
    std::free(part);
  } else {
    result = unmangle_symbol(rest, options);
  }
  if (!result) return skipped ? strdup(name) : nullptr;
  if (prefix_len == 0 && !at) return result;
  size_t suffix_len = at ? std::strlen(at) : 0;
  size_t dl = std::strlen(result);
  char *full = static_cast<char *>(std::malloc(prefix_len + dl + suffix_len + 1));
  if (full) {
    std::memcpy(full, name, prefix_len);
    std::memcpy(full + prefix_len, result, dl);
    if (at) std::memcpy(full + prefix_len + dl, at, suffix_len);
    full[prefix_len + dl + suffix_len] = 0;
  }
  std::free(result);
  return full;
}

unsigned char *_vek_relocated_contents_dispatch(vek *handle, vek_link_params *info, vek_link_order_item *item,
                                                unsigned char *buffer, bool relocatable,
                                                vek_symbol_record **symbols) {
  // An input section is relocated by the vector of the file it came from,
  // which need not be the output's.
  const vek_format_vector *vector = handle->target;
  if (item && item->kind == VEK_LO_INPUT_SECTION && item->u.input_section && item->u.input_section->owner)
    vector = item->u.input_section->owner->target;
  return vector->relocated_section_bytes(handle, info, item, buffer, relocatable, symbols);
}

// Only an ELF output keeps the link information of the link writing it.
vek_link_params *_vek_output_link_info(vek *handle) {
  if (!handle || !handle->target || handle->target->format_family != VEK_FLAVOUR_ELF) return nullptr;
  if (handle->format == VEK_FORMAT_ARCHIVE || !handle->format_data) return nullptr;
  const vek_elf_output_layout *layout = elf_data(handle)->layout_record;
  return layout ? layout->link_info : nullptr;
}

// The signature is the symbol the group's header names by sh_info in the
// file's symbol table; the symbol array holds that table without its null
// entry 0.
vek_symbol_record *vek_group_section_signature(vek_section_record *group, vek_symbol_record **symbols) {
  if (!group || !symbols) return nullptr;
  vek *owner = group->owner;
  if (!owner || !owner->target || owner->target->format_family != VEK_FLAVOUR_ELF ||
      owner->format == VEK_FORMAT_ARCHIVE || !owner->format_data)
    return nullptr;
  const elf_shdr_rec *header = elf_section_header(group);
  const vek_elf_file_data *d = elf_data(owner);
  if (!header || d->symtab_section == 0 || header->sh_link != d->symtab_section) return nullptr;
  uint64_t entry_size = d->symtab_header.sh_entsize;
  uint64_t count = entry_size ? d->symtab_header.sh_size / entry_size : 0;
  if (header->sh_info == 0 || header->sh_info >= count) return nullptr;
  return symbols[header->sh_info - 1];
}

vek *vek_elf_image_from_memory(vek *template_handle, uint64_t header_address, uint64_t size,
                               uint64_t *load_base, vek_memory_reader_fn reader) {
  const vek_format_vector *t = template_handle ? template_handle->target : nullptr;
  const elf_backend_record *be =
      t && t->format_family == VEK_FLAVOUR_ELF && t->format_private ? elf_backend_of_vector(t) : nullptr;
  if (!be || !be->image_from_memory_hook) {
    vek_set_error(VEK_ERR_INVALID_OPERATION);
    return nullptr;
  }
  return be->image_from_memory_hook(template_handle, header_address, size, load_base, reader);
}

// ---------------------------------------------------------------------------
// Closing

bool vek_close_handle(vek *handle) {
  if (handle->direction & VEK_OPEN_WRITE) {
    if (!handle->target->emit_file[handle->format](handle)) {
      vek_close_without_write(handle);
      return false;
    }
  }
  return vek_close_without_write(handle);
}

bool vek_close_without_write(vek *handle) {
  bool ok = handle->target->on_close(handle);
  // The errno of the first failing call, kept past the release below.
  int error_number = 0;
  // Permissions of a written executable are set on the still-open
  // descriptor, so a name swapped after closing is never touched. The flush
  // writes the last buffer: its failure is the file's, since the close
  // below then has nothing left to write and succeeds.
  if (ok && handle->direction == VEK_OPEN_WRITE &&
      (handle->file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) && handle->io == &vek_cache_io_ops &&
      handle->stream) {
    FILE *f = stream_of(handle);
    struct stat sb;
    int fd = fileno(f);
    if (vek_call_fflush(f) != 0) {
      error_number = errno;
      vek_set_error(VEK_ERR_SYSTEM_CALL);
      ok = false;
    } else if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, (sb.st_mode | ((S_IXUSR | S_IXGRP | S_IXOTH) & ~mask)) & 0777);
    }
  }
  if (handle->io && handle->io->close(handle) != 0) {
    if (ok) error_number = errno;
    ok = false;
  }
  _vek_handle_delete(handle);
  if (error_number) errno = error_number;
  return ok;
}
