/*
 * Turns an MP3 stream into decoded blocks for the block audio source, and decides by file name
 * whether to try. The factory checks the extension, opens and seeks a decoder, then hands decoder
 * and stream to one source object that frees both. Whatever it declines goes to the hook saved at
 * start-up, with the stream at its original position.
 */
#include "media/audio/kvMpeg123AudioSource.h"

#include <cmath>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxExceptions.h"

TCreateAudioSourceHook PrevCreateAudioSourceHook = nullptr;

TMpg123AudioSource::TMpg123AudioSource(const TAudioFormat& AFormat, double ALengthMs, double StartMs,
                                       TMP3Decoder* ADecoder, TStream* AStream, bool AdoptStream)
    : TBlockAudioSource(AFormat, ALengthMs, StartMs), Decoder(ADecoder), Stream(AStream) {
  // Dispose releases one reference in either case, so a stream the caller keeps needs an extra one
  // here.
  if (Stream && !AdoptStream) ::AddRef(Stream);
}

int32_t TMpg123AudioSource::DecodeBlock(const uint8_t*& Data) {
  KvAssert(Decoder != nullptr);
  Data = nullptr;
  if (!Decoder->Read()) return -1;
  if (Decoder->LastReadSize == 0) return 0;
  Data = reinterpret_cast<const uint8_t*>(Decoder->Buffer.data());
  return int32_t(Decoder->LastReadSize);
}

void TMpg123AudioSource::Dispose() {
  // The decoder goes first, while the stream it was opened on is still held.
  if (Decoder) Free(Decoder);
  Decoder = nullptr;
  if (Stream) Free(Stream);
  Stream = nullptr;
  TBlockAudioSource::Dispose();
}

namespace {

bool IsMp3Name(const String& FileName) {
  const String ext = ExtractFileExt(FileName);
  if (ext.size() != 4 || ext[0] != u'.') return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return lower(ext[1]) == u'm' && lower(ext[2]) == u'p' && ext[3] == u'3';
}

}  // namespace

Ref<TAudioSource> CreateMpg123AudioSource(TStream* Stream, const String& FileName, bool OwnsStream, double StartMs) {
  if (Stream && IsMp3Name(FileName)) {
    const int64_t start = Stream->GetPosition();
    Ref<TMP3Decoder> decoder = New<TMP3Decoder>();
    if (decoder->Open(Stream, FileName) && decoder->LengthMs > 0) {
      decoder->SeekMs(std::nearbyint(StartMs));
      KvAssertMsg(decoder->Channels == 1 || decoder->Channels == 2, u"not supported mp3 format");
      KvAssertMsg(decoder->BytesPerSample == 2, u"not supported mp3 format");
      TAudioFormat format;
      format.SampleRate = decoder->Rate;
      format.BitsPerSample = 16;
      format.SampleKind = skSigned;
      if (decoder->Channels == 1)
        SetMono(format);
      else
        SetStereo(format);
      // Read before the call below: arguments are evaluated in no fixed order, so Detach could
      // empty decoder first.
      const double lengthMs = decoder->LengthMs;
      return New<TMpg123AudioSource>(format, lengthMs, StartMs, decoder.Detach(), Stream, OwnsStream);
    }
    decoder = nullptr;
    // The next reader starts where this one found the stream.
    Stream->SetPosition(start);
  }
  if (PrevCreateAudioSourceHook) return PrevCreateAudioSourceHook(Stream, FileName, OwnsStream, StartMs);
  return nullptr;
}

void InitMpeg123AudioSource() {
  // Run once: a second run would save this link as its own predecessor, and a declined file would
  // then call it without end.
  PrevCreateAudioSourceHook = CreateAudioSourceHook;
  CreateAudioSourceHook = &CreateMpg123AudioSource;
}
