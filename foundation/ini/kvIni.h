// The structured text document tree: sections ("[Name]"), key lines
// ("name=value"), nested typed blocks ("object Name:Type" ... "end"), raw
// lines and blank lines, held in memory in text order. Show projects, the
// show container's index, styles, skins, the resource pack's index and the
// language catalogue are all read through it.
//
// Contents
//   items and lists     TIniItem, TIniList, TIniObject, TIniSection, TIniFile
//   object lists        TObjectList, TSectionList
//   lookups             FindItem ... FindPath, ForcePath (free functions)
//   typed accessors     GetBytes ... GetList (free functions)
//   value text          EncodeIniValue, DecodeIniValue*, TValueTextSaver
//
// Names and values stay UTF-8 bytes as they stood in the text; accessors turn
// them into numbers, flags and strings on request and answer the caller's
// default for a missing item or an unreadable value. Every lookup and
// accessor below that takes an item or list pointer accepts nil and then
// answers nil, the default or nothing, so calls chain without checks:
//   GetInteger(FindItem(Ini->FindSection(u"Main"), u"Width"), 640)
//
// A list owns one reference of each child. Lookups by name go through a
// lazily built hash index whose chains run in descending index order, so the
// last of several items of one name is found first. Names compare ignoring
// case (ASCII letters and simple case folding).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "foundation/ini/kvIniInterfaces.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kvByteStringLists.h"

class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;

// One line: a key item (Name not empty), a raw line (only Value) or a blank
// line (neither).
class TIniItem : public TTextWriter {
  KV_CLASS(TIniItem)
  TIniList* Owner = nullptr;    // nil while detached
  int32_t Index = 0;            // position in Owner's items; 0 while detached
  TIniItem* HashNext = nullptr;  // next entry of the owner's bucket chain
  TByteString Name;
  TByteString Value;

  void SaveTo(TTextSaver* Saver) override { SaveToIndent(Saver, 0); }
  virtual void SaveToIndent(TTextSaver* Saver, int32_t Indent);
  // True when Item is this list or lies below it; False for plain items.
  virtual bool Contains(TIniItem* Item);
  // Called by the owner after insertion (True) and before removal (False).
  virtual void SetAttached(bool Attached);
  // A new detached copy (lists copy their whole subtree).
  virtual Ref<TIniItem> Clone();
  // True for a key item: Name is not empty. Lists answer False.
  virtual bool IsValue();

  // Takes the item out of its owner and hands over the owner's reference
  // (nil when the item was detached).
  Ref<TIniItem> Detach();

  // The name as a string (malformed UTF-8 sequences become U+FFFD).
  String GetName() const;
  // Renaming keeps the item's place; the index and lists follow.
  void SetName(const String& S);
  void SetNameBytes(const TByteString& Bytes);

 protected:
  void Dispose() override;

 private:
  friend class TIniList;
  TIniItem* DetachRaw();
};

class TObjectList;
class TSectionList;

// An item that holds child items in order.
class TIniList : public TIniItem {
  KV_CLASS(TIniList)
  std::vector<TIniItem*> Items;  // the children; capacity 16 first, then doubling
  int32_t Count = 0;
  std::vector<TIniItem*> Buckets;  // chain heads of the name index, or empty
  int32_t NamedCount = 0;          // children with a non-empty name
  int32_t KeyCount = 0;            // every key item has an index below it
  Ref<TObjectList> Objects;        // the object children, nil until the first

  bool Contains(TIniItem* Item) override;
  Ref<TIniItem> Clone() override;
  bool IsValue() override { return false; }
  // A new empty detached list of the same kind.
  virtual Ref<TIniList> CreateEmpty();
  virtual void Clear();
  // Clear, then clones of a list source's children, or a plain item's text
  // parsed as lines; nil leaves the list empty.
  virtual void Assign(TIniItem* Source);

  // Inserts Item at Index (moving it from any owner); False when Item is nil,
  // Index is outside 0..Count or the list would end up inside itself. The
  // list takes a reference of a detached item and keeps the moved one's.
  bool Insert(int32_t Index, TIniItem* Item);
  // Insert at Count: the index, or -1 when refused.
  int32_t Add(TIniItem* Item);
  // The removed item, detached, with the list's reference; nil when Index is
  // outside the children.
  Ref<TIniItem> Remove(int32_t Index);

  // The size of the name index (built here when missing); 0 when no child is
  // named.
  int32_t BucketCount();

  void SaveItems(TTextSaver* Saver, int32_t Indent);
  // Clones of Source's children added in order.
  void AddClones(TIniList* Source);

  // The first object child (nil when none) and the one after Child, which
  // must be a child of this list.
  TIniObject* FirstObject();
  TIniObject* NextObject(TIniObject* Child);

 protected:
  void Dispose() override;

 private:
  friend class TIniItem;
  // Takes the child at Index out without touching references.
  TIniItem* TakeOut(int32_t Index);
  void LinkIntoChain(TIniItem* Item);
  void UnlinkFromChain(TIniItem* Item);
  void ReleaseChildren();
};

