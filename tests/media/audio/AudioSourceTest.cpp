// Audio formats and pull sources: the WAV header reader on files from the
// show writer's raw form, the block base, the converters and the factory
// hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/streams/kvStream.h"
#include "media/audio/kvAudioSource.h"
#include "tests/common/TempFolder.h"
#include "tests/media/AudioTestUtils.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::Bytes;
using showwriter::RawWav;
using showwriter::WavChunk;

using audiotest::gStreamDisposals;
using audiotest::StreamOf;
using audiotest::TCountedStream;

// A stream that reports Size bytes: the header bytes, then zeros.
class TBigStream : public TStream {
  KV_CLASS(TBigStream)
  TBigStream(Bytes Header, int64_t Size) : Header(std::move(Header)), Size(Size) {}
  // Only these bytes take up memory, which lets a test present a file of 3 GB.
  Bytes Header;
  int64_t Size;
  int64_t Pos = 0;
  int64_t GetPosition() override { return Pos; }
  // Takes any position, also one past Size; Read then gives 0 bytes.
  void SetPosition(int64_t P) override { Pos = P; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t) override {}
  int32_t Read(TWriteBuffer Buffer, int32_t Offset, int32_t Count) override {
    // Limited to what is left before Size. The outer max turns a position past the end into 0
    // instead of a negative count.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, Size - Pos));
    for (int64_t i = 0; i < n; ++i)
      Buffer[size_t(Offset + i)] = size_t(Pos + i) < Header.size() ? Header[size_t(Pos + i)] : 0;
    Pos += n;
    return int32_t(n);
  }
  int32_t Write(TReadBuffer, int32_t, int32_t) override { return 0; }
};

// 16-bit samples of a ramp: frame k holds k * Step + channel.
Bytes Ramp16(int frames, int channels, int step = 64) {
  // The cast wraps values beyond 16 bits: with step 1, frame 40000 of channel 0 holds -25536.
  // Comparisons of bytes are not affected by that.
  std::vector<int32_t> v;
  for (int k = 0; k < frames; ++k)
    for (int c = 0; c < channels; ++c) v.push_back(int16_t(k * step + c));
  return showwriter::WavSamples(16, v);
}

