// Types and names added to a dictionary at run time: where a dynamic type's
// record is found, and how an enumerator name enters the name space of
// ordinary types.
#include "ctf/ctf.h"

ctf_dyntype *ctf_dyntype_lookup(const ctf_dict *dict, ctf_id_t type) {
  const ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder || !holder->ctf_dyntype_map) return nullptr;
  return static_cast<ctf_dyntype *>(
      ctf_dynhash_get(holder->ctf_dyntype_map, reinterpret_cast<void *>(static_cast<uintptr_t>(type))));
}

ctf_dyntype *ctf_dyntype_of(const ctf_dict *dict, ctf_id_t type) {
  const ctf_dict *holder = ctf_dict_of_type(dict, type);
  if (!holder || (type & holder->ctf_parent_limit) > holder->ctf_typemax) return nullptr;
  return ctf_dyntype_lookup(dict, type);
}

int ctf_note_enumerator_name(ctf_dict *dict, ctf_id_t enum_type, const char *name) {
  // An empty name names nothing; it is neither entered nor ambiguous.
  if (!name[0]) return 0;
  if (ctf_dynhash_get(dict->ctf_type_names, name)) {
    int err = ctf_dynset_add(dict->ctf_ambiguous_enumerators, const_cast<char *>(name));
    return err < 0 ? ctf_set_errno(dict, -err) : 0;
  }
  uint32_t offset = ctf_str_insert(dict, name);
  if (offset == 0) return -1;
  return ctf_dynhash_put_type(dict, dict->ctf_type_names, enum_type, offset) ? -1 : 0;
}
