// Applications the session bus starts: a desktop entry saying
// DBusActivatable=true is not started by its Exec= line but asked over the
// session bus, under its bus name, to open files
// (org.freedesktop.Application.Open); when nothing owns that name yet the
// bus starts the program of the service file of that name, found in the
// "dbus-1/services" folders of the XDG data folders.
//
// So the program that runs is the service file's: ServiceProgram tells it
// for the decision about what runs, and Activate makes the call itself and
// waits for its answer, so that an application that could not be started
// or refused the file is reported instead of taken for started.
#pragma once

#include <string>

#include "platform/shell/osShell.h"

namespace os {

// The longest an activation is waited for: the bus's own limit for a
// service to come up, so that its answer (success, or why the service
// could not be started) comes within it.
inline constexpr int kActivationTimeoutMs = 25000;

// The bus name a desktop entry is activated by: the file's name without
// ".desktop" when activatable (its DBusActivatable=true) and that name is a
// well-formed bus name; empty when the entry is started by its Exec= line.
std::string ActivationName(const std::string& entryFile, bool activatable);

// The program the session bus starts for the bus name: the first word of
// Exec= of the first service file naming it (the runtime folder's, the
// user's data folder's, then each XDG data folder's and the system's, a
// file named after it first), the way the bus splits that line; empty when
// no service file names it.
std::string ServiceProgram(const std::string& name);

// Asks the application of the bus name to open uri, letting the bus start
// it, and waits at most kActivationTimeoutMs for its answer. SE_STARTED
// when it took the file; SE_ERR_DDEFAIL when there is no session bus, the
// application could not be started or refused the call; SE_ERR_DDETIMEOUT
// when no answer came in time.
INT_PTR Activate(const std::string& name, const std::string& uri);

}  // namespace os