// Reads until the source gives 0 or less. The chunk need not be a multiple of the frame size; the
// tests use odd sizes on purpose to split frames between reads.
Bytes ReadAll(TAudioSource* s, int32_t chunk = 1000) {
  Bytes out;
  std::vector<uint8_t> buf(static_cast<size_t>(chunk));
  // The bound ends the loop even if a faulty source keeps returning data.
  for (int guard = 0; guard < 1000000; ++guard) {
    const int32_t n = s->ReadData(TWriteBuffer(buf), chunk);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Copies the bytes instead of casting the pointer, which avoids any alignment demand. An odd last
// byte is dropped.
std::vector<int16_t> Samples16(const Bytes& b) {
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

class AudioSourceTest : public ::testing::Test {
 protected:
  // The hooks and the counter are globals. Null hooks leave the built-in reader and converters to
  // answer unless a test sets its own.
  void SetUp() override {
    CreateAudioSourceHook = nullptr;
    CreateAudioConverterHook = nullptr;
    gStreamDisposals = 0;
  }
  audiotest::TAudioHooksGuard hooks;
};

// ---------------------------------------------------------------------------
// Formats

TEST_F(AudioSourceTest, FormatOperations) {
  EXPECT_EQ(BytesPerFrame(kDefaultAudioFormat), 4);
  EXPECT_EQ(BytesPerFrame(TAudioFormat{8000, 24, 1, 1, 4}), 3);
  // 12 bits take two whole bytes, so the sample size is rounded up before it is multiplied by the
  // channels.
  EXPECT_EQ(BytesPerFrame(TAudioFormat{8000, 12, 1, 1, 4}), 2);
  TAudioFormat a = kDefaultAudioFormat, b = kDefaultAudioFormat;
  // Only the channel count differs here, and the formats still count as equal. The mask decides,
  // as the next comparison shows.
  b.Channels = 6;
  EXPECT_TRUE(FormatsEqual(a, b));
  b = a;
  b.ChannelMask = 7;
  EXPECT_FALSE(FormatsEqual(a, b));
  EXPECT_EQ(ChannelsFromMask(0x3F), (std::pair<int32_t, uint32_t>{6, 0x3F}));
  // The mask has eight bits set but counts as one channel: the top seven bits do not stand for
  // channels, and yet the mask is returned whole.
  EXPECT_EQ(ChannelsFromMask(0xFE000001u), (std::pair<int32_t, uint32_t>{1, 0xFE000001u}));
  // The frame size divides first: 7 bytes of stereo 16-bit are one frame.
  EXPECT_DOUBLE_EQ(MsOfBytes(TAudioFormat{1000, 16, 1, 2, 3}, 7), 1.0);
  // With 0 bits the frame size is 0, so the result has to be 0 without a division by it.
  EXPECT_EQ(MsOfBytes(TAudioFormat{44100, 0, 1, 2, 3}, 1000), 0.0);
}

// Exists to make the abstract base usable, so that its arithmetic can be tested without any data.
class TPlainSource : public TAudioSource {
  KV_CLASS(TPlainSource)
  using TAudioSource::TAudioSource;
  int32_t Read(TWriteBuffer, int32_t) override { return 0; }
};

TEST_F(AudioSourceTest, BytesOfMsRoundsHalvesToEven) {
  // 1000 Hz mono 16-bit: 0.5 ms is half a frame (0), 1.5 ms is 2 frames,
  // 2.5 ms is 2 frames.
  auto s = New<TPlainSource>(TAudioFormat{1000, 16, 1, 1, 4}, 2000.0, 2.5);
  EXPECT_EQ(s->BytesOfMs(0.5), 0);
  EXPECT_EQ(s->BytesOfMs(1.5), 4);
  // The start of 2.5 ms goes through the same rounding: 2 frames of 2 bytes.
  EXPECT_EQ(s->Position, 4);
  EXPECT_EQ(s->LengthBytes, 4000);
  // The position is worked back from the bytes, so it gives the rounded 2 ms and not the 2.5 ms
  // asked for.
  EXPECT_DOUBLE_EQ(s->GetPositionMs(), 2.0);
}

// ---------------------------------------------------------------------------
// The WAV reader

TEST_F(AudioSourceTest, WavWithListChunkPlaysOnlyItsData) {
  RawWav w = RawWav::For(44100, 2, 16, Ramp16(44100, 2, 1));
  // Stands between the format and the data, so the reader has to step over it to find the samples.
  w.chunks.push_back(WavChunk{"LIST", Bytes(26, 'x'), {}});
  // Follows the data. A source that read to the end of the stream would play these 100 bytes as
  // sound.
  w.after.push_back(WavChunk{"junk", Bytes(100, 0x55), {}});
  const Bytes file = showwriter::MakeRawWav(w);

  // The WAV file begins at byte 10 of the stream, so the reader has to count its offsets from
  // where it started and not from 0.
  auto stream = StreamOf(file, 10);
  TWavDataInfo info;
  EXPECT_EQ(ReadWavHeader(stream.Get(), info), 1);
  EXPECT_EQ(info.DataSize, 44100 * 4);
  EXPECT_EQ(info.Format.BitsPerSample, 16);
  EXPECT_EQ(info.Format.SampleKind, skSigned);
  EXPECT_EQ(info.Format.Channels, 2);
  EXPECT_EQ(info.Format.ChannelMask, 3u);

  // Reading the header moved the position, and the factory expects the file to begin at the
  // current one.
  stream->SetPosition(10);
  Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"a.wav", false, 0);
  ASSERT_TRUE(src);
  EXPECT_DOUBLE_EQ(src->LengthMs, 1000.0);
  // 3001 is not a multiple of the 4-byte frame, yet the joined reads have to give back every data
  // byte and nothing after it.
  EXPECT_EQ(ReadAll(src.Get(), 3001), w.data);
  EXPECT_EQ(src->Position, int64_t(w.data.size()));
}

TEST_F(AudioSourceTest, WavChannelPairsAndSampleKinds) {
  struct Case {
    uint16_t channels, bits;
    uint32_t rate;
    int32_t wantChannels;
    uint32_t wantMask;
    uint8_t wantKind;
  };
  // The last rate, 768000, is the highest accepted: WavHeadersNotAccepted shows 768001 refused.
  const Case cases[] = {
      {1, 16, 22050, 1, 4, skSigned},
      {2, 16, 48000, 2, 3, skSigned},
      {1, 8, 8000, 1, 4, 0},  // 8-bit samples are unsigned
      {2, 24, 96000, 2, 3, skSigned},
      {1, 32, 768000, 1, 4, skSigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bits << " bits " << c.rate);
    // Two channels of 24 bits make 2 * 24 / 8 = 6 bytes; the samples are packed without padding.
    const int frameBytes = c.channels * c.bits / 8;
    auto stream = StreamOf(showwriter::MakeRawWav(RawWav::For(c.rate, c.channels, c.bits, Bytes(size_t(frameBytes) * 10, 1))));
    Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"x.wav", false, 0);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->Format.Channels, c.wantChannels);
    EXPECT_EQ(src->Format.ChannelMask, c.wantMask);
    EXPECT_EQ(src->Format.SampleKind, c.wantKind);
    EXPECT_EQ(src->Format.SampleRate, int32_t(c.rate));
    EXPECT_EQ(src->BytesPerFrame, frameBytes);
  }
}

