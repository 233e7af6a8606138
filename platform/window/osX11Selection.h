// The X11 CLIPBOARD selection for data other than text (pictures), by MIME
// type, and the reads of text (whose offers are SDL's). A connection of its
// own and a hidden window, served by a thread of their own: it answers other
// clients' requests (TARGETS and the offered types) at any time, and
// converts the selection for our reads. The callers
// (the clipboard, UI thread) never touch X; a read waits at most
// kSelectionReadTimeoutMs.
//
// Large data goes in pieces (INCR, ICCCM) both ways: an offer larger than
// one property carries (the server's maximum request less a margin) is
// served to each requestor piece by piece as it deletes the property, and
// a conversion answered with INCR is gathered piece by piece (up to where
// a read of the start stops: see ReadStart). A transfer
// that makes no progress for kIncrStallMs (on the tick clock, GetTickCount64)
// ends: a requestor that went away is dropped, a read answers nothing; so
// does a read beyond kMaxTransferBytes, the largest offer as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os::x11sel {

inline constexpr int kSelectionReadTimeoutMs = 1000;
inline constexpr unsigned long long kIncrStallMs = 5000;
inline constexpr size_t kMaxTransferBytes = size_t(256) << 20;

// Starts the service on the display named by DISPLAY when it is not
// running; false when no display can be opened.
bool Start();
// Ends the thread and closes the connection (between tests, at exit).
void Stop();
bool Running();

// The largest offer (and read); 0 while not running.
size_t MaxBytes();

// Adds Bytes as MimeType to what we offer and makes sure we own the
// selection; false when not running, too large, or ownership was not taken.
bool Offer(const std::string& MimeType, std::vector<uint8_t> Bytes);
// Drops every offer (another owner takes the selection next).
void Withdraw();
// The types offered by the selection's owner (asked through the server,
// ours too); empty on failure or timeout.
std::vector<std::string> Targets();
// The selection converted to MimeType; false on refusal, timeout, a
// stalled transfer or one beyond the bound.
bool Read(const std::string& MimeType, std::vector<uint8_t>& Bytes);
// The start of the selection converted to Target: at most MaxBytes (> 0).
// Of a longer answer no more is taken from the server: one property is read
// only that far, and a transfer in pieces is left (its property deleted)
// once they came. False on refusal, timeout or a stalled transfer. While
// the read waits, WhileWaiting (when given) is called on the caller's
// thread every few milliseconds: an owner served by that thread answers.
bool ReadStart(const std::string& Target, size_t MaxBytes, std::vector<uint8_t>& Bytes,
               void (*WhileWaiting)() = nullptr);

namespace test {
// Offers above IncrAbove bytes go in pieces of at most that size (0: the
// server's maximum request less the margin); transfers beyond Bound bytes
// are refused both ways (0: kMaxTransferBytes).
void SetTransferLimits(size_t IncrAbove, size_t Bound);
// The transfers in pieces being served now.
size_t ServedTransfers();
// The bytes our reads took from the server since the program started.
size_t BytesTaken();
// Our reads that got no answer before their time-out, since the program
// started.
size_t ReadsTimedOut();
}  // namespace test

}  // namespace os::x11sel
