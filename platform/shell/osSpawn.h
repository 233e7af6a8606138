// Starting outside programs without a shell, for the shell area only: the
// launcher of ShellExecute and the file choosers share it.
//
// A child gets an argument vector, only descriptors 0, 1 and 2 (1 may be a
// pipe back to the caller; a script started from a held descriptor also 3),
// a session and process group of its own, default signal handling and the
// cleaned environment (ChildEnvironment). It starts in the folder it is
// given, or else in a neutral one (NeutralFolder), never in the player's
// working folder. No look-up of a program, here or (by PATH) in a started
// helper, searches the folder it is made from. A small thread of its own reaps it and keeps its
// exit status for the caller to poll, so nobody ever blocks on it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/osShell.h"

namespace os::detail {

// One started child, shared by the caller and its reaper thread.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : FPid(pid) {}
  pid_t Pid() const { return FPid; }
  // True once the child ended; code receives its exit code (128 + the
  // signal number when a signal ended it).
  bool Exited(int* code = nullptr);
  // SIGTERM to the child's process group while the child has not been
  // reaped (so the id cannot belong to another process yet).
  void Terminate();
  // The reaper thread's body.
  void Reap();

 private:
  std::mutex FLock;
  pid_t FPid;
  bool FExited = false;
  int FCode = 0;
};

// Reaps a started child by a small thread of its own.
void ReapChild(pid_t pid);

// The shell's error for an errno value of a failed start or look-up.
INT_PTR ResultFromErrno(int err);

// The program of that name in an absolute folder of PATH; empty when none.
// Empty and relative entries are skipped, so the working folder is never
// searched.
std::string FindOnPath(const char* name);

// A search list without its empty and relative entries (each of which
// names the folder a search is made from), split at each of separators
// (PATH's ":"; the dynamic loader splits LD_LIBRARY_PATH at ":" and ";")
// and joined with ":".
std::string AbsolutePathFolders(const std::string& list, std::string_view separators = ":");

// Pointers to each of words, then a null pointer, as exec takes its
// arguments and its environment (valid while words live unchanged).
std::vector<char*> NullTerminated(const std::vector<std::string>& words);

// The environment ("NAME=value" each) of a started program: the program's
// own, with PATH and LD_LIBRARY_PATH holding only their absolute folders
// (unset when none is left: an empty entry is searched as the start
// folder), so that what the started program looks up there is never taken
// from its start folder; without PWD and OLDPWD, which name the player's
// folders, not the child's.
std::vector<std::string> ChildEnvironment();

// The folder a child given none starts in, as desktop launchers start
// applications: the user's home folder (HOME when it is an absolute path of
// a folder, else the user's entry in the password database); so nothing
// lying beside a show is read because of where the child started. Never a
// folder that holds the show's files: the show's own folders (see
// SetShowFolders) and the folder of each of files (what the child is
// given); when home is one, "/", and when that is one too, an empty folder
// of the player's own.
std::string NeutralFolder(const std::vector<std::string>& files = {});

// Starts program with args (args[0] is the program) in folder (empty:
// NeutralFolder(args)), with ChildEnvironment(). With output, the child's
// standard output is a pipe whose read end (non-blocking, close-on-exec)
// the caller receives and closes.
// With child, the caller receives the child. SE_STARTED, or the shell's
// error for the failure.
INT_PTR Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
              int* output = nullptr, std::shared_ptr<ChildProcess>* child = nullptr);

// Starts exactly the file of descriptor fd (an O_PATH descriptor; execveat
// with AT_EMPTY_PATH), with args as its argument vector, in folder and
// with the environment Spawn gives. The program a script or a binfmt_misc file is handed to
// finds it as /dev/fd/3, which is why such a file (interpreted true) keeps
// descriptor 3 open (closed, the kernel refuses the start as "not found");
// any other program gets 0, 1 and 2 only. SE_STARTED, or the shell's error
// for the failed start.
INT_PTR SpawnHeld(int fd, bool interpreted, const std::vector<std::string>& args, const std::string& folder);

}  // namespace os::detail
