// Video decoding and the video-file frame source over clips made by the
// show writer: frame accuracy of stepping and seeking, formats that go
// through the scaler, stream descriptions, streams that change size, the
// hardware permits and decoder threads, and the factory's stream ownership.
// The hardware device can never be made here, so every clip decodes in
// software whatever the machine offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "media/FFMpegDll2.h"
#include "media/video/FFMpegVideoSource2.h"
#include "tests/common/LogCapture.h"
#include "tests/common/PictureBudgetScope.h"
#include "tests/media/AudioTestUtils.h"
#include "tests/render3d/MemoryYUVImage.h"
#include "tools/showwriter/swVideo.h"

namespace {

using showwriter::Bytes;
using showwriter::VideoClip;

// Fails without writing to the device pointer, so a caller has nothing to free and can go by the
// negative result alone.
int FailingDeviceCreate(AVBufferRef** /*Device*/, AVHWDeviceType /*Type*/) { return AVERROR(ENODEV); }
// Set before any test loads the libraries.
const bool gNoHardwareDevice = (HWDeviceCreate = FailingDeviceCreate, true);

// 100 frames at 25 fps, luma 2 x N, a key frame every 25.
VideoClip Clip(const char* Encoder, const char* Muxer) {
  // Size, frame count, rate and key frame spacing stay at the defaults of VideoClip; the tests
  // below count on 64 x 48 and 100 frames. The brightest frame, 99, has luma 198, which still fits
  // eight bits.
  VideoClip c;
  c.encoder = Encoder;
  c.muxer = Muxer;
  // The other encoders used here run without this flag, so tests over mpeg4 clips allow a wider
  // luma tolerance.
  c.lossless = c.encoder == "libx264";
  return c;
}

// Encoded on first use and then shared by reference among the tests, which wrap the bytes in a
// stream of their own.
const Bytes& LosslessClip() {
  static const Bytes bytes = showwriter::EncodeVideo(Clip("libx264", "mp4"));
  return bytes;
}

// The false passed to Create leaves the stream with the caller, so the stream has to outlive the
// source. The tests declare the stream first, which makes it go last.
Ref<TVideoSource2> SourceOf(TStream* Stream, const String& Name = u"clip.mp4", bool UseHW = false,
                            bool MultiThreaded = false) {
  return TVideoSource2::Create(Stream, false, Name, UseHW, MultiThreaded);
}

// The current frame's luma mean through a three-plane image of W x H.
double ShownLuma(TVideoSource2* Source, int W, int H) {
  // The image takes the size the test wants to see, not the size of the decoded frame, so a frame
  // of another size has to be scaled to fill it.
  Ref<TMemoryYUVImage> image = New<TMemoryYUVImage>(W, H, TYUVLayout::Planar);
  if (!Source->GetFrameYUV(image.Get())) return -1.0;
  EXPECT_EQ(image->Faults, 0);
  // One call must finish exactly one update; a second would mean that the planes were written
  // twice for one frame.
  EXPECT_EQ(image->Updates, 1);
  return image->LumaMean();
}

// Puts back the global hooks that tests replace. The saved values are member initialisers, and
// GoogleTest constructs a new fixture for each test, so they are taken before SetUp and before the
// test body can change a hook.
class VideoDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gNoHardwareDevice);
    ASSERT_TRUE(InitFFMpeg());
    // Shows that the failing device function was in place when the libraries were loaded. With a
    // real device the permit and fallback tests would depend on the machine.
    ASSERT_FALSE(HWDeviceReady);
  }
  void TearDown() override {
    VideoCPUCount = SavedCPUCount;
    // Reset to null instead of to a saved value: no hook is the state the other tests expect.
    VideoStreamInfoHook = nullptr;
    CreateFrameSourceHook = SavedFactory;
    FrameSourceFilterHook = SavedFilter;
  }
  TCPUCountProc SavedCPUCount = VideoCPUCount;
  TCreateFrameSourceHook SavedFactory = CreateFrameSourceHook;
  TFrameSourceFilterHook SavedFilter = FrameSourceFilterHook;
};

