/*
 * Turns show time into sound on one worker thread. Each Step handles queued events, works out the
 * play time, schedules the items that begin within the next 5000 ms, lets the items queue or stop
 * their channels, starts the queued channels together and frees finished items. Items request
 * channels from the loader, whose reply comes back as an event and finds its item by id. The
 * engine's requests use the same event queue, so while the thread runs the items are changed on it
 * alone; the clock state, Active and TimeBase, is shared with GetPlayTime under Lock.
 */
#include "media/soundtrack/kvGlmMusicPlayer2.h"

#include <algorithm>
#include <cmath>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"
#include "graphics/geometry/kvFloatTypes.h"
#include "media/audio/kxMusic3.h"
#include "playerbase/kvEngineLogs.h"
#include "playerbase/kvThreadEventList.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"

namespace {

void Trace(const String& Line) {
  if (TLog* log = GetEngineTraceLog()) log->WriteLine(Line);
}

String Num(double Value) { return FloatToStrTrim(Value, 3); }

// Writes Text and the milliseconds since Start when they exceed 1.
void TraceSlow(const char16_t* Text, int64_t Start) {
  const int64_t ms = GetTickMs() - Start;
  if (ms > 1) Trace(Text + Num(double(ms)));
}

// The lead for both levels: Step schedules items this far ahead of play time, and Preload opens
// list entries this far ahead of list time. It has to stay well above kIdleStepMs, because the
// window moves on only once per pass.
constexpr double kPreloadMs = 5000;
// A pass every 5 ms while an item plays (its channels follow the clock);
// every 250 ms while none does: none listed, all ended, or show time
// standing (paused, or held at the sync time). The events that move show
// time or start an item wake the thread at once.
constexpr uint32_t kStepMs = 5;
constexpr uint32_t kIdleStepMs = 250;

}  // namespace

// ---------------------------------------------------------------------------
// TPlayItem

void TPlayItem::Stop(bool) { Finished = true; }

void TPlayItem::ReceiveChannel(TGlmChannel*) {}

void TPlayItem::Sync(double, bool) {}

// ---------------------------------------------------------------------------
// TPlayComment

void TPlayComment::Start(const String& FileName, int32_t BeginMs, double StartTime, double EndTime) {
  // The channel's ItemId is what leads the loader's reply back to this comment, and its fields are
  // filled in before RequestChannel because the loader's thread may read them as soon as the event
  // is posted.
  KvAssert(!Channel);
  Channel = TGlmChannel::Create(Owner->ChannelOperator.Get());
  Channel->ItemId = Id;
  Channel->FileName = FileName;
  Channel->StartPos = BeginMs;
  Channel->StartTime = StartTime;
  Channel->EndTime = EndTime;
  Owner->RequestChannel(Channel.Get());
}

void TPlayComment::ReceiveChannel(TGlmChannel* Ch) {
  KvAssert(Ch == Channel.Get());
  Ch->Loaded = true;
  Ready = true;
}

// Plays from StartTime until 10 ms before EndTime: with times 1000 and 4000 the channel is queued
// from 1000 on and the comment ends at 3990. EndTime is read afresh on each pass because the
// loader may shorten it. Until the reply arrives nothing happens, even past the end; the first
// Sync after it then finishes the comment.
void TPlayComment::Sync(double Time, bool Active) {
  if (Finished || !Ready) return;
  KvAssert(Channel);
  if (Time < Channel->EndTime.load() - 10) {
    if (!Channel->Playing) {
      if (Active && Channel->StartTime <= Time) {
        Channel->Play();
        Owner->CurComment = this;
      }
    } else if (!Active && StopOnPause) {
      Channel->Stop();
    }
  } else {
    Stop(true);
  }
}

// A channel not yet playing gets ItemId -1, so a reply still on its way matches no item; with the
// old id it would reach ReceiveChannel and fail its assertion, as Channel is nil by then. A second
// call finds no channel and returns.
void TPlayComment::Stop(bool Force) {
  TPlayItem::Stop(Force);
  if (!Channel) return;
  if (Channel->Playing)
    Channel->Stop();
  else
    Channel->ItemId = -1;
  Owner->ReleaseChannel(Channel.Get());
  Channel = nullptr;
}

