// The object-file library: the open-file handle, the target vector with its
// 105 operations, sections, symbols, relocations, architecture records, the
// i/o operation table and the library's error codes.
//
// Every format is one static target vector; every handle points at one, and
// every format-specific step is a call through it. Operations report failure
// by their result (false, null or -1) and leave a code in the per-thread
// error state (vek_last_error). Records allocated for a handle live in its
// object pool and must stay trivially destructible.
#ifndef VEK_VEK_H
#define VEK_VEK_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct chunkpool;
struct vek;
struct vek_format_vector;
struct vek_section_record;
struct vek_symbol_record;
struct vek_symbol_info;
struct vek_reloc;
struct vek_reloc_howto;
struct vek_arch_record;
struct vek_io_ops;
struct vek_member_data;
struct vek_map_out_entry;
struct vek_line_record;
struct vek_link_params;
struct vek_link_table;
struct vek_link_sym;
struct vek_link_order_item;

// ---------------------------------------------------------------------------
// Errors and diagnostics

enum vek_error_code : uint32_t {
  VEK_ERR_NONE = 0,
  VEK_ERR_SYSTEM_CALL = 1,
  VEK_ERR_INVALID_TARGET = 2,
  VEK_ERR_WRONG_FORMAT = 3,
  VEK_ERR_MEMBER_WRONG_FORMAT = 4,
  VEK_ERR_INVALID_OPERATION = 5,
  VEK_ERR_MEMORY_EXHAUSTED = 6,
  VEK_ERR_NO_SYMBOLS = 7,
  VEK_ERR_NO_INDEX = 8,
  VEK_ERR_NO_MORE_MEMBERS = 9,
  VEK_ERR_MALFORMED_ARCHIVE = 10,
  VEK_ERR_DSO_MISSING = 11,
  VEK_ERR_NOT_RECOGNIZED = 12,
  VEK_ERR_AMBIGUOUS = 13,
  VEK_ERR_NO_CONTENTS = 14,
  VEK_ERR_NONREPRESENTABLE = 15,
  VEK_ERR_NO_DEBUG_SECTION = 16,
  VEK_ERR_BAD_VALUE = 17,
  VEK_ERR_TRUNCATED = 18,
  VEK_ERR_TOO_BIG = 19,
  VEK_ERR_CANNOT_HANDLE = 20,
  VEK_ERR_ON_INPUT = 21,
  VEK_ERR_INVALID_CODE = 22,
};

// The value vek_library_init returns; programs stop when it differs.
constexpr int VEK_LIBRARY_ABI = 272;
// Version text used in the internal-error and assertion reports.
extern const char vek_version_text[];

using vek_error_hook_fn = void (*)(const char *format, va_list args);
using vek_assert_hook_fn = void (*)(const char *format, ...);
using vek_lock_fn = bool (*)(void *data);
// A printf-like printer: (stream, format, ...) -> count printed or -1.
using vek_printer_fn = int (*)(void *stream, const char *format, ...);

void vek_set_error(vek_error_code code);
vek_error_code vek_last_error();
const char *vek_error_message(vek_error_code code);
void vek_set_input_error(vek *handle, vek_error_code code);
const char *vek_error_text_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vek_show_error(const char *prefix);
void vek_thread_reset();
int vek_library_init();

void vek_set_program_name(const char *name);
vek_error_hook_fn vek_install_error_hook(vek_error_hook_fn fn);
vek_assert_hook_fn vek_install_assert_hook(vek_assert_hook_fn fn);
// What ends the process after an internal-error report: _exit(1) unless
// another end is installed (a fuzz target installs abort, so that the
// fuzzer keeps the input). The end must not return; null restores _exit(1).
using vek_internal_error_end_fn = void (*)();
vek_internal_error_end_fn vek_install_internal_error_end(vek_internal_error_end_fn fn);
bool vek_set_lock_hooks(vek_lock_fn lock, vek_lock_fn unlock, void *data);

// Sized text buffer for the capturing printer.
struct vek_text_buffer {
  char *next;
  size_t left;
};
int vek_buffer_printf(void *buffer, const char *format, ...);

// ---------------------------------------------------------------------------
// Kinds, modes and flags of a handle

enum vek_format_kind : uint32_t {
  VEK_FORMAT_UNKNOWN = 0,
  VEK_FORMAT_OBJECT = 1,
  VEK_FORMAT_ARCHIVE = 2,
  VEK_FORMAT_CORE = 3,
  VEK_FORMAT_COUNT = 4,
};

enum vek_open_mode : uint32_t {
  VEK_OPEN_NONE = 0,
  VEK_OPEN_READ = 1,
  VEK_OPEN_WRITE = 2,
  VEK_OPEN_READ_WRITE = 3,
};

enum vek_io_history : uint32_t {
  IO_LAST_SEEK = 0,
  IO_LAST_READ = 1,
  IO_LAST_WRITE = 2,
  IO_LAST_MUST_SEEK = 3,
};

enum : uint32_t {
  VEK_FILE_NO_FLAGS = 0,
  VEK_FILE_HAS_RELOC = 0x1,
  VEK_FILE_EXEC_P = 0x2,
  VEK_FILE_HAS_LINENO = 0x4,
  VEK_FILE_HAS_DEBUG = 0x8,
  VEK_FILE_HAS_SYMS = 0x10,
  VEK_FILE_HAS_LOCALS = 0x20,
  VEK_FILE_DYNAMIC = 0x40,
  VEK_FILE_WP_TEXT = 0x80,
  VEK_FILE_D_PAGED = 0x100,
  VEK_FILE_IS_RELAXABLE = 0x200,
  VEK_FILE_SHORT_MEMBER_NAMES = 0x400,
  VEK_FILE_IN_MEMORY = 0x800,
  VEK_FILE_DETERMINISTIC = 0x2000,
  VEK_FILE_COMPRESS = 0x4000,
  VEK_FILE_DECOMPRESS = 0x8000,
  VEK_FILE_PLUGIN_OBJECT = 0x10000,
  VEK_FILE_ELF_COMPRESSION = 0x20000,
  VEK_FILE_CONVERT_COMMON = 0x40000,
  VEK_FILE_USE_STT_COMMON = 0x80000,
  VEK_FILE_FULL_MEMBER_PATHS = 0x100000,
  VEK_FILE_CLOSED_BY_CACHE = 0x200000,
  VEK_FILE_ZSTD = 0x400000,
  VEK_FILE_NO_SECTION_HEADER = 0x800000,
};

