// The output device of the program: the DirectSound interfaces of the
// platform layer, with looping secondary buffers the channel feeders fill
// ahead of the play cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "media/audio/kvWaveOut.h"
#include "platform/audio/osAudio.h"

class TDSWaveOut : public TWaveOut {
  KV_CLASS(TDSWaveOut)
  // Opens the default device; DirectSound stays nil when that fails.
  TDSWaveOut();

  os::IDirectSound* DirectSound = nullptr;

  Ref<TWaveOutBuf> CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) override;

 protected:
  void Dispose() override;
};

class TDSWaveOutBuf : public TWaveOutBuf {
  KV_CLASS(TDSWaveOutBuf)
  using TWaveOutBuf::TWaveOutBuf;

  os::WAVEFORMATEX WaveFormat;
  os::IDirectSoundBuffer* SoundBuffer = nullptr;
  bool Playing = false;
  float CachedVolume = -1;
  int32_t WriteOffset = 0;
  std::vector<uint8_t> Staging;
  int64_t LastPlayCursor = 0;
  int64_t WrapBytes = 0;
  os::HRESULT LastError = 0;
  String LastErrorText;

  // Makes the sound buffer on DirectSound; False when that fails.
  bool Init(os::IDirectSound* DirectSound);

  float GetVolume() override;
  void SetVolume(float Gain) override;
  bool PushData() override;
  void Play() override;
  void Stop() override;
  int64_t GetPlayPosition() override;
  int64_t FadeOut(int32_t Ms) override;

  // Bytes that may be written at WriteOffset without reaching the play
  // cursor; one frame stays free.
  int32_t FreeSpace();
  bool WriteData(const uint8_t* Data, int32_t Count);
  bool LockRegion(int32_t Offset, int32_t Count, void*& P1, os::DWORD& N1, void*& P2, os::DWORD& N2);
  // Both cursors, counting a wrap when the play cursor went down; -1 and -1
  // on failure.
  bool GetCursors(int64_t& Play, int64_t& Write);

 protected:
  void Dispose() override;

 private:
  void CountWrap(int64_t PlayCursor);
};

// The name of a DirectSound result as the logs show it.
String DSErrorText(os::HRESULT Code);

// The optional entry point, bound at start-up.
using TDirectSoundCreate8Proc = os::HRESULT (*)(const os::GUID*, os::IDirectSound8**, void*);
extern TDirectSoundCreate8Proc DirectSoundCreate8Proc;

// Makes the default device and installs it; no default device when it
// cannot be opened.
void CreateDefaultWaveOut();

// Start-up: binds the entry point, asks for a 1 ms timer resolution and
// makes the default device.
void InitWinWaveOut();
