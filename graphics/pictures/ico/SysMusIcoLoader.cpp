/*
 * Gives music files a picture: a shared icon with the file's extension blended on near the bottom.
 * The file's contents are never read; only its extension counts, so files with the same one share
 * a single store while it lives. A request finds or makes that store under the cache lock, and the
 * picture itself is composed later, when level 0 is first loaded. The cache holds stores without
 * owning them, so a dying store takes itself out of its slot. SysMusIcoLoaderInit has to run
 * first, as it sets up the lock the other steps take.
 */
#include "graphics/pictures/ico/SysMusIcoLoader.h"

#include <algorithm>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/lists/kvHashUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvByteString.h"
#include "foundation/strings/kxStringUtils.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/kvListUtils.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/text/kvTextProducer2.h"

namespace {

constexpr int32_t kIconSize = 256;
constexpr int32_t kTextBottomGap = 21;
constexpr double kTextHeight = 50.0;
const char16_t* const kNeedPngLoader = u"The PNG picture loader must be part of the program";

// The extension cache: upper-cased extension with its dot → slot; a slot
// holds the living store of its extension or nil. Slots are never reused.
struct TMusIcoCache {
  // Guards Icon, Map and Slots, in requests as well as in disposal.
  TSysLock Lock;
  bool Ready = false;
  Ref<TImage> Icon;
  TIntHashList Map;
  // Plain pointers that hold no reference: the cache alone doesn't keep a store alive.
  std::vector<TMusIcoStore*> Slots;
};

TMusIcoCache& Cache() {
  static TMusIcoCache C;
  return C;
}

String UpperExtension(const String& FileName) {
  String Ext;
  WideUpperCase(Ext, ExtractFileExt(FileName));
  return Ext;
}

// A picture's full bitmap as a new A8R8G8B8 direct bitmap.
Ref<TDirectBitmap> DirectCopy(TImage* Image) {
  TBitmap* Source = Image->GetBitmap();
  KvAssertMsg(Source != nullptr, kNeedPngLoader);
  // The fixed 32-bit format is what lets BlendBitmapAt go through Pixels32 on both bitmaps.
  Ref<TDirectBitmap> Copy = TDirectBitmap::Create(Source->Width, Source->Height, pfA8R8G8B8);
  Copy->CopyFrom(Source);
  return Copy;
}

}  // namespace

// Negative positions are moved to 0 rather than cropping the source's left or top. A 300-pixel
// text centred on a 256-pixel canvas gets X = -22, so it starts at 0 and loses its last 44
// columns. When the position lies beyond Dest, W or H is zero or negative and nothing is drawn.
void BlendBitmapAt(TDirectBitmap* Dest, TDirectBitmap* Source, int32_t X, int32_t Y) {
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  const int32_t W = std::min(Source->Width, Dest->Width - X);
  const int32_t H = std::min(Source->Height, Dest->Height - Y);
  for (int32_t Row = 0; Row < H; ++Row) {
    TFColorARow& D = Dest->Pixels32[size_t(Y + Row)];
    const TFColorARow& S = Source->Pixels32[size_t(Row)];
    for (int32_t Col = 0; Col < W; ++Col) BlendFColorA(D[size_t(X + Col)], S[size_t(Col)]);
  }
}

Ref<TImage> MakeExtensionText(const String& Text) {
  TFontParams Font;
  Font.Face = u"Arial";
  Font.Size = 72;
  Font.Style = 1;
  Ref<TStringList> Lines = New<TStringList>();
  Lines->Add(Text);
  Ref<TVectorText> Vector = CreateSimpleVectorText(Font, Lines.Get());
  if (!Vector) return nullptr;
  Ref<TTextProducer> Producer = New<TTextProducer>();
  Producer->SetText(Vector.Get(), true);
  const float Height = GetVectorTextSize(Vector.Get(), 1.0, 0).Y;
  // Also keeps the scale below from dividing by zero. With a Height of 100 the scale is 0.5, which
  // brings the text to 50.
  if (Height <= 0) return nullptr;
  return RenderVectorText(Producer.Get(), MakeFColorA(98, 98, 98, 255), MakeFColorA(98, 98, 98, 0),
                          kTextHeight / Height);
}

