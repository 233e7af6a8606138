// How a show ends: by itself under "close", holding its last slide under
// "stop", starting again under "repeat"; and the ends by input (a screen
// saver show on any key, "-startup" with Enter), which need the action
// dispatcher.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

using Colours = std::vector<std::string>;

// A frame a program presented: a line of its swap log, the monotonic time
// before the swap and after it, then, with SWAP_LOG_PIXEL, the colour the
// frame shows there (none when that pixel was outside the window).
struct Presented {
  int64_t before = 0;
  int64_t after = 0;
  std::optional<e2e::Rgb> colour;
};

std::vector<Presented> ReadSwapLog(const std::string& swapLog) {
  std::ifstream in(swapLog);
  std::vector<Presented> frames;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Presented p;
    unsigned long colour = 0;
    if (!(fields >> p.before >> p.after)) continue;
    if (fields >> std::hex >> colour) p.colour = e2e::Rgb{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    frames.push_back(p);
  }
  return frames;
}

// The frames a program presented after the time (the monotonic clock in ns).
std::vector<Presented> PresentedAfter(const std::string& swapLog, int64_t fromNs) {
  std::vector<Presented> frames = ReadSwapLog(swapLog);
  std::erase_if(frames, [&](const Presented& p) { return p.before < fromNs; });
  return frames;
}

// The colours the frames a program presented show at SWAP_LOG_PIXEL.
std::vector<e2e::Rgb> PresentedColours(const std::vector<Presented>& frames) {
  std::vector<e2e::Rgb> colours;
  for (const Presented& p : frames)
    if (p.colour) colours.push_back(*p.colour);
  return colours;
}

std::string Hexes(const std::vector<e2e::Rgb>& colours) {
  std::string r;
  for (const e2e::Rgb& c : colours) r += (r.empty() ? "" : " ") + c.Hex();
  return r;
}

// The lines of a file the program appends to, so far.
std::vector<std::string> LinesOf(const std::string& path) {
  std::istringstream in(e2e::ReadText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The time (monotonic, ns) of the engine's last trace line saying that it
// became active or stopped, when that line says it stopped: the show's
// clock stands still from then on until a line says it started again.
std::optional<int64_t> StoppedSince(const std::string& trace) {
  const std::vector<std::string> lines = LinesOf(trace);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->find("SetActive(True)") != std::string::npos) return std::nullopt;
    if (line->find("SetActive(False)") != std::string::npos) return std::stoll(*line);
  }
  return std::nullopt;
}

class Ends : public e2e::PlayerScenario {
 protected:
  bool StartRgb(const std::vector<std::string>& showArgs, const std::vector<std::string>& args = {}) {
    const std::string show = MakeShow("rgb", "rgb.glmav", showArgs);
    std::vector<std::string> all = {show};
    all.insert(all.end(), args.begin(), args.end());
    return StartPlayer(all);
  }
  void ExpectEndsWithZero() {
    const std::optional<e2e::ExitStatus> status = WaitEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  }
  // Presses the key after the click and key guard of the first second.
  void PressAfterStart(const std::string& key) {
    ASSERT_TRUE(CentreBecomes("red"));
    ASSERT_TRUE(ReadyForInput());
    ASSERT_TRUE(player_->Running()) << "ended before the key";
    ASSERT_TRUE(scenario_->X().Key(key));
  }
  // The program started from now on writes the engine's trace and a line
  // for every frame it presents, with the colour of the window's centre
  // (the shows here are 640 x 360).
  void TraceAndLogFrames() {
    trace_ = scenario_->Folder() + "/trace";
    swapLog_ = scenario_->Folder() + "/swaps";
    scenario_->SetEnv("VESPERINE_E2E_TRACE", trace_);
    scenario_->SetEnv("SWAP_LOG", swapLog_);
    scenario_->SetEnv("SWAP_LOG_PIXEL", "320,180");
  }
  // Waits until the engine stopped (the show's end stops it: nothing else
  // stops a show whose slides are all made once it shows its last) and the
  // centre shows the colour the show ends on; answers the time it stopped.
  // (The frame of the end is presented only where it differs from the one
  // shown: one held back while pictures come is not presented again.)
  std::optional<int64_t> WaitForTheEnd(const std::function<bool(const e2e::Rgb&)>& last);
  std::string trace_, swapLog_;
};