TEST_F(VideoDecode, LosslessClipIsFrameAccurate) {
  Ref<TMemoryStream> stream = audiotest::StreamOf(LosslessClip());
  Ref<TVideoSource2> source = SourceOf(stream.Get());
  ASSERT_TRUE(source->Video);
  EXPECT_EQ(source->Video->FrameCount, 100);
  EXPECT_EQ(source->Params.FrameCount, 100);
  EXPECT_DOUBLE_EQ(source->Params.FrameRate, 25.0);
  EXPECT_EQ(source->Params.CodecName, u"H264");
  EXPECT_EQ(source->Params.Width, 64);
  EXPECT_FALSE(source->IsHardwareDecoding());
  // A reference, not a copy: the loop below reads the live counter before and after a move.
  const int32_t& seeks = source->Video->Stream->SeekCount;

  // Far moves seek, moves of one or two frames step forward.
  struct Move {
    int32_t index;
    bool seeks;
  };
  // Steps are taken for one or two frames ahead: 50 to 51, 51 to 52 and 60 to 62. Going back from
  // 52 to 50 seeks, and so does going from 50 to 53, three frames ahead, which pins the limit
  // between two and three.
  const Move moves[] = {{50, true}, {51, false}, {52, false}, {50, true}, {53, true}, {60, true}, {62, false}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.index);
    const int32_t before = seeks;
    ASSERT_TRUE(source->GotoFrame(m.index));
    EXPECT_EQ(seeks - before, m.seeks ? 1 : 0);
    EXPECT_EQ(source->CurrentFrame, m.index);
    // Times are in microseconds and a frame lasts 40,000 of them at 25 fps, so frame 53 starts at
    // 2,120,000.
    EXPECT_EQ(source->Video->FramePts, int64_t(m.index) * 40000);
    // Neighbouring frames differ by 2 in luma, so a tolerance of 1 tells a frame from the one
    // before or after it.
    EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 2.0 * m.index, 1.0);
  }

  // Every frame in order from the start.
  ASSERT_TRUE(source->GotoFrame(0));
  // The first pass asks for frame 0 again while it is already current; that must succeed and leave
  // the same picture.
  for (int32_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(source->GotoFrame(i)) << i;
    EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 2.0 * i, 1.0) << i;
  }

  // Past the end: the last frame, and later requests stay there.
  ASSERT_TRUE(source->GotoFrame(500));
  // The limit is learnt by running into the end. Going back to 10 must still work afterwards, and
  // 200 is then held to 99.
  EXPECT_EQ(source->LastFrameLimit, 99);
  EXPECT_EQ(source->CurrentFrame, 99);
  EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 198.0, 1.0);
  ASSERT_TRUE(source->GotoFrame(10));
  EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 20.0, 1.0);
  ASSERT_TRUE(source->GotoFrame(200));
  EXPECT_EQ(source->CurrentFrame, 99);
  EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 198.0, 1.0);
}

TEST_F(VideoDecode, ScaledFormatsKeepTheirLuma) {
  struct Case {
    const char* name;
    VideoClip clip;
    const char16_t* formatName;
    const char16_t* codecName;
  };
  // Ten-bit samples cannot be copied into the eight-bit planes as they are, so this clip has to
  // pass through a conversion.
  VideoClip ffv1 = Clip("ffv1", "matroska");
  ffv1.pixelFormat = "yuv420p10le";
  const Case cases[] = {
      {"MPEG-4 part 2", Clip("mpeg4", "mp4"), u"YUV420P", u"MPEG4"},
      {"FFV1 10 bits", ffv1, u"YUV420P10LE", u"OTHER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::EncodeVideo(c.clip));
    Ref<TVideoSource2> source = SourceOf(stream.Get(), u"clip");
    ASSERT_TRUE(source->Video);
    EXPECT_EQ(source->Params.CodecName, c.codecName);
    String name;
    source->GetPixelFormatName(name);
    EXPECT_EQ(name, c.formatName);
    // Covers the start with single steps, then jumps to 30 and 77, which lie past the key frames
    // at 25 and 75 and need the frames between decoded first, then the last frame.
    for (int32_t i : {0, 1, 2, 30, 77, 99}) {
      ASSERT_TRUE(source->GotoFrame(i)) << i;
      // Twice the tolerance of the lossless clip, since MPEG-4 part 2 is coded with loss and the
      // ten-bit samples are reduced to eight.
      EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 2.0 * i, 2.0) << i;
    }
  }
}