void TMusIcoStore::LoadMipLevel(int32_t Level, TLevelRec& Entry) {
  Entry = TLevelRec{};
  // Other levels keep the blank entry set above.
  if (Level != 0) return;
  if (!Picture) {
    KvAssertMsg(Icon.Get() != nullptr, kNeedPngLoader);
    Ref<TDirectBitmap> Canvas = DirectCopy(Icon.Get());
    String Text = UpperExtension(Params.Name);
    if (!Text.empty() && Text[0] == u'.') Text.erase(0, 1);
    // Nil when the text can't be made; the icon is then shown without it.
    Ref<TImage> TextImage = MakeExtensionText(Text);
    if (TextImage) {
      Ref<TDirectBitmap> TextBitmap = DirectCopy(TextImage.Get());
      // With a canvas 256 high and a text bitmap 50 high, the text starts at row 256 - 50 - 21 =
      // 185.
      BlendBitmapAt(Canvas.Get(), TextBitmap.Get(), (Canvas->Width - TextBitmap->Width) / 2,
                    Canvas->Height - TextBitmap->Height - kTextBottomGap);
    }
    // Detach gives up the local reference, so Canvas must not be used after this. Picture is kept
    // for later loads of the level.
    Picture = TSysDirectWrapper::Create(Canvas.Detach(), true);
  }
  Entry = TLevelRec{Picture.Get(), false, 0};
}

void TMusIcoStore::Dispose() {
  {
    // The slot is emptied under the lock that requests hold while they read it, so none of them
    // can pick up the pointer once this store is gone.
    TScopedLock Lock(Cache().Lock);
    TMusIcoCache& C = Cache();
    // A newer store may already hold the slot when this one was found dying
    // by a request that ran while its last reference went.
    if (SlotIndex >= 0 && size_t(SlotIndex) < C.Slots.size() && C.Slots[size_t(SlotIndex)] == this) {
      C.Slots[size_t(SlotIndex)] = nullptr;
    }
  }
  Icon = nullptr;
  Picture = nullptr;
  TSysBitmapStore::Dispose();
}

Ref<TBitmapStore> LoadMusicIconStore(TStream* Stream, const String& FileName, bool OwnsStream,
                                     const TLevelProcFactory& LevelProcFactory) {
  const String Ext = UpperExtension(FileName);
  // An empty extension or a lone dot is declined, and the stream is left as it was, even with
  // OwnsStream set.
  if (Ext.size() < 2) return nullptr;
  Ref<TMusIcoStore> Store;
  {
    TScopedLock Lock(Cache().Lock);
    TMusIcoCache& C = Cache();
    if (!C.Icon) C.Icon = LoadImageFromBytes(MusicIconPng(), u".png");
    KvAssertMsg(C.Icon.Get() != nullptr, kNeedPngLoader);
    TByteString Key;
    WideToByteString(Key, Ext);
    // "a.MP3" and "b.mp3" both give the key ".MP3" and so the same slot; -1 marks an extension not
    // met before, since slots count from 0.
    int32_t Slot = C.Map.GetValue(Key, -1);
    if (Slot < 0) {
      Slot = int32_t(C.Slots.size());
      C.Slots.push_back(nullptr);
      C.Map.SetValue(Key, Slot);
    }
    TMusIcoStore* Current = C.Slots[size_t(Slot)];
    // A store whose last reference is going is left to its disposal: the
    // count is only raised while it is still above 0.
    if (Current && Current->TryAddRef()) {
      // TryAddRef has already counted this reference, so it is adopted, not added again. The store
      // keeps the name and LevelProcFactory of the request that made it.
      Store = Ref<TMusIcoStore>::Adopt(Current);
    } else {
      Store = New<TMusIcoStore>();
      Store->Setup(FileName, TPoint{kIconSize, kIconSize}, pfA8R8G8B8, LevelProcFactory);
      Store->SlotIndex = Slot;
      Store->Icon = C.Icon->Clone();
      C.Slots[size_t(Slot)] = Store.Get();
    }
  }
  if (OwnsStream && Stream) Stream->Release();
  return Store;
}

void SysMusIcoLoaderInit() {
  TMusIcoCache& C = Cache();
  // Ready keeps a repeated call from initialising the lock again.
  if (!C.Ready) {
    SysLockInit(C.Lock);
    C.Ready = true;
  }
  RegisterImageLoader(LoadMusicIconStore, {u"mp3", u"wma", u"ogg", u"wav", u"m4a", u"flac"});
}
