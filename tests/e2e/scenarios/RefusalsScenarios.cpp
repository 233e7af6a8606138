// Start-ups the program refuses, each ending with exit code 1: a show too
// old or too new, a wrong password (the right one plays), a display without
// hardware rendering, no show at all, no display, a show that cannot be
// opened. Each refusal leaves one line on the error output.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

class Refusals : public e2e::PlayerScenario {
 protected:
  void ExpectExitOne(const std::optional<e2e::ExitStatus>& status) {
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
  }
  // The program's lines on the error output, without the summary a
  // sanitised build adds at its end.
  std::vector<std::string> ProgramLines() {
    std::vector<std::string> lines;
    std::istringstream in(player_ ? player_->Stderr() : std::string());
    for (std::string line; std::getline(in, line) && !line.starts_with("-----") && !line.starts_with("=====");)
      lines.push_back(line);
    return lines;
  }
  // The error output holds the line "vesperine: " + line.
  void ExpectLine(const std::string& line) {
    const std::string err = player_ ? player_->Stderr() : std::string();
    EXPECT_NE(err.find("vesperine: " + line + "\n"), std::string::npos) << err;
  }
  // The line stands on the error output before the box is answered.
  void ExpectLineBeforeTheBox(const std::string& line) {
    const std::string err = player_ ? player_->Stderr() : std::string();
    const size_t at = err.find("vesperine: " + line + "\n");
    EXPECT_LT(at, err.find(e2e::kBoxLinePrefix)) << err;
  }
  // The one box shown; its text holds part.
  void ExpectOneBox(const std::string& part) {
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(part), std::string::npos) << boxes[0].text;
  }
  // The one box shown says text, no more.
  void ExpectOneBoxSaying(const std::string& text) {
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text);
  }
  // A show made from rgb with args is refused as a show that cannot be
  // opened, saying why: one box, one line, exit 1, within kRefusedMs (past it the
  // program hangs and is ended). The bound is generous: a sanitised start
  // on a loaded machine takes seconds, a hang never ends.
  void ExpectRefusedAtOnce(const std::string& file, const std::vector<std::string>& args, const std::string& why) {
    static constexpr int kRefusedMs = e2e::kExitMs;
    const std::string show = MakeShow("rgb", file, args);
    scenario_->ScriptBoxes("index=0\n");
    player_ = scenario_->Start(program_, {show});
    ASSERT_TRUE(player_);
    const std::optional<e2e::ExitStatus> status = player_->WaitExit(kRefusedMs);
    if (!status) player_->Kill();
    ExpectExitOne(status);
    ExpectOneBox("Can`t Load Show (" + why + ")\r\"" + show + "\"");
    std::vector<std::string> lines = ProgramLines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with(e2e::kBoxLinePrefix); });
    EXPECT_EQ(lines, std::vector<std::string>{"vesperine: Can`t Load Show (" + why + "): \"" + show + "\""});
  }
  // Starts the program with args as a user without the capabilities that
  // pass over permission bits: run as root, through setpriv.
  void StartAsAUser(std::vector<std::string> args) {
    if (::geteuid() != 0) {
      player_ = scenario_->Start(program_, args);
      return;
    }
    args.insert(args.begin(), {"--bounding-set", "-dac_override,-dac_read_search", "--", program_});
    player_ = scenario_->Start("/usr/bin/setpriv", args);
  }
  // A show that asks for its password, "Secret1".
  std::string LockedShow() {
    return MakeShow("rgb", "locked.glmav", {"--set", "opt_usepass=1", "--set", "opt_pass=Secret1"});
  }
  // The one box shown is the password prompt with the show's texts (their
  // defaults here), answered with OK.
  void ExpectOnlyThePrompt() {
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "InputBox");
    EXPECT_EQ(boxes[0].caption, "Password required");
    EXPECT_EQ(boxes[0].text, "Enter password:");
    EXPECT_EQ(boxes[0].answer, "OK");
  }
};

TEST_F(Refusals, OutOfDateShow) {
  const std::string show = MakeShow("rgb", "old.glmav", {"--set", "minorversion=32"});
  scenario_->ScriptBoxes("button=Close\n");
  ASSERT_TRUE(e2e::AdoptOrphans());
  ExpectExitOne(RunPlayer({show}));
  ASSERT_TRUE(e2e::WaitOrphansEnded(e2e::kExitMs)) << "a process the program started runs on";
  ExpectOneBox("This show file is out of date and is not supported by Vesperine.");
  ExpectLine("This show file is out of date and is not supported by Vesperine. \"" + show + "\"");
  EXPECT_TRUE(scenario_->StubCalls("xdg-open").empty());
}

