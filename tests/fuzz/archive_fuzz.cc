// Opens arbitrary bytes as an archive (through a read callback, no file),
// then walks every member and map entry, reading each member whole and
// asking for its status.
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tests/support/stub_vectors.h"
#include "vek/archive.h"

namespace {

// Runs the archive reader over bytes held only in memory. LLVMFuzzerTestOneInput passes a
// fuzz_input on its own stack as the stream, so fuzz_read and fuzz_stat answer from that buffer,
// and each path closes the handle before returning. Members found in sequence and those found
// through the map both go to read_member.
struct fuzz_input {
  const uint8_t *data;
  size_t size;
};

int64_t fuzz_read(vek *, void *stream, void *buffer, int64_t count, int64_t position) {
  auto *in = static_cast<fuzz_input *>(stream);
  // Must come before the subtraction, which would wrap for a position past the end. With size 10,
  // position 8 and count 4, n is 2.
  if (position < 0 || (uint64_t)position >= in->size) return 0;
  uint64_t n = in->size - (uint64_t)position;
  if ((uint64_t)count < n) n = (uint64_t)count;
  std::memcpy(buffer, in->data + position, n);
  return (int64_t)n;
}

int fuzz_stat(vek *, void *stream, struct stat *sb) {
  std::memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t) static_cast<fuzz_input *>(stream)->size;
  return 0;
}

void read_member(vek *m) {
  char buf[4096];
  if (vek_io_seek(m, 0, SEEK_SET) != 0) return;
  while (vek_io_read(buf, sizeof buf, m) > 0) {
  }
  struct stat sb;
  m->parent_archive->target->member_stat(m, &sb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static vek_format_vector stub = stub_text_object_vector("stub-ar", 1);
  static const vek_format_vector *list[2] = {&stub, nullptr};
  static stub_target_list guard{list};
  fuzz_input in{data, size};
  vek *a = vek_open_with_callbacks(
      "fuzz.a", "stub-ar", [](vek *, void *arg) { return arg; }, &in, fuzz_read, nullptr, fuzz_stat);
  if (!a) return 0;
  a->format = VEK_FORMAT_ARCHIVE;
  if (!a->target->probe[VEK_FORMAT_ARCHIVE](a)) {
    a->format = VEK_FORMAT_UNKNOWN;
    vek_close_handle(a);
    return 0;
  }
  int walked = 0;
  for (vek *m = vek_archive_next_member(a, nullptr); m && walked < 1000; m = vek_archive_next_member(a, m), ++walked)
    read_member(m);
  vek_archive_map_entry *e;
  // Index -1 asks for the first entry; each index returned is passed back to get the next, and a
  // negative one ends the walk.
  for (int64_t i = vek_archive_next_map_entry(a, -1, &e); i >= 0 && i < 1000; i = vek_archive_next_map_entry(a, i, &e))
    if (vek *m = a->target->member_by_map_index(a, (uint64_t)i)) read_member(m);
  vek_close_handle(a);
  return 0;
}
