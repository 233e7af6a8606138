/*
 * Decodes MP3 data from a TStream into blocks of 16-bit PCM through libmpg123. InitMpg123Decoder
 * has to run before a decoder is made, since the decoder copies the failure flag at construction.
 * Open installs a TMP3Source as the library's reader, scans for the length and pins the output
 * format. From then on Read and Seek make the library call back into TMP3Source, which keeps its
 * own Position and moves the stream only when it reads. Close deletes the handle before the
 * source, because the handle's callbacks use the source.
 */
#include "media/audio/mpg123decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/log/kvLog.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"
#include "platform/kernel/osThreads.h"

bool MP3InitFailed = false;

namespace {

void LogLine(const String& Text) { GetLog()->WriteLine(Text); }

void LogFailed(const char16_t* Call, int Code) { LogLine(String(Call) + u"() failed: " + IntToStr(Code)); }

String ThreadIdText() { return IntToStr(int32_t(os::GetCurrentThreadId())); }

}  // namespace

// ---------------------------------------------------------------------------
// TMP3Source

TMP3Source::TMP3Source(TStream* AStream) : Stream(AStream) {
  // Stream is a raw pointer counted by hand: this reference is paired with the Free in Dispose.
  if (Stream) ::AddRef(Stream);
}

void TMP3Source::Dispose() {
  DropCache();
  if (Stream) Free(Stream);
  Stream = nullptr;
  TRefObject::Dispose();
}

void TMP3Source::EnableCache() {
  // Does nothing when the cache is already on, so a filled block is kept.
  if (!Cache.empty() || !Stream) return;
  Cache.resize(kCacheBlockSize);
  CacheStart = 0;
  CacheFill = 0;
}

void TMP3Source::DropCache() {
  // Swapping with an empty array gives the memory back, which clear() need not do. An empty Cache
  // is also what tells ReadCallback to read directly.
  TByteDynArray().swap(Cache);
  CacheStart = 0;
  CacheFill = 0;
}

int32_t TMP3Source::ReadStream(int64_t At, uint8_t* Buffer, int32_t Count) {
  // SeekCallback changes only Position, so the stream is brought there here; a read that follows
  // on from the last one needs no SetPosition.
  if (Stream->GetPosition() != At) Stream->SetPosition(At);
  return Stream->Read(TWriteBuffer(Buffer, size_t(Count)), 0, Count);
}

// Each round does one of three things: copies what the block holds, reads a large remainder
// directly, or loads the block around Position. A request that crosses a block edge therefore
// takes several rounds.
int32_t TMP3Source::ReadCached(uint8_t* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    const int64_t inBlock = Position - CacheStart;
    if (inBlock >= 0 && inBlock < CacheFill) {
      const int32_t n = int32_t(std::min<int64_t>(Count - done, CacheFill - inBlock));
      std::memcpy(Buffer + done, Cache.data() + inBlock, size_t(n));
      done += n;
      Position += n;
      continue;
    }
    // A block's worth or more goes straight into the caller's buffer.
    if (Count - done >= kCacheBlockSize) {
      const int32_t got = ReadStream(Position, Buffer + done, Count - done);
      if (got < 0) return -1;
      done += got;
      Position += got;
      break;
    }
    // Nothing is read past the stream's end.
    if (Position >= Stream->GetSize()) break;
    // Blocks start at multiples of 32768: Position 40000 loads from 32768, and copying then begins
    // 7232 bytes in.
    CacheStart = Position - Position % kCacheBlockSize;
    // Emptied before the read, so that a failure cannot leave old bytes valid under the new
    // CacheStart.
    CacheFill = 0;
    const int32_t got = ReadStream(CacheStart, Cache.data(), kCacheBlockSize);
    if (got < 0) return -1;
    CacheFill = got;
    // Nothing at Position: the stream ended early.
    if (Position - CacheStart >= CacheFill) break;
  }
  return done;
}

