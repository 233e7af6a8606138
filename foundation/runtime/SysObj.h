// The reference-counted base object of nearly every class.
//
// An object starts with one reference, held by its creator. AddRef adds one,
// Free (and Release) drops one; the release that reaches zero runs the
// virtual Dispose once and frees the memory. Every live object sits on one
// process-wide list, from which a leak report can be written.
//
// Construction: constructors only initialise fields and never throw. Make
// objects with New<T>(...), which runs the after-construction step and hands
// back a Ref<T> that owns the creator's reference. A class whose creation does
// work gets a static Create that makes the object with New and then works on
// it: when the work throws, the handle releases the object (one Dispose) and
// the exception travels on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/runtime/kvTypes.h"

// IUnknown's identifier: {00000000-0000-0000-C000-000000000046}.
inline constexpr TGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The standard reference-counting interface.
class IInterface {
 public:
  virtual os::HRESULT QueryInterface(const TGUID& iid, void** out) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IInterface() = default;
};

class TRefObject : public TObject, public IInterface {
  KV_CLASS(TRefObject)
  enum : uint8_t { rfCreated = 1, rfConstructed = 2, rfDisposed = 4 };

  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  uint8_t Flags() const { return FFlags; }
  TRefObject* Prev() const { return FPrev; }
  TRefObject* Next() const { return FNext; }

  // The step after the outermost constructor (New<T> runs it).
  void AfterConstruction();

  // IInterface, on the same count.
  os::HRESULT QueryInterface(const TGUID& iid, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;
  // Adds a reference only while the count is above 0, so an object whose
  // last reference is being released (its Dispose running or about to run)
  // is never revived; answers whether the reference was added.
  bool TryAddRef();

  void FreeObject() override;

  // The live-object list.
  static TRefObject* First();
  static TRefObject* Last();

 protected:
  ~TRefObject() override;

  // Releases what the object owns. Overrides release their own resources
  // first and call the inherited Dispose last. Also runs for objects whose
  // construction failed, so fields may still be nil.
  virtual void Dispose();

  // Frees the memory, only when the count is exactly 0. Classes that defer or
  // keep their memory override it.
  virtual void FreeInstance();

  // Unlinks and deletes an object whatever its state, for objects that a
  // failed check left behind (tests that provoke such checks clean up so).
  static void DiscardInstance(TRefObject* obj);

 private:
  friend void ReleaseReference(TRefObject* obj);
  friend int32_t AddRef(TRefObject* obj);
  friend int32_t Release(TRefObject* obj);
  static void ClassLeaksAdd(TRefObject* obj);
  static void ClassLeaksRemove(TRefObject* obj);

  std::atomic<int32_t> FRefCount{0};
  uint8_t FFlags = 0;
  bool FLinked = false;
  TRefObject* FPrev = nullptr;
  TRefObject* FNext = nullptr;
};

// Adds one reference; 0 for nil.
int32_t AddRef(TRefObject* obj);
// Drops one reference of an object (never nil); at zero the object is
// disposed and freed and 0 is answered.
int32_t Release(TRefObject* obj);
// The path behind Free: drops one reference and disposes at zero.
void ReleaseReference(TRefObject* obj);

// A counted handle. Copies add a reference, destruction frees one.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Shares the object: adds a reference.
  explicit Ref(T* obj) : FObj(obj) { ::AddRef(FObj); }
  Ref(const Ref& other) : FObj(other.FObj) { ::AddRef(FObj); }
  Ref(Ref&& other) noexcept : FObj(std::exchange(other.FObj, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& other) : FObj(other.Get()) { ::AddRef(FObj); }
  template <class U>
  Ref(Ref<U>&& other) noexcept : FObj(other.Detach()) {}
  ~Ref() { Reset(); }

  Ref& operator=(const Ref& other) {
    Ref(other).Swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).Swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller owns (the creator's), without AddRef.
  static Ref Adopt(T* obj) {
    Ref r;
    r.FObj = obj;
    return r;
  }
  // Gives up the reference without freeing it.
  T* Detach() { return std::exchange(FObj, nullptr); }

  void Reset() {
    T* old = std::exchange(FObj, nullptr);
    if (old) ::Free(old);
  }
  void Swap(Ref& other) noexcept { std::swap(FObj, other.FObj); }

  T* Get() const { return FObj; }
  T* operator->() const { return FObj; }
  T& operator*() const { return *FObj; }
  explicit operator bool() const { return FObj != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.FObj == b.FObj; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.FObj == nullptr; }

 private:
  T* FObj = nullptr;
};

// Constructs an object, runs the after-construction step and hands back the
// creator's reference.
template <class T, class... Args>
Ref<T> New(Args&&... args) {
  T* obj = new T(std::forward<Args>(args)...);
  Ref<T> handle = Ref<T>::Adopt(obj);
  obj->AfterConstruction();
  return handle;
}

// The leak report over the live-object list.
struct TClassInfo {
  std::string Name;
  int32_t Count;
  int32_t InstanceSize;
};

// When set, no leak report is made. The program and the tests set it.
extern bool SkipLeakReport;

// The report text of the objects on the list from `first` on: one line per
// class (at most 128), the class met last first, then "..." on overflow.
std::string LeakReportText(TRefObject* first);
// Builds the report from the live-object list and writes it when not empty.
void ReportLeaks();
// Writes the report from `first` on when not empty; answers whether a file
// was written.
bool ReportLeaksFrom(TRefObject* first);
// Writes "memleaks.txt" in the current folder (never through a link) and
// opens it with the desktop's opener; answers whether the opener started
// (False when the file could not be written).
bool WriteLeakFile(const std::string& text);
