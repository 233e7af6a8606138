// The temporary-folder manager over a temporary folder of the test's own
// (TMPDIR). Locks held by another running instance are held by a child
// process: this test program started again, which takes the lock and waits
// on a pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "foundation/files/kxFileUtils.h"
#include "foundation/runtime/kxExceptions.h"
#include "graphics/kvPrintUtils.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/text/osText.h"
#include "showdata/support/kvTempManager.h"
#include "tests/common/TempFolder.h"

// Handed to posix_spawn so that the child gets this process's environment, including the variable
// that LockHolder sets just before the spawn.
extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string U8(const String& s) { return os::Utf16ToUtf8(s); }
String U(const std::string& s) { return os::Utf8ToUtf16(s); }

// TMPDIR points at a fresh folder; TEMP and TMP (asked first) are unset; the
// module starts afresh and is finalised at the end.
class TempManagerTest : public ::testing::Test {
 protected:
  // The manager keeps global state, so it is reset before each test as well as after. The
  // fixture's members are built before SetUp and destroyed after TearDown, so the manager starts
  // and ends while TMPDIR names the test's own folder.
  void SetUp() override { DoneTempManager(); }
  void TearDown() override { DoneTempManager(); }

  // The effective user id is part of the name: user 1000 gets a folder ending in "ROOT1-1000".
  // There is no slash at the end here, while the manager's own TempRoot has one.
  std::string RootPath() const { return Tmp / ("KORVEL_TEMP_ROOT1-" + std::to_string(::geteuid())); }

  // Must be declared before TmpDir, whose initialiser reads the path of this folder.
  testfs::TempFolder Tmp{"vsp_tempmgr"};
  testfs::ScopedEnv TmpDir{"TMPDIR", Tmp.Path().c_str()};
  testfs::ScopedEnv Temp{"TEMP", nullptr};
  testfs::ScopedEnv TmpVar{"TMP", nullptr};
};

// Another instance: a child holding "<path>.lock" until its stdin closes.
class LockHolder {
 public:
  // Uses two pipes. The child reports on "ready" once it has the lock, and it keeps the lock until
  // the write end of "hold", owned by this object, is closed. The constructor blocks until the
  // child has reported or ended, so Held() is final when it returns.
  explicit LockHolder(const std::string& lockFile) {
    int ready[2], hold[2];
    // Close-on-exec keeps the original descriptors out of the child. If the child inherited the
    // write end of "hold", its own copy would keep the pipe open and it would never see the end of
    // its stdin. The duplicates made below on 0 and 3 do not carry the flag and survive.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    // Starts this same program with a filter for the one child test. Google Test skips DISABLED_
    // tests by default, hence the second flag.
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=TempManagerChild.DISABLED_HoldLock",
                                  "--gtest_also_run_disabled_tests"};
    // Holds pointers into the strings of args, so args must stay alive and unchanged until the
    // spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("VSP_TEST_LOCK_FILE", lockFile.c_str(), 1);
    ::posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    ::unsetenv("VSP_TEST_LOCK_FILE");
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    ::close(hold[0]);
    // Kept open for the life of the object, because closing it is the signal for the child to let
    // go.
    release_ = hold[1];
    // The parent's copy of the write end is already closed here. If the child ends without
    // reporting, the read returns 0 instead of blocking, and held_ stays false.
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1 && c == 'h';
    ::close(ready[0]);
  }
  // The pipe is closed first, which ends the child's read, and only then is the child waited for.
  // In the other order both processes would wait for each other. After the wait the child has
  // ended and its lock is gone.
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = 0;
  int release_ = -1;
  bool held_ = false;
};

// A file system on which every name holding "stuck" cannot be deleted.
class TStuckFileAPI : public TFileAPI {
  KV_CLASS(TStuckFileAPI)
  bool DeleteFile(const String& Path) override {
    // Matches anywhere in the path, so a folder with that word in its name would make everything
    // below it undeletable too.
    if (Path.find(u"stuck") != String::npos) {
      os::SetLastError(os::ERROR_ACCESS_DENIED);
      return false;
    }
    return TFileAPI::DeleteFile(Path);
  }
  // Refuses new folders in RefuseIn.
  bool CreateDirectory(const String& Path, os::SECURITY_ATTRIBUTES* Security) override {
    // The check for empty is needed because every string starts with the empty string; without it
    // the default RefuseIn would refuse every folder.
    if (!RefuseIn.empty() && Path.starts_with(RefuseIn)) {
      os::SetLastError(os::ERROR_ACCESS_DENIED);
      return false;
    }
    return TFileAPI::CreateDirectory(Path, Security);
  }
  String RefuseIn;
};

