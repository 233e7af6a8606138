// Video clips for test shows, made through the FFmpeg libraries linked into
// the writer: every frame is a flat picture whose luma is a given function
// of the frame's index (chroma neutral), at any size, frame rate and key
// frame interval. Encoders and muxers are named as FFmpeg names them, e.g.
// H.264 lossless ("libx264", qp 0), MPEG-4 part 2 ("mpeg4"), FFV1 in
// Matroska ("ffv1", pixel format "yuv420p10le"), interlaced MPEG-2
// ("mpeg2video"), MPEG-TS ("mpegts").
//
// Every packet carries its duration, so containers report the exact rate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/showwriter/swBytes.h"

namespace showwriter {

struct VideoClip {
  std::string encoder = "libx264";
  std::string muxer = "mp4";
  std::string pixelFormat = "yuv420p";  // 8-bit or "yuv420p10le" (luma x 4)
  int width = 64;
  int height = 48;
  int rateNum = 25;  // frames per second as a fraction
  int rateDen = 1;
  int frames = 100;
  int gop = 25;           // frames from one key frame to the next
  bool lossless = false;  // libx264 at qp 0
  int quality = 2;        // fixed quantiser of the other encoders (1 = best)
  bool interlaced = false;  // fields, top first
  int firstFrame = 0;       // the first frame's index (its time and luma)
  // The display matrix's rotation in degrees, as av_display_rotation_set
  // takes it; none when unset.
  std::optional<double> rotation;
  bool audioFirst = false;  // a silent AAC stream before the video stream
  // Detail for codecs to work on: a diagonal ramp of -16..15 around the
  // luma that moves with the frame index (8-bit formats).
  bool texture = false;
  // The luma (0..255) of frame N; 2 x N (capped at 255) when unset.
  std::function<int(int)> luma;
};

// The luma a clip gives frame N.
int ClipLuma(const VideoClip& clip, int frame);

// The clip's bytes; throws std::invalid_argument for options out of range
// and std::runtime_error when FFmpeg fails.
Bytes EncodeVideo(const VideoClip& clip);

// An MP3 of a short tone with an attached cover picture (a PNG of W x H):
// its only video stream is the picture.
Bytes MakeMp3WithCover(int coverWidth = 32, int coverHeight = 24);

}  // namespace showwriter
