/*
 * Loads a navigation skin, shows a bar made by CreateNavBarHook in the view and turns pointer
 * events into actions. Load wires the callbacks, then the bar asks for its pictures through
 * LoadPicture; TSkinPictures decodes them in jobs and shows them only after Adopt. SetTime drives
 * that on the UI thread: it adopts finished pictures and loads the bar again. Drawn pictures come
 * back through BarChanged and ExitChanged, whose rectangles the mouse methods then use to map a
 * point for the bar. A click the bar reports during that call lands in Action.
 */
#include "player/navigation/GlmNavigationPanel3.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "foundation/app/kxScreen.h"
#include "foundation/ini/kvIni.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvUTF8.h"
#include "foundation/strings/kxStringUtils.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "graphics/pictures/SysImage.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvShowText.h"

namespace {

int32_t RoundToInt32(double V) {
  // NaN and values past the int32 range are caught, because converting them to int32_t is
  // undefined. Halves go to the even neighbour in the default rounding mode, so 2.5 gives 2.
  if (std::isnan(V)) return 0;
  return int32_t(std::clamp(std::nearbyint(V), double(INT32_MIN), double(INT32_MAX)));
}

bool HasArea(const TRect& R) { return R.Right > R.Left && R.Bottom > R.Top; }

bool InRect(const TRect& R, int32_t X, int32_t Y) { return R.Left <= X && X < R.Right && R.Top <= Y && Y < R.Bottom; }

}  // namespace

// ---------------------------------------------------------------------------
// Skin pictures

bool TSkinPictures::Covers(const TEntry& E) const {
  // Need is cut to the picture's size before comparing: Need 300, Size 200 and Made 200 count as
  // covered, so a rectangle past the edge does not queue the same picture again and again. A
  // refusal that is over counts as not covered, even for a placeholder.
  const TPart& P = E.Shown;
  if (P.Refusal.Over()) return false;
  if (P.Whole) return true;
  return std::min(E.Need.X, P.Size.X) <= P.Made.X && std::min(E.Need.Y, P.Size.Y) <= P.Made.Y;
}

TSysBitmap* TSkinPictures::Get(const String& Name, const TRect& Used, TPictureJobs* Jobs) {
  const String key = UpperCaseOf(Name);
  TSysBitmap* shown = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Looked up before operator[] creates the entry, whose State starts as psQueued; otherwise a
    // new name would look queued already and never be made.
    const bool asked = Entries.count(key) != 0;
    TEntry& e = Entries[key];
    if (!IsRectEmpty(Used)) {
      e.Need.X = std::max(e.Need.X, Used.Right);
      e.Need.Y = std::max(e.Need.Y, Used.Bottom);
    }
    shown = e.Shown.Picture.Get();
    // An entry queued, or made but not adopted, is not queued twice; a Need that grew meanwhile is
    // noticed by Covers after Adopt.
    if (asked && (e.State != psShown || Covers(e))) return shown;
    e.State = psQueued;
  }
  // Queued outside the lock: without a worker thread the job runs here.
  Ref<TSkinPictures> self(this);
  // The job's own reference keeps the pictures alive when the panel is disposed of first. Lock
  // must be free here, since Make takes it and std::mutex does not nest.
  Jobs->Add([self, Name] { self->Make(Name); });
  std::lock_guard<std::mutex> guard(Lock);
  return Entries[key].Shown.Picture.Get();
}

bool TSkinPictures::Adopt() {
  bool any = false;
  std::lock_guard<std::mutex> guard(Lock);
  for (auto& [key, e] : Entries) {
    if (e.State != psMade) continue;
    any = true;
    // The picture taken over gives its charge back only now.
    e.Shown = std::move(e.Ready);
    e.Ready = TPart();
    e.State = psShown;
  }
  return any;
}

bool TSkinPictures::RefusalOver() {
  std::lock_guard<std::mutex> guard(Lock);
  for (const auto& [key, e] : Entries)
    if (e.State == psShown && e.Shown.Refusal.Over()) return true;
  return false;
}

TSkinPictures::TPart TSkinPictures::PlaceholderPart(const Ref<TImage>& Keeper) {
  TPart part;
  part.Whole = true;
  part.Keeper = Keeper;
  if (Keeper && Keeper->Store)
    part.Picture = Ref<TSysBitmap>(
        dynamic_cast<TSysBitmap*>(Keeper->Store->GetLevelBitmap(0, pfA8R8G8B8, TSysBitmap::Class())));
  return part;
}

