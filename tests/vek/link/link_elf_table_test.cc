// The ELF link table: a fresh table and entry, .dynsym numbering and
// names, the local-resolution rule, the weak-alias order, the link
// record's flag positions and the callback record's size.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/messages.h"
#include "tests/support/objects.h"
#include "tests/vek/link/link_driver.h"
#include "vek/elf/elf-link.h"
#include "vek/elf/elf-syms.h"
#include "vek/elf/elf-write.h"
#include "vek/format.h"
#include "vek/hash.h"
#include "vek/section.h"
#include "vek/x86/elf-x86.h"

namespace {

// Each test gets an output handle on /dev/null with a fresh ELF link table, both reachable through
// d.params. No input goes through the symbol loader: the tests set entry fields by hand and call
// one link step at a time, so the fields a step reads must be set before the call.
struct elf_table_fixture : testing::Test {
  link_driver d;
  vek *out = nullptr;
  vek_elf_link_table *t = nullptr;

  void SetUp() override {
    out = vek_open_write("/dev/null", "elf64-x86-64");
    ASSERT_TRUE(out);
    ASSERT_TRUE(vek_declare_format(out, VEK_FORMAT_OBJECT));
    // The table is made by a hook of out->target, so the test target has to be in place before
    // new_link_table is called.
    out->target = link_elf_test_vector(out->target);
    vek_link_table *lt = out->target->new_link_table(out);
    ASSERT_TRUE(lt);
    t = reinterpret_cast<vek_elf_link_table *>(lt);
    d.params.output = out;
    d.params.link_table = lt;
  }
  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp, so out may be null here, or
    // open without a table. The table goes first because its release hook takes the output handle,
    // which must still be open.
    if (out) {
      if (out->link_ref) static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
      vek_close_without_write(out);
    }
  }
  vek_elf_link_sym *entry(const char *name) {
    // The first true creates a missing name, so a result does not prove that the name existed
    // before; to check for absence, call vek_link_table_find with false, as ScriptAssignments does
    // for "nowhere". The cast needs the generic entry to be the first member of the ELF entry.
    return reinterpret_cast<vek_elf_link_sym *>(vek_link_table_find(&t->base, name, true, true, false));
  }
};

TEST_F(elf_table_fixture, FreshTableAndEntry) {
  EXPECT_EQ(t->base.kind, VEK_ELF_LINK_TABLE_KIND);
  // The count starts at 1 because index 0 of an ELF symbol table is the reserved null symbol; the
  // first exported name therefore gets index 1.
  EXPECT_EQ(t->dynsym_count, 1u);
  EXPECT_EQ(t->got_offset_init, ~0ull);
  vek_elf_link_sym *h = entry("foo");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->symtab_index, -1);
  EXPECT_EQ(h->dynsym_index, -1);
  EXPECT_EQ(h->size, 0u);
  EXPECT_TRUE(h->from_non_elf);
  EXPECT_FALSE(h->def_by_object);
  EXPECT_EQ(h->version_state, 0u);
  // A new entry copies the table's current initial values for got and plt, so changing got_init
  // later affects entries made after the change, as "bar" shows below.
  EXPECT_EQ(h->got.offset, t->got_init);
  EXPECT_EQ(h->plt.offset, t->plt_init);
  // Entries made after the sizing step switched the initial value take it.
  t->got_init = ~0ull;
  EXPECT_EQ(entry("bar")->got.offset, ~0ull);
}

