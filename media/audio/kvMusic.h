// The audio player and its clock, and the music sources it opens:
// composite descriptions made into a mixing source.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/threads/kxThreads2.h"
#include "media/audio/kvWaveOut.h"
#include "media/audio/kxMusic3.h"

#include "foundation/runtime/SysObj.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvCompositeAudioSource.h"

// The mixing source of a description text starting at StartMs, members
// opened through OpenSource (nil: from files). Nil when Text is not a
// description, does not read, or StartMs is not before its duration. The
// description's main volume is not applied.
Ref<TCompositeAudioSource> CreateCompositeSource(const String& Text, double StartMs, int32_t SampleRate,
                                                 TOpenSourceMethod OpenSource);

// ---------------------------------------------------------------------------
// The audio player: sounds by file name on the default output device, and
// the clock show time follows.

class TAudioChannel;

// Endless silence.
class TDumbSource : public TAudioSource {
  KV_CLASS(TDumbSource)
  using TAudioSource::TAudioSource;
  int32_t Read(TWriteBuffer Buffer, int32_t Count) override;
};

class TAudioPlayer : public TMusicPlayer {
  KV_CLASS(TAudioPlayer)
  // The default device (nil: none); SampleRate above 0 replaces the
  // device's rate.
  static Ref<TAudioPlayer> Create(int32_t SampleRate);

  Ref<TWaveOut> WaveOut;
  TAudioFormat Format;
  std::vector<TAudioChannel*> ChannelList;  // live channels, not owned
  TCriticalSection* Lock = nullptr;         // guards ChannelList
  Ref<TWaveOutChannel> SilenceChannel;      // made by the first GetTime
  int32_t ClockState = 0;  // 0 not started, 1 started, 2 synchronised, -1 no device
  int64_t StartTick = 0;   // ReadTimerMs when the clock started
  double TimerOffset = 0;
  double AudioOffset = 0;
  double LastTime = 0;

  bool IsAvailable() override;
  void SetVolume(float Value) override;
  // The timer steered toward the silence channel's position; never runs
  // backwards. Safe from several threads: it takes a mutex of its own.
  double GetTime() override;
  Ref<TChannel> CreateChannel(const String& FileName, int32_t StartMs) override;
  // A composite description's mixing source (its members opened through
  // this very method), else the file's source; nil when nothing reads it.
  virtual Ref<TAudioSource> OpenSource(const String& FileName, double StartMs);

 protected:
  void Dispose() override;

 private:
  void Synchronise(double T);
  std::mutex FClockMutex;
};

class TAudioChannel : public TChannel {
  KV_CLASS(TAudioChannel)
  // Player must not be nil (assertion). Paused at StartMs.
  static Ref<TAudioChannel> Create(TAudioPlayer* Player, const String& FileName, int64_t StartMs);

  Ref<TAudioPlayer> Player;
  String FileName;
  int64_t StartPos = 0;
  int64_t Length = 0;
  Ref<TWaveOutChannel> Output;
  float Volume = 1.0f;

  TMusicPlayer* GetPlayer() override;
  String GetFileName() override;
  float GetVolume() override;
  void SetVolume(float Value) override;
  int32_t GetLength() override;
  int32_t GetPosition() override;
  void SetPosition(int32_t Ms) override;
  // FadeMs has no effect: a sound starts at full volume.
  bool Play(int32_t FadeMs) override;
  bool Stop(int32_t FadeMs) override;
  bool IsPlaying() override;

  // A new paused output at Ms after closing the current one; False when no
  // source could be opened.
  bool OpenAt(int64_t Ms);
  // The output's gain: the channel's volume times the player's.
  void ApplyVolume();

 protected:
  void Dispose() override;

 private:
  void CloseOutput(int32_t FadeMs);
};

// Start-up: CreateMusicPlayer makes a TAudioPlayer at the device's rate.
void InitMusic();
