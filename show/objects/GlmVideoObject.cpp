/*
 * Plays video files as slide objects. A TExtractorWrapper owns an opened source and its decoder,
 * and video objects with the same key share it through the host's list; a TVideoClip2 holds the
 * settings of a clip from the "Tracks" section. To draw, a TGlmVideo turns slide time into video
 * time, borrows the wrapper's held frame, and gives it back in Deactivate. Opens counts the
 * wrapper's opening attempts, so sharers notice a reopened file and lay themselves out again.
 * Start-up links the class into the object-creation and main-image hooks.
 */
#include "show/objects/GlmVideoObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvStrings.h"
#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "graphics/pictures/kvPictureBudget.h"
#include "playerbase/NavBarSettings.h"
#include "render3d/compositor/YUVImage.h"
#include "render3d/core/Dev3DCore.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/screen/Dev3DRTPool.h"
#include "render3d/videosource/kvVideoSource.h"
#include "show/images/ShadowGenerator2.h"
#include "show/objects/ColorGradeGenerator.h"
#include "show/objects/kvGlmColorGrade.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmUtils.h"

// ---------------------------------------------------------------------------
// The video file's extractor

namespace {

// Adapts TGlmVideoExtractor to the TFrameExtractor interface by plain forwarding. Its own work is
// in Dispose, where the queue is emptied and the worker waited for.
class TVideoExtractorLink : public TFrameExtractor {
  KV_CLASS(TVideoExtractorLink)
  Ref<TGlmVideoExtractor> E;

  void ClearRequests() override { E->ClearRequests(); }
  void RequestFrame(TYUVImage* Image) override { E->RequestFrame(Image); }
  void AddRequest(TFrameRequest& Request) override { E->AddRequest(Request); }
  int32_t TimeToFrame(double TimeMs) override { return E->TimeToFrame(TimeMs); }
  void GetFrameTimeRange(int32_t Index, double& StartMs, double& EndMs) override {
    E->GetFrameTimeRange(Index, StartMs, EndMs);
  }
  void GetFrame(double TimeMs, bool Wait) override { E->GetFrame(TimeMs, Wait); }
  bool Prefetch(TFrameRequest& Request, double TimeMs, double RefreshRate) override {
    return E->Prefetch(Request, TimeMs, RefreshRate);
  }
  int32_t GetRequestCount() override { return E->GetRequestCount(); }
  int32_t GetRequestHeld(int32_t Index) override { return E->GetRequestHeld(Index); }

 protected:
  void Dispose() override {
    // The worker leaves its job before the extractor goes.
    if (E) {
      E->ClearRequests();
      E->WaitFor();
    }
    E = nullptr;
    TFrameExtractor::Dispose();
  }
};

Ref<TFrameExtractor> CreateVideoExtractor(TFrameSource* Source) {
  Ref<TVideoExtractorLink> link = New<TVideoExtractorLink>();
  // The extractor gets a reference of its own, since the wrapper keeps the source in a separate
  // field and drops it separately.
  Source->AddRef();
  link->E = TGlmVideoExtractor::Create(Source, true);
  return link;
}

TCreateGlmObjectHook PreviousCreateHook = nullptr;
TFindMainImageHook PreviousFindMainImage = nullptr;

// Every TGlmVideo of a tree.
void CollectVideos(TGlmObject* Obj, std::vector<TGlmVideo*>& List) {
  if (auto* v = dynamic_cast<TGlmVideo*>(Obj)) List.push_back(v);
  for (int32_t i = 0; i < Obj->GetChildCount(); ++i) CollectVideos(Obj->GetChild(i), List);
}

T3DPoint Scaled(const T3DPoint& P, double K) {
  return T3DPoint{float(P.X * K), float(P.Y * K), float(P.Z * K)};
}

}  // namespace

TCreateFrameExtractorHook CreateFrameExtractorHook = &CreateVideoExtractor;

// ---------------------------------------------------------------------------
// TVideoClip2

TVideoClip2* TVideoClip2::Create(TExtractorWrapper* AWrapper) {
  KvAssert(AWrapper);
  Ref<TVideoClip2> c = New<TVideoClip2>();
  c->Wrapper = AWrapper;
  c->Host = AWrapper->Host.Get();
  // The list holds the clip's one reference, which the wrapper's Dispose releases. The returned
  // pointer is borrowed, and callers must not release it.
  AWrapper->Clips.push_back(c.Get());
  return c.Detach();
}

