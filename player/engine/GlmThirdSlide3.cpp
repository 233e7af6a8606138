/*
 * Builds, updates and draws the layer over the slides: a logo, a navigation panel and a stack of
 * dialogs. CreateThirdSlide reads the project options, queues the logo as a picture job and loads
 * the panel, whose pictures arrive through the image events. Logo and panel pictures share the
 * Sprites list and are addressed by index, so slots are emptied but not removed while the slide
 * lives. SetTime collects finished pictures and advances the fades, raising the modified flags;
 * Draw paints the result and clears them. HandleMouse offers input to the dialogs and then to the
 * panel.
 */
#include "player/engine/GlmThirdSlide3.h"

#include <algorithm>
#include <cmath>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/colour/kvColorProfile.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "graphics/pictures/SysImage.h"
#include "graphics/pictures/kvImage.h"
#include "graphics/scaling/kvBilinearScale.h"
#include "player/engine/GlmRootItem.h"
#include "player/engine/kvGlmDialogs.h"
#include "player/navigation/GlmNavigationPanel3.h"
#include "playerbase/kvMouseMoveDetector.h"
#include "show/objects/kvGlmColorGrade.h"
#include "showdata/loader/kvGlmFileAccessor2.h"

namespace {

// Typed reads of section "Main" with the caller's defaults.
struct TMainOptions {
  TIniSection* Main = nullptr;
  bool Bool(const char16_t* Key, bool Default) const { return GetBool(FindItem(Main, Key), Default); }
  int32_t Int(const char16_t* Key, int32_t Default) const { return GetInteger(FindItem(Main, Key), Default); }
  float Float(const char16_t* Key, double Default) const { return float(GetFloat(FindItem(Main, Key), Default)); }
  String Str(const char16_t* Key) const { return GetString(FindItem(Main, Key)); }
};

// The options the panel is laid out and loaded with; read at building and
// again at every resize.
struct TPanelOptions {
  String SkinFile;
  float ViewScale = 10;
  bool UseVideoScale = false;
  bool VideoExit = true;
  TPercentPair Point;
  TPercentPair Origin;
  bool WindowBottom = true;

  void Read(const TMainOptions& O) {
    SkinFile = O.Str(u"opt_nav_inifile");
    ViewScale = O.Float(u"opt_nav_viewscale", 10.0);
    UseVideoScale = O.Bool(u"opt_nav_usevideoscale", false);
    VideoExit = O.Bool(u"opt_nav_videoexit", true);
    AnchorOffset(PanelAnchor(O.Str(u"opt_cp")), O.Float(u"opt_nav_offset", 0.0), Point, Origin);
    WindowBottom = O.Bool(u"opt_nav_wndbottom", true);
  }
};

// Source with the view size Size centred in its view rectangle.
TViewParams CentredView(const TViewParams& Source, const TFloatPoint& Size) {
  TViewParams p = Source;
  const TFloatRect& v = Source.ViewRect;
  p.ViewSize = Size;
  p.ViewOrigin = TFloatPoint{float(double(v.Right - v.Left - Size.X) * 0.5 + v.Left),
                             float(double(v.Bottom - v.Top - Size.Y) * 0.5 + v.Top)};
  return p;
}

// The view is held twice, by the drawer and by its screen; both are set together so that drawing
// through either uses the same mapping.
void ApplyView(T3DDrawer* Drawer, const TViewParams& P) {
  Drawer->View = P;
  if (Drawer->Screen) Drawer->Screen->SetViewParams(P);
}

// The tick is cut to 32 bits and so wraps round; compare two ticks by the sign of their
// difference, not with < or >.
uint32_t NowTick() { return uint32_t(uint64_t(GetTickMs())); }

// (Now − Start) / (End − Start) in percent, clamped to 0..100.
float FadePercent(uint32_t Now, uint32_t Start, uint32_t End) {
  // The signed difference survives the wrap: a start of 0xFFFFFFF0 and an end of 0x000000B8 give a
  // span of 200. An empty or negative span counts as a finished fade.
  const double span = double(int32_t(End - Start));
  if (!(span > 0)) return 100;
  return float(std::clamp(double(int32_t(Now - Start)) / span * 100, 0.0, 100.0));
}

}  // namespace

int32_t LogoAnchor(int32_t Position) {
  static constexpr int32_t kAnchors[] = {anLeft,       anTop,       anRight,      anBottom,    anCenter,
                                         anLeftTop,    anRightTop,  anRightBottom, anLeftBottom};
  if (Position < 0 || Position > 8) return anCenter;
  return kAnchors[Position];
}