ssize_t TMP3Source::ReadCallback(void* Handle, void* Buffer, size_t Count) {
  auto* self = static_cast<TMP3Source*>(Handle);
  // No exception may pass through the library's C frames, so a throw from the stream becomes -1.
  try {
    if (!self->Stream) return -1;
    // Stream counts are 32-bit; a larger request is cut down and answered as a short read.
    const int32_t n = int32_t(std::min<size_t>(Count, INT32_MAX));
    auto* out = static_cast<uint8_t*>(Buffer);
    if (!self->Cache.empty()) return self->ReadCached(out, n);
    const int32_t got = self->ReadStream(self->Position, out, n);
    if (got < 0) return -1;
    self->Position += got;
    return got;
  } catch (...) {
    return -1;
  }
}

off_t TMP3Source::SeekCallback(void* Handle, off_t Offset, int Whence) {
  auto* self = static_cast<TMP3Source*>(Handle);
  try {
    if (!self->Stream) return -1;
    const int64_t size = self->Stream->GetSize();
    int64_t p = 0;
    // The values are those of SEEK_SET, SEEK_CUR and SEEK_END.
    switch (Whence) {
      case 0:
        p = Offset;
        break;
      case 1:
        p = self->Position + Offset;
        break;
      case 2:
        p = size + Offset;
        break;
      default:
        return 0;
    }
    // Targets outside the stream are clamped: with a size of 1000, -2000 from the end gives 0 and
    // 50 past the end gives 1000.
    if (p < 1) p = 0;
    if (p > size) p = size;
    self->Position = p;
    return off_t(p);
  } catch (...) {
    return -1;
  }
}

// ---------------------------------------------------------------------------
// TMP3Decoder

TMP3Decoder::TMP3Decoder() : InitFailed(MP3InitFailed) {}

void TMP3Decoder::Dispose() {
  Close();
  TRefObject::Dispose();
}

