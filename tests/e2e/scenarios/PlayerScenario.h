// The end-to-end program in a scenario: the program copied into the
// scenario's folder as "vesperine", shows written there by make-show, the
// program started and its window found, and the colours its centre shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/answerer/e2eBoxLine.h"
#include "tests/e2e/driver/e2eScenario.h"

namespace e2e {

// The name of a clear colour of the test shows, or "" for a mixture.
std::string ColourName(const Rgb& c);

class PlayerScenario : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a show with make-show into the program folder (the arguments
  // after the show's name) and answers its path.
  std::string MakeShow(const std::string& name, const std::string& file,
                       const std::vector<std::string>& args = {});
  // Runs make-show with the arguments; true when it succeeded.
  bool RunMakeShow(const std::vector<std::string>& args);
  // Runs a tool (a path, or a name on the scenario's PATH) to its end within
  // kMakeShowMs; what it wrote (both streams) when it ended with 0.
  std::optional<std::string> RunTool(const std::string& program, const std::vector<std::string>& args);
  // The boxes the program showed so far (its stderr lines).
  std::vector<BoxLine> Boxes() const { return ParseBoxLines(player_ ? player_->Stderr() : std::string()); }
  // Starts the program with the arguments (in workDir, else the program
  // folder) and waits for its window.
  bool StartPlayer(const std::vector<std::string>& args, const std::string& workDir = {});
  // Starts the program (in workDir, else the program folder) and waits for
  // its end, expecting no window.
  std::optional<ExitStatus> RunPlayer(const std::vector<std::string>& args, const std::string& workDir = {});
  // The program's window: window_, found again when it went away (a window
  // made again, for OpenGL or full screen).
  XWindow CurrentWindow();
  // The centre's colour names, each change recorded once, until stop
  // answers true for the list or ms passed; black before the first other
  // colour is left out (the window before its first frame).
  std::vector<std::string> WatchCentre(int ms, const std::function<bool(const std::vector<std::string>&)>& stop);
  // Waits until the centre shows the named colour.
  bool CentreBecomes(const std::string& colour, int ms = kChangeMs);
  // Expects the picture held for 4 s, past the next slide's start: the
  // centre stays the named colour and the whole window ends as it began.
  void ExpectHeld(const std::string& colour);
  // Waits past the program's guard against clicks in its window's first
  // second, then focuses the window. The guard counts from the making of
  // the window, before it shows: call this once the window shows (viewable
  // or drawn), and the wait starts after the guard's second does however
  // late the window came.
  bool ReadyForInput();
  // The centre of the window's pixels of the named colour; nothing when
  // none shows.
  std::optional<std::pair<int, int>> FindColour(const std::string& colour);
  // The program's end within kExitMs.
  std::optional<ExitStatus> WaitEnd();
  // Ends the program with Escape when it still runs (after whatever the
  // input before it started) and waits until it and every process it
  // started have ended, so that nothing it started can still act. The
  // fixture must have adopted the orphans (e2e::AdoptOrphans) before the
  // program started.
  void EndWithEverythingItStarted();
  // What the program wrote and did, for failure messages: its error output,
  // its engine's trace (VESPERINE_E2E_TRACE, which every scenario sets unless
  // it names its own file) with each line's time since the first start, and
  // the X server's log.
  std::string Report() const;

  std::unique_ptr<Scenario> scenario_;
  std::unique_ptr<Process> player_;
  std::string program_;
  XWindow window_ = 0;
  ScenarioOptions options_;
  // The monotonic clock (ns, the trace's) at the scenario's first start of
  // the program; 0 before.
  int64_t firstStartNs_ = 0;
};

}  // namespace e2e
