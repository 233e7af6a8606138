// Keys, clicks on objects with actions and the navigation bar on the "rgb"
// show.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

using Colours = std::vector<std::string>;

// The colour of the centre pixel of an uncompressed 24- or 32-bit BMP;
// nothing for anything else.
std::optional<e2e::Rgb> BmpCentre(const std::string& bytes) {
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
  };
  if (bytes.size() < 54 || bytes.compare(0, 2, "BM") != 0) return std::nullopt;
  const uint32_t offset = u32(10);
  const int32_t width = int32_t(u32(18)), height = int32_t(u32(22));
  const int bits = uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8;
  if (width <= 0 || height == 0 || (bits != 24 && bits != 32) || (u32(30) != 0 && u32(30) != 3))
    return std::nullopt;
  const size_t row = (size_t(width) * size_t(bits / 8) + 3) / 4 * 4;
  const size_t rows = size_t(height < 0 ? -height : height);
  const size_t at = offset + row * (rows / 2) + size_t(width / 2) * size_t(bits / 8);
  if (at + 3 > bytes.size()) return std::nullopt;
  return e2e::Rgb{uint8_t(bytes[at + 2]), uint8_t(bytes[at + 1]), uint8_t(bytes[at])};
}

// Writes a Side × Side one-colour RGBA PNG made cheaply: its first row
// filtered by the left neighbour, every other row by the row above, so the
// pixel data is one colour and then zeros and deflates to about a
// thousandth of its size.
bool WriteOneColourPng(const std::string& Path, uint32_t Side, const uint8_t (&Rgba)[4]) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  const auto be32 = [](std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(char(v >> (8 * k)));
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    std::string c;
    be32(c, uint32_t(data.size()));
    c += type;
    c += data;
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
    be32(c, uint32_t(crc));
    out.write(c.data(), std::streamsize(c.size()));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  be32(ihdr, Side);
  be32(ihdr, Side);
  ihdr += std::string{8, 6, 0, 0, 0};
  chunk("IHDR", ihdr);
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
  std::vector<uint8_t> row(size_t(Side) * 4 + 1, 0), buffer(1 << 20);
  std::string idat;
  const auto drain = [&](int flush) {
    int result = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = uInt(buffer.size());
      result = deflate(&z, flush);
      idat.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (result == Z_OK && (z.avail_in > 0 || z.avail_out == 0 || flush == Z_FINISH));
  };
  row[0] = 1;
  std::copy(Rgba, Rgba + 4, row.begin() + 1);
  for (uint32_t y = 0; y < Side; ++y) {
    if (y == 1) {
      row[0] = 2;
      std::fill(row.begin() + 1, row.begin() + 5, 0);
    }
    z.next_in = row.data();
    z.avail_in = uInt(row.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", std::string());
  return out.good();
}

class Input : public e2e::PlayerScenario {
 protected:
  void StartRgb(const std::vector<std::string>& showArgs) {
    const std::string show = MakeShow("rgb", "rgb.glmav", showArgs);
    ASSERT_TRUE(StartPlayer({show}));
    ASSERT_TRUE(CentreBecomes("red"));
    ASSERT_TRUE(ReadyForInput());
  }
  // The rgb show with a navigation bar, held: only the forward button (of
  // Forward's colour) can then bring the next slide, and the exit button
  // (of Exit's colour) ends the player.
  void ForwardAndExit(const std::vector<std::string>& showArgs, const std::string& Forward, const std::string& Exit) {
    StartRgb(showArgs);
    ASSERT_TRUE(scenario_->X().Key("space"));
    std::optional<std::pair<int, int>> forward;
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return (forward = FindColour(Forward)).has_value(); }));
    ASSERT_TRUE(scenario_->X().Click(forward->first, forward->second));
    const Colours seen =
        WatchCentre(e2e::kChangeMs, [](const Colours& s) { return !s.empty() && s.back() != "red"; });
    EXPECT_EQ(seen, (Colours{"red", "green"}));
    std::optional<std::pair<int, int>> exit;
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return (exit = FindColour(Exit)).has_value(); }));
    ASSERT_TRUE(scenario_->X().Click(exit->first, exit->second));
    const std::optional<e2e::ExitStatus> status = WaitEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  }
  void ClickCentre() {
    const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
    ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
  }
  // Starts the player on Args with every picture job it queues held unrun
  // (VESPERINE_E2E_JOBS_HELD): its window shows and Escape, once it takes
  // input, ends it, while the work handed off is still under way however
  // fast the machine is; a program that waited for that work would wait
  // for good. Queued: the jobs queued (VESPERINE_E2E_JOBS), the work handed
  // off, a line each.
  void ExpectShownAndEndedWhileHeld(const std::vector<std::string>& args, std::vector<std::string>& queued) {
    const std::string jobs = scenario_->Folder() + "/jobs";
    std::filesystem::remove(jobs);
    scenario_->SetEnv("VESPERINE_E2E_JOBS_HELD", "1");
    scenario_->SetEnv("VESPERINE_E2E_JOBS", jobs);
    ASSERT_TRUE(StartPlayer(args)) << Report();
    ASSERT_TRUE(e2e::WaitUntil(e2e::kWindowMs, [&] { return scenario_->X().Viewable(CurrentWindow()); }));
    ASSERT_TRUE(ReadyForInput());
    ASSERT_TRUE(scenario_->X().Key("Escape"));
    const std::optional<e2e::ExitStatus> status = WaitEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
    std::istringstream lines(e2e::ReadText(jobs));
    for (std::string line; std::getline(lines, line);) queued.push_back(line);
  }
  bool StubGets(const std::string& stub, const std::vector<std::string>& args) {
    return e2e::WaitUntil(e2e::kChangeMs, [&] {
      for (const auto& call : scenario_->StubCalls(stub))
        if (call == args) return true;
      return false;
    });
  }
};

