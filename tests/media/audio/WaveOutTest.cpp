#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/streams/kvStream.h"
#include "foundation/strings/kvStringUtils.h"
#include "foundation/threads/SysLock.h"
#include "foundation/threads/kvMonitors.h"
#include "foundation/threads/kvTiming.h"
#include "media/audio/kvCompositeAudioSource.h"
#include "media/audio/kvCompositeClasses.h"
#include "media/audio/kvMusic.h"
#include "media/audio/kvWaveOut.h"
#include "media/audio/winWaveOut.h"
#include "platform/audio/osAudio.h"
#include "platform/kernel/time/osTime.h"
#include "tests/common/WaitHelpers.h"
#include "tools/showwriter/swMedia.h"

namespace {

using Bytes = std::vector<uint8_t>;
using showwriter::WavTone;

constexpr int32_t kRing = 352800;       // two seconds of 44100 Hz 16-bit stereo
constexpr int32_t kDeviceFrames = 512;  // the device buffer the play cursor trails by

std::atomic<uint64_t> gTick{0};
os::ULONGLONG FakeTick() { return gTick.load(); }

Ref<TMemoryStream> StreamOf(const Bytes& bytes) {
  Ref<TMemoryStream> stream = New<TMemoryStream>();
  if (!bytes.empty()) stream->Write(TReadBuffer(bytes.data(), bytes.size()), 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

os::LONG VolumeOf(TWaveOutBuf* Buf) {
  os::LONG v = 1;
  static_cast<TDSWaveOutBuf*>(Buf)->SoundBuffer->GetVolume(&v);
  return v;
}

// The buffer a channel's feeder owns, while it runs.
Ref<TWaveOutBuf> BufferOf(TWaveOutChannel* c) {
  TMonitorGuard lock(c);
  return c->Buffer;
}

// The fake device as the default device, the tick held still at Base, and
// every feeder drained at the end: the fake device is advanced until the
// jobs started here have ended.
class FakeAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs = ActiveJobs.load();
    gTick.store(1000000);
    os::test::SetTickSource(&FakeTick);
    InitTiming();
    os::audio::test::UseFakeDevice(true);
    oldDefault = GetDefaultWaveOut();
    device = New<TDSWaveOut>();
    ASSERT_NE(device->DirectSound, nullptr);
    SetDefaultWaveOut(device);
  }
  void TearDown() override {
    SetDefaultWaveOut(oldDefault);
    oldDefault = nullptr;
    device = nullptr;
    EXPECT_TRUE(testwait::Eventually([&] {
      os::audio::test::Advance(kDeviceFrames);
      return ActiveJobs.load() <= jobs;
    }));
    os::audio::test::UseFakeDevice(false);
    os::test::SetTickSource(nullptr);
    InitTiming();
  }
  // Waits until the feeder has sampled the play position Bytes at the
  // current tick (it is woken to sample sooner).
  static bool WaitSample(TWaveOutChannel* c, int64_t Bytes) {
    return testwait::Eventually([&] {
      TMonitorGuard lock(c);
      c->WakeEvent->SetEvent();
      return c->PositionValid && c->LastPositionTick == SysTickMs() && c->LastPlayPosition == Bytes;
    });
  }
  // Waits until the feeder has set the channel's volume on its buffer.
  static bool WaitVolume(TWaveOutChannel* c, os::LONG Volume) {
    return testwait::Eventually([&] {
      Ref<TWaveOutBuf> b = BufferOf(c);
      return b && VolumeOf(b.Get()) == Volume;
    });
  }

  int32_t jobs = 0;
  Ref<TWaveOut> oldDefault;
  Ref<TDSWaveOut> device;
};

// ---------------------------------------------------------------------------
// The DirectSound buffer

class DSWaveOutBufTest : public FakeAudioTest {
 public:
  int32_t Fill(TWriteBuffer Out, int32_t Count) {
    auto* s = reinterpret_cast<int16_t*>(Out.data());
    for (int32_t i = 0; i < Count / 2; ++i) s[i] = 10000;
    return Count;
  }

