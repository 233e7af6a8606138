// The MP3 source through libmpg123: files from the show writer's encoder,
// mislabelled and cut copies, the factory link in the source chain, the
// library refused by the dynamic-library fake, and the reader callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log/kvLog.h"
#include "foundation/streams/kvStream.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvMpeg123AudioSource.h"
#include "media/audio/mpg123Imports.h"
#include "media/audio/mpg123decoder.h"
#include "platform/dynlib/osDynLib.h"
#include "tests/common/LogCapture.h"
#include "tests/media/AudioTestUtils.h"
#include "tools/showwriter/swEncode.h"
#include "tools/showwriter/swMedia.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Defined only where the compiler reports the address sanitizer, whose allocator hooks the memory
// test needs. The checks are nested because a preprocessor without __has_feature could not parse
// the inner one.
#define MP3_TEST_SEES_ALLOCATIONS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

using showwriter::Bytes;

using testlog::gLogged;
using testlog::LogCapture;

// Counts the captured lines that begin with Start. rfind with position 0 tries the match at the
// beginning only, so the same text later in a line does not count.
int CountLines(const String& Start) {
  int n = 0;
  for (const String& l : gLogged)
    if (l.rfind(Start, 0) == 0) ++n;
  return n;
}

using audiotest::gStreamDisposals;
using audiotest::StreamOf;
using audiotest::TCountedStream;

// 3 s of a 440 Hz tone at 44100 Hz, made once.
const Bytes& StereoTone() {
  // A function-local static is encoded at the first call and then shared by the tests, so they
  // copy it before changing any byte.
  static const Bytes b = showwriter::MakeMp3Tone(showwriter::WavTone{44100, 2, 3000, 440.0, 0.5}, 128000);
  return b;
}
// One second at 22050 Hz in one channel, which is 22050 samples when decoded.
const Bytes& MonoTone() {
  static const Bytes b = showwriter::MakeMp3Tone(showwriter::WavTone{22050, 1, 1000, 440.0, 0.5}, 64000);
  return b;
}

// Reads until the source returns zero or less, so an error looks like an early end and shows in
// the sample count. The guard stops a source that never ends.
std::vector<int16_t> ReadAllSamples(TAudioSource* s) {
  std::vector<int16_t> out;
  std::vector<uint8_t> buf(8192);
  for (int guard = 0; guard < 100000; ++guard) {
    const int32_t n = s->ReadData(TWriteBuffer(buf), int32_t(buf.size()));
    if (n <= 0) break;
    const size_t at = out.size();
    out.resize(at + size_t(n) / 2);
    // Halving and doubling drops an odd last byte, so the copy never exceeds the space just added:
    // 5 bytes give 2 samples and 4 bytes copied.
    std::memcpy(out.data() + at, buf.data(), size_t(n) / 2 * 2);
  }
  return out;
}

// The frequency of channel 0 of interleaved samples, by rising zero
// crossings.
double Frequency(const std::vector<int16_t>& pcm, int channels, int rate) {
  const size_t frames = pcm.size() / size_t(channels);
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < frames; ++i)
    if (pcm[(i - 1) * size_t(channels)] < 0 && pcm[i * size_t(channels)] >= 0) {
      // Zero counts as the upper side, so -5, 0, 3 is one crossing, at the zero. This plain test
      // has no hysteresis, and noise around zero would add crossings.
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  if (crossings < 2) return 0;
  // The first and last crossing enclose one period fewer than there are crossings, and the two
  // earlier returns of fewer than two crossings keep the divisor above zero.
  return double(crossings - 1) * rate / double(last - first);
}

// A recording link behind the MP3 link.
struct PrevCall {
  // Kept for comparing addresses only. An owned stream may already be disposed of when the test
  // looks at it, so it must not be dereferenced.
  TStream* stream;
  String name;
  bool owns;
  double startMs;
};
std::vector<PrevCall> gPrevCalls;
// Records the call and returns null, which counts as a refusal, so the search goes on to the
// built-in reader behind it.
Ref<TAudioSource> RecordingPrev(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs) {
  gPrevCalls.push_back({Stream, FileName, OwnsStream, StartMs});
  return nullptr;
}