void TVideoClip2::Dispose() {
  if (Wrapper) {
    auto& list = Wrapper->Clips;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  Wrapper = nullptr;
  TRefObject::Dispose();
}

// The entry is looked up by the GUID part of the wrapper's key, without the slide prefix, so
// copies of a clip on different slides and passes share one entry. Nil if the host, its callback,
// the section or the entry is absent.
TIniObject* TVideoClip2::FindEntry() {
  if (!Host || !Host->FindSectionCallBack || !Wrapper) return nullptr;
  TIniSection* tracks = Host->FindSectionCallBack(u"Tracks");
  return tracks ? FindVideoClip(tracks, Wrapper->GuidKey) : nullptr;
}

void TVideoClip2::Load() {
  TIniObject* e = FindEntry();
  // Set before the file name, because SetFileName reads this flag to choose how the file is
  // opened.
  Wrapper->LoadFromDisk = GetBool(FindItem(e, u"LoadFromDisk"), false);
  TIniItem* name = FindItem(e, u"FileName");
  Wrapper->SetFileName(name ? GetString(name) : String());
  Duration = GetFloat(FindItem(e, u"Duration"), 0);
  StartVideoTime = GetFloat(FindItem(e, u"StartVideoTime"), 0);
  StartGLMTime = GetFloat(FindItem(e, u"StartGLMTime"), 0);
  FPSMultiplier = GetFloat(FindItem(e, u"FPSMultiplier"), 1.0);
  // A speed of zero or less would stop the clock of the video: normal speed.
  if (!(FPSMultiplier > 0)) FPSMultiplier = 1.0;
  TIniItem* caption = FindItem(e, u"ClipCaption");
  ClipCaption = caption ? GetString(caption) : String();
  StartSlideIdx = GetInteger(FindItem(e, u"StartSlideIdx"), 0);
  Mute = GetBool(FindItem(e, u"Mute"), false);
  TIniItem* master = FindItem(e, u"MasterID");
  MasterID = master ? GetString(master) : String();
  SyncPos = 0;
  // SyncPos is the "Times" entry of the clip's start slide. VideoTime compares it with the current
  // slide's start to find how far the clip has already run.
  if (StartSlideIdx != 0 && Host && Host->FindSectionCallBack) {
    TIniSection* times = Host->FindSectionCallBack(u"Times");
    SyncPos = GetFloat(FindItem(times, u"opt_synchpos" + IntToStr(StartSlideIdx)), 0);
  }
}

// StartSlideIdx and MasterID are read by Load but not written here, so changes to them in memory
// do not reach the entry.
void TVideoClip2::Save() {
  TIniObject* e = FindEntry();
  if (!e) return;
  SetString(ForceItem(e, u"FileName"), Wrapper->FileName);
  SetFloat(ForceItem(e, u"Duration"), Duration);
  SetFloat(ForceItem(e, u"StartVideoTime"), StartVideoTime);
  SetFloat(ForceItem(e, u"StartGLMTime"), StartGLMTime);
  SetFloat(ForceItem(e, u"FPSMultiplier"), FPSMultiplier);
  SetBool(ForceItem(e, u"LoadFromDisk"), Wrapper->LoadFromDisk != 0);
  SetString(ForceItem(e, u"ClipCaption"), ClipCaption);
  SetBool(ForceItem(e, u"Mute"), Mute != 0);
  SetString(ForceItem(e, u"ClipGUID"), Wrapper->GuidKey);
}

void TVideoClip2::SetFileName(const String& Value) {
  Wrapper->SetFileName(Value);
  Save();
}

void TVideoClip2::SetLoadFromDisk(bool Value) {
  // Changes only the flag and the stored entry. A stream that is already open stays in use until
  // the file is opened again.
  Wrapper->LoadFromDisk = Value;
  Save();
}

void TVideoClip2::SetDuration(double Value) {
  const double length = Wrapper->FileLength();
  // A length outside the file becomes the whole file. With no opened source FileLength is 0, so
  // each positive value becomes 0 as well.
  Duration = Value >= 0 && Value <= length ? Value : length;
  Save();
}

void TVideoClip2::SetStartVideoTime(double Value) {
  const double length = Wrapper->FileLength();
  // Unlike the duration, a start outside the file falls back to its beginning.
  StartVideoTime = Value >= 0 && Value <= length ? Value : 0;
  Save();
}

// ---------------------------------------------------------------------------
// TExtractorWrapper

Ref<TExtractorWrapper> TExtractorWrapper::Create(TGlmSlideHost* AHost, const String& AKey) {
  Ref<TExtractorWrapper> w = New<TExtractorWrapper>();
  w->Host = Ref<TGlmSlideHost>(AHost);
  w->Key = AKey;
  // The key is a slide prefix, a colon and the GUID: "1/2:abc" gives "abc". A key without a colon
  // is taken whole.
  const size_t colon = AKey.find(u':');
  w->GuidKey = colon == String::npos ? AKey : AKey.substr(colon + 1);
  if (TLog* log = GetLog())
    log->WriteLine(u"TExtractorWrapper.Create " + IntToHexStr(uint64_t(uintptr_t(w.Get())), 16));
  return w;
}

// Drops one sharer's reference. The host's list keeps a reference too, so when only the list and
// this sharer are left, the wrapper is taken off the list first and both references go; otherwise
// it would stay open with nobody using it. With more sharers the count is above two and only this
// reference goes. The caller's pointer is cleared before anything is released.
void TExtractorWrapper::ReleaseShared(TExtractorWrapper*& W) {
  TExtractorWrapper* w = W;
  W = nullptr;
  if (!w) return;
  // The host's list and this sharer hold the last two references.
  if (w->Host && w->RefCount() == 2) {
    auto& list = w->Host->Extractors;
    if (std::find(list.begin(), list.end(), w) != list.end()) {
      w->Host->RemoveExtractor(w);
      w->Release();
    }
  }
  w->Release();
}

void TExtractorWrapper::Dispose() {
  // The extractor reads from the source, so it is stopped before the source is dropped.
  StopExtractor();
  Source = nullptr;
  // A clip's Dispose takes it off the list.
  while (!Clips.empty()) {
    TVideoClip2* c = Clips.back();
    Clips.pop_back();
    // Already popped above, so clearing the back pointer keeps the clip's Dispose from searching
    // the list while this loop works on it.
    c->Wrapper = nullptr;
    c->Release();
  }
  Host = nullptr;
  TAbstractExtractorWrapper::Dispose();
}

void TExtractorWrapper::StopExtractor() {
  if (Extractor) Extractor->ClearRequests();
  Extractor = nullptr;
  Held = TFrameRequest{};
  HoldCount = 0;
}

void TExtractorWrapper::SetFileName(const String& Value) {
  // An unchanged name costs nothing, which lets loading code call this freely. Reopen has to clear
  // FileName first to get past this test.
  if (Value == FileName) return;
  FileName = Value;
  Ref<TStream> stream;
  String name = Value;
  TFileAccessor* accessor = Host ? Host->Accessor : nullptr;
  if (accessor && !name.empty()) {
    accessor->FindRealFile(name);
    stream = LoadFromDisk ? accessor->OpenRealFile(name) : accessor->OpenFile(name);
  }
  const bool opened = bool(stream);
  // Counted for failed attempts too, so sharers also notice that a file has gone missing and show
  // the placeholder.
  ++Opens;
  Refusal.Clear();
  // Both values are read before the source is made. A refused count that has changed afterwards
  // shows that this open ran into the budget, and Refusal is noted with the generation from before
  // the attempt.
  const int64_t generation = PictureBudgetGeneration();
  const int64_t refused = PictureChargesRefusedHere();
  Ref<TFrameSource> source;
  if (stream) {
    try {
      // Host is not nil here: a stream exists only if the host supplied an accessor.
      source = CreateFrameSource(stream.Detach(), true, name, Host->DecoderFlags[0] != 0, Host->DecoderFlags[1] != 0);
    } catch (const Exception&) {
      source = nullptr;
    }
  }
  // The previous extractor goes before its source. The flags are then reset so that the new source
  // gets its own images, first seek and first draw.
  StopExtractor();
  Source = nullptr;
  Primed = 0;
  Started = 0;
  Drawn = 0;
  if (!source) {
    // An opened stream without a usable decoder means the file holds no video; no stream means the
    // file is missing. The placeholder picture depends on this difference.
    Kind = opened ? vk_NoVideo : vk_Missing;
    // Refused for the picture budget: tried again once memory came back.
    if (PictureChargesRefusedHere() != refused) Refusal.Note(generation);
    return;
  }
  Kind = vk_Opened;
  Source = source;
  Extractor = CreateFrameExtractorHook(Source.Get());
}

void TExtractorWrapper::Reopen() {
  const String name = FileName;
  FileName.clear();
  SetFileName(name);
}

double TExtractorWrapper::FileLength() const {
  if (!Source || !(Source->Params.FrameRate > 0)) return 0;
  // Milliseconds: 250 frames at 25 a second give 10000.
  return Source->Params.FrameCount / Source->Params.FrameRate * 1000;
}

void TExtractorWrapper::Prime(T3DDrawer* Drawer) {
  if (Primed || !Source || !Extractor) return;
  Primed = 1;
  const TVideoParams& p = Source->Params;
  // Two images let the queue hold the current frame and the one after it, the pair GetReadyState
  // looks for. Primed keeps this to once per opened source.
  for (int i = 0; i < 2; ++i) Extractor->RequestFrame(Drawer->CreateYUVImage(p.Width, p.Height, p.HasAlpha));
}

void TExtractorWrapper::Seek(double Vt, bool Force) {
  // Without Force only the first seek after an open goes through. With Force the call also waits
  // for the frame, since the same flag is passed on as Wait.
  if (!Extractor || (Started && !Force)) return;
  Extractor->GetFrame(Vt, Force);
  Started = 1;
}

// A request is usable if it has an image, holds a decoded frame and the image's content has
// survived. The last is read under the image's monitor.
bool TExtractorWrapper::Usable(const TFrameRequest& R) const {
  if (!R.Image || R.Held < 0) return false;
  TMonitorGuard guard(R.Image);
  return !R.Image->ContentLost;
}

TFrameRequest* TExtractorWrapper::AcquireFrame(double Vt, double Rate) {
  KvAssertMsg(bool(Extractor), u"TExtractorWrapper.AcquireFrame without extractor");
  // Only the first holder fetches a frame. Later ones share it whatever Vt they pass, so videos on
  // one wrapper show the same picture.
  if (HoldCount == 0) {
    Extractor->Prefetch(Held, Vt, Rate);
    if (!Usable(Held)) {
      // The request goes back to the queue before the waiting call, so that its image is available
      // for decoding. The second Prefetch then picks up the result.
      if (Held.Image) Extractor->AddRequest(Held);
      Extractor->GetFrame(Vt, true);
      Extractor->Prefetch(Held, Vt, Rate);
      // A file the decoder cannot serve: the request goes back and this
      // frame shows no video.
      if (!Usable(Held)) {
        if (Held.Image) Extractor->AddRequest(Held);
        Held = TFrameRequest{};
        // HoldCount is still 0 here, so a caller that gets nil must not call ReleaseFrame.
        return nullptr;
      }
    }
  }
  ++HoldCount;
  return &Held;
}

void TExtractorWrapper::ReleaseFrame() {
  KvAssertMsg(HoldCount > 0, u"TExtractorWrapper.ReleaseFrame without holder");
  // The image returns to the queue only with the last holder, since the others may still be
  // drawing it.
  if (--HoldCount > 0) return;
  if (Extractor && Held.Image) Extractor->AddRequest(Held);
  Held = TFrameRequest{};
}

uint8_t TExtractorWrapper::GetReadyState(double Vt) {
  if (!Extractor || !Source) return rs_Ready;
  const int32_t f = Extractor->TimeToFrame(Vt);
  // u collects two bits: 1 for the frame at Vt, 2 for the one after it. The tests on u keep a
  // frame found twice from being added twice. Example: for f = 10, requests holding 11, 10 and 10
  // give 2, then 3, then still 3.
  int32_t u = HoldCount > 0 && Held.Held == f ? 1 : 0;
  const int32_t n = Extractor->GetRequestCount();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t g = Extractor->GetRequestHeld(i);
    if (g == f && u % 2 == 0) u += 1;
    if (g == f + 1 && u < 2) u += 2;
  }
  const TVideoParams& p = Source->Params;
  if (u == 1) {
    // Past the end there is no next frame to wait for: with 250 frames at 25 a second, Vt = 10000
    // rounds to frame 250, so the current frame alone is enough.
    if (RoundToInt(Vt * p.FrameRate * 0.001) >= p.FrameCount) return rs_Ready;
    // Asks for the next frame by its start time, without waiting: f = 10 at 25 a second gives 440
    // ms.
    if (p.FrameRate > 0) Extractor->GetFrame((f + 1) * 1000.0 / p.FrameRate, false);
    return rs_Partly;
  }
  if (u == 3) return rs_Ready;
  // Reached with neither frame or only the following one. The current frame is requested and the
  // caller asks again later.
  Extractor->GetFrame(Vt, false);
  return rs_NotReady;
}