std::optional<int64_t> Ends::WaitForTheEnd(const std::function<bool(const e2e::Rgb&)>& last) {
  std::optional<int64_t> stopped;
  std::optional<e2e::Rgb> centre;
  const bool ended = e2e::WaitUntil(e2e::kExitMs, [&] {
    centre = scenario_->X().CentreOf(CurrentWindow());
    stopped = StoppedSince(trace_);
    return centre && last(*centre) && stopped;
  });
  EXPECT_TRUE(ended) << "the show's end stops the engine and its last picture shows; the centre shows "
                     << (centre ? centre->Hex() : std::string("nothing")) << ", the frames presented show "
                     << Hexes(PresentedColours(ReadSwapLog(swapLog_))) << "; the trace:\n"
                     << e2e::ReadText(trace_);
  return ended ? stopped : std::nullopt;
}

TEST_F(Ends, CloseShowEndsByItselfWithZero) {
  ASSERT_TRUE(StartRgb({"--set", "opt_repeat=close"}));
  ExpectEndsWithZero();
}

// A show shorter than the program's start-up ends it too, as does one in a
// window of a screen's size.
TEST_F(Ends, ShortAndLargeCloseShowsEndByThemselves) {
  const std::vector<std::vector<std::string>> shows = {
      {"--slide-ms", "300"}, {"--set", "opt_scr_width=1920", "--set", "opt_scr_height=1080"}};
  for (size_t i = 0; i < shows.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> args = shows[i];
    args.insert(args.end(), {"--set", "opt_repeat=close"});
    const std::string show = MakeShow("second", "close" + std::to_string(i) + ".glmav", args);
    const std::optional<e2e::ExitStatus> status = RunPlayer({show});
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  }
}

// Close shows started together on one screen without a window manager: each
// window shown takes the focus from those before, whose shows pause while
// inactive; as each show closes, the focus goes back to one left, and every
// run ends.
TEST_F(Ends, CloseShowsStartedTogetherAllEnd) {
  const std::string show = MakeShow("second", "close.glmav", {"--slide-ms", "300", "--set", "opt_repeat=close"});
  std::vector<std::unique_ptr<e2e::Process>> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(scenario_->Start(program_, {show}));
    ASSERT_TRUE(runs.back()) << scenario_->Error();
  }
  e2e::WaitUntil(e2e::kExitMs, [&] {
    return std::none_of(runs.begin(), runs.end(), [](const auto& run) { return run->Running(); });
  });
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<e2e::ExitStatus> status = runs[i]->WaitExit(0);
    ASSERT_TRUE(status) << "still running; it wrote:\n" << runs[i]->Stderr();
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  }
}

// A show that stops holds its last slide: its end stops the engine, every
// frame presented from then on (if any) shows the last slide, and the
// picture stays while the program runs on.
TEST_F(Ends, StopShowHoldsItsLastSlide) {
  TraceAndLogFrames();
  ASSERT_TRUE(StartRgb({}));
  const std::optional<int64_t> end =
      WaitForTheEnd([](const e2e::Rgb& c) { return e2e::ColourName(c) == "blue"; });
  ASSERT_TRUE(end);
  const Colours after = WatchCentre(3000, [](const Colours& s) { return s.size() > 1; });
  EXPECT_EQ(after, Colours{"blue"});
  const std::vector<e2e::Rgb> frames = PresentedColours(PresentedAfter(swapLog_, *end));
  EXPECT_TRUE(
      std::all_of(frames.begin(), frames.end(), [](const e2e::Rgb& c) { return e2e::ColourName(c) == "blue"; }))
      << "frames presented after the end: " << Hexes(frames);
  EXPECT_EQ(StoppedSince(trace_), end) << "the engine started again:\n" << e2e::ReadText(trace_);
  EXPECT_TRUE(player_->Running());
}

TEST_F(Ends, RepeatShowStartsAgain) {
  ASSERT_TRUE(StartRgb({"--set", "opt_repeat=repeat"}));
  ASSERT_TRUE(CentreBecomes("blue", e2e::kExitMs));
  const Colours after = WatchCentre(e2e::kChangeMs, [](const Colours& s) { return s.size() > 1; });
  EXPECT_EQ(after, (Colours{"blue", "red"}));
}

