/*
 * Plays PCM by keeping a looping DirectSound buffer filled as a ring. PushData measures the room
 * up to the play cursor, has OnFill put at most that many bytes into Staging and copies them in at
 * WriteOffset. The device reports cursors only within the buffer, so laps are counted in WrapBytes
 * from one cursor query to the next; a query is needed at least once per lap for the position to
 * stay right. Init must succeed before playback, volume or cursor calls, which use SoundBuffer
 * unchecked.
 */
#include "media/audio/winWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/runtime/kxExceptions.h"
#include "foundation/runtime/kxTypes.h"
#include "foundation/threads/kvTiming.h"

TDirectSoundCreate8Proc DirectSoundCreate8Proc = nullptr;

namespace {

bool Succeeded(os::HRESULT hr) { return hr >= 0; }

}  // namespace

String DSErrorText(os::HRESULT Code) {
  switch (Code) {
    case os::DSERR_INVALIDPARAM: return u"DSERR_INVALIDPARAM";
    case os::DSERR_INVALIDCALL: return u"DSERR_INVALIDCALL";
    case os::DSERR_PRIOLEVELNEEDED: return u"DSERR_PRIOLEVELNEEDED";
    case os::DSERR_BUFFERLOST: return u"DSERR_BUFFERLOST";
    default: return u"Unknown DSERR_ERROR = $" + IntToHexStr(uint32_t(Code), 8);
  }
}

// ---------------------------------------------------------------------------
// TDSWaveOut

TDSWaveOut::TDSWaveOut() {
  os::IDirectSound8* ds = nullptr;
  // Tries the optional entry point first and falls back to DirectSoundCreate when it is unset or
  // fails. ds is reset after a failure, so a nil DirectSound means that neither worked.
  if (DirectSoundCreate8Proc && !Succeeded(DirectSoundCreate8Proc(nullptr, &ds, nullptr))) ds = nullptr;
  if (!ds && !Succeeded(os::DirectSoundCreate(nullptr, &ds, nullptr))) ds = nullptr;
  DirectSound = ds;
  // No window is needed to anchor the level here.
  if (DirectSound) DirectSound->SetCooperativeLevel(nullptr, os::DSSCL_PRIORITY);
}

Ref<TWaveOutBuf> TDSWaveOut::CreateBuffer(const TAudioFormat& Format, int32_t BufferBytes) {
  if (!DirectSound) return nullptr;
  Ref<TDSWaveOutBuf> buf = New<TDSWaveOutBuf>(this, Format, BufferBytes);
  // A buffer that fails Init is released by buf on return; its Dispose copes with a nil
  // SoundBuffer.
  if (!buf->Init(DirectSound)) return nullptr;
  return buf;
}

void TDSWaveOut::Dispose() {
  if (DirectSound) DirectSound->Release();
  DirectSound = nullptr;
  TWaveOut::Dispose();
}

void CreateDefaultWaveOut() {
  Ref<TDSWaveOut> device = New<TDSWaveOut>();
  SetDefaultWaveOut(device->DirectSound ? Ref<TWaveOut>(device) : nullptr);
}

void InitWinWaveOut() {
  // The loader step: the optional entry point is the layer's own function.
  DirectSoundCreate8Proc = &os::DirectSoundCreate8;
  BeginTimerPeriod(1);
  CreateDefaultWaveOut();
}

// ---------------------------------------------------------------------------
// TDSWaveOutBuf

bool TDSWaveOutBuf::Init(os::IDirectSound* DirectSound) {
  // 1.
  CachedVolume = -1;
  if (BufferBytes < 1) return false;
  // As large as the whole buffer, so whatever FreeSpace answers fits.
  Staging.assign(size_t(BufferBytes), 0);
  WaveFormat = {};
  WaveFormat.wFormatTag = os::WAVE_FORMAT_PCM;
  WaveFormat.nChannels = os::WORD(Format.Channels);
  WaveFormat.nSamplesPerSec = os::DWORD(Format.SampleRate);
  // 44100 Hz, 16-bit stereo gives 2 * 44100 * 16 / 8 = 176400 bytes per second, and 4 bytes per
  // block below.
  WaveFormat.nAvgBytesPerSec = os::DWORD(Format.Channels * Format.SampleRate * Format.BitsPerSample / 8);
  WaveFormat.nBlockAlign = os::WORD(Format.Channels * Format.BitsPerSample / 8);
  WaveFormat.wBitsPerSample = os::WORD(Format.BitsPerSample);
  WaveFormat.cbSize = 0;
  // 2.
  os::DSBUFFERDESC desc;
  desc.dwSize = os::kDSBufferDescSize;
  // SetVolume needs CTRLVOLUME, and GLOBALFOCUS keeps the sound audible whichever window has the
  // focus.
  desc.dwFlags = os::DSBCAPS_GETCURRENTPOSITION2 | os::DSBCAPS_GLOBALFOCUS | os::DSBCAPS_CTRLVOLUME |
                 os::DSBCAPS_LOCSOFTWARE;
  desc.dwBufferBytes = os::DWORD(BufferBytes);
  desc.lpwfxFormat = &WaveFormat;
  // 3.
  os::IDirectSoundBuffer* sb = nullptr;
  if (!Succeeded(DirectSound->CreateSoundBuffer(&desc, &sb, nullptr)) || !sb) return false;
  SoundBuffer = sb;
  return true;
}

