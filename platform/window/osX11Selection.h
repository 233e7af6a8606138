// The X11 CLIPBOARD selection for data other than text (pictures), by MIME
// type. A connection of its own and a hidden window, served by a thread of
// their own: it answers other clients' requests (TARGETS and the offered
// types) at any time, and converts the selection for our reads. The callers
// (the clipboard, UI thread) never touch X; a read waits at most
// kSelectionReadTimeoutMs.
//
// Large data: INCR transfers are not offered nor accepted. An offer larger
// than one property can carry (the server's maximum request size) is
// refused, and so is a transfer another client starts with INCR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os::x11sel {

inline constexpr int kSelectionReadTimeoutMs = 1000;

// Starts the service on the display named by DISPLAY when it is not
// running; false when no display can be opened.
bool Start();
// Ends the thread and closes the connection (between tests, at exit).
void Stop();
bool Running();

// The largest offer one property carries; 0 while not running.
size_t MaxBytes();

// Adds Bytes as MimeType to what we offer and makes sure we own the
// selection; false when not running, too large, or ownership was not taken.
bool Offer(const std::string& MimeType, std::vector<uint8_t> Bytes);
// Drops every offer (another owner takes the selection next).
void Withdraw();
// The types offered by the selection's owner (asked through the server,
// ours too); empty on failure or timeout.
std::vector<std::string> Targets();
// The selection converted to MimeType; false on refusal, INCR, timeout.
bool Read(const std::string& MimeType, std::vector<uint8_t>& Bytes);

}  // namespace os::x11sel
