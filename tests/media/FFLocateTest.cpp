// Finding and loading the media libraries: one attempt per failing folder,
// the search over the built-in archive (a resource added by the test, a fake
// unpacker) and the system's libraries, its trace lines, a missing entry
// point caught by the search, and the exclusive-mode choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/kxFileUtils.h"
#include "foundation/ini/kvIni.h"
#include "foundation/log/kvLog.h"
#include "platform/dynlib/osDynLib.h"
#include "platform/kernel/text/osText.h"
#include "platform/resources/osResources.h"
#include "platform/window/osWindow.h"
#include "render3d/d3d9/DXDev3D.h"
#include "showdata/loader/kvGlmLoader2.h"
#include "showdata/support/kvTempManager.h"
#include "tests/common/TempFolder.h"
#include "tests/media/MediaLibraries.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const String& s) { return os::Utf16ToUtf8(s); }
String U(const std::string& s) { return os::Utf8ToUtf16(s); }

// Every library name the loader asked for; nothing is refused.
std::vector<std::string> gLoads;
bool RecordLoads(os::LPCWSTR name) {
  gLoads.push_back(U8(name));
  return false;
}
bool HideOpen2(const char* name) { return std::string(name) == "avcodec_open2"; }

// The fake unpacker: records its call and the archive's bytes, and writes
// two files that are no libraries.
struct UnzipCall {
  String Archive;
  String Folder;
  std::string Bytes;
};
std::vector<UnzipCall> gUnzips;
void FakeUnzip(const String& Archive, const String& Folder) {
  gUnzips.push_back({Archive, Folder, testfs::ReadFile(U8(Archive))});
  testfs::WriteFile(U8(Folder) + "libavutil.so.57", "not a library");
  testfs::WriteFile(U8(Folder) + "libswscale.so.6", "not a library either");
}

std::vector<String> gLogged;
class TRecordLog : public TLog {
  KV_CLASS(TRecordLog)
  void WriteRaw(const String& Line) override { gLogged.push_back(Line); }
};

const std::string kArchiveBytes = std::string("PK\x03\x04", 4) + "the archive's bytes";

// TMPDIR points at a fresh folder, so the temporary folders the search makes
// can be seen; every fake and the module state are undone at the end.
class FFLocate : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetMediaLibraries();
    DoneTempManager();
    gLoads.clear();
    gUnzips.clear();
    gLogged.clear();
    FFUnzipArchive = FakeUnzip;
  }
  void TearDown() override {
    os::test::SetDynLibFake(nullptr, nullptr);
    os::test::RemoveAddedResources();
    os::test::ClearCompositionFake();
    FFUnzipArchive = SavedUnzip;
    AllowExclusiveFullScreen = true;
    SetLog(nullptr);
    DoneTempManager();
    ForgetMediaLibraries();
  }

  void AddArchive() {
    os::test::AddResource(u"RCDATA", u"LIBAVLITE",
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kArchiveBytes.data()),
                                                   kArchiveBytes.size()));
  }
  std::string TempRootPath() const { return Tmp / ("KORVEL_TEMP_ROOT1-" + std::to_string(::geteuid())); }

  TFFUnzipProc SavedUnzip = FFUnzipArchive;
  testfs::TempFolder Tmp{"vsp_fflocate"};
  testfs::ScopedEnv TmpDir{"TMPDIR", Tmp.Path().c_str()};
  testfs::ScopedEnv Temp{"TEMP", nullptr};
  testfs::ScopedEnv TmpVar{"TMP", nullptr};
};

