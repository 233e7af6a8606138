/*
 * Turns a stream into a video source that shows frames by index. Creation opens the decoder,
 * charges the clip to the picture budget and decodes the first frame, with one more try in
 * software when a hardware open fails. GotoFrame then moves the decoder, and GetFrameYUV and
 * GetFrameBitmap copy out whichever frame the last open or move left in Video. CurrentFrame
 * decides between stepping and seeking. Hardware permits are counted across all sources, and UseHW
 * marks that a source holds one.
 */
#include "media/video/FFMpegVideoSource2.h"

#include <algorithm>
#include <mutex>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/SysLock.h"

std::atomic<int32_t> HWDecoders{0};
TCPUCountProc VideoCPUCount = GetCPUCount;

namespace {

void LogText(const String& Text) { GetLog()->WriteLine(Text); }

// One of the hardware decoding permits, when one is left.
bool TakePermit() {
  // fetch_add answers the count before the addition: with 9 permits out the sum is 10 and still
  // allowed, with 10 out it is 11 and is taken back. Adding before checking keeps two threads from
  // both taking the last permit.
  if (HWDecoders.fetch_add(1) + 1 <= kMaxHWDecoders) return true;
  HWDecoders.fetch_sub(1);
  return false;
}

// Codecs whose frames stand alone: their decoder keeps no other frames.
bool IntraOnly(int32_t CodecId) {
  switch (CodecId) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_RAWVIDEO:
    case AV_CODEC_ID_PRORES:
    case AV_CODEC_ID_DNXHD:
    case AV_CODEC_ID_FFV1:
    case AV_CODEC_ID_HUFFYUV:
    case AV_CODEC_ID_FFVHUFF:
      return true;
    default:
      return false;
  }
}

int64_t MB(int64_t Bytes) { return (Bytes + (int64_t(1) << 20) - 1) >> 20; }

String CodecNameOf(int32_t CodecId) {
  switch (CodecId) {
    case AV_CODEC_ID_MPEG2VIDEO: return u"MPEG2";
    case AV_CODEC_ID_MPEG4: return u"MPEG4";
    case AV_CODEC_ID_H264: return u"H264";
    case AV_CODEC_ID_VP9: return u"VP9";
    case AV_CODEC_ID_HEVC: return u"HEVC";
    default: return u"OTHER";
  }
}

}  // namespace

int64_t ClipBytes(const TVideoStreamInfo& Info, int32_t Threads) {
  if (Info.Width < 1 || Info.Height < 1) return 0;
  // H264 with 6 threads counts 2 + 4 + 6 = 12 frames, MJPEG on one thread only 2.
  const int64_t frames =
      2 + (IntraOnly(Info.CodecId) ? 0 : kReferenceFrames) + (Threads > 1 ? int64_t(Threads) : 0);
  return frames * FrameBytes(Info.PixelFormat, Info.Width, Info.Height) +
         FrameConversionBytes(Info.PixelFormat, Info.Width, Info.Height) +
         2 * YUVImageBytes(Info.Width, Info.Height, Info.HasAlpha);
}

int64_t PassingFrameBytes(const TVideoStreamInfo& Info) {
  if (Info.Width < 1 || Info.Height < 1) return 0;
  return 2 * YUVImageBytes(Info.Width, Info.Height, Info.HasAlpha);
}

Ref<TVideoSource2> TVideoSource2::Create(TStream* AStream, bool AOwnsStream, const String& AFileName, bool AUseHW,
                                         bool AMultiThreaded) {
  // 1.
  KvAssert(AStream != nullptr);
  Ref<TVideoSource2> source = New<TVideoSource2>();
  // 2.
  source->FileName = AFileName;
  source->Stream = AStream;
  source->OwnsStream = AOwnsStream;
  source->StartPos = AStream->GetPosition();
  source->MultiThreaded = AMultiThreaded;
  // 3.
  source->UseHW = AUseHW && TakePermit();
  // 4. A failed hardware open is tried again in software.
  for (;;) {
    if (source->Open()) break;
    source->Video = nullptr;
    // Giving the permit back clears UseHW, so there is at most one retry. A clip refused by the
    // budget is not retried, as ClipBytes asks the same amount for software decoding.
    if (source->UseHW && !source->Refused) {
      source->ReleasePermit();
      source->Stream->SetPosition(source->StartPos);
      continue;
    }
    // No source is made: an owned stream is freed here, as nobody else
    // holds it.
    if (source->OwnsStream) Ref<TStream> released = Ref<TStream>::Adopt(source->Stream);
    source->Stream = nullptr;
    source->OwnsStream = false;
    break;
  }
  return source;
}

void TVideoSource2::Dispose() {
  YUVConvertor = nullptr;
  BitmapConvertor = nullptr;
  Video = nullptr;
  Charge.Release();
  if (OwnsStream && Stream) Ref<TStream> released = Ref<TStream>::Adopt(Stream);
  Stream = nullptr;
  OwnsStream = false;
  ReleasePermit();
  TFrameSource::Dispose();
}

