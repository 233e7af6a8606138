// A composite-music description: read, written and read again, then mixed
// for a few blocks from its start and from a later point. Every member
// file is the same short mono tone at another rate than the mix's, so each
// is converted; members that are descriptions themselves are mixed the
// same way.
#include <vector>

#include "fuzz/FuzzCommon.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvCompositeAudioSource.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/audio/kvMusic.h"

namespace {

// GCC 12 at -O2 reports the first insert into the empty vector below, once
// inlined into Mix, as a write into a region of size 0
// (-Wstringop-overflow): its known false report on std::vector's inlined
// insert, which grows the vector first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
// 0.1 s of a 16-bit mono ramp at 22,050 Hz, as a WAV file.
std::vector<uint8_t> ToneWav() {
  const uint32_t rate = 22050, frames = 2205, dataSize = frames * 2;
  std::vector<uint8_t> w;
  auto tag = [&](const char* t) { w.insert(w.end(), t, t + 4); };
  auto u32 = [&](uint32_t v) { w.insert(w.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
  auto u16 = [&](uint16_t v) { w.insert(w.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  tag("RIFF"), u32(36 + dataSize), tag("WAVE"), tag("fmt "), u32(16);
  u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  tag("data"), u32(dataSize);
  for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(i * 29 - 30000)));
  return w;
}

struct TMembers {
  std::vector<uint8_t> Wav = ToneWav();
  int32_t Opened = 0;

  Ref<TAudioSource> Open(const String& Name, double StartMs) {
    // A description of descriptions grows with every level: a few members
    // show the mixing, the rest would only repeat it.
    if (++Opened > 16) return nullptr;
    if (IsCompositeDescription(Name)) return CreateCompositeSource(Name, StartMs, 44100, Method());
    Ref<TMemoryStream> s = FuzzStream(Wav.data(), Wav.size());
    return CreateAudioSource(s.Detach(), Name, true, StartMs);
  }
  TOpenSourceMethod Method() { return TOpenSourceMethod::Of<&TMembers::Open>(this); }
};

void Mix(const String& Text, double StartMs) {
  TMembers members;
  Ref<TCompositeAudioSource> mix = CreateCompositeSource(Text, StartMs, 44100, members.Method());
  if (!mix) return;
  std::vector<uint8_t> block(65536);
  for (int i = 0; i < 4; ++i)
    if (mix->ReadData(TWriteBuffer(block.data(), block.size()), int32_t(block.size())) <= 0) break;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzStart();
  const String text = FuzzText(Data, Size);
  FuzzGuard([&] {
    Ref<TCompositeParams> params = New<TCompositeParams>();
    if (!params->Read(text)) return;
    String written;
    params->Write(written);
    Ref<TCompositeParams> again = New<TCompositeParams>();
    again->Read(written);
  });
  FuzzGuard([&] { Mix(text, 0); });
  FuzzGuard([&] { Mix(text, 1500); });
  return 0;
}
