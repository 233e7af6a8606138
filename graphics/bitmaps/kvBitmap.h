// The bitmap family's root, `TDirectBitmap` (one allocation per row, one
// typed row array chosen by the pixel size), and the process-wide factory
// chain `DefBitmapClass` through which every bitmap whose kind may vary is
// made. Each graphics module that adds a bitmap class puts a link in front of
// the chain at start-up and passes on what it does not make; this module
// installs the last link, `DirectBitmapFactory`.
//
// Every check here is an assertion (a programming error). Bitmaps are not
// locked; one thread uses a bitmap at a time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorTypes.h"
#include "graphics/geometry/kvRectUtils.h"

// Progress from 0.0 to 1.0; False asks the pixel loop to stop. Called once
// per row by long pixel loops and once more with 1.0 at their end.
using TLoadCallBack = TMethod<bool(float)>;

// A class reference of the bitmap family: the class and its parent, so that
// factories can ask whether a requested class is one of their class's
// ancestors and callers whether a bitmap is an instance of a class.
struct TBitmapClassRec {
  const char* Name;
  const TBitmapClassRec* Parent;
};
using TBitmapClass = const TBitmapClassRec*;

// True when Class is Ancestor or derives from it.
bool ClassInheritsFrom(TBitmapClass Class, TBitmapClass Ancestor);

// Gives a bitmap class its class reference; put it first in the class body
// instead of KV_CLASS.
#define KV_BITMAP_CLASS(Name, Parent)                                        \
  KV_CLASS(Name)                                                             \
  static TBitmapClass Class() {                                              \
    static const TBitmapClassRec rec{#Name, Parent::Class()};                \
    return &rec;                                                             \
  }                                                                          \
  TBitmapClass ClassRef() const override { return Class(); }

// The widest row a bitmap may have: pixel reads answer their byte counts as
// 32-bit integers.
inline constexpr int64_t MaxBitmapRowBytes = INT32_MAX;

// Raises the project's exception for memory that cannot be had.
[[noreturn]] void RaiseBitmapOutOfMemory();

class TBitmap : public TRefObject {
  KV_CLASS(TBitmap)
  static TBitmapClass Class() {
    static const TBitmapClassRec rec{"TBitmap", nullptr};
    return &rec;
  }
  virtual TBitmapClass ClassRef() const { return Class(); }

  int32_t Width = 0;
  int32_t Height = 0;
  TPixelFormat* PixelFormat = nullptr;  // shared, not owned
  TLoadCallBack Callback;

  TPoint Size() const { return TPoint{Width, Height}; }

  // A new bitmap of the same class, size and format with the same pixels and
  // call-back; nil when no link of the chain makes this class.
  virtual Ref<TBitmap> Clone();
  // Copies Count pixels of row Y from column X, in the bitmap's own format,
  // into Buffer from byte Offset; answers the number of bytes copied.
  virtual int32_t GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) = 0;
  // The typed forms, Offset counting elements; each only for its pixel size.
  virtual void GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual void GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual void GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) = 0;
  virtual void GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) = 0;

  // The call-back's answer, or True when none is set.
  bool DoProgress(float Progress);
};

using TFColorLine = std::vector<TFColor>;
using TFColorALine = std::vector<TFColorA>;

// The rows of a direct bitmap: one block of Height × Width elements, row Y a
// span into it. One allocation per bitmap, whatever its width, so that the
// allocator takes the whole block back when the bitmap goes rather than
// keeping freed rows of every size it met.
template <class T>
class TPixelRows {
 public:
  using Row = std::span<T>;

  // Height rows of Width elements, all zero with Zero, else as the allocator
  // hands them out; False when the memory cannot be had.
  bool Allocate(size_t Height, size_t Width, bool Zero) {
    Rows.clear();
    Block.reset();
    const size_t count = Height * Width;
    if (count > 0) {
      void* p = Zero ? std::calloc(count, sizeof(T)) : std::malloc(count * sizeof(T));
      if (!p) return false;
      Block.reset(static_cast<T*>(p));
    }
    Rows.resize(Height);
    for (size_t y = 0; y < Height; ++y) Rows[y] = Row(Block.get() + y * Width, Width);
    return true;
  }
  // The first row's first element; the rows follow one another.
  T* data() const { return Block.get(); }
  size_t size() const { return Rows.size(); }
  bool empty() const { return Rows.empty(); }
  Row& operator[](size_t Y) { return Rows[Y]; }
  const Row& operator[](size_t Y) const { return Rows[Y]; }
  auto begin() { return Rows.begin(); }
  auto end() { return Rows.end(); }
  auto begin() const { return Rows.begin(); }
  auto end() const { return Rows.end(); }

