// Opening a 500-slide show container: OpenShow (find the container, inflate
// and parse its index, open "Project.glm" through the packed source, parse
// the project, read the file map and orientations) against "/reference":
// zlib inflating the index and "Project.glm" straight from memory and
// TIniFile parsing both. The container is written once into the inputs'
// cache folder; the check opens it once and compares the slide counts.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchInputs.h"
#include "foundation/ini/kvIni.h"
#include "foundation/strings/kvUTF8.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

namespace {

constexpr int kSlides = 500;

// The positions are byte offsets from the start of Bytes, the in-memory copy of the file at Path.
// OpenShow reads the file, the reference reads the copy.
struct TShowFile {
  std::string Path;
  showwriter::Bytes Bytes;
  int64_t IndexPos = 0;
  int64_t ProjectPos = 0, ProjectSize = 0;
};

showwriter::Bytes InflateRaw(const uint8_t* Data, size_t Size) {
  showwriter::Bytes out;
  z_stream z{};
  // Negative window bits select raw deflate data, without a zlib header or checksum.
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(Data);
  z.avail_in = uInt(Size);
  uint8_t buf[65536];
  int rc = Z_OK;
  // Each turn appends up to 64 KB of output. The loop ends on Z_STREAM_END or on an error; input
  // that stops early makes no further progress and ends in Z_BUF_ERROR, which fails the pair
  // below.
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) bench::FailPair("ShowOpen/500slides", "the reference did not inflate");
  return out;
}

// Reads a little-endian number by starting at its highest byte: 01 02 followed by six zeros gives
// 513. The caller must make sure that eight bytes exist from At on.
int64_t Int64At(const showwriter::Bytes& B, size_t At) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | B[At + size_t(i)];
  return int64_t(v);
}

Ref<TIniFile> ParseIni(const showwriter::Bytes& Text) {
  Ref<TIniFile> ini = TIniFile::Create();
  ini->LoadFromStream(bench::StreamOf(Text).Get());
  return ini;
}

const TShowFile& Show() {
  // Built and written to disk on the first call only; later calls return the same object.
  static const TShowFile file = [] {
    showwriter::ShowBuilder show;
    for (int i = 0; i < kSlides; ++i) {
      auto& slide = show.AddSlide(int64_t(i + 1) * 3000);
      show.AddText(*slide.root, "Caption", "Slide " + std::to_string(i + 1), "Arial", "255,255,255");
      show.AddImage(*slide.root, "Photo", "photo" + std::to_string(i % 20) + ".jpg");
      show.MapFile("alias" + std::to_string(i) + ".jpg", "photo" + std::to_string(i % 20) + ".jpg");
    }
    for (int i = 0; i < 20; ++i)
      show.AddFile("photo" + std::to_string(i) + ".jpg",
                   showwriter::MakeJpeg(showwriter::Picture::Solid(64, 48, showwriter::Rgba{uint8_t(i * 10), 90, 40})),
                   0);
    TShowFile f;
    f.Bytes = show.Container().Build();
    const char* dir = std::getenv("VESPERINE_BENCH_INPUTS");
    const std::filesystem::path folder = dir ? dir : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(folder);
    f.Path = (folder / "show-500-slides.glm").string();
    // Written under a temporary name and then renamed, so an interrupted run does not leave a
    // half-written container under the final name.
    showwriter::WriteFile(f.Path + ".tmp", f.Bytes);
    std::filesystem::rename(f.Path + ".tmp", f.Path);
    // The last 12 bytes are a trailer that begins with the 8-byte position of the index. The
    // packed index fills the space from that position up to the trailer.
    f.IndexPos = Int64At(f.Bytes, f.Bytes.size() - 12);
    // "Project.glm" is the first item, method 1.
    const showwriter::Bytes index = InflateRaw(f.Bytes.data() + f.IndexPos, f.Bytes.size() - 12 - size_t(f.IndexPos));
    Ref<TIniFile> ini = ParseIni(index);
    f.ProjectPos = ini->ReadInteger(u"Project.glm", u"_ps", 0);
    f.ProjectSize = ini->ReadInteger(u"Project.glm", u"_sz", 0);
    return f;
  }();
  return file;
}

int32_t OpenProject() {
  String name, error;
  Utf8ToWide(name, Show().Path);
  Ref<TGlmShowLocator> l = OpenShow(name, error);
  // A show that does not open gives -1 and a missing count gives 0; neither can equal kSlides, so
  // the check catches both.
  return l ? l->Project->ReadInteger(u"Times", u"opt_slidescount", 0) : -1;
}

int32_t OpenReference() {
  const TShowFile& f = Show();
  // The parsed index is not used afterwards, since Show already holds the project's position. It
  // is unpacked and parsed here because OpenShow has to do that work too.
  Ref<TIniFile> index = ParseIni(InflateRaw(f.Bytes.data() + f.IndexPos, f.Bytes.size() - 12 - size_t(f.IndexPos)));
  benchmark::DoNotOptimize(index.Get());
  Ref<TIniFile> project = ParseIni(InflateRaw(f.Bytes.data() + f.ProjectPos, size_t(f.ProjectSize)));
  return project->ReadInteger(u"Times", u"opt_slidescount", 0);
}

const bool gRegistered = [] {
  bench::RegisterPair(
      "ShowOpen/500slides",
      [] {
        // Each count is compared with kSlides rather than with the other, so two equal but wrong
        // answers still fail.
        if (OpenProject() != kSlides || OpenReference() != kSlides)
          bench::FailPair("ShowOpen/500slides", "the slide counts differ");
      },
      [](benchmark::State& State) {
        for (auto _ : State) benchmark::DoNotOptimize(OpenProject());
      },
      [](benchmark::State& State) {
        for (auto _ : State) benchmark::DoNotOptimize(OpenReference());
      });
  return true;
}();

}  // namespace