// ---------------------------------------------------------------------------
// TGlmVideo: life and keys

void TGlmVideo::InitDefaults() {
  Duration = 10000;
  StartTime = 0;
  StartVideoTime = 0;
  FPSMultiplier = 1.0;
  DisplayRate = 60.0;
  DeinterlaceType = di_Auto;
  Antialiased = 1;
  Chroma = TVideoChroma{};
  ImageIndex = kNoImageIndex;
  HeldWanted = HeldDecoded = kNoFrame;
  PixelAspect = 1.0;
  BorderSize = TFloatPoint{0, 0};
  BorderParams = TBorderParams{};
  FrameBorderParams = BorderParams;
}

void TGlmVideo::Dispose() {
  // The held frame goes back while the wrapper still exists. Clip is cleared next because the
  // wrapper owns it and may go with this object's reference.
  ReleaseHeldFrame();
  Clip = nullptr;
  TExtractorWrapper::ReleaseShared(Wrapper);
  ErrorImage = nullptr;
  ReleaseShadow();
  TGlmObject::Dispose();
}

void TGlmVideo::ReleaseShadow() {
  if (Shadow) Shadow->Release();
  Shadow = nullptr;
}

String TGlmVideo::MakeWrapperKey() {
  TGlmSlide* slide = GetSlide();
  const int32_t index = slide ? slide->Index : 0;
  // A later pass's copy of the slide plays while this one may still show
  // its clip: its decoder is its own ("1/2:" for slide 1 in pass 2).
  const int32_t pass = slide ? slide->Pass : 0;
  const String where = pass == 0 ? IntToStr(index) : IntToStr(index) + u"/" + IntToStr(pass);
  // With a clip, videos on the same slide and pass get the same key and so one decoder. Without
  // one, the object's own GUID is used and the wrapper is not shared with other objects.
  return where + u":" + (ClipGUID.empty() ? GetGuidText() : ClipGUID);
}

