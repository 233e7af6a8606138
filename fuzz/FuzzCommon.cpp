/*
 * Shared ground of the fuzz targets: it starts the program's modules once per process and turns an
 * input's raw bytes into what the readers take, such as a text, a memory stream, an ini or a file
 * on disk. The picture and audio helpers also call FuzzStart themselves, wrap the bytes in a fresh
 * stream and, under FuzzGuard, pull the decoded result through its levels or blocks. Both work
 * limits, on pixels and on audio bytes, keep one input from taking too long.
 */
#include "fuzz/FuzzCommon.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/SysObj.h"
#include "graphics/pictures/kvImage.h"
#include "media/audio/kvAudioSource.h"
#include "platform/kernel/text/osText.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "startup/kvStartup.h"

// fontconfig, set up by the font substitutes at start-up, keeps part of its
// configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The fuzzer calls this once before the first input, so what start-up
// allocates for good is not taken for a leak of that input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart();
  return 0;
}

void FuzzStart() {
  static bool started = false;
  if (started) return;
  // Set before the start-up runs, so a start-up that throws is not tried again by the next input.
  started = true;
  InitAllModules();
  SkipLeakReport = true;
}

// Messages are compared by their beginning, so "JPEG error #" covers every error number. The match
// is exact, letter for letter, odd spellings included.
bool IsInputRefusal(const EAssertionFailed& E, std::initializer_list<const char16_t*> Also) {
  static const char16_t* const kRefusals[] = {u"JPEG error #", u"Invalid UTF8 Char", u"Not Enought UTF8 Data",
                                              u"Invalud Unicode Range"};
  for (const char16_t* r : kRefusals)
    if (E.Message().starts_with(r)) return true;
  for (const char16_t* r : Also)
    if (E.Message().starts_with(r)) return true;
  return false;
}

// The length goes along with the bytes, so a zero byte does not end the text.
String FuzzText(const uint8_t* Data, size_t Size) {
  return os::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(Data), Size));
}

// Nil when the ini refuses the bytes.
Ref<TIniFile> FuzzIni(const uint8_t* Data, size_t Size) {
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  Ref<TIniFile> ini = TIniFile::Create();
  if (!ini->LoadFromStream(s.Get())) return nullptr;
  return ini;
}

namespace {

class TNoFiles : public TFileSource {
  KV_CLASS(TNoFiles)
  Ref<TStream> DoOpenStream(const String&) override { return nullptr; }
};

}  // namespace

Ref<TFileAccessor> FuzzNoFiles() { return TFileAccessor::Create(New<TNoFiles>().Get()); }

namespace {

// The process's temporary folder, removed when the process ends.
struct TFuzzFolder {
  std::filesystem::path Path;
  TFuzzFolder() {
    std::random_device rd;
    Path = std::filesystem::temp_directory_path() / ("vesperine-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(Path);
  }
  ~TFuzzFolder() {
    // With ec a failed removal is not thrown; an exception leaving a destructor would end the
    // process.
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

// A later call with the same Name overwrites the file, so a returned path holds its input only
// until then.
String FuzzFile(const uint8_t* Data, size_t Size, const char* Name) {
  static TFuzzFolder folder;
  const std::filesystem::path path = folder.Path / Name;
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
  return os::Utf8ToUtf16(path.string());
}

Ref<TMemoryStream> FuzzStream(const uint8_t* Data, size_t Size) {
  Ref<TMemoryStream> s = New<TMemoryStream>();
  if (Size > 0) s->Write(TReadBuffer(std::span<const uint8_t>(Data, Size)), 0, int32_t(Size));
  s->SetPosition(0);
  return s;
}

void FuzzReadStore(TBitmapStore* Store) {
  if (!Store) return;
  const TPoint size = Store->Params.Size;
  // Multiplied in 64 bits: 65536 x 65536 would not fit in 32 and could slip under the limit.
  if (int64_t(size.X) * int64_t(size.Y) > kFuzzDecodePixels) return;
  int32_t w = size.X, h = size.Y;
  for (int32_t level = 0; level < 32; ++level) {
    Store->GetLevelBitmap(level, nullptr, nullptr);
    if (w <= 1 && h <= 1) break;
    // Halves round up: 5 x 3 gives 3 x 2, 2 x 1 and 1 x 1, so four levels are read.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  if (Store->ColorProfile) CreateColorTransform(Store->ColorProfile, nullptr);
}

void FuzzReadImage(TImage* Image) {
  if (Image) Image->GetBitmap();
}

void FuzzLoadPicture(const uint8_t* Data, size_t Size, const char16_t* FileName) {
  FuzzStart();
  Ref<TMemoryStream> s = FuzzStream(Data, Size);
  FuzzGuard([&] {
    Ref<TBitmapStore> store = LoadBitmapStore(s.Get(), FileName, false, TLevelProcFactory());
    FuzzReadStore(store.Get());
  });
}

namespace {

// Reads a source to its end or to kFuzzAudioBytes, whichever comes first.
void ReadAudioToEnd(TAudioSource* Source) {
  constexpr int64_t kFuzzAudioBytes = int64_t(4) << 20;
  if (!Source) return;
  std::vector<uint8_t> block(16384);
  for (int64_t done = 0; done < kFuzzAudioBytes;) {
    const int32_t n = Source->ReadData(TWriteBuffer(block.data(), block.size()), int32_t(block.size()));
    // Ends on a failed read as well as at the end, so done grows with every further round.
    if (n <= 0) break;
    done += n;
  }
}

}  // namespace

void FuzzReadAudio(const uint8_t* Data, size_t Size, const char16_t* FileName) {
  FuzzStart();
  TAudioFormat mono = kDefaultAudioFormat;
  mono.SampleRate = 22050;
  SetMono(mono);
  // As decoded, converted to the default format, and converted to 22050 Hz mono from 500 ms on; a
  // nil Format means no conversion.
  const struct {
    double StartMs;
    const TAudioFormat* Format;
  } passes[] = {{0, nullptr}, {0, &kDefaultAudioFormat}, {500, &mono}};
  for (const auto& pass : passes)
    FuzzGuard([&] {
      Ref<TMemoryStream> s = FuzzStream(Data, Size);
      Ref<TAudioSource> source = CreateAudioSource(s.Get(), FileName, false, pass.StartMs);
      if (source && pass.Format) source = CreateAudioConverter(source, *pass.Format);
      ReadAudioToEnd(source.Get());
    });
}
