// The audio-channel loader and the soundtrack player, over a fake audio
// player whose clock the test sets. Most cases drive the player without
// starting its thread: the test calls Step (and the loader's Step) itself,
// so every step runs in a known order. The engine-facing requests run
// against the started threads and wait on conditions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/threads/kvMonitors.h"
#include "foundation/threads/kvTiming.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/audio/kvMusic.h"
#include "media/audio/kxMusic3.h"
#include "media/soundtrack/kvGlmMusicLoader2.h"
#include "media/soundtrack/kvGlmMusicPlayer2.h"
#include "media/soundtrack/kvGlmMusicSource2.h"
#include "platform/kernel/text/osText.h"
#include "platform/kernel/time/osTime.h"
#include "playerbase/kvThreadEventList.h"
#include "showdata/loader/kvGlmFileAccessor2.h"
#include "showdata/loader/kvGlmSource2.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"
#include "tools/showwriter/swShow.h"

using showwriter::IniNode;
using showwriter::ShowBuilder;

namespace {

String W(std::string_view s) { return os::Utf8ToUtf16(s); }
std::string U(const String& s) { return os::Utf16ToUtf8(s); }

// A sound's short name: a description by its first file.
std::string Label(const String& Name) {
  if (!IsCompositeDescription(Name)) return U(Name);
  Ref<TCompositeParams> p = New<TCompositeParams>();
  p->Read(Name);
  return p->ItemCount() > 0 ? "desc:" + U(p->Item(0)->FileName) : "desc:";
}

// ---------------------------------------------------------------------------
// The fake audio player: records what is asked of it, in order.

class TFakeMusicPlayer;

class TFakeChannel : public TChannel {
  KV_CLASS(TFakeChannel)
  TFakeMusicPlayer* Player = nullptr;
  std::string Name;
  int32_t Length = 0;
  bool PlayingNow = false;
  float Vol = 1;

  TMusicPlayer* GetPlayer() override;
  String GetFileName() override { return W(Name); }
  float GetVolume() override { return Vol; }
  void SetVolume(float Value) override { Vol = Value; }
  int32_t GetLength() override { return Length; }
  int32_t GetPosition() override { return 0; }
  void SetPosition(int32_t) override {}
  bool Play(int32_t FadeMs) override;
  bool Stop(int32_t FadeMs) override;
  bool IsPlaying() override { return PlayingNow; }
};

class TFakeMusicPlayer : public TMusicPlayer {
  KV_CLASS(TFakeMusicPlayer)
  std::atomic<double> Clock{1000};
  bool Available = true;
  int32_t DefaultLength = 1000000;
  std::map<std::string, int32_t> Lengths;  // by label
  std::string Throws;                      // a label whose opening raises
  std::string Fails;                       // a label that does not open

  std::mutex M;
  std::vector<std::string> Log;

  void Record(const std::string& S) {
    std::lock_guard<std::mutex> l(M);
    Log.push_back(S);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> l(M);
    return Log;
  }
  bool Has(const std::string& S) {
    auto e = Entries();
    return std::find(e.begin(), e.end(), S) != e.end();
  }
  size_t CountOf(const std::string& S) {
    auto e = Entries();
    return size_t(std::count(e.begin(), e.end(), S));
  }

  bool IsAvailable() override { return Available; }
  double GetTime() override { return Clock.load(); }
  Ref<TChannel> CreateChannel(const String& FileName, int32_t StartMs) override {
    const std::string label = Label(FileName);
    Record("create " + label + "@" + std::to_string(StartMs));
    if (label == Throws) throw std::runtime_error("decoder failed");
    if (label == Fails) return nullptr;
    // As the real player: a sound from disk opens through the handler.
    if (label.rfind("LoadFromDisk:", 0) == 0 && !OpenStream(FileName)) {
      Record("no stream " + label);
      return nullptr;
    }
    Ref<TFakeChannel> c = New<TFakeChannel>();
    c->Player = this;
    c->Name = label;
    auto it = Lengths.find(label);
    c->Length = it == Lengths.end() ? DefaultLength : it->second;
    return c;
  }
};

TMusicPlayer* TFakeChannel::GetPlayer() { return Player; }
bool TFakeChannel::Play(int32_t) {
  PlayingNow = true;
  Player->Record("play " + Name);
  return true;
}
bool TFakeChannel::Stop(int32_t) {
  PlayingNow = false;
  Player->Record("stop " + Name);
  return true;
}

TFakeMusicPlayer* gFake = nullptr;
Ref<TMusicPlayer> MakeFake() { return Ref<TMusicPlayer>(gFake); }

// A file source over named bytes that counts its opens.
class TMemoryFileSource : public TFileSource {
  KV_CLASS(TMemoryFileSource)
  std::map<String, std::string> Files;
  std::atomic<int32_t> Opens{0};
  Ref<TStream> DoOpenStream(const String& Name) override {
    ++Opens;
    auto it = Files.find(Name);
    if (it == Files.end()) return nullptr;
    Ref<TMemoryStream> m = New<TMemoryStream>();
    m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()),
                 int32_t(it->second.size()));
    m->SetPosition(0);
    return m;
  }
};

