// The soundtrack description reader: compiles a show's music objects (tracks
// of items placed one after another with cross-fades, pauses, fades and
// volume curves, a slide's sound comment, the sounds of a slide's videos)
// into composite-music descriptions, one for the show's soundtrack and one
// for a slide's own sound.
//
// Project content read (integer milliseconds): "Times"."opt_slidescount" and
// "opt_synchpos"k (start of slide k, 0-based; times never decrease here),
// "Slide"n."LinkedAudio" (braced GUIDs of items starting with slide n),
// "Main"."opt_repeat", and below a "Music" object the "TMusicTrack",
// "TMusicItem", "TMusicOptions" and "TSoundComment" objects; videos of a
// slide (objects of type "Video", their clips in section "Tracks").
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ini/kvIni.h"
#include "foundation/lists/kvHashUtils.h"
#include "foundation/runtime/SysObj.h"

class TGLMEffectManager;
class TCompositeParams;

// One video's sound on a slide.
struct TExtraMusicItem {
  String FileName;
  int32_t StartGLMTime = 0;    // start on the slide
  int32_t StartVideoTime = 0;  // start in the file
  int32_t Duration = 0;
  float Volume = 1.0f;
};
using TExtraMusicItems = std::vector<TExtraMusicItem>;

class TMusicOptionsReader : public TRefObject {
  KV_CLASS(TMusicOptionsReader)
  TIniFile* Project = nullptr;            // not owned; may be nil
  TGLMEffectManager* Sections = nullptr;  // not owned; the transitions' times, may be nil
  std::vector<int32_t> SlideTimes;
  int32_t SlideCount = 0;
  // Braced GUID (UTF-8) → slide index (0-based).
  TIntHashList LinkedSlides;
  String MainText;
  int32_t MainDuration = 0;
  bool IsRepeat = false;
  String CommentText;
  int32_t CommentDuration = 0;
  // Above 0: a sound comment plays at most this long.
  int32_t CommentLimit = 0;

  // Slide times and linked items of Project (nil: one slide at 0).
  static Ref<TMusicOptionsReader> Create(TIniFile* Project, TGLMEffectManager* Sections);

  // Compiles the tracks and items below MusicObject (nil: none) into
  // MainText/MainDuration/IsRepeat, and its sound comment with ExtraItems
  // into CommentText/CommentDuration.
  void Read(TIniList* MusicObject, const TExtraMusicItems& ExtraItems);
  // The sounding videos of a slide section ("Slide" n).
  TExtraMusicItems CollectVideoSounds(TIniList* SlideSection);

 private:
  void Collect(TIniList* Level, std::vector<TIniObject*>& Items, const TExtraMusicItems& ExtraItems);
  void PlaceRun(TCompositeParams* Desc, const std::vector<TIniObject*>& Run, int64_t& Longest);
  void BuildComment(TIniObject* Comment, const TExtraMusicItems& ExtraItems);
  void CollectVideos(TIniList* Level, int32_t SlideStart, double SlideLength, std::vector<String>& Clips,
                     TExtraMusicItems& Result);
};

// The file name a "TSoundComment" stands for: empty for "error" (any case).
String SoundCommentFile(TIniList* Comment);