// ---------------------------------------------------------------------------
// String-keyed hash table (entries begin with vek_strhash_entry)

struct vek_strhash_entry {
  vek_strhash_entry *next;
  const char *string;
  uint64_t hash;
};

struct vek_strhash;
using vek_strhash_new_entry_fn = vek_strhash_entry *(*)(vek_strhash_entry *entry, vek_strhash *table,
                                                        const char *string);

struct vek_strhash {
  vek_strhash_entry **buckets;
  vek_strhash_new_entry_fn new_entry;
  chunkpool *pool;
  uint32_t bucket_count;
  uint32_t entry_count;
  uint32_t entry_size;
  uint32_t frozen : 1;
};

// ---------------------------------------------------------------------------
// The open-file handle

// Build id of a file, cached by the separate-debug-file code.
struct vek_build_id {
  uint64_t length;
  unsigned char bytes[1];
};

struct vek {
  // The current name. The first name a handle gets is a heap copy that it
  // owns (heap_name): a handle that is only opened, probed and copied (an
  // archive member added from a small file) then never makes a pool chunk.
  // A later name is a pool copy; the earlier ones stay valid until the
  // handle goes, or until its cached memory is released, which leaves the
  // current name as the one heap copy.
  const char *file_name;
  char *heap_name;
  // The name that messages and the headers some formats write (the S-record
  // header, the symbolsrec block) show for the file when it is open under
  // another name: a temporary that stands for the user's file. Null: the
  // file name. Not owned: it must live as long as the handle.
  const char *shown_name;
  const vek_format_vector *target;
  void *stream;
  const vek_io_ops *io;
  vek *cache_prev;
  vek *cache_next;
  uint64_t position;
  int64_t mod_time;
  uint32_t serial;
  uint32_t file_flags;

  uint32_t format : 3;      // vek_format_kind
  uint32_t direction : 2;   // vek_open_mode
  uint32_t last_io : 2;     // vek_io_history
  uint32_t cacheable : 1;
  uint32_t target_defaulted : 1;
  uint32_t opened_once : 1;
  uint32_t mod_time_valid : 1;
  uint32_t no_export : 1;
  uint32_t output_begun : 1;
  uint32_t has_symbol_map : 1;
  uint32_t is_thin_archive : 1;
  uint32_t no_member_cache : 1;
  uint32_t is_linker_output : 1;
  uint32_t is_linker_input : 1;
  uint32_t plugin_state : 2;
  uint32_t lto_output : 1;
  uint32_t read_only : 1;
  uint32_t lto_kind : 3;
  uint32_t uncloseable : 1;

  uint64_t data_origin;
  uint64_t header_origin;
  vek_strhash section_table;
  vek_section_record *first_section;
  vek_section_record *last_section;
  vek_section_record *object_only_section;
  uint32_t num_sections;
  int32_t plugin_fd;
  uint32_t plugin_fd_users;
  uint64_t pool_bytes;
  uint64_t entry_address;
  vek_symbol_record **out_symbols;
  uint32_t symbol_count;
  uint32_t dyn_symbol_count;
  const vek_arch_record *arch;
  uint64_t cached_size;
  vek_member_data *member_data;
  vek *parent_archive;
  vek *next_member;
  vek *first_member;
  vek *nested_archive_list;
  void *link_ref;
  void *format_data;
  void *user_data;
  chunkpool *pool;
  vek_build_id *build_id;
  void *lasting_maps;
  // The read-only mapping of the whole file behind _vek_read_only_view, and
  // whether making it failed (then it is not tried again).
  const unsigned char *whole_map;
  uint64_t whole_map_size;
  bool whole_map_failed;
  // Device and inode of the file when the cache first opened it; a reopen
  // by name must find the same file.
  uint64_t file_dev;
  uint64_t file_ino;
  bool file_id_known;
  bool file_is_regular;
  // Reads of a regular file opened for reading are positioned reads at
  // vek.position: the stream's own position is not kept (see cache.cc).
  bool positioned_reads;
  // Set while a caller holds the section addresses (and the section list)
  // as they are; each hold has its own number.
  bool section_addresses_held;
  uint32_t section_hold_number;
};

// Lasting mappings of a handle: one anonymous page per record.
struct vek_lasting_map_entry {
  void *address;
  size_t length;
};
struct vek_lasting_map_page {
  vek_lasting_map_page *next;
  uint32_t capacity;
  uint32_t used;
  vek_lasting_map_entry entries[1];
};

// ---------------------------------------------------------------------------
// Archive members

struct oahash_table;

// An archive member header as stored in the file: ASCII fields padded with
// spaces, ending with "`\n".
struct vek_ar_hdr {
  char name[16];
  char date[12];
  char uid[6];
  char gid[6];
  char mode[8];
  char size[10];
  char fmag[2];
};
static_assert(sizeof(vek_ar_hdr) == 60);

// Parsed header of a member, one heap block: the record, the 60-byte header
// copy and, for plain and BSD 4.4 names, the NUL-terminated name.
struct vek_member_data {
  vek_ar_hdr *raw_header;
  uint64_t data_size;
  uint64_t bsd_name_length;
  char *name;
  int64_t nested_origin;
  oahash_table *parent_cache;
  uint64_t cache_key;
};

// ---------------------------------------------------------------------------
// The i/o operation table

struct vek_io_ops {
  int64_t (*read)(vek *handle, void *buffer, uint64_t count);
  int64_t (*write)(vek *handle, const void *data, uint64_t count);
  int64_t (*tell)(vek *handle);
  int (*seek)(vek *handle, int64_t position, int whence);
  int (*close)(vek *handle);
  int (*flush)(vek *handle);
  int (*stat)(vek *handle, struct stat *sb);
  void *(*map)(vek *handle, void *addr, size_t length, int prot, int flags, int64_t offset,
               void **map_addr, size_t *map_len);
};

