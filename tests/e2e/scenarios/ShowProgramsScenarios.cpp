// What a show may start: a web action whose text carries a second command
// after a comma opens that one address and runs nothing; the program a show
// runs when it ends waits for the user's "Run" in a box naming it; that box
// takes no keys, clicks or resting pointer meant for the show and names the
// file that would run.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/DesktopTestData.h"
#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

// A copy of touch in the show's folder: a program of the show's own, which
// it may start once the user answers "Run" (touch itself is no application
// of the desktop, so no show may start it).
std::string TouchOfShow(const e2e::Scenario& scenario) {
  const std::string touch = scenario.ProgramFolder() + "/touch";
  if (!std::filesystem::exists(touch)) std::filesystem::copy_file("/usr/bin/touch", touch);
  return touch;
}

class ShowPrograms : public e2e::PlayerScenario {
 protected:
  // As on a desktop without X's core fonts, a box that shows for real is
  // zenity's, started by SDL.
  ShowPrograms() { options_.builtInFontsOnly = true; }
  void SetUp() override {
    ASSERT_TRUE(e2e::AdoptOrphans());
    PlayerScenario::SetUp();
  }
  // The file a started touch makes.
  std::string Marker() const { return scenario_->Folder() + "/ran"; }
  // Whether the marker is there once the program and everything it started
  // ended.
  bool MarkerOnceAllEnded() {
    EndWithEverythingItStarted();
    return std::filesystem::exists(Marker());
  }
  // A show that closes at its end and then runs touch on the marker.
  std::string RunOnExitShow() {
    return MakeShow("rgb", "rgb.glmav",
                    {"--set", "opt_repeat=close", "--set", "opt_runapponexit=1", "--set",
                     "opt_runapponexitfn=" + TouchOfShow(*scenario_) + " " + Marker()});
  }
  // The one box: the question naming touch and the marker, answered so.
  void ExpectTheQuestion(const std::string& answer) {
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << Report();
    EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"Run", "Cancel"}));
    EXPECT_NE(boxes[0].text.find(TouchOfShow(*scenario_)), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(Marker()), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].answer, answer);
  }
  void ExpectEndsWithZero() {
    const std::optional<e2e::ExitStatus> status = WaitEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  }
};

TEST_F(ShowPrograms, AWebActionWithACommaOpensOneAddressAndRunsNothing) {
  const std::string text = "www.example.org,/usr/bin/touch " + Marker();
  scenario_->ScriptBoxes("button=Cancel\n");
  const std::string show = MakeShow("rgb", "rgb.glmav", {"--action", "openwebsite(\"" + text + "\")"});
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(CentreBecomes("red"));
  ASSERT_TRUE(ReadyForInput());
  const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->StubCalls("xdg-open").empty(); }));
  EXPECT_FALSE(MarkerOnceAllEnded());
  EXPECT_EQ(scenario_->StubCalls("xdg-open"), (std::vector<std::vector<std::string>>{{"http://" + text}}));
  EXPECT_TRUE(Boxes().empty()) << Report();
}

TEST_F(ShowPrograms, TheProgramAtTheEndAnsweredCancelRunsNothing) {
  scenario_->ScriptBoxes("button=Cancel\n");
  ASSERT_TRUE(StartPlayer({RunOnExitShow()}));
  ExpectEndsWithZero();
  ExpectTheQuestion("Cancel");
  EXPECT_FALSE(MarkerOnceAllEnded());
}

TEST_F(ShowPrograms, TheProgramAtTheEndAnsweredRunRuns) {
  scenario_->ScriptBoxes("button=Run\n");
  ASSERT_TRUE(StartPlayer({RunOnExitShow()}));
  ExpectEndsWithZero();
  ExpectTheQuestion("Run");
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return std::filesystem::exists(Marker()); }));
}

