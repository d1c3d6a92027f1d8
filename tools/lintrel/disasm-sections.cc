// The -d/-D display's walk: for each section that is shown, its heading,
// then from symbol to symbol the labels and the lines of each chunk (code
// or data), with --disassemble=SYMBOL, --start-address and --stop-address
// choosing what is printed; for the file, the printer, its context and the
// dynamic relocations.
//
// Traps: the section's bytes stay mapped (or loaded) while its lines are
// printed and the context points into them; the context's symbols of the
// current address change at every chunk.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tools/common/sharix.h"
#include "tools/lintrel/disasm-display.h"
#include "vek/compress.h"
#include "vek/section.h"

namespace {

// Whether SECTION is shown at all, and the part of it that is: [START,
// STOP) in units, from the file's --start-address and --stop-address.
bool section_range(const dump_disasm_state *st, const vek_section_record *section, uint64_t units, uint64_t *start,
                   uint64_t *stop) {
  if (g_dump.section_filter) {
    if (!dump_section_wanted(section->name)) return false;
  } else {
    if (!(section->flags & VEK_SECF_CONTENTS)) return false;
    if (!g_dump.disassemble_all && !(section->flags & VEK_SECF_CODE)) return false;
  }
  if (section->size == 0) return false;
  const dump_file_record *file = st->file;
  *start = 0;
  *stop = section->size / units;
  if (file->start_address != DUMP_NO_ADDRESS && file->start_address > section->vma)
    *start = file->start_address - section->vma;
  if (file->stop_address != DUMP_NO_ADDRESS) {
    if (file->stop_address < section->vma) return false;
    if (file->stop_address - section->vma < *stop) *stop = file->stop_address - section->vma;
  }
  return *start < *stop;
}

// The relocations shown beside the section's lines: the dynamic ones with
// -R, else the section's own when -r asks for them or the printer wants
// them. A failure to read them is reported and the section is shown without.
void read_run_relocs(section_run *run) {
  vek *handle = run->handle;
  vek_section_record *section = run->section;
  dis_context *ctx = run->ctx;
  if (ctx->dyn_reloc_count > 0 && g_dump.dynamic_relocs) {
    run->relocs = ctx->dyn_relocs;
    run->reloc_count = ctx->dyn_reloc_count;
    run->reloc_offset = section->vma;
    return;
  }
  if (!(section->flags & VEK_SECF_RELOC) || !(g_dump.relocs || ctx->wants_relocs)) return;
  int64_t bound = vek_section_reloc_bytes(handle, section);
  if (bound < 0) {
    tool_report_vek_error(handle->file_name);
    dump_exit_status = 1;
  } else if (bound > 0) {
    run->owned_relocs = static_cast<vek_reloc **>(std::malloc((size_t)bound));
    int64_t count =
        run->owned_relocs ? vek_read_section_relocs(handle, section, run->owned_relocs, run->st->file->symbols) : -1;
    if (count < 0) {
      tool_report_vek_error(handle->file_name);
      dump_exit_status = 1;
      count = 0;
    }
    if (count > 1) std::qsort(run->owned_relocs, (size_t)count, sizeof *run->owned_relocs, dump_compare_relocs);
    run->relocs = run->owned_relocs;
    run->reloc_count = count;
  }
}

// The section's bytes, mapped or loaded; false (reported) when they cannot
// be read.
bool load_run_bytes(section_run *run) {
  unsigned char *data = dump_map_section(run->handle, run->section, &run->map_addr, &run->map_len);
  if (!data && !vek_load_section_contents(run->handle, run->section, &data)) {
    tool_warning("Reading section %s failed because: %s", run->section->name, vek_error_message(vek_last_error()));
    dump_exit_status = 1;
    return false;
  }
  run->data = data;
  run->released = (uintptr_t)run->map_addr;
  run->release_at = k_release_step;
  return true;
}

void release_run(section_run *run) {
  std::free(run->text.text);
  std::free(run->line.text);
  std::free(run->row.text);
  if (run->map_addr)
    _vek_munmap_temporary(run->map_addr, run->map_len);
  else
    std::free(const_cast<uint8_t *>(run->data));
  std::free(run->owned_relocs);
}

// Where --disassemble=SYMBOL stands: whether lines are being printed, and
// what ends the symbol's lines once they are.
enum symbol_stop { STOP_AT_OFFSET, STOP_AT_END_OF_FUNCTION, STOP_AT_NEXT_SYMBOL };
struct symbol_walk {
  bool printing;
  symbol_stop mode;
};

// The symbols of the current address for the printer (here_symbols), from
// SYM's place in the index on.
void set_here_symbols(const section_run *run, vek_symbol_record *sym, int64_t place, uint64_t address) {
  dis_context *ctx = run->ctx;
  const dump_symbol_index *index = run->st->index;
  if (sym && dump_symbol_address(sym) <= address) {
    const int64_t n =
        std::upper_bound(index->address + place, index->address + index->count, address) - (index->address + place);
    ctx->here_symbols = index->sorted + place;
    ctx->here_symbol_count = (int32_t)n;
    ctx->sorted_sym_index = (int32_t)place;
  } else {
    ctx->here_symbols = nullptr;
    ctx->here_symbol_count = 0;
    ctx->sorted_sym_index = -1;
  }
}

// Follows --disassemble=SYMBOL at SYM: printing starts at the wanted
// symbol and ends at the end of its function (its ELF size cuts STOP) or
// at the next symbol. False when the walk of the section is over.
bool follow_wanted_symbol(section_run *run, symbol_walk *walk, vek_symbol_record *sym, uint64_t address,
                          uint64_t start, uint64_t *stop) {
  vek *handle = run->handle;
  const bool at_or_below = dump_symbol_address(sym) <= address;
  if (!walk->printing) {
    char *demangled = g_dump.demangle ? vek_demangle_symbol(handle, sym->name, g_dump.demangle_options) : nullptr;
    const char *name = demangled ? demangled : sym->name;
    if (at_or_below && std::strcmp(name, g_dump.disassemble_symbol) == 0) {
      walk->printing = true;
      if (sym->flags & VEK_SYM_FUNCTION) {
        walk->mode = STOP_AT_END_OF_FUNCTION;
        if (handle->target->format_family == 5 && dump_is_elf_sized(sym)) {
          uint64_t end = dump_symbol_address(sym) + dump_elf_size_of(sym) - run->section->vma;
          if (end > start && end <= *stop) {
            *stop = end;
            walk->mode = STOP_AT_OFFSET;
          }
        }
      } else {
        walk->mode = STOP_AT_NEXT_SYMBOL;
      }
    }
    std::free(demangled);
  } else if (at_or_below && walk->mode == STOP_AT_END_OF_FUNCTION && (sym->flags & VEK_SYM_FUNCTION)) {
    walk->printing = false;
  } else if (at_or_below && walk->mode == STOP_AT_NEXT_SYMBOL && !vek_symbol_is_local_label(handle, sym)) {
    walk->printing = false;
  }
  return walk->printing || walk->mode == STOP_AT_OFFSET;
}

// The label lines of ADDRESS: "ADDRESS <symbol>:" for SYM (or the section),
// and with --show-all-symbols one for each other symbol of the address in
// the section. Returns the symbol the walk goes on from, *PLACE its place.
vek_symbol_record *print_labels(section_run *run, vek_symbol_record *sym, int64_t *place, uint64_t address) {
  dis_context *ctx = run->ctx;
  const dump_symbol_index *index = run->st->index;
  vek_section_record *section = run->section;
  vek_symbol_record *label = sym && dump_symbol_address(sym) <= address ? sym : nullptr;
  dump_output_to_stdout(run);
  std::printf("\n");
  dump_print_address_with_symbol(run->handle, section, label, address, ctx, false);
  std::printf(":\n");
  if (!label || !g_dump.show_all_symbols) return sym;
  while (*place + 1 < index->count && index->address[*place + 1] == address) {
    vek_symbol_record *other = index->sorted[*place + 1];
    ++*place;
    if (!ctx->symbol_ok_fn(other, ctx)) continue;
    if (!other->section || std::strcmp(other->section->name, section->name) != 0) break;
    std::printf("\n");
    dump_print_address_with_symbol(run->handle, section, other, address, ctx, false);
    std::printf(":\n");
  }
  return index->sorted[*place];
}

// The symbol that ends the chunk starting at ADDRESS at SYM: SYM itself when
// it lies above the address, else the first usable symbol of the section
// above SYM; null when none. *NEXT_PLACE receives its place.
vek_symbol_record *next_symbol(const section_run *run, vek_symbol_record *sym, int64_t place, uint64_t address,
                               int64_t *next_place) {
  *next_place = -1;
  if (!sym) return nullptr;
  if (dump_symbol_address(sym) > address) {
    *next_place = place;
    return sym;
  }
  const dump_symbol_index *index = run->st->index;
  // Only symbols above SYM qualify: the search starts past its address.
  const int64_t above =
      std::upper_bound(index->address + place + 1, index->address + index->count, dump_symbol_address(sym)) -
      index->address;
  for (int64_t i = above; i < index->count; ++i) {
    vek_symbol_record *c = index->sorted[i];
    if (dump_symbol_address(c) > dump_symbol_address(sym) && c->section &&
        std::strcmp(c->section->name, run->section->name) == 0 && run->ctx->symbol_ok_fn(c, run->ctx)) {
      *next_place = i;
      return c;
    }
  }
  return nullptr;
}

// Whether the chunk at ADDRESS under SYM holds code: without -D, the lines
// of a data object (or a compiler's marker symbol) of the section show as
// data.
bool chunk_is_code(const section_run *run, const vek_symbol_record *sym, uint64_t address) {
  if (g_dump.disassemble_all || !sym || sym->section != run->section || dump_symbol_address(sym) > address) return true;
  bool compiled = std::strstr(sym->name, "gnu_compiled") || std::strstr(sym->name, "gcc2_compiled");
  return !(((sym->flags & VEK_SYM_OBJECT) || compiled) && !(sym->flags & VEK_SYM_FUNCTION));
}

}  // namespace

