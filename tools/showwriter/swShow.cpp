/*
 * Assembles test shows in memory as one tree of INI nodes beside a list of files, then renders
 * both to a container or a folder. The helpers append to the tree and mostly hand back the node
 * they made, while slide ends and time overrides are kept aside. Project() merges those into a
 * copy of the tree, and both ways of writing go through it, so rendering leaves the builder
 * unchanged. GUIDs come from one shared counter, so the order of helper calls shows in the text.
 * The ready-made shows further down are built from these same helpers.
 */
#include "tools/showwriter/swShow.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <stdexcept>

#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swVideo.h"

namespace showwriter {

namespace {

// AddFile() refuses this name, because Container() and WriteProjectDir() add the project text
// themselves.
constexpr std::string_view kProjectName = "Project.glm";

// The span borrows the text's bytes, so the text must outlive it; a temporary passed inside a call
// lasts until that call is done.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Gives every key value below the node that names a show file the base in
// front. Comment lines (file map, rotation state) are left as they are.
void PrefixFileNames(IniNode& node, const std::vector<ShowFile>& files, std::string_view base) {
  for (auto& child : node.children()) {
    if (child->kind() == IniNode::Kind::Key) {
      for (const ShowFile& file : files)
        if (SameText(child->value(), file.name)) {
          // The whole value has to match. The file list's spelling replaces the value's, so the
          // result names the file as WriteProjectDir() writes it: "red.jpg" with base "/tmp/show/"
          // becomes "/tmp/show/red.jpg".
          child->set_value(std::string(base) + file.name);
          break;
        }
    }
    PrefixFileNames(*child, files, base);
  }
}

// UTF-8 to UTF-16 units; bytes that are no valid UTF-8 become U+FFFD.
std::u16string Utf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // These defaults cover a byte that starts no sequence and a sequence cut off by the end of the
    // text: one U+FFFD comes out and the scan moves on by one byte.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (uint8_t(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((uint8_t(s[i + 1]) & 0x3Fu) << 6) | (uint8_t(s[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((uint8_t(s[i + 1]) & 0x3Fu) << 12) |
           ((uint8_t(s[i + 2]) & 0x3Fu) << 6) | (uint8_t(s[i + 3]) & 0x3Fu);
      len = 4;
    }
    // Code points above U+FFFF need a surrogate pair: U+1F600 less 10000 hex is F600, whose upper
    // bits give D83D and whose low ten bits give DE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      // Four bytes can spell values above 10FFFF, which no surrogate pair can hold.
      out += char16_t(cp > 0x10FFFF ? 0xFFFD : cp);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string GuidSource::Next() {
  // Counting up first makes the first GUID end in 1; 0 is not handed out.
  ++count_;
  // The text takes 38 characters and a terminator. The mask on the counter keeps the last group at
  // twelve digits, so the length is fixed.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012llX}", unsigned(start_),
                static_cast<unsigned long long>(count_ & 0xFFFFFFFFFFFFull));
  return text;
}

// main_ and times_ point into project_, and callers hold references into it too, so its nodes have
// to keep their addresses while sections are added and when the builder is moved.
ShowBuilder::ShowBuilder(uint32_t guidStart) : guids_(guidStart) {
  main_ = &project_.Section("Main");
  main_->Add("GlmVersion", "fixture-1")
      .Add("minorversion", 33)
      .Add("opt_scr_width", 640)
      .Add("opt_scr_height", 360)
      .Add("opt_scr_full", 0)
      .Add("opt_withoutborder", 0)
      .Add("opt_repeat", "close")
      .Add("opt_bstyle", 1)
      .Add("opt_bcolor", 0);
  // Project() uses its lookup of this section without a null check, so the section must exist even
  // for a show without slides.
  times_ = &project_.Section("Times");
}

// Finds the object or makes it on first use, so callers need no set-up call. The default time is
// written only when it is made, and a value set later survives further calls.
IniNode& ShowBuilder::Effects() {
  if (IniNode* found = main_->FindObject("TheEffect")) return *found;
  return main_->Object("TheEffect", "AnEffect").Add("time", 2000);
}

// A slide picks a definition by passing its name to AddSlide() as effectRef, the way MinimalShow()
// does with "Fade". Nothing here checks that the two names agree.
IniNode& ShowBuilder::AddEffectDefinition(std::string_view name, std::string_view type,
                                          int stdidx, bool checked) {
  IniNode& def = Effects().Object(name, type);
  def.Add("stdidx", stdidx).Add("checked", checked ? 1 : 0);
  return def;
}