TEST_F(VideoDecode, PixelFormatNames) {
  Ref<TMemoryStream> stream = audiotest::StreamOf(LosslessClip());
  Ref<TVideoSource2> source = SourceOf(stream.Get());
  ASSERT_TRUE(source->Video);
  struct Case {
    int32_t format;
    const char16_t* name;
  };
  // The number in the fallback name is the value of the format constant: AV_PIX_FMT_RGB24 is 2.
  // The value -1 is FFmpeg's mark for no format and has a name of its own.
  const Case cases[] = {{-1, u"None"},
                        {AV_PIX_FMT_YUV420P, u"YUV420P"},
                        {AV_PIX_FMT_YUVJ420P, u"YUVJ420P"},
                        {AV_PIX_FMT_NV12, u"NV12"},
                        {AV_PIX_FMT_YUV420P10LE, u"YUV420P10LE"},
                        {AV_PIX_FMT_RGB24, u"Unknown #2"}};
  for (const Case& c : cases) {
    // The field is overwritten directly and no frame is decoded afterwards, so the false format
    // reaches nothing but the name lookup.
    source->Video->PixelFormat = c.format;
    String name;
    source->GetPixelFormatName(name);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(VideoDecode, VideoAfterAudioStreamYieldsEveryFrame) {
  VideoClip clip = Clip("libx264", "mp4");
  clip.audioFirst = true;
  Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::EncodeVideo(clip));
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  ASSERT_TRUE(video->Open(stream.Get(), u"clip.mp4"));
  // The audio is stream 0. An index taken for granted as 0 would feed audio packets to the video
  // decoder.
  EXPECT_EQ(video->FirstVideoStream, 1);
  int32_t frames = 0;
  // DecodeFrame also returns false on errors, so the frame count and EOFReached after the loop are
  // what prove that it ran to the end. The count of 100 includes frames the decoder was still
  // holding back when the data ran out.
  while (video->DecodeFrame(TFFMpegVideo::kPresentNext)) {
    ASSERT_TRUE(video->OutFrame);
    EXPECT_EQ(video->FramePts, int64_t(frames) * 40000);
    ++frames;
  }
  EXPECT_EQ(frames, 100);
  EXPECT_TRUE(video->EOFReached);
}

TEST_F(VideoDecode, StreamChangingSizeIsScaledIntoTheImage) {
  VideoClip big = Clip("libx264", "mpegts");
  big.width = 320;
  big.height = 240;
  big.frames = 25;
  VideoClip small = big;
  small.width = 160;
  small.height = 120;
  // The second clip goes on with the numbering of the first: its first picture is frame 25 with
  // luma 50, so one formula covers both halves.
  small.firstFrame = 25;
  Bytes joined = showwriter::EncodeVideo(big);
  const Bytes tail = showwriter::EncodeVideo(small);
  // An MPEG transport stream has no file header or index that covers the whole, so two of them
  // joined byte by byte read as one stream.
  joined.insert(joined.end(), tail.begin(), tail.end());
  Ref<TMemoryStream> stream = audiotest::StreamOf(joined);
  Ref<TVideoSource2> source = SourceOf(stream.Get(), u"clip.ts");
  ASSERT_TRUE(source->Video);
  EXPECT_EQ(source->Params.Width, 320);
  for (int32_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(source->GotoFrame(i)) << i;
    // Video->Width follows the frame just decoded and drops to 160 at frame 25, while the image
    // and the bitmap keep the 320 x 240 the source reported on opening. The later frames are
    // therefore scaled up.
    EXPECT_EQ(source->Video->Width, i < 25 ? 320 : 160) << i;
    EXPECT_NEAR(ShownLuma(source.Get(), 320, 240), 2.0 * i, 1.0) << i;
    Ref<TBitmap> bitmap = CreateSysBitmap(320, 240, pfR8G8B8);
    EXPECT_TRUE(source->GetFrameBitmap(bitmap.Get())) << i;
  }
}

// FFmpeg's own complaints about a damaged file reach the process log, never
// the error output.
TEST_F(VideoDecode, DamagedFileMessagesGoToTheLogOnly) {
  // A file-type box announcing a movie whose description never comes.
  const Bytes damaged = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                         0, 0, 2, 0,    'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  // The box gives its length as 0x18, which is 24, exactly the bytes present. The demuxer reads
  // one complete box and then meets the end of the data.
  Ref<TMemoryStream> stream = audiotest::StreamOf(damaged);
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  // Both captures have to start before Open, which is where the messages arise.
  testlog::LogCapture log;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(video->Open(stream.Get(), u"clip.mp4"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::vector<String> lines = testlog::LoggedLines();
  // FFmpeg may log more than this line, so the test looks for the one message and does not compare
  // the whole log.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const String& l) { return l.find(u"moov atom not found") != String::npos; }));
}

TEST_F(VideoDecode, CoverPictureIsNoVideoStream) {
  testlog::LogCapture log;
  Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::MakeMp3WithCover());
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  // Opening succeeds although there is nothing to play; the lack of a video stream shows in the
  // index -1 and the count 0.
  ASSERT_TRUE(video->Open(stream.Get(), u"song.mp3"));
  // FFmpeg presents the cover as a stream beside the audio, hence at least two streams, but it
  // must not be picked as video.
  EXPECT_GE(video->StreamCount, 2);
  EXPECT_EQ(video->FirstVideoStream, -1);
  EXPECT_EQ(video->VideoStreamCount, 0);
  // Counts afresh on each call, so the same check serves after Open, which logs the line once, and
  // after DecodeFrame, which logs it again.
  auto noVideoLines = [] {
    return std::count(testlog::gLogged.begin(), testlog::gLogged.end(), String(u"ffmpeg: no video stream."));
  };
  EXPECT_EQ(noVideoLines(), 1);
  EXPECT_FALSE(video->DecodeFrame(TFFMpegVideo::kPresentNext));
  EXPECT_EQ(noVideoLines(), 2);
  EXPECT_EQ(video->Info.Width, -1);
  EXPECT_EQ(video->FrameCount, 0);
}

TEST_F(VideoDecode, InterlacedFieldRateBecomesFrameRate) {
  VideoClip clip = Clip("mpeg2video", "matroska");
  clip.width = 64;
  clip.height = 64;
  clip.rateNum = 50;
  clip.frames = 20;
  clip.gop = 10;
  clip.interlaced = true;
  Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::EncodeVideo(clip));
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  ASSERT_TRUE(video->Open(stream.Get(), u"clip.mkv"));
  // Before a frame is decoded the values are those of the container, 50 a second and 20 frames.
  // The first decoded frame reveals the interlacing, and both are then halved, to 25 and 10.
  EXPECT_EQ(video->Info.FrameRate.num, 50);
  EXPECT_EQ(video->FrameCount, 20);
  ASSERT_TRUE(video->DecodeFrame(TFFMpegVideo::kPresentNext));
  EXPECT_TRUE(video->Interlaced);
  EXPECT_TRUE(video->TopFieldFirst);
  EXPECT_EQ(video->Info.FrameRate.num, 25);
  EXPECT_EQ(video->Info.FrameRate.den, 1);
  EXPECT_EQ(video->FrameCount, 10);
  // Once only.
  ASSERT_TRUE(video->DecodeFrame(TFFMpegVideo::kPresentNext));
  // A second halving would give 5.
  EXPECT_EQ(video->FrameCount, 10);
}

TEST_F(VideoDecode, DisplayMatrixGivesClockwiseRotation) {
  for (double written : {90.0, -90.0}) {
    SCOPED_TRACE(written);
    VideoClip clip = Clip("mpeg4", "mp4");
    clip.frames = 5;
    clip.rotation = written;
    Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::EncodeVideo(clip));
    Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
    ASSERT_TRUE(video->Open(stream.Get(), u"clip.mp4"));
    size_t size = 0;
    // The expected value is worked out from the matrix as stored in the file, not from the angle
    // asked of the writer, so the test does not hang on the sign convention used when writing.
    const uint8_t* matrix = ff::av_stream_get_side_data(video->Stream->FormatCtx->streams[video->FirstVideoStream],
                                                        AV_PKT_DATA_DISPLAYMATRIX, &size);
    ASSERT_NE(matrix, nullptr);
    const double read = ff::av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    ASSERT_NEAR(std::fabs(read), 90.0, 0.01);
    // FFmpeg's angle runs counterclockwise and Info.Rotation clockwise: a matrix read as 90
    // becomes 270, and one read as -90 becomes 90.
    EXPECT_EQ(video->Info.Rotation, read > 0 ? 270 : 90);
  }
  Ref<TMemoryStream> plain = audiotest::StreamOf(LosslessClip());
  Ref<TVideoSource2> source = SourceOf(plain.Get());
  EXPECT_EQ(source->Params.Rotation, 0);
}