// The index in kNames is itself returned and goes to AnchorOffset as the anchor code, so the names
// have to stay in the order of those codes. The match is exact, including case; other text gives
// anCenter.
int32_t PanelAnchor(const String& Text) {
  static constexpr const char16_t* kNames[] = {u"Left-Top", u"Top",         u"Right-Top", u"Right", u"Right-Bottom",
                                               u"Bottom",   u"Left-Bottom", u"Left",      u"Center"};
  for (int32_t i = 0; i < 9; ++i)
    if (Text == kNames[i]) return i;
  return anCenter;
}

// Takes the dialog as scaled to fit the view and centred in it, and maps a view point back to
// dialog units. A dialog of 800 x 600 in a view of 1920 x 1080 has k = 1.8 and covers 1440 x 1080,
// so X = 240 gives 0 and X = 960 gives 400. Points beside the dialog are not clamped and may come
// out negative.
TPoint DialogPoint(const TPoint& ViewSize, const TFloatPoint& DialogSize, int32_t X, int32_t Y) {
  const double vw = ViewSize.X, vh = ViewSize.Y, dw = DialogSize.X, dh = DialogSize.Y;
  if (!(dw > 0) || !(dh > 0) || !(vw > 0) || !(vh > 0)) return TPoint{0, 0};
  const double k = std::min(vw / dw, vh / dh);
  const double fw = dw * k, fh = dh * k;
  return TPoint{RoundToInt((X - (vw - fw) * 0.5) / fw * dw), RoundToInt((Y - (vh - fh) * 0.5) / fh * dh)};
}

// ---------------------------------------------------------------------------
// Building

Ref<TThirdSlide> CreateThirdSlide(TFileAccessor* Accessor, TIniFile* Project, double Length, double Volume,
                                  const TPoint& ViewSize, const TOverlayCallbacks& Callbacks, bool LogoOnly,
                                  TRootItem* Root, TColorProfile* OutputProfile) {
  // 1.
  KvAssert(Accessor && Project && Project->FindSection(u"Main"));
  const TMainOptions o{Project->FindSection(u"Main")};
  // 2.
  Ref<TThirdSlide> s = New<TThirdSlide>();
  s->Modified1 = true;
  s->Modified2 = false;
  s->MouseDetector = New<TMouseMoveDetector>();
  s->Callbacks = Callbacks;
  // AddLogo clones Accessor and copies the height of DesignRect into its request, so both have to
  // be set before the logo is added.
  s->Accessor = Accessor;
  s->Root = Root;
  s->Project = Project;
  s->Length = Length;
  s->Volume = Volume;
  s->ViewSize = ViewSize;
  // Zero by zero means not yet known: Draw then uses the design size, and SetViewSize fills in the
  // first windowed size.
  s->LogicalSize = TPoint{0, 0};
  // 3.
  s->DesignRect = TRect{0, 0, o.Int(u"opt_scr_width", 1920), o.Int(u"opt_scr_height", 1080)};
  // 4.
  const String logo = o.Str(u"opt_logo_fn");
  if (!logo.empty() && o.Bool(u"opt_logo", false)) {
    const int32_t position = o.Int(u"opt_logo_pos", 0);
    TImageDrawParams params = DefaultDrawImageParams;
    params.Opacity = o.Float(u"opt_logo_opacity", 100.0);
    const float margin = o.Float(u"opt_logo_offset", 0.0);
    const float size = o.Float(u"opt_logo_size", 10.0);
    TPercentPair point, origin;
    AnchorOffset(LogoAnchor(position), margin, point, origin);
    s->LogoSprite = s->AddLogo(logo, params, point, origin, size, OutputProfile);
  }
  // 5.
  s->BarSprite = kNoSprite;
  s->ExitSprite = kNoSprite;
  // 6.-7.
  if (LogoOnly) return s;
  // On this return, as with LogoOnly, NavPanel stays null, which is why the methods below test it
  // before use.
  if (o.Int(u"opt_hidecursor", 2) == 1 || !o.Bool(u"opt_fcp", false)) return s;
  // 8.
  TPanelOptions panel;
  panel.Read(o);
  const bool showBackground = o.Bool(u"opt_nav_showbg", false);
  const int32_t hue = o.Int(u"opt_nav_hue", 0);
  Ref<TStringList> buttons = New<TStringList>();
  const int32_t count = o.Int(u"opt_newnavbuttons_count", 0);
  for (int32_t k = 1; k <= count; ++k) buttons->Add(GetString(FindItem(o.Main, u"opt_newnavbutton" + IntToStr(k))));
  s->HideNavBar = o.Bool(u"opt_hidenavbar", false);
  s->NavHidden = s->HideNavBar;
  // Seconds become milliseconds in 64 bits: 3000000 s gives 3000000000, beyond int32_t, and is
  // clamped to INT32_MAX. A negative interval becomes 0.
  const int64_t interval = int64_t(o.Int(u"opt_nav_hideinterval", 0)) * 1000;
  s->MouseDetector->Timeout = uint32_t(std::clamp<int64_t>(interval, 0, INT32_MAX));
  s->MouseDetector->SetActive(true);
  s->NavFadeOut = o.Int(u"opt_nav_hidefadeout", 1000);
  s->NavFadeIn = o.Int(u"opt_nav_fadein", 500);
  // BuildNavPanel reads WindowBottom to choose the rectangle the panel is placed in, so it is set
  // before that call.
  s->WindowBottom = panel.WindowBottom;
  s->NavAlpha = s->HideNavBar ? 0 : 100;
  const bool videoExit =
      panel.VideoExit && (o.Bool(u"opt_scr_full", true) || o.Bool(u"opt_withoutborder", false));
  s->BuildNavPanel(panel.SkinFile, buttons.Get(), panel.ViewScale, panel.UseVideoScale, panel.Point, panel.Origin,
                   hue, showBackground, videoExit);
  return s;
}

