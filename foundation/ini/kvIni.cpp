/*
 * Holds a structured text document as a tree of items, searches and edits it, and writes it back
 * as lines or as one escaped line. Loading clears the tree and lets LoadIniLines fill it from a
 * parser; saving sends a text saver down through the virtual SaveToIndent. Insert and TakeOut move
 * single children in and out and keep Index, NamedCount, KeyCount, the name index and the object
 * or section lists in step, so renames, moves and new items all go through them. Lookups hash the
 * wanted name, have BucketCount build the index if it is missing and take the first match in a
 * chain. Typed accessors touch only Value and leave the structure alone.
 */
#include "foundation/ini/kvIni.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

#include "foundation/ini/kvIniParser2.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/strings/kvByteStringUtils.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"

namespace {

constexpr int32_t kFirstItemCapacity = 16;
constexpr int32_t kFirstObjectCapacity = 8;
// Must be a power of two: bucket numbers are taken by masking with the size minus one, and the
// size only grows by doubling.
constexpr int32_t kFirstBucketCount = 16;
constexpr int32_t kSetFloatDigits = 16;

template <class T>
void GrowByDoubling(std::vector<T>& V, size_t First) {
  // Called just before an insertion, so a vector's capacity runs First, 2 * First, 4 * First and
  // does not depend on the library's own growth factor.
  if (V.size() == V.capacity()) V.reserve(V.capacity() == 0 ? First : V.capacity() * 2);
}

// Must agree with HashOfWide for the same name in any letter case: chains are filled with this
// hash but mostly searched with the other.
uint32_t HashOfName(const TByteString& Name) {
  return HashUtf8Text(Name.Bytes(), 0, int32_t(Name.Length()));
}

// Positions in S count from 1 here, as they do in NameEqualsWide; a whole string is the range 1,
// size.
uint32_t HashOfWide(const String& S, int32_t Start, int32_t Count) { return HashWideText(S, Start, Count); }

// Name equals S[Start..Start+Count-1] ignoring case.
bool NameEqualsWide(const TByteString& Name, const String& S, int32_t Start, int32_t Count) {
  return ByteStrCompareWideText(Name, S, Start, Count) == 0;
}

// Compares the dynamic class, so lists and classes derived from TIniItem fail the test even when
// they have a name.
bool IsExactItem(const TIniItem* Item) { return typeid(*Item) == typeid(TIniItem); }

// The decimal text of N.
std::string DecimalText(int32_t N) { return std::to_string(N); }

TBytes AsBytes(const std::string& S) { return TBytes(reinterpret_cast<const uint8_t*>(S.data()), S.size()); }

}  // namespace

// Tries the strict decoder on the whole input first and goes character by character only when that
// refuses, so well-formed text takes the short way.
String Utf8ToWideReplacing(std::span<const uint8_t> Bytes) {
  String result;
  if (Bytes.empty()) return result;
  if (Utf8BufferToWide(Bytes.data(), int32_t(Bytes.size()) - 1, 0, int32_t(Bytes.size()), result)) return result;
  // Drops whatever the refused attempt may have left, since decoding starts again from byte 0.
  result.clear();
  result.reserve(Bytes.size());
  int32_t pos = 0;
  const int32_t end = int32_t(Bytes.size());
  while (pos < end) {
    int32_t before = pos;
    int32_t cp = Utf8DecodeChar(Bytes, pos);
    // Forces at least one byte of progress; a decoder that left pos in place on a bad byte would
    // otherwise keep this loop running forever.
    if (pos <= before) pos = before + 1;
    if (cp < 0 || cp > 0x10FFFF) {
      result.push_back(u'\xFFFD');
    } else if (cp >= 0x10000) {
      WideChar hi, lo;
      // Code points above U+FFFF need two units: U+1F600 becomes D83D DE00.
      CodePointToSurrogates(uint32_t(cp), hi, lo);
      result.push_back(hi);
      result.push_back(lo);
    } else {
      result.push_back(WideChar(cp));
    }
  }
  return result;
}

// ---- TIniItem -------------------------------------------------------------------

void TIniItem::SaveToIndent(TTextSaver* Saver, int32_t N) {
  // A blank line is written without indentation, so it stays empty at every nesting depth.
  if (Name.IsEmpty() && Value.IsEmpty()) {
    Saver->NewLine();
    return;
  }
  Saver->Indent(N);
  // The "=" depends on the name alone: a key with an empty value is written as "name=" and stays a
  // key, while a raw line gets no "=" added.
  if (!Name.IsEmpty()) {
    Saver->WriteBytes(Name);
    Saver->WriteAscii("=");
  }
  Saver->WriteBytes(Value);
  Saver->NewLine();
}

bool TIniItem::Contains(TIniItem*) { return false; }

void TIniItem::SetAttached(bool) {}

Ref<TIniItem> TIniItem::Clone() {
  Ref<TIniItem> copy = New<TIniItem>();
  copy->Name = Name;
  copy->Value = Value;
  return copy;
}

bool TIniItem::IsValue() { return !Name.IsEmpty(); }

// Leaves the reference count alone: the pointer returned carries the reference the owner held, and
// the caller has to take it over or be releasing it already.
TIniItem* TIniItem::DetachRaw() {
  if (!Owner) return nullptr;
  TIniItem* removed = Owner->TakeOut(Index);
  KvAssertMsg(removed == this, "TIniItem.Index mismatch");
  return removed;
}

Ref<TIniItem> TIniItem::Detach() { return Ref<TIniItem>::Adopt(DetachRaw()); }

void TIniItem::Dispose() {
  // The last reference is going: the owner's reference is the one released.
  DetachRaw();
  TTextWriter::Dispose();
}

String TIniItem::GetName() const { return Utf8ToWideReplacing(Name.Bytes()); }

void TIniItem::SetName(const String& S) {
  TByteString bytes;
  WideToByteString(bytes, S);
  SetNameBytes(bytes);
}

