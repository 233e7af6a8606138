// The MP3 source: a TMP3Decoder as a block audio source, and the factory
// link that puts it in front of the audio source chain, so that ".mp3"
// files are tried with libmpg123 before any other reader.
#pragma once

#include "media/audio/kvAudioSource.h"
#include "media/audio/mpg123decoder.h"

class TMpg123AudioSource : public TBlockAudioSource {
  KV_CLASS(TMpg123AudioSource)
  // Takes over Decoder; holds a reference of its own to Stream unless
  // AdoptStream passes the caller's.
  TMpg123AudioSource(const TAudioFormat& Format, double LengthMs, double StartMs, TMP3Decoder* Decoder,
                     TStream* Stream, bool AdoptStream);

  TMP3Decoder* Decoder = nullptr;  // owned
  TStream* Stream = nullptr;       // one reference held

  // The decoder's next block: its size, 0 at the end, -1 on a failure.
  int32_t DecodeBlock(const uint8_t*& Data) override;

 protected:
  void Dispose() override;
};

// The factory link (the value of CreateAudioSourceHook it installs).
Ref<TAudioSource> CreateMpg123AudioSource(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs);
// The link that was in place when this one was installed.
extern TCreateAudioSourceHook PrevCreateAudioSourceHook;

// Start-up: keeps the current hook and installs the link in front.
void InitMpeg123AudioSource();
