// The copy driver and the writing harness (see elf_copy_driver.h).
#include "elf_copy_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vek/elf/elf-write.h"
#include "vek/compress.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

// Two routines that produce ELF files for tests. The copy path either hands the job to an external
// program or opens both files and walks the input's section list several times: first to make the
// output sections, then for relocations, then for contents. The link between these passes is each
// input section's out_section, which stays unset for a dropped section. The writing path builds a
// file from a table in a similar order, with optional callback, segment and link steps. On both
// library paths a failure returns early and leaves cleanup to the handle guard.
extern char **environ;

namespace {

// Scope guard for an open handle. An early return closes it without writing; a successful writer
// sets h to null first, so that the handle is not closed twice.
struct closer {
  vek *h = nullptr;
  ~closer() {
    if (h) vek_close_without_write(h);
  }
};

// The signature symbol of an input group section: the symbol named as its
// members' group name.
vek_symbol_record *group_signature(vek_section_record *group, const std::vector<vek_symbol_record *> &symbols) {
  // The group's name is stored on its members, so it is read from the first member in the list. A
  // section without ELF data, a group with no members or a member without a name gives no
  // signature.
  const vek_elf_section_rec *gs = elf_section_data(group);
  const vek_elf_section_rec *first = gs && gs->next_in_group ? elf_section_data(gs->next_in_group) : nullptr;
  const char *name = first ? first->group_name.name : nullptr;
  if (!name) return nullptr;
  // Section symbols are passed over even if their name matches, and null entries are tolerated
  // because the caller's array carries a spare slot at its end.
  for (vek_symbol_record *sym : symbols)
    if (sym && !(sym->flags & VEK_SYM_SECTION) && sym->name && std::strcmp(sym->name, name) == 0) return sym;
  return nullptr;
}

// The copy made by a copier program (ELF_COPY_PROGRAM names it) with the
// switches that match the driver's; its messages go through the library's
// error hook, line by line, so the callers' captures see them.
bool copy_with_program(const char *program, const std::string &input, const std::string &output,
                       const elf_copy_options &options) {
  // The first entry fills the child's argv[0]; the file that runs is the path in PROGRAM.
  std::vector<std::string> args = {"cavlet"};
  for (const std::string &name : options.drop_sections) args.insert(args.end(), {"-R", name});
  if (options.drop_symbols) args.push_back("--strip-all");
  uint32_t compress = options.extra_file_flags & (VEK_FILE_COMPRESS | VEK_FILE_ELF_COMPRESSION | VEK_FILE_ZSTD);
  // The tests go from the most specific flag to the least, because the flags can be set together.
  // VEK_FILE_COMPRESS with VEK_FILE_ELF_COMPRESSION gives zlib, while VEK_FILE_COMPRESS alone
  // gives zlib-gnu.
  if (compress & VEK_FILE_ZSTD)
    args.push_back("--compress-debug-sections=zstd");
  else if (compress & VEK_FILE_ELF_COMPRESSION)
    args.push_back("--compress-debug-sections=zlib");
  else if (compress)
    args.push_back("--compress-debug-sections=zlib-gnu");
  if (!options.output_target.empty()) args.insert(args.end(), {"-O", options.output_target});
  for (const auto &[name, address] : options.section_addresses) {
    char text[64];
    // Section .text with address 0x1000 becomes the argument ".text=0x1000". Address 0 prints as
    // "=0", since %#llx adds no prefix to zero.
    std::snprintf(text, sizeof text, "=%#llx", (unsigned long long)address);
    args.insert(args.end(), {"--change-section-address", name + text});
  }
  args.insert(args.end(), {input, output});

  // These pointers lead into the strings held by args, so args must not change from here until the
  // spawn has returned.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard error becomes the pipe's write end, and the child drops the read end,
  // which belongs to the parent.
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end before reading, or the read loop would never see end
  // of file.
  close(err_pipe[1]);
  std::string err;
  char buf[4096];
  // The pipe is drained before waitpid, since a child with more output than the pipe holds would
  // block while the parent waited for it to exit.
  ssize_t n;
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, (size_t)n);
  close(err_pipe[0]);
  // posix_spawn returns its error number directly. In that case there is no child to wait for.
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  size_t start = 0;
  while (start < err.size()) {
    // A last line without a newline is still reported: "a\nb" gives two messages, "a" and "b".
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    // The text goes through "%s" so that a percent sign in the program's message is not taken as a
    // format.
    _vek_report_error("%s", err.substr(start, end - start).c_str());
    start = end + 1;
  }
  // Death by a signal counts as failure just like a nonzero exit status. The library error is set
  // here because the child's own error state does not reach this process.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    vek_set_error(VEK_ERR_BAD_VALUE);
    return false;
  }
  return true;
}

}  // namespace

