// make-show: writes a test show as a container file, appended to another
// file, or as a project folder on disk.
//
//   make-show SHOW --out FILE [--appended-to FILE] [--method N]
//   make-show SHOW --project-dir DIR
// SHOW is minimal, rgb, second, clip or photo; --slides the number of photo's
// slides, --transitions the transitions its slides enter with and
// --transition-ms their length, --size and
// --pictures the size and number of its pictures; --set changes a key of the
// show's main section, --set-times one of its time table, --action gives rgb's pictures an action, --slide-ms the length of
// rgb's and second's slides, --nav-skin adds the navigation bar with its
// generated skin, --help-dialog a help dialog and --help-text a long text
// on it.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/showwriter/swShow.h"

namespace {

// Printed to stderr after a usage error and to stdout for --help. The limits named here are typed
// again in main's ReadCount calls, so a changed limit has to be changed in both places.
constexpr char kUsage[] =
    "usage: make-show SHOW [--out FILE] [--appended-to FILE] [--method N] [--project-dir DIR]\n"
    "                 [--set KEY=VALUE]... [--set-times KEY=VALUE]... [--action TEXT]... [--slide-ms N] [--nav-skin]\n"
    "                 [--help-dialog N] [--help-text N] [--slides N] [--transitions LIST]\n"
    "                 [--transition-ms N] [--size WxH] [--pictures N]\n"
    "                 [--png] [--interlace] [--mask] [--objects N] [--shadow]\n"
    "  SHOW               minimal, rgb (red, green, blue slides), second (one\n"
    "                     magenta slide whose picture exits), clip (a white slide,\n"
    "                     then a grey one four times as long with a video clip\n"
    "                     playing for three of them) or photo (full-screen slides\n"
    "                     of one 1920 x 1080 orange JPEG)\n"
    "  --slides N         photo's number of slides (1 unless given, up to 10000)\n"
    "  --transitions LIST photo's slides enter with these transitions in turn,\n"
    "                     each lasting the whole slide (comma-separated: dissolve,\n"
    "                     push, circle, cut); cuts unless given\n"
    "  --transition-ms N  photo's transitions last N ms each (up to the slide's\n"
    "                     length)\n"
    "  --size WxH         photo's picture size (1920x1080 unless given, each side\n"
    "                     up to 16384)\n"
    "  --pictures N       photo's number of pictures, shown in turn (1 unless given,\n"
    "                     up to 64); more than one: photo1.jpg ... in different\n"
    "                     colours with a fine grain, so they decode like photos\n"
    "  --png              photo's pictures are PNGs of one colour each (photo.png\n"
    "                     or photo1.png ...), compressing to little at any size\n"
    "  --interlace        photo's pictures are such PNGs, Adam7-interlaced RGBA\n"
    "  --mask             photo's pictures are cut by their own brightness\n"
    "                     (the Image objects' RestoreAlpha)\n"
    "  --objects N        photo's slides show N Image objects each (1 unless given,\n"
    "                     up to 1000), the pictures in turn, each shifted right of\n"
    "                     the one before so that a strip of each shows\n"
    "  --shadow           photo's Image objects cast shadows (ShadowEnable)\n"
    "  --out FILE         write the show container to FILE\n"
    "  --appended-to FILE put FILE's bytes in front of the container (needs --out)\n"
    "  --method N         store every item with pack method N (0 stored, 1 deflate,\n"
    "                     2 cipher, other numbers as stored)\n"
    "  --project-dir DIR  write Project.glm and the show's files into DIR\n"
    "  --set KEY=VALUE    set a key of the show's main section (repeatable)\n"
    "  --set-times KEY=VALUE\n"
    "                     set a key of the show's time table [Times] over the\n"
    "                     one its slides make (repeatable)\n"
    "  --action TEXT      the action of every slide picture (rgb only); given more\n"
    "                     than once, slide n takes the n-th (the rest the last)\n"
    "  --slide-ms N       every slide N ms long (rgb, second and photo; 3000 unless\n"
    "                     given); clip's first slide (2000 unless given)\n"
    "  --nav-skin         a navigation bar offering forward and exit\n"
    "  --help-dialog N    a help dialog (a yellow picture over the show's middle)\n"
    "                     with \"DialogPause\" N (0 or 1)\n"
    "  --help-text N      the help dialog also shows a text of N characters (up to\n"
    "                     2000000) in lines of 100, above its picture\n";

// Answers the exit code 2, so that main can end with "return Usage(...)". The reason is passed as
// an argument and not as the format, so a "%" in a user's text prints as it is.
int Usage(const std::string& why) {
  std::fprintf(stderr, "make-show: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Reads a whole number from 1 to max into `into`; answers what is wrong
// with the text ("needs ...") or nothing.
std::string ReadCount(const std::string& text, int64_t max, int64_t& into) {
  // std::stoll throws both for text without a leading number and for one too large for 64 bits;
  // both become "needs a number".
  try {
    size_t used = 0;
    const int64_t n = std::stoll(text, &used);
    // used is where the number ended, so trailing characters are refused: "12x" gives used = 2
    // against a size of 3. The caller's variable is set only after this test and keeps its default
    // otherwise.
    if (used != text.size() || n < 1 || n > max) return "needs 1 to " + std::to_string(max);
    into = n;
    return {};
  } catch (const std::exception&) {
    return "needs a number";
  }
}

// Reads the file in binary, so the bytes put in front of a container stay exactly as they are on
// disk. An empty file gives an empty buffer; a file that cannot be opened, measured or read in
// full throws.
showwriter::Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // One read of the whole size: a program of a few hundred megabytes is read
  // byte by byte far too slowly through stream iterators.
  in.seekg(0, std::ios::end);
  // tellg answers -1 on failure, which must be caught before the cast to size_t would turn it into
  // a huge size.
  const std::streamoff size = in.tellg();
  if (size < 0) throw std::runtime_error("cannot read " + path);
  in.seekg(0, std::ios::beg);
  showwriter::Bytes bytes(static_cast<size_t>(size));
  // A read that ends early sets the stream's fail state, so a partly filled buffer is never
  // returned.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace

// Works in three stages: read all arguments, check which ones go together, then build the show and
// write it. Nothing is built or written before the checks pass. The exit code is 0 for success or
// help, 2 for wrong usage and 1 for a failure while building or writing.
int main(int argc, char** argv) {
  // The encoders' progress notes stay quiet; their errors still show.
  av_log_set_level(AV_LOG_ERROR);
  std::string showName, out, appendedTo, projectDir;
  std::vector<std::string> actions;
  // Stays empty without --method, which Container can tell from an explicit method 0.
  std::optional<int32_t> method;
  int64_t slideMs = 3000;
  int64_t slides = 1;
  // The "Given" flags record that an option was named, even with its default value: "rgb --slides
  // 1" is refused although 1 is the default.
  bool slidesGiven = false;
  showwriter::PhotoPictures pictures;
  bool picturesGiven = false;
  bool slideMsGiven = false;
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::pair<std::string, std::string>> timesKeys;
  bool navSkin = false;
  // Three states: empty for no help dialog, otherwise a dialog with "DialogPause" 0 or 1.
  std::optional<bool> helpPause;
  int64_t helpText = 0;
  std::vector<std::string> transitions;
  bool transitionsGiven = false;
  // 0 stands for "not given", which works because ReadCount accepts nothing below 1; helpText uses
  // the same rule.
  int64_t transitionMs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not see
    // it again. It is taken even if it starts with "-": "--out --png" names a file "--png". At the
    // end of the line it answers false and leaves i alone.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    // Declared inside the loop, so no option sees the text of an earlier one.
    std::string number;
    if (arg == "--out") {
      if (!value(out)) return Usage("--out needs a file name");
    } else if (arg == "--appended-to") {
      if (!value(appendedTo)) return Usage("--appended-to needs a file name");
    } else if (arg == "--project-dir") {
      if (!value(projectDir)) return Usage("--project-dir needs a folder");
    } else if (arg == "--set" || arg == "--set-times") {
      std::string pair;
      const std::string need = std::string(arg) + " needs KEY=VALUE";
      if (!value(pair)) return Usage(need);
      const size_t eq = pair.find('=');
      // Only the first "=" splits: "a=b=c" sets a to "b=c", and "a=" sets an empty value. An empty
      // key is refused.
      if (eq == 0 || eq == std::string::npos) return Usage(need);
      (arg == "--set" ? keys : timesKeys).emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--action") {
      std::string action;
      if (!value(action)) return Usage("--action needs a text");
      // Kept in the order given, as the position decides which slide gets the action.
      actions.push_back(action);
    } else if (arg == "--slide-ms") {
      // The limit of 3600000 ms is one hour. ReadCount runs only if there is a value to read, so a
      // missing one gives the same message as a text without a number.
      const std::string why = value(number) ? ReadCount(number, 3600000, slideMs) : "needs a number";
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
      slideMsGiven = true;
    } else if (arg == "--slides") {
      const std::string why = value(number) ? ReadCount(number, 10000, slides) : "needs a number";
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
      slidesGiven = true;
    } else if (arg == "--transitions") {
      std::string list;
      if (!value(list) || list.empty()) return Usage("--transitions needs a list of transitions");
      // Splits at the commas: "push,cut" finds one at 4, takes "push", goes on from 5 and takes
      // "cut" as the rest. Empty parts are kept, so "push," yields a second, empty name. A
      // repeated option adds to the list.
      for (size_t from = 0;;) {
        const size_t comma = list.find(',', from);
        transitions.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      transitionsGiven = true;
    } else if (arg == "--transition-ms") {
      const std::string why = value(number) ? ReadCount(number, 3600000, transitionMs) : "needs a number";
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
    } else if (arg == "--size") {
      int64_t w = 0, h = 0;
      // Without a value or an "x" the position is npos, and neither side is read.
      const size_t x = value(number) ? number.find('x') : std::string::npos;
      std::string why = x == std::string::npos ? "needs WxH" : ReadCount(number.substr(0, x), 16384, w);
      // The height is read only if the width was good, so the first error is the one reported.
      // "1920x1080x3" fails here, as "1080x3" is not a whole number.
      if (why.empty()) why = ReadCount(number.substr(x + 1), 16384, h);
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
      pictures.width = static_cast<int>(w);
      pictures.height = static_cast<int>(h);
      // One flag serves all the picture options, which share a single check after the loop.
      picturesGiven = true;
    } else if (arg == "--pictures") {
      int64_t count = 1;
      const std::string why = value(number) ? ReadCount(number, 64, count) : "needs a number";
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
      pictures.count = static_cast<int>(count);
      picturesGiven = true;
    } else if (arg == "--png") {
      pictures.png = true;
      picturesGiven = true;
    } else if (arg == "--interlace") {
      // Interlacing implies PNG pictures, so --png need not be given as well.
      pictures.png = true;
      pictures.interlace = true;
      picturesGiven = true;
    } else if (arg == "--mask") {
      pictures.mask = true;
      picturesGiven = true;
    } else if (arg == "--objects") {
      int64_t count = 1;
      const std::string why = value(number) ? ReadCount(number, 1000, count) : "needs a number";
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
      pictures.objects = static_cast<int>(count);
      picturesGiven = true;
    } else if (arg == "--shadow") {
      pictures.shadow = true;
      picturesGiven = true;
    } else if (arg == "--nav-skin") {
      navSkin = true;
    } else if (arg == "--help-dialog") {
      // Compared as text, so "01" or "+1" is refused.
      if (!value(number) || (number != "0" && number != "1")) return Usage("--help-dialog needs 0 or 1");
      helpPause = number == "1";
    } else if (arg == "--help-text") {
      const std::string why = value(number) ? ReadCount(number, 2000000, helpText) : "needs a number";
      if (!why.empty()) return Usage(std::string(arg) + " " + why);
    } else if (arg == "--method") {
      if (!value(number)) return Usage("--method needs a number");
      try {
        size_t used = 0;
        // Any whole number that fits an int is taken, negative ones included; the range is left
        // open because other numbers mean "stored".
        method = std::stoi(number, &used);
        if (used != number.size()) return Usage("--method needs a number");
      } catch (const std::exception&) {
        return Usage("--method needs a number");
      }
    } else if (arg == "--help" || arg == "-h") {
      // Help ends the run at once, but an error in an earlier argument is reported first.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.starts_with("-") && showName.empty()) {
      // Only the first word without a leading "-" names the show; a second one falls through to
      // the error below.
      showName = arg;
    } else {
      return Usage("unknown argument " + std::string(arg));
    }
  }
  // The checks wait until all arguments are read, so the show's name and the options may come in
  // any order.
  if (showName != "minimal" && showName != "rgb" && showName != "second" && showName != "clip" &&
      showName != "photo")
    return Usage(showName.empty() ? "no show named" : "unknown show " + showName);
  if (!actions.empty() && showName != "rgb") return Usage("--action is for rgb only");
  if (slideMsGiven && showName == "minimal") return Usage("--slide-ms is for rgb, second, clip and photo");
  if (slidesGiven && showName != "photo") return Usage("--slides is for photo only");
  if (transitionsGiven && showName != "photo") return Usage("--transitions is for photo only");
  if (transitionMs > 0 && !transitionsGiven) return Usage("--transition-ms needs --transitions");
  // Compared with the default of 3000 if --slide-ms is missing, so --transition-ms 4000 also needs
  // a longer slide. Without --transition-ms the value 0 passes.
  if (transitionMs > slideMs) return Usage("--transition-ms needs at most the slide's length");
  if (picturesGiven && showName != "photo") return Usage("--size, --pictures, --png, --interlace, --mask, --objects and --shadow are for photo only");
  // Either target is enough, and both may be given to write the same show twice.
  if (out.empty() && projectDir.empty()) return Usage("give --out or --project-dir");
  if (!appendedTo.empty() && out.empty()) return Usage("--appended-to needs --out");
  if (helpText > 0 && !helpPause) return Usage("--help-text needs --help-dialog");

  try {
    // slideMs holds 3000 unless given, so clip's own default of 2000 has to be chosen here through
    // slideMsGiven. The casts to int lose nothing, as ReadCount has limited the values.
    showwriter::ShowBuilder show = showName == "rgb"      ? showwriter::RgbShow(actions, slideMs)
                                   : showName == "second" ? showwriter::SecondShow(slideMs)
                                   : showName == "clip"   ? showwriter::ClipShow(slideMsGiven ? slideMs : 2000)
                                   : showName == "photo"
                                       ? showwriter::PhotoShow(static_cast<int>(slides), slideMs, transitions, pictures,
                                                             transitionMs)
                                       : showwriter::MinimalShow();
    // Skin and dialog are added before the user's keys are set, and all of this comes before the
    // writing, so both outputs include it.
    if (navSkin) showwriter::AddForwardExitSkin(show);
    if (helpPause) showwriter::AddYellowHelpDialog(show, *helpPause, helpText);
    // Keys are set in command-line order, which matters when one is given twice.
    for (const auto& [key, keyValue] : keys) show.Main().Set(key, keyValue);
    for (const auto& [key, keyValue] : timesKeys) show.SetTimesKey(key, keyValue);
    if (!out.empty()) {
      // The container is built completely in memory before the file is written, so an unreadable
      // --appended-to file stops the run before FILE is touched.
      const showwriter::ContainerWriter container = show.Container(method);
      const showwriter::Bytes bytes = appendedTo.empty()
                                          ? container.Build()
                                          : container.BuildAppended(ReadWholeFile(appendedTo));
      showwriter::WriteFile(out, bytes);
    }
    // Runs after the container is written; if it throws, that file stays on disk.
    if (!projectDir.empty()) show.WriteProjectDir(projectDir);
  } catch (const std::invalid_argument& e) {  // a name the show does not know
    // This handler must stand before the one for std::exception, its base class, or a wrong name
    // would exit with 1 and show no usage.
    return Usage(e.what());
  } catch (const std::exception& e) {
    // Failures such as an unreadable file are not usage errors, so the usage text is left out.
    std::fprintf(stderr, "make-show: %s\n", e.what());
    return 1;
  }
  return 0;
}