// CurComment holds no reference, so it must be cleared here or it would point to a freed comment.
// Stop does nothing more when the comment had already finished.
void TPlayComment::Dispose() {
  if (Owner) {
    if (Owner->CurComment == this) {
      Owner->CurComment = nullptr;
      Trace(u"Clear CurComment !!!!!!!!!!!");
    } else {
      Trace(u"Dispose noncurrent channel !!!!!!!!!!!");
    }
    Stop(true);
    if (Owner->PlayItems) Owner->PlayItems->Remove(this);
  }
  TPlayItem::Dispose();
}

// ---------------------------------------------------------------------------
// TPlaySequence

Ref<TPlaySequence> TPlaySequence::Create(TGlmMusicPlayer* Owner, int32_t Id, TPlayList* PlayList,
                                         bool OwnsPlayList) {
  Ref<TPlaySequence> S = New<TPlaySequence>(Owner, Id);
  S->FreeRunning = !Owner->SyncMode;
  S->PlayList = Ref<TPlayList>(PlayList);
  S->OwnsPlayList = OwnsPlayList;
  // An empty list requests no channels, so no reply would ever set Ready and the player's IsReady
  // would wait on it.
  S->Ready = !PlayList || PlayList->Count == 0;
  return S;
}

// L is list time. Entries must be in start order, since the loop ends at the first one beyond the
// window. At L = 12000 an entry lasting from 0 to 10000 is skipped, one from 10000 to 14000 is
// opened 2000 ms in, one starting at 16000 is opened from its beginning, and one at 20000 waits
// for a later pass. NextIndex moves past opened and skipped entries alike, so none is requested
// twice.
void TPlaySequence::Preload(double L) {
  if (!PlayList) return;
  int64_t limit;
  if (!PlayList->IsRepeat) {
    if (L >= PlayList->TotalLength) {
      Stop(true);
      return;
    }
    limit = PlayList->Count;
  } else {
    // A repeating list without length would repeat in place for ever.
    if (PlayList->Count == 0 || PlayList->TotalLength <= 0) return;
    // A repeating list counts on past Count, and GetItemAt maps the index to an entry and a round;
    // this bound keeps NextIndex within int32_t.
    limit = 2147483647;
  }
  TMusicItemInfo e;
  while (NextIndex < limit) {
    PlayList->GetItemAt(NextIndex, e);
    if (!(e.Start < L + kPreloadMs)) break;
    if (L < e.Start + e.Duration) {
      Trace(u"Preload " + e.FileName);
      Trace(u"Preload to time start " + Num(e.Start));
      AddChannel(e, std::max(L - e.Start, 0.0));
    }
    ++NextIndex;
  }
  // Before the start the channels are only opened, so that they are loaded when the sequence
  // begins.
  if (Started) Watch(L);
}

// Starts the loaded channels whose time has come and drops those that ended. A channel whose reply
// comes late is started on the first pass after it. The index stays put after an erase because the
// next channel has moved into its place.
void TPlaySequence::Watch(double L) {
  const int64_t t0 = GetTickMs();
  for (size_t i = 0; i < Channels.size();) {
    TGlmChannel* ch = Channels[i].Get();
    if (ch->EndTime > L) {
      if (ch->Loaded && !ch->Playing && ch->StartTime <= L) {
        const int64_t s = GetTickMs();
        ch->Play();
        Trace(u"Start Channel: " + ch->FileName + u"   IntTime: " + Num(L) + u" " + Num(double(GetTickMs() - s)));
      }
      ++i;
      continue;
    }
    const int64_t s = GetTickMs();
    if (ch->Playing) {
      ch->Stop();
      Trace(u"Stop Channel: " + ch->FileName);
    } else {
      // Not playing, perhaps not even loaded: the id -1 keeps a late reply from reaching
      // ReceiveChannel, which asserts that the channel is still listed.
      ch->ItemId = -1;
    }
    Owner->ReleaseChannel(ch);
    Channels.erase(Channels.begin() + ptrdiff_t(i));
    Trace(u"Release Channel Time " + Num(double(GetTickMs() - s)));
  }
  TraceSlow(u"|||||||||||||||||||||||||| Watch Synch Time ", t0);
}

// Off is how far into the entry playing begins. It moves the file position and the start time
// alike but not the end: for Start 10000, Duration 4000, BeginOffset 500 and Off 2000 the channel
// reads from 2500 and plays from 12000 to 14000.
void TPlaySequence::AddChannel(const TMusicItemInfo& Entry, double Off) {
  if (Off > Entry.Duration) return;
  Ref<TGlmChannel> ch = TGlmChannel::Create(Owner->ChannelOperator.Get());
  ch->ItemId = Id;
  ch->FileName = Entry.FileName;
  ch->StartPos = int64_t(std::trunc(Entry.BeginOffset + Off));
  ch->StartTime = Entry.Start + Off;
  ch->EndTime = Entry.Start + Entry.Duration;
  Channels.push_back(ch);
  Owner->RequestChannel(ch.Get());
}

