// What a show may start: a web action whose text carries a second command
// after a comma opens that one address and runs nothing; the program a show
// runs when it ends waits for the user's "Run" in a box naming it.
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

class ShowPrograms : public e2e::PlayerScenario {
 protected:
  // The file a started touch makes.
  std::string Marker() const { return scenario_->Folder() + "/ran"; }
  // Whether the marker is there after a wait long enough for a start that
  // follows the event just seen.
  bool MarkerAfterAWhile() {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return std::filesystem::exists(Marker());
  }
  // A show that closes at its end and then runs touch on the marker.
  std::string RunOnExitShow() {
    return MakeShow("rgb", "rgb.glmav",
                    {"--set", "opt_repeat=close", "--set", "opt_runapponexit=1", "--set",
                     "opt_runapponexitfn=/usr/bin/touch " + Marker()});
  }
  // The one box: the question naming touch and the marker, answered so.
  void ExpectTheQuestion(const std::string& answer) {
    const std::vector<e2e::BoxLine> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u) << Report();
    EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"Run", "Cancel"}));
    EXPECT_NE(boxes[0].text.find("/usr/bin/touch"), std::string::npos) << boxes[0].text;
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
  EXPECT_FALSE(MarkerAfterAWhile());
  EXPECT_EQ(scenario_->StubCalls("xdg-open"), (std::vector<std::vector<std::string>>{{"http://" + text}}));
  EXPECT_TRUE(Boxes().empty()) << Report();
}

TEST_F(ShowPrograms, TheProgramAtTheEndAnsweredCancelRunsNothing) {
  scenario_->ScriptBoxes("button=Cancel\n");
  ASSERT_TRUE(StartPlayer({RunOnExitShow()}));
  ExpectEndsWithZero();
  ExpectTheQuestion("Cancel");
  EXPECT_FALSE(MarkerAfterAWhile());
}

TEST_F(ShowPrograms, TheProgramAtTheEndAnsweredRunRuns) {
  scenario_->ScriptBoxes("button=Run\n");
  ASSERT_TRUE(StartPlayer({RunOnExitShow()}));
  ExpectEndsWithZero();
  ExpectTheQuestion("Run");
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return std::filesystem::exists(Marker()); }));
}

}  // namespace
