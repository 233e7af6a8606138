// The display's ICC profile, as colour daemons and calibration tools publish
// it on X11: the root window's property "_ICC_PROFILE" holds the profile of
// the first monitor, "_ICC_PROFILE_<n>" that of monitor n. GetICMProfile
// (platform/gdi/osGdi.h) answers a file holding those bytes, written into a
// private folder of this run once per change of the property (owner-only,
// created exclusively, never through a link).
//
// No profile (the callers' sRGB) without an X display (none, or Wayland
// only), when the property is missing or empty, larger than 16 MiB, or
// refused by Little CMS, and when no folder could be had.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/osTypes.h"

namespace os {

// Larger properties are refused.
inline constexpr size_t kMaxDisplayProfileBytes = size_t(16) << 20;

// Answers a new private folder of this run (with or without a trailing
// '/'), or empty when none can be made. Asked when a profile is first
// written and again when the folder is gone. Setting one answers the source
// set before.
using DisplayProfileFolderSource = std::u16string (*)();
DisplayProfileFolderSource SetDisplayProfileFolderSource(DisplayProfileFolderSource source);

// The name of the file holding monitor's profile (0 the primary), or empty
// for none. Calls are serialised by a lock of the module; the folder source
// runs under it on the caller's thread (the program asks on the UI thread).
std::u16string DisplayProfileFile(int monitor);

// When the root window has no property, the colour daemon (colord on the
// system bus: the device whose "XRANDR_name" is the monitor's output, its
// first profile's file) names the profile, within 1 s in all. Its file must
// be a regular, readable profile of at most kMaxDisplayProfileBytes.

// The colour-profile folder: the first existing one of $XDG_DATA_HOME/icc
// (~/.local/share/icc), each $XDG_DATA_DIRS entry's icc/ and color/icc/,
// and /var/lib/colord/icc. Size in bytes, with the terminating zero; FALSE
// with ERROR_PATH_NOT_FOUND when there is none, ERROR_INSUFFICIENT_BUFFER
// (and the size needed) when it does not fit.
BOOL GetColorDirectory(LPCWSTR machine, WCHAR* buffer, DWORD* size);

inline constexpr DWORD LCS_sRGB = 0x73524742;                 // 'sRGB'
inline constexpr DWORD LCS_WINDOWS_COLOR_SPACE = 0x57696E20;  // 'Win ', sRGB here
// The profile file of a standard colour space (sRGB only): an installed
// one in the colour-profile folder (a name holding "srgb", ending in ".icc"
// or ".icm"), else Little CMS's own written into the run's private folder
// (owner-only, as the display's). Sizes as GetColorDirectory; FALSE with
// ERROR_NOT_SUPPORTED for other colour spaces or when nothing can be had.
BOOL GetStandardColorSpaceProfile(LPCWSTR machine, DWORD colorSpace, WCHAR* buffer, DWORD* size);

namespace test {

// The bytes of monitor's property, or nothing when there is none.
using DisplayProfilePropertyHandler = std::function<std::optional<std::vector<uint8_t>>(int monitor)>;
// Replaces the X11 property reader by handler (empty: the real one);
// answers the handler that was installed before.
DisplayProfilePropertyHandler SetDisplayProfilePropertyHandler(DisplayProfilePropertyHandler handler);

}  // namespace test

}  // namespace os
