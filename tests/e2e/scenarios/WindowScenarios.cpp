// The program's window: its title and its place on the 1280 x 720 screen
// for the "rgb" show and its variants. (Without a window manager no window
// has a border, so a borderless show looks like any other here.)
#include "tests/e2e/scenarios/PlayerScenario.h"

namespace {

using e2e::Rect;

class Window : public e2e::PlayerScenario {
 protected:
  // Starts the rgb show made with the arguments and waits until the window
  // has the expected place.
  void ExpectWindow(const std::vector<std::string>& showArgs, const Rect& place, const std::string& title) {
    const std::string show = MakeShow("rgb", "rgb.glmav", showArgs);
    ASSERT_TRUE(StartPlayer({show}));
    e2e::XClient& x = scenario_->X();
    EXPECT_TRUE(e2e::WaitUntil(e2e::kChangeMs, [&] { return x.Geometry(CurrentWindow()) == place; }))
        << "at " << x.Geometry(window_).x << "," << x.Geometry(window_).y << " size "
        << x.Geometry(window_).width << "x" << x.Geometry(window_).height;
    EXPECT_EQ(x.Title(CurrentWindow()), title);
  }
};

TEST_F(Window, BorderlessShowSizeCentredWithTheDefaultTitle) {
  ExpectWindow({}, Rect{320, 180, 640, 360}, "Vesperine");
}

TEST_F(Window, TitleFromTheShowCaption) {
  ExpectWindow({"--set", "opt_scr_caption=Colours"}, Rect{320, 180, 640, 360}, "Colours");
}

TEST_F(Window, LargerShowScaledIntoTheScreen) {
  ExpectWindow({"--set", "opt_scr_width=1920", "--set", "opt_scr_height=1200"}, Rect{64, 0, 1152, 720},
               "Vesperine");
}

TEST_F(Window, FullScreenShowCoversTheScreen) {
  ExpectWindow({"--set", "opt_scr_full=1"}, Rect{0, 0, 1280, 720}, "Vesperine");
}

}  // namespace