// List time is the time since StartTime plus Offset: with StartTime 70000 and Offset 10000, show
// time 70020 is list time 10020. A free-running sequence counts from StartClock instead, so pauses
// and seeks don't move it once started.
void TPlaySequence::Sync(double Time, bool Active) {
  if (Finished) return;
  if (!Started) {
    if (Time < StartTime) {
      Preload(Offset);  // the first files ahead
      return;
    }
    if (Active) {
      Started = true;
      if (FreeRunning) StartClock = Owner->ClockTime();
      Trace(u"Sequence started at abs Time " + Num(Time));
    }
    Preload(FreeRunning ? Offset : Time - StartTime + Offset);
    // The new sequence takes over only now that it is due, and the forced Stop ends even a
    // free-running predecessor. Preload may just have finished this one because its list is over;
    // then the previous sequence is left alone.
    if ((Active || !FreeRunning) && !Finished && Owner->Sequence != this) {
      TPlaySequence* previous = Owner->Sequence;
      Owner->Sequence = this;
      if (previous) previous->Stop(true);
    }
    return;
  }
  if (!Active && !FreeRunning) {
    for (auto& ch : Channels)
      if (ch->Playing) ch->Stop();
    // Back to the state before the start, so the next active pass goes through the start branch
    // again and takes its list time from show time.
    Started = false;
  }
  if (Started) Preload(FreeRunning ? Owner->ClockTime() - StartClock + Offset : Time - StartTime + Offset);
}

void TPlaySequence::ReceiveChannel(TGlmChannel* Ch) {
  auto it = std::find_if(Channels.begin(), Channels.end(), [&](const Ref<TGlmChannel>& c) { return c.Get() == Ch; });
  KvAssert(it != Channels.end());
  // Loaded marks that the reply came, without looking at whether AudioChannel was set, so a sound
  // that did not open doesn't hold back Ready.
  Ch->Loaded = true;
  Ready = std::all_of(Channels.begin(), Channels.end(), [](const Ref<TGlmChannel>& c) { return c->Loaded; });
}

void TPlaySequence::Stop(bool Force) {
  // The unforced stop comes from SetTime, so a free-running soundtrack plays on through a seek
  // while items that follow show time end.
  if (Finished || (FreeRunning && !Force)) return;
  TPlayItem::Stop(Force);
  Trace(u"Finally sequence stop " + Num(Started && FreeRunning ? Owner->ClockTime() - StartClock : 0));
  for (auto& ch : Channels) {
    if (ch->Playing) {
      ch->Stop();
      Trace(u"Stop Channel: " + ch->FileName);
    } else {
      ch->ItemId = -1;
    }
    Owner->ReleaseChannel(ch.Get());
  }
  Channels.clear();
}

void TPlaySequence::Dispose() {
  if (Owner) {
    Stop(true);
    if (Owner->Sequence == this) {
      Owner->Sequence = nullptr;
      Trace(u"Clear CurSequence");
    }
    if (Owner->PlayItems) Owner->PlayItems->Remove(this);
  }
  Channels.clear();
  PlayList = nullptr;
  Trace(u"TPlaySequence.Disposed");
  TPlayItem::Dispose();
}

// ---------------------------------------------------------------------------
// TGlmMusicPlayer

Ref<TGlmMusicPlayer> TGlmMusicPlayer::Create(TGlmSource* Show, bool OwnsShow) {
  KvAssertMsg(Show != nullptr, "No GlmSource for GlmMusicPlayer");
  Ref<TGlmMusicPlayer> P = New<TGlmMusicPlayer>();
  P->Show = Show;
  P->OwnsShow = OwnsShow;
  P->Lock = New<TSafeCriticalSection>();
  if (Show->Accessor) P->FileAccessor = Show->Accessor->Clone();
  P->MusicSource = TGlmMusicSource::Create(Show);
  // Must be set before the first sequence is made, since TPlaySequence::Create derives FreeRunning
  // from it.
  P->SyncMode = P->MusicSource->SyncMode;
  if (CreateMusicPlayer) {
    Ref<TMusicPlayer> a = CreateMusicPlayer();
    if (a && a->IsAvailable()) P->AudioPlayer = a;
  }
  P->Loader = TMusicLoader::Create(P->FileAccessor.Get(), P->AudioPlayer.Get(), P->EventList);
  P->ChannelOperator = New<TChannelOperator>();
  P->PlayItems = New<TList>();
  if (P->MusicSource->MainPlayList) {
    Ref<TPlaySequence> s = TPlaySequence::Create(P.Get(), P->NextItemId(), P->MusicSource->MainPlayList.Get(), false);
    P->PlayItems->Add(s.Detach());
  }
  // Schedules the first window at position 0; passing false keeps the sequence just added from
  // being stopped.
  P->SetTime(0, false);
  return P;
}