TEST_F(elf_table_fixture, DynamicNamesAndHiddenEntries) {
  // The version suffix is cut from the name stored in .dynstr: "foo@@V1" is entered as "foo". The
  // entry takes index 1 and the count moves from 1 to 2.
  vek_elf_link_sym *v = entry("foo@@V1");
  v->base.kind = VEK_LS_DEFINED;
  ASSERT_TRUE(vek_elf_link_enter_dynamic_symbol(&d.params, v));
  EXPECT_EQ(v->dynsym_index, 1);
  EXPECT_EQ(t->dynsym_count, 2u);
  uintptr_t offset = 0;
  EXPECT_STREQ(_vek_elf_strtab_string(t->dynstr, v->dynstr_offset, &offset), "foo");

  vek_elf_link_sym *hidden_def = entry("hd");
  hidden_def->base.kind = VEK_LS_DEFINED;
  // The low two bits of other hold the ELF visibility, and 2 is hidden. A hidden definition is
  // bound inside the output, so the call succeeds without giving an index and marks the entry
  // local.
  hidden_def->other = 2;
  ASSERT_TRUE(vek_elf_link_enter_dynamic_symbol(&d.params, hidden_def));
  EXPECT_EQ(hidden_def->dynsym_index, -1);
  EXPECT_TRUE(hidden_def->made_local);

  vek_elf_link_sym *hidden_weak_undef = entry("hw");
  hidden_weak_undef->base.kind = VEK_LS_UNDEF_WEAK;
  hidden_weak_undef->other = 2;
  ASSERT_TRUE(vek_elf_link_enter_dynamic_symbol(&d.params, hidden_weak_undef));
  // A hidden weak undefined symbol has no definition to bind to, so it still gets an index. It is
  // 2, the next free one after "foo", which shows that the refused "hd" used up no number.
  EXPECT_EQ(hidden_weak_undef->dynsym_index, 2);
}

TEST_F(elf_table_fixture, RenumberingPutsLocalsFirst) {
  vek_elf_link_sym *g1 = entry("g1"), *g2 = entry("g2"), *l = entry("l");
  for (auto *h : {g1, g2, l}) ASSERT_TRUE(vek_elf_link_enter_dynamic_symbol(&d.params, h));
  // The entry already has an index when it turns local, so the numbers given on entry are
  // provisional. ELF wants local symbols ahead of global ones, and renumbering moves this one to
  // 1.
  l->made_local = 1;
  // The start value 99 shows that the call writes the section count even when the result is zero.
  uint64_t sections = 99;
  // The result counts the null symbol too: 1 null + 1 local + 2 globals = 4. The globals share
  // indexes 2 and 3, and the checks below leave their order open.
  EXPECT_EQ(_vek_elf_renumber_dynsyms(out, &d.params, &sections), 4u);
  EXPECT_EQ(sections, 0u);  // no dynamic relocations: no section symbols
  EXPECT_EQ(l->dynsym_index, 1);
  EXPECT_EQ(t->local_dynsym_count, 1u);
  EXPECT_GT(g1->dynsym_index, 1);
  EXPECT_GT(g2->dynsym_index, 1);
  EXPECT_NE(g1->dynsym_index, g2->dynsym_index);
}

TEST_F(elf_table_fixture, SymbolicBindingResolvesLocally) {
  vek_elf_link_sym *h = entry("f");
  h->base.kind = VEK_LS_DEFINED;
  h->def_by_object = 1;
  h->dynsym_index = 1;
  // In a shared output another module may override a default-visibility definition, so a symbol in
  // .dynsym does not resolve locally. Symbolic binding lifts that.
  d.params.output_kind = VEK_LINK_OUTPUT_SHARED;
  EXPECT_FALSE(_vek_elf_symbol_resolves_locally(h, &d.params, false));
  d.params.symbolic_binding = 1;
  EXPECT_TRUE(_vek_elf_symbol_resolves_locally(h, &d.params, false));
  // A unique global must have one definition across the whole process, so it stays open to the
  // dynamic linker even under symbolic binding.
  h->unique_global = 1;
  EXPECT_FALSE(_vek_elf_symbol_resolves_locally(h, &d.params, false));
}

TEST_F(elf_table_fixture, FirstDefinitionKeepsTheFirstFile) {
  t->first_def_hash = static_cast<vek_strhash *>(vek_heap_alloc_zeroed(sizeof(vek_strhash)));
  // The entry size passed here must be that of elf_first_def_entry, because the looked-up entry is
  // cast to that type to read its file.
  ASSERT_TRUE(vek_hash_init_default(t->first_def_hash, _vek_elf_first_def_entry_new, sizeof(elf_first_def_entry)));
  vek *a = vek_new_blank_handle("a.o", out), *b = vek_new_blank_handle("b.o", out);
  _vek_elf_note_first_definition(a, &d.params, "x", true);
  // Noting the same name again from b.o must leave the recorded file alone; the entry still points
  // at a.o below.
  _vek_elf_note_first_definition(b, &d.params, "x", true);
  auto *e = reinterpret_cast<elf_first_def_entry *>(vek_hash_find(t->first_def_hash, "x", false, false));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->file, a);
  vek_close_without_write(a);
  vek_close_without_write(b);
}