TEST_F(AudioSourceTest, WavHeadersNotAccepted) {
  const Bytes data = Ramp16(100, 2);
  struct Case {
    const char* name;
    RawWav wav;
  };
  std::vector<Case> cases;
  // Starts each case from a header that is valid, so that the refusal comes from the fields
  // changed in its block.
  auto base = [&] { return RawWav::For(44100, 2, 16, data); };
  {
    RawWav w = base();
    // Tag 3 alone is reported as 3, as WavFloatTagIsReportedButNotOpened shows. With the other
    // fields wrong the answer has to be 0, so the tag does not bypass those checks.
    w.tag = 3;
    w.channels = 3;
    w.dataSize = uint32_t(data.size() + 2);
    cases.push_back({"tag 3, 3 channels, data past the end", w});
  }
  {
    RawWav w = base();
    w.channels = 3;
    cases.push_back({"3 channels", w});
  }
  {
    RawWav w = base();
    w.channels = 0;
    cases.push_back({"0 channels", w});
  }
  {
    RawWav w = base();
    // One byte too many is enough for a refusal; the size is not cut down to what the stream
    // holds.
    w.dataSize = uint32_t(data.size() + 1);
    cases.push_back({"data past the end", w});
  }
  {
    RawWav w = base();
    w.bits = 0;
    cases.push_back({"bits 0", w});
  }
  {
    RawWav w = base();
    // BytesPerFrame can round 12 bits up to two bytes, but the reader refuses such files all the
    // same.
    w.bits = 12;
    cases.push_back({"bits 12", w});
  }
  {
    RawWav w = base();
    w.sampleRate = 0;
    cases.push_back({"rate 0", w});
  }
  {
    RawWav w = base();
    w.sampleRate = 0x7FFFFFFF;
    cases.push_back({"rate 0x7FFFFFFF", w});
  }
  {
    RawWav w = base();
    w.sampleRate = 768001;
    cases.push_back({"rate 768001", w});
  }
  {
    RawWav w = base();
    // Read as a signed 32-bit number this size is -16. A reader stepping by it would go backwards
    // and could meet the same chunk again without end.
    w.chunks.push_back(WavChunk{"LIST", Bytes(8, 'x'), 0xFFFFFFF0u});
    cases.push_back({"chunk size 0xFFFFFFF0", w});
  }
  {
    RawWav w = base();
    w.fmtSize = 0xFFFFFFF0u;
    cases.push_back({"fmt size 0xFFFFFFF0", w});
  }
  {
    RawWav w = base();
    w.chunks.push_back(WavChunk{"LIST", Bytes(40, 'x'), {}});
    // The first 36 bytes are the RIFF header (12) and the format chunk (24). Then come 8 bytes of
    // chunk head and 20 of the 40 body bytes.
    w.cutAt = 36 + 8 + 20;  // inside the LIST body
    cases.push_back({"cut inside the chunk list", w});
  }
  {
    RawWav w = base();
    w.chunks.push_back(WavChunk{"LIST", Bytes(40, 'x'), {}});
    // The cut leaves the four id bytes and two of the four size bytes.
    w.cutAt = 36 + 6;  // inside the LIST chunk's size
    cases.push_back({"cut inside a chunk size", w});
  }
  {
    RawWav w = base();
    w.riffId = "RIFX";
    cases.push_back({"not RIFF", w});
  }
  {
    RawWav w = base();
    w.data.clear();
    // The format is complete but no data chunk follows it.
    w.cutAt = 36;
    cases.push_back({"36 bytes", w});
  }
  // Each file goes through the reader alone and then through the factory, since the two treat the
  // stream differently on refusal: the first restores its position, the second frees it if owned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = showwriter::MakeRawWav(c.wav);
    {
      auto stream = StreamOf(file, 5);
      TWavDataInfo info;
      EXPECT_EQ(ReadWavHeader(stream.Get(), info), 0);
      // A refusal puts the position back to the start of the file at byte 5, so that something
      // else can still try the stream.
      EXPECT_EQ(stream->GetPosition(), 5);
    }
    gStreamDisposals = 0;
    Ref<TCountedStream> stream = StreamOf(file);
    // Detaching leaves no local reference, so the factory's release is the last one. A count of 1
    // below shows that a failed open frees an owned stream, and frees it once.
    TStream* raw = stream.Detach();  // the reference passes to the factory
    Ref<TAudioSource> src = CreateAudioSource(raw, u"bad.wav", true, 0);
    EXPECT_FALSE(src);
    EXPECT_EQ(gStreamDisposals, 1);
  }
}

