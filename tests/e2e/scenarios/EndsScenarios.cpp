// How a show ends: by itself under "close", holding its last slide under
// "stop", starting again under "repeat"; and the ends by input (a screen
// saver show on any key, "-startup" with Enter), which need the action
// dispatcher.
#include <algorithm>

#include "tests/e2e/scenarios/PlayerScenario.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Colours = std::vector<std::string>;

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
};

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

TEST_F(Ends, StopShowHoldsItsLastSlide) {
  ASSERT_TRUE(StartRgb({}));
  ASSERT_TRUE(CentreBecomes("blue", e2e::kExitMs));
  // Blue starts at 6 s of 9: watch past the show's end.
  const Colours after = WatchCentre(5000, [](const Colours& s) { return s.size() > 1; });
  EXPECT_EQ(after, Colours{"blue"});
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

// The monotonic clock in nanoseconds, as the swap log writes it.
int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A frame a program presented: a line of its swap log, the monotonic time
// before the swap (and after it), then, with SWAP_LOG_PIXEL, the colour the
// frame shows there (none when that pixel was outside the window).
struct Presented {
  int64_t before = 0;
  std::optional<e2e::Rgb> colour;
};

std::vector<Presented> ReadSwapLog(const std::string& swapLog) {
  std::ifstream in(swapLog);
  std::vector<Presented> frames;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Presented p;
    int64_t after = 0;
    unsigned long colour = 0;
    if (!(fields >> p.before >> after)) continue;
    if (fields >> std::hex >> colour) p.colour = e2e::Rgb{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    frames.push_back(p);
  }
  return frames;
}

// The frames a program presented from the time on.
int PresentedSince(const std::string& swapLog, int64_t fromNs) {
  const std::vector<Presented> frames = ReadSwapLog(swapLog);
  return int(std::count_if(frames.begin(), frames.end(), [&](const Presented& p) { return p.before >= fromNs; }));
}

// A stop show whose last slide holds a clip that ends before the show
// ("make-show clip --slide-ms 500": white for 0.5 s, then grey for 2 s with
// the clip's 37 frames from its start, the last from 1.96 s on): the picture
// drawn last before the end stays, and the program rests, presenting
// nothing once the end has settled.
TEST_F(Ends, AClipEndingBeforeTheShowHoldsItsLastFrameAndRests) {
  const std::string show = MakeShow("clip", "clip.glmav", {"--slide-ms", "500"});
  const std::string swapLog = scenario_->Folder() + "/swaps";
  scenario_->SetEnv("SWAP_LOG", swapLog);
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(CentreBecomes("white"));
  // The clip's last frame: luma 216, grey (216 - 16) x 255 / 219 = 233 in
  // full range (the frame before it reads 226).
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] {
    const std::optional<e2e::Rgb> c = scenario_->X().CentreOf(CurrentWindow());
    return c && c->Near(e2e::Rgb{233, 233, 233}, 3);
  })) << "the clip's last frame shows";
  const e2e::Rect area = scenario_->X().Geometry(CurrentWindow());
  const std::vector<e2e::Rgb> last = scenario_->X().Capture(area);
  ASSERT_FALSE(last.empty());
  // The show ends half a second after the last frame shows; the frames
  // that settle the end come at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int64_t settled = MonotonicNs();
  int changes = 0;
  e2e::WaitUntil(3000, [&] {
    if (scenario_->X().Capture(area) != last) ++changes;
    return false;
  });
  EXPECT_EQ(changes, 0) << "read-backs unlike the last frame drawn";
  EXPECT_EQ(PresentedSince(swapLog, settled), 0) << "frames presented after the end";
  EXPECT_TRUE(player_->Running());
}

// The colours the frames a program presented show at SWAP_LOG_PIXEL.
std::vector<e2e::Rgb> PresentedColours(const std::string& swapLog) {
  std::vector<e2e::Rgb> colours;
  for (const Presented& p : ReadSwapLog(swapLog))
    if (p.colour) colours.push_back(*p.colour);
  return colours;
}

