// The acceptance show "make-show minimal" played whole: a red JPEG slide, a
// one-second dissolve into the green PNG slide with the yellow caption
// "Hello", a cut to the black third slide, a 9 s 440 Hz tone; the program
// ends by itself with 0.
#include <algorithm>
#include <sstream>

#include "tests/e2e/driver/e2eAudio.h"
#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

using Colours = std::vector<std::string>;

class Acceptance : public e2e::PlayerScenario {};

// The position of the first entry named colour at or after from; the size
// when there is none.
size_t Find(const Colours& seen, const std::string& colour, size_t from = 0) {
  return size_t(std::find(seen.begin() + long(std::min(from, seen.size())), seen.end(), colour) - seen.begin());
}

TEST_F(Acceptance, MinimalShowPlaysEverySlideItsTransitionAndItsSound) {
  const std::string audio = scenario_->TempFolder() + "/audio.raw";
  scenario_->SetEnv("SDL_AUDIODRIVER", "disk");
  scenario_->SetEnv("SDL_DISKAUDIOFILE", audio);
  // Every frame presented, with the colour at the centre of its 640 x 360
  // window: a dissolve's frames are seen however quickly they pass.
  const std::string swapLog = scenario_->Folder() + "/swaps";
  scenario_->SetEnv("SWAP_LOG", swapLog);
  scenario_->SetEnv("SWAP_LOG_PIXEL", "320,180");
  const std::string show = MakeShow("minimal", "minimal.glmav");
  ASSERT_TRUE(StartPlayer({show}));

  // Whether the window showed caption pixels (yellow) while green, watched
  // until the centre turns black.
  bool caption = false;
  WatchCentre(e2e::kExitMs, [&](const Colours& s) {
    if (!caption && !s.empty() && s.back() == "green") {
      const std::vector<e2e::Rgb> pixels = scenario_->X().Capture(scenario_->X().Geometry(CurrentWindow()));
      caption = std::any_of(pixels.begin(), pixels.end(),
                            [](const e2e::Rgb& p) { return e2e::ColourName(p) == "yellow"; });
    }
    return !s.empty() && s.back() == "black";
  });
  const std::optional<e2e::ExitStatus> status = WaitEnd();
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited && status->code == 0) << status->Describe();

  // The colours of the frames presented, in order, each change once; black
  // before the first other colour left out (the window before its first
  // frame).
  Colours seen;
  std::istringstream frames(e2e::ReadText(swapLog));
  for (std::string line; std::getline(frames, line);) {
    std::istringstream fields(line);
    long long before = 0, after = 0;
    unsigned long colour = 0;
    if (!(fields >> before >> after >> std::hex >> colour)) continue;
    const std::string name = e2e::ColourName(e2e::Rgb{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)});
    const std::string shown = name.empty() ? "mixed" : name;
    if (!(seen.empty() && shown == "black") && (seen.empty() || seen.back() != shown)) seen.push_back(shown);
  }
  std::string shown;
  for (const std::string& c : seen) shown += c + " ";
  // A JPEG's red is near red; the dissolve's frames mix red and green.
  const size_t red = Find(seen, "red"), mixed = Find(seen, "mixed", red), green = Find(seen, "green", mixed),
               black = Find(seen, "black", green);
  EXPECT_LT(red, seen.size()) << shown;
  EXPECT_LT(mixed, seen.size()) << shown;
  EXPECT_LT(green, seen.size()) << shown;
  EXPECT_LT(black, seen.size()) << shown;
  EXPECT_TRUE(caption) << shown;

  // 44100 Hz, 16 bits, stereo: the tone in the middle of the show.
  const std::vector<int16_t> samples = e2e::ReadSamples(audio);
  ASSERT_GT(samples.size(), size_t(2 * 44100 * 6)) << "captured " << samples.size() << " samples";
  EXPECT_GT(e2e::ToneShare(samples, 2, 44100, 440, 2 * 44100, 44100), 0.8);
}

}  // namespace