TEST_F(VideoDecode, DisplayAspectGivesTheAspectKind) {
  struct Case {
    int Width, Height;
    uint8_t Kind;  // 1 for 4:3, 2 for 16:9
  };
  // 64:36 reduces to 16:9 and 64:48 to 4:3; a square picture is neither and gets kind 0.
  for (const Case& c : {Case{64, 36, 2}, Case{64, 48, 1}, Case{64, 64, 0}}) {
    // Packs both sides into one number for the failure trace: 64 x 36 shows as 64036.
    SCOPED_TRACE(c.Width * 1000 + c.Height);
    VideoClip clip = Clip("libx264", "mp4");
    clip.width = c.Width;
    clip.height = c.Height;
    clip.frames = 2;
    Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::EncodeVideo(clip));
    Ref<TVideoSource2> source = SourceOf(stream.Get());
    ASSERT_TRUE(source->Video);
    // The kind is a uint8_t, which GoogleTest would print as a character without the cast.
    EXPECT_EQ(int(source->Params.AspectKind), int(c.Kind));
  }
}

TEST(VideoStreamRules, RotationAndTimeBase) {
  struct Angle {
    double angle;
    int32_t rotation;
  };
  // The fraction is cut towards zero and the sense of turning reversed: 45.7 becomes 45 and then
  // 360 - 45 = 315, and -45.7 becomes 45. Whole turns vanish, as -720.5 shows, and an angle that
  // is not a number counts as no rotation.
  const Angle angles[] = {{90.0, 270},  {-90.0, 90},  {0.0, 0},    {180.0, 180}, {-180.0, 180},
                          {45.7, 315},  {-45.7, 45},  {360.0, 0},  {-720.5, 0},  {std::nan(""), 0}};
  for (const Angle& a : angles) EXPECT_EQ(RotationOfAngle(a.angle), a.rotation) << a.angle;
  struct Base {
    AVRational in, out;
  };
  // A zero denominator takes the value of the numerator, or 1 when that is zero too, so later
  // divisions are defined. The numerator stays as it was, and a usable base such as 1/25 is left
  // alone.
  const Base bases[] = {{{1, 0}, {1, 1}}, {{0, 0}, {0, 1}}, {{90000, 0}, {90000, 90000}}, {{1, 25}, {1, 25}}};
  for (const Base& b : bases) {
    AVRational t = b.in;
    RepairTimeBase(t);
    EXPECT_EQ(t.num, b.out.num);
    EXPECT_EQ(t.den, b.out.den);
  }
}