TSkinPictures::TPart TSkinPictures::MakePart(const String& Name, const TPoint& Need, TFileAccessor* Accessor) {
  TPart part;
  const int64_t generation = PictureBudgetGeneration();
  {
    Ref<TGlmAccessorImage> image = GetAccessorImage(Accessor, Name);
    if (!image || !image->Store || IsMissingPicture(image.Get(), Name)) {
      part = PlaceholderPart(image);
      if (IsLoadErrorPicture(image.Get(), Name)) part.Refusal.Note(generation);
      return part;
    }
    const TPoint size = image->Params.Size;
    part.Size = size;
    // Need 120 x 40 of a picture 100 x 200 makes 100 x 40. With nothing asked for, Made is zero
    // and no bitmap is made; as Size is known, a later Need fails Covers and queues it.
    part.Made = TPoint{std::clamp(Need.X, 0, std::max(size.X, 0)), std::clamp(Need.Y, 0, std::max(size.Y, 0))};
    if (part.Made.X <= 0 || part.Made.Y <= 0) return part;
    part.Picture = CreateChargedBitmap(part.Made, pfA8R8G8B8, part.Charge);
    // The decoder charges the full-size level and refuses it past the
    // budget.
    TBitmap* full = part.Picture ? image->Store->GetLevelBitmap(0, nullptr, nullptr) : nullptr;
    if (!full) {
      // Replacing the whole part also drops a bitmap already made for it, with its charge.
      part = PlaceholderPart(LoadErrorPicture(Name));
      part.Refusal.Note(generation);
      return part;
    }
    const TRect all{0, 0, part.Made.X, part.Made.Y};
    part.Picture->FillRect(all, TFColorA{0, 0, 0, 0});
    part.Picture->CopyRect(all, full, TPoint{0, 0}, 0);
    // The picture's store, and with it its full-size level, goes here
    // unless something else shows it.
  }
  return part;
}

void TSkinPictures::Make(const String& Name) {
  const String key = UpperCaseOf(Name);
  TPoint need;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Need is copied and the lock let go, so that Get on the UI thread does not wait for the
    // decoding.
    need = Entries[key].Need;
  }
  TPart part;
  try {
    part = MakePart(Name, need, Accessor.Get());
  } catch (...) {
    // Whatever failed (memory too) gives the load-error placeholder; when
    // even that cannot be made, the entry is made with nothing to show.
    part = TPart();
    try {
      part = PlaceholderPart(LoadErrorPicture(Name));
    } catch (...) {
      part = TPart();
      part.Whole = true;
    }
  }
  std::lock_guard<std::mutex> guard(Lock);
  TEntry& e = Entries[key];
  e.Ready = std::move(part);
  // Reached after a failure too: an entry left at psQueued would never be queued again.
  e.State = psMade;
}

// ---------------------------------------------------------------------------
// The panel

Ref<TNavPanel> TNavPanel::Create() {
  Ref<TNavPanel> P = New<TNavPanel>();
  P->ButtonList = New<TStringList>();
  P->Jobs = New<TPictureJobs>();
  P->Pictures = New<TSkinPictures>();
  return P;
}

void TNavPanel::Dispose() {
  // A picture still being made finishes on its own; the panel does not
  // wait for it.
  if (Jobs) Jobs->Abandon();
  Jobs = nullptr;
  Pictures = nullptr;
  BarImage = nullptr;
  ExitImage = nullptr;
  Bar = nullptr;
  ButtonList = nullptr;
  TRefObject::Dispose();
}

void TNavPanel::SetPlacement(float AHeightPercent, const TPercentPair& Pos, const TPercentPair& Origin,
                             const TRect& AViewRect) {
  // Load sizes the bar from these values, and BarChanged and ExitChanged do nothing until Placed
  // is set, so this has to come before Load or the first picture is dropped.
  HeightPercent = AHeightPercent;
  PlacePos = Pos;
  PlaceOrigin = Origin;
  ViewRect = AViewRect;
  Placed = true;
}

String ExtractSkinPath(const String& FileName) {
  const size_t P = FileName.find_last_of(u"/\\");
  return P == String::npos ? String() : FileName.substr(0, P + 1);
}