// Stream of an in-memory handle; capacity is size rounded up to 128.
struct vek_memory_stream {
  uint64_t size;
  unsigned char *data;
};

// Stream of a handle read through the caller's callbacks.
using vek_user_read_fn = int64_t (*)(vek *handle, void *stream, void *buffer, int64_t count,
                                     int64_t position);
using vek_user_close_fn = int (*)(vek *handle, void *stream);
using vek_user_stat_fn = int (*)(vek *handle, void *stream, struct stat *sb);
using vek_user_open_fn = void *(*)(vek *handle, void *open_arg);

struct vek_callback_stream {
  void *stream;
  vek_user_read_fn read;
  vek_user_close_fn close;
  vek_user_stat_fn stat;
  uint64_t position;
};

// The value returned by vek_io_ops.map when a stream cannot be mapped.
#define VEK_MAP_UNAVAILABLE ((void *)-1)

// ---------------------------------------------------------------------------
// Architecture records

enum : uint32_t {
  VEK_ARCH_UNKNOWN = 0,
  VEK_ARCH_I386 = 8,
  VEK_ARCH_IAMCU = 9,
};

enum : uint64_t {
  VEK_MACH_I8086 = 2,
  VEK_MACH_I386 = 4,
  VEK_MACH_X86_64 = 8,
  VEK_MACH_X64_32 = 0x10,
  VEK_MACH_INTEL_SYNTAX = 1,
  VEK_MACH_IAMCU = 0x104,
  VEK_MACH_IAMCU_INTEL = 0x105,
};

struct vek_arch_record {
  int32_t word_bits;
  int32_t address_bits;
  int32_t byte_bits;
  uint32_t arch;
  uint64_t machine;
  const char *family_name;
  const char *display_name;
  uint32_t section_align_log2;
  bool is_default;
  const vek_arch_record *(*compat_hook)(const vek_arch_record *a, const vek_arch_record *b);
  bool (*scan_hook)(const vek_arch_record *record, const char *text);
  void *(*fill_hook)(uint64_t count, bool big_endian, bool code);
  const vek_arch_record *next;
  int32_t max_insn_reloc_offset;
};

// ---------------------------------------------------------------------------
// Sections

enum : uint32_t {
  VEK_SECF_NO_FLAGS = 0,
  VEK_SECF_ALLOC = 0x1,
  VEK_SECF_LOAD = 0x2,
  VEK_SECF_RELOC = 0x4,
  VEK_SECF_READONLY = 0x8,
  VEK_SECF_CODE = 0x10,
  VEK_SECF_DATA = 0x20,
  VEK_SECF_ROM = 0x40,
  VEK_SECF_CONSTRUCTOR = 0x80,
  VEK_SECF_CONTENTS = 0x100,
  VEK_SECF_NEVER_LOAD = 0x200,
  VEK_SECF_THREAD_LOCAL = 0x400,
  VEK_SECF_COMMON = 0x1000,
  VEK_SECF_DEBUGGING = 0x2000,
  VEK_SECF_IN_MEMORY = 0x4000,
  VEK_SECF_EXCLUDE = 0x8000,
  VEK_SECF_SORT_ENTRIES = 0x10000,
  VEK_SECF_LINK_ONCE = 0x20000,
  VEK_SECF_LINK_ONCE_KIND = 0xc0000,
  VEK_SECF_LINKER_CREATED = 0x100000,
  VEK_SECF_KEEP = 0x200000,
  VEK_SECF_SMALL_DATA = 0x400000,
  VEK_SECF_MERGE = 0x800000,
  VEK_SECF_STRINGS = 0x1000000,
  VEK_SECF_GROUP = 0x2000000,
  VEK_SECF_REVERSE_COPY = 0x4000000,
  VEK_SECF_TARGET_27 = 0x8000000,
  VEK_SECF_TARGET_28 = 0x10000000,
  VEK_SECF_TARGET_29 = 0x20000000,
  VEK_SECF_TARGET_30 = 0x40000000,
};

// Link-once kinds inside VEK_SECF_LINK_ONCE_KIND.
enum : uint32_t {
  VEK_SECF_LINK_DUPLICATES_DISCARD = 0,
  VEK_SECF_LINK_DUPLICATES_ONE_ONLY = 0x40000,
  VEK_SECF_LINK_DUPLICATES_SAME_SIZE = 0x80000,
  VEK_SECF_LINK_DUPLICATES_SAME_CONTENTS = 0xc0000,
};

// Bits of vek_section_record.state.
enum : uint32_t {
  VEK_SECST_ADDRESS_SET = 0x1,
  VEK_SECST_LINKER_MARK = 0x2,
  VEK_SECST_LINKER_HAS_INPUT = 0x4,
  VEK_SECST_GC_MARK = 0x8,
  VEK_SECST_CODEC_SHIFT = 4,
  VEK_SECST_CODEC_MASK = 0x30,
  VEK_SECST_SEGMENT_MARK = 0x40,
  VEK_SECST_INFO_SHIFT = 7,
  VEK_SECST_INFO_MASK = 0x380,
  VEK_SECST_USE_RELA = 0x400,
  VEK_SECST_MMAPPED = 0x800,
  VEK_SECST_CHECK_RELOCS_FAILED = 0x1000,
  VEK_SECST_RELR_COLLECTED = 0x2000,
};

// Codec state of a section's contents.
enum vek_section_codec_state : uint32_t {
  VEK_CODEC_PLAIN = 0,
  VEK_CODEC_FINAL_IN_MEMORY = 1,
  VEK_CODEC_ZLIB_ON_DISK = 2,
  VEK_CODEC_ZSTD_ON_DISK = 3,
};

// Info kinds of a section used by the link code.
enum : uint32_t {
  VEK_SEC_INFO_NONE = 0,
  VEK_SEC_INFO_STABS = 1,
  VEK_SEC_INFO_MERGE = 2,
  VEK_SEC_INFO_EH_FRAME = 3,
  VEK_SEC_INFO_JUST_SYMS = 4,
  VEK_SEC_INFO_EH_FRAME_ENTRY = 6,
  VEK_SEC_INFO_SFRAME = 7,
};