// Screen-saver behaviour ("opt_ssaver" 1) comes with the program's ".scr"
// name: the show's own option is rewritten from that name when it opens.
TEST_F(Ends, ScreenSaverShowEndsOnAnyKey) {
  program_ = scenario_->Install(VESPERINE_E2E_EXE, "vesperine.scr");
  ASSERT_TRUE(scenario_->Error().empty()) << scenario_->Error();
  ASSERT_TRUE(StartRgb({}));
  PressAfterStart("a");
  ExpectEndsWithZero();
}

TEST_F(Ends, StartupSwitchEndsOnEnter) {
  ASSERT_TRUE(StartRgb({}, {"-startup"}));
  PressAfterStart("Return");
  ExpectEndsWithZero();
}

// A stop show whose last slide holds a clip that ends before the show
// ("make-show clip --slide-ms 500": white for 0.5 s, then grey for 2.5 s
// with the clip's 37 frames from its start, the last from 1.44 s on): once
// the show's end stopped the engine, the clip's last frame shows and stays,
// and the program rests: once a frame showing it was presented after the
// end, at most the few that settle it follow (an unchanged frame is
// presented again a few times), then nothing. (A program slower than the
// clip shows it catching up first.)
TEST_F(Ends, AClipEndingBeforeTheShowHoldsItsLastFrameAndRests) {
  TraceAndLogFrames();
  // A frame presented and the four that settle it.
  constexpr size_t kSettledFrames = 5;
  const std::string show = MakeShow("clip", "clip.glmav", {"--slide-ms", "500"});
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(CentreBecomes("white"));
  // The clip's last frame: luma 216, grey (216 - 16) x 255 / 219 = 233 in
  // full range (the frame before it reads 226).
  const auto lastFrame = [](const e2e::Rgb& c) { return c.Near(e2e::Rgb{233, 233, 233}, 3); };
  const std::optional<int64_t> end = WaitForTheEnd(lastFrame);
  ASSERT_TRUE(end);
  const e2e::Rect area = scenario_->X().Geometry(CurrentWindow());
  const std::vector<e2e::Rgb> last = scenario_->X().Capture(area);
  ASSERT_FALSE(last.empty());
  // The frames presented after the end, from the first that shows the
  // clip's last frame on.
  const auto held = [&] {
    std::vector<e2e::Rgb> frames = PresentedColours(PresentedAfter(swapLog_, *end));
    frames.erase(frames.begin(), std::find_if(frames.begin(), frames.end(), lastFrame));
    return frames;
  };
  // A program that does not rest presents frame after frame: watch for more
  // than the few that settle the end.
  int changes = 0;
  e2e::WaitUntil(3000, [&] {
    if (scenario_->X().Capture(area) != last) ++changes;
    return held().size() > kSettledFrames;
  });
  EXPECT_EQ(changes, 0) << "read-backs unlike the last frame drawn";
  const std::vector<e2e::Rgb> frames = PresentedColours(PresentedAfter(swapLog_, *end));
  const std::vector<e2e::Rgb> settled = held();
  EXPECT_LE(settled.size(), kSettledFrames) << "frames presented after the end: " << Hexes(frames);
  EXPECT_TRUE(std::all_of(settled.begin(), settled.end(), lastFrame))
      << "frames presented after the end: " << Hexes(frames);
  EXPECT_EQ(StoppedSince(trace_), end) << "the engine started again:\n" << e2e::ReadText(trace_);
  EXPECT_TRUE(player_->Running());
}

