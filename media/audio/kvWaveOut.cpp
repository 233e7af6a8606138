#include "media/audio/kvWaveOut.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvTiming.h"

namespace {

std::mutex gDefaultLock;
TWaveOut* gDefault = nullptr;  // one reference held
std::atomic<int32_t> gChannelCounter{0};

// The lowest gain the feeder sets: below it the device would be muted.
constexpr float kMinGain = 0.00001f;

// Sleeps of 10 ms the play position may stand still before a fade stops
// waiting for it.
constexpr int32_t kStalledPolls = 100;

float FloorGain(float Gain) { return Gain < kMinGain ? kMinGain : Gain; }

}  // namespace

// ---------------------------------------------------------------------------
// TWaveOut

void TWaveOut::GetDefaultFormat(TAudioFormat& Format) { Format = kDefaultAudioFormat; }

Ref<TWaveOut> GetDefaultWaveOut() {
  std::lock_guard<std::mutex> lock(gDefaultLock);
  return Ref<TWaveOut>(gDefault);
}

void SetDefaultWaveOut(Ref<TWaveOut> Device) {
  TWaveOut* old;
  {
    std::lock_guard<std::mutex> lock(gDefaultLock);
    old = gDefault;
    gDefault = Device.Detach();
  }
  if (old) ::Release(old);
}

void InitWaveOut() { SetDefaultWaveOut(nullptr); }

// ---------------------------------------------------------------------------
// TWaveOutBuf

TWaveOutBuf::TWaveOutBuf(TWaveOut* Device, const TAudioFormat& Format, int32_t BufferBytes)
    : Device(Device), Format(Format), BufferBytes(BufferBytes), BytesPerFrame(::BytesPerFrame(Format)) {
  KvAssert(Device != nullptr);
}

int64_t TWaveOutBuf::FadeOut(int32_t) { return GetPlayPosition(); }

void TWaveOutBuf::Dispose() {
  OnFill = TWaveFillMethod();
  Device = nullptr;
  TRefObject::Dispose();
}

// ---------------------------------------------------------------------------
// TWaveOutChannel

TWaveOutChannel::TWaveOutChannel() : WakeEvent(New<TEvent>().Detach()) {
  Name = IntToStr(gChannelCounter.fetch_add(1));
}

Ref<TWaveOutChannel> TWaveOutChannel::Create(TWaveOut* Device, const TAudioFormat& Format,
                                             Ref<TAudioSource> Source) {
  Ref<TWaveOutChannel> c = New<TWaveOutChannel>();
  if (!Device) return c;
  c->Device = Device;
  c->Format = Format;
  c->Source = Source ? CreateAudioConverter(std::move(Source), Format) : nullptr;
  c->BufferBytes = Format.SampleRate * 2 * Format.Channels * Format.BitsPerSample / 8;
  c->Buffer = Device->CreateBuffer(Format, c->BufferBytes);
  if (c->Buffer) {
    c->Started = c->Start(TJobMethod::Of<&TWaveOutChannel::FeederJob>(c.Get()), false);
    if (!c->Started) c->Buffer = nullptr;
  }
  return c;
}

void TWaveOutChannel::WaitReady() {
  TMonitorGuard lock(this);
  while (!Ready && !Terminated() && Started && !FFeederEnded) Wait();
}

void TWaveOutChannel::SetPlaying(bool Value) {
  TMonitorGuard lock(this);
  if (Value == Playing) return;
  Playing = Value;
  WakeEvent->SetEvent();
}

void TWaveOutChannel::SetVolume(float Gain) {
  TMonitorGuard lock(this);
  Volume = Gain;
}

void TWaveOutChannel::Stop(int32_t Ms) {
  TMonitorGuard lock(this);
  FadeMs = Ms;
  Playing = false;
  Terminate();
}

void TWaveOutChannel::Terminate() {
  TMonitorGuard lock(this);
  TActiveMonitor::Terminate();
  WakeEvent->SetEvent();
}