struct vek_section_record {
  const char *name;
  vek_section_record *next;
  vek_section_record *prev;
  uint32_t id;
  uint32_t index;
  uint32_t flags;
  uint32_t state;
  uint64_t vma;
  uint64_t lma;
  uint64_t size;
  uint64_t input_size;
  uint64_t packed_size;
  uint64_t out_offset;
  vek_section_record *out_section;
  vek_reloc *in_relocs;
  vek_reloc **out_relocs;
  uint32_t reloc_total;
  uint32_t align_log2;
  uint64_t file_offset;
  uint64_t reloc_file_offset;
  uint64_t line_file_offset;
  unsigned char *contents;
  vek_line_record *line_records;
  uint32_t line_count;
  uint32_t entry_size;
  vek_section_record *kept_section;
  uint64_t moving_line_offset;
  int32_t target_index;
  void *format_data;
  vek *owner;
  vek_symbol_record *symbol;
  vek_symbol_record **symbol_slot;
  void *map_head;
  void *map_tail;
  uint32_t elf_type;
  // Link orders of an output section of a link, in writing order.
  vek_link_order_item *order_head;
  vek_link_order_item *order_tail;
  // Room in out_relocs when a link sized it.
  uint32_t out_reloc_capacity;
};

inline uint32_t vek_section_codec(const vek_section_record *s) {
  return (s->state & VEK_SECST_CODEC_MASK) >> VEK_SECST_CODEC_SHIFT;
}
inline void vek_section_set_codec(vek_section_record *s, uint32_t codec) {
  s->state = (s->state & ~VEK_SECST_CODEC_MASK) | ((codec << VEK_SECST_CODEC_SHIFT) & VEK_SECST_CODEC_MASK);
}
inline uint32_t vek_section_info_kind(const vek_section_record *s) {
  return (s->state & VEK_SECST_INFO_MASK) >> VEK_SECST_INFO_SHIFT;
}
inline void vek_section_set_info_kind(vek_section_record *s, uint32_t kind) {
  s->state = (s->state & ~VEK_SECST_INFO_MASK) | ((kind << VEK_SECST_INFO_SHIFT) & VEK_SECST_INFO_MASK);
}
// A caller that will not change any section's address, nor the list of
// sections, for a while says so: lookups that keep what they derived from
// the addresses then check them once per hold instead of at every call.
inline void vek_hold_section_addresses(vek *handle) {
  handle->section_addresses_held = true;
  ++handle->section_hold_number;
}
inline void vek_release_section_addresses(vek *handle) { handle->section_addresses_held = false; }

// Sets both addresses and marks the address as explicitly set.
inline void vek_section_set_address(vek_section_record *s, uint64_t address) {
  s->vma = s->lma = address;
  s->state |= VEK_SECST_ADDRESS_SET;
}

// Entry of a handle's section table: the hash header, then the record.
struct vek_section_entry {
  vek_strhash_entry root;
  vek_section_record section;
};

// The four global sections and their names.
extern vek_section_record vek_common_section;
extern vek_section_record vek_undefined_section;
extern vek_section_record vek_absolute_section;
extern vek_section_record vek_indirect_section;
#define VEK_COMMON_SECTION_NAME "*COM*"
#define VEK_UNDEFINED_SECTION_NAME "*UND*"
#define VEK_ABSOLUTE_SECTION_NAME "*ABS*"
#define VEK_INDIRECT_SECTION_NAME "*IND*"

inline bool vek_is_common_section(const vek_section_record *s) { return s && (s->flags & VEK_SECF_COMMON); }
inline bool vek_is_undefined_section(const vek_section_record *s) { return s == &vek_undefined_section; }
inline bool vek_is_absolute_section(const vek_section_record *s) { return s == &vek_absolute_section; }
inline bool vek_is_indirect_section(const vek_section_record *s) { return s == &vek_indirect_section; }

// ---------------------------------------------------------------------------
// Symbols

enum : uint32_t {
  VEK_SYM_NO_FLAGS = 0,
  VEK_SYM_LOCAL = 0x1,
  VEK_SYM_GLOBAL = 0x2,
  VEK_SYM_DEBUGGING = 0x4,
  VEK_SYM_FUNCTION = 0x8,
  VEK_SYM_KEEP = 0x20,
  VEK_SYM_ELF_COMMON = 0x40,
  VEK_SYM_WEAK = 0x80,
  VEK_SYM_SECTION = 0x100,
  VEK_SYM_OLD_COMMON = 0x200,
  VEK_SYM_NOT_AT_END = 0x400,
  VEK_SYM_CONSTRUCTOR = 0x800,
  VEK_SYM_WARNING = 0x1000,
  VEK_SYM_INDIRECT = 0x2000,
  VEK_SYM_FILE = 0x4000,
  VEK_SYM_DYNAMIC = 0x8000,
  VEK_SYM_OBJECT = 0x10000,
  VEK_SYM_THREAD_LOCAL = 0x40000,
  VEK_SYM_RELC = 0x80000,
  VEK_SYM_SRELC = 0x100000,
  VEK_SYM_SYNTHETIC = 0x200000,
  VEK_SYM_IFUNC = 0x400000,
  VEK_SYM_UNIQUE = 0x800000,
  VEK_SYM_SECTION_USED = 0x1000000,
};

struct vek_symbol_record {
  vek *owner;
  const char *name;
  uint64_t value;
  uint32_t flags;
  vek_section_record *section;
  union {
    void *p;
    uint64_t i;
  } user_data;
};

struct vek_symbol_info {
  uint64_t value;
  char class_char;
  const char *name;
};

// Symbol names that could not be read point here; compared by address and
// shown as "<corrupt>".
extern const char vek_corrupt_symbol_name[];

// ---------------------------------------------------------------------------
// Relocations

enum vek_overflow_mode : uint32_t {
  VEK_OVF_NONE = 0,
  VEK_OVF_BITFIELD = 1,
  VEK_OVF_SIGNED = 2,
  VEK_OVF_UNSIGNED = 3,
};