 protected:
  void SetUp() override {
    FakeAudioTest::SetUp();
    Ref<TWaveOutBuf> b = device->CreateBuffer(kDefaultAudioFormat, kRing);
    ASSERT_TRUE(b);
    buf = Ref<TDSWaveOutBuf>(static_cast<TDSWaveOutBuf*>(b.Get()));
  }
  void TearDown() override {
    buf = nullptr;
    FakeAudioTest::TearDown();
  }
  Ref<TDSWaveOutBuf> buf;
};

TEST_F(DSWaveOutBufTest, VolumeInHundredthsOfADecibel) {
  struct Case {
    float gain;
    os::LONG volume;
    float cached;
  } cases[] = {{0.5f, -600, 0.5f}, {0.00001f, -9966, 0.00001f}, {2.0f, 0, 1.0f}, {0.0f, -10000, 0.0f},
               {0.4f, -793, 0.4f}};
  for (const Case& c : cases) {
    buf->SetVolume(c.gain);
    EXPECT_EQ(VolumeOf(buf.Get()), c.volume) << c.gain;
    EXPECT_FLOAT_EQ(buf->GetVolume(), c.cached) << c.gain;
  }
  buf->SoundBuffer->SetVolume(-1200);
  buf->CachedVolume = -1;
  EXPECT_FLOAT_EQ(buf->GetVolume(), 0.25f);
}

TEST_F(DSWaveOutBufTest, PlayCursorWrapsAndFreeSpaceKeepsOneFrame) {
  // Play cursor = write offset: the whole ring but one frame is free.
  EXPECT_EQ(buf->FreeSpace(), kRing - 4);
  buf->Play();
  // The play cursor trails the read position by one device buffer.
  os::audio::test::Advance(kDeviceFrames + 100);
  buf->LastPlayCursor = 352000;
  EXPECT_EQ(buf->GetPlayPosition(), 353200);
  EXPECT_EQ(buf->WrapBytes, kRing);
  buf->Stop();
}

TEST_F(DSWaveOutBufTest, FadeOutScalesTheQueuedSamplesToZero) {
  buf->OnFill = TWaveFillMethod::Of<&DSWaveOutBufTest::Fill>(this);
  int64_t end = buf->FadeOut(10);
  EXPECT_EQ(end, 1764);  // 10 ms of 44100 Hz 16-bit stereo past the play position
  void* p1;
  void* p2;
  os::DWORD n1, n2;
  ASSERT_EQ(buf->SoundBuffer->Lock(0, 4000, &p1, &n1, &p2, &n2, 0), os::DS_OK);
  auto* s = static_cast<int16_t*>(p1);
  EXPECT_EQ(s[0], 10000);
  EXPECT_GT(s[880], 0);
  for (int i = 1; i < 882; ++i) ASSERT_LE(s[i], s[i - 1]) << i;
  for (int i = 882; i < 2000; ++i) ASSERT_EQ(s[i], 0) << i;
  buf->SoundBuffer->Unlock(p1, n1, p2, n2);
}

TEST_F(DSWaveOutBufTest, LockErrorsAreNamed) {
  struct Case {
    uint32_t code;
    const char16_t* text;
  } cases[] = {{0x80070057u, u"DSERR_INVALIDPARAM"},
               {0x88780032u, u"DSERR_INVALIDCALL"},
               {0x88780046u, u"DSERR_PRIOLEVELNEEDED"},
               {0x88780096u, u"DSERR_BUFFERLOST"},
               {0x88780010u, u"Unknown DSERR_ERROR = $88780010"},
               {0x00000001u, u"Unknown DSERR_ERROR = $00000001"}};
  for (const Case& c : cases) EXPECT_EQ(DSErrorText(os::HRESULT(c.code)), String(c.text));
  // A lock the layer refuses leaves its code and name behind.
  void* p1;
  void* p2;
  os::DWORD n1, n2;
  EXPECT_FALSE(buf->LockRegion(kRing, 4, p1, n1, p2, n2));
  EXPECT_EQ(buf->LastError, os::DSERR_INVALIDPARAM);
  EXPECT_EQ(buf->LastErrorText, u"DSERR_INVALIDPARAM");
}

// ---------------------------------------------------------------------------
// The channel and its feeder

// 400 bytes of 1000s, then the end; counts the live sources.
std::atomic<int32_t> gShortSources{0};
class TShortSource : public TAudioSource {
 public:
  TShortSource() : TAudioSource(kDefaultAudioFormat, 10, 0) { ++gShortSources; }
  ~TShortSource() override { --gShortSources; }
  int32_t Left = 400;
  int32_t Extra = 0;  // claimed beyond what was asked
  int32_t Read(TWriteBuffer Buffer, int32_t Count) override {
    int32_t n = std::min(Count, Left);
    auto* s = reinterpret_cast<int16_t*>(Buffer.data());
    for (int32_t i = 0; i < n / 2; ++i) s[i] = 1000;
    Left -= n;
    return n > 0 ? n + Extra : n;
  }
};

using WaveOutChannelTest = FakeAudioTest;

TEST_F(WaveOutChannelTest, PlaysTheSourceThenSilenceAndEndsAfterTheFadeWasHeard) {
  Ref<TWaveOutChannel> c = TWaveOutChannel::Create(device.Get(), kDefaultAudioFormat, New<TShortSource>());
  EXPECT_EQ(c->BufferBytes, kRing);
  ASSERT_TRUE(c->Started);
  c->WaitReady();
  c->SetPlaying(true);
  ASSERT_TRUE(WaitSample(c.Get(), 0));
  std::vector<int16_t> out(2 * kDeviceFrames);
  os::audio::test::Advance(kDeviceFrames, out.data());
  for (int i = 0; i < 200; ++i) ASSERT_EQ(out[size_t(i)], 1000) << i;
  for (int i = 200; i < 2 * kDeviceFrames; ++i) ASSERT_EQ(out[size_t(i)], 0) << i;
  // Long past the source's end the channel still plays (silence).
  os::audio::test::Advance(20000);
  ASSERT_TRUE(WaitSample(c.Get(), 20000 * 4));
  EXPECT_TRUE(c->Playing);

  c->Stop(30);  // returns at once
  EXPECT_NE(c->State(), TActiveMonitor::asFinished);
  // Nothing consumed: the feeder waits for the faded sound to be heard.
  std::this_thread::sleep_for(std::chrono::milliseconds(testwait::kQuietMs));
  EXPECT_NE(c->State(), TActiveMonitor::asFinished);
  int32_t frames = 0;
  EXPECT_TRUE(testwait::Eventually([&] {
    if (c->State() == TActiveMonitor::asFinished) return true;
    os::audio::test::Advance(64);
    frames += 64;
    return false;
  }));
  // 30 ms are 1323 frames, heard through the device buffer.
  EXPECT_GE(frames, 1323);
  EXPECT_FALSE(c->PositionValid);
  EXPECT_FALSE(c->Buffer);
  EXPECT_FALSE(c->Source);
}

TEST_F(WaveOutChannelTest, PositionIsTheSampleInMsPlusTheTicksSince) {
  Ref<TWaveOutChannel> c = TWaveOutChannel::Create(nullptr, kDefaultAudioFormat, nullptr);
  c->Format = kDefaultAudioFormat;
  struct Case {
    int64_t bytes;
    uint32_t ticksSince;
    bool valid;
    int64_t ms;
  } cases[] = {{88200, 5, true, 505}, {88200, 5, false, 500}, {176, 0, true, 0}, {177, 0, true, 1},
               // Past 2^31 ms (24.8 days) the position keeps counting.
               {int64_t{176400} * 2200000000 / 1000, 0, true, 2200000000}};
  for (const Case& k : cases) {
    {
      TMonitorGuard lock(c.Get());
      c->LastPlayPosition = k.bytes;
      c->LastPositionTick = SysTickMs() - k.ticksSince;
      c->PositionValid = k.valid;
    }
    EXPECT_EQ(c->GetPosition(), k.ms) << k.bytes;
  }
}

TEST_F(WaveOutChannelTest, VolumeZeroIsFlooredOnTheBuffer) {
  Ref<TWaveOutChannel> c = TWaveOutChannel::Create(device.Get(), kDefaultAudioFormat, nullptr);
  c->WaitReady();
  c->SetVolume(0);
  c->SetPlaying(true);
  EXPECT_TRUE(WaitVolume(c.Get(), -9966));  // 0.00001
  c->SetVolume(0.5f);
  EXPECT_TRUE(WaitVolume(c.Get(), -600));
  c->Stop(1);
}

TEST_F(WaveOutChannelTest, NamesCountAndChannelsWithoutFeederDoNotWait) {
  Ref<TWaveOutChannel> a = TWaveOutChannel::Create(nullptr, kDefaultAudioFormat, nullptr);
  Ref<TWaveOutChannel> b = TWaveOutChannel::Create(nullptr, kDefaultAudioFormat, nullptr);
  EXPECT_EQ(StrToIntDef(b->Name, -1), StrToIntDef(a->Name, -1) + 1);
  a->WaitReady();  // no device: no feeder
  EXPECT_FALSE(a->Started);
  // A format the device refuses: no buffer, no feeder, and no wait.
  TAudioFormat odd = kDefaultAudioFormat;
  odd.SampleRate = 22050;
  Ref<TWaveOutChannel> c = TWaveOutChannel::Create(device.Get(), odd, New<TShortSource>());
  EXPECT_FALSE(c->Started);
  EXPECT_FALSE(c->Buffer);
  c->WaitReady();
}

TEST_F(WaveOutChannelTest, FillBufferPadsWithZerosAndHoldsTheCount) {
  Ref<TWaveOutChannel> c = TWaveOutChannel::Create(nullptr, kDefaultAudioFormat, nullptr);
  struct Case {
    int32_t extra;
  } cases[] = {{0}, {5000}};
  for (const Case& k : cases) {
    Ref<TShortSource> s = New<TShortSource>();
    s->Extra = k.extra;
    c->Source = s;
    // The guard bytes past Count must survive a source that claims more.
    std::vector<uint8_t> data(1100, 0xAA);
    EXPECT_EQ(c->FillBuffer(TWriteBuffer(data.data(), 1000), 1000), 1000) << k.extra;
    EXPECT_EQ(data[399], 0x03);  // 1000 = 0x03E8
    if (k.extra == 0) {
      EXPECT_EQ(data[400], 0);
      EXPECT_EQ(data[999], 0);
    }
    EXPECT_EQ(data[1000], 0xAA);
  }
  c->Source = nullptr;
  std::vector<uint8_t> data(8, 0xAA);
  EXPECT_EQ(c->FillBuffer(TWriteBuffer(data.data(), data.size()), 8), 8);
  EXPECT_EQ(data[7], 0);
}

// A device whose buffers fail to take data: the feeder fails on its first
// write.
class TFailingBuf : public TWaveOutBuf {
 public:
  using TWaveOutBuf::TWaveOutBuf;
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  bool PushData() override {
    RaiseAssertion(u"TDSWaveOutBuf.PushData Error DSERR_INVALIDCALL", __FILE__, __LINE__);
    return false;
  }
  void Play() override {}
  void Stop() override {}
  int64_t GetPlayPosition() override { return 0; }
};
class TFailingOut : public TWaveOut {
 public:
  Ref<TWaveOutBuf> CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) override {
    return New<TFailingBuf>(this, Format, BufferBytes);
  }
};