void TThirdSlide::Dispose() {
  // The logo's job, when still at work, finishes on its own.
  if (Jobs) Jobs->Abandon();
  Jobs = nullptr;
  LogoPending = nullptr;
  LogoPlaced = nullptr;
  Dialogs.clear();
  NavPanel = nullptr;
  Sprites.clear();
  LogoImage = nullptr;
  LogoLut = nullptr;
  LogoGrade = nullptr;
  MouseDetector = nullptr;
  TDrawItem::Dispose();
}

// ---------------------------------------------------------------------------
// Sprites

namespace {

// The logo's job: steps 2 to 4 of placing it, off the UI thread.
void MakeLogo(TLogoPicture* Logo) {
  // Works only on the request and its own references, not on the slide, so the slide may be
  // disposed of while the job runs.
  const TLogoPicture::TRequest& request = Logo->Request;
  TFileAccessor* Accessor = request.Accessor.Get();
  const String& FileName = request.FileName;
  const double DesignHeight = request.DesignHeight;
  TColorProfile* OutputProfile = request.OutputProfile.Get();
  Ref<TImage> image;
  Ref<TBitmap> lut;
  TPictureRefusal refusal;
  // Both values are read before the picture is opened. If the refusal count has moved by the time
  // something fails, the picture budget was the cause, and the refusal is noted with the
  // generation the attempt began under.
  const int64_t generation = PictureBudgetGeneration();
  const int64_t refusedBefore = PictureChargesRefusedHere();
  // 2. A picture the accessor could not give leaves the slot empty, but
  // one the budget could not hold shows the load error.
  Ref<TGlmAccessorImage> opened = GetAccessorImage(Accessor, FileName);
  // The size has to be positive because the aspect ratio below divides by full.Y.
  const bool readable = opened && opened->Store && !IsMissingPicture(opened.Get(), FileName) &&
                        opened->Params.Size.X > 0 && opened->Params.Size.Y > 0;
  if (!readable) {
    if (PictureChargesRefusedHere() != refusedBefore) {
      image = LoadErrorPicture(FileName);
      refusal.Note(generation);
    }
  } else {
    const TPoint full = opened->Params.Size;
    // 3.
    if (!ColorManagementOff) {
      Ref<TColorTransform> t = CreateColorTransform(opened->Store->ColorProfile, OutputProfile);
      if (t) {
        // An identity cube run through the colour transform becomes a lookup table from picture
        // colours to output colours. Draw hands it to the drawer as a texture, so the logo's own
        // pixels are not converted here.
        Ref<TSysBitmap> cube = CreateSysBitmap(32, 1024, pfR8G8B8);
        FillIdentityColorCube(cube.Get());
        t->Transform(cube.Get());
        lut = cube;
      }
    }
    // 4. Halving stops once it changes nothing, also for a size of 0 or
    // less. The reduced copy is made from the picture's level of its size
    // (never level 0 of a picture shown smaller), charged to the picture
    // budget first.
    const float targetH = float(DesignHeight * request.Size / 100);
    const float targetW = float(double(targetH) * full.X / full.Y);
    TPoint reducedSize = full;
    int32_t level = 0;
    // With a design height of 1080 and a size of 10, the target for a 1000 x 1000 picture is 108 x
    // 108. It is halved to 500, 250 and 125, where 125 < 216 ends the loop at level 3; the copy
    // stays at least as large as the target.
    while (reducedSize.X >= 2 * double(targetW) && reducedSize.Y >= 2 * double(targetH)) {
      const TPoint half = PictureLevelSize(reducedSize, 1);
      if (half == reducedSize) break;
      reducedSize = half;
      ++level;
    }
    if (level == 0) {
      image = opened;
    } else {
      TPictureCharge charge;
      Ref<TSysBitmap> reduced = CreateChargedBitmap(reducedSize, pfA8R8G8B8, charge);
      TBitmap* bitmap = nullptr;
      // An exception is caught here rather than left to FailLogo, which passes on an empty
      // refusal. This way a failure caused by the budget is still noted below and the logo can be
      // tried again.
      try {
        bitmap = reduced ? opened->Store->GetLevelBitmap(level, pfA8R8G8B8, TSysBitmap::Class()) : nullptr;
      } catch (const Exception&) {
        bitmap = nullptr;
      }
      if (bitmap && BilinearScaleBitmap(reduced.Get(), bitmap)) {
        image = ImageFromChargedBitmap(reduced.Get(), std::move(charge), FileName);
      } else {
        image = LoadErrorPicture(FileName);
        if (PictureChargesRefusedHere() != refusedBefore) refusal.Note(generation);
      }
    }
  }
  Logo->Made.Finish({image, image ? lut : nullptr, refusal});
}

// A logo job that failed, whatever it threw, ends with the load-error
// picture (or none, when even that cannot be made).
void FailLogo(TLogoPicture* Logo, const String& FileName) {
  Ref<TImage> image;
  try {
    image = LoadErrorPicture(FileName);
  } catch (...) {
  }
  // Finish has to be reached even without a picture: until Take succeeds, ApplyLogo keeps the logo
  // pending and gets no further.
  Logo->Made.Finish({image, nullptr, TPictureRefusal()});
}

}  // namespace