TEST_F(AudioSourceTest, WavFloatTagIsReportedButNotOpened) {
  RawWav w = RawWav::For(44100, 2, 32, Bytes(80, 0));
  w.tag = 3;
  auto stream = StreamOf(showwriter::MakeRawWav(w));
  TWavDataInfo info;
  // A readable header gives its format tag, so a caller can tell float data from a bad header,
  // even though the factory has no source for it.
  EXPECT_EQ(ReadWavHeader(stream.Get(), info), 3);
  stream->SetPosition(0);
  EXPECT_FALSE(CreateAudioSource(stream.Get(), u"f.wav", false, 0));
  // The local reference still holds the stream, so any disposal here would mean that the factory
  // released what it was not given.
  EXPECT_EQ(gStreamDisposals, 0);  // not owned
}

TEST_F(AudioSourceTest, WavDataAbove2GiB) {
  RawWav w = RawWav::For(44100, 2, 16, {});
  // Above 2147483647 but within the unsigned 32-bit field. Held in a signed 32-bit variable it
  // would be -1294967296, and the length would be negative.
  w.dataSize = 3000000000u;
  const Bytes header = showwriter::MakeRawWav(w);
  // The stream ends exactly where the declared data ends, so the check for data past the end lets
  // it through.
  auto stream = New<TBigStream>(header, int64_t(header.size()) + 3000000000LL);
  TWavDataInfo info;
  ASSERT_EQ(ReadWavHeader(stream.Get(), info), 1);
  EXPECT_EQ(info.DataSize, 3000000000LL);
  stream->SetPosition(0);
  Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"big.wav", false, 0);
  ASSERT_TRUE(src);
  EXPECT_GT(src->LengthMs, 0);
  // 750000000 frames of 4 bytes at 44100 Hz, about 17006803 ms.
  EXPECT_DOUBLE_EQ(src->LengthMs, double(3000000000LL / 4) * 1000.0 / 44100.0);
  std::vector<uint8_t> buf(4096);
  EXPECT_EQ(src->ReadData(TWriteBuffer(buf), 4096), 4096);
}

TEST_F(AudioSourceTest, WavStartTimes) {
  const Bytes data = Ramp16(1000, 1, 3);  // 1000 Hz mono: 1 s
  const Bytes file = showwriter::MakeRawWav(RawWav::For(1000, 1, 16, data));
  {
    auto stream = StreamOf(file);
    Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"s.wav", false, 250);
    ASSERT_TRUE(src);
    // 250 ms at 1000 Hz are 250 frames of 2 bytes.
    EXPECT_EQ(src->Position, 500);
    EXPECT_EQ(ReadAll(src.Get()), Bytes(data.begin() + 500, data.end()));
  }
  {
    auto stream = StreamOf(file);
    // A start past the end is not an error: the source is created and its first read gives
    // nothing.
    Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"s.wav", false, 5000);
    ASSERT_TRUE(src);
    std::vector<uint8_t> buf(100);
    EXPECT_EQ(src->ReadData(TWriteBuffer(buf), 100), 0);
  }
}

TEST_F(AudioSourceTest, WavFromFile) {
  testfs::TempFolder folder;
  const Bytes data = Ramp16(800, 2);
  const Bytes file = showwriter::MakeRawWav(RawWav::For(8000, 2, 16, data));
  testfs::WriteFile(folder / "Tone.wav", std::string(file.begin(), file.end()));
  const std::string path = folder / "Tone.wav";
  Ref<TAudioSource> src = CreateAudioSourceFromFile(String(path.begin(), path.end()), 0);
  ASSERT_TRUE(src);
  // 800 frames at 8000 Hz last 100 ms.
  EXPECT_DOUBLE_EQ(src->LengthMs, 100.0);
  EXPECT_EQ(ReadAll(src.Get()), data);
  const std::string missing = folder / "none.wav";
  // A missing file gives null, not an exception.
  EXPECT_FALSE(CreateAudioSourceFromFile(String(missing.begin(), missing.end()), 0));
}