// An "object Name:Type" block; Value holds the type name.
class TIniObject : public TIniList {
  KV_CLASS(TIniObject)
  int32_t ObjectIndex = 0;  // position in Owner's Objects

  // Name and type from strings; with an owner the object places itself
  // right after the owner's last object, or at KeyCount when it has none.
  static Ref<TIniObject> Create(TIniList* AOwner, const String& AName, const String& ATypeName);

  void SaveToIndent(TTextSaver* Saver, int32_t Indent) override;
  void SetAttached(bool Attached) override;
  Ref<TIniList> CreateEmpty() override;
};

// A "[Name]" section of a document.
class TIniSection : public TIniList {
  KV_CLASS(TIniSection)
  int32_t SectionIndex = 0;  // position in the document's Sections

  // An empty section; AddBlankLine gives it one blank-line item.
  static Ref<TIniSection> Create(bool AddBlankLine);

  void SaveToIndent(TTextSaver* Saver, int32_t Indent) override;
  void SetAttached(bool Attached) override;
  Ref<TIniList> CreateEmpty() override;
};

// The document: its own children are the lines before the first section
// header, then the sections.
class TIniFile : public TIniSection {
  KV_CLASS(TIniFile)
  Ref<TSectionList> Sections;

  static Ref<TIniFile> Create();

  void SaveToIndent(TTextSaver* Saver, int32_t Indent) override;
  Ref<TIniList> CreateEmpty() override;
  void Clear() override;
  void Assign(TIniItem* Source) override;

  // An empty Name answers the document itself.
  TIniSection* FindSection(const String& SectionName);
  // Appends a section with a blank line when it is missing.
  TIniSection* ForceSection(const String& SectionName);

  String ReadString(const String& Section, const String& Key, const String& Default);
  int32_t ReadInteger(const String& Section, const String& Key, int32_t Default);
  double ReadFloat(const String& Section, const String& Key, double Default);
  bool ReadBool(const String& Section, const String& Key, bool Default);
  void WriteString(const String& Section, const String& Key, const String& Value);
  void WriteInteger(const String& Section, const String& Key, int32_t Value);

  // Loading empties the document first and answers False (document empty)
  // for a nil stream, an unopened file, a text of 128 MiB or more, a short
  // read, a section name that is not UTF-8 or nesting deeper than
  // kMaxIniNesting. Lines never fail otherwise. MaxLines (0 or more) makes
  // a text of more lines fail too, TooManyLines (when given) telling so.
  bool LoadFromStream(TStream* Stream, int32_t MaxLines = -1, bool* TooManyLines = nullptr);
  bool LoadFromFile(const String& FileName);
  // False for a nil stream or when writing raised (output written before
  // stays); files start with EF BB BF, every line ends with CR LF.
  bool SaveToStream(TStream* Stream, bool WriteBOM);
  bool SaveToFile(const String& FileName);
  // The document as one escaped line (backslashes doubled, line ends as
  // backslash "n"), and back. Loading takes MaxLines, TooManyLines as
  // LoadFromStream does, and Lines (when given) the lines it read.
  bool SaveToValueText(TByteString& Text);
  bool LoadFromValueText(const TByteString& Text, int32_t MaxLines = -1, bool* TooManyLines = nullptr,
                         int32_t* Lines = nullptr);

 protected:
  void Dispose() override;
};

// The object children of one list (or the sections of a document), in
// index order. Holds no references: the list's items own the children.
class TObjectList : public TRefObject {
  KV_CLASS(TObjectList)
  std::vector<TIniList*> Items;  // capacity 8 first, then doubling
  int32_t Count = 0;

  void InsertEntry(TIniList* Entry, int32_t EntryIndex);
  void RemoveEntry(int32_t Pos, TIniList* Entry);
  // The place where an entry with Index belongs, counted from the end.
  int32_t PlaceOf(int32_t Index) const;

 protected:
  virtual void SetEntryIndex(TIniList* Entry, int32_t Pos);
  virtual const char* MismatchText() const { return "TIniObject.ObjectIndex mismatch"; }
  virtual int32_t EntryIndex(TIniList* Entry) const;
};

class TSectionList : public TObjectList {
  KV_CLASS(TSectionList)

 protected:
  void SetEntryIndex(TIniList* Entry, int32_t Pos) override;
  const char* MismatchText() const override { return "TIniSection.SectionIndex mismatch"; }
  int32_t EntryIndex(TIniList* Entry) const override;
};

// Enumeration: 0 / nil for a nil list or an index outside 0..Count-1.
int32_t GetCount(const TObjectList* List);
TIniObject* GetObject(const TObjectList* List, int32_t Index);
TIniSection* GetSection(const TSectionList* List, int32_t Index);

// ---- Lookups (nil list: nil) ---------------------------------------------------

