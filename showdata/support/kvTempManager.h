// Unique temporary paths below one root folder of the user's temporary
// folder. Each path handed out is a folder named by a GUID in square
// brackets, held by an open lock file beside it ("[GUID].lock", shared with
// nobody) for as long as this process runs, so that another running
// instance leaves it alone. The first use of the root removes what earlier
// runs left behind: every path whose lock file can be deleted.
//
// The root is "KORVEL_TEMP_ROOT1-<user id>" inside GetTempFolder's folder,
// made 0700 and used only when it is a real folder (not a link) of this user
// that neither group nor others may write; otherwise it is refused as not
// creatable, so nobody else can choose what its clean-up deletes. Clean-up
// never follows a link.
//
// Not thread-safe: the UI thread calls it during start-up and printing.
#pragma once

#include "foundation/lists/kvStrings.h"

inline constexpr char16_t TempRootName[] = u"KORVEL_TEMP_ROOT1";

// The root with a trailing '/', set on first use (empty before).
extern String TempRoot;
// The paths handed out (case-folded, sorted), each with its lock file stream
// as data; nil before first use.
extern TStringList* TempPaths;

// Path = TempRoot, preparing the root on first use. Raises EAssertionFailed
// "VendorTemp Create Error: <root>" when the root cannot be made or is not
// private, "Temp Path not Found" when it is gone after the clean-up.
void GetTempRoot(String& Path);
// A new folder below the root with its lock file open; a trailing '/' when
// AddBackslash is set. After 100 names that could not be created it raises
// "VendorTemp Create Error: <last path>".
void NewTempPath(String& Path, bool AddBackslash);
// Closes Lock (when given) and deletes Path + ".lock"; then deletes the
// folder Path with its content. False when Path is no folder or could not be
// deleted; in the latter case an empty lock file is made again so that the
// next start retries.
bool FreeTempPath(const String& Path, TObject* Lock);
// FreeTempPath for every path of this process, then empties the list.
void ReleaseTempPaths();
// One leftover "<path>.lock": deletes the lock, then the folder; a lock held
// by a running instance keeps both. Never raises.
void RemoveStaleTempPath(const String& LockFile);
// At start-up: the clean-up of the root's first use (the paths of ended
// runs go, those of running ones stay), done only when the root exists, so
// that a run that needs no temporary path makes none. Never raises.
void RemoveEndedTempPaths();
// "{...}" becomes "[...]".
String BracketGuidName(const String& GuidText);

// Installs the printing module's temporary-path hook and the source of the
// folder the platform writes the display's colour profile into.
void InitTempManager();
// Module finalisation: releases every path, frees the list and clears the
// root (the next use prepares the root again).
void DoneTempManager();