// A retry needs a new record because the result of the old one has already been taken; only the
// request is carried over.
Ref<TLogoPicture> TLogoPicture::Again() const {
  Ref<TLogoPicture> logo = New<TLogoPicture>();
  logo->Request = Request;
  return logo;
}

void TThirdSlide::QueueLogo(const Ref<TLogoPicture>& Logo) {
  LogoPending = Logo;
  if (!Jobs) Jobs = New<TPictureJobs>();
  // The lambda holds its own reference to the record and does not capture the slide, so the record
  // lives until the job is done. A job replaced in LogoPending still finishes, but its result is
  // not picked up.
  Jobs->Add([Logo] {
    try {
      MakeLogo(Logo.Get());
    } catch (...) {
      FailLogo(Logo.Get(), Logo->Request.FileName);
    }
  });
}

int32_t TThirdSlide::AddLogo(const String& FileName, const TImageDrawParams& Params, const TPercentPair& Point,
                             const TPercentPair& Origin, float Size, TColorProfile* OutputProfile) {
  // 1.
  Sprites.emplace_back();
  // The slot is taken at once, though the picture comes later. CreateThirdSlide adds the logo
  // before the panel, so it has the lower index and is drawn before Draw switches to the panel's
  // view.
  const int32_t index = int32_t(Sprites.size()) - 1;
  // 2.-4. run as a job: no picture, however large, holds the UI thread.
  Ref<TLogoPicture> logo = New<TLogoPicture>();
  TLogoPicture::TRequest& r = logo->Request;
  r.Sprite = index;
  r.Params = Params;
  r.Point = Point;
  r.Origin = Origin;
  r.Size = Size;
  r.FileName = FileName;
  r.Accessor = Accessor->Clone();
  r.OutputProfile = Ref<TColorProfile>(OutputProfile);
  r.DesignHeight = DesignRect.Bottom - DesignRect.Top;
  LogoImage = nullptr;
  LogoLut = nullptr;
  QueueLogo(logo);
  return index;
}

bool TThirdSlide::ApplyLogo() {
  // A logo that the picture budget refused is queued again with the same request once the refusal
  // is over. LogoPlaced is kept for this.
  if (!LogoPending && LogoPlaced && LogoRefusal.Over()) {
    LogoRefusal.Clear();
    QueueLogo(LogoPlaced->Again());
  }
  if (!LogoPending) return false;
  Ref<TLogoPicture> logo = LogoPending;
  TLogoPicture::TMade made;
  if (!logo->Made.Take(made)) return false;
  LogoImage = made.Image;
  LogoLut = made.Lut;
  LogoRefusal = made.Refusal;
  LogoPending = nullptr;
  LogoPlaced = logo;
  if (!LogoImage) return true;
  // 5.
  const double height = DesignRect.Bottom - DesignRect.Top;
  const TPoint isz = LogoImage->Params.Size;
  // A design height of 1080 and a size of 10 give a height of 108; a 400 x 200 picture then
  // becomes 400 * 108 / 200 = 216 wide.
  const int32_t rh = RoundToInt(height * logo->Request.Size / 100);
  const int32_t rw = isz.Y > 0 ? RoundToInt(double(isz.X) * rh / isz.Y) : 0;
  TRect r;
  PlaceRectByPercent(r, logo->Request.Point, logo->Request.Origin, DesignRect, rw, rh);
  // 6.
  SetSprite(logo->Request.Sprite, LogoImage.Get(), logo->Request.Params, r);
  Modified1 = true;
  return true;
}

