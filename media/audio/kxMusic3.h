// The audio player as the rest of the program sees it: a player of sounds
// by file name with a clock, the channel of one playing sound, and the
// factory through which a player is obtained.
#pragma once

#include <cstdint>

#include "foundation/runtime/SysObj.h"
#include "foundation/streams/kvStream.h"

class TChannel;

using TOpenStreamMethod = TMethod<Ref<TStream>(const String& FileName)>;

class TMusicPlayer : public TRefObject {
  KV_CLASS(TMusicPlayer)
  float Volume = 1.0f;
  // When set, replaces the default way of opening a file.
  TOpenStreamMethod OpenStreamHandler;

  virtual bool IsAvailable() = 0;
  virtual void SetVolume(float Value);
  // Milliseconds.
  virtual double GetTime() = 0;
  virtual Ref<TChannel> CreateChannel(const String& FileName, int32_t StartMs) = 0;

  // OpenStreamHandler when set, else kvStream::ReadFile.
  Ref<TStream> OpenStream(const String& FileName);
};

class TChannel : public TRefObject {
  KV_CLASS(TChannel)
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual String GetFileName() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float Value) = 0;
  virtual int32_t GetLength() = 0;
  virtual int32_t GetPosition() = 0;
  virtual void SetPosition(int32_t Ms) = 0;
  virtual bool Play(int32_t FadeMs) = 0;
  virtual bool Stop(int32_t FadeMs) = 0;
  virtual bool IsPlaying() = 0;
};

using TCreateMusicPlayerFunc = Ref<TMusicPlayer> (*)();
// Nil until the audio player's start-up sets it.
extern TCreateMusicPlayerFunc CreateMusicPlayer;

void InitMusic3();