bool TMP3Decoder::Open(TStream* Stream, const String& /*FileName*/) {
  const int64_t begin = GetTickMs();
  LogLine(u"Open. Begin. ThreadID: " + ThreadIdText());
  if (InitFailed) return false;
  Close();
  // Detach hands the reference to the raw Source pointer, and Close frees it. A failure further
  // down leaves Source and Handle set until Close runs again.
  Source = New<TMP3Source>(Stream).Detach();

  int error = 0;
  Handle = mpg::mpg123_new(nullptr, &error);
  if (!Handle) {
    LogLine(u"mpg123_new() failed, result is nil");
    return false;
  }
  int r = mpg::mpg123_replace_reader_handle(Handle, &TMP3Source::ReadCallback, &TMP3Source::SeekCallback, nullptr);
  if (r != 0) {
    LogFailed(u"mpg123_replace_reader_handle", r);
    return false;
  }
  // ID3v2 tags are skipped unread: the library would first make room for
  // the size a tag's header claims, whatever the stream holds.
  r = mpg::mpg123_param(Handle, MPG123_ADD_FLAGS, MPG123_SKIP_ID3V2, 0);
  if (r != 0) {
    LogFailed(u"mpg123_param", r);
    return false;
  }
  r = mpg::mpg123_open_handle(Handle, Source);
  if (r != 0) {
    LogFailed(u"mpg123_open_handle", r);
    return false;
  }

  // The scan reads the whole stream once; the block cache keeps its many
  // small reads away from the file.
  Source->EnableCache();
  const int64_t scanStart = GetTickMs();
  r = mpg::mpg123_scan(Handle);
  LogLine(u"After mpg123_scan(). Time = " + IntToStr(int32_t(GetTickMs() - scanStart)) + u" ms");
  // A failed scan is only logged; the Samples check below decides whether the stream is usable.
  if (r != 0) LogFailed(u"mpg123_scan", r);
  Source->DropCache();

  long rate = 0;
  int channels = 0, encoding = 0;
  r = mpg::mpg123_getformat(Handle, &rate, &channels, &encoding);
  if (r != 0) {
    LogFailed(u"mpg123_getformat", r);
    return false;
  }
  Rate = int32_t(rate);
  Channels = channels;
  // Clearing the accepted formats and then allowing a single one pins the output, which Read
  // relies on when it compares formats.
  r = mpg::mpg123_format_none(Handle);
  if (r != 0) {
    LogFailed(u"mpg123_format_none", r);
    return false;
  }
  // The blocks are always 16-bit signed samples, whatever the stream's own
  // encoding is.
  Encoding = MPG123_ENC_SIGNED_16;
  r = mpg::mpg123_format(Handle, rate, channels, Encoding);
  if (r != 0) {
    LogFailed(u"mpg123_format", r);
    return false;
  }
  r = mpg::mpg123_info(Handle, &FrameInfo);
  if (r != 0) {
    LogFailed(u"mpg123_info", r);
    return false;
  }
  BitRate = FrameInfo.bitrate;
  BytesPerSample = 2;
  Samples = int64_t(mpg::mpg123_length(Handle));
  // Samples are counted per channel, so 441000 of them at 44100 Hz give 10000 ms.
  LengthMs = Rate > 0 ? std::nearbyint(double(Samples) * 1000.0 / double(Rate)) : 0;
  // Also catches the negative error codes of mpg123_length.
  if (Samples < 1) {
    LogLine(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }

  OutBlockSize = mpg::mpg123_outblock(Handle);
  if (OutBlockSize == 0) {
    LogLine(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  // Rounded up to whole 32-bit words, so OutBlockSize bytes fit: 4609 bytes take 1153 words.
  Buffer.assign((OutBlockSize + 3) / 4, 0);
  LogLine(u"Open. End (" + IntToStr(int32_t(GetTickMs() - begin)) + u" ms). ThreadID: " + ThreadIdText());
  return true;
}

void TMP3Decoder::Close() {
  AtEnd = false;
  PositionSamples = 0;
  if (Handle) {
    const int r = mpg::mpg123_close(Handle);
    if (r != 0) LogFailed(u"mpg123_close", r);
    mpg::mpg123_delete(Handle);
    Handle = nullptr;
  }
  if (Source) Free(Source);
  Source = nullptr;
}

bool TMP3Decoder::Read() {
  if (InitFailed || !Handle) return false;
  // A format notice that keeps the fixed format is read past; any other
  // change ends the sound (the blocks' format cannot change).
  for (int attempt = 0;; ++attempt) {
    LastReadSize = 0;
    const int r = mpg::mpg123_read(Handle, Buffer.data(), OutBlockSize, &LastReadSize);
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      const bool same = mpg::mpg123_getformat(Handle, &rate, &channels, &encoding) == MPG123_OK &&
                        rate == Rate && channels == Channels && encoding == Encoding;
      // A notice without data is retried at most eight times. After that the call answers true
      // with LastReadSize 0, so callers must accept an empty block.
      if (same && LastReadSize == 0 && attempt < 8) continue;
      if (!same) {
        AtEnd = true;
        LastReadSize = 0;
        return true;
      }
    } else if (r == MPG123_DONE) {
      // The final call may still deliver bytes, so control goes on to count them.
      AtEnd = true;
    } else if (r != MPG123_OK) {
      LogFailed(u"mpg123_read", r);
      return false;
    }
    break;
  }
  // 4608 bytes of 16-bit stereo advance the position by 4608 / 2 / 2 = 1152 samples.
  PositionSamples += int64_t(LastReadSize) / Channels / BytesPerSample;
  return true;
}

bool TMP3Decoder::Seek(int64_t SampleOffset) {
  if (InitFailed || !Handle) return false;
  const off_t r = mpg::mpg123_seek(Handle, off_t(SampleOffset), SEEK_SET);
  if (r < 0) {
    LogFailed(u"mpg123_seek", int(r));
    return false;
  }
  PositionSamples = SampleOffset;
  return true;
}

// 1500 ms at 44100 Hz seeks to sample 66150.
bool TMP3Decoder::SeekMs(double Ms) { return Seek(int64_t(std::nearbyint(double(Rate) * Ms / 1000.0))); }

// ---------------------------------------------------------------------------

void InitMpg123Decoder() {
  MP3InitFailed = false;
  // The order matters: mpg123_init is a nil pointer until the load has succeeded, and || skips the
  // call otherwise.
  if (!LoadMpg123Library() || mpg::mpg123_init() != MPG123_OK) {
    LogLine(u"mpg123_init() failed");
    MP3InitFailed = true;
  }
}
