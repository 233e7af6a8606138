// Sound output: the DirectSound subset the program uses, over SDL2 with a
// mixer of the layer's own. One device plays 44100 Hz 16-bit stereo; every
// playing buffer is a software ring summed into it with its gain and
// saturated to 16 bits.
//
// Cursors: the mixer's read position R advances by what the device
// consumed; the write cursor is R; the play cursor is R minus one device
// buffer plus the time since the last callback, clamped between the two,
// and never smaller than the previous reading except by wrapping.
#pragma once

#include <cstdint>

#include "platform/osTypes.h"

namespace os {

inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
inline constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
inline constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);

inline constexpr DWORD DSSCL_PRIORITY = 2;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 1;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 2;
inline constexpr DWORD DSBPLAY_LOOPING = 1;
inline constexpr DWORD DSBSTATUS_PLAYING = 1;
inline constexpr DWORD DSBSTATUS_LOOPING = 4;
inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;
inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr DWORD DSBSIZE_MIN = 4;
inline constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
};

struct DSBUFFERDESC {
  DWORD dwSize = 0;
  DWORD dwFlags = 0;
  DWORD dwBufferBytes = 0;
  DWORD dwReserved = 0;
  WAVEFORMATEX* lpwfxFormat = nullptr;
  GUID guid3DAlgorithm{};
};
inline constexpr DWORD kDSBufferDescSize = 40;

// A looping secondary buffer. Release frees it once the count reaches 0,
// after taking it out of the mixer.
class IDirectSoundBuffer {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Hands out a staging copy of the range (two regions when it wraps);
  // Unlock copies the regions back into the ring.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** p1, DWORD* n1, void** p2, DWORD* n2, DWORD flags) = 0;
  virtual HRESULT Unlock(void* p1, DWORD n1, void* p2, DWORD n2) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT GetCurrentPosition(DWORD* play, DWORD* write) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT Restore() = 0;

 protected:
  virtual ~IDirectSoundBuffer() = default;
};
using IDirectSoundBuffer8 = IDirectSoundBuffer;

class IDirectSound {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) = 0;

 protected:
  virtual ~IDirectSound() = default;
};
using IDirectSound8 = IDirectSound;

// The default output. Nothing is opened here: SDL audio starts when a buffer
// first plays, and the device then runs for the life of the process. When
// it cannot open, a timer consumes the buffers in real time (the output is
// lost, the cursors move) and later creations answer DSERR_NODRIVER. Only
// the default device (nullptr) exists.
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** ds, void* outer);
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** ds, void* outer);

namespace audio::test {
// A device without SDL: while set, DirectSoundCreate8 answers a fake device
// whose mixer only runs when a test advances it. Clearing it drops the fake
// device (buffers still alive keep it).
void UseFakeDevice(bool on);
// Runs the fake device's mixer for Frames frames; the mixed 16-bit stereo
// samples go to Out when given (2 × Frames values). Marks a callback: the
// time since it becomes 0.
void Advance(int32_t Frames, int16_t* Out = nullptr);
// The time since the fake device's last callback.
void SetMsSinceCallback(double Ms);
// Makes the next DirectSoundCreate fail as if no device existed.
void SetNoDevice(bool on);
}  // namespace audio::test

}  // namespace os