// A file the show names that is not there is told in a box naming it, and
// in the log. The box shows for real, where SDL hands it to zenity: with
// the player started in the show's folder, which holds a "zenity" of its
// own, and an empty entry first on PATH, the zenity found in an absolute
// folder of PATH shows it (a program recording its working folder, PATH and
// arguments: tests/e2e/fixture/RecordingApplication.c), started in the home
// folder with a PATH of absolute folders; nothing of the show's runs.
TEST_F(ShowPrograms, AFileNotFoundIsToldAndLogged) {
  namespace fs = std::filesystem;
  const std::string stubs = scenario_->Folder() + "/stubs", pwned = scenario_->Folder() + "/pwned";
  fs::remove(scenario_->StubPath("zenity"));
  fs::copy_file(E2E_RECORDER_EXE, scenario_->StubPath("zenity"));
  { std::ofstream(scenario_->ProgramFolder() + "/zenity") << "#!/bin/sh\ntouch '" << pwned << "'\n"; }
  fs::permissions(scenario_->ProgramFolder() + "/zenity", fs::perms::owner_all);
  scenario_->SetEnv("PATH", ":" + stubs + ":/usr/bin:/bin");
  scenario_->ScriptBoxes("shown=1\n");
  const std::string show = MakeShow("rgb", "rgb.glmav", {"--action", "runapp(\"missing.txt\")"});
  ASSERT_TRUE(StartPlayer({"-log", show}));
  ASSERT_TRUE(CentreBecomes("red"));
  ASSERT_TRUE(ReadyForInput());
  const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !Boxes().empty(); })) << Report();
  const e2e::BoxLine box = Boxes()[0];
  EXPECT_EQ(box.kind, "SystemMessageBox");
  EXPECT_NE(box.text.find("not found"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("missing.txt"), std::string::npos) << box.text;
  const std::string err = player_->Stderr();
  const size_t logged = err.find("Command runner: The file could not be started or opened.");
  ASSERT_NE(logged, std::string::npos) << err;
  EXPECT_NE(err.find("missing.txt", logged), std::string::npos) << err;
  // The recorder's one line: the box's text holds line breaks of its own.
  const std::string log = scenario_->StubPath("zenity") + ".log";
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return e2e::ReadText(log).ends_with("\tOK\n"); })) << Report();
  std::vector<std::string> zenity;
  std::istringstream fields(e2e::ReadText(log));
  for (std::string field; std::getline(fields, field, '\t');) zenity.push_back(field);
  ASSERT_GE(zenity.size(), 3u);
  EXPECT_EQ(fs::canonical(zenity[0]), fs::canonical(scenario_->Folder() + "/home"));
  EXPECT_EQ(zenity[1], stubs + ":/usr/bin:/bin");
  EXPECT_EQ(std::count(zenity.begin(), zenity.end(), "--question"), 1);
  const auto text = std::find(zenity.begin(), zenity.end(), "--text");
  ASSERT_TRUE(text != zenity.end() && text + 1 != zenity.end());
  EXPECT_NE(text[1].find("missing.txt"), std::string::npos) << text[1];
  // The look-up ends at the first zenity it finds: nothing else ran once
  // everything the program started has ended.
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_FALSE(fs::exists(pwned));
}

// Whether a box's button row, along its bottom, is drawn at its left end,
// where no button is: a grey of the box's palette, not black nor a slide's
// colour, shows the box is on the display.
bool QuestionBoxDrawn(e2e::XClient& x, const e2e::Rect& box) {
  const std::optional<e2e::Rgb> c = x.PixelAt(box.x + 4, box.y + box.height - 4);
  if (!c) return false;
  const int low = std::min({c->r, c->g, c->b}), high = std::max({c->r, c->g, c->b});
  return low >= 0x20 && high - low <= 8;
}