int64_t TWaveOutChannel::GetPosition() {
  int64_t position;
  uint32_t tick;
  bool valid;
  {
    TMonitorGuard lock(this);
    position = LastPlayPosition;
    tick = LastPositionTick;
    valid = PositionValid;
  }
  int64_t bitRate = int64_t{Format.BitsPerSample} * Format.Channels * Format.SampleRate;
  int64_t result = bitRate > 0 ? position * 8000 / bitRate : 0;
  if (valid) result += uint32_t(SysTickMs() - tick);
  return result;
}

int32_t TWaveOutChannel::FillBuffer(TWriteBuffer Out, int32_t Count) {
  Count = std::clamp<int32_t>(Count, 0, int32_t(Out.size()));
  int32_t done = 0;
  while (Source && done < Count) {
    int32_t n = Source->ReadData(Out.subspan(size_t(done)), Count - done);
    if (n <= 0) break;
    // A source that claims more than it was asked for is held to the count.
    done += std::min(n, Count - done);
  }
  std::memset(Out.data() + done, 0, size_t(Count - done));
  return Count;
}

void TWaveOutChannel::FeederJob() {
  Ref<TWaveOutBuf> buf = Buffer;
  try {
    FeederLoop(buf.Get());
  } catch (...) {
    // A failed feeder ends this channel only; its sound stops below.
  }
  try {
    buf->Stop();
  } catch (...) {
  }
  buf->OnFill = TWaveFillMethod();
  Ref<TAudioSource> source;
  {
    TMonitorGuard lock(this);
    PositionValid = false;
    FFeederEnded = true;
    source = std::move(Source);
    Buffer = nullptr;
  }
  // The buffer and the source go outside the lock.
}

void TWaveOutChannel::FeederLoop(TWaveOutBuf* Buf) {
  // 1.-3.
  Buf->OnFill = TWaveFillMethod::Of<&TWaveOutChannel::FillBuffer>(this);
  float applied = Buf->GetVolume();
  // The gain is applied as the device mixes, so a volume set before Play
  // must reach the buffer before it starts.
  auto applyVolume = [&] {
    float volume;
    {
      TMonitorGuard lock(this);
      volume = Volume;
    }
    if (volume == applied) return;
    Buf->SetVolume(FloorGain(volume));
    applied = volume;
  };
  applyVolume();
  Buf->PushData();
  // 4.
  while (!Terminated()) {
    {
      TMonitorGuard lock(this);
      Ready = true;
      while (!Terminated() && !Playing) Wait();
      if (Terminated()) return;
    }
    applyVolume();
    Buf->Play();
    for (;;) {
      {
        TMonitorGuard lock(this);
        if (Terminated() || !Playing) break;
      }
      Buf->PushData();
      int64_t position = Buf->GetPlayPosition();
      uint32_t tick = SysTickMs();
      {
        TMonitorGuard lock(this);
        LastPlayPosition = position;
        LastPositionTick = tick;
        PositionValid = true;
        WakeEvent->ResetEvent();
      }
      applyVolume();
      WakeEvent->WaitFor(100);
    }
    int32_t fade;
    {
      TMonitorGuard lock(this);
      fade = FadeMs;
    }
    int64_t end = Buf->FadeOut(fade);
    WaitPlayedTo(Buf, end);
    Buf->Stop();
    {
      TMonitorGuard lock(this);
      PositionValid = false;
    }
    Buf->Stop();
  }
}

void TWaveOutChannel::WaitPlayedTo(TWaveOutBuf* Buf, int64_t End) {
  // A device whose position stands still for a second has stopped
  // consuming (a test device nobody advances any more): the feeder ends
  // rather than waiting for ever.
  // Counted in sleeps, not ticks: a test may hold the tick still.
  int64_t last = Buf->GetPlayPosition();
  int32_t still = 0;
  while (last < End && still < kStalledPolls) {
    SleepMs(10);
    int64_t now = Buf->GetPlayPosition();
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

void TWaveOutChannel::Dispose() {
  Source = nullptr;
  Buffer = nullptr;
  TActiveMonitor::Dispose();
  FreeAndNil(WakeEvent);
}
