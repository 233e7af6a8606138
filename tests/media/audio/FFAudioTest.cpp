// Audio through the FFmpeg libraries: the binding tables, the stream
// adapter over memory streams, the decoder, the source and converter links.
// Every fixture comes from the show writer's encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/kvLog.h"
#include "foundation/streams/kvStream.h"
#include "media/FFMpegDll2.h"
#include "media/audio/FFMpegAudioSource.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvMpeg123AudioSource.h"
#include "media/audio/mpg123decoder.h"
#include "platform/dynlib/osDynLib.h"
#include "platform/kernel/text/osText.h"
#include "tests/media/MediaLibraries.h"
#include "tools/showwriter/swEncode.h"
#include "tools/showwriter/swMedia.h"

namespace {

using showwriter::AudioEncoding;
using showwriter::WavTone;
using Bytes = std::vector<uint8_t>;

// Skips the write for an empty vector, whose data() may be null, so an empty input gives an empty
// stream. The rewind puts the next reader at the first byte.
Ref<TMemoryStream> StreamOf(const Bytes& bytes) {
  Ref<TMemoryStream> stream = New<TMemoryStream>();
  if (!bytes.empty()) stream->Write(TReadBuffer(bytes.data(), bytes.size()), 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Builds the PCM from the same WavTone that supplies the encoder's rate and channel count, so the
// samples and the declared format cannot disagree.
Bytes Encode(const WavTone& tone, const std::string& encoder, const std::string& muxer) {
  return showwriter::EncodeAudio(showwriter::TonePcm(tone),
                                 AudioEncoding{encoder, muxer, tone.sampleRate, tone.channels, 0});
}

// Every 16-bit sample of the file's first channel, decoded with KeepSourceFormat.
struct Decoded {
  std::vector<int16_t> samples;  // interleaved
  int channels = 0;
  int rate = 0;
  int frames = 0;  // DecodeFrame calls that succeeded
};

// Needs an opened audio, because the channel count and rate are taken before the first frame.
// Decoding goes on from wherever the audio stands, so a frame already taken by the caller is
// missing from the result.
Decoded DecodeAll(TFFMpegAudio* audio) {
  Decoded d;
  d.channels = audio->Channels;
  d.rate = audio->SampleRate;
  // False may mean the end or a failure. A decoder that breaks off early therefore shows up as too
  // few samples in the caller's count, not as an error here.
  while (audio->DecodeFrame()) {
    ++d.frames;
    const auto* p = reinterpret_cast<const int16_t*>(audio->Data);
    // DataSize counts bytes, so half of it is the number of 16-bit values. They are copied out at
    // once, before the next DecodeFrame call can replace the data.
    d.samples.insert(d.samples.end(), p, p + audio->DataSize / 2);
  }
  return d;
}

// The frequency of channel 0 by counting rises through half the tone's
// amplitude (the hysteresis ignores coding noise and the encoder's silence).
double Frequency(const Decoded& d) {
  int crossings = 0;
  int first = -1, last = -1;
  bool low = false;
  const size_t n = d.samples.size() / size_t(d.channels);
  for (size_t i = 0; i < n; ++i) {
    const int16_t v = d.samples[i * size_t(d.channels)];
    if (v < -8000) low = true;
    // A rise counts once the signal has been under -8000 and then goes over 8000. Noise around
    // zero, or a wobble at 8000, cannot count twice, because low has to be set again first. A tone
    // whose peaks stay within 8000 gives no crossings.
    if (low && v > 8000) {
      low = false;
      if (first < 0) first = int(i);
      last = int(i);
      ++crossings;
    }
  }
  // One crossing spans no full period, and first would equal last, so the division below would be
  // by zero. Zero fails any test that expects a tone.
  if (crossings < 2) return 0;
  // N crossings enclose N - 1 periods. With 440 crossings over 22,000 samples at 22050 Hz this
  // gives 439 * 22050 / 22000, about 440.0.
  return double(crossings - 1) * d.rate / double(last - first);
}

// Filled by TRecordLog and emptied when a LogCapture is made, so its lines stay readable after the
// capture has ended.
std::vector<String> gLogged;
class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  void WriteRaw(const String& Line) override { gLogged.push_back(Line); }
};
// Captures must not be nested: the destructor sets the log to null and does not put an earlier one
// back, and a second capture clears the lines of the first.
struct LogCapture {
  LogCapture() {
    gLogged.clear();
    SetLog(New<TRecordLog>().Detach());
  }
  ~LogCapture() { SetLog(nullptr); }
};
std::string U8(const String& s) { return os::Utf16ToUtf8(s); }

// SetUp uses a fatal assertion, so no test body runs without the libraries. TearDown undoes the
// global state a test may have changed, which keeps the tests independent of their order.
class FFAudio : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitFFMpeg()); }
  void TearDown() override {
    // The fake goes first, so that later loading meets the real libraries again.
    os::test::SetDynLibFake(nullptr, nullptr);
    // A test that ended with the libraries refused leaves FFMpegLoaded false. Dropping that state
    // lets the next SetUp try the loading afresh.
    if (!FFMpegLoaded) ForgetMediaLibraries();
    // The hooks are global. A link left in them would still be asked for sources in the next test,
    // so tests that need the chain install it themselves.
    CreateAudioSourceHook = nullptr;
    CreateAudioConverterHook = nullptr;
    PrevFFMpegCreateAudioSourceHook = nullptr;
  }
};

