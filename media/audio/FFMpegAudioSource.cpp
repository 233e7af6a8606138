/*
 * Decodes audio with FFmpeg and converts rate, sample type and channels with libswresample,
 * offered to the audio factory as two hooks. A source hands out the buffer of its TFFMpegAudio; a
 * converter pulls fixed-size blocks from another source and hands out its own.
 * TBlockAudioSource::Read cuts the blocks of both to the sizes callers ask for. The format table
 * and the mask functions translate between TAudioFormat and FFmpeg's terms.
 */
#include "media/audio/FFMpegAudioSource.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxExceptions.h"

TCreateAudioSourceHook PrevFFMpegCreateAudioSourceHook = nullptr;

namespace {

struct TSampleFormatEntry {
  AVSampleFormat Format;
  int32_t Bits;
  uint8_t Kind;
};

// Searched in both directions. Kind is compared whole, so a row has to carry exactly its flags; 0
// means unsigned and interleaved.
constexpr TSampleFormatEntry kSampleFormats[] = {
    {AV_SAMPLE_FMT_U8, 8, 0},
    {AV_SAMPLE_FMT_S16, 16, skSigned},
    {AV_SAMPLE_FMT_S32, 32, skSigned},
    {AV_SAMPLE_FMT_FLT, 32, skSigned | skFloat},
    {AV_SAMPLE_FMT_DBL, 64, skSigned | skFloat},
    {AV_SAMPLE_FMT_U8P, 8, skPlanar},
    {AV_SAMPLE_FMT_S16P, 16, skSigned | skPlanar},
    {AV_SAMPLE_FMT_S32P, 32, skSigned | skPlanar},
    {AV_SAMPLE_FMT_FLTP, 32, skSigned | skFloat | skPlanar},
    {AV_SAMPLE_FMT_DBLP, 64, skSigned | skFloat | skPlanar},
    {AV_SAMPLE_FMT_S64, 64, skSigned},
    {AV_SAMPLE_FMT_S64P, 64, skSigned | skPlanar},
};

// Speaker bits 18 to 24 sit at layout bits 29 to 35.
constexpr int kHighSpeakerBit = 18;
constexpr int kHighLayoutBit = 29;
constexpr int kHighCount = 7;

void LogLine(const String& Text) { GetLog()->WriteLine(Text); }

bool IsPlanar(const TAudioFormat& Format) { return (Format.SampleKind & skPlanar) != 0; }

// The speaker mask decides if it names as many speakers as Channels; otherwise FFmpeg's default
// for the count is taken. Six channels with mask 0 thus become the default six-channel layout.
void MakeLayout(AVChannelLayout& Layout, const TAudioFormat& Format) {
  Layout = AVChannelLayout{};
  const uint64_t mask = ChannelMaskToLayout(Format.ChannelMask);
  if (mask == 0 || ff::av_channel_layout_from_mask(&Layout, mask) < 0 || Layout.nb_channels != Format.Channels) {
    ff::av_channel_layout_uninit(&Layout);
    ff::av_channel_layout_default(&Layout, Format.Channels);
  }
}

TAudioFormat SourceFormatOf(const TFFMpegAudio& Audio) {
  TAudioFormat format;
  format.SampleRate = Audio.SampleRate;
  const auto [bits, kind] = SampleTypeOfFF(Audio.SampleFormat);
  format.BitsPerSample = bits;
  format.SampleKind = kind;
  if (Audio.Channels == 1)
    SetMono(format);
  else if (Audio.Channels == 2)
    SetStereo(format);
  else
    std::tie(format.Channels, format.ChannelMask) = ChannelsFromMask(0);
  return format;
}

// The rates the WAV reader accepts: a file whose own rate lies outside
// them is refused by this link too, so no rate beyond any real one reaches
// the output's byte counts.
bool RateAccepted(int32_t Rate) { return Rate >= 1 && Rate <= kMaxWavSampleRate; }

}  // namespace