// Slide sounds scheduled in Create may already wait in the loader's queue, so it can open them
// before the first Step.
void TGlmMusicPlayer::Start() {
  Loader->Start();
  TGlmThread::Start();
}

void TGlmMusicPlayer::FreeItems() {
  if (!PlayItems) return;
  while (PlayItems->Count() > 0) {
    TObject* item = PlayItems->Last();
    // The entry leaves the list before the item is freed, because the item's Dispose also tries to
    // remove itself from PlayItems.
    PlayItems->Delete(PlayItems->Count() - 1);
    Free(item);
  }
}

// The items are freed only after the thread has ended, since Step walks the same list, and while
// the loader object still exists, since disposing an item posts its channels' release there. The
// nil checks let Dispose call this again after an earlier Stop.
void TGlmMusicPlayer::Stop() {
  if (Loader) Loader->Stop();
  TGlmThread::Stop();
  FreeItems();
  SleepMs(15);
  if (Loader) Loader->DetachAudioPlayer();
  AudioPlayer = nullptr;
  SleepMs(15);
}

void TGlmMusicPlayer::Dispose() {
  Stop();
  TGlmThread::Dispose();
  PlayItems = nullptr;
  Loader = nullptr;
  MusicSource = nullptr;
  FileAccessor = nullptr;
  ChannelOperator = nullptr;
  Lock = nullptr;
  if (OwnsShow && Show) Free(std::exchange(Show, nullptr));
}

void TGlmMusicPlayer::SetPlaying(bool Value) {
  if (Value == Playing) return;
  Playing = Value;
  EventList->PostEvent(Value ? kMusicEventPlay : kMusicEventPause, nullptr);
}

void TGlmMusicPlayer::SetPosition(double ShowTime, double ASyncTime) {
  // SetTime leaves the player paused. With Playing still true, a following SetPlaying(true) would
  // look like no change and post nothing.
  if (ShowTime >= 0) Playing = false;
  IsReady = false;
  if (ASyncTime >= 0) LastSyncTime = ASyncTime;
  Ref<TTimeData> data = New<TTimeData>();
  data->ShowTime = ShowTime;
  data->SyncTime = ASyncTime;
  EventList->SendEvent(kMusicEventSetTime, data.Get());
}

// The negative show time makes HandleEvent change the limit and leave the position and play state
// alone.
void TGlmMusicPlayer::SetSyncTime(double Value) { SetPosition(-2147483647.0, Value); }

double TGlmMusicPlayer::ClockTime() { return AudioPlayer ? AudioPlayer->GetTime() : double(ReadTimerMs()); }

double TGlmMusicPlayer::GetPlayTime() {
  double t;
  {
    // Active decides what TimeBase means, so the two must be read as a pair.
    TScopedLock lock(Lock);
    t = Active ? ClockTime() - TimeBase : TimeBase;
  }
  return std::min(t, SyncTime.load());
}

float TGlmMusicPlayer::GetVolume() { return AudioPlayer ? AudioPlayer->Volume : 0.0f; }

void TGlmMusicPlayer::SetVolume(float Value) {
  if (AudioPlayer) AudioPlayer->SetVolume(Value);
}

// Ids run from 0 to 2147483647 and then start at 0 again. They are not negative, which keeps -1
// free to mark an abandoned channel.
int32_t TGlmMusicPlayer::NextItemId() {
  if (FNextItemId < 0) FNextItemId = 0;
  const int32_t id = FNextItemId;
  FNextItemId = int32_t(uint32_t(id) + 1u);
  return id;
}

// The container holds its own reference, so the channel outlives the wait in the queue even if its
// item lets go of it meanwhile; both Stop methods rely on this after ReleaseChannel.
void TGlmMusicPlayer::RequestChannel(TGlmChannel* Channel) {
  if (Loader) Loader->EventList->PostEvent(kMusicEventOpen, TChannelContainer::Create(Channel).Detach());
}

