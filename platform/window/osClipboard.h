// The clipboard: Unicode text only (CF_UNICODETEXT), handed over as a
// zero-terminated UTF-16 block in a global memory block. While SDL video
// runs the text is SDL's (the display's clipboard, UTF-8 there); without it
// (headless tests, no display) the layer keeps the text in-process. Other
// formats are not available. The sequence number grows with every change the
// event source reports (ClipboardChanged) and with our own writes. UI thread
// only.
#pragma once

#include "platform/osTypes.h"

namespace os {

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// TRUE; the clipboard stays open until CloseClipboard.
BOOL OpenClipboard(HWND wnd);
BOOL CloseClipboard();
// Drops the clipboard's contents (the block it owns is freed); FALSE with
// ERROR_CLIPBOARD_NOT_OPEN when not open.
BOOL EmptyClipboard();
// TRUE for CF_UNICODETEXT while the clipboard holds text.
BOOL IsClipboardFormatAvailable(UINT format);
// A block owned by the clipboard holding the text and its terminating zero;
// NULL when the clipboard is not open, the format is not CF_UNICODETEXT or no
// text is held.
HGLOBAL GetClipboardData(UINT format);
// CF_UNICODETEXT takes the block (its text up to the first zero becomes the
// clipboard's text) and answers it; any other format, or a clipboard not
// open, answers NULL and leaves the block with the caller.
HGLOBAL SetClipboardData(UINT format, HGLOBAL mem);
DWORD GetClipboardSequenceNumber();

// Raises the sequence number (the event source's change notice).
void RaiseClipboardSequence();

namespace test {
// Drops the in-process text, empties the display's clipboard while SDL
// video runs, and closes the clipboard (between tests).
void ResetClipboard();
}  // namespace test

}  // namespace os
