// Start-ups the program refuses, each ending with exit code 1: a show too
// old or too new, a wrong password (the right one plays), a display without
// hardware rendering, no show at all.
#include <filesystem>
#include <fstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

class Refusals : public e2e::PlayerScenario {
 protected:
  void ExpectExitOne(const std::optional<e2e::ExitStatus>& status) {
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
  }
  // The one box shown; its text holds part.
  void ExpectOneBox(const std::string& part) {
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(part), std::string::npos) << boxes[0].text;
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
  ExpectExitOne(RunPlayer({show}));
  ExpectOneBox("This show file is out of date and is not supported by Vesperine.");
  EXPECT_TRUE(scenario_->StubCalls("xdg-open").empty());
}

TEST_F(Refusals, NewerShowOffersTheDownloadPage) {
  const std::string show = MakeShow("rgb", "new.glmav", {"--set", "minorversion=34"});
  scenario_->ScriptBoxes("button=Download new Vesperine\n");
  ExpectExitOne(RunPlayer({show}));
  ExpectOneBox("Vesperine is out of date. Download and install the new version.");
  const auto calls = scenario_->StubCalls("xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 1u);
  EXPECT_TRUE(calls[0][0].starts_with("https://")) << calls[0][0];
}

TEST_F(Refusals, PasswordWrongLetterCaseEndsWithoutAnotherBox) {
  const std::string show = LockedShow();
  scenario_->ScriptBoxes("entry=secret1\tbutton=OK\n");
  ExpectExitOne(RunPlayer({show}));
  ExpectOnlyThePrompt();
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

}  // namespace
