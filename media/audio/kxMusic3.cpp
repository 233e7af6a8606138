/*
 * Opens files for players through a set OpenStreamHandler or else kvStream::ReadFile, answering
 * nil when neither is there.
 */
#include "media/audio/kxMusic3.h"

TCreateMusicPlayerFunc CreateMusicPlayer = nullptr;

void TMusicPlayer::SetVolume(float Value) { Volume = Value; }

Ref<TStream> TMusicPlayer::OpenStream(const String& FileName) {
  if (OpenStreamHandler) return OpenStreamHandler(FileName);
  return kvStream::ReadFile ? kvStream::ReadFile(FileName) : nullptr;
}

void InitMusic3() { CreateMusicPlayer = nullptr; }
