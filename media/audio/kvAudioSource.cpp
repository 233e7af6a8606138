/*
 * Supplies sound as blocks of bytes and chains sources that read from one another. Callers use
 * ReadData, which calls Read and moves Position; TBlockAudioSource::Read cuts the blocks that
 * DecodeBlock returns into the requested sizes. The WAV reader takes its blocks from a stream,
 * while TMono2StereoResampler and TAudioResampler pull from the source they own. The factories try
 * the installed hooks first and fall back on these classes.
 */
#include "media/audio/kvAudioSource.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "foundation/runtime/kxExceptions.h"

TCreateAudioSourceHook CreateAudioSourceHook = nullptr;
TCreateAudioConverterHook CreateAudioConverterHook = nullptr;

// ---------------------------------------------------------------------------
// Format operations

int32_t BytesPerFrame(const TAudioFormat& Format) {
  // Rounds up to whole bytes: 16 bits by 2 channels give 4, 12 bits mono gives 2.
  return int32_t((int64_t(Format.BitsPerSample) * Format.Channels + 7) / 8);
}

// Channels is not compared, so ChannelMask has to be kept in step with it; SetMono and SetStereo
// set both.
bool FormatsEqual(const TAudioFormat& A, const TAudioFormat& B) {
  return A.SampleRate == B.SampleRate && A.BitsPerSample == B.BitsPerSample && A.SampleKind == B.SampleKind &&
         A.ChannelMask == B.ChannelMask;
}

std::pair<int32_t, uint32_t> ChannelsFromMask(uint32_t Mask) {
  return {std::popcount(Mask & 0x1FFFFFFu), Mask};
}

std::pair<int32_t, uint8_t> MakeSampleType(int32_t Bits, uint8_t Kind) { return {Bits, Kind}; }

double MsOfBytes(const TAudioFormat& Format, int64_t Bytes) {
  const int32_t frame = BytesPerFrame(Format);
  if (frame <= 0 || Format.SampleRate <= 0) return 0;
  // Bytes of an unfinished frame do not count: 441002 bytes at 4 a frame are 110250 frames, 2500
  // ms at 44100 Hz.
  return double(Bytes / frame) * 1000.0 / double(Format.SampleRate);
}

void SetMono(TAudioFormat& Format) {
  Format.Channels = kMonoChannels;
  Format.ChannelMask = kMonoMask;
}

void SetStereo(TAudioFormat& Format) {
  Format.Channels = kStereoChannels;
  Format.ChannelMask = kStereoMask;
}

// ---------------------------------------------------------------------------
// TAudioSource

TAudioSource::TAudioSource(const TAudioFormat& AFormat, double ALengthMs, double StartMs)
    : Format(AFormat), BytesPerFrame(::BytesPerFrame(AFormat)) {
  Position = BytesOfMs(StartMs);
  SetLengthMs(ALengthMs);
}

// Position moves here and not in Read, so an override of Read has to leave it as it found it. A
// negative result moves nothing.
int32_t TAudioSource::ReadData(TWriteBuffer Buffer, int32_t Count) {
  const int32_t n = Read(Buffer, Count);
  if (n > 0) Position += n;
  return n;
}

// Rounds to whole frames before multiplying, so the result falls on a frame boundary. At 8000 Hz,
// 0.3125 ms is 2.5 frames and becomes 2.
int64_t TAudioSource::BytesOfMs(double Ms) const {
  // Halves go to the even neighbour (the default rounding mode). Values far
  // outside any sound are held to a range that cannot overflow.
  const double frames = std::nearbyint(double(Format.SampleRate) * Ms / 1000.0);
  constexpr double kLimit = 4.0e15;
  // True for NaN alone, which clamp would let through to an undefined conversion.
  if (!(frames == frames)) return 0;
  return int64_t(std::clamp(frames, -kLimit, kLimit)) * BytesPerFrame;
}

double TAudioSource::MsOfBytes(int64_t Bytes) const { return ::MsOfBytes(Format, Bytes); }

double TAudioSource::GetPositionMs() const { return MsOfBytes(Position); }

void TAudioSource::SetLengthMs(double Ms) {
  LengthMs = Ms;
  LengthBytes = BytesOfMs(Ms);
}

