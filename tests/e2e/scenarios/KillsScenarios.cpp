// What a run leaves behind when it is ended from outside: the end signals
// end it as its own end does, its temporary folder goes (a killed run's at
// the next start), and the box a forked child shows goes with the run.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/kernel/osProcess.h"
#include "tests/common/PrivateBus.h"
#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

// "S" for a running process, "Z" for an ended one not yet reaped, "" for
// one that is gone.
std::string ProcessState(pid_t pid) {
  const std::string stat = e2e::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

class Kills : public e2e::PlayerScenario {
 protected:
  // The entries of the run's temporary root.
  std::vector<std::string> TempEntries() {
    const std::string root = scenario_->TempFolder() + "/KORVEL_TEMP_ROOT1-" + std::to_string(::getuid());
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts the "rgb" show whose pictures carry the action, and clicks the
  // first one.
  void StartAndClick(const std::string& action) {
    const std::string show = MakeShow("rgb", "rgb.glmav", {"--action", action});
    ASSERT_TRUE(StartPlayer({show}));
    ASSERT_TRUE(CentreBecomes("red"));
    ASSERT_TRUE(ReadyForInput());
    const e2e::Rect r = scenario_->X().Geometry(CurrentWindow());
    ASSERT_TRUE(scenario_->X().Click(r.CentreX(), r.CentreY()));
  }
  // A run that printed its slide: its folder and the folder's lock.
  void StartAndPrint() {
    ASSERT_NO_FATAL_FAILURE(StartAndClick("print"));
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !scenario_->PrintedFiles().empty(); }));
    ASSERT_EQ(TempEntries().size(), 2u) << "the folder and its lock";
  }
  void ExpectEndedBy(int signal) {
    const std::optional<e2e::ExitStatus> status = WaitEnd();
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(!status->exited && status->signal == signal) << status->Describe();
  }
  // SIGTERM, SIGINT and SIGHUP end a run as its own end does: its temporary
  // folder goes, and the run still ends by the signal.
  void ExpectCleanEndBy(int signal) {
    ASSERT_NO_FATAL_FAILURE(StartAndPrint());
    ASSERT_TRUE(player_->Signal(signal));
    ExpectEndedBy(signal);
    EXPECT_EQ(TempEntries(), std::vector<std::string>{});
  }
  // The box refusing a command is shown by a forked child; killed or asked
  // to end while it waits, the run takes the box with it.
  void ExpectTheBoxGoesWith(int signal) {
    scenario_->ScriptBoxes("shown=1\texpect=prohibited\n");
    ASSERT_NO_FATAL_FAILURE(StartAndClick("runapp(\"/usr/bin/touch a > b\")"));
    std::vector<int> box;
    ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return !(box = os::ChildProcessesOf(player_->Pid())).empty(); }));
    ASSERT_EQ(box.size(), 1u);
    ASSERT_TRUE(player_->Signal(signal));
    ExpectEndedBy(signal);
    EXPECT_TRUE(e2e::WaitUntil(e2e::kExitMs, [&] {
      const std::string state = ProcessState(box[0]);
      return state.empty() || state == "Z";
    })) << "the box's process runs on";
  }
};

TEST_F(Kills, SigtermCleansUp) { ExpectCleanEndBy(SIGTERM); }
TEST_F(Kills, SigintCleansUp) { ExpectCleanEndBy(SIGINT); }
TEST_F(Kills, SighupCleansUp) { ExpectCleanEndBy(SIGHUP); }

// A run killed outright leaves its folder; the next start takes it away,
// whatever that start does.
TEST_F(Kills, AKilledRunsTemporaryFolderGoesAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartAndPrint());
  ASSERT_TRUE(player_->Signal(SIGKILL));
  ExpectEndedBy(SIGKILL);
  EXPECT_EQ(TempEntries().size(), 2u);
  scenario_->AnswerZenity(std::nullopt);
  const std::optional<e2e::ExitStatus> status = RunPlayer({"missing.glmav"});
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(TempEntries(), std::vector<std::string>{});
}

// logind (a private bus standing for both buses) floods the run with lock
// changes that end locked, from unlocked: the run reads them to their end
// and asks for the state they ended in, not a call for each change, and
// they cost its UI thread a few repaints, not one each; then SIGTERM ends
// it, nothing queued behind them. The frames the run presents from the
// flood to its end (SWAP_LOG) count its repaints, whatever the machine's
// speed: a repaint queued for each change is presented before the end.
TEST_F(Kills, SigtermEndsARunPromptlyAfterAFloodOfLockChanges) {
  constexpr int kChanges = 10000;
  testbus::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  scenario_->SetEnv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
  scenario_->SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  testbus::FakeLogind logind(bus.Address(), false, true);
  ASSERT_TRUE(logind.Ok());
  const std::string swapLog = scenario_->Folder() + "/swaps";
  scenario_->SetEnv("SWAP_LOG", swapLog);
  const std::string show = MakeShow("rgb", "rgb.glmav");
  ASSERT_TRUE(StartPlayer({show}));
  ASSERT_TRUE(CentreBecomes("red"));
  // The run follows the session once it asked for Active.
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return logind.ActiveGets() > 0; }));
  const int asked = logind.ActiveGets();
  const int askedLocked = logind.LockedGets();
  const auto presented = [&] {
    const std::string frames = e2e::ReadText(swapLog);
    return int(std::count(frames.begin(), frames.end(), '\n'));
  };
  const int beforeFlood = presented();
  logind.Flood(kChanges, false);
  ASSERT_TRUE(logind.Locked());
  // It asks again once it read the flood.
  logind.InvalidateActive();
  ASSERT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return logind.ActiveGets() > asked; }));
  // The flood's last change, said only to have happened, was read and its
  // state asked for, not a call for each change.
  EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return logind.LockedGets() > askedLocked; }));
  EXPECT_LE(logind.LockedGets() - askedLocked, 100);
  ASSERT_TRUE(player_->Signal(SIGTERM));
  ExpectEndedBy(SIGTERM);
  // The show's own frames and a few repaints: far fewer than the changes.
  EXPECT_LT(presented() - beforeFlood, kChanges / 20) << "frames presented from the flood to the end";
}

TEST_F(Kills, AKilledRunTakesItsBox) { ExpectTheBoxGoesWith(SIGKILL); }
TEST_F(Kills, AnEndedRunTakesItsBox) { ExpectTheBoxGoesWith(SIGTERM); }

}  // namespace