// ---------------------------------------------------------------------------
// The block base

class TFourByteBlocks : public TBlockAudioSource {
  // Hands out blocks of one stereo 16-bit frame, numbered byte by byte. A byte that is lost,
  // repeated or out of order then shows in the output.
  KV_CLASS(TFourByteBlocks)
  TFourByteBlocks() : TBlockAudioSource(TAudioFormat{1000, 16, 1, 2, 3}, 1000, 0) {}
  std::vector<int64_t> Positions;
  uint8_t Block[4] = {};
  uint8_t Next = 0;
  int32_t DecodeBlock(const uint8_t*& Data) override {
    // Records the Position that the decoder sees, which the base has to set to the start of each
    // block before asking for it.
    Positions.push_back(Position);
    for (uint8_t& b : Block) b = Next++;
    // The pointer refers to a member that the next call overwrites, so the base has to use up one
    // block before it decodes another.
    Data = Block;
    return 4;
  }
};

TEST_F(AudioSourceTest, BlockReadsLeavePositionToReadData) {
  auto s = New<TFourByteBlocks>();
  std::vector<uint8_t> buf(10);
  EXPECT_EQ(s->Read(TWriteBuffer(buf), 10), 10);
  // The decoder saw 0, 4 and 8 during the call, so the base moves Position while it decodes and
  // puts it back afterwards. ReadData is what advances it.
  EXPECT_EQ(s->Position, 0);
  EXPECT_EQ(s->Positions, (std::vector<int64_t>{0, 4, 8}));
  EXPECT_EQ(buf, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // ReadData on a fresh source: the blocks start at the positions read.
  auto t = New<TFourByteBlocks>();
  EXPECT_EQ(t->ReadData(TWriteBuffer(buf), 10), 10);
  EXPECT_EQ(t->Position, 10);
  EXPECT_EQ(t->ReadData(TWriteBuffer(buf), 10), 10);
  EXPECT_EQ(t->Position, 20);
  EXPECT_EQ(buf[0], 10);  // the rest of the third block first
  // The second call takes the 2 bytes left of the third block and then needs 8 more, so it decodes
  // just the blocks at 12 and 16.
  EXPECT_EQ(t->Positions, (std::vector<int64_t>{0, 4, 8, 12, 16}));
}

// ---------------------------------------------------------------------------
// Converters

int gSourceDisposals = 0;

// Bytes handed out in reads of at most MaxRead.
class TBytesSource : public TAudioSource {
  KV_CLASS(TBytesSource)
  TBytesSource(const TAudioFormat& F, Bytes Data, double LengthMs = 0, double StartMs = 0)
      : TAudioSource(F, LengthMs, StartMs), Data(std::move(Data)) {}
  Bytes Data;
  size_t At = 0;
  int32_t Read(TWriteBuffer Buffer, int32_t Count) override {
    // At does not pass the size of the data, so the unsigned subtraction cannot wrap, and at the
    // end n is 0.
    const size_t n = std::min(Data.size() - At, size_t(Count));
    std::memcpy(Buffer.data(), Data.data() + At, n);
    At += n;
    return int32_t(n);
  }

 protected:
  void Dispose() override {
    // Counts sources as they are destroyed, which lets the tests check who released them.
    ++gSourceDisposals;
    TAudioSource::Dispose();
  }
};

// The last two fields start as 0 and are filled by SetMono or SetStereo, so the channel count and
// the mask agree.
TAudioFormat Pcm16(int32_t rate, int32_t channels) {
  TAudioFormat f{rate, 16, skSigned, 0, 0};
  channels == 1 ? SetMono(f) : SetStereo(f);
  return f;
}

TAudioSource* gHookSource = nullptr;
TAudioFormat gHookFormat{};
Ref<TAudioSource> gHookAnswer;
// Notes what it was asked and gives the prepared answer. It keeps the source as a bare pointer,
// good for comparing addresses only.
Ref<TAudioSource> AnsweringConverter(TAudioSource* Source, const TAudioFormat& Format) {
  gHookSource = Source;
  gHookFormat = Format;
  return gHookAnswer;
}

TEST_F(AudioSourceTest, CreateAudioConverterChoosesTheConversion) {
  gSourceDisposals = 0;
  {
    // Mono 22050 to the default format: resampled at the mono pair, then
    // made stereo.
    Ref<TAudioSource> conv = CreateAudioConverter(New<TBytesSource>(Pcm16(22050, 1), Bytes{}), kDefaultAudioFormat);
    auto* stereo = dynamic_cast<TMono2StereoResampler*>(conv.Get());
    ASSERT_TRUE(stereo);
    // The resampler sits inside the stereo step, so it works on one channel instead of two equal
    // ones.
    auto* res = dynamic_cast<TAudioResampler*>(stereo->Source);
    ASSERT_TRUE(res);
    // 22050 / 44100 reduces to 1 / 2, and a block turns 512 input frames into 1024.
    EXPECT_EQ(res->Num, 1);
    EXPECT_EQ(res->Den, 2);
    EXPECT_EQ(res->InFrames, 512);
    EXPECT_EQ(res->OutFrames, 1024);
    EXPECT_EQ(res->Format.Channels, 1);
    EXPECT_EQ(res->Format.ChannelMask, kMonoMask);
    EXPECT_TRUE(FormatsEqual(conv->Format, kDefaultAudioFormat));
    EXPECT_EQ(conv->Format.Channels, 2);
  }
  {
    Ref<TAudioSource> conv = CreateAudioConverter(New<TBytesSource>(Pcm16(44100, 2), Bytes{}), Pcm16(48000, 2));
    auto* res = dynamic_cast<TAudioResampler*>(conv.Get());
    ASSERT_TRUE(res);
    // 44100 and 48000 share the factor 300, which gives 147 / 160. A block holds seven times that:
    // 1029 frames in and 1120 out.
    EXPECT_EQ(res->Num, 147);
    EXPECT_EQ(res->Den, 160);
    EXPECT_EQ(res->InFrames, 1029);
    EXPECT_EQ(res->OutFrames, 1120);
  }
  {
    Ref<TAudioSource> src = New<TBytesSource>(Pcm16(44100, 2), Bytes{});
    TAudioSource* raw = src.Get();
    TAudioFormat f = Pcm16(44100, 2);
    f.Channels = 3;
    // The channel count plays no part in the comparison of formats, so no conversion is needed and
    // the same source comes back.
    EXPECT_EQ(CreateAudioConverter(std::move(src), f).Get(), raw);
  }
  // One source was made in each of the three blocks above, and each was released with the
  // converter or reference that held it.
  EXPECT_EQ(gSourceDisposals, 3);
  {
    TAudioFormat f8{22050, 8, 0, 1, 4};
    gSourceDisposals = 0;
    // An 8-bit source has no conversion here. The factory took the reference over, so it has to
    // release the source even though it returns null.
    EXPECT_FALSE(CreateAudioConverter(New<TBytesSource>(f8, Bytes{}), kDefaultAudioFormat));
    EXPECT_EQ(gSourceDisposals, 1);
  }
  {
    gHookAnswer = New<TBytesSource>(kDefaultAudioFormat, Bytes{});
    CreateAudioConverterHook = &AnsweringConverter;
    Ref<TAudioSource> src = New<TBytesSource>(Pcm16(44100, 2), Bytes{});
    TAudioSource* raw = src.Get();
    Ref<TAudioSource> conv = CreateAudioConverter(std::move(src), Pcm16(48000, 2));
    // The built-in resampler could do this conversion, as shown above, so getting the prepared
    // answer proves that the hook comes first.
    EXPECT_EQ(conv.Get(), gHookAnswer.Get());
    EXPECT_EQ(gHookSource, raw);
    EXPECT_EQ(gHookFormat.SampleRate, 48000);
    // The global would otherwise keep the source alive beyond this test.
    gHookAnswer = nullptr;
  }
  EXPECT_FALSE(CreateAudioConverter(nullptr, kDefaultAudioFormat));
}

TEST_F(AudioSourceTest, ResamplerInterpolatesARamp) {
  // 22050 -> 44100 mono: one block of 512 input frames, sample k = 64 k.
  std::vector<int32_t> ramp;
  for (int k = 0; k < 512; ++k) ramp.push_back(64 * k);
  auto res = TAudioResampler::Create(New<TBytesSource>(Pcm16(22050, 1), showwriter::WavSamples(16, ramp)), 44100);
  const std::vector<int16_t> out = Samples16(ReadAll(res.Get(), 2048));
  ASSERT_EQ(out.size(), 1024u);
  // Spreads outputs 0 to 1023 over inputs 0 to 511 in steps of 1/256 frame, about 127.875 per
  // output. The first and last samples of the block so match exactly.
  const float step = float(511.0 * 256.0 / 1023.0);
  for (int i = 0; i < 1024; ++i) {
    const int64_t p = int64_t(std::nearbyint(float(i) * step));
    // The ramp rises by 64 per frame and p counts 1/256 frames, so the value is 64 * p / 256.
    // Output 1 has p = 128 and gives 32, halfway between 0 and 64.
    ASSERT_EQ(out[size_t(i)], p / 4) << i;
  }
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 64 * 511);
}

