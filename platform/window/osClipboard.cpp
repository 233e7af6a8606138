#include "platform/window/osClipboard.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/osGlobalMemory.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/text/osText.h"
#include "platform/window/osWindow.h"
#include "platform/window/osX11Selection.h"

namespace os {

namespace {

struct ClipboardState {
  bool open = false;
  HWND owner = nullptr;
  // The in-process text, used while SDL video is not running.
  bool hasText = false;
  std::u16string text;
  // The blocks the clipboard owns: the one given by SetClipboardData and
  // the one last answered by GetClipboardData.
  HGLOBAL setBlock = nullptr;
  HGLOBAL getBlock = nullptr;
  // The blocks of registered formats set since the clipboard was emptied.
  std::vector<HGLOBAL> dataBlocks;
};

constexpr UINT kFirstRegisteredFormat = 0xC000;
// Registered format names, index = format - kFirstRegisteredFormat; kept
// for the process's life like the system's table.
std::vector<std::u16string> gFormatNames;

ClipboardState gClip;
// Starts above 0 so that a caller's "last seen - 1" never wraps to it.
std::atomic<DWORD> gSequence{1};

void RequireUI() {
  DWORD ui = GetUIThread();
  if (ui != 0 && ui != GetCurrentThreadId())
    RaiseLayerAssertion("clipboard call outside the UI thread", __FILE__, __LINE__);
}

bool SdlVideo() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

void FreeBlock(HGLOBAL& block) {
  if (block) GlobalFree(block);
  block = nullptr;
}

// SDL's text set. SDL may keep the ownership it asks for in its
// connection's output buffer: a round trip on that connection sends it, so
// that the server has it before any request of ours (a read through the
// selection service, an offer of a picture).
void SetSdlText(const std::string& utf8) {
  SDL_SetClipboardText(utf8.c_str());
  SDL_HasClipboardText();
}

void StoreText(const std::u16string& text) {
  if (SdlVideo()) {
    SetSdlText(Utf16ToUtf8(text));
  } else {
    gClip.text = text;
    gClip.hasText = true;
  }
}

// Registered formats travel through the X11 selection while SDL video runs
// on X11, and text is read through it; the service starts on first use.
bool SelectionAvailable() {
  if (!SdlVideo()) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  return x11sel::Start();
}

// While a read of the selection waits: the text we copy is offered by SDL's
// window, which answers only while the UI thread pumps SDL's events.
void ServeSdlSelection() { SDL_PumpEvents(); }

// The start of the selection's text in UTF-8, at most maxBytes; empty for
// none.
std::string ReadSelectionText(size_t maxBytes) {
  std::vector<uint8_t> bytes;
  if (!x11sel::ReadStart("UTF8_STRING", maxBytes, bytes, &ServeSdlSelection)) return {};
  return std::string(bytes.begin(), bytes.end());
}

// Longer text is cut to kMaxClipboardTextUnits, never between the halves
// of a surrogate pair.
void CutText(std::u16string& text) {
  if (text.size() <= kMaxClipboardTextUnits) return;
  size_t n = kMaxClipboardTextUnits;
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  text.resize(n);
}

bool HasText() {
  if (!SdlVideo()) return gClip.hasText;
  if (SelectionAvailable()) return !ReadSelectionText(1).empty();
  return SDL_HasClipboardText() == SDL_TRUE;
}

// The clipboard's text; false when it holds none. Text from the display is
// read only as far as kMaxClipboardTextUnits take in UTF-8 (at most four
// bytes each): the rest of a longer text is never read.
bool ReadText(std::u16string& text) {
  if (!SdlVideo()) {
    if (!gClip.hasText) return false;
    text = gClip.text;
  } else if (SelectionAvailable()) {
    const std::string utf8 = ReadSelectionText(kMaxClipboardTextUnits * 4);
    if (utf8.empty()) return false;
    text = Utf8ToUtf16(utf8);
  } else {
    // Other video drivers: SDL reads the whole text.
    if (SDL_HasClipboardText() != SDL_TRUE) return false;
    char* utf8 = SDL_GetClipboardText();
    text = utf8 ? Utf8ToUtf16(utf8) : std::u16string();
    SDL_free(utf8);
  }
  CutText(text);
  return true;
}

// The MIME type of a registered format; empty for any other.
std::string FormatMime(UINT format) {
  if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= gFormatNames.size()) return {};
  return Utf16ToUtf8(gFormatNames[format - kFirstRegisteredFormat]);
}

void FreeDataBlocks() {
  for (HGLOBAL& block : gClip.dataBlocks) FreeBlock(block);
  gClip.dataBlocks.clear();
}

bool RequireOpen() {
  if (gClip.open) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

BOOL OpenClipboard(HWND wnd) {
  RequireUI();
  gClip.open = true;
  gClip.owner = wnd;
  return TRUE;
}

BOOL CloseClipboard() {
  RequireUI();
  if (!RequireOpen()) return FALSE;
  gClip.open = false;
  gClip.owner = nullptr;
  return TRUE;
}

BOOL EmptyClipboard() {
  RequireUI();
  if (!RequireOpen()) return FALSE;
  FreeBlock(gClip.setBlock);
  FreeBlock(gClip.getBlock);
  FreeDataBlocks();
  x11sel::Withdraw();
  if (SdlVideo()) {
    SetSdlText("");
  } else {
    gClip.text.clear();
    gClip.hasText = false;
  }
  RaiseClipboardSequence();
  return TRUE;
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string text(name);
  for (size_t i = 0; i < gFormatNames.size(); ++i)
    if (gFormatNames[i] == text) return kFirstRegisteredFormat + UINT(i);
  gFormatNames.push_back(text);
  return kFirstRegisteredFormat + UINT(gFormatNames.size() - 1);
}

BOOL IsClipboardFormatAvailable(UINT format) {
  RequireUI();
  if (format == CF_UNICODETEXT) return HasText() ? TRUE : FALSE;
  const std::string mime = FormatMime(format);
  if (mime.empty() || !SelectionAvailable()) return FALSE;
  for (const std::string& target : x11sel::Targets())
    if (target == mime) return TRUE;
  return FALSE;
}

namespace {

// A clipboard-owned block holding Bytes, the one answered last.
HGLOBAL AnswerBlock(const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  if (size > 0) {
    void* p = GlobalLock(block);
    std::memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  FreeBlock(gClip.getBlock);
  gClip.getBlock = block;
  return block;
}

HGLOBAL GetRegisteredData(UINT format) {
  const std::string mime = FormatMime(format);
  if (mime.empty() || !SelectionAvailable()) return nullptr;
  std::vector<uint8_t> bytes;
  if (!x11sel::Read(mime, bytes) || bytes.empty()) return nullptr;
  return AnswerBlock(bytes.data(), bytes.size());
}

HGLOBAL SetRegisteredData(UINT format, HGLOBAL mem) {
  const std::string mime = FormatMime(format);
  if (mime.empty() || !SelectionAvailable()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const size_t size = GlobalSize(mem);
  if (size > x11sel::MaxBytes()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* p = static_cast<const uint8_t*>(GlobalLock(mem));
  if (!p) return nullptr;
  std::vector<uint8_t> bytes(p, p + size);
  GlobalUnlock(mem);
  if (!x11sel::Offer(mime, std::move(bytes))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  gClip.dataBlocks.push_back(mem);
  RaiseClipboardSequence();
  return mem;
}

}  // namespace

HGLOBAL GetClipboardData(UINT format) {
  RequireUI();
  if (!RequireOpen()) return nullptr;
  if (format != CF_UNICODETEXT) return GetRegisteredData(format);
  std::u16string text;
  if (!ReadText(text)) return nullptr;
  return AnswerBlock(text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL mem) {
  RequireUI();
  if (!RequireOpen()) return nullptr;
  if (format != CF_UNICODETEXT) return SetRegisteredData(format, mem);
  const size_t size = GlobalSize(mem);
  auto* p = static_cast<const WCHAR*>(GlobalLock(mem));
  if (!p) return nullptr;
  // The text ends at the first zero, or at the end of the block.
  size_t n = 0;
  const size_t units = size / sizeof(WCHAR);
  while (n < units && p[n] != 0) ++n;
  std::u16string text(p, n);
  GlobalUnlock(mem);
  StoreText(text);
  if (gClip.setBlock != mem) FreeBlock(gClip.setBlock);
  gClip.setBlock = mem;
  RaiseClipboardSequence();
  return mem;
}

BOOL CanSetClipboardFormat(UINT format) {
  RequireUI();
  if (format == CF_UNICODETEXT) return TRUE;
  return !FormatMime(format).empty() && SelectionAvailable() ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber() { return gSequence.load(); }

void RaiseClipboardSequence() { gSequence.fetch_add(1); }

namespace test {
void ResetClipboard() {
  FreeBlock(gClip.setBlock);
  FreeBlock(gClip.getBlock);
  FreeDataBlocks();
  x11sel::Stop();
  gClip = ClipboardState();
  // SDL video may outlive the case that started it (another user of SDL
  // keeps it up): the display's clipboard is emptied as well.
  if (SdlVideo()) SDL_SetClipboardText("");
}
}  // namespace test

}  // namespace os
