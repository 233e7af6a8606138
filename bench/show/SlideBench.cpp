// Producing one slide of 10 photographs of 6000 x 4000 pixels for a
// 1920 x 1080 output: TSlideProducer::ProduceSlide (the project's sections,
// the object tree, each photo decoded through the file accessor at the mip
// level its full-slide size needs) against "/reference": LoadImage of the
// same 10 files and the bitmap of the same level. The photo kind of the
// benchmark asks for its picture the way a slide's picture objects do when
// they are built. The files are written once into the inputs' cache folder;
// the check compares the first photo's pixels of both paths. Both measure
// without a decode bound (every photo decoded whole, then halved), as their
// rows' label says.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchInputs.h"
#include "foundation/ini/kvIni.h"
#include "foundation/strings/kvUTF8.h"
#include "graphics/bitmaps/SysPixelFormat.h"
#include "graphics/pictures/kvImage.h"
#include "show/objects/kvGlmObjects4.h"
#include "show/slides/kvGlmSlideUtils3.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "showdata/loader/kvGlmTimings2.h"
#include "tools/showwriter/swShow.h"

namespace {

constexpr int kPhotos = 10;
constexpr int kOutputWidth = 1920;
constexpr int kOutputHeight = 1080;
const char* const kPair = "SlideProduce/10photos";
constexpr TPoint kNoDecodeBound{0, 0};

// The level a photo covering the whole output is drawn from.
int32_t PhotoLevel() {
  return MipLevelForSize(TPoint{bench::kPhotoWidth, bench::kPhotoHeight}, kOutputWidth, kOutputHeight);
}

// A picture object of the benchmark: decodes its picture when it is built.
class TBenchPhoto : public TGlmObject {
  KV_CLASS(TBenchPhoto)
  Ref<TImage> Picture;
  TBitmap* Bitmap = nullptr;

  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override {
    TGlmObject::ReadProperties(AProps, Reload);
    const String name = GetString(FindItem(AProps->Node, u"ImageName"));
    Picture = GetAccessorImage(GetSlideHost()->Accessor, name);
    Bitmap = Picture->Store->GetLevelBitmap(PhotoLevel(), nullptr, nullptr);
  }

 protected:
  void Dispose() override {
    Picture = nullptr;
    TGlmObject::Dispose();
  }
};

TGlmObject* MakePhoto(uint8_t Kind, TGlmObject* Parent, TGlmObjectProps* Props) {
  return Kind == pot_Unknown ? nullptr : TGlmObject::Create<TBenchPhoto>(Parent, Props);
}

// The photo files, written once.
const std::vector<std::string>& PhotoFiles() {
  static const std::vector<std::string> files = [] {
    const char* dir = std::getenv("VESPERINE_BENCH_INPUTS");
    const std::filesystem::path folder =
        std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) / "slide-photos";
    std::filesystem::create_directories(folder);
    const bench::Bytes& jpeg = bench::Input("photo-baseline.jpg");
    std::vector<std::string> names;
    for (int i = 0; i < kPhotos; ++i) {
      const std::filesystem::path p = folder / ("photo" + std::to_string(i) + ".jpg");
      std::error_code ec;
      if (std::filesystem::file_size(p, ec) != jpeg.size()) showwriter::WriteFile(p, jpeg);
      names.push_back(p.string());
    }
    return names;
  }();
  return files;
}

struct TSlideScene {
  Ref<TIniFile> Project;
  Ref<TFileAccessor> Accessor;
  Ref<TGlmSource> Source;
  Ref<TSlideProducer> Producer;
  Ref<TTiming> Clock = TTiming::Create(0);
};