// The index of the local symbol NAME in H's symbol table, or 0.
uint64_t local_index(vek *h, const char *name) {
  vek_elf_file_data *fd = elf_data(h);
  // In a symbol table header sh_info is one past the last local symbol, so the loop stays among
  // the locals. It starts at 1 to skip the null symbol, which leaves 0 free to mean not found or
  // unreadable.
  for (uint64_t i = 1; i < fd->symtab_header.sh_info; ++i) {
    elf_sym_rec sym{};
    unsigned char ext[4];
    if (!vek_elf_get_elf_syms(h, &fd->symtab_header, 1, i, &sym, nullptr, ext)) return 0;
    const char *n = vek_elf_string_from_section(h, fd->symtab_header.sh_link, (uint32_t)sym.st_name);
    if (n && std::strcmp(n, name) == 0) return i;
  }
  return 0;
}

TEST_F(elf_table_fixture, LocalSymbolsInDynsym) {
  vek_test::handle_ptr in = vek_test::open_object(vek_test::fixture_path("elflink", "localdyn.o"));
  ASSERT_TRUE(in);
  uint64_t f = local_index(in.get(), "loc_f"), dsym = local_index(in.get(), "loc_d");
  ASSERT_NE(f, 0u);
  ASSERT_NE(dsym, 0u);
  // .data goes to the absolute output section: its symbol stays out.
  vek_lookup_section(in.get(), ".data")->out_section = &vek_absolute_section;
  // The three results to tell apart are 1 for recorded or already recorded, 2 for deliberately
  // left out, and 0 for failure. A result of 2 must leave both the list and the count untouched.
  EXPECT_EQ(vek_elf_link_record_local_dynsym(&d.params, in.get(), dsym), 2);
  EXPECT_EQ(t->local_dynsyms, nullptr);
  EXPECT_EQ(t->dynsym_count, 1u);

  EXPECT_EQ(vek_elf_link_record_local_dynsym(&d.params, in.get(), f), 1);
  EXPECT_EQ(vek_elf_link_record_local_dynsym(&d.params, in.get(), f), 1);  // once only
  ASSERT_TRUE(t->local_dynsyms);
  EXPECT_EQ(t->local_dynsyms->next, nullptr);
  EXPECT_EQ(t->dynsym_count, 2u);
  const elf_sym_rec &sym = t->local_dynsyms->symbol;
  EXPECT_EQ(sym.st_info, 2u);  // STB_LOCAL, STT_FUNC
  uintptr_t offset = 0;
  EXPECT_STREQ(_vek_elf_strtab_string(t->dynstr, sym.st_name, &offset), "loc_f");

  vek_elf_link_sym *g = entry("g");
  ASSERT_TRUE(vek_elf_link_enter_dynamic_symbol(&d.params, g));
  // The count is null, loc_f and g, so 3. The recorded local takes index 1 and g moves to 2. A
  // null section counter is accepted.
  EXPECT_EQ(_vek_elf_renumber_dynsyms(out, &d.params, nullptr), 3u);
  EXPECT_EQ(_vek_elf_local_dynsym_index(&d.params, in.get(), f), 1);
  // A local that was not recorded has no index, which is reported as -1 rather than 0, the null
  // symbol's index.
  EXPECT_EQ(_vek_elf_local_dynsym_index(&d.params, in.get(), dsym), -1);
  EXPECT_EQ(g->dynsym_index, 2);

  // A symbol past the table fails.
  EXPECT_EQ(vek_elf_link_record_local_dynsym(&d.params, in.get(), 1000), 0);
}

// A local symbol whose name cannot be read is not recorded, and the string
// table the attempt read into the input's pool stays there: the names of
// other symbols still read, and one of them is recorded.
TEST_F(elf_table_fixture, UnreadableLocalNameKeepsTheStringTable) {
  vek_test::handle_ptr in = vek_test::open_object(vek_test::fixture_path("elflink", "badstrtab.o"));
  ASSERT_TRUE(in);
  vek_test::message_guard messages;
  // Symbol 2 has a name offset of 256, which the string table does not cover, so recording fails
  // after the table has been read in.
  EXPECT_EQ(vek_elf_link_record_local_dynsym(&d.params, in.get(), 2), 0);
  EXPECT_NE(vek_test::g_messages.find("invalid string offset 256"), std::string::npos) << vek_test::g_messages;
  auto *later = static_cast<unsigned char *>(vek_pool_alloc(in.get(), 64));
  ASSERT_NE(later, nullptr);
  // Overwriting a fresh pool block exposes a string table that was given back to the pool too
  // early: the block could then reuse its bytes, and the names read below would come out as 0xff.
  std::memset(later, 0xff, 64);
  EXPECT_STREQ(vek_elf_string_from_section(in.get(), elf_data(in.get())->symtab_header.sh_link, 1), "loc_f");
  EXPECT_EQ(vek_elf_link_record_local_dynsym(&d.params, in.get(), 1), 1);
  ASSERT_TRUE(t->local_dynsyms);
  uintptr_t offset = 0;
  EXPECT_STREQ(_vek_elf_strtab_string(t->dynstr, t->local_dynsyms->symbol.st_name, &offset), "loc_f");
}

