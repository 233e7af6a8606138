// The video object: a video file (or a clip of the show's "Tracks") shown as
// a picture on the slide in step with show time, framed like an image
// (border, crop, aspect), optionally turned by the rotation the file stores,
// deinterlaced and chroma-keyed.
//
// Decoding runs on the worker of a background frame extractor. The objects
// of one slide that show the same clip (or the same object) share one
// TExtractorWrapper, kept in the slide host's extractor list: it owns the
// frame source, the extractor and the clip records of that key (slide index,
// pass, object or clip GUID). The copies of a slide made for different passes
// of a repeating show share none: they play at different times, and a shared
// decoder would hand the next copy the frames the last one left behind.
// While drawing, an object holds one decoded frame of the wrapper until its
// Deactivate gives it back.
//
// Threads: the wrapper's hold count and Held record are used on the drawing
// thread only; the extractor's queue is its own locked structure.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/pictures/kvPictureBudget.h"
#include "media/video/GlmVideoExtractor.h"
#include "show/objects/kvGlmObjects4.h"

class TFrameSource;
class TIniObject;
class TShadow;
class TYUVImage;

// What the wrapper asks of a frame extractor. The video file's extractor is
// reached through a link made by CreateFrameExtractorHook; a test installs
// its own maker.
class TFrameExtractor : public TRefObject {
  KV_CLASS(TFrameExtractor)
  virtual void ClearRequests() = 0;
  virtual void RequestFrame(TYUVImage* Image) = 0;  // takes over the reference
  virtual void AddRequest(TFrameRequest& Request) = 0;
  virtual int32_t TimeToFrame(double TimeMs) = 0;
  virtual void GetFrameTimeRange(int32_t Index, double& StartMs, double& EndMs) = 0;
  virtual void GetFrame(double TimeMs, bool Wait) = 0;
  virtual bool Prefetch(TFrameRequest& Request, double TimeMs, double RefreshRate) = 0;
  virtual int32_t GetRequestCount() = 0;
  virtual int32_t GetRequestHeld(int32_t Index) = 0;
};

// Makes the extractor of an opened source (the extractor keeps a reference
// of its own). The default starts a TGlmVideoExtractor.
using TCreateFrameExtractorHook = Ref<TFrameExtractor> (*)(TFrameSource* Source);
extern TCreateFrameExtractorHook CreateFrameExtractorHook;

class TExtractorWrapper;

// The record of one "VideoClip" entry of "Tracks".
class TVideoClip2 : public TRefObject {
  KV_CLASS(TVideoClip2)
  TGlmSlideHost* Host = nullptr;         // not owned
  TExtractorWrapper* Wrapper = nullptr;  // the owner
  double Duration = 0;
  double StartGLMTime = 0;  // relative to SyncPos
  double StartVideoTime = 0;
  double FPSMultiplier = 1.0;
  uint8_t Mute = 0;
  String ClipCaption;
  String MasterID;
  int32_t StartSlideIdx = 0;
  double SyncPos = 0;  // the synch position of slide StartSlideIdx; 0 for slide 0

  // A clip in AWrapper's list (the list holds the one reference).
  static TVideoClip2* Create(TExtractorWrapper* AWrapper);

  // Reads the entry whose "ClipGUID" is the wrapper's GuidKey; the file
  // name and "LoadFromDisk" go to the wrapper.
  void Load();
  // Writes the values back into the entry (in memory).
  void Save();
  void SetFileName(const String& Value);
  void SetLoadFromDisk(bool Value);
  // Outside 0 .. the file length: the file length.
  void SetDuration(double Value);
  // Outside 0 .. the file length: 0.
  void SetStartVideoTime(double Value);

 protected:
  void Dispose() override;

 private:
  TIniObject* FindEntry();
};

// Kind values of a wrapper.
enum : uint8_t { vk_Opened = 0, vk_NoVideo = 1, vk_Missing = 2 };

class TExtractorWrapper : public TAbstractExtractorWrapper {
  KV_CLASS(TExtractorWrapper)
  Ref<TGlmSlideHost> Host;  // kept while the wrapper lives
  Ref<TFrameExtractor> Extractor;  // nil unless the file is a video
  Ref<TFrameSource> Source;
  String FileName;
  uint8_t LoadFromDisk = 0;
  uint8_t Kind = vk_Missing;
  TFrameRequest Held;
  int32_t HoldCount = 0;
  uint8_t Primed = 0;
  uint8_t Started = 0;
  // A frame of this source was drawn on the device: its first-use work (the
  // plane textures, the video program) is done.
  uint8_t Drawn = 0;
  std::vector<TVideoClip2*> Clips;  // one reference each
  String GuidKey;  // Key without its slide index
  // The file was opened (or failed to) this many times; its objects follow
  // each open.
  int32_t Opens = 0;
  // A clip the picture budget refused (TVideoSource2::Refused): opened again
  // once memory came back.
  TPictureRefusal Refusal;

  // A wrapper with one reference for the caller, not yet in the host's list.
  static Ref<TExtractorWrapper> Create(TGlmSlideHost* AHost, const String& AKey);
  // Drops a sharer's reference; the last sharer takes the wrapper out of the
  // host's list, which frees it.
  static void ReleaseShared(TExtractorWrapper*& W);