// ---------------------------------------------------------------------------
// TBlockAudioSource

int32_t TBlockAudioSource::Read(TWriteBuffer Buffer, int32_t Count) {
  Count = int32_t(std::min<int64_t>(Count, int64_t(Buffer.size())));
  const int64_t start = Position;
  int32_t done = 0;
  // What is left of a block survives between calls. With blocks of 4480 bytes and reads of 1000,
  // the fifth read copies the last 480, decodes again and takes 520.
  while (Count > 0) {
    if (BlockLeft > 0) {
      const int32_t n = std::min(BlockLeft, Count);
      std::memcpy(Buffer.data() + done, BlockData, size_t(n));
      BlockData += n;
      BlockLeft -= n;
      Count -= n;
      done += n;
    } else {
      // The decoder sees the position its block starts at.
      Position = start + done;
      const uint8_t* data = nullptr;
      const int32_t size = DecodeBlock(data);
      if (size <= 0) {
        BlockData = nullptr;
        BlockLeft = 0;
        break;
      }
      // Not a copy: the decoder's buffer has to stay valid until its next DecodeBlock.
      BlockData = data;
      BlockLeft = size;
    }
  }
  // ReadData adds the returned count, so leaving Position advanced would count the bytes twice.
  Position = start;
  return done;
}

// ---------------------------------------------------------------------------
// The WAV reader