TEST_F(elf_table_fixture, ScriptAssignments) {
  d.params.output_kind = VEK_LINK_OUTPUT_EXEC;
  // PROVIDE of an unknown name is no error and makes no entry.
  EXPECT_TRUE(vek_elf_note_script_assignment(out, &d.params, "nowhere", true, false));
  EXPECT_EQ(vek_link_table_find(&t->base, "nowhere", false, false, false), nullptr);

  // PROVIDE of a name defined only by a shared object: undefined, so the
  // script's value defines it, and exported for the shared object.
  vek_elf_link_sym *s = entry("from_so");
  s->base.kind = VEK_LS_DEFINED;
  s->def_by_shared = 1;
  elf_verdef_rec verdef{};
  // The definition now comes from the script, so the shared object's version must be detached from
  // the entry. The record is a local variable of this test, and the pointer is expected to be null
  // after the call.
  s->version.definition = &verdef;
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "from_so", true, false));
  EXPECT_EQ(s->base.kind, VEK_LS_UNDEFINED);
  EXPECT_EQ(s->version.definition, nullptr);
  EXPECT_TRUE(s->def_by_object);
  EXPECT_TRUE(s->gc_marked);
  EXPECT_FALSE(s->from_non_elf);
  EXPECT_EQ(s->dynsym_index, 1);

  // An undefined entry on the undefined list becomes new and leaves it; a
  // plain executable does not export it.
  vek_elf_link_sym *u = entry("u");
  u->base.kind = VEK_LS_UNDEFINED;
  vek_link_add_undefined(&t->base, &u->base);
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "u", false, false));
  EXPECT_EQ(u->base.kind, VEK_LS_NEW);
  // "u" was the one entry put on the undefined list, so taking it off leaves the list empty. An
  // entry that changes kind but stayed listed would still be visited as undefined.
  EXPECT_EQ(t->base.undefined_head, nullptr);
  EXPECT_EQ(u->dynsym_index, -1);

  // An indirect entry (a shared object's versioned name pointed here)
  // takes the assignment; the end of its chain now points back to it.
  vek_elf_link_sym *ind = entry("ind"), *mid = entry("mid"), *end = entry("end@@V1");
  // The chain starts as ind -> mid -> end. The assignment makes ind a real entry again and turns
  // end into an indirect one that points at ind, so mid still leads to ind through end. If ind
  // kept its old link, the chain would be a loop.
  ind->base.kind = VEK_LS_INDIRECT;
  ind->base.u2.target = &mid->base;
  mid->base.kind = VEK_LS_INDIRECT;
  mid->base.u2.target = &end->base;
  end->base.kind = VEK_LS_DEFINED;
  end->def_by_shared = 1;
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "ind", false, false));
  EXPECT_EQ(ind->base.kind, VEK_LS_UNDEFINED);
  EXPECT_EQ(end->base.kind, VEK_LS_INDIRECT);
  EXPECT_EQ(end->base.u2.target, &ind->base);
  EXPECT_TRUE(ind->def_by_object);

  // A plain assignment creates the name; versioned names get their state.
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "fresh", false, false));
  ASSERT_TRUE(entry("fresh"));
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "v@V1", false, false));
  // The state follows the separator: one @ (a hidden version) gives 3, and @@ (the default
  // version) gives 2. A fresh entry has 0.
  EXPECT_EQ(entry("v@V1")->version_state, 3u);
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "v@@V1", false, false));
  EXPECT_EQ(entry("v@@V1")->version_state, 2u);
}