IniNode& ShowBuilder::Music() {
  // The early return keeps a second track from adding the mute key and the options object again.
  if (IniNode* found = main_->FindObject("Music")) return *found;
  IniNode& music = main_->Object("Music", "TMusic");
  music.Add("music_disable", 0);
  music.Object("Options", "TMusicOptions").Add("IsRepeat", 0);
  return music;
}

IniNode& ShowBuilder::AddMusicTrack(std::string_view name) {
  IniNode& track = Music().Object(name, "TMusicTrack");
  track.Add("IsMute", 0);
  return track;
}

// The keys get plain defaults; a caller changes one with Set() on the returned node, as
// MinimalShow() does for "FadeOut".
IniNode& ShowBuilder::AddMusicItem(IniNode& track, std::string_view name,
                                   std::string_view fileName, int64_t durationMs) {
  IniNode& item = track.Object(name, "TMusicItem");
  item.Add("GUID", guids_.Next())
      .Add("FileName", fileName)
      .Add("StartTime", 0)
      .Add("Duration", durationMs)
      .Add("CrossMode", 2)
      .Add("Volume", 100)
      .Add("FadeIn", 0)
      .Add("FadeOut", 0);
  return item;
}

ShowBuilder::Slide& ShowBuilder::AddSlide(int64_t endMs, std::string_view effectRef) {
  // Equal ends are accepted and give a slide of no length. The check stands in front of any
  // change, so a throw leaves the builder as it was.
  if (!slideEnds_.empty() && endMs < slideEnds_.back())
    throw std::invalid_argument("slide ends before the slide in front of it");
  // Section numbers start at 1, so the size is read before this slide is stored.
  IniNode& section = project_.Section("Slide" + std::to_string(slides_.size() + 1));
  IniNode& effect = section.Object("TheEffect", "AnEffect");
  effect.Add("ref", effectRef);
  IniNode& root = section.Object("Container", "Root");
  // Both lists grow together: entry k of each belongs to section "Slide<k + 1>".
  slideEnds_.push_back(endMs);
  slides_.push_back(Slide{&section, &effect, &root});
  // A deque keeps references to its elements valid when more are pushed at the end, so a caller
  // may hold one slide while adding the next.
  return slides_.back();
}

IniNode& ShowBuilder::AddObject(IniNode& parent, std::string_view name, std::string_view type) {
  IniNode& object = parent.Object(name, type);
  // Each object uses up one GUID, so an object added in between shifts the GUIDs of those made
  // after it.
  object.Add("GUID", guids_.Next());
  return object;
}

IniNode& ShowBuilder::AddImage(IniNode& parent, std::string_view name,
                               std::string_view imageName) {
  return AddObject(parent, name, "Image").Add("ImageName", imageName);
}

IniNode& ShowBuilder::AddText(IniNode& parent, std::string_view name, std::string_view text,
                              std::string_view fontName, std::string_view colour) {
  // The quotes go on after the escaping, so they stay plain delimiters around the encoded text.
  return AddObject(parent, name, "Text")
      .Add("Text", "\"" + EncodeIniValue(text) + "\"")
      .Add("FontName", fontName)
      .Add("TextColor", colour);
}

IniNode& ShowBuilder::AddBox(IniNode& parent, std::string_view name, int width, int height,
                             std::string_view colour) {
  return AddObject(parent, name, "Box")
      .Add("Size", std::to_string(width) + "," + std::to_string(height))
      .Add("FillMode", "Solid")
      .Add("Color1", colour);
}

IniNode& ShowBuilder::AddVideo(IniNode& parent, std::string_view name, std::string_view fileName,
                               int64_t durationMs) {
  return AddObject(parent, name, "Video")
      .Add("FileName", fileName)
      .Add("Duration", durationMs)
      .Add("StartVideoTime", 0)
      .Add("StartGLMTime", 0)
      .Add("FPSMultiplier", 1)
      .Add("Mute", 0);
}

IniNode& ShowBuilder::AddKeyPoint(IniNode& object, std::string_view name, int64_t timeMs) {
  // Calls Object() directly instead of AddObject(), which leaves the GUID numbering untouched by
  // key points.
  return object.Object(name, "KeyPoint").Add("Time", timeMs).Add("grps", 255);
}