void TNavPanel::Load(const String& IniFileName, double ADuration, double Volume, bool UseVideoScale, bool VideoExit) {
  Bar = nullptr;
  Duration = ADuration;
  KvAssert(FileAccessor != nullptr);
  LoadedSkin = IniFileName;
  LoadedVolume = Volume;
  LoadedVideoScale = UseVideoScale;
  LoadedVideoExit = VideoExit;
  Reload = true;
  Ref<TIniFile> Ini;
  {
    // Within the show texts' ceilings: a skin past them is refused (the log
    // says why) and the panel stays without a bar.
    Ref<TStream> S = OpenShowTextStream(FileAccessor, IniFileName);
    if (!S) return;
    String Refusal;
    Ini = LoadShowText(S.Get(), kNavigationSkinText, IniFileName, &Refusal);
    if (!Refusal.empty()) return;
    // A skin that does not parse reads as empty.
    if (!Ini) Ini = TIniFile::Create();
  }
  VideoStyle = Ini->ReadBool(u"Common", u"VideoStyle", false);
  // A bar that fails while loading is freed: the panel stays without one.
  String Failure;
  try {
    if (!CreateNavBarHook) return;
    Bar = CreateNavBarHook(VideoStyle ? u"video" : u"");
    if (!Bar) return;
    TCustomNavBar* B = Bar.Get();
    // Callbacks and looks have to be set before Load and SetButtons: the bar asks for its pictures
    // in the first and may draw, calling BarChanged, in the second.
    B->OnChanged = TNavBarChangedEvent::Of<&TNavPanel::BarChanged>(this);
    const bool WithExit = VideoStyle && VideoExit;
    // Left unassigned without an exit button; InExitArea reads that as no exit area.
    B->OnExitChanged = WithExit ? TNavBarChangedEvent::Of<&TNavPanel::ExitChanged>(this) : TNavBarChangedEvent();
    B->OnLoadBitmap = TNavBarLoadBitmapEvent::Of<&TNavPanel::LoadPicture>(this);
    B->OnButtonClick = TNavBarButtonEvent::Of<&TNavPanel::ButtonClick>(this);
    B->OnGetDuration = TNavBarGetFloatEvent::Of<&TNavPanel::GetDuration>(this);
    B->OnInExitArea = WithExit ? TNavBarInExitAreaEvent::Of<&TNavPanel::GetInExit>(this) : TNavBarInExitAreaEvent();
    B->OnIsPlaying = OnIsPlaying;
    B->OnSeek = OnSeek;
    B->OnVolumeChange = OnVolumeChange;
    B->OnPlayPause = OnPlayPause;
    B->ShowBackground = ShowBackground;
    B->Hue = Hue;
    B->Load(Ini.Get(), ExtractSkinPath(IniFileName));
    B->SetWidth(int32_t(std::clamp<int64_t>(int64_t(ViewRect.Right) - ViewRect.Left, INT32_MIN, INT32_MAX)));
    if (UseVideoScale) {
      // A view 600 high with HeightPercent 10 gives 60; in the other branch 144 pixels per inch
      // give a scale of 1.5.
      const float H = float(int64_t(ViewRect.Bottom) - ViewRect.Top) * HeightPercent;
      B->SetHeight(RoundToInt32(double(H) * 0.01));
    } else {
      B->SetScale(double(GetScreen()->GetPixelsPerInch().y) / 96.0);
    }
    std::vector<int32_t> Indices;
    if (ButtonList && B->ButtonNames)
      for (int32_t K = 0; K < ButtonList->GetCount(); ++K) {
        // The bar's Load has filled ButtonNames by now. ButtonList decides the order: with home,
        // forward and exit offered, a list of exit, print, home gives 2, 0, and print is left out.
        const int32_t I = B->ButtonNames->IndexOf(ButtonList->GetString(K));
        if (I >= 0) Indices.push_back(I);
      }
    B->SetButtons(Indices, int32_t(Indices.size()));
    B->SetTime(0);
    B->SetVolume(Volume);
    return;
  } catch (const Exception& E) {
    Failure = E.Message();
  } catch (const std::exception& E) {
    Utf8ToWide(Failure, E.what());
  }
  GetLog()->WriteLine(u"TNavPanel.Load: navigation bar of \"" + IniFileName + u"\" not loaded: " + Failure);
  Bar = nullptr;
}

bool TNavPanel::ApplyPictures() {
  // The order counts: finished pictures are adopted even when there is no bar to load again, and
  // Adopt runs only when a job has finished.
  if (!Jobs || !Pictures || !Jobs->TakeFinished() || !Pictures->Adopt() || !Reload || !Bar) return false;
  ReloadBar();
  return true;
}