// A new name generally means another bucket, so an attached item may not simply have Name
// overwritten. The exception is a change of letter case, which leaves the hash and the NamedCount
// as they are.
void TIniItem::SetNameBytes(const TByteString& Bytes) {
  // 1. Another letter case of the same name keeps place and chain.
  if (!Name.IsEmpty() && ByteStrCompareTextRange(Name, Bytes, 0, kByteStrAll) == 0) {
    Name = Bytes;
    return;
  }
  // 2. Nothing to do.
  if (Name.IsEmpty() && Bytes.IsEmpty()) return;
  // 3. Out and in again at the same place, which rehashes the item and
  // updates KeyCount and the object or section lists.
  TIniList* owner = Owner;
  if (!owner) {
    Name = Bytes;
    return;
  }
  // Saved first because TakeOut resets Index to 0. It is still a valid place afterwards: at most
  // the old Count - 1, which is the new Count.
  int32_t index = Index;
  // Keeps the item alive while it has no owner. Insert takes a fresh reference for the list and
  // this one is dropped on return, so the count ends where it began.
  Ref<TIniItem> self = Detach();
  Name = Bytes;
  // KeyCount follows the new name. With KeyCount 3, emptying the name of item 2 leaves 2, as
  // TakeOut lowers it and a nameless item at 2 does not raise it; naming a raw line at 5 makes it
  // 6.
  owner->Insert(index, this);
}

// ---- TIniList -------------------------------------------------------------------

bool TIniList::Contains(TIniItem* Item) {
  // Climbs from Item through its owners, so the cost is the depth of Item and not the size of this
  // subtree. The list counts as containing itself, which Insert relies on to refuse cycles.
  for (TIniItem* i = Item; i; i = i->Owner)
    if (i == this) return true;
  return false;
}

Ref<TIniList> TIniList::CreateEmpty() { return New<TIniList>(); }

Ref<TIniItem> TIniList::Clone() {
  // CreateEmpty is virtual, so an object, section or document is copied as its own class without
  // overriding Clone.
  Ref<TIniList> copy = CreateEmpty();
  copy->Name = Name;
  copy->Value = Value;
  copy->AddClones(this);
  // Adding the clones gives only the index of the last key plus one, but the source may hold a
  // higher value: taking out the key at 1 behind a raw line at 0 leaves KeyCount 1 with no key at
  // all. Copying it keeps new keys going to the same place in both lists.
  copy->KeyCount = KeyCount;
  return copy;
}

// Source must be another list: its Count is read again on each round, so a list adding its own
// clones would never reach the end.
void TIniList::AddClones(TIniList* Source) {
  if (!Source) return;
  for (int32_t i = 0; i < Source->Count; ++i) {
    Ref<TIniItem> c = Source->Items[size_t(i)]->Clone();
    Add(c.Get());
  }
}

// Empties the list's own fields first and cuts the links of every child before the first one is
// freed. A child being disposed calls DetachRaw, which then finds no owner and leaves the list
// alone, and no sibling keeps a HashNext to a freed item.
void TIniList::ReleaseChildren() {
  std::vector<TIniItem*> old;
  old.swap(Items);
  // The children are not told through SetAttached, so the list of raw object pointers has to go
  // here as a whole.
  Objects = nullptr;
  KeyCount = 0;
  NamedCount = 0;
  Count = 0;
  Buckets.clear();
  for (TIniItem* item : old) {
    item->Owner = nullptr;
    item->Index = 0;
    item->HashNext = nullptr;
  }
  for (TIniItem* item : old) Free(item);
}

void TIniList::Clear() { ReleaseChildren(); }

void TIniList::Dispose() {
  Clear();
  TIniItem::Dispose();
}

void TIniList::Assign(TIniItem* Source) {
  Clear();
  if (!Source) return;
  if (auto* list = dynamic_cast<TIniList*>(Source)) {
    if (list == this) return;
    AddClones(list);
    return;
  }
  // A plain item: its text, read from its first header or key line.
  Ref<TBytesTextSaver> saver = New<TBytesTextSaver>();
  // Writing the item out and parsing it again lets a plain item fill a list by the same rules as
  // loaded text.
  saver->WriteItem(Source);
  TIniParserParams parser;
  parser.Init(saver->TakeText());
  while (parser.Position < parser.Limit) {
    int32_t kind = parser.Next();
    if (kind == iniRaw) continue;
    if (kind == iniEnd) return;
    // Next has already passed the key line, so the position goes back for LoadIniLines to read it.
    // After a header the position stays, and what follows the header becomes the content.
    if (kind == iniKey) parser.Position = parser.LineStart;
    LoadIniLines(this, parser, nullptr);
    return;
  }
}

// Builds the index only when a lookup asks for it, so filling a list without searching costs no
// hashing. The size is the first doubling of 16 that is not below NamedCount: 40 named children
// give 64 buckets.
int32_t TIniList::BucketCount() {
  if (Buckets.empty() && NamedCount != 0) {
    int32_t size = kFirstBucketCount;
    while (size < NamedCount) size *= 2;
    Buckets.assign(size_t(size), nullptr);
    // Goes upward and puts each item at the head of its chain, which leaves the chains in
    // descending index order. Nameless items stay out.
    for (int32_t i = 0; i < Count; ++i) {
      TIniItem* item = Items[size_t(i)];
      if (item->Name.IsEmpty()) continue;
      TIniItem*& head = Buckets[HashOfName(item->Name) & uint32_t(size - 1)];
      item->HashNext = head;
      head = item;
    }
  }
  return int32_t(Buckets.size());
}

// Needs the final Index in Item and in its siblings, so Insert renumbers first. A chain with
// indexes 7, 4, 1 that gets item 5 becomes 7, 5, 4, 1. Later shifts of the whole tail never change
// the order within a chain.
void TIniList::LinkIntoChain(TIniItem* Item) {
  TIniItem** link = &Buckets[HashOfName(Item->Name) & uint32_t(Buckets.size() - 1)];
  while (*link && (*link)->Index >= Item->Index) link = &(*link)->HashNext;
  Item->HashNext = *link;
  *link = Item;
}