enum vek_reloc_result : int {
  VEK_RS_OK = 2,
  VEK_RS_OVERFLOW = 3,
  VEK_RS_OUT_OF_RANGE = 4,
  VEK_RS_CONTINUE = 5,
  VEK_RS_UNSUPPORTED = 6,
  VEK_RS_OTHER = 7,
  VEK_RS_UNDEFINED = 8,
  VEK_RS_DANGEROUS = 9,
};

using vek_reloc_code = uint32_t;

struct vek_reloc {
  vek_symbol_record **symbol_slot;
  uint64_t address;
  uint64_t addend;
  const vek_reloc_howto *howto;
};

using vek_reloc_handler_fn = vek_reloc_result (*)(vek *file, vek_reloc *reloc, vek_symbol_record *symbol,
                                                  void *data, vek_section_record *input_section,
                                                  vek *output, const char **error_message);

struct vek_reloc_howto {
  uint32_t type;
  uint32_t size_bytes : 4;
  uint32_t bit_size : 7;
  uint32_t right_shift : 6;
  uint32_t bit_pos : 6;
  uint32_t overflow_check : 2;
  uint32_t negate : 1;
  uint32_t pc_rel : 1;
  uint32_t addend_in_place : 1;
  uint32_t pc_offset_adjusted : 1;
  uint32_t store_addend : 1;
  uint32_t reserved : 2;
  uint64_t read_mask;
  uint64_t write_mask;
  vek_reloc_handler_fn handler;
  const char *name;
};

// ---------------------------------------------------------------------------
// The target vector

enum vek_flavour_kind : uint32_t {
  VEK_FLAVOUR_UNKNOWN = 0,
  VEK_FLAVOUR_AOUT = 1,
  VEK_FLAVOUR_COFF = 2,
  VEK_FLAVOUR_ECOFF = 3,
  VEK_FLAVOUR_XCOFF = 4,
  VEK_FLAVOUR_ELF = 5,
  VEK_FLAVOUR_TEKHEX = 6,
  VEK_FLAVOUR_SREC = 7,
  VEK_FLAVOUR_VERILOG = 8,
  VEK_FLAVOUR_IHEX = 9,
  VEK_FLAVOUR_SOM = 10,
  VEK_FLAVOUR_MSDOS = 11,
  VEK_FLAVOUR_EVAX = 12,
  VEK_FLAVOUR_MMO = 13,
  VEK_FLAVOUR_MACH_O = 14,
  VEK_FLAVOUR_PEF = 15,
  VEK_FLAVOUR_PEF_XLIB = 16,
  VEK_FLAVOUR_SYM = 17,
};

enum vek_byte_order : uint32_t {
  VEK_ENDIAN_BIG = 0,
  VEK_ENDIAN_LITTLE = 1,
  VEK_ENDIAN_UNKNOWN = 2,
};

// Process-wide settings of the simple-format writers, changed by the copier's
// options. S-records: data bytes per data record (16), and S3 data records
// whatever the addresses (off). Verilog: bytes per word (1), and the byte
// order of a word (big, little, or VEK_ENDIAN_UNKNOWN for the output vector's
// own data byte order, the default).
extern unsigned int vek_srec_record_length;
extern bool vek_srec_force_s3;
extern unsigned int vek_verilog_data_width;
extern vek_byte_order vek_verilog_byte_order;

using vek_cleanup_fn = void (*)(vek *handle);
using vek_probe_fn = vek_cleanup_fn (*)(vek *handle);
using vek_load_fn = uint64_t (*)(const void *bytes);
using vek_load_signed_fn = int64_t (*)(const void *bytes);
using vek_store_fn = void (*)(uint64_t value, void *bytes);

struct vek_format_vector {
  const char *target_name;
  vek_flavour_kind format_family;
  vek_byte_order data_order;
  vek_byte_order header_order;
  uint32_t allowed_file_flags;
  uint32_t allowed_section_flags;
  char leading_char;
  char member_pad_char;
  uint8_t member_name_max;
  uint8_t probe_rank;
  bool keeps_section_symbols;

  // 0-17: byte order of section contents, then of file headers.
  vek_load_fn data_load_u64;
  vek_load_signed_fn data_load_s64;
  vek_store_fn data_store_64;
  vek_load_fn data_load_u32;
  vek_load_signed_fn data_load_s32;
  vek_store_fn data_store_32;
  vek_load_fn data_load_u16;
  vek_load_signed_fn data_load_s16;
  vek_store_fn data_store_16;
  vek_load_fn hdr_load_u64;
  vek_load_signed_fn hdr_load_s64;
  vek_store_fn hdr_store_64;
  vek_load_fn hdr_load_u32;
  vek_load_signed_fn hdr_load_s32;
  vek_store_fn hdr_store_32;
  vek_load_fn hdr_load_u16;
  vek_load_signed_fn hdr_load_s16;
  vek_store_fn hdr_store_16;

  // 18-29: recognition, output set-up and writing, indexed by vek_format_kind.
  vek_probe_fn probe[VEK_FORMAT_COUNT];
  bool (*init_format[VEK_FORMAT_COUNT])(vek *handle);
  bool (*emit_file[VEK_FORMAT_COUNT])(vek *handle);

  // 30-33
  bool (*on_close)(vek *handle);
  bool (*drop_cached_memory)(vek *handle);
  bool (*section_created)(vek *handle, vek_section_record *section);
  bool (*fetch_section_bytes)(vek *handle, vek_section_record *section, void *dest, uint64_t offset,
                              uint64_t count);

  // 34-41: format-private data
  bool (*copy_file_private)(vek *in, vek *out);
  bool (*merge_file_private)(vek *in, vek_link_params *info);
  bool (*init_section_private)(vek *in, vek_section_record *in_sec, vek *out, vek_section_record *out_sec,
                               vek_link_params *info);
  bool (*copy_section_private)(vek *in, vek_section_record *in_sec, vek *out, vek_section_record *out_sec);
  bool (*copy_symbol_private)(vek *in, vek_symbol_record *in_sym, vek *out, vek_symbol_record *out_sym);
  bool (*copy_header_private)(vek *in, vek *out);
  bool (*set_private_flag_word)(vek *handle, uint32_t flags);
  bool (*print_file_private)(vek *handle, FILE *stream);

