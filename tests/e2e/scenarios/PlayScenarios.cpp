// Playing the "rgb" show: its slides in order, the start position given on
// the command line, and the show named as a user names it.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

using Colours = std::vector<std::string>;

class Play : public e2e::PlayerScenario {
 protected:
  // The first colour the window centre shows.
  std::string FirstColour(const std::vector<std::string>& args) {
    const std::string show = MakeShow("rgb", "rgb.glmav");
    std::vector<std::string> all = {show};
    all.insert(all.end(), args.begin(), args.end());
    if (!StartPlayer(all)) return "<no window>";
    const Colours seen = WatchCentre(e2e::kChangeMs, [](const Colours& s) { return !s.empty(); });
    return seen.empty() ? "<nothing>" : seen.front();
  }
};

TEST_F(Play, SlidesInOrderRedGreenBlue) {
  const std::string show = MakeShow("rgb", "rgb.glmav");
  ASSERT_TRUE(StartPlayer({show}));
  const Colours seen = WatchCentre(e2e::kExitMs, [](const Colours& s) { return !s.empty() && s.back() == "blue"; });
  EXPECT_EQ(seen, (Colours{"red", "green", "blue"}));
}

// ALSA with no card to open (the card named does not exist): the show plays
// on without sound, and ALSA's own complaints stay off the error output.
TEST_F(Play, WithoutASoundCardPlaysSilentlyAndQuietly) {
  const std::string show = MakeShow("rgb", "rgb.glmav");
  scenario_->SetEnv("SDL_AUDIODRIVER", "alsa");
  scenario_->SetEnv("ALSA_CARD", "NoSuchCard");
  ASSERT_TRUE(StartPlayer({show}));
  const Colours seen = WatchCentre(e2e::kExitMs, [](const Colours& s) { return !s.empty() && s.back() == "blue"; });
  EXPECT_EQ(seen, (Colours{"red", "green", "blue"}));
  EXPECT_EQ(player_->Stderr().find("ALSA"), std::string::npos) << player_->Stderr();
}

// File names that hold quotes, option words or a backslash, each given as
// one argument (as the desktop gives a file), and a name beginning with '-'
// after "--": the show opens from its first slide and none of the options
// the names hold takes effect (no slide 3, no log on the error output).
TEST_F(Play, FileNamesOpenAsGiven) {
  const struct {
    std::string file;
    std::vector<std::string> args;  // empty: the show's path alone
    std::string first;
  } cases[] = {{"inj\" -log -slide 3 x.glmav", {}, "red"},
               {"quo\"te.glmav", {}, "red"},
               {"back\\slash.glmav", {}, "red"},
               {"-x.glmav", {"--", "-x.glmav"}, "red"},
               {"-log.glmav", {"-slide", "3", "--", "-log.glmav"}, "blue"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string show = MakeShow("rgb", c.file);
    window_ = 0;
    ASSERT_TRUE(StartPlayer(c.args.empty() ? std::vector<std::string>{show} : c.args)) << Report();
    const Colours seen = WatchCentre(e2e::kChangeMs, [](const Colours& s) { return !s.empty(); });
    EXPECT_EQ(seen, Colours{c.first});
    EXPECT_EQ(player_->Stderr().find("Program : "), std::string::npos) << player_->Stderr();
    player_.reset();
  }
}

TEST_F(Play, SecondSlideFromTheCommandLine) { EXPECT_EQ(FirstColour({"-slide", "2"}), "green"); }

TEST_F(Play, TimeFromTheCommandLine) { EXPECT_EQ(FirstColour({"-time", "6500"}), "blue"); }

// The start slide given before or after the show, with one dash or two (its
// value after an equals sign too), and the show as a file address (its
// scheme in any letter case, the host this one): the show opens at that
// slide.
TEST_F(Play, OptionsBeforeOrAfterTheShow) {
  const std::string show = MakeShow("rgb", "my show.glmav");
  const std::string address = "file://" + scenario_->ProgramFolder() + "/my%20show.glmav";
  // The scheme in any letter case, "localhost" and this machine's own
  // host name.
  const std::string upper = "FILE://localhost" + scenario_->ProgramFolder() + "/my%20show.glmav";
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string named = "file://" + std::string(host) + scenario_->ProgramFolder() + "/my%20show.glmav";
  const std::vector<std::string> calls[] = {
      {"--slide", "3", show}, {show, "--slide", "3"}, {"-SLIDE", "3", "--", show}, {address, "-slide", "3"},
      {"--slide=3", show},    {upper, "--slide", "3"}, {named, "--slide", "3"}};
  for (const std::vector<std::string>& args : calls) {
    SCOPED_TRACE(args.front());
    window_ = 0;
    ASSERT_TRUE(StartPlayer(args)) << Report();
    const Colours seen = WatchCentre(e2e::kChangeMs, [](const Colours& s) { return !s.empty(); });
    EXPECT_EQ(seen, Colours{"blue"});
    player_.reset();
  }
}

// A relative name means the working folder: its show plays, not the file of
// the same name beside the program.
TEST_F(Play, ARelativeNameMeansTheWorkingFolder) {
  const std::string work = scenario_->Folder() + "/work";
  std::filesystem::create_directory(work);
  std::filesystem::rename(MakeShow("rgb", "rgb.glmav"), work + "/rgb.glmav");
  std::ofstream(scenario_->ProgramFolder() + "/rgb.glmav") << "not a show\n";
  ASSERT_TRUE(StartPlayer({"rgb.glmav"}, work)) << Report();
  EXPECT_TRUE(CentreBecomes("red"));
}

}  // namespace