// Finds the chain by hashing Name again, so the name must still have the hash it was linked under;
// renaming therefore detaches before it writes the new name.
void TIniList::UnlinkFromChain(TIniItem* Item) {
  TIniItem** link = &Buckets[HashOfName(Item->Name) & uint32_t(Buckets.size() - 1)];
  while (*link && *link != Item) link = &(*link)->HashNext;
  KvAssert(*link == Item);
  *link = Item->HashNext;
  Item->HashNext = nullptr;
}

bool TIniList::Insert(int32_t AIndex, TIniItem* Item) {
  // 1. Refusals.
  if (!Item || AIndex < 0 || AIndex > Count || Item->Contains(this)) return false;
  // 2. Take the item out of its owner; the owner's reference moves here.
  bool hadOwner = Item->Owner != nullptr;
  if (hadOwner) {
    // AIndex is meant as counted before the move. An item ahead of it leaves a gap that pulls the
    // target down by one: item 2 inserted at 5 ends at 4, still in front of the item that was at
    // 5. Its own place and the one right after it mean no move.
    if (Item->Owner == this && Item->Index <= AIndex) {
      if (AIndex == Item->Index || AIndex == Item->Index + 1) return true;
      --AIndex;
    }
    // TakeOut leaves the reference count alone, so the reference simply passes to this list; only
    // a detached item needs a new one.
    TIniItem* removed = Item->Owner->TakeOut(Item->Index);
    KvAssertMsg(removed == Item, "TIniItem.Index mismatch");
  } else {
    ::AddRef(Item);
  }
  // 3. Room and shifting.
  GrowByDoubling(Items, kFirstItemCapacity);
  Items.insert(Items.begin() + AIndex, Item);
  ++Count;
  for (int32_t i = AIndex + 1; i < Count; ++i) Items[size_t(i)]->Index = i;
  // 4. The item's place.
  Item->Owner = this;
  // Owner, Index and the siblings' indexes must be right before step 6, because SetAttached
  // reaches the object or section list through Owner and places the entry by Index.
  Item->Index = AIndex;
  Item->HashNext = nullptr;
  // 5. The name index, kept only while it exists and is not full.
  if (!Item->Name.IsEmpty()) {
    if (!Buckets.empty()) {
      // A full index is dropped rather than enlarged, and the next lookup rebuilds it. The 17th
      // named child clears 16 buckets, and BucketCount then makes 32.
      if (NamedCount < int32_t(Buckets.size()))
        LinkIntoChain(Item);
      else
        Buckets.clear();
    }
    ++NamedCount;
  }
  // 6. Objects and sections join their lists.
  Item->SetAttached(true);
  // 7. The key block.
  if (AIndex < KeyCount)
    ++KeyCount;
  else if (Item->IsValue())
    KeyCount = AIndex + 1;
  // Step 7 keeps each key item below KeyCount. With KeyCount 3, any insertion at 1 makes it 4, a
  // key at 5 makes it 6, and a raw line or object at 5 leaves it at 3.
  return true;
}

int32_t TIniList::Add(TIniItem* Item) {
  int32_t index = Count;
  // Answers Item->Index and not the index asked for, since an item already in this list lands one
  // lower: moving child 1 of 5 to the end gives 4.
  return Insert(index, Item) ? Item->Index : -1;
}

// Undoes Insert without releasing anything; the caller receives the list's reference along with
// the pointer.
TIniItem* TIniList::TakeOut(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count) return nullptr;
  TIniItem* item = Items[size_t(AIndex)];
  // Comes first because the object and section classes still need Owner and their stored position
  // to find their entry.
  item->SetAttached(false);
  if (!item->Name.IsEmpty()) {
    if (!Buckets.empty()) UnlinkFromChain(item);
    --NamedCount;
  }
  Items.erase(Items.begin() + AIndex);
  --Count;
  for (int32_t i = AIndex; i < Count; ++i) Items[size_t(i)]->Index = i;
  item->Owner = nullptr;
  item->Index = 0;
  item->HashNext = nullptr;
  // AIndex is compared as it was before the removal. KeyCount may stay above the last key, which
  // is allowed: it is a bound for the keys and not their number.
  if (AIndex < KeyCount) --KeyCount;
  return item;
}

Ref<TIniItem> TIniList::Remove(int32_t AIndex) { return Ref<TIniItem>::Adopt(TakeOut(AIndex)); }

void TIniList::SaveItems(TTextSaver* Saver, int32_t N) {
  for (int32_t i = 0; i < Count; ++i) Items[size_t(i)]->SaveToIndent(Saver, N);
}

TIniObject* TIniList::FirstObject() { return GetObject(Objects.Get(), 0); }

TIniObject* TIniList::NextObject(TIniObject* Child) {
  KvAssert(Child && Child->Owner == this);
  // ObjectIndex gives the successor without a search. Once Child has been taken out of the list it
  // can no longer be used to go on.
  return GetObject(Objects.Get(), Child->ObjectIndex + 1);
}

// ---- TObjectList ------------------------------------------------------------------

int32_t TObjectList::PlaceOf(int32_t AIndex) const {
  // Searching from the end makes the usual append cost one comparison. With entries at indexes 2,
  // 5 and 9, index 7 gives place 2, between 5 and 9.
  int32_t pos = Count;
  while (pos > 0 && AIndex < Items[size_t(pos - 1)]->Index) --pos;
  return pos;
}

void TObjectList::InsertEntry(TIniList* Entry, int32_t AIndex) {
  int32_t pos = PlaceOf(AIndex);
  GrowByDoubling(Items, kFirstObjectCapacity);
  Items.insert(Items.begin() + pos, Entry);
  ++Count;
  // Renumbers the new entry and those behind it, so the position stored in each entry always
  // equals its place here; RemoveEntry asserts this.
  for (int32_t i = pos; i < Count; ++i) SetEntryIndex(Items[size_t(i)], i);
}

void TObjectList::RemoveEntry(int32_t Pos, TIniList* Entry) {
  KvAssertMsg(Pos >= 0 && Pos < Count && Items[size_t(Pos)] == Entry, MismatchText());
  Items.erase(Items.begin() + Pos);
  --Count;
  for (int32_t i = Pos; i < Count; ++i) SetEntryIndex(Items[size_t(i)], i);
}

