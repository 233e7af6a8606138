// Sound output, independent of the device: the output device with one
// process-wide default, the looping output buffer a device makes, and the
// channel that plays one source on one buffer with a feeder thread of its
// own.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"
#include "foundation/threads/kvMonitors.h"
#include "foundation/threads/kxThreads2.h"
#include "media/audio/kvAudioSource.h"

class TWaveOutBuf;

class TWaveOut : public TRefObject {
  KV_CLASS(TWaveOut)
  // 44100 Hz, 16 bits, signed, stereo.
  virtual void GetDefaultFormat(TAudioFormat& Format);
  // A new looping buffer of BufferBytes bytes, or nil.
  virtual Ref<TWaveOutBuf> CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) = 0;
};

// The process-wide default device; nil when none could be made.
Ref<TWaveOut> GetDefaultWaveOut();
// Replaces (and releases) the default device.
void SetDefaultWaveOut(Ref<TWaveOut> Device);

// Supplies at most Count bytes at the start of Buffer; answers the count.
using TWaveFillMethod = TMethod<int32_t(TWriteBuffer Buffer, int32_t Count)>;

class TWaveOutBuf : public TRefObject {
  KV_CLASS(TWaveOutBuf)
  // Device must not be nil (assertion).
  TWaveOutBuf(TWaveOut* Device, const TAudioFormat& Format, int32_t BufferBytes);

  Ref<TWaveOut> Device;
  TAudioFormat Format;
  int32_t BufferBytes = 0;
  int32_t BytesPerFrame = 0;
  TWaveFillMethod OnFill;

  virtual float GetVolume() = 0;
  virtual void SetVolume(float Gain) = 0;
  // Asks OnFill for as much as fits and writes it.
  virtual bool PushData() = 0;
  // Starts looping playback.
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Bytes played since the buffer was made.
  virtual int64_t GetPlayPosition() = 0;
  // Fades the queued sound out over Ms; answers the play position at which
  // the sound has ended. The base does no fade.
  virtual int64_t FadeOut(int32_t Ms);

 protected:
  void Dispose() override;
};

// Plays one source on one buffer of a device. The feeder thread pre-fills
// the buffer, waits until the channel is set playing, then refills it at
// most 100 ms apart, sampling the play position with the tick each time;
// Stop fades out and ends the feeder once the faded sound was heard. The
// running feeder holds a reference to the channel.
class TWaveOutChannel : public TActiveMonitor {
  KV_CLASS(TWaveOutChannel)
  TWaveOutChannel();
  // Builds the channel and starts its feeder; Source is taken over and
  // converted to Format. A nil Device gives an inert channel.
  static Ref<TWaveOutChannel> Create(TWaveOut* Device, const TAudioFormat& Format, Ref<TAudioSource> Source);

  TWaveOut* Device = nullptr;  // not counted
  TAudioFormat Format;
  Ref<TAudioSource> Source;
  int32_t BufferBytes = 0;
  Ref<TWaveOutBuf> Buffer;  // the feeder's, freed at its end
  bool Started = false;
  bool Ready = false;
  bool Playing = false;
  TEvent* WakeEvent = nullptr;  // manual reset; cuts the feeder's wait short
  float Volume = 1.0f;
  int64_t LastPlayPosition = 0;
  uint32_t LastPositionTick = 0;
  bool PositionValid = false;
  int32_t FadeMs = 0;
  String Name;

  // Returns once the buffer is pre-filled, the channel was terminated, or
  // there is no feeder to wait for (none started, or it has ended).
  void WaitReady();
  void SetPlaying(bool Value);
  void SetVolume(float Gain);
  // Fades out over FadeMs and ends the feeder; never plays again.
  void Stop(int32_t FadeMs);
  void Terminate() override;
  // Milliseconds played, extrapolated by the tick since the last sample.
  // 64 bits: the silence channel lives as long as a show is open.
  int64_t GetPosition();
  // The buffer's OnFill: the source's bytes, then zeros; answers Count.
  int32_t FillBuffer(TWriteBuffer Buffer, int32_t Count);

 protected:
  void Dispose() override;

 private:
  void FeederJob();
  void FeederLoop(TWaveOutBuf* Buf);
  // Sleeps 10 ms at a time until the buffer has played End bytes.
  void WaitPlayedTo(TWaveOutBuf* Buf, int64_t End);
  bool FFeederEnded = false;
};

// Start-up: no default device.
void InitWaveOut();