TEST_F(FFLocate, FailingFolderIsTriedOnce) {
  testfs::TempFolder empty{"vsp_fflibs"};
  os::test::SetDynLibFake(RecordLoads, nullptr);
  FFMpegLibraryFolder = U(empty.Path());
  EXPECT_FALSE(InitFFMpeg());
  // The first library, with one separator between folder and name.
  ASSERT_EQ(gLoads.size(), 1u);
  EXPECT_EQ(gLoads[0], empty.Path() + "/libavutil.so.57");
  EXPECT_FALSE(InitFFMpeg());
  EXPECT_EQ(gLoads.size(), 1u);
  // The system's libraries are another folder: they are tried.
  FFMpegLibraryFolder.clear();
  EXPECT_TRUE(InitFFMpeg());
  EXPECT_EQ(gLoads[1], "libavutil.so.57");
}

TEST_F(FFLocate, ArchiveIsUnpackedThenTheSystemLoads) {
  AddArchive();
  os::test::SetDynLibFake(RecordLoads, nullptr);
  FFMpegTimingTrace = true;
  ::testing::internal::CaptureStderr();
  LocateFFMpegLibraries(nullptr);
  const std::string trace = ::testing::internal::GetCapturedStderr();

  // The archive went to a new temporary folder and was unpacked there.
  ASSERT_EQ(gUnzips.size(), 1u);
  const String folder = gUnzips[0].Folder;
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'/');
  EXPECT_EQ(fs::path(U8(folder)).parent_path().parent_path().string(), TempRootPath());
  EXPECT_EQ(gUnzips[0].Archive, folder + u"LibAVLite.zip");
  EXPECT_EQ(gUnzips[0].Bytes, kArchiveBytes);
  EXPECT_EQ(testfs::ReadFile(U8(folder) + "LibAVLite.zip"), kArchiveBytes);
  // Loading from it failed at its first library; the system's loaded.
  ASSERT_GE(gLoads.size(), 2u);
  EXPECT_EQ(gLoads[0], U8(folder) + "libavutil.so.57");
  EXPECT_EQ(gLoads[1], "libavutil.so.57");
  EXPECT_TRUE(FFMpegLoaded);
  EXPECT_EQ(FFMpegLocatedFolder, u"System");
  EXPECT_NE(trace.find("Unpack dll time "), std::string::npos) << trace;
  EXPECT_NE(trace.find("FFMpeg Inited from : System\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("WinResources"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Full load dll time "), std::string::npos) << trace;

  // Once found, the search does nothing.
  const size_t loads = gLoads.size();
  ::testing::internal::CaptureStderr();
  LocateFFMpegLibraries(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(gUnzips.size(), 1u);
  EXPECT_EQ(gLoads.size(), loads);
}

