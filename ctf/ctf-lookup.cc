// Finding the record of a type identifier: in the static type section of
// the dictionary that holds it, or among the types added at run time.
#include "ctf/ctf.h"

int ctf_find_type_record(ctf_dict **dictp, ctf_id_t type, ctf_type_rec *out) {
  ctf_dict *dict = *dictp;
  ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder) return ctf_set_errno(dict, ECTF_NOPARENT);
  const uint64_t index = type & holder->ctf_parent_limit;
  if (index == 0 || index > holder->ctf_typemax) return ctf_set_errno(dict, ECTF_BADID);

  if (index > holder->ctf_static_types) {
    const ctf_dyntype *dtd = ctf_dyntype_lookup(holder, type);
    if (!dtd) return ctf_set_errno(dict, ECTF_BADID);
    *out = {dtd->ctt_name,         dtd->ctt_info, dtd->ctt_size, dtd->ctt_lsizehi, dtd->ctt_lsizelo,
            CTF_LONG_TYPE_SIZE, dtd->dtd_vlen,  dtd->dtd_vlen_alloc};
    *dictp = holder;
    return 0;
  }

  // The open has checked that the record and its kind data fit.
  const ctf_version_ops *ops = holder->ctf_vops;
  vek_reader r = ctf_host_reader(holder->ctf_buf, holder->ctf_header->cth_stroff);
  r.off = holder->ctf_type_offsets[index];
  if (!ops->read_type(&r, out)) return ctf_set_errno(dict, ECTF_CORRUPT);
  int64_t vb = ops->vbytes(holder, ops->kind(out->ctt_info), ops->type_size(out), ops->vlen(out->ctt_info));
  if (vb < 0 || !vek_fits(r.off, static_cast<uint64_t>(vb), r.size)) return ctf_set_errno(dict, ECTF_CORRUPT);
  out->data = holder->ctf_buf + r.off;
  out->data_len = static_cast<uint64_t>(vb);
  *dictp = holder;
  return 0;
}