void TThirdSlide::WaitForPictures() {
  if (Jobs) Jobs->WaitIdle();
  ApplyLogo();
  if (NavPanel) NavPanel->WaitForPictures();
}

int32_t TThirdSlide::AddSprite(TImage* Image, const TImageDrawParams& Params, const TRect& Rect) {
  Sprites.emplace_back();
  const int32_t index = int32_t(Sprites.size()) - 1;
  SetSprite(index, Image, Params, Rect);
  return index;
}

void TThirdSlide::SetSprite(int32_t Index, TImage* Image, const TImageDrawParams& Params, const TRect& Rect) {
  if (Index < 0 || size_t(Index) >= Sprites.size()) return;
  TSpriteRec& s = Sprites[size_t(Index)];
  s = TSpriteRec{};
  s.Image = Ref<TImage>(Image);
  s.Params = Params;
  s.X = float(Rect.Left);
  s.Y = float(Rect.Top);
  if (Image && Image->Params.Size.X > 0 && Image->Params.Size.Y > 0) {
    // The matrix scales picture pixels to the rectangle: a 400 pixel wide picture in a rectangle
    // 216 wide gets 0.54. An empty picture is left out to avoid dividing by zero.
    s.Matrix[0][0] = float((double(Rect.Right) - Rect.Left) / Image->Params.Size.X);
    s.Matrix[1][1] = float((double(Rect.Bottom) - Rect.Top) / Image->Params.Size.Y);
  }
}

// Only the picture goes. The slot stays, so the other indexes and the ids held by the panel remain
// valid, and Draw skips it.
void TThirdSlide::ClearSprite(int32_t Index) {
  if (Index < 0 || size_t(Index) >= Sprites.size()) return;
  Sprites[size_t(Index)].Image = nullptr;
}

void TThirdSlide::SetViewSize(const TPoint& Size, bool Cover, bool FullScreen) {
  if (!NavPanel) return;
  // Only the first windowed size is taken; later resizes and full screen leave LogicalSize alone,
  // so it stays the reference that Draw scales the panel by.
  if (!FullScreen && LogicalSize.X == 0 && LogicalSize.Y == 0) LogicalSize = Size;
  ViewSize = Size;
  CoverMode = Cover;
  // The old pictures were made for the old size. They are dropped before Load, and the image
  // events put new ones into the same slots.
  ClearSprite(BarSprite);
  ClearSprite(ExitSprite);
  TPanelOptions panel;
  panel.Read(TMainOptions{Project->FindSection(u"Main")});
  // Without this option the panel keeps the placement in DesignRect that BuildNavPanel gave it,
  // whatever the window size.
  if (panel.WindowBottom)
    NavPanel->SetPlacement(panel.ViewScale, panel.Point, panel.Origin, TRect{0, 0, Size.X, Size.Y});
  NavPanel->Load(panel.SkinFile, Length, Volume, panel.UseVideoScale, panel.VideoExit && FullScreen);
}

// ---------------------------------------------------------------------------
// Drawing