TEST_F(WaveOutChannelTest, AFailingFeederEndsCleanlyAndReleasesWaiters) {
  int32_t sources = gShortSources.load();
  Ref<TFailingOut> out = New<TFailingOut>();
  Ref<TWaveOutChannel> c = TWaveOutChannel::Create(out.Get(), kDefaultAudioFormat, New<TShortSource>());
  ASSERT_TRUE(c->Started);
  ASSERT_TRUE(testwait::Eventually([&] { return c->State() == TActiveMonitor::asFinished; }));
  c->WaitReady();
  EXPECT_FALSE(c->Buffer);
  EXPECT_FALSE(c->Source);
  EXPECT_FALSE(c->PositionValid);
  EXPECT_EQ(gShortSources.load(), sources);
}

// ---------------------------------------------------------------------------
// The player's clock

// Rows run in order: the tick (ms after the start), the audio heard by the
// silence channel (ms), what GetTime answers, TimerOffset after the call.
struct ClockRow {
  int64_t tick;
  int64_t audio;
  double time;
  double offset;
  int32_t state;
};
const ClockRow kClockRows[] = {
    {0, 0, 0, 0, 1},           // the first call starts the clock
    {1500, 0, 1500, 0, 1},     // not yet anchored
    {2500, 0, 2500, 0, 2},     // anchored
    {2612, 100, 2612, -1, 2},  // audio 12 ms behind: steer, shown from the next call
    {2612, 100, 2612, -2, 2},  // a lower time answers the last one
    {2712, 200, 2710, -3, 2},
    {2812, 300, 2809, -3, 2},  // 9 ms: left alone
    {2912, 400, 2909, -3, 2},
    {4412, 1800, 4409, -3, 2},  // 1.5 s without calls: anchored again, no jump
    {4512, 1900, 4509, -3, 2},  // in step with the new anchor
};

