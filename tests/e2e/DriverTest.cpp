// The end-to-end driver on its own fixture window: a private server, the
// window found and read back, keys and clicks delivered through XTEST, exit
// codes and stderr read, the stubs' records, a hung child killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>

#include <cmath>
#include <numbers>

#include "tests/common/TempFolder.h"
#include "tests/e2e/driver/e2eAudio.h"
#include "tests/e2e/driver/e2eScenario.h"

namespace {

using e2e::Rgb;

// The same colours the fixture is given below as ff0000, 00ff00 and 0000ff.
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

// Polls, because the window repaints some time after the key or click that causes it. A centre
// that can't be read counts as not yet there.
bool CentreBecomes(e2e::Scenario& s, e2e::XWindow w, Rgb colour) {
  return e2e::WaitUntil(e2e::kChangeMs, [&] {
    const std::optional<Rgb> c = s.X().CentreOf(w);
    return c && *c == colour;
  });
}

// The child writes in its own time, so its stderr is read again until the text appears or the time
// is up.
bool StderrHas(e2e::Process& p, const std::string& text) {
  return e2e::WaitUntil(e2e::kChangeMs, [&] { return p.Stderr().find(text) != std::string::npos; });
}

TEST(ScenarioDriver, DrivesTheFixtureWindowToItsExitCode) {
  e2e::Scenario s;
  ASSERT_TRUE(s.Ok()) << s.Error();
  // E2E_FIXTURE_EXE is put in place under the name "fixture", and the path that comes back is the
  // one to start.
  const std::string exe = s.Install(E2E_FIXTURE_EXE, "fixture");
  std::unique_ptr<e2e::Process> p =
      s.Start(exe, {"--colour", "ff0000", "--key-colour", "00ff00", "--click-colour", "0000ff", "--exit-code", "7",
                    "--title", "Fixture Title", "--size", "400x300"});
  ASSERT_TRUE(p) << s.Error();
  const std::optional<e2e::XWindow> w = s.X().WaitWindowOf(p->Pid(), e2e::kWindowMs);
  ASSERT_TRUE(w) << p->Stderr();
  EXPECT_EQ(s.X().Title(*w), "Fixture Title");
  // Centred on the 1280 x 720 screen.
  EXPECT_EQ(s.X().Geometry(*w), (e2e::Rect{440, 210, 400, 300}));
  // A window can be found before it has painted, so the capture below waits for the first red.
  ASSERT_TRUE(CentreBecomes(s, *w, kRed)) << s.X().CentreOf(*w).value_or(Rgb{}).Hex();
  const std::vector<Rgb> all = s.X().Capture(s.X().Geometry(*w));
  ASSERT_EQ(all.size(), 400u * 300u);
  // Each of the 120000 pixels has to be red, so a border or an unpainted strip would show here.
  EXPECT_EQ(std::count(all.begin(), all.end(), kRed), 400 * 300);

  // Keys sent through XTEST go to whichever window has the focus, so the window needs it first.
  ASSERT_TRUE(s.X().Focus(*w));
  ASSERT_TRUE(s.X().Key("a", {"Control_L"}));
  EXPECT_TRUE(StderrHas(*p, "fixture: key Ctrl+A\n")) << p->Stderr();
  EXPECT_TRUE(CentreBecomes(s, *w, kGreen));

  // The click is given in screen coordinates. The window's corner is at (1280 - 400) / 2 = 440 and
  // (720 - 300) / 2 = 210, so the fixture reports 10 20, relative to itself.
  ASSERT_TRUE(s.X().Click(440 + 10, 210 + 20));
  EXPECT_TRUE(StderrHas(*p, "fixture: click 1 10 20\n")) << p->Stderr();
  EXPECT_TRUE(CentreBecomes(s, *w, kBlue));

  ASSERT_TRUE(s.X().Key("Escape"));
  const std::optional<e2e::ExitStatus> status = p->WaitExit(e2e::kExitMs);
  ASSERT_TRUE(status) << p->Stderr();
  EXPECT_TRUE(status->exited);
  // The 7 comes from --exit-code, which tells an orderly end from a plain 0 or a failed start.
  EXPECT_EQ(status->code, 7);
  EXPECT_TRUE(s.X().WindowsOf(p->Pid()).empty());
}

TEST(ScenarioDriver, KillsAHungProgramByItsProcessId) {
  e2e::Scenario s;
  ASSERT_TRUE(s.Ok()) << s.Error();
  std::unique_ptr<e2e::Process> p = s.Start(s.Install(E2E_FIXTURE_EXE, "fixture"), {"--hang"});
  ASSERT_TRUE(p) << s.Error();
  ASSERT_TRUE(s.X().WaitWindowOf(p->Pid(), e2e::kWindowMs)) << p->Stderr();
  ASSERT_TRUE(s.X().Key("Escape"));
  // Escape ended the fixture in the test above; with --hang it has to be still running after 200
  // ms, or the kill would prove nothing.
  EXPECT_FALSE(p->WaitExit(200));
  const e2e::ExitStatus status = p->Kill();
  // A process ended by a signal has no exit code, so exited is false and the signal number is
  // checked instead.
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_FALSE(p->Running());
}

TEST(ScenarioDriver, ChildrenGetTheScenarioEnvironment) {
  e2e::Scenario s({640, 480, 24});
  ASSERT_TRUE(s.Ok()) << s.Error();
  EXPECT_EQ(s.X().Screen(), (e2e::Rect{0, 0, 640, 480}));
  s.SetEnv("SDL_AUDIODRIVER", "disk");
  // No value means that the variable must be absent from the child's environment, not empty; the
  // last check looks for its name.
  s.SetEnv("VESPERINE_GONE", std::nullopt);
  // The env program prints the environment it was given, so its output shows what any started
  // child gets.
  std::unique_ptr<e2e::Process> p = s.Start("env", {});
  ASSERT_TRUE(p) << s.Error();
  const std::optional<e2e::ExitStatus> status = p->WaitExit(e2e::kExitMs);
  ASSERT_TRUE(status && status->exited && status->code == 0);
  const std::string out = p->Stdout();
  // Each is searched with a line feed before it, so that a name can't match inside a longer one.
  // The PATH entry stops at its colon: the stub folder has to come first, so that stubs are found
  // before the real programs.
  for (const std::string& line : std::vector<std::string>
       {"LIBGL_ALWAYS_SOFTWARE=1", "SDL_AUDIODRIVER=disk", "LANG=C.UTF-8", "DISPLAY=" + s.Display(),
        "PATH=" + s.Folder() + "/stubs:", "TMPDIR=" + s.TempFolder(), "HOME=" + s.Folder() + "/home"})
    EXPECT_NE(out.find("\n" + line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("VESPERINE_GONE="), std::string::npos);
}

TEST(ScenarioDriver, StubsRecordTheirArgumentsAndZenityAnswersAsTold) {
  e2e::Scenario s;
  ASSERT_TRUE(s.Ok()) << s.Error();
  // Runs a stub to its end and returns its stdout. The code is -1 when it was killed or did not
  // end in time.
  const auto run = [&](const std::string& stub, const std::vector<std::string>& args, int& code) {
    std::unique_ptr<e2e::Process> p = s.Start(stub, args);
    if (!p) return std::string("<not started>");
    const std::optional<e2e::ExitStatus> status = p->WaitExit(e2e::kExitMs);
    code = status && status->exited ? status->code : -1;
    return p->Stdout();
  };
  int code = -1;
  run("xdg-open", {"http://www.example.org"}, code);
  EXPECT_EQ(code, 0);
  run("xdg-open", {"mailto:a@b.c", "two words"}, code);
  // Each call is kept as its own list, and "two words" stays one argument.
  EXPECT_EQ(s.StubCalls("xdg-open"),
            (std::vector<std::vector<std::string>>{{"http://www.example.org"}, {"mailto:a@b.c", "two words"}}));

  // Cancel until told otherwise, then the path given.
  EXPECT_EQ(run("zenity", {"--file-selection", "--title", "Open"}, code), "");
  // Exit code 1 with nothing printed is how zenity reports Cancel.
  EXPECT_EQ(code, 1);
  s.AnswerZenity(s.Folder() + "/picked.glmav");
  EXPECT_EQ(run("zenity", {"--file-selection"}, code), s.Folder() + "/picked.glmav\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.StubCalls("zenity").size(), 2u);

  // lp keeps a copy of the file it was given.
  const std::string printed = s.TempFolder() + "/page.bmp";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // lp copies it.
  std::ofstream(printed, std::ios::binary) << "BM-bytes";
  run("lp", {printed}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s.StubCalls("lp"), (std::vector<std::vector<std::string>>{{printed}}));
  const std::vector<std::string> copies = s.PrintedFiles();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].ends_with("page.bmp"));
  EXPECT_EQ(e2e::ReadText(copies[0]), "BM-bytes");
}

TEST(CapturedSound, ShareOfAToneFindsItsFrequency) {
  // Two seconds of stereo at 44100 Hz: a 440 Hz tone on the left channel,
  // a 1000 Hz one on the right, then a second of silence.
  constexpr int kRate = 44100;
  std::vector<int16_t> samples;
  // Each turn adds one left and one right sample, so two seconds make 176400 values.
  for (int i = 0; i < 2 * kRate; ++i) {
    const double t = double(i) / kRate;
    samples.push_back(int16_t(12000 * std::sin(2 * std::numbers::pi * 440 * t)));
    samples.push_back(int16_t(12000 * std::sin(2 * std::numbers::pi * 1000 * t)));
  }
  // 2 * kRate zeros are one second of silence for two channels, which makes three seconds in all.
  samples.resize(samples.size() + 2 * kRate, 0);
  EXPECT_GT(e2e::ToneShare(samples, 2, kRate, 440, 0, kRate), 0.9);
  // The 1000 Hz tone is as loud, but on the right channel: the share is measured on the left one.
  EXPECT_LT(e2e::ToneShare(samples, 2, kRate, 1000, 0, kRate), 0.05);
  EXPECT_LT(e2e::ToneShare(samples, 2, kRate, 880, 0, kRate), 0.05);
  // Starts at two seconds, in the silence. With no energy to divide by, the share has to be
  // exactly 0; a NaN would fail this check.
  EXPECT_EQ(e2e::ToneShare(samples, 2, kRate, 440, 2 * kRate, kRate), 0);
  // Clamped to the samples.
  EXPECT_GT(e2e::ToneShare(samples, 2, kRate, 440, kRate, 100 * kRate), 0.4);
  // Starts at ten seconds, past the three there are, so nothing is left to measure. The check
  // before it runs from the first second to the end, half tone and half silence, hence its lower
  // bound.
  EXPECT_EQ(e2e::ToneShare(samples, 2, kRate, 440, 10 * kRate, kRate), 0);

  // The disk driver's bytes read back as the same samples.
  testfs::TempFolder folder;
  const std::string path = folder / "capture.raw";
  // The samples are 16 bits wide, so the byte count is twice their number.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                              std::streamsize(samples.size() * 2));
  EXPECT_EQ(e2e::ReadSamples(path), samples);
}

}  // namespace
