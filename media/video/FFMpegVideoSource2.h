// The frame source of every video file FFmpeg decodes: frame indexes mapped
// to decoder times, stepping forward for near frames and seeking for the
// others, a limited number of hardware-decoded sources, and the fall-back to
// software decoding when hardware decoding keeps failing. Its factory is the
// last link of the frame-source chain.
#pragma once

#include <atomic>
#include <cstdint>

#include "graphics/pictures/kvPictureBudget.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegUtils2.h"
#include "render3d/videosource/kvVideoSource.h"

// The number of sources decoding in hardware (at most kMaxHWDecoders).
extern std::atomic<int32_t> HWDecoders;
inline constexpr int32_t kMaxHWDecoders = 10;
// What a clip holds while it plays, charged to the picture budget when it
// opens, before its first frame is decoded: the frames the decoder keeps
// (the one shown and the one decoded next, up to kReferenceFrames more for
// codecs that predict from other frames, one more a decoder thread), the
// conversion's own buffer, and the two frame images the clip is drawn from
// (their planes; TExtractorWrapper::Prime). A clip opens only while the
// budget also has room for a frame on its way to the GPU (its planes'
// staging copies and their texels waiting for the UI thread, charged as
// they are made): one the budget cannot hold is refused (Refused), with a
// line in the log, and shows its load-error picture.
inline constexpr int32_t kReferenceFrames = 4;
int64_t ClipBytes(const TVideoStreamInfo& Info, int32_t Threads);
// The bytes of a frame on its way to the GPU.
int64_t PassingFrameBytes(const TVideoStreamInfo& Info);

// The processor count the decoder threads follow: GetCPUCount unless
// replaced.
using TCPUCountProc = int32_t (*)();
extern TCPUCountProc VideoCPUCount;

class TVideoSource2 : public TFrameSource {
  KV_CLASS(TVideoSource2)
  String FileName;
  int64_t StartPos = 0;  // Stream's position at creation, rewound to before a reopen
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  bool UseHW = false;    // holds a hardware decoding permit
  bool OpenedOK = false; // the first frame after the last open had a format
  int32_t HWErrors = 0;  // failed moves in a row in hardware since the last seek
  bool MultiThreaded = false;
  Ref<TFFMpegVideo> Video;
  double FrameDurationUs = 0.0;
  double FramesPerUs = 0.0;
  int32_t CurrentFrame = -1;   // the frame in Video, -1 unknown
  int32_t LastFrameLimit = 0;  // at least 1: the last frame that can be shown
  Ref<TFFVideoFormatConvertor> YUVConvertor;
  Ref<TFFVideoFormatConvertor> BitmapConvertor;
  // The clip's charge on the picture budget (ClipBytes), and whether the
  // last open was refused for it.
  TPictureCharge Charge;
  bool Refused = false;

  // Opens the file; Video stays nil when it cannot be decoded even in
  // software, and then the stream is freed when owned.
  static Ref<TVideoSource2> Create(TStream* AStream, bool AOwnsStream, const String& AFileName, bool AUseHW,
                                   bool AMultiThreaded);

  bool GotoFrame(int32_t Index) override;
  // "None", "YUV420P", "YUVJ420P", "NV12", "YUV420P10LE" or "Unknown #" and
  // the FFmpeg format number.
  void GetPixelFormatName(String& Name) override;
  bool GetFrameYUV(TYUVImage* Image) override;
  // Into a 24-bit bitmap of the frame's size.
  bool GetFrameBitmap(TBitmap* Bitmap) override;
  bool IsHardwareDecoding() override { return UseHW; }

 protected:
  void Dispose() override;

 private:
  bool Open();
  bool ChargeClip();
  void ReleasePermit();
  bool Seek(double TimeUs);
};

// The factory link: nil without a stream or when the file cannot be
// decoded.
Ref<TFrameSource> CreateVideoSource2(TStream* Stream, bool OwnsStream, const String& FileName, bool UseHW,
                                     bool MultiThreaded);

// Start-up: the factory link becomes the last of the frame-source chain.
void InitFFMpegVideoSource2();