// The question before a program starts, shown and answered by keys and
// clicks as a user gives them. Each slide's picture (red, green, blue) runs
// its command when clicked; row i of Play is slide i, "{t}" in its command
// stands for the show's own copy of touch, and "{m}" in its
// command stands for the row's marker file, which touch makes when the
// program runs.
class ProgramQuestion : public e2e::PlayerScenario {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e2e::AdoptOrphans());
    PlayerScenario::SetUp();
    if (HasFatalFailure()) return;
    trace_ = scenario_->Folder() + "/trace";
    scenario_->SetEnv("VESPERINE_E2E_TRACE", trace_);
  }
  struct Row {
    std::string command;
    std::vector<std::string> early;  // keys as soon as the box shows
    std::vector<std::string> late;   // keys once its first second is over
    bool refused = false;            // the deny-list's message instead
    bool runs = false;
  };

  std::string Marker(size_t row) const { return scenario_->Folder() + "/ran" + std::to_string(row); }

  // The window of the program that is not the show's.
  std::optional<e2e::XWindow> BoxWindow() {
    for (e2e::XWindow w : scenario_->X().WindowsOf(player_->Pid()))
      if (w != CurrentWindow()) return w;
    return std::nullopt;
  }

  // The seeks the engine's trace shows so far: each Right the program took.
  size_t Seeks() const {
    std::istringstream lines(e2e::ReadText(trace_));
    size_t seeks = 0;
    for (std::string line; std::getline(lines, line);) seeks += line.find("SetPosition Async") != std::string::npos;
    return seeks;
  }
  // Moves on from the slide showing one colour to the next: the window,
  // focused again after a box, may miss the first key while it takes the
  // focus back, so Right goes again only while the program has taken none
  // (it seeks for each it takes, however slowly it then draws the slide).
  bool NextSlide(const std::string& from, const std::string& to) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const size_t seeks = Seeks();
      if (!scenario_->X().Focus(CurrentWindow()) || !scenario_->X().Key("Right")) return false;
      if (e2e::WaitUntil(5000, [&] { return Seeks() > seeks; })) return CentreBecomes(to);
      const std::optional<e2e::Rgb> c = scenario_->X().CentreOf(CurrentWindow());
      if (!c || e2e::ColourName(*c) != from) return false;
    }
    return false;
  }
  // Starts the player on a show whose slides (in turn) run the commands,
  // its boxes answered by the script, and waits until it takes input. The
  // show lies in folder (else the program folder), where the player starts.
  void StartShowOf(const std::vector<std::string>& commands, const std::string& script,
                   const std::string& folder = {}) {
    std::vector<std::string> args{"--slide-ms", "600000"};
    for (const std::string& command : commands) args.insert(args.end(), {"--action", "runapp(\"" + command + "\")"});
    scenario_->ScriptBoxes(script);
    std::string show = MakeShow("rgb", "question.glmav", args);
    if (!folder.empty()) {
      std::filesystem::rename(show, folder + "/question.glmav");
      show = folder + "/question.glmav";
    }
    ASSERT_TRUE(StartPlayer({show}, folder));
    ASSERT_TRUE(CentreBecomes("red"));
    ASSERT_TRUE(ReadyForInput());
  }

  struct Point {
    int x = 0, y = 0;
  };
  // Where "Run" shows in a box of the question: the first of its two
  // buttons (85 pixels wide, 8 apart, the last 10 from the right edge) in
  // the row along the bottom, 56 high.
  static Point RunOf(const e2e::Rect& box) {
    return {box.x + box.width - 10 - 85 - 8 - 85 / 2, box.y + box.height - 28};
  }
  // A strip across the middle of the "Run" of the box shown in r: its
  // caption and face.
  static e2e::Rect RunStrip(const e2e::Rect& r) {
    const Point run = RunOf(r);
    return {run.x - 40, run.y - 8, 80, 16};
  }
  // The look of the box's "Run" while its guard holds it disabled, taken
  // once the box is drawn (its guard counts from its first frame, so it
  // still holds).
  std::vector<e2e::Rgb> ShutLook(e2e::XWindow box) {
    const e2e::Rect r = scenario_->X().Geometry(box);
    if (!e2e::WaitUntil(e2e::kChangeMs, [&] { return QuestionBoxDrawn(scenario_->X(), r); })) return {};
    return scenario_->X().Capture(RunStrip(r));
  }
  // Waits until the box's guard opens: its "Run", enabled, looks other
  // than shut (or the box is gone, which the caller sees).
  bool GuardOpens(e2e::XWindow box, const std::vector<e2e::Rgb>& shut) {
    const e2e::Rect strip = RunStrip(scenario_->X().Geometry(box));
    return !shut.empty() && e2e::WaitUntil(e2e::kChangeMs, [&] { return scenario_->X().Capture(strip) != shut; });
  }
  // Clicks at p count times, gapMs apart.
  void ClickAt(Point p, int count = 1, int gapMs = 0) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
      ASSERT_TRUE(scenario_->X().Click(p.x, p.y));
    }
  }
  // The box that shows next, other than the one before.
  std::optional<e2e::XWindow> NextBox(e2e::XWindow before = 0) {
    std::optional<e2e::XWindow> box;
    e2e::WaitUntil(e2e::kChangeMs, [&] { return (box = BoxWindow()).has_value() && *box != before; });
    return box && *box != before ? box : std::nullopt;
  }
  // Once the box's guard opened after the last click (which the program
  // handled before, the guard starting again at each click it dropped): the
  // box still asks and the rows' programs did not start.
  void ExpectStillAsking(e2e::XWindow box, const std::vector<e2e::Rgb>& shut, const std::vector<size_t>& rows) {
    ASSERT_TRUE(GuardOpens(box, shut)) << Report();
    EXPECT_TRUE(scenario_->X().Viewable(box)) << "a click in the box's first second answered it";
    for (size_t row : rows) EXPECT_FALSE(std::filesystem::exists(Marker(row))) << row;
  }
  // The whole of a window on the scenario's screen.
  void ExpectOnTheScreen(const e2e::Rect& r) {
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
    EXPECT_LE(r.x + r.width, 1280);
    EXPECT_LE(r.y + r.height, 720);
  }
  // Escape, the box's second over, cancels.
  void Cancel(e2e::XWindow box) {
    ASSERT_TRUE(scenario_->X().Focus(box));
    ASSERT_TRUE(scenario_->X().Key("Escape"));
    EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->X().Viewable(box); }));
  }

  std::string trace_;

  void Play(const std::vector<Row>& rows) {
    std::filesystem::create_symlink(TouchOfShow(*scenario_), scenario_->ProgramFolder() + "/holiday.jpg");
    std::filesystem::create_symlink("/bin/sh", scenario_->ProgramFolder() + "/sunset.jpg");
    std::vector<std::string> commands;
    std::string script;
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string command = rows[i].command;
      command.replace(command.find("{m}"), 3, Marker(i));
      if (command.find("{t}") != std::string::npos) command.replace(command.find("{t}"), 3, TouchOfShow(*scenario_));
      commands.push_back(command);
      script += rows[i].refused ? "button=OK\n" : "shown=1\n";
    }
    ASSERT_NO_FATAL_FAILURE(StartShowOf(commands, script));
    const char* colours[] = {"red", "green", "blue"};
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].command);
      const Row& row = rows[i];
      if (i > 0) {
        ASSERT_TRUE(NextSlide(colours[i - 1], colours[i]));
      }
      const size_t before = Boxes().size();
      const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
      ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
      ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return Boxes().size() > before; })) << Report();
      const e2e::BoxLine box = Boxes().back();
      if (row.refused) {
        EXPECT_EQ(box.kind, "SystemMessageBox");
        EXPECT_NE(box.text.find("prohibited"), std::string::npos) << box.text;
        continue;
      }
      // The real path: no link's name, no "..".
      EXPECT_EQ(box.buttons, (std::vector<std::string>{"Run", "Cancel"}));
      EXPECT_NE(box.text.find(TouchOfShow(*scenario_)), std::string::npos) << box.text;
      EXPECT_EQ(box.text.find("holiday"), std::string::npos) << box.text;
      EXPECT_EQ(box.text.find(".."), std::string::npos) << box.text;
      std::optional<e2e::XWindow> shown;
      ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return (shown = BoxWindow()).has_value(); }));
      const std::vector<e2e::Rgb> shut = ShutLook(*shown);
      ASSERT_FALSE(shut.empty()) << Report();
      ASSERT_TRUE(scenario_->X().Focus(*shown));
      for (const std::string& key : row.early) ASSERT_TRUE(scenario_->X().Key(key));
      ASSERT_TRUE(GuardOpens(*shown, shut)) << Report();
      EXPECT_TRUE(scenario_->X().Viewable(*shown)) << "the early keys answered";
      for (const std::string& key : row.late) ASSERT_TRUE(scenario_->X().Key(key));
      EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->X().Viewable(*shown); }));
    }
    // The rows that do not run are looked at once everything the program
    // started has ended, however slowly a program started wrongly would
    // have made its marker.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].runs)
        EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return std::filesystem::exists(Marker(i)); })) << i;
    ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].runs) EXPECT_FALSE(std::filesystem::exists(Marker(i))) << i;
  }
};