class ClockTest : public FakeAudioTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ClockTest, FollowsTheTimerSteeredTowardTheAudio) {
  const uint64_t base = GetParam();
  gTick.store(base);
  Ref<TAudioPlayer> p = TAudioPlayer::Create(0);
  ASSERT_TRUE(p->IsAvailable());
  bool primed = false;  // the first device buffer was consumed
  int64_t frames = 0;   // advanced after it
  for (const ClockRow& row : kClockRows) {
    gTick.store(base + uint64_t(row.tick));
    if (p->SilenceChannel) {
      if (!primed) os::audio::test::Advance(kDeviceFrames);
      primed = true;
      int64_t want = row.audio * 441 / 10;
      if (want > frames) os::audio::test::Advance(int32_t(want - frames));
      frames = std::max(frames, want);
      ASSERT_TRUE(WaitSample(p->SilenceChannel.Get(), frames * 4)) << row.tick;
    }
    EXPECT_EQ(p->GetTime(), row.time) << row.tick;
    EXPECT_EQ(p->TimerOffset, row.offset) << row.tick;
    EXPECT_EQ(p->ClockState, row.state) << row.tick;
    ASSERT_TRUE(p->SilenceChannel);
    if (!primed) {
      ASSERT_TRUE(WaitSample(p->SilenceChannel.Get(), 0));
    }
  }
}