void TVideoSource2::ReleasePermit() {
  // UseHW is cleared together with the count, so a later call, such as the one in Dispose after a
  // fallback, does not give back a second permit.
  if (!UseHW) return;
  HWDecoders.fetch_sub(1);
  UseHW = false;
}

bool TVideoSource2::Open() {
  // 1.
  OpenedOK = false;
  Video = TFFMpegVideo::Create();
  if (!Video->Open(Stream, FileName)) return false;
  // 2. Hardware only for the codecs and rates that need it.
  if (!Video->PreferHardwareDecoding()) ReleasePermit();
  // 3.
  Video->WantHW = UseHW;
  // 4.
  int32_t threads = 1;
  if (Video->CodecSupportsThreads() && MultiThreaded) threads = VideoCPUCount();
  if (threads == 8) threads = 6;
  // Must be set before ChargeClip, which reads it to work out how many frames the decoder holds.
  Video->RequestedThreads = threads;
  // 5. Nothing is decoded for a clip the budget cannot hold.
  if (!ChargeClip()) return false;
  CurrentFrame = -1;
  if (Video->DecodeFrame(TFFMpegVideo::kPresentNext) && Video->FrameReady) {
    CurrentFrame = 0;
    Params.Interlaced = Video->Interlaced;
    Params.TopFieldFirst = Video->TopFieldFirst;
    OpenedOK = Video->OutFrame != nullptr && Video->PixelFormat != -1;
  }
  // 6.
  const TVideoStreamInfo& info = Video->Info;
  Params.Width = info.Width;
  Params.Height = info.Height;
  Params.HasAlpha = info.HasAlpha;
  Params.Rotation = info.Rotation;
  Params.AspectKind = AspectKindOfClass(ClassifyAspect(info.DisplayAspectRatio));
  // A rate of 30000/1001 gives about 29.97 frames a second and 33366.67 µs a frame. A zero in
  // either part would divide by zero, so all three values become 0.
  if (info.FrameRate.num != 0 && info.FrameRate.den != 0) {
    Params.FrameRate = double(info.FrameRate.num) / double(info.FrameRate.den);
    FrameDurationUs = double(info.FrameRate.den) * 1000000.0 / double(info.FrameRate.num);
    FramesPerUs = 1.0 / FrameDurationUs;
  } else {
    Params.FrameRate = 0.0;
    FrameDurationUs = 0.0;
    FramesPerUs = 0.0;
  }
  Params.FrameRateNum = info.FrameRate.num;
  Params.FrameRateDen = info.FrameRate.den;
  Params.FrameCount = int32_t(uint32_t(uint64_t(Video->FrameCount)));
  Params.DurationMs = 0;
  Params.CodecName = CodecNameOf(info.CodecId);
  // 7.
  return OpenedOK;
}

bool TVideoSource2::ChargeClip() {
  // A reopen first gives its old charge back, so the clip does not compete with itself for room.
  Charge.Release();
  Refused = false;
  const TVideoStreamInfo& info = Video->Info;
  const int32_t threads = Video->CodecSupportsThreads() ? Video->RequestedThreads : 1;
  const int64_t held = ClipBytes(info, threads);
  const int64_t total = held + PassingFrameBytes(info);
  // Texels on their way to the GPU may make the room first.
  if (total <= PictureBudgetLimit()) WaitForPictureRoom(total);
  // Room for the whole total is required, but only the held part stays charged to the clip.
  if (Charge.Take(total)) {
    Charge.Keep(held);
    return true;
  }
  Refused = true;
  const String why = u"Video load error: " + FileName + u": frames of " + IntToStr(info.Width) + u" x " +
                     IntToStr(info.Height) + u" need " + IntToStr(MB(total)) +
                     u" MB, more than the picture budget holds (" +
                     IntToStr(MB(PictureBudgetLimit() - PictureBudgetInUse())) + u" of " +
                     IntToStr(MB(PictureBudgetLimit())) + u" MB free)";
  // Said once, however often the clip's slide is made again meanwhile.
  static std::mutex saidLock;
  static String said;
  {
    // The last text is shared by all sources, so comparing and storing it happen under one lock.
    // The log is written after the guard has ended.
    std::lock_guard<std::mutex> guard(saidLock);
    if (why == said) return false;
    said = why;
  }
  LogText(why);
  return false;
}

bool TVideoSource2::Seek(double TimeUs) { return Video->SeekTo(int64_t(TimeUs)); }