  // 42-45: core files
  const char *(*core_command_line)(vek *core);
  int (*core_signal_number)(vek *core);
  bool (*core_matches_program)(vek *core, vek *program);
  int (*core_process_id)(vek *core);

  // 46-56: archives
  bool (*read_symbol_map)(vek *archive);
  bool (*read_long_name_table)(vek *archive);
  bool (*build_long_name_table)(vek *archive, char **table, uint64_t *size, const char **member_name);
  void (*shorten_member_name)(vek *archive, const char *path, char *header);
  bool (*emit_symbol_map)(vek *archive, uint32_t long_name_size, vek_map_out_entry *map, uint32_t count,
                          int string_size);
  vek_member_data *(*parse_member_header)(vek *archive);
  bool (*emit_member_header)(vek *archive, vek *member);
  vek *(*open_following_member)(vek *archive, vek *previous);
  vek *(*member_by_map_index)(vek *archive, uint64_t index);
  int (*member_stat)(vek *member, struct stat *sb);
  bool (*refresh_map_timestamp)(vek *archive);

  // 57-72: symbols
  int64_t (*symbol_storage_bound)(vek *handle);
  int64_t (*fill_symbol_table)(vek *handle, vek_symbol_record **symbols);
  vek_symbol_record *(*new_symbol)(vek *handle);
  void (*print_one_symbol)(vek *handle, FILE *stream, vek_symbol_record *symbol, int kind);
  void (*symbol_summary)(vek *handle, vek_symbol_record *symbol, vek_symbol_info *info);
  const char *(*symbol_version_text)(vek *handle, vek_symbol_record *symbol, bool base_version, bool *hidden);
  bool (*is_local_label_text)(vek *handle, const char *name);
  bool (*is_special_symbol)(vek *handle, vek_symbol_record *symbol);
  vek_line_record *(*symbol_line_records)(vek *handle, vek_symbol_record *symbol);
  bool (*locate_source)(vek *handle, vek_symbol_record **symbols, vek_section_record *section, uint64_t offset,
                        const char **file, const char **function, uint32_t *line, uint32_t *discriminator);
  bool (*locate_source_alt)(vek *handle, const char *alt_file, vek_symbol_record **symbols,
                            vek_section_record *section, uint64_t offset, const char **file,
                            const char **function, uint32_t *line, uint32_t *discriminator);
  bool (*locate_symbol_line)(vek *handle, vek_symbol_record **symbols, vek_symbol_record *symbol,
                             const char **file, uint32_t *line);
  bool (*locate_inlined_caller)(vek *handle, const char **file, const char **function, uint32_t *line);
  vek_symbol_record *(*new_debug_symbol)(vek *handle);
  int64_t (*load_compact_symbols)(vek *handle, bool dynamic, void **array, uint32_t *element_size);
  vek_symbol_record *(*compact_to_symbol)(vek *handle, bool dynamic, const void *entry,
                                          vek_symbol_record *buffer);

  // 73-79: relocations and output
  int64_t (*reloc_storage_bound)(vek *handle, vek_section_record *section);
  int64_t (*fill_reloc_table)(vek *handle, vek_section_record *section, vek_reloc **relocs,
                              vek_symbol_record **symbols);
  void (*attach_relocs)(vek *handle, vek_section_record *section, vek_reloc **relocs, uint32_t count);
  const vek_reloc_howto *(*howto_by_code)(vek *handle, vek_reloc_code code);
  const vek_reloc_howto *(*howto_by_name)(vek *handle, const char *name);
  bool (*select_machine)(vek *handle, uint32_t arch, uint64_t machine);
  bool (*store_section_bytes)(vek *handle, vek_section_record *section, const void *data, uint64_t offset,
                              uint64_t count);

  // 80-99: linking
  int (*header_size)(vek *handle, vek_link_params *info);
  unsigned char *(*relocated_section_bytes)(vek *output, vek_link_params *info, vek_link_order_item *item,
                                            unsigned char *buffer, bool relocatable,
                                            vek_symbol_record **symbols);
  bool (*shrink_section)(vek *handle, vek_section_record *section, vek_link_params *info, bool *again);
  vek_link_table *(*new_link_table)(vek *output);
  bool (*link_load_symbols)(vek *input, vek_link_params *info);
  void (*link_symbols_only_input)(vek_section_record *section, vek_link_params *info);
  void (*link_copy_symbol_kind)(vek *handle, vek_link_sym *dest, vek_link_sym *src);
  bool (*link_complete)(vek *output, vek_link_params *info);
  bool (*link_split)(vek *handle, vek_section_record *section);
  bool (*link_scan_relocs)(vek *handle, vek_link_params *info);
  bool (*link_collect_garbage)(vek *output, vek_link_params *info);
  bool (*link_section_flag_filter)(vek_link_params *info, void *flag_filter, vek_section_record *section);
  bool (*link_merge_like_sections)(vek *output, vek_link_params *info);
  bool (*is_group_member)(vek *handle, const vek_section_record *section);
  const char *(*group_signature)(vek *handle, const vek_section_record *section);
  bool (*drop_group)(vek *handle, vek_section_record *group);
  bool (*link_once_only_check)(vek *handle, vek_section_record *section, vek_link_params *info);
  bool (*link_place_common)(vek *output, vek_link_params *info, vek_link_sym *entry);
  void (*link_localize_symbol)(vek *output, vek_link_params *info, vek_link_sym *entry);
  vek_link_sym *(*link_bound_symbol)(vek_link_params *info, const char *name, vek_section_record *section);

  // 100-104: dynamic symbols and relocations
  int64_t (*dyn_symbol_storage_bound)(vek *handle);
  int64_t (*fill_dyn_symbol_table)(vek *handle, vek_symbol_record **symbols);
  int64_t (*fill_synthetic_symbols)(vek *handle, int64_t count, vek_symbol_record **symbols, int64_t dyn_count,
                                    vek_symbol_record **dyn_symbols, vek_symbol_record **result);
  int64_t (*dyn_reloc_storage_bound)(vek *handle);
  int64_t (*fill_dyn_reloc_table)(vek *handle, vek_reloc **relocs, vek_symbol_record **symbols);