// Escape pressed as a slide of many large pictures becomes active ends the
// program at once, before the slide is drawn whole: eight pictures of
// 1920 x 1080 stacked over the middle of a green slide ("make-show photo
// --pictures 8 --objects 8", the eighth on top) of a show that plays
// whether its window has the focus or not. The show starts playing once the
// slide loader has begun opening the slide's pictures, before the screen is
// ready, so that the loader only opens them (and hands their levels to the
// engine's jobs) and the UI thread makes the rest; the engine becomes
// active once the levels its frames asked for are made
// (VESPERINE_E2E_LOADER_FIRST); the fills of the textures handed off are
// held unrun (VESPERINE_E2E_JOBS_HELD "texture fill"): the pictures
// show only where the UI thread fills them itself. Escape is sent once the
// engine's trace says the slide's resources were made as it became active
// ("PreloadEx") and either a frame has been presented since or the UI
// thread has handed fills to jobs: a program that filled the textures there
// presents the slide whole in that frame, before it reads the key; one that
// hands the fills to jobs never shows the top picture.
TEST_F(Ends, EscapeAsASlideOfManyPicturesBecomesActiveEndsBeforeItIsDrawnWhole) {
  const e2e::Rgb top{224, 240, 255};
  const std::string show =
      MakeShow("photo", "photos.glmav",
               {"--pictures", "8", "--objects", "8", "--png", "--set", "opt_bstyle=1", "--set", "opt_bcolor=65280",
                "--set", "opt_pausewheninactive=0"});
  const e2e::Rect screen = scenario_->X().Screen();
  const std::string swapLog = scenario_->Folder() + "/photos.swaps", trace = scenario_->Folder() + "/photos.trace",
                    jobs = scenario_->Folder() + "/photos.jobs";
  scenario_->SetEnv("SWAP_LOG_PIXEL", std::to_string(screen.CentreX()) + "," + std::to_string(screen.CentreY()));
  scenario_->SetEnv("SWAP_LOG", swapLog);
  scenario_->SetEnv("VESPERINE_E2E_TRACE", trace);
  scenario_->SetEnv("VESPERINE_E2E_JOBS", jobs);
  scenario_->SetEnv("VESPERINE_E2E_LOADER_FIRST", "1");
  scenario_->SetEnv("VESPERINE_E2E_JOBS_HELD", "texture fill");
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return scenario_->X().Focus(CurrentWindow()); }));
  // The time (monotonic, ns) of the trace's line saying the slide's
  // resources were made as it became active.
  std::optional<int64_t> made;
  const auto madeAt = [&] {
    for (const std::string& l : LinesOf(trace))
      if (l.find(" PreloadEx ") != std::string::npos) {
        made = std::stoll(l);
        return true;
      }
    return false;
  };
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs + e2e::kExitMs, madeAt)) << "the slide becomes active:\n"
                                                                    << e2e::ReadText(trace);
  // Escape goes once the UI thread has decided how the slide's textures are
  // filled: a frame presented since then (by the times the program logged:
  // the one-slide show may have ended, and the program rested, by the time
  // this looks), or fills the UI thread handed to jobs. While those are held
  // the slide's slow frames are not presented, so on a slow machine no frame
  // may come at all; a program that fills the textures itself queues no fill
  // and presents the slide whole.
  const auto handedOff = [&] {
    const std::vector<std::string> lines = LinesOf(jobs);
    return std::find(lines.begin(), lines.end(), "texture fill slide ui") != lines.end();
  };
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !PresentedAfter(swapLog, *made).empty() || handedOff(); }))
      << "neither a frame since nor a fill handed off";
  ASSERT_TRUE(scenario_->X().Key("Escape"));
  ExpectEndsWithZero();
  // The loader opened the pictures and made none of them (it queued no
  // work of its own beside its openings and the levels it hands to the
  // engine's jobs before the screen is ready).
  const std::vector<std::string> queued = LinesOf(jobs);
  ASSERT_FALSE(std::any_of(queued.begin(), queued.end(),
                           [](const std::string& l) {
                             return l.ends_with(" worker") && !l.starts_with("opening ") && l != "level slide worker";
                           }))
      << "the slide loader made the pictures: " << ::testing::PrintToString(queued);
  std::vector<std::string> frames;
  bool whole = false;
  for (const e2e::Rgb& c : PresentedColours(ReadSwapLog(swapLog))) {
    frames.push_back(c.Hex());
    whole |= c.Near(top, 16);
  }
  EXPECT_FALSE(whole) << "a frame before the end showed the slide drawn whole: " << ::testing::PrintToString(frames);
}