TEST_F(FFAudio, EveryBoundEntryIsSet) {
// Each import list applies the macro to its entries, so a function added to a list is checked
// without a change here. The streamed name tells which entry was null.
#define FF_CHECK_IMPORT(name) EXPECT_NE(ff::name, nullptr) << #name;
  FF_AVUTIL_IMPORTS(FF_CHECK_IMPORT)
  FF_SWSCALE_IMPORTS(FF_CHECK_IMPORT)
  FF_SWRESAMPLE_IMPORTS(FF_CHECK_IMPORT)
  FF_AVCODEC_IMPORTS(FF_CHECK_IMPORT)
  FF_AVFORMAT_IMPORTS(FF_CHECK_IMPORT)
#undef FF_CHECK_IMPORT
  EXPECT_EQ(TFFLoader::GetFileName(FFLoader->Libraries[ffAvFilter]), u"libavfilter.so.8");
  EXPECT_EQ(TFFLoader::GetFileName(FFLoader->Libraries[ffAvDevice]), u"libavdevice.so.59");
  // The filter library has a file name in the table but no handle after InitFFMpeg, and its bit in
  // the library set is clear.
  EXPECT_EQ(FFLoader->Libraries[ffAvFilter].Handle, nullptr);
  EXPECT_FALSE(FFMpegLibrarySet & (1u << ffAvFilter));
}

// Atomic because the hook may run on either of the two threads that call InitFFMpeg.
std::atomic<int> gLibraryLoads{0};
bool CountLibraryLoads(os::LPCWSTR) {
  ++gLibraryLoads;
  // False lets the load go ahead, so this fake only observes. Returning true refuses the library,
  // as the last test in this file does.
  return false;
}

// Two first calls at once: the libraries are loaded and bound once.
TEST_F(FFAudio, ConcurrentFirstCallsBothSucceed) {
  // SetUp has already loaded the libraries, and without this step neither thread would make a
  // first call.
  ForgetMediaLibraries();
  gLibraryLoads = 0;
  os::test::SetDynLibFake(CountLibraryLoads, nullptr);
  bool a = false, b = false;
  std::thread t1([&] { a = InitFFMpeg(); });
  std::thread t2([&] { b = InitFFMpeg(); });
  // Both joins have to come before the checks: they make the threads' writes to a and b visible
  // here and end the use of the captured locals.
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  // One load for each of the five import lists: avutil, swscale, swresample, avcodec and avformat.
  // If both threads did the loading, the count would be higher.
  EXPECT_EQ(gLibraryLoads.load(), 5);
}

// ---------------------------------------------------------------------------
// The adapter