// The slides last a minute: only the keys move the show on while it is
// watched.
TEST_F(Input, KeysMoveBetweenSlides) {
  StartRgb({"--slide-ms", "60000"});
  for (const auto& [key, colour] : std::vector<std::pair<std::string, std::string>>{
           {"Right", "green"}, {"Left", "red"}, {"End", "blue"}, {"Home", "red"}}) {
    ASSERT_TRUE(scenario_->X().Key(key));
    EXPECT_TRUE(CentreBecomes(colour)) << key;
  }
}

// Space holds the slide shown when the program takes it (the engine's trace
// says the show paused), however late that comes, and a second Space goes
// on to the slide after it.
TEST_F(Input, SpaceHoldsThePictureAndResumes) {
  const std::string trace = scenario_->Folder() + "/trace";
  scenario_->SetEnv("VESPERINE_E2E_TRACE", trace);
  StartRgb({});
  ASSERT_TRUE(scenario_->X().Key("space"));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] {
    return e2e::ReadText(trace).find("SetPauseEvent Direct: True") != std::string::npos;
  })) << "the show did not pause:\n" << e2e::ReadText(trace);
  const std::optional<e2e::Rgb> shown = scenario_->X().CentreOf(CurrentWindow());
  ASSERT_TRUE(shown);
  const std::string held = e2e::ColourName(*shown);
  const std::map<std::string, std::string> next = {{"red", "green"}, {"green", "blue"}};
  ASSERT_TRUE(next.contains(held)) << "held on " << shown->Hex();
  ExpectHeld(held);
  ASSERT_TRUE(scenario_->X().Key("space"));
  EXPECT_TRUE(CentreBecomes(next.at(held)));
}

TEST_F(Input, F1HelpDialogHoldsPlaybackUntilF1ClosesIt) {
  StartRgb({"--help-dialog", "1"});
  ASSERT_TRUE(scenario_->X().Key("F1"));
  // The dialog's yellow picture in the middle, faded in completely.
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] {
    const std::optional<e2e::Rgb> c = scenario_->X().CentreOf(CurrentWindow());
    return c && *c == e2e::Rgb{255, 255, 0};
  }));
  // The slide around the dialog (the one shown when the dialog came,
  // however late that was) holds too.
  const e2e::Rect area = scenario_->X().Geometry(CurrentWindow());
  const std::vector<e2e::Rgb> around = scenario_->X().Capture(area);
  ASSERT_GT(around.size(), size_t(area.width) * 10 + 10);
  const std::string held = e2e::ColourName(around[size_t(area.width) * 10 + 10]);
  const std::map<std::string, std::string> next = {{"red", "green"}, {"green", "blue"}};
  ASSERT_TRUE(next.contains(held)) << "the slide around the dialog: " << around[size_t(area.width) * 10 + 10].Hex();
  ExpectHeld("yellow");
  ASSERT_TRUE(scenario_->X().Key("F1"));
  const Colours resumed =
      WatchCentre(e2e::kChangeMs, [&](const Colours& s) { return !s.empty() && s.back() == next.at(held); });
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.back(), next.at(held));
  // The dialog faded out before the slide moved on.
  EXPECT_TRUE(std::find(resumed.begin(), resumed.end(), held) != resumed.end())
      << ::testing::PrintToString(resumed);
}