void TGlmVideo::CreateWrapper() {
  ReleaseHeldFrame();
  Clip = nullptr;
  TExtractorWrapper::ReleaseShared(Wrapper);
  TGlmSlideHost* host = GetSlideHost();
  const String key = MakeWrapperKey();
  Ref<TAbstractExtractorWrapper> found = host ? host->FindExtractor(key) : nullptr;
  if (auto* w = dynamic_cast<TExtractorWrapper*>(found.Get())) {
    Wrapper = w;
    // The reference in found ends with this function, so the object takes its own.
    Wrapper->AddRef();
  } else {
    Ref<TExtractorWrapper> made = TExtractorWrapper::Create(host, key);
    // The host's list gets a separate reference. Together with the object's own it makes up the
    // two that ReleaseShared counts.
    if (host) host->AddExtractor(Ref<TExtractorWrapper>(made).Detach());
    Wrapper = made.Detach();
  }
  if (ClipGUID.empty()) return;
  if (!Wrapper->Clips.empty()) {
    // Sharers use the wrapper's first clip instead of adding another, so the settings exist once.
    // Load then reads them afresh for each newcomer.
    Clip = Wrapper->Clips.front();
  } else {
    Clip = TVideoClip2::Create(Wrapper);
  }
  Clip->Load();
}

void TGlmVideo::ReadProperties(TGlmObjectProps* AProps, bool Reload) {
  TIniList* n = AProps->Node;
  TIniItem* guid = FindItem(n, u"ClipGUID");
  ClipGUID = guid ? GetString(guid) : String();
  if (!ClipGUID.empty()) {
    TGlmSlideHost* host = GetSlideHost();
    TIniSection* tracks = host && host->FindSectionCallBack ? host->FindSectionCallBack(u"Tracks") : nullptr;
    // A GUID with no entry in "Tracks" is forgotten, and the object then plays from its own keys.
    // This has to happen before the wrapper is chosen, because the GUID is part of the key.
    if (!tracks || !FindVideoClip(tracks, ClipGUID)) ClipGUID.clear();
  }
  Mute = GetBool(FindItem(n, u"Mute"), false);
  AutoRotate = GetBool(FindItem(n, u"AutoRotate"), false);
  StartTime = GetFloat(FindItem(n, u"StartGLMTime"), 0);
  FPSMultiplier = GetFloat(FindItem(n, u"FPSMultiplier"), 1.0);
  // A speed of zero or less would stop the clock of the video: normal speed.
  if (!(FPSMultiplier > 0)) FPSMultiplier = 1.0;
  // A reload keeps the running decoder as long as the key is the same and only reads the clip's
  // settings again. A changed slide index, pass or GUID needs another wrapper.
  if (!Reload || !Wrapper) {
    CreateWrapper();
  } else if (Wrapper->Key != MakeWrapperKey()) {
    CreateWrapper();
  } else if (Clip) {
    Clip->Load();
  }
  // The values are kept as read, because limiting them to the file's length loses them when the
  // file is not open yet. FollowWrapper applies them again after a later open.
  KeyDuration = GetFloat(FindItem(n, u"Duration"), 0);
  KeyStartVideoTime = GetFloat(FindItem(n, u"StartVideoTime"), 0);
  if (Clip) {
    // SetFileName ends in FollowOpen, which sets Duration to the file's length, so the key's
    // values have to be assigned after it.
    SetFileName(Wrapper->FileName);
    Duration = KeyDuration;
    StartVideoTime = KeyStartVideoTime;
  } else {
    Wrapper->LoadFromDisk = GetBool(FindItem(n, u"LoadFromDisk"), false);
    TIniItem* name = FindItem(n, u"FileName");
    SetFileName(name ? GetString(name) : String());
    // These limit the value to the file's length and so need the file opened first.
    SetDuration(KeyDuration);
    SetStartVideoTime(KeyStartVideoTime);
  }
  Antialiased = GetBool(FindItem(n, u"Antialiased"), GetBool(FindItem(n, u"AntialiasedBorder"), true));

  TBorderParams border;
  ReadBorderKeys(n, border);
  // The crop sides follow the picture's turn.
  const float* c = border.CropRect;
  // c points into the rectangle being rewritten, so the sides are copied before the switch. Sides
  // 1, 2, 3, 4 become 2, 3, 4, 1 at a turn of 90, 3, 4, 1, 2 at 180 and 4, 1, 2, 3 at 270.
  const float l = c[0], t = c[1], r = c[2], b = c[3];
  switch (AppliedRotation()) {
    case 90: border.CropRect[0] = t, border.CropRect[1] = r, border.CropRect[2] = b, border.CropRect[3] = l; break;
    case 180: border.CropRect[0] = r, border.CropRect[1] = b, border.CropRect[2] = l, border.CropRect[3] = t; break;
    case 270: border.CropRect[0] = b, border.CropRect[1] = l, border.CropRect[2] = t, border.CropRect[3] = r; break;
    default: break;
  }
  SetBorderParams(border);
  FrameBorderParams = border;
  BorderDisplayColor = BorderDisplayColorOf(border);

  static const String deinterlaceNames[] = {u"Auto", u"Wave", u"BobEven", u"BobOdd"};
  DeinterlaceType = uint8_t(GetEnum(FindItem(n, u"DeinterlaceType"), deinterlaceNames, true, di_Auto));
  WaitForConvert = GetBool(FindItem(n, u"WaitForConvert"), false);
  Chroma.ChromaEnable = GetBool(FindItem(n, u"ChromaEnable"), false);
  TFloat3 key;
  ReadItemFloat3(key, FindItem(n, u"Chromakey"), TFloat3{0, 0, 0});
  std::copy(key.begin(), key.end(), Chroma.Chromakey);
  Chroma.ChromaDelta = float(GetFloat(FindItem(n, u"ChromaDelta"), 0));
  ImageIndex = GetInteger(FindItem(n, u"ImageIndex"), kNoImageIndex);

  if (Wrapper->Source) {
    const TVideoParams& p = Wrapper->Source->Params;
    AProps->UpdateAspect(TFloatPoint{float(p.Width), float(p.Height)});
  }
  TGlmObject::ReadProperties(AProps, Reload);
}

