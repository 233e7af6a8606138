// Audio formats and pull sources: the PCM format record, the source base
// that consumers pull interleaved bytes from, the block-producing base that
// decoders derive from, the WAV file source, the two built-in converters
// (mono to stereo, linear-interpolation resampling of 16-bit samples) and
// the factory functions that open a source and adapt it to a wanted format.
//
// Other decoders join the factory through the two hook variables: each
// installer keeps the previous value and asks it for what it does not
// handle itself.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"

// Bits of TAudioFormat::SampleKind.
inline constexpr uint8_t skSigned = 1;
inline constexpr uint8_t skFloat = 2;
inline constexpr uint8_t skPlanar = 4;

struct TAudioFormat {
  int32_t SampleRate = 0;     // frames per second
  int32_t BitsPerSample = 0;
  uint8_t SampleKind = 0;     // skSigned, skFloat, skPlanar; 0: unsigned integers
  int32_t Channels = 0;
  uint32_t ChannelMask = 0;   // speaker positions: bit 0 front left, 1 front right, 2 front centre, ...
};

// The channel pairs (Channels, ChannelMask) the code uses.
inline constexpr int32_t kMonoChannels = 1;
inline constexpr uint32_t kMonoMask = 4;
inline constexpr int32_t kStereoChannels = 2;
inline constexpr uint32_t kStereoMask = 3;

// The default output format: 44100 Hz, 16 bits, signed, stereo.
inline constexpr TAudioFormat kDefaultAudioFormat{44100, 16, skSigned, kStereoChannels, kStereoMask};

// The WAV reader's limits on the sample rate.
inline constexpr int32_t kMaxWavSampleRate = 768000;

// (BitsPerSample × Channels + 7) div 8.
int32_t BytesPerFrame(const TAudioFormat& Format);
// Rate, bits, kind and mask agree; Channels is not compared.
bool FormatsEqual(const TAudioFormat& A, const TAudioFormat& B);
// (number of set bits among bits 0 to 24 of Mask, Mask).
std::pair<int32_t, uint32_t> ChannelsFromMask(uint32_t Mask);
// (BitsPerSample, SampleKind).
std::pair<int32_t, uint8_t> MakeSampleType(int32_t Bits, uint8_t Kind);
// (Bytes div BytesPerFrame) × 1000 / SampleRate; 0 for a format without
// frames or rate.
double MsOfBytes(const TAudioFormat& Format, int64_t Bytes);
// Sets (Channels, ChannelMask) to the mono or the stereo pair.
void SetMono(TAudioFormat& Format);
void SetStereo(TAudioFormat& Format);

// A pull source of interleaved PCM bytes of one fixed format.
class TAudioSource : public TRefObject {
  KV_CLASS(TAudioSource)
  // Stores the format, sets Position to BytesOfMs(StartMs) and the length.
  TAudioSource(const TAudioFormat& Format, double LengthMs, double StartMs);

  TAudioFormat Format;
  double LengthMs = 0;        // 0 for an endless source
  int32_t BytesPerFrame = 0;
  int64_t Position = 0;       // bytes from the start of the sound
  int64_t LengthBytes = 0;

  // Fills at most Count bytes at the start of Buffer; 0 or less: the end.
  virtual int32_t Read(TWriteBuffer Buffer, int32_t Count) = 0;
  // Read, and a positive result is added to Position.
  int32_t ReadData(TWriteBuffer Buffer, int32_t Count);

  // round(SampleRate × Ms / 1000), halves to even, × BytesPerFrame.
  int64_t BytesOfMs(double Ms) const;
  double MsOfBytes(int64_t Bytes) const;
  double GetPositionMs() const;
  void SetLengthMs(double Ms);
};

// A source that hands out blocks a decoder produces.
class TBlockAudioSource : public TAudioSource {
  KV_CLASS(TBlockAudioSource)
  using TAudioSource::TAudioSource;

  const uint8_t* BlockData = nullptr;
  int32_t BlockLeft = 0;

  // Copies from the current block and decodes the next ones as needed.
  // Position is set to where each new block starts while it is decoded and
  // restored afterwards: only ReadData advances it.
  int32_t Read(TWriteBuffer Buffer, int32_t Count) override;
  // Produces the next block: points Data at it and answers its size; 0 or
  // less at the end. The block stays valid until the next call.
  virtual int32_t DecodeBlock(const uint8_t*& Data) = 0;
};