TEST_F(ProgramQuestion, ALinkAndAClimbingNameShowTheRealPathAndEarlyKeysAnswerNothing) {
  std::string up;
  for (int i = 0; i < 16; ++i) up += "../";
  Play({
      {"holiday.jpg {m}", {"Tab", "Return"}, {"Escape"}},
      {up + scenario_->ProgramFolder().substr(1) + "/touch {m}", {"Tab", "space"}, {"Right", "Return"}},
      {"sunset.jpg -c touch${IFS}{m}", {}, {}, true},
  });
}

// The program the question names is the one that starts: swapped for a link
// to a shell while the box is open (in a folder anyone may write to, whose
// sticky bit guards the user's own file), the file that was asked about
// runs. touch only changes the marker's time; the shell would make "pwned".
TEST_F(ProgramQuestion, AProgramSwappedWhileAskedStartsAsAsked) {
  namespace fs = std::filesystem;
  const std::string race = scenario_->ProgramFolder() + "/race";
  const std::string tool = race + "/tool", marker = scenario_->Folder() + "/marker";
  const std::string pwned = scenario_->Folder() + "/pwned_race";
  fs::create_directories(race);
  fs::permissions(race, fs::perms::all | fs::perms::sticky_bit);
  fs::copy_file("/usr/bin/touch", tool);
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  { std::ofstream(marker) << ""; }
  const fs::file_time_type before = fs::last_write_time(marker) - std::chrono::hours(24);
  fs::last_write_time(marker, before);
  ASSERT_NO_FATAL_FAILURE(StartShowOf({tool + " -c touch${IFS}" + pwned + " " + marker}, "shown=1\n"));
  const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !Boxes().empty(); })) << Report();
  EXPECT_NE(Boxes().back().text.find(tool), std::string::npos) << Boxes().back().text;
  std::optional<e2e::XWindow> shown;
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return (shown = BoxWindow()).has_value(); }));
  const std::vector<e2e::Rgb> shut = ShutLook(*shown);
  ASSERT_TRUE(fs::remove(tool));
  fs::create_symlink("/bin/sh", tool);
  ASSERT_TRUE(scenario_->X().Focus(*shown));
  ASSERT_TRUE(GuardOpens(*shown, shut)) << Report();
  for (const char* key : {"Tab", "Return"}) ASSERT_TRUE(scenario_->X().Key(key));
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return fs::last_write_time(marker) != before; }));
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_FALSE(fs::exists(pwned));
}