// A help dialog with a text of 200,000 characters, which takes many seconds
// to lay out, shows once the text is laid out and made. The UI thread hands
// the layout to a picture job, here held unrun (VESPERINE_E2E_JOBS_HELD
// "text layout"), so that the layout is under way however fast the
// machine: Escape closes the dialog on its way and a later Escape ends the
// player. A program that laid the text out on the UI thread hands no layout
// off; one that waited for it never ends.
TEST_F(Input, ALongTextBeingLaidOutHoldsNeitherTheDialogNorTheEnd) {
  const std::string jobs = scenario_->Folder() + "/jobs";
  scenario_->SetEnv("VESPERINE_E2E_JOBS_HELD", "text layout");
  scenario_->SetEnv("VESPERINE_E2E_JOBS", jobs);
  StartRgb({"--slide-ms", "60000", "--help-dialog", "0", "--help-text", "200000"});
  const auto layoutsHandedOff = [&] {
    std::istringstream lines(e2e::ReadText(jobs));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      count += line.starts_with("text layout ") && line.ends_with(" ui");
    return count;
  };
  ASSERT_TRUE(scenario_->X().Key("F1"));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return layoutsHandedOff() > 0; }))
      << "the UI thread handed no layout off; the jobs queued:\n" << e2e::ReadText(jobs);
  // Escape again while the program runs: the first closes the dialog.
  std::optional<e2e::ExitStatus> status;
  e2e::WaitUntil(e2e::kExitMs, [&] {
    if (scenario_->X().Focus(CurrentWindow())) scenario_->X().Key("Escape");
    return (status = player_->WaitExit(2000)).has_value();
  });
  ASSERT_TRUE(status) << "still running with the layout under way";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
}

TEST_F(Input, PAloneDoesNothingAndEscapeEndsWithZero) {
  StartRgb({});
  ASSERT_TRUE(scenario_->X().Key("p"));
  EXPECT_TRUE(CentreBecomes("green"));
  ASSERT_TRUE(scenario_->X().Key("Escape"));
  const std::optional<e2e::ExitStatus> status = WaitEnd();
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
}

TEST_F(Input, WebsiteActionOpensItsAddress) {
  StartRgb({"--action", "openwebsite(\"www.example.org\")"});
  ClickCentre();
  EXPECT_TRUE(StubGets("xdg-open", {"http://www.example.org"}));
}

TEST_F(Input, MailActionOpensItsAddress) {
  StartRgb({"--action", "writeemail(\"a@b.c\")"});
  ClickCentre();
  EXPECT_TRUE(StubGets("xdg-open", {"mailto:a@b.c"}));
}

// lp runs on its own and may go on after the program's end: what it was
// given is read once everything the program started has ended.
TEST_F(Input, PrintHandsTheSlideToLp) {
  ASSERT_TRUE(e2e::AdoptOrphans());
  StartRgb({"--action", "print"});
  ClickCentre();
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->PrintedFiles().empty(); }));
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  const auto calls = scenario_->StubCalls("lp");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 1u);
  // "<GUID>.bmp" in the program's temporary folder.
  EXPECT_TRUE(std::regex_search(calls[0][0], std::regex(R"(/\{?[0-9A-Fa-f-]{36}\}?\.bmp$)"))) << calls[0][0];
  EXPECT_TRUE(calls[0][0].starts_with(scenario_->TempFolder() + "/")) << calls[0][0];
  const std::optional<e2e::Rgb> centre = BmpCentre(e2e::ReadText(scenario_->PrintedFiles()[0]));
  ASSERT_TRUE(centre);
  EXPECT_EQ(e2e::ColourName(*centre), "red");
}

// A paused show makes no frames: the print clicked then is served at once
// all the same, and prints the slide held.
TEST_F(Input, PrintOnAPausedShowHandsTheHeldSlideToLp) {
  ASSERT_TRUE(e2e::AdoptOrphans());
  const std::string trace = scenario_->Folder() + "/trace";
  scenario_->SetEnv("VESPERINE_E2E_TRACE", trace);
  StartRgb({"--action", "print"});
  ASSERT_TRUE(scenario_->X().Key("space"));
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] {
    return e2e::ReadText(trace).find("SetPauseEvent Direct: True") != std::string::npos;
  })) << "the show did not pause";
  const std::optional<e2e::Rgb> held = scenario_->X().CentreOf(CurrentWindow());
  ASSERT_TRUE(held);
  ClickCentre();
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->PrintedFiles().empty(); }))
      << "nothing printed";
  ASSERT_NO_FATAL_FAILURE(EndWithEverythingItStarted());
  ASSERT_EQ(scenario_->PrintedFiles().size(), 1u);
  const std::optional<e2e::Rgb> centre = BmpCentre(e2e::ReadText(scenario_->PrintedFiles()[0]));
  ASSERT_TRUE(centre);
  EXPECT_EQ(e2e::ColourName(*centre), e2e::ColourName(*held));
}

