/*
 * Runs the show-making program as a child process through the shell and judges it by its exit
 * status and by what it leaves on disk. Each test works in a temporary folder of its own and
 * passes every path through Quote. It then reads back either a container's index, through
 * PlainIndex, or the text of Project.glm in a project folder. Status 0 means the show was written,
 * 2 that the arguments were refused, and 1 that a file could not be read or written. The checks
 * search for pieces of text, so lines they don't name may change freely.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/tools/ShowTestSupport.h"

namespace {

// The arguments reach the shell as they stand, so callers quote whatever holds spaces or
// parentheses. Both output streams are dropped. A status that is no normal exit, including the -1
// of a failed std::system, comes back as -1 and so matches none of the expected 0, 1 or 2.
int RunMakeShow(const std::string& args) {
  const std::string cmd = std::string("'") + MAKE_SHOW_EXE + "' " + args + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters literal; the path itself must hold no single
// quote.
std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Checks the four items of the minimal show in an index text. An empty method skips the count, for
// containers whose items each keep a method of their own.
void ExpectMinimalItems(const std::string& index, const std::string& method) {
  // The section header must be followed at once by its _ps line, so a name that merely occurs
  // elsewhere in the index does not pass.
  for (const char* name : {"Project.glm", "red.jpg", "green.png", "tone.wav"})
    EXPECT_NE(index.find("[" + std::string(name) + "]\r\n_ps="), std::string::npos) << name;
  if (!method.empty()) {
    size_t count = 0;
    // The search result is stored in at before the test, so a miss ends the loop. Stepping on by
    // one keeps the next search from finding the same match again.
    for (size_t at = 0; (at = index.find("_pm=" + method + "\r\n", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 4u);
  }
}

TEST(MakeShow, WritesTheMinimalShowContainer) {
  showtest::TempFolder temp;
  const auto out = temp.path() / "demo.glmav";
  ASSERT_EQ(RunMakeShow("minimal --out " + Quote(out)), 0);
  const showtest::Bytes file = showtest::ReadFileBytes(out);
  // Makes sure there is something to look at before the tail and the index are read.
  ASSERT_GT(file.size(), 12u);
  // A container standing alone ends with this marker, in its last four bytes.
  EXPECT_EQ(showtest::Tail(file, 4, 4), ".dne");
  const auto index = showtest::PlainIndex(file);
  ASSERT_EQ(index.rc, Z_STREAM_END);
  ExpectMinimalItems(index.text, "");
  // Position 0 means the project is the first item stored, at the very start of the container.
  EXPECT_NE(index.text.find("[Project.glm]\r\n_ps=0\r\n"), std::string::npos);
}

// The output is the player's bytes, then the container, then an 8-byte length.
TEST(MakeShow, AppendsToAFileWithTheMethodAsked) {
  showtest::TempFolder temp;
  const auto exe = temp.path() / "player.bin";
  const auto out = temp.path() / "player-with-show.bin";
  {
    // The inner block closes the stream, which flushes the 777 bytes before the child process
    // reads the file.
    std::ofstream f(exe, std::ios::binary);
    f << std::string(777, 'P');
  }
  ASSERT_EQ(RunMakeShow("minimal --appended-to " + Quote(exe) + " --method 2 --out " + Quote(out)), 0);
  const showtest::Bytes file = showtest::ReadFileBytes(out);
  ASSERT_GT(file.size(), 777u + 20);
  // The player's own bytes must come through unchanged at the front.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 777), std::string(777, 'P'));
  // The 8-byte length now follows the container, so its end marker starts 12 bytes from the end
  // instead of 4.
  EXPECT_EQ(showtest::Tail(file, 12, 4), ".dne");
  // The length counts the container alone: the file less the 8 bytes of the number itself and the
  // 777 of the player.
  EXPECT_EQ(showtest::ReadInt64(file, file.size() - 8), int64_t(file.size() - 8 - 777));
  // Cutting off the player and the trailing length leaves the same layout as a container written
  // on its own.
  const auto index = showtest::PlainIndex(std::span(file).subspan(777, file.size() - 777 - 8));
  ASSERT_EQ(index.rc, Z_STREAM_END);
  ExpectMinimalItems(index.text, "2");
}

TEST(MakeShow, WritesAProjectFolder) {
  showtest::TempFolder temp;
  // No --out here: a project folder is a target in its own right, and the program creates the
  // folder itself.
  ASSERT_EQ(RunMakeShow("minimal --project-dir " + Quote(temp.path() / "p")), 0);
  for (const char* name : {"Project.glm", "red.jpg", "green.png", "tone.wav"})
    EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / "p" / name)) << name;
}

TEST(MakeShow, WritesTheScenarioShowsWithTheirOptions) {
  showtest::TempFolder temp;
  const auto rgb = temp.path() / "rgb";
  // The inner single quotes are for the shell: they hold the caption together across its space and
  // keep the parentheses of the action literal.
  ASSERT_EQ(RunMakeShow("rgb --project-dir " + Quote(rgb) +
                        " --set opt_repeat=repeat --set opt_scr_caption='A b' --set opt_new=1"
                        " --action 'openwebsite(www.example.org)' --nav-skin"),
            0);
  const std::string project = showtest::ToString(showtest::ReadFileBytes(rgb / "Project.glm"));
  // A key set replaces the show's own; a new key is added.
  for (const char* line : {"opt_repeat=repeat\r\n", "opt_scr_caption=A b\r\n", "opt_new=1\r\n", "opt_fcp=1\r\n",
                           "opt_withoutborder=1\r\n", "Action=openwebsite(www.example.org)\r\n"})
    EXPECT_NE(project.find(line), std::string::npos) << line;
  // The new value must take the place of the old line; a second line with the same key would fail
  // here.
  EXPECT_EQ(project.find("opt_repeat=stop"), std::string::npos);
  size_t actions = 0;
  for (size_t at = 0; (at = project.find("Action=openwebsite", at)) != std::string::npos; ++at) ++actions;
  // One action for each of the three slides.
  EXPECT_EQ(actions, 3u);
  for (const char* name : {"solid1.png", "solid2.png", "solid3.png", "skins/nav/skin.ini", "skins/nav/forward.png",
                           "skins/nav/exit.png", "skins/nav/bar.png"})
    EXPECT_TRUE(std::filesystem::is_regular_file(rgb / name)) << name;

  const auto second = temp.path() / "second.glmav";
  ASSERT_EQ(RunMakeShow("second --out " + Quote(second)), 0);
  const auto index = showtest::PlainIndex(showtest::ReadFileBytes(second));
  ASSERT_EQ(index.rc, Z_STREAM_END);
  EXPECT_NE(index.text.find("[solid1.png]"), std::string::npos);

  // Slides of another length: the show's slide ends move with them.
  for (const char* show : {"second", "rgb"}) {
    const auto dir = temp.path() / (std::string(show) + "-short");
    // Slides of 300 ms put the first slide's end at 300.
    ASSERT_EQ(RunMakeShow(std::string(show) + " --slide-ms 300 --project-dir " + Quote(dir)), 0) << show;
    const std::string text = showtest::ToString(showtest::ReadFileBytes(dir / "Project.glm"));
    // The line end in the searched text matters: without it, 300 would also match the start of
    // 3000.
    EXPECT_NE(text.find("opt_synchpos1=300\r\n"), std::string::npos) << show;
    EXPECT_EQ(text.find("opt_synchpos1=3000"), std::string::npos) << show;
  }
}

TEST(MakeShow, WritesAPhotoShowOfTheSlidesAsked) {
  showtest::TempFolder temp;
  const auto dir = temp.path() / "photo";
  // Four slides of 500 ms each, so the last one ends at 4 * 500 = 2000.
  ASSERT_EQ(RunMakeShow("photo --slides 4 --slide-ms 500 --project-dir " + Quote(dir)), 0);
  const std::string text = showtest::ToString(showtest::ReadFileBytes(dir / "Project.glm"));
  for (const char* line : {"opt_scr_full=1\r\n", "opt_scr_width=1920\r\n", "opt_scr_height=1080\r\n",
                           "opt_synchpos4=2000\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // No fifth slide end may appear, which pins the number of slides from above.
  EXPECT_EQ(text.find("opt_synchpos5="), std::string::npos);
  // Every slide shows the one picture, stored once.
  const showtest::Bytes jpeg = showtest::ReadFileBytes(dir / "photo.jpg");
  // Guards the two indexed reads below, which look for the marker FF D8 that starts a JPEG.
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);

  // Transitions in turn, each as long as its slide (the loader's tests read
  // them as kinds).
  const auto faded = temp.path() / "faded";
  ASSERT_EQ(RunMakeShow("photo --slides 4 --slide-ms 500 --transitions dissolve,push,circle --project-dir " +
                        Quote(faded)),
            0);
  const std::string project = showtest::ToString(showtest::ReadFileBytes(faded / "Project.glm"));
  // The position carries over from one search to the next, so the references must appear in this
  // order. Three transitions over four slides wrap round, and the fourth slide gets dissolve
  // again.
  size_t at = 0;
  for (const char* ref : {"ref=dissolve\r\n  time=500\r\n", "ref=push\r\n  time=500\r\n", "ref=circle\r\n  time=500\r\n",
                          "ref=dissolve\r\n  time=500\r\n"}) {
    at = project.find(ref, at);
    ASSERT_NE(at, std::string::npos) << ref;
    // Moves past the match; otherwise a repeated reference could be satisfied by the one already
    // found.
    ++at;
  }

  // Cuts between transitions of a length of their own.
  const auto cut = temp.path() / "cut";
  // 200 ms differs from the slide length of 500, so a transition that still took its slide's
  // length would show.
  ASSERT_EQ(RunMakeShow("photo --slides 4 --slide-ms 500 --transitions cut,dissolve --transition-ms 200 "
                        "--project-dir " +
                        Quote(cut)),
            0);
  const std::string cuts = showtest::ToString(showtest::ReadFileBytes(cut / "Project.glm"));
  at = 0;
  for (const char* ref : {"ref=quick\r\n", "ref=dissolve\r\n  time=200\r\n", "ref=quick\r\n",
                          "ref=dissolve\r\n  time=200\r\n"}) {
    at = cuts.find(ref, at);
    ASSERT_NE(at, std::string::npos) << ref;
    ++at;
  }
  // A cut is written as a bare reference, with no time line after it.
  EXPECT_EQ(cuts.find("ref=quick\r\n  time="), std::string::npos);
}

// Width and height from a JPEG's first start-of-frame segment; (0, 0) when
// there is none.
std::pair<int, int> JpegSize(const showtest::Bytes& jpeg) {
  // Starts after the two bytes of the start marker; the bound keeps i + 8 inside the data. After
  // FF C0 or FF C2 come a 2-byte length and a precision byte, then height at i + 5 and width at i
  // + 7, both big-endian. The bytes 00 30 00 40 there give {64, 48}.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
      return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
  return {0, 0};
}

TEST(MakeShow, WritesPhotoPicturesOfTheSizeAndNumberAsked) {
  showtest::TempFolder temp;
  const auto dir = temp.path() / "photos";
  // Three slides over two pictures must use them as 1, 2, 1.
  ASSERT_EQ(RunMakeShow("photo --slides 3 --size 64x48 --pictures 2 --project-dir " + Quote(dir)), 0);
  const std::string text = showtest::ToString(showtest::ReadFileBytes(dir / "Project.glm"));
  // The slides show the pictures in turn.
  const size_t one = text.find("photo1.jpg"), two = text.find("photo2.jpg", one), again = text.find("photo1.jpg", two);
  EXPECT_NE(one, std::string::npos);
  EXPECT_NE(two, std::string::npos);
  EXPECT_NE(again, std::string::npos);
  // With several pictures the numbered names replace the plain one.
  EXPECT_FALSE(std::filesystem::exists(dir / "photo.jpg"));
  const showtest::Bytes first = showtest::ReadFileBytes(dir / "photo1.jpg");
  const showtest::Bytes second = showtest::ReadFileBytes(dir / "photo2.jpg");
  EXPECT_EQ(JpegSize(first), (std::pair<int, int>{64, 48}));
  EXPECT_EQ(JpegSize(second), (std::pair<int, int>{64, 48}));
  // Same size, yet the two pictures must differ in content.
  EXPECT_NE(first, second);

  // One picture keeps the single orange photo.jpg, at the size asked.
  const auto single = temp.path() / "single";
  ASSERT_EQ(RunMakeShow("photo --size 30x20 --project-dir " + Quote(single)), 0);
  EXPECT_EQ(JpegSize(showtest::ReadFileBytes(single / "photo.jpg")), (std::pair<int, int>{30, 20}));

  // PNGs instead, named alike, cut by their brightness with --mask.
  const auto pngs = temp.path() / "pngs";
  ASSERT_EQ(RunMakeShow("photo --png --mask --slides 2 --size 30x20 --pictures 2 --project-dir " + Quote(pngs)), 0);
  const std::string masked = showtest::ToString(showtest::ReadFileBytes(pngs / "Project.glm"));
  EXPECT_NE(masked.find("photo2.png"), std::string::npos);
  EXPECT_NE(masked.find("RestoreAlpha=1"), std::string::npos);
  // This looks at the first run's project, made without --mask, to show that the key comes only
  // with the option.
  EXPECT_EQ(text.find("RestoreAlpha"), std::string::npos);
  for (const char* name : {"photo1.png", "photo2.png"}) {
    const showtest::Bytes png = showtest::ReadFileBytes(pngs / name);
    // A PNG has an 8-byte signature and a 4-byte chunk length, so the first chunk's type is at 12,
    // its width at 16 to 19 and its height at 20 to 23. Both sizes are below 256, so the lowest
    // byte of each is enough.
    ASSERT_GT(png.size(), 24u) << name;
    EXPECT_EQ(showtest::ToString(showtest::Bytes(png.begin() + 12, png.begin() + 16)), "IHDR") << name;
    EXPECT_EQ(png[19], 30) << name;  // width and height, big-endian
    EXPECT_EQ(png[23], 20) << name;
  }
}

TEST(MakeShow, RefusesBadArguments) {
  showtest::TempFolder temp;
  // Begins with a space so that it can be glued to the end of any command.
  const std::string out = " --out " + Quote(temp.path() / "x");
  // Covers missing values, unknown names, malformed numbers, values out of range (10001 slides, a
  // side of 16385, 65 pictures) and options given to a show that doesn't take them. A transition
  // of 501 ms is refused on a slide of 500. The case with the absent file y also lacks --out, and
  // still counts as a bad argument.
  const std::string cases[] = {"",
                               "minimal",
                               "other" + out,
                               "minimal --method x" + out,
                               "minimal --appended-to " + Quote(temp.path() / "y"),
                               "minimal --out",
                               "minimal --bogus" + out,
                               "second --action exit" + out,
                               "rgb --set =1" + out,
                               "rgb --set opt_repeat" + out,
                               "rgb --action",
                               "rgb --slide-ms 0" + out,
                               "rgb --slide-ms 1x" + out,
                               "second --slide-ms" + out,
                               "minimal --slide-ms 300" + out,
                               "rgb --slides 2" + out,
                               "photo --slides 0" + out,
                               "photo --slides 10001" + out,
                               "photo --slides" + out,
                               "photo --transitions" + out,
                               "photo --transitions wipe" + out,
                               "photo --transition-ms 100" + out,
                               "photo --transitions cut --transition-ms 0" + out,
                               "photo --transitions cut --slide-ms 500 --transition-ms 501" + out,
                               "rgb --transitions dissolve" + out,
                               "photo --size 0x10" + out,
                               "photo --size 10" + out,
                               "photo --size 10x" + out,
                               "photo --size 16385x10" + out,
                               "photo --pictures 0" + out,
                               "photo --pictures 65" + out,
                               "rgb --size 10x10" + out,
                               "rgb --pictures 2" + out,
                               "rgb --png" + out,
                               "rgb --mask" + out};
  for (const std::string& args : cases)
    EXPECT_EQ(RunMakeShow(args), 2) << args;
  // The arguments are well formed here but the file to append to does not exist, which is status 1
  // rather than 2.
  EXPECT_EQ(RunMakeShow("minimal --appended-to " + Quote(temp.path() / "missing") + out), 1);
  // Every run above that names an output names this one, so a single check shows that none of them
  // left a file behind.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "x"));
}

// A show it cannot write says where and why, with status 1: a folder that
// is not there, a folder where the file would go.
TEST(MakeShow, SaysWhyItCannotWrite) {
  showtest::TempFolder temp;
  // A folder under the output's own name makes opening it for writing fail even though its parent
  // exists.
  std::filesystem::create_directory(temp.path() / "taken.glmav");
  // The reasons are the system's own error texts, so the match depends on their wording and
  // language.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {temp.path() / "missing" / "x.glmav", "No such file or directory"},
      {temp.path() / "taken.glmav", "Is a directory"}};
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path.string());
    const std::filesystem::path err = temp.path() / "err.txt";
    // Built by hand rather than with RunMakeShow, because the error stream has to be kept in a
    // file. Each case overwrites the one before.
    const std::string cmd =
        std::string("'") + MAKE_SHOW_EXE + "' rgb --out " + Quote(path) + " >/dev/null 2>" + Quote(err);
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = showtest::ToString(showtest::ReadFileBytes(err));
    // The message gives the path as it was passed, without the shell's quotes, then the reason in
    // brackets.
    EXPECT_NE(said.find("cannot write " + path.string() + " (" + why + ")"), std::string::npos) << said;
  }
}

}  // namespace
