#include "ui/platform/winClipbrd.h"

#include <cstring>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "foundation/strings/kvCaseFolding.h"
#include "graphics/pictures/kvImage.h"
#include "platform/kernel/osGlobalMemory.h"
#include "platform/kernel/osKernel.h"
#include "platform/window/osClipboard.h"

TClipboard* WinClipboard = nullptr;

namespace {

os::HWND ApplicationWindow() {
  auto* App = dynamic_cast<TCustomWinApplication*>(Application);
  return App ? App->GetHandle() : nullptr;
}

// Locks a global block for the span of a scope.
class TGlobalLock {
 public:
  explicit TGlobalLock(os::HGLOBAL H) : FHandle(H), FData(H ? os::GlobalLock(H) : nullptr) {}
  ~TGlobalLock() {
    if (FData) os::GlobalUnlock(FHandle);
  }
  TGlobalLock(const TGlobalLock&) = delete;
  TGlobalLock& operator=(const TGlobalLock&) = delete;
  const char16_t* Chars() const { return static_cast<const char16_t*>(FData); }
  char16_t* WritableChars() const { return static_cast<char16_t*>(FData); }
  // Characters in the block.
  size_t Units() const { return FData ? os::GlobalSize(FHandle) / 2 : 0; }

 private:
  os::HGLOBAL FHandle;
  void* FData;
};

// Closes the clipboard at the end of a scope whose Open succeeded.
class TOpened {
 public:
  explicit TOpened(TClipboard* C) : FClip(C), FOpen(C->Open()) {}
  ~TOpened() {
    if (FOpen) FClip->Close();
  }
  TOpened(const TOpened&) = delete;
  TOpened& operator=(const TOpened&) = delete;
  explicit operator bool() const { return FOpen; }

 private:
  TClipboard* FClip;
  bool FOpen;
};

}  // namespace

Ref<TClipboard> TClipboard::Create() {
  Ref<TClipboard> C = New<TClipboard>();
  C->Setup();
  C->Notifier = TClipbrdNotifier::Create();
  C->Notifier->OnChange = TClipbrdNotify::Of<&TClipboard::NotifierChanged>(C.Get());
  return C;
}

void TClipboard::NotifierChanged(TClipbrdNotifier*) { CheckChanged(); }

bool TClipboard::Open() {
  OpenDenied = false;
  if (OpenCount == 0) {
    OpenWindow = ApplicationWindow();
    if (!os::OpenClipboard(OpenWindow)) {
      OpenDenied = os::GetLastError() == os::ERROR_ACCESS_DENIED;
      OpenWindow = nullptr;
      return false;
    }
    Emptied = false;
  }
  ++OpenCount;
  return true;
}

void TClipboard::Close() {
  if (OpenCount <= 0) return;
  if (--OpenCount == 0) {
    os::CloseClipboard();
    OpenWindow = nullptr;
  }
}

void TClipboard::Clear() {
  if (!Open()) return;
  os::EmptyClipboard();
  Close();
}

void TClipboard::EnsureEmptied() {
  if (OpenCount > 0 && !Emptied) {
    Clear();
    Emptied = true;
  }
}

void TClipboard::GetText(String& Text) {
  Text.clear();
  TOpened O(this);
  if (!O) return;
  TGlobalLock L(os::GetClipboardData(os::CF_UNICODETEXT));
  if (!L.Chars()) return;
  // Up to the terminating zero, never past the block.
  size_t N = 0;
  while (N < L.Units() && L.Chars()[N] != 0) ++N;
  Text.assign(L.Chars(), N);
}

void TClipboard::SetTextBuffer(const char16_t* Chars, int32_t Length) {
  TOpened O(this);
  if (!O) return;
  if (Length < 0) Length = 0;
  os::HGLOBAL H = os::GlobalAlloc(os::GMEM_MOVEABLE | os::GMEM_SHARE, size_t(Length) * 2 + 2);
  if (!H) return;
  {
    TGlobalLock L(H);
    if (Length > 0) std::memcpy(L.WritableChars(), Chars, size_t(Length) * 2);
    L.WritableChars()[Length] = 0;
  }
  Clear();
  // The clipboard owns the block once it took it.
  if (!os::SetClipboardData(os::CF_UNICODETEXT, H)) os::GlobalFree(H);
}

void TClipboard::PutText(const String& Text) { SetTextBuffer(Text.data(), int32_t(Text.size())); }

bool TClipboard::TextStartsWith(const String& Text, bool IgnoreCase) {
  TOpened O(this);
  if (!O || !os::IsClipboardFormatAvailable(os::CF_UNICODETEXT)) return false;
  TGlobalLock L(os::GetClipboardData(os::CF_UNICODETEXT));
  if (!L.Chars()) return false;
  const size_t N = Text.size();
  // A terminating zero (or the block's end) before N characters: too short.
  for (size_t I = 0; I < N; ++I)
    if (I >= L.Units() || L.Chars()[I] == 0) return false;
  if (!IgnoreCase) return std::memcmp(L.Chars(), Text.data(), N * 2) == 0;
  return SameTextFolded(String(L.Chars(), N), Text);
}

// Pictures have no clipboard format on this platform.
void TClipboard::PutImage(TImage*) {}

Ref<TImage> TClipboard::GetImage() { return nullptr; }

uint32_t TClipboard::GetSequenceNumber() { return os::GetClipboardSequenceNumber(); }

void TClipboard::Dispose() {
  Notifier = nullptr;
  if (Clipboard == this) Clipboard = nullptr;
  if (WinClipboard == this) WinClipboard = nullptr;
  TClipbrd::Dispose();
}

void InitWinClipbrd() {
  DoneWinClipbrd();
  Clipboard = WinClipboard = TClipboard::Create().Detach();
}

void DoneWinClipbrd() {
  if (Clipboard) {
    TClipbrd* C = Clipboard;
    Clipboard = nullptr;
    if (WinClipboard == C) WinClipboard = nullptr;
    Free(C);
  }
}