void TNavPanel::ReloadBar() {
  // Keeps the old bar alive while Load drops Bar, so that its state can still be taken over.
  const Ref<TCustomNavBar> Before = Bar;
  Load(LoadedSkin, Duration, LoadedVolume, LoadedVideoScale, LoadedVideoExit);
  if (Bar) Bar->TakeStateOf(Before.Get());
}

void TNavPanel::SetTime(double Time) {
  // When nothing was adopted, a refusal that is over also loads the bar again, and its Get calls
  // queue the picture anew. Either reload may leave Bar nil, hence the second test.
  if (!ApplyPictures() && Pictures && Reload && Bar && Pictures->RefusalOver()) ReloadBar();
  if (Bar) Bar->SetTime(Time);
}

void TNavPanel::WaitForPictures() {
  // A bar loaded with new pictures may ask for larger parts of them.
  for (int32_t round = 0; Jobs && round < 8; ++round) {
    // A job may start with Need 20 before the same bar asks for 200; the reload then queues the
    // larger part and another round fetches it. Eight rounds bound the wait.
    Jobs->WaitIdle();
    if (!ApplyPictures()) return;
  }
}

bool TNavPanel::HitTest(int32_t X, int32_t Y) const {
  if (!Bar) return false;
  if (InRect(BarRect, X, Y)) return true;
  return VideoStyle && InRect(ExitRect, X, Y);
}

void TNavPanel::InExitArea(int32_t Y) {
  // In a view from 0 to 600, Y below 300 belongs to the exit button. Runs before SendToBar, which
  // picks picture and rectangle by InExit.
  InExit = Bar && Bar->OnInExitArea.Assigned() &&
           float(Y) < (float(ViewRect.Top) + float(ViewRect.Bottom)) * 0.5f;
}

bool TNavPanel::GetInExit() { return InExit; }

double TNavPanel::GetDuration(TObject*) { return Duration; }

void TNavPanel::SendToBar(int32_t Button, uint8_t Shift, int32_t X, int32_t Y, uint8_t Kind) {
  if (!Bar) return;
  const TRect& R = InExit ? ExitRect : BarRect;
  TSysBitmap* P = InExit ? Bar->ExitBitmap : Bar->Bitmap;
  if (!P || P->Width <= 0 || P->Height <= 0 || !HasArea(R)) return;
  // A bar picture 400 wide, shown 200 wide from X 100, maps X 150 to 400 * 50 / 200 = 100. A point
  // outside the rectangle maps outside the picture, which lets the bar end its hover.
  const int32_t BX = RoundToInt32(double(P->Width) * (double(X) - R.Left) / (double(R.Right) - R.Left));
  const int32_t BY = RoundToInt32(double(P->Height) * (double(Y) - R.Top) / (double(R.Bottom) - R.Top));
  Bar->MouseEvent(Button, Shift, BX, BY, Kind);
}

void TNavPanel::MouseDown(TObject*, int32_t Button, uint8_t Shift, int32_t X, int32_t Y, TGlmActionInfo& Result) {
  Action = EmptyActionInfo;
  if (!Bar || !(HitTest(X, Y) || Hover) || Button != 1) return;
  InExitArea(Y);
  SendToBar(Button, Shift, X, Y, 1);
  Pressed = true;
  Hover = HitTest(X, Y);
  if (Hover && Action.Kind == akNone) Action.Kind = akNavPanelInput;
  Result = Action;
}

void TNavPanel::MouseMove(TObject*, uint8_t Shift, int32_t X, int32_t Y, TGlmActionInfo& Result) {
  Action = EmptyActionInfo;
  // Hover still tells of the previous event, so the bar gets one more move after the pointer left
  // and can drop its highlight.
  if (!Bar || !(HitTest(X, Y) || Hover || Pressed)) return;
  InExitArea(Y);
  SendToBar(1, Shift, X, Y, 0);
  Hover = HitTest(X, Y);
  if (Hover && Action.Kind == akNone) Action.Kind = akNavPanelInput;
  Result = Action;
}

void TNavPanel::MouseUp(TObject*, int32_t Button, uint8_t Shift, int32_t X, int32_t Y, TGlmActionInfo& Result) {
  Action = EmptyActionInfo;
  if (!Bar || !(HitTest(X, Y) || Hover || Pressed) || Button != 1) return;
  InExitArea(Y);
  // A click makes the bar call ButtonClick inside this call, which fills Action before it is
  // copied to Result.
  SendToBar(Button, Shift, X, Y, 2);
  Pressed = false;
  Hover = HitTest(X, Y);
  if (Hover && Action.Kind == akNone) Action.Kind = akNavPanelInput;
  Result = Action;
}