// A frame without a pts takes its own reordered time when the last packet
// has no dts, the packet's dts when it has one, else the packet's pts.
TEST(VideoStreamRules, TimeOfAFrameWithoutPts) {
  // FFmpeg's mark for a missing time is a value of its own, so a time of 0 still counts as set.
  constexpr int64_t none = AV_NOPTS_VALUE;
  struct Case {
    const char* name;
    int64_t reordered, dts, pts, time;
  };
  // The three times differ, so the result shows which one was chosen. With none of them set the
  // mark itself comes back, and the caller still has to deal with it.
  const Case cases[] = {
      {"no dts: the frame's reordered time", 300, none, 500, 300},
      {"no dts, no packet: the frame's reordered time", 300, none, none, 300},
      {"no dts, no reordered time: the packet's pts", none, none, 500, 500},
      {"the packet's dts first", 300, 400, 500, 400},
      {"the packet's dts, no reordered time", none, 400, 500, 400},
      {"nothing set", none, none, none, none},
  };
  for (const Case& c : cases) EXPECT_EQ(UntimedFrameTime(c.reordered, c.dts, c.pts), c.time) << c.name;
}

TEST_F(VideoDecode, CopyFrameToBitmapWantsTheFrameSize) {
  Ref<TMemoryStream> stream = audiotest::StreamOf(LosslessClip());
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  ASSERT_TRUE(video->Open(stream.Get(), u"clip.mp4"));
  ASSERT_TRUE(video->DecodeFrame(TFFMpegVideo::kPresentNext));
  // Wrong in width only, 32 instead of 64. The rows are filled with a pattern first, so the count
  // below proves that a refused copy wrote no pixel.
  Ref<TSysBitmap> other = CreateSysBitmap(32, 48, pfR8G8B8);
  for (int y = 0; y < 48; ++y) std::memset(other->Rows[size_t(y)], 0x5A, 32 * 3);
  EXPECT_FALSE(video->CopyFrameToBitmap(other.Get()));
  for (int y = 0; y < 48; ++y)
    EXPECT_EQ(std::count(other->Rows[size_t(y)], other->Rows[size_t(y)] + 32 * 3, 0x5A), 32 * 3) << y;
  // Four bytes a pixel instead of three: the size must match, the bitmap's format may differ.
  Ref<TBitmap> same = CreateSysBitmap(64, 48, pfA8R8G8B8);
  EXPECT_TRUE(video->CopyFrameToBitmap(same.Get()));
}

