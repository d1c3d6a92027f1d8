// Compressed sections: the ELF compression header (zlib or zstd) and the
// older "ZLIB" header of ".zdebug_" sections; reading full contents,
// compressing on output and converting headers between ELF classes.
#ifndef VEK_COMPRESS_H
#define VEK_COMPRESS_H

#include "vek/vek.h"

// Compression styles of the programs' options.
enum vek_compression_style : uint32_t {
  VEK_COMPRESS_NONE = 0,
  VEK_COMPRESS_ZLIB_GNU = 2,
  VEK_COMPRESS_ZLIB_GABI = 4,
  VEK_COMPRESS_ZSTD = 8,
  VEK_COMPRESS_UNKNOWN = 16,
};

// ch_type values of the ELF compression header.
enum : uint32_t {
  VEK_ELFCOMPRESS_ZLIB = 1,
  VEK_ELFCOMPRESS_ZSTD = 2,
};

bool vek_parse_compression_header(vek *handle, const unsigned char *header, vek_section_record *section,
                                  uint32_t *type, uint64_t *size, uint32_t *align_log2);
bool _vek_decompress_buffer(bool zstd, const unsigned char *input, uint64_t input_length, unsigned char *output,
                            uint64_t output_length);
vek_compression_style vek_compression_by_name(const char *name);
const char *vek_compression_name(vek_compression_style style);
int vek_compression_header_bytes(vek *handle, vek_section_record *section);
void vek_update_compression_header(vek *handle, unsigned char *header, vek_section_record *section);
// True when the data starts with a compression header. The header size is
// 12 or 24 for the ELF header (-1 when it does not parse) and 0 for the
// legacy form, whose type is 0.
bool vek_is_section_compressed_info(vek *handle, vek_section_record *section, int *header_size,
                                    uint64_t *uncompressed_size, uint32_t *align_log2, uint32_t *type);
bool vek_section_has_compressed_data(vek *handle, vek_section_record *section);
bool vek_init_section_decompress_status(vek *handle, vek_section_record *section);
// Full (decompressed) contents into *buffer, or a new heap buffer when it
// is null.
bool vek_load_section_contents(vek *handle, vek_section_record *section, unsigned char **buffer);
// Compresses the section's contents when that makes them smaller; gives
// the uncompressed size, or -1.
int64_t vek_compress_section_contents(vek *handle, vek_section_record *section);
bool vek_prepare_section_compression(vek *handle, vek_section_record *section);
bool vek_compress_section_buffer(vek *handle, vek_section_record *section, unsigned char *data);
bool vek_prepare_section_recode(vek *in, vek_section_record *in_section, vek *out, const char **out_name,
                                uint64_t *out_size);
bool vek_recode_section_contents(vek *in, vek_section_record *in_section, vek *out, unsigned char **contents,
                                 uint64_t *size);

#endif