void TGlmMusicPlayer::ReleaseChannel(TGlmChannel* Channel) {
  if (Loader) Loader->EventList->PostEvent(kMusicEventRelease, TChannelContainer::Create(Channel).Detach());
}

void TGlmMusicPlayer::HandleEvent(TObject*, int32_t EventId, TObject* Data, bool& Handled) {
  Handled = true;
  switch (EventId) {
    case kMusicEventOpened: {
      auto* c = dynamic_cast<TChannelContainer*>(Data);
      if (!c || !c->Channel) return;
      TGlmChannel* ch = c->Channel;
      Trace(u"Receive Channel: " + ch->FileName);
      // The id is read now, not when the sound was requested: if the item gave the channel up in
      // between, it is -1 and the reply is dropped.
      const int32_t id = ch->ItemId.load();
      for (int32_t i = 0; i < PlayItems->Count(); ++i) {
        auto* item = static_cast<TPlayItem*>(PlayItems->Get(i));
        if (item->Id == id) {
          item->ReceiveChannel(ch);
          break;
        }
      }
      break;
    }
    case kMusicEventPlay:
      SetActive(true);
      break;
    case kMusicEventPause:
      SetActive(false);
      break;
    case kMusicEventSetTime: {
      auto* d = dynamic_cast<TTimeData*>(Data);
      if (!d) return;
      Trace(u"Set Time " + Num(d->ShowTime));
      if (d->SyncTime >= 0) SyncTime = d->SyncTime;
      if (d->ShowTime >= 0) SetTime(d->ShowTime, true);
      break;
    }
    default:
      KvAssertFail("Unknown EventID");
  }
}

void TGlmMusicPlayer::SetActive(bool Value) {
  TScopedLock lock(Lock);
  if (Active != Value) {
    // The same subtraction converts both ways. Starting from position 2000 at clock 10000 gives
    // 8000; pausing at clock 13000 gives 13000 - 8000 = 5000, the position reached.
    TimeBase = ClockTime() - TimeBase;
    Active = Value;
  }
}

void TGlmMusicPlayer::SetTime(double T, bool StopItems) {
  {
    TScopedLock lock(Lock);
    Active = false;
    TimeBase = T;
  }
  if (StopItems)
    for (int32_t i = 0; i < PlayItems->Count(); ++i) static_cast<TPlayItem*>(PlayItems->Get(i))->Stop(false);
  PreloadedUntil = T + kPreloadMs;
  Schedule(T, T + kPreloadMs, true);
}

void TGlmMusicPlayer::Step() {
  EventList->ProcessEvents();
  int64_t t0 = GetTickMs();
  const double T = std::min(GetPlayTime(), SyncTime.load() - 1);
  if (Active) {
    // Each window begins where the last one ended, and Schedule without Seeking takes only what
    // begins after From, so an item on the border is not added twice.
    Schedule(PreloadedUntil, T + kPreloadMs, false);
    PreloadedUntil = T + kPreloadMs;
  }
  TraceSlow(u"+++++++++++++++++++ Main Synch Time ", t0);

  t0 = GetTickMs();
  for (int32_t i = 0; i < PlayItems->Count(); ++i) {
    auto* item = static_cast<TPlayItem*>(PlayItems->Get(i));
    if (!item->Finished) item->Sync(T, Active);
  }
  TraceSlow(u"+++++++++++++++++++ Total Synch Time ", t0);

  ChannelOperator->Process();

  t0 = GetTickMs();
  // Stop only marks items as finished; they are deleted here, after the Sync loop, because one
  // item's Sync can stop another while the list is being walked. Going backwards keeps the
  // remaining indexes valid.
  for (int32_t i = PlayItems->Count() - 1; i >= 0; --i) {
    auto* item = static_cast<TPlayItem*>(PlayItems->Get(i));
    if (item->Finished) {
      PlayItems->Delete(i);
      Free(item);
    }
  }
  bool ready = true;
  for (int32_t i = 0; i < PlayItems->Count(); ++i)
    if (!static_cast<TPlayItem*>(PlayItems->Get(i))->Ready) ready = false;
  // While playing, newly scheduled items are often still loading, and that must not take readiness
  // back.
  IsReady = ready || Active;
  TraceSlow(u"+++++++++++++++++++ Total Free and Pack Time ", t0);
  ++StepCount;
  // With nothing playing the pass only moves the preload window on: it
  // waits for an event instead, or moves the window a little later (items
  // are still found well before they start).
  EventList->WaitForItems(ItemPlaying() ? kStepMs : kIdleStepMs);
}