IniNode& ShowBuilder::AddVideoClip(std::string_view name, std::string_view fileName,
                                   int64_t durationMs, int startSlideIdx) {
  IniNode& clip = project_.Section("Tracks").Object(name, "VideoClip");
  // The GUID comes from the shared counter but goes under its own key name, which is why
  // AddObject() does not fit here.
  clip.Add("ClipGUID", guids_.Next())
      .Add("FileName", fileName)
      .Add("Duration", durationMs)
      .Add("StartVideoTime", 0)
      .Add("StartGLMTime", 0)
      .Add("FPSMultiplier", 1)
      .Add("Mute", 0)
      .Add("StartSlideIdx", startSlideIdx)
      .Add("LoadFromDisk", 0)
      .Add("ClipCaption", name)
      .Add("MasterID", "");
  return clip;
}

void ShowBuilder::AddPathModifier(bool isDefault, std::string_view path, std::string_view env) {
  IniNode& section = project_.Section("PathModifiers");
  const IniNode* count = section.FindKey("Count");
  // "Count" doubles as the next free index: the first call finds no key, writes "Def0", "Path0"
  // and "Env0" and leaves the count at 1; the second writes "Def1" and so on. A count set by hand
  // must be a number, or std::stoi throws.
  const int i = count ? std::stoi(count->value()) : 0;
  section.Set("Count", i + 1);
  section.Add("Def" + std::to_string(i), isDefault ? 1 : 0)
      .Add("Path" + std::to_string(i), path)
      .Add("Env" + std::to_string(i), env);
}

void ShowBuilder::SetStorePaths(std::string_view joined) {
  project_.Section("PathModifiers").Set("storepaths", joined);
}

void ShowBuilder::MapFile(std::string_view name, std::string_view target) {
  // Both names go in as given, without escaping: "a.jpg" and "b.jpg" give the line
  // ;"a.jpg"="b.jpg".
  project_.Section("FileMap").Raw(";\"" + std::string(name) + "\"=\"" + std::string(target) + "\"");
}

void ShowBuilder::SetRotation(std::string_view name, int orientation) {
  project_.Section("RotationState")
      .Raw(";\"" + std::string(name) + "\"=" + std::to_string(orientation));
}

void ShowBuilder::AddFile(std::string_view name, Bytes data, int32_t method) {
  if (SameText(name, kProjectName)) throw std::invalid_argument("Project.glm is made by the builder");
  for (ShowFile& file : files_)
    if (SameText(file.name, name)) {
      // Replacing in place keeps the file's position in the container and leaves one entry for a
      // name, so the first match in PrefixFileNames() is the only one.
      file = ShowFile{std::string(name), std::move(data), method};
      return;
    }
  files_.push_back(ShowFile{std::string(name), std::move(data), method});
}

// Held back until Project(), because the computed keys are written there and would otherwise
// overwrite it.
void ShowBuilder::SetTimesKey(std::string_view name, std::string_view value) {
  timesKeys_.emplace_back(name, value);
}

void ShowBuilder::SetExeGuid(std::string_view text) { AddFile("ExeGUID", ExeGuidItem(text), 0); }

IniText ShowBuilder::Project(std::string_view fileBase) const {
  // Works on a copy, so the builder can be rendered again with another base or after more slides.
  IniText project = project_;
  IniNode& times = *project.FindSection("Times");
  times.Set("opt_slidescount", int64_t(slideEnds_.size()));
  // Keys count from 1: MinimalShow() yields "opt_synchpos1" = 3000, "opt_synchpos2" = 6000 and
  // "opt_synchpos3" = 9000, with a slide count of 3.
  for (size_t k = 0; k < slideEnds_.size(); ++k)
    times.Set("opt_synchpos" + std::to_string(k + 1), slideEnds_[k]);
  // Comes after the computed keys so that an override wins; of two overrides for one name the
  // later one stays.
  for (const auto& [name, value] : timesKeys_) times.Set(name, value);
  if (!fileBase.empty()) PrefixFileNames(project, files_, fileBase);
  return project;
}

ContainerWriter ShowBuilder::Container(std::optional<int32_t> method) const {
  ContainerWriter writer;
  // The project text goes in first and without a file base, so its names match the item names
  // added below.
  writer.Add(kProjectName, Project().ToText(true), method.value_or(1));
  for (const ShowFile& file : files_) writer.Add(file.name, file.data, method.value_or(file.method));
  return writer;
}

