// Test-only stand-in: compressed sections are written on another branch; the
// merge replaces this header with the real one and deletes this folder.
#ifndef VEK_COMPRESS_H
#define VEK_COMPRESS_H

#include "vek/vek.h"

bool vek_load_section_contents(vek *handle, vek_section_record *section, unsigned char **buffer);

#endif