struct TWavDataInfo {
  TAudioFormat Format;
  int64_t DataOffset = 0;  // stream position of the first sample byte
  int64_t DataSize = 0;    // bytes of the data chunk
};

// Parses a RIFF WAVE header at the stream's position: the format tag (1 for
// integer PCM), or 0 with the position back where it was. Accepts 1 or 2
// channels, 8, 16, 24 or 32 bits and rates 1 .. kMaxWavSampleRate; 8-bit
// samples are unsigned (kind 0), the others signed. Never raises for what
// the stream holds.
int32_t ReadWavHeader(TStream* Stream, TWavDataInfo& Info);

// The data chunk of a WAV file, read one second at a time.
class TWavAudioSource : public TBlockAudioSource {
  KV_CLASS(TWavAudioSource)
  // Takes a reference of its own to Stream and seeks it to StartMs.
  static Ref<TWavAudioSource> Create(TStream* Stream, const TWavDataInfo& Info, double StartMs);
  TWavAudioSource(TStream* Stream, const TWavDataInfo& Info, double StartMs);

  TStream* Stream = nullptr;
  TByteDynArray Buffer;  // one second of sound
  int64_t DataEnd = 0;   // stream position after the data chunk

  int32_t DecodeBlock(const uint8_t*& Data) override;

 protected:
  void Dispose() override;
};

// One channel made two: every sample is written twice, left then right.
class TMono2StereoResampler : public TBlockAudioSource {
  KV_CLASS(TMono2StereoResampler)
  // Source must have one channel (assertion); it is taken over.
  static Ref<TMono2StereoResampler> Create(Ref<TAudioSource> Source);
  explicit TMono2StereoResampler(TAudioSource* Source);

  TAudioSource* Source = nullptr;  // owned
  int32_t InFrames = 4096;
  int32_t OutSamples = 8192;
  int32_t SampleBytes = 0;
  TByteDynArray InBuffer;
  TByteDynArray OutBuffer;

  int32_t DecodeBlock(const uint8_t*& Data) override;

 protected:
  void Dispose() override;
};

// Linear interpolation of 16-bit samples to another rate.
class TAudioResampler : public TBlockAudioSource {
  KV_CLASS(TAudioResampler)
  // Both rates must be at least 1 (assertion); Source is taken over.
  static Ref<TAudioResampler> Create(Ref<TAudioSource> Source, int32_t SampleRate);
  TAudioResampler(TAudioSource* Source, int32_t SampleRate);

  TAudioSource* Source = nullptr;  // owned
  int32_t Num = 0;  // source rate : target rate, reduced
  int32_t Den = 0;
  int32_t InFrames = 0;
  int32_t OutFrames = 0;
  TByteDynArray InBuffer;
  TByteDynArray OutBuffer;

  int32_t DecodeBlock(const uint8_t*& Data) override;
  // Interpolates InFrames frames of In into OutFrames frames of Out.
  void Interpolate(const int16_t* In, int16_t* Out) const;

 protected:
  void Dispose() override;
};

// A reader for other formats. With OwnsStream an answering link takes over
// the caller's reference; a link that does not answer leaves the stream
// alone.
using TCreateAudioSourceHook = Ref<TAudioSource> (*)(TStream* Stream, const String& FileName, bool OwnsStream,
                                                     double StartMs);
// A converter for other formats: a source delivering Source's sound in
// Format, holding its own reference to Source, or nil.
using TCreateAudioConverterHook = Ref<TAudioSource> (*)(TAudioSource* Source, const TAudioFormat& Format);
extern TCreateAudioSourceHook CreateAudioSourceHook;
extern TCreateAudioConverterHook CreateAudioConverterHook;

// Asks the hook, then the WAV reader; nil when none accepts. With
// OwnsStream the caller's reference passes to the source (or is freed).
Ref<TAudioSource> CreateAudioSource(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs);
// Opens the file through kvStream::ReadFile.
Ref<TAudioSource> CreateAudioSourceFromFile(const String& FileName, double StartMs);
// Source's sound in Format, taking Source over; nil (Source freed) when no
// conversion is available.
Ref<TAudioSource> CreateAudioConverter(Ref<TAudioSource> Source, const TAudioFormat& Format);

// Start-up: no hooks.
void InitAudioSource();
