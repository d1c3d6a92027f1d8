// An index over an archive's member list, so that editing an archive of
// many members by name costs time in proportion to the members and names,
// not to their product: the first member under a stored name, the link at
// which a member sits, linking members in and unlinking them.
//
// The list itself stays the singly linked list through vek.next_member that
// the library is handed; the index mirrors it with a doubly linked list of
// nodes that carry order labels (increasing along the list), and keeps the
// members of each stored name in a set ordered by label. A member linked in
// between two others takes a label between theirs; when none is left, the
// labels of the smallest surrounding stretch that is sparse enough are
// spread out again, which keeps an insertion at logarithmic cost however
// often one place is used (Bender, Cole, Demaine, Farach-Colton and Zito,
// "Two simplified algorithms for maintaining order in a list", 2002).
#ifndef TOOLS_SORVET_MEMBER_INDEX_H
#define TOOLS_SORVET_MEMBER_INDEX_H

#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vek/vek.h"

struct member_index_node {
  vek *member;     // null for the head node
  uint64_t label;  // 0 for the head node
  uint32_t prev;
  uint32_t next;  // 0: the last member
};

struct member_index;

// Orders node numbers by their current labels; a relabelling keeps the
// order, so the sets stay valid through it.
struct member_index_label_less {
  const member_index *index;
  bool operator()(uint32_t a, uint32_t b) const;
};

using member_index_name_set = std::set<uint32_t, member_index_label_less>;

struct member_index {
  vek **head;
  // Node 0 stands for the head link; nodes of unlinked members stay unused.
  std::vector<member_index_node> nodes;
  std::unordered_map<const vek *, uint32_t> node_of;
  std::unordered_map<std::string_view, member_index_name_set> by_name;
  uint32_t last;  // 0 when the list is empty
};

// A link and the node it belongs to (the member whose next_member it is, or
// 0 for the head), as handed to the code that links members in.
struct member_index_place {
  vek **link;
  uint32_t node;
};

// Indexes the list at HEAD as it is now. The index must not move after.
void member_index_build(member_index *index, vek **head);

// The first member in list order whose stored name is NAME, or null.
vek *member_index_first(const member_index *index, const char *name);

// The members stored under NAME, in list order.
const member_index_name_set *member_index_named(const member_index *index, const char *name);
vek *member_index_member(const member_index *index, uint32_t node);

// The place after the last member, and the places just before and just
// after MEMBER, which must be on the list.
member_index_place member_index_end(const member_index *index);
member_index_place member_index_before(const member_index *index, vek *member);
member_index_place member_index_after(const member_index *index, vek *member);

// Indexes the members that were linked in at AT, up to OLD_NEXT, the member
// that followed AT before (null: the end).
void member_index_adopt(member_index *index, member_index_place at, vek *old_next);

// Unlinks MEMBER, which must be on the list, from the list and the index.
void member_index_unlink(member_index *index, vek *member);

#endif