Ref<TIniFile> Load(const ShowBuilder& b) {
  const std::string text = b.Project().ToText(false);
  Ref<TMemoryStream> m = New<TMemoryStream>();
  m->WriteData(TReadBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size()), int32_t(text.size()));
  m->SetPosition(0);
  Ref<TIniFile> ini = TIniFile::Create();
  EXPECT_TRUE(ini->LoadFromStream(m.Get()));
  return ini;
}

// The fake installed as the player factory for one test.
class FakeAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = CreateMusicPlayer;
    fake = New<TFakeMusicPlayer>();
    gFake = fake.Get();
    CreateMusicPlayer = &MakeFake;
  }
  void TearDown() override {
    if (player) player->Stop();
    player = nullptr;
    show = nullptr;
    CreateMusicPlayer = saved;
    gFake = nullptr;
    fake = nullptr;
  }

  // A player over the project, not started.
  void Make(const ShowBuilder& b) {
    ini = Load(b);
    accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
    show = TGlmSource::Create(accessor.Get(), ini.Get(), false);
    player = TGlmMusicPlayer::Create(show.Get(), false);
  }
  // One round of the loader, then one step of the player, on this thread.
  void Round() {
    player->Loader->EventList->ProcessEvents();
    player->Step();
  }
  // The show time the next step sees, with the player active from T0 at
  // the current clock.
  void PlayFrom(double T0) {
    player->SetTime(T0, true);
    player->SetActive(true);
  }
  void Advance(double Ms) { fake->Clock = fake->Clock.load() + Ms; }
  template <class T>
  std::vector<T*> ItemsOf() {
    std::vector<T*> out;
    for (int32_t i = 0; i < player->PlayItems->Count(); ++i)
      if (auto* x = dynamic_cast<T*>(player->PlayItems->Get(i))) out.push_back(x);
    return out;
  }

  TCreateMusicPlayerFunc saved = nullptr;
  Ref<TFakeMusicPlayer> fake;
  Ref<TIniFile> ini;
  Ref<TFileAccessor> accessor;
  Ref<TGlmSource> show;
  Ref<TGlmMusicPlayer> player;
};

IniNode& AddComment(ShowBuilder& b, size_t Slide, const char* File, int64_t Duration) {
  return b.slides()[Slide]
      .section->Object("Music", "TMusic")
      .Object("Comment", "TSoundComment")
      .Add("FileName", File)
      .Add("Duration", Duration);
}

// A minute-long slide whose sound, played in full, ends at 30010: just past
// the sync time of 30000 the cases set.
ShowBuilder NoteShow() {
  ShowBuilder b;
  b.Main().Add("opt_fullyplaysound", 1);
  b.AddSlide(60000);
  AddComment(b, 0, "note.wav", 30010);
  return b;
}

