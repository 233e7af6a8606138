/*
 * Plays sounds by name and keeps a clock that does not jump back once it follows the audio device.
 * The player opens a name as a composite mix or a plain stream; a channel wraps that source in an
 * output, which seeking and stopping replace rather than move. The player's lock guards the list
 * through which its volume reaches live channels, and each channel holds a reference to its
 * player. The clock runs on the system timer, nudged toward the position of a silent output.
 */
#include "media/audio/kvMusic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/threads/kvTiming.h"
#include "media/audio/kvCompositeClasses.h"

Ref<TCompositeAudioSource> CreateCompositeSource(const String& Text, double StartMs, int32_t SampleRate,
                                                 TOpenSourceMethod OpenSource) {
  if (!IsCompositeDescription(Text) || SampleRate < 1) return nullptr;
  Ref<TCompositeParams> params = New<TCompositeParams>();
  // Written as a negated less-than so that a NaN start is refused too.
  if (!params->Read(Text) || !(StartMs < params->Duration)) return nullptr;
  Ref<TCompositeAudioSource> result = TCompositeAudioSource::Create(params->Duration, StartMs, SampleRate);
  result->OpenSourceHandler = OpenSource;
  TVolumeArray points;
  for (int32_t i = 0; i < params->ItemCount(); ++i) {
    TCompositeItem* item = params->Item(i);
    TSourceItem* added = result->AddItem(item->FileName, item->TimeLine, item->BeginTime, item->Duration);
    if (!added) continue;
    for (int32_t e = 0; e < item->Envelopes->Count(); ++e) {
      TVolumeParams* envelope = item->Envelopes->List(e);
      // An envelope without points changes nothing: no list is made for it.
      if (envelope->PointCount() == 0) continue;
      points.resize(size_t(envelope->PointCount()));
      for (int32_t p = 0; p < envelope->PointCount(); ++p)
        points[size_t(p)] = {float(envelope->Point(p)->Time), float(envelope->Point(p)->Volume) / 1000.0f};
      // The second argument is the index of the last point, the third the count: three points pass
      // 2 and 3.
      added->AddVolumeList(points, envelope->PointCount() - 1, envelope->PointCount());
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// TDumbSource

int32_t TDumbSource::Read(TWriteBuffer Buffer, int32_t Count) {
  Count = std::clamp<int32_t>(Count, 0, int32_t(Buffer.size()));
  std::memset(Buffer.data(), 0, size_t(Count));
  return Count;
}

// ---------------------------------------------------------------------------
// TAudioPlayer

Ref<TAudioPlayer> TAudioPlayer::Create(int32_t SampleRate) {
  Ref<TAudioPlayer> p = New<TAudioPlayer>();
  p->WaveOut = GetDefaultWaveOut();
  if (p->WaveOut) {
    p->WaveOut->GetDefaultFormat(p->Format);
    if (SampleRate > 0) p->Format.SampleRate = SampleRate;
  }
  p->Lock = New<TCriticalSection>().Detach();
  p->Volume = 1.0f;
  return p;
}

void TAudioPlayer::Dispose() {
  if (SilenceChannel) SilenceChannel->Stop(1);
  SilenceChannel = nullptr;
  WaveOut = nullptr;
  // No channel can need the lock any more: each one in the list holds a reference to this player
  // until it has removed itself.
  FreeAndNil(Lock);
  TMusicPlayer::Dispose();
}

bool TAudioPlayer::IsAvailable() { return WaveOut != nullptr; }

void TAudioPlayer::SetVolume(float Value) {
  if (Value == Volume) return;
  Volume = Value;
  TScopedLock guard(Lock);
  for (TAudioChannel* c : ChannelList) c->ApplyVolume();
}

Ref<TChannel> TAudioPlayer::CreateChannel(const String& FileName, int32_t StartMs) {
  if (!IsAvailable()) return nullptr;
  return TAudioChannel::Create(this, FileName, StartMs);
}

Ref<TAudioSource> TAudioPlayer::OpenSource(const String& FileName, double StartMs) {
  if (IsCompositeDescription(FileName)) {
    Ref<TAudioSource> composite = CreateCompositeSource(FileName, StartMs, Format.SampleRate,
                                                        TOpenSourceMethod::Of<&TAudioPlayer::OpenSource>(this));
    if (composite) return composite;
  }
  Ref<TStream> stream = OpenStream(FileName);
  if (!stream) return nullptr;
  return CreateAudioSource(stream.Detach(), FileName, true, StartMs);
}

void TAudioPlayer::Synchronise(double T) {
  // Afterwards position minus AudioOffset gives the time on the clock's scale: position 1950 at T
  // 2001 stores -51, so position 2950 reads as 3001.
  AudioOffset = double(SilenceChannel->GetPosition()) - T;
  LastTime = T;
  ClockState = 2;
}

double TAudioPlayer::GetTime() {
  std::lock_guard<std::mutex> guard(FClockMutex);
  // 1. The clock starts with the silence channel.
  if (!SilenceChannel && ClockState >= 0) {
    if (IsAvailable()) {
      Ref<TDumbSource> silence = New<TDumbSource>(Format, 0.0, 0.0);
      SilenceChannel = TWaveOutChannel::Create(WaveOut.Get(), Format, std::move(silence));
      if (SilenceChannel->Started) {
        SilenceChannel->WaitReady();
        SilenceChannel->SetPlaying(true);
        StartTick = ReadTimerMs();
        ClockState = 1;
      } else {
        // The device took no buffer in this format: a position that never
        // moves would hold the clock back, so the timer runs it alone.
        SilenceChannel = nullptr;
        // Stops further attempts to start a channel; StartTick stays 0, so the clock then returns
        // the plain timer value.
        ClockState = -1;
      }
    } else {
      ClockState = -1;
    }
  }
  // 2. The 64-bit timer: no wrap freezes the clock.
  double T = double(ReadTimerMs() - StartTick);
  // 3.
  if (!SilenceChannel) return T;
  if (ClockState == 1) {
    // 4.
    if (T > 2000) Synchronise(T);
  } else {
    // 5.
    if (T > 1000000000) {
      // Moves a billion ms from T into the offset, leaving their sum unchanged: T 1000000005
      // becomes 5 with TimerOffset raised by 1000000000.
      StartTick += 1000000000;
      T -= 1e9;
      TimerOffset += 1e9;
    }
    T += TimerOffset;
    if (T >= LastTime + 1000) {
      // After a second or more without a call, the small steps below would catch up too slowly, so
      // AudioOffset is taken afresh and the timer's value stands.
      Synchronise(T);
    } else {
      double A = double(SilenceChannel->GetPosition()) - AudioOffset;
      // One ms per call, and only from a 10 ms gap: T 5000 against audio 5030 raises the offset by
      // 1, so later calls close the gap gradually instead of jumping.
      if (std::fabs(T - A) >= 10) TimerOffset += A < T ? -1 : 1;
    }
  }
  // 7.
  if (T < LastTime) return LastTime;
  LastTime = T;
  return T;
}

// ---------------------------------------------------------------------------
// TAudioChannel

Ref<TAudioChannel> TAudioChannel::Create(TAudioPlayer* Player, const String& FileName, int64_t StartMs) {
  KvAssert(Player != nullptr);
  Ref<TAudioChannel> c = New<TAudioChannel>();
  c->Volume = 1.0f;
  c->FileName = FileName;
  c->Player = Ref<TAudioPlayer>(Player);
  {
    TScopedLock guard(Player->Lock);
    Player->ChannelList.push_back(c.Get());
  }
  c->OpenAt(StartMs);
  // Waits for the feeder's first data, so that Play can start at once; a feeder that never started
  // or has ended does not block.
  if (c->Output) c->Output->WaitReady();
  return c;
}

void TAudioChannel::Dispose() {
  if (Player) {
    {
      TScopedLock guard(Player->Lock);
      auto& list = Player->ChannelList;
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // Only after the guard has let go: this may drop the last reference to the player, and Lock is
    // freed with it.
    Player = nullptr;
  }
  CloseOutput(30);
  TChannel::Dispose();
}

TMusicPlayer* TAudioChannel::GetPlayer() { return Player.Get(); }
String TAudioChannel::GetFileName() { return FileName; }
float TAudioChannel::GetVolume() { return Volume; }
int32_t TAudioChannel::GetLength() { return int32_t(Length); }

void TAudioChannel::SetVolume(float Value) {
  if (Value == Volume) return;
  Volume = Value;
  ApplyVolume();
}

void TAudioChannel::ApplyVolume() {
  if (Output && Player) Output->SetVolume(Volume * Player->Volume);
}

int32_t TAudioChannel::GetPosition() {
  if (!Output) return int32_t(StartPos);
  // The output counts from 0 at each opening: opened at 30000 and played for 1500 gives 31500.
  return int32_t(Output->GetPosition() + StartPos);
}

void TAudioChannel::SetPosition(int32_t Ms) {
  // Asked first, because OpenAt closes the output and the new one starts paused.
  bool playing = IsPlaying();
  OpenAt(Ms);
  if (playing) Play(30);
}

bool TAudioChannel::Play(int32_t) {
  if (!Output || IsPlaying()) return false;
  Output->WaitReady();
  Output->SetPlaying(true);
  return true;
}

bool TAudioChannel::Stop(int32_t FadeMs) {
  if (!IsPlaying()) return false;
  // Read before closing, which drops the output that counts it. With Length 10000, a stop at 4200
  // reopens there, paused; at 10000 or later only the position is kept, and Play returns false
  // until a seek opens an output.
  int64_t p = GetPosition();
  CloseOutput(FadeMs);
  if (Length > p)
    OpenAt(p);
  else
    StartPos = p;
  return true;
}

bool TAudioChannel::IsPlaying() {
  if (!Output) return false;
  TMonitorGuard guard(Output.Get());
  return Output->Playing;
}

void TAudioChannel::CloseOutput(int32_t FadeMs) {
  if (!Output) return;
  Output->Stop(FadeMs);
  Output = nullptr;
}

bool TAudioChannel::OpenAt(int64_t Ms) {
  // 1.-2.
  CloseOutput(30);
  // Set even when opening fails, so GetPosition then reports the requested place.
  StartPos = Ms;
  // 3.
  Ref<TAudioSource> source = Player->OpenSource(FileName, double(Ms));
  if (!source) return false;
  // 4.
  int64_t length = int64_t(source->LengthMs);
  Output = TWaveOutChannel::Create(Player->WaveOut.Get(), Player->Format, std::move(source));
  ApplyVolume();
  if (Output) Length = length;
  return true;
}

namespace {
Ref<TMusicPlayer> MakeAudioPlayer() { return TAudioPlayer::Create(0); }
}  // namespace

void InitMusic() { CreateMusicPlayer = &MakeAudioPlayer; }