TEST_F(FFAudio, AdapterRefusesTextAndReportsDuration) {
  const std::string text = "just some words, no media at all\n";
  Ref<TMemoryStream> stream = StreamOf(Bytes(text.begin(), text.end()));
  Ref<TFFAVStream> adapter = TFFAVStream::Create(2);
  EXPECT_FALSE(adapter->Open(stream.Get(), u"notes.txt"));
  EXPECT_FALSE(adapter->IsOpen());
  // Without an open file the duration is -1, so it cannot be mistaken for a real file of length
  // zero.
  EXPECT_EQ(adapter->GetDuration(), -1);

  // The same adapter is used again, which shows that a refused Open leaves it fit for another
  // file.
  Ref<TMemoryStream> wav = StreamOf(showwriter::MakeWav(WavTone{44100, 2, 2000}));
  ASSERT_TRUE(adapter->Open(wav.Get(), u"tone.wav"));
  // The duration is in microseconds: 2000 ms are 2,000,000, and the tolerance of 10,000 is 10 ms.
  EXPECT_NEAR(double(adapter->GetDuration()), 2e6, 1e4);
  adapter->Close();
  EXPECT_EQ(adapter->GetDuration(), -1);
}

TEST_F(FFAudio, SizeQueryDoesNotMove) {
  Ref<TMemoryStream> stream = StreamOf(showwriter::MakeWav(WavTone{8000, 1, 300}));
  Ref<TFFAVStream> adapter = TFFAVStream::Create(2);
  ASSERT_TRUE(adapter->Open(stream.Get(), u"a.wav"));
  // The test calls the seek callback the way the library does, through the I/O context, so it
  // checks the adapter's own handling and not FFmpeg's buffering.
  AVIOContext* io = adapter->FormatCtx->pb;
  // A position away from both ends, so that a callback which moved the stream and left it at
  // either end would be noticed.
  stream->SetPosition(123);
  EXPECT_EQ(io->seek(io->opaque, 0, AVSEEK_SIZE), stream->GetSize());
  EXPECT_EQ(stream->GetPosition(), 123);
  EXPECT_EQ(io->seek(io->opaque, 0, 77), AVERROR(EINVAL));  // an unknown origin
  EXPECT_EQ(stream->GetPosition(), 123);
}

// After the last packet the first end of the data only marks the failure
// (the decoder is asked to drain); the next one is the end.
TEST_F(FFAudio, EndOfDataFlagsAndSeekClearsThem) {
  Ref<TMemoryStream> stream = StreamOf(showwriter::MakeWav(WavTone{8000, 1, 2000}));
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  ASSERT_TRUE(audio->Open(stream.Get(), u"a.wav", true));
  ASSERT_TRUE(audio->DecodeFrame());  // the decoder is opened with the first frame
  TFFAVStream* adapter = audio->Stream;
  TFFPacketSlot& slot = adapter->Slot;
  // The slot and the audio share one codec context. The loop below therefore works on the decoder
  // that DecodeFrame uses at the end of the test.
  ASSERT_EQ(slot.CodecCtx, audio->CodecCtx);
  AVFrame* frame = ff::av_frame_alloc();
  std::vector<std::pair<bool, bool>> flags;  // after each packet read
  int packets = 0;
  // Frames are taken out after every packet, since a decoder with a full output queue accepts no
  // more input. The limit of 10000 keeps a missing end flag from hanging the test.
  while (adapter->ReadPacket(slot) && packets < 10000) {
    ++packets;
    // Recorded after a successful read, so the last entry belongs to the drain and the one before
    // it to the last real packet.
    flags.emplace_back(adapter->ReadFailedOnce, adapter->AtEOF);
    while (ff::avcodec_receive_frame(slot.CodecCtx, frame) >= 0) ff::av_frame_unref(frame);
    adapter->ReleasePacket(slot);
  }
  ff::av_frame_free(&frame);
  // The check two lines down indexes size() - 2, which would wrap around with fewer than two
  // entries.
  ASSERT_GE(flags.size(), 2u);
  EXPECT_EQ(flags[flags.size() - 2], std::make_pair(false, false));
  EXPECT_EQ(flags.back(), std::make_pair(true, false));  // the drain
  EXPECT_TRUE(adapter->ReadFailedOnce);
  EXPECT_TRUE(adapter->AtEOF);
  // The end is sticky: another read fails again until a seek clears both flags.
  EXPECT_FALSE(adapter->ReadPacket(slot));
  EXPECT_TRUE(adapter->Seek(audio->CodecCtx, audio->AudioStreamIndexForSeek, 0, 0));
  EXPECT_FALSE(adapter->ReadFailedOnce);
  EXPECT_FALSE(adapter->AtEOF);
  // Clearing the flags is not enough. The decoder has been drained, and a frame after the seek
  // proves that it takes packets again.
  EXPECT_TRUE(audio->DecodeFrame());
}

