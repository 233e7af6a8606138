// The objects behind GDI handles, shared by the device-context code
// (osGdi.cpp) and the font code (osFont.cpp) of the layer. Not for callers
// outside platform/gdi.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/gdi/osGdi.h"
#include "platform/kernel/osHandles.h"

namespace os::gdi {

// A run of pixels described by its layout; the source and target of copies.
struct PixelPlane {
  uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;  // absolute
  bool bottomUp = true;
  int bitCount = 0;
  int64_t pitch = 0;
  DWORD masks[3] = {0, 0, 0};  // red, green, blue at 16 and 32 bits

  uint8_t* Row(int y) const { return bits + (bottomUp ? height - 1 - y : y) * pitch; }
};

// Guards selections of objects into DCs and the DCs' text state.
std::mutex& GdiLock();

class DibObject : public KernelObject {
 public:
  ~DibObject() override { std::free(plane.bits); }
  PixelPlane plane;
  int selections = 0;  // DCs that have it selected, under GdiLock
};

// The part of a font object the DC code needs; the font code derives it.
class FontObjectBase : public KernelObject {
 public:
  int selections = 0;  // DCs that have it selected, under GdiLock
};

inline constexpr int kTransparent = 1;
inline constexpr int kOpaque = 2;

class BrushObject : public KernelObject {
 public:
  COLORREF color = 0;
  bool shared = false;  // a system colour's brush, never deleted
};

class DcObject : public KernelObject {
 public:
  bool screen = false;
  HWND window = nullptr;  // a window DC draws into this window
  HBITMAP bitmap = nullptr;
  std::shared_ptr<DibObject> dib;
  // Text state, under GdiLock.
  HGDIOBJ font = nullptr;  // NULL: the DC's default font
  std::shared_ptr<FontObjectBase> fontObject;
  COLORREF textColor = 0x000000;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = kOpaque;
};

// The handle of the font a DC has before any is selected (the message
// font's family at a cell height of 16 pixels); never deleted.
HGDIOBJ StockFontHandle();

// SystemParametersInfo's SPI_GETNONCLIENTMETRICS (a NONCLIENTMETRICS at
// data).
BOOL GetNonClientMetrics(void* data);

// The screen's vertical resolution in dots per inch (the monitors area's:
// VESPERINE_DPI, default 96).
int ScreenDpi();

}  // namespace os::gdi
