// One minute of composite music from 8 overlapping members, each with a
// 10 ms fade-in (it starts inside its file), a 10 ms fade-out (it is cut)
// and a ramped envelope, through the mixing source; beside a plain loop
// over the decoded member samples that computes the same gains frame by
// frame (runs split at the envelope points and restarted every block, as
// the source steps them), scales, sums and clips. Checked once: the same
// samples, ±1.
//
// The members are read by the program's own WAV reader, which starts at
// exactly the millisecond asked. The audio-source factory would hand WAV
// files to FFmpeg's link once the libraries are loaded, and its seek skips
// the frame that reaches the start: every member would begin one
// 1024-frame packet late (not the samples the reference sums), and the
// project's side would time a decoder the reference has no counterpart of.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchInputs.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/audio/kvMusic.h"

namespace {

constexpr const char* kPair = "CompositeMix/8members1min";
constexpr int kMembers = 8;
constexpr int kRate = 44100;
constexpr int kFileMs = 30000;
constexpr int kBeginMs = 2000;
constexpr int kDurationMs = 20000;
constexpr int kStepMs = 5000;
constexpr int kLengthMs = 60000;
constexpr int64_t kFrames = int64_t(kRate) * kLengthMs / 1000;
constexpr int kBlockFrames = 16384;

// Member I: a stereo saw of its own period, in 16-bit samples.
std::vector<int16_t> MemberSamples(int I) {
  const int64_t frames = int64_t(kRate) * kFileMs / 1000;
  std::vector<int16_t> v(size_t(frames) * 2);
  const int period = 97 + 13 * I;
  for (int64_t k = 0; k < frames; ++k) {
    const int s = int((k % period) * 24000 / period) - 12000;
    v[size_t(k) * 2] = int16_t(s);
    v[size_t(k) * 2 + 1] = int16_t(-s / 2);
  }
  return v;
}

bench::Bytes WavOf(const std::vector<int16_t>& Samples) {
  const uint32_t data = uint32_t(Samples.size() * 2);
  bench::Bytes b(44 + data);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  std::memcpy(b.data(), "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, kRate);
  put32(28, kRate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  put32(40, data);
  std::memcpy(b.data() + 44, Samples.data(), data);
  return b;
}

// Envelope of every member, thousandths: rises, then falls a little.
const std::pair<int32_t, int32_t> kEnvelope[] = {{0, 300}, {10000, 1000}, {kDurationMs, 600}};

struct TInputs {
  std::vector<std::vector<int16_t>> Samples;
  std::vector<Ref<TMemoryStream>> Streams;
  String Description;
};

const TInputs& Inputs() {
  static TInputs* inputs = [] {
    auto* in = new TInputs;
    Ref<TCompositeParams> params = New<TCompositeParams>();
    params->Duration = kLengthMs;
    for (int i = 0; i < kMembers; ++i) {
      in->Samples.push_back(MemberSamples(i));
      in->Streams.push_back(bench::StreamOf(WavOf(in->Samples.back())));
      const std::string name = "member" + std::to_string(i);
      TCompositeItem* item = params->AddItem(String(name.begin(), name.end()), i * kStepMs);
      item->BeginTime = kBeginMs;
      item->Duration = kDurationMs;
      TVolumeParams* envelope = item->AddEnvelope();
      for (const auto& [time, volume] : kEnvelope) envelope->AddPoint(time, volume);
    }
    params->Write(in->Description);
    return in;
  }();
  return *inputs;
}

Ref<TAudioSource> OpenMember(const String& Name, double StartMs) {
  const int i = Name.back() - u'0';
  TMemoryStream* stream = Inputs().Streams[size_t(i)].Get();
  stream->SetPosition(0);
  TWavDataInfo info;
  if (ReadWavHeader(stream, info) != 1) bench::FailPair(kPair, "a member is no WAV file the reader takes");
  return TWavAudioSource::Create(stream, info, StartMs);
}

std::vector<int16_t> Project() {
  Ref<TCompositeAudioSource> source = CreateCompositeSource(Inputs().Description, 0, kRate,
                                                            TOpenSourceMethod::Of<&OpenMember>());
  if (!source) bench::FailPair(kPair, "the description did not open");
  std::vector<int16_t> out(size_t(kFrames) * 2);
  int64_t done = 0;
  const int64_t bytes = kFrames * 4;
  while (done < bytes) {
    const int32_t n = source->ReadData(
        TWriteBuffer(reinterpret_cast<uint8_t*>(out.data()) + done, size_t(bytes - done)),
        int32_t(std::min<int64_t>(bytes - done, 1 << 20)));
    if (n <= 0) bench::FailPair(kPair, "the mix ended early");
    done += n;
  }
  return out;
}

// ---- The reference -------------------------------------------------------------

struct TPoint {
  int64_t Frame;  // from the item's start
  float Gain;
};

int64_t FramesOfMs(double Ms) { return int64_t(std::nearbyint(kRate * Ms / 1000.0)); }

int64_t Fixed(float Gain) {
  return int64_t(std::clamp(std::nearbyint(double(Gain) * 65536.0), double(INT32_MIN), double(INT32_MAX)));
}

// Per frame of [From, To) (item-relative), the fixed gain of one
// piecewise-linear list: interpolated at the start of each run, then
// stepped once per frame.
void ListGains(const std::vector<TPoint>& P, int64_t From, int64_t To, int64_t* G) {
  int64_t f = From;
  while (f < To) {
    size_t c = 0;
    while (c + 1 < P.size() && f >= P[c + 1].Frame) ++c;
    float gain = P[c].Gain;
    int64_t end = To;
    bool segment = false;
    if (f < P[0].Frame) {
      end = std::min(To, P[0].Frame);
    } else if (c + 1 < P.size()) {
      end = std::min(To, P[c + 1].Frame);
      segment = true;
      const int64_t len = (P[c + 1].Frame - P[c].Frame) * 4;
      if (len >= 1 && f != P[c].Frame)
        gain = P[c].Gain + (P[c + 1].Gain - P[c].Gain) * (float((f - P[c].Frame) * 4) / float(len));
    }
    float step = 0;
    if (segment && end - f > 0) {
      const int64_t len = (P[c + 1].Frame - P[c].Frame) * 4;
      const float last = end >= P[c + 1].Frame
                             ? P[c + 1].Gain
                             : P[c].Gain + (P[c + 1].Gain - P[c].Gain) * (float((end - P[c].Frame) * 4) / float(len));
      if (Fixed(last) != Fixed(gain)) step = (last - gain) / float((end - f) * 4) * 4.0f;
    }
    for (; f < end; ++f) {
      G[f - From] = Fixed(gain);
      gain += step;
    }
  }
}

struct TRefItem {
  const int16_t* Samples;  // from the item's first frame
  int64_t Start, Length;   // frames on the time line
  std::vector<std::vector<TPoint>> Lists;
};

std::vector<TRefItem> RefItems() {
  std::vector<TRefItem> items;
  for (int i = 0; i < kMembers; ++i) {
    TRefItem item;
    item.Samples = Inputs().Samples[size_t(i)].data() + FramesOfMs(kBeginMs) * 2;
    item.Start = FramesOfMs(i * kStepMs);
    item.Length = FramesOfMs(i * kStepMs + kDurationMs) - item.Start;
    // The envelope first, then the fades (added when the member opens).
    std::vector<TPoint> envelope;
    for (const auto& [time, volume] : kEnvelope) envelope.push_back({FramesOfMs(time), float(volume) / 1000.0f});
    item.Lists.push_back(envelope);
    const double l = kDurationMs;
    item.Lists.push_back({{0, 0}, {FramesOfMs(10), 1}, {FramesOfMs(l - 10), 1}, {FramesOfMs(l), 0}});
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<int16_t> Reference(const std::vector<TRefItem>& Items) {
  std::vector<int16_t> out(size_t(kFrames) * 2);
  std::vector<int32_t> acc(size_t(kBlockFrames) * 2);
  std::vector<int64_t> gains[2] = {std::vector<int64_t>(kBlockFrames), std::vector<int64_t>(kBlockFrames)};
  for (int64_t b = 0; b < kFrames; b += kBlockFrames) {
    const int64_t n = std::min<int64_t>(kBlockFrames, kFrames - b);
    std::fill(acc.begin(), acc.end(), 0);
    for (const TRefItem& item : Items) {
      const int64_t from = std::max(b, item.Start), to = std::min(b + kBlockFrames, item.Start + item.Length);
      if (from >= to) continue;
      for (size_t l = 0; l < item.Lists.size(); ++l)
        ListGains(item.Lists[l], from - item.Start, to - item.Start, gains[l].data());
      for (int64_t f = from; f < to; ++f) {
        const int16_t* s = item.Samples + (f - item.Start) * 2;
        for (int c = 0; c < 2; ++c) {
          int64_t v = s[c];
          for (size_t l = 0; l < item.Lists.size(); ++l)
            v = std::clamp<int64_t>(v * gains[l][size_t(f - from)] / 65536, -32768, 32767);
          acc[size_t(f - b) * 2 + size_t(c)] += int32_t(v);
        }
      }
    }
    for (int64_t i = 0; i < n * 2; ++i)
      out[size_t(b * 2 + i)] = int16_t(std::clamp<int32_t>(acc[size_t(i)], -32768, 32767));
  }
  return out;
}

void Check() {
  const std::vector<int16_t> mine = Project();
  const std::vector<int16_t> theirs = Reference(RefItems());
  for (size_t i = 0; i < mine.size(); ++i)
    if (std::abs(int(mine[i]) - int(theirs[i])) > 1)
      bench::FailPair(kPair, "sample " + std::to_string(i) + ": " + std::to_string(mine[i]) + " against " +
                                 std::to_string(theirs[i]));
}

const bool gRegistered = [] {
  bench::RegisterPair(
      kPair, Check,
      [](benchmark::State& State) {
        Inputs();
        for (auto _ : State) benchmark::DoNotOptimize(Project().data());
      },
      [](benchmark::State& State) {
        const std::vector<TRefItem> items = RefItems();
        for (auto _ : State) benchmark::DoNotOptimize(Reference(items).data());
      });
  return true;
}();

}  // namespace