// Playlists and concat lists name other files: none of them is opened.
TEST_F(FFAudio, ListsOpenNoOtherFile) {
  const std::string dir = ::testing::TempDir();
  const std::string target = dir + "ff_list_target.wav";
  {
    // The target is a real, playable file. If the list were followed, DecodeFrame would succeed
    // and the test would fail, which a missing file could not show.
    const Bytes wav = showwriter::MakeWav(WavTone{8000, 1, 500});
    FILE* f = std::fopen(target.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
  }
  for (const std::string& list : {"#EXTM3U\n#EXTINF:1,x\n" + target + "\n",
                                   "ffconcat version 1.0\nfile '" + target + "'\n"}) {
    SCOPED_TRACE(list);
    Ref<TMemoryStream> stream = StreamOf(Bytes(list.begin(), list.end()));
    Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
    // Either outcome is accepted: the list may be refused at once, or opened as long as no frame
    // comes out of it.
    if (audio->Open(stream.Get(), u"list.m3u", true)) {
      EXPECT_FALSE(audio->DecodeFrame());
    }
  }
  std::remove(target.c_str());
}

// ---------------------------------------------------------------------------
// Decoding

TEST_F(FFAudio, KeepSourceFormatForMonoAac) {
  Ref<TMemoryStream> stream = StreamOf(Encode(WavTone{22050, 1, 1000}, "aac", "mp4"));
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  ASSERT_TRUE(audio->Open(stream.Get(), u"tone.m4a", true));
  EXPECT_EQ(audio->Info.CodecName, u"AAC");
  EXPECT_EQ(audio->Channels, 1);
  EXPECT_EQ(audio->SampleRate, 22050);
  // FFmpeg's AAC decoder delivers planar float, so 16-bit output shows that the frames are
  // converted even when the rate and channel count are kept.
  EXPECT_EQ(audio->SampleFormat, AV_SAMPLE_FMT_S16);
  const Decoded d = DecodeAll(audio.Get());
  // Mono, so the sample count equals the frame count: 22050 for one second. The tolerance is two
  // AAC frames of 1024 samples, for the encoder's padding.
  EXPECT_NEAR(double(d.samples.size()), 22050.0, 2 * 1024.0);
  EXPECT_NEAR(Frequency(d), 440.0, 2.0);
}

TEST_F(FFAudio, SurroundFlacBecomesStereoAtItsRate) {
  Ref<TMemoryStream> stream = StreamOf(Encode(WavTone{48000, 6, 1000}, "flac", "flac"));
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  ASSERT_TRUE(audio->Open(stream.Get(), u"tone.flac", true));
  // Info describes the file with its six channels, while Channels describes the output, which is
  // mixed down to two.
  EXPECT_EQ(audio->Info.Channels, 6);
  const Decoded d = DecodeAll(audio.Get());
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.rate, 48000);
  // The sample count is duration × rate within one frame.
  EXPECT_NEAR(double(d.samples.size() / 2), 48000.0, 4608.0);
  // Channel 0 of the mix still has to carry the tone, so a downmix that gave silence would be
  // caught here.
  EXPECT_NEAR(Frequency(d), 440.0, 2.0);
}