// The cast holds because only TIniObject::SetAttached enters items in a plain TObjectList. Being
// virtual, this lets InsertEntry and RemoveEntry serve sections as well.
void TObjectList::SetEntryIndex(TIniList* Entry, int32_t Pos) { static_cast<TIniObject*>(Entry)->ObjectIndex = Pos; }

int32_t TObjectList::EntryIndex(TIniList* Entry) const { return static_cast<TIniObject*>(Entry)->ObjectIndex; }

void TSectionList::SetEntryIndex(TIniList* Entry, int32_t Pos) {
  static_cast<TIniSection*>(Entry)->SectionIndex = Pos;
}

int32_t TSectionList::EntryIndex(TIniList* Entry) const { return static_cast<TIniSection*>(Entry)->SectionIndex; }

int32_t GetCount(const TObjectList* List) { return List ? List->Count : 0; }

TIniObject* GetObject(const TObjectList* List, int32_t AIndex) {
  if (!List || AIndex < 0 || AIndex >= List->Count) return nullptr;
  return static_cast<TIniObject*>(List->Items[size_t(AIndex)]);
}

TIniSection* GetSection(const TSectionList* List, int32_t AIndex) {
  if (!List || AIndex < 0 || AIndex >= List->Count) return nullptr;
  return static_cast<TIniSection*>(List->Items[size_t(AIndex)]);
}

// ---- TIniObject -------------------------------------------------------------------

Ref<TIniObject> TIniObject::Create(TIniList* AOwner, const String& AName, const String& ATypeName) {
  Ref<TIniObject> obj = New<TIniObject>();
  WideToByteString(obj->Name, AName);
  WideToByteString(obj->Value, ATypeName);
  if (AOwner) {
    TObjectList* objects = AOwner->Objects.Get();
    // Raw lines behind the last object stay behind the new one. With KeyCount 2, objects at 2 and
    // 3 and a raw line at 4, the new object goes to 4; without objects it would go to 2.
    int32_t pos = GetCount(objects) > 0 ? objects->Items[size_t(objects->Count - 1)]->Index + 1 : AOwner->KeyCount;
    KvAssert(pos <= AOwner->Count);
    AOwner->Insert(pos, obj.Get());
  }
  return obj;
}

// An object with a type but no name is written as "object :Type". Children are indented two
// further than the header, and "end" returns to the header's depth.
void TIniObject::SaveToIndent(TTextSaver* Saver, int32_t N) {
  Saver->Indent(N);
  if (Name.IsEmpty() && Value.IsEmpty()) {
    Saver->WriteAscii("object");
  } else {
    Saver->WriteAscii("object ");
    Saver->WriteBytes(Name);
    if (!Value.IsEmpty()) {
      Saver->WriteAscii(":");
      Saver->WriteBytes(Value);
    }
  }
  Saver->NewLine();
  SaveItems(Saver, N + 2);
  Saver->Indent(N);
  Saver->WriteAscii("end");
  Saver->NewLine();
}

void TIniObject::SetAttached(bool Attached) {
  KvAssert(Owner != nullptr);
  if (Attached) {
    // Made with the first object and kept when the last one leaves, so an existing list may be
    // empty; Create therefore tests its count and not only the pointer.
    if (!Owner->Objects) Owner->Objects = New<TObjectList>();
    Owner->Objects->InsertEntry(this, Index);
  } else {
    TObjectList* objects = Owner->Objects.Get();
    KvAssertMsg(objects != nullptr, "TIniObject.ObjectIndex mismatch");
    objects->RemoveEntry(ObjectIndex, this);
  }
}

Ref<TIniList> TIniObject::CreateEmpty() { return New<TIniObject>(); }

// ---- TIniSection ------------------------------------------------------------------

Ref<TIniSection> TIniSection::Create(bool AddBlankLine) {
  Ref<TIniSection> section = New<TIniSection>();
  // Add takes its own reference, so the temporary may go at the end of the statement.
  if (AddBlankLine) section->Add(New<TIniItem>().Get());
  return section;
}

// The header ignores N and no closing line is written; the children follow at the same depth.
void TIniSection::SaveToIndent(TTextSaver* Saver, int32_t N) {
  Saver->WriteAscii("[");
  Saver->WriteBytes(Name);
  Saver->WriteAscii("]");
  Saver->NewLine();
  SaveItems(Saver, N);
}

void TIniSection::SetAttached(bool Attached) {
  // Sections can be attached only to a document, and only to one that has its Sections list, which
  // is used without a test.
  auto* doc = dynamic_cast<TIniFile*>(Owner);
  KvAssert(doc != nullptr);
  if (Attached)
    doc->Sections->InsertEntry(this, Index);
  else
    doc->Sections->RemoveEntry(SectionIndex, this);
}

Ref<TIniList> TIniSection::CreateEmpty() { return New<TIniSection>(); }

// ---- TIniFile ---------------------------------------------------------------------

Ref<TIniFile> TIniFile::Create() {
  Ref<TIniFile> doc = New<TIniFile>();
  // Has to exist before any section is added, so documents are made here and not with New alone.
  // CreateEmpty calls Create for the same reason, which covers Clone.
  doc->Sections = New<TSectionList>();
  return doc;
}

void TIniFile::SaveToIndent(TTextSaver* Saver, int32_t N) { SaveItems(Saver, N); }

Ref<TIniList> TIniFile::CreateEmpty() { return Create(); }

// Sections holds pointers without references, and releasing the children does not remove its
// entries. It is emptied before they are freed so that no dead pointer remains, and the list
// object itself is kept for reuse.
void TIniFile::Clear() {
  if (Sections) {
    Sections->Items.clear();
    Sections->Count = 0;
  }
  TIniSection::Clear();
}

void TIniFile::Dispose() {
  TIniSection::Dispose();
  // Dropped last because the inherited Dispose calls the virtual Clear, which still uses it.
  Sections = nullptr;
}

