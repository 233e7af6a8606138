// Encoded audio for test shows, made through the FFmpeg libraries linked
// into the writer: MP3 (the "libmp3lame" encoder and the "mp3" muxer, whose
// header carries the encoder delay and padding, so decoders that honour it
// find exactly the samples given); AAC in MP4 ("aac", "mp4"), FLAC ("flac",
// "flac"), Vorbis in Ogg ("libvorbis", "ogg") and 16-bit WAV ("pcm_s16le",
// "wav") through EncodeAudio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/showwriter/swBytes.h"
#include "tools/showwriter/swMedia.h"

namespace showwriter {

struct Mp3Options {
  int sampleRate = 44100;
  int channels = 2;         // 1 or 2
  int bitRate = 128000;     // bits per second
};

// Any encoder into any muxer, by their FFmpeg names.
struct AudioEncoding {
  std::string encoder = "aac";
  std::string muxer = "mp4";
  int sampleRate = 44100;
  int channels = 2;    // 1 to 8, the default layout of the count
  int bitRate = 0;     // 0: the encoder's default
};
Bytes EncodeAudio(const std::vector<int16_t>& pcm, const AudioEncoding& encoding);

// Interleaved 16-bit PCM (channels samples per frame) as an MP3 file.
Bytes EncodeMp3(const std::vector<int16_t>& pcm, const Mp3Options& options);
// A sine tone (the tone's rate and channels) as an MP3 file.
Bytes MakeMp3Tone(const WavTone& tone, int bitRate = 128000);
// The tone's interleaved 16-bit samples, as MakeWav writes them.
std::vector<int16_t> TonePcm(const WavTone& tone);

}  // namespace showwriter
