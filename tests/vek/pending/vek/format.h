// Test-only stand-in: format detection is written on another branch; the
// merge replaces this header with the real one and deletes this folder.
#ifndef VEK_FORMAT_H
#define VEK_FORMAT_H

#include "vek/vek.h"

bool vek_detect_format(vek *handle, vek_format_kind kind);
bool vek_declare_format(vek *handle, vek_format_kind kind);

#endif
