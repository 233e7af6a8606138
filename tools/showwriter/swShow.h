// Builds test shows: the project text "Project.glm" (sections "Main",
// "Times", the slides, the soundtrack objects, effect definitions, video
// clips, path modifiers, file map, rotation state) and the show's files, and
// writes them as a show container or as a project folder on disk.
//
// Typed helpers write the usual keys of each object; every helper answers
// the node it made, so a test sets any other key with Set() or Add().
// Object GUIDs come from a counter with a fixed start value, so the same
// calls give the same text.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/showwriter/swContainer.h"
#include "tools/showwriter/swIniText.h"

namespace showwriter {

// GUID texts "{SSSSSSSS-0000-4000-8000-NNNNNNNNNNNN}": S the start value,
// N a counter from 1, both upper-case hex.
class GuidSource {
 public:
  explicit GuidSource(uint32_t start = 0x5F0C2A1E) : start_(start) {}
  std::string Next();

 private:
  uint32_t start_;
  uint64_t count_ = 0;
};

// One show file: its name inside the show, its plain bytes and the pack
// method it is stored with in a container.
struct ShowFile {
  std::string name;
  Bytes data;
  int32_t method = 0;
};

class ShowBuilder {
 public:
  // Makes [Main] with the keys of a windowed, deterministic show (format 33,
  // 640 x 360, no repeat, black solid background) and an empty [Times].
  explicit ShowBuilder(uint32_t guidStart = 0x5F0C2A1E);
  ShowBuilder(ShowBuilder&&) = default;
  ShowBuilder& operator=(ShowBuilder&&) = default;
  ShowBuilder(const ShowBuilder&) = delete;
  ShowBuilder& operator=(const ShowBuilder&) = delete;

  IniNode& Main() { return *main_; }
  IniNode& Section(std::string_view name) { return project_.Section(name); }
  std::string NextGuid() { return guids_.Next(); }

  // Main's "TheEffect" object and the effect definitions below it.
  IniNode& Effects();
  IniNode& AddEffectDefinition(std::string_view name, std::string_view type, int stdidx,
                               bool checked);

  // Main's "Music" object (with "music_disable" 0 and its options object),
  // its tracks and their items.
  IniNode& Music();
  IniNode& AddMusicTrack(std::string_view name);
  IniNode& AddMusicItem(IniNode& track, std::string_view name, std::string_view fileName,
                        int64_t durationMs);

  // A slide ending at endMs (its "opt_synchpos"): section "Slide<n>" with a
  // "TheEffect" object referring to effectRef and an empty "Container:Root".
  struct Slide {
    IniNode* section;
    IniNode* effect;
    IniNode* root;
  };
  Slide& AddSlide(int64_t endMs, std::string_view effectRef = "quick");
  // A key of [Times] written over the one the slides make (a wrong time
  // table, on purpose).
  void SetTimesKey(std::string_view name, std::string_view value);
  std::deque<Slide>& slides() { return slides_; }

  // Objects of a slide; each gets a "GUID".
  IniNode& AddObject(IniNode& parent, std::string_view name, std::string_view type);
  IniNode& AddImage(IniNode& parent, std::string_view name, std::string_view imageName);
  // The text is UTF-8 with line breaks; it is stored quoted and escaped.
  IniNode& AddText(IniNode& parent, std::string_view name, std::string_view text,
                   std::string_view fontName, std::string_view colour);
  IniNode& AddBox(IniNode& parent, std::string_view name, int width, int height,
                  std::string_view colour);
  IniNode& AddVideo(IniNode& parent, std::string_view name, std::string_view fileName,
                    int64_t durationMs);
  // A key frame (no GUID): "Time" and "grps" 255.
  IniNode& AddKeyPoint(IniNode& object, std::string_view name, int64_t timeMs);

  // Section "Tracks": a "VideoClip" object with all its keys.
  IniNode& AddVideoClip(std::string_view name, std::string_view fileName, int64_t durationMs,
                        int startSlideIdx);
  // Section "PathModifiers".
  void AddPathModifier(bool isDefault, std::string_view path, std::string_view env);
  void SetStorePaths(std::string_view joined);
  // Sections "FileMap" and "RotationState" hold comment lines.
  void MapFile(std::string_view name, std::string_view target);
  void SetRotation(std::string_view name, int orientation);

  // Show files; "ExeGUID" holds an identity text.
  void AddFile(std::string_view name, Bytes data, int32_t method);
  void SetExeGuid(std::string_view text);
  const std::vector<ShowFile>& files() const { return files_; }

  // The project text. With a file base, every key value that names one of
  // the show's files gets the base in front (for projects on disk, whose
  // names are opened as given).
  IniText Project(std::string_view fileBase = {}) const;
  // A container writer holding "Project.glm" (method 1) and the files; a
  // method given here replaces every item's own.
  ContainerWriter Container(std::optional<int32_t> method = {}) const;
  // Writes Project.glm and the files into the folder (created when missing);
  // names in the project become absolute and "opt_exefn" points into it.
  void WriteProjectDir(const std::filesystem::path& dir) const;