// Counts the events that come back to a queue the test drains.
struct Replies {
  std::vector<Ref<TGlmChannel>> Channels;
  void Handle(TObject*, int32_t EventId, TObject* Data, bool& Handled) {
    Handled = true;
    if (EventId != kMusicEventOpened) return;
    if (auto* c = dynamic_cast<TChannelContainer*>(Data)) Channels.push_back(Ref<TGlmChannel>(c->Channel));
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The loader

class SoundtrackLoader : public FakeAudio {
 protected:
  void SetUp() override {
    FakeAudio::SetUp();
    source = New<TMemoryFileSource>();
    files = TFileAccessor::Create(source.Get());
    reply = New<TThreadEventList>();
    reply->OnEvent = TThreadEventHandler::Of<&Replies::Handle>(&replies);
    loader = TMusicLoader::Create(files.Get(), fake.Get(), reply.Get());
    op = New<TChannelOperator>();
  }
  void TearDown() override {
    loader->Stop();
    loader = nullptr;
    reply = nullptr;
    FakeAudio::TearDown();
  }
  Ref<TGlmChannel> Channel(const char* Name, int32_t ItemId) {
    Ref<TGlmChannel> c = TGlmChannel::Create(op.Get());
    c->FileName = W(Name);
    c->ItemId = ItemId;
    return c;
  }
  // Posts the channel to the started loader and waits for its answer.
  void Open(TGlmChannel* C) {
    const size_t before = replies.Channels.size();
    loader->EventList->PostEvent(kMusicEventOpen, TChannelContainer::Create(C).Detach());
    ASSERT_TRUE(testwait::Eventually([&] {
      reply->ProcessEvents();
      return replies.Channels.size() > before;
    }));
    EXPECT_EQ(replies.Channels.back().Get(), C);
  }

  Ref<TMemoryFileSource> source;
  Ref<TFileAccessor> files;
  Ref<TThreadEventList> reply;
  Replies replies;
  Ref<TMusicLoader> loader;
  Ref<TChannelOperator> op;
};

TEST_F(SoundtrackLoader, AnswersEveryChannelAndCutsItsEndToTheFile) {
  loader->Start();
  Ref<TGlmChannel> abandoned = Channel("a.wav", -1);
  Open(abandoned.Get());
  EXPECT_FALSE(abandoned->AudioChannel);
  EXPECT_FALSE(fake->Has("create a.wav@0"));

  fake->Lengths["b.wav"] = 20000;
  Ref<TGlmChannel> b = Channel("b.wav", 4);
  b->StartPos = 5000;
  b->StartTime = 1000;
  b->EndTime = 40000;
  Open(b.Get());
  ASSERT_TRUE(b->AudioChannel);
  EXPECT_TRUE(fake->Has("create b.wav@5000"));
  EXPECT_EQ(b->EndTime.load(), 16000);

  // An end before the file's stays.
  Ref<TGlmChannel> c = Channel("b.wav", 4);
  c->EndTime = 3000;
  Open(c.Get());
  EXPECT_EQ(c->EndTime.load(), 3000);

  fake->Fails = "f.wav";
  fake->Throws = "t.wav";
  for (const char* name : {"f.wav", "t.wav"}) {
    SCOPED_TRACE(name);
    Ref<TGlmChannel> x = Channel(name, 5);
    x->EndTime = 7000;
    Open(x.Get());
    EXPECT_FALSE(x->AudioChannel);
    EXPECT_EQ(x->EndTime.load(), 7000);
  }
}

TEST_F(SoundtrackLoader, ReleaseDropsTheCarriedReference) {
  Ref<TGlmChannel> c = Channel("a.wav", 1);
  Ref<TChannelContainer> box = TChannelContainer::Create(c.Get());
  bool handled = false;
  loader->HandleEvent(nullptr, kMusicEventRelease, box.Get(), handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(box->Channel, nullptr);
  EXPECT_EQ(c->RefCount(), 1);
}

TEST_F(SoundtrackLoader, QueuedChannelsStartTogetherAndAQueuedStopOnlyUnqueues) {
  Ref<TGlmChannel> a = Channel("a.wav", 1), b = Channel("b.wav", 1);
  a->Play();  // not loaded yet: nothing
  EXPECT_FALSE(a->Playing);
  for (TGlmChannel* c : {a.Get(), b.Get()}) {
    c->AudioChannel = fake->CreateChannel(c->FileName, 0);
    c->Loaded = true;
    c->Play();
  }
  EXPECT_EQ(op->Count(), 2);
  b->Stop();
  EXPECT_EQ(op->Count(), 1);
  EXPECT_FALSE(b->Playing);
  EXPECT_FALSE(b->Stopped);
  EXPECT_FALSE(fake->Has("stop b.wav"));
  op->Process();
  EXPECT_EQ(op->Count(), 0);
  EXPECT_TRUE(fake->Has("play a.wav"));
  EXPECT_FALSE(fake->Has("play b.wav"));
  a->Stop();
  EXPECT_TRUE(a->Stopped);
  EXPECT_TRUE(fake->Has("stop a.wav"));
}

TEST_F(SoundtrackLoader, StreamsComeFromTheShowOrARegularFileOnDisk) {
  source->Files[u"tone.wav"] = "RIFF";
  EXPECT_TRUE(loader->OpenStream(u"tone.wav"));
  EXPECT_FALSE(loader->OpenStream(u"missing.wav"));
  EXPECT_EQ(source->Opens.load(), 2);
  // The audio player opens its files through the loader.
  EXPECT_TRUE(fake->OpenStream(u"tone.wav"));
  EXPECT_EQ(source->Opens.load(), 3);

  testfs::TempFolder dir;
  testfs::WriteFile(dir / "real.wav", "data");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(loader->OpenStream(W("LoadFromDisk:" + (dir / "real.wav"))));
  EXPECT_FALSE(loader->OpenStream(W("LoadFromDisk:" + (dir / "pipe"))));
  EXPECT_FALSE(loader->OpenStream(W("LoadFromDisk:" + (dir / "folder"))));
  EXPECT_FALSE(loader->OpenStream(W("LoadFromDisk:" + (dir / "none.wav"))));
  EXPECT_EQ(source->Opens.load(), 3);

  // Through the thread: a FIFO never blocks the loader, and the channel is
  // still answered.
  loader->Start();
  Ref<TGlmChannel> c = Channel(("LoadFromDisk:" + (dir / "pipe")).c_str(), 1);
  Open(c.Get());
  EXPECT_FALSE(c->AudioChannel);
  EXPECT_TRUE(fake->Has("no stream " + U(c->FileName)));
}

TEST_F(SoundtrackLoader, DetachingTheAudioPlayerTakesItsHandlerBack) {
  EXPECT_TRUE(fake->OpenStreamHandler);
  loader->DetachAudioPlayer();
  EXPECT_FALSE(fake->OpenStreamHandler);
  EXPECT_EQ(loader->AudioPlayer, nullptr);
}

// ---------------------------------------------------------------------------
// The player, stepped by the test

class SoundtrackPlayer : public FakeAudio {};

TEST_F(SoundtrackPlayer, PlayTimeFollowsTheClockWhileActive) {
  ShowBuilder b;
  b.AddSlide(60000);
  Make(b);
  EXPECT_EQ(player->GetPlayTime(), 0);
  player->SetActive(true);
  Advance(12000);
  EXPECT_EQ(player->GetPlayTime(), 12000);
  player->SetActive(false);
  Advance(3000);
  EXPECT_EQ(player->GetPlayTime(), 12000);
  player->SetActive(true);
  EXPECT_EQ(player->GetPlayTime(), 12000);
  Advance(500);
  EXPECT_EQ(player->GetPlayTime(), 12500);
  player->SetTime(20000, true);
  Advance(500);
  EXPECT_EQ(player->GetPlayTime(), 20000);
}

TEST_F(SoundtrackPlayer, SyncTimeCapsThePlayTimeAndTheItems) {
  Make(NoteShow());
  player->SyncTime = 30000;
  PlayFrom(0);
  Round();
  Round();
  ASSERT_TRUE(fake->Has("play desc:note.wav"));
  Advance(50000);
  EXPECT_EQ(player->GetPlayTime(), 30000);
  Round();
  // Items see 29999: the sound (ending at 30010) plays on.
  EXPECT_FALSE(fake->Has("stop desc:note.wav"));
  player->SyncTime = 2147483647.0;
  Round();
  EXPECT_TRUE(fake->Has("stop desc:note.wav"));
}

TEST_F(SoundtrackPlayer, SlideSoundAfterASeek) {
  ShowBuilder b;
  b.AddSlide(10000);
  b.AddSlide(30000);
  AddComment(b, 1, "note.wav", 8000);
  Make(b);
  player->SetTime(13000, true);
  std::vector<TPlayComment*> comments = ItemsOf<TPlayComment>();
  ASSERT_EQ(comments.size(), 1u);
  TGlmChannel* ch = comments[0]->Channel.Get();
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->StartPos, 3000);
  EXPECT_EQ(ch->StartTime, 13000);
  EXPECT_EQ(ch->EndTime.load(), 18000);
  Round();
  EXPECT_TRUE(fake->Has("create desc:note.wav@3000"));
  EXPECT_TRUE(comments[0]->Ready);
  EXPECT_TRUE(player->IsReady);
  EXPECT_FALSE(fake->Has("play desc:note.wav"));  // not active yet

  player->SetActive(true);
  Round();
  EXPECT_TRUE(fake->Has("play desc:note.wav"));
  EXPECT_EQ(player->CurComment, comments[0]);
  // Pausing stops it, resuming plays it again.
  player->SetActive(false);
  Round();
  EXPECT_EQ(fake->CountOf("stop desc:note.wav"), 1u);
  player->SetActive(true);
  Round();
  EXPECT_EQ(fake->CountOf("play desc:note.wav"), 2u);
  Advance(4989);
  Round();
  EXPECT_EQ(fake->CountOf("stop desc:note.wav"), 1u);
  Advance(2);
  Round();
  EXPECT_EQ(fake->CountOf("stop desc:note.wav"), 2u);
  EXPECT_TRUE(ItemsOf<TPlayComment>().empty());
  EXPECT_EQ(player->CurComment, nullptr);
}

TEST_F(SoundtrackPlayer, SeekStopsTheCommentsAndSchedulesAnew) {
  ShowBuilder b;
  b.AddSlide(10000);
  b.AddSlide(30000);
  AddComment(b, 0, "one.wav", 8000);
  AddComment(b, 1, "two.wav", 8000);
  Make(b);
  Round();
  EXPECT_TRUE(fake->Has("create desc:one.wav@0"));
  ASSERT_EQ(ItemsOf<TPlayComment>().size(), 1u);
  player->SetTime(12000, true);
  std::vector<TPlayComment*> comments = ItemsOf<TPlayComment>();
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_TRUE(comments[0]->Finished);
  Round();
  EXPECT_EQ(ItemsOf<TPlayComment>().size(), 1u);
  EXPECT_TRUE(fake->Has("create desc:two.wav@2000"));
}

TEST_F(SoundtrackPlayer, ActivePlayLoadsTheNextSlideAhead) {
  ShowBuilder b;
  b.AddSlide(10000);
  b.AddSlide(30000);
  AddComment(b, 1, "two.wav", 8000);
  Make(b);
  PlayFrom(0);
  Round();
  EXPECT_TRUE(ItemsOf<TPlayComment>().empty());
  Advance(4999);
  Round();
  EXPECT_TRUE(ItemsOf<TPlayComment>().empty());
  Advance(2);
  Round();
  ASSERT_EQ(ItemsOf<TPlayComment>().size(), 1u);
  EXPECT_EQ(ItemsOf<TPlayComment>()[0]->Channel->StartTime, 10000);
  Round();
  EXPECT_TRUE(fake->Has("create desc:two.wav@0"));
  EXPECT_FALSE(fake->Has("play desc:two.wav"));
  Advance(5000);
  Round();
  EXPECT_TRUE(fake->Has("play desc:two.wav"));
}

namespace {

ShowBuilder SyncedShow(const char* Repeat, int64_t SlideEnd) {
  ShowBuilder b;
  b.Main().Set("opt_repeat", Repeat).Add("opt_syncmode", 1);
  b.AddMusicItem(b.AddMusicTrack("T"), "A", "a.wav", 70000);
  b.AddSlide(SlideEnd);
  return b;
}

}  // namespace

TEST_F(SoundtrackPlayer, SyncModeStartsASequencePerLoopRound) {
  Make(SyncedShow("repeat", 60000));
  auto starts = [&] {
    std::vector<double> s;
    for (TPlaySequence* q : ItemsOf<TPlaySequence>())
      if (!q->Finished) s.push_back(q->StartTime);
    return s;
  };
  PlayFrom(0);
  Round();
  EXPECT_EQ(starts(), (std::vector<double>{0}));
  Advance(58000);
  Round();
  std::vector<TPlaySequence*> seqs = ItemsOf<TPlaySequence>();
  ASSERT_EQ(seqs.size(), 2u);
  EXPECT_EQ(seqs[1]->StartTime, 60000);
  EXPECT_EQ(seqs[1]->Offset, 0);
  EXPECT_FALSE(seqs[1]->FreeRunning);
  // Round 1 takes over when it starts.
  Advance(2000);
  Round();
  EXPECT_EQ(starts(), (std::vector<double>{60000}));
  EXPECT_EQ(player->Sequence, ItemsOf<TPlaySequence>()[0]);

  // A seek into round 2 starts there, at the list's offset.
  player->SetTime(130000, true);
  EXPECT_EQ(starts(), (std::vector<double>{130000}));
  EXPECT_EQ(ItemsOf<TPlaySequence>().back()->Offset, 10000);
}

TEST_F(SoundtrackPlayer, SyncModeWithoutLoopOrLengthHasRoundZeroOnly) {
  struct Case {
    const char* repeat;
    int64_t slideEnd;
  };
  // A show that does not repeat, and one whose only slide has no length.
  for (const Case& c : {Case{"close", 60000}, Case{"repeat", 0}}) {
    SCOPED_TRACE(c.repeat);
    Make(SyncedShow(c.repeat, c.slideEnd));
    PlayFrom(0);
    Round();
    for (int i = 0; i < 3; ++i) {
      Advance(50000);
      Round();
    }
    size_t rounds = 0;
    for (TPlaySequence* q : ItemsOf<TPlaySequence>()) rounds += q->StartTime == 0 ? 0 : 1;
    EXPECT_EQ(rounds, 0u);
    player->Stop();
    player = nullptr;
  }
}

TEST_F(SoundtrackPlayer, SyncedSequenceStopsOnPauseAndPlaysOnResume) {
  Make(SyncedShow("close", 60000));
  PlayFrom(0);
  Round();
  Round();
  EXPECT_EQ(fake->CountOf("play desc:a.wav"), 1u);
  player->SetActive(false);
  Round();
  EXPECT_EQ(fake->CountOf("stop desc:a.wav"), 1u);
  player->SetActive(true);
  Round();
  Round();
  EXPECT_EQ(fake->CountOf("play desc:a.wav"), 2u);
  // The list ends at 70000: the sequence finishes and goes.
  Advance(70000);
  Round();
  EXPECT_EQ(fake->CountOf("stop desc:a.wav"), 2u);
  EXPECT_TRUE(ItemsOf<TPlaySequence>().empty());
  EXPECT_EQ(player->Sequence, nullptr);
}

TEST_F(SoundtrackPlayer, FreeRunningSequencePlaysOnWhilePaused) {
  ShowBuilder b;
  b.AddMusicItem(b.AddMusicTrack("T"), "A", "a.wav", 60000);
  b.AddSlide(10000);
  Make(b);
  Round();
  Round();
  std::vector<TPlaySequence*> seqs = ItemsOf<TPlaySequence>();
  ASSERT_EQ(seqs.size(), 1u);
  EXPECT_TRUE(seqs[0]->FreeRunning);
  EXPECT_TRUE(seqs[0]->Ready);
  EXPECT_TRUE(player->IsReady);
  player->SetActive(true);
  Round();
  EXPECT_TRUE(fake->Has("play desc:a.wav"));
  player->SetActive(false);
  Round();
  Advance(10000);
  Round();
  player->SetTime(3000, true);  // a seek leaves it too
  Round();
  EXPECT_FALSE(fake->Has("stop desc:a.wav"));
  EXPECT_FALSE(seqs[0]->Finished);
  // It follows its own clock: at 60000 after its start the list is over.
  Advance(50000);
  Round();
  EXPECT_TRUE(fake->Has("stop desc:a.wav"));
  EXPECT_TRUE(ItemsOf<TPlaySequence>().empty());
}

TEST_F(SoundtrackPlayer, OnlyAPlayingItemKeepsTheStepsShort) {
  // Show time moves while active, short of the sync time; a started
  // free-running sequence plays on without it. Otherwise the listed items
  // wait for an event, and so may the thread.
  const ShowBuilder comment = NoteShow();
  ShowBuilder later;
  later.AddSlide(10000);
  later.AddSlide(30000);
  AddComment(later, 1, "two.wav", 8000);
  ShowBuilder freeRunning;
  freeRunning.AddMusicItem(freeRunning.AddMusicTrack("T"), "A", "a.wav", 60000);
  freeRunning.AddSlide(10000);
  const ShowBuilder synced = SyncedShow("close", 60000);
  struct Case {
    const char* name;
    const ShowBuilder* show;
    std::function<void()> drive;
    bool playing;
  };
  // Played from 0 with the items' channels opened; then paused; or held at
  // the sync time of 30000.
  const auto play = [&] {
    PlayFrom(0);
    Round();
    Round();
  };
  const auto pause = [&] {
    play();
    player->SetActive(false);
    Round();
  };
  const auto hold = [&] {
    player->SyncTime = 30000;
    play();
    Advance(50000);
    Round();
  };
  const Case cases[] = {
      {"a slide sound as show time moves", &comment, play, true},
      {"a slide sound not yet due", &later, [&] { PlayFrom(0); Advance(5001); Round(); }, true},
      {"a slide sound held at the sync time", &comment, hold, false},
      {"a slide sound paused", &comment, pause, false},
      {"a free-running sequence paused", &freeRunning, pause, true},
      {"a synced sequence paused", &synced, pause, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(*c.show);
    c.drive();
    EXPECT_GT(player->PlayItems->Count(), 0);
    EXPECT_EQ(player->ItemPlaying(), c.playing);
    player->Stop();
    player = nullptr;
  }
}

TEST_F(SoundtrackPlayer, RepeatingListWithoutLengthSchedulesNothing) {
  ShowBuilder b;
  b.AddSlide(10000);
  Make(b);
  Ref<TPlayList> list = TPlayList::Create(true);
  list->AddFile(u"x.wav", 0);
  Ref<TPlaySequence> s = TPlaySequence::Create(player.Get(), 77, list.Get(), true);
  s->Preload(0);
  EXPECT_TRUE(s->Channels.empty());
  EXPECT_FALSE(s->Finished);
}

TEST_F(SoundtrackPlayer, AChannelThatRaisesIsAnsweredAndTheItemBecomesReady) {
  ShowBuilder b;
  b.AddSlide(10000);
  AddComment(b, 0, "bad.wav", 8000);
  Make(b);
  fake->Throws = "desc:bad.wav";
  EXPECT_FALSE(player->IsReady);
  Round();
  EXPECT_TRUE(fake->Has("create desc:bad.wav@0"));
  std::vector<TPlayComment*> comments = ItemsOf<TPlayComment>();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_TRUE(comments[0]->Ready);
  EXPECT_FALSE(comments[0]->Channel->AudioChannel);
  EXPECT_TRUE(player->IsReady);
}

TEST_F(SoundtrackPlayer, EventsAndItemIds) {
  ShowBuilder b;
  b.AddSlide(10000);
  Make(b);
  bool handled = false;
  EXPECT_THROW(player->HandleEvent(nullptr, 99, nullptr, handled), EAssertionFailed);
  player->FNextItemId = 2147483647;
  EXPECT_EQ(player->NextItemId(), 2147483647);
  EXPECT_EQ(player->NextItemId(), 0);
  EXPECT_EQ(player->NextItemId(), 1);
  player->SetVolume(0.5f);
  EXPECT_EQ(player->GetVolume(), 0.5f);
}

TEST(SoundtrackPlayerAssertions, NeedsAShow) {
  try {
    TGlmMusicPlayer::Create(nullptr, false);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("No GlmSource for GlmMusicPlayer"), std::string::npos);
  }
}

TEST_F(SoundtrackPlayer, AFailedCreationReleasesWhatItMade) {
  ShowBuilder b;
  b.AddSlide(3000);
  AddComment(b, 0, "note.wav", -5000);
  EXPECT_THROW(Make(b), EAssertionFailed);
  EXPECT_FALSE(player);
  EXPECT_EQ(fake->RefCount(), 1);
}

// Without an audio device: no audio player, the 64-bit timer as clock, and
// channels answered unopened.
namespace {
std::atomic<uint64_t> gTick{0};
os::ULONGLONG FakeTick() { return gTick.load(); }
}  // namespace

TEST_F(SoundtrackPlayer, WithoutAnAudioPlayerTheTimerIsTheClock) {
  fake->Available = false;
  gTick = (uint64_t(1) << 32) - 1000;
  struct TickGuard {
    TickGuard() {
      os::test::SetTickSource(&FakeTick);
      InitTiming();
    }
    ~TickGuard() {
      os::test::SetTickSource(nullptr);
      InitTiming();
    }
  } tick;
  ShowBuilder b;
  b.AddSlide(10000);
  AddComment(b, 0, "note.wav", 8000);
  Make(b);
  EXPECT_EQ(player->AudioPlayer, nullptr);
  EXPECT_EQ(player->GetVolume(), 0);
  player->SetActive(true);
  gTick = (uint64_t(1) << 32) + 1000;
  EXPECT_EQ(player->GetPlayTime(), 2000);
  Round();
  EXPECT_TRUE(fake->Entries().empty());
  ASSERT_EQ(ItemsOf<TPlayComment>().size(), 1u);
  EXPECT_TRUE(ItemsOf<TPlayComment>()[0]->Ready);
  player->Stop();
  player = nullptr;
}

// ---------------------------------------------------------------------------
// The engine's requests against the running threads

class SoundtrackPlayerThread : public FakeAudio {
 protected:
  // Returns once the thread has handled everything sent before.
  void Barrier() { player->SetPosition(-1, -1); }
  // Waits until the thread finished two more steps.
  void Steps() {
    const uint64_t n = player->StepCount.load();
    ASSERT_TRUE(testwait::Eventually([&] { return player->StepCount.load() >= n + 2; }));
  }
};

TEST_F(SoundtrackPlayerThread, PauseResumeAndPosition) {
  Make(NoteShow());
  player->Start();
  player->SetPosition(0, -1);
  player->SetPlaying(true);
  Barrier();
  Advance(12000);
  EXPECT_EQ(player->GetPlayTime(), 12000);
  player->SetPlaying(false);
  Barrier();
  Advance(3000);
  EXPECT_EQ(player->GetPlayTime(), 12000);
  player->SetPlaying(true);
  Barrier();
  EXPECT_EQ(player->GetPlayTime(), 12000);

  player->SetPosition(20000, -1);
  EXPECT_FALSE(player->Playing);
  EXPECT_EQ(player->GetPlayTime(), 20000);
  Advance(5000);
  EXPECT_EQ(player->GetPlayTime(), 20000);
  player->SetPlaying(true);
  Barrier();
  Advance(100);
  EXPECT_EQ(player->GetPlayTime(), 20100);

  player->SetPosition(0, 30000);
  EXPECT_EQ(player->LastSyncTime.load(), 30000);
  player->SetPlaying(true);
  Barrier();
  Advance(50000);
  EXPECT_EQ(player->GetPlayTime(), 30000);
  ASSERT_TRUE(testwait::Eventually([&] { return fake->CountOf("play desc:note.wav") >= 1; }));
  Steps();
  ASSERT_TRUE(testwait::Eventually([&] { return player->IsReady.load(); }));

  player->Stop();
  EXPECT_FALSE(player->IsRunning());
  EXPECT_FALSE(player->Loader->IsRunning());
  EXPECT_EQ(player->PlayItems->Count(), 0);
  EXPECT_EQ(player->AudioPlayer, nullptr);
  EXPECT_FALSE(fake->OpenStreamHandler);
}

TEST_F(SoundtrackPlayerThread, HeldAtTheSyncTimeItRestsBetweenSteps) {
  // The show has ended (its clock stands at the sync time) while its last
  // slide's sound is still listed: nothing can change until an event comes,
  // so the thread rests instead of stepping every 5 ms (some 200 a second).
  Make(NoteShow());
  player->Start();
  player->SetPosition(0, 30000);
  player->SetPlaying(true);
  Barrier();
  ASSERT_TRUE(testwait::Eventually([&] { return fake->Has("play desc:note.wav"); }));
  Advance(50000);
  Steps();
  const uint64_t before = player->StepCount.load();
  SleepMs(1000);
  EXPECT_LE(player->StepCount.load() - before, 8u);
  EXPECT_FALSE(fake->Has("stop desc:note.wav"));  // still listed and playing
}

// ---------------------------------------------------------------------------
// End to end on SDL's disk driver, which writes what is mixed to a file: a
// test entry of its own with SDL_AUDIODRIVER=disk; skipped under others.

namespace {

bool DriverIs(const char* name) {
  const char* d = std::getenv("SDL_AUDIODRIVER");
  return d && std::string(d) == name;
}

const char* CaptureFile() {
  const char* file = std::getenv("SDL_DISKAUDIOFILE");
  return file ? file : "sdlaudio.raw";
}

size_t CaptureBytes() {
  std::error_code error;
  const auto size = std::filesystem::file_size(CaptureFile(), error);
  return error ? 0 : size_t(size);
}

std::vector<int16_t> ReadCapture() {
  std::ifstream in(CaptureFile(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace

TEST(SoundtrackDiskTest, TheShowsToneIsHeardFromTheStart) {
  if (!DriverIs("disk")) GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk";
  ASSERT_TRUE(CreateMusicPlayer);
  constexpr size_t kSecond = 44100 * 2;  // stereo samples of one second
  testfs::TempFolder dir;
  showwriter::MinimalShow().WriteProjectDir(dir / "show");
  Ref<TIniFile> ini = TIniFile::Create();
  ASSERT_TRUE(ini->LoadFromFile(W(dir / "show/Project.glm")));
  Ref<TFileAccessor> accessor = TFileAccessor::Create(New<TRealFileSource>().Get());
  Ref<TGlmSource> show = TGlmSource::Create(accessor.Get(), ini.Get(), false);
  const int32_t jobs = ActiveJobs.load();
  // The driver starts its file when the device opens, with this test's first
  // sound: what a run before left goes first.
  std::error_code gone;
  std::filesystem::remove(CaptureFile(), gone);

  Ref<TGlmMusicPlayer> player = TGlmMusicPlayer::Create(show.Get(), false);
  ASSERT_TRUE(player->AudioPlayer) << "no output device";
  player->Start();
  player->SetPosition(0, -1);
  // As the engine does: play once the first sounds are loaded.
  ASSERT_TRUE(testwait::Eventually([&] { return player->IsReady.load(); }));
  player->SetPlaying(true);
  // The device opened with the player's first clock reading; two seconds
  // of capture.
  ASSERT_TRUE(testwait::Eventually([&] { return CaptureBytes() >= 2 * kSecond * 2; }));
  player->Stop();
  EXPECT_FALSE(player->IsRunning());
  EXPECT_FALSE(player->Loader->IsRunning());
  player = nullptr;
  EXPECT_TRUE(testwait::Eventually([&] { return ActiveJobs.load() <= jobs; }));

  std::vector<int16_t> cap = ReadCapture();
  ASSERT_GE(cap.size(), 2 * kSecond);
  size_t first = 0;
  while (first < kSecond && std::abs(int(cap[first])) < 1000) ++first;
  ASSERT_LT(first, kSecond) << "no tone in the first second";
  // 440 Hz: 88 sign changes of the left channel in a tenth of a second.
  int changes = 0;
  const size_t from = first + 2 * 441;  // past the onset
  for (size_t i = from + 2; i < from + 2 * 4410; i += 2)
    if ((cap[i - 2] < 0) != (cap[i] < 0)) ++changes;
  EXPECT_NEAR(changes, 88, 4);
}