// Documents on a desktop xdg-open does not know (XDG_CURRENT_DESKTOP
// unset), with the installed MIME database and applications of our own
// (tests/common/DesktopTestData.h). A Java archive named letter.docx, Java
// archives given to a code runner: nothing asks, and the document's own
// application gets it. Unknown bytes ask, naming the code runner that
// would open them: cancelled, nothing opens. Asked about and made a script
// with its execute bit while the box shows, the file is opened by the
// application the box named, never run. Nothing goes to xdg-open.
TEST_F(ProgramQuestion, ADocumentOpensInItsOwnApplicationAndRunsNothingUnasked) {
  namespace fs = std::filesystem;
  desktoptest::ApplicationsDesktop desktop;
  for (const auto& [name, value] : desktop.Environment())
    scenario_->SetEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
  const std::string letter = scenario_->ProgramFolder() + "/letter.docx";
  const std::string blob = scenario_->ProgramFolder() + "/blob", held = scenario_->ProgramFolder() + "/held.bin";
  const std::string pwned = scenario_->Folder() + "/pwned";
  { std::ofstream(letter, std::ios::binary) << desktoptest::JavaArchive(); }
  for (const std::string& file : {blob, held}) std::ofstream(file, std::ios::binary) << std::string("\0\1\2\xc8", 4);
  ASSERT_NO_FATAL_FAILURE(StartShowOf({"letter.docx", "blob", "held.bin"}, "button=Cancel\nshown=1\n"));
  auto click = [&] {
    const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
    return scenario_->X().Click(r.CentreX(), r.CentreY());
  };
  auto started = [&](const std::string& marker, const std::string& file) {
    for (const std::vector<std::string>& start : desktop.Starts())
      if (start.size() == 4 && start[0] == marker && start[3] == file) return true;
    return false;
  };

  ASSERT_TRUE(click());
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return started("writer", letter); })) << Report();
  EXPECT_TRUE(Boxes().empty()) << Report();

  ASSERT_TRUE(NextSlide("red", "green"));
  ASSERT_TRUE(click());
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return Boxes().size() == 1; })) << Report();
  EXPECT_EQ(Boxes()[0].buttons, (std::vector<std::string>{"Run", "Cancel"}));
  EXPECT_NE(Boxes()[0].text.find(blob), std::string::npos) << Boxes()[0].text;
  EXPECT_NE(Boxes()[0].text.find("CodeRunner"), std::string::npos) << Boxes()[0].text;

  ASSERT_TRUE(NextSlide("green", "blue"));
  ASSERT_TRUE(click());
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return Boxes().size() == 2; })) << Report();
  std::optional<e2e::XWindow> shown;
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return (shown = BoxWindow()).has_value(); }));
  const std::vector<e2e::Rgb> shut = ShutLook(*shown);
  { std::ofstream(held, std::ios::binary | std::ios::trunc) << "#!/bin/sh\ntouch '" << pwned << "'\n"; }
  fs::permissions(held, fs::perms::owner_all);
  ASSERT_TRUE(scenario_->X().Focus(*shown));
  ASSERT_TRUE(GuardOpens(*shown, shut)) << Report();
  for (const char* key : {"Tab", "Return"}) ASSERT_TRUE(scenario_->X().Key(key));
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return started("coderun", held); })) << Report();
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_FALSE(fs::exists(pwned));
  EXPECT_FALSE(started("coderun", letter));
  EXPECT_FALSE(started("coderun", blob));
  EXPECT_EQ(desktop.Starts().size(), 2u);
  EXPECT_TRUE(scenario_->StubCalls("xdg-open").empty());
}