void TGlmVideo::SetFileName(const String& Value) {
  if (!Wrapper) CreateWrapper();
  if (Clip)
    Clip->SetFileName(Value);
  else
    Wrapper->SetFileName(Value);
  // Runs even if the name was unchanged and nothing was reopened, so this object still takes over
  // the state of a wrapper that another one opened.
  FollowOpen();
}

void TGlmVideo::FollowOpen() {
  SeenOpens = Wrapper->Opens;
  if (ImageIndex == kNoImageIndex) {
    UpdateLayout();
  } else if (TGlmSlide* slide = GetSlide()) {
    // Videos standing for the same main image are laid out together.
    std::vector<TGlmVideo*> videos;
    CollectVideos(slide, videos);
    for (TGlmVideo* v : videos) {
      // Videos of the same clip or file GUID count as well as those with the same image index.
      const bool same = (v->Wrapper && v->Wrapper->GuidKey == Wrapper->GuidKey) || v->ImageIndex == ImageIndex;
      if (!same) continue;
      v->UpdateLayout();
      v->UpdateGeometry(false);
    }
  }
  // A default only: ReadProperties and FollowWrapper put the key's duration back afterwards.
  Duration = Wrapper->FileLength();
  ErrorImage = nullptr;
  if (Wrapper->Kind != vk_Opened) {
    if (Ref<TBitmapStore> store = CreateMissingPicture(Wrapper->FileName, Wrapper->Kind == vk_NoVideo, true)) {
      ErrorImage = TImage::Create(store.Get());
      // UpdateLayout does nothing without a source, so a video that failed to open takes its size
      // from the placeholder.
      Size = TFloatPoint{float(ErrorImage->Params.Size.X), float(ErrorImage->Params.Size.Y)};
    }
  }
}

void TGlmVideo::FollowWrapper() {
  if (!Wrapper) return;
  // Reopening raises Opens, so the next test lets this object through. Other sharers get there by
  // the same counter without opening the file again.
  if (Wrapper->Refusal.Over()) Wrapper->Reopen();
  if (Wrapper->Opens == SeenOpens) return;
  FollowOpen();
  // As the keys were read (ReadProperties), now with the file's length.
  if (Clip) {
    Duration = KeyDuration;
    StartVideoTime = KeyStartVideoTime;
  } else {
    SetDuration(KeyDuration);
    SetStartVideoTime(KeyStartVideoTime);
  }
  if (Wrapper->Source && Props) {
    const TVideoParams& p = Wrapper->Source->Params;
    Props->UpdateAspect(TFloatPoint{float(p.Width), float(p.Height)});
  }
  LayoutChanged() = true;
}

void TGlmVideo::SetDuration(double Value) {
  const double length = Wrapper ? Wrapper->FileLength() : 0;
  Duration = Value >= 0 && Value <= length ? Value : length;
}

void TGlmVideo::SetStartVideoTime(double Value) {
  const double length = Wrapper ? Wrapper->FileLength() : 0;
  StartVideoTime = Value >= 0 && Value <= length ? Value : 0;
}

void TGlmVideo::SetBorderParams(const TBorderParams& Value) {
  if (SameBorderParams(BorderParams, Value)) return;
  BorderParams = Value;
  ContentChanged() = true;
  UpdateLayout();
}

TPoint TGlmVideo::GetImageSize() {
  if (!Wrapper || !Wrapper->Source) return TPoint{0, 0};
  return TPoint{Wrapper->Source->Params.Width, Wrapper->Source->Params.Height};
}

TBitmap* TGlmVideo::GetColorLut() {
  // Frames with alpha get the identity cube; the rest need the cube that turns YCbCr into RGB.
  const bool identity = Wrapper && Wrapper->Source && Wrapper->Source->Params.HasAlpha;
  return GetVideoColorLut(identity, nullptr);
}

double TGlmVideo::PlayDuration() const { return Clip ? Clip->Duration : Duration; }

int32_t TGlmVideo::AppliedRotation() const {
  if (!AutoRotate || !Wrapper || !Wrapper->Source) return 0;
  return Wrapper->Source->Params.Rotation;
}

// ---------------------------------------------------------------------------
// TGlmVideo: layout and time

