/*
 * Builds a temporary folder with stub programs, a private X server and a client connected to it,
 * and starts programs in that setting. The stubs and this class talk through files in the stubs
 * folder: the scripts append their calls and copies there, and the readers parse whatever has been
 * written when they are asked. Variables from SetEnv, ScriptBoxes and RemoveChooser are kept in
 * env_ and reach a child only when Start builds its environment, so they must be set before that
 * Start.
 */
#include "tests/e2e/driver/e2eScenario.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/answerer/e2eBoxLine.h"

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

const char* const kStubs[] = {"xdg-open", "lp", "zenity"};

// Single quotes for sh: the folder names are ours, but quote them anyway.
std::string ShellQuote(const std::string& s) {
  // A quote inside closes the string, adds an escaped quote and opens it again: a'b becomes
  // 'a'\''b'.
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

Scenario::Scenario(const ScenarioOptions& options) {
  std::string t = (fs::temp_directory_path() / "vsp_e2e_XXXXXX").string();
  // mkdtemp replaces the X characters in t itself. On failure folder_ stays empty, which keeps the
  // destructor from removing anything.
  if (!::mkdtemp(t.data())) {
    error_ = "cannot make the scenario folder";
    return;
  }
  folder_ = t;
  for (const char* sub : {"app", "tmp", "home", "stubs", "stubs/printed"}) fs::create_directories(folder_ + "/" + sub);
  WriteStubs();
  // The system libraries' buffers kept until exit are not the program's
  // leaks (the test executables suppress the same in their main).
  WriteText(folder_ + "/lsan.supp", "leak:libSDL2-2.0.so\nleak:libdbus-1.so\nleak:libfontconfig.so\n");
  server_ = XServer::Start(options.width, options.height, options.depth, folder_ + "/xvfb.log", error_,
                           options.builtInFontsOnly);
  // Without a server x_ stays null, so Ok() is false and error_ holds the server's reason.
  if (server_) x_ = XClient::Open(server_->Display(), error_);
}

Scenario::~Scenario() {
  // The client disconnects while its server still runs, and the server, which logs into the
  // folder, ends before the folder is removed.
  x_.reset();
  server_.reset();
  if (!folder_.empty() && !std::getenv("VESPERINE_E2E_KEEP")) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

const std::string& Scenario::Display() const {
  static const std::string none;
  return server_ ? server_->Display() : none;
}

void Scenario::WriteStubs() {
  const std::string dir = folder_ + "/stubs";
  for (const char* stub : kStubs) {
    const std::string name = stub;
    // The \t below becomes a real tab in the script, the separator StubCalls splits at, while \\n
    // stays an escape for the shell's printf.
    std::string body =
        "#!/bin/sh\n"
        "# Records its arguments: one call a line, separated by tabs.\n"
        "line=''\nfirst=1\n"
        "for a in \"$@\"; do\n"
        "  if [ $first = 1 ]; then line=$a; first=0; else line=\"$line\t$a\"; fi\n"
        "done\n"
        "printf '%s\\n' \"$line\" >> " + ShellQuote(dir + "/" + name + ".calls") + "\n";
    if (name == "lp") {
      // The program may remove the file once lp started: keep a copy. Each
      // copy is made beside the folder and moved into it whole, so that a
      // copy seen there is never one still being written.
      body += "n=$(ls " + ShellQuote(dir + "/printed") + " | wc -l)\n"
              "for a in \"$@\"; do\n"
              "  if [ -f \"$a\" ]; then\n"
              "    cp \"$a\" " + ShellQuote(dir + "/printing.") + "$$ &&\n"
              "      mv " + ShellQuote(dir + "/printing.") + "$$ " + ShellQuote(dir + "/printed") +
              "/$(printf '%04d' $n)-\"$(basename \"$a\")\"; n=$((n+1))\n"
              "  fi\n"
              "done\n";
    } else if (name == "zenity") {
      // With no answer file the script leaves with 1, as a cancelled chooser does, and never
      // reaches the exit 0 added to each stub.
      body += "if [ -f " + ShellQuote(dir + "/zenity.answer") + " ]; then\n"
              "  cat " + ShellQuote(dir + "/zenity.answer") + "\n  exit 0\nfi\nexit 1\n";
    }
    body += "exit 0\n";
    const std::string path = dir + "/" + name;
    WriteText(path, body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
}

void Scenario::RemoveChooser() {
  fs::remove(StubPath("zenity"));
  // env_ is applied last in Environment, so this replaces the PATH built there, which would still
  // include the system's folders.
  SetEnv("PATH", folder_ + "/stubs");
}

std::string Scenario::StubPath(const std::string& stub) const { return folder_ + "/stubs/" + stub; }

// Reads one call from each line of the stub's record. An empty line is a call without arguments,
// and two tabs in a row enclose an empty argument. A stub not called yet has no record, which
// reads as no calls.
std::vector<std::vector<std::string>> Scenario::StubCalls(const std::string& stub) const {
  std::vector<std::vector<std::string>> calls;
  std::istringstream in(ReadText(StubPath(stub) + ".calls"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> args;
    size_t start = 0;
    if (!line.empty()) {
      for (;;) {
        const size_t tab = line.find('\t', start);
        // For the last argument tab is npos, and the huge length makes substr run to the end of
        // the line.
        args.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

std::vector<std::string> Scenario::PrintedFiles() const {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder_ + "/stubs/printed", ec)) files.push_back(e.path().string());
  // The directory gives no order, but the lp stub's padded number does: 0000-b.pdf sorts before
  // 0001-a.pdf.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Scenario::Install(const std::string& source, const std::string& name) {
  const std::string target = ProgramFolder() + "/" + name;
  std::error_code ec;
  // A link cannot be made over an existing name, and copying over an earlier hard link would write
  // into the file it shares with its source.
  fs::remove(target, ec);
  fs::create_hard_link(source, target, ec);
  // The copy overwrites ec, so a failed link counts as an error only if the copy fails too. The
  // path is returned either way.
  if (ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) error_ = "cannot install " + source + ": " + ec.message();
  return target;
}

// A nullopt is stored rather than erased, because the entry must later override an inherited
// variable of that name.
void Scenario::SetEnv(const std::string& name, std::optional<std::string> value) { env_[name] = std::move(value); }

std::optional<std::string> Scenario::EnvSet(const std::string& name) const {
  const auto it = env_.find(name);
  return it == env_.end() ? std::nullopt : it->second;
}

void Scenario::AnswerZenity(std::optional<std::string> path) {
  // The stub looks for this file at each call, so the answer can change while a program is
  // running.
  const std::string answer = StubPath("zenity") + ".answer";
  std::error_code ec;
  if (path)
    WriteText(answer, *path + "\n");
  else
    fs::remove(answer, ec);
}

void Scenario::ScriptBoxes(const std::string& script) {
  const std::string path = folder_ + "/answers.txt";
  WriteText(path, script);
  SetEnv(kAnswersVariable, path);
}

// Layers the variables: this process's own, then the scenario's fixed ones, then those from
// SetEnv, each replacing the earlier value. Entries left as nullopt are dropped when the list is
// made.
std::vector<std::string> Scenario::Environment() const {
  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e; ++e) {
    const std::string s = *e;
    const size_t eq = s.find('=');
    if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  const char* path = std::getenv("PATH");
  vars["PATH"] = folder_ + "/stubs:" + (path ? path : "/usr/bin:/bin");
  vars["DISPLAY"] = Display();
  vars["LIBGL_ALWAYS_SOFTWARE"] = "1";
  vars["SDL_AUDIODRIVER"] = "dummy";
  vars["LANG"] = "C.UTF-8";
  vars["LC_ALL"] = "C.UTF-8";
  vars["HOME"] = folder_ + "/home";
  vars["TMPDIR"] = TempFolder();
  // Inherited options are kept in front: a=1 becomes a=1:suppressions= and the path. Indexing adds
  // an empty entry when the variable is unset, which the next line fills.
  const std::optional<std::string> lsan = vars["LSAN_OPTIONS"];
  vars["LSAN_OPTIONS"] = (lsan && !lsan->empty() ? *lsan + ":" : std::string()) + "suppressions=" + folder_ + "/lsan.supp";
  for (const char* gone : {"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", kAnswersVariable})
    vars[gone] = std::nullopt;
  // This must follow the removals above, or the answers variable set by ScriptBoxes would be lost.
  for (const auto& [name, value] : env_) vars[name] = value;
  std::vector<std::string> r;
  for (const auto& [name, value] : vars)
    if (value) r.push_back(name + "=" + *value);
  return r;
}

std::unique_ptr<Process> Scenario::Start(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& workDir) {
  Process::Options o;
  o.env = Environment();
  // posix_spawnp looks names up on this process's PATH: stubs by path.
  std::string resolved = program;
  // A bare name that is no stub is left for the PATH search, while a name with a slash is taken as
  // a path.
  if (program.find('/') == std::string::npos && fs::exists(StubPath(program))) resolved = StubPath(program);
  o.argv.push_back(resolved);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.workDir = workDir.empty() ? ProgramFolder() : workDir;
  // A fresh number for each start (run1.out, run2.out) keeps a later program from truncating the
  // output of an earlier one.
  const std::string base = folder_ + "/run" + std::to_string(++started_);
  o.stdoutPath = base + ".out";
  o.stderrPath = base + ".err";
  return Process::Start(o, error_);
}

}  // namespace e2e
