/*
 * Exercises named mutexes that live as lock files in the user's runtime folder, where a mutex
 * exists for others only while some handle holds it. The fixture points XDG_RUNTIME_DIR at a fresh
 * folder, so the tests can look at the files beside the handles. They follow ownership from
 * creation through waiting, releasing and closing, then the clean-up of files without a holder,
 * and a lock name occupied by a symbolic link. The last test runs without the fixture to reach the
 * fallback folder in /tmp.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/kernel/osHandles.h"
#include "platform/kernel/osKernel.h"
#include "platform/kernel/osNamedMutex.h"
#include "platform/kernel/osThreads.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own runtime folder.
class NamedMutex : public ::testing::Test {
 protected:
  // Must stay declared before env, whose initializer needs the path; destruction runs in reverse,
  // so the folder outlives the changed variable.
  testfs::TempFolder runtime{"vsp_runtime"};
  testfs::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.Path().c_str()};
};

}  // namespace

TEST_F(NamedMutex, FirstCreatorOwnsLaterHandlesWait) {
  os::HANDLE first = os::CreateMutex(nullptr, os::TRUE, u"Instance_IDa\\b/c");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SUCCESS);
  // Separators in the name become "_"; the file is the user's alone.
  struct stat st;
  // lstat looks at the entry itself, so a link at this name could not pass for the lock file.
  ASSERT_EQ(::lstat((runtime / "Instance_IDa_b_c.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The owner takes it again at once.
  EXPECT_EQ(os::WaitForSingleObject(first, 0), os::WAIT_OBJECT_0);

  // Asks for ownership as well but gets only a handle; ERROR_ALREADY_EXISTS is how a caller learns
  // that it does not own the mutex.
  os::HANDLE second = os::CreateMutex(nullptr, os::TRUE, u"Instance_IDa\\b/c");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  os::HANDLE opened = os::OpenMutex(os::MUTEX_ALL_ACCESS, os::TRUE, u"Instance_IDa\\b/c");
  ASSERT_NE(opened, nullptr);
  // The same thread owns the mutex through first, yet these waits time out: ownership belongs to
  // the handle, not to the thread.
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::WAIT_TIMEOUT);
  EXPECT_EQ(os::WaitForSingleObject(opened, 50), os::WAIT_TIMEOUT);
  EXPECT_FALSE(os::ReleaseMutex(second));
  EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_OWNER);

  // Closing the owner frees it for the others.
  EXPECT_TRUE(os::CloseHandle(first));
  // first had taken the mutex twice, at creation and by its wait, but a single CloseHandle gives
  // it up entirely.
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::WAIT_OBJECT_0);
  EXPECT_EQ(os::WaitForSingleObject(opened, 0), os::WAIT_TIMEOUT);
  EXPECT_TRUE(os::ReleaseMutex(second));
  EXPECT_EQ(os::WaitForSingleObject(opened, 0), os::WAIT_OBJECT_0);
  os::CloseHandle(second);
  os::CloseHandle(opened);
}

// Creating makes the mutex when it is missing, while opening succeeds only if somebody holds it at
// that moment.
TEST_F(NamedMutex, OpenFindsOnlyAHeldMutex) {
  EXPECT_EQ(os::OpenMutex(os::MUTEX_ALL_ACCESS, os::TRUE, u"nobody"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  // A lock file left behind by an ended owner holds nothing.
  os::HANDLE h = os::CreateMutex(nullptr, os::TRUE, u"left");
  ASSERT_NE(h, nullptr);
  os::CloseHandle(h);
  // Shows that the refusal below comes from the missing holder and not from a missing file.
  EXPECT_TRUE(fs::exists(runtime / "left.lock"));
  EXPECT_EQ(os::OpenMutex(os::MUTEX_ALL_ACCESS, os::TRUE, u"left"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
}

// Of the five names set up here only "Instance_IDended" has the prefix, is a regular file and has
// no holder, so the count is 1.
TEST_F(NamedMutex, LeftoversOfEndedOwnersAreDeletedHeldOnesStay) {
  os::HANDLE held = os::CreateMutex(nullptr, os::TRUE, u"Instance_IDheld");
  ASSERT_NE(held, nullptr);
  os::HANDLE ended = os::CreateMutex(nullptr, os::TRUE, u"Instance_IDended");
  ASSERT_NE(ended, nullptr);
  os::CloseHandle(ended);
  os::HANDLE other = os::CreateMutex(nullptr, os::TRUE, u"other");
  ASSERT_NE(other, nullptr);
  os::CloseHandle(other);
  fs::create_directory(runtime / "Instance_IDfolder.lock");
  // The link leads to an unheld lock file, so a clean-up that followed it would find something to
  // delete; link and target must both survive.
  ASSERT_EQ(::symlink((runtime / "other.lock").c_str(), (runtime / "Instance_IDlink.lock").c_str()), 0);

  EXPECT_EQ(os::DeleteUnheldMutexFiles(u"Instance_ID"), 1);
  EXPECT_FALSE(fs::exists(runtime / "Instance_IDended.lock"));
  EXPECT_TRUE(fs::exists(runtime / "Instance_IDheld.lock"));
  EXPECT_TRUE(fs::exists(runtime / "other.lock")) << "another prefix";
  EXPECT_TRUE(fs::is_directory(runtime / "Instance_IDfolder.lock"));
  EXPECT_TRUE(fs::is_symlink(runtime / "Instance_IDlink.lock"));
  // The holder still holds: a new handle does not own the mutex.
  os::HANDLE second = os::CreateMutex(nullptr, os::TRUE, u"Instance_IDheld");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(os::WaitForSingleObject(second, 0), os::WAIT_TIMEOUT);
  os::CloseHandle(second);
  os::CloseHandle(held);

  // An empty prefix would name every lock file of the folder.
  EXPECT_EQ(os::DeleteUnheldMutexFiles(u""), 0);
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(fs::exists(runtime / "other.lock"));
}

// A handle that opened the lock file before a clean-up deleted it takes the
// file at the name when it takes the mutex, so that nobody else can own it.
TEST_F(NamedMutex, AHandleWhoseFileWasDeletedTakesTheNameAgain) {
  // Created without ownership: the file exists, but the clean-up sees no holder and deletes it
  // under the open handle.
  os::HANDLE early = os::CreateMutex(nullptr, os::FALSE, u"Instance_IDrace");
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(os::DeleteUnheldMutexFiles(u"Instance_ID"), 1);
  EXPECT_FALSE(fs::exists(runtime / "Instance_IDrace.lock"));
  // Locking only the deleted file would not do: late would then create a new file at the name and
  // own the mutex too.
  EXPECT_EQ(os::WaitForSingleObject(early, 0), os::WAIT_OBJECT_0);
  EXPECT_TRUE(fs::exists(runtime / "Instance_IDrace.lock"));
  os::HANDLE late = os::CreateMutex(nullptr, os::TRUE, u"Instance_IDrace");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(os::DeleteUnheldMutexFiles(u"Instance_ID"), 0);
  os::CloseHandle(late);
  os::CloseHandle(early);
}

TEST_F(NamedMutex, NeverFollowsALinkAtTheLockName) {
  std::string target = runtime / "target";
  // The target does not exist, so following the link while creating the lock file would make it
  // appear.
  ASSERT_EQ(::symlink(target.c_str(), (runtime / "planted.lock").c_str()), 0);
  EXPECT_EQ(os::CreateMutex(nullptr, os::TRUE, u"planted"), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  EXPECT_FALSE(fs::exists(target));
}

// The fallback folder is shared with other processes of the user, so the lock name carries the
// process id to keep parallel runs apart.
TEST(NamedMutexFolder, WithoutRuntimeFolderUsesAPrivateFolderInTmp) {
  testfs::ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
  std::string name = "vsp-test-" + std::to_string(::getpid());
  std::u16string wide(name.begin(), name.end());
  os::HANDLE h = os::CreateMutex(nullptr, os::TRUE, wide.c_str());
  ASSERT_NE(h, nullptr);
  std::string folder = "/tmp/vesperine-" + std::to_string(::geteuid());
  struct stat st;
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Together with the lstat and the owner check, this demands a real folder that no other user can
  // enter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(fs::exists(folder + "/" + name + ".lock"));
  os::CloseHandle(h);
  // Closing a handle leaves its lock file in place, so the test removes its own.
  fs::remove(folder + "/" + name + ".lock");
}