void TGlmVideo::UpdateLayout() {
  if (!Wrapper || !Wrapper->Source) return;
  const TVideoParams& p = Wrapper->Source->Params;
  PixelAspect = 1.0;
  if (p.Width > 0) {
    // PixelAspect stretches the width to 4:3 or 16:9. A 720 × 576 picture gets 576 × 1.333333 /
    // 720 = 1.0667 and is shown 768 wide.
    if (p.AspectKind == 1) PixelAspect = p.Height * 1.333333 / p.Width;
    if (p.AspectKind == 2) PixelAspect = p.Height * 1.777778 / p.Width;
  }
  TFloatRect r;
  float b = 0;
  ComputeBorderLayout(BorderParams, p.Width, p.Height, float(PixelAspect), r, b);
  ContentRect = r;
  OuterSize = TFloatPoint{float((r.Right - r.Left) * PixelAspect + 2 * b), r.Bottom - r.Top + 2 * b};
  BorderSize = TFloatPoint{b, b};
  if (AppliedRotation() % 180 == 90 && OuterSize.X > 0) {
    // A quarter turn keeps the height and inverts the proportions: 1600 × 900 becomes 900 × 900 /
    // 1600 = 506.25 by 900. The border shrinks by the same 506.25 / 900.
    OuterSize.X = OuterSize.Y * OuterSize.Y / OuterSize.X;
    const float k = OuterSize.Y > 0 ? OuterSize.X / OuterSize.Y : 1;
    BorderSize = TFloatPoint{b * k, b * k};
  }
  Size = OuterSize;
}

// Maps slide time to a position in the file. With begin 2000, speed 2, start 1000 and duration
// 4000, T = 3000 gives (1000 + 500) × 2 = 3000. From T = 4000 on it stands at 5000, and before T =
// 2000 it stays at 1000.
double TGlmVideo::VideoTime(double T) {
  const double begin = Clip ? Clip->StartGLMTime : StartTime;
  const double m = Clip ? Clip->FPSMultiplier : FPSMultiplier;
  const double s = (Clip ? Clip->StartVideoTime : StartVideoTime) / m;
  const double d = Clip ? Clip->Duration : Duration;
  TGlmSlide* slide = GetSlide();
  // A clip begun on an earlier slide is already running. With the slide 5000 ms after SyncPos and
  // begin 2000, b is -3000, so at T = 0 the clip has played for 3000 ms.
  const double off = Clip && slide ? slide->Start - Clip->SyncPos : 0;
  const double b = begin - off;
  double lo = b;
  // Only without such an offset can the object's own delay hold back the start. Time still counts
  // from b, so a start held back this way begins further into the file.
  if (std::fabs(off) < 0.00001) lo = std::max(Props->GetDeltaTime(0), b);
  if (T >= lo) return (std::min(T - b, d / m) + s) * m;
  return s * m;
}

void TGlmVideo::Evaluate(double T, bool WithChildren) {
  if (T != LastEvaluated) LayoutChanged() = true;
  LastEvaluated = T;
  TGlmObject::Evaluate(T, WithChildren);
}

TFloatPoint TGlmVideo::FramePlacement(float Sx, float Sy) {
  // Dividing by the scale turns offsets in drawn size into offsets in OuterSize units, the units
  // of ContentRect.
  TFloatPoint p{CornerOffset.X / Sx, CornerOffset.Y / Sy};
  if (BorderParams.EnableBorder) {
    p.X += BorderSize.X / Sx;
    p.Y += BorderSize.Y / Sy;
  }
  if (AppliedRotation() % 180 == 90 && OuterSize.X > 0 && OuterSize.Y > 0) {
    const float ow = OuterSize.X, oh = OuterSize.Y;
    const float x = p.X + ow / 2, y = p.Y + oh / 2;
    // Swaps the two directions around the centre. With an outer size of 100 × 200, an offset of
    // (10, 0) becomes (0, 20): a tenth of the width turns into a tenth of the height.
    p = TFloatPoint{y / oh * ow - ow / 2, x / ow * oh - oh / 2};
  }
  return TFloatPoint{ContentRect.Left - p.X, ContentRect.Top - p.Y};
}

// ---------------------------------------------------------------------------
// TGlmVideo: frames and drawing

uint8_t TGlmVideo::GetReadyState(T3DDrawer* Drawer, double T) {
  if (!Wrapper) return rs_NotReady;
  FollowWrapper();
  Wrapper->Prime(Drawer);
  uint8_t state;
  TGlmSlide* slide = GetSlide();
  // Almost empty videos, and clips asked for a time outside their slide, must not hold up the show
  // and count as ready.
  if (PlayDuration() < 10)
    state = rs_Ready;
  else if (Clip && slide && (T < 0 || T > slide->NextEffectBegin - slide->Start))
    state = rs_Ready;
  else
    state = Wrapper->GetReadyState(VideoTime(T));
  return CombineReadyState(state, TGlmObject::GetReadyState(Drawer, T));
}

void TGlmVideo::Prepare(T3DDrawer* Drawer, double T1, double T2) {
  FollowWrapper();
  if (Wrapper && Wrapper->Extractor && PlayDuration() > 0) {
    Wrapper->Prime(Drawer);
    // The forced seek waits, so the first frame is decoded before the slide appears.
    Wrapper->Seek(VideoTime(Clip ? T2 : T1), true);
  }
  TGlmObject::Prepare(Drawer, T1, T2);
}

bool TGlmVideo::FirstDrawDue() const {
  return Wrapper && Wrapper->Source && Wrapper->Extractor && !Wrapper->Drawn && PlayDuration() > 0;
}

void TGlmVideo::ReleaseHeldFrame() {
  if (!HeldFrame) return;
  HeldFrame = nullptr;
  HeldWanted = HeldDecoded = kNoFrame;
  // HeldFrame is set only by a successful AcquireFrame, and clearing it here gives exactly one
  // ReleaseFrame for each.
  if (Wrapper) Wrapper->ReleaseFrame();
}

