// The forms a show comes in: appended to the program (played with no
// argument, with its log), a relative path from the working folder, a
// project on disk (one with a navigation-bar skin that has no rows), and a
// missing project; and the log of a show opened by an object's action.
#include <filesystem>
#include <fstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

class Forms : public e2e::PlayerScenario {};

TEST_F(Forms, BundlePlaysWithNoArgumentAndLogs) {
  // The program with the minimal show appended, as the demo is made.
  const std::string bundle = scenario_->ProgramFolder() + "/bundle";
  ASSERT_TRUE(RunMakeShow({"minimal", "--appended-to", program_, "--out", bundle}));
  std::filesystem::permissions(bundle, std::filesystem::perms::owner_all);
  program_ = bundle;
  ASSERT_TRUE(StartPlayer({"-filelog"}));
  EXPECT_TRUE(CentreBecomes("red"));
  const std::optional<e2e::ExitStatus> status = WaitEnd();
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();

  const std::string log = e2e::ReadText(bundle + ".log");
  EXPECT_TRUE(log.starts_with("\xEF\xBB\xBF")) << log;
  for (const char* line : {"DragDrop FN: \r\n", "Init Ok\r\n", "Init Finish\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find("Init Ok"), log.find("Init Finish"));
  EXPECT_EQ(log.find("TGlmEngine."), std::string::npos) << log;
}

TEST_F(Forms, AnotherShowOpenedByAnActionIsLogged) {
  const std::string second = MakeShow("second", "second.glmav");
  const std::string show = MakeShow("rgb", "rgb.glmav", {"--action", "runpresentation(\"" + second + "\")"});
  ASSERT_TRUE(StartPlayer({show, "-filelog"}));
  ASSERT_TRUE(CentreBecomes("red"));
  ASSERT_TRUE(ReadyForInput());
  const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
  ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
  ASSERT_TRUE(CentreBecomes("magenta"));
  ASSERT_TRUE(scenario_->X().Key("Escape"));
  const std::optional<e2e::ExitStatus> status = WaitEnd();
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();

  const std::string log = e2e::ReadText(program_ + ".log");
  EXPECT_NE(log.find("\r\nOpen show: " + second + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("TGlmEngine."), std::string::npos) << log;
}

TEST_F(Forms, RelativePathFromTheWorkingFolder) {
  const std::string work = scenario_->Folder() + "/work";
  std::filesystem::create_directories(work + "/shows");
  ASSERT_TRUE(RunMakeShow({"rgb", "--out", work + "/shows/rgb.glmav"}));
  ASSERT_TRUE(StartPlayer({"shows/rgb.glmav"}, work));
  EXPECT_TRUE(CentreBecomes("red"));
}

TEST_F(Forms, ProjectOnDisk) {
  const std::string project = scenario_->Folder() + "/project";
  ASSERT_TRUE(RunMakeShow({"rgb", "--project-dir", project}));
  ASSERT_TRUE(StartPlayer({"-filename", project + "/Project.glm"}));
  EXPECT_TRUE(CentreBecomes("red"));
}

// A navigation-bar skin whose grid has a column and no row (the 52 bytes
// that ended the player with a segmentation fault): the bar stays
// invisible and the show plays to its last slide.
TEST_F(Forms, SkinWithoutRowsPlaysWithoutABar) {
  const std::string project = scenario_->Folder() + "/project";
  ASSERT_TRUE(RunMakeShow({"rgb", "--project-dir", project, "--nav-skin"}));
  {
    std::ofstream skin(project + "/skins/nav/skin.ini", std::ios::binary | std::ios::trunc);
    skin << "[Common]\r\nColsCount=1\r\n[CellWithObjects]\r\nCell=1,1\r\n";
    ASSERT_TRUE(skin.good());
  }
  ASSERT_TRUE(StartPlayer({"-filename", project + "/Project.glm"}));
  EXPECT_TRUE(CentreBecomes("red"));
  EXPECT_TRUE(CentreBecomes("blue", e2e::kExitMs)) << Report();
  EXPECT_FALSE(FindColour("cyan"));
  EXPECT_TRUE(player_->Running()) << Report();
}

TEST_F(Forms, MissingProjectIsRefused) {
  const std::string missing = scenario_->Folder() + "/missing/Project.glm";
  scenario_->ScriptBoxes("index=0\n");
  const std::optional<e2e::ExitStatus> status = RunPlayer({"-filename", missing});
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 1) << status->Describe();
  const std::vector<e2e::BoxLine> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text.starts_with("Can`t Load .glm File")) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find(missing), std::string::npos) << boxes[0].text;
}

}  // namespace
