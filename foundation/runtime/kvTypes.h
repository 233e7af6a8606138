// Basic types every module uses: the root object, texts, byte strings, GUIDs,
// method callbacks and the 1-based range clamp of the string operations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/osTypes.h"

// Text in memory: UTF-16. Operations that count positions from 1 take and
// return 1-based positions.
using String = std::u16string;
using WideChar = char16_t;
using TByteDynArray = std::vector<uint8_t>;
using TGUID = os::GUID;
using HRESULT = os::HRESULT;

// Gives a class its name and instance size as the object model reports them.
// Put it first in the class body; it leaves the access at public.
#define KV_CLASS(Name)                                                     \
 public:                                                                   \
  const char* ClassName() const override { return #Name; }                \
  int32_t InstanceSize() const override { return int32_t(sizeof(Name)); }

// The root of every object of the program: plain objects, reference-counted
// objects and exceptions, so that lists can hold any of them.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  virtual const char* ClassName() const { return "TObject"; }
  virtual int32_t InstanceSize() const { return int32_t(sizeof(TObject)); }

  // What Free does with this object: plain objects are deleted,
  // reference-counted ones release one reference.
  virtual void FreeObject() { delete this; }
};

// Frees an object (nil does nothing).
inline void Free(TObject* obj) {
  if (obj) obj->FreeObject();
}

// Frees the object a variable points to and clears the variable first.
template <class T>
void FreeAndNil(T*& obj) {
  T* old = obj;
  obj = nullptr;
  Free(old);
}

// Shared, immutable bytes counted from 0. Copies share one array, so the
// identity of the array is observable; the empty value holds none.
class TByteString {
 public:
  TByteString() = default;
  explicit TByteString(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) FData = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  }
  explicit TByteString(std::string_view text)
      : TByteString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {}
  explicit TByteString(std::vector<uint8_t>&& bytes) {
    if (!bytes.empty()) FData = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  }

  // The shared empty value.
  static const TByteString& Empty() {
    static const TByteString empty;
    return empty;
  }

  size_t Length() const { return FData ? FData->size() : 0; }
  bool IsEmpty() const { return !FData; }
  const uint8_t* Data() const { return FData ? FData->data() : nullptr; }
  uint8_t operator[](size_t i) const { return (*FData)[i]; }
  std::span<const uint8_t> Bytes() const {
    return FData ? std::span<const uint8_t>(*FData) : std::span<const uint8_t>();
  }
  std::string_view View() const {
    return FData ? std::string_view(reinterpret_cast<const char*>(FData->data()), FData->size())
                 : std::string_view();
  }
  // The array behind the value (nullptr when empty); copies answer the same.
  const void* Identity() const { return FData.get(); }

  friend bool operator==(const TByteString& a, const TByteString& b) { return a.View() == b.View(); }

 private:
  std::shared_ptr<const std::vector<uint8_t>> FData;
};

// A range of a text or list after clamping: 0-based offset and count.
struct TClampedRange {
  size_t Offset;
  size_t Count;
};

// Clamps the 1-based range (Start, Count) to data of the given length: a start
// below 1 counts from 1, a count running past the end stops at the end, and a
// negative count or a start past the end gives an empty range.
inline TClampedRange ClampRange(size_t length, int64_t start, int64_t count) {
  if (start < 1) start = 1;
  if (count <= 0 || uint64_t(start) > length) return {length, 0};
  uint64_t avail = length - uint64_t(start - 1);
  return {size_t(start - 1), size_t(std::min<uint64_t>(avail, uint64_t(count)))};
}

// A method callback: an object and a function of it (or a plain function with
// no object). Two callbacks are equal when both parts are; SameFunction
// compares the function alone.
//   auto m = TMethod<void(int)>::Of<&TFoo::Bar>(foo);
//   auto f = TMethod<void(int)>::Of<&PlainFunction>();
template <class Sig>
class TMethod;

template <class R, class... A>
class TMethod<R(A...)> {
 public:
  using Thunk = R (*)(void*, A...);

  TMethod() = default;
  TMethod(std::nullptr_t) {}

  template <auto Fn, class C>
  static TMethod Of(C* obj) {
    TMethod m;
    m.FObject = obj;
    m.FThunk = [](void* o, A... args) -> R { return (static_cast<C*>(o)->*Fn)(std::forward<A>(args)...); };
    return m;
  }

  template <auto Fn>
  static TMethod Of() {
    TMethod m;
    m.FThunk = [](void*, A... args) -> R { return Fn(std::forward<A>(args)...); };
    return m;
  }

  bool Assigned() const { return FThunk != nullptr; }
  explicit operator bool() const { return Assigned(); }
  void* Object() const { return FObject; }
  bool SameFunction(const TMethod& other) const { return FThunk == other.FThunk; }

  R operator()(A... args) const { return FThunk(FObject, std::forward<A>(args)...); }

  friend bool operator==(const TMethod& a, const TMethod& b) {
    return a.FObject == b.FObject && a.FThunk == b.FThunk;
  }

 private:
  void* FObject = nullptr;
  Thunk FThunk = nullptr;
};