TEST_F(AudioSourceTest, ResamplerKeepsAConstant) {
  // Two whole blocks of 1029 stereo frames.
  std::vector<int32_t> v;
  // The channels hold different constants, one of them negative, so mixing the channels or
  // rounding to one side would change a sample.
  for (int k = 0; k < 1029 * 2 * 2; ++k) v.push_back(k % 2 ? -777 : 1234);
  auto res = TAudioResampler::Create(New<TBytesSource>(Pcm16(44100, 2), showwriter::WavSamples(16, v)), 48000);
  const std::vector<int16_t> out = Samples16(ReadAll(res.Get(), 4480));
  ASSERT_EQ(out.size(), 1120u * 2 * 2);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 2 ? -777 : 1234) << i;
}

TEST_F(AudioSourceTest, ResamplerUncommonRatioStaysInsideItsBlock) {
  // 44197 -> 44100: one block of 44197 frames into 44100; the last output
  // position rounds just past the last input frame.
  std::vector<int32_t> v;
  // The values run from -15000 to 14999 and start over, which keeps them within 16 bits.
  for (int k = 0; k < 44197; ++k) v.push_back(k % 30000 - 15000);
  auto res = TAudioResampler::Create(New<TBytesSource>(Pcm16(44197, 1), showwriter::WavSamples(16, v)), 44100);
  // The two rates have no common factor, so the ratio cannot be reduced and a block is a whole
  // second of input.
  EXPECT_EQ(res->InFrames, 44197);
  EXPECT_EQ(res->OutFrames, 44100);
  const std::vector<int16_t> out = Samples16(ReadAll(res.Get(), 88200));
  ASSERT_EQ(out.size(), 44100u);
  EXPECT_EQ(out.front(), v.front());
  // An interpolation at the last position must not take in a frame beyond the block; the result
  // has to be the last input sample itself.
  EXPECT_EQ(out.back(), v.back());
}