  const vek_format_vector *opposite_endian_target;
  const void *format_private;
};

constexpr int VEK_VECTOR_SLOTS = 105;
static_assert((offsetof(vek_format_vector, fill_dyn_reloc_table) - offsetof(vek_format_vector, data_load_u64)) /
                      sizeof(void (*)()) + 1 ==
                  VEK_VECTOR_SLOTS,
              "the target vector has 105 operation slots");

// Index of the first operation slot of a vector left null, or -1.
int vek_vector_missing_slot(const vek_format_vector *vector);

// ---------------------------------------------------------------------------
// Handles: opening, closing and small queries

vek *vek_open_with_mode(const char *path, const char *target, const char *mode, int fd);
vek *vek_open_read(const char *path, const char *target);
vek *vek_fdopenr(const char *path, const char *target, int fd);
vek *vek_fdopen_write(const char *path, const char *target, int fd);
vek *vek_open_stream(const char *path, const char *target, FILE *stream);
vek *vek_open_with_callbacks(const char *path, const char *target, vek_user_open_fn open_fn, void *open_arg,
                             vek_user_read_fn read_fn, vek_user_close_fn close_fn, vek_user_stat_fn stat_fn);
vek *vek_open_write(const char *path, const char *target);
vek *vek_new_blank_handle(const char *name, vek *template_handle);
bool vek_make_memory_output(vek *handle);
bool vek_reread_memory_output(vek *handle);
bool vek_close_handle(vek *handle);
bool vek_close_without_write(vek *handle);
const char *vek_set_handle_filename(vek *handle, const char *name);
// The name messages show for HANDLE: its shown name, else its file name.
inline const char *vek_shown_name(const vek *handle) {
  return handle->shown_name ? handle->shown_name : handle->file_name;
}

int vek_object_bits(vek *handle);
int vek_addresses_sign_extended(vek *handle);
bool vek_set_entry_address(vek *handle, uint64_t address);
uint32_t vek_gp_size(vek *handle);
void vek_set_gp_size(vek *handle, uint32_t value);
uint64_t vek_gp_value(vek *handle);
uint64_t vek_parse_address(const char *text, char **end, int base);
void vek_format_address(vek *handle, char *buffer, uint64_t address);
void vek_print_address(vek *handle, FILE *stream, uint64_t address);
bool vek_select_machine_code(vek *handle, int alternative);
uint64_t vek_target_page_size_max(const char *target_name);
uint64_t vek_target_page_size_common(const char *target_name);
char *vek_demangle_symbol(vek *handle, const char *name, int options);
vek_symbol_record *vek_group_section_signature(vek_section_record *group, vek_symbol_record **symbols);
bool vek_record_program_header(vek *handle, uint32_t type, bool flags_given, uint32_t flags, bool address_given,
                               uint64_t address, bool has_file_header, bool has_program_headers,
                               uint32_t count, vek_section_record **sections);
using vek_memory_reader_fn = int (*)(uint64_t address, unsigned char *buffer, uint64_t length);
vek *vek_elf_image_from_memory(vek *template_handle, uint64_t header_address, uint64_t size,
                               uint64_t *load_base, vek_memory_reader_fn reader);

// ---------------------------------------------------------------------------
// Targets

extern const vek_format_vector *const vek_known_targets[];
extern const vek_format_vector *vek_preferred_target;
extern const char *const vek_flavour_names[];

const vek_format_vector *vek_find_target(const char *name);
const vek_format_vector *vek_resolve_target(const char *name, vek *handle);
bool vek_choose_default_target(const char *name);
const char **vek_target_name_list();
const vek_format_vector *vek_target_search(bool (*predicate)(const vek_format_vector *vector, void *data),
                                           void *data);
const vek_format_vector *vek_target_info(const char *name, vek *handle, bool *big_endian, int *leading_char,
                                         const char **default_arch);
const char *vek_flavour_name(vek_flavour_kind family);
int64_t vek_section_reloc_bytes(vek *handle, vek_section_record *section);
int64_t vek_read_section_relocs(vek *handle, vek_section_record *section, vek_reloc **relocs,
                                vek_symbol_record **symbols);
bool vek_set_object_flags(vek *handle, uint32_t flags);

// Convenience accessors for a handle's target.
inline vek_flavour_kind vek_flavour_of(const vek *handle) { return handle->target->format_family; }
inline bool vek_header_big_endian(const vek *handle) { return handle->target->header_order == VEK_ENDIAN_BIG; }
inline bool vek_data_big_endian(const vek *handle) { return handle->target->data_order == VEK_ENDIAN_BIG; }

// ---------------------------------------------------------------------------
// i/o

int64_t vek_io_read(void *buffer, uint64_t count, vek *handle);
int64_t vek_io_write(const void *data, uint64_t count, vek *handle);
int vek_io_seek(vek *handle, int64_t position, int whence);
int64_t vek_io_tell(vek *handle);
int vek_io_flush(vek *handle);
int vek_io_stat(vek *handle, struct stat *sb);
void *vek_io_map(vek *handle, void *addr, size_t length, int prot, int flags, int64_t offset, void **map_addr,
                 size_t *map_len);
// The descriptor of the file that holds HANDLE's data, for a transfer the
// kernel makes between two files, and where that data starts in it
// (*ORIGIN); -1 when the handle is no file of the open-file cache. Buffered
// writes are flushed first (VEK_IO_NOT_FLUSHED, error set, when that
// fails), and the next seek of the handle goes to its stream, whose buffer
// such a transfer bypasses.
int vek_io_descriptor(vek *handle, uint64_t *origin);
constexpr int VEK_IO_NOT_FLUSHED = -2;
int64_t vek_file_mtime(vek *handle);
uint64_t vek_stat_size(vek *handle);
uint64_t vek_size_limit(vek *handle);
int64_t vek_reproducible_time(int64_t time);

// File cache
bool vek_cache_add_handle(vek *handle);
FILE *vek_cache_open_file(vek *handle);
FILE *vek_cache_lookup_worker(vek *handle, int flags);
bool vek_cache_close_file(vek *handle);
bool vek_cache_close_all();
bool vek_cache_set_uncloseable(vek *handle, bool value, bool *previous);
uint32_t vek_cache_open_count();
enum : int {
  VEK_CACHE_NO_OPEN = 1,
  VEK_CACHE_NO_SEEK = 2,
  VEK_CACHE_NO_SEEK_ERROR = 4,
};