void ShowBuilder::WriteProjectDir(const std::filesystem::path& dir) const {
  std::filesystem::create_directories(dir);
  // Absolute names keep the project readable from any working directory.
  const std::filesystem::path abs = std::filesystem::absolute(dir);
  // Joining an empty name ends the folder in a separator, so base and file name can simply be
  // strung together: "/tmp/show" becomes "/tmp/show/".
  const std::string base = (abs / "").string();
  IniText project = Project(base);
  // The accessor's base path is the folder part of this name.
  project.Section("Main").Set("opt_exefn", base + "vesperine");
  WriteFile(abs / kProjectName, AsBytes(project.ToText(true)));
  for (const ShowFile& file : files_) {
    // Names with folders ("skins/nav/skin.ini") get theirs.
    std::filesystem::create_directories((abs / file.name).parent_path());
    // The pack method plays no part on disk; the plain bytes are written.
    WriteFile(abs / file.name, file.data);
  }
}

Bytes ExeGuidItem(std::string_view text) {
  const std::u16string units = Utf16(text);
  Bytes out;
  // Counts UTF-16 units, not characters or bytes: a character outside the basic plane counts as
  // two.
  const uint32_t n = uint32_t(units.size());
  // Shifting the bytes out fixes the order whatever the host's is: "AB" becomes 02 00 00 00 41 00
  // 42 00.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
  for (char16_t u : units) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> data) {
  // Through stdio, whose calls say why they fail (a folder missing or
  // locked, a full disk).
  std::FILE* out = std::fopen(path.c_str(), "wb");
  // errno is saved at once, since later library calls may change it.
  int error = out ? 0 : errno;
  if (out) {
    if (std::fwrite(data.data(), 1, data.size(), out) != data.size()) error = errno;
    // Buffered bytes may reach the disk only here, so a full disk can first show up at the close.
    // The close also runs after a failed write, to release the handle, but the earlier error is
    // the one reported.
    if (std::fclose(out) != 0 && error == 0) error = errno;
  }
  if (error != 0) throw std::runtime_error("cannot write " + path.string() + " (" + std::strerror(error) + ")");
}

ShowBuilder MinimalShow() {
  ShowBuilder show;
  show.Effects().Set("time", 1000);
  show.AddEffectDefinition("Fade", "dissolve", 2, true);
  IniNode& track = show.AddMusicTrack("Track1");
  // The 9000 here, the last slide's end and the length of the generated tone belong together;
  // change them as one.
  show.AddMusicItem(track, "Tone", "tone.wav", 9000).Set("FadeOut", 500);

  ShowBuilder::Slide& first = show.AddSlide(3000, "quick");
  show.AddImage(*first.root, "Photo1", "red.jpg").Add("ImageIndex", 0);

  ShowBuilder::Slide& second = show.AddSlide(6000, "Fade");
  second.effect->Add("time", 1000);
  show.AddImage(*second.root, "Photo2", "green.png");
  IniNode& caption = show.AddText(*second.root, "Caption", "Hello", "DejaVu Sans", "255,255,0");
  show.AddKeyPoint(caption, "K0", 0).Add("Position", "0,60").Add("ScaleX", 10).Add("ScaleY", 10);

  // The last slide gets no objects: from 6000 to 9000 ms only the background is left.
  show.AddSlide(9000, "quick");

  // The names must match those given to the objects above. The order of the calls is free, since
  // names are compared only when the project is rendered.
  show.AddFile("red.jpg", MakeJpeg(Picture::Solid(64, 48, Rgba{255, 0, 0})), 0);
  show.AddFile("green.png", MakePng(Picture::Solid(80, 60, Rgba{0, 255, 0, 255}, 4)), 0);
  show.AddFile("tone.wav", MakeWav(WavTone{44100, 2, 9000, 440.0, 0.5}), 1);
  return show;
}