TEST_F(AudioSourceTest, ResamplerShortLastRead) {
  // 100 frames of the 512 wanted: ceil(1024 × 2 × 200 / 1024) bytes.
  auto res = TAudioResampler::Create(New<TBytesSource>(Pcm16(22050, 1), Ramp16(100, 1, 10)), 44100);
  std::vector<uint8_t> buf(4096);
  const uint8_t* data = nullptr;
  // 100 mono frames are 200 bytes. A full block turns 1024 bytes into 2048, so a short one is
  // scaled to 400.
  EXPECT_EQ(res->DecodeBlock(data), 400);
  // The source has run dry, and 0 is how a block source tells its reader that the end is reached.
  EXPECT_EQ(res->DecodeBlock(data), 0);
  // 22050 -> 44100 stereo, 7 frames of 512: ceil(4096 × 28 / 2048) = 56.
  auto res2 = TAudioResampler::Create(New<TBytesSource>(Pcm16(22050, 2), Ramp16(7, 2)), 44100);
  EXPECT_EQ(res2->DecodeBlock(data), 56);
  // 44100 -> 48000 mono, 10 of 1029 frames: ceil(2240 × 20 / 2058) = 22.
  auto res3 = TAudioResampler::Create(New<TBytesSource>(Pcm16(44100, 1), Ramp16(10, 1)), 48000);
  // The exact share is 21.77 bytes. Rounding up gives 22, which is 11 whole mono frames.
  EXPECT_EQ(res3->DecodeBlock(data), 22);
}

