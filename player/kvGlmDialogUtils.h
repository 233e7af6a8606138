// The show's password prompt. A show that asks for a password ("opt_usepass")
// plays only after the user typed the password it stores ("opt_pass", or the
// build's default when it stores none) into the masked input box: one
// attempt per opening, compared exactly. The password sits readable in the
// show's project: the prompt controls access, it does not protect the
// show's content. Neither the entry nor the stored password is ever logged.
// UI thread; the box runs modally.
#pragma once

class TFormServices;
class TGlmShowLocator;
class TIniFile;

// True when the show may be opened: it has a project and the prompt, when
// asked for, was answered with its password. Wrong, when given, := whether
// a password was entered and it was another.
bool CheckShowAccess(TFormServices* FormServices, TGlmShowLocator* Locator, bool* Wrong = nullptr);
// True when the show asks for a password and the user did not enter it
// (cancelled, or typed another text: Wrong, when given, := the latter).
// Project must be given (assertion).
bool IsPasswordDenied(TFormServices* FormServices, TIniFile* Project, bool* Wrong = nullptr);