TEST_F(elf_table_fixture, ScriptAssignmentsInASharedOutput) {
  d.params.output_kind = VEK_LINK_OUTPUT_SHARED;
  // A hidden assignment never gets a .dynsym index; a dynamic one turns local.
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "hid", false, true));
  vek_elf_link_sym *h = entry("hid");
  EXPECT_EQ(vek_elf_visibility(h), 2u);
  EXPECT_EQ(h->dynsym_index, -1);
  EXPECT_TRUE(h->made_local);
  vek_elf_link_sym *dyn = entry("dyn");
  // The index is set by hand so that the entry counts as already dynamic when the hidden
  // assignment reaches it.
  dyn->dynsym_index = 5;
  dyn->other = 1;  // internal stays internal
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "dyn", false, true));
  EXPECT_EQ(vek_elf_visibility(dyn), 1u);
  EXPECT_TRUE(dyn->made_local);

  // A weak alias brings the definition it aliases into .dynsym.
  vek_elf_link_sym *w = entry("w"), *def = entry("def");
  w->is_weak_alias = 1;
  // The alias links form a ring, here w -> def -> w. The is_weak_alias flag is set on w alone,
  // which tells the alias from the definition it stands for.
  w->alias.alias = def;
  def->alias.alias = w;
  ASSERT_TRUE(vek_elf_note_script_assignment(out, &d.params, "w", false, false));
  EXPECT_NE(w->dynsym_index, -1);
  EXPECT_NE(def->dynsym_index, -1);
}

// A version node's match hook, for a list of one pattern. With a null previous it returns the
// pattern if that is not literal or its text equals the name: "hidden" matches and "def" does not.
// With a previous match it returns null, so a caller asking for further matches stops.
vek_version_pattern *match_literal(vek_version_node *, void *list, vek_version_pattern *previous, const char *name) {
  auto *p = static_cast<vek_version_pattern *>(list);
  return !previous && (!p->literal || std::strcmp(p->text, name) == 0) ? p : nullptr;
}

TEST_F(elf_table_fixture, ExportWalk) {
  vek_elf_link_sym *def = entry("def"), *ref = entry("ref"), *hidden = entry("hidden"), *other = entry("other"),
                   *ind = entry("ind"), *asked = entry("asked");
  def->def_by_object = 1;
  ref->ref_by_object = 1;
  hidden->def_by_object = 1;
  ind->def_by_object = 1;
  ind->base.kind = VEK_LS_INDIRECT;
  // An indirect entry is only another name for its target. It gets no index even though
  // def_by_object is set; def is exported in its own right.
  ind->base.u2.target = &def->base;
  asked->def_by_object = 1;
  asked->dynamic_by_request = 1;
  vek_version_pattern local{"hidden", 1, 0, 0};
  // The node has an empty list in one slot and the "hidden" pattern in the other, the one for
  // names made local. So "hidden" is held back even though a regular object defines it.
  vek_version_node node{nullptr, "V1", nullptr, &local, match_literal};
  d.params.version_script = &node;

  // The walk callback reports trouble through the failed flag of this state, so the flag has to be
  // checked after each walk.
  vek_elf_export_state st{&d.params, false};
  // Only entries asked for are exported unless everything is.
  vek_link_table_walk(&t->base, _vek_elf_make_exported, &st);
  EXPECT_FALSE(st.failed);
  EXPECT_NE(asked->dynsym_index, -1);
  EXPECT_EQ(def->dynsym_index, -1);

  d.params.export_all_dynamic = 1;
  // The second walk runs over the same table, where "asked" already has its index from the first
  // one. Names with def_by_object or ref_by_object now qualify as well.
  vek_link_table_walk(&t->base, _vek_elf_make_exported, &st);
  EXPECT_FALSE(st.failed);
  EXPECT_NE(def->dynsym_index, -1);
  EXPECT_NE(ref->dynsym_index, -1);
  EXPECT_EQ(hidden->dynsym_index, -1);  // the version script makes it local
  EXPECT_EQ(other->dynsym_index, -1);   // no regular object has it
  EXPECT_EQ(ind->dynsym_index, -1);
}

