// Audio through the FFmpeg libraries: the source that decodes any file the
// libraries know (after the MP3 reader, before the built-in WAV reader),
// and the general converter of rate, sample format and channels over
// libswresample. Both are links of the audio factory's hooks.
#pragma once

#include <cstdint>
#include <utility>

#include "media/FFMpegDll2.h"
#include "media/audio/kvAudioSource.h"

class TFFMpegAudioSource : public TBlockAudioSource {
  KV_CLASS(TFFMpegAudioSource)
  // Takes over AAudio; holds a reference of its own to AStream unless
  // AdoptStream passes the caller's. Seeks to StartMs when positive.
  TFFMpegAudioSource(TFFMpegAudio* AAudio, TStream* AStream, bool AdoptStream, double StartMs);

  TFFMpegAudio* Audio = nullptr;  // owned
  TStream* Stream = nullptr;      // one reference held

  // The next decoded block; 0 at the end.
  int32_t DecodeBlock(const uint8_t*& Data) override;

 protected:
  void Dispose() override;
};

class TFFMpegAudioConverter : public TBlockAudioSource {
  KV_CLASS(TFFMpegAudioConverter)
  // Holds a reference to ASource. Raises an assertion failure when the
  // resampler cannot be made or primed.
  TFFMpegAudioConverter(TAudioSource* ASource, const TAudioFormat& AFormat);

  TAudioSource* Source = nullptr;  // one reference held
  int32_t RateNum = 0;             // input : output rate, reduced
  int32_t RateDen = 0;
  int32_t InBytes = 0;   // one block of input
  int32_t OutBytes = 0;  // one block of output
  uint8_t* InBuffer = nullptr;   // av_realloc
  uint8_t* OutBuffer = nullptr;  // av_realloc
  SwrContext* SwrCtx = nullptr;

  // One block converted; 0 at the end, -1 after a conversion failure.
  int32_t DecodeBlock(const uint8_t*& Data) override;

 protected:
  void Dispose() override;
};

// The FFmpeg sample format of (bits, kind): -1 when none.
int32_t FFSampleFormatOf(int32_t Bits, uint8_t Kind);
// (bits, kind) of an FFmpeg sample format; (0, 0) for an unknown one.
std::pair<int32_t, uint8_t> SampleTypeOfFF(int32_t SampleFormat);
// Speaker mask (bits 0-24) to FFmpeg layout mask and back; the second
// direction also counts the channels.
uint64_t ChannelMaskToLayout(uint32_t Mask);
std::pair<int32_t, uint32_t> LayoutToChannelMask(uint64_t Layout);

// The factory links.
Ref<TAudioSource> CreateFFMpegAudioSource(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs);
Ref<TAudioSource> CreateFFMpegAudioConverter(TAudioSource* Source, const TAudioFormat& Format);
// The source link that was in place when this one was installed.
extern TCreateAudioSourceHook PrevFFMpegCreateAudioSourceHook;

// Start-up: the source link in front of the current one, and the converter.
void InitFFMpegAudioSource();