TEST_F(VideoDecode, HardwarePermitsAndThreads) {
  // The counter is shared by the whole process, so a permit left over from another test would
  // upset the counts below.
  ASSERT_EQ(HWDecoders.load(), 0);
  VideoClip clip = Clip("libx264", "mp4");
  // 1280 x 720 at 50 fps makes 46,080,000 pixels a second, enough to ask for a permit; the same
  // clip at 25 fps makes half of that and is not.
  clip.width = 1280;
  clip.height = 720;
  clip.frames = 3;
  clip.rateNum = 50;
  const Bytes fast = showwriter::EncodeVideo(clip);
  clip.rateNum = 25;
  const Bytes slow = showwriter::EncodeVideo(clip);
  {
    // Ten permits; the eleventh source decodes in software.
    std::vector<Ref<TMemoryStream>> streams;
    // Declared after the streams and so destroyed before them, as the sources do not own what they
    // read from.
    std::vector<Ref<TVideoSource2>> sources;
    for (int i = 0; i < 11; ++i) {
      streams.push_back(audiotest::StreamOf(fast));
      sources.push_back(SourceOf(streams.back().Get(), u"clip.mp4", true));
      ASSERT_TRUE(sources.back()->Video);
      // No device exists here, so this tells who holds a permit; the frames themselves are still
      // decoded in software.
      EXPECT_EQ(sources.back()->IsHardwareDecoding(), i < 10) << i;
      EXPECT_TRUE(sources.back()->GotoFrame(1));
    }
    EXPECT_EQ(HWDecoders.load(), 10);
    // Letting go of one source must return its permit at once, not when the last source goes.
    sources[3] = nullptr;
    EXPECT_EQ(HWDecoders.load(), 9);
  }
  EXPECT_EQ(HWDecoders.load(), 0);
  {
    // 23,040,000 pixels a second are left to software.
    Ref<TMemoryStream> stream = audiotest::StreamOf(slow);
    Ref<TVideoSource2> source = SourceOf(stream.Get(), u"clip.mp4", true);
    ASSERT_TRUE(source->Video);
    EXPECT_FALSE(source->IsHardwareDecoding());
    EXPECT_EQ(HWDecoders.load(), 0);
  }

  // Decoder threads.
  static int32_t cpus = 0;
  // The hook is a plain function pointer, so the lambda cannot capture; that is why the processor
  // count is a static variable.
  VideoCPUCount = [] { return cpus; };
  VideoClip mpeg4 = Clip("mpeg4", "mp4");
  mpeg4.frames = 3;
  const Bytes other = showwriter::EncodeVideo(mpeg4);
  struct Case {
    const Bytes* clip;
    int32_t cpus;
    bool multiThreaded;
    int32_t requested;
  };
  // Eight processors give 6 threads for H.264, while 4 and 16 give their full number. Without the
  // multi-threading flag, or with the MPEG-4 part 2 clip, one thread is asked for.
  const Case cases[] = {{&slow, 8, true, 6}, {&slow, 4, true, 4},  {&slow, 16, true, 16},
                        {&slow, 8, false, 1}, {&other, 8, true, 1}};
  for (const Case& c : cases) {
    cpus = c.cpus;
    Ref<TMemoryStream> stream = audiotest::StreamOf(*c.clip);
    Ref<TVideoSource2> source = SourceOf(stream.Get(), u"clip.mp4", false, c.multiThreaded);
    ASSERT_TRUE(source->Video);
    EXPECT_EQ(source->Video->RequestedThreads, c.requested) << c.cpus << " " << c.multiThreaded;
    // The request is kept as computed and the number used is capped at 8, so 16 processors show 16
    // requested and 8 used.
    EXPECT_EQ(source->Video->ThreadCount, std::min(c.requested, 8));
  }
}

TEST_F(VideoDecode, FailingHardwareMovesFallBackToSoftware) {
  ASSERT_EQ(HWDecoders.load(), 0);
  VideoClip clip = Clip("libx264", "mp4");
  clip.width = 1280;
  clip.height = 720;
  clip.frames = 4;
  clip.rateNum = 50;
  Ref<TMemoryStream> stream = audiotest::StreamOf(showwriter::EncodeVideo(clip));
  Ref<TVideoSource2> source = SourceOf(stream.Get(), u"clip.mp4", true);
  ASSERT_TRUE(source->Video);
  ASSERT_TRUE(source->IsHardwareDecoding());
  ASSERT_TRUE(source->OpenedOK);
  // The decoder goes away: every decode fails, short of the data's end.
  TFFPacketSlot& slot = source->Video->Stream->Slot;
  ff::avcodec_free_context(&slot.CodecCtx);
  // The video keeps a second pointer to the context just freed. It has to be cleared as well, or
  // the next decode would use freed memory.
  source->Video->CodecCtx = nullptr;
  testlog::LogCapture log;
  // This is the first counted failure, so the loop below starts at 2. The current frame becomes
  // -1, meaning that no frame is known to be shown.
  EXPECT_FALSE(source->GotoFrame(1));
  EXPECT_EQ(source->CurrentFrame, -1);
  for (int i = 2; i <= 5; ++i) {
    EXPECT_FALSE(source->GotoFrame(0)) << i;
    EXPECT_EQ(source->HWErrors, i);
  }
  EXPECT_TRUE(source->IsHardwareDecoding());
  // The sixth failure reopens in software and moves there.
  EXPECT_TRUE(source->GotoFrame(0));
  EXPECT_FALSE(source->IsHardwareDecoding());
  EXPECT_EQ(HWDecoders.load(), 0);
  EXPECT_EQ(source->CurrentFrame, 0);
  EXPECT_NEAR(ShownLuma(source.Get(), 1280, 720), 0.0, 1.0);
  const std::vector<String> expected = {u"ffmpeg. fHWErrors = 1", u"ffmpeg. fHWErrors = 2", u"ffmpeg. fHWErrors = 3",
                                        u"ffmpeg. fHWErrors = 4", u"ffmpeg. fHWErrors = 5", u"ffmpeg. fHWErrors = 6",
                                        u"ffmpeg. Fallback to software decoder"};
  std::vector<String> seen;
  for (const String& line : testlog::gLogged)
    if (line.starts_with(u"ffmpeg. ")) seen.push_back(line);
  EXPECT_EQ(seen, expected);
  ASSERT_TRUE(source->GotoFrame(3));
  EXPECT_NEAR(ShownLuma(source.Get(), 1280, 720), 6.0, 1.0);
}