TEST(ElfWeakAliasOrder, SizedObjectAndShorterNameSortLast) {
  vek_section_record sec{};
  vek_elf_link_sym a{}, b{}, c{};
  // Equal section and value make the entries aliases of one address, so that the order is decided
  // by the later keys: size, type and name.
  for (auto *h : {&a, &b, &c}) {
    h->base.u2.section = &sec;
    h->base.u3.value = 0x10;
  }
  a.base.root.string = "__x";
  b.base.root.string = "x";
  c.base.root.string = "x";
  a.size = b.size = 4;
  c.size = 8;
  vek_elf_link_sym *pa = &a, *pb = &b, *pc = &c;
  // The comparator takes pointers to entry pointers, as qsort passes them when sorting an array of
  // pointers. A negative result puts the first argument earlier.
  EXPECT_LT(_vek_elf_weak_alias_order(&pb, &pc), 0);  // size 8 after size 4
  EXPECT_LT(_vek_elf_weak_alias_order(&pa, &pb), 0);  // '_' first
  b.elf_type = 1;
  a.elf_type = 0;
  EXPECT_GT(_vek_elf_weak_alias_order(&pb, &pa), 0);  // STT_OBJECT after STT_NOTYPE
}

TEST(LinkRecord, FlagPositionsAndCallbackSlots) {
  vek_link_params p{};
  p.strip_mode = 3;
  p.print_gc_sections = 1;
  p.has_dynamic_list = 1;
  uint64_t word;
  // The record starts out zeroed, so the word must hold exactly the bits set above: strip_mode 3
  // fills bits 14 and 15, and the two one-bit flags land on bits 52 and 63. Moving or resizing a
  // flag in this first word changes the result.
  std::memcpy(&word, &p, sizeof word);
  EXPECT_EQ(word, (3ull << 14) | (1ull << 63) | (1ull << 52));
  EXPECT_EQ(sizeof(vek_link_callbacks), 19 * sizeof(void *));
}

}  // namespace