// Where the walk of a section stands: the symbol (and its place in the
// index) the next chunk starts at, and the part of the section left.
struct section_walk {
  symbol_walk wanted;  // --disassemble=SYMBOL
  vek_symbol_record *sym;
  int64_t place;
  uint64_t offset, start, stop;
};

bool dump_walk_next_chunk(section_walk *walk, section_run *run, section_chunk *chunk) {
  const vek_section_record *section = run->section;
  dump_disasm_state *st = run->st;
  while (walk->offset < walk->stop) {
    const uint64_t offset = walk->offset;
    const uint64_t address = section->vma + offset;
    vek_symbol_record *sym = walk->sym;
    int64_t place = walk->place;
    while (run->reloc_cursor < run->reloc_count && run->relocs[run->reloc_cursor]->address < run->reloc_offset + offset)
      ++run->reloc_cursor;
    set_here_symbols(run, sym, place, address);
    if (place >= 0) st->search_hint = place;
    if (g_dump.disassemble_symbol && sym &&
        !follow_wanted_symbol(run, &walk->wanted, sym, address, walk->start, &walk->stop)) {
      walk->stop = offset;
      return false;
    }
    if (walk->wanted.printing && !g_dump.prefix_addresses) sym = print_labels(run, sym, &place, address);
    int64_t next_place = -1;
    vek_symbol_record *next = next_symbol(run, sym, place, address, &next_place);
    uint64_t chunk_end = walk->stop;
    if (next && dump_symbol_address(next) - section->vma < walk->stop && dump_symbol_address(next) > section->vma)
      chunk_end = dump_symbol_address(next) - section->vma;
    if (chunk_end <= offset) chunk_end = offset + 1 < walk->stop ? offset + 1 : walk->stop;
    walk->offset = chunk_end;
    walk->sym = next;
    walk->place = next_place;
    if (walk->wanted.printing) {
      *chunk = section_chunk{offset, chunk_end, chunk_is_code(run, sym, address),
                             sym && dump_symbol_address(sym) <= address};
      return true;
    }
  }
  return false;
}