// Puts the MP3 link first and the recording link behind it, so a test can see from gPrevCalls
// whether the MP3 link took the file or passed it on.
class Mp3Source : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before it is overwritten two lines below, since TearDown puts this value back.
    savedPrev = PrevCreateAudioSourceHook;
    CreateAudioSourceHook = &CreateMpg123AudioSource;
    PrevCreateAudioSourceHook = &RecordingPrev;
    gPrevCalls.clear();
    gStreamDisposals = 0;
  }
  void TearDown() override { PrevCreateAudioSourceHook = savedPrev; }
  // As a member it is built before SetUp and destroyed after TearDown, so its lifetime encloses
  // every change this fixture makes to the hooks.
  audiotest::TAudioHooksGuard hooks;
  TCreateAudioSourceHook savedPrev = nullptr;
};

TEST_F(Mp3Source, ToneHasItsExactLengthAndPitch) {
  ASSERT_FALSE(MP3InitFailed);
  LogCapture log;
  auto stream = StreamOf(StereoTone());
  // The upper-case name checks that the extension is compared without regard to case.
  Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"TONE.MP3", false, 0);
  auto* mp3 = dynamic_cast<TMpg123AudioSource*>(src.Get());
  ASSERT_TRUE(mp3);
  EXPECT_TRUE(gPrevCalls.empty());
  // 3 s at 44100 Hz are exactly 132300 samples, so the padding the MP3 encoder adds is not counted
  // in the length.
  EXPECT_EQ(mp3->Decoder->Samples, 132300);
  EXPECT_DOUBLE_EQ(mp3->LengthMs, 3000.0);
  EXPECT_EQ(mp3->Format.SampleRate, 44100);
  EXPECT_EQ(mp3->Format.BitsPerSample, 16);
  EXPECT_EQ(mp3->Format.SampleKind, skSigned);
  EXPECT_EQ(mp3->Format.Channels, 2);
  EXPECT_EQ(mp3->Format.ChannelMask, kStereoMask);
  EXPECT_EQ(CountLines(u"Open. Begin. ThreadID: "), 1);
  EXPECT_EQ(CountLines(u"Open. End ("), 1);
  EXPECT_EQ(CountLines(u"After mpg123_scan(). Time = "), 1);

  const std::vector<int16_t> pcm = ReadAllSamples(src.Get());
  EXPECT_EQ(pcm.size(), 132300u * 2);
  // Position counts bytes: 264600 values of two bytes are 529200.
  EXPECT_EQ(src->Position, int64_t(pcm.size()) * 2);
  EXPECT_NEAR(Frequency(pcm, 2, 44100), 440.0, 2.0);
  // Both channels carry the tone.
  std::vector<int16_t> right(pcm.begin() + 1, pcm.end());
  // Dropping the first value moves the right channel into the place of channel 0, which is the one
  // Frequency looks at.
  EXPECT_NEAR(Frequency(right, 2, 44100), 440.0, 2.0);
}

TEST_F(Mp3Source, StartTimeSeeks) {
  auto stream = StreamOf(StereoTone());
  Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"tone.mp3", false, 2500);
  auto* mp3 = dynamic_cast<TMpg123AudioSource*>(src.Get());
  ASSERT_TRUE(mp3);
  // 2500 ms at 44100 Hz are 110250 samples. One stereo frame has 4 bytes, so the byte position is
  // 441000.
  EXPECT_EQ(mp3->Decoder->PositionSamples, 110250);
  EXPECT_EQ(src->Position, 110250 * 4);
  EXPECT_DOUBLE_EQ(src->GetPositionMs(), 2500.0);
  const std::vector<int16_t> pcm = ReadAllSamples(src.Get());
  const double leftMs = double(pcm.size() / 2) * 1000.0 / 44100.0;
  // Half a second of the tone is left. The 30 ms tolerance is a little more than one MP3 frame of
  // 1152 samples, about 26 ms.
  EXPECT_NEAR(leftMs, 500.0, 30.0);
  EXPECT_NEAR(Frequency(pcm, 2, 44100), 440.0, 3.0);
}

TEST_F(Mp3Source, MonoFileGivesTheMonoPair) {
  auto stream = StreamOf(MonoTone());
  Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"m.Mp3", false, 0);
  ASSERT_TRUE(dynamic_cast<TMpg123AudioSource*>(src.Get()));
  EXPECT_EQ(src->Format.SampleRate, 22050);
  EXPECT_EQ(src->Format.Channels, 1);
  EXPECT_EQ(src->Format.ChannelMask, kMonoMask);
  EXPECT_DOUBLE_EQ(src->LengthMs, 1000.0);
  const std::vector<int16_t> pcm = ReadAllSamples(src.Get());
  // With one channel the number of values equals the number of frames, so there is no factor of
  // two here.
  EXPECT_EQ(pcm.size(), 22050u);
  EXPECT_NEAR(Frequency(pcm, 1, 22050), 440.0, 2.0);
}