bool TGlmMusicPlayer::ItemPlaying() {
  bool moves;
  {
    TScopedLock lock(Lock);
    // The items see at most SyncTime - 1 (see Step).
    moves = Active && ClockTime() - TimeBase < SyncTime.load() - 1;
  }
  for (int32_t i = 0; i < PlayItems->Count(); ++i)
    if (static_cast<TPlayItem*>(PlayItems->Get(i))->IsPlaying(moves)) return true;
  return false;
}

// The index runs on through the rounds: with 10 slides, 13 is slide 3 of round 1. A time before
// the first slide gives 0. The caller makes sure there is at least one slide.
int32_t TGlmMusicPlayer::FindSlide(double Time) {
  const int32_t count = Show->SlideCount;
  int32_t i = std::max(CurSlide, 0);
  TSlideTiming t;
  Show->GetSlideTiming(i, t);
  while (i > 0 && Time < t.Start) Show->GetSlideTiming(--i, t);
  // Without a show length every later round would hold the same times.
  const int32_t last = Show->ShowLength > 0 ? 2147483646 : count - 1;
  while (i < last && Time >= t.NextEffectBegin) Show->GetSlideTiming(++i, t);
  return i;
}

void TGlmMusicPlayer::Schedule(double From, double To, bool Seeking) {
  if (!MusicSource->Enabled) return;
  const double L = Show->ShowLength;
  TPlayList* main = MusicSource->MainPlayList.Get();
  if (SyncMode && main && main->Count > 0) {
    // One sequence per loop round; a show of no length, or one that does
    // not loop, has round 0 only.
    int64_t first, last;
    if (Show->RepeatMode == 0 && L > 0) {
      // When seeking, the round already running at From is included; otherwise only rounds that
      // begin after it. With L = 60000, a window from 59990 to 60010 adds round 1, starting at
      // 60000. A seek to 70000 also adds round 1, but with StartTime 70000 and Offset 10000.
      first = int64_t(std::floor(From / L)) + (Seeking ? 0 : 1);
      last = int64_t(std::floor(To / L));
    } else if (L > 0) {
      first = int64_t(std::floor(From / L)) + (Seeking ? 0 : 1);
      last = std::min<int64_t>(int64_t(std::floor(To / L)), 0);
    } else {
      first = Seeking ? 0 : 1;
      last = 0;
    }
    for (int64_t K = std::max<int64_t>(first, 0); K <= last; ++K) {
      Ref<TPlaySequence> s = TPlaySequence::Create(this, NextItemId(), main, false);
      const double roundStart = double(K) * L;
      if (roundStart <= From) {
        s->StartTime = From;
        s->Offset = From - roundStart;
      } else {
        s->StartTime = roundStart;
      }
      PlayItems->Add(s.Detach());
    }
  }

  const int32_t count = MusicSource->SlideCount();
  if (count == 0 || Show->SlideCount == 0) return;
  CurSlide = FindSlide(From);
  // A seek looks back one whole round, because a sound from an earlier slide may still be running
  // at From; those already over are dropped below by their length.
  const int32_t first = Seeking ? std::max(CurSlide - count, 0) : CurSlide + 1;
  const int32_t last = FindSlide(To);
  for (int32_t I = first; I <= last; ++I) {
    TSlideMusicInfo* info = MusicSource->SlideInfo(I % count);
    if (info->SoundFile.empty()) continue;
    double start = info->Timing.Start + double(I / count) * L;
    Trace(u"New Comment begin " + info->SoundFile);
    double off = 0;
    // Joins a sound that is under way: one that starts at 8000 and lasts 6000, met at From =
    // 10000, has off 2000 and still ends at 14000.
    if (From > start) {
      off = From - start;
      start = From;
    }
    if (off >= info->SoundLength) continue;
    const int32_t begin = RoundToInt(info->SoundBegin + off);
    const double end = start + info->SoundLength - off;
    Trace(u"~~~~~~~~~~~~~~~~~~~~~~~New Comment params " + Num(start) + u" " + IntToStr(begin) + u" " + Num(end));
    Ref<TPlayComment> c = New<TPlayComment>(this, NextItemId());
    c->StopOnPause = true;
    PlayItems->Add(c.Get());
    TPlayComment* kept = c.Detach();
    kept->Start(info->SoundFile, begin, start, end);
  }
}