void TGlmVideo::Deactivate() {
  if (HeldFrame) {
    const double rate = Wrapper && Wrapper->Source ? Wrapper->Source->Params.FrameRate : 0;
    // Some lag is normal if the video is faster than the display: 120 frames a second at 60 Hz
    // allow 2 frames, 50 at 60 Hz allow 1. A larger gap between the wanted and decoded frame marks
    // the layout changed, so that drawing goes on.
    const double allowed = DisplayRate > 0 ? std::ceil(rate / DisplayRate) : 0;
    // At the clip's end the time stands still: drawing goes on until the
    // last frame itself is shown.
    const int32_t last = Wrapper && Wrapper->Source ? Wrapper->Source->Params.FrameCount - 1 : -1;
    const bool lastMissing = HeldWanted >= 0 && HeldWanted == last && HeldDecoded != HeldWanted;
    LayoutChanged() = std::abs(double(HeldDecoded) - HeldWanted) > allowed || lastMissing;
    ReleaseHeldFrame();
  }
  TGlmObject::Deactivate();
}

// Always through the content: even a hidden video holds its frame.
void TGlmVideo::Draw(T3DDrawer* Drawer) { DrawWithChildren(Drawer, true); }

void TGlmVideo::DrawContent(T3DDrawer* Drawer) {
  const float opacity = TGlmObject::GetOpacity();
  const bool hidden = !(Visible && IsSideVisible() && !Hidden) || opacity == 0;
  // 1.
  FollowWrapper();
  if (!Wrapper || !Wrapper->Source || !Wrapper->Extractor || !(PlayDuration() > 0)) {
    if (!hidden && ErrorImage)
      Drawer->DrawImage(ErrorImage.Get(), Transform.Origin, TFloatPoint{-CornerOffset.X, -CornerOffset.Y},
                        Transform.AxisU, Transform.AxisV, DefaultDrawImageParams);
    return;
  }
  // 2. Even a hidden object holds its frame.
  Wrapper->Prime(Drawer);
  const double vt = VideoTime(Props->CurrentTime);
  if (!HeldFrame) {
    // When the drawer must not skip frames, the exact one is decoded before it is taken.
    if (Drawer->WaitForFrames == 1) Wrapper->Seek(vt, true);
    if (TFrameRequest* r = Wrapper->AcquireFrame(vt, DisplayRate)) {
      HeldFrame = r->Image;
      HeldWanted = r->Wanted;
      HeldDecoded = r->Held;
    }
  }
  if (hidden) return;
  // 3.
  const float sx = OuterSize.X != 0 ? Size.X / OuterSize.X : 1;
  const float sy = OuterSize.Y != 0 ? Size.Y / OuterSize.Y : 1;
  // The axes are scaled so that a picture laid out in OuterSize fills Size: 400 on an outer width
  // of 800 gives 0.5.
  T3DPoint u = Scaled(Transform.AxisU, sx), v = Scaled(Transform.AxisV, sy);
  const TFloatPoint back{-CornerOffset.X, -CornerOffset.Y};
  UpdateShadow();
  if (ShadowEnable && Shadow) {
    const TFloatRect& sr = ShadowParams.Rect;
    // The geometric mean of the sides: a 400 × 100 rectangle gives 200.
    Shadow->DistanceScale = std::sqrt((sr.Right - sr.Left) * (sr.Bottom - sr.Top));
    T3DPoint corners[4];
    GetCorners(corners, 0);
    const float w = Size.X > 0 ? Size.X : 1, h = Size.Y > 0 ? Size.Y : 1;
    // The shadow is drawn along the object's edges: each axis is the edge from corner 0 to corner
    // 1 or 3, divided by its length in pixels.
    const T3DPoint ax{(corners[1].X - corners[0].X) / w, (corners[1].Y - corners[0].Y) / w,
                      (corners[1].Z - corners[0].Z) / w};
    const T3DPoint ay{(corners[3].X - corners[0].X) / h, (corners[3].Y - corners[0].Y) / h,
                      (corners[3].Z - corners[0].Z) / h};
    Shadow->Draw(Drawer, corners[0], TFloatPoint{0, 0}, ax, ay, ShadowDistance, float(ShadowAngle),
                 opacity * ShadowOpacity / 100, ShadowDisplayColor);
  }
  if (!HeldFrame) return;
  const TVideoParams& vp = Wrapper->Source->Params;
  double start = 0, end = 0;
  Wrapper->Extractor->GetFrameTimeRange(HeldDecoded, start, end);
  // True while vt lies in the first half of the decoded frame's time. For a frame from 400 to 440
  // ms, vt = 410 is before the middle at 420, so the field shown first is picked; later the other
  // one is.
  const bool late = (start + end) / 2 > vt;
  uint8_t mode = DeinterlaceType;
  // Auto leaves progressive video whole (field 0) and otherwise starts with the field the source
  // names as first.
  if (mode == di_Auto) mode = !vp.Interlaced ? di_Wave : vp.TopFieldFirst ? di_BobEven : di_BobOdd;
  KvAssertMsg(mode >= di_Wave && mode <= di_BobOdd, u"TGlmVideo: deinterlace mode");
  uint8_t field = 0;
  if (mode == di_BobEven) field = late ? 1 : 2;
  if (mode == di_BobOdd) field = late ? 2 : 1;

  TVideoDrawParams p;
  p.Opacity = opacity;
  p.SmoothEdges = Antialiased;
  p.Deinterlace = field;
  p.SourceRect = ContentRect;
  p.ChromaKey = Chroma.ChromaEnable;
  p.KeyU = Chroma.Chromakey[1];
  p.KeyV = Chroma.Chromakey[2];
  p.KeyTolerance = Chroma.ChromaDelta;
  TColorGradeInfo grade;
  GetColorGrade(grade, Drawer);
  p.GradeBlend = grade.Weight;
  p.GradeLut1 = grade.Texture1;
  p.GradeLut2 = grade.Texture2;
  p.GradeMode = grade.Kind;

  const int32_t rotation = AppliedRotation();
  if (rotation % 180 == 90 && OuterSize.X > 0 && OuterSize.Y > 0) {
    const double ow = OuterSize.X, oh = OuterSize.Y;
    const T3DPoint u0 = u;
    // A quarter turn swaps the axes, and the ratios adapt each axis to the side it now runs along.
    // The old u is saved because it is needed after u is overwritten. A turn of 270 takes this
    // step and the reversal below, while 180 takes only the reversal.
    u = Scaled(v, oh / ow);
    v = Scaled(u0, -ow / oh);
  }
  if (rotation / 180 == 1) {
    u = Scaled(u, -1);
    v = Scaled(v, -1);
  }
  const TFloatPoint placement = FramePlacement(sx, sy);
  if (BorderParams.EnableBorder) {
    // The border uses the unturned axes because Size and BorderSize already describe the turned
    // picture.
    const T3DPoint plane[3] = {Transform.Origin, Transform.AxisU, Transform.AxisV};
    Drawer->DrawBorder(plane, back, BorderSize, Size, BorderDisplayColor, opacity, Antialiased);
    if (Drawer->Screen && Drawer->Screen->Renderer) Drawer->Screen->Renderer->ResetStates();
  }
  Drawer->DrawVideoFrame(HeldFrame, Transform.Origin, placement, u, v, p);
  // Set only after a frame was really drawn, so a hidden video or one without a frame is still due
  // for its warm-up.
  Wrapper->Drawn = 1;
}

