#include "platform/shell/osMimeTypes.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/shell/osSpawn.h"

namespace os {

namespace {

// Executables of any system, scripts of any language, desktop entries,
// installers and packages. A type that is a sub-class of one of these
// (an AppImage of an executable, a C shell script of a shell script, an
// Android package of a Java archive) runs code as well.
constexpr const char* kCodeTypes[] = {
    "application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
    "application/x-ms-dos-executable", "application/x-msdownload", "application/x-msi",
    "application/x-ms-shortcut", "application/x-ms-ne-executable", "application/x-msdos-program",
    "application/x-ms-application", "application/x-java-archive", "application/java-archive",
    "application/x-java", "application/x-java-jnlp-file", "application/vnd.appimage",
    "application/x-iso9660-appimage", "application/x-shellscript", "application/x-csh", "application/x-perl",
    "text/x-python", "text/x-python3", "application/x-python-bytecode", "application/x-ruby", "text/tcl",
    "text/x-tcl", "text/x-lua", "application/x-awk", "application/x-php", "application/javascript",
    "application/ecmascript", "text/javascript", "text/vbscript", "application/x-bat", "text/x-msdos-batch",
    "application/x-executable-script", "application/x-desktop", "application/vnd.debian.binary-package",
    "application/x-rpm", "application/x-source-rpm", "application/vnd.flatpak.ref", "application/vnd.flatpak",
    "application/vnd.flatpak.repo", "application/vnd.snap",
};

// Data formats the database files under a script's type: every JSON text
// is JavaScript, so JSON (and each "+json" format below it) is a sub-class
// of application/javascript, and through it of the executables. Opening
// one shows data and runs nothing.
constexpr const char* kDataTypes[] = {"application/json"};

// A GLib string, freed when it goes.
struct GText {
  char* s = nullptr;
  ~GText() { g_free(s); }
  std::string Str() const { return s ? std::string(s) : std::string(); }
};

// What the started child is given between fork and exec (system calls
// only there): the folder to start in, or none.
struct TLaunchSetup {
  const char* Folder = nullptr;
};

// In the child, before its program runs: a session of its own, default
// signal handling and no signal blocked, and the call's folder.
void SetUpLaunchedChild(gpointer data) {
  ::setsid();
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const TLaunchSetup* setup = static_cast<const TLaunchSetup*>(data);
  if (setup->Folder && ::chdir(setup->Folder) != 0) ::_exit(127);
}

// The started child is reaped by a small thread of its own.
void ReapLaunchedChild(GDesktopAppInfo*, GPid pid, gpointer) { detail::ReapChild(pid_t(pid)); }

INT_PTR ResultFromLaunchError(const GError* error) {
  if (error && error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT: return SE_ERR_FNF;
      case G_SPAWN_ERROR_CHDIR:
      case G_SPAWN_ERROR_NOTDIR: return SE_ERR_PNF;
      case G_SPAWN_ERROR_ACCES:
      case G_SPAWN_ERROR_PERM: return SE_ERR_ACCESSDENIED;
      case G_SPAWN_ERROR_TOO_BIG: return SE_ERR_OOM;
      default: break;
    }
  }
  return SE_ERR_NOASSOC;
}

}  // namespace

std::span<const char* const> CodeMimeTypes() { return kCodeTypes; }

std::string DocumentMimeType(const std::string& name, std::string_view head) {
  GText type{g_content_type_guess(name.empty() ? nullptr : name.c_str(),
                                  reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr)};
  GText mime{type.s ? g_content_type_get_mime_type(type.s) : nullptr};
  return mime.s ? mime.Str() : type.Str();
}

std::string FilePathOfUri(const std::string& uri) {
  GText path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)};
  return path.Str();
}

bool MimeTypeRunsCode(const std::string& type) {
  if (type.empty() || g_content_type_is_unknown(type.c_str())) return true;
  for (const char* data : kDataTypes)
    if (g_content_type_is_a(type.c_str(), data)) return false;
  for (const char* code : kCodeTypes)
    if (g_content_type_is_a(type.c_str(), code)) return true;
  return false;
}

DesktopApplication::~DesktopApplication() {
  if (FInfo) g_object_unref(FInfo);
}

std::shared_ptr<const DesktopApplication> DefaultApplication(const std::string& type) {
  if (type.empty()) return nullptr;
  GAppInfo* info = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (!info) return nullptr;
  if (!G_IS_DESKTOP_APP_INFO(info)) {
    g_object_unref(info);
    return nullptr;
  }
  std::shared_ptr<DesktopApplication> app(new DesktopApplication());
  app->FInfo = info;
  const char* id = g_app_info_get_id(info);
  const char* name = g_app_info_get_name(info);
  const char* program = g_app_info_get_executable(info);
  app->FId = id ? id : "";
  app->FName = name && *name ? name : app->FId;
  app->FProgram = program ? program : "";
  GText found{program ? g_find_program_in_path(program) : nullptr};
  if (found.s) {
    app->FProgram = found.Str();
    char resolved[PATH_MAX];
    if (::realpath(found.s, resolved)) app->FRealProgram = resolved;
  }
  return app;
}

bool OpensAsCode(const std::string& type, const DesktopApplication& app) {
  for (const char* code : kCodeTypes) {
    if (!g_content_type_is_a(type.c_str(), code) || g_content_type_equals(type.c_str(), code)) continue;
    const std::shared_ptr<const DesktopApplication> runner = DefaultApplication(code);
    if (runner && runner->Id() == app.Id()) return true;
  }
  return false;
}

INT_PTR DesktopApplication::Open(const std::string& path, const std::string& folder) const {
  GDesktopAppInfo* info = G_DESKTOP_APP_INFO(FInfo);
  GError* error = nullptr;
  GText uri{g_filename_to_uri(path.c_str(), nullptr, &error)};
  if (!uri.s) {
    g_clear_error(&error);
    return SE_ERR_FNF;
  }
  // An entry's own Path= is its folder; otherwise the call's.
  GText entryFolder{g_desktop_app_info_get_string(info, "Path")};
  TLaunchSetup setup;
  if (!folder.empty() && !(entryFolder.s && *entryFolder.s)) setup.Folder = folder.c_str();
  GList uris{uri.s, nullptr, nullptr};
  // The child is ours to reap (no helper process in between); GIO parses
  // the Exec= line into an argument vector itself and never hands it to a
  // command interpreter.
  const gboolean started = g_desktop_app_info_launch_uris_as_manager(
      info, &uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), &SetUpLaunchedChild,
      &setup, &ReapLaunchedChild, nullptr, &error);
  const INT_PTR result = started ? SE_STARTED : ResultFromLaunchError(error);
  g_clear_error(&error);
  return result;
}

}  // namespace os
