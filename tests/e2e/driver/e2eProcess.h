// Child processes of an end-to-end scenario: the program under test, the
// private X server, the stub programs. Every wait is bounded; a child that
// does not end is killed by its own process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string Describe() const;
};

// Polls cond every few milliseconds until it holds (True) or ms passed
// (False).
bool WaitUntil(int ms, const std::function<bool()>& cond);

class Process {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program: a path, or a name looked up on PATH
    std::vector<std::string> env;   // "NAME=value"; empty keeps this process's environment
    std::string workDir;            // empty keeps this process's
    std::string stdoutPath;         // empty: /dev/null
    std::string stderrPath;         // empty: /dev/null
    int passFd = -1;                // handed to the child as descriptor 3
  };

  // Nullptr with the reason in error when the child cannot start.
  static std::unique_ptr<Process> Start(const Options& options, std::string& error);
  // Kills a child still running.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // The status once the child ended within ms, else nothing.
  std::optional<ExitStatus> WaitExit(int ms);
  // SIGKILL to the child's own process id; answers how it ended.
  ExitStatus Kill();
  // Sends the signal to a child still running; false when it ended.
  bool Signal(int signal);
  // The processor time (user and system, all its threads) the child used
  // so far, in ms; 0 once it was reaped.
  int64_t CpuMs() const;
  // What the child wrote so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  Process(pid_t pid, const Options& options) : pid_(pid), options_(options) {}
  bool Reap(bool block);

  pid_t pid_;
  Options options_;
  std::optional<ExitStatus> status_;
};

// A private X server (Xvfb) on a display number it chose itself; with
// builtInFontsOnly, it knows only the fonts built into it, as a desktop
// without X's core font packages does.
class XServer {
 public:
  static std::unique_ptr<XServer> Start(int width, int height, int depth, const std::string& logPath,
                                        std::string& error, bool builtInFontsOnly = false);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N"
  const std::string& Display() const { return display_; }

 private:
  XServer(std::unique_ptr<Process> process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}
  std::unique_ptr<Process> process_;
  std::string display_;
};

// What the children started: once AdoptOrphans was called, a process whose
// parent ends is handed to this process (the subreaper of everything it
// starts) rather than to init, so that a scenario can wait until everything
// a program started has ended. False when the system refuses.
bool AdoptOrphans();
// Waits until no process handed over so runs, reaping those that ended; false
// when one still runs after ms.
bool WaitOrphansEnded(int ms);

// The whole file, or empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace e2e