bool TVideoSource2::GotoFrame(int32_t Index) {
  // 1.
  if (!Video) return false;
  int32_t target = std::max(Index, 0);
  // The limit is set once a seek has run past the end; until then it is 0 and limits nothing.
  if (LastFrameLimit >= 1 && LastFrameLimit < target) target = LastFrameLimit;
  // 2.
  const double maxStep = FramesPerUs * 100000.0;
  bool result = false;
  if (CurrentFrame <= target && double(target) <= double(CurrentFrame) + maxStep) {
    // 3. Near frames are decoded forward, the ones between skipped.
    bool ok = true;
    while (ok && target > CurrentFrame) {
      ++CurrentFrame;
      ok = Video->DecodeFrame(CurrentFrame == target ? TFFMpegVideo::kPresentNext : TFFMpegVideo::kSkipFrame);
    }
    result = ok && Video->OutFrame != nullptr;
    // After a failed step the decoder's place no longer matches the index, so it is marked
    // unknown.
    if (!result) CurrentFrame = -1;
  } else {
    // 4.
    HWErrors = 0;
    bool ok = Seek(double(target) * FrameDurationUs);
    const auto atEnd = [this] { return Video->EOFReached || Video->IsAtEnd(); };
    // Seek cuts the time to whole microseconds: frame 1 at 33366.67 µs is asked for as 33366. The
    // second try, one microsecond later, asks for 33367.
    if ((!ok || !Video->OutFrame) && !atEnd()) ok = Seek(double(target) * FrameDurationUs + 1.0);
    if (!Video->OutFrame && atEnd() && Video->FramePts != AV_NOPTS_VALUE) {
      // Past the end: the last frame that decodes, and no later one from now.
      target = int32_t((FrameDurationUs * 0.5 + double(Video->FramePts)) * FramesPerUs);
      if (Seek(double(target) * FrameDurationUs)) LastFrameLimit = target;
    }
    if (Video->OutFrame && Video->FramePts != AV_NOPTS_VALUE) {
      // Half a frame is added before the cut to an integer, so small timestamp errors still give
      // the right frame: at 25 frames a second 79990 µs becomes 99990 × 0.000025 = 2.49975, frame
      // 2. The index comes from the decoded frame, not from target, so later steps count from the
      // decoder's real place.
      CurrentFrame = int32_t((FrameDurationUs * 0.5 + double(Video->FramePts)) * FramesPerUs);
      result = true;
    } else {
      CurrentFrame = -1;
    }
  }
  // 5. Hardware decoding that keeps failing gives way to software.
  if (!result && !Video->IsAtEnd() && OpenedOK && UseHW) {
    ++HWErrors;
    LogText(u"ffmpeg. fHWErrors = " + IntToStr(HWErrors));
    if (HWErrors > 5) {
      LogText(u"ffmpeg. Fallback to software decoder");
      // ReleasePermit clears UseHW, so this branch cannot be entered again and the repeated
      // GotoFrame goes one level deep at most. The stream is rewound because the new decoder opens
      // the file from its beginning.
      Video = nullptr;
      ReleasePermit();
      OpenedOK = false;
      Stream->SetPosition(StartPos);
      if (Open()) return GotoFrame(target);
    }
  }
  return result;
}

void TVideoSource2::GetPixelFormatName(String& Name) {
  const int32_t format = Video ? Video->PixelFormat : -1;
  switch (format) {
    case -1: Name = u"None"; break;
    case AV_PIX_FMT_YUV420P: Name = u"YUV420P"; break;
    case AV_PIX_FMT_YUVJ420P: Name = u"YUVJ420P"; break;
    case AV_PIX_FMT_NV12: Name = u"NV12"; break;
    case AV_PIX_FMT_YUV420P10LE: Name = u"YUV420P10LE"; break;
    default: Name = u"Unknown #" + IntToStr(format); break;
  }
}

bool TVideoSource2::GetFrameYUV(TYUVImage* Image) {
  if (!Video || !Video->OutFrame || !Image) return false;
  if (!CopyFrameToYUV(Image, Video->OutFrame, Video->PixelFormat, YUVConvertor)) return false;
  Image->EndUpdate();
  return true;
}

bool TVideoSource2::GetFrameBitmap(TBitmap* Bitmap) {
  if (!Video || !Video->OutFrame || !Bitmap || Bitmap->PixelFormat->BitsPerPixel != 24) return false;
  return CopyFrameToBitmap24(Bitmap, Video->OutFrame, Video->PixelFormat, BitmapConvertor);
}

Ref<TFrameSource> CreateVideoSource2(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                     bool MultiThreaded) {
  if (!Stream) return nullptr;
  Ref<TVideoSource2> source = TVideoSource2::Create(Stream, OwnsStream, FileName, UseHW, MultiThreaded);
  // Create answers an object even after a failed open; a missing Video marks the failure. An owned
  // stream has been freed by then, so the caller must not use it again.
  if (!source->Video) return nullptr;
  return source;
}

// Replaces the hook without keeping the earlier one, so it has to run before InitGifVideoSource,
// which saves the current hook for other names; run later, it would drop the GIF link.
void InitFFMpegVideoSource2() { CreateFrameSourceHook = CreateVideoSource2; }
