/*
 * Builds button pictures of a requested width from nine pieces of a style's artwork.
 * ResolveButtonResource splits a resource name into style, state, width and colour shift, asks the
 * host for the style's producer and has it compose the picture. A producer needs its style loaded
 * first, and the process needs InitButtonGenerator2, because producers fetch their pieces through
 * one shared cache. Compose holds the cache's lock while it checks the pieces, copies them into a
 * new bitmap and shifts the colours. A piece that does not fit the style leads to a picture of an
 * error text instead.
 */
#include "show/images/ButtonGenerator2.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/threads/kxThreads2.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "playerbase/HslColors.h"
#include "playerbase/NavBarSettings.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvShowText.h"

// Null until InitButtonGenerator2 runs. Its Owner field is shared state and may be set only with
// its Lock held.
THashBitmaps* ButtonBitmapCache = nullptr;

namespace {

// Cuts Text + Separator at each Separator into its fields.
std::vector<String> SplitFields(const String& Text, char16_t Separator) {
  std::vector<String> fields;
  size_t from = 0;
  for (size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == Separator) {
      fields.push_back(Text.substr(from, i - from));
      from = i + 1;
    }
  // The rest is added even when empty, so there is at least one field and callers may read f[0];
  // "a,,b" gives three fields, the middle one empty.
  fields.push_back(Text.substr(from));
  return fields;
}

int32_t FieldInt(const std::vector<String>& Fields, size_t Index) {
  return Index < Fields.size() ? StrToIntDef(Fields[Index], 0) : 0;
}

// The nine pieces in the order they are drawn.
enum TPiece { pcCenter, pcTop, pcBottom, pcLeft, pcRight, pcLeftTop, pcRightTop, pcRightBottom, pcLeftBottom };

const TBtnIniString& PieceOf(const TBtnIniSection& S, TPiece P) {
  switch (P) {
    case pcCenter: return S.Center;
    case pcTop: return S.Top;
    case pcBottom: return S.Bottom;
    case pcLeft: return S.Left;
    case pcRight: return S.Right;
    case pcLeftTop: return S.LeftTop;
    case pcRightTop: return S.RightTop;
    case pcRightBottom: return S.RightBottom;
    case pcLeftBottom: return S.LeftBottom;
  }
  return S.Center;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

String BuildButtonName(const String& StyleName, uint8_t State, int32_t Width, int32_t Hue, int32_t Saturation,
                       int32_t Lightness) {
  // The field order must match ParseButtonName. A colon inside StyleName would shift the fields
  // after it when the name is read back.
  return kButtonNamePrefix + StyleName + u":" + IntToStr(State) + u":" + IntToStr(Width) + u":" + IntToStr(Hue) +
         u":" + IntToStr(Saturation) + u":" + IntToStr(Lightness);
}

void ParseButtonName(const String& ResourceName, String& StyleName, uint8_t& State, int32_t& Width, int32_t& Hue,
                     int32_t& Saturation, int32_t& Lightness) {
  const size_t skip = std::u16string_view(kButtonNamePrefix).size();
  const std::vector<String> f = SplitFields(ResourceName.size() > skip ? ResourceName.substr(skip) : String(), u':');
  StyleName = f[0];
  State = uint8_t(FieldInt(f, 1));
  Width = FieldInt(f, 2);
  Hue = FieldInt(f, 3);
  Saturation = FieldInt(f, 4);
  Lightness = FieldInt(f, 5);
}

TBtnIniString ParseBtnIniString(const String& Text) {
  // For example, "left.png,0,0,12,40" names the file and the rectangle of columns 0 to 11 and rows
  // 0 to 39; Right and Bottom are exclusive.
  const std::vector<String> f = SplitFields(Text, u',');
  TBtnIniString r;
  r.FileName = f[0];
  r.Left = FieldInt(f, 1);
  r.Top = FieldInt(f, 2);
  r.Right = FieldInt(f, 3);
  r.Bottom = FieldInt(f, 4);
  return r;
}

// ---------------------------------------------------------------------------
// TButtonProducer

void TButtonProducer::Dispose() {
  TRefObject::Dispose();
}

bool TButtonProducer::LoadFromStream(TStream* Stream, const String& AStyleName, const String& FileName) {
  Ref<TIniFile> ini = LoadShowText(Stream, kButtonStyleText, FileName, &Refusal);
  if (!Refusal.empty()) return false;
  // A text that does not parse reads as an empty style.
  if (!ini) ini = TIniFile::Create();
  StyleName = AStyleName;
  LoadStyle(ini.Get());
  return true;
}

void TButtonProducer::LoadStyle(TIniFile* Ini) {
  KvAssert(Ini != nullptr);
  // 1.
  static const char16_t* const kStates[3] = {u"NormalState", u"HoverState", u"ClickState"};
  TBtnIniSection* sections[3] = {&Style.NormalState, &Style.HoverState, &Style.ClickState};
  for (int i = 0; i < 3; ++i) {
    TIniSection* s = Ini->FindSection(kStates[i]);
    auto read = [s](const char16_t* Key) { return ParseBtnIniString(GetString(FindItem(s, Key))); };
    TBtnIniSection& d = *sections[i];
    d.LeftTop = read(u"LeftTop");
    d.Top = read(u"Top");
    d.RightTop = read(u"RightTop");
    d.Right = read(u"Right");
    d.RightBottom = read(u"RightBottom");
    d.Bottom = read(u"Bottom");
    d.LeftBottom = read(u"LeftBottom");
    d.Left = read(u"Left");
    d.Center = read(u"Center");
  }
  // 2.
  TIniSection* tp = Ini->FindSection(u"TextParams");
  ReadItemRgb(Style.TextColor, FindItem(tp, u"Color"), TFColor{0, 0, 0});
  Style.BtnOffset = float(GetFloat(FindItem(tp, u"BtnOffset"), 0));
  Style.BtnMinWidth = float(GetFloat(FindItem(tp, u"BtnMinWidth"), 0));
  static const String kFiltering[3] = {u"Nearest", u"Bilinear", u"Default"};
  Style.Filtering = uint8_t(GetEnum(FindItem(tp, u"Filtering"), kFiltering, true, bf_Default));
  // 3.
  Style.NominalWidth = Style.NormalState.Right.Right;
  // The normal state's right and bottom pieces end at the edges of the full artwork, so their ends
  // give its size; images of the other states must have that size too.
  Style.NominalHeight = Style.NormalState.Bottom.Bottom;
  Loaded = true;
}

Ref<TImage> TButtonProducer::MakeImage(uint8_t State, int32_t Width, int32_t Hue, int32_t Saturation,
                                       int32_t Lightness) {
  if (ButtonBitmapCache) return Compose(State, Width, Hue, Saturation, Lightness);
  return MakeErrorImage(u"FileOpenError");
}

Ref<TImage> TButtonProducer::Compose(uint8_t State, int32_t Width, int32_t Hue, int32_t Saturation,
                                     int32_t Lightness) {
  KvAssert(ButtonBitmapCache != nullptr);
  // 1.
  static const TBtnIniSection kEmpty;
  const TBtnIniSection& s =
      State == 0 ? Style.NormalState : State == 1 ? Style.HoverState : State == 2 ? Style.ClickState : kEmpty;
  // Only the width varies. H is 0 for a style without a size; the max below lets it pass the size
  // check and reach the check of the pieces.
  const int32_t W = Width, H = Style.NominalHeight;
  // Names come from project texts: no bitmap for a width no picture may
  // have.
  if (W < 1 || !PictureSizeAllowed(W, std::max(H, 1))) return nullptr;
  const String name = BuildButtonName(StyleName, State, W, Hue, Saturation, Lightness);
  // Read before the pieces are loaded and the bitmap is charged, so a refusal carries the
  // generation from before the attempt.
  const int64_t generation = PictureBudgetGeneration();
  static constexpr std::array<TPiece, 9> kOrder = {pcCenter,   pcTop,      pcBottom,      pcLeft,      pcRight,
                                                   pcLeftTop, pcRightTop, pcRightBottom, pcLeftBottom};
  // 2. Every piece first: a missing one, or one of another size than the
  // style's (a style without its normal right or bottom piece has no
  // size), shows its name in the error picture.
  TScopedLock lock(ButtonBitmapCache->Lock);
  // GetBitmap loads missing pieces through Owner, so it must be set under the lock; otherwise a
  // producer composing at the same time could have its files loaded by this one's handler. The
  // lock is held until the function returns.
  ButtonBitmapCache->Owner = this;
  // The sources array holds bare pointers obtained from these images, so the references must last
  // until the copying is done.
  std::array<Ref<TImage>, 9> images;
  std::array<TSysBitmap*, 9> sources{};
  for (size_t k = 0; k < kOrder.size(); ++k) {
    const TBtnIniString& p = PieceOf(s, kOrder[k]);
    // The style name in the key keeps equal file names of different styles apart in the shared
    // cache.
    images[k] = ButtonBitmapCache->GetBitmap(StyleName + u"\\" + p.FileName);
    TImage* image = images[k].Get();
    TSysBitmap* src = nullptr;
    if (image && image->Params.Size.X == Style.NominalWidth && image->Params.Size.Y == Style.NominalHeight &&
        image->Store)
      src = dynamic_cast<TSysBitmap*>(image->Store->GetLevelBitmap(0, pfA8R8G8B8, TSysBitmap::Class()));
    if (!src || !src->Rows32 || src->Width != Style.NominalWidth || src->Height != Style.NominalHeight)
      return MakeErrorImage(u"Incorrect Image: " + p.FileName);
    sources[k] = src;
  }
  // 3. Charged to the picture budget first: a button the budget cannot
  // hold is refused, made again once memory came back.
  TPictureCharge charge;
  Ref<TSysBitmap> bmp = CreateChargedBitmap(TPoint{W, H}, pfA8R8G8B8, charge);
  if (!bmp) return RefusedPicture(name, generation);
  if (!bmp->Rows32) return nullptr;
  // The middle lies between the fixed edges. With W 200, a left piece ending at 10 and a right
  // piece from 90 to 100, cx0 is 10 and cx1 is 190; the right piece moves by 190 - 90 = 100, so
  // its columns 90 to 99 land on 190 to 199.
  const int32_t cx0 = s.Left.Right, cy0 = s.Top.Bottom;
  const int32_t cx1 = W - (s.Right.Right - s.Right.Left), cy1 = H - (s.Bottom.Bottom - s.Bottom.Top);
  // 4.
  for (size_t k = 0; k < kOrder.size(); ++k) {
    // Pixels are overwritten and not blended, so where pieces overlap the later one in kOrder
    // wins: corners cover edges, and edges cover the centre.
    const TPiece piece = kOrder[k];
    const TBtnIniString& p = PieceOf(s, piece);
    TSysBitmap* src = sources[k];
    // The columns and rows to visit, and where the first of each lands.
    int32_t x0 = p.Left, x1 = p.Right, y0 = p.Top, y1 = p.Bottom, dx = 0, dy = 0;
    bool stretch = false;  // one source column repeated
    switch (piece) {
      // Only the X direction stretches: source column p.Left fills cx0 up to cx1, while rows are
      // copied one to one. In a button narrower than its two edges cx1 is below cx0 and nothing is
      // drawn here.
      case pcCenter: x0 = cx0, x1 = cx1, y0 = cy0, y1 = cy1, stretch = true; break;
      case pcTop: x0 = cx0, x1 = cx1, stretch = true; break;
      case pcBottom: x0 = cx0, x1 = cx1, dy = cy1 - p.Top, stretch = true; break;
      case pcLeft: y0 = cy0, y1 = cy1; break;
      case pcRight: y0 = cy0, y1 = cy1, dx = cx1 - p.Left; break;
      case pcLeftTop: break;
      case pcRightTop: dx = cx1 - p.Left; break;
      case pcRightBottom: dx = cx1 - p.Left, dy = cy1 - p.Top; break;
      case pcLeftBottom: dy = cy1 - p.Top; break;
    }
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = stretch ? p.Left : x, tx = x + dx;
      if (sx >= 0 && sx < src->Width && tx >= 0 && tx < W)
        for (int32_t y = y0; y < y1; ++y) {
          const int32_t ty = y + dy;
          // Rectangles are used as the style text gives them, so source and target indexes are
          // both tested and pixels outside are left out.
          if (y >= 0 && y < src->Height && ty >= 0 && ty < H) bmp->Rows32[size_t(ty)][tx] = src->Rows32[size_t(y)][sx];
        }
      bool cancel = false;
      // Called after each column with the cache lock held, so a handler must not wait for another
      // thread that is composing.
      if (OnProgress) OnProgress(this, cancel);
      if (cancel) break;
    }
  }
  // 5.
  ShiftBitmapHsl(bmp.Get(), TRect{0, 0, W, H}, this, Hue, Saturation, Lightness);
  // 6.
  return ImageFromChargedBitmap(bmp.Get(), std::move(charge), name);
}

Ref<TImage> TButtonProducer::MakeErrorImage(const String& Text) {
  Ref<TStringList> lines = New<TStringList>();
  lines->Add(Text);
  Ref<TVectorText> vt = CreateSimpleVectorText(DefaultFontParams, lines.Get());
  if (!vt) return nullptr;
  // A producer of its own: pictures of one style are made side by side.
  Ref<TTextProducer> producer = New<TTextProducer>();
  producer->SetText(vt.Get(), true);
  try {
    return RenderVectorText(producer.Get(), TFColorA{0, 255, 255, 255}, TFColorA{255, 0, 0, 255}, 1.0);
  } catch (const TCommonException&) {
    return nullptr;  // no picture for a text too large to render
  }
}

// ---------------------------------------------------------------------------
// TButtonProducerHost

Ref<TButtonProducerHost> TButtonProducerHost::Create() {
  Ref<TButtonProducerHost> h = New<TButtonProducerHost>();
  h->Producers = New<TList>();
  return h;
}

TButtonProducer* TButtonProducerHost::GetProducer(const String& AStyleName) {
  // Searching and adding happen under one lock, so two threads asking for the same new style get
  // the same producer.
  std::lock_guard<std::mutex> guard(ProducersLock);
  for (int32_t i = Producers->Count() - 1; i >= 0; --i) {
    auto* p = static_cast<TButtonProducer*>(Producers->Get(i));
    if (p->StyleName == AStyleName) return p;
  }
  Ref<TButtonProducer> p = New<TButtonProducer>();
  p->StyleName = AStyleName;
  // The handlers are copied once: set them on the host before the first request for a style, as
  // later changes do not reach existing producers.
  p->OnLoadImage = OnLoadImage;
  p->OnProgress = OnProgress;
  Producers->Add(p.Get());
  return p.Detach();
}

void TButtonProducerHost::Dispose() {
  if (Producers) Producers->FreeItems();
  Producers = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// THashBitmaps

THashBitmaps::THashBitmaps(int32_t BucketCount) : THashList(BucketCount) {}

void THashBitmaps::Dispose() {
  Clear(true);
  Lock = nullptr;
  THashList::Dispose();
}

Ref<TImage> THashBitmaps::GetBitmap(const String& Key) {
  TKeyItem* item = nullptr;
  // A hit may be null: a failed load is stored too, so a missing file is not asked for again with
  // each button.
  if (Find(Key, item)) return Ref<TImage>(static_cast<TImage*>(item->First()));
  Ref<TImage> image;
  if (Owner && Owner->OnLoadImage) image = Owner->OnLoadImage(Key);
  AddBitmap(Key, image.Get());
  return image;
}

void THashBitmaps::AddBitmap(const String& Key, TImage* Image) {
  bool added = false;
  TKeyItem* item = FindOrAdd(Key, added);
  // The first image stored for a key stays. Leaving before AddRef keeps the count right when
  // nothing is stored.
  if (!added) return;
  if (Image) Image->AddRef();
  item->Add(Image);
}

Ref<TImage> ResolveButtonResource(TButtonProducerHost* Host, const String& Name) {
  if (!Host) return nullptr;
  String style;
  uint8_t state = 0;
  int32_t width = 0, hue = 0, saturation = 0, lightness = 0;
  ParseButtonName(Name, style, state, width, hue, saturation, lightness);
  // A style not seen before gets a new, unloaded producer here, which the test below turns into a
  // null result.
  TButtonProducer* producer = Host->GetProducer(style);
  if (!producer->Loaded) return nullptr;
  return producer->MakeImage(state, width, hue, saturation, lightness);
}

void InitButtonGenerator2() {
  if (ButtonBitmapCache) return;
  Ref<THashBitmaps> cache = New<THashBitmaps>(200);
  cache->Lock = New<TCriticalSection>();
  // Published only once the lock exists, since Compose takes it straight away; the detached
  // reference keeps the cache alive.
  ButtonBitmapCache = cache.Detach();
}