TEST_F(VideoDecode, NoFrameRateSeeksToTheStart) {
  // The hook changes the description while the clip is opened, so it has to be set before the
  // source is made. TearDown removes it.
  VideoStreamInfoHook = [](TVideoStreamInfo& Info) { Info.FrameRate = AVRational{0, 1}; };
  Ref<TMemoryStream> stream = audiotest::StreamOf(LosslessClip());
  Ref<TVideoSource2> source = SourceOf(stream.Get());
  ASSERT_TRUE(source->Video);
  EXPECT_EQ(source->Params.FrameRate, 0.0);
  EXPECT_EQ(source->FramesPerUs, 0.0);
  EXPECT_EQ(source->Params.FrameCount, 0);
  const int32_t& seeks = source->Video->Stream->SeekCount;
  // Without a rate an index cannot be turned into a time, so each move seeks and lands on frame 0,
  // even the first one, which would otherwise be a single step.
  for (int32_t index : {1, 50, 2}) {
    const int32_t before = seeks;
    EXPECT_TRUE(source->GotoFrame(index));
    EXPECT_EQ(seeks - before, 1);
    EXPECT_EQ(source->Video->FramePts, 0);
    EXPECT_EQ(source->CurrentFrame, 0);
    EXPECT_NEAR(ShownLuma(source.Get(), 64, 48), 0.0, 1.0);
  }
}

bool RefuseAll(const String&) { return false; }

