// The screen-saver service and the single-instance mutex. Each test makes
// its own mutex from a unique program path in a runtime folder of its own,
// so parallel test processes (which all hold their start-up mutex) never
// meet. Other instances are child processes of this same test program.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/system/kvScreenSaverUtils.h"
#include "foundation/system/winScreenSaverUtils.h"
#include "foundation/system/winSingleInstance.h"
#include "platform/kernel/osHandles.h"
#include "platform/kernel/text/osText.h"
#include "tests/common/TempFolder.h"
#include "tests/common/WaitHelpers.h"

extern char** environ;

namespace {

// Exit codes of the child's report.
constexpr int kSawAnother = 10;
constexpr int kSawNone = 20;

std::u16string U(const std::string& s) { return os::Utf8ToUtf16(s); }

// The ELF hash over the bytes of an ASCII text, written out again here.
uint32_t Elf(const std::string& s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  return h;
}

// Starts this test program running only the child test, in a mode, for a
// program path.
pid_t StartChild(const std::string& mode, const std::string& path, const std::string& ready = "") {
  ::setenv("VSP_INSTANCE_MODE", mode.c_str(), 1);
  ::setenv("VSP_INSTANCE_PATH", path.c_str(), 1);
  ::setenv("VSP_INSTANCE_READY", ready.c_str(), 1);
  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=ScreenSaverChild.DISABLED_Instance",
                                "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
  for (const char* name : {"VSP_INSTANCE_MODE", "VSP_INSTANCE_PATH", "VSP_INSTANCE_READY"}) ::unsetenv(name);
  EXPECT_EQ(err, 0);
  return err == 0 ? pid : -1;
}

int ExitCodeOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ScreenSaver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keep the start-up mutex aside and put it back at the end.
    savedMutex = std::exchange(InstanceMutex, nullptr);
    savedName = InstanceMutexName;
  }
  void TearDown() override {
    if (InstanceMutex) os::CloseHandle(InstanceMutex);
    InstanceMutex = savedMutex;
    InstanceMutexName = savedName;
    ClearScreenSaverRunning();
  }

  testfs::TempFolder runtime{"vsp_saver"};
  testfs::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.Path().c_str()};
  std::string program = runtime / "Show Player.scr";
  os::HANDLE savedMutex = nullptr;
  std::string savedName;
};

}  // namespace

// Run only as a child: reports or holds the instance mutex of a path.
TEST(ScreenSaverChild, DISABLED_Instance) {
  const char* mode = std::getenv("VSP_INSTANCE_MODE");
  const char* path = std::getenv("VSP_INSTANCE_PATH");
  if (!mode || !path) GTEST_SKIP();
  CreateInstanceMutexFor(U(path));
  if (std::string(mode) == "hold") {
    testfs::WriteFile(std::getenv("VSP_INSTANCE_READY"), "ready");
    ::sleep(60);  // until the parent kills it
  }
  std::_Exit(IsAnotherInstanceRunning() ? kSawAnother : kSawNone);
}

TEST_F(ScreenSaver, MutexNameIsMadeFromThePath) {
  const std::string folder = "/opt/show players";
  const std::string name = "Player.scr";
  const std::string full = folder + "/" + name;
  std::string expected = "Instance_ID" + std::to_string(Elf(full)) + std::to_string(Elf(folder)) +
                         std::to_string(Elf(name)) + name;
  EXPECT_EQ(InstanceMutexNameOf(U(full)), expected);
  // Every hash stays below 2^28.
  std::string longPath(300, 'z');
  EXPECT_LT(Elf(longPath), 1u << 28);
  EXPECT_NE(InstanceMutexNameOf(U(folder + "/Other.scr")), expected);
}

TEST_F(ScreenSaver, TheOwnerIsRunningOnlyAfterSetRunning) {
  CreateInstanceMutexFor(U(program));
  ASSERT_NE(InstanceMutex, nullptr);
  Ref<TWinScreenSaverUtils> saver = New<TWinScreenSaverUtils>();
  EXPECT_FALSE(saver->ClearRunning());  // never set: nothing to clear
  EXPECT_FALSE(saver->IsRunning());
  EXPECT_TRUE(saver->SetRunning());
  EXPECT_TRUE(ScreenSaverFlagSet);
  EXPECT_TRUE(saver->IsRunning());
  EXPECT_TRUE(saver->SetRunning());
  EXPECT_TRUE(saver->ClearRunning());
  EXPECT_FALSE(ScreenSaverFlagSet);
  EXPECT_FALSE(saver->IsRunning());
}

TEST_F(ScreenSaver, AnotherProcessOfTheSameFileSeesTheHolder) {
  CreateInstanceMutexFor(U(program));
  ASSERT_FALSE(IsAnotherInstanceRunning());
  EXPECT_EQ(ExitCodeOf(StartChild("check", program)), kSawAnother);
  // Another file name in the same folder, or the same name elsewhere, is
  // another program.
  EXPECT_EQ(ExitCodeOf(StartChild("check", runtime / "Copy of Show Player.scr")), kSawNone);
  EXPECT_EQ(ExitCodeOf(StartChild("check", runtime / "sub/Show Player.scr")), kSawNone);
}

TEST_F(ScreenSaver, AnEndedHolderHoldsNothing) {
  std::string ready = runtime / "ready";
  pid_t holder = StartChild("hold", program, ready);
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(testwait::Eventually([&] { return std::filesystem::exists(ready); }));
  CreateInstanceMutexFor(U(program));
  EXPECT_NE(InstanceMutex, nullptr);
  Ref<TWinScreenSaverUtils> saver = New<TWinScreenSaverUtils>();
  EXPECT_TRUE(IsAnotherInstanceRunning());
  EXPECT_TRUE(saver->IsRunning());
  ::kill(holder, SIGKILL);
  ExitCodeOf(holder);
  EXPECT_FALSE(IsAnotherInstanceRunning());
  EXPECT_FALSE(saver->IsRunning());
}

TEST_F(ScreenSaver, WithoutAMutexAnotherInstanceIsAssumed) {
  EXPECT_EQ(InstanceMutex, nullptr);
  EXPECT_TRUE(IsAnotherInstanceRunning());
}

TEST(ScreenSaverService, TheNeutralServiceAnswersFalse) {
  SetScreenSaverUtils(nullptr);
  TScreenSaverUtils* neutral = GetScreenSaverUtils();
  ASSERT_NE(neutral, nullptr);
  EXPECT_EQ(std::string(neutral->ClassName()), "TScreenSaverUtils");
  EXPECT_FALSE(neutral->SetRunning());
  EXPECT_FALSE(neutral->IsRunning());
  EXPECT_FALSE(neutral->ClearRunning());
  EXPECT_EQ(GetScreenSaverUtils(), neutral);  // kept
  InitWinScreenSaverUtils();
  EXPECT_EQ(std::string(GetScreenSaverUtils()->ClassName()), "TWinScreenSaverUtils");
}