// ---------------------------------------------------------------------------
// Architectures

extern const vek_arch_record vek_unknown_arch;
extern const vek_arch_record *const vek_arch_list[];

uint32_t vek_arch_of(const vek *handle);
uint64_t vek_machine_of(const vek *handle);
uint32_t vek_byte_bits(const vek *handle);
uint32_t vek_address_bits(const vek *handle);
const vek_arch_record *vek_arch_record_of(const vek *handle);
const char *vek_arch_printable_name(const vek *handle);
void vek_set_arch_record(vek *handle, const vek_arch_record *record);
uint32_t vek_octets_per_unit(const vek *handle, const vek_section_record *section);
const vek_arch_record *vek_find_arch_record(uint32_t arch, uint64_t machine);
uint32_t vek_arch_octets_per_unit(uint32_t arch, uint64_t machine);
const char *vek_arch_mach_display_name(uint32_t arch, uint64_t machine);
const vek_arch_record *vek_find_arch_by_name(const char *text);
const char **vek_arch_name_list();
const vek_arch_record *vek_common_arch(vek *a, vek *b, bool accept_unknown);
const vek_arch_record *vek_i386_machines_compatible(const vek_arch_record *a, const vek_arch_record *b);
void *vek_i386_fill_short_nops(uint64_t count, bool big_endian, bool code);
void *vek_i386_fill_long_nops(uint64_t count, bool big_endian, bool code);

// ---------------------------------------------------------------------------
// Helpers: allocation, byte order, LEB128

// Page values, fixed on first use (behind accessors, so that no static
// initialiser can read them before they are set).
size_t vek_pagesize();
size_t vek_pagesize_mask();
size_t vek_mmap_threshold();
void vek_init_pagesize();

void *vek_heap_alloc(uint64_t size);
void *vek_heap_resize(void *block, uint64_t size);
void *vek_heap_resize_or_release(void *block, uint64_t size);
void *vek_heap_alloc_zeroed(uint64_t size);
void *vek_pool_alloc(vek *handle, uint64_t size);
void *vek_pool_alloc_zeroed(vek *handle, uint64_t size);
void vek_pool_release(vek *handle, void *block);

uint64_t vek_read_be16(const void *p);
uint64_t vek_read_le16(const void *p);
int64_t vek_read_be16s(const void *p);
int64_t vek_read_le16s(const void *p);
uint64_t vek_read_be24(const void *p);
uint64_t vek_read_le24(const void *p);
uint64_t vek_read_be32(const void *p);
uint64_t vek_read_le32(const void *p);
int64_t vek_read_be32s(const void *p);
int64_t vek_read_le32s(const void *p);
uint64_t vek_read_be64(const void *p);
uint64_t vek_read_le64(const void *p);
int64_t vek_read_be64s(const void *p);
int64_t vek_read_le64s(const void *p);
void vek_write_be16(uint64_t v, void *p);
void vek_write_le16(uint64_t v, void *p);
void vek_write_be24(uint64_t v, void *p);
void vek_write_le24(uint64_t v, void *p);
void vek_write_be32(uint64_t v, void *p);
void vek_write_le32(uint64_t v, void *p);
void vek_write_be64(uint64_t v, void *p);
void vek_write_le64(uint64_t v, void *p);
void vek_put_bits(uint64_t value, void *buffer, int bits, bool big_endian);
uint64_t vek_get_bits(const void *buffer, int bits, bool big_endian);
bool vek_io_write_be32(vek *handle, uint64_t value);
uint32_t vek_ceil_log2(uint64_t n);

// The nine load and store operations of one byte order, as a vector's data
// or header slots hold them.
struct vek_byte_order_slots {
  vek_load_fn load_u64;
  vek_load_signed_fn load_s64;
  vek_store_fn store_64;
  vek_load_fn load_u32;
  vek_load_signed_fn load_s32;
  vek_store_fn store_32;
  vek_load_fn load_u16;
  vek_load_signed_fn load_s16;
  vek_store_fn store_16;
};

inline constexpr vek_byte_order_slots vek_little_endian_slots = {
    vek_read_le64, vek_read_le64s, vek_write_le64, vek_read_le32, vek_read_le32s,
    vek_write_le32, vek_read_le16, vek_read_le16s, vek_write_le16,
};
inline constexpr vek_byte_order_slots vek_big_endian_slots = {
    vek_read_be64, vek_read_be64s, vek_write_be64, vek_read_be32, vek_read_be32s,
    vek_write_be32, vek_read_be16, vek_read_be16s, vek_write_be16,
};

// Sets a vector's byte orders and fills its data and header slots to match.
constexpr void vek_set_byte_orders(vek_format_vector *v, vek_byte_order data, vek_byte_order header) {
  const vek_byte_order_slots &d = data == VEK_ENDIAN_BIG ? vek_big_endian_slots : vek_little_endian_slots;
  const vek_byte_order_slots &h = header == VEK_ENDIAN_BIG ? vek_big_endian_slots : vek_little_endian_slots;
  v->data_order = data;
  v->header_order = header;
  v->data_load_u64 = d.load_u64;
  v->data_load_s64 = d.load_s64;
  v->data_store_64 = d.store_64;
  v->data_load_u32 = d.load_u32;
  v->data_load_s32 = d.load_s32;
  v->data_store_32 = d.store_32;
  v->data_load_u16 = d.load_u16;
  v->data_load_s16 = d.load_s16;
  v->data_store_16 = d.store_16;
  v->hdr_load_u64 = h.load_u64;
  v->hdr_load_s64 = h.load_s64;
  v->hdr_store_64 = h.store_64;
  v->hdr_load_u32 = h.load_u32;
  v->hdr_load_s32 = h.load_s32;
  v->hdr_store_32 = h.store_32;
  v->hdr_load_u16 = h.load_u16;
  v->hdr_load_s16 = h.load_s16;
  v->hdr_store_16 = h.store_16;
}

#endif
