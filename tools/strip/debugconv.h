// What the copier's --debugging conversion uses: the debug-information
// model read from an object, and the stabs writer that turns it into the
// bytes of ".stab" and ".stabstr".
#ifndef TOOLS_STRIP_DEBUGCONV_H
#define TOOLS_STRIP_DEBUGCONV_H

#include <cstdint>

#include "debuginfo/debug.h"
#include "vek/vek.h"

// The model as stab entries and their string block (heap buffers the caller
// frees); false when writing failed.
bool stabw_write_debug_model(vek *output, debug_model *model, uint8_t **entries, uint64_t *entry_size,
                             uint8_t **strings, uint64_t *string_size);

#endif