void TDSWaveOutBuf::Dispose() {
  if (SoundBuffer) {
    Stop();
    SoundBuffer->Release();
    SoundBuffer = nullptr;
  }
  TWaveOutBuf::Dispose();
}

bool TDSWaveOutBuf::PushData() {
  if (!OnFill) return false;
  int32_t n = FreeSpace();
  // A full buffer counts as success; false is for a missing OnFill or one that supplies nothing.
  if (n <= 0) return true;
  int32_t k = OnFill(TWriteBuffer(Staging.data(), size_t(n)), n);
  if (k < 1) return false;
  k = std::min(k, n);
  // Ten tries with 10 ms between them, about 90 ms in all, before the assertion. Staging still
  // holds the bytes, so OnFill is not asked again.
  for (int32_t attempt = 0; !WriteData(Staging.data(), k); ++attempt) {
    if (attempt == 9) RaiseAssertion(u"TDSWaveOutBuf.PushData Error " + LastErrorText, __FILE__, __LINE__);
    SleepMs(10);
  }
  return true;
}

int32_t TDSWaveOutBuf::FreeSpace() {
  int64_t play, write;
  if (!GetCursors(play, write)) return 0;
  // The play cursor is rounded down to a frame start. In a 1000-byte buffer with 4-byte frames,
  // play 402 and WriteOffset 600 give 400 - 600 = -200, plus 1000 = 800 bytes. At the start both
  // are 0, which gives 1000 - 4 = 996.
  int64_t d = play - play % BytesPerFrame - WriteOffset;
  if (d < 1) d += BufferBytes;
  if (d <= BytesPerFrame) return 0;
  if (BytesPerFrame + d <= BufferBytes) return int32_t(d);
  return int32_t(d - BytesPerFrame);
}

bool TDSWaveOutBuf::WriteData(const uint8_t* Data, int32_t Count) {
  LastError = 0;
  LastErrorText.clear();
  void* p1 = nullptr;
  void* p2 = nullptr;
  os::DWORD n1 = 0, n2 = 0;
  // A range that runs over the buffer's end comes back in two parts: 300 bytes at offset 900 of
  // 1000 are 100 at p1 and 200 at p2, the buffer's start.
  if (!LockRegion(WriteOffset, Count, p1, n1, p2, n2)) return false;
  int32_t first = std::min<int32_t>(int32_t(n1), Count);
  std::memcpy(p1, Data, size_t(first));
  if (first < Count && p2) std::memcpy(p2, Data + first, std::min<size_t>(n2, size_t(Count - first)));
  WriteOffset += Count;
  // One subtraction is enough, since PushData passes no more than BufferBytes.
  if (WriteOffset >= BufferBytes) WriteOffset -= BufferBytes;
  SoundBuffer->Unlock(p1, n1, p2, n2);
  return true;
}

bool TDSWaveOutBuf::LockRegion(int32_t Offset, int32_t Count, void*& P1, os::DWORD& N1, void*& P2,
                               os::DWORD& N2) {
  LastError = SoundBuffer->Lock(os::DWORD(Offset), os::DWORD(Count), &P1, &N1, &P2, &N2, 0);
  if (Succeeded(LastError)) return true;
  LastErrorText = DSErrorText(LastError);
  return false;
}

void TDSWaveOutBuf::Play() {
  if (Playing) return;
  os::HRESULT hr = SoundBuffer->Play(0, 0, os::DSBPLAY_LOOPING);
  // A lost buffer must be restored before it can play; this repeats for as long as Play reports
  // the loss.
  while (hr == os::DSERR_BUFFERLOST) {
    SoundBuffer->Restore();
    SleepMs(10);
    hr = SoundBuffer->Play(0, 0, os::DSBPLAY_LOOPING);
  }
  Playing = true;
}

void TDSWaveOutBuf::Stop() {
  if (!Playing) return;
  SoundBuffer->Stop();
  Playing = false;
}

void TDSWaveOutBuf::CountWrap(int64_t PlayCursor) {
  // A cursor below the last one has passed the end: 900 and then 100 in a 1000-byte buffer adds
  // 1000, making the position 1100.
  if (PlayCursor < LastPlayCursor) WrapBytes += BufferBytes;
  LastPlayCursor = PlayCursor;
}