// A start just below 2^32 ms: the 32-bit timer wraps during the run.
INSTANTIATE_TEST_SUITE_P(Starts, ClockTest, ::testing::Values(uint64_t{1000000}, uint64_t{0xFFFFF000u}));

using PlayerTest = FakeAudioTest;

TEST_F(PlayerTest, WithoutDeviceTheClockIsThePlainTimer) {
  SetDefaultWaveOut(nullptr);
  Ref<TAudioPlayer> p = TAudioPlayer::Create(0);
  EXPECT_FALSE(p->IsAvailable());
  EXPECT_FALSE(p->CreateChannel(u"x.wav", 0));
  gTick.store(0x123456789);
  EXPECT_EQ(p->GetTime(), double(ReadTimerMs()));
  EXPECT_EQ(p->ClockState, -1);
  EXPECT_FALSE(p->SilenceChannel);
}

TEST_F(PlayerTest, ARateTheDeviceRefusesLeavesTheClockOnTheTimer) {
  Ref<TAudioPlayer> p = TAudioPlayer::Create(22050);
  EXPECT_TRUE(p->IsAvailable());
  EXPECT_EQ(p->Format.SampleRate, 22050);
  gTick.store(0x23456789);
  EXPECT_EQ(p->GetTime(), double(ReadTimerMs()));
  EXPECT_EQ(p->ClockState, -1);
  gTick.store(0x23456789 + 5000);
  EXPECT_EQ(p->GetTime(), double(ReadTimerMs()));
}

// ---------------------------------------------------------------------------
// The player and its channels