// Swaps the global FileAPI and puts the former one back at the end of the scope. It does not own
// the fake, so the fake must be declared first and outlive it.
class ScopedFileAPI {
 public:
  explicit ScopedFileAPI(TFileAPI* fake) : real_(FileAPI) { FileAPI = fake; }
  ~ScopedFileAPI() { FileAPI = real_; }

 private:
  TFileAPI* real_;
};

// The probe is a real delete: a lock file that nobody holds is gone afterwards, so test for its
// existence first. Any failure with another error code also counts as not held.
bool LockIsHeld(const std::string& lockFile) {
  // Deleting a file another handle holds with share 0 fails with 32.
  return !FileAPI->DeleteFile(U(lockFile)) && os::GetLastError() == os::ERROR_SHARING_VIOLATION;
}

// Upper-case hex digits in groups of 8-4-4-4-12 inside square brackets. It is used with
// regex_match, so the whole folder name must fit.
const std::regex kGuidFolder(R"(\[[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\])");

// The child's side of LockHolder. It depends on the lock path in the environment and on
// descriptors 0 and 3 being set up by the parent, so it is disabled in ordinary runs.
TEST(TempManagerChild, DISABLED_HoldLock) {
  const char* lock = std::getenv("VSP_TEST_LOCK_FILE");
  ASSERT_NE(lock, nullptr);
  // Share mode 0 makes the open handle act as the lock. OPEN_ALWAYS creates the file if it is
  // missing.
  int64_t h = FileAPI->CreateFile(U(lock), os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_ALWAYS, nullptr,
                                  os::FILE_ATTRIBUTE_NORMAL, kInvalidHandle);
  ASSERT_NE(h, kInvalidHandle);
  // Sent only after the file is open, so the parent can rely on the lock from the moment it reads
  // this byte.
  ASSERT_EQ(::write(3, "h", 1), 1);
  char c;
  // Nothing is ever sent; the read blocks until the parent closes its end and then returns 0.
  while (::read(0, &c, 1) > 0) {
  }
  FileAPI->CloseHandle(h);
}

TEST_F(TempManagerTest, NewPathsAreLockedFoldersInAPrivateRoot) {
  String a, b;
  NewTempPath(a, false);
  NewTempPath(b, true);
  struct stat st;
  ASSERT_EQ(::lstat(RootPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(TempRoot, U(RootPath() + "/"));

  ASSERT_NE(a, b);
  EXPECT_NE(a.back(), u'/');
  ASSERT_EQ(b.back(), u'/');
  // The slash is cut from b because the lock file lies beside the folder, not in it: its name is
  // the folder's path followed by ".lock".
  for (String p : {a, b.substr(0, b.size() - 1)}) {
    std::string path = U8(p);
    EXPECT_EQ(fs::path(path).parent_path().string(), RootPath());
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), kGuidFolder)) << path;
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(LockIsHeld(path + ".lock")) << path;
  }
  EXPECT_EQ(TempPaths->GetCount(), 2);
}

