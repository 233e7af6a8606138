// The soundtrack player: plays a show's soundtrack against show time. A
// worker thread that the engine creates for each opened show, starts, and
// drives with three requests: play or pause, set the position (with a
// synchronisation limit), and read the play time. Its clock is the audio
// player's (the 64-bit timer without one); it plays sequences (a play list,
// the main soundtrack) and comments (one slide's sound), whose files the
// loader thread opens so that this thread never waits for a decoder.
//
// Times are milliseconds: show time (the engine's position), list time (on a
// play list's time line) and clock time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/lists/kvLists.h"
#include "foundation/runtime/SysObj.h"
#include "foundation/threads/kxThreads2.h"
#include "media/soundtrack/kvGlmMusicLoader2.h"
#include "media/soundtrack/kvGlmMusicSource2.h"
#include "playerbase/kvGlmThreads.h"

class TGlmSource;
class TFileAccessor;
class TMusicPlayer;
class TGlmMusicPlayer;
class TPlaySequence;
class TPlayComment;

// The player's own event ids (the loader answers with kMusicEventOpened).
enum : int32_t {
  kMusicEventPlay = 10,
  kMusicEventPause = 11,
  kMusicEventSetTime = 12,
};

// A negative time leaves that time as it is.
class TTimeData : public TRefObject {
  KV_CLASS(TTimeData)
  double ShowTime = -1;
  double SyncTime = -1;
};

class TPlayItem : public TRefObject {
  KV_CLASS(TPlayItem)
  TPlayItem(TGlmMusicPlayer* AOwner, int32_t AId) : Owner(AOwner), Id(AId) {}

  TGlmMusicPlayer* Owner = nullptr;
  int32_t Id = 0;
  bool Ready = false;  // its channels are loaded
  bool Finished = false;

  virtual void Stop(bool Force);
  virtual void ReceiveChannel(TGlmChannel* Channel);
  virtual void Sync(double Time, bool Active);
  // Whether the item plays (or is due to) while show time moves or, when
  // TimeMoves is False, stands still: the player steps often only then.
  virtual bool IsPlaying(bool TimeMoves) const { return !Finished && TimeMoves; }
};

// One slide's sound.
class TPlayComment : public TPlayItem {
  KV_CLASS(TPlayComment)
  using TPlayItem::TPlayItem;

  Ref<TGlmChannel> Channel;
  bool StopOnPause = false;

  // Asks the loader for the sound (a second Start is an assertion).
  void Start(const String& FileName, int32_t BeginMs, double StartTime, double EndTime);
  void Stop(bool Force) override;
  void ReceiveChannel(TGlmChannel* Ch) override;
  void Sync(double Time, bool Active) override;

 protected:
  void Dispose() override;
};

// A play list from a start on: the main soundtrack.
class TPlaySequence : public TPlayItem {
  KV_CLASS(TPlaySequence)
  TPlaySequence(TGlmMusicPlayer* AOwner, int32_t AId) : TPlayItem(AOwner, AId) {}

  std::vector<Ref<TGlmChannel>> Channels;
  Ref<TPlayList> PlayList;
  bool OwnsPlayList = false;
  int32_t NextIndex = 0;  // the next entry to schedule
  bool Started = false;
  bool FreeRunning = false;  // plays on its own clock (not following show time)
  double StartClock = 0;     // clock time when a free-running sequence started
  double StartTime = 0;      // show time at which it starts
  double Offset = 0;         // list time at StartTime

  static Ref<TPlaySequence> Create(TGlmMusicPlayer* Owner, int32_t Id, TPlayList* PlayList, bool OwnsPlayList);

  // Opens the entries due by list time L + 5000 and, once started, starts
  // and ends channels at L.
  void Preload(double L);
  void AddChannel(const TMusicItemInfo& Entry, double Off);
  void Stop(bool Force) override;
  void ReceiveChannel(TGlmChannel* Ch) override;
  void Sync(double Time, bool Active) override;
  // A started free-running sequence plays on while show time stands.
  bool IsPlaying(bool TimeMoves) const override { return !Finished && (TimeMoves || (Started && FreeRunning)); }

 protected:
  void Dispose() override;

 private:
  void Watch(double L);
};

class TGlmMusicPlayer : public TGlmThread {
  KV_CLASS(TGlmMusicPlayer)
  TGlmMusicPlayer() = default;

  TGlmSource* Show = nullptr;
  bool OwnsShow = false;
  Ref<TFileAccessor> FileAccessor;  // a clone of the show's
  Ref<TGlmMusicSource> MusicSource;
  Ref<TMusicPlayer> AudioPlayer;  // nil without a usable device
  int32_t FNextItemId = 0;
  Ref<TMusicLoader> Loader;
  Ref<TChannelOperator> ChannelOperator;
  Ref<TList> PlayItems;  // of TPlayItem, one reference each
  TPlaySequence* Sequence = nullptr;
  TPlayComment* CurComment = nullptr;
  int32_t CurSlide = 0;
  bool Playing = false;  // as last asked by the engine
  bool Active = false;   // as the thread plays; written under Lock
  Ref<TSafeCriticalSection> Lock;
  // While Active: clock time minus play time; else the play time itself.
  double TimeBase = 0;
  double PreloadedUntil = 0;
  std::atomic<bool> IsReady{false};
  // The play time never exceeds it.
  std::atomic<double> SyncTime{2147483647.0};
  bool SyncMode = false;
  std::atomic<double> LastSyncTime{0};
  // Steps finished; tests wait on it.
  std::atomic<uint64_t> StepCount{0};

  // Show is required ("No GlmSource for GlmMusicPlayer").
  static Ref<TGlmMusicPlayer> Create(TGlmSource* Show, bool OwnsShow);

  // The loader's thread, then this one.
  void Start() override;
  // Ends the loader, then this thread, frees the play items and the audio
  // player.
  void Stop() override;

  // The engine's requests (its own thread).
  void SetPlaying(bool Value);
  // Waits until the thread handled it; ShowTime < 0 keeps the position,
  // SyncTime < 0 the limit.
  void SetPosition(double ShowTime, double SyncTime);
  void SetSyncTime(double Value);
  double GetPlayTime();
  float GetVolume();
  void SetVolume(float Value);

  // The audio player's clock, else the 64-bit timer.
  double ClockTime();
  int32_t NextItemId();
  // Posts the channel to the loader: open (event 1) or release (event 3).
  void RequestChannel(TGlmChannel* Channel);
  void ReleaseChannel(TGlmChannel* Channel);

  void HandleEvent(TObject* Sender, int32_t EventId, TObject* Data, bool& Handled) override;
  void Step() override;
  void SetActive(bool Value);
  void SetTime(double T, bool StopItems);
  // Whether an item plays: show time moves (active, short of the sync
  // time) and an item has not ended, or an item plays on its own clock.
  // Only then does the next step come after 5 ms rather than 250.
  bool ItemPlaying();
  void Schedule(double From, double To, bool Seeking);
  // The slide holding Time, searched from CurSlide.
  int32_t FindSlide(double Time);

 protected:
  void Dispose() override;

 private:
  void FreeItems();
};