// The key item of that name (the last one); nil for an empty name.
TIniItem* FindItem(TIniList* List, const String& Name);
// The same for a name given as a range of UTF-8 bytes (from 0, clamped).
TIniItem* FindItemBytes(TIniList* List, const TByteString& Bytes, int32_t Start, int32_t Count);
// The key item named Name followed by the decimal text of N ("pinfo", 3).
TIniItem* FindItemN(TIniList* List, const String& Name, int32_t N);
// The same, creating a key item at KeyCount when no item of exactly class
// TIniItem has the name.
TIniItem* ForceItem(TIniList* List, const String& Name);
TIniItem* ForceItemBytes(TIniList* List, const TByteString& Bytes, int32_t Start, int32_t Count);
TIniItem* ForceItemN(TIniList* List, const String& Name, int32_t N);

// The child of class C (or derived) with that name; the range form takes
// S[Start..Start+Count-1] (from 1, clamped; an empty range finds nothing).
TIniItem* FindChildOfClass(TIniList* List, const String& S, int32_t Start, int32_t Count,
                           bool (*IsClass)(TIniItem*));
template <class C>
C* FindChildRange(TIniList* List, const String& S, int32_t Start, int32_t Count) {
  return static_cast<C*>(FindChildOfClass(List, S, Start, Count,
                                          [](TIniItem* I) { return dynamic_cast<C*>(I) != nullptr; }));
}
template <class C>
C* FindChild(TIniList* List, const String& Name) {
  return FindChildRange<C>(List, Name, 1, int32_t(Name.size()));
}

// The object child of that name with the highest index; with TypeName also
// its type must match (both ignoring case).
TIniObject* FindObject(TIniList* List, const String& Name);
TIniObject* FindObjectOfType(TIniList* List, const String& Name, const String& TypeName);

// Walks Path by Separator: on a document the first segment names a section,
// then objects (an empty segment: the first object), and the last segment an
// item of any kind. Create makes what is missing.
TIniItem* FindPath(TIniList* List, const String& Path, WideChar Separator, bool Create);
inline TIniItem* ForcePath(TIniList* List, const String& Path) { return FindPath(List, Path, u':', true); }

String ReadString(TIniList* List, const String& Key, const String& Default);
bool ReadBool(TIniList* List, const String& Key, bool Default);
// Nothing for a nil list or an empty key.
void WriteString(TIniList* List, const String& Key, const String& Value);

// ---- Typed accessors (nil item: the default, or nothing) -------------------------

TByteString GetBytes(const TIniItem* Item);
// Value decoded from UTF-8; malformed sequences become U+FFFD.
String GetString(const TIniItem* Item);
void SetString(TIniItem* Item, const String& S);
// Blanks (bytes 8 and 32), one sign, decimal digits to the end, in range.
int32_t GetInteger(const TIniItem* Item, int32_t Default);
void SetInteger(TIniItem* Item, int32_t V);
int64_t GetInt64(const TIniItem* Item, int64_t Default);
void SetInt64(TIniItem* Item, int64_t V);
double GetFloat(const TIniItem* Item, double Default);
// Fixed point with 16 decimals, trailing zeros (and a bare point) removed.
void SetFloat(TIniItem* Item, double V);
// Exactly "1" is True and "0" False.
bool GetBool(const TIniItem* Item, bool Default);
void SetBool(TIniItem* Item, bool V);
// The index of the first name equal to the value.
int32_t GetEnum(const TIniItem* Item, std::span<const String> Names, bool IgnoreCase, int32_t Default);
// A comma list over the value split at Separator (nil: an empty text, ",").
void GetList(const TIniItem* Item, TCommaList& List, uint8_t Separator);

// ---- Escaped one-line form -------------------------------------------------------

// Collects the escaped form: one more backslash after every backslash, and
// backslash "n" for each line end.
class TValueTextSaver : public TBytesTextSaver {
  KV_CLASS(TValueTextSaver)
  void WriteString(const String& S, int32_t Start, int32_t Count) override;
  void NewLine() override;
  void WriteBytes(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) override;
  using TTextSaver::WriteBytes;
};

// S in escaped UTF-8: backslash doubled, CR, LF, CR LF and LF CR as
// backslash "n", other units below 32 dropped.
void EncodeIniValue(TByteString& Result, const String& S);
// Decodes Value[Start..Start+Count-1] (from 0, clamped) into Buffer and
// answers the decoded length, or -1 for a backslash followed by anything but
// a backslash or "n" (or at the end). Bytes past Buffer are counted, not
// written.
int32_t DecodeIniValueBuffer(const TByteString& Value, std::span<uint8_t> Buffer, int32_t Start, int32_t Count);
// The decoded bytes of a range; empty for a malformed escape.
void DecodeIniValueBytes(TByteString& Result, const TByteString& Value, int32_t Start, int32_t Count);
// The decoded string (malformed UTF-8 becomes U+FFFD); empty for a
// malformed escape.
void DecodeIniValue(String& Result, const TByteString& Value);

// Decodes UTF-8 bytes, each malformed sequence as U+FFFD; valid input gives
// exactly what the strict decoder gives.
String Utf8ToWideReplacing(std::span<const uint8_t> Bytes);