void TIniFile::Assign(TIniItem* Source) {
  Clear();
  if (!Source) return;
  if (auto* list = dynamic_cast<TIniList*>(Source)) {
    if (list != this) AddClones(list);
    return;
  }
  Ref<TBytesTextSaver> saver = New<TBytesTextSaver>();
  saver->WriteItem(Source);
  TIniParserParams parser;
  parser.Init(saver->TakeText());
  // A failed parse may have added some lines already; the document is left empty rather than half
  // filled.
  if (!LoadIniLines(this, parser, this)) Clear();
}

TIniSection* TIniFile::FindSection(const String& SectionName) {
  if (SectionName.empty()) return this;
  return FindChild<TIniSection>(this, SectionName);
}

TIniSection* TIniFile::ForceSection(const String& SectionName) {
  if (SectionName.empty()) return this;
  if (TIniSection* found = FindSection(SectionName)) return found;
  Ref<TIniSection> section = TIniSection::Create(true);
  // Named while still detached, so Add indexes it once and no rehash is needed. The pointer
  // returned stays valid through the reference the document now holds.
  section->SetName(SectionName);
  Add(section.Get());
  return section.Get();
}

String TIniFile::ReadString(const String& Section, const String& Key, const String& Default) {
  TIniItem* item = FindItem(FindSection(Section), Key);
  // Default stands for a missing section or key only; a key with an empty value answers the empty
  // string.
  return item ? GetString(item) : Default;
}

int32_t TIniFile::ReadInteger(const String& Section, const String& Key, int32_t Default) {
  // FindSection may answer nil, which FindItem passes on, so a missing section, a missing key and
  // an unreadable number all end in Default.
  return GetInteger(FindItem(FindSection(Section), Key), Default);
}

double TIniFile::ReadFloat(const String& Section, const String& Key, double Default) {
  return GetFloat(FindItem(FindSection(Section), Key), Default);
}

bool TIniFile::ReadBool(const String& Section, const String& Key, bool Default) {
  return GetBool(FindItem(FindSection(Section), Key), Default);
}

void TIniFile::WriteString(const String& Section, const String& Key, const String& AValue) {
  // Missing parts are created on the way. An empty Section means the lines ahead of the first
  // header, and for an empty Key no item comes back and no value is set.
  SetString(ForceItem(ForceSection(Section), Key), AValue);
}

void TIniFile::WriteInteger(const String& Section, const String& Key, int32_t AValue) {
  SetInteger(ForceItem(ForceSection(Section), Key), AValue);
}

bool TIniFile::LoadFromStream(TStream* Stream, int32_t MaxLines, bool* TooManyLines) {
  Clear();
  // Reset before anything can fail, so after a failed read the flag does not keep the caller's old
  // value.
  if (TooManyLines) *TooManyLines = false;
  TByteString text;
  if (!ReadStreamText(Stream, false, text)) return false;
  TIniParserParams parser;
  parser.Init(text);
  parser.MaxLines = MaxLines;
  if (LoadIniLines(this, parser, this)) return true;
  if (TooManyLines) *TooManyLines = parser.TooManyLines;
  Clear();
  return false;
}

bool TIniFile::LoadFromFile(const String& FileName) {
  Ref<TStream> stream = kvStream::ReadFile(FileName);
  if (!stream) {
    Clear();
    return false;
  }
  return LoadFromStream(stream.Get());
}

bool TIniFile::SaveToStream(TStream* Stream, bool WriteBOM) {
  if (!Stream) return false;
  Ref<TStreamTextSaver> saver = TStreamTextSaver::Create(Stream, false);
  try {
    if (WriteBOM) saver->WriteBOM();
    saver->WriteItem(this);
    // Closing belongs inside the try, so an exception raised while finishing the output also
    // answers False.
    saver->Close();
  } catch (...) {
    return false;
  }
  return true;
}

bool TIniFile::SaveToFile(const String& FileName) {
  Ref<TStream> stream = kvStream::WriteFile(FileName, false);
  if (!stream) return false;
  // The result is held back until the file has been cut at the current position, which happens
  // after a failed save too.
  bool ok = SaveToStream(stream.Get(), true);
  try {
    // Nothing of a longer older file may remain.
    stream->SetSize(stream->GetPosition());
  } catch (...) {
    return false;
  }
  return ok;
}

bool TIniFile::SaveToValueText(TByteString& Text) {
  Ref<TValueTextSaver> saver = New<TValueTextSaver>();
  // The document is saved by the ordinary SaveToIndent methods; the saver's overrides do the
  // escaping, so the tree needs no separate code for this form.
  saver->WriteItem(this);
  Text = saver->TakeText();
  return true;
}

bool TIniFile::LoadFromValueText(const TByteString& Text, int32_t MaxLines, bool* TooManyLines, int32_t* Lines) {
  Clear();
  if (TooManyLines) *TooManyLines = false;
  if (Lines) *Lines = 0;
  // The text's own length is always enough: a doubled backslash shrinks to one byte, backslash "n"
  // becomes the two bytes CR LF, and other bytes stay single.
  TByteDynArray buffer(Text.Length());
  int32_t n = DecodeIniValueBuffer(Text, buffer, 0, kByteStrAll);
  if (n < 0) return false;
  buffer.resize(size_t(n));
  TIniParserParams parser;
  parser.Init(TByteString(std::move(buffer)));
  parser.MaxLines = MaxLines;
  const bool loaded = LoadIniLines(this, parser, this);
  // Set before the result is looked at, so the caller gets the line count of a failed load as
  // well.
  if (Lines) *Lines = parser.Lines;
  if (loaded) return true;
  if (TooManyLines) *TooManyLines = parser.TooManyLines;
  Clear();
  return false;
}

// ---- Lookups ------------------------------------------------------------------------

