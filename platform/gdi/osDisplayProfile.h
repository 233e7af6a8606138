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

namespace test {

// The bytes of monitor's property, or nothing when there is none.
using DisplayProfilePropertyHandler = std::function<std::optional<std::vector<uint8_t>>(int monitor)>;
// Replaces the X11 property reader by handler (empty: the real one);
// answers the handler that was installed before.
DisplayProfilePropertyHandler SetDisplayProfilePropertyHandler(DisplayProfilePropertyHandler handler);

}  // namespace test

}  // namespace os