TEST_F(TempManagerTest, LeftoversOfEarlierRuns) {
  const std::string root = RootPath();
  fs::create_directory(root);
  // create_directory leaves the mode to the umask, which may let the group in. The mode is set to
  // exactly 0700 because a root open to others is refused before any clean-up.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  // One folder for each state: "gone" has a lock file that nobody holds, "held" has one that the
  // child process keeps open, and "lonely" is a lock file without its folder.
  const std::string gone = root + "/[00000000-0000-0000-0000-00000000000A]";
  const std::string held = root + "/[00000000-0000-0000-0000-00000000000B]";
  const std::string lonely = root + "/[00000000-0000-0000-0000-00000000000C]";
  fs::create_directories(gone + "/sub");
  testfs::WriteFile(gone + "/sub/f.bin", "x");
  testfs::WriteFile(gone + ".lock", "");
  fs::create_directories(held);
  testfs::WriteFile(held + "/f.bin", "x");
  testfs::WriteFile(lonely + ".lock", "");
  testfs::WriteFile(root + "/other.txt", "keep");
  fs::create_directories(root + "/[00000000-0000-0000-0000-00000000000D]");
  // A leftover that is a link: what it points to is never touched.
  const std::string outside = Tmp / "outside";
  const std::string linked = root + "/[00000000-0000-0000-0000-000000000001]";
  fs::create_directories(outside);
  testfs::WriteFile(outside + "/precious.txt", "p");
  fs::create_directory_symlink(outside, linked);
  testfs::WriteFile(linked + ".lock", "");

  LockHolder holder(held + ".lock");
  ASSERT_TRUE(holder.Held());
  String path;
  // The clean-up happens inside this call, so all leftovers and the holder must be in place before
  // it.
  GetTempRoot(path);
  EXPECT_EQ(path, U(root + "/"));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(gone + ".lock"));
  EXPECT_TRUE(fs::exists(held + "/f.bin"));
  EXPECT_TRUE(fs::exists(held + ".lock"));
  EXPECT_FALSE(fs::exists(lonely + ".lock"));
  // Nothing else is touched: files and folders without a lock stay.
  EXPECT_TRUE(fs::exists(root + "/other.txt"));
  EXPECT_TRUE(fs::exists(root + "/[00000000-0000-0000-0000-00000000000D]"));
  EXPECT_TRUE(fs::exists(outside + "/precious.txt"));
}

// The start-up clean-up: the leftovers of ended runs go, a running one's
// stay; without a root it makes none.
TEST_F(TempManagerTest, TheStartUpCleanUpTakesEndedRunsAndMakesNoRoot) {
  const std::string root = RootPath();
  RemoveEndedTempPaths();
  EXPECT_FALSE(fs::exists(root));
  fs::create_directory(root);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const std::string ended = root + "/[00000000-0000-0000-0000-00000000000A]";
  const std::string running = root + "/[00000000-0000-0000-0000-00000000000B]";
  for (const std::string& run : {ended, running}) {
    fs::create_directories(run);
    testfs::WriteFile(run + "/slide.bmp", "x");
    testfs::WriteFile(run + ".lock", "");
  }
  LockHolder holder(running + ".lock");
  ASSERT_TRUE(holder.Held());
  // Called directly, without GetTempRoot, to show that the clean-up also works before a root has
  // been asked for.
  RemoveEndedTempPaths();
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(ended + ".lock"));
  EXPECT_TRUE(fs::exists(running + "/slide.bmp"));
  EXPECT_TRUE(fs::exists(running + ".lock"));
}

TEST_F(TempManagerTest, LeftoverThatCannotBeEmptiedKeepsAnEmptyLock) {
  const std::string root = RootPath();
  fs::create_directory(root);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const std::string left = root + "/[00000000-0000-0000-0000-00000000000E]";
  fs::create_directories(left + "/protected");
  // The name makes TStuckFileAPI refuse the delete, so neither this file nor the folders above it
  // can go.
  testfs::WriteFile(left + "/protected/stuck.bin", "x");
  // Starts with content, so that the size of 0 checked below proves that the clean-up emptied the
  // file.
  testfs::WriteFile(left + ".lock", "old content");
  Ref<TStuckFileAPI> fake = New<TStuckFileAPI>();
  {
    // Limited to the block, so the real file API is back for the checks; LockIsHeld below deletes
    // through FileAPI.
    ScopedFileAPI scoped(fake.Get());
    String path;
    GetTempRoot(path);
  }
  EXPECT_TRUE(fs::exists(left + "/protected/stuck.bin"));
  ASSERT_TRUE(fs::exists(left + ".lock"));
  EXPECT_EQ(fs::file_size(left + ".lock"), 0u);
  // Not held: the next start tries again.
  EXPECT_FALSE(LockIsHeld(left + ".lock"));
}