// Escape while the picture jobs of a slide of many large pictures are under
// way and never end (VESPERINE_E2E_SLIDE_FILLS=hold: each waits on its
// worker for good, as a decode on a busy core does for seconds, the slide
// loader's too, so that the loader waits for its current picture) ends the
// program with 0: its end waits for no job, no worker, no loader.
TEST_F(Ends, EscapeEndsWithoutWaitingForPictureJobsUnderWay) {
  const std::string show = MakeShow("photo", "held.glmav",
                                    {"--pictures", "8", "--objects", "8", "--png", "--size", "4000x3000",
                                     "--set", "opt_pausewheninactive=0", "--slide-ms", "60000"});
  const std::string jobs = scenario_->Folder() + "/held.jobs";
  scenario_->SetEnv("VESPERINE_E2E_SLIDE_FILLS", "hold");
  scenario_->SetEnv("VESPERINE_E2E_JOBS", jobs);
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return scenario_->X().Focus(CurrentWindow()); }));
  const auto held = [&] {
    const std::vector<std::string> lines = LinesOf(jobs);
    return std::count(lines.begin(), lines.end(), "held");
  };
  // A sanitised player beside other tests may take long to reach the slide.
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs + e2e::kExitMs, [&] { return held() > 0; })) << e2e::ReadText(jobs);
  ASSERT_TRUE(ReadyForInput());
  ASSERT_TRUE(scenario_->X().Key("Escape"));
  ExpectEndsWithZero();
  EXPECT_GT(held(), 0);
}

// The frame of the clip of "make-show clip" (Frames frames) a grey value
// reads as, or -1 when it reads as none of them.
int ClipFrameOf(int grey, int frames) {
  const int last = std::max(1, frames - 1);
  for (int n = 0; n < frames; ++n) {
    // Luma 16 + 200 n / last, studio range: grey = (Y - 16) x 255 / 219.
    const double expected = (n * 200 / last) * 255.0 / 219;
    if (std::abs(grey - expected) <= 5) return n;
  }
  return -1;
}

// A repeating show of a white slide and a clip ("make-show clip --slide-ms
// 200": white for 0.2 s, then the clip's 15 frames, 40 ms each, from the
// grey slide's start), the frames it presents over several passes: every
// pass starts the clip at the frame due then, never on a frame the last
// pass left behind. The grey slide started after the program presented the
// frame before the last white one, so the first grey frame shows at most
// the clip's frame due at its swap since then (and one more for the show's
// clock, which runs a frame's time ahead at most). A pass whose frames came
// so far apart that the frames the last pass left behind were due by then
// tells nothing, and more passes are watched.
TEST_F(Ends, ARepeatingClipStartsEveryPassAtItsFirstFrame) {
  TraceAndLogFrames();
  constexpr int kFrames = 15;
  constexpr int64_t kFrameNs = 40'000'000;
  constexpr int kPasses = 4;
  const std::string show = MakeShow("clip", "loop.glmav", {"--slide-ms", "200", "--set", "opt_repeat=repeat"});
  ASSERT_TRUE(StartPlayer({show}));
  std::vector<std::string> passes;  // each pass told: its first frame and the last one due
  std::vector<std::string> wrong;
  e2e::WaitUntil(e2e::kExitMs * 2, [&] {
    passes.clear();
    wrong.clear();
    const std::vector<Presented> frames = ReadSwapLog(swapLog_);
    for (size_t i = 2; i < frames.size(); ++i) {
      if (!frames[i].colour || !frames[i - 1].colour) continue;
      const bool white = frames[i].colour->Near(e2e::Rgb{255, 255, 255}, 8);
      const bool wasWhite = frames[i - 1].colour->Near(e2e::Rgb{255, 255, 255}, 8);
      if (white || !wasWhite) continue;
      const int64_t due = (frames[i].before - frames[i - 2].after) / kFrameNs + 1;
      if (due >= kFrames - 2) continue;
      const int frame = ClipFrameOf(frames[i].colour->g, kFrames);
      const std::string told = frames[i].colour->Hex() + " (frame " + std::to_string(frame) + ", due " +
                               std::to_string(due) + " at most)";
      passes.push_back(told);
      if (frame < 0 || frame > due) wrong.push_back(told);
    }
    return passes.size() >= size_t(kPasses) || !wrong.empty();
  });
  EXPECT_GE(passes.size(), size_t(kPasses)) << "passes that tell: " << ::testing::PrintToString(passes);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  EXPECT_TRUE(player_->Running());
}

}  // namespace