 private:
  IniText project_;
  IniNode* main_;
  IniNode* times_;
  GuidSource guids_;
  std::deque<Slide> slides_;
  std::vector<int64_t> slideEnds_;
  std::vector<ShowFile> files_;
  std::vector<std::pair<std::string, std::string>> timesKeys_;  // written over [Times]
};

// The show "make-show minimal" writes: 3 slides (9 s), a red JPEG, a green
// RGBA PNG, a caption, one dissolve and a 9 s stereo tone as soundtrack.
ShowBuilder MinimalShow();

// The show "make-show rgb" writes: three solid 16:9 PNG slides, red, green
// and blue, starting at 0, 3000 and 6000 ms, 9000 ms long (slides of slideMs
// each when given), cuts only, windowed 640 x 360 without border, stopping
// at its end. Each slide's picture covers the slide and carries action when
// one is given.
ShowBuilder RgbShow(std::string_view action = {}, int64_t slideMs = 3000);
// The same with one action a slide: slide n takes actions[n - 1], the slides
// past the list its last one.
ShowBuilder RgbShow(const std::vector<std::string>& actions, int64_t slideMs = 3000);

// The show "make-show second" writes: one solid magenta slide of 3000 ms
// (or slideMs), windowed 640 x 360 without border, stopping at its end; a
// click on its picture runs "exit".
ShowBuilder SecondShow(int64_t slideMs = 3000);

// The show "make-show clip" writes: a solid white slide of slideMs, then a
// solid grey one of four times slideMs holding a 4:3 clip (48 x 36, 25 fps,
// lossless) that plays for three times slideMs from the slide's start and
// then holds its last frame; windowed 640 x 360 without border, stopping at
// its end. Frame n of the clip's f frames has luma 16 + 200 n / (f - 1),
// so every frame differs from the others.
ShowBuilder ClipShow(int64_t slideMs = 2000);

// The pictures of "make-show photo": their size, and how many different
// ones the slides show in turn.
struct PhotoPictures {
  int width = 1920;
  int height = 1080;
  int count = 1;
  bool png = false;   // solid PNGs instead of JPEGs
  bool mask = false;  // each picture cut by its own brightness ("RestoreAlpha")
  bool interlace = false;  // with png: Adam7-interlaced RGBA PNGs
  int objects = 1;         // Image objects on each slide
  bool shadow = false;     // the Image objects cast shadows
};

// The show "make-show photo" writes: slides cut slides of slideMs each, full
// screen on a 1920 x 1080 slide, stopping at its end. With one picture (the
// default) every slide shows the same JPEG "photo.jpg" of one colour,
// orange (255, 128, 0), 1920 x 1080 unless pictures says another size. With
// more, the slides show "photo1.jpg", "photo2.jpg", ... in turn, each of its
// own colour (orange first; eight colours, cycled, any two at least 96
// apart in one channel) under a fine grain of +-12 per channel, so
// that the pictures cost about what photos cost to decode. With png the
// pictures are "photo.png" or "photo1.png", ... instead, each one colour
// without grain (MakeSolidPng), Adam7-interlaced RGBA ones with interlace.
// With mask every Image object cuts its
// picture by the picture's brightness ("RestoreAlpha"). With objects above
// one every slide shows that many Image objects, taking the pictures in
// turn over all slides' objects; object k (from 0) of N sits at the x
// position ("Position", half a percent of the slide's width a unit)
// k - (N - 1) / 2, so a strip of each shows. With shadow every Image object casts a
// shadow ("ShadowEnable").
// With transitions (each "dissolve", "push", "circle" or "cut"), slide n
// enters with the transition (n - 1) modulo their count instead of a cut,
// the transition lasting transitionMs (the whole slide when 0); an unknown
// name, or a transition longer than the slide, throws
// std::invalid_argument.
ShowBuilder PhotoShow(int slides, int64_t slideMs = 3000, const std::vector<std::string>& transitions = {},
                      const PhotoPictures& pictures = {}, int64_t transitionMs = 0);

// Gives the show a navigation bar ("opt_fcp" 1, at the bottom, never
// hidden) whose generated skin "skins/nav/skin.ini" offers two buttons on a
// grey bar: "forward" with a solid cyan face, then "exit" with a solid
// magenta face, each 40 x 40; the show asks for both, in that order.
void AddForwardExitSkin(ShowBuilder& show);

// Gives the show its help dialog (section "dialog_1_" with "help" 1 and
// "DialogPause" as given): one picture, a solid yellow 16:9 PNG, over the
// dialog's middle half, so the show stays visible around it. With
// textChars, a white text of that many characters follows it in lines of
// 100, in the top tenth of the dialog (long enough, it takes seconds to lay
// out).
void AddYellowHelpDialog(ShowBuilder& show, bool pause, int64_t textChars = 0);

// The "ExeGUID" item bytes: 32-bit count of UTF-16 units, then the units
// (little-endian). The text is UTF-8.
Bytes ExeGuidItem(std::string_view text);

// Writes bytes to a file, replacing it; throws on failure.
void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> data);

}  // namespace showwriter
