/*
 * Checks how a resource name becomes a file path: names are cut into parts, looked up along a
 * chain of store folders, and redirected by link files. The chain outlives a single call, so the
 * fixture clears it after each test, and tests set their own before resolving. Files are written
 * to a temporary folder, and the expected paths are built from the same folder strings the chain
 * receives.
 */
#include <gtest/gtest.h>

#include "foundation/runtime/kxExceptions.h"
#include "showdata/container/kvGlmUnpack.h"
#include "showdata/loader/kvVirtFileResSys.h"
#include "tests/common/LogCapture.h"
#include "tests/showdata/ShowTestUtils.h"

using namespace showtest;

namespace {

std::string Resolve(std::string_view name) {
  String r;
  ResolveVirtualPath(r, W(name));
  return U(r);
}

// Sorted because directory iteration has no specified order, so two snapshots of an unchanged tree
// compare equal. It holds paths only, so a changed file content does not show.
std::vector<std::string> Listing(const std::filesystem::path& root) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

class StoreFolders : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so no folder chain leaks into the next test.
  void TearDown() override { ClearStorePaths(); }
  TempFolder dir;
  // Must stay declared after dir, whose value these initialisers read.
  std::string first = (dir / "first").string(), second = (dir / "second").string();
};

}  // namespace

TEST(ResFileNames, Cutters) {
  const struct {
    const char* path;
    const char* name;
    const char* pathWith;
    const char* pathWithout;
  } cases[] = {
      {"a\\b\\", "b", "a\\", "a"},
      {"a\\b\\c", "c", "a\\b\\", "a\\b"},
      {"a/b/c", "c", "a/b/", "a/b"},
      {"c", "c", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    String r;
    ExtractResFileName(r, W(c.path));
    EXPECT_EQ(U(r), c.name);
    // With true the separator ending the path is kept: "a/b/c" gives "a/b/", and false gives
    // "a/b". The string is reused, so for "c" the old text must be replaced by an empty one.
    ExtractResFilePath(r, W(c.path), true);
    EXPECT_EQ(U(r), c.pathWith);
    ExtractResFilePath(r, W(c.path), false);
    EXPECT_EQ(U(r), c.pathWithout);
  }
}

TEST_F(StoreFolders, NoChainOnlyNormalisesSeparators) {
  ClearStorePaths();
  EXPECT_EQ(Resolve("Slide Styles\\sub\\a.gif"), "Slide Styles/sub/a.gif");
}

TEST_F(StoreFolders, ReadOnlyAndWritableFirstFolders) {
  dir.Write("second/pic.jpg", "two");
  // Read-only first folder (writable index 1): the second folder has it.
  SetStorePaths({W(first), W(second)}, 1);
  EXPECT_EQ(Resolve("pic.jpg"), second + "/pic.jpg");
  // A file found nowhere still gets a path, in the writable folder: second for index 1, first for
  // index 0 below.
  EXPECT_EQ(Resolve("none.jpg"), second + "/none.jpg");
  // Writable first folder: the second only when it (or a later one) has it.
  SetStorePaths({W(first), W(second)}, 0);
  EXPECT_EQ(Resolve("pic.jpg"), second + "/pic.jpg");
  EXPECT_EQ(Resolve("none.jpg"), first + "/none.jpg");
  dir.Write("first/pic.jpg", "one");
  EXPECT_EQ(Resolve("pic.jpg"), first + "/pic.jpg");
}

TEST_F(StoreFolders, LinkFilesAreReadNeverWritten) {
  dir.Write("first/real/target.png", "pixels");
  dir.Write("first/alias.png.glmlnk", "item1=real/target.png\r\n");
  dir.Write("first/empty.png.glmlnk", "item1=\r\n");
  // A loop of two links naming each other, neither file present.
  dir.Write("first/x.png.glmlnk", "item1=y.png\r\n");
  dir.Write("first/y.png.glmlnk", "item1=x.png\r\n");
  SetStorePaths({W(first)}, 0);
  // Taken after the last write, so any difference later comes from resolving.
  const auto before = Listing(dir.path());
  EXPECT_EQ(Resolve("alias.png"), first + "/real/target.png");
  EXPECT_EQ(Resolve("empty.png"), first + "/empty.png");
  EXPECT_EQ(Resolve("x.png"), first + "/x.png");
  EXPECT_EQ(Listing(dir.path()), before);
  // A writable folder is no different: the link files stay as they were.
  TByteDynArray text;
  ASSERT_TRUE(ReadFileBytes(W(first + "/alias.png.glmlnk"), text));
  EXPECT_EQ(text, B("item1=real/target.png\r\n"));
}

TEST_F(StoreFolders, LinkFilesPastTheLineCeilingNameNothing) {
  // A link file is a show text: past the line ceiling (lowered to 50 here)
  // it is refused whole, the log saying why, and names nothing.
  dir.Write("first/real/target.png", "pixels");
  std::string many = "item1=real/target.png\r\n";
  // Makes 51 lines with the item1 line, one past the ceiling; few.png.glmlnk has two.
  for (int i = 0; i < 50; ++i) many += "a=1\r\n";
  dir.Write("first/many.png.glmlnk", many);
  dir.Write("first/few.png.glmlnk", "item1=real/target.png\r\na=1\r\n");
  SetStorePaths({W(first)}, 0);
  const int32_t lines = SetMaxShowTextLines(50);
  testlog::LogCapture log;
  EXPECT_EQ(Resolve("few.png"), first + "/real/target.png");
  EXPECT_TRUE(testlog::LoggedLines().empty());
  EXPECT_EQ(Resolve("many.png"), first + "/many.png");
  const std::vector<String> logged = testlog::LoggedLines();
  // Restored before the ASSERT below, which would leave the test with the lowered ceiling still
  // set.
  SetMaxShowTextLines(lines);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(U(logged[0]).find("Link file refused: " + first + "/many.png.glmlnk: the link file has more than 50 lines"),
            std::string::npos)
      << U(logged[0]);
}

TEST_F(StoreFolders, LinkerRefusesAbsoluteNamesOutsideItsRoot) {
  try {
    TFileLinker::Create(W(first), W(second + "/a.png"), true);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(U(e.Message()).find("TFileLinker.Create: AFileName Error"), std::string::npos);
  }
  dir.Write("first/a.png", "a");
  // The name is absolute but lies under the root, so it is accepted and the target is the file
  // itself.
  Ref<TFileLinker> l = TFileLinker::Create(W(first), W(first + "/a.png"), true);
  EXPECT_EQ(U(l->Target), first + "/a.png");
  EXPECT_TRUE(l->Loaded);
}
