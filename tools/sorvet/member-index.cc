// The member-list index of the archive operations: order labels kept
// through insertions, and the members of each stored name by label.
//
// Traps: the labels of a stretch are rewritten when a place runs out of
// room, so nothing may keep a label; the name sets compare current labels,
// which a relabelling changes without changing their order. Members are
// linked in by code that only sees a link (the emulation hooks), so the
// index learns of them afterwards by walking from the link to the member
// that followed it.
#include "tools/sorvet/member-index.h"

#include <algorithm>

namespace {

// Labels lie below 2^62, so that a range of 2^62 labels is the whole space
// and no sum of two labels overflows.
constexpr int k_label_bits = 62;
constexpr uint64_t k_label_end = uint64_t{1} << k_label_bits;
// The room left between members when the list is labelled, and the step of
// a member added at the end: 32 members can go into one place before the
// labels around it must be spread out.
constexpr uint64_t k_label_step = uint64_t{1} << 32;

vek **member_index_link(const member_index *index, uint32_t node) {
  return node == 0 ? index->head : &index->nodes[node].member->next_member;
}

uint64_t member_index_label_after(const member_index *index, uint32_t node) {
  uint32_t next = index->nodes[node].next;
  return next ? index->nodes[next].label : k_label_end;
}

// Spreads out the labels around NODE so that one fits after it: the
// smallest aligned range of 2^i labels around NODE that holds fewer than
// (4/3)^i nodes (with the one to come) gets them evenly spaced, with a gap
// after NODE. The ranges grow by doubling and their nodes are counted as
// they grow, so the work is that of the range relabelled.
void member_index_relabel(member_index *index, uint32_t node) {
  std::vector<member_index_node> &nodes = index->nodes;
  uint64_t label = nodes[node].label;
  uint32_t first = node;
  uint32_t last = node;
  uint64_t count = 1;
  double limit = 1;
  for (int bits = 1; bits <= k_label_bits; ++bits) {
    limit *= 4.0 / 3.0;
    uint64_t size = uint64_t{1} << bits;
    uint64_t base = label & ~(size - 1);
    while (first != 0 && nodes[nodes[first].prev].label >= base) {
      first = nodes[first].prev;
      ++count;
    }
    while (nodes[last].next && nodes[nodes[last].next].label < base + size) {
      last = nodes[last].next;
      ++count;
    }
    if ((double)(count + 1) >= limit && bits < k_label_bits) continue;
    // The head node, when in the range, is its first node and keeps 0.
    uint64_t step = size / (count + 1);
    uint64_t at = base;
    for (uint32_t k = first;; k = nodes[k].next) {
      nodes[k].label = at;
      at += k == node ? 2 * step : step;
      if (k == last) break;
    }
    return;
  }
}

uint32_t member_index_insert_after(member_index *index, uint32_t prev, vek *member) {
  uint64_t low = index->nodes[prev].label;
  if (member_index_label_after(index, prev) - low < 2) {
    member_index_relabel(index, prev);
    low = index->nodes[prev].label;
  }
  uint64_t gap = member_index_label_after(index, prev) - low;
  uint32_t next = index->nodes[prev].next;
  uint64_t label = low + (next ? gap / 2 : std::min(gap / 2, k_label_step));
  auto node = (uint32_t)index->nodes.size();
  index->nodes.push_back(member_index_node{member, label, prev, next});
  index->nodes[prev].next = node;
  if (next)
    index->nodes[next].prev = node;
  else
    index->last = node;
  index->node_of[member] = node;
  if (member->file_name)
    index->by_name.try_emplace(member->file_name, member_index_label_less{index}).first->second.insert(node);
  return node;
}

}  // namespace

bool member_index_label_less::operator()(uint32_t a, uint32_t b) const {
  return index->nodes[a].label < index->nodes[b].label;
}

void member_index_build(member_index *index, vek **head) {
  index->head = head;
  index->nodes.assign(1, member_index_node{nullptr, 0, 0, 0});
  index->node_of.clear();
  index->by_name.clear();
  index->last = 0;
  uint64_t count = 0;
  for (vek *m = *head; m; m = m->next_member) ++count;
  index->nodes.reserve(count + 1);
  index->node_of.reserve(count);
  uint64_t step = std::min(k_label_step, k_label_end / (2 * (count + 1)));
  uint32_t prev = 0;
  for (vek *m = *head; m; m = m->next_member) {
    auto node = (uint32_t)index->nodes.size();
    index->nodes.push_back(member_index_node{m, node * step, prev, 0});
    index->nodes[prev].next = node;
    index->node_of[m] = node;
    if (m->file_name)
      index->by_name.try_emplace(m->file_name, member_index_label_less{index}).first->second.insert(node);
    prev = node;
  }
  index->last = prev;
}

const member_index_name_set *member_index_named(const member_index *index, const char *name) {
  auto found = index->by_name.find(name);
  return found == index->by_name.end() || found->second.empty() ? nullptr : &found->second;
}

vek *member_index_first(const member_index *index, const char *name) {
  const member_index_name_set *named = member_index_named(index, name);
  return named ? index->nodes[*named->begin()].member : nullptr;
}

vek *member_index_member(const member_index *index, uint32_t node) { return index->nodes[node].member; }

member_index_place member_index_end(const member_index *index) {
  return {member_index_link(index, index->last), index->last};
}

member_index_place member_index_before(const member_index *index, vek *member) {
  uint32_t prev = index->nodes[index->node_of.at(member)].prev;
  return {member_index_link(index, prev), prev};
}

member_index_place member_index_after(const member_index *index, vek *member) {
  return {&member->next_member, index->node_of.at(member)};
}

void member_index_adopt(member_index *index, member_index_place at, vek *old_next) {
  uint32_t prev = at.node;
  for (vek *m = *at.link; m && m != old_next; m = m->next_member) prev = member_index_insert_after(index, prev, m);
}

void member_index_unlink(member_index *index, vek *member) {
  auto found = index->node_of.find(member);
  uint32_t node = found->second;
  index->node_of.erase(found);
  member_index_node &n = index->nodes[node];
  *member_index_link(index, n.prev) = member->next_member;
  member->next_member = nullptr;
  index->nodes[n.prev].next = n.next;
  if (n.next)
    index->nodes[n.next].prev = n.prev;
  else
    index->last = n.prev;
  if (member->file_name) {
    auto named = index->by_name.find(member->file_name);
    named->second.erase(node);
  }
  n.member = nullptr;
}