namespace {

bool ReadExactly(TStream* Stream, void* Dest, int32_t Count) {
  return Stream->Read(TWriteBuffer(static_cast<uint8_t*>(Dest), size_t(Count)), 0, Count) == Count;
}

bool ReadU16(TStream* Stream, uint32_t& Value) {
  uint8_t b[2];
  if (!ReadExactly(Stream, b, 2)) return false;
  Value = uint32_t(b[0]) | uint32_t(b[1]) << 8;
  return true;
}

bool ReadU32(TStream* Stream, uint32_t& Value) {
  uint8_t b[4];
  if (!ReadExactly(Stream, b, 4)) return false;
  // Built by shifts, so the host's byte order does not matter: the bytes 44 AC 00 00 are 44100.
  Value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool ReadTag(TStream* Stream, const char* Tag, bool& Equal) {
  char b[4];
  if (!ReadExactly(Stream, b, 4)) return false;
  Equal = std::memcmp(b, Tag, 4) == 0;
  return true;
}

// The header walk; False for anything not accepted.
bool ParseWavHeader(TStream* Stream, int64_t S, TWavDataInfo& Info, uint32_t& Tag) {
  const int64_t size = Stream->GetSize();
  if (size <= S + 36) return false;
  bool equal = false;
  if (!ReadTag(Stream, "RIFF", equal) || !equal) return false;

  // The format fields are read at fixed offsets from S: chunk size at 16, format tag at 20,
  // channels at 22, rate at 24 and, after a jump, bits at 34.
  Stream->SetPosition(S + 16);
  uint32_t fmtSize = 0, channels = 0, rate = 0, bits = 0;
  if (!ReadU32(Stream, fmtSize) || !ReadU16(Stream, Tag) || !ReadU16(Stream, channels) || !ReadU32(Stream, rate))
    return false;
  TAudioFormat format;
  if (channels == 1)
    SetMono(format);
  else if (channels == 2)
    SetStereo(format);
  else
    return false;
  // Compared unsigned, before the cast, so a huge rate cannot turn negative and slip through.
  if (rate < 1 || rate > uint32_t(kMaxWavSampleRate)) return false;
  format.SampleRate = int32_t(rate);
  Stream->SetPosition(S + 34);
  if (!ReadU16(Stream, bits)) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  format.BitsPerSample = int32_t(bits);
  // 8-bit WAV samples are unsigned.
  format.SampleKind = bits == 8 ? 0 : skSigned;

  // The chunks after "fmt ": sizes are unsigned, so every step moves on.
  int64_t pos = S + 20 + int64_t(fmtSize);
  // A format chunk of 16 bytes puts the first tag at S + 36; a chunk of 26 bytes there moves the
  // walk by 8 + 26 to S + 70.
  for (;;) {
    if (pos + 4 >= size) return false;
    Stream->SetPosition(pos);
    if (!ReadTag(Stream, "data", equal)) return false;
    if (equal) break;
    uint32_t chunkSize = 0;
    if (!ReadU32(Stream, chunkSize)) return false;
    pos += 8 + int64_t(chunkSize);
  }
  uint32_t dataSize = 0;
  if (!ReadU32(Stream, dataSize)) return false;
  Info.Format = format;
  Info.DataSize = int64_t(dataSize);
  Info.DataOffset = Stream->GetPosition();
  // Data that would run past the end of the stream is refused, not shortened.
  return Info.DataOffset + Info.DataSize <= size;
}

}  // namespace

// Returns the format tag with the stream left at the first sample. A refusal returns 0, leaves
// Info as it was and moves the stream back.
int32_t ReadWavHeader(TStream* Stream, TWavDataInfo& Info) {
  if (!Stream) return 0;
  const int64_t S = Stream->GetPosition();
  uint32_t tag = 0;
  TWavDataInfo info;
  bool ok = false;
  try {
    ok = ParseWavHeader(Stream, S, info, tag);
  } catch (const EStreamError&) {
    ok = false;
  }
  if (!ok || tag == 0) {
    try {
      // Moving back can fail as well; that error is swallowed and the answer stays 0.
      Stream->SetPosition(S);
    } catch (const EStreamError&) {
    }
    return 0;
  }
  Info = info;
  return int32_t(tag);
}

// ---------------------------------------------------------------------------
// TWavAudioSource

TWavAudioSource::TWavAudioSource(TStream* AStream, const TWavDataInfo& Info, double StartMs)
    : TBlockAudioSource(Info.Format, ::MsOfBytes(Info.Format, Info.DataSize), StartMs), Stream(AStream) {
  ::AddRef(Stream);
  DataEnd = Info.DataOffset + Info.DataSize;
}

Ref<TWavAudioSource> TWavAudioSource::Create(TStream* Stream, const TWavDataInfo& Info, double StartMs) {
  KvAssert(Stream != nullptr);
  Ref<TWavAudioSource> source = New<TWavAudioSource>(Stream, Info, StartMs);
  // A start beyond the data gives an ended source.
  const int64_t start = Info.DataOffset + std::max<int64_t>(0, source->BytesOfMs(StartMs));
  Stream->SetPosition(std::min(start, source->DataEnd));
  // One second of sound: 176400 bytes at 44100 Hz and 4 bytes a frame.
  source->Buffer.resize(size_t(source->BytesPerFrame) * size_t(source->Format.SampleRate));
  return source;
}

int32_t TWavAudioSource::DecodeBlock(const uint8_t*& Data) {
  // The stream's position is the only record of progress, so nothing else may move the stream
  // while this source reads it.
  const int64_t left = DataEnd - Stream->GetPosition();
  const int32_t n = int32_t(std::min<int64_t>(int64_t(Buffer.size()), left));
  if (n <= 0) return 0;
  const int32_t got = Stream->Read(TWriteBuffer(Buffer), 0, n);
  Data = Buffer.data();
  return got;
}

void TWavAudioSource::Dispose() {
  if (Stream) Free(Stream);
  Stream = nullptr;
  TBlockAudioSource::Dispose();
}

// ---------------------------------------------------------------------------
// TMono2StereoResampler

namespace {

TAudioFormat StereoOf(TAudioFormat Format) {
  SetStereo(Format);
  return Format;
}

TAudioFormat WithRate(TAudioFormat Format, int32_t SampleRate) {
  Format.SampleRate = SampleRate;
  return Format;
}

}  // namespace

TMono2StereoResampler::TMono2StereoResampler(TAudioSource* ASource)
    : TBlockAudioSource(StereoOf(ASource->Format), ASource->LengthMs, ASource->GetPositionMs()), Source(ASource) {
  // No reference is added for ASource: Create detaches the caller's into this object, and Dispose
  // releases it.
  SampleBytes = ASource->BytesPerFrame;
}

Ref<TMono2StereoResampler> TMono2StereoResampler::Create(Ref<TAudioSource> Source) {
  KvAssert(Source && Source->Format.Channels == 1);
  Ref<TMono2StereoResampler> result = New<TMono2StereoResampler>(Source.Detach());
  result->InBuffer.resize(size_t(result->InFrames) * size_t(result->SampleBytes));
  result->OutBuffer.resize(size_t(result->OutSamples) * size_t(result->SampleBytes));
  return result;
}

int32_t TMono2StereoResampler::DecodeBlock(const uint8_t*& Data) {
  const int32_t n = Source->ReadData(TWriteBuffer(InBuffer), int32_t(InBuffer.size()));
  if (n <= 0) return 0;
  const size_t sample = size_t(SampleBytes);
  uint8_t* out = OutBuffer.data();
  // For 16 bits, the bytes 01 02 03 04 become 01 02 01 02 03 04 03 04.
  for (size_t at = 0; at < size_t(n); at += sample) {
    const size_t len = std::min(sample, size_t(n) - at);  // a cut last sample stays cut
    std::memcpy(out, InBuffer.data() + at, len);
    std::memcpy(out + len, InBuffer.data() + at, len);
    out += 2 * len;
  }
  Data = OutBuffer.data();
  return 2 * n;
}

void TMono2StereoResampler::Dispose() {
  if (Source) Free(Source);
  Source = nullptr;
  TBlockAudioSource::Dispose();
}

// ---------------------------------------------------------------------------
// TAudioResampler

TAudioResampler::TAudioResampler(TAudioSource* ASource, int32_t SampleRate)
    : TBlockAudioSource(WithRate(ASource->Format, SampleRate), ASource->LengthMs, ASource->GetPositionMs()),
      Source(ASource) {}

Ref<TAudioResampler> TAudioResampler::Create(Ref<TAudioSource> Source, int32_t SampleRate) {
  KvAssert(Source != nullptr);
  int64_t num = Source->Format.SampleRate;
  int64_t den = SampleRate;
  const int64_t g = std::gcd(num < 0 ? -num : num, den < 0 ? -den : den);
  if (g > 0) {
    num /= g;
    den /= g;
  }
  if (den < 0) {
    num = -num;
    den = -den;
  }
  KvAssert(num >= 1 && den >= 1);
  Ref<TAudioResampler> result = New<TAudioResampler>(Source.Detach(), SampleRate);
  // The smallest number of whole ratio steps that gives 1024 output frames or more. From 48000 to
  // 24000 the ratio is 2 : 1 and k is 1024: 2048 frames in, 1024 out.
  const int32_t k = int32_t(1023 / den + 1);
  result->Num = int32_t(num);
  result->Den = int32_t(den);
  result->InFrames = int32_t(k * num);
  result->OutFrames = int32_t(k * den);
  result->InBuffer.resize(size_t(result->InFrames) * size_t(result->BytesPerFrame));
  result->OutBuffer.resize(size_t(result->OutFrames) * size_t(result->BytesPerFrame));
  return result;
}

// Linear interpolation of 16-bit samples, with the position counted in 1/256 of an input frame.
void TAudioResampler::Interpolate(const int16_t* In, int16_t* Out) const {
  const int32_t channels = Format.Channels;
  // Makes the first and last frames of input and output meet. For 2048 in and 1024 out, step is
  // about 512.25; output frame 3 lands on 1537, which is input frame 6 with f = 1.
  const float step = OutFrames < 2 ? 0.0f : float(double(InFrames - 1) * 256.0 / double(OutFrames - 1));
  const int64_t last = int64_t(InFrames) - 1;
  for (int32_t i = 0; i < OutFrames; ++i) {
    const float product = float(i) * step;
    const int64_t p = int64_t(std::nearbyint(product));
    int64_t index = p >> 8;
    const int32_t f = int32_t(p & 255);
    if (index > last) index = last;
    const int16_t* s0 = In + index * channels;
    // For uncommon rate pairs the float product rounds the last position
    // just past the last input frame: that frame then stands for its
    // neighbour, so nothing beyond the block is read.
    const int16_t* s1 = index + 1 > last ? s0 : s0 + channels;
    int16_t* o = Out + int64_t(i) * channels;
    // The difference is taken in 32 bits, as two samples can lie 65535 apart. Between 100 and 200,
    // f = 128 gives 150.
    for (int32_t c = 0; c < channels; ++c) {
      if (f == 0)
        o[c] = s0[c];
      else
        o[c] = int16_t(s0[c] + f * (int32_t(s1[c]) - int32_t(s0[c])) / 256);
    }
  }
}

int32_t TAudioResampler::DecodeBlock(const uint8_t*& Data) {
  const int32_t wanted = int32_t(InBuffer.size());
  int32_t got = 0;
  // Several reads fill the block; a source that ends leaves zeros.
  while (got < wanted) {
    const int32_t n = Source->ReadData(TWriteBuffer(InBuffer).subspan(size_t(got)), wanted - got);
    if (n <= 0) break;
    got += n;
  }
  if (got <= 0) return 0;
  if (got < wanted) std::memset(InBuffer.data() + got, 0, size_t(wanted - got));
  // Treats the buffers as 16-bit samples; CreateAudioConverter checks both formats for that before
  // it makes a resampler.
  Interpolate(reinterpret_cast<const int16_t*>(InBuffer.data()), reinterpret_cast<int16_t*>(OutBuffer.data()));
  Data = OutBuffer.data();
  const int64_t full = int64_t(OutFrames) * BytesPerFrame;
  if (got == wanted) return int32_t(full);
  // A short last block returns its share, rounded up, so the sound does not grow by the padding:
  // 1000 of 8192 input bytes give 500 of 4096.
  return int32_t((full * got + wanted - 1) / wanted);
}

void TAudioResampler::Dispose() {
  if (Source) Free(Source);
  Source = nullptr;
  TBlockAudioSource::Dispose();
}

// ---------------------------------------------------------------------------
// Factories

Ref<TAudioSource> CreateAudioSource(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs) {
  if (!Stream) return nullptr;
  if (CreateAudioSourceHook) {
    // A source from the hook has taken over an owned stream; after a null the reference is still
    // this function's to release.
    Ref<TAudioSource> result = CreateAudioSourceHook(Stream, FileName, OwnsStream, StartMs);
    if (result) return result;
  }
  // From here the caller's reference (when owned) is released on every way
  // out; a WAV source holds one of its own.
  Ref<TStream> owned = OwnsStream ? Ref<TStream>::Adopt(Stream) : Ref<TStream>();
  TWavDataInfo info;
  if (ReadWavHeader(Stream, info) == 1) return TWavAudioSource::Create(Stream, info, StartMs);
  return nullptr;
}

Ref<TAudioSource> CreateAudioSourceFromFile(const String& FileName, double StartMs) {
  Ref<TStream> stream = kvStream::ReadFile(FileName);
  if (!stream) return nullptr;
  return CreateAudioSource(stream.Detach(), FileName, true, StartMs);
}

Ref<TAudioSource> CreateAudioConverter(Ref<TAudioSource> Source, const TAudioFormat& Format) {
  if (!Source) return nullptr;
  // Rate and sample type are converted in mono and the channel is doubled last, so the conversion
  // handles half the data. Mono 44100 to stereo 48000 goes through mono 48000. The inner call has
  // equal channel counts and does not come back here.
  if (Source->Format.Channels == 1 && Format.Channels == 2) {
    TAudioFormat mono = Format;
    mono.Channels = Source->Format.Channels;
    mono.ChannelMask = Source->Format.ChannelMask;
    Ref<TAudioSource> inner = CreateAudioConverter(std::move(Source), mono);
    if (!inner) return nullptr;
    return TMono2StereoResampler::Create(std::move(inner));
  }
  if (FormatsEqual(Source->Format, Format)) return Source;
  if (CreateAudioConverterHook) {
    Ref<TAudioSource> result = CreateAudioConverterHook(Source.Get(), Format);
    if (result) return result;
  }
  if (Source->Format.Channels == Format.Channels && Source->Format.BitsPerSample == 16 && Format.BitsPerSample == 16)
    return TAudioResampler::Create(std::move(Source), Format.SampleRate);
  // Without the hook only a change of rate between 16-bit formats of equal channel count is
  // possible.
  return nullptr;
}

void InitAudioSource() {
  // Has to run before InitFFMpegAudioSource, whose links it would otherwise remove.
  CreateAudioSourceHook = nullptr;
  CreateAudioConverterHook = nullptr;
}