void TThirdSlide::Draw(T3DDrawer* Drawer) {
  // 1.
  const TViewParams savedView = Drawer->View;
  TViewParams vp = Drawer->View;
  if (Drawer->Screen) Drawer->Screen->GetViewParams(vp);
  const TPoint design{DesignRect.Right - DesignRect.Left, DesignRect.Bottom - DesignRect.Top};
  const TPoint logical = LogicalSize.X == 0 && LogicalSize.Y == 0 ? design : LogicalSize;
  // 2.
  for (const Ref<TGlmDialog>& d : Dialogs) {
    Drawer->PushViewParams(d.Get(), CentredView(vp, d->Size));
    // DialogFade waits for this flag, so the fade time starts to run only after the dialog has
    // been drawn once.
    d->Shown = true;
  }
  // 3.
  ApplyView(Drawer, CentredView(vp, TFloatPoint{float(logical.X), float(logical.Y)}));
  // 4.
  bool filled = false;
  for (size_t i = 0; i < Sprites.size(); ++i) {
    TSpriteRec& s = Sprites[i];
    if (!s.Image) continue;
    const bool panelSprite = IsPanelSprite(int32_t(i));
    // Skipped before the bands are filled, so with a hidden panel filled stays false and the call
    // after the loop fills them.
    if (panelSprite && Hidden) continue;
    if (panelSprite && !filled) {
      if (Root) Root->FillOutside(Drawer);
      filled = true;
      const double vw = ViewSize.X, vh = ViewSize.Y, lw = logical.X, lh = logical.Y;
      const bool wider = double(design.X) / design.Y < vw / vh;
      TViewParams p = vp;
      const TFloatRect& r = vp.ViewRect;
      // The view's width is kept and the height derived when fitting a view narrower than the
      // design or covering with a wider one; otherwise the height is kept. Fitting 1920 x 1080
      // into 1920 x 1200 has wider false and CoverMode false, so the view size becomes 1920 x
      // 1080.
      if (CoverMode == wider && lw > 0) {
        p.ViewSize = TFloatPoint{float(vw), float(vw * lh / lw)};
        p.ViewOrigin = TFloatPoint{float((r.Right - r.Left - p.ViewSize.X) * 0.5 + r.Left), r.Top};
      } else if (lh > 0) {
        p.ViewSize = TFloatPoint{float(vh * lw / lh), float(vh)};
        p.ViewOrigin = TFloatPoint{r.Left, float((r.Bottom - r.Top - p.ViewSize.Y) * 0.5 + r.Top)};
      }
      ApplyView(Drawer, p);
    }
    if (int32_t(i) == LogoSprite && LogoLut && Drawer->Screen) {
      if (!LogoGrade) LogoGrade = New<TColorGradeWrapper>(nullptr);
      LogoGrade->UpdateTexture(Drawer->Screen, 3, LogoLut.Get());
      // The grading is set at drawing time because the texture needs the screen, and SetSprite has
      // replaced the parameters with those of the request, which know nothing of it.
      s.Params.GradeMode = 1;
      s.Params.GradeLut1 = LogoGrade->Texture;
      s.Params.GradeLut2 = LogoGrade->Texture;
      s.Params.GradeBlend = 0;
    }
    Drawer->DrawImage(s.Image.Get(), T3DPoint{s.X, s.Y, 0}, s.Zero, T3DPoint{s.Matrix[0][0], s.Matrix[0][1], 0},
                      T3DPoint{s.Matrix[1][0], s.Matrix[1][1], 0}, s.Params);
  }
  // 5.
  if (Drawer->Screen) Drawer->Screen->SetViewParams(vp);
  // The drawer gets back the view it came with, while the screen gets vp, which was read from the
  // screen itself; the two may differ.
  Drawer->View = savedView;
  // 6. Also a panel that has handed over no picture leaves the bands to be
  // filled here.
  if (!filled && Root) Root->FillOutside(Drawer);
  // 7.
  Modified1 = false;
  Modified2 = false;
}

// ---------------------------------------------------------------------------
// Dialogs

void TThirdSlide::ShowDialog(Ref<TGlmDialog> Dialog) {
  if (!Dialog) return;
  if (Closing) return;  // the new dialog goes with its reference
  int32_t index = 0;
  // Showing a dialog whose name is already in the list works as a toggle: the open one starts to
  // close and the new one is not added.
  if (FindDialog(Dialog->Name, index)) {
    CloseDialog(index);
    return;
  }
  Dialogs.push_back(std::move(Dialog));
  Modified1 = true;
  StartFade = true;
  FadeIndex = int32_t(Dialogs.size()) - 1;
}

// Only starts the fade-out; DialogFade removes the dialog when it is over. An index out of range,
// such as -1, means the last dialog.
void TThirdSlide::CloseDialog(int32_t Index) {
  // Without a dialog nothing can fade out: a close then would only keep
  // every later dialog from opening.
  if (Closing || Dialogs.empty()) return;
  Closing = true;
  StartFade = true;
  FadeIndex = Index >= 0 && size_t(Index) < Dialogs.size() ? Index : int32_t(Dialogs.size()) - 1;
}

void TThirdSlide::RemoveDialog(int32_t Index) {
  if (Index == -1) Index = int32_t(Dialogs.size()) - 1;
  KvAssert(Index >= 0 && size_t(Index) < Dialogs.size());
  Dialogs.erase(Dialogs.begin() + Index);
  Modified1 = true;
  // ShowDialog and CloseDialog both return early while Closing is set, so it has to be cleared
  // with the removal.
  Closing = false;
}

TGlmDialog* TThirdSlide::TopDialog() const { return Dialogs.empty() ? nullptr : Dialogs.back().Get(); }

