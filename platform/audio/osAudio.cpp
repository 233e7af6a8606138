#include "platform/audio/osAudio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace os {

namespace {

constexpr int32_t kDeviceRate = 44100;
constexpr int32_t kDeviceChannels = 2;
constexpr int32_t kDeviceBits = 16;
constexpr int32_t kDeviceFrames = 512;
constexpr int32_t kDeviceFrameBytes = kDeviceChannels * kDeviceBits / 8;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SoundBuffer;

// The output device: the list of buffers the mixer sums, guarded by the
// mixer lock, and the time of the last callback.
struct Device {
  explicit Device(bool fake) : Fake(fake) {}

  const bool Fake;
  // The real device opens when a buffer first plays.
  std::once_flag Opening;
  std::mutex Mixer;
  std::vector<SoundBuffer*> Buffers;
  std::vector<float> Accumulator;
  SDL_AudioDeviceID Id = 0;
  std::atomic<int64_t> LastCallbackNs{0};
  std::atomic<double> FakeMsSince{0};

  double MsSinceCallback() const {
    if (Fake) return FakeMsSince.load();
    return static_cast<double>(NowNs() - LastCallbackNs.load()) / 1e6;
  }
  void Mix(int16_t* out, int32_t frames);
  void EnsureRunning();
};

class SoundBuffer final : public IDirectSoundBuffer {
 public:
  SoundBuffer(std::shared_ptr<Device> device, DWORD size, const WAVEFORMATEX& format)
      : FDevice(std::move(device)), FSize(size), FBlockAlign(format.nBlockAlign),
        FByteRate(format.nAvgBytesPerSec), FDeviceBytes(int64_t{kDeviceFrames} * format.nBlockAlign),
        FRing(size, 0), FStaging(size, 0) {}

  ULONG AddRef() override { return ++FRefs; }

  ULONG Release() override {
    ULONG left = --FRefs;
    if (left == 0) {
      {
        std::lock_guard<std::mutex> lock(FDevice->Mixer);
        auto& list = FDevice->Buffers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
      }
      delete this;
    }
    return left;
  }

  HRESULT Lock(DWORD offset, DWORD bytes, void** p1, DWORD* n1, void** p2, DWORD* n2, DWORD flags) override {
    if (!p1 || !n1) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(FMutex);
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = static_cast<DWORD>(FRead % FSize);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = FSize;
    if (offset >= FSize || bytes == 0 || bytes > FSize) return DSERR_INVALIDPARAM;
    DWORD first = std::min<DWORD>(bytes, FSize - offset);
    DWORD second = bytes - first;
    if (second > 0 && (!p2 || !n2)) return DSERR_INVALIDPARAM;
    std::memcpy(FStaging.data() + offset, FRing.data() + offset, first);
    if (second > 0) std::memcpy(FStaging.data(), FRing.data(), second);
    *p1 = FStaging.data() + offset;
    *n1 = first;
    if (p2) *p2 = second > 0 ? FStaging.data() : nullptr;
    if (n2) *n2 = second;
    return DS_OK;
  }

  HRESULT Unlock(void* p1, DWORD n1, void* p2, DWORD n2) override {
    if (!Inside(p1, n1) || (n2 > 0 && !Inside(p2, n2))) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(FMutex);
    if (p1 && n1 > 0) {
      size_t at = static_cast<uint8_t*>(p1) - FStaging.data();
      std::memcpy(FRing.data() + at, p1, n1);
    }
    if (p2 && n2 > 0) {
      size_t at = static_cast<uint8_t*>(p2) - FStaging.data();
      std::memcpy(FRing.data() + at, p2, n2);
    }
    return DS_OK;
  }

  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    // Outside the buffer's mutex: the mixer takes it from the device thread.
    FDevice->EnsureRunning();
    std::lock_guard<std::mutex> lock(FMutex);
    FPlaying = true;
    FLooping = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
  }

