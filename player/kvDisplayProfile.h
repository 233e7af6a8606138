// The ICC profile file of the display: asked of the graphics device
// interface, else of the system's colour management for a standard colour
// space. Names without a folder are looked for in the colour-profile
// folder. Here both are the platform layer's (platform/gdi/osDisplayProfile.h):
// the device interface answers the profile the X server publishes for the
// display or the colour daemon knows, the colour management the freedesktop
// colour-profile folder and an sRGB profile. An empty answer means sRGB to
// the callers.
#pragma once

#include <cstdint>

#include "foundation/runtime/kvTypes.h"

// "?" until first asked; then the folder with a trailing '/', or empty.
extern String ColorDirectory;

// Result: the full name of an existing profile file, or empty. ColorSpace 0
// asks the display first.
void GetDisplayColorProfile(String& Result, uint32_t ColorSpace);
void GetColorDirectory(String& Result);
// True when Name is an existing file, or is a name without a folder of one
// inside the colour-profile folder (Name then becomes that path).
bool FindProfileFile(String& Name);
// Whether the colour management is there (always, here: nothing is loaded).
bool LoadColorManagementLibrary();
// False when the colour space has no profile. Size in bytes.
bool GetStandardColorSpaceProfile(const char16_t* Machine, uint32_t ColorSpace, char16_t* Buffer, uint32_t& Size);

// Module finalisation: forgets what was asked.
void DoneDisplayProfile();