class AudioPlayerTest : public FakeAudioTest {
 public:
  Ref<TStream> Open(const String& FileName) {
    opened.push_back(FileName);
    if (FileName == u"long.wav") return StreamOf(longWav);
    if (FileName == u"short.wav") return StreamOf(shortWav);
    if (FileName == u"bad.wav") return StreamOf(Bytes(5000, 0x5A));
    return nullptr;
  }

 protected:
  void SetUp() override {
    FakeAudioTest::SetUp();
    if (longWav.empty()) {
      longWav = showwriter::MakeWav(WavTone{8000, 1, 60000, 440.0, 0.5});
      shortWav = showwriter::MakeWav(WavTone{44100, 2, 1000, 440.0, 0.5});
    }
    player = TAudioPlayer::Create(0);
    player->OpenStreamHandler = TOpenStreamMethod::Of<&AudioPlayerTest::Open>(this);
  }
  void TearDown() override {
    player = nullptr;
    FakeAudioTest::TearDown();
  }
  Ref<TAudioChannel> Channel(const String& FileName, int32_t StartMs) {
    Ref<TChannel> c = player->CreateChannel(FileName, StartMs);
    return Ref<TAudioChannel>(static_cast<TAudioChannel*>(c.Get()));
  }
  // Plays and waits until the output's feeder runs.
  void Play(TAudioChannel* c) {
    ASSERT_TRUE(c->Play(0));
    ASSERT_TRUE(WaitSample(c->Output.Get(), 0));
  }

  static Bytes longWav;
  static Bytes shortWav;
  std::vector<String> opened;
  Ref<TAudioPlayer> player;
};
Bytes AudioPlayerTest::longWav;
Bytes AudioPlayerTest::shortWav;

TEST_F(AudioPlayerTest, StopLeavesAPausedContinuationOrNothingAtTheEnd) {
  struct Case {
    int32_t start;
    int32_t playedMs;
    int32_t position;
    bool output;
  } cases[] = {{4000, 0, 4000, true}, {59000, 1000, 60000, false}};
  for (const Case& k : cases) {
    Ref<TAudioChannel> c = Channel(u"long.wav", k.start);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetLength(), 60000);
    ASSERT_TRUE(c->Output);
    Play(c.Get());
    EXPECT_TRUE(c->IsPlaying());
    if (k.playedMs > 0) {
      int32_t frames = k.playedMs * 441 / 10;
      os::audio::test::Advance(kDeviceFrames);
      os::audio::test::Advance(frames);
      ASSERT_TRUE(WaitSample(c->Output.Get(), int64_t{frames} * 4));
    }
    EXPECT_EQ(c->GetPosition(), k.position);
    EXPECT_TRUE(c->Stop(10)) << k.start;
    EXPECT_FALSE(c->IsPlaying());
    EXPECT_EQ(bool(c->Output), k.output) << k.start;
    EXPECT_EQ(c->GetPosition(), k.position);
    EXPECT_FALSE(c->Stop(10));
  }
}

TEST_F(AudioPlayerTest, VolumeIsThePlayersTimesTheChannels) {
  Ref<TAudioChannel> c = Channel(u"short.wav", 0);
  ASSERT_TRUE(c && c->Output);
  player->SetVolume(0.5f);
  c->SetVolume(0.8f);
  Play(c.Get());
  EXPECT_TRUE(WaitVolume(c->Output.Get(), -793));  // gain 0.4
  player->SetVolume(1.0f);
  EXPECT_TRUE(WaitVolume(c->Output.Get(), -193));  // gain 0.8
}

TEST_F(AudioPlayerTest, SetPositionWhilePlayingReopensAndPlaysOn) {
  Ref<TAudioChannel> c = Channel(u"long.wav", 0);
  ASSERT_TRUE(c && c->Output);
  Play(c.Get());
  TWaveOutChannel* first = c->Output.Get();
  c->SetPosition(10000);
  EXPECT_NE(c->Output.Get(), first);
  EXPECT_TRUE(c->IsPlaying());
  ASSERT_TRUE(WaitSample(c->Output.Get(), 0));
  EXPECT_EQ(c->GetPosition(), 10000);
  // Paused, SetPosition only moves.
  c->Stop(1);
  c->SetPosition(20000);
  EXPECT_FALSE(c->IsPlaying());
  EXPECT_EQ(c->GetPosition(), 20000);
}