  HRESULT Stop() override {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FPlaying) FLastPlay = PlayUnwrapped();
    FPlaying = false;
    return DS_OK;
  }

  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(FMutex);
    *status = FPlaying ? (DSBSTATUS_PLAYING | (FLooping ? DSBSTATUS_LOOPING : 0)) : 0;
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD position) override {
    if (position >= FSize) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(FMutex);
    FRead = position;
    FLastPlay = position;
    return DS_OK;
  }

  HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FPlaying) FLastPlay = PlayUnwrapped();
    if (play) *play = static_cast<DWORD>(FLastPlay % FSize);
    if (write) *write = static_cast<DWORD>(FRead % FSize);
    return DS_OK;
  }

  HRESULT SetVolume(LONG volume) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(FMutex);
    FVolume = volume;
    FGain = volume <= DSBVOLUME_MIN ? 0.0f : static_cast<float>(std::pow(10.0, volume / 2000.0));
    return DS_OK;
  }

  HRESULT GetVolume(LONG* volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(FMutex);
    *volume = FVolume;
    return DS_OK;
  }

  HRESULT Restore() override { return DS_OK; }

  // Called by the mixer holding the mixer lock: adds Frames frames from R
  // with the gain and advances R.
  void MixInto(float* acc, int32_t frames) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (!FPlaying) return;
    int64_t bytes = int64_t{frames} * FBlockAlign;
    int64_t at = FRead % FSize;
    float gain = FGain;
    if (gain > 0) {
      int32_t samples = frames * kDeviceChannels;
      for (int32_t i = 0; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, FRing.data() + at, 2);
        acc[i] += static_cast<float>(s) * gain;
        at += 2;
        if (at >= FSize) at = 0;
      }
    }
    FRead += bytes;
  }

 private:
  ~SoundBuffer() override = default;

  bool Inside(void* p, DWORD n) const {
    if (!p) return n == 0;
    auto* b = static_cast<uint8_t*>(p);
    return b >= FStaging.data() && b + n <= FStaging.data() + FStaging.size();
  }

  // R minus one device buffer plus the time since the callback, clamped to
  // [R − device buffer, R], never below the previous reading.
  int64_t PlayUnwrapped() const {
    double ms = std::max(0.0, FDevice->MsSinceCallback());
    int64_t since = static_cast<int64_t>(ms * FByteRate / 1000.0);
    int64_t p = FRead - FDeviceBytes + std::min(since, FDeviceBytes);
    return std::max({p, FLastPlay, int64_t{0}});
  }

  std::atomic<ULONG> FRefs{1};
  std::shared_ptr<Device> FDevice;
  const int64_t FSize;
  const int64_t FBlockAlign;
  const int64_t FByteRate;
  const int64_t FDeviceBytes;
  std::mutex FMutex;
  std::vector<uint8_t> FRing;
  std::vector<uint8_t> FStaging;
  int64_t FRead = 0;      // R, not wrapped
  int64_t FLastPlay = 0;  // the last play cursor answered, not wrapped
  bool FPlaying = false;
  bool FLooping = false;
  LONG FVolume = 0;
  float FGain = 1.0f;
};

void Device::Mix(int16_t* out, int32_t frames) {
  std::lock_guard<std::mutex> lock(Mixer);
  size_t samples = static_cast<size_t>(frames) * kDeviceChannels;
  Accumulator.assign(samples, 0.0f);
  for (SoundBuffer* b : Buffers) b->MixInto(Accumulator.data(), frames);
  if (out) {
    for (size_t i = 0; i < samples; ++i) {
      float v = std::nearbyint(Accumulator[i]);
      out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
  LastCallbackNs.store(NowNs());
  FakeMsSince.store(0);
}

class DirectSoundObject final : public IDirectSound {
 public:
  explicit DirectSoundObject(std::shared_ptr<Device> device) : FDevice(std::move(device)) {}

  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override {
    ULONG left = --FRefs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!desc || outer || desc->dwSize != kDSBufferDescSize || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    if (f.wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) ||
        f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8 || f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign ||
        f.cbSize != 0)
      return DSERR_INVALIDPARAM;
    DWORD bytes = desc->dwBufferBytes;
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX || bytes % f.nBlockAlign != 0) return DSERR_INVALIDPARAM;
    if (f.nChannels != kDeviceChannels || f.wBitsPerSample != kDeviceBits ||
        f.nSamplesPerSec != static_cast<DWORD>(kDeviceRate))
      return DSERR_BADFORMAT;
    auto* b = new SoundBuffer(FDevice, bytes, f);
    {
      std::lock_guard<std::mutex> lock(FDevice->Mixer);
      FDevice->Buffers.push_back(b);
    }
    *buffer = b;
    return DS_OK;
  }

 private:
  ~DirectSoundObject() override = default;
  std::atomic<ULONG> FRefs{1};
  std::shared_ptr<Device> FDevice;
};

