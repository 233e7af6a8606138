// The wide-string list `TStringList`: a sortable list of `TStringItem`s (text
// and a data object the item does not own). An entry may be missing (nil)
// from the moment SetCount or Insert makes room for it until its first read;
// missing items order before present ones and match only the empty key.
//
// Case-sensitive lists compare UTF-16 code units ordinally; case-insensitive
// ones compare through the case-folded comparison of the string utilities.
// A sorted list keeps duplicates. Reads outside the list answer nil, "" or
// -1. Not thread-safe.
#pragma once

#include <cstdint>

#include "foundation/lists/kvLists.h"
#include "foundation/lists/kvSort.h"
#include "foundation/runtime/SysObj.h"

class TStringItem : public TRefObject {
  KV_CLASS(TStringItem)
  virtual void SetText(const String& S) { Text = S; }
  virtual void SetData(TObject* AData) { Data = AData; }
  // Copies Text and Data of another item.
  virtual void Assign(TStringItem* Source);

  String Text;
  TObject* Data = nullptr;
};

// The string-list interface, on the list's own reference count.
class IStringList : public IInterface {
 public:
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t N) = 0;
  // Frees the items (the list's ClearItems).
  virtual void Clear() = 0;
  virtual int32_t Add(const String& S) = 0;
  virtual bool Insert(int32_t Index, const String& S) = 0;
  virtual void Delete(int32_t Index) = 0;
  // Takes the texts of another list (the list's AssignIntf).
  virtual void Assign(IStringList* Source) = 0;
  virtual String GetString(int32_t Index) = 0;
  virtual void SetString(int32_t Index, const String& S) = 0;

 protected:
  ~IStringList() = default;
};

class TStringList : public TSorter, public IStringList {
  KV_CLASS(TStringList)
  TStringList();

  // IInterface, on the object's own count.
  os::HRESULT QueryInterface(const TGUID& iid, void** out) override { return TRefObject::QueryInterface(iid, out); }
  int32_t AddRef() override { return TRefObject::AddRef(); }
  int32_t Release() override { return TRefObject::Release(); }

  int32_t GetCount() override;
  int32_t Compare(int32_t I, int32_t J) override;
  // Key is a String.
  int32_t CompareKey(const void* Key, int32_t I) override;
  void Exchange(int32_t I, int32_t J) override;
  void Sort() override;
  // The range is clamped to 0..Count-1.
  void SortRange(int32_t Lo, int32_t Hi) override;

  // The item factory (Index is there for overrides).
  virtual TStringItem* NewItem(int32_t Index);
  virtual bool SameString(const String& A, const String& B);
  virtual int32_t CompareStrings(const String& A, const String& B);
  // Frees the items beyond N and makes every new entry a missing item.
  void SetCount(int32_t N) override;
  // The item at Index, created when missing; nil outside the list.
  virtual TStringItem* GetItem(int32_t Index);
  String GetString(int32_t Index) override;
  // Sets the text of the item at Index (nothing outside the list), then
  // sorts when sorted.
  void SetString(int32_t Index, const String& S) override;
  virtual void ClearItems();
  // With FreeData, every present item's data object is detached and then
  // released or freed; then the items go.
  virtual void Clear(bool FreeData);
  void Clear() override { ClearItems(); }
  virtual void Assign(TStringList* Source);
  void Assign(IStringList* Source) override { AssignIntf(Source); }
  virtual void AssignIntf(IStringList* Source);
  virtual void AddStrings(TStringList* Source);
  virtual void AddStringsIntf(IStringList* Source);
  int32_t Add(const String& S) override;
  virtual int32_t AddData(const String& S, TObject* Data);
  bool Insert(int32_t Index, const String& S) override;
  // Removes the entry; the data object stays alive.
  void Delete(int32_t Index) override;
  // Removes the entry and answers its data object (nil for a missing item).
  virtual TObject* ExtractData(int32_t Index);
  virtual int32_t IndexOf(const String& S);
  // These hide TSorter's untyped Find and FindRange, so a text literal can
  // never pass as an untyped key.
  virtual bool Find(const String& S, int32_t& Index);
  // The range is clamped to 0..Count-1.
  virtual bool FindRange(const String& S, int32_t Lo, int32_t Hi, int32_t& Index);

  TObject* GetData(int32_t Index);
  void SetSorted(bool Value);
  void SetCaseInsensitive(bool Value);
  bool Sorted() const { return FSorted; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  TList* Items() const { return FItems.Get(); }
  IStringList* Intf() { return this; }

 protected:
  void Dispose() override;

 private:
  TStringItem* RawItem(int32_t Index) const { return static_cast<TStringItem*>(FItems->Get(Index)); }
  // Grows by N missing entries; answers the first new index and sets N to
  // the number of entries added.
  int32_t AppendMissing(int32_t& N);

  Ref<TList> FItems;
  bool FCaseInsensitive = false;
  bool FSorted = false;
};