bool elf_copy_file(const std::string &input, const std::string &output, const elf_copy_options &options) {
  // With the variable set, nothing below runs and the whole copy is left to the program.
  if (const char *program = std::getenv("ELF_COPY_PROGRAM")) return copy_with_program(program, input, output, options);
  closer in;
  in.h = vek_open_read(input.c_str(), nullptr);
  // Recognition has to come first, as the target, flags and sections read below are those of the
  // recognised object.
  if (!in.h || !vek_detect_format(in.h, VEK_FORMAT_OBJECT)) return false;
  vek *ibfd = in.h;

  closer out;
  const char *target = options.output_target.empty() ? ibfd->target->target_name : options.output_target.c_str();
  out.h = vek_open_write(output.c_str(), target);
  if (!out.h || !vek_declare_format(out.h, VEK_FORMAT_OBJECT)) return false;
  vek *obfd = out.h;
  // Input flags outside this mask are not carried over; the caller's extra flags are added after
  // masking and so are not filtered by it.
  uint32_t keep = VEK_FILE_HAS_RELOC | VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC | VEK_FILE_D_PAGED | VEK_FILE_HAS_SYMS;
  if (!vek_set_object_flags(obfd, (ibfd->file_flags & keep) | options.extra_file_flags)) return false;
  if (!obfd->target->select_machine(obfd, vek_arch_of(ibfd), vek_machine_of(ibfd))) return false;
  vek_set_entry_address(obfd, ibfd->entry_address);

  // The input's symbols (group signatures are looked up among them).
  std::vector<vek_symbol_record *> isyms{nullptr};
  // The bound is in bytes. With 8-byte pointers a bound of 32 gives 4 slots, plus one spare.
  int64_t bound = ibfd->target->symbol_storage_bound(ibfd);
  if (bound < 0) return false;
  isyms.resize((size_t)bound / sizeof(void *) + 1);
  int64_t nsyms = ibfd->target->fill_symbol_table(ibfd, isyms.data());
  if (nsyms < 0) return false;
  // The array shrinks to the real count but keeps one slot after the last symbol, so 3 symbols
  // leave 4 entries.
  isyms.resize((size_t)nsyms + 1);

  // Sections, each with its private data.
  auto dropped = [&](const vek_section_record *s) {
    // Names are compared whole; there is no pattern matching.
    return std::find(options.drop_sections.begin(), options.drop_sections.end(), s->name) !=
           options.drop_sections.end();
  };
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (dropped(s)) continue;
    const char *name = nullptr;
    uint64_t size = 0;
    // The library supplies the name and size for the output section, which need not equal the
    // input's.
    if (!vek_prepare_section_recode(ibfd, s, obfd, &name, &size)) return false;
    vek_section_record *o = vek_section_make_always_flagged(obfd, name, s->flags);
    if (!o) return false;
    vek_section_put_size(o, size);
    o->vma = s->vma;
    o->lma = s->lma;
    // This runs after the plain copy of vma and lma so that the requested address wins. It matches
    // the input's section name, and if a name is listed twice the last address stays.
    for (const auto &[moved, address] : options.section_addresses)
      if (moved == s->name) vek_section_set_address(o, address);
    o->align_log2 = s->align_log2;
    o->entry_size = s->entry_size;
    // The passes below use this link to tell kept sections from dropped ones and to find where
    // relocations and contents go.
    s->out_section = o;
    s->out_offset = 0;
    if ((s->flags & VEK_SECF_GROUP) && elf_section_data(s)) {
      // The name comes from a member, but the symbol found is recorded on the group section
      // itself, before its private data is copied.
      if (vek_symbol_record *sig = group_signature(s, isyms)) {
        sig->flags |= VEK_SYM_KEEP;
        elf_section_data(s)->group_name.symbol = sig;
      }
    }
    if (!obfd->target->copy_section_private(ibfd, s, obfd, o)) return false;
  }

  // Program headers, then the symbols of the sections that stay.
  if (!obfd->target->copy_header_private(ibfd, obfd)) return false;
  std::vector<vek_symbol_record *> osyms;
  if (!options.drop_symbols) {
    for (int64_t i = 0; i < nsyms; ++i) {
      vek_symbol_record *sym = isyms[(size_t)i];
      // The owner test limits this to sections of the input file. A symbol in a section owned by
      // no file or by another one stays, although that section may have no out_section.
      if (sym->section && sym->section->owner == ibfd && !sym->section->out_section) continue;
      osyms.push_back(sym);
    }
  }
  // The output shares the input's symbol records, hence the same symbol on both sides. The input
  // handle stays open until the output has been closed.
  for (vek_symbol_record *sym : osyms)
    if (!obfd->target->copy_symbol_private(ibfd, sym, obfd, sym)) return false;
  // The null ends the array but is not counted: 3 symbols make 4 entries and a count of 3. With
  // symbols dropped the count is 0.
  osyms.push_back(nullptr);
  if (!vek_install_output_symbols(obfd, osyms.data(), (uint32_t)(osyms.size() - 1))) return false;

  // Relocations, read against the input's symbols.
  std::vector<std::unique_ptr<vek_reloc *[]>> relocs;
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (!s->out_section) continue;
    int64_t size = vek_section_reloc_bytes(ibfd, s);
    if (size < 0) return false;
    if (size == 0) continue;
    relocs.emplace_back(new vek_reloc *[(size_t)size / sizeof(void *) + 1]);
    int64_t count = vek_read_section_relocs(ibfd, s, relocs.back().get(), isyms.data());
    if (count < 0) return false;
    obfd->target->attach_relocs(obfd, s->out_section, relocs.back().get(), (uint32_t)count);
  }

  // Contents, converted for the output's class where it differs. A group
  // section's words are written by the library from its surviving members.
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (!s->out_section || !(s->flags & VEK_SECF_CONTENTS) || s->size == 0 || (s->flags & VEK_SECF_GROUP)) continue;
    unsigned char *data = nullptr;
    if (!vek_malloc_and_get_section(ibfd, s, &data)) return false;
    uint64_t size = s->size;
    // Recoding takes the addresses of both buffer and size, so the write must use the values it
    // leaves behind, not s->size. The result is kept in ok so that the buffer is freed on failure
    // too.
    bool ok = vek_recode_section_contents(ibfd, s, obfd, &data, &size) &&
              vek_section_put_bytes(obfd, s->out_section, data, 0, size);
    std::free(data);
    if (!ok) return false;
  }

  if (!obfd->target->copy_file_private(ibfd, obfd)) return false;
  // Cleared before the close so that the guard leaves the handle alone whether or not the close
  // succeeds. The close's result is the copy's result.
  out.h = nullptr;
  return vek_close_handle(obfd);
}