 private:
  struct TFree {
    void operator()(T* P) const { std::free(P); }
  };
  std::unique_ptr<T, TFree> Block;
  std::vector<Row> Rows;
};

using TFColorRow = std::span<TFColor>;
using TFColorARow = std::span<TFColorA>;

class TDirectBitmap : public TBitmap {
  KV_BITMAP_CLASS(TDirectBitmap, TBitmap)
  // Exactly one is allocated, by the format's BytesPerPixel: 1 Pixels8,
  // 2 Pixels16, 3 Pixels24, 4 Pixels32, any other size Pixels8 with
  // Width × BytesPerPixel bytes a row. Indexed [row][column]; the rows lie
  // one after another in one block.
  TPixelRows<uint8_t> Pixels8;
  TPixelRows<uint16_t> Pixels16;
  TPixelRows<TFColor> Pixels24;
  TPixelRows<TFColorA> Pixels32;

  // Width, Height ≥ 1 and a format (assertions); contents zero, or with
  // Zero False undefined, for a caller that writes every pixel.
  static Ref<TDirectBitmap> Create(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, bool Zero = true);

  int32_t GetPixels(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels8(std::span<uint8_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels16(std::span<uint16_t> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels24(std::span<TFColor> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;
  void GetPixels32(std::span<TFColorA> Buffer, int32_t Offset, int32_t X, int32_t Y, int32_t Count) override;

  // Copies Source's pixels from SrcPos into DestRect, clipped, converting the
  // format when it differs. Reports no progress.
  virtual void CopyRect(const TRect& DestRect, TBitmap* Source, const TPoint& SrcPos);
  void CopyFrom(TBitmap* Source);
  // Fills R clipped to the bitmap with Color in this bitmap's pixel layout.
  void FillRect(const TRect& R, TFColorA Color);
  // Row Y plus X × BytesPerPixel.
  uint8_t* PixelAddress(int32_t X, int32_t Y);

 private:
  void Allocate(bool Zero);
  template <class T>
  void TypedRead(const TPixelRows<T>& Rows, std::span<T> Buffer, int32_t Offset, int32_t X, int32_t Y,
                 int32_t Count, const char* Name);
};

// The factory chain: a bitmap of the size, format and class (nil: any
// class), initialised from Source when given; nil when no link makes it.
using TBitmapFactory = Ref<TBitmap> (*)(int32_t Width, int32_t Height, TPixelFormat* PixelFormat,
                                        TBitmapClass BitmapClass, TBitmap* Source, const TLoadCallBack& Callback);
extern TBitmapFactory DefBitmapClass;

// Makes TDirectBitmap (and its ancestors; not for a nil class); the last link.
Ref<TBitmap> DirectBitmapFactory(int32_t Width, int32_t Height, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                                 TBitmap* Source, const TLoadCallBack& Callback);

// Source converted through the chain. PixelFormat nil means Source's format,
// an empty Callback Source's call-back.
Ref<TBitmap> ConvertBitmap(TBitmap* Source, TPixelFormat* PixelFormat, TBitmapClass BitmapClass,
                           const TLoadCallBack& Callback);
// True when PixelFormat is nil or the bitmap's format, and BitmapClass is nil
// or a class the bitmap is an instance of.
bool BitmapMatches(TBitmap* Bitmap, TPixelFormat* PixelFormat, TBitmapClass BitmapClass);
// Clips a W × H copy from (SX, SY) of a source of SrcSize to (DX, DY) of a
// destination of DestSize; True when something remains.
bool ClipCopyRects(int32_t& DX, int32_t& DY, int32_t& W, int32_t& H, int32_t& SX, int32_t& SY, const TPoint& DestSize,
                   const TPoint& SrcSize);
// The width and height of a rectangle, saturated to the 32-bit range.
int32_t RectWidth32(const TRect& R);
int32_t RectHeight32(const TRect& R);

// Asks the system for the pages of rows FirstRow to FirstRow + Rows - 1 of
// Bitmap (clipped to it) at once, for a caller about to write them in a
// large fresh bitmap: much cheaper than meeting each page's first-touch
// fault on the way. Changes no pixel; does nothing for a few rows' worth of
// bytes (below kPrefetchMinBytes) or when the system cannot.
inline constexpr size_t kPrefetchMinBytes = 256 * 1024;
void PrefetchRows(TDirectBitmap* Bitmap, int32_t FirstRow, int32_t Rows);

// Module start-up: DefBitmapClass := DirectBitmapFactory.
void InitKvBitmap();