TEST_F(VideoDecode, FactoryStreamOwnership) {
  // Installs the factory in the global hook that CreateFrameSource goes through; TearDown puts the
  // former one back.
  InitFFMpegVideoSource2();
  EXPECT_EQ(CreateFrameSourceHook, &CreateVideoSource2);
  EXPECT_EQ(CreateFrameSource(nullptr, false, u"x.mp4", false, false), nullptr);
  const Bytes garbage(4000, 0x11);
  struct Case {
    const char* name;
    const Bytes* data;
    bool refused;
    bool owns;
    bool made;
    bool freed;
  };
  // An owned stream is freed when no source comes of it, whether through the filter or unreadable
  // data, and otherwise lives as long as the source. A stream that is not owned is left to the
  // caller in each case.
  const Case cases[] = {
      {"refused, owned", &LosslessClip(), true, true, false, true},
      {"refused, not owned", &LosslessClip(), true, false, false, false},
      {"unreadable, owned", &garbage, false, true, false, true},
      {"unreadable, not owned", &garbage, false, false, false, false},
      {"clip, owned", &LosslessClip(), false, true, true, false},
      {"clip, not owned", &LosslessClip(), false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSourceFilterHook = c.refused ? RefuseAll : nullptr;
    audiotest::gStreamDisposals = 0;
    Ref<audiotest::TCountedStream> stream = audiotest::StreamOf(*c.data);
    TStream* raw = stream.Get();
    // For an owned stream Detach hands the test's reference to the factory, so a disposal can come
    // only from there. Otherwise the local reference keeps the stream alive past the checks.
    Ref<TFrameSource> source = CreateFrameSource(c.owns ? stream.Detach() : raw, c.owns, u"clip.mp4", false, false);
    EXPECT_EQ(bool(source), c.made);
    EXPECT_EQ(audiotest::gStreamDisposals, c.freed ? 1 : 0);
    if (source) {
      EXPECT_TRUE(source->GotoFrame(3));
      source = nullptr;
      EXPECT_EQ(audiotest::gStreamDisposals, c.owns ? 1 : 0);
    }
  }
}

// A Motion JPEG clip of 10 flat frames of 1024 x 1024 at 5 fps in AVI.
const Bytes& MjpegClip() {
  static const Bytes bytes = [] {
    VideoClip c;
    c.encoder = "mjpeg";
    c.muxer = "avi";
    c.pixelFormat = "yuvj420p";
    c.width = c.height = 1024;
    c.rateNum = 5;
    c.frames = 10;
    // Each frame is a key frame, as Motion JPEG frames do not refer to one another; the clip's
    // charge thus has no share for reference frames.
    c.gop = 1;
    return showwriter::EncodeVideo(c);
  }();
  return bytes;
}

// What the clip holds while it plays: two decoder frames of 1024 x 1024 in
// 4:2:0 and two frame images of the same planes.
constexpr int64_t kMjpegFrame = 1024 * 1024 + 2 * 512 * 512;
// A frame takes 1,048,576 + 524,288 = 1,572,864 bytes, so the four come to 6,291,456.
constexpr int64_t kMjpegHeld = 2 * kMjpegFrame + 2 * kMjpegFrame;

// A clip is charged to the picture budget while it lives, before its first
// frame is decoded; one whose frames the budget cannot hold is refused with
// one line in the log, and nothing is decoded.
TEST_F(VideoDecode, ClipsAreChargedToThePictureBudget) {
  struct Case {
    const char* name;
    int64_t limit;  // 0: the machine's budget
    bool opens;
  };
  // The second limit, 4,194,304 bytes, is below the clip's 6,291,456. The third, 7,864,320, would
  // hold the clip and exactly one more frame and is still refused, so fitting the clip alone is
  // not enough.
  const Case cases[] = {
      {"held", 0, true},
      {"past the budget", 4 << 20, false},
      {"past the room left for a frame on its way", kMjpegHeld + kMjpegFrame, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPictureBudgetScope budget(c.limit, TPoint{});
    testlog::LogCapture log;
    // Taken after the budget scope is set up, and compared as a difference, so that charges
    // already standing do not matter.
    const int64_t before = PictureBudgetInUse();
    const int64_t refusedBefore = PictureChargesRefusedHere();
    Ref<TMemoryStream> stream = audiotest::StreamOf(MjpegClip());
    Ref<TVideoSource2> source = SourceOf(stream.Get(), u"huge.avi");
    EXPECT_EQ(source->Refused, !c.opens);
    EXPECT_EQ(PictureChargesRefusedHere() != refusedBefore, !c.opens);
    int lines = 0;
    for (const String& line : testlog::LoggedLines()) lines += line.starts_with(u"Video load error: huge.avi: ");
    if (!c.opens) {
      EXPECT_EQ(source->Video, nullptr);
      EXPECT_EQ(PictureBudgetInUse(), before);
      EXPECT_EQ(lines, 1);
      continue;
    }
    ASSERT_NE(source->Video, nullptr);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(ClipBytes(source->Video->Info, 1), kMjpegHeld);
    EXPECT_EQ(PictureBudgetInUse() - before, kMjpegHeld) << "the decoder's frames and the frame images";
    EXPECT_TRUE(source->GotoFrame(5));
    // The whole amount is charged on opening; decoding must not add to it.
    EXPECT_EQ(PictureBudgetInUse() - before, kMjpegHeld);
    source = nullptr;
    EXPECT_EQ(PictureBudgetInUse(), before) << "given back with the clip";
  }
}

// The formats the scaler brings into the planes through a buffer of the
// convertor's own, and the decoder's reference frames, are charged too.
TEST(VideoStreamRules, ClipBytesOfFormatsAndCodecs) {
  // This suite has no fixture to load the libraries, so the test does it before asking about pixel
  // formats.
  ASSERT_TRUE(InitFFMpeg());
  TVideoStreamInfo info;
  info.CodecId = AV_CODEC_ID_MJPEG;
  info.Width = 1000;  // not a whole number of the scaler's pixel groups
  info.Height = 1000;
  info.PixelFormat = AV_PIX_FMT_YUVJ444P;
  const int64_t planes = 2 * YUVImageBytes(1000, 1000, false);
  const int64_t yuv420 = 1000 * 1000 + 2 * 500 * 500;
  // Two decoder frames at three bytes a pixel make 6,000,000 bytes, the conversion buffer adds
  // 1,500,000, and the two frame images come on top.
  EXPECT_EQ(ClipBytes(info, 1), 2 * 3 * 1000 * 1000 + yuv420 + planes);
  info.Width = 1024;
  EXPECT_EQ(FrameConversionBytes(AV_PIX_FMT_YUVJ444P, 1024, 1000), 0) << "written straight into the planes";
  info.Width = 1000;
  info.CodecId = AV_CODEC_ID_H264;
  info.PixelFormat = AV_PIX_FMT_YUV420P;
  // H.264 adds its reference frames and, with four threads, four more frames. YUV420P needs no
  // conversion buffer even at this width.
  EXPECT_EQ(ClipBytes(info, 4), (2 + kReferenceFrames + 4) * yuv420 + planes);
  info.PixelFormat = -1;
  // An unknown format is reckoned at three bytes a pixel plus the conversion buffer, and a single
  // thread adds no frame.
  EXPECT_EQ(ClipBytes(info, 1), (2 + kReferenceFrames) * 3 * 1000 * 1000 + yuv420 + planes);
  info.HasAlpha = true;
  info.PixelFormat = AV_PIX_FMT_RGBA;
  // With alpha the image holds four bytes a pixel and both sides are rounded up from 1000 to 1008,
  // which gives 4,064,256 bytes.
  EXPECT_EQ(YUVImageBytes(1000, 1000, true), 1008 * 1008 * 4);
  EXPECT_EQ(ClipBytes(info, 1), (2 + kReferenceFrames) * 4 * 1000 * 1000 + 2 * 1008 * 1008 * 4);
  info.Width = 0;
  // A clip without a width is charged nothing, not even for its frame images.
  EXPECT_EQ(ClipBytes(info, 1), 0);
}

}  // namespace
