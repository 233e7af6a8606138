// A navigation-bar skin (or, with "VideoStyle", a video-bar skin) as the
// navigation panel uses it: the bar made by the factory chain, loaded with
// a picture of the same small size for every file it names, sized, given
// every button it offers, then pressed, moved over and released at points
// across and beside its picture while the time runs.
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "foundation/ini/kvIni.h"
#include "graphics/bitmaps/SysBitmap.h"
#include "graphics/bitmaps/kvPixelFormat.h"
#include "playerbase/CustomNavBar.h"

namespace {

struct THost {
  bool Playing = true;
  void LoadBitmap(TObject*, const String&, const TRect&, TSysBitmap*& Bitmap) {
    Ref<TSysBitmap> b = CreateSysBitmap(48, 32, pfA8R8G8B8);
    if (b) b->FillRect(TRect{0, 0, 48, 32}, TFColorA{40, 80, 120, 200});
    Bitmap = b.Detach();
  }
  bool IsPlaying(TObject*) { return Playing; }
  double Duration(TObject*) { return 60000; }
  void Float(TObject*, double) {}
  void Notify(TObject*) { Playing = !Playing; }
  void Click(TObject*, int32_t) {}
  void Changed(TObject*, const TRect&) {}
  bool InExit() { return true; }
};

void Drive(TIniFile* Ini, bool ByHeight) {
  THost host;
  Ref<TCustomNavBar> bar = CreateNavBarHook(Ini->ReadBool(u"Common", u"VideoStyle", false) ? u"video" : u"");
  if (!bar) return;
  bar->OnChanged = TNavBarChangedEvent::Of<&THost::Changed>(&host);
  bar->OnExitChanged = TNavBarChangedEvent::Of<&THost::Changed>(&host);
  bar->OnLoadBitmap = TNavBarLoadBitmapEvent::Of<&THost::LoadBitmap>(&host);
  bar->OnButtonClick = TNavBarButtonEvent::Of<&THost::Click>(&host);
  bar->OnGetDuration = TNavBarGetFloatEvent::Of<&THost::Duration>(&host);
  bar->OnInExitArea = TNavBarInExitAreaEvent::Of<&THost::InExit>(&host);
  bar->OnIsPlaying = TNavBarQueryEvent::Of<&THost::IsPlaying>(&host);
  bar->OnSeek = TNavBarFloatEvent::Of<&THost::Float>(&host);
  bar->OnVolumeChange = TNavBarFloatEvent::Of<&THost::Float>(&host);
  bar->OnPlayPause = TNavBarNotifyEvent::Of<&THost::Notify>(&host);
  bar->Hue = 90;
  bar->Load(Ini, u"/skin/");
  bar->SetWidth(600);
  if (ByHeight)
    bar->SetHeight(40);
  else
    bar->SetScale(1.5);
  std::vector<int32_t> buttons;
  for (int32_t i = 0; bar->ButtonNames && i < bar->ButtonNames->GetCount(); ++i) buttons.push_back(i);
  bar->SetButtons(buttons, int32_t(buttons.size()));
  bar->SetTime(0);
  bar->SetVolume(0.5);
  const int32_t w = bar->Bitmap ? bar->Bitmap->Width : 64, h = bar->Bitmap ? bar->Bitmap->Height : 16;
  for (int32_t k = 0; k < 12; ++k) {
    const int32_t x = (w * k) / 8 - 5, y = (h * (k % 5)) / 4;
    bar->MouseEvent(1, 0, x, y, 0);
    bar->MouseEvent(1, 16, x, y, 1);
    bar->MouseEvent(1, 16, x + 7, y, 0);
    bar->MouseEvent(1, 0, x + 7, y, 2);
    bar->SetTime(1000.0 * k);
  }
  bar->SetVolume(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  Ref<TIniFile> ini = FuzzIni(Data, Size);
  if (!ini) return 0;
  for (bool byHeight : {false, true})
    FuzzGuard([&] { Drive(ini.Get(), byHeight); },
              {u"Incorrect number of parameters in field", u"Bounds should contains 4 values",
               u"Incorrect grid size", u"Navigation bar layout out of range", u"Navigation bar picture too large"});
  return 0;
}
