// One end-to-end scenario: a temporary folder holding the program's copy,
// stub "xdg-open", "lp" and "zenity" scripts first on PATH that record their
// arguments (the program hands web and mail addresses to xdg-open, never a
// file: documents open in the application of their type), a private X
// server and the X client that drives it. The
// program's children get LIBGL_ALWAYS_SOFTWARE=1, SDL_AUDIODRIVER=dummy,
// LANG=C.UTF-8, HOME and TMPDIR inside the folder, and LeakSanitizer
// suppressions for the system libraries SDL brings in.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/driver/e2eProcess.h"
#include "tests/e2e/driver/e2eX11.h"

namespace e2e {

// Bounds of the scenarios' waits for what must come, generous for a
// sanitised program with a software renderer on two cores busy with other
// work: a bound only ends a wait that failed, never decides a scenario.
inline constexpr int kWindowMs = 60000;  // the first window appears
inline constexpr int kChangeMs = 60000;  // a picture or state changes
inline constexpr int kExitMs = 60000;    // the program ends
// A wait bounded by the processor time the program used ends after this
// long, whatever it used: the program stands still (or gets no processor).
inline constexpr int kStandstillMs = 300000;
// make-show ends; appending a show copies the whole (sanitised, large) program.
inline constexpr int kMakeShowMs = 120000;

struct ScenarioOptions {
  int width = 1280;
  int height = 720;
  int depth = 24;
  // The X server knows only its built-in fonts: none of them is one SDL's
  // own message box asks for, so SDL runs zenity for a box instead.
  bool builtInFontsOnly = false;
};

class Scenario {
 public:
  explicit Scenario(const ScenarioOptions& options = {});
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // False with the reason when the folder, the server or the connection
  // could not be made.
  bool Ok() const { return x_ != nullptr; }
  const std::string& Error() const { return error_; }

  const std::string& Folder() const { return folder_; }
  // The folder the program is copied into, and its working folder.
  std::string ProgramFolder() const { return folder_ + "/app"; }
  // Its temporary folder (TMPDIR).
  std::string TempFolder() const { return folder_ + "/tmp"; }
  const std::string& Display() const;
  XClient& X() { return *x_; }

  // Puts the file into the program folder under the name (a hard link where
  // the file system allows, else a copy, keeping its mode); answers the path.
  std::string Install(const std::string& source, const std::string& name);

  // Environment of the programs started from now on; nullopt removes it.
  void SetEnv(const std::string& name, std::optional<std::string> value);
  // The value SetEnv gave the name; nullopt when it gave none (or removed it).
  std::optional<std::string> EnvSet(const std::string& name) const;

  // The stub zenity prints this path and succeeds; nullopt: it answers
  // cancel (exit code 1, no output).
  void AnswerZenity(std::optional<std::string> path);
  // Takes the file chooser away: the stub zenity goes, and the programs'
  // PATH holds the stubs' folder alone, so that no chooser of the system is
  // found either.
  void RemoveChooser();
  // Writes the script of answers to the program's message boxes and names
  // it in the answerer's variable (see tests/e2e/answerer/e2eAnswers.h).
  void ScriptBoxes(const std::string& script);

  // A stub's path, and each of its calls so far with its arguments.
  std::string StubPath(const std::string& stub) const;
  std::vector<std::vector<std::string>> StubCalls(const std::string& stub) const;
  // Copies of the files the stub "lp" was given, in order.
  std::vector<std::string> PrintedFiles() const;

  // Starts a program (a path, or a name looked up on the scenario's PATH)
  // in workDir (empty: the program folder); stdout and stderr go to files of
  // the folder. Nullptr with Error() set when it cannot start.
  std::unique_ptr<Process> Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& workDir = {});

 private:
  std::vector<std::string> Environment() const;
  void WriteStubs();

  std::string folder_;
  std::string error_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<XClient> x_;
  std::map<std::string, std::optional<std::string>> env_;
  int started_ = 0;
};

}  // namespace e2e
