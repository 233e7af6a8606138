#include "ui/platform/winClipbrd.h"

#include <cstring>
#include <vector>

#include "foundation/app/kvApplication.h"
#include "foundation/app/winApplication.h"
#include "foundation/strings/kvCaseFolding.h"
#include "graphics/bitmaps/kvBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/pictures/png/SysPngUtils.h"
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

// Pictures travel as PNG files and, for readers without PNG, as BMP files.
os::UINT PngFormat() {
  static const os::UINT Format = os::RegisterClipboardFormatW(u"image/png");
  return Format;
}

os::UINT BmpFormat() {
  static const os::UINT Format = os::RegisterClipboardFormatW(u"image/bmp");
  return Format;
}

void PutLE(std::vector<uint8_t>& Out, size_t At, uint32_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Out[At + size_t(I)] = uint8_t(Value >> (8 * I));
}

// A BMP file of a 32-bit bitmap: the file header, a 40-byte information
// header (32 bits, no compression, rows bottom-up) and the pixels in blue,
// green, red, alpha order. Empty when the file would pass 4 GiB.
std::vector<uint8_t> EncodeBmp32(TDirectBitmap* Bitmap) {
  constexpr size_t kHeaders = 14 + 40;
  const uint64_t Pixels = uint64_t(Bitmap->Width) * uint64_t(Bitmap->Height) * 4;
  if (kHeaders + Pixels > 0xFFFFFFFFu) return {};
  std::vector<uint8_t> Out(kHeaders + size_t(Pixels));
  Out[0] = 'B';
  Out[1] = 'M';
  PutLE(Out, 2, uint32_t(Out.size()), 4);
  PutLE(Out, 10, uint32_t(kHeaders), 4);
  PutLE(Out, 14, 40, 4);
  PutLE(Out, 18, uint32_t(Bitmap->Width), 4);
  PutLE(Out, 22, uint32_t(Bitmap->Height), 4);
  PutLE(Out, 26, 1, 2);   // planes
  PutLE(Out, 28, 32, 2);  // bits per pixel
  PutLE(Out, 34, uint32_t(Pixels), 4);
  uint8_t* P = Out.data() + kHeaders;
  for (int32_t Y = Bitmap->Height - 1; Y >= 0; --Y)
    for (int32_t X = 0; X < Bitmap->Width; ++X) {
      const TFColorA C = Bitmap->Pixels32[size_t(Y)][size_t(X)];
      *P++ = C.B;
      *P++ = C.G;
      *P++ = C.R;
      *P++ = C.A;
    }
  return Out;
}

// Sets Bytes as the clipboard's data of Format; False when refused.
bool PutBytes(os::UINT Format, const std::vector<uint8_t>& Bytes) {
  if (Bytes.empty()) return false;
  os::HGLOBAL H = os::GlobalAlloc(os::GMEM_MOVEABLE | os::GMEM_SHARE, Bytes.size());
  if (!H) return false;
  std::memcpy(os::GlobalLock(H), Bytes.data(), Bytes.size());
  os::GlobalUnlock(H);
  // The clipboard owns the block once it took it.
  if (os::SetClipboardData(Format, H)) return true;
  os::GlobalFree(H);
  return false;
}

// The clipboard's data of Format decoded as a picture file named Name; nil
// when the format is not there or its bytes are no readable picture.
Ref<TImage> ReadPicture(os::UINT Format, const String& Name) {
  if (!os::IsClipboardFormatAvailable(Format)) return nullptr;
  os::HGLOBAL H = os::GetClipboardData(Format);
  const void* Data = H ? os::GlobalLock(H) : nullptr;
  if (!Data) return nullptr;
  TByteString Bytes(std::span<const uint8_t>(static_cast<const uint8_t*>(Data), os::GlobalSize(H)));
  os::GlobalUnlock(H);
  Ref<TImage> Image = LoadImageFromBytes(Bytes, Name);
  if (Image && (Image->Params.Size.X < 1 || Image->Params.Size.Y < 1)) return nullptr;
  return Image;
}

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

void TClipboard::PutImage(TImage* Image) {
  TBitmap* Level0 = Image ? Image->GetBitmap() : nullptr;
  if (!Level0 || Level0->Width < 1 || Level0->Height < 1) return;
  // Where pictures cannot go the clipboard keeps what it holds.
  if (!os::CanSetClipboardFormat(PngFormat())) return;
  Ref<TBitmap> Converted = ConvertBitmap(Level0, pfA8R8G8B8, TDirectBitmap::Class(), TLoadCallBack());
  auto* Direct = dynamic_cast<TDirectBitmap*>(Converted.Get());
  if (!Direct) return;
  TOpened O(this);
  if (!O) return;
  EnsureEmptied();
  bool Put = PutBytes(PngFormat(), EncodePngRgba(Direct, 6));
  Put = PutBytes(BmpFormat(), EncodeBmp32(Direct)) || Put;
  if (Put) ImageName = Image->Params.Name;
}

// A PNG picture when the clipboard offers one, else a BMP picture.
Ref<TImage> TClipboard::GetImage() {
  TOpened O(this);
  if (!O) return nullptr;
  if (Ref<TImage> Image = ReadPicture(PngFormat(), u"clipboard.png")) return Image;
  return ReadPicture(BmpFormat(), u"clipboard.bmp");
}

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
