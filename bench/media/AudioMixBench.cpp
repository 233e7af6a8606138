// Sound output:
// - the layer's mixer summing one second of 8 playing buffers at different
//   gains on the fake device, beside a plain loop summing and saturating the
//   same rings;
// - the audio clock read at 60 Hz for 60 s on the real device (run with
//   SDL_AUDIODRIVER=dummy), with no reference: how far it strays from the
//   silence channel's position once anchored, and the largest step beyond
//   the wall-clock time between two readings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchInputs.h"
#include "media/audio/kvMusic.h"
#include "media/audio/kvWaveOut.h"
#include "platform/audio/osAudio.h"

namespace {

constexpr const char* kPair = "AudioMix/8buffers";
constexpr int kBuffers = 8;
constexpr int kRate = 44100;
constexpr int kRingFrames = 2 * kRate;
constexpr int kChunkFrames = 512;  // what the device asks for at a time
constexpr os::LONG kVolumes[kBuffers] = {0, -100, -300, -600, -900, -1500, -2500, -10000};

// The rings: loud sines of different pitches, so that the sum saturates.
const std::vector<std::vector<int16_t>>& Rings() {
  static auto* rings = [] {
    auto* r = new std::vector<std::vector<int16_t>>(kBuffers);
    for (int b = 0; b < kBuffers; ++b) {
      auto& ring = (*r)[size_t(b)];
      ring.resize(size_t(kRingFrames) * 2);
      for (int i = 0; i < kRingFrames; ++i) {
        const double v = 24000.0 * std::sin(2 * 3.14159265358979 * (220.0 + 110.0 * b) * i / kRate);
        ring[size_t(i) * 2] = int16_t(v);
        ring[size_t(i) * 2 + 1] = int16_t(-v);
      }
    }
    return r;
  }();
  return *rings;
}

// The 8 buffers playing on the fake device, each from its start.
struct TFakeMix {
  os::IDirectSound8* Ds = nullptr;
  std::vector<os::IDirectSoundBuffer*> Buffers;

  TFakeMix() {
    os::audio::test::UseFakeDevice(true);
    if (os::DirectSoundCreate8(nullptr, &Ds, nullptr) != os::DS_OK) bench::FailPair(kPair, "no fake device");
    os::WAVEFORMATEX f;
    f.wFormatTag = os::WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = kRate;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = kRate * 4;
    f.wBitsPerSample = 16;
    os::DSBUFFERDESC d;
    d.dwSize = os::kDSBufferDescSize;
    d.dwFlags = 0x18088;
    d.dwBufferBytes = kRingFrames * 4;
    d.lpwfxFormat = &f;
    for (int b = 0; b < kBuffers; ++b) {
      os::IDirectSoundBuffer* buf = nullptr;
      if (Ds->CreateSoundBuffer(&d, &buf, nullptr) != os::DS_OK) bench::FailPair(kPair, "no buffer");
      void* p1;
      void* p2;
      os::DWORD n1, n2;
      buf->Lock(0, d.dwBufferBytes, &p1, &n1, &p2, &n2, 0);
      std::memcpy(p1, Rings()[size_t(b)].data(), n1);
      buf->Unlock(p1, n1, p2, n2);
      buf->SetVolume(kVolumes[b]);
      buf->Play(0, 0, os::DSBPLAY_LOOPING);
      Buffers.push_back(buf);
    }
  }
  ~TFakeMix() {
    for (auto* b : Buffers) b->Release();
    Ds->Release();
    os::audio::test::UseFakeDevice(false);
  }
  // One second, in device-sized pieces.
  void MixSecond(int16_t* Out) {
    for (int done = 0; done < kRate; done += kChunkFrames) {
      const int n = std::min(kChunkFrames, kRate - done);
      os::audio::test::Advance(n, Out + size_t(done) * 2);
    }
  }
};

// The plain loop: one second from frame From of every ring.
void ReferenceSecond(int From, int16_t* Out) {
  float gains[kBuffers];
  for (int b = 0; b < kBuffers; ++b)
    gains[b] = kVolumes[b] <= -10000 ? 0.0f : float(std::pow(10.0, kVolumes[b] / 2000.0));
  for (int i = 0; i < kRate * 2; ++i) {
    float sum = 0;
    const size_t at = (size_t(From) * 2 + size_t(i)) % (size_t(kRingFrames) * 2);
    for (int b = 0; b < kBuffers; ++b)
      if (gains[b] > 0) sum += float(Rings()[size_t(b)][at]) * gains[b];
    Out[i] = int16_t(std::clamp(std::nearbyint(sum), -32768.0f, 32767.0f));
  }
}

void CheckMix() {
  std::vector<int16_t> project(size_t(kRate) * 2), reference(size_t(kRate) * 2);
  {
    TFakeMix mix;
    mix.MixSecond(project.data());
  }
  ReferenceSecond(0, reference.data());
  const bench::Bytes a(reinterpret_cast<uint8_t*>(project.data()),
                       reinterpret_cast<uint8_t*>(project.data() + project.size()));
  const bench::Bytes b(reinterpret_cast<uint8_t*>(reference.data()),
                       reinterpret_cast<uint8_t*>(reference.data() + reference.size()));
  bench::RequireSameBytes(kPair, a, b, 0);
}

const bool kMixRegistered = [] {
  bench::RegisterPair(
      kPair, CheckMix,
      [](benchmark::State& State) {
        TFakeMix mix;
        std::vector<int16_t> out(size_t(kRate) * 2);
        for (auto _ : State) {
          mix.MixSecond(out.data());
          benchmark::DoNotOptimize(out.data());
        }
      },
      [](benchmark::State& State) {
        std::vector<int16_t> out(size_t(kRate) * 2);
        int from = 0;
        for (auto _ : State) {
          ReferenceSecond(from, out.data());
          from = (from + kRate) % kRingFrames;
          benchmark::DoNotOptimize(out.data());
        }
      });
  return true;
}();

// ---- The clock on the real device -------------------------------------------

void BM_AudioClock60Hz(benchmark::State& State) {
  if (!GetDefaultWaveOut()) {
    State.SkipWithError("no output device");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double largestDistance = 0, largestExtraStep = 0;
  for (auto _ : State) {
    Ref<TAudioPlayer> player = TAudioPlayer::Create(0);
    double last = player->GetTime();
    Clock::time_point lastWall = Clock::now();
    Clock::time_point next = lastWall;
    for (int i = 0; i < 60 * 60; ++i) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
      const double t = player->GetTime();
      const Clock::time_point wall = Clock::now();
      const double wallMs = std::chrono::duration<double, std::milli>(wall - lastWall).count();
      largestExtraStep = std::max(largestExtraStep, (t - last) - wallMs);
      if (player->ClockState == 2) {
        const double audio = double(player->SilenceChannel->GetPosition()) - player->AudioOffset;
        largestDistance = std::max(largestDistance, std::fabs(t - audio));
      }
      last = t;
      lastWall = wall;
    }
  }
  State.counters["largest_distance_ms"] = largestDistance;
  State.counters["largest_extra_step_ms"] = largestExtraStep;
}
BENCHMARK(BM_AudioClock60Hz)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