TSlideScene MakeScene() {
  showwriter::ShowBuilder show;
  show.Main().Set("opt_scr_width", kOutputWidth).Set("opt_scr_height", kOutputHeight);
  showwriter::ShowBuilder::Slide& s = show.AddSlide(5000);
  for (int i = 0; i < kPhotos; ++i) show.AddImage(*s.root, "Photo" + std::to_string(i), PhotoFiles()[size_t(i)]);
  const std::string text = show.Project().ToText(false);
  TSlideScene f;
  f.Project = TIniFile::Create();
  f.Project->LoadFromStream(bench::StreamOf(bench::Bytes(text.begin(), text.end())).Get());
  f.Accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
  f.Source = TGlmSource::Create(f.Accessor.Get(), f.Project.Get(), false);
  f.Producer = TSlideProducer::Create(f.Source.Get(), false, TEffectResourceProvider(), nullptr);
  f.Producer->CurrentTiming = TTimingRef(static_cast<ITiming*>(f.Clock.Get()));
  f.Producer->SetScreenSize(TPoint{kOutputWidth, kOutputHeight}, 100, 100, false);
  return f;
}

// ProduceSlide with the benchmark's photo kind.
Ref<TDrawContainer> Produce(TSlideScene& Scene) {
  const TCreateGlmObjectHook previous = CreateGlmObjectHook;
  CreateGlmObjectHook = &MakePhoto;
  Ref<TDrawContainer> c = Scene.Producer->ProduceSlide(0);
  CreateGlmObjectHook = previous;
  return c;
}

// The reference: the same files through LoadImage, at the same level.
void DecodeReference(std::vector<Ref<TImage>>& Images, std::vector<TBitmap*>& Bitmaps) {
  Images.clear();
  Bitmaps.clear();
  for (const std::string& name : PhotoFiles()) {
    String file;
    Utf8ToWide(file, name);
    Ref<TImage> image = LoadImageFromFile(file);
    if (!image) bench::FailPair(kPair, "the reference did not decode " + name);
    Bitmaps.push_back(image->Store->GetLevelBitmap(PhotoLevel(), nullptr, nullptr));
    Images.push_back(std::move(image));
  }
}

void Check() {
  bench::TDecodeBound bound(kNoDecodeBound);
  TSlideScene scene = MakeScene();
  Ref<TDrawContainer> c = Produce(scene);
  if (!c->Slide || c->Slide->GetChildCount() != kPhotos) bench::FailPair(kPair, "the slide lacks its photos");
  std::vector<Ref<TImage>> images;
  std::vector<TBitmap*> bitmaps;
  DecodeReference(images, bitmaps);
  auto* photo = dynamic_cast<TBenchPhoto*>(c->Slide->GetChild(0));
  TBitmap* a = photo ? photo->Bitmap : nullptr;
  TBitmap* b = bitmaps[0];
  if (!a || !b || a->Size() != b->Size() || a->PixelFormat != b->PixelFormat)
    bench::FailPair(kPair, "the two paths decode different bitmaps");
  const int bpp = b->PixelFormat->BytesPerPixel;
  const size_t row = size_t(b->Width) * size_t(bpp);
  std::vector<uint8_t> packed(row * size_t(b->Height));
  for (int32_t y = 0; y < b->Height; ++y)
    b->GetPixels(std::span<uint8_t>(packed), int32_t(row * size_t(y)), 0, y, b->Width);
  bench::RequireSamePixels(kPair, a, packed.data(), b->Width, b->Height, bpp, 0);
}

const bool kRegistered = [] {
  bench::RegisterPair(
      kPair, &Check,
      [](benchmark::State& State) {
        bench::TDecodeBound bound(kNoDecodeBound);
        TSlideScene scene = MakeScene();
        for (auto _ : State) benchmark::DoNotOptimize(Produce(scene).Get());
        State.SetLabel(bench::TDecodeBound::Label(kNoDecodeBound));
      },
      [](benchmark::State& State) {
        bench::TDecodeBound bound(kNoDecodeBound);
        std::vector<Ref<TImage>> images;
        std::vector<TBitmap*> bitmaps;
        for (auto _ : State) {
          DecodeReference(images, bitmaps);
          benchmark::DoNotOptimize(bitmaps.data());
          images.clear();
        }
        State.SetLabel(bench::TDecodeBound::Label(kNoDecodeBound));
      });
  return true;
}();

}  // namespace