// Float is tested first and does not need skSigned. Signed integers need an exact row of the
// table: 16 bits with skSigned and skPlanar gives S16P, while 24 bits gives -1.
int32_t FFSampleFormatOf(int32_t Bits, uint8_t Kind) {
  const bool planar = (Kind & skPlanar) != 0;
  if (Kind & skFloat) {
    if (Bits == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    if (Bits == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    return -1;
  }
  if (!(Kind & skSigned)) {
    if (Bits == 8) return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
    return -1;
  }
  for (const TSampleFormatEntry& e : kSampleFormats)
    if (e.Bits == Bits && e.Kind == Kind) return e.Format;
  return -1;
}

std::pair<int32_t, uint8_t> SampleTypeOfFF(int32_t SampleFormat) {
  for (const TSampleFormatEntry& e : kSampleFormats)
    if (e.Format == SampleFormat) return {e.Bits, e.Kind};
  return {0, 0};
}

// Bits 0 to 17 keep their places; the seven above move up by 11, so speaker bit 20 becomes layout
// bit 31.
uint64_t ChannelMaskToLayout(uint32_t Mask) {
  uint64_t layout = Mask & ((1u << kHighSpeakerBit) - 1);
  for (int i = 0; i < kHighCount; ++i)
    if (Mask & (1u << (kHighSpeakerBit + i))) layout |= uint64_t(1) << (kHighLayoutBit + i);
  return layout;
}

std::pair<int32_t, uint32_t> LayoutToChannelMask(uint64_t Layout) {
  uint32_t mask = uint32_t(Layout & ((1u << kHighSpeakerBit) - 1));
  for (int i = 0; i < kHighCount; ++i)
    if (Layout & (uint64_t(1) << (kHighLayoutBit + i))) mask |= 1u << (kHighSpeakerBit + i);
  return ChannelsFromMask(mask);
}

// ---------------------------------------------------------------------------
// TFFMpegAudioSource

TFFMpegAudioSource::TFFMpegAudioSource(TFFMpegAudio* AAudio, TStream* AStream, bool AdoptStream, double StartMs)
    : TBlockAudioSource(SourceFormatOf(*AAudio), AAudio->Duration / 1000.0, StartMs), Audio(AAudio),
      Stream(AStream) {
  // Dispose gives back one reference in both cases, so a stream that is not adopted needs one
  // taken now.
  if (Stream && !AdoptStream) ::AddRef(Stream);
  KvAssertMsg(FFMpegLoaded, u"FFMpegDll2 not Inited");
  // SeekTo takes microseconds: 1500.5 ms becomes 1500500. The base constructor has already set
  // Position to the same time.
  if (StartMs > 0) Audio->SeekTo(int64_t(std::nearbyint(StartMs * 1000)));
}

// Hands out Audio's own buffer without a copy; TBlockAudioSource::Read uses it up before it asks
// for another block.
int32_t TFFMpegAudioSource::DecodeBlock(const uint8_t*& Data) {
  Data = nullptr;
  // A packet can give no samples (the resampler's delay): decode on.
  while (Audio->DecodeFrame()) {
    if (Audio->LastSize <= 0) continue;
    Data = Audio->Data;
    return Audio->LastSize;
  }
  return 0;
}

void TFFMpegAudioSource::Dispose() {
  if (Audio) Free(Audio);
  Audio = nullptr;
  if (Stream) Free(Stream);
  Stream = nullptr;
  TBlockAudioSource::Dispose();
}

// ---------------------------------------------------------------------------
// TFFMpegAudioConverter

TFFMpegAudioConverter::TFFMpegAudioConverter(TAudioSource* ASource, const TAudioFormat& AFormat)
    : TBlockAudioSource(AFormat, ASource ? ASource->LengthMs : 0, 0), Source(ASource) {
  // 1.
  KvAssertMsg(FFMpegLoaded, u"FFMpegDll2 not Inited");
  KvAssert(Source != nullptr);
  ::AddRef(Source);
  // A failure leaves nothing behind: the resampler, the buffers and the
  // source's reference are released before the error goes on.
  try {
    Prepare();
  } catch (...) {
    // C++ does not run a class's own destructor when its constructor throws, so the release has to
    // happen here.
    FreeResources();
    throw;
  }
}

void TFFMpegAudioConverter::Prepare() {
  // 2.
  const TAudioFormat& in = Source->Format;
  const int32_t g = std::gcd(in.SampleRate, Format.SampleRate);
  if (g > 0) {
    RateNum = in.SampleRate / g;
    RateDen = Format.SampleRate / g;
  }
  // 3.
  if (RateNum > 0 && RateDen > 0) {
    // k is the smallest count of whole ratio steps that yields at least 1024 output frames. From
    // 44100 to 48000 the ratio is 147 : 160 and k is 1023 / 160 + 1 = 7: 1029 frames in, 1120 out,
    // which is 4116 and 4480 bytes at 4 bytes a frame.
    const int64_t k = 1023 / RateDen + 1;
    const int64_t inBytes = k * RateNum * Source->BytesPerFrame;
    const int64_t outBytes = k * RateDen * BytesPerFrame;
    KvAssertMsg(inBytes > 0 && outBytes > 0 && inBytes < (1 << 28) && outBytes < (1 << 28),
                u"Cannot create audio resample context.");
    InBytes = int32_t(inBytes);
    OutBytes = int32_t(outBytes);
    InBuffer = static_cast<uint8_t*>(ff::av_realloc(nullptr, size_t(InBytes)));
    OutBuffer = static_cast<uint8_t*>(ff::av_realloc(nullptr, size_t(OutBytes)));
    KvAssertMsg(InBuffer && OutBuffer, u"Cannot create audio resample context.");
  }
  // 4.
  AVChannelLayout outLayout, inLayout;
  MakeLayout(outLayout, Format);
  MakeLayout(inLayout, in);
  // A type without an FFmpeg equal, such as 24 bits, comes back as -1, which is
  // AV_SAMPLE_FMT_NONE; the resampler refuses it and an assertion below ends the set-up.
  const int32_t outFormat = FFSampleFormatOf(Format.BitsPerSample, Format.SampleKind);
  const int32_t inFormat = FFSampleFormatOf(in.BitsPerSample, in.SampleKind);
  if (ff::swr_alloc_set_opts2(&SwrCtx, &outLayout, AVSampleFormat(outFormat), Format.SampleRate, &inLayout,
                              AVSampleFormat(inFormat), in.SampleRate, 0, nullptr) < 0)
    SwrCtx = nullptr;
  ff::av_channel_layout_uninit(&outLayout);
  ff::av_channel_layout_uninit(&inLayout);
  KvAssertMsg(SwrCtx != nullptr, u"Cannot create audio resample context.");
  KvAssertMsg(ff::swr_init(SwrCtx) >= 0, u"Cannot initialize audio resample context.");
  // 5. One block of silence primes the resampler; its output is dropped.
  KvAssertMsg(InBuffer && OutBuffer, u"Cannot initialize audio resample context.");
  std::memset(InBuffer, 0, size_t(InBytes));
  // One pointer is enough for interleaved samples. Planar ones would need a pointer per channel,
  // which is why the factory link turns them away.
  const uint8_t* inPlanes[1] = {InBuffer};
  uint8_t* outPlanes[1] = {OutBuffer};
  KvAssertMsg(ff::swr_convert(SwrCtx, outPlanes, OutBytes / BytesPerFrame, inPlanes,
                              InBytes / Source->BytesPerFrame) >= 0,
              u"swr_convert(audio) failed");
}

// Can run twice: each pointer is nil afterwards, and swr_free clears SwrCtx itself. A converter
// without its buffers then answers 0 from DecodeBlock.
void TFFMpegAudioConverter::FreeResources() {
  if (SwrCtx) ff::swr_free(&SwrCtx);
  if (InBuffer) ff::av_free(InBuffer);
  InBuffer = nullptr;
  if (OutBuffer) ff::av_free(OutBuffer);
  OutBuffer = nullptr;
  if (Source) Free(Source);
  Source = nullptr;
}

void TFFMpegAudioConverter::Dispose() {
  FreeResources();
  TBlockAudioSource::Dispose();
}

int32_t TFFMpegAudioConverter::DecodeBlock(const uint8_t*& Data) {
  Data = nullptr;
  if (!SwrCtx || !InBuffer || !OutBuffer) return 0;
  for (;;) {
    const int32_t n = Source->ReadData(TWriteBuffer(InBuffer, size_t(InBytes)), InBytes);
    if (n <= 0) return 0;
    // The last short block is completed with silence.
    if (n < InBytes) std::memset(InBuffer + n, 0, size_t(InBytes - n));
    const uint8_t* inPlanes[1] = {InBuffer};
    uint8_t* outPlanes[1] = {OutBuffer};
    // The block goes in at full size, silence included, so the last output is not cut to the
    // length of the real input.
    const int r = ff::swr_convert(SwrCtx, outPlanes, OutBytes / BytesPerFrame, inPlanes,
                                  InBytes / Source->BytesPerFrame);
    if (r < 0) {
      LogLine(u"swr_convert(audio) failed");
      return -1;
    }
    // The resampler can hold back what it was given; more input follows until it yields frames or
    // Source ends.
    if (r == 0) continue;
    Data = OutBuffer;
    return r * BytesPerFrame;
  }
}

// ---------------------------------------------------------------------------
// The factory links

Ref<TAudioSource> CreateFFMpegAudioSource(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs) {
  Ref<TAudioSource> result;
  // 1.
  if (Stream && InitFFMpeg()) {
    const int64_t start = Stream->GetPosition();
    // 2.
    Ref<TFFMpegAudio> audio = TFFMpegAudio::Create();
    // Duration is in microseconds, and a start at or past the end is refused: 3000000 is not
    // greater than 3000 ms * 1000. Format and rate are looked at after a successful Open.
    if (audio->Open(Stream, FileName, true) && audio->Duration > StartMs * 1000 &&
        // 3.
        !ff::av_sample_fmt_is_planar(AVSampleFormat(audio->SampleFormat)) && RateAccepted(audio->SampleRate)) {
      // 4.
      result = New<TFFMpegAudioSource>(audio.Detach(), Stream, OwnsStream, StartMs);
    } else {
      // Let go before the stream is moved back, so that its release cannot disturb the position.
      audio = nullptr;
      // The next reader starts where this one found the stream.
      Stream->SetPosition(start);
    }
  }
  // 5.
  if (!result && PrevFFMpegCreateAudioSourceHook)
    return PrevFFMpegCreateAudioSourceHook(Stream, FileName, OwnsStream, StartMs);
  return result;
}

Ref<TAudioSource> CreateFFMpegAudioConverter(TAudioSource* Source, const TAudioFormat& Format) {
  if (!Source || IsPlanar(Source->Format) || IsPlanar(Format) || !InitFFMpeg()) return nullptr;
  // Made on the loader's and the feeders' threads: a converter that cannot
  // be made is logged and the caller gets none.
  try {
    return New<TFFMpegAudioConverter>(Source, Format);
  } catch (const Exception& e) {
    LogLine(e.Message());
    return nullptr;
  }
}

void InitFFMpegAudioSource() {
  // Saved before it is replaced. A second call would store this link as its own predecessor, and a
  // refused file would then recurse without end.
  PrevFFMpegCreateAudioSourceHook = CreateAudioSourceHook;
  CreateAudioSourceHook = &CreateFFMpegAudioSource;
  CreateAudioConverterHook = &CreateFFMpegAudioConverter;
}