// Index is 0 both for a hit on the first dialog and for no hit, so callers have to test the
// returned pointer.
TGlmDialog* TThirdSlide::FindDialog(const String& Name, int32_t& Index) const {
  for (size_t i = 0; i < Dialogs.size(); ++i)
    if (Dialogs[i]->Name == Name) {
      Index = int32_t(i);
      return Dialogs[i].Get();
    }
  Index = 0;
  return nullptr;
}

bool TThirdSlide::IsBlocking() const {
  return std::any_of(Dialogs.begin(), Dialogs.end(), [](const Ref<TGlmDialog>& d) { return d->Pause; });
}

// Removes the pausing dialogs at once except the topmost, which fades out. With pausing dialogs at
// 0 and 2, index 2 is kept; removing 0 shifts it down, so --kept gives 1, and CloseDialog(1) gets
// the right one. Going downwards keeps the indexes still to be visited valid.
void TThirdSlide::ClosePauseDialogs() {
  int32_t kept = -1;
  for (int32_t i = int32_t(Dialogs.size()) - 1; i >= 0; --i) {
    if (!Dialogs[size_t(i)]->Pause) continue;
    if (kept < 0) {
      kept = i;
    } else {
      RemoveDialog(i);
      --kept;
    }
  }
  if (kept >= 0) CloseDialog(kept);
}

void TThirdSlide::SetTime(double Time) {
  // A dialog changed since it was set (a picture opened off this thread
  // is then taken) is brought up to date at its own time.
  for (const Ref<TGlmDialog>& d : Dialogs)
    if (d->IsModified()) {
      d->SetTime(d->LastTime, true);
      Modified2 = true;
    }
  ApplyLogo();
  DialogFade();
  PanelFade();
  // Only the panel is given the show's time. The fades run on NowTick and so go on while Time
  // stands still.
  if (NavPanel) NavPanel->SetTime(Time);
}

void TThirdSlide::DialogFade() {
  if (FadeIndex < 0 || size_t(FadeIndex) >= Dialogs.size()) return;
  TGlmDialog* d = Dialogs[size_t(FadeIndex)].Get();
  if (!d->Shown) return;
  // 1.
  if (Closing && d->Opacity < 1.0f) {
    // Checked before the opacity is updated, so a dialog that has reached 0 is removed at the next
    // call. One that is still below 1 when its close begins goes without a fade.
    RemoveDialog(FadeIndex);
    return;
  }
  // 2.
  const uint32_t now = NowTick();
  if (StartFade) {
    FadeStart = now;
    // A fade takes 200 ms: after 50 ms FadePercent gives 25, so an opening dialog has an opacity
    // of 25 and a closing one 75.
    FadeEnd = now + 200;
    StartFade = false;
  }
  // 3.-4.
  const float p = int32_t(now - FadeEnd) >= 0 ? 100.0f : FadePercent(now, FadeStart, FadeEnd);
  FadeValue = Closing ? 100 - p : p;
  // 5.
  if (std::fabs(FadeValue - d->Opacity) > 0.001f) {
    d->Opacity = FadeValue;
    Modified2 = true;
  }
}

void TThirdSlide::PanelFade() {
  if (!NavPanel || !HideNavBar) return;
  // 1.
  const uint32_t now = NowTick();
  float p = 100;
  if (int32_t(now - NavFadeEnd) < 0 && int32_t(NavFadeEnd - NavFadeStart) > 0)
    p = FadePercent(now, NavFadeStart, NavFadeEnd);
  // 2.-3.
  if (NavPanel->Hover) MouseDetector->SetActive(false);
  const bool idle = MouseDetector->TimedOut();
  // NavHidden is the state being faded to. While it agrees with the detector the fade just moves
  // on; when they differ, the direction is turned round and the opacity follows from the next
  // call.
  if (idle == NavHidden) {
    // 4.
    NavAlpha = NavHidden ? 100 - p : p;
    for (int32_t index : {BarSprite, ExitSprite}) {
      if (index < 0 || size_t(index) >= Sprites.size()) continue;
      TImageDrawParams& params = Sprites[size_t(index)].Params;
      if (std::fabs(params.Opacity - NavAlpha) > 0.001f) {
        params.Opacity = NavAlpha;
        Modified2 = true;
      }
    }
  } else {
    // 5. A fade reversed half-way goes on from the opacity reached.
    NavHidden = !NavHidden;
    const int32_t d = NavHidden ? NavFadeOut : NavFadeIn;
    // The new fade is placed so that it has already covered the rest. A fade-out reversed at p =
    // 40 stands at opacity 60; with d = 500 the end is now + 200 and the start now - 300, which
    // gives 300 / 500 = 60 percent again.
    NavFadeEnd = uint32_t(RoundToInt(double(d) * p / 100)) + now;
    NavFadeStart = NavFadeEnd - uint32_t(d);
  }
}

