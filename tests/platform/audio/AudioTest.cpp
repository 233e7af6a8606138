/*
 * Checks a DirectSound-style playback layer through its public calls. The fixture tests run on a
 * fake device: a test writes samples with Lock and Unlock, starts the buffer with Play, then calls
 * Advance to mix a number of frames and inspects the samples or cursors that result. Advance
 * counts frames while sizes and cursors count bytes, at 4 bytes a frame. The last two tests do
 * without the fixture, since they look at start-up and at a missing device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <SDL.h>

#include "platform/audio/osAudio.h"

namespace {

using namespace os;

constexpr DWORD kRing = 352800;  // two seconds of 44100 Hz 16-bit stereo

// A 44100 Hz 16-bit stereo buffer of the given size on the device.
IDirectSoundBuffer* MakeStereoBuffer(IDirectSound8* ds, DWORD bytes) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  // Two channels of 2 bytes each make a 4-byte frame, the unit behind the byte offsets expected
  // below.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 44100 * 4;
  f.wBitsPerSample = 16;
  DSBUFFERDESC d;
  d.dwSize = kDSBufferDescSize;
  d.dwFlags = 0x18088;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // after a failure the caller goes on with whatever b holds.
  EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  return b;
}

class AudioLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake device is chosen before the device object is created, and TearDown undoes the two
    // in reverse order.
    audio::test::UseFakeDevice(true);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so ds may still be null.
    if (ds) ds->Release();
    audio::test::UseFakeDevice(false);
  }
  IDirectSoundBuffer* MakeBuffer(DWORD bytes = kRing) { return MakeStereoBuffer(ds, bytes); }
  // Fills the ring with one sample value.
  static void Fill(IDirectSoundBuffer* b, int16_t value, DWORD bytes = kRing) {
    void* p1;
    void* p2;
    DWORD n1, n2;
    // Locking from offset 0 never wraps, so the first region holds everything and only p1 is
    // written. A smaller buffer needs its own size passed, as the default is kRing.
    ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::vector<int16_t> v(n1 / 2, value);
    std::memcpy(p1, v.data(), n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  IDirectSound8* ds = nullptr;
};

TEST_F(AudioLayerTest, LockWrapsIntoTwoRegions) {
  IDirectSoundBuffer* b = MakeBuffer();
  void* p1;
  void* p2;
  DWORD n1, n2;
  // 352000 + 1000 runs 200 bytes past the end at 352800: 800 bytes fit before it and 200 continue
  // at the start of the ring.
  ASSERT_EQ(b->Lock(352000, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 800u);
  EXPECT_EQ(n2, 200u);
  EXPECT_NE(p2, nullptr);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  // An offset equal to the buffer size is already out of range.
  EXPECT_EQ(b->Lock(kRing, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  b->Release();
}

TEST_F(AudioLayerTest, CreateChecksTheDescription) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  struct Case {
    DWORD size;
    DWORD bytes;
    WAVEFORMATEX format;
    HRESULT expected;
  } cases[] = {
      {40, 4000, f, DS_OK},
      {36, 4000, f, DSERR_INVALIDPARAM},
      {40, 4002, f, DSERR_INVALIDPARAM},
      {40, 0, f, DSERR_INVALIDPARAM},
      {40, 0x10000000, f, DSERR_INVALIDPARAM},
      {40, 4000, {3, 2, 44100, 352800, 8, 32, 0}, DSERR_BADFORMAT},
      {40, 4000, {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0}, DSERR_BADFORMAT},
      {40, 4000, {WAVE_FORMAT_PCM, 2, 44100, 176400, 2, 16, 0}, DSERR_INVALIDPARAM},
  };
  // A format that contradicts itself gives DSERR_INVALIDPARAM, such as a block of 2 bytes for
  // 16-bit stereo, while a consistent but unsupported one gives DSERR_BADFORMAT. The size 4002
  // fails because it is not a whole number of 4-byte frames.
  for (Case& c : cases) {
    DSBUFFERDESC d;
    d.dwSize = c.size;
    d.dwBufferBytes = c.bytes;
    d.lpwfxFormat = &c.format;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), c.expected) << c.size << " " << c.bytes;
    EXPECT_EQ(b != nullptr, c.expected == DS_OK);
    if (b) b->Release();
  }
}

TEST_F(AudioLayerTest, MixerReadsUnlockedDataAtTheReadPosition) {
  IDirectSoundBuffer* b = MakeBuffer();
  Fill(b, 0);
  std::vector<int16_t> out(2 * 512);
  b->Play(0, 0, DSBPLAY_LOOPING);
  audio::test::Advance(512, out.data());
  DWORD play, write;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // 512 frames of 4 bytes have been mixed, so the write cursor stands at 2048, the mixer's next
  // read position.
  EXPECT_EQ(write, 2048u);
  // Data written at R is what comes next.
  void* p1;
  void* p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(write, 16, &p1, &n1, &p2, &n2, 0), DS_OK);
  const int16_t pattern[8] = {1, -2, 3, -4, 5, -6, 7, -8};
  std::memcpy(p1, pattern, 16);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  audio::test::Advance(4, out.data());
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8), std::vector<int16_t>(pattern, pattern + 8));
  b->Release();
}

TEST_F(AudioLayerTest, BuffersSumWithGainsAndSaturate) {
  struct Case {
    LONG volumeA;
    int16_t a;
    int16_t b;
    int16_t expected;
  } cases[] = {
      {-600, 1000, 2000, int16_t(std::lrint(1000 * std::pow(10.0, -0.3) + 2000))},
      {-600, 10000, 30000, 32767},
      {-600, -10000, -30000, -32768},
      {0, 20000, 20000, 32767},
      {-10000, 30000, 100, 100},
  };
  // Volume is in hundredths of a decibel: -600 gives a gain of 10^-0.3, about 0.501, so 1000 and
  // 2000 mix to 2501. In the second case 5012 + 30000 exceeds the 16-bit range and is held at
  // 32767 instead of wrapping.
  for (const Case& c : cases) {
    IDirectSoundBuffer* a = MakeBuffer(4096);
    IDirectSoundBuffer* b = MakeBuffer(4096);
    Fill(a, c.a, 4096);
    Fill(b, c.b, 4096);
    a->SetVolume(c.volumeA);
    a->Play(0, 0, DSBPLAY_LOOPING);
    b->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<int16_t> out(2 * 16);
    audio::test::Advance(16, out.data());
    for (int16_t s : out) ASSERT_EQ(s, c.expected) << c.volumeA << " " << c.a << " " << c.b;
    a->Release();
    b->Release();
  }
}

TEST_F(AudioLayerTest, VolumeRangeAndSilence) {
  IDirectSoundBuffer* b = MakeBuffer(4096);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  Fill(b, 12345, 4096);
  ASSERT_EQ(b->SetVolume(-10000), DS_OK);
  LONG v = 0;
  b->GetVolume(&v);
  EXPECT_EQ(v, -10000);
  b->Play(0, 0, DSBPLAY_LOOPING);
  // Prefilled with 1, so the zeros checked below must have been written by the mixer.
  std::vector<int16_t> out(2 * 64, 1);
  audio::test::Advance(64, out.data());
  for (int16_t s : out) ASSERT_EQ(s, 0);
  b->Release();
}

TEST_F(AudioLayerTest, StoppedBufferKeepsCursorsAndAddsNothing) {
  IDirectSoundBuffer* b = MakeBuffer();
  Fill(b, 1000);
  b->Play(0, 0, DSBPLAY_LOOPING);
  audio::test::Advance(1024);
  b->Stop();
  DWORD status = 99;
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  DWORD play1, write1, play2, write2;
  b->GetCurrentPosition(&play1, &write1);
  std::vector<int16_t> out(2 * 512, 1);
  audio::test::Advance(512, out.data());
  // Time since the callback would move the play cursor of a playing buffer; a stopped one must
  // ignore it.
  audio::test::SetMsSinceCallback(5);
  b->GetCurrentPosition(&play2, &write2);
  EXPECT_EQ(play1, play2);
  EXPECT_EQ(write1, write2);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  b->Play(0, 0, DSBPLAY_LOOPING);
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  b->Release();
}

TEST_F(AudioLayerTest, PlayCursorInterpolatesAndNeverGoesBack) {
  IDirectSoundBuffer* b = MakeBuffer();
  b->Play(0, 0, DSBPLAY_LOOPING);
  audio::test::Advance(512);
  audio::test::Advance(512);
  // Two blocks of 512 frames, 4 bytes each. The play cursor starts one block (2048 bytes) behind
  // and catches up with the clock.
  const DWORD R = 4096;
  struct Case {
    double ms;
    DWORD play;
  } cases[] = {
      {0, R - 2048},
      {5, R - 2048 + 882},
      {2, R - 2048 + 882},    // never smaller than the previous reading
      {100, R},               // clamped at R
  };
  // The order of the cases matters, as each reading is bounded by the one before. 5 ms at 176400
  // bytes a second is 882 bytes; 2 ms would be about 352, but the cursor stays at 882. 100 ms
  // would be 17640, so it stops at R.
  for (const Case& c : cases) {
    audio::test::SetMsSinceCallback(c.ms);
    DWORD play, write;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, c.play) << c.ms;
    EXPECT_EQ(write, R);
  }
  b->Release();
}

TEST_F(AudioLayerTest, ReleaseWhileMixingIsSafe) {
  std::atomic<bool> done{false};
  std::thread mixer([&] {
    std::vector<int16_t> out(2 * 64);
    while (!done.load()) audio::test::Advance(64, out.data());
  });
  for (int i = 0; i < 200; ++i) {
    IDirectSoundBuffer* b = MakeBuffer(4096);
    Fill(b, int16_t(i), 4096);
    b->Play(0, 0, DSBPLAY_LOOPING);
    // Released while still playing, with no Stop first, so the mixer thread may be reading the
    // buffer at that moment.
    b->Release();
  }
  // The flag must be set before join, or the mixer loop would never end; the join in turn comes
  // before TearDown releases the device.
  done.store(true);
  mixer.join();
}

// Start-up makes the default output in every process: nothing may open
// until a buffer plays.
TEST(AudioLayerStart, NothingOpensBeforeABufferPlays) {
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  IDirectSoundBuffer* b = MakeStereoBuffer(ds, kRing);
  ASSERT_NE(b, nullptr);
  // Starts at 1 so that the 0 expected below must come from the call.
  DWORD play = 1, write = 1;
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  b->Release();
  ds->Release();
}

TEST(AudioLayerNoDevice, CreateFailsWithNoDriver) {
  audio::test::SetNoDevice(true);
  // A non-null start value shows that a failed creation clears the pointer.
  IDirectSound8* ds = reinterpret_cast<IDirectSound8*>(1);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  // The setting outlives this test, so it is put back for those that follow.
  audio::test::SetNoDevice(false);
}

}  // namespace