namespace {

// A windowed, borderless show that stops at its end, one cut slide a
// picture, each picture a solid 16:9 PNG that fills the 640 x 360 slide.
// Slide n's picture takes actions[n - 1] (the last one past the list).
ShowBuilder SolidSlidesShow(std::initializer_list<Rgba> colours, int64_t slideMs,
                            const std::vector<std::string>& actions) {
  ShowBuilder show;
  show.Main().Set("opt_withoutborder", 1).Set("opt_repeat", "stop");
  int n = 0;
  for (const Rgba& colour : colours) {
    ++n;
    // Ends are absolute times, so with 3000 ms the slides end at 3000, 6000 and 9000.
    ShowBuilder::Slide& slide = show.AddSlide(slideMs * n, "quick");
    const std::string file = "solid" + std::to_string(n) + ".png";
    IniNode& picture = show.AddImage(*slide.root, "Picture" + std::to_string(n), file);
    // With two actions, slides 1, 2 and 3 take entries 0, 1 and 1. The empty list is handled
    // first, because the index would wrap below zero.
    const std::string action = actions.empty() ? std::string() : actions[std::min(size_t(n), actions.size()) - 1];
    if (!action.empty()) picture.Add("Action", action);
    show.AddFile(file, MakePng(Picture::Solid(64, 36, colour)), 0);
  }
  return show;
}

}  // namespace

ShowBuilder RgbShow(std::string_view action, int64_t slideMs) {
  // A list of one action reaches every slide through the rule for short lists, and an empty action
  // writes no key. Naming the vector type selects the other overload.
  return RgbShow(std::vector<std::string>{std::string(action)}, slideMs);
}

ShowBuilder RgbShow(const std::vector<std::string>& actions, int64_t slideMs) {
  return SolidSlidesShow({Rgba{255, 0, 0}, Rgba{0, 255, 0}, Rgba{0, 0, 255}}, slideMs, actions);
}

ShowBuilder SecondShow(int64_t slideMs) { return SolidSlidesShow({Rgba{255, 0, 255}}, slideMs, {"exit"}); }

ShowBuilder ClipShow(int64_t slideMs) {
  ShowBuilder show;
  show.Main().Set("opt_withoutborder", 1).Set("opt_repeat", "stop");
  ShowBuilder::Slide& white = show.AddSlide(slideMs, "quick");
  show.AddImage(*white.root, "Picture1", "white.png");
  show.AddFile("white.png", MakePng(Picture::Solid(64, 36, Rgba{255, 255, 255})), 0);
  // The end is counted from the show's start: with 2000 ms this slide runs from 2000 to 10000,
  // four times slideMs.
  ShowBuilder::Slide& grey = show.AddSlide(5 * slideMs, "quick");
  show.AddImage(*grey.root, "Picture2", "grey.png");
  show.AddFile("grey.png", MakePng(Picture::Solid(64, 36, Rgba{128, 128, 128})), 0);
  VideoClip clip;
  clip.width = 48;
  clip.height = 36;
  clip.lossless = true;
  // At 25 fps and 2000 ms this is 3 * 2000 * 25 / 1000 = 150 frames. The lower limit keeps a very
  // short slide from asking for an empty clip.
  clip.frames = int(std::max<int64_t>(1, 3 * slideMs * clip.rateNum / (1000 * clip.rateDen)));
  // At least 1, so that a clip of a single frame does not divide by zero in the luma ramp.
  const int last = std::max(1, clip.frames - 1);
  clip.luma = [last](int n) { return 16 + n * 200 / last; };
  // Worked back from the whole number of frames, so that "Duration" fits the encoded file: 2010 ms
  // asks for 6030 ms of clip but gets 150 frames, which is 6000 ms.
  const int64_t clipMs = int64_t(clip.frames) * 1000 * clip.rateDen / clip.rateNum;
  show.AddKeyPoint(show.AddVideo(*grey.root, "Clip", "clip.mp4", clipMs), "K0", 0);
  show.AddFile("clip.mp4", EncodeVideo(clip), 0);
  return show;
}

namespace {

// The photo show's colours in turn; any two differ by at least 96 in one
// channel.
constexpr Rgba kPhotoColours[] = {{255, 128, 0}, {0, 16, 255},  {255, 224, 128}, {0, 112, 0},
                                  {255, 0, 224}, {0, 255, 96}, {128, 0, 0},     {224, 240, 255}};

// A picture of one colour under a fine grain of +-12 per channel
// (deterministic), so that it costs about what a photo costs to decode.
Picture GrainedPicture(int width, int height, Rgba colour) {
  Picture p = Picture::Solid(width, height, colour);
  // The fixed seed gives the same grain in every run.
  uint32_t state = 0x2545F491u;
  for (uint8_t& v : p.pixels) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of a generator modulo 2^32 repeat after short
    // periods. The remainder 0 to 24 less 12 gives -12 to 12.
    const int grain = int((state >> 24) % 25) - 12;
    // Without the clamp the byte would wrap: 250 + 12 has to stay at 255, not turn into 6.
    v = uint8_t(std::clamp(int(v) + grain, 0, 255));
  }
  return p;
}

}  // namespace