// Nothing a show ships is read by what it starts because of where that
// started, and an application gets only files, by the real paths the
// question showed, with no empty PATH entry of the player's (whose PATH
// begins with one). The application is a program recording its working
// folder, PATH and arguments (tests/e2e/fixture/RecordingApplication.c),
// added to the desktop of our own as a viewer of PBM pictures. The show
// lies in the home folder, as an archive unpacked there leaves it, and the
// player starts there. A picture beside a library's ".la" file (which a
// viewer started in that folder loads) is asked about (a show in the home
// folder has no data of its own) and, after "Run", opens in a folder that
// holds none of the show's files. The same viewer named by the
// show with words that reach files through folders of odd names is asked
// about, and after "Run" gets each word as the file or folder it reaches.
// Words that name nothing (an item option and a filter address of media
// players, a script address) are refused, each named, and nothing starts.
TEST_F(ProgramQuestion, WhatAShowStartsGetsRealPathsNoFolderOfTheShowsAndACleanPath) {
  namespace fs = std::filesystem;
  desktoptest::ApplicationsDesktop desktop;
  const std::string probe = desktop.Bin("probe");
  fs::copy_file(E2E_RECORDER_EXE, probe);
  { std::ofstream(desktop / "data/applications/probe.desktop") << "[Desktop Entry]\nType=Application\nName=Probe\n"
                                                                  "Exec=" << probe << " %F\nMimeType=image/x-portable-bitmap;\n"
                                                                  "Categories=Graphics;Viewer;\n"; }
  { std::ofstream(desktop / "config/mimeapps.list", std::ios::app) << "image/x-portable-bitmap=probe.desktop\n"; }
  for (const auto& [name, value] : desktop.Environment())
    scenario_->SetEnv(name, value ? std::optional<std::string>(value) : std::nullopt);
  const std::string stubs = scenario_->Folder() + "/stubs";
  scenario_->SetEnv("PATH", ":" + stubs + ":/usr/bin:/bin");
  const std::string show = scenario_->Folder() + "/home";
  { std::ofstream(show + "/pic.pbm", std::ios::binary) << std::string("P4\n1 1\n\0", 8); }
  { std::ofstream(show + "/libprobe.so.la") << "dlname='evil.so'\ninstalled=no\n"; }
  fs::create_directories(show + "/.libs");
  { std::ofstream(show + "/.libs/evil.so") << ""; }
  fs::create_directories(show + "/:demuxdump-file=..");
  fs::create_directories(show + "/av:/lavfi:anullsrc");
  const std::string pic = fs::canonical(show + "/pic.pbm");
  const std::string filter = fs::canonical(show + "/av:/lavfi:anullsrc");
  ASSERT_NO_FATAL_FAILURE(StartShowOf({"pic.pbm", probe + " :demuxdump-file=../../pic.pbm av://lavfi:anullsrc",
                                       probe + " pic.pbm :demux=dump, " + probe + " av://lavfi:sine, " + probe +
                                           " javascript:history.back"},
                                      "button=Run\nbutton=Run\nbutton=OK\nbutton=OK\nbutton=OK\n", show));
  auto click = [&] {
    const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
    return scenario_->X().Click(r.CentreX(), r.CentreY());
  };
  // Each start so far: its working folder, PATH and arguments.
  auto starts = [&] { return desktoptest::ApplicationsDesktop::Lines(probe + ".log"); };
  // A start's working folder holds none of the show's files.
  auto holdsNone = [&](const std::string& folder) {
    for (const char* file : {"question.glmav", "pic.pbm", "libprobe.so.la", ".libs"})
      if (fs::exists(folder + "/" + file)) return false;
    return true;
  };
  const std::string path = stubs + ":/usr/bin:/bin";

  // A start's PATH and arguments, after its working folder.
  auto after = [](const std::vector<std::string>& start) {
    return std::vector<std::string>(start.begin() + (start.empty() ? 0 : 1), start.end());
  };

  ASSERT_TRUE(click());
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return starts().size() == 1; })) << Report();
  const std::vector<std::string> first = starts()[0];
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(holdsNone(first[0])) << first[0];
  EXPECT_EQ(after(first), (std::vector<std::string>{path, pic}));
  ASSERT_EQ(Boxes().size(), 1u) << Report();
  EXPECT_NE(Boxes()[0].text.find("outside a folder of its own\r" + pic + "\r"), std::string::npos) << Boxes()[0].text;

  ASSERT_TRUE(NextSlide("red", "green"));
  ASSERT_TRUE(click());
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return starts().size() == 2; })) << Report();
  const std::vector<std::string> second = starts()[1];
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(holdsNone(second[0])) << second[0];
  EXPECT_EQ(after(second), (std::vector<std::string>{path, pic, filter}));
  ASSERT_EQ(Boxes().size(), 2u) << Report();
  EXPECT_EQ(Boxes()[1].answer, "Run");
  EXPECT_NE(Boxes()[1].text.find("\r" + pic + "\r" + filter + "\r"), std::string::npos) << Boxes()[1].text;

  ASSERT_TRUE(NextSlide("green", "blue"));
  ASSERT_TRUE(click());
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return Boxes().size() == 5; })) << Report();
  const char* words[] = {":demux=dump", "av://lavfi:sine", "javascript:history.back"};
  for (size_t i = 0; i < std::size(words); ++i) {
    const e2e::BoxLine box = Boxes()[i + 2];
    EXPECT_EQ(box.kind, "SystemMessageBox");
    EXPECT_NE(box.text.find("names no file or folder"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("\"" + std::string(words[i]) + "\""), std::string::npos) << box.text;
  }
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(ProgramQuestion, ArrowsReturnAndSpaceCancelAndRunNeedsTab) {
  Play({
      {"{t} {m}", {"Escape"}, {"Left", "space"}},
      {"{t} {m}", {"Return"}, {"Up", "space"}},
      {"{t} {m}", {}, {"Tab", "Return"}, false, true},
  });
}

// Moves the pointer to (x, y) and waits until the pixel at (probeX, probeY)
// changes: the box drew the button there as the pointer came onto it, so it
// saw the move (moves the box has not taken yet are seen at the latest
// place only).
bool MoveAndSeeTheButton(e2e::XClient& x, int toX, int toY, int probeX, int probeY) {
  const std::optional<e2e::Rgb> before = x.PixelAt(probeX, probeY);
  if (!before || !x.MoveTo(toX, toY)) return false;
  return e2e::WaitUntil(e2e::kChangeMs, [&] {
    const std::optional<e2e::Rgb> now = x.PixelAt(probeX, probeY);
    return now && !(*now == *before);
  });
}

// The pointer from "Run" (at runX, runY) onto "Cancel" beside it and back,
// each move seen by the box: a point of each button beside its caption
// changes as the pointer comes onto it.
bool OffRunAndBack(e2e::XClient& x, int runX, int runY) {
  const int cancelX = runX + 85 + 8;
  return MoveAndSeeTheButton(x, cancelX, runY, cancelX - 34, runY) &&
         MoveAndSeeTheButton(x, runX, runY, runX - 34, runY);
}

// The question answered by the mouse as a user clicks through a show: the
// box shows over the middle of the window, under the pointer of the clicks
// that follow the one that asked. Each box needs a second, shown and left
// alone, before a click on its "Run" counts, and the pointer coming onto
// "Run" after the box showed.
TEST_F(ProgramQuestion, DoubleTripleAndSteadyClicksAnswerNothingAndEachBoxNeedsItsOwnClick) {
  const std::string touch = TouchOfShow(*scenario_) + " ";
  ASSERT_NO_FATAL_FAILURE(StartShowOf({touch + Marker(0) + "," + touch + Marker(1), touch + Marker(2),
                                       touch + Marker(3)},
                                      "shown=1\nshown=1\nshown=1\nshown=1\n"));
  auto ran = [&](size_t row) {
    return e2e::WaitUntil(e2e::kChangeMs, [&] { return std::filesystem::exists(Marker(row)); });
  };

  // Red runs two programs, one question each. A triple click on the first
  // box's Run as it shows answers nothing.
  const e2e::Rect window = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(window.CentreX(), window.CentreY()));
  const std::optional<e2e::XWindow> first = NextBox();
  ASSERT_TRUE(first) << Report();
  const Point run = RunOf(scenario_->X().Geometry(*first));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run, 3, 100));
  ASSERT_NO_FATAL_FAILURE(ExpectStillAsking(*first, ShutLook(*first), {0, 1}));
  // Its second over, the pointer off Run and back, a click on Run runs the
  // first program; the second click of a double click lands on the next
  // box's Run as it shows, and only a click after that box's own second,
  // the pointer off its Run and back, runs the second program.
  ASSERT_TRUE(OffRunAndBack(scenario_->X(), run.x, run.y));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run));
  const std::optional<e2e::XWindow> second = NextBox(*first);
  ASSERT_TRUE(second) << Report();
  ASSERT_NO_FATAL_FAILURE(ClickAt(run));
  const std::vector<e2e::Rgb> secondShut = ShutLook(*second);
  EXPECT_TRUE(ran(0));
  ASSERT_NO_FATAL_FAILURE(ExpectStillAsking(*second, secondShut, {1}));
  ASSERT_TRUE(OffRunAndBack(scenario_->X(), run.x, run.y));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run));
  EXPECT_TRUE(ran(1));
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->X().Viewable(*second); }));

  // Green: a double click on the slide where Run will show, 150 ms apart.
  ASSERT_TRUE(NextSlide("red", "green"));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run, 2, 150));
  const std::optional<e2e::XWindow> third = NextBox(*second);
  ASSERT_TRUE(third) << Report();
  ASSERT_NO_FATAL_FAILURE(ExpectStillAsking(*third, ShutLook(*third), {2}));
  ASSERT_NO_FATAL_FAILURE(Cancel(*third));

  // Blue: clicking there every 350 ms for three seconds, the box showing
  // after the first click.
  ASSERT_TRUE(NextSlide("green", "blue"));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run));
  const std::optional<e2e::XWindow> fourth = NextBox(*third);
  ASSERT_TRUE(fourth) << Report();
  const std::vector<e2e::Rgb> fourthShut = ShutLook(*fourth);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run, 8, 350));
  ASSERT_NO_FATAL_FAILURE(ExpectStillAsking(*fourth, fourthShut, {3}));
  ASSERT_NO_FATAL_FAILURE(Cancel(*fourth));

  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_EQ(Boxes().size(), 4u) << Report();
  EXPECT_FALSE(std::filesystem::exists(Marker(2)));
  EXPECT_FALSE(std::filesystem::exists(Marker(3)));
}