TEST_F(FFAudio, PcmInTheWantedFormatIsCopied) {
  Ref<TMemoryStream> stream = StreamOf(showwriter::MakeWav(WavTone{44100, 2, 500}));
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  ASSERT_TRUE(audio->Open(stream.Get(), u"tone.wav", false));
  ASSERT_TRUE(audio->DecodeFrame());
  // No resampler context exists after the first frame, so the samples went out without conversion.
  // The byte comparison below depends on this.
  EXPECT_EQ(audio->Resample.SwrCtx, nullptr);
  const std::vector<int16_t> pcm = showwriter::TonePcm(WavTone{44100, 2, 500});
  // memcmp over zero bytes reports equality, so an empty frame would pass the comparison without
  // this check.
  ASSERT_GT(audio->DataSize, 0);
  EXPECT_EQ(std::memcmp(audio->Data, pcm.data(), size_t(audio->DataSize)), 0);
}

TEST_F(FFAudio, SeekSkipsTheFrameReachingTheTarget) {
  Ref<TMemoryStream> stream = StreamOf(Encode(WavTone{44100, 2, 3000}, "flac", "flac"));
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  ASSERT_TRUE(audio->Open(stream.Get(), u"tone.flac", true));
  // A failed seek to 0 before any decoding still counts as done.
  ASSERT_TRUE(audio->SeekTo(1000000));
  // FramePts is in microseconds. The seek decodes up to the frame that reaches 1,000,000, one
  // second into the tone.
  const int64_t reached = audio->FramePts;
  EXPECT_GE(reached, 1000000);
  ASSERT_TRUE(audio->DecodeFrame());
  // The frame that satisfied the seek is not handed out again: the next DecodeFrame gives a later
  // one. Playback therefore starts slightly after the target.
  EXPECT_GT(audio->FramePts, reached);
  EXPECT_TRUE(audio->SeekTo(0));
  ASSERT_TRUE(audio->DecodeFrame());

  // Before any decoding a seek to 0 succeeds, and decoding starts at 0.
  Ref<TMemoryStream> again = StreamOf(Encode(WavTone{44100, 2, 3000}, "flac", "flac"));
  // A second object is needed because the first one has already decoded frames and so cannot show
  // the behaviour of an untouched decoder.
  Ref<TFFMpegAudio> fresh = TFFMpegAudio::Create();
  ASSERT_TRUE(fresh->Open(again.Get(), u"tone.flac", true));
  EXPECT_TRUE(fresh->SeekTo(0));
  ASSERT_TRUE(fresh->DecodeFrame());
  EXPECT_LT(fresh->FramePts, 200000);
}

TEST_F(FFAudio, FrameWithoutRateIsRefused) {
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  AVFrame* frame = ff::av_frame_alloc();
  ff::av_channel_layout_default(&frame->ch_layout, 2);
  frame->format = AV_SAMPLE_FMT_S16;
  frame->nb_samples = 16;
  frame->sample_rate = 0;
  // Apart from the rate the frame is described completely, and it has no sample buffer. The
  // refusal must therefore come before any sample is read.
  EXPECT_LT(audio->ConvertFrame(0, frame), 0);
  ff::av_frame_free(&frame);
}

// ---------------------------------------------------------------------------
// Converter and links

TEST_F(FFAudio, TablesMapFormatsAndMasks) {
  EXPECT_EQ(FFSampleFormatOf(16, skSigned), AV_SAMPLE_FMT_S16);
  EXPECT_EQ(FFSampleFormatOf(32, skFloat), AV_SAMPLE_FMT_FLT);
  EXPECT_EQ(FFSampleFormatOf(64, skFloat | skPlanar), AV_SAMPLE_FMT_DBLP);
  // FFmpeg has no unsigned 16-bit format, so the answer is -1. Without skSigned only the 8-bit
  // width has a match, as the next line shows.
  EXPECT_EQ(FFSampleFormatOf(16, 0), -1);
  EXPECT_EQ(FFSampleFormatOf(8, 0), AV_SAMPLE_FMT_U8);
  EXPECT_EQ(SampleTypeOfFF(AV_SAMPLE_FMT_S64P), (std::pair<int32_t, uint8_t>(64, skSigned | skPlanar)));
  // AV_SAMPLE_FMT_NB is one past the last format and stands for any value outside the table, which
  // gives a pair of zeros.
  EXPECT_EQ(SampleTypeOfFF(AV_SAMPLE_FMT_NB), (std::pair<int32_t, uint8_t>(0, 0)));
  // The low bits keep their places, while bits 18 and 24 move up by 11 to 29 and 35. The layout
  // has to be 64 bits wide, since bit 35 does not fit in 32.
  EXPECT_EQ(ChannelMaskToLayout(3u | (1u << 18) | (1u << 24)), 3u | (uint64_t(1) << 29) | (uint64_t(1) << 35));
  EXPECT_EQ(LayoutToChannelMask(AV_CH_LAYOUT_5POINT1_BACK), (std::pair<int32_t, uint32_t>(6, 0x3Fu)));
  // The way back for a high bit: layout bit 35 becomes mask bit 24.
  EXPECT_EQ(LayoutToChannelMask(AV_CH_LOW_FREQUENCY_2).second, 1u << 24);
}