// The browser is started on its own and may write after the program ended:
// what it was asked is read once everything the program started has ended.
TEST_F(Refusals, NewerShowOffersTheDownloadPage) {
  const std::string show = MakeShow("rgb", "new.glmav", {"--set", "minorversion=34"});
  scenario_->ScriptBoxes("button=Download new Vesperine\n");
  ASSERT_TRUE(e2e::AdoptOrphans());
  ExpectExitOne(RunPlayer({show}));
  ASSERT_TRUE(e2e::WaitOrphansEnded(e2e::kExitMs)) << "a process the program started runs on";
  ExpectOneBox("Vesperine is out of date. Download and install the new version.");
  const auto calls = scenario_->StubCalls("xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 1u);
  EXPECT_TRUE(calls[0][0].starts_with("https://")) << calls[0][0];
}

// A password in the wrong letter case is a wrong one, and said to be; a
// prompt cancelled gave none. Either ends without another box.
TEST_F(Refusals, PasswordWrongLetterCaseEndsWithoutAnotherBox) {
  const std::string show = LockedShow();
  const struct {
    std::string script;
    std::string line;
    std::string answer;
  } cases[] = {
      {"entry=secret1\tbutton=OK\n", "the password entered is not the show's", "OK"},
      {"button=Cancel\n", "the show's password was not given", "Cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    scenario_->ScriptBoxes(c.script);
    ExpectExitOne(RunPlayer({show}));
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "InputBox");
    EXPECT_EQ(boxes[0].answer, c.answer);
    ExpectLine(c.line + ": \"" + show + "\"");
  }
}

TEST_F(Refusals, TheStoredPasswordPlays) {
  const std::string show = LockedShow();
  scenario_->ScriptBoxes("entry=Secret1\tbutton=OK\n");
  ASSERT_TRUE(StartPlayer({show}));
  EXPECT_TRUE(CentreBecomes("red"));
  EXPECT_TRUE(CentreBecomes("green"));
  ExpectOnlyThePrompt();
}

TEST_F(Refusals, SoftwareRenderingRefusedWritesNoLog) {
  const std::string show = MakeShow("rgb", "rgb.glmav");
  scenario_->SetEnv("VESPERINE_GL_REFUSE_SOFTWARE", "1");
  scenario_->ScriptBoxes("index=0\n");
  ExpectExitOne(RunPlayer({show, "-filelog"}));
  ExpectOneBox("Slideshow requires hardware acceleration of the video card.");
  EXPECT_FALSE(std::filesystem::exists(scenario_->ProgramFolder() + "/vesperine.log"));
}

TEST_F(Refusals, NoShowAndTheChooserCancelled) {
  std::ofstream(scenario_->ProgramFolder() + "/notes.txt") << "not a show\n";
  scenario_->AnswerZenity(std::nullopt);
  ExpectExitOne(RunPlayer({"notes.txt"}));
  EXPECT_EQ(scenario_->StubCalls("zenity").size(), 1u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Refusals, NoShowAndTheChooserGivesAnotherFile) {
  const std::string notes = scenario_->ProgramFolder() + "/notes.txt";
  std::ofstream(notes) << "not a show\n";
  scenario_->AnswerZenity(notes);
  scenario_->ScriptBoxes("index=0\n");
  ExpectExitOne(RunPlayer({"notes.txt"}));
  EXPECT_EQ(scenario_->StubCalls("zenity").size(), 1u);
  ExpectOneBox("notes.txt");
}

// Without a display, or with one that cannot be opened, nothing opens: one
// line names the display.
TEST_F(Refusals, NoDisplayIsNamedInOneLine) {
  const std::string show = MakeShow("rgb", "rgb.glmav");
  int number = 900;
  struct stat st;
  while (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &st) == 0) ++number;
  const std::string unused = ":" + std::to_string(number);
  const struct {
    std::optional<std::string> display;
    std::string line;
  } cases[] = {{std::nullopt, "cannot open display (DISPLAY is not set)"},
               {unused, "cannot open display \"" + unused + "\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    scenario_->SetEnv("DISPLAY", c.display);
    ExpectExitOne(RunPlayer({show}));
    EXPECT_EQ(ProgramLines(), std::vector<std::string>{"vesperine: " + c.line});
  }
}

// Files that are no show, with no file chooser to offer instead: the error
// box names the file (once), and one line the reason and the path tried.
TEST_F(Refusals, ShowsThatCannotBeOpenedAreNamed) {
  scenario_->RemoveChooser();
  const std::string dir = scenario_->ProgramFolder();
  const std::string whole = e2e::ReadText(MakeShow("rgb", "rgb.glmav"));
  ASSERT_GT(whole.size(), 200u);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  std::string noise(4096, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  std::filesystem::create_directory(dir + "/folder.glmav");
  ASSERT_EQ(::mkfifo((dir + "/fifo.glmav").c_str(), 0600), 0);
  const std::string cut = whole.substr(0, whole.size() / 2);
  // The project's bytes changed (it is the first item, after 64 bytes).
  std::string changed = whole;
  for (size_t i = 64; i < 96; ++i) changed[i] = char(changed[i] ^ 0x5a);
  const struct {
    std::string path;
    std::string text;
    std::string found = {};  // what the line adds after the box's text
  } cases[] = {
      {dir + "/missing.glmav", "Slideshow File not Found"},
      // A fifo is there, and no file to read a show from.
      {dir + "/fifo.glmav", "Can`t Load Show (not a regular file)"},
      // What the reader cannot tell is said after its text.
      {dir + "/folder.glmav", "Can`t Load Show (a folder, not a show file)"},
      {write("empty.glmav", ""), "Can`t Load Show (the file is empty)"},
      {write("noise.glmav", noise), "Can`t Load Show (cut short at byte 4096, or not a show file)"},
      {write("picture.glmav", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\1')),
       "Can`t Load Show (not a show file: image/png)"},
      {write("notes.glmav", "Some notes, no show.\n"), "Can`t Load Show (not a show file: text/plain)"},
      {write("project.glmav", "[Main]\r\nGlmVersion=1\r\nminorversion=33\r\n"),
       "Can`t Load Show (a project file: open it with -filename)"},
      {write("cut.glmav", cut),
       "Can`t Load Show (cut short at byte " + std::to_string(cut.size()) + ", or not a show file)"},
      // The container's end intact, its index overwritten.
      {write("damaged.glmav", std::string(whole.size() - 12, 'x') + whole.substr(whole.size() - 12)),
       "Slide-show File Damaged", " (the index at its end cannot be read: data error)"},
      // Its project's bytes changed: the box as for any show that cannot
      // be opened, the line with what was wrong.
      {write("changed.glmav", changed), "Executable SlideShow Open Error",
       " (its project text, Project.glm, cannot be opened)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    scenario_->ScriptBoxes("index=0\n");
    ExpectExitOne(RunPlayer({c.path}));
    ExpectOneBoxSaying(c.text + "\r\"" + c.path + "\"");
    ExpectLineBeforeTheBox(c.text + c.found + ": \"" + c.path + "\"");
  }
}

// The name in the refusal is the one the user gave, as resolved from the
// working folder: a relative name found nowhere there, a relative project
// file, and a file passed over for the program's own show (it has no show
// extension, and the program holds none) as given, not the program, with
// why it is no show and the option that opens it; a file named with
// -filename that is no project, with what it is; an address that names no
// file here, as given; a name holding a line break or bytes that are no
// UTF-8, with them escaped.
TEST_F(Refusals, TheNameGivenIsNamed) {
  scenario_->RemoveChooser();
  const std::string work = scenario_->Folder() + "/work";
  const std::string dir = scenario_->ProgramFolder();
  std::filesystem::create_directory(work);
  std::filesystem::create_directory(dir + "/folder");
  std::ofstream(dir + "/Project.glm") << "[Main]\r\nminorversion=33\r\n";
  std::filesystem::copy_file(MakeShow("rgb", "rgb.glmav"), dir + "/myshow");
  std::filesystem::copy_file(dir + "/myshow", dir + "/rgb.glmav", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir + "/notes.glm") << "Some notes, no project.\n";
  const struct {
    std::vector<std::string> args;
    std::string path;
    std::string text;
    std::string workDir;
  } cases[] = {
      {{"missing.glmav"}, work + "/missing.glmav", "Slideshow File not Found", work},
      {{"-filename", "nope/Project.glm"}, work + "/nope/Project.glm", "Can`t Load .glm File (no such file)", work},
      {{"-filename", dir + "/folder"}, dir + "/folder", "Can`t Load .glm File (a folder, not a project file)", ""},
      {{"-filename", dir + "/rgb.glmav"}, dir + "/rgb.glmav",
       "Can`t Load Show (a show file: open it without -filename)", ""},
      {{"-filename", dir + "/myshow"}, dir + "/myshow",
       "Can`t Load Show (a show inside a program or other file: open it with -exename)", ""},
      {{"-filename", dir + "/notes.glm"}, dir + "/notes.glm", "Can`t Load Show (not a project file: text/plain)", ""},
      {{"/dev/zero"}, "/dev/zero", "Can`t Load Show (not a regular file)", ""},
      {{"folder"}, dir + "/folder", "Can`t Load Show (a folder, not a show file)", ""},
      {{"Project.glm"}, dir + "/Project.glm", "Can`t Load Show (a project file: open it with -filename)", ""},
      {{"myshow"}, dir + "/myshow", "Can`t Load Show (a show inside a program or other file: open it with -exename)",
       ""},
      // A name found nowhere has one wording, whatever the name.
      {{""}, "", "Slideshow File not Found", ""},
      {{"missing"}, dir + "/missing", "Slideshow File not Found", ""},
      // An address of another host is no file here, and is named as given
      // with why.
      {{"file://otherhost" + dir + "/rgb.glmav"}, "file://otherhost" + dir + "/rgb.glmav",
       "Can`t Load Show (a file on another machine, 'otherhost': the player plays only files on this machine)", ""},
      {{"-filename", "FILE://otherhost/p.glm"}, "FILE://otherhost/p.glm",
       "Can`t Load .glm File (a file on another machine, 'otherhost': the player plays only files on this machine)",
       ""},
      // A line break in a name is shown as one, not as a blank or a break.
      {{"new\nline.glmav"}, dir + "/new\\nline.glmav", "Slideshow File not Found", ""},
      // Bytes that are no UTF-8 are shown as bytes, the rest as it is.
      {{"bad\xff\xc3\xa9.glmav"}, dir + "/bad\\xff\xc3\xa9.glmav", "Slideshow File not Found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    scenario_->ScriptBoxes("index=0\n");
    ExpectExitOne(RunPlayer(c.args, c.workDir));
    ExpectOneBoxSaying(c.text + "\r\"" + c.path + "\"");
    ExpectLine(c.text + ": \"" + c.path + "\"");
  }
}

// A show or a project the program may not read, as a file without read
// permission and in a folder it may not search: the reason is said (not
// "not found"), exit 1. A log the program may not write beside it says
// where and why, and the start goes on. Run as root, the program starts
// without the capabilities that pass over permission bits (setpriv), so
// that the kernel refuses it as it does any other user.
TEST_F(Refusals, UnreadableShowsSayWhy) {
  scenario_->RemoveChooser();
  const std::string dir = scenario_->ProgramFolder();
  const std::string file = MakeShow("rgb", "private.glmav");
  std::filesystem::create_directory(dir + "/locked");
  std::filesystem::copy_file(file, dir + "/locked/rgb.glmav");
  std::ofstream(dir + "/private.glm") << "[Main]\r\nminorversion=33\r\n";
  std::ofstream(dir + "/locked/Project.glm") << "[Main]\r\nminorversion=33\r\n";
  for (const std::string& path : {file, dir + "/private.glm"}) ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0), 0);
  const std::string unreadable = "Slideshow File cannot be read (Permission denied)";
  const std::string project = "Can`t Load .glm File (Permission denied)";
  const struct {
    std::vector<std::string> args;
    std::string text;
    std::string path;
  } cases[] = {
      {{file}, unreadable, file},
      {{dir + "/locked/rgb.glmav"}, unreadable, dir + "/locked/rgb.glmav"},
      {{"-filename", dir + "/private.glm"}, project, dir + "/private.glm"},
      {{"-filename", dir + "/locked/Project.glm"}, project, dir + "/locked/Project.glm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    scenario_->ScriptBoxes("index=0\n");
    StartAsAUser(c.args);
    ASSERT_TRUE(player_) << scenario_->Error();
    ExpectExitOne(player_->WaitExit(e2e::kExitMs));
    ExpectOneBoxSaying(c.text + "\r\"" + c.path + "\"");
    ExpectLineBeforeTheBox(c.text + ": \"" + c.path + "\"");
  }
  ::chmod((dir + "/locked").c_str(), 0755);

  // The program's folder may not be written: -filelog says so, and the
  // start goes on to the show (missing here).
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  scenario_->ScriptBoxes("index=0\n");
  StartAsAUser({"-filelog", dir + "/missing.glmav"});
  ASSERT_TRUE(player_) << scenario_->Error();
  ExpectExitOne(player_->WaitExit(e2e::kExitMs));
  ::chmod(dir.c_str(), 0755);
  const std::vector<std::string> lines = ProgramLines();
  ASSERT_GE(lines.size(), 2u) << player_->Stderr();
  EXPECT_EQ(lines[0], "vesperine: cannot write the log to \"" + dir +
                          "/vesperine.log\" (Permission denied); -log writes it to the error output");
  EXPECT_EQ(lines[1], "vesperine: Slideshow File not Found: \"" + dir + "/missing.glmav\"");
}

// No show named and none in the program: the error output says so and how
// to give one (the usage), the box says so too, exit 1.
TEST_F(Refusals, NoShowGivenSaysHowToGiveOne) {
  scenario_->RemoveChooser();
  scenario_->ScriptBoxes("index=0\n");
  ExpectExitOne(RunPlayer({}));
  const std::string err = player_->Stderr();
  EXPECT_NE(err.find("vesperine: no show given\nUsage: vesperine [OPTION...] [SHOW]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n  -slide N "), std::string::npos) << err;
  ExpectOneBoxSaying(
      "No show given.\rOpen a show file (.glmav or .glshow) with the player, or name it on the command line.");
}

// "--help" and "-h" print the usage on the standard output and end with 0:
// no box, no window (a display is not even needed).
TEST_F(Refusals, HelpPrintsTheUsage) {
  const std::string show = MakeShow("rgb", "rgb.glmav");
  const std::vector<std::string> calls[] = {{"--help"}, {"-h"}, {show, "-h"}};
  for (const std::vector<std::string>& args : calls) {
    SCOPED_TRACE(args.back());
    for (const bool display : {true, false}) {
      scenario_->SetEnv("DISPLAY", display ? std::optional<std::string>(scenario_->Display()) : std::nullopt);
      const std::optional<e2e::ExitStatus> status = RunPlayer(args);
      ASSERT_TRUE(status) << "still running";
      EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();
      EXPECT_TRUE(player_->Stdout().starts_with("Usage: vesperine [OPTION...] [SHOW]\n")) << player_->Stdout();
      EXPECT_NE(player_->Stdout().find("\n  -h, --help "), std::string::npos) << player_->Stdout();
      EXPECT_TRUE(Boxes().empty());
    }
  }
}

// The command line is read once, and what that reading found is what the
// player uses: an option's value is never the show, whatever it begins
// with, nor a second show. Lines it cannot read end with status 2 before
// any window or box, one line naming the argument and the usage after it;
// the others end as their show does (no show, a show not found: status 1
// and one line).
TEST_F(Refusals, CommandLinesAreReadOnce) {
  scenario_->RemoveChooser();
  const std::string show = MakeShow("rgb", "rgb.glmav");
  const std::string dir = scenario_->ProgramFolder();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string line;
    std::string next = {};  // the line after it, when it is said
  } cases[] = {
      {{"--foo", show}, 2, "unknown option '--foo'"},
      {{show, "-q"}, 2, "unknown option '-q'"},
      {{show, "-slide"}, 2, "option '-slide' needs a value"},
      {{show, "-icc"}, 2, "option '-icc' needs a value"},
      {{"--slide", "x", show}, 2, "option '--slide' needs a number, not 'x'"},
      {{"--slide", "99999999999999999999", show}, 2,
       "option '--slide' takes a number from -2147483648 to 2147483647, not '99999999999999999999'"},
      {{"-x.glmav"}, 2, "unknown option '-x.glmav' (a show whose name begins with '-' goes after \"--\": -- -x.glmav)"},
      {{show, "other.glmav"}, 2, "a second show given, 'other.glmav' (one show plays at a time)"},
      {{"-filename", "p.glm", show}, 2, "a second show given, '" + show + "' (one show plays at a time)"},
      {{"-icc", "-filename", show, "b.glmav"}, 2, "a second show given, 'b.glmav' (one show plays at a time)"},
      // Every option's value without a show: no show.
      {{"--slide", "2"}, 1, "no show given"},
      {{"-time", "500"}, 1, "no show given"},
      {{"-display", "2"}, 1, "no show given"},
      {{"--icc", "sRGB"}, 1, "no show given"},
      // A show's name after -icc is its value: it holds no profile, and the
      // line on the missing show says why.
      {{"--icc", "rgb.glmav"}, 1,
       "-icc: no profile in 'rgb.glmav' (not an ICC colour profile); the show's own colour profile is used",
       "no show given ('rgb.glmav' was taken as -icc's profile: give the profile first, -icc auto rgb.glmav)"},
      {{"-exename", "-"}, 1, "Slideshow File not Found: \"" + dir + "/-\""},
      // A value beginning with '-' is the value.
      {{"-filename", "-p.glm"}, 1, "Can`t Load .glm File (no such file): \"" + dir + "/-p.glm\""},
      {{"-icc", "-filename", "missing.glmav"}, 1,
       "-icc: no profile named '-filename' (not auto, sRGB, AdobeRGB or FunkyRGB, nor a file); the show's own "
       "colour profile is used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    scenario_->ScriptBoxes("index=0\n");
    const std::optional<e2e::ExitStatus> status = RunPlayer(c.args);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == c.status) << status->Describe();
    const std::vector<std::string> lines = ProgramLines();
    ASSERT_GE(lines.size(), 1u) << player_->Stderr();
    EXPECT_EQ(lines[0], "vesperine: " + c.line);
    if (!c.next.empty()) {
      ASSERT_GE(lines.size(), 2u) << player_->Stderr();
      EXPECT_EQ(lines[1], "vesperine: " + c.next);
    }
    if (c.status != 2) continue;
    ASSERT_GE(lines.size(), 2u) << player_->Stderr();
    EXPECT_EQ(lines[1], "Usage: vesperine [OPTION...] [SHOW]");
    EXPECT_TRUE(Boxes().empty());
  }
}

// Shows whose time table is wrong, counts no slide, or counts more slides
// than memory holds, are refused as shows that cannot be opened, with what
// is wrong: a box, one line, exit 1.
TEST_F(Refusals, WrongTimeTablesAreRefused) {
  scenario_->RemoveChooser();
  const char* const tables[] = {
      "opt_synchpos2=1000",                     // before the first slide's end
      "opt_synchpos3=99999999999",              // past any time
      "opt_slidescount=2147483647",             // past the slides it holds
      "opt_slidescount=0",                      // no slide
      "opt_slidescount=-1",
      "opt_slidescount=-2147483648",
      "opt_slidescount=99999999999999999999",   // no number: past any count
      "opt_slidescount=1e308",
      "opt_slidescount=nan"};
  for (size_t i = 0; i < std::size(tables); ++i) {
    SCOPED_TRACE(tables[i]);
    ExpectRefusedAtOnce("times" + std::to_string(i) + ".glmav", {"--set-times", tables[i]}, "Incorrect time");
  }
}

// A show size that cannot be drawn at is refused the same way, for the
// width and the height.
TEST_F(Refusals, ShowSizesThatCannotBeDrawnAreRefused) {
  scenario_->RemoveChooser();
  int n = 0;
  for (const char* key : {"opt_scr_width", "opt_scr_height"})
    for (const char* value : {"0", "-1", "2147483647", "-2147483647"}) {
      const std::string option = std::string(key) + "=" + value;
      SCOPED_TRACE(option);
      ExpectRefusedAtOnce("size" + std::to_string(n++) + ".glmav", {"--set", option}, "Incorrect screen size");
    }
}

// The single-instance lock files of runs that ended go at the next start.
TEST_F(Refusals, LockFilesOfEndedRunsGoAtTheNextStart) {
  const std::string runtime = scenario_->Folder() + "/runtime";
  ASSERT_TRUE(std::filesystem::create_directory(runtime));
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  scenario_->SetEnv("XDG_RUNTIME_DIR", runtime);
  std::ofstream(runtime + "/Instance_ID1x.lock") << "";
  std::ofstream(runtime + "/unrelated.lock") << "";
  scenario_->AnswerZenity(std::nullopt);
  ExpectExitOne(RunPlayer({"missing.glmav"}));
  EXPECT_FALSE(std::filesystem::exists(runtime + "/Instance_ID1x.lock"));
  EXPECT_TRUE(std::filesystem::exists(runtime + "/unrelated.lock"));
}

}  // namespace
