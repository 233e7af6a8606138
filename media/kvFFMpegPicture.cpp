/*
 * Decodes a still picture with the video decoder and wraps its frame 0 in a bitmap store.
 * LoadVideoPicture opens the stream in software mode, takes a budget charge, gets a bitmap from
 * PrepareFrameBitmap and copies the frame into it. The charge then moves into the store, which
 * holds it from there on.
 */
#include "media/kvFFMpegPicture.h"

#include "foundation/streams/kvStream.h"
#include "graphics/bitmaps/SysBitmap.h"

void RegisterFFMpegPictureExts(const std::vector<String>& Exts) { RegisterImageLoader(LoadVideoPicture, Exts); }

bool PrepareFrameBitmap(Ref<TBitmap>& Bitmap, const TFFMpegVideo& Frame) {
  if (Frame.Width < 1 || Frame.Height < 1) {
    Bitmap = nullptr;
    return false;
  }
  if (Bitmap && Bitmap->Width == Frame.Width && Bitmap->Height == Frame.Height) return true;
  Bitmap = CreateSysBitmap(Frame.Width, Frame.Height,
                           PixelFormatHasAlpha(Frame.PixelFormat) ? pfA8R8G8B8 : pfR8G8B8);
  return true;
}

Ref<TBitmapStore> LoadVideoPicture(TStream* Stream, const String& FileName, bool OwnsStream,
                                   const TLevelProcFactory& LevelProcFactory) {
  // 1.
  if (!InitFFMpeg()) return nullptr;
  // 2.
  const int64_t start = Stream->GetPosition();
  Ref<TFFMpegVideo> video = TFFMpegVideo::Create();
  video->WantHW = false;
  video->Stream->PicturesOnly = true;
  const size_t dot = FileName.find_last_of(u'.');
  // The dot stays in: "a.b.webp" gives ".webp", and a name without a dot gives an empty extension.
  const String extension = dot == String::npos ? String() : FileName.substr(dot);
  // 3. An exception after the bitmap was made keeps the bitmap. Its pixels
  // are charged to the picture budget before it is made: a picture the
  // budget cannot hold is refused.
  Ref<TBitmap> bitmap;
  TPictureCharge charge;
  try {
    // A failed copy is the one step here that has to clear the bitmap: when an earlier step fails,
    // none has been made yet.
    if (video->Open(Stream, extension) && video->DecodeFrame(0) && video->OutFrame &&
        charge.Take(PictureBytes(TPoint{video->Width, video->Height},
                                 PixelFormatHasAlpha(video->PixelFormat) ? pfA8R8G8B8 : pfR8G8B8)) &&
        PrepareFrameBitmap(bitmap, *video) && !video->CopyFrameToBitmap(bitmap.Get()))
      bitmap = nullptr;
    video->Close();
  } catch (...) {
  }
  // 4.
  video = nullptr;
  // 5.
  if (!bitmap) {
    Stream->SetPosition(start);
    return nullptr;
  }
  Ref<TWrapperBitmapStore> store = TWrapperBitmapStore::Create(FileName, bitmap.Detach(), true, LevelProcFactory);
  store->Charge = std::move(charge);
  // The stream is freed on success alone, after the decoder that read from it is gone.
  if (OwnsStream) Free(Stream);
  return store;
}
