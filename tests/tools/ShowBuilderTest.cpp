/*
 * Builds shows in memory with ShowBuilder and checks the three forms they take: the project text,
 * the packed container and a project folder on disk. The minimal show serves as the reference: its
 * whole text is listed here and compared both directly and after unpacking from the container.
 * Other tests look for whole sections of text, so the order of the lines inside a section counts.
 * Generated ids run from a fixed start, which makes the output repeatable and the exact comparison
 * possible.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "tests/tools/ShowTestSupport.h"
#include "tools/showwriter/swMedia.h"
#include "tools/showwriter/swShow.h"

namespace {

using namespace showwriter;

// The minimal show's project, line by line.
const char* const kMinimalProject[] = {
    "[Main]",
    "GlmVersion=fixture-1",
    "minorversion=33",
    "opt_scr_width=640",
    "opt_scr_height=360",
    "opt_scr_full=0",
    "opt_withoutborder=0",
    "opt_repeat=close",
    "opt_bstyle=1",
    "opt_bcolor=0",
    "object TheEffect:AnEffect",
    "  time=1000",
    "  object Fade:dissolve",
    "    stdidx=2",
    "    checked=1",
    "  end",
    "end",
    "object Music:TMusic",
    "  music_disable=0",
    "  object Options:TMusicOptions",
    "    IsRepeat=0",
    "  end",
    "  object Track1:TMusicTrack",
    "    IsMute=0",
    "    object Tone:TMusicItem",
    "      GUID={5F0C2A1E-0000-4000-8000-000000000001}",
    "      FileName=tone.wav",
    "      StartTime=0",
    "      Duration=9000",
    "      CrossMode=2",
    "      Volume=100",
    "      FadeIn=0",
    "      FadeOut=500",
    "    end",
    "  end",
    "end",
    "[Times]",
    "opt_slidescount=3",
    "opt_synchpos1=3000",
    "opt_synchpos2=6000",
    "opt_synchpos3=9000",
    "[Slide1]",
    "object TheEffect:AnEffect",
    "  ref=quick",
    "end",
    "object Container:Root",
    "  object Photo1:Image",
    "    GUID={5F0C2A1E-0000-4000-8000-000000000002}",
    "    ImageName=red.jpg",
    "    ImageIndex=0",
    "  end",
    "end",
    "[Slide2]",
    "object TheEffect:AnEffect",
    "  ref=Fade",
    "  time=1000",
    "end",
    "object Container:Root",
    "  object Photo2:Image",
    "    GUID={5F0C2A1E-0000-4000-8000-000000000003}",
    "    ImageName=green.png",
    "  end",
    "  object Caption:Text",
    "    GUID={5F0C2A1E-0000-4000-8000-000000000004}",
    "    Text=\"Hello\"",
    "    FontName=DejaVu Sans",
    "    TextColor=255,255,0",
    "    object K0:KeyPoint",
    "      Time=0",
    "      grps=255",
    "      Position=0,60",
    "      ScaleX=10",
    "      ScaleY=10",
    "    end",
    "  end",
    "end",
    "[Slide3]",
    "object TheEffect:AnEffect",
    "  ref=quick",
    "end",
    "object Container:Root",
    "end",
};

// The project text starts with a UTF-8 byte order mark, and every line, the last one too, ends
// with CR LF.
std::string Lines(std::span<const char* const> lines) {
  std::string out = "\xEF\xBB\xBF";
  for (const char* line : lines) out += std::string(line) + "\r\n";
  return out;
}

TEST(ShowBuilder, MinimalShowProjectIsExactlyTheDocumentedText) {
  // Compares the whole text, so a key added, moved or renumbered in the minimal show has to be
  // changed in the list above as well.
  EXPECT_EQ(MinimalShow().Project().ToText(), Lines(kMinimalProject));
}

TEST(ShowBuilder, SolidSlideShowsForTheScenarios) {
  // One expected show: a colour for each slide, and the action shared by all its slides, empty if
  // they have none.
  struct Case {
    ShowBuilder show;
    std::vector<Rgba> colours;
    std::string action;
  };
  Case cases[] = {{RgbShow(), {Rgba{255, 0, 0}, Rgba{0, 255, 0}, Rgba{0, 0, 255}}, ""},
                  {RgbShow("print"), {Rgba{255, 0, 0}, Rgba{0, 255, 0}, Rgba{0, 0, 255}}, "print"},
                  {SecondShow(), {Rgba{255, 0, 255}}, "exit"}};
  for (Case& c : cases) {
    const std::string text = c.show.Project().ToText();
    EXPECT_NE(text.find("opt_repeat=stop\r\n"), std::string::npos);
    EXPECT_NE(text.find("opt_withoutborder=1\r\n"), std::string::npos);
    // Also guards the loop below, which indexes the files by slide.
    ASSERT_EQ(c.show.files().size(), c.colours.size());
    for (size_t i = 0; i < c.colours.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      // Each slide ends 3000 ms after the one before, its picture a solid
      // 16:9 PNG filling the 640 x 360 slide.
      EXPECT_NE(text.find("opt_synchpos" + n + "=" + std::to_string(3000 * (i + 1)) + "\r\n"), std::string::npos) << n;
      EXPECT_EQ(c.show.files()[i].name, "solid" + n + ".png");
      // Compares encoded bytes, so it relies on MakePng giving the same bytes for the same
      // picture.
      EXPECT_EQ(c.show.files()[i].data, MakePng(Picture::Solid(64, 36, c.colours[i])));
    }
    size_t actions = 0;
    for (size_t at = 0; (at = text.find("Action=", at)) != std::string::npos; ++at) ++actions;
    // Counts every Action line in the text, so one outside the slides would fail here too.
    EXPECT_EQ(actions, c.action.empty() ? 0 : c.colours.size());
    if (!c.action.empty()) {
      EXPECT_NE(text.find("Action=" + c.action + "\r\n"), std::string::npos);
    }
  }
  // One action a slide, the last one for the slides past the list.
  const std::string text = RgbShow(std::vector<std::string>{"runapp(\"a\")", "print"}).Project().ToText();
  const size_t first = text.find("Action=runapp(\"a\")\r\n"), second = text.find("Action=print\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // Searching from just past the second slide's match finds the repeat on the third.
  EXPECT_NE(text.find("Action=print\r\n", second + 1), std::string::npos);
}

TEST(ShowBuilder, MinimalShowContainerHoldsProjectAndMedia) {
  const ShowBuilder show = MinimalShow();
  const Bytes file = show.Container().Build();
  EXPECT_EQ(MinimalShow().Container().Build(), file) << "the same show gives the same bytes";
  const auto index = showtest::PlainIndex(file);
  ASSERT_EQ(index.rc, Z_STREAM_END);

  // Each item: its section, where it is, its method; the stored bytes
  // unpack to the file the builder holds.
  const std::regex item(R"(\[([^\]]+)\]\r\n_ps=(\d+)\r\n_sz=(\d+)\r\n_pm=(\d+)\r\n)");
  std::vector<std::string> names;
  // The iterator and its matches point into index.text, which therefore has to outlive the loop.
  for (std::sregex_iterator it(index.text.begin(), index.text.end(), item), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const size_t ps = std::stoul((*it)[2]), sz = std::stoul((*it)[3]);
    const int pm = std::stoi((*it)[4]);
    names.push_back(name + ":" + std::to_string(pm));
    // Must hold before the span is taken, as subspan does not check its range.
    ASSERT_LE(ps + sz, file.size());
    const std::span<const uint8_t> stored = std::span(file).subspan(ps, sz);
    // Method 1 is a raw deflate stream; the other items here have method 0 and are stored as they
    // are.
    const std::string plain =
        pm == 1 ? showtest::InflateRaw(stored).text : showtest::ToString(stored);
    if (name == "Project.glm") {
      EXPECT_EQ(plain, Lines(kMinimalProject));
    } else {
      for (const ShowFile& f : show.files()) {
        if (f.name == name) {
          EXPECT_EQ(plain, showtest::ToString(f.data)) << name;
        }
      }
    }
  }
  // Fixes both the order of the items and their methods: the pictures, already compressed, are
  // stored plainly, while the text and the WAV are deflated.
  EXPECT_EQ(names, (std::vector<std::string>{"Project.glm:1", "red.jpg:0", "green.png:0", "tone.wav:1"}));

  // A method given for the whole container replaces every item's own.
  const auto ciphered = showtest::PlainIndex(show.Container(2).Build()).text;
  size_t count = 0;
  for (size_t at = 0; (at = ciphered.find("_pm=2\r\n", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 4u);
}

TEST(ShowBuilder, WritesPathModifiersMapsClipsAndIdentity) {
  // The number given here becomes the first group of each generated id, and the last group counts
  // up as objects are added. The clip, the box and the video get 1, 2 and 3, so a new object put
  // in before them changes the expected text.
  ShowBuilder show(0x12345678);
  show.AddPathModifier(true, "/media/shows", "%media%");
  show.AddPathModifier(false, "/data", "%data%");
  show.SetStorePaths("/a|/b");
  show.MapFile("photo.jpg", "media\\photo 2.jpg");
  show.SetRotation("IMG_1.JPG", 6);
  show.AddVideoClip("Clip1", "clip.mp4", 4000, 1);
  // The boxes and texts go in through this reference to the slide, so it must stay valid until the
  // last of them is added.
  ShowBuilder::Slide& slide = show.AddSlide(5000, "default");
  show.AddBox(*slide.root, "Box1", 100, 50, "255,0,0");
  show.AddVideo(*slide.root, "Video1", "clip.mp4", 4000);
  // In the text a backslash is doubled and a line break becomes \n, while the tab is dropped:
  // "three", tab, "x" comes out as "threex".
  show.AddText(*slide.root, "T", "one\\two\nthree\tx", "DejaVu Sans", "0,0,0");
  // The time is where the slide ends on the show's clock, so it can't lie before the 5000 of the
  // slide already there. The count of 1 expected below shows that the refused slide left nothing
  // behind.
  EXPECT_THROW(show.AddSlide(4999), std::invalid_argument);
  const std::string text = show.Project().ToText();

  for (const char* part : {
           "[PathModifiers]\r\nCount=2\r\nDef0=1\r\nPath0=/media/shows\r\nEnv0=%media%\r\n"
           "Def1=0\r\nPath1=/data\r\nEnv1=%data%\r\nstorepaths=/a|/b\r\n",
           "[FileMap]\r\n;\"photo.jpg\"=\"media\\photo 2.jpg\"\r\n",
           "[RotationState]\r\n;\"IMG_1.JPG\"=6\r\n",
           "[Tracks]\r\nobject Clip1:VideoClip\r\n  ClipGUID={12345678-0000-4000-8000-000000000001}\r\n"
           "  FileName=clip.mp4\r\n  Duration=4000\r\n  StartVideoTime=0\r\n  StartGLMTime=0\r\n"
           "  FPSMultiplier=1\r\n  Mute=0\r\n  StartSlideIdx=1\r\n  LoadFromDisk=0\r\n"
           "  ClipCaption=Clip1\r\n  MasterID=\r\nend\r\n",
           "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n",
           "  object Box1:Box\r\n    GUID={12345678-0000-4000-8000-000000000002}\r\n"
           "    Size=100,50\r\n    FillMode=Solid\r\n    Color1=255,0,0\r\n  end\r\n",
           "  object Video1:Video\r\n    GUID={12345678-0000-4000-8000-000000000003}\r\n"
           "    FileName=clip.mp4\r\n    Duration=4000\r\n",
           "    Text=\"one\\\\two\\nthreex\"\r\n",
       })
    EXPECT_NE(text.find(part), std::string::npos) << part;

  show.SetExeGuid("{AB}\xC3\xA4");
  // Setting the id adds a file at the end of the list. It holds the length as 4 bytes, lowest
  // first, then the text in UTF-16 little-endian. The length counts characters, not UTF-8 bytes:
  // the last one is C3 A4 on input and E4 00 here, which makes 5.
  const Bytes exe = show.files().back().data;
  EXPECT_EQ(exe, (Bytes{5, 0, 0, 0, '{', 0, 'A', 0, 'B', 0, '}', 0, 0xE4, 0}));
}

TEST(ShowBuilder, GuidsAreBracedUpperCaseHexAndUnique) {
  GuidSource guids(0xABCDEF01);
  const std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  const std::string a = guids.Next(), b = guids.Next();
  // 32 digits, 4 dashes and 2 braces.
  EXPECT_EQ(a.size(), 38u);
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  // Only the last group differs from the first id; the start value fills the first group.
  EXPECT_EQ(b, "{ABCDEF01-0000-4000-8000-000000000002}");
}

TEST(ShowBuilder, ProjectFolderNamesFilesByAbsolutePath) {
  showtest::TempFolder temp;
  const std::filesystem::path dir = temp.path() / "show";
  const ShowBuilder show = MinimalShow();
  show.WriteProjectDir(dir);

  // Joining an empty name adds the separator at the end, so a file name can simply be appended.
  const std::string base = (std::filesystem::absolute(dir) / "").string();
  const std::string project = showtest::ToString(showtest::ReadFileBytes(dir / "Project.glm"));
  // A reverse search limited to position 0 succeeds only if the text starts with this.
  EXPECT_EQ(project.rfind("\xEF\xBB\xBF[Main]\r\n", 0), 0u);
  // File names gain the folder's path, and an opt_exefn line that the plain project text lacks is
  // added. The transition's reference stays as it was, since it names an object and not a file.
  for (const std::string& part : {"opt_exefn=" + base + "vesperine\r\n",
                                 "    ImageName=" + base + "red.jpg\r\n",
                                 "    ImageName=" + base + "green.png\r\n",
                                 "      FileName=" + base + "tone.wav\r\n", std::string("ref=Fade\r\n")})
    EXPECT_NE(project.find(part), std::string::npos) << part;
  // Only the project text is rewritten; the media files are the builder's bytes unchanged.
  for (const ShowFile& f : show.files()) EXPECT_EQ(showtest::ReadFileBytes(dir / f.name), f.data) << f.name;
}

}  // namespace
