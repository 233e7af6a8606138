#include "platform/window/osClipboard.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/kernel/osGlobalMemory.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osThreads.h"
#include "platform/kernel/text/osText.h"
#include "platform/window/osWindow.h"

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
};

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

void StoreText(const std::u16string& text) {
  if (SdlVideo()) {
    SDL_SetClipboardText(Utf16ToUtf8(text).c_str());
  } else {
    gClip.text = text;
    gClip.hasText = true;
  }
}

bool HasText() {
  if (SdlVideo()) return SDL_HasClipboardText() == SDL_TRUE;
  return gClip.hasText;
}

std::u16string ReadText() {
  if (!SdlVideo()) return gClip.text;
  char* utf8 = SDL_GetClipboardText();
  std::u16string text = utf8 ? Utf8ToUtf16(utf8) : std::u16string();
  SDL_free(utf8);
  return text;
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
  if (SdlVideo()) {
    SDL_SetClipboardText("");
  } else {
    gClip.text.clear();
    gClip.hasText = false;
  }
  RaiseClipboardSequence();
  return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  RequireUI();
  return format == CF_UNICODETEXT && HasText() ? TRUE : FALSE;
}

HGLOBAL GetClipboardData(UINT format) {
  RequireUI();
  if (!RequireOpen()) return nullptr;
  if (format != CF_UNICODETEXT || !HasText()) return nullptr;
  std::u16string text = ReadText();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  GlobalUnlock(block);
  FreeBlock(gClip.getBlock);
  gClip.getBlock = block;
  return block;
}

HGLOBAL SetClipboardData(UINT format, HGLOBAL mem) {
  RequireUI();
  if (!RequireOpen()) return nullptr;
  if (format != CF_UNICODETEXT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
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

DWORD GetClipboardSequenceNumber() { return gSequence.load(); }

void RaiseClipboardSequence() { gSequence.fetch_add(1); }

namespace test {
void ResetClipboard() {
  FreeBlock(gClip.setBlock);
  FreeBlock(gClip.getBlock);
  gClip = ClipboardState();
  // SDL video may outlive the case that started it (another user of SDL
  // keeps it up): the display's clipboard is emptied as well.
  if (SdlVideo()) SDL_SetClipboardText("");
}
}  // namespace test

}  // namespace os
