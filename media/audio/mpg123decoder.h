// MP3 decoding with libmpg123 over the program's own streams: TMP3Source
// gives the library read and seek callbacks on a TStream, TMP3Decoder opens
// a stream, scans it once for its exact length, fixes the output format to
// signed 16-bit samples at the stream's rate and channels, and reads blocks
// of PCM.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "media/audio/mpg123Imports.h"

// Set when the library could not be loaded, bound or initialised.
extern bool MP3InitFailed;

// The library's view of a stream.
class TMP3Source : public TRefObject {
  KV_CLASS(TMP3Source)
  static constexpr int32_t kCacheBlockSize = 32768;

  // Takes a reference of its own to Stream (may be nil).
  explicit TMP3Source(TStream* Stream);

  TStream* Stream = nullptr;
  // The block cache of the length scan: one block of Stream, read from a
  // multiple of kCacheBlockSize, so that the scanner's many small reads
  // reach Stream once per block. Empty when the cache is off.
  TByteDynArray Cache;
  int64_t CacheStart = 0;
  int32_t CacheFill = 0;
  int64_t Position = 0;

  // The block cache over Stream while the length scan runs.
  void EnableCache();
  void DropCache();

  // The library's callbacks: Handle is the TMP3Source. Stream errors answer
  // -1, which the library reports as a failed read or seek.
  static ssize_t ReadCallback(void* Handle, void* Buffer, size_t Count);
  static off_t SeekCallback(void* Handle, off_t Offset, int Whence);

 protected:
  void Dispose() override;

 private:
  // Count bytes at Position into Buffer through the block cache; the bytes
  // read (fewer at the stream's end).
  int32_t ReadCached(uint8_t* Buffer, int32_t Count);
  // Count bytes straight from Stream at At (Stream moved there first).
  int32_t ReadStream(int64_t At, uint8_t* Buffer, int32_t Count);
};

class TMP3Decoder : public TRefObject {
  KV_CLASS(TMP3Decoder)
  TMP3Decoder();

  TMP3Source* Source = nullptr;
  mpg123_handle* Handle = nullptr;
  bool InitFailed = false;
  double LengthMs = 0;
  int64_t Samples = 0;
  int32_t Channels = 0;
  int32_t Rate = 0;
  int32_t BitRate = 0;
  int32_t BytesPerSample = 0;
  int32_t Encoding = 0;
  mpg123_frameinfo FrameInfo{};
  size_t OutBlockSize = 0;
  std::vector<uint32_t> Buffer;
  size_t LastReadSize = 0;
  bool AtEnd = false;
  int64_t PositionSamples = 0;

  // Opens Stream (taking a reference to it); False with a log line when
  // the library refuses it or its length cannot be found.
  bool Open(TStream* Stream, const String& FileName);
  void Close();
  // The next block into Buffer (LastReadSize bytes); False on a failure.
  bool Read();
  bool Seek(int64_t SampleOffset);
  // Seek to round(Rate × Ms / 1000).
  bool SeekMs(double Ms);

 protected:
  void Dispose() override;
};

// Start-up: loads and initialises the library; on failure logs
// "mpg123_init() failed" and sets MP3InitFailed. Tests run it again.
void InitMpg123Decoder();