namespace {

// One section: its heading, then from symbol to symbol the labels and the
// lines of each chunk.
void dump_disassemble_section(dump_disasm_state *st, vek_section_record *section, dis_context *ctx) {
  vek *handle = st->handle;
  const uint64_t u = ctx->octets_per_unit ? ctx->octets_per_unit : 1;
  uint64_t start = 0, stop = 0;
  if (!section_range(st, section, u, &start, &stop)) return;

  section_run run{};
  run.handle = handle;
  run.section = section;
  run.ctx = ctx;
  run.st = st;
  run.units = u;
  run.run_flags = (g_dump.wide ? DIS_RUN_WIDE : 0) | (g_dump.disassemble_all ? DIS_RUN_ALL_SECTIONS : 0) |
                  (g_dump.machine ? DIS_RUN_USER_MACHINE : 0);
  run.stop_at_chunk_end =
      !g_dump.disassemble_all && (section->flags & VEK_SECF_CONTENTS) && (section->flags & VEK_SECF_CODE);
  read_run_relocs(&run);
  if (!load_run_bytes(&run)) {
    std::free(run.owned_relocs);
    return;
  }
  ctx->code_bytes = run.data;
  ctx->cur_section = section;
  ctx->code_bytes_vma = section->vma;
  ctx->code_bytes_len = section->size;
  dump_index_order_for_section(st->index, section);
  st->spans[0] = st->spans[1] = symbol_span{};
  ++st->memo_generation;
  if (!st->memo && st->index->count > 0) {
    st->memo = static_cast<symbol_memo_entry *>(std::calloc(k_symbol_memo_size, sizeof(symbol_memo_entry)));
    if (!st->memo) tool_die_vek_error("memory exhausted");
  }

  std::printf("\nDisassembly of section %s:\n", dump_printable_name(section->name));

  int64_t place = 0;
  st->require_section = true;
  vek_symbol_record *sym = dump_find_symbol(section->vma + start, ctx, &place);
  st->require_section = false;
  dump_set_address_column_skip(&run);

  section_walk walk{{!g_dump.disassemble_symbol, STOP_AT_OFFSET}, sym, place, start, start, stop};
  dump_show_section_lines(&run, &walk);
  dump_output_to_stdout(&run);
  ctx->here_symbols = nullptr;
  ctx->here_symbol_count = 0;
  ctx->code_bytes = nullptr;
  release_run(&run);
}

// The printer context of the file: its callbacks reach ST, the machine and
// byte order come from the file (or -m, -EB/-EL), and the -M options go with
// it. Null (reported) when no printer serves the file's architecture.
insn_printer_fn choose_printer(vek *handle, dis_context *ctx) {
  const bool big = handle->target->data_order == VEK_ENDIAN_BIG;
  insn_printer_fn printer = dis_pick_printer(vek_arch_of(handle), big, vek_machine_of(handle), handle);
  if (!printer) {
    tool_warning("can't disassemble for architecture %s\n", vek_arch_mach_display_name(vek_arch_of(handle), 0));
    dump_exit_status = 1;
    return nullptr;
  }
  ctx->obj_flavour = (uint32_t)handle->target->format_family;
  ctx->arch_code = vek_arch_of(handle);
  ctx->machine_bits = vek_machine_of(handle);
  ctx->option_text = g_dump.disassembler_options;
  ctx->octets_per_unit = vek_octets_per_unit(handle, nullptr);
  ctx->wants_relocs = false;
  ctx->zero_run_min = 8;
  ctx->zero_run_min_at_end = 3;
  const int order = (int)handle->target->data_order;
  if (order == 0 || order == 1) {
    ctx->data_byte_order = ctx->code_byte_order = ctx->raw_byte_order = (uint32_t)order;
  } else {
    ctx->data_byte_order = ctx->code_byte_order = DIS_ORDER_UNKNOWN;
  }
  dis_prepare_target(ctx);
  return printer;
}

// The file's dynamic relocations, sorted by address, for the lookup of
// symbols and for -R beside the lines; a failure is reported and leaves none.
void read_dynamic_relocs(vek *handle, const dump_file_record *file, dis_context *ctx) {
  vek_reloc **dyn = nullptr;
  int64_t dyn_count = 0;
  int64_t bound = handle->target->dyn_reloc_storage_bound(handle);
  if (bound > 0) {
    dyn = static_cast<vek_reloc **>(std::malloc((size_t)bound));
    dyn_count = dyn ? handle->target->fill_dyn_reloc_table(handle, dyn, file->dyn_symbols) : -1;
    if (dyn_count < 0) {
      tool_report_vek_error(handle->file_name);
      dump_exit_status = 1;
      std::free(dyn);
      dyn = nullptr;
      dyn_count = 0;
    } else if (dyn_count > 1) {
      std::qsort(dyn, (size_t)dyn_count, sizeof *dyn, dump_compare_relocs);
    }
  }
  ctx->dyn_relocs = dyn;
  ctx->dyn_reloc_count = dyn_count;
}

}  // namespace

