// Loading a large generated project (20 MB: 200 sections, 50,000 keys and
// 10,000 nested objects) and a generated show of 10,000 slides into the
// structured text tree, and hashed key lookups in a section of 10,000 keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/streams/kvStream.h"

namespace {

constexpr int kSections = 200;
constexpr int kKeysPerSection = 250;     // 50,000 keys
constexpr int kObjectsPerSection = 50;   // 10,000 objects, in chains of five
constexpr int kChainDepth = 5;
constexpr size_t kValueLength = 395;     // brings the text to about 20 MB

TByteString MakeProject() {
  std::string text = "\xEF\xBB\xBF";
  const std::string value(kValueLength, 'v');
  for (int s = 0; s < kSections; ++s) {
    text += "[Slide" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < kKeysPerSection; ++k) text += "key" + std::to_string(k) + " = " + value + "\r\n";
    for (int o = 0; o < kObjectsPerSection; o += kChainDepth) {
      for (int d = 0; d < kChainDepth; ++d)
        text += std::string(size_t(2 * d), ' ') + "object obj" + std::to_string(o + d) + ":Image\r\n";
      for (int d = kChainDepth - 1; d >= 0; --d) text += std::string(size_t(2 * d), ' ') + "end\r\n";
    }
    text += "\r\n";
  }
  return TByteString(text);
}

// Each iteration reads text into a new document.
void LoadText(benchmark::State& state, const TByteString& text) {
  for (auto _ : state) {
    Ref<TIniFile> doc = TIniFile::Create();
    Ref<TStringStream> stream = TStringStream::Create(text);
    benchmark::DoNotOptimize(doc->LoadFromStream(stream.Get()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.Length()));
}

void BM_IniLoadProject(benchmark::State& state) { LoadText(state, MakeProject()); }
BENCHMARK(BM_IniLoadProject)->Unit(benchmark::kMillisecond);

// A show of 10,000 slides, each an object with its timing keys, a picture
// and a caption nested in it.
TByteString MakeSlideShow() {
  constexpr int kSlides = 10000;
  std::string text = "\xEF\xBB\xBF[Project]\r\nName = Benchmark show\r\nWidth = 1920\r\nHeight = 1080\r\n\r\n[Slides]\r\n";
  for (int s = 1; s <= kSlides; ++s) {
    const std::string n = std::to_string(s);
    text += "object Slide" + n + ":Slide\r\n  Duration = 5000\r\n  Transition = Dissolve\r\n"
            "  TransitionTime = 1000\r\n  Color = 0\r\n";
    text += "  object Image" + n + ":Image\r\n    FileName = pictures\\photo" + n +
            ".jpg\r\n    Left = 0\r\n    Top = 0\r\n    Width = 1920\r\n    Height = 1080\r\n  end\r\n";
    text += "  object Caption" + n + ":Text\r\n    Text = Slide " + n +
            " of the journey\r\n    Font = Arial,24\r\n    Left = 100\r\n    Top = 900\r\n  end\r\nend\r\n";
  }
  return TByteString(text);
}

void BM_IniLoadSlides(benchmark::State& state) { LoadText(state, MakeSlideShow()); }
BENCHMARK(BM_IniLoadSlides)->Unit(benchmark::kMillisecond);

void BM_IniFindItem(benchmark::State& state) {
  constexpr int kKeys = 10000;
  Ref<TIniSection> section = TIniSection::Create(false);
  std::vector<String> names;
  for (int k = 0; k < kKeys; ++k) {
    std::string n = "Key" + std::to_string(k);
    names.emplace_back(n.begin(), n.end());
    WriteString(section.Get(), names.back(), u"1");
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindItem(section.Get(), names[i]));
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_IniFindItem)->Iterations(1000000);

}  // namespace
