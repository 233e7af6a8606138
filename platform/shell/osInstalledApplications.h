// The applications installed on the desktop: every desktop entry GIO knows
// that the desktop shows in its menus (NoDisplay=true and Hidden=true ones
// left out), with the program it runs, found as for the application of a
// document (osMimeTypes.h: DesktopApplication::Program, RealProgram), and
// the categories it names. The command runner allows a show to start these
// programs (foundation/system/winShellUtils.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell/osTestSeam.h"

namespace os {

struct InstalledApplication {
  // Its desktop entry id ("name.desktop") and its Name=.
  std::string Id, Name;
  // The program it runs, and that program's real path (empty when it
  // cannot be told).
  std::string Program, RealProgram;
  // Its Categories= ("Graphics", "Viewer", ...), in its order.
  std::vector<std::string> Categories;
};

// The visible applications, read from the desktop at each call.
std::vector<InstalledApplication> InstalledApplications();

namespace test {

using InstalledApplicationsHandler = std::function<std::vector<InstalledApplication>()>;
// Replaces InstalledApplications by handler (empty: the real one); answers
// the handler that was installed before.
InstalledApplicationsHandler SetInstalledApplicationsHandler(InstalledApplicationsHandler handler);
using ScopedInstalledApplications = ScopedHandler<InstalledApplicationsHandler, &SetInstalledApplicationsHandler>;

}  // namespace test

}  // namespace os