TEST_F(AudioPlayerTest, AFileNoReaderTakesGivesAChannelWithoutOutput) {
  for (const char16_t* name : {u"bad.wav", u"missing.wav"}) {
    Ref<TAudioChannel> c = Channel(name, 1234);
    ASSERT_TRUE(c) << String(name).size();
    EXPECT_FALSE(c->Output);
    EXPECT_FALSE(c->Play(0));
    EXPECT_FALSE(c->IsPlaying());
    EXPECT_EQ(c->GetPosition(), 1234);
  }
}

TEST_F(AudioPlayerTest, CompositeDescriptionsOpenTheirMembersThroughThePlayer) {
  Ref<TCompositeParams> params = New<TCompositeParams>();
  params->Duration = 1000;
  TCompositeItem* item = params->AddItem(u"short.wav", 0);
  item->Duration = 1000;
  String text;
  params->Write(text);
  ASSERT_TRUE(IsCompositeDescription(text));

  Ref<TAudioSource> s = player->OpenSource(text, 0);
  ASSERT_TRUE(s);
  EXPECT_NE(dynamic_cast<TCompositeAudioSource*>(s.Get()), nullptr);
  std::vector<uint8_t> data(17640);
  s->ReadData(TWriteBuffer(data.data(), data.size()), int32_t(data.size()));
  EXPECT_NE(std::find(opened.begin(), opened.end(), String(u"short.wav")), opened.end());

  // A description that does not read is taken as a file name.
  opened.clear();
  String broken = text.substr(0, 38) + u"garbage";
  ASSERT_TRUE(IsCompositeDescription(broken));
  EXPECT_FALSE(player->OpenSource(broken, 0));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], broken);
}

// ---------------------------------------------------------------------------
// Real output. The disk driver captures what is mixed: these run as their
// own test entry with SDL_AUDIODRIVER=disk and skip under other drivers.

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

