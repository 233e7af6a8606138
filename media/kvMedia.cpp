#include "media/kvMedia.h"

#include "media/FFMpegDll2.h"
#include "media/audio/FFMpegAudioSource.h"
#include "media/audio/kvAudioSource.h"
#include "media/audio/kvMpeg123AudioSource.h"
#include "media/audio/kvMusic.h"
#include "media/audio/kvWaveOut.h"
#include "media/audio/kxMusic3.h"
#include "media/audio/winWaveOut.h"
#include "media/audio/mpg123decoder.h"
#include "media/video/FFMpegVideoSource2.h"
#include "media/video/GifVideoSource.h"

void InitMedia() {
  // kxFFLoad, FFMpegDll2: the library loader; nothing is loaded before the
  // first media file is opened.
  InitFFMpegDll2();
  // FFMpegVideoSource2: video files, the last link of the frame-source chain.
  InitFFMpegVideoSource2();
  // kvAudioSource: the audio factories without hooks.
  InitAudioSource();
  // FFMpegAudioSource: files the MP3 reader does not take go to FFmpeg
  // before the built-in WAV reader; the converter link.
  InitFFMpegAudioSource();
  // mpg123decoder: libmpg123 loaded and initialised.
  InitMpg123Decoder();
  // kvMpeg123AudioSource: ".mp3" asked first in the audio source chain.
  InitMpeg123AudioSource();
  // kvWaveOut: no default device yet.
  InitWaveOut();
  // winWaveOut: the default output device, when one opens.
  InitWinWaveOut();
  // kxMusic3: no player factory.
  InitMusic3();
  // kvMusic: the factory makes the audio player.
  InitMusic();
  // GifVideoSource: ".gif" names asked first in the frame source chain, and
  // accepted first by its file-name filter.
  InitGifVideoSource();
}