ShowBuilder PhotoShow(int slides, int64_t slideMs, const std::vector<std::string>& transitions,
                      const PhotoPictures& pictures, int64_t transitionMs) {
  // The count is the divisor in fileName() below, so zero has to be stopped here.
  if (pictures.count < 1) throw std::invalid_argument("a photo show needs a picture");
  if (transitionMs < 0 || transitionMs > slideMs) throw std::invalid_argument("a transition longer than its slide");
  const int64_t effectMs = transitionMs > 0 ? transitionMs : slideMs;
  ShowBuilder show;
  show.Main().Set("opt_repeat", "stop").Set("opt_scr_full", 1).Set("opt_scr_width", 1920).Set("opt_scr_height", 1080);
  // One effect definition per kind, named after it: a dissolve, a push to
  // the left, a circle growing from the middle; a cut is the built-in one.
  for (const std::string& kind : transitions) {
    // A kind listed twice shares one definition, and a cut needs none because its slides refer to
    // "quick".
    if (kind == "cut" || show.Effects().FindObject(kind)) continue;
    if (kind == "dissolve") {
      show.AddEffectDefinition(kind, "dissolve", 2, true);
    } else if (kind == "push") {
      show.AddEffectDefinition(kind, "push", 9, true).Set("direction", "1000");
    } else if (kind == "circle") {
      show.AddEffectDefinition(kind, "shapes", 5, true).Set("direction", "100").Set("action", "01");
    } else {
      throw std::invalid_argument("unknown transition " + kind);
    }
  }
  const std::string ext = pictures.png ? ".png" : ".jpg";
  auto fileName = [&](int n) {
    // n counts from 0 and wraps: with three pictures, 0, 1, 2, 3 give photo1, photo2, photo3,
    // photo1. A single picture has no number in its name.
    return pictures.count == 1 ? "photo" + ext : "photo" + std::to_string(n % pictures.count + 1) + ext;
  };
  for (int n = 1; n <= slides; ++n) {
    const std::string kind = transitions.empty() ? "cut" : transitions[size_t(n - 1) % transitions.size()];
    ShowBuilder::Slide& slide = show.AddSlide(slideMs * n, kind == "cut" ? "quick" : kind);
    // The length goes on the slide's own effect, since slides of the same kind share the
    // definition.
    if (kind != "cut") slide.effect->Add("time", effectMs);
    for (int k = 0; k < pictures.objects; ++k) {
      // Pictures taken by the slides in front: with three objects a slide, slide 2 starts at 3 and
      // shows pictures 3, 4 and 5 before wrapping.
      const int first = (n - 1) * pictures.objects;
      const std::string name = pictures.objects == 1 ? "Picture" + std::to_string(n)
                                                     : "Picture" + std::to_string(n) + "_" + std::to_string(k + 1);
      IniNode& image = show.AddImage(*slide.root, name, fileName(pictures.objects == 1 ? n - 1 : first + k));
      if (pictures.mask) image.Add("RestoreAlpha", 1);
      if (pictures.shadow) image.Add("ShadowEnable", 1);
      // The division rounds down: three objects sit at -1, 0 and 1, four at -1, 0, 1 and 2.
      if (pictures.objects > 1)
        show.AddKeyPoint(image, "K0", 0).Add("Position", std::to_string(k - (pictures.objects - 1) / 2) + ",0");
    }
  }
  if (pictures.png) {
    for (int n = 0; n < pictures.count; ++n) {
      // Past eight pictures the colours start over under new file names, so the ninth is orange
      // again.
      const Rgba colour = kPhotoColours[size_t(n) % std::size(kPhotoColours)];
      show.AddFile(fileName(n), MakeSolidPng(pictures.width, pictures.height, colour, pictures.interlace), 0);
    }
    return show;
  }
  // A single JPEG stays one flat colour; grain is added only when there are several pictures.
  if (pictures.count == 1) {
    show.AddFile("photo.jpg", MakeJpeg(Picture::Solid(pictures.width, pictures.height, kPhotoColours[0])), 0);
    return show;
  }
  for (int n = 0; n < pictures.count; ++n) {
    const Rgba colour = kPhotoColours[size_t(n) % std::size(kPhotoColours)];
    show.AddFile(fileName(n), MakeJpeg(GrainedPicture(pictures.width, pictures.height, colour), {.quality = 90}), 0);
  }
  return show;
}

