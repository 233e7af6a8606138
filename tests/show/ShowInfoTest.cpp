/*
 * Runs the program at SHOWINFO_EXE through the shell on show files written to a temporary folder,
 * then compares the printed text and the status with fixed expectations. The minimal show covers
 * the plain listing and the --timeline option; a file of five bytes covers the failing case.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/showdata/ShowTestUtils.h"

using namespace showtest;

namespace {

// Error output is merged into the returned text. The status is what pclose gives, a wait status
// rather than a bare exit code, so compare it with 0 only; it is -1 when the pipe can't be opened.
std::string RunShowInfo(const std::string& file, int& status, const std::string& option = "") {
  const std::string command = std::string(SHOWINFO_EXE) + " " + option + " '" + file + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  status = p ? pclose(p) : -1;
  return out;
}

}  // namespace

TEST(ShowInfo, PrintsTheMinimalShow) {
  TempFolder dir;
  showwriter::WriteFile(dir / "minimal.glm", showwriter::MinimalShow().Container().Build());
  int status = 0;
  const std::string out = RunShowInfo((dir / "minimal.glm").string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "minorversion 33\nGlmVersion fixture-1\nslides 3\n"
            "item Project.glm\nitem red.jpg\nitem green.png\nitem tone.wav\n");
  showwriter::WriteFile(dir / "five.glm", B("12345"));
  RunShowInfo((dir / "five.glm").string(), status);
  EXPECT_NE(status, 0);
}

TEST(ShowInfo, PrintsTheTimeline) {
  TempFolder dir;
  showwriter::WriteFile(dir / "minimal.glm", showwriter::MinimalShow().Container().Build());
  int status = 0;
  const std::string out = RunShowInfo((dir / "minimal.glm").string(), status, "--timeline");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "slide 0 0 3000 0 1000\nslide 1 3000 6000 1000 0\nslide 2 6000 9000 0 0\nlength 9000\n");
}