  // Opens the file when the name differs.
  void SetFileName(const String& Value);
  // Opens the file again.
  void Reopen();
  // Frame count / frame rate in ms; 0 without a source.
  double FileLength() const;

  // Once per source: two images of the frame size for the extractor.
  void Prime(T3DDrawer* Drawer);
  // The first time, or when forced, aims the extractor at Vt (waiting when
  // forced).
  void Seek(double Vt, bool Force);
  // The request to draw at Vt; nil when none could be had (the next frame
  // asks again). Every non-nil answer pairs with one ReleaseFrame.
  TFrameRequest* AcquireFrame(double Vt, double Rate);
  void ReleaseFrame();
  // 0 not ready, 1 partly (the next frame is missing), 2 ready.
  uint8_t GetReadyState(double Vt);

 protected:
  void Dispose() override;

 private:
  void StopExtractor();
  bool Usable(const TFrameRequest& R) const;
};

struct TVideoChroma {
  uint8_t ChromaEnable = 0;
  float Chromakey[3] = {0, 0, 0};
  float ChromaDelta = 0;
};

enum : uint8_t { di_Auto = 0, di_Wave = 1, di_BobEven = 2, di_BobOdd = 3 };

class TGlmVideo : public TGlmObject {
  KV_CLASS(TGlmVideo)
  TVideoClip2* Clip = nullptr;  // owned by the wrapper
  String ClipGUID;
  double Duration = 10000;
  double StartTime = 0;
  double StartVideoTime = 0;
  double FPSMultiplier = 1.0;
  uint8_t Mute = 0;
  uint8_t AutoRotate = 0;
  TExtractorWrapper* Wrapper = nullptr;  // one reference
  double DisplayRate = 60.0;
  TShadow* Shadow = nullptr;  // one reference
  uint8_t DeinterlaceType = di_Auto;
  uint8_t Antialiased = 1;
  TVideoChroma Chroma;
  int32_t ImageIndex = kNoImageIndex;
  TYUVImage* HeldFrame = nullptr;  // the wrapper's
  int32_t HeldWanted = kNoFrame;
  int32_t HeldDecoded = kNoFrame;
  Ref<TImage> ErrorImage;
  double PixelAspect = 1.0;
  // The play length and the start in the file the object's keys give.
  double KeyDuration = 0;
  double KeyStartVideoTime = 0;
  uint8_t WaitForConvert = 0;

  // Whether no frame of the clip was drawn on the device yet: the first
  // one costs the device's first-use work (see TGlmEngine's warm-up).
  bool FirstDrawDue() const;

  // TDrawItem
  void Deactivate() override;
  void Draw(T3DDrawer* Drawer) override;
  void Prepare(T3DDrawer* Drawer, double T1, double T2) override;
  // TGlmObject
  void DrawContent(T3DDrawer* Drawer) override;
  TBitmap* GetColorLut() override;
  void ReadProperties(TGlmObjectProps* AProps, bool Reload) override;
  void Evaluate(double T, bool WithChildren) override;
  void InitDefaults() override;
  TPoint GetImageSize() override;
  uint8_t GetReadyState(T3DDrawer* Drawer, double T) override;
  bool ChangesByItself() override { return true; }

  void CreateWrapper();
  void SetFileName(const String& Value);
  void SetDuration(double Value);
  void SetStartVideoTime(double Value);
  void SetBorderParams(const TBorderParams& Value);
  void UpdateLayout();
  // The position in the file (ms) shown at object time T (ms from the
  // slide's start).
  double VideoTime(double T);
  // The frame point that lands on the transform's origin; Sx and Sy are
  // the draw scale factors Size / OuterSize.
  TFloatPoint FramePlacement(float Sx, float Sy);
  void UpdateShadow();

  // The play length: the clip's when there is one.
  double PlayDuration() const;
  // The stored rotation (degrees) when AutoRotate applies, else 0.
  int32_t AppliedRotation() const;
  String MakeWrapperKey();

 protected:
  void Dispose() override;

 private:
  double LastEvaluated = -1e300;
  int32_t SeenOpens = -1;  // the wrapper's Opens the object last followed
  // The layout, length and error picture of the wrapper's last open.
  void FollowOpen();
  // Opens a clip the budget refused once memory came back, and follows
  // an open of the wrapper's file since the last one the object saw.
  void FollowWrapper();
  void ReleaseHeldFrame();
  void ReleaseShadow();
};

// Video links in front of the kind and main-image chains.
TGlmObject* FindMainVideo(TGlmObject* Obj, String& FileName, TPoint& PixelSize);
// Whether a video object of the tree has not drawn its clip's first frame
// on the device yet (TGlmVideo::FirstDrawDue).
bool FirstVideoDrawDue(TGlmObject* Obj);

// Draws the slide once, at the time it is set to, into a pooled layer of
// the drawer that is then dropped, when a clip on it has not drawn a frame
// on the device yet: the device's first-use work for the clip (its plane
// textures, the colour lookup, the video program) is done then, not in the
// slide's first frame on screen, which would come late and lose the clip's
// next frames. Nothing is presented. On the drawing thread; answers
// whether it drew.
bool WarmUpVideos(T3DDrawer* Drawer, TGlmSlide* Slide);

void InitGlmVideoObject();