void dump_disassemble_file(vek *handle, const dump_file_record *file) {
  dump_symbol_index index{};
  dump_index_build(&index, file);
  dump_source_state sources{};
  dump_disasm_state st{handle, file, &index, &sources, 16, false, nullptr, nullptr};
  dis_context ctx;
  dis_context_init(&ctx, stdout, dump_plain_fprintf, dump_styled_fprintf);
  ctx.owner_data = &st;
  ctx.show_address_fn = dump_show_address_cb;
  ctx.find_symbol_fn = dump_symbol_exactly_at;

  if (g_dump.machine) {
    const vek_arch_record *record = vek_find_arch_by_name(g_dump.machine);
    if (record) {
      vek_set_arch_record(handle, record);
    } else {
      tool_warning("can't use supplied machine %s", g_dump.machine);
      dump_exit_status = 1;
    }
  }
  vek_format_vector endian_copy;
  const vek_format_vector *saved_target = handle->target;
  if (g_dump.endian != 2) {
    endian_copy = *handle->target;
    endian_copy.data_order = g_dump.endian == 0 ? VEK_ENDIAN_BIG : VEK_ENDIAN_LITTLE;
    handle->target = &endian_copy;
  }
  st.address_digits = vek_object_bits(handle) == 32 ? 8 : 16;
  st.printer = choose_printer(handle, &ctx);
  if (st.printer) {
    read_dynamic_relocs(handle, file, &ctx);
    ctx.sorted_syms = index.sorted;
    ctx.sorted_sym_count = (int32_t)index.count;
    for (vek_section_record *s = handle->first_section; s; s = s->next) dump_disassemble_section(&st, s, &ctx);
    std::free(ctx.dyn_relocs);
    dis_finish_target(&ctx);
  }
  std::free(st.memo);
  dump_index_release(&index);
  dump_release_sources(&sources);
  handle->target = saved_target;
}
