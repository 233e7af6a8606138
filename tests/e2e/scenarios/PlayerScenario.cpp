/*
 * Installs the program in a scenario's own folder, starts it there, and judges it by the colours
 * its window shows. SetUp builds the scenario; a start then fills player_, and StartPlayer also
 * window_, which the colour, focus and capture helpers read through CurrentWindow, so they need a
 * started program. Most waiting is polling: a condition is asked again until it holds or its time
 * is up. When a test has failed, TearDown prints a report of the program's output, its engine
 * trace and the X server's log.
 */
#include "tests/e2e/scenarios/PlayerScenario.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The engine's trace (lines of "<monotonic ns> <text>") with each line's
// time in seconds since startNs, its last kShownLines lines, and the time of
// the report itself: a failure after a long wait shows what the program did
// last and how long ago.
std::string TimedTrace(const std::string& trace, int64_t startNs, int64_t nowNs) {
  constexpr size_t kShownLines = 150;
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto seconds = [&](int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%9.3f", double(ns - startNs) / 1e9);
    return std::string(text);
  };
  std::string r = "--- the program's engine trace (s since the program's first start";
  if (lines.size() > kShownLines) r += ", the last " + std::to_string(kShownLines) + " of " + std::to_string(lines.size());
  r += "):\n";
  // The comparison comes before the subtraction because both sizes are unsigned: 200 lines start
  // at index 50, while 20 lines would wrap to a huge index instead of starting at 0.
  for (size_t i = lines.size() > kShownLines ? lines.size() - kShownLines : 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t space = line.find(' ');
    char* end = nullptr;
    const long long ns = std::strtoll(line.c_str(), &end, 10);
    // A line gets a new time only when its number ends exactly at the first space. With startNs
    // 1000000000, "1500000000 open" becomes "0.500 open", padded to nine places. Other lines, and
    // every line when no start was recorded (startNs 0), stay as they are.
    r += startNs && space != std::string::npos && end == line.c_str() + space
             ? seconds(ns) + " " + line.substr(space + 1) + "\n"
             : line + "\n";
  }
  if (startNs) r += seconds(nowNs) + " (this report)\n";
  return r;
}

}  // namespace

std::string ColourName(const Rgb& c) {
  static const std::pair<const char*, Rgb> kNames[] = {
      {"red", {255, 0, 0}},     {"green", {0, 255, 0}},    {"blue", {0, 0, 255}},
      {"black", {0, 0, 0}},     {"magenta", {255, 0, 255}}, {"cyan", {0, 255, 255}},
      {"yellow", {255, 255, 0}}, {"white", {255, 255, 255}}};
  // The first entry close enough wins; a colour near none of them falls through to the empty name.
  for (const auto& [name, rgb] : kNames)
    if (c.Near(rgb, 40)) return name;
  return "";
}

void PlayerScenario::SetUp() {
  // options_ is read here, so a fixture that wants other options must set them before SetUp runs.
  scenario_ = std::make_unique<Scenario>(options_);
  ASSERT_TRUE(scenario_->Ok()) << scenario_->Error();
  program_ = scenario_->Install(VESPERINE_E2E_EXE, "vesperine");
  scenario_->SetEnv("VESPERINE_E2E_TRACE", scenario_->Folder() + "/engine-trace");
}

void PlayerScenario::TearDown() {
  if (player_ && player_->Running()) player_->Kill();
  // The report reads player_ and files in the scenario's folder, so it must come before both are
  // dropped.
  if (HasFailure()) std::fprintf(stderr, "%s", Report().c_str());
  player_.reset();
  scenario_.reset();
}

std::string PlayerScenario::MakeShow(const std::string& name, const std::string& file,
                                     const std::vector<std::string>& args) {
  const std::string out = scenario_->ProgramFolder() + "/" + file;
  std::vector<std::string> all = {name, "--out", out};
  all.insert(all.end(), args.begin(), args.end());
  // A failed run is recorded as a test failure inside RunTool; the path is answered even then.
  RunMakeShow(all);
  return out;
}

bool PlayerScenario::RunMakeShow(const std::vector<std::string>& args) {
  return RunTool(MAKE_SHOW_EXE, args).has_value();
}

std::optional<std::string> PlayerScenario::RunTool(const std::string& program, const std::vector<std::string>& args) {
  std::unique_ptr<Process> p = scenario_->Start(program, args);
  EXPECT_TRUE(p) << program << ": " << scenario_->Error();
  if (!p) return std::nullopt;
  const std::optional<ExitStatus> s = p->WaitExit(kMakeShowMs);
  const std::string output = p->Stdout() + p->Stderr();
  // A tool ended by a signal, or still running after kMakeShowMs, counts as failed just as a
  // non-zero code does.
  const bool ok = s && s->exited && s->code == 0;
  EXPECT_TRUE(ok) << program << " (" << (s ? s->Describe() : std::string("still running")) << "):\n" << output;
  return ok ? std::optional<std::string>(output) : std::nullopt;
}

std::optional<ExitStatus> PlayerScenario::RunPlayer(const std::vector<std::string>& args,
                                                    const std::string& workDir) {
  // Set by the first start only, so that a test with several starts has one zero point for its
  // trace times.
  if (!firstStartNs_) firstStartNs_ = MonotonicNs();
  player_ = scenario_->Start(program_, args, workDir);
  if (!player_) return std::nullopt;
  return player_->WaitExit(kExitMs);
}