void TGlmVideo::UpdateShadow() {
  if (!ShadowEnable || !(Size.X > 0 && Size.Y > 0)) return;
  TShadowParams& p = ShadowParams;
  SetShadowGradientAlpha1(p, 255);
  SetShadowGradientAlpha2(p, 255);
  SetShadowGradientMode(p, 8);
  // The inner rectangle leaves out the border on both sides: a width of 400 with a border of 10
  // gives 380. The border itself goes in as the margin.
  SetShadowRect(p, TFloatRect{0, 0, Size.X - 2 * BorderSize.X, Size.Y - 2 * BorderSize.Y});
  SetShadowLevel(p, 0);
  SetShadowMargin(p, BorderSize);
  SetShadowBorderAlpha(p, BorderParams.BorderColor.A);
  // One the budget refused is made again once memory came back.
  if (Shadow && Shadow->Matches(p) && !Shadow->Refusal.Over()) return;
  TGlmSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  // The new shadow is made before the old one is released, so a failure by exception leaves the
  // old one in place.
  Ref<TShadow> s = TShadow::CreateReduced(p, host->Accessor);
  ReleaseShadow();
  Shadow = s.Detach();
}

// ---------------------------------------------------------------------------
// Links

namespace {

TGlmObject* CreateVideoObject(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
  if (Kind == pot_Video) return TGlmObject::Create<TGlmVideo>(Parent, Props);
  return PreviousCreateHook ? PreviousCreateHook(Kind, Parent, Props) : nullptr;
}

}  // namespace

TGlmObject* FindMainVideo(TGlmObject* Obj, String& FileName, TPoint& PixelSize) {
  if (std::strcmp(Obj->ClassName(), "TGlmVideo") == 0) {
    auto* video = static_cast<TGlmVideo*>(Obj);
    if (video->ImageIndex != kNoImageIndex) {
      // A video without an opened source still counts as the main image; PixelSize then keeps the
      // caller's value.
      FileName = video->Wrapper ? video->Wrapper->FileName : String();
      if (video->Wrapper && video->Wrapper->Source) PixelSize = video->GetImageSize();
      return Obj;
    }
  }
  return PreviousFindMainImage ? PreviousFindMainImage(Obj, FileName, PixelSize) : nullptr;
}

bool FirstVideoDrawDue(TGlmObject* Obj) {
  std::vector<TGlmVideo*> videos;
  CollectVideos(Obj, videos);
  return std::any_of(videos.begin(), videos.end(), [](const TGlmVideo* v) { return v->FirstDrawDue(); });
}

namespace {

// The frame of a warm-up: the slide drawn into a pooled layer that is
// dropped; the video frames it held go back when the frame ends.
class TVideoWarmUp : public TDrawItem {
  KV_CLASS(TVideoWarmUp)
  TGlmSlide* Slide = nullptr;
  void Draw(T3DDrawer* Drawer) override {
    Ref<TRenderTargetTexture> layer = Ref<TRenderTargetTexture>::Adopt(Drawer->BeginLayer());
    if (!layer) return;
    // The layer is closed by a destructor so that it ends even if drawing the slide throws. The
    // catch in WarmUpVideos depends on that.
    struct TEnd {
      T3DDrawer* Drawer;
      ~TEnd() { Drawer->EndLayer(); }
    } end{Drawer};
    Drawer->DrawItem(Slide);
  }
  void Deactivate() override { Slide->Deactivate(); }
};

}  // namespace

bool WarmUpVideos(T3DDrawer* Drawer, TGlmSlide* Slide) {
  if (!Drawer || !Slide || !Drawer->IsReady() || !FirstVideoDrawDue(Slide)) return false;
  Ref<TVideoWarmUp> item = New<TVideoWarmUp>();
  item->Slide = Slide;
  const bool saved = Drawer->NoPresent;
  // Nothing of this frame may reach the screen. The previous setting is put back below, after a
  // caught exception too.
  Drawer->NoPresent = true;
  bool drawn = false;
  try {
    drawn = Drawer->RenderItem(item.Get());
  } catch (...) {
    // A warm-up that fails leaves the work to the slide's first frame.
  }
  Drawer->NoPresent = saved;
  return drawn;
}

void InitGlmVideoObject() {
  // The earlier hooks are saved before they are replaced, and get the kinds and objects not
  // handled here. This must run only once: a second call would save these functions as their own
  // predecessors, and they would call themselves without end.
  PreviousCreateHook = CreateGlmObjectHook;
  CreateGlmObjectHook = &CreateVideoObject;
  PreviousFindMainImage = FindMainImageHook;
  FindMainImageHook = &FindMainVideo;
}