// ---------------------------------------------------------------------------
// The navigation panel

void TThirdSlide::BuildNavPanel(const String& SkinFile, TStringList* Buttons, float ViewScale, bool UseVideoScale,
                                const TPercentPair& Point, const TPercentPair& Origin, int32_t Hue,
                                bool ShowBackground, bool VideoExit) {
  NavPanel = TNavPanel::Create();
  TNavPanel* p = NavPanel.Get();
  if (Buttons) p->ButtonList->Assign(Buttons);
  p->Hue = Hue;
  p->ShowBackground = ShowBackground;
  p->SetPlacement(ViewScale, Point, Origin, WindowBottom ? TRect{0, 0, ViewSize.X, ViewSize.Y} : DesignRect);
  p->OnIsPlaying = Callbacks.IsPlaying;
  p->OnSeek = Callbacks.Seek;
  p->OnVolumeChange = Callbacks.SetVolume;
  p->OnPlayPause = Callbacks.TogglePause;
  p->OnBarImage = TNavPanelImageEvent::Of<&TThirdSlide::OnBarImage>(this);
  p->OnExitImage = TNavPanelImageEvent::Of<&TThirdSlide::OnExitImage>(this);
  p->FileAccessor = Accessor;
  // Load comes last because the panel needs its placement, callbacks, image events and accessor in
  // place by then.
  p->Load(SkinFile, Length, Volume, UseVideoScale, VideoExit);
}

// Id belongs to the caller and is passed by reference: the first picture gets a new slot and
// writes its index back, and later pictures replace the contents of that slot.
void TThirdSlide::PanelImage(TImage* Image, const TRect& Rect, int32_t& Id) {
  if (Id >= 0 && size_t(Id) < Sprites.size())
    SetSprite(Id, Image, DefaultDrawImageParams, Rect);
  else
    Id = AddSprite(Image, DefaultDrawImageParams, Rect);
  Modified1 = true;
}

void TThirdSlide::OnBarImage(TImage* Image, const TRect& Rect, int32_t& Id) {
  NavBarRect = Rect;
  PanelImage(Image, Rect, Id);
  BarSprite = Id;
}

void TThirdSlide::OnExitImage(TImage* Image, const TRect& Rect, int32_t& Id) {
  PanelImage(Image, Rect, Id);
  ExitSprite = Id;
}

// Gives 2 while the pointer is over the panel, 1 while the detector has not timed out, and 0 after
// that or without a panel.
int32_t TThirdSlide::NavPanelState() {
  if (!NavPanel) return 0;
  if (NavPanel->Hover) return 2;
  return MouseDetector->TimedOut() ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Pointer input

void TThirdSlide::HandleMouse(uint8_t Shift, int32_t X, int32_t Y, int32_t Button, int32_t EventType,
                              TGlmActionInfo& Action, TGlmObject*& Obj, bool& Handled) {
  // 1.
  Action = EmptyActionInfo;
  Obj = nullptr;
  // 2.
  for (size_t i = Dialogs.size(); i-- > 0 && !Obj;) {
    TGlmDialog* d = Dialogs[i].Get();
    const TPoint p = DialogPoint(ViewSize, d->Size, X, Y);
    Obj = d->HandleMouse(Shift, p.X, p.Y, Button, uint8_t(EventType), Action, true);
    if (d->IsModified()) Modified2 = true;
  }
  // 3.
  MouseDetector->Moved(X, Y);
  // 4.
  KvAssert(EventType >= 0 && EventType <= 3);
  // Kept apart from Action so that the panel overrides a dialog's action only when it has one of
  // its own. Unlike the dialogs, the panel gets the view coordinates unconverted, and event type 3
  // does not reach it.
  TGlmActionInfo panelAction;
  if (NavPanel) {
    switch (EventType) {
      case 0: NavPanel->MouseMove(this, Shift, X, Y, panelAction); break;
      case 1: NavPanel->MouseDown(this, Button, Shift, X, Y, panelAction); break;
      case 2: NavPanel->MouseUp(this, Button, Shift, X, Y, panelAction); break;
      default: break;
    }
  }
  const bool panelActed = !IsEmptyAction(panelAction);
  // Noted before Obj may be cleared for a panel action, so the input still counts as handled.
  const bool found = Obj != nullptr;
  if (panelActed) {
    Action = panelAction;
    Obj = nullptr;
  }
  // 5.
  Handled = found || (NavPanel && NavPanel->Hover) || panelActed;
}
