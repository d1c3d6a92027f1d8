// Byte-order helpers of the debug displays. A field size outside 1 to 8 is
// a caller's bug: it is reported and the program ends.
#include "tools/lintrel/byte-order.h"

#include "tools/lintrel/dbgmsg.h"
#include "util/basic.h"
#include "util/reader.h"
#include "vek/vek.h"

byte_reader_fn current_byte_reader;

namespace {

[[noreturn]] void bad_length(int size) {
  report_error("Unhandled data length: %d\n", size);
  util_exit(1);
}

}  // namespace

// The field is read as a whole through the bounded reader; the caller has
// checked that it lies in its data.
uint64_t byte_read_le(const unsigned char *field, int size) {
  if (size < 1 || size > 8) bad_length(size);
  vek_reader r = vek_reader_make(field, (uint64_t)size, false);
  return vek_reader_fixed(&r, (unsigned)size);
}

uint64_t byte_read_be(const unsigned char *field, int size) {
  if (size < 1 || size > 8) bad_length(size);
  vek_reader r = vek_reader_make(field, (uint64_t)size, true);
  return vek_reader_fixed(&r, (unsigned)size);
}

// Fields of up to four bytes are sign-extended; wider ones are taken as they
// are.
int64_t byte_read_signed(const unsigned char *field, int size) {
  byte_reader_fn reader = current_byte_reader ? current_byte_reader : byte_read_le;
  uint64_t value = reader(field, size);
  if (size >= 1 && size <= 4) {
    uint64_t sign = (uint64_t)1 << (size * 8 - 1);
    uint64_t mask = (sign << 1) - 1;
    value &= mask;
    return (int64_t)((value ^ sign) - sign);
  }
  return (int64_t)value;
}

void byte_put_le(unsigned char *field, uint64_t value, int size) {
  if (size > 8) bad_length(size);
  if (size > 0) vek_put_bits(value, field, size * 8, false);
}

void byte_put_be(unsigned char *field, uint64_t value, int size) {
  if (size > 8) bad_length(size);
  if (size > 0) vek_put_bits(value, field, size * 8, true);
}