void AddForwardExitSkin(ShowBuilder& show) {
  const std::string skin =
      "[Common]\r\nColsCount=1\r\nRowsCount=1\r\n"
      "[CellWithObjects]\r\nCell=1,1\r\nLeftOffset=8\r\nRightOffset=8\r\nTopOffset=8\r\nBottomOffset=8\r\n"
      "[Cell(1:1)]\r\nTextureType=repeat\r\nBounds=0,0,16,56\r\nflnm_Texture=bar.png\r\n"
      "[Action-forward]\r\nBtnTextureNormalBounds=0,0,40,40\r\nflnm_BtnTextureNormal=forward.png\r\n"
      "BgTextureNormalBounds=0,0,40,40\r\nflnm_BgTextureNormal=forward.png\r\n"
      "[Action-exit]\r\nBtnTextureNormalBounds=0,0,40,40\r\nflnm_BtnTextureNormal=exit.png\r\n"
      "BgTextureNormalBounds=0,0,40,40\r\nflnm_BgTextureNormal=exit.png\r\n"
      "[Objects]\r\nCount=2\r\n[Object1]\r\nSpace=8\r\n";
  // The skin names its textures without a folder, while the files are stored beside it under
  // "skins/nav/". PrefixFileNames() walks only the project, so these inner names stay relative in
  // a project folder too.
  show.AddFile("skins/nav/skin.ini", Bytes(skin.begin(), skin.end()), 1);
  show.AddFile("skins/nav/bar.png", MakePng(Picture::Solid(16, 56, Rgba{128, 128, 128})), 0);
  show.AddFile("skins/nav/forward.png", MakePng(Picture::Solid(40, 40, Rgba{0, 255, 255})), 0);
  show.AddFile("skins/nav/exit.png", MakePng(Picture::Solid(40, 40, Rgba{255, 0, 255})), 0);
  // The skin only offers its buttons: the show names the ones it shows.
  show.Main()
      .Set("opt_fcp", 1)
      .Set("opt_nav_inifile", "skins/nav/skin.ini")
      .Set("opt_newnavbuttons_count", 2)
      .Set("opt_newnavbutton1", "forward")
      .Set("opt_newnavbutton2", "exit")
      .Set("opt_nav_showbg", 1)
      .Set("opt_cp", "Bottom")
      .Set("opt_nav_hideinterval", 0)
      .Set("opt_hidecursor", 0);
}

void AddYellowHelpDialog(ShowBuilder& show, bool pause, int64_t textChars) {
  // The dialog is a section of its own, outside the slide list, so it changes neither the slide
  // count nor the time table. Its root is made by hand because AddSlide() would record an end
  // time.
  IniNode& dialog = show.Section("dialog_1_");
  dialog.Set("help", 1).Set("DialogPause", pause ? 1 : 0);
  IniNode& root = dialog.Object("Container", "Root");
  IniNode& picture = show.AddImage(root, "HelpPicture", "help.png");
  show.AddKeyPoint(picture, "K0", 0).Add("ScaleX", 50).Add("ScaleY", 50);
  show.AddFile("help.png", MakePng(Picture::Solid(64, 36, Rgba{255, 255, 0})), 0);
  if (textChars <= 0) return;
  constexpr std::string_view kWords = "The quick brown fox jumps over the lazy dog ";
  constexpr int64_t kLine = 100;
  std::string text;
  // Room for the characters and their line breaks: 250 characters need 2 breaks, so 252 bytes.
  text.reserve(size_t(textChars + textChars / kLine));
  for (int64_t n = 0; n < textChars; ++n) {
    // Breaks fall in front of characters 100, 200 and so on and do not count towards textChars;
    // leaving out 0 avoids an empty first line.
    if (n > 0 && n % kLine == 0) text += '\n';
    text += kWords[size_t(n) % kWords.size()];
  }
  IniNode& help = show.AddText(root, "HelpText", text, "DejaVu Sans", "255,255,255");
  show.AddKeyPoint(help, "K0", 0).Add("Position", "0,-90").Add("ScaleX", 10).Add("ScaleY", 10);
}

}  // namespace showwriter