namespace {

// The first entry of the chain of Hash that satisfies Match.
template <class M>
TIniItem* WalkChain(TIniList* List, uint32_t Hash, M Match) {
  // Asking for the count also builds a missing index. The hash only picks a chain that different
  // names can share, so Match has to compare the whole name; the first hit has the highest index.
  int32_t buckets = List->BucketCount();
  if (buckets == 0) return nullptr;
  for (TIniItem* i = List->Buckets[Hash & uint32_t(buckets - 1)]; i; i = i->HashNext)
    if (Match(i)) return i;
  return nullptr;
}

bool NameEqualsBytes(const TIniItem* Item, const TByteString& Bytes, int32_t Start, int32_t Count) {
  return ByteStrCompareTextRange(Item->Name, Bytes, Start, Count) == 0;
}

// Name is Prefix (ignoring case) followed by exactly Number.
bool NameIsNumbered(const TIniItem* Item, const String& Prefix, const std::string& Number) {
  // Compares the digits at the end exactly and then the rest with Prefix. For "Pinfo12", prefix
  // "pinfo" with "12" matches, while "pinfo" with "2" fails because "Pinfo1" is left over.
  const TByteString& name = Item->Name;
  int32_t len = int32_t(name.Length());
  int32_t numLen = int32_t(Number.size());
  if (len < numLen) return false;
  if (std::memcmp(name.Data() + (len - numLen), Number.data(), size_t(numLen)) != 0) return false;
  return CompareUtf8WideText(name.Bytes(), 0, len - numLen, Prefix, 1, int32_t(Prefix.size())) == 0;
}

// The hash of Name joined with the number's text.
uint32_t NumberedHash(const String& Name, const std::string& Number) {
  // Continues the hash of Name over the digits instead of joining the strings. The result must
  // equal HashOfName of the joined name, or the wrong chain would be searched.
  return HashBytes(HashOfWide(Name, 1, int32_t(Name.size())), AsBytes(Number), 0, int32_t(Number.size()));
}

TIniItem* NewKeyAt(TIniList* List, TByteString NameBytes) {
  KvAssert(List->KeyCount <= List->Count);
  Ref<TIniItem> item = New<TIniItem>();
  item->Name = std::move(NameBytes);
  // Goes behind the last key and ahead of the objects. With keys at 0 and 1 and an object at 2,
  // the new key gets 2, the object moves to 3 and KeyCount becomes 3.
  List->Insert(List->KeyCount, item.Get());
  return item.Get();
}

}  // namespace

TIniItem* FindItem(TIniList* List, const String& Name) {
  if (!List || List->NamedCount < 1 || Name.empty()) return nullptr;
  int32_t n = int32_t(Name.size());
  // Objects and sections share the index with keys, and IsValue passes over one that has the same
  // name.
  return WalkChain(List, HashOfWide(Name, 1, n),
                   [&](TIniItem* i) { return i->IsValue() && NameEqualsWide(i->Name, Name, 1, n); });
}

TIniItem* FindItemBytes(TIniList* List, const TByteString& Bytes, int32_t Start, int32_t Count) {
  if (!List || List->NamedCount < 1) return nullptr;
  if (Start < 0) Start = 0;
  Count = ByteStrClampCount(Bytes, Start, Count);
  if (Count <= 0) return nullptr;
  // The hash takes an end position, the comparison a count.
  return WalkChain(List, HashUtf8Text(Bytes.Bytes(), Start, Start + Count),
                   [&](TIniItem* i) { return i->IsValue() && NameEqualsBytes(i, Bytes, Start, Count); });
}

TIniItem* FindItemN(TIniList* List, const String& Name, int32_t N) {
  if (!List || List->NamedCount < 1) return nullptr;
  // Name may be empty here, unlike in FindItem; the key sought is then the number alone. A
  // negative N brings its minus sign.
  std::string number = DecimalText(N);
  return WalkChain(List, NumberedHash(Name, number),
                   [&](TIniItem* i) { return i->IsValue() && NameIsNumbered(i, Name, number); });
}

TIniItem* ForceItem(TIniList* List, const String& Name) {
  if (!List || Name.empty()) return nullptr;
  int32_t n = int32_t(Name.size());
  if (List->NamedCount > 0) {
    TIniItem* found = WalkChain(List, HashOfWide(Name, 1, n),
                                [&](TIniItem* i) { return IsExactItem(i) && NameEqualsWide(i->Name, Name, 1, n); });
    if (found) return found;
  }
  TByteString bytes;
  WideToByteString(bytes, Name);
  return NewKeyAt(List, std::move(bytes));
}

TIniItem* ForceItemBytes(TIniList* List, const TByteString& Bytes, int32_t Start, int32_t Count) {
  if (TIniItem* found = FindItemBytes(List, Bytes, Start, Count)) return found;
  if (!List) return nullptr;
  if (Start < 0) Start = 0;
  Count = ByteStrClampCount(Bytes, Start, Count);
  String name;
  // A new name passes through wide text, so malformed bytes are stored as U+FFFD. ForceItem then
  // searches again, as the repaired name may exist already; an empty range gives an empty name and
  // nil.
  if (Count > 0) name = Utf8ToWideReplacing(Bytes.Bytes().subspan(size_t(Start), size_t(Count)));
  return ForceItem(List, name);
}

TIniItem* ForceItemN(TIniList* List, const String& Name, int32_t N) {
  if (!List) return nullptr;
  std::string number = DecimalText(N);
  if (List->NamedCount > 0) {
    TIniItem* found = WalkChain(List, NumberedHash(Name, number),
                                [&](TIniItem* i) { return IsExactItem(i) && NameIsNumbered(i, Name, number); });
    if (found) return found;
  }
  TByteString bytes;
  WideToByteString(bytes, Name + String(number.begin(), number.end()));
  return NewKeyAt(List, std::move(bytes));
}

TIniItem* FindChildOfClass(TIniList* List, const String& S, int32_t Start, int32_t Count,
                           bool (*IsClass)(TIniItem*)) {
  if (!List || List->NamedCount < 1) return nullptr;
  TClampedRange r = ClampRange(S.size(), Start, Count);
  if (r.Count == 0) return nullptr;
  // The clamped offset counts from 0, while the hash and comparison helpers count from 1.
  int32_t s = int32_t(r.Offset) + 1, n = int32_t(r.Count);
  return WalkChain(List, HashOfWide(S, s, n),
                   [&](TIniItem* i) { return IsClass(i) && NameEqualsWide(i->Name, S, s, n); });
}

