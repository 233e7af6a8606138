/*
 * Carries GDI calls out on objects behind kernel handles: a DC leads to a selected bitmap's pixel
 * memory, to a window, or to nothing but measuring. Drawing calls look first for a window and send
 * it opaque 32-bit pixels; otherwise they work on the selected bitmap through PixelPlane, whose
 * Row hides the row order. Selecting, releasing and deleting share the selection counts kept in
 * bitmap and font objects, and a count above zero blocks deletion. GdiLock guards those links and
 * counts, not the pixels: drawing runs outside it, on a shared_ptr that keeps the bitmap's memory
 * alive.
 */
#include "platform/gdi/osGdi.h"

#include "platform/gdi/osGdiObjects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/gdi/osFont.h"
#include "platform/window/osMonitors.h"
#include "platform/window/osWindowBackend.h"

namespace os {

namespace gdi {

// Built on first use, so it is ready even for code that runs during static initialisation. The
// mutex is not recursive: a holder must not call anything that takes it again.
std::mutex& GdiLock() {
  static std::mutex lock;
  return lock;
}

int ScreenDpi() { return GetScreenDeviceCaps(LOGPIXELSY); }

}  // namespace gdi

using gdi::BrushObject;
using gdi::DcObject;
using gdi::DibObject;
using gdi::FontObjectBase;
using gdi::PixelPlane;

namespace {

// Sections larger than this are refused, as the system refuses them.
constexpr int64_t kMaxSectionBytes = INT32_MAX;

// Rows are padded to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// units, so 12 bytes. The 64-bit width keeps the product from overflowing for very wide headers.
int64_t PitchFor(int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

bool ValidBitCount(int bitCount) {
  switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

// Fills plane from a header: false when the header is not one a section can
// hold.
bool PlaneFromHeader(PixelPlane& plane, const BITMAPINFO* info) {
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // INT32_MIN is refused because its negation, needed below for top-down pictures, does not fit in
  // 32 bits.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || !ValidBitCount(h.biBitCount)) return false;
  const bool fields = h.biCompression == BI_BITFIELDS;
  if (h.biCompression != BI_RGB && !(fields && (h.biBitCount == 16 || h.biBitCount == 32))) return false;
  plane.width = h.biWidth;
  plane.height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  plane.bottomUp = h.biHeight > 0;
  plane.bitCount = h.biBitCount;
  plane.pitch = PitchFor(plane.width, plane.bitCount);
  if (fields) {
    // Twelve bytes, the red, green and blue masks in that order, are read from behind the header,
    // so a BI_BITFIELDS caller needs a longer record than BITMAPINFO, which has room for only one
    // 4-byte entry.
    const BYTE* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
    std::memcpy(plane.masks, table, sizeof(plane.masks));
  } else if (h.biBitCount == 16) {
    // Without masks of its own a 16-bit picture has five bits per colour, and the top bit is
    // unused.
    plane.masks[0] = 0x7C00, plane.masks[1] = 0x03E0, plane.masks[2] = 0x001F;
  } else {
    plane.masks[0] = 0xFF0000, plane.masks[1] = 0xFF00, plane.masks[2] = 0xFF;
  }
  return plane.pitch * plane.height <= kMaxSectionBytes;
}

std::shared_ptr<DibObject> DibOf(HDC dc) {
  std::shared_ptr<DcObject> obj = HandleObjectAs<DcObject>(dc);
  if (!obj) return nullptr;
  // The lock covers only the copying of the pointer. The caller's copy then keeps the pixels alive
  // even if another bitmap is selected meanwhile.
  std::lock_guard<std::mutex> lock(gdi::GdiLock());
  return obj->dib;
}

// The number of zero bits below the field: 0x03E0 gives 5. The test for a zero mask ends the loop,
// which would otherwise never meet a set bit.
int FieldShift(DWORD mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}
// The length of the run of ones at the field's low end: 0x03E0 shifted down by 5 is 0x1F, so 5. A
// mask with gaps counts only its first run.
int FieldBits(DWORD mask) {
  mask >>= FieldShift(mask);
  int n = 0;
  while (mask & 1) mask >>= 1, ++n;
  return n;
}
// A field value widened to 8 bits (low bits zero, as the system reads them).
BYTE FieldTo8(uint32_t value, DWORD mask) {
  const int bits = FieldBits(mask);
  if (bits == 0) return 0;
  uint32_t v = (value & mask) >> FieldShift(mask);
  // A full five-bit field reads as 31 << 3 = 248, not 255.
  return BYTE(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}
uint32_t FieldFrom8(BYTE value, DWORD mask) {
  const int bits = FieldBits(mask);
  if (bits == 0) return 0;
  // Keeps the highest bits of the value: for five bits 255 >> 3 = 31, and 7 >> 3 = 0. Reading back
  // therefore may give a smaller value than was written.
  uint32_t v = bits >= 8 ? uint32_t(value) << (bits - 8) : uint32_t(value) >> (8 - bits);
  return (v << FieldShift(mask)) & mask;
}

// One pixel as blue, green, red, alpha.
struct Bgra {
  BYTE b, g, r, a;
};

// The caller must have clipped x and y and turned away depths below 16 bits, because the default
// case reads four bytes whatever the depth is.
Bgra ReadPixel(const PixelPlane& p, int x, int y) {
  const uint8_t* row = p.Row(y);
  switch (p.bitCount) {
    case 16: {
      uint16_t v;
      // memcpy needs no alignment, which matters because StretchDIBits reads from a pointer its
      // caller chose.
      std::memcpy(&v, row + x * 2, 2);
      return {FieldTo8(v, p.masks[2]), FieldTo8(v, p.masks[1]), FieldTo8(v, p.masks[0]), 0};
    }
    case 24: return {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0};
    default: return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
  }
}

// Replaces the whole pixel: at 16 bits whatever lies outside the masks becomes 0, and at 32 bits
// the alpha byte becomes c.a. A caller that wants to keep the alpha reads the pixel first, as
// SetPixel does.
void WritePixel(const PixelPlane& p, int x, int y, Bgra c) {
  uint8_t* row = p.Row(y);
  switch (p.bitCount) {
    case 16: {
      const uint16_t v = uint16_t(FieldFrom8(c.r, p.masks[0]) | FieldFrom8(c.g, p.masks[1]) | FieldFrom8(c.b, p.masks[2]));
      std::memcpy(row + x * 2, &v, 2);
      break;
    }
    case 24: row[x * 3] = c.b, row[x * 3 + 1] = c.g, row[x * 3 + 2] = c.r; break;
    default: row[x * 4] = c.b, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.r, row[x * 4 + 3] = c.a; break;
  }
}

// Depths of 16 bits and less are copied only to their own depth, so callers test for equal depths
// separately.
bool Converts(int a, int b) { return (a == 24 || a == 32) && (b == 24 || b == 32); }

// Clips a w × h copy from (sx, sy) of src to (x, y) of dst; false when
// nothing remains.
bool ClipCopy(int& x, int& y, int& w, int& h, int& sx, int& sy, const PixelPlane& dst, const PixelPlane& src) {
  auto clipLow = [&](int& d, int& s, int& len) {
    // Moves both origins together so that pixels keep their partners: d = -3, s = 2, len = 10
    // becomes d = 0, s = 5, len = 7. If s is still negative, the next line raises d, so neither
    // ends below zero.
    if (d < 0) s -= d, len += d, d = 0;
    if (s < 0) d -= s, len += s, s = 0;
  };
  clipLow(x, sx, w);
  clipLow(y, sy, h);
  // An origin past the right edge makes the difference zero or negative, which the final test
  // turns into false.
  w = std::min({w, dst.width - x, src.width - sx});
  h = std::min({h, dst.height - y, src.height - sy});
  return w > 0 && h > 0;
}

// The copy behind BitBlt and StretchDIBits; answers the rows copied.
int CopyPlane(const PixelPlane& dst, int x, int y, int w, int h, const PixelPlane& src, int sx, int sy) {
  if (src.bitCount != dst.bitCount && !Converts(src.bitCount, dst.bitCount)) return 0;
  // Smaller pixels share bytes, and the bytes per pixel computed below would be 0 for them.
  if (src.bitCount < 8) return 0;
  if (!ClipCopy(x, y, w, h, sx, sy, dst, src)) return 0;
  const int bpp = dst.bitCount / 8;
  // Rows count from the top of the picture on both sides, so a bottom-up source lands upright in a
  // top-down target.
  for (int i = 0; i < h; ++i) {
    if (src.bitCount == dst.bitCount) {
      // memmove rather than memcpy, since both planes can be the same bitmap and the two spans of
      // a row may then overlap.
      std::memmove(dst.Row(y + i) + int64_t(x) * bpp, src.Row(sy + i) + int64_t(sx) * bpp, size_t(w) * bpp);
    } else {
      for (int j = 0; j < w; ++j) WritePixel(dst, x + j, y + i, ReadPixel(src, sx + j, sy + i));
    }
  }
  return h;
}

// The window a window DC draws into, or NULL.
HWND WindowOf(HDC dc) {
  std::shared_ptr<DcObject> obj = std::dynamic_pointer_cast<DcObject>(HandleObject(dc));
  return obj ? obj->window : nullptr;
}

// Shows w × h pixels of src from (sx, sy) at (x, y) of a window's client
// area, converted to opaque 0xAARRGGBB.
BOOL DrawPlane(HWND wnd, int x, int y, int w, int h, const PixelPlane& src, int sx, int sy) {
  // Clip to the source; the window clips the rest.
  if (sx < 0) x -= sx, w += sx, sx = 0;
  // The target moves with the source: sy = -2, y = 10, h = 5 becomes y = 12, h = 3, sy = 0.
  if (sy < 0) y -= sy, h += sy, sy = 0;
  w = std::min(w, src.width - sx);
  h = std::min(h, src.height - sy);
  // With nothing left to draw, a GL window is still asked through an empty draw, so that its
  // refusal reaches the caller.
  if (w <= 0 || h <= 0) return IsGLWindow(wnd) ? DrawToWindow(wnd, 0, 0, 0, 0, nullptr, 0) : TRUE;
  std::vector<uint32_t> pixels(size_t(w) * size_t(h));
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const Bgra c = ReadPixel(src, sx + j, sy + i);
      // The source's alpha is ignored, since ReadPixel answers 0 for it at 16 and 24 bits.
      pixels[size_t(i) * size_t(w) + size_t(j)] = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    }
  return DrawToWindow(wnd, x, y, w, h, pixels.data(), w);
}

// Expects a layout that PlaneFromHeader accepted, which bounds the size. The DibObject owns the
// memory as soon as it is allocated, so a failing NewHandle frees it with the object, and *bits
// stays NULL on either failure.
HBITMAP NewSection(const PixelPlane& layout, void** bits) {
  if (bits) *bits = nullptr;
  auto dib = std::make_shared<DibObject>();
  dib->plane = layout;
  dib->plane.bits = static_cast<uint8_t*>(std::calloc(size_t(layout.pitch * layout.height), 1));
  if (!dib->plane.bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HBITMAP h = NewHandle(dib);
  if (h && bits) *bits = dib->plane.bits;
  return h;
}

}  // namespace

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  PixelPlane layout;
  if (usage != DIB_RGB_COLORS || !PlaneFromHeader(layout, info)) {
    if (bits) *bits = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewSection(layout, bits);
}

// A zero width or height fails in CreateDIBSection with ERROR_INVALID_PARAMETER. A positive h
// stores the rows bottom-up.
HBITMAP CreateCompatibleBitmap(HDC, int w, int h) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
}

HDC CreateCompatibleDC(HDC) { return NewHandle(std::make_shared<DcObject>()); }

BOOL DeleteDC(HDC dc) {
  std::shared_ptr<DcObject> obj = HandleObjectAs<DcObject>(dc);
  if (!obj || obj->screen) {
    if (obj) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(gdi::GdiLock());
    // Without giving the counts back, DeleteObject would go on refusing this bitmap and font after
    // the DC is gone.
    if (obj->dib) --obj->dib->selections;
    if (obj->fontObject) --obj->fontObject->selections;
    obj->dib = nullptr;
    obj->bitmap = nullptr;
    obj->fontObject = nullptr;
    obj->font = nullptr;
  }
  return CloseHandle(dc);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
  std::shared_ptr<DcObject> target = HandleObjectAs<DcObject>(dc);
  if (!target) return nullptr;
  // Fonts go into any DC, the screen's too.
  if (std::shared_ptr<FontObjectBase> font = std::dynamic_pointer_cast<FontObjectBase>(HandleObject(obj))) {
    // Fetched before the lock is taken, because GdiLock would deadlock if anything inside the
    // block took it again.
    HGDIOBJ stock = gdi::StockFontHandle();
    std::lock_guard<std::mutex> lock(gdi::GdiLock());
    HGDIOBJ previous = target->font ? target->font : stock;
    // Selecting the font that is already there takes its count from 1 to 0 and back to 1, so it
    // stays correct.
    if (target->fontObject) --target->fontObject->selections;
    ++font->selections;
    target->fontObject = font;
    target->font = obj;
    return previous;
  }
  std::shared_ptr<DibObject> dib = HandleObjectAs<DibObject>(obj);
  if (!dib || target->screen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gdi::GdiLock());
  // The first bitmap gets NULL back with no error set, so NULL alone does not mean failure. There
  // is no stock bitmap to put back: a memory DC lets go of its bitmap when another replaces it or
  // the DC is deleted.
  HGDIOBJ previous = target->bitmap;
  if (target->dib) --target->dib->selections;
  ++dib->selections;
  target->dib = dib;
  target->bitmap = obj;
  return previous;
}

BOOL DeleteObject(HGDIOBJ obj) {
  std::shared_ptr<KernelObject> any = HandleObject(obj);
  // A shared brush answers TRUE but stays open, because GetSysColorBrush keeps its handle and
  // gives it out again.
  if (auto brush = std::dynamic_pointer_cast<BrushObject>(any)) return brush->shared ? TRUE : CloseHandle(obj);
  std::shared_ptr<DibObject> dib = std::dynamic_pointer_cast<DibObject>(any);
  std::shared_ptr<FontObjectBase> font = std::dynamic_pointer_cast<FontObjectBase>(any);
  if (!dib && !font) return FALSE;
  {
    std::lock_guard<std::mutex> lock(gdi::GdiLock());
    if ((dib ? dib->selections : font->selections) > 0) return FALSE;
  }
  return CloseHandle(obj);
}

HDC GetDC(HWND hwnd) {
  if (hwnd) {
    if (!IsWindow(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto dc = std::make_shared<DcObject>();
    dc->window = hwnd;
    return NewHandle(dc);
  }
  // Each call has its own measuring DC, so that threads selecting fonts
  // into "the screen" do not see each other's; ReleaseDC closes it.
  auto screen = std::make_shared<DcObject>();
  screen->screen = true;
  return NewHandle(screen);
}

int ReleaseDC(HWND, HDC dc) {
  std::shared_ptr<DcObject> obj = HandleObjectAs<DcObject>(dc);
  // A memory DC is answered with 0 and stays open; DeleteDC is the call for it.
  if (!obj || (!obj->screen && !obj->window)) return 0;
  {
    std::lock_guard<std::mutex> lock(gdi::GdiLock());
    if (obj->fontObject) --obj->fontObject->selections;
    obj->fontObject = nullptr;
    obj->font = nullptr;
  }
  return CloseHandle(dc) ? 1 : 0;
}

int GetDeviceCaps(HDC dc, int index) {
  if (!HandleObjectAs<DcObject>(dc)) return 0;
  switch (index) {
    case BITSPIXEL: return 32;
    case LOGPIXELSX: case LOGPIXELSY: return GetScreenDeviceCaps(index);
    default: return 0;
  }
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  if (HWND wnd = WindowOf(dst)) {
    std::shared_ptr<DibObject> s = DibOf(src);
    // DrawPlane reads single pixels, which ReadPixel supports from 16 bits up.
    if (!s || rop != SRCCOPY || s->plane.bitCount < 16) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return DrawPlane(wnd, x, y, w, h, s->plane, sx, sy);
  }
  std::shared_ptr<DibObject> d = DibOf(dst), s = DibOf(src);
  if (!d || !s || rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Tested here as well as in CopyPlane, whose 0 can also mean that clipping left nothing, and
  // that counts as success for BitBlt.
  if (!Converts(s->plane.bitCount, d->plane.bitCount) && s->plane.bitCount != d->plane.bitCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CopyPlane(d->plane, x, y, w, h, s->plane, sx, sy);
  return TRUE;
}

int StretchDIBits(HDC dc, int xDest, int yDest, int destW, int destH, int xSrc, int ySrc, int srcW, int srcH,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (HWND wnd = WindowOf(dc)) {
    PixelPlane src;
    if (!bits || usage != DIB_RGB_COLORS || rop != SRCCOPY || destW != srcW || destH != srcH ||
        !PlaneFromHeader(src, info) || src.bitCount < 16) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The cast is needed because PixelPlane has no const form; the copy only reads from src. A
    // bare PixelPlane frees nothing, so the memory stays the caller's.
    src.bits = static_cast<uint8_t*>(const_cast<void*>(bits));
    if (!DrawPlane(wnd, xDest, yDest, destW, destH, src, xSrc, ySrc)) return 0;
    // Counts the rows the source can supply: destH = 10 from ySrc = 95 of 100 rows gives 5. Rows
    // beyond the window's edge still count, while the bitmap path below counts after clipping to
    // the target too.
    return std::max(0, std::min(destH, src.height - ySrc));
  }
  std::shared_ptr<DibObject> d = DibOf(dc);
  PixelPlane src;
  if (!d || !bits || usage != DIB_RGB_COLORS || rop != SRCCOPY || destW != srcW || destH != srcH ||
      !PlaneFromHeader(src, info)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  src.bits = static_cast<uint8_t*>(const_cast<void*>(bits));
  return CopyPlane(d->plane, xDest, yDest, destW, destH, src, xSrc, ySrc);
}

namespace {

// The brush's colour: a brush object, or COLOR_xxx + 1.
bool BrushColor(HBRUSH brush, COLORREF* color) {
  uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  // Values 1 to 31 stand for colour indices 0 to 30, which relies on real brush handles lying
  // above 31.
  if (value > 0 && value <= 31) {
    *color = GetSysColor(int(value) - 1);
    return true;
  }
  std::shared_ptr<BrushObject> b = HandleObjectAs<BrushObject>(brush);
  if (!b) return false;
  *color = b->color;
  return true;
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<BrushObject>();
  brush->color = color & 0xFFFFFF;
  return NewHandle(brush);
}

HBRUSH GetSysColorBrush(int index) {
  static std::mutex lock;
  static HBRUSH brushes[32] = {};
  if (index < 0 || index >= 31) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  // Each brush is made on first request and keeps the colour of that moment, whereas COLOR_xxx + 1
  // asks GetSysColor at every use. If NewHandle fails, the slot stays empty and the next call
  // tries again.
  if (!brushes[index]) {
    auto brush = std::make_shared<BrushObject>();
    brush->color = GetSysColor(index);
    brush->shared = true;
    brushes[index] = NewHandle(brush);
  }
  return brushes[index];
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  COLORREF color;
  if (!rect || !BrushColor(brush, &color)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (HWND wnd = WindowOf(dc)) {
    // An empty or inverted rectangle is a success with nothing drawn; the bitmap path reaches the
    // same answer because its loops do not run.
    if (w <= 0 || h <= 0) return 1;
    RECT client{};
    GetClientRect(wnd, &client);
    RECT r{std::max(rect->left, LONG(0)), std::max(rect->top, LONG(0)), std::min(rect->right, client.right),
           std::min(rect->bottom, client.bottom)};
    if (IsRectEmpty(r)) return 1;
    // A window a 3D device presents into takes no GDI pixels: refuse before
    // filling a buffer of its size.
    if (WindowHasDevice(wnd)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Turns 0x00BBGGRR round into 0xAARRGGBB: red, 0x000000FF, becomes 0xFFFF0000.
    const uint32_t argb = 0xFF000000u | uint32_t(GetRValue(color)) << 16 | uint32_t(GetGValue(color)) << 8 | GetBValue(color);
    std::vector<uint32_t> pixels(size_t(r.right - r.left) * size_t(r.bottom - r.top), argb);
    return DrawToWindow(wnd, r.left, r.top, r.right - r.left, r.bottom - r.top, pixels.data(), r.right - r.left) ? 1 : 0;
  }
  std::shared_ptr<DibObject> d = DibOf(dc);
  if (!d || d->plane.bitCount < 16) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int x0 = std::max(0, int(rect->left)), y0 = std::max(0, int(rect->top));
  const int x1 = std::min(d->plane.width, int(rect->right)), y1 = std::min(d->plane.height, int(rect->bottom));
  // Filling a 32-bit bitmap sets its alpha to 0, unlike the opaque pixels sent to a window.
  const Bgra c{GetBValue(color), GetGValue(color), GetRValue(color), 0};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) WritePixel(d->plane, x, y, c);
  return 1;
}

namespace {

// The plane selected into dc when (x, y) lies in it and it has a depth
// whose single pixels this layer reads.
std::shared_ptr<DibObject> PixelTarget(HDC dc, int x, int y) {
  std::shared_ptr<DibObject> d = DibOf(dc);
  if (!d || x < 0 || y < 0 || x >= d->plane.width || y >= d->plane.height || d->plane.bitCount < 16) return nullptr;
  return d;
}

}  // namespace

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  std::shared_ptr<DibObject> d = PixelTarget(dc, x, y);
  if (!d) return CLR_INVALID;
  // Read first so that the alpha of a 32-bit pixel survives the write.
  Bgra c = ReadPixel(d->plane, x, y);
  c.b = GetBValue(color), c.g = GetGValue(color), c.r = GetRValue(color);
  WritePixel(d->plane, x, y, c);
  // Read again because 16-bit storage drops low bits: 255 in a five-bit field is answered as 248.
  c = ReadPixel(d->plane, x, y);
  return RGB(c.r, c.g, c.b);
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::shared_ptr<DibObject> d = PixelTarget(dc, x, y);
  // CLR_INVALID cannot be mistaken for a colour, since RGB leaves the top byte 0.
  if (!d) return CLR_INVALID;
  const Bgra c = ReadPixel(d->plane, x, y);
  return RGB(c.r, c.g, c.b);
}

}  // namespace os