std::mutex gDeviceLock;
// The real device is never freed: the device thread and the thread that
// keeps the cursors moving call its mixer until the process ends.
std::shared_ptr<Device>& RealDevice() {
  static auto* device = new std::shared_ptr<Device>();
  return *device;
}
std::shared_ptr<Device> gFake;
bool gNoDevice = false;
// Set once the real device failed to open: later creations answer no driver.
std::atomic<bool> gOpenFailed{false};

void AudioCallback(void* user, Uint8* stream, int len) {
  static_cast<Device*>(user)->Mix(reinterpret_cast<int16_t*>(stream), len / kDeviceFrameBytes);
}

// How often a running device is checked for removal, ms. The cursors are
// caught up from its last callback, so a late check costs no time.
constexpr int kRemovalCheckMs = 250;

// Keeps the cursors moving in real time once the device went away (or never
// opened), so that clocks built on them never stall; the output is
// discarded.
void KeepCursorsMoving(Device* device, bool removed) {
  int64_t doneNs = NowNs();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(removed ? 10 : kRemovalCheckMs));
    if (!removed) {
      if (SDL_GetAudioDeviceStatus(device->Id) != SDL_AUDIO_STOPPED) continue;
      removed = true;
      doneNs = std::min(device->LastCallbackNs.load(), NowNs());
    }
    int64_t now = NowNs();
    int64_t frames = (now - doneNs) * kDeviceRate / 1000000000;
    while (frames >= kDeviceFrames) {
      device->Mix(nullptr, kDeviceFrames);
      frames -= kDeviceFrames;
      doneNs += int64_t{kDeviceFrames} * 1000000000 / kDeviceRate;
    }
  }
}

// ALSA reports its own errors on the error output unless its handler is
// replaced: without a sound card every start printed a screenful of them.
// libasound is found by its soname, as SDL finds it, so that SDL's ALSA
// driver uses the same library with the quiet handler; it stays loaded.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    auto setHandler = reinterpret_cast<int (*)(AlsaErrorHandler)>(dlsym(library, "snd_lib_error_set_handler"));
    if (setHandler) setHandler(&QuietAlsaError);
  });
}

bool OpenSdlDevice(Device* device) {
  SilenceAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = kDeviceRate;
  want.format = AUDIO_S16SYS;
  want.channels = kDeviceChannels;
  want.samples = kDeviceFrames;
  want.callback = AudioCallback;
  want.userdata = device;
  SDL_AudioSpec have{};
  device->LastCallbackNs.store(NowNs());
  device->Id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->Id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(device->Id, 0);
  return true;
}

}  // namespace

void Device::EnsureRunning() {
  if (Fake) return;
  std::call_once(Opening, [this] {
    bool opened = OpenSdlDevice(this);
    if (!opened) {
      // No sound card: the timer plays the part of the device.
      gOpenFailed.store(true);
      LastCallbackNs.store(NowNs());
    }
    std::thread(KeepCursorsMoving, this, !opened).detach();
  });
}

namespace {

std::shared_ptr<Device> DefaultDevice() {
  std::shared_ptr<Device>& real = RealDevice();
  if (!real) real = std::make_shared<Device>(false);
  return real;
}

}  // namespace

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** ds, void* outer) {
  if (!ds || outer) return DSERR_INVALIDPARAM;
  *ds = nullptr;
  if (device) return DSERR_NODRIVER;
  std::shared_ptr<Device> d;
  {
    std::lock_guard<std::mutex> lock(gDeviceLock);
    if (gNoDevice || (!gFake && gOpenFailed.load())) return DSERR_NODRIVER;
    d = gFake ? gFake : DefaultDevice();
  }
  if (!d) return DSERR_NODRIVER;
  *ds = new DirectSoundObject(std::move(d));
  return DS_OK;
}

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** ds, void* outer) {
  return DirectSoundCreate8(device, ds, outer);
}

namespace audio::test {

void UseFakeDevice(bool on) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  gFake = on ? std::make_shared<Device>(true) : nullptr;
}

void Advance(int32_t Frames, int16_t* Out) {
  std::shared_ptr<Device> d;
  {
    std::lock_guard<std::mutex> lock(gDeviceLock);
    d = gFake;
  }
  if (d && Frames > 0) d->Mix(Out, Frames);
}

void SetMsSinceCallback(double Ms) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  if (gFake) gFake->FakeMsSince.store(Ms);
}

void SetNoDevice(bool on) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  gNoDevice = on;
}

}  // namespace audio::test

}  // namespace os