void TNavPanel::ButtonClick(TObject*, int32_t Index) {
  if (Bar && Index >= 0 && size_t(Index) < Bar->ButtonIndices.size() && Bar->ButtonNames) {
    // Index counts the buttons shown: with ButtonIndices 2, 0 a click on 0 means the name at 2.
    // Only Kind is set; the other fields stay as EmptyActionInfo gave them.
    const String Name = LowerCaseOf(Bar->ButtonNames->GetString(Bar->ButtonIndices[size_t(Index)]));
    if (Name == u"home") {
      Action.Kind = akGotoSlide;
    } else if (Name == u"forward") {
      Action.Kind = akNextSlide;
    } else if (Name == u"backward") {
      Action.Kind = akPrevSlide;
    } else if (Name == u"print") {
      Action.Kind = akPrint;
    } else if (Name == u"pause") {
      Action.Kind = akPause;
    } else if (Name == u"help") {
      Action.Kind = akHelp;
    } else if (Name == u"exit") {
      Action.Kind = akExit;
    }
  }
  if (VideoStyle) {
    if (Index == -1) Action.Kind = akPause;
    if (Index == -2) Action.Kind = akExit;
  }
}

void TNavPanel::LoadPicture(TObject*, const String& FileName, const TRect& Used, TSysBitmap*& Bitmap) {
  KvAssert(FileAccessor != nullptr);
  if (!Pictures || !Jobs) return;
  // The jobs get a clone of their own, made before the first one is queued, since they may read
  // while the UI thread uses FileAccessor.
  if (!Pictures->Accessor) Pictures->Accessor = FileAccessor->Clone();
  TSysBitmap* P = Pictures->Get(FileName, Used, Jobs.Get());
  if (!P) return;
  // The bar holds a reference; the picture stays the panel's too.
  ::AddRef(P);
  Bitmap = P;
}

void TNavPanel::BarChanged(TObject*, const TRect&) {
  if (!OnBarImage.Assigned() || !Placed || !Bar) return;
  TSysBitmap* P = Bar->Bitmap;
  // A picture with no width or height is neither placed nor shown.
  if (!P || P->Width <= 0 || P->Height <= 0) return;
  if (!VideoStyle) {
    // The height comes from the view and the width follows the picture: 10 percent of 600 is 60,
    // and a picture 800 x 100 becomes 480 x 60.
    const float H = float(int64_t(ViewRect.Bottom) - ViewRect.Top) * HeightPercent / 100.0f;
    const int32_t h = RoundToInt32(double(std::nearbyint(H)));
    const int32_t w = RoundToInt32(double(h) * double(P->Width) / double(P->Height));
    PlaceRectByPercent(BarRect, PlacePos, PlaceOrigin, ViewRect, w, h);
  } else {
    PlaceRectByPercent(BarRect, TPercentPair{0, 100}, TPercentPair{0, 100}, ViewRect, P->Width, P->Height);
  }
  BarImage = nullptr;
  if (!ImageFromBitmapHook) return;
  // The image holds a reference: the bar may replace its picture later.
  ::AddRef(P);
  BarImage = ImageFromBitmapHook(P, true, String());
  if (BarImage) OnBarImage(BarImage.Get(), BarRect, BarImageId);
}

void TNavPanel::ExitChanged(TObject*, const TRect& Rect) {
  if (!OnExitImage.Assigned() || !Placed || !Bar) return;
  TSysBitmap* P = Bar->ExitBitmap;
  if (!P || P->Width <= 0 || P->Height <= 0) return;
  const int64_t W = int64_t(Rect.Right) - Rect.Left, H = int64_t(Rect.Bottom) - Rect.Top;
  // Sized by Rect, not by the picture: 64 x 48 in a view from 0 to 1920 gives 1856 to 1920, at the
  // view's top.
  ExitRect = TRect{int32_t(std::clamp<int64_t>(ViewRect.Right - W, INT32_MIN, INT32_MAX)), ViewRect.Top,
                   ViewRect.Right, int32_t(std::clamp<int64_t>(ViewRect.Top + H, INT32_MIN, INT32_MAX))};
  ExitImage = nullptr;
  if (!ImageFromBitmapHook) return;
  ::AddRef(P);
  ExitImage = ImageFromBitmapHook(P, true, String());
  if (ExitImage) OnExitImage(ExitImage.Get(), ExitRect, ExitImageId);
}