TEST_F(AudioSourceTest, MonoToStereoWritesEverySampleTwice) {
  const Bytes mono = Ramp16(5000, 1, 7);
  auto src = New<TBytesSource>(Pcm16(1000, 1), mono, 5000, 250);
  auto stereo = TMono2StereoResampler::Create(src);
  EXPECT_DOUBLE_EQ(stereo->LengthMs, 5000);
  EXPECT_DOUBLE_EQ(stereo->GetPositionMs(), 250);
  // 250 ms are 500 bytes in the mono source and twice that in stereo. Times stay the same through
  // the conversion while byte positions double.
  EXPECT_EQ(stereo->Position, 1000);
  EXPECT_EQ(stereo->Format.Channels, 2);
  EXPECT_EQ(stereo->Format.ChannelMask, kStereoMask);
  const std::vector<int16_t> in = Samples16(mono);
  // An odd read size splits samples between calls, so the rest of a block has to carry over
  // correctly.
  const std::vector<int16_t> out = Samples16(ReadAll(stereo.Get(), 999));
  ASSERT_EQ(out.size(), in.size() * 2);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(out[2 * i], in[i]);
    ASSERT_EQ(out[2 * i + 1], in[i]);
  }
}

TEST_F(AudioSourceTest, ConverterAssertions) {
  // The step needs a mono source; a stereo one raises instead of being doubled again.
  EXPECT_ANY_THROW(TMono2StereoResampler::Create(New<TBytesSource>(Pcm16(1000, 2), Bytes{})));
  EXPECT_ANY_THROW(TAudioResampler::Create(New<TBytesSource>(Pcm16(1000, 2), Bytes{}), 0));
}

// ---------------------------------------------------------------------------
// The source hook chain

struct HookCall {
  // Kept for comparing the address; an owned stream may already be freed when the test looks at
  // the record.
  TStream* stream;
  String name;
  bool owns;
  double startMs;
};
std::vector<HookCall> gHookCalls;
Ref<TAudioSource> gSourceAnswer;

// With gSourceAnswer null it only records the call and declines, and the factory then goes on to
// its own reader. The test uses both ways.
Ref<TAudioSource> RecordingHook(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs) {
  gHookCalls.push_back({Stream, FileName, OwnsStream, StartMs});
  if (gSourceAnswer && OwnsStream) Free(Stream);  // an answering link takes the reference over
  return gSourceAnswer;
}

TEST_F(AudioSourceTest, SourceHookIsAskedFirst) {
  const Bytes wav = showwriter::MakeRawWav(RawWav::For(8000, 1, 16, Ramp16(80, 1)));
  CreateAudioSourceHook = &RecordingHook;
  gHookCalls.clear();
  {
    gSourceAnswer = New<TBytesSource>(kDefaultAudioFormat, Bytes{});
    auto stream = StreamOf(wav);
    Ref<TAudioSource> src = CreateAudioSource(stream.Get(), u"any.wav", false, 12.5);
    EXPECT_EQ(src.Get(), gSourceAnswer.Get());
    EXPECT_EQ(stream->GetPosition(), 0);  // the WAV reader did not run
    ASSERT_EQ(gHookCalls.size(), 1u);
    EXPECT_EQ(gHookCalls[0].stream, stream.Get());
    EXPECT_EQ(gHookCalls[0].name, u"any.wav");
    EXPECT_FALSE(gHookCalls[0].owns);
    EXPECT_EQ(gHookCalls[0].startMs, 12.5);
    gSourceAnswer = nullptr;
  }
  {
    gHookCalls.clear();
    gStreamDisposals = 0;
    Ref<TCountedStream> stream = StreamOf(wav);
    // The reference passes to the factory. The hook declines here, so the stream has to reach the
    // WAV reader still alive and still owned.
    TStream* raw = stream.Detach();
    Ref<TAudioSource> src = CreateAudioSource(raw, u"any.wav", true, 0);
    ASSERT_EQ(gHookCalls.size(), 1u);
    EXPECT_TRUE(gHookCalls[0].owns);
    ASSERT_TRUE(dynamic_cast<TWavAudioSource*>(src.Get()));
    // The WAV source reads from the stream as it plays, so it keeps the stream until it is
    // released itself; the count goes to 1 only then.
    EXPECT_EQ(gStreamDisposals, 0);
    src = nullptr;
    EXPECT_EQ(gStreamDisposals, 1);
  }
  gHookCalls.clear();
  EXPECT_FALSE(CreateAudioSource(nullptr, u"x.wav", true, 0));
  // A null stream is turned away before the hook is asked, so a hook need not expect one from this
  // factory.
  EXPECT_TRUE(gHookCalls.empty());
}

}  // namespace