// window_ must be 0 on entry, since any other value ends the wait at once: tests that start the
// program repeatedly clear it first.
bool PlayerScenario::StartPlayer(const std::vector<std::string>& args, const std::string& workDir) {
  if (!firstStartNs_) firstStartNs_ = MonotonicNs();
  player_ = scenario_->Start(program_, args, workDir);
  if (!player_) return false;
  // A program that ends before its window shows fails at once. The window
  // comes after the start-up's work, of which a machine busy with other
  // work gives the program little at a time: the wait is bounded by the
  // processor time the program used (kWindowMs of it), and by
  // kStandstillMs for a program that stands still.
  bool ended = false;
  WaitUntil(kStandstillMs, [&] {
    const std::vector<XWindow> windows = scenario_->X().WindowsOf(player_->Pid());
    if (!windows.empty()) window_ = windows.front();
    ended = !player_->Running();
    return window_ != 0 || ended || player_->CpuMs() > kWindowMs;
  });
  // Only the window decides: one found in the same poll that saw the program end still counts.
  return window_ != 0;
}

XWindow PlayerScenario::CurrentWindow() {
  // When the program lists no window, the old id stays and the next call looks again.
  if (!scenario_->X().Viewable(window_)) {
    const std::vector<XWindow> windows = scenario_->X().WindowsOf(player_->Pid());
    if (!windows.empty()) window_ = windows.front();
  }
  return window_;
}

std::vector<std::string> PlayerScenario::WatchCentre(
    int ms, const std::function<bool(const std::vector<std::string>&)>& stop) {
  std::vector<std::string> seen;
  WaitUntil(ms, [&] {
    const std::optional<Rgb> c = scenario_->X().CentreOf(CurrentWindow());
    if (c) {
      const std::string name = ColourName(*c);
      const std::string shown = name.empty() ? "mixed" : name;
      // Polls of black, black, red, red, black give {"red", "black"}: only leading black is
      // dropped. A colour that comes and goes between two polls is not seen.
      if (!(seen.empty() && shown == "black") && (seen.empty() || seen.back() != shown)) seen.push_back(shown);
    }
    // Asked at every poll, also while the list is still empty, so stop must check for that before
    // it looks at the last entry.
    return stop(seen);
  });
  return seen;
}

bool PlayerScenario::CentreBecomes(const std::string& colour, int ms) {
  return WaitUntil(ms, [&] {
    const std::optional<Rgb> c = scenario_->X().CentreOf(CurrentWindow());
    return c && ColourName(*c) == colour;
  });
}

void PlayerScenario::ExpectHeld(const std::string& colour) {
  const Rect area = scenario_->X().Geometry(CurrentWindow());
  const std::vector<Rgb> before = scenario_->X().Capture(area);
  // A second recorded colour ends the watch early; otherwise it lasts the full 4 s.
  const std::vector<std::string> held =
      WatchCentre(4000, [](const std::vector<std::string>& s) { return s.size() > 1; });
  EXPECT_EQ(held, std::vector<std::string>{colour});
  // Compares the pixels of the same area, which catches a lasting change away from the centre that
  // the watch cannot see.
  EXPECT_TRUE(scenario_->X().Capture(area) == before);
}

bool PlayerScenario::ReadyForInput() {
  // The guard's second and 200 ms to spare.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  return WaitUntil(kChangeMs, [&] { return scenario_->X().Focus(CurrentWindow()); });
}

std::optional<std::pair<int, int>> PlayerScenario::FindColour(const std::string& colour) {
  const Rect area = scenario_->X().Geometry(CurrentWindow());
  const std::vector<Rgb> pixels = scenario_->X().Capture(area);
  long sumX = 0, sumY = 0, count = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    if (ColourName(pixels[i]) == colour) {
      // Pixels are taken row by row: at width 100, index 250 is column 50 of row 2.
      sumX += long(i % size_t(area.width));
      sumY += long(i / size_t(area.width));
      ++count;
    }
  if (!count) return std::nullopt;
  // The mean position, moved from the window's to the screen's coordinates: columns 10 and 13 in a
  // window at x 200 give 200 + 11. Separate patches of one colour would give a point between them.
  return std::make_pair(area.x + int(sumX / count), area.y + int(sumY / count));
}

std::optional<ExitStatus> PlayerScenario::WaitEnd() { return player_->WaitExit(kExitMs); }

void PlayerScenario::EndWithEverythingItStarted() {
  // Escape comes after the input handled before it, and what that input
  // started. A window focused again after a box may miss a key while it
  // takes the focus back: Escape goes again while the program runs.
  WaitUntil(kExitMs, [&] {
    if (!player_->Running()) return true;
    if (scenario_->X().Focus(CurrentWindow())) scenario_->X().Key("Escape");
    // Each round gives the program 2 s to end before Escape is sent again.
    return player_->WaitExit(2000).has_value();
  });
  // The program's own end is checked first, as a running program could still start further
  // processes.
  ASSERT_TRUE(WaitEnd()) << "still running after Escape";
  ASSERT_TRUE(WaitOrphansEnded(kExitMs)) << "a process the program started runs on";
}

std::string PlayerScenario::Report() const {
  std::string r;
  if (player_) {
    // A wait of 0 ms only asks for the state, so a report can be made while the program runs.
    const std::optional<ExitStatus> status = player_->WaitExit(0);
    r += "--- the program (" + (status ? status->Describe() : std::string("running")) + ") wrote:\n" +
         player_->Stderr();
    if (status && status->exited && status->code == kUnscriptedBoxExitCode)
      r += "--- it ended at a box the scenario did not script (the last e2e-box line)\n";
  }
  if (scenario_) {
    if (const std::optional<std::string> trace = scenario_->EnvSet("VESPERINE_E2E_TRACE"))
      r += TimedTrace(ReadText(*trace), firstStartNs_, MonotonicNs());
    r += "--- the X server's log:\n" + ReadText(scenario_->Folder() + "/xvfb.log");
  }
  return r;
}

}  // namespace e2e