bool harness_write(const harness_file &file, const std::string &path) {
  closer out;
  out.h = vek_open_write(path.c_str(), file.target.c_str());
  if (!out.h || !vek_declare_format(out.h, file.format)) return false;
  vek *obfd = out.h;
  // Object flags belong to object files; a core file is written without.
  if (file.format == VEK_FORMAT_OBJECT && !vek_set_object_flags(obfd, file.file_flags)) return false;
  if (!obfd->target->select_machine(obfd, elf_backend_of(obfd)->cpu_arch, 0)) return false;
  vek_set_entry_address(obfd, file.entry);

  // Kept in the order of file.sections; the contents loop at the end pairs the two by index.
  std::vector<vek_section_record *> made;
  for (const harness_section &hs : file.sections) {
    vek_section_record *o = vek_section_make_always_flagged(obfd, hs.name.c_str(), hs.flags);
    if (!o) return false;
    vek_section_put_size(o, hs.size ? hs.size : hs.bytes.size());
    o->vma = hs.vma;
    o->lma = hs.lma == ~(uint64_t)0 ? hs.vma : hs.lma;
    o->align_log2 = hs.align_log2;
    o->elf_type = hs.elf_type;
    elf_shdr_rec *h = &elf_section_data(o)->own_header;
    // Flags are added to what the header already holds, whereas sh_info is overwritten, with 0 by
    // default.
    h->sh_flags |= hs.extra_sh_flags;
    h->sh_info = hs.sh_info;
    made.push_back(o);
  }

  // The callback can look up any section of the table by now, and runs before segments, symbols
  // and layout.
  if (file.prepare) file.prepare(obfd);
  for (const harness_segment &seg : file.segments) {
    std::vector<vek_section_record *> list;
    for (const std::string &name : seg.sections) {
      vek_section_record *s = vek_lookup_section(obfd, name.c_str());
      if (!s) return false;
      list.push_back(s);
    }
    if (!vek_record_program_header(obfd, seg.type, false, 0, false, 0, seg.file_header, seg.program_headers,
                                   (uint32_t)list.size(), list.data()))
      return false;
  }

  std::vector<vek_symbol_record *> syms;
  for (const harness_symbol &hs : file.symbols) {
    vek_symbol_record *sym = obfd->target->new_symbol(obfd);
    if (!sym) return false;
    // The symbol borrows the table's string, so FILE must stay unchanged until the output is
    // closed.
    sym->name = hs.name.c_str();
    sym->value = hs.value;
    sym->flags = hs.flags;
    if (hs.section.empty())
      sym->section = &vek_undefined_section;
    else if (hs.section == "*COM*")
      sym->section = &vek_common_section;
    else
      sym->section = vek_lookup_section(obfd, hs.section.c_str());
    if (!sym->section) return false;
    syms.push_back(sym);
  }
  // One entry now means no symbols, which is why a core file installs a table just when the size
  // is above 1.
  syms.push_back(nullptr);
  // Symbol tables belong to object files.
  if ((file.format == VEK_FORMAT_OBJECT || syms.size() > 1) &&
      !vek_install_output_symbols(obfd, syms.data(), (uint32_t)(syms.size() - 1)))
    return false;

  if (file.link) {
    // A relocatable output has no need of a segment map, so it goes straight to the layout.
    if ((file.file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) &&
        !_vek_elf_build_segment_map(obfd, file.link, nullptr))
      return false;
    if (!_vek_elf_lay_out_file(obfd, file.link)) return false;
    for (vek_section_record *s : made) {
      elf_shdr_rec *h = &elf_section_data(s)->own_header;
      // An all-ones offset after layout marks a section still without a place in the file. It gets
      // a zeroed buffer, which passes to the header, before contents are stored below.
      if (h->sh_offset == ~(uint64_t)0 && !h->contents && s->size != 0) {
        h->contents = static_cast<unsigned char *>(std::calloc(1, s->size));
        if (!h->contents) return false;
      }
    }
  }

  for (size_t i = 0; i < made.size(); ++i) {
    const harness_section &hs = file.sections[i];
    // A section given a size but no bytes keeps its size and gets no contents written here.
    if (hs.bytes.empty() || !(made[i]->flags & VEK_SECF_CONTENTS)) continue;
    if (!vek_section_put_bytes(obfd, made[i], hs.bytes.data(), 0, hs.bytes.size())) return false;
  }
  out.h = nullptr;
  return vek_close_handle(obfd);
}