bool TDSWaveOutBuf::GetCursors(int64_t& Play, int64_t& Write) {
  os::DWORD p = 0, w = 0;
  if (!Succeeded(SoundBuffer->GetCurrentPosition(&p, &w))) {
    Play = -1;
    Write = -1;
    return false;
  }
  Play = p;
  Write = w;
  CountWrap(Play);
  return true;
}

int64_t TDSWaveOutBuf::GetPlayPosition() {
  os::DWORD p = 0;
  if (!Succeeded(SoundBuffer->GetCurrentPosition(&p, nullptr))) return WrapBytes;
  // Must precede the sum, so that a wrap seen just now is already in WrapBytes.
  CountWrap(p);
  return int64_t{p} + WrapBytes;
}

void TDSWaveOutBuf::SetVolume(float Gain) {
  CachedVolume = std::clamp(Gain, 0.0f, 1.0f);
  os::LONG v = os::DSBVOLUME_MIN;
  if (Gain > 0) {
    // The device takes hundredths of a decibel: gain 0.5 gives -600 and 0.25 gives -1200. A gain
    // above 1 comes out positive and is clamped to the maximum. Zero never gets here, as its
    // logarithm would be infinite.
    double att = std::nearbyint(-600.0 * std::log2(1.0 / double(Gain)));
    v = os::LONG(std::clamp(att, double(os::DSBVOLUME_MIN), double(os::DSBVOLUME_MAX)));
  }
  SoundBuffer->SetVolume(v);
}

float TDSWaveOutBuf::GetVolume() {
  // A negative value means not known yet, so the device is asked and its answer converted back:
  // -600 gives 0.5.
  if (CachedVolume >= 0) return CachedVolume;
  os::LONG v = 0;
  // This 0 is not cached, so the next call asks again.
  if (!Succeeded(SoundBuffer->GetVolume(&v))) return 0;
  if (v >= 0)
    CachedVolume = 1.0f;
  else if (v <= os::DSBVOLUME_MIN)
    CachedVolume = 0.0f;
  else
    CachedVolume = float(std::exp2(v / 600.0));
  return CachedVolume;
}

int64_t TDSWaveOutBuf::FadeOut(int32_t Ms) {
  // 1.
  if (!PushData()) return GetPlayPosition();
  // 2.
  int64_t play, write;
  if (!GetCursors(play, write)) return -1;
  // 3. The data queued beyond the device's write cursor.
  int64_t w = (write + BytesPerFrame - 1) / BytesPerFrame * BytesPerFrame;
  // Rounding up to a frame may reach the buffer's end: in a 1000-byte buffer, write 998 becomes
  // 1000, which is offset 0.
  if (w >= BufferBytes) w -= BufferBytes;
  int64_t span = WriteOffset - w;
  // Queued data may wrap: WriteOffset 200 and w 900 give -700, hence 300 bytes.
  if (span < 0) span += BufferBytes;
  // 4.
  void* p1 = nullptr;
  void* p2 = nullptr;
  os::DWORD n1 = 0, n2 = 0;
  if (!LockRegion(int32_t(w), int32_t(span), p1, n1, p2, n2)) return play;
  // 5. Gain is 1.0 in 2^30 fixed point, signed so that it can drop below 0.
  int64_t gain = int64_t{1} << 30;
  // A fade of 0 ms is taken as 1 ms: the step then silences at once.
  int64_t step = (int64_t{1} << 30) * 2000 / (std::max<int64_t>(Ms, 1) * Format.SampleRate * BytesPerFrame);
  // gain is captured by reference, so the second region goes on where the first stopped. It falls
  // per 16-bit sample, not per frame: 100 ms of 44100 Hz stereo is 8820 samples, so step is 2^30 /
  // 8820 = 121739.
  auto fade = [&](void* p, os::DWORD n) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (os::DWORD i = 0; i + 1 < n; i += 2) {
      int16_t s;
      std::memcpy(&s, bytes + i, 2);
      if (gain > 0) {
        // gain >> 16 is 16384 at full gain, which leaves s unchanged; 8192 halves it.
        s = int16_t((gain >> 16) * s / 16384);
        gain -= step;
      } else {
        s = 0;
      }
      std::memcpy(bytes + i, &s, 2);
    }
  };
  if (p1) fade(p1, n1);
  if (p2) fade(p2, n2);
  // 6.
  SoundBuffer->Unlock(p1, n1, p2, n2);
  // Ms becomes bytes: 100 ms at 44100 Hz and 4 bytes per frame adds 17640.
  return GetPlayPosition() + int64_t{Ms} * Format.SampleRate * BytesPerFrame / 1000;
}
