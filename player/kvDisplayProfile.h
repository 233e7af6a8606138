// The ICC profile file of the display: asked of the graphics device
// interface, else of the system's colour-management library ("Mscms.dll",
// loaded at run time when present; a failed load is remembered) for a
// standard colour space. Names without a folder are looked for in the
// colour-profile folder. Here the device interface answers the profile the
// X server publishes for the display (platform/gdi/osDisplayProfile.h); the
// library is missing, so a standard colour space answers empty. An empty
// answer means sRGB to the callers.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"

// "?" until first asked; then the folder with a trailing '/', or empty.
extern String ColorDirectory;

// Result: the full name of an existing profile file, or empty. ColorSpace 0
// asks the display first.
void GetDisplayColorProfile(String& Result, uint32_t ColorSpace);
void GetColorDirectory(String& Result);
// True when Name is an existing file, or names one inside the colour-profile
// folder (Name then becomes that path).
bool FindProfileFile(String& Name);
// Loads the library on the first call; whether it is loaded.
bool LoadColorManagementLibrary();
// False when the library or its entry point is missing. Size in bytes.
bool GetStandardColorSpaceProfile(const char16_t* Machine, uint32_t ColorSpace, char16_t* Buffer, uint32_t& Size);

// Module finalisation: releases the library and forgets what was asked.
void DoneDisplayProfile();