namespace {

uint64_t dyn_tag_at(vek_section_record *dyn, uint64_t i) {
  elf_dyn_rec d;
  // The owner's ELF class supplies the decoder, but the stride of 16 is fixed: a 64-bit dynamic
  // entry is an 8-byte tag and an 8-byte value. The helper therefore suits ELF64 sections.
  elf_class_of(dyn->owner)->dyn_in(dyn->owner, dyn->contents + i * 16, &d);
  return (uint64_t)d.d_tag;
}

TEST_F(elf_table_fixture, EmptyPltLeavesNullTagsInDynamic) {
  vek *in = vek_new_blank_handle("in.o", out);
  ASSERT_TRUE(in);
  in->target = out->target;
  ASSERT_TRUE(vek_declare_format(in, VEK_FORMAT_OBJECT));
  vek_section_record *oplt = vek_section_make_always_flagged(out, ".plt", VEK_SECF_ALLOC | VEK_SECF_CODE);
  vek_section_record *orelplt = vek_section_make_always_flagged(out, ".rela.plt", VEK_SECF_ALLOC);
  vek_section_record *otext = vek_section_make_always_flagged(out, ".text", VEK_SECF_ALLOC | VEK_SECF_CODE);
  ASSERT_TRUE(oplt && orelplt && otext);
  otext->size = 4;
  // This blank input plays the handle that holds the linker-made sections. Its .plt and .rela.plt
  // keep size 0, which is what makes them candidates for removal.
  t->dyn_owner = in;
  t->sec_plt = vek_section_make_always_flagged(in, ".plt", VEK_SECF_ALLOC);
  t->sec_rel_plt = vek_section_make_always_flagged(in, ".rela.plt", VEK_SECF_ALLOC);
  t->sec_dynamic = vek_section_make_always_flagged(in, ".dynamic", VEK_SECF_ALLOC);
  t->sec_plt->out_section = oplt;
  t->sec_rel_plt->out_section = orelplt;
  // DT_NEEDED, DT_PLTRELSZ, DT_JMPREL, DT_PLTREL, DT_SYMTAB: no spare DT_NULL.
  for (uint64_t tag : {1, 2, 23, 20, 6}) ASSERT_TRUE(_vek_elf_append_dynamic_tag(&d.params, tag, 8));
  ASSERT_EQ(t->sec_dynamic->size, 5u * 16);
  // Tags 2, 23 and 20 describe the PLT relocations and go away with them. The remaining entries
  // close up, so DT_SYMTAB moves from slot 4 to slot 1, and slots 2 to 4 become DT_NULL, which
  // ends the table for the dynamic linker.
  _vek_elf_strip_empty_dynamic_sections(&d.params);
  EXPECT_EQ(dyn_tag_at(t->sec_dynamic, 0), 1u);
  EXPECT_EQ(dyn_tag_at(t->sec_dynamic, 1), 6u);
  for (uint64_t i = 2; i < 5; ++i) EXPECT_EQ(dyn_tag_at(t->sec_dynamic, i), 0u) << i;
  EXPECT_TRUE(t->sec_plt->flags & VEK_SECF_EXCLUDE);
  EXPECT_EQ(t->sec_rel_plt->out_section, &vek_absolute_section);
  // The output's .plt must also be unlinked from the section list, not just flagged on the input
  // side.
  for (vek_section_record *s = out->first_section; s; s = s->next) EXPECT_NE(s, oplt);
  // The table refers to sections that belong to the input, so it is released before the input
  // closes. TearDown would call the hook again if link_ref were still set, so this relies on the
  // hook clearing it.
  static_cast<vek_link_table *>(out->link_ref)->release_hook(out);
  vek_close_without_write(in);
}

TEST(ElfLinkRelocs, BadSymbolIndexIsReported) {
  vek_test::handle_ptr h = vek_test::open_object(vek_test::fixture_path("link", "badrel-index.o"));
  ASSERT_TRUE(h);
  vek_section_record *s = vek_lookup_section(h.get(), ".debug_info");
  ASSERT_TRUE(s);
  vek_test::message_guard guard;
  // A symbol index of 0x32 in a table of 2 symbols makes the whole load fail: the caller gets
  // null, not a partial array.
  EXPECT_EQ(_vek_elf_link_load_relocs(h.get(), nullptr, s, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(vek_last_error(), VEK_ERR_BAD_VALUE);
  EXPECT_NE(vek_test::g_messages.find(
                "badrel-index.o: bad reloc symbol index (0x32 >= 0x2) for offset 0x4 in section `.debug_info'"),
            std::string::npos)
      << vek_test::g_messages;
}

TEST(ElfLinkRelocs, CachedWhenKept) {
  vek_test::handle_ptr h = vek_test::open_object(vek_test::fixture_path("link", "debugrel-x64.o"));
  ASSERT_TRUE(h);
  vek_section_record *s = vek_lookup_section(h.get(), ".debug_info");
  ASSERT_TRUE(s && s->reloc_total > 0);
  elf_rela_rec *r = _vek_elf_link_load_relocs(h.get(), nullptr, s, nullptr, nullptr, true);
  ASSERT_TRUE(r);
  // With the last argument true the array is kept for the section, and the other reader returns
  // the very same pointer. A caller must therefore not free a kept array as if it were its own.
  EXPECT_EQ(_vek_elf_read_relocs(h.get(), s, nullptr, nullptr, true), r);
}

}  // namespace

namespace {

TEST_F(elf_table_fixture, StartStopSymbols) {
  vek_section_record *foo = vek_section_make_always_flagged(out, "foo", VEK_SECF_ALLOC);
  ASSERT_TRUE(foo);
  // The visibility given to the symbols is an ELF value; 3 is protected, and it shows up in the
  // low two bits of other below.
  d.params.start_stop_visibility = 3;
  vek_elf_link_sym *start = entry("__start_foo");
  start->base.kind = VEK_LS_UNDEF_WEAK;
  EXPECT_EQ(vek_elf_set_start_stop_symbol(&d.params, "__start_foo", foo), &start->base);
  EXPECT_EQ(start->base.kind, VEK_LS_DEFINED);
  EXPECT_EQ(start->base.u2.section, foo);
  EXPECT_EQ(start->base.u3.value, 0u);
  EXPECT_TRUE(start->start_stop && start->def_by_object);
  EXPECT_EQ(start->other & 3, 3);
  // A regular definition is left alone.
  vek_elf_link_sym *stop = entry("__stop_foo");
  stop->base.kind = VEK_LS_DEFINED;
  stop->def_by_object = 1;
  EXPECT_EQ(vek_elf_set_start_stop_symbol(&d.params, "__stop_foo", foo), nullptr);
  // A dotted name is made local.
  vek_elf_link_sym *dot = entry(".startof.foo");
  dot->base.kind = VEK_LS_UNDEFINED;
  EXPECT_EQ(vek_elf_set_start_stop_symbol(&d.params, ".startof.foo", foo), &dot->base);
  EXPECT_TRUE(dot->made_local);
  // The table has no entry for this name, so nothing refers to it: the call returns null instead
  // of creating a symbol.
  EXPECT_EQ(vek_elf_set_start_stop_symbol(&d.params, "__start_none", foo), nullptr);
}

TEST_F(elf_table_fixture, InputSectionFlags) {
  vek_section_record *ro = vek_section_make_always_flagged(out, ".rodata", VEK_SECF_ALLOC | VEK_SECF_READONLY);
  vek_section_record *rw = vek_section_make_always_flagged(out, ".data", VEK_SECF_ALLOC);
  ASSERT_TRUE(ro && rw && elf_section_header(ro) && elf_section_header(rw));
  elf_section_header(ro)->sh_flags = 0x2;
  elf_section_header(rw)->sh_flags = 0x3;
  vek_section_flag_item forbid{nullptr, false, "SHF_WRITE", false};
  vek_section_flag_item need{&forbid, true, "SHF_ALLOC", false};
  // The two masks start at 0 and are filled from the flag names by the first match. Then .rodata
  // (0x2) has the required 0x2 and none of the forbidden 0x1, while .data (0x3) fails on 0x1.
  vek_section_flag_request r{&need, false, 0, 0};
  EXPECT_TRUE(vek_elf_match_input_section_flags(&d.params, &r, ro));
  EXPECT_FALSE(vek_elf_match_input_section_flags(&d.params, &r, rw));
  EXPECT_EQ(r.required, 0x2u);
  EXPECT_EQ(r.forbidden, 0x1u);

  vek_section_flag_item unknown{nullptr, true, "SHF_NOPE", false};
  vek_section_flag_request bad{&unknown, false, 0, 0};
  EXPECT_FALSE(vek_elf_match_input_section_flags(&d.params, &bad, ro));
  EXPECT_FALSE(vek_elf_match_input_section_flags(&d.params, &bad, ro));
  EXPECT_EQ(d.texts("emit_error"),
            (std::vector<std::string>{"unrecognized INPUT_SECTION_FLAG SHF_NOPE\n",
                                      "unrecognized INPUT_SECTION_FLAG SHF_NOPE\n"}));
  // A request with an unknown name is not marked done, so the next call resolves the names again,
  // which is why the message appears twice.
  EXPECT_FALSE(bad.done);
}

TEST_F(elf_table_fixture, PushingPastTheSizedRelocationsIsRefused) {
  vek_section_record *s = vek_section_make_always_flagged(out, ".rela.dyn", VEK_SECF_ALLOC);
  ASSERT_TRUE(s);
  // One 64-bit RELA record takes 24 bytes (offset, info and addend, 8 each), so the section has
  // room for exactly one.
  unsigned char room[24] = {};
  s->contents = room;
  s->size = sizeof room;
  elf_rela_rec r{0x10, (5ull << 32) | 1, 7};
  vek_test::assert_guard asserts;
  _vek_elf_push_rela(out, s, &r);
  EXPECT_EQ(s->reloc_total, 1u);
  unsigned char before[24];
  std::memcpy(before, room, sizeof room);
  _vek_elf_push_rela(out, s, &r);
  // The second record would end at byte 48 of 24. It raises an assertion and leaves both the count
  // and the bytes as they were, so a sizing mistake cannot write past the buffer.
  EXPECT_EQ(vek_test::g_assertions, 1);
  EXPECT_EQ(s->reloc_total, 1u);
  EXPECT_EQ(std::memcmp(before, room, sizeof room), 0);
  // The section outlives this function and is closed with the output in TearDown, so it must not
  // keep a pointer to the stack buffer.
  s->contents = nullptr;
}

TEST_F(elf_table_fixture, CopiedTypeKeepsTheStricterVisibility) {
  vek_elf_link_sym *dst = entry("d"), *src = entry("s");
  src->elf_type = 1;
  src->other = 2;
  _vek_elf_link_copy_symbol_type(out, &dst->base, &src->base);
  EXPECT_EQ(dst->elf_type, 1);
  EXPECT_EQ(dst->other & 3, 2);
  // Visibility does not simply follow the source. Default (0) is the loosest, so the first copy
  // turns 0 into hidden (2), while here protected (3) survives a source of 0.
  dst->other = 3;
  src->other = 0;
  _vek_elf_link_copy_symbol_type(out, &dst->base, &src->base);
  EXPECT_EQ(dst->other & 3, 3);
}

}  // namespace