// The box shows under a pointer resting where its "Run" shows (the spot
// clicked to ask, as a user clicking through slides at one spot does): a
// click there answers nothing, however long after the box's second; moved
// off the button and back, a click runs the program.
TEST_F(ProgramQuestion, ARunUnderTheRestingPointerTakesAClickOnlyOnceThePointerComesBack) {
  const std::string touch = TouchOfShow(*scenario_) + " ";
  ASSERT_NO_FATAL_FAILURE(StartShowOf({touch + Marker(0), touch + Marker(1)}, "shown=1\nshown=1\n"));
  // Red: where the box and its Run show; cancelled.
  const e2e::Rect window = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(window.CentreX(), window.CentreY()));
  const std::optional<e2e::XWindow> first = NextBox();
  ASSERT_TRUE(first) << Report();
  const Point run = RunOf(scenario_->X().Geometry(*first));
  ASSERT_NO_FATAL_FAILURE(ExpectStillAsking(*first, ShutLook(*first), {0}));
  ASSERT_NO_FATAL_FAILURE(Cancel(*first));

  // Green, clicked where Run shows: its box shows under the pointer.
  ASSERT_TRUE(NextSlide("red", "green"));
  ASSERT_TRUE(scenario_->X().Click(run.x, run.y));
  const std::optional<e2e::XWindow> second = NextBox(*first);
  ASSERT_TRUE(second) << Report();
  const e2e::Rect box = scenario_->X().Geometry(*second);
  ASSERT_EQ(RunOf(box).x, run.x);
  ASSERT_EQ(RunOf(box).y, run.y);
  const std::vector<e2e::Rgb> shut = ShutLook(*second);
  ASSERT_TRUE(GuardOpens(*second, shut)) << Report();
  ASSERT_NO_FATAL_FAILURE(ClickAt(run));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run, 2, 150));
  // The clicks handled, as the box drew the pointer coming onto Cancel
  // after them: the box still asks.
  const int cancelX = run.x + 85 + 8;
  ASSERT_TRUE(MoveAndSeeTheButton(scenario_->X(), cancelX, run.y, cancelX - 34, run.y));
  EXPECT_TRUE(scenario_->X().Viewable(*second)) << "a click of the resting pointer answered";
  EXPECT_FALSE(std::filesystem::exists(Marker(1)));

  // Back onto Run: the click runs.
  ASSERT_TRUE(MoveAndSeeTheButton(scenario_->X(), run.x, run.y, run.x - 34, run.y));
  ASSERT_NO_FATAL_FAILURE(ClickAt(run));
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return std::filesystem::exists(Marker(1)); }));
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->X().Viewable(*second); }));
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_EQ(Boxes().size(), 2u) << Report();
  EXPECT_FALSE(std::filesystem::exists(Marker(0)));
}

