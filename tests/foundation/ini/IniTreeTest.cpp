/*
 * Exercises the ini document tree: named keys, typed objects and sections held in ordered lists,
 * with a name index built over each list for lookups. Most tests build a small tree by hand, edit
 * or query it, and compare the joined item names or a value read back. Tests that reshape the tree
 * finish with a recursive check that positions, counts, hash chains and the object and section
 * lists still agree. Later tests cover text conversion of numbers, flags and strings, and a save
 * and load through a temporary file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <typeinfo>

#include "foundation/ini/kvIni.h"
#include "foundation/ini/kvIniParser2.h"
#include "foundation/streams/kvStream.h"

namespace {

std::string Str(const TByteString& B) { return std::string(B.View()); }

// Builds an item that no list owns yet. Name and Value are written straight into the fields, so at
// this point there is no list index that would have to follow the change. With an empty name the
// item stands for a raw line such as a comment, which counts neither as named nor as a key.
Ref<TIniItem> Key(const char* name, const char* value = "") {
  Ref<TIniItem> i = New<TIniItem>();
  i->Name = TByteString(std::string_view(name));
  i->Value = TByteString(std::string_view(value));
  return i;
}

// Joins the item names in list order. A nameless item leaves an empty piece, so "a,,o1" means that
// the second item has no name.
std::string Names(TIniList* l) {
  std::string s;
  for (int32_t i = 0; i < l->Count; ++i) s += (i ? "," : "") + Str(l->Items[size_t(i)]->Name);
  return s;
}

// The four invariants of a list, checked on the whole subtree.
void CheckInvariants(TIniList* l) {
  int32_t named = 0;
  std::vector<TIniList*> objects;
  for (int32_t i = 0; i < l->Count; ++i) {
    TIniItem* c = l->Items[size_t(i)];
    ASSERT_EQ(c->Owner, l);
    ASSERT_EQ(c->Index, i);
    if (!c->Name.IsEmpty()) ++named;
    // Every value item must lie in front of KeyCount, but KeyCount is a boundary and not a tally
    // of values. In the list a, nameless, o1, o2, b the value b has index 4, so KeyCount must be
    // at least 5.
    if (c->IsValue()) {
      ASSERT_LT(i, l->KeyCount);
    }
    // Gathers, in index order, the children that the side lists must name: objects in any list,
    // and sections only when the parent is the document.
    if (dynamic_cast<TIniObject*>(c) || (dynamic_cast<TIniSection*>(c) && dynamic_cast<TIniFile*>(l)))
      objects.push_back(static_cast<TIniList*>(c));
    // A failing ASSERT leaves only the call it stands in, so a failure in a subtree does not stop
    // the checks of the lists above it.
    if (auto* sub = dynamic_cast<TIniList*>(c)) CheckInvariants(sub);
  }
  ASSERT_EQ(named, l->NamedCount);
  ASSERT_LE(l->KeyCount, l->Count);
  ASSERT_GE(l->KeyCount, 0);
  // A list without buckets has no index yet, and then there are no chains to check.
  int32_t buckets = int32_t(l->Buckets.size());
  if (buckets) {
    int32_t seen = 0;
    for (int32_t b = 0; b < buckets; ++b) {
      // Along a chain the Index must fall strictly, so a walk from the head meets the later of two
      // items with the same name first. Starting at INT32_MAX lets the first entry pass.
      int32_t last = INT32_MAX;
      for (TIniItem* e = l->Buckets[size_t(b)]; e; e = e->HashNext) {
        ASSERT_LT(e->Index, last);
        last = e->Index;
        // The bucket number is the hash masked with the bucket count less one, which reaches every
        // bucket only when the count is a power of two.
        ASSERT_EQ(HashUtf8Text(e->Name.Bytes(), 0, int32_t(e->Name.Length())) & uint32_t(buckets - 1), uint32_t(b));
        ++seen;
      }
    }
    // Chains hold named items only, so nameless ones must not turn up in this sum.
    ASSERT_EQ(seen, named);
  }
  auto* doc = dynamic_cast<TIniFile*>(l);
  std::vector<TIniList*> listed;
  for (int32_t i = 0; i < GetCount(l->Objects.Get()); ++i) {
    ASSERT_EQ(GetObject(l->Objects.Get(), i)->ObjectIndex, i);
    listed.push_back(GetObject(l->Objects.Get(), i));
  }
  if (doc)
    for (int32_t i = 0; i < GetCount(doc->Sections.Get()); ++i) {
      ASSERT_EQ(GetSection(doc->Sections.Get(), i)->SectionIndex, i);
      listed.push_back(GetSection(doc->Sections.Get(), i));
    }
  // Objects and sections sit in two lists, each with its own numbering, while the items mix them
  // freely. Sorting the merged lists by Index gives the order in which the loop above collected
  // them.
  std::sort(listed.begin(), listed.end(), [](TIniList* a, TIniList* b) { return a->Index < b->Index; });
  ASSERT_EQ(listed, objects);
}

// Of "size" at index 0 and "SIZE" at index 2, a search for "Size" must give the later one, with
// value 2. ForceItem returns that same item and adds nothing, so the count stays 3.
TEST(IniTree, FindsTheLastKeyOfANameIgnoringCase) {
  Ref<TIniSection> s = TIniSection::Create(false);
  s->Add(Key("size", "1").Get());
  s->Add(Key("Größe", "x").Get());
  s->Add(Key("SIZE", "2").Get());
  EXPECT_EQ(Str(GetBytes(FindItem(s.Get(), u"Size"))), "2");
  EXPECT_EQ(ForceItem(s.Get(), u"size"), s->Items[2]);
  EXPECT_EQ(s->Count, 3);
  EXPECT_EQ(Str(GetBytes(FindItem(s.Get(), u"GRÖSSE"))), "");  // no full folding
  EXPECT_EQ(Str(GetBytes(FindItem(s.Get(), u"grÖße"))), "x");
  // Added after lookups have already run, so an index built by then has to take in the new item.
  s->Add(Key("Äpfel", "a").Get());
  EXPECT_EQ(Str(GetBytes(FindItem(s.Get(), u"äPFEL"))), "a");
  // The last two arguments are a start and a length in bytes: 2 and 4 cut "SIZE" out of
  // "xxSIZExx".
  EXPECT_EQ(Str(GetBytes(FindItemBytes(s.Get(), TByteString(std::string_view("xxSIZExx")), 2, 4))), "2");
  EXPECT_EQ(FindItem(s.Get(), u""), nullptr);
  EXPECT_EQ(ForceItem(s.Get(), u""), nullptr);
  EXPECT_EQ(FindItem(nullptr, u"size"), nullptr);
  Ref<TIniFile> doc = TIniFile::Create();
  // An empty section name means the document itself, whereas an empty key name finds nothing and
  // creates nothing.
  EXPECT_EQ(doc->FindSection(u""), doc.Get());
  EXPECT_EQ(doc->ForceSection(u""), doc.Get());
  CheckInvariants(s.Get());
}

// The number is appended to the name in decimal, sign included: x with -1 looks for "x-1". The
// whole name has to match, so pinfo with 33 does not settle for "pinfo3".
TEST(IniTree, NumberedKeys) {
  Ref<TIniSection> s = TIniSection::Create(false);
  s->Add(Key("pinfo3", "a").Get());
  s->Add(Key("x-1", "b").Get());
  EXPECT_EQ(Str(GetBytes(FindItemN(s.Get(), u"PINFO", 3))), "a");
  EXPECT_EQ(Str(GetBytes(FindItemN(s.Get(), u"x", -1))), "b");
  EXPECT_EQ(FindItemN(s.Get(), u"pinfo", 33), nullptr);
  TIniItem* made = ForceItemN(s.Get(), u"pinfo", 4);
  EXPECT_EQ(Str(made->Name), "pinfo4");
  EXPECT_EQ(ForceItemN(s.Get(), u"Pinfo", 4), made);
}

TEST(IniTree, KeysGoBeforeObjectsAndSectionBlankLines) {
  Ref<TIniSection> s = TIniSection::Create(false);
  s->Add(Key("a").Get());
  // Given an owner, Create also puts the object into that list, so the returned reference can be
  // dropped.
  TIniObject::Create(s.Get(), u"o", u"T");
  ForceItem(s.Get(), u"b");
  EXPECT_EQ(Names(s.Get()), "a,b,o");
  // Removing a, then forcing c: b, c, o.
  s->Remove(0);
  ForceItem(s.Get(), u"c");
  EXPECT_EQ(Names(s.Get()), "b,c,o");
  // An object of a name does not count as the key.
  TIniItem* key = ForceItem(s.Get(), u"o");
  EXPECT_EQ(typeid(*key), typeid(TIniItem));
  EXPECT_EQ(Names(s.Get()), "b,c,o,o");

  Ref<TIniFile> doc = TIniFile::Create();
  TIniSection* sec = doc->ForceSection(u"Main");
  doc->WriteInteger(u"Main", u"k", 5);
  // One item is the key just written, the other the blank line that ForceSection gives a new
  // section. The key must go in front of it.
  EXPECT_EQ(sec->Count, 2);
  EXPECT_TRUE(sec->Items[0]->IsValue());
  EXPECT_EQ(doc->ReadInteger(u"main", u"K", 0), 5);
  CheckInvariants(doc.Get());
}

TEST(IniTree, ObjectCreateGoesAfterTheLastObject) {
  Ref<TIniSection> s = TIniSection::Create(false);
  s->Add(Key("a").Get());
  s->Add(Key("", "; raw").Get());
  s->Add(TIniObject::Create(nullptr, u"o1", u"").Get());
  s->Add(Key("b").Get());
  // The new object lands right behind o1 at index 3, which pushes the later key b to index 4. Add,
  // by contrast, appends whatever it gets, so b could end up behind an object.
  TIniObject::Create(s.Get(), u"o2", u"");
  EXPECT_EQ(Names(s.Get()), "a,,o1,o2,b");
  // Without objects a new one stands at KeyCount.
  Ref<TIniSection> fresh = TIniSection::Create(false);
  fresh->Add(Key("a").Get());
  fresh->Add(Key("", "; raw").Get());
  TIniObject::Create(fresh.Get(), u"o", u"");
  EXPECT_EQ(Names(fresh.Get()), "a,o,");
  EXPECT_EQ(s->FirstObject(), s->Items[2]);
  EXPECT_EQ(s->NextObject(s->FirstObject()), s->Items[3]);
  EXPECT_EQ(s->NextObject(static_cast<TIniObject*>(s->Items[3])), nullptr);
  CheckInvariants(s.Get());
}

// The target index counts positions before the item is taken out. With a at 0, both 0 and 1 leave
// it where it is, and 3, the Count, makes it the last item at index 2. Anything above Count or
// below 0 is refused.
TEST(IniTree, InsertMovesAndRefuses) {
  Ref<TIniSection> s = TIniSection::Create(false);
  for (const char* n : {"a", "b", "c"}) s->Add(Key(n).Get());
  TIniItem* a = s->Items[0];
  EXPECT_TRUE(s->Insert(0, a));
  EXPECT_TRUE(s->Insert(1, a));
  EXPECT_EQ(Names(s.Get()), "a,b,c");
  EXPECT_TRUE(s->Insert(3, a));
  EXPECT_EQ(Names(s.Get()), "b,c,a");
  EXPECT_FALSE(s->Insert(4, a));
  EXPECT_FALSE(s->Insert(-1, a));
  EXPECT_FALSE(s->Insert(0, nullptr));
  EXPECT_EQ(s->Add(nullptr), -1);

  Ref<TIniObject> outer = TIniObject::Create(s.Get(), u"outer", u"");
  Ref<TIniObject> inner = TIniObject::Create(outer.Get(), u"inner", u"");
  // A list may not go into itself or into one of its descendants, since the tree would then
  // contain a loop.
  EXPECT_FALSE(inner->Insert(0, outer.Get()));
  EXPECT_FALSE(outer->Insert(0, outer.Get()));
  // Moving an item to another list takes it out of the first.
  EXPECT_TRUE(inner->Insert(0, a));
  EXPECT_EQ(a->Owner, inner.Get());
  EXPECT_EQ(FindItem(s.Get(), u"a"), nullptr);
  CheckInvariants(s.Get());
}

TEST(IniTree, RenamingKeepsThePlace) {
  Ref<TIniSection> s = TIniSection::Create(false);
  for (const char* n : {"a", "b", "c"}) s->Add(Key(n).Get());
  FindItem(s.Get(), u"a");  // builds the index
  TIniItem* b = s->Items[1];
  // A change of case only: the item must still be found under either spelling and keep its index.
  b->SetName(u"B");
  EXPECT_EQ(b->Index, 1);
  EXPECT_EQ(FindItem(s.Get(), u"b"), b);
  b->SetName(u"zed");
  EXPECT_EQ(b->Index, 1);
  EXPECT_EQ(FindItem(s.Get(), u"zed"), b);
  EXPECT_EQ(FindItem(s.Get(), u"b"), nullptr);
  CheckInvariants(s.Get());
}

// Runs 3000 random edits on one document and checks the whole tree after each. The generator
// starts from a fixed value, so a build repeats the same edits and a reported step can be reached
// again.
TEST(IniTree, RandomEditsKeepTheInvariants) {
  std::mt19937 rng(12345);
  Ref<TIniFile> doc = TIniFile::Create();
  // Raw pointers to the lists that edits may pick. The document must stay in here, because pick
  // cannot take a range of 0; the clean-up at the end of each step therefore relies on Contains
  // counting a list as part of itself.
  std::vector<TIniList*> lists{doc.Get()};
  auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
  for (int step = 0; step < 3000; ++step) {
    TIniList* l = lists[size_t(pick(int32_t(lists.size())))];
    std::string name = std::string(1, char('a' + pick(6)));
    switch (pick(7)) {
      case 0: ForceItem(l, String(name.begin(), name.end())); break;
      // Count + 1 positions include the one behind the last item. About one insert in three is
      // nameless, which mixes raw lines among the keys.
      case 1: l->Insert(pick(l->Count + 1), Key(pick(3) ? name.c_str() : "", "v").Get()); break;
      case 2:
        if (l->Count) {
          TIniItem* item = l->Items[size_t(pick(l->Count))];
          // Pointers to the branch and to the lists inside it must leave the vector before Remove,
          // which may free them. A branch that holds the newest list is left in place.
          if (auto* gone = dynamic_cast<TIniList*>(item)) {
            if (!gone->Contains(lists.back())) {
              std::erase_if(lists, [&](TIniList* x) { return gone->Contains(x); });
              l->Remove(item->Index);
            }
          } else {
            l->Remove(item->Index);
          }
        }
        break;
      case 3:
        // About one rename in four clears the name, so an item also has to drop out of the index
        // and out of NamedCount.
        if (l->Count) l->Items[size_t(pick(l->Count))]->SetName(pick(4) ? String(name.begin(), name.end()) : u"");
        break;
      case 4:
        if (l->Count) {
          TIniItem* item = l->Items[size_t(pick(l->Count))];
          if (!dynamic_cast<TIniSection*>(item)) {
            // The target can be the item itself or a list inside it. Insert refuses these moves,
            // and the invariants must hold after a refusal too.
            TIniList* to = lists[size_t(pick(int32_t(lists.size())))];
            if (to != doc.Get() || !dynamic_cast<TIniSection*>(item)) to->Insert(pick(to->Count + 1), item);
          }
        }
        break;
      case 5:
        // ForceSection can return a section that is already in the vector. Such duplicates do no
        // more than make it likelier to be picked, and erase_if drops them together.
        if (l == doc.Get())
          lists.push_back(doc->ForceSection(String(name.begin(), name.end())));
        else
          lists.push_back(TIniObject::Create(l, String(name.begin(), name.end()), u"").Get());
        break;
      case 6: FindItem(l, String(name.begin(), name.end())); break;
    }
    // Lists moved out of the document no longer count.
    std::erase_if(lists, [&](TIniList* x) { return !doc->Contains(x); });
    // Without this wrapper a failed ASSERT inside the helper would end only the helper, and the
    // loop would go on editing a broken tree.
    ASSERT_NO_FATAL_FAILURE(CheckInvariants(doc.Get())) << "step " << step;
  }
}

// Writing 8 into the k of the clone must leave the 7 in the original, which shows that nested
// objects are copied and not shared.
TEST(IniTree, CloneIsDeep) {
  Ref<TIniFile> doc = TIniFile::Create();
  TIniItem* k = ForcePath(doc.Get(), u"Main:o:inner:k");
  SetInteger(k, 7);
  TIniSection* main = doc->FindSection(u"Main");
  ForceItem(main, u"key");
  TIniObject* o = FindObject(main, u"o");
  Ref<TIniItem> copy = o->Clone();
  auto* c = dynamic_cast<TIniObject*>(copy.Get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->KeyCount, o->KeyCount);
  TIniItem* ck = FindPath(c, u"inner:k", u':', false);
  ASSERT_NE(ck, nullptr);
  EXPECT_NE(ck, k);
  SetInteger(ck, 8);
  EXPECT_EQ(GetInteger(k, 0), 7);
  Ref<TIniFile> whole = TIniFile::Create();
  whole->Assign(doc.Get());
  // ForcePath would create a missing key, which would then read as the default 0, so only a copied
  // value gives 7.
  EXPECT_EQ(GetInteger(ForcePath(whole.Get(), u"Main:o:inner:k"), 0), 7);
  CheckInvariants(whole.Get());
  // Assign from a plain item parses its text.
  Ref<TIniObject> target = TIniObject::Create(nullptr, u"t", u"");
  target->Assign(Key("a", "1").Get());
  EXPECT_EQ(Names(target.Get()), "a");
}

TEST(IniTree, Paths) {
  Ref<TIniFile> doc = TIniFile::Create();
  EXPECT_EQ(FindPath(doc.Get(), u"Main:o:k", u':', false), nullptr);
  doc->ForceSection(u"Main");
  EXPECT_EQ(FindPath(doc.Get(), u"Main:o:k", u':', false), nullptr);
  EXPECT_EQ(doc->FindSection(u"Main")->Count, 1);  // nothing made
  TIniItem* k = FindPath(doc.Get(), u"Main:o:k", u':', true);
  ASSERT_NE(k, nullptr);
  TIniObject* o = FindObject(doc->FindSection(u"Main"), u"o");
  ASSERT_NE(o, nullptr);
  // An object made on the way along a path gets no type, and the type is what an object keeps in
  // Value.
  EXPECT_TRUE(o->Value.IsEmpty());
  TIniSection* main = doc->FindSection(u"Main");
  // An empty path stays at the starting list, and a trailing separator ends at the object before
  // it. From main, ":k" reaches the k inside o, the only object there at this point.
  EXPECT_EQ(FindPath(main, u"", u':', false), main);
  EXPECT_EQ(FindPath(main, u"o:", u':', false), o);
  EXPECT_EQ(FindPath(main, u":k", u':', false), k);
  // Objects by name and type: the one with the highest index.
  TIniObject* img = TIniObject::Create(main, u"O", u"Image").Get();
  TIniObject::Create(main, u"o", u"Text");
  EXPECT_EQ(FindObjectOfType(main, u"o", u"IMAGE"), img);
  EXPECT_EQ(FindObjectOfType(main, u"o", u"Video"), nullptr);
  EXPECT_EQ(Str(FindObject(main, u"o")->Value), "Text");
  TIniItem* opt = ForcePath(doc.Get(), u"Other:opt_repeat");
  EXPECT_EQ(opt, FindItem(doc->FindSection(u"Other"), u"opt_repeat"));
}

TEST(IniAccessors, Numbers) {
  Ref<TIniItem> i = Key("k");
  auto with = [&](const char* v) {
    i->Value = TByteString(std::string_view(v));
    return i.Get();
  };
  // A result of -9 is the default and means that the text was refused. Leading spaces and a plus
  // sign pass, but a trailing space, a tab or hex digits do not; 2147483648 is one above
  // INT32_MAX.
  struct IntCase {
    const char* v;
    int32_t want;
  } ints[] = {{"12", 12}, {" +12", 12}, {"-2147483648", INT32_MIN}, {"2147483648", -9}, {"12 ", -9},
              {"0x10", -9}, {"1.0", -9},  {"", -9},                   {"\t1", -9}};
  for (const IntCase& c : ints) EXPECT_EQ(GetInteger(with(c.v), -9), c.want) << c.v;
  // A lone point reads as 0 and not as the default, while an exponent mark without digits is
  // refused.
  struct FloatCase {
    const char* v;
    double want;
  } floats[] = {{"1.5", 1.5}, {".5", 0.5}, {"1e3", 1000}, {"1E+3", 1000}, {".", 0},
                {"1,5", -9},  {"1.2.3", -9}, {"1e", -9},  {"abc", -9}};
  for (const FloatCase& c : floats) EXPECT_DOUBLE_EQ(GetFloat(with(c.v), -9), c.want) << c.v;
  // Written numbers carry no needless decimals, and 1e-17 becomes a plain 0 with no exponent.
  struct SetCase {
    double v;
    const char* text;
  } sets[] = {{2, "2"}, {0.25, "0.25"}, {-0.5, "-0.5"}, {1e-17, "0"}};
  for (const SetCase& c : sets) {
    SetFloat(i.Get(), c.v);
    EXPECT_EQ(Str(i->Value), c.text);
  }
  SetInt64(i.Get(), -9223372036854775807LL);
  EXPECT_EQ(GetInt64(i.Get(), 0), -9223372036854775807LL);
  EXPECT_EQ(GetInteger(nullptr, 3), 3);
  // Writing to no item does nothing; the line passes by returning.
  SetInteger(nullptr, 1);
}

TEST(IniAccessors, FlagsEnumsListsAndStrings) {
  Ref<TIniItem> i = Key("k");
  for (const char* v : {"true", "01", " 1", ""}) {
    i->Value = TByteString(std::string_view(v));
    // Each text is read with both defaults, since only that tells a refused text from one that
    // happens to parse to the default.
    EXPECT_TRUE(GetBool(i.Get(), true)) << v;
    EXPECT_FALSE(GetBool(i.Get(), false)) << v;
  }
  SetBool(i.Get(), false);
  EXPECT_FALSE(GetBool(i.Get(), true));
  const String names[] = {u"left", u"Center", u"right"};
  i->Value = TByteString(std::string_view("center"));
  EXPECT_EQ(GetEnum(i.Get(), names, true, -1), 1);
  EXPECT_EQ(GetEnum(i.Get(), names, false, -1), -1);
  i->Value = TByteString(std::string_view("1;2"));
  TCommaList list;
  GetList(i.Get(), list, ';');
  EXPECT_EQ(list.Count(), 2);
  // Reading from no item empties the list, so the two entries of the earlier call do not linger.
  GetList(nullptr, list, ';');
  EXPECT_EQ(list.Count(), 0);
  SetString(i.Get(), u"Ünï\\");
  EXPECT_EQ(GetString(i.Get()), u"Ünï\\");
  Ref<TIniObject> o = TIniObject::Create(nullptr, u"n", u"Type");
  EXPECT_EQ(GetString(o.Get()), u"Type");
}

TEST(IniFileIO, SaveToFileLeavesExactlyTheNewText) {
  // The process id in the folder name keeps test runs at the same time apart. The file starts with
  // 1000 bytes, so any that outlive the save show up in its size.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kvini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / "doc.ini";
  { std::ofstream(file) << std::string(1000, 'x'); }
  Ref<TIniFile> doc = TIniFile::Create();
  doc->WriteString(u"S", u"k", u"v");
  std::string path = file.string();
  String name(path.begin(), path.end());
  ASSERT_TRUE(doc->SaveToFile(name));
  EXPECT_EQ(std::filesystem::file_size(file), 3u + 5u + 5u + 2u);  // BOM, "[S]", "k=v", blank line
  Ref<TIniFile> back = TIniFile::Create();
  EXPECT_TRUE(back->LoadFromFile(name));
  EXPECT_EQ(back->ReadString(u"s", u"K", u""), u"v");
  EXPECT_FALSE(back->LoadFromFile(name + u".missing"));
  // A failed load leaves an empty document, not the content loaded before.
  EXPECT_EQ(back->Count, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
