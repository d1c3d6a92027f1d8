// The copy driver and the writing harness (see elf_copy_driver.h).
#include "elf_copy_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/libvek.h"
#include "vek/section.h"
#include "vek/syms.h"

namespace {

struct closer {
  vek *h = nullptr;
  ~closer() {
    if (h) vek_close_without_write(h);
  }
};

// Section types the copy keeps; the others come from the output's own
// section rules.
bool keeps_type(uint32_t type) {
  switch (type) {
    case SHT_NOTE:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_X86_64_UNWIND:
      return true;
    default:
      return false;
  }
}

constexpr uint64_t k_os_processor_flags = 0xfff00000;

}  // namespace

bool elf_copy_file(const std::string &input, const std::string &output, const elf_copy_options &options) {
  closer in;
  in.h = vek_open_read(input.c_str(), nullptr);
  if (!in.h || !vek_detect_format(in.h, VEK_FORMAT_OBJECT)) return false;
  vek *ibfd = in.h;

  closer out;
  out.h = vek_open_write(output.c_str(), ibfd->target->target_name);
  if (!out.h || !vek_declare_format(out.h, VEK_FORMAT_OBJECT)) return false;
  vek *obfd = out.h;
  uint32_t keep = VEK_FILE_HAS_RELOC | VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC | VEK_FILE_D_PAGED | VEK_FILE_HAS_SYMS;
  if (!vek_set_object_flags(obfd, (ibfd->file_flags & keep) | options.extra_file_flags)) return false;
  if (!obfd->target->select_machine(obfd, vek_arch_of(ibfd), vek_machine_of(ibfd))) return false;
  vek_set_entry_address(obfd, ibfd->entry_address);

  // Sections.
  auto dropped = [&](const vek_section_record *s) {
    return std::find(options.drop_sections.begin(), options.drop_sections.end(), s->name) !=
           options.drop_sections.end();
  };
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (dropped(s)) continue;
    vek_section_record *o = vek_section_make_always_flagged(obfd, s->name, s->flags);
    if (!o) return false;
    vek_section_put_size(o, s->size);
    o->vma = s->vma;
    o->lma = s->lma;
    o->align_log2 = s->align_log2;
    o->entry_size = s->entry_size;
    const vek_elf_section_rec *es = elf_section_data(s);
    if (es && keeps_type(es->own_header.sh_type)) o->elf_type = es->own_header.sh_type;
    // As the copier's private-data copy does: the OS and processor bits of
    // the header flags are the input's, not the ones the output's section
    // rules gave the name.
    if (es && elf_section_data(o))
      elf_section_data(o)->own_header.sh_flags = es->own_header.sh_flags & k_os_processor_flags;
    s->out_section = o;
    s->out_offset = 0;
  }

  // Symbols: those of the sections that stay.
  std::vector<vek_symbol_record *> isyms{nullptr};
  int64_t bound = ibfd->target->symbol_storage_bound(ibfd);
  if (bound < 0) return false;
  isyms.resize((size_t)bound / sizeof(void *) + 1);
  int64_t nsyms = ibfd->target->fill_symbol_table(ibfd, isyms.data());
  if (nsyms < 0) return false;
  std::vector<vek_symbol_record *> osyms;
  if (!options.drop_symbols) {
    for (int64_t i = 0; i < nsyms; ++i) {
      vek_symbol_record *sym = isyms[(size_t)i];
      if (sym->section && sym->section->owner == ibfd && !sym->section->out_section) continue;
      osyms.push_back(sym);
    }
  }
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

  // Contents.
  for (vek_section_record *s = ibfd->first_section; s; s = s->next) {
    if (!s->out_section || !(s->flags & VEK_SECF_CONTENTS) || s->size == 0) continue;
    unsigned char *data = nullptr;
    if (!vek_malloc_and_get_section(ibfd, s, &data)) return false;
    bool ok = vek_section_put_bytes(obfd, s->out_section, data, 0, s->size);
    std::free(data);
    if (!ok) return false;
  }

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
    h->sh_flags |= hs.extra_sh_flags;
    h->sh_info = hs.sh_info;
    made.push_back(o);
  }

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
  syms.push_back(nullptr);
  // Symbol tables belong to object files.
  if ((file.format == VEK_FORMAT_OBJECT || syms.size() > 1) &&
      !vek_install_output_symbols(obfd, syms.data(), (uint32_t)(syms.size() - 1)))
    return false;

  if (file.link) {
    if ((file.file_flags & (VEK_FILE_EXEC_P | VEK_FILE_DYNAMIC)) &&
        !_vek_elf_build_segment_map(obfd, file.link, nullptr))
      return false;
    if (!_vek_elf_lay_out_file(obfd, file.link)) return false;
    for (vek_section_record *s : made) {
      elf_shdr_rec *h = &elf_section_data(s)->own_header;
      if (h->sh_offset == ~(uint64_t)0 && !h->contents && s->size != 0) {
        h->contents = static_cast<unsigned char *>(std::calloc(1, s->size));
        if (!h->contents) return false;
      }
    }
  }

  for (size_t i = 0; i < made.size(); ++i) {
    const harness_section &hs = file.sections[i];
    if (hs.bytes.empty() || !(made[i]->flags & VEK_SECF_CONTENTS)) continue;
    if (!vek_section_put_bytes(obfd, made[i], hs.bytes.data(), 0, hs.bytes.size())) return false;
  }
  out.h = nullptr;
  return vek_close_handle(obfd);
}