// The lines of a file the program appends to, so far.
std::vector<std::string> LinesOf(const std::string& path) {
  std::istringstream in(e2e::ReadText(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Escape pressed as a slide of many large pictures becomes active ends the
// program at once, before the slide is drawn whole: eight pictures of
// 1920 x 1080 stacked over the middle of a green slide ("make-show photo
// --pictures 8 --objects 8", the eighth on top) of a show that plays
// whether its window has the focus or not. The fills of the slide's
// textures that are handed off are dropped unrun, and the engine becomes
// active once the levels its frames asked for are made
// (VESPERINE_E2E_SLIDE_FILLS=drop): the pictures show only where the UI
// thread fills them itself. Escape is sent once the engine's trace says the
// slide's resources were made as it became active ("PreloadEx") and a frame
// has been presented since: a program that filled the textures there
// presents the slide whole in that frame, before it reads the key; one that
// hands the fills to jobs never shows the top picture. A start in which the
// slide loader made the pictures itself (it came to the slide after the
// screen was ready: its thread queued jobs of its own) tests nothing of
// that, and the show is started again.
TEST_F(Ends, EscapeAsASlideOfManyPicturesBecomesActiveEndsBeforeItIsDrawnWhole) {
  const e2e::Rgb top{224, 240, 255};
  const std::string show =
      MakeShow("photo", "photos.glmav",
               {"--pictures", "8", "--objects", "8", "--png", "--set", "opt_bstyle=1", "--set", "opt_bcolor=65280",
                "--set", "opt_pausewheninactive=0"});
  const e2e::Rect screen = scenario_->X().Screen();
  scenario_->SetEnv("SWAP_LOG_PIXEL", std::to_string(screen.CentreX()) + "," + std::to_string(screen.CentreY()));
  scenario_->SetEnv("VESPERINE_E2E_SLIDE_FILLS", "drop");
  constexpr int kStarts = 8;
  bool tested = false;
  for (int start = 1; start <= kStarts && !tested; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const std::string run = scenario_->Folder() + "/start" + std::to_string(start);
    const std::string swapLog = run + ".swaps", trace = run + ".trace", jobs = run + ".jobs";
    scenario_->SetEnv("SWAP_LOG", swapLog);
    scenario_->SetEnv("VESPERINE_E2E_TRACE", trace);
    scenario_->SetEnv("VESPERINE_E2E_JOBS", jobs);
    ASSERT_TRUE(StartPlayer({show}));
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return scenario_->X().Focus(CurrentWindow()); }));
    const auto made = [&] {
      const std::vector<std::string> lines = LinesOf(trace);
      return std::any_of(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find(" PreloadEx ") != std::string::npos; });
    };
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, made)) << "the slide becomes active:\n" << e2e::ReadText(trace);
    const size_t presented = ReadSwapLog(swapLog).size();
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return ReadSwapLog(swapLog).size() > presented; }))
        << "a frame since";
    ASSERT_TRUE(scenario_->X().Key("Escape"));
    ExpectEndsWithZero();
    const std::vector<std::string> queued = LinesOf(jobs);
    if (std::any_of(queued.begin(), queued.end(), [](const std::string& l) { return l.ends_with(" worker"); }))
      continue;
    tested = true;
    std::vector<std::string> frames;
    bool whole = false;
    for (const e2e::Rgb& c : PresentedColours(swapLog)) {
      frames.push_back(c.Hex());
      whole |= c.Near(top, 16);
    }
    EXPECT_FALSE(whole) << "a frame before the end showed the slide drawn whole: "
                        << ::testing::PrintToString(frames);
  }
  EXPECT_TRUE(tested) << "the slide loader made the pictures first in each of " << kStarts << " starts";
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
// 200": white for 0.2 s, then the clip's 15 frames from the grey slide's
// start), its centre read back every few ms over several passes: every
// pass starts the clip as the first does, at frame 0 (frame 1 when the
// first frame came late), never on a frame the last pass left behind.
TEST_F(Ends, ARepeatingClipStartsEveryPassAtItsFirstFrame) {
  constexpr int kFrames = 15;
  const std::string show = MakeShow("clip", "loop.glmav", {"--slide-ms", "200", "--set", "opt_repeat=repeat"});
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(CentreBecomes("white"));
  const e2e::Rect area = scenario_->X().Geometry(CurrentWindow());
  std::vector<std::string> starts;  // the passes whose clip started elsewhere
  int passes = 0;
  bool white = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (passes < 4 && std::chrono::steady_clock::now() < end) {
    const std::optional<e2e::Rgb> c = scenario_->X().PixelAt(area.CentreX(), area.CentreY());
    ASSERT_TRUE(c) << "the window went away";
    const bool nowWhite = c->Near(e2e::Rgb{255, 255, 255}, 8);
    if (white && !nowWhite) {
      ++passes;
      const int frame = ClipFrameOf(c->g, kFrames);
      if (frame != 0 && frame != 1)
        starts.push_back("pass " + std::to_string(passes) + ": " + c->Hex() + " (frame " + std::to_string(frame) +
                         ")");
    }
    white = nowWhite;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(passes, 4) << "passes seen";
  EXPECT_TRUE(starts.empty()) << ::testing::PrintToString(starts);
  EXPECT_TRUE(player_->Running());
}

}  // namespace
