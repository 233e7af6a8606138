// GDI device contexts and bitmaps, the part the picture code needs: DIB
// sections as zeroed plain memory described by a BITMAPINFO, memory device
// contexts with one selected bitmap, a process-wide measuring "screen" DC,
// same-size copies between DIB-backed DCs, and single pixels of compatible
// bitmaps.
//
// Window DCs (GetDC(hwnd), BeginPaint) draw into the window at once: BitBlt,
// StretchDIBits and FillRect show their rectangle on a surface window and
// answer FALSE on a window a 3D device presents into. Window DCs belong to
// the UI thread. The screen is taken to be 32 bits deep.
// Handles come from the kernel handle table (generation-counted, never 0).
// Memory DCs work on any thread; one DC is used by one thread at a time.
#pragma once

#include "platform/osTypes.h"
#include "platform/window/osWindow.h"

namespace os {

using HDC = HANDLE;
using HBITMAP = HANDLE;
using HGDIOBJ = HANDLE;
using COLORREF = DWORD;  // 0x00BBGGRR

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // > 0: rows bottom-up; < 0: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

// The header followed by its colour table (or masks); callers that keep a
// full table declare their own record with room for 256 entries. The table
// starts biSize bytes after the header's start.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// A BITMAPINFO with room for a full 256-entry colour table.
struct BITMAPINFO256 {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];

  const BITMAPINFO* Get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr int BITSPIXEL = 12;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16; }
inline constexpr BYTE GetRValue(COLORREF c) { return BYTE(c); }
inline constexpr BYTE GetGValue(COLORREF c) { return BYTE(c >> 8); }
inline constexpr BYTE GetBValue(COLORREF c) { return BYTE(c >> 16); }

// A section of zeroed memory for 1, 4, 8, 16, 24 or 32 bits with BI_RGB (or
// BI_BITFIELDS at 16 and 32 bits); *bits receives its pixels. NULL with
// ERROR_INVALID_PARAMETER for a header it cannot hold, ERROR_NOT_ENOUGH_MEMORY
// when the memory cannot be had. dc, section and offset are not used.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// A 32-bit section of w × h for dc's screen (the only depth here).
HBITMAP CreateCompatibleBitmap(HDC dc, int w, int h);

// A memory DC without a bitmap (dc is not used).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Selects a bitmap into a memory DC, or a font into any DC; answers the
// previously selected one of that kind (for bitmaps NULL when none, for
// fonts the DC's own font), or NULL with an error for a bad handle.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
// Deletes a bitmap, a font or a brush; FALSE (and nothing deleted) while a DC has it
// selected.
BOOL DeleteObject(HGDIOBJ obj);

// A new measuring screen DC for hwnd NULL, else a DC drawing into the
// window's client area; both closed by ReleaseDC.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// Solid brushes. GetSysColorBrush's brushes are shared: deleting one does
// nothing. Where a brush is taken, COLOR_xxx + 1 stands for that colour's.
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int index);
// Fills the rectangle (right and bottom excluded) of a memory or window DC;
// 0 on failure.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The display's colour profile as a file name (platform/gdi/osDisplayProfile.h
// tells where it comes from): the monitor of a window DC, the primary one
// for the screen DC. *size counts characters with the terminating zero;
// without fileName, or when *size is too small, *size becomes the length
// needed and the answer is FALSE with ERROR_INSUFFICIENT_BUFFER. Without a
// profile FALSE with ERROR_NOT_SUPPORTED and *size left alone: callers then
// use sRGB. A call with fileName within a second of a call without one, on
// the same thread and monitor, answers what that one found.
BOOL GetICMProfile(HDC dc, DWORD* size, WCHAR* fileName);
// BITSPIXEL answers 32, LOGPIXELSX and LOGPIXELSY the screen's DPI
// (VESPERINE_DPI, default 96); other indices 0.
int GetDeviceCaps(HDC dc, int index);

// SRCCOPY between DCs with selected bitmaps of 24 or 32 bits (converted
// between them; 24 to 32 leaves alpha 0) or of the same depth. Rectangles
// are clipped to both bitmaps.
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
// Same-size copy from packed DIB bits into dc's bitmap (another size answers
// FALSE); ySrc counts picture rows from the top. Answers the rows copied.
int StretchDIBits(HDC dc, int xDest, int yDest, int destW, int destH, int xSrc, int ySrc, int srcW, int srcH,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

// Pixels of the bitmap selected into a DC (16, 24 or 32 bits); SetPixel
// answers the colour stored, both answer CLR_INVALID outside the bitmap.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC dc, int x, int y);

}  // namespace os