TEST_F(FFLocate, WithoutTheArchiveNoTemporaryFolderIsMade) {
  ::testing::internal::CaptureStderr();
  LocateFFMpegLibraries(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no trace asked for
  EXPECT_TRUE(gUnzips.empty());
  EXPECT_FALSE(fs::exists(TempRootPath()));
  EXPECT_TRUE(FFMpegLoaded);
  EXPECT_EQ(FFMpegLocatedFolder, u"System");
}

TEST_F(FFLocate, MissingEntryPointIsLoggedAndCountsAsNotLoaded) {
  SetLog(New<TRecordLog>().Detach());
  os::test::SetDynLibFake(RecordLoads, HideOpen2);
  EXPECT_NO_THROW(LocateFFMpegLibraries(nullptr));
  EXPECT_FALSE(FFMpegLoaded);
  EXPECT_TRUE(FFMpegLocatedFolder.empty());
  ASSERT_EQ(gLogged.size(), 1u);
  EXPECT_NE(gLogged[0].find(u"Load function avcodec_open2 error"), String::npos);
  // Nothing more is tried for the same folder.
  const size_t loads = gLoads.size();
  EXPECT_FALSE(InitFFMpeg());
  EXPECT_EQ(gLoads.size(), loads);
}

TEST_F(FFLocate, ExclusiveModeFollowsCompositionAndTheShow) {
  struct Case {
    const char* name;
    bool fake;
    os::HRESULT result;
    os::BOOL enabled;
    int show;  // 0 none, 1 without the option, 2 with "opt_scr_noexclusive" = 1
    bool expected;
  };
  const Case cases[] = {
      {"composition on", false, os::S_OK, os::TRUE, 0, false},
      {"off, no show", true, os::S_OK, os::FALSE, 0, true},
      {"off, show without the option", true, os::S_OK, os::FALSE, 1, true},
      {"off, show asking no exclusive mode", true, os::S_OK, os::FALSE, 2, false},
      {"failing query, no show", true, os::E_FAIL, os::TRUE, 0, true},
      {"failing query, show asking no exclusive mode", true, os::E_FAIL, os::TRUE, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fake)
      os::test::SetCompositionFake(c.result, c.enabled);
    else
      os::test::ClearCompositionFake();
    Ref<TGlmShowLocator> show;
    if (c.show) {
      show = New<TGlmShowLocator>();
      show->Project = TIniFile::Create();
      show->Project->WriteString(u"main", u"title", u"x");
      if (c.show == 2) show->Project->WriteInteger(u"main", u"opt_scr_noexclusive", 1);
    }
    AllowExclusiveFullScreen = !c.expected;
    ChooseExclusiveMode(show.Get());
    EXPECT_EQ(AllowExclusiveFullScreen, c.expected);
    EXPECT_TRUE(FFMpegLocatedFolder.empty());  // the search waits for the first use
  }
}

// Start-up only asks for the search: no library is loaded (nor the archive
// unpacked) until the first media file needs them, and then the whole
// search runs once.
TEST_F(FFLocate, TheSearchWaitsForTheFirstUse) {
  AddArchive();
  os::test::SetDynLibFake(RecordLoads, nullptr);
  ChooseExclusiveMode(nullptr);
  LocateFFMpegLibrariesOnFirstUse();
  EXPECT_TRUE(gLoads.empty());
  EXPECT_TRUE(gUnzips.empty());
  EXPECT_FALSE(FFMpegLoaded);
  EXPECT_TRUE(InitFFMpeg());
  EXPECT_EQ(gUnzips.size(), 1u);
  ASSERT_GE(gLoads.size(), 2u);
  EXPECT_EQ(gLoads[1], "libavutil.so.57");
  EXPECT_EQ(FFMpegLocatedFolder, u"System");
  // Once found, asking again changes nothing.
  const size_t loads = gLoads.size();
  LocateFFMpegLibrariesOnFirstUse();
  EXPECT_TRUE(InitFFMpeg());
  EXPECT_EQ(gLoads.size(), loads);
  EXPECT_EQ(gUnzips.size(), 1u);
}

TEST(FFLocateText, PathsAndNames) {
  String s;
  NormalizePathDelimiters(s, u"a\\b/c");
  EXPECT_EQ(s, u"a/b/c");
  NormalizePathDelimiters(s, u"");
  EXPECT_EQ(s, u"");
  EXPECT_TRUE(SameTextNoCase(u"Clip.MP4", u"clip.mp4"));
  EXPECT_FALSE(SameTextNoCase(u"clip.mp4", u"clip.mp3"));
}

TEST(FFLocateResources, LoadResourceData) {
  uint32_t size = 7;
  EXPECT_EQ(LoadResourceData(u"LIBAVLITE", size, os::RT_RCDATA), nullptr);
  EXPECT_EQ(size, 0u);
  const uint8_t bytes[] = {1, 2, 3};
  os::test::AddResource(u"RCDATA", u"LIBAVLITE", bytes);
  os::test::AddResource(u"RCDATA", u"EMPTYONE", std::span<const uint8_t>());
  const void* data = LoadResourceData(u"libavlite", size, os::RT_RCDATA);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(static_cast<const uint8_t*>(data)[2], 3);
  EXPECT_EQ(LoadResourceData(u"EMPTYONE", size, os::RT_RCDATA), nullptr);
  EXPECT_EQ(size, 0u);
  os::test::RemoveAddedResources();
  EXPECT_EQ(LoadResourceData(u"LIBAVLITE", size, os::RT_RCDATA), nullptr);
}

}  // namespace