std::vector<int16_t> ReadCapture(size_t FromByte) {
  std::ifstream in(CaptureFile(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  if (bytes.size() > FromByte) {
    samples.resize((bytes.size() - FromByte) / 2);
    std::memcpy(samples.data(), bytes.data() + FromByte, samples.size() * 2);
  }
  return samples;
}

class AudioDiskTest : public ::testing::Test {
 public:
  Ref<TStream> Open(const String&) { return StreamOf(wav); }

 protected:
  void SetUp() override {
    if (!DriverIs("disk")) GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk";
    ASSERT_TRUE(GetDefaultWaveOut());
    wav = showwriter::MakeWav(WavTone{44100, 2, 500, 1000.0, 0.5});
  }
  // Plays the tone at Volume; answers the source's and the capture's
  // samples, aligned.
  void PlayTone(float Volume, std::vector<int16_t>& Source, std::vector<int16_t>& Captured) {
    // The device opens (and the driver starts its file anew) with the
    // first sound this process plays.
    static bool opened = false;
    size_t from = opened ? CaptureBytes() : 0;
    opened = true;
    Ref<TAudioPlayer> player = TAudioPlayer::Create(0);
    player->OpenStreamHandler = TOpenStreamMethod::Of<&AudioDiskTest::Open>(this);
    Ref<TChannel> c = player->CreateChannel(u"tone.wav", 0);
    ASSERT_TRUE(c);
    c->SetVolume(Volume);
    ASSERT_TRUE(c->Play(0));
    // The cursor the feeder sampled, not the position extrapolated by the
    // tick: a late device must have consumed the whole tone before the stop
    // fades what is still queued.
    TWaveOutChannel* output = static_cast<TAudioChannel*>(c.Get())->Output.Get();
    ASSERT_TRUE(output);
    ASSERT_TRUE(testwait::Eventually([&] {
      TMonitorGuard lock(output);
      return output->PositionValid && output->LastPlayPosition >= 800 * 176400 / 1000;
    }));
    // Two more device buffers reach the file after the position passed.
    size_t seen = CaptureBytes();
    ASSERT_TRUE(testwait::Eventually([&] { return CaptureBytes() >= seen + 8 * kDeviceFrames; }));
    c->Stop(10);
    c = nullptr;
    player = nullptr;

    Source.assign(reinterpret_cast<const int16_t*>(wav.data() + 44),
                  reinterpret_cast<const int16_t*>(wav.data() + wav.size()));
    std::vector<int16_t> cap = ReadCapture(from);
    auto nonzero = [](const std::vector<int16_t>& v) {
      return size_t(std::find_if(v.begin(), v.end(), [](int16_t s) { return s != 0; }) - v.begin());
    };
    size_t s0 = nonzero(Source), c0 = nonzero(cap);
    ASSERT_LT(c0, cap.size()) << "no sound captured";
    // The best correlation within a few frames of the first sound.
    double best = -1;
    size_t at = 0;
    const ptrdiff_t guess = ptrdiff_t(c0) - ptrdiff_t(s0);
    for (ptrdiff_t k = std::max<ptrdiff_t>(0, guess - 8); k <= guess + 8; k += 2) {
      if (size_t(k) + Source.size() > cap.size()) continue;
      double sum = 0;
      for (size_t i = 0; i < Source.size(); ++i) sum += double(Source[i]) * cap[size_t(k) + i];
      if (sum > best) {
        best = sum;
        at = size_t(k);
      }
    }
    ASSERT_GT(best, 0);
    Captured.assign(cap.begin() + ptrdiff_t(at), cap.begin() + ptrdiff_t(at + Source.size()));
  }
  Bytes wav;
};

TEST_F(AudioDiskTest, AToneAppearsInTheCaptureInOrder) {
  std::vector<int16_t> source, captured;
  PlayTone(1.0f, source, captured);
  ASSERT_EQ(captured.size(), source.size());
  int largest = 0;
  for (size_t i = 0; i < source.size(); ++i) largest = std::max(largest, std::abs(source[i] - captured[i]));
  EXPECT_LE(largest, 1);
}

TEST_F(AudioDiskTest, HalfVolumeHalvesTheSamples) {
  std::vector<int16_t> source, captured;
  PlayTone(0.5f, source, captured);
  ASSERT_EQ(captured.size(), source.size());
  double sc = 0, ss = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    sc += double(source[i]) * captured[i];
    ss += double(source[i]) * source[i];
  }
  EXPECT_NEAR(sc / ss, 0.50, 0.01);
}

// Real pacing on the dummy driver: the clock keeps to wall time. It is the
// timer, moved by at most a millisecond a reading towards what the device
// played, so however slowly the device or this thread runs, it stays within
// one millisecond a reading of wall time. It synchronises with the device
// once it has run two seconds by itself, however long its start took; a
// few readings after that it still keeps to wall time.
TEST(AudioDummyTest, ClockKeepsToWallTime) {
  if (!DriverIs("dummy")) GTEST_SKIP() << "needs SDL_AUDIODRIVER=dummy";
  if (!GetDefaultWaveOut()) GTEST_SKIP() << "no output device";
  Ref<TAudioPlayer> p = TAudioPlayer::Create(0);
  // Wall time is read on both sides of each call: a thread preempted
  // between the two readings must not count against the clock.
  auto ms = [](testwait::Clock::time_point a, testwait::Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  auto before0 = testwait::Clock::now();
  double first = p->GetTime();
  auto after0 = testwait::Clock::now();
  double last = first;
  int readings = 0, afterSync = 0;
  while (afterSync < 20) {
    ASSERT_LT(testwait::MsSince(before0), 4 * int64_t(testwait::kLongWaitMs)) << "never synchronised";
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    auto before = testwait::Clock::now();
    double t = p->GetTime();
    auto after = testwait::Clock::now();
    ++readings;
    EXPECT_GE(t, last);
    last = t;
    EXPECT_GE(t - first, ms(after0, before) - readings - 1);
    EXPECT_LE(t - first, ms(before0, after) + readings + 1);
    if (p->ClockState == 2) ++afterSync;
  }
  EXPECT_GE(last - first, 2000);
}

}  // namespace