TIniObject* FindObject(TIniList* List, const String& Name) {
  return FindChild<TIniObject>(List, Name);
}

TIniObject* FindObjectOfType(TIniList* List, const String& Name, const String& TypeName) {
  TIniObject* first = FindObject(List, Name);
  int32_t n = int32_t(Name.size());
  // Goes on down the chain from the last object of that name. Other names can share the chain, so
  // the name is tested again, and the match with the highest index wins.
  for (TIniItem* i = first; i; i = i->HashNext) {
    auto* obj = dynamic_cast<TIniObject*>(i);
    if (obj && NameEqualsWide(obj->Name, Name, 1, n) && NameEqualsWide(obj->Value, TypeName, 1, int32_t(TypeName.size())))
      return obj;
  }
  return nullptr;
}

TIniItem* FindPath(TIniList* List, const String& Path, WideChar Separator, bool Create) {
  // 1.
  TIniList* current = List;
  // Positions count from 1. In "Main:Panel:Width" on a document, i goes 1, 6, 12: section Main,
  // object Panel, then the five characters of Width as the item.
  int32_t i = 1;
  const int32_t len = int32_t(Path.size());
  // 2. Every segment followed by a separator names a section or an object.
  while (current && i <= len) {
    size_t sep = Path.find(Separator, size_t(i - 1));
    if (sep == String::npos) break;
    int32_t j = int32_t(sep) + 1;
    int32_t segLen = j - i;
    auto* doc = dynamic_cast<TIniFile*>(current);
    // Only a document without an owner looks for sections; every other list, including the section
    // just found, looks for objects.
    if (doc && !current->Owner) {
      TIniList* section = FindChildRange<TIniSection>(doc, Path, i, segLen);
      if (!section && Create) section = doc->ForceSection(Path.substr(size_t(i - 1), size_t(segLen)));
      // May be nil when the section is missing and Create is off; the loop then stops and step 3
      // answers nil.
      current = section;
    } else {
      TIniObject* obj = segLen > 0 ? FindChildRange<TIniObject>(current, Path, i, segLen) : current->FirstObject();
      if (!obj) {
        if (!Create) return nullptr;
        Ref<TIniObject> made = TIniObject::Create(current, String(), String());
        if (segLen > 0) made->SetName(Path.substr(size_t(i - 1), size_t(segLen)));
        // The pointer outlives the local reference because the parent list holds its own.
        obj = made.Get();
      }
      current = obj;
    }
    // Steps over the separator. A path that ends with one leaves i beyond len, so "Main:" answers
    // the section itself, and an empty path answers List.
    i = j + 1;
  }
  // 3. The last segment names an item of any kind.
  if (!current || i > len) return current;
  int32_t segLen = len - i + 1;
  TIniItem* item = FindChildRange<TIniItem>(current, Path, i, segLen);
  if (!item && Create) {
    TByteString bytes;
    WideToByteString(bytes, Path, i, segLen);
    // What is created at the end is always a plain key item, even though the search before it also
    // accepts objects and sections.
    item = ForceItemBytes(current, bytes, 0, kByteStrAll);
  }
  return item;
}

String ReadString(TIniList* List, const String& Key, const String& Default) {
  TIniItem* item = FindItem(List, Key);
  return item ? GetString(item) : Default;
}

bool ReadBool(TIniList* List, const String& Key, bool Default) { return GetBool(FindItem(List, Key), Default); }

void WriteString(TIniList* List, const String& Key, const String& AValue) { SetString(ForceItem(List, Key), AValue); }

// ---- Typed accessors ------------------------------------------------------------------

TByteString GetBytes(const TIniItem* Item) { return Item ? Item->Value : TByteString(); }

String GetString(const TIniItem* Item) { return Item ? Utf8ToWideReplacing(Item->Value.Bytes()) : String(); }

void SetString(TIniItem* Item, const String& S) {
  if (Item) WideToByteString(Item->Value, S);
}

int32_t GetInteger(const TIniItem* Item, int32_t Default) {
  return Item ? ByteStrToIntDef(Item->Value, Default) : Default;
}

namespace {
template <class F>
void SetBuilt(TIniItem* Item, F Insert) {
  if (!Item) return;
  TByteStringBuilder b;
  Insert(b);
  // Value is replaced in one step once the text is complete.
  b.GetResult(Item->Value);
}
}  // namespace

void SetInteger(TIniItem* Item, int32_t V) {
  SetBuilt(Item, [&](TByteStringBuilder& b) { b.InsertInt(-1, V); });
}

int64_t GetInt64(const TIniItem* Item, int64_t Default) {
  return Item ? ByteStrToInt64Def(Item->Value, Default) : Default;
}

void SetInt64(TIniItem* Item, int64_t V) {
  SetBuilt(Item, [&](TByteStringBuilder& b) { b.InsertInt64(-1, V); });
}

double GetFloat(const TIniItem* Item, double Default) {
  return Item ? ByteStrToFloatDef(Item->Value, Default) : Default;
}

void SetFloat(TIniItem* Item, double V) {
  SetBuilt(Item, [&](TByteStringBuilder& b) { b.InsertFloat(-1, V, kSetFloatDigits); });
}

bool GetBool(const TIniItem* Item, bool Default) {
  // The length test makes "true", "01" and " 1" unreadable, so they answer Default.
  if (!Item || Item->Value.Length() != 1) return Default;
  uint8_t c = Item->Value[0];
  return c == '1' ? true : c == '0' ? false : Default;
}

void SetBool(TIniItem* Item, bool V) {
  if (Item) Item->Value = TByteString(std::string_view(V ? "1" : "0"));
}

int32_t GetEnum(const TIniItem* Item, std::span<const String> Names, bool IgnoreCase, int32_t Default) {
  if (!Item) return Default;
  for (size_t i = 0; i < Names.size(); ++i) {
    const String& n = Names[i];
    int32_t c = IgnoreCase ? ByteStrCompareWideText(Item->Value, n) : ByteStrCompareWide(Item->Value, n);
    if (c == 0) return int32_t(i);
  }
  return Default;
}