TEST_F(FFAudio, ConverterDoublesTheRate) {
  TAudioFormat in{22050, 16, skSigned, 2, kStereoMask};
  TAudioFormat out{44100, 16, skSigned, 2, kStereoMask};
  Ref<TMemoryStream> stream = StreamOf(showwriter::MakeWav(WavTone{22050, 2, 100}));
  Ref<TAudioSource> source = CreateAudioSource(stream.Get(), u"t.wav", false, 0);
  ASSERT_TRUE(source);
  // The ratio and block sizes below hold for a 22050 Hz source only, so the reader's format is
  // confirmed first.
  ASSERT_TRUE(FormatsEqual(source->Format, in));
  Ref<TAudioSource> converted = CreateFFMpegAudioConverter(source.Get(), out);
  ASSERT_TRUE(converted);
  auto* c = dynamic_cast<TFFMpegAudioConverter*>(converted.Get());
  ASSERT_TRUE(c);
  // 22050 to 44100 reduces to 1:2, so 512 input frames give 1024 output frames. A 16-bit stereo
  // frame has 4 bytes, hence the factors below.
  EXPECT_EQ(c->RateNum, 1);
  EXPECT_EQ(c->RateDen, 2);
  EXPECT_EQ(c->InBytes, 512 * 4);
  EXPECT_EQ(c->OutBytes, 1024 * 4);
  // 2205 frames in: five blocks, the last one completed with silence.
  std::vector<uint8_t> buffer(1 << 16);
  int64_t total = 0;
  for (int32_t n; (n = converted->ReadData(TWriteBuffer(buffer.data(), buffer.size()), int32_t(buffer.size()))) > 0;)
    total += n;
  // The lower bound is 4400 frames less one output block, which allows for samples the resampler
  // holds back. The upper bound is five full blocks, 20480 bytes.
  EXPECT_GE(total, int64_t(4400) * 4 - 1024 * 4);
  EXPECT_LE(total, int64_t(5) * 1024 * 4);

  TAudioFormat planar = out;
  // Planar output is refused although the rate and width are fine. A null source is refused too,
  // and in both cases the caller gets null.
  planar.SampleKind |= skPlanar;
  EXPECT_FALSE(CreateFFMpegAudioConverter(source.Get(), planar));
  EXPECT_FALSE(CreateFFMpegAudioConverter(nullptr, out));
}

// A format the resampler has no sample format for: the context cannot be
// made, the text is logged and the caller gets no converter.
TEST_F(FFAudio, ConverterWithoutAContextAnswersNil) {
  // Declared first and so destroyed last: the source and stream are released while the capture is
  // still in place.
  LogCapture log;
  Ref<TMemoryStream> stream = StreamOf(showwriter::MakeWav(WavTone{22050, 2, 100}));
  Ref<TAudioSource> source = CreateAudioSource(stream.Get(), u"t.wav", false, 0);
  ASSERT_TRUE(source);
  const TAudioFormat packed24{44100, 24, skSigned, 2, kStereoMask};
  Ref<TAudioSource> converted;
  // The failure has to be handled inside the function. An exception that reached the caller would
  // end the test here.
  EXPECT_NO_THROW(converted = CreateFFMpegAudioConverter(source.Get(), packed24));
  EXPECT_FALSE(converted);
  // Exactly one line also means that opening the source before it logged nothing.
  ASSERT_EQ(gLogged.size(), 1u);
  EXPECT_NE(gLogged[0].find(u"Cannot initialize audio resample context."), String::npos) << U8(gLogged[0]);
}