TEST_F(TempManagerTest, FreeAndRelease) {
  String a, b, c;
  NewTempPath(a, true);
  NewTempPath(b, false);
  NewTempPath(c, false);
  testfs::WriteFile(U8(a) + "content.bin", "x");

  // Without the lock: the folder goes, the (still open) lock stays.
  EXPECT_TRUE(FreeTempPath(b, nullptr));
  EXPECT_FALSE(fs::exists(U8(b)));
  EXPECT_TRUE(fs::exists(U8(b) + ".lock"));
  // A path that is no folder answers False.
  EXPECT_FALSE(FreeTempPath(b, nullptr));

  // With its lock: both go.
  int32_t index = -1;
  String key;
  for (int32_t i = 0; i < TempPaths->GetCount(); ++i)
    if (SameFileName(TempPaths->GetString(i), c)) index = i;
  // The index stays -1 if the path is not listed; stopping here keeps ExtractData from being
  // called with it.
  ASSERT_GE(index, 0);
  TObject* lock = TempPaths->ExtractData(index);
  EXPECT_TRUE(FreeTempPath(c, lock));
  EXPECT_FALSE(fs::exists(U8(c)));
  EXPECT_FALSE(fs::exists(U8(c) + ".lock"));

  // Clears what is left: the folder of a with its content and lock, and the lock of b, whose
  // folder went earlier. The root itself stays, empty.
  ReleaseTempPaths();
  EXPECT_EQ(TempPaths->GetCount(), 0);
  EXPECT_FALSE(fs::exists(U8(a)));
  EXPECT_FALSE(fs::exists(U8(a).substr(0, U8(a).size() - 1) + ".lock"));
  EXPECT_FALSE(fs::exists(U8(b) + ".lock"));
  EXPECT_TRUE(fs::is_empty(RootPath()));
}

TEST_F(TempManagerTest, RootThatIsNotPrivateIsRefused) {
  const std::string root = RootPath();
  const std::string elsewhere = Tmp / "elsewhere";
  fs::create_directory(elsewhere);
  testfs::WriteFile(elsewhere + "/[00000000-0000-0000-0000-00000000000F].lock", "");
  // Each entry builds a root that must be refused. The lambdas capture nothing, which lets them
  // convert to plain function pointers.
  struct Case {
    const char* What;
    void (*Make)(const std::string& root, const std::string& elsewhere);
  } cases[] = {
      {"link", [](const std::string& r, const std::string& e) { fs::create_directory_symlink(e, r); }},
      {"group-writable",
       [](const std::string& r, const std::string&) {
         fs::create_directory(r);
         fs::permissions(r, fs::perms::owner_all | fs::perms::group_all, fs::perm_options::replace);
       }},
      {"file", [](const std::string& r, const std::string&) { testfs::WriteFile(r, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Forgets the result of the previous case so that the root is checked anew.
    DoneTempManager();
    // On a link, remove_all deletes the link itself and not its target, so "elsewhere" survives
    // from case to case.
    fs::remove_all(root);
    c.Make(root, elsewhere);
    String path;
    try {
      NewTempPath(path, false);
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      EXPECT_THAT(U8(e.Message()), ::testing::HasSubstr("VendorTemp Create Error: " + root + "/"));
    }
    // Nothing was deleted through the link.
    EXPECT_TRUE(fs::exists(elsewhere + "/[00000000-0000-0000-0000-00000000000F].lock"));
    // The printing hook answers an empty path.
    String printPath = u"old";
    // The hook meets the same refusal but reports it by clearing the path instead of throwing. The
    // old value shows that it is really overwritten.
    NewTempPathHook(printPath, true);
    EXPECT_TRUE(printPath.empty());
    fs::remove(root);
  }
}

TEST_F(TempManagerTest, PrintingHookGivesAFolder) {
  ASSERT_NE(NewTempPathHook, nullptr);
  String path;
  NewTempPathHook(path, true);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), u'/');
  EXPECT_TRUE(fs::is_directory(U8(path)));
}

TEST_F(TempManagerTest, NewPathGivesUpAfterAHundredAttempts) {
  String root;
  // Runs with the real file API so that the root exists. Only the folders below it are refused
  // afterwards, since RefuseIn includes the final slash.
  GetTempRoot(root);
  Ref<TStuckFileAPI> fake = New<TStuckFileAPI>();
  fake->RefuseIn = root;
  ScopedFileAPI scoped(fake.Get());
  String path;
  try {
    NewTempPath(path, false);
    ADD_FAILURE() << "no error";
  } catch (const EAssertionFailed& e) {
    std::string message = U8(e.Message());
    // The bracket after the root shows that the message names a folder tried below the root,
    // unlike the message for a refused root, which ends at the slash.
    EXPECT_THAT(message, ::testing::HasSubstr("VendorTemp Create Error: " + U8(root) + "["));
  }
}

TEST(TempManager, BracketGuidName) {
  EXPECT_EQ(BracketGuidName(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"), u"[01234567-89AB-CDEF-0123-456789ABCDEF]");
}

}  // namespace