void GetList(const TIniItem* Item, TCommaList& List, uint8_t Separator) {
  if (Item)
    List.Init(Item->Value, Separator);
  else
    List.Init(TByteString(), ',');
}

// ---- Escaped one-line form --------------------------------------------------------------

namespace {
constexpr uint8_t kBackslash = '\\';
constexpr uint8_t kEscapedLineEnd[2] = {'\\', 'n'};
}  // namespace

// Calls the inherited WriteBytes by its class name; a virtual call would come back here and double
// the added backslashes again.
void TValueTextSaver::WriteBytes(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) {
  if (Offset < 0) Offset = 0;
  int64_t avail = int64_t(Bytes.size()) - Offset;
  if (avail <= 0 || Count <= 0) return;
  if (Count > avail) Count = int32_t(avail);
  int32_t from = Offset;
  const int32_t end = Offset + Count;
  for (int32_t p = Offset; p < end; ++p) {
    // Testing single bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // higher, so none can look like a backslash.
    if (Bytes[size_t(p)] != kBackslash) continue;
    // The run up to and including the backslash, then one more.
    TTextSaver::WriteBytes(Bytes, from, p + 1 - from);
    // For the bytes a\b the first call writes a\, this one repeats the \, and the tail call writes
    // b.
    TTextSaver::WriteBytes(Bytes, p, 1);
    from = p + 1;
  }
  TTextSaver::WriteBytes(Bytes, from, end - from);
}

void TValueTextSaver::WriteString(const String& S, int32_t Start, int32_t Count) {
  TClampedRange r = ClampRange(S.size(), Start, Count);
  int32_t from = int32_t(r.Offset);
  const int32_t end = int32_t(r.Offset + r.Count);
  for (int32_t p = from; p < end; ++p) {
    if (S[size_t(p)] != u'\\') continue;
    TTextSaver::WriteString(S, from + 1, p + 1 - from);
    TTextSaver::WriteBytes(std::span<const uint8_t>(&kBackslash, 1), 0, 1);
    from = p + 1;
  }
  TTextSaver::WriteString(S, from + 1, end - from);
}

// Written through the inherited method, because the override would double the backslash and turn
// the line end into plain text.
void TValueTextSaver::NewLine() { TTextSaver::WriteBytes(std::span<const uint8_t>(kEscapedLineEnd), 0, 2); }

void EncodeIniValue(TByteString& Result, const String& S) {
  TByteDynArray out;
  out.reserve(S.size() + 8);
  const size_t n = S.size();
  for (size_t i = 0; i < n; ++i) {
    WideChar c = S[i];
    // Two line-end characters count as one only if they differ: CR LF gives one backslash "n", LF
    // LF gives two, and CR LF CR also gives two.
    if (c == u'\r' || c == u'\n') {
      // CR LF and LF CR are one line end.
      if (i + 1 < n && (S[i + 1] == u'\r' || S[i + 1] == u'\n') && S[i + 1] != c) ++i;
      out.push_back('\\');
      out.push_back('n');
    } else if (c == u'\\') {
      out.push_back('\\');
      out.push_back('\\');
    } else if (c < 32) {
      // Tabs and other control characters are dropped.
    } else if (c < 0x80) {
      out.push_back(uint8_t(c));
    } else if (c < 0x800) {
      // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
      out.push_back(uint8_t(0xC0 | (c >> 6)));
      out.push_back(uint8_t(0x80 | (c & 0x3F)));
    } else {
      out.push_back(uint8_t(0xE0 | (c >> 12)));
      out.push_back(uint8_t(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(uint8_t(0x80 | (c & 0x3F)));
    }
  }
  Result = TByteString(std::move(out));
}

int32_t DecodeIniValueBuffer(const TByteString& Value, std::span<uint8_t> Buffer, int32_t Start, int32_t Count) {
  if (Start < 0) Start = 0;
  Count = ByteStrClampCount(Value, Start, Count);
  const int32_t end = Start + std::max(Count, 0);
  const size_t room = Buffer.size();
  size_t out = 0;
  auto put = [&](uint8_t b) {
    // Counting goes on when Buffer is full, so the answer can exceed its size and tells how much
    // room is needed.
    if (out < room) Buffer[out] = b;
    ++out;
  };
  for (int32_t p = Start; p < end; ++p) {
    uint8_t c = Value[size_t(p)];
    if (c != kBackslash) {
      put(c);
      continue;
    }
    // On a malformed escape the bytes decoded so far are already in Buffer, so its content is of
    // no use after -1.
    if (p + 1 >= end) return -1;
    uint8_t next = Value[size_t(++p)];
    if (next == kBackslash) {
      put(kBackslash);
    } else if (next == 'n') {
      // Each encoded line end comes back as CR LF, whichever form the text had before encoding:
      // a\nb, four bytes, decodes to a, CR, LF, b.
      put(13);
      put(10);
    } else {
      return -1;
    }
  }
  return int32_t(out);
}

// Value is read to its end before Result is assigned, so both may be the same string. An empty
// range and a malformed escape give the same empty result.
void DecodeIniValueBytes(TByteString& Result, const TByteString& Value, int32_t Start, int32_t Count) {
  if (Start < 0) Start = 0;
  Count = ByteStrClampCount(Value, Start, Count);
  // Every escape decodes to at most its own length.
  TByteDynArray buffer(size_t(std::max(Count, 0)));
  int32_t n = DecodeIniValueBuffer(Value, buffer, Start, Count);
  if (n <= 0) {
    Result = TByteString();
    return;
  }
  buffer.resize(size_t(n));
  Result = TByteString(std::move(buffer));
}

void DecodeIniValue(String& Result, const TByteString& Value) {
  TByteString bytes;
  DecodeIniValueBytes(bytes, Value, 0, kByteStrAll);
  Result = Utf8ToWideReplacing(bytes.Bytes());
}
