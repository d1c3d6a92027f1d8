/* The interface between the library and a link-time-optimisation plugin: a
 * shared object with an "onload" entry that receives a tagged transfer
 * vector, registers a claim-file hook through it and reports the symbols of
 * a claimed file back through the add-symbols routine. Plain C, so that
 * plugins written in C can include it. The layouts are fixed: 16-byte
 * vector entries, a 40-byte input record and 48-byte symbol records. */
#ifndef VEK_PLUGIN_API_H
#define VEK_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum vek_plugin_status { VEK_PLUGIN_OK = 0, VEK_PLUGIN_ERR = 3 };

enum vek_plugin_tag {
  VEK_PLUGIN_TAG_NULL = 0,
  VEK_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK = 5,
  VEK_PLUGIN_TAG_ADD_SYMBOLS = 8,
  VEK_PLUGIN_TAG_MESSAGE = 11,
  VEK_PLUGIN_TAG_ADD_SYMBOLS_V2 = 33,
  VEK_PLUGIN_TAG_REGISTER_CLAIM_FILE_HOOK_V2 = 35
};

/* Definition kinds of a reported symbol. */
enum vek_plugin_def_kind {
  VEK_PLUGIN_DEF = 0,
  VEK_PLUGIN_WEAKDEF = 1,
  VEK_PLUGIN_UNDEF = 2,
  VEK_PLUGIN_WEAKUNDEF = 3,
  VEK_PLUGIN_COMMON = 4
};
enum { VEK_PLUGIN_SYMBOL_VARIABLE = 2, VEK_PLUGIN_SECTION_BSS = 1 };

/* The file a claim-file hook is asked about: the object lies at OFFSET in
 * the file open on DESCRIPTOR and is FILESIZE bytes long. HANDLE is given
 * back to the add-symbols routines. */
struct vek_plugin_input_file {
  const char *name;
  int32_t descriptor;
  int64_t offset;
  int64_t filesize;
  void *handle;
};

struct vek_plugin_symbol {
  char *name;
  char *version;
  uint8_t def;          /* vek_plugin_def_kind */
  uint8_t symbol_type;  /* VEK_PLUGIN_SYMBOL_VARIABLE, or function/unknown */
  uint8_t section_kind; /* VEK_PLUGIN_SECTION_BSS, or anything else */
  uint8_t unused;
  int32_t visibility;
  uint64_t size;
  char *comdat_key;
  int32_t resolution;
};

typedef int (*vek_plugin_claim_file_fn)(const struct vek_plugin_input_file *file, int *claimed);
typedef int (*vek_plugin_claim_file_v2_fn)(const struct vek_plugin_input_file *file, int *claimed,
                                           int known_used);
typedef int (*vek_plugin_message_fn)(int level, const char *format, ...);
typedef int (*vek_plugin_register_claim_fn)(vek_plugin_claim_file_fn hook);
typedef int (*vek_plugin_register_claim_v2_fn)(vek_plugin_claim_file_v2_fn hook);
typedef int (*vek_plugin_add_symbols_fn)(void *handle, int count, const struct vek_plugin_symbol *symbols);

struct vek_plugin_tv_entry {
  int32_t tag; /* vek_plugin_tag */
  union {
    uint64_t value;
    vek_plugin_message_fn message;
    vek_plugin_register_claim_fn register_claim_file;
    vek_plugin_register_claim_v2_fn register_claim_file_v2;
    vek_plugin_add_symbols_fn add_symbols;
  } u;
};

/* The entry every plugin exports: called with the transfer vector (ended by
 * an entry of tag 0); VEK_PLUGIN_OK lets the library go on. */
typedef int (*vek_plugin_onload_fn)(const struct vek_plugin_tv_entry *vector);

#ifdef __cplusplus
}
static_assert(sizeof(vek_plugin_tv_entry) == 16, "transfer vector entries are 16 bytes");
static_assert(sizeof(vek_plugin_input_file) == 40, "the input record is 40 bytes");
static_assert(sizeof(vek_plugin_symbol) == 48, "symbol records are 48 bytes");
#endif

#endif