// The run's temporary folder (here the printed slide's) goes at its end.
TEST_F(Input, TheRunsTemporaryFolderGoesAtTheEnd) {
  StartRgb({"--action", "print"});
  ClickCentre();
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->PrintedFiles().empty(); }));
  const std::string root = scenario_->TempFolder() + "/KORVEL_TEMP_ROOT1-" + std::to_string(::getuid());
  const auto entries = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> running = entries();
  ASSERT_EQ(running.size(), 2u) << "the folder and its lock";
  EXPECT_EQ(running[0] + ".lock", running[1]);
  ASSERT_TRUE(scenario_->X().Key("Escape"));
  const std::optional<e2e::ExitStatus> status = WaitEnd();
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(Input, AnotherShowAndBack) {
  MakeShow("second", "second.glmav");
  StartRgb({"--action", "runpresentationandreturn(\"second.glmav\")"});
  ClickCentre();
  ASSERT_TRUE(CentreBecomes("magenta"));
  ASSERT_TRUE(ReadyForInput());
  ClickCentre();
  // Back at the slide that was showing.
  EXPECT_TRUE(CentreBecomes("red"));
}

TEST_F(Input, MissingShowIsReportedAndThePlayerEnds) {
  const std::string missing = scenario_->ProgramFolder() + "/missing.glmav";
  scenario_->ScriptBoxes("index=0\n");
  StartRgb({"--action", "runpresentation(\"" + missing + "\")"});
  ClickCentre();
  const std::optional<e2e::ExitStatus> status = WaitEnd();
  ASSERT_TRUE(status) << "still running";
  const std::vector<e2e::BoxLine> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.starts_with("Lumora show file not found:")) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find(missing), std::string::npos) << boxes[0].text;
}

TEST_F(Input, LeftClickGoesToTheNextSlide) {
  StartRgb({"--set", "opt_leftmouse=Next slide"});
  ClickCentre();
  EXPECT_TRUE(CentreBecomes("green"));
}

TEST_F(Input, NavigationBarForwardAndExit) { ForwardAndExit({"--nav-skin"}, "cyan", "magenta"); }

// A hue shift of 60 degrees turns the cyan and magenta buttons green and
// blue.
TEST_F(Input, NavigationBarHueTurnsItsButtons) {
  ForwardAndExit({"--nav-skin", "--set", "opt_nav_hue=60"}, "green", "blue");
}

// A navigation skin whose pictures are 16384 × 16384 (each cut to a
// 16 × 56 cell or a 40 × 40 button): the window shows and Escape ends the
// player while they are still being read: the UI thread handed the three
// pictures to jobs (of no kind and no slide), which are held unrun.
TEST_F(Input, HugeSkinPicturesNeitherHoldTheWindowNorTheEnd) {
  const std::string project = scenario_->Folder() + "/project";
  ASSERT_TRUE(RunMakeShow({"rgb", "--project-dir", project, "--nav-skin"}));
  const std::string big = project + "/skins/nav/bar.png";
  ASSERT_TRUE(WriteOneColourPng(big, 16384, {0, 255, 255, 255}));
  for (const char* name : {"forward.png", "exit.png"})
    std::filesystem::copy_file(big, project + "/skins/nav/" + name, std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> queued;
  ASSERT_NO_FATAL_FAILURE(ExpectShownAndEndedWhileHeld({"-filename", project + "/Project.glm"}, queued));
  EXPECT_GE(std::count(queued.begin(), queued.end(), "- other ui"), 3) << ::testing::PrintToString(queued);
}

// A slide of many large pictures, and one of shadowed 16384 x 16384 ones:
// their pictures, levels and shadows are made on picture jobs, the slide
// loader's openings of its pictures first. With every job held unrun
// (VESPERINE_E2E_JOBS_HELD) that work is under way however fast the
// machine: the window shows and Escape ends the player while the loader
// waits for its first opening. A program that opened the pictures where
// the end waits for them never ends; one that opened them in place hands
// no opening off.
TEST_F(Input, SlidePicturesBeingMadeDoNotHoldTheEnd) {
  const struct {
    const char* What;
    std::vector<std::string> Args;
  } kCases[] = {
      {"many pictures", {"--png", "--size", "4000x3000", "--pictures", "48", "--objects", "48"}},
      {"shadowed giants", {"--interlace", "--size", "16384x16384", "--pictures", "2", "--objects", "2", "--shadow"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.What);
    const std::string project = scenario_->Folder() + "/" + c.What;
    std::vector<std::string> args = {"photo", "--project-dir", project, "--slide-ms", "60000"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ASSERT_TRUE(RunMakeShow(args));
    std::vector<std::string> queued;
    ASSERT_NO_FATAL_FAILURE(ExpectShownAndEndedWhileHeld({"-filename", project + "/Project.glm"}, queued));
    EXPECT_NE(std::count(queued.begin(), queued.end(), "opening other worker"), 0)
        << "the loader handed no opening off: " << ::testing::PrintToString(queued);
    player_.reset();
  }
}

}  // namespace
