// What a PE final link completes after its generic part (Microsoft "PE
// Format", "Optional Header Data Directories", ".pdata"): the import, import
// address and TLS directory entries that only the link table knows, the
// exception table sorted by begin address, and the merge of the inputs'
// resource trees.
//
// Traps: the ".idata$2" and ".idata$5" addresses are stored relative to
// ImageBase, as every other directory address is; the ".pdata" sort reads
// no more than the section holds; a failed step is reported and the others
// still run.
#include <cstdlib>
#include <cstring>

#include "util/reader.h"
#include "vek/coff/coff-link.h"
#include "vek/libvek.h"
#include "vek/section.h"

namespace {

// The address of NAME in the link when it is defined with a placed section.
bool pe_link_address(vek_link_params *info, const char *name, uint64_t *address) {
  vek_link_sym *h = vek_link_table_find(info->link_table, name, false, false, true);
  if (!h || (h->kind != VEK_LS_DEFINED && h->kind != VEK_LS_DEF_WEAK) || !h->u2.section ||
      !h->u2.section->out_section)
    return false;
  *address = h->u3.value + h->u2.section->out_offset + h->u2.section->out_section->vma;
  return true;
}

bool pe_link_in_table(vek_link_params *info, const char *name) {
  return vek_link_table_find(info->link_table, name, false, false, true) != nullptr;
}

bool pe_link_sort_pdata(vek *output) {
  vek_section_record *pdata = vek_lookup_section(output, ".pdata");
  if (!pdata) return true;
  unsigned char *contents = nullptr;
  if (!vek_malloc_and_get_section(output, pdata, &contents)) return false;
  const uint64_t bytes = pdata->input_size < pdata->size ? pdata->input_size : pdata->size;
  const uint64_t entries = bytes / 12;
  std::qsort(contents, entries, 12, pe_pdata_compare);
  const bool ok = entries == 0 || vek_section_put_bytes(output, pdata, contents, 0, entries * 12);
  std::free(contents);
  return ok;
}

}  // namespace

int pe_pdata_compare(const void *a, const void *b) {
  const uint32_t x = vek_read_le32(static_cast<const unsigned char *>(a));
  const uint32_t y = vek_read_le32(static_cast<const unsigned char *>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

bool pe_link_fill_data_directory(vek *output, void *final_state) {
  auto *st = static_cast<coff_final_link_state *>(final_state);
  vek_link_params *info = st->info;
  pe_private_data *pe = pe_data(output);
  pe_internal_data_directory *dd = pe->optional_header.data_directory;
  const uint64_t image_base = pe->optional_header.image_base;
  bool ok = true;
  uint64_t address = 0;
  if (pe_link_in_table(info, ".idata$2")) {
    if (pe_link_address(info, ".idata$2", &address)) {
      dd[1].virtual_address = static_cast<int64_t>(address - image_base);
    } else {
      _vek_report_error("%pB: unable to fill in DataDictionary[1] because .idata$2 is missing", output);
      ok = false;
    }
    if (pe_link_address(info, ".idata$4", &address)) {
      dd[1].size = static_cast<int64_t>(address - image_base) - dd[1].virtual_address;
    } else {
      _vek_report_error("%pB: unable to fill in DataDictionary[1] because .idata$4 is missing", output);
      ok = false;
    }
    if (pe_link_address(info, ".idata$5", &address)) {
      dd[12].virtual_address = static_cast<int64_t>(address - image_base);
    } else {
      _vek_report_error("%pB: unable to fill in DataDictionary[12] because .idata$5 is missing", output);
      ok = false;
    }
    if (pe_link_address(info, ".idata$6", &address)) {
      dd[12].size = static_cast<int64_t>(address - image_base) - dd[12].virtual_address;
    } else {
      _vek_report_error(
          "%pB: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE (12)] because .idata$6 is missing", output);
      ok = false;
    }
  } else if (pe_link_address(info, "__IAT_start__", &address)) {
    uint64_t end = 0;
    if (pe_link_address(info, "__IAT_end__", &end)) {
      dd[12].size = static_cast<int64_t>(end - address);
      if (dd[12].size != 0) dd[12].virtual_address = static_cast<int64_t>(address - image_base);
    } else {
      _vek_report_error(
          "%pB: unable to fill in DataDictionary[PE_IMPORT_ADDRESS_TABLE(12)] because .idata$6 is missing", output);
      ok = false;
    }
  }
  if (pe_link_in_table(info, "_tls_used")) {
    if (pe_link_address(info, "_tls_used", &address)) {
      dd[9].virtual_address = static_cast<int64_t>(address - image_base);
    } else {
      _vek_report_error("%pB: unable to fill in DataDictionary[9] because __tls_used is missing", output);
      ok = false;
    }
    dd[9].size = 0x28;
  }
  if (!pe_link_sort_pdata(output)) ok = false;
  vek_section_record *rsrc = vek_lookup_section(output, ".rsrc");
  if (rsrc && rsrc->input_size != 0) pe_rsrc_merge(output, info);
  return ok;
}