TEST_F(FFAudio, SourceLinksChooseTheirReader) {
  // These calls build the chain of readers in the global hooks. The cases below then check which
  // link answers for each name and content.
  InitAudioSource();
  InitFFMpegAudioSource();
  InitMpg123Decoder();
  InitMpeg123AudioSource();
  struct Case {
    const char16_t* name;
    Bytes bytes;
    bool viaFFMpeg;
  };
  const WavTone tone{44100, 2, 1000};
  const std::vector<Case> cases = {
      {u"x.ogg", Encode(tone, "libvorbis", "ogg"), true},
      {u"x.mp3", showwriter::MakeMp3Tone(tone), false},
      {u"x.wav", showwriter::MakeWav(tone), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    Ref<TMemoryStream> stream = StreamOf(c.bytes);
    Ref<TAudioSource> source = CreateAudioSource(stream.Get(), c.name, false, 0);
    ASSERT_TRUE(source);
    // The cast tells FFmpeg's source from the others. The WAV case expects it too, so FFmpeg's
    // link is asked before the built-in WAV reader.
    EXPECT_EQ(dynamic_cast<TFFMpegAudioSource*>(source.Get()) != nullptr, c.viaFFMpeg);
    // Compressed files may be a little longer than the tone because of codec padding, hence the 60
    // ms.
    EXPECT_NEAR(source->LengthMs, 1000.0, 60.0);
    std::vector<uint8_t> buffer(8192);
    EXPECT_GT(source->ReadData(TWriteBuffer(buffer.data(), buffer.size()), int32_t(buffer.size())), 0);
  }
  // A start beyond the duration is refused by FFmpeg's link.
  Ref<TMemoryStream> stream = StreamOf(Encode(tone, "libvorbis", "ogg"));
  // The link is called directly, so the null is its own answer and not that of a later reader. The
  // start of 5000 ms lies beyond the 1000 ms tone.
  EXPECT_FALSE(CreateFFMpegAudioSource(stream.Get(), u"x.ogg", false, 5000));
}

// The 53-byte WAV the fuzzer found: 4354 channels at 721,577,472 Hz, which
// the WAV reader refuses and FFmpeg opens.
const Bytes kHugeRateWav = {0x52, 0x49, 0x46, 0x46, 0x3c, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6d,
                            0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x11, 0x00, 0x66, 0x02, 0x2b,
                            0x00, 0x10, 0x00, 0x01, 0x18, 0x00, 0x06, 0x00, 0x64, 0x61, 0x74, 0x61, 0x18, 0x00,
                            0x00, 0xf9, 0xff, 0x7f, 0x01, 0x00, 0x2b, 0x02, 0x00, 0x00, 0x7a};

// The output's byte rate at the file's own rate is counted in 64 bits.
TEST_F(FFAudio, ByteRateOfAHugeRateIsExact) {
  Ref<TMemoryStream> stream = StreamOf(kHugeRateWav);
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  ASSERT_TRUE(audio->Open(stream.Get(), u"x.wav", true));
  EXPECT_EQ(audio->SampleRate, 721577472);
  // Two channels of two bytes give 2,886,309,888 bytes a second, more than a signed 32-bit value
  // holds. The factor is 2 and not 4354 because the output is stereo.
  EXPECT_EQ(audio->BytesPerSecond, int64_t(2) * 721577472 * 2);
}

// A rate the WAV reader refuses is refused by FFmpeg's link as well, so no
// reader makes a source of it; the WAV reader's highest rate still plays.
TEST_F(FFAudio, RatesTheWavReaderRefusesAreRefusedByEveryLink) {
  InitAudioSource();
  InitFFMpegAudioSource();
  InitMpg123Decoder();
  InitMpeg123AudioSource();
  // 20 ms of 16-bit samples at the rate.
  auto wav = [](uint32_t Rate, uint16_t Channels) {
    // A fiftieth of the rate is 20 ms, so 768,000 Hz in stereo gives 15,360 frames or 30,720
    // values.
    std::vector<int32_t> values(size_t(Rate / 50) * Channels);
    // A sawtooth from -10000 to 9900 that repeats every 200 values.
    for (size_t i = 0; i < values.size(); ++i) values[i] = int32_t(i % 200) * 100 - 10000;
    return showwriter::MakeRawWav(
        showwriter::RawWav::For(Rate, Channels, 16, showwriter::WavSamples(16, values)));
  };
  const struct {
    const char* What;
    Bytes Data;
    bool Accepted;
  } cases[] = {
      {"found by the fuzzer", kHugeRateWav, false},
      {"800 kHz", wav(800000, 2), false},
      {"800 kHz mono", wav(800000, 1), false},
      {"768 kHz", wav(kMaxWavSampleRate, 2), true},
  };
  for (const auto& c : cases) {
    // The name decides which links take an interest, so each file is also offered as .mp3. A
    // refused rate must not get through by another route.
    for (const char16_t* name : {u"x.wav", u"x.mp3"}) {
      Ref<TMemoryStream> stream = StreamOf(c.Data);
      Ref<TAudioSource> source = CreateAudioSource(stream.Get(), name, false, 0);
      EXPECT_EQ(bool(source), c.Accepted) << c.What;
      if (!source) continue;
      // The one accepted case is made at kMaxWavSampleRate, so a constant can be compared for
      // every source that gets this far.
      EXPECT_EQ(source->Format.SampleRate, kMaxWavSampleRate) << c.What;
      std::vector<uint8_t> buffer(4096);
      EXPECT_GT(source->ReadData(TWriteBuffer(buffer.data(), buffer.size()), int32_t(buffer.size())), 0) << c.What;
    }
  }
}

// FLAC whose header gives no sample count: FFmpeg knows no duration, and the
// link leaves the file to the next reader.
TEST_F(FFAudio, ContainerWithoutADurationIsRefused) {
  Bytes flac = Encode(WavTone{44100, 2, 1000}, "flac", "flac");
  // "fLaC", the block header, then STREAMINFO: the 36-bit sample count ends
  // at byte 26.
  ASSERT_GT(flac.size(), 26u);
  // STREAMINFO starts at byte 8, and the count fills the low half of byte 21 and bytes 22 to 25.
  // The high half of byte 21 belongs to the bits per sample and must stay. A count of zero means
  // unknown in FLAC.
  flac[21] &= 0xF0;
  for (size_t i = 22; i < 26; ++i) flac[i] = 0;
  Ref<TMemoryStream> probe = StreamOf(flac);
  Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
  // The file itself opens. It is the link that turns it down, because of the missing duration.
  ASSERT_TRUE(audio->Open(probe.Get(), u"x.flac", true));
  EXPECT_EQ(audio->Duration, -1);
  Ref<TMemoryStream> stream = StreamOf(flac);
  stream->SetPosition(0);
  EXPECT_FALSE(CreateFFMpegAudioSource(stream.Get(), u"x.flac", false, 0));
  // The refusing link leaves the stream at the start, so the next reader sees the file from its
  // first byte.
  EXPECT_EQ(stream->GetPosition(), 0);
}

// Without the libraries ".wav" falls through to the built-in reader.
TEST_F(FFAudio, WavWithoutTheLibrariesUsesTheBuiltInReader) {
  InitAudioSource();
  InitFFMpegAudioSource();
  // The libraries loaded in SetUp have to be dropped before the fake can matter, since it acts on
  // new loads. It answers true to every name and so refuses them all.
  ForgetMediaLibraries();
  os::test::SetDynLibFake([](os::LPCWSTR) { return true; }, nullptr);
  Ref<TMemoryStream> stream = StreamOf(showwriter::MakeWav(WavTone{44100, 2, 500}));
  Ref<TAudioSource> source = CreateAudioSource(stream.Get(), u"x.wav", false, 0);
  ASSERT_TRUE(source);
  EXPECT_TRUE(dynamic_cast<TWavAudioSource*>(source.Get()));
  // Confirms that the built-in reader was chosen because loading failed. It also makes TearDown
  // drop the failed state.
  EXPECT_FALSE(FFMpegLoaded);
}

}  // namespace