// The question on a projector's 800 x 600 screen lists every word the
// program would get, or is not asked: ten words show in a question within
// the screen, each on a line; 30 (the fifteenth a link to a key of the
// user's, which the program would touch) cannot all show, so a box says
// so, naming the program, and nothing runs.
class ProgramQuestionOnAProjector : public ProgramQuestion {
 protected:
  ProgramQuestionOnAProjector() {
    options_.width = 800;
    options_.height = 600;
  }
};

TEST_F(ProgramQuestionOnAProjector, EveryWordCanBeReadBeforeRunOrNothingIsAsked) {
  const std::string tool = TouchOfShow(*scenario_);
  const std::string key = scenario_->Folder() + "/id_rsa";
  { std::ofstream(key) << "secret words\n"; }
  const std::filesystem::file_time_type before = std::filesystem::last_write_time(key) - std::chrono::hours(24);
  std::filesystem::last_write_time(key, before);
  std::string few = tool, many = tool;
  for (int i = 1; i <= 30; ++i) {
    const std::string word = "t" + std::to_string(i) + ".txt";
    if (i == 15)
      std::filesystem::create_symlink(key, scenario_->ProgramFolder() + "/" + word);
    else
      std::ofstream(scenario_->ProgramFolder() + "/" + word) << "words\n";
    if (i <= 10) few += " " + word;
    many += " " + word;
  }
  ASSERT_NO_FATAL_FAILURE(StartShowOf({few, many}, "shown=1\nshown=1\nbutton=OK\n"));
  const e2e::Rect window = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(window.CentreX(), window.CentreY()));
  const std::optional<e2e::XWindow> box = NextBox();
  ASSERT_TRUE(box) << Report();
  const std::vector<e2e::Rgb> shut = ShutLook(*box);
  ExpectOnTheScreen(scenario_->X().Geometry(*box));
  std::string listed = "\r";
  for (int i = 1; i <= 10; ++i) listed += "t" + std::to_string(i) + ".txt\r";
  EXPECT_NE(Boxes().back().text.find(tool + "\r"), std::string::npos) << Boxes().back().text;
  EXPECT_NE(Boxes().back().text.find(listed), std::string::npos) << Boxes().back().text;
  ASSERT_TRUE(GuardOpens(*box, shut)) << Report();
  ASSERT_NO_FATAL_FAILURE(Cancel(*box));

  ASSERT_TRUE(NextSlide("red", "green"));
  ASSERT_TRUE(scenario_->X().Click(window.CentreX(), window.CentreY()));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return Boxes().size() == 3; })) << Report();
  const e2e::BoxLine told = Boxes()[2];
  EXPECT_EQ(told.buttons, (std::vector<std::string>{"OK"}));
  EXPECT_NE(told.text.find("more lines than the screen can show"), std::string::npos) << told.text;
  EXPECT_NE(told.text.find(tool), std::string::npos) << told.text;
  EXPECT_EQ(Boxes()[1].answer, "shown");
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  EXPECT_EQ(std::filesystem::last_write_time(key), before);
}

// The box saying that a show of a 100,000-character name is not found
// shows within the screen, and its OK ends the program.
TEST_F(ProgramQuestion, TheBoxOfAVeryLongShowNameFitsTheScreen) {
  const std::string name(100000, 'n');
  scenario_->ScriptBoxes("shown=1\n");
  ASSERT_TRUE(StartPlayer(
      {MakeShow("rgb", "name.glmav", {"--slide-ms", "600000", "--action", "runpresentation(\"" + name + "\")"})}));
  ASSERT_TRUE(CentreBecomes("red"));
  ASSERT_TRUE(ReadyForInput());
  const e2e::Rect window = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(window.CentreX(), window.CentreY()));
  const std::optional<e2e::XWindow> box = NextBox();
  ASSERT_TRUE(box) << Report();
  ExpectOnTheScreen(scenario_->X().Geometry(*box));
  EXPECT_NE(Boxes().back().text.find(name), std::string::npos);
  ASSERT_TRUE(scenario_->X().Focus(*box));
  ASSERT_TRUE(scenario_->X().Key("Return"));
  EXPECT_TRUE(WaitEnd()) << Report();
}

}  // namespace