TEST_F(Mp3Source, SourceKeepsItsOwnStreamReference) {
  Ref<TCountedStream> stream = StreamOf(StereoTone());
  Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"a.mp3", false, 0);
  ASSERT_TRUE(src);
  // Ownership was not passed, so the source must hold its own reference. Without one the stream
  // would be disposed of here, and the read below would use freed memory.
  stream = nullptr;  // the caller's reference goes
  EXPECT_EQ(gStreamDisposals, 0);
  EXPECT_EQ(ReadAllSamples(src.Get()).size(), 132300u * 2);
  src = nullptr;
  // The source held the last reference, so releasing it disposes of the stream.
  EXPECT_EQ(gStreamDisposals, 1);

  // Owned: the caller's reference passes to the source.
  stream = StreamOf(StereoTone());
  // Detach gives the reference away without releasing it, so the source ends up with the only one.
  // The count is still 1 from the first stream.
  src = CreateAudioSource(stream.Detach(), u"a.mp3", true, 0);
  ASSERT_TRUE(src);
  EXPECT_EQ(gStreamDisposals, 1);
  src = nullptr;
  EXPECT_EQ(gStreamDisposals, 2);
}

TEST_F(Mp3Source, OtherContentFallsThrough) {
  const Bytes wav = showwriter::MakeWav(showwriter::WavTone{8000, 1, 100, 440.0, 0.5});
  const Bytes text(std::string_view("This is not a sound at all.\r\n").begin(),
                   std::string_view("This is not a sound at all.\r\n").end());
  // Real MP3 data, but too little of it to open.
  const Bytes cut(StereoTone().begin(), StereoTone().begin() + 100);
  struct Case {
    const char* name;
    const Bytes* bytes;
    bool opensAsWav;
  };
  const Case cases[] = {{"WAV bytes", &wav, true}, {"text", &text, false}, {"first 100 bytes", &cut, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, which empties the captured lines, so the count of one below belongs
    // to this case alone.
    LogCapture log;
    gPrevCalls.clear();
    gStreamDisposals = 0;
    Ref<TCountedStream> stream = StreamOf(*c.bytes);
    // The chain now owns the stream. The raw pointer is kept to compare with the address the next
    // link received.
    TStream* raw = stream.Detach();
    Ref<TAudioSource> src = CreateAudioSource(raw, u"song.mp3", true, 40);
    ASSERT_EQ(gPrevCalls.size(), 1u);
    EXPECT_EQ(gPrevCalls[0].stream, raw);
    EXPECT_EQ(gPrevCalls[0].name, u"song.mp3");
    // The MP3 link opened the stream and refused it, yet it must not release it: ownership goes on
    // to the next link together with the name and start time.
    EXPECT_TRUE(gPrevCalls[0].owns);
    EXPECT_EQ(gPrevCalls[0].startMs, 40);
    EXPECT_EQ(CountLines(u"Open. Begin. ThreadID: "), 1);
    EXPECT_EQ(bool(dynamic_cast<TWavAudioSource*>(src.Get())), c.opensAsWav);
    if (!c.opensAsWav) {
      EXPECT_FALSE(src);
    }
    src = nullptr;
    // One disposal on either path. The WAV source releases the stream on the line above, while a
    // refused stream has no source and must have been released within CreateAudioSource.
    EXPECT_EQ(gStreamDisposals, 1);
  }
}

TEST_F(Mp3Source, OnlyTheMp3ExtensionIsTaken) {
  // The content is a good MP3 throughout, so the name alone causes the refusal: too short, too
  // long, another digit, no dot, another extension.
  for (const char16_t* name : {u"tone.mp", u"tone.mp3x", u"tone.mp4", u"tonemp3", u"tone.mpa"}) {
    gPrevCalls.clear();
    auto stream = StreamOf(StereoTone());
    Ref<TAudioSource> src = CreateAudioSource(stream.Get(), name, false, 0);
    EXPECT_FALSE(src) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_EQ(gPrevCalls.size(), 1u);
  }
}

// libmpg123 reading straight from the stream, without the scan's block
// cache: whether it opens, the length, and the first block of 16-bit PCM
// after a seek to Frame.
struct TPlainScan {
  bool opened = false;
  int64_t samples = 0;
  Bytes pcm;
};

// Gives the reference result for the cache test. It sets libmpg123 up by hand on a TMP3Source
// whose cache is never enabled, and any failing step leaves opened false.
TPlainScan ScanWithoutCache(const Bytes& File, int64_t Frame) {
  TPlainScan out;
  auto stream = StreamOf(File);
  auto source = New<TMP3Source>(stream.Get());
  int error = 0;
  mpg123_handle* h = mpg::mpg123_new(nullptr, &error);
  if (!h) return out;
  long rate = 0;
  int channels = 0, encoding = 0;
  // The callbacks have to be in place before the handle is opened, because opening already reads
  // through them. The && keeps that order and stops at the first failure.
  if (mpg::mpg123_replace_reader_handle(h, &TMP3Source::ReadCallback, &TMP3Source::SeekCallback, nullptr) == 0 &&
      mpg::mpg123_open_handle(h, source.Get()) == 0) {
    // The scan walks the whole file, so mpg123_length can then report a counted length instead of
    // an estimate.
    mpg::mpg123_scan(h);
    // Output formats are cleared and one is allowed, 16-bit at the file's own rate and channel
    // count, so the library cannot choose another.
    if (mpg::mpg123_getformat(h, &rate, &channels, &encoding) == 0 && mpg::mpg123_format_none(h) == 0 &&
        mpg::mpg123_format(h, rate, channels, MPG123_ENC_SIGNED_16) == 0) {
      out.samples = int64_t(mpg::mpg123_length(h));
      // A file counts as opened only if it has samples and the seek works, which mirrors the Open
      // and SeekMs pair in the test below.
      out.opened = out.samples > 0 && mpg::mpg123_seek(h, off_t(Frame), SEEK_SET) >= 0;
    }
  }
  if (out.opened) {
    out.pcm.resize(mpg::mpg123_outblock(h));
    size_t done = 0;
    // The library may answer MPG123_NEW_FORMAT without any data before the first block. Starting
    // with that value enters the loop, which ends at the first bytes or any other result, after at
    // most eight reads.
    int r = MPG123_NEW_FORMAT;
    for (int i = 0; i < 8 && r == MPG123_NEW_FORMAT && done == 0; ++i)
      r = mpg::mpg123_read(h, out.pcm.data(), out.pcm.size(), &done);
    // Cut down to the bytes delivered, so the comparison does not include the unused rest of the
    // buffer.
    out.pcm.resize(done);
  }
  // Reached on every path once the handle exists. The source is a local that outlives both calls,
  // so callbacks during the close still find it.
  mpg::mpg123_close(h);
  mpg::mpg123_delete(h);
  return out;
}

// Layouts that move the frames against the scan cache's 32 KiB blocks: a
// tag read larger than a block, junk across a block boundary (the scanner
// resyncs), files cut just past a block's start and inside a frame. The
// decoder must report what the library finds reading the stream directly.
TEST_F(Mp3Source, ScanThroughTheBlockCacheMatchesADirectScan) {
  const Bytes& tone = StereoTone();
  // The caller keeps n within the tone's size, which the assertion before the loop guards.
  auto cut = [&](size_t n) { return Bytes(tone.begin(), tone.begin() + n); };
  auto withTag = [&](size_t body) {
    // An ID3v2.3 tag of padding only; its size in 7-bit bytes.
    Bytes b = {'I', 'D', '3', 3, 0, 0, uint8_t(body >> 21 & 127), uint8_t(body >> 14 & 127),
               uint8_t(body >> 7 & 127), uint8_t(body & 127)};
    // The header's ten bytes are not part of the size it states. For a body of 40000 the four size
    // bytes are 0, 2, 56 and 64, as 2 * 16384 + 56 * 128 + 64 is 40000.
    b.resize(10 + body, 0);
    b.insert(b.end(), tone.begin(), tone.end());
    return b;
  };
  auto withJunk = [&](size_t at, size_t n) {
    // Works on a copy, since the tone is shared. 3000 zeros at 31000 reach to 34000 and so cover
    // the block boundary at 32768.
    Bytes b = tone;
    b.insert(b.begin() + ptrdiff_t(at), n, 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  // A tag of 32766 bytes in all puts the first frame two bytes before the boundary, so its
  // four-byte header is split between two blocks.
  const Case cases[] = {
      {"as made", tone},
      {"40,000-byte tag in front", withTag(40000)},
      {"tag ending 2 bytes before a block's end", withTag(32766 - 10)},
      {"3,000 junk bytes across a block boundary", withJunk(31000, 3000)},
      {"cut 2 bytes past a block's start", cut(32770)},
      {"cut inside a frame", cut(40003)},
  };
  // A shorter tone would make the cuts run past its end.
  ASSERT_GT(tone.size(), 40003u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frame 44100 is one second at this rate, the same place as the decoder's SeekMs(1000).
    const TPlainScan plain = ScanWithoutCache(c.file, 44100);
    auto stream = StreamOf(c.file);
    auto decoder = New<TMP3Decoder>();
    const bool opened = decoder->Open(stream.Get(), u"t.mp3") && decoder->SeekMs(1000);
    // Agreement alone would also hold if both failed, so the next line requires success as well.
    ASSERT_EQ(opened, plain.opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(decoder->Samples, plain.samples);
    ASSERT_TRUE(decoder->Read());
    const auto* pcm = reinterpret_cast<const uint8_t*>(decoder->Buffer.data());
    // The first block after the seek has to match byte for byte, which fails if the cache served
    // one wrong byte to the scan or the seek.
    EXPECT_EQ(Bytes(pcm, pcm + decoder->LastReadSize), plain.pcm);
    // Two empty blocks would be equal and prove nothing.
    EXPECT_FALSE(plain.pcm.empty());
  }
}

#ifdef MP3_TEST_SEES_ALLOCATIONS
// The largest single allocation of the process while watched.
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
// Runs for allocations on any thread while the hook is installed, so it uses atomics and must not
// allocate, which would call it again.
void WatchAllocation(const volatile void*, size_t size) {
  if (!gWatchAllocations.load()) return;
  size_t seen = gLargestAllocation.load();
  // A failed exchange loads the current value into seen. With 100 stored and a size of 300,
  // another thread's 200 makes the exchange fail and the loop try again, while another thread's
  // 400 ends it.
  while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
  }
}
// The hooks are installed as a pair, and frees are of no interest here.
void IgnoreFree(const volatile void*) {}
#endif

// A 113-byte file whose ID3v2 header claims a tag of about 245 MB (and
// holds another such header): opening it makes no room for the claim.
TEST_F(Mp3Source, ATagClaimingMoreThanTheFileHoldsTakesNoMemory) {
#ifndef MP3_TEST_SEES_ALLOCATIONS
  GTEST_SKIP() << "the library's allocations are seen through the sanitizer's hooks";
#else
  const std::string hex =
      "494433040070746d0000000023545353450000009c9c9c9c9c9c9c9c9cbd49443304005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5aff01"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000ffffffffff"
      "ffffff7b7bffff";
  Bytes file;
  // Two hex digits make one byte. The bound i + 1 keeps the last pair inside the string.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) file.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(file.size(), 113u);
  // Static, so repeating the test in one process does not install the hooks a second time. A
  // result of zero means they were not accepted.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(&WatchAllocation, &IgnoreFree);
  ASSERT_NE(installed, 0);
  auto stream = StreamOf(file);
  auto decoder = New<TMP3Decoder>();
  // Reset before watching begins. The stream and decoder exist by then, so their creation does not
  // count.
  gLargestAllocation = 0;
  gWatchAllocations = true;
  decoder->Open(stream.Get(), u"tag.mp3");  // opened or refused, either holds
  decoder->Close();
  gWatchAllocations = false;
  // The limit is 50 MiB, far above what this small file needs and far below the 245 MB its header
  // claims.
  EXPECT_LT(gLargestAllocation.load(), size_t(50) << 20);
#endif
}

// ---------------------------------------------------------------------------
// The library refused

bool RefuseMpg123(os::LPCWSTR name) { return String(name) == u"libmpg123.so.0"; }
// Hides one function while the library itself still loads, which tests the binding and not the
// loading.
bool HideScan(const char* name) { return std::string(name) == "mpg123_scan"; }

class Mp3LibraryRefused : public Mp3Source {
 protected:
  // The order matters: the decoder has to be initialised again after the fake is gone, or
  // MP3InitFailed would stay true for the tests that follow.
  void TearDown() override {
    os::test::SetDynLibFake(nullptr, nullptr);
    InitMpg123Decoder();
    Mp3Source::TearDown();
  }
};

TEST_F(Mp3LibraryRefused, InitFailsAndMp3FallsThrough) {
  struct Case {
    const char* name;
    os::test::RefuseLibraryHook refuse;
    os::test::HideProcHook hide;
  };
  // Each case sets one hook and leaves the other null, so the two kinds of failure are tested
  // apart.
  const Case cases[] = {{"library refused", RefuseMpg123, nullptr}, {"entry point missing", nullptr, HideScan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::test::SetDynLibFake(c.refuse, c.hide);
    {
      LogCapture log;
      // Runs the initialisation again under the fake. The failure must be reported in a flag and
      // one log line.
      InitMpg123Decoder();
      EXPECT_TRUE(MP3InitFailed);
      EXPECT_EQ(CountLines(u"mpg123_init() failed"), 1);
    }
    gPrevCalls.clear();
    auto stream = StreamOf(StereoTone());
    EXPECT_FALSE(CreateAudioSource(stream.Get(), u"tone.mp3", false, 0));
    // The content is a good MP3, but without the library the link passes the call on, exactly
    // once.
    ASSERT_EQ(gPrevCalls.size(), 1u);
    EXPECT_EQ(gPrevCalls[0].stream, stream.Get());
    os::test::SetDynLibFake(nullptr, nullptr);
    InitMpg123Decoder();
    // A failure is not permanent: once the library can be loaded, another initialisation clears
    // the flag. The next case also starts from this working state.
    EXPECT_FALSE(MP3InitFailed);
  }
}

// ---------------------------------------------------------------------------
// The reader callbacks

class TFailingStream : public TMemoryStream {
  KV_CLASS(TFailingStream)
  int32_t Read(TWriteBuffer, int32_t, int32_t) override { throw EStreamReadError(u"read failed"); }
};

TEST(Mp3Callbacks, SeekMovesAndClamps) {
  auto stream = StreamOf(Bytes(1000, 7));
  auto source = New<TMP3Source>(stream.Get());
  struct Case {
    int64_t offset;
    int whence;
    int64_t result;
    int64_t position;
  };
  // From position 100 of 1000 bytes, 10 with whence 1 gives 110 and -200 stops at 0. With whence
  // 2, -10 gives 990 and 10 stops at 1000. An unknown whence returns 0 and leaves the position at
  // 100.
  const Case cases[] = {
      {50, 0, 50, 50},     {-10, 0, 0, 0},     {1, 0, 1, 1},         {0, 0, 0, 0},
      {2000, 0, 1000, 1000}, {10, 1, 110, 110}, {-200, 1, 0, 0},     {-10, 2, 990, 990},
      {10, 2, 1000, 1000}, {5, 3, 0, 100},     {5, -1, 0, 100},
  };
  for (const Case& c : cases) {
    // Set back for every case, because each seek moves it and the relative cases count from 100.
    source->Position = 100;
    EXPECT_EQ(TMP3Source::SeekCallback(source.Get(), off_t(c.offset), c.whence), c.result)
        << c.offset << " " << c.whence;
    EXPECT_EQ(source->Position, c.position) << c.offset << " " << c.whence;
  }
}

TEST(Mp3Callbacks, ReadFollowsThePositionAndCatchesErrors) {
  Bytes bytes(300);
  // The value is the offset modulo 256, so the first byte of a read tells where it came from.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  auto stream = StreamOf(bytes);
  auto source = New<TMP3Source>(stream.Get());
  uint8_t buf[16];
  EXPECT_EQ(TMP3Source::SeekCallback(source.Get(), 250, 0), 250);
  stream->SetPosition(3);  // someone else moved the stream
  EXPECT_EQ(TMP3Source::ReadCallback(source.Get(), buf, 16), 16);
  // The read used the source's own position, 250, and not the 3 that the stream was moved to.
  EXPECT_EQ(buf[0], 250);
  EXPECT_EQ(source->Position, 266);
  // Switching the cache on in the middle of a file keeps the position: the next read goes on at
  // 266.
  source->EnableCache();
  EXPECT_EQ(TMP3Source::ReadCallback(source.Get(), buf, 16), 16);
  EXPECT_EQ(buf[0], 10);  // 266 & 255
  EXPECT_EQ(TMP3Source::ReadCallback(source.Get(), buf, 16), 16);
  // Two cached reads of 16 have moved the position from 266 to 298, so 2 of the 300 bytes are
  // left. The read after that returns 0, which marks the end.
  EXPECT_EQ(TMP3Source::ReadCallback(source.Get(), buf, 16), 2);
  EXPECT_EQ(TMP3Source::ReadCallback(source.Get(), buf, 16), 0);
  source->DropCache();

  auto failing = New<TFailingStream>();
  // The size puts position 0 inside the data, so the callback really calls Read and meets the
  // exception.
  failing->SetSize(100);
  auto bad = New<TMP3Source>(failing.Get());
  // The exception becomes -1, since the callback is called from C code, which an exception must
  // not pass through.
  EXPECT_EQ(TMP3Source::ReadCallback(bad.Get(), buf, 16), -1);
}


// A memory stream that counts the reads it answers.
class TReadCountingStream : public TMemoryStream {
  KV_CLASS(TReadCountingStream)
 public:
  int Reads = 0;
  // Counts the call and leaves the reading to the base class, so the data is the same as without
  // the counter.
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override {
    ++Reads;
    return TMemoryStream::Read(Buffer, Offset, Count);
  }
};

// Reads through the scan's block cache give the stream's own bytes wherever
// they fall against its 32 KiB blocks, and a sequential scan of small reads
// reaches the stream once per block.
TEST(Mp3Callbacks, CachedReadsGiveTheStreamsBytes) {
  Bytes bytes(100000);
  // i * 131 alone repeats every 256 bytes and would look the same in each block. The second term
  // breaks that: offset 0 holds 0 and offset 32768 holds 64, so a byte from the wrong block is
  // noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + i / 509);
  auto stream = New<TReadCountingStream>();
  stream->Write(TReadBuffer(bytes), 0, int32_t(bytes.size()));
  auto source = New<TMP3Source>(stream.Get());
  source->EnableCache();
  struct Case {
    const char* name;
    int64_t at;
    int32_t count;
    int32_t got;
  };
  // The cases share one cache and run in this order, so they also cover jumps back to an earlier
  // block. The data ends at 100000, hence the 10 bytes from 99990.
  const Case cases[] = {
      {"across the first block boundary", 32760, 16, 16},
      {"back into the block before", 32700, 40, 40},
      {"at a block's start", 65536, 4, 4},
      {"more than a block", 1000, 70000, 70000},
      {"a whole block at a block's start", 32768, 32768, 32768},
      {"over the end", 99990, 16, 10},
      {"at the end", 100000, 16, 0},
      {"the first byte", 0, 1, 1},
  };
  std::vector<uint8_t> buf(70000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream->SetPosition(12345);  // someone else moved the stream
    EXPECT_EQ(TMP3Source::SeekCallback(source.Get(), off_t(c.at), 0), c.at);
    ASSERT_EQ(TMP3Source::ReadCallback(source.Get(), buf.data(), size_t(c.count)), c.got);
    // The position moves by the bytes delivered, not by those asked for, so it stays at 100000
    // after a read over the end.
    EXPECT_EQ(source->Position, c.at + c.got);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.got, bytes.begin() + c.at));
  }

  // A scan in frame-sized steps: each of the four blocks read once, the
  // end found without a read.
  source->DropCache();
  // A new cache holds no blocks from the cases above, which would otherwise lower the count.
  source->EnableCache();
  stream->Reads = 0;
  EXPECT_EQ(TMP3Source::SeekCallback(source.Get(), 0, 0), 0);
  Bytes all;
  // 100000 bytes in steps of 417 take 240 reads and one more that finds the end, well within the
  // guard.
  for (int guard = 0; guard < 1000; ++guard) {
    const ssize_t n = TMP3Source::ReadCallback(source.Get(), buf.data(), 417);
    // Stops the test on an error, since a negative count would give a reversed range to the insert
    // below.
    ASSERT_GE(n, 0);
    if (n == 0) break;
    all.insert(all.end(), buf.begin(), buf.begin() + n);
  }
  EXPECT_EQ(all, bytes);
  // Three full blocks reach 98304 and the fourth holds the remaining 1696 bytes. Without the cache
  // the stream would have been read 240 times or more.
  EXPECT_EQ(stream->Reads, 4);
  source->DropCache();
}

}  // namespace

#undef MP3_TEST_SEES_ALLOCATIONS
